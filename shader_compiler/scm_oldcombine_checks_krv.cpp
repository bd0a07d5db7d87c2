// Source-type checks of the older combiner: for one group of laid-out
// members (TYPE_CHK_KRV entries, in issue order), whether every source and
// destination kind can be delivered to its stage, one function per stage
// order. Some checks put the operands of a post or select member into the
// order the hardware needs; the real instruction is changed only when the
// group is allowed.

#include "scm_oldcombine.h"

#include "scm_combine.h"
#include "scm_scheduler.h"

namespace {

// Sorts a group of one to three instructions by the static stage types of its members, then runs
// the table row for that order, which answers 1 for allowed and 0 for refused.
// scmSetTypeCheckValue_krv must fill the entries first, because the checks read operand kinds from
// these copies and go back to the real instructions only for the stage type, the source-0 shift
// and final edits. Kinds are tested as bits in 64-bit sets, and `from` recognises a value passed
// between members. Operand swaps alter an entry at once, while the matching edit of the real
// instruction waits in a Changes object until the last test has passed.
constexpr u64 K(u32 kind) { return 1ull << kind; }

constexpr u64 kR = K(SCM_MK_R), kP = K(SCM_MK_P), kImm = K(SCM_MK_IMM), kIfwd = K(SCM_MK_IFWD), kCc = K(SCM_MK_CC),
              kOpb = K(SCM_MK_OPB), kSfwd = K(SCM_MK_SFWD), kPdc = K(SCM_MK_PDC), kLpc = K(SCM_MK_LPC);

// The named kind sets of the rules.
constexpr u64 kSetA = kIfwd | kCc | kPdc;
// kSetA plus SFWD. With SFWD in the set, a walk takes a forwarded source without asking which
// member produced it; with plain kSetA the source must match the `allowed` member through from().
constexpr u64 kSetAPlus = kIfwd | kCc | kSfwd | kPdc;
// kForward without SFWD. It is the set for a result that no later member of the group picks up, so
// a kind that exists only inside the instruction is refused.
constexpr u64 kFinal = kR | kP | kIfwd | kOpb | kLpc;
constexpr u64 kForward = kR | kP | kIfwd | kOpb | kSfwd | kLpc;
constexpr u64 kBranchRes = kR | kP | kIfwd | kOpb;
constexpr u64 kRegReads = kR | kIfwd | kCc;
// kRegReads plus SFWD, used for source sharing when the post and the select may both read the
// forwarded value of a member ahead of them.
constexpr u64 kSetG = kR | kIfwd | kCc | kSfwd;
constexpr u64 kSelValues = kR | kP | kIfwd | kCc | kPdc;
constexpr u64 kSh = kP | kPdc | kLpc;
// Source 1 of a post member behind an ALU or format member. SFWD is left out, so a post that reads
// the producer through both operands fails here after its swap.
constexpr u64 kY1 = kR | kP | kImm | kIfwd | kCc | kPdc | kLpc;
constexpr u64 kY2 = kP | kImm | kPdc | kLpc;
constexpr u64 kQ = kP | kIfwd | kCc | kSfwd | kPdc | kLpc;
// kQ without SFWD, for checks that must either name the member a forwarded source comes from or
// have no earlier member to forward one.
constexpr u64 kQMinus = kP | kIfwd | kCc | kPdc | kLpc;
constexpr u64 kBB = kR | kIfwd | kCc | kPdc;
constexpr u64 kBBd = kR | kP | kIfwd | kOpb | kSfwd;

// A kind no rule names is in no set.
bool in(u64 set, u32 kind) { return kind < 64 && ((set >> kind) & 1u) != 0; }

// The upper bits of opcodeWord carry flags such as the source-present bits, so range tests on the
// operation must use the low 16 bits only.
u32 opNumber(const TYPE_CHK_KRV& e) { return e.opcodeWord & 0xFFFFu; }

// Sources 0 and 1 have their own flag bits in the opcode word. Source 2 has none and is derived
// from the operation number: 0x3FF and 0x180A have one, 0x400 and 0x180E do not.
bool present(const TYPE_CHK_KRV& e, u32 s) {
    if (s == 0)
        return (e.opcodeWord & SCM_EUA_SRC0) != 0;
    if (s == 1)
        return (e.opcodeWord & SCM_EUA_SRC1) != 0;
    const u32 op = opNumber(e);
    return op < 0x400 || (op >= 0x180A && op <= 0x180D);
}

// Source s of e reads m's result inside the instruction.
bool from(const TYPE_CHK_KRV& e, u32 s, const TYPE_CHK_KRV& m) {
    // The orig fields on both sides are compared, so the match holds even if the working register
    // or kind of an entry has since been changed. The source's working kind must still be SFWD; an
    // equal register number alone is not enough.
    return e.src[s].kind == SCM_MK_SFWD && e.src[s].origRegNum == m.origDstReg && e.src[s].origKind == m.origDstKind;
}

u32 kindOf(const TYPE_CHK_KRV& e, u32 s) { return e.src[s].kind; }

bool isSelect(const TYPE_CHK_KRV& e) { return e.opcodeWord == SCM_CMB_SEL; }

// Source walk W: every present source in order; R allowed, an immediate only
// at source 1, anything else in `set` (or from `allowed` when given).
bool walkW(const TYPE_CHK_KRV& m, u64 set, const TYPE_CHK_KRV* allowed) {
    // R and immediates are settled before `set` is looked at, so a kR or kImm bit in the set has
    // no effect here. With kSetA, sources R2, immediate, CC pass, while immediate, R2 fails
    // because source 0 may not be an immediate.
    for (u32 s = 0; s < 3; ++s) {
        if (!present(m, s))
            continue;
        const u32 k = kindOf(m, s);
        if (k == SCM_MK_R) {
            if (s == 2)
                break;
            continue;
        }
        if (k == SCM_MK_IMM) {
            if (s == 1)
                continue;
            return false;
        }
        if (in(set, k) || (allowed != nullptr && from(m, s, *allowed)))
            continue;
        return false;
    }
    return true;
}

// Two-source walk V over sources 0 and 1.
bool walkV(const TYPE_CHK_KRV& m, u64 set, const TYPE_CHK_KRV* allowed) {
    // Unlike walkW this never looks at source 2, so a third operand has no influence on the
    // answer. An absent source passes whatever kind its slot holds.
    if (present(m, 0)) {
        const u32 k = kindOf(m, 0);
        if (k == SCM_MK_IMM)
            return false;
        if (k != SCM_MK_R && !in(set, k) && !(allowed != nullptr && from(m, 0, *allowed)))
            return false;
    }
    if (!present(m, 1))
        return true;
    const u32 k = kindOf(m, 1);
    if (k == SCM_MK_R || k == SCM_MK_IMM)
        return true;
    return in(set, k) || (allowed != nullptr && from(m, 1, *allowed));
}

// The whole source records move, orig fields included, so from() still finds the producer at the
// new position. The flag is toggled rather than set, so a second swap restores both the order and
// the flag. The presence bits in opcodeWord stay as they are.
void swapEntry(TYPE_CHK_KRV& e) {
    const TYPE_CHK_SRC_KRV t = e.src[0];
    e.src[0] = e.src[1];
    e.src[1] = t;
    e.flags = static_cast<u8>(e.flags ^ SCM_TCHK_SWAP);
}

// Keeps the result the same when the operands trade places: a > b becomes b < a, and a >= b
// becomes b <= a. Modes outside these four come back unchanged.
u32 mirrorCompare(u32 mode) {
    switch (mode) {
    case SCM_CMP_GT: return SCM_CMP_LT;
    case SCM_CMP_LT: return SCM_CMP_GT;
    case SCM_CMP_GE: return SCM_CMP_LE;
    case SCM_CMP_LE: return SCM_CMP_GE;
    default: return mode;
    }
}

// Only these operation numbers have their compare mode mirrored when the operands are swapped; for
// other posts the field is left alone.
bool hasCompareMode(const MIR_INST_KRV* m) {
    const u32 op = m->opcode & 0xFFFFu;
    return op == 0x806 || op == 0x88A || op == 0xC8A || op == 0x894 || op == 0xC94;
}

// What an allowed group does to the real instructions.
struct Changes {
    MIR_INST_KRV* swapPost = nullptr;     // operands swapped, compare mode mirrored
    MIR_INST_KRV* swapSelect = nullptr;   // operands swapped, source 2's negate toggled
    MIR_INST_KRV* sharedSelect = nullptr; // select whose shared sources read the port
    u32 sharedMask = 0;                   // bit k: source k

