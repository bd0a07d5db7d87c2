// Shader compiler: the analyses of if-conversion. The flow graph is adjusted
// so that returns inside loops and guarded exits look like structured flow;
// then per routine the post-dominators (with the input-load end bit), the
// control dependences (labels +b / -b of the deciding branch edges), the
// reset entries of predicates that may be read before they are written, and
// the predicates of loop and routine scopes.
//
// A routine under an entry predicate has no block that writes a predicate
// for every lane, so none of its predicates is taken as written before it
// is read. Post-dominators are solved on bit vectors and then written out as the
// blocks' sets. The loop-level stack of the adjustment starts empty for every
// routine; loops nested deeper than its 64 levels, and a return that would
// need a predecessor slot of a full table, refuse the compile (0x80000003).
#include <cstring>
#include <vector>

#include "scm_controlflow.h"
#include "scm_ifconv.h"
#include "scm_stages.h"
#include "vog_format.h"

namespace {

// Only the first refusal is printed; later ones find the status bit set already. The returned code
// lets a caller refuse and leave in one statement.
i32 refuse(SCM_SHADER_INFO_KRV* sh, const char* why) {
    if (!(sh->compileStatus & SCM_STATUS_REFUSED))
        OS_PRINT(1, "scm: if-conversion refused: %s\n", why);
    sh->compileStatus |= SCM_STATUS_REFUSED;
    return SCM_E_NOTSUPPORTED;
}

// Used blocks form a prefix of the table: counting stops at the first unused slot, so a used block
// behind a gap is not seen. A missing table gives 0.
u32 usedBlocks(const ROUTINE_KRV* rt) {
    u32 n = 0;
    while (rt->blocks != nullptr && n < rt->blockCapacity && rt->blocks[n].used)
        n++;
    return n;
}

// The cleared slot stays as a hole and nothing is shifted down, so code that reads predecessors
// has to look at all slots instead of stopping at the first SCM_NONE.
bool removePred(BASIC_BLOCK* b, u32 p) {
    for (u32 k = 0; k < SCM_BLOCK_PRED_SLOTS; ++k)
        if (b->pred[k] == p) {
            b->pred[k] = SCM_NONE;
            return true;
        }
    return false;
}

// Takes the first hole, including one left by removePred. It does not look for p in the other
// slots, and false means the table is full and unchanged.
bool addPred(BASIC_BLOCK* b, u32 p) {
    for (u32 k = 0; k < SCM_BLOCK_PRED_SLOTS; ++k)
        if (b->pred[k] == SCM_NONE) {
            b->pred[k] = p;
            return true;
        }
    return false;
}

bool isInputLoad(const MIR_INST_KRV* m) {
    const u32 lo = scmEuOp16(m->opcode);
    return lo >= 0x1100 && lo <= 0x1107;
}

bool blockHasIld(const BASIC_BLOCK* b) {
    for (MIR_INST_KRV* m = b->firstMir; m != nullptr; m = m->next) {
        if (isInputLoad(m))
            return true;
        // Tested after the opcode, so that the block's last instruction is examined too, while the
        // walk still does not follow next beyond the block.
        if (m == b->lastMir)
            break;
    }
    return false;
}

// The block order of a walk from `start` (post-order or pre-order).
bool walkOrder(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 start, bool post, std::vector<u32>* out) {
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, routine);
    const u32 n = usedBlocks(rt);
    void* mem = nullptr;
    // A routine without used blocks succeeds and leaves *out as the caller passed it; the callers
    // here pass an empty vector.
    if (n == 0)
        return true;
    if (scmAllocateCompilerMemory_krv(sh->compilerInfo, rt->blockCapacity * sizeof(BLOCKFLOW_KRV), &mem) != SCM_OK)
        return false;
    BLOCKFLOW_KRV* order = static_cast<BLOCKFLOW_KRV*>(mem);
    for (u32 b = 0; b < n; ++b)
        rt->blocks[b].visited = 0;
    int count = 0;
    if (post)
        scmFlowGraphPostOrder_krv(sh, routine, start, order, &count);
    else
        scmFlowGraphPreOrderSCOPE_krv(sh, routine, start, order, &count, start, SCM_NONE);
    out->clear();
    if (count <= 0) {
        // The walk itself could not allocate its stack.
        scmFreeCompilerMemory_krv(sh->compilerInfo, mem);
        return false;
    }
    for (int i = 0; i < count; ++i)
        out->push_back(order[i].block);
    scmFreeCompilerMemory_krv(sh->compilerInfo, mem);
    return true;
}

