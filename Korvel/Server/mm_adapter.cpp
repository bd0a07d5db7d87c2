// The server memory adapter: allocation descriptions and the record of each
// allocation, over the memory manager.
#include "mm_adapter.h"

#include <cstring>

#include "hwm_core.h"
#include "mm_api.h"
#include "rm_resource.h"
#include "tiv2_server.h"
#include "vog_format.h"

namespace {

// Allocation type by explicit usage 1-83.
constexpr uint8_t kTypeByUsage[MM_USAGE_MAX] = {
    34, 34, 1,  2,  32, 17, 20, 4,  21, 22, 3,  17, 20, 4,  21, 22, 3,  17, 20, 4,  21,
    22, 3,  17, 20, 4,  21, 22, 3,  17, 17, 3,  17, 3,  13, 18, 20, 4,  21, 22, 3,  7,
    7,  9,  11, 15, 23, 0,  0,  0,  17, 20, 4,  21, 22, 3,  7,  0,  0,  0,  0,  0,  0,
    0,  0,  0,  0,  31, 33, 1,  14, 14, 24, 35, 25, 0,  0,  0,  0,  0,  0,  0,  25,
};

// Base priority of types 3-37.
constexpr uint32_t kPriorityBase[35] = {
    0xA0000000, 0x78000000, 0xA0000000, 0xC8000000, 0xA0000000, 0xA0000000, 0xC8000000,
    0xC8000000, 0xC8000000, 0xC8000000, 0x28000000, 0x78000000, 0xC8000000, 0xC8000000,
    0xA0000000, 0xA0000000, 0xA0000000, 0x78000000, 0x78000000, 0x78000000, 0xC8000000,
    0xC8000000, 0xC8000000, 0xC8000000, 0xC8000000, 0x28000000, 0xC8000000, 0xC8000000,
    0xC8000000, 0xC8000000, 0x28000000, 0x78000000, 0xA0001000, 0x28000000, 0xC8000000,
};
// Types 0 to 2 and types above 37 have no entry in the table and take this value.
constexpr uint32_t kPriorityDefault = 0x28000000;
constexpr uint32_t kPriorityHigh = 0xC8000000;

// The comparison is strictly greater, so the rule starts at 3686400 pixels: 2560 x 1440 meets it,
// 2560 x 1439 does not.
constexpr uint32_t kLargeSurfacePixels = 0x383FFF;
constexpr uint64_t kLargeMsaaBytes = 0x1800000;
// 10 MiB, compared with the requested size before mmCreateAllocationDesc_krv rounds it up.
constexpr uint32_t kSmallLocalBytes = 0xA00000;

// A null resource reads as having every flag clear, so the decision functions can test flags on
// requests that have no owning resource.
bool Flag(const RM_RESOURCE_KRV* r, unsigned bit)
{
    return r && rmFlagTest(r->Flags, bit);
}

// Without hardware info the chip counts as HWM_CHIP_ID_TRB001, so type 29 gets no forced local
// pool in mmGetAllocationPoolType_krv.
uint32_t ChipId(const TIV2Server_krv* s)
{
    return s->pHWInfo ? s->pHWInfo->ChipId : HWM_CHIP_ID_TRB001;
}

// The description is a plain byte array with no alignment promise, so words go in through memcpy.
// The caller keeps off + 4 within the 192 bytes; nothing is checked here.
void PutU32(uint8_t* d, uint32_t off, uint32_t v)
{
    memcpy(d + off, &v, sizeof(v));
}

bool AppIdIn(uint32_t id, uint32_t lo, uint32_t hi)
{
    return id >= lo && id <= hi;
}

// No flag buffer and neither flag bit 73 nor 79 (or no resource at all).
bool ThirdSegmentAllowed(const RM_RESOURCE_KRV* r)
{
    return !r || (!r->pFlagBuffer && !Flag(r, 73) && !Flag(r, 79));
}

}  // namespace

