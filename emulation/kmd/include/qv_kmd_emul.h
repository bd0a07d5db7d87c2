// Test interface of the emulated "qv" kernel driver.
//
// The emulated driver takes over open/openat/open64 (and their fortified
// forms), close, dup/dup2/dup3/fcntl(F_DUPFD*), ioctl and mmap/munmap for the
// card nodes it emulates ("/dev/dri/card0" upward) and passes every other call
// to the C library. It is configured from the environment on first use (see
// emulation/kmd/README.md); tests may replace the configuration with Reset()
// at any time.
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

// activeIga value: no display controller drives a display.
constexpr uint32_t kNoActiveIga = 0xFFFFFFFFu;

// How the vertical-blank counter moves: with the monotonic clock at the
// mode's refresh (the default), not at all, or by one per information
// request. A vertical-blank wait moves it up to its target in every mode.
enum class VsyncMode : uint32_t { Clock = 0, Hold = 1, Step = 2 };

// One emulated card node.
struct CardConfig {
    std::string driverName = "qv";          // DRM version name
    std::string busId = "pci:0000:00:02.0";  // answer of the bus-id request
    bool present = true;                     // false: the node does not exist (ENOENT)
    ChipGen gen = ChipGen::TRB2;
    // The 216-byte create-device answer (the PCI configuration image).
    uint16_t vendorId = 0x5156;              // bytes 0-1
    uint16_t deviceId = 0;                   // bytes 2-3 (0: the default of the generation,
                                             // 0x3D04 for TRB2, 0x3D02 for TRB1)
    uint8_t revision = 0;                    // byte 8
    uint32_t subsystemIds = 0;               // offset 0x2C
    uint32_t word68 = 0;                     // offset 0x68
    uint32_t value196 = 0;                   // offset 196, kept in the device record
    // Display mode reported by the display-controller (IGA) information.
    uint32_t modeWidth = 1920, modeHeight = 1080, modeRefresh = 6000;
    uint32_t activeIga = 0;                  // the one IGA (0-2) that drives a display,
                                             // or kNoActiveIga
    uint32_t displayScreens = 1;             // display information answers screens below this
    uint8_t videoCaps = 0;                   // answer of the video-capability request
    uint32_t primarySurface = 0;             // shared primary handle of escape 13 (0: none)
    uint32_t vsyncValue = 0;                 // answer at offset 24 of vertical-blank information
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
    uint32_t snoopOnly = 0;                  // answer of the snoop-only escape (34)
    uint32_t profilingActive = 0;            // profiling status request, offset 0
    uint32_t miuProfilingActive = 0;         // profiling status request, offset 4
    uint32_t heapMegabytes = 1024;           // host memory that backs GPU allocations
    // Answers of the private sub-codes 36 (31 words) and 40 (8 words); empty:
    // addresses of kernel-owned memory.
    std::vector<uint32_t> blit3dSetup;
    std::vector<uint32_t> csBlitSetup;
    // Fence payload 0x34: false answers the last value submitted for the type.
    bool fenceAnswerFixed = false;
    uint32_t fenceAnswer = 0;
    // Deinterlacer contexts: a value >= 0 is answered as the context index
    // (to reach a caller's refusal path); -1 hands out free indices 0-3.
    int32_t diContextIndex = -1;
    // Fence descriptors: true makes them signalled when made; false keeps
    // them pending until a retired buffer writes their value to their fence
    // slot (the memory-write packet of the access-finished point).
    bool fencesSignalOnCreate = true;
    VsyncMode vsync = VsyncMode::Clock;
    // VPP jobs: true carries them out on the allocations' memory; false
    // (QV_EMU_VPP=0) records them without drawing, for timing the library
    // alone.
    bool vppDraw = true;
    // The IPC device "/dev/qv_ipc_dev": false (QV_EMU_IPC=0) makes it absent
    // (ENOENT).
    bool ipcDevice = true;
    // Codec jobs: true decodes their pictures into the render targets;
    // false (QV_EMU_DECODE=0) records them without decoding.
    bool codecDecode = true;
};