    // Returns 1 so that a check can end with it as its success value. It must be the last step,
    // since nothing here can be undone.
    u32 apply() const {
        if (swapPost != nullptr) {
            const MIR_SRC_REG t = swapPost->src[0];
            swapPost->src[0] = swapPost->src[1];
            swapPost->src[1] = t;
            if (hasCompareMode(swapPost))
                swapPost->compareMode = mirrorCompare(swapPost->compareMode);
        }
        if (swapSelect != nullptr) {
            const MIR_SRC_REG t = swapSelect->src[0];
            swapSelect->src[0] = swapSelect->src[1];
            swapSelect->src[1] = t;
            // Swapping the two values of a select picks the wrong one unless the condition is
            // inverted as well: c ? a : b equals !c ? b : a. Modifiers other than none and negate
            // are left as they are.
            u32& mod = swapSelect->src[2].modifier;
            if (mod == SCM_MIRMOD_NONE)
                mod = SCM_MIRMOD_NEG;
            else if (mod == SCM_MIRMOD_NEG)
                mod = SCM_MIRMOD_NONE;
        }
        // This has to follow the select swap above, because the mask bits were taken from the
        // entry after its own swap. Done earlier, bit 0 would mark the operand that is about to
        // move to source 1.
        if (sharedSelect != nullptr)
            for (u32 k = 0; k < 2; ++k)
                if (sharedMask & (1u << k))
                    sharedSelect->src[k].kind = SCM_MK_SFWD;
        return 1;
    }
};

// Bundles the entries with the two combines they were laid out from, so a helper can get from an
// entry index to its real instruction. It owns nothing, and real() may return null.
struct Group {
    TYPE_CHK_KRV* e;
    COMBINE_KRV* target;
    COMBINE_KRV* candidate;
    MIR_INST_KRV* real(u32 i) const { return scmTypeCheckInst_krv(&e[i], target, candidate); }
    // The member has opcode bit 19 and its real instruction a nonzero source-0 shift.
    bool shifted(u32 i) const {
        const MIR_INST_KRV* m = real(i);
        return (e[i].opcodeWord & SCM_EUA_INTEGER) != 0 && m != nullptr && m->srcSwapped != 0;
    }
};

// Source sharing of select `sel` with post member `post` over `set`.
bool shareSources(const Group& g, u32 post, u32 sel, u64 set, Changes& ch) {
    // Compares the two members position by position. Where both kinds lie in `set` they must be
    // the same operand, otherwise the group is refused. With kRegReads, R5 and R5 at source 0
    // record bit 0, R5 and R6 refuse the group, and P against R5 is skipped because P is not in
    // the set.
    const TYPE_CHK_KRV& p = g.e[post];
    const TYPE_CHK_KRV& s = g.e[sel];
    const u32 count = (present(p, 1) && present(s, 1)) ? 2u : 1u;
    for (u32 k = 0; k < count; ++k) {
        if (!in(set, p.src[k].kind) || !in(set, s.src[k].kind))
            continue;
        // Register numbers do not matter for two forwarded sources; equal SFWD kinds count as the
        // same operand.
        const bool same = p.src[k].kind == s.src[k].kind &&
                          (p.src[k].regNum == s.src[k].regNum || p.src[k].kind == SCM_MK_SFWD);
        if (!same)
            return false;
        ch.sharedSelect = g.real(sel);
        ch.sharedMask |= 1u << k;
    }
    return true;
}

// A post member's source 0: in Sh, or from `producer` unless its shifted form forbids it.
bool postSource0(const Group& g, u32 post, const TYPE_CHK_KRV* producer) {
    // The kinds in kSh pass even for a shifted member; the shift only rules out taking the
    // producer's result here. With a null producer only those kinds remain.
    const TYPE_CHK_KRV& m = g.e[post];
    if (in(kSh, kindOf(m, 0)))
        return true;
    return !g.shifted(post) && producer != nullptr && from(m, 0, *producer);
}

bool need(u32 n, u32 count) { return n >= count; }

// A post member's own rules behind `producer`, the member whose result it
// may read: a source 1 from the producer, or a register read at source 0,
// swaps the operands; then source 0, source 1 and the result must be fit.
bool postAfter(const Group& g, u32 post, const TYPE_CHK_KRV& producer, Changes& ch) {
    // Example: R3 at source 0 and the producer's result at source 1 are swapped, after which
    // source 0 is forwarded and R3 fits kY1. With R3 and R4 the swap only brings R4 to source 0,
    // which is not accepted, so the group is refused. The entry stays swapped after a refusal,
    // with its flag telling so.
    TYPE_CHK_KRV& m = g.e[post];
    if (from(m, 1, producer) || in(kRegReads, kindOf(m, 0))) {
        swapEntry(m);
        ch.swapPost = g.real(post);
    }
    if (!postSource0(g, post, &producer))
        return false;
    if (!in(kY1, kindOf(m, 1)))
        return false;
    return in(kFinal, m.dstKind);
}

// Rules of a post member M2 behind an ALU or format member M1.
bool aluOrFmtPost(const Group& g, u32 alu, u32 post, Changes& ch) {
    // The post is tested against kFinal inside postAfter, while the member ahead of it gets the
    // wider kForward because its result may be handed on as SFWD.
    const TYPE_CHK_KRV& a = g.e[alu];
    if (!postAfter(g, post, a, ch))
        return false;
    if (!walkW(a, kSetA, nullptr))
        return false;
    return in(kForward, a.dstKind);
}

// Rules of a post member behind a bypass-bit member; `dstSet` is the post's destination set.
bool bypassbitPost(const Group& g, u32 byp, u32 post, u64 dstSet, Changes& ch) {
    TYPE_CHK_KRV& m = g.e[post];
    const TYPE_CHK_KRV& b = g.e[byp];
    // The routing is the reverse of postAfter: the forwarded result belongs at source 1 and a
    // register read at source 0. The bypass-bit result at source 0 with R7 at source 1 is
    // therefore swapped, while R7 followed by that result is left alone. Two R sources fail, since
    // kY2 has no R.
    if (from(m, 0, b) || in(kRegReads, kindOf(m, 1))) {
        swapEntry(m);
        ch.swapPost = g.real(post);
    }
    if (g.shifted(post) && kindOf(m, 0) == SCM_MK_SFWD)
        return false;
    if (!in(kR | kP | kLpc | kIfwd | kPdc, kindOf(m, 0)) && kindOf(m, 1) != SCM_MK_CC)
        return false;
    if (!in(kY2, kindOf(m, 1)) && !from(m, 1, b))
        return false;
    if (!in(dstSet, m.dstKind))
        return false;
    return scmCheckCombineBypassbit_krv(&g.e[byp]) != 0;
}

// A branch member other than a select: source 0 P or from `src0From`;
// source 1, when present, in `src1Set` or from `src1From`.
bool plainBranch(const TYPE_CHK_KRV& m, const TYPE_CHK_KRV* src0From, u64 src1Set, const TYPE_CHK_KRV* src1From) {
    // A null `src0From` leaves only P for source 0, and a null `src1From` leaves only the kinds of
    // `src1Set` for source 1. No operands are swapped for a plain branch.
    if (kindOf(m, 0) != SCM_MK_P && !(src0From != nullptr && from(m, 0, *src0From)))
        return false;
    if (!present(m, 1))
        return true;
    return in(src1Set, kindOf(m, 1)) || (src1From != nullptr && from(m, 1, *src1From));
}

// A select's operands behind `producer`: a source 1 from the producer, or a
// register read at source 0, swaps them; then source 0 must be a predicate
// (or its value) or the producer's result.
bool selectSource0(const Group& g, u32 sel, const TYPE_CHK_KRV& producer, Changes& ch) {
    // The swap is tried on the entry before source 0 is judged, so callers must test source 1
    // afterwards to see the operand that ends up there.
    TYPE_CHK_KRV& m = g.e[sel];
    if (from(m, 1, producer) || in(kRegReads, kindOf(m, 0))) {
        swapEntry(m);
        ch.swapSelect = g.real(sel);
    }
    return in(kP | kPdc, kindOf(m, 0)) || from(m, 0, producer);
}

// A branch member right behind `producer`: a plain branch on the producer's
// result or a predicate, or a select on a predicate condition.
bool branchAfter(const Group& g, u32 br, const TYPE_CHK_KRV& producer, Changes& ch) {
    const TYPE_CHK_KRV& m = g.e[br];
    if (!isSelect(m))
        return plainBranch(m, &producer, kRegReads, nullptr);
    // This must come before the source 1 test below, because it may exchange the two operands.
    // Source 2 takes no part in the swap; it has to be P, so the producer cannot supply the
    // condition here.
    if (!selectSource0(g, br, producer, ch))
        return false;
    return in(kSelValues, kindOf(m, 1)) && kindOf(m, 2) == SCM_MK_P && in(kBranchRes, m.dstKind);
}

Group group(TYPE_CHK_KRV* e, COMBINE_KRV* t, COMBINE_KRV* c) { return Group{e, t, c}; }

}  // namespace

