// Draw-time fast-clear status of the bound targets. Of the render targets,
// those fast-cleared with the most common value keep their fast-cleared
// tiles (the value is programmed once), the others are resolved first; a
// depth or stencil plane keeps its fast clear when all its view slices share
// one value.
#include <cstring>

#include "rm_clear.h"
#include "rm_resolve.h"
#include "tiv2_server.h"
#include "vog_format.h"

namespace {

constexpr uint32_t kTargets = 8;

// Whether every slice of the view is fast-cleared with one value; that value.
bool UniformlyFast(const RM_VIEW_KRV* v, const uint8_t** value)
{
    RM_RESOURCE_KRV* r = v->pResource;
    // An empty view counts as not fast-cleared, so a true result always comes with a value. The
    // pointer leads into the first slice's record and is not a copy.
    if (r == nullptr || r->pSubResources == nullptr || v->SliceCount == 0) return false;
    *value = nullptr;
    for (uint32_t i = 0; i < v->SliceCount; ++i) {
        uint32_t sub, slice;
        rmiClearSliceOf_krv(v, i, &sub, &slice);
        if (sub >= r->SubResourceCount || r->pSubResources[sub].pSlices == nullptr) return false;
        const RM_SLICEINFO_KRV& s = r->pSubResources[sub].pSlices[slice];
        if (!(s.Status & 1u)) return false;
        if (*value == nullptr) *value = s.FastClearValue;
        else if (std::memcmp(*value, s.FastClearValue, 16) != 0) return false;
    }
    return true;
}

bool Bound(const RM_RENDERTARGET_VIEW_KRV* view)
{
    return view != nullptr && view->Head.pResource != nullptr && view->Head.pResource->pSubResources != nullptr &&
           view->Head.SubResource < view->Head.pResource->SubResourceCount;
}

// Whether every view slice of a depth or stencil plane (first slice record
// of sub-resource first + i x mips) is fast-cleared with one 32-bit value;
// mixed planes are resolved at the cursor.
bool PlaneUniform(TIV2Server_krv* server, RM_RESOURCE_KRV* plane, RM_RESOURCE_KRV* viewResource,
                  const RM_VIEW_KRV* v, uint32_t resolveFlag, uint32_t** cursor)
{
    // One array slice lies a full mip chain after the last: sub-resource 2 with 10 mips puts view
    // slice 3 at 32. A mip count of 0 is taken as 1.
    const uint32_t mips = plane->MipLevels ? plane->MipLevels : 1u;
    uint32_t fast = 0, n = 0;
    const uint8_t* value = nullptr;
    bool equal = true;
    for (uint32_t i = 0; i < v->SliceCount; ++i, ++n) {
        const uint32_t sub = v->SubResource + i * mips;
        if (sub >= plane->SubResourceCount || plane->pSubResources[sub].pSlices == nullptr) break;
        const RM_SLICEINFO_KRV& s = plane->pSubResources[sub].pSlices[0];
        // The slice is still counted in n, so one slice that is not fast-cleared makes fast differ
        // from n.
        if (!(s.Status & 1u)) continue;
        ++fast;
        if (value == nullptr) value = s.FastClearValue;
        else if (std::memcmp(value, s.FastClearValue, 4) != 0) equal = false;
    }
    // The third test catches a loop that broke off at a missing sub-resource; an empty view fails
    // the first.
    if (fast != 0 && fast == n && n == v->SliceCount && equal) return true;
    if (fast == 0) return false;
    // A mixed plane loses its fast clear: with three of four slices fast-cleared, these three are
    // resolved. The request names the view's resource for either plane, and the flag tells depth
    // from stencil.
    for (uint32_t i = 0; i < v->SliceCount; ++i) {
        const uint32_t sub = v->SubResource + i * mips;
        if (sub >= plane->SubResourceCount || plane->pSubResources[sub].pSlices == nullptr) break;
        if (!(plane->pSubResources[sub].pSlices[0].Status & 1u)) continue;
        RMARG_RESOLVE_KRV req{resolveFlag, viewResource, sub};
        rmiResolveDsSubresource_krv(server, &req, cursor);
    }
    return false;
}

}  // namespace

