// Z-level decision table: key translation, range-tree lookup, decision
// translation, key reduction and the depth-stencil instance update.
#include "hwm_zlevel.h"

#include <cstring>

#include "vog_format.h"

namespace {

// Key ranges of the decision table (inclusive), in table order. A range
// with key bit 6 clear covers the 48 keys of compare classes 0-5, one with
// bit 6 set the 40 keys of classes 1-5.
struct KeyRange {
    uint16_t First;
    // Inclusive, unlike the End of a tree node, which BuildTables sets to Last + 1.
    uint16_t Last;
};

// The ranges come in 36 pairs of 48 and 40 keys, 36 * 88 = 3168, which is STM_ZLDT_DECISION_COUNT.
// A range's place here fixes its leaf node and the offset of its decision bytes, so inserting one
// shifts the offsets of all that follow.
constexpr KeyRange kKeyRanges[STM_ZLDT_RANGE_COUNT] = {
    {0, 47},         {72, 111},       {128, 175},      {200, 239},      {256, 303},
    {328, 367},      {384, 431},      {456, 495},      {640, 687},      {712, 751},
    {768, 815},      {840, 879},      {1152, 1199},    {1224, 1263},    {1280, 1327},
    {1352, 1391},    {1664, 1711},    {1736, 1775},    {1792, 1839},    {1864, 1903},
    {2176, 2223},    {2248, 2287},    {2432, 2479},    {2504, 2543},    {2688, 2735},
    {2760, 2799},    {3200, 3247},    {3272, 3311},    {3712, 3759},    {3784, 3823},
    {5760, 5807},    {5832, 5871},    {5888, 5935},    {5960, 5999},    {7808, 7855},
    {7880, 7919},    {8192, 8239},    {8264, 8303},    {8320, 8367},    {8392, 8431},
    {8448, 8495},    {8520, 8559},    {8576, 8623},    {8648, 8687},    {8832, 8879},
    {8904, 8943},    {8960, 9007},    {9032, 9071},    {9344, 9391},    {9416, 9455},
    {9472, 9519},    {9544, 9583},    {9856, 9903},    {9928, 9967},    {9984, 10031},
    {10056, 10095},  {10368, 10415},  {10440, 10479},  {10624, 10671},  {10696, 10735},
    {10880, 10927},  {10952, 10991},  {11392, 11439},  {11464, 11503},  {11904, 11951},
    {11976, 12015},  {13952, 13999},  {14024, 14063},  {14080, 14127},  {14152, 14191},
    {16000, 16047},  {16072, 16111},
};

// Decision bytes known for single keys; every other key of the ranges reads
// the neutral decision.
struct KnownDecision {
    // A table key as stmZldtTranslateStateKey_krv builds it. For example, Word 0x80 with
    // DepthEnable 1 and bytes 5-6 zero gives stencil class 1 << 7 plus depth case 1, so 129.
    uint16_t Key;
    uint8_t Decision;
};
constexpr KnownDecision kKnownDecisions[] = {
    {0, 0xA0},     // depth disabled, no compare, no flags
    {8, 0xA2},
    {129, 0xB0},
    {8200, 0xC2},
};

struct ZldtTables {
    STM_ZLDT_NODE_KRV Nodes[STM_ZLDT_NODE_COUNT];
    STM_ZLDT_ENTRY_KRV Decisions[STM_ZLDT_DECISION_COUNT];
    // Cleared when the ranges overlap or run backwards, when they don't fill the decision table,
    // or when a known decision lies in no range. The static_assert below turns that into a build
    // error.
    bool Valid;
};

constexpr bool NodeUsed(const STM_ZLDT_NODE_KRV& n) { return n.First != STM_ZLDT_UNUSED; }

// Runs at compile time. Leaves must be filled before the inner nodes, which read their children,
// and before the known decisions, which are placed through the leaf offsets.
constexpr ZldtTables BuildTables()
{
    ZldtTables t{};
    bool valid = true;
    // Leaves: the ranges from node 127 on, in order; the rest unreached.
    uint32_t offset = 0;
    uint32_t previousEnd = 0;
    // Covers all 128 leaf slots, nodes 127 to 254. The 72 ranges fill nodes 127 to 198 and the
    // rest are marked unused.
    for (uint32_t i = 0; i <= STM_ZLDT_NODE_COUNT - 1 - STM_ZLDT_INNER_COUNT; ++i) {
        STM_ZLDT_NODE_KRV& leaf = t.Nodes[STM_ZLDT_INNER_COUNT + i];
        if (i < STM_ZLDT_RANGE_COUNT) {
            const KeyRange& r = kKeyRanges[i];
            // previousEnd is exclusive, so a range may start right where the one before it stops,
            // but not earlier.
            if (r.Last < r.First || (i > 0 && r.First < previousEnd)) valid = false;
            leaf.First = r.First;
            leaf.End = (uint16_t)(r.Last + 1);
            // Decision bytes are packed without the gaps between ranges: range 1 (keys 72-111)
            // starts at offset 48 and range 2 (keys 128-175) at 88.
            leaf.Third = (uint16_t)offset;
            offset += (uint32_t)(r.Last + 1 - r.First);
            previousEnd = r.Last + 1u;
        } else {
            leaf = {STM_ZLDT_UNUSED, STM_ZLDT_UNUSED, STM_ZLDT_UNUSED};
        }
    }
    if (offset != STM_ZLDT_DECISION_COUNT) valid = false;
    // Inner nodes, bottom up: split at the first key of the right subtree.
    for (int32_t i = (int32_t)STM_ZLDT_INNER_COUNT - 1; i >= 0; --i) {
        // Children of node i sit at 2i + 1 and 2i + 2. Counting i down means both are finished
        // before their parent reads them.
        const STM_ZLDT_NODE_KRV& left = t.Nodes[2 * i + 1];
        const STM_ZLDT_NODE_KRV& right = t.Nodes[2 * i + 2];
        STM_ZLDT_NODE_KRV& node = t.Nodes[i];
        if (!NodeUsed(left) && !NodeUsed(right)) {
            node = {STM_ZLDT_UNUSED, STM_ZLDT_UNUSED, STM_ZLDT_UNUSED};
            continue;
        }
        node.First = NodeUsed(left) ? left.First : right.First;
        node.End = NodeUsed(right) ? right.End : left.End;
        // The root splits at 11904, the first key of range 64, which is the leftmost leaf of its
        // right half. With an unused right subtree the split is 0xFFFF, so every 14-bit key goes
        // left.
        node.Third = NodeUsed(right) ? right.First : STM_ZLDT_UNUSED;
    }
    for (uint32_t i = 0; i < STM_ZLDT_DECISION_COUNT; ++i)
        t.Decisions[i] = STM_ZLDT_NEUTRAL_DECISION;
    // Overwrites single neutral bytes. Key 129 lies in range 2 at offset 88, so its decision lands
    // at index 88 + (129 - 128) = 89.
    for (const KnownDecision& k : kKnownDecisions) {
        bool placed = false;
        for (uint32_t i = 0; i < STM_ZLDT_RANGE_COUNT; ++i) {
            const STM_ZLDT_NODE_KRV& leaf = t.Nodes[STM_ZLDT_INNER_COUNT + i];
            if (k.Key >= leaf.First && k.Key < leaf.End) {
                t.Decisions[leaf.Third + (k.Key - leaf.First)] = k.Decision;
                placed = true;
            }
        }
        if (!placed) valid = false;
    }
    t.Valid = valid;
    return t;
}

constexpr ZldtTables kTables = BuildTables();
static_assert(kTables.Valid, "decision ranges must be ordered and fill the table exactly");

// Maps the 5-bit compare code to a class: codes 1, 3, 5, 9 and 17 give 1 to 5, any other code
// gives 0. Class 0 with key bit 6 set falls outside every range.
constexpr uint8_t kZTestMode[32] = {0, 1, 0, 2, 0, 3, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0,
                                    0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// Same scheme for the 3-bit stencil code: 1, 3 and 5 give classes 1 to 3, so the class fits key
// bits 7-8.
constexpr uint8_t kSTestMode[8] = {0, 1, 0, 2, 0, 3, 0, 0};

inline uint32_t Bit(uint32_t v, uint32_t b) { return (v >> b) & 1u; }

// Splits the word by shifts, so byte 0 is bits 0-7 whatever the byte order of the host. BytesToKey
// is the exact inverse.
void KeyToBytes(const STM_ZLX_STATEKEY_KRV& k, uint8_t b[8])
{
    b[0] = (uint8_t)k.Word;
    b[1] = (uint8_t)(k.Word >> 8);
    b[2] = (uint8_t)(k.Word >> 16);
    b[3] = (uint8_t)(k.Word >> 24);
    b[4] = k.DepthEnable;
    b[5] = k.Byte5;
    b[6] = k.Byte6;
    b[7] = k.Byte7;
}

void BytesToKey(const uint8_t b[8], STM_ZLX_STATEKEY_KRV& k)
{
    k.Word = (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) |
             ((uint32_t)b[3] << 24);
    k.DepthEnable = b[4];
    k.Byte5 = b[5];
    k.Byte6 = b[6];
    k.Byte7 = b[7];
}

// The result of the table lookup is ignored on purpose of its contract: a key outside the ranges
// still delivers the neutral decision, which translates to status 0.
STM_ZLX_STATUS_KRV LookUp(const STM_ZLX_OPTIONS_KRV* options, const STM_ZLX_STATEKEY_KRV& key)
{
    STM_ZLDT_STATEKEY_KRV zldt = 0;
    STM_ZLDT_ENTRY_KRV decision = STM_ZLDT_NEUTRAL_DECISION;
    STM_ZLX_STATUS_KRV status = 0;
    stmZldtTranslateStateKey_krv(&key, &zldt);
    stmZldtGetDecision_krv(zldt, &decision);
    stmZldtTranslateDecision_krv(options, decision, &status);
    return status;
}

}  // namespace

const STM_ZLDT_NODE_KRV (&g_ZlxDtRanges)[STM_ZLDT_NODE_COUNT] = kTables.Nodes;
const STM_ZLDT_ENTRY_KRV (&g_ZlxDecisionTable)[STM_ZLDT_DECISION_COUNT] = kTables.Decisions;
// Seven steps down from node 0 end on nodes 127 to 254, the leaves. This must agree with
// STM_ZLDT_INNER_COUNT, which is 2^7 - 1.
const uint32_t g_ZlxDtBranchCnt = 7;
// The lookup reads this pointer and g_pZlxDecisionTable together; leaf offsets index the decision
// table, so the two must be changed as a pair.
const STM_ZLDT_NODE_KRV* g_pZlxDtRanges = kTables.Nodes;
const STM_ZLDT_ENTRY_KRV* g_pZlxDecisionTable = kTables.Decisions;
const uint8_t (&ZTestMode)[32] = kZTestMode;
const uint8_t (&STestMode)[8] = kSTestMode;

void stmInitZlxOptions_krv(STM_ZLX_OPTIONS_KRV* options)
{
    if (options == nullptr) return;
    // Within this code the value is only compared with zero, by stmUpdateZlxState_krv.
    options->ZL1Enable = 0x40000000u;
    options->ZL2Enable = 1;
    options->ForceZL2 = 0;
    options->ZL2ZL3BothEnable = 1;
    options->ZNonOverlapOptEnable = 1;
    options->SNonOverlapOptEnable = 1;
    options->DbNonOverlapOptEnable = 1;
}

void stmZldtTranslateStateKey_krv(const STM_ZLX_STATEKEY_KRV* zlxKey,
                                  STM_ZLDT_STATEKEY_KRV* zldtKey)
{
    if (zlxKey == nullptr || zldtKey == nullptr) return;
    const uint32_t w = zlxKey->Word;
    const uint32_t mode = zlxKey->Byte5 & 3u;
    const bool enabled = zlxKey->DepthEnable != 0;
    uint32_t depthCase;
    // Byte 6 bit 5 outranks the mode, while bit 3 counts only for a nonzero mode. Modes 1 and 3
    // share the last case.
    if ((zlxKey->Byte6 & 0x20u) != 0) depthCase = enabled ? 7 : 6;
    else if (mode == 0) depthCase = enabled ? 1 : 0;
    else if ((zlxKey->Byte6 & 0x08u) != 0) depthCase = enabled ? 7 : 6;
    else if (mode == 2) depthCase = enabled ? 5 : 3;
    else depthCase = enabled ? 4 : 2;

    uint32_t key = depthCase;
    key |= (uint32_t)kZTestMode[w & 31u] << 3;
    // Word bits are reordered here: 5 goes to key bit 6, then 14, 13, 12 and 15 to bits 9-12, and
    // 6 to bit 13. Word 0x41 with the other bytes zero gives (1 << 3) + 8192 = 8200.
    key |= Bit(w, 5) << 6;
    key |= (uint32_t)kSTestMode[(w >> 7) & 7u] << 7;
    key |= Bit(w, 14) << 9;
    key |= Bit(w, 13) << 10;
    key |= Bit(w, 12) << 11;
    key |= Bit(w, 15) << 12;
    key |= Bit(w, 6) << 13;
    *zldtKey = (STM_ZLDT_STATEKEY_KRV)key;
}

QVRESULT stmZldtGetDecision_krv(STM_ZLDT_STATEKEY_KRV zldtKey, STM_ZLDT_ENTRY_KRV* decision)
{
    if (decision == nullptr) return QV_E_INVALIDARG;
    const STM_ZLDT_NODE_KRV* nodes = g_pZlxDtRanges;
    uint32_t i = 0;
    // A key equal to the split goes right, since the split is the first key of the right subtree.
    // Key 129 visits nodes 0, 1, 3, 7, 15, 31 and 64 and ends on leaf 129.
    for (uint32_t level = 0; level < g_ZlxDtBranchCnt && i < STM_ZLDT_INNER_COUNT; ++level)
        i = zldtKey < nodes[i].Third ? 2 * i + 1 : 2 * i + 2;
    // The tree only picks a candidate. A key in a gap reaches a neighbouring leaf: key 50 is below
    // 72 and lands on range 0, where the End of 48 rejects it.
    const STM_ZLDT_NODE_KRV& leaf = nodes[i];
    if (i < STM_ZLDT_INNER_COUNT || leaf.First == STM_ZLDT_UNUSED || zldtKey < leaf.First ||
        zldtKey >= leaf.End ||
        (uint32_t)leaf.Third + (zldtKey - leaf.First) >= STM_ZLDT_DECISION_COUNT) {
        OS_PRINT(1, "%s: key %u outside the decision table @ %s L%d\n", __func__, zldtKey,
                 __func__, __LINE__);
        *decision = STM_ZLDT_NEUTRAL_DECISION;
        return QV_E_INVALIDARG;
    }
    *decision = g_pZlxDecisionTable[leaf.Third + (zldtKey - leaf.First)];
    return QV_OK;
}

void stmZldtTranslateDecision_krv(const STM_ZLX_OPTIONS_KRV* options, STM_ZLDT_ENTRY_KRV decision,
                                  STM_ZLX_STATUS_KRV* status)
{
    if (status == nullptr) return;
    STM_ZLX_OPTIONS_KRV defaults;
    if (options == nullptr) {
        stmInitZlxOptions_krv(&defaults);
        options = &defaults;
    }
    // Starts with bits 0-7 set, and each action takes bits away. Bits 0-1 belong to depth, 2-3 to
    // stencil and 4-5 to the third test; bits 8-10 mark an action that keeps both bits of its
    // pair. Decision 0xA2 goes 0xFF, 0xFD, 0x71, 0x41.
    uint32_t s = 0x00FFu;
    switch (decision & 7u) {
    case 0: s &= ~0x43u; break;
    case 1: s &= ~0x03u; break;
    case 2: s &= ~0x02u; break;
    case 3: s &= ~0x01u; break;
    case 5: s |= 0x100u; break;
    default: break;
    }
    switch ((decision >> 3) & 3u) {
    case 0: s &= ~0x8Cu; break;
    case 1: s |= 0x200u; break;
    case 2: s &= ~0x08u; break;
    default: s &= ~0x04u; break;
    }
    switch ((decision >> 5) & 3u) {
    case 0: s |= 0x400u; break;
    case 1: s &= ~0x30u; break;
    case 2: s &= ~0x20u; break;
    default: s &= ~0x10u; break;
    }
    if (options->ZL2Enable == 0) {
        for (uint32_t pair = 0; pair < 3; ++pair)
            if (Bit(s, 2 * pair)) s |= 1u << (2 * pair + 1);
        s &= ~0x700u;
    } else if (options->ForceZL2 != 0) {
        for (uint32_t pair = 0; pair < 3; ++pair)
            if (Bit(s, 2 * pair + 1)) s |= 1u << (2 * pair);
        s &= ~0x700u;
    } else if (options->ZL2ZL3BothEnable != 0) {
        // With its option off, a marked pair loses the mark and its even bit, leaving the odd one.
        // A depth action of 5 then keeps bit 1 and drops bits 0 and 8.
        if (options->ZNonOverlapOptEnable == 0 && Bit(s, 8)) s &= ~0x101u;
        if (options->SNonOverlapOptEnable == 0 && Bit(s, 9)) s &= ~0x204u;
        if (options->DbNonOverlapOptEnable == 0 && Bit(s, 10)) s &= ~0x410u;
    } else {
        // Pairs with both bits set keep only the odd one; a bit standing alone is untouched.
        for (uint32_t pair = 0; pair < 3; ++pair)
            if (Bit(s, 2 * pair) && Bit(s, 2 * pair + 1)) s &= ~(1u << (2 * pair));
        s &= ~0x700u;
    }
    *status = (STM_ZLX_STATUS_KRV)s;
}

uint64_t stmProcessZlxStateKey_krv(STM_ZLX_STATEKEY_KRV* zlxKey)
{
    if (zlxKey == nullptr) return 0;
    uint8_t b[8];
    KeyToBytes(*zlxKey, b);
    // True when the stencil part has no effect on the key; r below is the matching test that the
    // depth part does. These two and q choose which bytes survive.
    const bool p = !(Bit(b[0], 7) && Bit(b[5], 5));
    const bool q = Bit(b[5], 2) && Bit(b[5], 3);
    const bool r = Bit(b[5], 4) && (Bit(b[0], 6) || (Bit(b[0], 0) && (b[0] & 0x22u) != 2));

    if ((!r && p) || q) {
        // Neither part matters, or q holds, so all such keys collapse to zero, DepthEnable and
        // Byte7 included. The return value is then 0, as for a null key.
        std::memset(b, 0, sizeof(b));
    } else if (r && p) {
        // Depth only: the stencil bits of the word and their flags are dropped. Word 0x81 with
        // Byte5 0x10 and the rest zero becomes Word 1 and returns 0x100000000001.
        b[6] &= (uint8_t)~0x01u;
        b[5] &= (uint8_t)~0x2Cu;
        b[1] = 0;
        b[2] = 0;
        b[3] &= (uint8_t)~0x3Fu;
        b[0] &= (uint8_t)~0x80u;
        // Byte 6 bit 1 cancels word bit 5, so both are cleared and the key equals one that had
        // neither.
        if (Bit(b[6], 1)) {
            b[0] &= (uint8_t)~0x20u;
            b[6] &= (uint8_t)~0x02u;
        }
    } else {
        if (Bit(b[6], 2)) {
            b[3] &= 0xC4u;
            b[6] &= (uint8_t)~0x04u;
            b[2] &= 0x78u;
            b[1] &= 0x8Fu;
        }
        if (!r) {
            // Stencil only: the compare code and flag in word bits 0-5 go, as do the depth mode
            // and bit 4 of Byte5.
            b[6] &= (uint8_t)~0x08u;
            b[0] &= 0xC0u;
            b[5] &= 0x2Cu;
        } else if (Bit(b[6], 1)) {
            b[0] &= (uint8_t)~0x20u;
            b[6] &= (uint8_t)~0x02u;
        }
    }
    BytesToKey(b, *zlxKey);
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
    return v;
}

QVRESULT stmUpdateZlxState_krv(const STM_ZLX_OPTIONS_KRV* options, STM_ZLX_INSTANCE_KRV* instance)
{
    if (options == nullptr || instance == nullptr) {
        OS_PRINT(1, "%s: null argument @ %s L%d\n", __func__, __func__, __LINE__);
        return QV_E_INVALIDARG;
    }
    // 1. Record set-up.
    instance->DwordCount = 0;
    std::memset(instance->Packet, 0, sizeof(instance->Packet));
    STM_MASKED_PACKET_KRV* pk = instance->Packet;
    // Each packet starts with value 0; its mask names the bits the steps below may set. Packet 4
    // comes last because a count of 9 cuts it off.
    pk[0] = {STM_ZLX_HEADER_4_2, 0, 0xF37FFFFFu};
    pk[1] = {STM_ZLX_HEADER_4_1, 0, 0x00000070u};
    pk[2] = {STM_ZLX_HEADER_3_2, 0, 0x00000004u};
    pk[3] = {STM_ZLX_HEADER_4_5, 0, 0x0000001Eu};

    // 2. Normalise the first word.
    STM_ZLX_STATEKEY_KRV& key = instance->Key;
    uint32_t w = key.Word;
    // Moves bits 10, 11, 21 and 22 down to 8, 9, 19 and 20. The tests of bits 19, 9 and 20 below
    // see the moved bits, so this has to come first. Word 0x400 with Byte5 8 ends as 0x100.
    const uint32_t t = (w & 0x00600C00u) >> 2;
    if ((w & 0x500u) != 0) w = t | (w & ~0x00601C00u) | 0x00010000u;
    else w = t | (w & ~0x00660C00u);
    if (Bit(w, 19)) w = (w & ~(1u << 23)) | (1u << 27);
    else w &= ~0x30000000u;
    if (Bit(w, 9)) w = (w & ~0xE000u) | 0x60000u;
    else w &= ~(1u << 16);
    if (Bit(w, 20)) w = (w & ~0x07000000u) | 0x30000000u;
    else w &= ~(1u << 27);
    const bool flagA = !Bit(w, 12) && !Bit(w, 14);
    // Has to be read before bits 19-27 are cleared from the word below, as does u.
    const bool flagB = !Bit(w, 23) && !Bit(w, 25);
    // Brings bits 19-27 down over bits 8-16 so the two groups can be merged. With Byte5 bits 2-3
    // clear, bits 12-14 are ORed and bits 8-11, 15 and 16 ANDed; with bit 2 set the upper group
    // replaces the lower; with only bit 3 the lower stays.
    const uint32_t u = (w & 0x0FF80000u) >> 11;
    if ((key.Byte5 & 0x0Cu) == 0) w = (w | (u & 0x7000u)) & (u | ~0x00018F00u);
    else if ((key.Byte5 & 0x04u) != 0) w = (w & ~0x1FF00u) | (u & 0x1FF00u);
    w &= 0xF007FFFFu;
    key.Word = w;

    const uint32_t k0 = w & 0xFFu, k1 = (w >> 8) & 0xFFu, k2 = (w >> 16) & 0xFFu;
    const uint32_t k5 = key.Byte5, k6 = key.Byte6;

    // 3. Look-up.
    uint32_t s = LookUp(options, key);

    // 4. Levels forced by byte 6 bit 6.
    if (Bit(k6, 6)) {
        // Depth and the third test move from their odd bit to the even one, whereas stencil stays
        // on its odd bit and loses the even one.
        if (Bit(s, 1)) s = (s | 1u) & ~2u;
        if (Bit(s, 3)) s &= ~4u;
        if (Bit(s, 5)) s = (s | 0x10u) & ~0x20u;
    }

    // 5. Second look-up with the stencil flags moved.
    if (!Bit(k6, 4) && !Bit(k0, 5) && ((k1 >> 4) & 7u) == 4 && (s & 0xBu) == 0xAu &&
        (s & 0x700u) == 0) {
        // Works on a copy, so the key in the record keeps its flags. Step 4 leaves status bit 1
        // clear whenever byte 6 bit 6 is set, so this step never runs for such keys and the second
        // status needs no forcing.
        STM_ZLX_STATEKEY_KRV other = key;
        other.Word = (other.Word & ~0x4000u) | 0x2000u;
        const uint32_t s2 = LookUp(options, other);
        // Taken only if depth moves to bit 0 while stencil keeps bit 3 and no pair is marked. Bit
        // 13 records the swap and reaches packet 2 in step 6.
        if (Bit(s2, 0) && Bit(s2, 3) && (s2 & 0x700u) == 0) s = s2 | (1u << 13);
    }

    // 6. Count, packets 2 and 3.
    instance->DwordCount = Bit(s, 6) ? 12 : 9;
    pk[2].Value = Bit(s, 6) ? 0 : 4u;
    pk[1].Value = (Bit(s, 13) << 4) | ((Bit(s, 8) | Bit(s, 10)) << 5) | (Bit(s, 9) << 6);

    // 7. Level fields.
    const uint32_t mode = k5 & 3u;
    // When false, level and both flags stay 0 and packet 4 keeps its value of 0.
    const bool computed = options->ZL1Enable != 0 && Bit(k6, 6) && Bit(s, 6);
    uint32_t level = (pk[3].Value >> 1) & 3u;
    uint32_t flagF = 0, flagG = 0;
    if (computed) {
        const bool e = (s & 3u) != 0;
        if (!Bit(s, 1)) {
            if (Bit(k0, 4) || (Bit(k0, 1) && Bit(k0, 7))) level = 2;
            else if (Bit(k0, 3) || Bit(k0, 7)) level = 1;
            else level = 0;
        } else {
            if (Bit(k0, 1) || Bit(k0, 4) || mode == 2) level = 2;
            else if (mode == 1) level = 3;
            else level = 1;
        }
        // Level goes to bits 1-2 and the mode 1 flag to bit 3: level 2 in mode 1 gives 4 + 8 =
        // 0xC.
        pk[3].Value = (pk[3].Value & ~0x1Eu) | (level << 1) | ((mode == 1 ? 1u : 0u) << 3);
        flagF = mode == 1 ? 0u : (uint32_t)(e && !Bit(k6, 5));
        flagG = (uint32_t)(e && Bit(k0, 5));
    }
    // Adds to the status flagG at bit 11, flagF at bit 12 and the level at bits 14-15. Bit 13 is
    // left out of the mask so that the mark of step 5 survives.
    s = (s & ~0xD800u) | (flagG << 11) | (flagF << 12) | ((level & 3u) << 14);

    // 8. Packet 1.
    const bool v = (s & 0x30u) != 0;
    const bool d = ((k1 >> 4) & 7u) != 0;
    uint32_t p = 0;
    p |= (uint32_t)!Bit(s, 6) << 0;
    p |= (uint32_t)!Bit(s, 7) << 1;
    p |= (uint32_t)(computed && v) << 2;
    p |= flagF << 3;
    p |= flagG << 4;
    const uint32_t b8 = ((s & 3u) != 0 && !Bit(k0, 2)) ? 1u : (uint32_t)v;
    p |= b8 << 8;
    const uint32_t b9 = b8 | Bit(k0, 5);
    p |= b9 << 9;
    uint32_t tBit = 0;
    if ((s & 0xCu) != 0) {
        if (Bit(k6, 0)) {
            tBit = 1;
        } else {
            // Each of word bits 12, 13 and 14 demands its partner, bit 16, 17 or 18, before x or y
            // can hold. tBit is set only when both fail.
            const bool x = Bit(k1, 1) && (!Bit(k1, 4) || Bit(k2, 0));
            const bool y = Bit(k1, 0) && (!Bit(k1, 6) || Bit(k2, 2)) && (!Bit(k1, 5) || Bit(k2, 1));
            tBit = (!x && !y) ? 1u : 0u;
        }
    }
    p |= tBit << 13;
    const uint32_t b14 = tBit | (uint32_t)d;
    p |= b14 << 14;
    // Word bit 5 is reported once: here when only status bit 0 is set, otherwise at bit 17 with
    // status bit 1. The stencil bits 12 and 20 follow the same rule.
    if (Bit(s, 0)) p |= (1u << 6) | ((uint32_t)(Bit(k0, 5) && !Bit(s, 1)) << 7);
    p |= Bit(s, 4) << 5;
    p |= (uint32_t)(b9 && !Bit(s, 1) && !Bit(s, 5)) << 10;
    if (Bit(s, 2)) {
        p |= (uint32_t)!Bit(k1, 0) << 11;
        p |= (uint32_t)(d && !Bit(s, 3)) << 12;
        p |= (uint32_t)(b14 && !Bit(s, 3)) << 15;
    }
    if (Bit(s, 1)) p |= (1u << 16) | (Bit(k0, 5) << 17);
    p |= Bit(s, 5) << 18;
    if (Bit(s, 3)) p |= ((uint32_t)!Bit(k1, 0) << 19) | ((uint32_t)d << 20);
    p |= (uint32_t)flagA << 21;
    p |= (uint32_t)flagB << 22;
    p |= (uint32_t)(Bit(s, 1) || Bit(s, 3) || Bit(s, 5)) << 24;
    p |= (uint32_t)(mode != 0) << 25;
    // Bits 28-31 are each set when two earlier bits of p are both clear, so they must be computed
    // after those bits are final.
    p |= (uint32_t)(!Bit(p, 7) && !Bit(p, 17)) << 28;
    p |= (uint32_t)(!Bit(p, 6) && !Bit(p, 16)) << 29;
    p |= (uint32_t)(!Bit(p, 12) && !Bit(p, 20)) << 30;
    p |= (uint32_t)(!Bit(p, 11) && !Bit(p, 19)) << 31;
    // Word 1 with the other key bytes zero and default options gives status 0x41, a count of 12
    // and the value 0xD0600742 here.
    pk[0].Value = p;
    instance->Status = (STM_ZLX_STATUS_KRV)s;
    return QV_OK;
}
