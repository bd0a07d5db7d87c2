// EU instruction words: one 64-bit word per MIR instruction after register
// allocation. Operands go through the MIR-to-LIR mapping; an operand it
// refuses (or a constant slot it leaves without a register) refuses the
// shader with a log line naming the opcode and the operand, so no word is
// ever built from a stale result.

#include "scm_encode.h"

#include <cstdio>

#include "scm_dispatch.h"
#include "scm_pass_util.h"
#include "scm_regmap.h"
#include "scm_ssa.h"
#include "vog_format.h"

namespace {

constexpr u32 kVoid = 240;
constexpr u32 kLink = 96;
constexpr u32 kUnset = 0xFFFFFFFFu;

void put(u64& w, u32 lo, u32 count, u64 v) {
    const u64 mask = ((count >= 64 ? ~0ull : ((1ull << count) - 1u))) << lo;
    w = (w & ~mask) | ((v << lo) & mask);
}

bool in(u32 op, u32 lo, u32 hi) { return op >= lo && op <= hi; }

bool isEmitNoDst(u32 op) {
    return op == 0x1800 || op == 0x1801 || op == 0x1802 || in(op, 0x1805, 0x1808) || in(op, 0x180A, 0x180D);
}
bool isGather(u32 op) { return in(op, 0x0F80, 0x0FEF); }
bool isIld(u32 op) { return in(op, 0x1100, 0x1107); }
bool isSmRedu(u32 op) { return in(op, 0x1180, 0x11BF); }
bool isGmRedu(u32 op) { return in(op, 0x1880, 0x18BF); }
bool isBranch(u32 op) { return in(op, 0x1900, 0x1923); }

bool setsCc(u32 op) {
    return op == 0x400 || in(op, 0x800, 0x802) || in(op, 0x880, 0x887) || in(op, 0xC80, 0xC87) || op == 0x88C ||
           op == 0x88D || op == 0xC8C || op == 0xC8D || in(op, 0xC00, 0xC0B) || op == 0x892;
}
bool takesShift(u32 op) { return op < 0x806 || in(op, 0xC00, 0xC06) || op == 0xC08 || in(op, 0xD00, 0xD05); }
bool takesSigned(u32 op) {
    return in(op, 0x400, 0x88B) || op == 0x88D || op == 0xC8D || op == 0x892 || in(op, 0xC07, 0xC8B) ||
           op == 0xCA1 || op == 0xCA2 || op == 0xCA4 || op == 0xCA9 || op == 0xCAA || op == 0xCAB || isSmRedu(op) ||
           op == 0x11C0 || isGmRedu(op);
}
// Opcodes that read one source: source 1 reads VOID.
bool oneSource(u32 op) {
    return in(op, 0xC00, 0xC06) || op == 0xCA1 || op == 0xCA2 || op == 0xCA4 || op == 0xCA6 || in(op, 0xCA8, 0xCAB) ||
           in(op, 0xD00, 0xD05) || in(op, 0x1400, 0x1402) || op == 0x1422 || op == 0x1426 || op == 0x1980 ||
           op == 0x1981 || op == 0x1809;
}
bool maskEmitFlag(u32 op) { return op == 0x1803 || op == 0x1805 || op == 0x1808 || op == 0x1809 || op == 0x180E; }

// Address coordinates minus one of a resource dimension code.
u32 dimensionRepeat(u32 dim) {
    switch (dim) {
    case 3: case 7: case 11: case 13: return 1;
    case 5: case 8: return 2;
    default: return 0;
    }
}

bool variant17(const SCM_SHADER_INFO_KRV* sh) {
    return sh->compilerInfo != nullptr && sh->compilerInfo->hwVariant == SCM_HW_VARIANT_PLAIN;
}

// Maps a MIR operand; false when the mapping refuses it or sets no register.
bool mapOperand(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* inst, u32 kind, u32 reg, int isSource, RESOURCE_KRV* out) {
    RESOURCE_REQ_KRV req = {kind, 0, reg, 0, reg & 3u, 0};
    out->kind = kUnset;
    out->regNum = kUnset;
    if (scmResolveMirToLirMapping_krv(sh, &req, inst, isSource, out) == 0)
        return false;
    return out->kind != kUnset && out->regNum != kUnset;
}

// Register and file of an indexed operand (kind 1 or 20): the register that
// holds the index, in the indexed file; an index in a loop counter keeps its
// own file outside the sampling form.
bool mapIndexed(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* inst, u32 indexKind, u32 reg, int isSource, bool sampling,
                RESOURCE_KRV* out) {
    if (!mapOperand(sh, inst, indexKind, reg, isSource, out))
        return false;
    if (indexKind != SCM_MK_ILPC || sampling)
        out->kind = 1;
    return true;
}

// An integer immediate form (IADDI, ANDI and the others with the integer
// attribute): bits 22-27 are source 0's shift (`srcSwapped`, the index-base
// additions shift the index by 2) whether it is shifted or not, so the
// immediate keeps bits 12-21, the 10 bits the immediate-width rule gives
// these forms. A wider value would be read as a shift.
bool integerImmediateForm(const MIR_INST_KRV* m) {
    return (m->opcode & SCM_EUA_INTEGER) && (m->opcode & SCM_EUA_SHORTIMM);
}
constexpr u32 kIntegerImmBits = 10;

// Adds `base` to the index-base addition's immediate and to its word; false
// (nothing changed) when the sum no longer fits the integer form's field.
bool addIndexBase(MIR_INST_KRV* def, u32 base) {
    if (integerImmediateForm(def)) {
        const u32 sum = def->src[1].regNum + base;
        if ((sum >> kIntegerImmBits) != 0)
            return false;
        def->src[1].regNum = sum;
        put(def->euWord, 12, kIntegerImmBits, sum);
        return true;
    }
    def->src[1].regNum += base;
    const u64 field = ((def->euWord >> 12) + base) & 0xFFFFu;
    put(def->euWord, 12, 16, field);
    return true;
}

// The bits of the short immediate (bits 12-27 of the word) a form other
// than the integer ones keeps: a one-source form gives bits 16-21 to the
// void source 1 (immediate bits 4-9), a compare gives bits 25-27 to its
// compare code.
u32 shortImmediateBits(u32 op) {
    if (oneSource(op))
        return 0xFC0Fu;
    if (op == 0xC8A || op == 0xC94)
        return 0x1FFFu;
    return 0xFFFFu;
}

u32 arrayBase(SCM_SHADER_INFO_KRV* sh, u32 array) {
    SCM_XSHARP_INFO_KRV* x = scmGetXSharpInfo_krv(sh, array);
    return x != nullptr ? x->color : 0u;
}

// Integer-form operations whose sources may change places.
bool commutativeInteger(u32 opcode) {
    switch (opcode) {
    case EU_OP_IADD: case EU_OP_IADDC: case EU_OP_IMAX: case EU_OP_IMIN: case EU_OP_NOR: case EU_OP_AND:
    case EU_OP_OR: case EU_OP_XOR: case EU_OP_AVE:
        return true;
    default:
        return false;
    }
}

// The add and subtract of each form, exchanged by a negated source 1.
u32 negatedAddFamily(u32 opcode) {
    switch (opcode) {
    case EU_OP_IADD: return EU_OP_ISUB;
    case EU_OP_ISUB: return EU_OP_IADD;
    case EU_OP_IADDI: return EU_OP_ISUBI;
    case EU_OP_ISUBI: return EU_OP_IADDI;
    default: return 0;
    }
}

struct Encoder {
    SCM_SHADER_INFO_KRV* sh;
    MIR_INST_KRV* m;
    u64 w = 0;
    u32 op = 0;
    bool sampling = false;
    // A shared-memory write carries its address in the destination field:
    // the field names a register the word reads, not one it writes.
    bool addressInDst = false;

