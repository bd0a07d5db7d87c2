// The older dependence DAG: allocation and its failures, the growable sets
// and roots, the build of one block from MIR (latencies and conflict types
// as a table of worked pairs, every row also built), DR passes, the
// per-pass counters, seeded straight-line blocks against a register-level
// model of the conflicts and an out-of-memory sweep over the build.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>

#include "scm_olddag.h"
#include "scm_opcodes.gen.h"
#include "test_olddag_fixture.h"

using namespace scmkit;

namespace {

// Tests build small blocks of instructions by hand, run the dependence DAG over them and compare
// the result with worked numbers or a model. A typical test adds instructions to an IpsBlock,
// calls build(), which prepares them and marks checks, then constructs an OldDag for one block
// index. Results are read from the DAG record and from fields left in the instructions, such as
// dagNode, drPass and checkState. A change made before build() reaches both steps, one made after
// it only the DAG build. Failure tests arm the fake allocator with failAt(n), disarm it with
// failAt(0) and compare counts of live blocks.
constexpr uint32_t kWAR = 1u << SCM_CONFLICT_WAR, kWAW = 1u << SCM_CONFLICT_WAW, kRAW = 1u << SCM_CONFLICT_RAW,
                   kUNIT = 1u << SCM_CONFLICT_UNIT;

}  // namespace

// ---------------------------------------------------------------------------
// Allocation, sets and roots.
// ---------------------------------------------------------------------------
TEST(OldDagLifetime, AllocationSizesAndRelease) {
    MirKit kit;
    // Taken after the kit exists, so that blocks the kit itself holds are part of the baseline and
    // only the DAG's own memory shows up as a difference.
    const size_t before = kit.fake().liveBlocks();
    ASSERT_EQ(scmAllocateDag_krv(kit.shader()), SCM_OK);
    auto* dag = static_cast<DAG_tag*>(kit.shader()->compileState->dag);
    ASSERT_NE(dag, nullptr);
    EXPECT_EQ(dag->nodeCapacity, 128u);
    EXPECT_EQ(dag->rootCapacity, 64u);
    EXPECT_EQ(dag->conflictCapacity, 128u);
    EXPECT_EQ(dag->readyCapacity, 32u);
    EXPECT_EQ(dag->prevReadyCapacity, 32u);
    EXPECT_EQ(dag->newReadyCapacity, 32u);
    EXPECT_EQ(dag->edgePool, nullptr);   // no edge history in this DAG
    // The record and six arrays; the edge allocator takes memory only for its first edge.
    EXPECT_EQ(kit.fake().liveBlocks(), before + 7);
    // Zero is a valid node index, so an empty bucket has to hold SCM_DAG_NONE. With zeroed heads,
    // a walk over any empty bucket would wrongly arrive at node 0.
    for (uint32_t h : dag->nodeHashHeads)
        EXPECT_EQ(h, SCM_DAG_NONE);
    EXPECT_EQ(scmDeallocateDag_krv(dag), SCM_OK);
    // Deallocation receives only the DAG, yet it must also clear the shader's pointer. A pointer
    // left behind would make the next allocation treat freed memory as a leftover record.
    EXPECT_EQ(kit.shader()->compileState->dag, nullptr);
    EXPECT_EQ(kit.fake().liveBlocks(), before);
    EXPECT_FALSE(kit.fake().badFree());
}

TEST(OldDagLifetime, EveryAllocationFailureFreesWhatCameBefore) {
    // An allocation takes seven blocks, so n from 1 to 7 fails each of them in turn. With n = 8
    // the failure is never reached and the call must succeed, which shows that the sweep covered
    // the last block too.
    for (uint64_t n = 1; n <= 8; ++n) {
        MirKit kit;
        const size_t before = kit.fake().liveBlocks();
        // The count starts at this call: n = 1 fails the very next request, whatever was allocated
        // earlier.
        kit.fake().failAt(n);
        const int32_t r = scmAllocateDag_krv(kit.shader());
        kit.fake().failAt(0);
        if (n <= 7) {
            EXPECT_EQ(r, SCM_E_OUTOFMEMORY) << n;
            EXPECT_EQ(kit.shader()->compileState->dag, nullptr) << n;
        } else {
            ASSERT_EQ(r, SCM_OK);
            scmDeallocateDag_krv(static_cast<DAG_tag*>(kit.shader()->compileState->dag));
        }
        EXPECT_EQ(kit.fake().liveBlocks(), before) << "failure at " << n;
        EXPECT_FALSE(kit.fake().badFree());
    }
}

TEST(OldDagLifetime, AnAllocationOverALeftRecordLeaksNothing) {
    MirKit kit;
    const size_t before = kit.fake().liveBlocks();
    ASSERT_EQ(scmAllocateDag_krv(kit.shader()), SCM_OK);
    // The first record still hangs on compileState->dag here. Only one deallocation follows, so
    // the live count can return to its start only if this second call released the first record
    // and its arrays.
    ASSERT_EQ(scmAllocateDag_krv(kit.shader()), SCM_OK);
    scmDeallocateDag_krv(static_cast<DAG_tag*>(kit.shader()->compileState->dag));
    EXPECT_EQ(kit.fake().liveBlocks(), before);
}