// The configuration the environment gives (defaults where nothing is set;
// values that do not parse are reported on standard error and ignored).
Config ConfigFromEnvironment();

// Drops every emulated object and recorded request, closes nothing of the
// caller's (descriptors still open on emulated nodes become stale and fail
// with EBADF) and installs the configuration (values out of range are
// clamped and reported on standard error).
void Reset(const Config& config);
const Config& CurrentConfig();

// The CPU time the calling thread has spent handling ioctls of emulated
// descriptors, for benchmarks that count the library's own share of a call:
// counted only while switched on (two clock reads of the thread's CPU time
// per call, the first after the descriptor is found), summed per thread.
struct HandlerTime {
    uint64_t calls = 0;
    uint64_t nanoseconds = 0;
};
void CountHandlerTime(bool on);
HandlerTime ThreadHandlerTime();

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
    uint32_t flags;           // bit 0: the buffer writes the allocation
};
struct PatchListEntry {
    uint32_t allocationIndex; // index into the allocation list (0: freed slot)
    uint32_t slotId;
    uint32_t typeWord;
    uint32_t allocationOffset; // byte offset into the allocation, 0xFFFFFFFF for none
    uint32_t patchOffset;     // byte position of the patched word in the buffer
    uint32_t splitPoint;      // last split point before the entry
};
static_assert(sizeof(AllocationListEntry) == 8, "kernel allocation-list entry");
static_assert(sizeof(PatchListEntry) == 24, "kernel patch-list entry");

// A register-store packet (opcode 0x84) as the emulated GPU carried it out:
// count registers from the card's store-register file written to the address.
struct RegisterStore {
    uint32_t word = 0;         // index of the packet's header in the buffer
    uint32_t header = 0;
    uint32_t allocation = 0;   // target allocation, 0 when the address has no patch entry
    uint32_t offset = 0;       // byte offset in the target allocation
    bool performed = false;    // false: nothing written (no patch entry, or outside the allocation)
};

// One register of the store-register file: its value, and the step it
// advances by after each store that reads it.
struct StoreRegister {
    uint32_t value = 0;
    uint32_t step = 0;
};

// A memory-write packet (opcode 0x6C) as the emulated GPU carried it out.
struct MemoryWrite {
    uint32_t word = 0;         // index of the packet's command dword in the buffer
    uint32_t command = 0;      // the command dword
    uint32_t allocation = 0;   // target allocation, 0 when the address has no patch entry
    uint32_t offset = 0;       // byte offset in the target allocation
    uint32_t address = 0;      // the address dword after patching
    uint64_t value = 0;        // the value written (the time stamp for the time-stamp form)
    bool timestamp = false;    // the packet asks for the GPU's time stamp
    bool fenceSlot = false;    // the address names a fence slot of the kernel (no patch entry)
    bool performed = false;    // false: nothing was written (no patch entry and no fence
                               // slot, or the target lies outside the allocation)
};

// A flag fill (0xD8404000 | n, address, value) as the emulated GPU carried
// it out: n units of 32 bytes at the address, each 32-bit word the value.
struct FlagFill {
    uint32_t word = 0;         // index of the command dword in the buffer
    uint32_t count = 0;        // units of 32 bytes
    uint32_t allocation = 0;   // 0 when the address has no patch entry
    uint32_t offset = 0;       // byte offset in the allocation
    uint32_t value = 0;
    bool performed = false;    // false: no patch entry, or past the allocation's end
};

