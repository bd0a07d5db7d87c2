// Shader compiler: if-conversion, the lanes that return from inside a loop.
// A guarded return clears the routine's entry predicate and the predicate of
// every open loop. That stops the returned lanes everywhere when the loop
// stands at the routine's top level; after an inner loop, or after a loop
// inside a branch's region, the code goes on under predicates that were
// computed before the return (the flow graph the predicates were derived
// from lets the return fall into the loop end), so the returned lanes would
// run it. Here, on the routine's final predicated list, each such return
// also clears, for the returning lanes, every predicate register that the
// code after it reads before anything sets it to zero for those lanes.
// Predicates set before the return for the lanes' own path in the same
// iteration are cleared too: the walk does not tell them apart, and one
// more clear costs less than a wrong guard. The bodies of the loops around
// the return, which the EU runs again while other lanes loop, read only
// their own loop predicates (cleared, or zero once an inner loop ended) and
// predicates they set anew (reset at their first use), as for the lanes a
// BREAK leaves.
//
// The walk follows what a returned lane sees: every predicate it reads is
// zero, so every guarded instruction is off for it; a guarded write of zero
// keeps that either way; an unguarded write gives zero when it moves an
// immediate 0 or moves or ANDs a predicate that is zero. What cannot be made
// zero so is refused (0x80000003, with a log line): a guard that reads a
// predicate negated, an instruction that runs under no predicate, and a read
// of a predicate an unguarded write may have set.
#include <set>
#include <vector>

#include "scm_ifconv.h"
#include "vog_format.h"

namespace {

i32 refuse(SCM_SHADER_INFO_KRV* sh, const char* why) {
    if (!(sh->compileStatus & SCM_STATUS_REFUSED))
        OS_PRINT(1, "scm: if-conversion refused: a return inside a loop before %s\n", why);
    sh->compileStatus |= SCM_STATUS_REFUSED;
    return SCM_E_NOTSUPPORTED;
}

bool isRegionPredicate(u32 kind, u32 reg) { return kind == SCM_MK_P && reg >= SCM_IFC_PRED_BASE; }

// What a returned lane holds in the predicates, along one stretch of code.
struct LaneWalk {
    SCM_SHADER_INFO_KRV* sh;
    std::set<u32> zero;     // set to zero for the lane since the stretch began
    std::set<u32> maybe;    // set since by an unguarded write that may not give zero
    std::set<u32>* needed;  // must be cleared at the return
    i32 status = SCM_OK;

    // The lane reads reg and must find zero there.
    void requireZero(u32 reg) {
        if (maybe.count(reg) != 0)
            status = refuse(sh, "a predicate an unguarded instruction sets");
        else if (zero.count(reg) == 0)
            needed->insert(reg);
    }

    void step(const MIR_INST_KRV* m) {
        const bool writesPredicate = (m->opcode & SCM_EUA_DST) && isRegionPredicate(m->dstKind, m->dstReg);
        const bool unguarded = (m->mirFlags & SCM_MIRF_UNGUARDED) != 0;
        if (!unguarded) {
            // A zero written under any guard leaves the lane's zero as it is.
            if (writesPredicate && m->opcode == EU_OP_MOVIMM && m->src[0].kind == SCM_MK_IMM && m->src[0].regNum == 0)
                return;
            const MIR_PRED_SLOT& g = m->pred[2];
            if (g.valid && g.negate)
                status = refuse(sh, "code guarded by a predicate read negated");
            else if (g.valid)
                requireZero(g.reg);   // off for the lane: it changes nothing
            else if (m->opcode != EU_OP_NOP)
                status = refuse(sh, "code that runs under no predicate");
            return;
        }
        if (!writesPredicate) {
            for (const MIR_SRC_REG& s : m->src)
                if (isRegionPredicate(s.kind, s.regNum) && s.modifier == SCM_MIRMOD_NONE)
                    requireZero(s.regNum);
            return;
        }
        bool givesZero = m->opcode == EU_OP_MOVIMM && m->src[0].kind == SCM_MK_IMM && m->src[0].regNum == 0;
        if (!givesZero && (m->opcode == EU_OP_MOV || m->opcode == EU_OP_AND)) {
            const u32 sources = m->opcode == EU_OP_MOV ? 1u : 2u;
            for (u32 k = 0; k < sources && !givesZero; ++k) {
                const MIR_SRC_REG& s = m->src[k];
                if (isRegionPredicate(s.kind, s.regNum) && s.modifier == SCM_MIRMOD_NONE && maybe.count(s.regNum) == 0) {
                    requireZero(s.regNum);
                    givesZero = true;
                }
            }
        }
        if (givesZero) {
            zero.insert(m->dstReg);
            maybe.erase(m->dstReg);
        } else {
            maybe.insert(m->dstReg);
            zero.erase(m->dstReg);
        }
    }

    // The instructions from `from` to the routine's end.
    void run(const ROUTINE_KRV* rt, const MIR_INST_KRV* from) {
        for (const MIR_INST_KRV* m = from; m != nullptr && status == SCM_OK; m = m->next) {
            step(m);
            if (m == rt->lastMir)
                break;
        }
    }
};

i32 clearAtReturn(SCM_SHADER_INFO_KRV* sh, ROUTINE_KRV* rt, const SCM_IFC_RETURN_KRV& ret) {
    std::set<u32> needed;
    LaneWalk after{sh, {}, {}, &needed};
    after.run(rt, ret.last->next);
    if (after.status != SCM_OK)
        return after.status;
    std::vector<MIR_INST_KRV*> clears;
    for (MIR_INST_KRV* m = ret.first;; m = m->next) {
        clears.push_back(m);
        needed.erase(m->dstReg);
        if (m == ret.last)
            break;
    }
    MIR_INST_KRV* at = ret.last;
    for (u32 reg : needed) {
        MIR_INST_KRV* z = at;
        if (scmInsertMirInstAutoUpdate_krv(&z, sh, nullptr, 0) != SCM_OK)
            return SCM_E_OUTOFMEMORY;
        z->opcode = EU_OP_MOVIMM;
        z->dstKind = SCM_MK_P;
        z->dstReg = reg;
        z->dstIndexReg = 0xFFFF;
        z->instClass = SCM_FLOW_NONE;
        z->src[0] = ret.first->src[0];
        z->src[1] = ret.first->src[1];
        for (u32 k = 0; k < SCM_PRED_GUARD; ++k)
            z->pred[k] = ret.first->pred[k];
        z->pred[SCM_PRED_GUARD] = MIR_PRED_SLOT{0, 0, 0};
        clears.push_back(z);
        at = z;
    }
    // The clears run under the returning block's predicate: when they clear
    // that one too, it goes last.
    const MIR_PRED_SLOT& g = ret.first->pred[2];
    if (g.valid && !g.negate) {
        for (MIR_INST_KRV* m : clears)
            if (m->dstReg == g.reg && m != clears.back()) {
                m->dstReg = clears.back()->dstReg;
                clears.back()->dstReg = g.reg;
                break;
            }
    }
    return SCM_OK;
}

}  // namespace

i32 scmClearReturnedLanes_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, const SCM_IFC_RETURN_KRV* returns,
                              u32 count) {
    ROUTINE_KRV* rt = scmGetRoutine_krv(shader, routine);
    if (rt == nullptr)
        return SCM_OK;
    for (u32 i = 0; i < count; ++i) {
        const i32 r = clearAtReturn(shader, rt, returns[i]);
        if (r != SCM_OK)
            return r;
    }
    return SCM_OK;
}
