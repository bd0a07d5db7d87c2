// Texture-coordinate move rotation: plain float copies between the shader's
// own temporaries and the temporaries of the translation are renamed away
// (the copied value is computed straight into the copy's destination, the
// copy becomes a move onto itself and is deleted), or, where a repeated
// instruction reads the copies, a run of copies shares the temporaries of an
// earlier identical run. The CRF def-use lists are built once for the pass.

#include "scm_dfa.h"
#include "scm_hiropt.h"
#include "scm_operand_patch.h"
#include "scm_stages.h"
#include "scm_webtables.h"

namespace {

using scm_web::defCount;
using scm_web::eachDef;
using scm_web::eachUse;
using scm_web::tables;
using scm_web::Tables;
using scm_web::validWeb;

constexpr u32 kShaderTempEnd = SCM_SHADER_TEMP_END;
constexpr u32 kTransTempEnd = SCM_TRANSLATION_TEMP_END;

bool shaderTemp(u32 r) { return r < kShaderTempEnd; }
bool transTemp(u32 r) { return r >= kShaderTempEnd && r < kTransTempEnd; }
bool realInst(const MIR_INST_KRV* m) {
    return m != nullptr && m != SCM_PSEUDO_ENTRY_INST && m != SCM_PSEUDO_EXIT_INST;
}
bool anyPredicated(const MIR_INST_KRV* m) {
    for (u32 t = 0; t < SCM_PRED_SLOTS; ++t)
        if (m->pred[t].valid)
            return true;
    return false;
}
bool counted(const MIR_INST_KRV* m, u32 k) { return (scmMirReadSources_krv(m->opcode) >> k) & 1u; }
bool sameBlock(const MIR_INST_KRV* a, const MIR_INST_KRV* b) {
    return a->routineIndex == b->routineIndex && a->blockIndex == b->blockIndex;
}

// A counted source of kind 0 reads r.
bool readsReg(const MIR_INST_KRV* m, u32 r) {
    for (u32 k = 0; k < 3; ++k)
        if (counted(m, k) && m->src[k].kind == SCM_MK_R && m->src[k].regNum == r)
            return true;
    return false;
}

// A counted source names register number r, whatever its kind.
bool namesReg(const MIR_INST_KRV* m, u32 r) {
    for (u32 k = 0; k < 3; ++k)
        if (counted(m, k) && m->src[k].kind != SCM_MK_IMM && m->src[k].regNum == r)
            return true;
    return false;
}

// The instruction writes register number r (any kind; a repeated write
// covers the following channels of its group).
bool writesReg(const MIR_INST_KRV* m, u32 r) {
    if (!(m->opcode & SCM_EUA_DST))
        return false;
    const u32 reps = m->auxValue > 3u ? 3u : m->auxValue;
    for (u32 k = 0; k <= reps; ++k)
        if ((m->dstReg & ~3u) + ((m->dstReg + k) & 3u) == r)
            return true;
    return false;
}

bool isSample(u32 op) { return scmEuOp16(op) >= 0x0F00u && scmEuOp16(op) <= 0x0FFFu && scmEuOp16(op) != 0x0FF0u; }
bool isConstOrInputLoad(u32 op) { return scmEuOp16(op) >= 0x1000u && scmEuOp16(op) <= 0x1107u; }
// Repeated forms that write one register (multiply-accumulate).
bool accumulates(u32 op) {
    const u32 lo = scmEuOp16(op);
    return lo == 0x0802u || (lo & ~0x400u) == 0x0882u || (lo & ~0x400u) == 0x0883u || lo == 0x0500u;
}

// A plain float copy of one register: no modifier, repeat, saturation or predicate.
bool plainCopy(const MIR_INST_KRV* m) {
    return m->opcode == EU_OP_FMOV && m->dstKind == SCM_MK_R && m->src[0].kind == SCM_MK_R &&
           m->src[0].modifier == SCM_MIRMOD_NONE && m->auxValue == 0 && m->dstResultMod == 0 && !anyPredicated(m);
}

u32 freshTemp(SCM_SHADER_INFO_KRV* sh) { return 4u * (++scmPassTempCounter(sh->compileState)) - SCM_PASS_TEMP_BIAS; }

// d is written by the copy alone in the whole shader, and read.
bool onlyDefinitionOf(SCM_SHADER_INFO_KRV* sh, const Tables& t, u32 d, MIR_INST_KRV* fmov) {
    const u32 own = scmFindDefForInst_krv(sh, d, fmov, 1);
    if (own == SCM_NONE || own >= t.d->count)
        return false;
    u32 cursor = SCM_NONE;
    for (u32 i = scmFindNextDefForReg_krv(sh, d, &cursor); i != SCM_NONE; i = scmFindNextDefForReg_krv(sh, d, &cursor))
        if (i != own)
            return false;
    return t.d->defs[own].firstUse != SCM_NONE;
}

// Moving defInst to directly after reader jumps the instructions from the
// reader back to defInst: none of them may write a register defInst reads,
// read or write the moved value, or use indexed addressing; a memory
// operation stays where it is.
bool mayMoveBelow(MIR_INST_KRV* defInst, MIR_INST_KRV* reader) {
    if ((defInst->opcode & (SCM_EUA_MEMORY | SCM_EUA_SAMPLE)) || (defInst->mirFlags & SCM_MIRF_INDEXED_ADDR))
        return false;
    for (MIR_INST_KRV* j = reader; j != nullptr && j != defInst; j = j->prev) {
        if (j->mirFlags & SCM_MIRF_INDEXED_ADDR)
            return false;
        for (u32 k = 0; k < 3; ++k)
            if (counted(defInst, k) && defInst->src[k].kind != SCM_MK_IMM && writesReg(j, defInst->src[k].regNum))
                return false;
        if (namesReg(j, defInst->dstReg) || writesReg(j, defInst->dstReg))
            return false;
    }
    return true;
}

void moveBelow(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* defInst, MIR_INST_KRV* reader, BASIC_BLOCK* block,
               ROUTINE_KRV* routine) {
    MIR_INST_KRV* succ = defInst->next;
    if (block->firstMir == defInst && succ != nullptr && (defInst->mirFlags & SCM_MIRF_BRANCH_TARGET))
        scmUpdateBranchTarget_krv(routine, defInst, succ);   // moves the mark and redirects the branches
    scmMoveMirInst_krv(sh, defInst->routineIndex, block, defInst, block, reader);
}

// Shares the temporaries of an earlier identical run of copies (see
// scmTryShareFMov_krv). The earlier copies must stand in the same block,
// their destinations written by them alone and untouched up to the reader.
bool earlierCopyHolds(MIR_INST_KRV* earlier, MIR_INST_KRV* fi, u32 c, u32 src) {
    for (MIR_INST_KRV* m = earlier->next; m != nullptr; m = m->next) {
        if (m == fi)
            return true;
        if (writesReg(m, c) || writesReg(m, src))
            return false;
    }
    return false;
}

}  // namespace