TEST(OldDagSets, GrowthStepsKeepRoomForTheNextEntry) {
    struct Row {
        uint32_t selector, step;
        // Pointers to members let one loop check all six sets, although each keeps its count and
        // capacity in fields of its own.
        uint32_t DAG_tag::*count;
        uint32_t DAG_tag::*capacity;
    };
    const Row rows[] = {
        {SCM_OLDDAG_SET_NODES, 128, &DAG_tag::nodeCount, &DAG_tag::nodeCapacity},
        {SCM_OLDDAG_SET_ROOTS, 64, &DAG_tag::rootCount, &DAG_tag::rootCapacity},
        {SCM_OLDDAG_SET_CONFLICTS, 128, &DAG_tag::conflictCount, &DAG_tag::conflictCapacity},
        {SCM_OLDDAG_SET_READY, 32, &DAG_tag::readyCount, &DAG_tag::readyCapacity},
        {SCM_OLDDAG_SET_PREV_READY, 32, &DAG_tag::prevReadyCount, &DAG_tag::prevReadyCapacity},
        {SCM_OLDDAG_SET_NEW_READY, 32, &DAG_tag::newReadyCount, &DAG_tag::newReadyCapacity},
    };
    for (const Row& row : rows) {
        MirKit kit;
        ASSERT_EQ(scmAllocateDag_krv(kit.shader()), SCM_OK);
        auto* dag = static_cast<DAG_tag*>(kit.shader()->compileState->dag);
        // Twice the step crosses two growths, at k = step - 1 and k = 2 * step - 1, so the
        // capacity ends at three steps. The second growth also shows that contents survive more
        // than one move of the array.
        for (uint32_t k = 0; k < 2 * row.step; ++k) {
            // The entry is written into the slot at rootCount first and counted afterwards. This
            // order is allowed only because capacity stays above count, so the slot past the last
            // entry exists at any time.
            if (row.selector == SCM_OLDDAG_SET_ROOTS)
                dag->roots[dag->rootCount] = 1000 + k;
            ASSERT_EQ(scmAddOneToDagSet_krv(dag, row.selector), SCM_OK) << row.selector;
            EXPECT_EQ(dag->*row.count, k + 1);
            EXPECT_GT(dag->*row.capacity, dag->*row.count) << "room for the next entry";
            // Growth comes as soon as the count reaches the capacity, not when the next entry
            // finds no room. With a step of 32, k = 30 gives a count of 31 and 32 * (0 + 1) = 32,
            // while k = 31 gives a count of 32 and 32 * (1 + 1) = 64.
            EXPECT_EQ(dag->*row.capacity, row.step * ((k + 1) / row.step + 1)) << row.selector << " at " << k;
        }
        if (row.selector == SCM_OLDDAG_SET_ROOTS) {
            for (uint32_t k = 0; k < 2 * row.step; ++k)
                EXPECT_EQ(dag->roots[k], 1000 + k) << "contents kept";
        }
        // A failed growth reports out of memory and leaves the set usable.
        while (dag->*row.count + 1 < dag->*row.capacity)
            ASSERT_EQ(scmAddOneToDagSet_krv(dag, row.selector), SCM_OK);
        // One slot is left now, so the next call has to grow the array. For a step of 32 the
        // capacity is 96 and the count 95. The failing call must not count its entry: a count of
        // 96 with a capacity of 96 would let the next write land past the end.
        const uint32_t count = dag->*row.count, cap = dag->*row.capacity;
        kit.fake().failAt(1);
        EXPECT_EQ(scmAddOneToDagSet_krv(dag, row.selector), SCM_E_OUTOFMEMORY);
        kit.fake().failAt(0);
        EXPECT_EQ(dag->*row.capacity, cap);
        EXPECT_LT(dag->*row.count, dag->*row.capacity);
        EXPECT_EQ(dag->*row.count, count);
        scmDeallocateDag_krv(dag);
    }
}

TEST(OldDagSets, SelectorsThatNameNoSetAreRefused) {
    for (uint32_t selector : {2u, 7u, 100u}) {
        MirKit kit;
        ASSERT_EQ(scmAllocateDag_krv(kit.shader()), SCM_OK);
        auto* dag = static_cast<DAG_tag*>(kit.shader()->compileState->dag);
        EXPECT_NE(scmAddOneToDagSet_krv(dag, selector), SCM_OK) << selector;
        EXPECT_EQ(dag->nodeCount + dag->rootCount + dag->conflictCount + dag->readyCount, 0u);
        scmDeallocateDag_krv(dag);
    }
}

TEST(OldDagSets, RemovingAndSwappingRoots) {
    MirKit kit;
    ASSERT_EQ(scmAllocateDag_krv(kit.shader()), SCM_OK);
    auto* dag = static_cast<DAG_tag*>(kit.shader()->compileState->dag);
    // Refills the root array from index 0 in the way the build uses it, write then count.
    // ASSERT_EQ returns from the function it stands in, so the lambda must return void, and a
    // failure leaves only the lambda and not the test.
    auto set = [&](std::vector<uint32_t> v) {
        dag->rootCount = 0;
        for (uint32_t r : v) {
            dag->roots[dag->rootCount] = r;
            ASSERT_EQ(scmAddOneToDagSet_krv(dag, SCM_OLDDAG_SET_ROOTS), SCM_OK);
        }
    };
    auto roots = [&] { return std::vector<uint32_t>(dag->roots, dag->roots + dag->rootCount); };
    set({4, 7, 9, 12});
    // Removal closes the gap and keeps the order of the remaining roots. The return value tells
    // whether the root was there: 1 when removed, 0 when absent, as for the repeated call with 7.
    EXPECT_EQ(scmRemoveRootFromDag_krv(dag, 7), 1u);
    EXPECT_EQ(roots(), (std::vector<uint32_t>{4, 9, 12}));
    EXPECT_EQ(scmRemoveRootFromDag_krv(dag, 7), 0u);
    EXPECT_EQ(scmRemoveRootFromDag_krv(dag, 12), 1u);
    EXPECT_EQ(roots(), (std::vector<uint32_t>{4, 9}));
    set({4, 7, 9, 12});
    // The root named in the call is not the one that moves. With 9 at index 2, the first entry 4
    // and the last entry 12 change places and 9 keeps its index. The next call names 12, which is
    // now first, and changes nothing.
    EXPECT_EQ(scmSwapToFirstRootInDag_krv(dag, 9), 1u);   // the last root comes first
    EXPECT_EQ(roots(), (std::vector<uint32_t>{12, 7, 9, 4}));
    EXPECT_EQ(scmSwapToFirstRootInDag_krv(dag, 12), 0u);  // already first
    set({5});
    EXPECT_EQ(scmSwapToFirstRootInDag_krv(dag, 3), 0u);   // fewer than two roots
    EXPECT_EQ(roots(), (std::vector<uint32_t>{5}));
    scmDeallocateDag_krv(dag);
}

