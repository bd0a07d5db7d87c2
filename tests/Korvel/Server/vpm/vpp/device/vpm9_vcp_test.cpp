// The codec engine kick-off: the words and patches of a job on both chip
// generations and both codec engines, the AES step, and the refusals that
// come before any word is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Korvel/Server/vpm/vpp/device/chip_device_fixture.h"
#include "Korvel/Server/vpm/vpp/device/vpm9_memman.h"
#include "Korvel/Server/vpm/vpp/device/vpm9_vcp.h"

namespace {

constexpr QVRESULT kRefused = (QVRESULT)0x80000008u;

// Drives one kick-off at a time: Start builds a device, a memory manager and a zeroed job record,
// the test fills in the fields it needs, and Job submits the record and returns what the emulated
// GPU received. Body and Patches then cut that submission down to the words and patches of the
// job.
class VcpKickoff : public devtest::ChipDeviceTest {
protected:
    void Start(qvemu::ChipGen gen)
    {
        Up(gen);
        ASSERT_EQ(0u, mm_.Create(Server(), 0, 0, 0));
        ASSERT_EQ(QV_OK, mm_.CreateAllocation(&microcode_, 4096, 4));
        ASSERT_EQ(QV_OK, mm_.CreateAllocation(&records_, 4096, 4));
        ASSERT_EQ(QV_OK, mm_.CreateAllocation(&internal_, 8192, 2));
        // A test may call Start again for another chip generation, so counts, offsets and flags of
        // the previous job must not carry over.
        std::memset(&rec_, 0, sizeof rec_);
        rec_.pMicrocode = &microcode_;
        rec_.pCommandRecords = &records_;
    }
    // The job's allocations and manager released, then the device.
    void Stop()
    {
        // A test may already have called Stop itself before TearDown does so again; without a
        // service there is nothing left to release.
        if (!Service()) return;
        // The allocations go back through mm_, so they must be released before the manager is
        // destroyed, and the manager before the device under it.
        mm_.DestroyAllocation(&microcode_);
        mm_.DestroyAllocation(&records_);
        mm_.DestroyAllocation(&internal_);
        mm_.Destroy();
        Release();
    }
    void TearDown() override
    {
        Stop();
        devtest::ChipDeviceTest::TearDown();
    }
    // The job's submission on the codec engine context.
    qvemu::Submission Job(uint32_t engine = 1)
    {
        // The submission list keeps growing, so only entries past this count belong to this
        // kick-off. They are then filtered by engine, because other engines may have received work
        // too.
        const size_t before = qvemu::Submissions().size();
        EXPECT_EQ(QV_OK, vpmi_KickOffVcp(Server(), &mm_, &rec_));
        std::vector<qvemu::Submission> all = qvemu::Submissions();
        for (size_t i = before; i < all.size(); ++i)
            if (all[i].engine == engine) return all[i];
        ADD_FAILURE() << "no submission on engine " << engine;
        return {};
    }
    // The words after the buffer header.
    static std::vector<uint32_t> Body(const qvemu::Submission& s)
    {
        // The four-word buffer header is recognised by its third word. A submission without it is
        // returned whole.
        const size_t h = s.dwords.size() >= 4 && s.dwords[2] == 0x10032009u ? 4 : 0;
        return std::vector<uint32_t>(s.dwords.begin() + (long)h, s.dwords.end());
    }
    // Driver id of each patched word (index after the header).
    static std::map<size_t, uint32_t> Patches(const qvemu::Submission& s)
    {
        std::map<size_t, uint32_t> m;
        // patchOffset counts bytes: offset 44 is word 11 of the submission and index 7 of Body.
        // The subtraction assumes the four-word header is present, and a second patch on the same
        // word would replace the first in the map.
        for (const qvemu::PatchListEntry& p : s.patches) m[p.patchOffset / 4 - 4] = p.typeWord;
        return m;
    }
    uint32_t Address(const MM_ALLOCATION_KRV& a) const { return a.GpuAddress; }

