// Shader compiler: sparse conditional constant propagation over the SSA view
// of all routines: lattice cells per defined channel and per phi, SSA edges,
// the executable-edge matrix, and the evaluation of one instruction channel.
//
// The lattice only moves down (undefined, then a constant or draw-time
// constant, then varying): a visit meets its new value with the stored one,
// so every run ends. A phi that a path reaches with a value its operands do
// not stand for (unknownIn), and an instruction that writes only part of its
// destination, are varying.
#include <cstring>

#include "scm_ssa.h"
#include "vog_format.h"

namespace {

SCM_COMPILE_STATE_KRV* st(SCM_SHADER_INFO_KRV* sh) { return sh->compileState; }
// Cell and edge pools, both work lists and the executable-edge matrix live in this one per-shader
// record, which scmInitSccpOpt_krv fills and scmDeinitSccpOpt_krv clears.
SCCP_INFO_KRV* info(SCM_SHADER_INFO_KRV* sh) { return &scmSsaContext_krv(sh)->sccp; }


bool inRange(u32 lo, u32 v, u32 hi) { return v >= lo && v <= hi; }
u32 lo16(const MIR_INST_KRV* m) { return scmEuOp16(m->opcode); }
bool isCompareBranch(const MIR_INST_KRV* m) { return inRange(0x1910, lo16(m), 0x1914); }
bool isMac(u32 lo) { return lo == 0x0802 || lo == 0x0882 || lo == 0x0883; }
bool isImul32Family(u32 lo) { return (lo & ~0x100u) == 0x0400; }
// The field holds the channel count less one, so 0 means one channel. Capping it at 3 keeps later
// indexing inside the four-entry lattice array.
u32 repeatOf(const MIR_INST_KRV* m) { return m->auxValue > 3 ? 3 : m->auxValue; }
bool partialWrite(const MIR_INST_KRV* m) {
    return (m->mirFlags & SCM_MIRF_NO_COPY) && (m->mirFlags & SCM_MIRF_OUTPUT_RANGE);
}

// Call this only after the cell's value has moved down. Each queued edge makes the main loop
// evaluate its reader again.
void queueUses(SCM_SHADER_INFO_KRV* sh, SCCP_LATTICE_CELL_KRV* cell) {
    for (SCCP_SSA_EDGE_KRV* e = cell->uses; e != nullptr; e = e->next)
        scmAddWorkItemToWorkList_krv(sh, &info(sh)->ssaList, e);
}

// Which source channel result channel c of the instruction reads.
u32 readChannel(const MIR_INST_KRV* m, u32 k, u32 c) {
    // These opcodes, and sources with the broadcast bit, feed source channel 0 to each result
    // channel. The range 0x1001 to 0x1440 has two exceptions, 0x112A and 0x112B, which read
    // channel by channel.
    const u32 lo = lo16(m);
    if (lo == 0x0E00 || lo == 0x0E02 || (inRange(0x1001, lo, 0x1440) && lo != 0x112A && lo != 0x112B) ||
        isImul32Family(lo) || (m->src[k].chanBits & SCM_CHAN_BROADCAST))
        return 0;
    return c;
}

// Only the fields that carry meaning for a state are compared, so stale payload in an undefined or
// varying value cannot look like a change and queue needless work.
bool sameValue(const SCCP_LATTICE_VALUE_KRV& a, const SCCP_LATTICE_VALUE_KRV& b) {
    if (a.state != b.state)
        return false;
    if (a.state == SCCP_CONSTANT)
        return a.value == b.value;
    if (a.state == SCCP_DRAWTIME)
        return a.value == b.value && a.modifier == b.modifier && a.saturate == b.saturate;
    return true;
}

// The meet of a stored value and a new evaluation: the lattice only moves down.
SCCP_LATTICE_VALUE_KRV meet(const SCCP_LATTICE_VALUE_KRV& old, const SCCP_LATTICE_VALUE_KRV& now) {
    // Undefined is the neutral element. Constant 5 met with 5 stays 5, 5 met with 7 is varying,
    // and a constant met with a draw-time constant is varying because the states differ.
    if (old.state == SCCP_UNDEFINED)
        return now;
    if (now.state == SCCP_UNDEFINED)
        return old;
    if (old.state == SCCP_VARYING || now.state == SCCP_VARYING || !sameValue(old, now))
        return SCCP_LATTICE_VALUE_KRV{SCCP_VARYING, 0, 0, 0};
    return old;
}

}  // namespace

SCCP_LATTICE_CELL_KRV* scmSccpNewCell_krv(SCM_SHADER_INFO_KRV* sh, u32 defKind, u32 channel, void* def) {
    // On a failed allocation the caller gets null and the context's failed flag is set. Callers
    // may carry on with the null, since initialisation tests the flag once at its end.
    void* p = scmAllocateFromLookasideList_krv(sh, &info(sh)->cellPool);
    if (p == nullptr) {
        scmSsaContext_krv(sh)->failed = 1;
        return nullptr;
    }
    std::memset(p, 0, sizeof(SCCP_LATTICE_CELL_KRV));
    SCCP_LATTICE_CELL_KRV* c = static_cast<SCCP_LATTICE_CELL_KRV*>(p);
    c->defKind = defKind;
    c->channel = channel;
    c->def = def;
    return c;
}

bool scmSccpAddEdge_krv(SCM_SHADER_INFO_KRV* sh, SCCP_LATTICE_CELL_KRV* from, u32 userIsPhi, void* user) {
    // A null source cell has no value that could change, so there is nothing to link and this
    // counts as success.
    if (from == nullptr)
        return true;
    // One edge per reader is enough, because a visit evaluates the whole instruction or phi again.
    // An instruction that reads the same cell through two sources is therefore linked once.
    for (SCCP_SSA_EDGE_KRV* e = from->uses; e != nullptr; e = e->next)
        if (e->user == user && e->userIsPhi == userIsPhi)
            return true;
    void* p = scmAllocateFromLookasideList_krv(sh, &info(sh)->edgePool);
    if (p == nullptr) {
        scmSsaContext_krv(sh)->failed = 1;
        return false;
    }
    SCCP_SSA_EDGE_KRV* e = static_cast<SCCP_SSA_EDGE_KRV*>(p);
    std::memset(e, 0, sizeof(*e));
    e->def = from;
    e->userIsPhi = userIsPhi;
    e->user = user;
    e->next = from->uses;
    from->uses = e;
    return true;
}

