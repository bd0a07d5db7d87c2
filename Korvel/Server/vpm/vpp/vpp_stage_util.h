// Small shared helpers of the VPP stage files: argument guards and the
// surface reads of the blit information's resources. Internal to the stages.
#pragma once

#include <cstdint>

#include "osdef.h"
#include "vpp_blt_info.h"
#include "vpp_helpers.h"
#include "vpp_log.h"

namespace vppstg {

// A stage needs its image, its record and the record's work record. A
// missing one is reported under the stage's name.
template <typename Regs, typename Info>
inline bool ArgsOk(const char* fn, const Regs* regs, const Info* info) {
    if (regs != nullptr && info != nullptr && info->pInternal != nullptr) return true;
    PrintLog(VPP_LOG_ERR "%s: null register image, blit information or work record.\n", fn);
    return false;
}

inline Hw_Surf_Format Fmt(const RM_RESOURCE_KRV* r) { return r ? r->Hw_Surf_Format : 0u; }
inline uint32_t Width(const RM_RESOURCE_KRV* r) { return r ? r->Width : 0u; }
inline uint32_t Height(const RM_RESOURCE_KRV* r) { return r ? r->Height : 0u; }
inline uint32_t Variant(const RM_RESOURCE_KRV* r) { return r ? r->VppVariant : 0u; }
inline uint32_t Tiled(const RM_RESOURCE_KRV* r) { return vppIsTiled(r); }
inline uint32_t Pitch(const RM_RESOURCE_KRV* r, uint32_t sub) { return vppGetSubResPitch(r, sub); }

// Low 32 bits of the GPU address of a sub-resource's allocation (0 when the
// surface or its allocation is missing; the kick-off patches the register).
inline uint32_t Address(const RM_RESOURCE_KRV* r, uint32_t sub) {
    const MM_ALLOCATION_KRV* a = vppGetSubResAllocation(r, sub);
    return a ? a->GpuAddress : 0u;
}

// VC-1 range-map word of the resource's first decoded picture, 0 for none.
inline uint32_t RangeMapWord(const RM_RESOURCE_KRV* r) {
    return (r && r->pAccessRecords) ? r->pAccessRecords[0].VideoState.VC1RangeMap : 0u;
}

inline bool IsYuv420(Hw_Surf_Format f) { return f == 120 || f == 48; }
inline bool IsPacked422(Hw_Surf_Format f) { return f == 68 || f == 69 || f == 99; }

}  // namespace vppstg
