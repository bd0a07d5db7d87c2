// The HIR reference of a corpus shader (see hir_reference.h).
#include "kit/hir_reference.h"

#include <array>
#include <cstring>

#include "kit/eu_compare.h"
#include "kit/eu_interpreter.h"
#include "kit/hir_eval_emit.h"
#include "kit/hir_eval_ops.h"
#include "kit/hir_eval_hull.h"
#include "kit/hir_eval_quad.h"
#include "kit/hir_printer.h"
#include "kit/scm_test_kit.h"
#include "scm_hirpre.h"
#include "scm_regmap.h"

namespace scmkit {

namespace {

const char* const kMirGeneration = "scmCodeGenMirFromHir_krv";
// The texture-coordinate input kind (pixel shaders 1.x read texture
// coordinate n through it: input slot n + 2 by the register mapping).
constexpr uint32_t kTextureCoordinateKind = 39;

// The HIR register kinds a program writes its outputs to.
bool outputKind(uint32_t kind) {
    switch (kind) {
    case SCM_HK_RASTOUT: case SCM_HK_ATTROUT: case SCM_HK_TEXCRDOUT: case SCM_HK_COLOROUT: case SCM_HK_DEPTHOUT:
    case SCM_HK_OUTPUT: case SCM_HK_OUTPUT_COVERAGE: case SCM_HK_DEPTH_GE: case SCM_HK_DEPTH_LE: case 20:
        return true;
    default:
        return false;
    }
}

// The kinds a program reads its inputs from (read without a write: mapped).
bool inputKind(uint32_t kind) {
    switch (kind) {
    case SCM_HK_INPUT: case SCM_HK_CONST: case SCM_HK_CONSTANT_BUFFER: case SCM_HK_ADDR_TEXTURE:
    case kTextureCoordinateKind:
        return true;
    default:
        return false;
    }
}

std::string hex(uint32_t v) { return mirHex(v); }

// The driver banks of the DX9 integer and boolean constants a program does
// not define (element = register).
constexpr uint32_t kIntBank = 17, kBoolBank = 16;
// DX9 declaration usages of the scalar outputs (point size, fog).
constexpr uint32_t kUsagePointSize = 4, kUsageFog = 11;
// The output slots of the depth and of the coverage mask.
constexpr uint32_t kDepthOutputSlot = 8, kCoverageOutputSlot = 9;
// Input usages: the position, 1/w, the face; the slots the position's depth
// and 1/w are interpolated from.
constexpr uint32_t kPositionUsage = 0, kUsageRhw = 32, kUsageFace = 29;
constexpr uint32_t kRhwSlot = 32, kDepthSlot = 33;
constexpr uint32_t kLiveMask = 7;   // the EU predicate of the live pixels
// The pixel's coverage mask: the interpolator's special register 0xEF0, one
// scalar, under the memory's key of a special register (channel 0x800 | its
// low 10 bits).
const uint32_t kCoverageKey = mirInterpolatedKey(0x1422u, kMirPositionSlot, 0x800u | (0xEF0u & 0x3FFu));

// One run of the HIR over an input set, at MIR generation's entrance.
struct SetRun {
    SCM_SHADER_INFO_KRV* sh;
    INSTR_DESCRIPTOR* head;
    MirMemory memory;
    HirEvaluator e;
    std::string cannot;

    bool mapped(uint32_t kind, uint32_t first, uint32_t r, uint32_t c, RESOURCE_KRV* out) {
        RESOURCE_REQ_KRV req{kind, 0, r, first, c, 0};
        std::memset(out, 0, sizeof *out);
        return scmResolveHirToMirMapping_krv(&req, out, sh, nullptr, nullptr, 0) != 0;
    }