// ---------------------------------------------------------------------------
// Cells of definitions and uses.
// ---------------------------------------------------------------------------
u32 scmSccpLatticeChannels_krv(const MIR_INST_KRV* m) {
    // Compare branches and EU_OP_SETA get cells even without a destination register. For a branch
    // the cell holds the outcome of its condition, which scmSccpVisitExpr_krv uses to choose the
    // flow edge.
    if (!((m->opcode & SCM_EUA_DST) || isCompareBranch(m) || m->opcode == EU_OP_SETA))
        return 0;
    // One bit per repeated channel: an auxValue of 2 gives (1 << 3) - 1 = 7, so channels 0 to 2.
    // The masks below can only remove channels from this set.
    u32 mask = (1u << (repeatOf(m) + 1)) - 1u;
    const u32 lo = lo16(m);
    if (m->opcode & SCM_EUA_SAMPLE)
        mask &= m->texWord & 0xFu;
    // Clearing bit 2 folds opcode pairs together, so 0x1810 also matches 0x1814. For these opcodes
    // the write mask kept in mirFlags2 limits the channels.
    const u32 lm = lo & ~4u;
    if (lm == 0x1810 || lm == 0x1811 || lm == 0x1818 || lm == 0x1819 || inRange(0x1880, lo, 0x18B0))
        mask &= (m->mirFlags2 & SCM_MIRF2_MEMWRITE_MASK) >> SCM_MIRF2_MEMWRITE_SHIFT;
    return mask;
}

SCCP_LATTICE_CELL_KRV* scmSccpDefCell_krv(const MIR_INST_KRV* def, u32 reg) {
    const u32 lo = lo16(def);
    const u32 rep = repeatOf(def);
    u32 d = SCM_NONE;
    // A multiply-accumulate chain leaves its total in dstReg alone, so the last repeated channel's
    // cell stands for it. With a repeat of 3 that is lattice[3]; a query for another register
    // finds no cell.
    if (isMac(lo) || lo == 0x0500)
        d = reg == def->dstReg ? rep : SCM_NONE;
    else if (isImul32Family(lo) && rep >= 2)
        d = reg == def->dstReg ? rep : SCM_NONE;
    else
        for (u32 c = 0; c <= rep; ++c)
            if (scmSsaChannelReg_krv(def->dstReg, c) == reg) {
                d = c;
                break;
            }
    if (d == SCM_NONE || d > 3)
        return nullptr;
    // The lattice array is declared with instruction pointers but holds cells here, hence the
    // cast. The entry is null when the channel mask left this channel out.
    return reinterpret_cast<SCCP_LATTICE_CELL_KRV*>(def->lattice[d]);
}

// The cell of a defining phi or instruction for a variable register.
static SCCP_LATTICE_CELL_KRV* cellOfDef(void* def, bool isPhi, u32 reg) {
    if (def == nullptr)
        return nullptr;
    // A phi merges a single register channel and so owns one cell; reg matters only for
    // instructions, which can define several registers.
    if (isPhi)
        return static_cast<SCCP_LATTICE_CELL_KRV*>(static_cast<tagPHI_FUNCTION_KRV*>(def)->lattice);
    return scmSccpDefCell_krv(static_cast<MIR_INST_KRV*>(def), reg);
}

SCCP_LATTICE_CELL_KRV* scmSccpSourceCell_krv(SCM_SHADER_INFO_KRV* sh, const MIR_INST_KRV* m, u32 k, u32 c) {
    // The cell was resolved earlier by scmSccpLinkInst_krv and is only looked up here. Callers
    // treat a null result as varying.
    SCM_SSA_USE_KRV* u = scmSsaUse_krv(sh, m, k, c);
    return u != nullptr ? static_cast<SCCP_LATTICE_CELL_KRV*>(u->cell) : nullptr;
}

namespace {

// The value of a source channel that no definition reaches.
void sourceConstant(SCM_SHADER_INFO_KRV* sh, const MIR_INST_KRV* m, u32 k, u32 c, SCCP_LATTICE_VALUE_KRV* v) {
    // Start from varying, so that source kinds other than immediates and constant slots stay
    // unknown.
    const MIR_SRC_REG& s = m->src[k];
    *v = SCCP_LATTICE_VALUE_KRV{SCCP_VARYING, 0, 0, 0};
    // An immediate operand keeps its bits in regNum, so that field is the value itself.
    if (s.kind == SCM_MK_IMM) {
        v->state = SCCP_CONSTANT;
        v->value = s.regNum;
        return;
    }
    if (s.kind != SCM_MK_CONST_SLOT)
        return;
    // A broadcast source reads its base register whatever the channel; otherwise the channel
    // selects the register.
    const u32 reg = (s.chanBits & SCM_CHAN_BROADCAST) ? s.regNum : scmSsaChannelReg_krv(s.regNum, c);
    // With this version byte at 3 or below, the register packs a bank in bits 14 to 17 and a slot
    // in the low six bits. For 0x8025 that gives bank 2 and slot 37: bit 5 of definedMask[1], and
    // the value in values[9][1].
    if (((sh->versionToken >> 8) & 0xFFu) <= 3) {
        const u32 bank = (reg >> 14) & 0xFu;
        const u32 slot = reg & 63u;
        const SCM_CONST_GROUP_KRV& g = sh->constGroups[bank];
        // Only a channel the compiler itself filled is a compile-time constant.
        if ((g.definedMask[slot / 32] >> (slot % 32)) & 1u) {
            v->state = SCCP_CONSTANT;
            v->value = g.values[slot / 4][slot % 4];
            return;
        }
    }
    // The contents are known only at draw time, so the cell stores the register number. Two such
    // cells agree only when they name the same register with the same modifier and saturation.
    v->state = SCCP_DRAWTIME;
    v->value = reg;
}

template <class F>
void forEachBlockInst(BASIC_BLOCK* bb, F fn) {
    // The walk ends at lastMir even if that instruction has a successor in the list. The test for
    // the last one is taken before fn runs, so it does not depend on what fn changes.
    for (MIR_INST_KRV* m = bb->firstMir; m != nullptr; m = m->next) {
        MIR_INST_KRV* next = m->next;
        const bool last = m == bb->lastMir;
        fn(m);
        if (last)
            break;
        (void)next;
    }
}

}  // namespace