// A blit command (opcode 0xBD) of the copy engine as the emulated GPU
// carried it out, with the copy-engine registers it used.
enum class CopyEngineKind : uint32_t {
    Fill,       // raster operation 0xF0: every pixel takes register 7
    VideoCopy,  // 0xCC, mode 2: source rectangle into destination rectangle
    HostCopy,   // 0xCC, another mode: the source travels in the inline data that follows
    Other,      // any other raster operation
};
enum class CopyEngineReason : uint32_t {
    None,               // carried out
    NoAddressPatch,     // an address register whose dword had no patch entry
    OutsideAllocation,  // some pixel lies outside its allocation
    ColourKey,          // the command enables the source colour key
    RasterOperation,    // neither 0xF0 nor 0xCC
    FormatCode,         // a surface word with format code 0 or one the engine does not know
    PixelSizes,         // source and destination pixel sizes differ
    HostFormat,         // the host format code names another size than the destination's
    InlineData,         // the inline data is missing or shorter than the rectangle
    Geometry,           // tiles per row 0, or a row length 0 over more than one row
};
const char* CopyEngineKindName(CopyEngineKind kind);
const char* CopyEngineReasonName(CopyEngineReason reason);

struct CopyEngineOp {
    uint32_t word = 0;                // index of the blit command dword in the buffer
    uint32_t command = 0;             // the blit command dword
    CopyEngineKind kind = CopyEngineKind::Other;
    uint32_t destination = 0;         // allocation of register 19 (0: no patch entry)
    uint32_t destinationOffset = 0;   // its byte offset
    uint32_t destinationSurface = 0;  // register 20
    uint32_t source = 0;              // allocation of register 17 (video-memory copies)
    uint32_t sourceOffset = 0;
    uint32_t sourceSurface = 0;       // register 18
    uint32_t sourceX = 0, sourceY = 0;
    uint32_t destinationX = 0, destinationY = 0;
    uint32_t width = 0, height = 0;
    uint32_t mask = 0;                // register 4, by byte lane
    uint32_t colour = 0;              // register 7 (fills)
    uint32_t inlineWords = 0;         // host copies: inline dwords that followed
    bool performed = false;
    CopyEngineReason reason = CopyEngineReason::None;
};

// A VPP job (the command word that ends a VPP command block) as the emulated
// GPU carried it out, from the engine's register file of the card.
enum class VppJobKind : uint32_t {
    Copy,           // BLT mode: the clip window copied into the destination
    Fill,           // BLT mode with a fill mode: the destination takes the fill value
    Progressive,    // read, DS24, scale, convert, clamp, write
    NotCarriedOut,  // the registers ask for something the model does not do
};
enum class VppReason : uint32_t {
    None,                   // carried out
    Disabled,               // drawing is switched off (QV_EMU_VPP=0, Config::vppDraw)
    NoSourceAllocation,     // the source base lies in no allocation
    NoDestinationAllocation,// a destination base lies in no allocation
    SourceExtent,           // rows x pitch, chroma rows or tiles run past the source's allocation
    DestinationExtent,      // the same for a destination
    Geometry,               // a width, height or pitch of 0, a pitch below one row, a clip
                            // window outside the source surface
    Rotation,               // BLT mode with a rotation code other than 0
    Format,                 // a format code the model does not read or write (12, 13, 15, ...)
    FormatPair,             // BLT mode: a pair of codes that is neither equal nor NV12 into 4:2:2
    BlendMode,              // blending with alpha source mode 3, which no set-up programs
    Reference,              // the deinterlacer's reference frame lies in no allocation or past its end
};
const char* VppJobKindName(VppJobKind kind);
const char* VppReasonName(VppReason reason);

