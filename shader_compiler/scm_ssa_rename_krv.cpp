// Shader compiler: renaming into the SSA view (versions and reaching
// definitions of every definition and use, across the routines of the
// shader), and building and leaving the view.
//
// The walk follows each routine's dominator tree and enters a subroutine at
// its first call. A subroutine's exit fills the return phis of every call
// site, and the blocks after calls are renamed by their own routine's walk,
// so that each sees the definitions of its own path. A phi that a walk
// reaches with a definition none of its operands stands for (or with none:
// the value from the shader's entry) is marked unknownIn, so that constant
// propagation never takes the other paths' value for it.
#include <cstring>

#include "scm_ssa.h"

namespace {

SCM_COMPILE_STATE_KRV* st(SCM_SHADER_INFO_KRV* sh) { return sh->compileState; }


// Index of the lowest set channel bit, which picks one of a variable's four stacks: chanBit 4
// gives 2. An empty mask gives 4, one past the last list, and callers test for j > 3 before they
// shift or index with it.
u32 lowestList(u32 chanBit) { return chanBit == 0 ? 4u : static_cast<u32>(__builtin_ctz(chanBit)); }

bool push(SCM_SHADER_INFO_KRV* sh, tagVAR_ASSIGN_INFO_KRV* v, u32 list, u32 routine, u32 block, u32 isPhi,
          void* def, u32* version) {
    SCM_DEFSTACK_NODE_KRV* n =
        static_cast<SCM_DEFSTACK_NODE_KRV*>(scmAllocateFromLookasideList_krv(sh, &st(sh)->ssaLists[SCM_SSAL_STACK]));
    if (n == nullptr)
        return false;
    // The counter moves on with each push and pop leaves it alone, so two definitions of the same
    // variable and list get different versions even after the first has gone off the stack.
    n->version = v->nextVersion[list]++;
    n->routine = routine;
    n->block = block;
    n->isPhi = isPhi;
    n->def = def;
    n->next = v->stacks[list];
    v->stacks[list] = n;
    *version = n->version;
    return true;
}

// Takes off one definition, whichever is on top, so the walk must pop exactly as often as it
// pushed for the same variable and list. An empty stack is left as it is.
void pop(SCM_SHADER_INFO_KRV* sh, tagVAR_ASSIGN_INFO_KRV* v, u32 list) {
    SCM_DEFSTACK_NODE_KRV* n = v->stacks[list];
    if (n == nullptr)
        return;
    v->stacks[list] = n->next;
    scmFreeToLookasideList_krv(&st(sh)->ssaLists[SCM_SSAL_STACK], n);
}

// Destinations of kind SCM_MK_R_I and SCM_MK_R_XS are looked up as SCM_MK_R, so they share the
// variable and the stacks of a plain SCM_MK_R definition of that register.
tagVAR_ASSIGN_INFO_KRV* defVariable(SCM_SHADER_INFO_KRV* sh, const MIR_INST_KRV* m, u32 c) {
    const u32 kind = (m->dstKind == SCM_MK_R_I || m->dstKind == SCM_MK_R_XS) ? SCM_MK_R : m->dstKind;
    return scmFindVarAssignInfo_krv(sh, kind, scmSsaChannelReg_krv(m->dstReg, c));
}

// The push loop and the pop loop both take their channels from here, which keeps them in step. An
// SCM_MK_ADR destination yields no channel and so gets no version.
u32 defMask(const MIR_INST_KRV* m) { return m->dstKind == SCM_MK_ADR ? 0u : scmSsaDefChannels_krv(m); }

void setUse(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* m, u32 k, u32 c, tagVAR_ASSIGN_INFO_KRV* v) {
    SCM_SSA_USE_KRV* u = scmSsaUse_krv(sh, m, k, c);
    MIR_SRC_REG& s = m->src[k];
    // The old link is wiped before any test, so a slot that turns out to have no variable or an
    // empty stack ends up as a use without a definition instead of keeping what an earlier walk
    // left.
    s.ssaFlags &= ~(SCM_SSAF_HAS_DEF(c) | SCM_SSAF_DEF_PHI(c));
    if (u != nullptr) {
        u->def = nullptr;
        u->cell = nullptr;
        u->version = 0;
    }
    if (v == nullptr || (v->listMask & 1u) == 0 || v->stacks[0] == nullptr || u == nullptr)
        return;
    const SCM_DEFSTACK_NODE_KRV* top = v->stacks[0];
    u->def = top->def;
    u->version = top->version;
    // Just the low 16 bits fit here; the use record holds the full number. Version 65537 is stored
    // as 1 in the source and as 65537 in the record.
    s.ssaVersion[c] = static_cast<u16>(top->version);
    s.ssaFlags |= SCM_SSAF_HAS_DEF(c) | (top->isPhi ? SCM_SSAF_DEF_PHI(c) : 0u);
}

// The routines a call instruction reaches, in order.
template <class F>
void forCallTargets(SCM_SHADER_INFO_KRV* sh, const MIR_INST_KRV* call, F fn) {
    // SCM_NONE starts the search, and the finder keeps its place in the cursor. Indices at or past
    // routineCount are dropped, because fn uses them to index the routines array.
    u32 cursor = SCM_NONE, callee = SCM_NONE;
    while (scmFindNextRoutineIndex_krv(sh, call->targetInterface, &cursor, call->callSite, &callee))
        if (callee < sh->routineCount)
            fn(callee);
}

bool endsInCall(const BASIC_BLOCK* b) {
    return (b->flowType == SCM_FLOW_CALL || b->flowType == SCM_FLOW_CALL_COND) && b->lastMir != nullptr;
}

// Declared ahead with a plain int because FillMode is defined further down. The numbers passed are
// the positions of its enumerators, 0, 1 and 2, so reordering FillMode would change what those
// calls do.
void fillPhisOf(SCM_SHADER_INFO_KRV* sh, BASIC_BLOCK* block, int mode, u32 exitTag);

// Fills the return phis of every call of `callee` from the definitions that
// reach the callee's exit.
void fillReturnPhis(SCM_SHADER_INFO_KRV* sh, u32 callee) {
    for (u32 r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = &st(sh)->routines[r];
        const u32 n = scmSsaUsedBlocks_krv(rt);
        // Starts at 2 because the walk looks for instructions, and so for calls, from block 2 on.
        for (u32 b = 2; b < n; ++b) {
            BASIC_BLOCK* bb = &rt->blocks[b];
            if (bb->unreachable || !endsInCall(bb))
                continue;
            // A call may reach several routines. One match is enough, and the flag has the
            // successors filled once per call block.
            bool calls = false;
            forCallTargets(sh, bb->lastMir, [&](u32 t) { calls = calls || t == callee; });
            if (!calls)
                continue;
            // The tag names block 1 of the callee, the block whose walk led here: callee 2 gives
            // 0x20001. fillPhis accepts just definitions pushed there, which are the exit block's
            // own phis.
            for (u32 k = 0; k < 2; ++k)
                if (bb->succ[k] != SCM_NONE && bb->succ[k] < n)
                    fillPhisOf(sh, &rt->blocks[bb->succ[k]], 2, (callee << 16) | 1u);
        }
    }
}

}  // namespace

