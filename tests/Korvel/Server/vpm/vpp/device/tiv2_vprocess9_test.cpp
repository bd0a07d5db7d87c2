// The video process device: creation by GUID, sizes, the render target,
// release, the process slots' forwarding and refusals, and its process blit
// of the front end's requests on the emulated VPP.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "Korvel/Server/vpm/vpp/device/tiv2_device9.h"
#include "Korvel/Server/vpm/vpp/device/tiv2_vprocess9.h"
#include "Korvel/Server/vpm/vpp/device/vpm9_clear.h"
#include "Korvel/Server/vpm/vpp/device/vpm9_videocopy.h"
#include "Korvel/Server/vpm/vpp/device/vpm9_kickoff.h"
#include "Korvel/Include/Chip/vpp_regs_trb1.h"
#include "Korvel/Include/Chip/vpp_regs_trb2.h"
#include "chip_device_fixture.h"
#include "support/plat_work_dir.h"
#include "vpp_blt_fixture.h"

namespace {

using vppblttest::VppBlt;

class VideoProcess : public VppBlt {
protected:
    void TearDown() override
    {
        Drop();
        VppBlt::TearDown();
    }
    // A device made by Create with the GUID and size; null on failure (the
    // result in *rc).
    TIV2VideoProcess9_krv* Make(const VPM9_GUID& guid, uint32_t w = 640, uint32_t h = 480, QVRESULT* rc = nullptr)
    {
        _D3DDDIARG_CREATEVIDEOPROCESSDEVICE c;
        std::memset(&c, 0, sizeof c);
        c.pVideoProcGuid = &guid;
        c.VideoDesc = {w, h, 21};
        c.RenderTargetFormat = 21;
        IVideoProcessDevice* d = IVideoProcessDevice::createInstance();
        EXPECT_NE(nullptr, d);
        const QVRESULT r = d->Create(Server(), &c);
        if (rc) *rc = r;
        if (r < 0) {
            EXPECT_EQ(nullptr, c.hVideoProcess);
            d->Destroy();
            d->Release();
            return nullptr;
        }
        EXPECT_EQ(d, c.hVideoProcess);
        device_ = static_cast<TIV2VideoProcess9_krv*>(d);
        return device_;
    }
    void Drop()
    {
        if (!device_) return;
        device_->Destroy();
        device_->Release();
        device_ = nullptr;
    }
    TIV2VideoProcess9_krv* device_ = nullptr;
};

TEST_F(VideoProcess, EachGuidGivesItsModeAndAnUnknownOneIsRefused)
{
    Up();
    const struct {
        const VPM9_GUID* guid;
        uint32_t mode;
    } rows[] = {{&DXVADDI_VideoProcProgressiveDevice, 1}, {&DXVADDI_VideoProcBobDevice, 2},
                {&QV_DeinterlaceMedianDevice, 3},         {&QV_VideoAutoTestDevice, 4},
                {&DXVADDI_VideoProcQ7EncodeDevice, 5}};
    const size_t base = qvemu::LiveAllocations();
    // The auto-test device is offered only while its switch is on.
    setenv("VOG_VPP_AUTOTEST", "true", 1);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mode);
        ASSERT_NE(nullptr, Make(*row.guid));
        EXPECT_EQ(row.mode, device_->m_Mode);
        EXPECT_EQ(base + 4, qvemu::LiveAllocations()) << "the four buffers";
        Drop();
        EXPECT_EQ(base, qvemu::LiveAllocations());
    }
    // The auto-test GUID is compared by value, not by address.
    const VPM9_GUID copy = QV_VideoAutoTestDevice;
    ASSERT_NE(nullptr, Make(copy));
    EXPECT_EQ(4u, device_->m_Mode);
    Drop();
    unsetenv("VOG_VPP_AUTOTEST");
    QVRESULT off = 0;
    EXPECT_EQ(nullptr, Make(QV_VideoAutoTestDevice, 640, 480, &off)) << "switch off: an unknown GUID";
    EXPECT_EQ((QVRESULT)0x80000003u, off);
    VPM9_GUID other = DXVADDI_VideoProcBobDevice;
    other.Data4[7] ^= 1;
    QVRESULT rc = 0;
    EXPECT_EQ(nullptr, Make(other, 640, 480, &rc));
    EXPECT_EQ((QVRESULT)0x80000003u, rc);
    EXPECT_EQ(base, qvemu::LiveAllocations());
}

TEST_F(VideoProcess, SizesAreRoundedToSixteenAndThePoolKeepsTheUnrounded)
{
    Up();
    ASSERT_NE(nullptr, Make(DXVADDI_VideoProcBobDevice, 1920, 1080));
    EXPECT_EQ(1920u, device_->m_Width);
    EXPECT_EQ(1088u, device_->m_Height);
    EXPECT_EQ(1920u, device_->m_Pool.m_Width);
    EXPECT_EQ(1080u, device_->m_Pool.m_Height);
    EXPECT_EQ(0u, device_->BeginFrame());
    EXPECT_EQ(0u, device_->EndFrame());
    EXPECT_EQ(720u, CalcNewWidth(1000, 720));
    EXPECT_EQ(1936u, CalcNewWidth(1921, 1930));
    EXPECT_EQ(1u, IsRGBFmt(28));
    EXPECT_EQ(0u, IsRGBFmt(120));
}

