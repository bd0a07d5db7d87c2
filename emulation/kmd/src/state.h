// Everything the emulated kernel driver knows: the configuration, the open
// files (card nodes, fence and shared-buffer descriptors), the kernel objects
// behind the handles it gives out, the records of the test interface and the
// faults to inject. One mutex guards all of it; every entry point takes it
// through StateLock.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "heap.h"
#include "periphery.h"
#include "qv_kmd_emul.h"

namespace qvemu {

// Identity of the object a descriptor refers to.
struct FileKey {
    uint64_t dev = 0;
    uint64_t ino = 0;
    bool operator<(const FileKey& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
    bool operator==(const FileKey& o) const { return dev == o.dev && ino == o.ino; }
};

enum class FileKind { Node, Fence, Buffer, Ipc };

// What a fence waits for: the value at a fence slot of the kernel.
struct FencePoint {
    uint32_t address = 0;   // GPU address of the slot
    uint64_t value = 0;
};

struct FileObject {
    uint64_t id = 0;
    FileKind kind = FileKind::Node;
    int card = -1;        // node: its card; fence/buffer: the card it came from
    int anchorFd = -1;    // the driver's own descriptor of the object
    FileKey key;
    size_t callerFds = 0; // descriptors of the caller known to refer to it
    // Fence.
    uint64_t fenceValue = 0;
    uint32_t fenceAddress = 0;
    bool signalled = true;
    std::vector<FencePoint> pending;  // points not reached yet (empty once signalled)
    size_t attachments = 0;   // buffers holding it as a fence
    // Shared buffer.
    uint32_t allocation = 0;
    uint64_t readFence = 0;   // file ids, 0 for none
    uint64_t writeFence = 0;
    std::vector<uint8_t> privateData;
};

struct Device {
    uint32_t handle = 0;
    int card = 0;
    uint64_t owner = 0;   // file id of the node it was made on
    bool foreign = false; // another client's device, made for a test (foreign.cpp)
};

// One register of the copy engine (block 1) with the patch entry of the
// value dword that last set it (an address register names its allocation
// that way).
struct CopyEngineRegister {
    uint32_t value = 0;
    bool patched = false;
    uint32_t allocation = 0;
    uint32_t offset = 0;
};
constexpr uint32_t kCopyEngineBlock = 1;
constexpr uint32_t kCopyEngineRegisters = 21;

struct Context {
    uint32_t handle = 0;
    uint32_t device = 0;
    int card = 0;
    uint32_t engine = 0;
    std::vector<uint8_t> commands;   // host memory handed to the caller
    std::vector<uint8_t> allocationList;
    std::vector<uint8_t> patchList;
    std::vector<uint8_t> syncList;
    uint32_t allocationEntries = 0;
    uint32_t patchEntries = 0;
    uint32_t syncEntries = 0;
    // Zero when the context is made; kept across its submissions.
    CopyEngineRegister copyEngine[kCopyEngineRegisters];
};

// A range of heap pages with the client mappings that still show it; it is
// returned to the heap once its allocation is gone and nothing maps it.
struct HeapRange {
    uint64_t bytes = 0;
    size_t mappings = 0;
    bool live = true;
};

struct Allocation {
    uint32_t handle = 0;
    uint32_t device = 0;
    uint32_t resource = 0;
    uint64_t offset = 0;      // heap offset (also the mapping offset)
    uint64_t size = 0;        // bytes asked by the description
    uint32_t alignment = 0;
    uint32_t lockCount = 0;
    std::vector<uint8_t> description;
};

struct Resource {
    uint32_t handle = 0;
    uint32_t device = 0;
    std::vector<uint32_t> allocations;
    std::vector<uint8_t> privateData;  // of a foreign resource
};

struct SyncObject {
    uint32_t handle = 0;
    uint32_t device = 0;      // 0: made by a test
    uint64_t value = 0;
};

struct DiContext {
    uint32_t handle = 0;
    uint32_t device = 0;
    uint32_t index = 0;
};

struct Drawable {
    uint32_t handle = 0;
    int card = 0;
    uint64_t owner = 0;
    uint32_t values[2] = {0, 0};
    uint32_t state = 1;
};

struct CardState {
    uint32_t adapter = 0;
    uint32_t fence[8] = {};     // last video fence value per type
    uint64_t vsyncCounter = 0;  // the count (Hold, Step) or the offset over the clock (Clock)
    uint64_t mscCounter = 0;
    uint32_t vcpHolders[2] = {0, 0};
    VideoDamage damage;
    std::vector<uint32_t> damageReports;
    // The VPP engine's register file, kept across blocks (TRB1 uses the first
    // 63), and whether a chunk since the last job ran past it or the buffer.
    uint32_t vppRegisters[262] = {};
    bool vppMalformed = false;
    // Registers the 3D engine's register stores read (block << 8 | register),
    // set by tests; zero when unset.
    std::map<uint32_t, StoreRegister> storeRegisters;
    LumetCardState lumet;
};

struct ClientMapping {
    size_t length = 0;
    uint64_t range = 0;       // heap offset of its HeapRange
};

struct Fault {
    enum Kind { Ioctl, Escape, EscapeStatus, Private } kind = Ioctl;
    unsigned long code = 0;   // ioctl code or escape code
    uint32_t word0 = 0, word1 = 0;
    int nth = 0;
    int seen = 0;
    int err = 0;
    uint32_t status = 0;
    bool spent = false;
};

struct State {
    Config config;
    std::vector<CardState> cards;
    Heap heap;
    uint32_t nextHandle = 0x10000;
    uint64_t nextFileId = 1;
    uint64_t fenceSerial = 0;

