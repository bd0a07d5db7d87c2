// Fence descriptors: made on a card node for an engine context with a value
// and one 8-byte fence slot in the kernel's own memory (its GPU address is the
// second answer word of the creation). A fence is signalled when the GPU has
// written at least its value into its slot (the memory-write packet of an
// access-finished point, carried out when its buffer retires), or at once when
// the configuration makes fences signalled on creation. A merged fence waits
// for everything its two parts wait for.
#include <cerrno>
#include <cstring>

#include "state.h"
#include "wire.h"

namespace qvemu {
namespace {

using namespace wire;

constexpr uint32_t kFenceTimedOut = 1;

bool Reached(State& s, const FencePoint& p) {
    uint64_t* slot = FenceSlot(s, p.address);
    return slot && *slot >= p.value;
}

void Refresh(State& s, FileObject& f) {
    if (f.signalled)
        return;
    std::vector<FencePoint> left;
    for (const FencePoint& p : f.pending)
        if (!Reached(s, p))
            left.push_back(p);
    f.pending.swap(left);
    if (f.pending.empty())
        f.signalled = true;
}

// A new fence descriptor for the caller; 0 or -errno.
int GiveFence(State& s, int card, uint64_t value, uint32_t address, bool signalled,
              const std::vector<FencePoint>& pending, int* fdOut) {
    FileObject* f = NewFile(s, FileKind::Fence, card, "qv-fence");
    if (!f)
        return -errno;
    f->fenceValue = value;
    f->fenceAddress = address;
    f->signalled = signalled;
    f->pending = pending;
    Refresh(s, *f);
    int fd = GiveDescriptor(s, *f, true);
    if (fd < 0) {
        int e = errno;
        ReleaseFileIfUnused(s, f->id);
        return -e;
    }
    *fdOut = fd;
    return 0;
}

}  // namespace

uint64_t* FenceSlot(State& s, uint32_t gpuAddress) {
    if (!s.heap.Ready() || gpuAddress < Heap::kGpuBase)
        return nullptr;
    uint64_t offset = gpuAddress - Heap::kGpuBase;
    if (offset < Heap::kFenceArea || offset >= Heap::kFenceArea + Heap::kFenceSlots * 8 || (offset & 7) != 0)
        return nullptr;
    return reinterpret_cast<uint64_t*>(s.heap.Base() + offset);
}

void RetireFences(State& s) {
    for (auto& entry : s.files)
        if (entry.second.kind == FileKind::Fence)
            Refresh(s, entry.second);
}

int CreateFenceFd(State& s, int card, uint8_t* rec) {
    if (!FindDevice(s, Get32(rec, 0), card) || !FindContext(s, Get32(rec, 4), card))
        return -EINVAL;
    uint64_t value = Get64(rec, 8);
    uint32_t address =
        static_cast<uint32_t>(GpuAddress(Heap::kFenceArea + (s.fenceSerial++ % Heap::kFenceSlots) * 8));
    if (uint64_t* slot = FenceSlot(s, address))
        *slot = 0;  // a fresh fence: nothing written yet
    bool signalled = s.config.fencesSignalOnCreate;
    std::vector<FencePoint> pending;
    if (!signalled)
        pending.push_back(FencePoint{address, value});
    int fd = -1;
    int r = GiveFence(s, card, value, address, signalled, pending, &fd);
    if (r != 0)
        return r;
    Put32(rec, 16, static_cast<uint32_t>(fd));
    Put32(rec, 20, address);
    Put32(rec, 24, 0);
    return 0;
}

int FenceRequest(State& s, FileObject& fence, uint32_t code, uint8_t* rec) {
    if (!rec)
        return -EFAULT;
    if (code == kFenceWait) {
        if (!FindContext(s, Get32(rec, 0), fence.card))
            return -EINVAL;
        Refresh(s, fence);
        // Nothing runs later: a fence not signalled now never is.
        Put32(rec, 16, fence.signalled ? 0 : kFenceTimedOut);
        return 0;
    }
    if (code == kFenceMerge) {
        FileObject* other = FileOf(s, static_cast<int>(Get32(rec, 0)));
        if (!other || other->kind != FileKind::Fence)
            return -EINVAL;
        Refresh(s, fence);
        Refresh(s, *other);
        uint64_t value = other->fenceValue > fence.fenceValue ? other->fenceValue : fence.fenceValue;
        std::vector<FencePoint> pending = fence.pending;
        pending.insert(pending.end(), other->pending.begin(), other->pending.end());
        bool signalled = fence.signalled && other->signalled;
        uint32_t address = fence.fenceAddress;
        int card = fence.card;
        int fd = -1;
        int r = GiveFence(s, card, value, address, signalled, pending, &fd);
        if (r != 0)
            return r;
        Put32(rec, 36, static_cast<uint32_t>(fd));
        return 0;
    }
    return -ENOTTY;
}

}  // namespace qvemu
