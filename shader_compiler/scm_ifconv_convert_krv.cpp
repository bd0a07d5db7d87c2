// Shader compiler: rewriting one routine's branches into predication. Each
// branch becomes the compares (or moves) that compute the predicates of the
// blocks it controls, loop ends become IFANY on the loop's predicate, breaks
// and returns clear predicates, calls set their callees' entry predicates;
// then every instruction is guarded by its block's predicate and the routine
// becomes one block 2. Predicates read before they are written get resets.
//
// Where the rules leave a gap this file takes the sound reading:
// - the fall-through arm's predicate is always the inverted compare, also
//   when the other arm was computed first, and the taken arm reads the
//   complement only when this branch computed it for its fall-through arm;
// - the second arm of a branch that has no predicate keeps its own number:
//   it gets the complement's value negated (its guards read the complement
//   negated);
// - an IF on a predicate honours the state the branch tests for;
// - a loop head that never branches (a DX10 loop marker) gives the loop's
//   blocks all lanes of the loop and the exit arm none, and is no longer a
//   loop marker afterwards; a loop head that does test also clears the loop
//   predicate of the lanes that leave through it when nothing else does;
// - a branch computes the predicate it runs under last;
// - a loop head starts with all lanes (under the entry predicate) unless a
//   branch before it computes its predicate, whatever the count of its labels;
// - the emits a pixel shader's guarded return deletes are not lost: the
//   emits left at the program's end run unguarded, for every lane, each
//   with the outputs it holds (a returned lane wrote none after returning);
// - a guarded return in a nested loop or in a loop inside a branch's region
//   also clears the predicates the code after it would still find set for
//   the returned lanes (scm_ifconv_retclear_krv.cpp), unless a loop around
//   it has no reachable end;
// - such a return, a BREAK outside a loop, a loop without a predicate, and a
//   call save without its ITMS/ITML refuse the compile (0x80000003).
#include <cstring>
#include <vector>

#include "scm_flowfuncs.h"
#include "scm_ifconv.h"
#include "vog_format.h"

namespace {

struct Reset {
    u32 number;
    u32 kind;
};

struct Conv {
    SCM_SHADER_INFO_KRV* sh;
    ROUTINE_KRV* rt;
    u32 routine;
    IF_CONV_KRV* ifc;
    u32 n;
    bool pixel;
    std::vector<u64> defined, perBranch;
    std::vector<u32> useComplement;
    std::vector<u32> loops;
    std::vector<SCM_IFC_RETURN_KRV> returns;   // returns whose lanes need the further clears
    bool emitsDropped = false;                 // a guarded return's emits were deleted

