// Golden-word tests of the GPU command encodings.
#include "Korvel/Server/hwm_cmd_encode.h"

#include <gtest/gtest.h>

#include <cstring>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Compares the encoders' output word for word with fixed expected values, so a changed bit in a
// packet fails a test. Encoders take a pointer to a cursor, write there and advance it, which lets
// several calls on one Buffer append to a single stream. Encoders that need precomputed words read
// them from templates, which the fixture fills before each test and which are refused while still
// zeroed. Refused calls must leave both cursor and buffer as they were. The two revision constants
// select the two sides of every revision-dependent choice.
constexpr uint32_t kRevPass = 0x1;     // revision bit with one of bits 0-11 set
// 0x1000 is bit 12, the first bit above the tested bits 0-11.
constexpr uint32_t kRevFail = 0x1000;  // chip 23, revision 4
// Expected packets must not end in this word, since untouchedFrom takes any other value beyond the
// cursor as a stray write.
constexpr uint32_t kPoison = 0xA5A5A5A5u;

using Words = std::vector<uint32_t>;

// A command buffer with a poisoned tail so that writes past the encoder's
// length show up.
class Buffer {
public:
    Buffer() : words_(512, kPoison), cursor_(words_.data()) {}
    // Hands out the address of the cursor itself, so each encoder moves it and the next call
    // continues where the last one stopped.
    uint32_t** cursor() { return &cursor_; }
    uint32_t* start() { return words_.data(); }
    size_t written() const { return (size_t)(cursor_ - words_.data()); }
    Words contents() const { return Words(words_.begin(), words_.begin() + written()); }
    // Scans from index i to the end of the 512 words, so untouchedFrom(0) means that nothing at
    // all was written.
    bool untouchedFrom(size_t i) const
    {
        for (size_t k = i; k < words_.size(); ++k)
            if (words_[k] != kPoison) return false;
        return true;
    }

private:
    // The vector is declared before the cursor because members are built in declaration order and
    // the cursor is taken from its data. It must never be resized, or the cursor would dangle.
    Words words_;
    uint32_t* cursor_;
};

// Comparing hex strings makes a failed check print the words as they appear in the tables rather
// than in decimal.
std::string Hex(const Words& w)
{
    std::string s;
    // Eight digits, a space and the terminator need 10 bytes, so 16 is enough for any 32-bit word.
    char buf[16];
    for (uint32_t v : w) {
        snprintf(buf, sizeof(buf), "%08X ", v);
        s += buf;
    }
    return s;
}

// The macro is variadic because the commas inside a braced word list would otherwise split it into
// separate arguments. Besides the contents, it checks that nothing was written past the cursor.
#define EXPECT_WORDS(buffer, ...)                                                    \
    do {                                                                             \
        const Words expected_ = __VA_ARGS__;                                         \
        EXPECT_EQ(Hex((buffer).contents()), Hex(expected_));                         \
        EXPECT_TRUE((buffer).untouchedFrom((buffer).written()));                     \
    } while (0)

// Refills the templates for each test, so a test may rely on them being ready; tests of the
// unready state build their own zeroed copy.
class HwmCmdEncode : public ::testing::Test {
protected:
    void SetUp() override { hwmInitCmdTemplates_krv(&t_); }
    HWM_CMD_TEMPLATES_KRV t_;
};

// ---------------------------------------------------------------------------
// Headers
// ---------------------------------------------------------------------------

TEST(HwmCmdHeaders, RegisterHeadersAsTable)
{
    struct Case {
        uint32_t block, reg, count, regWrite, maskedWrite;
    };
    // A header holds count - 1 from bit 16, the block from bit 10 and the register from bit 2. For
    // block 1, register 5, count 4 that is 3 << 16 | 0x400 | 0x14 = 0x30414, giving 0x30030414.
    // The masked form differs only in bit 24. Rows 63/255 and count 256 sit at the upper limits of
    // the fields.
    const Case cases[] = {
        {1, 5, 4, 0x30030414u, 0x31030414u},
        {8, 16, 1, 0x30002040u, 0x31002040u},
        {63, 255, 1, 0x3000FFFCu, 0x3100FFFCu},
        {0, 0, 256, 0x30FF0000u, 0x31FF0000u},
        {7, 1, 8, 0x30071C04u, 0x31071C04u},
        {7, 19, 8, 0x30071C4Cu, 0x31071C4Cu},
        {25, 12, 1, 0x30006430u, 0x31006430u},  // range 3 of the memory ranges
        {0, 5, 1, 0x30000014u, 0x31000014u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hwmRegWriteHeader_krv(c.block, c.reg, c.count), c.regWrite)
            << c.block << "." << c.reg;
        EXPECT_EQ(hwmMaskedWriteHeader_krv(c.block, c.reg, c.count), c.maskedWrite)
            << c.block << "." << c.reg;
    }
    // Store headers use the same layout: register 92 gives 92 * 4 = 0x170 and count 32 gives 0x1F.
    // The last argument lands in bit 0, as the two block 29 lines show.
    EXPECT_EQ(hwmRegStoreHeader_krv(0, 92, 32, 0), 0x841F0170u);
    EXPECT_EQ(hwmRegStoreHeader_krv(0, 98, 32, 0), 0x841F0188u);
    EXPECT_EQ(hwmRegStoreHeader_krv(29, 0, 20, 0), 0x84137400u);
    EXPECT_EQ(hwmRegStoreHeader_krv(29, 0, 20, 1), 0x84137401u);
    // Argument 18 selects the store at register 92, while 22 and 23 select the one at register 98,
    // both with 32 registers.
    EXPECT_EQ(hwmTimeStampStoreHeader_krv(18), 0x841F0170u);
    EXPECT_EQ(hwmTimeStampStoreHeader_krv(22), 0x841F0188u);
    EXPECT_EQ(hwmTimeStampStoreHeader_krv(23), 0x841F0188u);
}