// Use records lie flat, twelve per instruction: pool index 5, source 2, channel 3 is entry 5 * 12
// + 2 * 4 + 3 = 71. Null means that the instruction is not covered or that k or c is out of range.
// Do not keep the pointer across scmSsaCoverInst_krv, which may move the table.
SCM_SSA_USE_KRV* scmSsaUse_krv(SCM_SHADER_INFO_KRV* sh, const MIR_INST_KRV* m, u32 k, u32 c) {
    SCM_SSA_CONTEXT_KRV* ctx = scmSsaContext_krv(sh);
    if (ctx->uses == nullptr || m->poolIndex >= ctx->useCapacity || k > 2 || c > 3)
        return nullptr;
    return &ctx->uses[static_cast<size_t>(m->poolIndex) * 12u + k * 4u + c];
}

// Makes the table reach m's pool index by doubling: from an empty table, index 200 goes through 64
// and 128 to 256. On failure the context keeps its pointer and capacity, since both are set after
// the allocation has worked.
i32 scmSsaCoverInst_krv(SCM_SHADER_INFO_KRV* sh, const MIR_INST_KRV* m) {
    SCM_SSA_CONTEXT_KRV* ctx = scmSsaContext_krv(sh);
    if (m->poolIndex < ctx->useCapacity)
        return SCM_OK;
    u32 want = ctx->useCapacity == 0 ? 64u : ctx->useCapacity;
    while (want <= m->poolIndex)
        want *= 2;
    void* arr = ctx->uses;
    u32 cap = ctx->useCapacity * 12u;
    if (arr == nullptr) {
        // Worked out in 64 bits so that a large capacity is caught by the limit test instead of
        // wrapping when it is narrowed to u32.
        const u64 bytes = static_cast<u64>(want) * 12u * sizeof(SCM_SSA_USE_KRV);
        if (bytes > 0x7FFFFFFFull ||
            scmAllocateCompilerMemory_krv(sh->compilerInfo, static_cast<u32>(bytes), &arr) != SCM_OK)
            return SCM_E_OUTOFMEMORY;
        ctx->uses = static_cast<SCM_SSA_USE_KRV*>(arr);
        ctx->useCapacity = want;
        return SCM_OK;
    }
    // The context counts instructions but the allocator is given records, and the growth instead
    // of the new total: going from 64 to 128 instructions passes cap = 768 and asks for 768 more.
    if (scmReallocateCompilerMemory_krv(sh->compilerInfo, &arr, &cap, (want - ctx->useCapacity) * 12u,
                                        sizeof(SCM_SSA_USE_KRV)) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    ctx->uses = static_cast<SCM_SSA_USE_KRV*>(arr);
    ctx->useCapacity = want;
    return SCM_OK;
}

namespace {

// How a block's phis are filled from the definitions on the stacks.
enum FillMode {
    kFillAll,            // a block flowing into its successor, a call into the callee's entry
    kFillAfterCall,      // the caller's side of a call into the return block: the return phis of
                         // a call that always happens take nothing from it
    kFillReturnPhis,     // a callee's exit into the return block: the return phis only
};

void fillPhis(SCM_SHADER_INFO_KRV* sh, BASIC_BLOCK* block, FillMode mode, u32 exitTag) {
    for (tagPHI_FUNCTION_KRV* phi = static_cast<tagPHI_FUNCTION_KRV*>(block->phiList); phi != nullptr;
         phi = phi->next) {
        const u32 j = lowestList(phi->chanBit);
        if (j > 3 || (mode == kFillAfterCall && phi->returnPhi) || (mode == kFillReturnPhis && !phi->returnPhi))
            continue;
        tagVAR_ASSIGN_INFO_KRV* v = scmFindVarAssignInfo_krv(sh, phi->regKind, phi->regNum);
        const SCM_DEFSTACK_NODE_KRV* top = (v != nullptr && (v->listMask & (1u << j))) ? v->stacks[j] : nullptr;
        // The origin is the routine and block where the reaching definition was pushed, not the
        // block now being left. A definition pushed in routine 0, block 4 fills the operand with
        // origin 4 even if it arrives through block 7.
        const u32 origin = top != nullptr ? (top->routine << 16) | top->block : SCM_NONE;
        // Tested ahead of the unknownIn marking: a variable with no definition from this callee's
        // exit leaves its return phi untouched.
        if (mode == kFillReturnPhis && origin != exitTag)
            continue;
        if (top == nullptr) {
            phi->unknownIn = 1;
            continue;
        }
        bool matched = false;
        for (tagPHI_OPERAND_KRV* op = phi->operands; op != nullptr; op = op->next) {
            if (op->origin != origin)
                continue;
            op->def[j] = top->def;
            op->version[j] = top->version;
            op->src.ssaVersion[j] = static_cast<u16>(top->version);
            op->src.ssaFlags = (op->src.ssaFlags & ~(SCM_SSAF_HAS_DEF(j) | SCM_SSAF_DEF_PHI(j))) |
                               SCM_SSAF_HAS_DEF(j) | (top->isPhi ? SCM_SSAF_DEF_PHI(j) : 0u);
            matched = true;
        }
        if (!matched)
            phi->unknownIn = 1;
    }
}

void fillPhisOf(SCM_SHADER_INFO_KRV* sh, BASIC_BLOCK* block, int mode, u32 exitTag) {
    fillPhis(sh, block, static_cast<FillMode>(mode), exitTag);
}

}  // namespace

void scmFindPhiSSADefs(SCM_SHADER_INFO_KRV* sh, tagPHI_FUNCTION_KRV* unused, BASIC_BLOCK* block) {
    (void)unused;
    fillPhis(sh, block, kFillAll, SCM_NONE);
}

// Returns SCM_OK, 1 when the depth limit is passed, or the out-of-memory code. The steps depend on
// their order: push this block's definitions, hand the stack tops to the phis of the blocks it
// flows into, descend, and pop last, so that a sibling in the tree does not see them.
u64 scmRenameToSsaVariablesBlock_krv(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block, u32 depth) {
    if (depth > SCM_SSA_MAX_DEPTH)
        return 1;
    ROUTINE_KRV* rt = &st(sh)->routines[routine];
    const u32 n = scmSsaUsedBlocks_krv(rt);
    if (block >= n)
        return SCM_OK;
    BASIC_BLOCK* bb = &rt->blocks[block];
    // A block is renamed once per conversion. scmConvertRoutineToSsaGraph_krv clears visited
    // beforehand; a mark left over would make the walk skip the block and what it dominates.
    if (bb->unreachable || bb->visited)
        return SCM_OK;
    bb->visited = 1;
    // Going through u32 keeps the upper half of the 64-bit result zero; narrowing to i32 gives the
    // code back.
    const u64 kOom = static_cast<u64>(static_cast<u32>(SCM_E_OUTOFMEMORY));
    u32 version = 0;
    // Phis take effect at the start of the block, so they go on the stacks ahead of the
    // instructions: the first instruction that reads the variable finds the phi.
    for (tagPHI_FUNCTION_KRV* phi = static_cast<tagPHI_FUNCTION_KRV*>(bb->phiList); phi != nullptr; phi = phi->next) {
        const u32 j = lowestList(phi->chanBit);
        tagVAR_ASSIGN_INFO_KRV* v = scmFindVarAssignInfo_krv(sh, phi->regKind, phi->regNum);
        if (j > 3 || v == nullptr)
            continue;
        if (!push(sh, v, j, routine, block, 1, phi, &version))
            return kOom;
        phi->version[j] = version;
    }
    if (block >= 2) {
        for (MIR_INST_KRV* m = bb->firstMir; m != nullptr; m = m->next) {
            // setUse has nowhere to keep a definition for an instruction without records, so the
            // table has to reach m first.
            if (scmSsaCoverInst_krv(sh, m) != SCM_OK)
                return kOom;
            const u32 srcs = scmSsaSourceCount_krv(m);
            for (u32 k = 0; k < 3; ++k)
                for (u32 c = 0; c < 4; ++c) {
                    // All twelve slots are visited, read or not. A slot that is not read, or reads
                    // a kind that is not renamed, passes a null variable and is cleared that way.
                    tagVAR_ASSIGN_INFO_KRV* v = nullptr;
                    if (k < srcs && scmSsaSourceReadsChannel_krv(m, k, c)) {
                        u32 kind, reg;
                        scmSsaSourceVariable_krv(m, k, c, &kind, &reg);
                        if (kind != SCM_MK_ADR && kind != SCM_MK_IMM && kind != SCM_MK_CONST_SLOT)
                            v = scmFindVarAssignInfo_krv(sh, kind, reg);
                    }
                    setUse(sh, m, k, c, v);
                }
            // Destinations are pushed after the sources were resolved, so an instruction that
            // reads and writes the same register gets the earlier definition for its source, not
            // itself.
            const u32 mask = defMask(m);
            for (u32 c = 0; c < 4; ++c) {
                if ((mask & (1u << c)) == 0)
                    continue;
                tagVAR_ASSIGN_INFO_KRV* v = defVariable(sh, m, c);
                if (v != nullptr && !push(sh, v, 0, routine, block, 0, m, &version))
                    return kOom;
            }
            // This opcode's destination is also recorded as a use, in slot 2, channel 0. The
            // lookup comes after the push, so where the instruction defines that variable the slot
            // points at the instruction itself.
            if (m->opcode == EU_OP_ITMS && m->dstKind != SCM_MK_VOID) {
                tagVAR_ASSIGN_INFO_KRV* v = scmFindVarAssignInfo_krv(sh, m->dstKind, m->dstReg);
                setUse(sh, m, 2, 0, v);
            }
            if (m == bb->lastMir)
                break;
        }
    }
    // Phi operands of the blocks this one flows into.
    const bool call = block >= 2 && endsInCall(bb);
    if (call)
        forCallTargets(sh, bb->lastMir, [&](u32 t) {
            // The callee's block 2 receives the caller's current definitions from every call the
            // walk passes, also when the callee has been walked already.
            ROUTINE_KRV* callee = &st(sh)->routines[t];
            if (scmSsaUsedBlocks_krv(callee) > 2)
                scmFindPhiSSADefs(sh, nullptr, &callee->blocks[2]);
        });
    // The exit block's phis are on the stacks now and are popped before this call returns, so the
    // return phis have to be filled here.
    if (block == 1 && routine != 0)
        fillReturnPhis(sh, routine);
    // A call that always happens hands the caller's values of what the callee
    // defines to nobody: the return phis take them from the callee's exit.
    const bool skippable = call && (bb->lastMir->instClass == SCM_FLOW_CALL_COND ||
                                    (rt->routineFlags & SCM_RTF_CALLED_PREDICATED));
    // Block 1 hands its definitions on through fillReturnPhis, so its successor slots are not
    // read.
    for (u32 k = 0; k < 2; ++k)
        if (block != 1 && bb->succ[k] != SCM_NONE && bb->succ[k] < n)
            fillPhisOf(sh, &rt->blocks[bb->succ[k]], call && !skippable ? 1 : 0, SCM_NONE);
    // Descend: into routines this call enters first, then the dominator tree.
    u64 result = SCM_OK;
    if (call)
        forCallTargets(sh, bb->lastMir, [&](u32 t) {
            ROUTINE_KRV* callee = &st(sh)->routines[t];
            // The callback cannot end the search, so after a failure the remaining targets become
            // no-ops. walkMark is set before the descent, which keeps a recursive call from
            // entering the routine again.
            if (result != SCM_OK || callee->walkMark)
                return;
            callee->walkMark = 1;
            result = scmRenameToSsaVariablesBlock_krv(sh, t, 2, depth + 1);
        });
    for (SCM_ASSIGN_NODE_KRV* c = static_cast<SCM_ASSIGN_NODE_KRV*>(bb->domChildren);
         c != nullptr && result == SCM_OK; c = c->next)
        result = scmRenameToSsaVariablesBlock_krv(sh, routine, c->block, depth + 1);
    // Leaves with this block's definitions still pushed. The conversion is given up then, and
    // scmRenameToSsaVariables_krv empties the stacks before another walk.
    if (result != SCM_OK)
        return result;
    // Pop what this block pushed.
    for (tagPHI_FUNCTION_KRV* phi = static_cast<tagPHI_FUNCTION_KRV*>(bb->phiList); phi != nullptr; phi = phi->next) {
        // The same tests as at the push, so that pops and pushes match in number. Their order is
        // free, because everything the descent pushed is gone: two definitions of one variable
        // need two pops, whichever instruction asks first.
        const u32 j = lowestList(phi->chanBit);
        tagVAR_ASSIGN_INFO_KRV* v = scmFindVarAssignInfo_krv(sh, phi->regKind, phi->regNum);
        if (j <= 3 && v != nullptr)
            pop(sh, v, j);
    }
    if (block >= 2)
        for (MIR_INST_KRV* m = bb->firstMir; m != nullptr; m = m->next) {
            const u32 mask = defMask(m);
            for (u32 c = 0; c < 4; ++c)
                if (mask & (1u << c)) {
                    tagVAR_ASSIGN_INFO_KRV* v = defVariable(sh, m, c);
                    if (v != nullptr)
                        pop(sh, v, 0);
                }
            if (m == bb->lastMir)
                break;
        }
    return SCM_OK;
}

// Versions start at routine << 16, so a walk from routine 1 would count from 65536. The variables
// of the whole shader are reset, since the walk also enters the routines that are called.
i64 scmRenameToSsaVariables_krv(SCM_SHADER_INFO_KRV* sh, u32 routine) {
    for (u32 h = 0; h < 32; ++h)
        for (tagVAR_ASSIGN_INFO_KRV* v = scmSsaVarHash_krv(sh)[h]; v != nullptr; v = v->next)
            for (u32 j = 0; j < 4; ++j)
                if (v->listMask & (1u << j)) {
                    v->nextVersion[j] = routine << 16;
                    v->stacks[j] = nullptr;
                }
    // Marks the starting routine as entered, so that a call back into it does not start a second
    // walk.
    if (routine < sh->routineCount)
        st(sh)->routines[routine].walkMark = 1;
    // Narrowing to i32 first restores the sign that the zero-extended result lost.
    return static_cast<i64>(static_cast<i32>(scmRenameToSsaVariablesBlock_krv(sh, routine, 0, 0)));
}

i64 scmInitSSAGraph_krv(SCM_SHADER_INFO_KRV* sh) {
    // Has to run before a phi, variable or stack node is allocated. scmConvertFromSsaGraph_krv
    // destroys the lists by index, 0 to 5, so a further list would need that loop extended.
    LOOKASIDE_LIST_KRV_tag* l = st(sh)->ssaLists;
    scmInitLookasideList_krv(sh, &l[SCM_SSAL_PHI_OPERANDS], sizeof(tagPHI_OPERAND_KRV), 16);
    scmInitLookasideList_krv(sh, &l[SCM_SSAL_PHIS], sizeof(tagPHI_FUNCTION_KRV), 32);
    scmInitLookasideList_krv(sh, &l[SCM_SSAL_NODES], sizeof(SCM_ASSIGN_NODE_KRV), 32);
    scmInitLookasideList_krv(sh, &l[SCM_SSAL_VARS], sizeof(tagVAR_ASSIGN_INFO_KRV), 32);
    scmInitLookasideList_krv(sh, &l[SCM_SSAL_SCCP], sizeof(SCCP_LATTICE_CELL_KRV), 32);
    scmInitLookasideList_krv(sh, &l[SCM_SSAL_STACK], sizeof(SCM_DEFSTACK_NODE_KRV), 64);
    return SCM_OK;
}

namespace {
// Drops pointers without freeing: the nodes come from the lookaside lists and go when those are
// destroyed.
void clearView(SCM_SHADER_INFO_KRV* sh) {
    for (u32 r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = &st(sh)->routines[r];
        const u32 n = scmSsaUsedBlocks_krv(rt);
        for (u32 b = 0; b < n; ++b) {
            rt->blocks[b].phiList = nullptr;
            rt->blocks[b].domChildren = nullptr;
        }
    }
    if (sh->routineCount > 0)
        std::memset(st(sh)->routines[0].varHash, 0, sizeof(st(sh)->routines[0].varHash));
}
}  // namespace

i64 scmConvertRoutineToSsaGraph_krv(SCM_SHADER_INFO_KRV* sh) {
    ROUTINE_KRV* rts = st(sh)->routines;
    for (u32 r = 0; r < sh->routineCount; ++r) {
        scmCollectVarAssignInfo_krv(sh, r);
        const u64 e = scmComputeDomFrontSet_krv(sh, r);
        if (static_cast<i32>(e) < 0)
            return static_cast<i32>(e);
    }
    // A shortage during the collection is read from this flag, as the call's result is not looked
    // at. It is tested before phis are placed for an incomplete set of variables.
    if (scmSsaContext_krv(sh)->failed)
        return SCM_E_OUTOFMEMORY;
    const u64 p = scmPlacePhiFunction_krv(sh);
    if (p != SCM_OK)
        return static_cast<i32>(p);
    for (u32 r = 0; r < sh->routineCount; ++r) {
        rts[r].walkMark = 0;
        const u32 n = scmSsaUsedBlocks_krv(&rts[r]);
        for (u32 b = 0; b < n; ++b)
            rts[r].blocks[b].visited = 0;
    }
    // One walk from routine 0 serves the shader, and the other routines are entered through calls.
    // A routine that no walked call reaches is not renamed.
    const i64 result = sh->routineCount > 0 ? scmRenameToSsaVariables_krv(sh, 0) : SCM_OK;
    for (u32 r = 0; r < sh->routineCount; ++r)
        rts[r].walkMark = 0;
    return result;
}

u64 scmConvertToSsaGraph_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_SSA_CONTEXT_KRV* ctx = scmSsaContext_krv(sh);
    // The table is released before the memset, which would lose its pointer. The memset also
    // resets failed and the capacity, so the next cover call allocates afresh.
    scmFreeCompilerMemory_krv(sh->compilerInfo, ctx->uses);
    std::memset(ctx, 0, sizeof(*ctx));
    scmInitSSAGraph_krv(sh);
    clearView(sh);
    const u32 count = scmGetAllocatedElementCount_krv(&sh->mirPool);
    i64 result = SCM_OK;
    if (count > 0) {
        // Stands in for the newest instruction, so that one call sizes the table;
        // scmSsaCoverInst_krv reads just its poolIndex. With 100 instructions in the pool the
        // index is 99 and the table gets room for 128.
        MIR_INST_KRV probe;
        probe.poolIndex = count - 1;
        result = scmSsaCoverInst_krv(sh, &probe);
    }
    for (u32 r = 0; r < sh->routineCount && result == SCM_OK; ++r) {
        const u64 e = scmBuildDominatorTree_krv(sh, r);
        if (e != SCM_OK)
            result = static_cast<i32>(e);
    }
    if (result == SCM_OK)
        result = scmConvertRoutineToSsaGraph_krv(sh);
    // The frontiers have served their purpose once the phis are placed, and they are dropped after
    // a failure too. The memory is released through block 0's pointer; the other blocks' pointers
    // are just cleared.
    for (u32 r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = &st(sh)->routines[r];
        const u32 n = scmSsaUsedBlocks_krv(rt);
        if (n > 0)
            scmFreeCompilerMemory_krv(sh->compilerInfo, rt->blocks[0].domFrontier);
        for (u32 b = 0; b < n; ++b)
            rt->blocks[b].domFrontier = nullptr;
    }
    return static_cast<u64>(static_cast<u32>(static_cast<i32>(result)));
}

void scmConvertFromSsaGraph_krv(SCM_SHADER_INFO_KRV* sh) {
    if (sh->compileState == nullptr)
        return;
    // The blocks' pointers go before the lists that own their targets, so no block is left
    // pointing at a released phi. This also cleans up after a conversion that failed halfway.
    clearView(sh);
    for (u32 r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = &st(sh)->routines[r];
        const u32 n = scmSsaUsedBlocks_krv(rt);
        for (u32 b = 0; b < n; ++b)
            rt->blocks[b].visited = 0;
    }
    for (u32 i = 0; i < 6; ++i)
        scmDestroyLookasideList_krv(sh, &st(sh)->ssaLists[i]);
    SCM_SSA_CONTEXT_KRV* ctx = scmSsaContext_krv(sh);
    scmFreeCompilerMemory_krv(sh->compilerInfo, ctx->uses);
    // With a null pointer and zero capacity, scmSsaUse_krv answers null and the next
    // scmConvertToSsaGraph_krv does not release the table a second time.
    ctx->uses = nullptr;
    ctx->useCapacity = 0;
}
