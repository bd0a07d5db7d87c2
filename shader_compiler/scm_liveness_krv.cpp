// Live definitions of the current class (0 or 1): the block vectors made by
// walking each block backward, the backward solve, the removal of live
// ranges that begin at the shader's entry without a definition, and the
// instruction-by-instruction update of the interference builder's working
// sets. Pixel shaders also get the alpha marks of EMITALPHA's inputs here.

#include <cstring>

#include "scm_dfa.h"
#include "scm_flowfuncs.h"
#include "scm_regmap.h"

namespace {

// Counts channels within the group of four that holds reg, wrapping at the end: register 7 with c
// = 2 gives 5, not 9. Destination and source registers both go through this, so the two sides
// agree on which register a channel means.
u32 channelReg(u32 reg, u32 c) { return ((reg + c) & 3u) + (reg & ~3u); }

bool routineRecursive(SCM_SHADER_INFO_KRV* sh, const MIR_INST_KRV* m) {
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, m->routineIndex);
    return rt != nullptr && (rt->routineFlags & SCM_RTF_RECURSIVE);
}

// Operations whose sources are read for the first channel only, even when the instruction repeats.
// The source loop of liveUpdate stops at them once c is above 0.
bool singleChannelSourceOp(u32 op) {
    return op == 0x0E00u || op == 0x0E02u || op == 0x0400u || (op >= 0x1001u && op <= 0x143Fu && op != 0x112Au && op != 0x112Bu);
}

// The block-vector form: kill = decided here, gen = the decision.
struct BlockSink {
    BLOCKFLOW_KRV* e;
    // Instructions are fed in from last to first, so a later call comes from an earlier
    // instruction and overrides what was noted before. In the end a set kill bit means that the
    // block itself decides whether the definition is live at its top, and gen holds the answer;
    // without the kill bit the value at the block's exit counts.
    void kill(u32 d) {
        scmBitSet(e->kill, d);
        scmBitClear(e->gen, d);
    }
    void live(u32 d) {
        scmBitSet(e->kill, d);
        scmBitSet(e->gen, d);
    }
    void clearNode(u32) {}
    void setNode(u32) {}
};

// The working-set form of the interference builder.
struct WorkSink {
    SCM_SHADER_INFO_KRV* sh;
    u32* nodes;
    u32* defs;
    // Goes from a definition to its web and from there to the interference node. SCM_NONE stands
    // for a definition without a usable web, and the callers then leave the node set alone.
    u32 nodeOf(u32 d) {
        SCM_COMPILE_STATE_KRV* s = sh->compileState;
        const u32 w = s->defs->defs[d].web;
        return s->webs->webs != nullptr && w < s->webs->count ? s->webs->webs[w].node : SCM_NONE;
    }
    void clearNode(u32 d) {
        const u32 n = nodeOf(d);
        if (n != SCM_NONE && nodes != nullptr)
            scmBitClear(nodes, n);
    }
    // All definitions of a web share one node, so the node may only go when none of them is live
    // any more. With definitions 4 and 9 in a web, both live, killing 4 leaves the node set and
    // killing 9 then clears it. The definition's own bit must be cleared before the scan, or the
    // scan would find it.
    void kill(u32 d) {
        scmBitClear(defs, d);
        SCM_COMPILE_STATE_KRV* s = sh->compileState;
        const u32 w = s->defs->defs[d].web;
        if (s->webs->webs == nullptr || w >= s->webs->count)
            return;
        for (u32 x = s->webs->webs[w].firstDef; x != SCM_NONE && x < s->defs->count; x = s->defs->defs[x].nextInWeb)
            if (scmBitTest(defs, x))
                return;
        clearNode(d);
    }
    // Takes a node number, unlike clearNode, which takes a definition.
    void setNode(u32 n) {
        if (nodes != nullptr && n != SCM_NONE)
            scmBitSet(nodes, n);
    }
    void live(u32 d) {
        scmBitSet(defs, d);
        const u32 n = nodeOf(d);
        if (n != SCM_NONE && nodes != nullptr)
            scmBitSet(nodes, n);
    }
};

// The usages of every instruction, while the analysis fills the block
// vectors: a read's reaching definitions are then found among the reader's
// own usages instead of along every definition's chain.
struct ReaderIndex {
    u32* head;        // by MIR pool index: first usage by the instruction
    u32* next;        // by usage: next usage by the same instruction
    u32* defOf;       // by usage: its definition
    u32 instCount;
};
// Set only while scmLiveVarAnalysis_krv fills the block vectors and null at other times. It points
// to a local variable of that function, so it has to be reset before the function returns.
thread_local const ReaderIndex* t_readers = nullptr;