// Resolves and stores the cell of every source channel and phi operand of the
// instructions of one block, adding the SSA edges; used by initialisation and
// by branch unfolding for new copies.
void scmSccpLinkInst_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* m) {
    // Cells of all definitions that can reach this instruction must exist before this call,
    // because cellOfDef only looks them up.
    const u32 srcs = scmSsaSourceCount_krv(m);
    for (u32 k = 0; k < srcs; ++k)
        for (u32 c = 0; c < 4; ++c) {
            if (!scmSsaSourceReadsChannel_krv(m, k, c))
                continue;
            SCM_SSA_USE_KRV* u = scmSsaUse_krv(sh, m, k, c);
            if (u == nullptr)
                continue;
            if (m->src[k].ssaFlags & SCM_SSAF_HAS_DEF(c)) {
                // The defining phi or instruction is asked for the cell of the exact register this
                // channel reads, since one instruction may define several.
                u32 kind, reg;
                scmSsaSourceVariable_krv(m, k, c, &kind, &reg);
                u->cell = cellOfDef(u->def, (m->src[k].ssaFlags & SCM_SSAF_DEF_PHI(c)) != 0, reg);
                if (u->cell == nullptr) {
                    // A definition without a cell for this channel: varying.
                    SCCP_LATTICE_CELL_KRV* cell = scmSccpNewCell_krv(sh, 0, c, nullptr);
                    // This private cell starts at the bottom of the lattice and cannot change any
                    // more, so it needs no SSA edge.
                    if (cell != nullptr)
                        cell->latticeValue.state = SCCP_VARYING;
                    u->cell = cell;
                } else {
                    scmSccpAddEdge_krv(sh, static_cast<SCCP_LATTICE_CELL_KRV*>(u->cell), 0, m);
                }
            } else if (u->cell == nullptr) {
                // A channel without a definition gets its own cell, filled once from the operand.
                // No edge is added because its value does not depend on any visit. A cell that is
                // already present is kept when the instruction is linked again.
                SCCP_LATTICE_CELL_KRV* cell = scmSccpNewCell_krv(sh, 0, c, nullptr);
                if (cell != nullptr)
                    sourceConstant(sh, m, k, c, &cell->latticeValue);
                u->cell = cell;
            }
        }
    // EU_OP_ITMS gets one more edge from the definition behind source 2, looked up under the
    // instruction's own destination register, so a change of that value also triggers a visit.
    if (m->opcode == EU_OP_ITMS && (m->src[2].ssaFlags & SCM_SSAF_HAS_DEF(0))) {
        SCM_SSA_USE_KRV* u = scmSsaUse_krv(sh, m, 2, 0);
        if (u != nullptr)
            scmSccpAddEdge_krv(sh, cellOfDef(u->def, (m->src[2].ssaFlags & SCM_SSAF_DEF_PHI(0)) != 0, m->dstReg), 0, m);
    }
}

