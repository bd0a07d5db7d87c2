// The decoder factory and the chip device's decode slots: the GUID table,
// the classes and stored types, creation with and without the microcode
// image, the buffer checks of a picture and its job on the codec engine.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Korvel/Server/vpm/video/tiv2_decode_codecs.h"
#include "Korvel/Server/vpm/vpp/device/chip_device_fixture.h"
#include "Korvel/Server/vpm/vpp/device/vpm9_resource.h"
#include "reg_option.h"
#include "support/plat_temp_dir.h"

namespace {

// Tests the decoder factory on its own and then the decode entry points of an emulated chip
// device, reading results back from recorded submissions, live allocation counts and mapped
// decoder buffers. The factory test needs no device. The fixtures build on each other: the first
// writes a microcode image and points the option file at it, the second brings the device up,
// makes an H.264 decoder and binds a target. A picture then goes through bitstream buffer, buffer
// list and execute call, after which the newly recorded codec jobs are inspected. The image has to
// be chosen before the device comes up, and decoders are destroyed before the target and the
// device.
constexpr QVRESULT kInvalid = (QVRESULT)0x80000003u;

TEST(DecoderFactory, GuidTableTypesClassesAndStoredTypes)
{
    // One GUID with the type it maps to, the type the created object keeps, and a class check. The
    // two numbers differ where several types share a class: 13 is stored as 14, 38 as 37, and both
    // 34 and 41 as 33.
    struct Row {
        const VPM9_GUID* guid;
        uint32_t type;
        uint32_t stored;
        bool (*is)(IVideoDecodeDevice*);
    };
// The lambda captures nothing, so it converts to the plain function pointer in Row. The
// dynamic_cast makes it a check of the real class, which the stored type number alone would not
// prove.
#define IS(T) [](IVideoDecodeDevice* d) { return dynamic_cast<T*>(static_cast<TIV2DecodeDevice*>(d)) != nullptr; }
    const Row rows[] = {
        {&DXVADDI_ModeMPEG2_VLD, 3, 3, IS(TIV2DecodeDevice_MPEG2)},
        {&DXVADDI_ModeVC1_D, 8, 8, IS(TIV2DecodeDevice_VC1)},
        {&DXVADDI_ModeH264_E, 13, 14, IS(TIV2DecodeDevice_H264)},
        {&DXVADDI_ModeH264_F, 14, 14, IS(TIV2DecodeDevice_H264)},
        {&Q7_ModeAVS_VLD, 20, 20, IS(TIV2DecodeDevice_AVS)},
        {&Q7_ModeAVS2_VLD, 43, 43, IS(TIV2DecodeDevice_AVS2)},
        {&Q7_ModeVP8_VLD, 29, 29, IS(TIV2DecodeDevice_VP8)},
        {&PYX_MPEG4_VLD, 22, 22, IS(TIV2DecodeDevice_MPEG4)},
        {&Q7_Encode_H264, 23, 23, IS(TIV2DecodeDevice_H264_Encode)},
        {&Q7_Jpeg_Dec, 33, 33, IS(TIV2DecodeDevice_JPEG)},
        {&Q7_Jpeg422_Dec, 41, 33, IS(TIV2DecodeDevice_JPEG)},
        {&Q7_Jpeg444_Dec, 34, 33, IS(TIV2DecodeDevice_JPEG)},
        {&Q7_H263VLD, 36, 36, IS(TIV2DecodeDevice_H263)},
        {&DXVA_ModeHEVC_VLD_Main, 37, 37, IS(TIV2DecodeDevice_HEVC)},
        {&DXVA_ModeHEVC_VLD_Main10, 38, 37, IS(TIV2DecodeDevice_HEVC)},
        {&Q7_Encode_HEVC, 42, 42, IS(TIV2DecodeDevice_HEVC_Encode)},
        {&Q7_Encode_Jpeg, 40, 40, IS(TIV2DecodeDevice_JPEG_Encode)},
    };
#undef IS
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type);
        EXPECT_EQ(r.type, vpm9DecoderTypeOfGuid(r.guid));
        // The instance is made straight from the factory with no device behind it, so the loop has
        // to release it itself; the fixtures' cleanup plays no part here.
        IVideoDecodeDevice* d = IVideoDecodeDevice::createInstance(r.type);
        ASSERT_NE(nullptr, d);
        EXPECT_EQ(r.stored, d->m_DecoderType);
        EXPECT_TRUE(r.is(d));
        d->Release();
    }
    // The other types of the factory's ranges.
    for (uint32_t t : {1u, 2u, 4u, 5u, 6u, 7u, 44u}) {
        IVideoDecodeDevice* d = IVideoDecodeDevice::createInstance(t);
        ASSERT_NE(nullptr, d) << t;
        d->Release();
    }
    // Numbers outside the factory's ranges give null. Zero matters most, because it is also what
    // the GUID lookup returns for an unknown or null GUID, so a failed lookup cannot turn into a
    // decoder.
    for (uint32_t t : {0u, 9u, 30u, 39u, 45u}) EXPECT_EQ(nullptr, IVideoDecodeDevice::createInstance(t)) << t;
    // Not the table's PYX_MPEG4_VLD, which maps to 22: this similarly named GUID has no decoder
    // type.
    EXPECT_EQ(0u, vpm9DecoderTypeOfGuid(&PYX_ModeMPEG4_VLD));
    EXPECT_EQ(0u, vpm9DecoderTypeOfGuid(nullptr));
    // Field by field: padding never counts, every field does.
    VPM9_GUID g;
    // The fill leaves non-zero bytes in whatever padding the struct has. A lookup that compared
    // whole structs with memcmp could then miss, although the four fields assigned below match.
    std::memset(&g, 0xA5, sizeof g);
    g.Data1 = DXVADDI_ModeH264_E.Data1;
    g.Data2 = DXVADDI_ModeH264_E.Data2;
    g.Data3 = DXVADDI_ModeH264_E.Data3;
    std::memcpy(g.Data4, DXVADDI_ModeH264_E.Data4, 8);
    EXPECT_EQ(13u, vpm9DecoderTypeOfGuid(&g));
    // Bit 32 exists only where Data1 is wider than 32 bits. A lookup that cut the field down to 32
    // bits would still answer 13 here instead of 0.
    g.Data1 |= 1ull << 32;
    EXPECT_EQ(0u, vpm9DecoderTypeOfGuid(&g));
}

