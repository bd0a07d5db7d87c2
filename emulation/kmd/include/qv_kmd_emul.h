// Test interface of the emulated "qv" kernel driver.
//
// The emulated driver takes over open/openat/open64 (and their fortified
// forms), close, dup/dup2/dup3/fcntl(F_DUPFD*), ioctl and mmap/munmap for the
// card nodes it emulates ("/dev/dri/card0" upward) and passes every other call
// to the C library. It is configured from the environment on first use (see
// README.md, "Emulated kernel driver"); tests may replace the configuration
// with Reset() at any time.
//
// Everything here is for tests and tools that link the emulated driver
// directly. The driver library never includes this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvemu {

enum class ChipGen : uint32_t { TRB1 = 1, TRB2 = 2 };

// One emulated card node.
struct CardConfig {
    std::string driverName = "qv";          // DRM version name
    std::string busId = "pci:0000:00:02.0";  // answer of the bus-id request
    bool present = true;                     // false: the node does not exist (ENOENT)
    ChipGen gen = ChipGen::TRB2;
    // The 216-byte create-device answer (the PCI configuration image).
    uint16_t vendorId = 0;                   // bytes 0-1
    uint16_t deviceId = 0;                   // byte 2 (0: the default of the generation)
    uint8_t revision = 0;                    // byte 8
    uint32_t subsystemIds = 0;               // offset 0x2C
    uint32_t word68 = 0;                     // offset 0x68
    uint32_t value196 = 0;                   // offset 196, kept in the device record
    // Display mode reported by the display-controller (IGA) information.
    uint32_t modeWidth = 1920, modeHeight = 1080, modeRefresh = 6000;
};

struct Config {
    std::vector<CardConfig> cards{CardConfig{}};
    uint32_t engineCount = 4;                // answer to private payload {1, 12}
    uint64_t reservedVidMemBase = 0;         // answer to {1, 16}
    uint32_t reservedVidMemValue = 0;
    uint64_t reservedVidMemSize = 0;         // answer to {1, 17}
    uint32_t flagBufferDisable = 0;          // answer to {2, 6} (payload+16)
    uint32_t engineQuery = 0;                // answer to {2, 3} (payload+16)
    uint32_t commandBufferBytes = 256 * 1024; // per created context
    uint32_t allocationListEntries = 1024;
    uint32_t patchListEntries = 2048;
    uint32_t syncObjectListEntries = 64;
};

// The configuration the environment gives (defaults where nothing is set).
Config ConfigFromEnvironment();

// Drops every emulated object and recorded request, closes nothing of the
// caller's (descriptors still open on emulated nodes become stale and fail
// with EBADF) and installs the configuration.
void Reset(const Config& config);
const Config& CurrentConfig();

// One recorded ioctl on an emulated descriptor.
struct Request {
    int card;                 // card number of the node (-1 for fence/buffer descriptors)
    unsigned long code;       // the ioctl request code
    uint32_t escapeCode;      // for the escape request: the escape code, else 0
    uint32_t privateWords[2]; // for escape 20: the first two payload words
    int result;               // 0 or -errno as answered
    uint32_t status;          // for escapes: the status written
};

// One allocation-list entry and one patch-list entry as the kernel sees them.
struct AllocationListEntry {
    uint32_t handle;
    uint32_t flags;
};
struct PatchListEntry {
    uint32_t allocationIndex;
    uint32_t reserved;
    uint32_t allocationOffset;
    uint32_t patchOffset;
    uint32_t slotId;
    uint32_t reserved2;
};

// One render escape (code 10).
struct Submission {
    int card;
    uint32_t contextHandle;
    uint32_t engine;                 // engine index the context was created for
    std::vector<uint32_t> dwords;    // byte length / 4 words from the buffer start
    std::vector<AllocationListEntry> allocations;  // entries used
    std::vector<PatchListEntry> patches;           // entries used
    uint32_t flags;                  // in+52
};

std::vector<Request> Requests();
std::vector<Submission> Submissions();
void ClearRecords();

// Faults. "nth" counts matching calls from 1, after the fault is set; 0 means
// every matching call from now on. Faults are cleared by Reset() and
// ClearFaults().
void FailIoctl(unsigned long code, int nth, int err);             // ioctl returns -1/err
void FailEscape(uint32_t escapeCode, int nth, int err);           // escape ioctl itself fails
void FailEscapeStatus(uint32_t escapeCode, int nth, uint32_t status); // reaches the driver, status set
void FailPrivateEscape(uint32_t word0, uint32_t word1, int nth, uint32_t status);
void RefuseOpen(int card, int err);                               // open of the node fails
void SetGpuHang(bool hung);                                       // information query 30
void ClearFaults();

// Kernel objects alive now.
size_t LiveAllocations();
size_t LiveContexts();
size_t LiveDevices();
size_t OpenDescriptors();   // emulated descriptors still open (nodes, fences, buffers)

// Host memory of an allocation (nullptr for an unknown handle) and its size.
void* AllocationMemory(uint32_t handle, size_t* size = nullptr);

}  // namespace qvemu
