// Helpers of the emulated kernel driver's tests: raw requests on card nodes
// with the records laid out byte by byte, as a user-mode driver sends them.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "qv_kmd_emul.h"

namespace emu {

// Exchanges flat byte records with a card node and picks the answers out of the same buffers. The
// escape helpers share one path: fill an Esc block, let Send wrap it in a header for the kEscape
// ioctl, then read words from the output block. OpenDevice comes first, because its Node carries
// the descriptor, adapter and device handles that later requests name. EmuTest frames a test with
// configuration resets and closes the descriptors handed to Keep.
constexpr unsigned long kDrmVersion = 0xC0406400ul;
constexpr unsigned long kGetBusid = 0xC0107300ul;
constexpr unsigned long kGetDisplayInfo = 0xC0247301ul;
// Linux request numbers carry the record size in bits 16 to 29: 0x24 here means a 36-byte record.
constexpr unsigned long kGetIgaInfo = 0xC0247302ul;
constexpr unsigned long kEscape = 0x40087319ul;
constexpr unsigned long kGetVideoCaps = 0xC0017325ul;
constexpr unsigned long kQueryInfo = 0xC0187327ul;
constexpr unsigned long kGetPerfStatus = 0xC0087334ul;
constexpr unsigned long kCreateFenceFd = 0xC0207345ul;
constexpr unsigned long kCreateDiContext = 0xC010734Eul;
constexpr unsigned long kDestroyDiContext = 0xC008734Ful;
constexpr unsigned long kHandleToFd = 0x400C7357ul;
constexpr unsigned long kFdToHandle = 0x400C7358ul;
// Numbers repeat between descriptor kinds: kGetBusid, kFenceWait and kBufGetReadFence all end in
// 0x7300 and differ only in the size bits.
constexpr unsigned long kFenceWait = 0xC0187300ul;
constexpr unsigned long kFenceMerge = 0xC0287301ul;
constexpr unsigned long kBufGetReadFence = 0xC0047300ul;
constexpr unsigned long kBufGetWriteFence = 0xC0047301ul;
constexpr unsigned long kBufSetReadFence = 0x80047302ul;
constexpr unsigned long kBufSetWriteFence = 0x80047303ul;

// Statuses travel in the answer block, apart from the ioctl result: a refused escape can still
// have Send return 0, so tests check both.
constexpr uint32_t kOk = 0;
constexpr uint32_t kNotSupported = 0x80000003u;
constexpr uint32_t kInvalid = 0x80000008u;

// memcpy makes any offset valid, aligned or not; Compact relies on this for its address at offset
// 4. Nothing checks the offset against the buffer's size.
inline uint32_t Get32(const void* p, size_t off) {
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(p) + off, 4);
    return v;
}
inline uint64_t Get64(const void* p, size_t off) {
    uint64_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(p) + off, 8);
    return v;
}
inline void Put32(void* p, size_t off, uint32_t v) { std::memcpy(static_cast<uint8_t*>(p) + off, &v, 4); }
inline void Put64(void* p, size_t off, uint64_t v) { std::memcpy(static_cast<uint8_t*>(p) + off, &v, 8); }
inline uint64_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

inline int OpenCard(int card, int flags = O_RDWR | O_CLOEXEC) {
    char path[64];
    std::snprintf(path, sizeof path, "/dev/dri/card%d", card);
    return open(path, flags);
}

// One escape: the 96-byte input and output blocks.
struct Esc {
    uint8_t in[96] = {};
    // Starts zeroed, so Status() reads kOk before any answer has arrived; check the result of Send
    // first.
    uint8_t out[96] = {};
    explicit Esc(uint32_t code) { Put32(in, 0, code); }
    uint32_t Status() const { return Get32(out, 0); }
};

// Sends the escape request; returns the ioctl result (0, or -errno).
inline int Send(int fd, Esc& e) {
    // Two sizes at 0 and 4 and two addresses at 8 and 16 fill all 24 bytes, so the header needs no
    // zeroing.
    uint8_t header[24];
    Put32(header, 0, 96);
    Put32(header, 4, 96);
    Put64(header, 8, Addr(e.in));
    Put64(header, 16, Addr(e.out));
    return ioctl(fd, kEscape, header) == 0 ? 0 : -errno;
}

// A node with an adapter and a created device.
struct Node {
    // A Node doesn't own its descriptor: copies share it, and closing is left to the caller or to
    // Keep.
    int fd = -1;
    uint32_t adapter = 0;
    uint32_t device = 0;
    uint8_t pci[216] = {};
};

// Escape 0 yields the adapter and device handles; escape 2 then needs that adapter to fill the PCI
// image. Checks are EXPECT because gtest's ASSERT can't be used in a function that returns a
// value, so a failed step is recorded and the rest still runs.
inline Node OpenDevice(int card = 0) {
    Node n;
    n.fd = OpenCard(card);
    EXPECT_GE(n.fd, 0) << strerror(errno);
    Esc q(0);
    EXPECT_EQ(Send(n.fd, q), 0);
    EXPECT_EQ(q.Status(), kOk);
    n.adapter = Get32(q.out, 8);
    n.device = Get32(q.out, 12);
    Esc c(2);
    Put32(c.in, 8, n.adapter);
    Put64(c.in, 16, Addr(n.pci));
    Put32(c.in, 24, 216);
    EXPECT_EQ(Send(n.fd, c), 0);
    EXPECT_EQ(c.Status(), kOk);
    return n;
}