TEST(HwmCmdHeaders, RegisterWritesAtCursor)
{
    Buffer b;
    const uint32_t values[3] = {0x11, 0x22, 0x33};
    ASSERT_EQ(hwmEncodeRegWrite_krv(1, 5, 3, values, b.cursor()), QV_OK);
    // A masked write takes two words per register, so a count of 2 consumes all four entries.
    const uint32_t pairs[4] = {0xE00000u, 0x00FFFFFFu, 7u, 0x00FFFFFFu};
    ASSERT_EQ(hwmEncodeMaskedWrite_krv(10, 2, 2, pairs, b.cursor()), QV_OK);
    // The single-register form takes its two words as arguments and uses count 1, which is encoded
    // as 0 in the header.
    ASSERT_EQ(hwmEncodeMaskedWrite1_krv(0, 0, 0x8, 0xE, b.cursor()), QV_OK);
    EXPECT_WORDS(b, {0x30020414u, 0x11, 0x22, 0x33, 0x31012808u, 0xE00000u, 0x00FFFFFFu, 7u,
                     0x00FFFFFFu, 0x31000000u, 0x8, 0xE});
}

TEST(HwmCmdHeaders, BadRegisterFieldsAreRefusedWithoutWriting)
{
    // Only two values are supplied although one row asks for 257 registers, so the count has to be
    // refused before the array is read.
    const uint32_t values[2] = {1, 2};
    struct Case {
        uint32_t block, reg, count;
    };
    // Each row breaks one limit: block at most 63, register at most 255, count from 1 to 256. A
    // larger block or register would spill into neighbouring header bits, and a count of 0 would
    // wrap when 1 is subtracted.
    const Case bad[] = {{64, 0, 1}, {0, 256, 1}, {0, 0, 0}, {0, 0, 257}};
    for (const Case& c : bad) {
        Buffer b;
        EXPECT_EQ(hwmEncodeRegWrite_krv(c.block, c.reg, c.count, values, b.cursor()),
                  QV_E_INVALIDARG);
        EXPECT_EQ(hwmEncodeMaskedWrite_krv(c.block, c.reg, c.count, values, b.cursor()),
                  QV_E_INVALIDARG);
        EXPECT_EQ(hwmEncodeRegStore_krv(c.block, c.reg, c.count, 0, 0, b.cursor(), nullptr),
                  QV_E_INVALIDARG);
        EXPECT_EQ(b.written(), 0u);
        EXPECT_TRUE(b.untouchedFrom(0));
    }
    Buffer b;
    EXPECT_EQ(hwmEncodeRegWrite_krv(0, 0, 1, nullptr, b.cursor()), QV_E_INVALIDARG);
    EXPECT_EQ(hwmEncodeRegWrite_krv(0, 0, 1, values, nullptr), QV_E_INVALIDARG);
    // The cursor can be missing at two levels, as a null pointer or as a pointer to a null cursor.
    // Both are refused, and the null cursor is not advanced.
    uint32_t* nullCursor = nullptr;
    EXPECT_EQ(hwmEncodeRegWrite_krv(0, 0, 1, values, &nullCursor), QV_E_INVALIDARG);
    EXPECT_EQ(nullCursor, nullptr);
}

// ---------------------------------------------------------------------------
// Fences and waits
// ---------------------------------------------------------------------------

