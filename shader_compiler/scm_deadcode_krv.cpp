// Shader compiler: dead-code elimination (option bit 4). A work-list marking
// over the def-use webs: the instructions with an effect are live from the
// start, and liveness flows from each live instruction to the definitions
// its operands read, to the branches that control its block and to the
// members of its combination. What stays a dead candidate is deleted; loads
// and samples keep only the channels some live reader takes. The class-0
// tables are built again at the end for the passes that follow.

#include <cstring>

#include "scm_controlflow.h"
#include "scm_dfa.h"
#include "scm_pass_util.h"
#include "scm_redundancy.h"
#include "scm_stages.h"

namespace {

// With these bits set an instruction is live as a whole, and scmDeleteDeadInsts leaves its write
// mask alone; without them it is narrowed to dstLiveMask.
constexpr u32 kLiveAll = SCM_MIRF2_LIVE_MASK;

u32 op16(const MIR_INST_KRV* m) { return scmEuOp16(m->opcode); }

bool isSample(const MIR_INST_KRV* m) {
    const u32 op = op16(m);
    // SAMP_EX lies in the opcode range but is left out, so it is not narrowed; hasEffect keeps it
    // alive regardless of readers.
    return op >= 0x0F00u && op <= 0x0FFFu && m->opcode != EU_OP_SAMP_EX;
}

bool isMemLoad(const MIR_INST_KRV* m) {
    const u32 op = op16(m);
    return op == 0x1810u || op == 0x1811u || op == 0x1814u || op == 0x1815u || op == 0x1818u || op == 0x1819u ||
           (op >= 0x1880u && op <= 0x18B0u);
}

bool isItml(const MIR_INST_KRV* m) { return op16(m) == 0x0E00u; }

// Loads and samples whose written channels are narrowed.
bool isNarrowable(const MIR_INST_KRV* m) { return isSample(m) || isMemLoad(m) || isItml(m); }

// The repetitions such a writer puts out (bit k = repetition k).
u32 narrowChannels(const MIR_INST_KRV* m) {
    // The written channels are held in a different place for each kind: texWord for samples, a
    // field of mirFlags2 for memory loads and dstWriteMask for the rest.
    if (isSample(m))
        return m->texWord & 0xFu;
    if (isMemLoad(m))
        return (m->mirFlags2 & SCM_MIRF2_MEMWRITE_MASK) >> SCM_MIRF2_MEMWRITE_SHIFT;
    return m->dstWriteMask & 0xFu;
}

bool hasSource(const MIR_INST_KRV* m, u32 s) {
    // The first two slots have attribute bits in the opcode word. The third has none here and is
    // decided by opcode number: below 0x400, or 0x180A to 0x180D.
    if (s == 0)
        return (m->opcode & SCM_EUA_SRC0) != 0;
    if (s == 1)
        return (m->opcode & SCM_EUA_SRC1) != 0;
    const u32 op = op16(m);
    return op < 0x400u || (op >= 0x180Au && op <= 0x180Du);
}

// Stays within the quad and wraps round: register 6 with k = 3 gives 4 + (9 & 3), which is 5.
u32 channelReg(u32 reg, u32 k) { return (reg & ~3u) + ((reg + k) & 3u); }

bool inOutputRange(u32 reg) { return reg >= SCM_REG_OUTPUT_BASE && reg <= SCM_REG_HS_OUTPUT_END; }

// Instructions kept for their effect: stores, atomics, emits, kills,
// synchronisation, branches and everything without a destination.
bool hasEffect(const MIR_INST_KRV* m) {
    const u32 op = op16(m);
    if (!(m->opcode & SCM_EUA_DST) || (m->opcode & SCM_EUA_BRANCH) || (m->mirFlags & SCM_MIRF_SET_CC))
        return true;
    switch (m->opcode) {
    case EU_OP_ITMS: case EU_OP_STT_IND: case EU_OP_STR_IND: case EU_OP_ST: case EU_OP_STS_IND:
    case EU_OP_EMIT: case EU_OP_EMITCUT: case EU_OP_CUT: case EU_OP_EMITMSK: case EU_OP_EMITZ:
    case EU_OP_EMITALPHA: case EU_OP_EMITCLR: case EU_OP_EMIT_IOL: case EU_OP_EMITCUT_IOL: case EU_OP_EMIT_IO:
    case EU_OP_EMITCUT_IO: case EU_OP_JUMP: case EU_OP_SAMP_EX: case EU_OP_SYNC: case EU_OP_GM_SYNC:
    case EU_OP_GM_EX: case EU_OP_SM_ST: case EU_OP_SM_EX:
        return true;
    default:
        break;
    }
    // 0x1800-0x180F: the emits, cuts and kills (CULLKILL, TRIVKILL write a destination too).
    return (op >= 0x1800u && op <= 0x180Fu) || (op >= 0x1880u && op <= 0x18B0u) || (op >= 0x1180u && op <= 0x11B0u) ||
           (op >= 0x1120u && op <= 0x113Fu && (op & 1u));
}

// Kept whatever reads them: effects, and writers the tables do not follow.
bool isRetained(SCM_SHADER_INFO_KRV* sh, const MIR_INST_KRV* m) {
    if (hasEffect(m))
        return true;
    const u64 both = SCM_MIRF(17) | SCM_MIRF(19);
    if ((m->mirFlags & both) == both)
        return true;
    const u32 k = m->dstKind;
    if (k != SCM_MK_R && k != SCM_MK_R_XS && k != SCM_MK_P)
        return true;   // kinds 1, 4 and 10, and kinds no class tracks
    if (hasSource(m, 0) && m->src[0].kind == SCM_MK_LR)
        return true;
    // The main routine's return is kept when bits 8 to 15 of the version token exceed 3:
    // 0xFFFF0400 qualifies and 0xFFFF0300 does not. Other returns become live through
    // scmFindLiveInsts.
    return m->opcode == EU_OP_BLR && m->routineIndex == 0 && ((sh->versionToken >> 8) & 0xFFu) > 3u;
}

SCM_COMPILE_STATE_KRV* state(SCM_SHADER_INFO_KRV* sh) { return sh->compileState; }

// Only a flag of exactly 1 means dead. Without flags, or with a pool index beyond them, the answer
// is live, so an instruction the pass knows nothing about is not deleted.
bool isDead(SCM_SHADER_INFO_KRV* sh, const MIR_INST_KRV* m) {
    SCM_COMPILE_STATE_KRV* s = state(sh);
    return s->deadFlags != nullptr && m->poolIndex < s->deadFlagsCapacity && s->deadFlags[m->poolIndex] == 1u;
}

// A dead candidate becomes live and is queued; `whole` also sets its live channels.
i32 makeLive(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* m, bool whole) {
    // Testing the flag and clearing it before queueing means an instruction enters the list at
    // most once this way, so the work list comes to an end even when definitions depend on each
    // other in a loop.
    if (!scmIsRealMirInst_krv(m) || !isDead(sh, m))
        return SCM_OK;
    state(sh)->deadFlags[m->poolIndex] = 0u;
    if (whole)
        m->mirFlags2 |= kLiveAll;
    return scmAddMirToLivelist(sh, m);
}

// Class c's tables for this pass: class 0 is built at the start, the others
// the first time they are needed. 0 or the build's failure.
i32 useClass(SCM_SHADER_INFO_KRV* sh, u32 cls) {
    SCM_COMPILE_STATE_KRV* s = state(sh);
    // The class stays selected on return, and callers rely on that: the lookups that follow read
    // whichever tables are current.
    scmSetRegisterAllocType_krv(sh, cls);
    if (cls == SCM_CLASS_CRF || (s->deadPassFlags & SCM_DCE_CLASS_BUILT(cls)))
        return SCM_OK;
    // Marked before building, so a class is built once per pass and a failed build is not tried
    // again.
    s->deadPassFlags |= SCM_DCE_CLASS_BUILT(cls);
    return scmBuildCurrentClassTables_krv(sh);
}

bool hasExitUsage(SCM_SHADER_INFO_KRV* sh, u32 def) {
    SCM_COMPILE_STATE_KRV* s = state(sh);
    // The counter g ends the walk after as many steps as there are usages, even if the chain
    // loops.
    for (u32 u = s->defs->defs[def].firstUse, g = 0; u != SCM_NONE && u < s->uses->count && g++ <= s->uses->count;
         u = s->uses->uses[u].nextOfDef)
        if (s->uses->uses[u].inst == SCM_PSEUDO_EXIT_INST)
            return true;
    return false;
}

// The class-0 definitions that reach the main routine's exit: the solution
// at block 1 of the reaching-definitions solve the web build leaves in the
// routines' class-0 flow records. Null when the exit has no entry.
const u32* class0AtExit(SCM_SHADER_INFO_KRV* sh) {
    // The returned set belongs to the flow records, so it can be used only until
    // scmFreeRoutineFlowSpace releases them. The pass has to build class 0 with keepFlow set for
    // it to be there.
    ROUTINE_FLOW_KRV* f = &state(sh)->routines[0].crfFlow;
    for (u32 i = 0; f->blocks != nullptr && i < f->count; ++i)
        if (f->blocks[i].block == 1)
            return f->blocks[i].solution;
    return nullptr;
}

// The destination of m reaches the shader's exit on some channel (current
// class): for the predicate class by its exit usage, for class 0 by the
// definitions at the exit (`atExit`; none known: every one counts). A channel
// without a definition in the tables counts as reaching it.
bool reachesExit(SCM_SHADER_INFO_KRV* sh, const MIR_INST_KRV* m, bool predicate, const u32* atExit) {
    // One channel reaching the exit is enough to answer yes, so an output write of two channels
    // stays live when only the second survives to the end. A predicate has no channels and is
    // tested once.
    const u32 written = predicate ? 1u : scmMirWrittenChannels_krv(m);
    for (u32 k = 0; k < 4; ++k) {
        if (!(written & (1u << k)))
            continue;
        const u32 reg = predicate ? m->dstReg : channelReg(m->dstReg, k);
        const u32 d = scmFindDefForInst_krv(sh, reg, m, 1);
        if (d == SCM_NONE)
            return true;
        if (predicate ? hasExitUsage(sh, d) : (atExit == nullptr || scmBitTest(atExit, d)))
            return true;
    }
    return false;
}

// A web joins definitions that share readers, so a definition in x's web need not reach x. This
// test separates the ones x really reads.
bool usedBy(SCM_SHADER_INFO_KRV* sh, u32 def, const MIR_INST_KRV* x) {
    SCM_COMPILE_STATE_KRV* s = state(sh);
    for (u32 u = s->defs->defs[def].firstUse, g = 0; u != SCM_NONE && u < s->uses->count && g++ <= s->uses->count;
         u = s->uses->uses[u].nextOfDef)
        if (s->uses->uses[u].inst == x)
            return true;
    return false;
}

// Every writer of register reg (class 0) becomes live with all it writes.
i32 makeWritersLive(SCM_SHADER_INFO_KRV* sh, u32 reg) {
    SCM_COMPILE_STATE_KRV* s = state(sh);
    u32 cursor = SCM_NONE;
    for (u32 d = scmFindNextDefForReg_krv(sh, reg, &cursor), g = 0; d != SCM_NONE && g++ <= s->defs->count;
         d = scmFindNextDefForReg_krv(sh, reg, &cursor)) {
        MIR_INST_KRV* y = s->defs->defs[d].inst;
        if (!scmIsRealMirInst_krv(y))
            continue;
        // The channels are added even when y is already live, because an earlier reader may have
        // asked for fewer of them.
        if (isNarrowable(y))
            y->dstLiveMask |= narrowChannels(y);
        const i32 r = makeLive(sh, y, false);
        if (r < 0)
            return r;
    }
    return SCM_OK;
}

// The hull-shader outputs a relative read through the output tables may reach.
i32 hullOutputsLive(SCM_SHADER_INFO_KRV* sh, const MIR_SRC_REG& src) {
    SCM_COMPILE_STATE_KRV* s = state(sh);
    // The fork flag chooses which of the two output sets applies. Bit 4n + c stands for the
    // register at that offset from the base, so group 2, channel 3 is base + 11.
    const u32* set = (src.srcFlags & SCM_SRCF_HS_FORK) ? s->hsOutBitsA : s->hsOutBitsB;
    for (u32 n = 0; n <= s->hsLastGroup && n < 32u; ++n) {
        for (u32 c = 0; c < 4; ++c) {
            if (!scmBitTest(set, 4u * n + c))
                continue;
            const i32 r = makeWritersLive(sh, SCM_REG_HS_OUTPUT_BASE + 4u * n + c);
            if (r < 0)
                return r;
        }
    }
    return SCM_OK;
}

// Source slot s of x reads through class 0 or 1: every register it may name.
i32 sourceLive(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* x, u32 s) {
    const MIR_SRC_REG& src = x->src[s];
    i32 r = SCM_OK;
    // A relative read needs two things alive: the writers of the index register, and whatever the
    // index may select. The second part is an indexed range, the hull outputs or all inputs.
    if (src.kind == SCM_MK_R_I || src.kind == SCM_MK_R_XS) {
        if ((r = useClass(sh, SCM_CLASS_CRF)) < 0)
            return r;
        // All four channels are offered without working out which is read. scmFindLiveInsts keeps
        // only definitions with a usage at x, so the unread channels add nothing.
        for (u32 c = 0; c < 4 && r >= 0; ++c)
            r = scmFindLiveInsts(sh, x, s, channelReg(src.regNum, c));   // the index register
        if (r < 0)
            return r;
        if (src.kind == SCM_MK_R_XS) {
            SCM_XSHARP_INFO_KRV* xs = scmGetXSharpInfo_krv(sh, src.indexReg);
            if (xs != nullptr)
                r = scmFindLiveInsts(sh, x, s, xs->firstReg);
        } else if (src.srcFlags & SCM_SRCF_HS_OUT_REL) {
            r = hullOutputsLive(sh, src);
        } else if (!(state(sh)->deadPassFlags & SCM_DCE_INPUT_DEFS_LIVE)) {
            // The index could pick any input register, so all their writers become live. The flag
            // keeps this walk over the whole shader to one run per pass.
            r = scmAddInputDefInstToLive_krv(sh);
        }
        return r;
    }
    if (src.kind != SCM_MK_R && src.kind != SCM_MK_P)
        return SCM_OK;
    if ((r = useClass(sh, src.kind == SCM_MK_P ? SCM_CLASS_PRED : SCM_CLASS_CRF)) < 0)
        return r;
    // An indexed register is reduced to the start of its 256-register range and its channels
    // follow on linearly, whereas an ordinary register wraps inside its quad.
    const u32 base = src.regNum >= SCM_REG_INDEXED_BASE ? (src.regNum & ~255u) : src.regNum;
    for (u32 c = 0; c < 4 && r >= 0; ++c)
        r = scmFindLiveInsts(sh, x, s, src.regNum >= SCM_REG_INDEXED_BASE ? base + c : channelReg(base, c));
    return r;
}

// One live instruction: everything it needs becomes live.
i32 processLive(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* x) {
    // Follows the different ways an instruction depends on others: group and control flow first,
    // then registers its destination field reads, address and link registers, sources and
    // predicates. Each useClass call changes the current tables, so each lookup has to follow the
    // call for its own class.
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, x->routineIndex);
    BASIC_BLOCK* blk = scmGetBlock_krv(sh, x->routineIndex, x->blockIndex);
    const bool combinedBefore = x->prev != nullptr && (x->prev->mirFlags & SCM_MIRF_GROUP_NEXT);
    i32 r = SCM_OK;
    // Control is looked at once per routine and block; walkMark and visited record that. A member
    // of a combination always makes the call, because the same function also makes its neighbours
    // live.
    if (combinedBefore || (x->mirFlags & SCM_MIRF_GROUP_NEXT) || rt == nullptr || blk == nullptr || !rt->walkMark ||
        !blk->visited)
        r = scmFindLiveInsts(sh, x, SCM_NONE, SCM_NONE);
    // A relative destination reads the register it is addressed through, so the writers of that
    // register are needed although it stands in the destination field.
    if (r >= 0 && (x->opcode & SCM_EUA_DST) && (x->dstKind == SCM_MK_R_I || x->dstKind == SCM_MK_R_XS)) {
        if ((r = useClass(sh, SCM_CLASS_CRF)) >= 0)
            for (u32 c = 0; c < 4 && r >= 0; ++c)
                r = scmFindLiveInsts(sh, x, SCM_NONE, channelReg(x->dstReg, c));
    }
    const bool address = (x->mirFlags & SCM_MIRF(17)) || ((x->opcode & SCM_EUA_DST) && x->dstKind == SCM_MK_ADR) ||
                         (hasSource(x, 0) && x->src[0].kind == SCM_MK_ADR);
    if (r >= 0 && address && (r = useClass(sh, SCM_CLASS_ADR)) >= 0)
        r = scmFindLiveInsts(sh, x, SCM_NONE, 0);
    if (r >= 0 && x->opcode == EU_OP_BLR && (r = useClass(sh, SCM_CLASS_LR)) >= 0)
        r = scmFindLiveInsts(sh, x, SCM_NONE, 0);
    // ITMS stores the register in its destination field, so that register is a value read and not
    // one written.
    if (r >= 0 && x->opcode == EU_OP_ITMS && x->dstKind == SCM_MK_R && (r = useClass(sh, SCM_CLASS_CRF)) >= 0)
        for (u32 c = 0; c < 4 && r >= 0; ++c)
            r = scmFindLiveInsts(sh, x, SCM_NONE, channelReg(x->dstReg, c));
    for (u32 slot = 0; slot < 3 && r >= 0; ++slot)
        if (hasSource(x, slot))
            r = sourceLive(sh, x, slot);
    // Predicate registers read by any valid slot must stay defined, or the instruction would
    // execute on an undefined condition.
    for (u32 p = 0; p < SCM_PRED_SLOTS && r >= 0; ++p) {
        if (!x->pred[p].valid)
            continue;
        if ((r = useClass(sh, SCM_CLASS_PRED)) >= 0)
            r = scmFindLiveInsts(sh, x, SCM_NONE, x->pred[p].reg);
    }
    return r;
}

