// Copy-engine fills, copies, host uploads and descriptor copies.
#include "hwm_copy.h"

#include <algorithm>
#include <cstring>

#include "cm_api.h"
#include "hwm_info.h"
#include "hwm_waitstation.h"
#include "mm_adapter.h"
#include "rm_resource.h"
#include "vog_format.h"

namespace {

QVRESULT Refuse(const char* function, const char* what, int line)
{
    OS_PRINT(1, "%s: %s @ %s L%d\n", function, what, function, line);
    return QV_E_INVALIDARG;
}
#define HWM_CE_REFUSE(what) Refuse(__func__, what, __LINE__)

// Dword positions inside the packet templates.
enum : uint32_t {
    // Colour fill.
    kFillColor = 3, kFillDstAddr = 6, kFillDstSurf = 9, kFillMask = 11, kFillCmd = 18,
    kFillDstPt = 20, kFillSize = 21,
    // Video-memory copy (and the descriptor sharp copy).
    kDescSrcAddr = 1, kDescSrcSurf = 4, kDescDstAddr = 6, kDescDstSurf = 9, kDescMask = 11,
    kDescKeyMask = 15, kDescKey = 16, kDescCmd = 21, kDescSrcPt = 22, kDescDstPt = 23,
    kDescSize = 24,
    // Host copy (and the host sharp copy).
    kHostDstAddr = 7, kHostDstSurf = 10, kHostMask = 12, kHostCmd = 19, kHostSrcPt = 20,
    kHostDstPt = 21, kHostSize = 22, kHostInline = 23,
};

constexpr uint32_t kCmdPacketFlag = 0x8u;
constexpr uint32_t kCmdColorKey = 0x10u;
constexpr uint32_t kCmdModeMask = 0x1Fu << 6;
constexpr uint32_t kInlinePacketFlag = 1u << 26;
constexpr uint32_t kInlineCountMask = (1u << 26) - 1u;
constexpr uint32_t kSurfTiled = 1u << 27;
constexpr uint32_t kSurfPow2 = 1u << 29;
constexpr uint32_t kSurfFormatMask = 0x7Fu << 20;
constexpr uint32_t kSurfSizeMask = 0xFFFFFu;
constexpr uint32_t kHostFormat16 = 11u;
constexpr uint32_t kHostFormat32 = 12u;
constexpr uint32_t kSharpFormat = HWM_CE_FORMAT_32BPP;

uint32_t Point(uint32_t x, uint32_t y)
{
    return (x & 0xFFFFu) | ((y & 0xFFFFu) << 16);
}

uint32_t CeilLog2(uint32_t v)
{
    uint32_t k = 0;
    while (k < 32 && (1ull << k) < v) ++k;
    return k;
}

uint32_t FormatCode(uint32_t bpp)
{
    switch (bpp) {
    case 8: return HWM_CE_FORMAT_8BPP;
    case 16: return HWM_CE_FORMAT_16BPP;
    case 32: return HWM_CE_FORMAT_32BPP;
    case 64: return HWM_CE_FORMAT_64BPP;
    case 128: return HWM_CE_FORMAT_128BPP;
    default: return 0;
    }
}

uint32_t HostFormatCode(uint32_t bpp)
{
    return bpp == 16 ? kHostFormat16 : bpp == 32 ? kHostFormat32 : 0u;
}

bool HasAllocation(const MM_ALLOCATION_KRV* a)
{
    return a != nullptr && a->hAllocation != 0;
}

// A tiled descriptor needs the tile size it is divided by.
bool TilingOk(const HWMARG_DESC2D_KRV* desc, const HWMARG_DESC2D_KRV* tileFrom)
{
    if ((desc->Flags & HWM_DESC_TILED) == 0 || (desc->Flags & HWM_DESC_TILED_POW2) != 0)
        return true;
    return tileFrom->TileWidth != 0 && tileFrom->TileHeight != 0;
}

// Bits per pixel a host source can be gathered with.
bool HostBppOk(uint32_t bpp)
{
    return bpp == 8 || bpp == 16 || bpp == 32 || bpp == 64 || bpp == 128;
}

bool IsHostSource(const HWMARG_DESC2D_KRV& src)
{
    return src.pAllocation == nullptr;
}

uint64_t Bytes2D(const HWMARG_VIDMEMCOPY2D_KRV& c)
{
    return (uint64_t)c.Size.Width * c.Size.Height * c.Src.BitsPerPixel / 8u;
}

uint64_t CeilDwords(uint64_t bytes)
{
    return (bytes + 3u) / 4u;
}

// Inline limit of a room figure.
uint64_t InlineLimit(uint64_t room)
{
    return room > HWM_CE_ROOM_LARGE ? HWM_CE_INLINE_LIMIT : room / 4u;
}

struct Refs {
    TIV2Server_krv* server;
    HWM_CMD_EMIT_CTX_KRV ctx;

    explicit Refs(TIV2Server_krv* s) : server(s), ctx(hwmiEmitCtx_krv(s)) {}

    QVRESULT Add(const MM_ALLOCATION_KRV* a, uint32_t cls, uint32_t write, uint64_t offset,
                 uint32_t* dword)
    {
        HWM_CMD_ADDRREF_KRV ref = {};
        ref.pAllocation = (struct __SvcAllocation*)(uintptr_t)a->hAllocation;
        ref.GpuAddress = a->GpuAddress;
        ref.Write = write;
        ref.SlotId = SlotBase[cls];
        ref.TypeWord = cls;
        ref.Offset = offset;
        return hwmEmitAddressReference_krv(&ctx, &ref, dword);
    }

