// Register renaming of webs: every web of the general-register class and of
// the predicate class gets a register number of its own, so values that only
// happened to share a register stop doing so. The webs of the channels that
// one instruction writes or one source reads together form one set, and the
// set moves into one new vector register, each web keeping its channel.
//
// A set is renamed only when the move is exact: at most one web per channel,
// every definition made by an explicit destination, every reading recorded in
// the usages, nothing read at the shader's exit and nothing live on entry.
// Any other set keeps its registers (fewer renames are always correct).

#include <initializer_list>

#include "scm_dfa.h"
#include "scm_mir_walk.h"
#include "scm_redundancy.h"
#include "scm_stages.h"

namespace {

u32 chanReg(u32 reg, u32 c) { return (reg & ~3u) + ((reg + c) & 3u); }
u32 chainOf(u32 reg) { return reg >= SCM_REG_INDEXED_BASE ? 0u : (reg & 255u); }

bool realInst(const MIR_INST_KRV* m) {
    return m != nullptr && m != SCM_PSEUDO_ENTRY_INST && m != SCM_PSEUDO_EXIT_INST;
}

bool hasSource(const MIR_INST_KRV* m, u32 s) {
    const u32 op = scmEuOp16(m->opcode);
    if (s == 0)
        return (m->opcode & SCM_EUA_SRC0) != 0;
    if (s == 1)
        return (m->opcode & SCM_EUA_SRC1) != 0;
    return op < 0x400u || (op >= 0x180Au && op <= 0x180Du);
}

bool isFlagPredicate(u32 reg) { return reg >= SCM_PRED_FLAG_NEGATIVE && reg <= SCM_PRED_FLAG_NAN; }

// Source 0 of an instruction that touches the address register (instFlags
// bit 17 without bit 19) is read as an address base: it keeps its register.
bool pinnedSource0(const MIR_INST_KRV* m) {
    return (m->mirFlags & SCM_MIRF(17)) != 0 && (m->mirFlags & SCM_MIRF(19)) == 0;
}

struct Tables {
    SCM_SHADER_INFO_KRV* sh;
    DEFINITIONS_LIST_KRV* d;
    USES_LIST_KRV* u;
    WEBS_LIST_KRV* w;
    u8* done;     // per web: already handled
    bool pred;    // the predicate class
};

// The slots of one set under construction.
struct Slots {
    u32 webOf[4];
    u32 defOf[4];
    bool conflict;
};

// Enters web `web` (definition `def`) at its channel; a second web on a
// channel, or a web already handled, makes the set unusable.
void place(const Tables& t, Slots* s, u32 def) {
    if (def == SCM_NONE || def >= t.d->count) {
        s->conflict = true;
        return;
    }
    const u32 web = t.d->defs[def].web;
    if (web == SCM_NONE || web >= t.w->count) {
        s->conflict = true;
        return;
    }
    const u32 ch = t.pred ? 0u : (t.d->defs[def].reg & 3u);
    if (s->webOf[ch] == SCM_NONE) {
        if (t.done[web]) {
            s->conflict = true;
            return;
        }
        s->webOf[ch] = web;
        s->defOf[ch] = def;
    } else if (s->webOf[ch] != web) {
        s->conflict = true;
    }
}

// Every definition of `reg` that has a usage by `inst`.
template <class F>
void forEachDefReaching(const Tables& t, u32 reg, const MIR_INST_KRV* inst, F&& fn) {
    u32 guard = 0;
    for (u32 i = t.d->hashHead[chainOf(reg)]; i != SCM_NONE && i < t.d->count && guard++ <= t.d->count;
         i = t.d->defs[i].nextInChain) {
        if (t.d->defs[i].reg != reg)
            continue;
        u32 ug = 0;
        for (u32 u = t.d->defs[i].firstUse; u != SCM_NONE && u < t.u->count && ug++ <= t.u->count;
             u = t.u->uses[u].nextOfDef) {
            if (t.u->uses[u].inst == inst) {
                fn(i);
                break;
            }
        }
    }
}

// The register a usage reads through its operand slot, SCM_NONE when the
// slot is not one a rename may rewrite.
u32 usageOperandReg(const Tables& t, const MIR_INST_KRV* U, u32 slot) {
    if (slot <= SCM_USE_SRC2) {
        if (!hasSource(U, slot))
            return SCM_NONE;
        if (slot == SCM_USE_SRC0 && pinnedSource0(U))
            return SCM_NONE;
        const MIR_SRC_REG& src = U->src[slot];
        if (t.pred)
            return src.kind == SCM_MK_P ? src.regNum : SCM_NONE;
        if (src.kind == SCM_MK_R || src.kind == SCM_MK_R_I || src.kind == SCM_MK_R_XS)
            return src.regNum;
        return SCM_NONE;
    }
    if (slot == SCM_USE_ITMS_VALUE && !t.pred)
        return U->opcode == EU_OP_ITMS && U->dstKind == SCM_MK_R ? U->dstReg : SCM_NONE;
    if (slot == SCM_USE_DST_INDEX && !t.pred)
        return U->dstKind == SCM_MK_R_I || U->dstKind == SCM_MK_R_XS ? U->dstReg : SCM_NONE;
    if (slot == SCM_USE_PREDICATE && t.pred)
        return U->pred[SCM_PRED_GUARD].valid ? U->pred[SCM_PRED_GUARD].reg : SCM_NONE;
    return SCM_NONE;
}

// Whether a definition may take a new register at all.
bool renamableDef(const Tables& t, u32 def) {
    const DEFINITION_KRV* D = &t.d->defs[def];
    const MIR_INST_KRV* X = D->inst;
    if (!realInst(X) || !(X->opcode & SCM_EUA_DST))
        return false;
    if (t.pred) {
        return X->dstKind == SCM_MK_P && X->dstReg == D->reg && D->reg != SCM_PRED_ALWAYS &&
               !isFlagPredicate(D->reg) && D->reg < SCM_PRED_RENAMED_BASE;
    }
    if (X->dstKind != SCM_MK_R || D->reg >= SCM_REG_RENAMED_BASE)
        return false;
    if (X->mirFlags2 & SCM_MIRF2_GROUPREPEAT_MASK)
        return false;   // an ILD that writes several vector registers
    const u32 k = ((D->reg & 3u) - (X->dstReg & 3u)) & 3u;
    return chanReg(X->dstReg, k) == D->reg && ((scmMirWrittenChannels_krv(X) >> k) & 1u) != 0;
}

// Rewrites one operand read through a usage to the new register.
void rewriteUsage(const Tables& t, MIR_INST_KRV* U, u32 slot, u32 newVec, u32 newPred) {
    if (slot <= SCM_USE_SRC2) {
        MIR_SRC_REG& src = U->src[slot];
        const u32 old = src.regNum;
        const u32 now = t.pred ? newPred : newVec + (old & 3u);
        src.regNum = now;
        if (t.pred || src.kind != SCM_MK_R)
            return;
        // A later source equal to this one has no usage of its own.
        for (u32 e = slot + 1; e < 3; ++e) {
            MIR_SRC_REG& o = U->src[e];
            if (hasSource(U, e) && o.kind == SCM_MK_R && o.regNum == old &&
                (o.chanBits & SCM_CHAN_BROADCAST) == (src.chanBits & SCM_CHAN_BROADCAST))
                o.regNum = now;
        }
        return;
    }
    if (slot == SCM_USE_PREDICATE) {
        U->pred[SCM_PRED_GUARD].reg = newPred;
        return;
    }
    U->dstReg = newVec + (U->dstReg & 3u);   // the ITMS value or the destination's index register
}

void moveToChain(const Tables& t, u32 def, u32 newReg) {
    DEFINITION_KRV* D = &t.d->defs[def];
    const u32 from = chainOf(D->reg), to = chainOf(newReg);
    D->reg = newReg;
    if (from == to)
        return;
    u32* link = &t.d->hashHead[from];
    u32 guard = 0;
    while (*link != SCM_NONE && *link != def && guard++ <= t.d->count)
        link = &t.d->defs[*link].nextInChain;
    if (*link == def)
        *link = D->nextInChain;
    D->nextInChain = SCM_NONE;
    link = &t.d->hashHead[to];
    guard = 0;
    while (*link != SCM_NONE && guard++ <= t.d->count)
        link = &t.d->defs[*link].nextInChain;
    *link = def;
}

// The new numbers continue past every already renamed register of the
// shader, so a kept register is never handed out a second time.
void startCounters(SCM_SHADER_INFO_KRV* sh) {
    u32 maxReg = 0, maxPred = 0;
    auto crf = [&](u32 kind, u32 reg) {
        if ((kind == SCM_MK_R || kind == SCM_MK_R_I || kind == SCM_MK_R_XS) && reg >= SCM_REG_RENAMED_BASE &&
            reg < SCM_REG_INPUT_BASE && reg + 1u > maxReg)
            maxReg = reg + 1u;
    };
    auto prd = [&](u32 reg) {
        if (reg >= SCM_PRED_RENAMED_BASE && reg < SCM_PRED_RELOAD_BASE && reg + 1u > maxPred)
            maxPred = reg + 1u;
    };
    scmForEachRealBlockInst_krv(sh, [&](ROUTINE_KRV*, MIR_INST_KRV* m) {
        crf(m->dstKind, m->dstReg);
        if (m->dstKind == SCM_MK_P)
            prd(m->dstReg);
        for (u32 s = 0; s < 3; ++s) {
            crf(m->src[s].kind, m->src[s].regNum);
            if (m->src[s].kind == SCM_MK_P)
                prd(m->src[s].regNum);
        }
        if (m->pred[SCM_PRED_GUARD].valid)
            prd(m->pred[SCM_PRED_GUARD].reg);
    });
    sh->renameCounter = maxReg == 0 ? 0u : (maxReg - SCM_REG_RENAMED_BASE + 3u) / 4u;
    sh->renamePredCounter = maxPred == 0 ? 0u : (maxPred - SCM_PRED_RENAMED_BASE + 3u) / 4u;
}

bool roomForNumber(const SCM_SHADER_INFO_KRV* sh, bool pred) {
    if (pred)
        return sh->renamePredCounter < (SCM_PRED_RELOAD_BASE - SCM_PRED_RENAMED_BASE) / 4u;
    return sh->renameCounter < (SCM_REG_INPUT_BASE - SCM_REG_RENAMED_BASE) / 4u;
}

Tables tablesOf(SCM_SHADER_INFO_KRV* sh, u8* done) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    return Tables{sh, s->defs, s->uses, s->webs, done, s->currentClass == SCM_CLASS_PRED};
}

}  // namespace

