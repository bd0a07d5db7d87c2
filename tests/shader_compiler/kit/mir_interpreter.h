// Test kit of the shader compiler: the MIR interpreter, the oracle that MIR
// passes are checked with. It runs a routine's instruction list with its
// control flow (fall-through, compare-and-branch, predicate branches, JUMP,
// calls and returns through the link register, loop counters), honours
// predicate slots, resolves indexed operands, reads constants and the other
// memories from deterministic test memories, and refuses loudly what it does
// not model. A register no instruction wrote, unless it may be seeded as a
// program input, reads as poison (see `poisoned`).
//
// Operand model (as the encoder reads the record): a MIR register number
// carries its channel, repetition k of a repeated instruction uses
// channelStep(register, k) (the register itself for a broadcast source); the
// selector bytes (swizzle[], chanBits bits 6-7, dstFlags bits 1-2) describe
// that number for the data-flow passes. Where an operand carries a nonzero
// selector it must agree with the number: one that says otherwise is refused
// (checkSelectors), so a pass that moves an operand to another channel and
// leaves its selector behind (or the reverse) is caught.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kit/kit_memory.h"
#include "scm_internal.h"

namespace scmkit {

// channelStep(r, k): the register that repetition k uses for operand register r.
inline uint32_t mirChannelStep(uint32_t r, uint32_t k) { return (r & ~3u) + ((r + k) & 3u); }

// Helpers of the interpreter's files.
std::string mirHex(uint32_t v);
// Source 0 of the add family shifted by the instruction's shift field
// (left for n > 0, arithmetic right for n < 0).
inline uint32_t shiftedSource0(uint32_t v, int32_t n) {
    if (n > 0)
        return v << (n & 31);
    if (n < 0)
        return static_cast<uint32_t>(static_cast<int32_t>(v) >> ((-n) & 31));
    return v;
}
// Carry (borrow for sub) and signed overflow of a + b + cin or a - b - cin.
inline uint32_t addWithFlags(uint32_t a, uint32_t b, uint32_t cin, bool sub, int* carry, int* overflow) {
    if (sub) {
        uint32_t r = a - b - cin;
        *carry = static_cast<uint64_t>(a) < static_cast<uint64_t>(b) + cin ? 1 : 0;
        *overflow = static_cast<int>(((a ^ b) & (a ^ r)) >> 31);
        return r;
    }
    uint64_t w = static_cast<uint64_t>(a) + b + cin;
    uint32_t r = static_cast<uint32_t>(w);
    *carry = static_cast<int>(w >> 32);
    *overflow = static_cast<int>(((a ^ r) & (b ^ r)) >> 31);
    return r;
}

// The MIR constant number of a CLD address word (the inverse of the encoding
// of constant addresses: register bits 0-11, bank from bit 12, channel bits
// 20-21; bit 22 marks banks 16 and up, of which bits 12-13 remain).
inline uint32_t mirConstantOfAddress(uint32_t a) {
    const uint32_t reg = a & 0xFFFu;
    const uint32_t ch = (a >> 20) & 3u;
    const uint32_t bank = (a & (1u << 22)) ? 16u + ((a >> 12) & 3u) : (a >> 12) & 0xFFu;
    return ch + 4u * reg + 16384u * bank;
}
// The input-memory key of an interpolated input: the interpolation
// (INTP_CONST, INTP_LINEAR, INTP_CENTROID or INTP_SAMP by the low byte of
// its opcode), the input slot and the channel. The pixel position
// (INTP_MOVPOS) reads slot 255 with its selector immediate (0 x, 0x100 y,
// plus 0x200 at the centroid, 0x400 at the sample) as the channel. The MIR
// and the EU interpreter read the same keys.
inline uint32_t mirInterpolatedKey(uint32_t opcode, uint32_t slot, uint32_t channel) {
    return 0x20000000u | ((opcode & 0xFFu) << 20) | ((slot & 0xFFu) << 12) | (channel & 0xFFFu);
}
constexpr uint32_t kMirPositionSlot = 255u;
// INTP_MOVIDX, the sample a pixel runs at: the position slot's key with
// channel 0xC00, its low four bits (a sample of 16 at most).
inline uint32_t mirSampleIndexKey() { return mirInterpolatedKey(0x1426u, kMirPositionSlot, 0xC00u); }
constexpr uint32_t kMirSampleIndexMask = 15u;
// The key opcode of an interpolation: INTP_SAMP_IS (the index in a
// register) reads what INTP_SAMP (the index in its word) reads, and
// INTP_PROG_LINEARI (the offset in its word) what INTP_PROG_LINEAR (the
// offset in a register) reads.
inline uint32_t mirInterpolationKeyOp(uint32_t op16) {
    return op16 == 0x1421u ? 0x1420u : op16 == 0x1441u ? 0x1440u : op16;
}
// The sample field of an input interpolated at an offset from the pixel
// centre (INTP_PROG_LINEAR, INTP_PROG_LINEARI): x and y in 1/16 pixel, each
// its low four bits (-8 to 7), packed as the immediate form holds them
// ((y << 4) | x); another offset reads another value.
inline uint32_t mirSnappedOffset(uint32_t x, uint32_t y) { return ((y & 15u) << 4) | (x & 15u); }
// The channel field of an interpolated key: the channel, and for INTP_SAMP
// the sample index (another sample of one input reads another value).
inline uint32_t mirInterpolatedChannel(uint32_t channel, uint32_t sample) {
    return (channel & 15u) | ((sample & 0xFFu) << 4);
}
// The MIR constant number an indexed constant load (CLD_IO) reads: its
// address word (9-bit signed offset << 11 | channel << 8 | bank) and the
// element index. Bank 255 is the DX9 float constant file: c[n] is element
// n & 15 of bank n >> 4.
inline uint32_t mirIndexedConstant(uint32_t address, uint32_t index) {
    const uint32_t field = (address >> 11) & 0x1FFu;
    const int32_t offset = (field & 0x100u) ? static_cast<int32_t>(field) - 512 : static_cast<int32_t>(field);
    const uint32_t bank = address & 0xFFu, ch = (address >> 8) & 3u;
    const uint32_t element = index + static_cast<uint32_t>(offset);
    return bank == 255u ? ch + 4u * (element & 15u) + 16384u * (element >> 4) : ch + 4u * element + 16384u * bank;
}
// The values of the predefined hardware constants (codes 0-7).
uint32_t mirPredefinedConstant(uint32_t code);

// Models of the first-bit search and the half-float conversions
// (mir_bitops.cpp): float to half rounds to nearest even, keeps infinities
// and NaNs (quiet) and takes float denormals as zero; half to float reads the
// low 16 bits and is exact.
uint32_t mirFirstBit(uint32_t v, bool fromHigh, bool isSigned);
uint32_t mirFloatToHalf(uint32_t f);
uint32_t mirHalfToFloat(uint32_t h);

// Whether an emit of a stage output (EMIT, EMITCUT and the indexed EMIT_IO
// family, by the low 16 bits of its opcode) carries data, by its control
// immediate: bit 4 marks the data as valid on every emit but the closing
// EMIT of the hull pass-through (control 33: the last emit of the phase,
// after a loop that may have run no element), which only ends the output.
// An emit without it sends no channel values, so neither level reads its
// source 0 (the pass-through's temporary is written only inside the loop).
inline bool mirEmitCarriesData(uint32_t op16, uint32_t control) {
    const bool stageOutput = op16 == 0x1800u || op16 == 0x1801u || (op16 >= 0x180Au && op16 <= 0x180Du);
    return !stageOutput || (control & 16u) != 0;
}

// One observable event of a run: an emit, a kill.
struct MirEvent {
    uint32_t opcode = 0;
    std::vector<uint32_t> values;
    bool operator==(const MirEvent& o) const { return opcode == o.opcode && values == o.values; }
};

// Text of one MIR instruction, with every field a pass can change, for
// example "(1:!p[4100]) FADD.r2.sat r[42] <- -r[40], r[8].bc".
std::string printMir(const MIR_INST_KRV* inst);
// A numbered listing; branch targets inside the list are shown by number.
std::string printMirList(const std::vector<MIR_INST_KRV*>& list);

class MirInterpreter {
public:
    // Register files. Kinds 0, 1 and 20 share file 0 before allocation; once
    // allocated (allocated = true) kind 0 goes through the MIR-to-LIR mapping
    // into the physical file 16, which kind 16 names directly, and kinds 1 and
    // 20 keep their own indexed file 1. Predicates (kinds 2 and 17) are file 2;
    // every other kind is a file of its own number.
    // p[6144] (P7), the live-pixel mask, reads true until an instruction
    // writes it (a discard clears it); p[6148] always reads true.
    // Allocated runs map ordinary predicates (not the always-true one, not the
    // flag predicates, which keep fixed registers) onto P registers, file 102.
    // A predicate operand with the negate modifier reads as its complement.
    enum : uint32_t { kFileGeneral = 0, kFileIndexed = 1, kFilePredicate = 2, kFilePhysical = 16, kFilePhysPred = 102 };
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> regs;   // (file, register) -> value
    MirMemory memory;
    std::vector<MirEvent> events;
    bool killed = false;
    // Stores, reductions and synchronisations in the order they ran: the
    // opcode, then the resource, the address words and the values written.
    std::vector<MirEvent> effects;
    // Kind-0 registers (and element registers of kinds 1 and 20) the run wrote.
    std::set<uint32_t> written;
    // Registers (MIR kind, register) whose last write was a float result:
    // a float-class ALU operation (no integer class, no memory, sample or
    // conversion to integer), or a copy (MOV, FMOV, SEL) of such a result.
    // Integer and logic results, loads and seeded inputs are not in it; the
    // float tolerance of mirSameResults holds only for these.
    std::set<std::pair<uint32_t, uint32_t>> floatResults;

