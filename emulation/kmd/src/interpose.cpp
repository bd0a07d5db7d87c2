// Symbol interposition: the C library functions through which a program
// reaches a card node. Calls that concern no emulated node, descriptor or
// mapping go to the C library unchanged.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "handler_time.h"
#include "real.h"
#include "state.h"

namespace qvemu {
namespace {

// NotCard goes on to the C library and Card to OpenNode. Missing has the form of a card node but
// can name none, so it ends in ENOENT without asking the real file system.
enum class NodeMatch { NotCard, Card, Missing };

bool AllDigits(const char* s) {
    // An empty string is refused, so a bare "card" is not taken for a node.
    if (!*s)
        return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9')
            return false;
    return true;
}

// Classifies a path: "/dev/dri/card<N>" (after lexical clean-up, relative
// paths resolved against the directory given) is a card node; a number that
// is not written plainly ("card01") names no emulated node.
NodeMatch ClassifyPath(int dirfd, const char* path, int* card) {
    // The last component is tested first, so that a path with another file name costs no getcwd or
    // readlink.
    const char* slash = std::strrchr(path, '/');
    const char* base = slash ? slash + 1 : path;
    if (std::strncmp(base, "card", 4) != 0 || !AllDigits(base + 4))
        return NodeMatch::NotCard;
    std::string full;
    if (path[0] == '/') {
        full = path;
    } else {
        char dir[4096];
        if (dirfd == AT_FDCWD) {
            if (!getcwd(dir, sizeof dir))
                return NodeMatch::NotCard;
        } else {
            char link[64];
            std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
            // readlink writes no terminator; one byte is held back for the one added below.
            ssize_t n = readlink(link, dir, sizeof dir - 1);
            if (n <= 0)
                return NodeMatch::NotCard;
            dir[n] = '\0';
        }
        full = std::string(dir) + "/" + path;
    }
    std::vector<std::string> parts = PathParts(full);
    if (parts.size() != 3 || parts[0] != "dev" || parts[1] != "dri")
        return NodeMatch::NotCard;
    const char* digits = parts[2].c_str() + 4;
    // "card0" passes, while "card01" and "card1000" are Missing. The limit of three digits also
    // keeps atoi within range.
    if ((digits[0] == '0' && digits[1] != '\0') || std::strlen(digits) > 3)
        return NodeMatch::Missing;
    *card = std::atoi(digits);
    return NodeMatch::Card;
}

// Returns a new descriptor, or -1 with errno set. An absent card answers ENOENT even when a
// refusal is recorded for it, and both come before the O_DIRECTORY check.
int OpenNode(int card, int flags) {
    StateLock s;
    if (card < 0 || static_cast<size_t>(card) >= s->config.cards.size() || !s->config.cards[card].present) {
        errno = ENOENT;
        return -1;
    }
    auto refused = s->refusedOpens.find(card);
    // An entry for this very card wins; the one under -1 applies to cards without their own.
    if (refused == s->refusedOpens.end())
        refused = s->refusedOpens.find(-1);
    if (refused != s->refusedOpens.end()) {
        errno = refused->second;
        return -1;
    }
    if (flags & O_DIRECTORY) {
        errno = ENOTDIR;
        return -1;
    }
    char name[32];
    std::snprintf(name, sizeof name, "qv-card%d", card);
    FileObject* f = NewFile(*s, FileKind::Node, card, name);
    if (!f)
        return -1;
    int fd = GiveDescriptor(*s, *f, (flags & O_CLOEXEC) != 0);
    if (fd < 0) {
        // The file object was made but has no descriptor, so it is given back. errno is saved
        // around that, because the release may change it.
        int e = errno;
        ReleaseFileIfUnused(*s, f->id);
        errno = e;
    }
    return fd;
}

// The IPC path is tested before card nodes. A null path is passed on to the C library, and "at"
// only selects which of its functions gets the call.
int OpenAt(int dirfd, const char* path, int flags, mode_t mode, bool at) {
    if (IsIpcPath(path))
        return OpenIpc(flags);
    int card = -1;
    NodeMatch m = path ? ClassifyPath(dirfd, path, &card) : NodeMatch::NotCard;
    if (m == NodeMatch::NotCard)
        return at ? real::Openat(dirfd, path, flags, mode) : real::Open(path, flags, mode);
    if (m == NodeMatch::Missing) {
        errno = ENOENT;
        return -1;
    }
    return OpenNode(card, flags);
}

mode_t ModeArg(int flags, va_list ap) {
    // The mode may be read only when the caller had to pass one. O_TMPFILE includes the
    // O_DIRECTORY bit, so all its bits are compared; a plain O_DIRECTORY open must not read an
    // argument.
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE)
        return static_cast<mode_t>(va_arg(ap, int));
    return 0;
}

// After a successful duplication of "from" into "to": "to" no longer refers
// to what it held, and now refers to what "from" does.
void TrackDuplicate(State& s, int from, int to) {
    ForgetDescriptor(s, to);
    auto stale = s.staleFds.find(from);
    if (stale != s.staleFds.end()) {
        // A duplicate of a stale descriptor is stale too, so its ioctl and mmap calls also end in
        // EBADF.
        s.staleFds[to] = stale->second;
        return;
    }
    FileObject* f = FileOf(s, from);
    if (!f)
        return;
    s.fds[to] = f->id;
    f->callerFds++;
}

int DupCommon(int fd, int cmd, int arg, bool fcntlForm) {
    if (!AnyObjects())
        return fcntlForm ? real::Fcntl(fd, cmd, reinterpret_cast<void*>(static_cast<intptr_t>(arg)))
                         : real::Dup(fd);
    // The lock spans the real duplication and its recording, so no other thread that takes it sees
    // the new number without its file object. The test of AnyObjects before it spares programs
    // without emulated objects the lock.
    StateLock s;
    int r = fcntlForm ? real::Fcntl(fd, cmd, reinterpret_cast<void*>(static_cast<intptr_t>(arg)))
                      : real::Dup(fd);
    if (r >= 0)
        TrackDuplicate(*s, fd, r);
    return r;
}

int Dup23(int fd, int fd2, int flags, bool three) {
    if (!AnyObjects())
        return three ? real::Dup3(fd, fd2, flags) : real::Dup2(fd, fd2);
    StateLock s;
    // dup2 silently closes its target, which would take an internal descriptor away from the
    // emulation.
    if (IsInternalFd(*s, fd2)) {
        errno = EBUSY;
        return -1;
    }
    int r = three ? real::Dup3(fd, fd2, flags) : real::Dup2(fd, fd2);
    // dup2 of a descriptor onto itself changes nothing. Tracking it would first forget the
    // descriptor and so lose its file object.
    if (r >= 0 && fd != fd2)
        TrackDuplicate(*s, fd, r);
    return r;
}

int FcntlCommon(int fd, int cmd, void* arg) {
    // These two commands create a descriptor and so need tracking. Other commands go through with
    // their argument untouched, be it a number or a pointer.
    if (cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC)
        return DupCommon(fd, cmd, static_cast<int>(reinterpret_cast<intptr_t>(arg)), true);
    return real::Fcntl(fd, cmd, arg);
}

// Whether the descriptor is an emulated one that the driver dropped (stale).
bool IsStale(State& s, int fd) {
    // The number is looked up first; the key, which has to be worked out from the descriptor, is
    // needed only while stale keys exist.
    if (s.staleFds.count(fd))
        return true;
    if (s.staleKeys.empty())
        return false;
    FileKey key;
    return KeyOf(fd, &key) && s.staleKeys.count(key);
}

int IoctlCommon(int fd, unsigned long request, void* arg) {
    // The clock is made before the lock and so ends after its release. Both are gone before the
    // real ioctl below, so a foreign request that blocks neither holds the lock nor counts as
    // handling time.
    if (AnyObjects()) {
        // For benchmarks, when switched on: the stand-in's own work, from its
        // lock and its look-up of the descriptor to the answer.
        HandlerClock clock;
        StateLock s;
        FileObject* f = FileOf(*s, fd);
        if (f) {
            int r = HandleIoctl(*s, *f, request, arg);
            // Handlers answer -errno, which becomes the C library's -1 with errno here. Results of
            // 0 or more are returned as they are.
            if (r < 0) {
                errno = -r;
                return -1;
            }
            return r;
        }
        if (IsStale(*s, fd)) {
            errno = EBADF;
            return -1;
        }
    }
    return real::Ioctl(fd, request, arg);
}

// Maps heap pages for a card node or a shared buffer and records the view. Runs under the state
// lock; returns MAP_FAILED with errno set on failure.
void* MapNode(State& s, FileObject& f, void* addr, size_t length, int prot, int flags, off_t offset) {
    if (f.kind == FileKind::Fence || f.kind == FileKind::Ipc || !s.heap.Ready()) {
        errno = ENODEV;
        return MAP_FAILED;
    }
    if (length == 0 || offset < 0 || (offset & (Heap::kPage - 1)) != 0) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    uint64_t start = static_cast<uint64_t>(offset);
    // On a card node the offset is a heap offset, but on a buffer it counts from the start of its
    // allocation. Offset 0x1000 in a buffer whose allocation lies at 0x300000 gives start
    // 0x301000.
    if (f.kind == FileKind::Buffer) {
        auto a = s.allocations.find(f.allocation);
        if (a == s.allocations.end()) {
            errno = ENODEV;
            return MAP_FAILED;
        }
        start += a->second.offset;
    }
    // The range must lie inside one live allocation.
    auto r = s.ranges.upper_bound(start);
    // upper_bound finds the first range beginning after start, so the one before it is the only
    // candidate to hold start. With ranges at 0x100000 and 0x180000, start 0x140000 steps back to
    // the first.
    if (r == s.ranges.begin()) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    --r;
    uint64_t len = Heap::RoundUp(length);
    // The end is checked with the length rounded up to pages, as mmap maps whole pages. The last
    // test catches a sum that wrapped.
    if (!r->second.live || start + len > r->first + r->second.bytes || start + len < start) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    void* p = real::Mmap(addr, length, prot, flags, s.heap.Fd(), static_cast<off_t>(start));
    if (p == MAP_FAILED)
        return p;
    ForgetMappings(s, reinterpret_cast<uintptr_t>(p), length);  // MAP_FIXED over an old one
    // Recorded only after the old entries are forgotten, or the new one would be dropped with
    // them. The range's count goes up by one for this view.
    s.mappings[reinterpret_cast<uintptr_t>(p)] = ClientMapping{len, r->first};
    r->second.mappings++;
    return p;
}

void* MmapCommon(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
    // An anonymous mapping ignores its descriptor, so it must not be matched against emulated
    // files even if fd names one.
    if (fd >= 0 && !(flags & MAP_ANONYMOUS) && AnyObjects()) {
        StateLock s;
        FileObject* f = FileOf(*s, fd);
        if (f)
            return MapNode(*s, *f, addr, length, prot, flags, offset);
        if (IsStale(*s, fd)) {
            errno = EBADF;
            return MAP_FAILED;
        }
    }
    return real::Mmap(addr, length, prot, flags, fd, offset);
}

}  // namespace
}  // namespace qvemu

