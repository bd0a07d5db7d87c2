// The escape request: a 24-byte header naming a 96-byte input block and a
// 96-byte output block. The first input word is the escape code, the first
// output word the status the driver answers; the output block is otherwise
// left as the caller gave it, apart from the fields an escape answers.
#include <cerrno>
#include <cstring>

#include "frame_publish.h"
#include "state.h"
#include "wire.h"

namespace qvemu {
namespace {

using namespace wire;

// Carries one request through the handlers. in and out are HandleEscape's local copies of the two
// blocks, so a handler reads a stable input, and what it puts in out reaches the caller when
// HandleEscape copies it back.
struct Call {
    State& s;
    FileObject& node;
    int card;
    const uint8_t* in;
    uint8_t* out;
};

// Zero is refused first because it is also the stored value while QueryAdapter has not yet given
// the card a handle; without that test a zero word would match such a card.
bool AdapterOk(Call& c, size_t off) {
    uint32_t a = Get32(c.in, off);
    return a != 0 && a == c.s.cards[c.card].adapter;
}

// The lookup is tied to the card of the calling node, so a device handle from another card counts
// as unknown. Callers must test for null.
Device* DeviceAt(Call& c, size_t off) { return FindDevice(c.s, Get32(c.in, off), c.card); }

// An object without a device (0) is open to all callers. Otherwise its device must still exist on
// this card, but it need not be the device the caller names.
bool SyncUsable(Call& c, const SyncObject& so) {
    return so.device == 0 || FindDevice(c.s, so.device, c.card) != nullptr;
}

// The PCI configuration image of the card (216 bytes).
void PciImage(const CardConfig& card, uint8_t* image) {
    // Cleared first, so that the bytes not set below read as zero and no stack content reaches the
    // caller.
    std::memset(image, 0, kPciImageBytes);
    // The ids go in low byte first: a vendor id of 0x1234 gives 0x34, 0x12.
    image[0] = static_cast<uint8_t>(card.vendorId);
    image[1] = static_cast<uint8_t>(card.vendorId >> 8);
    image[2] = static_cast<uint8_t>(card.deviceId);
    image[3] = static_cast<uint8_t>(card.deviceId >> 8);
    image[4] = 0x07;   // command: I/O, memory, bus master
    image[6] = 0x10;   // status: capability list
    image[8] = card.revision;
    image[11] = 0x03;  // class: display controller
    Put32(image, 0x2C, card.subsystemIds);
    Put32(image, 0x68, card.word68);
    Put32(image, 196, card.value196);
}

// The adapter handle is made on the first query of a card and kept, while each call adds a device.
// Two queries therefore answer the same adapter and two different devices. Later escapes check
// these handles through AdapterOk and DeviceAt.
uint32_t QueryAdapter(Call& c) {
    CardState& cs = c.s.cards[c.card];
    if (cs.adapter == 0)
        cs.adapter = c.s.NewHandle();
    Device d;
    d.handle = c.s.NewHandle();
    d.card = c.card;
    // Ties the device to the node that asked for it.
    d.owner = c.node.id;
    c.s.devices[d.handle] = d;
    Put32(c.out, 8, cs.adapter);
    Put32(c.out, 12, d.handle);
    return kStatusOk;
}

uint32_t DestroyDeviceEsc(Call& c) {
    Device* d = DeviceAt(c, 12);
    if (!AdapterOk(c, 8) || !d)
        return kStatusInvalid;
    DestroyDevice(c.s, d->handle);
    return kStatusOk;
}

// Adds no device to the state: it writes the card's PCI image to the address in in+16. The length
// in in+24 must cover the whole image, since the copy has a fixed size.
uint32_t CreateDevice(Call& c) {
    uint64_t answer = Get64(c.in, 16);
    if (!AdapterOk(c, 8) || answer == 0 || Get32(c.in, 24) < kPciImageBytes)
        return kStatusInvalid;
    uint8_t image[kPciImageBytes];
    PciImage(c.s.config.cards[c.card], image);
    std::memcpy(Ptr(answer), image, sizeof image);
    return kStatusOk;
}

uint32_t CreateContext(Call& c) {
    Device* d = DeviceAt(c, 12);
    uint32_t engine = Get32(c.in, 84);
    // An engine count of 0 in the configuration is taken as 1, so engine 0 is accepted even then.
    uint32_t engines = c.s.config.engineCount ? c.s.config.engineCount : 1;
    if (!AdapterOk(c, 8) || !d || engine >= engines)
        return kStatusInvalid;
    const Config& cfg = c.s.config;
    // The configuration sets the sizes of the four buffers. They belong to the context and start
    // out zeroed.
    Context ctx;
    ctx.handle = c.s.NewHandle();
    ctx.device = d->handle;
    ctx.card = c.card;
    ctx.engine = engine;
    ctx.allocationEntries = cfg.allocationListEntries;
    ctx.patchEntries = cfg.patchListEntries;
    ctx.syncEntries = cfg.syncObjectListEntries;
    ctx.commands.assign(cfg.commandBufferBytes, 0);
    ctx.allocationList.assign(static_cast<size_t>(ctx.allocationEntries) * sizeof(AllocationListEntry), 0);
    ctx.patchList.assign(static_cast<size_t>(ctx.patchEntries) * sizeof(PatchListEntry), 0);
    ctx.syncList.assign(static_cast<size_t>(ctx.syncEntries) * 16, 0);
    // The context is moved into the map before its buffer addresses are read, so the answer
    // describes the stored object. The caller keeps these raw addresses: the vectors must not be
    // resized while the context is in use.
    Context& stored = c.s.contexts[ctx.handle] = std::move(ctx);
    Put32(c.out, 16, stored.handle);
    Put64(c.out, 24, reinterpret_cast<uintptr_t>(stored.commands.data()));
    Put32(c.out, 32, cfg.commandBufferBytes);
    Put64(c.out, 40, reinterpret_cast<uintptr_t>(stored.allocationList.data()));
    Put32(c.out, 48, stored.allocationEntries);
    Put64(c.out, 56, reinterpret_cast<uintptr_t>(stored.patchList.data()));
    Put32(c.out, 64, stored.patchEntries);
    Put64(c.out, 72, reinterpret_cast<uintptr_t>(stored.syncList.data()));
    Put32(c.out, 80, stored.syncEntries);
    return kStatusOk;
}

// Being on the right card is not enough: the context must belong to the very device named in
// in+12.
uint32_t DestroyContextEsc(Call& c) {
    Device* d = DeviceAt(c, 12);
    Context* ctx = FindContext(c.s, Get32(c.in, 16), c.card);
    if (!AdapterOk(c, 8) || !d || !ctx || ctx->device != d->handle)
        return kStatusInvalid;
    DestroyContext(c.s, ctx->handle);
    return kStatusOk;
}

uint32_t GetHwContext(Call& c) {
    Context* ctx = FindContext(c.s, Get32(c.in, 16), c.card);
    // An unknown context is no error here and gets the answer for engine 0. Engine numbers wrap at
    // kHwContextPages, so engines that far apart share a page.
    uint32_t engine = ctx ? ctx->engine % Heap::kHwContextPages : 0;
    Put32(c.out, 8, static_cast<uint32_t>(GpuAddress(Heap::kHwContextArea + engine * Heap::kPage)));
    Put32(c.out, 16, static_cast<uint32_t>(Heap::kPage));
    return kStatusOk;
}

// Works in three passes: check all entries, reserve all heap space, then register the allocations.
// Nothing is registered before the first two have succeeded, so a refused request leaves no
// half-made group behind.
uint32_t CreateAllocations(Call& c) {
    State& s = c.s;
    Device* d = DeviceAt(c, 8);
    uint32_t resource = Get32(c.in, 12);
    uint32_t count = Get32(c.in, 16);
    uint64_t entries = Get64(c.in, 24);
    if (!d || count == 0 || count > kMaxAllocsPerRequest || entries == 0)
        return kStatusInvalid;
    // A nonzero resource adds the new allocations to an existing one, whose device may be another
    // one on the same card. Zero skips this check.
    auto res = s.resources.find(resource);
    if (resource != 0 && (res == s.resources.end() || !FindDevice(s, res->second.device, c.card)))
        return kStatusInvalid;
    uint8_t* e0 = static_cast<uint8_t*>(Ptr(entries));
    struct Want {
        uint64_t size, alignment;
        const uint8_t* desc;
        uint32_t descSize;
    } want[kMaxAllocsPerRequest];
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = e0 + i * kAllocEntryBytes;
        uint64_t desc = Get64(e, 16);
        uint32_t descSize = Get32(e, 24);
        // The size and alignment words read below end at byte 32, so a shorter description cannot
        // hold them.
        if (desc == 0 || descSize < 32)
            return kStatusInvalid;
        const uint8_t* dp = static_cast<const uint8_t*>(Ptr(desc));
        uint64_t size = Get32(dp, 28);
        uint64_t align = Get32(dp, 24);
        if (size == 0)
            return kStatusInvalid;
        // A power of two shares no bit with the number below it: 0x1000 & 0xFFF is 0, but 0x1800 &
        // 0x17FF is 0x1000. Zero has to be excluded separately, as it would pass the bit test.
        bool pow2 = align != 0 && (align & (align - 1)) == 0;
        // An alignment that is zero, not a power of two or above 16 MiB falls back to one page
        // instead of failing the request. The description length is capped so that the later copy
        // fits its fixed-size buffer.
        want[i] = Want{size, pow2 && align <= (16u << 20) ? align : Heap::kPage, dp,
                       descSize < kDescriptionBytes ? descSize : kDescriptionBytes};
    }
    // Tested after the entries, so a malformed request is answered as invalid even when the heap
    // is not ready.
    if (!s.heap.Ready())
        return kStatusOutOfMemory;
    uint64_t offsets[kMaxAllocsPerRequest];
    for (uint32_t i = 0; i < count; ++i) {
        if (!s.heap.Allocate(want[i].size, want[i].alignment, &offsets[i])) {
            // Gives back what this request has reserved so far. If entry 2 fails, entries 0 and 1
            // are released and the failed one is left out.
            for (uint32_t j = 0; j < i; ++j)
                s.heap.Release(offsets[j], want[j].size);
            return kStatusOutOfMemory;
        }
    }
    // Bit 0 of in+44 asks for a new resource around the allocations. Without it and without a
    // given resource they stand alone, with resource 0.
    if (resource == 0 && (Get32(c.in, 44) & 1)) {
        resource = s.NewHandle();
        s.resources[resource] = Resource{resource, d->handle, {}, {}};
    }
    for (uint32_t i = 0; i < count; ++i) {
        Allocation a;
        a.handle = s.NewHandle();
        a.device = d->handle;
        a.resource = resource;
        a.offset = offsets[i];
        a.size = want[i].size;
        a.alignment = static_cast<uint32_t>(want[i].alignment);
        // Padded with zeros to the full length, so later readers can use fixed offsets even if the
        // caller gave just 32 bytes.
        a.description.assign(kDescriptionBytes, 0);
        std::memcpy(a.description.data(), want[i].desc, want[i].descSize);
        // The range has the rounded-up size, while the allocation keeps the size that was asked
        // for.
        s.ranges[a.offset] = HeapRange{Heap::RoundUp(a.size), 0, true};
        if (resource != 0)
            s.resources[resource].allocations.push_back(a.handle);
        Put32(e0 + i * kAllocEntryBytes, 0, a.handle);
        // Must come before the move below, which takes the description out of a.
        PublishAllocation(s.heap.Fd(), a);
        s.allocations[a.handle] = std::move(a);
    }
    Put32(c.out, 12, resource);
    return kStatusOk;
}

// Has two forms: without a handle array the whole resource goes, with one the listed allocations
// go and the resource word is not used.
uint32_t DestroyAllocations(Call& c) {
    State& s = c.s;
    Device* d = DeviceAt(c, 8);
    uint32_t resource = Get32(c.in, 12);
    uint64_t array = Get64(c.in, 16);
    uint32_t count = Get32(c.in, 24);
    if (!d)
        return kStatusInvalid;
    if (array == 0 || count == 0) {
        if (resource == 0)
            return kStatusOk;  // a resource without kernel object: nothing to destroy
        // The resource form demands the owning device itself; the exception for other clients'
        // allocations applies to the list form.
        auto res = s.resources.find(resource);
        if (resource == 0 || res == s.resources.end() || res->second.device != d->handle)
            return kStatusInvalid;
        DestroyResource(s, resource);
        return kStatusOk;
    }
    if (count > kMaxAllocsPerRequest)
        return kStatusInvalid;
    const uint8_t* handles = static_cast<const uint8_t*>(Ptr(array));
    // All handles are checked before the first is destroyed, so one bad handle leaves the whole
    // list untouched.
    for (uint32_t i = 0; i < count; ++i) {
        Allocation* a = FindAllocation(s, Get32(handles, 4 * i), c.card);
        if (!a || !AllocationUsableBy(s, *a, *d))
            return kStatusInvalid;
    }
    // Another client's allocation is only closed: it stays with its device.
    for (uint32_t i = 0; i < count; ++i)
        if (FindAllocation(s, Get32(handles, 4 * i), c.card)->device == d->handle)
            DestroyAllocation(s, Get32(handles, 4 * i));
    return kStatusOk;
}

uint32_t LockAllocation(Call& c) {
    Device* d = DeviceAt(c, 8);
    Allocation* a = FindAllocation(c.s, Get32(c.in, 12), c.card);
    if (!d || !a || !AllocationUsableBy(c.s, *a, *d))
        return kStatusInvalid;
    // Counted before the handle may change, because LockAnswerHandle copies the record and the
    // count has to travel with it.
    a->lockCount++;
    const uint32_t handle = LockAnswerHandle(c.s, a->handle);
    // Looked up again, since the old pointer may refer to a record that has just been erased. The
    // heap offset is the same under either handle.
    a = &c.s.allocations[handle];
    Put32(c.out, 12, handle);
    Put64(c.out, 40, reinterpret_cast<uintptr_t>(c.s.heap.Base() + a->offset));
    return kStatusOk;
}

uint32_t UnlockAllocation(Call& c) {
    Device* d = DeviceAt(c, 8);
    uint32_t count = Get32(c.in, 12);
    uint64_t array = Get64(c.in, 24);
    if (!d || count == 0 || count > kMaxAllocsPerRequest || array == 0)
        return kStatusInvalid;
    const uint8_t* handles = static_cast<const uint8_t*>(Ptr(array));
    // Checks the whole list first, so a bad handle at the end does not leave the earlier counts
    // lowered.
    for (uint32_t i = 0; i < count; ++i) {
        Allocation* a = FindAllocation(c.s, Get32(handles, 4 * i), c.card);
        if (!a || !AllocationUsableBy(c.s, *a, *d))
            return kStatusInvalid;
    }
    for (uint32_t i = 0; i < count; ++i) {
        Allocation* a = FindAllocation(c.s, Get32(handles, 4 * i), c.card);
        // The count stops at zero instead of wrapping. A handle listed twice is lowered twice: a
        // count of 1 ends at 0, not at a huge number.
        if (a->lockCount > 0)
            a->lockCount--;
    }
    return kStatusOk;
}

// The resource's device has to be on this card but need not be the caller's, which is how a
// resource of another client is opened. The answer goes into the caller's record and names the
// first allocation alone.
uint32_t OpenResource(Call& c) {
    Device* d = DeviceAt(c, 8);
    auto res = c.s.resources.find(Get32(c.in, 12));
    uint64_t record = Get64(c.in, 32);
    if (!d || res == c.s.resources.end() || !FindDevice(c.s, res->second.device, c.card) || record == 0 ||
        res->second.allocations.empty())
        return kStatusInvalid;
    uint8_t* r = static_cast<uint8_t*>(Ptr(record));
    const Allocation& a = c.s.allocations[res->second.allocations.front()];
    uint64_t desc = Get64(r, 8);
    uint32_t size = Get32(r, 16);
    // The description is optional: a null address or a zero size skips it, and a small buffer
    // receives just its beginning.
    if (desc != 0 && size != 0)
        std::memcpy(Ptr(desc), a.description.data(), size < kDescriptionBytes ? size : kDescriptionBytes);
    Put32(r, 0, a.handle);
    return kStatusOk;
}

uint32_t AllocationInfo(Call& c) {
    Device* d = DeviceAt(c, 8);
    Allocation* a = FindAllocation(c.s, Get32(c.in, 12), c.card);
    if (!d || !a)
        return kStatusInvalid;
    // The size came from a 32-bit description word, so this cast loses nothing.
    Put32(c.out, 4, static_cast<uint32_t>(a->size));
    Put32(c.out, 8, static_cast<uint32_t>(GpuAddress(a->offset)));
    Put32(c.out, 12, static_cast<uint32_t>(a->offset));
    Put32(c.out, 16, a->alignment);
    Put32(c.out, 20, Get32(a->description.data(), 44));
    Put32(c.out, 24, a->lockCount);
    Put32(c.out, 28, 0);
    return kStatusOk;
}

// The starting value is read from the caller's record at +8 and the new handle is written back at
// +0 of the same record, not into the output block.
uint32_t CreateSyncObject(Call& c) {
    Device* d = DeviceAt(c, 8);
    uint64_t record = Get64(c.in, 16);
    if (!d || record == 0 || Get32(c.in, 24) < kSyncRecordBytes)
        return kStatusInvalid;
    uint8_t* r = static_cast<uint8_t*>(Ptr(record));
    SyncObject so;
    so.handle = c.s.NewHandle();
    so.device = d->handle;
    so.value = Get64(r, 8);
    c.s.syncObjects[so.handle] = so;
    Put32(r, 0, so.handle);
    return kStatusOk;
}

// Code 29 destroys a sync object when in+8 names a device and signals it
// (advances its value by one) when in+8 names an engine context.
uint32_t DestroyOrSignalSyncObject(Call& c) {
    auto it = c.s.syncObjects.find(Get32(c.in, 12));
    if (it == c.s.syncObjects.end() || !SyncUsable(c, it->second))
        return kStatusInvalid;
    // The context is tried first, so a signal never reaches the destroy path. A value of 7 becomes
    // 8, which a wait for 8 then finds reached.
    if (FindContext(c.s, Get32(c.in, 8), c.card)) {
        it->second.value++;
        return kStatusOk;
    }
    Device* d = DeviceAt(c, 8);
    // An object without a device can be destroyed through any device of the card, an owned one
    // just through its owner.
    if (!d || (it->second.device != 0 && it->second.device != d->handle))
        return kStatusInvalid;
    c.s.syncObjects.erase(it);
    return kStatusOk;
}

// The record holds the count at +0, the handles from +12 and the 64-bit target values from +144.
uint32_t WaitSyncObjects(Call& c) {
    uint64_t record = Get64(c.in, 16);
    if (!FindContext(c.s, Get32(c.in, 8), c.card) || record == 0 || Get32(c.in, 24) < kWaitRecordBytes)
        return kStatusInvalid;
    const uint8_t* r = static_cast<const uint8_t*>(Ptr(record));
    uint32_t count = Get32(r, 0);
    if (count == 0 || count > kMaxWaitObjects)
        return kStatusInvalid;
    bool reached = true;
    for (uint32_t i = 0; i < count; ++i) {
        auto it = c.s.syncObjects.find(Get32(r, 12 + 4 * i));
        if (it == c.s.syncObjects.end() || !SyncUsable(c, it->second))
            return kStatusInvalid;
        // An unreached value does not end the loop, so a bad handle further on is still answered
        // as invalid. Values 5 and 2 against targets 5 and 3 give a timeout, because all targets
        // must be reached.
        reached = reached && it->second.value >= Get64(r, 144 + 8 * i);
    }
    // Nothing runs later: a value not reached now is never reached.
    return reached ? kStatusOk : kStatusTimeout;
}

uint32_t FenceValue(Call& c) {
    uint64_t record = Get64(c.in, 16);
    if (!DeviceAt(c, 8) || record == 0 || Get32(c.in, 24) < kFenceRecordBytes)
        return kStatusInvalid;
    uint8_t* r = static_cast<uint8_t*>(Ptr(record));
    auto it = c.s.syncObjects.find(Get32(r, 4));
    if (it == c.s.syncObjects.end() || !SyncUsable(c, it->second))
        return kStatusInvalid;
    switch (Get32(r, 0)) {
    case 1:
        // A plain store that can also lower the value, after which a wait that would have passed
        // can time out.
        it->second.value = Get64(r, 8);
        return kStatusOk;
    case 2:
        Put64(r, 8, it->second.value);
        return kStatusOk;
    default:
        return kStatusInvalid;
    }
}

// The result becomes the first output word, so a refused escape is still a completed request. An
// unlisted code answers not supported.
uint32_t Dispatch(Call& c, uint32_t code) {
    switch (code) {
    case kEscQueryAdapter:
        return QueryAdapter(c);
    case kEscDestroyDevice:
        return DestroyDeviceEsc(c);
    case kEscCreateDevice:
        return CreateDevice(c);
    case kEscCreateContext:
        return CreateContext(c);
    case kEscDestroyContext:
        return DestroyContextEsc(c);
    case kEscGetHwContext:
        return GetHwContext(c);
    case kEscCreateAllocations:
        return CreateAllocations(c);
    case kEscDestroyAllocations:
        return DestroyAllocations(c);
    case kEscLockAllocation:
        return LockAllocation(c);
    case kEscUnlockAllocation:
        return UnlockAllocation(c);
    case kEscRender:
        return HandleRender(c.s, c.card, c.in, 0, false);
    // Succeeds without reading its input or changing state.
    case kEscFlushEngine:
        return kStatusOk;
    case kEscGetPrimary:
        if (!AdapterOk(c, 8))
            return kStatusInvalid;
        Put32(c.out, 16, c.s.config.cards[c.card].primarySurface);  // 0: none shared
        return kStatusOk;
    case kEscOpenResource:
        return OpenResource(c);
    // These codes just have their handles checked; success changes nothing.
    case kEscDeviceChanged:
    case kEscSwapLocalVid:
        return DeviceAt(c, 8) ? kStatusOk : kStatusInvalid;
    case kEscAddHwCtxBuffer:
    case kEscRemoveHwCtxBuffer:
        return AdapterOk(c, 8) && DeviceAt(c, 12) ? kStatusOk : kStatusInvalid;
    case kEscPrivate:
        return HandlePrivateEscape(c.s, c.card, c.in, c.out);
    case kEscAllocationInfo:
        return AllocationInfo(c);
    case kEscCreateSyncObject:
        return CreateSyncObject(c);
    case kEscDestroySyncObject:
        return DestroyOrSignalSyncObject(c);
    case kEscWaitSyncObjects:
        return WaitSyncObjects(c);
    case kEscMediaStreamCounter:
        // Raised before it is answered, so successive calls on a card see rising numbers.
        Put64(c.out, 16, ++c.s.cards[c.card].mscCounter);
        return kStatusOk;
    case kEscHyperDecode:
        // The low two bits move up by two: an input of 3 answers 12, and 6 answers 8 because its
        // bit 2 is dropped.
        c.out[8] = static_cast<uint8_t>((c.in[8] & 3) << 2);
        return kStatusOk;
    case kEscSnoopOnly:
        Put32(c.out, 8, c.s.config.snoopOnly);
        return kStatusOk;
    case kEscFenceValue:
        return FenceValue(c);
    default:
        return kStatusNotSupported;
    }
}

}  // namespace

