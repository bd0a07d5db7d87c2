// Resource layout, tiling and element addresses.
#include "rm_layout.h"

#include <cstring>

#include "vog_format.h"

namespace {

// Decides how a resource lies in GPU memory and turns element coordinates into byte offsets. A
// private block is planned, then zeroed and wired; next come the resource's tiling, element size
// and MSAA mode, then sub-resource sizes and pitches, then slice offsets and the allocation size.
// Each step reads what the former left in the resource record, so the order matters, and the
// address functions at the end read those same records. Sizes are computed in 64 bits and refused
// when they do not fit the 32-bit fields.
constexpr uint32_t kTileWidths[RM_TILE_TABLE_SIZES] = {128, 128, 64, 64, 32, 32, 16};
// Goes with kTileWidths. Each step up doubles the bytes per element and halves one side, so a tile
// stays at 16 KiB: 128 x 128 x 1, 64 x 64 x 4 and 16 x 16 x 64 bytes are all 16384.
constexpr uint32_t kTileHeights[RM_TILE_TABLE_SIZES] = {128, 64, 64, 32, 32, 16, 16};
constexpr uint64_t kMax32 = 0xFFFFFFFFull;
// Keeps block sizes and the offsets in a plan below 2^31, so they fit their 32-bit fields.
constexpr uint64_t kMaxBlock = 0x7FFFFFFFull;

QVRESULT SizeOverflow(const char* function, int line)
{
    OS_PRINT(1, "%s: size overflows 32 bits @ %s L%d\n", function, function, line);
    return QV_E_OUTOFMEMORY;
}
// A macro, so that the function name and line in the message are those of the place that found the
// overflow.
#define RM_SIZE_OVERFLOW() SizeOverflow(__func__, __LINE__)

#define RM_LAYOUT_REFUSE(what)                                                          \
    OS_PRINT(1, "%s: %s @ %s L%d\n", __func__, what, __func__, __LINE__)

inline bool Flag(const RM_RESOURCE_KRV* r, unsigned bit) { return rmFlagTest(r->Flags, bit); }
inline void SetFlag(RM_RESOURCE_KRV* r, unsigned bit, bool on)
{
    if (on) rmFlagSet(r->Flags, bit);
    else rmFlagClear(r->Flags, bit);
}

// The test for v <= 1 also keeps 0 away from __builtin_clzll, whose result for 0 is undefined.
uint32_t Log2Floor(uint64_t v) { return v <= 1 ? 0u : 63u - (uint32_t)__builtin_clzll(v); }

// Bits needed for values below v: 0 for v <= 1.
uint32_t Log2Ceil(uint64_t v) { return v <= 1 ? 0 : Log2Floor(v - 1) + 1; }

uint64_t RoundUpPow2(uint64_t v)
{
    if (v <= 1) return 1;
    if (v > (1ull << 63)) return 0;  // no 64-bit power of two holds it
    // Working on v - 1 leaves exact powers alone: 64 stays 64, while 100 becomes 128.
    return 1ull << (64u - (uint32_t)__builtin_clzll(v - 1));
}

// Uses division and not a mask, so the alignment need not be a power of two. An alignment of 0
// returns the value unchanged.
inline uint64_t AlignUp(uint64_t v, uint64_t a) { return a == 0 ? v : (v + a - 1) / a * a; }
inline uint64_t CeilDiv(uint64_t v, uint64_t d) { return d == 0 ? 0 : (v + d - 1) / d; }

// Tile rows of a tiled two-plane video surface (NV12, P010) of h rows: the
// luma plane's whole tile rows, then the chroma plane's (h / 2 rows, rounded
// up) in tile rows of its own.
inline uint64_t VideoPlaneTileRows(uint64_t h, uint64_t th) { return CeilDiv(h, th) + CeilDiv(CeilDiv(h, 2), th); }
// A C++ shift by the full width or more is undefined, so such a count gives 0 here. Shl below does
// the same.
inline uint64_t Shr(uint64_t v, uint32_t s) { return s >= 64 ? 0 : v >> s; }
inline uint64_t Shl(uint64_t v, uint32_t s) { return s >= 64 ? 0 : v << s; }
// Keeps a mip level from shrinking to nothing: a width of 5 at level 3 is 1, not 0.
inline uint32_t Max1(uint64_t v) { return v == 0 ? 1u : (uint32_t)v; }

inline bool IsVideoPlaneFormat(Hw_Surf_Format f) { return f == HW_FMT_NV12 || f == HW_FMT_P010; }

// A count of 0 is taken as one level, which also makes the divisions and remainders by this value
// valid.
inline uint32_t MipCount(const RM_RESOURCE_KRV* r) { return r->MipLevels == 0 ? 1u : r->MipLevels; }

// Slices of sub-resource i in a block whose description has depth D.
inline uint32_t SlicesOfSub(uint32_t depth, uint32_t i)
{
    // A depth of 16 has 4 slices at level 2 and 1 from level 4 on. The plan, the wiring and the
    // size step all use this function, so their slice counts agree.
    return depth > 1 ? Max1(Shr(depth, i)) : 1u;
}

// A laid-out resource whose sub-resource and slice records can be walked.
bool HasRecords(const RM_RESOURCE_KRV* r)
{
    // Tests the pointers but cannot tell how many slice records stand behind each; the callers
    // trust Depth for that.
    if (r == nullptr || r->pSubResources == nullptr || r->SubResourceCount == 0) return false;
    for (uint32_t i = 0; i < r->SubResourceCount; ++i)
        if (r->pSubResources[i].pSlices == nullptr) return false;
    return true;
}

inline uint32_t SubDepth(const RM_SUBRESOURCEINFO_KRV& s) { return s.Depth == 0 ? 1u : s.Depth; }

inline void SetAllocIndex(RM_SUBRESOURCEINFO_KRV& s, uint32_t index)
{
    // The allocation index sits in bits 6-11 of Status; the other bits are kept.
    s.Status = (uint16_t)((s.Status & ~(0x3Fu << 6)) | ((index & 0x3Fu) << 6));
}

inline void SetCompressionBits(RM_SUBRESOURCEINFO_KRV& s, bool b0, bool b1)
{
    // Replaces bits 0 and 1 together, so old values from an earlier layout do not survive.
    s.Status = (uint16_t)((s.Status & ~3u) | (b0 ? 1u : 0u) | (b1 ? 2u : 0u));
}

// Element patterns: bit i of the pattern takes bit kBit[i] of x (kFromY[i]
// clear) or y.
struct Pattern {
    uint8_t FromY[14];
    uint8_t Bit[14];
};
// Plain alternation of x and y bits: x = 3, y = 1 sets bits 0 and 2 from x and bit 1 from y, which
// gives 7.
constexpr Pattern kLumaPattern = {{0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1},
                                  {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6}};
// Differs from the luma pattern in two places: bit 7 takes x4 and bit 8 takes y3, where luma has
// them the other way round.
constexpr Pattern kChromaPattern = {{0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 0, 1, 0, 1},
                                    {0, 0, 1, 1, 2, 2, 3, 4, 3, 4, 5, 5, 6, 6}};

// The pattern is a template argument so that each address function's
// interleave folds to fixed shifts and masks (the tile kernels ask for a few
// hundred addresses per copy).
template <const Pattern& P>
uint32_t Interleave(uint32_t x, uint32_t y)
{
    // Reads the low 7 bits of each coordinate. Higher bits choose the tile and are handled by the
    // callers.
    uint32_t v = 0;
#pragma GCC unroll 14
    for (uint32_t i = 0; i < 14; ++i) {
        const uint32_t src = P.FromY[i] ? y : x;
        v |= ((src >> P.Bit[i]) & 1u) << i;
    }
    return v;
}

// Bits-per-element code (0: up to 8 bits, 1: 16, ... 4: 128).
inline uint32_t BppCode(uint32_t bitsPerElement)
{
    // Odd sizes round up to a power of two: 96 bits count as 128 and give 4, and 32 bits give 2.
    // Sizes below 8 bits share code 0.
    return bitsPerElement <= 8 ? 0u : Log2Floor(RoundUpPow2(bitsPerElement)) - 3;
}

// Index of the tile-size tables for an element size and MSAA mode.
inline uint32_t TileTableIndex(uint32_t bitsPerElement, uint32_t msaaMode)
{
    // More samples shrink a tile just as bigger elements do, so the two logs add up: 32 bits at
    // mode 2 is 2 + 2 = 4, a tile of 32 x 32. Sums past the table use its last entry.
    const uint32_t k = BppCode(bitsPerElement) + (msaaMode > 6 ? 6 : msaaMode);
    return k < RM_TILE_TABLE_SIZES ? k : RM_TILE_TABLE_SIZES - 1;
}

inline uint32_t InBlock(uint32_t p, uint32_t e, uint32_t m, uint32_t sample)
{
    // Byte offset within a 256-byte block. The sample number goes in from bit 5 up and pushes the
    // upper offset bits m places higher. With e = 2, m = 1, p = 9 and sample 1, v is 36, and the
    // result is 4 + (3 << 5) = 100.
    const uint32_t v = p << e;
    return (v & 31u) | (((((v >> 5) & 7u) << m) | (sample & 7u)) << 5);
}

inline uint32_t PackedLow(uint32_t l, uint32_t packingMode)
{
    // With packing, each 128-byte half is squeezed to three quarters while the halves keep their
    // start: 200 becomes 128 + 72 * 3 / 4 = 182. Without it the value is just cut to 256 bytes.
    return packingMode != 0 ? (l & 128u) + ((l & 127u) * 3u) / 4u : (l & 255u);
}

inline uint32_t PackingMode(const RM_SLICEINFO_KRV* slice)
{
    // Bits 2 and 3 of the slice status. A null slice counts as unpacked, so callers may leave it
    // out.
    return slice != nullptr ? ((uint32_t)slice->Status >> 2) & 3u : 0u;
}

// swapOddRows: neighbouring tiles swap on odd tile rows when a row holds an
// even number of tiles (2D tiles; the NV12 planes of the video engines keep
// their tiles in plain row order).
template <const Pattern& P>
uint32_t TileAddress(const RM_RESOURCE_KRV* resource, const RM_SUBRESOURCEINFO_KRV* sub,
                     const RM_SLICEINFO_KRV* slice, uint32_t bpe, uint32_t x, uint32_t y,
                     uint32_t sample, bool swapOddRows = true)
{
    if (resource == nullptr || sub == nullptr) return 0;
    const uint32_t m = resource->MsaaMode & 3u;
    const uint32_t e = BppCode(bpe);
    uint32_t p = Interleave<P>(x, y);
    uint32_t high;
    // Status bit 3 marks a surface smaller than one tile. TileField then holds a shape code
    // instead of the number of tiles in a row, so this bit has to be tested before TileField is
    // used.
    if ((sub->Status & 0x8u) != 0) {
        const uint32_t code = sub->TileField & 0xFu;
        const uint32_t s = code & 7u;
        const uint32_t longer = (code & 8u) != 0 ? y : x;
        // The shared square of 2^s by 2^s elements is interleaved, and what remains of the longer
        // side numbers the squares. For an 8 x 32 surface s is 3: x = 1, y = 10 keeps 9 from the
        // interleave and adds (10 >> 3) << 6 = 64, so p is 73.
        p = (p & ((1u << (2 * s)) - 1u)) | ((longer >> s) << (2 * s));
        high = p << (m + e);
    } else {
        const uint32_t k = TileTableIndex(bpe, m);
        const uint32_t ltw = Log2Floor(kTileWidths[k]);
        const uint32_t lth = Log2Floor(kTileHeights[k]);
        const uint32_t tilesPerRow = sub->TileField;
        const uint32_t ty = y >> lth;
        const uint32_t t = (x >> ltw) + tilesPerRow * ty;
        // The tile number fills the bits from 14 up and the place inside the tile the bits below.
        // The elements of one tile therefore share one 16 KiB range.
        high = (t << 14) | ((p << (m + e)) & 0x3FFFu);
        // Flips the lowest bit of the tile number. With 4 tiles in a row, tile 1 of row 1 is
        // number 5 and becomes 4. With an odd count the low bit already alternates from row to
        // row, so no swap is made.
        if (swapOddRows && (tilesPerRow & 1u) == 0 && (ty & 1u) != 0) high ^= 0x4000u;
    }
    const uint32_t pm = PackingMode(slice);
    const bool rawBuffer = resource->Dimension == RM_DIMENSION_BUFFER && (pm == 0 || pm == 3);
    // For 32-bit single-sample elements, bits 3 and 4 of the element index trade places. They are
    // bits 5 and 6 of the byte offset, below the 256-byte border, so high needs no second
    // calculation.
    if (!rawBuffer && e == 2 && m == 0) {
        const uint32_t b3 = (p >> 3) & 1u, b4 = (p >> 4) & 1u;
        p = (p & ~0x18u) | (b3 << 4) | (b4 << 3);
    }
    // high supplies the 256-byte block and InBlock the byte inside it, with packing applied last
    // and just to the low part.
    return (high & ~0xFFu) + PackedLow(InBlock(p, e, m, sample), pm);
}

// Inserts bit b at position pos; the bits from pos upward move up by one.
inline uint32_t InsertBit(uint32_t v, uint32_t pos, uint32_t b)
{
    // For v = 1011 (binary), position 2 and a 1 to insert, the low part 11 stays, the 1 becomes
    // bit 2 and the rest moves up: 10111.
    const uint32_t low = v & ((1u << pos) - 1u);
    return low | ((b & 1u) << pos) | ((v >> pos) << (pos + 1));
}

// Fills a plan entry for one complete resource; returns the new cursor.
uint64_t PlanResource(uint64_t at, uint32_t subCount, uint32_t sliceCount, uint32_t allocCount,
                      bool withSync, RM_BLOCK_RESOURCE_PLAN_KRV* out)
{
    // Nothing is written to the block at this point; the cursor runs over offsets from the block's
    // start. Each part begins on an 8-byte border.
    at = AlignUp(at, 8);
    out->Resource = (uint32_t)at;
    at += sizeof(RM_RESOURCE_KRV);
    at = AlignUp(at, 8);
    out->SubResources = (uint32_t)at;
    at += (uint64_t)subCount * sizeof(RM_SUBRESOURCEINFO_KRV);
    at = AlignUp(at, 8);
    out->Slices = (uint32_t)at;
    at += (uint64_t)sliceCount * sizeof(RM_SLICEINFO_KRV);
    at = AlignUp(at, 8);
    out->Allocations = (uint32_t)at;
    out->AllocationCount = allocCount;
    at += (uint64_t)allocCount * sizeof(MM_ALLOCATION_KRV);
    // Without a sync record the offset stays 0, which WireResource turns into a null pointer.
    if (withSync) {
        at = AlignUp(at, 8);
        out->Sync = (uint32_t)at;
        at += RM_SYNC_RECORD_BYTES;
    }
    return at;
}

uint64_t PlanPart(uint64_t at, uint64_t bytes, uint32_t* out)
{
    // Stores the aligned start and returns the first byte after the part: a cursor of 20 with 10
    // bytes stores 24 and returns 34.
    at = AlignUp(at, 8);
    *out = (uint32_t)at;
    return at + bytes;
}

uint64_t PlanFlagBuf(uint64_t at, uint32_t subCount, RM_BLOCK_FLAGBUF_PLAN_KRV* out)
{
    // Three parts that WireFlagBuf links later: the state record, the flag-buffer record and one
    // range per sub-resource.
    at = PlanPart(at, sizeof(RM_FLAGBUF_STATE_KRV), &out->State);
    at = PlanPart(at, sizeof(RM_FLAGBUF_KRV), &out->FlagBuf);
    return PlanPart(at, (uint64_t)subCount * sizeof(RM_FLAGRANGE_KRV), &out->Ranges);
}

template <typename T>
T* At(uint8_t* base, uint32_t offset)
{
    // Offset 0 means that the part was not planned. That is unambiguous because the main resource
    // record occupies the start of the block.
    return offset != 0 ? reinterpret_cast<T*>(base + offset) : nullptr;
}

// Points a complete resource's records at their places; returns the record.
RM_RESOURCE_KRV* WireResource(uint8_t* base, const RM_BLOCK_RESOURCE_PLAN_KRV& p,
                              uint32_t subCount, uint32_t depth)
{
    // Does not go through At, because the main resource really has offset 0.
    RM_RESOURCE_KRV* r = reinterpret_cast<RM_RESOURCE_KRV*>(base + p.Resource);
    r->pSubResources = At<RM_SUBRESOURCEINFO_KRV>(base, p.SubResources);
    RM_SLICEINFO_KRV* slices = At<RM_SLICEINFO_KRV>(base, p.Slices);
    uint32_t next = 0;
    for (uint32_t i = 0; i < subCount; ++i) {
        // The slice records are one array, handed out in sub-resource order. For a volume of depth
        // 4 with three levels the starts are 0, 4 and 6. The depth must be the one the plan was
        // made with, or the last records would run past the planned area.
        r->pSubResources[i].pSlices = slices + next;
        next += SlicesOfSub(depth, i);
    }
    r->pAllocations = At<MM_ALLOCATION_KRV>(base, p.Allocations);
    r->pSync = At<HWM_SYNC_RESOURCE_KRV>(base, p.Sync);
    return r;
}

void WireFlagBuf(uint8_t* base, const RM_BLOCK_FLAGBUF_PLAN_KRV& p, RM_RESOURCE_KRV* r)
{
    // Expects a planned flag buffer; the callers test the state offset first, since a missing one
    // would give a null state here.
    RM_FLAGBUF_STATE_KRV* state = At<RM_FLAGBUF_STATE_KRV>(base, p.State);
    RM_FLAGBUF_KRV* fb = At<RM_FLAGBUF_KRV>(base, p.FlagBuf);
    state->pFlagBuf = fb;
    fb->pRanges = At<RM_FLAGRANGE_KRV>(base, p.Ranges);
    r->pFlagBuffer = state;
}

}  // namespace

