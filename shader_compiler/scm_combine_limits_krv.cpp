// Count and sequence limitations of a candidate combination: the four-
// instruction and combo limits, the stage pair and unit sequence rules, the
// plan of one numbered merge sequence with the opcode changes that rescue a
// stage junction, and the source-type check over the rule tables.

#include "scm_combine.h"
#include "scm_pass_util.h"
#include "scm_source_type.gen.h"

namespace {

bool isSampEx(const MIR_INST_KRV* m) { return scmCmbOp_krv(m) == 0x0FF0; }
// Tells whether the record needs one slot beyond its instCount: its last instruction is a sample
// with some bit of 0x003FFE00 set in texImm, and neither it nor its successor is already the
// 0x0FF0 instruction that would be counted itself.
bool extraWord(const COMBINE_INFO_KRV_tag* r) {
    if (r == nullptr || r->instCount == 0)
        return false;
    const MIR_INST_KRV* last = r->inst[r->instCount - 1];
    return last != nullptr && (last->opcode & SCM_EUA_SAMPLE) && !isSampEx(last) && (last->texImm & 0x003FFE00u) &&
           (last->next == nullptr || !isSampEx(last->next));
}
// Only combo 0 is looked at. Such a lead raises the combo limit by one and is placed ahead of the
// numbered plan.
bool ledByCld(const COMBINE_INFO_KRV_tag* r) { return r != nullptr && r->comboCount > 0 && r->combo[0].unit == SCM_UNIT_CLD; }
// lastInst is inclusive, so a difference of 2 means three members: an ALU combo over 0..2 fits,
// one over 0..3 does not.
bool aluCombosFit(const COMBINE_INFO_KRV_tag* r) {
    for (u32 c = 0; c < r->comboCount && c < 4; ++c)
        if (r->combo[c].unit == SCM_UNIT_ALU && r->combo[c].lastInst - r->combo[c].firstInst > 2)
            return false;
    return true;
}
bool isRound(u32 op) { return op == 0x0C01 || (op >= 0x0C10 && op <= 0x0C13); }
bool isSetsOrBitfield(const MIR_INST_KRV* q) {
    const u32 op = scmCmbOp_krv(q);
    return q->opcode == SCM_CMB_BFI || q->opcode == SCM_CMB_BFE || op == 0x08A3 || (op >= 0x0CAC && op <= 0x0CAE);
}
bool sameSign(const MIR_INST_KRV* p, const MIR_INST_KRV* q) {
    return ((p->mirFlags ^ q->mirFlags) & SCM_MIRF_SIGNED) == 0;
}

// Steps of the static plans of sequences 1-26: {side, combo} or a merged
// {side, combo, side, combo}; side 0 the producer's combination (A), 1 the
// consumer's (B). The inter plans of 1-10 are the same steps unmerged.
struct PlanStep {
    // Combo numbers are relative to the side's cursor, which skips a leading CLD combo. In a
    // merged step the last instruction of {side, combo} meets the first of {mergeSide,
    // mergeCombo}, so the order of the two pairs matters.
    int side, combo, mergeSide, mergeCombo;
};
// Steps past count are zero-filled and would read as A0 merged with A0, so a loop over a plan must
// stop at count.
struct Plan {
    int count;
    PlanStep step[3];
};
constexpr int A = 0, B = 1, X = -1;
// Indexed directly by nextSeq, hence the empty row 0. Row 5, for example, places A0 alone and then
// joins B0 to A1; as an inter plan it yields the three separate steps A0, B0, A1.
const Plan kPlans[27] = {
    {0, {}},
    {1, {{A, 0, B, 0}}},                            // 1
    {1, {{B, 0, A, 0}}},                            // 2
    {2, {{A, 0, X, 0}, {A, 1, B, 0}}},              // 3
    {2, {{A, 0, B, 0}, {A, 1, X, 0}}},              // 4
    {2, {{A, 0, X, 0}, {B, 0, A, 1}}},              // 5
    {2, {{B, 0, A, 0}, {A, 1, X, 0}}},              // 6
    {2, {{A, 0, B, 0}, {B, 1, X, 0}}},              // 7
    {2, {{B, 0, A, 0}, {B, 1, X, 0}}},              // 8
    {2, {{B, 0, X, 0}, {A, 0, B, 1}}},              // 9
    {2, {{B, 0, X, 0}, {B, 1, A, 0}}},              // 10
    {2, {{A, 0, B, 0}, {A, 1, B, 1}}},              // 11
    {2, {{A, 0, B, 0}, {B, 1, A, 1}}},              // 12
    {2, {{B, 0, A, 0}, {A, 1, B, 1}}},              // 13
    {2, {{B, 0, A, 0}, {B, 1, A, 1}}},              // 14
    {3, {{A, 0, X, 0}, {A, 1, X, 0}, {A, 2, B, 0}}},  // 15
    {3, {{A, 0, X, 0}, {A, 1, B, 0}, {A, 2, X, 0}}},  // 16
    {3, {{A, 0, X, 0}, {A, 1, X, 0}, {B, 0, A, 2}}},  // 17
    {3, {{A, 0, B, 0}, {A, 1, X, 0}, {A, 2, X, 0}}},  // 18
    {3, {{A, 0, X, 0}, {B, 0, A, 1}, {A, 2, X, 0}}},  // 19
    {3, {{B, 0, A, 0}, {A, 1, X, 0}, {A, 2, X, 0}}},  // 20
    {3, {{A, 0, B, 0}, {B, 1, X, 0}, {B, 2, X, 0}}},  // 21
    {3, {{B, 0, A, 0}, {B, 1, X, 0}, {B, 2, X, 0}}},  // 22
    {3, {{B, 0, X, 0}, {A, 0, B, 1}, {B, 2, X, 0}}},  // 23
    {3, {{B, 0, X, 0}, {B, 1, A, 0}, {B, 2, X, 0}}},  // 24
    {3, {{B, 0, X, 0}, {B, 1, X, 0}, {A, 0, B, 2}}},  // 25
    {3, {{B, 0, X, 0}, {B, 1, X, 0}, {B, 2, A, 0}}},  // 26
};

// An instruction without a valid record or combo counts as single. The opcode rewrites ask this
// first, because a new stage would also affect the junctions with other members of the same combo.
bool singleMember(SCM_SHADER_INFO_KRV* sh, const MIR_INST_KRV* m) {
    const COMBINE_INFO_KRV_tag* r = scmCombineInfoAt_krv(sh, m->combineIndex);
    if (r == nullptr || m->comboIndex >= 4 || m->comboIndex >= r->comboCount)
        return true;
    return r->combo[m->comboIndex].firstInst == r->combo[m->comboIndex].lastInst;
}
// Toggled, not set: MOV to FMOV and back to MOV leaves the flag as it was, in step with the
// restored opcode.
void markChanged(MIR_INST_KRV* m) { m->mirFlags2 ^= SCM_MIRF2_OPCODE_CHANGED; }
// The stage changes together with the opcode, because later junction checks read staticType and
// not the opcode alone.
void makeFmov(MIR_INST_KRV* m) {
    m->opcode = SCM_CMB_FMOV;
    m->staticType = SCM_STAGE_ALU;
    markChanged(m);
}
void makeMov(MIR_INST_KRV* m) {
    m->opcode = SCM_CMB_MOV;
    m->staticType = SCM_STAGE_BYPMOV;
    markChanged(m);
}

// Not a pure test: when the conditions hold, m has already been turned into an FMOV on return.
bool loneMovTest(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* m) {
    const u32 k = m->src[0].kind;
    if (m->opcode != SCM_CMB_MOV || k == SCM_MK_P || k == SCM_MK_LR || k == SCM_MK_LPC || m->dstKind == SCM_MK_LR ||
        !singleMember(sh, m))
        return false;
    makeFmov(m);
    return true;
}
// Both instructions are tried in turn, and p's change must not stop q from being tried. The result
// is 1 if at least one was rewritten; a null q leaves the answer to p.
u32 loneMovRewrite(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* p, MIR_INST_KRV* q) {
    const bool pChanged = loneMovTest(sh, p);
    if (q != nullptr && loneMovTest(sh, q))
        return 1;
    return pChanged ? 1 : 0;
}
// Most of these consumers are refused outright, but FXTFL and FX32TFL only when their signed flag
// differs from p's.
bool qForbidsFmov(const MIR_INST_KRV* p, const MIR_INST_KRV* q) {
    const u32 w = q->opcode;
    if (w == SCM_CMB_FLTFX || w == SCM_CMB_FLTFXCC || w == SCM_CMB_FPTF)
        return true;
    if ((w == SCM_CMB_FXTFL || w == SCM_CMB_FX32TFL) && !sameSign(p, q))
        return true;
    return isSetsOrBitfield(q);
}
// A result of 1 is taken by the sequence check as a valid junction without testing the pair again,
// so every condition has to be settled before p is modified.
u32 movToFmov(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* p, MIR_INST_KRV* q, u32 tq) {
    if (!singleMember(sh, p) || tq < SCM_STAGE_FMT || tq > SCM_STAGE_BR || qForbidsFmov(p, q))
        return 0;
    makeFmov(p);
    return 1;
}
// The FMOV must be a plain copy: no destination shift, bit 0 of the result modifier clear, and no
// source modifier except the value 1 on a P source. Anything else would change the value when the
// opcode changes.
u32 fmovToMov(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* p, MIR_INST_KRV* q, u32 tq) {
    const MIR_SRC_REG& s = p->src[0];
    if (s.kind == SCM_MK_IFWD || !(s.modifier == 0 || (s.modifier == 1 && s.kind == SCM_MK_P)) || p->dstShift != 0 ||
        (p->dstResultMod & 1u) || !singleMember(sh, p) || tq == 0 || tq == 1 || tq == 3)
        return 0;
    const u32 w = q->opcode;
    if (w == SCM_CMB_FXTFL || w == SCM_CMB_FX32TFL || isSetsOrBitfield(q))
        return 0;
    makeMov(p);
    return 1;
}

DAG_tag* dagOf(SCM_SHADER_INFO_KRV* sh) { return static_cast<DAG_tag*>(sh->compileState->dag); }
bool validNode(const DAG_tag* dag, u32 n) { return dag != nullptr && n < dag->nodeCount; }

// Successor edge of p's node into q's node with a WAR or WAW conflict behind it.
bool orderConflict(const DAG_tag* dag, const MIR_INST_KRV* p, const MIR_INST_KRV* q) {
    // A producer without a valid node reports no conflict, so the opcode change is not held back
    // by ordering.
    if (!validNode(dag, p->dagNode))
        return false;
    for (const DAG_EDGE_KRV_tag* e = dag->nodes[p->dagNode].succEdges; e != nullptr; e = e->nextSucc) {
        if (e->to != q->dagNode)
            continue;
        // The history is a chain of pool indices linked through prev. One WAR or WAW record
        // anywhere in it is enough, whatever the other records say; the bound on edgePoolCount
        // also ends the walk.
        for (u32 h = e->history; h != SCM_DAG_NONE && h < dag->edgePoolCount; h = dag->edgePool[h].prev)
            if (dag->edgePool[h].type == SCM_CONFLICT_WAR || dag->edgePool[h].type == SCM_CONFLICT_WAW)
                return true;
    }
    return false;
}

// The consumer will read the move's source directly, so whatever the move does beyond copying
// would be lost: a source modifier or an FMOV destination shift rules removal out. A MOV into P is
// accepted only from another P.
bool removableMove(const MIR_INST_KRV* p) {
    const MIR_SRC_REG& s = p->src[0];
    if (p->opcode == SCM_CMB_MOV)
        return s.modifier == 0 && s.kind != SCM_MK_LR && p->dstKind != SCM_MK_LR &&
               (s.kind == SCM_MK_P || p->dstKind != SCM_MK_P);
    if (p->opcode == SCM_CMB_FMOV)
        return s.modifier == 0 && s.kind != SCM_MK_LR && p->dstKind != SCM_MK_LR && p->dstShift == 0;
    return false;
}

// The MOV removal: 0 when p was removed (the result of the opcode change),
// 2 when the caller falls back to the change of its mode.
u32 tryRemoveMove(SCM_SHADER_INFO_KRV* sh, COMBINE_CREATE_PARAM_tag* cp, MIR_INST_KRV* p) {
    const u32 kFallBack = 2;
    MIR_INST_KRV* c = cp->consumer;
    DAG_tag* dag = dagOf(sh);
    const COMBINE_INFO_KRV_tag* rec = scmCombineInfoAt_krv(sh, p->combineIndex);
    if (c == nullptr || !validNode(dag, p->dagNode) || !validNode(dag, c->dagNode))
        return kFallBack;
    const u32 rm = p->dstResultMod;
    // A move that shares its record with other instructions stays; one without any record may go.
    if ((rm != 0 && rm != 2 && rm != 16) || (p->mirFlags & SCM_MIRF_INDEXED_ADDR) ||
        (rec != nullptr && rec->instCount != 1))
        return kFallBack;
    const DAG_NODE_KRV_tag& pn = dag->nodes[p->dagNode];
    // multiReach is a bit set over node numbers, 32 to a word: consumer node 37 is bit 5 of word
    // 1. A set bit keeps the move.
    if (pn.multiReach != nullptr && (pn.multiReach[c->dagNode / 32] >> (c->dagNode % 32) & 1u))
        return kFallBack;
    const u32 cop = scmCmbOp_krv(c);
    if ((scmCmbIsEmission_krv(c) || (cop >= 0x0F00 && cop <= 0x0FFF) || cop == 0x0E00 || cop == 0x0E01) &&
        p->src[0].kind != SCM_MK_R)
        return kFallBack;
    // A predicated move may leave its destination unwritten, so the consumer can take the source
    // instead only under the same predicate. An unpredicated move fits any consumer.
    if (scmCmbPredicated_krv(p) && !scmCmbSamePredicate_krv(p, c))
        return kFallBack;
    if (scmGetRealRepeatCount_krv(sh, p, SCM_COMBINE_NONE) != scmGetRealRepeatCount_krv(sh, c, SCM_COMBINE_NONE))
        return kFallBack;
    // Looks for a successor numbered strictly between move and consumer that overwrites the move's
    // source. With r1 = r2 at node 3, a write of r2 at node 5 and a read of r1 at node 8,
    // forwarding r2 to node 8 would deliver the new value, so the move is kept.
    for (const DAG_EDGE_KRV_tag* e = pn.succEdges; e != nullptr; e = e->nextSucc) {
        if (e->to <= p->dagNode || e->to >= c->dagNode || !validNode(dag, e->to))
            continue;
        const DAG_NODE_KRV_tag& t = dag->nodes[e->to];
        for (u32 k = 0; k < t.instCount && k < 4; ++k) {
            const MIR_INST_KRV* w = t.insts[k];
            if (w != nullptr && (w->opcode & SCM_EUA_DST) && w->dstKind == p->src[0].kind &&
                w->dstReg == p->src[0].regNum)
                return kFallBack;
        }
    }
    auto readsMove = [&](u32 k) {
        return scmCmbReads_krv(c, k) && c->src[k].kind == cp->regKind && c->src[k].regNum == cp->regNum;
    };
    // A sample, memory or emit word names its operand by the vector: the
    // move's source must sit on the channel the operand reads.
    for (u32 k = 0; k < 3; ++k)
        if (readsMove(k) && !scmMirOperandChannelKept_krv(c, c->src[k], p->src[0].regNum, p->src[0].kind))
            return kFallBack;
    // Everything above only inspects. Operands are checked in a separate loop before any is
    // replaced, so falling back leaves both instructions as they were.
    u32 replaced = 0;
    for (u32 k = 0; k < 3; ++k) {
        if (!readsMove(k))
            continue;
        // The consumer's modifier applies to the value it reads and must survive the copy; the
        // move's own is known to be 0. An operand r5 with modifier 1, fed by r5 = r2, becomes r2
        // with modifier 1.
        const u32 keep = c->src[k].modifier;
        c->src[k] = p->src[0];
        c->src[k].modifier = keep;
        ++replaced;
    }
    if (replaced == 0)
        return kFallBack;
    // The move stays in place as a NOP. Its source is replaced by an immediate so that it no
    // longer names the register it used to read.
    p->opcode = SCM_CMB_NOP;
    p->staticType = SCM_STAGE_NONE;
    p->src[0].kind = SCM_MK_IMM;
    p->src[0].regNum = 0;
    p->src[0].modifier = 0;
    COMBINE_INFO_KRV_tag* own = scmCombineInfoAt_krv(sh, p->combineIndex);
    if (own != nullptr && p->comboIndex < 4)
        own->combo[p->comboIndex].unit = SCM_UNIT_NONE;
    // The consumer now reads the move's source itself, so it takes over edges of the move;
    // otherwise the DAG would not show its dependence on that register.
    const NODE_INST_INDEX_tag to = {c->dagNode, c->nodePosition}, from = {p->dagNode, p->nodePosition};
    scmCopyNodeEdges_krv(dag, to, from, 5, 0xFFFFFFEFu, 1);
    scmCopyNodeEdges_krv(dag, to, from, 5, 0xFFFFFFEFu, 0);
    // The def-use chains no longer match the code; the compile driver reads this mark and repeats
    // the data-flow analysis.
    sh->compileState->combineDuChanged = 1;
    // 31 lies outside the accepted range 1 to 26, so a sequence check started with this value
    // returns 0.
    cp->nextSeq = 31;
    return 0;
}

}  // namespace

