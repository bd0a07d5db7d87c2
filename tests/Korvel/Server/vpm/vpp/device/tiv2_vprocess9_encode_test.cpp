// Encoding through the process interface: a process device in encode mode
// drives an encoder of the codec devices (create, render targets, the three
// execute buffers, output, destroy).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Korvel/Server/vpm/video/tiv2_decode_codecs.h"
#include "Korvel/Server/vpm/vpp/device/chip_device_fixture.h"
#include "Korvel/Server/vpm/vpp/device/tiv2_vprocess9.h"
#include "mm_api.h"
#include "reg_option.h"
#include "support/plat_temp_dir.h"

namespace {

constexpr QVRESULT kInvalid = (QVRESULT)0x80000003u;
constexpr QVRESULT kOutOfMemory = (QVRESULT)0x80000002u;

class Encode : public devtest::ChipDeviceTest {
protected:
    // The image file and the option that names it have to exist before Up, because the device
    // picks up its microcode when it is brought up. The file is 1024 bytes: the four of the tag
    // and 1020 of filler.
    void SetUp() override
    {
        devtest::ChipDeviceTest::SetUp();
        ASSERT_TRUE(dir_.ok());
        ASSERT_TRUE(dir_.write("qv_vcp.bin", std::string("QVCP") + std::string(1020, '\x5A')));
        UseImage("qv_vcp.bin");
        Up();
    }
    // Teardown runs from the inside out: the encoder is destroyed with code 3, then the process
    // device, then the resources, then the base fixture. Code 3 is harmless when no encoder
    // exists. The option path is reset last, so a later test does not read a file in this test's
    // temporary directory.
    void TearDown() override
    {
        if (process_) {
            Sample(3);
            Run();
            EXPECT_EQ(QV_OK, Device()->DestroyVideoProcessDevice(process_));
        }
        for (D3D9DRV_RESOURCE* r : made_) Device()->DestroyResource(r);
        devtest::ChipDeviceTest::TearDown();
        osRegSetOptionFilePath(nullptr);
    }
    // Each call overwrites reg.conf. A device that is already up has to go through Release and Up
    // before a changed image counts.
    void UseImage(const std::string& name)
    {
        ASSERT_TRUE(dir_.write("reg.conf", "VOGSZ_VCP_MicrocodeFile,REG_SZ," + dir_.file(name) + "\n"));
        ASSERT_EQ(QV_OK, osRegSetOptionFilePath(dir_.file("reg.conf").c_str()));
    }
    // Resources are remembered in made_ and destroyed by TearDown, so tests must not destroy them.
    D3D9DRV_RESOURCE* Resource(uint32_t format, uint32_t w, uint32_t h, uint32_t flags = 0)
    {
        D3DDDI_SURFACEINFO s{w, h, 1, nullptr, 0, 0};
        D3DDDIARG_CREATERESOURCE c{};
        c.Format = format;
        c.Pool = D3DDDIPOOL_VIDEOMEMORY;
        c.pSurfList = &s;
        c.SurfCount = 1;
        c.Flags = flags;
        c.hResource = &c;
        D3D9DRV_CREATERESOURCE arg{&c, 0};
        EXPECT_EQ(QV_OK, Device()->CreateResource(&arg));
        D3D9DRV_RESOURCE* r = static_cast<D3D9DRV_RESOURCE*>(c.hResource);
        made_.push_back(r);
        return r;
    }
    // An encode-mode process device with a parameter buffer as render target.
    void Process(uint32_t w, uint32_t h)
    {
        _D3DDDIARG_CREATEVIDEOPROCESSDEVICE c{};
        c.pVideoProcGuid = &DXVADDI_VideoProcQ7EncodeDevice;
        c.VideoDesc = DXVADDI_VIDEODESC{w, h, 0};
        ASSERT_EQ(QV_OK, Device()->CreateVideoProcessDevice(&c));
        // process_ is set only once the create has succeeded, so TearDown never destroys a device
        // that was not made.
        process_ = c.hVideoProcess;
        params_ = Resource(21, w, h, D3DDDI_RF_VIDEO);
        _D3DDDIARG_SETVIDEOPROCESSRENDERTARGET t{process_, params_, 0};
        ASSERT_EQ(QV_OK, Device()->SetVideoProcessRenderTarget(&t));
    }
    TIV2VideoProcess9_krv* P() { return static_cast<TIV2VideoProcess9_krv*>(process_); }
    // Null stays null through the casts, so the result is null both without an encode device and
    // when the device is not an encoder.
    TIV2DecodeDevice_Encoder* Encoder()
    {
        return dynamic_cast<TIV2DecodeDevice_Encoder*>(static_cast<TIV2DecodeDevice*>(
            static_cast<IVideoDecodeDevice*>(P()->m_pEncodeDevice)));
    }
    // Goes from the first subresource to its kernel handle and on to the emulated memory, without
    // a Lock. Tests use it to play the encoder's part and to set parameter bytes. The optional
    // size is that of the whole allocation, which can be larger than the picture needs.
    uint8_t* Bytes(D3D9DRV_RESOURCE* r, size_t* size = nullptr)
    {
        return static_cast<uint8_t*>(qvemu::AllocationMemory(
            mmGetKMHandle((const __SvcAllocation*)(uintptr_t)rmSubResAllocation(&r->Resource, 0)->hAllocation),
            size));
    }
    // The first sample's End field carries a command code, not a time: here 1 and 6 create, 3
    // destroys, 4 fetches output and 9 encodes. This call drops the previous list, so it has to
    // come before Add.
    void Sample(int64_t code, D3D9DRV_RESOURCE* surface = nullptr)
    {
        samples_.assign(1, DXVADDI_VIDEOSAMPLE{});
        samples_[0].End = code;
        samples_[0].SrcResource = surface;
    }
    // Later samples carry the command's arguments in End, such as a byte count, a flag or an
    // address cast to an integer.
    void Add(int64_t end, D3D9DRV_RESOURCE* surface = nullptr, uint32_t sub = 0)
    {
        DXVADDI_VIDEOSAMPLE s{};
        s.End = end;
        s.SrcResource = surface;
        s.SrcSubResourceIndex = sub;
        samples_.push_back(s);
    }
    // The sample list is kept after the call, so a test can change one field and run the same
    // command again.
    QVRESULT Run()
    {
        _D3DDDIARG_VIDEOPROCESSBLT b{};
        b.hVideoProcess = process_;
        b.pSrcSurfaces = samples_.data();
        b.NumSrcSurfaces = (uint32_t)samples_.size();
        return Device()->VideoProcessBlt(&b);
    }
    size_t VppJobs()
    {
        size_t n = 0;
        for (const qvemu::Submission& s : qvemu::Submissions()) n += s.vppJobs.size();
        return n;
    }