// ---------------------------------------------------------------------------
// The build.
// ---------------------------------------------------------------------------
TEST(OldDagBuild, EmptyBlocksHaveNoNodesAndOneCounterPerArray) {
    for (int shape = 0; shape < 2; ++shape) {
        IpsBlock s;
        s.add(EU_OP_FADD, 80, 64, 65);
        s.add(EU_OP_FADD, 81, 80, 65);
        ASSERT_EQ(s.build(), SCM_OK);
        BASIC_BLOCK* bb = scmGetBlock_krv(s.kit.shader(), 0, s.v[0]->blockIndex);
        MIR_INST_KRV* savedFirst = bb->firstMir;
        MIR_INST_KRV* savedLast = bb->lastMir;
        if (shape == 0) {
            bb->firstMir = nullptr;   // no first instruction
        } else {
            // The second form of an empty block has both pointers set but crossed, so a walk that
            // tested only for a null first instruction would run past the end of the block.
            bb->firstMir = s.v[1];    // the first instruction follows the last
            bb->lastMir = s.v[0];
        }
        // A stale value, so that the 0 expected below proves that the build writes the field even
        // when there is no instruction to visit.
        bb->maxDrPass = 9;
        OldDag d(s.kit.shader(), s.v[0]->blockIndex);
        ASSERT_EQ(d.status, SCM_OK) << shape;
        EXPECT_EQ(d.dag->nodeCount, 0u);
        EXPECT_EQ(d.dag->rootCount, 0u);
        EXPECT_EQ(d.dag->edgeCount, 0u);
        EXPECT_EQ(bb->maxDrPass, 0u);
        // With a highest pass of 0 the counter arrays still need their entry for pass 0. Code that
        // indexes them by pass would otherwise have to treat an empty block as a special case.
        ASSERT_NE(d.dag->passOpenCount, nullptr);
        ASSERT_NE(d.dag->passCheckCount, nullptr);
        EXPECT_EQ(d.dag->passOpenCount[0], 0u);
        EXPECT_EQ(d.dag->passCheckCount[0], 0u);
        // The list is mended before the scope ends. Locals are destroyed in reverse order, so both
        // the DAG and then the block with its kit are torn down with the links as they were built.
        bb->firstMir = savedFirst;
        bb->lastMir = savedLast;
    }
}

TEST(OldDagBuild, NodesFollowTheBlockAndChainByPoolIndex) {
    IpsBlock s;
    s.add(EU_OP_CLD, 64, 0x1000, SCM_NONE, 3);
    // There are 41 instructions and only 32 buckets, so at least one chain must hold two nodes and
    // the order check below has something to compare. Destinations repeat every eight
    // instructions, which adds overwrite conflicts to the plain reads.
    for (uint32_t k = 0; k < 40; ++k)
        s.add(EU_OP_FADD, 80 + (k % 8), 64 + (k % 4), 65);
    ASSERT_EQ(s.build(), SCM_OK);
    OldDag d(s.kit.shader(), s.v[0]->blockIndex);
    ASSERT_EQ(d.status, SCM_OK);
    ASSERT_EQ(d.dag->nodeCount, s.v.size());
    uint32_t edges = 0;
    for (uint32_t n = 0; n < d.dag->nodeCount; ++n) {
        const DAG_NODE_KRV_tag& node = d.dag->nodes[n];
        EXPECT_EQ(node.insts[0], s.v[n]);
        EXPECT_EQ(node.instCount, 1u);
        // The link runs both ways: the node holds its instruction and the instruction holds the
        // node index. Later tests rely on dagNode to find the node of an instruction.
        EXPECT_EQ(s.v[n]->dagNode, n);
        EXPECT_EQ(s.v[n]->combineIndex, SCM_DAG_NONE);
        EXPECT_EQ(s.v[n]->comboIndex, SCM_DAG_NONE);
        EXPECT_EQ(node.predCount, d.incoming(n)) << "predCount counts the incoming edges";
        edges += d.incoming(n);
        // The node is on the chain of its pool index, chains in node order.
        bool found = false;
        uint32_t last = 0;
        // A separate flag is needed because node 0 can be the first entry of a chain. Comparing it
        // with the initial last = 0 would fail, as 0 is not greater than 0.
        bool firstSeen = false;
        for (uint32_t m = d.dag->nodeHashHeads[s.v[n]->poolIndex & 31]; m != SCM_DAG_NONE;
             m = d.dag->nodes[m].hashNext) {
            EXPECT_EQ(d.dag->nodes[m].insts[0]->poolIndex & 31, s.v[n]->poolIndex & 31);
            if (firstSeen) {
                EXPECT_GT(m, last);
            }
            last = m;
            firstSeen = true;
            found = found || m == n;
        }
        EXPECT_TRUE(found) << n;
    }
    // The sum was taken over incoming edges, so it equals edgeCount only if each counted edge is
    // linked into the list of its consumer.
    EXPECT_EQ(d.dag->edgeCount, edges);
    // Roots: the nodes without incoming edges, in program order.
    std::vector<uint32_t> roots;
    for (uint32_t n = 0; n < d.dag->nodeCount; ++n)
        if (d.incoming(n) == 0)
            roots.push_back(n);
    EXPECT_EQ(std::vector<uint32_t>(d.dag->roots, d.dag->roots + d.dag->rootCount), roots);
}

