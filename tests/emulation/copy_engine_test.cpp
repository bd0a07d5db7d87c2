// The copy engine of the stand-in through raw submissions: its register
// file, fills by pixel size, the write mask by byte lane, a copy within one
// allocation, the operations it refuses (with nothing written), and a walk
// over the draw, flag-fill, operation and dispatch packets that stays in step.
#include "emu_helpers.h"

namespace emu {
namespace {

using qvemu::CopyEngineReason;

// The out-of-range cases below are built around this size: 64 rows of 1024 bytes fill an
// allocation exactly, and a 65th row lies beyond it.
constexpr uint32_t kAllocBytes = 65536;

// Gives the format code for a pixel size in bits. 128 is served by the default branch, as is every
// size not listed, so callers should pass only 8, 16, 32, 64 or 128.
uint32_t FormatCode(uint32_t bpp) {
    switch (bpp) {
    case 8: return 61;
    case 16: return 82;
    case 32: return 80;
    case 64: return 11;
    default: return 3;
    }
}
// Packs the format code from bit 20 upwards and the row length in bytes below it: Linear(32, 256)
// is 80 << 20 | 256 = 0x05000100. The row length must stay within 20 bits or it would run into the
// format code.
uint32_t Linear(uint32_t bpp, uint32_t rowBytes) { return FormatCode(bpp) << 20 | rowBytes; }
// Bit 27 marks a tiled surface, and the low bits then count tiles per row instead of bytes. The
// codes from FormatCode fit in seven bits, 20 to 26, so they leave bit 27 free.
uint32_t Tiles(uint32_t bpp, uint32_t perRow) { return FormatCode(bpp) << 20 | 1u << 27 | perRow; }

// Command words as the library's copy engine writes them.
constexpr uint32_t kFill = 0xBDF033C0;
constexpr uint32_t kVideoCopy = 0xBDCC3080;
// The host format sits from bit 6 upwards: HostCopy(12) is 0xBDCC3300. kVideoCopy is the same word
// with 2 in that field.
uint32_t HostCopy(uint32_t hostFormat) { return 0xBDCC3000 | hostFormat << 6; }
// Also used for sizes, with the width as x and the height as y: Point(3, 2) is 0x00020003.
uint32_t Point(uint32_t x, uint32_t y) { return y << 16 | x; }

// A command buffer with its patch entries; allocation-list entry 1 is the
// first allocation of the fixture, entry 2 the second.
struct Buffer {
    // Four header words come first, so the first packet added starts at word 4, byte 16.
    std::vector<uint32_t> w{0, 0, 0x10032009, 0};
    std::vector<qvemu::PatchListEntry> patches;

    // Writes one copy-engine register: the number is shifted into the command word, so Reg(4, v)
    // gives 0x30000410 followed by v. Returning the buffer lets packets be chained in submission
    // order.
    Buffer& Reg(uint32_t reg, uint32_t value) {
        w.push_back(0x30000400u | reg << 2);
        w.push_back(value);
        return *this;
    }
    // An address register (17 or 19) naming allocation entry `entry` at a
    // byte offset, then the zero high dword.
    Buffer& Address(uint32_t reg, uint32_t entry, uint32_t offset) {
        w.push_back(0x30000400u | reg << 2);
        // The patch position is taken after the command word is in and before the address word is
        // added, so w.size() * 4 is the byte offset of the word to patch. Directly after the
        // header that is 5 * 4 = 20. Moving this line would patch a neighbouring word.
        patches.push_back({entry, 0, reg == 19 ? 2u : 1u, offset, static_cast<uint32_t>(w.size() * 4), 0});
        w.push_back(offset);
        w.push_back(0);
        return *this;
    }
    Buffer& Blit(uint32_t command, uint32_t source, uint32_t destination, uint32_t size) {
        w.insert(w.end(), {command, source, destination, size});
        return *this;
    }
    // The low bits of the command word carry the number of data words. For a host copy this packet
    // has to follow the blit directly.
    Buffer& Inline(const std::vector<uint32_t>& data) {
        w.push_back(0xC0000000u | static_cast<uint32_t>(data.size()));
        w.insert(w.end(), data.begin(), data.end());
        return *this;
    }
    // The registers of a fill of the first allocation.
    Buffer& FillSetup(uint32_t surface, uint32_t colour, uint32_t mask = 0xFFFFFFFF, uint32_t offset = 0) {
        // One packet writes four registers in a row, starting at register 5. The colour is the
        // third value and so lands in register 7, the register 0x3000041C writes in the tests
        // below.
        w.insert(w.end(), {0x30030414, 0xFFFFFFFF, 0xFFFFFFFF, colour, 0});
        Address(19, 1, offset);
        return Reg(20, surface).Reg(4, mask);
    }
};

class CopyEngineTest : public EmuTest {
protected:
    void SetUp() override {
        EmuTest::SetUp();
        node_ = Device();
        ctx_ = CreateContext(node_, 0);
        ASSERT_EQ(ctx_.status, kOk);
        ASSERT_EQ(CreateAllocation(node_, kAllocBytes, &a_), kOk);
        ASSERT_EQ(CreateAllocation(node_, kAllocBytes, &b_), kOk);
    }