    bool has(const std::vector<u64>& s, u32 num) const {
        return num / 64 < s.size() && ((s[num / 64] >> (num % 64)) & 1u);
    }
    void mark(std::vector<u64>& s, u32 num) {
        if (num / 64 < s.size())
            s[num / 64] |= 1ull << (num % 64);
    }
};

i32 refuse(SCM_SHADER_INFO_KRV* sh, const char* why) {
    if (!(sh->compileStatus & SCM_STATUS_REFUSED))
        OS_PRINT(1, "scm: if-conversion refused: %s\n", why);
    sh->compileStatus |= SCM_STATUS_REFUSED;
    return SCM_E_NOTSUPPORTED;
}

void plainSource(MIR_SRC_REG* s, u32 kind, u32 reg, u32 modifier = SCM_MIRMOD_NONE) {
    std::memset(s, 0, sizeof(*s));
    s->indexReg = 0xFFFF;
    s->kind = kind;
    s->regNum = reg;
    s->modifier = modifier;
}

// Makes m a plain predicate-writing operation (no guard, no branch fields).
void asPredicateOp(MIR_INST_KRV* m, u32 opcode, u32 dst) {
    m->opcode = opcode;
    m->dstKind = SCM_MK_P;
    m->dstReg = dst;
    m->dstIndexReg = 0xFFFF;
    m->dstResultMod = 0;
    m->dstShift = 0;
    m->dstFlags = 0;
    m->auxValue = 0;
    m->srcSwapped = 0;
    m->branchTarget = nullptr;
    m->branchTargetBlock = -1;
    m->instClass = SCM_FLOW_NONE;
}

void clearGuards(MIR_INST_KRV* m) {
    for (MIR_PRED_SLOT& p : m->pred)
        p = MIR_PRED_SLOT{0, 0, 0};
}

// A fresh instruction beside `at`, keeping block and routine bounds (and,
// before a block's first instruction, the branches to it).
MIR_INST_KRV* insertBeside(Conv& c, MIR_INST_KRV* at, int before) {
    MIR_INST_KRV* cursor = at;
    if (scmInsertMirInstAutoUpdate_krv(&cursor, c.sh, nullptr, before) != SCM_OK)
        return nullptr;
    clearGuards(cursor);
    return cursor;
}
MIR_INST_KRV* insertAfter(Conv& c, MIR_INST_KRV* at) { return insertBeside(c, at, 0); }
MIR_INST_KRV* insertBefore(Conv& c, MIR_INST_KRV* at) { return insertBeside(c, at, 1); }

// Before `at` without moving branch targets; keeps the routine's and block 2's first instruction.
MIR_INST_KRV* insertPlainBefore(Conv& c, MIR_INST_KRV* at) {
    MIR_INST_KRV* cursor = at;
    if (scmInsertMirInst_krv(&cursor, c.sh, nullptr, 1) != SCM_OK)
        return nullptr;
    clearGuards(cursor);
    if (c.rt->firstMir == at)
        c.rt->firstMir = cursor;
    if (c.rt->blocks[2].firstMir == at)
        c.rt->blocks[2].firstMir = cursor;
    return cursor;
}

// Writes all lanes into predicate register dst.
void allLanes(Conv& c, MIR_INST_KRV* m, u32 dst) {
    if (c.pixel) {
        asPredicateOp(m, EU_OP_MOVIMM, dst);
        plainSource(&m->src[0], SCM_MK_IMM, 0xFFFFFFFFu);
    } else {
        asPredicateOp(m, EU_OP_MOV, dst);
        plainSource(&m->src[0], SCM_MK_P, SCM_PRED_ALWAYS);
    }
    plainSource(&m->src[1], SCM_MK_IMM, 0);
}

void moveImm(MIR_INST_KRV* m, u32 dst, u32 value) {
    asPredicateOp(m, EU_OP_MOVIMM, dst);
    plainSource(&m->src[0], SCM_MK_IMM, value);
    plainSource(&m->src[1], SCM_MK_IMM, 0);
}

void binary(MIR_INST_KRV* m, u32 opcode, u32 dst, u32 kindA, u32 a, u32 kindB, u32 b) {
    asPredicateOp(m, opcode, dst);
    plainSource(&m->src[0], kindA, a);
    plainSource(&m->src[1], kindB, b);
}

u32 kOf(const Conv& c, const BASIC_BLOCK* y, u32 i) {
    const u32 k = scmIsBlockInKFunction_krv(c.ifc, &y->kSet, static_cast<i32>(i));
    return k == 1 || k == 2 ? k : 0;
}

// The emission state of one branch: the branch as it was, and the last
// instruction emitted for it.
struct Branch {
    BASIC_BLOCK* block;
    MIR_INST_KRV* inst;
    MIR_INST_KRV orig;
    MIR_INST_KRV* before;   // the instruction before the branch, as it was
    MIR_INST_KRV* last;
    bool used;
    std::vector<u32> fallThroughArms;   // numbers computed for the fall-through arm (k = 1)
};

// The instruction that computes predicate `num` for a block the branch controls.
MIR_INST_KRV* emitFor(Conv& c, Branch& br, u32 num) {
    MIR_INST_KRV* m = nullptr;
    if (!br.used) {
        m = br.inst;
        br.used = true;
    } else {
        m = insertAfter(c, br.last);
        if (m == nullptr)
            return nullptr;
        m->opcode = br.orig.opcode;
        m->compareMode = br.orig.compareMode;
        m->mirFlags = (m->mirFlags & ~SCM_MIRF_SIGNED) | (br.orig.mirFlags & SCM_MIRF_SIGNED);
        for (u32 k = 0; k < 3; ++k)
            m->pred[k] = br.orig.pred[k];
        m->src[0] = br.orig.src[0];
        m->src[1] = br.orig.src[1];
        if ((m->src[0].kind == SCM_MK_CC || m->src[1].kind == SCM_MK_CC) && br.before != nullptr) {
            MIR_INST_KRV* feed = insertBefore(c, m);
            if (feed == nullptr)
                return nullptr;
            MIR_INST_KRV* keepNext = feed->next;
            MIR_INST_KRV* keepPrev = feed->prev;
            const u32 r = feed->routineIndex, b = feed->blockIndex;
            scmCopyMirInst_krv(br.before, feed);
            feed->next = keepNext;
            feed->prev = keepPrev;
            feed->routineIndex = r;
            feed->blockIndex = b;
            feed->groupLeader = m;
        }
    }
    m->src[0] = br.orig.src[0];
    m->src[1] = br.orig.src[1];
    m->branchTarget = nullptr;
    m->branchTargetBlock = -1;
    m->instClass = SCM_FLOW_NONE;
    m->dstKind = SCM_MK_P;
    m->dstReg = SCM_IFC_PRED_BASE + num;
    m->dstIndexReg = 0xFFFF;
    m->dstFlags = 0;
    m->auxValue = 0;
    c.mark(c.perBranch, num);
    c.mark(c.defined, num);
    br.last = m;
    return m;
}

// An instruction after the last emitted one: dst = dst AND other.
bool andAfter(Conv& c, Branch& br, u32 dst, u32 kind, u32 other) {
    MIR_INST_KRV* a = insertAfter(c, br.last);
    if (a == nullptr)
        return false;
    binary(a, EU_OP_AND, dst, SCM_MK_P, dst, kind, other);
    br.last = a;
    return true;
}

// The blocks a branch of block i may compute predicates for, from `first`
// on; those sharing the branch block's own predicate come last, so the
// branch's other instructions still run under the predicate as it was.
std::vector<u32> controlled(const Conv& c, u32 i, u32 first) {
    const BASIC_BLOCK* b = &c.rt->blocks[i];
    std::vector<u32> out, own;
    for (u32 yi = first; yi < c.n; ++yi) {
        const BASIC_BLOCK* y = &c.rt->blocks[yi];
        if (y->unreachable || !y->hasPredicate)
            continue;
        (b->hasPredicate && y->predicateId == b->predicateId ? own : out).push_back(yi);
    }
    out.insert(out.end(), own.begin(), own.end());
    return out;
}

u32 compareOpcode(const MIR_INST_KRV& branch) {
    if (branch.opcode == EU_OP_B_2SRC)
        return EU_OP_FCMP;
    return branch.src[1].kind == SCM_MK_IMM ? EU_OP_ICMPI : EU_OP_ICMP;
}

u32 blockInstCount(const BASIC_BLOCK* b) {
    u32 count = 0;
    for (MIR_INST_KRV* m = b->firstMir; m != nullptr; m = m->next) {
        count++;
        if (m == b->lastMir)
            break;
    }
    return count;
}

void markJumpOver(Conv& c, BASIC_BLOCK* y, u32 yIndex, const MIR_INST_KRV* target) {
    (void)c;
    if (target == nullptr || y->firstMir == nullptr || yIndex >= target->blockIndex)
        return;
    y->jumpOver = 1;
    y->jumpOverTarget = const_cast<MIR_INST_KRV*>(target);
    y->jumpOverEndsInRet = y->flowType == SCM_FLOW_RET ? 1u : 0u;
}

// A branch none of whose blocks needed a predicate from it no longer branches.
void retireUnused(Branch& br) {
    if (br.used)
        return;
    br.inst->opcode = EU_OP_NOP;
    br.inst->branchTarget = nullptr;
    br.inst->branchTargetBlock = -1;
    br.inst->instClass = SCM_FLOW_NONE;
    br.inst->mirFlags &= ~SCM_MIRF_DX10_LOOP;
}

bool beginBranch(Conv& c, BASIC_BLOCK* b, Branch* br) {
    if (b->lastMir == nullptr)
        return false;
    std::fill(c.perBranch.begin(), c.perBranch.end(), 0);
    br->block = b;
    br->inst = b->lastMir;
    br->orig = *b->lastMir;
    br->before = b->lastMir != b->firstMir ? b->lastMir->prev : nullptr;
    br->last = b->lastMir;
    br->used = false;
    br->fallThroughArms.clear();
    return true;
}

i32 convertIf(Conv& c, u32 i) {
    BASIC_BLOCK* b = &c.rt->blocks[i];
    Branch br;
    if (!beginBranch(c, b, &br))
        return SCM_OK;
    const u32 cmp = compareOpcode(br.orig);
    const u32 op = br.orig.compareMode;
    for (u32 yi : controlled(c, i, i + 1)) {
        BASIC_BLOCK* y = &c.rt->blocks[yi];
        const u32 k = kOf(c, y, i);
        if (k == 1 && b->flowType != SCM_FLOW_SWITCH)
            markJumpOver(c, y, yi, br.orig.branchTarget);
        const u32 num = y->predicateId;
        if (k == 0 || c.has(c.perBranch, num) ||
            (y->flowType == SCM_FLOW_CONTINUE && blockInstCount(y) == 1))
            continue;
        MIR_INST_KRV* m = emitFor(c, br, num);
        if (m == nullptr)
            return SCM_E_OUTOFMEMORY;
        // The taken arm is the complement of a fall-through arm this branch computed.
        bool complement = false;
        for (u32 x : br.fallThroughArms)
            complement = complement || x == (num ^ 1u);
        if (k == 1)
            br.fallThroughArms.push_back(num);
        if (k == 2 && complement) {
            m->opcode = EU_OP_MOV;
            plainSource(&m->src[0], SCM_MK_P, SCM_IFC_PRED_BASE + (num ^ 1u), SCM_MIRMOD_NEG);
            plainSource(&m->src[1], SCM_MK_IMM, 0);
        } else {
            m->opcode = cmp;
            m->compareMode = k == 1 ? SCM_CMP_ALWAYS - op : op;
        }
        if (!b->hasPredicate && !c.pixel && !andAfter(c, br, SCM_IFC_PRED_BASE + num, SCM_MK_P, SCM_PRED_ALWAYS))
            return SCM_E_OUTOFMEMORY;
    }
    retireUnused(br);
    return SCM_OK;
}

i32 convertIfPredicate(Conv& c, u32 i) {
    BASIC_BLOCK* b = &c.rt->blocks[i];
    Branch br;
    if (!beginBranch(c, b, &br))
        return SCM_OK;
    // The branch skips the body when source 0 is not in the state source 1 names.
    const bool wantSet = !(br.orig.src[1].kind == SCM_MK_IMM && br.orig.src[1].regNum == 0);
    for (u32 yi : controlled(c, i, i + 1)) {
        BASIC_BLOCK* y = &c.rt->blocks[yi];
        const u32 k = kOf(c, y, i);
        const u32 num = y->predicateId;
        if (k == 0 || c.has(c.perBranch, num))
            continue;
        MIR_INST_KRV* m = emitFor(c, br, num);
        if (m == nullptr)
            return SCM_E_OUTOFMEMORY;
        const bool copy = (k == 1) == wantSet;
        m->opcode = copy ? EU_OP_MOV : EU_OP_NOR;
        m->src[1] = copy ? MIR_SRC_REG{} : br.orig.src[0];
        if (copy)
            plainSource(&m->src[1], SCM_MK_IMM, 0);
    }
    retireUnused(br);
    return SCM_OK;
}

i32 convertLoopHead(Conv& c, u32 i) {
    BASIC_BLOCK* b = &c.rt->blocks[i];
    if (!b->hasPredicate)
        return refuse(c.sh, "a loop without a predicate");
    Branch br;
    if (!beginBranch(c, b, &br))
        return SCM_OK;
    const u32 cmp = compareOpcode(br.orig);
    const u32 op = br.orig.compareMode;
    const u32 own = b->predicateId;
    bool andedLanes = false;
    auto emit = [&](u32 num, u32 k) -> i32 {
        MIR_INST_KRV* m = emitFor(c, br, num);
        if (m == nullptr)
            return SCM_E_OUTOFMEMORY;
        if (op != SCM_CMP_NONE) {
            m->opcode = cmp;
            m->compareMode = k == 1 ? SCM_CMP_ALWAYS - op : op;
        } else {
            // A head that never branches: the loop's arm has every lane of
            // the loop, the exit arm none, whichever lanes ran the head before.
            if (k == 1)
                binary(m, EU_OP_MOV, SCM_IFC_PRED_BASE + num, SCM_MK_P, SCM_IFC_PRED_BASE + own, SCM_MK_IMM, 0);
            else
                moveImm(m, SCM_IFC_PRED_BASE + num, 0);
            m->mirFlags &= ~SCM_MIRF_DX10_LOOP;
            m->mirFlags |= SCM_MIRF_UNGUARDED;
            return SCM_OK;
        }
        if (!b->hasPredicate && !c.pixel && !andedLanes) {
            andedLanes = true;
            if (!andAfter(c, br, SCM_IFC_PRED_BASE + num, SCM_MK_P, SCM_PRED_ALWAYS))
                return SCM_E_OUTOFMEMORY;
        }
        if (b->hasPredicate && num != own && !andAfter(c, br, SCM_IFC_PRED_BASE + num, SCM_MK_P, SCM_IFC_PRED_BASE + own))
            return SCM_E_OUTOFMEMORY;
        return SCM_OK;
    };
    for (u32 yi : controlled(c, i, i)) {
        BASIC_BLOCK* y = &c.rt->blocks[yi];
        const u32 k = kOf(c, y, i);
        if (k == 0)
            continue;
        if (k == 1)
            markJumpOver(c, y, yi, br.orig.branchTarget);
        if (c.has(c.perBranch, y->predicateId) || (op == SCM_CMP_NONE && yi == i))
            continue;
        const i32 r = emit(y->predicateId, k);
        if (r != SCM_OK)
            return r;
    }
    // Lanes that leave through the head's test leave the loop's predicate too.
    if (op != SCM_CMP_NONE && !c.has(c.perBranch, own)) {
        const i32 r = emit(own, 1);
        if (r != SCM_OK)
            return r;
    }
    retireUnused(br);
    scmBlockLoopPredicate(b) = own;
    return SCM_OK;
}

// A block a branch before it decides about (a label naming an earlier block).
bool insideRegion(const Conv& c, u32 i) {
    const BASIC_BLOCK* b = &c.rt->blocks[i];
    for (u32 node = b->kSet.head; node != SCM_NONE; node = scmGetNextBlockHandleInSet_krv(c.ifc, &b->kSet, node)) {
        const i32 l = scmGetBlockNumInSet_krv(c.ifc, &b->kSet, node);
        const u32 at = static_cast<u32>(l < 0 ? -l : l);
        if (at != 0 && at < i)
            return true;
    }
    return false;
}

// A guarded return with these loops open needs clears beyond its loops'
// predicates: the code after an inner loop, or after a loop inside a
// branch's region, runs under predicates computed before the return.
bool needsLaneClears(const Conv& c, const std::vector<u32>& loops) {
    return !loops.empty() && (loops.size() > 1 || insideRegion(c, loops.front()));
}

i32 convertReturn(Conv& c, u32 i) {
    BASIC_BLOCK* b = &c.rt->blocks[i];
    MIR_INST_KRV* m = b->lastMir;
    if (m == nullptr)
        return SCM_OK;
    const bool last = m == c.rt->lastMir;
    if (last)
        m->mirFlags |= SCM_MIRF_UNGUARDED;
    const bool emitsAfterReturns = c.pixel && ((c.sh->versionToken >> 8) & 0xFFu) >= 4 && i > 2;
    if (!b->hasPredicate || (m->mirFlags & SCM_MIRF_UNGUARDED) || last) {
        if (c.routine == 0) {
            m->opcode = EU_OP_JUMP;
            plainSource(&m->src[0], SCM_MK_IMM, 0);
            m->branchTarget = nullptr;
            m->branchTargetBlock = -1;
            m->instClass = SCM_FLOW_ROUTINE_END;
        }
        return SCM_OK;
    }
    const BASIC_BLOCK* entry = &c.rt->blocks[0];
    if (!entry->hasEntryPredicate)
        return refuse(c.sh, "a guarded return without an entry predicate");
    moveImm(m, SCM_IFC_PRED_BASE + entry->entryPredicate, 0);
    m->mirFlags &= ~SCM_MIRF_ROUTINE_END;
    c.mark(c.defined, entry->entryPredicate);
    MIR_INST_KRV* at = m;
    for (size_t j = c.loops.size(); j-- > 0;) {
        const u32 lp = scmBlockLoopPredicate(&c.rt->blocks[c.loops[j]]);
        MIR_INST_KRV* z = insertAfter(c, at);
        if (z == nullptr)
            return SCM_E_OUTOFMEMORY;
        moveImm(z, SCM_IFC_PRED_BASE + lp, 0);
        c.mark(c.defined, lp);
        at = z;
    }
    // Those are cleared once the routine is one predicated list.
    if (needsLaneClears(c, c.loops))
        c.returns.push_back(SCM_IFC_RETURN_KRV{m, at});
    if (emitsAfterReturns) {
        BASIC_BLOCK* prev = &c.rt->blocks[i - 1];
        for (MIR_INST_KRV* x = prev->firstMir; x != nullptr;) {
            MIR_INST_KRV* next = x == prev->lastMir ? nullptr : x->next;
            if (x->opcode >= EU_OP_EMITMSK && x->opcode <= EU_OP_EMITCLR) {
                scmDeleteMirInst_krv(c.sh, c.routine, prev, x);
                if (c.routine == 0)
                    c.emitsDropped = true;
            }
            x = next;
        }
    }
    return SCM_OK;
}

// The entry predicate of routine `t` for a call at the end of block b.
i32 setCalleeEntry(Conv& c, BASIC_BLOCK* b, u32 bi, MIR_INST_KRV* call, u32 entryReg) {
    const MIR_PRED_SLOT s1 = call->pred[1];
    MIR_INST_KRV* m = insertBefore(c, call);
    if (m == nullptr)
        return SCM_E_OUTOFMEMORY;
    m->mirFlags |= SCM_MIRF_UNGUARDED;
    if (!b->hasPredicate) {
        if (!s1.valid)
            allLanes(c, m, entryReg);
        else if (!s1.negate)
            binary(m, EU_OP_MOV, entryReg, SCM_MK_P, s1.reg, SCM_MK_IMM, 0);
        else
            binary(m, EU_OP_NOR, entryReg, SCM_MK_P, s1.reg, SCM_MK_P, s1.reg);
        return SCM_OK;
    }
    const u32 p = SCM_IFC_PRED_BASE + b->predicateId;
    if (!s1.valid) {
        binary(m, EU_OP_MOV, entryReg, SCM_MK_P, p, SCM_MK_IMM, 0);
        if (c.useComplement[bi])
            m->src[0].modifier = SCM_MIRMOD_NEG;
    } else if (!s1.negate) {
        binary(m, EU_OP_AND, entryReg, SCM_MK_P, p, SCM_MK_P, s1.reg);
    } else {
        binary(m, EU_OP_NOR, entryReg, SCM_MK_P, s1.reg, SCM_MK_P, s1.reg);
        MIR_INST_KRV* a = insertBefore(c, call);
        if (a == nullptr)
            return SCM_E_OUTOFMEMORY;
        a->mirFlags |= SCM_MIRF_UNGUARDED;
        binary(a, EU_OP_AND, entryReg, SCM_MK_P, entryReg, SCM_MK_P, p);
    }
    return SCM_OK;
}

// A recursive routine keeps its own entry predicate across the call in the
// call's save sequence.
i32 saveEntryAcrossCall(Conv& c, BASIC_BLOCK* b, MIR_INST_KRV* call) {
    const u32 entryReg = SCM_IFC_PRED_BASE + c.rt->blocks[0].entryPredicate;
    MIR_INST_KRV* itms = nullptr;
    for (MIR_INST_KRV* m = b->firstMir; m != nullptr && m != call; m = m->next)
        if (m->opcode == EU_OP_ITMS) {
            itms = m;
            break;
        }
    MIR_INST_KRV* itml = nullptr;
    for (MIR_INST_KRV* m = call->next; m != nullptr && m->routineIndex == c.routine; m = m->next) {
        if (m->opcode == EU_OP_ITML) {
            itml = m;
            break;
        }
        if (m == c.rt->lastMir)
            break;
    }
    if (itms == nullptr || itml == nullptr)
        return refuse(c.sh, "a call in a recursive routine has no save sequence");
    itms->repeat++;
    itms->dstFlags |= 0x2u;
    MIR_INST_KRV* save = insertBefore(c, itms);
    if (save == nullptr)
        return SCM_E_OUTOFMEMORY;
    save->mirFlags |= SCM_MIRF_UNGUARDED;
    save->opcode = EU_OP_MOV;
    save->dstKind = SCM_MK_R;
    save->dstReg = itms->src[0].regNum + 1;
    save->dstIndexReg = 0xFFFF;
    save->instClass = SCM_FLOW_NONE;
    plainSource(&save->src[0], SCM_MK_P, entryReg);
    plainSource(&save->src[1], SCM_MK_IMM, 0);
    itml->repeat++;
    itml->dstFlags |= 0x2u;
    MIR_INST_KRV* load = insertAfter(c, itml);
    if (load == nullptr)
        return SCM_E_OUTOFMEMORY;
    load->mirFlags |= SCM_MIRF_UNGUARDED;
    binary(load, EU_OP_MOV, entryReg, SCM_MK_R, itml->dstReg + 1, SCM_MK_IMM, 0);
    return SCM_OK;
}

i32 convertCall(Conv& c, u32 i) {
    BASIC_BLOCK* b = &c.rt->blocks[i];
    MIR_INST_KRV* call = b->lastMir;
    if (call == nullptr)
        return SCM_OK;
    SCM_COMPILE_STATE_KRV* cs = c.sh->compileState;
    u32 cursor = SCM_NONE, t = SCM_NONE;
    bool first = true;
    while (scmFindNextRoutineIndex_krv(c.sh, call->targetInterface, &cursor, call->callSite, &t) != 0) {
        if (t >= c.sh->routineCount || cs->routines[t].blocks == nullptr)
            continue;
        const BASIC_BLOCK* e = &cs->routines[t].blocks[0];
        if (!e->hasEntryPredicate)
            continue;
        const u32 entryReg = SCM_IFC_PRED_BASE + e->entryPredicate;
        c.mark(c.defined, e->entryPredicate);
        if (b->flowType == SCM_FLOW_CALL) {
            const i32 r = setCalleeEntry(c, b, i, call, entryReg);
            if (r != SCM_OK)
                return r;
            continue;
        }
        if (!first)
            continue;
        first = false;
        MIR_INST_KRV* m = insertBefore(c, call);
        if (m == nullptr)
            return SCM_E_OUTOFMEMORY;
        m->mirFlags |= SCM_MIRF_UNGUARDED | (call->mirFlags & SCM_MIRF_SIGNED);
        binary(m, call->opcode == EU_OP_IBL ? EU_OP_ICMP : EU_OP_FCMP, entryReg, SCM_MK_R, 0, SCM_MK_R, 0);
        m->src[0] = call->src[0];
        m->src[1] = call->src[1];
        m->compareMode = call->compareMode;
        if (b->hasPredicate) {
            MIR_INST_KRV* a = insertBefore(c, call);
            if (a == nullptr)
                return SCM_E_OUTOFMEMORY;
            a->mirFlags |= SCM_MIRF_UNGUARDED;
            binary(a, EU_OP_AND, entryReg, SCM_MK_P, entryReg, SCM_MK_P, SCM_IFC_PRED_BASE + b->predicateId);
            if (c.useComplement[i])
                a->src[1].modifier = SCM_MIRMOD_NEG;
        }
        const MIR_PRED_SLOT s1 = call->pred[1];
        if (s1.valid) {
            u32 reg = s1.reg;
            if (s1.negate) {
                MIR_INST_KRV* x = insertBefore(c, call);
                if (x == nullptr)
                    return SCM_E_OUTOFMEMORY;
                x->mirFlags |= SCM_MIRF_UNGUARDED;
                binary(x, EU_OP_NOR, SCM_IFC_CALL_SCRATCH_PRED, SCM_MK_P, s1.reg, SCM_MK_P, s1.reg);
                reg = SCM_IFC_CALL_SCRATCH_PRED;
            }
            MIR_INST_KRV* a = insertBefore(c, call);
            if (a == nullptr)
                return SCM_E_OUTOFMEMORY;
            a->mirFlags |= SCM_MIRF_UNGUARDED;
            binary(a, EU_OP_AND, entryReg, SCM_MK_P, entryReg, SCM_MK_P, reg);
        }
        plainSource(&call->src[0], SCM_MK_R, 16384);
        plainSource(&call->src[1], SCM_MK_R, 16384);
        call->compareMode = SCM_CMP_ALWAYS;
    }
    if (b->flowType == SCM_FLOW_CALL && (c.rt->routineFlags & SCM_RTF_RECURSIVE) && c.rt->blocks[0].hasEntryPredicate)
        return saveEntryAcrossCall(c, b, call);
    return SCM_OK;
}

// The shapes the conversion refuses, found before anything is rewritten.
i32 checkConvertible(Conv& c) {
    std::vector<u32> loops;
    bool laneClears = false;
    for (u32 i = 2; i < c.n; ++i) {
        const BASIC_BLOCK* b = &c.rt->blocks[i];
        if (b->unreachable)
            continue;
        const u32 ft = b->flowType;
        if ((ft == SCM_FLOW_LOOP || ft == SCM_FLOW_REP) && !b->noIfConversion && !b->hasPredicate)
            return refuse(c.sh, "a loop without a predicate");
        if (ft == SCM_FLOW_LOOP || ft == SCM_FLOW_REP)
            loops.push_back(i);
        else if ((ft == SCM_FLOW_ENDLOOP || ft == SCM_FLOW_ENDREP) && !loops.empty())
            loops.pop_back();
        else if (ft == SCM_FLOW_BREAK && !b->noIfConversion && loops.empty())
            return refuse(c.sh, "a loop break outside a loop");
        else if (ft == SCM_FLOW_RET && b->hasPredicate && b->lastMir != nullptr && b->lastMir != c.rt->lastMir &&
                 !(b->lastMir->mirFlags & SCM_MIRF_UNGUARDED) && needsLaneClears(c, loops))
            laneClears = true;
    }
    // A loop whose end cannot be reached (its body always returns) leaves the
    // loop stack paired wrongly, and the clears would follow it.
    if (laneClears && !loops.empty())
        return refuse(c.sh, "a return in a loop whose end cannot be reached");
    return SCM_OK;
}

// The emits of the early returns are gone, and the lanes that took them
// have their entry predicate cleared: the emits left (those at the
// program's end) go out for every lane, each with the outputs it holds (a
// returned lane wrote none after its return).
void releaseLastEmits(Conv& c) {
    for (u32 i = 2; i < c.n; ++i) {
        BASIC_BLOCK* b = &c.rt->blocks[i];
        if (b->unreachable)
            continue;
        for (MIR_INST_KRV* x = b->firstMir; x != nullptr; x = x == b->lastMir ? nullptr : x->next)
            if (x->opcode >= EU_OP_EMITMSK && x->opcode <= EU_OP_EMITCLR)
                x->mirFlags |= SCM_MIRF_UNGUARDED;
    }
}

i32 convertBlocks(Conv& c) {
    for (u32 i = 2; i < c.n; ++i) {
        BASIC_BLOCK* b = &c.rt->blocks[i];
        if (b->unreachable)
            continue;
        const u32 ft = b->flowType;
        u32 closed = SCM_NONE;
        if (ft == SCM_FLOW_LOOP || ft == SCM_FLOW_REP) {
            c.loops.push_back(i);
        } else if ((ft == SCM_FLOW_ENDLOOP || ft == SCM_FLOW_ENDREP) && !c.loops.empty()) {
            closed = c.loops.back();
            c.loops.pop_back();
        }
        i32 r = SCM_OK;
        switch (ft) {
        case SCM_FLOW_IF_CMP:
        case SCM_FLOW_SWITCH:
        case SCM_FLOW_IF_BOOL:
            if (ft != SCM_FLOW_IF_BOOL || !b->noIfConversion)
                r = convertIf(c, i);
            break;
        case SCM_FLOW_ELSE:
            if (!b->noIfConversion && b->lastMir != nullptr) {
                const MIR_INST_KRV* target = b->lastMir->branchTarget;
                for (u32 node = b->kSet.head; node != SCM_NONE;
                     node = scmGetNextBlockHandleInSet_krv(c.ifc, &b->kSet, node)) {
                    const i32 l = scmGetBlockNumInSet_krv(c.ifc, &b->kSet, node);
                    for (u32 yi = i + 1; yi < c.n; ++yi) {
                        BASIC_BLOCK* y = &c.rt->blocks[yi];
                        if (!y->unreachable && y->hasPredicate &&
                            scmIsBlockInKFunction_krv(c.ifc, &y->kSet, l) == 2)
                            markJumpOver(c, y, yi, target);
                    }
                }
            }
            break;
        case SCM_FLOW_IF_PRED: r = convertIfPredicate(c, i); break;
        case SCM_FLOW_BREAK:
            if (!b->noIfConversion && b->lastMir != nullptr) {
                if (c.loops.empty())
                    return refuse(c.sh, "a loop break outside a loop");
                const u32 lp = scmBlockLoopPredicate(&c.rt->blocks[c.loops.back()]);
                moveImm(b->lastMir, SCM_IFC_PRED_BASE + lp, 0);
                c.mark(c.defined, lp);
            }
            break;
        case SCM_FLOW_RET: r = convertReturn(c, i); break;
        case SCM_FLOW_CALL:
        case SCM_FLOW_CALL_COND: r = convertCall(c, i); break;
        case SCM_FLOW_LOOP:
        case SCM_FLOW_REP:
            if (!b->noIfConversion)
                r = convertLoopHead(c, i);
            break;
        case SCM_FLOW_ENDLOOP:
        case SCM_FLOW_ENDREP:
            if (closed != SCM_NONE && !c.rt->blocks[closed].noIfConversion && b->lastMir != nullptr) {
                MIR_INST_KRV* m = b->lastMir;
                m->opcode = EU_OP_IFANY;
                plainSource(&m->src[0], SCM_MK_P, SCM_IFC_PRED_BASE + scmBlockLoopPredicate(&c.rt->blocks[closed]));
                plainSource(&m->src[1], SCM_MK_IMM, 0);
                m->mirFlags |= SCM_MIRF_UNGUARDED;
                m->instClass = SCM_FLOW_COND_BRANCH;
                m->pred[SCM_PRED_GUARD] = MIR_PRED_SLOT{SCM_PRED_ALWAYS, 1, 0};
            }
            break;
        default: break;
        }
        if (r != SCM_OK)
            return r;
    }
    return SCM_OK;
}

bool guarded(const MIR_INST_KRV* m) {
    return !(m->mirFlags & SCM_MIRF_UNGUARDED) && (m->pred[1].valid || m->pred[2].valid);
}

// Guards every instruction, drops the jumps that predication replaced and
// makes the routine one block 2.
void flatten(Conv& c) {
    for (u32 i = 2; i < c.n; ++i) {
        BASIC_BLOCK* b = &c.rt->blocks[i];
        if (b->unreachable || b->firstMir == nullptr)
            continue;
        std::vector<MIR_INST_KRV*> insts;
        for (MIR_INST_KRV* m = b->firstMir; m != nullptr; m = m->next) {
            insts.push_back(m);
            if (m == b->lastMir)
                break;
        }
        for (MIR_INST_KRV* m : insts) {
            if (!(m->mirFlags & SCM_MIRF_UNGUARDED) && b->hasPredicate) {
                const u32 num = b->predicateId;
                if (num <= 4096) {
                    u32 reg = SCM_IFC_PRED_BASE + num, neg = 0;
                    if (!c.has(c.defined, num) && c.has(c.defined, num ^ 1u)) {
                        reg = SCM_IFC_PRED_BASE + (num ^ 1u);
                        neg = 1;
                    }
                    if (c.useComplement[i])
                        neg ^= 1u;
                    m->pred[2] = MIR_PRED_SLOT{reg, 1, neg};
                } else {
                    m->pred[1] = MIR_PRED_SLOT{num, 1, 0};
                }
            } else if (m->mirFlags & SCM_MIRF_UNGUARDED) {
                m->pred[1].valid = 0;
                m->pred[2].valid = 0;
            }
            const u32 ft = m->instClass;
            const bool jump = ft == SCM_FLOW_ELSE || ft == SCM_FLOW_CONTINUE || ft == SCM_FLOW_DEFAULT ||
                              ft == SCM_FLOW_SWITCH_BREAK;
            if (i == 2 || !jump || b->noIfConversion)
                continue;
            if (m->prev != nullptr && m->prev->opcode == EU_OP_IFANY)
                m->prev->mirFlags |= SCM_MIRF_ENDLOOP_JUMP_REMOVED;
            if (m->mirFlags & SCM_MIRF_BRANCH_TARGET) {
                MIR_INST_KRV* to = m->branchTarget != nullptr ? m->branchTarget : m->next;
                for (MIR_INST_KRV* j = c.rt->firstMir; j != nullptr; j = j->next) {
                    if (j != m && j->branchTarget == m) {
                        j->branchTarget = j->opcode == EU_OP_IFALL ? m->next : to;
                        if (j->branchTarget != nullptr)
                            j->branchTarget->mirFlags |= SCM_MIRF_BRANCH_TARGET;
                    }
                    if (j == c.rt->lastMir)
                        break;
                }
                m->mirFlags &= ~SCM_MIRF_BRANCH_TARGET;
            }
            scmDeleteMirInst_krv(c.sh, c.routine, b, m);
        }
    }
    BASIC_BLOCK* two = &c.rt->blocks[2];
    two->firstMir = c.rt->firstMir;
    two->lastMir = c.rt->lastMir;
    for (MIR_INST_KRV* m = c.rt->firstMir; m != nullptr; m = m->next) {
        m->blockIndex = 2;
        if (m == c.rt->lastMir)
            break;
    }
    for (u32 i = 3; i < c.n; ++i)
        c.rt->blocks[i].used = 0;
    two->flowType = SCM_FLOW_NONE;
    two->unreachable = 0;
    two->hasPredicate = 0;
    two->succ[0] = 1;
    two->succ[1] = SCM_NONE;
    for (u32 k = 0; k < SCM_BLOCK_PRED_SLOTS; ++k)
        two->pred[k] = SCM_NONE;
}

bool touches(const MIR_INST_KRV* m, u32 reg) {
    if (m->dstKind == SCM_MK_P && m->dstReg == reg && (m->opcode & SCM_EUA_DST))
        return true;
    if (m->pred[2].valid && m->pred[2].reg == reg)
        return true;
    // Any read of it as a source (the moves of a loop head that never branches read one).
    for (const MIR_SRC_REG& x : m->src)
        if (x.kind == SCM_MK_P && x.regNum == reg)
            return true;
    return false;
}

i32 insertResets(Conv& c, const std::vector<Reset>& resets) {
    const BASIC_BLOCK* entry = &c.rt->blocks[0];
    for (const Reset& x : resets) {
        const u32 reg = SCM_IFC_PRED_BASE + x.number;
        MIR_INST_KRV* f = nullptr;
        for (MIR_INST_KRV* m = c.rt->firstMir; m != nullptr; m = m->next) {
            if (touches(m, reg)) {
                f = m;
                break;
            }
            if (m == c.rt->lastMir)
                break;
        }
        if (f == nullptr)
            continue;
        // A move of the predicate into itself (the body block of a loop head
        // that never branches carries the head's own predicate) reads it
        // before anything writes it: no write, the reset goes in.
        const bool writes = f->dstKind == SCM_MK_P && f->dstReg == reg && (f->opcode & SCM_EUA_DST) &&
                            !(f->opcode == EU_OP_MOV && f->src[0].kind == SCM_MK_P && f->src[0].regNum == reg);
        if (writes && !guarded(f))
            continue;
        MIR_INST_KRV* at = f;
        if (f->prev != nullptr && f != c.rt->firstMir && f->prev->opcode == EU_OP_IB &&
            f->prev->compareMode == SCM_CMP_NONE)
            at = f->prev;
        std::vector<MIR_INST_KRV*> points{at};
        if (at->prev != nullptr && at != c.rt->firstMir && at->prev->opcode == EU_OP_IFALL &&
            at->prev->src[0].kind == SCM_MK_P && at->prev->src[0].regNum == reg)
            points.push_back(at->prev);
        for (MIR_INST_KRV* before : points) {
            MIR_INST_KRV* m = insertPlainBefore(c, before);
            if (m == nullptr)
                return SCM_E_OUTOFMEMORY;
            m->mirFlags |= SCM_MIRF_UNGUARDED;
            MIR_INST_KRV* head = m;
            if (x.kind == 2) {
                allLanes(c, m, reg);
                if (entry->hasEntryPredicate) {
                    m->pred[2] = MIR_PRED_SLOT{SCM_IFC_PRED_BASE + entry->entryPredicate, 1, 0};
                    m->mirFlags &= ~SCM_MIRF_UNGUARDED;
                    head = insertPlainBefore(c, m);
                    if (head == nullptr)
                        return SCM_E_OUTOFMEMORY;
                    head->mirFlags |= SCM_MIRF_UNGUARDED;
                    moveImm(head, reg, 0);
                }
            } else {
                moveImm(m, reg, 0);
            }
            if (x.kind != 0 || before != at || !(before->mirFlags & SCM_MIRF_BRANCH_TARGET))
                continue;
            // Branches to the instruction now reach the reset first.
            before->mirFlags &= ~SCM_MIRF_BRANCH_TARGET;
            head->mirFlags |= SCM_MIRF_BRANCH_TARGET;
            for (MIR_INST_KRV* j = c.rt->firstMir; j != nullptr; j = j->next) {
                if (j->branchTarget == before && (j->instClass < SCM_FLOW_CALL || j->instClass > SCM_FLOW_RET))
                    j->branchTarget = head;
                if (j == c.rt->lastMir)
                    break;
            }
        }
    }
    return SCM_OK;
}

}  // namespace