// ---------------------------------------------------------------------------

void scmSetTypeCheckValue_krv(TYPE_CHK_KRV* entry, const MIR_INST_KRV* inst, u32 side, u32 position) {
    entry->opcodeWord = inst->opcode;
    entry->dstReg = entry->origDstReg = inst->dstReg;
    entry->dstKind = entry->origDstKind = inst->dstKind;
    for (u32 s = 0; s < 3; ++s) {
        entry->src[s].regNum = entry->src[s].origRegNum = inst->src[s].regNum;
        entry->src[s].kind = entry->src[s].origKind = inst->src[s].kind;
    }
    u8 f = static_cast<u8>((side & 1u) | ((position << SCM_TCHK_POS_SHIFT) & SCM_TCHK_POS_MASK));
    if (inst->mirFlags & SCM_MIRF_GROUP_JOINED)
        f |= SCM_TCHK_JOINED;
    if (inst->mirFlags & SCM_MIRF_GROUP_END)
        f |= SCM_TCHK_PART_END;
    entry->flags = f;
}

// Undoes the packing of side and position. The result is null when the chosen combine is missing
// or the position is past its instruction count, and callers have to allow for that.
MIR_INST_KRV* scmTypeCheckInst_krv(const TYPE_CHK_KRV* entry, COMBINE_KRV* target, COMBINE_KRV* candidate) {
    COMBINE_KRV* c = (entry->flags & SCM_TCHK_SIDE) ? candidate : target;
    const u32 pos = (entry->flags & SCM_TCHK_POS_MASK) >> SCM_TCHK_POS_SHIFT;
    if (c == nullptr || pos >= c->instCount)
        return nullptr;
    return c->insts[pos];
}

