/*
 * Creates the driver's single state, hands it out under one mutex and decides when each emulated
 * object dies. Callers enter through StateLock, which configures the state on first use, and pass
 * the State on to the other functions, which take no lock themselves. A descriptor is recognised
 * by the device and inode behind it, so FileOf can match it to a file object whatever its number.
 * Lifetimes follow counts: a file object lives while caller descriptors or attachments hold it, a
 * heap range while its allocation or a client mapping does. Closing the last descriptor of a node
 * takes its devices, and whatever was made on them, along.
 */
#include "state.h"

#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <sys/mman.h>

#include "codec_engine.h"
#include "frame_publish.h"
#include "real.h"

namespace qvemu {
namespace {

// Constant-initialised only: the first call may come before any constructor
// of this library has run. The state is never destroyed, so that calls made
// by other libraries' destructors still find it.
pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
State* g_state = nullptr;
// Lets AnyObjects answer without the mutex. It is recomputed at each unlock, so it shows the state
// as the last holder left it.
std::atomic<bool> g_anyObjects{false};

constexpr size_t kMaxRequests = 100000;
constexpr size_t kMaxSubmissions = 4096;
constexpr size_t kMaxCards = 64;
constexpr uint32_t kMaxCommandBytes = 4 * 262143;  // header word 3 counts 18 bits of words

// Both bounds are allowed values; anything outside moves to the nearer one, with a warning that
// names the setting.
uint32_t Clamp(uint32_t v, uint32_t lo, uint32_t hi, const char* what) {
    if (v < lo || v > hi) {
        uint32_t c = v < lo ? lo : hi;
        Warn("%s %u out of range, using %u", what, v, c);
        return c;
    }
    return v;
}

}  // namespace

// The text is formatted into a fixed buffer first, so a message is cut at 511 characters. If
// formatting fails, nothing is printed.
void Warn(const char* fmt, ...) {
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    std::fprintf(stderr, "qv_kmd_emul: %s\n", line);
}

// Zero is never handed out, since it stands for "none" in fields such as an allocation's resource.
// After 0xFFFFFFFF the counter would become 0 and goes back to 0x10000 instead.
uint32_t State::NewHandle() {
    uint32_t h = nextHandle++;
    if (nextHandle == 0)
        nextHandle = 0x10000;
    return h;
}

// The mutex is not recursive: a thread that already holds a StateLock must not make a second one,
// or it waits for itself. Creation happens inside the lock, so two first callers cannot both make
// a state.
StateLock::StateLock() {
    pthread_mutex_lock(&g_mutex);
    if (!g_state) {
        g_state = new State;
        InstallConfig(*g_state, ConfigFromEnvironment());
    }
    state_ = g_state;
}

// The flag has to be computed before the unlock, while the three maps cannot change.
StateLock::~StateLock() {
    g_anyObjects.store(!state_->files.empty() || !state_->staleKeys.empty() || !state_->mappings.empty(),
                       std::memory_order_release);
    pthread_mutex_unlock(&g_mutex);
}

bool AnyObjects() { return g_anyObjects.load(std::memory_order_acquire); }

uint64_t GpuAddress(uint64_t heapOffset) { return heapOffset + Heap::kGpuBase; }

// Serves both the first setup and a later reset. The limits are applied to a copy, then all
// objects and records are dropped, and the copy is stored last.
void InstallConfig(State& s, const Config& in) {
    Config c = in;
    if (c.cards.size() > kMaxCards) {
        Warn("%zu cards asked, emulating %zu", c.cards.size(), kMaxCards);
        c.cards.resize(kMaxCards);
    }
    // Rounding down to whole words comes after the clamp and cannot go below the minimum, as 4096
    // is itself a multiple of 4; 5001 becomes 5000.
    c.commandBufferBytes = Clamp(c.commandBufferBytes, 4096, kMaxCommandBytes, "command buffer bytes") & ~3u;
    c.allocationListEntries = Clamp(c.allocationListEntries, 4, 1u << 20, "allocation-list entries");
    c.patchListEntries = Clamp(c.patchListEntries, 4, 1u << 20, "patch-list entries");
    c.syncObjectListEntries = Clamp(c.syncObjectListEntries, 1, 1u << 20, "sync-object-list entries");
    c.heapMegabytes = Clamp(c.heapMegabytes, 16, 3072, "heap megabytes");
    for (auto& card : c.cards) {
        if (card.deviceId == 0)
            card.deviceId = card.gen == ChipGen::TRB1 ? 0x3D02 : 0x3D04;
        // kNoActiveIga is let through unchanged; other values above 2 become 2.
        if (card.activeIga > 2 && card.activeIga != kNoActiveIga)
            card.activeIga = Clamp(card.activeIga, 0, 2, "active IGA");
        if (card.busId.size() > 64)
            card.busId.resize(64);
        if (card.driverName.size() > 64)
            card.driverName.resize(64);
    }
    if (c.blit3dSetup.size() > 31)
        c.blit3dSetup.resize(31);
    if (c.csBlitSetup.size() > 8)
        c.csBlitSetup.resize(8);

    // Drop every object; descriptors the caller still holds become stale.
    for (auto& entry : s.fds) {
        // This must run before the maps are cleared, as it needs both the descriptor's file id and
        // that file's key. A descriptor the caller still holds keeps the inode alive, so the key
        // goes on identifying it after the anchor is closed.
        auto it = s.files.find(entry.second);
        if (it != s.files.end()) {
            s.staleFds[entry.first] = it->second.key;
            s.staleKeys.insert(it->second.key);
        }
    }
    for (auto& entry : s.files)
        if (entry.second.anchorFd >= 0)
            real::Close(entry.second.anchorFd);
    // nextHandle and nextFileId are not reset, so a handle from before the reset does not soon
    // name a new object.
    s.fds.clear();
    s.files.clear();
    s.byKey.clear();
    s.devices.clear();
    s.contexts.clear();
    s.allocations.clear();
    s.resources.clear();
    s.syncObjects.clear();
    s.diContexts.clear();
    s.drawables.clear();
    s.drawingContexts.clear();
    s.drawableSurfaces.clear();
    s.drawableSizes.clear();
    s.ranges.clear();
    s.mappings.clear();  // client mappings stay valid memory of the heap
    s.requests.clear();
    s.submissions.clear();
    s.perfEvents.clear();
    s.presents.clear();
    s.faults.clear();
    s.refusedOpens.clear();
    s.newHandleOnLock.clear();
    s.gpuHang = false;
    s.ipc = IpcState{};
    ResetCodecEngines();

    uint64_t heapBytes = static_cast<uint64_t>(c.heapMegabytes) << 20;
    if (s.heap.Ready() && s.heap.Size() == heapBytes) {
        s.heap.Clear();
    } else {
        s.heap.Abandon();
        if (!s.heap.Init(heapBytes))
            Warn("cannot make %u MiB of allocation memory; allocations will fail", c.heapMegabytes);
    }
    // One CardState per configured card: functions such as VsyncNow use the same index into both
    // lists.
    s.cards.assign(c.cards.size(), CardState());
    s.config = c;
    s.vsyncEpochNs = MonotonicNs();
}

uint64_t MonotonicNs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

namespace {

// Vertical blanks since the epoch at the card's refresh (hundredths of a
// hertz; 0 counts as 60 Hz).
uint64_t ClockBlanks(const State& s, int card) {
    uint64_t refresh = s.config.cards[card].modeRefresh;
    if (refresh == 0)
        refresh = 6000;
    // The time is cut to whole milliseconds first. After one second at 6000 this gives 1000 * 6000
    // / 100000 = 60 blanks; after 20 ms it gives 1.
    uint64_t elapsed = MonotonicNs() - s.vsyncEpochNs;
    // elapsed * refresh / (100 * 1e9), without overflow for years of running.
    return (elapsed / 1000000ull) * refresh / 100000ull;
}

}  // namespace

// The card index is not checked here, so it must be a valid one. In Clock mode the stored counter
// is only an offset on top of the running clock.
uint64_t VsyncNow(const State& s, int card) {
    uint64_t base = s.cards[card].vsyncCounter;
    return s.config.vsync == VsyncMode::Clock ? base + ClockBlanks(s, card) : base;
}

// Stores the difference to the clock: with the clock at 100, a value of 150 stores 50, and
// VsyncNow adds the two again. The comparison keeps the unsigned subtraction from wrapping.
void VsyncSet(State& s, int card, uint64_t value) {
    uint64_t clock = s.config.vsync == VsyncMode::Clock ? ClockBlanks(s, card) : 0;
    s.cards[card].vsyncCounter = value >= clock ? value - clock : 0;
}

// Duplicates of a descriptor yield the same key, which is how descriptors are matched to one file
// object.
bool KeyOf(int fd, FileKey* key) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
        return false;
    key->dev = st.st_dev;
    key->ino = st.st_ino;
    return true;
}