// Every definition that reaches inst's read of `reg`.
template <class F>
void forEachReaching(SCM_SHADER_INFO_KRV* sh, u32 reg, MIR_INST_KRV* inst, F&& fn) {
    // The index covers the instructions that were in the pool when it was built; one with a higher
    // pool index uses the chains below. An instruction's list mixes the usages of all its
    // registers, hence the match against reg.
    if (t_readers != nullptr && inst->poolIndex < t_readers->instCount) {
        DEFINITIONS_LIST_KRV* d = sh->compileState->defs;
        for (u32 u = t_readers->head[inst->poolIndex]; u != SCM_NONE; u = t_readers->next[u])
            if (scmDefMatchesReg_krv(&d->defs[t_readers->defOf[u]], reg))
                fn(t_readers->defOf[u]);
        return;
    }
    u32 d = SCM_NONE, u = SCM_NONE;
    for (u32 ok = scmFindFirstDefForUsage_krv(sh, reg, inst, &d, &u); ok;
         ok = scmFindNextDefForUsage_krv(sh, reg, inst, &d, &u))
        fn(d);
}

// Builds the reader index in one allocation; null (the chains are walked
// instead) when it cannot be had.
void* buildReaderIndex(SCM_SHADER_INFO_KRV* sh, ReaderIndex* x) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    const u32 insts = scmGetElementCount_krv(&sh->mirPool);
    const u32 usages = s->uses->count;
    // One word per instruction for head and one per usage for each of the two other arrays, plus
    // one so the size is never zero: 100 instructions and 300 usages need 701 words, or 2804
    // bytes. The sum is made in 64 bits so that it cannot wrap before the limit is tested.
    const u64 words = static_cast<u64>(insts) + 2ull * usages + 1u;
    void* mem = nullptr;
    if (words * 4u > 0x7FFFFFFFull ||
        scmAllocateCompilerMemory_krv(sh->compilerInfo, static_cast<u32>(words * 4u), &mem) != SCM_OK)
        return nullptr;
    x->head = static_cast<u32*>(mem);
    x->next = x->head + insts;
    x->defOf = x->next + usages;
    x->instCount = insts;
    for (u32 i = 0; i < insts; ++i)
        x->head[i] = SCM_NONE;
    // Chain order backwards, so each instruction's list comes out in chain order.
    for (u32 d = s->defs->count; d-- > 0;) {
        // Two passes per definition. For uses 2, 7, 9 the first pass stores in defOf the usage
        // before each one and ends with 9 on top. The second visits 9, 7, 2 and puts each at the
        // head of its reader's list, so a single reader ends up with 2, 7, 9. Definitions are
        // taken from last to first for the same reason.
        u32 stack = SCM_NONE;
        for (u32 u = s->defs->defs[d].firstUse; u != SCM_NONE && u < usages; u = s->uses->uses[u].nextOfDef) {
            x->defOf[u] = stack;   // reversed temporarily
            stack = u;
        }
        for (u32 u = stack; u != SCM_NONE;) {
            // The link to the earlier usage must be read before the same slot receives its final
            // value.
            const u32 older = x->defOf[u];
            x->defOf[u] = d;
            const MIR_INST_KRV* m = s->uses->uses[u].inst;
            // The exit marker is not a real instruction, so it is ruled out before poolIndex is
            // read. Such usages get a definition but appear in no reader's list.
            if (m != SCM_PSEUDO_EXIT_INST && m != nullptr && m->poolIndex < insts) {
                x->next[u] = x->head[m->poolIndex];
                x->head[m->poolIndex] = u;
            }
            u = older;
        }
    }
    return mem;
}

template <class F>
void forEachDefOfReg(SCM_SHADER_INFO_KRV* sh, u32 reg, F&& fn) {
    // The lookup keeps its place in cursor; starting from SCM_NONE makes it begin with the first
    // definition of the register.
    u32 cursor = SCM_NONE;
    for (u32 d = scmFindNextDefForReg_krv(sh, reg, &cursor); d != SCM_NONE; d = scmFindNextDefForReg_krv(sh, reg, &cursor))
        fn(d);
}

// A call earlier in the routine than `inst` that may reach a recursive routine.
bool recursiveCallBefore(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* inst) {
    // Goes by the order of instructions in the routine, not by control flow, so a call in a branch
    // that is not taken also counts. One call may have several possible callees, and a single
    // recursive one is enough.
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, inst->routineIndex);
    if (rt == nullptr)
        return false;
    for (MIR_INST_KRV* m = rt->firstMir; m != nullptr && m != inst; m = m->next) {
        if (m->instClass == SCM_FLOW_CALL || m->instClass == SCM_FLOW_CALL_COND) {
            u32 cursor = SCM_NONE, callee = 0;
            while (scmFindNextRoutineIndex_krv(sh, m->targetInterface, &cursor, m->callSite, &callee)) {
                ROUTINE_KRV* q = scmGetRoutine_krv(sh, callee);
                if (q != nullptr && (q->routineFlags & SCM_RTF_RECURSIVE))
                    return true;
            }
        }
        if (m == rt->lastMir)
            break;
    }
    return false;
}