    QVRESULT Free(uint32_t cls, uint32_t* position)
    {
        return hwmEmitFreeSlot_krv(&ctx, SlotBase[cls], cls, position);
    }
};

// Copies a template to the cursor; the packet start, or null.
uint32_t* PutTemplate(TIV2Server_krv* server, uint32_t which, uint32_t** cursor)
{
    uint32_t* packet = nullptr;
    if (hwmEncodeCeTemplate_krv(&server->Cmd, which, cursor, &packet) != QV_OK) return nullptr;
    return packet;
}

QVRESULT PutClose(TIV2Server_krv* server, uint32_t withTrailer, uint32_t** cursor)
{
    return hwmEncodeCeClose_krv(&server->Cmd, withTrailer, cursor);
}

// The bytes of a host-copy packet: one block from row y when the pitch is
// not greater than the width, else row by row.
void GatherHost(uint8_t* out, const HWMARG_DESC2D_KRV* src, const TIV2_SIZE* size)
{
    const uint64_t px = src->BitsPerPixel / 8u;
    const uint8_t* host = (const uint8_t*)src->pHostData;
    const uint64_t rowBytes = (uint64_t)size->Width * px;
    const uint64_t pitchBytes = (uint64_t)src->Pitch * px;
    if (src->Pitch <= size->Width) {
        memcpy(out, host + (uint64_t)src->Y * pitchBytes, rowBytes * size->Height);
        return;
    }
    for (uint32_t i = 0; i < size->Height; ++i)
        memcpy(out + i * rowBytes, host + ((uint64_t)src->Y + i) * pitchBytes + src->X * px,
               rowBytes);
}

bool IsAppId(const TIV2Server_krv* server, std::initializer_list<uint32_t> ids)
{
    const uint32_t app = hwmGetAppId_krv(server);
    return std::find(ids.begin(), ids.end(), app) != ids.end();
}

void FillTileSize(TIV2Server_krv* server, HWMARG_DESC2D_KRV* into, uint32_t bpp)
{
    into->TileWidth = hwmCalcTileWidth_krv(server, bpp, 0);
    into->TileHeight = hwmCalcTileHeight_krv(server, bpp, 0);
}

bool EitherTiled(const HWMARG_VIDMEMCOPY2D_KRV& c)
{
    return ((c.Dst.Flags | c.Src.Flags) & HWM_DESC_TILED) != 0;
}

// Chunk limit of the chunking host copy for a room figure: a multiple of 4
// and of the pixel size; 0 when not even one pixel fits.
uint64_t ChunkLimit(uint64_t room, uint32_t pixelBytes)
{
    uint64_t q = room < HWM_CE_ROOM_LARGE + 1u ? (room & ~3ull) : HWM_CE_CHUNK_LIMIT;
    const uint64_t unit = pixelBytes > 4u ? pixelBytes : 4u;
    return q & ~(unit - 1u);
}

// Probes the room without writing: reserves and at once releases nothing.
QVRESULT ProbeRoom(TIV2Server_krv* server, uint64_t dwords)
{
    HwmiSpace_krv probe(server);
    if (probe.Open(nullptr, (uint32_t)std::min<uint64_t>(dwords, 0xFFFFFFFFu)) != QV_OK)
        return QV_E_INVALIDARG;
    return probe.Close();
}

}  // namespace