// A shader without compilerInfo gets 4. The count check grants the full number only with a CLD
// lead and one less otherwise.
u32 scmCombineComboLimit_krv(SCM_SHADER_INFO_KRV* sh) {
    return sh->compilerInfo != nullptr && sh->compilerInfo->hwVariant == SCM_HW_VARIANT_PLAIN ? 3u : 4u;
}

// Decides whether p may directly precede q within one combo. The stages come in as arguments,
// while the opcode rules read the instructions, so callers must pass stages that belong to p and
// q.
bool scmCombineStagePairValid_krv(SCM_SHADER_INFO_KRV* sh, const MIR_INST_KRV* p, const MIR_INST_KRV* q, u32 tp,
                                  u32 tq) {
    const u32 pop = scmCmbOp_krv(p), qop = scmCmbOp_krv(q);
    const u32 qw = q->opcode;
    if (tp == 0 || tq == 0)
        return false;
    if (tp == SCM_STAGE_BYPBIT && (tq == SCM_STAGE_ALU || tq == SCM_STAGE_FMT))
        return false;
    if ((tp == SCM_STAGE_BYPMOV || tp == SCM_STAGE_BYPBIT) && tq == SCM_STAGE_PREALU)
        return false;
    // Stages must rise strictly, so two members of the same stage never form a valid pair. The
    // tests above remove pairs that this order alone might admit.
    if (tq <= tp)
        return false;
    if (isRound(pop) && tq == SCM_STAGE_FMT)
        return false;
    const bool pInt = scmCmbIsInteger_krv(p) || scmCmbIsTwoReg_krv(p);
    if (pInt && (qw == SCM_CMB_FLTFX || qw == SCM_CMB_FLTFXCC))
        return false;
    const bool toFloat = qw == SCM_CMB_FXTFL || qw == SCM_CMB_FX32TFL;
    if (scmCmbIsFloat_krv(p) && toFloat)
        return false;
    // The signed flags matter only for an integer producer in the ALU stage that feeds a
    // conversion; from other stages a mismatch passes this test.
    if (tp == SCM_STAGE_ALU && (qw == SCM_CMB_FPTF || (pInt && toFloat && !sameSign(p, q))))
        return false;
    if (isSetsOrBitfield(q) || scmCmbIsTwoReg_krv(p))
        return false;
    // Masking out 0x400 folds two opcodes into one test: 0x0C8A and 0x088A both compare equal to
    // 0x088A. Without compilerInfo the rule does not apply.
    if (sh->compilerInfo != nullptr && sh->compilerInfo->hwVariant != SCM_HW_VARIANT_PLAIN && p->opcode == SCM_CMB_FLTFXCC &&
        (qop == 0x0806 || (qop & ~0x400u) == 0x088A || (qop & ~0x400u) == 0x0894))
        return false;
    return true;
}

