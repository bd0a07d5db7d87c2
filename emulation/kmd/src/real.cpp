/*
 * Gives access to the C library's own file and mapping calls from a library that may define the
 * same names itself. Each wrapper asks Get for a table of functions found by dlsym and calls
 * through it; if there is no table yet, or the entry is null, it makes the system call directly.
 * Both ways report failure as -1 or MAP_FAILED with errno set, so callers need not know which was
 * taken. The table is filled once, by the first caller, and is only read after that.
 */
#include "real.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace qvemu {
namespace real {
namespace {

using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);
using CloseFn = int (*)(int);
using IoctlFn = int (*)(int, unsigned long, ...);
using MmapFn = void* (*)(void*, size_t, int, int, int, off_t);
using MunmapFn = int (*)(void*, size_t);
using DupFn = int (*)(int);
using Dup2Fn = int (*)(int, int);
using Dup3Fn = int (*)(int, int, int);
using FcntlFn = int (*)(int, int, ...);

// An entry is null when its name was not found, so each wrapper tests its own entry as well as the
// table pointer.
struct Table {
    OpenFn open;
    OpenatFn openat;
    CloseFn close;
    IoctlFn ioctl;
    MmapFn mmap;
    MunmapFn munmap;
    DupFn dup;
    Dup2Fn dup2;
    Dup3Fn dup3;
    FcntlFn fcntl;
};

// 0 not looked up, 1 lookup running, 2 done. Only constant initialisation:
// the first call may come before any constructor of this library has run.
std::atomic<int> g_stage{0};
Table g_table;

// RTLD_NEXT searches the objects after this one in the lookup order, so a function of the same
// name defined here is not returned and cannot call itself through the table.
template <typename T>
T Lookup(const char* name) {
    return reinterpret_cast<T>(dlsym(RTLD_NEXT, name));
}

// The table, or null while the lookup runs (the lookup itself may allocate
// memory, and an allocator may open files) or failed.
const Table* Get() {
    // The acquire pairs with the release store of 2 below: a thread that reads 2 also sees the
    // complete g_table.
    int stage = g_stage.load(std::memory_order_acquire);
    if (stage == 2)
        return &g_table;
    int expected = 0;
    // Only one caller can move the stage from 0 to 1. Another thread, or a call made from within
    // dlsym on this same thread, gets null and uses the system call, so nobody waits and the
    // lookup cannot recurse.
    if (stage == 0 && g_stage.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
        Table t;
        t.open = Lookup<OpenFn>("open");
        t.openat = Lookup<OpenatFn>("openat");
        t.close = Lookup<CloseFn>("close");
        t.ioctl = Lookup<IoctlFn>("ioctl");
        t.mmap = Lookup<MmapFn>("mmap");
        t.munmap = Lookup<MunmapFn>("munmap");
        t.dup = Lookup<DupFn>("dup");
        t.dup2 = Lookup<Dup2Fn>("dup2");
        t.dup3 = Lookup<Dup3Fn>("dup3");
        t.fcntl = Lookup<FcntlFn>("fcntl");
        // The table has to be in place before the stage becomes 2, since readers then use it
        // without a lock.
        g_table = t;
        g_stage.store(2, std::memory_order_release);
        return &g_table;
    }
    return nullptr;
}

}  // namespace

int Open(const char* path, int flags, mode_t mode) {
    const Table* t = Get();
    if (t && t->open)
        return t->open(path, flags, mode);
    // openat with AT_FDCWD resolves a relative path from the working directory just as open does,
    // and it also exists on architectures that have no open system call.
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

int Openat(int dirfd, const char* path, int flags, mode_t mode) {
    const Table* t = Get();
    if (t && t->openat)
        return t->openat(dirfd, path, flags, mode);
    return static_cast<int>(syscall(SYS_openat, dirfd, path, flags, mode));
}

int Close(int fd) {
    const Table* t = Get();
    if (t && t->close)
        return t->close(fd);
    return static_cast<int>(syscall(SYS_close, fd));
}

int Ioctl(int fd, unsigned long request, void* arg) {
    const Table* t = Get();
    if (t && t->ioctl)
        return t->ioctl(fd, request, arg);
    return static_cast<int>(syscall(SYS_ioctl, fd, request, arg));
}

void* Mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
    const Table* t = Get();
    if (t && t->mmap)
        return t->mmap(addr, length, prot, flags, fd, offset);
    long r = syscall(SYS_mmap, addr, length, prot, flags, fd, offset);
    // syscall returns a long, so its -1 is turned into the value that mmap callers test for.
    return r == -1 ? MAP_FAILED : reinterpret_cast<void*>(r);
}

int Munmap(void* addr, size_t length) {
    const Table* t = Get();
    if (t && t->munmap)
        return t->munmap(addr, length);
    return static_cast<int>(syscall(SYS_munmap, addr, length));
}

int Dup(int fd) {
    const Table* t = Get();
    if (t && t->dup)
        return t->dup(fd);
    return static_cast<int>(syscall(SYS_dup, fd));
}

int Dup2(int fd, int fd2) {
    const Table* t = Get();
    if (t && t->dup2)
        return t->dup2(fd, fd2);
    // dup3 rejects equal descriptors with EINVAL, whereas dup2 returns the descriptor if it is
    // open. F_GETFD makes that check without side effects and sets EBADF for a closed one.
    if (fd == fd2)
        return static_cast<int>(syscall(SYS_fcntl, fd, F_GETFD)) < 0 ? -1 : fd;
    return static_cast<int>(syscall(SYS_dup3, fd, fd2, 0));
}

int Dup3(int fd, int fd2, int flags) {
    const Table* t = Get();
    if (t && t->dup3)
        return t->dup3(fd, fd2, flags);
    return static_cast<int>(syscall(SYS_dup3, fd, fd2, flags));
}

// arg is as wide as a pointer, so it carries integer arguments too, cast by the caller.
int Fcntl(int fd, int cmd, void* arg) {
    const Table* t = Get();
    if (t && t->fcntl)
        return t->fcntl(fd, cmd, arg);
    return static_cast<int>(syscall(SYS_fcntl, fd, cmd, arg));
}

int DupFrom(int fd, bool cloexec) {
    // The 0 is the lowest number allowed, so the result is the lowest free descriptor, as with
    // dup. F_DUPFD_CLOEXEC sets the close-on-exec flag in the same step, leaving no moment in
    // which another thread's fork and exec could inherit the descriptor.
    return Fcntl(fd, cloexec ? F_DUPFD_CLOEXEC : F_DUPFD, reinterpret_cast<void*>(0));
}

}  // namespace real
}  // namespace qvemu