TEST_F(VideoProcess, TheRenderTargetIsMarkedAndItsProcessBitsCleared)
{
    Up();
    // A device record around the resource, as the front end hands it.
    void* block = nullptr;
    RM_RESOURCE_KRV* rt =
        vpptest::CreateSurface(Server(), 81, 64, 32, false, true, offsetof(D3D9DRV_RESOURCE, Resource), &block);
    D3D9DRV_RESOURCE* record = static_cast<D3D9DRV_RESOURCE*>(block);
    ASSERT_NE(nullptr, Make(DXVADDI_VideoProcBobDevice));
    RM_VIDEOSTATE_KRV* state = vpmiVideoState(rt, 0);
    ASSERT_NE(nullptr, state);
    state->DecodeStatus = 0xFFFFu;
    _D3DDDIARG_SETVIDEOPROCESSRENDERTARGET s{device_, record, 0};
    EXPECT_EQ(QV_OK, device_->SetRenderTarget(&s));
    EXPECT_EQ(rt, device_->m_pRenderTarget);
    EXPECT_TRUE(rmFlagTest(rt->Flags, DEV_RMF_PROCESS_RT));
    EXPECT_EQ(0xFFFFu & ~((1u << 11) | (1u << 14) | (1u << 15)), state->DecodeStatus);
    Drop();
    rmDestroyResource_krv(Server(), rt);
    osFreeMem(block);
}

TEST_F(VideoProcess, TheMotionHistoryIsMadeOncePerLayer)
{
    Up();
    ASSERT_NE(nullptr, Make(DXVADDI_VideoProcBobDevice));
    const size_t before = qvemu::LiveAllocations();
    EXPECT_EQ(QV_OK, device_->CreateDIMTDResource(2));
    EXPECT_EQ(QV_OK, device_->CreateDIMTDResource(2));
    EXPECT_EQ(before + 1, qvemu::LiveAllocations());
    EXPECT_EQ((QVRESULT)0x80000003u, device_->CreateDIMTDResource(4));
    EXPECT_EQ((QVRESULT)0x80000003u, device_->CreateDIMTDResource(-1));
    char name[128];
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(1u, device_->GetScriptName(name));
    EXPECT_STREQ("", name);
}

// The process blit of a plain request draws like the plain blit; a fill of
// the destination into itself only fills.
class VideoProcessGen : public VideoProcess, public testing::WithParamInterface<qvemu::ChipGen> {};

std::string GenName(const testing::TestParamInfo<qvemu::ChipGen>& i)
{
    return i.param == qvemu::ChipGen::TRB1 ? "Trb1" : "Trb2";
}

TEST_P(VideoProcessGen, PlainRequestsAndFills)
{
    {
        Up(GetParam());
        RM_RESOURCE_KRV* src = Surface(120, 128, 64);
        RM_RESOURCE_KRV* dst = Surface(81, 128, 64);
        PaintNv12(src, false, false);
        ASSERT_NE(nullptr, Make(DXVADDI_VideoProcBobDevice));
        VPM9_DECODERTPROCESSBLT_ARG_KRV q;
        std::memset(&q, 0, sizeof q);
        q.Blt = Request(src, dst);
        VppSubmissions();
        ASSERT_EQ(QV_OK, device_->VideoProcessBltQV(&q));
        EXPECT_EQ(1u, VppSubmissions().size());
        uint32_t v = 0;
        std::memcpy(&v, Bytes(dst) + 10 * dst->pSubResources[0].Pitch + 40, 4);
        EXPECT_NEAR(vppblttest::kSolid.r, (int)((v >> 16) & 0xFF), 2);
        EXPECT_NEAR(vppblttest::kSolid.g, (int)((v >> 8) & 0xFF), 2);
        EXPECT_NEAR(vppblttest::kSolid.b, (int)(v & 0xFF), 2);

        std::memset(&q, 0, sizeof q);
        q.Blt = Request(dst, dst);
        q.Blt.bFillColor = 1;
        q.Blt.FillRect = q.Blt.DstRect;
        q.Blt.FillColor.Word[0] = 0xFF102030u;
        ASSERT_EQ(QV_OK, device_->VideoProcessBltQV(&q));
        std::memcpy(&v, Bytes(dst) + 10 * dst->pSubResources[0].Pitch + 40, 4);
        EXPECT_EQ(0x102030u, v & 0xFFFFFFu);
    }
}

// A deinterlace job's reset and enable bits, from its command word (TRB1)
// or its register block (TRB2); absent when the submission is no
// deinterlace job.
struct DiJob {
    bool found = false;
    uint32_t reset = 0;
    uint32_t firstFrame = 0;
    size_t submission = 0;
    size_t start = 0;         // the block's first word in the submission
};

DiJob FindDiJob(const std::vector<qvemu::Submission>& subs, bool trb1)
{
    DiJob out;
    for (size_t k = 0; k < subs.size(); ++k) {
        const qvemu::Submission& sub = subs[k];
        if (trb1) {
            for (const qvemu::VppJob& j : sub.vppJobs)
                if (j.command & (1u << 3)) {
                    out.found = true;
                    out.reset = (j.command >> 4) & 1u;
                    out.firstFrame = (j.command >> 5) & 1u;
                    out.submission = k;
                    out.start = j.word - 1u - VPP_TRB1_REG_COUNT;
                }
            continue;
        }
        const auto at = std::find(sub.dwords.begin(), sub.dwords.end(), vppChunkHeader(0, 127));
        if (at == sub.dwords.end()) continue;
        const size_t start = (size_t)(at - sub.dwords.begin());
        if (start + VPP_TRB2_BLOCK_DWORDS > sub.dwords.size()) continue;
        _Vpp_Global_regs_TRB2 regs;
        std::memset(&regs, 0, sizeof regs);
        for (uint32_t n = 0; n < VPP_TRB2_REG_COUNT; ++n) regs.reg[n] = sub.dwords[start + vppTrb2RegWord(n)];
        if (!Trb2Get_gb_di_en(&regs)) continue;
        out.found = true;
        out.reset = Trb2Get_gb_di_force_lcid(&regs);
        out.firstFrame = Trb2Get_gb_reset_hqvpp(&regs);
        out.submission = k;
        out.start = start;
    }
    return out;
}