// A negative return means the request itself failed; otherwise the result is 0 and the driver's
// verdict is in the status word.
int HandleEscape(State& s, FileObject& node, void* arg, Request* rec) {
    if (!arg)
        return -EFAULT;
    // The request code announces 8 bytes; the header is 24.
    uint8_t header[kEscapeHeaderBytes];
    std::memcpy(header, arg, sizeof header);
    uint64_t inAddr = Get64(header, 8);
    uint64_t outAddr = Get64(header, 16);
    if (inAddr == 0 || outAddr == 0)
        return -EFAULT;
    if (Get32(header, 0) != kBlockBytes || Get32(header, 4) != kBlockBytes)
        return -EINVAL;
    uint8_t in[kBlockBytes];
    uint8_t out[kBlockBytes];
    // The output block is read in as well, so the bytes no handler sets go back unchanged.
    std::memcpy(in, Ptr(inAddr), sizeof in);
    std::memcpy(out, Ptr(outAddr), sizeof out);
    uint32_t code = Get32(in, 0);
    // Recorded before the fault checks, so a request that is made to fail still shows its code in
    // the record.
    rec->escapeCode = code;
    if (code == kEscPrivate) {
        rec->privateWords[0] = Get32(in, 24);
        rec->privateWords[1] = Get32(in, 28);
    }
    // This fault ends the request before the output block is written back, so the caller's status
    // word stays as it was. A fault without an error number gives EIO.
    if (const Fault* f = MatchFault(s, Fault::Escape, code))
        return -(f->err ? f->err : EIO);
    uint32_t status;
    // This fault replaces the handler: the status comes from the fault and no answer fields are
    // filled in. A render is still passed on, together with that status.
    if (const Fault* f = MatchFault(s, Fault::EscapeStatus, code)) {
        status = f->status;
        if (code == kEscRender)
            HandleRender(s, node.card, in, status, true);
    } else {
        Call c{s, node, node.card, in, out};
        status = Dispatch(c, code);
    }
    Put32(out, 0, status);
    std::memcpy(Ptr(outAddr), out, sizeof out);
    rec->status = status;
    return 0;
}

}  // namespace qvemu