// Compares what the descriptor refers to now (byKey) with what it was last known to be (fds), and
// corrects the record where they differ. A lookup can therefore change counts and even release
// another file. Id 0 means none, as file ids start at 1.
FileObject* FileOf(State& s, int fd) {
    if (s.files.empty() || fd < 0)
        return nullptr;
    FileKey key;
    if (!KeyOf(fd, &key))
        return nullptr;
    auto k = s.byKey.find(key);
    auto tracked = s.fds.find(fd);
    uint64_t id = k == s.byKey.end() ? 0 : k->second;
    if (tracked != s.fds.end() && tracked->second != id) {
        // The number was closed behind our back and now names something else.
        ForgetDescriptor(s, fd);
        tracked = s.fds.end();
    }
    if (id == 0)
        return nullptr;
    FileObject& f = s.files[id];
    if (tracked == s.fds.end()) {
        // A descriptor of ours that came by a road we do not see (inherited,
        // passed over a socket): count it from now on.
        s.fds[fd] = id;
        f.callerFds++;
    }
    return &f;
}

// Each file object is backed by a memory file of its own, whose inode gives it a distinct key. The
// new object has no caller descriptor yet; GiveDescriptor adds one.
FileObject* NewFile(State& s, FileKind kind, int card, const char* name) {
    int fd = static_cast<int>(syscall(SYS_memfd_create, name, MFD_CLOEXEC));
    if (fd < 0)
        return nullptr;
    FileKey key;
    if (!KeyOf(fd, &key)) {
        // The close may overwrite errno, and the caller is to see why the key could not be read.
        int e = errno;
        real::Close(fd);
        errno = e;
        return nullptr;
    }
    uint64_t id = s.nextFileId++;
    FileObject& f = s.files[id];
    f.id = id;
    f.kind = kind;
    f.card = card;
    f.anchorFd = fd;
    f.key = key;
    s.byKey[key] = id;
    // Should the new inode carry the number of a dropped object, the key now belongs to a live
    // file and no longer counts as stale.
    s.staleKeys.erase(key);
    return &f;
}