i32 scmCheckIfConvertible_krv(SCM_SHADER_INFO_KRV* sh, u32 routine, IF_CONV_KRV* ifc) {
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, routine);
    if (rt == nullptr || rt->blocks == nullptr || rt->firstMir == nullptr)
        return SCM_OK;
    Conv c{};
    c.sh = sh;
    c.rt = rt;
    c.routine = routine;
    c.ifc = ifc;
    while (c.n < rt->blockCapacity && rt->blocks[c.n].used)
        c.n++;
    return checkConvertible(c);
}

i32 scmConvertControlFlowToPredication_krv(SCM_SHADER_INFO_KRV* sh, u32 routine, IF_CONV_KRV* ifc) {
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, routine);
    SCM_COMPILE_STATE_KRV* cs = sh->compileState;
    if (rt == nullptr || rt->blocks == nullptr || rt->firstMir == nullptr)
        return SCM_OK;
    Conv c{};
    c.sh = sh;
    c.rt = rt;
    c.routine = routine;
    c.ifc = ifc;
    c.n = 0;
    while (c.n < rt->blockCapacity && rt->blocks[c.n].used)
        c.n++;
    if (c.n < 3)
        return SCM_OK;
    c.pixel = scmShaderType_krv(sh) == SCM_TYPE_PIXEL;
    // 1. Branch targets: the first instruction of the target block.
    for (u32 i = 2; i < c.n; ++i) {
        BASIC_BLOCK* b = &rt->blocks[i];
        if (b->unreachable || b->noIfConversion || b->flowType == SCM_FLOW_CALL || b->flowType == SCM_FLOW_CALL_COND ||
            b->flowType == SCM_FLOW_RET)
            continue;
        for (MIR_INST_KRV* m = b->firstMir; m != nullptr; m = m->next) {
            if (m->branchTarget != nullptr && m->branchTargetBlock >= 2 &&
                static_cast<u32>(m->branchTargetBlock) < c.n && rt->blocks[m->branchTargetBlock].firstMir != nullptr)
                m->branchTarget = rt->blocks[m->branchTargetBlock].firstMir;
            if (m == b->lastMir)
                break;
        }
    }
    // 2. Buffers: every number of the compile, entry predicates included.
    if (rt->predNumbersUsed == 0)
        rt->predNumbersUsed = 1;
    const u32 top = cs->ifcPredCounter + SCM_IFC_ENTRY_OFFSET + 2;
    c.defined.assign((top + 63) / 64 + 1, 0);
    c.perBranch.assign(c.defined.size(), 0);
    c.useComplement.assign(c.n + 5, 0);
    // 3. Reset list.
    std::vector<Reset> resets;
    for (u32 i = 2; i < c.n; ++i) {
        BASIC_BLOCK* b = &rt->blocks[i];
        if (b->unreachable || !b->hasPredicate || !scmIsBlockHasRestFunction_krv(ifc, &b->kSet, 0))
            continue;
        bool seen = false;
        for (const Reset& x : resets)
            seen = seen || x.number == b->predicateId;
        if (seen)
            continue;
        // A loop head starts with all lanes unless a branch before it
        // computes its predicate (it then starts with none).
        const u32 kind = b->loopMemberHead == SCM_NONE ? 0u : insideRegion(c, i) ? 1u : 2u;
        resets.push_back(Reset{b->predicateId, kind});
    }
    // 4. The branches.
    i32 r = checkConvertible(c);
    if (r != SCM_OK)
        return r;
    r = convertBlocks(c);
    if (r != SCM_OK)
        return r;
    if (c.emitsDropped)
        releaseLastEmits(c);
    // 5. Jump-over guards; they only save time, so their result is not used.
    if ((sh->optionFlags >> SCM_OPT_CF_TO_PREDICATION) & 1u)
        (void)scmInsertIFALLForEarlyExit_krv(sh, routine, c.defined.data(), static_cast<u32>(c.defined.size()), ifc,
                                             c.useComplement.data());
    // 6. Guards and the one block.
    flatten(c);
    // 7. Resets.
    r = insertResets(c, resets);
    if (r != SCM_OK)
        return r;
    // The returned lanes of nested loops and of loops inside regions.
    if (!c.returns.empty()) {
        r = scmClearReturnedLanes_krv(sh, routine, c.returns.data(), static_cast<u32>(c.returns.size()));
        if (r != SCM_OK)
            return r;
    }
    // 8. The main routine starts with all lanes in its entry predicate.
    if (routine == 0 && rt->blocks[0].hasEntryPredicate) {
        MIR_INST_KRV* m = insertPlainBefore(c, rt->firstMir);
        if (m == nullptr)
            return SCM_E_OUTOFMEMORY;
        m->mirFlags |= SCM_MIRF_UNGUARDED;
        allLanes(c, m, SCM_IFC_PRED_BASE + rt->blocks[0].entryPredicate);
    }
    return SCM_OK;
}
