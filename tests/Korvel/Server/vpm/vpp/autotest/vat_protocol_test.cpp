// The auto-test channel's protocol on TRB2: the switch, the entry checks,
// the decoder hooks, the sub-commands' reply words and state, the refusals
// of addresses and indices from the caller, and that a run leaves nothing.
#include <gtest/gtest.h>

#include <cstring>

#include "vat_fixture.h"

namespace {

using namespace vattest;

// Sends the records an application would send and checks the return code, the reply words and the
// device's own state after each. A run goes from set-up over streams, uploads and parameters to a
// blit or read-back and ends with tear-down. Each step first fills the reply words with a mark, so
// a word still holding it was not answered. Allocation counts taken before a run are compared
// afterwards to show what was released. Many misdirected requests return QV_OK and do nothing, so
// the tests look at state as well as at the code.
class VatProtocol : public AutoTest {};

TEST_F(VatProtocol, TheSwitchDecidesWhetherTheGuidIsKnown)
{
    UpAt(qvemu::ChipGen::TRB2);
    const size_t base = qvemu::LiveAllocations();
    // None of these spellings switches the GUID on. The lower-case "true" set by the fixture does,
    // so neither "TRUE" nor "1" counts.
    for (const char* value : {"false", "1", "TRUE", ""}) {
        SCOPED_TRACE(value);
        setenv("VOG_VPP_AUTOTEST", value, 1);
        _D3DDDIARG_CREATEVIDEOPROCESSDEVICE c;
        std::memset(&c, 0, sizeof c);
        c.pVideoProcGuid = &QV_VideoAutoTestDevice;
        c.VideoDesc = {640, 480, 21};
        // The device is created by hand because Make expects success and keeps the device for the
        // fixture to drop.
        IVideoProcessDevice* d = IVideoProcessDevice::createInstance();
        EXPECT_EQ((QVRESULT)0x80000003u, d->Create(Server(), &c));
        EXPECT_EQ(nullptr, c.hVideoProcess);
        // Destroy and Release are also called after a failed Create, and the allocation count must
        // then be back at its starting value.
        d->Destroy();
        d->Release();
        EXPECT_EQ(base, qvemu::LiveAllocations());
    }
    // A variable that is absent has to act like one that is not "true".
    unsetenv("VOG_VPP_AUTOTEST");
    _D3DDDIARG_CREATEVIDEOPROCESSDEVICE c;
    std::memset(&c, 0, sizeof c);
    c.pVideoProcGuid = &QV_VideoAutoTestDevice;
    IVideoProcessDevice* d = IVideoProcessDevice::createInstance();
    EXPECT_EQ((QVRESULT)0x80000003u, d->Create(Server(), &c));
    d->Destroy();
    d->Release();
    // The switch goes back on before Make, whose Create has to accept the GUID this time.
    setenv("VOG_VPP_AUTOTEST", "true", 1);
    ASSERT_NE(nullptr, Make());
    EXPECT_EQ(4u, device_->m_Mode);
}

TEST_F(VatProtocol, EntryChecksAndTheDecoderHooks)
{
    UpAt(qvemu::ChipGen::TRB2);
    ASSERT_NE(nullptr, Make());
    // A record is 20 bytes: a 4-byte command and two 8-byte addresses without padding. The zeros
    // make it command 0, which is accepted in the table below, so the refusals here come from the
    // rectangle.
    uint8_t rec[20] = {};
    EXPECT_EQ((QVRESULT)0x80000003u, Blit(rec, 20, 21)) << "not a 20 x 20 rectangle";
    EXPECT_EQ((QVRESULT)0x80000003u, Blit(rec, 19, 20));
    EXPECT_EQ((QVRESULT)0x80000003u, Blit(nullptr)) << "no command record";
    uint32_t a1[8] = {}, a2[8] = {};
    const struct {
        uint32_t command;
        const void* a1;
        const void* a2;
        QVRESULT want;
    } rows[] = {
        {1, a1, a2, (QVRESULT)0x80000003u},  // init: only VLD decoding
        {2, a1, a2, (QVRESULT)0x80000008u},  // decode
        {3, a1, nullptr, QV_OK},             // destroy ignores the second address
        {1, nullptr, a2, QV_OK},             // a null address does nothing
        {2, a1, nullptr, QV_OK},
        {3, nullptr, a2, QV_OK},
        {6, nullptr, a2, QV_OK},
        {6, a1, nullptr, QV_OK},
        {0, a1, a2, QV_OK},
        {7, a1, a2, QV_OK},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.command);
        EXPECT_EQ(r.want, Command(r.command, r.a1, r.a2));
    }
    // The second argument is where replies go, and none of the rows may have written to it.
    for (uint32_t w : a2) EXPECT_EQ(0u, w);
}

