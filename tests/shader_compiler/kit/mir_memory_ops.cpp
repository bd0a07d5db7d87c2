// The MIR interpreter's reads and writes of the kit's memory model
// (kit_memory.h): samples, input loads, per-sample interpolation and the
// coverage mask, UAV and shared-memory loads, stores and reductions, and the
// synchronisations. Stores, reductions and synchronisations go into the
// effect log in the order they run. The cell operations only decode their
// operands here; what they do is the shared table of kit_memory.h
// (kitCellExecute), for the EU interpreter to decode its words into as well.
//
// Operand layouts (as the translators build them):
// - samples: source 0 the address words (the run mask's channels; past the
//   fourth, source 0 of the grouped SAMP_EX; the level of detail or level
//   last where the form has one), texWord bits 4-11 the
//   resource, 12-19 the sampler, 22-23 the gather channel; texImm bit 9
//   marks the immediate field in bits 10-22 (the LOD or level of the
//   immediate forms, else three 4-bit texel offsets);
// - ILD, ILD_IO, ILD_IV, ILD_IVO (and the loop-counter forms): source 0 the
//   input register (ILD, ILD_IV) or a register holding the slot, source 1
//   the immediate vertex | group << 10 (ILD, ILD_IO) or a register holding
//   the vertex, whose group is bits 2-3 of the immediate source 2; a
//   merged load (mirFlags2 bits 10-11: e extra vectors) fills destination
//   vector g (register + 4g) from slot + g, g = 1 .. e;
// - LDT, LDR, LDS (and _IND): source 0 the address (the run mask's
//   channels), mirFlags2 bits 0-3 the UAV, bits 4-7 the channels read;
//   STT, STR, STS (and _IND): source 0 the address, source 1 the value
//   (repetition c: channel c, for the channels of mirFlags2 bits 4-7);
// - SM_RD_IND: destination one dword read at source 0's value plus the base
//   of the immediate source 1 (bits 0-7: base bits 4-11, bits 8-11: base
//   bits 0-3); SM_WR_IND: source 0 the value, source 1 the address, source
//   2 the base;
// - reductions (operation in mirFlags bits 52-55, else opcode bits 0-3):
//   source 0 the address, source 1 the value (the compare value of the
//   compare forms); the new value of the compare forms is source 0 of the
//   second half (SM_EX, GM_EX) that follows in the combination (else source
//   2); the returning forms write the cell's old value to channel 0.
#include "kit/mir_interpreter.h"
#include "kit/scm_test_kit.h"

