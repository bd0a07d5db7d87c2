// The kernel driver's IPC device "/dev/qv_ipc_dev": a node of its own whose
// type 'd' requests 0-4 carry drawable and event records of 32-bit words.
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "periphery.h"
#include "state.h"
#include "wire.h"

namespace qvemu {
namespace {

using namespace wire;

constexpr size_t kKeptRequests = 4096;

struct IpcCode {
    uint32_t code;
    uint32_t bytes;
};
// Bits 16-29 of a code hold the record size, so the second column repeats it: 0xC0206404 has 0x20
// there, which is 32 bytes, then 0x64 ('d') and number 4.
constexpr IpcCode kCodes[] = {
    {0x400C6400u, 12},  // 0 add a drawable: {1, drawable, handle out}
    {0x800C6401u, 12},  // 1 get: three words filled
    {0x800C6402u, 12},  // 2 delete: {2, drawable, handle}
    {0x800C6403u, 12},  // 3 finish
    {0xC0206404u, 32},  // 4 wait / events
};

}  // namespace

// Works on the text alone and never looks at the file system, so symbolic links are not followed.
// "/dev/./x/../qv_ipc_dev" gives {"dev", "qv_ipc_dev"}; a ".." with nothing before it is dropped,
// as at the root.
std::vector<std::string> PathParts(const std::string& full) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < full.size()) {
        size_t j = full.find('/', i);
        if (j == std::string::npos)
            j = full.size();
        std::string part = full.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        // After the last component j is full.size(), so i passes the end and the loop stops.
        i = j + 1;
    }
    return parts;
}

bool IsIpcPath(const char* path) {
    if (!path || path[0] != '/')
        return false;
    std::vector<std::string> parts = PathParts(path);
    return parts.size() == 2 && parts[0] == "dev" && parts[1] == "qv_ipc_dev";
}

int OpenIpc(int flags) {
    StateLock s;
    if (!s->config.ipcDevice) {
        errno = ENOENT;
        return -1;
    }
    // A device node is not a directory, so the open fails as open(2) does with this flag.
    if (flags & O_DIRECTORY) {
        errno = ENOTDIR;
        return -1;
    }
    FileObject* f = NewFile(*s, FileKind::Ipc, -1, "qv-ipc");
    if (!f)
        return -1;
    int fd = GiveDescriptor(*s, *f, (flags & O_CLOEXEC) != 0);
    // No descriptor refers to the new file object here, so it is released. The errno of the
    // failure is saved first because the release may overwrite it.
    if (fd < 0) {
        int e = errno;
        ReleaseFileIfUnused(*s, f->id);
        errno = e;
    }
    return fd;
}

// Takes no lock itself, unlike the functions below that create a StateLock; it works on the State
// it is handed.
int IpcRequestOn(State& s, FileObject& /*f*/, uint32_t code, void* arg) {
    IpcRequest rec;
    rec.code = code;
    rec.number = code & 0xFFu;
    const IpcCode* known = nullptr;
    for (const IpcCode& c : kCodes)
        if (c.code == code)
            known = &c;
    int r = 0;
    // The whole code has to match, so a known number with another size or direction also ends in
    // -EINVAL. Refused requests are still logged below, with no words.
    if (!known) {
        r = -EINVAL;
    } else if (!arg) {
        r = -EFAULT;
    } else {
        uint8_t* p = static_cast<uint8_t*>(arg);
        // The words are copied before the switch writes its answers, so the log shows what the
        // caller passed in: 3 words for a 12-byte record, 8 for a 32-byte one.
        for (uint32_t off = 0; off < known->bytes; off += 4)
            rec.words.push_back(Get32(p, off));
        switch (rec.number) {
        case 0:
            Put32(p, 8, s.NewHandle());
            break;
        case 1:
            for (uint32_t k = 0; k < 3; ++k)
                Put32(p, 4 * k, s.ipc.answer.drawable[k]);
            break;
        case 4:
            // Events are written to the third word only if the second word is 4; otherwise the
            // record stays as it was and the request still succeeds.
            if (Get32(p, 4) == 4)
                Put32(p, 8, s.ipc.answer.events);
            break;
        default:
            break;
        }
    }
    rec.result = r;
    Keep(s.ipc.requests, std::move(rec), kKeptRequests);
    // rec has been moved from by now, so the result comes from r.
    return r;
}

void SetIpcAnswer(const IpcAnswer& answer) {
    StateLock s;
    s->ipc.answer = answer;
}

std::vector<IpcRequest> IpcRequests() {
    StateLock s;
    // The copy is made while the lock is held, so later requests do not change the caller's list.
    return std::vector<IpcRequest>(s->ipc.requests.begin(), s->ipc.requests.end());
}

}  // namespace qvemu