// True for a block outside loops. With notIfAny set, the block must also not end in an IFANY. An
// unknown block gives false, so the callers then clear nothing.
bool inTopLevelBlock(SCM_SHADER_INFO_KRV* sh, const MIR_INST_KRV* m, bool notIfAny) {
    BASIC_BLOCK* b = scmGetBlock_krv(sh, m->routineIndex, m->blockIndex);
    if (b == nullptr || b->loopDepth != 0)
        return false;
    return !notIfAny || b->lastMir == nullptr || b->lastMir->opcode != EU_OP_IFANY;
}

// The definitions a class-0 indexed output write (destination kind 1) makes.
template <class F>
void forEachImplicitOutput(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* m, F&& fn) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    // Hull-shader relative writes stay on one channel and reach the outputs whose bit is set in
    // the matching set, which has room for 128 bits: with channel 1 the bits tried are 1, 5, 9 and
    // so on, at most up to 125.
    if (scmShaderType_krv(sh) == SCM_TYPE_HULL && (m->dstFlags & SCM_DSTF_HS_REL)) {
        const u32 ch = (m->dstFlags & SCM_DSTF_CHAN_MASK) >> SCM_DSTF_CHAN_SHIFT;
        const u32* set = (m->dstFlags & SCM_DSTF_HS_FORK) ? s->hsOutBitsA : s->hsOutBitsB;
        for (u32 k = 0; k <= s->hsLastGroup && 4u * k + ch < 128u; ++k)
            if (scmBitTest(set, 4u * k + ch))
                fn(SCM_REG_HS_OUTPUT_BASE + 4u * k + ch);
        return;
    }
    // Other indexed output writes may hit any channel of the output groups from first to last,
    // both included: groups 2 and 3 give offsets 8 to 15. If first is greater than last, nothing
    // is reported.
    for (u32 k = sh->firstOutputGroup & 0xFFu; k <= (sh->lastOutputGroup & 0xFFu); ++k)
        for (u32 c = 0; c < 4; ++c)
            fn(SCM_REG_OUTPUT_BASE + 4u * k + c);
}

bool isLoadRuleWriter(u32 opcode) {
    const u32 op = scmEuOp16(opcode);
    return (op >= 0x1000u && op <= 0x1107u) || op == 0x0E02u || op == 0x0E03u || op == 0x1811u || op == 0x1813u ||
           op == 0x112Au;
}