u32 scmGetRenameRegNo_krv(SCM_SHADER_INFO_KRV* shader, u32 reg, u32 kind) {
    if (kind == SCM_MK_R)
        return (reg & 3u) + 4u * shader->renameCounter++ + SCM_REG_RENAMED_BASE;
    // A predicate keeps its channel, which its destination channel bits and
    // its readers' selectors name.
    return (reg & 3u) + 4u * shader->renamePredCounter++ + SCM_PRED_RENAMED_BASE;
}

u32 scmFindWebOnSameRange_krv(SCM_SHADER_INFO_KRV* shader, u32 webOf[4], u32 defOf[4], u32 def, u8* done) {
    Tables t = tablesOf(shader, done);
    Slots s;
    for (u32 c = 0; c < 4; ++c) {
        s.webOf[c] = webOf[c];
        s.defOf[c] = defOf[c];
    }
    s.conflict = false;
    const DEFINITION_KRV* D = &t.d->defs[def];
    MIR_INST_KRV* X = D->inst;
    if (!renamableDef(t, def)) {
        s.conflict = true;
    } else if (!t.pred) {
        // The other channels the defining instruction writes.
        const u32 written = scmMirWrittenChannels_krv(X);
        for (u32 k = 0; k < 4 && !s.conflict; ++k) {
            if (!(written & (1u << k)))
                continue;
            const u32 reg = chanReg(X->dstReg, k);
            u32 found = SCM_NONE;
            for (u32 i = t.d->hashHead[chainOf(reg)]; i != SCM_NONE && i < t.d->count; i = t.d->defs[i].nextInChain)
                if (t.d->defs[i].inst == X && t.d->defs[i].reg == reg) {
                    found = i;
                    break;
                }
            place(t, &s, found);
        }
    }
    // The channels read together with it.
    u32 ug = 0;
    for (u32 u = D->firstUse; u != SCM_NONE && u < t.u->count && ug++ <= t.u->count && !s.conflict;
         u = t.u->uses[u].nextOfDef) {
        MIR_INST_KRV* U = t.u->uses[u].inst;
        if (!realInst(U)) {
            s.conflict = true;   // read at the shader's exit
            break;
        }
        const u32 slot = t.u->uses[u].source;
        const u32 reg = usageOperandReg(t, U, slot);
        if (reg == SCM_NONE) {
            s.conflict = true;
            break;
        }
        const bool vector = !t.pred && slot <= SCM_USE_SRC2 && U->src[slot].kind == SCM_MK_R &&
                            !(U->src[slot].chanBits & SCM_CHAN_BROADCAST);
        for (u32 j = 0; j < (vector ? 4u : 1u) && !s.conflict; ++j)
            forEachDefReaching(t, chanReg(reg, j), U, [&](u32 e) { place(t, &s, e); });
    }
    u32 result = SCM_NONE;
    for (u32 c = 0; c < 4; ++c) {
        if (webOf[c] == SCM_NONE && s.webOf[c] != SCM_NONE && result == SCM_NONE)
            result = c;
        webOf[c] = s.webOf[c];
        defOf[c] = s.defOf[c];
    }
    return s.conflict ? SCM_RENAME_CONFLICT : result;
}