// A decoded NV12 frame deinterlaced three times: the first two restart the
// history, the third runs on it; a field-order change restarts it again;
// the output lags by one frame (the reference copies).
TEST_P(VideoProcessGen, DeinterlacingKeepsAHistoryOfReferenceCopies)
{
    const bool trb1 = GetParam() == qvemu::ChipGen::TRB1;
    Up(GetParam());
    RM_RESOURCE_KRV* src = Surface(120, 64, 32, false, true);
    rmFlagSet(src->Flags, DEV_RMF_DECODE_RT);
    RM_RESOURCE_KRV* dst = Surface(81, 64, 32);
    PaintNv12(src, false, false);
    ASSERT_NE(nullptr, Make(DXVADDI_VideoProcBobDevice));
    const size_t base = qvemu::LiveAllocations();
    auto frame = [&](uint32_t flags) {
        VPM9_DECODERTPROCESSBLT_ARG_KRV q;
        std::memset(&q, 0, sizeof q);
        q.Blt = Request(src, dst);
        q.DIFlags = flags;
        VppSubmissions();
        EXPECT_EQ(QV_OK, device_->VideoProcessBltQV(&q));
        return VppSubmissions();
    };
    struct Step {
        uint32_t flags, submissions, reset, first, count;
    } steps[] = {
        {1, 3, 1, 1, 1},  // two reference copies, the job
        {1, 2, 1, 0, 2},  // the job, the rotation copy
        {1, 2, 0, 0, 3},
        {2, 3, 1, 1, 1},  // the other field order restarts
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "frame " << s.count << " flags " << s.flags);
        const std::vector<qvemu::Submission> subs = frame(s.flags);
        EXPECT_EQ(s.submissions, subs.size());
        const DiJob j = FindDiJob(subs, trb1);
        ASSERT_TRUE(j.found);
        EXPECT_EQ(s.reset, j.reset);
        EXPECT_EQ(s.first, j.firstFrame);
        EXPECT_EQ(s.count, device_->m_DIFrameCount);
        EXPECT_EQ(device_->m_FrameCounterA, device_->m_FrameCounterB - 1u);
        // The job's patches: the VPP source (the next copy), both references
        // (the past copy, the frame itself), the destination, the motion
        // history; all with the driver ids of source and destination.
        std::vector<uint32_t> words;
        for (const BlockPatch& p : PatchesIn(subs[j.submission], j.start,
                                             trb1 ? VPP_TRB1_BLOCK_DWORDS : VPP_TRB2_BLOCK_DWORDS))
            words.push_back(p.word);
        const std::vector<uint32_t> want =
            trb1 ? std::vector<uint32_t>{vppTrb1RegWord(0), vppTrb1RegWord(1), vppTrb1RegWord(2), vppTrb1RegWord(4),
                                         vppTrb1RegWord(46)}
                 : std::vector<uint32_t>{vppTrb2RegWord(0), vppTrb2RegWord(1), vppTrb2RegWord(2), vppTrb2RegWord(4),
                                         vppTrb2RegWord(83)};
        EXPECT_EQ(want, words);
    }
    // The reference copies carry the frame to the target.
    uint32_t v = 0;
    std::memcpy(&v, Bytes(dst) + 10 * dst->pSubResources[0].Pitch + 40, 4);
    EXPECT_NEAR(vppblttest::kSolid.r, (int)((v >> 16) & 0xFF), 2);
    EXPECT_NEAR(vppblttest::kSolid.g, (int)((v >> 8) & 0xFF), 2);
    EXPECT_NEAR(vppblttest::kSolid.b, (int)(v & 0xFF), 2);
    ASSERT_NE(nullptr, device_->m_pPastResource);
    ASSERT_NE(nullptr, device_->m_pNextResource);
    EXPECT_NE(0u, device_->m_DIContextHandle);
    // The copies, the motion history and the context go with the device.
    EXPECT_LT(base, qvemu::LiveAllocations());
    Drop();
}