    // Limits and modes.
    uint64_t stepBudget = 200000;   // instructions a run may execute
    uint32_t maxCallDepth = 64;
    bool checkSelectors = true;
    // Branch targets: the target instruction (branchTarget), else the first
    // instruction of the target block (branchTargetBlock). With blockTargets
    // the block index comes first: for programs after a pass that retargets
    // branches by block.
    bool blockTargets = false;
    // Indexed operands (kinds 1 and 20) address base + 4 x index + offset,
    // the index a vector register number and the offset channel + 4 x
    // register; an index register written by an index-base addition
    // (IADD_INDEX, or an IADDI serving an instruction) already holds
    // 4 x index + offset, and the operand then addresses base + value + offset.
    // Base register of kind-1 (relative) operands; relative hull-shader
    // output operands (srcFlags bit 0, dstFlags bit 3) use the hull-shader
    // output range instead.
    uint32_t relativeBase = SCM_REG_OUTPUT_BASE;

    // Allocated mode: kind-0 operands are mapped to physical registers. The
    // mapper gets the instruction, the MIR register, whether it is read, and
    // returns the physical register (false: not mappable). By default it is
    // scmResolveMirToLirMapping_krv on `shader`, which answers physical
    // register 0 also for a register without a definition or whose web has
    // no colour: such an operand fails the run instead.
    bool allocated = false;
    SCM_SHADER_INFO_KRV* shader = nullptr;
    std::function<bool(const MIR_INST_KRV&, uint32_t reg, bool isSource, uint32_t* phys)> mapper;