TEST(HwmCmdTables, RoutesDependenciesAndStations)
{
    // Indexed by fence type. Types 1 and 8 have route 0, and they are the ones whose fence is
    // followed by a trailer word in the tests below.
    const uint32_t routes[11] = {3, 0, 2, 10, 4, 9, 5, 7, 0, 4, 7};
    for (int t = 0; t < 11; ++t) EXPECT_EQ(hwmTypeToRouteIdTbl[t], routes[t]) << t;

    // The ones of the dependency table; everything else is 0.
    bool one[11][11] = {};
    // Types 0 to 8 depend on themselves, but 9 and 10 do not, so rows 9 and 10 are entirely zero.
    for (int t = 0; t <= 8; ++t) one[t][t] = true;
    // Types 1 and 8 depend on each other in both directions, whereas the type 9 entries set next
    // run one way only: rows 4, 6 and 7 have them, row 9 has none.
    one[1][8] = one[8][1] = true;
    one[4][9] = one[6][9] = one[7][9] = true;
    for (int w = 0; w < 11; ++w)
        for (int f = 0; f < 11; ++f)
            EXPECT_EQ(hwmTypeDependentTbl[w][f], one[w][f] ? 1u : 0u) << w << "," << f;

    struct Case {
        uint32_t unit, pass, fail;
    };
    // Units 1, 2 and 3 share station 1 when the revision test passes and move to 3, 4 and 3 when
    // it fails. Units 0, 4 and 5 keep their station either way.
    const Case stations[] = {{0, 0, 0}, {1, 1, 3}, {2, 1, 4}, {3, 1, 3}, {4, 1, 1}, {5, 5, 5}};
    for (const Case& c : stations) {
        EXPECT_EQ(hwmWaitStationForUnit_krv(kRevPass, c.unit), c.pass) << c.unit;
        EXPECT_EQ(hwmWaitStationForUnit_krv(kRevFail, c.unit), c.fail) << c.unit;
    }
    // Unit 6 is one past the last and yields the invalid marker, which is why the wait encoders
    // below refuse it.
    EXPECT_EQ(hwmWaitStationForUnit_krv(kRevPass, 6), HWM_WAIT_STATION_INVALID);
    // The revision test looks at bits 0-11 only: chip 23 revision 3 passes,
    // revision 4 fails.
    EXPECT_EQ(hwmRevisionTestPasses_krv(256u << 3), 1u);
    EXPECT_EQ(hwmRevisionTestPasses_krv(256u << 4), 0u);
    // Bit 16 lies above the tested range, so higher revision bits do not bring the pass back.
    EXPECT_EQ(hwmRevisionTestPasses_krv(0x10000u), 0u);
}

TEST_F(HwmCmdEncode, InternalFencePerType)
{
    // Value 0x12345 travels as 0x2345 in bits 20-5: 0x468A0 | type.
    struct Case {
        uint32_t type;
        Words words;
    };
    // The type sits in the low bits of the second word and its route from bit 10 of the header:
    // type 3 has route 10, and 10 << 10 = 0x2800 gives 0x64442800. The third word of types 1 and 8
    // is the route-0 trailer.
    const Case cases[] = {
        {0, {0x64040C00u, 0x000468A0u}},
        {1, {0x64040000u, 0x000468A1u, 0xEF000400u}},
        {2, {0x64440800u, 0x000468A2u}},
        {3, {0x64442800u, 0x000468A3u}},
        {4, {0x64441000u, 0x000468A4u}},
        {5, {0x64442400u, 0x000468A5u}},
        {6, {0x64441400u, 0x000468A6u}},
        {7, {0x64441C00u, 0x000468A7u}},
        {8, {0x64000000u, 0x000468A8u, 0xEF000400u}},
        {9, {0x64401000u, 0x000468A9u}},   // bit 18 clear, bit 22 set
        {10, {0x64401C00u, 0x000468AAu}},
    };
    for (const Case& c : cases) {
        Buffer b;
        ASSERT_EQ(hwmEncodeInternalFence_krv(&t_, c.type, 0x12345, b.cursor()), QV_OK);
        EXPECT_EQ(Hex(b.contents()), Hex(c.words)) << "type " << c.type;
        // The count must include the trailer, 3 for types 1 and 8 and 2 for the others, or space
        // reserved from it would be one word short.
        EXPECT_EQ(hwmInternalFenceDwordCount_krv(c.type), c.words.size());
    }
    Buffer b;
    // Type 10 is the last one. For type 11 the encoder refuses and the count is 0, so the two
    // agree that nothing is written.
    EXPECT_EQ(hwmEncodeInternalFence_krv(&t_, 11, 1, b.cursor()), QV_E_INVALIDARG);
    EXPECT_EQ(hwmInternalFenceDwordCount_krv(11), 0u);
    EXPECT_EQ(b.written(), 0u);
}