    // Logs the operand the word cannot be built for and refuses the shader.
    i32 refuse(const char* operand, u32 kind, u32 reg) const {
        char text[160];
        snprintf(text, sizeof(text), "%s of kind %u, number 0x%X", operand, kind, reg);
        scmLogEncodeRefusal_krv(m, text);
        return SCM_E_NOTSUPPORTED;
    }
    i32 refuseCarrier() const {
        scmLogEncodeRefusal_krv(m, "the resource or sampler of its indexing carrier");
        return SCM_E_NOTSUPPORTED;
    }
    // An immediate of a SET form: a constant without modifier that fits its
    // 6-bit field.
    static bool setImmediate(const MIR_SRC_REG& s) {
        return s.kind == SCM_MK_IMM && s.modifier == SCM_MIRMOD_NONE && scmSetImmediateFits_krv(s.regNum);
    }
    i32 refuseSetImmediate(u32 n) const {
        static const char* const kNames[2] = {"the width immediate (source 0)", "the offset immediate (source 1)"};
        return refuse(kNames[n], m->src[n].kind, m->src[n].regNum);
    }
    i32 refuseSource(u32 n) const {
        static const char* const kNames[3] = {"source 0", "source 1", "source 2"};
        return refuse(kNames[n], m->src[n].kind, m->src[n].regNum);
    }

