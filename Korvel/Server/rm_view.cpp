// View images: render-target, down-sample, depth-stencil, shader-resource
// and unordered-access views, and the NV12 split-use test.
#include "rm_view.h"

#include <cstring>

#include "hwm_pool.h"
#include "rm_3dblt.h"
#include "rm_create.h"
#include "rm_format.h"
#include "rm_layout.h"
#include "rm_rtprog.h"
#include "tiv2_server.h"
#include "vog_format.h"

namespace {

// The format must be a string literal, because the macro pastes the function name in front of it
// and the location behind it. ##__VA_ARGS__ drops the comma when a message has no arguments.
#define VIEW_ERROR(fmt, ...) \
    OS_PRINT(1u, "%s: " fmt " @ %s L%d\n", __func__, ##__VA_ARGS__, __func__, __LINE__)

constexpr uint32_t kCounterDriverId = 72u;

bool Flag(const RM_RESOURCE_KRV* r, unsigned bit) { return rmFlagTest(r->Flags, bit); }
// A stored depth of 0 counts as 1, and Mips does the same for the mip count, so the divisions by
// Mips(r) further down cannot divide by zero.
uint32_t Depth(const RM_SUBRESOURCEINFO_KRV& s) { return s.Depth ? s.Depth : 1u; }
uint32_t Mips(const RM_RESOURCE_KRV* r) { return r->MipLevels ? r->MipLevels : 1u; }
uint32_t Srgb(Hw_Surf_Format f) { return rmGetFormatInfo_krv(f)->Srgb ? 1u : 0u; }
// Looser than the `ext` condition in the create functions, which accepts 0xA0000 alone and also
// wants a version above 10. The two tests are not interchangeable.
bool ExtendedClient(const TIV2Server_krv* s) { return s->ClientType == 0xA0000u || s->ClientType == 0x40000u; }

uint32_t SizeWord(const RM_SUBRESOURCEINFO_KRV& s, uint32_t height)
{
    // Pitch takes bits 0-14 and height bits 15-29, and larger values are cut to 15 bits. A pitch
    // of 1920 with height 1088 gives 0x2200780.
    return (s.PitchInElements & 0x7FFFu) | ((height & 0x7FFFu) << 15);
}

// (allocation base + slice offset) with its low byte cleared.
uint32_t AddressWord(RM_RESOURCE_KRV* r, uint32_t sub, uint32_t slice, uint64_t extra = 0)
{
    const MM_ALLOCATION_KRV* a = rmSubResAllocation(r, sub);
    const RM_SUBRESOURCEINFO_KRV& s = r->pSubResources[sub];
    // A slice past the depth falls back to slice 0, which matters for a stencil companion whose
    // depth RangeValid has not checked. Without an allocation the base is 0 and just the offset
    // remains. `extra` is added before the low byte is cleared, so its part below 256 does not
    // survive in the result.
    const uint64_t off = (uint64_t)s.pSlices[slice < Depth(s) ? slice : 0].Offset + extra;
    return (uint32_t)(((a ? a->GpuAddress : 0u) + off) & ~0xFFull);
}

// The view range lies inside the resource.
bool RangeValid(const RM_VIEW_KRV* v)
{
    const RM_RESOURCE_KRV* r = v->pResource;
    if (r == nullptr || r->pSubResources == nullptr || v->SubResource >= r->SubResourceCount) return false;
    const RM_SUBRESOURCEINFO_KRV& s = r->pSubResources[v->SubResource];
    if (r->Dimension == RM_DIMENSION_BUFFER || v->Dimension == RM_VIEW_DIM_BUFFER) {
        // Width of a buffer is in bytes here: 4096 bytes at 32 bits hold 1024 elements, so 24
        // elements from element 1000 just fit. Structured buffers count whole structures instead,
        // and an element size of 0 falls back to one element per byte.
        const uint64_t elements = r->BitsPerElement ? (uint64_t)r->Width * 8 / r->BitsPerElement : r->Width;
        const uint64_t n = Flag(r, RM_FLAG_STRUCTURED) && r->StructureStride
                               ? (uint64_t)r->Width / r->StructureStride
                               : elements;
        return (uint64_t)v->FirstElement + v->ElementCount <= n;
    }
    const uint32_t count = v->SliceCount ? v->SliceCount : 1u;
    if (r->Dimension == RM_DIMENSION_VOLUME) return (uint64_t)v->FirstSlice + count <= Depth(s);
    if (v->FirstSlice >= Depth(s)) return false;
    // Array slices of one mip level lie Mips(r) sub-resources apart, so the last one touched must
    // exist: from sub-resource 1 with 4 mips, 3 slices reach 1 + 2 * 4 = 9. The 64-bit sum keeps a
    // huge count from wrapping back into range.
    return (uint64_t)v->SubResource + (uint64_t)(count - 1) * Mips(r) < r->SubResourceCount;
}

RM_VIEW_KRV* Head(RM_CREATEVIEW_ARG_KRV* arg)
{
    // The view structs start with their RM_VIEW_KRV head, which is what makes this cast, and the
    // later casts from the head back to the full struct, valid.
    return arg ? static_cast<RM_VIEW_KRV*>(arg->pView) : nullptr;
}

// Fills the six dwords by which the _EXT images exceed the plain ones (9 to 15 and 24 to 30), so p
// must point just past the plain part.
void ExtendedWords(uint32_t* p, const RM_RESOURCE_KRV* r)
{
    const uint32_t q2 = r->SampleQuality == 2 ? 1u : 0u;
    p[0] = 0x31000C00u;
    p[1] = q2 << 8;
    p[2] = 1u << 8;
    p[3] = 0x31004804u;
    p[4] = q2;
    p[5] = 1u;
}

uint32_t DepthFormatCode(uint32_t code)
{
    switch (code) {
    case HW_DEPTH_D16: return 1;
    case HW_DEPTH_D24_NOSTENCIL: case HW_DEPTH_D24S8: return 2;
    // Other depth codes give 0 and no error, so the view is still created.
    default: return 0;
    }
}

}  // namespace

extern "C" {

uint32_t rmCalcPrivateRenderTargetViewSize_krv(void) { return RM_RT_VIEW_BYTES; }
uint32_t rmCalcPrivateDepthStencilViewSize_krv(void) { return sizeof(RM_DEPTHSTENCIL_VIEW_KRV); }
uint32_t rmCalcPrivateShaderResourceViewSize_krv(void) { return sizeof(RM_SHADERRESOURCE_VIEW_KRV); }
uint32_t rmCalcPrivateUnorderedAccessViewSize_krv(int counter)
{
    // Without a counter the block ends where Counter begins. RM_VIEW_FLAG_COUNTER may therefore be
    // set only on a block sized with a nonzero argument, or the create function writes past its
    // end.
    return counter ? (uint32_t)sizeof(RM_UNORDEREDACCESS_VIEW_KRV)
                   : (uint32_t)offsetof(RM_UNORDEREDACCESS_VIEW_KRV, Counter);
}

uint32_t ClampToRTRange(Hw_Surf_Format f)
{
    // The result is shifted into bits 2-3 of the render-target Control word, so it has to stay
    // within 0 to 3. No format is in both tables, so the order of the two searches does not
    // matter.
    static const uint8_t one[] = {11, 24, 28, 29, 35, 45, 46, 49, 55, 56, 61, 65, 66, 68, 69, 80, 81,
                                  82, 83, 84, 85, 86, 88, 89, 91, 92, 117, 135};
    static const uint8_t two[] = {13, 31, 37, 51, 58, 63, 106, 107};
    for (uint8_t x : one)
        if (f == x) return 1;
    for (uint8_t x : two)
        if (f == x) return 2;
    return 0;
}

uint32_t rmiIsNv12SplitUse(const RM_VIEW_KRV* v)
{
    return (v != nullptr && (v->Format == 61 || v->Format == 49) && v->pResource != nullptr &&
            v->pResource->Hw_Surf_Format == HW_FMT_NV12)
               ? 1u
               : 0u;
}

QVRESULT rmCreateRenderTargetView_krv(TIV2Server_krv* server, RM_CREATEVIEW_ARG_KRV* arg)
{
    RM_VIEW_KRV* v = Head(arg);
    if (server == nullptr || v == nullptr || !RangeValid(v)) {
        VIEW_ERROR("render-target view outside its resource");
        return QV_E_INVALIDARG;
    }
    auto* view = reinterpret_cast<RM_RENDERTARGET_VIEW_KRV*>(v);
    RM_RESOURCE_KRV* r = v->pResource;
    const RM_SUBRESOURCEINFO_KRV& s = r->pSubResources[v->SubResource];
    const uint32_t f = v->Format;
    const bool buffer = r->Dimension == RM_DIMENSION_BUFFER;
    view->Control = (Flag(r, RM_FLAG_MULTISAMPLED) ? 1u : 0u) |
                    ((f == 24 || f == 25 || f == 26 || (f >= 82 && f <= 86) || f == 88) ? 2u : 0u) |
                    (ClampToRTRange(f) << 2);
    const bool ext = server->ClientType == 0xA0000u && server->ClientVersion > 10;
    view->DwordCount = ext ? RM_RT_VIEW_DWORDS_EXT : RM_RT_VIEW_DWORDS;
    uint32_t* p = view->Image;
    // Clearing the whole image gives a value to the words not assigned below: p[7] and p[8] are
    // counted in DwordCount but stay zero.
    std::memset(p, 0, sizeof view->Image);
    p[0] = 0x31001C04u;
    p[1] = (f & 0xFFu) | (rmiSubResourceTileBits_krv(&s) << 8) |
           ((ExtendedClient(server) && Srgb(f)) ? (1u << 19) : 0u) | (buffer ? (1u << 30) : 0u);
    p[2] = 0xFFu | ((r->pFlagBuffer ? 0x1Fu : 0xDFu) << 8) | ((ExtendedClient(server) ? 0x18u : 0x10u) << 16) |
           (0x40u << 24);
    p[3] = 0x30002428u;
    RM_LAYOUT_ENV_KRV env;
    rmiFillLayoutEnv_krv(server, &env);
    if (buffer) {
        // A buffer has no height, so its pitch may use all 30 bits that SizeWord would split into
        // two fields.
        p[4] = s.PitchInElements & 0x3FFFFFFFu;
    } else {
        // NV12 and P010 keep half as many chroma rows below the luma rows, so the target must span
        // both: a padded height of 1088 becomes 1632. Resources that pass the video-use test keep
        // the plain height.
        const bool plane = (r->Hw_Surf_Format == HW_FMT_NV12 || r->Hw_Surf_Format == HW_FMT_P010) &&
                           !rmiIsFormatForVideoUse(&env, r);
        p[4] = SizeWord(s, plane ? s.PaddedHeight * 3 / 2 : s.PaddedHeight);
    }
    p[5] = 0x3000242Cu;
    // For a buffer the start of the view is folded into the address: element 100 at 32 bits is 400
    // bytes in, of which a 256-aligned base shows 256. ElementOffset, set below, keeps the full
    // 400.
    p[6] = buffer ? AddressWord(r, v->SubResource, 0, (uint64_t)v->FirstElement * r->BitsPerElement / 8)
                  : AddressWord(r, v->SubResource, v->FirstSlice);
    if (ext) ExtendedWords(p + RM_RT_VIEW_DWORDS, r);
    v->ElementOffset = (uint32_t)((uint64_t)v->FirstElement * r->BitsPerElement / 8);
    return QV_OK;
}

QVRESULT rmSetDownSampleView_krv(TIV2Server_krv* server, RM_DOWNSAMPLE_VIEW_KRV* view)
{
    if (server == nullptr || view == nullptr || !RangeValid(&view->Head)) {
        VIEW_ERROR("down-sample view outside its resource");
        return QV_E_INVALIDARG;
    }
    RM_RESOURCE_KRV* r = view->Head.pResource;
    const RM_SUBRESOURCEINFO_KRV& s = r->pSubResources[view->Head.SubResource];
    view->DwordCount = RM_DOWNSAMPLE_DWORDS;
    // All seven words are assigned below, so this image needs no clearing first.
    uint32_t* p = view->Image;
    p[0] = 0x30001C24u;
    p[1] = (view->Head.Format & 0xFFu) | (rmiSubResourceTileBits_krv(&s) << 8) |
           (s.PaddedHeight == 1 ? (1u << 12) : 0u);
    p[2] = 0x30002478u;
    p[3] = SizeWord(s, s.PaddedHeight);
    p[4] = 0x3000247Cu;
    // The resolve commands copy this image into the stream and attach the memory reference to word
    // 5, so the address must stay in that place.
    p[5] = AddressWord(r, view->Head.SubResource, view->Head.FirstSlice);
    p[6] = 0;
    return QV_OK;
}

QVRESULT rmCreateDepthStencilView_krv(TIV2Server_krv* server, RM_CREATEVIEW_ARG_KRV* arg)
{
    RM_VIEW_KRV* v = Head(arg);
    if (server == nullptr || v == nullptr || !RangeValid(v)) {
        VIEW_ERROR("depth-stencil view outside its resource");
        return QV_E_INVALIDARG;
    }
    auto* view = reinterpret_cast<RM_DEPTHSTENCIL_VIEW_KRV*>(v);
    RM_RESOURCE_KRV* r = v->pResource;
    const uint32_t sub = v->SubResource;
    // d stays null for a resource without depth, and then the hierarchical plane h is left out
    // too. Stencil comes from the resource itself if it has any, otherwise from its second
    // companion.
    RM_RESOURCE_KRV* d = Flag(r, RM_FLAG_DEPTH) ? r : nullptr;
    RM_RESOURCE_KRV* st = Flag(r, RM_FLAG_STENCIL) ? r
                          : (r->pDepthCompanions ? r->pDepthCompanions->pSecond : nullptr);
    RM_RESOURCE_KRV* h = (d && r->pDepthCompanions) ? r->pDepthCompanions->pFirst : nullptr;
    // RangeValid has checked the view's own resource alone. A companion has its own sub-resource
    // table, and one too short for `sub` is treated as absent instead of failing the call.
    auto usable = [sub](const RM_RESOURCE_KRV* x) {
        return x && x->pSubResources && sub < x->SubResourceCount;
    };
    if (!usable(st)) st = nullptr;
    if (!usable(h)) h = nullptr;
    const bool ext = server->ClientType == 0xA0000u && server->ClientVersion > 10;
    view->Control = Flag(r, RM_FLAG_MULTISAMPLED) ? 1u : 0u;
    view->DwordCount = ext ? RM_DS_VIEW_DWORDS_EXT : RM_DS_VIEW_DWORDS;
    uint32_t* p = view->Image;
    // The words of an absent plane stay zero in their fixed places. The by-view writers index the
    // image with the RM_DS_IMAGE_* constants, so the planes must not be packed together.
    std::memset(p, 0, sizeof view->Image);
    const uint32_t code = rmFlagField(r->Flags, RM_FLAG_DEPTH_CODE_SHIFT, 4);
    if (h) {
        const RM_SUBRESOURCEINFO_KRV& hs = h->pSubResources[sub];
        const uint32_t hc = (code == 2) ? 1u : (code == 4 || code == 5) ? 2u : 0u;
        p[0] = 0x30001018u;
        // This plane is described at half the pitch and half the height of its own sub-resource:
        // 1920 by 1088 is stored as 960 and 544.
        p[1] = ((hs.PitchInElements / 2) & 0xFFFu) | (((hs.PaddedHeight / 2) & 0x1FFFu) << 16) | (hc << 29);
        p[2] = 0x3000101Cu;
        p[3] = AddressWord(h, sub, 0);
    }
    if (d) {
        const RM_SUBRESOURCEINFO_KRV& ds = d->pSubResources[sub];
        // Depth fills words 4-6 and 10-13 and stencil 7-9 and 14-17. The two interleave, so a
        // longer run in one would overwrite the other.
        p[4] = 0x31001420u;
        p[5] = DepthFormatCode(code) | (rmiSubResourceTileBits_krv(&ds) << 8);
        p[6] = 0xFFu | ((d->pFlagBuffer ? 0x0Fu : 0x6Fu) << 8);
        p[10] = 0x3000202Cu;
        p[11] = SizeWord(ds, ds.PaddedHeight);
        p[12] = 0x30002030u;
        p[13] = AddressWord(d, sub, v->FirstSlice);
    }
    if (st) {
        const RM_SUBRESOURCEINFO_KRV& ss = st->pSubResources[sub];
        p[7] = 0x31001424u;
        p[8] = rmiSubResourceTileBits_krv(&ss) << 8;
        p[9] = 0xFFu | ((st->pFlagBuffer ? 0x0Fu : 0x6Fu) << 8);
        p[14] = 0x30002034u;
        p[15] = SizeWord(ss, ss.PaddedHeight);
        p[16] = 0x30002038u;
        p[17] = AddressWord(st, sub, v->FirstSlice);
    }
    if (ext) ExtendedWords(p + RM_DS_VIEW_DWORDS, r);
    return QV_OK;
}

QVRESULT rmCreateShaderResourceView_krv(TIV2Server_krv* server, RM_CREATEVIEW_ARG_KRV* arg)
{
    RM_VIEW_KRV* v = Head(arg);
    if (server == nullptr || v == nullptr || !RangeValid(v)) {
        VIEW_ERROR("shader-resource view outside its resource");
        return QV_E_INVALIDARG;
    }
    auto* view = reinterpret_cast<RM_SHADERRESOURCE_VIEW_KRV*>(v);
    RM_RESOURCE_KRV* r = v->pResource;
    // Clearing starts behind the head, because the head holds the caller's input and is still read
    // below.
    std::memset(reinterpret_cast<uint8_t*>(view) + sizeof(RM_VIEW_KRV), 0,
                sizeof *view - sizeof(RM_VIEW_KRV));
    // With this property, width, height and depth are each described 2 smaller: a 258-wide texture
    // is given as 256. Bit 14 of d[2] records it.
    const uint32_t b = (r->PropertyBits & RM_PROPERTY_SRV_SHRINK) ? 1u : 0u;
    const uint32_t bpe = rmGetFormatBits_krv(v->Format);
    view->BitsPerElement = bpe;
    const uint32_t mips = Mips(r);
    // Sub-resources are numbered slice by slice, with all mips of one slice together: with 5 mips,
    // sub-resource 12 is mip 2 of slice 2.
    const uint32_t mip = v->SubResource % mips, slice = v->SubResource / mips;
    const bool many = v->SliceCount >= 2;
    uint32_t type = 0, dim = 0;
    uint32_t depth = r->ArraySize;
    switch (v->Dimension) {
    case RM_VIEW_DIM_BUFFER:
        // Structured is tested before raw here, whereas the unordered-access view tests raw first.
        // A view with both properties gets a different kind in each.
        type = Flag(r, RM_FLAG_STRUCTURED) ? 13u : (v->ViewFlags & RM_VIEW_FLAG_RAW) ? 12u : 1u;
        dim = Flag(r, RM_FLAG_STRUCTURED) ? 9u : (v->ViewFlags & RM_VIEW_FLAG_RAW) ? 8u : 0u;
        depth = Flag(r, RM_FLAG_STRUCTURED) ? r->StructureStride : r->ArraySize;
        break;
    case RM_VIEW_DIM_1D: type = many ? 7u : 2u; dim = many ? 5u : 1u; break;
    case RM_VIEW_DIM_2D:
        type = Flag(r, RM_FLAG_MULTISAMPLED) ? (many ? 9u : 4u) : (many ? 8u : 3u);
        dim = many ? 6u : 2u;
        break;
    case RM_VIEW_DIM_VOLUME: type = 5; dim = 3; depth = r->Depth - 2 * b; break;
    default: {
        const bool cubes = v->SliceCount >= 12;
        type = cubes ? 10u : 6u;
        dim = cubes ? 7u : 4u;
        depth = r->ArraySize / 6;
        break;
    }
    }
    view->TypeCode = type;
    uint32_t w, h;
    RM_LAYOUT_ENV_KRV env;
    rmiFillLayoutEnv_krv(server, &env);
    const RM_SUBRESOURCEINFO_KRV& s = r->pSubResources[v->SubResource];
    if (v->Dimension == RM_VIEW_DIM_BUFFER) {
        // The size covers everything from the start of the buffer to the end of the view, as d[3]
        // carries the first element separately. It is split into two 15-bit halves: 100000 gives w
        // = 1696 and h = 3.
        uint64_t n = (uint64_t)v->FirstElement + v->ElementCount;
        if (Flag(r, RM_FLAG_STRUCTURED)) n *= r->StructureStride;
        w = (uint32_t)(n & 0x7FFFu);
        h = (uint32_t)((n >> 15) & 0x7FFFu);
    } else if ((r->Hw_Surf_Format == HW_FMT_NV12 || r->Hw_Surf_Format == HW_FMT_P010) &&
               !rmiIsFormatForVideoUse(&env, r)) {
        w = s.PitchInElements;
        h = s.PaddedHeight * 3 / 2;
    } else if (r->Hw_Surf_Format == HW_FMT_YUY2_VIDEO && bpe == 32) {
        // One 32-bit element of YUY2 holds two pixels, so a 1920-wide picture is read as 960
        // elements.
        w = r->Width / 2;
        h = r->Height - 2 * b;
    } else {
        w = r->Width - 2 * b;
        h = v->Dimension == RM_VIEW_DIM_1D ? 1u : r->Height - 2 * b;
    }
    const MM_ALLOCATION_KRV* a = rmSubResAllocation(r, v->SubResource);
    uint32_t* d = view->Descriptor;
    // Just the allocation base goes in, in units of 256 bytes and without a slice offset. For
    // textures the mip and slice are picked by the fields of d[3].
    d[0] = (((a ? a->GpuAddress : 0u) >> 8) & 0xFFFFFFu) | ((v->Format & 0x7Fu) << 24);
    d[1] = (w & 0x7FFFu) | ((h & 0x7FFFu) << 16) | (Srgb(v->Format) ? 0x80000000u : 0u);
    d[2] = (depth & 0xFFFu) | (b << 14) | (dim << 15);
    if (Flag(r, RM_FLAG_MULTISAMPLED) && ExtendedClient(server)) d[2] |= (r->MsaaMode & 3u) << 12;
    if (v->Dimension == RM_VIEW_DIM_2D && !Flag(r, RM_FLAG_TILED)) d[2] |= 1u << 19;
    if (v->Dimension == RM_VIEW_DIM_BUFFER) {
        d[3] = v->FirstElement;
    } else {
        uint32_t first = slice, end = slice + (v->Dimension == RM_VIEW_DIM_CUBE ? v->SliceCount * 6 : v->SliceCount);
        // With separate allocations the base in d[0] was already looked up for this sub-resource,
        // so the slice range restarts at 0 and covers one slice.
        if (rmiIsNv12SplitUse(v) && Flag(r, RM_FLAG_SEPARATE_ALLOCS)) {
            first = 0;
            end = 1;
        }
        // Both ranges are stored as first and one past the last: mip 2 with a MipCount of 3 gives
        // 2 and 5. The end mip has four bits, so a sum of 16 wraps to 0.
        d[3] = (mip & 15u) | (((mip + v->MipCount) & 15u) << 4) | ((first & 0x7FFu) << 8) |
               ((end & 0x7FFu) << 19) | (mips >= 2 ? 0x80000000u : 0u);
        if (v->Dimension == RM_VIEW_DIM_VOLUME && Flag(r, RM_FLAG_3D_TILED)) d[3] |= 1u << 30;
    }
    return QV_OK;
}

QVRESULT rmCreateUnorderedAccessView_krv(TIV2Server_krv* server, RM_CREATEVIEW_ARG_KRV* arg)
{
    RM_VIEW_KRV* v = Head(arg);
    if (server == nullptr || v == nullptr || !RangeValid(v)) {
        VIEW_ERROR("unordered-access view outside its resource");
        return QV_E_INVALIDARG;
    }
    auto* view = reinterpret_cast<RM_UNORDEREDACCESS_VIEW_KRV*>(v);
    RM_RESOURCE_KRV* r = v->pResource;
    if (v->ViewFlags & RM_VIEW_FLAG_COUNTER) {
        // Block and Item start as "none" and stay so when there is no counter pool. Failing to get
        // a slot does not fail the view.
        view->Counter.Block = view->Counter.Item = 0xFFFFFFFFu;
        if (server->pViewCounterPool &&
            hwmAllocPoolNew_krv(server, server->pViewCounterPool, &view->Counter.Block,
                                &view->Counter.Item, kCounterDriverId) == QV_OK) {
            void* cpu = nullptr;
            // A new slot is zeroed through its CPU mapping so that counting starts at 0. Value
            // then says that the count lives in memory.
            if (hwmAllocPoolGetData_krv(server, server->pViewCounterPool, view->Counter.Block,
                                        view->Counter.Item, &cpu) == QV_OK && cpu)
                std::memset(cpu, 0, 4);
            hwmAllocPoolReleaseData_krv(server, server->pViewCounterPool, view->Counter.Block,
                                        view->Counter.Item, &cpu);
        }
        view->Counter.Pair[0] = 0;
        view->Counter.Pair[1] = 7;
        view->Counter.Value = RM_UAV_COUNT_IN_MEMORY;
    }
    const HW_FORMAT_INFO_KRV* info = rmGetFormatInfo_krv(v->Format);
    // This changes the caller's head, not a local copy. It must come before p[1], which takes both
    // the format code and the sRGB bit from v->Format.
    if (info->Typeless && info->CopyFormat) v->Format = info->CopyFormat;
    const bool buffer = r->Dimension == RM_DIMENSION_BUFFER;
    const bool raw = (v->ViewFlags & RM_VIEW_FLAG_RAW) != 0;
    const bool structured = buffer && Flag(r, RM_FLAG_STRUCTURED);
    uint32_t type = raw ? 0u : structured ? 1u : buffer ? 4u
                        : (r->Dimension == RM_DIMENSION_1D && r->ArraySize >= 2) ? 3u : 2u;
    view->TypeCode = type;
    const RM_SUBRESOURCEINFO_KRV& s = r->pSubResources[v->SubResource];
    view->DwordCount = RM_UAV_DWORDS;
    uint32_t* p = view->Image;
    p[0] = 0x31001C04u;
    p[1] = (v->Format & 0xFFu) | (rmiSubResourceTileBits_krv(&s) << 8) | (1u << 20) | (type << 21) |
           (Srgb(v->Format) << 19);
    p[2] = 0xFFu | (0x0Fu << 8) | (0xF8u << 16);
    p[3] = 0x30002428u;
    p[5] = 0x3000242Cu;
    p[6] = 0;
    p[7] = 0x30001C8Cu;
    p[9] = 0x30001C6Cu;
    uint32_t size = SizeWord(s, s.PaddedHeight), size2 = 0, element = 0;
    uint64_t offset = 0;
    if (buffer) {
        size = s.PitchInElements & 0x3FFFFFFFu;
        offset = s.pSlices[0].Offset;
        const uint32_t fe = v->FirstElement;
        if (raw) {
            // Raw views count in 4-byte units. The start modulo 32 goes into size2 and is added to
            // the element count, so the count runs from the preceding multiple of 32.
            size2 = (fe & 31u) << 17;
            element = (fe & 31u) + v->ElementCount;
            offset += (uint64_t)fe * 4;
        } else if (structured) {
            const uint32_t stride = r->StructureStride;
            size = (size & ~0x7FFFu) | (stride & 0x7FFFu);
            size2 = (stride & 0x7FFFu) | ((fe & 31u) << 17);
            element = (fe & 31u) + v->ElementCount;
            // Structures are addressed in groups of 32 with the stride rounded up to 4 bytes. For
            // stride 12 and first element 70 that is 2 * 12 * 32 + 6 * 4 = 792 bytes, with 6 also
            // kept in size2 and added to the count.
            offset += (uint64_t)(fe >> 5) * ((stride + 3u) & ~3u) * 32 + (uint64_t)(fe & 31u) * 4;
        } else {
            const uint32_t c = rmiGeteBpe(r->BitsPerElement);
            // The number of low bits kept shrinks as c grows: c = 5 leaves the mask 3, so first
            // element 6 gives low = 2. From c = 7 on, the mask is 0; the clamp keeps the shift
            // from going negative.
            const uint32_t low = fe & 127u & ((1u << (7 - (c > 7 ? 7 : c))) - 1u);
            size2 = (low & 0x7FFFu) << 15;
            element = low + v->ElementCount;
            offset += (uint64_t)fe * r->BitsPerElement / 8;
        }
    } else {
        // Textures carry the unpadded size here, next to the padded pitch and height already in
        // `size`.
        size2 = (s.Width & 0x7FFFu) | ((s.Height & 0x7FFFu) << 15);
        element = r->Dimension == RM_DIMENSION_VOLUME ? Depth(s) : v->SliceCount;
    }
    p[4] = size;
    p[8] = element;
    p[10] = size2;
    v->ElementOffset = (uint32_t)offset;
    return QV_OK;
}

QVRESULT rmiMakeDepthStencilView_krv(TIV2Server_krv* server, RM_DEPTHSTENCIL_VIEW_KRV* view,
                                     RM_RESOURCE_KRV* r, uint32_t sub, uint32_t slices)
{
    // The server is not tested here because the create function does that, along with the range
    // check on `sub` and `slices`. By then the block has been cleared, so a failed call still
    // loses its old contents.
    if (view == nullptr || r == nullptr) return QV_E_INVALIDARG;
    *view = RM_DEPTHSTENCIL_VIEW_KRV{};
    view->Head.ViewType = RM_VIEW_KIND_DEPTH_STENCIL;
    view->Head.pResource = r;
    view->Head.Dimension = r->Dimension;
    view->Head.SubResource = sub;
    view->Head.MipCount = 1;
    view->Head.SliceCount = slices;
    view->Head.Format = r->Hw_Surf_Format;
    RM_CREATEVIEW_ARG_KRV arg{view};
    return rmCreateDepthStencilView_krv(server, &arg);
}

}  // extern "C"
