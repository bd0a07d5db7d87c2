// Hull shaders at HIR level: the phases run per instance, their inputs and
// outputs (see hir_eval_hull.h).
#include "kit/hir_eval_hull.h"

#include <iterator>
#include <map>

#include "scm_internal.h"

namespace scmkit {

namespace {

// HIR opcodes.
constexpr uint32_t kHsDecls = 241, kHsControlPointPhase = 242, kHsForkPhase = 243, kHsJoinPhase = 244;
constexpr uint32_t kCall = 132, kDclOutput = 229, kDclOutputSgv = 230, kDclOutputSiv = 231;
constexpr uint32_t kDclOutputControlPointCount = 276, kDclForkInstances = 281, kDclJoinInstances = 282;
// Phase routine labels.
constexpr uint32_t kControlPointLabel = 4096, kForkLabel = 4097, kJoinLabel = 4225, kLabelsPerKind = 128;
// The driver's count of the registers the pass-through copies: constant
// buffer 19, element 0, channel x (MIR constant number).
constexpr uint32_t kPassThroughCountConstant = 16384u * 19u;
// Input groups of a hull shader's memories.
constexpr uint32_t kGroupInputCp = 0, kGroupOutputCp = 1, kGroupPatchConstant = 2;

// The declaration of the phase's instance count right before its CALL
// (moved there from the phase), back to the phase marker: 1 without one.
uint32_t instanceCount(const INSTR_DESCRIPTOR* call, uint32_t declaration) {
    // Walking back stops at the previous CALL or phase marker, so a count declared for an earlier
    // phase is not taken for this one.
    for (const INSTR_DESCRIPTOR* h = call->prev; h != nullptr; h = h->prev) {
        if (h->opcode == kHsForkPhase || h->opcode == kHsJoinPhase || h->opcode == kCall)
            break;
        if (h->opcode == declaration)
            return h->src[0].imm[0];
    }
    return 1;
}

// The output control-point count the shader declares (0 without one).
uint32_t outputControlPoints(const INSTR_DESCRIPTOR* head) {
    for (const INSTR_DESCRIPTOR* h = head; h != nullptr; h = h->next)
        if (h->opcode == kDclOutputControlPointCount)
            return h->src[0].imm[0];
    return 0;
}

// A CALL may stand anywhere in the list, while the control-point count is searched from the list's
// start.
const INSTR_DESCRIPTOR* headOf(const INSTR_DESCRIPTOR* h) {
    while (h->prev != nullptr)
        h = h->prev;
    return h;
}

// The operand mask is tested before dst[0], which counts only when its bit is set.
bool isOutputDeclaration(const INSTR_DESCRIPTOR* h) {
    return (h->opcode == kDclOutput || h->opcode == kDclOutputSgv || h->opcode == kDclOutputSiv) &&
           (h->operandMask & SCM_OPMASK_DST0) && h->dst[0].regKind == SCM_HK_OUTPUT;
}

// The channels each output register is declared with, in the control-point
// phase (false) and in the fork and join phases (true): main's
// declarations after each phase marker belong to that phase.
std::map<std::pair<bool, uint32_t>, uint32_t> declaredOutputs(const INSTR_DESCRIPTOR* head, bool* controlPointPhase) {
    // Keyed by (patch phase, register), because the same register number can be declared in both
    // kinds of phase. Several declarations of one register are merged: masks 3 and 4 give 7, that
    // is x, y and z.
    std::map<std::pair<bool, uint32_t>, uint32_t> out;
    // Declarations ahead of any phase marker count as the control-point phase's.
    bool patch = false;
    *controlPointPhase = false;
    for (const INSTR_DESCRIPTOR* h = head; h != nullptr; h = h->next) {
        if (h->opcode == kHsControlPointPhase) {
            patch = false;
            *controlPointPhase = true;
        } else if (h->opcode == kHsForkPhase || h->opcode == kHsJoinPhase) {
            patch = true;
        } else if (isOutputDeclaration(h)) {
            out[{patch, h->dst[0].regNum}] |= h->dst[0].writeMask & 15u;
        }
    }
    return out;
}

}  // namespace

// Turns a key of HirOutputs into text for messages. Keys below the base are patch constants, 4 x
// register + channel: key 6 is o1.z.
std::string hirHullOutputName(uint32_t key) {
    const char* channel = "xyzw";
    if (key < kHirHullControlPointBase)
        return "o" + std::to_string(key / 4) + "." + channel[key & 3u];
    // The quotient is the control point plus 1, which keeps point 0 apart from the patch
    // constants. Base + 9 has quotient 1 and remainder 9, hence vocp[0][2].y.
    const uint32_t at = key % kHirHullControlPointBase;
    return "vocp[" + std::to_string(key / kHirHullControlPointBase - 1u) + "][" + std::to_string(at / 4) + "]." +
           channel[at & 3u];
}

// Relies on the four marker opcodes, 241 to 244, being consecutive.
bool hirHullMarker(uint32_t opcode) { return opcode >= kHsDecls && opcode <= kHsJoinPhase; }

// Recognises a phase by its CALL's label: 4096 is the control-point phase, 4097 to 4224 are fork
// phases and 4225 to 4352 join phases. The control-point phase runs once per declared output
// control point, the others by the count before their CALL. On false, *phase is left untouched.
bool hirHullPhaseCall(HirRunAccess& run, const INSTR_DESCRIPTOR* call, uint32_t label, HirHullPhase* phase) {
    if (scmShaderType_krv(run.shader()) != SCM_TYPE_HULL)
        return false;
    HirHullPhase p;
    if (label == kControlPointLabel) {
        p.controlPoint = true;
        p.idKind = SCM_HK_OUTPUT_CP_ID;
        p.count = outputControlPoints(headOf(call));
    } else if (label >= kForkLabel && label < kForkLabel + kLabelsPerKind) {
        p.idKind = SCM_HK_FORK_INSTANCE_ID;
        p.count = instanceCount(call, kDclForkInstances);
    } else if (label >= kJoinLabel && label < kJoinLabel + kLabelsPerKind) {
        p.idKind = SCM_HK_JOIN_INSTANCE_ID;
        p.count = instanceCount(call, kDclJoinInstances);
    } else {
        return false;
    }
    // Instances folded across the lanes of one thread emit their outputs
    // from several lanes at once: not modelled.
    if (run.shader()->hsInfo & (SCM_HSI_MODE5 | SCM_HSI_MODE6))
        run.refuse("hull phases folded across lanes (not modelled)");
    p.active = true;
    *phase = p;
    return true;
}

// Called before each instance's body. Temporaries are dropped so that no instance reads what an
// earlier one left; output registers stay, which lets the patch constants of successive fork and
// join instances add up.
void hirHullBeginInstance(HirRunAccess& run, const HirHullPhase& phase) {
    HirEvaluator& e = run.evaluator();
    for (auto it = e.regs.begin(); it != e.regs.end();) {
        const uint32_t kind = std::get<0>(it->first);
        it = kind == SCM_HK_TEMP || kind == SCM_HK_INDEXABLE_TEMP ? e.regs.erase(it) : std::next(it);
    }
    // The instance number becomes readable through the phase's own id register kind.
    e.set(phase.idKind, 0, 0, phase.instance);
}

// Moves a control-point instance's outputs to a kind of their own, indexed by instance, so the
// next instance cannot overwrite them. Outputs of fork and join instances stay where they are;
// hirHullOutputs takes whatever is still of the output kind for patch constants.
void hirHullEndInstance(HirRunAccess& run, const HirHullPhase& phase) {
    if (!phase.controlPoint)
        return;
    HirEvaluator& e = run.evaluator();
    for (auto it = e.regs.begin(); it != e.regs.end();) {
        // Copied, not bound by reference, because the entry is erased below.
        const auto [kind, first, r, c] = it->first;
        if (kind != SCM_HK_OUTPUT) {
            ++it;
            continue;
        }
        (void)first;
        // The value is stored under its new key before the old entry goes.
        e.set(kHirHullControlPointKind, r, c, it->second, phase.instance);
        it = e.regs.erase(it);
    }
}

bool hirHullInputKind(uint32_t kind) {
    return kind == SCM_HK_INPUT || kind == SCM_HK_INPUT_CP || kind == SCM_HK_OUTPUT_CP ||
           kind == SCM_HK_INPUT_PATCH_CONST || kind == SCM_HK_INPUT_PRIMITIVE_ID;
}

// Reads one channel from the memory group its register kind belongs to. The result means something
// only when *handled is true; then false says that the memory could not supply the value.
bool hirHullInput(const MirMemory& memory, uint32_t kind, uint32_t first, uint32_t r, uint32_t slot,
                  uint32_t mappedKind, uint32_t c, uint32_t* v, bool* handled) {
    *handled = true;
    switch (kind) {
    case SCM_HK_INPUT: case SCM_HK_INPUT_CP: return memory.readInput(r, c, first, kGroupInputCp, v);
    case SCM_HK_OUTPUT_CP: return memory.readInput(r, c, first, kGroupOutputCp, v);
    case SCM_HK_INPUT_PATCH_CONST: return memory.readInput(r, c, 0, kGroupPatchConstant, v);
    // Read by its mapped slot instead of its register number, and only when it is mapped to a
    // system input; otherwise it is left unhandled.
    case SCM_HK_INPUT_PRIMITIVE_ID:
        if (mappedKind == SCM_MK_SYSIN)
            return memory.readInput(slot, c, 0, 0, v);
        break;
    default: break;
    }
    *handled = false;
    return false;
}

// Collects what the hull shader sends, under the same keys as hirHullEmittedOutputs so that the
// two can be compared. It expects the phases to have run, with hirHullEndInstance called after
// each control-point instance.
HirOutputs hirHullOutputs(const SCM_SHADER_INFO_KRV* sh, const INSTR_DESCRIPTOR* head, const HirEvaluator& e,
                          const MirMemory& memory) {
    HirOutputs out;
    bool controlPointPhase = false;
    const auto declared = declaredOutputs(head, &controlPointPhase);
    for (const auto& [k, value] : e.regs) {
        const auto [kind, first, r, c] = k;
        // Selects the declarations to check against: a channel declared only in the control-point
        // phase does not let a patch constant through, nor the reverse.
        const bool patch = kind == SCM_HK_OUTPUT;
        if (!patch && kind != kHirHullControlPointKind)
            continue;
        const auto d = declared.find({patch, r});
        if (d == declared.end() || !(d->second & (1u << c)))
            continue;   // an output its phase does not declare is not sent
        out[patch ? 4u * r + c : hirHullControlPointKey(first, r, c)] = value;
    }
    if (controlPointPhase)
        return out;
    // The pass-through: input control point i to output control point i.
    uint32_t registers = 0;
    // Without a readable count nothing is passed through, and the result holds just the outputs
    // gathered above.
    if (!memory.read(MirMemory::kConstant, kPassThroughCountConstant, &registers))
        return out;
    const uint32_t points = outputControlPoints(head);
    // The count comes from memory, so SCM_IO_SLOTS also bounds it before it indexes the input map.
    for (uint32_t i = 0; i < points; ++i)
        for (uint32_t r = 0; r < registers && r < SCM_IO_SLOTS; ++r)
            for (uint32_t c = 0; c < 4; ++c) {
                uint32_t v = 0;
                if ((sh->inputMap.entry[r][c].flags & SCM_IOF_DECLARED) &&
                    memory.readInput(r, c, i, kGroupInputCp, &v))
                    out[hirHullControlPointKey(i, r, c)] = v;
            }
    return out;
}

// Rebuilds the outputs from the EU run's emits. Control-point emits carry no point number here:
// the point is counted from the emits that end one, so the events must be in the order they were
// sent.
HirOutputs hirHullEmittedOutputs(const std::vector<MirEvent>& events) {
    constexpr uint32_t kEmit = 0x1800u, kEmitIo = 0x180Cu;
    constexpr uint32_t kData = 16u, kPointEnd = 32u, kPatchConstant = 64u;
    HirOutputs out;
    uint32_t point = 0;
    for (const MirEvent& e : events) {
        const uint32_t op = e.opcode & 0xFFFFu;
        // Words after the channel values: the control word alone, or the control word and a slot
        // offset. An emit with offset 3 and control 0x813 has the data bit, first channel 0 and
        // slot 2 + 3 = 5.
        const size_t tail = op == kEmit ? 1u : op == kEmitIo ? 2u : 0u;
        if (tail == 0 || e.values.size() < tail)
            continue;
        const uint32_t control = e.values[e.values.size() - tail];
        const uint32_t slot = (control >> 10) + (op == kEmitIo ? e.values.back() : 0u);
        const uint32_t first = (control & 0xFu) != 0 ? static_cast<uint32_t>(__builtin_ctz(control & 0xFu)) : 0u;
        const bool patch = (control & kPatchConstant) != 0;
        // Writing k + tail on the left avoids an unsigned subtraction and stops short of the
        // control words.
        if (control & kData)
            for (size_t k = 0; k + tail < e.values.size() && first + k < 4; ++k) {
                const uint32_t c = first + static_cast<uint32_t>(k);
                out[patch ? 4u * slot + c : hirHullControlPointKey(point, slot, c)] = e.values[k];
            }
        // Counted after the data is stored, because the emit that ends a point may carry its last
        // channels. An emit without data can end a point too, while patch constants never advance
        // it.
        if (!patch && (control & kPointEnd))
            point++;
    }
    return out;
}

// The upper half of a shader's version token is the program type, 3 for a hull shader: 0x00030050
// is hs_5_0.
bool hirIsHullProgram(const std::vector<uint32_t>& tokens) { return !tokens.empty() && (tokens[0] >> 16) == 3u; }

}  // namespace scmkit