// Latencies and conflict types of worked pairs; every row is built too.
TEST(OldDagBuild, LatencyAndConflictTable) {
    enum Wire { kReads, kNone, kForwarded, kStage };
    struct Row {
        const char* name;
        uint32_t first, second;
        Wire wire;               // kReads: second reads what first writes (r80); kForwarded: a
                                 // combination member forwards to the next; kStage: second
                                 // reads a forwarded source 1
        uint32_t between;        // an unrelated instruction between them
        // This is the answer to a direct question about a RAW conflict, whether or not the pair
        // has one. The two columns can therefore differ: for IADD then ISUB the question gives 7,
        // but the edge built is WAW with delay 0.
        uint32_t latency;        // of scmGetConflictLatency_krv(first, second, RAW)
        uint32_t builtTypes;     // conflict types of the built edges first -> second; 0: no edge
        uint32_t builtDelay;     // delay of the built edge
        // A plain function pointer, so the lambdas in the table may not capture anything. What
        // they need has to come through the two instructions.
        void (*tweak)(MIR_INST_KRV* first, MIR_INST_KRV* second);
    };
    auto none = [](MIR_INST_KRV*, MIR_INST_KRV*) {};
    const Row rows[] = {
        {"ALU then an ALU reader", EU_OP_FADD, EU_OP_FADD, kReads, 0, 7, kRAW, 7, none},
        {"ALU, one between, reader", EU_OP_FMUL, EU_OP_FADD, kReads, 1, 7, kRAW, 7, none},
        {"SETA then an address-register reader", EU_OP_SETA, EU_OP_FADD, kStage, 0, 11, kRAW, 11,
         [](MIR_INST_KRV*, MIR_INST_KRV* b) { b->mirFlags |= SCM_MIRF_INDEXED_ADDR; }},
        {"SETA then a reader of kind-4 source 0", EU_OP_SETA, EU_OP_FADD, kStage, 0, 11, kRAW, 11,
         [](MIR_INST_KRV*, MIR_INST_KRV* b) { b->src[0].kind = SCM_MK_ADR; }},
        {"SETA then a writer of the address register", EU_OP_SETA, EU_OP_FADD, kStage, 0, 11, kRAW, 11,
         [](MIR_INST_KRV*, MIR_INST_KRV* b) { b->dstKind = SCM_MK_ADR; }},
        {"SETA then a plain reader", EU_OP_SETA, EU_OP_FADD, kStage, 0, 7, kRAW, 7, none},
        {"ALU then a plain reader of a forwarded source", EU_OP_FMUL, EU_OP_FADD, kStage, 0, 7, kRAW, 7, none},
        {"sample then reader", EU_OP_SAMP, EU_OP_FADD, kReads, 0, 0, kRAW, 0, none},
        {"memory load then reader", EU_OP_LDT, EU_OP_FADD, kReads, 0, 0, kRAW, 0,
         [](MIR_INST_KRV* a, MIR_INST_KRV*) { a->mirFlags2 |= 0xF0u; }},
        {"scratch load then reader", EU_OP_ITML, EU_OP_FADD, kReads, 0, 0, kRAW, 0, none},
        {"scratch store then load", EU_OP_ITMS, EU_OP_ITML, kNone, 1, 0, kRAW, 0, none},
        {"scratch load then store", EU_OP_ITML, EU_OP_ITMS, kNone, 1, 0, kWAR, 0, none},
        // SAMP_EX is no long-latency instruction and writes no register; it
        // stays behind the instruction before it.
        {"SAMP_EX as producer", EU_OP_SAMP_EX, EU_OP_FADD, kNone, 0, 7, 0, 0, none},
        {"SAMP_EX behind its previous instruction", EU_OP_FADD, EU_OP_SAMP_EX, kNone, 0, 7, kWAR, 0, none},
        {"multiply next to FMAC", EU_OP_FMUL, EU_OP_FMAC, kReads, 0, 0, kRAW, 0, none},
        {"multiply, one between, FMAC", EU_OP_FMUL, EU_OP_FMAC, kReads, 1, 7, kRAW, 7, none},
        {"carry producer next to consumer", EU_OP_IADD, EU_OP_IADDC, kNone, 0, 0, kRAW, 0, none},
        {"carry producers", EU_OP_IADD, EU_OP_ISUB, kNone, 1, 7, kWAW, 0, none},
        {"ALU then JUMP", EU_OP_FADD, EU_OP_JUMP, kNone, 1, 0, kWAW, 0, none},
        {"ALU then branch", EU_OP_FADD, EU_OP_B_2SRC, kNone, 1, 7, kWAW, 0, none},
        {"output write then EMIT", EU_OP_MOV, EU_OP_EMIT, kNone, 0, 0, kRAW, 0,
         [](MIR_INST_KRV* a, MIR_INST_KRV*) { a->dstReg = SCM_REG_OUTPUT_BASE + 1; }},
        {"EMIT then an output write", EU_OP_EMIT, EU_OP_MOV, kNone, 1, 7, kWAR, 0,
         [](MIR_INST_KRV*, MIR_INST_KRV* b) { b->dstReg = SCM_REG_OUTPUT_BASE + 6; }},
        {"special-function units", EU_OP_RCP, EU_OP_RSQ, kNone, 1, 7, kUNIT, 0, none},
        {"IMAC24 next to a multiply", EU_OP_FMUL, EU_OP_IMAC24, kNone, 0, 7, kWAR, 0, none},
        {"IMAC24 next to an add", EU_OP_FADD, EU_OP_IMAC24, kNone, 0, 7, 0, 0, none},
        {"overwrite", EU_OP_FADD, EU_OP_MOV, kNone, 0, 7, kWAW, 0,
         [](MIR_INST_KRV* a, MIR_INST_KRV* b) { b->dstReg = a->dstReg; }},
        // Combinations: a forwarding member gives its next member its result
        // without a wait, except from the opcodes the rule names.
        {"group member forwards", EU_OP_FADD, EU_OP_FADD, kForwarded, 0, 0, kRAW, 0, none},
        {"group member 0x1F00 forwards", 0x80031F00u, EU_OP_FADD, kForwarded, 0, 0, kRAW, 0, none},
        {"group member 0x1180 waits", 0x80031180u, EU_OP_FADD, kForwarded, 0, 7, kRAW, 7, none},
        {"group member 0x0CA5 waits", 0x80030CA5u, EU_OP_FADD, kForwarded, 0, 7, kRAW, 7, none},
    };
    // Each row gets a fresh block, since the wiring and the tweaks change shader options and
    // instruction flags that would otherwise carry over into the next row.
    for (const Row& row : rows) {
        IpsBlock s;
        s.kit.shader()->firstOutputGroup = 0;
        s.kit.shader()->lastOutputGroup = 1;
        MIR_INST_KRV* a = s.add(row.first, 80, 64, 65);
        // The filler uses registers 90, 70 and 71, which neither instruction of the pair touches,
        // so it changes only the distance. That alone decides some rows: FMUL directly before FMAC
        // has latency 0, with one instruction between them 7.
        if (row.between)
            s.add(EU_OP_FADD, 90, 70, 71);
        MIR_INST_KRV* b = s.add(row.second, 84, row.wire == kReads ? 80 : 66, 67);
        if (b->opcode == EU_OP_B_2SRC)
            b->compareMode = SCM_CMP_GT;
        if (row.wire == kForwarded) {
            // The register numbers of the pair, 80 and 66, do not match, so the expected RAW edge
            // can come only from the forwarding set up here. Both ends have to agree: the producer
            // writes the forwarding kind and source 0 of the consumer reads the matching one.
            s.kit.shader()->optionFlags |= SCM_OPT_BIT(SCM_OPT_SFWD_CONST);
            a->mirFlags |= SCM_MIRF_GROUP_NEXT;
            a->groupLeader = b;
            a->dstKind = SCM_MK_IFWD;
            b->src[0].kind = SCM_MK_CC;
        }
        if (row.wire == kStage) {
            s.kit.shader()->optionFlags |= SCM_OPT_BIT(SCM_OPT_SFWD_CONST);
            b->src[1].kind = SCM_MK_SFWD;
        }
        // Runs after the common wiring, so that a row can override any of it, and before build(),
        // so that the preparation already sees the final operands.
        row.tweak(a, b);
        ASSERT_EQ(s.build(), SCM_OK) << row.name;
        OldDag d(s.kit.shader(), a->blockIndex);
        ASSERT_EQ(d.status, SCM_OK) << row.name;
        EXPECT_EQ(scmGetConflictLatency_krv(d.dag, a, b, SCM_CONFLICT_RAW), row.latency) << row.name;
        // Only a true read of a result costs a wait. An ALU result needs 7 before its reader, but
        // the same pair linked by any of these four types may follow at once.
        for (uint32_t t : {SCM_CONFLICT_WAR, SCM_CONFLICT_WAW, SCM_CONFLICT_UNIT, SCM_CONFLICT_ORDER})
            EXPECT_EQ(scmGetConflictLatency_krv(d.dag, a, b, t), 0u) << row.name << " type " << t;
        EXPECT_EQ(d.types(a, b), row.builtTypes) << row.name;
        if (row.builtTypes != 0) {
            // The type mask alone would not reveal a duplicate, because two edges of one type set
            // the same bit. The edge count has to be checked separately.
            ASSERT_EQ(d.edges(a, b).size(), 1u) << row.name;
            EXPECT_EQ(d.edge(a, b)->delay, row.builtDelay) << row.name;
            EXPECT_EQ(d.edge(a, b)->mark, 0u);
        }
    }
}