    VPM9_MemMan_vsq mm_{};
    MM_ALLOCATION_KRV microcode_{}, records_{}, internal_{};
    _VCP_Kickoff_Param rec_{};
};

// With no records the job still writes its control registers, one fence and the end marker. None
// of these words holds an address, so the patch list must be empty.
TEST_F(VcpKickoff, EmptyJobOnTrb2WritesTheControlFrame)
{
    Start(qvemu::ChipGen::TRB2);
    const qvemu::Submission s = Job();
    const std::vector<uint32_t> expected = {
        0x4C000003u, 0x200FFFFFu, 0x00000000u, 0x00003BC4u,  // control registers
        0x4C030001u, 0x00000000u,                            // codec selector
        0x4C090001u, 0x00000000u,                            // register 9
        0x64040400u, 0x00000012u,                            // job fence (type 2)
        0x4C020001u, 0x00001BC4u,                            // register 2
        0xD4C10000u, 0x12345678u,                            // end of job
    };
    EXPECT_EQ(expected, Body(s)) << qvemu::Decode(s);
    EXPECT_TRUE(Patches(s).empty());
    EXPECT_EQ(0u, s.status);
}

TEST_F(VcpKickoff, RecordsOnBothGenerationsWithTheirRegistersAndPatches)
{
    for (qvemu::ChipGen gen : {qvemu::ChipGen::TRB2, qvemu::ChipGen::TRB1}) {
        SCOPED_TRACE(gen == qvemu::ChipGen::TRB1 ? "TRB1" : "TRB2");
        Start(gen);
        const bool trb1 = gen == qvemu::ChipGen::TRB1;
        rec_.RecordCount = 1;
        rec_.RecordOffset[0] = 64;
        rec_.Timeout[0] = 60000000u;
        rec_.CodecSelector = VIDEO_TYPE_H264_CABAC;
        rec_.pInternal = &internal_;
        rec_.MemRangeCheck = 1;
        rec_.ControlFlag = 1;
        const qvemu::Submission s = Job();
        // Read back from the allocation, so the expected words follow the size the manager
        // recorded, not the one requested.
        const uint32_t size = (uint32_t)internal_.Size;
        // Against the empty job, this control word and the closing register 2 word both gain bit
        // 4: 0x3BC4 becomes 0x3BD4 and 0x1BC4 becomes 0x1BD4.
        std::vector<uint32_t> e = {0x4C000003u, 0x200FFFFFu, 1u << 7, 0x3BD4u};
        // TRB1 gets neither the codec selector nor register 9. Each is a two-word packet, which is
        // why the patch positions further down differ between the generations.
        if (!trb1) e.insert(e.end(), {0x4C030001u, 4u});
        e.insert(e.end(), {0x4C040002u, Address(internal_), size});
        if (!trb1) e.insert(e.end(), {0x4C090001u, 0u});
        e.insert(e.end(), {0x64040400u, 0x12u});
        // TRB1 writes register 5 with the internal buffer's size rounded down to a multiple of 32;
        // TRB2 writes register 6 with 0.
        e.insert(e.end(), {trb1 ? 0x4C050001u : 0x4C060001u, trb1 ? (size & ~31u) : 0u});
        // The microcode address is stored in units of 256 bytes from bit 4 up: 0x12300 gives 0x123
        // and then 0xF0001230. The low eight address bits are lost, so the microcode must start on
        // a 256-byte boundary. The record's address includes its RecordOffset of 64.
        e.insert(e.end(), {0xF0000000u | (Address(microcode_) >> 8) << 4, Address(records_) + 64, 0u});
        e.insert(e.end(), {0xD4C08000u, 60000000u, 0xD0C00000u});
        e.insert(e.end(), {0x3C120007u, Address(internal_)});
        e.insert(e.end(), {0x64040400u, 0x11u});
        e.insert(e.end(), {0x4C020001u, 0x1BD4u, 0xD4C10000u, 0x12345678u});
        const std::vector<uint32_t> body = Body(s);
        EXPECT_EQ(e, body) << qvemu::Decode(s);
        // Internal buffer 75 (register 4), 84 (register 5/6), 76 (status);
        // microcode 82, records 81.
        std::map<size_t, uint32_t> p = Patches(s);
        const size_t r4 = trb1 ? 5u : 7u;
        EXPECT_EQ(75u, p[r4]);
        // On TRB2 seven words separate the two patches: the size, register 9 (2), the fence (2),
        // the next header and its value, so 7 leads to 14. TRB1 has no register 9 packet, so 5
        // leads to 10.
        const size_t r6 = r4 + (trb1 ? 5u : 7u);
        EXPECT_EQ(84u, p[r6]);
        EXPECT_EQ(82u, p[r6 + 1]);
        EXPECT_EQ(81u, p[r6 + 2]);
        EXPECT_EQ(76u, p[r6 + 8]);
        // The lookups above insert an entry for a missing key, so the map holds at least five by
        // now; this check catches patches on other words.
        EXPECT_EQ(5u, p.size());
        // The status query names the last KB; the kernel resolved every patch.
        for (const qvemu::PatchListEntry& q : s.patches)
            if (q.typeWord == 76u) {
                EXPECT_EQ(size - 1024u, q.allocationOffset);
            }
        EXPECT_EQ(0u, s.status) << qvemu::Decode(s);
        // Everything is released inside the loop so that the next generation starts on a fresh
        // device.
        Stop();
    }
}

TEST_F(VcpKickoff, SecondCodecEngineTakesSelectionFourAndFenceTypesFiveAndSix)
{
    Start(qvemu::ChipGen::TRB2);
    // This setting sends the job to engine 2, which is why Job is asked for that engine below.
    Server()->TestVideoGoQ7VD0OR1 = 1;
    rec_.RecordCount = 1;
    // The kick-off may change the GPU selection while it writes, but the caller must find it as it
    // was.
    const uint32_t saved = cmGetGPUSelection(Service());
    const qvemu::Submission s = Job(2);
    EXPECT_EQ(saved, cmGetGPUSelection(Service()));
    const std::vector<uint32_t> body = Body(s);
    std::vector<uint32_t> fences;
    for (size_t i = 0; i + 1 < body.size(); ++i)
        if (body[i] == 0x64040400u) fences.push_back(body[i + 1] & 0x1F);
    // The fence before the record has type 6 and the one after it type 5, where the first codec
    // engine uses 2 and 1. Bit 4 is set in all four.
    EXPECT_EQ((std::vector<uint32_t>{16 + 6, 16 + 5}), fences) << qvemu::Decode(s);
}

TEST_F(VcpKickoff, AesLengthIsRaisedAndTheCounterAdvancesWithTheDataOffset)
{
    Start(qvemu::ChipGen::TRB2);
    uint8_t v1[16], v2[16], v3[16], counter[16];
    for (int i = 0; i < 16; ++i) {
        v1[i] = (uint8_t)(0x10 + i);
        v2[i] = (uint8_t)(0x20 + i);
        v3[i] = (uint8_t)(0x30 + i);
        counter[i] = 0;
    }
    counter[15] = 1;
    rec_.pAesValue[0] = v1;
    rec_.pAesValue[1] = v2;
    rec_.pAesValue[2] = v3;
    rec_.pAesValue[3] = counter;
    rec_.AesMode = 1;
    rec_.AesSubMode = 2;
    rec_.RecordCount = 1;
    rec_.AesLength[0] = 100;
    // Shifted right by four this gives 0x123, an odd number, so the clearing of the lowest bit
    // really is exercised.
    rec_.DataOffset[0] = 0x1230;
    rec_.CodecSelector = VIDEO_TYPE_MPEG2;
    const std::vector<uint32_t> body = Body(Job());
    // The raised length is written back into the caller's record, so the parameter block is an
    // output as well as an input.
    EXPECT_EQ(320u, rec_.AesLength[0]);
    auto at = std::find(body.begin(), body.end(), 0x4C200010u);
    ASSERT_NE(body.end(), at);
    const size_t i = (size_t)(at - body.begin()) + 1;
    // The 16 words after the header form four 16-byte slots: the first value at 0, the third at 32
    // and the counter at 48. The counter's low half therefore ends in bytes 62 and 63, which hold
    // 0x123.
    uint8_t block[64];
    std::memcpy(block, &body[i], sizeof block);
    EXPECT_EQ(0, std::memcmp(block, v1, 16));
    EXPECT_EQ(0, std::memcmp(block + 32, v3, 16));
    // Low half big-endian: 1 + ((0x1230 >> 4) & ~1) = 1 + 0x122.
    EXPECT_EQ(0x01, block[62]);
    EXPECT_EQ(0x23, block[63]);
    EXPECT_EQ(0xEC800000u | 8u | 1u, body[i + 16]);
    EXPECT_EQ(0u, body[i + 17]);     // no AES source allocation
    EXPECT_EQ(320u, body[i + 18]);
}

TEST_F(VcpKickoff, RefusalsComeBeforeAnyWordAndKeepTheSelection)
{
    Start(qvemu::ChipGen::TRB2);
    const uint32_t saved = cmGetGPUSelection(Service());
    // Work already pending is pushed out first, so that it can't be counted against one of the
    // cases.
    EXPECT_EQ(QV_OK, Device()->Flush());
    struct Case {
        const char* what;
        void (*spoil)(_VCP_Kickoff_Param&, TIV2Server_krv*);
    } cases[] = {
        {"513 records", [](_VCP_Kickoff_Param& r, TIV2Server_krv*) { r.RecordCount = 513; }},
        {"no microcode", [](_VCP_Kickoff_Param& r, TIV2Server_krv*) { r.pMicrocode = nullptr; }},
        {"no records", [](_VCP_Kickoff_Param& r, TIV2Server_krv*) {
             r.RecordCount = 1;
             r.pCommandRecords = nullptr;
         }},
        {"performance dump without its allocation", [](_VCP_Kickoff_Param&, TIV2Server_krv* s) {
             s->RegOptions.VOGDW_VIDEO_SIG_MODE |= 1u << 6;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case spoils its own copy of the record. The server is shared, so its mode word is
        // saved here and put back after the call.
        _VCP_Kickoff_Param copy = rec_;
        const uint32_t mode = Server()->RegOptions.VOGDW_VIDEO_SIG_MODE;
        c.spoil(copy, Server());
        const size_t before = qvemu::Submissions().size();
        EXPECT_EQ(kRefused, vpmi_KickOffVcp(Server(), &mm_, &copy));
        Server()->RegOptions.VOGDW_VIDEO_SIG_MODE = mode;
        EXPECT_EQ(saved, cmGetGPUSelection(Service()));
        // Words written before a refusal could still sit unsubmitted in the buffer. The flush
        // would turn them into a submission, so an unchanged count shows that nothing was written.
        EXPECT_EQ(QV_OK, Device()->Flush());
        EXPECT_EQ(before, qvemu::Submissions().size());
    }
    // A missing server has an error code of its own, different from the refusals above.
    EXPECT_EQ((QVRESULT)0x80000003u, vpmi_KickOffVcp(nullptr, &mm_, &rec_));
}

TEST_F(VcpKickoff, TheStandInWalksCodecWordsAndCarriesOutTheirMemoryWrites)
{
    Start(qvemu::ChipGen::TRB2);
    rec_.RecordCount = 2;
    rec_.RecordOffset[1] = 64;
    rec_.pInternal = &internal_;
    rec_.MemRangeCheck = 1;
    // Only the second record has an AES length, so the job mixes a record with the AES step and
    // one without.
    rec_.AesLength[1] = 400;
    rec_.AesMode = 2;
    // A buffer patch: the internal buffer's address and a marker into the
    // second record, by a memory write at the head of the job.
    ASSERT_EQ(0u, mm_.AddBufPatch(&records_, 72, &internal_, VPM9_DRIVERID_INTERNAL, 1, 0x40, 0,
                                  nullptr, 0, 0, 0, 0x7777u));
    const qvemu::Submission s = Job();
    ASSERT_EQ(1u, s.memoryWrites.size()) << qvemu::Decode(s);
    EXPECT_TRUE(s.memoryWrites[0].performed);
    void* cpu = nullptr;
    mm_.GetAllocationBuffer(&records_, &cpu, 0, 0);
    ASSERT_NE(nullptr, cpu);
    uint32_t words[2];
    // The words are copied out while the buffer is held, because the pointer is only used between
    // GetAllocationBuffer and ReleaseAllocationBuffer.
    std::memcpy(words, static_cast<uint8_t*>(cpu) + 72, sizeof words);
    mm_.ReleaseAllocationBuffer(&records_);
    EXPECT_EQ(s.patchedDwords[4 + 2], words[0]);  // the kernel's address of the internal buffer + 0x40
    EXPECT_EQ(0x7777u, words[1]);
    // Every codec word is walked with its own length: no stray packets.
    const std::string printed = qvemu::Decode(s);
    for (const char* name : {"vcpregs", "vcpkickoff", "vcpmodule", "vcpquery", "vcpaes", "memwrite"})
        EXPECT_NE(std::string::npos, printed.find(name)) << name << "\n" << printed;
    EXPECT_EQ(std::string::npos, printed.find(" ?")) << printed;
    EXPECT_EQ(std::string::npos, printed.find("truncated")) << printed;
}

TEST(VcpSizes, Nv12SizeFollowsTheTiledRule)
{
    // Width times height times 3/2 would give 38,016 and 3,133,440 bytes. Both expected sizes are
    // larger because of the tiled layout.
    EXPECT_EQ(65536u, NV12Size(176, 144));
    EXPECT_EQ(3194880u, NV12Size(1920, 1088));
}

}  // namespace