    // The interpolation of an input slot: the one its declarations ask for
    // (the input map's records), as the input patch chooses it: per sample
    // (at the sample index the patch names, 255), linear or centroid where
    // every declared channel is interpolated, else constant; DX9 pixel
    // shaders before 2.0 interpolate linearly. (opcode, sample)
    std::pair<uint32_t, uint32_t> interpolation(uint32_t slot) const {
        if (!scmIsDx10Program_krv(sh) && sh->versionToken < 0xFFFF0200u)
            return {0x1401u, 0u};
        bool any = false, perSample = false, all = true, centroid = true;
        for (uint32_t k = 0; k < 4; ++k) {
            const SCM_IO_CHANNEL_KRV& en = sh->inputMap.entry[slot][k];
            if (!(en.flags & SCM_IOF_DECLARED))
                continue;
            any = true;
            perSample = perSample || (en.flags2 & 1u);
            all = all && (en.flags & SCM_IOF_WRITTEN);
            centroid = centroid && (en.flags & SCM_IOF_CENTROID);
        }
        if (any && perSample)
            return {0x1420u, 255u};
        return {any && all ? (centroid ? 0x1402u : 0x1401u) : 0x1400u, 0u};
    }
    // Channel c of an interpolated input. A perspective-corrected one (the
    // input map's perspective mark on a used channel other than the
    // position's, the face's and 1/w's own) is divided by 1/w (a product by
    // its reciprocal), 1/w interpolated from slot 32 the way the channel's
    // marks say: at the centroid (channel 1 of the slot), per sample
    // (channel 2, at the sample index 255), else linearly (channel 0); a
    // pixel shader before DX9 2.0 interpolates both at the pixel. The face
    // (a DX10 is_front_face) is the truth value of the pixel's facing, ~0 on
    // a front face (MirMemory::frontFace).
    bool interpolated(uint32_t slot, uint32_t c, uint32_t* v) {
        // The face where the input map holds it, or where it was declared
        // before the input patch moved it to a slot of its own (the first
        // packing record: {done, channel, slot, new slot}).
        const uint32_t* moved = sh->inputPack[0];
        if (sh->inputMap.entry[slot][c].usage == kUsageFace || (moved[0] != 0 && moved[2] == slot && moved[1] == c)) {
            *v = memory.frontFace() ? 0xFFFFFFFFu : 0u;   // is_front_face: true on a front face
            return true;
        }
        const auto [op, sample] = interpolation(slot);
        if (!memory.read(MirMemory::kInput, mirInterpolatedKey(op, slot, mirInterpolatedChannel(c, sample)), v))
            return false;
        const SCM_IO_CHANNEL_KRV& en = sh->inputMap.entry[slot][c];
        if (!(en.flags & SCM_IOF_USED) || !(en.flags & SCM_IOF_PERSPECTIVE) || en.usage == kPositionUsage ||
            en.usage == kUsageRhw || en.usage == kUsageFace)
            return true;
        // 1/w where the value is interpolated: at the pixel before DX9 2.0.
        const bool atPixel = !scmIsDx10Program_krv(sh) && sh->versionToken < 0xFFFF0200u;
        const bool centroid = !atPixel && (en.flags & SCM_IOF_CENTROID) != 0;
        const bool perSample = !atPixel && !centroid && (en.flags2 & 1u);
        const uint32_t wOp = centroid ? 0x1402u : perSample ? 0x1420u : 0x1401u;
        const uint32_t wKey = mirInterpolatedKey(wOp, kRhwSlot, mirInterpolatedChannel(0u,
                                                                                       perSample ? 255u : 0u));
        uint32_t w = 0;
        if (!memory.read(MirMemory::kInput, wKey, &w))
            return false;
        *v = alu(EU_OP_FMUL, *v, alu(EU_OP_RCP, w, 0u, 0u), 0u);
        return true;
    }
    // Channel c of input register r interpolated at the centroid or at a
    // sample (eval_centroid, eval_sample_index), divided by 1/w interpolated
    // at the same place where the input is perspective-corrected.
    bool interpolatedAt(uint32_t kind, uint32_t r, uint32_t c, bool centroid, uint32_t sample, uint32_t* v) {
        RESOURCE_KRV m;
        if (kind != SCM_HK_INPUT || scmShaderType_krv(sh) != SCM_TYPE_PIXEL || !mapped(kind, 0, r, c, &m) ||
            m.kind != SCM_MK_V)
            return false;
        const uint32_t op = centroid ? 0x1402u : 0x1420u, at = centroid ? 0u : sample;
        if (!memory.read(MirMemory::kInput, mirInterpolatedKey(op, m.regNum, mirInterpolatedChannel(c, at)), v))
            return false;
        const SCM_IO_CHANNEL_KRV& en = sh->inputMap.entry[m.regNum][c];
        if (!(en.flags & SCM_IOF_PERSPECTIVE))
            return true;
        uint32_t w = 0;
        if (!memory.read(MirMemory::kInput, mirInterpolatedKey(op, kRhwSlot, mirInterpolatedChannel(0u, at)), &w))
            return false;
        *v = alu(EU_OP_FMUL, *v, alu(EU_OP_RCP, w, 0u, 0u), 0u);
        return true;
    }
    // The same at an offset from the pixel centre in sixteenths of a pixel
    // (eval_snapped): the interpolation at an offset (INTP_PROG_LINEAR's
    // key, mirSnappedOffset), divided by 1/w at the same offset.
    bool interpolatedAtOffset(uint32_t kind, uint32_t r, uint32_t c, int32_t x, int32_t y, uint32_t* v) {
        RESOURCE_KRV m;
        if (kind != SCM_HK_INPUT || scmShaderType_krv(sh) != SCM_TYPE_PIXEL || !mapped(kind, 0, r, c, &m) ||
            m.kind != SCM_MK_V)
            return false;
        const uint32_t at = mirSnappedOffset(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
        if (!memory.read(MirMemory::kInput, mirInterpolatedKey(0x1440u, m.regNum, mirInterpolatedChannel(c, at)), v))
            return false;
        const SCM_IO_CHANNEL_KRV& en = sh->inputMap.entry[m.regNum][c];
        if (!(en.flags & SCM_IOF_PERSPECTIVE) || en.usage == kPositionUsage || en.usage == kUsageRhw ||
            en.usage == kUsageFace)
            return true;
        uint32_t w = 0;
        if (!memory.read(MirMemory::kInput, mirInterpolatedKey(0x1440u, kRhwSlot, mirInterpolatedChannel(0u, at)), &w))
            return false;
        *v = alu(EU_OP_FMUL, *v, alu(EU_OP_RCP, w, 0u, 0u), 0u);
        return true;
    }
    static uint32_t alu(uint32_t op, uint32_t a, uint32_t b, uint32_t c) {
        uint32_t s[3][4] = {{a, a, a, a}, {b, b, b, b}, {c, c, c, c}};
        uint32_t r[4] = {};
        MirInterpreter::evaluate(op, false, 0, 0, r, s);
        return r[0];
    }

    // A declared position input (usage 0) of a DX10 or ps_3_0 pixel shader.
    bool position(uint32_t slot) const {
        if (!scmIsDx10Program_krv(sh) && sh->versionToken < 0xFFFF0300u)
            return false;
        for (uint32_t k = 0; k < 4; ++k) {
            const SCM_IO_CHANNEL_KRV& en = sh->inputMap.entry[slot][k];
            if (en.usage == kPositionUsage && (en.flags & SCM_IOF_DECLARED))
                return true;
        }
        return false;
    }
    // Channel c of the position: x and y the pixel position (the selector of
    // each, its centroid and per-sample bits from the input map), z the
    // interpolated depth (slot 33), w one over the interpolated 1/w (slot 32).
    bool positionChannel(uint32_t slot, uint32_t c, uint32_t* v) {
        const SCM_IO_CHANNEL_KRV& en = sh->inputMap.entry[slot][c];
        const bool perSample = (en.flags2 & 1u) != 0;
        if (c < 2) {
            const uint32_t selector = 0x100u * c + ((en.flags & SCM_IOF_CENTROID) ? 0x200u : 0u) + (perSample ? 0x400u : 0u);
            return memory.read(MirMemory::kInput, mirInterpolatedKey(0x1424u, kMirPositionSlot, selector), v);
        }
        const uint32_t op = perSample ? 0x1420u : 0x1401u;
        const uint32_t key = mirInterpolatedKey(op, c == 2 ? kDepthSlot : kRhwSlot, mirInterpolatedChannel(0, perSample ? 255u : 0u));
        if (!memory.read(MirMemory::kInput, key, v))
            return false;
        if (c == 3)
            *v = alu(EU_OP_RCP, *v, 0u, 0u);
        return true;
    }

    bool input(uint32_t kind, uint32_t first, uint32_t r, uint32_t c, uint32_t* v) {
        if (kind == SCM_HK_THREAD_ID || kind == SCM_HK_THREAD_GROUP_ID || kind == SCM_HK_THREAD_ID_IN_GROUP ||
            kind == SCM_HK_THREAD_ID_FLAT)
            return computeId(kind, c, v);
        if (scmShaderType_krv(sh) == SCM_TYPE_DOMAIN &&
            (kind == SCM_HK_INPUT_CP || kind == SCM_HK_INPUT_PATCH_CONST || kind == SCM_HK_DOMAIN_POINT))
            return domainInput(kind, first, r, c, v);
        if (scmShaderType_krv(sh) == SCM_TYPE_HULL && hirHullInputKind(kind)) {
            RESOURCE_KRV m;
            bool handled = false;
            const bool inSlot = mapped(kind, first, r, c, &m);
            const bool read = hirHullInput(memory, kind, first, r, inSlot ? m.regNum : r, inSlot ? m.kind : 0u, c, v,
                                           &handled);
            if (handled)
                return read;
        }
        if (kind == SCM_HK_INPUT_COVERAGE) {
            *v = 0;
            return c != 0 || memory.read(MirMemory::kInput, kCoverageKey, v);
        }
        if (kind == SCM_HK_MISCTYPE && scmShaderType_krv(sh) == SCM_TYPE_PIXEL)
            return miscInput(kind, first, r, c, v);
        if (kind == SCM_HK_CONSTINT || kind == SCM_HK_CONSTBOOL) {
            // Not defined by the program: the driver's banks, 17 the
            // integers, 16 the booleans (element = register).
            const uint32_t bank = kind == SCM_HK_CONSTINT ? kIntBank : kBoolBank;
            return memory.read(MirMemory::kConstant, c + 4u * r + 16384u * bank, v);
        }
        if (!inputKind(kind)) {
            if (kind != SCM_HK_TEMP && kind != SCM_HK_INDEXABLE_TEMP && kind != SCM_HK_PREDICATE && !outputKind(kind) &&
                !(kind == SCM_HK_ADDR_TEXTURE && scmShaderType_krv(sh) != SCM_TYPE_PIXEL))
                e.refuse("reads register kind " + std::to_string(kind) + " (not modelled)");
            return false;   // a temporary (or another file) nobody wrote reads 0
        }
        if (kind == SCM_HK_INPUT && scmShaderType_krv(sh) == SCM_TYPE_PIXEL && sh->inputMap.sampleIndex.present &&
            r == sh->inputMap.sampleIndex.slot) {
            // The sample-index input: the sample the pixel runs at, as the
            // interpolator gives it.
            if (!memory.read(MirMemory::kInput, mirSampleIndexKey(), v))
                return false;
            *v = c == 0 ? *v & kMirSampleIndexMask : 0u;
            return true;
        }
        if (kind == SCM_HK_CONST && r >= 256u)
            return false;   // a relative read outside c0-c255 (the run is marked outside the domain)
        RESOURCE_KRV m;
        if (!mapped(kind, first, r, c, &m)) {
            e.refuse("the register mapping has no place for kind " + std::to_string(kind) + " register " +
                     std::to_string(r));
            return false;
        }
        switch (m.kind) {
        case SCM_MK_V:
            if (scmShaderType_krv(sh) == SCM_TYPE_PIXEL && position(m.regNum))
                return positionChannel(m.regNum, c, v);
            if (scmShaderType_krv(sh) == SCM_TYPE_PIXEL)
                return interpolated(m.regNum, c, v);
            return memory.readInput(m.regNum, c, 0, 0, v);
        case SCM_MK_CONST_SLOT:
            return memory.read(MirMemory::kConstant, m.regNum, v);
        case SCM_MK_SYSIN:
            if (scmShaderType_krv(sh) == SCM_TYPE_VERTEX)   // the vertex and instance ids: their input slots
                return memory.readInput(m.regNum, c, 0, 0, v);
            e.refuse("a system input of a non-vertex shader");
            return false;
        case SCM_MK_R:
            if (kind == SCM_HK_ADDR_TEXTURE)
                return false;   // an address register (or a ps_1_x texture register) nobody wrote: 0
            [[fallthrough]];
        default:
            e.refuse("an input of MIR kind " + std::to_string(m.kind));
            return false;
        }
    }

    // ps_3_0's vPos (register 0) and vFace (register 1), in the input slots
    // the register mapping gives them. vPos is the pixel's position, read as
    // every declared position input. vFace is a scalar (every channel reads
    // it) whose sign tells the facing of the pixel's primitive
    // (MirMemory::frontFace): positive (1.0) for a front face, negative
    // (-1.0) for a back face; DX9 defines only the sign.
    bool miscInput(uint32_t kind, uint32_t first, uint32_t r, uint32_t c, uint32_t* v) {
        RESOURCE_KRV m;
        if (r > 1 || !mapped(kind, first, r, c, &m) || m.kind != SCM_MK_V) {
            e.refuse("reads misc register " + std::to_string(r) + " (not modelled)");
            return false;
        }
        if (r == 0) {
            if (position(m.regNum))
                return positionChannel(m.regNum, c, v);
            e.refuse("vPos in a slot without a position declaration");
            return false;
        }
        *v = memory.frontFace() ? 0x3F800000u : 0xBF800000u;
        return true;
    }

    // A compute id (hirComputeId), the thread id in the group read from the
    // input slot the register mapping gives it.
    bool computeId(uint32_t kind, uint32_t c, uint32_t* v) {
        RESOURCE_KRV m;
        if (!mapped(SCM_HK_THREAD_ID_IN_GROUP, 0, 0, 0, &m) || m.kind != SCM_MK_SYSIN) {
            e.refuse("the register mapping has no place for the thread id in the group");
            return false;
        }
        uint32_t inGroup[3];
        for (uint32_t k = 0; k < 3; ++k)
            if (!memory.readInput(m.regNum, k, 0, 0, &inGroup[k]))
                return false;
        return hirComputeId(sh, memory, kind, c, inGroup, v);
    }

    // A domain shader's inputs: a control point's register (vertex = the
    // first index) of the input mapping, a patch constant of the
    // patch-constant mapping (input group 1), the domain point from its
    // system input (hirDomainPoint); each at the slot the register
    // mapping gives it.
    bool domainInput(uint32_t kind, uint32_t first, uint32_t r, uint32_t c, uint32_t* v) {
        RESOURCE_KRV m;
        if (!mapped(kind, first, r, c, &m)) {
            e.refuse("the register mapping has no place for kind " + std::to_string(kind) + " register " +
                     std::to_string(r));
            return false;
        }
        if (kind == SCM_HK_INPUT_CP)
            return memory.readInput(m.regNum, c, first, 0, v);
        if (kind == SCM_HK_INPUT_PATCH_CONST)
            return memory.readInput(m.regNum, c, 0, 1, v);
        uint32_t fixedPoint[2];
        for (uint32_t k = 0; k < 2; ++k)
            if (!memory.readInput(m.regNum, k, 0, 0, &fixedPoint[k]))
                return false;
        *v = hirDomainPoint(fixedPoint, c);
        return true;
    }

    bool declarationsNeeded(uint32_t kind) const {
        if (scmIsDx10Program_krv(sh))
            return kind == SCM_HK_OUTPUT;
        return sh->versionToken >= 0xFFFE0300u && sh->versionToken < 0xFFFF0000u && kind == SCM_HK_TEXCRDOUT;
    }

    bool run(int set, const KitMemoryLayout& layout, uint64_t stepLimit,
             const std::map<std::pair<uint32_t, uint32_t>, uint32_t>& declared, HirOutputs* outputs, bool* unfinished,
             std::string* outside, bool* killed, std::set<uint32_t>* ops, std::vector<MirEvent>* effects,
             HirStreams* streams) {
        memory.seed = static_cast<uint64_t>(set);
        memory.layout = layout;
        e.stepLimit = stepLimit;
        e.memory = &memory;
        e.unwritten = [this](uint32_t kind, uint32_t first, uint32_t r, uint32_t c, uint32_t* v) {
            return input(kind, first, r, c, v);
        };
        e.interpolateAt = [this](uint32_t kind, uint32_t r, uint32_t c, bool centroid, uint32_t sample, uint32_t* v) {
            return interpolatedAt(kind, r, c, centroid, sample, v);
        };
        e.interpolateAtOffset = [this](uint32_t kind, uint32_t r, uint32_t c, int32_t x, int32_t y, uint32_t* v) {
            return interpolatedAtOffset(kind, r, c, x, y, v);
        };
        e.run(sh, head);
        if (e.failed) {
            cannot = e.why;
            return false;
        }
        *unfinished = e.unfinished;
        *outside = e.outsideDomain;
        *killed = e.killed;
        *effects = e.effects;
        if (!scmIsDx10Program_krv(sh) && (sh->versionToken >> 16) == 0xFFFFu && (sh->versionToken & 0xFFFFu) < 0x0200u) {
            // Pixel shaders 1.x: the colour is r0 at the end, clamped to [0, 1].
            uint32_t r0[4];
            for (uint32_t c = 0; c < 4; ++c)
                r0[c] = e.reg(SCM_HK_TEMP, 0, c);
            MirInterpreter::applyDestination(r0, 0, 1, false);
            for (uint32_t c = 0; c < 4; ++c)
                (*outputs)[c] = r0[c];
        }
        ops->insert(e.opcodesRun.begin(), e.opcodesRun.end());
        if (scmShaderType_krv(sh) == SCM_TYPE_HULL) {
            *outputs = hirHullOutputs(sh, head, e, memory);
            return true;
        }
        if (!e.vertices.empty()) {
            // A geometry shader sends its outputs by its emits: what the
            // registers hold at the end is not sent.
            for (const HirEvaluator::Vertex& v : e.vertices) {
                HirStreamVertex sent;
                sent.cut = v.cut;
                if (!mapOutputs(v.outputs, declared, &sent.values))
                    return false;
                (*streams)[v.stream].push_back(std::move(sent));
            }
            return true;
        }
        return mapOutputs(e.regs, declared, outputs);
    }

    // The output registers' values by output slot and channel.
    bool mapOutputs(const std::map<HirEvaluator::Key, uint32_t>& regs,
                    const std::map<std::pair<uint32_t, uint32_t>, uint32_t>& declared, HirOutputs* outputs) {
        for (const auto& [k, value] : regs) {
            const auto [kind, first, r, c] = k;
            if (!outputKind(kind))
                continue;
            // A channel its register's declarations leave out is not sent, nor
            // are channels y-w of the DX9 scalar outputs (fog, point size).
            // Where outputs must be declared (DX10, vs_3_0), an undeclared one
            // is not sent either.
            const auto d = declared.find({kind, r});
            if (d != declared.end() && !(d->second & (1u << c)))
                continue;
            if (d == declared.end() && declarationsNeeded(kind))
                continue;
            if (kind == SCM_HK_RASTOUT && (r == 1 || r == 2) && c != 0)
                continue;
            if ((kind == SCM_HK_DEPTHOUT || kind == SCM_HK_DEPTH_GE || kind == SCM_HK_DEPTH_LE) && c != 0)
                continue;   // the depth is a scalar
            RESOURCE_KRV m;
            if (!mapped(kind, first, r, c, &m) || m.kind != SCM_MK_R || m.regNum < SCM_REG_OUTPUT_BASE ||
                m.regNum >= SCM_REG_OUTPUT_BASE + 4u * SCM_IO_SLOTS) {
                cannot = "output kind " + std::to_string(kind) + " register " + std::to_string(r) +
                         " maps to no output slot";
                return false;
            }
            if ((m.regNum - SCM_REG_OUTPUT_BASE) / 4u == kCoverageOutputSlot && scmShaderType_krv(sh) == SCM_TYPE_PIXEL) {
                // The coverage mask (a scalar) the pixel sends: its oMask and
                // the samples the pixel covers.
                uint32_t covered = 0;
                if (c != 0)
                    continue;
                if (!memory.read(MirMemory::kInput, kCoverageKey, &covered)) {
                    cannot = "the pixel's coverage is not in the input memory";
                    return false;
                }
                (*outputs)[m.regNum - SCM_REG_OUTPUT_BASE] = value & covered;
                continue;
            }
            (*outputs)[m.regNum - SCM_REG_OUTPUT_BASE] = value;
        }
        return true;
    }
};

// The channels each output register is declared with ((kind, register) ->
// write mask), from the declarations of the HIR.
std::map<std::pair<uint32_t, uint32_t>, uint32_t> declaredOutputs(INSTR_DESCRIPTOR* head, bool dx10) {
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> out;
    for (INSTR_DESCRIPTOR* h = head; h != nullptr; h = h->next) {
        if (!(h->operandMask & SCM_OPMASK_DST0) || !outputKind(h->dst[0].regKind) ||
            hirOpcodeName(h->opcode, dx10).rfind("dcl", 0) != 0)
            continue;
        uint32_t mask = h->dst[0].writeMask;
        // DX9 declarations name the usage in the low bits of their first
        // word: point size (4) and fog (11) are scalars, channel x.
        const uint32_t usage = h->src[0].imm[0] & 0x1Fu;
        if (!dx10 && (usage == kUsagePointSize || usage == kUsageFog))
            mask &= 1u;
        out[{h->dst[0].regKind, h->dst[0].regNum}] |= mask;
    }
    return out;
}

// The HIR is copied at MIR generation's entrance and run at the next
// stage's, when MIR generation has finished the records the mapping reads
// (the interpolation of each input slot, for one).
struct Capture {
    const KitMemoryLayout* layout;
    int sets;
    uint64_t stepLimit;
    HirReferenceRun* out;
    std::vector<INSTR_DESCRIPTOR> copy;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> declared;

