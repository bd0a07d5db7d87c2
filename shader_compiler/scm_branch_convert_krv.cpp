// Shader compiler: three rewrites of MIR branches and predicate slots. The
// predicate slot reset folds the guard back into the slots before
// if-conversion; branch conversion splits every compare-and-branch into a
// compare that writes a predicate and a branch on it (always-taken branches
// become JUMP or a branch on the fixed predicate); the DX10 loop-head removal
// drops the loop-head IB after allocation, padding with a NOP where a result
// made just before it is read just after it.
//
// A compare and the branch it feeds change together or not at all: when the
// pool has no instruction for the compare the branch is left as it was (the
// compile is marked out of memory). A branch into a split compare-and-branch
// reaches the compare (the compare takes over the branch-target mark for the
// linking forms too). A DX10 loop head without its ENDLOOP branch refuses
// the compile.
#include <cstring>

#include "scm_ssa.h"
#include "vog_format.h"

namespace {

constexpr u32 kFloatToPredBranch = 0x40010u;     // B/BL compare forms to their predicate forms
constexpr u32 kIntToPredBranch = 0x4040012u;     // IB/IBL likewise

bool isPixel(const SCM_SHADER_INFO_KRV* sh) { return (sh->versionToken >> 16) == SCM_TYPE_PIXEL; }


void readPredicate(MIR_INST_KRV* m, u32 reg) {
    scmSsaPlainSource_krv(&m->src[0], SCM_MK_P, reg);
    scmSsaPlainSource_krv(&m->src[1], SCM_MK_IMM, 0);
}

void makeJump(MIR_INST_KRV* m) {
    m->opcode = EU_OP_JUMP;
    m->mirFlags |= SCM_MIRF_JUMP_TO_TARGET;
}

// Inserts the compare of a split compare-and-branch before `br`; null when
// the pool is exhausted (nothing changed).
MIR_INST_KRV* insertCompare(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* br, u32 opcode, u32 compareMode) {
    MIR_INST_KRV* cursor = br;
    if (scmInsertMirInstAutoUpdate_krv(&cursor, sh, nullptr, 1) != SCM_OK)
        return nullptr;
    MIR_INST_KRV* c = cursor;
    c->opcode = opcode;
    c->compareMode = compareMode;
    c->mirFlags = (c->mirFlags & ~SCM_MIRF_SIGNED) | (br->mirFlags & SCM_MIRF_SIGNED);
    c->src[0] = br->src[0];
    c->src[1] = br->src[1];
    scmSsaPlainSource_krv(&c->src[2], SCM_MK_IMM, 0);
    for (u32 t = 0; t < SCM_PRED_SLOTS; ++t)
        c->pred[t] = br->pred[t];
    c->dstKind = SCM_MK_P;
    c->dstReg = SCM_PRED_SPLIT_COMPARE;
    c->dstWriteMask = 0;
    c->dstIndexReg = 0xFFFF;
    c->dstResultMod = 0;
    c->dstShift = 0;
    c->auxValue = 0;
    c->instClass = SCM_FLOW_NONE;
    return c;
}

}  // namespace

i32 scmClearMIRPred_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr || s->routines == nullptr)
        return SCM_OK;
    for (u32 r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = &s->routines[r];
        rt->walkMark = 0;
        const u32 n = scmSsaUsedBlocks_krv(rt);
        for (u32 b = 2; b < n; ++b) {
            BASIC_BLOCK* bb = &rt->blocks[b];
            bb->visited = 0;
            if (bb->unreachable || bb->firstMir == nullptr || bb->lastMir == nullptr ||
                bb->firstMir == bb->lastMir->next)
                continue;
            for (MIR_INST_KRV* m = bb->firstMir; m != nullptr; m = m->next) {
                MIR_PRED_SLOT& guard = m->pred[SCM_PRED_GUARD];
                const bool guarded = guard.valid != 0;
                guard.valid = 0;
                // Only a guard that was there goes back into the first slot in use.
                for (u32 t = 0; t < SCM_PRED_GUARD && guarded; ++t)
                    if (m->pred[t].valid) {
                        m->pred[t].reg = guard.reg;
                        m->pred[t].negate = guard.negate;
                        break;
                    }
                if (m == bb->lastMir)
                    break;
            }
        }
    }
    return SCM_OK;
}