// Returns SCM_OK when the pass can run, 1 when the matrix would be too large and the optimisation
// is skipped, and SCM_E_OUTOFMEMORY on a failed allocation. The last two have already released
// everything set up here.
i32 scmInitSccpOpt_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_SSA_CONTEXT_KRV* ctx = scmSsaContext_krv(sh);
    SCCP_INFO_KRV* in = &ctx->sccp;
    st(sh)->stateFlags &= static_cast<u16>(~SCM_STF_BLOCKS_CHANGED);
    std::memset(in, 0, sizeof(*in));
    scmInitLookasideList_krv(sh, &in->cellPool, sizeof(SCCP_LATTICE_CELL_KRV), 64);
    scmInitLookasideList_krv(sh, &in->edgePool, sizeof(SCCP_SSA_EDGE_KRV), 64);
    scmCreateWorkList_krv(sh, sizeof(SCCP_FLOW_EDGE_KRV), &in->flowList);
    scmCreateWorkList_krv(sh, sizeof(SCCP_SSA_EDGE_KRV), &in->ssaList);
    // Set before the large allocations, because scmDeinitSccpOpt_krv does nothing without it and
    // the failure paths below rely on that call.
    ctx->sccpReady = 1;
    // All routines share the widest block range, so a block's node number is simply routine *
    // stride + block. Routines of 5 and 9 blocks give a stride of 11 and 22 nodes.
    u32 stride = 0;
    ROUTINE_KRV* rts = st(sh)->routines;
    for (u32 r = 0; r < sh->routineCount; ++r)
        if (rts[r].blockCount + 2 > stride)
            stride = rts[r].blockCount + 2;
    // The matrix has one row per node and one bit per possible target, so it grows with the square
    // of the node count. 22 nodes need one word per row and 88 bytes. The arithmetic is 64-bit so
    // the size test sees the true product.
    const u64 nodes = static_cast<u64>(sh->routineCount) * stride;
    const u64 rowWords = (nodes + 31) / 32;
    const u64 bytes = nodes * rowWords * 4u;
    if (bytes > SCM_SCCP_MAX_MATRIX_BYTES) {
        OS_PRINT(2, "scm: SSA optimisation skipped: the executable-edge matrix would take %llu bytes\n",
                 static_cast<unsigned long long>(bytes));
        scmDeinitSccpOpt_krv(sh);
        return 1;
    }
    void* mat = nullptr;
    void* exec = nullptr;
    // With no nodes both pointers stay null, and the propagation then returns at once.
    if (nodes > 0 && (scmAllocateCompilerMemory_krv(sh->compilerInfo, static_cast<u32>(bytes), &mat) != SCM_OK ||
                      scmAllocateCompilerMemory_krv(sh->compilerInfo, static_cast<u32>(nodes * 4u), &exec) != SCM_OK)) {
        // The matrix pointer is not yet stored in the record, so the cleanup call below would not
        // find it and it has to be freed here.
        scmFreeCompilerMemory_krv(sh->compilerInfo, mat);
        scmDeinitSccpOpt_krv(sh);
        return SCM_E_OUTOFMEMORY;
    }
    // The contents are not cleared here; scmSparseCondConstProp_krv zeroes both arrays at the
    // start of each run.
    in->matrix = static_cast<u32*>(mat);
    in->execInEdges = static_cast<u32*>(exec);
    in->stride = stride;
    in->rowWords = static_cast<u32>(rowWords);
    in->nodeCount = static_cast<u32>(nodes);
    // Cells of every phi and every defined channel.
    for (u32 r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = &rts[r];
        const u32 n = scmSsaUsedBlocks_krv(rt);
        for (u32 b = 0; b < n; ++b) {
            BASIC_BLOCK* bb = &rt->blocks[b];
            bb->visited = 0;
            // The cell's channel is the position of the phi's channel bit, so a chanBit of 4 gives
            // channel 2. A phi without a channel bit is marked with 4, outside the register
            // channels.
            for (tagPHI_FUNCTION_KRV* phi = static_cast<tagPHI_FUNCTION_KRV*>(bb->phiList); phi != nullptr;
                 phi = phi->next)
                phi->lattice = scmSccpNewCell_krv(sh, 1, phi->chanBit ? static_cast<u32>(__builtin_ctz(phi->chanBit)) : 4u, phi);
            // Instructions are handled only from block 2 on, the same index used to enter a
            // routine. The first two blocks can still hold phis, which is why this test comes
            // after the phi loop.
            if (b < 2 || bb->unreachable)
                continue;
            forEachBlockInst(bb, [&](MIR_INST_KRV* m) {
                const u32 mask = scmSccpLatticeChannels_krv(m);
                // Channels outside the mask are set to null explicitly, so later lookups do not
                // pick up an old pointer.
                for (u32 c = 0; c < 4; ++c)
                    m->lattice[c] = (mask & (1u << c)) ? reinterpret_cast<MIR_INST_KRV*>(scmSccpNewCell_krv(sh, 0, c, m)) : nullptr;
            });
        }
    }
    // SSA edges and the cells of source constants.
    for (u32 r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = &rts[r];
        const u32 n = scmSsaUsedBlocks_krv(rt);
        for (u32 b = 0; b < n; ++b) {
            BASIC_BLOCK* bb = &rt->blocks[b];
            for (tagPHI_FUNCTION_KRV* phi = static_cast<tagPHI_FUNCTION_KRV*>(bb->phiList); phi != nullptr;
                 phi = phi->next) {
                const u32 j = phi->chanBit ? static_cast<u32>(__builtin_ctz(phi->chanBit)) : 4u;
                for (tagPHI_OPERAND_KRV* op = phi->operands; op != nullptr && j < 4; op = op->next) {
                    op->cell = nullptr;
                    // An operand without a definition for this channel keeps a null cell, and the
                    // phi visit passes over it.
                    if ((op->src.ssaFlags & SCM_SSAF_HAS_DEF(j)) == 0)
                        continue;
                    op->cell = cellOfDef(op->def[j], (op->src.ssaFlags & SCM_SSAF_DEF_PHI(j)) != 0, phi->regNum);
                    if (op->cell == nullptr)
                        phi->unknownIn = 1;   // a definer without a cell for it
                    else
                        scmSccpAddEdge_krv(sh, static_cast<SCCP_LATTICE_CELL_KRV*>(op->cell), 1, phi);
                }
            }
            if (b < 2 || bb->unreachable)
                continue;
            forEachBlockInst(bb, [&](MIR_INST_KRV* m) { scmSccpLinkInst_krv(sh, m); });
        }
    }
    // Null results from the cell and edge helpers were not handled one by one above. This single
    // test catches them before the graph is used with holes in it.
    if (ctx->failed) {
        scmDeinitSccpOpt_krv(sh);
        return SCM_E_OUTOFMEMORY;
    }
    return SCM_OK;
}

void scmDeinitSccpOpt_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_SSA_CONTEXT_KRV* ctx = scmSsaContext_krv(sh);
    // The ready flag makes a second call harmless, including the one that follows a failed
    // initialisation.
    if (!ctx->sccpReady)
        return;
    SCCP_INFO_KRV* in = &ctx->sccp;
    // Every cell and edge comes from these two pools, so lattice results have to be read before
    // this call.
    scmDestroyLookasideList_krv(sh, &in->cellPool);
    scmDestroyLookasideList_krv(sh, &in->edgePool);
    scmDestroyWorkList_krv(sh, &in->flowList);
    scmDestroyWorkList_krv(sh, &in->ssaList);
    scmFreeCompilerMemory_krv(sh->compilerInfo, in->matrix);
    scmFreeCompilerMemory_krv(sh->compilerInfo, in->execInEdges);
    std::memset(in, 0, sizeof(*in));
    ctx->sccpReady = 0;
}

// ---------------------------------------------------------------------------
// Flow edges.
// ---------------------------------------------------------------------------
u32 scmIsFlowEdgeExecutable_krv(SCCP_INFO_KRV* in, const SCCP_FLOW_EDGE_KRV* e) {
    // The row is the source node and the bit is the target node. With two words per row, an edge
    // from node 14 to node 37 is bit 5 of word 14 * 2 + 1 = 29.
    const u64 from = static_cast<u64>(e->fromRoutine) * in->stride + e->fromBlock;
    const u64 to = static_cast<u64>(e->toRoutine) * in->stride + e->toBlock;
    // An edge outside the matrix reads as not executable, and scmSetFlowEdgeExecutable_krv ignores
    // it in the same way.
    if (in->matrix == nullptr || from >= in->nodeCount || to >= in->nodeCount)
        return 0;
    return (in->matrix[from * in->rowWords + to / 32] >> (to % 32)) & 1u;
}

void scmSetFlowEdgeExecutable_krv(SCM_SHADER_INFO_KRV* sh, const SCCP_FLOW_EDGE_KRV* e) {
    SCCP_INFO_KRV* in = info(sh);
    const u64 from = static_cast<u64>(e->fromRoutine) * in->stride + e->fromBlock;
    const u64 to = static_cast<u64>(e->toRoutine) * in->stride + e->toBlock;
    if (in->matrix == nullptr || from >= in->nodeCount || to >= in->nodeCount)
        return;
    u32& w = in->matrix[from * in->rowWords + to / 32];
    // Returning early for a known edge keeps execInEdges equal to the number of distinct incoming
    // edges. The main loop depends on that count being 1 exactly when a block is first reached.
    if ((w >> (to % 32)) & 1u)
        return;
    w |= 1u << (to % 32);
    in->execInEdges[to]++;
}

