// Private escapes on an engine context, the compact form's packing, and the
// engine reset.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "support/qv_emul_fixture.h"
#include "cm_api.h"
#include "svc_device.h"
#include "svc_escape.h"

namespace {

// Start gets the service record from calloc, so unique_ptr has to give it back with free; its
// default deleter would use delete.
struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};

class CmEscape : public qvtest::EmulatedKernelTest {
protected:
    // Each test calls this itself rather than relying on SetUp, because the configuration must be
    // in place before the device is created. The steps build on one another: the service record
    // needs the created device, the engine count is read through the record, and the context comes
    // last.
    void Start(const qvemu::Config& config)
    {
        Configure(config);
        __SvcCreateDeviceInfoRec request{};
        request.DeviceType = SVC_DEVICE_TYPE_VIDEO;
        memcpy(request.BusId, config.cards[0].busId.data(), config.cards[0].busId.size());
        request.pDevice = &device_;
        request.pCreateAnswer = answer_;
        ASSERT_EQ(1u, svcCreateDevice(&request));
        service_.reset(static_cast<__ServiceRec*>(calloc(1, sizeof(__ServiceRec))));
        service_->pDevice = &device_;
        service_->EngineCount = svcGetGPUNumber(service_.get());
        // Every possible engine gets its table, not just the first EngineCount, so the reset test
        // can use engine 2 of a one-card configuration and follow its table pointer.
        for (uint32_t i = 0; i < SVC_MAX_ENGINES; ++i)
            service_->Engines[i].pPatchSlotTable = &service_->PatchSlotTables[i];
        ASSERT_EQ(1u, svcCreateContext(service_.get()));
        // Creating the device and the context may leave requests behind. Dropping them lets a test
        // expect an empty list, or exactly one request, for its own calls.
        qvemu::ClearRecords();
    }
    void TearDown() override
    {
        // The pointer is still null if Start stopped before making the record. The context goes
        // before the device because the record points at device_; the record's memory is freed
        // later, with the fixture.
        if (service_)
            svcDestroyContext(service_.get());
        svcDestroyDevice(&device_);
        qvtest::EmulatedKernelTest::TearDown();
    }

    __SvcDeviceInfoRec device_{};
    uint8_t answer_[SVC_CREATE_DEVICE_ANSWER_SIZE] = {};
    std::unique_ptr<__ServiceRec, FreeDeleter> service_;
};

TEST_F(CmEscape, OnlyPayloadsOfThirtyTwoOrFortyBytesAreSent)
{
    Start(qvtest::Cards(1));
    uint8_t payload[48];
    // The sizes sit around the two accepted ones: 31 is just below 32, 36 lies between them and 41
    // is just above 40. A range check instead of an exact match would let 36 through.
    for (uint32_t size : {0u, 8u, 31u, 36u, 41u, 48u}) {
        memset(payload, 0x3C, sizeof payload);
        TIV2ARG_ESCAPE escape{service_.get(), 0, payload, size};
        EXPECT_EQ(QV_E_NOTSUPPORTED, cmEscape(&escape)) << size;
        // A refused call must leave the caller's payload as it was, so the fill pattern has to
        // survive.
        for (uint8_t b : payload)
            ASSERT_EQ(0x3C, b);
    }
    EXPECT_TRUE(qvemu::Requests().empty());

    for (uint32_t size : {32u, 40u}) {
        memset(payload, 0, sizeof payload);
        payload[0] = 0x77;  // a function the kernel driver does not know
        TIV2ARG_ESCAPE escape{service_.get(), 1, payload, size};
        // The result is ignored, since only the sending matters here. The request list grows over
        // both passes, so back() picks the newest one.
        cmEscape(&escape);
        std::vector<qvemu::Request> requests = qvemu::Requests();
        ASSERT_FALSE(requests.empty()) << size;
        EXPECT_EQ(SVC_ESC_PRIVATE, requests.back().escapeCode);
        EXPECT_EQ(0x77u, requests.back().privateWords[0]);
    }
}

TEST_F(CmEscape, PayloadHoldsTheAnswerForItsSizeOnly)
{
    qvemu::Config config = qvtest::Cards(1);
    config.engineCount = 3;
    // This value needs 33 bits, so an answer cut to 32 bits would read 0x23456789 and fail the
    // comparison below.
    config.reservedVidMemBase = 0x123456789ull;
    config.reservedVidMemValue = 0xABCD;
    Start(config);

    uint8_t buffer[48];
    memset(buffer, 0xEE, sizeof buffer);
    SVC_PRIVATE_QUERY query{};
    query.Function = SVC_PRIVATE_FN_QUERY;
    query.SubFunction = SVC_PRIVATE_SUB_ENGINE_COUNT;
    memcpy(buffer, &query, sizeof query);
    // The buffer has 48 bytes but only 40 are declared. Bytes 40 to 47 keep the 0xEE fill and show
    // any write past the stated size.
    TIV2ARG_ESCAPE escape{service_.get(), 0, buffer, 40};
    ASSERT_EQ(QV_OK, TIV2Escape(&escape));
    memcpy(&query, buffer, sizeof query);
    EXPECT_EQ(3u, query.Answer32);
    EXPECT_EQ(SVC_PRIVATE_FN_QUERY, query.Function);
    for (size_t i = 40; i < sizeof buffer; ++i)
        EXPECT_EQ(0xEE, buffer[i]) << i;

    // Clearing the query removes the first answer, so the values checked next can only come from
    // this call. The escape keeps its size of 40 and is only pointed at the new payload.
    query = {};
    query.Function = SVC_PRIVATE_FN_QUERY;
    query.SubFunction = SVC_PRIVATE_SUB_RESERVED_VIDMEM;
    escape.pPayload = &query;
    ASSERT_EQ(QV_OK, cmEscape(&escape));
    EXPECT_EQ(0x123456789ull, query.Answer64);
    EXPECT_EQ(0xABCDu, query.Answer24);

    // The kernel driver's refusal is the result.
    qvemu::FailPrivateEscape(1, 16, 1, 0x80000002u);
    // The status is passed on unchanged, unlike in cmFlush, which turns the same 0x80000002 from a
    // render into QV_E_RENDER_OUTOFMEMORY.
    EXPECT_EQ((QVRESULT)0x80000002u, cmEscape(&escape));
    // Here the request itself fails with an errno, so there is no driver status to hand back and a
    // fixed error is returned.
    qvemu::FailEscape(SVC_ESC_PRIVATE, 1, EIO);
    EXPECT_EQ(QV_E_INVALIDARG, cmEscape(&escape));
}