template <typename F>
void forEachInst(SCM_SHADER_INFO_KRV* sh, F f) {
    // Blocks start at index 2, and the first unused one ends the routine. Unreachable blocks are
    // passed over, so their instructions are neither marked nor deleted by the callbacks.
    SCM_COMPILE_STATE_KRV* s = state(sh);
    for (u32 r = 0; r < sh->routineCount && s->routines != nullptr; ++r) {
        ROUTINE_KRV* rt = &s->routines[r];
        for (u32 b = 2; rt->blocks != nullptr && b < rt->blockCapacity && rt->blocks[b].used; ++b) {
            BASIC_BLOCK* blk = &rt->blocks[b];
            if (blk->unreachable)
                continue;
            for (MIR_INST_KRV* m = blk->firstMir; m != nullptr;) {
                // Both the end test and the next pointer are taken before the callback, because
                // the callback may delete m and change the block's last instruction.
                const bool last = m == blk->lastMir;
                MIR_INST_KRV* next = m->next;
                f(r, rt, blk, m);
                if (last)
                    break;
                m = next;
            }
        }
    }
}

// Shrinks the repeat of y to its highest needed repetition; a repetition is
// needed unless its definition is absent or unneeded.
template <typename Unneeded>
void shrinkRepeat(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* y, Unneeded unneeded) {
    // The low two bits hold the repetitions after the first. Only trailing ones can go: with a
    // repeat of 3, needing repetitions 0 and 1 gives 1, but needing 0 and 2 gives 2, since
    // repetition 1 lies between them.
    const u32 repeat = y->auxValue & 3u;
    if (repeat == 0 || y->dstKind != SCM_MK_R || y->dstReg >= SCM_REG_INPUT_BASE ||
        (y->mirFlags2 & SCM_MIRF2_GROUPREPEAT_MASK) || (y->mirFlags & SCM_MIRF_GROUP_NEXT))
        return;
    u32 highest = SCM_NONE;
    for (u32 k = 0; k <= repeat; ++k) {
        const u32 d = scmFindDefForInst_krv(sh, channelReg(y->dstReg, k), y, 1);
        if (d != SCM_NONE && !unneeded(d))
            highest = k;
    }
    // When no repetition is needed the count stays as it is; removing a wholly unread instruction
    // is left to the deletion step.
    if (highest != SCM_NONE && highest < repeat) {
        y->auxValue = (y->auxValue & ~3u) | highest;
        sh->compileState->deadPassFlags |= SCM_DCE_NARROWED;
    }
}