using namespace qvemu;

extern "C" {

// glibc's checked entry points, which fortified builds call for an open without a mode. They are
// interposed too, or such programs would reach the real file system; their mode is passed on as 0.
int __open_2(const char* path, int flags);
int __open64_2(const char* path, int flags);
int __openat_2(int dirfd, const char* path, int flags);
int __openat64_2(int dirfd, const char* path, int flags);
int fcntl64(int fd, int cmd, ...);

__attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    return OpenAt(AT_FDCWD, path, flags, mode, false);
}

__attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    return OpenAt(AT_FDCWD, path, flags, mode, false);
}

__attribute__((visibility("default"))) int openat(int dirfd, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    return OpenAt(dirfd, path, flags, mode, true);
}

__attribute__((visibility("default"))) int openat64(int dirfd, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    return OpenAt(dirfd, path, flags, mode, true);
}

__attribute__((visibility("default"))) int __open_2(const char* path, int flags) {
    return OpenAt(AT_FDCWD, path, flags, 0, false);
}

__attribute__((visibility("default"))) int __open64_2(const char* path, int flags) {
    return OpenAt(AT_FDCWD, path, flags, 0, false);
}

__attribute__((visibility("default"))) int __openat_2(int dirfd, const char* path, int flags) {
    return OpenAt(dirfd, path, flags, 0, true);
}