class DecodeSlots : public devtest::ChipDeviceTest {
protected:
    // Leaves the device down on purpose: a test can still call UseImage with another file before
    // its own Up(). The default image is 1024 bytes, a four-byte tag and 1020 filler bytes, and is
    // kept in image_ for comparison with the decoder's copy.
    void SetUp() override
    {
        devtest::ChipDeviceTest::SetUp();
        ASSERT_TRUE(dir_.ok());
        image_ = std::string("QVCP") + std::string(1020, '\x5A');
        ASSERT_TRUE(dir_.write("qv_vcp.bin", image_));
        UseImage("qv_vcp.bin");
    }
    // Order matters: decoders go first, since one may still have the target bound, then the
    // target, and the base teardown last because both steps need Device(). Clearing the option
    // path keeps later tests from reading a file in this test's temporary directory.
    void TearDown() override
    {
        for (IVideoDecodeDevice* d : made_) Device()->DestroyDecodeDevice(d);
        if (target_) Device()->DestroyResource(target_);
        devtest::ChipDeviceTest::TearDown();
        osRegSetOptionFilePath(nullptr);
    }
    // Rewrites reg.conf, so the latest call decides the image. The ASSERT macros return from this
    // helper only; a calling test carries on after a failure.
    void UseImage(const std::string& name)
    {
        ASSERT_TRUE(dir_.write("reg.conf", "VOGSZ_VCP_MicrocodeFile,REG_SZ," + dir_.file(name) + "\n"));
        ASSERT_EQ(QV_OK, osRegSetOptionFilePath(dir_.file("reg.conf").c_str()));
    }
    // Checks the result code and records a non-null decoder in made_ for TearDown. A test that
    // destroys such a decoder itself must also take it out of made_, or it would be destroyed
    // twice.
    IVideoDecodeDevice* Make(const VPM9_GUID& guid, QVRESULT expect = QV_OK)
    {
        _D3DDDIARG_CREATEDECODEDEVICE rec{&guid, &desc_, &config_, nullptr};
        EXPECT_EQ(expect, Device()->CreateDecodeDevice(&rec));
        if (rec.hDecode) made_.push_back(rec.hDecode);
        return rec.hDecode;
    }
    // Creates a single-surface NV12 resource and overwrites target_. A test that wants a different
    // target must destroy the old one first, as TearDown knows only the latest pointer.
    void Target(uint32_t flags = D3DDDI_RF_DECODERENDERTARGET, uint32_t width = 64, uint32_t height = 64,
                uint32_t pool = D3DDDIPOOL_VIDEOMEMORY, uint32_t options = 0)
    {
        D3DDDI_SURFACEINFO s{width, height, 1, nullptr, 0, 0};
        D3DDDIARG_CREATERESOURCE c{};
        c.Format = QV_FOURCC('N', 'V', '1', '2');
        c.Pool = pool;
        c.pSurfList = &s;
        c.SurfCount = 1;
        c.Flags = flags;
        D3D9DRV_CREATERESOURCE arg{&c, options};
        ASSERT_EQ(QV_OK, Device()->CreateResource(&arg));
        target_ = static_cast<D3D9DRV_RESOURCE*>(c.hResource);
    }

