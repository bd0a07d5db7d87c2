// Test kit of the shader compiler: the decoder of finished 64-bit EU words,
// with an opcode table and field layout of its own (it never calls the
// compiler's encoder or disassembler), so that a word the encoder got wrong
// decodes to what the hardware would do with it. The EU interpreter
// (eu_interpreter.h) runs what this gives; a test compares every decoded
// corpus word with the project's disassembler.
#pragma once

#include <cstdint>
#include <string>

namespace scmkit {

// One opcode: its name and its 32-bit opcode word (hardware opcode in bits
// 0-12, attribute bits above).
struct EuOpcode {
    const char* name;
    uint32_t word;
};
enum : uint32_t {
    kEuAttrDst = 1u << 16,
    kEuAttrSrc0 = 1u << 17,
    kEuAttrSrc1 = 1u << 18,
    kEuAttrInteger = 1u << 19,   // bits 22-27: the shift of source 0 instead of source 1's modifier
    kEuAttrMemory = 1u << 20,    // bits 12-31: an immediate offset
    kEuAttrSample = 1u << 21,    // bits 12-31: channel mask, texture and sampler
    kEuAttrRaw = 1u << 22,       // bits 0-31: a 32-bit value
    kEuAttrShortImm = 1u << 23,  // bits 12-27: a 16-bit immediate as source 1
};
// The opcode of a 13-bit hardware opcode (the reductions by their family,
// the operation in the low four bits), nullptr when there is none.
const EuOpcode* euOpcodeOf(uint32_t op13);
// The opcode of a name ("FADD"; the two-source B and BL as "B2", "BL2").
const EuOpcode* euOpcodeNamed(const std::string& name);

// Register files of an operand.
enum : uint32_t { kEuFileR = 0, kEuFileIndexed = 1, kEuFileSpecial = 2, kEuFileNR = 3 };
// Special registers of file 2.
enum : uint32_t {
    kEuRegIfwd = 32, kEuRegCc = 36, kEuRegOpb = 37, kEuRegSfwd = 47, kEuRegAdr = 64, kEuRegBfr = 80,
    kEuRegLink = 96, kEuRegIlpc0 = 112, kEuRegLpc0 = 120, kEuRegPdc0 = 128, kEuRegVoid = 240,
    kEuRegFlag0 = 16,   // CCR_N, CCR_Z, CCR_V, CCR_C, CCR_NAN: 16-20
};

struct EuOperand {
    uint32_t reg = kEuRegVoid;
    uint32_t file = kEuFileSpecial;
    uint32_t modifier = 0;   // bit 0 negate, bit 1 absolute
    bool isVoid() const { return file == kEuFileSpecial && reg == kEuRegVoid; }
};

struct EuInst {
    uint64_t word = 0;
    uint32_t op = 0;          // the 13-bit hardware opcode as encoded
    uint32_t base = 0;        // op, the reduction families with the operation bits cleared
    uint32_t reduction = 0;   // the operation of a reduction family
    const EuOpcode* opcode = nullptr;
    uint32_t attributes = 0;  // opcode word bits 16-31
    // Predicate guard (register 0: none).
    uint32_t predReg = 0;
    bool predNegate = false;
    uint32_t repeat = 1;      // 1-4 (bits 60-61 plus one)
    bool secondGroup = false; // bit 62
    bool grouped = false;     // bit 63
    bool saturate = false;    // bit 31
    bool isSigned = false;    // bit 30
    bool setCC = false;       // bit 29 (not in the three-source forms)
    uint32_t compare = 0;     // bits 25-27
    uint32_t scale = 0;       // bits 24-25 (the result shift of the float forms)
    EuOperand dst, src[3];
    uint32_t raw = 0;         // bits 0-31
    uint32_t imm16 = 0;       // bits 12-27
    uint32_t imm20 = 0;       // bits 12-31
    uint32_t intShift = 0;    // bits 22-27 of the integer forms
    // Branch words: the target offset (relative to the word, bits 12-29 as
    // a signed 18-bit value), delay slots (bits 40-44) and bits 45-47.
    int32_t branchOffset = 0;
    uint32_t delaySlots = 0;
    uint32_t branchAux = 0;
    // Sampling form.
    uint32_t channelMask = 0;   // bits 12-15
    uint32_t texture = 0;       // bits 16-23
    uint32_t sampler = 0;       // bits 24-31
    bool textureIndexed = false, samplerIndexed = false;   // bits 32, 33
    uint32_t gatherChannel = 0; // bits 34-35
    // UAV and global-memory form (0x1810 to 0x18E0).
    uint32_t uav = 0;           // bits 26-28
    uint32_t memChannels = 0;   // bits 22-25: the channels a load reads or a store writes

    bool has(uint32_t attribute) const { return (attributes & attribute) != 0; }
    bool threeSource() const { return op < 0x400u; }
    bool isBranch() const { return base >= 0x1900u && base <= 0x1923u; }
    const char* name() const { return opcode != nullptr ? opcode->name : "?"; }
};

// Decodes one word; false (with why) for a word whose opcode does not exist.
bool euDecode(uint64_t word, EuInst* out, std::string* why);

// "FADD R4, R8, -|R12|"-like text of the decoded fields (for messages).
std::string euOperandText(const EuOperand& o);
std::string euInstText(const EuInst& in);

}  // namespace scmkit