i32 scmConvertMIRBranches_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr || s->routines == nullptr || sh->routineCount == 0)
        return SCM_OK;
    i32 result = SCM_OK;
    const bool pixel = isPixel(sh);
    for (MIR_INST_KRV* m = s->routines[0].firstMir; m != nullptr; m = m->next) {
        const u32 lo = scmEuOp16(m->opcode);
        bool converted = false, madeJump = false;
        const bool unguarded = m->pred[SCM_PRED_GUARD].valid == 0;
        if (lo == 0x1910 || lo == 0x1911 || lo == 0x1912 || lo == 0x1913) {
            const bool isInt = lo >= 0x1912;
            const bool plain = lo == 0x1910 || lo == 0x1912;   // B or IB, not the linking forms
            const u32 toPred = isInt ? kIntToPredBranch : kFloatToPredBranch;
            if (m->compareMode == SCM_CMP_ALWAYS) {
                if (plain && unguarded && sh->psEmitCount == 0) {
                    makeJump(m);
                    madeJump = true;
                } else {
                    m->opcode -= toPred;
                    readPredicate(m, SCM_PRED_TAKEN_BRANCH);
                }
                converted = true;
            } else if (m->compareMode == SCM_CMP_NONE && isInt) {
                converted = true;   // never taken: left as it is
            } else {
                const u32 cmpOp = !isInt ? EU_OP_FCMP : m->src[1].kind == SCM_MK_IMM ? EU_OP_ICMPI : EU_OP_ICMP;
                if (insertCompare(sh, m, cmpOp, m->compareMode) == nullptr) {
                    result = SCM_E_OUTOFMEMORY;
                    continue;
                }
                m->opcode -= toPred;
                readPredicate(m, SCM_PRED_SPLIT_COMPARE);
                m->mirFlags &= ~SCM_MIRF_SIGNED;
                converted = true;
            }
        } else if (lo == 0x1914) {
            const u32 cmpOp = m->src[1].kind == SCM_MK_IMM ? EU_OP_LPCMPI : EU_OP_LPCMP;
            MIR_INST_KRV* c =
                insertCompare(sh, m, cmpOp, m->compareMode == SCM_CMP_ALWAYS ? SCM_CMP_LT : m->compareMode);
            if (c == nullptr) {
                result = SCM_E_OUTOFMEMORY;
                continue;
            }
            c->compareExt = m->compareExt;
            c->compareAux = m->compareAux;
            const bool always = m->compareMode == SCM_CMP_ALWAYS;
            m->compareExt = 0;
            m->compareAux = 0;
            m->mirFlags &= ~SCM_MIRF_SIGNED;
            if (always && m->branchAux == 0 && unguarded && sh->psEmitCount == 0) {
                makeJump(m);
                madeJump = true;
            } else {
                m->opcode = EU_OP_B;
                readPredicate(m, always ? SCM_PRED_TAKEN_BRANCH : SCM_PRED_SPLIT_COMPARE);
            }
            converted = true;
        }
        if (converted && !pixel && (madeJump || m->pred[SCM_PRED_GUARD].valid == 0)) {
            m->pred[SCM_PRED_GUARD].valid = 1;
            m->pred[SCM_PRED_GUARD].reg = SCM_PRED_ALWAYS;
        }
    }
    return result;
}

namespace {
u32 issueSlots(const MIR_INST_KRV* m) {
    return m->opcode == EU_OP_NOP && m->src[0].kind == SCM_MK_IMM ? m->src[0].regNum + 1 : 1u;
}
}  // namespace