    // Seeding of program inputs: a read of a register no instruction wrote
    // asks `seed`; with no seed, or when it declines, the read fails. Every
    // seeded register is recorded (by MIR kind and register).
    std::function<bool(uint32_t kind, uint32_t reg, uint32_t* value)> seed;
    std::set<std::pair<uint32_t, uint32_t>> seeded;

    // Poison: an arithmetic or logic operation (and a copy) that reads a
    // register or predicate no instruction wrote, or one holding poison,
    // writes poison (poisonedResults says which results depend on it), so
    // code outside a guard may read what only the guarded code wrote when
    // its result is used only under that guard. Poison that reaches an
    // output or another emit, a memory (an address, a stored value, a
    // sample's coordinates, an index), a branch decision or the guard of an
    // instruction fails the run there, naming that instruction and where
    // the poison came from.
    bool poisoned(uint32_t reg, uint32_t kind = SCM_MK_R) const;

    // DEALI in a run of one lane of a 2x2 quad (mir_quad.h): the results
    // (res[0 .. reps - 1]) from the lane's source-0 values and the
    // selector; false leaves the interpreter's single-lane model (the other
    // lanes hold the value with the lane number mixed into its low mantissa
    // bits). Unset: the single-lane model.
    std::function<bool(const MIR_INST_KRV& m, uint32_t selector, uint32_t reps, const uint32_t src[4], uint32_t res[4])>
        quadDeal;