// The duplicate comes from the anchor, so it shares the file's key. On failure nothing has been
// counted.
int GiveDescriptor(State& s, FileObject& f, bool cloexec) {
    int fd = real::DupFrom(f.anchorFd, cloexec);
    if (fd < 0)
        return -1;
    s.staleFds.erase(fd);
    s.fds[fd] = f.id;
    f.callerFds++;
    return fd;
}

// Handles two separate records: the descriptor of an object dropped by a reset, and the tracked
// descriptor of a live one. The file object may be gone on return, so references to it must not be
// used afterwards.
void ForgetDescriptor(State& s, int fd) {
    auto st = s.staleFds.find(fd);
    if (st != s.staleFds.end()) {
        FileKey key = st->second;
        s.staleFds.erase(st);
        // The key stays stale while another descriptor shares it: with 5 and 6 on one key,
        // forgetting 5 keeps it and forgetting 6 removes it.
        bool more = false;
        for (const auto& e : s.staleFds)
            more = more || e.second == key;
        if (!more)
            s.staleKeys.erase(key);
    }
    auto it = s.fds.find(fd);
    if (it == s.fds.end())
        return;
    uint64_t id = it->second;
    s.fds.erase(it);
    auto f = s.files.find(id);
    if (f == s.files.end())
        return;
    if (f->second.callerFds > 0)
        f->second.callerFds--;
    ReleaseFileIfUnused(s, id);
}