    std::map<FileKey, uint64_t> byKey;
    std::map<uint64_t, FileObject> files;
    std::map<int, uint64_t> fds;          // caller descriptor -> file id
    std::map<int, FileKey> staleFds;      // descriptors of objects dropped by Reset
    std::set<FileKey> staleKeys;

    std::map<uint32_t, Device> devices;
    std::map<uint32_t, Context> contexts;
    std::map<uint32_t, Allocation> allocations;
    std::map<uint32_t, Resource> resources;
    std::map<uint32_t, SyncObject> syncObjects;
    std::map<uint32_t, DiContext> diContexts;
    std::map<uint32_t, Drawable> drawables;
    std::map<uint32_t, uint64_t> drawingContexts;  // handle -> owner file id
    std::map<uint32_t, uint32_t> drawableSurfaces;
    std::map<uint32_t, DrawableSize> drawableSizes;  // a test's answers by hardware drawable
    std::map<uint64_t, HeapRange> ranges;          // heap offset -> range
    std::map<uintptr_t, ClientMapping> mappings;   // client address -> mapping

    std::deque<Request> requests;
    std::deque<Submission> submissions;
    std::deque<PerfEvent> perfEvents;
    std::deque<Present> presents;
    uint64_t gpuClock = 0;                // last time stamp the GPU wrote
    std::vector<Fault> faults;
    std::map<int, int> refusedOpens;   // card (-1 all) -> errno
    bool gpuHang = false;
    uint64_t vsyncEpochNs = 0;         // monotonic time the clock-driven counters count from
    std::set<uint32_t> newHandleOnLock;   // allocations whose next lock answers a new handle
    uint32_t vppWarned = 0;            // VppReason bits already reported on standard error
    IpcState ipc;                      // the IPC device's answers and requests

