// The conflict rules of the older DAG: the reads of an instruction (RAW
// through the def-use chains, scratch, carry and flow-control rules), its
// writes (WAW and WAR), the forwarded flag predicates and the ordering rules
// by opcode (see scm_olddag.h).

#include "scm_olddag.h"
#include "scm_olddag_util.h"
#include "scm_dfa.h"
#include "scm_pass_util.h"
#include "scm_opcodes.gen.h"

using namespace scmolddag;

namespace {

constexpr u32 kFlagPredicates[5] = {5136, 5140, 5144, 5148, 5152};

struct Rules {
    DAG_tag* dag;
    SCM_SHADER_INFO_KRV* sh;
    MIR_INST_KRV* I;
    u32 n;
    u32* a;
    i32 status = SCM_OK;

    void mark(MIR_INST_KRV* J, u32 m, u32 type, u32 regClass) {
        if (status == SCM_OK)
            status = scmMarkConflict_krv(dag, J, m, n, type, regClass, a);
    }
    void read(u32 reg, u32 kind) {
        if (status == SCM_OK)
            status = scmMarkRAWConflict_krv(dag, I, reg, n, a, kind);
    }
    void write(u32 reg, u32 regClass) {
        if (status == SCM_OK)
            status = scmAddWawWar_krv(dag, I, n, regClass, a, reg);
    }
    // Every earlier node whose instruction `take` accepts.
    template <typename F>
    void earlier(u32 type, u32 regClass, F take) {
        for (u32 m = 0; m < n && status == SCM_OK; ++m) {
            MIR_INST_KRV* J = dag->nodes[m].insts[0];
            if (J != nullptr && take(J))
                mark(nullptr, m, type, regClass);
        }
    }
    // The previous instruction when it is node n - 1 of this block.
    MIR_INST_KRV* previousNode() const {
        return n != 0 && I->prev != nullptr && dag->nodes[n - 1].insts[0] == I->prev ? I->prev : nullptr;
    }
};

void selectTables(SCM_SHADER_INFO_KRV* sh, u32 kind) {
    if (kind == SCM_MK_R)
        scmSetRegisterAllocTypeDefUseOnly_krv(sh, SCM_CLASS_CRF);
    else if (kind == SCM_MK_P)
        scmSetRegisterAllocTypeDefUseOnly_krv(sh, SCM_CLASS_PRED);
}

bool hsMaskBit(const SCM_COMPILE_STATE_KRV* st, bool first, u32 b) {
    if (b >= 128)
        return false;
    const u32* m = first ? st->hsOutBitsA : st->hsOutBitsB;
    return ((m[b >> 5] >> (b & 31)) & 1u) != 0;
}

bool plainKind(u32 kind) { return kind == SCM_MK_R || kind == SCM_MK_P; }

// The output registers in use: every channel of each output register from
// the low 8 bits of outputFirst to outputLast.
template <typename F>
void eachOutput(SCM_SHADER_INFO_KRV* sh, F f) {
    const u32 lo = sh->firstOutputGroup & 0xFFu, hi = sh->lastOutputGroup & 0xFFu;
    for (u32 j = lo; j <= hi && j < 256; ++j)
        for (u32 c = 0; c < 4; ++c)
            f(SCM_REG_OUTPUT_BASE + 4 * j + c);
}

template <typename F>
void eachHullOutput(SCM_SHADER_INFO_KRV* sh, F f) {
    const u32 last = sh->compileState->hsLastGroup;
    for (u32 j = 0; j <= last && j < 32; ++j)
        for (u32 c = 0; c < 4; ++c)
            f(SCM_REG_HS_OUTPUT_BASE + 4 * j + c);
}

// Writes a register the emit set reads (see scmMirDstIsOutputRegister_krv).
bool writesOutput(SCM_SHADER_INFO_KRV* sh, const MIR_INST_KRV* m) {
    return writesDst(m) && scmMirDstIsOutputRegister_krv(sh, m, scmShaderType_krv(sh) == SCM_TYPE_HULL);
}

bool isExplicitOrderMemory(const MIR_INST_KRV* m) {
    const u32 f = (memFlags(m) >> 4) & 0xFu;
    return m->opcode == EU_OP_GM_REDUI_IND && (f == 7 || f == 8);
}

}  // namespace

