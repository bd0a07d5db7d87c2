// The VPP engine context of the stand-in through raw submissions: register
// chunks into the card's register file (both chunk forms, kept across
// blocks), the command word that runs a job on the memory of patched bases,
// words inside chunks that are data only, query and PWM words, malformed
// chunks, the bad-input rows, the records and the off switch.
#include <cstdlib>

#include "emu_helpers.h"
#include "vpp_regs_trb1.h"
#include "vpp_regs_trb2.h"

namespace emu {
namespace {

using qvemu::VppReason;

// Submits raw command buffers to the VPP engine context and checks what the model records and what
// reaches memory. Block assembles the words and their patch entries; the fixture's Run copies them
// with a fixed allocation list into the context, sends the submission and returns its record.
// Register chunks only load the card's register file, and a later 0xC0000000 word starts a job
// from whatever the file then holds, in the same submission or a following one. Source memory A is
// filled with a pattern and B must start at zero, since Copied and BUntouched judge jobs by these
// two.
constexpr uint32_t kVppEngine = 3;  // selection 8
constexpr uint32_t kAllocBytes = 65536;
// The pitch is four times the 64-byte row. A picture takes 48 rows of 256 bytes, 12288 bytes, well
// inside an allocation.
constexpr uint32_t kW = 64, kH = 32, kPitch = 256;

// A TRB2 BLT-mode NV12 copy of kW x kH from allocation entry 1 to entry 2.
_Vpp_Global_regs_TRB2 Nv12CopyTrb2() {
    // The surface bases are left at 0 here; they get their addresses from the patch entries added
    // by Block::Trb2.
    _Vpp_Global_regs_TRB2 r{};
    Trb2Set_gb_blt_mode(&r, 1);
    Trb2Set_gb_src_fmt(&r, 7);
    Trb2Set_gb_scl_dst_fmt(&r, 7);
    Trb2Set_gb_src_width(&r, kW);
    Trb2Set_gb_src_height(&r, kH);
    Trb2Set_gb_src_pitch(&r, kPitch / 32);
    Trb2Set_gb_scl_dst_pitch(&r, kPitch / 32);
    // This height, not the picture height below, places the chroma plane of the destination: 32
    // rows of 256 bytes put it at byte 8192. One of the bad-input rows moves it past the
    // allocation through this field.
    Trb2Set_gb_scl_dst_sf_height(&r, kH);
    Trb2Set_gb_scl_dst_width(&r, kW);
    Trb2Set_gb_scl_dst_height(&r, kH);
    Trb2Set_gb_cl_right(&r, kW - 1);
    Trb2Set_gb_cl_bottom(&r, kH - 1);
    return r;
}

// Command words of a VPP buffer with the patch entries of its bases.
struct Block {
    // Four head words come first, so the first word a test adds has index 4.
    std::vector<uint32_t> w{0, 0, 0x10032009, 0};
    std::vector<qvemu::PatchListEntry> patches;