void ReleaseFileIfUnused(State& s, uint64_t id) {
    auto it = s.files.find(id);
    if (it == s.files.end())
        return;
    FileObject& f = it->second;
    if (f.callerFds > 0 || f.attachments > 0)
        return;
    if (f.kind == FileKind::Node) {
        // Like the kernel on the last close of a node: everything made
        // through it goes.
        std::vector<uint32_t> gone;
        // Handles are collected first because DestroyDevice erases from the map being walked.
        for (const auto& d : s.devices)
            if (d.second.owner == id)
                gone.push_back(d.first);
        for (uint32_t h : gone)
            DestroyDevice(s, h);
        for (auto d = s.drawables.begin(); d != s.drawables.end();)
            d = d->second.owner == id ? s.drawables.erase(d) : std::next(d);
        for (auto d = s.drawingContexts.begin(); d != s.drawingContexts.end();)
            d = d->second == id ? s.drawingContexts.erase(d) : std::next(d);
    }
    // Copied out because f refers into the entry erased below.
    uint64_t fences[2] = {f.readFence, f.writeFence};
    real::Close(f.anchorFd);
    s.byKey.erase(f.key);
    s.files.erase(it);
    for (uint64_t fence : fences) {
        // Looked up anew for each fence, since the release in the previous round may have erased
        // it. A fence with caller descriptors or other attachments survives.
        auto fi = s.files.find(fence);
        if (fence != 0 && fi != s.files.end()) {
            if (fi->second.attachments > 0)
                fi->second.attachments--;
            ReleaseFileIfUnused(s, fence);
        }
    }
}

Device* FindDevice(State& s, uint32_t handle, int card) {
    auto it = s.devices.find(handle);
    return it != s.devices.end() && it->second.card == card ? &it->second : nullptr;
}

Context* FindContext(State& s, uint32_t handle, int card) {
    auto it = s.contexts.find(handle);
    return it != s.contexts.end() && it->second.card == card ? &it->second : nullptr;
}

// An allocation records no card of its own, so the card is checked through its device; one on
// another card counts as unknown.
Allocation* FindAllocation(State& s, uint32_t handle, int card) {
    auto it = s.allocations.find(handle);
    if (it == s.allocations.end())
        return nullptr;
    Device* d = FindDevice(s, it->second.device, card);
    return d ? &it->second : nullptr;
}

void DestroyContext(State& s, uint32_t handle) { s.contexts.erase(handle); }

void DestroyAllocation(State& s, uint32_t handle) {
    auto it = s.allocations.find(handle);
    if (it == s.allocations.end())
        return;
    Allocation& a = it->second;
    // Pages still mapped by the client must not be reused, so the range is only marked dead then,
    // and ForgetMappings releases it with the last mapping.
    auto r = s.ranges.find(a.offset);
    if (r != s.ranges.end()) {
        r->second.live = false;
        if (r->second.mappings == 0) {
            s.heap.Release(a.offset, r->second.bytes);
            s.ranges.erase(r);
        }
    }
    auto res = s.resources.find(a.resource);
    if (a.resource != 0 && res != s.resources.end()) {
        auto& list = res->second.allocations;
        for (auto li = list.begin(); li != list.end(); ++li)
            if (*li == handle) {
                list.erase(li);
                break;
            }
        // A resource goes with its last allocation.
        if (list.empty())
            s.resources.erase(res);
    }
    UnpublishAllocation(handle);
    s.allocations.erase(it);
}

void DestroyResource(State& s, uint32_t handle) {
    auto it = s.resources.find(handle);
    if (it == s.resources.end())
        return;
    // DestroyAllocation edits the list of the resource it belongs to. Working from a copy, with
    // the resource already erased, keeps this loop's list intact.
    std::vector<uint32_t> list = it->second.allocations;
    s.resources.erase(it);
    for (uint32_t a : list)
        DestroyAllocation(s, a);
}

