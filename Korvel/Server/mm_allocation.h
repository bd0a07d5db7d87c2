// The server-level record of one GPU memory allocation. It is embedded in
// resources, pools and video objects; the memory it describes belongs to the
// memory manager from creation until it is freed.
#pragma once

#include <cstdint>

struct RM_RESOURCE_KRV;

struct MM_ALLOCATION_KRV {
    // The description's first 32 bits after creation (0 unless the kernel
    // driver fills them); writers put this plus an offset into address words
    // and record an allocation patch for it.
    uint32_t GpuAddress;
    uint64_t Size;             // byte size of the description (after rounding)
    uint32_t Alignment;
    uint32_t SegmentSet;       // 1, 2, 3, 4, 6 or 7
    uint32_t SegmentSet2;      // second copy, the same value
    uint32_t DescFlags;        // the description's flag word at byte 60
    uint64_t hAllocation;      // memory manager's tracking record; 0 = no allocation
    uint32_t Usage;            // allocation usage of the request
    RM_RESOURCE_KRV* pResource;  // owning resource, or null for a plain allocation
    void* pCpuAddress;         // CPU address while an owner holds it mapped
    // Bits 0 and 1: both segment-set copies are 2, or both are 6; bit 2 mapped;
    // bit 3 mapped read-only by a resource lock.
    uint8_t LocalFlags;
    uint32_t LockCount;        // resource locks currently holding the mapping
    // Set by the caller before creation (0 otherwise), copied into the
    // allocation description (bytes 164, 180, 165, 181, 182 and the word at 184).
    uint8_t Preset[4];
    uint8_t Preset4;
    uint32_t PresetWord;
};
