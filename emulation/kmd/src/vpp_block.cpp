// The VPP engine's side of a retired buffer: register chunks (0x4B, count in
// bits 0-6, first register in bits 15-23 on both generations) write the
// card's register file, which stays
// across blocks; the command word (bits 28-31 = 12) runs a job on the
// memory of the card's allocations; query words (0x3B, then an address
// word) and the PWM word (0x30000148, then its value) are recorded and
// write nothing. Also the test interface's job runner.
#include <algorithm>

#include "packets.h"
#include "retire.h"
#include "state.h"
#include "vpp_engine.h"

namespace qvemu {
namespace vpp {

// Decodes the registers and command, records surfaces and settings, then hands the job to BltCopy,
// BltFill or Progressive. The record is filled before any of them can refuse, so a job that wrote
// nothing still shows what it asked for.
VppJob RunJob(ChipGen gen, const uint32_t* regs, uint32_t command, const Memory& memory, bool draw) {
    JobFields f = ReadFields(gen, regs, command);
    VppJob job;
    job.command = command;
    job.gen = gen;
    RecordSurface(f.src, memory, &job.source);
    RecordSurface(f.dst, memory, &job.destination);
    // Without two-frame output the second destination keeps its default record, though ReadFields
    // fills dst2 either way.
    if (f.twoFrame)
        RecordSurface(f.dst2, memory, &job.destination2);
    // The clip edges are inclusive: left 0 and right 1919 make a window 1920 pixels wide, as
    // BltCopy computes it.
    job.clipLeft = f.clLeft, job.clipTop = f.clTop, job.clipRight = f.clRight, job.clipBottom = f.clBottom;
    job.destinationX = f.dstX, job.destinationY = f.dstY, job.width = f.dstW, job.height = f.dstH;
    job.simple = f.simple;
    job.fillValue = f.fillValue;
    job.horizontalMode = f.hMode, job.verticalMode = f.vMode;
    job.horizontalRatio = f.hRatio, job.verticalRatio = f.vRatio;
    job.horizontalPhase = f.hPhase, job.verticalPhase = f.vPhase;
    job.ds24X = f.ds24X, job.ds24Y = f.ds24Y, job.filter = f.filter;
    job.rotation = f.rotation;

    // Starts from the units ReadFields found switched on, such as deinterlacing or blending; the
    // bits added below depend on the mode.
    job.units = f.recordedUnits;
    if (f.srcRange.Any())
        job.units |= kVppUnitRangeMap;
    VppReason why;
    if (f.blt) {
        job.kind = f.fillMode ? VppJobKind::Fill : VppJobKind::Copy;
        if (f.rotation)
            job.units |= kVppUnitRotation;
        // A fill with any rotation code is refused here, because BltFill does not look at the
        // rotation. A copy goes on to BltCopy, which accepts the half turn and refuses the other
        // codes itself.
        why = f.fillMode ? (f.rotation ? VppReason::Rotation : BltFill(f, memory, draw, &job))
                         : BltCopy(f, memory, draw, &job);
    } else {
        job.kind = VppJobKind::Progressive;
        if (f.ds24X || f.ds24Y)
            job.units |= kVppUnitDs24;
        // Only modes 2 and 3 count as scaling; other modes leave the unit bit clear, while the raw
        // mode stays in the record.
        if (f.hMode == 2 || f.hMode == 3)
            job.units |= kVppUnitHorizontalScale;
        if (f.vMode == 2 || f.vMode == 3)
            job.units |= kVppUnitVerticalScale;
        if (f.front.enabled)
            job.units |= kVppUnitCscFront;
        if (f.back.enabled)
            job.units |= kVppUnitCscBack;
        if (f.rangeMin || f.rangeMaxRY || f.rangeMaxGBUV)
            job.units |= kVppUnitRangeClamp;
        if (f.rotation)
            job.units |= kVppUnitRotation;
        why = Progressive(f, memory, draw, &job);
    }
    // These four reasons mean the engine has no path for the request, so the kind chosen above is
    // replaced. Geometry, extent and allocation failures keep their kind, and the unit bits stay
    // in every case.
    if (why == VppReason::Rotation || why == VppReason::Format || why == VppReason::FormatPair ||
        why == VppReason::BlendMode)
        job.kind = VppJobKind::NotCarriedOut;
    job.reason = why;
    // With drawing off a valid job ends as Disabled, so it counts as not performed.
    job.performed = why == VppReason::None;
    return job;
}

}  // namespace vpp

namespace {

// A negative or too large card number falls back to TRB2. The sign is tested before the cast,
// which would turn -1 into a huge index.
ChipGen GenOf(const State& s, int card) {
    return card >= 0 && static_cast<size_t>(card) < s.config.cards.size() ? s.config.cards[card].gen : ChipGen::TRB2;
}

// Reasons a job wrote nothing that deserve a line on standard error, once
// each while the driver runs (the switch that turns drawing off does not).
void WarnOnce(State& s, const VppJob& job) {
    if (job.performed || job.reason == VppReason::Disabled)
        return;
    // The reason's number is the bit position, so the enumerators must stay below 32. The command
    // plays no part: a second job failing for the same reason stays silent.
    uint32_t bit = 1u << static_cast<uint32_t>(job.reason);
    if (s.vppWarned & bit)
        return;
    s.vppWarned |= bit;
    Warn("VPP job 0x%08X wrote nothing: %s", job.command, VppReasonName(job.reason));
}

// The memory of the card's allocations, by GPU address.
vpp::Memory CardMemory(State& s, int card) {
    // Built anew for each command word, so allocations made or freed between two jobs are taken
    // into account.
    vpp::Memory m;
    if (!s.heap.Ready())
        return m;
    for (const auto& [handle, a] : s.allocations) {
        auto d = s.devices.find(a.device);
        // Skips allocations whose device is gone or sits on another card, and empty ones, which
        // hold no byte to address.
        if (d == s.devices.end() || d->second.card != card || a.size == 0)
            continue;
        vpp::Region r;
        r.address = static_cast<uint32_t>(GpuAddress(a.offset));
        r.size = a.size;
        // Points into the heap itself, not at a copy, so what a job writes lands in the
        // allocation.
        r.memory = s.heap.Base() + a.offset;
        r.allocation = handle;
        m.regions.push_back(r);
    }
    return m;
}

}  // namespace

// `at` is the index of the chunk's head word and `available` the dwords left from there, head
// included. A head of 0x00140003 in these fields gives first 40 and count 3: the next three words
// go to registers 40, 41 and 42, which needs 4 dwords available.
void VppRegisterChunk(Retire& r, size_t at, size_t available) {
    const std::vector<uint32_t>& w = r.sub.patchedDwords;
    CardState& card = r.s.cards[r.card];
    ChipGen gen = GenOf(r.s, r.card);
    uint32_t head = w[at];
    uint32_t first = (head >> 15) & 0x1FF;
    uint32_t count = head & 0x7F;
    uint32_t file = vpp::RegisterCount(gen);
    // A chunk that overruns the buffer or the register file only raises the flag; the part that
    // fits is still written. The flag stays up until the next command word.
    if (count + 1 > available || first + count > file)
        card.vppMalformed = true;
    // The second condition keeps the read inside the buffer: with count 5 but 3 dwords available,
    // only k = 0 and 1 are written.
    for (uint32_t k = 0; k < count && k + 1 < available; ++k)
        if (first + k < file)
            card.vppRegisters[first + k] = w[at + 1 + k];
}

void VppCommandWord(Retire& r, size_t at) {
    CardState& card = r.s.cards[r.card];
    ChipGen gen = GenOf(r.s, r.card);
    vpp::Memory memory = CardMemory(r.s, r.card);
    VppJob job = vpp::RunJob(gen, card.vppRegisters, r.sub.patchedDwords[at], memory, r.s.config.vppDraw);
    job.word = static_cast<uint32_t>(at);
    // The job carries the flag of every chunk since the previous command word; clearing it next
    // keeps an old fault from marking later jobs.
    job.malformed = card.vppMalformed;
    card.vppMalformed = false;
    WarnOnce(r.s, job);
    r.sub.vppJobs.push_back(job);
}

// The word after `at` must exist, as it is read without a check; the last member, false here and
// true in VppPwmWord, tells the two records apart.
void VppQueryWord(Retire& r, size_t at) {
    const std::vector<uint32_t>& w = r.sub.patchedDwords;
    r.sub.vppWords.push_back(VppWord{static_cast<uint32_t>(at), w[at], w[at + 1], false});
}

void VppPwmWord(Retire& r, size_t at) {
    const std::vector<uint32_t>& w = r.sub.patchedDwords;
    r.sub.vppWords.push_back(VppWord{static_cast<uint32_t>(at), w[at], w[at + 1], true});
}

VppJob RunVppJob(ChipGen gen, const std::vector<uint32_t>& registers, uint32_t commandWord,
                 const std::vector<VppHostBuffer>& buffers) {
    // Registers the caller leaves out read as zero, and those beyond the generation's count are
    // dropped.
    uint32_t regs[vpp::kMaxRegisters] = {};
    std::copy_n(registers.begin(), std::min<size_t>(registers.size(), vpp::RegisterCount(gen)), regs);
    vpp::Memory memory;
    // Null or empty buffers give no region. Sizes are cut at the end of the 32-bit address space:
    // a buffer at 0xFFFFF000 keeps at most 0x1000 bytes.
    for (const VppHostBuffer& b : buffers)
        if (b.data && b.size)
            memory.regions.push_back(
                vpp::Region{b.gpuAddress, std::min<uint64_t>(b.size, (uint64_t{1} << 32) - b.gpuAddress),
                            static_cast<uint8_t*>(b.data), b.allocation});
    StateLock s;
    // Works on the caller's registers and buffers, so no card's register file or malformed flag
    // changes; the drawing switch and the warned bits are the driver's own.
    VppJob job = vpp::RunJob(gen, regs, commandWord, memory, s->config.vppDraw);
    WarnOnce(*s, job);
    return job;
}

// Returns a copy as long as the card's generation has registers, or an empty vector for a card
// that does not exist.
std::vector<uint32_t> VppRegisters(int card) {
    StateLock s;
    if (card < 0 || static_cast<size_t>(card) >= s->cards.size())
        return {};
    const uint32_t* r = s->cards[card].vppRegisters;
    return std::vector<uint32_t>(r, r + vpp::RegisterCount(GenOf(*s, card)));
}

const char* VppJobKindName(VppJobKind kind) {
    switch (kind) {
    case VppJobKind::Copy: return "copy";
    case VppJobKind::Fill: return "fill";
    case VppJobKind::Progressive: return "progressive";
    case VppJobKind::NotCarriedOut: return "not carried out";
    }
    return "?";
}

// WarnOnce prints these texts after "wrote nothing:", so each must read as a cause there. A value
// outside the enumerators gives "?".
const char* VppReasonName(VppReason reason) {
    switch (reason) {
    case VppReason::None: return "carried out";
    case VppReason::Disabled: return "drawing switched off";
    case VppReason::NoSourceAllocation: return "source base in no allocation";
    case VppReason::NoDestinationAllocation: return "destination base in no allocation";
    case VppReason::SourceExtent: return "source runs past its allocation";
    case VppReason::DestinationExtent: return "destination runs past its allocation";
    case VppReason::Geometry: return "zero size or pitch, pitch below a row, or clip window outside the source";
    case VppReason::Rotation: return "rotation in BLT mode";
    case VppReason::BlendMode: return "blend alpha source mode 3";
    case VppReason::Reference: return "deinterlacing reference frame in no allocation or past its end";
    case VppReason::Format: return "format code not carried out";
    case VppReason::FormatPair: return "BLT format pair not carried out";
    }
    return "?";
}

}  // namespace qvemu
