// Test kit of the shader compiler: the EU interpreter. It runs finished EU
// words (decoded by eu_decode.h, never by the compiler's own tables) on one
// lane or on a group of four (a 2x2 pixel quad, see `lanes`), each lane with
// the register file R0-R255, the predicates P0-P15 (poison until
// written, except P7, which starts true: the live-pixel mask of a pixel
// shader, which a discard clears, and always true elsewhere; a branch on P0
// is always taken: see below), the condition
// flags (a word that sets them writes CCR_N to CCR_NAN, file 2 registers
// 16-20, which later words of its combination read, and the flag
// predicates negative, zero, overflow and carry, P12 to P15, which any
// later word reads), the link register and the
// loop counters; arithmetic goes through the MIR interpreter's operation
// table (MirInterpreter::evaluate and its modifiers), so an opcode computes
// the same at MIR and at EU level; the memories are the MIR interpreter's
// deterministic test memories (MirMemory) read by the same keys (constants
// by their bank, element and channel, input loads by slot and channel), so
// a MIR run and an EU run of one shader see the same inputs. The emits and
// kills are recorded as MirEvents, comparable with a MIR run's (EMIT_IO and
// EMITCUT_IO with the element index their bits 12-19 name, as the MIR's
// source 2; an emit whose control lacks the data-valid bit with no channel
// values, mirEmitCarriesData; CUT, which carries no data, with its raw
// bits 0-31, whose bits 18 up name the stream it cuts). ITMS and ITML store and load the per-thread
// scratch memory (spill slots and arrays) by dword address (scratchOp).
//
// Forwarding registers (IFWD, CC, OPB, SFWD, file 2 registers 32-63): a
// word that writes one leaves its result there for the later words of its
// combination (words joined by bit 63); a source naming one reads what a
// word of the combination left there, else the result of the word before
// it (whatever register that wrote), by repetition.
//
// Interpolated inputs: INTP_CONST, INTP_LINEAR, INTP_CENTROID, INTP_SAMP
// and INTP_SAMP_IS read channel start + k (the start in bits 22-23) of the
// input slot whose channel 0 the input map puts in the vector register of
// source 0 (at the sample of INTP_SAMP's immediate, of INTP_SAMP_IS's
// source-1 register; INTP_PROG_LINEARI and INTP_PROG_LINEAR at the offset
// from the pixel centre of the immediate's low byte, of channels x and y
// of source 1, mirSnappedOffset), and INTP_MOVPOS the pixel position its immediate
// selects, INTP_MOVMSK the special register its source 1 names (VOID after
// its encoding), INTP_MOVIDX the sample the pixel runs at, all by the keys
// the MIR interpreter reads (mirInterpolatedKey, mirSampleIndexKey).
//
// Input loads (ILD, ILD_SGV, ILD_IO, ILD_IV, ILD_IVO and the extra vectors
// of a merged ILD) read the slot, channel, vertex and input group the MIR
// interpreter reads for them (mirInputKey). An operand of the indexed file
// (R-I, CR-I) addresses the register whose number its index register holds.
//
// Flow: JUMP (offset 0 ends the program; a dead pixel's run, its live mask
// P7 cleared, ends at the end JUMP that P7 guards too), B/BL/IFANY/IFALL on
// a predicate,
// the two-source compare branches, BR through the link register, BL/BLI
// setting it (it starts with the program's return address, past the
// code's end), a word reading it (a routine, the main program too, saving
// its return address around a call) or writing it (the restore); a taken
// branch first runs its delay slots. A word it cannot
// decode, a jump outside the code and an opcode or form it does not model
// fail the run with the word's index.
//
// Poison, as at MIR level (MirInterpreter::poisoned): an arithmetic or
// logic word that reads a register or predicate nobody wrote, or one
// holding poison, writes poison (MirInterpreter::poisonedResults, the one
// rule of both levels, says which results): the register or predicate is
// left unset, with where the poison came from (Lane::rPoison, pPoison).
// Poison that reaches an emit, a memory (an address, a stored value, an
// index, a sample's coordinates), a branch decision or a guard fails the
// run there, naming that word and the word the poison came from.
//
// Left open by the hardware description, and assumed here (one place):
// - FMAC and IMAC, and FMAD's denormal product: as the operation table
//   models them (MirInterpreter::multiplyAccumulate says what and why);
// - FMOV copies the bits of an integer source unchanged (no flush);
// - SIN and COS take the angle in quarter turns (the format FLTFX_CC makes
//   with 0x106DA), as the MIR interpreter does;
// - EMITALPHA emits channel w of the vector its source 0 starts (its word
//   names the vector start and a one-channel mask x, the translators read
//   the alpha from o0.w);
// - P0 is the predicate the always-taken branches test (the calls among
//   them): they test MIR predicate 6148, which nothing defines and which
//   the register mapping gives P0, and predicate allocation keeps P0 out of
//   its colours. A branch on P0 is taken; any other read of P0 (the
//   mapping gives P0 to every predicate without a definition too) is a
//   read of a predicate nobody wrote, and a word writing P0 fails the run;
// - LPCMP and LPCMPI: bits 2-7 of source 0's field carry the increment, so
//   the counter is LPC0-LPC3 by bits 0-1; the compare reads the counter as
//   it stands, then the action of bits 23-24 changes it (eu_loop_counter.cpp);
// - the interpolator's face word takes the form the compile reads it in
//   (kit_memory.h says which and why);
// - DEALI on a single lane (no quad) models the other lanes of the quad as
//   the MIR interpreter does
//   (the value with the lane number mixed into its low mantissa bits).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kit/eu_decode.h"
#include "kit/mir_interpreter.h"

