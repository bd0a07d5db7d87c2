// A whole auto-test run per generation as a test application makes it,
// through the chip device's process slots on the emulated driver: the
// switch on, set-up, a stream made and uploaded, its parameters, a scaled
// NV12-to-RGB vector with one override, read-back, release, tear-down and
// destroy. The run submits the block and its patches, reads back the
// picture the reference gives (within 2), answers the reply words and
// leaves nothing behind; with the switch off the GUID is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Korvel/Include/Chip/vpp_regs_trb1.h"
#include "Korvel/Include/Chip/vpp_regs_trb2.h"
#include "Korvel/Server/vpm/vpp/device/chip_device_fixture.h"
#include "vat_fixture.h"

namespace {

using namespace vattest;

class VatAcceptance : public devtest::ChipDeviceTest,
                      public VatClient,
                      public ::testing::WithParamInterface<qvemu::ChipGen> {
protected:
    void TearDown() override
    {
        FreeBlocks();
        unsetenv("VOG_VPP_AUTOTEST");
        devtest::ChipDeviceTest::TearDown();
    }
    QVRESULT Create(IVideoProcessDevice** out)
    {
        _D3DDDIARG_CREATEVIDEOPROCESSDEVICE c;
        std::memset(&c, 0, sizeof c);
        c.pVideoProcGuid = &QV_VideoAutoTestDevice;
        c.VideoDesc = {640, 480, 21};
        const QVRESULT rc = Device()->CreateVideoProcessDevice(&c);
        *out = c.hVideoProcess;
        return rc;
    }
    bool Trb1() const { return GetParam() == qvemu::ChipGen::TRB1; }
    // One run through the chip device, from creation to destruction.
    void Run()
    {
        IVideoProcessDevice* process = nullptr;
        ASSERT_EQ(QV_OK, Create(&process));
        ASSERT_NE(nullptr, process);
        TIV2Device9_krv* chip = Device();
        Attach(process, [chip](const _D3DDDIARG_VIDEOPROCESSBLT* b) { return chip->VideoProcessBlt(b); });

        const uint32_t sw = 32, sh = 16, dw = 64, dh = 32;
        ASSERT_EQ(QV_OK, SetUpRun(kARGB, dw, dh, 0, 256));
        EXPECT_NE(0u, reply_[0]);
        EXPECT_EQ(256u, reply_[1]);
        EXPECT_NE(0u, reply_[40]);
        // The stream: NV12, made, filled through its user buffer, uploaded.
        ASSERT_EQ(QV_OK, MakeStream(0, kNV12, sw, sh));
        const uint32_t pitch = reply_[39];
        EXPECT_EQ(1u, reply_[44]);
        if (Trb1()) EXPECT_EQ(kMark, reply_[2]) << "TRB1 answers no size";
        else EXPECT_NE(kMark, reply_[2]) << "TRB2 answers the buffer's size";
        uint8_t* buf = At(3);
        ASSERT_NE(nullptr, buf);
        const uint8_t U = 90, V = 170;
        for (uint32_t y = 0; y < sh; ++y)
            for (uint32_t x = 0; x < sw; ++x) buf[y * pitch + x] = Ramp(x, y);
        for (uint32_t y = 0; y < sh / 2; ++y)
            for (uint32_t x = 0; x < sw; ++x) buf[(sh + y) * pitch + x] = x & 1 ? V : U;
        ASSERT_EQ(QV_OK, Upload(0));
        const float sx = (float)sw / dw, sy = (float)sh / dh;
        ASSERT_EQ(QV_OK, Params(0, 0, 0, XY(dw, dh), 0, sx, sy, 0));
        // The vector: BT.601 into RGB, no adjustment, one override.
        const void* block;
        uint32_t words;
        if (Trb1()) {
            VPP_VECTOR_BLOCK_TRB1* b = VectorBlock1();
            b->Vector.ManualColor = 1;
            b->Vector.SrcColorSpace = 2;
            b->Vector.DstColorSpace = 0;
            b->Vector.Saturation = 1.0f;
            b->Vector.Contrast = 1.0f;
            std::strcpy(b->RegPool.Entry[0].RegName, "gb_mob_fixalpha");
            b->RegPool.Entry[0].Value = 0x5A;
            b->RegPool.Count = 1;
            block = b;
            words = VPP_VECTOR_BLOCK_WORDS_TRB1;
        } else {
            VPP_VECTOR_BLOCK_TRB2* b = VectorBlock();
            b->Vector.ManualColor = 1;
            b->Vector.SrcColorSpace = 2;
            b->Vector.DstColorSpace = 0;
            b->Vector.Saturation = 1.0f;
            b->Vector.Contrast = 1.0f;
            std::strcpy(b->RegPool.Entry[0].RegName, "gb_mob_fixalpha");
            b->RegPool.Entry[0].Value = 0x5A;
            b->RegPool.Count = 1;
            block = b;
            words = VPP_VECTOR_BLOCK_WORDS_TRB2;
        }
        qvemu::ClearRecords();
        ASSERT_EQ(QV_OK, PostProcess(block, words));
        // One block of the generation's size, its source and destination patched.
        size_t blocks = 0;
        const uint32_t header = Trb1() ? 0x4B00003Fu : 0x4B00007Fu;
        const size_t length = Trb1() ? 65 : 266;
        for (const qvemu::Submission& s : qvemu::Submissions()) {
            if (s.engine != 3) continue;
            for (size_t k = 0; k + length <= s.dwords.size(); ++k) {
                if (s.dwords[k] != header || (s.dwords[k + length - 1] >> 28) != 0xCu) continue;
                ++blocks;
                std::vector<uint32_t> patched;
                for (const qvemu::PatchListEntry& p : s.patches)
                    if (p.patchOffset / 4 >= k && p.patchOffset / 4 < k + length) patched.push_back(p.patchOffset / 4 - (uint32_t)k);
                EXPECT_NE(patched.end(), std::find(patched.begin(), patched.end(), 1u)) << "register 0: the source";
                EXPECT_NE(patched.end(), std::find(patched.begin(), patched.end(), 5u)) << "register 4: destination 1";
                ASSERT_EQ(1u, s.vppJobs.size());
                EXPECT_TRUE(s.vppJobs[0].performed) << qvemu::VppJobKindName(s.vppJobs[0].kind);
                k += length - 1;
            }
        }
        EXPECT_EQ(1u, blocks);
        const std::vector<uint32_t> regs = qvemu::VppRegisters(0);
        if (Trb1()) {
            _Vpp_Global_regs_TRB1 img;
            std::memcpy(img.reg, regs.data(), sizeof img.reg);
            EXPECT_EQ(0x5Au, Trb1Get_gb_mob_fixalpha(&img));
        } else {
            _Vpp_Global_regs_TRB2 img;
            std::memcpy(img.reg, regs.data(), sizeof img.reg);
            EXPECT_EQ(0x5Au, Trb2Get_gb_mob_fixalpha(&img));
        }
        // Read-back: the reply words and the picture.
        ASSERT_EQ(QV_OK, ReadBack());
        EXPECT_EQ(dw, reply_[41]);
        EXPECT_EQ(dh, reply_[42]);
        EXPECT_EQ(4u, reply_[44]);
        EXPECT_EQ(Trb1() ? kMark : 3u, reply_[43]);
        const uint8_t* out = At64(2);
        ASSERT_NE(nullptr, out);
        const Reference ref{sw, sh, dw, dh, false, U, V};
        uint32_t wx = 0, wy = 0;
        EXPECT_LE(RgbError(out, reply_[39], ref, &wx, &wy), 2) << "at " << wx << "," << wy;
        ASSERT_EQ(QV_OK, ReleaseReadBack());
        ASSERT_EQ(QV_OK, TearDownRun());
        ASSERT_EQ(QV_OK, Device()->DestroyVideoProcessDevice(process));
        FreeBlocks();
    }
};

TEST_P(VatAcceptance, AWholeRunReadsBackTheReferencePictureAndLeavesNothing)
{
    Up(GetParam());
    plat_test::TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    std::snprintf(Server()->RegOptions.DumpDirectory, sizeof Server()->RegOptions.DumpDirectory, "%s/",
                  tmp.path().c_str());
    const size_t allocations = qvemu::LiveAllocations();
    const size_t low = vatLowLive();
    IVideoProcessDevice* process = nullptr;
    unsetenv("VOG_VPP_AUTOTEST");
    EXPECT_EQ((QVRESULT)0x80000003u, Create(&process)) << "switch off: an unknown GUID";
    EXPECT_EQ(nullptr, process);
    EXPECT_EQ(allocations, qvemu::LiveAllocations());
    setenv("VOG_VPP_AUTOTEST", "true", 1);
    // The first run may make the chip device's own buffers of the VPP engine
    // (its fences and queries); a second run makes nothing more.
    Run();
    const size_t afterFirst = qvemu::LiveAllocations();
    EXPECT_EQ(low, vatLowLive());
    Run();
    EXPECT_EQ(afterFirst, qvemu::LiveAllocations());
    EXPECT_EQ(low, vatLowLive());
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, VatAcceptance,
                         ::testing::Values(qvemu::ChipGen::TRB2, qvemu::ChipGen::TRB1),
                         [](const ::testing::TestParamInfo<qvemu::ChipGen>& i) {
                             return i.param == qvemu::ChipGen::TRB1 ? "Trb1" : "Trb2";
                         });

}  // namespace