// ---------------------------------------------------------------------------
// Environment
// ---------------------------------------------------------------------------

void rmInitLayoutEnv_krv(RM_LAYOUT_ENV_KRV* env)
{
    if (env == nullptr) return;
    // Switches not named below stay 0 and thus off, among them XRGBPacking and TexCompression.
    std::memset(env, 0, sizeof(*env));
    env->ChipId = 23;
    env->HwFeatures = RM_HW_FEATURE_BIT0;
    env->SliceMaskBits = 1;
    env->ClientType = RM_CLIENT_TYPE_VIDEO;
    env->SliceEnableMask = 0xFFFFFFFFu;
    env->DCompression = 1;
    env->ZCompression = 1;
    env->SCompression = 1;
    env->DAutoClear = 1;
    env->ZAutoClear = 1;
    env->SAutoClear = 1;
    env->Enable3DTiling = 1;
}

uint32_t rmiIsMultiSlice_krv(const RM_LAYOUT_ENV_KRV* env)
{
    if (env == nullptr) return 0;
    // A count of 32 or more takes the full mask, since 1u << 32 is undefined.
    const uint32_t mask =
        env->SliceMaskBits >= 32 ? 0xFFFFFFFFu : ((1u << env->SliceMaskBits) - 1u);
    const uint32_t m = env->SliceEnableMask & mask;
    // Clearing the lowest set bit leaves something just when two or more bits are set. The result
    // is nonzero, not necessarily 1: a mask of 3 gives 2. A mask of 0 gives 0.
    return m & (m - 1u);
}

uint32_t rmiBppCode_krv(uint32_t bitsPerElement) { return BppCode(bitsPerElement); }

uint32_t rmiTileWidth_krv(uint32_t bitsPerElement, uint32_t msaaMode)
{
    return kTileWidths[TileTableIndex(bitsPerElement, msaaMode)];
}

uint32_t rmiTileHeight_krv(uint32_t bitsPerElement, uint32_t msaaMode)
{
    return kTileHeights[TileTableIndex(bitsPerElement, msaaMode)];
}

// The answer is false for one combination alone: one of the four listed applications with a video
// format. Formats that are not video also give true, so true does not say that the format is a
// video one.
bool rmiIsFormatForVideoUseFormat_krv(const RM_LAYOUT_ENV_KRV* env, Hw_Surf_Format format)
{
    if (env == nullptr) return true;
    const uint32_t app = env->ApplicationId;
    const bool cpuRoadApp = app == 11 || app == 15 || app == 16 || app == 17;
    const bool videoFormat = format == HW_FMT_P010 || format == HW_FMT_UYVY ||
                             format == HW_FMT_YUY2 || format == HW_FMT_YUY2_VIDEO ||
                             format == HW_FMT_AYUV || format == HW_FMT_NV12;
    return !(cpuRoadApp && videoFormat);
}

bool rmiIsFormatForVideoUse(const RM_LAYOUT_ENV_KRV* env, const RM_RESOURCE_KRV* resource)
{
    // A missing resource counts as true, just as a missing environment does.
    return resource == nullptr || rmiIsFormatForVideoUseFormat_krv(env, resource->Hw_Surf_Format);
}

// ---------------------------------------------------------------------------
// Compression decision and private block
// ---------------------------------------------------------------------------