template <class Sink>
void liveUpdate(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* inst, Sink& sink, bool working) {
    // Applies one instruction, seen from below, to the live state. Within a channel the
    // destination is killed before the sources are made live, so a register that is both read and
    // written stays live above the instruction. The same steps serve the block vectors (working
    // false) and the interference builder's sets (working true); the sink decides what kill and
    // live mean.
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    DEFINITIONS_LIST_KRV* defs = s->defs;
    const u32 cls = s->currentClass == SCM_CLASS_PRED ? SCM_CLASS_PRED : SCM_CLASS_CRF;
    const u32 K = cls == SCM_CLASS_PRED ? SCM_MK_P : SCM_MK_R;
    u32 srcMask = 0, srcRegs[3] = {0, 0, 0}, dstReg = 0, aux = 0;
    int hasDst = 0;
    scmGetSingleInstRegs_krv(sh, inst, &srcMask, srcRegs, &hasDst, &dstReg, &aux);
    const u32 op = scmEuOp16(inst->opcode);
    // EMITCLR covers all four channels whatever its auxValue says. For the others the low two bits
    // give the number of channels after the first.
    const u32 repeat = inst->opcode == EU_OP_EMITCLR ? 3u : (inst->auxValue & 3u);
    const bool recursive = routineRecursive(sh, inst);
    // In a recursive routine a write does not have to end the register's older values. The block
    // form skips destination kills there for class 0, and the working form only once a call that
    // may recurse stands earlier in the routine.
    const bool skipDst = working ? recursive && recursiveCallBefore(sh, inst) : recursive && cls != SCM_CLASS_PRED;
    // A guarded write may not happen, so the other definitions of the register can still be needed
    // above it. Only the instruction's own definition is killed in that case.
    const bool realGuard = scmMirGuardReg_krv(inst) != SCM_NONE;
    const u32 written = scmMirWrittenChannels_krv(inst);
    // With firstOnly set, the first reaching definition is made live and the rest are passed over,
    // although the walk itself runs to its end.
    auto makeLiveReaching = [&](u32 reg, bool firstOnly = false) {
        bool done = false;
        forEachReaching(sh, reg, inst, [&](u32 d) {
            if (!done)
                sink.live(d);
            done = firstOnly;
        });
    };
    auto killAllOf = [&](u32 reg) { forEachDefOfReg(sh, reg, [&](u32 d) { sink.kill(d); }); };
    for (u32 c = 0; c <= repeat; ++c) {
        // 1. The destination of the class.
        if (!skipDst && hasDst && inst->opcode != EU_OP_ITMS && inst->dstKind == K && (written & (1u << c))) {
            // The `continue` below leaves the whole channel, so its sources and implicit reads are
            // not handled either when the write has no definition of its own.
            const u32 reg = channelReg(inst->dstReg, c);
            const u32 d = scmFindDefForInst_krv(sh, reg, inst, 1);
            if (d == SCM_NONE)
                continue;   // no definition of its own: the channel is done
            sink.kill(d);
            if (!realGuard && (!working || reg < SCM_REG_OUTPUT_BASE))
                killAllOf(reg);
        }
        // 2. Indexed destinations (class 0), once per instruction.
        if (cls == SCM_CLASS_CRF && c == 0 && (inst->opcode & SCM_EUA_DST)) {
            if (inst->dstKind == SCM_MK_R_XS) {
                SCM_XSHARP_INFO_KRV* xs = scmGetXSharpInfo_krv(sh, inst->dstIndexReg);
                const u32 d = xs != nullptr ? scmFindDefForInst_krv(sh, xs->firstReg, inst, 1) : SCM_NONE;
                const bool topLevel = working && inTopLevelBlock(sh, inst, false);
                // A valid d also proves that xs is not null, since the lookup gives SCM_NONE
                // without it; the use of xs->firstReg below depends on that. Only a definition
                // that is still marked as the sole one may end a range.
                if (d != SCM_NONE && (defs->defs[d].flags & SCM_DEF_INDEXED_RANGE) &&
                    (defs->defs[d].flags2 & SCM_DEF2_SOLE)) {
                    if (working) {
                        // The working form drops the node but keeps the definition's bit, and does
                        // so only outside loops.
                        if (topLevel)
                            sink.clearNode(d);
                    } else {
                        sink.kill(d);
                        killAllOf(xs->firstReg);
                    }
                }
                if (inst->dstIndexKind != SCM_MK_ILPC)
                    makeLiveReaching(inst->dstReg, topLevel);
            } else if (inst->dstKind == SCM_MK_R_I) {
                // A hull-shader phase's write through an index changes one of
                // the outputs it may reach and leaves the others as they were:
                // their values (an earlier instance's among them, when the
                // phase runs as a routine called once per instance) stay live
                // across it, so it kills none of its implicit definitions.
                const bool mayWrite = scmShaderType_krv(sh) == SCM_TYPE_HULL && (inst->dstFlags & SCM_DSTF_HS_REL);
                const bool clearOnly = working && inTopLevelBlock(sh, inst, true);
                forEachImplicitOutput(sh, inst, [&](u32 reg) {
                    if (mayWrite)
                        return;
                    const u32 d = scmFindDefForInst_krv(sh, reg, inst, 1);
                    // Outputs without a definition by this instruction, or whose definition has
                    // lost its sole mark, are left live.
                    if (d == SCM_NONE || !(defs->defs[d].flags & SCM_DEF_IO_REG) ||
                        !(defs->defs[d].flags2 & SCM_DEF2_SOLE))
                        return;
                    if (working) {
                        if (clearOnly)
                            sink.clearNode(d);
                        return;
                    }
                    sink.kill(d);
                    killAllOf(reg);
                });
                // The register in dstReg is itself read by the indexed write, so its value must be
                // live above the instruction.
                makeLiveReaching(inst->dstReg);
            }
        }
        // 3. Sources.
        for (u32 si = 0; si < 3; ++si) {
            if (!(srcMask & (1u << si)))
                continue;
            MIR_SRC_REG& src = inst->src[si];
            // A broadcast source reads the same channel on each repeat, so it was handled
            // completely at c = 0.
            if (c > 0 && (src.chanBits & SCM_CHAN_BROADCAST))
                continue;
            if (src.kind == K) {
                // For these opcodes a mask in mirFlags says which channels of source 0 are really
                // read. Marking the others live would lengthen their ranges for nothing. The next
                // test does the same for source 1 with the write mask in mirFlags2.
                if (si == 0 && (op == 0x1800u || op == 0x1801u || op == 0x1808u || (op >= 0x1810u && op <= 0x18E0u) ||
                                (op >= 0x0F00u && op <= 0x0FFFu && op != 0x0FF0u)) &&
                    !((inst->mirFlags >> (SCM_MIRF_CHAN_SHIFT + c)) & 1u))
                    continue;
                if (si == 1 && (op == 0x1812u || op == 0x1813u || op == 0x1816u || op == 0x1817u || op == 0x181Au ||
                                op == 0x181Bu || (op >= 0x1880u && op <= 0x18B0u)) &&
                    !((inst->mirFlags2 >> (SCM_MIRF2_MEMWRITE_SHIFT + c)) & 1u))
                    continue;
                if (c > 0 && singleChannelSourceOp(op))
                    break;
                if (c > 0 && (op == 0x400u || op == 0x500u) && (inst->auxValue & 3u) == 1u &&
                    !(inst->mirFlags & SCM_MIRF_REPEAT_ENCODED))
                    continue;
                // A read makes every definition that can reach it live, not just the nearest one.
                // The alpha mark is handed on in the same step, because here both the reader and
                // the definition are known.
                forEachReaching(sh, channelReg(src.regNum, c), inst, [&](u32 d) {
                    sink.live(d);
                    scmSetAlphaCalculation_dst(sh, inst, d, si, c);
                });
                if (working && cls == SCM_CLASS_CRF) {
                    // A load read in its own block keeps all its channels' webs live here.
                    forEachReaching(sh, channelReg(src.regNum, c), inst, [&](u32 d) {
                        MIR_INST_KRV* L = defs->defs[d].inst;
                        // The marker and null tests stand first because L is read right after
                        // them. The rule applies only if L is another instruction of the same
                        // block and this one is its first usage.
                        if (L == SCM_PSEUDO_ENTRY_INST || L == nullptr || L == inst || !isLoadRuleWriter(L->opcode) ||
                            L->routineIndex != inst->routineIndex || L->blockIndex != inst->blockIndex ||
                            scmFindFirstUsageForFullMask_krv(sh, L) != inst)
                            return;
                        // Goes through all channels the load covers, not only those read here.
                        // Just the nodes are set; the definition bits stay as they are.
                        for (u32 k = 0; k <= (L->auxValue & 3u); ++k) {
                            const u32 web = scmFindMirRegNoWeb_krv(sh, channelReg(L->dstReg, k), L, 0);
                            if (web != SCM_NONE && web < s->webs->count)
                                sink.setNode(s->webs->webs[web].node);
                        }
                    });
                }
            } else if (cls == SCM_CLASS_CRF && src.kind == SCM_MK_R_XS) {
                // An indexed read may touch any element, so the definitions reaching the array's
                // first register are made live as well. The register in regNum counts as read
                // unless the index kind is ILPC.
                if (src.indexKind != SCM_MK_ILPC)
                    makeLiveReaching(src.regNum);
                SCM_XSHARP_INFO_KRV* xs = scmGetXSharpInfo_krv(sh, src.indexReg);
                if (xs != nullptr)
                    makeLiveReaching(xs->firstReg);
            } else if (cls == SCM_CLASS_CRF && src.kind == SCM_MK_R_I) {
                makeLiveReaching(src.regNum);
                // Which output is read is known only at run time, so each one the set allows on
                // this channel is kept live, with the same 128-bit limit as for the writes.
                if (src.srcFlags & SCM_SRCF_HS_OUT_REL) {
                    const u32 s0 = (src.chanBits & SCM_CHAN_SEL_MASK) >> SCM_CHAN_SEL_SHIFT;
                    const u32* set = (src.srcFlags & SCM_SRCF_HS_FORK) ? s->hsOutBitsA : s->hsOutBitsB;
                    for (u32 k = 0; k <= s->hsLastGroup && 4u * k + s0 < 128u; ++k)
                        if (scmBitTest(set, 4u * k + s0))
                            makeLiveReaching(SCM_REG_HS_OUTPUT_BASE + 4u * k + s0);
                }
            }
        }
        // 4. Implicit reads.
        if (cls == SCM_CLASS_PRED) {
            // The guard predicate is read by the instruction although it is not among its three
            // sources.
            if (inst->pred[SCM_PRED_GUARD].valid)
                makeLiveReaching(inst->pred[SCM_PRED_GUARD].reg);
        } else {
            // ITMS reads the register in its destination field. This is why the destination step
            // above leaves it out and it is made live here instead.
            if (inst->opcode == EU_OP_ITMS && c == 0 && inst->dstKind != SCM_MK_VOID)
                makeLiveReaching(inst->dstReg);
            // A read through an index into the inputs may hit any of them, so channel c of each
            // declared input slot is made live.
            if ((inst->opcode & SCM_EUA_SRC0) && inst->src[0].kind == SCM_MK_R_I &&
                !(inst->src[0].srcFlags & SCM_SRCF_HS_OUT_REL)) {
                u32 slot = SCM_NONE;
                while (scmGetNextIoDeclared_krv(&sh->inputMap, &slot))
                    makeLiveReaching(SCM_REG_INPUT_BASE + 4u * slot + c);
            }
        }
    }
}

}  // namespace

