// The MIR interpreter's opcodes outside the constant-evaluation table:
// accumulating multiplies, add with carry, replication, sine and cosine,
// bit fields, loop-counter compares, condition flags, kills and emits, and
// the memory reads and writes on the test memories.
//
// Models where the EU's behaviour is not written down elsewhere (each chosen
// so that a pass that keeps the meaning keeps the result):
// - FMAC, IMAC24, IMAC16 (and the immediate forms) write the sum of the
//   products of their repetitions alone (multiplyAccumulate, which says why);
// - IADDC and ISUBC add or subtract the carry flag (predicate 5148);
// - an instruction that sets the condition flags sets negative and zero
//   (and NaN for floats) from the value it writes, after the destination's
//   scale and saturation; carry and overflow come from IADD, ISUB, IADDC
//   and ISUBC only (a read of them after another producer fails); a
//   repeated FMAC or IMAC sets them from its one result;
// - FLTFX_CC with the angle format 0x106DA keeps the angle in quarter turns,
//   and SIN and COS of that format take quarter turns;
// - MOVLN is a bit copy;
// - SETSR and its immediate forms set the bit-field setup register of the
//   destination's channel to width (source 0) and offset (source 1); into
//   the setup register itself (kind BFR, one register) they set the setup
//   every channel reads;
// - CBS counts the set bits; FFB gives the position of the first set bit
//   counted from the end its source 1 names (1 the high end, 0 the low end),
//   signed from the high end the first bit that differs from the sign bit,
//   all ones when there is none; FFTP (format 0x4000) and FPTF convert
//   between float and half float in the low 16 bits (mirFloatToHalf);
// - the input loads (every ILD form), samples, UAV and shared-memory
//   operations, INTP_SAMP, INTP_MOVMSK and the synchronisations read and
//   write the kit's memory model (kit_memory.h, mir_memory_ops.cpp), the
//   one the EU interpreter reads too;
// - a loop-counter reset sets the counter to 0; a load or emit indexed by
//   the loop counter (ILPC) reads and records as its register-indexed form
//   with the counter's value as the index;
// - the other memory reads (constant loads through registers, system
//   values) derive their value from the operation, the values of its
//   operands and the channel (MirMemory), so a pass that moves a read and
//   keeps its address keeps its value;
// - INTP_CONST, INTP_LINEAR, INTP_CENTROID, INTP_SAMP and INTP_MOVPOS
//   read the input memory by interpolation, input slot and channel
//   (mirInterpolatedKey), the keys the EU interpreter reads too.
#include <cmath>

#include "kit/mir_interpreter.h"
#include "kit/scm_test_kit.h"

