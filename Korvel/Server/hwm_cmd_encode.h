// GPU command encodings of the 3D engine context: the packet forms (register
// writes, masked writes, fences, waits, memory writes, register stores,
// context save/restore), the internal-fence tables, the fixed drain
// sequences and the command words and copy-engine templates that a server
// precomputes once.
//
// Every encoder here writes at a caller-owned command cursor (the address of
// a pointer to the next free dword) and advances it past what it wrote. A
// null cursor, a null *cursor or an out-of-range field is refused with
// QV_E_INVALIDARG and nothing is written. Encoders that write a GPU address
// dword write the address word they are given and hand back the position of
// that dword (when asked) so that the caller can record the allocation
// reference; they record nothing themselves.
#pragma once

#include <cstddef>
#include <cstdint>

#include "osdef.h"

// ---------------------------------------------------------------------------
// Opcodes, fixed words and limits
// ---------------------------------------------------------------------------

#define HWM_OPCODE_REGWRITE        0x30u
#define HWM_OPCODE_MASKEDWRITE     0x31u
#define HWM_OPCODE_FENCE           0x64u
#define HWM_OPCODE_MEMWRITE        0x6Cu
#define HWM_OPCODE_REGSTORE        0x84u

#define HWM_MEMWRITE_VALUE         0x6C040001u  // writes the given 64-bit value
#define HWM_MEMWRITE_TIMESTAMP     0x6C141C01u  // writes the GPU time stamp
#define HWM_CONTEXT_SAVE           0xE14011E0u
#define HWM_CONTEXT_RESTORE        0xE14011E1u
#define HWM_REGSTORE_TIMESTAMP_C18 0x841F0170u  // chip id 18: block 0, 32 regs from 92
#define HWM_REGSTORE_TIMESTAMP     0x841F0188u  // other chips: block 0, 32 regs from 98
#define HWM_REGSTORE_COUNTERS      0x84137400u  // block 29, 20 regs from 0
#define HWM_READFENCE_WAIT_T9      0x71200000u
#define HWM_READFENCE_WAIT_T10     0x71400000u
#define HWM_CE_INLINE_HEADER       0xC0000000u

#define HWM_REG_BLOCK_MAX          63u
#define HWM_REG_INDEX_MAX          255u
#define HWM_REG_COUNT_MAX          256u

#define HWM_FENCE_TYPE_COUNT       11u   // internal fence types 0-10
#define HWM_WAIT_UNIT_COUNT        6u    // wait units 0-5
#define HWM_WAIT_STATION_INVALID   0xFFFFFFFFu
#define HWM_WAIT_WINDOW            16384u

// Drain-sequence fence types (beyond the internal types 0-10).
#define HWM_FENCE_TYPE_PSDRAIN     11u
#define HWM_FENCE_TYPE_DRAIN       14u

// Fence dword 0 flag bits.
#define HWM_FENCE_BIT_ROUTE_GROUP  0x00400000u  // bit 22: routes 2, 4, 5, 7, 9, 10
#define HWM_FENCE_BIT_PSDRAIN      0x00200000u  // bit 21: pixel-shader drain fence
#define HWM_FENCE_BIT_ACCUMULATE   0x00080000u  // bit 19: accumulating drain fences
#define HWM_FENCE_BIT_COUNTED      0x00040000u  // bit 18: types 0-7 and drain fences
#define HWM_WAIT_BIT_DRAIN         0x04000000u  // bit 26 of a wait dword

// Reservation sizes (dwords) of the writers that reserve their own space.
#define HWM_RESERVE_PIPE_DRAIN     67u
#define HWM_RESERVE_CACHE_FLUSH    34u
#define HWM_RESERVE_BATCH_WAITS    132u
#define HWM_RESERVE_BATCH_FENCES   33u
#define HWM_RESERVE_FENCE          6u
#define HWM_RESERVE_WAIT           4u
#define HWM_RESERVE_FENCE_WAIT     8u
#define HWM_RESERVE_PS_DRAIN       2u
#define HWM_RESERVE_READFENCE_WAIT 14u