TEST_F(VatProtocol, SetUpStreamsDestinationsAndTearDownAnswerTheirWords)
{
    UpAt(qvemu::ChipGen::TRB2);
    ASSERT_NE(nullptr, Make());
    EXPECT_EQ((QVRESULT)0x80000008u, PostProcess()) << "a blit before set-up";
    // Taken once the device exists, so its own allocations are not counted as part of the run.
    const size_t base = qvemu::LiveAllocations();

    ASSERT_EQ(QV_OK, SetUpRun(kARGB, 64, 32, 0, 100));
    ASSERT_NE(nullptr, device_->m_SubStream.pDst[0]);
    ASSERT_NE(nullptr, device_->m_SubStream.pDst[1]);
    EXPECT_NE(0u, reply_[0]);
    EXPECT_EQ(100u, reply_[1]);
    EXPECT_NE(0u, reply_[40]);
    // Word 2 belongs to stream and destination replies, so set-up leaves the mark there.
    EXPECT_EQ(kMark, reply_[2]);
    EXPECT_EQ(1u, device_->ResultInDst1);
    EXPECT_EQ(64u, device_->m_SubStream.DstWidth);
    // Both buffers are the caller's to write.
    std::memset(At(0), 0x11, 100);
    std::memset(At(40), 0x22, 4608);
    // The two are the destination surfaces. The user and work buffers live below 4 GiB and are
    // counted by vatLowLive instead.
    EXPECT_EQ(base + 2, qvemu::LiveAllocations());

    // Stream 3: a linear YUY2 surface of 32 x 8.
    ASSERT_EQ(QV_OK, MakeStream(3, kYUY2, 32, 8));
    RM_RESOURCE_KRV* s3 = device_->m_SubStream.pStreamRes[3];
    ASSERT_NE(nullptr, s3);
    const uint32_t pitch = s3->pSubResources[0].Pitch;
    EXPECT_EQ(pitch, reply_[39]);
    EXPECT_EQ(2u, reply_[44]);
    const uint32_t size = (uint32_t)rmSubResAllocation(s3, 0)->Size;
    // Stream i answers its size in word 2 + i and its buffer address in word 3 + i, here 5 and 6.
    // The ranges of neighbouring streams overlap, so a reply describes just the stream of the last
    // request.
    EXPECT_EQ(size, reply_[2 + 3]);
    EXPECT_NE(0u, reply_[3 + 3]);
    EXPECT_EQ(7u, device_->m_SubStream.StreamState[3]);
    EXPECT_EQ(32u, device_->LastStreamWidth);
    // The same request keeps the surface and hands out a fresh buffer.
    ASSERT_EQ(QV_OK, MakeStream(3, kYUY2, 32, 8));
    EXPECT_EQ(s3, device_->m_SubStream.pStreamRes[3]);
    // Uploading copies the buffer into the surface and frees it.
    for (uint32_t k = 0; k < size; ++k) At(6)[k] = (uint8_t)(k * 7 + 1);
    ASSERT_EQ(QV_OK, Upload(3));
    EXPECT_EQ(nullptr, device_->m_SubStream.pStreamBuf[3]);
    const uint8_t* mem = Bytes(s3);
    // Every 97th byte is sampled, which is enough to catch a shifted or partial copy.
    for (uint32_t k = 0; k < size; k += 97) EXPECT_EQ((uint8_t)(k * 7 + 1), mem[k]) << k;
    // Having nothing to upload is answered with a plain 1, not with one of the 0x8000000x codes.
    EXPECT_EQ(1, Upload(3)) << "nothing left to upload";
    EXPECT_EQ(1, Upload(5)) << "a stream without a surface";

    // A destination: 23 with another size is made anew, words 2, 25, 39, 44.
    ASSERT_EQ(QV_OK, MakeStream(23, kARGB, 48, 16));
    EXPECT_EQ(48u, device_->m_SubStream.pDst[1]->Width);
    EXPECT_NE(0u, reply_[2]);
    // The size follows the stream rule, 2 + 23 = 25, but a destination's address is in word 2, not
    // in 3 + i.
    EXPECT_EQ((uint32_t)rmSubResAllocation(device_->m_SubStream.pDst[1], 0)->Size, reply_[25]);
    EXPECT_EQ(4u, reply_[44]);
    EXPECT_EQ(1u, device_->DstBufPrepared);
    ASSERT_EQ(QV_OK, Upload(23));
    EXPECT_EQ(QV_OK, MakeStream(21, kYUY2, 8, 8)) << "index 21 names nothing";
    // QV_OK alone would hide that nothing was made; the untouched pitch word shows it.
    EXPECT_EQ(kMark, reply_[39]);

    ASSERT_EQ(QV_OK, TearDownRun());
    EXPECT_EQ(nullptr, device_->m_SubStream.pDst[0]);
    EXPECT_EQ(nullptr, device_->m_SubStream.pStreamRes[3]);
    EXPECT_EQ(0u, device_->m_SubStream.StreamState[3]);
    EXPECT_EQ(base, qvemu::LiveAllocations());
    // This test takes no parameter blocks of its own, so the low memory count must be back at the
    // fixture's starting value before TearDown.
    EXPECT_EQ(lowBase_, vatLowLive());
}