void rmiDecideCompression_krv(const RM_LAYOUT_ENV_KRV* env, const RM_RESOURCE_FLAGS_KRV* flags,
                              uint32_t dimension, Hw_Surf_Format format,
                              RM_COMPRESSION_DECISION_KRV* decision)
{
    if (decision == nullptr) return;
    // Both answers start at 0, so input that cannot be judged reads as no compression.
    decision->Resource = 0;
    decision->Stencil = 0;
    if (env == nullptr || flags == nullptr || !rmIsValidFormat_krv(format)) return;

    const RM_RESOURCE_FLAGS_KRV& f = *flags;
    const HW_FORMAT_INFO_KRV& row = g_HwFormatTable[format];
    const uint32_t request = rmTilingRequest(f);
    const bool rt = rmFlagTest(f, RM_FLAG_RENDER_TARGET);
    const bool depth = rmFlagTest(f, RM_FLAG_DEPTH);
    const bool stencil = rmFlagTest(f, RM_FLAG_STENCIL);
    const bool texture = rmFlagTest(f, RM_FLAG_TEXTURE);
    const bool volume3DRequest = env->Enable3DTiling != 0 && dimension == RM_DIMENSION_VOLUME;
    const bool stencilAnswer = env->SAutoClear != 0 || env->SCompression != 0;

    bool first = false, second = false;
    if (rt) {
        // Three switches can each make a render target eligible. The auto-clear one leaves out the
        // NV12, P010 and AYUV formats; the packing one looks at the packing class instead of the
        // compressible byte.
        const bool compressible =
            (env->DCompression != 0 && row.Compressible != 0) ||
            (env->XRGBPacking != 0 && row.PackingClass != 0) ||
            (env->DAutoClear != 0 && format != HW_FMT_NV12 && format != HW_FMT_P010 &&
             format != HW_FMT_AYUV && row.Compressible != 0);
        // An eligible target still loses out when it is an opened resource of an OGL client, a
        // buffer, placed with 32K alignment or an explicitly requested 3D-tiled volume.
        first = compressible &&
                (!rmFlagTest(f, RM_FLAG_OPENED) || env->ClientType != RM_CLIENT_TYPE_OGL) &&
                dimension != RM_DIMENSION_BUFFER && !rmFlagTest(f, RM_FLAG_ALIGN32K_PLACED) &&
                !rmFlagTest(f, RM_FLAG_ALIGN32K) &&
                !(volume3DRequest && request == RM_TILING_REQ_TILED_3D);
    } else if (depth) {
        first = env->ZAutoClear != 0 || env->ZCompression != 0;
        // The second answer is for the stencil companion, which exists beside a depth surface and
        // not on its own.
        if (stencil) second = stencilAnswer;
    } else if (texture) {
        const bool noOptOut = !rmFlagTest(f, RM_FLAG_CREATOR0) &&
                              !rmFlagTest(f, RM_FLAG_CREATOR25) &&
                              !rmFlagTest(f, RM_FLAG_LINEAR) &&
                              !rmFlagTest(f, RM_FLAG_NO_CPU_ACCESS) &&
                              !rmFlagTest(f, RM_FLAG_SHAREABLE);
        // A volume that will become 3D tiled, by request or by default, gets no texture
        // compression; the 3D layout also clears the compression bits of its sub-resources.
        const bool tiled3D = volume3DRequest && (request == RM_TILING_REQ_TILED_3D || noOptOut);
        first = env->TexCompression != 0 && dimension != RM_DIMENSION_BUFFER &&
                row.Compressible != 0 && !tiled3D;
    }
    // A stencil surface without depth is the main resource itself, so the stencil switches replace
    // whatever the branches above decided for it.
    if (stencil && !depth) first = stencilAnswer;

    const bool msaaColourExclusion =
        (env->HwFeatures & RM_HW_FEATURE_BIT0) != 0 && !depth &&
        rmFlagTest(f, RM_FLAG_MULTISAMPLED) &&
        (format == 39 || format == 41 || format == 42 || format == 43);
    const bool never = env->FlagBufferDisable != 0 || rmFlagTest(f, RM_FLAG_ACCESS_RECORDS) ||
                       rmFlagTest(f, RM_FLAG_DUAL_LAYOUT) ||
                       rmFlagTest(f, RM_FLAG_NO_COMPRESSION78) ||
                       env->ClientType == RM_CLIENT_TYPE_20000 || msaaColourExclusion ||
                       format == HW_FMT_R8_UINT || format == HW_FMT_P010 ||
                       rmFlagTest(f, RM_FLAG_NO_COMPRESSION) ||
                       rmFlagTest(f, RM_FLAG_SHAREABLE) ||
                       rmFlagTest(f, RM_FLAG_NO_COMPRESSION120) || env->SnoopOnly != 0;
    // Applied last, so each of these conditions beats all the reasons in favour collected above.
    if (never) first = second = false;
    decision->Resource = first ? 1u : 0u;
    decision->Stencil = second ? 1u : 0u;
}

QVRESULT rmiPlanPrivateBlock_krv(const RM_LAYOUT_ENV_KRV* env, const RMARG_CALC_KRV* calc,
                                 RM_BLOCK_PLAN_KRV* plan)
{
    if (plan == nullptr) return QV_E_INVALIDARG;
    // Cleared before the checks, so a refused plan reads as size 0 with no parts.
    std::memset(plan, 0, sizeof(*plan));
    if (env == nullptr || calc == nullptr || calc->SubResourceCount == 0 ||
        !rmIsValidFormat_krv(calc->Format)) {
        RM_LAYOUT_REFUSE("description cannot be laid out");
        return QV_E_INVALIDARG;
    }
    const RM_RESOURCE_FLAGS_KRV& f = calc->Flags;
    const uint32_t n = calc->SubResourceCount;
    const uint32_t depth = calc->Depth == 0 ? 1u : calc->Depth;
    uint64_t slices = 0;
    // Summed in 64 bits and checked right below, so the narrowing to 32 bits and the later offset
    // sums cannot wrap.
    for (uint32_t i = 0; i < n; ++i) slices += SlicesOfSub(depth, i);
    if ((uint64_t)n * sizeof(RM_SUBRESOURCEINFO_KRV) > kMaxBlock ||
        slices * sizeof(RM_SLICEINFO_KRV) > kMaxBlock) {
        RM_LAYOUT_REFUSE("too many sub-resources");
        return QV_E_INVALIDARG;
    }
    const uint32_t sliceCount = (uint32_t)slices;
    // Surfaces of this kind have one allocation record for each sub-resource; others share a
    // single record.
    const bool separate = calc->Format == HW_FMT_NV12 || calc->Format == HW_FMT_P010 ||
                          rmFlagTest(f, RM_FLAG_SEPARATE_ALLOCS) ||
                          rmFlagTest(f, RM_FLAG_DUAL_LAYOUT) ||
                          rmFlagTest(f, RM_FLAG_DIRECT_LINEAR);
    const bool rt = rmFlagTest(f, RM_FLAG_RENDER_TARGET);
    const bool depthUse = rmFlagTest(f, RM_FLAG_DEPTH);
    const bool stencilUse = rmFlagTest(f, RM_FLAG_STENCIL);

    RM_BLOCK_PLAN_KRV p{};
    p.SubResourceCount = n;
    p.SliceCount = sliceCount;
    uint64_t at = PlanResource(0, n, sliceCount, separate ? n : 1u, false, &p.Main);
    // The block starts with the resource record, so a pointer to the resource is also the base of
    // its block. rmiLayoutPrivateBlock_krv relies on that.
    p.Main.Resource = 0;
    if (rmFlagTest(f, RM_FLAG_ACCESS_RECORDS) && rmFlagTest(f, RM_FLAG_DUAL_LAYOUT))
        at = PlanPart(at, 2 * sizeof(RM_SUBRESOURCEINFO_KRV), &p.SavedLayouts);

    // A preallocated resource keeps just the main records. It gets no sync record and no
    // companions, and its DescriptionCount stays 0.
    if (!rmFlagTest(f, RM_FLAG_PREALLOCATED)) {
        // Counts the main allocations first; the flag buffers, companions and copies planned below
        // add their own.
        p.DescriptionCount = separate ? n : 1u;
        at = PlanPart(at, RM_SYNC_RECORD_BYTES, &p.Main.Sync);
        rmiDecideCompression_krv(env, &f, calc->Dimension, calc->Format, &p.Compression);
        if (p.Compression.Resource != 0) {
            at = PlanFlagBuf(at, n, &p.FlagBuf);
            p.DescriptionCount += 1;
        }
        if (rt) {
            at = PlanPart(at, sizeof(RM_RTPAIR_KRV), &p.RtPair);
            if (rmFlagTest(f, RM_FLAG_RT_SECOND)) {
                // Second target and depth companions mirror the main resource's sub-resource and
                // slice counts, but have one allocation and a sync record of their own.
                at = PlanResource(at, n, sliceCount, 1, true, &p.RtSecond);
                p.DescriptionCount += 1;
            }
        }
        if (depthUse) {
            at = PlanPart(at, sizeof(RM_DEPTHCOMPANION_KRV), &p.DepthCompanions);
            at = PlanResource(at, n, sliceCount, 1, true, &p.HiZ);
            p.DescriptionCount += 1;
            if (stencilUse) {
                at = PlanResource(at, n, sliceCount, 1, true, &p.Stencil);
                at = PlanPart(at, sizeof(RM_DEPTHCOMPANION_KRV), &p.StencilDepthCompanions);
                p.DescriptionCount += 1;
                if (p.Compression.Stencil != 0) {
                    at = PlanFlagBuf(at, n, &p.StencilFlagBuf);
                    p.DescriptionCount += 1;
                }
            }
        } else if (stencilUse) {
            // Stencil alone gets the pointer record but no companion resources, so its companion
            // pointers stay null.
            at = PlanPart(at, sizeof(RM_DEPTHCOMPANION_KRV), &p.DepthCompanions);
        }
        if (rmFlagTest(f, RM_FLAG_MULTISAMPLED)) {
            at = PlanPart(at, sizeof(RM_NONMSAA_KRV), &p.NonMsaa);
            const uint32_t copyAllocs =
                (rmFlagTest(f, RM_FLAG_SEPARATE_ALLOCS) && n >= 2) ? n : 1u;
            // Planned without a sync record because the copy is later pointed at the main
            // resource's record.
            at = PlanResource(at, n, sliceCount, copyAllocs, false, &p.NonMsaaCopy);
            p.DescriptionCount += copyAllocs;
        }
        if (rmFlagTest(f, RM_FLAG_POOL_BUFFER))
            at = PlanPart(at, sizeof(RM_POOLSLOT_KRV), &p.PoolSlot);
    }
    at = AlignUp(at, 8);
    if (at > kMaxBlock) {
        RM_LAYOUT_REFUSE("private block too large");
        return QV_E_INVALIDARG;
    }
    // The caller's plan is filled in one go here, so an error on the way leaves it cleared, not
    // half done.
    p.Size = (uint32_t)at;
    *plan = p;
    return QV_OK;
}

uint32_t rmCalcPrivateResourceSize_krv(const RM_LAYOUT_ENV_KRV* env, const RMARG_CALC_KRV* calc)
{
    RM_BLOCK_PLAN_KRV plan;
    // A size of 0 means that the description was refused; a valid plan holds at least the resource
    // record.
    return rmiPlanPrivateBlock_krv(env, calc, &plan) == QV_OK ? plan.Size : 0u;
}

void rmiCalcArgFromResource_krv(const RM_RESOURCE_KRV* resource, RMARG_CALC_KRV* calc)
{
    if (calc == nullptr) return;
    // Cleared first, so a null resource yields a sub-resource count of 0, which the planner
    // refuses.
    std::memset(calc, 0, sizeof(*calc));
    if (resource == nullptr) return;
    calc->Flags = resource->Flags;
    calc->VideoUsage = resource->VideoUsage;
    calc->SubResourceCount = resource->SubResourceCount;
    calc->Depth = resource->Depth;
    calc->Dimension = resource->Dimension;
    calc->Format = resource->Hw_Surf_Format;
}