extern "C" {

uint32_t hwmiCESurfaceWord_krv(const HWMARG_DESC2D_KRV* desc, const HWMARG_DESC2D_KRV* tileFrom,
                               uint32_t templateWord)
{
    if (desc == nullptr) return templateWord;
    if (tileFrom == nullptr) tileFrom = desc;
    uint32_t w = templateWord;
    if ((desc->Flags & HWM_DESC_TILED) == 0) {
        const uint64_t bytes = (uint64_t)desc->Pitch * desc->BitsPerPixel / 8u;
        w = (w & ~kSurfSizeMask) | (uint32_t)(bytes & kSurfSizeMask);
    } else {
        w |= kSurfTiled;
        w &= ~kSurfSizeMask;
        if (desc->Flags & HWM_DESC_TILED_POW2) {
            w |= CeilLog2(desc->Pitch) & 0xFu;
            w |= (CeilLog2(desc->Height) & 0xFu) << 4;
            w |= kSurfPow2;
        } else {
            const uint32_t tw = tileFrom->TileWidth ? tileFrom->TileWidth : 1u;
            const uint32_t th = tileFrom->TileHeight ? tileFrom->TileHeight : 1u;
            w |= (desc->Pitch / tw) & 0x3FFu;
            w |= ((desc->Height / th) & 0x3FFu) << 10;
            w &= ~kSurfPow2;
        }
    }
    return (w & ~kSurfFormatMask) | (FormatCode(desc->BitsPerPixel) << 20);
}

QVRESULT hwmiCEColorFill_krv(TIV2Server_krv* server, HWMARG_DESC2D_KRV* dst,
                             const TIV2_SIZE* size, uint32_t** cursor, uint32_t packetFlag,
                             uint32_t color, uint32_t mask)
{
    if (server == nullptr || dst == nullptr || size == nullptr || cursor == nullptr ||
        *cursor == nullptr || !HasAllocation(dst->pAllocation) || !TilingOk(dst, dst))
        return HWM_CE_REFUSE("bad fill packet");
    uint32_t* pkt = PutTemplate(server, HWM_CE_COLOR_FILL, cursor);
    if (pkt == nullptr) return HWM_CE_REFUSE("no fill template");
    pkt[kFillColor] = color;
    pkt[kFillDstAddr] = dst->pAllocation->GpuAddress + dst->Offset;
    pkt[kFillDstSurf] = hwmiCESurfaceWord_krv(dst, dst, pkt[kFillDstSurf]);
    pkt[kFillMask] = mask;
    pkt[kFillCmd] = (pkt[kFillCmd] & ~kCmdPacketFlag) | ((packetFlag & 1u) ? kCmdPacketFlag : 0u);
    pkt[kFillDstPt] = Point(dst->X, dst->Y);
    pkt[kFillSize] = Point(size->Width, size->Height);
    Refs refs(server);
    QVRESULT r = refs.Add(dst->pAllocation, HWM_CE_CLASS_DST, 1, dst->Offset, &pkt[kFillDstAddr]);
    if (r == QV_OK) r = refs.Free(HWM_CE_CLASS_DST, *cursor);
    if (r != QV_OK) {
        *cursor = pkt;
        return HWM_CE_REFUSE("fill reference not recorded");
    }
    return QV_OK;
}

QVRESULT hwmiCEDesc_krv(TIV2Server_krv* server, HWMARG_DESC2D_KRV* dst, HWMARG_DESC2D_KRV* src,
                        const TIV2_SIZE* size, uint32_t** cursor, uint32_t packetFlag,
                        uint32_t mask)
{
    if (server == nullptr || dst == nullptr || src == nullptr || size == nullptr ||
        cursor == nullptr || *cursor == nullptr || !HasAllocation(dst->pAllocation) ||
        !HasAllocation(src->pAllocation) || !TilingOk(dst, src) || !TilingOk(src, src))
        return HWM_CE_REFUSE("bad copy packet");
    uint32_t* pkt = PutTemplate(server, HWM_CE_DESC_COPY, cursor);
    if (pkt == nullptr) return HWM_CE_REFUSE("no copy template");
    pkt[kDescSrcAddr] = src->pAllocation->GpuAddress + src->Offset;
    pkt[kDescSrcSurf] = hwmiCESurfaceWord_krv(src, src, pkt[kDescSrcSurf]);
    pkt[kDescDstAddr] = dst->pAllocation->GpuAddress + dst->Offset;
    pkt[kDescDstSurf] = hwmiCESurfaceWord_krv(dst, src, pkt[kDescDstSurf]);
    pkt[kDescMask] = mask;
    uint32_t cmd = pkt[kDescCmd] & ~(kCmdPacketFlag | kCmdColorKey);
    if (src->Flags & HWM_DESC_COLORKEY) {
        cmd |= kCmdColorKey;
        const RM_RESOURCE_KRV* owner = src->pAllocation->pResource;
        pkt[kDescKeyMask] = (owner != nullptr && owner->Hw_Surf_Format == 81) ? 0x00FFFFFFu
                                                                              : 0xFFFFFFFFu;
        pkt[kDescKey] = src->ColorKey;
    }
    if (packetFlag & 1u) cmd |= kCmdPacketFlag;
    pkt[kDescCmd] = cmd;
    pkt[kDescSrcPt] = Point(src->X, src->Y);
    pkt[kDescDstPt] = Point(dst->X, dst->Y);
    pkt[kDescSize] = Point(size->Width, size->Height);
    Refs refs(server);
    QVRESULT r = refs.Add(src->pAllocation, HWM_CE_CLASS_SRC, 0, src->Offset, &pkt[kDescSrcAddr]);
    if (r == QV_OK)
        r = refs.Add(dst->pAllocation, HWM_CE_CLASS_DST, 1, dst->Offset, &pkt[kDescDstAddr]);
    if (r == QV_OK) r = refs.Free(HWM_CE_CLASS_SRC, *cursor);
    if (r == QV_OK) r = refs.Free(HWM_CE_CLASS_DST, *cursor);
    if (r != QV_OK) {
        *cursor = pkt;
        return HWM_CE_REFUSE("copy reference not recorded");
    }
    return QV_OK;
}

QVRESULT hwmiCEHost_krv(TIV2Server_krv* server, HWMARG_DESC2D_KRV* dst, HWMARG_DESC2D_KRV* src,
                        const TIV2_SIZE* size, uint32_t** cursor, uint32_t packetFlag,
                        uint32_t mask)
{
    if (server == nullptr || dst == nullptr || src == nullptr || size == nullptr ||
        cursor == nullptr || *cursor == nullptr || !HasAllocation(dst->pAllocation) ||
        !TilingOk(dst, src) || src->BitsPerPixel % 8u != 0)
        return HWM_CE_REFUSE("bad host packet");
    const uint64_t bytes = (uint64_t)size->Width * size->Height * src->BitsPerPixel / 8u;
    const uint64_t count = CeilDwords(bytes);
    if (count > kInlineCountMask || (bytes != 0 && src->pHostData == nullptr))
        return HWM_CE_REFUSE("bad inline data");
    uint32_t* pkt = PutTemplate(server, HWM_CE_HOST_COPY, cursor);
    if (pkt == nullptr) return HWM_CE_REFUSE("no host template");
    pkt[kHostDstAddr] = dst->pAllocation->GpuAddress + dst->Offset;
    pkt[kHostDstSurf] = hwmiCESurfaceWord_krv(dst, src, pkt[kHostDstSurf]);
    pkt[kHostMask] = mask;
    pkt[kHostCmd] = (pkt[kHostCmd] & ~(kCmdModeMask | kCmdPacketFlag)) |
                    (HostFormatCode(src->BitsPerPixel) << 6) |
                    ((packetFlag & 1u) ? kCmdPacketFlag : 0u);
    pkt[kHostSrcPt] = 0;
    pkt[kHostDstPt] = Point(dst->X, dst->Y);
    pkt[kHostSize] = Point(size->Width, size->Height);
    pkt[kHostInline] = HWM_CE_INLINE_HEADER | (uint32_t)count |
                       ((packetFlag & 1u) ? kInlinePacketFlag : 0u);
    uint32_t* data = pkt + HWM_CE_HOST_COPY_DWORDS;
    if (bytes != 0) {
        data[count - 1] = 0;  // zero padding up to a whole dword
        GatherHost((uint8_t*)data, src, size);
    }
    *cursor = data + count;
    Refs refs(server);
    QVRESULT r = refs.Add(dst->pAllocation, HWM_CE_CLASS_DST, 1, dst->Offset, &pkt[kHostDstAddr]);
    if (r == QV_OK) r = refs.Free(HWM_CE_CLASS_DST, *cursor);
    if (r != QV_OK) {
        *cursor = pkt;
        return HWM_CE_REFUSE("host reference not recorded");
    }
    return QV_OK;
}

QVRESULT hwmiCreateTempSrcAllocation_krv(TIV2Server_krv* server, HWMARG_VIDMEMCOPY_KRV* copy)
{
    if (server == nullptr || copy == nullptr) return HWM_CE_REFUSE("no request");
    const bool is2D = (copy->CopyFlags & HWM_COPY_2D) != 0;
    MM_ALLOCATION_KRV* target = is2D ? copy->Copy2D.Src.pAllocation : copy->Buffer.pSrcAllocation;
    const void* host = is2D ? copy->Copy2D.Src.pHostData : copy->Buffer.pSrcHostData;
    uint64_t bytes = 0;
    if (is2D) {
        if (copy->Copy2D.Src.BitsPerPixel % 8u != 0) return HWM_CE_REFUSE("bad bits per pixel");
        bytes = Bytes2D(copy->Copy2D);
    } else {
        if (copy->Buffer.SizeInBits < 0) return HWM_CE_REFUSE("negative size");
        bytes = (uint64_t)copy->Buffer.SizeInBits / 8u;
    }
    if (target == nullptr || host == nullptr || bytes == 0 || bytes > 0xFFFFFFFFu)
        return HWM_CE_REFUSE("bad temporary source");

    MMARG_ALLOC_KRV request = {};
    request.Size = (uint32_t)bytes;
    request.RequestFlags = HWM_CE_TEMP_REQUEST_FLAGS;
    request.RequestedPool = HWM_CE_TEMP_POOL;
    request.AllocationUsage = HWM_CE_TEMP_USAGE;
    request.pTarget = target;
    QVRESULT r = mmAlloc_krv(server, &request);
    if (r < 0) {
        request.RequestedPool = HWM_CE_TEMP_POOL_RETRY;
        r = mmAlloc_krv(server, &request);
        if (r < 0) return r;
    }

    // Keep the host geometry, then describe the new allocation.
    HWMARG_DESC2D_KRV kept = copy->Copy2D.Src;
    const uint64_t keptBitOffset = copy->Buffer.SrcBitOffset;
    if (is2D) {
        HWMARG_DESC2D_KRV& s = copy->Copy2D.Src;
        s.Flags &= ~HWM_DESC_HOST;
        s.X = s.Y = s.Offset = 0;
        s.Pitch = copy->Copy2D.Size.Width;
        s.Height = copy->Copy2D.Size.Height;
    } else {
        copy->Buffer.SrcFlags &= ~HWM_DESC_HOST;
        copy->Buffer.SrcBitOffset = 0;
    }
    if (hwmGetAppId_krv(server) == 43) return QV_OK;

    void* cpu = nullptr;
    r = mmLockAllocation_krv(server, target, HWM_CE_TEMP_LOCK_FLAGS, &cpu);
    if (r < 0 || cpu == nullptr) {
        mmFree_krv(server, target);
        return r < 0 ? r : QV_E_OUTOFMEMORY;
    }
    uint8_t* out = (uint8_t*)cpu;
    const uint8_t* in = (const uint8_t*)host;
    if (is2D && kept.Pitch >= copy->Copy2D.Size.Width) {
        const uint64_t px = kept.BitsPerPixel / 8u;
        const uint64_t row = (uint64_t)copy->Copy2D.Size.Width * px;
        for (uint32_t i = 0; i < copy->Copy2D.Size.Height; ++i)
            memcpy(out + i * row, in + ((uint64_t)kept.Y + i) * kept.Pitch * px + kept.X * px, row);
    } else {
        memcpy(out, in + (is2D ? kept.Offset : keptBitOffset / 8u), bytes);
    }
    return mmUnlockAllocation_krv(server, target);
}

QVRESULT hwmHostSharpCopy_krv(TIV2Server_krv* server, HWMARG_VIDMEMCOPY_KRV* copy,
                              uint32_t** cursor)
{
    if (server == nullptr || copy == nullptr || cursor == nullptr || *cursor == nullptr)
        return HWM_CE_REFUSE("host sharp copy needs a request and a cursor");
    const HWMARG_VIDMEMCOPYBUF_KRV& b = copy->Buffer;
    const HWM_SHARP_CHUNKLIST_KRV* list = (const HWM_SHARP_CHUNKLIST_KRV*)b.pSrcHostData;
    if (!HasAllocation(b.pDstAllocation) || list == nullptr || list->Count == 0 ||
        list->ppChunks == nullptr || b.SizeInBits <= 0)
        return HWM_CE_REFUSE("bad host sharp copy");
    const uint64_t n = (uint64_t)b.SizeInBits / 8u;
    const uint64_t dwords = n / 4u;
    if (n % 4u != 0 || n % list->Count != 0 || dwords > 0xFFFFu ||
        b.DstBitOffset / 256u * 32u > 0xFFFFFFFFu)
        return HWM_CE_REFUSE("host sharp copy size not in whole dwords and chunks");

    const uint32_t blockOffset = (uint32_t)(b.DstBitOffset / 256u * 32u);
    const uint32_t x = (uint32_t)((b.DstBitOffset / 8u) % 32u / 4u);
    const uint32_t flag = (copy->CopyFlags & HWM_COPY_PACKET_FLAG) ? 1u : 0u;
    uint32_t* pkt = PutTemplate(server, HWM_CE_HOST_SHARP_COPY, cursor);
    if (pkt == nullptr) return HWM_CE_REFUSE("no host sharp template");
    pkt[kHostDstAddr] = b.pDstAllocation->GpuAddress + blockOffset;
    pkt[kHostDstSurf] = (pkt[kHostDstSurf] & ~(kSurfSizeMask | kSurfFormatMask)) |
                        (kSharpFormat << 20) | (uint32_t)(((dwords + x + 7u) * 4u) & 0xFFFE0u);
    pkt[kHostCmd] = (pkt[kHostCmd] & ~kCmdPacketFlag) | (flag ? kCmdPacketFlag : 0u);
    pkt[kHostDstPt] = Point(x, 0);
    pkt[kHostSize] = Point((uint32_t)dwords, 1);
    pkt[kHostInline] = HWM_CE_INLINE_HEADER | (uint32_t)dwords | (flag ? kInlinePacketFlag : 0u);
    uint8_t* data = (uint8_t*)(pkt + HWM_CE_HOST_SHARP_COPY_DWORDS);
    const uint64_t chunk = n / list->Count;
    for (uint32_t i = 0; i < list->Count; ++i) {
        if (list->ppChunks[i] != nullptr)
            memcpy(data + i * chunk, list->ppChunks[i], chunk);
        else
            memset(data + i * chunk, 0, chunk);
        if (list->pCounters != nullptr) list->pCounters[i] += HWM_SHARP_CHUNK_COUNTER_STEP;
    }
    *cursor = pkt + HWM_CE_HOST_SHARP_COPY_DWORDS + dwords;
    Refs refs(server);
    QVRESULT r = refs.Add(b.pDstAllocation, HWM_CE_CLASS_DST, 1, blockOffset, &pkt[kHostDstAddr]);
    if (r == QV_OK) r = refs.Free(HWM_CE_CLASS_DST, *cursor);
    if (r == QV_OK) r = PutClose(server, 1, cursor);
    if (r != QV_OK) {
        *cursor = pkt;
        return HWM_CE_REFUSE("host sharp copy not written");
    }
    return QV_OK;
}

QVRESULT hwmDescSharpCopy_krv(TIV2Server_krv* server, HWMARG_VIDMEMCOPY_KRV* copy,
                              uint32_t** cursor)
{
    if (server == nullptr || copy == nullptr || cursor == nullptr || *cursor == nullptr)
        return HWM_CE_REFUSE("descriptor sharp copy needs a request and a cursor");
    const HWMARG_VIDMEMCOPYBUF_KRV& b = copy->Buffer;
    if (!HasAllocation(b.pDstAllocation) || !HasAllocation(b.pSrcAllocation) ||
        b.SizeInBits <= 0 || b.SizeInBits / 32 > 0xFFFF || b.DstBitOffset / 8u > 0xFFFFFFFFu ||
        b.SrcBitOffset / 8u > 0xFFFFFFFFu)
        return HWM_CE_REFUSE("bad descriptor sharp copy");
    const uint32_t bytes = (uint32_t)((uint64_t)b.SizeInBits / 8u);
    const uint32_t dstOff = (uint32_t)(b.DstBitOffset / 8u);
    const uint32_t srcOff = (uint32_t)(b.SrcBitOffset / 8u);
    const uint32_t flag = (copy->CopyFlags & HWM_COPY_PACKET_FLAG) ? 1u : 0u;
    uint32_t* pkt = PutTemplate(server, HWM_CE_DESC_SHARP_COPY, cursor);
    if (pkt == nullptr) return HWM_CE_REFUSE("no descriptor sharp template");
    const uint32_t surf = (kSharpFormat << 20) | (bytes & kSurfSizeMask);
    pkt[kDescSrcAddr] = b.pSrcAllocation->GpuAddress + srcOff;
    pkt[kDescSrcSurf] = (pkt[kDescSrcSurf] & ~(kSurfSizeMask | kSurfFormatMask)) | surf;
    pkt[kDescDstAddr] = b.pDstAllocation->GpuAddress + dstOff;
    pkt[kDescDstSurf] = (pkt[kDescDstSurf] & ~(kSurfSizeMask | kSurfFormatMask)) | surf;
    pkt[kDescMask] = HWM_CE_MASK_ALL;
    pkt[kDescCmd] = (pkt[kDescCmd] & ~kCmdPacketFlag) | (flag ? kCmdPacketFlag : 0u);
    pkt[kDescSrcPt] = 0;
    pkt[kDescDstPt] = 0;
    pkt[kDescSize] = Point((uint32_t)(b.SizeInBits / 32), 1);
    Refs refs(server);
    QVRESULT r = refs.Add(b.pSrcAllocation, HWM_CE_CLASS_SRC, 0, srcOff, &pkt[kDescSrcAddr]);
    if (r == QV_OK) r = refs.Add(b.pDstAllocation, HWM_CE_CLASS_DST, 1, dstOff, &pkt[kDescDstAddr]);
    if (r == QV_OK) r = refs.Free(HWM_CE_CLASS_SRC, *cursor);
    if (r == QV_OK) r = refs.Free(HWM_CE_CLASS_DST, *cursor);
    if (r == QV_OK) r = PutClose(server, 1, cursor);
    if (r != QV_OK) {
        *cursor = pkt;
        return HWM_CE_REFUSE("descriptor sharp copy not written");
    }
    return QV_OK;
}

QVRESULT hwmiVidMemCopy2DOriginal_krv(TIV2Server_krv* server, HWMARG_VIDMEMCOPY_KRV* copy,
                                      uint32_t** cursor)
{
    if (server == nullptr || copy == nullptr || (copy->CopyFlags & HWM_COPY_2D) == 0)
        return HWM_CE_REFUSE("not a 2D copy");
    if (cursor != nullptr && *cursor == nullptr) return HWM_CE_REFUSE("empty cursor");
    HWMARG_VIDMEMCOPY_KRV c = *copy;  // the caller's record stays as it is
    HWMARG_VIDMEMCOPY2D_KRV& d = c.Copy2D;
    const bool host = IsHostSource(d.Src);
    if (host && (!HostBppOk(d.Src.BitsPerPixel) || d.Src.pHostData == nullptr))
        return HWM_CE_REFUSE("bad host source");
    const uint64_t bytes = Bytes2D(d);
    const uint64_t need = CeilDwords(bytes);

    MM_ALLOCATION_KRV temp = {};
    bool useTemp = false;
    if (host) {
        if (cursor != nullptr || need > InlineLimit(server->RoomFigure)) {
            useTemp = need > InlineLimit(server->RoomFigure);
        } else {
            if (ProbeRoom(server, bytes / 4u * 2u + 200u) != QV_OK)
                return HWM_CE_REFUSE("no command space");
            const uint64_t room = server->RoomFigure;
            useTemp = !(room > HWM_CE_ROOM_LARGE || need <= room / 4u);
        }
        if (useTemp) {
            d.Src.pAllocation = &temp;
            if (hwmiCreateTempSrcAllocation_krv(server, &c) != QV_OK)
                return HWM_CE_REFUSE("temporary source allocation failed");
        }
    }
    const bool inlineData = IsHostSource(d.Src);  // still a host source after the decision
    if (EitherTiled(d)) FillTileSize(server, &d.Src, d.Src.BitsPerPixel);

    QVRESULT r = QV_OK;
    {
        HwmiSpace_krv space(server);
        const uint64_t reserve = inlineData ? need + 29u : HWM_CE_RESERVE_COPY;
        if (space.Open(cursor, (uint32_t)reserve, 2, 4) != QV_OK) {
            r = HWM_CE_REFUSE("no command space");
        } else {
            r = inlineData ? hwmiCEHost_krv(server, &d.Dst, &d.Src, &d.Size, space.Cursor(),
                                            (c.CopyFlags & HWM_COPY_PACKET_FLAG) ? 1u : 0u,
                                            HWM_CE_MASK_ALL)
                           : hwmiCEDesc_krv(server, &d.Dst, &d.Src, &d.Size, space.Cursor(),
                                            (c.CopyFlags & HWM_COPY_PACKET_FLAG) ? 1u : 0u,
                                            HWM_CE_MASK_ALL);
            if (r == QV_OK) r = PutClose(server, 1, space.Cursor());
            const QVRESULT released = space.Close();
            if (r == QV_OK) r = released;
        }
    }
    if (r == QV_OK && cursor == nullptr && IsAppId(server, {126, 127, 89}))
        cmFlush(server->hCmdManager, 0);
    if (useTemp) mmFree_krv(server, &temp);
    return r;
}

QVRESULT hwmiVidMemCopy2D_krv(TIV2Server_krv* server, HWMARG_VIDMEMCOPY_KRV* copy,
                              uint32_t** cursor)
{
    if (server == nullptr || copy == nullptr || (copy->CopyFlags & HWM_COPY_2D) == 0)
        return HWM_CE_REFUSE("not a 2D copy");
    if (cursor != nullptr && *cursor == nullptr) return HWM_CE_REFUSE("empty cursor");
    if (server->RegOptions.VOGDW_CEHOSTBLT == 0)
        return hwmiVidMemCopy2DOriginal_krv(server, copy, cursor);

    HWMARG_VIDMEMCOPY_KRV c = *copy;
    HWMARG_VIDMEMCOPY2D_KRV& d = c.Copy2D;
    const bool host = IsHostSource(d.Src);
    const uint32_t packetFlag = (c.CopyFlags & HWM_COPY_PACKET_FLAG) ? 1u : 0u;
    if (host) {
        if (!HostBppOk(d.Src.BitsPerPixel) || d.Src.pHostData == nullptr)
            return HWM_CE_REFUSE("bad host source");
        const uint64_t need = CeilDwords(Bytes2D(d));
        if (cursor != nullptr && need > InlineLimit(server->RoomFigure))
            return hwmiVidMemCopy2DOriginal_krv(server, copy, cursor);
        // Without room for one pixel per chunk the chunks could not
        // progress: move the source through a temporary allocation.
        if (cursor == nullptr && ChunkLimit(server->RoomFigure, d.Src.BitsPerPixel / 8u) == 0)
            return hwmiVidMemCopy2DOriginal_krv(server, copy, cursor);
    }
    if (EitherTiled(d)) FillTileSize(server, &d.Src, d.Src.BitsPerPixel);

    if (!host) {
        HwmiSpace_krv space(server);
        const bool extra = server->ExtraAllocation.hAllocation != 0 && c.pExtra != nullptr;
        if (space.Open(cursor, extra ? HWM_CE_RESERVE_COPY_EXTRA : HWM_CE_RESERVE_COPY, 2, 4) !=
            QV_OK)
            return HWM_CE_REFUSE("no command space");
        QVRESULT r = hwmiCEDesc_krv(server, &d.Dst, &d.Src, &d.Size, space.Cursor(), packetFlag,
                                    HWM_CE_MASK_ALL);
        if (r == QV_OK) r = PutClose(server, 1, space.Cursor());
        const QVRESULT released = space.Close();
        return r != QV_OK ? r : released;
    }

    const uint64_t bytes = Bytes2D(d);
    if (bytes == 0) return QV_OK;
    const uint32_t px = d.Src.BitsPerPixel / 8u;
    const uint64_t rowBytes = (uint64_t)d.Size.Width * px;
    uint64_t done = 0;
    while (done < bytes) {
        const uint64_t q = ChunkLimit(server->RoomFigure, px);
        if (q == 0) return HWM_CE_REFUSE("no room for a chunk");
        const uint64_t remaining = bytes - done;
        uint64_t length = 0;
        uint32_t rows = 1;
        if (rowBytes <= q) {
            rows = (uint32_t)(std::min(remaining, q) / rowBytes);
            length = rows * rowBytes;
        } else {
            length = std::min(std::min(remaining, q), rowBytes - done % rowBytes);
        }
        const uint32_t row = (uint32_t)(done / rowBytes);
        const uint32_t column = (uint32_t)(done % rowBytes / px);
        HWMARG_DESC2D_KRV src = d.Src;
        HWMARG_DESC2D_KRV dst = d.Dst;
        src.X += column;
        src.Y += row;
        dst.X += column;
        dst.Y += row;
        TIV2_SIZE size = {(uint32_t)std::min<uint64_t>(d.Size.Width, length / px), rows};
        const bool last = done + length >= bytes;

        HwmiSpace_krv space(server);
        if (space.Open(cursor, (uint32_t)(CeilDwords(length) + 29u), 1, 2) != QV_OK)
            return HWM_CE_REFUSE("no command space");
        QVRESULT r = hwmiCEHost_krv(server, &dst, &src, &size, space.Cursor(), packetFlag,
                                    HWM_CE_MASK_ALL);
        if (r == QV_OK) r = PutClose(server, last ? 1u : 0u, space.Cursor());
        const QVRESULT released = space.Close();
        if (r != QV_OK) return r;
        if (released != QV_OK) return released;
        done += length;
    }
    return QV_OK;
}

}  // extern "C"