// The answer of create-context.
struct Ctx {
    uint32_t status = 0;
    uint32_t handle = 0;
    // The lists lie in the test's own address space. The context test writes them at 8 bytes per
    // allocation entry, 24 per patch entry and 16 per sync entry.
    uint8_t* commands = nullptr;
    uint32_t commandBytes = 0;
    uint8_t* allocationList = nullptr;
    uint32_t allocationEntries = 0;
    uint8_t* patchList = nullptr;
    uint32_t patchEntries = 0;
    uint8_t* syncList = nullptr;
    uint32_t syncEntries = 0;
};

// Answers are read as address and count pairs, 16 bytes apart from offset 24. They are copied even
// when the context was refused, so look at status before using them.
inline Ctx CreateContext(const Node& n, uint32_t engine) {
    Esc e(3);
    Put32(e.in, 8, n.adapter);
    Put32(e.in, 12, n.device);
    Put32(e.in, 84, engine);
    Put32(e.in, 88, 1);
    Ctx c;
    EXPECT_EQ(Send(n.fd, e), 0);
    c.status = e.Status();
    c.handle = Get32(e.out, 16);
    c.commands = reinterpret_cast<uint8_t*>(Get64(e.out, 24));
    c.commandBytes = Get32(e.out, 32);
    c.allocationList = reinterpret_cast<uint8_t*>(Get64(e.out, 40));
    c.allocationEntries = Get32(e.out, 48);
    c.patchList = reinterpret_cast<uint8_t*>(Get64(e.out, 56));
    c.patchEntries = Get32(e.out, 64);
    c.syncList = reinterpret_cast<uint8_t*>(Get64(e.out, 72));
    c.syncEntries = Get32(e.out, 80);
    return c;
}

// Private escape (code 20) with a payload of 32 or 40 bytes; the payload
// comes back as the driver left it. Returns the status.
inline uint32_t Private(const Node& n, uint32_t context, uint8_t* payload, uint32_t size) {
    // The payload sits at offset 24 of both 96-byte blocks, which leaves room for 72 bytes; size
    // isn't checked here.
    Esc e(20);
    Put32(e.in, 8, n.adapter);
    Put32(e.in, 12, n.device);
    Put32(e.in, 16, context);
    Put32(e.in, 20, size);
    std::memcpy(e.in + 24, payload, size);
    // Seeds the answer with the request, so words the driver leaves alone come back as sent
    // instead of as 0.
    std::memcpy(e.out + 24, payload, size);
    EXPECT_EQ(Send(n.fd, e), 0);
    std::memcpy(payload, e.out + 24, size);
    return e.Status();
}

// A 40-byte kernel-function payload; returns the answer word at offset 16.
inline uint32_t Function(const Node& n, uint32_t w0, uint32_t w1, uint32_t* status = nullptr,
                         uint8_t* whole = nullptr) {
    // whole, when given, must have room for 40 bytes.
    uint8_t p[40] = {};
    Put32(p, 0, w0);
    Put32(p, 4, w1);
    uint32_t st = Private(n, 0, p, 40);
    if (status)
        *status = st;
    if (whole)
        std::memcpy(whole, p, 40);
    return Get32(p, 16);
}

// The compact 32-byte form {sub-code, input, input size, output, output size}.
inline uint32_t Compact(const Node& n, uint32_t sub, const void* in, uint32_t inSize, void* out, uint32_t outSize) {
    uint8_t p[32] = {};
    Put32(p, 0, sub);
    Put64(p, 4, Addr(in));
    Put32(p, 12, inSize);
    Put64(p, 16, Addr(out));
    Put32(p, 24, outSize);
    return Private(n, 0, p, 32);
}

// A 192-byte allocation description asking for a size.
struct Description {
    // Words not set by the constructor stay 0; a test may fill in more before sending.
    uint8_t bytes[192] = {};
    explicit Description(uint32_t size, uint32_t alignment = 4096) {
        Put32(bytes, 24, alignment);
        Put32(bytes, 28, size);
        Put32(bytes, 44, 1);
    }
};