// The list holds the units of consecutive combos without a leading CLD, whose presence is passed
// as led. Counts other than 2 and 3 pass, as the length is limited by the count check.
bool scmCombineUnitSequenceValid_krv(const u32* u, u32 count, bool led) {
    if (count == 2) {
        if (u[0] == SCM_UNIT_TEX)
            return false;
        if (u[1] == SCM_UNIT_CLD)
            return u[0] == SCM_UNIT_CLD;
        switch (u[0]) {
        case SCM_UNIT_CLD: return true;
        case SCM_UNIT_ALU: return u[1] == SCM_UNIT_ALU || u[1] == SCM_UNIT_SFU || u[1] == SCM_UNIT_TEX;
        case SCM_UNIT_SFU: return u[1] == SCM_UNIT_ALU;
        // The only pair that depends on led: INTP followed by SFU is accepted without a CLD lead
        // and refused with one.
        case SCM_UNIT_INTP: return u[1] == SCM_UNIT_ALU || (!led && u[1] == SCM_UNIT_SFU);
        default: return false;
        }
    }
    // A triple must match one of these patterns as a whole; passing pair by pair is not enough,
    // and led plays no part.
    if (count == 3)
        return (u[0] == 2 && u[1] == 2 && u[2] == 4) || (u[0] == 5 && u[1] == 2 && u[2] == 4) ||
               (u[0] == 2 && u[1] == 5 && u[2] == 2);
    return true;
}