QVRESULT rmiLayoutPrivateBlock_krv(const RM_LAYOUT_ENV_KRV* env, RM_RESOURCE_KRV* resource,
                                   uint32_t blockSize)
{
    if (resource == nullptr) return QV_E_INVALIDARG;
    RMARG_CALC_KRV calc;
    // The plan is worked out again from the description stored in the resource. Flags, format,
    // depth or environment switches changed since the size was asked for can therefore give
    // another size and end in the refusal below.
    rmiCalcArgFromResource_krv(resource, &calc);
    RM_BLOCK_PLAN_KRV plan;
    const QVRESULT r = rmiPlanPrivateBlock_krv(env, &calc, &plan);
    if (r != QV_OK) return r;
    // The size must match exactly, and this is tested before anything is written. A larger block
    // is refused as well.
    if (plan.Size != blockSize) {
        OS_PRINT(1, "%s: block of %u bytes, layout needs %u @ %s L%d\n", __func__, blockSize,
                 plan.Size, __func__, __LINE__);
        return QV_E_OUTOFMEMORY;
    }
    uint8_t* base = reinterpret_cast<uint8_t*>(resource);
    // The description at the front is the source of the plan and has to survive; everything after
    // it is cleared, so parts that were not planned have null pointers and zero counts.
    std::memset(base + RM_DESCRIPTION_BLOCK_SIZE, 0, blockSize - RM_DESCRIPTION_BLOCK_SIZE);
    resource->BlockSize = blockSize;

    const uint32_t n = plan.SubResourceCount;
    const uint32_t depth = calc.Depth == 0 ? 1u : calc.Depth;
    WireResource(base, plan.Main, n, depth);
    if (plan.SavedLayouts != 0) {
        RM_SUBRESOURCEINFO_KRV* saved = At<RM_SUBRESOURCEINFO_KRV>(base, plan.SavedLayouts);
        // Entry 0 is for the linear layout and entry 1 for the tiled one;
        // rmiUpdateSubResourceInfo_krv fills them in that sense.
        resource->pSavedLayouts[0] = saved;
        resource->pSavedLayouts[1] = saved + 1;
    }
    if (plan.FlagBuf.State != 0) WireFlagBuf(base, plan.FlagBuf, resource);
    if (plan.RtPair != 0) {
        RM_RTPAIR_KRV* pair = At<RM_RTPAIR_KRV>(base, plan.RtPair);
        resource->pRtPair = pair;
        if (plan.RtSecond.Resource != 0)
            pair->pSecond = WireResource(base, plan.RtSecond, n, depth);
    }
    if (plan.DepthCompanions != 0) {
        RM_DEPTHCOMPANION_KRV* dc = At<RM_DEPTHCOMPANION_KRV>(base, plan.DepthCompanions);
        resource->pDepthCompanions = dc;
        if (plan.HiZ.Resource != 0) dc->pFirst = WireResource(base, plan.HiZ, n, depth);
        if (plan.Stencil.Resource != 0) {
            RM_RESOURCE_KRV* s = WireResource(base, plan.Stencil, n, depth);
            dc->pSecond = s;
            // The stencil companion has a pointer record of its own, separate from that of the
            // main depth surface.
            s->pDepthCompanions = At<RM_DEPTHCOMPANION_KRV>(base, plan.StencilDepthCompanions);
            if (plan.StencilFlagBuf.State != 0) WireFlagBuf(base, plan.StencilFlagBuf, s);
        }
    }
    if (plan.NonMsaa != 0) {
        RM_NONMSAA_KRV* nm = At<RM_NONMSAA_KRV>(base, plan.NonMsaa);
        resource->pNonMsaa = nm;
        RM_RESOURCE_KRV* copy = WireResource(base, plan.NonMsaaCopy, n, depth);
        // Main resource and copy share one sync record, so a fence noted for either holds for
        // both. The record belongs to the main block.
        copy->pSync = resource->pSync;
        nm->pCopy = copy;
    }
    if (plan.PoolSlot != 0) {
        RM_POOLSLOT_KRV* slot = At<RM_POOLSLOT_KRV>(base, plan.PoolSlot);
        // Cleared memory would read as block 0, item 0, so an unused slot has to be marked
        // explicitly.
        slot->BlockIndex = RM_POOLSLOT_EMPTY;
        slot->ItemIndex = RM_POOLSLOT_EMPTY;
        // Points into the slot itself, so a bytewise copy of the slot would still point at the
        // original.
        slot->pPair = slot->Pair;
        resource->pPoolSlot = slot;
    }
    return QV_OK;
}

// ---------------------------------------------------------------------------
// Resource information and sub-resources
// ---------------------------------------------------------------------------

QVRESULT rmiUpdateResourceInfo_krv(const RM_LAYOUT_ENV_KRV* env, RM_RESOURCE_KRV* r)
{
    if (env == nullptr || r == nullptr) return QV_E_INVALIDARG;
    const Hw_Surf_Format format = r->Hw_Surf_Format;
    // Table rows with 0 bits, such as 121-127, are refused because later steps divide by the
    // element size.
    if (!rmIsValidFormat_krv(format) || BitCountTable[format] == 0) {
        OS_PRINT(1, "%s: format %u has no element size @ %s L%d\n", __func__, format, __func__,
                 __LINE__);
        return QV_E_INVALIDARG;
    }
    const HW_FORMAT_INFO_KRV& row = g_HwFormatTable[format];
    const uint32_t formatBits = BitCountTable[format];
    const bool rt = Flag(r, RM_FLAG_RENDER_TARGET);
    const bool depth = Flag(r, RM_FLAG_DEPTH);
    const bool stencil = Flag(r, RM_FLAG_STENCIL);
    const bool texture = Flag(r, RM_FLAG_TEXTURE);

    // 1. Format properties.
    if (row.BlockCompressed) SetFlag(r, RM_FLAG_BLOCK_COMPRESSED, true);
    else if (row.Packed422) SetFlag(r, RM_FLAG_PACKED_422, true);
    else if (row.Bits96) SetFlag(r, RM_FLAG_96BIT, true);
    if (row.Srgb) SetFlag(r, RM_FLAG_SRGB, true);
    if (depth && (format == 19 || format == HW_FMT_D32_FLOAT_S8X24))
        SetFlag(r, RM_FLAG_D32F_SEPARATE_S8, true);
    if (row.Snorm) SetFlag(r, RM_FLAG_SNORM, true);
    else if (row.Unorm) SetFlag(r, RM_FLAG_UNORM, true);
    if (format == HW_FMT_YUY2_VIDEO || format == HW_FMT_NV12 || format == HW_FMT_P010 ||
        format == HW_FMT_AYUV)
        SetFlag(r, RM_FLAG_VIDEO_FORMAT, true);
    if (row.Typeless) SetFlag(r, RM_FLAG_TYPELESS, true);

    // 2. Depth code.
    uint32_t depthCode = row.DepthCode;
    // Format 45 counts as depth without stencil when no stencil use is flagged, except for one
    // client type.
    if (format == HW_FMT_D24_UNORM_S8 && env->ClientType != RM_CLIENT_TYPE_A0000 && !stencil)
        depthCode = HW_DEPTH_D24_NOSTENCIL;
    rmFlagSetField(r->Flags, RM_FLAG_DEPTH_CODE_SHIFT, 4, depthCode);

    // 3. 8-bit tiling hint.
    if (Flag(r, RM_FLAG_TILE8_HINT)) SetFlag(r, RM_FLAG_TILE8, formatBits == 8);

    // 4. Tiling decision.
    const uint32_t request = rmTilingRequest(r->Flags);
    // Starts from the flag as it stands, and some paths below leave it so. The tests run from
    // strongest to weakest: forced linear, direct linear, 8-bit tiling, then request or default.
    bool tiled = Flag(r, RM_FLAG_TILED);
    if (Flag(r, RM_FLAG_FORCE_LINEAR)) {
        tiled = false;
        r->VideoUsage &= ~RM_VIDEO_USAGE_LINEAR;
    } else if (Flag(r, RM_FLAG_DIRECT_LINEAR)) {
        tiled = false;
    } else if (Flag(r, RM_FLAG_TILE8) || (Flag(r, RM_FLAG_TILE8_FORMATS) && formatBits == 8)) {
        tiled = true;
    } else {
        bool byRequest = true;
        // Without a request, a resource that was not opened gets the default: tiled unless it is
        // preallocated, linear, a plain buffer, or the environment creates linear surfaces by
        // default.
        if (!Flag(r, RM_FLAG_OPENED) && request == RM_TILING_REQ_NONE) {
            const uint32_t app = env->ApplicationId;
            const bool cnmVideo = format == HW_FMT_NV12 && rmiIsFormatForVideoUse(env, r) &&
                                  env->UseCnMVideoEngine != 0;
            const bool yuy2Texture =
                format == HW_FMT_YUY2_VIDEO && (app == 136 || app == 17) && texture;
            // The two video cases keep byRequest true although nothing was requested. The switch
            // then ends in its default branch and the resource keeps the tiled flag it came with.
            if (!cnmVideo && !yuy2Texture) {
                byRequest = false;
                const bool plainBuffer = r->Dimension == RM_DIMENSION_BUFFER && !rt && !texture &&
                                         !Flag(r, RM_FLAG_CREATOR25) &&
                                         !Flag(r, RM_FLAG_STRUCTURED);
                tiled = !(Flag(r, RM_FLAG_PREALLOCATED) || env->CreateLinearByDefault != 0 ||
                          Flag(r, RM_FLAG_LINEAR) || plainBuffer);
            }
        }
        if (byRequest) {
            switch (request) {
            case RM_TILING_REQ_LINEAR_VIDEO:
                tiled = false;
                // Linear for video is remembered in VideoUsage, while the other linear requests
                // clear that bit.
                r->VideoUsage |= RM_VIDEO_USAGE_LINEAR;
                break;
            case RM_TILING_REQ_LINEAR:
            case RM_TILING_REQ_LINEAR5:
                tiled = false;
                r->VideoUsage &= ~RM_VIDEO_USAGE_LINEAR;
                break;
            case RM_TILING_REQ_TILED:
            case RM_TILING_REQ_TILED_3D:
                tiled = true;
                break;
            default:
                break;
            }
        }
    }
    // 5. Overrides.
    if (Flag(r, RM_FLAG_NO_TILING)) {
        tiled = false;
        SetFlag(r, RM_FLAG_OPENED, false);
    }
    // Comes after the no-tiling override, so with both flags set the resource ends up linear and
    // marked as opened.
    if (Flag(r, RM_FLAG_EXISTING_ALLOCS)) {
        tiled = false;
        SetFlag(r, RM_FLAG_OPENED, true);
    }
    if ((r->VideoUsage & RM_VIDEO_USAGE_NOT_TILED) != 0) tiled = false;
    SetFlag(r, RM_FLAG_TILED, tiled);

    // 6. 3D tiling.
    const bool noOptOut3D = !Flag(r, RM_FLAG_PREALLOCATED) && !Flag(r, RM_FLAG_LINEAR) &&
                            !rt && !Flag(r, RM_FLAG_CREATOR25) &&
                            !Flag(r, RM_FLAG_NO_CPU_ACCESS) && !Flag(r, RM_FLAG_SHAREABLE) &&
                            !Flag(r, RM_FLAG_CREATOR0);
    // An explicit 3D request is enough for a volume. Without it, just textures with none of the
    // listed flags become 3D tiled. The flag is written either way, so an old value does not
    // remain.
    SetFlag(r, RM_FLAG_3D_TILED,
            env->Enable3DTiling != 0 && r->Dimension == RM_DIMENSION_VOLUME &&
                (request == RM_TILING_REQ_TILED_3D || (texture && noOptOut3D)));

    // 7. Kind.
    uint32_t kind = RM_KIND_OTHER;
    // The order settles mixed uses: a render target that is also a texture counts as colour.
    if (rt) kind = RM_KIND_COLOR;
    else if (depth) kind = RM_KIND_DEPTH;
    else if (stencil) kind = RM_KIND_STENCIL;
    else if (texture) kind = row.Compressible ? RM_KIND_COLOR : RM_KIND_OTHER;
    rmFlagSetField(r->Flags, RM_FLAG_KIND_SHIFT, 2, kind);

    // 8. Bits per element.
    uint32_t bpe;
    // Format 55 has 32 bits in the table but is stored in 16 when linear. Tiled surfaces widen
    // 96-bit elements to 128, and count 32 bits where the stencil of a D32F surface is separate.
    if (!tiled) bpe = format == HW_FMT_D16_UNORM ? 16u : formatBits;
    else if (row.Bits96) bpe = 128;
    else if (Flag(r, RM_FLAG_D32F_SEPARATE_S8)) bpe = 32;
    else bpe = formatBits;
    // The table gives bits per pixel, but the element of a compressed format is a 4x4 block: 4
    // bits become 64 and 8 bits become 128.
    if (row.BlockCompressed) bpe *= 16;
    r->BitsPerElement = bpe;

    // 9. MSAA mode.
    uint32_t msaa = 0;
    // The mode is the log2 of the sample count used for the layout. Eight samples fall back to
    // mode 2 in the reduced cases, and counts other than 2, 4 and 8 stay at mode 0.
    if (Flag(r, RM_FLAG_MULTISAMPLED)) {
        switch (r->SampleCount) {
        case 2: msaa = 1; break;
        case 4: msaa = 2; break;
        case 8: {
            const bool reduced = (env->ClientType == RM_CLIENT_TYPE_OGL && bpe == 128) ||
                                 env->ApplicationId == 126 || env->ApplicationId == 127;
            msaa = reduced ? 2 : 3;
            break;
        }
        default: break;
        }
    }
    r->MsaaMode = msaa;

    // 10. Allocation usage of the first allocation record.
    uint32_t usage = 0;
    if (rt) usage = 42;
    else if (Flag(r, RM_FLAG_CREATOR25)) usage = 43;
    else if (depth) usage = 44;
    else if (stencil) usage = 45;
    else if (Flag(r, RM_FLAG_DEPTH_AUX)) usage = 46;
    else if (Flag(r, RM_FLAG_POOL_BUFFER)) usage = 35;
    else if (texture) usage = 38;
    else if (Flag(r, RM_FLAG_BUFFER_USAGE4)) usage = 4;
    else if (Flag(r, RM_FLAG_BUFFER_USAGE3)) usage = 3;
    // The allocation record may still be missing at this point; the usage is then simply not kept.
    if (r->pAllocations != nullptr) r->pAllocations[0].Usage = usage;
    return QV_OK;
}

