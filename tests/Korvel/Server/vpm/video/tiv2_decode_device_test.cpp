// The codec devices' base: creation, the bitstream ring, render targets,
// buffer parsing, and the dump-path helpers.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "Korvel/Server/vpm/video/tiv2_decode_device.h"
#include "Korvel/Server/vpm/video/vpm_video_util.h"
#include "Korvel/Server/vpm/vpp/device/chip_device_fixture.h"
#include "Korvel/Server/vpm/vpp/device/vpm9_resource.h"
#include "support/plat_temp_dir.h"

namespace {

constexpr QVRESULT kInvalid = (QVRESULT)0x80000003u;
constexpr QVRESULT kRefused = (QVRESULT)0x80000008u;

class DecodeDeviceBase : public devtest::ChipDeviceTest {
protected:
    void SetUp() override
    {
        devtest::ChipDeviceTest::SetUp();
        Up();
        base_ = qvemu::LiveAllocations();
        device_ = IVideoDecodeDevice::Make<TIV2DecodeDevice>(14);
        ASSERT_NE(nullptr, device_);
        EXPECT_EQ(14u, device_->m_DecoderType);
        desc_ = DXVADDI_VIDEODESC{1920, 1088, 0};
        config_.ConfigMinRenderTargetBuffCount = 2;
        record_ = _D3DDDIARG_CREATEDECODEDEVICE{nullptr, &desc_, &config_, nullptr};
        ASSERT_EQ(QV_OK, device_->Create(Server(), &record_));
    }
    void TearDown() override
    {
        if (device_) device_->Release();
        if (target_) Device()->DestroyResource(target_);
        cmFlush(Service(), 0);
        EXPECT_EQ(base_, qvemu::LiveAllocations());
        devtest::ChipDeviceTest::TearDown();
    }
    D3D9DRV_RESOURCE* Targets(uint32_t count)
    {
        std::vector<D3DDDI_SURFACEINFO> s(count, D3DDDI_SURFACEINFO{64, 64, 1, nullptr, 0, 0});
        D3DDDIARG_CREATERESOURCE c{};
        c.Format = QV_FOURCC('N', 'V', '1', '2');
        c.Pool = D3DDDIPOOL_VIDEOMEMORY;
        c.pSurfList = s.data();
        c.SurfCount = count;
        c.Flags = D3DDDI_RF_DECODERENDERTARGET;
        D3D9DRV_CREATERESOURCE arg{&c, 0};
        EXPECT_EQ(QV_OK, Device()->CreateResource(&arg));
        target_ = static_cast<D3D9DRV_RESOURCE*>(c.hResource);
        return target_;
    }