namespace {
void queueFlow(SCM_SHADER_INFO_KRV* sh, u32 fr, u32 fb, u32 tr, u32 tb) {
    // Callers pass successor slots unchecked; an absent successor is dropped here.
    if (tb == SCM_NONE)
        return;
    SCCP_FLOW_EDGE_KRV e = {fr, fb, tr, tb};
    scmAddWorkItemToWorkList_krv(sh, &info(sh)->flowList, &e);
}

u32 execCount(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block) {
    SCCP_INFO_KRV* in = info(sh);
    const u64 node = static_cast<u64>(routine) * in->stride + block;
    return node < in->nodeCount ? in->execInEdges[node] : 0;
}
}  // namespace

// ---------------------------------------------------------------------------
// Visits.
// ---------------------------------------------------------------------------
void scmSccpVisitPhiFunc_krv(SCM_SHADER_INFO_KRV* sh, tagPHI_FUNCTION_KRV* phi) {
    SCCP_LATTICE_CELL_KRV* cell = static_cast<SCCP_LATTICE_CELL_KRV*>(phi->lattice);
    if (cell == nullptr)
        return;
    // The visit starts from the stored value and meets the operands into it, which keeps a phi
    // from moving back up.
    SCCP_LATTICE_VALUE_KRV v = cell->latticeValue;
    // Nothing below varying can be reached, and a phi without operands has nothing to merge.
    // Predicate phis are let through because the one for SCM_PRED_ALWAYS has to become varying
    // even without operands.
    if (v.state == SCCP_VARYING || (phi->operands == nullptr && phi->regKind != SCM_MK_P && !phi->unknownIn))
        return;
    if (phi->unknownIn || (phi->regKind == SCM_MK_P && phi->regNum == SCM_PRED_ALWAYS)) {
        v = SCCP_LATTICE_VALUE_KRV{SCCP_VARYING, 0, 0, 0};
    } else {
        // Operands are not checked against executable edges. A definition that has not been
        // visited is still undefined, and the meet ignores it.
        for (tagPHI_OPERAND_KRV* op = phi->operands; op != nullptr && v.state != SCCP_VARYING; op = op->next) {
            const SCCP_LATTICE_CELL_KRV* oc = static_cast<const SCCP_LATTICE_CELL_KRV*>(op->cell);
            if (oc == nullptr)
                continue;
            v = meet(v, oc->latticeValue);
        }
    }
    if (!sameValue(v, cell->latticeValue)) {
        cell->latticeValue = v;
        queueUses(sh, cell);
    }
}

namespace {

// Covers instructions whose result is not derived from source constants here. The ranges have
// deliberate-looking gaps that matter: 0x1809, for example, lies between two of them and is still
// evaluated.
bool alwaysVarying(const MIR_INST_KRV* m) {
    const u32 op = m->opcode, lo = lo16(m);
    if (op == EU_OP_ITML || op == EU_OP_ITMS || op == EU_OP_LD || op == EU_OP_ST || (op & SCM_EUA_SAMPLE))
        return true;
    if (inRange(0x1000, lo, 0x1107) || inRange(0x1400, lo, 0x1441) || inRange(0x1800, lo, 0x1808) ||
        inRange(0x180A, lo, 0x180D) || inRange(0x1120, lo, 0x11B0) || inRange(0x1810, lo, 0x18E0))
        return true;
    switch (op) {
    case EU_OP_CULLKILL: case EU_OP_IADD_INDEX: case EU_OP_BFE: case EU_OP_SETOI: case EU_OP_SETWI:
    case EU_OP_SETOWI: case EU_OP_SETSR: case EU_OP_BFI: case EU_OP_ENUM: case EU_OP_DEALI: case EU_OP_SIN:
    case EU_OP_COS: case EU_OP_IMAC24: case EU_OP_IADDC: case EU_OP_FLTFX_CC:
        return true;
    default: break;
    }
    return false;
}

// The float operations whose result can equal one source (x + 0, x * 1,
// 0 * a + b): they read a denormal source as zero of its sign.
bool flushesPassedSource(u32 op) { return op == EU_OP_FADD || op == EU_OP_FMUL || op == EU_OP_FMAD; }

// Applies a source's modifier (and the shift of source 0) to a value that
// another source's lattice gives the result. Through a flushing operation a
// constant is flushed as the operation reads it; a draw-time constant, whose
// value may be a denormal the moved read would copy, makes the result varying.
SCCP_LATTICE_VALUE_KRV throughSource(const MIR_INST_KRV* m, u32 r, SCCP_LATTICE_VALUE_KRV v) {
    const bool integer = (m->opcode & SCM_EUA_INT_CLASS) != 0;
    const bool flushes = flushesPassedSource(m->opcode);
    if (v.state == SCCP_CONSTANT) {
        // The order follows the operation: flush the source, apply its modifier, shift source 0,
        // then apply the destination's scale and result modifiers. Another order could give a
        // different constant.
        if (flushes)
            v.value = scmFlush_krv(v.value);
        v.value = scmApplyConstSrcModifiersForChannel_krv(v.value, m->src[r].modifier, integer);
        if (r == 0 && (m->opcode & SCM_EUA_INTEGER) && m->srcSwapped != 0) {
            v.value = scmShiftConstSource0_krv(m->opcode, v.value, m->srcSwapped);
        }
        // The destination helpers work on four channels, so the value is replicated and the first
        // element is read back.
        V4_tag t = {{v.value, v.value, v.value, v.value}};
        scmApplyConstDstScales_krv(&t, m->dstShift);
        scmApplyConstDstModifiers_krv(&t, m->dstResultMod, integer);
        v.value = t.v[0];
    } else if (v.state == SCCP_DRAWTIME) {
        // A draw-time value cannot carry a shift or a scale.
        if (flushes || (r == 0 && (m->opcode & SCM_EUA_INTEGER) && m->srcSwapped != 0) || m->dstShift != 0)
            return SCCP_LATTICE_VALUE_KRV{SCCP_VARYING, 0, 0, 0};
        // The modifier already attached to the draw-time value and the one on this source are
        // combined into one, because the result can carry only a single modifier.
        v.modifier = scmGetDrawTimeConstModifiers_krv(m->src[r].modifier, v.modifier);
        if (m->dstResultMod & 1u)
            v.saturate = 1;
    }
    return v;
}

}  // namespace