void scmUpdateLiveVarFlow_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* inst, BLOCKFLOW_KRV* entry) {
    // Has to be called from the last instruction of a block to the first, because kill and gen
    // keep the most recent decision for each definition.
    if (sh->compileState == nullptr || sh->compileState->defs == nullptr || inst == nullptr || entry == nullptr)
        return;
    BlockSink sink{entry};
    liveUpdate(sh, inst, sink, false);
}

void scmUpdateWorkingLiveVarFlow_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* inst, u32* liveNodes, u32* liveDefs) {
    // liveNodes may be null, and then only the definitions are followed; liveDefs is required.
    if (sh->compileState == nullptr || sh->compileState->defs == nullptr || inst == nullptr || liveDefs == nullptr)
        return;
    WorkSink sink{sh, liveNodes, liveDefs};
    liveUpdate(sh, inst, sink, true);
}

MIR_INST_KRV* scmFindFirstUsageForFullMask_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* inst) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr || s->defs == nullptr || s->uses == nullptr || inst == nullptr)
        return nullptr;
    // Takes the lowest usage index among the first uses of the four channels, so "first" refers to
    // the numbering of usages. A channel without uses holds SCM_NONE, which is never below best.
    // The instruction returned may be the exit marker, so test it before reading through it.
    u32 best = SCM_NONE;
    for (u32 c = 0; c < 4; ++c) {
        const u32 d = scmFindDefForInst_krv(sh, channelReg(inst->dstReg, c), inst, 1);
        if (d != SCM_NONE && s->defs->defs[d].firstUse < best)
            best = s->defs->defs[d].firstUse;
    }
    if (best == SCM_NONE || best >= s->uses->count)
        return nullptr;
    return s->uses->uses[best].inst;
}