TEST_F(VatProtocol, IndicesAndAddressesFromTheCallerAreCheckedWhereTheyEnter)
{
    UpAt(qvemu::ChipGen::TRB2);
    ASSERT_NE(nullptr, Make());
    ASSERT_EQ(QV_OK, SetUpRun(kARGB, 64, 32));
    EXPECT_EQ(0u, reply_[0]) << "no user buffer asked for";
    // A reference to the device's live state, so the checks below see each change, also across
    // tear-down and a new set-up.
    const VPM9_VPP_SUBSTREAM_MAN_KRV& m = device_->m_SubStream;
    // Sub-command 5: stream 20, layer 4, a wrong length or address 0 do nothing.
    EXPECT_EQ(QV_OK, Params(20, 0, 0, XY(8, 8), 0, 1, 1, 0));
    EXPECT_EQ(QV_OK, Params(0, 0, 0, XY(8, 8), 0, 1, 1, 4u << 20));
    EXPECT_EQ(QV_OK, Params(0, 0, 0, XY(8, 8), 0, 1, 1, 0, 8));
    Req q;
    q.sub = 5;
    q.paramLength = 9;
    EXPECT_EQ(QV_OK, Step(q));
    // The four requests before this one returned QV_OK, and the count shows that none was taken.
    EXPECT_EQ(0u, m.StreamCount);
    EXPECT_EQ(QV_OK, Params(2, XY(1, 2), XY(3, 4), XY(30, 40), 0x50, 1.5f, 0.5f, 3u << 20));
    EXPECT_EQ(1u, m.StreamCount);
    EXPECT_EQ(XY(1, 2), m.Stream[2].SrcOrigin);
    EXPECT_EQ(XY(30, 40), m.Stream[2].DstBottomRight);
    EXPECT_EQ(1.5f, m.Stream[2].ScaleX);
    EXPECT_EQ(3u << 20, m.Stream[2].StreamFlags);
    // The count stops at 20.
    for (int k = 0; k < 25; ++k) Params(1, 0, 0, XY(8, 8), 0, 1, 1, 0);
    // The count goes up per accepted request, not per distinct stream: one plus 25 repeats of
    // stream 1 would be 26, and it stays at 20.
    EXPECT_EQ(20u, m.StreamCount);
    // Stream 19 with a second surface would answer over the pitch.
    EXPECT_EQ(1, MakeStream(19, kYUY2, 16, 8, 4));
    // The second surface's address would go to word 20 + 19 = 39, which holds the pitch, so the
    // request is refused before a surface is made.
    EXPECT_EQ(nullptr, m.pStreamRes[19]);
    EXPECT_EQ(kMark, reply_[39]);
    // A second surface elsewhere answers words 19 + i and 20 + i.
    ASSERT_EQ(QV_OK, MakeStream(4, kYUY2, 16, 8, 4));
    ASSERT_NE(nullptr, m.pStreamRes2[4]);
    EXPECT_EQ((uint32_t)rmSubResAllocation(m.pStreamRes2[4], 0)->Size, reply_[23]);
    EXPECT_NE(0u, reply_[24]);
    // Sub-command 6 takes four words; sub-command 7 has no YV12 surface.
    uint32_t* t = Block(4);
    t[0] = 1, t[1] = 2, t[2] = 3, t[3] = 4;
    q = Req{};
    q.sub = 6;
    q.paramAddr = Addr(t);
    q.paramLength = 3;
    EXPECT_EQ(QV_OK, Step(q));
    // Three words are not enough, and nothing is copied from the block, not even the words that
    // are there.
    EXPECT_EQ(0u, device_->TestParam[0]);
    q.paramLength = 4;
    EXPECT_EQ(QV_OK, Step(q));
    EXPECT_EQ(4u, device_->TestParam[3]);
    uint32_t* y = Block(2);
    y[0] = 5, y[1] = 64;
    q = Req{};
    q.sub = 7;
    q.paramAddr = Addr(y);
    q.paramLength = 2;
    EXPECT_EQ(QV_OK, Step(q));
    EXPECT_EQ(0u, m.StreamState[5]);
    EXPECT_EQ(nullptr, m.pStreamRes[5]);
    // Sub-commands 8 and above do nothing.
    q.sub = 8;
    EXPECT_EQ(QV_OK, Step(q));
    // A blit over a described stream without its surface is refused.
    ASSERT_EQ(QV_OK, TearDownRun());
    ASSERT_EQ(QV_OK, SetUpRun(kARGB, 64, 32));
    ASSERT_EQ(QV_OK, Params(0, 0, 0, XY(8, 8), 0, 1, 1, 1u << 24));
    EXPECT_EQ((QVRESULT)0x80000008u, PostProcess());
    // The refused blit has still consumed the stream list, so the parameters must be sent again
    // before another try.
    EXPECT_EQ(0u, m.StreamCount);
    // A read-back before any destination exists, after tear-down, gives 1.
    ASSERT_EQ(QV_OK, TearDownRun());
    EXPECT_EQ(1, ReadBack());
}