    // Pending-result model: the results of long-latency producers (samples
    // other than SAMP_EX, memory and scratch loads, global-memory
    // reductions) are pending until an instruction that waits (its check
    // mark, SCM_MIRF_CHECK) runs; one wait ends every pending result. A read
    // of a pending register without a wait counts in pendingReads and yields
    // kPoison, which reaches the outputs.
    bool pendingResults = false;
    uint64_t pendingReads = 0;
    static constexpr uint32_t kPoison = 0x7FBADBADu;
    static bool longLatency(uint32_t opcode);

    // Combinations: a source of a forwarding kind (SFWD, IFWD, CC, OPB) reads
    // the result of the nearest earlier member of its combination (along the
    // groupLeader chain) that wrote that register under that kind (a member
    // writing the same number in another file is not it), else of the nearest one
    // whose destination is of that kind, else the value last written under
    // that kind and number, else the register itself (a value read twice in
    // one issue); the forwarded flag
    // predicates (kinds 36-40) take the flag from the result of the member
    // before them (negative, zero, NaN), else read the flag predicates
    // 5136-5152. A taken
    // branch runs its delaySlotCount following instructions before control
    // moves (runRoutine).
    //
    // Strict forwards (strictForwards, for the older combiner's groups): a
    // forwarded source is read by its kind alone, never by its register
    // number, and never from a register: SFWD reads the result of the member
    // directly before it in its combination; IFWD, OPB and CC the nearest
    // earlier member whose destination is of that kind, else the nearest one
    // writing a kind-0 register (the producer rule of the older combine
    // checks); repetition k reads channel k of that member's destination
    // (its first channel for a broadcast source). A forwarded source with no
    // such member, or whose member has not run, fails the run.
    bool strictForwards = false;

    // Why the last run or step failed (empty when it did not).
    std::string error;
    uint64_t steps = 0;   // instructions the last run executed

    // Test access to the registers, by MIR kind (kind 0 is the virtual file
    // before allocation; after allocation read kind 16 for physical registers).
    void set(uint32_t reg, uint32_t value, uint32_t kind = SCM_MK_R);
    void setf(uint32_t reg, float value) { set(reg, scmFloatBits_krv(value)); }
    bool has(uint32_t reg, uint32_t kind = SCM_MK_R) const;
    uint32_t get(uint32_t reg, uint32_t kind = SCM_MK_R) const;   // 0 when unset
    float getf(uint32_t reg) const { return scmBitsFloat_krv(get(reg)); }
    // The value a kind-0 register has at the end of an allocated run: the
    // physical register its last executed definition wrote, read now.
    bool finalValue(uint32_t reg, uint32_t* out) const;
    // Whether that value is poison (the origin in *from).
    bool finalPoisoned(uint32_t reg, std::string* from = nullptr) const;

    // Straight-line execution: one instruction; false (with `error`) when it
    // is refused or reads poison. Control transfers are refused here.
    bool step(const MIR_INST_KRV& inst);
    bool run(const std::vector<MIR_INST_KRV*>& list);
    // Runs routine r of the shader from its first instruction with control
    // flow, calls into other routines included (the link register starts
    // with the program's return address, which the routine may save and
    // restore around its calls; a return through it ends the program); true when it ends (falls off
    // the routine's end, returns from it, or takes a routine-end JUMP). The
    // registers and memories carry over from earlier runs; the events, the
    // effects, the kill, the written and seeded sets start empty.
    bool runRoutine(SCM_SHADER_INFO_KRV* shader, uint32_t routine = 0);