// A bit matrix with one row per block, all rows in one array. With count 130 a row has 3 words,
// and index 70 is bit 6 of word 1. Rows are combined word by word, so matrices used together must
// be set up with the same count.
struct Bits {
    u32 words = 0;
    std::vector<u64> v;
    void init(u32 blocks, u32 count) {
        words = (count + 63) / 64;
        v.assign(static_cast<size_t>(blocks) * words, 0);
    }
    u64* row(u32 b) { return &v[static_cast<size_t>(b) * words]; }
    static bool has(const u64* r, u32 i) { return (r[i / 64] >> (i % 64)) & 1u; }
    static void set(u64* r, u32 i) { r[i / 64] |= 1ull << (i % 64); }
};

}  // namespace

// Walks the blocks of each routine once in index order, so a loop's returns are collected before
// its end block is met. Changes are made in place, and a refusal leaves those already made
// standing.
i32 scmAdjustFlowGraphForIfConv_krv(SCM_SHADER_INFO_KRV* sh) {
    if (sh->compileState == nullptr || sh->compileState->routines == nullptr)
        return SCM_OK;
    // First and last block of the chain of returns met so far at one loop level. The chain itself
    // runs through nextReturnInLoop in the blocks.
    struct Level {
        u32 first, last;
    };
    for (u32 r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = &sh->compileState->routines[r];
        const u32 n = usedBlocks(rt);
        Level stack[SCM_IFC_LOOP_LEVELS];
        u32 depth = 0;
        for (u32 i = 2; i < n; ++i) {
            BASIC_BLOCK* b = &rt->blocks[i];
            if (b->unreachable)
                continue;
            const u32 ft = b->flowType;
            if (ft == SCM_FLOW_LOOP || ft == SCM_FLOW_REP) {
                if (depth >= SCM_IFC_LOOP_LEVELS)
                    return refuse(sh, "loops nest deeper than 64 levels");
                stack[depth++] = Level{SCM_NONE, SCM_NONE};
            } else if ((ft == SCM_FLOW_ENDLOOP || ft == SCM_FLOW_ENDREP) && depth > 0) {
                // Every return collected in this loop now leads to the loop end instead of out of
                // the routine. With returns in blocks 5 and 7 and the end at 9, the chain is 5, 7,
                // and both get successor 9 and a predecessor slot in block 9.
                for (u32 x = stack[depth - 1].first; x != SCM_NONE && x < n; x = rt->blocks[x].nextReturnInLoop) {
                    rt->blocks[x].succ[0] = i;
                    if (!addPred(b, x))
                        return refuse(sh, "a loop end has more than 128 predecessors");
                    if (x == stack[depth - 1].last)
                        break;
                }
                depth--;
            } else if (ft == SCM_FLOW_EARLY_EXIT || ft == SCM_FLOW_COND_BRANCH) {
                const u32 f = b->succ[0], t = b->succ[1];
                // Folding needs both arms to be blocks from 2 up within the used range; otherwise
                // the branch keeps its two successors.
                if (f >= 2 && f < n && t >= 2 && t < n) {
                    BASIC_BLOCK* F = &rt->blocks[f];
                    BASIC_BLOCK* T = &rt->blocks[t];
                    MIR_INST_KRV* last = T->unreachable ? T->lastMir : F->lastMir;
                    if (last != nullptr)
                        b->lastMir = last;
                    // The branch block takes over the second arm's flow type and first successor,
                    // and so becomes a block with a single way out.
                    b->flowType = T->flowType;
                    b->succ[0] = T->succ[0];
                    b->succ[1] = SCM_NONE;
                    if (t + 1 < n) {
                        BASIC_BLOCK* after = &rt->blocks[t + 1];
                        // The block behind the second arm must now name the branch block as
                        // predecessor. For a branch in 4 with arms 5 and 6, slots of block 7
                        // holding 5 are cleared and those holding 6 become 4.
                        for (u32 k = 0; k < SCM_BLOCK_PRED_SLOTS; ++k) {
                            if (after->pred[k] == f)
                                after->pred[k] = SCM_NONE;
                            else if (after->pred[k] == t)
                                after->pred[k] = i;
                        }
                    }
                    // Both arms are absorbed. The mark also makes this loop skip them when it
                    // reaches them later, so a return in an arm does not join the chain a second
                    // time.
                    F->unreachable = 1;
                    T->unreachable = 1;
                }
            }
            // Reads the flow type again instead of using ft, because the folding above may just
            // have turned this block into a return.
            if (depth > 0 && b->flowType == SCM_FLOW_RET) {
                Level& top = stack[depth - 1];
                b->nextReturnInLoop = SCM_NONE;
                if (top.first == SCM_NONE)
                    top.first = i;
                else
                    rt->blocks[top.last].nextReturnInLoop = i;
                top.last = i;
                // The old exit edge is taken out of the target's predecessors here, while succ[0]
                // keeps its old value until the loop end rewrites it.
                if (b->succ[0] == 1)
                    removePred(&rt->blocks[1], i);
                else if (b->succ[0] == rt->blockCount + 1 && b->succ[0] < n)
                    removePred(&rt->blocks[b->succ[0]], i);
            }
        }
    }
    return SCM_OK;
}