u32 scmStaticCombineList_krv(COMBINE_SET_KRV* set, u32 targetIndex, MIR_INST_KRV* candidate, TYPE_CHK_KRV* e,
                             u32 n) {
    COMBINE_KRV* target = scmCombineAt_krv(set, targetIndex);
    COMBINE_KRV* cand = candidate != nullptr ? scmCombineAt_krv(set, candidate->combineIndex) : nullptr;
    // A single member is classified without looking at its instruction. Counts other than 1, 2 and
    // 3 give no kind at all.
    if (n == 1)
        return SCM_OCK_SINGLE;
    if (n != 2 && n != 3)
        return SCM_OCK_NONE;
    u32 st[3] = {0, 0, 0};
    for (u32 i = 0; i < n; ++i) {
        const MIR_INST_KRV* m = scmTypeCheckInst_krv(&e[i], target, cand);
        if (m == nullptr)
            return SCM_OCK_NONE;
        // The stage comes from the real instruction, as entries do not carry it. One member that
        // cannot be found leaves the whole group without a kind.
        st[i] = m->staticType;
    }
    const u32 x = st[0], y = st[1], z = st[2];
    // A bypass move and a pre-ALU instruction count as the same first stage and share the PREALU
    // kinds.
    const bool pre = x == SCM_STAGE_BYPMOV || x == SCM_STAGE_PREALU;
    if (n == 2) {
        // Tested before the stage order, so this pair gets its own kind whatever the static types
        // say. The row for that kind always refuses.
        if ((e[0].opcodeWord & SCM_EUA_SAMPLE) && e[1].opcodeWord == SCM_CMB_SAMP_EX)
            return SCM_OCK_SPECIAL;
        if (pre) {
            switch (y) {
            case SCM_STAGE_ALU: return SCM_OCK_PREALU_ALU;
            case SCM_STAGE_FMT: return SCM_OCK_PREALU_FMT;
            case SCM_STAGE_POST: return SCM_OCK_PREALU_POST;
            case SCM_STAGE_BR: return SCM_OCK_PREALU_BR;
            default: return SCM_OCK_NONE;
            }
        }
        if (x == SCM_STAGE_ALU) {
            switch (y) {
            case SCM_STAGE_FMT: return SCM_OCK_ALU_FMT;
            case SCM_STAGE_POST: return SCM_OCK_ALU_POST;
            case SCM_STAGE_BR: return SCM_OCK_ALU_BR;
            default: return SCM_OCK_NONE;
            }
        }
        if (x == SCM_STAGE_FMT)
            return y == SCM_STAGE_POST ? SCM_OCK_FMT_POST : y == SCM_STAGE_BR ? SCM_OCK_FMT_BR : SCM_OCK_NONE;
        if (x == SCM_STAGE_POST)
            return y == SCM_STAGE_BR ? SCM_OCK_POST_BR : SCM_OCK_NONE;
        if (x == SCM_STAGE_BYPBIT)
            return y == SCM_STAGE_POST ? SCM_OCK_BYPBIT_POST : y == SCM_STAGE_BR ? SCM_OCK_BYPBIT_BR : SCM_OCK_NONE;
        return SCM_OCK_NONE;
    }
    // Tests the second and third stage together; the first has already been settled by the
    // surrounding branch. Stages that are out of order, such as post before ALU, match no case and
    // end as NONE.
    auto is = [&](u32 a, u32 b) { return y == a && z == b; };
    if (pre) {
        if (is(SCM_STAGE_ALU, SCM_STAGE_FMT)) return SCM_OCK_PREALU_ALU_FMT;
        if (is(SCM_STAGE_ALU, SCM_STAGE_POST)) return SCM_OCK_PREALU_ALU_POST;
        if (is(SCM_STAGE_ALU, SCM_STAGE_BR)) return SCM_OCK_PREALU_ALU_BR;
        if (is(SCM_STAGE_FMT, SCM_STAGE_POST)) return SCM_OCK_PREALU_FMT_POST;
        if (is(SCM_STAGE_FMT, SCM_STAGE_BR)) return SCM_OCK_PREALU_FMT_BR;
        if (is(SCM_STAGE_POST, SCM_STAGE_BR)) return SCM_OCK_PREALU_POST_BR;
        return SCM_OCK_NONE;
    }
    if (x == SCM_STAGE_ALU) {
        if (is(SCM_STAGE_FMT, SCM_STAGE_POST)) return SCM_OCK_ALU_FMT_POST;
        if (is(SCM_STAGE_FMT, SCM_STAGE_BR)) return SCM_OCK_ALU_FMT_BR;
        if (is(SCM_STAGE_POST, SCM_STAGE_BR)) return SCM_OCK_ALU_POST_BR;
        return SCM_OCK_NONE;
    }
    if (x == SCM_STAGE_FMT && is(SCM_STAGE_POST, SCM_STAGE_BR))
        return SCM_OCK_FMT_POST_BR;
    if (x == SCM_STAGE_BYPBIT && is(SCM_STAGE_POST, SCM_STAGE_BR))
        return SCM_OCK_BYPBIT_POST_BR;
    return SCM_OCK_NONE;
}