namespace {

// The packets of one buffer copy: a video-memory source is copied as 8-bit
// pixels in rows of 16384 bytes, a host source as 32-bit pixels in rows of
// 65536 bytes; destinations are addressed from 32-byte aligned blocks.
struct BufferCopy {
    TIV2Server_krv* server;
    uint32_t** cursor;
    uint32_t packetFlag;
    bool host;
    MM_ALLOCATION_KRV* dst;
    MM_ALLOCATION_KRV* src;     // video-memory source
    const uint8_t* hostData;    // host source

    uint32_t Bpp() const { return host ? 32u : 8u; }

    QVRESULT Packet(uint64_t dstBlock, uint32_t dstX, uint32_t dstPitch, uint64_t srcPos,
                    uint32_t srcPitch, uint32_t width, uint32_t rows, uint32_t mask,
                    const void* hostBytes = nullptr)
    {
        HWMARG_DESC2D_KRV d = {};
        d.pAllocation = dst;
        d.Offset = (uint32_t)dstBlock;
        d.X = dstX;
        d.BitsPerPixel = Bpp();
        d.Pitch = dstPitch;
        d.Height = rows;
        HWMARG_DESC2D_KRV s = {};
        s.BitsPerPixel = Bpp();
        s.Height = rows;
        TIV2_SIZE size = {width, rows};
        if (host) {
            s.Flags = HWM_DESC_HOST;
            s.pHostData = hostBytes != nullptr ? hostBytes : hostData + srcPos;
            s.Pitch = width;  // the bytes are contiguous
            return hwmiCEHost_krv(server, &d, &s, &size, cursor, packetFlag, mask);
        }
        s.pAllocation = src;
        s.Offset = (uint32_t)srcPos;
        s.Pitch = srcPitch;
        return hwmiCEDesc_krv(server, &d, &s, &size, cursor, packetFlag, mask);
    }