// ---------------------------------------------------------------------------
// One read and one written register.
// ---------------------------------------------------------------------------
i32 scmMarkRAWConflict_krv(DAG_tag* dag, MIR_INST_KRV* I, u32 r, u32 n, u32* a, u32 kind) {
    SCM_SHADER_INFO_KRV* sh = dag->shaderInfo;
    selectTables(sh, kind);
    SCM_COMPILE_STATE_KRV* st = sh->compileState;
    if (st->defs == nullptr || st->defs->defs == nullptr)
        return SCM_OK;
    const u32 cls = classOfKind(kind);
    u32 def = SCM_NONE, use = SCM_NONE, guard = 0;
    for (u32 ok = scmFindFirstDefForUsage_krv(sh, r, I, &def, &use); ok != 0 && guard++ <= st->defs->count;
         ok = scmFindNextDefForUsage_krv(sh, r, I, &def, &use)) {
        if (def >= st->defs->count)
            break;
        MIR_INST_KRV* J = st->defs->defs[def].inst;
        if (!realInst(J) || J == I || J->routineIndex != I->routineIndex || J->blockIndex != I->blockIndex)
            continue;
        i32 rc = scmMarkConflict_krv(dag, J, 0, n, SCM_CONFLICT_RAW, cls, a);
        if (rc != SCM_OK)
            return rc;
    }
    return SCM_OK;
}

i32 scmAddWawWar_krv(DAG_tag* dag, MIR_INST_KRV* I, u32 n, u32 regClass, u32* a, u32 r) {
    SCM_SHADER_INFO_KRV* sh = dag->shaderInfo;
    SCM_COMPILE_STATE_KRV* st = sh->compileState;
    if (st->defs == nullptr || st->defs->defs == nullptr || st->uses == nullptr)
        return SCM_OK;
    const u32 own = scmFindDefForInst_krv(sh, r, I, 1);
    if (own == SCM_NONE)
        return SCM_OK;
    u32 cursor = SCM_NONE, guard = 0;
    for (u32 d = scmFindNextDefForReg_krv(sh, r, &cursor); d != SCM_NONE && d < own && guard++ <= st->defs->count;
         d = scmFindNextDefForReg_krv(sh, r, &cursor)) {
        const DEFINITION_KRV& D = st->defs->defs[d];
        MIR_INST_KRV* J = D.inst;
        // A value live on entry has no writer to order, but its readers
        // still come before I overwrites it.
        if (J != SCM_PSEUDO_ENTRY_INST && !realInst(J))
            continue;
        if (realInst(J) && J->routineIndex == I->routineIndex && J->blockIndex == I->blockIndex) {
            i32 rc = scmMarkConflict_krv(dag, J, 0, n, SCM_CONFLICT_WAW, regClass, a);
            if (rc != SCM_OK)
                return rc;
        }
        u32 ug = 0;
        for (u32 u = D.firstUse; u != SCM_NONE && u < st->uses->count && ug++ <= st->uses->count;
             u = st->uses->uses[u].nextOfDef) {
            MIR_INST_KRV* U = st->uses->uses[u].inst;
            if (U == I)
                break;
            if (!realInst(U) || U->routineIndex != I->routineIndex || U->blockIndex != I->blockIndex)
                continue;
            i32 rc = scmMarkConflict_krv(dag, U, 0, n, SCM_CONFLICT_WAR, regClass, a);
            if (rc != SCM_OK)
                return rc;
        }
    }
    return SCM_OK;
}