u32 scmTryRename_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* reader, u32 reg) {
    Tables t{};
    if (!tables(sh, &t))
        return 0;
    const u32 web = scmFindMirRegNoWeb_krv(sh, reg, reader, 1);
    if (!validWeb(t, web) || defCount(t, web) != 1)
        return 0;
    MIR_INST_KRV* def = t.d->defs[t.w->webs[web].firstDef].inst;
    if (!realInst(def) || def->auxValue != 0 || def->dstReg != reg ||
        (def->opcode == EU_OP_SEL && def->src[2].kind == SCM_MK_R))
        return 0;
    const bool usable = eachUse(t, web, [&](u32 u) {
        const MIR_INST_KRV* m = t.u->uses[u].inst;
        return realInst(m) && m->auxValue == 0;
    });
    if (!usable)
        return 0;
    const u32 fresh = freshTemp(sh) + (reg & 3u);   // the channel stays
    scmRetargetMirDst_krv(def, fresh);
    eachUse(t, web, [&](u32 u) {
        MIR_INST_KRV* m = t.u->uses[u].inst;
        for (u32 k = 0; k < 3; ++k)
            if (counted(m, k) && m->src[k].kind == SCM_MK_R && m->src[k].regNum == reg)
                scmRetargetMirSrc_krv(m, k, fresh);
        return true;
    });
    return 1;
}