// The narrowing shared by both write-mask operations (class 0).
template <typename Unneeded>
void narrowByDefs(SCM_SHADER_INFO_KRV* sh, Unneeded unneeded) {
    // The two callers differ only in what they call unneeded: having no usage at all, or having
    // only dead readers. A change sets SCM_DCE_NARROWED, which later makes the pass build the
    // class-0 tables again.
    SCM_COMPILE_STATE_KRV* s = state(sh);
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    if (s->defs == nullptr || s->defs->defs == nullptr)
        return;
    for (u32 d = 0; d < s->defs->count; ++d) {
        const DEFINITION_KRV& def = s->defs->defs[d];
        MIR_INST_KRV* y = def.inst;
        // Inputs, outputs and the indexed ranges are read where the tables show no usage.
        if (!scmIsRealMirInst_krv(y) || y->dstKind != SCM_MK_R || y->dstReg >= SCM_REG_INPUT_BASE ||
            (def.flags & SCM_DEF_INDEXED_RANGE) || def.channel > 3u || !unneeded(d))
            continue;
        // Each definition stands for one channel, so one bit goes at a time: a sample writing 0xF
        // whose channel 2 is unneeded is left with 0xB.
        const u32 bit = 1u << def.channel;
        if (isSample(y) && (y->opcode & SCM_EUA_SAMPLE) && (y->texWord & bit)) {
            y->texWord &= ~bit;
            s->deadPassFlags |= SCM_DCE_NARROWED;
        } else if ((isMemLoad(y) || isItml(y)) && (y->dstWriteMask & bit)) {
            y->dstWriteMask &= ~bit;
            s->deadPassFlags |= SCM_DCE_NARROWED;
        }
    }
    const bool vertex = scmShaderType_krv(sh) == SCM_TYPE_VERTEX;
    const bool pixel = scmShaderType_krv(sh) == SCM_TYPE_PIXEL;
    // Repeats are shrunk in a second walk. In a vertex shader only ITML qualifies; elsewhere
    // opcodes 0x1100 to 0x1107 and 0x1400 to 0x1441 do too, the latter in pixel shaders only for
    // version tokens above 0xFFFF0103.
    forEachInst(sh, [&](u32, ROUTINE_KRV*, BASIC_BLOCK*, MIR_INST_KRV* y) {
        const u32 op = op16(y);
        const bool ild = op >= 0x1100u && op <= 0x1107u;
        const bool intp = op >= 0x1400u && op <= 0x1441u && (!pixel || sh->versionToken > 0xFFFF0103u);
        if (isItml(y) || (!vertex && (ild || intp)))
            shrinkRepeat(sh, y, unneeded);
    });
}

}  // namespace