// VC-1 range mapping through the deinterlacer: the range-map fields share
// the low byte of registers 0-2 with the source, past and next bases, which
// the kernel patches as whole words (address plus offset). The decoded frame
// carries luma mapping 2 (bit 7 on, bits 4-6 the value); after the patch
// the register of the word it reads from still holds it, and each base word
// keeps the image's low byte beside the patched-in address.
TEST_P(VideoProcessGen, RangeMapBitsSurviveTheDeinterlaceSourcePatches)
{
    const bool trb1 = GetParam() == qvemu::ChipGen::TRB1;
    Up(GetParam());
    RM_RESOURCE_KRV* src = Surface(120, 64, 32, false, true);
    rmFlagSet(src->Flags, DEV_RMF_DECODE_RT);
    RM_RESOURCE_KRV* dst = Surface(81, 64, 32);
    PaintNv12(src, false, false);
    ASSERT_NE(nullptr, src->pAccessRecords);
    src->pAccessRecords[0].VideoState.VC1RangeMap = 0x80u | 2u << 4;
    ASSERT_NE(nullptr, Make(DXVADDI_VideoProcBobDevice));
    VPM9_DECODERTPROCESSBLT_ARG_KRV q;
    std::memset(&q, 0, sizeof q);
    q.Blt = Request(src, dst);
    q.DIFlags = 1;
    VppSubmissions();
    ASSERT_EQ(QV_OK, device_->VideoProcessBltQV(&q));
    const std::vector<qvemu::Submission> subs = VppSubmissions();
    const DiJob j = FindDiJob(subs, trb1);
    ASSERT_TRUE(j.found);
    const qvemu::Submission& sub = subs[j.submission];
    ASSERT_EQ(sub.dwords.size(), sub.patchedDwords.size());
    // The register fields of a range-map word: luma on at bit 0, its value
    // at bits 1-3 (chroma at 4-7, off here): 0x05 for luma mapping 2.
    constexpr uint32_t kLumaMap2Fields = 1u | 2u << 1;
    int mapped = 0;
    for (uint32_t r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        const size_t at = j.start + (trb1 ? vppTrb1RegWord(r) : vppTrb2RegWord(r));
        const uint32_t image = sub.dwords[at], patched = sub.patchedDwords[at];
        EXPECT_EQ(image & 0xFFu, patched & 0xFFu) << std::hex << image << " -> " << patched;
        EXPECT_NE(0u, patched & ~0xFFu) << "the base was patched in";
        if ((patched & 0xFFu) == kLumaMap2Fields) ++mapped;
    }
    EXPECT_LE(1, mapped) << "the decoded frame's range map reaches the engine";
}

// A source the deinterlacer does not take is blitted plainly: no reference
// copies, one job. The CPU conversion refuses sources of another width.
TEST_P(VideoProcessGen, AnRgbSourceIsBlittedWithoutDeinterlacing)
{
    Up(GetParam());
    RM_RESOURCE_KRV* src = Surface(80, 64, 32);
    RM_RESOURCE_KRV* dst = Surface(81, 64, 32);
    RM_RESOURCE_KRV* narrow = Surface(81, 32, 32);
    ASSERT_NE(nullptr, Make(DXVADDI_VideoProcBobDevice));
    VPM9_DECODERTPROCESSBLT_ARG_KRV q;
    std::memset(&q, 0, sizeof q);
    q.Blt = Request(src, dst);
    q.DIFlags = 1;
    VppSubmissions();
    EXPECT_EQ(QV_OK, device_->VideoProcessBltQV(&q));
    const std::vector<qvemu::Submission> subs = VppSubmissions();
    EXPECT_EQ(1u, subs.size());
    EXPECT_FALSE(FindDiJob(subs, GetParam() == qvemu::ChipGen::TRB1).found);
    EXPECT_EQ(nullptr, device_->m_pPastResource);
    q.Blt = Request(src, narrow);
    EXPECT_EQ(1u, device_->SWProcessBlt(&q));
}

// A refused DI context switches deinterlacing off for the device's life:
// the frames are scaled only, and no copy is made.
TEST_P(VideoProcessGen, ARefusedDiContextScalesOnly)
{
    qvemu::Config config = qvtest::Cards(1);
    config.diContextIndex = 9;
    Up(GetParam(), TIV2_CLIENT_TYPE_VIDEO, 0, config);
    RM_RESOURCE_KRV* src = Surface(120, 64, 32, false, true);
    rmFlagSet(src->Flags, DEV_RMF_DECODE_RT);
    RM_RESOURCE_KRV* dst = Surface(81, 64, 32);
    ASSERT_NE(nullptr, Make(DXVADDI_VideoProcBobDevice));
    for (int i = 0; i < 2; ++i) {
        VPM9_DECODERTPROCESSBLT_ARG_KRV q;
        std::memset(&q, 0, sizeof q);
        q.Blt = Request(src, dst);
        q.DIFlags = 1;
        VppSubmissions();
        EXPECT_EQ(QV_OK, device_->VideoProcessBltQV(&q));
        const std::vector<qvemu::Submission> subs = VppSubmissions();
        EXPECT_EQ(1u, subs.size());
        EXPECT_FALSE(FindDiJob(subs, GetParam() == qvemu::ChipGen::TRB1).found);
    }
    EXPECT_EQ(nullptr, device_->m_pPastResource);
    EXPECT_EQ(0u, device_->m_NextFdIndex);
}

// Command buffers too small for any VPP job: every kick-off is refused
// without space, and the caller's engine selection is back each time.
TEST_P(VideoProcessGen, ARefusedReservationGivesTheSelectionBack)
{
    qvemu::Config config = qvtest::Cards(1);
    config.commandBufferBytes = 4096;  // 1,024 words: less than a job with its fences
    Up(GetParam(), TIV2_CLIENT_TYPE_VIDEO, 0, config);
    RM_RESOURCE_KRV* src = Surface(120, 64, 32, false, true);
    rmFlagSet(src->Flags, DEV_RMF_DECODE_RT);
    RM_RESOURCE_KRV* dst = Surface(81, 64, 32);
    ASSERT_NE(nullptr, Make(DXVADDI_VideoProcBobDevice));
    const QVRESULT refused = (QVRESULT)0x80000008u;
    auto selected = [&]() { return cmGetGPUSelection(Service()); };
    cmSetGPUSelection(Service(), 4u);
    VPM9_BLT_ARG_KRV a = Request(src, dst);
    EXPECT_EQ(refused, vpm9_Blt_krv(Server(), &a));
    EXPECT_EQ(4u, selected());
    VPM9_CLEAR_ARG_KRV c;
    std::memset(&c, 0, sizeof c);
    c.pResource = dst;
    c.Rect = TIV2_RECT{0, 0, 64, 32};
    EXPECT_EQ(refused, vpm9_Clear_krv(Server(), &c));
    EXPECT_EQ(4u, selected());
    VPM9_DECODERTPROCESSBLT_ARG_KRV q;
    std::memset(&q, 0, sizeof q);
    q.Blt = Request(src, dst);
    q.DIFlags = 1;
    EXPECT_EQ(refused, device_->VideoProcessBltQV(&q));
    EXPECT_EQ(4u, selected());
    EXPECT_EQ(refused, VPPVideoCopy(Server(), &device_->m_MemMan, nullptr, rmSubResAllocation(src, 0),
                                    rmSubResAllocation(device_->m_pPastResource, 0)));
    EXPECT_EQ(4u, selected());
    cmSetGPUSelection(Service(), 1u);
}

