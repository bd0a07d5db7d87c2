// Host memory behind the GPU allocations of the emulated driver: one shared
// memory object, mapped once into the process, from which allocations are
// carved at page granularity. Mapping a card node at an allocation's offset
// maps the same pages again, so every view of an allocation stays coherent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

namespace qvemu {

class Heap {
public:
    static constexpr uint64_t kPage = 4096;
    // The first bytes belong to the kernel itself (blit set-up areas, fence
    // slots, hardware contexts).
    static constexpr uint64_t kKernelBytes = 1u << 20;
    // GPU address of heap offset 0; GPU addresses are offset + this base.
    static constexpr uint64_t kGpuBase = 1u << 20;
    // Layout of the kernel's own bytes.
    static constexpr uint64_t kBlit3dArea = 0x00000;   // 31 pages, sub-code 36
    static constexpr uint64_t kCsBlitArea = 0x20000;   // 8 pages, sub-code 40
    static constexpr uint64_t kFenceArea = 0x40000;    // 8-byte fence slots
    static constexpr uint64_t kFenceSlots = 8192;
    static constexpr uint64_t kHwContextArea = 0x80000; // one page per engine
    static constexpr uint64_t kHwContextPages = 64;

    bool Init(uint64_t bytes);   // false when the memory object cannot be made
    bool Ready() const { return base_ != nullptr; }
    uint64_t Size() const { return size_; }
    int Fd() const { return fd_; }
    uint8_t* Base() const { return base_; }

    // Reserves bytes (rounded up to pages) at an alignment (a power of two,
    // at least a page); false when there is no room.
    bool Allocate(uint64_t bytes, uint64_t alignment, uint64_t* offset);
    // Returns a range of Allocate (same rounded size); its pages read 0 again.
    void Release(uint64_t offset, uint64_t bytes);
    // Releases every allocation and clears the memory.
    void Clear();
    // Gives the memory object up; its mapping stays (empty) so that stale
    // pointers into it do no harm.
    void Abandon();
    uint64_t FreeBytes() const;

    static uint64_t RoundUp(uint64_t bytes) { return (bytes + kPage - 1) & ~(kPage - 1); }
    bool Contains(const void* address, size_t length) const;

private:
    void Zero(uint64_t offset, uint64_t bytes);

    int fd_ = -1;
    uint8_t* base_ = nullptr;
    uint64_t size_ = 0;
    std::map<uint64_t, uint64_t> free_;  // offset -> length, coalesced
};

}  // namespace qvemu