// ---------------------------------------------------------------------------
// The live list.
// ---------------------------------------------------------------------------
i32 scmAllocateDeadListSpace(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = state(sh);
    // There is one flag for each element of the instruction pool, indexed by poolIndex, so
    // instructions allocated later fall outside the array.
    u32 n = scmGetAllocatedElementCount_krv(&sh->mirPool);
    if (n == 0)
        n = 1;
    void* flags = nullptr;
    void* list = nullptr;
    // The size is checked in 64 bits first; the 32-bit product n * 4u is evaluated only once it is
    // known not to wrap.
    if (static_cast<u64>(n) * 4u > 0x7FFFFFFFull ||
        scmAllocateCompilerMemory_krv(sh->compilerInfo, n * 4u, &flags) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    if (scmAllocateCompilerMemory_krv(sh->compilerInfo, 64u * sizeof(LIVE_ENTRY_KRV), &list) != SCM_OK) {
        scmFreeCompilerMemory_krv(sh->compilerInfo, flags);
        return SCM_E_OUTOFMEMORY;
    }
    std::memset(flags, 0, static_cast<size_t>(n) * 4u);   // unknown instructions count as live
    s->deadFlags = static_cast<u32*>(flags);
    s->deadFlagsCapacity = n;
    s->liveList = static_cast<LIVE_ENTRY_KRV*>(list);
    s->liveCapacity = 64;
    s->liveCount = 0;
    s->liveHead = SCM_NONE;
    s->maxInstId = 0;
    return SCM_OK;
}

i32 scmAddMirToLivelist(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* inst) {
    SCM_COMPILE_STATE_KRV* s = state(sh);
    if (s->liveList == nullptr)
        return SCM_E_OUTOFMEMORY;
    if (s->liveCount >= s->liveCapacity) {
        void* list = s->liveList;
        u32 capacity = s->liveCapacity;
        if (scmReallocateCompilerMemory_krv(sh->compilerInfo, &list, &capacity, 64, sizeof(LIVE_ENTRY_KRV)) != SCM_OK)
            return SCM_E_OUTOFMEMORY;
        s->liveList = static_cast<LIVE_ENTRY_KRV*>(list);
        s->liveCapacity = capacity;
    }
    // Entries are only appended and never reused. Growth may move the array, so an entry must be
    // addressed by index and not held by pointer across this call.
    const u32 e = s->liveCount++;
    s->liveList[e].next = SCM_NONE;
    s->liveList[e].inst = inst;
    // An empty head means the list has been drained. If entry 4 was the last one taken, entry 5
    // becomes the head and entry 6 is then linked behind 5.
    if (s->liveHead == SCM_NONE)
        s->liveHead = e;
    else if (e > 0)
        s->liveList[e - 1].next = e;   // entries are appended in order: the tail is the one before
    return SCM_OK;
}

// ---------------------------------------------------------------------------
// The initial live set.
// ---------------------------------------------------------------------------
i32 scmInitDeadcodeList(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = state(sh);
    i32 r = scmAllocateDeadListSpace(sh);
    if (r < 0)
        return r;
    for (u32 k = 0; k < sh->routineCount && s->routines != nullptr; ++k) {
        ROUTINE_KRV* rt = &s->routines[k];
        // The control marks are cleared first, since a value left from an earlier run would make
        // processLive skip the branches and returns of that routine or block.
        rt->walkMark = 0;
        for (u32 b = 2; rt->blocks != nullptr && b < rt->blockCapacity && rt->blocks[b].used; ++b)
            rt->blocks[b].visited = 0;
    }
    const u32* atExit = class0AtExit(sh);
    forEachInst(sh, [&](u32, ROUTINE_KRV*, BASIC_BLOCK*, MIR_INST_KRV* m) {
        if (r < 0)
            return;
        // Bits left from an earlier run would keep an instruction from being narrowed.
        m->mirFlags2 &= ~kLiveAll;
        if (m->poolIndex + 1u > s->maxInstId)
            s->maxInstId = m->poolIndex + 1u;
        const bool dst = (m->opcode & SCM_EUA_DST) != 0;
        bool live;
        // An output write counts from the start only if its value is still there at the exit. One
        // that is overwritten before then is a candidate, and can still become live through a
        // reader.
        if (dst && m->dstKind == SCM_MK_R && inOutputRange(m->dstReg)) {
            scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
            live = hasEffect(m) || reachesExit(sh, m, false, atExit);
        } else if (isRetained(sh, m)) {
            scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
            // A retained write into an indexed range is the exception among retained instructions:
            // it still has to have an effect or reach the exit.
            live = !(dst && m->dstKind == SCM_MK_R && m->dstReg >= SCM_REG_INDEXED_BASE) || hasEffect(m) ||
                   reachesExit(sh, m, false, atExit);
        } else {
            live = false;
        }
        // This overrides the decision above for writes to the fixed predicate. It also leaves the
        // predicate tables selected, which is why the branches above choose class 0 again before
        // each lookup.
        if (dst && m->dstKind == SCM_MK_P && m->dstReg == SCM_PRED_ALWAYS) {
            if ((r = useClass(sh, SCM_CLASS_PRED)) < 0)
                return;
            live = hasEffect(m) || reachesExit(sh, m, true, nullptr);
        }
        if (m->poolIndex >= s->deadFlagsCapacity)
            return;   // made after the flags: stays live
        if (live) {
            m->mirFlags2 |= kLiveAll;
            r = scmAddMirToLivelist(sh, m);
            return;
        }
        s->deadFlags[m->poolIndex] = 1u;
        // A candidate starts with no live channels and each live reader adds the ones it takes, so
        // the mask is complete only after the work list has drained.
        if (isNarrowable(m))
            m->dstLiveMask = 0;
    });
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    return r;
}

// ---------------------------------------------------------------------------
// Propagation.
// ---------------------------------------------------------------------------
i32 scmFindLiveInsts(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* x, u32 slot, u32 reg) {
    // Marks what x needs in one respect: with reg as SCM_NONE its control flow, otherwise the
    // definitions of reg in the current class. It only queues instructions, and processLive
    // handles their own needs later, so there is no recursion through the shader.
    SCM_COMPILE_STATE_KRV* s = state(sh);
    i32 r = SCM_OK;
    // A combination stays whole: the members before x and after it.
    for (MIR_INST_KRV* p = x->prev; p != nullptr && (p->mirFlags & SCM_MIRF_GROUP_NEXT) && r >= 0; p = p->prev)
        r = makeLive(sh, p, true);
    for (MIR_INST_KRV* n = x; n->next != nullptr && (n->mirFlags & SCM_MIRF_GROUP_NEXT) && r >= 0; n = n->next)
        r = makeLive(sh, n->next, true);
    if (r < 0)
        return r;
    if (isDead(sh, x)) {
        s->deadFlags[x->poolIndex] = 0u;
        x->mirFlags2 &= ~kLiveAll;
    }
    if (reg == SCM_NONE) {
        // Control: the returns of the routine, and the branches into x's block.
        ROUTINE_KRV* rt = scmGetRoutine_krv(sh, x->routineIndex);
        BASIC_BLOCK* blk = scmGetBlock_krv(sh, x->routineIndex, x->blockIndex);
        if (rt == nullptr || blk == nullptr || rt->blocks == nullptr)
            return SCM_OK;
        // Once anything in a routine is live, all its returns must stay or control would run past
        // its end. The mark makes this a single walk per routine.
        if (!rt->walkMark) {
            rt->walkMark = 1;
            for (u32 b = 2; b < rt->blockCapacity && rt->blocks[b].used && r >= 0; ++b) {
                BASIC_BLOCK* bb = &rt->blocks[b];
                for (MIR_INST_KRV* m = bb->unreachable ? nullptr : bb->firstMir; m != nullptr && r >= 0;
                     m = m == bb->lastMir ? nullptr : m->next)
                    if (m->opcode == EU_OP_BLR)
                        r = makeLive(sh, m, true);
            }
        }
        if (r < 0 || blk->visited)
            return r;
        // Only a branch aimed at this block is needed to get here; falling through needs no
        // instruction. Calls and returns are excluded. A branch made live has its own block
        // processed in turn, so control dependence spreads backwards.
        for (u32 p = 0; p < SCM_BLOCK_PRED_SLOTS && r >= 0; ++p) {
            if (blk->pred[p] == SCM_NONE || blk->pred[p] >= rt->blockCapacity)
                continue;
            BASIC_BLOCK* pb = &rt->blocks[blk->pred[p]];
            for (MIR_INST_KRV* m = pb->unreachable ? nullptr : pb->firstMir; m != nullptr && r >= 0;
                 m = m == pb->lastMir ? nullptr : m->next) {
                if ((m->opcode & SCM_EUA_BRANCH) && m->instClass != SCM_FLOW_CALL &&
                    m->instClass != SCM_FLOW_CALL_COND && m->instClass != SCM_FLOW_RET &&
                    m->branchTargetBlock == static_cast<i32>(x->blockIndex))
                    r = makeLive(sh, m, true);
            }
        }
        blk->visited = 1;
        return r;
    }
    // Data: the definitions of reg that reach x and that x reads.
    if (s->defs == nullptr || s->defs->defs == nullptr)
        return SCM_OK;
    const u32 web = scmFindMirRegNoWeb_krv(sh, reg, x, 1);
    if (web == SCM_NONE || web >= s->webs->count)
        return SCM_OK;
    const bool crf = s->currentClass == SCM_CLASS_CRF;
    // A relative or indexed read can land on any channel, so all channels the writer puts out have
    // to be kept.
    const bool wholeRead = reg >= SCM_REG_INDEXED_BASE ||
                           (slot < 3 && (x->src[slot].kind == SCM_MK_R_I || x->src[slot].kind == SCM_MK_R_XS));
    u32 guard = 0;
    for (u32 d = s->webs->webs[web].firstDef; d != SCM_NONE && d < s->defs->count && guard++ <= s->defs->count;
         d = s->defs->defs[d].nextInWeb) {
        const DEFINITION_KRV& def = s->defs->defs[d];
        MIR_INST_KRV* y = def.inst;
        if (!scmIsRealMirInst_krv(y) || !usedBy(sh, d, x))
            continue;
        // The live channels add up over the readers: a sample writing 0x7 with readers of channels
        // 0 and 2 ends with 0x5, and channel 1 can be dropped.
        if (crf && isNarrowable(y)) {
            if (wholeRead || (def.flags & SCM_DEF_INDEXED_RANGE) || def.channel > 3u)
                y->dstLiveMask |= narrowChannels(y);
            else
                y->dstLiveMask |= (1u << def.channel) & narrowChannels(y);
        }
        // The instruction is made live without the full mask, which is what leaves room for
        // narrowing it by the channels gathered above.
        if ((r = makeLive(sh, y, false)) < 0)
            return r;
    }
    return SCM_OK;
}

i32 scmAddInputDefInstToLive_krv(SCM_SHADER_INFO_KRV* sh) {
    // The flag is set before the walk, so sourceLive does not ask for the same work again.
    state(sh)->deadPassFlags |= SCM_DCE_INPUT_DEFS_LIVE;
    i32 r = SCM_OK;
    forEachInst(sh, [&](u32, ROUTINE_KRV*, BASIC_BLOCK*, MIR_INST_KRV* m) {
        if (r >= 0 && (m->opcode & SCM_EUA_DST) && m->dstKind == SCM_MK_R && m->dstReg >= SCM_REG_INPUT_BASE &&
            m->dstReg <= SCM_REG_INPUT_END) {
            if (isNarrowable(m))
                m->dstLiveMask |= narrowChannels(m);
            r = makeLive(sh, m, false);
        }
    });
    return r;
}

// ---------------------------------------------------------------------------
// Narrowing.
// ---------------------------------------------------------------------------
void scmSetMinimumWritemasks_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = state(sh);
    // A definition without any usage is unneeded whatever is live, so this can run before the dead
    // flags exist.
    narrowByDefs(sh, [&](u32 d) { return s->defs->defs[d].firstUse == SCM_NONE; });
}

