// The call depths of the routine set-up against a walk of every call path
// (the plain recursive walk with its path stack): depths, recursion flags
// and masks, depth-check marks and the shader's recursion depth agree on
// random call graphs with diamonds and cycles, and on long chains.

#include <gtest/gtest.h>

#include <random>

#include "kit/scm_test_kit.h"
#include "scm_flowfuncs.h"
#include "scm_hirprep.h"

using namespace scmkit;

namespace {

// Callee lists as the call links hold them (newest first).
struct Graph {
    // Routine 0 is the root of the walk. Graphs with cycles need at most 32 routines, because the
    // call mask has one bit for each callee in a 32-bit word.
    uint32_t n;
    std::vector<std::vector<uint32_t>> calls;   // in HIR order
};

// The vectors are indexed by routine. A bit c in mask[r] says that the call from r to c lies on a
// cycle, and recursionDepth stays SCM_NONE when nothing is recursive.
struct Result {
    std::vector<uint32_t> minDepth, maxDepth, flags, mask;
    uint32_t recursionDepth;
};

// The constructor does the whole computation: it walks the paths, spreads unbounded depths, sets
// the depth-check marks and finds the recursion depth. The graph is held by reference and must
// outlive the object.
struct PathWalk {
    const Graph& g;
    std::vector<std::vector<uint32_t>> callees;   // link-list order
    Result res;
    std::vector<uint32_t> mark, stack;
    explicit PathWalk(const Graph& graph, bool hsPhases) : g(graph) {
        const uint32_t n = g.n;
        callees.resize(n);
        for (uint32_t r = 0; r < n; ++r)
            callees[r].assign(g.calls[r].rbegin(), g.calls[r].rend());
        // A routine that is not reached from routine 0 keeps SCM_NONE as minimum and 0 as maximum.
        res.minDepth.assign(n, SCM_NONE);
        res.maxDepth.assign(n, 0);
        res.flags.assign(n, 0);
        res.mask.assign(n, 0);
        mark.assign(n, 0);
        stack.push_back(0);
        worker(0);
        // Everything a recursive routine calls is unbounded.
        for (uint32_t r = 0; r < n; ++r)
            mark[r] = (res.flags[r] & SCM_RTF_RECURSIVE) ? 1 : 0;
        // Here mark means waiting to be processed. A callee is queued only when its maximum
        // changes to SCM_NONE, which happens once for each routine, so the loop ends even on
        // cycles.
        for (;;) {
            uint32_t r = 0;
            while (r < n && !mark[r])
                r++;
            if (r == n)
                break;
            mark[r] = 0;
            for (uint32_t c : callees[r])
                if (res.maxDepth[c] != SCM_NONE) {
                    res.maxDepth[c] = SCM_NONE;
                    mark[c] = 1;
                }
        }
        // The array changes meaning again: support() uses it for the routines on its current path,
        // so it has to start empty.
        std::fill(mark.begin(), mark.end(), 0);
        // The hull-shader phases add one level of their own, so the limit is one higher with them.
        const uint32_t limit = hsPhases ? 33 : 32;
        for (uint32_t r = 0; r < n; ++r)
            if (res.maxDepth[r] > limit)
                for (uint32_t caller = 0; caller < n; ++caller)
                    for (uint32_t c : callees[caller])
                        if (c == r) {
                            res.flags[caller] |= SCM_RTF_DEPTH_CHECK;
                            support(caller);
                        }
        // The result is the smallest minimum depth among the recursive routines.
        res.recursionDepth = SCM_NONE;
        for (uint32_t r = 0; r < n; ++r)
            if ((res.flags[r] & SCM_RTF_RECURSIVE) && res.minDepth[r] < res.recursionDepth)
                res.recursionDepth = res.minDepth[r];
    }
    // Reaching a marked routine closes a cycle. With the stack 0, 1, 2, 1 the search stops at
    // index 1, so routines 1 and 2 become recursive, mask[2] gets bit 1 and mask[1] gets bit 2.
    // Routine 0 lies outside the cycle and is untouched.
    void worker(uint32_t r) {
        const uint32_t d = static_cast<uint32_t>(stack.size() - 1);
        if (mark[r]) {
            size_t earlier = stack.size() - 1;
            while (earlier-- > 0 && stack[earlier] != r) {
            }
            for (size_t i = stack.size() - 1; i > earlier; --i) {
                res.flags[stack[i]] |= SCM_RTF_RECURSIVE;
                res.maxDepth[stack[i]] = SCM_NONE;
                res.mask[stack[i - 1]] |= 1u << stack[i];
            }
            return;
        }
        if (d < res.minDepth[r])
            res.minDepth[r] = d;
        // An unbounded maximum set by an earlier cycle must not be replaced by a finite depth.
        if (res.maxDepth[r] != SCM_NONE && d > res.maxDepth[r])
            res.maxDepth[r] = d;
        mark[r] = 1;
        for (uint32_t c : callees[r]) {
            stack.push_back(c);
            worker(c);
            stack.pop_back();
        }
        // Unmarking on the way out lets another path enter the routine again, so both arms of a
        // diamond count towards its depths.
        mark[r] = 0;
    }
    // The mark climbs from a routine to all its direct and indirect callers. The flag is set
    // before the path test, so a caller that closes a cycle still gets it while the recursion
    // stops.
    void support(uint32_t r) {
        mark[r] = 1;
        for (uint32_t caller = 0; caller < g.n; ++caller)
            for (uint32_t c : callees[caller])
                if (c == r) {
                    res.flags[caller] |= SCM_RTF_DEPTH_CHECK;
                    if (!mark[caller])
                        support(caller);
                }
        mark[r] = 0;
    }
};

// Builds the HIR calls of the graph and runs the routine set-up's computation.
Result computed(const Graph& g, bool hsPhases) {
    MirKit kit(0xFFFF0300u, g.n);
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    s->hsPhasesAsRoutines = hsPhases ? 1 : 0;
    void* bits = nullptr;
    // One 32-bit word is reserved for each routine, and callBitsRow of routine r points at word r.
    if (scmAllocateCompilerMemory_krv(kit.ci(), g.n * 4u, &bits) != SCM_OK)
        std::abort();
    s->callBits = static_cast<u32*>(bits);
    for (uint32_t r = 0; r < g.n; ++r) {
        ROUTINE_KRV* rt = kit.routine(r);
        rt->label = r;
        // These start values match those of the reference walk, so unreached routines compare
        // equal as well.
        rt->minCallDepth = SCM_NONE;
        rt->maxCallDepth = 0;
        rt->callBitsRow = s->callBits + r;
        INSTR_DESCRIPTOR* prev = nullptr;
        // Appends an instruction to the routine's doubly linked list. The callee is named by
        // label, which works because each label equals its routine index.
        auto add = [&](uint32_t op, uint32_t label) {
            INSTR_DESCRIPTOR* h = scmGetHirInstFromFree_krv(sh);
            if (h == nullptr)
                std::abort();
            h->opcode = op;
            h->src[0].regNum = label;
            h->prev = prev;
            if (prev != nullptr)
                prev->next = h;
            else
                rt->firstHir = h;
            rt->lastHir = h;
            prev = h;
        };
        for (uint32_t c : g.calls[r])
            add(SCM_HOP_CALL9, c);
        add(SCM_HOP_RET9, 0);
    }
    EXPECT_EQ(scmComputeCallDepth_krv(sh), 0u);
    Result out;
    for (uint32_t r = 0; r < g.n; ++r) {
        ROUTINE_KRV* rt = kit.routine(r);
        out.minDepth.push_back(rt->minCallDepth);
        out.maxDepth.push_back(rt->maxCallDepth);
        // Other flag bits are masked out, since the reference walk models just these two.
        out.flags.push_back(rt->routineFlags & (SCM_RTF_RECURSIVE | SCM_RTF_DEPTH_CHECK));
        out.mask.push_back(s->callBits[r]);
        EXPECT_EQ(rt->callers, -1);   // the call graph is forgotten again
    }
    out.recursionDepth = sh->recursionDepth;
    return out;
}

void expectSame(const Graph& g, bool hsPhases, const std::string& what) {
    PathWalk ref(g, hsPhases);
    Result got = computed(g, hsPhases);
    EXPECT_EQ(got.minDepth, ref.res.minDepth) << what;
    EXPECT_EQ(got.maxDepth, ref.res.maxDepth) << what;
    EXPECT_EQ(got.flags, ref.res.flags) << what;
    EXPECT_EQ(got.mask, ref.res.mask) << what;
    EXPECT_EQ(got.recursionDepth, ref.res.recursionDepth) << what;
}

}  // namespace