// Creates allocations (escape 6); returns the status, handles and resource.
inline uint32_t CreateAllocations(const Node& n, std::vector<Description>& descs, std::vector<uint32_t>* handles,
                                  uint32_t* resource = nullptr, bool makeResource = false,
                                  uint32_t existingResource = 0) {
    // Each 40-byte entry gets its handle at 0 and holds the description's address at 16 and size
    // at 24. For the second entry these are bytes 40, 56 and 64.
    std::vector<uint8_t> entries(40 * descs.size(), 0);
    for (size_t i = 0; i < descs.size(); ++i) {
        Put64(entries.data() + 40 * i, 16, Addr(descs[i].bytes));
        Put32(entries.data() + 40 * i, 24, 192);
    }
    Esc e(6);
    Put32(e.in, 8, n.device);
    Put32(e.in, 12, existingResource);
    Put32(e.in, 16, static_cast<uint32_t>(descs.size()));
    Put64(e.in, 24, Addr(entries.data()));
    Put32(e.in, 44, makeResource ? 1 : 0);
    EXPECT_EQ(Send(n.fd, e), 0);
    // Filled whatever the status, with one element per description; only kOk makes them usable
    // handles.
    if (handles) {
        handles->clear();
        for (size_t i = 0; i < descs.size(); ++i)
            handles->push_back(Get32(entries.data() + 40 * i, 0));
    }
    if (resource)
        *resource = Get32(e.out, 12);
    return e.Status();
}

inline uint32_t CreateAllocation(const Node& n, uint32_t size, uint32_t* handle) {
    std::vector<Description> d{Description(size)};
    std::vector<uint32_t> h;
    uint32_t st = CreateAllocations(n, d, &h);
    *handle = h.empty() ? 0 : h[0];
    return st;
}

inline uint32_t DestroyAllocations(const Node& n, const std::vector<uint32_t>& handles, uint32_t resource = 0) {
    Esc e(7);
    Put32(e.in, 8, n.device);
    Put32(e.in, 12, resource);
    // An empty list goes out as address 0, since data() of an empty vector has no defined value.
    // That form destroys by resource.
    Put64(e.in, 16, handles.empty() ? 0 : Addr(handles.data()));
    Put32(e.in, 24, static_cast<uint32_t>(handles.size()));
    EXPECT_EQ(Send(n.fd, e), 0);
    return e.Status();
}

// Lock (escape 8): the CPU address, or null on a non-zero status.
inline void* Lock(const Node& n, uint32_t handle, uint32_t* status = nullptr) {
    Esc e(8);
    Put32(e.in, 8, n.device);
    Put32(e.in, 12, handle);
    EXPECT_EQ(Send(n.fd, e), 0);
    if (status)
        *status = e.Status();
    return e.Status() == kOk ? reinterpret_cast<void*>(Get64(e.out, 40)) : nullptr;
}

// Fence record of escape 36: operation 1 sets, 2 reads.
inline uint32_t FenceValue(const Node& n, uint32_t op, uint32_t sync, uint64_t* value) {
    // value is both input and output: it is sent even for a read and overwritten even after a
    // refusal, so callers set it beforehand.
    uint8_t rec[32] = {};
    Put32(rec, 0, op);
    Put32(rec, 4, sync);
    Put64(rec, 8, *value);
    Esc e(36);
    Put32(e.in, 8, n.device);
    Put64(e.in, 16, Addr(rec));
    Put32(e.in, 24, 32);
    EXPECT_EQ(Send(n.fd, e), 0);
    *value = Get64(rec, 8);
    return e.Status();
}

// Wait (escape 31) for one sync object to reach a value.
inline uint32_t Wait(const Node& n, uint32_t context, uint32_t sync, uint64_t value) {
    // Entry 0 has its sync handle at 12 and its value at 144. Unlike most escapes here, this one
    // names a context at offset 8, not a device.
    std::vector<uint8_t> rec(656, 0);
    Put32(rec.data(), 0, 1);
    Put32(rec.data(), 12, sync);
    Put64(rec.data(), 144, value);
    Put64(rec.data(), 400, 10000000);
    Esc e(31);
    Put32(e.in, 8, context);
    Put64(e.in, 16, Addr(rec.data()));
    Put32(e.in, 24, 656);
    EXPECT_EQ(Send(n.fd, e), 0);
    return e.Status();
}

// Each test starts from the default configuration and leaves nothing open.
class EmuTest : public ::testing::Test {
protected:
    void SetUp() override { qvemu::Reset(qvemu::Config()); }
    // Runs after a failed ASSERT too, so descriptors given to Keep are closed even when a test
    // stops early.
    void TearDown() override {
        for (int fd : fds_)
            close(fd);
        qvemu::Reset(qvemu::Config());
    }
    // Closed after the test.
    int Keep(int fd) {
        // A failed open passes through unrecorded, so callers can wrap the open call and check the
        // result later.
        if (fd >= 0)
            fds_.push_back(fd);
        return fd;
    }
    // Closes a descriptor of Keep before the test ends.
    void Close(int fd) {
        // Forgets the descriptor before closing it; otherwise TearDown would close the number
        // again, perhaps when it already belongs to another file. The break matters because erase
        // invalidates the iterator.
        for (auto it = fds_.begin(); it != fds_.end(); ++it)
            if (*it == fd) {
                fds_.erase(it);
                break;
            }
        close(fd);
    }
    Node Device(int card = 0) {
        Node n = OpenDevice(card);
        Keep(n.fd);
        return n;
    }

private:
    std::vector<int> fds_;
};

}  // namespace emu