void scmSetMinimumWritemasksByDeadMask_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = state(sh);
    // A pseudo instruction such as the exit counts as a live reader. This has to run between the
    // end of the work list and the deletion, while the flags are final and the usages still point
    // to existing instructions.
    narrowByDefs(sh, [&](u32 d) {
        for (u32 u = s->defs->defs[d].firstUse, g = 0; u != SCM_NONE && u < s->uses->count && g++ <= s->uses->count;
             u = s->uses->uses[u].nextOfDef) {
            MIR_INST_KRV* user = s->uses->uses[u].inst;
            if (!scmIsRealMirInst_krv(user) || !isDead(sh, user))
                return false;
        }
        return true;
    });
}

// ---------------------------------------------------------------------------
// Deletion.
// ---------------------------------------------------------------------------
u32 scmIsCopySame(SCM_SHADER_INFO_KRV* sh, const MIR_INST_KRV* m) {
    (void)sh;
    // Returns 1 for a move that leaves its register unchanged, so it can go even when live. A
    // source modifier or a destination shift on FMOV would alter the value and rules it out.
    const bool mov = m->opcode == EU_OP_MOV;
    const bool fmov = m->opcode == EU_OP_FMOV && m->src[0].modifier == 0 && m->dstShift == 0;
    if (!mov && !fmov)
        return 0;
    if ((m->dstResultMod != 0 && m->dstResultMod != 2) || m->pred[SCM_PRED_GUARD].valid)
        return 0;
    // A broadcast source reads one channel into every repetition: no copy onto itself then.
    if ((m->src[0].chanBits & SCM_CHAN_BROADCAST) && (m->auxValue & 3u) != 0)
        return 0;
    // For a relative source the number names the index register, so equal numbers would not mean
    // equal values.
    if (m->src[0].kind == SCM_MK_R_I || m->src[0].kind == SCM_MK_R_XS)
        return 0;
    return m->src[0].regNum == m->dstReg && m->src[0].kind == m->dstKind ? 1u : 0u;
}