    size_t base_ = 0;
    TIV2DecodeDevice* device_ = nullptr;
    D3D9DRV_RESOURCE* target_ = nullptr;
    DXVADDI_VIDEODESC desc_{};
    DXVADDI_CONFIGPICTUREDECODE config_{};
    _D3DDDIARG_CREATEDECODEDEVICE record_{};
};

TEST_F(DecodeDeviceBase, CreationKeepsTheDescriptionAndMakesTheRing)
{
    EXPECT_EQ(device_, record_.hDecode);
    EXPECT_EQ(Server(), device_->m_pServer);
    EXPECT_EQ(1920u, device_->m_SampleWidth);
    EXPECT_EQ(1088u, device_->m_SampleHeight);
    EXPECT_EQ(2u, device_->m_RenderTargetCount);
    EXPECT_NE(nullptr, device_->m_pKickoff);
    EXPECT_EQ(base_ + VPM9_BITS_RING, qvemu::LiveAllocations());
    EXPECT_EQ(QV_OK, device_->DumpRefSurface(nullptr, 0));
    EXPECT_EQ(QV_OK, device_->EndFrame(nullptr));
    EXPECT_EQ((QVRESULT)0x80000001u, device_->GetEncBitsLength(nullptr, 0, 0, nullptr));

    // Without a configuration there are no render targets to count.
    TIV2DecodeDevice* other = IVideoDecodeDevice::Make<TIV2DecodeDevice>(3);
    _D3DDDIARG_CREATEDECODEDEVICE bare{nullptr, &desc_, nullptr, nullptr};
    ASSERT_EQ(QV_OK, other->Create(Server(), &bare));
    EXPECT_EQ(0u, other->m_RenderTargetCount);
    other->Release();
}

TEST_F(DecodeDeviceBase, BitstreamRingAndSizeLimits)
{
    __VOG_VIDEO_GET_BITS_ALLOC_ARG bits{};
    bits.Size = 100;
    bits.Flag = 1;
    ASSERT_EQ(QV_OK, device_->GetBitsAllocation(&bits));
    ASSERT_NE(nullptr, bits.pCpu);
    EXPECT_EQ(0x100000u, bits.Capacity);
    EXPECT_EQ(0u, bits.RingIndex);
    EXPECT_EQ(5u, bits.RingDepth);
    void* first = bits.pCpu;
    MM_ALLOCATION_KRV* allocation = bits.pAllocation;
    ASSERT_EQ(QV_OK, device_->GetBitsAllocation(&bits));  // stays mapped
    EXPECT_EQ(first, bits.pCpu);
    // A larger request renews the buffer in whole MiB.
    bits.Size = 0x280000;
    ASSERT_EQ(QV_OK, device_->GetBitsAllocation(&bits));
    EXPECT_EQ(0x300000u, bits.Capacity);
    EXPECT_EQ(allocation, bits.pAllocation);
    static_cast<uint8_t*>(bits.pCpu)[0x2FFFFF] = 1;  // the whole capacity is there
    bits.Size = 0x800001;
    EXPECT_EQ(kRefused, device_->GetBitsAllocation(&bits));
    bits.Size = -1;
    EXPECT_EQ(kInvalid, device_->GetBitsAllocation(&bits));
    bits.Size = 0x800000;
    ASSERT_EQ(QV_OK, device_->GetBitsAllocation(&bits));
    EXPECT_EQ(0x800000u, bits.Capacity);

    // The ring moves on at every release and comes round after five.
    for (uint32_t i = 1; i <= VPM9_BITS_RING; ++i) {
        EXPECT_EQ(QV_OK, device_->ReleaseBitsAllocation(false));
        bits.Size = 16;
        ASSERT_EQ(QV_OK, device_->GetBitsAllocation(&bits));
        EXPECT_EQ(i % VPM9_BITS_RING, bits.RingIndex);
    }
    EXPECT_EQ(0x800000u, bits.Capacity);  // buffer 0 kept its size
    EXPECT_EQ(QV_OK, device_->ReleaseBitsAllocation(true));  // left mapped
    EXPECT_NE(nullptr, device_->m_pBitsCpu[0]);
    EXPECT_EQ(base_ + VPM9_BITS_RING, qvemu::LiveAllocations() - 0);
}

TEST_F(DecodeDeviceBase, RenderTargetsAndReferences)
{
    D3D9DRV_RESOURCE* t = Targets(3);
    ASSERT_NE(nullptr, t);
    _D3DDDIARG_SETDECODERENDERTARGET rt{device_, t, 0};
    ASSERT_EQ(QV_OK, device_->SetRenderTarget(&rt));
    EXPECT_EQ(0u, vpmiVideoState(&t->Resource, 0)->SurfaceIndex);
    ASSERT_EQ(QV_OK, device_->SetRenderTarget(&rt));  // keeps its index
    EXPECT_EQ(0u, vpmiVideoState(&t->Resource, 0)->SurfaceIndex);
    rt.SubResourceIndex = 1;
    ASSERT_EQ(QV_OK, device_->SetRenderTarget(&rt));
    EXPECT_EQ(1u, vpmiVideoState(&t->Resource, 1)->SurfaceIndex);
    EXPECT_EQ(1u, device_->m_Target.SubResource);
    rt.SubResourceIndex = 2;  // the count of two is used up
    EXPECT_EQ(kInvalid, device_->SetRenderTarget(&rt));
    rt.SubResourceIndex = 3;  // beyond the resource
    EXPECT_EQ(kInvalid, device_->SetRenderTarget(&rt));

    rt.SubResourceIndex = (1u << 28) | (31u << 16) | 2u;
    ASSERT_EQ(QV_OK, device_->SetRenderTarget(&rt));
    EXPECT_EQ(t, device_->m_References[31].pResource);
    EXPECT_EQ(2u, device_->m_References[31].SubResource);
    rt.SubResourceIndex = (1u << 28) | (32u << 16);
    EXPECT_EQ(kInvalid, device_->SetRenderTarget(&rt));
    rt.SubResourceIndex = 2u << 28;
    EXPECT_EQ(QV_OK, device_->SetRenderTarget(&rt));  // a kind the front end does not use
}

// Two target slots and three surfaces: a slot whose surface the current and
// the previous picture no longer name goes to a new surface, so a player
// cycling through more surfaces than the count loses no picture.
TEST_F(DecodeDeviceBase, ATargetSlotNoPictureNamesAnyMoreIsGivenAgain)
{
    D3D9DRV_RESOURCE* t = Targets(3);
    ASSERT_NE(nullptr, t);
    uint8_t params[64] = {};
    D3DDDIARG_DECODECOMPRESSEDBUFFERDESC d[2] = {};
    d[0].hBuffer = params;
    d[0].CompressedBufferType = 150;
    d[0].BufferIndex = 1;
    d[0].DataSize = sizeof params;
    d[1].hBuffer = params;
    d[1].CompressedBufferType = 156;
    d[1].BufferIndex = 1;
    d[1].DataSize = 16;
    // One picture: its target, its references, its execution (the base
    // device decodes nothing; the pictures are numbered all the same).
    auto picture = [&](uint32_t target, std::vector<uint32_t> references) {
        _D3DDDIARG_SETDECODERENDERTARGET rt{device_, t, target};
        const QVRESULT r = device_->SetRenderTarget(&rt);
        if (r != QV_OK) return r;   // the front end stops there
        for (uint32_t k = 0; k < references.size(); ++k) {
            rt.SubResourceIndex = (1u << 28) | (k << 16) | references[k];
            EXPECT_EQ(QV_OK, device_->SetRenderTarget(&rt));
        }
        _D3DDDIARG_DECODEEXECUTE ex{device_, 2, d};
        device_->DecodeExecute(&ex);
        return r;
    };
    auto slot = [&](uint32_t sub) { return vpmiVideoState(&t->Resource, sub)->SurfaceIndex; };
    ASSERT_EQ(QV_OK, picture(0, {}));
    ASSERT_EQ(QV_OK, picture(1, {0}));
    EXPECT_EQ(0u, slot(0));
    EXPECT_EQ(1u, slot(1));
    // The previous picture named both slots: none is free.
    EXPECT_EQ(kInvalid, picture(2, {1}));
    EXPECT_EQ(~0u, slot(2));
    // Now only slot 1 was named by the last two pictures: slot 0 is reused.
    ASSERT_EQ(QV_OK, picture(1, {}));
    ASSERT_EQ(QV_OK, picture(2, {1}));
    EXPECT_EQ(0u, slot(2));
    // Surface 0 lost its slot; it gets the one no longer named (1 was named
    // by the last picture, so none is free until one more picture passes).
    EXPECT_EQ(kInvalid, picture(0, {2}));
    ASSERT_EQ(QV_OK, picture(2, {}));
    ASSERT_EQ(QV_OK, picture(0, {2}));
    EXPECT_EQ(1u, slot(0));
    EXPECT_EQ(0u, slot(2));
}

TEST_F(DecodeDeviceBase, ExecuteParsesTheBuffersOfTheFrame)
{
    uint8_t params[64] = {}, slices[32] = {};
    D3DDDIARG_DECODECOMPRESSEDBUFFERDESC d[3] = {};
    d[0].hBuffer = params;
    d[0].CompressedBufferType = 150;
    d[0].BufferIndex = 1;
    d[0].DataSize = sizeof params;
    d[1].hBuffer = slices;
    d[1].CompressedBufferType = 155;
    d[1].BufferIndex = 1;
    d[1].DataOffset = 4;
    d[1].DataSize = 28;
    _D3DDDIARG_DECODEEXECUTE ex{device_, 1, nullptr};
    EXPECT_EQ(kInvalid, device_->DecodeExecute(&ex));  // a count without buffers

    ASSERT_EQ(QV_OK, device_->BeginFrame(nullptr));
    ex = _D3DDDIARG_DECODEEXECUTE{device_, 1, &d[1]};
    EXPECT_EQ(kInvalid, device_->DecodeExecute(&ex));  // no picture parameters yet
    ex = _D3DDDIARG_DECODEEXECUTE{device_, 2, d};
    ASSERT_EQ(QV_OK, device_->DecodeExecute(&ex));
    EXPECT_EQ(params, device_->m_Buffers[VPM9_BUF_PICTURE_PARAMS].pHost);
    EXPECT_EQ(4u, device_->m_Buffers[VPM9_BUF_SLICE_CONTROL].Offset);
    EXPECT_EQ(28u, device_->m_Buffers[VPM9_BUF_SLICE_CONTROL].Size);
    ex = _D3DDDIARG_DECODEEXECUTE{device_, 1, &d[1]};
    EXPECT_EQ(QV_OK, device_->DecodeExecute(&ex));  // the frame has its parameters

    // A bitstream buffer asks for a picture decode: not without the kick-off.
    __VOG_VIDEO_GET_BITS_ALLOC_ARG bits{};
    bits.Size = 64;
    ASSERT_EQ(QV_OK, device_->GetBitsAllocation(&bits));
    D3DDDIARG_DECODECOMPRESSEDBUFFERDESC stream = {};
    stream.CompressedBufferType = 156;
    stream.BufferIndex = 1;
    stream.hBuffer = bits.pCpu;
    stream.DataSize = 64;
    ex = _D3DDDIARG_DECODEEXECUTE{device_, 1, &stream};
    EXPECT_EQ(kInvalid, device_->DecodeExecute(&ex));
    stream.CompressedBufferType = 160;
    EXPECT_EQ(kInvalid, device_->DecodeExecute(&ex));
    ASSERT_EQ(QV_OK, device_->BeginFrame(nullptr));
    ex = _D3DDDIARG_DECODEEXECUTE{device_, 1, &d[1]};
    EXPECT_EQ(kInvalid, device_->DecodeExecute(&ex));  // a new frame starts without them
}

TEST(VideoDumpPaths, FoldersAndPaths)
{
    plat_test::TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    const std::string nested = tmp.path() + "/a/b/file.bin";
    EXPECT_EQ(0, OpenDir(nested.c_str()));
    struct stat st;
    ASSERT_EQ(0, stat((tmp.path() + "/a/b").c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(0700u, st.st_mode & 0777u);
    EXPECT_NE(0, stat(nested.c_str(), &st));  // the file name is not a folder
    EXPECT_EQ(0, OpenDir("no-slash"));
    EXPECT_EQ(0, access("no-slash", F_OK) == 0 ? 1 : 0);
    EXPECT_EQ(-1, OpenDir(nullptr));
    ASSERT_TRUE(tmp.write("plain", "x"));
    EXPECT_EQ(-1, OpenDir((tmp.path() + "/plain/sub/f").c_str()));  // a file in the way

    vpmSetDebugFileRoot(tmp.path().c_str());
    const char* p = GetDebugFilePath("DUMP\\frame%03d.bin", 7);
    ASSERT_NE(nullptr, p);
    const std::string expect =
        tmp.path() + "/qv-dump-" + std::to_string(getuid()) + "/DUMP/frame007.bin";
    EXPECT_EQ(expect, std::string(p));
    const char* other = nullptr;
    std::thread t([&] { other = GetDebugFilePath("x.bin"); });
    t.join();
    EXPECT_NE(p, other);  // one buffer per thread
    EXPECT_EQ(expect, std::string(p));
    vpmSetDebugFileRoot(nullptr);
    printTimeLog("tag", "message", 1);
}

}  // namespace