    plat_test::TempDir dir_;
    std::string image_;
    DXVADDI_VIDEODESC desc_{64, 64, 0};
    DXVADDI_CONFIGPICTUREDECODE config_{};
    std::vector<IVideoDecodeDevice*> made_;
    D3D9DRV_RESOURCE* target_ = nullptr;
};

TEST_F(DecodeSlots, WithoutAnImageNothingIsMadeAndNoJobRuns)
{
    // Replaces the default image before Up(): 64 zero bytes, without the tag that SetUp writes.
    ASSERT_TRUE(dir_.write("zero.bin", std::string(64, '\0')));
    UseImage("zero.bin");
    Up();
    const size_t live = qvemu::LiveAllocations();
    EXPECT_FALSE(Device()->DecodingAvailable());
    EXPECT_EQ(nullptr, Make(DXVADDI_ModeH264_E, kInvalid));
    EXPECT_EQ(nullptr, Make(DXVADDI_ModeMPEG2_VLD, kInvalid));
    // A refused creation must give back whatever it allocated on the way, so the count has to
    // match the one taken before the two attempts.
    EXPECT_EQ(live, qvemu::LiveAllocations());
    EXPECT_EQ(QV_OK, Device()->Flush());
    // Engine 1 is the codec engine. The flush may submit work for other engines, so the loop looks
    // at the engine number rather than expecting an empty list.
    for (const qvemu::Submission& s : qvemu::Submissions()) EXPECT_NE(1u, s.engine);
}

TEST_F(DecodeSlots, ForwardingSlotsRefuseANullDecoder)
{
    Up();
    EXPECT_EQ(kInvalid, Device()->DestroyDecodeDevice(nullptr));
    EXPECT_EQ(kInvalid, Device()->SetDecodeRenderTarget(nullptr));
    // Value initialisation leaves hDecode null in this and the following argument blocks, so each
    // call has an argument block but no decoder to forward to.
    _D3DDDIARG_SETDECODERENDERTARGET rt{};
    EXPECT_EQ(kInvalid, Device()->SetDecodeRenderTarget(&rt));
    _D3DDDIARG_DECODEBEGINFRAME begin{};
    EXPECT_EQ(kInvalid, Device()->DecodeBeginFrame(&begin));
    _D3DDDIARG_DECODEENDFRAME end{};
    EXPECT_EQ(kInvalid, Device()->DecodeEndFrame(&end));
    _D3DDDIARG_DECODEEXECUTE ex{};
    EXPECT_EQ(kInvalid, Device()->DecodeExecute(&ex));
    EXPECT_EQ(kInvalid, Device()->ReleaseBitsAllocation(nullptr, false));
    __VOG_VIDEO_GET_BITS_ALLOC_ARG bits{};
    EXPECT_EQ(kInvalid, Device()->GetBitsAllocation(&bits));
    EXPECT_EQ(kInvalid, Device()->DumpRefSurface(nullptr, nullptr, 0));
    EXPECT_EQ(kInvalid, Device()->GetEncBitsLength(nullptr, nullptr, 0, 0, 0, nullptr));
    // The GUID has no decoder type, so creation fails and the handle must stay null; callers such
    // as Make rely on that to tell whether there is something to destroy.
    _D3DDDIARG_CREATEDECODEDEVICE rec{&PYX_ModeMPEG4_VLD, &desc_, &config_, nullptr};
    EXPECT_EQ(kInvalid, Device()->CreateDecodeDevice(&rec));
    EXPECT_EQ(nullptr, rec.hDecode);
}

