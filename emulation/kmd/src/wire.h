// Wire format of the "qv" kernel driver: request codes, record sizes and
// the status words of the escape request. Records are little-endian; every
// offset below is in bytes.
#pragma once

#include <cstdint>
#include <cstring>

namespace qvemu {
namespace wire {

// Packs direction into bits 30 and 31, size from bit 16, type from bit 8 and number from bit 0.
// Ioc(kBoth, 'd', 0, 64) gives 0xC0406400. Nothing is masked, so a size above 0x3FFF would spill
// into the direction and a number above 0xFF into the type.
constexpr uint32_t Ioc(uint32_t dir, uint32_t type, uint32_t nr, uint32_t size) {
    return (dir << 30) | (size << 16) | (type << 8) | nr;
}
// Directions are seen from the caller, as in Linux ioctl codes: kWrite passes data to the driver,
// kRead brings data back, and kBoth is the two bits together.
constexpr uint32_t kNone = 0, kWrite = 1, kRead = 2, kBoth = 3;
constexpr uint32_t kTypeDrv = 's';
constexpr uint32_t kTypeDrm = 'd';

constexpr uint32_t IocDir(uint32_t code) { return code >> 30; }
// The mask drops the direction bits left above the size: 0xC0406400 shifts to 0xC040 and yields
// 0x40, or 64.
constexpr uint32_t IocSize(uint32_t code) { return (code >> 16) & 0x3FFF; }
constexpr uint32_t IocType(uint32_t code) { return (code >> 8) & 0xFF; }
constexpr uint32_t IocNr(uint32_t code) { return code & 0xFF; }

// Requests on a card node that this driver answers by content.
constexpr uint32_t kDrmVersion = Ioc(kBoth, kTypeDrm, 0x00, 64);
constexpr uint32_t kGetBusid = Ioc(kBoth, kTypeDrv, 0x00, 16);
constexpr uint32_t kGetDisplayInfo = Ioc(kBoth, kTypeDrv, 0x01, 36);
constexpr uint32_t kGetIgaInfo = Ioc(kBoth, kTypeDrv, 0x02, 36);
constexpr uint32_t kCreateCtx = Ioc(kBoth, kTypeDrv, 0x03, 4);
constexpr uint32_t kDestroyCtx = Ioc(kBoth, kTypeDrv, 0x04, 4);
constexpr uint32_t kAddDrawable = Ioc(kBoth, kTypeDrv, 0x08, 288);
constexpr uint32_t kRmDrawable = Ioc(kBoth, kTypeDrv, 0x09, 4);
constexpr uint32_t kGetDrawableSize = Ioc(kBoth, kTypeDrv, 0x0A, 32);
// The escape: the size field reads 8 while the header is 24 bytes.
constexpr uint32_t kEscape = Ioc(kWrite, kTypeDrv, 0x19, 8);
// Code that copies the header must use this length, since IocSize(kEscape) would leave out the
// last 16 bytes.
constexpr uint32_t kEscapeHeaderBytes = 24;
constexpr uint32_t kGetVideoCaps = Ioc(kBoth, kTypeDrv, 0x25, 1);
constexpr uint32_t kQueryInfo = Ioc(kBoth, kTypeDrv, 0x27, 24);
constexpr uint32_t kGetDrawableSurface = Ioc(kBoth, kTypeDrv, 0x2C, 16);
constexpr uint32_t kGetVsyncInfo = Ioc(kBoth, kTypeDrv, 0x2D, 32);
constexpr uint32_t kPresent = Ioc(kBoth, kTypeDrv, 0x2B, 56);
constexpr uint32_t kSendPerfEvent = Ioc(kWrite, kTypeDrv, 0x33, 552);
constexpr uint32_t kGetPerfStatus = Ioc(kBoth, kTypeDrv, 0x34, 8);
constexpr uint32_t kWaitEvent = Ioc(kWrite, kTypeDrv, 0x56, 32);
constexpr uint32_t kVideoDamage = Ioc(kWrite, kTypeDrv, 0x5B, 16);
constexpr uint32_t kCreateFenceFd = Ioc(kBoth, kTypeDrv, 0x45, 32);
constexpr uint32_t kIoctlCreateDevice = Ioc(kBoth, kTypeDrv, 0x2E, 4);
constexpr uint32_t kIoctlDestroyDevice = Ioc(kBoth, kTypeDrv, 0x2F, 4);
constexpr uint32_t kCreateDiContext = Ioc(kBoth, kTypeDrv, 0x4E, 16);
constexpr uint32_t kDestroyDiContext = Ioc(kBoth, kTypeDrv, 0x4F, 8);
constexpr uint32_t kHandleToFd = Ioc(kWrite, kTypeDrv, 0x57, 12);
constexpr uint32_t kFdToHandle = Ioc(kWrite, kTypeDrv, 0x58, 12);

// Requests on a fence descriptor.
constexpr uint32_t kFenceWait = Ioc(kBoth, kTypeDrv, 0x00, 24);
// Numbers repeat between descriptor kinds. Number 1 of this type is also kGetDisplayInfo and
// kBufGetWriteFence, told apart here by their sizes of 40, 36 and 4, so a match needs the whole
// code rather than IocNr alone.
constexpr uint32_t kFenceMerge = Ioc(kBoth, kTypeDrv, 0x01, 40);
// Requests on a shared-buffer descriptor.
constexpr uint32_t kBufGetReadFence = Ioc(kBoth, kTypeDrv, 0x00, 4);
constexpr uint32_t kBufGetWriteFence = Ioc(kBoth, kTypeDrv, 0x01, 4);
constexpr uint32_t kBufSetReadFence = Ioc(kRead, kTypeDrv, 0x02, 4);
// Differs from kCreateCtx only in its direction bits; type, number and size are the same.
constexpr uint32_t kBufSetWriteFence = Ioc(kRead, kTypeDrv, 0x03, 4);
constexpr uint32_t kBufGetPrivate = Ioc(kBoth, kTypeDrv, 0x04, 24);
constexpr uint32_t kBufSetPrivate = Ioc(kBoth, kTypeDrv, 0x05, 24);

// Escape blocks.
constexpr uint32_t kBlockBytes = 96;
constexpr uint32_t kPciImageBytes = 216;
constexpr uint32_t kWaitRecordBytes = 656;
constexpr uint32_t kFenceRecordBytes = 32;
constexpr uint32_t kSyncRecordBytes = 32;
constexpr uint32_t kAllocEntryBytes = 40;
// At kAllocEntryBytes each, 51 entries take 2040 bytes.
constexpr uint32_t kMaxAllocsPerRequest = 51;
constexpr uint32_t kDescriptionBytes = 192;
constexpr uint32_t kOpenResourceRecordBytes = 24;
constexpr uint32_t kMaxWaitObjects = 32;

// Escape codes.
enum EscapeCode : uint32_t {
    // The values are part of the wire format, so they are written out and must not be renumbered.
    // Gaps such as 11, 19 and 30 have no name here. The fixed uint32_t type can still hold such a
    // value, so a switch over a received code has to allow for it.
    kEscQueryAdapter = 0,
    kEscDestroyDevice = 1,
    kEscCreateDevice = 2,
    kEscCreateContext = 3,
    kEscDestroyContext = 4,
    kEscGetHwContext = 5,
    kEscCreateAllocations = 6,
    kEscDestroyAllocations = 7,
    kEscLockAllocation = 8,
    kEscUnlockAllocation = 9,
    kEscRender = 10,
    kEscFlushEngine = 12,
    kEscGetPrimary = 13,
    kEscOpenResource = 14,
    kEscDeviceChanged = 15,
    kEscAddHwCtxBuffer = 16,
    kEscRemoveHwCtxBuffer = 17,
    kEscSwapLocalVid = 18,
    kEscPrivate = 20,
    kEscAllocationInfo = 23,
    kEscCreateSyncObject = 28,
    kEscDestroySyncObject = 29,
    kEscWaitSyncObjects = 31,
    kEscMediaStreamCounter = 32,
    kEscHyperDecode = 33,
    kEscSnoopOnly = 34,
    kEscFenceValue = 36,
};

// Status words.
constexpr uint32_t kStatusOk = 0;
constexpr uint32_t kStatusOutOfMemory = 0x80000002u;
constexpr uint32_t kStatusNotSupported = 0x80000003u;
constexpr uint32_t kStatusInvalid = 0x80000008u;
// Unlike the three failure words above, this one has its top bit clear. A test of that bit alone
// would take a timeout for success; comparing with kStatusOk does not.
constexpr uint32_t kStatusTimeout = 0x00000102u;

// End marker that follows a submitted command buffer.
constexpr char kEndMarker[4] = {'Q', '7', 'B', '2'};

// Little-endian field access on byte records (unaligned).
inline uint32_t Get32(const uint8_t* p, size_t off) {
    uint32_t v;
    // The copy avoids a misaligned load, and it keeps the host's byte order, so the value matches
    // the little-endian record only on a little-endian host. No length is known here: the caller
    // must make sure that off + 4 bytes lie inside the record.
    std::memcpy(&v, p + off, 4);
    return v;
}
// Same rules as Get32, but eight bytes must be present from off.
inline uint64_t Get64(const uint8_t* p, size_t off) {
    uint64_t v;
    std::memcpy(&v, p + off, 8);
    return v;
}
// Writes exactly four bytes and leaves neighbouring fields as they were; the caller answers for
// the room, as with the reads.
inline void Put32(uint8_t* p, size_t off, uint32_t v) { std::memcpy(p + off, &v, 4); }
inline void Put64(uint8_t* p, size_t off, uint64_t v) { std::memcpy(p + off, &v, 8); }
// Records carry pointers as 64-bit integers. The step through uintptr_t narrows the value to the
// host's pointer width, so a 32-bit process would lose the upper half.
inline void* Ptr(uint64_t address) { return reinterpret_cast<void*>(static_cast<uintptr_t>(address)); }

}  // namespace wire
}  // namespace qvemu