TEST_F(HwmCmdEncode, SingleWaitsByUnit)
{
    struct Case {
        uint32_t revision, unit, type;
        uint64_t value;
        Words words;
    };
    // A wait word is 0x70000000 with the type from bit 21, the value from bit 5 and the station in
    // the low bits. Type 2, value 7, station 1 gives 0x400000 | 0xE0 | 1, so 0x704000E1. Unit 2
    // adds the trailer under either revision, while unit 3 has none even when it shares station 1.
    const Case cases[] = {
        {kRevPass, 0, 2, 7, {0x704000E0u}},
        {kRevPass, 2, 2, 7, {0x704000E1u, 0xEF000400u}},  // unit 2: station 1 + trailer
        {kRevFail, 2, 2, 7, {0x704000E4u, 0xEF000400u}},  // station 4 + trailer
        {kRevFail, 3, 0, 0x10001, {0x70000023u}},         // station 3, low 16 bits of value
        {kRevPass, 3, 0, 1, {0x70000021u}},
        {kRevFail, 1, 10, 5, {0x714000A3u}},              // a read-fence wait form
        {kRevPass, 5, 9, 5, {0x712000A5u}},
    };
    for (const Case& c : cases) {
        Buffer b;
        ASSERT_EQ(hwmEncodeInternalWait_krv(&t_, c.revision, c.unit, c.type, c.value, b.cursor()),
                  QV_OK);
        EXPECT_EQ(Hex(b.contents()), Hex(c.words)) << "unit " << c.unit;
    }
    Buffer b;
    EXPECT_EQ(hwmEncodeInternalWait_krv(&t_, kRevPass, 6, 0, 1, b.cursor()), QV_E_INVALIDARG);
    EXPECT_EQ(hwmEncodeInternalWait_krv(&t_, kRevPass, 0, 11, 1, b.cursor()), QV_E_INVALIDARG);
    // The plain wait accepts type 14, which the internal wait refuses, because it checks only
    // field widths. Its last argument sets bit 26: 0x70000000 | 0x04000000 | 14 << 21 | 0xFFFF <<
    // 5 | 1 = 0x75DFFFE1.
    EXPECT_EQ(hwmEncodeWait_krv(14, 0xFFFF, 1, 1, b.cursor()), QV_OK);
    EXPECT_EQ(hwmEncodeWait_krv(32, 0, 0, 0, b.cursor()), QV_E_INVALIDARG);
    EXPECT_EQ(hwmEncodeWait_krv(0, 0, 32, 0, b.cursor()), QV_E_INVALIDARG);
    // One word is expected although five calls used this buffer, which shows that the four refused
    // ones did not move the cursor.
    EXPECT_WORDS(b, {0x75DFFFE1u});
}