class DecodeJob : public DecodeSlots {
protected:
    // The order carries the later counts: config_ is filled before Make passes its address, and
    // base_ is read before the decoder and the target exist. Relative to base_, the target
    // therefore accounts for one allocation and the rest belong to the decoder.
    void SetUp() override
    {
        DecodeSlots::SetUp();
        Up();
        config_.ConfigMinRenderTargetBuffCount = 4;
        base_ = qvemu::LiveAllocations();
        decoder_ = static_cast<TIV2DecodeDevice_Vcp*>(Make(DXVADDI_ModeH264_E));
        ASSERT_NE(nullptr, decoder_);
        Target();
        _D3DDDIARG_SETDECODERENDERTARGET rt{decoder_, target_, 0};
        ASSERT_EQ(QV_OK, Device()->SetDecodeRenderTarget(&rt));
        pp_.entropy_coding_mode_flag = 1;
    }
    // Bitstream of `bytes` bytes and the slices; the buffer list.
    QVRESULT Execute(uint32_t bytes, std::vector<DXVA_Slice_H264_Short> slices)
    {
        // Follows the caller's sequence: get the buffer, write through pCpu, release the mapping,
        // then execute. The bytes written are a constant filler, since the tests look at ranges
        // and job contents and not at decoded pictures.
        __VOG_VIDEO_GET_BITS_ALLOC_ARG bits{};
        bits.hDecode = decoder_;
        bits.Size = (int32_t)bytes;
        EXPECT_EQ(QV_OK, Device()->GetBitsAllocation(&bits));
        std::memset(bits.pCpu, 0x11, bytes);
        EXPECT_EQ(QV_OK, Device()->ReleaseBitsAllocation(decoder_, false));
        // Kept in a member so that the array outlives this call; the job test compares it with the
        // copy in the job block afterwards.
        slices_ = std::move(slices);
        // Type 156 is the bitstream, 155 the slice array and 150 the picture parameters. The
        // bitstream is passed as its allocation record with BufferIndex 0, while the other two are
        // plain CPU pointers with BufferIndex 1.
        D3DDDIARG_DECODECOMPRESSEDBUFFERDESC d[3] = {};
        d[0].hBuffer = bits.pAllocation;
        d[0].CompressedBufferType = 156;
        d[0].DataSize = bytes;
        d[1].hBuffer = slices_.data();
        d[1].CompressedBufferType = 155;
        d[1].BufferIndex = 1;
        d[1].DataSize = (uint32_t)(slices_.size() * sizeof(DXVA_Slice_H264_Short));
        d[2].hBuffer = &pp_;
        d[2].CompressedBufferType = 150;
        d[2].BufferIndex = 1;
        d[2].DataSize = sizeof pp_;
        _D3DDDIARG_DECODEEXECUTE ex{decoder_, 3, d};
        // Taken right before the call, so that CodecJobs counts only what this execute submits and
        // not jobs of earlier pictures.
        before_ = qvemu::Submissions().size();
        return Device()->DecodeExecute(&ex);
    }
    // Filters the submissions recorded since before_ down to engine 1. The result is a copy, so it
    // stays valid when more work is submitted.
    std::vector<qvemu::Submission> CodecJobs()
    {
        std::vector<qvemu::Submission> all = qvemu::Submissions(), jobs;
        for (size_t i = before_; i < all.size(); ++i)
            if (all[i].engine == 1) jobs.push_back(all[i]);
        return jobs;
    }

    size_t base_ = 0, before_ = 0;
    TIV2DecodeDevice_Vcp* decoder_ = nullptr;
    DXVA_PicParams_H264 pp_{};
    std::vector<DXVA_Slice_H264_Short> slices_;
};