namespace scmkit {

class EuInterpreter {
public:
    // One lane's state: its memories (by its own seed), registers,
    // predicates, flags, forwarding registers, bit-field setup, and what it
    // emitted.
    struct Lane {
        MirMemory memory;
        std::vector<MirEvent> events;
        std::vector<MirEvent> effects;   // stores, reductions and synchronisations in order (as a MIR run logs them)
        bool killed = false;
        bool done = false;   // the lane took the end JUMP (or ran past the code's end, discarded)
        uint32_t r[256] = {};
        bool rSet[256] = {};
        uint32_t p[16] = {};
        bool pSet[16] = {};
        uint32_t flags[5] = {};
        bool flagSet[5] = {};
        // The forwarding registers of file 2 (IFWD 32, CC 36, OPB 37, SFWD
        // 47, 32-63 in all): what a word wrote there, by repetition, until
        // the next word that writes the same register.
        uint32_t fwd[32][4] = {};
        bool fwdSet[32][4] = {};
        uint32_t last[4] = {};   // the results of the last word that wrote a register, by repetition
        bool lastSet[4] = {};
        uint64_t lastWord = 0;   // the execution number of that word
        uint32_t setup[4] = {};  // the bit-field setup of each channel (width | offset << 8), SETSR
        bool setupValid[4] = {};
        std::set<uint32_t> scratchUnset;   // scratch addresses a store of an unwritten register left "nothing" in
        uint32_t lpc[8] = {};    // the loop counters LPC0-LPC7 (eu_loop_counter.cpp)
        bool lpcSet[8] = {};
        // Poison (see the header): a register or predicate that holds poison
        // is unset, with where the poison came from here; a forwarding
        // register or last result that holds poison is marked.
        std::map<uint32_t, std::string> rPoison, pPoison;
        bool fwdPoison[32][4] = {};
        bool lastPoison[4] = {};
    };

private:
    Lane lane_[4];
    Lane* l_ = &lane_[0];   // the lane a word runs on now

public:
    EuInterpreter() = default;
    EuInterpreter(const EuInterpreter&) = delete;
    EuInterpreter& operator=(const EuInterpreter&) = delete;

    // 1: one lane (an invocation of a vertex, hull, domain, geometry or
    // compute shader); 4: a 2x2 pixel quad, lanes 0-3 the pixels (x, y),
    // (x + 1, y), (x, y + 1), (x + 1, y + 1). The lanes of a quad run every
    // word together, each under its own guard; IFANY branches when the
    // predicate holds in any lane, IFALL when it holds in every lane; any
    // other branch, and a JUMP other than the end, must go the same way in
    // every lane that has not ended (a divergent one fails the run); DEALI
    // reads source 0 of the lane its selector names for each lane (2 bits
    // per lane, lane 0 in bits 0-1). On one lane, DEALI models the others
    // as the MIR interpreter does (see the header's assumptions).
    uint32_t lanes = 1;
    Lane& lane(uint32_t i) { return lane_[i & 3u]; }
    const Lane& lane(uint32_t i) const { return lane_[i & 3u]; }

