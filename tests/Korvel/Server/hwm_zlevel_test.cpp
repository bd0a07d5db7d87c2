// Z-level decision table: tree structure and lookup, key translation,
// decision translation under the options, key reduction and the
// depth-stencil instance record.
#include "Korvel/Server/hwm_zlevel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Follows a Z-level state key through the code under test one stage at a time, then as a whole.
// The state key is translated to a 14-bit table key, a seven-level tree over g_ZlxDtRanges turns
// that into a decision byte, and the byte becomes a status word under the options;
// stmUpdateZlxState_krv is then run from key to register packets. The lookup reads its bytes
// through the global g_pZlxDecisionTable, which one test points elsewhere, so it has to be put
// back before another test runs.
STM_ZLX_OPTIONS_KRV Defaults()
{
    STM_ZLX_OPTIONS_KRV o;
    stmInitZlxOptions_krv(&o);
    return o;
}

STM_ZLX_STATEKEY_KRV Key(uint32_t word, uint8_t depthEnable = 0, uint8_t b5 = 0, uint8_t b6 = 0,
                         uint8_t b7 = 0)
{
    STM_ZLX_STATEKEY_KRV k;
    k.Word = word;
    k.DepthEnable = depthEnable;
    k.Byte5 = b5;
    k.Byte6 = b6;
    k.Byte7 = b7;
    return k;
}

uint16_t Translate(const STM_ZLX_STATEKEY_KRV& k)
{
    STM_ZLDT_STATEKEY_KRV out = 0xFFFF;
    stmZldtTranslateStateKey_krv(&k, &out);
    return out;
}

// Offset of a key's decision byte, found by scanning the leaves.
int OffsetOf(uint32_t key)
{
    // A plain scan, so the tree descent can be checked against something that does not use the
    // inner nodes. Ranges are half-open and Third is the offset of the first key: in the last used
    // leaf, 16072 to 16112, key 16111 lies at Third + 39. Keys in no range give -1.
    for (uint32_t i = STM_ZLDT_INNER_COUNT; i < STM_ZLDT_NODE_COUNT; ++i) {
        const STM_ZLDT_NODE_KRV& n = g_ZlxDtRanges[i];
        if (n.First != STM_ZLDT_UNUSED && key >= n.First && key < n.End)
            return (int)(n.Third + (key - n.First));
    }
    return -1;
}

// Points the lookup at a modified copy of the decision table for one test.
class DecisionOverride {
public:
    DecisionOverride()
        : Table_(g_ZlxDecisionTable, g_ZlxDecisionTable + STM_ZLDT_DECISION_COUNT),
          Saved_(g_pZlxDecisionTable)
    {
        // The pointer refers to the vector's own storage, so later Set calls take effect at once.
        // It stays valid because the vector is never resized.
        g_pZlxDecisionTable = Table_.data();
    }
    ~DecisionOverride() { g_pZlxDecisionTable = Saved_; }
    // Takes the translated 14-bit key, not a state word. A failed assertion leaves only Set, so
    // the test itself carries on with the entry unchanged.
    void Set(uint32_t key, STM_ZLDT_ENTRY_KRV decision)
    {
        const int off = OffsetOf(key);
        ASSERT_GE(off, 0) << key;
        Table_[(size_t)off] = decision;
    }

private:
    std::vector<STM_ZLDT_ENTRY_KRV> Table_;
    const STM_ZLDT_ENTRY_KRV* Saved_;
};