    void take(SCM_SHADER_INFO_KRV* shader) {
        size_t guard = 0;
        for (INSTR_DESCRIPTOR* h = scmHirListHead_krv(shader); h != nullptr && guard < 1000000; h = h->next, ++guard)
            copy.push_back(*h);
        for (size_t i = 0; i < copy.size(); ++i) {
            copy[i].prev = i > 0 ? &copy[i - 1] : nullptr;
            copy[i].next = i + 1 < copy.size() ? &copy[i + 1] : nullptr;
        }
        declared = declaredOutputs(copy.empty() ? nullptr : &copy[0], scmIsDx10Program_krv(shader));
    }

    // What one input set's run left.
    struct SetResult {
        HirOutputs outputs;
        bool unfinished = false;
        std::string outside;
        bool killed = false;
        std::vector<MirEvent> effects;
        HirStreams streams;
    };
    bool runSet(SCM_SHADER_INFO_KRV* shader, int set, HirQuadLane* quad, std::set<uint32_t>* ops, SetResult* res) {
        SetRun r{shader, copy.empty() ? nullptr : &copy[0], {}, {}, {}};
        r.e.quad = quad;
        *res = SetResult{};
        if (!r.run(set, *layout, stepLimit, declared, &res->outputs, &res->unfinished, &res->outside, &res->killed, ops,
                   &res->effects, &res->streams)) {
            out->cannot = r.cannot;
            return false;
        }
        return true;
    }
    void keep(SetResult&& res) {
        out->sets.push_back(std::move(res.outputs));
        out->unfinished.push_back(res.unfinished);
        out->outsideDomain.push_back(res.outside);
        out->killed.push_back(res.killed);
        out->effects.push_back(std::move(res.effects));
        out->streams.push_back(std::move(res.streams));
    }