namespace scmkit {

namespace {

uint32_t runMask(const MIR_INST_KRV& m) {
    return static_cast<uint32_t>((m.mirFlags & SCM_MIRF_CHAN_MASK) >> SCM_MIRF_CHAN_SHIFT);
}

uint32_t reductionCode(const MIR_INST_KRV& m) {
    const uint32_t f = static_cast<uint32_t>((m.mirFlags & SCM_MIRF_REDU_MASK) >> SCM_MIRF_REDU_SHIFT);
    return f != 0 ? f : (m.opcode & 15u);
}
}  // namespace

bool MirInterpreter::logEffect(const MIR_INST_KRV& m, std::vector<uint32_t> values) {
    MirEvent e;
    const uint32_t op = scmEuOp16(m.opcode);
    const bool reduction = (op >= 0x1180 && op <= 0x11B0) || (op >= 0x1880 && op <= 0x18B0);
    e.opcode = reduction ? m.opcode & ~15u : m.opcode;   // a reduction's code is part of its values
    e.values = std::move(values);
    effects.push_back(std::move(e));
    return true;
}

bool MirInterpreter::executeSample(const MIR_INST_KRV& m) {
    const uint32_t op16 = scmEuOp16(m.opcode);
    if (op16 == 0x0FF0)
        return true;   // SAMP_EX: the extension word of the sample before it
    KitSampleQuery q;
    if (!kitSampleMeaning(op16, &q))
        return fail(&m, "a sample the texture model does not hold");
    const uint32_t form = kitSampleRegisterForm(op16);
    q.resource = (m.texWord >> 4) & 0xFFu;
    q.sampler = (m.texWord >> 12) & 0xFFu;
    q.gather = (m.texWord >> 22) & 3u;
    const bool immediate = kitSampleImmediateForm(op16);
    const uint32_t field = (m.texImm >> 10) & 0x1FFFu;
    if (!immediate && (m.texImm & (1u << 9)))
        q.offsets = field;
    const uint32_t run = runMask(m);
    const uint32_t count = run != 0 ? 32u - static_cast<uint32_t>(__builtin_clz(run)) : ((m.texWord >> 24) & 3u) + 1u;
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t v = 0;
        if (!readOperand(m, 0, k, &v))
            return false;
        q.coords.push_back(v);
    }
    // Address words past the fourth: source 0 of the SAMP_EX the sample is
    // grouped with (its texWord bits 24-25: the count less one), unless that
    // word carries indexed resource and sampler operands instead.
    const MIR_INST_KRV* ex = (m.mirFlags & SCM_MIRF_GROUP_NEXT) ? m.groupLeader : nullptr;
    const bool indexed = (m.mirFlags2 & (SCM_MIRF2_REL_RESOURCE | SCM_MIRF2_REL_SAMPLER)) != 0;
    if (ex != nullptr && ex != &m && scmEuOp16(ex->opcode) == 0x0FF0 && !indexed &&
        (ex->src[0].kind == SCM_MK_R || ex->src[0].kind == SCM_MK_HW_R)) {
        const uint32_t more = ((ex->texWord >> 24) & 3u) + 1u;
        for (uint32_t k = 0; k < more; ++k) {
            uint32_t v = 0;
            if (!readOperand(*ex, 0, k, &v))
                return false;
            q.coords.push_back(v);
        }
    }
    if (form == 0x0F08 && !immediate && !q.coords.empty())
        q.coords.back() = static_cast<uint32_t>(kitLod5Dot8(scmBitsFloat_krv(q.coords.back())));
    if (immediate)
        q.coords.push_back(form == 0x0F08 ? static_cast<uint32_t>(kitSignExtend13(field)) : field);
    const uint32_t n = sourceCount(m.opcode);
    for (uint32_t s = 1; s < n && s < 3; ++s) {
        uint32_t v = 0;
        if (!readOperand(m, s, 0, &v))
            return false;
        q.extra.push_back(v);
    }
    uint32_t res[4] = {};
    for (uint32_t c = 0; c < 4; ++c)
        res[c] = kitSampleValue(memory, q, c);
    return writeResults(m, res, (m.opcode & SCM_EUA_DST) ? scmMirWrittenChannels_krv(&m) : 0u, true);
}

// MIR kind 8: a domain shader's patch-constant input, read by slot as the
// inputs are (its input group in the load's immediate).
constexpr uint32_t kPatchConstantInput = 8;