u32 scmTryRenameOrReOrderFMov_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* fmov, MIR_INST_KRV* defInst,
                                  BASIC_BLOCK* block, ROUTINE_KRV* routine) {
    const u32 d = fmov->dstReg;
    MIR_INST_KRV* reader = nullptr;
    bool found = false;
    // The walk stays in the block: a definition after the copy (reaching it
    // around a loop) is not below it.
    for (MIR_INST_KRV* m = fmov == block->firstMir ? nullptr : fmov->prev; m != nullptr;
         m = m == block->firstMir ? nullptr : m->prev) {
        if (m == defInst) {
            found = true;
            break;
        }
        if (m->auxValue != 0)
            return 0;
        if (scmEuOp16(m->opcode) == 0x1912u && (m->compareMode == 0 || m->compareMode == 7))
            continue;
        if (readsReg(m, d)) {
            reader = m;
            break;
        }
    }
    if (reader == nullptr)
        return found ? 1u : 0u;
    if (scmTryRename_krv(sh, reader, d))
        return 1;
    if (!mayMoveBelow(defInst, reader))
        return 0;
    // The reader must stand below the definition in this block.
    bool below = false;
    for (MIR_INST_KRV* m = reader; m != nullptr && !below; m = m == block->firstMir ? nullptr : m->prev)
        below = m->prev == defInst;
    if (!below)
        return 0;
    moveBelow(sh, defInst, reader, block, routine);
    return 1;
}

u32 scmAllUsageCanBeReplace_krv(SCM_SHADER_INFO_KRV* sh, WEB_KRV* web, BASIC_BLOCK* block, MIR_INST_KRV* fmov) {
    Tables t{};
    if (!tables(sh, &t) || web == nullptr)
        return 0;
    const u32 webIndex = static_cast<u32>(web - t.w->webs);
    bool inBlock = false;
    eachDef(t, webIndex, [&](u32 d) {
        const MIR_INST_KRV* m = t.d->defs[d].inst;
        if (realInst(m) && sameBlock(m, fmov))
            inBlock = true;
        return !inBlock;
    });
    if (!inBlock)
        return 1;
    const u32 d = fmov->dstReg, s = fmov->src[0].regNum;
    bool afterWriter = false;
    for (MIR_INST_KRV* m = fmov == block->lastMir ? nullptr : fmov->next; m != nullptr;
         m = m == block->lastMir ? nullptr : m->next) {
        if (afterWriter) {
            if (readsReg(m, s))
                return 0;
            continue;
        }
        const bool twin = m->opcode == fmov->opcode && m->src[0].regNum == s && m->src[0].kind == fmov->src[0].kind &&
                          m->auxValue == fmov->auxValue;
        if (!twin && m->dstKind == SCM_MK_R && writesReg(m, d))
            afterWriter = true;
    }
    return 1;
}