TEST_F(DecodeJob, CreationHoldsTheImageRecordsAndInternalBuffer)
{
    // The decoder holds the ring of VPM9_BITS_RING bitstream buffers plus three more: microcode,
    // records and internal buffer. The one subtracted is the target, made after base_ was read.
    EXPECT_EQ(base_ + VPM9_BITS_RING + 3u, qvemu::LiveAllocations() - 1u);  // and the target
    EXPECT_EQ(14u, decoder_->m_DecoderType);
    void* cpu = nullptr;
    decoder_->m_MemMan.GetAllocationBuffer(&decoder_->m_Microcode, &cpu, 0, 0);
    ASSERT_NE(nullptr, cpu);
    EXPECT_EQ(0, std::memcmp(cpu, image_.data(), image_.size()));
    decoder_->m_MemMan.ReleaseAllocationBuffer(&decoder_->m_Microcode);
    EXPECT_GE(decoder_->m_Records.Size, (uint64_t)VCP_MAX_RECORDS * VPM9_VCP_RECORD_BYTES);
    EXPECT_GE(decoder_->m_Internal.Size, (uint64_t)VPM9_VCP_STATUS_SIZE);
    // Destroying it gives everything back.
    ASSERT_EQ(QV_OK, Device()->DestroyDecodeDevice(decoder_));
    // The decoder is already gone; without this TearDown would destroy it again.
    made_.clear();
    EXPECT_EQ(base_ + 1u, qvemu::LiveAllocations());
}

