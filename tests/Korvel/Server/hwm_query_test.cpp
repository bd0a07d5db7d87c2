// Queries (command dwords, begin and end streams, reading the results back),
// predication, events and performance-counter dumps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "Korvel/Server/hwm_ops_fixture.h"
#include "Korvel/Server/hwm_pool.h"
#include "Korvel/Server/hwm_query.h"
#include "Korvel/Server/hwm_waitstation.h"

namespace {

using hwmopstest::Words;

// Compares the two chip tables word by word, skips the register word of types 8 and 9, and pins
// those four values by number below. A table edit that touches another word must therefore be made
// in both tables.
TEST(QueryTables, ChipTablesDifferOnlyInTypes8And9)
{
    for (uint32_t t = 0; t < HWM_QUERY_TYPE_COUNT; ++t) {
        for (uint32_t k = 0; k < HWM_QI_WORDS; ++k) {
            if ((t == 8 || t == 9) && k == HWM_QI_REGISTER) continue;
            EXPECT_EQ(HWM_QUERY_INFO_TABLE_TRB001[t][k], HWM_QUERY_INFO_TABLE_W2UMA[t][k]) << t;
        }
    }
    EXPECT_EQ(0x5Eu, HWM_QUERY_INFO_TABLE_TRB001[8][HWM_QI_REGISTER]);
    EXPECT_EQ(0x60u, HWM_QUERY_INFO_TABLE_TRB001[9][HWM_QI_REGISTER]);
    EXPECT_EQ(0x58u, HWM_QUERY_INFO_TABLE_W2UMA[8][HWM_QI_REGISTER]);
    EXPECT_EQ(0x5Au, HWM_QUERY_INFO_TABLE_W2UMA[9][HWM_QI_REGISTER]);
    // The fourth state counter (the blits' extra wait) moves for types 1, 4, 10-18.
    uint32_t fourth = 0;
    // Builds a mask with bit t set where the type's fourth dependency word is not zero. Type 1
    // gives 0x2, type 4 gives 0x10 and types 10 to 18 give 0x7FC00, together 0x7FC12.
    for (uint32_t t = 0; t < HWM_QUERY_TYPE_COUNT; ++t)
        if (g_QueryStateDepTabl[t][3]) fourth |= 1u << t;
    EXPECT_EQ(0x0007FC12u, fourth);
}

TEST(CounterMaps, RowsGroupsAndIndices)
{
    uint32_t rows = 0, perGroup[8] = {};
    // The map ends at a row of width 0, which is not counted. The eight group counts add up to 157
    // (32 + 31 + 21 + 29 + 4 * 11), so a row added to a group changes both its own count and the
    // total.
    for (const HWM_COUNTER_MAP_ROW_KRV* r = ECLK_COUNTER_MAP; r->Width != 0; ++r, ++rows) {
        EXPECT_EQ(1u, r->Width) << r->Name;
        ++perGroup[r->Group];
    }
    EXPECT_EQ(HWM_ECLK_COUNTER_ROWS, rows);
    EXPECT_EQ((Words{32, 31, 21, 29, 11, 11, 11, 11}), Words(perGroup, perGroup + 8));
    EXPECT_STREQ("CSP_2D_BUSY_TIME", ECLK_COUNTER_MAP[2].Name);
    EXPECT_STREQ("Number of clocks 2D is not idle", ECLK_COUNTER_MAP[2].Description);
    EXPECT_STREQ("MXU_WAIT_FOR_FENCE_TIME", ECLK_COUNTER_MAP[HWM_ECLK_COUNTER_ROWS - 1].Name);
    EXPECT_EQ(31u, ECLK_COUNTER_MAP[HWM_ECLK_COUNTER_ROWS - 1].Index);
    // Row 32 + 20 carries Index 21, not 20, so a counter's index has to be read from its row and
    // cannot be worked out from the row's position.
    EXPECT_EQ(21u, ECLK_COUNTER_MAP[32 + 20].Index);  // group 1's MXU counters start at 21

    rows = 0;
    uint32_t wide = 0;
    for (const HWM_COUNTER_MAP_ROW_KRV* r = SLICE_COUNTER_MAP; r->Width != 0; ++r, ++rows)
        if (r->Width == 2) {
            ++wide;
            // A row of width 2 may have any name in group 0. In the other groups it passes only as
            // index 18 with this exact name, so a new wide counter there needs a change here too.
            EXPECT_TRUE(r->Group == 0 || (r->Index == 18 &&
                                          std::strcmp(r->Name, "FF_MS_OCCLUSION_COUNTER") == 0))
                << r->Name;
        }
    EXPECT_EQ(HWM_SLICE_COUNTER_ROWS, rows);
    EXPECT_EQ(10u + 7u, wide);
    EXPECT_EQ(18u, SLICE_COUNTER_MAP[9].Index);
    EXPECT_STREQ("WBU_ST_COUNT_AFTER_SPLIT", SLICE_COUNTER_MAP[HWM_SLICE_COUNTER_ROWS - 2].Name);
}

// Adds query bookkeeping to the created server. queries_ lists the queries that still need
// destroying, while owned_ keeps the records' memory until the fixture goes, so a record can still
// be read after its query was destroyed.
class Query : public hwmopstest::CreatedServer {
protected:
    void TearDown() override
    {
        // The queries go first because destroying them needs the server, which the base class's
        // TearDown takes down.
        for (HWM_QUERY_KRV* q : queries_) hwmDestroyQuery_krv(Server(), q);
        queries_.clear();
        hwmopstest::CreatedServer::TearDown();
    }
    HWM_QUERY_KRV* Make(uint32_t type, uint32_t flags = 0)
    {
        auto* q = new HWM_QUERY_KRV;
        // The record is owned before creation is tried, so its memory is released even when the
        // creation fails. A failed creation is reported but still returns the record.
        owned_.emplace_back(q);
        EXPECT_EQ(QV_OK, hwmCreateQuery_krv(Server(), q, type, flags));
        queries_.push_back(q);
        return q;
    }
    // Turns the query's block and item numbers into the GPU address of its pool slot. The streams
    // below must carry this address right after the begin command, and the end values lie further
    // into the same slot.
    uint32_t Slot(const HWM_QUERY_KRV* q)
    {
        MM_ALLOCATION_KRV* a = nullptr;
        uint32_t offset = 0;
        EXPECT_EQ(QV_OK,
                  hwmAllocPoolGetAt_krv(Server(), Server()->Query.pPool, q->Block, q->Item, &a, &offset));
        return a->GpuAddress + offset;
    }
    // Finds the slot that the server itself holds in the query pool. An end stream writes the
    // server's sequence number there when the query has to wait for it, as BeginAndEndStreams
    // shows.
    uint32_t SequenceSlot()
    {
        MM_ALLOCATION_KRV* a = nullptr;
        uint32_t offset = 0;
        EXPECT_EQ(QV_OK, hwmAllocPoolGetAt_krv(Server(), Server()->Query.pPool,
                                               Server()->Query.SequenceBlock,
                                               Server()->Query.SequenceItem, &a, &offset));
        return a->GpuAddress + offset;
    }
    // Destroys a query before tear-down and takes it off the list, so that TearDown does not
    // destroy it a second time. The query must come from Make: erasing a record that is not in the
    // list is undefined.
    void Forget(HWM_QUERY_KRV* q)
    {
        hwmDestroyQuery_krv(Server(), q);
        queries_.erase(std::find(queries_.begin(), queries_.end(), q));
    }
    std::vector<HWM_QUERY_KRV*> queries_;
    std::vector<std::unique_ptr<HWM_QUERY_KRV>> owned_;
};

TEST_F(Query, CommandDwordsByType)
{
    Up();
    EXPECT_EQ(HWM_QUERY_INFO_TABLE_TRB001, Server()->Query.pInfoTable);
    EXPECT_EQ(1u, Server()->Query.Sequence);
    struct Case {
        // For the register types the low half of the command is the register number times 4: type
        // 8 has register 0x5E in the TRB001 table, and 0x5E * 4 = 0x178 gives 0x84010178. The
        // short form changes 0x1C01 to 0x1001 in the types tried here.
        uint32_t type, flags, command;
    } cases[] = {
        {0, 0, 0x6C041C01u},  {0, HWM_QUERY_SHORT_FORM, 0x6C041001u}, {2, 0, 0x6C141C01u},
        {3, HWM_QUERY_SHORT_FORM, 0x6C141001u}, {1, 0, 0x84011448u}, {5, 0, 0x84033C70u},
        {8, 0, 0x84010178u}, {10, 0, 0x84017410u}, {20, 0, 0x84033C90u}, {30, 0, 0x84013CB8u},
    };
    for (const Case& c : cases) {
        HWM_QUERY_KRV* q = Make(c.type, c.flags);
        EXPECT_EQ(c.command, q->Command) << c.type;
        EXPECT_EQ(HWM_QUERY_CREATED, q->Flags & HWM_QUERY_STATE_MASK);
    }
    // Type 30 was accepted just above, so 31 tests the first number past it.
    HWM_QUERY_KRV bad;
    EXPECT_EQ(QV_E_INVALIDARG, hwmCreateQuery_krv(Server(), &bad, 31, 0));
}

TEST_F(Query, ARefusedCreationIsRefusedByTheQueryCalls)
{
    Up();
    // A record reused after its query was destroyed still names the slot,
    // which a new query then takes.
    HWM_QUERY_KRV old;
    ASSERT_EQ(QV_OK, hwmCreateQuery_krv(Server(), &old, 1, 0));
    ASSERT_EQ(QV_OK, hwmDestroyQuery_krv(Server(), &old));
    EXPECT_EQ(QV_E_INVALIDARG, hwmCreateQuery_krv(Server(), &old, 31, 0));
    // Made after the refused creation so that it can take the slot the old record still names. If
    // the refusal left that record usable, the calls below would act on the live query's slot.
    HWM_QUERY_KRV* live = Make(1);
    // The refused creation has to clear the command of the earlier query. The record is then
    // turned away by begin, end and destroy alike, although its block and item may still look
    // valid.
    EXPECT_EQ(0u, old.Command);
    EXPECT_EQ(QV_E_INVALIDARG, hwmBeginQuery_krv(Server(), &old));
    EXPECT_EQ(QV_E_INVALIDARG, hwmEndQuery_krv(Server(), &old));
    EXPECT_EQ(QV_E_INVALIDARG, hwmDestroyQuery_krv(Server(), &old));
    // The new query kept its slot.
    EXPECT_EQ(QV_OK, hwmBeginQuery_krv(Server(), live));
}

TEST_F(Query, BeginAndEndStreams)
{
    Up();
    HWM_QUERY_KRV* q1 = Make(1);
    HWM_QUERY_KRV* q2 = Make(2);
    const uint32_t a1 = Slot(q1), a2 = Slot(q2);
    ASSERT_EQ(QV_OK, hwmBeginQuery_krv(Server(), q1));
    // Type 1 is one of the types with a fourth dependency word, so begin raises this counter and
    // end must bring it back to 0. An unbalanced pair would leave it raised for later work.
    EXPECT_EQ(1, Server()->Query.StateCounter[3]);
    ASSERT_EQ(QV_OK, hwmEndQuery_krv(Server(), q1));
    EXPECT_EQ(0, Server()->Query.StateCounter[3]);
    EXPECT_EQ(HWM_QUERY_ENDED, q1->Flags & HWM_QUERY_STATE_MASK);
    EXPECT_EQ(TIV2_CONTENT_TAG_DEFAULT, Server()->ContentTag);
    ASSERT_EQ(QV_OK, hwmBeginQuery_krv(Server(), q2));
    // Read before the end call, which takes the next value of fence type 1 for itself. Reading it
    // afterwards would give an expectation one too high.
    const uint64_t v = Server()->Sync.FenceCounter[1] + 1;
    ASSERT_EQ(QV_OK, hwmEndQuery_krv(Server(), q2));
    const uint32_t s4 = hwmGetWaitStation_krv(Server(), 4);
    // Each slice takes 16 bytes, so with one slice the end value of type 1 lands at a1 + 16. The
    // end of type 2 comes after a fence of type 1 and a wait for that same value, while type 1
    // ends without either.
    Words expect = {0x84011448u, a1, 0x84011448u, a1 + 16u,  // per slice: one slice
                    0x6C141C01u, a2, 0, 0,
                    0x64040000u, hwmMakeFenceDword1_krv(v, 1), hwmMakeWaitDword_krv(1, v, s4, 0),
                    0xEF000400u, 0x6C141C01u, a2 + 16u, 0, 0};
    EXPECT_EQ(expect, Submit()) << qvemu::Decode(last_);
    // Two queries with a begin and an end address each make four references to the pool.
    EXPECT_EQ(4u, Patches(MM_DRIVERID_TIMESTAMP_POOL).size());

    // Begun again after its end, the query also writes the sequence word.
    ASSERT_EQ(QV_OK, hwmBeginQuery_krv(Server(), q1));
    EXPECT_NE(0u, q1->Flags & HWM_QUERY_WAIT_SEQUENCE);
    // The number is taken before the end call because the query must record, and write to memory,
    // the value that was current at that moment.
    const uint64_t seq = Server()->Query.Sequence;
    ASSERT_EQ(QV_OK, hwmEndQuery_krv(Server(), q1));
    EXPECT_EQ(seq, q1->Sequence);
    EXPECT_EQ((Words{0x84011448u, a1, 0x84011448u, a1 + 16u, 0x6C041C01u, SequenceSlot(),
                     (uint32_t)seq, 0}),
              Submit());
    ASSERT_EQ(1u, last_.memoryWrites.size());
    EXPECT_TRUE(last_.memoryWrites[0].performed);
    // The sequence has arrived; the per-slice values have not.
    EXPECT_EQ(1, hwmQueryGetData_krv(Server(), q1));
    // The slot holds pairs of a value and a marker: words 0 and 1 for the begin, 2 and 3 for the
    // end. The markers are set before the values here, which does no harm since nothing polls in
    // between.
    q1->pData[1] = 1;
    q1->pData[3] = 1;
    q1->pData[0] = 5;
    q1->pData[2] = 8;
    EXPECT_EQ(0, hwmQueryGetData_krv(Server(), q1));
    EXPECT_EQ(5u, q1->Result1);
    EXPECT_EQ(8u, q1->Result2);
}

TEST_F(Query, TypeZeroAnswersReadyBeforeItsSequenceArrives)
{
    Up();
    HWM_QUERY_KRV* q = Make(0);
    q->Extra = 0;
    const uint32_t a = Slot(q);
    ASSERT_EQ(QV_OK, hwmBeginQuery_krv(Server(), q));
    ASSERT_EQ(QV_OK, hwmEndQuery_krv(Server(), q));
    // Not submitted yet: "ready" all the same, with the second result 0 and
    // the query not done (kept as the system has it).
    EXPECT_EQ(0, hwmQueryGetData_krv(Server(), q));
    EXPECT_EQ(0u, q->Result2);
    EXPECT_EQ(HWM_QUERY_ENDED, q->Flags & HWM_QUERY_STATE_MASK);
    Words w = Submit();
    // Guards the iterator arithmetic that follows, which takes two words from the front and six
    // from the back. The words between them are not compared.
    ASSERT_GE(w.size(), 8u);
    EXPECT_EQ((Words{0x6C041C01u, a}), Words(w.begin(), w.begin() + 2));
    EXPECT_EQ((Words{0xD2701000u, 0xD2700000u, 0x6C041C01u, a + 16u, (uint32_t)q->Sequence, 0u}),
              Words(w.end() - 6, w.end()));
    // The stand-in carried out the end's memory write: the sequence is there.
    EXPECT_EQ(0, hwmQueryGetData_krv(Server(), q));
    // For type 0 the second result tells whether the query's own sequence number has reached a +
    // 16: it was 0 before the submission and is 1 now, and only now does the state move to done.
    EXPECT_EQ(1u, q->Result2);
    EXPECT_EQ(HWM_QUERY_DONE, q->Flags & HWM_QUERY_STATE_MASK);
}

TEST_F(Query, DrawReadFenceWaitBeforeTheCounterStore)
{
    Up();
    HWM_QUERY_KRV* q = Make(8);
    // Pretends that three more fences of type 9 were issued and that the last of them guards a
    // draw's reads. The begin must then wait for that value, and it writes no fence of its own
    // because the fence counts as already issued.
    Server()->Sync.FenceCounter[9] += 3;
    Server()->Sync.DrawReadFence9 = Server()->Sync.FenceCounter[9];
    const uint64_t v = Server()->Sync.DrawReadFence9;
    ASSERT_EQ(QV_OK, hwmBeginQuery_krv(Server(), q));
    EXPECT_EQ((Words{hwmMakeWaitDword_krv(9, v, hwmGetWaitStation_krv(Server(), 4), 0),
                     0x84010178u, Slot(q)}),
              Submit());
}

TEST_F(Query, ResultsOfGlobalTypes)
{
    Up();
    HWM_QUERY_KRV* q6 = Make(6);
    ASSERT_EQ(QV_OK, hwmBeginQuery_krv(Server(), q6));
    volatile uint64_t* d = q6->pData;
    ASSERT_NE(nullptr, d);
    // Type 6 uses the same pairs as the per-slice types, a value followed by its marker. Both
    // markers must be set before the values 5 and 9 are handed out, and they are returned as they
    // are, without a subtraction.
    d[0] = 5;
    d[2] = 9;
    d[1] = 1;
    EXPECT_EQ(1, hwmQueryGetData_krv(Server(), q6));  // the end marker is missing
    d[3] = 1;
    EXPECT_EQ(0, hwmQueryGetData_krv(Server(), q6));
    EXPECT_EQ(5u, q6->Result1);
    EXPECT_EQ(9u, q6->Result2);

    HWM_QUERY_KRV* q5 = Make(5);
    ASSERT_EQ(QV_OK, hwmBeginQuery_krv(Server(), q5));
    d = q5->pData;
    // Type 5 stores two values and a marker for the begin (words 0 to 2) and again for the end
    // (words 4 to 6), with word 3 unused. The results are differences: 15 - 10 = 5 and 32 - 20 =
    // 12.
    const uint64_t v[7] = {10, 20, 1, 0, 15, 32, 1};
    for (int i = 0; i < 7; ++i) d[i] = v[i];
    EXPECT_EQ(0, hwmQueryGetData_krv(Server(), q5));
    EXPECT_EQ(5u, q5->Result1);
    EXPECT_EQ(12u, q5->Result2);

    HWM_QUERY_KRV* q3 = Make(3);
    ASSERT_EQ(QV_OK, hwmBeginQuery_krv(Server(), q3));
    // Types 2 and 3 have no markers, so a value of 0 itself means that it has not arrived. The
    // call still returns 0 in that case, and a caller has to look at the state flags to learn
    // whether the results count.
    q3->pData[2] = 4;
    EXPECT_EQ(0, hwmQueryGetData_krv(Server(), q3));  // a zero value: not done yet
    EXPECT_EQ(HWM_QUERY_BEGUN, q3->Flags & HWM_QUERY_STATE_MASK);
    q3->pData[0] = 3;
    EXPECT_EQ(0, hwmQueryGetData_krv(Server(), q3));
    EXPECT_EQ(HWM_QUERY_DONE, q3->Flags & HWM_QUERY_STATE_MASK);
    EXPECT_EQ(3u, q3->Result1);
    EXPECT_EQ(4u, q3->Result2);

    HWM_QUERY_KRV* q2 = Make(2);
    ASSERT_EQ(QV_OK, hwmBeginQuery_krv(Server(), q2));
    q2->pData[0] = 7;
    EXPECT_EQ(0, hwmQueryGetData_krv(Server(), q2));
    EXPECT_NE(HWM_QUERY_DONE, q2->Flags & HWM_QUERY_STATE_MASK);
    q2->pData[2] = 6;  // the upper half stays 0: re-read and then taken
    EXPECT_EQ(0, hwmQueryGetData_krv(Server(), q2));
    EXPECT_EQ(HWM_QUERY_DONE, q2->Flags & HWM_QUERY_STATE_MASK);
    EXPECT_EQ(6u, q2->Result2);
    // The begin commands are submitted only after the last read, so the values set by hand above
    // were not disturbed by a submission.
    Submit();
}

TEST_F(Query, PerSliceResultsWaitOnlyForEnabledSlices)
{
    Up();
    uint32_t& slices = Server()->pHWCaps->Value[HWM_CAPS_SLICE_BITS];
    const uint32_t savedSlices = slices, savedMask = Server()->RegOptions.VOGDW_SliceEnableMask;
    slices = 4;
    // 0xB is binary 1011, which enables slices 0, 1 and 3.
    Server()->RegOptions.VOGDW_SliceEnableMask = 0xB;  // slice 2 disabled
    // The size of a pool item follows from the slice count, so the pool has to be rebuilt after
    // the change: 4 slices * 2 values * 16 bytes = 128.
    ASSERT_EQ(QV_OK, hwmDestroyQueryPool_krv(Server()));
    ASSERT_EQ(QV_OK, hwmInitQueryPool_krv(Server(), HWM_QUERY_POOL_BYTES));
    EXPECT_EQ(128u, Server()->Query.pPool->ItemSize);

    HWM_QUERY_KRV* q = Make(1);
    ASSERT_EQ(QV_OK, hwmBeginQuery_krv(Server(), q));
    ASSERT_EQ(QV_OK, hwmEndQuery_krv(Server(), q));
    Words w = Submit();
    EXPECT_EQ(Slot(q) + 16u * 4u, w[3]);  // the end values follow the four slices
    volatile uint64_t* d = q->pData;
    // Begin values fill pairs 0 to 3 and end values pairs 4 to 7. The sums are 10 + 11 + 12 + 13 =
    // 46 and 100 + 101 + 102 + 103 = 406, so slice 2 counts in the sum even though its marker is
    // not awaited.
    for (uint32_t i = 0; i < 4; ++i) {
        d[2 * i] = 10 + i;
        d[2 * (4 + i)] = 100 + i;
        if (i != 2) d[2 * i + 1] = 1;
    }
    EXPECT_EQ(1, hwmQueryGetData_krv(Server(), q));  // the end markers are missing
    for (uint32_t i = 0; i < 4; ++i)
        if (i != 2) d[2 * (4 + i) + 1] = 1;
    EXPECT_EQ(0, hwmQueryGetData_krv(Server(), q));
    EXPECT_EQ(46u, q->Result1);  // every slice is summed
    EXPECT_EQ(406u, q->Result2);

    // The query must leave the pool before the pool is destroyed. The saved slice settings are put
    // back next, so that the new pool is built for the chip's own slice count again.
    Forget(q);
    slices = savedSlices;
    Server()->RegOptions.VOGDW_SliceEnableMask = savedMask;
    ASSERT_EQ(QV_OK, hwmDestroyQueryPool_krv(Server()));
    ASSERT_EQ(QV_OK, hwmInitQueryPool_krv(Server(), HWM_QUERY_POOL_BYTES));
}

TEST_F(Query, PredicateStreams)
{
    Up();
    HWM_QUERY_KRV* q1 = Make(1);
    HWM_QUERY_KRV* q4 = Make(4, HWM_QUERY_NO_PREDICATE_WAIT);
    const uint64_t v = Server()->Sync.FenceCounter[5] + 1;
    EXPECT_EQ(1, hwmSetPredicate_krv(Server(), q1, 0));
    EXPECT_EQ(1, hwmSetPredicate_krv(Server(), q4, 1));
    // The first query brings a fence of type 5 and a wait at the station of unit 0 before its
    // predicate. The second was made with HWM_QUERY_NO_PREDICATE_WAIT, so its two predicate words
    // follow with neither.
    EXPECT_EQ((Words{0x64442400u, hwmMakeFenceDword1_krv(v, 5),
                     hwmMakeWaitDword_krv(5, v, hwmGetWaitStation_krv(Server(), 0), 0),
                     0x4500003Du, Slot(q1), 0x4200001Cu, Slot(q4)}),
              Submit());
}

TEST_F(Query, EventsAreWrittenByTheGpu)
{
    Up();
    HWM_EVENT_KRV* e = nullptr;
    ASSERT_EQ(QV_OK, hwmCreateEvent_krv(Server(), &e, 1));
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(QV_E_INVALIDARG, hwmCreateEvent_krv(Server(), &e, 1));  // must be empty
    // Starts at 1 so that the 0 expected below must have been stored by the query call.
    uint64_t value = 1;
    ASSERT_EQ(QV_OK, hwmQueryEvent_krv(Server(), e, &value));
    EXPECT_EQ(0u, value);
    ASSERT_EQ(QV_OK, hwmSendEvent_krv(Server(), e, 0x0123456789ABCDEFull, 1, 0, nullptr));
    // The 64-bit value travels as two words, low half first. It can be read back only because
    // Submit has run the stream.
    EXPECT_EQ((Words{0x6C048401u, e->Allocation.GpuAddress, 0x89ABCDEFu, 0x01234567u}), Submit());
    ASSERT_EQ(QV_OK, hwmQueryEvent_krv(Server(), e, &value));
    EXPECT_EQ(0x0123456789ABCDEFull, value);

    HWM_EVENT_KRV* e0 = nullptr;
    ASSERT_EQ(QV_OK, hwmCreateEvent_krv(Server(), &e0, 0));
    ASSERT_EQ(QV_OK, hwmSendEvent_krv(Server(), e0, 9, 0, 1, nullptr));  // alternate route 7
    ASSERT_EQ(QV_OK, hwmSendEvent_krv(Server(), e0, 10, 0, 0, nullptr));
    Words w = Submit();
    // Two sends of four words each share one submission, so the second command stands at word 4.
    // Both write the same event, and the later value 10 is the one that remains.
    ASSERT_EQ(8u, w.size());
    EXPECT_EQ(0x6C041C01u, w[0]);
    EXPECT_EQ(0x6C040001u, w[4]);
    ASSERT_EQ(QV_OK, hwmQueryEvent_krv(Server(), e0, &value));
    EXPECT_EQ(10u, value);

    EXPECT_EQ(QV_OK, hwmDestroyEvent_krv(Server(), e));
    EXPECT_EQ(QV_OK, hwmDestroyEvent_krv(Server(), e0));
    EXPECT_EQ(QV_E_INVALIDARG, hwmDestroyEvent_krv(Server(), nullptr));
    // The allocation count is compared after this flush, against the figure Up recorded once the
    // server was ready. An event allocation that is not given back shows up as a difference.
    ASSERT_EQ(QV_OK, cmFlush(Service(), 0));
    EXPECT_EQ(baseAllocations_, qvemu::LiveAllocations());
}

TEST_F(Query, ARefusedCounterHasNoSlot)
{
    Up();
    HWM_COUNTER_KRV taken = {};
    ASSERT_EQ(QV_OK, hwmCreateCounter_krv(Server(), &taken, 2));
    HWM_COUNTER_KRV c = taken;  // a copy of a live record, then a refused group
    // The copy names the live counter's slot. The refusal must overwrite Block, or the dump and
    // destroy calls below would reach the slot of the other counter, whose own destruction at the
    // end still has to succeed.
    EXPECT_EQ(QV_E_INVALIDARG, hwmCreateCounter_krv(Server(), &c, HWM_COUNTER_GROUPS));
    EXPECT_EQ(0xFFFFFFFFu, c.Block);
    EXPECT_EQ(QV_E_INVALIDARG, hwmCounterDump_krv(Server(), &c, nullptr));
    EXPECT_EQ(QV_E_INVALIDARG, hwmDestoryCounter_krv(Server(), &c));
    EXPECT_EQ(QV_OK, hwmDestoryCounter_krv(Server(), &taken));
}

TEST_F(Query, CounterDumpsConfigureOnlyANewGroup)
{
    Up();
    HWM_COUNTER_KRV c = {};
    ASSERT_EQ(QV_OK, hwmCreateCounter_krv(Server(), &c, 2));
    MM_ALLOCATION_KRV* a = nullptr;
    uint32_t offset = 0;
    ASSERT_EQ(QV_OK, hwmAllocPoolGetAt_krv(Server(), Server()->pCounterPool, c.Block, c.Item, &a,
                                           &offset));
    const uint32_t slot = a->GpuAddress + offset;
    // The length of the drain depends on the chip revision, so the sizes below are computed from
    // it and not fixed.
    const uint32_t drain = hwmPipeDrainDwordCount_krv(Server()->pHWInfo->RevisionBit);
    const Words stores = {0x841F0188u, slot, 0x84137400u, slot + 128u};

    ASSERT_EQ(QV_OK, hwmCounterDump_krv(Server(), &c, nullptr));
    EXPECT_EQ(2u, Server()->LastCounterGroup);
    Words w = Submit();
    // A first dump of a group writes six configuration words, a flush, the drain and the four
    // store words. The next dump of the same group must shrink to drain + 4 words because
    // LastCounterGroup already names group 2.
    ASSERT_GT(w.size(), 6u + drain + 4u) << qvemu::DecodeWords(w);
    EXPECT_EQ((Words{0x31000000u, 4u, 14u, 0x31007400u, 64u, 224u}), Words(w.begin(), w.begin() + 6));
    EXPECT_EQ(0xD2401000u, w[6]);  // the flush with mask 31 follows
    EXPECT_EQ(stores, Words(w.end() - 4, w.end()));

    ASSERT_EQ(QV_OK, hwmCounterDump_krv(Server(), &c, nullptr));
    w = Submit();
    ASSERT_EQ(drain + 4u, w.size());
    EXPECT_EQ(0x64040C00u, w[0]);
    EXPECT_EQ(stores, Words(w.end() - 4, w.end()));

    void* cpu = nullptr;
    ASSERT_EQ(QV_OK, hwmAllocPoolGetData_krv(Server(), Server()->pCounterPool, c.Block, c.Item, &cpu));
    // Fills the slot with 0x100, 0x101 and so on, so that checking the first and last dword shows
    // that the whole dump was copied in place.
    for (uint32_t i = 0; i < HWM_COUNTER_DUMP_DWORDS; ++i) static_cast<uint32_t*>(cpu)[i] = 0x100 + i;
    uint32_t dest[HWM_COUNTER_DUMP_DWORDS] = {};
    c.pDestination = dest;
    ASSERT_EQ(QV_OK, hwmCounterGetData_krv(Server(), &c));
    EXPECT_EQ(1u, c.Ready);
    EXPECT_EQ(0x100u, dest[0]);
    EXPECT_EQ(0x100u + HWM_COUNTER_DUMP_DWORDS - 1u, dest[HWM_COUNTER_DUMP_DWORDS - 1]);
    // Changing the source after the first read shows that a ready counter keeps its copy: dest[0]
    // must stay 0x100 and not become 0.
    static_cast<uint32_t*>(cpu)[0] = 0;
    ASSERT_EQ(QV_OK, hwmCounterGetData_krv(Server(), &c));  // ready: not copied again
    EXPECT_EQ(0x100u, dest[0]);
    // The mapping is released while the counter still owns its slot, before the destroy call gives
    // the slot back.
    hwmAllocPoolReleaseData_krv(Server(), Server()->pCounterPool, c.Block, c.Item, &cpu);
    EXPECT_EQ(QV_OK, hwmDestoryCounter_krv(Server(), &c));
    EXPECT_EQ(QV_E_INVALIDARG, hwmCounterDump_krv(Server(), &c, nullptr));
}

}  // namespace