// Units of the engine a job asked for. All run except those of
// kVppUnitsRecordedOnly, which the job only records.
enum VppUnit : uint32_t {
    kVppUnitDs24 = 1u << 0,            // DS24 pre-downscale in some direction
    kVppUnitHorizontalScale = 1u << 1, // horizontal direction scaled (modes 2, 3)
    kVppUnitVerticalScale = 1u << 2,
    kVppUnitCscFront = 1u << 3,        // TRB2 front unit; TRB1 its one unit
    kVppUnitCscBack = 1u << 4,         // TRB2 back unit
    kVppUnitRangeClamp = 1u << 5,      // gb_mob_range_* narrow the output
    kVppUnitDeinterlace = 1u << 8,
    kVppUnitFilmDetect = 1u << 9,
    kVppUnitTwoFrame = 1u << 10,       // two-frame output: both destinations are written
    kVppUnitHdr = 1u << 11,
    kVppUnitDenoise = 1u << 12,
    kVppUnitSharpness = 1u << 13,
    kVppUnitColourManagement = 1u << 14,
    kVppUnitLut = 1u << 15,
    kVppUnitSuperResolution = 1u << 16,
    kVppUnitBlending = 1u << 17,
    kVppUnitColourAdjust = 1u << 18,   // HSLC neither all 0 nor the identity
    kVppUnitRotation = 1u << 19,       // gb_rotation_mode 1-3: 90, 180, 270 degrees clockwise
    kVppUnitRangeMap = 1u << 20,       // VC-1 range mapping of the source
};
constexpr uint32_t kVppUnitsRecordedOnly = kVppUnitFilmDetect | kVppUnitHdr | kVppUnitDenoise | kVppUnitSharpness |
                                           kVppUnitColourManagement | kVppUnitLut | kVppUnitSuperResolution;

// One surface of a job: where its base lies and how the registers describe it.
struct VppSurfaceRecord {
    uint32_t address = 0;     // the base, cut to its field
    uint32_t allocation = 0;  // the allocation that holds it (0: none)
    uint32_t offset = 0;      // byte offset of the base in it
    uint32_t code = 0;        // VPP format code
    uint32_t width = 0, height = 0;  // surface width and rows as the registers give them
    uint32_t pitch = 0;       // bytes
    bool tiled = false;
};

struct VppJob {
    uint32_t word = 0;        // index of the command word in the buffer
    uint32_t command = 0;     // the command word
    ChipGen gen = ChipGen::TRB2;
    VppJobKind kind = VppJobKind::NotCarriedOut;
    VppSurfaceRecord source, destination, destination2;  // destination2: two-frame output
    uint32_t clipLeft = 0, clipTop = 0, clipRight = 0, clipBottom = 0;  // inclusive
    uint32_t destinationX = 0, destinationY = 0, width = 0, height = 0;  // destination rectangle
    bool simple = false;      // gb_blt_simple: raw elements
    uint32_t fillValue = 0;
    uint32_t units = 0;       // VppUnit bits
    uint32_t horizontalMode = 0, verticalMode = 0;    // gb_en_hscl, gb_en_vscl
    uint32_t horizontalRatio = 0, verticalRatio = 0;  // gb_sd_width_ratio, gb_sd_height_ratio
    uint32_t horizontalPhase = 0, verticalPhase = 0;  // gb_hs_error, gb_vs_error (recorded)
    uint32_t ds24X = 0, ds24Y = 0;
    uint32_t filter = 0;      // gb_scl_mode (recorded: both filters run bilinear)
    uint32_t rotation = 0;    // gb_rotation_mode
    uint64_t pixelsWritten = 0;  // destination pixels written, both destinations counted
    bool malformed = false;   // a chunk before it ran past the register file or the buffer
    bool performed = false;
    VppReason reason = VppReason::None;
};

// A VPP query word (0x3B...) with its address word, or the PWM
// configuration word 0x30000148 with its value: recorded, nothing written.
struct VppWord {
    uint32_t word = 0;        // index in the buffer
    uint32_t command = 0;
    uint32_t value = 0;       // the address word (after patching) or the PWM value
    bool pwm = false;
};

// The job runner on host buffers, for tests: the registers (262 for TRB2, 63
// for TRB1; missing ones read 0) and the command word of one job, the host
// memory the GPU addresses name. Nothing outside the buffers is read or
// written. Buffers must not overlap.
struct VppHostBuffer {
    uint32_t gpuAddress = 0;
    void* data = nullptr;
    size_t size = 0;
    uint32_t allocation = 0;  // named in the record
};
VppJob RunVppJob(ChipGen gen, const std::vector<uint32_t>& registers, uint32_t commandWord,
                 const std::vector<VppHostBuffer>& buffers);