    bool src(u32 n, u32 regLo, u32 fileLo, u32 modLo) {
        MIR_SRC_REG& s = m->src[n];
        if (s.indexDef != nullptr && scmPutCrfIndexBaseinSrc_krv(sh, m, n) == 0)
            return false;
        u32 reg = s.regNum;
        u32 first = 0;
        // Sample, memory and emit words name a register vector by its first
        // enabled channel. Only a register of a vector file is rounded so:
        // an input slot or a system input is a number of its own, and an
        // operand without a channel mask reads the channel it names.
        const u32 chans = (u32)((m->mirFlags & SCM_MIRF_CHAN_MASK) >> SCM_MIRF_CHAN_SHIFT);
        const bool vectorStart = scmMirNamesOperandVectors_krv(m) && scmMirVectorFile_krv(s.kind);
        if (vectorStart) {
            while (first < 3 && !(chans & (1u << first)))
                ++first;
            reg = (reg & ~3u) + first;
        }
        RESOURCE_KRV out;
        const bool indexed = s.kind == SCM_MK_R_I || s.kind == SCM_MK_R_XS;
        if (indexed ? !mapIndexed(sh, m, s.indexKind, reg, 1, sampling, &out) : !mapOperand(sh, m, s.kind, reg, 1, &out))
            return false;
        u32 number = out.regNum - (vectorStart ? first : 0u);
        u32 file = out.kind;
        if (m->mirFlags & SCM_MIRF_REL_INTERP)
            file = 1;
        if (op == 0x1001)
            file = 0;
        if (file == 0 && (s.chanBits & SCM_CHAN_BROADCAST))
            file = 3;
        put(w, regLo, 8, number);
        if (fileLo != kUnset)
            put(w, fileLo, 2, file);
        if (modLo != kUnset)
            put(w, modLo, 2, s.modifier);
        return true;
    }

    bool dst() {
        if (isEmitNoDst(op))
            return true;
        RESOURCE_KRV out;
        if (m->dstKind == SCM_MK_R_XS || m->dstKind == SCM_MK_R_I) {
            if (m->dstIndexDef != nullptr) {
                u32 base = 0;
                if (m->dstKind == SCM_MK_R_XS) {
                    base = arrayBase(sh, m->dstIndexReg);
                } else {
                    // A relative output write starts at the first slot of the
                    // declared range; a patch-constant write at the first entry.
                    // The index already counts the slot from slot 0 (4 x slot),
                    // so the base is where slot 0 would lie: the range's first
                    // register less 4 x its slot (modulo 2^32, the sum is the
                    // register in the range).
                    const bool pc = (m->dstFlags & SCM_DSTF_HS_REL) != 0;
                    const INPUT_MAPPING_KRV& map = pc ? sh->patchConstMap : sh->outputMap;
                    const u32 slot = (!pc && map.rangeMin < SCM_IO_SLOTS) ? map.rangeMin : 0u;
                    base = (map.entry[slot][0].reg < 0 ? 0u : (u32)map.entry[slot][0].reg) - 4u * slot;
                }
                if (!addIndexBase(m->dstIndexDef, base))
                    return false;
            }
            // The index register is read by the write: its register is the
            // colour of the definition the write uses (the write's own
            // definitions are of the registers it may reach).
            if (!mapIndexed(sh, m, m->dstIndexKind, m->dstReg, 1, sampling, &out))
                return false;
        } else if (!mapOperand(sh, m, m->dstKind, m->dstReg, addressInDst ? 1 : 0, &out)) {
            return false;
        }
        put(w, 40, 8, out.regNum);
        put(w, 48, 2, out.kind);
        return true;
    }