TEST_F(VatProtocol, SetUpOverARunNotTornDownReleasesItFirst)
{
    UpAt(qvemu::ChipGen::TRB2);
    ASSERT_NE(nullptr, Make());
    const size_t base = qvemu::LiveAllocations();
    ASSERT_EQ(QV_OK, SetUpRun(kARGB, 64, 32, 0, 64));
    ASSERT_EQ(QV_OK, MakeStream(0, kYUY2, 16, 8));
    ASSERT_EQ(QV_OK, SetUpRun(kARGB, 32, 16));
    EXPECT_EQ(nullptr, device_->m_SubStream.pStreamRes[0]);
    // Only the second run's destinations are left: the first pair and stream 0's surface are gone.
    EXPECT_EQ(base + 2, qvemu::LiveAllocations());
    EXPECT_EQ(lowBase_ + 1, vatLowLive()) << "only the work buffer";
}

// The caller's flags do not decide what the device destroys, and a blit
// never writes past a destination re-made alone with a larger size.
TEST_F(VatProtocol, CallerFlagsAndResizedDestinationsCannotMisleadTheDevice)
{
    UpAt(qvemu::ChipGen::TRB2);
    ASSERT_NE(nullptr, Make());
    const size_t base = qvemu::LiveAllocations();
    ASSERT_EQ(QV_OK, SetUpRun(kYUY2, 32, 8));
    ASSERT_EQ(QV_OK, MakeStream(6, kYUY2, 16, 8, 2)) << "flag bit 1 claims a bound surface";
    ASSERT_EQ(QV_OK, Upload(6));
    ASSERT_EQ(QV_OK, MakeStream(22, kYUY2, 64, 16)) << "destination 0 alone, larger";
    ASSERT_EQ(QV_OK, Params(0, 0, 0, XY(64, 16), 0, 1.0f, 1.0f, 1u << 24));
    ASSERT_EQ(QV_OK, MakeStream(0, kYUY2, 64, 16));
    ASSERT_EQ(QV_OK, Upload(0));
    // The uploads above may have left records, so the list is cleared to make the emptiness check
    // speak for the blit alone.
    qvemu::ClearRecords();
    EXPECT_EQ((QVRESULT)0x80000008u, PostProcess()) << "destination 1 is still 32 x 8";
    EXPECT_TRUE(VppSubmissions().empty());
    EXPECT_EQ(0u, device_->m_SubStream.StreamCount) << "the refused blit consumed its streams";
    ASSERT_EQ(QV_OK, Params(0, 0, 0, XY(64, 16), 0, 1.0f, 1.0f, 1u << 24));
    // The blit method is called directly, without the post-process step in front of it, and has to
    // refuse the size mismatch by itself.
    EXPECT_EQ((QVRESULT)0x80000008u, device_->VPT_PPTestBlt_TRB2(nullptr));
    // The count is put back to 0 by hand so that the next Params describes the one stream of the
    // coming blit.
    device_->m_SubStream.StreamCount = 0;
    ASSERT_EQ(QV_OK, MakeStream(23, kYUY2, 64, 16));
    ASSERT_EQ(QV_OK, Upload(23));
    ASSERT_EQ(QV_OK, Params(0, 0, 0, XY(64, 16), 0, 1.0f, 1.0f, 1u << 24));
    EXPECT_EQ(QV_OK, PostProcess()) << "both destinations 64 x 16";
    const size_t run = qvemu::LiveAllocations();
    ASSERT_EQ(QV_OK, TearDownRun());
    // The four are destinations 0 and 1 and the surfaces of streams 0 and 6. Stream 6 was made
    // with flag bit 1, which must not keep its surface alive.
    EXPECT_EQ(run - 4, qvemu::LiveAllocations()) << "both destinations and both streams, flag bit 1 or not";
    EXPECT_EQ(base + 1, qvemu::LiveAllocations()) << "the layer's Y-sum buffer stays with the device";
}