u32 scmCheckCombineGroupSourceType_krv(COMBINE_SET_KRV* set, u32 targetIndex, MIR_INST_KRV* candidate,
                                       TYPE_CHK_KRV* entries, u32 count) {
    const u32 kind = scmStaticCombineList_krv(set, targetIndex, candidate, entries, count);
    // The kind is used directly as the table index, so the range test must come before the lookup.
    if (kind == SCM_OCK_NONE || kind >= SCM_OLDCMB_CHECK_ROWS || checkCombineSrcType[kind].check == nullptr)
        return 0;   // a stage order without a row cannot be issued as one instruction
    COMBINE_KRV* target = scmCombineAt_krv(set, targetIndex);
    COMBINE_KRV* cand = candidate != nullptr ? scmCombineAt_krv(set, candidate->combineIndex) : nullptr;
    return checkCombineSrcType[kind].check(entries, count, target, cand);
}

// ---------------------------------------------------------------------------
// The rows.

u32 scmCheckCombineSingle_krv(TYPE_CHK_KRV*, u32, COMBINE_KRV*, COMBINE_KRV*) { return 1; }

// Keeps a sample instruction and its extension from being joined through this path, whatever their
// operands are.
u32 scmCheckCombineSpecial_krv(TYPE_CHK_KRV*, u32, COMBINE_KRV*, COMBINE_KRV*) { return 0; }

u32 scmCheckCombinePrealuAluorFmt_krv(TYPE_CHK_KRV* e, u32 n, COMBINE_KRV*, COMBINE_KRV*) {
    if (!need(n, 2))
        return 0;
    // The first member is not tested at all. Since kSetAPlus holds SFWD, a forwarded source of the
    // second member is accepted by kind alone.
    return walkW(e[1], kSetAPlus, nullptr) && in(kFinal, e[1].dstKind) ? 1u : 0u;
}

u32 scmCheckCombinePrealuAluFmt_krv(TYPE_CHK_KRV* e, u32 n, COMBINE_KRV*, COMBINE_KRV*) {
    if (!need(n, 3))
        return 0;
    // The format member must take its source 0 from the ALU member, not from the first one. The
    // ALU result in turn must be SFWD, so it is used inside the instruction and goes nowhere else.
    if (present(e[2], 0) && !from(e[2], 0, e[1]))
        return 0;
    if (!in(kFinal, e[2].dstKind))
        return 0;
    if (!walkW(e[1], kSetA, &e[0]))
        return 0;
    return e[1].dstKind == SCM_MK_SFWD ? 1u : 0u;
}