// With second null it checks one finished record, otherwise whether two records may become one. A
// null first gives 0.
u32 scmCheckComboAndInstructionCountLimitation_krv(SCM_SHADER_INFO_KRV* sh, COMBINE_INFO_KRV_tag* first,
                                                   COMBINE_INFO_KRV_tag* second, COMBINE_CREATE_PARAM_tag* cp) {
    if (first == nullptr)
        return 0;
    const u32 limit = scmCombineComboLimit_krv(sh);
    if (second == nullptr) {
        if (first->instCount > 4 || !aluCombosFit(first))
            return 0;
        // With a limit of 3, a record led by CLD may have three combos and any other record two.
        return first->comboCount <= (ledByCld(first) ? limit : limit - 1) ? 1 : 0;
    }
    // Extra sample words use up instruction slots: two instructions plus one extra word leave room
    // for a single further instruction.
    const u32 total = first->instCount + second->instCount + (extraWord(first) ? 1 : 0) + (extraWord(second) ? 1 : 0);
    if (total > 4)
        return 0;
    // A static merge can fold combos into each other, so their sum says nothing yet and each side
    // is held to the limit alone. The sequence check bounds the size of a merged combo later.
    if (cp != nullptr && cp->staticCombine)
        return first->comboCount <= limit && second->comboCount <= limit ? 1 : 0;
    if (!aluCombosFit(first) || !aluCombosFit(second))
        return 0;
    // Inter combining keeps the combos separate, so they add up. With a limit of 4, 2 + 1 always
    // fits, while 2 + 2 needs a CLD lead on one side.
    const u32 sum = first->comboCount + second->comboCount;
    return sum <= (ledByCld(first) || ledByCld(second) ? limit : limit - 1) ? 1 : 0;
}