    bool predicate() {
        const MIR_PRED_SLOT& p = m->pred[SCM_PRED_GUARD];
        if (p.valid) {
            RESOURCE_KRV out;
            if (!mapOperand(sh, m, SCM_MK_P, p.reg, 1, &out))
                return false;
            put(w, 55, 4, out.regNum);
            put(w, 59, 1, p.negate ? 1 : 0);
        } else if (op == 0x1F08 && scmShaderType_krv(sh) != SCM_TYPE_PIXEL) {
            put(w, 55, 4, 7);
        }
        return true;
    }

    // The resource and sampler registers of a relatively indexed sample come
    // from the carrier at the end of its group, which is then deleted.
    bool carrier(u32* resource, u32* sampler) {
        MIR_INST_KRV* c = m;
        while (c->groupLeader != nullptr && (c->groupLeader->mirFlags & SCM_MIRF_GROUP_NEXT))
            c = c->groupLeader;
        if (c == m)
            return false;
        RESOURCE_KRV r0, r1;
        if (!mapOperand(sh, c, c->src[0].kind, c->src[0].regNum, 1, &r0) ||
            !mapOperand(sh, c, c->src[1].kind, c->src[1].regNum, 1, &r1))
            return false;
        *resource = r0.regNum;
        *sampler = r1.regNum;
        MIR_INST_KRV* before = c->prev;
        BASIC_BLOCK* b = scmGetBlock_krv(sh, c->routineIndex, c->blockIndex);
        scmDeleteMirInst_krv(sh, c->routineIndex, b, c);
        if (before != nullptr) {
            before->mirFlags &= ~(SCM_MIRF_GROUP_NEXT | SCM_MIRF_GROUP_JOINED);
            if (before == m) {
                put(w, 62, 2, 0);
                m->groupLeader = nullptr;
            }
        }
        return true;
    }

    bool sample() {
        const u32 tex = m->texWord;
        put(w, 12, 4, tex & 15u);
        u32 resource = (tex >> 4) & 0xFFu, sampler = (tex >> 12) & 0xFFu;
        const bool relRes = (m->mirFlags2 & SCM_MIRF2_REL_RESOURCE) != 0;
        const bool relSmp = (m->mirFlags2 & SCM_MIRF2_REL_SAMPLER) != 0;
        if (relRes || relSmp) {
            u32 r = 0, s = 0;
            if (!carrier(&r, &s))
                return false;
            if (relRes) {
                resource = r;
                put(w, 32, 1, 1);
            }
            if (relSmp) {
                sampler = s;
                put(w, 33, 1, 1);
                sh->maxSamplerIndex = 15;
            }
        }
        put(w, 16, 8, resource);
        put(w, 24, 8, sampler);
        if (!isGather(op) && !relSmp && sampler > sh->maxSamplerIndex)
            sh->maxSamplerIndex = sampler;
        if (isGather(op))
            put(w, 34, 2, (tex >> 22) & 3u);
        u32 repeat = (tex >> 24) & 3u;
        if (m->opcode == EU_OP_SAMP_2C)
            repeat = 1;
        else if (m->opcode == EU_OP_SAMP_LDS)
            repeat = dimensionRepeat(resource < SCM_RESOURCE_DECLS ? sh->resourceDecl[resource].dimension : 0u);
        put(w, 60, 2, repeat);
        return true;
    }

    void sampleExtension() {
        const u32 t = m->texImm;
        put(w, 22, 4, (t >> 10) & 15u);
        put(w, 26, 4, (t >> 14) & 15u);
        put(w, 30, 4, (t >> 18) & 15u);
        put(w, 34, 1, (t >> 22) & 1u);
        put(w, 60, 2, m->auxValue & 3u);
    }