// Fills postDom and ipostDom, which scmBlockControlDependencies_krv reads, so it has to run first.
// Blocks that the walk from block 0 does not reach take no part and keep the sets they had.
i32 scmBlockPostDoms_krv(SCM_SHADER_INFO_KRV* sh, u32 routine, IF_CONV_KRV* ifc) {
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, routine);
    if (rt == nullptr || rt->blocks == nullptr)
        return SCM_OK;
    const u32 n = usedBlocks(rt);
    std::vector<u32> order;
    if (!walkOrder(sh, routine, 0, true, &order))
        return SCM_E_OUTOFMEMORY;
    std::vector<u8> inOrder(n, 0);
    for (u32 b : order)
        if (b < n)
            inOrder[b] = 1;
    // Bit vectors: pd[b] over block indices.
    Bits pd;
    pd.init(n, n);
    std::vector<u64> all(pd.words, 0);
    for (u32 b : order)
        Bits::set(all.data(), b);
    // The solve starts from the largest sets and only removes members; starting from empty sets
    // would lose post-dominators around loops. Block 1 is the root, with itself as its only
    // post-dominator, and stays fixed.
    for (u32 b : order) {
        if (b == 1)
            Bits::set(pd.row(1), 1);
        else
            std::memcpy(pd.row(b), all.data(), pd.words * sizeof(u64));
    }
    std::vector<u64> t(pd.words);
    for (bool changed = true; changed;) {
        changed = false;
        // In post-order the successors mostly come first, so flow without loops settles in one
        // sweep and a second one confirms it. Back edges can need more sweeps.
        for (u32 b : order) {
            if (b == 1)
                continue;
            // The full set is neutral for the intersection below. In a diamond where 2 branches to
            // 3 and 4, which meet in 5 before 1, the rows {1,3,5} and {1,4,5} leave {1,5}, and
            // adding the block itself gives {1,2,5}.
            t = all;
            for (u32 k = 0; k < 2; ++k) {
                const u32 s = rt->blocks[b].succ[k];
                if (s == SCM_NONE || s >= n || !inOrder[s])
                    continue;
                const u64* r = pd.row(s);
                for (u32 w = 0; w < pd.words; ++w)
                    t[w] &= r[w];
            }
            Bits::set(t.data(), b);
            if (std::memcmp(t.data(), pd.row(b), pd.words * sizeof(u64)) != 0) {
                std::memcpy(pd.row(b), t.data(), pd.words * sizeof(u64));
                changed = true;
            }
        }
    }
    // The blocks' sets.
    for (u32 b : order) {
        BASIC_BLOCK* bb = &rt->blocks[b];
        scmInitBlockSet_krv(&bb->postDom);
        scmInitBlockSet_krv(&bb->ipostDom);
        const u64* r = pd.row(b);
        for (u32 x = 0; x < n; ++x)
            if (Bits::has(r, x) && scmAddBlockToSet_krv(sh, ifc, &bb->postDom, static_cast<i32>(x), 0) != SCM_OK)
                return SCM_E_OUTOFMEMORY;
    }
    // Input-load end bit: the lowest block from 2 that post-dominates every block with an input load.
    u32 highest = SCM_NONE;
    for (u32 b : order) {
        BASIC_BLOCK* bb = &rt->blocks[b];
        bb->hasIld = b >= 2 && blockHasIld(bb) ? 1u : 0u;
        if (bb->hasIld && (highest == SCM_NONE || b > highest))
            highest = b;
    }
    // A common post-dominator must be in the row of each loading block, so searching one such row
    // is enough. With loads in 3 and 4 of that diamond, the row of 4 offers 4 and 5: 4 fails
    // because it is missing from the row of 3, and 5 is taken. If no block from 2 up fits, no end
    // bit is requested.
    if (highest != SCM_NONE) {
        const u64* r = pd.row(highest);
        for (u32 p = 2; p < n; ++p) {
            if (!Bits::has(r, p))
                continue;
            bool every = true;
            for (u32 b : order)
                if (rt->blocks[b].hasIld && !Bits::has(pd.row(b), p))
                    every = false;
            if (every) {
                if (scmAddEndbitForILD_krv(sh, routine, p) == SCM_E_OUTOFMEMORY)
                    return SCM_E_OUTOFMEMORY;
                break;
            }
        }
    }
    // Immediate post-dominators: the strict post-dominator whose own set is
    // exactly the rest of the strict ones.
    for (u32 b : order) {
        if (b == 1)
            continue;
        const u64* r = pd.row(b);
        u32 strict = 0;
        for (u32 w = 0; w < pd.words; ++w)
            strict += static_cast<u32>(__builtin_popcountll(r[w]));
        // Takes the block itself out of the count. For row {1,2,5} two strict ones remain; row
        // {1,5} of block 5 has just that size, while row {1} of block 1 has not, so 5 is the
        // immediate one.
        strict -= 1;
        for (u32 x = 0; x < n; ++x) {
            if (x == b || !Bits::has(r, x))
                continue;
            u32 c = 0;
            const u64* rx = pd.row(x);
            for (u32 w = 0; w < pd.words; ++w)
                c += static_cast<u32>(__builtin_popcountll(rx[w]));
            if (c == strict) {
                if (scmAddBlockToSet_krv(sh, ifc, &rt->blocks[b].ipostDom, static_cast<i32>(x), 0) != SCM_OK)
                    return SCM_E_OUTOFMEMORY;
                break;
            }
        }
    }
    return SCM_OK;
}