TEST(ZlevelTable, TreeShapeRangesAndOffsets)
{
    EXPECT_EQ(g_ZlxDtBranchCnt, 7u);
    EXPECT_EQ(g_pZlxDtRanges, &g_ZlxDtRanges[0]);
    EXPECT_EQ(g_pZlxDecisionTable, &g_ZlxDecisionTable[0]);
    uint32_t used = 0, covered = 0, expectedOffset = 0;
    for (uint32_t i = STM_ZLDT_INNER_COUNT; i < STM_ZLDT_NODE_COUNT; ++i) {
        const STM_ZLDT_NODE_KRV& n = g_ZlxDtRanges[i];
        if (n.First == STM_ZLDT_UNUSED) {
            EXPECT_EQ(n.End, STM_ZLDT_UNUSED);
            EXPECT_EQ(n.Third, STM_ZLDT_UNUSED);
            continue;
        }
        ++used;
        // Leaves lie in the decision table back to back: the first covers 48 keys from offset 0,
        // so the second has to start at 48.
        EXPECT_EQ(n.Third, expectedOffset) << i;
        const uint32_t count = n.End - n.First;
        // Bit 6 clear: 48 keys of compare classes 0-5; set: 40 keys of 1-5.
        EXPECT_EQ(count, (n.First & 0x40u) != 0 ? 40u : 48u) << n.First;
        // The low six bits are a compare class (bits 3-5) and a depth case (bits 0-2). Six classes
        // of 8 make 48 keys starting at 0; without class 0 there are 5 * 8 = 40, starting at 8.
        // For 16072, or 0x3EC8, bit 6 is set and the low six bits are 8.
        EXPECT_EQ(n.First & 0x3Fu, (n.First & 0x40u) != 0 ? 8u : 0u) << n.First;
        expectedOffset += count;
        covered += count;
    }
    EXPECT_EQ(used, STM_ZLDT_RANGE_COUNT);
    EXPECT_EQ(covered, STM_ZLDT_DECISION_COUNT);
    EXPECT_EQ(g_ZlxDtRanges[STM_ZLDT_INNER_COUNT].First, 0u);
    EXPECT_EQ(g_ZlxDtRanges[STM_ZLDT_INNER_COUNT + STM_ZLDT_RANGE_COUNT - 1].First, 16072u);
    EXPECT_EQ(g_ZlxDtRanges[STM_ZLDT_INNER_COUNT + STM_ZLDT_RANGE_COUNT - 1].End, 16112u);
    // Inner nodes above only unused leaves are unused themselves.
    EXPECT_EQ(g_ZlxDtRanges[126].First, STM_ZLDT_UNUSED);
    EXPECT_EQ(g_ZlxDtRanges[126].Third, STM_ZLDT_UNUSED);
}

// Every key of every range reaches its own decision byte in seven levels;
// every other 14-bit key is refused with the neutral decision.
TEST(ZlevelTable, EveryKeyResolvesToItsLeaf)
{
    uint32_t found = 0;
    for (uint32_t key = 0; key < 0x4000; ++key) {
        // 0x11 is not the neutral decision, so the refusal branch proves that the lookup writes
        // its output even when it fails.
        STM_ZLDT_ENTRY_KRV d = 0x11;
        const QVRESULT r = stmZldtGetDecision_krv((STM_ZLDT_STATEKEY_KRV)key, &d);
        const int off = OffsetOf(key);
        if (off >= 0) {
            ++found;
            ASSERT_EQ(r, QV_OK) << key;
            ASSERT_EQ(d, g_ZlxDecisionTable[off]) << key;
        } else {
            ASSERT_EQ(r, QV_E_INVALIDARG) << key;
            ASSERT_EQ(d, STM_ZLDT_NEUTRAL_DECISION) << key;
        }
    }
    EXPECT_EQ(found, STM_ZLDT_DECISION_COUNT);
    STM_ZLDT_ENTRY_KRV d = 0;
    EXPECT_EQ(stmZldtGetDecision_krv(0xFFFF, &d), QV_E_INVALIDARG);
    EXPECT_EQ(stmZldtGetDecision_krv(0, nullptr), QV_E_INVALIDARG);

    // Descent by hand: seven levels from the root end in the last used leaf.
    uint32_t i = 0;
    // At an inner node Third is the split key: smaller keys go to child 2i + 1, the others to 2i +
    // 2. 16111 is the last key of the last used range.
    for (uint32_t level = 0; level < 7; ++level)
        i = 16111 < g_ZlxDtRanges[i].Third ? 2 * i + 1 : 2 * i + 2;
    EXPECT_EQ(i, STM_ZLDT_INNER_COUNT + STM_ZLDT_RANGE_COUNT - 1);
    // Key 0 has to turn left each time, through nodes 1, 3, 7, 15, 31 and 63 to 127, the first
    // leaf.
    i = 0;
    for (uint32_t level = 0; level < 7; ++level)
        i = 0 < g_ZlxDtRanges[i].Third ? 2 * i + 1 : 2 * i + 2;
    EXPECT_EQ(i, STM_ZLDT_INNER_COUNT);
}