// Works in two ways: with second or cp null it validates the layout of first, otherwise it turns
// sequence nextSeq into the steps of cp. Planning may rewrite opcodes at the junctions, and this
// function does not restore them when a later step fails.
u32 scmCheckComboAndInstructionSequenceLimitation_krv(SCM_SHADER_INFO_KRV* sh, COMBINE_INFO_KRV_tag* first,
                                                      COMBINE_INFO_KRV_tag* second, COMBINE_CREATE_PARAM_tag* cp) {
    if (first == nullptr)
        return 0;
    if (second == nullptr || cp == nullptr) {
        u32 units[4];
        u32 n = 0;
        for (u32 c = 0; c < first->comboCount && c < 4; ++c) {
            const COMBINE_COMBO_KRV& k = first->combo[c];
            // Each neighbouring pair inside an ALU combo must be a valid junction; the bound on i
            // + 1 keeps the access within the four instruction slots.
            if (k.unit == SCM_UNIT_ALU)
                for (u32 i = k.firstInst; i < k.lastInst && i + 1 < 4; ++i)
                    if (!scmCombineStagePairValid_krv(sh, first->inst[i], first->inst[i + 1], first->inst[i]->staticType,
                                                      first->inst[i + 1]->staticType))
                        return 0;
            if (!(c == 0 && k.unit == SCM_UNIT_CLD))
                units[n++] = k.unit;
        }
        return scmCombineUnitSequenceValid_krv(units, n, ledByCld(first)) ? 1 : 0;
    }
    // Cleared before the sequence number is tested, and stepCount is set only on success, so a
    // rejected sequence never shows the steps of an earlier one.
    for (COMBINE_CREATE_STEP_KRV& s : cp->step)
        s = {SCM_COMBINE_NONE, SCM_COMBINE_NONE, SCM_COMBINE_NONE, SCM_COMBINE_NONE};
    cp->stepCount = 0;
    // Taken as a copy because removing a move during planning sets cp->nextSeq to 31.
    const u32 n = cp->nextSeq;
    if (n < 1 || n > 26)
        return 0;
    COMBINE_INFO_KRV_tag* side[2] = {first, second};
    u32 cursor[2] = {0, 0};
    u32 steps = 0;
    // A CLD lead becomes a step of its own ahead of the plan, and the cursor moves past it. If A
    // is CLD then ALU, sequence 1 therefore joins A's combo 1, not its combo 0, to B0.
    for (u32 s = 0; s < 2; ++s)
        if (ledByCld(side[s])) {
            cp->step[steps++] = {s, 0, SCM_COMBINE_NONE, SCM_COMBINE_NONE};
            cursor[s] = 1;
        }
    const Plan& plan = kPlans[n];
    // Sequences above 10 have no inter form and are planned as static whatever the flag says.
    const bool staticPlan = cp->staticCombine || n > 10;
    // Fails when the side has no such combo, which rejects the whole sequence.
    auto comboOf = [&](int s, int c, u32* out) {
        const u32 idx = cursor[s] + static_cast<u32>(c);
        if (idx >= side[s]->comboCount || idx >= 4)
            return false;
        *out = idx;
        return true;
    };
    auto members = [&](int s, u32 c) { return u32(side[s]->combo[c].lastInst - side[s]->combo[c].firstInst + 1); };
    auto lastOf = [&](int s, u32 c) { return side[s]->inst[side[s]->combo[c].lastInst & 3]; };
    auto firstOf = [&](int s, u32 c) { return side[s]->inst[side[s]->combo[c].firstInst & 3]; };
    const u32 lead = steps;
    for (int k = 0; k < plan.count; ++k) {
        const PlanStep& ps = plan.step[k];
        u32 c = 0, mc = 0;
        if (!comboOf(ps.side, ps.combo, &c))
            return 0;
        const bool merged = ps.mergeSide != X;
        if (merged && !comboOf(ps.mergeSide, ps.mergeCombo, &mc))
            return 0;
        if (!merged) {
            if (steps >= 4)
                return 0;
            cp->step[steps++] = {u32(ps.side), c, SCM_COMBINE_NONE, SCM_COMBINE_NONE};
            continue;
        }
        // The junction lies between the last member of the leading combo and the first of the
        // following one; only these two decide whether the merge holds.
        MIR_INST_KRV* p = lastOf(ps.side, c);
        MIR_INST_KRV* q = firstOf(ps.mergeSide, mc);
        if (p == nullptr || q == nullptr)
            return 0;
        if (staticPlan) {
            // The opcode change is attempted only after the pair has failed as it stands, so valid
            // junctions keep their opcodes.
            if (!scmCombineStagePairValid_krv(sh, p, q, p->staticType, q->staticType) &&
                scmCanChangeOpcodeForCombineSequenceValidity_krv(sh, cp, p, q, p->staticType, q->staticType) != 1)
                return 0;
            // A merged combo may have three members at most: 2 + 1 passes, 2 + 2 does not.
            if (members(ps.side, c) + members(ps.mergeSide, mc) > 3)
                return 0;
            if (steps >= 4)
                return 0;
            cp->step[steps++] = {u32(ps.side), c, u32(ps.mergeSide), mc};
        } else {
            // Called for its effect alone: a move may be removed or a lone MOV become an FMOV. The
            // combos stay separate, so the result is not needed, and the stages are passed as 0
            // because this path does not read them.
            scmCanChangeOpcodeForCombineSequenceValidity_krv(sh, cp, p, q, 0, 0);
            // An unmerged junction takes two steps. Sequence 3 thus needs three, which leaves room
            // for one CLD lead but not for two.
            if (steps + 2 > 4)
                return 0;
            cp->step[steps++] = {u32(ps.side), c, SCM_COMBINE_NONE, SCM_COMBINE_NONE};
            cp->step[steps++] = {u32(ps.mergeSide), mc, SCM_COMBINE_NONE, SCM_COMBINE_NONE};
        }
    }
    // Counting starts at lead, so CLD leads are left out of the unit list and reported through the
    // flag instead. Static plans do not pass through this test.
    if (!staticPlan) {
        u32 units[4];
        u32 count = 0;
        for (u32 k = lead; k < steps; ++k)
            units[count++] = side[cp->step[k].side]->combo[cp->step[k].combo].unit;
        if (!scmCombineUnitSequenceValid_krv(units, count, ledByCld(first) || ledByCld(second)))
            return 0;
    }
    // A CLD may head only the very first step.
    for (u32 k = 1; k < steps; ++k) {
        const MIR_INST_KRV* head = firstOf(int(cp->step[k].side), cp->step[k].combo);
        if (head != nullptr && scmCmbIsCld_krv(head))
            return 0;
    }
    cp->stepCount = steps;
    return 1;
}