TEST(OldDagBuild, ALaterLongerConflictFromOneProducerAddsASecondEdge) {
    IpsBlock s;
    MIR_INST_KRV* a = s.add(EU_OP_FADD, 80, 64, 65);
    MIR_INST_KRV* b = s.add(EU_OP_FADD, 84, 66, 67);
    ASSERT_EQ(s.build(), SCM_OK);
    for (int order = 0; order < 2; ++order) {
        OldDag d(s.kit.shader(), a->blockIndex);
        ASSERT_EQ(d.status, SCM_OK);
        // The two instructions share no register, and the list is emptied as well, so the records
        // checked below come only from the two calls that follow.
        d.dag->conflictCount = 0;
        const uint32_t first = order == 0 ? SCM_CONFLICT_WAR : SCM_CONFLICT_RAW;
        const uint32_t second = order == 0 ? SCM_CONFLICT_RAW : SCM_CONFLICT_WAR;
        // The caller passes a type and no latency; the record's latency is worked out from the
        // type and the producer. For this FADD a WAR conflict gives 0 and a RAW conflict gives 7,
        // which is why the order of the two calls matters.
        ASSERT_EQ(scmAddConflict_krv(d.dag, a->dagNode, b->dagNode, first, SCM_CRT_GENERAL), SCM_OK);
        ASSERT_EQ(scmAddConflict_krv(d.dag, a->dagNode, b->dagNode, second, SCM_CRT_GENERAL), SCM_OK);
        // Latency 0 then 7: two records; 7 then 0: the second is covered.
        ASSERT_EQ(d.dag->conflictCount, order == 0 ? 2u : 1u) << order;
        EXPECT_EQ(d.dag->conflicts[0].latency, order == 0 ? 0u : 7u);
        EXPECT_EQ(d.dag->conflicts[0].producer, a->dagNode);
        if (order == 0) {
            EXPECT_EQ(d.dag->conflicts[1].latency, 7u);
        }
    }
}

TEST(OldDagBuild, AReadOfAnEntryValueStaysBeforeItsOverwrite) {
    // In a shader that kills, P7 is live on entry: an instruction guarded by
    // it must stay before the write of P7 that follows.
    IpsBlock s;
    s.kit.shader()->shaderFlags |= SCM_SHF_KILLS;
    // Repeat count 3 makes this one MOV write registers 64 to 67, which covers all the register
    // sources read below.
    MIR_INST_KRV* init = s.add(EU_OP_MOV, 64, SCM_NONE, SCM_NONE, 3);
    init->src[0] = MirKit::imm(1);
    MIR_INST_KRV* read = s.add(EU_OP_FADD, 90, 64, 65);
    read->pred[SCM_PRED_GUARD].valid = 1;
    read->pred[SCM_PRED_GUARD].reg = SCM_PRED_ALWAYS;
    // The control case: it reads the same registers as the write but has no guard. It must get no
    // edge, which shows that the edge from the guarded instruction comes from its predicate.
    MIR_INST_KRV* other = s.add(EU_OP_FADD, 91, 66, 67);
    MIR_INST_KRV* write = s.add(EU_OP_FADD, SCM_PRED_ALWAYS, 66, 67);
    // The destination kind selects the register file. With SCM_MK_P the destination number names a
    // predicate, the same one that guards the earlier instruction.
    write->dstKind = SCM_MK_P;
    ASSERT_EQ(s.build(), SCM_OK);
    OldDag d(s.kit.shader(), read->blockIndex);
    ASSERT_EQ(d.status, SCM_OK);
    EXPECT_EQ(d.types(read, write), kWAR);
    EXPECT_EQ(d.types(other, write), 0u);
}