bool MirInterpreter::executeInputLoad(const MIR_INST_KRV& m, bool* handled) {
    *handled = true;
    const uint32_t op = scmEuOp16(m.opcode) & ~4u;   // the loop-counter forms read as the register forms
    const MIR_SRC_REG& s0 = m.src[0];
    const MIR_SRC_REG& s1 = m.src[1];
    const MIR_SRC_REG& s2 = m.src[2];
    const bool slotInRegister = op == 0x1101 || op == 0x1103;
    const bool vertexInRegister = op == 0x1102 || op == 0x1103;
    uint32_t slot = 0, vertex = 0, group = 0;
    if (slotInRegister) {
        if (!readOperand(m, 0, 0, &slot))
            return false;
    } else if (s0.kind == SCM_MK_V || s0.kind == kPatchConstantInput ||
               (s0.kind == SCM_MK_SYSIN && scmEuOp16(m.opcode) == 0x1104)) {
        slot = s0.regNum;   // ILD_SGV: the input slot the system value is mapped to
    } else {
        *handled = false;   // hand-built loads of other operands: a derived read
        return true;
    }
    if (vertexInRegister) {
        if (!readOperand(m, 1, 0, &vertex))
            return false;
        group = s2.kind == SCM_MK_IMM ? (s2.regNum >> 2) & 3u : 0u;
    } else if (s1.kind == SCM_MK_IMM) {
        vertex = s1.regNum & 0xFFu;
        group = (s1.regNum >> 10) & 3u;
    } else {
        *handled = false;
        return true;
    }
    uint32_t res[4] = {};
    const uint32_t reps = (m.auxValue & 3u) + 1u;
    for (uint32_t k = 0; k < reps; ++k) {
        if (!memory.readInput(slot, k, vertex, group, &res[k]))
            return fail(&m, "reads an input the test memory does not hold");
    }
    if (!writeResults(m, res, scmMirWrittenChannels_krv(&m), true))
        return false;
    // The extra vectors of a merged load (mirFlags2 bits 10-11): vector g
    // of the destination holds the next slot's channels.
    const uint32_t extra = (m.mirFlags2 & SCM_MIRF2_GROUPREPEAT_MASK) >> SCM_MIRF2_GROUPREPEAT_SHIFT;
    if (extra != 0 && m.dstKind != SCM_MK_R && m.dstKind != SCM_MK_HW_R)
        return fail(&m, "extra vectors of a load into a k" + std::to_string(m.dstKind) + " destination");
    for (uint32_t g = 1; g <= extra; ++g) {
        for (uint32_t k = 0; k < reps; ++k) {
            uint32_t v = 0;
            if (!memory.readInput(slot + g, k, vertex, group, &v))
                return fail(&m, "reads an input the test memory does not hold");
            if (allocated && m.dstKind == SCM_MK_R) {
                // Allocated: the physically following vector registers.
                uint32_t file = 0, key = 0;
                if (!resolveFile(m, m.dstKind, mirChannelStep(m.dstReg, k), false, &file, &key))
                    return false;
                regs[{file, key + 4u * g}] = v;
                continue;
            }
            if (!writeRegister(m, m.dstKind, mirChannelStep(m.dstReg + 4u * g, k), v))
                return false;
        }
    }
    return true;
}

bool MirInterpreter::executeInterpolation(const MIR_INST_KRV& m) {
    // INTP_MOVMSK: one value of the special register it names (file << 8 |
    // register), read as the EU interpreter reads it: the pixel-position
    // slot's key with channel 0x800 | that number.
    const uint32_t op = scmEuOp16(m.opcode);
    uint32_t res[4] = {};
    if (op == 0x1426) {   // INTP_MOVIDX: the sample the pixel runs at (mirSampleIndexKey)
        if (!memory.read(MirMemory::kInput, mirSampleIndexKey(), &res[0]))
            return fail(&m, "reads an input the test memory does not hold");
        res[0] &= kMirSampleIndexMask;
        return writeResults(m, res, scmMirWrittenChannels_krv(&m), true);
    }
    uint32_t index = 0;
    if (!readOperand(m, 1, 0, &index))
        return false;
    if (!memory.read(MirMemory::kInput, mirInterpolatedKey(op, kMirPositionSlot, 0x800u | (index & 0x3FFu)), &res[0]))
        return fail(&m, "reads an input the test memory does not hold");
    return writeResults(m, res, scmMirWrittenChannels_krv(&m), true);
}