TEST(ScmCallDepth, AgreesWithTheWalkOfEveryCallPath) {
    // The fixed seed gives the same graphs on each run, so a failing round can be repeated.
    std::mt19937 rng(26);
    int recursive = 0, deep = 0;
    for (int round = 0; round < 400; ++round) {
        Graph g;
        g.n = 2 + rng() % 7;
        g.calls.resize(g.n);
        // A forward call appears with a chance of density / 6, and a self or backward call with a
        // quarter of that.
        const uint32_t density = 1 + rng() % 3;
        for (uint32_t r = 0; r < g.n; ++r)
            for (uint32_t c = 0; c < g.n; ++c)
                if (rng() % 6 < density && (c > r || rng() % 4 == 0))   // mostly forward: diamonds, some cycles
                    g.calls[r].push_back(c);
        const bool hs = rng() % 2 == 0;
        expectSame(g, hs, "round " + std::to_string(round));
        // The walk is repeated here to count the graphs with recursion, so the final check can
        // show that cycles were really tested.
        PathWalk ref(g, hs);
        recursive += ref.res.recursionDepth != SCM_NONE ? 1 : 0;
        if (HasFailure())
            break;
    }
    // Chains around the depth limit, with and without the hull-shader phases.
    for (uint32_t length : {33u, 34u, 35u}) {
        for (bool hs : {false, true}) {
            Graph g;
            g.n = length + 1;
            g.calls.resize(g.n);
            // Each routine calls the next, so the last of the length + 1 routines sits at depth
            // length.
            for (uint32_t r = 0; r + 1 < g.n; ++r)
                g.calls[r].push_back(r + 1);
            PathWalk ref(g, hs);
            // The check mark reaches routine 0 if the end of the chain exceeds the limit. Without
            // phases the limit of 32 is passed by 33, 34 and 35, and with them the limit of 33 by
            // 34 and 35, which makes 5.
            deep += (ref.res.flags[0] & SCM_RTF_DEPTH_CHECK) ? 1 : 0;
            expectSame(g, hs, "chain " + std::to_string(length));
        }
    }
    EXPECT_GT(recursive, 50);
    EXPECT_EQ(deep, 5);   // 33 deep passes only with the phases' extra level
}