    uint32_t NewHandle();
};

// The vertical-blank count of a card now, by the configured mode (no step).
uint64_t VsyncNow(const State& s, int card);
// Makes the count of a card equal to value (the clock goes on from there).
void VsyncSet(State& s, int card, uint64_t value);
uint64_t MonotonicNs();

// Holds the driver's mutex; the state is made (configured from the
// environment) on first use.
class StateLock {
public:
    StateLock();
    ~StateLock();
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;
    State& operator*() const { return *state_; }
    State* operator->() const { return state_; }

private:
    State* state_;
};

// True when some emulated descriptor or mapping exists, so that a call on an
// unknown descriptor or address needs a closer look (lock-free).
bool AnyObjects();

// --- Operations on the locked state (state.cpp) ---
void InstallConfig(State& s, const Config& config);
// Identity of a descriptor; false when it cannot be read.
bool KeyOf(int fd, FileKey* key);
FileObject* FileOf(State& s, int fd);
// A new file object with its anchor descriptor; null (errno set) on failure.
FileObject* NewFile(State& s, FileKind kind, int card, const char* name);
// A caller descriptor of a file object (tracked), -1/errno on failure.
int GiveDescriptor(State& s, FileObject& f, bool cloexec);
// A caller descriptor was closed (or replaced); drops the object when it was
// the last reference.
void ForgetDescriptor(State& s, int fd);
void ReleaseFileIfUnused(State& s, uint64_t id);

Device* FindDevice(State& s, uint32_t handle, int card);
Context* FindContext(State& s, uint32_t handle, int card);
Allocation* FindAllocation(State& s, uint32_t handle, int card);
void DestroyDevice(State& s, uint32_t handle);
void DestroyContext(State& s, uint32_t handle);
void DestroyAllocation(State& s, uint32_t handle);
void DestroyResource(State& s, uint32_t handle);
// Foreign objects (foreign.cpp): whether the device may use the allocation
// (its own, or one of another client's device), and the handle a lock
// answers (a new one, with the allocation moved to it, when a test asked).
bool AllocationUsableBy(State& s, const Allocation& a, const Device& d);
uint32_t LockAnswerHandle(State& s, uint32_t handle);
uint64_t GpuAddress(uint64_t heapOffset);
// A descriptor the driver keeps for itself (anchors, the heap).
bool IsInternalFd(const State& s, int fd);
// Client mappings of [start, start + length) are gone.
void ForgetMappings(State& s, uintptr_t start, size_t length);

void RecordRequest(State& s, const Request& r);
void RecordSubmission(State& s, Submission&& sub);
// One accepted submission on an engine context, counted for the process (not
// reset by Reset); submission_counts.cpp writes the counts at exit.
void CountSubmission(State& s, uint32_t engine);
// The fault to apply to this call, if any (advances the counters).
const Fault* MatchFault(State& s, Fault::Kind kind, unsigned long code, uint32_t w0 = 0, uint32_t w1 = 0);

// Emitted once per problem on standard error, prefixed with the library name.
void Warn(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// --- Request handling ---
// ioctl on an emulated descriptor; returns 0 or -errno.
int HandleIoctl(State& s, FileObject& f, unsigned long code, void* arg);
// The escape request (24-byte header); returns 0 or -errno.
int HandleEscape(State& s, FileObject& node, void* header, Request* rec);
// Escape 20 on the copied blocks; returns the status.
uint32_t HandlePrivateEscape(State& s, int card, const uint8_t* in, uint8_t* out);
// Escape 10: record and retire one submission; returns the status.
uint32_t HandleRender(State& s, int card, const uint8_t* in, uint32_t forcedStatus, bool forced);

// --- Fence descriptors (fences.cpp) ---
// Requests on the card node and on a fence descriptor; 0 or -errno.
int CreateFenceFd(State& s, int card, uint8_t* rec);
int FenceRequest(State& s, FileObject& fence, uint32_t code, uint8_t* rec);
// The kernel's 64-bit fence slot at a GPU address, or null.
uint64_t* FenceSlot(State& s, uint32_t gpuAddress);
// Marks the fences whose points the GPU has now reached as signalled.
void RetireFences(State& s);
// Keeps the latest records of a kind.
template <typename T>
void Keep(std::deque<T>& records, T&& record, size_t most) {
    records.push_back(std::move(record));
    while (records.size() > most)
        records.pop_front();
}

}  // namespace qvemu