TEST(HwmCmdTables, WaitWindow)
{
    struct Case {
        uint64_t value, snapshot, counter;
        uint32_t due;
    };
    // A wait is due when the value is above the snapshot, not above the counter, and less than
    // 16,384 behind the counter. The last row guards against overflow: a test written as value +
    // 16384 > counter would wrap at the top of the range and wrongly answer 0.
    const Case cases[] = {
        {5, 4, 5, 1},
        {4, 4, 5, 0},          // not above the submission snapshot
        {6, 4, 5, 0},          // above the counter
        {1, 0, 16384, 1},      // 16,383 below the counter
        {1, 0, 16385, 0},      // 16,384 below: too old
        {0, 0, 0, 0},
        {~0ull, ~0ull - 1, ~0ull, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hwmIsWaitInWindow_krv(c.value, c.snapshot, c.counter), c.due)
            << c.value << " " << c.snapshot << " " << c.counter;
}

TEST_F(HwmCmdEncode, FenceWaitPairs)
{
    struct Case {
        uint32_t revision, unit, type;
        Words words;
    };
    // Value 5 appears as 5 << 5 = 0xA0 in both the fence and the wait. The trailer is due for unit
    // 2 or for a route-0 type, and comes once at the end: unit 2 with type 8 meets both conditions
    // and still gets a single trailer.
    const Case cases[] = {
        {kRevPass, 4, 0, {0x64040C00u, 0x000000A0u, 0x700000A1u}},
        {kRevPass, 2, 0, {0x64040C00u, 0x000000A0u, 0x700000A1u, 0xEF000400u}},
        {kRevFail, 2, 0, {0x64040C00u, 0x000000A0u, 0x700000A4u, 0xEF000400u}},
        // Route-0 type: no trailer after the fence, one after the wait.
        {kRevPass, 4, 1, {0x64040000u, 0x000000A1u, 0x702000A1u, 0xEF000400u}},
        {kRevPass, 2, 8, {0x64000000u, 0x000000A8u, 0x710000A1u, 0xEF000400u}},
        {kRevFail, 1, 7, {0x64441C00u, 0x000000A7u, 0x70E000A3u}},
    };
    for (const Case& c : cases) {
        Buffer b;
        ASSERT_EQ(hwmEncodeFenceWaitPair_krv(&t_, c.revision, c.unit, c.type, 5, b.cursor()),
                  QV_OK);
        EXPECT_EQ(Hex(b.contents()), Hex(c.words)) << "unit " << c.unit << " type " << c.type;
        // The longest pair is four words, and the reserve constant has to cover it because a
        // caller sizes its space before encoding.
        EXPECT_LE(b.written(), HWM_RESERVE_FENCE_WAIT);
    }
}

// Both internal waits refuse, writing nothing, a unit without a station, a
// fence type past the last, unready templates and a missing cursor.
TEST_F(HwmCmdEncode, InternalWaitsRefuseBadArguments)
{
    HWM_CMD_TEMPLATES_KRV blank;
    std::memset(&blank, 0, sizeof blank);
    using Encode = QVRESULT (*)(const HWM_CMD_TEMPLATES_KRV*, uint32_t, uint32_t, uint32_t, uint64_t,
                                uint32_t**);
    // Both encoders have the same signature, so one list of bad arguments can be run against each.
    const Encode encoders[] = {hwmEncodeInternalWait_krv, hwmEncodeFenceWaitPair_krv};
    for (Encode encode : encoders) {
        Buffer b;
        EXPECT_EQ(encode(&t_, kRevPass, 6, 0, 1, b.cursor()), QV_E_INVALIDARG);
        EXPECT_EQ(encode(&t_, kRevPass, 0, 11, 1, b.cursor()), QV_E_INVALIDARG);
        EXPECT_EQ(encode(&blank, kRevPass, 0, 0, 1, b.cursor()), QV_E_INVALIDARG);
        EXPECT_EQ(encode(nullptr, kRevPass, 0, 0, 1, b.cursor()), QV_E_INVALIDARG);
        EXPECT_EQ(encode(&t_, kRevPass, 0, 0, 1, nullptr), QV_E_INVALIDARG);
        uint32_t* none = nullptr;
        EXPECT_EQ(encode(&t_, kRevPass, 0, 0, 1, &none), QV_E_INVALIDARG);
        // This has to be checked before the next call, which is accepted and does write.
        EXPECT_EQ(b.written(), 0u);
        EXPECT_EQ(encode(&t_, kRevPass, 0, 10, 1, b.cursor()), QV_OK) << "the last fence type";
    }
}

// ---------------------------------------------------------------------------
// Drains and cache flushes
// ---------------------------------------------------------------------------

const Words kPipeDrainPass = {
    0x64040C00u, 0x001FFFEEu, 0x75DFFFE1u,  // 1
    0x64040C00u, 0x0000000Eu, 0x75C00001u,  // 2
    0xD0140000u,                            // 3
    0x640C0000u, 0x0000002Eu, 0xEF000400u,  // 4
    0xD2401000u,                            // 5
    0x644C2400u, 0x0000004Eu,               // 6
    0x644C1000u, 0x0000008Eu,               // 7
    0xD2501003u, 0xD2500003u,               // 8
    0x644C1400u, 0x0000010Eu,               // 9
    0x64601C00u, 0x0000000Bu,               // 10
    0xD0D02000u, 0xD2701000u, 0xD2700000u,  // 11
    0x644C1C00u, 0x0000020Eu, 0x75C003E1u,  // 12
    0xD2403000u, 0xD2403000u, 0xD2402000u,  // 13
    0x644C1000u, 0x0000040Eu, 0x75C007E1u, 0x75C007E0u,  // 14
};

// The fences in steps 4, 6, 7, 9, 12 and 14 carry the values 1, 2, 4, 8, 16 and 32 from bit 5. The
// wait of step 12 uses 31, the sum of the first five, and the waits of step 14 use 63, the sum of
// all six, first at station 1 and then at station 0.
TEST_F(HwmCmdEncode, PipeDrainWithRevisionTestPassing)
{
    Buffer b;
    ASSERT_EQ(hwmEncodePipeDrain_krv(&t_, kRevPass, b.cursor()), QV_OK);
    EXPECT_WORDS(b, kPipeDrainPass);
    EXPECT_EQ(b.written(), 34u);
    // The count function is separate from the encoder, so a step added to one has to be added to
    // the other.
    EXPECT_EQ(hwmPipeDrainDwordCount_krv(kRevPass), 34u);
}

TEST_F(HwmCmdEncode, PipeDrainWithRevisionTestFailing)
{
    Words expected = kPipeDrainPass;
    // Steps 1 to 12 take words 0 to 26, so index 27 is the first word of step 13. A step inserted
    // earlier in the table shifts this index.
    expected.erase(expected.begin() + 27);  // step 13 writes 0xD2403000 once
    Buffer b;
    ASSERT_EQ(hwmEncodePipeDrain_krv(&t_, kRevFail, b.cursor()), QV_OK);
    EXPECT_WORDS(b, expected);
    EXPECT_EQ(b.written(), 33u);
    EXPECT_EQ(hwmPipeDrainDwordCount_krv(kRevFail), 33u);
    EXPECT_LE(b.written(), HWM_RESERVE_PIPE_DRAIN);
}

TEST_F(HwmCmdEncode, PsAndEuDrains)
{
    Buffer b;
    ASSERT_EQ(hwmEncodePsDrain_krv(b.cursor()), QV_OK);
    ASSERT_EQ(hwmEncodeEuDrain_krv(&t_, b.cursor()), QV_OK);
    // Both drains go through one cursor, so the nine words also show that the second begins right
    // where the first ended.
    EXPECT_WORDS(b, {0x64601C00u, 0x0000000Bu, 0xD0D00000u, 0x01400000u, 0x01500000u,
                     0xD0E00000u, 0xD1000000u, 0xD1100000u, 0xD1200000u});
}

// Covers how each bit of the two masks selects packets, and that the packets keep a fixed order
// when several bits are set.
TEST_F(HwmCmdEncode, FlushInvalidateMasks)
{
    struct Case {
        uint32_t flush, invalidate, revision;
        Words words;
    };
    // Flush bits 1 and 2 together choose the low code of the 0xD250 pair: 2 gives 0, 4 gives 1 and
    // 6 gives 3. Bit 0 is split, with 0xD2401000 for flush and 0xD2400000 for invalidate.
    // Invalidate bit 4 adds 0xD2402000 at the end. Flush bit 4 brings the fences and waits, where
    // type 6 with value 3 is 3 << 5 | 6 = 0x66, and then 0xD2403000, written twice only when the
    // revision test passes.
    const Case cases[] = {
        {6, 0, kRevPass, {0xD2501003u, 0xD2500003u}},
        {2, 0, kRevPass, {0xD2501000u, 0xD2500000u}},
        {4, 4, kRevPass, {0xD2501001u, 0xD2500001u}},
        {0, 2, kRevPass, {}},  // invalidate bits 1-3 are not read
        {0, 14, kRevPass, {}},
        {1, 1, kRevPass, {0xD2401000u, 0xD2400000u}},
        {1, 0, kRevPass, {0xD2401000u}},
        {8, 8, kRevPass, {0xD2701000u, 0xD2700000u}},
        {14, 14, kRevPass, {0xD2501003u, 0xD2500003u, 0xD2701000u, 0xD2700000u}},
        {0, 16, kRevPass, {0xD2402000u}},
        // Mask bit 4: fences of types 6 and 7 (values 3 and 9), unit-4 waits.
        {31, 16, kRevPass,
         {0xD2401000u, 0xD2501003u, 0xD2500003u, 0xD2701000u, 0xD2700000u, 0x64441400u,
          0x00000066u, 0x64441C00u, 0x00000127u, 0x70C00061u, 0x70E00121u, 0xD2403000u,
          0xD2403000u, 0xD2402000u}},
        {31, 0, kRevFail,
         {0xD2401000u, 0xD2501003u, 0xD2500003u, 0xD2701000u, 0xD2700000u, 0x64441400u,
          0x00000066u, 0x64441C00u, 0x00000127u, 0x70C00061u, 0x70E00121u, 0xD2403000u}},
    };
    for (const Case& c : cases) {
        Buffer b;
        ASSERT_EQ(hwmEncodeFlushInvalidateCache_krv(&t_, c.flush, c.invalidate, c.revision, 3, 9,
                                                    b.cursor()),
                  QV_OK);
        EXPECT_EQ(Hex(b.contents()), Hex(c.words)) << "F " << c.flush << " I " << c.invalidate;
        // The reserve constant has to hold for any mask, and the row with flush 31 and invalidate
        // 16 is the longest here at 14 words.
        EXPECT_LE(b.written(), HWM_RESERVE_CACHE_FLUSH);
        EXPECT_TRUE(b.untouchedFrom(b.written()));
    }
}

// ---------------------------------------------------------------------------
// Address-bearing packets
// ---------------------------------------------------------------------------

TEST_F(HwmCmdEncode, ExternalFenceTrailerOnlyAtOffsetZero)
{
    Buffer b;
    uint32_t* address = nullptr;
    // The offset is added to the address, 0x1000 + 224 = 0x10E0, and the 64-bit value is stored
    // low half first.
    ASSERT_EQ(hwmEncodeExternalFence_krv(&t_, 0x1000, 224, 0x1122334455667788ull, b.cursor(),
                                         &address),
              QV_OK);
    // The returned pointer marks the address word just after the header, which is the position a
    // caller needs to record for patching.
    EXPECT_EQ(address, b.start() + 1);
    EXPECT_WORDS(b, {0x6C040001u, 0x10E0u, 0x55667788u, 0x11223344u});

    Buffer z;
    // With address and offset both zero the trailer follows as a fifth word. The pointer to the
    // address word is optional, so null is accepted.
    ASSERT_EQ(hwmEncodeExternalFence_krv(&t_, 0, 0, 7, z.cursor(), nullptr), QV_OK);
    EXPECT_WORDS(z, {0x6C040001u, 0, 7, 0, 0xEF000400u});
}

TEST_F(HwmCmdEncode, TimeStampStoresContextSwitchAndRangeInvalidate)
{
    Buffer b;
    uint32_t* a[6] = {};
    ASSERT_EQ(hwmEncodeTimeStampMarker_krv(0x40, b.cursor(), &a[0]), QV_OK);
    ASSERT_EQ(hwmEncodeRegStore_krv(0, 98, 32, 0, 0x80, b.cursor(), &a[1]), QV_OK);
    ASSERT_EQ(hwmEncodeContextSave_krv(0, b.cursor(), &a[2]), QV_OK);
    ASSERT_EQ(hwmEncodeContextRestore_krv(8192, b.cursor(), &a[3]), QV_OK);
    uint32_t* range[2] = {};
    // The second address word is an inclusive-style end, start plus size plus 255: 0x100 + 0x40 +
    // 255 = 0x23F. Both words are addresses, so this packet returns two pointers.
    ASSERT_EQ(hwmEncodeRangeInvalidate_krv(&t_, 0x100, 0x40, b.cursor(), range), QV_OK);
    EXPECT_WORDS(b, {0x6C141C01u, 0x40, 0, 0, 0x841F0188u, 0x80, 0xE14011E0u, 0, 0xE14011E1u,
                     8192, 0xDAA00000u, 0x100, 0x100 + 0x40 + 255});
    // The packets lie back to back with lengths 4, 2, 2, 2 and 3, so their headers are at 0, 4, 6,
    // 8 and 10 and each address word directly follows its header.
    EXPECT_EQ(a[0], b.start() + 1);
    EXPECT_EQ(a[1], b.start() + 5);
    EXPECT_EQ(a[2], b.start() + 7);
    EXPECT_EQ(a[3], b.start() + 9);
    EXPECT_EQ(range[0], b.start() + 11);
    EXPECT_EQ(range[1], b.start() + 12);
}

// ---------------------------------------------------------------------------
// Precomputed words and copy-engine templates
// ---------------------------------------------------------------------------

TEST_F(HwmCmdEncode, PrecomputedWords)
{
    // The order is that of the HWM_CW indices. An index added without a word here leaves a 0 in
    // the array, which the loop then reports unless the template word is also 0.
    const uint32_t words[HWM_CW_COUNT] = {
        0xDAA00000u, 0xEF000400u, 0xD0140000u, 0xD0180000u, 0xD2401000u, 0xD2400000u,
        0xD2501000u, 0xD2501001u, 0xD2501003u, 0xD2500000u, 0xD2500001u, 0xD2500003u,
        0xD2701000u, 0xD2700000u, 0xD2403000u, 0xD2402000u, 0xD0D02000u,
    };
    for (int i = 0; i < HWM_CW_COUNT; ++i) EXPECT_EQ(t_.Word[i], words[i]) << i;

    // The variant index works bit by bit: bit 0 adds 0x800 and bit 1 adds 0x80000. The three
    // depth-stencil rows below follow the same pattern from other base words.
    const uint32_t rtClear[4] = {0xDC30F000u, 0xDC30F800u, 0xDC38F000u, 0xDC38F800u};
    const uint32_t dsClear[3][4] = {{0xDC302000u, 0xDC302800u, 0xDC382000u, 0xDC382800u},
                                    {0xDC30D000u, 0xDC30D800u, 0xDC38D000u, 0xDC38D800u},
                                    {0xDC30E000u, 0xDC30E800u, 0xDC38E000u, 0xDC38E800u}};
    for (int v = 0; v < 4; ++v) {
        EXPECT_EQ(t_.RtClear[v], rtClear[v]);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(t_.DsClear[c][v], dsClear[c][v]);
    }
    EXPECT_EQ(t_.RtResolve[0], 0xDC305800u);
    EXPECT_EQ(t_.RtResolve[1], 0xDC309800u);
    EXPECT_EQ(t_.RtResolve[2], 0xDC306800u);
    EXPECT_EQ(t_.DepthResolve[0], 0xDC304800u);
    EXPECT_EQ(t_.DepthResolve[1], 0xDC303800u);

    // These are single register writes to block 8, registers 16 to 19, so successive headers
    // differ by 4, and each value starts as 0.
    const uint32_t ffc[4] = {0x30002040u, 0x30002044u, 0x30002048u, 0x3000204Cu};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(t_.FfcConfig[i][0], ffc[i]);
        EXPECT_EQ(t_.FfcConfig[i][1], 0u);
    }
    for (uint32_t i = 0; i < 8; ++i) {
        // Masked writes to block 7, registers 1 to 8, one packet of three words per register.
        EXPECT_EQ(t_.Block7Init[i][0], 0x31001C04u + 4 * i);
        EXPECT_EQ(t_.Block7Init[i][1], 0x1Cu);
        EXPECT_EQ(t_.Block7Init[i][2], 0xFFu);
    }
    // Both sets address block 10, registers 2 to 5, with the same last word, and differ only in
    // the middle word of the last three registers.
    const uint32_t block10[2][4] = {{0xE00000u, 7, 7, 0x1FFFF8u}, {0xE00000u, 0x1FFFF8u, 0x1FFFF8u, 7}};
    for (int s = 0; s < 2; ++s)
        for (uint32_t i = 0; i < 4; ++i) {
            EXPECT_EQ(t_.Block10Init[s][i][0], 0x31002808u + 4 * i);
            EXPECT_EQ(t_.Block10Init[s][i][1], block10[s][i]);
            EXPECT_EQ(t_.Block10Init[s][i][2], 0x00FFFFFFu);
        }
    // The first two entries target the same register, so the table is indexed by entry and not by
    // register.
    const uint32_t modeHeaders[6] = {0x31003490u, 0x31003490u, 0x31004884u,
                                     0x31003888u, 0x3100508Cu, 0x3100548Cu};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(t_.ModeInit[i][0], modeHeaders[i]);
        EXPECT_EQ(t_.ModeInit[i][1], 0u);
        EXPECT_EQ(t_.ModeInit[i][2], 0x30000000u);
    }
}