void scmTryShareFMov_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* fmov) {
    Tables t{};
    if (!tables(sh, &t) || fmov->dstReg % 4u != 0)
        return;
    MIR_INST_KRV* run[4] = {fmov, nullptr, nullptr, nullptr};
    u32 n = 1;
    for (MIR_INST_KRV* m = fmov->next; n < 4 && m != nullptr && m->opcode == EU_OP_FMOV && m->dstKind == SCM_MK_R &&
                                       m->dstReg == fmov->dstReg + n && sameBlock(m, fmov);
         m = m->next)
        run[n++] = m;
    if (n < 2)
        return;
    u32 c[4] = {0, 0, 0, 0};
    MIR_INST_KRV* earlier[4] = {nullptr, nullptr, nullptr, nullptr};
    MIR_INST_KRV* user = nullptr;
    for (u32 i = 0; i < n; ++i) {
        MIR_INST_KRV* f = run[i];
        const u32 src = f->src[0].regNum;
        u32 def = SCM_NONE, use = SCM_NONE;
        if (!scmFindFirstDefForUsage_krv(sh, src, f, &def, &use) || def >= t.d->count)
            return;
        const u32 web = t.d->defs[def].web;
        if (!validWeb(t, web) || defCount(t, web) != 1)
            return;
        eachUse(t, web, [&](u32 u) {
            MIR_INST_KRV* m = t.u->uses[u].inst;
            if (realInst(m) && m != f && plainCopy(m) && transTemp(m->dstReg) && m->src[0].regNum == src &&
                m->poolIndex < f->poolIndex) {
                c[i] = m->dstReg;
                earlier[i] = m;
            }
            return true;
        });
        // The copy's own result: one definition, one usage, by the reader shared by the run.
        const u32 own = scmFindDefForInst_krv(sh, f->dstReg, f, 1);
        if (own == SCM_NONE || own >= t.d->count)
            return;
        const u32 ownWeb = t.d->defs[own].web;
        if (!validWeb(t, ownWeb) || defCount(t, ownWeb) != 1)
            return;
        u32 uses = 0;
        MIR_INST_KRV* reader = nullptr;
        eachUse(t, ownWeb, [&](u32 u) {
            ++uses;
            reader = t.u->uses[u].inst;
            return true;
        });
        if (uses != 1 || !realInst(reader) || (user != nullptr && reader != user))
            return;
        user = reader;
    }
    // Consecutive channels of one group, held from the earlier copies to the
    // reader (the reader repeats across the group).
    if (c[0] == 0 || c[0] % 4u != 0)
        return;
    for (u32 i = 0; i < n; ++i) {
        if (c[i] != c[0] + i || earlier[i] == nullptr || !sameBlock(earlier[i], fmov) || !sameBlock(user, fmov) ||
            !earlierCopyHolds(earlier[i], run[i], c[i], run[i]->src[0].regNum) ||
            !earlierCopyHolds(earlier[i], user, c[i], SCM_NONE))
            return;
    }
    // The reader takes the run through one source reading d and repeats
    // over exactly the run.
    const u32 d = fmov->dstReg;
    bool readsRun = false;
    for (u32 k = 0; k < 3; ++k) {
        if (!counted(user, k) || user->src[k].kind != SCM_MK_R)
            continue;
        if (user->src[k].regNum == d)
            readsRun = true;
        else if (user->src[k].regNum > d && user->src[k].regNum < d + 4u)
            return;
    }
    if (!readsRun || user->auxValue + 1u != n)
        return;
    for (u32 k = 0; k < 3; ++k)
        if (counted(user, k) && user->src[k].kind == SCM_MK_R && user->src[k].regNum == d)
            scmRetargetMirSrc_krv(user, k, c[0]);
    for (u32 i = 0; i < n; ++i) {
        scmRetargetMirDst_krv(run[i], c[i]);
        scmRetargetMirSrc_krv(run[i], 0, c[i]);
    }
}

namespace {

// A move of a register onto itself that changes nothing.
bool selfMove(const MIR_INST_KRV* m) {
    if (m->opcode != EU_OP_MOV && m->opcode != EU_OP_FMOV)
        return false;
    const MIR_SRC_REG& s = m->src[0];
    if (s.modifier != SCM_MIRMOD_NONE || s.kind == SCM_MK_LR || m->dstKind == SCM_MK_LR)
        return false;
    // An indexed operand names a register through its index: not a plain self-move.
    if (m->dstKind == SCM_MK_R_I || m->dstKind == SCM_MK_R_XS || m->dstKind == SCM_MK_IMM)
        return false;
    if (m->opcode == EU_OP_FMOV && m->dstShift != 0)
        return false;
    if (m->dstResultMod != 0 && m->dstResultMod != 2 && m->dstResultMod != 16)
        return false;
    if ((m->mirFlags & SCM_MIRF_INDEXED_ADDR) || m->pred[SCM_PRED_GUARD].valid)
        return false;
    return m->dstReg == s.regNum && m->dstKind == s.kind;
}

template <class F>
void eachBlock(SCM_SHADER_INFO_KRV* sh, F&& f) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    for (u32 r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = &s->routines[r];
        for (u32 b = 2; rt->blocks != nullptr && b < rt->blockCapacity && rt->blocks[b].used; ++b) {
            BASIC_BLOCK* blk = &rt->blocks[b];
            if (!blk->unreachable && blk->firstMir != nullptr)
                f(r, rt, blk);
        }
    }
}