    void memory() {
        const u32 imm = m->src[1].regNum;
        if (in(op, 0x180A, 0x180D)) {
            put(w, 22, 10, imm);
            RESOURCE_KRV out;
            if (mapOperand(sh, m, m->src[2].kind, m->src[2].regNum, 1, &out))
                put(w, 12, 8, out.regNum);
            return;
        }
        put(w, 12, 20, imm);
        if (isIld(op))
            put(w, 20, 2, (m->mirFlags2 & SCM_MIRF2_GROUPREPEAT_MASK) >> SCM_MIRF2_GROUPREPEAT_SHIFT);
    }

    void classFields() {
        if (op == 0x806 || op == 0x88A || op == 0xC8A)
            put(w, 25, 3, m->compareMode);
        if (op == 0x894 || op == 0xC94) {
            put(w, 25, 3, m->compareMode);
            put(w, 23, 2, m->compareExt);
            put(w, 2, 6, m->compareAux);
        }
        if (isIld(op)) {
            put(w, 8, 4, 0);
            put(w, 24, 1, 1);
            put(w, 25, 1, (m->mirFlags2 & SCM_MIRF2_ILD_END) ? 1 : 0);
        }
        if (in(op, 0x1400, 0x1441)) {
            const u32 start = (m->mirFlags2 & SCM_MIRF2_INTP_CHAN_MASK) >> SCM_MIRF2_INTP_CHAN_SHIFT;
            if (start != 0 && op != 0x1424)
                put(w, 22, 2, start);
            put(w, 28, 1, (m->mirFlags & SCM_MIRF_INTP_FLAG) ? 1 : 0);
        }
        if (isSmRedu(op) || isGmRedu(op))
            put(w, 32, 4, (m->mirFlags & SCM_MIRF_REDU_MASK) >> SCM_MIRF_REDU_SHIFT);
        if (in(op, 0x1810, 0x18EF)) {
            put(w, 26, 3, m->mirFlags2 & SCM_MIRF2_UAV_MASK);
            put(w, 22, 4, (m->mirFlags2 & SCM_MIRF2_MEMWRITE_MASK) >> SCM_MIRF2_MEMWRITE_SHIFT);
        }
        if (in(op, 0x1810, 0x18BF)) {
            u32 repeat = 0;
            const u32 family = isGmRedu(op) ? (op & 0xFFF0u) : op;
            if (op == 0x1811 || op == 0x1813 || family == 0x1890 || family == 0x18B0) {
                const u32 u = m->mirFlags2 & 15u;
                repeat = dimensionRepeat(u < SCM_UAV_DECLS ? sh->uavDecl[u].dimension : 0u);
                sh->infoFlags |= 0x20u;
            } else if (op == 0x1819 || op == 0x181B) {
                repeat = 1;
            }
            put(w, 60, 2, repeat);
        }
        if (op == 0x400)
            put(w, 60, 2, (m->mirFlags & SCM_MIRF_REPEAT_ENCODED) ? (m->auxValue & 3u) : 0u);
        if (op == 0x1803)
            put(w, 10, 22, 0);
        if (maskEmitFlag(op) && (m->next == nullptr || m->next->opcode != EU_OP_JUMP))
            put(w, 31, 1, (m->mirFlags2 & SCM_MIRF2_MASK_EMIT) ? 1 : 0);
        if (!variant17(sh) && (m->mirFlags2 & SCM_MIRF2_LAST_OUTPUT)) {
            put(w, 31, 1, 1);
            put(w, 17, 1, 1);
        }
        if (op == 0x1808)
            put(w, 22, 5, m->emitSlot);
        const bool branchWord = isBranch(op) || m->opcode == EU_OP_BLR ||
                                (!variant17(sh) && (op == 0x1803 || op == 0x1805 || op == 0x1809 || op == 0x180E));
        if (branchWord) {
            put(w, 48, 2, 0);
            put(w, 40, 5, m->delaySlotCount);
            put(w, 45, 3, m->branchAux);
        }
        if (op == 0xC07 && (m->src[1].regNum >> 16) != 0)
            put(w, 28, 1, 1);
        if (m->opcode == EU_OP_ILD && scmShaderType_krv(sh) == SCM_TYPE_VERTEX && variant17(sh) &&
            sh->compilerInfo->vsPassFlag) {
            put(w, 26, 1, 1);
            if (m->next == nullptr || m->next->opcode != EU_OP_ILD)
                put(w, 27, 1, 1);
            sh->shaderFlags |= SCM_SHF_ILD_PREFETCH;
        }
        if (op == 0x1F20) {
            if (((sh->hsInfo >> 21) & 3u) == 1)
                put(w, 32, 1, 1);
            else if (!variant17(sh))
                put(w, 33, 1, 1);
        }
        if (op == 0x1F08 && (m->mirFlags & SCM_MIRF_JUMP_TO_TARGET))
            put(w, 32, 1, 1);
        if (op == 0x1FF8 && (m->mirFlags & SCM_MIRF_SPILL_STORE))
            put(w, 34, 1, 1);
    }