void scmSetAlphaCalculation_dst(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* inst, u32 def, u32 source, u32 channel) {
    (void)source;
    (void)channel;
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (scmShaderType_krv(sh) != SCM_TYPE_PIXEL || s->currentClass > SCM_CLASS_PRED)
        return;
    // The mark spreads backward: EMITALPHA marks itself and the writer of what it reads, and when
    // the backward walk comes to that writer, the writer passes the mark on to the instructions
    // that feed it.
    if (inst->opcode == EU_OP_EMITALPHA)
        inst->mirFlags |= SCM_MIRF_ALPHA;
    if ((inst->mirFlags & SCM_MIRF_ALPHA) && def < s->defs->count) {
        MIR_INST_KRV* w = s->defs->defs[def].inst;
        if (w != nullptr && w != SCM_PSEUDO_ENTRY_INST)
            w->mirFlags |= SCM_MIRF_ALPHA;
    }
}

// ---------------------------------------------------------------------------
// Live ranges without a definition.
// ---------------------------------------------------------------------------
u32 scmFindAndClearNoDefineLiveForEntryBlock_krv(ROUTINE_KRV* routines, DEFINITIONS_LIST_KRV* defs) {
    ROUTINE_FLOW_KRV* f = routines[0].flow;
    if (f == nullptr || f->count == 0)
        return 0;
    // The entry block is the last element of routine 0's flow. A definition that is live at its
    // exit and not decided inside it is live at the very start of the shader, where nothing has
    // written it yet.
    BLOCKFLOW_KRV* e = &f->blocks[f->count - 1];
    u32 cleared = 0;
    for (u32 d = 0; d < defs->count; ++d) {
        if (!scmBitTest(e->solution, d) || scmBitTest(e->kill, d))
            continue;
        const MIR_INST_KRV* m = defs->defs[d].inst;
        // Values that really exist at the entry keep their ranges, as do indexed writes with index
        // kind 0.
        if (m == SCM_PSEUDO_ENTRY_INST || (m != nullptr && m->dstKind == SCM_MK_R_XS && m->dstIndexKind == 0))
            continue;
        // The outputs a hull-shader phase's write through an index may reach
        // are live from the entry whenever a path skips the write (a phase
        // loop of no pass, an earlier output of the range): that liveness is
        // kept, so the phase's temporaries never take their registers.
        if (m != nullptr && m->dstKind == SCM_MK_R_I && (m->dstFlags & SCM_DSTF_HS_REL))
            continue;
        scmBitClear(e->solution, d);
        cleared = 1;
    }
    // The caller goes through the other blocks only if something was cleared here.
    return cleared;
}