i32 scmRemoveBranchInstrForDX10Loop_krv(SCM_SHADER_INFO_KRV* sh, u32 routine) {
    if (((sh->versionToken >> 8) & 0xFFu) <= 3)
        return SCM_OK;
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, routine);
    if (rt == nullptr || rt->blocks == nullptr || rt->blockCount == 0)
        return SCM_OK;
    const u32 n = scmSsaUsedBlocks_krv(rt);
    for (u32 b = 2; b < n; ++b) {
        BASIC_BLOCK* bb = &rt->blocks[b];
        if (bb->unreachable || bb->firstMir == nullptr)
            continue;
        for (MIR_INST_KRV* h = bb->firstMir; h != nullptr;) {
            MIR_INST_KRV* after = h->next;
            const bool lastOfBlock = h == bb->lastMir;
            if ((h->mirFlags & SCM_MIRF_DX10_LOOP) == 0) {
                if (lastOfBlock)
                    break;
                h = after;
                continue;
            }
            MIR_INST_KRV* endLoop = h->servedInst;
            if (endLoop == nullptr) {
                if (!(sh->compileStatus & SCM_STATUS_REFUSED))
                    OS_PRINT(1, "scm: a DX10 loop head has no ENDLOOP branch\n");
                sh->compileStatus |= SCM_STATUS_REFUSED;
                return SCM_E_NOTSUPPORTED;
            }
            // The windows after and before the head, and the fill they need.
            MIR_INST_KRV* win[16];
            u32 winCount = 0, countAfter = 0;
            for (MIR_INST_KRV* u = h->next; u != nullptr && countAfter <= 6 && winCount < 8; u = u->next) {
                win[winCount++] = u;
                countAfter += issueSlots(u);
                if (u->instClass != SCM_FLOW_NONE)
                    break;
            }
            MIR_INST_KRV* before[8];
            u32 beforeCount = 0, countBefore = 0;
            for (MIR_INST_KRV* q = h->prev; q != nullptr && q->instClass == SCM_FLOW_NONE && countBefore <= 6 &&
                                            beforeCount < 8;
                 q = q->prev) {
                before[beforeCount++] = q;
                countBefore += issueSlots(q);
            }
            u32 fill = 0;
            for (u32 i = 0; i < winCount; ++i) {
                const MIR_INST_KRV* u = win[i];
                const u32 lo = scmEuOp16(u->opcode);
                const u32 srcs = ((u->opcode >> 17) & 1u) + ((u->opcode >> 18) & 1u) +
                                 ((lo <= 0x03FF || (lo >= 0x180A && lo <= 0x180D)) ? 1u : 0u);
                for (u32 j = 0; j < beforeCount; ++j) {
                    const MIR_INST_KRV* p = before[j];
                    bool reads = false;
                    for (u32 k = 0; k < srcs && k < 3; ++k)
                        reads = reads || (u->src[k].regNum == p->dstReg && u->src[k].kind == p->dstKind);
                    if (!reads)
                        continue;
                    const u32 d = (j + 1) + (i + 1);   // next steps from P to U, H among them
                    if (d < 9 && 9 - d > fill)
                        fill = 9 - d;
                }
            }
            if (endLoop->fwdSkip == 0) {
                u32 t = b + 1;
                while (t < n && rt->blocks[t].endsInDx10Loop)
                    t++;
                for (u32 guard = 0; t < n && rt->blocks[t].firstMir == nullptr && guard < n; ++guard)
                    t = rt->blocks[t].succ[0] == SCM_NONE ? n : rt->blocks[t].succ[0];
                if (t < n) {
                    endLoop->branchTargetBlock = static_cast<i32>(t);
                    endLoop->branchTarget = rt->blocks[t].firstMir;
                }
            }
            if (fill > 0) {
                scmInitMirInst_krv(h);
                h->mirFlags &= ~SCM_MIRF_DX10_LOOP;
                h->opcode = EU_OP_NOP;
                h->src[0].kind = SCM_MK_IMM;
                h->src[0].regNum = fill - 1;
                h->src[0].modifier = 0;
            } else {
                scmDeleteMirInst_krv(sh, routine, bb, h);
                bb->flowType = SCM_FLOW_NONE;
                if (bb->firstMir == nullptr) {
                    bb->unreachable = 1;
                    break;
                }
            }
            if (lastOfBlock || after == nullptr || (bb->lastMir != nullptr && after == bb->lastMir->next))
                break;
            h = after;
        }
    }
    return SCM_OK;
}