    // The aligned body: partial rows up to a row boundary, whole rows (at
    // most 16384 per packet), then the partial rest.
    QVRESULT Body(uint64_t start, uint64_t srcStart, uint64_t length)
    {
        const uint64_t W = host ? HWM_CE_ROW_BYTES_HOST : HWM_CE_ROW_BYTES_VID;
        const uint32_t shift = host ? 2u : 0u;
        uint64_t block = start & ~31ull;
        uint64_t p = start % 32u;
        uint64_t sp = srcStart;
        uint64_t remaining = length;
        while (remaining != 0) {
            const uint64_t st = p % W;
            uint64_t len = 0;
            uint32_t x = 0, width = 0, rows = 1, dstPitch = 0, srcPitch = 0;
            if (st != 0 || remaining < W) {
                x = (uint32_t)(st >> shift);
                len = std::min(remaining + st, W) - st;
                width = (uint32_t)(len >> shift);
                dstPitch = host ? (uint32_t)((x + len / 4u + 7u) & ~7ull)
                                : (uint32_t)((len + x + 31u) & ~31ull);
                srcPitch = dstPitch;
            } else {
                rows = (uint32_t)std::min<uint64_t>(remaining / W, HWM_CE_ROWS_LIMIT);
                width = (uint32_t)(W >> shift);
                len = rows * W;
                dstPitch = srcPitch = width;
            }
            QVRESULT r = Packet(block, x, dstPitch, sp, srcPitch, width, rows, HWM_CE_MASK_ALL);
            if (r != QV_OK) return r;
            sp += len;
            p = st + len;
            if (p >= W) block += (len + 31u) & ~31ull;
            remaining -= len;
        }
        return QV_OK;
    }