TEST_F(DecodeJob, APictureIsOneJobWithOneRecordPerSlice)
{
    // The last slice ends at 256 + 300 = 556, inside the 640 bytes, and the gaps between slices
    // are allowed.
    ASSERT_EQ(QV_OK, Execute(640, {{0, 100, 0}, {128, 50, 0}, {256, 300, 0}}));
    const std::vector<qvemu::Submission> jobs = CodecJobs();
    ASSERT_EQ(1u, jobs.size());
    const qvemu::Submission& s = jobs[0];
    EXPECT_EQ(0u, s.status);
    const std::vector<uint32_t>& w = s.dwords;
    size_t kickoffs = 0;
    // A dword with top byte 0xF0 counts as a kickoff. Three slices give three kickoffs inside one
    // submission.
    for (size_t i = 0; i < w.size(); ++i)
        if ((w[i] >> 24) == 0xF0) ++kickoffs;
    EXPECT_EQ(3u, kickoffs) << qvemu::Decode(s);
    // The job names the microcode (82), the records (81), the internal
    // buffer (75 register 4, 84 registers 6, 76 the status queries) and its
    // surfaces (80).
    std::set<uint32_t> ids;
    for (const qvemu::PatchListEntry& p : s.patches) ids.insert(p.typeWord);
    EXPECT_EQ((std::set<uint32_t>{75, 76, 80, 81, 82, 84}), ids) << qvemu::Decode(s);
    // Register set 96 holds one address word per surface slot: the bitstream
    // (read) and the target (written) patched, the unnamed references 0.
    size_t surfaces = 0;
    while (surfaces < w.size() && w[surfaces] != (0x4C000000u | 96u << 16 | VCP_MAX_SURFACES)) ++surfaces;
    // Besides proving that the header was found, this keeps the slot reads below in range: the
    // last one is at surfaces + VCP_MAX_SURFACES.
    ASSERT_LT(surfaces + VCP_MAX_SURFACES, w.size()) << qvemu::Decode(s);
    std::map<uint32_t, const qvemu::PatchListEntry*> patched;
    // Patch offsets are in bytes, so dividing by 4 gives the dword index. Slot n's address word
    // sits at surfaces + 1 + n, just after the header.
    for (const qvemu::PatchListEntry& p : s.patches) patched[p.patchOffset / 4] = &p;
    const auto at = [&](uint32_t slot) { return patched.count(uint32_t(surfaces + 1 + slot)); };
    // Must be an ASSERT: the next lines use operator[] on the map, which would insert a null
    // pointer for a missing slot and then dereference it.
    ASSERT_TRUE(at(0) && at(1)) << qvemu::Decode(s);
    EXPECT_EQ(0u, s.allocations[patched[uint32_t(surfaces + 1)]->allocationIndex].flags & 1u);
    EXPECT_EQ(1u, s.allocations[patched[uint32_t(surfaces + 2)]->allocationIndex].flags & 1u);
    for (uint32_t slot = 2; slot < VCP_MAX_SURFACES; ++slot) {
        EXPECT_FALSE(at(slot)) << slot;
        EXPECT_EQ(0u, w[surfaces + 1 + slot]) << slot;
    }
    // Register 3 carries the CABAC selector.
    bool selector = false;
    // The same header form as above, for register 3 with a count of one, followed by the value 4
    // that entropy_coding_mode_flag = 1 selects.
    for (size_t i = 0; i + 1 < w.size(); ++i) selector |= w[i] == 0x4C030001u && w[i + 1] == 4u;
    EXPECT_TRUE(selector) << qvemu::Decode(s);
    void* cpu = nullptr;
    decoder_->m_MemMan.GetAllocationBuffer(&decoder_->m_Records, &cpu, 0, 0);
    ASSERT_NE(nullptr, cpu);
    const uint32_t* r = static_cast<const uint32_t*>(cpu);
    // Records are 16 dwords apart, so r + 16 is the second slice's record. It starts with that
    // slice's location 128 and size 50; the 4 is the selector again, followed by the place and
    // size of the job block shared by the picture.
    EXPECT_EQ((std::vector<uint32_t>{128, 50, 1, 4, VPM9_VCP_JOB_OFFSET, VPM9_VCP_JOB_BYTES, 0}),
              std::vector<uint32_t>(r + 16, r + 23));
    // The job block: the header, the buffers as received.
    const uint8_t* block = static_cast<const uint8_t*>(cpu) + VPM9_VCP_JOB_OFFSET;
    VPM9_VCP_JOB head;
    std::memcpy(&head, block, sizeof head);
    EXPECT_EQ(0x424A5651u, head.Magic);
    EXPECT_EQ(4u, head.Selector);
    EXPECT_EQ(14u, head.DecoderType);
    EXPECT_EQ(3u, head.SliceCount);
    EXPECT_EQ(640u, head.BitstreamBytes);
    ASSERT_EQ(sizeof pp_, head.PictureParamsBytes);
    EXPECT_EQ(0, std::memcmp(block + head.PictureParamsOffset, &pp_, sizeof pp_));
    // Execute sends no matrix buffer, so its size in the header is zero.
    EXPECT_EQ(0u, head.MatrixBytes);
    // Three slices of 10 bytes each.
    ASSERT_EQ(30u, head.SliceControlBytes);
    EXPECT_EQ(0, std::memcmp(block + head.SliceControlOffset, slices_.data(), 30));
    EXPECT_EQ(VPM9_VCP_FORMAT_BYTES, head.Surfaces[0].Format);
    EXPECT_EQ(VPM9_VCP_FORMAT_NV12, head.Surfaces[1].Format);
    // The linear 64 x 64 target: its chroma plane 64 rows of the pitch on.
    EXPECT_EQ(0u, head.Surfaces[1].Tiled);
    EXPECT_EQ(64u * head.Surfaces[1].Pitch, head.Surfaces[1].Chroma);
    EXPECT_EQ(VPM9_VCP_FORMAT_NONE, head.Surfaces[2].Format);
    decoder_->m_MemMan.ReleaseAllocationBuffer(&decoder_->m_Records);
    // Counts pictures, not slices: three kickoffs raised it by one.
    EXPECT_EQ(1u, decoder_->m_JobsKicked);
    // CAVLC the next time.
    pp_.entropy_coding_mode_flag = 0;
    ASSERT_EQ(QV_OK, Execute(128, {{0, 100, 0}}));
    ASSERT_EQ(1u, CodecJobs().size());
    EXPECT_EQ(2u, decoder_->m_JobsKicked);
}