// The card's VPP register file (262 words for TRB2, 63 for TRB1), kept
// across blocks, zero after Reset.
std::vector<uint32_t> VppRegisters(int card);

// Sets a register that the 3D engine's register stores read on a card
// (block 0-63, register 0-255): value, and the step it advances by after each
// store. Every register is 0 after Reset.
void SetStoreRegister(int card, uint32_t block, uint32_t reg, uint32_t value, uint32_t step = 0);

// One render escape (code 10).
struct Submission {
    int card;
    uint32_t contextHandle;
    uint32_t engine;                 // engine index the context was created for
    std::vector<uint32_t> dwords;    // byte length / 4 words from the buffer start
    // The entries used, as counted by the escape; entry 0 (reserved) included,
    // so a patch entry's allocationIndex indexes this vector.
    std::vector<AllocationListEntry> allocations;
    std::vector<PatchListEntry> patches;           // entries used
    uint32_t flags;                  // in+52
    uint32_t status;                 // the status the escape answered
    bool endMarker;                  // "Q7B2" follows the last word
    // The words after the patch list was resolved (empty when the escape was
    // refused or a status fault answered it): every patched dword holds the low 32 bits of its allocation's
    // GPU address plus the entry's offset (an offset of 0xFFFFFFFF names the
    // allocation's start).
    std::vector<uint32_t> patchedDwords;
    // The memory-write packets the retired buffer carried out, in order.
    std::vector<MemoryWrite> memoryWrites;
    // The register-store packets of the retired buffer, in order.
    std::vector<RegisterStore> registerStores;
    // The copy-engine blit commands of the retired buffer, in order.
    std::vector<CopyEngineOp> copyEngineOps;
    // The flag fills of the retired buffer, in order.
    std::vector<FlagFill> flagFills;
    // VPP engine context: the jobs its command words ran, in order, and the
    // query and PWM words it passed.
    std::vector<VppJob> vppJobs;
    std::vector<VppWord> vppWords;
};

// A recorded submission as named packets, one per line: header, register
// writes (block.register=value), masked writes (value/mask), fences, waits,
// memory writes, blits, drains, cache flushes, the end marker, unknown words
// as hex; patched address dwords name their allocation; then what the retired
// buffer carried out (memory writes, copy-engine operations). For test
// failure messages.
std::string Decode(const Submission& submission);
// The same for bare command words (no patch list); vppEngine walks them with
// the forms of the VPP engine's buffers.
std::string DecodeWords(const std::vector<uint32_t>& words, bool vppEngine = false);

// Records are kept for the most recent 100,000 requests and 4,096 submissions.
std::vector<Request> Requests();
std::vector<Submission> Submissions();
void ClearRecords();

// Faults. "nth" counts matching calls from 1, after the fault is set; 0 means
// every matching call from now on. Faults are cleared by Reset() and
// ClearFaults(). A status fault reaches the driver but the operation is not
// carried out (the render escape is still recorded as a submission).
constexpr uint32_t kAnyWord = 0xFFFFFFFFu;  // FailPrivateEscape: match any second word
void FailIoctl(unsigned long code, int nth, int err);             // ioctl returns -1/err
void FailEscape(uint32_t escapeCode, int nth, int err);           // escape ioctl itself fails
void FailEscapeStatus(uint32_t escapeCode, int nth, uint32_t status); // reaches the driver, status set
void FailPrivateEscape(uint32_t word0, uint32_t word1, int nth, uint32_t status);
void RefuseOpen(int card, int err);                               // open of the node fails (-1: every card)
void SetGpuHang(bool hung);                                       // information query 30
void ClearFaults();

// Kernel objects alive now.
size_t LiveAllocations();
size_t LiveContexts();
size_t LiveDevices();
size_t LiveSyncObjects();
size_t OpenDescriptors();   // emulated descriptors still open (nodes, fences, buffers)