// ---------------------------------------------------------------------------
// Field builders (no checks: callers pass in-range fields; the emitters below
// check and refuse)
// ---------------------------------------------------------------------------

// Register write header: count registers of block starting at reg.
constexpr uint32_t hwmRegWriteHeader_krv(uint32_t block, uint32_t reg, uint32_t count)
{
    return (HWM_OPCODE_REGWRITE << 24) | (((count - 1u) & 0xFFu) << 16) |
           ((block & 0x3Fu) << 10) | ((reg & 0xFFu) << 2);
}

// Masked register write header (followed by count value/mask pairs).
constexpr uint32_t hwmMaskedWriteHeader_krv(uint32_t block, uint32_t reg, uint32_t count)
{
    return (HWM_OPCODE_MASKEDWRITE << 24) | (((count - 1u) & 0xFFu) << 16) |
           ((block & 0x3Fu) << 10) | ((reg & 0xFFu) << 2);
}

// Register store header (followed by the target address dword). The
// signature stores set bit 0, the time-stamp stores leave it clear.
constexpr uint32_t hwmRegStoreHeader_krv(uint32_t block, uint32_t reg, uint32_t count,
                                         uint32_t signature)
{
    return (HWM_OPCODE_REGSTORE << 24) | (((count - 1u) & 0xFFu) << 16) |
           ((block & 0x3Fu) << 10) | ((reg & 0xFFu) << 2) | (signature ? 1u : 0u);
}

// Fence dword 0 from a route and the flag bits HWM_FENCE_BIT_*.
constexpr uint32_t hwmMakeFenceDword0_krv(uint32_t route, uint32_t flags)
{
    return (HWM_OPCODE_FENCE << 24) | (flags & 0x006C0000u) | ((route & 0x1Fu) << 10);
}

// Fence dword 1: low 16 bits of the value and the fence type.
constexpr uint32_t hwmMakeFenceDword1_krv(uint64_t value, uint32_t type)
{
    return (uint32_t)(((value & 0xFFFFu) << 5) | (type & 0x1Fu));
}

// Wait dword: fence type, low 16 bits of the value, wait station, drain bit.
constexpr uint32_t hwmMakeWaitDword_krv(uint32_t type, uint64_t value, uint32_t station,
                                        uint32_t drain)
{
    return 0x70000000u | (drain ? HWM_WAIT_BIT_DRAIN : 0u) | ((type & 0x1Fu) << 21) |
           (uint32_t)((value & 0xFFFFu) << 5) | (station & 0x1Fu);
}

// Copy-engine blit command dword: raster operation, mode (bits 6-10),
// packet flag (bit 3) and source colour key (bit 4).
constexpr uint32_t hwmCeBlitCommand_krv(uint32_t rop, uint32_t mode, uint32_t packetFlag,
                                        uint32_t colorKey)
{
    return 0xBD000000u | ((rop & 0xFFu) << 16) | 0x3000u | ((mode & 0x1Fu) << 6) |
           (colorKey ? 0x10u : 0u) | (packetFlag ? 0x08u : 0u);
}

// Operation word of opcode 0xDC: code with variant bits A (bit 11), B (bit 19).
constexpr uint32_t hwmDcWord_krv(uint32_t code, uint32_t a, uint32_t b)
{
    return 0xDC300000u | ((code & 0xFu) << 12) | (a ? 0x800u : 0u) | (b ? 0x80000u : 0u);
}

// ---------------------------------------------------------------------------
// Internal-fence tables
// ---------------------------------------------------------------------------

// Route id of each internal fence type 0-10.
extern const uint32_t hwmTypeToRouteIdTbl[HWM_FENCE_TYPE_COUNT];
// [waiting type][fence type]: 1 when work of the waiting type is already
// ordered after fences of that type, so no wait is needed.
extern const uint32_t hwmTypeDependentTbl[HWM_FENCE_TYPE_COUNT][HWM_FENCE_TYPE_COUNT];
// Wait station of each wait unit 0-5 before the revision rule.
extern const uint32_t hwmWaitStationIdTbl[HWM_WAIT_UNIT_COUNT];