TEST(ZlevelTable, KnownDecisionsAndNeutralFill)
{
    const struct {
        uint32_t Key;
        STM_ZLDT_ENTRY_KRV Decision;
    } known[] = {{0, 0xA0}, {8, 0xA2}, {129, 0xB0}, {8200, 0xC2}};
    for (const auto& k : known) {
        STM_ZLDT_ENTRY_KRV d = 0;
        EXPECT_EQ(stmZldtGetDecision_krv((STM_ZLDT_STATEKEY_KRV)k.Key, &d), QV_OK);
        EXPECT_EQ(d, k.Decision) << k.Key;
    }
    uint32_t other = 0;
    for (uint32_t i = 0; i < STM_ZLDT_DECISION_COUNT; ++i)
        if (g_ZlxDecisionTable[i] != STM_ZLDT_NEUTRAL_DECISION) ++other;
    // The three are the 0xA2, 0xB0 and 0xC2 entries above. Key 0 holds the neutral 0xA0, as does
    // the remainder of the table.
    EXPECT_EQ(other, 3u);
    // The neutral decision resolves everything at the end of the pipe,
    // whatever the options say.
    for (int variant = 0; variant < 4; ++variant) {
        STM_ZLX_OPTIONS_KRV o = Defaults();
        if (variant == 1) o.ZL2Enable = 0;
        if (variant == 2) o.ForceZL2 = 1;
        if (variant == 3) o.ZL2ZL3BothEnable = 0;
        STM_ZLX_STATUS_KRV s = 0xFFFF;
        stmZldtTranslateDecision_krv(&o, STM_ZLDT_NEUTRAL_DECISION, &s);
        EXPECT_EQ(s, 0u) << variant;
    }
}