// Host memory of an allocation (nullptr for an unknown handle) and its size.
void* AllocationMemory(uint32_t handle, size_t* size = nullptr);
// GPU address the kernel gives the allocation, and the offset at which mmap
// of a card node maps it (both 0 for an unknown handle).
uint64_t AllocationGpuAddress(uint32_t handle);
uint64_t AllocationMapOffset(uint32_t handle);

// A resource of another client's device on the card, for the open-resource
// escape (14): one allocation with the description (its size from the word
// at byte 28) and the private data, which the test hands to the opener as
// the creating process would. The resource handle (0 on failure) and the
// allocation's handle. Other devices of the card may lock the allocation.
uint32_t CreateForeignResource(int card, const std::vector<uint8_t>& description,
                               const std::vector<uint8_t>& privateData, uint32_t* allocation);
std::vector<uint8_t> ForeignPrivateData(uint32_t resource);
// Destroys the resource, its allocation and the device made for it.
void DestroyForeignResource(uint32_t resource);
// The next lock of the allocation answers a new handle for it (the memory
// manager then reports the allocation as moved).
void AnswerNextLockWithNewHandle(uint32_t allocation);

// Sync objects made for a test (owned by no device); value read-back.
uint32_t CreateSyncObject(uint64_t value);
bool SyncObjectValue(uint32_t handle, uint64_t* value);

// Fence value of a video fence type (0-7) as payload 0x34 answers it.
uint32_t FenceValue(int card, uint32_t type);
void SetFenceValue(int card, uint32_t type, uint32_t value);

// The surface handle the drawable-surface request answers for an X drawable.
void SetDrawableSurface(uint32_t xDrawable, uint32_t surfaceHandle);

// Performance events sent (ioctl 's' 0x33), the latest 4,096.
struct PerfEvent {
    int card;
    uint32_t size;             // meaningful bytes (24 or 32)
    uint32_t id;
    uint32_t pid, tid;
    uint64_t time;
    uint32_t arguments[2];
    bool restZero;             // bytes beyond the first 32 were all zero
};
std::vector<PerfEvent> PerfEvents();

// Present requests (ioctl 's' 0x2B) as sent, the latest 4,096.
struct Present {
    int card;
    uint32_t words[14];        // the 56-byte record
};
std::vector<Present> Presents();

// Overlay damage the video-damage request (ioctl 's' 0x5B) answers, and the
// flags of the reports it received.
struct VideoDamage {
    bool present = false;
    uint32_t id = 0;
    uint32_t word = 0;
    int16_t left = 0, top = 0, right = 0, bottom = 0;
};
void SetVideoDamage(int card, const VideoDamage& damage);
std::vector<uint32_t> VideoDamageReports(int card);

// Vertical-blank counter of a card as the next information request would
// see it before any step (see VsyncMode).
uint64_t VsyncCounter(int card);
// Switches the counter's mode (the count so far is kept) and, for a test
// that wants a given count, sets it.
void SetVsyncMode(VsyncMode mode);
void SetVsyncCounter(int card, uint64_t value);

// Drawable-size answers (request 's' 0x0A) for a hardware drawable handle.
// A test's answer wins; otherwise the rectangle the GLX stand-in published
// in the folder named by QV_EMU_DRAWABLE_DIR (file = the handle in decimal,
// "x1 y1 x2 y2"); otherwise a drawable registered with request 0x08 covers
// the card's mode; any other handle is gone (0 at offset 0).
struct DrawableSize {
    int16_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    uint32_t touchPrimary = 0;   // offset 12
    uint32_t redirect = 0;       // offset 24
    uint32_t state = 1;          // offset 28
};
void SetDrawableSize(uint32_t hwDrawable, const DrawableSize& size);
void ClearDrawableSize(uint32_t hwDrawable);

// What the emulated GPU wrote into the kernel's fence slot at a GPU address
// (the second answer word of fence-descriptor creation); false when the
// address names no fence slot.
bool FenceSlotValue(uint32_t gpuAddress, uint64_t* value);