// ---------------------------------------------------------------------------
// Precomputed words and templates
// ---------------------------------------------------------------------------

// Single precomputed command words, indexed by HWM_CMDWORD_KRV.
enum HWM_CMDWORD_KRV {
    HWM_CW_RANGE_INVALIDATE = 0,  // 0xDAA00000, then start and end address
    HWM_CW_TRAILER,               // 0xEF000400
    HWM_CW_CE_CLOSE_0,            // 0xD0140000
    HWM_CW_CE_CLOSE_1,            // 0xD0180000
    HWM_CW_FLUSH_M0,              // 0xD2401000  flush, mask bit 0
    HWM_CW_INVALIDATE_M0,         // 0xD2400000
    HWM_CW_FLUSH_M1,              // 0xD2501000  mask bit 1 only
    HWM_CW_FLUSH_M2,              // 0xD2501001  mask bit 2 only
    HWM_CW_FLUSH_M12,             // 0xD2501003  bits 1 and 2
    HWM_CW_INVALIDATE_M1,         // 0xD2500000
    HWM_CW_INVALIDATE_M2,         // 0xD2500001
    HWM_CW_INVALIDATE_M12,        // 0xD2500003
    HWM_CW_FLUSH_M3,              // 0xD2701000
    HWM_CW_INVALIDATE_M3,         // 0xD2700000
    HWM_CW_FLUSH_M4,              // 0xD2403000
    HWM_CW_INVALIDATE_M4,         // 0xD2402000
    HWM_CW_PIPE_SYNC,             // 0xD0D02000
    HWM_CW_COUNT
};

// Copy-engine packet templates.
enum HWM_CE_TEMPLATE_KRV {
    HWM_CE_COLOR_FILL = 0,   // 22 dwords
    HWM_CE_DESC_COPY,        // 25 dwords
    HWM_CE_HOST_COPY,        // 24 dwords
    HWM_CE_DESC_SHARP_COPY,  // 25 dwords
    HWM_CE_HOST_SHARP_COPY,  // 24 dwords
    HWM_CE_TEMPLATE_COUNT
};

#define HWM_CE_COLOR_FILL_DWORDS       22u
#define HWM_CE_DESC_COPY_DWORDS        25u
#define HWM_CE_HOST_COPY_DWORDS        24u
#define HWM_CE_DESC_SHARP_COPY_DWORDS  25u
#define HWM_CE_HOST_SHARP_COPY_DWORDS  24u
#define HWM_EU_DRAIN_DWORDS            7u

#define HWM_CMD_TEMPLATES_MAGIC        0x51434D54u  // set once filled

// What a server precomputes once at creation and copies from afterwards.
struct HWM_CMD_TEMPLATES_KRV {
    uint32_t Magic;                     // HWM_CMD_TEMPLATES_MAGIC once filled
    uint32_t Word[HWM_CW_COUNT];
    uint32_t EuDrain[HWM_EU_DRAIN_DWORDS];      // as built
    uint32_t EuDrainCopy[HWM_EU_DRAIN_DWORDS];  // the copy the EU drain writer reads
    uint32_t RtClear[4];                // code 0xF, index = A | B << 1
    uint32_t DsClear[3][4];             // codes 0x2, 0xD, 0xE, index = A | B << 1
    uint32_t RtResolve[3];              // codes 5, 9, 6 (A = 1)
    uint32_t DepthResolve[2];           // codes 4, 3 (A = 1)
    uint32_t FfcConfig[4][2];           // {header, value}; values filled by the FFC writer
    uint32_t Block7Init[8][3];          // masked writes {header, value, mask}
    uint32_t Block10Init[2][4][3];      // two sets of four masked writes
    uint32_t ModeInit[6][3];            // six masked writes, mask 0x30000000
    uint32_t CeColorFill[HWM_CE_COLOR_FILL_DWORDS];
    uint32_t CeDescCopy[HWM_CE_DESC_COPY_DWORDS];
    uint32_t CeHostCopy[HWM_CE_HOST_COPY_DWORDS];
    uint32_t CeDescSharpCopy[HWM_CE_DESC_SHARP_COPY_DWORDS];
    uint32_t CeHostSharpCopy[HWM_CE_HOST_SHARP_COPY_DWORDS];
};