void scmFindClearNoDefineLiveForSuccBlock_krv(BLOCKFLOW_KRV* pred, BLOCKFLOW_KRV* succ, DEFINITIONS_LIST_KRV* defs,
                                              const u32* liveFromOthers) {
    for (u32 d = 0; d < defs->count; ++d) {
        // Live at the block's top: the block's own decision if it made one, otherwise what is live
        // at its exit. Only definitions live here but not at the predecessor's exit are of
        // interest.
        const bool liveIn = scmBitTest(succ->kill, d) ? scmBitTest(succ->gen, d) : scmBitTest(succ->solution, d);
        if (scmBitTest(pred->solution, d) || !liveIn)
            continue;
        // At a join, a definition another predecessor still carries live
        // reaches the block that way: its liveness through the block stays.
        const bool reachedOtherwise = liveFromOthers != nullptr && scmBitTest(liveFromOthers, d);
        // A range that merely passes through the block can be cut. In the other case the block
        // itself reads the value, so its liveness cannot be removed; the definition loses its sole
        // mark instead, and liveUpdate then no longer lets an indexed write end it.
        if (scmBitTest(succ->solution, d) && !scmBitTest(succ->kill, d)) {
            if (!reachedOtherwise)
                scmBitClear(succ->solution, d);
        } else {
            defs->defs[d].flags2 &= static_cast<u8>(~SCM_DEF2_SOLE);
        }
    }
}

void scmRecoverRemovedDefineInSmallPrevBlock_krv(BLOCKFLOW_KRV* from, BLOCKFLOW_KRV* to, DEFINITIONS_LIST_KRV* defs) {
    for (u32 d = 0; d < defs->count; ++d) {
        // Works the other way round: what is live at the exit of `from` but not at the top of `to`
        // is put back into the exit set of `to`.
        const bool liveIn = scmBitTest(to->kill, d) ? scmBitTest(to->gen, d) : scmBitTest(to->solution, d);
        if (scmBitTest(from->solution, d) && !liveIn)
            scmBitSet(to->solution, d);
    }
}

namespace {

// The definitions live at the exit of a predecessor of `succ` other than
// block `from`, ORed into `out` (w words).
void liveFromOtherPredecessors(ROUTINE_KRV* rt, ROUTINE_FLOW_KRV* f, u32 from, u32 succ, u32 w, u32* out) {
    for (u32 k = 0; k < w; ++k)
        out[k] = 0;
    const BASIC_BLOCK* s = &rt->blocks[succ];
    for (u32 p = 0; p < SCM_BLOCK_PRED_SLOTS; ++p) {
        const u32 pb = s->pred[p];
        if (pb == SCM_NONE || pb == from || pb >= rt->blockCapacity)
            continue;
        const u32 pi = scmBlockFlowIndex(&rt->blocks[pb]);
        // A flow index is trusted only if the element it names points back at the same block.
        if (pi >= f->count || f->blocks[pi].block != pb)
            continue;   // a block outside the flow reaches nothing
        for (u32 k = 0; k < w; ++k)
            out[k] |= f->blocks[pi].solution[k];
    }
}

void removeNoDefineLiveRanges(SCM_SHADER_INFO_KRV* sh, u32 w, u32* others) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    // If nothing was cleared at the entry, there is nothing to carry forward and the flow is left
    // untouched.
    if (!scmFindAndClearNoDefineLiveForEntryBlock_krv(s->routines, s->defs))
        return;
    for (u32 r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = &s->routines[r];
        ROUTINE_FLOW_KRV* f = rt->flow;
        if (f == nullptr || rt->blocks == nullptr)
            continue;
        for (u32 i = f->count; i-- > 0;) {
            BASIC_BLOCK* b = &rt->blocks[f->blocks[i].block];
            // Flow indices and visited marks are set afresh, since the walk below looks successors
            // up through them.
            scmBlockFlowIndex(b) = i;
            b->visited = 0;
        }
        // Counts down from the entry block, so in routine 0 the cut starts where the first bits
        // were cleared and moves forward from there.
        for (u32 i = f->count; i-- > 1;) {
            const u32 b = f->blocks[i].block;
            for (u32 k = 0; k < 2; ++k) {
                const u32 sb = rt->blocks[b].succ[k];
                if (sb == SCM_NONE || sb >= rt->blockCapacity)
                    continue;
                BASIC_BLOCK* succ = &rt->blocks[sb];
                // A call block ends the work for all remaining routines too. Ranges not yet
                // handled simply stay live.
                if (succ->flowType == SCM_FLOW_CALL || succ->flowType == SCM_FLOW_CALL_COND)
                    return;
                const u32 si = scmBlockFlowIndex(succ);
                if (si >= f->count || f->blocks[si].block != sb)
                    continue;
                liveFromOtherPredecessors(rt, f, b, sb, w, others);
                scmFindClearNoDefineLiveForSuccBlock_krv(&f->blocks[i], &f->blocks[si], s->defs, others);
                // A successor with a lower number lies behind the current block. Cutting there may
                // have removed liveness that its other successor needs, so that one is repaired
                // from the current block's exit set.
                if (b > sb) {
                    for (u32 j = 0; j < 2; ++j) {
                        const u32 t = succ->succ[j];
                        if (t == SCM_NONE || t == b || t >= rt->blockCapacity)
                            continue;
                        const u32 ti = scmBlockFlowIndex(&rt->blocks[t]);
                        if (ti < f->count && f->blocks[ti].block == t)
                            scmRecoverRemovedDefineInSmallPrevBlock_krv(&f->blocks[i], &f->blocks[ti], s->defs);
                    }
                } else if (succ->visited) {
                    scmRecoverRemovedDefineInSmallPrevBlock_krv(&f->blocks[i], &f->blocks[si], s->defs);
                }
                succ->visited = 1;
            }
        }
    }
}

}  // namespace