    // An integer-form word carries source 0's shift in bits 22-27, where
    // source 1's modifier would go: a modifier of source 1 is taken into
    // the word another way, or the word is refused. An immediate takes the
    // modified value when it still fits its field; a negated source 1 turns
    // an add into a subtract and back (not where the flags are set: the
    // carry and borrow differ); an operation whose sources may change places
    // takes the modified source as source 0, when that one is neither
    // shifted nor modified itself.
    bool placeSource1Modifier() {
        MIR_SRC_REG& s1 = m->src[1];
        if (!(m->opcode & SCM_EUA_INTEGER) || s1.modifier == SCM_MIRMOD_NONE)
            return true;
        if (s1.kind == SCM_MK_IMM) {
            const u32 v = scmApplyConstSrcModifiersForChannel_krv(s1.regNum, s1.modifier, 1);
            const u32 bits = integerImmediateForm(m) ? kIntegerImmBits : 16u;
            if ((v >> bits) == 0) {
                s1.regNum = v;
                s1.modifier = SCM_MIRMOD_NONE;
                return true;
            }
        }
        const u32 flipped = negatedAddFamily(m->opcode);
        if (s1.modifier == SCM_MIRMOD_NEG && flipped != 0 && !(m->mirFlags & SCM_MIRF_SET_CC)) {
            m->opcode = flipped;
            s1.modifier = SCM_MIRMOD_NONE;
            return true;
        }
        if (commutativeInteger(m->opcode) && m->srcSwapped == 0 && m->src[0].modifier == SCM_MIRMOD_NONE &&
            s1.kind != SCM_MK_IMM) {
            const MIR_SRC_REG t = m->src[0];
            m->src[0] = s1;
            s1 = t;
            return true;
        }
        return false;
    }

    // The arithmetic short-immediate forms other than the integer ones keep
    // source 1 in bits 12-27 as an unsigned immediate, with no field for a
    // modifier:
    // a modified immediate is taken as its modified value (integer or float
    // rules as the operation reads it) when that value fits the bits the
    // form keeps; anything else cannot be built.
    bool placeShortImmediateModifier() {
        MIR_SRC_REG& s1 = m->src[1];
        const u32 o = scmEuOp16(m->opcode);
        const bool aluForm = in(o, 0xC00, 0xCFF) && !in(o, 0xCAC, 0xCAE);   // the set forms check their own
        if ((m->opcode & SCM_EUA_INTEGER) || !(m->opcode & SCM_EUA_SHORTIMM) || !aluForm ||
            s1.modifier == SCM_MIRMOD_NONE)
            return true;
        if (s1.kind != SCM_MK_IMM)
            return false;
        const u32 v = scmApplyConstSrcModifiersForChannel_krv(s1.regNum, s1.modifier,
                                                              (m->opcode & SCM_EUA_INT_CLASS) != 0);
        if ((v & ~shortImmediateBits(o)) != 0)
            return false;
        s1.regNum = v;
        s1.modifier = SCM_MIRMOD_NONE;
        return true;
    }