    // The evaluation of one operation on four channels by the
    // constant-evaluation rules (exposed for tests and folding checks).
    enum Eval { kNotEvaluated, kWritten, kNothingWritten };   // false only when the table has no row
    static Eval evaluate(uint32_t opcode, bool isSigned, uint32_t compare, int32_t shift, uint32_t result[4],
                         uint32_t src[3][4]);
    // The poison rule of the operations, shared with the EU interpreter:
    // which results (a mask of repetitions) of operation op16 run `reps`
    // times are poison, given which repetitions of each source are
    // (poisoned[n], a mask) and the source values (modifiers applied; for
    // SEL src[2][c] is the selector, nonzero selecting source 0).
    static uint32_t poisonedResults(uint32_t op16, uint32_t reps, const uint32_t poisoned[3], const uint32_t src[3][4]);
    static uint32_t applySourceModifier(uint32_t value, uint32_t modifier, bool integer);
    static void applyDestination(uint32_t v[4], uint32_t scale, uint32_t modifier, bool integer);
    static uint32_t sourceCount(uint32_t opcode);
    // The bit operations outside the constant-evaluation table, on one
    // channel (the 16-bit opcode): CBS, FFB (b the direction), FFTP (b the
    // format), FPTF and BFREV; false with why for an operand form not
    // modelled. And BFE and BFI under a bit-field setup (width | offset << 8).
    static bool evaluateBits(uint32_t op16, bool isSigned, uint32_t a, uint32_t b, uint32_t* result, std::string* why);
    // The multiply-accumulate family, FMAC, IMAC24, IMAC16 and their
    // immediate forms (op16 the low 16 bits; a and b the sources of the
    // repetitions 0 .. reps - 1, modifiers applied): the sum of the products
    // of every repetition, and nothing else. The destination's old value
    // takes no part: a dot product of option bit 33 is one FMAC into a
    // register nobody wrote before, the FMAC the DPx pass folds from an
    // FMUL and three FMADs must give what the chain gave, and constant
    // propagation evaluates channel 0 as the plain product and channel c as
    // FMAD of the channel's operands with channel c - 1's value. So FMAC is
    // FMUL of repetition 0, then FMAD of each further repetition with the
    // sum so far (float operands flushed, each product and sum rounded, as
    // the operation table has them); IMAC16 and IMAC24 add their IMUL16 and
    // IMUL24 products modulo 2^32.
    //
    // Denormals: the EU flushes a denormal float operand as it reads it and
    // never flushes a result, nor the product inside an FMAD (the operation
    // table's rule). An FMAD whose rounded product lies below the smallest
    // normal therefore keeps that product, while FMUL then FADD flushes it
    // when FADD reads it: the split of an FMAD into FMUL and FADD (and the
    // merge back) is exact except for such products, and checks of those
    // rewrites compare in ulps on bounded inputs (MirCompareOptions::floatUlps),
    // where no product is denormal.
    static uint32_t multiplyAccumulate(uint32_t op16, bool isSigned, uint32_t reps, const uint32_t a[4],
                                       const uint32_t b[4]);
    static uint32_t bitField(uint32_t op16, bool isSigned, uint32_t setup, uint32_t a, uint32_t b);
    // FLTFX and FXTFL (op16 0x0C07, 0x0C08) under the conversion controls
    // outside the operation table: FLTFX 0x7C0 (mova's float to integer)
    // and 0xC7C0 (arl's), FLTFX and FXTFL 0x450 (the domain point's fixed
    // point). Read as the other controls read (0x47C0 truncates, 0x07C0
    // converts an integer): bits 14-15 the rounding, in ROUND's order
    // (nearest even, toward zero, up, down), bits 0-5 the fraction bits of
    // the integer side (0x450: 16). FLTFX scales by 2^fraction, rounds and
    // converts as 0x47C0 does (saturating, NaN to 0); FXTFL converts the
    // signed or unsigned integer and scales by 2^-fraction. False for any
    // other control.
    static bool convertFixed(uint32_t op16, bool isSigned, uint32_t control, uint32_t reps, const uint32_t a[4],
                             uint32_t r[4]);

private:
    struct Frame {
        const MIR_INST_KRV* returnTo;
        uint32_t routine;
    };
    enum Flow { kNext, kJump, kEnd, kFail };