TEST_F(HwmCmdEncode, CopyEngineTemplates)
{
    struct Case {
        uint32_t which;
        Words words;
    };
    // Both host copies open with the six words of steps 1 and 2 of the pipe drain and end with
    // 0xC0000000, which the other three templates lack. A change to those drain steps therefore
    // has to be checked here too.
    const Case cases[] = {
        {HWM_CE_COLOR_FILL,
         {0x30030414u, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0, 0x3000044Cu, 0, 0, 0x30000450u, 0,
          0x30000410u, 0, 0x3000040Cu, 0, 0x30000400u, 0, 0x30000404u, 0x3FFF3FFFu, 0xBDF033C0u,
          0, 0, 0}},
        {HWM_CE_DESC_COPY,
         {0x30000444u, 0, 0, 0x30000448u, 0, 0x3000044Cu, 0, 0, 0x30000450u, 0, 0x30000410u, 0,
          0x3000040Cu, 0, 0x3001042Cu, 0, 0, 0x30000400u, 0, 0x30000404u, 0x3FFF3FFFu,
          0xBDCC3080u, 0, 0, 0}},
        {HWM_CE_HOST_COPY,
         {0x64040C00u, 0x001FFFEEu, 0x75DFFFE1u, 0x64040C00u, 0x0000000Eu, 0x75C00001u,
          0x3000044Cu, 0, 0, 0x30000450u, 0, 0x30000410u, 0, 0x3000040Cu, 0, 0x30000400u, 0,
          0x30000404u, 0x3FFF3FFFu, 0xBDCC3000u, 0, 0, 0, 0xC0000000u}},
        {HWM_CE_DESC_SHARP_COPY,
         {0x30000444u, 0, 0, 0x30000448u, 0x05000000u, 0x3000044Cu, 0, 0, 0x30000450u,
          0x05000000u, 0x30000410u, 0xFFFFFFFFu, 0, 0, 0, 0, 0, 0x30000400u, 0, 0x30000404u,
          0x3FFF3FFFu, 0xBDCC3080u, 0, 0, 0x00010000u}},
        {HWM_CE_HOST_SHARP_COPY,
         {0x64040C00u, 0x001FFFEEu, 0x75DFFFE1u, 0x64040C00u, 0x0000000Eu, 0x75C00001u,
          0x3000044Cu, 0, 0, 0x30000450u, 0x05000000u, 0x30000410u, 0xFFFFFFFFu, 0, 0,
          0x30000400u, 0, 0x30000404u, 0x3FFF3FFFu, 0xBDCC3300u, 0, 0, 0x00010000u,
          0xC0000000u}},
    };
    for (const Case& c : cases) {
        Buffer b;
        uint32_t* packet = nullptr;
        ASSERT_EQ(hwmEncodeCeTemplate_krv(&t_, c.which, b.cursor(), &packet), QV_OK);
        // The pointer returned is to the copy in the command buffer, not to the shared template,
        // so changing it affects this packet alone.
        EXPECT_EQ(packet, b.start());
        EXPECT_EQ(Hex(b.contents()), Hex(c.words)) << "template " << c.which;
        uint32_t count = 0;
        EXPECT_NE(hwmGetCeTemplate_krv(&t_, c.which, &count), nullptr);
        // The lookup must report the same length as the copy, since it gives the size without
        // encoding anything.
        EXPECT_EQ(count, c.words.size());
    }
    // The refused template leaves this buffer empty, so the words checked at the end come from the
    // two closes alone.
    Buffer b;
    EXPECT_EQ(hwmEncodeCeTemplate_krv(&t_, HWM_CE_TEMPLATE_COUNT, b.cursor(), nullptr),
              QV_E_INVALIDARG);
    ASSERT_EQ(hwmEncodeCeClose_krv(&t_, 0, b.cursor()), QV_OK);
    // A second argument of 1 appends the trailer word; with 0 the close is just the two 0xD0
    // words.
    ASSERT_EQ(hwmEncodeCeClose_krv(&t_, 1, b.cursor()), QV_OK);
    EXPECT_WORDS(b, {0xD0140000u, 0xD0180000u, 0xD0140000u, 0xD0180000u, 0xEF000400u});
}