namespace {

// After x is gone, an input-range channel it read that no live reader needs
// any more loses its used flag.
void releaseInputChannel(SCM_SHADER_INFO_KRV* sh, u32 reg) {
    SCM_COMPILE_STATE_KRV* s = state(sh);
    u32 cursor = SCM_NONE;
    bool found = false;
    for (u32 d = scmFindNextDefForReg_krv(sh, reg, &cursor), g = 0; d != SCM_NONE && g++ <= s->defs->count;
         d = scmFindNextDefForReg_krv(sh, reg, &cursor)) {
        found = true;
        for (u32 u = s->defs->defs[d].firstUse, h = 0; u != SCM_NONE && u < s->uses->count && h++ <= s->uses->count;
             u = s->uses->uses[u].nextOfDef) {
            // The instruction being deleted still has its dead flag and so does not hold the
            // channel itself. One live or pseudo reader of any of the register's definitions is
            // enough to keep the flag.
            MIR_INST_KRV* user = s->uses->uses[u].inst;
            if (!scmIsRealMirInst_krv(user) || !isDead(sh, user))
                return;
        }
    }
    // Four registers make one slot, so the register at SCM_REG_INPUT_BASE + 6 is in slot 1. A
    // register without any definition in the tables keeps its flag.
    const u32 slot = (reg - SCM_REG_INPUT_BASE) / 4u, ch = reg & 3u;
    if (found && slot < SCM_IO_SLOTS)
        sh->inputMap.entry[slot][ch].flags &= static_cast<u8>(~SCM_IOF_USED);
}

}  // namespace