    bool fail(const MIR_INST_KRV* inst, const std::string& why);
    // A read of a register that holds no value (`what` says which): poison
    // where the instruction may take it (poisonOk_), else a failure.
    bool readPoison(const MIR_INST_KRV& m, const std::string& what, uint32_t* out);
    void markPoison(uint32_t file, uint32_t key);
    bool guardedOff(const MIR_INST_KRV& m, bool* off);
    bool readPredicate(const MIR_INST_KRV* m, uint32_t reg, bool* value);
    // Allocated runs: the P register of an ordinary predicate as m reads or writes it.
    bool mapPredicate(const MIR_INST_KRV& m, uint32_t reg, bool isSource, uint32_t* file, uint32_t* key);
    bool readFile(uint32_t file, uint32_t reg, uint32_t kind, uint32_t mirReg, uint32_t* out);
    // Allocated runs through the compiler's mapping: whether register reg has
    // a definition with a coloured web, the one source of a physical 0.
    bool coloured(const MIR_INST_KRV& m, uint32_t reg, bool isSource, std::string* why);
    bool resolveFile(const MIR_INST_KRV& m, uint32_t kind, uint32_t reg, bool isSource, uint32_t* file,
                     uint32_t* key);
    bool indexedAddress(const MIR_INST_KRV& m, uint32_t kind, uint32_t indexReg, uint32_t indexKind,
                        uint32_t offset, uint32_t array, bool hsRelative, uint32_t* address);
    bool readOperand(const MIR_INST_KRV& m, uint32_t n, uint32_t k, uint32_t* out);
    bool readForward(const MIR_INST_KRV& m, uint32_t n, uint32_t k, uint32_t* out);
    bool readStrictForward(const MIR_INST_KRV& m, uint32_t n, uint32_t k, uint32_t* out);
    bool readFlagForward(const MIR_INST_KRV& m, uint32_t flag, uint32_t* out);
    bool readRegister(const MIR_INST_KRV& m, uint32_t kind, uint32_t reg, uint32_t* out);
    bool writeRegister(const MIR_INST_KRV& m, uint32_t kind, uint32_t reg, uint32_t value);
    bool floatResult(const MIR_INST_KRV& m) const;
    bool writeDestination(const MIR_INST_KRV& m, uint32_t k, uint32_t value);
    bool checkOperandSelectors(const MIR_INST_KRV& m);
    bool execute(const MIR_INST_KRV& m, Flow* flow, const MIR_INST_KRV** target);
    bool executeAlu(const MIR_INST_KRV& m);
    bool executeMemory(const MIR_INST_KRV& m, bool* handled);
    bool executeSample(const MIR_INST_KRV& m);
    bool executeInputLoad(const MIR_INST_KRV& m, bool* handled);
    bool executeInterpolation(const MIR_INST_KRV& m);
    bool executeCells(const MIR_INST_KRV& m, bool* handled);
    bool logEffect(const MIR_INST_KRV& m, std::vector<uint32_t> values);
    bool executeSpecial(const MIR_INST_KRV& m, bool* handled);
    bool executeBranch(const MIR_INST_KRV& m, Flow* flow, const MIR_INST_KRV** target);
    bool branchCondition(const MIR_INST_KRV& m, bool* taken);
    // carry, overflow: 0 or 1, or -1 where the opcode gives no such flag.
    bool setFlags(const MIR_INST_KRV& m, uint32_t result, int carry, int overflow, bool integer);
    bool readSources(const MIR_INST_KRV& m, uint32_t n, uint32_t reps, bool integer, uint32_t src[3][4]);
    bool writeResults(const MIR_INST_KRV& m, uint32_t res[4], uint32_t written, bool integer);
    bool event(const MIR_INST_KRV& m);
    bool loopCounterAction(const MIR_INST_KRV& m);
    const MIR_INST_KRV* targetOf(const MIR_INST_KRV& m);
    bool calleeOf(const MIR_INST_KRV& m, const MIR_INST_KRV** entry);

    SCM_SHADER_INFO_KRV* runShader_ = nullptr;
    std::vector<Frame> frames_;
    std::vector<const MIR_INST_KRV*> returnTokens_;
    std::set<std::pair<uint32_t, uint32_t>> elementIndex_;   // registers holding an index-base sum
    std::map<std::pair<uint32_t, uint32_t>, std::string> poisoned_;   // (file, key) holding poison -> its origin
    bool poisonOk_ = false;     // the sources now read may be poison
    bool poisonHit_ = false;    // ...and one was
    bool resultPoison_ = false; // the result now written is poison
    uint32_t resultMask_ = 0;   // the repetitions of this instruction whose results are poison
    uint32_t srcPoison_[3] = {};   // the repetitions of each source read as poison (readSources)
    std::string poisonFrom_;    // where the poison of this instruction came from
    std::set<std::pair<uint32_t, uint32_t>> pending_;         // (file, key) of results not yet waited for
    std::set<uint32_t> spillUnset_;           // spill slots that hold a saved "nothing"
    std::map<std::pair<const MIR_INST_KRV*, uint32_t>, uint32_t> results_;   // (instruction, MIR register) -> last value
    std::map<uint32_t, uint32_t> lastPhys_;   // allocated runs: kind-0 register -> physical register last written
    uint32_t setup_[4] = {};                  // bit-field setup register (width | offset << 8), per channel
    bool setupValid_[4] = {};
};

}  // namespace scmkit