    // Lane 0's memories, events and kill (the whole run on one lane).
    MirMemory& memory = lane_[0].memory;
    // The shader's input map (4 x slot + channel -> 4 x register + channel,
    // -1 none): an interpolation names its input by vector register, the
    // one channel 0 of its slot is mapped to; the memories are read by slot.
    std::vector<int32_t> inputRegs;
    std::vector<uint32_t> inputUsages;   // the slots' usages, by 4 x slot + channel
    static constexpr uint32_t kPositionUsage = 0;
    std::vector<MirEvent>& events = lane_[0].events;
    bool& killed = lane_[0].killed;
    uint64_t stepBudget = 100000;
    uint64_t steps = 0;
    // IFANY and IFALL decisions of the run, and those among them on which
    // the lanes of a quad differed.
    uint64_t laneGuards = 0, splitLaneGuards = 0;
    std::string error;   // why the run failed, "" when it did not

    // Registers of lane 0 (the file-0 number, 4 x vector + channel).
    void setR(uint32_t reg, uint32_t v) { setR(0, reg, v); }
    bool hasR(uint32_t reg) const { return hasR(0, reg); }
    uint32_t getR(uint32_t reg) const { return getR(0, reg); }
    void setR(uint32_t ln, uint32_t reg, uint32_t v) {
        lane(ln).r[reg & 255u] = v;
        lane(ln).rSet[reg & 255u] = true;
        lane(ln).rPoison.erase(reg & 255u);
    }
    bool hasR(uint32_t ln, uint32_t reg) const { return lane(ln).rSet[reg & 255u]; }
    uint32_t getR(uint32_t ln, uint32_t reg) const { return lane(ln).r[reg & 255u]; }

    // Runs the code from word 0 until the JUMP with offset 0 (or the end of
    // the code); false with `error` when it fails.
    bool run(const std::vector<uint64_t>& code);

private:
    bool fail(size_t index, const EuInst* in, const std::string& why);
    // A source that holds no value (`what` says which): poison where the word
    // may take it (an arithmetic or logic word's sources), else a failure.
    bool readPoison(size_t index, const EuInst& in, const std::string& what, uint32_t* out);
    std::string noValue(uint32_t r) const;    // "which nothing wrote" or where R's poison came from
    std::string noPredicate(uint32_t p) const;
    bool readOperand(size_t index, const EuInst& in, uint32_t n, uint32_t k, uint32_t* out);
    bool writeDst(size_t index, const EuInst& in, uint32_t k, uint32_t v);
    bool indexedRegister(size_t index, const EuInst& in, const EuOperand& o, uint32_t k, uint32_t* r);
    void keepResult(uint32_t k, uint32_t v);
    bool readPred(uint32_t reg, bool* out) const;
    bool guard(size_t index, const EuInst& in, bool* on);
    bool execute(size_t index, const EuInst& in, int64_t* next, bool* end);
    bool executeLane(size_t index, const EuInst& in);
    bool laneCondition(size_t index, const EuInst& in, bool* taken);
    bool alu(size_t index, const EuInst& in);
    bool special(size_t index, const EuInst& in, const uint32_t src[3][4], uint32_t reps, uint32_t res[4],
                 bool* handled);
    bool memoryOp(size_t index, const EuInst& in, bool* handled);
    bool cellOp(size_t index, const EuInst& in, bool* handled);
    bool branch(size_t index, const EuInst& in, int64_t* next, bool* end);
    bool emit(size_t index, const EuInst& in);
    uint32_t immediate(const EuInst& in) const;
    bool interpolate(size_t index, const EuInst& in);
    bool slotOfVector(uint32_t v, uint32_t* slot) const;
    bool inputLoad(size_t index, const EuInst& in);
    bool scratchOp(size_t index, const EuInst& in);
    bool sample(size_t index, const EuInst& in);
    bool loopCounterCompare(size_t index, const EuInst& in);

    const EuInst* decoded(size_t index);
    std::string decodeError(size_t index) const;
    std::vector<EuInst> decoded_;          // the words of the code, decoded when first run
    std::vector<uint8_t> decodeState_;     // 0 not yet, 1 decoded, 2 cannot be decoded
    bool grouped_ = false;    // the word before is issued together with the next one (bit 63)
    uint64_t executed_ = 0;   // words executed (delay slots included)
    uint32_t dealSrc_[4][4] = {};   // DEALI in a quad: source 0 of every lane, read before any lane writes
    bool poisonOk_ = false;     // the sources now read may be poison
    bool poisonHit_ = false;    // ...and one was
    uint32_t resultMask_ = 0;   // the repetitions of this word whose results are poison
    std::string poisonFrom_;    // where this word's poison came from
    uint32_t link_ = 0;
    bool linkSet_ = false;
    const std::vector<uint64_t>* code_ = nullptr;
};

}  // namespace scmkit