// The files the process device writes in the working directory: the DXVA
// trace (only with its option) and the TRB1 cycle count of one
// deinterlace blit per setting of the diagnostic flag.
TEST_F(VideoProcess, TheTraceAndTheCycleCountGoToTheirFiles)
{
    Up(qvemu::ChipGen::TRB1);
    plat_test::WorkDir cwd;
    ASSERT_TRUE(cwd.ok());
    const plat_test::TempDir& tmp = cwd.dir();
    ASSERT_NE(nullptr, Make(DXVADDI_VideoProcBobDevice));
    Drop();
    EXPECT_EQ("", tmp.read("c:\\qvdxva.log")) << "no trace without the option";
    Server()->RegOptions.VOGDW_VIDEO_DXVATrace = 1;
    ASSERT_NE(nullptr, Make(DXVADDI_VideoProcBobDevice));
    Drop();
    Server()->RegOptions.VOGDW_VIDEO_DXVATrace = 0;
    EXPECT_EQ("****** VideoProcessDevice::Creating... ****** \r\n"
              "****** VideoProcessDevice::Created successfully ****** \r\n"
              "  RT D3DDDIFORMAT = 0x15,   VIDEOPROCESS_BOB \r\n"
              "****** VideoProcessDevice::Destroy ****** \r\n",
              tmp.read("c:\\qvdxva.log"));

    RM_RESOURCE_KRV* src = Surface(120, 64, 32, false, true);
    rmFlagSet(src->Flags, DEV_RMF_DECODE_RT);
    RM_RESOURCE_KRV* dst = Surface(81, 64, 32);
    ASSERT_NE(nullptr, Make(DXVADDI_VideoProcBobDevice));
    std::snprintf(Server()->RegOptions.DumpDirectory, sizeof Server()->RegOptions.DumpDirectory, "%s",
                  tmp.path().c_str());
    Server()->RegOptions.VOGDW_VIDEO_SIG_MODE |= 0x40u;
    for (int i = 0; i < 2; ++i) {
        VPM9_DECODERTPROCESSBLT_ARG_KRV q;
        std::memset(&q, 0, sizeof q);
        q.Blt = Request(src, dst);
        q.DIFlags = 1;
        EXPECT_EQ(QV_OK, device_->VideoProcessBltQV(&q));
        EXPECT_EQ(0u, Server()->RegOptions.VOGDW_VIDEO_SIG_MODE & 0x40u);
    }
    EXPECT_EQ("", tmp.read("d:\\perf.txt")) << "nothing in the working directory";
    const std::string dump = "qv-dump-" + std::to_string(getuid()) + "/perf.txt";
    struct stat st;
    ASSERT_EQ(0, stat((tmp.path() + "/" + dump).c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777u);
    const std::string line = tmp.read(dump);
    EXPECT_EQ(0u, line.find("Frame 0:\t, ISVP process Cycle:  ")) << line;
    EXPECT_EQ(std::string::npos, line.find('\n'));
    EXPECT_EQ(1u, (size_t)std::count(line.begin(), line.end(), 'F'));
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, VideoProcessGen,
                         testing::Values(qvemu::ChipGen::TRB2, qvemu::ChipGen::TRB1), GenName);

// TRB2 band fills: bands are filled one by one up to half the target area,
// the whole area beyond; a gap of up to 8 pixels becomes a band of 8,
// aligned to 32 bytes.
TEST_F(VideoProcess, Trb2BandFillsAroundTheVideo)
{
    Up();
    RM_RESOURCE_KRV* rt = Surface(81, 1920, 1080);
    ASSERT_NE(nullptr, Make(DXVADDI_VideoProcBobDevice));
    const uint32_t pitch = rt->pSubResources[0].Pitch;
    auto pixel = [&](int x, int y) {
        uint32_t v = 0;
        std::memcpy(&v, Bytes(rt) + (size_t)y * pitch + (size_t)x * 4, 4);
        return v & 0xFFFFFFu;
    };
    auto fill = [&](TIV2_RECT video, uint32_t color) {
        std::memset(Bytes(rt), 0, (size_t)pitch * 1080);
        const TIV2_RECT area{0, 0, 1920, 1080};
        VppSubmissions();
        EXPECT_EQ(QV_OK, device_->VPPFastTargetColorFill(rt, 0, &video, &area, color));
        return VppSubmissions().size();
    };
    // Top and bottom bands of 537,600 pixels: not beyond half the target.
    EXPECT_EQ(2u, fill(TIV2_RECT{0, 140, 1920, 940}, 0x00FF00u));
    EXPECT_EQ(0x00FF00u, pixel(10, 139));
    EXPECT_EQ(0u, pixel(10, 140));
    EXPECT_EQ(0u, pixel(10, 939));
    EXPECT_EQ(0x00FF00u, pixel(10, 940));
    // Side bands; the right one starts at the video's edge rounded down to 8.
    EXPECT_EQ(2u, fill(TIV2_RECT{240, 0, 1820, 1080}, 0x0000FFu));
    EXPECT_EQ(0x0000FFu, pixel(239, 500));
    EXPECT_EQ(0u, pixel(240, 500));
    EXPECT_EQ(0u, pixel(1815, 500));
    EXPECT_EQ(0x0000FFu, pixel(1816, 500));
    // A 5-pixel gap on the left is painted 8 wide; a small video leaves
    // bands beyond half the area: one fill of everything.
    EXPECT_EQ(2u, fill(TIV2_RECT{5, 0, 1915, 1080}, 0xFF0000u));
    EXPECT_EQ(0xFF0000u, pixel(7, 10));
    EXPECT_EQ(0u, pixel(8, 10));
    EXPECT_EQ(0xFF0000u, pixel(1912, 10));
    EXPECT_EQ(1u, fill(TIV2_RECT{900, 500, 1000, 600}, 0x123456u));
    EXPECT_EQ(0x123456u, pixel(950, 550));
}

// The TRB1 3D blend refuses targets it cannot blend on, and blends onto a
// linear target through a pool surface it then converts on the VPP. This
// server has no 3D-blit template, so the 3D engine's blits fail: the
// conversion still runs, and its success does not hide the failed blend.
TEST_F(VideoProcess, Trb13DBlendThroughAPoolSurface)
{
    Up(qvemu::ChipGen::TRB1);
    RM_RESOURCE_KRV* src = Surface(80, 64, 32);
    RM_RESOURCE_KRV* nv12 = Surface(120, 64, 32);
    RM_RESOURCE_KRV* yuy2 = Surface(99, 64, 32);
    ASSERT_NE(nullptr, Make(DXVADDI_VideoProcBobDevice));
    VPM9_BLT_ARG_KRV a = Request(src, nv12);
    EXPECT_EQ((QVRESULT)0x80000008u, device_->vpm_3DBlend_krv(Server(), &a, 1, 0.5f));
    a = Request(src, yuy2);
    a.DstRect = TIV2_RECT{8, 8, 40, 24};
    VppSubmissions();
    EXPECT_EQ((QVRESULT)0x80000008u, device_->vpm_3DBlend_krv(Server(), &a, 1, 0.5f));
    EXPECT_EQ(1u, VppSubmissions().size()) << "the conversion";
    ASSERT_NE(nullptr, device_->m_Pool.m_pXRGB[0]);
    EXPECT_EQ(device_->m_Pool.m_pXRGB[0], a.pSrcResource);
    EXPECT_EQ(0u, a.SrcSubResIdx);
    EXPECT_EQ(1u, a.SrcColorSpace);
    EXPECT_EQ(0, a.DstRect.left);
    EXPECT_EQ(64, a.DstRect.right);
    EXPECT_EQ(32, a.SrcRect.bottom);
    EXPECT_EQ(0u, device_->m_Pool.m_XRGBInUse[0]) << "handed back";
}

// The DXVA-style blit: the borders of a sample that fills only the middle
// of the target get the background, the video is drawn, a sub-stream is
// blended over it; bad sample arrays and ProcAmp values are refused.
TEST_P(VideoProcessGen, DxvaBlitFillsAroundTheSampleAndRefusesBadRequests)
{
    Up(GetParam());
    const size_t header = offsetof(D3D9DRV_RESOURCE, Resource);
    void* rtBlock = nullptr;
    void* srcBlock = nullptr;
    RM_RESOURCE_KRV* rt = vpptest::CreateSurface(Server(), 81, 64, 32, false, true, header, &rtBlock);
    RM_RESOURCE_KRV* src = vpptest::CreateSurface(Server(), 120, 64, 32, false, true, header, &srcBlock);
    PaintNv12(src, false, false);
    ASSERT_NE(nullptr, Make(DXVADDI_VideoProcBobDevice));
    _D3DDDIARG_SETVIDEOPROCESSRENDERTARGET set{device_, static_cast<D3D9DRV_RESOURCE*>(rtBlock), 0};
    ASSERT_EQ(QV_OK, device_->SetRenderTarget(&set));

    DXVADDI_VIDEOSAMPLE samples[2];
    std::memset(samples, 0, sizeof samples);
    for (DXVADDI_VIDEOSAMPLE& v : samples) {
        v.SrcResource = static_cast<D3D9DRV_RESOURCE*>(srcBlock);
        v.SrcRect = TIV2_RECT{0, 0, 64, 32};
        v.SampleFormat = 2;  // progressive
    }
    samples[0].DstRect = TIV2_RECT{16, 0, 48, 32};
    samples[1].DstRect = TIV2_RECT{20, 4, 28, 12};
    samples[1].PlanarAlpha = 0x8000;  // 0.5
    _D3DDDIARG_VIDEOPROCESSBLT b;
    std::memset(&b, 0, sizeof b);
    b.hVideoProcess = device_;
    b.TargetRect = TIV2_RECT{0, 0, 64, 32};
    b.BackgroundColor = {128 << 8, 128 << 8, 235 << 8, 255 << 8};
    b.DestFormat = 1u << 15;  // BT.709: limited-range white is 255
    b.ProcAmpValues = {0, 0x10000, 0, 0x10000};
    b.pSrcSurfaces = samples;
    b.NumSrcSurfaces = 2;
    VppSubmissions();
    ASSERT_EQ(QV_OK, device_->VideoProcessBlt(&b));
    EXPECT_EQ(1u, device_->FrameCounter);
    // The render target's status record keeps the target rectangle.
    ASSERT_NE(nullptr, vpmiVideoState(rt, 0));
    EXPECT_EQ(0, std::memcmp(&b.TargetRect, &vpmiVideoState(rt, 0)->TargetRect, sizeof(TIV2_RECT)));
    if (GetParam() == qvemu::ChipGen::TRB2) {
        // Two band fills, the frame, the sub-stream blended with its planar
        // alpha 0.5 as 127.
        const std::vector<qvemu::Submission> subs = VppSubmissions();
        ASSERT_EQ(4u, subs.size());
        const qvemu::Submission& last = subs.back();
        const size_t start = BlockStart(last, vppChunkHeader(0, 127));
        ASSERT_LE(start + VPP_TRB2_BLOCK_DWORDS, last.dwords.size());
        _Vpp_Global_regs_TRB2 regs;
        for (uint32_t n = 0; n < VPP_TRB2_REG_COUNT; ++n) regs.reg[n] = last.dwords[start + vppTrb2RegWord(n)];
        EXPECT_EQ(1u, Trb2Get_gb_mob_blending_en(&regs));
        EXPECT_EQ(0u, Trb2Get_gb_mob_blending_mode(&regs));
        EXPECT_EQ(127u, Trb2Get_gb_mob_bldalpha(&regs));
    }
    const uint32_t pitch = rt->pSubResources[0].Pitch;
    auto channel = [&](int x, int y, int c) {
        const uint8_t* p = static_cast<uint8_t*>(qvemu::AllocationMemory(Handle(rmSubResAllocation(rt, 0))));
        return (int)p[(size_t)y * pitch + (size_t)x * 4 + (size_t)c];
    };
    for (int x : {2, 60}) {
        SCOPED_TRACE(x);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(255, channel(x, 20, c), 2) << "background";
    }
    EXPECT_NEAR(vppblttest::kSolid.r, channel(40, 20, 2), 2);
    EXPECT_NEAR(vppblttest::kSolid.g, channel(40, 20, 1), 2);
    EXPECT_NEAR(vppblttest::kSolid.b, channel(40, 20, 0), 2);

    // A format-80 target gets the background as RGB too.
    void* rt80Block = nullptr;
    RM_RESOURCE_KRV* rt80 = vpptest::CreateSurface(Server(), 80, 64, 32, false, true, header, &rt80Block);
    set.hRenderTarget = static_cast<D3D9DRV_RESOURCE*>(rt80Block);
    ASSERT_EQ(QV_OK, device_->SetRenderTarget(&set));
    b.NumSrcSurfaces = 1;
    ASSERT_EQ(QV_OK, device_->VideoProcessBlt(&b));
    const uint8_t* p80 = static_cast<uint8_t*>(qvemu::AllocationMemory(Handle(rmSubResAllocation(rt80, 0))));
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(255, (int)p80[20 * rt80->pSubResources[0].Pitch + 8 + c], 2);
    rmDestroyResource_krv(Server(), rt80);
    osFreeMem(rt80Block);

    const QVRESULT bad = (QVRESULT)0x80000003u;
    b.ProcAmpValues.Brightness = 101 << 16;
    EXPECT_EQ(bad, device_->VideoProcessBlt(&b));
    b.ProcAmpValues.Brightness = 0;
    b.pSrcSurfaces = nullptr;
    EXPECT_EQ(bad, device_->VideoProcessBlt(&b));
    EXPECT_EQ(bad, device_->VideoProcessBlt(nullptr));
    EXPECT_EQ(2u, device_->FrameCounter);
    Drop();
    rmDestroyResource_krv(Server(), rt);
    rmDestroyResource_krv(Server(), src);
    osFreeMem(rtBlock);
    osFreeMem(srcBlock);
}

// The driver cut called directly: one VPP job per cut, each with its clip
// window, slice position and destination base.
TEST_F(VideoProcess, ADriverCutKicksOffCutByCut)
{
    Up(qvemu::ChipGen::TRB1);
    RM_RESOURCE_KRV* src = Surface(120, 1920, 16);
    RM_RESOURCE_KRV* dst = Surface(120, 1920, 16);
    ASSERT_NE(nullptr, Make(DXVADDI_VideoProcBobDevice));
    _Vpp_Global_regs_TRB1 regs;
    std::memset(&regs, 0, sizeof regs);
    Trb1Set_gb_cl_left(&regs, 0);
    Trb1Set_gb_cl_right(&regs, 1919);
    Trb1Set_gb_redundant_edge_width(&regs, 12);
    Trb1Set_gb_slice_width(&regs, 396);
    Trb1Set_gb_slice_width_1st(&regs, 396);
    Trb1Set_gb_slice_pixel_num(&regs, 384);
    Trb1Set_gb_slice_pixel_num_1st(&regs, 384);
    Trb1Set_gb_scl_dst_width(&regs, 1920);
    Trb1Set_gb_src_fmt(&regs, 6);
    Trb1Set_gb_scl_dst_fmt(&regs, 6);
    VPP_INTERNAL in;
    std::memset(&in, 0, sizeof in);
    in.RotationDegree = TIV2_ROTATION_IDENTITY;
    _VPP_BLT_INFO_TRB1 info;
    std::memset(&info, 0, sizeof info);
    info.pSrcResource = src;
    info.pSclDstResource = dst;
    info.pInternal = &in;
    _Cmd_Vpp_TRB1 command = 0xC0001000u;
    VppSubmissions();
    ASSERT_EQ(QV_OK, KickOffDriverCut_TRB1(Server(), device_->m_pKickoff, &device_->m_MemMan, &regs, command, &info));
    const std::vector<qvemu::Submission> subs = VppSubmissions();
    ASSERT_EQ(5u, subs.size());
    const uint32_t left[] = {0, 372, 756, 1140, 1524}, right[] = {395, 779, 1163, 1547, 1919};
    const uint32_t first[] = {1, 0, 0, 0, 3};
    for (size_t i = 0; i < subs.size(); ++i) {
        SCOPED_TRACE(i);
        const size_t start = BlockStart(subs[i], vppChunkHeader(0, VPP_TRB1_REG_COUNT));
        ASSERT_LT(start + VPP_TRB1_BLOCK_DWORDS, subs[i].dwords.size() + 1);
        _Vpp_Global_regs_TRB1 job;
        for (uint32_t n = 0; n < VPP_TRB1_REG_COUNT; ++n) job.reg[n] = subs[i].dwords[start + 1 + n];
        EXPECT_EQ(left[i], Trb1Get_gb_cl_left(&job));
        EXPECT_EQ(right[i], Trb1Get_gb_cl_right(&job));
        EXPECT_EQ(first[i], Trb1Get_gb_first_slice(&job));
        EXPECT_EQ(192u * i, Trb1Get_gb_scl_dst_sf_base(&job));
        EXPECT_EQ(command, subs[i].dwords[start + 1 + VPP_TRB1_REG_COUNT]);
        // The destination patch moves by the cut's bytes.
        bool found = false;
        for (const BlockPatch& p : PatchesIn(subs[i], start, VPP_TRB1_BLOCK_DWORDS))
            if (p.word == vppTrb1RegWord(4)) {
                found = true;
                EXPECT_EQ(384u * i, p.offset);
            }
        EXPECT_TRUE(found);
    }
    // A window that needs a negative value kicks nothing off.
    Trb1Set_gb_cl_right(&regs, 100);
    Trb1Set_gb_en_hscl(&regs, 3);
    Trb1Set_gb_sd_width_ratio(&regs, 4096);
    Trb1Set_gb_scl_dst_width(&regs, 960);
    Trb1Set_gb_slice_width(&regs, 399);
    Trb1Set_gb_slice_width_1st(&regs, 399);
    EXPECT_EQ((QVRESULT)0x80000008u,
              KickOffDriverCut_TRB1(Server(), device_->m_pKickoff, &device_->m_MemMan, &regs, command, &info));
    EXPECT_TRUE(VppSubmissions().empty());
}

// The process slots of the chip device forward to the device they name.
class ProcessSlots : public devtest::ChipDeviceTest, public testing::WithParamInterface<qvemu::ChipGen> {};

TEST_P(ProcessSlots, ForwardAndRefuseANullHandle)
{
    {
        Up(GetParam());
        TIV2Device9_krv* d = Device();
        const size_t base = qvemu::LiveAllocations();
        _D3DDDIARG_CREATEVIDEOPROCESSDEVICE c;
        std::memset(&c, 0, sizeof c);
        c.pVideoProcGuid = &DXVADDI_VideoProcBobDevice;
        c.VideoDesc = {640, 480, 21};
        ASSERT_EQ(QV_OK, d->CreateVideoProcessDevice(&c));
        ASSERT_NE(nullptr, c.hVideoProcess);
        EXPECT_EQ(QV_OK, d->VideoProcessBeginFrame(c.hVideoProcess));
        _D3DDDIARG_VIDEOPROCESSENDFRAME end{c.hVideoProcess, nullptr};
        EXPECT_EQ(QV_OK, d->VideoProcessEndFrame(&end));
        EXPECT_EQ(QV_OK, d->DestroyVideoProcessDevice(c.hVideoProcess));
        EXPECT_EQ(base, qvemu::LiveAllocations());

        const QVRESULT bad = (QVRESULT)0x80000003u;
        EXPECT_EQ(bad, d->DestroyVideoProcessDevice(nullptr));
        EXPECT_EQ(bad, d->VideoProcessBeginFrame(nullptr));
        end.hVideoProcess = nullptr;
        EXPECT_EQ(bad, d->VideoProcessEndFrame(&end));
        _D3DDDIARG_SETVIDEOPROCESSRENDERTARGET rt{nullptr, nullptr, 0};
        EXPECT_EQ(bad, d->SetVideoProcessRenderTarget(&rt));
        _D3DDDIARG_VIDEOPROCESSBLT blt;
        std::memset(&blt, 0, sizeof blt);
        EXPECT_EQ(bad, d->VideoProcessBlt(&blt));

        // A refused GUID leaves nothing and no handle.
        VPM9_GUID other = DXVADDI_VideoProcBobDevice;
        other.Data1 ^= 1;
        c.pVideoProcGuid = &other;
        EXPECT_EQ(bad, d->CreateVideoProcessDevice(&c));
        EXPECT_EQ(nullptr, c.hVideoProcess);
        EXPECT_EQ(base, qvemu::LiveAllocations());
    }
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, ProcessSlots,
                         testing::Values(qvemu::ChipGen::TRB2, qvemu::ChipGen::TRB1), GenName);

}  // namespace