// For each branch edge, marks the blocks that run because that edge was taken. Relies on the
// postDom and ipostDom sets being current for this flow graph.
i32 scmBlockControlDependencies_krv(SCM_SHADER_INFO_KRV* sh, u32 routine, IF_CONV_KRV* ifc) {
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, routine);
    if (rt == nullptr || rt->blocks == nullptr)
        return SCM_OK;
    const u32 n = usedBlocks(rt);
    // The set holds at most one block, so its head is the answer. SCM_NONE stands for a block
    // without an immediate post-dominator, such as block 1.
    auto ipdOf = [&](u32 b) -> u32 {
        const BLOCK_SET_KRV& s = rt->blocks[b].ipostDom;
        return s.count != 0 ? static_cast<u32>(scmGetBlockNumInSet_krv(ifc, &s, s.head)) : SCM_NONE;
    };
    for (u32 b = 0; b < n; ++b) {
        BASIC_BLOCK* bb = &rt->blocks[b];
        if (b == 1 || bb->unreachable || bb->noIfConversion)
            continue;
        const u32 p = ipdOf(b);
        for (u32 k = 0; k < 2; ++k) {
            const u32 s = bb->succ[k];
            // A successor that post-dominates b is reached whichever way b goes, so the edge
            // decides nothing. This also passes over the single edge of a block that does not
            // branch.
            if (s == SCM_NONE || s >= n || s == p || scmIsBlockInSet_krv(ifc, &bb->postDom, static_cast<i32>(s)))
                continue;
            const i32 label = k == 0 ? static_cast<i32>(b) : -static_cast<i32>(b);
            // The walk up the post-dominator tree ends at p (or where the tree ends).
            for (u32 x = s, guard = 0; x != p && x != SCM_NONE && x < n && guard <= n; x = ipdOf(x), ++guard)
                if (scmAddBlockToSet_krv(sh, ifc, &rt->blocks[x].ctrlDeps, label, 0) != SCM_OK)
                    return SCM_E_OUTOFMEMORY;
        }
    }
    return SCM_OK;
}

// Scope 0 stands for the whole routine; the solve then starts at block 2.
i32 scmAugmentKFunctions_krv(SCM_SHADER_INFO_KRV* sh, u32 routine, IF_CONV_KRV* ifc) {
    return scmAugmentKFunctionsForLoopScope_krv(sh, routine, ifc, 0);
}