u32 scmRenameWeb_krv(SCM_SHADER_INFO_KRV* shader, u32 web, u8* done) {
    Tables t = tablesOf(shader, done);
    if (web >= t.w->count || t.done[web])
        return 0;
    u32 webOf[4] = {SCM_NONE, SCM_NONE, SCM_NONE, SCM_NONE};
    u32 defOf[4] = {SCM_NONE, SCM_NONE, SCM_NONE, SCM_NONE};
    const u32 first = t.w->webs[web].firstDef;
    if (first == SCM_NONE || first >= t.d->count) {
        t.done[web] = 1;
        return 0;
    }
    const u32 ch0 = t.pred ? 0u : (t.d->defs[first].reg & 3u);
    webOf[ch0] = web;
    defOf[ch0] = first;
    // Grow the set: the definitions of each slot web are looked at once,
    // when the web enters its slot.
    bool conflict = false;
    u32 queue[4] = {ch0, 0, 0, 0};
    u32 queued = 1;
    for (u32 q = 0; q < queued && !conflict; ++q) {
        u32 guard = 0;
        for (u32 d = t.w->webs[webOf[queue[q]]].firstDef; d != SCM_NONE && d < t.d->count && guard++ <= t.d->count;
             d = t.d->defs[d].nextInWeb) {
            u32 filled = 0;
            for (u32 k = 0; k < 4; ++k)
                filled |= webOf[k] != SCM_NONE ? 1u << k : 0u;
            if (scmFindWebOnSameRange_krv(shader, webOf, defOf, d, done) == SCM_RENAME_CONFLICT) {
                conflict = true;
                break;
            }
            for (u32 k = 0; k < 4; ++k)
                if (webOf[k] != SCM_NONE && !(filled & (1u << k)) && queued < 4)
                    queue[queued++] = k;
        }
    }
    for (u32 c = 0; c < 4; ++c)
        if (webOf[c] != SCM_NONE)
            t.done[webOf[c]] = 1;
    t.done[web] = 1;
    if (conflict || !roomForNumber(shader, t.pred))
        return 0;
    const u32 newVec = t.pred ? 0u : scmGetRenameRegNo_krv(shader, 0, SCM_MK_R);
    u32 renamed = 0;
    for (u32 c = 0; c < 4; ++c) {
        if (webOf[c] == SCM_NONE)
            continue;
        const u32 newReg =
            t.pred ? scmGetRenameRegNo_krv(shader, t.d->defs[t.w->webs[webOf[c]].firstDef].reg, SCM_MK_P) : newVec + c;
        u32 guard = 0;
        for (u32 d = t.w->webs[webOf[c]].firstDef; d != SCM_NONE && d < t.d->count && guard++ <= t.d->count;
             d = t.d->defs[d].nextInWeb) {
            MIR_INST_KRV* X = t.d->defs[d].inst;
            X->dstReg = t.pred ? newReg : newVec + (X->dstReg & 3u);
            u32 ug = 0;
            for (u32 u = t.d->defs[d].firstUse; u != SCM_NONE && u < t.u->count && ug++ <= t.u->count;
                 u = t.u->uses[u].nextOfDef)
                rewriteUsage(t, t.u->uses[u].inst, t.u->uses[u].source, newVec, newReg);
            moveToChain(t, d, newReg);
        }
        renamed++;
    }
    return renamed;
}