// Lumet vision: the private escape's compact sub-codes 3 (query), 4 (start)
// and 5 (stop). A query writes the card's 208-byte overlay information block
// and its five parameters (p3 the enable word) at the payload's two answer
// addresses (payload offsets 4 and 16, sizes at 12 and 24; answer blocks
// shorter than 208 and 24 bytes, or null, are refused with 0x80000003).
// FailPrivateEscape(code, kAnyWord, ...) makes any of them fail.
struct LumetAnswer {
    uint8_t overlayInfo[208] = {};
    uint32_t params[5] = {};
};
void SetLumetAnswer(int card, const LumetAnswer& answer);
struct LumetCounts {
    uint32_t queries = 0, starts = 0, stops = 0;
    bool started = false;       // a start came after the last stop
};
LumetCounts LumetActivity(int card);

// The IPC device "/dev/qv_ipc_dev" (type 'd' requests 0-4 on its
// descriptor). Request 0 (add, 12 bytes) answers a new handle in word 2;
// request 1 (get) fills its three words from the answer below; 2 (delete)
// and 3 (finish) only record; 4 (32 bytes) answers the event value in word 2
// when word 1 is 4. Any other code fails with EINVAL.
struct IpcAnswer {
    uint32_t drawable[3] = {};   // request 1
    uint32_t events = 0;         // request 4 with word 1 = 4
};
void SetIpcAnswer(const IpcAnswer& answer);
struct IpcRequest {
    uint32_t number = 0;          // the request's number (bits 0-7)
    uint32_t code = 0;            // the whole request code
    std::vector<uint32_t> words;  // the record as the caller sent it
    int result = 0;               // 0 or -errno as answered
};
// The latest 4,096 requests on IPC descriptors.
std::vector<IpcRequest> IpcRequests();

// --- Codec engine model (src/codec_*.cpp) ---
// Why a codec job wrote no picture.
enum class CodecReason : uint32_t {
    None,
    Disabled,          // decoding is switched off (QV_EMU_DECODE=0, Config::codecDecode)
    NoJob,             // the kick-off names no record, or the record no job block
    Unsupported,       // a codec or feature the model does not decode
    Parameters,        // the picture parameters cannot make the stream's headers
    SliceOutside,      // a slice lies outside the bitstream or its allocation
    MissingReference,  // a reference the picture names holds no decoded picture
    Rejected,          // the software decoder refused the picture
    NoPicture,         // the picture made no decoded picture
    TargetLayout,      // the target's format, tiling or pitch cannot hold the picture
    TargetTooSmall,    // the picture would run past the target's allocation
};
const char* CodecReasonName(CodecReason reason);
// A picture surface of a job: the allocation, the byte offset of the
// surface in it and its layout (format 1 NV12, 2 P010; tiled: the video
// engines' tiled NV12; chroma: linear byte offset of the chroma plane, or
// the first chroma row of the tiled row space).
struct CodecSurface {
    uint32_t allocation = 0;
    uint32_t offset = 0;
    uint32_t format = 0;
    bool tiled = false;
    uint32_t width = 0, height = 0, pitch = 0, chroma = 0;
};
struct CodecJob {
    int card = 0;
    uint32_t contextHandle = 0;
    uint32_t engine = 0;
    uint32_t selector = 0;       // the job's codec selector
    uint32_t decoderType = 0;
    uint32_t slices = 0;
    bool decoded = false;        // the picture was written into the target
    CodecReason reason = CodecReason::None;
    std::string detail;          // what the reason concerns, for messages
    CodecSurface target;
    uint32_t width = 0, height = 0;   // of the decoded picture written
};
// The latest 4,096 codec jobs (a kick-off of a job's first record each).
std::vector<CodecJob> CodecJobs();
// The picture a surface holds, as planar 4:2:0 of width x height: Y, U, V
// one after another, bytes for NV12 and 16-bit little-endian samples (the
// value, bits 0-9) for P010. False when the surface does not lie in its
// allocation.
bool ReadCodecPicture(const CodecSurface& surface, uint32_t width, uint32_t height, std::vector<uint8_t>* planes);

}  // namespace qvemu