QVRESULT rmiUpdateSubResourceInfo_krv(const RM_LAYOUT_ENV_KRV* env, RM_RESOURCE_KRV* r)
{
    if (env == nullptr || !HasRecords(r) || r->Width == 0 || r->Height == 0) {
        RM_LAYOUT_REFUSE("malformed resource record");
        return QV_E_INVALIDARG;
    }
    const uint32_t n = r->SubResourceCount;
    const uint32_t mips = MipCount(r);
    const uint32_t depth = r->Depth == 0 ? 1u : r->Depth;
    const bool bc = Flag(r, RM_FLAG_BLOCK_COMPRESSED);
    const bool packed = Flag(r, RM_FLAG_PACKED_422);
    RM_SUBRESOURCEINFO_KRV* subs = r->pSubResources;

    // Converts pixels to elements: a compressed width of 10 gives (10 + 3) >> 2 = 3 blocks, and a
    // packed 4:2:2 width of 5 is raised to 6. The sum is done in 64 bits so that a huge width does
    // not wrap.
    auto setSize = [&](RM_SUBRESOURCEINFO_KRV& s, uint32_t w, uint32_t h) {
        if (bc) {
            w = (uint32_t)(((uint64_t)w + 3) >> 2);
            h = (uint32_t)(((uint64_t)h + 3) >> 2);
        } else if (packed) {
            w = (uint32_t)AlignUp(w, 2);
        }
        s.Width = w;
        s.Height = h;
    };

    if (!Flag(r, RM_FLAG_DEPTH_AUX)) {
        if (r->Dimension == RM_DIMENSION_BUFFER) {
            if (n != 1) {
                RM_LAYOUT_REFUSE("a buffer has one sub-resource");
                return QV_E_INVALIDARG;
            }
            setSize(subs[0], r->Width, r->Height);
            subs[0].Depth = 1;
            subs[0].MipLevel = 0;
            subs[0].pSlices[0].SliceIndex = 0;
        } else if (r->Dimension == RM_DIMENSION_VOLUME) {
            for (uint32_t i = 0; i < n; ++i) {
                RM_SUBRESOURCEINFO_KRV& s = subs[i];
                setSize(s, Max1(Shr(r->Width, i)), Max1(Shr(r->Height, i)));
                // For a volume the sub-resource index is the mip level. The depth set here must
                // equal the count used for wiring, since the loop below writes that many slice
                // records.
                s.Depth = SlicesOfSub(depth, i);
                s.MipLevel = i;
                for (uint32_t k = 0; k < s.Depth; ++k) s.pSlices[k].SliceIndex = k;
            }
        } else {
            for (uint32_t i = 0; i < n; ++i) {
                RM_SUBRESOURCEINFO_KRV& s = subs[i];
                // All levels of array slice 0 come first, then those of slice 1. With 3 levels,
                // sub-resource 4 is level 1 of slice 1.
                const uint32_t mip = i % mips;
                // Later surfaces with allocations of their own repeat the size of the first
                // instead of being read as mip levels.
                if (Flag(r, RM_FLAG_SEPARATE_ALLOCS) && n >= 2 && i >= 1) {
                    s.Width = subs[0].Width;
                    s.Height = subs[0].Height;
                } else {
                    setSize(s, Max1(Shr(r->Width, mip)), Max1(Shr(r->Height, mip)));
                }
                s.Depth = 1;
                s.MipLevel = mip;
                s.pSlices[0].SliceIndex = i / mips;
            }
        }
    } else {
        // Hierarchical-depth companion: one 32-bit element per 8x8 pixels,
        // counts rounded up to even, scaled by the master's sample layout.
        uint32_t wShift = 0, hShift = 0;
        if (Flag(r, RM_FLAG_MULTISAMPLED)) {
            // The samples are turned into a larger element grid, so flag and mode are cleared;
            // otherwise later steps would multiply by the sample count again.
            SetFlag(r, RM_FLAG_MULTISAMPLED, false);
            r->pNonMsaa = nullptr;
            // Mode 3 gives shifts 1 and 2, a grid of 2 x 4 per element for 8 samples; mode 1 gives
            // 0 and 1.
            wShift = r->MsaaMode >> 1;
            hShift = (r->MsaaMode + 1) >> 1;
            r->MsaaMode = 0;
        }
        // A size of 100 is first rounded up to 112 and gives 14 blocks. Zero, which small levels
        // reach, counts as 2.
        auto blocks = [](uint64_t v) -> uint64_t { return v == 0 ? 2 : AlignUp(v, 16) / 8; };
        for (uint32_t i = 0; i < n; ++i) {
            RM_SUBRESOURCEINFO_KRV& s = subs[i];
            const uint32_t mip = i % mips;
            const uint64_t w = blocks(Shr(r->Width, mip)) << wShift;
            const uint64_t h = blocks(Shr(r->Height, mip)) << hShift;
            if (w > kMax32 || h > kMax32) return RM_SIZE_OVERFLOW();
            s.Width = (uint32_t)w;
            s.Height = (uint32_t)h;
            s.Depth = 1;
            s.MipLevel = mip;
            s.pSlices[0].SliceIndex = i / mips;
        }
        // The pixel size is replaced by the element size. The loop above reads these fields as
        // pixels, so a second run on the same record would divide again.
        r->Width = subs[0].Width;
        r->Height = subs[0].Height;
    }

    if (Flag(r, RM_FLAG_MULTISAMPLED))
        for (uint32_t i = 0; i < n; ++i) subs[i].Status |= 0x30u;

    if (!Flag(r, RM_FLAG_DUAL_LAYOUT)) return rmiCalcResourcePitch_krv(env, r);

    // Dual layout: the other tiling first, then the decided one; both saved.
    const bool tiled = Flag(r, RM_FLAG_TILED);
    // The other tiling is calculated first, so that the second run leaves the sub-resources with
    // the layout that was decided.
    SetFlag(r, RM_FLAG_TILED, !tiled);
    QVRESULT res = rmiCalcResourcePitch_krv(env, r);
    // Put back before the result is tested, so that a failure does not leave the flag turned
    // around.
    SetFlag(r, RM_FLAG_TILED, tiled);
    if (res != QV_OK) return res;
    if (r->pSavedLayouts[tiled ? 0 : 1] != nullptr) *r->pSavedLayouts[tiled ? 0 : 1] = subs[0];
    res = rmiCalcResourcePitch_krv(env, r);
    if (res != QV_OK) return res;
    if (r->pSavedLayouts[tiled ? 1 : 0] != nullptr) *r->pSavedLayouts[tiled ? 1 : 0] = subs[0];
    return QV_OK;
}

// ---------------------------------------------------------------------------
// Pitches and placements
// ---------------------------------------------------------------------------

QVRESULT rmiCalcResourcePitch_krv(const RM_LAYOUT_ENV_KRV* env, RM_RESOURCE_KRV* r)
{
    if (env == nullptr || !HasRecords(r) || r->MsaaMode > 3) {
        RM_LAYOUT_REFUSE("malformed resource record");
        return QV_E_INVALIDARG;
    }
    RM_SUBRESOURCEINFO_KRV* subs = r->pSubResources;
    const uint32_t n = r->SubResourceCount;
    const uint32_t mips = MipCount(r);
    // Pitches are worked out for one mip chain; the loop at the end copies them to the other array
    // slices.
    const uint32_t mipCount = mips < n ? mips : n;
    const uint32_t w0 = subs[0].Width, h0 = subs[0].Height;
    const uint32_t bpe = r->BitsPerElement, m = r->MsaaMode;
    if (w0 == 0 || h0 == 0 || bpe == 0) {
        RM_LAYOUT_REFUSE("zero size or element size");
        return QV_E_INVALIDARG;
    }
    // Width times height times bits has to stay below 2^32. The limits are divided so that the
    // test itself cannot overflow: 16384 x 16384 at 32 bits is 2^33 and is refused.
    if (w0 >= 0xFFFFFFFFu / h0 || (uint64_t)w0 * h0 >= 0xFFFFFFFFu / bpe) {
        OS_PRINT(1, "%s: %u x %u at %u bits overflows @ %s L%d\n", __func__, w0, h0, bpe,
                 __func__, __LINE__);
        return QV_E_OUTOFMEMORY;
    }
    const Hw_Surf_Format format = r->Hw_Surf_Format;
    const bool tiled = Flag(r, RM_FLAG_TILED);
    const uint32_t tw = rmiTileWidth_krv(bpe, m), th = rmiTileHeight_krv(bpe, m);
    uint64_t paddedW = 0, paddedH = 0;
    if (tiled) {
        const uint64_t w2 = RoundUpPow2(w0), h2 = RoundUpPow2(h0);
        // Whole tiles are for single-level surfaces whose size, rounded to powers of two, fills at
        // least one tile, and for the video formats. Others are padded to powers of two: at 32
        // bits, 300 x 100 becomes 320 x 128 with whole tiles and 512 x 128 with powers of two.
        const bool wholeTiles = (tw <= w2 && th <= h2 && r->MipLevels <= 1) ||
                                IsVideoPlaneFormat(format) ||
                                (format == HW_FMT_YUY2_VIDEO && !rmiIsFormatForVideoUse(env, r));
        SetFlag(r, RM_FLAG_PADDED, wholeTiles);
        paddedW = wholeTiles ? AlignUp(w0, tw) : w2;
        paddedH = wholeTiles ? AlignUp(h0, th) : h2;
    }
    const uint32_t e = rmiBppCode_krv(bpe);
    // Log2 of the elements in 256 bytes: 32 bits with one sample give 8 - 0 - 2 = 6, so 64
    // elements.
    const int32_t d = 8 - (int32_t)m - (int32_t)e;
    const uint32_t du = d > 0 ? (uint32_t)d : 0u;

    for (uint32_t k = 0; k < mipCount; ++k) {
        RM_SUBRESOURCEINFO_KRV& s = subs[k];
        const uint64_t w = s.Width, h = s.Height;
        uint64_t row;
        // RowSize is the payload of a row and does not follow BitsPerElement here: a tiled 96-bit
        // element takes 128 bits in memory but still carries 12 bytes.
        if (Flag(r, RM_FLAG_96BIT)) row = w * 12;
        else if (Flag(r, RM_FLAG_D32F_SEPARATE_S8)) row = w * 8;
        else row = (bpe * w + 7) / 8;
        row <<= m;

        uint64_t pitch, slice, pie, ph, tileField = 0, tileMode = 0;
        bool small = false;
        if (r->Dimension == RM_DIMENSION_BUFFER) {
            pitch = row;
            pie = w;
            ph = h;
            slice = row * h;
        } else if (!tiled) {
            // Linear rows are padded to 256 bytes, or 32 on one chip: 100 elements of 32 bits are
            // 400 bytes and get a pitch of 512, which is 128 elements.
            pitch = AlignUp(row, env->ChipId == 18 ? 32 : 256);
            pie = bpe >= 8 ? pitch / (bpe / 8) : pitch * 8 / bpe;
            ph = h;
            // The half-height chroma plane follows the luma plane, hence 3/2 of the height: a
            // pitch of 2048 and 1080 rows give 3317760 bytes.
            slice = IsVideoPlaneFormat(format) ? pitch * 3 * h / 2 : pitch * h;
        } else {
            // The padded size halves with each level but must not fall below the real size of the
            // level.
            const uint64_t wk = Shr(paddedW, k) > w ? Shr(paddedW, k) : w;
            const uint64_t hk = Shr(paddedH, k) > h ? Shr(paddedH, k) : h;
            // Shape code of a small surface, read back by TileAddress: bit 3 when the height is at
            // least the width, and the log2 of the shorter side below it. 8 x 32 gives 8 | 3 = 11.
            const uint64_t code =
                (wk <= hk ? 8u : 0u) | (Log2Floor(wk < hk ? wk : hk) & 7u);
            if (tw > wk || th > hk) {
                small = true;
                tileField = code;
            } else {
                tileField = wk / tw;
            }
            // Asks whether the level holds at least one full 256-byte block, which is 8 x 8
            // elements at 32 bits with one sample.
            const bool microBlock = wk >= (1ull << ((du + 1) >> 1)) && hk >= (1ull << (du >> 1));
            tileMode = microBlock ? 4u : (code & 7u);
            pitch = ((bpe * wk + 7) / 8) << m;
            // The planes are rounded to tile rows separately. 1152 rows with tiles 128 high need 9
            // rows for luma and, for 576 chroma rows, another 5, so 14 in all.
            if (IsVideoPlaneFormat(format))
                slice = VideoPlaneTileRows(hk, th) * (wk / tw) * RM_TILE_BYTES;
            else
                slice = AlignUp(hk * pitch, RM_LAYOUT_ALIGN);
            pie = wk;
            ph = hk;
        }
        if (row > kMax32 || pitch > kMax32 || slice > kMax32 || pie > kMax32 || ph > kMax32) {
            RM_LAYOUT_REFUSE("sub-resource size overflows 32 bits");
            return QV_E_OUTOFMEMORY;
        }
        s.RowSize = (uint32_t)row;
        s.Pitch = (uint32_t)pitch;
        s.SliceSize = (uint32_t)slice;
        s.PitchInElements = (uint32_t)pie;
        s.PaddedHeight = (uint32_t)ph;
        s.TileField = (uint32_t)tileField;
        s.TileMode = (uint8_t)tileMode;
        // The small bit is cleared as well as set, because with a dual layout this function runs
        // twice on the same records.
        s.Status = (uint16_t)(small ? (s.Status | 0x8u) : (s.Status & ~0x8u));
    }
    // Takes over the values of the same mip level in the first array slice; size, depth and slice
    // offsets are not touched.
    for (uint32_t i = mipCount; i < n; ++i) {
        const RM_SUBRESOURCEINFO_KRV& src = subs[i % mips];
        RM_SUBRESOURCEINFO_KRV& s = subs[i];
        s.Status = (uint16_t)((s.Status & ~0x8u) | (src.Status & 0x8u));
        s.TileField = src.TileField;
        s.TileMode = src.TileMode;
        s.SliceSize = src.SliceSize;
        s.Pitch = src.Pitch;
        s.RowSize = src.RowSize;
        s.PitchInElements = src.PitchInElements;
        s.PaddedHeight = src.PaddedHeight;
    }
    return QV_OK;
}