void rotateCopy(SCM_SHADER_INFO_KRV* sh, const Tables& t, MIR_INST_KRV* fmov, BASIC_BLOCK* blk, ROUTINE_KRV* rt) {
    const u32 d = fmov->dstReg, s = fmov->src[0].regNum;
    const bool caseA = transTemp(d) && shaderTemp(s);
    const bool caseB = shaderTemp(d) && transTemp(s);
    if (!caseA && !caseB)
        return;
    if (!onlyDefinitionOf(sh, t, d, fmov))
        return;
    u32 def = SCM_NONE, use = SCM_NONE;
    if (!scmFindFirstDefForUsage_krv(sh, s, fmov, &def, &use) || def >= t.d->count)
        return;
    const u32 web = t.d->defs[def].web;
    if (!validWeb(t, web))
        return;
    const bool passed = eachDef(t, web, [&](u32 x) {
        MIR_INST_KRV* m = t.d->defs[x].inst;
        if (!realInst(m))
            return true;
        if (isSample(m->opcode) || isConstOrInputLoad(m->opcode))
            return false;
        const bool here = sameBlock(m, fmov);
        if (caseB && !here)
            return false;
        if (m->auxValue != 0 && !accumulates(m->opcode))
            return false;
        if (anyPredicated(m))
            return false;
        if (caseB || here)
            return scmTryRenameOrReOrderFMov_krv(sh, fmov, m, blk, rt) == 1;
        return true;
    });
    if (!passed) {
        eachUse(t, web, [&](u32 u) {
            const MIR_INST_KRV* m = t.u->uses[u].inst;
            if (!realInst(m))
                return true;
            if (caseB && !sameBlock(m, fmov))
                return false;
            if (caseA && m->auxValue != 0) {
                scmTryShareFMov_krv(sh, fmov);
                return false;
            }
            return true;
        });
        return;
    }
    const bool renamable = eachUse(t, web, [&](u32 u) {
        const MIR_INST_KRV* m = t.u->uses[u].inst;
        if (!realInst(m))
            return false;   // read at the exit: the register is kept
        if (caseB && !sameBlock(m, fmov))
            return false;
        if (m->auxValue != 0) {
            if (caseA)
                scmTryShareFMov_krv(sh, fmov);
            return false;
        }
        return true;
    });
    if (!renamable || s == d || fmov->dstReg != d || scmAllUsageCanBeReplace_krv(sh, &t.w->webs[web], blk, fmov) != 1)
        return;
    eachDef(t, web, [&](u32 x) {
        MIR_INST_KRV* m = t.d->defs[x].inst;
        if (realInst(m))
            scmRetargetMirDst_krv(m, d);
        return true;
    });
    eachUse(t, web, [&](u32 u) {
        MIR_INST_KRV* m = t.u->uses[u].inst;
        for (u32 k = 0; k < 3; ++k)
            if (counted(m, k) && m->src[k].regNum == s) {
                if (m->src[k].kind == SCM_MK_R)
                    scmRetargetMirSrc_krv(m, k, d);
                else if (m->src[k].kind == SCM_MK_R_XS)
                    m->src[k].regNum = d;
            }
        if (t.u->uses[u].source == SCM_USE_DST_INDEX && m->dstReg == s &&
            (m->dstKind == SCM_MK_R_XS || m->dstKind == SCM_MK_R_I))
            m->dstReg = d;
        return true;
    });
}

}  // namespace

i32 scmTexcordRotate_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr || s->routines == nullptr)
        return SCM_OK;
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    i32 r = scmAllocateWebsSpace_krv(sh);
    if (r < 0)
        return r;
    const i32 made = scmMakeWebs_krv(sh);
    scmFreeRoutineFlowSpace(sh);
    if (made < 0) {
        scmFreeWebsDefsUsesSpace(sh);
        return made;
    }
    Tables t{};
    if (tables(sh, &t)) {
        eachBlock(sh, [&](u32, ROUTINE_KRV* rt, BASIC_BLOCK* blk) {
            for (MIR_INST_KRV* m = blk->firstMir; m != nullptr; m = m == blk->lastMir ? nullptr : m->next)
                if (plainCopy(m))
                    rotateCopy(sh, t, m, blk, rt);
        });
    }
    eachBlock(sh, [&](u32 routine, ROUTINE_KRV*, BASIC_BLOCK* blk) {
        MIR_INST_KRV* m = blk->firstMir;
        while (m != nullptr) {
            const bool last = m == blk->lastMir;
            MIR_INST_KRV* next = m->next;
            if (selfMove(m))
                scmDeleteMirInst_krv(sh, routine, blk, m);
            m = last ? nullptr : next;
        }
    });
    scmFreeWebsDefsUsesSpace(sh);
    return made;
}
