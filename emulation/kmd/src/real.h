// The C library's own functions behind the interposed ones. They are looked
// up once (dlsym RTLD_NEXT); while that lookup runs, and should it fail, the
// calls go straight to the system.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace qvemu {
namespace real {

int Open(const char* path, int flags, mode_t mode);
int Openat(int dirfd, const char* path, int flags, mode_t mode);
int Close(int fd);
int Ioctl(int fd, unsigned long request, void* arg);
void* Mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset);
int Munmap(void* addr, size_t length);
int Dup(int fd);
int Dup2(int fd, int fd2);
int Dup3(int fd, int fd2, int flags);
int Fcntl(int fd, int cmd, void* arg);

// New descriptor of an existing one with O_CLOEXEC as asked; -1/errno.
int DupFrom(int fd, bool cloexec);

}  // namespace real
}  // namespace qvemu