i32 scmSccpEvaluateExpr_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* m, SCCP_LATTICE_VALUE_KRV* out, u32 c) {
    const SCCP_LATTICE_VALUE_KRV varying = {SCCP_VARYING, 0, 0, 0};
    *out = varying;
    // A predicated instruction may not write at all, and the register would then keep a value this
    // cell knows nothing about.
    for (u32 t = 0; t < SCM_PRED_SLOTS; ++t)
        if (m->pred[t].valid)
            return 0;
    if (partialWrite(m))
        return 0;
    const u32 lo = lo16(m);
    if (isCompareBranch(m)) {
        // A branch that is taken unconditionally has the constant outcome 1, without looking at
        // its sources. Mode SCM_CMP_NONE gives no known outcome, and other modes are folded like
        // ordinary operations.
        if (m->compareMode == SCM_CMP_ALWAYS) {
            *out = SCCP_LATTICE_VALUE_KRV{SCCP_CONSTANT, 1, 0, 0};
            return 0;
        }
        if (m->compareMode == SCM_CMP_NONE)
            return 0;
    }
    if (m->opcode == EU_OP_MOVIMM) {
        // A pinned constant must not be spread to its readers, so the instruction is reported as
        // varying although its value is known.
        if ((m->mirFlags2 & SCM_MIRF2_PINNED_CONST) == 0 && m->src[0].kind == SCM_MK_IMM)
            *out = SCCP_LATTICE_VALUE_KRV{SCCP_CONSTANT, m->src[0].regNum, 0, 0};
        return 0;
    }
    // The two conversions are folded only when source 1 is the immediate format
    // SCM_FLTFX_FOLD_FORMAT.
    if (alwaysVarying(m) || ((m->opcode == EU_OP_FLTFX || m->opcode == EU_OP_FXTFL) &&
                             !(m->src[1].kind == SCM_MK_IMM && m->src[1].regNum == SCM_FLTFX_FOLD_FORMAT)))
        return 0;
    // For 0x0400 the channels are not independent results once the repeat reaches 2, or in channel
    // 1 of the repeat-encoded form, so no constant is claimed for them.
    if (isImul32Family(lo) && lo != 0x0500 &&
        (repeatOf(m) >= 2 || (c == 1 && (m->mirFlags & SCM_MIRF_REPEAT_ENCODED))))
        return 0;
    // The opcode the channel evaluates as (multiply-accumulate chains).
    const u32 savedOp = m->opcode;
    u32 evalOp = m->opcode;
    SCCP_LATTICE_VALUE_KRV addend = {SCCP_UNDEFINED, 0, 0, 0};
    bool useAddend = false;
    // A chain is evaluated one step per channel. For (2,3,4) and (5,6,7), EU_OP_FMAC gives 10 in
    // channel 0, 18 + 10 = 28 in channel 1 and 28 + 28 = 56 in channel 2, which is the cell that
    // readers of dstReg get.
    if (m->opcode == EU_OP_FMAC || m->opcode == EU_OP_IMAC16 || lo == 0x0500) {
        if (c == 0) {
            evalOp = m->opcode == EU_OP_FMAC ? EU_OP_FMUL : m->opcode == EU_OP_IMAC16 ? EU_OP_IMUL16 : EU_OP_IMUL32;
        } else if (m->opcode == EU_OP_FMAC) {
            // The running sum is the previous channel's cell, so channels must be visited in
            // ascending order.
            const SCCP_LATTICE_CELL_KRV* prev = reinterpret_cast<const SCCP_LATTICE_CELL_KRV*>(m->lattice[c - 1]);
            if (prev == nullptr || prev->latticeValue.state == SCCP_VARYING)
                return 0;
            evalOp = EU_OP_FMAD;
            addend = prev->latticeValue;
            useAddend = true;
        } else {
            return 0;   // integer chains above channel 0: varying
        }
    }
    // The chain's addend comes from a cell and not from a source operand, so only the two factors
    // are walked below.
    const u32 n = useAddend ? 2 : scmMirSourceCount_krv(evalOp);
    u32 rc[3];
    for (u32 k = 0; k < 3; ++k)
        rc[k] = readChannel(m, k, c);
    // From here on the instruction is used as scratch space for the folding helpers. Opcode,
    // sources and flags are restored at the end, so no return may be added between this line and
    // the restore.
    MIR_SRC_REG saved[3];
    std::memcpy(saved, m->src, sizeof(saved));
    const u64 savedFlags = m->mirFlags;
    bool undefined = false, anyVarying = false, drawTime = false;
    bool decided = false;
    SCCP_LATTICE_VALUE_KRV result = varying;
    m->opcode = evalOp;
    for (u32 k = 0; k < n && k < 3 && !decided; ++k) {
        const MIR_SRC_REG& s = saved[k];
        // These register kinds, and registers above SCM_REG_HS_OUTPUT_END, settle the result as
        // varying without a cell lookup.
        if (s.kind == SCM_MK_R_I || s.kind == SCM_MK_R_XS ||
            (s.kind == SCM_MK_R && s.regNum > SCM_REG_HS_OUTPUT_END)) {
            anyVarying = true;
            decided = true;
            break;
        }
        const SCCP_LATTICE_CELL_KRV* cell = scmSccpSourceCell_krv(sh, m, k, rc[k]);
        const SCCP_LATTICE_VALUE_KRV L = cell != nullptr ? cell->latticeValue : varying;
        if (L.state == SCCP_CONSTANT) {
            // The stored constant is narrowed to what the operation reads: the low 16 bits for
            // EU_OP_IMAC16, and bit 0 for a predicate source of EU_OP_IB or EU_OP_IBL.
            u32 value = L.value;
            if (savedOp == EU_OP_IMAC16)
                value &= 0xFFFFu;
            if ((savedOp == EU_OP_IB || savedOp == EU_OP_IBL) && s.kind == SCM_MK_P)
                value &= 1u;
            m->src[k] = s;
            m->src[k].kind = SCM_MK_IMM;
            m->src[k].regNum = value;
            // With only source 0 constant, a multiplication may still be decided by an identity.
            // When both are constant, wait for source 1 so the product can be computed.
            if (evalOp == EU_OP_FMUL && k == 0) {
                const SCCP_LATTICE_CELL_KRV* c1 = scmSccpSourceCell_krv(sh, m, 1, rc[1]);
                if (c1 != nullptr && c1->latticeValue.state == SCCP_CONSTANT)
                    continue;   // both constant: folded below
            }
            // The chain's addend is no source of its own: the channel is folded whole.
            const u32 r = useAddend ? SCM_NONE : scmGetConstantReassociationResult_krv(sh, m, value, k);
            // The helper names the source that decides the result. If it is this one, the constant
            // is the answer even when another source is varying, as with a factor that forces the
            // product. If it is another one, as in x + 0, that source's lattice value is passed
            // on.
            if (r == k) {
                u32 v = value;
                if (k == 0 && (evalOp & SCM_EUA_INTEGER) && m->srcSwapped != 0) {
                    // The result replaces the whole instruction, so the shift that it applies to
                    // integer source 0 must already be in the constant.
                    v = scmShiftConstSource0_krv(evalOp, v, m->srcSwapped);
                }
                result = SCCP_LATTICE_VALUE_KRV{SCCP_CONSTANT, v, 0, 0};
                decided = true;
            } else if (r < 3) {
                const SCCP_LATTICE_CELL_KRV* other = scmSccpSourceCell_krv(sh, m, r, rc[r]);
                const SCCP_LATTICE_VALUE_KRV ov = other != nullptr ? other->latticeValue : varying;
                // Two constants of a flushing two-source operation are folded
                // whole below: the sum or product gives the zero's sign too.
                if (!(ov.state == SCCP_CONSTANT && flushesPassedSource(evalOp) && n == 2)) {
                    result = throughSource(m, r, ov);
                    decided = true;
                }
            }
        } else if (L.state == SCCP_DRAWTIME) {
            const bool touchesAdr = (m->mirFlags & SCM_MIRF_NO_COPY) && !(m->mirFlags & SCM_MIRF_OUTPUT_RANGE);
            // In these address-register cases a constant slot cannot stand in for source 0, so the
            // source counts as varying. The loop goes on, because a later source may still decide
            // the result.
            if (k == 0 && (touchesAdr || (s.kind == SCM_MK_ADR && m->dstKind != SCM_MK_ADR))) {
                anyVarying = true;
                continue;
            }
            m->src[k] = s;
            m->src[k].kind = SCM_MK_CONST_SLOT;
            m->src[k].regNum = L.value;
            // A value that came through a definition may carry its own modifier, which is merged
            // with the one on this operand. A constant slot read directly has only the operand's
            // modifier, already copied with s.
            if (s.ssaFlags & SCM_SSAF_HAS_DEF(rc[k]))
                m->src[k].modifier = scmGetDrawTimeConstModifiers_krv(s.modifier, L.modifier);
            drawTime = true;
            if (L.saturate)
                result.saturate = 1;
        } else if (L.state == SCCP_VARYING) {
            anyVarying = true;
        } else {
            // Undefined does not settle anything yet: a later source may decide the result or turn
            // out to be varying, and varying takes precedence.
            undefined = true;
        }
    }
    if (useAddend && !decided) {
        // Only a constant sum can be placed in source 2 for folding. Its modifier is cleared
        // because the sum is already a finished value. A draw-time sum counts as varying.
        if (addend.state == SCCP_CONSTANT) {
            m->src[2] = saved[2];
            m->src[2].kind = SCM_MK_IMM;
            m->src[2].regNum = addend.value;
            m->src[2].modifier = 0;
        } else if (addend.state == SCCP_UNDEFINED) {
            undefined = true;
        } else {
            anyVarying = true;
        }
    }
    if (!decided) {
        if (anyVarying) {
            result = varying;
        } else {
            // The flag is dropped only for the folding call and comes back with savedFlags.
            m->mirFlags &= ~SCM_MIRF_NO_COPY;
            MIR_SRC_REG folded;
            std::memset(&folded, 0, sizeof(folded));
            if (scmConstantFolding_krv(sh, m, &folded, 0) == 0) {
                const u32 sat = result.saturate;
                // If any source was a draw-time constant, the folded operand must name a constant
                // slot. Any other kind of result cannot be expressed as a draw-time value and
                // becomes varying.
                if (drawTime)
                    result = SCCP_LATTICE_VALUE_KRV{SCCP_DRAWTIME, folded.regNum, folded.modifier, sat};
                else
                    result = SCCP_LATTICE_VALUE_KRV{SCCP_CONSTANT, folded.constValue.v[c > 3 ? 0 : c], 0, 0};
                if (drawTime && folded.kind != SCM_MK_CONST_SLOT)
                    result = varying;
            } else {
                // With an undefined source, a failed fold is not final. Staying undefined leaves
                // room for a constant on a later visit, whereas varying could not be taken back.
                result = undefined ? SCCP_LATTICE_VALUE_KRV{SCCP_UNDEFINED, 0, 0, 0} : varying;
            }
        }
    }
    std::memcpy(m->src, saved, sizeof(saved));
    m->opcode = savedOp;
    m->mirFlags = savedFlags;
    *out = result;
    return 0;
}