    // The whole TRB2 image in the job block's three chunks, bases of registers
    // 0 (entry 1) and 4 (entry 2) patched.
    Block& Trb2(const _Vpp_Global_regs_TRB2& r, bool patchBases = true) {
        // The 262 registers split into chunks of 127, 127 and 8, starting at registers 0, 127 and
        // 254. With the head words and three chunk heads that is 269 words, so a command added
        // next has index 269.
        for (uint32_t start = 0; start < 262;) {
            uint32_t n = std::min(127u, 262u - start);
            // A chunk head carries the first register from bit 15 up and the count in the low
            // bits: start 127 with 127 words gives 0x4B3F807F.
            w.push_back(0x4B000000u | start << 15 | n);
            for (uint32_t k = 0; k < n; ++k) {
                // The patch entry must be added before its word is pushed, because Patch takes the
                // current end of the buffer as the position. Register 0 is word 5, so its entry
                // says byte 20; register 4 is word 9, byte 36.
                if (patchBases && (start + k == 0 || start + k == 4))
                    Patch(start + k == 0 ? 1 : 2, 0);
                w.push_back(r.reg[start + k]);
            }
            start += n;
        }
        return *this;
    }
    // Records a patch for the word that will be pushed next. `entry` is an index into the
    // allocation list that Run writes: 1 is A, 2 is B.
    void Patch(uint32_t entry, uint32_t offset) {
        patches.push_back({entry, 0, entry == 2 ? 2u : 1u, offset, static_cast<uint32_t>(w.size() * 4), 0});
    }
    // Returns the block so that words can be chained; Patch does not, so a patched word needs
    // statements of its own.
    Block& Word(uint32_t v) {
        w.push_back(v);
        return *this;
    }
};

// Gives each test a fresh card with a VPP context and two allocations. A test that needs another
// generation or the off switch calls Start again, which resets the model and replaces the node,
// context and both handles.
class VppBlockTest : public EmuTest {
protected:
    void Start(qvemu::ChipGen gen = qvemu::ChipGen::TRB2, bool draw = true) {
        qvemu::Config c;
        c.cards[0].gen = gen;
        c.vppDraw = draw;
        // The reset has to precede opening the device, so that the context and allocations are
        // created under the new configuration.
        qvemu::Reset(c);
        node_ = Device();
        vpp_ = CreateContext(node_, kVppEngine);
        ASSERT_EQ(vpp_.status, kOk);
        ASSERT_EQ(CreateAllocation(node_, kAllocBytes, &a_), kOk);
        ASSERT_EQ(CreateAllocation(node_, kAllocBytes, &b_), kOk);
        // Only A is filled. B keeps its initial content, which BUntouched expects to be zero.
        for (uint32_t i = 0; i < kAllocBytes; ++i)
            A()[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    void SetUp() override {
        EmuTest::SetUp();
        Start();
    }

    // Sends one block and returns its record; a null ctx means the fixture's VPP context.
    qvemu::Submission Run(const Block& b, const Ctx* ctx = nullptr) {
        const Ctx& c = ctx ? *ctx : vpp_;
        // Clears the records so that the last submission below belongs to this call. The register
        // file is not affected, and tests that load it in one call and run a job in the next
        // depend on that.
        qvemu::ClearRecords();
        std::memcpy(c.commands, b.w.data(), b.w.size() * 4);
        // The order fixes the indices used by Block::Patch. Entry 0 is an empty one, and B alone
        // carries a 1 in its second field.
        qvemu::AllocationListEntry entries[3] = {{0, 0}, {a_, 0}, {b_, 1}};
        std::memcpy(c.allocationList, entries, sizeof entries);
        if (!b.patches.empty())
            std::memcpy(c.patchList, b.patches.data(), b.patches.size() * sizeof(qvemu::PatchListEntry));
        Esc e(10);
        Put32(e.in, 8, node_.device);
        Put32(e.in, 12, c.handle);
        // The command length is in bytes, while the two counts below are numbers of entries: three
        // allocations, and as many patches as the block holds.
        Put32(e.in, 16, static_cast<uint32_t>(b.w.size() * 4));
        Put32(e.in, 24, 3);
        Put32(e.in, 28, static_cast<uint32_t>(b.patches.size()));
        EXPECT_EQ(Send(node_.fd, e), 0);
        EXPECT_EQ(e.Status(), kOk);
        auto subs = qvemu::Submissions();
        // With nothing recorded an empty submission is returned, since back() on an empty vector
        // is undefined; the caller's size checks then fail cleanly.
        return subs.empty() ? qvemu::Submission{} : subs.back();
    }

    // True when the NV12 picture of kW x kH arrived whole in B.
    bool Copied() {
        // Covers 32 luma and 16 chroma rows in one loop, as the chroma plane follows directly at
        // row 32. Only the 64 picture bytes of a row are compared, not the rest of the pitch.
        for (uint32_t y = 0; y < kH + kH / 2; ++y)
            if (std::memcmp(A() + y * kPitch, B() + y * kPitch, kW) != 0)
                return false;
        return true;
    }
    bool BUntouched() {
        for (uint32_t i = 0; i < kAllocBytes; ++i)
            if (B()[i] != 0)
                return false;
        return true;
    }

    // Looked up by handle on each call, so the pointer follows the allocations that a second Start
    // creates.
    uint8_t* A() { return static_cast<uint8_t*>(qvemu::AllocationMemory(a_)); }
    uint8_t* B() { return static_cast<uint8_t*>(qvemu::AllocationMemory(b_)); }

    Node node_;
    Ctx vpp_;
    uint32_t a_ = 0, b_ = 0;
};

TEST_F(VppBlockTest, Trb2BlockCopiesThroughItsPatchedBasesAndRecordsTheJob) {
    Block b;
    b.Trb2(Nv12CopyTrb2()).Word(0xC0000000u);
    qvemu::Submission s = Run(b);
    ASSERT_EQ(s.vppJobs.size(), 1u) << qvemu::Decode(s);
    const qvemu::VppJob& j = s.vppJobs[0];
    EXPECT_TRUE(j.performed) << qvemu::Decode(s);
    EXPECT_EQ(j.kind, qvemu::VppJobKind::Copy);
    EXPECT_EQ(j.gen, qvemu::ChipGen::TRB2);
    // The job remembers the index of its command word, the last one pushed: 269, which the decoded
    // text below repeats.
    EXPECT_EQ(j.word, b.w.size() - 1);
    EXPECT_EQ(j.source.allocation, a_);
    EXPECT_EQ(j.destination.allocation, b_);
    EXPECT_EQ(j.source.offset, 0u);
    EXPECT_EQ(j.source.code, 7u);
    EXPECT_EQ(j.source.pitch, kPitch);
    EXPECT_EQ(j.source.address, static_cast<uint32_t>(qvemu::AllocationGpuAddress(a_)));
    // Counts picture pixels, 64 x 32 = 2048; the chroma samples add nothing.
    EXPECT_EQ(j.pixelsWritten, uint64_t{kW} * kH);
    EXPECT_FALSE(j.malformed);
    EXPECT_TRUE(Copied());
    EXPECT_TRUE(s.copyEngineOps.empty());
    std::string d = qvemu::Decode(s);
    EXPECT_NE(d.find("vppregs count 127 first 127"), std::string::npos) << d;
    EXPECT_NE(d.find("vppjob 0xC0000000"), std::string::npos) << d;
    EXPECT_NE(d.find("carried out: vppjob at 269 TRB2 copy"), std::string::npos) << d;
}

TEST_F(VppBlockTest, RegisterFileStaysAcrossBlocksAndResetClearsIt) {
    Block image;
    image.Trb2(Nv12CopyTrb2());
    // Chunks without a command word only fill the register file, so no job may be recorded and B
    // stays zero.
    EXPECT_TRUE(Run(image).vppJobs.empty());
    EXPECT_TRUE(BUntouched());
    EXPECT_EQ(qvemu::VppRegisters(0).size(), 262u);
    Block go;
    // This block has no chunks and no patches. The job can reach A and B only through the patched
    // bases kept from the previous block.
    go.Word(0xC0000000u);
    qvemu::Submission s = Run(go);
    ASSERT_EQ(s.vppJobs.size(), 1u);
    EXPECT_TRUE(s.vppJobs[0].performed) << qvemu::VppReasonName(s.vppJobs[0].reason);
    EXPECT_TRUE(Copied());
    qvemu::Reset(qvemu::Config{});
    for (uint32_t v : qvemu::VppRegisters(0))
        ASSERT_EQ(v, 0u);
}

TEST_F(VppBlockTest, Trb1ChunksPutTheirFirstRegisterInBits15To23) {
    // Replaces the TRB2 card that SetUp made; the handles from before are no longer used.
    Start(qvemu::ChipGen::TRB1);
    Block b;
    b.Word(0x4B00001Bu);  // registers 0-26
    // The values carry the chunk in their upper digits and the position in the lower ones, so a
    // misplaced register shows where its word came from.
    for (uint32_t k = 0; k < 27; ++k)
        b.Word(0x1000 + k);
    b.Word(0x4B13000Bu);  // registers 38-48
    for (uint32_t k = 0; k < 11; ++k)
        b.Word(0x2000 + k);
    const qvemu::Submission s = Run(b);
    std::vector<uint32_t> r = qvemu::VppRegisters(0);
    ASSERT_EQ(r.size(), 63u);
    for (uint32_t k = 0; k < 63; ++k) {
        // Registers 27 to 37 and 49 to 62 lie outside both chunks and must stay 0.
        uint32_t want = k < 27 ? 0x1000 + k : (k >= 38 && k <= 48) ? 0x2000 + (k - 38) : 0;
        EXPECT_EQ(r[k], want) << "register " << k;
    }
    // The decoder reads the chunk heads the same way (0x4B13000B: bits
    // 15-23 hold 38; bits 16-23 alone would say 19).
    const std::string d = qvemu::Decode(s);
    EXPECT_NE(d.find("vppregs count 27 first 0:"), std::string::npos) << d;
    EXPECT_NE(d.find("vppregs count 11 first 38:"), std::string::npos) << d;
    EXPECT_EQ(d.find("first 19"), std::string::npos) << d;
}

TEST_F(VppBlockTest, WordsInsideChunksAreRegistersOnly) {
    _Vpp_Global_regs_TRB2 r = Nv12CopyTrb2();
    // Registers 100 to 103 fall inside the first chunk, whose head covers 0 to 126. The parser
    // must step over the counted words; reading them as commands would add a second job, a memory
    // write or recorded words.
    r.reg[100] = 0xC0001000u;  // a command word's form
    r.reg[101] = 0x6C000000u;  // a memory write's
    r.reg[102] = 0x3B288018u;  // a query's
    r.reg[103] = 0x30000148u;  // the PWM word
    Block b;
    b.Trb2(r).Word(0xC0000000u);
    qvemu::Submission s = Run(b);
    EXPECT_EQ(s.vppJobs.size(), 1u) << qvemu::Decode(s);
    EXPECT_TRUE(s.memoryWrites.empty());
    EXPECT_TRUE(s.vppWords.empty());
    EXPECT_EQ(qvemu::VppRegisters(0)[100], 0xC0001000u);
}

TEST_F(VppBlockTest, QueryAndPwmWordsAreRecordedAndWriteNothing) {
    Block b;
    b.Word(0x3B288018u);
    // Points the patch at the 0 pushed next, so the query's operand becomes the address of B,
    // which the record must show as its value.
    b.Patch(2, 0);
    b.Word(0);
    b.Word(0x30000148u).Word(0x00207FFFu);
    qvemu::Submission s = Run(b);
    // Four words give two records, because each command takes the word after it as its operand.
    ASSERT_EQ(s.vppWords.size(), 2u) << qvemu::Decode(s);
    EXPECT_EQ(s.vppWords[0].command, 0x3B288018u);
    EXPECT_FALSE(s.vppWords[0].pwm);
    EXPECT_EQ(s.vppWords[0].value, static_cast<uint32_t>(qvemu::AllocationGpuAddress(b_)));
    EXPECT_TRUE(s.vppWords[1].pwm);
    EXPECT_EQ(s.vppWords[1].value, 0x00207FFFu);
    EXPECT_TRUE(s.vppJobs.empty());
    EXPECT_TRUE(BUntouched());
    EXPECT_NE(qvemu::Decode(s).find("recorded: pwm"), std::string::npos);
}

TEST_F(VppBlockTest, ChunksPastTheFileOrTheBufferWriteWhatFitsAndMarkTheJob) {
    Block over;
    // Twelve of the twenty words fit, registers 250 to 261, so the last one kept is 0x500 + 11.
    // The other eight must be dropped without writing past the file.
    over.Word(0x4B000000u | 250u << 15 | 20u);  // registers 250-269 of 262
    for (uint32_t k = 0; k < 20; ++k)
        over.Word(0x500 + k);
    over.Word(0xC0000000u);
    qvemu::Submission s = Run(over);
    ASSERT_EQ(s.vppJobs.size(), 1u);
    EXPECT_TRUE(s.vppJobs[0].malformed);
    std::vector<uint32_t> r = qvemu::VppRegisters(0);
    EXPECT_EQ(r[250], 0x500u);
    EXPECT_EQ(r[261], 0x500u + 11);

    Block cut;
    // The head announces eight words but the buffer ends after two. Those two are still stored,
    // and no command follows that could carry the mark.
    cut.Word(0x4B000000u | 10u << 15 | 8u).Word(0x77).Word(0x78);  // 2 of 8 words
    EXPECT_TRUE(Run(cut).vppJobs.empty());
    EXPECT_EQ(qvemu::VppRegisters(0)[10], 0x77u);
    EXPECT_EQ(qvemu::VppRegisters(0)[11], 0x78u);
    Block next;
    // The mark from the cut chunk outlives its submission and lands on the next job, which uses it
    // up: the first job here is malformed, the second is not.
    next.Word(0xC0000000u).Word(0xC0000000u);
    qvemu::Submission n = Run(next);
    ASSERT_EQ(n.vppJobs.size(), 2u);
    EXPECT_TRUE(n.vppJobs[0].malformed);
    EXPECT_FALSE(n.vppJobs[1].malformed);
}

TEST_F(VppBlockTest, OtherEnginesKeepTheirTable) {
    // The same words that copy on the VPP context are sent to engine 0, where they must neither
    // start a job nor touch B.
    Ctx other = CreateContext(node_, 0);
    Block b;
    b.Trb2(Nv12CopyTrb2()).Word(0xC0000000u);
    qvemu::Submission s = Run(b, &other);
    EXPECT_TRUE(s.vppJobs.empty());
    EXPECT_TRUE(BUntouched());
}

// Bad input: each row writes nothing and says why.
TEST_F(VppBlockTest, BadInputWritesNothingAndSaysWhy) {
    struct Row {
        const char* name;
        void (*change)(_Vpp_Global_regs_TRB2*);
        bool patchBases;
        VppReason why;
    };
    // The limits follow from 65536-byte allocations. Source pitch 2047 means 65504 bytes, so the
    // second row already runs out. A destination surface height of 256 rows puts the chroma plane
    // at byte 65536, just past the end. Destination pitch 1 is 32 bytes, less than the 64-byte
    // row.
    const Row rows[] = {
        {"no patch: base in no allocation", [](_Vpp_Global_regs_TRB2*) {}, false, VppReason::NoSourceAllocation},
        {"rows past the allocation", [](_Vpp_Global_regs_TRB2* r) { Trb2Set_gb_src_pitch(r, 2047); }, true,
         VppReason::SourceExtent},
        {"chroma rows past the allocation",
         [](_Vpp_Global_regs_TRB2* r) { Trb2Set_gb_scl_dst_sf_height(r, kAllocBytes / kPitch); }, true,
         VppReason::DestinationExtent},
        {"width 0", [](_Vpp_Global_regs_TRB2* r) { Trb2Set_gb_scl_dst_width(r, 0); }, true, VppReason::Geometry},
        {"pitch below one row", [](_Vpp_Global_regs_TRB2* r) { Trb2Set_gb_scl_dst_pitch(r, 1); }, true,
         VppReason::Geometry},
        {"pitch 0", [](_Vpp_Global_regs_TRB2* r) { Trb2Set_gb_src_pitch(r, 0); }, true, VppReason::Geometry},
        {"tiles past the allocation",
         [](_Vpp_Global_regs_TRB2* r) {
             // 1024 rows of 256 bytes need 262144 bytes for luma alone, four times the allocation.
             // The clip window and destination height grow along with the source to keep the job
             // 1:1; the source is still the surface named in the reason.
             Trb2Set_gb_src_tile(r, 1);
             Trb2Set_gb_src_height(r, 1024);
             Trb2Set_gb_cl_bottom(r, 1023);
             Trb2Set_gb_scl_dst_height(r, 1024);
         },
         true, VppReason::SourceExtent},
        {"rotation", [](_Vpp_Global_regs_TRB2* r) { Trb2Set_gb_rotation_mode(r, 1); }, true, VppReason::Rotation},
        {"YV12 destination", [](_Vpp_Global_regs_TRB2* r) { Trb2Set_gb_scl_dst_fmt(r, 9); }, true,
         VppReason::Format},
        {"code 12", [](_Vpp_Global_regs_TRB2* r) { Trb2Set_gb_src_fmt(r, 12), Trb2Set_gb_scl_dst_fmt(r, 12); }, true,
         VppReason::Format},
        {"RGB into NV12 in BLT mode", [](_Vpp_Global_regs_TRB2* r) { Trb2Set_gb_src_fmt(r, 3); }, true,
         VppReason::FormatPair},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from the image that is known to copy, so the change it makes is what
        // stops the job.
        _Vpp_Global_regs_TRB2 r = Nv12CopyTrb2();
        row.change(&r);
        Block b;
        // Without patches registers 0 and 4 stay 0, an address that belongs to no allocation.
        b.Trb2(r, row.patchBases).Word(0xC0000000u);
        ::testing::internal::CaptureStderr();
        qvemu::Submission s = Run(b);
        // The second run repeats the same failure only to see whether it warns again; the checks
        // below use the record of the first.
        Run(b);
        std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(s.vppJobs.size(), 1u);
        EXPECT_FALSE(s.vppJobs[0].performed);
        EXPECT_EQ(s.vppJobs[0].reason, row.why) << qvemu::VppReasonName(s.vppJobs[0].reason);
        EXPECT_EQ(s.vppJobs[0].pixelsWritten, 0u);
        EXPECT_TRUE(BUntouched());
        // Once per reason while the driver runs: the first row of a reason warns.
        size_t first = err.find("wrote nothing");
        // Several rows share a reason, such as Geometry, so a later one may print nothing and the
        // missing text is accepted. When the text is there, a second occurrence means the repeated
        // run warned too.
        if (first != std::string::npos) {
            EXPECT_EQ(err.find("wrote nothing", first + 1), std::string::npos) << err;
        }
    }
}

TEST_F(VppBlockTest, OffSwitchRecordsJobsWithoutDrawing) {
    Start(qvemu::ChipGen::TRB2, false);
    Block b;
    b.Trb2(Nv12CopyTrb2()).Word(0xC0000000u);
    ::testing::internal::CaptureStderr();
    qvemu::Submission s = Run(b);
    // A job skipped by the switch is no bad input, so it must not print a warning.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(s.vppJobs.size(), 1u);
    // The job is still classified although nothing is drawn, so the record keeps its use with
    // drawing off.
    EXPECT_EQ(s.vppJobs[0].kind, qvemu::VppJobKind::Copy);
    EXPECT_EQ(s.vppJobs[0].reason, VppReason::Disabled);
    EXPECT_TRUE(BUntouched());

    // The environment belongs to the whole process. Unsetting the variable below both checks that
    // drawing is on by default and keeps the switch from reaching tests that run later.
    setenv("QV_EMU_VPP", "0", 1);
    EXPECT_FALSE(qvemu::ConfigFromEnvironment().vppDraw);
    unsetenv("QV_EMU_VPP");
    EXPECT_TRUE(qvemu::ConfigFromEnvironment().vppDraw);
}

}  // namespace
}  // namespace emu
