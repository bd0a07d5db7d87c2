// Blocks below 4 GiB for the auto-test harness, one mapping each.
#include "vat_lowmem.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

namespace {

// Finds room below 4 GiB by trying the kernel's own low range and then fixed places, and keeps the
// mapping's length in an extra leading page so that vatLowFree can unmap it from the pointer
// alone. g_live counts the blocks.
constexpr uint64_t kMaxBlock = 1ull << 30;
constexpr uint64_t kLimit = 1ull << 32;
std::atomic<size_t> g_live{0};

uint64_t PageSize()
{
    const long p = sysconf(_SC_PAGESIZE);
    return p > 0 ? (uint64_t)p : 4096u;
}

// Asks for a mapping at or below hint; MAP_32BIT first (the lowest 2 GiB),
// then hints walking down from just below 4 GiB.
void* MapLow(uint64_t length)
{
    void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (p != MAP_FAILED) {
        if ((uint64_t)(uintptr_t)p + length <= kLimit) return p;
        munmap(p, length);
    }
    // Steps of 256 MiB down to 256 MiB. The hint stays page-aligned because length is a multiple
    // of the page size.
    for (uint64_t hint = kLimit - length - (kLimit >> 4); hint >= (kLimit >> 4); hint -= (kLimit >> 4)) {
        p = mmap(reinterpret_cast<void*>((uintptr_t)hint), length, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (p != MAP_FAILED) {
            // Kernels that do not know MAP_FIXED_NOREPLACE treat the address as a mere hint, so
            // the place is checked again.
            if ((uint64_t)(uintptr_t)p + length <= kLimit) return p;
            munmap(p, length);
        }
        if (hint < (kLimit >> 4) * 2) break;
    }
    return nullptr;
}

}  // namespace

void* vatLowAlloc(uint64_t size)
{
    if (size == 0 || size > kMaxBlock) return nullptr;
    const uint64_t page = PageSize();
    // With 4096-byte pages, 5000 bytes take 4096 + 8192 = 12288.
    const uint64_t length = page + ((size + page - 1) / page) * page;
    char* base = static_cast<char*>(MapLow(length));
    if (!base) return nullptr;
    *reinterpret_cast<uint64_t*>(base) = length;
    ++g_live;
    return base + page;
}

void vatLowFree(void* block)
{
    // Takes only the exact pointer vatLowAlloc returned, since the header is found one page before
    // it.
    if (!block) return;
    char* base = static_cast<char*>(block) - PageSize();
    munmap(base, *reinterpret_cast<uint64_t*>(base));
    --g_live;
}

size_t vatLowLive() { return g_live.load(); }