    // Submits a buffer and returns the record of what the emulation did with it. Older records are
    // cleared first, so the last one belongs to this call. The commands, allocation list and patch
    // list are copied into the context's own memory, and the request then passes only handles,
    // sizes and counts. Without a context argument the fixture's context is used, which keeps its
    // registers from one call to the next.
    qvemu::Submission Run(const Buffer& b, const Ctx* ctx = nullptr, uint32_t flags = 0) {
        const Ctx& c = ctx ? *ctx : ctx_;
        qvemu::ClearRecords();
        std::memcpy(c.commands, b.w.data(), b.w.size() * 4);
        // Entry 0 names no allocation, which is why the patch entries in Buffer count from 1.
        qvemu::AllocationListEntry entries[3] = {{0, 0}, {a_, 1}, {b_, 0}};
        std::memcpy(c.allocationList, entries, sizeof entries);
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!b.patches.empty())
            std::memcpy(c.patchList, b.patches.data(), b.patches.size() * sizeof(qvemu::PatchListEntry));
        Esc e(10);
        Put32(e.in, 8, node_.device);
        Put32(e.in, 12, c.handle);
        Put32(e.in, 16, static_cast<uint32_t>(b.w.size() * 4));
        Put32(e.in, 24, 3);
        Put32(e.in, 28, static_cast<uint32_t>(b.patches.size()));
        Put32(e.in, 52, flags);
        // EXPECT is used because a fatal ASSERT cannot appear in a function that returns a value.
        EXPECT_EQ(Send(node_.fd, e), 0);
        EXPECT_EQ(e.Status(), kOk);
        auto subs = qvemu::Submissions();
        return subs.empty() ? qvemu::Submission{} : subs.back();
    }

    // The one copy-engine operation of a submission.
    qvemu::CopyEngineOp Only(const qvemu::Submission& s) {
        EXPECT_EQ(s.copyEngineOps.size(), 1u) << qvemu::Decode(s);
        return s.copyEngineOps.empty() ? qvemu::CopyEngineOp{} : s.copyEngineOps[0];
    }

    uint8_t* A() { return static_cast<uint8_t*>(qvemu::AllocationMemory(a_)); }
    uint8_t* B() { return static_cast<uint8_t*>(qvemu::AllocationMemory(b_)); }