void scmRemoveNoDefineLiveRange_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr || s->routines == nullptr || sh->routineCount == 0 || s->defs == nullptr)
        return;
    // Without room for the join test nothing is removed: every range stays live.
    const u32 w = (s->defs->count + 31) / 32;
    void* mem = nullptr;
    // The size is rounded up to whole 32-bit words, so 70 definitions take 3. The extra word keeps
    // the request above zero when there are no definitions.
    if (scmAllocateCompilerMemory_krv(sh->compilerInfo, (w + 1) * 4u, &mem) != SCM_OK)
        return;
    u32* others = static_cast<u32*>(mem);
    removeNoDefineLiveRanges(sh, w, others);
    scmFreeCompilerMemory_krv(sh->compilerInfo, mem);
}

// ---------------------------------------------------------------------------
// The analysis.
// ---------------------------------------------------------------------------
i32 scmLiveVarAnalysis_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr || s->routines == nullptr || s->defs == nullptr || sh->routineCount == 0)
        return SCM_OK;
    // One bit per definition; both sizes are zero when there are none, and the analysis still runs
    // through.
    const u32 n = s->defs->count;
    const u32 w = (n + 31) / 32;
    // Routine order and flow records have to exist before the vectors are filled, since the walk
    // below reads rt->flow of each routine without a test.
    if (scmFillRoutineOrder_krv(sh, false, false) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    for (u32 r = 0; r < sh->routineCount; ++r)
        if (scmSetupRoutineFlow_krv(sh, r, w, false) != SCM_OK)
            return SCM_E_OUTOFMEMORY;
    void* mem = nullptr;
    if (scmAllocateCompilerMemory_krv(sh->compilerInfo, (w + 1) * 4u, &mem) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    ReaderIndex readers;
    void* index = buildReaderIndex(sh, &readers);
    // Without the index the analysis stops here, gives back the solver's scratch memory and
    // reports the failure.
    if (index == nullptr) {
        scmFreeCompilerMemory_krv(sh->compilerInfo, mem);
        return SCM_E_OUTOFMEMORY;
    }
    t_readers = &readers;
    for (u32 r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = &s->routines[r];
        ROUTINE_FLOW_KRV* f = rt->flow;
        for (u32 i = 0; i < f->count; ++i) {
            BASIC_BLOCK* b = &rt->blocks[f->blocks[i].block];
            if (b->firstMir == nullptr)
                continue;
            // Walks from last to first, as the block vectors need, and stops at the block's first
            // instruction because the list goes on into the block before it.
            for (MIR_INST_KRV* m = b->lastMir; m != nullptr; m = m->prev) {
                scmUpdateLiveVarFlow_krv(sh, m, &f->blocks[i]);
                if (m == b->firstMir)
                    break;
            }
        }
    }
    // Cleared before the memory is freed, so that later lookups go back to the chains instead of
    // reading the released index.
    t_readers = nullptr;
    scmFreeCompilerMemory_krv(sh->compilerInfo, index);
    // Solves for the sets at the block exits from the kill and gen vectors just built. The ranges
    // without a definition are removed after that, because the removal works on these solved sets,
    // and the solver's result is what the caller receives.
    const u32 e = scmBackwardIterativeAnalysis_krv(sh, s->routineOrder, n, static_cast<u32*>(mem), SCM_DF_ROW_DU);
    scmFreeCompilerMemory_krv(sh->compilerInfo, mem);
    scmRemoveNoDefineLiveRange_krv(sh);
    return static_cast<i32>(e);
}