    // Nibble-exact ends of a video-memory copy, then the body.
    QVRESULT Video(uint64_t D, uint64_t S, uint64_t N)
    {
        const uint64_t lead = (8u - D % 8u) % 8u;
        const uint64_t tail = (D + N) % 8u;
        QVRESULT r = QV_OK;
        if (lead != 0) {
            const uint64_t byte = D / 8u;
            r = Packet(byte & ~31ull, (uint32_t)(byte % 32u), 32, S / 8u, 32, 1, 1,
                       HWM_CE_MASK_HIGH_NIBBLE);
        }
        if (r == QV_OK && tail != 0) {
            const uint64_t byte = (D + N) / 8u;
            r = Packet(byte & ~31ull, (uint32_t)(byte % 32u), 32, (S + N) / 8u, 32, 1, 1,
                       HWM_CE_MASK_LOW_NIBBLE);
        }
        const uint64_t skip = lead != 0 ? 1u : 0u;
        if (r == QV_OK) r = Body(D / 8u + skip, S / 8u + skip, (N - lead - tail) / 8u);
        return r;
    }

    // Byte-exact ends of a host copy as masked dwords, then the body. The
    // lead dword is built from the source bytes at srcByte onward (the bytes
    // that go to the destination's first bytes), not from the source dword
    // that holds srcByte: the two differ whenever the source is not dword
    // aligned, and only the first keeps the copy's bytes in order.
    QVRESULT Host(uint64_t dstByte, uint64_t srcByte, uint64_t n)
    {
        const uint64_t pos = dstByte % 4u;
        const uint64_t lead = pos != 0 ? std::min<uint64_t>(4u - pos, n) : 0u;
        const uint64_t tail = (n - lead) % 4u;
        QVRESULT r = QV_OK;
        if (lead != 0) {
            uint32_t value = 0;
            for (uint64_t i = 0; i < lead; ++i) value |= (uint32_t)hostData[srcByte + i] << (8u * i);
            value <<= 8u * pos;
            const uint32_t mask = (uint32_t)(((1ull << (8u * lead)) - 1u) << (8u * pos));
            r = Packet(dstByte & ~31ull, (uint32_t)(dstByte % 32u / 4u), 8, 0, 1, 1, 1, mask,
                       &value);
        }
        if (r == QV_OK && tail != 0) {
            const uint64_t at = dstByte + n - tail;
            uint32_t value = 0;
            for (uint64_t i = 0; i < tail; ++i)
                value |= (uint32_t)hostData[srcByte + n - tail + i] << (8u * i);
            const uint32_t mask = (uint32_t)((1ull << (8u * tail)) - 1u);
            r = Packet(at & ~31ull, (uint32_t)(at % 32u / 4u), 8, 0, 1, 1, 1, mask, &value);
        }
        if (r == QV_OK) r = Body(dstByte + lead, srcByte + lead, n - lead - tail);
        return r;
    }
};

bool RangeInside(const MM_ALLOCATION_KRV* a, uint64_t bitOffset, uint64_t bits)
{
    const uint64_t end = (bitOffset + bits + 7u) / 8u;
    if (end > 0xFFFFFFFFull) return false;
    return a->Size == 0 || end <= a->Size;
}

}  // namespace