// ---------------------------------------------------------------------------
// Reads.
// ---------------------------------------------------------------------------
i32 scmCheckRAW_krv(DAG_tag* dag, MIR_INST_KRV* I, u32 n, u32* a) {
    Rules b{dag, dag->shaderInfo, I, n, a};
    SCM_SHADER_INFO_KRV* sh = b.sh;
    SCM_COMPILE_STATE_KRV* st = sh->compileState;
    const u32 w = I->opcode;
    const u32 rc = reps(I);
    const bool hull = scmShaderType_krv(sh) == SCM_TYPE_HULL;

    // 1. Neighbour and scratch rules, outputs, masked source 0.
    if (isCarryConsumer(w)) {
        MIR_INST_KRV* p = b.previousNode();
        if (p != nullptr && isCarryProducer(p->opcode))
            b.mark(nullptr, n - 1, SCM_CONFLICT_RAW, SCM_CRT_OTHER);
    }
    if (w == EU_OP_ITMS) {
        MIR_INST_KRV* p = b.previousNode();
        if (p != nullptr && p->opcode == EU_OP_ITMS)
            b.mark(nullptr, n - 1, SCM_CONFLICT_RAW, SCM_CRT_SCRATCH);
    }
    if (w == EU_OP_ITML)
        b.earlier(SCM_CONFLICT_RAW, SCM_CRT_SCRATCH, [&](const MIR_INST_KRV* J) {
            return J->opcode == EU_OP_ITMS &&
                   !(I->src[0].kind == 60 && J->src[0].kind == 60 && I->src[1].regNum != J->src[1].regNum);
        });
    if (isEmitSet(I)) {
        eachOutput(sh, [&](u32 r) { b.read(r, SCM_MK_R); });
        if (hull)
            eachHullOutput(sh, [&](u32 r) { b.read(r, SCM_MK_R); });
        // The def-use chains hold no usage by an emit: its writers are
        // found among the earlier instructions.
        b.earlier(SCM_CONFLICT_RAW, SCM_CRT_GENERAL, [&](const MIR_INST_KRV* J) { return writesOutput(sh, J); });
    }
    const bool sampleNotEx = isSample(I) && w != EU_OP_SAMP_EX;
    if ((isGlobalMem(I) || sampleNotEx) && I->src[0].kind == SCM_MK_R)
        for (u32 c = 0; c <= rc; ++c)
            if ((readMask(I) >> c) & 1u)
                b.read(chanReg(I->src[0].regNum, c), SCM_MK_R);
    if (w == EU_OP_EMITCLR && plainKind(I->src[0].kind))
        for (u32 c = 0; c < 4; ++c)
            b.read(chanOf(I->src[0].regNum, I->src[0].kind, c), I->src[0].kind);

    // 2. The guard predicate.
    if (predicated(I))
        b.read(predReg(I), SCM_MK_P);

    // 3. Forwarded operands come from the previous instruction.
    if (sh->optionFlags & SCM_OPT_BIT(SCM_OPT_SFWD_CONST)) {
        for (int s = 2; s >= 0; --s) {
            const u32 k = I->src[s].kind;
            if (hasSrc(I, static_cast<u32>(s)) && (k == SCM_MK_SFWD || k == SCM_MK_CC) && I->prev != nullptr)
                b.mark(I->prev, 0, SCM_CONFLICT_RAW, SCM_CRT_GENERAL);
        }
    }

    // 4-6. Plain sources: 2, then 1, then 0, each register read once.
    const MIR_SRC_REG& s2 = I->src[2];
    const MIR_SRC_REG& s1 = I->src[1];
    const MIR_SRC_REG& s0 = I->src[0];
    const bool read2 = hasSrc2(I) && plainKind(s2.kind);
    if (read2)
        for (u32 c = 0; c <= rc; ++c) {
            b.read(chanOf(s2.regNum, s2.kind, c), s2.kind);
            if (broadcast(s2))
                break;
        }
    auto same = [](const MIR_SRC_REG& x, const MIR_SRC_REG& y) { return x.regNum == y.regNum && x.kind == y.kind; };
    const bool read1 = hasSrc1(I) && plainKind(s1.kind) && !(read2 && same(s1, s2));
    if (read1)
        for (u32 c = 0; c <= rc; ++c)
            if (srcChannel(I, 1, c))
                b.read(chanOf(s1.regNum, s1.kind, c), s1.kind);
    if (hasSrc0(I) && plainKind(s0.kind) && (!isSample(I) || w == EU_OP_SAMP_EX) && !(read2 && same(s0, s2)) &&
        !(read1 && same(s0, s1)))
        for (u32 c = 0; c <= rc; ++c) {
            if (src0Masked(I) && !((readMask(I) >> c) & 1u))
                continue;
            if (srcChannel(I, 0, c))
                b.read(chanOf(s0.regNum, s0.kind, c), s0.kind);
        }

    // 7. Indexed operands.
    if (w == EU_OP_ITMS) {
        if (I->dstKind != SCM_MK_VOID)
            for (u32 c = 0; c <= rc; ++c)
                b.read(chanOf(I->dstReg, I->dstKind, c), I->dstKind);
    } else if (writesDst(I) && (I->dstKind == SCM_MK_R_I || I->dstKind == SCM_MK_R_XS)) {
        b.read(I->dstReg, SCM_MK_R);
    }
    for (u32 s = 0; s < 3; ++s) {
        const MIR_SRC_REG& src = I->src[s];
        if (!hasSrc(I, s) || src.kind != SCM_MK_R_XS)
            continue;
        if (src.indexKind != SCM_MK_ILPC)
            b.read(src.regNum, SCM_MK_R);
        if (SCM_XSHARP_INFO_KRV* x = scmGetXSharpInfo_krv(sh, src.indexReg))
            b.read(x->firstReg, SCM_MK_R);
    }

    // 8. Behind a labelled first instruction when the shader has flow control.
    if (st->ifConvert && n != 0) {
        const MIR_INST_KRV* first = dag->nodes[0].insts[0];
        if (first != nullptr && (isBranchTarget(first) || hasLabel(first)))
            b.mark(nullptr, 0, SCM_CONFLICT_RAW, SCM_CRT_OTHER);
    }
    return b.status;
}