// Allocations go before resources, which removes the resources they filled; the later pass catches
// those that never had an allocation.
void DestroyDevice(State& s, uint32_t handle) {
    std::vector<uint32_t> gone;
    for (const auto& c : s.contexts)
        if (c.second.device == handle)
            gone.push_back(c.first);
    for (uint32_t h : gone)
        DestroyContext(s, h);
    gone.clear();
    for (const auto& a : s.allocations)
        if (a.second.device == handle)
            gone.push_back(a.first);
    for (uint32_t h : gone)
        DestroyAllocation(s, h);
    for (auto it = s.resources.begin(); it != s.resources.end();)
        it = it->second.device == handle ? s.resources.erase(it) : std::next(it);
    for (auto it = s.syncObjects.begin(); it != s.syncObjects.end();)
        it = it->second.device == handle ? s.syncObjects.erase(it) : std::next(it);
    for (auto it = s.diContexts.begin(); it != s.diContexts.end();)
        it = it->second.device == handle ? s.diContexts.erase(it) : std::next(it);
    s.devices.erase(handle);
}

bool IsInternalFd(const State& s, int fd) {
    if (fd < 0)
        return false;
    if (s.heap.Ready() && fd == s.heap.Fd())
        return true;
    for (const auto& f : s.files)
        if (f.second.anchorFd == fd)
            return true;
    return false;
}

// Handles an unmapping that covers a mapping wholly, in part or in its middle. Whatever is left on
// either side is entered again as a mapping of its own, with the same heap range.
void ForgetMappings(State& s, uintptr_t start, size_t length) {
    uintptr_t end = start + Heap::RoundUp(length);
    // The mapping that begins at or before start may reach into the hole, so the walk begins one
    // entry back.
    auto it = s.mappings.upper_bound(start);
    if (it != s.mappings.begin())
        --it;
    while (it != s.mappings.end() && it->first < end) {
        uintptr_t ms = it->first;
        uintptr_t me = ms + it->second.length;
        if (me <= start) {
            ++it;
            continue;
        }
        uint64_t range = it->second.range;
        it = s.mappings.erase(it);
        size_t pieces = 0;
        if (ms < start) {
            s.mappings[ms] = ClientMapping{start - ms, range};
            pieces++;
        }
        if (me > end) {
            it = s.mappings.emplace(end, ClientMapping{me - end, range}).first;
            ++it;
            pieces++;
        }
        auto r = s.ranges.find(range);
        if (r == s.ranges.end())
            continue;
        // One mapping is replaced by its remaining pieces. Cutting 0x2000-0x3000 out of
        // 0x1000-0x5000 leaves two, so a count of 1 becomes 2; a mapping covered entirely leaves
        // none and the count drops to 0.
        r->second.mappings = r->second.mappings + pieces - 1;
        // The counterpart of DestroyAllocation: a range whose allocation still lives stays
        // reserved even when unmapped.
        if (r->second.mappings == 0 && !r->second.live) {
            s.heap.Release(range, r->second.bytes);
            s.ranges.erase(r);
        }
    }
}

void RecordRequest(State& s, const Request& r) {
    s.requests.push_back(r);
    while (s.requests.size() > kMaxRequests)
        s.requests.pop_front();
}

void RecordSubmission(State& s, Submission&& sub) {
    s.submissions.push_back(std::move(sub));
    while (s.submissions.size() > kMaxSubmissions)
        s.submissions.pop_front();
}

// The walk goes on after a hit so that every matching fault counts this call; the first one that
// fires is returned. The pointer leads into s.faults and holds only until that list changes.
const Fault* MatchFault(State& s, Fault::Kind kind, unsigned long code, uint32_t w0, uint32_t w1) {
    const Fault* hit = nullptr;
    for (Fault& f : s.faults) {
        if (f.spent || f.kind != kind)
            continue;
        // Private faults compare the two words and ignore code; kAnyWord accepts any second word.
        // The other kinds compare code alone.
        if (kind == Fault::Private) {
            if (f.word0 != w0 || (f.word1 != kAnyWord && f.word1 != w1))
                continue;
        } else if (f.code != code) {
            continue;
        }
        f.seen++;
        // With nth 0 the fault fires on each matching call and is never spent. With nth 3 it stays
        // quiet twice, fires on the third match and is then spent.
        bool fires = f.nth == 0 || f.seen == f.nth;
        if (fires && f.nth != 0)
            f.spent = true;
        if (fires && !hit)
            hit = &f;
    }
    return hit;
}

}  // namespace qvemu