u32 scmCheckCombinePrealuAluorFmtPost_krv(TYPE_CHK_KRV* e, u32 n, COMBINE_KRV* t, COMBINE_KRV* c) {
    if (!need(n, 3))
        return 0;
    const Group g = group(e, t, c);
    Changes ch;
    TYPE_CHK_KRV& m3 = e[2];
    const bool sfwd = kindOf(m3, 0) == SCM_MK_SFWD || kindOf(m3, 1) == SCM_MK_SFWD;
    // Source 0 is meant for the middle member's result and source 1 for the first member's. If
    // they arrive the other way round, one swap puts both right. A register read at source 0 also
    // moves to source 1.
    if (from(m3, 0, e[0]) || (sfwd && from(m3, 1, e[1])) || in(kRegReads, kindOf(m3, 0))) {
        swapEntry(m3);
        ch.swapPost = g.real(2);
    }
    if (!postSource0(g, 2, &e[1]))
        return 0;
    if (!in(kY1, kindOf(m3, 1)) && !from(m3, 1, e[0]))
        return 0;
    if (!in(kFinal, m3.dstKind))
        return 0;
    if (!walkW(e[1], kSetA, &e[0]))
        return 0;
    if (!in(kForward, e[1].dstKind))
        return 0;
    // If the first member's result is R, P, IFWD or OPB, source 1 of the post may not be a
    // register read. Only kinds are compared: a first member writing R4 and a source 1 of R9 are
    // refused although the registers differ, while an SFWD result passes. The test comes after the
    // swap, so it sees the final source 1.
    if (in(kBranchRes, e[0].dstKind) && in(kRegReads, kindOf(m3, 1)))
        return 0;
    return ch.apply();
}

u32 scmCheckCombinePrealuAluorFmtBr_krv(TYPE_CHK_KRV* e, u32 n, COMBINE_KRV* t, COMBINE_KRV* c) {
    if (!need(n, 3))
        return 0;
    const Group g = group(e, t, c);
    Changes ch;
    TYPE_CHK_KRV& m3 = e[2];
    if (isSelect(m3)) {
        // Same routing as for a post behind two members, but a swap is recorded as a select swap
        // so that the condition gets inverted too.
        const bool sfwd = kindOf(m3, 0) == SCM_MK_SFWD || kindOf(m3, 1) == SCM_MK_SFWD;
        if (from(m3, 0, e[0]) || (sfwd && from(m3, 1, e[1])) || in(kRegReads, kindOf(m3, 0))) {
            swapEntry(m3);
            ch.swapSelect = g.real(2);
        }
        if (!in(kP | kPdc, kindOf(m3, 0)) && !from(m3, 0, e[1]))
            return 0;
        if (!in(kSelValues, kindOf(m3, 1)) && !from(m3, 1, e[0]))
            return 0;
        if (kindOf(m3, 2) != SCM_MK_P || !in(kBranchRes, m3.dstKind))
            return 0;
    } else if (!plainBranch(m3, &e[1], kRegReads, &e[0])) {
        return 0;
    }
    if (!walkW(e[1], kSetA, &e[0]) || !in(kForward, e[1].dstKind))
        return 0;
    // Looks at source 1 as it stands after a possible swap, under the same rule as for a post in
    // this place.
    if (in(kBranchRes, e[0].dstKind) && in(kRegReads, kindOf(m3, 1)))
        return 0;
    return ch.apply();
}

u32 scmCheckCombinePrealuPost_krv(TYPE_CHK_KRV* e, u32 n, COMBINE_KRV*, COMBINE_KRV*) {
    if (!need(n, 2))
        return 0;
    // The operands are tested as they stand, with no swap tried, so there is nothing to apply and
    // the check can return its answer directly.
    if (!walkV(e[1], kQ, nullptr) || !in(kFinal, e[1].dstKind))
        return 0;
    return in(kBranchRes, e[0].dstKind) && in(kRegReads, kindOf(e[1], 1)) ? 0u : 1u;
}

u32 scmCheckCombinePrealuPostBr_krv(TYPE_CHK_KRV* e, u32 n, COMBINE_KRV* t, COMBINE_KRV* c) {
    if (!need(n, 3))
        return 0;
    const Group g = group(e, t, c);
    Changes ch;
    const TYPE_CHK_KRV& m3 = e[2];
    if (!isSelect(m3)) {
        if (!plainBranch(m3, &e[1], kRegReads, &e[0]))
            return 0;
    } else {
        // Either value may come from the first member, while the condition may come from the post.
        // No swap is needed because both value positions accept the same kinds.
        for (u32 s = 0; s < 2; ++s)
            if (!in(kSelValues, kindOf(m3, s)) && !from(m3, s, e[0]))
                return 0;
        if (kindOf(m3, 2) != SCM_MK_P && !from(m3, 2, e[1]))
            return 0;
        if (!in(kBranchRes, m3.dstKind) || !shareSources(g, 1, 2, kSetG, ch))
            return 0;
    }
    // kQMinus has no SFWD, so a forwarded source of the post must be shown to come from the first
    // member.
    if (!walkV(e[1], kQMinus, &e[0]) || !in(kForward, e[1].dstKind))
        return 0;
    if (in(kBranchRes, e[0].dstKind) && in(kRegReads, kindOf(e[1], 1)))
        return 0;
    return ch.apply();
}

u32 scmCheckCombinePrealuBr_krv(TYPE_CHK_KRV* e, u32 n, COMBINE_KRV*, COMBINE_KRV*) {
    if (!need(n, 2))
        return 0;
    const TYPE_CHK_KRV& m2 = e[1];
    if (isSelect(m2)) {
        const u64 vals = kR | kP | kIfwd | kCc | kSfwd | kPdc;
        if (!in(vals, kindOf(m2, 0)) || !in(vals, kindOf(m2, 1)) || kindOf(m2, 2) != SCM_MK_P ||
            !in(kBranchRes, m2.dstKind))
            return 0;
    } else {
        if (!in(kR | kP | kIfwd | kCc, kindOf(m2, 0)))
            return 0;
        // A branch with one source returns here and skips the closing test on the first member's
        // result, which concerns source 1 only.
        if (!present(m2, 1))
            return 1;
        if (!in(kR | kCc | kSfwd, kindOf(m2, 1)))
            return 0;
    }
    return in(kBranchRes, e[0].dstKind) && in(kRegReads, kindOf(m2, 1)) ? 0u : 1u;
}