void scmSccpVisitExpr_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* m) {
    const u32 mask = scmSccpLatticeChannels_krv(m);
    // Keeps the value of the highest evaluated channel, which serves as the branch condition
    // below. Without any cell it stays varying, so both successors are followed.
    SCCP_LATTICE_VALUE_KRV last = {SCCP_VARYING, 0, 0, 0};
    bool any = false;
    // Ascending order is required: each step of an EU_OP_FMAC chain reads the cell updated for the
    // channel before it.
    for (u32 c = 0; c < 4; ++c) {
        SCCP_LATTICE_CELL_KRV* cell = reinterpret_cast<SCCP_LATTICE_CELL_KRV*>(m->lattice[c]);
        if ((mask & (1u << c)) == 0 || cell == nullptr)
            continue;
        cell->visited = 1;
        SCCP_LATTICE_VALUE_KRV v;
        scmSccpEvaluateExpr_krv(sh, m, &v, c);
        v = meet(cell->latticeValue, v);
        if (!sameValue(v, cell->latticeValue)) {
            cell->latticeValue = v;
            queueUses(sh, cell);
        }
        last = cell->latticeValue;
        any = true;
    }
    if (!any)
        last = SCCP_LATTICE_VALUE_KRV{SCCP_VARYING, 0, 0, 0};
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, m->routineIndex);
    if (rt == nullptr || m->blockIndex >= rt->blockCapacity)
        return;
    BASIC_BLOCK* bb = &rt->blocks[m->blockIndex];
    // Only the instruction that ends a block sends control onwards. EU_OP_BLR queues no edge, so a
    // caller's continuation has to be queued at the call itself.
    if (bb->lastMir != m || m->opcode == EU_OP_BLR)
        return;
    const u32 r = m->routineIndex, b = m->blockIndex;
    if (bb->flowType == SCM_FLOW_CALL || bb->flowType == SCM_FLOW_CALL_COND) {
        // The callees are entered at block 2 unless the condition is known to be zero. An
        // interface call may have several possible callees, and the cursor steps through them all.
        if (!(last.state == SCCP_CONSTANT && last.value == 0)) {
            u32 cursor = SCM_NONE, callee = SCM_NONE;
            while (scmFindNextRoutineIndex_krv(sh, m->targetInterface, &cursor, m->callSite, &callee))
                if (callee < sh->routineCount)
                    queueFlow(sh, r, b, callee, 2);
        }
        // Queued even if the callee is not entered, since a return queues nothing and the code
        // after the call would otherwise count as unreached.
        queueFlow(sh, r, b, r, bb->succ[0]);
        return;
    }
    if (last.state == SCCP_CONSTANT) {
        // With a single successor the constant is not a branch decision, so control simply moves
        // on.
        if (bb->succ[1] == SCM_NONE) {
            queueFlow(sh, r, b, r, bb->succ[0]);
        } else {
            // With successors 4 and 7 and branch target 7, a nonzero condition queues block 7 and
            // zero queues block 4. The other block stays unreached unless another edge leads to
            // it.
            const u32 target = static_cast<u32>(m->branchTargetBlock);
            if (last.value != 0)
                queueFlow(sh, r, b, r, target);
            else
                queueFlow(sh, r, b, r, bb->succ[0] == target ? bb->succ[1] : bb->succ[0]);
        }
        return;
    }
    // The condition is undefined or varying, so both ways are possible.
    queueFlow(sh, r, b, r, bb->succ[0]);
    queueFlow(sh, r, b, r, bb->succ[1]);
}