namespace {

QVRESULT StoreAllocationSize(RM_RESOURCE_KRV* r, uint64_t size, bool roundToTile)
{
    // Rounding to whole tiles makes the covered size a multiple of the unit that flag buffers
    // count in.
    if (roundToTile) size = AlignUp(size, RM_TILE_BYTES);
    if (size > kMax32) {
        RM_LAYOUT_REFUSE("allocation size overflows 32 bits");
        return QV_E_OUTOFMEMORY;
    }
    // The flag buffer covers exactly what is allocated, so both sizes are set together.
    if (r->pFlagBuffer != nullptr) r->pFlagBuffer->CoveredSize = (uint32_t)size;
    if (r->pAllocations != nullptr) r->pAllocations[0].Size = size;
    return QV_OK;
}

}  // namespace

QVRESULT rmiCalcResource3DTilingLayout_krv(const RM_LAYOUT_ENV_KRV* env, RM_RESOURCE_KRV* r)
{
    if (env == nullptr || !HasRecords(r) || r->MsaaMode > 3 || r->BitsPerElement == 0) {
        RM_LAYOUT_REFUSE("malformed resource record");
        return QV_E_INVALIDARG;
    }
    RM_SUBRESOURCEINFO_KRV* subs = r->pSubResources;
    const uint32_t n = r->SubResourceCount;
    const uint32_t mips = MipCount(r);
    const uint32_t bpe = r->BitsPerElement, m = r->MsaaMode;
    const uint32_t tw = rmiTileWidth_krv(bpe, m), th = rmiTileHeight_krv(bpe, m);
    const uint32_t e = rmiBppCode_krv(bpe);
    uint64_t total = 0;

    if (Flag(r, RM_FLAG_PADDED)) {
        const uint64_t d0 = SubDepth(subs[0]);
        // Volumes deeper than 2 are stored in groups of four slices, so 5 slices take the room of
        // 8. A 128 x 128 x 5 volume at 32 bits has 4 tiles per slice and needs 8 * 4 = 32 tiles.
        const uint64_t dp = d0 > 2 ? AlignUp(d0, 4) : d0;
        const uint64_t volume = dp * (((uint64_t)subs[0].PitchInElements * subs[0].PaddedHeight) /
                                      ((uint64_t)tw * th)) *
                                RM_TILE_BYTES;
        if (volume > kMax32) return RM_SIZE_OVERFLOW();
        // Every sub-resource is one array slice of the padded volume.
        for (uint32_t i = 0; i < n; ++i) {
            RM_SUBRESOURCEINFO_KRV& s = subs[i];
            s.VolumeSize = (uint32_t)volume;
            // All slices get the offset of the whole volume, since rmiCalc3DTileAddr_krv works the
            // slice number into the address itself. The product fits 32 bits because the former
            // round has checked the same sum.
            for (uint32_t k = 0; k < SubDepth(s); ++k) s.pSlices[k].Offset = (uint32_t)(i * volume);
            SetCompressionBits(s, false, false);
            total = (uint64_t)(i + 1) * volume;
            if (total > kMax32) return RM_SIZE_OVERFLOW();
        }
    } else {
        // Log2 of the elements in one layout unit; it is split into width and height bits below,
        // the odd bit going to the width.
        const int32_t u = (int32_t)RM_LAYOUT_ALIGN_LOG2 - (int32_t)m - (int32_t)e;
        const uint32_t uu = u > 0 ? (uint32_t)u : 0u;
        const uint32_t bw = (uu + 1) >> 1, bh = uu >> 1;
        const uint32_t extra = (e >= 2 && e <= 4) ? e - 1 : 0;
        uint32_t lw = Log2Ceil(subs[0].Width), lh = Log2Ceil(subs[0].Height);
        const uint32_t arrays = (n + mips - 1) / mips;
        // Levels are the outer loop, so the level 0 data of all array slices comes before level 1,
        // although the sub-resource index counts the levels of one slice first.
        for (uint32_t k = 0; k < mips && k < n; ++k) {
            for (uint32_t a = 0; a < arrays; ++a) {
                const uint64_t idx = (uint64_t)a * mips + k;
                if (idx >= n) break;
                RM_SUBRESOURCEINFO_KRV& s = subs[idx];
                const uint32_t sBits = lw + lh;
                const uint64_t d = SubDepth(s);
                uint64_t units;
                if (d <= 1) {
                    // Sizes are logs, so the number of units is a difference of logs. A level
                    // smaller than one unit still takes a whole one.
                    units = sBits > bw + bh ? Shl(d, sBits - bw - bh) : d;
                } else if (d == 2) {
                    units = sBits + 1 > bw + bh ? Shl(1, sBits + 1 - bw - bh) : 1;
                } else {
                    // Four slices form a group, which adds 2 to the log. The lower limit for small
                    // levels is the counterpart of the one in rmiCalc3DTileAddr_krv, and the two
                    // have to change together.
                    const uint32_t shift =
                        sBits + 2 > bw + bh + extra ? sBits + 2 - bw - bh : extra;
                    units = Shl((d + 3) / 4, shift);
                }
                const uint64_t volume = Shl(units, RM_LAYOUT_ALIGN_LOG2);
                if (volume > kMax32 || total + volume > kMax32)
                    return RM_SIZE_OVERFLOW();
                s.VolumeSize = (uint32_t)volume;
                for (uint32_t z = 0; z < SubDepth(s); ++z) s.pSlices[z].Offset = (uint32_t)total;
                SetCompressionBits(s, false, false);
                total += volume;
            }
            // Halves both sides for the next level and stops at one element.
            if (lw > 0) --lw;
            if (lh > 0) --lh;
        }
    }
    return StoreAllocationSize(r, total,
                               r->pFlagBuffer != nullptr ||
                                   rmTilingRequest(r->Flags) == RM_TILING_REQ_TILED_3D);
}