TEST(ZlevelKey, Translation)
{
    EXPECT_EQ(Translate(Key(0)), 0u);
    // Depth compare classes; unrecognised codes count as 0.
    const uint32_t codes[] = {1, 3, 5, 9, 17, 2, 31, 0};
    const uint32_t classes[] = {1, 2, 3, 4, 5, 0, 0, 0};
    // The class lands in bits 3-5: code 17 is class 5, so the key is 40. Codes 2 and 31 are not
    // recognised and give the same key as 0.
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(Translate(Key(codes[i])), classes[i] << 3) << codes[i];
    // Stencil compare classes from bits 7-9.
    const uint32_t scodes[] = {1, 3, 5, 2, 7};
    const uint32_t sclasses[] = {1, 2, 3, 0, 0};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(Translate(Key(scodes[i] << 7)), sclasses[i] << 7) << scodes[i];
    // Single bits.
    EXPECT_EQ(Translate(Key(1u << 5)), 1u << 6);
    // Bits 12 to 14 arrive in reverse order, 14 at 9, 13 at 10 and 12 at 11, so the group can't be
    // moved with one shift.
    EXPECT_EQ(Translate(Key(1u << 14)), 1u << 9);
    EXPECT_EQ(Translate(Key(1u << 13)), 1u << 10);
    EXPECT_EQ(Translate(Key(1u << 12)), 1u << 11);
    EXPECT_EQ(Translate(Key(1u << 15)), 1u << 12);
    EXPECT_EQ(Translate(Key(1u << 6)), 1u << 13);
    EXPECT_EQ(Translate(Key(0xFFFF0000u)), 0u);  // register-image bits are not part of the key
    // Depth cases: enable x (byte 6 bit 5, mode, byte 6 bit 3).
    struct Case {
        uint8_t Enable, Mode, B6;
        uint32_t Expected;
    };
    // Byte 6 bit 5 gives 6 or 7 even with mode 0, while bit 3 needs a non-zero mode. With neither
    // bit the mode and enable decide: mode 0 gives 0 or 1, mode 2 gives 3 or 5. An enable of 5
    // counts like 1.
    const Case cases[] = {
        {0, 0, 0, 0}, {1, 0, 0, 1}, {0, 2, 0, 3}, {1, 2, 0, 5}, {0, 1, 0, 2}, {1, 3, 0, 4},
        {0, 1, 0x08, 6}, {1, 2, 0x08, 7}, {0, 0, 0x08, 0}, {1, 0, 0x20, 7}, {0, 2, 0x20, 6},
        {5, 3, 0x28, 7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Translate(Key(0, c.Enable, c.Mode, c.B6)), c.Expected)
            << (int)c.Enable << "/" << (int)c.Mode << "/" << (int)c.B6;
    // Null arguments do nothing.
    STM_ZLDT_STATEKEY_KRV out = 77;
    stmZldtTranslateStateKey_krv(nullptr, &out);
    EXPECT_EQ(out, 77u);
    const STM_ZLX_STATEKEY_KRV k = Key(1);
    stmZldtTranslateStateKey_krv(&k, nullptr);
}

TEST(ZlevelDecision, TranslationUnderOptions)
{
    struct Case {
        const char* Name;
        STM_ZLDT_ENTRY_KRV Decision;
        void (*Tweak)(STM_ZLX_OPTIONS_KRV&);
        STM_ZLX_STATUS_KRV Status;
    };
    auto none = [](STM_ZLX_OPTIONS_KRV&) {};
    auto zl2Off = [](STM_ZLX_OPTIONS_KRV& o) { o.ZL2Enable = 0; };
    auto force = [](STM_ZLX_OPTIONS_KRV& o) { o.ForceZL2 = 1; };
    auto notBoth = [](STM_ZLX_OPTIONS_KRV& o) { o.ZL2ZL3BothEnable = 0; };
    // Rows with the same decision isolate one option. For 0x05, turning the z non-overlap option
    // off takes 0x0573 to 0x0472, losing bits 0 and 8; the db option takes it to 0x0163, losing
    // bits 4 and 10. 0x22 is 0xA2 without bit 7 and must give the same 0x0041.
    const Case cases[] = {
        {"zero key", 0xA0, none, 0x0000},
        {"depth action 2", 0xA2, none, 0x0041},
        {"depth action 2, zl2 off", 0xA2, zl2Off, 0x0043},
        {"depth action 2, forced", 0xA2, force, 0x0041},
        {"stencil action 2", 0xB0, none, 0x0084},
        {"third action 2", 0xC2, none, 0x0051},
        {"non-overlap marks", 0x05, none, 0x0573},
        {"z non-overlap off", 0x05, [](STM_ZLX_OPTIONS_KRV& o) { o.ZNonOverlapOptEnable = 0; }, 0x0472},
        {"db non-overlap off", 0x05, [](STM_ZLX_OPTIONS_KRV& o) { o.DbNonOverlapOptEnable = 0; }, 0x0163},
        {"marks, zl2 off", 0x05, zl2Off, 0x0073},
        {"marks, not both", 0x05, notBoth, 0x0062},
        {"stencil mark", 0x08, none, 0x06BC},
        {"s non-overlap off", 0x08, [](STM_ZLX_OPTIONS_KRV& o) { o.SNonOverlapOptEnable = 0; }, 0x04B8},
        {"third 3, forced", 0x70, force, 0x00B4},
        {"third 3", 0x70, none, 0x00A4},
        {"high bits, forced", 0x1B, force, 0x00FF},
        {"high bits", 0x1B, none, 0x04FA},
        {"depth 4 keeps all, not both", 0x3C, notBoth, 0x00CA},
        {"bit 7 not read", 0x22, none, 0x0041},
    };
    for (const Case& c : cases) {
        STM_ZLX_OPTIONS_KRV o = Defaults();
        c.Tweak(o);
        STM_ZLX_STATUS_KRV s = 0xFFFF;
        stmZldtTranslateDecision_krv(&o, c.Decision, &s);
        EXPECT_EQ(s, c.Status) << c.Name;
    }
    stmZldtTranslateDecision_krv(nullptr, 0xA2, nullptr);
    STM_ZLX_STATUS_KRV s = 0;
    stmZldtTranslateDecision_krv(nullptr, 0xA2, &s);  // null options: defaults
    EXPECT_EQ(s, 0x0041u);
}

TEST(ZlevelKey, Reduction)
{
    struct Case {
        const char* Name;
        STM_ZLX_STATEKEY_KRV In, Out;
    };
    // In each row Byte6 comes out as 0, and word bits can be dropped too: 0xE0 turns into 0xC0 in
    // the last row. Two states that differ only in dropped bits thus reduce to the same key.
    const Case cases[] = {
        {"b5 bits 2 and 3", Key(0x12345678u, 1, 0x0C, 0xFF, 0xFF), Key(0)},
        {"not R, P", Key(0xFFFFFF03u, 1, 0x13, 0x07, 0x55), Key(0)},
        {"R and P", Key(0xFFFFFF60u, 1, 0x13, 0x03, 0x55), Key(0xC0000040u, 1, 0x13, 0x00, 0x55)},
        {"R by bit 0", Key(0x00000001u, 0, 0x10, 0x00, 0), Key(0x00000001u, 0, 0x10, 0, 0)},
        {"not R, not P", Key(0xFFFFFF80u, 1, 0x20, 0x0C, 0x01), Key(0xC4788F80u, 1, 0x20, 0x00, 0x01)},
        {"R, not P", Key(0x000000E0u, 0, 0x30, 0x02, 0), Key(0x000000C0u, 0, 0x30, 0x00, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        STM_ZLX_STATEKEY_KRV k = c.In;
        const uint64_t v = stmProcessZlxStateKey_krv(&k);
        EXPECT_EQ(k.Word, c.Out.Word);
        EXPECT_EQ(k.DepthEnable, c.Out.DepthEnable);
        EXPECT_EQ(k.Byte5, c.Out.Byte5);
        EXPECT_EQ(k.Byte6, c.Out.Byte6);
        EXPECT_EQ(k.Byte7, c.Out.Byte7);
        // The return value packs the reduced key, with Word in the low 32 bits and the four bytes
        // above it. Word 1 with Byte5 0x10 gives 0x0000100000000001. The casts come first because
        // shifting a 32-bit integer by 32 or more is undefined.
        const uint64_t expected = (uint64_t)k.Word | ((uint64_t)k.DepthEnable << 32) |
                                  ((uint64_t)k.Byte5 << 40) | ((uint64_t)k.Byte6 << 48) |
                                  ((uint64_t)k.Byte7 << 56);
        EXPECT_EQ(v, expected);
        // Reduction is idempotent.
        STM_ZLX_STATEKEY_KRV again = k;
        stmProcessZlxStateKey_krv(&again);
        EXPECT_EQ(std::memcmp(&again, &k, sizeof(k)), 0);
    }
    EXPECT_EQ(stmProcessZlxStateKey_krv(nullptr), 0u);
}

struct Packets {
    uint32_t Count;
    uint32_t Value[4];
    STM_ZLX_STATUS_KRV Status;
};

Packets Update(const STM_ZLX_STATEKEY_KRV& key, const STM_ZLX_OPTIONS_KRV& o = Defaults())
{
    STM_ZLX_INSTANCE_KRV inst;
    // Filling with 0xCD makes a compared field that the update leaves unwritten show up as garbage
    // instead of a plausible zero. Only the key is input.
    std::memset(&inst, 0xCD, sizeof(inst));
    inst.Key = key;
    EXPECT_EQ(stmUpdateZlxState_krv(&o, &inst), QV_OK);
    const uint32_t headers[] = {STM_ZLX_HEADER_4_2, STM_ZLX_HEADER_4_1, STM_ZLX_HEADER_3_2,
                                STM_ZLX_HEADER_4_5};
    // Headers and masks must be the same whatever the key; the values vary. 0x70 covers bits 4-6,
    // 0x4 bit 2 and 0x1E bits 1-4, while 0xF37FFFFF leaves out bits 23, 26 and 27.
    const uint32_t masks[] = {0xF37FFFFFu, 0x70u, 0x4u, 0x1Eu};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(inst.Packet[i].Header, headers[i]);
        EXPECT_EQ(inst.Packet[i].Mask, masks[i]);
    }
    return {inst.DwordCount,
            {inst.Packet[0].Value, inst.Packet[1].Value, inst.Packet[2].Value,
             inst.Packet[3].Value},
            inst.Status};
}

TEST(ZlevelInstance, ZeroKeyAndKnownDecisions)
{
    Packets p = Update(Key(0));
    // A packet has a header, a mask and a value, so 9 words correspond to three packets and the 12
    // below to four.
    EXPECT_EQ(p.Count, 9u);
    EXPECT_EQ(p.Value[0], 0xF0600003u);
    EXPECT_EQ(p.Value[1], 0u);
    EXPECT_EQ(p.Value[2], 4u);
    EXPECT_EQ(p.Value[3], 0u);
    EXPECT_EQ(p.Status, 0u);

    // Key 8 (depth compare code 1): depth action 2.
    p = Update(Key(1));
    EXPECT_EQ(p.Count, 12u);
    EXPECT_EQ(p.Status, 0x0041u);
    EXPECT_EQ(p.Value[0], 0xD0600742u);
    EXPECT_EQ(p.Value[1], 0u);
    EXPECT_EQ(p.Value[2], 0u);
    STM_ZLX_OPTIONS_KRV o = Defaults();
    o.ZL2Enable = 0;
    p = Update(Key(1), o);
    EXPECT_EQ(p.Status, 0x0043u);
    // Switching ZL2 off adds status bit 1, and in the first packet sets bits 16 and 24 and clears
    // bit 10 compared with 0xD0600742.
    EXPECT_EQ(p.Value[0], 0xD1610342u);

    // The ZL1 level fields with byte 6 bit 6: flag F set, level 0.
    p = Update(Key(1, 0, 0, 0x40));
    EXPECT_EQ(p.Status, 0x1041u);
    EXPECT_EQ(p.Value[0], 0xD060074Au);
    EXPECT_EQ(p.Value[3], 0u);
    o = Defaults();
    o.ZL1Enable = 0;
    p = Update(Key(1, 0, 0, 0x40), o);
    // With ZL1 off, byte 6 bit 6 has no effect: status bit 12 and value bit 3 are gone and the
    // result equals that of Key(1).
    EXPECT_EQ(p.Status, 0x0041u);
    EXPECT_EQ(p.Value[0], 0xD0600742u);
}

TEST(ZlevelInstance, WordNormalisation)
{
    struct Case {
        uint32_t In;
        uint8_t Byte5;
        uint32_t Out;
    };
    const Case cases[] = {
        {0x00000000u, 0, 0x00000000u},
        {0x00000400u, 0, 0x00000000u},   // bit 10 to 8, then masked out by rule (f)
        {0x00000200u, 0, 0x00060000u},   // bit 9 sets bits 17-18
        {0x00080000u, 0, 0x00000000u},   // bit 19 is cleared by the final mask
        {0x00080000u, 0x04, 0x00000100u},  // byte 5 bit 2: bits 19-27 copied to 8-16
        {0xFFFFFFFFu, 0x08, 0xF00703FFu},
    };
    for (const Case& c : cases) {
        STM_ZLX_INSTANCE_KRV inst{};
        inst.Key = Key(c.In, 0, c.Byte5);
        const STM_ZLX_OPTIONS_KRV o = Defaults();
        ASSERT_EQ(stmUpdateZlxState_krv(&o, &inst), QV_OK);
        // The update rewrites the key inside the instance. In the fifth row byte 5 bit 2 lets bit
        // 19 be copied to bit 8, giving 0x100, so the copy has to come before bits 19-27 are
        // cleared.
        EXPECT_EQ(inst.Key.Word, c.Out) << std::hex << c.In;
        EXPECT_EQ(inst.Key.Word & 0x0FF80000u, 0u);
    }
}

TEST(ZlevelInstance, SecondLookUpAndComputedLevels)
{
    DecisionOverride table;
    // Stencil class 1 with word bit 14: key 640; the same with bit 13: 1152.
    table.Set(640, 0x3B);   // S & 0xB = 0xA: try the second form
    table.Set(1152, 0x3C);  // the second form has depth and stencil bits 0 and 3
    // Word 0x4080 has bit 7, stencil code 1, worth 128 in the key, and bit 14, worth 512: 640.
    // Trading bit 14 for 13 replaces 512 with 1024 and gives 1152. That the second form was taken
    // shows in status bit 13 and the packet value 0x10.
    Packets p = Update(Key(0x4080));
    EXPECT_EQ(p.Status, 0x20CBu);
    EXPECT_EQ(p.Count, 12u);
    EXPECT_EQ(p.Value[1], 0x10u);
    EXPECT_EQ(p.Value[0], 0x11596340u);

    table.Set(1152, STM_ZLDT_NEUTRAL_DECISION);
    p = Update(Key(0x4080));
    EXPECT_EQ(p.Status, 0x00CAu);
    EXPECT_EQ(p.Value[1], 0u);

    // Computed levels: depth code 17 (bit 4 set) gives level 2; mode 1 sets
    // packet 4 bit 3 and clears flag F.
    table.Set(42, 0xA2);
    // Code 17 is class 5, or 40, and mode 1 without depth enable is case 2, so the lookup uses key
    // 42. The 0xC in the fourth packet is level 2 placed at bit 1, which is 4, plus 8 for bit 3.
    p = Update(Key(17, 0, 1, 0x40));
    EXPECT_EQ(p.Value[3], 0xCu);
    EXPECT_EQ(p.Status, 0x8041u);
    EXPECT_EQ(p.Value[0] & 0x1Cu, 0u);
    EXPECT_NE(p.Value[0] & (1u << 25), 0u);  // depth mode non-zero
}

TEST(ZlevelInstance, RefusesNullArguments)
{
    STM_ZLX_INSTANCE_KRV inst{};
    const STM_ZLX_OPTIONS_KRV o = Defaults();
    // Null options are refused here, whereas stmZldtTranslateDecision_krv falls back to the
    // defaults.
    EXPECT_EQ(stmUpdateZlxState_krv(nullptr, &inst), QV_E_INVALIDARG);
    EXPECT_EQ(stmUpdateZlxState_krv(&o, nullptr), QV_E_INVALIDARG);
    stmInitZlxOptions_krv(nullptr);
}

}  // namespace