    // A pixel shader's sets run as the lanes of 2x2 quads (hir_eval_quad.h),
    // as the EU run takes them; a lane whose derivatives the quad leaves
    // undefined is not compared.
    void runSets(SCM_SHADER_INFO_KRV* shader) {
        std::set<uint32_t> ops;
        const bool quads = scmShaderType_krv(shader) == SCM_TYPE_PIXEL && sets % 4 == 0;
        out->geometry = scmShaderType_krv(shader) == SCM_TYPE_GEOMETRY;
        for (int set = 0; set < sets && out->cannot.empty();) {
            if (!quads) {
                SetResult res;
                if (!runSet(shader, set, nullptr, &ops, &res))
                    break;
                keep(std::move(res));
                ++set;
                continue;
            }
            std::array<SetResult, 4> lanes;
            std::array<bool, 4> settled{};
            const bool ran = hirRunQuad([&](uint32_t ln, HirQuadLane* q) {
                return runSet(shader, set + static_cast<int>(ln), q, &ops, &lanes[ln]);
            }, &settled);
            if (!ran)
                break;
            for (uint32_t ln = 0; ln < 4; ++ln) {
                if (!settled[ln] && lanes[ln].outside.empty())
                    lanes[ln].outside = "a derivative the other lanes of its quad do not run alike";
                keep(std::move(lanes[ln]));
            }
            set += 4;
        }
        for (uint32_t op : ops)
            out->ulps = std::max(out->ulps, hirOperationUlps(op));
    }