u32 scmCheckAbortRenaming_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst) {
    if (inst->pred[SCM_PRED_GUARD].valid)
        return 1;
    SCM_COMPILE_STATE_KRV* s = shader->compileState;
    if (s == nullptr || s->defs == nullptr || s->defs->defs == nullptr || s->uses == nullptr)
        return 0;
    Tables t = tablesOf(shader, nullptr);
    const u32 written = (inst->opcode & SCM_EUA_DST) ? scmMirWrittenChannels_krv(inst) : 0u;
    // Sweep 1 starts from the instruction's own definitions; each later
    // sweep from the definitions that reach the users the last one found.
    u32 shared = 0;
    MIR_INST_KRV* frontier[16];
    u32 frontierCount = 0;
    bool first = true;
    for (u32 sweep = 0; sweep < 8; ++sweep) {
        u32 marked = 0;
        MIR_INST_KRV* next[16];
        u32 nextCount = 0;
        for (u32 c = 0; c < 4; ++c) {
            if (!(written & (1u << c)))
                continue;
            const u32 reg = chanReg(inst->dstReg, c);
            auto visitDef = [&](u32 def) -> bool {
                for (u32 e = def; e != SCM_NONE && e < t.d->count; e = t.d->defs[e].nextInWeb) {
                    const MIR_INST_KRV* X = t.d->defs[e].inst;
                    if (realInst(X) && X->pred[SCM_PRED_GUARD].valid)
                        return true;
                    for (u32 u = t.d->defs[e].firstUse; u != SCM_NONE && u < t.u->count; u = t.u->uses[u].nextOfDef) {
                        MIR_INST_KRV* U = t.u->uses[u].inst;
                        if (!realInst(U) || (U->auxValue & 3u) == 0 || U->opcode == EU_OP_ITML)
                            continue;
                        const u32 slot = t.u->uses[u].source;
                        if (slot > SCM_USE_SRC2 || (slot == 0 && U->src[0].kind == SCM_MK_ADR))
                            continue;
                        const u32 bit = 1u << c;
                        if (!(shared & bit)) {
                            shared |= bit;
                            marked++;
                            if (nextCount < 16)
                                next[nextCount++] = U;
                        }
                    }
                }
                return false;
            };
            if (first) {
                for (u32 i = t.d->hashHead[chainOf(reg)]; i != SCM_NONE && i < t.d->count; i = t.d->defs[i].nextInChain)
                    if (t.d->defs[i].inst == inst && t.d->defs[i].reg == reg && visitDef(i))
                        return 1;
            } else {
                for (u32 f = 0; f < frontierCount; ++f) {
                    bool abort = false;
                    forEachDefReaching(t, reg, frontier[f], [&](u32 d) { abort = abort || visitDef(d); });
                    if (abort)
                        return 1;
                }
            }
        }
        first = false;
        if (marked == 0)
            break;
        for (u32 i = 0; i < nextCount; ++i)
            frontier[i] = next[i];
        frontierCount = nextCount;
    }
    return 0;
}