// Returns 1 when an opcode was changed so that the junction can stand, and 0 when nothing was
// changed or the move was removed. Callers with a static plan therefore give up the current
// sequence after a removal.
u32 scmCanChangeOpcodeForCombineSequenceValidity_krv(SCM_SHADER_INFO_KRV* sh, COMBINE_CREATE_PARAM_tag* cp,
                                                     MIR_INST_KRV* p, MIR_INST_KRV* q, u32 stageP, u32 stageQ) {
    (void)stageP;
    if (cp == nullptr || p == nullptr || q == nullptr)
        return 0;
    const bool isMov = p->opcode == SCM_CMB_MOV, isFmov = p->opcode == SCM_CMB_FMOV;
    // No register links the two here, so removing a move is not considered. A static change is
    // also refused when a WAR or WAW conflict orders the pair.
    if (cp->regNum == SCM_COMBINE_NONE) {
        if (!cp->staticCombine)
            return loneMovRewrite(sh, p, q);
        if ((!isMov && !isFmov) || orderConflict(dagOf(sh), p, q))
            return 0;
        return isMov ? movToFmov(sh, p, q, stageQ) : fmovToMov(sh, p, q, stageQ);
    }
    // Removal is tried first and needs onlyUse, since another reader would lose its value once the
    // move is a NOP. Result 2 falls through to the opcode change.
    if (cp->onlyUse && p == cp->producer && removableMove(p)) {
        const u32 r = tryRemoveMove(sh, cp, p);
        if (r != 2)
            return r;
    }
    if (!cp->staticCombine)
        return loneMovRewrite(sh, p, q);
    if (isMov)
        return movToFmov(sh, p, q, stageQ);
    if (isFmov)
        return fmovToMov(sh, p, q, stageQ);
    return 0;
}