// Fills every precomputed word and template. Null is ignored.
void hwmInitCmdTemplates_krv(HWM_CMD_TEMPLATES_KRV* templates);

// Start and dword count of one copy-engine template; null for a bad index or
// templates that were never filled.
const uint32_t* hwmGetCeTemplate_krv(const HWM_CMD_TEMPLATES_KRV* templates,
                                     uint32_t which, uint32_t* dwordCount);

// ---------------------------------------------------------------------------
// Helpers of the fence and wait machinery
// ---------------------------------------------------------------------------

// 1 when the revision bit passes the wait-station revision test (any of
// bits 0-11 set), else 0.
uint32_t hwmRevisionTestPasses_krv(uint32_t revisionBit);

// Wait station of a wait unit under the given revision bit, or
// HWM_WAIT_STATION_INVALID for a unit above 5.
uint32_t hwmWaitStationForUnit_krv(uint32_t revisionBit, uint32_t waitUnit);

// 1 when a wait for value v may be written: v > snapshot, v <= counter and
// counter < v + 16384; else 0.
uint32_t hwmIsWaitInWindow_krv(uint64_t value, uint64_t snapshot, uint64_t counter);

// Dwords of the internal fence packet of a type (2, or 3 for types 1 and 8);
// 0 for a type above 10.
uint32_t hwmInternalFenceDwordCount_krv(uint32_t fenceType);

// Dwords of the pipe drain for the revision bit (33, or 34 when the
// revision test passes).
uint32_t hwmPipeDrainDwordCount_krv(uint32_t revisionBit);

// ---------------------------------------------------------------------------
// Cursor encoders
// ---------------------------------------------------------------------------

// Copies count dwords (a template or a caller's block) to the cursor.
QVRESULT hwmEncodeWords_krv(const uint32_t* words, uint32_t count, uint32_t** cursor);

// Register write: header, then count values (count 1-256).
QVRESULT hwmEncodeRegWrite_krv(uint32_t block, uint32_t reg, uint32_t count,
                               const uint32_t* values, uint32_t** cursor);

// Masked register write: header, then count {value, mask} pairs, given as
// 2 * count dwords in that order.
QVRESULT hwmEncodeMaskedWrite_krv(uint32_t block, uint32_t reg, uint32_t count,
                                  const uint32_t* valueMaskPairs, uint32_t** cursor);

// Masked write of one register.
QVRESULT hwmEncodeMaskedWrite1_krv(uint32_t block, uint32_t reg, uint32_t value,
                                   uint32_t mask, uint32_t** cursor);

// Internal fence packet of type 0-10 carrying the value; types 1 and 8 are
// followed by the trailer word.
QVRESULT hwmEncodeInternalFence_krv(const HWM_CMD_TEMPLATES_KRV* templates,
                                    uint32_t fenceType, uint64_t value, uint32_t** cursor);

// One wait dword (type 0-31, station 0-31) with or without the drain bit.
// No window test: the caller decides whether the wait is due.
QVRESULT hwmEncodeWait_krv(uint32_t fenceType, uint64_t value, uint32_t station,
                           uint32_t drain, uint32_t** cursor);

// A single internal wait by a wait unit: the wait dword on the unit's
// station, followed by the trailer when the unit is 2. No window test.
QVRESULT hwmEncodeInternalWait_krv(const HWM_CMD_TEMPLATES_KRV* templates,
                                   uint32_t revisionBit, uint32_t waitUnit,
                                   uint32_t fenceType, uint64_t value, uint32_t** cursor);