    i32 run() {
        // Rewrites before encoding.
        if (!placeSource1Modifier())
            return refuse("the modifier of source 1, which an integer word has no field for", m->src[1].kind,
                          m->src[1].regNum);
        if (!placeShortImmediateModifier())
            return refuse("the modifier of source 1, whose modified value the short immediate cannot hold",
                          m->src[1].kind, m->src[1].regNum);
        // A scratch store's word has no field for an address register: a
        // store whose destination names one (an element written through a
        // register index) cannot be built.
        if (m->opcode == EU_OP_ITMS && m->dstKind != SCM_MK_VOID)
            return refuse("the address register of a scratch store, which its word has no field for", m->dstKind,
                          m->dstReg);
        op = scmEuOp16(m->opcode);
        if (in(op, 0xC10, 0xC13)) {
            m->src[1].kind = SCM_MK_IMM;
            m->src[1].regNum = ((op - 0xC10u) << 14) | 0x2F0u;
            m->opcode = EU_OP_ROUND;
        } else if (in(op, 0x1121, 0x113F) && (op & 1u)) {
            m->opcode = 0x80130000u | op;
            addressInDst = true;
            m->dstReg = m->src[1].regNum;
            m->dstKind = m->src[1].kind;
            m->src[1] = m->src[2];
        }
        // SETOI, SETWI and SETOWI carry their immediates (the width in
        // source 0, the offset in source 1) in 6-bit fields in place of the
        // short immediate: SETOI the offset in bits 12-17; SETWI the width
        // there, its offset register taking the place of source 0; SETOWI the
        // width in bits 12-17 and the offset in bits 18-23, source 0 VOID.
        const bool setForm = in(op, 0xCAC, 0xCAE);
        u32 setFields = 0;
        if (setForm) {
            const bool needA = op != 0xCAC, needB = op != 0xCAD;
            if (needA && !setImmediate(m->src[0]))
                return refuseSetImmediate(0);
            if (needB && !setImmediate(m->src[1]))
                return refuseSetImmediate(1);
            if (op == 0xCAC) {
                setFields = m->src[1].regNum;
            } else if (op == 0xCAD) {
                setFields = m->src[0].regNum;
                m->src[0] = m->src[1];
            } else {
                setFields = m->src[0].regNum | (m->src[1].regNum << 6);
                m->src[0].kind = SCM_MK_VOID;
                m->src[0].regNum = 0;
                m->src[0].modifier = 0;
            }
        }
        const bool blr = m->opcode == EU_OP_BLR;
        const u32 word = blr ? EU_OP_BR : m->opcode;
        op = scmEuOp16(word);
        const u32 attr = word;
        sampling = (attr & SCM_EUA_SAMPLE) != 0 && m->opcode != EU_OP_SAMP_EX;

        w = 0;
        put(w, 0, 8, kVoid);
        put(w, 8, 2, 2);
        put(w, 12, 8, kVoid);
        put(w, 20, 2, 2);
        put(w, 40, 8, kVoid);
        put(w, 48, 2, 2);
        const u32 hw = op & 0x1FFFu;
        put(w, 32, 8, hw & 0xFFu);
        put(w, 50, 5, hw >> 8);
        put(w, 63, 1, (m->mirFlags & SCM_MIRF_GROUP_NEXT) ? 1 : 0);
        put(w, 62, 1, (m->mirFlags & SCM_MIRF_GROUP_JOINED) ? 1 : 0);
        if (setsCc(op) && (m->mirFlags & SCM_MIRF_SET_CC))
            put(w, 29, 1, 1);
        if (in(op, 0x1400, 0x1441) && (m->mirFlags & SCM_MIRF_INTP_FLAG))
            put(w, 28, 1, 1);
        if (m->mirFlags & SCM_MIRF_NO_COPY)
            put(w, 28, 1, 1);
        if ((attr & SCM_EUA_DST) && !dst())
            return refuse("the destination", m->dstKind, m->dstReg);
        put(w, 31, 1, m->dstResultMod & 1u);
        if (takesShift(op))
            put(w, 24, 2, m->dstShift);
        if (op == 0xE00 || op == 0xE01)
            put(w, 29, 1, (m->mirFlags & SCM_MIRF_SCRATCH_KEEP) ? 1 : 0);
        put(w, 60, 2, m->auxValue & 3u);
        if (attr & SCM_EUA_RAW) {
            put(w, 0, 32, m->src[0].regNum);
            if (op == 0x1F08 && m->instClass == SCM_FLOW_ROUTINE_END && m->routineIndex == 0)
                sh->mainEndIndex = m->euIndex;
        } else {
            if (blr) {
                put(w, 0, 8, 0);
                put(w, 8, 2, 2);
            } else if ((attr & SCM_EUA_SRC0) && op != 0x1002 && !src(0, 0, 8, 10)) {
                return refuseSource(0);
            }
            const bool src1Field = (attr & (SCM_EUA_SHORTIMM | SCM_EUA_MEMORY | SCM_EUA_SAMPLE)) != 0;
            if ((attr & SCM_EUA_SRC1) && !src1Field && !blr && op != 0x1904) {
                const bool regOnly = op == 0x1102 || op == 0x1103;
                const bool integer = (attr & SCM_EUA_INTEGER) != 0;
                if (!src(1, 12, regOnly ? kUnset : 20, (regOnly || integer) ? kUnset : 22))
                    return refuseSource(1);
            }
            if (attr & SCM_EUA_INTEGER)
                put(w, 22, 6, (u32)m->srcSwapped);
            if (op < 0x400 && !src(2, 32, 26, 28))
                return refuseSource(2);
        }
        if (op == 0x1904) {
            put(w, 12, 8, kLink);
            put(w, 20, 2, 2);
        }
        if (setForm) {
            put(w, 12, 12, setFields);
        } else if (integerImmediateForm(m)) {
            if ((m->src[1].regNum >> kIntegerImmBits) != 0)
                return refuse("the immediate beside the shift (source 1)", m->src[1].kind, m->src[1].regNum);
            put(w, 12, kIntegerImmBits, m->src[1].regNum);
        } else if (attr & SCM_EUA_SHORTIMM) {
            put(w, 12, 16, m->src[1].regNum & 0xFFFFu);
        }
        if (attr & SCM_EUA_MEMORY)
            memory();
        if (op == 0x1003) {
            RESOURCE_KRV out;
            if (!mapOperand(sh, m, m->src[2].kind, m->src[2].regNum, 1, &out))
                return refuseSource(2);
            put(w, 23, 9, out.regNum);
            put(w, 20, 2, out.kind);
        }
        classFields();
        if (sampling && !sample())
            return refuseCarrier();
        if (m->opcode == EU_OP_SAMP_EX)
            sampleExtension();
        if (takesSigned(op))
            put(w, 30, 1, (m->mirFlags & SCM_MIRF_SIGNED) ? 1 : 0);
        if (!predicate())
            return refuse("the guard predicate", SCM_MK_P, m->pred[SCM_PRED_GUARD].reg);
        if (oneSource(op)) {
            w |= 0xFull << 16;
            put(w, 20, 2, 2);
        }
        return SCM_OK;
    }
};

}  // namespace

