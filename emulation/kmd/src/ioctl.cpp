// The driver's ioctl requests on card nodes, fence descriptors and
// shared-buffer descriptors. Every handler returns 0 or -errno.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "real.h"
#include "state.h"
#include "wire.h"

namespace qvemu {
namespace {

using namespace wire;

constexpr size_t kMaxRecords = 4096;
constexpr uint32_t kPerfEventBytes = 552;
constexpr uint32_t kPresentBytes = 56;
constexpr uint32_t kWaitVblank = 8;
constexpr uint32_t kDamageReport = 1;
constexpr uint32_t kDamageQuery = 2;
constexpr uint32_t kDamageBlockBytes = 24;

const CardConfig& CardOf(const State& s, int card) { return s.config.cards[card]; }

// --- Card node requests ---

// Copies a text the way the DRM core does: at most the caller's length,
// always answering the full length.
void CopyText(uint8_t* rec, size_t lenOff, size_t ptrOff, const std::string& text) {
    uint64_t room = Get64(rec, lenOff);
    uint64_t dst = Get64(rec, ptrOff);
    if (dst != 0 && room != 0)
        std::memcpy(Ptr(dst), text.data(), room < text.size() ? room : text.size());
    Put64(rec, lenOff, text.size());
}

int DrmVersion(State& s, int card, uint8_t* rec) {
    Put32(rec, 0, 1);  // version 1.0.0
    Put32(rec, 4, 0);
    Put32(rec, 8, 0);
    CopyText(rec, 16, 24, CardOf(s, card).driverName);
    CopyText(rec, 32, 40, "20240101");
    CopyText(rec, 48, 56, "Emulated qv kernel driver");
    return 0;
}

int GetBusid(State& s, int card, uint8_t* rec) {
    int32_t len = static_cast<int32_t>(Get32(rec, 0));
    uint64_t dst = Get64(rec, 8);
    const std::string& id = CardOf(s, card).busId;
    if (len < 0)
        return -EINVAL;
    if (dst != 0)
        std::memcpy(Ptr(dst), id.data(), static_cast<size_t>(len) < id.size() ? static_cast<size_t>(len) : id.size());
    Put32(rec, 0, static_cast<uint32_t>(id.size()));
    return 0;
}

int DisplayInfo(State& s, int card, uint8_t* rec) {
    const CardConfig& c = CardOf(s, card);
    if (Get32(rec, 4) >= c.displayScreens)
        return -EINVAL;
    Put32(rec, 8, static_cast<uint32_t>(card));
    Put32(rec, 12, c.modeWidth);
    Put32(rec, 16, c.modeHeight);
    Put32(rec, 20, c.modeRefresh);
    Put32(rec, 24, c.activeIga);  // kNoActiveIga when none drives a display
    return 0;
}

int IgaInfo(State& s, int card, uint8_t* rec) {
    const CardConfig& c = CardOf(s, card);
    uint32_t iga = Get32(rec, 8);
    if (iga > 2)
        return -EINVAL;
    bool active = iga == c.activeIga;
    Put32(rec, 20, active ? c.modeWidth : 0);
    Put32(rec, 24, active ? c.modeHeight : 0);
    Put32(rec, 28, active ? c.modeRefresh : 0);
    return 0;
}

int QueryInfo(State& s, int card, uint8_t* rec) {
    CardState& cs = s.cards[card];
    switch (Get32(rec, 0)) {
    case 30:  // hardware-hang state
        Put32(rec, 8, s.gpuHang ? 1 : 0);
        return 0;
    case 44: {  // obtain a video-engine index: the less busy one
        uint32_t index = cs.vcpHolders[1] < cs.vcpHolders[0] ? 1 : 0;
        cs.vcpHolders[index]++;
        Put32(rec, 8, index);
        return 0;
    }
    case 45: {  // return one
        uint32_t index = Get32(rec, 4);
        if (index > 1 || cs.vcpHolders[index] == 0)
            return -EINVAL;
        cs.vcpHolders[index]--;
        return 0;
    }
    case 46:  // video statistics: taken note of
        return Get64(rec, 8) == 0 ? -EFAULT : 0;
    default:
        return -EINVAL;
    }
}

int CreateDiContext(State& s, int card, uint8_t* rec) {
    uint32_t device = Get32(rec, 0);
    if (!FindDevice(s, device, card) || Get32(rec, 4) != device)
        return -EINVAL;
    uint32_t index = 0;
    if (s.config.diContextIndex >= 0) {
        index = static_cast<uint32_t>(s.config.diContextIndex);
    } else {
        bool used[4] = {false, false, false, false};
        for (const auto& d : s.diContexts)
            if (s.devices.count(d.second.device) && s.devices[d.second.device].card == card && d.second.index < 4)
                used[d.second.index] = true;
        while (index < 4 && used[index])
            index++;
        if (index == 4)
            return -EBUSY;
    }
    uint32_t h = s.NewHandle();
    s.diContexts[h] = DiContext{h, device, index};
    Put32(rec, 8, h);
    Put32(rec, 12, index);
    return 0;
}

int DestroyDiContext(State& s, int card, uint8_t* rec) {
    auto it = s.diContexts.find(Get32(rec, 4));
    if (!FindDevice(s, Get32(rec, 0), card) || it == s.diContexts.end() || it->second.device != Get32(rec, 0))
        return -EINVAL;
    s.diContexts.erase(it);
    return 0;
}

int HandleToFd(State& s, int card, uint8_t* rec) {
    Allocation* a = FindAllocation(s, Get32(rec, 0), card);
    if (!a)
        return -ENOENT;
    FileObject* f = NewFile(s, FileKind::Buffer, card, "qv-buffer");
    if (!f)
        return -errno;
    f->allocation = a->handle;
    int fd = GiveDescriptor(s, *f, (Get32(rec, 4) & 1) != 0);
    if (fd < 0) {
        int e = errno;
        ReleaseFileIfUnused(s, f->id);
        return -e;
    }
    Put32(rec, 8, static_cast<uint32_t>(fd));
    return 0;
}

int FdToHandle(State& s, int card, uint8_t* rec) {
    FileObject* f = FileOf(s, static_cast<int>(Get32(rec, 0)));
    if (!f || f->kind != FileKind::Buffer)
        return -EBADF;
    Allocation* a = FindAllocation(s, f->allocation, card);
    if (!a)
        return -ENOENT;
    Put32(rec, 8, a->handle);
    return 0;
}

// The rectangle the GLX stand-in keeps for a hardware drawable in the folder
// QV_EMU_DRAWABLE_DIR names: one file per handle, "x1 y1 x2 y2".
//
// The parsed rectangle of each file is kept and the file is read again only
// when its status (device, inode, size, modification and change times) is not
// that of the last read: one stat per query instead of an open, a read and a
// close. A rewrite within one tick of the file system's timestamps could keep
// the times, so a read is trusted only when the file's change time lay a
// margin before the read, one clock tick and one timestamp grain (20 ms, or
// 3 s for times without a fraction of a second, as on file systems that keep
// whole or two seconds); a file written just before the read is read again
// next time. The stand-in replaces the
// file by a rename, which gives a new inode; an edit in place changes the
// times. Runs under the state lock.
struct PublishedFile {
    std::string path;
    struct stat status = {};
    bool trusted = false;
    bool parsed = false;  // the text held four numbers
    DrawableSize size;
};

bool SameStatus(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Whether a file whose status was taken before `now` could not have been
// rewritten since without a change of its times.
bool SettledBefore(const struct stat& status, const timespec& now) {
    const int64_t margin = status.st_ctim.tv_nsec == 0 ? 3000000000 : 20000000;
    const int64_t changed = int64_t{status.st_ctim.tv_sec} * 1000000000 + status.st_ctim.tv_nsec;
    const int64_t read = int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
    return changed + margin < read;
}

constexpr size_t kKeptFiles = 16;

// Kept for the process's life (an ioctl may come while it exits).
std::vector<PublishedFile>& Published() {
    static auto* kept = new std::vector<PublishedFile>;
    return *kept;
}

// Reads and parses the file into `file` (its path set); false when it
// cannot be opened.
bool ReadPublished(PublishedFile& file) {
    int fd = real::Open(file.path.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
        return false;
    char text[128] = {};
    const bool statted = ::fstat(fd, &file.status) == 0;
    ssize_t n = ::read(fd, text, sizeof text - 1);
    real::Close(fd);
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    file.trusted = statted && SettledBefore(file.status, now);
    int x1, y1, x2, y2;
    file.parsed = n > 0 && std::sscanf(text, "%d %d %d %d", &x1, &y1, &x2, &y2) == 4;
    if (file.parsed) {
        file.size = DrawableSize{};
        file.size.x1 = static_cast<int16_t>(x1);
        file.size.y1 = static_cast<int16_t>(y1);
        file.size.x2 = static_cast<int16_t>(x2);
        file.size.y2 = static_cast<int16_t>(y2);
    }
    return true;
}

bool PublishedRect(uint32_t handle, DrawableSize* size) {
    const char* dir = std::getenv("QV_EMU_DRAWABLE_DIR");
    if (!dir || !*dir)
        return false;
    char path[4096];
    int len = std::snprintf(path, sizeof path, "%s/%u", dir, handle);
    if (len < 0 || static_cast<size_t>(len) >= sizeof path)
        return false;
    std::vector<PublishedFile>& files = Published();
    PublishedFile* kept = nullptr;
    for (PublishedFile& f : files)
        if (f.path == path)
            kept = &f;
    struct stat status;
    if (::stat(path, &status) != 0) {
        if (kept) {
            if (kept != &files.back())
                *kept = std::move(files.back());
            files.pop_back();
        }
        return false;
    }
    if (!kept || !kept->trusted || !SameStatus(kept->status, status)) {
        PublishedFile fresh;
        fresh.path = path;
        if (!ReadPublished(fresh))
            return false;
        if (!kept) {
            if (files.size() >= kKeptFiles)
                files.erase(files.begin());
            files.push_back(std::move(fresh));
            kept = &files.back();
        } else {
            *kept = std::move(fresh);
        }
    }
    if (!kept->parsed)
        return false;
    *size = kept->size;
    return true;
}

int Drawables(State& s, FileObject& node, uint32_t code, uint8_t* rec) {
    if (code == kAddDrawable) {
        uint32_t h = s.NewHandle();
        Drawable d;
        d.handle = h;
        d.card = node.card;
        d.owner = node.id;
        d.values[0] = Get32(rec, 0);
        d.values[1] = Get32(rec, 4);
        s.drawables[h] = d;
        Put32(rec, 4, h);
        return 0;
    }
    if (code == kRmDrawable)
        return s.drawables.erase(Get32(rec, 0)) ? 0 : -EINVAL;
    // Drawable size of a hardware drawable: a test's answer, the rectangle
    // the GLX stand-in published, or a registered drawable covering the mode.
    uint32_t handle = Get32(rec, 0);
    DrawableSize size;
    auto set = s.drawableSizes.find(handle);
    if (set != s.drawableSizes.end()) {
        size = set->second;
    } else if (!PublishedRect(handle, &size)) {
        auto it = s.drawables.find(handle);
        if (it == s.drawables.end() || it->second.card != node.card) {
            Put32(rec, 0, 0);  // gone
            return 0;
        }
        const CardConfig& c = CardOf(s, node.card);
        size.x2 = static_cast<int16_t>(c.modeWidth);
        size.y2 = static_cast<int16_t>(c.modeHeight);
        size.state = it->second.state;
    }
    Put32(rec, 12, size.touchPrimary);
    int16_t edges[4] = {size.x1, size.y1, size.x2, size.y2};
    std::memcpy(rec + 16, edges, sizeof edges);
    Put32(rec, 24, size.redirect);
    Put32(rec, 28, size.state);
    return 0;
}

// Performance event: {meaningful bytes, id, pid, tid, time low, time high,
// two arguments}, 552 bytes in all.
int SendPerfEvent(State& s, int card, const uint8_t* rec) {
    uint32_t size = Get32(rec, 0);
    if (size < 24 || size > kPerfEventBytes)
        return -EINVAL;
    PerfEvent e{};
    e.card = card;
    e.size = size;
    e.id = Get32(rec, 4);
    e.pid = Get32(rec, 8);
    e.tid = Get32(rec, 12);
    e.time = Get64(rec, 16);
    e.arguments[0] = Get32(rec, 24);
    e.arguments[1] = Get32(rec, 28);
    e.restZero = true;
    for (uint32_t i = 32; i < kPerfEventBytes; ++i)
        e.restZero = e.restZero && rec[i] == 0;
    Keep(s.perfEvents, std::move(e), kMaxRecords);
    return 0;
}

// Present: offset 12 names the engine context it is for.
int PresentRequest(State& s, int card, const uint8_t* rec) {
    if (!FindContext(s, Get32(rec, 12), card))
        return -EINVAL;
    Present p{};
    p.card = card;
    std::memcpy(p.words, rec, kPresentBytes);
    Keep(s.presents, std::move(p), kMaxRecords);
    return 0;
}

// Wait event: a vertical-blank wait (kind 8) returns once the counter has
// reached the target; other kinds are the X driver's and have no effect.
int WaitEvent(State& s, int card, const uint8_t* rec) {
    if (Get32(rec, 8) == kWaitVblank) {
        uint64_t target = Get64(rec, 16);
        if (VsyncNow(s, card) < target)
            VsyncSet(s, card, target);
    }
    return 0;
}

// Video damage: {flag, operation, address of the caller's block}; the block
// is {present, id, damage word, left, top, right, bottom (16 bits each), 0}.
int VideoDamageRequest(State& s, int card, const uint8_t* rec) {
    uint64_t block = Get64(rec, 8);
    uint32_t op = Get32(rec, 4);
    if (op != kDamageQuery && op != kDamageReport)
        return -EINVAL;
    if (op == kDamageReport) {
        s.cards[card].damageReports.push_back(Get32(rec, 0));
        return 0;
    }
    if (block == 0)
        return -EFAULT;
    const VideoDamage& d = s.cards[card].damage;
    uint8_t out[kDamageBlockBytes] = {};
    Put32(out, 0, d.present ? 1 : 0);
    Put32(out, 4, d.present ? d.id : 0);
    Put32(out, 8, d.present ? d.word : 0);
    int16_t edges[4] = {d.left, d.top, d.right, d.bottom};
    if (d.present)
        std::memcpy(out + 12, edges, sizeof edges);
    std::memcpy(Ptr(block), out, sizeof out);
    return 0;
}

int NodeRequest(State& s, FileObject& node, uint32_t code, void* arg) {
    int card = node.card;
    uint32_t size = IocSize(code);
    if (code != kEscape && size != 0 && !arg)
        return -EFAULT;
    uint8_t* rec = static_cast<uint8_t*>(arg);
    if (IocType(code) == kTypeDrm)
        return code == kDrmVersion ? DrmVersion(s, card, rec) : -EINVAL;
    if (IocType(code) != kTypeDrv)
        return -ENOTTY;
    switch (code) {
    case kGetBusid:
        return GetBusid(s, card, rec);
    case kGetDisplayInfo:
        return DisplayInfo(s, card, rec);
    case kGetIgaInfo:
        return IgaInfo(s, card, rec);
    case kCreateCtx: {
        uint32_t h = s.NewHandle();
        s.drawingContexts[h] = node.id;
        Put32(rec, 0, h);
        return 0;
    }
    case kDestroyCtx:
        return s.drawingContexts.erase(Get32(rec, 0)) ? 0 : -EINVAL;
    case kAddDrawable:
    case kRmDrawable:
    case kGetDrawableSize:
        return Drawables(s, node, code, rec);
    case kGetVideoCaps:
        rec[0] = CardOf(s, card).videoCaps;
        return 0;
    case kQueryInfo:
        return QueryInfo(s, card, rec);
    case kGetDrawableSurface: {
        auto it = s.drawableSurfaces.find(Get32(rec, 8));
        Put32(rec, 12, it == s.drawableSurfaces.end() ? 0 : it->second);
        return 0;
    }
    case kGetVsyncInfo:
        if (s.config.vsync == VsyncMode::Step)
            ++s.cards[card].vsyncCounter;
        Put64(rec, 16, VsyncNow(s, card));
        Put32(rec, 24, CardOf(s, card).vsyncValue);
        return 0;
    case kSendPerfEvent:
        return SendPerfEvent(s, card, rec);
    case kPresent:
        return PresentRequest(s, card, rec);
    case kWaitEvent:
        return WaitEvent(s, card, rec);
    case kVideoDamage:
        return VideoDamageRequest(s, card, rec);
    case kGetPerfStatus:
        Put32(rec, 0, s.config.profilingActive);
        Put32(rec, 4, s.config.miuProfilingActive);
        return 0;
    case kIoctlCreateDevice: {  // the X driver's road to a device
        Device d;
        d.handle = s.NewHandle();
        d.card = card;
        d.owner = node.id;
        s.devices[d.handle] = d;
        Put32(rec, 0, d.handle);
        return 0;
    }
    case kIoctlDestroyDevice: {
        Device* d = FindDevice(s, Get32(rec, 0), card);
        if (!d)
            return -EINVAL;
        DestroyDevice(s, d->handle);
        return 0;
    }
    case kCreateFenceFd:
        return CreateFenceFd(s, card, rec);
    case kCreateDiContext:
        return CreateDiContext(s, card, rec);
    case kDestroyDiContext:
        return DestroyDiContext(s, card, rec);
    case kHandleToFd:
        return HandleToFd(s, card, rec);
    case kFdToHandle:
        return FdToHandle(s, card, rec);
    default:
        break;
    }
    // The rest of the driver's requests (display, mode setting, 2D, cursor,
    // streams and the X driver's own records) are accepted without effect
    // when their code is one of the driver's; anything else is unknown.
    static const uint32_t kAccepted[] = {
        0xC0047305, 0xC0047306, 0xC0407307, 0xC014730B, 0xC070730C, 0xC0AC730D, 0xC030730E,
        0xC010730F, 0xC0087310, 0xC03C7311, 0x00007312, 0x00007313, 0xC0087314, 0x40147315,
        0x40087316, 0x400C7317, 0x00007318, 0x4008731A, 0x4058731B, 0x4058731C, 0xC068731F,
        0x40047320, 0xC0187321, 0x40087322, 0xC0547323, 0x40087324, 0xC0087326, 0xC0207328,
        0x40407329, 0xC028732A, 0x41047330, 0x40047331,
        0xC0387332, 0xC0047335, 0xC0047336, 0xC0107337, 0xC0287338, 0xC0187339,
        0xC050733A, 0xC008733B, 0xC004733C, 0xC048733D, 0xC0187341, 0xC0087342, 0xC0287343,
        0xC0287344, 0xC01C7346, 0xC0287347, 0xC0147348, 0x40087349, 0xC1AC734A, 0xC004734B,
        0xC038734C, 0xC10C734D, 0x00007350, 0xC00C7351, 0xC0107352, 0xC0087353, 0xC0087354,
        0x81047355, 0xC0187359, 0xC00C735A, 0x4018735C, 0xC020735D,
    };
    for (uint32_t a : kAccepted)
        if (a == code)
            return 0;
    return -EINVAL;
}

// --- Shared-buffer descriptors ---

int BufferRequest(State& s, FileObject& buf, uint32_t code, uint8_t* rec) {
    if (!rec)
        return -EFAULT;
    switch (code) {
    case kBufGetReadFence:
    case kBufGetWriteFence: {
        uint64_t id = code == kBufGetReadFence ? buf.readFence : buf.writeFence;
        auto it = s.files.find(id);
        if (id == 0 || it == s.files.end()) {
            Put32(rec, 0, 0xFFFFFFFFu);
            return 0;
        }
        int fd = GiveDescriptor(s, it->second, true);
        if (fd < 0)
            return -errno;
        Put32(rec, 0, static_cast<uint32_t>(fd));
        return 0;
    }
    case kBufSetReadFence:
    case kBufSetWriteFence: {
        int32_t fd = static_cast<int32_t>(Get32(rec, 0));
        uint64_t newId = 0;
        if (fd != -1) {
            FileObject* fence = FileOf(s, fd);
            if (!fence || fence->kind != FileKind::Fence)
                return -EINVAL;
            newId = fence->id;
            fence->attachments++;
        }
        uint64_t& slot = code == kBufSetReadFence ? buf.readFence : buf.writeFence;
        uint64_t old = slot;
        slot = newId;
        auto it = s.files.find(old);
        if (old != 0 && it != s.files.end()) {
            if (it->second.attachments > 0)
                it->second.attachments--;
            ReleaseFileIfUnused(s, old);
        }
        return 0;
    }
    case kBufGetPrivate:
    case kBufSetPrivate: {
        // {64-bit address, 32-bit size, 32-bit size answered}
        uint64_t address = Get64(rec, 0);
        uint32_t size = Get32(rec, 8);
        if (size > 4096)
            return -EINVAL;
        if (size != 0 && address == 0)
            return -EFAULT;
        if (code == kBufSetPrivate) {
            const uint8_t* src = static_cast<const uint8_t*>(Ptr(address));
            buf.privateData.assign(src, src + size);
        } else {
            size_t n = size < buf.privateData.size() ? size : buf.privateData.size();
            if (n)
                std::memcpy(Ptr(address), buf.privateData.data(), n);
        }
        Put32(rec, 12, static_cast<uint32_t>(buf.privateData.size()));
        return 0;
    }
    default:
        return -ENOTTY;
    }
}

}  // namespace

int HandleIoctl(State& s, FileObject& f, unsigned long request, void* arg) {
    // The kernel takes the request code as 32 bits: a caller that passed it
    // through a signed int (sign-extended) means the same request.
    uint32_t code = static_cast<uint32_t>(request);
    Request rec{};
    rec.card = f.kind == FileKind::Node ? f.card : -1;
    rec.code = code;
    int r;
    if (const Fault* fault = MatchFault(s, Fault::Ioctl, code)) {
        r = -(fault->err ? fault->err : EIO);
        if (code == kEscape && arg) {
            uint64_t in = Get64(static_cast<const uint8_t*>(arg), 8);
            if (in != 0)
                rec.escapeCode = Get32(static_cast<const uint8_t*>(Ptr(in)), 0);
        }
    } else if (f.kind == FileKind::Node) {
        r = code == kEscape ? HandleEscape(s, f, arg, &rec) : NodeRequest(s, f, code, arg);
    } else if (f.kind == FileKind::Ipc) {
        r = IpcRequestOn(s, f, code, arg);
    } else if (f.kind == FileKind::Fence) {
        r = FenceRequest(s, f, code, static_cast<uint8_t*>(arg));
    } else {
        r = BufferRequest(s, f, code, static_cast<uint8_t*>(arg));
    }
    rec.result = r;
    RecordRequest(s, rec);
    return r;
}

}  // namespace qvemu