i32 scmSparseCondConstProp_krv(SCM_SHADER_INFO_KRV* sh) {
    SCCP_INFO_KRV* in = info(sh);
    // A null matrix means there are no nodes to propagate through, which is not an error.
    if (in->matrix == nullptr || sh->routineCount == 0)
        return SCM_OK;
    std::memset(in->matrix, 0, static_cast<size_t>(in->nodeCount) * in->rowWords * 4u);
    std::memset(in->execInEdges, 0, static_cast<size_t>(in->nodeCount) * 4u);
    // The run is seeded with an edge into block 2 of routine 0; everything else is reached from
    // there through queued edges.
    queueFlow(sh, 0, 0, 0, 2);
    ROUTINE_KRV* all = st(sh)->routines;
    // A phi that a value from outside its operands reaches is varying
    // whether or not a flow edge ever reaches its block (a subroutine's exit
    // is reached by returns, which queue no edge).
    for (u32 r = 0; r < sh->routineCount; ++r) {
        const u32 n = scmSsaUsedBlocks_krv(&all[r]);
        for (u32 b = 0; b < n; ++b)
            for (tagPHI_FUNCTION_KRV* phi = static_cast<tagPHI_FUNCTION_KRV*>(all[r].blocks[b].phiList); phi != nullptr;
                 phi = phi->next)
                if (phi->unknownIn)
                    scmSccpVisitPhiFunc_krv(sh, phi);
    }
    SCCP_FLOW_EDGE_KRV fe;
    SCCP_SSA_EDGE_KRV se;
    ROUTINE_KRV* rts = st(sh)->routines;
    // Both lists must be empty before the values are final, because a flow edge can queue SSA work
    // and a lowered cell can make a branch queue new flow edges. Each turn takes at most one item
    // from each list.
    while (!scmIsWorkListEmpty_krv(&in->flowList) || !scmIsWorkListEmpty_krv(&in->ssaList)) {
        if (scmRemoveWorkItemFromWorkList_krv(&in->flowList, &fe)) {
            // An edge is processed only the first time it is taken, which bounds the flow work by
            // the number of edges.
            if (!scmIsFlowEdgeExecutable_krv(in, &fe) && fe.toRoutine < sh->routineCount) {
                scmSetFlowEdgeExecutable_krv(sh, &fe);
                ROUTINE_KRV* rt = &rts[fe.toRoutine];
                if (fe.toBlock < scmSsaUsedBlocks_krv(rt)) {
                    BASIC_BLOCK* bb = &rt->blocks[fe.toBlock];
                    // Phis are visited again for each new edge into the block, since another path
                    // may now contribute a value.
                    for (tagPHI_FUNCTION_KRV* phi = static_cast<tagPHI_FUNCTION_KRV*>(bb->phiList); phi != nullptr;
                         phi = phi->next)
                        scmSccpVisitPhiFunc_krv(sh, phi);
                    // A count of 1 means this edge reached the block first, so its instructions
                    // get their initial visit now. Later changes come to them through SSA edges
                    // instead.
                    if (execCount(sh, fe.toRoutine, fe.toBlock) == 1 && fe.toBlock >= 2 && !bb->unreachable)
                        forEachBlockInst(bb, [&](MIR_INST_KRV* m) { scmSccpVisitExpr_krv(sh, m); });
                }
            }
        }
        if (scmRemoveWorkItemFromWorkList_krv(&in->ssaList, &se)) {
            if (se.userIsPhi) {
                scmSccpVisitPhiFunc_krv(sh, static_cast<tagPHI_FUNCTION_KRV*>(se.user));
            } else {
                MIR_INST_KRV* m = static_cast<MIR_INST_KRV*>(se.user);
                // An instruction in a block not yet reached is passed over. Nothing is lost,
                // because the block's first incoming edge visits it with the cell values of that
                // time.
                if (execCount(sh, m->routineIndex, m->blockIndex) != 0)
                    scmSccpVisitExpr_krv(sh, m);
            }
        }
    }
    return SCM_OK;
}