TEST(OldDagBuild, DrPassesOfSampleChains) {
    IpsBlock s;
    MIR_INST_KRV* alu0 = s.add(EU_OP_FADD, 64, 70, 71);
    MIR_INST_KRV* first = s.add(EU_OP_SAMP, 80, 64);
    MIR_INST_KRV* second = s.add(EU_OP_SAMP, 84, 80);   // coordinates from the first sample
    MIR_INST_KRV* reader = s.add(EU_OP_FADD, 90, 84, 72);
    MIR_INST_KRV* other = s.add(EU_OP_FADD, 91, 80, 72);
    MIR_INST_KRV* plain = s.add(EU_OP_FADD, 92, 73, 74);
    ASSERT_EQ(s.build(), SCM_OK);
    OldDag d(s.kit.shader(), first->blockIndex);
    ASSERT_EQ(d.status, SCM_OK);
    // An instruction takes the highest pass among its producers, and a sample adds one. So alu0
    // has 0, the first sample 0 + 1 = 1 and the second 1 + 1 = 2; the ALU readers take over the 2
    // and the 1 of the samples they read.
    EXPECT_EQ(alu0->drPass, 0u);
    EXPECT_EQ(first->drPass, 1u);
    EXPECT_EQ(second->drPass, 2u);
    EXPECT_EQ(reader->drPass, 2u);
    EXPECT_EQ(other->drPass, 1u);
    EXPECT_EQ(plain->drPass, 0u);
    BASIC_BLOCK* bb = scmGetBlock_krv(s.kit.shader(), 0, first->blockIndex);
    EXPECT_EQ(bb->maxDrPass, 2u);
    // The data-flow analysis makes every reader of a memory result a check.
    EXPECT_TRUE(scmDagIsCheck_krv(second) && scmDagIsCheck_krv(reader) && scmDagIsCheck_krv(other));
    EXPECT_FALSE(scmDagIsCheck_krv(alu0) || scmDagIsCheck_krv(first) || scmDagIsCheck_krv(plain));
    // Counters per pass: a long-latency instruction counts in the pass it
    // issues in, one below its own; checks count apart.
    ASSERT_NE(d.dag->passOpenCount, nullptr);
    // Each of the six instructions is counted once, in one of the two arrays: 3 open in pass 0, 2
    // checks in pass 1 and 1 check in pass 2. Both arrays need an entry for the highest pass, here
    // index 2.
    EXPECT_EQ(d.dag->passOpenCount[0], 3u);    // alu0, plain, the first sample
    EXPECT_EQ(d.dag->passOpenCount[1], 0u);
    EXPECT_EQ(d.dag->passOpenCount[2], 0u);
    EXPECT_EQ(d.dag->passCheckCount[0], 0u);
    EXPECT_EQ(d.dag->passCheckCount[1], 2u);   // the second sample (pass 2, issues in 1), other
    EXPECT_EQ(d.dag->passCheckCount[2], 1u);   // reader
    // The sample's first long-latency consumer is recorded on its producer.
    EXPECT_EQ(d.dag->nodes[first->dagNode].lastLoadUse, second->dagNode);
    // The producer need not be a sample itself: alu0 supplies the coordinates of the first sample
    // and records it. The second sample feeds only an ALU instruction, so its field keeps
    // SCM_DAG_NONE.
    EXPECT_EQ(d.dag->nodes[alu0->dagNode].lastLoadUse, first->dagNode);
    EXPECT_EQ(d.dag->nodes[second->dagNode].lastLoadUse, SCM_DAG_NONE);
}

TEST(OldDagBuild, ForwardingRunsShareTheirHighestPass) {
    for (int option = 0; option < 2; ++option) {
        IpsBlock s;
        MIR_INST_KRV* sample = s.add(EU_OP_SAMP, 80, 64);
        MIR_INST_KRV* head = s.add(EU_OP_FADD, 90, 70, 71);     // pass 0
        s.add(EU_OP_NOP, 0);                                    // one NOP between two members
        MIR_INST_KRV* tail = s.add(EU_OP_FADD, 91, 80, 72);     // reads the sample: pass 1
        s.kit.shader()->optionFlags = option ? SCM_OPT_BIT(SCM_OPT_SFWD_CONST) : 0;
        // The NOP was added with destination number 0. Marking the destination void keeps it from
        // counting as a register write.
        s.v[2]->dstKind = SCM_MK_VOID;
        ASSERT_EQ(s.build(), SCM_OK);
        // Set after build(), so only the DAG build sees the link between the two members.
        head->mirFlags |= SCM_MIRF_GROUP_NEXT;
        OldDag d(s.kit.shader(), sample->blockIndex);
        ASSERT_EQ(d.status, SCM_OK);
        EXPECT_EQ(tail->drPass, 1u);
        // On its own the head depends on nothing and stays in pass 0. With the option on, it is
        // raised to the tail's pass 1, and the NOP between them does not break the run.
        EXPECT_EQ(head->drPass, option ? 1u : 0u) << "option " << option;
    }
}