extern "C" {

// Settles both planes first, resolving mixed ones, then writes up to eight dwords of state. The
// masks are only ORed into, so the caller must set their starting bits, and the cursor needs room
// for the resolves as well.
QVRESULT rmUpdateDsFbStatus_krv(TIV2Server_krv* server, RM_DEPTHSTENCIL_VIEW_KRV* view, uint32_t /*ignored*/,
                                uint32_t* fastMask, uint32_t* modeMask, uint32_t** cursor)
{
    if (server == nullptr || view == nullptr || view->Head.pResource == nullptr || fastMask == nullptr ||
        modeMask == nullptr || cursor == nullptr || *cursor == nullptr)
        return QV_E_INVALIDARG;
    const TIV2_REGISTRYOPTIONS_KRV& o = server->RegOptions;
    const RM_VIEW_KRV* v = &view->Head;
    RM_RESOURCE_KRV* r = v->pResource;
    if (r->pSubResources == nullptr || v->SubResource >= r->SubResourceCount) return QV_E_INVALIDARG;
    RM_RESOURCE_KRV* depth = rmFlagTest(r->Flags, RM_FLAG_DEPTH) ? r : nullptr;
    RM_RESOURCE_KRV* stencil = rmFlagTest(r->Flags, RM_FLAG_STENCIL)
                                   ? r
                                   : (r->pDepthCompanions ? r->pDepthCompanions->pSecond : nullptr);
    // Only the view's resource was checked above; a companion that lacks this sub-resource is
    // treated as no stencil.
    if (stencil && (stencil->pSubResources == nullptr || v->SubResource >= stencil->SubResourceCount))
        stencil = nullptr;
    uint32_t du = 0, su = 0;
    if (depth && o.VOGDW_ZAutoClear) du = PlaneUniform(server, depth, r, v, RM_RESOLVE_Z_FASTCLEAR, cursor);
    if (stencil && o.VOGDW_SAutoClear) su = PlaneUniform(server, stencil, r, v, RM_RESOLVE_S_FASTCLEAR, cursor);
    if (o.VOGDW_ZCompression) rmiSetDsViewCompressState_krv(server, view, 1);
    if (o.VOGDW_SCompression && stencil) rmiSetDsViewCompressState_krv(server, view, 0);
    // Read only now, because the resolves above move the cursor; the compression calls too come
    // before the Status bits are read.
    uint32_t* p = *cursor;
    if (depth) {
        const RM_SUBRESOURCEINFO_KRV& s = depth->pSubResources[v->SubResource];
        uint32_t value = 0;
        if (s.pSlices) std::memcpy(&value, s.pSlices[0].FastClearValue, 4);
        // Bit 13 is the fast clear and bit 14 the compression bit of Status; the third word,
        // 0x6000, has just these two bits. The clear value follows even when du is 0.
        const uint32_t words[] = {0x31001420u, (du << 13) | (((s.Status >> 1) & 1u) << 14), 0x6000u, 0x3000203Cu,
                                  value};
        std::memcpy(p, words, sizeof words);
        p += 5;
        if (s.pSlices && ((s.pSlices[0].Status >> 2) & 3u)) *modeMask |= 0x100u;
    }
    if (stencil) {
        const RM_SUBRESOURCEINFO_KRV& s = stencil->pSubResources[v->SubResource];
        const uint32_t words[] = {0x31001424u, (su << 13) | (((s.Status >> 1) & 1u) << 14), 0x6000u};
        std::memcpy(p, words, sizeof words);
        p += 3;
    }
    *fastMask |= (du << 8) | (su << 9);
    *cursor = p;
    return QV_OK;
}

// Resolves come first, then compression state, then three dwords per bound target and five for the
// shared value: at most 29 besides the resolves. The masks are ORed into.
QVRESULT rmUpdateRtFbStatus_krv(TIV2Server_krv* server, RM_RENDERTARGET_VIEW_KRV** views, uint32_t mask,
                                uint32_t* fastMask, uint32_t* modeMask, uint32_t** cursor)
{
    if (server == nullptr || views == nullptr || fastMask == nullptr || modeMask == nullptr || cursor == nullptr ||
        *cursor == nullptr)
        return QV_E_INVALIDARG;
    const uint8_t* value[kTargets] = {};
    bool fast[kTargets] = {};
    for (uint32_t k = 0; k < kTargets; ++k)
        if ((mask >> k) & 1u && Bound(views[k])) fast[k] = UniformlyFast(&views[k]->Head, &value[k]);
    // Groups by value: each target joins every earlier group of its value,
    // then opens its own.
    struct Group {
        const uint8_t* value;
        uint32_t count, bits;
    } groups[kTargets];
    uint32_t n = 0;
    for (uint32_t k = 0; k < kTargets; ++k) {
        if (!fast[k]) continue;
        // With values A, B, A in slots 0 to 2, the first group ends with count 2 and bits 101;
        // slot 2 also opens a group of count 1, which cannot win.
        for (uint32_t g = 0; g < n; ++g)
            if (std::memcmp(groups[g].value, value[k], 16) == 0) {
                ++groups[g].count;
                groups[g].bits |= 1u << k;
            }
        groups[n++] = Group{value[k], 1, 1u << k};
    }
    const Group* chosen = nullptr;
    // The strict comparison keeps the earliest group on a tie, and the earliest group of a value
    // has its full count.
    for (uint32_t g = 0; g < n; ++g)
        if (chosen == nullptr || groups[g].count > chosen->count) chosen = &groups[g];
    const uint32_t keep = chosen ? chosen->bits : 0u;
    // Copied before the resolves, since the group points into slice records that belong to the
    // resources.
    uint8_t chosenValue[16] = {};
    if (chosen) std::memcpy(chosenValue, chosen->value, 16);
    for (uint32_t k = 0; k < kTargets; ++k) {
        if (!fast[k] || (keep >> k) & 1u) continue;
        const uint32_t ms = (views[k]->Control & 1u) ? RM_RESOLVE_ODD_MODE : RM_RESOLVE_MODE0;
        RM_RTVIEW_RESOLVE_KRV rr{RM_RESOLVE_RT_FASTCLEAR | ms, views[k], nullptr};
        rmiSendRtViewResolveCmd_krv(server, &rr, cursor);
    }
    for (uint32_t k = 0; k < kTargets; ++k)
        if ((mask >> k) & 1u && Bound(views[k]) && server->RegOptions.VOGDW_DCompression)
            rmiSetRtViewCompressState_krv(server, views[k], 1);
    uint32_t* p = *cursor;
    for (uint32_t k = 0; k < kTargets; ++k) {
        if (!((mask >> k) & 1u) || !Bound(views[k])) continue;
        const RM_VIEW_KRV& v = views[k]->Head;
        const RM_SUBRESOURCEINFO_KRV& s = v.pResource->pSubResources[v.SubResource];
        const uint32_t mode = s.pSlices ? (s.pSlices[0].Status >> 2) & 3u : 0u;
        const uint32_t in = (keep >> k) & 1u;
        // Slot k uses index k + 1 in bits 2-9: slot 0 gives 0x31001C04 and slot 2 gives
        // 0x31001C0C.
        p[0] = 0x31001C00u | (((k + 1u) & 0xFFu) << 2);
        // Bit 14 marks a kept fast clear, bit 15 compression and bit 12 a non-zero mode; 0xD000
        // below is these three bits together.
        p[1] = (in << 14) | (((s.Status >> 1) & 1u) << 15) | ((mode != 0 ? 1u : 0u) << 12);
        p[2] = 0x0000D000u;
        p += 3;
        *fastMask |= in << k;
        *modeMask |= mode << k;
    }
    // One value serves every kept target, so it is written once; with no group the five dwords are
    // left out.
    if (chosen) {
        p[0] = 0x30032468u;
        std::memcpy(&p[1], chosenValue, 16);
        p += 5;
    }
    *cursor = p;
    return QV_OK;
}

}  // extern "C"