    Node node_;
    Ctx ctx_;
    uint32_t a_ = 0, b_ = 0;
};

TEST_F(CopyEngineTest, FillGivesEachPixelTheLowBitsOfTheColourAndZerosBeyond) {
    for (uint32_t bpp : {8u, 16u, 32u, 64u, 128u}) {
        // The background pattern makes a write outside the rectangle visible.
        std::memset(A(), 0xAA, kAllocBytes);
        Buffer b;
        b.FillSetup(Linear(bpp, 256), 0x11223344).Blit(kFill, 0, Point(1, 2), Point(3, 2));
        qvemu::Submission s = Run(b);
        qvemu::CopyEngineOp op = Only(s);
        EXPECT_TRUE(op.performed) << qvemu::Decode(s);
        EXPECT_EQ(op.kind, qvemu::CopyEngineKind::Fill);
        EXPECT_EQ(op.destination, a_);
        EXPECT_EQ(op.colour, 0x11223344u);
        const uint32_t bytes = bpp / 8;
        // The colour's bytes in memory order, lowest first.
        const uint8_t colour[4] = {0x44, 0x33, 0x22, 0x11};
        for (uint32_t y = 0; y < 5; ++y)
            for (uint32_t x = 0; x < 6; ++x)
                for (uint32_t k = 0; k < bytes; ++k) {
                    // The loops go one pixel beyond the 3 by 2 rectangle on each side of it, and
                    // one row more above, so an error at an edge shows up.
                    bool inside = x >= 1 && x < 4 && y >= 2 && y < 4;
                    // Pixels wider than the 32-bit colour are padded with zeros. At 16 bpp, pixel
                    // (1, 2) starts at byte 2 * 256 + 1 * 2 = 514 and holds 0x44, 0x33; at 64 bpp,
                    // bytes 4 to 7 of a pixel are 0.
                    uint8_t want = !inside ? 0xAA : k < 4 ? colour[k] : 0;
                    ASSERT_EQ(A()[y * 256 + x * bytes + k], want) << bpp << " bpp (" << x << "," << y << ") byte " << k;
                }
    }
}

// The mask byte for a memory byte is chosen by the low two bits of its address, whatever the pixel
// size. With 0xF0F0F0F0, byte 0 takes its high half from the colour 0x44 and its low half from the
// old 0xAA, giving 0x4A. With 0xFF000000 only bytes 3 and 7 change: to 0x11 at 32 bpp, but to 0x44
// at 8 bpp, where each byte is a whole pixel.
TEST_F(CopyEngineTest, WriteMaskSelectsBitsByByteLaneOfTheAddress) {
    struct {
        uint32_t mask;
        uint32_t bpp;
        uint8_t want[8];  // bytes 0-7 of the allocation after a fill of x 0-7 (8 bpp) or 0-1 (32 bpp)
    } cases[] = {
        {0xF0F0F0F0, 32, {0x4A, 0x3A, 0x2A, 0x1A, 0x4A, 0x3A, 0x2A, 0x1A}},
        {0xFF000000, 32, {0xAA, 0xAA, 0xAA, 0x11, 0xAA, 0xAA, 0xAA, 0x11}},
        {0xFF000000, 8, {0xAA, 0xAA, 0xAA, 0x44, 0xAA, 0xAA, 0xAA, 0x44}},
        {0x0000FF00, 8, {0xAA, 0x44, 0xAA, 0xAA, 0xAA, 0x44, 0xAA, 0xAA}},
    };
    for (const auto& c : cases) {
        std::memset(A(), 0xAA, kAllocBytes);
        Buffer b;
        // Eight 8-bit pixels and two 32-bit pixels both cover bytes 0 to 7, the range compared
        // below.
        b.FillSetup(Linear(c.bpp, 256), 0x11223344, c.mask).Blit(kFill, 0, 0, Point(c.bpp == 8 ? 8 : 2, 1));
        ASSERT_TRUE(Only(Run(b)).performed);
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(A()[k], c.want[k]) << "mask " << std::hex << c.mask << " bpp " << std::dec << c.bpp << " byte " << k;
    }
}

TEST_F(CopyEngineTest, RegisterFileIsPerContextAndPersistsAcrossSubmissions) {
    Buffer setup;
    setup.FillSetup(Linear(32, 64), 0x01020304);
    // A masked write changes the colour's high half only.
    setup.w.insert(setup.w.end(), {0x3100041C, 0xAABB0000, 0xFFFF0000});
    // Register writes alone record no operation, but their values must remain for the next
    // submission.
    EXPECT_TRUE(Run(setup).copyEngineOps.empty());

    Buffer blit;
    // This buffer carries no setup and no patches, so the fill can succeed only with the
    // destination, surface, colour and mask left by the submission before it.
    blit.Blit(kFill, 0, 0, Point(1, 1));
    qvemu::CopyEngineOp op = Only(Run(blit));
    EXPECT_TRUE(op.performed);
    EXPECT_EQ(op.destination, a_);
    EXPECT_EQ(op.colour, 0xAABB0304u);
    EXPECT_EQ(Get32(A(), 0), 0xAABB0304u);

    // Another context starts from a zero register file.
    Ctx other = CreateContext(node_, 0);
    op = Only(Run(blit, &other));
    EXPECT_FALSE(op.performed);
    EXPECT_EQ(op.reason, CopyEngineReason::NoAddressPatch);

    // An address written without a patch entry names no allocation any more.
    Buffer bare;
    // Writing the address register drops the link to a_ left by the setup buffer, so the fill is
    // refused and reports destination 0 instead of reusing the old allocation.
    bare.Reg(19, 0x1000).Blit(kFill, 0, 0, Point(1, 1));
    op = Only(Run(bare));
    EXPECT_EQ(op.reason, CopyEngineReason::NoAddressPatch);
    EXPECT_EQ(op.destination, 0u);
}

TEST_F(CopyEngineTest, CopyWithinOneAllocationReadsTheWholeSourceFirst) {
    // Gives the 256 source bytes distinct values, so a byte taken from a wrong place is
    // recognised.
    for (uint32_t i = 0; i < 4 * 64; ++i)
        A()[i] = static_cast<uint8_t>(i + 1);
    // The snapshot has to be taken before Run and spans five rows, because the copy reaches row 4.
    std::vector<uint8_t> before(A(), A() + 5 * 64);
    Buffer b;
    // Source and destination both name allocation entry 1, so the two rectangles overlap.
    b.Address(17, 1, 0).Reg(18, Linear(8, 64)).Address(19, 1, 0).Reg(20, Linear(8, 64)).Reg(4, 0xFFFFFFFF);
    b.Blit(kVideoCopy, Point(0, 0), Point(2, 1), Point(60, 4));  // rows 0-3 into rows 1-4, two bytes on
    qvemu::Submission s = Run(b);
    qvemu::CopyEngineOp op = Only(s);
    ASSERT_TRUE(op.performed) << qvemu::Decode(s);
    EXPECT_EQ(op.kind, qvemu::CopyEngineKind::VideoCopy);
    EXPECT_EQ(op.source, a_);
    for (uint32_t y = 0; y < 5; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            bool inside = y >= 1 && x >= 2 && x < 62;
            // Byte (4, 2) must hold the original byte (2, 1), which is 67. A copy that wrote row 1
            // before reading it would put 1 there, the value that had just come from (0, 0).
            uint8_t want = inside ? before[(y - 1) * 64 + x - 2] : before[y * 64 + x];
            ASSERT_EQ(A()[y * 64 + x], want) << "(" << x << "," << y << ")";
        }
}

TEST_F(CopyEngineTest, RefusedOperationsWriteNothingAndSayWhy) {
    struct Case {
        const char* what;
        Buffer buffer;
        CopyEngineReason reason;
    };
    // Copies from the second allocation to the first with valid defaults, so that a case spoils
    // just the argument it is about.
    auto copy = [](uint32_t srcSurface, uint32_t dstSurface, uint32_t size, uint32_t command = kVideoCopy,
                   uint32_t dstOffset = 0) {
        Buffer b;
        b.Address(17, 2, 0).Reg(18, srcSurface).Address(19, 1, dstOffset).Reg(20, dstSurface).Reg(4, 0xFFFFFFFF);
        return b.Blit(command, 0, 0, size);
    };
    // A host copy takes its pixels from the command buffer. With null data a drain packet takes
    // the place of the inline packet, so the blit is followed by something other than its pixels.
    auto host = [](uint32_t hostFormat, uint32_t dstSurface, uint32_t size, const std::vector<uint32_t>* data) {
        Buffer b;
        b.Address(19, 1, 0).Reg(20, dstSurface).Reg(4, 0xFFFFFFFF).Blit(HostCopy(hostFormat), 0, 0, size);
        if (data)
            b.Inline(*data);
        else
            b.w.push_back(0xD0140000);
        return b;
    };
    const std::vector<uint32_t> four(4, 0x55555555);
    // Each case breaks one rule. The linear rectangle needs 65 * 1024 = 66560 bytes of 65536. The
    // tiled one has 128 pixels of 4 bytes on 129 rows, 66048 bytes, too many for any layout. The
    // raster case changes only the byte 0xCC of the copy command to 0x66. The short host copy
    // needs five 32-bit words and gets four.
    std::vector<Case> cases = {
        {"destination address without patch entry",
         Buffer().Reg(19, 0x1000).Reg(20, Linear(32, 64)).Blit(kFill, 0, 0, Point(1, 1)),
         CopyEngineReason::NoAddressPatch},
        {"linear rectangle past the allocation's end", copy(Linear(8, 1024), Linear(8, 1024), Point(16, 65)),
         CopyEngineReason::OutsideAllocation},
        {"tiled rectangle past the allocation's end", copy(Tiles(32, 2), Tiles(32, 2), Point(128, 129)),
         CopyEngineReason::OutsideAllocation},
        {"offset past the allocation's end", copy(Linear(8, 64), Linear(8, 64), Point(1, 1), kVideoCopy, kAllocBytes),
         CopyEngineReason::OutsideAllocation},
        {"source colour key", copy(Linear(32, 64), Linear(32, 64), Point(1, 1), kVideoCopy | 0x10),
         CopyEngineReason::ColourKey},
        {"raster operation 0x66", copy(Linear(32, 64), Linear(32, 64), Point(1, 1), 0xBD663080),
         CopyEngineReason::RasterOperation},
        {"format code 0", copy(Linear(32, 64), 64, Point(1, 1)), CopyEngineReason::FormatCode},
        {"unknown format code", copy(81u << 20 | 64, Linear(32, 64), Point(1, 1)), CopyEngineReason::FormatCode},
        {"pixel sizes differ", copy(Linear(32, 64), Linear(16, 64), Point(1, 1)), CopyEngineReason::PixelSizes},
        {"host format 32 bits into 16", host(12, Linear(16, 64), Point(2, 1), &four), CopyEngineReason::HostFormat},
        {"host format 16 bits into 32", host(11, Linear(32, 64), Point(2, 1), &four), CopyEngineReason::HostFormat},
        {"host copy without inline data", host(12, Linear(32, 64), Point(2, 1), nullptr),
         CopyEngineReason::InlineData},
        {"short inline data", host(12, Linear(32, 64), Point(5, 1), &four), CopyEngineReason::InlineData},
        {"tiles per row 0", copy(Tiles(32, 0), Tiles(32, 1), Point(1, 1)), CopyEngineReason::Geometry},
        {"row length 0 over two rows", copy(Linear(8, 64), Linear(8, 0), Point(1, 2)), CopyEngineReason::Geometry},
    };
    for (Case& c : cases) {
        std::memset(A(), 0xAA, kAllocBytes);
        // The source differs from the destination's 0xAA, so even one copied byte would be
        // noticed.
        std::memset(B(), 0x77, kAllocBytes);
        qvemu::Submission s = Run(c.buffer);
        qvemu::CopyEngineOp op = Only(s);
        EXPECT_FALSE(op.performed) << c.what;
        EXPECT_EQ(op.reason, c.reason) << c.what << "\n" << qvemu::Decode(s);
        // The result is gathered in one flag so that a stray write gives one failure per case and
        // not thousands.
        bool untouched = true;
        for (uint32_t i = 0; i < kAllocBytes; ++i)
            untouched = untouched && A()[i] == 0xAA;
        EXPECT_TRUE(untouched) << c.what;
        // The decoded text must give the same reason as the record, since it is what a person
        // reads when a submission fails.
        EXPECT_NE(qvemu::Decode(s).find(std::string("not carried out (") + qvemu::CopyEngineReasonName(c.reason)),
                  std::string::npos)
            << c.what;
    }

    // Limits that are not faults: one row of row length 0, an empty rectangle.
    Buffer oneRow = copy(Linear(8, 64), Linear(8, 0), Point(4, 1));
    // A single row never steps to a next one, so row length 0 does no harm here, while the same
    // surface with two rows is refused above.
    EXPECT_TRUE(Only(Run(oneRow)).performed);
    Buffer empty = copy(Linear(8, 64), Linear(8, 64), Point(0, 7));
    // A width of 0 counts as carried out although there is nothing to write, whatever the height.
    EXPECT_TRUE(Only(Run(empty)).performed);
    // Null hardware runs nothing.
    Buffer fill;
    fill.FillSetup(Linear(32, 64), 1).Blit(kFill, 0, 0, Point(1, 1));
    std::memset(A(), 0xAA, 4);
    // Bit 3 of the submission flags asks for null hardware: the request still succeeds, but no
    // operation is recorded and memory keeps its pattern.
    EXPECT_TRUE(Run(fill, nullptr, 1u << 3).copyEngineOps.empty());
    EXPECT_EQ(Get32(A(), 0), 0xAAAAAAAAu);
}

// Start and size of 65535 reach row 131069. With a row length of 1048575 bytes the end offset is
// about 137 billion, far beyond 32 bits; a wrapped product could land inside the allocation and
// let the fill through.
TEST_F(CopyEngineTest, LargestRectanglesAreCheckedInSixtyFourBits) {
    Buffer b;
    b.FillSetup(Tiles(128, 1023), 0).Blit(kFill, 0, Point(65535, 65535), Point(65535, 65535));
    EXPECT_EQ(Only(Run(b)).reason, CopyEngineReason::OutsideAllocation);
    Buffer l;
    l.FillSetup(Linear(128, 0xFFFFF), 0).Blit(kFill, 0, Point(65535, 65535), Point(65535, 65535));
    EXPECT_EQ(Only(Run(l)).reason, CopyEngineReason::OutsideAllocation);
}

TEST_F(CopyEngineTest, WalkStaysInStepOverDrawFlagFillOperationAndDispatchPackets) {
    // Operands that look like register writes to the copy engine: a walk out
    // of step would take them for a colour or a mask.
    Buffer b;
    b.FillSetup(Linear(32, 64), 0x12345678);
    // If the walk took this packet for a single word, 0x3000041C would be read as a colour write
    // that swallows the next packet's first word, and the colour check below would fail.
    b.w.insert(b.w.end(), {0x50300000, 0x3000041C});                          // draw
    b.w.insert(b.w.end(), {0xD8404002, 0x3000041C, 0x0000000F});              // flag fill
    b.w.insert(b.w.end(), {0xD8D01000, 0x30000410, 0x30000410});              // instruction-cache invalidate
    b.w.insert(b.w.end(), {0xDC30F000, 0x3000041C, 0x30000410, 0x3000041C});  // clear operation
    b.w.insert(b.w.end(), {0xE0000006, 0x30000410, 0x3000041C, 1});           // dispatch
    b.Blit(kFill, 0, 0, Point(1, 1));
    qvemu::Submission s = Run(b);
    qvemu::CopyEngineOp op = Only(s);
    EXPECT_TRUE(op.performed) << qvemu::Decode(s);
    EXPECT_EQ(op.colour, 0x12345678u);
    EXPECT_EQ(op.mask, 0xFFFFFFFFu);
    EXPECT_EQ(Get32(A(), 0), 0x12345678u);
    std::string text = qvemu::Decode(s);
    // The operands must come out as plain numbers of their own packet: 805307420 is 0x3000041C and
    // 805307408 is 0x30000410.
    for (const char* name : {"draw count 805307420", "flagfill count 2", "icache 0x30000410", "op code 0xF a 0 b 0",
                             "dispatch groups 805307408 x 805307420 x 1", "carried out: blit at"})
        EXPECT_NE(text.find(name), std::string::npos) << name << "\n" << text;
}

TEST_F(CopyEngineTest, FlagFillWritesItsUnitsWhereItsAddressIsPatched) {
    std::memset(A(), 0xAA, kAllocBytes);
    Buffer b;
    b.w.insert(b.w.end(), {0xD8404002, 32, 0x0000000F});
    // The patch names the middle of the three words just added, the address. With four header
    // words that is (7 - 2) * 4 = byte 20. The entry has to be built before the next packet is
    // added, or the position would be wrong.
    b.patches.push_back({1, 0, 2u, 32, static_cast<uint32_t>((b.w.size() - 2) * 4), 0});
    b.w.insert(b.w.end(), {0xD8404001, 0, 0x0000000F});  // no patch entry: nothing
    b.w.insert(b.w.end(), {0xD8404FFF, 0, 0x0000000F});  // past the allocation: nothing
    // The fill starts 32 bytes before the end, where one unit would still fit but 4095 units do
    // not.
    b.patches.push_back({1, 0, 2u, kAllocBytes - 32, static_cast<uint32_t>((b.w.size() - 2) * 4), 0});
    qvemu::Submission s = Run(b);
    ASSERT_EQ(3u, s.flagFills.size()) << qvemu::Decode(s);
    EXPECT_TRUE(s.flagFills[0].performed);
    EXPECT_EQ(2u, s.flagFills[0].count);
    EXPECT_EQ(a_, s.flagFills[0].allocation);
    EXPECT_FALSE(s.flagFills[1].performed);
    EXPECT_FALSE(s.flagFills[2].performed);
    // A unit is 32 bytes: two units from offset 32 cover bytes 32 to 95, and each of their words
    // receives the value 0xF.
    for (uint32_t i = 0; i < 128; i += 4)
        EXPECT_EQ(i >= 32 && i < 96 ? 0xFu : 0xAAAAAAAAu, Get32(A(), i)) << i;
    // This word lies in the first unit of the refused fill, so it shows that a fill that is too
    // long is dropped whole and not cut to fit.
    EXPECT_EQ(0xAAAAAAAAu, Get32(A(), kAllocBytes - 4));
}

}  // namespace
}  // namespace emu