TEST(OldDagBuild, ChecksResolveTheProducersTheyWaitFor) {
    // S samples; A reads the sample (a check by the data-flow analysis); B
    // reads A (no check); C reads B and is made a check. All are in pass 1.
    for (uint32_t mode : {0u, 3u}) {
        IpsBlock s;
        MIR_INST_KRV* S = s.add(EU_OP_SAMP, 80, 64);
        MIR_INST_KRV* A = s.add(EU_OP_FADD, 90, 80, 72);
        MIR_INST_KRV* B = s.add(EU_OP_FADD, 91, 90, 72);
        MIR_INST_KRV* C = s.add(EU_OP_MOV, 92, 91);
        ASSERT_EQ(s.build(), SCM_OK);
        // The flag is set by hand after build(), which gave A its flag but leaves C plain, because
        // C reads an ALU result and no sample.
        C->mirFlags |= SCM_MIRF_CHECK;
        ASSERT_TRUE(scmDagIsCheck_krv(A));
        ASSERT_FALSE(scmDagIsCheck_krv(B));
        reinterpret_cast<SCHEDULER_OPTIONS_KRV*>(s.kit.shader()->compileState->schedulerOptions)->checkMode = mode;
        OldDag d(s.kit.shader(), S->blockIndex);
        ASSERT_EQ(d.status, SCM_OK);
        for (MIR_INST_KRV* m : {S, A, B, C})
            EXPECT_EQ(m->drPass, 1u);
        // A check reading a producer of a nonzero pass makes it wait (2 in
        // check mode 3, else 4); the check in the same pass resolves it
        // (1, else 3).
        const uint32_t resolved = mode == 3 ? 1u : 3u;
        EXPECT_EQ(S->checkState, resolved) << mode;
        EXPECT_EQ(B->checkState, resolved) << mode;
        // A is read only by B, which is no check, and C has no reader. Nothing makes either of
        // them wait, so their state stays 0, while S and B are each read by a check.
        EXPECT_EQ(A->checkState, 0u);
        EXPECT_EQ(C->checkState, 0u);
        // Built again, the marks are the same.
        ASSERT_EQ(scmBuildDag_krv(0, S->blockIndex, d.dag), SCM_OK);
        EXPECT_EQ(S->checkState, resolved);
        EXPECT_EQ(B->checkState, resolved);
    }
}

TEST(OldDagBuild, ACheckInALaterPassLeavesItsProducerUnresolved) {
    // B (pass 1) is read by a check D that also reads a second sample
    // (pass 2): B waits, then is not resolved.
    IpsBlock s;
    MIR_INST_KRV* S = s.add(EU_OP_SAMP, 80, 64);
    MIR_INST_KRV* A = s.add(EU_OP_FADD, 90, 80, 72);
    MIR_INST_KRV* B = s.add(EU_OP_FADD, 91, 90, 72);
    // Register 90 comes from A in pass 1, so this sample is in pass 2. It pulls D, which reads it,
    // into pass 2 as well, one above B.
    MIR_INST_KRV* S2 = s.add(EU_OP_SAMP, 84, 90);
    MIR_INST_KRV* D = s.add(EU_OP_FADD, 93, 91, 84);
    ASSERT_EQ(s.build(), SCM_OK);
    ASSERT_TRUE(scmDagIsCheck_krv(D));
    OldDag d(s.kit.shader(), S->blockIndex);
    ASSERT_EQ(d.status, SCM_OK);
    EXPECT_EQ(B->drPass, 1u);
    EXPECT_EQ(S2->drPass, 2u);
    EXPECT_EQ(D->drPass, 2u);
    // The wait does not outlast the build. No check that reads B shares its pass, and the state
    // ends at 0 and not at the waiting value.
    EXPECT_EQ(B->checkState, 0u);
    (void)A;
}

// ---------------------------------------------------------------------------
// Seeded straight-line blocks against a register-level model.
// ---------------------------------------------------------------------------
namespace {

// One instruction as the model sees it. The sets hold single register channels, so a repeated
// instruction is spread out and overlaps between two instructions become plain set lookups.
struct ModelInst {
    std::set<uint32_t> reads, writes;   // register channels
    bool sample = false;
};

// Repeats wrap around inside an aligned group of four registers and do not run on into the next
// group. For r = 66 and c = 3 the group starts at 64 and (66 + 3) & 3 is 1, which gives 65 and not
// 69.
uint32_t channel(uint32_t r, uint32_t c) { return (r & ~3u) + ((r + c) & 3u); }

}  // namespace