u32 scmCheckCombineAluFmt_krv(TYPE_CHK_KRV* e, u32 n, COMBINE_KRV*, COMBINE_KRV*) {
    if (!need(n, 2))
        return 0;
    return from(e[1], 0, e[0]) && in(kFinal, e[1].dstKind) && walkW(e[0], kSetA, nullptr) ? 1u : 0u;
}

u32 scmCheckCombineAluFmtPost_krv(TYPE_CHK_KRV* e, u32 n, COMBINE_KRV* t, COMBINE_KRV* c) {
    if (!need(n, 3))
        return 0;
    Changes ch;
    if (!postAfter(group(e, t, c), 2, e[1], ch))
        return 0;
    // The format member has to read the ALU result at source 0, or the three do not form a chain.
    // The swap that postAfter may have recorded is still pending, so refusing here leaves the real
    // post as it was.
    if (!from(e[1], 0, e[0]) || !in(kForward, e[1].dstKind) || !walkW(e[0], kSetA, nullptr))
        return 0;
    return ch.apply();
}

u32 scmCheckCombineAluFmtBr_krv(TYPE_CHK_KRV* e, u32 n, COMBINE_KRV* t, COMBINE_KRV* c) {
    if (!need(n, 3))
        return 0;
    Changes ch;
    if (!branchAfter(group(e, t, c), 2, e[1], ch))
        return 0;
    if (!from(e[1], 0, e[0]) || !in(kForward, e[1].dstKind) || !walkW(e[0], kSetA, nullptr))
        return 0;
    return ch.apply();
}

u32 scmCheckCombineAluorFmtPost_krv(TYPE_CHK_KRV* e, u32 n, COMBINE_KRV* t, COMBINE_KRV* c) {
    if (!need(n, 2))
        return 0;
    Changes ch;
    return aluOrFmtPost(group(e, t, c), 0, 1, ch) ? ch.apply() : 0u;
}

u32 scmCheckCombineAluorFmtPostBr_krv(TYPE_CHK_KRV* e, u32 n, COMBINE_KRV* t, COMBINE_KRV* c) {
    if (!need(n, 3))
        return 0;
    const Group g = group(e, t, c);
    Changes ch;
    TYPE_CHK_KRV& m3 = e[2];
    if (!isSelect(m3)) {
        if (!plainBranch(m3, &e[1], kRegReads, nullptr))
            return 0;
    } else {
        // The select takes its value from the first member but its condition from the post, so the
        // swap test is made against e[0] and the condition test against e[1].
        if (!selectSource0(g, 2, e[0], ch))
            return 0;
        if (!in(kSelValues, kindOf(m3, 1)))
            return 0;
        if (kindOf(m3, 2) != SCM_MK_P && !from(m3, 2, e[1]))
            return 0;
        // SFWD is not in the sharing set here, so forwarded operands of the post and the select
        // are never compared with each other.
        if (!in(kBranchRes, m3.dstKind) || !shareSources(g, 1, 2, kRegReads, ch))
            return 0;
    }
    if (!aluOrFmtPost(g, 0, 1, ch))
        return 0;
    return ch.apply();
}

u32 scmCheckCombineAluorFmtBr_krv(TYPE_CHK_KRV* e, u32 n, COMBINE_KRV* t, COMBINE_KRV* c) {
    if (!need(n, 2))
        return 0;
    Changes ch;
    if (!branchAfter(group(e, t, c), 1, e[0], ch))
        return 0;
    if (!walkW(e[0], kSetA, nullptr) || !in(kForward, e[0].dstKind))
        return 0;
    return ch.apply();
}

u32 scmCheckCombinePostBr_krv(TYPE_CHK_KRV* e, u32 n, COMBINE_KRV* t, COMBINE_KRV* c) {
    if (!need(n, 2))
        return 0;
    const Group g = group(e, t, c);
    Changes ch;
    const TYPE_CHK_KRV& m2 = e[1];
    if (!isSelect(m2)) {
        if (!plainBranch(m2, &e[0], kRegReads, nullptr))
            return 0;
    } else {
        if (!in(kSelValues, kindOf(m2, 0)) || !in(kSelValues, kindOf(m2, 1)))
            return 0;
        if (kindOf(m2, 2) != SCM_MK_P && !from(m2, 2, e[0]))
            return 0;
        if (!in(kBranchRes, m2.dstKind) || !shareSources(g, 0, 1, kRegReads, ch))
            return 0;
    }
    // Nothing precedes the post in this group, so no producer is passed and a forwarded source is
    // refused. Unlike the checks with a pre-ALU member, walkW also covers source 2.
    if (!walkW(e[0], kQMinus, nullptr) || !in(kForward, e[0].dstKind))
        return 0;
    return ch.apply();
}

u32 scmCheckCombineBypassbit_krv(TYPE_CHK_KRV* e) {
    // Reads only the entry it is given, so callers pass the address of the bypass-bit member
    // itself. A source 1 is not looked at.
    return in(kBB, kindOf(e[0], 0)) && in(kBBd, e[0].dstKind) ? 1u : 0u;
}