extern "C" {

QVRESULT hwmiVidMemCopyBuf_krv(TIV2Server_krv* server, HWMARG_VIDMEMCOPY_KRV* copy,
                               uint32_t** cursor)
{
    if (server == nullptr || copy == nullptr || (copy->CopyFlags & HWM_COPY_2D) != 0)
        return HWM_CE_REFUSE("not a buffer copy");
    if (cursor != nullptr && *cursor == nullptr) return HWM_CE_REFUSE("empty cursor");
    HWMARG_VIDMEMCOPY_KRV c = *copy;  // the caller's record stays as it is
    HWMARG_VIDMEMCOPYBUF_KRV& b = c.Buffer;
    if (b.SizeInBits < 0) return HWM_CE_REFUSE("negative size");
    if (b.SizeInBits == 0) return QV_OK;
    const uint64_t N = (uint64_t)b.SizeInBits;
    const uint64_t D = b.DstBitOffset;
    const uint64_t S = b.SrcBitOffset;
    const bool host = b.pSrcAllocation == nullptr;
    if (!HasAllocation(b.pDstAllocation) || !RangeInside(b.pDstAllocation, D, N))
        return HWM_CE_REFUSE("destination range outside its allocation");
    if (host) {
        if (b.pSrcHostData == nullptr) return HWM_CE_REFUSE("no host source");
        if (D % 8u != 0 || S % 8u != 0 || N % 8u != 0)
            return HWM_CE_REFUSE("host buffer copy not in whole bytes");
        if ((S + N) / 8u > 0xFFFFFFFFull) return HWM_CE_REFUSE("host range too large");
    } else {
        if (!HasAllocation(b.pSrcAllocation) || !RangeInside(b.pSrcAllocation, S, N))
            return HWM_CE_REFUSE("source range outside its allocation");
        if (D % 4u != 0 || N % 4u != 0 || (D - S) % 8u != 0)
            return HWM_CE_REFUSE("buffer copy not in whole, matching nibbles");
    }
    const uint64_t nB = N / 8u;

    MM_ALLOCATION_KRV temp = {};
    bool useTemp = false;
    if (host) {
        const uint64_t need = (nB + 5u) / 4u;
        if (cursor != nullptr || need > InlineLimit(server->RoomFigure)) {
            useTemp = need > InlineLimit(server->RoomFigure);
        } else {
            if (ProbeRoom(server, (nB + 2u) / 4u * 2u + 200u) != QV_OK)
                return HWM_CE_REFUSE("no command space");
            const uint64_t room = server->RoomFigure;
            useTemp = !(room > HWM_CE_ROOM_LARGE || need <= room / 4u);
        }
        if (useTemp) {
            b.pSrcAllocation = &temp;
            if (hwmiCreateTempSrcAllocation_krv(server, &c) != QV_OK)
                return HWM_CE_REFUSE("temporary source allocation failed");
        }
    }
    const bool inlineData = host && !useTemp;
    const uint64_t reserve =
        inlineData ? ((nB + 2u) & 0x3FFF0000ull) / 4u + (std::min<uint64_t>(nB + 2u, 0x10000u) + 3u) / 4u + 147u
                   : (((nB + 2u) >> 28) + 1u) * 30u + 120u;
    const uint64_t packets = ((nB + 2u) >> 28) + 5u;

    QVRESULT r = QV_OK;
    {
        HwmiSpace_krv space(server);
        if (reserve > 0xFFFFFFFFull ||
            space.Open(cursor, (uint32_t)reserve, 2, (uint32_t)(packets * 4u)) != QV_OK) {
            r = HWM_CE_REFUSE("no command space");
        } else {
            BufferCopy bc = {server, space.Cursor(),
                             (c.CopyFlags & HWM_COPY_PACKET_FLAG) ? 1u : 0u, inlineData,
                             b.pDstAllocation, b.pSrcAllocation,
                             (const uint8_t*)b.pSrcHostData};
            r = inlineData ? bc.Host(D / 8u, S / 8u, nB) : bc.Video(D, b.SrcBitOffset, N);
            if (r == QV_OK) r = PutClose(server, 1, space.Cursor());
            const QVRESULT released = space.Close();
            if (r == QV_OK) r = released;
        }
    }
    if (useTemp) mmFree_krv(server, &temp);
    return r;
}

QVRESULT hwmVidMemCopy_krv(TIV2Server_krv* server, HWMARG_VIDMEMCOPY_KRV* copy, uint32_t** cursor)
{
    if (server == nullptr || copy == nullptr) return HWM_CE_REFUSE("no copy request");
    if (server->RegOptions.VOGDW_SignatureMode == 2) server->TimeStamp.Work3DSinceSignature = 1;
    if (copy->CopyFlags & HWM_COPY_2D) return hwmiVidMemCopy2D_krv(server, copy, cursor);
    return hwmiVidMemCopyBuf_krv(server, copy, cursor);
}

QVRESULT hwmiVidMemColorFill_krv(TIV2Server_krv* server, HWMARG_VIDMEMCOLORFILL_KRV* fill,
                                 uint32_t** cursor)
{
    if (server == nullptr || fill == nullptr) return HWM_CE_REFUSE("no fill request");
    if (cursor != nullptr && *cursor == nullptr) return HWM_CE_REFUSE("empty cursor");
    HWMARG_DESC2D_KRV dst = fill->Dst;
    if (dst.Flags & HWM_DESC_TILED) FillTileSize(server, &dst, dst.BitsPerPixel);
    HwmiSpace_krv space(server);
    if (space.Open(cursor, HWM_CE_RESERVE_FILL, 1, 2) != QV_OK)
        return HWM_CE_REFUSE("no command space");
    QVRESULT r = hwmiCEColorFill_krv(server, &dst, &fill->Size, space.Cursor(),
                                     (uint32_t)fill->PacketFlag & 1u, fill->Color, HWM_CE_MASK_ALL);
    if (r == QV_OK) r = PutClose(server, 1, space.Cursor());
    const QVRESULT released = space.Close();
    return r != QV_OK ? r : released;
}

}  // extern "C"