// Fence-wait pair: the two fence dwords (no trailer), the wait for the same
// value on the unit's station, and one trailer when the unit is 2 or the
// type is 1 or 8.
QVRESULT hwmEncodeFenceWaitPair_krv(const HWM_CMD_TEMPLATES_KRV* templates,
                                    uint32_t revisionBit, uint32_t waitUnit,
                                    uint32_t fenceType, uint64_t value, uint32_t** cursor);

// The pipe drain sequence (33 or 34 dwords).
QVRESULT hwmEncodePipeDrain_krv(const HWM_CMD_TEMPLATES_KRV* templates,
                                uint32_t revisionBit, uint32_t** cursor);

// The pixel-shader drain: 0x64601C00, 0x0000000B.
QVRESULT hwmEncodePsDrain_krv(uint32_t** cursor);

// Cache flush and invalidate words for flush mask F and invalidate mask I.
// With F bit 4 the caller has already advanced the type-6 and type-7 fence
// counters to fence6 and fence7: their fences and the unit-4 waits for them
// are written ahead of the mask-bit-4 flush. Mask bits 1-3 of I are not read.
QVRESULT hwmEncodeFlushInvalidateCache_krv(const HWM_CMD_TEMPLATES_KRV* templates,
                                           uint32_t flushMask, uint32_t invalidateMask,
                                           uint32_t revisionBit, uint64_t fence6,
                                           uint64_t fence7, uint32_t** cursor);

// The execution-unit drain: the seven precomputed words.
QVRESULT hwmEncodeEuDrain_krv(const HWM_CMD_TEMPLATES_KRV* templates, uint32_t** cursor);

// Copies one copy-engine template to the cursor; *packet (when given) gets
// the packet's first dword so that the writer can fill its fields.
QVRESULT hwmEncodeCeTemplate_krv(const HWM_CMD_TEMPLATES_KRV* templates, uint32_t which,
                                 uint32_t** cursor, uint32_t** packet);

// The closing words after a copy-engine fill or copy: 0xD0140000,
// 0xD0180000 and, when withTrailer is set, 0xEF000400.
QVRESULT hwmEncodeCeClose_krv(const HWM_CMD_TEMPLATES_KRV* templates, uint32_t withTrailer,
                              uint32_t** cursor);

// Memory write of a 64-bit value (the external fence): 0x6C040001, the
// address word, low and high value; the trailer follows when byteOffset is
// 0. The address dword is gpuAddress + byteOffset.
QVRESULT hwmEncodeExternalFence_krv(const HWM_CMD_TEMPLATES_KRV* templates,
                                    uint32_t gpuAddress, uint32_t byteOffset, uint64_t value,
                                    uint32_t** cursor, uint32_t** addressDword);

// Time-stamp marker: 0x6C141C01, the address word, 0, 0.
QVRESULT hwmEncodeTimeStampMarker_krv(uint32_t address, uint32_t** cursor,
                                      uint32_t** addressDword);

// Register store: header, then the address word.
QVRESULT hwmEncodeRegStore_krv(uint32_t block, uint32_t reg, uint32_t count,
                               uint32_t signature, uint32_t address, uint32_t** cursor,
                               uint32_t** addressDword);

// Header of the time-stamp register store for a chip id.
uint32_t hwmTimeStampStoreHeader_krv(uint32_t chipId);

// Context save (0xE14011E0) or restore (0xE14011E1) with its address word.
QVRESULT hwmEncodeContextSave_krv(uint32_t address, uint32_t** cursor,
                                  uint32_t** addressDword);
QVRESULT hwmEncodeContextRestore_krv(uint32_t address, uint32_t** cursor,
                                     uint32_t** addressDword);

// Range invalidate: 0xDAA00000, start, start + size + 255. addressDwords
// (when given) receives the positions of the start and end dwords.
QVRESULT hwmEncodeRangeInvalidate_krv(const HWM_CMD_TEMPLATES_KRV* templates,
                                      uint32_t start, uint32_t size, uint32_t** cursor,
                                      uint32_t* addressDwords[2]);