i32 scmRegisterRenaming_krv(SCM_SHADER_INFO_KRV* shader) {
    SCM_COMPILE_STATE_KRV* s = shader->compileState;
    if (s == nullptr || s->routines == nullptr)
        return SCM_OK;
    shader->renameCounter = 0;
    shader->renamePredCounter = 0;
    startCounters(shader);
    i32 status = SCM_OK;
    for (u32 cls : {SCM_CLASS_CRF, SCM_CLASS_PRED}) {
        scmSetRegisterAllocType_krv(shader, cls);
        i32 r = scmAllocateWebsSpace_krv(shader);
        if (r < 0) {
            scmSetRegisterAllocType_krv(shader, SCM_CLASS_CRF);
            return r;
        }
        const u32 oomBefore = shader->compileStatus & SCM_STATUS_OUT_OF_MEMORY;
        r = scmMakeWebs_krv(shader);
        scmFreeRoutineFlowSpace(shader);
        if (r >= 0 && (shader->compileStatus & SCM_STATUS_OUT_OF_MEMORY) != oomBefore)
            r = SCM_E_OUTOFMEMORY;   // a table stopped growing on the way
        // Webs built only in part miss readings: nothing is renamed on them.
        if (r < 0) {
            status = r;
            if (cls == SCM_CLASS_CRF) {
                scmFreeWebsDefsUsesSpace(shader);
                return r;
            }
            break;
        }
        const u32 count = s->webs->count;
        void* mem = nullptr;
        if (count > 0 && scmAllocateCompilerMemory_krv(shader->compilerInfo, count, &mem) != SCM_OK) {
            status = SCM_E_OUTOFMEMORY;
            if (cls == SCM_CLASS_CRF) {
                scmFreeWebsDefsUsesSpace(shader);
                return status;
            }
            break;
        }
        u8* done = static_cast<u8*>(mem);
        for (u32 i = 0; i < count; ++i)
            done[i] = 0;
        for (u32 w = 0; w < s->webs->count && w < count; ++w)
            scmRenameWeb_krv(shader, w, done);
        scmFreeCompilerMemory_krv(shader->compilerInfo, mem);
    }
    // The predicate tables were built for the pass; the class-0 ones stay.
    scmSetRegisterAllocType_krv(shader, SCM_CLASS_PRED);
    scmFreeWebsDefsUsesSpace(shader);
    scmSetRegisterAllocType_krv(shader, SCM_CLASS_CRF);
    return status;
}