TEST(OldDagBuild, SeededBlocksMatchARegisterModel) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        // The standard fixes the numbers mt19937 yields for a seed, but not those of its
        // distributions. The plain remainder keeps the block of a given seed the same with every
        // library, so a reported seed can be replayed.
        auto rnd = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
        IpsBlock s;
        std::vector<ModelInst> model;
        // Every register is written first: the data-flow analysis rewrites
        // reads of registers nothing writes.
        for (uint32_t v = 0; v < 6; ++v) {
            // Six moves of four registers each cover 64 to 87, exactly the range that 64 + rnd(24)
            // can draw below.
            MIR_INST_KRV* m = s.add(EU_OP_MOV, 64 + 4 * v, SCM_NONE, SCM_NONE, 3);
            m->src[0] = MirKit::imm(v + 1);
            ModelInst mi;
            for (uint32_t c = 0; c < 4; ++c)
                mi.writes.insert(64 + 4 * v + c);
            model.push_back(mi);
        }
        // Between 16 and 75 instructions, with the six opening moves included.
        const uint32_t count = 6 + 10 + rnd(60);
        for (uint32_t k = 6; k < count; ++k) {
            const uint32_t kind = rnd(10);
            // Each initializer is finished before the next one starts, so the draws come in a
            // fixed order. As arguments of a single call their order would be up to the compiler.
            const uint32_t dst = 64 + rnd(24), a = 64 + rnd(24), b = 64 + rnd(24), reps = rnd(4);
            ModelInst mi;
            if (kind == 0) {
                MIR_INST_KRV* m = s.add(EU_OP_SAMP, dst, a, SCM_NONE, reps);
                // The draw from 1 to 15 keeps the result mask from being empty, but the repeat
                // count limits it further. Mask 5 with reps = 3 writes channels 0 and 2, while
                // mask 2 with reps = 0 writes none, since only channel 0 is tried.
                m->texWord = (1u + rnd(15)) | (1u << 24);
                m->mirFlags = (m->mirFlags & ~SCM_MIRF_CHAN_MASK) | (static_cast<u64>(1u + rnd(15)) << SCM_MIRF_CHAN_SHIFT);
                for (uint32_t c = 0; c <= reps; ++c) {
                    if ((m->texWord >> c) & 1u)
                        mi.writes.insert(channel(dst, c));
                    if ((m->mirFlags >> (SCM_MIRF_CHAN_SHIFT + c)) & 1u)
                        mi.reads.insert(channel(a, c));
                }
                mi.sample = true;
            } else if (kind <= 2) {
                s.add(EU_OP_MOV, dst, a, SCM_NONE, reps);
                for (uint32_t c = 0; c <= reps; ++c) {
                    mi.writes.insert(channel(dst, c));
                    mi.reads.insert(channel(a, c));
                }
            } else {
                s.add(kind <= 6 ? EU_OP_FADD : EU_OP_FMUL, dst, a, b, reps);
                for (uint32_t c = 0; c <= reps; ++c) {
                    mi.writes.insert(channel(dst, c));
                    mi.reads.insert(channel(a, c));
                    mi.reads.insert(channel(b, c));
                }
            }
            model.push_back(mi);
        }
        ASSERT_EQ(s.build(), SCM_OK) << seed;
        OldDag d(s.kit.shader(), s.v[0]->blockIndex);
        ASSERT_EQ(d.status, SCM_OK) << seed;
        ASSERT_EQ(d.dag->nodeCount, count);
        // Expected: RAW from the last writer of each channel read; WAW from
        // every earlier writer and WAR from every earlier reader of a channel
        // written.
        std::map<std::pair<uint32_t, uint32_t>, bool> want;   // (from, to) -> has RAW
        std::vector<uint32_t> pass(count, 0);
        for (uint32_t i = 0; i < count; ++i) {
            for (uint32_t r : model[i].reads)
                for (uint32_t j = i; j-- > 0;)
                    if (model[j].writes.count(r)) {
                        want[{j, i}] = true;
                        break;
                    }
            // emplace leaves an existing entry alone, so a pair already marked as RAW stays true
            // when it also has a WAR or WAW conflict. The reads must therefore be handled before
            // the writes.
            for (uint32_t r : model[i].writes)
                for (uint32_t j = 0; j < i; ++j)
                    if (model[j].writes.count(r) || model[j].reads.count(r))
                        want.emplace(std::make_pair(j, i), false);
            // Any kind of edge passes the producer's pass on, not only RAW: an instruction that
            // merely overwrites the result of a sample also lands in that sample's pass.
            uint32_t a = 0;
            for (uint32_t j = 0; j < i; ++j)
                if (want.count({j, i}) && pass[j] > a)
                    a = pass[j];
            pass[i] = model[i].sample ? a + 1 : a;
        }
        std::map<std::pair<uint32_t, uint32_t>, bool> got;
        for (uint32_t n = 0; n < count; ++n)
            for (DAG_EDGE_KRV_tag* e = d.dag->nodes[n].predEdges; e != nullptr; e = e->nextPred) {
                EXPECT_EQ(e->to, n);
                // Every edge points forward in program order, which also rules out cycles.
                EXPECT_LT(e->from, n);
                const bool raw = e->type == SCM_CONFLICT_RAW;
                // A pair can be joined by more than one edge, so the RAW flag is collected over
                // all of them and not taken from the last one seen.
                got[{e->from, n}] = got[{e->from, n}] || raw;
                EXPECT_EQ(e->delay, raw && !model[e->from].sample ? 7u : 0u) << seed;
            }
        // Comparing whole maps fails on a missing edge, on an extra edge and on a wrong RAW flag
        // alike.
        EXPECT_EQ(got, want) << "seed " << seed;
        for (uint32_t i = 0; i < count; ++i)
            EXPECT_EQ(s.v[i]->drPass, pass[i]) << "seed " << seed << " inst " << i;
    }
}

// ---------------------------------------------------------------------------
// Failures and bounds.
// ---------------------------------------------------------------------------
TEST(OldDagMemory, EveryFailureOfTheBuildIsReportedAndLeaksNothing) {
    // Enough instructions and conflicts to grow the node, root and conflict
    // arrays and to take two edge chunks.
    IpsBlock s;
    // If each emit follows all earlier ones, 150 of them need 150 * 149 / 2 = 11175 edges, and 150
    // nodes exceed the initial capacity of 128.
    for (uint32_t k = 0; k < 150; ++k)
        s.add(EU_OP_EMIT, 0, 64 + (k % 16));   // every emit follows every earlier one
    s.add(EU_OP_JUMP, 0);
    ASSERT_EQ(s.build(), SCM_OK);
    const uint32_t block = s.v[0]->blockIndex;
    SCM_SHADER_INFO_KRV* sh = s.kit.shader();
    const size_t before = s.kit.fake().liveBlocks();
    uint64_t n = 1;
    for (; n < 200; ++n) {
        ASSERT_EQ(scmAllocateDag_krv(sh), SCM_OK);
        auto* dag = static_cast<DAG_tag*>(sh->compileState->dag);
        dag->groupOpen = 0;
        // The build is called directly here and not through OldDag, so these fields get their
        // starting values by hand. The target is SCM_DAG_NONE because 0 would name the first node.
        dag->pendingCheckTarget = SCM_DAG_NONE;
        // Armed only after the DAG itself is allocated, so n counts the requests made by the build
        // alone.
        s.kit.fake().failAt(n);
        const int32_t r = scmBuildDag_krv(0, block, dag);
        s.kit.fake().failAt(0);
        const bool ok = r == SCM_OK;
        if (!ok) {
            EXPECT_EQ(r, SCM_E_OUTOFMEMORY) << n;
        }
        // The parts belonging to the block are reached through the DAG, so they have to go before
        // the record does. This also holds after a failed build, which may leave some of them in
        // place.
        scmFreeOldDagBlockParts_krv(dag);
        scmDeallocateDag_krv(dag);
        EXPECT_EQ(s.kit.fake().liveBlocks(), before) << "failure at " << n;
        EXPECT_FALSE(s.kit.fake().badFree());
        // The first success means that n lies one past the last request of the build, so each of
        // its requests has failed once by now.
        if (ok)
            break;
    }
    EXPECT_GT(n, 5u) << "the build allocated too little to be swept";
    // Reaching 200 would mean that the loop ran out without a single successful build. A smaller n
    // can only come from the break above.
    EXPECT_LT(n, 200u);
}
