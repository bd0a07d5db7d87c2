// Draw-time fast-clear state of a shader-resource view: whether everything
// the view reads is fast-cleared with one value (then the sampler can be
// given that value instead of a resolve), and the range summary a 3D front
// end programs the view's memory range from.
#include <cstring>

#include "rm_resolve.h"
#include "rm_blt_util.h"
#include "rm_clear.h"
#include "tiv2_server.h"
#include "vog_format.h"

namespace {

constexpr uint32_t kMaxAutoClearBits = 64;

// What the walk over a view's sub-resources and slice records found.
struct SrState {
    uint32_t records = 0;     // slice records walked
    uint32_t fast = 0;        // of them fast-cleared
    bool mixed = false;       // a fast-cleared record with another value, or one the sampler cannot read as a value
    bool compressed = false;
    bool modeBits = false;
    const RM_SLICEINFO_KRV* first = nullptr;  // first fast-cleared record
    uint32_t firstSub = 0;
    bool Uniform() const { return fast != 0 && fast == records && !mixed; }
};

bool ViewOk(const RM_SHADERRESOURCE_VIEW_KRV* view)
{
    return view != nullptr && view->Head.pResource != nullptr && view->Head.pResource->pSubResources != nullptr &&
           view->Head.SubResource < view->Head.pResource->SubResourceCount;
}

// Slices: the view's slice count (six faces each for a cube); per slice the
// view's mip levels, and every slice record of each sub-resource.
SrState Walk(const TIV2Server_krv* server, const RM_SHADERRESOURCE_VIEW_KRV* view)
{
    SrState st;
    const RM_VIEW_KRV& v = view->Head;
    const RM_RESOURCE_KRV* r = v.pResource;
    const uint32_t mips = r->MipLevels ? r->MipLevels : 1u;
    const uint32_t viewMips = v.MipCount ? v.MipCount : 1u;
    const uint64_t slices = (uint64_t)(v.SliceCount ? v.SliceCount : 1u) * (v.Dimension == RM_VIEW_DIM_CUBE ? 6u : 1u);
    const size_t compare = rmFlagTest(r->Flags, RM_FLAG_RENDER_TARGET) ? 8u : 4u;
    const bool readable = server->RegOptions.VOGDW_TexAutoClear && r->BitsPerElement <= kMaxAutoClearBits;
    for (uint64_t s = 0; s < slices; ++s)
        for (uint32_t m = 0; m < viewMips; ++m) {
            const uint64_t sub = v.SubResource + s * mips + m;
            if (sub >= r->SubResourceCount) continue;
            const RM_SUBRESOURCEINFO_KRV& info = r->pSubResources[sub];
            if (info.pSlices == nullptr) continue;
            const uint32_t records = r->Dimension == RM_DIMENSION_VOLUME && info.Depth ? info.Depth : 1u;
            for (uint32_t k = 0; k < records; ++k) {
                const RM_SLICEINFO_KRV& rec = info.pSlices[k];
                ++st.records;
                if (rec.Status & 2u) st.compressed = true;
                if ((rec.Status >> 2) & 3u) st.modeBits = true;
                if (!(rec.Status & 1u)) continue;
                ++st.fast;
                if (!readable) st.mixed = true;
                if (st.first == nullptr) {
                    st.first = &rec;
                    st.firstSub = (uint32_t)sub;
                } else if (std::memcmp(st.first->FastClearValue, rec.FastClearValue, compare) != 0) {
                    st.mixed = true;
                }
            }
        }
    return st;
}

float AsFloat(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// The value the sampler reads for uniform state and whether it is the
// default one; false for a resource whose value is not given.
bool ValueOf(const RM_RESOURCE_KRV* r, const SrState& st, uint32_t value[2], bool* isDefault, bool stencilValue)
{
    if (rmFlagTest(r->Flags, RM_FLAG_RENDER_TARGET)) {
        std::memcpy(value, st.first->FastClearValue, 8);
        *isDefault = value[0] == 0 && value[1] == 0;
        return true;
    }
    if (rmFlagTest(r->Flags, RM_FLAG_DEPTH)) {
        uint32_t stored;
        std::memcpy(&stored, st.first->FastClearValue, 4);
        const uint32_t code = rmiDepthCodeOf(r);
        // A compressed sub-resource keeps its fast-clear depth as a float.
        float depth = 0;
        uint32_t formatted = stored;
        if (r->pSubResources[st.firstSub].Status & 2u) {
            depth = AsFloat(stored);
            rmiConvertToFormattedZ_krv(code, &formatted, depth);
        } else {
            rmiConvertFromFormattedZ_krv(code, &depth, stored);
        }
        value[0] = value[1] = formatted;
        *isDefault = depth == 1.0f;
        return true;
    }
    if (stencilValue && rmFlagTest(r->Flags, RM_FLAG_STENCIL)) {
        std::memcpy(value, st.first->FastClearValue, 4);
        value[1] = 0;
        *isDefault = value[0] == 0;
        return true;
    }
    return false;
}

}  // namespace

extern "C" {

int rmCanSrAutoClear_krv(TIV2Server_krv* server, RM_SHADERRESOURCE_VIEW_KRV* view, uint32_t* value, int* isDefault,
                         uint32_t** cursor)
{
    if (server == nullptr || !ViewOk(view) || value == nullptr || isDefault == nullptr) {
        OS_PRINT(1u, "%s: bad shader-resource view @ %s L%d\n", __func__, __func__, __LINE__);
        return 0;
    }
    RM_RESOURCE_KRV* r = view->Head.pResource;
    const SrState st = Walk(server, view);
    if (st.fast == 0) return 0;
    if (!st.Uniform()) {
        const uint32_t ms = rmFlagTest(r->Flags, RM_FLAG_MULTISAMPLED) ? RM_RESOLVE_ODD_MODE : RM_RESOLVE_MODE0;
        RMARG_RESOLVE_KRV req{ms, r, view->Head.SubResource};
        rmSendSrResolveCmd_krv(server, &req, cursor);
        return 0;
    }
    *isDefault = 0;
    uint32_t v[2] = {};
    bool def = false;
    if (ValueOf(r, st, v, &def, false)) {
        value[0] = v[0];
        value[1] = v[1];
        *isDefault = def ? 1 : 0;
    }
    return 1;
}

void rmGetSrRangeInfo_krv(TIV2Server_krv* server, RM_SHADERRESOURCE_VIEW_KRV* view,
                          RM_SHADERRESOURCE_RANGE_INFO* info)
{
    if (info == nullptr) return;
    std::memset(info, 0, sizeof *info);
    if (server == nullptr || !ViewOk(view)) {
        OS_PRINT(1u, "%s: bad shader-resource view @ %s L%d\n", __func__, __func__, __LINE__);
        return;
    }
    const SrState st = Walk(server, view);
    const bool all = st.Uniform();
    info->AnyState = (all || st.compressed || st.modeBits) ? 1u : 0u;
    info->AnyModeBits = st.modeBits ? 1u : 0u;
    info->AllFastCleared = all ? 1u : 0u;
    info->PartlyFastCleared = (st.fast != 0 && !all) ? 1u : 0u;
    if (all) {
        bool def = false;
        if (ValueOf(view->Head.pResource, st, info->Value, &def, true)) info->IsDefault = def ? 1u : 0u;
    }
}

}  // extern "C"