// A tiled target, as the VDPAU front end makes its decode surfaces: the job
// names the first row of its chroma plane in the row space of its tiles. The
// 200 x 136 picture's luma takes two 128-row tile rows (rows 0-255), so the
// chroma plane, with tile rows of its own, starts at row 256; the pitch is
// two 128-byte tiles.
TEST_F(DecodeJob, ATiledTargetNamesTheChromaPlaneTileRows)
{
    // The decoder still has this target bound, so the new one has to be set below before the next
    // execute.
    Device()->DestroyResource(target_);
    Target(D3DDDI_RF_VIDEO | D3DDDI_RF_DECODERENDERTARGET, 200, 136, D3DDDIPOOL_NONLOCALVIDMEM,
           D3D9DRV_CREATE_NO_LINEAR_MARK);
    ASSERT_TRUE(rmFlagTest(target_->Resource.Flags, RM_FLAG_TILED));
    _D3DDDIARG_SETDECODERENDERTARGET rt{decoder_, target_, 0};
    ASSERT_EQ(QV_OK, Device()->SetDecodeRenderTarget(&rt));
    ASSERT_EQ(QV_OK, Execute(64, {{0, 64, 0}}));
    void* cpu = nullptr;
    decoder_->m_MemMan.GetAllocationBuffer(&decoder_->m_Records, &cpu, 0, 0);
    ASSERT_NE(nullptr, cpu);
    VPM9_VCP_JOB head;
    std::memcpy(&head, static_cast<const uint8_t*>(cpu) + VPM9_VCP_JOB_OFFSET, sizeof head);
    decoder_->m_MemMan.ReleaseAllocationBuffer(&decoder_->m_Records);
    EXPECT_EQ(VPM9_VCP_FORMAT_NV12, head.Surfaces[1].Format);
    EXPECT_EQ(1u, head.Surfaces[1].Tiled);
    EXPECT_EQ(256u, head.Surfaces[1].Pitch);
    // The unit follows Tiled: here it is a row number, while the linear target in the test above
    // has a byte offset of 64 times the pitch.
    EXPECT_EQ(256u, head.Surfaces[1].Chroma);
}

TEST_F(DecodeJob, AGrowingBitstreamBufferKeepsWhatWasWritten)
{
    __VOG_VIDEO_GET_BITS_ALLOC_ARG bits{};
    bits.hDecode = decoder_;
    bits.Size = 64;
    ASSERT_EQ(QV_OK, Device()->GetBitsAllocation(&bits));
    std::memset(bits.pCpu, 0x3C, 64);
    // Writes far beyond the 64 bytes asked for, relying on a first buffer of at least 1 MiB. It
    // shows that growth carries over the whole old buffer and not just the requested size.
    static_cast<uint8_t*>(bits.pCpu)[0xFFFFF] = 0x77;  // the last byte of the first MiB
    MM_ALLOCATION_KRV* record = bits.pAllocation;
    // Asks for 1.5 MiB while the first mapping is still held; the capacity becomes 2 MiB. The
    // record pointer must stay the same, but pCpu may move, so it is read again afterwards.
    bits.Size = 0x180000;
    ASSERT_EQ(QV_OK, Device()->GetBitsAllocation(&bits));
    EXPECT_EQ(record, bits.pAllocation);
    EXPECT_EQ(0x200000u, bits.Capacity);
    const uint8_t* p = static_cast<const uint8_t*>(bits.pCpu);
    EXPECT_EQ(std::string(64, '\x3C'), std::string(reinterpret_cast<const char*>(p), 64));
    EXPECT_EQ(0x77, p[0xFFFFF]);
    EXPECT_EQ(QV_OK, Device()->ReleaseBitsAllocation(decoder_, false));
}