// Counterpart of PutU32 for reading a description back. A null description or a word that would
// run past byte 191 gives 0, so offset 188 is the last one that yields data.
uint32_t mmDescU32(const MM_ALLOCATION_DESC_KRV* desc, uint32_t offset)
{
    uint32_t v = 0;
    if (desc && offset + 4 <= MM_DESC_BYTES)
        memcpy(&v, desc->Bytes + offset, sizeof(v));
    return v;
}

extern "C" {

// An explicit usage decides alone through the table and the resource flags are not looked at:
// usage 73 gives type 24, usage 5 gives type 32. Only usage 0 derives the type from the owning
// resource. A usage above 83, or usage 0 without a resource, gives type 0.
uint32_t mmGetAllocationType_krv(TIV2Server_krv* /*server*/, const MMARG_ALLOC_KRV* request)
{
    if (!request)
        return 0;
    const uint32_t u = request->AllocationUsage;
    if (u != 0)
        return u <= MM_USAGE_MAX ? kTypeByUsage[u - 1] : 0;
    const RM_RESOURCE_KRV* r = request->pResource;
    if (!r)
        return 0;
    uint32_t t;
    // The order is the priority, since a resource can carry several of these flags and the first
    // match wins. Bit 67 also refines the earlier groups: bits 64 and 67 together give 5, bit 64
    // alone 7, and bit 67 alone only reaches 4 further down.
    if (Flag(r, 73))
        t = 29;
    else if (Flag(r, 64))
        t = Flag(r, 67) ? 5 : 7;
    else if (Flag(r, 65) || Flag(r, 66))
        t = Flag(r, 67) ? 6 : (Flag(r, 65) ? 9 : 11);
    else if (Flag(r, 67))
        t = 4;
    else if (Flag(r, 15))
        t = 15;
    else if (Flag(r, 76))
        t = 26;
    else if (Flag(r, 70))
        t = 2;
    else if (Flag(r, 71))
        t = 3;
    else if (Flag(r, 69))
        t = 1;
    else if (Flag(r, 68))
        t = 13;
    else
        t = 0;
    // These two tests come after the chain because they replace whatever it chose. With both
    // present the video usage bit wins, so the type is 37 and not 30.
    if (Flag(r, 79))
        t = 30;
    if (r->VideoUsage & 1u)
        t = 37;
    return t;
}

// Each value returned here must be a power of two, because the size rounding in
// mmCreateAllocationDesc_krv builds its mask from align - 1. A null server takes the 16384 and 256
// variants of types 0 and 1.
uint32_t mmGetAllocationAlingment_krv(TIV2Server_krv* server, const MMARG_ALLOC_KRV* /*request*/,
                                      uint32_t type)
{
    const bool c18 = server && ChipId(server) == HWM_CHIP_ID_W2UMA;
    switch (type) {
    case 0:
        if (c18)
            return 32768;
        return (server && server->PlatformVersion < 0x502) ? 32768 : 16384;
    case 1: return c18 ? 4 : 256;
    case 2: case 24: return 32;
    case 3: case 17: case 18: case 20: case 21: case 22: case 34: return 256;
    case 7: case 29: case 30: case 37: return 32768;
    case 13: case 14: case 32: case 33: return 4;
    case 23: case 31: return 64;
    case 25: return 4096;
    default: return 16384;
    }
}

// The base comes from the table at index type - 3, so type 35 reads entry 32, 0xA0001000. Flag 16,
// or flags 64, 105 and 106 together, raise any type to kPriorityHigh; a request without a resource
// keeps the base.
uint32_t mmGetAllocationPriority_krv(TIV2Server_krv* /*server*/, const MMARG_ALLOC_KRV* request,
                                     uint32_t type)
{
    uint32_t base = (type >= 3 && type <= 37) ? kPriorityBase[type - 3] : kPriorityDefault;
    const RM_RESOURCE_KRV* r = request ? request->pResource : nullptr;
    if (r && (Flag(r, 16) || (Flag(r, 64) && Flag(r, 105) && Flag(r, 106))))
        return kPriorityHigh;
    return base;
}

// The rules run from top to bottom and a later one overwrites the pool P of an earlier one, so
// their order matters. A records that the choice is forced, which keeps the DefaultPoolSettings
// option from replacing it at the end. A missing server or request gives MM_POOL_VIDEO_ANY.
uint32_t mmGetAllocationPoolType_krv(TIV2Server_krv* server, const MMARG_ALLOC_KRV* request,
                                     uint32_t type)
{
    if (!server || !request)
        return MM_POOL_VIDEO_ANY;
    const RM_RESOURCE_KRV* r = request->pResource;
    const uint32_t dps = server->RegOptions.VOGDW_DefaultPoolSettings;
    const uint32_t appId = hwmGetAppId_krv(server);
    const uint32_t chip = ChipId(server);
    uint32_t A = Flag(r, 110) ? 1 : 0;
    const uint32_t B = Flag(r, 105) ? 1 : 0;
    uint32_t P = request->RequestedPool;
    uint32_t result;

    if ((type == 29 && chip != HWM_CHIP_ID_TRB001 && chip != HWM_CHIP_ID_TRB001B) || type == 24) {
        A = 1;
        P = MM_POOL_LOCAL;
    }
    if (r && Flag(r, 73) && !Flag(r, 105)) {
        A = 1;
        P = MM_POOL_LOCAL;
    }
    if (type == 75 || type == 83 || type == 26 || type == 27)
        A = 1;
    // Without a resource none of the rules below can apply, so the result is final and skips the
    // default pool settings. With a resource, a later rule can still move type 32 back to local
    // memory, for instance flag 25 on a small request.
    if (type == 32) {
        A = 1;
        P = MM_POOL_NONLOCAL;
        if (!r) {
            result = MM_POOL_NONLOCAL;
            goto snoop;
        }
    }
    if (r) {
        const uint32_t tiling = (uint32_t)((r->Flags.Words[0] >> 21) & 7u);
        // This changes the pool but leaves A alone, so the choice is only a preference: with
        // DefaultPoolSettings at 1 and nothing else forcing it, the result is still MM_POOL_LOCAL.
        if ((tiling != 0 && tiling != 5) || Flag(r, 99) || Flag(r, 98))
            P = MM_POOL_NONLOCAL;
        if (Flag(r, 106) && !Flag(r, 105)) {
            A = 1;
            P = MM_POOL_NONLOCAL;
        }
        if (Flag(r, 25) && request->Size < kSmallLocalBytes && !Flag(r, 106)) {
            A = 1;
            P = MM_POOL_LOCAL;
        }
        // Widened to 64 bits before multiplying, so large dimensions can't wrap and slip under the
        // limit. This rule comes after the flag 25 rule and therefore overrides it for large
        // surfaces.
        const uint64_t pixels = (uint64_t)r->Width * r->Height;
        if (pixels > kLargeSurfacePixels && server->RegOptions.LargeSurfaceRule &&
            !Flag(r, 73) && !AppIdIn(appId, 107, 109)) {
            A = 1;
            P = MM_POOL_NONLOCAL;
        }
        if (r->pNonMsaa) {
            // The shift is capped at 8. At 1280 x 720 with 32 bits per element, MsaaMode 2 gives
            // 921600 * 4 * 8 = 29491200, which reaches the limit of 25165824 and goes to non-local
            // memory; MsaaMode 1 gives 14745600 and stays with the other rules. OpenGL clients are
            // exempt.
            const uint32_t shift = r->MsaaMode < 8 ? r->MsaaMode : 8;
            const uint64_t bytes = (pixels << shift) * (r->BitsPerElement / 4);
            if (bytes >= kLargeMsaaBytes && server->ClientType != TIV2_CLIENT_TYPE_OGL) {
                result = MM_POOL_NONLOCAL;
                goto snoop;
            }
        }
    }
    // Only a plain local request, with neither A nor B set and a type other than 35, reaches the
    // else branch. There it is loosened to MM_POOL_VIDEO_ANY unless the option names a default. B
    // alone keeps the requested pool when the option is neither 1 nor 2, but doesn't protect it
    // from those two settings.
    if (type == 35 || P != MM_POOL_LOCAL || A || B) {
        if (dps == 1)
            result = A ? P : MM_POOL_LOCAL;
        else if (dps == 2)
            result = A ? P : MM_POOL_NONLOCAL;
        else
            result = P;
    } else {
        result = dps == 1 ? MM_POOL_LOCAL : dps == 2 ? MM_POOL_NONLOCAL : MM_POOL_VIDEO_ANY;
    }
// The early exits land here rather than returning, because snoop mode has the last word even over
// forced choices. The gotos also mean that no initialized variable may be declared at function
// scope between them and this label; C++ rejects a jump past an initialization.
snoop:
    if (server->pHWInfo && server->pHWInfo->SnoopMode) {
        if (type == 29 || type == 23)
            return MM_POOL_LOCAL;
        if (Flag(r, 25))
            return MM_POOL_LOCAL;
    }
    return result;
}

// The type is settled first because pool, alignment and priority all depend on it. Besides filling
// the buffer, the function can write the chosen pool back to the resource, so it is not free of
// side effects for the caller.
void mmCreateAllocationDesc_krv(TIV2Server_krv* server, MMARG_ALLOC_KRV* request)
{
    if (!server || !request || !request->pTarget)
        return;
    uint8_t* d = reinterpret_cast<MM_ALLOCATION_DESC_KRV*>(request->pTarget)->Bytes;
    RM_RESOURCE_KRV* r = request->pResource;
    const uint32_t type = mmGetAllocationType_krv(server, request);
    const uint32_t pool = mmGetAllocationPoolType_krv(server, request, type);
    const uint32_t align = mmGetAllocationAlingment_krv(server, request, type);
    const uint32_t appId = hwmGetAppId_krv(server);

    // The flag bytes below are only ever ORed into, and mmAlloc_krv passes an uninitialized stack
    // buffer, so everything must be zero before the first write. It also makes the first word read
    // as 0 unless something fills it later.
    memset(d, 0, MM_DESC_BYTES);
    uint32_t size = request->Size;
    if (ChipId(server) != HWM_CHIP_ID_W2UMA) {
        // At least one alignment unit more than asked for. A size that would
        // not fit 32 bits after rounding is left as asked (the kernel driver
        // refuses it).
        const uint64_t rounded = ((uint64_t)size + 2ull * align - 1ull) & ~((uint64_t)align - 1ull);
        if (rounded <= 0xFFFFFFFFull)
            size = (uint32_t)rounded;
    }
    PutU32(d, MM_DESC_OFF_ALIGNMENT, align);
    PutU32(d, MM_DESC_OFF_SIZE, size);
    PutU32(d, MM_DESC_OFF_PRIORITY, mmGetAllocationPriority_krv(server, request, type));
    PutU32(d, MM_DESC_OFF_TYPE, type);

    // For application ids 107 to 109 the resource remembers the pool that was really chosen, which
    // may differ from the one requested.
    if (r && AppIdIn(appId, 107, 109))
        r->Pool = pool;

    // The mask is bit 0, so F is exactly 0 or 1 and can be shifted straight into the flag position
    // of each segment entry.
    const uint32_t F = request->RequestFlags & MM_REQUEST_FLAG_SEGMENT;
    const uint8_t f7 = F ? 0x80 : 0;
    uint32_t segments;
    uint32_t segset;
    // The segments word packs 6-bit entries, a 5-bit segment number with F above it, in order of
    // preference. The segment set is a mask with bit n - 1 for segment n. Non-local with the third
    // segment and F clear gives 2 | 3 << 6 = 0xC2 and set 6; any video pool gives 0x3081 and set
    // 7.
    if (pool == MM_POOL_LOCAL) {
        segset = 1;
        segments = 1u | (F << 5);
        d[MM_DESC_OFF_SEGFLAG0] |= f7;
    } else if (pool == MM_POOL_NONLOCAL) {
        segset = 2;
        segments = 2u | (F << 5);
        d[MM_DESC_OFF_SEGFLAG1] |= f7;
        if (r && (r->VideoUsage & 4u)) {
            // Replaces only the segment number in the first entry, 2 by 3, and keeps the F bit
            // above it. Segment 3 is then the sole choice, hence set 4.
            segset = 4;
            segments = (segments & ~0x1Fu) | 3u;
        } else if (ThirdSegmentAllowed(r)) {
            segset = 6;
            segments |= (3u << 6) | (F << 11);
            d[MM_DESC_OFF_SEGFLAG2] |= f7;
        }
    } else {
        // Every pool value other than local and non-local ends up here, not just
        // MM_POOL_VIDEO_ANY.
        segset = 3;
        segments = 1u | (F << 5) | (2u << 6) | (F << 11);
        d[MM_DESC_OFF_SEGFLAG0] |= f7;
        d[MM_DESC_OFF_SEGFLAG1] |= f7;
        if (ThirdSegmentAllowed(r)) {
            segset = 7;
            segments |= (3u << 12) | (F << 17);
            d[MM_DESC_OFF_SEGFLAG2] |= f7;
        }
    }
    PutU32(d, MM_DESC_OFF_SEGMENTS, segments);
    PutU32(d, MM_DESC_OFF_SEGSET, segset);
    PutU32(d, MM_DESC_OFF_SEGSET2, segset);
    PutU32(d, MM_DESC_OFF_WORD52, 2);
    // 16 is the value for every application not listed; the ranges are inclusive and leave out id
    // 59, which keeps 16.
    uint32_t w56 = 16;
    if (AppIdIn(appId, 52, 58) || AppIdIn(appId, 60, 63))
        w56 = 64;
    else if (appId == 126 || appId == 127)
        w56 = 3;
    else if (appId == 85)
        w56 = 4;
    PutU32(d, MM_DESC_OFF_WORD56, w56);

    const bool cpuBlt = server->RegOptions.VOGDW_UseCPUBlt != 0;
    // A plain allocation has no format, size or sub-resource to describe, so those fields stay
    // zero and the function ends here. The code below may rely on a non-null resource.
    if (!r) {
        if (cpuBlt || request->AllocationUsage != 73)
            d[MM_DESC_OFF_FLAGS] |= 0x01;
        d[MM_DESC_OFF_FLAGS68] |= 0x80;
        if (type == 35)
            d[MM_DESC_OFF_FLAGS69] |= 0x04;
        return;
    }
    if (cpuBlt || !Flag(r, 105))
        d[MM_DESC_OFF_FLAGS] |= 0x01;
    if (r->VideoUsage & 4u)
        d[MM_DESC_OFF_FLAGS] |= 0x04;
    if (Flag(r, RM_FLAG_TILED))
        d[MM_DESC_OFF_FLAGS] |= 0x80;
    if (Flag(r, 79))
        d[MM_DESC_OFF_FLAGS61] |= 0x01;
    if (Flag(r, RM_FLAG_SHAREABLE))
        d[MM_DESC_OFF_FLAGS62] |= 0x80;
    if (Flag(r, 73))
        d[MM_DESC_OFF_FLAGS63] |= 0x01;
    if (Flag(r, 74))
        d[MM_DESC_OFF_FLAGS64] |= 0x01;
    d[MM_DESC_OFF_FLAGS68] |= 0x01;
    if (Flag(r, 82))
        d[MM_DESC_OFF_FLAGS69] |= 0x80;
    PutU32(d, MM_DESC_OFF_FORMAT, r->Hw_Surf_Format);
    PutU32(d, MM_DESC_OFF_WIDTH, r->Width);
    PutU32(d, MM_DESC_OFF_HEIGHT, r->Height);
    // The pitch of the first sub-resource.
    PutU32(d, MM_DESC_OFF_SUBRES, r->pSubResources ? r->pSubResources[0].Pitch : 0);
    PutU32(d, MM_DESC_OFF_BPE, r->BitsPerElement);
    // Copies raw bytes 60 to 103 of the resource object to description bytes 116 to 159. The copy
    // depends on the layout of RM_RESOURCE_KRV: moving or resizing a member in or before that
    // range silently changes what the description carries.
    memcpy(d + MM_DESC_OFF_RESDESC, reinterpret_cast<const uint8_t*>(r) + MM_DESC_RESDESC_FROM,
           MM_DESC_RESDESC_BYTES);
    PutU32(d, MM_DESC_OFF_FLAGBUFFER, r->pFlagBuffer ? 1u : 0u);
}

QVRESULT mmAlloc_krv(TIV2Server_krv* server, MMARG_ALLOC_KRV* request)
{
    if (!server || !request || !server->hCmdManager)
        return QV_E_INVALIDARG;
    MM_ALLOCATION_KRV* target = request->pTarget;
    if (!target && request->pResource)
        target = request->pResource->pAllocations;
    if (!target)
        return QV_E_INVALIDARG;

    MM_ALLOCATION_DESC_KRV desc;
    // The copy lets pTarget point at the description buffer, as mmCreateAllocationDesc_krv
    // expects, while the caller's request keeps its real target.
    MMARG_ALLOC_KRV local = *request;
    local.pTarget = reinterpret_cast<MM_ALLOCATION_KRV*>(&desc);
    mmCreateAllocationDesc_krv(server, &local);
    // The presets go in after the description is built, since building it clears all 192 bytes.
    desc.Bytes[164] = target->Preset[0];
    desc.Bytes[180] = target->Preset[1];
    desc.Bytes[165] = target->Preset[2];
    desc.Bytes[181] = target->Preset[3];
    desc.Bytes[182] = target->Preset4;
    memcpy(desc.Bytes + 184, &target->PresetWord, sizeof(uint32_t));

    const uint32_t type = mmDescU32(&desc, MM_DESC_OFF_TYPE);
    uint32_t decision;
    // The request flag forces 1. Otherwise types 0 to 19, 24, 34 and 35 give 0 and the rest 1, so
    // type 20 gives 1.
    if (request->RequestFlags & MM_REQUEST_FLAG_DECIDED)
        decision = 1;
    else
        decision = (type <= 19 || type == 24 || type == 34 || type == 35) ? 0 : 1;

    uint64_t privateData = MM_ALLOC_PRIVATE_VALUE;
    MMARG_ALLOC_ENTRY entry{};
    entry.pDescription = desc.Bytes;
    entry.DescriptionSize = MM_DESC_BYTES;
    MMARG_ALLOC arg{};
    arg.pResource = request->pResource
                        ? static_cast<__SvcResource*>(request->pResource->pOwner)
                        : nullptr;
    arg.pPrivateData = &privateData;
    arg.PrivateDataSize = sizeof(privateData);
    arg.NumAllocations = 1;
    arg.pAllocations = &entry;
    arg.PoolDecision = decision;
    QVRESULT res = mmAlloc(server->hCmdManager, &arg);
    if (res < 0)
        return res;

    // Reached only on success, so a failed call leaves the record as it was. The values are read
    // back from the description rather than from the request, which picks up the rounded size and
    // anything written into the buffer during the call.
    target->hAllocation = entry.hAllocation;
    target->GpuAddress = mmDescU32(&desc, 0);
    target->Size = mmDescU32(&desc, MM_DESC_OFF_SIZE);
    target->Alignment = mmDescU32(&desc, MM_DESC_OFF_ALIGNMENT);
    target->SegmentSet = mmDescU32(&desc, MM_DESC_OFF_SEGSET);
    target->SegmentSet2 = mmDescU32(&desc, MM_DESC_OFF_SEGSET2);
    // Reads four bytes, so the flag bytes 60 to 63 land in one word: the byte 61 flag becomes bit
    // 8 and the byte 63 flag bit 24.
    target->DescFlags = mmDescU32(&desc, MM_DESC_OFF_FLAGS);
    target->Usage = request->AllocationUsage;
    target->pResource = request->pResource;
    const bool both = (target->SegmentSet == 2 && target->SegmentSet2 == 2) ||
                      (target->SegmentSet == 6 && target->SegmentSet2 == 6);
    // Rewrites only bits 0 and 1; the mapping bits above them belong to the lock code and survive.
    target->LocalFlags = (uint8_t)((target->LocalFlags & ~3u) | (both ? 3u : 0u));
    return res;
}

QVRESULT mmLock_krv(TIV2Server_krv* server, MMARG_LOCK* lock)
{
    if (!server || !server->hCmdManager || !lock)
        return QV_E_INVALIDARG;
    return mmLock(server->hCmdManager, lock);
}

QVRESULT mmUnlock_krv(TIV2Server_krv* server, MMARG_UNLOCK* unlock)
{
    if (!server || !server->hCmdManager || !unlock)
        return QV_E_INVALIDARG;
    return mmUnlock(server->hCmdManager, unlock);
}

QVRESULT mmLockAllocation_krv(TIV2Server_krv* server, const MM_ALLOCATION_KRV* allocation,
                              uint32_t lockFlags, void** cpu)
{
    // Cleared before any check, so the caller sees null on each failure path and can't use a stale
    // address.
    if (cpu)
        *cpu = nullptr;
    if (!allocation || !allocation->hAllocation)
        return QV_E_INVALIDARG;
    MMARG_LOCK lock{};
    lock.pAllocation = reinterpret_cast<__SvcAllocation*>(allocation->hAllocation);
    lock.Flags = lockFlags;
    QVRESULT res = mmLock_krv(server, &lock);
    if (res >= 0 && cpu)
        *cpu = lock.pCpuAddress;
    return res;
}

QVRESULT mmUnlockAllocation_krv(TIV2Server_krv* server, const MM_ALLOCATION_KRV* allocation)
{
    if (!allocation || !allocation->hAllocation)
        return QV_E_INVALIDARG;
    __SvcAllocation* a = reinterpret_cast<__SvcAllocation*>(allocation->hAllocation);
    MMARG_UNLOCK unlock{};
    unlock.NumAllocations = 1;
    unlock.ppAllocations = &a;
    return mmUnlock_krv(server, &unlock);
}

QVRESULT mmFree_krv(TIV2Server_krv* server, MM_ALLOCATION_KRV* allocation)
{
    if (!allocation || !allocation->hAllocation)
        return QV_OK;
    __SvcAllocation* a = reinterpret_cast<__SvcAllocation*>(allocation->hAllocation);
    // The handle is kept in the local and cleared in the record before the call, so freeing the
    // same record again finds 0 and returns QV_OK.
    allocation->hAllocation = 0;
    if (!server || !server->hCmdManager)
        return QV_E_INVALIDARG;
    MMARG_FREE arg{};
    arg.NumAllocations = 1;
    arg.ppAllocations = &a;
    return mmFree(server->hCmdManager, &arg);
}

// Records without a handle are skipped, so a partly filled array is accepted. No address is
// requested, as the mapping is undone at once.
QVRESULT mmSync_krv(TIV2Server_krv* server, MM_ALLOCATION_KRV* allocations, uint32_t count)
{
    if (count == 0)
        return QV_OK;
    if (!allocations)
        return QV_E_INVALIDARG;
    for (uint32_t i = 0; i < count; ++i) {
        if (!allocations[i].hAllocation)
            continue;
        QVRESULT res = mmLockAllocation_krv(server, &allocations[i], 16, nullptr);
        if (res < 0)
            return res;
        res = mmUnlockAllocation_krv(server, &allocations[i]);
        if (res < 0)
            return res;
    }
    return QV_OK;
}

void* mmCreateFence_krv(TIV2Server_krv* server, uint32_t type)
{
    HWM_EVENT_KRV* event = nullptr;
    if (hwmCreateEvent_krv(server, &event, type) < 0)
        return nullptr;
    return event;
}

QVRESULT mmSendFence_krv(TIV2Server_krv* server, void* event, uint64_t value,
                         uint32_t /*ignored*/, uint32_t argument, uint32_t** cursor)
{
    return hwmSendEvent_krv(server, static_cast<HWM_EVENT_KRV*>(event), value, 0, argument,
                            cursor);
}

// Treats the event as a rising counter: at a current value of 7, fences up to 7 are back and 8 is
// not. A failed query counts as not back.
uint32_t mmIsFenceBack_krv(TIV2Server_krv* server, void* event, uint64_t value)
{
    uint64_t current = 0;
    if (hwmQueryEvent_krv(server, static_cast<HWM_EVENT_KRV*>(event), &current) < 0)
        return 0;
    return current >= value ? 1u : 0u;
}

// A failed query returns 0, which the caller can't tell from an event whose value is 0.
uint64_t mmGetCurrentFence_krv(TIV2Server_krv* server, void* event)
{
    uint64_t current = 0;
    if (hwmQueryEvent_krv(server, static_cast<HWM_EVENT_KRV*>(event), &current) < 0)
        return 0;
    return current;
}

QVRESULT mmDestroyFence_krv(TIV2Server_krv* server, void* event)
{
    return hwmDestroyEvent_krv(server, static_cast<HWM_EVENT_KRV*>(event));
}

// The fence record the memory manager is offered.
struct MMARG_INIT_KRV {
    uint32_t UseAllocationManager;
    uint32_t ManagerWord;
    uint32_t UmdManagedDma;
    // These signatures must match the fence functions above exactly, as mmInit_krv assigns them
    // without a cast.
    void* (*pfnCreate)(TIV2Server_krv*, uint32_t);
    QVRESULT (*pfnSend)(TIV2Server_krv*, void*, uint64_t, uint32_t, uint32_t, uint32_t**);
    uint32_t (*pfnIsBack)(TIV2Server_krv*, void*, uint64_t);
    uint64_t (*pfnGetCurrent)(TIV2Server_krv*, void*);
    QVRESULT (*pfnDestroy)(TIV2Server_krv*, void*);
    TIV2Server_krv* pServer;
};

void mmInit_krv(TIV2Server_krv* server)
{
    if (!server || !server->hCmdManager)
        return;
    MMARG_INIT_KRV init{};
    init.UseAllocationManager = server->RegOptions.VOGDW_Allocation_Manager ? 1u : 0u;
    if (init.UseAllocationManager) {
        init.ManagerWord = 0;  // a field no option key sets
        init.UmdManagedDma = server->RegOptions.VOGDW_D3D_UMDManagedDMABuffer ? 1u : 0u;
    }
    init.pfnCreate = mmCreateFence_krv;
    init.pfnSend = mmSendFence_krv;
    init.pfnIsBack = mmIsFenceBack_krv;
    init.pfnGetCurrent = mmGetCurrentFence_krv;
    init.pfnDestroy = mmDestroyFence_krv;
    init.pServer = server;
    // The memory manager keeps nothing of the record; it takes only the
    // service record.
    (void)init;
    mmInitalize(server->hCmdManager);
}

}  // extern "C"