QVRESULT rmiCalcResourceLayout_SliceMajor_krv(const RM_LAYOUT_ENV_KRV* env, RM_RESOURCE_KRV* r)
{
    if (env == nullptr || !HasRecords(r) || r->MsaaMode > 3 || r->BitsPerElement == 0 ||
        !rmIsValidFormat_krv(r->Hw_Surf_Format)) {
        RM_LAYOUT_REFUSE("malformed resource record");
        return QV_E_INVALIDARG;
    }
    RM_SUBRESOURCEINFO_KRV* subs = r->pSubResources;
    const uint32_t n = r->SubResourceCount;
    const uint32_t mips = MipCount(r);
    const uint32_t arrays = (n + mips - 1) / mips;
    const uint32_t bpe = r->BitsPerElement, m = r->MsaaMode;
    const uint32_t tw = rmiTileWidth_krv(bpe, m), th = rmiTileHeight_krv(bpe, m);
    const Hw_Surf_Format format = r->Hw_Surf_Format;
    const HW_FORMAT_INFO_KRV& row = g_HwFormatTable[format];
    const bool videoUse = rmiIsFormatForVideoUse(env, r);
    const bool rt = Flag(r, RM_FLAG_RENDER_TARGET);
    const bool depth = Flag(r, RM_FLAG_DEPTH);
    const bool stencil = Flag(r, RM_FLAG_STENCIL);
    const bool texture = Flag(r, RM_FLAG_TEXTURE);

    // 1. Linear copy area of sub-resource 0 for 8-bit tiling.
    uint64_t offset = 0;
    if (Flag(r, RM_FLAG_TILE8) || (Flag(r, RM_FLAG_TILE8_FORMATS) && bpe == 8))
        offset = AlignUp(AlignUp((uint64_t)(bpe / 8) * subs[0].Width, 64) * subs[0].Height,
                         RM_TILE_BYTES);

    // 2. Compression bits of the slices.
    bool b0 = false, b1 = false;
    if (r->pFlagBuffer != nullptr) {
        // The first bit follows the flag buffer, the second says whether the data itself may be
        // compressed. The order of the cases matters: a render target at mode 3 is ruled out
        // before the general colour case could allow it.
        b0 = true;
        if (rt && (env->HwFeatures & RM_HW_FEATURE_BIT0) != 0 && m == 3) {
            b1 = false;
        } else if (rt && row.Compressible && env->DCompression != 0) {
            b1 = true;
        } else if ((depth && !Flag(r, RM_FLAG_LINEAR) && env->ZCompression != 0) ||
                   (stencil && !Flag(r, RM_FLAG_LINEAR) && env->SCompression != 0)) {
            b1 = true;
        } else if (!texture || !row.Compressible) {
            b1 = false;
        } else if (env->TexCompression != 0) {
            b1 = true;
        } else {
            b1 = Flag(r, RM_FLAG_CREATOR0);
        }
    }

    if (Flag(r, RM_FLAG_PADDED)) {
        // 3. Whole tiles: array slices one after another.
        for (uint32_t a = 0; a < arrays; ++a) {
            // Just level 0 of each array slice is placed, since whole-tile padding is for
            // single-level and video surfaces.
            const uint64_t idx = (uint64_t)a * mips;
            if (idx >= n) break;
            RM_SUBRESOURCEINFO_KRV& s = subs[idx];
            uint64_t tiles;
            if (IsVideoPlaneFormat(format))
                tiles = VideoPlaneTileRows(s.PaddedHeight, th) * (s.PitchInElements / tw);
            else
                tiles = ((uint64_t)s.PitchInElements * s.PaddedHeight) / ((uint64_t)tw * th);
            const uint64_t sliceSize = tiles * RM_TILE_BYTES;
            if (sliceSize > kMax32) return RM_SIZE_OVERFLOW();
            s.SliceSize = (uint32_t)sliceSize;
            for (uint32_t z = 0; z < SubDepth(s); ++z) {
                if (offset > kMax32) return RM_SIZE_OVERFLOW();
                s.pSlices[z].Offset = (uint32_t)offset;
                offset += sliceSize;
            }
            SetCompressionBits(s, b0, b1);
        }
    } else {
        // 4. Mip by mip, array slice by array slice.
        const bool multiSlice = rmiIsMultiSlice_krv(env) != 0;
        // Sides of a block that holds 256 samples: 16 x 16 with one sample, 8 x 8 with four and 8
        // x 4 with eight.
        const uint64_t mbw = 1ull << ((9 - m) >> 1), mbh = 1ull << ((8 - m) >> 1);
        for (uint32_t k = 0; k < mips && k < n; ++k) {
            for (uint32_t a = 0; a < arrays; ++a) {
                const uint64_t idx = (uint64_t)a * mips + k;
                if (idx >= n) break;
                RM_SUBRESOURCEINFO_KRV& s = subs[idx];
                const uint64_t pie = s.PitchInElements, ph = s.PaddedHeight;
                const uint64_t sliceSize =
                    AlignUp((((pie * ph) << m) * bpe) / 8, RM_LAYOUT_ALIGN);
                if (sliceSize > kMax32) return RM_SIZE_OVERFLOW();
                s.SliceSize = (uint32_t)sliceSize;
                // Samples of the surface that fall into one block. A 4 x 32 surface at 16 bits
                // fills 4 * 16 = 64 of them, or 1024 bits; that is below 2048 and longer than the
                // block, so with several memory slices it counts as small and loses both bits.
                const uint64_t inBlock = ((pie < mbw ? pie : mbw) * (ph < mbh ? ph : mbh)) << m;
                const bool small =
                    bpe * inBlock < 2048 && (pie > mbw || ph > mbh) && multiSlice;
                // Depth needs a least size for compression, 8 x 8 elements with one sample; other
                // surfaces pass.
                const bool qualifies =
                    !depth || (ph >= (1ull << ((6 - m) >> 1)) && pie >= (1ull << ((7 - m) >> 1)));
                bool s0 = b0 && !small;
                // In a resource with several slices, one smaller than a tile would share its flag
                // unit with a neighbour, so it does without the flag bit.
                if ((SubDepth(s) > 1 || n > 1) && sliceSize < RM_TILE_BYTES) s0 = false;
                SetCompressionBits(s, s0, b1 && qualifies && !small);
                for (uint32_t z = 0; z < SubDepth(s); ++z) {
                    if (offset > kMax32) return RM_SIZE_OVERFLOW();
                    s.pSlices[z].Offset = (uint32_t)offset;
                    offset += sliceSize;
                }
            }
        }
    }

    // 5. Surfaces in allocations of their own repeat sub-resource 0.
    if ((format == HW_FMT_NV12 && videoUse) || format == HW_FMT_P010 ||
        Flag(r, RM_FLAG_SEPARATE_ALLOCS) || Flag(r, RM_FLAG_DIRECT_LINEAR)) {
        // Each later surface takes the whole record of the first but keeps its own slice pointer;
        // otherwise two sub-resources would write to the same slice records.
        for (uint32_t i = 1; i < n; ++i) {
            RM_SLICEINFO_KRV* own = subs[i].pSlices;
            const uint32_t ownDepth = SubDepth(subs[i]);  // slice records it has
            subs[i] = subs[0];
            subs[i].pSlices = own;
            // The copied depth may not exceed the slice records this sub-resource really has.
            if (SubDepth(subs[i]) > ownDepth) subs[i].Depth = ownDepth;
            // Set after the copy, which has just brought over the index of sub-resource 0.
            SetAllocIndex(subs[i], i);
            own[0] = subs[0].pSlices[0];
        }
    }

    // 6. Allocation size.
    const RM_SUBRESOURCEINFO_KRV& last = subs[n - 1];
    // The last sub-resource is the one placed last, so the end of its last slice is the end of the
    // resource.
    uint64_t size = (uint64_t)last.pSlices[SubDepth(last) - 1].Offset + last.SliceSize;
    // A video surface has an allocation to itself, so one surface is the whole size.
    if (IsVideoPlaneFormat(format) && videoUse) size = last.SliceSize;
    const QVRESULT res = StoreAllocationSize(r, size, r->pFlagBuffer != nullptr);
    if (res != QV_OK) return res;

    // 7. XRGB packing of single-slice render targets.
    if (n == 1 && SubDepth(subs[0]) == 1 && rt && r->pMaster == nullptr &&
        env->XRGBPacking != 0 && row.PackingClass == 1)
        subs[0].pSlices[0].Status = (uint8_t)((subs[0].pSlices[0].Status & ~0xCu) | 0x4u);
    return QV_OK;
}

QVRESULT rmiCalcResourceLayout_krv(const RM_LAYOUT_ENV_KRV* env, RM_RESOURCE_KRV* r)
{
    if (env == nullptr || !HasRecords(r)) {
        RM_LAYOUT_REFUSE("malformed resource record");
        return QV_E_INVALIDARG;
    }
    RM_SUBRESOURCEINFO_KRV* subs = r->pSubResources;
    const uint32_t n = r->SubResourceCount;
    const Hw_Surf_Format format = r->Hw_Surf_Format;

    if (r->Dimension == RM_DIMENSION_BUFFER) {
        subs[0].pSlices[0].Offset = 0;
        uint64_t size = subs[0].Pitch;
        if (Flag(r, RM_FLAG_TILED) && Flag(r, RM_FLAG_STRUCTURED)) {
            if (r->StructureStride == 0) {
                RM_LAYOUT_REFUSE("structured buffer without stride");
                return QV_E_INVALIDARG;
            }
            // Structured buffers are stored in groups of 32 records, as rmiCalcStructuredAddr_krv
            // reads them. A width of 1000 with stride 20 gives 50 records, raised to 64, and 64 *
            // 20 = 1280 bytes.
            size = AlignUp(AlignUp(r->Width / r->StructureStride, 32) *
                               AlignUp(r->StructureStride, 4),
                           256);
        }
        return StoreAllocationSize(r, size, false);
    }
    // Has to be tested before the plain tiled flag, because a 3D-tiled volume can carry both.
    if (Flag(r, RM_FLAG_3D_TILED)) return rmiCalcResource3DTilingLayout_krv(env, r);
    if (Flag(r, RM_FLAG_TILED)) return rmiCalcResourceLayout_SliceMajor_krv(env, r);
    if (Flag(r, RM_FLAG_DUAL_LAYOUT)) return StoreAllocationSize(r, subs[0].SliceSize, false);

    const bool videoUse = rmiIsFormatForVideoUse(env, r);
    uint64_t total = 0;
    if (IsVideoPlaneFormat(format) && videoUse) {
        // Every surface is an allocation of its own.
        for (uint32_t i = 0; i < n; ++i) {
            RM_SUBRESOURCEINFO_KRV& s = subs[i];
            SetAllocIndex(s, i);
            // Each surface starts again at offset 0 of its own allocation; the allocation index
            // says which one.
            uint64_t offset = 0;
            for (uint32_t z = 0; z < SubDepth(s); ++z) {
                if (offset > kMax32) return RM_SIZE_OVERFLOW();
                s.pSlices[z].Offset = (uint32_t)offset;
                offset += s.SliceSize;
            }
            total += offset;
        }
        return StoreAllocationSize(r, total, false);
    }
    const bool own = Flag(r, RM_FLAG_SEPARATE_ALLOCS) || format == HW_FMT_P010;
    for (uint32_t i = 0; i < n; ++i) {
        RM_SUBRESOURCEINFO_KRV& s = subs[i];
        if (own) SetAllocIndex(s, i);
        for (uint32_t z = 0; z < SubDepth(s); ++z) {
            if (total > kMax32) return RM_SIZE_OVERFLOW();
            // With separate allocations each slice starts at 0 of its allocation; otherwise the
            // slices follow one another.
            s.pSlices[z].Offset = own ? 0u : (uint32_t)total;
            total += s.SliceSize;
        }
    }
    return StoreAllocationSize(r, total, false);
}

// ---------------------------------------------------------------------------
// Addresses
// ---------------------------------------------------------------------------

uint32_t rmiCalcTileAddr_krv(const RM_RESOURCE_KRV* resource, const RM_SUBRESOURCEINFO_KRV* sub,
                             const RM_SLICEINFO_KRV* slice, uint32_t bpe, uint32_t x, uint32_t y,
                             uint32_t sample)
{
    return TileAddress<kLumaPattern>(resource, sub, slice, bpe, x, y, sample);
}

uint32_t rmiCalcNV12TileYAddr_krv(const RM_RESOURCE_KRV* resource,
                                  const RM_SUBRESOURCEINFO_KRV* sub, const RM_SLICEINFO_KRV* slice,
                                  uint32_t bpe, uint32_t x, uint32_t y, uint32_t sample)
{
    return TileAddress<kLumaPattern>(resource, sub, slice, bpe, x, y, sample, false);
}

uint32_t rmiCalcNV12ChromaPlaneOffset_krv(const RM_RESOURCE_KRV* resource,
                                          const RM_SUBRESOURCEINFO_KRV* sub, uint32_t bpe)
{
    // A surface smaller than one tile has no tile rows to skip, and its TileField is a shape code
    // that must not be multiplied, so the result is 0.
    if (resource == nullptr || sub == nullptr || (sub->Status & 0x8u) != 0) return 0;
    const uint32_t lth = Log2Floor(kTileHeights[TileTableIndex(bpe, resource->MsaaMode & 3u)]);
    const uint64_t height = sub->PaddedHeight > sub->Height ? sub->PaddedHeight : sub->Height;
    // Counts the luma plane in whole tile rows: 1152 rows of 8-bit elements are 9 tile rows, and
    // with 15 tiles in each the chroma starts after 135 tiles.
    return (uint32_t)(((height + (1ull << lth) - 1) >> lth) * sub->TileField * RM_TILE_BYTES);
}

uint32_t rmiCalcNV12TileUVAddr_krv(const RM_RESOURCE_KRV* resource,
                                   const RM_SUBRESOURCEINFO_KRV* sub,
                                   const RM_SLICEINFO_KRV* slice, uint32_t bpe, uint32_t x,
                                   uint32_t y, uint32_t sample)
{
    // y counts from the top of the chroma plane, as the tile rows of that plane are numbered from
    // its own start.
    return rmiCalcNV12ChromaPlaneOffset_krv(resource, sub, bpe) +
           TileAddress<kChromaPattern>(resource, sub, slice, bpe, x, y, sample, false);
}

uint32_t rmiCalcAddrNV12Offset_krv(const RM_RESOURCE_KRV* resource,
                                   const RM_SUBRESOURCEINFO_KRV* sub,
                                   const RM_SLICEINFO_KRV* slice, uint32_t bpe, uint32_t x,
                                   uint32_t y, uint32_t sample, bool luma)
{
    return luma ? rmiCalcNV12TileYAddr_krv(resource, sub, slice, bpe, x, y, sample)
                : rmiCalcNV12TileUVAddr_krv(resource, sub, slice, bpe, x, y, sample);
}