u32 scmCheckStageForwardLiveness_krv(COMBINE_INFO_KRV_tag* r) {
    if (r == nullptr)
        return 1;
    for (u32 c = 0; c < r->comboCount && c < 4; ++c) {
        const COMBINE_COMBO_KRV& cb = r->combo[c];
        for (u32 at = cb.firstInst; at <= cb.lastInst && at < 4; ++at) {
            MIR_INST_KRV* x = r->inst[at];
            if (x == nullptr)
                continue;
            for (u32 k = 0; k < 3; ++k) {
                if (!scmCmbReads_krv(x, k) || x->src[k].kind != SCM_MK_SFWD)
                    continue;
                const MIR_INST_KRV* y = scmGetForwardDataFrom_krv(r, x, k);
                // Starting at the reader itself makes the scan below empty when the producer is
                // not in this combo. If members 0 and 1 both write the register and member 2 wants
                // the value of 0, from is 0 and member 1 causes the refusal; if it wants the value
                // of 1, nothing lies between and it passes.
                u32 from = at;
                for (u32 i = cb.firstInst; i < at; ++i)
                    if (r->inst[i] == y)
                        from = i;
                // The one stage-forward register holds the value of the last
                // member that wrote it: a member between the producer and
                // this reader that writes it too leaves the reader the wrong
                // value.
                for (u32 i = from + 1; i < at; ++i) {
                    const MIR_INST_KRV* m = r->inst[i];
                    if (m != nullptr && (m->opcode & SCM_EUA_DST) && m->dstKind == SCM_MK_SFWD)
                        return 0;
                }
            }
        }
    }
    return 1;
}

