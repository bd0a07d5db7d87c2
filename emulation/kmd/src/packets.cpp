/*
 * Classifies a command packet by its first dword and works out how many dwords it takes, so that a
 * buffer can be walked packet by packet. The engine's set of forms is consulted first and the
 * common table second, because the engines reuse some common opcodes with another meaning. Length
 * builds on that choice: it takes the kind from FormOf and reads any count from the head itself.
 * Nothing here sees the rest of the buffer, so the walker has to compare a length with the words
 * left.
 */
#include "packets.h"

namespace qvemu {
namespace packets {
namespace {

// Ranges are inclusive and do not overlap, so the order of the rows does not affect the result.
const Form kForms[] = {
    {0x20, 0x27, Kind::Wait, "wait"},  // the VPP kick-off's second wait form
    {0x30, 0x30, Kind::RegisterWrite, "reg"},
    {0x31, 0x31, Kind::MaskedRegisterWrite, "mreg"},
    {0x64, 0x64, Kind::Fence, "fence"},
    {0x50, 0x50, Kind::Draw, "draw"},
    {0x6C, 0x6C, Kind::MemoryWrite, "memwrite"},
    {0x70, 0x77, Kind::Wait, "wait"},
    {0x84, 0x84, Kind::RegisterStore, "regstore"},
    {0xBD, 0xBD, Kind::Blit, "blit"},
    {0xC0, 0xC0, Kind::InlineData, "inline"},
    {0xD0, 0xD1, Kind::Drain, "drain"},
    {0xD2, 0xD2, Kind::CacheFlush, "cache"},
    {0xD8, 0xD9, Kind::CacheFill, "fillinv"},
    {0xDA, 0xDA, Kind::RangeInvalidate, "rangeinv"},
    {0xDC, 0xDC, Kind::Operation, "op"},
    {0xE0, 0xE0, Kind::Dispatch, "dispatch"},
    {0xE1, 0xE1, Kind::ContextSwitch, "context"},
    {0xEF, 0xEF, Kind::Trailer, "trailer"},
};

const Form kUnknown = {0, 0, Kind::Unknown, "?"};

// VppFormOf picks these by its own tests; their opcode ranges are not searched.
const Form kVppRegisters = {0x4B, 0x4B, Kind::VppRegisters, "vppregs"};
const Form kVppCommand = {0xC0, 0xCF, Kind::VppCommand, "vppjob"};
const Form kVppQuery = {0x3B, 0x3B, Kind::VppQuery, "vppquery"};
const Form kVppPwm = {0x30, 0x30, Kind::VppPwm, "pwm"};

// Searched before kForms, so 0xD0 is a module word here and not the common drain.
const Form kCodecForms[] = {
    {0x4C, 0x4C, Kind::CodecRegisters, "vcpregs"},
    {0x3C, 0x3C, Kind::CodecQuery, "vcpquery"},
    {0xD0, 0xD0, Kind::CodecModule, "vcpmodule"},
    {0xD4, 0xD4, Kind::CodecModule, "vcpmodule"},
    {0xF0, 0xF0, Kind::CodecKickoff, "vcpkickoff"},
    {0xEC, 0xEC, Kind::CodecAes, "vcpaes"},
};

}  // namespace

const Form& FormOf(uint32_t head) {
    uint32_t op = head >> 24;
    for (const Form& f : kForms)
        if (op >= f.first && op <= f.last)
            return f;
    return kUnknown;
}

const Form& VppFormOf(uint32_t head) {
    // The whole word is compared, and before anything else, because other heads with opcode 0x30
    // are ordinary register writes.
    if (head == kVppPwmWord)
        return kVppPwm;
    switch (head >> 24) {
    case 0x4B:
        return kVppRegisters;
    case 0x3B:
        return kVppQuery;
    default:
        break;
    }
    // Covers 0xC0 to 0xCF and so hides the common inline data form at 0xC0. Such a word has length
    // 1, and its low bits are not taken as a data count.
    if ((head >> 28) == 0xC)
        return kVppCommand;
    return FormOf(head);
}

const Form& CodecFormOf(uint32_t head) {
    const uint32_t op = head >> 24;
    for (const Form& f : kCodecForms)
        if (op >= f.first && op <= f.last)
            return f;
    return FormOf(head);
}

const Form& FormOf(uint32_t head, Forms forms) {
    switch (forms) {
    case Forms::Vpp:
        return VppFormOf(head);
    case Forms::Codec:
        return CodecFormOf(head);
    default:
        return FormOf(head);
    }
}

uint64_t Length(uint32_t head) { return Length(head, Forms::Common); }

uint64_t Length(uint32_t head, bool vpp) { return Length(head, vpp ? Forms::Vpp : Forms::Common); }

uint64_t Length(uint32_t head, Forms forms) {
    // Bits 16-23 hold the count less one. For 0x30020100 n is 3, so a register write takes 4
    // dwords; with opcode 0x31 the three value/mask pairs make it 7.
    uint64_t n = ((head >> 16) & 0xFF) + 1;
    switch (FormOf(head, forms).kind) {
    case Kind::CodecRegisters:
        return 1 + static_cast<uint64_t>(head & 0x7F);
    case Kind::CodecQuery:
        return 2;
    case Kind::CodecModule:
        return (head >> 24) == 0xD4 ? 2 : 1;
    case Kind::CodecKickoff:
        return 3;
    case Kind::CodecAes:
        return (head & (1u << 22)) ? 4 : 3;
    case Kind::VppRegisters:
        return 1 + static_cast<uint64_t>(head & 0x7F);
    case Kind::VppQuery:
    case Kind::VppPwm:
        return 2;
    case Kind::RegisterWrite:
        return 1 + n;
    case Kind::MaskedRegisterWrite:
        return 1 + 2 * n;
    case Kind::Fence:
    case Kind::RegisterStore:
    case Kind::ContextSwitch:
    case Kind::Draw:
        return 2;
    case Kind::RangeInvalidate:
    case Kind::CacheFill:
        return 3;
    case Kind::MemoryWrite:
    case Kind::Blit:
    case Kind::Operation:
    case Kind::Dispatch:
        return 4;
    case Kind::InlineData:
        // The 26-bit count allows up to 67108864 dwords, header included.
        return 1 + static_cast<uint64_t>(head & 0x3FFFFFF);
    default:
        // One dword covers waits, drains, cache flushes, trailers, VPP commands and unknown heads.
        // No kind yields 0, so a walk always moves forward.
        return 1;
    }
}

size_t HeaderWords(const std::vector<uint32_t>& words) {
    // The size test comes first, which keeps words[2] within a short buffer.
    return words.size() >= kHeaderWords && words[2] == kHeaderId ? kHeaderWords : 0;
}

}  // namespace packets
}  // namespace qvemu
