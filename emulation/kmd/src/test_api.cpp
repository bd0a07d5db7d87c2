// The test interface of qv_kmd_emul.h.
#include <cerrno>

#include "codec_engine.h"
#include "state.h"

namespace qvemu {

void Reset(const Config& config) {
    StateLock s;
    InstallConfig(*s, config);
}

const Config& CurrentConfig() {
    StateLock s;
    return s->config;
}

// The range constructor copies the records, so the returned vector stays as it was when later
// requests are recorded or ClearRecords runs.
std::vector<Request> Requests() {
    StateLock s;
    return std::vector<Request>(s->requests.begin(), s->requests.end());
}

std::vector<Submission> Submissions() {
    StateLock s;
    return std::vector<Submission>(s->submissions.begin(), s->submissions.end());
}

void SetStoreRegister(int card, uint32_t block, uint32_t reg, uint32_t value, uint32_t step) {
    StateLock s;
    // Out-of-range arguments leave the state unchanged. The limit on reg also keeps it within the
    // low eight bits of the key built below, so two different pairs cannot share a key.
    if (card < 0 || static_cast<size_t>(card) >= s->cards.size() || block > 63 || reg > 255)
        return;
    // Block 2 with register 0x10 gives key 0x210. Setting the same register again replaces both
    // its value and its step.
    s->cards[card].storeRegisters[(block << 8) | reg] = StoreRegister{value, step};
}

// Empties what has been recorded, including each card's damage reports, but leaves configured
// faults, live objects and register settings alone; ClearFaults is the counterpart for faults.
void ClearRecords() {
    StateLock s;
    s->requests.clear();
    s->submissions.clear();
    s->perfEvents.clear();
    s->presents.clear();
    for (CardState& c : s->cards)
        c.damageReports.clear();
    ClearCodecJobs();
}

namespace {

// Shared tail of the four Fail functions. Each call appends, so a second fault for the same code
// is added beside the first instead of replacing it.
void AddFault(Fault f) {
    StateLock s;
    // Negative positions collapse to 0, so nth = -3 and nth = 0 store the same fault.
    if (f.nth < 0)
        f.nth = 0;
    s->faults.push_back(f);
}

}  // namespace

void FailIoctl(unsigned long code, int nth, int err) {
    Fault f;
    f.kind = Fault::Ioctl;
    // Only the low 32 bits of the request code are kept for the fault.
    f.code = static_cast<uint32_t>(code);
    f.nth = nth;
    f.err = err;
    AddFault(f);
}

void FailEscape(uint32_t escapeCode, int nth, int err) {
    Fault f;
    f.kind = Fault::Escape;
    f.code = escapeCode;
    f.nth = nth;
    f.err = err;
    AddFault(f);
}

// Fills in status and leaves err at the default of Fault, the reverse of FailEscape.
void FailEscapeStatus(uint32_t escapeCode, int nth, uint32_t status) {
    Fault f;
    f.kind = Fault::EscapeStatus;
    f.code = escapeCode;
    f.nth = nth;
    f.status = status;
    AddFault(f);
}

// Identifies the escape by its two words instead of by code, which keeps its default.
void FailPrivateEscape(uint32_t word0, uint32_t word1, int nth, uint32_t status) {
    Fault f;
    f.kind = Fault::Private;
    f.word0 = word0;
    f.word1 = word1;
    f.nth = nth;
    f.status = status;
    AddFault(f);
}

void RefuseOpen(int card, int err) {
    StateLock s;
    // Every negative card shares the key -1, and an err of 0 becomes EACCES, so a stored refusal
    // never carries error 0: RefuseOpen(-5, 0) stores EACCES under -1. A repeated call for one
    // card overwrites its error.
    s->refusedOpens[card < 0 ? -1 : card] = err ? err : EACCES;
}

void SetGpuHang(bool hung) {
    StateLock s;
    s->gpuHang = hung;
}

// Also undoes RefuseOpen and SetGpuHang, not just the list built by AddFault. Records already
// taken remain.
void ClearFaults() {
    StateLock s;
    s->faults.clear();
    s->refusedOpens.clear();
    s->gpuHang = false;
}

size_t LiveAllocations() {
    StateLock s;
    return s->allocations.size();
}

size_t LiveContexts() {
    StateLock s;
    return s->contexts.size();
}

size_t LiveDevices() {
    StateLock s;
    return s->devices.size();
}

size_t LiveSyncObjects() {
    StateLock s;
    return s->syncObjects.size();
}

size_t OpenDescriptors() {
    StateLock s;
    return s->fds.size();
}

// Returns a pointer straight into the heap, not a copy, so writes through it change the
// allocation's contents. An unknown handle and a heap that is not ready both give null with a size
// of 0; size itself may be null.
void* AllocationMemory(uint32_t handle, size_t* size) {
    StateLock s;
    auto it = s->allocations.find(handle);
    if (it == s->allocations.end() || !s->heap.Ready()) {
        if (size)
            *size = 0;
        return nullptr;
    }
    if (size)
        *size = static_cast<size_t>(it->second.size);
    return s->heap.Base() + it->second.offset;
}

uint64_t AllocationGpuAddress(uint32_t handle) {
    StateLock s;
    auto it = s->allocations.find(handle);
    return it == s->allocations.end() ? 0 : GpuAddress(it->second.offset);
}

// This is the same offset that AllocationMemory adds to the heap base and AllocationGpuAddress
// converts. An unknown handle gives 0.
uint64_t AllocationMapOffset(uint32_t handle) {
    StateLock s;
    auto it = s->allocations.find(handle);
    return it == s->allocations.end() ? 0 : it->second.offset;
}

uint32_t CreateSyncObject(uint64_t value) {
    StateLock s;
    SyncObject so;
    so.handle = s->NewHandle();
    so.value = value;
    s->syncObjects[so.handle] = so;
    return so.handle;
}

// On an unknown handle the output is left untouched. Passing null for value turns the call into a
// plain existence check.
bool SyncObjectValue(uint32_t handle, uint64_t* value) {
    StateLock s;
    auto it = s->syncObjects.find(handle);
    if (it == s->syncObjects.end())
        return false;
    if (value)
        *value = it->second.value;
    return true;
}

uint32_t FenceValue(int card, uint32_t type) {
    StateLock s;
    // A bad card or type reads as 0, which a caller cannot tell from a fence whose value is 0.
    if (card < 0 || static_cast<size_t>(card) >= s->cards.size() || type >= 8)
        return 0;
    return s->cards[card].fence[type];
}

void SetFenceValue(int card, uint32_t type, uint32_t value) {
    StateLock s;
    if (card >= 0 && static_cast<size_t>(card) < s->cards.size() && type < 8)
        s->cards[card].fence[type] = value;
}

void SetDrawableSurface(uint32_t xDrawable, uint32_t surfaceHandle) {
    StateLock s;
    // Handle 0 means no surface: it removes the mapping instead of storing a zero.
    if (surfaceHandle == 0)
        s->drawableSurfaces.erase(xDrawable);
    else
        s->drawableSurfaces[xDrawable] = surfaceHandle;
}

}  // namespace qvemu

