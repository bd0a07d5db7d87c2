/*
 * Hands out page-aligned ranges of one memfd, tracked in a map of free runs keyed by offset. Init
 * must succeed first; it maps the whole object and leaves everything past the kernel's own bytes
 * as a single free run. Allocate cuts a range from the first run that fits, and Release zeroes it
 * and merges it with its free neighbours. The caller has to remember offset and size, as only free
 * space is recorded here. There is no locking inside.
 */
#include "heap.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <iterator>

#include "real.h"

namespace qvemu {

bool Heap::Init(uint64_t bytes) {
    bytes = RoundUp(bytes);
    if (bytes <= kKernelBytes)
        return false;
    int fd = static_cast<int>(syscall(SYS_memfd_create, "qv-emul-heap", MFD_CLOEXEC));
    if (fd < 0)
        return false;
    if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
        real::Close(fd);
        return false;
    }
    void* p = real::Mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, fd, 0);
    if (p == MAP_FAILED) {
        real::Close(fd);
        return false;
    }
    fd_ = fd;
    base_ = static_cast<uint8_t*>(p);
    size_ = bytes;
    free_.clear();
    free_[kKernelBytes] = size_ - kKernelBytes;
    return true;
}

bool Heap::Contains(const void* address, size_t length) const {
    if (!base_)
        return false;
    uintptr_t a = reinterpret_cast<uintptr_t>(address);
    uintptr_t b = reinterpret_cast<uintptr_t>(base_);
    return a < b + size_ && a + length > b;
}

bool Heap::Allocate(uint64_t bytes, uint64_t alignment, uint64_t* offset) {
    if (bytes == 0 || bytes > size_)
        return false;
    bytes = RoundUp(bytes);
    if (alignment < kPage)
        alignment = kPage;
    for (auto it = free_.begin(); it != free_.end(); ++it) {
        // With a free run at 0x101000 and an alignment of 0x4000, start becomes 0x104000. The
        // 0x3000 bytes before it go back as a run of their own.
        uint64_t start = (it->first + alignment - 1) & ~(alignment - 1);
        uint64_t end = it->first + it->second;
        // The first test catches a round-up that wrapped past 64 bits.
        if (start < it->first || start >= end || end - start < bytes)
            continue;
        uint64_t runStart = it->first;
        // Erase before the head is put back, because the head reuses the same key; end and
        // runStart are copies that outlive the iterator.
        free_.erase(it);
        if (start > runStart)
            free_[runStart] = start - runStart;
        if (start + bytes < end)
            free_[start + bytes] = end - (start + bytes);
        *offset = start;
        return true;
    }
    return false;
}

void Heap::Zero(uint64_t offset, uint64_t bytes) {
    // Punching the range gives the pages back to the system and makes them
    // read 0; where that is not possible, clear them by hand.
    if (fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                  static_cast<off_t>(bytes)) != 0)
        std::memset(base_ + offset, 0, bytes);
}

void Heap::Release(uint64_t offset, uint64_t bytes) {
    bytes = RoundUp(bytes);
    if (!base_ || offset < kKernelBytes || offset + bytes > size_ || bytes == 0)
        return;
    Zero(offset, bytes);
    // next is the first run at or after the range, so only it and its predecessor can touch the
    // range. Erasing the predecessor leaves next valid, as map iterators survive other erasures.
    auto next = free_.lower_bound(offset);
    if (next != free_.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second == offset) {
            offset = prev->first;
            bytes += prev->second;
            free_.erase(prev);
        }
    }
    if (next != free_.end() && offset + bytes == next->first) {
        bytes += next->second;
        free_.erase(next);
    }
    free_[offset] = bytes;
}

void Heap::Clear() {
    if (!base_)
        return;
    Zero(0, size_);
    free_.clear();
    free_[kKernelBytes] = size_ - kKernelBytes;
}

void Heap::Abandon() {
    if (!base_)
        return;
    // Clear comes first because punching the pages out needs both the descriptor and the size.
    Clear();
    real::Close(fd_);
    fd_ = -1;
    base_ = nullptr;
    size_ = 0;
    free_.clear();
}

uint64_t Heap::FreeBytes() const {
    uint64_t total = 0;
    for (const auto& r : free_)
        total += r.second;
    return total;
}

}  // namespace qvemu