TEST_F(DecodeJob, BadBuffersAreRefusedWithoutAJob)
{
    // Each case breaks one rule. 128 + 73 = 201 is one byte past 200; a location of 300 is refused
    // even with zero length; 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits and would pass a careless
    // sum. The 513 one-byte slices each fit, so it is their number that is refused.
    struct Case {
        const char* what;
        uint32_t bytes;
        std::vector<DXVA_Slice_H264_Short> slices;
    } cases[] = {
        {"a slice past the data", 200, {{0, 100, 0}, {128, 73, 0}}},
        {"a location past the data", 200, {{300, 0, 0}}},
        {"an offset overflowing 32 bits", 200, {{0xFFFFFFF0u, 0x20, 0}}},
        {"no slices", 200, {}},
        {"513 slices", 200, std::vector<DXVA_Slice_H264_Short>(513, DXVA_Slice_H264_Short{0, 1, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(kInvalid, Execute(c.bytes, c.slices));
        EXPECT_TRUE(CodecJobs().empty());
    }
    EXPECT_EQ(0u, decoder_->m_JobsKicked);
}

TEST_F(DecodeJob, CodecsWithoutAPictureRoadAndEncodersRefuse)
{
    // Creation succeeds for these types and the refusal comes at execute. The decoders collect in
    // made_ and are destroyed in TearDown.
    for (const VPM9_GUID* g : {&Q7_ModeAVS_VLD, &Q7_ModeAVS2_VLD, &Q7_ModeVP8_VLD, &Q7_Jpeg_Dec,
                               &Q7_H263VLD, &Q7_Encode_H264}) {
        IVideoDecodeDevice* d = Make(*g);
        ASSERT_NE(nullptr, d);
        DXVA_Slice_H264_Short slice{0, 1, 0};
        D3DDDIARG_DECODECOMPRESSEDBUFFERDESC desc[3] = {};
        desc[0] = {&pp_, 150, 1, 0, sizeof pp_, 0, 0, 0, 0, 0, 0, nullptr};
        desc[1] = {&slice, 155, 1, 0, sizeof slice, 0, 0, 0, 0, 0, 0, nullptr};
        desc[2] = {&pp_, 156, 1, 0, 16, 0, 0, 0, 0, 0, 0, nullptr};
        _D3DDDIARG_DECODEEXECUTE ex{d, 3, desc};
        // Set by hand because this test does not go through Execute; otherwise CodecJobs would
        // start from an older mark.
        before_ = qvemu::Submissions().size();
        EXPECT_EQ(kInvalid, Device()->DecodeExecute(&ex));
        EXPECT_TRUE(CodecJobs().empty());
    }
}

TEST_F(DecodeJob, EncoderKeepsItsTargetsAndReadsItsLengths)
{
    auto* enc = static_cast<TIV2DecodeDevice_Encoder*>(Make(Q7_Encode_HEVC));
    ASSERT_NE(nullptr, enc);
    RM_RESOURCE_KRV* recon = &target_->Resource;
    // SubResourceIndex picks the role: 0x40000000 plus an index stores a reconstruction surface,
    // 0x30000000 the bitstream target. The role also decides the pointer type behind the handle,
    // hence the cast of an RM_RESOURCE_KRV here and a plain D3D9DRV_RESOURCE below.
    _D3DDDIARG_SETDECODERENDERTARGET rt{enc, reinterpret_cast<D3D9DRV_RESOURCE*>(recon), 0x40000003u};
    ASSERT_EQ(QV_OK, Device()->SetDecodeRenderTarget(&rt));
    EXPECT_EQ(recon, enc->m_Reconstruction[3]);
    // Index 16 is refused, whereas index 3 was stored in its slot.
    rt.SubResourceIndex = 0x40000010u;
    EXPECT_EQ(kInvalid, Device()->SetDecodeRenderTarget(&rt));
    rt = {enc, target_, 0x30000000u};
    ASSERT_EQ(QV_OK, Device()->SetDecodeRenderTarget(&rt));
    EXPECT_EQ(target_, enc->m_Bitstream);
    void* cpu = nullptr;
    enc->m_MemMan.GetAllocationBuffer(&enc->m_Lengths, &cpu, 0, 0);
    ASSERT_NE(nullptr, cpu);
    const uint32_t lengths[3] = {7, 0, 0};
    std::memcpy(cpu, lengths, sizeof lengths);
    const uint32_t second = 11, third = 13;
    // Length entries lie 512 bytes apart, so entry 1 is at 512 and entry 2 at 1024.
    std::memcpy(static_cast<uint8_t*>(cpu) + 512, &second, 4);
    std::memcpy(static_cast<uint8_t*>(cpu) + 1024, &third, 4);
    enc->m_MemMan.ReleaseAllocationBuffer(&enc->m_Lengths);
    int32_t length = 0;
    // With no index list the length comes from entry 0, which is 7. With a list the named entries
    // are summed: 11 + 13 = 24, leaving entry 0 out.
    EXPECT_EQ(QV_OK, Device()->GetEncBitsLength(enc, nullptr, 0, 0, 0, &length));
    EXPECT_EQ(7, length);
    const int32_t indices[2] = {1, 2};
    EXPECT_EQ(QV_OK, Device()->GetEncBitsLength(enc, (void*)indices, 2, 0, 0, &length));
    EXPECT_EQ(24, length);
    // Index 128 must be refused rather than read from the lengths buffer.
    const int32_t bad[1] = {128};
    EXPECT_EQ(kInvalid, Device()->GetEncBitsLength(enc, (void*)bad, 1, 0, 0, &length));
    _D3DDDIARG_DECODEEXECUTE ex{enc, 2, nullptr};
    EXPECT_EQ(kInvalid, Device()->DecodeExecute(&ex));
}

}  // namespace
