// Objects of other clients made for tests: a resource of another client's
// device (one allocation) that escape 14 opens, and locks that answer a new
// handle for their allocation.
#include <cstring>

#include "state.h"
#include "wire.h"

namespace qvemu {

// A device may use its own allocations and those of a foreign device on the same card. Two
// ordinary devices cannot use each other's.
bool AllocationUsableBy(State& s, const Allocation& a, const Device& d)
{
    if (a.device == d.handle) return true;
    auto owner = s.devices.find(a.device);
    return owner != s.devices.end() && owner->second.foreign && owner->second.card == d.card;
}

uint32_t LockAnswerHandle(State& s, uint32_t handle)
{
    // Erasing the mark makes it work once: the next lock moves the allocation, and locks after
    // that keep the handle they were given.
    if (s.newHandleOnLock.erase(handle) == 0) return handle;
    const uint32_t moved = s.NewHandle();
    Allocation a = s.allocations[handle];
    s.allocations.erase(handle);
    a.handle = moved;
    // The resource lists its allocations by handle, so the entry is replaced in place; otherwise
    // it would point to a record that no longer exists.
    auto res = s.resources.find(a.resource);
    if (a.resource != 0 && res != s.resources.end())
        for (uint32_t& h : res->second.allocations)
            if (h == handle) h = moved;
    s.allocations[moved] = std::move(a);
    return moved;
}

// Returns the resource handle, or 0 on failure. The heap space is reserved before anything is
// registered, so a failure leaves no device or resource behind.
uint32_t CreateForeignResource(int card, const std::vector<uint8_t>& description,
                               const std::vector<uint8_t>& privateData, uint32_t* allocation)
{
    StateLock s;
    // The size is the word at byte 28, so 32 bytes are the least that can be read.
    if (card < 0 || (size_t)card >= s->config.cards.size() || description.size() < 32 ||
        !s->heap.Ready())
        return 0;
    const uint64_t size = wire::Get32(description.data(), 28);
    uint64_t offset = 0;
    if (size == 0 || !s->heap.Allocate(size, Heap::kPage, &offset)) return 0;
    Device d;
    d.handle = s->NewHandle();
    d.card = card;
    // This mark lets ordinary devices pass AllocationUsableBy for the allocation below.
    d.foreign = true;
    s->devices[d.handle] = d;
    Resource r;
    r.handle = s->NewHandle();
    r.device = d.handle;
    r.privateData = privateData;
    Allocation a;
    a.handle = s->NewHandle();
    a.device = d.handle;
    a.resource = r.handle;
    a.offset = offset;
    a.size = size;
    a.alignment = (uint32_t)Heap::kPage;
    a.description.assign(wire::kDescriptionBytes, 0);
    std::memcpy(a.description.data(), description.data(),
                description.size() < wire::kDescriptionBytes ? description.size() : wire::kDescriptionBytes);
    s->ranges[a.offset] = HeapRange{Heap::RoundUp(a.size), 0, true};
    r.allocations.push_back(a.handle);
    if (allocation) *allocation = a.handle;
    s->resources[r.handle] = r;
    s->allocations[a.handle] = std::move(a);
    return r.handle;
}

// An unknown resource and one without private data both give an empty vector.
std::vector<uint8_t> ForeignPrivateData(uint32_t resource)
{
    StateLock s;
    auto it = s->resources.find(resource);
    return it == s->resources.end() ? std::vector<uint8_t>() : it->second.privateData;
}

void DestroyForeignResource(uint32_t resource)
{
    StateLock s;
    auto it = s->resources.find(resource);
    if (it == s->resources.end()) return;
    // Copied out first, because the iterator must not be used once the resource is destroyed.
    const uint32_t device = it->second.device;
    DestroyResource(*s, resource);
    auto d = s->devices.find(device);
    // The mark is tested so that an ordinary client's device survives if its resource is passed
    // in.
    if (d != s->devices.end() && d->second.foreign) s->devices.erase(d);
}

// The handle is not checked here; the mark waits until a lock of that handle uses it up.
void AnswerNextLockWithNewHandle(uint32_t allocation)
{
    StateLock s;
    s->newHandleOnLock.insert(allocation);
}

}  // namespace qvemu