uint32_t rmiCalcAddrOffset_krv(const RM_RESOURCE_KRV* resource, const RM_SUBRESOURCEINFO_KRV* sub,
                               const RM_SLICEINFO_KRV* slice, uint32_t bpe, uint32_t x,
                               uint32_t y, uint32_t sample)
{
    if (resource == nullptr || sub == nullptr) return 0;
    if (Flag(resource, RM_FLAG_TILED))
        return rmiCalcTileAddr_krv(resource, sub, slice, bpe, x, y, sample);
    const uint32_t m = resource->MsaaMode & 3u;
    // Samples of one element lie side by side in a linear row: x = 3 with mode 1 and sample 1 is
    // position 7.
    const uint64_t element = ((uint64_t)x << m) + sample;
    return (uint32_t)((uint64_t)bpe * element / 8 + (uint64_t)y * sub->Pitch);
}

uint32_t rmiCalc3DTileAddr_krv(const RM_RESOURCE_FLAGS_KRV* flags, uint32_t bpe, uint32_t x,
                               uint32_t y, uint32_t z, uint32_t msaaMode, uint32_t sample,
                               const RM_SUBRESOURCEINFO_KRV* sub, const RM_SLICEINFO_KRV* slice)
{
    if (flags == nullptr || sub == nullptr) return 0;
    const uint32_t m = msaaMode & 3u;
    const uint32_t e = rmiBppCode_krv(bpe);
    const bool bc = rmFlagTest(*flags, RM_FLAG_BLOCK_COMPRESSED);
    const bool packed = rmFlagTest(*flags, RM_FLAG_PACKED_422);
    const uint32_t pw = sub->PitchInElements, ph = sub->PaddedHeight, depth = sub->Depth;
    uint32_t lpw = Log2Ceil(pw);
    // A packed 4:2:2 surface is at least two elements wide, so its log is raised to 1.
    if (packed && lpw < 1) lpw = 1;
    const uint32_t lph = Log2Ceil(ph);
    const uint32_t tw = rmiTileWidth_krv(bpe, m), th = rmiTileHeight_krv(bpe, m);
    const uint32_t ltw = Log2Floor(tw), lth = Log2Floor(th);
    const int32_t rs = 8 - (int32_t)m - (int32_t)e;
    // Number of index bits inside a 256-byte block; shifting them out leaves the number of the
    // block, 6 bits for 32-bit elements with one sample.
    const uint32_t shiftR = rs > 0 ? (uint32_t)rs : 0u;
    const uint32_t z0 = z & 1u, z1 = (z >> 1) & 1u;
    uint32_t p = Interleave<kLumaPattern>(x, y);
    uint32_t high;

    // Same idea as the small case of TileAddress: interleave the shared square and append the rest
    // of the longer side.
    if (lpw < ltw || lph < lth) {
        const uint32_t s = lpw < lph ? lpw : lph;
        const uint32_t longer = lpw < lph ? (uint32_t)Shr(y, lpw) : (uint32_t)Shr(x, lph);
        const uint32_t lowMask = 2 * s >= 32 ? 0xFFFFFFFFu : ((1u << (2 * s)) - 1u);
        p = (p & lowMask) | (uint32_t)Shl(longer, 2 * s);
        if (depth <= 1) {
            // Log2 of the bytes in one slice, at least 256. 32 x 32 elements of 32 bits give 5 + 5
            // + 2 = 12, so each z step moves by 4096 bytes.
            uint32_t nBits = lpw + lph + m + e;
            if (nBits < 8) nBits = 8;
            high = (uint32_t)(Shl(z & 0xFFFu, nBits - 8) + (p >> shiftR)) * 256u;
        } else if (depth == 2) {
            // Two slices are woven together by their lowest z bit, which goes in at bit 2, or at
            // bit 0 for block-compressed elements. Higher z bits select the next pair.
            p = InsertBit(p, bc ? 0u : 2u, z0);
            uint32_t nBits = lpw + lph + e + 1 + m;
            if (nBits < 8) nBits = 8;
            high = (uint32_t)((p >> shiftR) + Shl((z >> 1) & 0x7FFu, nBits - 8)) * 256u;
        } else {
            const uint32_t rest = p >> 5;
            // With three or more slices, two z bits enter the index: the first near the bottom,
            // the second at bit 6 in both forms.
            if (bc)
                p = z0 | ((p & 0x1Fu) << 1) | (z1 << 6) | (rest << 7);
            else
                p = (p & 3u) | (z0 << 2) | (((p >> 2) & 7u) << 3) | (z1 << 6) | (rest << 7);
            uint32_t nBits = lpw + lph + e + 2 + m;
            // Least size of a four-slice group; it keeps neighbouring groups of tiny levels from
            // overlapping.
            const uint32_t least = (e >= 2 && e <= 4) ? e + 7 : 8;
            if (nBits < least) nBits = least;
            high = (uint32_t)(Shl((z >> 2) & 0x3FFu, nBits - 8) + (p >> shiftR)) * 256u;
        }
    } else {
        const uint32_t tilesX = (uint32_t)CeilDiv(pw, tw);
        const uint32_t tilesSlice = (uint32_t)CeilDiv(ph, th) * tilesX;
        const uint32_t tx = x >> ltw, ty = y >> lth;
        const uint32_t x0 = x & 1u, y0 = y & 1u;
        // The lowest bits of x, y and z share the first three places, with z first for
        // block-compressed elements and last for the others.
        const uint32_t low3 = bc ? (z0 | (x0 << 1) | (y0 << 2)) : (x0 | (y0 << 1) | (z0 << 2));
        auto bitOf = [](uint32_t v, uint32_t b) { return (v >> b) & 1u; };
        if (depth <= 1) {
            // Six block bits above the 256-byte offset fill one 16 KiB tile. The two deeper forms
            // below take 7 and 8 bits, because 2 or 4 slices share a group of as many tiles.
            high = (((p >> shiftR) & 0x3Fu) << 8) |
                   ((ty * tilesX + tx + tilesSlice * (z & 0xFFFu)) * 0x4000u);
        } else if (depth == 2) {
            // x1 y1 x2 y2 x3 y3 x4 y4 x5 y5 x6 y6 from bit 3.
            uint32_t upper = 0;
            for (uint32_t i = 1; i <= 6; ++i)
                upper |= (bitOf(x, i) << (2 * (i - 1))) | (bitOf(y, i) << (2 * (i - 1) + 1));
            p = low3 | (upper << 3);
            // Tile numbers count double because each place in the grid holds two tiles, one group
            // for each pair of slices.
            high = (((p >> shiftR) & 0x7Fu) << 8) |
                   ((ty * tilesX * 2 + tx * 2 + ((z >> 1) & 0x7FFu) * tilesSlice * 2) * 0x4000u);
        } else {
            // x1 y1 x2 z1 y2 x3 y3 x4 y4 x5 y5 x6 y6 from bit 3.
            uint32_t upper = bitOf(x, 1) | (bitOf(y, 1) << 1) | (bitOf(x, 2) << 2) | (z1 << 3) |
                             (bitOf(y, 2) << 4);
            for (uint32_t i = 3; i <= 6; ++i)
                upper |= (bitOf(x, i) << (5 + 2 * (i - 3))) | (bitOf(y, i) << (6 + 2 * (i - 3)));
            p = low3 | (upper << 3);
            // Each place in the grid holds four tiles, 64 KiB, which serve four slices; z >> 2
            // selects the group.
            high = (((p >> shiftR) & 0xFFu) << 8) |
                   ((ty * tilesX * 4 + tx * 4 + ((z >> 2) & 0x3FFu) * tilesSlice * 4) * 0x4000u);
        }
    }
    return high + PackedLow(InBlock(p, e, m, sample), PackingMode(slice));
}

uint32_t rmiCalcStructuredAddr_krv(uint32_t structureStride, uint32_t element,
                                   uint32_t byteInElement)
{
    const uint64_t s4 = AlignUp(structureStride, 4);
    const uint64_t c = byteInElement / 4, b = byteInElement % 4;
    // Within 32 records all first dwords come first, then all second ones. With stride 12, record
    // 33 and byte 5, the group starts at 12 * 32 = 384, the second dword row adds 128, and record
    // 1 and byte 1 add 4 + 1, which gives 517.
    return (uint32_t)((((uint64_t)(element >> 5) * s4 + 4 * c) * 32) + (element & 31u) * 4 + b);
}

// ---------------------------------------------------------------------------
// Numbers
// ---------------------------------------------------------------------------

uint32_t rmGetMaxMipLevels_krv(uint32_t dimension, uint32_t width, uint32_t height, uint32_t depth)
{
    uint32_t largest = width > height ? width : height;
    if (dimension == RM_DIMENSION_VOLUME && depth > largest) largest = depth;
    // A size of 1920 x 1080 gives floor(log2(1920)) + 1 = 11 levels. Depth counts for volumes
    // alone, and a size of 0 still has one level.
    return largest < 2 ? 1u : Log2Floor(largest) + 1;
}

uint32_t rmiGeteBpe(uint32_t bpp)
{
    switch (bpp) {
    case 8: return 0;
    case 16: return 1;
    case 64: return 3;
    case 128: return 4;
    // Each size not listed counts as 32 bits, so 96 gives 2 here while rmiBppCode_krv gives 4.
    default: return 2;
    }
}

namespace {

inline uint32_t FloatBits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, sizeof(b));
    return b;
}

// floor(f * 2^48) for 0 <= f < 1 (exponent at most that of 0.5).
uint64_t Scaled48(uint32_t bits)
{
    const uint32_t exponent = (bits >> 23) & 0xFFu;
    if (exponent == 0) return 0;  // denormals are far below 2^-48
    const uint64_t significand = (bits & 0x7FFFFFu) | 0x800000u;
    // A float is its significand times 2^(exponent - 150), so scaling by 2^48 leaves a shift by
    // exponent - 102. For 0.5 the exponent is 126, and 2^23 << 24 is 2^47.
    return exponent >= 102 ? significand << (exponent - 102) : Shr(significand, 102 - exponent);
}

}  // namespace

uint32_t f_2_u24(float value)
{
    const uint32_t bits = FloatBits(value);
    // Tests the sign bit and not the value, so -0.0 gives 0 too.
    if ((bits & 0x80000000u) != 0) return 0;
    // Exponents above 126 mean 1.0 or more, infinity or NaN; all give the maximum, which also
    // keeps Scaled48 inside its range.
    if (((bits >> 23) & 0xFFu) > 126) return 0xFFFFFFu;
    const uint64_t x = Scaled48(bits);
    // x - (x >> 24) multiplies by 2^24 - 1 instead of 2^24, and the added half rounds to nearest.
    // 0.5 gives 2^47 >> 24 = 8388608, rounded up from 8388607.5.
    return (uint32_t)((x + (1ull << 23) - (x >> 24)) >> 24);
}

uint32_t f_2_u16(float value)
{
    const uint32_t bits = FloatBits(value);
    if ((bits & 0x80000000u) != 0) return 0;
    if (((bits >> 23) & 0xFFu) > 126) return 0xFFFFu;
    const uint64_t x = Scaled48(bits);
    // From 131071 / 131072 upwards the result is the full value.
    if ((x >> 31) >= 0x1FFFFu) return 0xFFFFu;
    // The same rounding as in f_2_u24 with 2^16 - 1 as the factor: 0.5 gives 32768.
    return (uint32_t)((x + (1ull << 31) - (x >> 16)) >> 32);
}

// Divides in double and narrows to float just once at the end. The input is expected within 24
// bits; 16777215 gives 1.0.
float u24_2_f(uint32_t value) { return (float)((double)value / 16777215.0); }

// Float is enough here, because each 16-bit value and 65535 itself are exact in it.
float u16_2_f(uint32_t value) { return (float)value / 65535.0f; }