// ---------------------------------------------------------------------------
// All conflicts of one instruction.
// ---------------------------------------------------------------------------
i32 scmBuildConflictForInstruction_krv(DAG_tag* dag, MIR_INST_KRV* I, u32 n, u32* a) {
    Rules b{dag, dag->shaderInfo, I, n, a};
    SCM_SHADER_INFO_KRV* sh = b.sh;
    SCM_COMPILE_STATE_KRV* st = sh->compileState;
    const u32 w = I->opcode;
    const u32 rc = reps(I);

    // 1. Reads.
    b.status = scmCheckRAW_krv(dag, I, n, a);

    // 2. Writes of the destination.
    if (writesDst(I) && w != EU_OP_ITMS && I->dstKind != SCM_MK_R_I && I->dstKind != SCM_MK_R_XS &&
        I->dstKind != SCM_MK_ADR && !indexedDstWrite(I)) {
        selectTables(sh, I->dstKind);
        for (u32 c = 0; c <= rc; ++c)
            if (dstChannel(I, c))
                b.write(chanOf(I->dstReg, I->dstKind, c), classOfKind(I->dstKind));
    }
    if (writesDst(I) && I->dstKind == SCM_MK_R_I) {
        // The registers the definition tables give a write through an index.
        scmSetRegisterAllocTypeDefUseOnly_krv(sh, SCM_CLASS_CRF);
        if (scmShaderType_krv(sh) == SCM_TYPE_HULL && (I->dstFlags & SCM_DSTF_HS_REL)) {
            const u32 o = (I->dstFlags & SCM_DSTF_CHAN_MASK) >> SCM_DSTF_CHAN_SHIFT;
            const bool firstMask = (I->dstFlags & SCM_DSTF_HS_FORK) != 0;
            for (u32 j = 0; j <= st->hsLastGroup && j < 32; ++j)
                if (hsMaskBit(st, firstMask, 4 * j + o))
                    b.write(SCM_REG_HS_OUTPUT_BASE + 4 * j + o, SCM_CRT_GENERAL);
        } else {
            eachOutput(sh, [&](u32 r) { b.write(r, SCM_CRT_GENERAL); });
        }
    } else if (writesDst(I) && I->dstKind == SCM_MK_R_XS) {
        scmSetRegisterAllocTypeDefUseOnly_krv(sh, SCM_CLASS_CRF);
        if (SCM_XSHARP_INFO_KRV* x = scmGetXSharpInfo_krv(sh, I->dstIndexReg))
            b.write(x->firstReg, SCM_CRT_GENERAL);
    }

    // An output written after an emit must not move before it.
    if (writesOutput(sh, I))
        b.earlier(SCM_CONFLICT_WAR, SCM_CRT_GENERAL, [](const MIR_INST_KRV* J) { return isEmitSet(J); });

    // 3. The forwarded flag predicates.
    if (I->mirFlags & SCM_MIRF_SET_CC) {
        scmSetRegisterAllocTypeDefUseOnly_krv(sh, SCM_CLASS_PRED);
        for (u32 p : kFlagPredicates)
            b.write(p, SCM_CRT_PREDICATE);
    }

    // 4. Ordering rules, the first that applies.
    const u32 W = SCM_CONFLICT_WAW, O = SCM_CRT_OTHER;
    auto syncOrSm = [](const MIR_INST_KRV* J) { return J->opcode == EU_OP_SYNC || isSharedMem(J); };
    if (w == EU_OP_ITMS) {
        b.earlier(SCM_CONFLICT_WAR, SCM_CRT_SCRATCH, [](const MIR_INST_KRV* J) { return J->opcode == EU_OP_ITML; });
    } else if (isCarryProducer(w)) {
        b.earlier(SCM_CONFLICT_WAR, O, [](const MIR_INST_KRV* J) { return isCarryConsumer(J->opcode); });
        b.earlier(W, O, [](const MIR_INST_KRV* J) { return isCarryProducer(J->opcode); });
    } else if (isEmitSet(I)) {
        b.earlier(W, O, [](const MIR_INST_KRV* J) { return isEmitSet(J); });
    } else if (isExplicitOrderMemory(I)) {
        b.earlier(W, O, [&](const MIR_INST_KRV* J) {
            return isExplicitOrderMemory(J) && (memSlot(J) & 0xFu) == (memSlot(I) & 0xFu);
        });
    } else if (w == EU_OP_SYNC) {
        b.earlier(W, O, [&](const MIR_INST_KRV* J) { return syncOrSm(J) || J->opcode == EU_OP_SM_EX || isGlobalMem(J); });
    } else if (w == EU_OP_GM_SYNC) {
        b.earlier(W, O, [](const MIR_INST_KRV* J) { return J->opcode == EU_OP_SYNC || isGlobalMem(J); });
    } else if (isSharedMem(I)) {
        b.earlier(W, O, [&](const MIR_INST_KRV* J) { return syncOrSm(J) || J->opcode == EU_OP_SM_EX; });
    } else if (w == EU_OP_SM_EX) {
        b.earlier(W, O, syncOrSm);
    } else if (isGlobalMem(I)) {
        const bool ex = w == EU_OP_GM_EX;
        const u32 slot = memSlot(I) & 0xFu;
        const bool havePrev = I->prev != nullptr;
        const u32 exSlot = ex ? (havePrev ? memSlot(I->prev) & 0xFu : SCM_DAG_NONE) : slot;
        b.earlier(W, O, [&](const MIR_INST_KRV* J) {
            if (J->opcode == EU_OP_SYNC || J->opcode == EU_OP_GM_SYNC)
                return true;
            if (J->opcode == EU_OP_GM_EX)
                return J->prev != nullptr && (memSlot(J->prev) & 0xFu) == exSlot;
            return isGlobalMem(J) && (memSlot(J) & 0xFu) == slot;
        });
    } else if (isSfu(I)) {
        b.earlier(SCM_CONFLICT_UNIT, SCM_CRT_SFU, [](const MIR_INST_KRV* J) { return isSfu(J); });
    } else if (w == EU_OP_IMAC24 || w == EU_OP_IMAC16 || w == 0x84070500u) {
        MIR_INST_KRV* p = b.previousNode();
        if (p != nullptr && isMultiply(p->opcode))
            b.mark(nullptr, n - 1, SCM_CONFLICT_WAR, O);
    } else if (w == EU_OP_SAMP_EX) {
        if (b.previousNode() != nullptr)
            b.mark(nullptr, n - 1, SCM_CONFLICT_WAR, O);
    }

    // 5. Kills and pixel-mask emits after the writes of P7.
    const u32 op = opNum(I);
    if ((op == 0x1803u || op == 0x1805u || op == 0x1808u || op == 0x1809u || op == 0x180Eu) && ((orderFlags(I) >> 6) & 1u))
        b.earlier(W, O, [](const MIR_INST_KRV* J) { return J->dstReg == SCM_PRED_ALWAYS && J->dstKind == SCM_MK_P; });

    // 6. A JUMP or a branch stays behind everything.
    if (isJump(I) || isBranch(I))
        b.earlier(W, O, [](const MIR_INST_KRV*) { return true; });

    // 7. Pixel-shader output emits of shader model 4 and up stay behind JUMPs.
    const u32 major = (sh->versionToken >> 8) & 0xFFu;
    if (scmShaderType_krv(sh) == SCM_TYPE_PIXEL && major >= 4 && w >= EU_OP_EMITMSK && w <= EU_OP_EMITCLR)
        b.earlier(W, O, [](const MIR_INST_KRV* J) { return isJump(J); });

    // 8.
    scmSetRegisterAllocTypeDefUseOnly_krv(sh, SCM_CLASS_CRF);
    return b.status;
}