TEST_F(VatProtocol, Trb1AnswersItsOwnWordsAndReadsBackAnUploadedDestination)
{
    UpAt(qvemu::ChipGen::TRB1);
    ASSERT_NE(nullptr, Make());
    ASSERT_EQ(QV_OK, SetUpRun(kARGB, 64, 16, 0, 32));
    const VPM9_VPP_SUBSTREAM_MAN_KRV& m = device_->m_SubStream;
    // The manager's fields are read here, where the TRB2 test checks the reply words.
    EXPECT_NE(nullptr, m.pUserBuf);
    EXPECT_EQ(32u, m.UserBufSize);
    EXPECT_EQ(4608u, m.WorkBufSize);
    // A tiled stream's surface is rounded up (2 bytes per pixel: 128 x 64).
    ASSERT_EQ(QV_OK, MakeStream(1, kYUY2, 40, 10, 1));
    EXPECT_EQ(128u, m.pStreamRes[1]->Width);
    EXPECT_EQ(64u, m.pStreamRes[1]->Height);
    EXPECT_EQ(kMark, reply_[2 + 1]) << "TRB1 answers no size";
    EXPECT_NE(0u, reply_[3 + 1]);
    // Sub-command 7 does nothing on TRB1; a second surface is TRB2's.
    uint32_t* y = Block(2);
    y[0] = 1, y[1] = 64;
    Req q;
    q.sub = 7;
    q.paramAddr = Addr(y);
    q.paramLength = 2;
    EXPECT_EQ(QV_OK, Step(q));
    // Stream 1 still has the width of 40 it was asked for, although its surface was rounded up to
    // 128.
    EXPECT_EQ(40u, m.Stream[1].Width);
    ASSERT_EQ(QV_OK, MakeStream(2, kYUY2, 16, 8, 4));
    EXPECT_EQ(nullptr, m.pStreamRes2[2]);
    // Destination 1 with the set-up's parameters is kept and preloaded.
    RM_RESOURCE_KRV* d1 = m.pDst[1];
    ASSERT_EQ(QV_OK, MakeStream(23, kARGB, 64, 16));
    // Format and size equal those of the set-up, so the same surface stays, and DstBufPrepared is
    // 0 where the re-made TRB2 destination had 1.
    EXPECT_EQ(d1, m.pDst[1]);
    EXPECT_EQ(kMark, reply_[25]);
    EXPECT_EQ(0u, device_->DstBufPrepared);
    const uint32_t pitch = reply_[39];
    for (uint32_t k = 0; k < pitch * 16; ++k) At(2)[k] = (uint8_t)(k * 13 + 7);
    ASSERT_EQ(QV_OK, Upload(23));
    ASSERT_EQ(QV_OK, ReadBack());
    EXPECT_EQ(64u, reply_[41]);
    EXPECT_EQ(16u, reply_[42]);
    EXPECT_EQ(4u, reply_[44]);
    EXPECT_EQ(kMark, reply_[43]);
    // The read-back address is 64 bits wide, low half in word 2 and high half in word 3, unlike
    // the 32-bit addresses of the upload buffers.
    const uint8_t* out = At64(2);
    ASSERT_NE(nullptr, out);
    // Whole rows are compared, pitch included, and before the release step, after which out must
    // no longer be used.
    for (uint32_t k = 0; k < pitch * 16; ++k) ASSERT_EQ((uint8_t)(k * 13 + 7), out[k]) << k;
    ASSERT_EQ(QV_OK, ReleaseReadBack());
    ASSERT_EQ(QV_OK, TearDownRun());
}

}  // namespace