u32 scmDeleteDeadInsts(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = state(sh);
    // The flag is cleared here and then reports this run's changes, telling the pass whether the
    // blocks have to be rebuilt.
    s->stateFlags &= ~SCM_STF_BLOCKS_CHANGED;
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    u32 changed = 0;
    forEachInst(sh, [&](u32 r, ROUTINE_KRV*, BASIC_BLOCK* blk, MIR_INST_KRV* m) {
        const bool dead = isDead(sh, m);
        // Only live writers without the full mask are narrowed. An empty dstLiveMask is left
        // alone, and input registers and above are excluded because they can be read without a
        // usage in the tables.
        if (!dead && isNarrowable(m) && m->dstKind == SCM_MK_R && m->dstReg < SCM_REG_INPUT_BASE &&
            (m->mirFlags2 & kLiveAll) != kLiveAll && (m->dstLiveMask & 0xFu) != 0) {
            const u32 keep = m->dstLiveMask & 0xFu;
            if ((m->dstWriteMask & 0xFu) != keep || (isSample(m) && (m->texWord & 0xFu) != keep))
                changed = 1;
            m->dstWriteMask = keep;
            if (isSample(m))
                m->texWord = (m->texWord & ~0xFu) | keep;
        }
        // ITML and ITMS stay even when flagged dead. A copy onto itself is deleted even when it is
        // live.
        if (m->opcode == EU_OP_ITML || m->opcode == EU_OP_ITMS || !(dead || scmIsCopySame(sh, m)))
            return;
        // Removing a branch alters the edges, and removing a block's only instruction empties it,
        // so in both cases the flow graph no longer describes the code.
        if ((m->opcode & SCM_EUA_BRANCH) || m->opcode == EU_OP_JUMP || (blk->firstMir == m && blk->lastMir == m))
            s->stateFlags |= SCM_STF_BLOCKS_CHANGED;
        for (u32 k = 0; k < 3; ++k) {
            if (!hasSource(m, k) || m->src[k].kind != SCM_MK_R)
                continue;
            for (u32 c = 0; c < 4; ++c) {
                const u32 reg = channelReg(m->src[k].regNum, c);
                // The usage leaves its web before the instruction is deleted, so the tables keep
                // no reference to it. An input channel is released only when the reader is dead,
                // not when it goes as a copy onto itself.
                if (reg < SCM_REG_INPUT_BASE) {
                    const u32 web = scmFindMirRegNoWeb_krv(sh, reg, m, 1);
                    if (web != SCM_NONE)
                        scmRemoveNonDupUsageFromWeb_krv(sh, web, m);
                } else if (dead && reg <= SCM_REG_INPUT_END && scmFindMirRegNoDef_krv(sh, reg, m, 1) != SCM_NONE) {
                    releaseInputChannel(sh, reg);
                }
            }
        }
        scmDeleteMirInst_krv(sh, r, blk, m);
        changed = 1;
    });
    // Done after the walk, because the walk itself runs over these blocks. The caller has to
    // rebuild them before anything else uses them.
    if (s->stateFlags & SCM_STF_BLOCKS_CHANGED)
        scmDestroyBasicBlockAndFlowGraphInfo_krv(sh);
    return changed;
}