TEST(HwmCmdTemplatesState, UnfilledTemplatesAreRefused)
{
    // Zeroed templates count as not ready, so the encoders return an error instead of copying zero
    // words into the stream.
    HWM_CMD_TEMPLATES_KRV blank = {};
    Buffer b;
    EXPECT_EQ(hwmEncodePipeDrain_krv(&blank, kRevPass, b.cursor()), QV_E_INVALIDARG);
    EXPECT_EQ(hwmEncodeInternalFence_krv(&blank, 1, 1, b.cursor()), QV_E_INVALIDARG);
    EXPECT_EQ(hwmEncodeInternalFence_krv(nullptr, 1, 1, b.cursor()), QV_E_INVALIDARG);
    EXPECT_EQ(hwmEncodeCeTemplate_krv(&blank, HWM_CE_COLOR_FILL, b.cursor(), nullptr),
              QV_E_INVALIDARG);
    // The count starts at 99 to prove that a failed lookup sets it to 0 instead of leaving the old
    // value.
    uint32_t count = 99;
    EXPECT_EQ(hwmGetCeTemplate_krv(&blank, HWM_CE_COLOR_FILL, &count), nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(b.written(), 0u);
    // There is no result to check: the test passes if the call returns.
    hwmInitCmdTemplates_krv(nullptr);  // ignored
}

}  // namespace