TEST_F(CmEscape, CompactFormPacksSubCodeAndBuffers)
{
    // The 31 words all differ, 0x1000 to 0x101E, so a missing or shifted word shows up at its
    // index.
    qvemu::Config config = qvtest::Cards(1);
    for (uint32_t i = 0; i < 31; ++i)
        config.blit3dSetup.push_back(0x1000 + i);
    Start(config);

    uint32_t answer[31] = {};
    // Sub-code 36 is sent with no input buffer and an output buffer of 31 * 4 = 124 bytes.
    TIV2ARG_ESCAPE2 escape{service_.get(), 0, 36, nullptr, 0, answer, sizeof answer};
    ASSERT_EQ(QV_OK, TIV2Escape2(&escape));
    for (uint32_t i = 0; i < 31; ++i)
        EXPECT_EQ(0x1000 + i, answer[i]) << i;
    std::vector<qvemu::Request> requests = qvemu::Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(SVC_ESC_PRIVATE, requests[0].escapeCode);
    EXPECT_EQ(36u, requests[0].privateWords[0]);
    // Word 1 of the payload holds the low half of the (unaligned) input
    // address, 0 here.
    EXPECT_EQ(0u, requests[0].privateWords[1]);

    EXPECT_EQ(QV_E_INVALIDARG, TIV2Escape2(nullptr));
    // A size of 32 is acceptable by itself, so QV_E_INVALIDARG here and below comes from the null
    // service or the engine index. A bad size would give QV_E_NOTSUPPORTED.
    TIV2ARG_ESCAPE none{nullptr, 0, answer, 32};
    EXPECT_EQ(QV_E_INVALIDARG, cmEscape(&none));
    TIV2ARG_ESCAPE badEngine{service_.get(), SVC_MAX_ENGINES, answer, 32};
    EXPECT_EQ(QV_E_INVALIDARG, cmEscape(&badEngine));
}

TEST_F(CmEscape, ResetEmptiesTheBufferAndKeepsItsReserve)
{
    Start(qvtest::Cards(1));
    SVC_ENGINE_CONTEXT& e = service_->Engines[2];
    // Each field gets a value that differs from its reset state, so one that cmReset skips is
    // noticed.
    e.WordsAsked = 9;
    e.AllocListUsed = 5;
    e.PatchListUsed = 7;
    e.LastSplitPoint = 64;
    e.OpenCLOnly0 = e.OpenCLOnly1 = 1;
    e.pCmdBufCursor = e.pCmdBufStart + 100;
    e.TrackingUsed = 4;
    e.BufferOpened = 1;
    e.ContentFlag = 1;
    e.SyncObjUsed = 3;
    e.pPatchSlotTable->NeedFullAddressUpdate = 0;

    ASSERT_EQ(QV_OK, cmReset(service_.get(), 2));
    EXPECT_EQ(0u, e.WordsAsked);
    // An empty allocation list counts one used entry, because entry 0 is reserved.
    EXPECT_EQ(1u, e.AllocListUsed);
    EXPECT_EQ(0u, e.PatchListUsed);
    EXPECT_EQ(0u, e.LastSplitPoint);
    EXPECT_EQ(0u, e.OpenCLOnly0);
    EXPECT_EQ(0u, e.OpenCLOnly1);
    EXPECT_EQ(e.pCmdBufStart, e.pCmdBufCursor);
    EXPECT_EQ(1u, e.TrackingUsed);
    EXPECT_EQ(0u, e.BufferOpened);
    // The free counts start below the sizes: 11 words, 2 allocation entries and 1 patch entry are
    // held back. A buffer of 1000 words would start with 989 free.
    EXPECT_EQ(e.CmdBufSize - 11, e.CmdBufFree);
    EXPECT_EQ(e.AllocListEntries - 2, e.AllocListFree);
    EXPECT_EQ(e.PatchListEntries - 1, e.PatchListFree);
    EXPECT_EQ(1u, e.pPatchSlotTable->NeedFullAddressUpdate);
    EXPECT_EQ(0u, e.ContentFlag);
    EXPECT_EQ(3u, e.SyncObjUsed);  // not reset

    // SVC_MAX_ENGINES is the first index past the engine array.
    EXPECT_EQ(QV_E_INVALIDARG, cmReset(service_.get(), SVC_MAX_ENGINES));
    EXPECT_EQ(QV_E_INVALIDARG, cmReset(nullptr, 0));
}

}  // namespace