// Gives the comparison for swapped operands, not its negation: a > b is the same as b < a, so GT
// becomes LT and not LE. Modes not listed come back unchanged.
u32 scmRevertCmpOp(u32 mode) {
    switch (mode) {
    case SCM_CMP_GT: return SCM_CMP_LT;
    case SCM_CMP_LT: return SCM_CMP_GT;
    case SCM_CMP_GE: return SCM_CMP_LE;
    case SCM_CMP_LE: return SCM_CMP_GE;
    default: return mode;
    }
}

// ---------------------------------------------------------------------------
// The pass.
// ---------------------------------------------------------------------------
namespace {

// Class-0 webs from the instructions as they stand; the flow records stay
// when asked (the initial live set reads the solution at the exit).
i32 buildClass0(SCM_SHADER_INFO_KRV* sh, bool keepFlow) {
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    return scmBuildCurrentClassTables_krv(sh, keepFlow);
}

}  // namespace

// Builds class 0, finds the initial live set, drains the work list, then narrows and deletes. The
// steps share the dead flags and live list in the compile state, which are released on failure as
// well as on success.
i32 scmDeadcodeElimination_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = state(sh);
    if (s == nullptr || s->routines == nullptr || sh->routineCount == 0)
        return SCM_OK;
    s->deadPassFlags = 0;
    s->deadFlags = nullptr;
    s->liveList = nullptr;
    // A failed growth during marking may show only in this status bit, so its value is remembered
    // to tell a new failure from an old one.
    const u32 oomBefore = sh->compileStatus & SCM_STATUS_OUT_OF_MEMORY;
    i32 status = buildClass0(sh, true);
    if (status >= 0) {
        scmSetMinimumWritemasks_krv(sh);
        // The initial set reads the definitions that reach the exit, so the flow records are freed
        // only after this call.
        status = scmInitDeadcodeList(sh);
        scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
        scmFreeRoutineFlowSpace(sh);
    }
    while (status >= 0 && s->liveHead != SCM_NONE) {
        // The next link is saved as the new head before processing, which may append entries and
        // move the array.
        const u32 e = s->liveHead;
        s->liveHead = s->liveList[e].next;
        status = processLive(sh, s->liveList[e].inst);
    }
    // Nothing is deleted on tables a failed growth left incomplete.
    if (status >= 0 && (sh->compileStatus & SCM_STATUS_OUT_OF_MEMORY) != oomBefore)
        status = SCM_E_OUTOFMEMORY;
    if (status >= 0) {
        scmSetMinimumWritemasksByDeadMask_krv(sh);
        const u32 changed = scmDeleteDeadInsts(sh);
        // Blocks and flow graphs come before the webs, since the class-0 build works from them. It
        // is needed after narrowing too, because the old tables would still list channels that are
        // no longer written.
        if (s->stateFlags & SCM_STF_BLOCKS_CHANGED)
            status = scmRebuildBlocksAndFlowGraphs_krv(sh);
        // The passes after this one read the class-0 tables: they describe
        // the instructions that are left.
        if (status >= 0 && (changed || (s->deadPassFlags & SCM_DCE_NARROWED)))
            status = buildClass0(sh, false);
        scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
        if (status >= 0 && s->ifConvert && (sh->optionFlags & SCM_OPT_BIT(SCM_OPT_DCE_35))) {
            status = scmSampleToBranch_krv(sh);
            if (s->deadPassFlags & SCM_DCE_SAMPLE_MOVED) {
                // The tables are built again even if the step failed after moving something, and
                // the earlier error takes precedence over one from this build.
                const i32 b = buildClass0(sh, false);
                if (status >= 0)
                    status = b;
            }
        }
        if (status >= 0 && s->ifConvert && (sh->optionFlags & SCM_OPT_BIT(SCM_OPT_DCE_39)))
            scmSkipIfConversion_krv(sh);
    }
    scmFreeCompilerMemory_krv(sh->compilerInfo, s->deadFlags);
    scmFreeCompilerMemory_krv(sh->compilerInfo, s->liveList);
    s->deadFlags = nullptr;
    s->liveList = nullptr;
    s->deadFlagsCapacity = s->liveCapacity = s->liveCount = 0;
    s->liveHead = SCM_NONE;
    // The other classes' tables are released while class 0 is kept for later passes. The freeing
    // works on the current class, so each one is selected first and class 0 selected again at the
    // end.
    for (u32 c = SCM_CLASS_PRED; c <= SCM_CLASS_ADR; ++c) {
        scmSetRegisterAllocType_krv(sh, c);
        scmFreeWebsDefsUsesSpace(sh);
    }
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    // Clearing the flags makes the next run build the other classes afresh instead of trusting
    // tables that have just been freed.
    s->deadPassFlags = 0;
    return status;
}