u32 scmCheckSourceTypeLimitation_krv(SCM_SHADER_INFO_KRV* sh, COMBINE_INFO_KRV_tag* r, COMBINE_CREATE_PARAM_tag* cp) {
    // Cleared even for a null record, so no source operand entries from an earlier candidate
    // remain.
    if (cp != nullptr)
        for (u32& w : cp->srcOp)
            w = 0;
    if (r == nullptr)
        return 1;
    // Without compilerInfo the W2 table applies, just as for the variants other than plain.
    const bool plain = sh->compilerInfo != nullptr && sh->compilerInfo->hwVariant == SCM_HW_VARIANT_PLAIN;
    const SOURCE_TYPE_CHECK_ROW_KRV* table = plain ? decodeSourceTypeCheck : decodeSourceTypeCheck_W2;
    for (u32 c = 0; c < r->comboCount && c < 4; ++c) {
        // The sequence kind selects the table row. A kind beyond the table or a row without a
        // check function means this combo has no source-type rule and passes.
        const u32 kind = scmFindStaticCombineSequence_krv(sh, r, cp, c);
        if (kind >= SCM_SOURCE_TYPE_ROWS || table[kind].check == nullptr)
            continue;
        if (table[kind].check(sh, r, cp, c) == 0)
            return 0;
    }
    return scmCheckStageForwardLiveness_krv(r);
}