namespace qvemu {

namespace {
// With no cards configured, every index fails, including 0.
bool CardOk(const State& s, int card) { return card >= 0 && static_cast<size_t>(card) < s.cards.size(); }
}  // namespace

std::vector<PerfEvent> PerfEvents() {
    StateLock s;
    return std::vector<PerfEvent>(s->perfEvents.begin(), s->perfEvents.end());
}

std::vector<Present> Presents() {
    StateLock s;
    return std::vector<Present>(s->presents.begin(), s->presents.end());
}

void SetVideoDamage(int card, const VideoDamage& damage) {
    StateLock s;
    if (CardOk(*s, card))
        s->cards[card].damage = damage;
}

std::vector<uint32_t> VideoDamageReports(int card) {
    StateLock s;
    return CardOk(*s, card) ? s->cards[card].damageReports : std::vector<uint32_t>();
}

uint64_t VsyncCounter(int card) {
    StateLock s;
    return CardOk(*s, card) ? VsyncNow(*s, card) : 0;
}

void SetVsyncMode(VsyncMode mode) {
    StateLock s;
    std::vector<uint64_t> now;
    // All counters are read before the mode changes and written back afterwards, so the switch
    // itself does not make a card's count jump: a card that read 500 is set to 500 under the new
    // mode. Changing the mode first would make these readings depend on the new one.
    for (size_t i = 0; i < s->cards.size(); ++i)
        now.push_back(VsyncNow(*s, int(i)));
    s->config.vsync = mode;
    for (size_t i = 0; i < s->cards.size(); ++i)
        VsyncSet(*s, int(i), now[i]);
}

void SetVsyncCounter(int card, uint64_t value) {
    StateLock s;
    if (CardOk(*s, card))
        VsyncSet(*s, card, value);
}

// A size of zero is stored like any other; only ClearDrawableSize removes the entry.
void SetDrawableSize(uint32_t hwDrawable, const DrawableSize& size) {
    StateLock s;
    s->drawableSizes[hwDrawable] = size;
}

void ClearDrawableSize(uint32_t hwDrawable) {
    StateLock s;
    s->drawableSizes.erase(hwDrawable);
}

// Returns false and leaves value untouched when FenceSlot finds no slot for the address. As in
// SyncObjectValue, value may be null.
bool FenceSlotValue(uint32_t gpuAddress, uint64_t* value) {
    StateLock s;
    uint64_t* slot = FenceSlot(*s, gpuAddress);
    if (!slot)
        return false;
    if (value)
        *value = *slot;
    return true;
}

}  // namespace qvemu