bool MirInterpreter::executeCells(const MIR_INST_KRV& m, bool* handled) {
    *handled = true;
    const uint32_t op = scmEuOp16(m.opcode);
    const KitCellOp kind = kitCellOp(op);
    if (kind == kCellOpNone) {
        *handled = false;
        return true;
    }
    const uint32_t reps = (m.auxValue & 3u) + 1u;
    KitCellAccess x;
    x.op16 = op;
    x.uav = m.mirFlags2 & 0xFu;
    // The address words of source 0 (the run mask's channels, channel 0 when none).
    auto address = [&]() {
        const uint32_t run = runMask(m) != 0 ? runMask(m) : 1u;
        for (uint32_t k = 0; k < 4; ++k) {
            uint32_t v = 0;
            if ((run & (1u << k)) && !readOperand(m, 0, k, &v))
                return false;
            if (run & (1u << k))
                x.address.push_back(v);
        }
        return true;
    };
    // The base of a shared access in source n: a register's value, or the immediate form.
    auto base = [&](uint32_t n, uint32_t* b) {
        if (!readOperand(m, n, 0, b))
            return false;
        if (m.src[n].kind == SCM_MK_IMM)
            *b = kitSharedBase(*b);
        return true;
    };
    switch (kind) {
    case kCellOpUavLoad:
        if (!address())
            return false;
        break;
    case kCellOpUavStore: {
        if (!address())
            return false;
        uint32_t memMask = (m.mirFlags2 & SCM_MIRF2_MEMWRITE_MASK) >> SCM_MIRF2_MEMWRITE_SHIFT;
        if (memMask == 0)
            memMask = scmRepeat2Mask_krv(m.auxValue & 3u);
        for (uint32_t c = 0; c < reps; ++c) {
            if (!(memMask & (1u << c)))
                continue;
            if (!readOperand(m, 1, c, &x.values[c]))
                return false;
            x.channels |= 1u << c;
        }
        break;
    }
    case kCellOpSharedRead: {   // destination one dword per repetition at source 0 + the base of source 1
        uint32_t b = 0;
        if (!base(1, &b))
            return false;
        for (uint32_t k = 0; k < reps; ++k) {
            uint32_t a = 0;
            if (!readOperand(m, 0, k, &a))
                return false;
            x.address.push_back(a + b);
        }
        break;
    }
    case kCellOpSharedWrite: {   // source 0 the value, source 1 the address, source 2 the base
        uint32_t b = 0;
        if (!base(2, &b))
            return false;
        for (uint32_t k = 0; k < reps; ++k) {
            uint32_t a = 0;
            if (!readOperand(m, 0, k, &x.values[k]) || !readOperand(m, 1, k, &a))
                return false;
            x.address.push_back(a + b);
        }
        break;
    }
    case kCellOpReduction: {
        const bool shared = op < 0x1800;
        x.code = reductionCode(m);
        if (shared) {
            uint32_t v = 0;
            if (!readOperand(m, 0, 0, &v))
                return false;
            x.address.push_back(v);
        } else if (!address()) {
            return false;
        }
        if (!readOperand(m, 1, 0, &x.values[0]))
            return false;
        // The new value of a compare form travels in the second half (SM_EX,
        // GM_EX, source 0) that follows it in its combination; source 2
        // records it for the MIR only.
        const MIR_INST_KRV* half = (m.mirFlags & SCM_MIRF_GROUP_NEXT) ? m.groupLeader : nullptr;
        if (half != nullptr && scmEuOp16(half->opcode) != (shared ? 0x11C0u : 0x18E0u))
            half = nullptr;
        if (kitReductionCompares(op, x.code) &&
            !(half != nullptr ? readOperand(*half, 0, 0, &x.newValue) : readOperand(m, 2, 0, &x.newValue)))
            return false;
        break;
    }
    default:
        break;
    }
    uint32_t res[4] = {};
    std::vector<uint32_t> effect;
    bool logged = false;
    std::string why;
    if (!kitCellExecute(memory, x, res, &effect, &logged, &why))
        return fail(&m, why);
    if (logged)
        logEffect(m, std::move(effect));
    switch (kind) {
    case kCellOpUavLoad:
    case kCellOpSharedRead:
        return writeResults(m, res, scmMirWrittenChannels_krv(&m), true);
    case kCellOpReduction:
        if (!kitReductionReturns(op))
            return true;
        return writeResults(m, res, scmMirWrittenChannels_krv(&m) & 1u, true);
    default:
        return true;
    }
}

}  // namespace scmkit