namespace scmkit {

namespace {
constexpr uint32_t kAngleFormat = 0x106DAu;

uint32_t mix(uint32_t h, uint32_t v) { return (h ^ v) * 0x01000193u + (v >> 16); }

bool canSetFlags(uint32_t op) {
    return op == 0x400 || op == 0x800 || op == 0x801 || op == 0x802 || (op >= 0x880 && op <= 0x887) ||
           (op >= 0xC80 && op <= 0xC87) || op == 0x88C || op == 0x88D || op == 0xC8C || op == 0xC8D ||
           (op >= 0xC00 && op <= 0xC0B) || op == 0x892;
}

}  // namespace

bool MirInterpreter::setFlags(const MIR_INST_KRV& m, uint32_t r, int carry, int overflow, bool integer) {
    const uint32_t op = scmEuOp16(m.opcode);
    if (!canSetFlags(op))
        return fail(&m, "sets condition flags, which this opcode cannot");
    // A repeated instruction has one result to take the flags from only when
    // it accumulates (FMAC, IMAC24, IMAC16 and their immediate forms write
    // their first repetition alone).
    const bool accumulates = op == 0x0802 || (op & ~0x400u) == 0x0882 || (op & ~0x400u) == 0x0883;
    if ((m.auxValue & 3u) != 0 && !accumulates)
        return fail(&m, "sets condition flags from a repeated instruction (not modelled)");
    // The flags follow the value written: after the destination's scale and saturation.
    uint32_t probe[4] = {r, 0, 0, 0};
    applyDestination(probe, m.dstShift, m.dstResultMod, integer);
    r = probe[0];
    auto put = [&](uint32_t p, int v) {
        if (v < 0)
            regs.erase({kFilePredicate, p});   // no such flag: a later read fails
        else
            regs[{kFilePredicate, p}] = v ? 0xFFFFFFFFu : 0u;
        resultPoison_ = (resultMask_ & 1u) != 0;   // the flags of a poison result are poison
        markPoison(kFilePredicate, p);
        resultPoison_ = false;
    };
    const float f = scmBitsFloat_krv(r);
    put(SCM_PRED_FLAG_NEGATIVE, integer ? (static_cast<int32_t>(r) < 0) : (f < 0.0f));
    put(SCM_PRED_FLAG_ZERO, integer ? (r == 0) : (f == 0.0f));
    put(SCM_PRED_FLAG_OVERFLOW, overflow);
    put(SCM_PRED_FLAG_CARRY, carry);
    put(SCM_PRED_FLAG_NAN, integer ? -1 : (std::isnan(f) ? 1 : 0));
    return true;
}

bool MirInterpreter::event(const MIR_INST_KRV& m) {
    MirEvent e;
    const uint32_t op = scmEuOp16(m.opcode);
    // An emit indexed by the loop counter records as its register-indexed
    // form; the index (source 2 of the indexed emits) is part of the event.
    const bool indexedEmit = op >= 0x180A && op <= 0x180D;
    e.opcode = op == 0x180A || op == 0x180B ? m.opcode + 2u : m.opcode;
    const uint32_t n = sourceCount(m.opcode);
    const bool data = m.src[1].kind != SCM_MK_IMM || mirEmitCarriesData(op, m.src[1].regNum);
    if (n > 0 && !data) {
        // An emit that carries no data: only its control (mirEmitCarriesData).
    } else if (n > 0 && !(m.opcode == EU_OP_CULLKILL || m.opcode == EU_OP_TRIVKILL)) {
        // Source 0: the channels of the run mask (source 0 names the first
        // of them), else the repetitions.
        uint32_t run = static_cast<uint32_t>((m.mirFlags & SCM_MIRF_CHAN_MASK) >> SCM_MIRF_CHAN_SHIFT);
        if (run == 0)
            run = scmRepeat2Mask_krv(m.auxValue & 3u);
        const uint32_t first = static_cast<uint32_t>(__builtin_ctz(run));
        for (uint32_t k = 0; k < 4; ++k) {
            uint32_t v = 0;
            if ((run & (1u << k)) && !readOperand(m, 0, k - first, &v))
                return false;
            if (run & (1u << k))
                e.values.push_back(v);
        }
    } else if (n > 0) {
        uint32_t v = 0;
        if (!readOperand(m, 0, 0, &v))
            return false;
        e.values.push_back(v);
    }
    for (uint32_t s = 1; s < n && s < 3; ++s) {
        uint32_t v = 0;
        if (!readOperand(m, s, 0, &v))
            return false;
        e.values.push_back(v);
    }
    if (m.opcode == EU_OP_EMITCLR)
        e.values.push_back(m.emitSlot);   // the render target
    if (op == 0x1802)
        e.values.push_back(m.src[0].regNum);   // CUT: the raw word, the stream in bits 18 up
    if (indexedEmit) {
        uint32_t v = 0;
        if (!readOperand(m, 2, 0, &v))
            return false;
        e.values.push_back(v);
    }
    events.push_back(e);
    return true;
}

bool MirInterpreter::evaluateBits(uint32_t op, bool sgn, uint32_t a, uint32_t b, uint32_t* r, std::string* why) {
    switch (op) {
    case 0x0CAA: *r = static_cast<uint32_t>(__builtin_popcount(a)); return true;
    case 0x0CAB:
        if (b > 1u) {
            *why = "first-bit direction " + mirHex(b) + " is not modelled";
            return false;
        }
        *r = mirFirstBit(a, b == 1u, sgn);
        return true;
    case 0x0C05:
        if (b != 0x4000u) {
            *why = "half-float format " + mirHex(b) + " is not modelled";
            return false;
        }
        *r = mirFloatToHalf(a);
        return true;
    case 0x0C06: *r = mirHalfToFloat(a); return true;
    case 0x0CA8:
        *r = 0;
        for (int bit = 0; bit < 32; ++bit)
            *r |= ((a >> bit) & 1u) << (31 - bit);
        return true;
    default: *why = "not a bit operation"; return false;
    }
}

uint32_t MirInterpreter::bitField(uint32_t op, bool sgn, uint32_t setup, uint32_t a, uint32_t b) {
    const uint32_t w = setup & 31u, o = (setup >> 8) & 31u;
    const uint32_t mask = w == 0 ? 0u : ((w + o >= 32) ? (0xFFFFFFFFu << o) : (((1u << w) - 1u) << o));
    if (op == 0x08A4)
        return (b & ~mask) | ((a << o) & mask);
    if (w == 0)
        return 0;
    uint32_t v = (a & mask) >> o;
    const uint32_t bits = w + o >= 32 ? 32 - o : w;
    if (sgn && bits < 32 && ((v >> (bits - 1)) & 1u))
        v |= 0xFFFFFFFFu << bits;
    return v;
}

uint32_t MirInterpreter::multiplyAccumulate(uint32_t op16, bool sgn, uint32_t reps, const uint32_t a[4],
                                            const uint32_t b[4]) {
    const bool fmac = op16 == 0x0802;
    const uint32_t product = fmac ? EU_OP_FMUL : (op16 & ~0x400u) == 0x0883 ? EU_OP_IMUL16 : EU_OP_IMUL24;
    uint32_t acc = 0;
    for (uint32_t k = 0; k < reps && k < 4; ++k) {
        uint32_t src[3][4] = {{a[k]}, {b[k]}, {acc}};
        uint32_t r[4] = {};
        (void)evaluate(fmac && k > 0 ? EU_OP_FMAD : product, sgn, 0, 0, r, src);
        acc = fmac || k == 0 ? r[0] : acc + r[0];
    }
    return acc;
}

bool MirInterpreter::convertFixed(uint32_t op, bool sgn, uint32_t control, uint32_t reps, const uint32_t a[4],
                                  uint32_t r[4]) {
    const bool toInt = op == 0x0C07;
    if (!(toInt ? control == 0x7C0u || control == 0xC7C0u || control == 0x450u
                : op == 0x0C08 && (control == 0x450u || control == 0x7C0u)))
        return false;
    const float scale = std::ldexp(1.0f, static_cast<int>(control & 0x3Fu));
    for (uint32_t k = 0; k < reps && k < 4; ++k) {
        if (toInt) {
            const float x = scmBitsFloat_krv(a[k]) * scale;   // exact: a power of two
            float v = x;
            switch ((control >> 14) & 3u) {
            case 0: v = scmRoundToNE_krv(x); break;
            case 1: v = scmRoundToZ_krv(x); break;
            case 2: v = scmRoundToPI_krv(x); break;
            default: v = scmRoundToNI_krv(x); break;
            }
            r[k] = sgn ? scmCpuFtoi_krv(v) : scmCpuFtou_krv(v);
        } else {
            const float f = sgn ? static_cast<float>(static_cast<int32_t>(a[k])) : static_cast<float>(a[k]);
            r[k] = scmFloatBits_krv(f / scale);
        }
    }
    return true;
}

bool MirInterpreter::executeSpecial(const MIR_INST_KRV& m, bool* handled) {
    *handled = true;
    const uint32_t op = scmEuOp16(m.opcode);
    const bool sgn = (m.mirFlags & SCM_MIRF_SIGNED) != 0;
    const uint32_t reps = (m.auxValue & 3u) + 1u;
    const uint32_t written = (m.opcode & SCM_EUA_DST) ? scmMirWrittenChannels_krv(&m) : 0u;
    uint32_t src[3][4] = {};
    uint32_t res[4] = {};
    switch (op) {
    case 0x1803: case 0x180E:   // CULLKILL, TRIVKILL
        killed = true;
        return event(m);
    case 0x1800: case 0x1801: case 0x1802: case 0x1805: case 0x1806: case 0x1807: case 0x1808:
    case 0x180A: case 0x180B: case 0x180C: case 0x180D:
        return event(m);
    case 0x0802: case 0x0882: case 0x0883: case 0x0C82: case 0x0C83: {   // FMAC, IMAC24, IMAC16 and immediates
        const bool integer = op != 0x0802;
        if (!readSources(m, 2, reps, integer, src))
            return false;
        res[0] = multiplyAccumulate(op, sgn, reps, src[0], src[1]);
        if ((m.mirFlags & SCM_MIRF_SET_CC) && !setFlags(m, res[0], -1, -1, integer))
            return false;
        return writeResults(m, res, written & 1u, integer);
    }
    case 0x0885: case 0x0887: case 0x0C85: case 0x0C87: {   // IADDC, ISUBC and immediates
        if (!readSources(m, 2, reps, true, src))
            return false;
        bool c = false;
        if (!readPredicate(nullptr, SCM_PRED_FLAG_CARRY, &c))
            return fail(&m, "reads the carry flag, which no instruction set");
        int carry = 0, overflow = 0;
        for (uint32_t k = 0; k < reps; ++k)
            res[k] = addWithFlags(shiftedSource0(src[0][k], m.srcSwapped), src[1][k], c ? 1u : 0u,
                                  op == 0x0887 || op == 0x0C87, &carry, &overflow);
        if ((m.mirFlags & SCM_MIRF_SET_CC) && !setFlags(m, res[0], carry, overflow, true))
            return false;
        return writeResults(m, res, written, true);
    }
    case 0x0CA4: {   // REPL: channel (source 1 & 3) of source 0's vector in every repetition
        const MIR_SRC_REG& s = m.src[0];
        if (s.kind == SCM_MK_IMM || s.kind == SCM_MK_PDC || s.kind == SCM_MK_R_I || s.kind == SCM_MK_R_XS)
            return fail(&m, "REPL of a k" + std::to_string(s.kind) + " operand is not modelled");
        uint32_t v = 0;
        if (!readRegister(m, s.kind, (s.regNum & ~3u) + (m.src[1].regNum & 3u), &v))
            return false;
        v = applySourceModifier(v, s.modifier, false);
        for (uint32_t k = 0; k < 4; ++k)
            res[k] = v;
        return writeResults(m, res, written, false);
    }
    case 0x0CA7:   // MOVLN: a bit copy
        if (!readSources(m, 1, reps, false, src))
            return false;
        for (uint32_t k = 0; k < reps; ++k)
            res[k] = src[0][k];
        return writeResults(m, res, written, false);
    case 0x0C09: case 0x0D04: case 0x0D05: {   // FLTFX_CC, SIN, COS on the angle format
        if (!readSources(m, 2, reps, false, src))
            return false;
        if (src[1][0] != kAngleFormat)
            return fail(&m, "angle format " + mirHex(src[1][0]) + " is not modelled");
        for (uint32_t k = 0; k < reps; ++k) {
            double q = scmBitsFloat_krv(scmFlush_krv(src[0][k])) * (M_PI / 2.0);
            res[k] = op == 0x0C09 ? src[0][k]
                                  : scmFloatBits_krv(static_cast<float>(op == 0x0D04 ? std::sin(q) : std::cos(q)));
        }
        if ((m.mirFlags & SCM_MIRF_SET_CC) && !setFlags(m, res[0], -1, -1, false))
            return false;
        return writeResults(m, res, written, false);
    }
    case 0x08A3: case 0x0CAC: case 0x0CAD: case 0x0CAE:   // SETSR, SETOI, SETWI, SETOWI
        if (!readSources(m, 2, reps, true, src))
            return false;
        for (uint32_t k = 0; k < reps; ++k) {
            for (uint32_t ch = 0; ch < 4; ++ch) {
                if (m.dstKind != SCM_MK_BFR && ch != ((m.dstReg + k) & 3u))
                    continue;
                setup_[ch] = (src[0][k] & 31u) | ((src[1][k] & 31u) << 8);
                setupValid_[ch] = ((resultMask_ >> k) & 1u) == 0;   // a poison setup is no setup
            }
        }
        return true;
    case 0x0CAA: case 0x0CAB: case 0x0C05: case 0x0C06: case 0x0CA8: {   // CBS, FFB, FFTP, FPTF, BFREV
        const bool one = op == 0x0CAA || op == 0x0C06 || op == 0x0CA8;
        if (!readSources(m, one ? 1u : 2u, reps, op != 0x0C05, src))
            return false;
        for (uint32_t k = 0; k < reps; ++k) {
            std::string why;
            if (!evaluateBits(op, sgn, src[0][k], src[1][k], &res[k], &why))
                return fail(&m, why);
        }
        return writeResults(m, res, written, op != 0x0C06);
    }
    case 0x0CA9: case 0x08A4: {   // BFE, BFI
        if (!readSources(m, op == 0x0CA9 ? 1u : 2u, reps, true, src))
            return false;
        for (uint32_t k = 0; k < reps; ++k) {
            uint32_t ch = (m.dstReg + k) & 3u;
            if (!setupValid_[ch])
                return fail(&m, "reads the bit-field setup of channel " + std::to_string(ch) + ", which no SETSR set");
            res[k] = bitField(op, sgn, setup_[ch], src[0][k], src[1][k]);
        }
        return writeResults(m, res, written, true);
    }
    case 0x0894: case 0x0C94: {   // LPCMP, LPCMPI
        if (m.compareMode < SCM_CMP_GT || m.compareMode > SCM_CMP_LE)
            return fail(&m, "compare code " + std::to_string(m.compareMode) + " writes nothing");
        if (!readSources(m, 2, 1, true, src))
            return false;
        if (evaluate(EU_OP_ICMP, sgn, m.compareMode, 0, res, src) != kWritten)
            return fail(&m, "the compare cannot be evaluated");
        if (!loopCounterAction(m))
            return false;
        return writeResults(m, res, written & 1u, true);
    }
    case 0x0FF0:   // SAMP_EX: the extension word of the sample before it
        return true;
    default:
        *handled = false;
        return true;
    }
}

bool MirInterpreter::executeMemory(const MIR_INST_KRV& m, bool* handled) {
    *handled = true;
    const uint32_t op = scmEuOp16(m.opcode);
    const uint32_t reps = (m.auxValue & 3u) + 1u;
    const uint32_t written = (m.opcode & SCM_EUA_DST) ? scmMirWrittenChannels_krv(&m) : 0u;
    uint32_t res[4] = {};
    auto value = [&](uint32_t n, uint32_t k, uint32_t* v) { return readOperand(m, n, k, v); };
    switch (op) {
    // ITMS and ITML address dwords: source 1 the dword offset, plus 4 x the
    // element index a base register holds (the translators put the index
    // unscaled in the register and 4 x (element + array base) + channel in
    // the offset, so an element is a vector of four dwords); ST and LD as
    // their ITMS and ITML forms.
    case 0x0E01: case 0x0E03: {   // ITMS, ST: destination = base register (VOID: a spill slot), source 0 the value, source 1 the offset
        uint32_t base = 0, off = 0;
        const bool spill = m.dstKind == SCM_MK_VOID;
        if (!spill && !readRegister(m, m.dstKind, m.dstReg, &base))
            return fail(&m, "stores through a base register nobody wrote");
        if (!value(1, 0, &off))
            return false;
        for (uint32_t k = 0; k < reps; ++k) {
            uint32_t v = 0;
            const uint32_t key = 4u * base + off + k;
            // Saving a physical register that holds nothing (a borrowed
            // register) keeps "nothing": the restore leaves it unset again.
            const uint32_t saved = mirChannelStep(m.src[0].regNum, k);
            if (spill && m.src[0].kind == SCM_MK_HW_R && (!has(saved, SCM_MK_HW_R) || poisoned(saved, SCM_MK_HW_R))) {
                memory.stored.erase({MirMemory::kSpill, key});
                spillUnset_.insert(key);
                continue;
            }
            if (!value(0, k, &v))
                return false;
            memory.write(spill ? MirMemory::kSpill : MirMemory::kScratch, key, v);
            if (spill)
                spillUnset_.erase(key);
        }
        return true;
    }
    case 0x0E00: case 0x0E02: {   // ITML, LD: source 0 = base register (VOID: a spill slot), source 1 the offset
        uint32_t base = 0, off = 0;
        const bool spill = m.src[0].kind == SCM_MK_VOID;
        if (!spill && !value(0, 0, &base))
            return false;
        if (!value(1, 0, &off))
            return false;
        for (uint32_t k = 0; k < reps; ++k) {
            uint32_t key = 4u * base + off + k;
            if (spill && spillUnset_.count(key) != 0 && m.dstKind == SCM_MK_HW_R) {
                regs.erase({kFilePhysical, mirChannelStep(m.dstReg, k)});
                if (reps == 1)
                    return true;
                continue;
            }
            if (!memory.read(spill ? MirMemory::kSpill : MirMemory::kScratch, key, &res[k]))
                return fail(&m, std::string(spill ? "fills spill slot " : "loads scratch address ") + mirHex(key) +
                                    ", which nothing stored");
        }
        return writeResults(m, res, written == 0 ? 1u : written, true);
    }
    case 0x1000: {   // CLD: source 0 is the address word (immediate) or the constant itself (kind 14)
        const MIR_SRC_REG& s = m.src[0];
        uint32_t c = 0;
        if (s.kind == SCM_MK_IMM)
            c = mirConstantOfAddress(s.regNum);
        else if (s.kind == SCM_MK_CONST_SLOT)
            c = s.regNum;
        else
            return fail(&m, "a constant load from a k" + std::to_string(s.kind) + " address");
        for (uint32_t k = 0; k < reps; ++k) {
            uint32_t key = mirChannelStep(c, k);
            if (!memory.read(MirMemory::kConstant, key, &res[k]))
                return fail(&m, "reads constant " + mirHex(key) + ", which the test memory does not hold");
        }
        return writeResults(m, res, written, true);
    }
    case 0x1001: case 0x1005: {   // CLD_IO (0x1005: indexed by the loop counter): source 0 the element index,
                                  // source 1 (9-bit offset << 11) | (channel << 8) | bank
        const MIR_SRC_REG& s1 = m.src[1];
        if (s1.kind != SCM_MK_IMM)
            break;   // a register-held address: a derived read
        uint32_t idx = 0;
        if (!value(0, 0, &idx))
            return false;
        const uint32_t c = mirIndexedConstant(s1.regNum, idx);
        for (uint32_t k = 0; k < reps; ++k) {
            uint32_t key = mirChannelStep(c, k);
            if (!memory.read(MirMemory::kConstant, key, &res[k]))
                return fail(&m, "reads constant " + mirHex(key) + ", which the test memory does not hold");
        }
        return writeResults(m, res, written, true);
    }
    case 0x1100: case 0x1101: case 0x1102: case 0x1103: case 0x1104: case 0x1105: case 0x1106: case 0x1107: {
        bool done = false;
        if (!executeInputLoad(m, &done))
            return false;
        if (done)
            return true;
        break;   // hand-built loads of other operands: a derived read
    }
    case 0x1422: case 0x1426:   // INTP_MOVMSK, INTP_MOVIDX
        return executeInterpolation(m);
    case 0x1400: case 0x1401: case 0x1402: case 0x1420: case 0x1421: case 0x1424: case 0x1440: case 0x1441: {
        // Interpolated inputs (constant, linear, centroid, at the sample or
        // at an offset, mirSnappedOffset):
        // channel start + k of the input slot source 0 names (a selector,
        // not a value read) in repetition k, the start channel in mirFlags2;
        // the position: the selector of source 1, the next channel's
        // (+ 0x100) in each further repetition (mirInterpolatedKey).
        const bool position = op == 0x1424;
        if (position ? m.src[1].kind != SCM_MK_IMM : m.src[0].kind != SCM_MK_V)
            return fail(&m, "an interpolation of another operand (not modelled)");
        const uint32_t start = (m.mirFlags2 & SCM_MIRF2_INTP_CHAN_MASK) >> SCM_MIRF2_INTP_CHAN_SHIFT;
        uint32_t sample = 0;   // INTP_SAMP: the sample index of source 1
        if ((op == 0x1420 || op == 0x1421 || op == 0x1441) && !readOperand(m, 1, 0, &sample))
            return false;
        uint32_t x = 0, y = 0;   // INTP_PROG_LINEAR: the offset in source 1's x and y
        if (op == 0x1440 && (!readOperand(m, 1, 0, &x) || !readOperand(m, 1, 1, &y)))
            return false;
        if (op == 0x1440)
            sample = mirSnappedOffset(x, y);
        for (uint32_t k = 0; k < reps; ++k) {
            const uint32_t key = position ? mirInterpolatedKey(op, kMirPositionSlot, m.src[1].regNum + 0x100u * k)
                                          : mirInterpolatedKey(mirInterpolationKeyOp(op), m.src[0].regNum,
                                                               mirInterpolatedChannel(start + k, sample));
            if (!memory.read(MirMemory::kInput, key, &res[k]))
                return fail(&m, "reads an input the test memory does not hold");
        }
        return writeResults(m, res, written, true);
    }
    default: break;
    }
    bool cell = false;
    if (!executeCells(m, &cell))
        return false;
    if (cell)
        return true;
    const uint32_t op16 = op;
    if (op16 >= 0x0F00 && op16 <= 0x0FFF)
        return executeSample(m);
    const bool inputLoad = (op >= 0x1001 && op <= 0x1007) || (op >= 0x1100 && op <= 0x1107);
    if (!inputLoad) {
        if (m.opcode & (SCM_EUA_MEMORY | SCM_EUA_SAMPLE))
            return fail(&m, "memory opcode not modelled");
        *handled = false;
        return true;
    }
    // Derived reads (the constant loads through registers, the system
    // values): the value follows from the operation (its loop-counter form
    // folded onto the plain one), the input slot, the operands' values and
    // the channel.
    uint32_t h = mix(mix(0x811C9DC5u, op & ~4u), m.inputSlot);
    const uint32_t n = sourceCount(m.opcode);
    for (uint32_t s = 0; s < n && s < 3; ++s) {
        uint32_t v = 0;
        if (!value(s, 0, &v))
            return false;
        h = mix(h, v);
    }
    for (uint32_t k = 0; k < 4; ++k) {
        if (!memory.read(op >= 0x1100 ? MirMemory::kInput : MirMemory::kOther, mix(h, k), &res[k]))
            return fail(&m, "reads a memory location the test memory does not hold");
    }
    return writeResults(m, res, written, true);
}

}  // namespace scmkit