void scmLogEncodeRefusal_krv(const MIR_INST_KRV* inst, const char* what) {
    const char* name = scmGetEuOpcodeName_krv(inst->opcode);
    OS_PRINT(1, "scm: the encoder refuses %s (0x%08X) in routine %u: %s\n", name != nullptr ? name : "an unknown opcode",
             inst->opcode, inst->routineIndex, what);
}

u32 scmPutCrfIndexBaseinSrc_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, u32 sourceIndex) {
    if (sourceIndex >= 3)
        return 1;
    MIR_SRC_REG& s = inst->src[sourceIndex];
    if (s.indexDef == nullptr)
        return 1;
    u32 base = 0;
    if (s.kind == SCM_MK_R_I && (s.srcFlags & SCM_SRCF_HS_OUT_REL)) {
        const i32 reg = shader->patchConstMap.entry[0][0].reg;
        base = reg < 0 ? 0u : (u32)reg;
    } else {
        base = arrayBase(shader, s.indexReg);
    }
    return addIndexBase(s.indexDef, base) ? 1u : 0u;
}

i32 scmEncodeMirInst_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, u64* word) {
    if (shader == nullptr || inst == nullptr || word == nullptr) {
        OS_PRINT(1, "scm: the encoder was given no shader, instruction or word\n");
        return SCM_E_NOTSUPPORTED;
    }
    Encoder e{shader, inst};
    const i32 r = e.run();
    if (r == SCM_OK)
        *word = e.w;
    return r;
}