u32 scmCheckCombineBypassbitPost_krv(TYPE_CHK_KRV* e, u32 n, COMBINE_KRV* t, COMBINE_KRV* c) {
    if (!need(n, 2))
        return 0;
    Changes ch;
    return bypassbitPost(group(e, t, c), 0, 1, kFinal, ch) ? ch.apply() : 0u;
}

u32 scmCheckCombineBypassbitPostBr_krv(TYPE_CHK_KRV* e, u32 n, COMBINE_KRV* t, COMBINE_KRV* c) {
    if (!need(n, 3))
        return 0;
    const Group g = group(e, t, c);
    Changes ch;
    const TYPE_CHK_KRV& m3 = e[2];
    if (isSelect(m3)) {
        // Source 1 must be the bypass-bit result and no swap is tried, so a select with that
        // result at source 0 is refused. As SFWD is outside kRegReads, shareSources below can only
        // mark source 0.
        if (!in(kSelValues, kindOf(m3, 0)) || !from(m3, 1, e[0]))
            return 0;
        if (kindOf(m3, 2) != SCM_MK_P && !from(m3, 2, e[1]))
            return 0;
        if (!in(kBranchRes, m3.dstKind) || !shareSources(g, 1, 2, kRegReads, ch))
            return 0;
    } else {
        if (kindOf(m3, 0) != SCM_MK_P && !from(m3, 0, e[1]))
            return 0;
        if (present(m3, 1) && !from(m3, 1, e[0]))
            return 0;
    }
    // The post's destination set is kForward instead of kFinal, because the branch behind it may
    // take the result as SFWD.
    if (!bypassbitPost(g, 0, 1, kForward, ch))
        return 0;
    return ch.apply();
}

u32 scmCheckCombineBypassbitBr_krv(TYPE_CHK_KRV* e, u32 n, COMBINE_KRV*, COMBINE_KRV*) {
    if (!need(n, 2))
        return 0;
    const TYPE_CHK_KRV& m2 = e[1];
    if (isSelect(m2)) {
        // A forwarded source 1 is accepted by kind alone, without comparing it with the bypass-bit
        // member's result register.
        if (!in(kSelValues, kindOf(m2, 0)) || kindOf(m2, 1) != SCM_MK_SFWD || kindOf(m2, 2) != SCM_MK_P ||
            !in(kBranchRes, m2.dstKind))
            return 0;
    } else {
        if (!in(kR | kP | kIfwd | kCc, kindOf(m2, 0)))
            return 0;
        if (present(m2, 1) && kindOf(m2, 1) != SCM_MK_SFWD)
            return 0;
    }
    return scmCheckCombineBypassbit_krv(e);
}

// Rows are found by position, so row i must describe the kind whose value is i; the kind stored in
// the row is not compared during lookup. A new kind needs its row at the matching place and a
// larger row count. ALU and format orders share functions where their rules are the same.
const OLD_COMBINE_CHECK_ROW_KRV checkCombineSrcType[SCM_OLDCMB_CHECK_ROWS] = {
    {SCM_OCK_NONE, nullptr},
    {SCM_OCK_SINGLE, scmCheckCombineSingle_krv},
    {SCM_OCK_PREALU_ALU, scmCheckCombinePrealuAluorFmt_krv},
    {SCM_OCK_PREALU_ALU_FMT, scmCheckCombinePrealuAluFmt_krv},
    {SCM_OCK_PREALU_ALU_POST, scmCheckCombinePrealuAluorFmtPost_krv},
    {SCM_OCK_PREALU_ALU_BR, scmCheckCombinePrealuAluorFmtBr_krv},
    {SCM_OCK_PREALU_FMT, scmCheckCombinePrealuAluorFmt_krv},
    {SCM_OCK_PREALU_FMT_POST, scmCheckCombinePrealuAluorFmtPost_krv},
    {SCM_OCK_PREALU_FMT_BR, scmCheckCombinePrealuAluorFmtBr_krv},
    {SCM_OCK_PREALU_POST, scmCheckCombinePrealuPost_krv},
    {SCM_OCK_PREALU_POST_BR, scmCheckCombinePrealuPostBr_krv},
    {SCM_OCK_PREALU_BR, scmCheckCombinePrealuBr_krv},
    {SCM_OCK_ALU_FMT, scmCheckCombineAluFmt_krv},
    {SCM_OCK_ALU_FMT_POST, scmCheckCombineAluFmtPost_krv},
    {SCM_OCK_ALU_FMT_BR, scmCheckCombineAluFmtBr_krv},
    {SCM_OCK_ALU_POST, scmCheckCombineAluorFmtPost_krv},
    {SCM_OCK_ALU_POST_BR, scmCheckCombineAluorFmtPostBr_krv},
    {SCM_OCK_ALU_BR, scmCheckCombineAluorFmtBr_krv},
    {SCM_OCK_FMT_POST, scmCheckCombineAluorFmtPost_krv},
    {SCM_OCK_FMT_POST_BR, scmCheckCombineAluorFmtPostBr_krv},
    {SCM_OCK_FMT_BR, scmCheckCombineAluorFmtBr_krv},
    {SCM_OCK_POST_BR, scmCheckCombinePostBr_krv},
    {SCM_OCK_BYPBIT_POST, scmCheckCombineBypassbitPost_krv},
    {SCM_OCK_BYPBIT_POST_BR, scmCheckCombineBypassbitPostBr_krv},
    {SCM_OCK_BYPBIT_BR, scmCheckCombineBypassbitBr_krv},
    {SCM_OCK_SPECIAL, scmCheckCombineSpecial_krv},
};
