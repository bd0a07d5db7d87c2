// The command packets of a submitted buffer: one table, by opcode (the top
// byte of a packet's first dword), of their names and lengths. The executor
// (submission.cpp) and the decoder (decode.cpp) walk buffers with it; a packet
// that the table does not know is one dword long.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvemu {
namespace packets {

// Header the command-buffer callback writes at the start of every buffer:
// a 64-bit address (patched by the kernel), this id, flags and length.
constexpr uint32_t kHeaderId = 0x10032009u;
constexpr uint32_t kHeaderWords = 4;
constexpr uint32_t kTrailer = 0xEF000400u;

enum class Kind {
    Unknown,
    RegisterWrite,        // 0x30: header, N values
    MaskedRegisterWrite,  // 0x31: header, N value/mask pairs
    Fence,                // 0x64: two dwords
    Wait,                 // 0x70-0x77 (and the VPP form 0x20-0x27): one dword
    MemoryWrite,          // 0x6C: command, address, value low, value high
    RegisterStore,        // 0x84: header, address
    ContextSwitch,        // 0xE1: command, address
    RangeInvalidate,      // 0xDA: command, start, end
    Blit,                 // 0xBD: command, source point, destination point, size
    InlineData,           // 0xC0: header with the count in bits 0-25, then the data
    Drain,                // 0xD0, 0xD1: one dword
    CacheFlush,           // 0xD2: one dword
    Operation,            // 0xDC: the operation word and three operands
    Draw,                 // 0x50: command, vertex count
    CacheFill,            // 0xD8, 0xD9: command, address, value or end address (the flag
                          // fill and the instruction-cache invalidates)
    Dispatch,             // 0xE0: command, group counts x, y, z
    Trailer,              // 0xEF: one dword
    // Forms of the VPP engine's buffers only (VppFormOf).
    VppRegisters,         // 0x4B: chunk header, count in bits 0-6, then the register words
    VppCommand,           // bits 28-31 = 12: the command word that runs a job
    VppQuery,             // 0x3B: query word, then the address word
    VppPwm,               // 0x30000148: PWM configuration, then its value
    // Forms of the codec engines' buffers only (CodecFormOf).
    CodecRegisters,       // 0x4C: set registers, count in bits 0-6, then the values
    CodecQuery,           // 0x3C: query word, then the address word
    CodecModule,          // 0xD0: module word (one dword); 0xD4: module word and its value
    CodecKickoff,         // 0xF0: program address, record address, 0
    CodecAes,             // 0xEC: AES command, source, length (bit 22: then a destination)
};

struct Form {
    uint8_t first, last;  // opcode range
    Kind kind;
    const char* name;
};

// The form of a packet by its first dword (Unknown for none of the table).
const Form& FormOf(uint32_t head);
// Words the packet takes, its first dword included (at least 1; may exceed
// what is left of the buffer).
uint64_t Length(uint32_t head);
// The engine context the command manager selects with selection 8 (mask
// bit 3): the VPP. Its buffers are walked with the VPP forms first.
constexpr uint32_t kVppEngine = 3;
constexpr uint32_t kVppPwmWord = 0x30000148u;

// The form of a packet of a VPP engine buffer: its own forms, else FormOf.
const Form& VppFormOf(uint32_t head);
// Length by the form of the engine: vpp selects VppFormOf.
uint64_t Length(uint32_t head, bool vpp);

// The engine contexts of the two codec engines (selections 2 and 4). Their
// buffers are walked with the codec forms first.
constexpr uint32_t kCodecEngine0 = 1;
constexpr uint32_t kCodecEngine1 = 2;
constexpr bool IsCodecEngine(uint32_t engine) { return engine == kCodecEngine0 || engine == kCodecEngine1; }

// Which forms an engine's buffers are walked with.
enum class Forms { Common, Vpp, Codec };
constexpr Forms FormsOfEngine(uint32_t engine) {
    return engine == kVppEngine ? Forms::Vpp : IsCodecEngine(engine) ? Forms::Codec : Forms::Common;
}
// The form of a packet of a codec engine buffer: its own forms, else FormOf.
const Form& CodecFormOf(uint32_t head);
const Form& FormOf(uint32_t head, Forms forms);
uint64_t Length(uint32_t head, Forms forms);

// Words of the buffer header at the start (0 when the buffer has none).
size_t HeaderWords(const std::vector<uint32_t>& words);

// Memory-write command bits.
constexpr uint32_t kMemoryWriteTimestamp = 1u << 20;
// The flag fill among the cache-fill forms: count in bits 0-11, then the
// flag address and the 32-bit fill value.
constexpr uint32_t kFlagFill = 0xD8404000u;

}  // namespace packets
}  // namespace qvemu