__attribute__((visibility("default"))) int __openat64_2(int dirfd, const char* path, int flags) {
    return OpenAt(dirfd, path, flags, 0, true);
}

__attribute__((visibility("default"))) int close(int fd) {
    if (!AnyObjects())
        return real::Close(fd);
    StateLock s;
    // The caller is told that the number is not open, and the internal descriptor survives, for
    // instance when a program closes every number in a loop.
    if (IsInternalFd(*s, fd)) {
        errno = EBADF;
        return -1;
    }
    // Forgotten before the real close, because from then on the system may hand the same number
    // out for another file.
    ForgetDescriptor(*s, fd);
    return real::Close(fd);
}

// The command and argument are unused in this form; only fcntl's duplication passes them on.
__attribute__((visibility("default"))) int dup(int fd) __THROW { return DupCommon(fd, 0, 0, false); }

__attribute__((visibility("default"))) int dup2(int fd, int fd2) __THROW { return Dup23(fd, fd2, 0, false); }

__attribute__((visibility("default"))) int dup3(int fd, int fd2, int flags) __THROW {
    return Dup23(fd, fd2, flags, true);
}

__attribute__((visibility("default"))) int fcntl(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    return FcntlCommon(fd, cmd, arg);
}

__attribute__((visibility("default"))) int fcntl64(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    return FcntlCommon(fd, cmd, arg);
}

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) __THROW {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    return IoctlCommon(fd, request, arg);
}

__attribute__((visibility("default"))) void* mmap(void* addr, size_t length, int prot, int flags, int fd,
                                                  off_t offset) __THROW {
    return MmapCommon(addr, length, prot, flags, fd, offset);
}

__attribute__((visibility("default"))) void* mmap64(void* addr, size_t length, int prot, int flags, int fd,
                                                    off64_t offset) __THROW {
    return MmapCommon(addr, length, prot, flags, fd, static_cast<off_t>(offset));
}

__attribute__((visibility("default"))) int munmap(void* addr, size_t length) __THROW {
    if (!AnyObjects())
        return real::Munmap(addr, length);
    StateLock s;
    // Contains is true for any overlap, so a range that touches a single byte of the heap's own
    // mapping is refused whole. Views made by MapNode lie at other addresses and can be unmapped.
    if (s->heap.Contains(addr, length)) {
        // The driver's own view of the allocations is not the caller's to drop.
        errno = EINVAL;
        return -1;
    }
    int r = real::Munmap(addr, length);
    // A failed munmap leaves the records as they were. The lock is still held, so no MapNode call
    // can record a new view at these addresses before the old ones are forgotten.
    if (r == 0)
        ForgetMappings(*s, reinterpret_cast<uintptr_t>(addr), length);
    return r;
}

}  // extern "C"