    // The float constants the program defines (DEF), as the compile's
    // constant records hold them: the driver loads them into their bank, where
    // a relative read finds them. A DX10 program's immediate constant buffer
    // likewise: the driver loads it into constant buffer 15.
    void definedConstants(SCM_SHADER_INFO_KRV* shader) {
        if (scmIsDx10Program_krv(shader)) {
            const SCM_CB_RECORD_KRV& icb = shader->cbRecords[SCM_CB_ICB];
            for (uint32_t k = 0; icb.data != nullptr && k < 4u * icb.vec4Count && k / 4u < SCM_CB_ELEMENTS; ++k)
                out->definedConstants[k + 16384u * SCM_CB_ICB] = icb.data[k];
            return;
        }
        for (uint32_t k = 0; k < 256; ++k) {
            const SCM_CONST_GROUP_KRV& g = shader->constGroups[k / 16];
            const uint32_t r = k & 15u;
            const uint32_t nibble = (g.definedMask[r / 8] >> (4 * (r & 7u))) & 0xFu;
            for (uint32_t c = 0; c < 4; ++c)
                if (nibble & (1u << c))
                    out->definedConstants[c + 4u * r + 16384u * (k / 16)] = g.values[r][c];
        }
    }

    static int hook(void* user, const char* stage, SCM_SHADER_INFO_KRV* shader, int32_t* result) {
        Capture* c = static_cast<Capture*>(user);
        if (shader == nullptr)
            return 0;
        if (!c->out->reached) {
            if (std::strcmp(stage, kMirGeneration) == 0) {
                c->out->reached = true;
                c->take(shader);
            }
            return 0;
        }
        c->runSets(shader);
        c->definedConstants(shader);
        *result = SCM_E_NOTSUPPORTED;   // the compile ends here
        return 1;
    }
};

}  // namespace

// The operations whose EU sequence differs from their definition, and how
// far apart the two may be. The evaluator computes each as its definition
// says, rounded once; the compiled code computes
// - DIV as a reciprocal and a product (two roundings: 2 ulps with the
//   reciprocal's own error),
// - RSQ (DX9: of the absolute value) and SQRT through the EU's RSQ and a
//   product,
// - SINCOS through the angle reduction to quarter turns (a product by 1/2pi,
//   split in two at back-patching) before SIN and COS,
// - NRM as DP3, RSQ and a product,
// - POW as LOG, a product and EXP,
// and every value computed from them carries that error on: the tolerance
// holds for the whole run.
uint32_t hirOperationUlps(uint32_t opcode) {
    static const std::map<uint32_t, uint32_t> kUlps = {
        {142, 4},                          // DIV
        {203, 4},                          // SQRT
        {205, 64},                         // SINCOS
        {HirEvaluator::kOpsDx9 + 7, 4},    // RSQ
        {HirEvaluator::kOpsDx9 + 36, 8},   // NRM
        {HirEvaluator::kOpsDx9 + 37, 64},  // SINCOS
        {HirEvaluator::kOpsDx9 + 32, 64},  // POW
    };
    const auto it = kUlps.find(opcode);
    return it == kUlps.end() ? 0u : it->second;
}

HirReferenceRun hirReferenceRuns(const std::vector<uint32_t>& tokens, const KitMemoryLayout& layout, int inputSets,
                                 uint64_t stepLimit) {
    HirReferenceRun run;
    FakeCompilerInfo fake;
    Capture c{&layout, inputSets, stepLimit, &run, {}, {}};
    {
        ShaderObject sh(&fake.ci);
        scmSetStageHook_krv(&Capture::hook, &c);
        compile(&fake.ci, tokens, sh.get());
        scmSetStageHook_krv(nullptr, nullptr);
    }
    if (run.sets.empty() && run.cannot.empty())
        run.cannot = "the compile did not finish MIR generation";
    return run;
}

HirOutputs hirEmittedOutputs(const std::vector<MirEvent>& events) {
    HirOutputs out;
    for (const MirEvent& e : events) {
        const uint32_t op = e.opcode & 0xFFFFu;
        // EMIT: the data, then the control word (slot in bits 10 up); EMITCLR:
        // the data, the control word, then the render target.
        // EMITZ: the depth, then the control word (the depth's slot is 8);
        // EMITMSK the coverage mask (slot 9), then the control word.
        const bool mask = op == 0x1805u;
        const size_t tail = op == 0x1800u || op == 0x1806u || mask ? 1u : op == 0x1808u ? 2u : 0u;
        if (tail == 0 || e.values.size() < tail)
            continue;
        const uint32_t control = e.values[e.values.size() - tail];
        const uint32_t slot = op == 0x1800u ? control >> 10
                              : op == 0x1806u ? kDepthOutputSlot
                              : mask ? kCoverageOutputSlot
                                     : e.values.back();
        const uint32_t first = (control & 0xFu) != 0 ? static_cast<uint32_t>(__builtin_ctz(control & 0xFu)) : 0u;
        for (size_t k = 0; k + tail < e.values.size() && first + k < 4; ++k)
            out[4u * slot + first + static_cast<uint32_t>(k)] = e.values[k];
    }
    return out;
}

bool hirValuesClose(uint32_t a, uint32_t b, uint32_t ulps) {
    if (a == b)
        return true;
    const auto nan = [](uint32_t v) { return (v & 0x7F800000u) == 0x7F800000u && (v & 0x7FFFFFu) != 0; };
    if (ulps == 0 || nan(a) || nan(b))
        return ulps != 0 && nan(a) && nan(b);
    // Small whole numbers as bits (non-negative, below 2^23) are integers.
    if (a < 0x800000u && b < 0x800000u)
        return false;
    const auto line = [](uint32_t v) -> int64_t {
        return (v & 0x80000000u) ? -static_cast<int64_t>(v & 0x7FFFFFFFu) : static_cast<int64_t>(v);
    };
    const int64_t d = line(a) - line(b);
    return static_cast<uint64_t>(d < 0 ? -d : d) <= ulps;
}

std::string hirOutputsDifference(const HirOutputs& hir, const HirOutputs& emitted, uint32_t ulps) {
    for (const auto& [at, v] : hir) {
        const std::string where = hirHullOutputName(at);   // "oN.c" below the control points' keys
        const auto it = emitted.find(at);
        if (it == emitted.end())
            return where + " = " + hex(v) + " in the HIR, not emitted";
        if (!hirValuesClose(v, it->second, ulps))
            return where + ": HIR " + hex(v) + ", EU " + hex(it->second);
    }
    return "";
}

std::string hirCompareWithEu(const CorpusShader& shader, const BackendRun& code, const OptionRun& mir, int inputSets,
                             uint64_t stepBudget, std::string* detail) {
    const HirReferenceRun ref = hirReferenceRuns(shader.tokens, mir.layout, inputSets, stepBudget);
    if (!ref.cannot.empty()) {
        *detail = ref.cannot;
        return "the HIR evaluator cannot run it";
    }
    const int sets = std::min(inputSets, static_cast<int>(ref.sets.size()));
    const uint32_t groupLanes = euIsPixelShader(shader) ? 4u : 1u;
    for (int first = 0; first < sets; first += static_cast<int>(groupLanes)) {
        EuInterpreter eu;
        eu.lanes = groupLanes;
        eu.stepBudget = stepBudget;
        for (uint32_t ln = 0; ln < groupLanes; ++ln) {
            eu.lane(ln).memory.seed = static_cast<uint64_t>(first) + ln;
            eu.lane(ln).memory.layout = mir.layout;
            for (const auto& [key, v] : ref.definedConstants)
                eu.lane(ln).memory.write(MirMemory::kConstant, key, v);
        }
        eu.inputRegs = code.inputRegs;
        eu.inputUsages = code.inputUsages;
        if (!eu.run(code.words)) {
            *detail = eu.error;
            return "the EU interpreter cannot run it";
        }
        for (uint32_t ln = 0; ln < groupLanes; ++ln) {
            const int set = first + static_cast<int>(ln);
            if (!ref.outsideDomain[static_cast<size_t>(set)].empty())
                continue;   // nothing to compare (see HirEvaluator::outsideDomain)
            if (ref.unfinished[static_cast<size_t>(set)]) {
                *detail = "input set " + std::string(mirInputSetName(set));
                return "the HIR run did not finish";
            }
            const EuInterpreter::Lane& l = eu.lane(ln);
            // A pixel is discarded at EU level when its lane was killed or sent
            // no colour (the emits run under the live-pixel mask a discard clears).
            const bool discarded = l.killed || (groupLanes == 4 && l.pSet[kLiveMask] && l.p[kLiveMask] == 0);
            if (discarded != ref.killed[static_cast<size_t>(set)]) {
                *detail = "input set " + std::string(mirInputSetName(set)) + ": " +
                          (discarded ? "only the EU run" : "only the HIR run") + " discarded the pixel";
                return "the kills differ";
            }
            if (discarded)
                continue;   // a discarded pixel emits nothing to compare
            const std::string fx = hirEffectsDifference(ref.effects[static_cast<size_t>(set)], l.effects, ref.ulps);
            if (!fx.empty()) {
                *detail = "input set " + std::string(mirInputSetName(set)) + ": " + fx;
                return "the memory effects differ";
            }
            std::string d = hirOutputsDifference(
                ref.sets[static_cast<size_t>(set)],
                hirIsHullProgram(shader.tokens) ? hirHullEmittedOutputs(l.events) : hirEmittedOutputs(l.events), ref.ulps);
            if (d.empty() && ref.geometry)
                d = hirStreamsDifference(ref.streams[static_cast<size_t>(set)], hirStreamsOfEmits(l.events), ref.ulps);
            if (!d.empty()) {
                std::string emits;
                for (const MirEvent& ev : l.events) {
                    emits += " " + hex(ev.opcode) + "(";
                    for (size_t i = 0; i < ev.values.size(); ++i)
                        emits += (i ? ", " : "") + hex(ev.values[i]);
                    emits += ")";
                }
                std::string hir;
                for (const auto& [at, v] : ref.sets[static_cast<size_t>(set)])
                    hir += " " + hirHullOutputName(at) + "=" + hex(v);
                *detail = "input set " + std::string(mirInputSetName(set)) + ": " + d + "\n  HIR" + hir + "\n  EU" + emits;
                return "the outputs differ";
            }
        }
    }
    return "";
}

}  // namespace scmkit