// Finds predicates that some path from the scope's start may read before an unguarded block has
// written them, and adds the scope as an entry to the kSet of the blocks they guard. It reads
// predicateId and kSet, so both must be filled in before the call.
i32 scmAugmentKFunctionsForLoopScope_krv(SCM_SHADER_INFO_KRV* sh, u32 routine, IF_CONV_KRV* ifc, u32 scope) {
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, routine);
    if (rt == nullptr || rt->blocks == nullptr)
        return SCM_OK;
    const u32 n = usedBlocks(rt);
    // The distinct predicate ids, in order of first appearance.
    std::vector<u32> ids;
    std::vector<u32> idOf(n, SCM_NONE);
    for (u32 b = 2; b < n && b <= rt->blockCount + 1; ++b) {
        const BASIC_BLOCK* bb = &rt->blocks[b];
        if (!bb->hasPredicate)
            continue;
        u32 k = 0;
        // Predicate ids become dense bit columns. Blocks with ids 7, 3, 7 give ids = {7, 3} and
        // idOf values 0, 1, 0.
        while (k < ids.size() && ids[k] != bb->predicateId)
            k++;
        if (k == ids.size())
            ids.push_back(bb->predicateId);
        idOf[b] = k;
    }
    if (ids.empty())
        return SCM_OK;
    std::vector<u32> order;
    const u32 start = scope == 0 ? 2u : scope;
    if (start >= n || !walkOrder(sh, routine, start, false, &order))
        return start >= n ? SCM_OK : SCM_E_OUTOFMEMORY;
    std::vector<u8> inOrder(n, 0);
    for (u32 b : order)
        if (b < n)
            inOrder[b] = 1;
    const u32 m = static_cast<u32>(ids.size());
    // Per block and predicate, mask says that the block itself settles the question and gen gives
    // its answer: 1 for read, 0 for written. Without a mask bit the answer comes from out, the
    // state behind the block.
    Bits gen, mask, out;
    gen.init(n, m);
    mask.init(n, m);
    out.init(n, m);
    const u32 w = gen.words;
    // Under an entry predicate the blocks without a predicate of their own
    // run guarded too: none of them writes a predicate for every lane.
    const bool entryGuarded = rt->blocks[0].hasEntryPredicate != 0;
    for (u32 x : order) {
        const BASIC_BLOCK* bx = &rt->blocks[x];
        if (!bx->hasPredicate || idOf[x] == SCM_NONE || entryGuarded)
            continue;
        for (u32 node = bx->kSet.head; node != SCM_NONE; node = scmGetNextBlockHandleInSet_krv(ifc, &bx->kSet, node)) {
            const i32 l = scmGetBlockNumInSet_krv(ifc, &bx->kSet, node);
            // The sign only tells which edge of the deciding block counts; the write happens in
            // that block either way. A writer that is itself guarded covers only some lanes, so it
            // must not count as a write here.
            const u32 at = static_cast<u32>(l < 0 ? -l : l);
            if (at >= n || rt->blocks[at].hasPredicate || !inOrder[at])
                continue;
            gen.row(at)[idOf[x] / 64] &= ~(1ull << (idOf[x] % 64));
            Bits::set(mask.row(at), idOf[x]);
        }
    }
    // A guarded block reads its predicate on entry. These rows do not overlap with the writer rows
    // above, which belong to blocks without a predicate.
    for (u32 x : order)
        if (rt->blocks[x].hasPredicate && idOf[x] != SCM_NONE) {
            Bits::set(gen.row(x), idOf[x]);
            Bits::set(mask.row(x), idOf[x]);
        }
    // Backward solve: out(x) = union over successors y of (mask(y) ? gen(y) : out(y));
    // a successor outside the scope, and the end of the routine, give every id.
    std::vector<u64> acc(w);
    // Turns the state behind y into the state in front of it and merges that into the caller's
    // word. With mask 01, gen 00 and out 11, column 0 is written in y and drops out, and the
    // result is 10.
    auto through = [&](u32 y, u64* into) {
        const u64* g = gen.row(y);
        const u64* k = mask.row(y);
        const u64* o = out.row(y);
        for (u32 i = 0; i < w; ++i)
            into[i] |= (g[i] & k[i]) | (o[i] & ~k[i]);
    };
    for (bool changed = true; changed;) {
        changed = false;
        // Backwards through the pre-order, so that successors tend to be done before the blocks
        // leading to them. Bits are only ever added, so the sweeps come to an end.
        for (size_t j = order.size(); j-- > 0;) {
            const u32 x = order[j];
            std::fill(acc.begin(), acc.end(), 0);
            bool any = false;
            for (u32 k = 0; k < 2; ++k) {
                const u32 y = rt->blocks[x].succ[k];
                if (y == SCM_NONE)
                    continue;
                any = true;
                if (y < n && inOrder[y])
                    through(y, acc.data());
                else
                    std::fill(acc.begin(), acc.end(), ~0ull);
            }
            if (!any)
                std::fill(acc.begin(), acc.end(), ~0ull);
            u64* o = out.row(x);
            for (u32 i = 0; i < w; ++i)
                if ((acc[i] | o[i]) != o[i]) {
                    o[i] |= acc[i];
                    changed = true;
                }
        }
    }
    std::vector<u64> result(w, 0);
    // Applies the start block's own read or write as well, giving the state on entry to the scope
    // and not the one behind its first block.
    through(start, result.data());
    for (u32 k = 0; k < m; ++k) {
        if (!Bits::has(result.data(), k))
            continue;
        for (u32 x : order) {
            BASIC_BLOCK* bx = &rt->blocks[x];
            if (bx->hasPredicate && bx->predicateId == ids[k] &&
                scmAddBlockToSet_krv(sh, ifc, &bx->kSet, static_cast<i32>(scope), 1) != SCM_OK)
                return SCM_E_OUTOFMEMORY;
        }
    }
    return SCM_OK;
}