    plat_test::TempDir dir_;
    IVideoProcessDevice* process_ = nullptr;
    D3D9DRV_RESOURCE* params_ = nullptr;
    std::vector<D3D9DRV_RESOURCE*> made_;
    std::vector<DXVADDI_VIDEOSAMPLE> samples_;
};

TEST_F(Encode, CreateMakesTheEncoderAndARoundedReconstructionSurface)
{
    Process(1920, 1080);
    // Taken after Process, so the process device and its parameter buffer are already counted and
    // the final comparison covers only what the create command adds.
    const size_t before = qvemu::LiveAllocations();
    Sample(1);
    ASSERT_EQ(QV_OK, Run());
    ASSERT_NE(nullptr, Encoder());
    EXPECT_EQ(23u, P()->m_EncoderType);
    EXPECT_EQ(23u, Encoder()->m_DecoderType);
    ASSERT_NE(nullptr, P()->m_pReconSurface);
    EXPECT_EQ(1920u, P()->m_pReconSurface->Width);
    // The height is rounded up to a multiple of 16: 1080 is 67.5 blocks, so 68 * 16 = 1088. The
    // width of 1920 is already 120 * 16 and stays.
    EXPECT_EQ(1088u, P()->m_pReconSurface->Height);
    EXPECT_EQ(4u, P()->m_pReconSurface->SubResourceCount);
    EXPECT_EQ(120u, (uint32_t)P()->m_pReconSurface->Hw_Surf_Format);
    const size_t made = qvemu::LiveAllocations();
    // A second create replaces the first encoder and its surface.
    Sample(6);
    ASSERT_EQ(QV_OK, Run());
    EXPECT_EQ(42u, Encoder()->m_DecoderType);
    // An equal count shows that the first encoder and its surface were released. Otherwise the
    // replacement would add to it.
    EXPECT_EQ(made, qvemu::LiveAllocations());
    Sample(3);
    ASSERT_EQ(QV_OK, Run());
    EXPECT_EQ(nullptr, P()->m_pEncodeDevice);
    EXPECT_EQ(nullptr, P()->m_pReconSurface);
    EXPECT_EQ(before, qvemu::LiveAllocations());
    EXPECT_EQ(QV_OK, Run()) << "destroy without an encoder does nothing";
}

TEST_F(Encode, WithoutAnImageNoEncoderIsMade)
{
    // Sixteen zero bytes have neither the tag nor the length of the image SetUp wrote. The device
    // was brought up with that one, hence the Release and Up below.
    ASSERT_TRUE(dir_.write("zero.bin", std::string(16, '\0')));
    UseImage("zero.bin");
    Release();
    Up();
    Process(64, 64);
    Sample(1);
    EXPECT_EQ(kOutOfMemory, Run());
    EXPECT_EQ(nullptr, P()->m_pEncodeDevice);
}

TEST_F(Encode, OutputAndEncodeNeedAnEncoder)
{
    Process(64, 64);
    D3D9DRV_RESOURCE* bits = Resource(21, 64, 16, D3DDDI_RF_VIDEO);
    uint8_t out[64];
    uint32_t length = 0;
    // Output takes three samples: the bitstream surface, the address to copy to and the address
    // that receives the length.
    Sample(4, bits);
    Add((int64_t)(uintptr_t)out);
    Add((int64_t)(uintptr_t)&length);
    EXPECT_EQ(kInvalid, Run());
    Sample(9, bits);
    Add(16, bits);
    Add(1);
    Add(8);
    EXPECT_EQ(kInvalid, Run());
}

TEST_F(Encode, OutputCopiesWhatTheEncoderWroteAndNoMore)
{
    Process(64, 64);
    Sample(1);
    ASSERT_EQ(QV_OK, Run());
    D3D9DRV_RESOURCE* bits = Resource(21, 16, 1, D3DDDI_RF_VIDEO);
    size_t size = 0;
    uint8_t* b = Bytes(bits, &size);
    const uint32_t written = 5;
    // The surface starts with the byte count in its first four bytes, and the data follows at byte
    // 32.
    std::memcpy(b, &written, 4);
    std::memcpy(b + 32, "hello", 5);
    // The destination is larger than the allocation and filled with 0xEE, so a byte written after
    // the fifth would show in out[5].
    std::vector<uint8_t> out(size + 64, 0xEE);
    uint32_t length = 0;
    Sample(4, bits);
    Add((int64_t)(uintptr_t)out.data());
    Add((int64_t)(uintptr_t)&length);
    ASSERT_EQ(QV_OK, Run());
    EXPECT_EQ(5u, length);
    EXPECT_EQ(0, std::memcmp(out.data(), "hello", 5));
    EXPECT_EQ(0xEE, out[5]);
    const uint32_t huge = 0x7FFFFFFF;
    std::memcpy(b, &huge, 4);
    ASSERT_EQ(QV_OK, Run());
    // A count beyond the allocation is cut to what lies after the 32 byte header. An allocation of
    // 256 bytes would give 224.
    EXPECT_EQ(size - 32, length) << "never past the allocation";
}

TEST_F(Encode, EncodeSetsTheTargetsFillsTheBuffersAndReportsTheRefusal)
{
    Process(64, 64);
    Sample(1);
    ASSERT_EQ(QV_OK, Run());
    // The 2 written here comes back as the index into m_Reconstruction checked below.
    Bytes(params_)[6] = 2;
    D3D9DRV_RESOURCE* bits = Resource(21, 64, 16, D3DDDI_RF_VIDEO);
    D3D9DRV_RESOURCE* frame = Resource(QV_FOURCC('N', 'V', '1', '2'), 64, 64, D3DDDI_RF_VIDEO);
    D3D9DRV_RESOURCE* picture = Resource(QV_FOURCC('N', 'V', '1', '2'), 64, 64, D3DDDI_RF_VIDEO);
    qvemu::ClearRecords();
    // Encoding takes four samples: the bitstream target, the frame with the parameter size of 100,
    // the picture with its copy flag, and the size of 40 for the third buffer.
    Sample(9, bits);
    Add(100, frame);
    Add(1, picture);   // no copy
    Add(40);
    // The refusal comes after the targets and buffers have been set, so the fields checked below,
    // not the return value, show that the arguments got through.
    EXPECT_EQ(kInvalid, Run()) << "the encoder refuses to encode";
    EXPECT_EQ(0u, VppJobs());
    EXPECT_EQ(P()->m_pReconSurface, Encoder()->m_Reconstruction[2]);
    EXPECT_EQ(bits, Encoder()->m_Bitstream);
    const D3DDDIARG_DECODECOMPRESSEDBUFFERDESC* d = P()->m_EncodeBuffers;
    EXPECT_EQ(150u, d[0].CompressedBufferType);
    EXPECT_EQ(1u, d[0].BufferIndex);
    EXPECT_EQ(100u, d[0].DataSize);
    EXPECT_EQ(152u, d[1].CompressedBufferType);
    EXPECT_EQ(frame, d[1].hBuffer);
    EXPECT_EQ(0u, d[1].BufferIndex);
    const RM_SUBRESOURCEINFO_KRV& f = frame->Resource.pSubResources[0];
    // The frame's size follows the pitch and padded height of its allocation, not the 64x64 that
    // was asked for.
    EXPECT_EQ(f.Pitch * f.PaddedHeight, d[1].DataSize);
    EXPECT_EQ(154u, d[2].CompressedBufferType);
    // The third buffer shares the parameter memory with the first and starts 256 bytes in, past
    // the first one's 100 bytes.
    EXPECT_EQ(static_cast<const uint8_t*>(d[0].hBuffer) + 256, d[2].hBuffer);
    EXPECT_EQ(40u, d[2].DataSize);

    // With a picture to copy the VPP copies it into the frame first.
    samples_[2].End = 0;
    EXPECT_EQ(kInvalid, Run());
    EXPECT_EQ(1u, VppJobs());

    // Parameter data beyond the buffer is refused before anything is set.
    samples_[3].End = 1 << 30;
    // The earlier runs left bits in this field. Clearing it by hand makes a null afterwards proof
    // that the oversized request was refused before the target was set.
    Encoder()->m_Bitstream = nullptr;
    EXPECT_EQ(kInvalid, Run());
    EXPECT_EQ(nullptr, Encoder()->m_Bitstream);
}

}  // namespace
