// GPU command encodings: tables, precomputed words and cursor encoders.
#include "hwm_cmd_encode.h"

#include <cstring>

#include "vog_format.h"

// ---------------------------------------------------------------------------
// Internal-fence tables
// ---------------------------------------------------------------------------

const uint32_t hwmTypeToRouteIdTbl[HWM_FENCE_TYPE_COUNT] = {
    3, 0, 2, 10, 4, 9, 5, 7, 0, 4, 7,
};

// The relation isn't symmetric: [4][9] is 1 while [9][4] is 0. Types 1 and 8 cover each other,
// both being on route 0. Rows 9 and 10 are all zero, so not even a fence of the waiting type
// itself counts as ordered for them.
const uint32_t hwmTypeDependentTbl[HWM_FENCE_TYPE_COUNT][HWM_FENCE_TYPE_COUNT] = {
    //0  1  2  3  4  5  6  7  8  9 10   fence type
    {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // waiting type 0
    {0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0},  // 1
    {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0},  // 2
    {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},  // 3
    {0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0},  // 4
    {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0},  // 5
    {0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0},  // 6
    {0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0},  // 7
    {0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0},  // 8
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // 9
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // 10
};

// Raw stations, indexed by wait unit. Look them up through hwmWaitStationForUnit_krv, which
// replaces the entries of units 1-3 when the revision test passes and gives unit 3 station 3
// otherwise.
const uint32_t hwmWaitStationIdTbl[HWM_WAIT_UNIT_COUNT] = {0, 3, 4, 6, 1, 5};

namespace {

// Bit 22 of fence dword 0 goes with these routes.
constexpr uint32_t kRouteGroupMask = (1u << 2) | (1u << 4) | (1u << 5) | (1u << 7) |
                                     (1u << 9) | (1u << 10);

constexpr uint32_t kCounted = HWM_FENCE_BIT_COUNTED;
// Flags of a drain fence on one of the kRouteGroupMask routes. The route 0 fence of the pipe drain
// spells out its flags instead, because route 0 isn't in that group.
constexpr uint32_t kAccumulated = HWM_FENCE_BIT_ROUTE_GROUP | HWM_FENCE_BIT_ACCUMULATE |
                                  HWM_FENCE_BIT_COUNTED;

// Constexpr shorthand, so that the tables below are built at compile time. F0(3, kCounted) gives
// 0x64040C00.
constexpr uint32_t F0(uint32_t route, uint32_t flags)
{
    return hwmMakeFenceDword0_krv(route, flags);
}
// The value sits above the five type bits: F1(0xFFFF, 14) is 0x001FFFEE.
constexpr uint32_t F1(uint32_t value, uint32_t type)
{
    return hwmMakeFenceDword1_krv(value, type);
}
// Leaves the station field, bits 0-4, at zero so that hwmEncodePipeDrain_krv can OR the station in
// later. DrainWait(0xFFFF) is 0x75DFFFE0 before that.
constexpr uint32_t DrainWait(uint32_t value)
{
    return hwmMakeWaitDword_krv(HWM_FENCE_TYPE_DRAIN, value, 0, 1);
}
// RW(5, 4) is 0x30030414: count minus one in bits 16-23, block 1 from bit 10, register 5 from bit
// 2.
constexpr uint32_t RW(uint32_t reg, uint32_t count = 1)  // copy-engine block 1
{
    return hwmRegWriteHeader_krv(1, reg, count);
}

// Single precomputed words, in HWM_CMDWORD_KRV order.
constexpr uint32_t kWordInit[HWM_CW_COUNT] = {
    0xDAA00000u, 0xEF000400u, 0xD0140000u, 0xD0180000u,
    0xD2401000u, 0xD2400000u,
    0xD2501000u, 0xD2501001u, 0xD2501003u,
    0xD2500000u, 0xD2500001u, 0xD2500003u,
    0xD2701000u, 0xD2700000u,
    0xD2403000u, 0xD2402000u,
    0xD0D02000u,
};

constexpr uint32_t kEuDrain[HWM_EU_DRAIN_DWORDS] = {
    0xD0D00000u, 0x01400000u, 0x01500000u, 0xD0E00000u,
    0xD1000000u, 0xD1100000u, 0xD1200000u,
};

// Drain handshake at the start of the host copies: fence type 14 on route 3
// with value 0xFFFF and a drain wait on station 1, then the same with 0.
#define HWM_HOST_PREFIX                                                        \
    F0(3, kCounted), F1(0xFFFF, HWM_FENCE_TYPE_DRAIN),                         \
    hwmMakeWaitDword_krv(HWM_FENCE_TYPE_DRAIN, 0xFFFF, 1, 1),                  \
    F0(3, kCounted), F1(0, HWM_FENCE_TYPE_DRAIN),                              \
    hwmMakeWaitDword_krv(HWM_FENCE_TYPE_DRAIN, 0, 1, 1)

// Shifted into place this is 0x05000000, which the two sharp copies put in registers 18 and 20.
constexpr uint32_t kFormat80 = 80u << 20;  // surface word format code 80

// The dword order is a contract in all five copy-engine templates, since writers fill fields at
// positions counted from the packet start that hwmEncodeCeTemplate_krv returns. Dropping a dword
// still compiles: the array is padded with zeros at the end and everything after the gap moves
// down by one.
constexpr uint32_t kCeColorFill[HWM_CE_COLOR_FILL_DWORDS] = {
    RW(5, 4), 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0,
    RW(19), 0, 0,
    RW(20), 0,
    RW(4), 0,
    RW(3), 0,
    RW(0), 0,
    RW(1), 0x3FFF3FFFu,
    hwmCeBlitCommand_krv(0xF0, 15, 0, 0), 0, 0, 0,
};

// The only template that writes registers 11 and 12; that packet takes dwords 14-16. The blit
// command starts at dword 21 and comes out as 0xBDCC3080.
constexpr uint32_t kCeDescCopy[HWM_CE_DESC_COPY_DWORDS] = {
    RW(17), 0, 0,
    RW(18), 0,
    RW(19), 0, 0,
    RW(20), 0,
    RW(4), 0,
    RW(3), 0,
    RW(11, 2), 0, 0,
    RW(0), 0,
    RW(1), 0x3FFF3FFFu,
    hwmCeBlitCommand_krv(0xCC, 2, 0, 0), 0, 0, 0,
};

// The six handshake dwords come first, so the first register write is at dword 6 and the blit
// command at dword 19. The inline header has to stay last, at dword 23.
constexpr uint32_t kCeHostCopy[HWM_CE_HOST_COPY_DWORDS] = {
    HWM_HOST_PREFIX,
    RW(19), 0, 0,
    RW(20), 0,
    RW(4), 0,
    RW(3), 0,
    RW(0), 0,
    RW(1), 0x3FFF3FFFu,
    hwmCeBlitCommand_krv(0xCC, 0, 0, 0), 0, 0, 0,
    HWM_CE_INLINE_HEADER,
};

// Laid out like kCeDescCopy. The five zeros fill dwords 12-16, where that template has its writes
// of register 3 and registers 11-12, so the later fields keep the same positions in both.
constexpr uint32_t kCeDescSharpCopy[HWM_CE_DESC_SHARP_COPY_DWORDS] = {
    RW(17), 0, 0,
    RW(18), kFormat80,
    RW(19), 0, 0,
    RW(20), kFormat80,
    RW(4), 0xFFFFFFFFu,
    0, 0, 0, 0, 0,  // register 3 and the key registers stay out
    RW(0), 0,
    RW(1), 0x3FFF3FFFu,
    hwmCeBlitCommand_krv(0xCC, 2, 0, 0), 0, 0, 0x00010000u,  // width 0, height 1
};

// Same positions as kCeHostCopy: two zeros stand where the register 3 write would be, which keeps
// register 0 at dword 15 and the blit command at dword 19.
constexpr uint32_t kCeHostSharpCopy[HWM_CE_HOST_SHARP_COPY_DWORDS] = {
    HWM_HOST_PREFIX,
    RW(19), 0, 0,
    RW(20), kFormat80,
    RW(4), 0xFFFFFFFFu,
    0, 0,  // register 3 stays out
    RW(0), 0,
    RW(1), 0x3FFF3FFFu,
    hwmCeBlitCommand_krv(0xCC, 12, 0, 0), 0, 0, 0x00010000u,
    HWM_CE_INLINE_HEADER,
};

#undef HWM_HOST_PREFIX

// The pipe drain, one entry per dword.
enum DrainKind : uint8_t {
    DK_LITERAL,        // value as is
    DK_LITERAL_S4,     // value | station of wait unit 4
    DK_LITERAL_S0,     // value | station of wait unit 0
    DK_WORD,           // precomputed word value
    DK_WORD_REVISION,  // precomputed word, twice when the revision test passes
};

// One step gives one dword, except DK_WORD_REVISION, which can give two.
struct DrainStep {
    DrainKind kind;
    uint32_t value;  // literal, or HWM_CMDWORD_KRV index
};

// The opening handshake ends at value 0. After it each accumulating fence carries one bit of its
// own: 1, 2, 4, 8, 16, 32. The waits then ask for the sum so far: 31 = 1+2+4+8+16 after step 12,
// and 63 once 32 is added in step 14. A fence added, removed or moved across a wait needs the wait
// values changed with it. Step 14 waits for 63 twice, on the stations of units 4 and 0.
constexpr DrainStep kPipeDrain[] = {
    // 1-2: set and clear type 14, each with a drain wait
    {DK_LITERAL, F0(3, kCounted)}, {DK_LITERAL, F1(0xFFFF, HWM_FENCE_TYPE_DRAIN)},
    {DK_LITERAL_S4, DrainWait(0xFFFF)},
    {DK_LITERAL, F0(3, kCounted)}, {DK_LITERAL, F1(0, HWM_FENCE_TYPE_DRAIN)},
    {DK_LITERAL_S4, DrainWait(0)},
    // 3
    {DK_WORD, HWM_CW_CE_CLOSE_0},
    // 4: route 0 with the trailer
    {DK_LITERAL, F0(0, HWM_FENCE_BIT_ACCUMULATE | kCounted)},
    {DK_LITERAL, F1(1, HWM_FENCE_TYPE_DRAIN)}, {DK_WORD, HWM_CW_TRAILER},
    // 5
    {DK_WORD, HWM_CW_FLUSH_M0},
    // 6-7
    {DK_LITERAL, F0(9, kAccumulated)}, {DK_LITERAL, F1(2, HWM_FENCE_TYPE_DRAIN)},
    {DK_LITERAL, F0(4, kAccumulated)}, {DK_LITERAL, F1(4, HWM_FENCE_TYPE_DRAIN)},
    // 8
    {DK_WORD, HWM_CW_FLUSH_M12}, {DK_WORD, HWM_CW_INVALIDATE_M12},
    // 9
    {DK_LITERAL, F0(5, kAccumulated)}, {DK_LITERAL, F1(8, HWM_FENCE_TYPE_DRAIN)},
    // 10: the pixel-shader drain
    {DK_LITERAL, F0(7, HWM_FENCE_BIT_ROUTE_GROUP | HWM_FENCE_BIT_PSDRAIN)},
    {DK_LITERAL, F1(0, HWM_FENCE_TYPE_PSDRAIN)},
    // 11
    {DK_WORD, HWM_CW_PIPE_SYNC}, {DK_WORD, HWM_CW_FLUSH_M3}, {DK_WORD, HWM_CW_INVALIDATE_M3},
    // 12
    {DK_LITERAL, F0(7, kAccumulated)}, {DK_LITERAL, F1(16, HWM_FENCE_TYPE_DRAIN)},
    {DK_LITERAL_S4, DrainWait(31)},
    // 13
    {DK_WORD_REVISION, HWM_CW_FLUSH_M4}, {DK_WORD, HWM_CW_INVALIDATE_M4},
    // 14
    {DK_LITERAL, F0(4, kAccumulated)}, {DK_LITERAL, F1(32, HWM_FENCE_TYPE_DRAIN)},
    {DK_LITERAL_S4, DrainWait(63)}, {DK_LITERAL_S0, DrainWait(63)},
};

// Counts steps, which equals dwords as long as every step gives one. The extra dword of the
// DK_WORD_REVISION step is added in hwmPipeDrainDwordCount_krv.
constexpr uint32_t kPipeDrainBaseDwords = sizeof(kPipeDrain) / sizeof(kPipeDrain[0]);
static_assert(kPipeDrainBaseDwords == 33, "pipe drain is 33 dwords before the revision word");

bool CursorOk(uint32_t** cursor)
{
    return cursor != nullptr && *cursor != nullptr;
}

// Looks at Magic alone, which hwmInitCmdTemplates_krv writes last. A zeroed struct is therefore
// refused.
bool TemplatesOk(const HWM_CMD_TEMPLATES_KRV* t)
{
    return t != nullptr && t->Magic == HWM_CMD_TEMPLATES_MAGIC;
}

// Needed because the header builders mask their fields instead of failing: block 64 would become
// block 0, count 0 would be encoded as 256 registers and count 257 as one.
bool RegFieldsOk(uint32_t block, uint32_t reg, uint32_t count)
{
    return block <= HWM_REG_BLOCK_MAX && reg <= HWM_REG_INDEX_MAX && count >= 1 &&
           count <= HWM_REG_COUNT_MAX;
}

// Hands back the error code so that a check can log and return in one statement.
QVRESULT Refuse(const char* function, int line)
{
    OS_PRINT(1, "%s: invalid command encoder argument @ %s L%d\n", function, function, line);
    return QV_E_INVALIDARG;
}

// Has to be a macro: __func__ and __LINE__ must expand inside the encoder that refuses, not inside
// Refuse.
#define HWM_REFUSE() Refuse(__func__, __LINE__)

// The station an internal wait of `fenceType` on `waitUnit` waits at, or
// HWM_WAIT_STATION_INVALID when the unit, the fence type, the templates or
// the cursor are off.
uint32_t InternalWaitStation(const HWM_CMD_TEMPLATES_KRV* t, uint32_t revisionBit,
                             uint32_t waitUnit, uint32_t fenceType, uint32_t** cursor)
{
    // Folds all argument checks into one sentinel. It can't be mistaken for a real station,
    // because stations are five-bit numbers.
    if (!CursorOk(cursor) || !TemplatesOk(t) || fenceType >= HWM_FENCE_TYPE_COUNT)
        return HWM_WAIT_STATION_INVALID;
    return hwmWaitStationForUnit_krv(revisionBit, waitUnit);
}

// Advances the encoder's local copy of the cursor. Encoders store that copy back to *cursor at the
// end. No end of buffer is known here, so the caller must have reserved enough dwords beforehand.
inline void Put(uint32_t*& p, uint32_t word)
{
    *p++ = word;
}

// Builds a complete three-dword packet for one register, ready to be copied into a command stream
// as it is.
void FillMaskedWrite(uint32_t out[3], uint32_t block, uint32_t reg, uint32_t value,
                     uint32_t mask)
{
    out[0] = hwmMaskedWriteHeader_krv(block, reg, 1);
    out[1] = value;
    out[2] = mask;
}

// Writes an address-bearing two-dword packet (header, address).
QVRESULT PutHeaderAndAddress(uint32_t header, uint32_t address, uint32_t** cursor,
                             uint32_t** addressDword)
{
    // Dereferences the cursor without a test, so every caller runs CursorOk first.
    uint32_t* p = *cursor;
    Put(p, header);
    // Taken between the two writes, when p points at the address dword and not at the header.
    if (addressDword != nullptr) *addressDword = p;
    Put(p, address);
    *cursor = p;
    return QV_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// Templates
// ---------------------------------------------------------------------------

void hwmInitCmdTemplates_krv(HWM_CMD_TEMPLATES_KRV* t)
{
    if (t == nullptr) return;
    // Also clears Magic, so a struct that is filled again counts as unfilled until the last line
    // of this function.
    std::memset(t, 0, sizeof(*t));

    // Word and kWordInit share the size HWM_CW_COUNT. A new enum entry without a matching word in
    // kWordInit compiles and leaves a zero at the end, and an entry inserted in the middle shifts
    // the words behind it.
    std::memcpy(t->Word, kWordInit, sizeof(t->Word));
    std::memcpy(t->EuDrain, kEuDrain, sizeof(t->EuDrain));
    // Must follow the line above, as it copies from the struct and not from kEuDrain.
    std::memcpy(t->EuDrainCopy, t->EuDrain, sizeof(t->EuDrainCopy));

    static const uint32_t kDsCodes[3] = {0x2, 0xD, 0xE};
    // Bit 0 of v is variant A and bit 1 is variant B. For RtClear, v = 1 gives 0xDC30F800, v = 2
    // gives 0xDC38F000 and v = 3 gives 0xDC38F800.
    for (uint32_t v = 0; v < 4; ++v) {
        t->RtClear[v] = hwmDcWord_krv(0xF, v & 1u, v >> 1);
        for (uint32_t c = 0; c < 3; ++c) t->DsClear[c][v] = hwmDcWord_krv(kDsCodes[c], v & 1u, v >> 1);
    }
    // The index order is codes 5, 9, 6, not ascending. With A set and B clear, code 5 becomes
    // 0xDC305800.
    t->RtResolve[0] = hwmDcWord_krv(5, 1, 0);
    t->RtResolve[1] = hwmDcWord_krv(9, 1, 0);
    t->RtResolve[2] = hwmDcWord_krv(6, 1, 0);
    t->DepthResolve[0] = hwmDcWord_krv(4, 1, 0);
    t->DepthResolve[1] = hwmDcWord_krv(3, 1, 0);

    // Four separate one-register writes for registers 16-19 of block 8. Only the headers are final
    // here; the first is 0x30002040.
    for (uint32_t i = 0; i < 4; ++i) {
        t->FfcConfig[i][0] = hwmRegWriteHeader_krv(8, 16 + i, 1);
        t->FfcConfig[i][1] = 0;
    }
    // Registers 1-8 of block 7, each with value 0x1C under mask 0xFF. The first header is
    // 0x31001C04.
    for (uint32_t i = 0; i < 8; ++i) FillMaskedWrite(t->Block7Init[i], 7, 1 + i, 0x1C, 0xFF);

    // Values for registers 2-5 of block 10. The three distinct values share no bits and together
    // make up exactly the mask 0xFFFFFF. The second set swaps 7 and 0x1FFFF8 and keeps the first
    // register as it is.
    static const uint32_t kBlock10Values[2][4] = {
        {0xE00000u, 7u, 7u, 0x1FFFF8u},
        {0xE00000u, 0x1FFFF8u, 0x1FFFF8u, 7u},
    };
    for (uint32_t s = 0; s < 2; ++s)
        for (uint32_t i = 0; i < 4; ++i)
            FillMaskedWrite(t->Block10Init[s][i], 10, 2 + i, kBlock10Values[s][i], 0x00FFFFFFu);

    // Pairs of block and register. Each packet has value 0 with mask 0x30000000, so it concerns
    // bits 28 and 29 only.
    static const uint32_t kModeRegs[6][2] = {{13, 36}, {13, 36}, {18, 33},
                                             {14, 34}, {20, 35}, {21, 35}};
    for (uint32_t i = 0; i < 6; ++i)
        FillMaskedWrite(t->ModeInit[i], kModeRegs[i][0], kModeRegs[i][1], 0, 0x30000000u);

    std::memcpy(t->CeColorFill, kCeColorFill, sizeof(t->CeColorFill));
    std::memcpy(t->CeDescCopy, kCeDescCopy, sizeof(t->CeDescCopy));
    std::memcpy(t->CeHostCopy, kCeHostCopy, sizeof(t->CeHostCopy));
    std::memcpy(t->CeDescSharpCopy, kCeDescSharpCopy, sizeof(t->CeDescSharpCopy));
    std::memcpy(t->CeHostSharpCopy, kCeHostSharpCopy, sizeof(t->CeHostSharpCopy));

    // Stays last: TemplatesOk takes this word as proof that everything above has been filled.
    t->Magic = HWM_CMD_TEMPLATES_MAGIC;
}

// The result points into t, so it is valid only as long as t is. On failure the count is set to 0
// along with the null result.
const uint32_t* hwmGetCeTemplate_krv(const HWM_CMD_TEMPLATES_KRV* t, uint32_t which,
                                     uint32_t* dwordCount)
{
    const uint32_t* words = nullptr;
    uint32_t count = 0;
    if (TemplatesOk(t)) {
        switch (which) {
        case HWM_CE_COLOR_FILL:      words = t->CeColorFill;     count = HWM_CE_COLOR_FILL_DWORDS; break;
        case HWM_CE_DESC_COPY:       words = t->CeDescCopy;      count = HWM_CE_DESC_COPY_DWORDS; break;
        case HWM_CE_HOST_COPY:       words = t->CeHostCopy;      count = HWM_CE_HOST_COPY_DWORDS; break;
        case HWM_CE_DESC_SHARP_COPY: words = t->CeDescSharpCopy; count = HWM_CE_DESC_SHARP_COPY_DWORDS; break;
        case HWM_CE_HOST_SHARP_COPY: words = t->CeHostSharpCopy; count = HWM_CE_HOST_SHARP_COPY_DWORDS; break;
        default: break;
        }
    }
    if (dwordCount != nullptr) *dwordCount = count;
    return words;
}

// ---------------------------------------------------------------------------
// Fence and wait helpers
// ---------------------------------------------------------------------------

uint32_t hwmRevisionTestPasses_krv(uint32_t revisionBit)
{
    // Bits above 11 don't count: 0x800 passes, 0x1000 doesn't.
    return (revisionBit & 0xFFFu) != 0 ? 1u : 0u;
}

// With a passing revision, units 1, 2 and 3 all get station 1; otherwise they get 3, 4 and 3.
// Units 0, 4 and 5 get 0, 1 and 5 under either outcome.
uint32_t hwmWaitStationForUnit_krv(uint32_t revisionBit, uint32_t waitUnit)
{
    if (waitUnit >= HWM_WAIT_UNIT_COUNT) return HWM_WAIT_STATION_INVALID;
    if (waitUnit >= 1 && waitUnit <= 3) {
        if (hwmRevisionTestPasses_krv(revisionBit)) return 1;
        if (waitUnit == 3) return 3;
    }
    return hwmWaitStationIdTbl[waitUnit];
}

uint32_t hwmIsWaitInWindow_krv(uint64_t value, uint64_t snapshot, uint64_t counter)
{
    // Nothing to wait for when the snapshot has reached the value, and nothing to wait on when the
    // counter hasn't got to it yet. With snapshot 100, value 100 gives 0 and 101 passes this test
    // if the counter is at least 101.
    if (value <= snapshot || value > counter) return 0;
    // counter >= value here, so the difference cannot wrap.
    return (counter - value) < HWM_WAIT_WINDOW ? 1u : 0u;
}

// Uses the same route 0 test as hwmEncodeInternalFence_krv; the two must change together or the
// count no longer matches what is written.
uint32_t hwmInternalFenceDwordCount_krv(uint32_t fenceType)
{
    if (fenceType >= HWM_FENCE_TYPE_COUNT) return 0;
    return hwmTypeToRouteIdTbl[fenceType] == 0 ? 3u : 2u;
}

// Assumes exactly one DK_WORD_REVISION step in kPipeDrain. A second one would need another dword
// added here.
uint32_t hwmPipeDrainDwordCount_krv(uint32_t revisionBit)
{
    return kPipeDrainBaseDwords + hwmRevisionTestPasses_krv(revisionBit);
}

// ---------------------------------------------------------------------------
// Cursor encoders
// ---------------------------------------------------------------------------

QVRESULT hwmEncodeWords_krv(const uint32_t* words, uint32_t count, uint32_t** cursor)
{
    // Null words are accepted together with count 0, which writes nothing and leaves the cursor
    // where it is.
    if (!CursorOk(cursor) || (words == nullptr && count != 0)) return HWM_REFUSE();
    // The test keeps a null pointer out of memcpy, where it is undefined even for a size of zero.
    if (count != 0) std::memcpy(*cursor, words, (size_t)count * sizeof(uint32_t));
    *cursor += count;
    return QV_OK;
}

QVRESULT hwmEncodeRegWrite_krv(uint32_t block, uint32_t reg, uint32_t count,
                               const uint32_t* values, uint32_t** cursor)
{
    // All checks come before the first write, so a refused call leaves both buffer and cursor
    // untouched.
    if (!CursorOk(cursor) || values == nullptr || !RegFieldsOk(block, reg, count))
        return HWM_REFUSE();
    uint32_t* p = *cursor;
    // Writes count + 1 dwords in total. Block 1, register 4, count 2 gives the header 0x30010410
    // and two values.
    Put(p, hwmRegWriteHeader_krv(block, reg, count));
    for (uint32_t i = 0; i < count; ++i) Put(p, values[i]);
    *cursor = p;
    return QV_OK;
}

QVRESULT hwmEncodeMaskedWrite_krv(uint32_t block, uint32_t reg, uint32_t count,
                                  const uint32_t* valueMaskPairs, uint32_t** cursor)
{
    if (!CursorOk(cursor) || valueMaskPairs == nullptr || !RegFieldsOk(block, reg, count))
        return HWM_REFUSE();
    uint32_t* p = *cursor;
    Put(p, hwmMaskedWriteHeader_krv(block, reg, count));
    // Each register takes two dwords, so the packet is 2 * count + 1 dwords long, up to 513.
    for (uint32_t i = 0; i < 2 * count; ++i) Put(p, valueMaskPairs[i]);
    *cursor = p;
    return QV_OK;
}

QVRESULT hwmEncodeMaskedWrite1_krv(uint32_t block, uint32_t reg, uint32_t value,
                                   uint32_t mask, uint32_t** cursor)
{
    const uint32_t pair[2] = {value, mask};
    // The pair may live on the stack because its contents are copied before the call returns. A
    // refusal is logged under the name of hwmEncodeMaskedWrite_krv, where the checks are.
    return hwmEncodeMaskedWrite_krv(block, reg, 1, pair, cursor);
}

namespace {

// Indexes the route table without a check, so type must already be known to be below
// HWM_FENCE_TYPE_COUNT. Type 4 is counted and on grouped route 4, giving 0x64441000. Type 10 is on
// route 7 but not counted, giving 0x64401C00.
uint32_t InternalFenceDword0(uint32_t type)
{
    const uint32_t route = hwmTypeToRouteIdTbl[type];
    uint32_t flags = 0;
    if (type <= 7) flags |= HWM_FENCE_BIT_COUNTED;
    if (kRouteGroupMask & (1u << route)) flags |= HWM_FENCE_BIT_ROUTE_GROUP;
    return hwmMakeFenceDword0_krv(route, flags);
}

}  // namespace

QVRESULT hwmEncodeInternalFence_krv(const HWM_CMD_TEMPLATES_KRV* t, uint32_t fenceType,
                                    uint64_t value, uint32_t** cursor)
{
    if (!CursorOk(cursor) || !TemplatesOk(t) || fenceType >= HWM_FENCE_TYPE_COUNT)
        return HWM_REFUSE();
    uint32_t* p = *cursor;
    Put(p, InternalFenceDword0(fenceType));
    // Only the low 16 bits of the value go into the packet: 0x12345 is written as 0x2345.
    Put(p, hwmMakeFenceDword1_krv(value, fenceType));
    // Route 0 means types 1 and 8. Type 1 with value 5 comes out as 0x64040000, 0x000000A1 and the
    // trailer.
    if (hwmTypeToRouteIdTbl[fenceType] == 0) Put(p, t->Word[HWM_CW_TRAILER]);
    *cursor = p;
    return QV_OK;
}

QVRESULT hwmEncodeWait_krv(uint32_t fenceType, uint64_t value, uint32_t station,
                           uint32_t drain, uint32_t** cursor)
{
    // The limit is the five-bit field and not the internal type count, because the drain types 11
    // and 14 are valid here too. Without the check, type 32 would be masked to type 0.
    if (!CursorOk(cursor) || fenceType > 31 || station > 31) return HWM_REFUSE();
    uint32_t* p = *cursor;
    Put(p, hwmMakeWaitDword_krv(fenceType, value, station, drain));
    *cursor = p;
    return QV_OK;
}

QVRESULT hwmEncodeInternalWait_krv(const HWM_CMD_TEMPLATES_KRV* t, uint32_t revisionBit,
                                   uint32_t waitUnit, uint32_t fenceType, uint64_t value,
                                   uint32_t** cursor)
{
    const uint32_t station = InternalWaitStation(t, revisionBit, waitUnit, fenceType, cursor);
    if (station == HWM_WAIT_STATION_INVALID) return HWM_REFUSE();
    uint32_t* p = *cursor;
    Put(p, hwmMakeWaitDword_krv(fenceType, value, station, 0));
    // Depends on the unit, not on the station: unit 2 keeps its trailer even when the revision
    // rule moves it from station 4 to station 1.
    if (waitUnit == 2) Put(p, t->Word[HWM_CW_TRAILER]);
    *cursor = p;
    return QV_OK;
}

QVRESULT hwmEncodeFenceWaitPair_krv(const HWM_CMD_TEMPLATES_KRV* t, uint32_t revisionBit,
                                    uint32_t waitUnit, uint32_t fenceType, uint64_t value,
                                    uint32_t** cursor)
{
    const uint32_t station = InternalWaitStation(t, revisionBit, waitUnit, fenceType, cursor);
    if (station == HWM_WAIT_STATION_INVALID) return HWM_REFUSE();
    uint32_t* p = *cursor;
    // Written out here instead of calling the fence and wait encoders. For unit 2 and type 1 those
    // would write two trailers, one of them between the fence and its wait.
    Put(p, InternalFenceDword0(fenceType));
    Put(p, hwmMakeFenceDword1_krv(value, fenceType));
    Put(p, hwmMakeWaitDword_krv(fenceType, value, station, 0));
    if (waitUnit == 2 || hwmTypeToRouteIdTbl[fenceType] == 0) Put(p, t->Word[HWM_CW_TRAILER]);
    *cursor = p;
    return QV_OK;
}

QVRESULT hwmEncodePipeDrain_krv(const HWM_CMD_TEMPLATES_KRV* t, uint32_t revisionBit,
                                uint32_t** cursor)
{
    if (!CursorOk(cursor) || !TemplatesOk(t)) return HWM_REFUSE();
    // Units 4 and 0 lie outside the revision rule, so the revision changes only the repeated word
    // below, not the stations.
    const uint32_t s4 = hwmWaitStationForUnit_krv(revisionBit, 4);
    const uint32_t s0 = hwmWaitStationForUnit_krv(revisionBit, 0);
    const bool twice = hwmRevisionTestPasses_krv(revisionBit) != 0;
    uint32_t* p = *cursor;
    for (const DrainStep& step : kPipeDrain) {
        switch (step.kind) {
        case DK_LITERAL:    Put(p, step.value); break;
        case DK_LITERAL_S4: Put(p, step.value | s4); break;
        case DK_LITERAL_S0: Put(p, step.value | s0); break;
        case DK_WORD:       Put(p, t->Word[step.value]); break;
        case DK_WORD_REVISION:
            Put(p, t->Word[step.value]);
            // This repeat is the 34th dword that hwmPipeDrainDwordCount_krv adds for a passing
            // revision.
            if (twice) Put(p, t->Word[step.value]);
            break;
        }
    }
    *cursor = p;
    return QV_OK;
}

QVRESULT hwmEncodePsDrain_krv(uint32_t** cursor)
{
    if (!CursorOk(cursor)) return HWM_REFUSE();
    uint32_t* p = *cursor;
    // The same two dwords as step 10 of the pipe drain; keep them alike. No templates are needed,
    // since both are compile-time constants.
    Put(p, F0(7, HWM_FENCE_BIT_ROUTE_GROUP | HWM_FENCE_BIT_PSDRAIN));
    Put(p, F1(0, HWM_FENCE_TYPE_PSDRAIN));
    *cursor = p;
    return QV_OK;
}

QVRESULT hwmEncodeFlushInvalidateCache_krv(const HWM_CMD_TEMPLATES_KRV* t, uint32_t F,
                                           uint32_t I, uint32_t revisionBit, uint64_t fence6,
                                           uint64_t fence7, uint32_t** cursor)
{
    // The longest output is 15 dwords, with all mask bits set, both fence values nonzero and a
    // passing revision. That fits in HWM_RESERVE_CACHE_FLUSH.
    if (!CursorOk(cursor) || !TemplatesOk(t)) return HWM_REFUSE();
    uint32_t* p = *cursor;
    if (F & 1u) Put(p, t->Word[HWM_CW_FLUSH_M0]);
    if (I & 1u) Put(p, t->Word[HWM_CW_INVALIDATE_M0]);
    // Cache 5: the flush mask alone picks the part, each choice writes its
    // flush and its invalidate word.
    if ((F & 6u) == 6u) {
        Put(p, t->Word[HWM_CW_FLUSH_M12]);
        Put(p, t->Word[HWM_CW_INVALIDATE_M12]);
    } else if (F & 2u) {
        Put(p, t->Word[HWM_CW_FLUSH_M1]);
        Put(p, t->Word[HWM_CW_INVALIDATE_M1]);
    } else if (F & 4u) {
        Put(p, t->Word[HWM_CW_FLUSH_M2]);
        Put(p, t->Word[HWM_CW_INVALIDATE_M2]);
    }
    // The flush bit alone brings both words, as for cache 5 above.
    if (F & 8u) {
        Put(p, t->Word[HWM_CW_FLUSH_M3]);
        Put(p, t->Word[HWM_CW_INVALIDATE_M3]);
    }
    if (F & 0x10u) {
        uint32_t* q = p;
        // The results can be ignored: templates and cursor were checked on entry, and 6 and 7 are
        // valid types. Their routes are 5 and 7, so neither fence brings a trailer and each takes
        // two dwords.
        hwmEncodeInternalFence_krv(t, 6, fence6, &q);
        hwmEncodeInternalFence_krv(t, 7, fence7, &q);
        const uint32_t s4 = hwmWaitStationForUnit_krv(revisionBit, 4);
        // A wait for value 0 is never due.
        if (fence6 != 0) Put(q, hwmMakeWaitDword_krv(6, fence6, s4, 0));
        if (fence7 != 0) Put(q, hwmMakeWaitDword_krv(7, fence7, s4, 0));
        Put(q, t->Word[HWM_CW_FLUSH_M4]);
        // The same revision repeat as in step 13 of the pipe drain.
        if (hwmRevisionTestPasses_krv(revisionBit)) Put(q, t->Word[HWM_CW_FLUSH_M4]);
        p = q;
    }
    if (I & 0x10u) Put(p, t->Word[HWM_CW_INVALIDATE_M4]);
    *cursor = p;
    return QV_OK;
}

QVRESULT hwmEncodeEuDrain_krv(const HWM_CMD_TEMPLATES_KRV* t, uint32_t** cursor)
{
    if (!CursorOk(cursor) || !TemplatesOk(t)) return HWM_REFUSE();
    // Reads EuDrainCopy, so a change made to EuDrain after the templates are filled has no effect
    // here.
    return hwmEncodeWords_krv(t->EuDrainCopy, HWM_EU_DRAIN_DWORDS, cursor);
}

QVRESULT hwmEncodeCeTemplate_krv(const HWM_CMD_TEMPLATES_KRV* t, uint32_t which,
                                 uint32_t** cursor, uint32_t** packet)
{
    uint32_t count = 0;
    // Unfilled templates and a bad index both come back as null, so one test below covers them.
    const uint32_t* words = hwmGetCeTemplate_krv(t, which, &count);
    if (!CursorOk(cursor) || words == nullptr) return HWM_REFUSE();
    // Saved first, because hwmEncodeWords_krv moves *cursor past the packet.
    uint32_t* start = *cursor;
    hwmEncodeWords_krv(words, count, cursor);
    // Points at the copy in the command stream, so filling in fields there leaves the shared
    // template unchanged.
    if (packet != nullptr) *packet = start;
    return QV_OK;
}

QVRESULT hwmEncodeCeClose_krv(const HWM_CMD_TEMPLATES_KRV* t, uint32_t withTrailer,
                              uint32_t** cursor)
{
    if (!CursorOk(cursor) || !TemplatesOk(t)) return HWM_REFUSE();
    uint32_t* p = *cursor;
    Put(p, t->Word[HWM_CW_CE_CLOSE_0]);
    Put(p, t->Word[HWM_CW_CE_CLOSE_1]);
    // Two dwords without the trailer, three with it.
    if (withTrailer) Put(p, t->Word[HWM_CW_TRAILER]);
    *cursor = p;
    return QV_OK;
}

QVRESULT hwmEncodeExternalFence_krv(const HWM_CMD_TEMPLATES_KRV* t, uint32_t gpuAddress,
                                    uint32_t byteOffset, uint64_t value, uint32_t** cursor,
                                    uint32_t** addressDword)
{
    if (!CursorOk(cursor) || !TemplatesOk(t)) return HWM_REFUSE();
    uint32_t* p = *cursor;
    Put(p, HWM_MEMWRITE_VALUE);
    if (addressDword != nullptr) *addressDword = p;
    // The sum goes into a single 32-bit dword and wraps like any uint32_t. Address 0x1000 with
    // offset 8 gives 0x1008.
    Put(p, gpuAddress + byteOffset);
    // Unlike the internal fences, all 64 bits are written, low half first.
    Put(p, (uint32_t)value);
    Put(p, (uint32_t)(value >> 32));
    // Makes the packet five dwords at offset 0 and four at any other offset.
    if (byteOffset == 0) Put(p, t->Word[HWM_CW_TRAILER]);
    *cursor = p;
    return QV_OK;
}

QVRESULT hwmEncodeTimeStampMarker_krv(uint32_t address, uint32_t** cursor,
                                      uint32_t** addressDword)
{
    if (!CursorOk(cursor)) return HWM_REFUSE();
    PutHeaderAndAddress(HWM_MEMWRITE_TIMESTAMP, address, cursor, addressDword);
    // Read again because PutHeaderAndAddress has already moved the cursor by two dwords. The two
    // zeros complete the four-dword packet.
    uint32_t* p = *cursor;
    Put(p, 0);
    Put(p, 0);
    *cursor = p;
    return QV_OK;
}

QVRESULT hwmEncodeRegStore_krv(uint32_t block, uint32_t reg, uint32_t count,
                               uint32_t signature, uint32_t address, uint32_t** cursor,
                               uint32_t** addressDword)
{
    if (!CursorOk(cursor) || !RegFieldsOk(block, reg, count)) return HWM_REFUSE();
    // Block 29, register 0, count 20 and signature 0 give 0x84137400, the same word as
    // HWM_REGSTORE_COUNTERS.
    return PutHeaderAndAddress(hwmRegStoreHeader_krv(block, reg, count, signature), address,
                               cursor, addressDword);
}

uint32_t hwmTimeStampStoreHeader_krv(uint32_t chipId)
{
    // Both words store 32 registers, so the choice moves only the first register and not the
    // amount of memory written.
    return chipId == 18 ? HWM_REGSTORE_TIMESTAMP_C18 : HWM_REGSTORE_TIMESTAMP;
}

QVRESULT hwmEncodeContextSave_krv(uint32_t address, uint32_t** cursor,
                                  uint32_t** addressDword)
{
    if (!CursorOk(cursor)) return HWM_REFUSE();
    // Save and restore have the same two-dword form, and their headers differ only in bit 0.
    return PutHeaderAndAddress(HWM_CONTEXT_SAVE, address, cursor, addressDword);
}

QVRESULT hwmEncodeContextRestore_krv(uint32_t address, uint32_t** cursor,
                                     uint32_t** addressDword)
{
    if (!CursorOk(cursor)) return HWM_REFUSE();
    return PutHeaderAndAddress(HWM_CONTEXT_RESTORE, address, cursor, addressDword);
}

QVRESULT hwmEncodeRangeInvalidate_krv(const HWM_CMD_TEMPLATES_KRV* t, uint32_t start,
                                      uint32_t size, uint32_t** cursor,
                                      uint32_t* addressDwords[2])
{
    if (!CursorOk(cursor) || !TemplatesOk(t)) return HWM_REFUSE();
    uint32_t* p = *cursor;
    Put(p, t->Word[HWM_CW_RANGE_INVALIDATE]);
    // The start and end dwords each hold an address, so each needs its own reference. Both entries
    // are set on success and neither on refusal.
    if (addressDwords != nullptr) addressDwords[0] = p;
    Put(p, start);
    if (addressDwords != nullptr) addressDwords[1] = p;
    // Start 0x1000 with size 0x100 gives 0x11FF. Nothing is rounded here, and size 0 still gives
    // an end 255 bytes past the start.
    Put(p, start + size + 255u);
    *cursor = p;
    return QV_OK;
}