// The variant without a flow solve: every guarded block in the body of loopBlock gets the entry,
// whether or not its predicate is written first.
i32 scmAugmentKFunctionsForGuardedLoopScope_krv(SCM_SHADER_INFO_KRV* sh, u32 routine, IF_CONV_KRV* ifc,
                                                u32 loopBlock) {
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, routine);
    if (rt == nullptr || rt->blocks == nullptr)
        return SCM_OK;
    const u32 n = usedBlocks(rt);
    i32 result = SCM_OK;
    for (u32 b = 2; b < n; ++b) {
        BASIC_BLOCK* bb = &rt->blocks[b];
        if (bb->hasPredicate && scmIsBasicBlockLoopBodyOf_krv(rt->blocks, n, b, loopBlock))
            result = scmAddBlockToSet_krv(sh, ifc, &bb->kSet, static_cast<i32>(loopBlock), 1);
        if (result != SCM_OK)
            return result;
    }
    return result;
}

// Hands the predicate of a loop head down to members that have none; a member's own predicate is
// kept. Heads are visited in index order, so an inner head behind its outer one has already
// inherited the id when its turn comes and passes it on in the same sweep.
void scmPropagatePredicateRegisters_krv(SCM_SHADER_INFO_KRV* sh, BASIC_BLOCK* blocks, u32 count) {
    (void)sh;
    for (u32 b = 0; b < count && blocks[b].used; ++b) {
        BASIC_BLOCK* head = &blocks[b];
        if (head->unreachable || head->loopMemberHead == SCM_NONE)
            continue;
        u32 id = 0;
        // Block 0 stands for the routine and takes its id from the entry predicate; other heads
        // use their own. A head with neither has nothing to pass on.
        if (b == 0 && head->hasEntryPredicate)
            id = head->entryPredicate;
        else if (b != 0 && head->hasPredicate)
            id = head->predicateId;
        else
            continue;
        for (u32 x = head->loopMemberHead, guard = 0; x != SCM_NONE && x < count && guard <= count;
             x = blocks[x].loopMemberNext, ++guard) {
            if (!blocks[x].hasPredicate) {
                blocks[x].hasPredicate = 1;
                blocks[x].predicateId = id;
            }
        }
    }
}

// Returns 1 if block is found by following the member links from loopBlock. An empty member list
// gives 0, and the step limit ends the walk should the links form a ring.
u32 scmIsBasicBlockLoopBodyOf_krv(const BASIC_BLOCK* blocks, u32 count, u32 block, u32 loopBlock) {
    if (loopBlock >= count)
        return 0;
    u32 cur = blocks[loopBlock].loopMemberHead;
    for (u32 guard = 0; cur != SCM_NONE && cur < count && guard <= count; ++guard) {
        if (cur == block)
            return 1;
        // A member with members of its own is entered first, so that blocks of nested loops count
        // as part of the outer body too.
        cur = blocks[cur].loopMemberHead != SCM_NONE ? blocks[cur].loopMemberHead : blocks[cur].loopMemberNext;
    }
    return 0;
}
