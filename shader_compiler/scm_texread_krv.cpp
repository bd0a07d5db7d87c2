// The common tail of every texture-unit translator (scmTextureRead_krv): the
// address rewrites (cube major axis and derivatives, rectangle textures, DX9
// projection), the opcode substitutions, the packing of address and extra
// operands into one temporary and a SAMP_EX companion, the sample instruction
// with its texture fields, the result move and the usage records.
//
// The coordinate cache remembers the temporary the last packed address went
// into, keyed on the address operand, the basic block and the routine, and
// the immediates already standing in its extra-operand channels; a move of
// the address forgets the immediates of the channels it writes.

#include <initializer_list>

#include "scm_dispatch_names.gen.h"
#include "scm_emit.h"
#include "scm_operand_patch.h"
#include "scm_regmap.h"
#include "scm_texture.h"

namespace {

constexpr u32 kNoCache = 0xFFFFFFFFu;
constexpr u32 kResInfoFloat = 1984;   // FXTFL format immediate: integer to float
constexpr u32 kPredCube = 1;          // the predicate register the cube derivatives use

// Coordinate-cache words.
enum : u32 { kCKind = 0, kCNum = 1, kCSwz = 2, kCImm = 6, kCTemp = 10, kCBlock = 11, kCValid = 12, kCReused = 13 };

// Bits 8 to 15 of the version token, so 0xFFFF0300 gives 3.
u32 majorOf(const SCM_SHADER_INFO_KRV* sh) { return (sh->versionToken >> 8) & 0xFFu; }

// Source k of w := temporary t read through (x, y, z, w), relative slots cleared.
void srcTemp(INSTR_DESCRIPTOR* w, u32 k, u32 t, u32 sx = 0, u32 sy = 1, u32 sz = 2, u32 sw = 3) {
    w->src[k] = scmTempSource_krv(t, sx, sy, sz, sw);
    // The slot of the operand replaced here must go too, or its index would be applied to the
    // temporary.
    w->src[k + SCM_HIR_SLOT_REL_LAST] = VSSOURCE_tag{};
}

// Source k of w := `s` with every lane selecting component c (4: s's own swizzle).
void srcOf(INSTR_DESCRIPTOR* w, u32 k, const VSSOURCE_tag& s, u32 c = 4) {
    // Here c is a final component number and is not passed through the swizzle of s; srcLane is
    // the variant that does that. The relative slot of source k is left as it was.
    VSSOURCE_tag v = s;
    if (c < 4)
        for (u32 i = 0; i < 4; ++i)
            v.swizzle[i] = c;
    w->src[k] = v;
}

void destReg(INSTR_DESCRIPTOR* w, u32 kind, u32 num, u32 mask) {
    // Clearing the whole destination first drops any modifier or relative addressing inherited
    // from the instruction being translated.
    w->dst[0] = VSDESTINATION_tag{};
    w->dst[0].regKind = kind;
    w->dst[0].regNum = num;
    w->dst[0].writeMask = mask;
}

// Stands in for an operand the SAMP_EX instruction does not use, since its worker maps both
// sources in every case.
VSSOURCE_tag nullSource() {
    VSSOURCE_tag s{};
    s.regKind = SCM_HK_NULL;
    for (u32 c = 0; c < 4; ++c)
        s.swizzle[c] = c;
    return s;
}

bool hasGap(u32 mask) {
    mask &= 15u;
    if (mask == 0)
        return false;
    // Shifts the mask down to its lowest set bit; an unbroken run plus one is then a power of two.
    // Mask 6 becomes 3, and 4 & 3 = 0 means no gap; mask 11 gives 12 & 11 = 8, so there is one.
    const u32 low = mask & (0u - mask);
    return ((mask / low + 1) & (mask / low)) != 0;
}

bool isSampleWord(u32 op, std::initializer_list<u32> words) {
    for (u32 w : words)
        if (op == w)
            return true;
    return false;
}

// The state one texture read carries between its steps.
struct Read {
    SCM_COMPILERINFO_KRV* ci;
    SCM_SHADER_INFO_KRV* sh;
    // The caller's descriptor. The cube rewrite replaces its operands, while the rectangle and
    // projection rewrites change only V.
    INSTR_DESCRIPTOR* W;
    // Copy of W taken after the cube rewrite and the opcode substitution; the sample is built from
    // it.
    INSTR_DESCRIPTOR V;
    MIR_INST_KRV** cursor;
    // op is the opcode after substitution and passedOp the one W arrived with. n counts the
    // address components, c all components including the extra operands, and d the components of
    // one derivative.
    u32 op, passedOp, n, c, d;
    bool sm4, pack, resultSwz, gap, idxRes, idxSamp, cubeArray, buffer, imm;
    // The packed address register and the copies of the x and y derivatives; SCM_NONE means that
    // no such register was made.
    u32 A = SCM_NONE, Dx = SCM_NONE, Dy = SCM_NONE;
    // Steps clear this instead of returning an error, so scmTextureRead_krv has to test it before
    // it goes on to use their results.
    bool ok = true;
};

// One component of `src` into channel k (mask 1 << k) of a register; the
// coordinate cache short-cuts an immediate already standing there.
void movSingleChannel(Read& r, const VSSOURCE_tag& src, u32 dstKind, u32 dstNum, u32 k, u32 component) {
    SCM_COMPILE_STATE_KRV* s = r.sh->compileState;
    INSTR_DESCRIPTOR w = scmStepDescriptor_krv(r.W, 1);
    destReg(&w, dstKind, dstNum, 1u << k);
    // Only the address register is tracked by the cache. Moves into the SAMP_EX registers never
    // look at it or change it.
    const bool toCache = dstKind == SCM_HK_TEMP && dstNum == r.A;
    if (src.regKind == SCM_HK_IMMEDIATE && s->coordCache[kCValid] && toCache) {
        const u32 value = src.imm[component & 3u];
        // The stored immediates count only once kCReused is set, by a cache hit or by an earlier
        // immediate. On a match the channel is moved onto itself, which keeps the value without
        // loading the immediate again.
        if (s->coordCache[kCReused] && s->coordCache[kCImm + k] == value) {
            srcTemp(&w, 0, dstNum, k, k, k, k);
            if (scmMovWorker_krv(r.ci, &w, r.cursor) == 0)
                r.ok = false;
            return;
        }
        s->coordCache[kCImm + k] = value;
        s->coordCache[kCReused] = 1;
    }
    // For derivatives the callers pass a lane number, which still has to go through the swizzle of
    // src: lane 0 of a .yxzw operand reads component 1. For the other opcodes they pass the
    // component already selected.
    const bool derivative = r.op == EU_OP_SAMP_G || r.op == EU_OP_SAMP_C_D;
    srcOf(&w, 0, src, derivative ? (src.swizzle[component & 3u] & 3u) : (component & 3u));
    // The step descriptor carries no relative operand, so the flag must not announce one.
    w.src[0].relFlags = 0;
    if (scmMovWorker_krv(r.ci, &w, r.cursor) == 0)
        r.ok = false;
}

// Extra operands 4 and below into channels n .. min(c, 4) - 1 of the address register.
void packToTexCoord(Read& r) {
    const INSTR_DESCRIPTOR& V = r.V;
    const INSTR_DESCRIPTOR* W = r.W;
    // Without packing, c equals n and the loop below does not run, so the choice of the address's
    // own register has no effect then.
    const u32 kind = r.pack ? (u32)SCM_HK_TEMP : V.src[0].regKind;
    const u32 num = r.pack ? r.A : V.src[0].regNum;
    const u32 op = r.op, n = r.n, d = r.d;
    const bool ms = (r.sh->compileState->stateFlags & SCM_STF_SAMPLE_MS) != 0;
    // Fills the channels the address leaves free. A 2D read with a level has n = 2 and c = 3, so
    // the level goes to z; a 2D gradient read has c = 6, so z and w take the x derivative and the
    // rest is left to packToSampleEx.
    for (u32 i = n; i < 4 && i < r.c; ++i) {
        const u32 j = i - n;
        if (isSampleWord(op, {EU_OP_SAMP_B, EU_OP_SAMP_L, EU_OP_SAMP_C, EU_OP_SAMP_C_LZ, EU_OP_SAMP_FLT4,
                              EU_OP_SAMP_GTH4_C, EU_OP_SAMP_GTH4_PO})) {
            movSingleChannel(r, V.src[3], kind, num, i, V.src[3].swizzle[0]);
        } else if (op == EU_OP_SAMP_G || (op == EU_OP_SAMP_C_D && j < 2 * d)) {
            if (j < d)
                movSingleChannel(r, W->src[3], kind, num, i, j);
            else
                movSingleChannel(r, W->src[4], kind, num, i, j - d);
        } else if (op == EU_OP_SAMP_C_D) {
            // The reference value of a compare with derivatives travels in lane 3 of the y
            // derivative operand; calcTexCubeDeriv copies it there when it replaces that operand.
            movSingleChannel(r, W->src[4], kind, num, i, 3);
        } else if (op == EU_OP_SAMP_LD || op == EU_OP_SAMP_LD2DMS) {
            // A multisample load takes its extra component from source 3, while other loads take
            // it from the fourth lane of the address itself.
            if (ms)
                movSingleChannel(r, W->src[3], kind, num, i, W->src[3].swizzle[0]);
            else
                movSingleChannel(r, W->src[0], kind, num, i, W->src[0].swizzle[3]);
        } else if (isSampleWord(op, {EU_OP_SAMP_C_B, EU_OP_SAMP_C_L, SCM_SAMP_FOUR_TAP_PO})) {
            // Operand j is the component lane j of source 3 selects (texldlc
            // points lanes x and y at the coordinate's w and z).
            movSingleChannel(r, W->src[3], kind, num, i, W->src[3].swizzle[j] & 3u);
        } else if (op == EU_OP_SAMP_GTH4_PO_C) {
            const VSSOURCE_tag& s = j == 0 ? W->src[3] : W->src[4];
            movSingleChannel(r, s, kind, num, i, s.swizzle[0]);
        }
    }
}

// Operands 4 and up into a SAMP_EX companion descriptor; 1 when one was built.
u32 packToSampleEx(Read& r, INSTR_DESCRIPTOR* companion) {
    // Four components fit in the address register, so a companion is needed only from the fifth
    // on.
    if (r.c < 5)
        return 0;
    const INSTR_DESCRIPTOR* W = r.W;
    const u32 op = r.op, n = r.n, c = r.c, d = r.d;
    *companion = r.V;
    INSTR_DESCRIPTOR& e = *companion;
    bool packed = true, keepSources = false;
    const u32 t1 = scmNextTmpRegNo_krv(r.sh);
    // The first register holds components 4 to 7 and the second 8 and up. A cube array read with
    // derivatives has 10 components and so needs both.
    const u32 t2 = c > 8 ? scmNextTmpRegNo_krv(r.sh) : SCM_NONE;
    auto into = [&](u32 k, const VSSOURCE_tag& s, u32 component) {
        const u32 t = k < 8 ? t1 : t2;
        movSingleChannel(r, s, SCM_HK_TEMP, t, k & 3u, component);
    };
    // Prefers the copy made for the derivative. Without a copy the operand's swizzle was already
    // in order, so resetting it to the identity loses nothing.
    auto derivReg = [&](bool y) {
        const u32 made = y ? r.Dy : r.Dx;
        if (made != SCM_NONE)
            return scmTempSource_krv(made);
        VSSOURCE_tag s = W->src[y ? 4 : 3];
        for (u32 l = 0; l < 4; ++l)
            s.swizzle[l] = l;
        return s;
    };
    if (isSampleWord(op, {EU_OP_SAMP_B, EU_OP_SAMP_L, EU_OP_SAMP_C, EU_OP_SAMP_C_LZ, EU_OP_SAMP_C_B, EU_OP_SAMP_C_L,
                          EU_OP_SAMP_LDS, EU_OP_SAMP_FLT4, EU_OP_SAMP_GTH4_C, EU_OP_SAMP_GTH4_PO})) {
        for (u32 k = 4; k < c; ++k) {
            // The lane works out as k - n, carrying on where packToTexCoord stopped. A compare on
            // a cube array has n = 4 and c = 5, so component 4 takes lane 0 of source 3.
            const u32 lane = 4 - n + (k - 4);
            into(k, W->src[3], W->src[3].swizzle[lane & 3u]);
        }
    } else if (op == SCM_SAMP_FOUR_TAP_PO) {
        if (c > 8)
            keepSources = true;
        else
            for (u32 k = 4; k < c; ++k)
                into(k, W->src[3], W->src[3].swizzle[(k - n) & 3u]);
    } else if (op == EU_OP_SAMP_G || op == EU_OP_SAMP_C_D) {
        // For a 2D array with derivatives n = 3, d = 2 and c = 7. Channel 3 already holds the
        // first x derivative component, so component 4 takes x derivative lane 1, and 5 and 6 take
        // y derivative lanes 0 and 1.
        for (u32 k = 4; k < c; ++k) {
            if (k < n + d)
                into(k, derivReg(false), k - n);
            else if (k < n + 2 * d)
                into(k, derivReg(true), k - n - d);
            else
                into(k, derivReg(true), 3);
        }
    } else if (op == EU_OP_SAMP_GTH4_PO_C) {
        for (u32 k = 4; k < c; ++k) {
            // The reference comes first and source 4 second. With n = 3 the reference already
            // fills channel 3, so component 4 comes from source 4.
            const VSSOURCE_tag& s = k < n + 1 ? W->src[3] : W->src[4];
            into(k, s, s.swizzle[0]);
        }
    } else {
        packed = false;
    }
    e.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0) | SCM_OPMASK_SRC(1);
    destReg(&e, SCM_HK_NULL, 0, 0x7u);
    // Returns before the relative slots are cleared, because in this case the companion still
    // reads the operands it copied from V.
    if (keepSources)
        return 1;
    for (u32 i = SCM_HIR_SLOT_REL_LAST; i < SCM_HIR_SLOTS; ++i)
        e.src[i] = VSSOURCE_tag{};
    if (!packed) {
        e.src[0] = nullSource();
        e.src[1] = nullSource();
        return 1;
    }
    // One bit for each component past the fourth, used to pick the lanes. c = 5 gives m = 1 and
    // lanes (0, 1, 0, 1); c = 6 or more gives (0, 1, 2, 3). Component 9 and up repeat this for the
    // second register after the shift by 4.
    const u32 m = (1u << (c - 4 > 31 ? 31 : c - 4)) - 1u;
    e.src[0] = scmTempSource_krv(t1, 0, m & 1u, m & 2u, m & 3u);
    if (t2 != SCM_NONE) {
        const u32 m2 = m >> 4;
        e.src[1] = scmTempSource_krv(t2, 0, m2 & 1u, m2 & 2u, m2 & 3u);
    } else {
        e.src[1] = nullSource();
    }
    return 1;
}

// Marks channels 1 .. n-1 of the input slot an address register reads used
// like its channel 0.
void mapInputChannels(SCM_SHADER_INFO_KRV* sh, const VSSOURCE_tag& a, u32 n) {
    // Other kinds of address register have no entry in the input map.
    if (a.regKind != SCM_HK_INPUT && a.regKind != SCM_HK_ADDR_TEXTURE)
        return;
    const u32 v = sh->versionToken;
    const bool ps = scmShaderType_krv(sh) == SCM_TYPE_PIXEL;
    // The map is indexed by slot rather than by register number. Pixel shaders in the version
    // range tested below shift texture registers by 2, and version 0xFFFF0200 shifts input
    // registers from 2 up by 12.
    u32 slot = a.regNum;
    if (a.regKind == SCM_HK_ADDR_TEXTURE && ps && v >= 0xFFFF0104u && v <= 0xFFFF02FFu)
        slot += 2;
    if (a.regKind == SCM_HK_INPUT && a.regNum >= 2 && ps && v == 0xFFFF0200u)
        slot += 12;
    if (slot >= SCM_IO_SLOTS || n < 2)
        return;
    SCM_IO_CHANNEL_KRV* e = sh->inputMap.entry[slot];
    // Channel 0 is the model for the others, so if it is not in use there is nothing to copy.
    if (!(e[0].flags & SCM_IOF_USED))
        return;
    for (u32 ch = 1; ch < n && ch < 4; ++ch) {
        e[ch].flags |= SCM_IOF_USED;
        e[ch].usage = e[0].usage;
        e[ch].usageIndex = e[0].usageIndex;
    }
}

// Fills the sample instruction at the cursor (not yet inserted); null when
// an operand cannot be mapped. *resultTemp gets the temporary the sample
// writes when the result goes through one.
MIR_INST_KRV* createSampleInst(Read& r, u32* resultTemp) {
    SCM_SHADER_INFO_KRV* sh = r.sh;
    // A local copy, so that redirecting the destination and the address leaves r.V intact for the
    // final result move.
    INSTR_DESCRIPTOR L = r.V;
    L.opcode = r.op;
    L.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0) | (r.idxRes ? SCM_OPMASK_SRC(1) : 0u);
    // A swizzled result or a mask with a hole cannot be written in place. The sample then fills
    // all four channels of a new temporary and scmTextureRead_krv moves the wanted ones
    // afterwards.
    if (r.resultSwz || r.gap) {
        const u32 t = scmNextTmpRegNo_krv(sh);
        destReg(&L, SCM_HK_TEMP, t, 0xFu);
        *resultTemp = t;
    }
    if (r.pack) {
        L.src[0] = scmTempSource_krv(r.A);
        L.src[SCM_HIR_SLOT_REL_LAST] = VSSOURCE_tag{};
    }
    const bool ps = scmShaderType_krv(sh) == SCM_TYPE_PIXEL;
    MIR_INST_KRV* m = *r.cursor;
    scmSetMirOpcodeAndPred_krv(&L, r.op, r.cursor);
    u32 h = 0;
    const u32 vMask = r.V.dst[0].writeMask;
    for (u32 k = 0; k < 4; ++k) {
        if (!(vMask & (1u << k)))
            continue;
        if (scmSetMirDestination_krv(&L, k, r.cursor, sh) == 0)
            return nullptr;
        if (ps && sh->versionToken < 0xFFFF0200u && scmSetMirSource_krv(&L, 0, k, 0, nullptr, r.cursor, sh) == 0)
            return nullptr;
        // Ends as the highest written channel plus one; mask 5 gives 3.
        h = k + 1;
    }
    // The repeat has to cover both the result channels and the address channels, up to four. Mask
    // 5 with c = 2 gives top = 3 and auxValue = 2.
    const u32 top = h > r.c ? h : r.c;
    m->auxValue = (top > 4 ? 4 : top) - 1;
    // Outside pixel shaders the sample must carry a valid predicate, so an unpredicated one gets
    // the always-true register.
    if (!ps && !m->pred[0].valid) {
        m->pred[0].reg = SCM_PRED_ALWAYS;
        m->pred[0].valid = 1;
    }
    if (scmSetMirDestination_krv(&L, 0, r.cursor, sh) == 0 || scmSetMirSource_krv(&L, 0, 0, 0, nullptr, r.cursor, sh) == 0)
        return nullptr;
    mapInputChannels(sh, r.V.src[0], r.n);
    if (r.cubeArray)
        m->mirFlags |= SCM_MIRF(39);
    if (r.idxRes) {
        m->mirFlags2 |= SCM_MIRF2_REL_RESOURCE;
        if (scmSetMirSource_krv(&L, 1, 0, 0, nullptr, r.cursor, sh) == 0)
            return nullptr;
    }
    if (r.idxSamp)
        m->mirFlags2 |= SCM_MIRF2_REL_SAMPLER;
    const VSSOURCE_tag& res = r.V.src[1];
    if (res.regKind == SCM_HK_UAV || res.regKind == SCM_HK_TGSM) {
        // These resources are named by an immediate source instead of the texture word: register 2
        // with mask 15 gives (32 | 15) << 10 = 48128. The function returns early, so no texture
        // word is built for them.
        const u32 v = ((res.regNum << 4) | (L.dst[0].writeMask & 15u)) << 10;
        L.src[1] = scmImmSource_krv(v, v, v, v);
        L.dst[0].writeMask = 1;
        L.operandMask |= SCM_OPMASK_SRC(1);
        if (scmSetMirSource_krv(&L, 1, 0, 0, nullptr, r.cursor, sh) == 0)
            return nullptr;
        m->dstWriteMask = 1;
        return m;
    }
    const u32 c = r.c;
    const u32 sampler = (r.passedOp == EU_OP_SAMP_LD && (sh->compileState->stateFlags & SCM_STF_SAMPLE_MS))
                            ? 0u : (r.V.src[2].regNum & 0xFFu);
    u32 channels = L.dst[0].writeMask & 15u;
    if (r.resultSwz) {
        // The sample has to fetch the components the swizzle reads, not the channels finally
        // written: writing x from component w needs channel mask 8. The repeat is widened to all
        // four channels to match.
        channels = scmMaskedSwizzleToWriteMask_krv(r.V.src[2].swizzle, vMask) & 15u;
        m->auxValue = 3;
    }
    // Packs the channels in bits 0 to 3, the resource from bit 4, the sampler from bit 12 and the
    // component count minus one from bit 24. Mask 15, resource 2, sampler 1 and c = 3 give
    // 0x0200102F.
    m->texWord = channels | ((res.regNum & 0xFFu) << 4) | (sampler << 12) | ((c < 5 ? c - 1 : 3u) << 24);
    // Tests the opcode that was passed in, because op may already be a substituted form. Opcodes
    // in this range also carry a component selection in bits 22 and 23.
    const u32 low = r.passedOp & 0xFFFFu;
    if (low >= 0x0F80u && low <= 0x0FE0u)
        m->texWord |= (res.swizzle[0] & 3u) << 22;
    // Records which address channels are read, at most four; c = 3 gives mask 7.
    m->mirFlags = (m->mirFlags & ~SCM_MIRF_CHAN_MASK) | ((u64)(((1u << (c > 4 ? 4 : c)) - 1u) & 15u) << SCM_MIRF_CHAN_SHIFT);
    return m;
}

// Immediate fields of the sample: LOD, sample index or texel offsets.
void setImmediateFields(Read& r, MIR_INST_KRV* m) {
    const u32 offsets = scmHirTexelOffsets(r.W);
    const u32 valid = 1u << 9;
    auto fields = [](u32 f0, u32 f1, u32 f2) { return ((f0 & 15u) << 10) | ((f1 & 15u) << 14) | ((f2 & 15u) << 18); };
    // The three immediate forms are tested before the offsets, as they share the same bits. A
    // level replaces its operand only when there are no offsets, so the two do not meet.
    if (r.op == EU_OP_SAMP_L_IMM && r.imm) {
        const VSSOURCE_tag& l = r.V.src[3];
        float f;
        const u32 bits = l.imm[l.swizzle[0] & 3u];
        __builtin_memcpy(&f, &bits, 4);
        const u32 v = scmTexture2CfloatTo5Dot8_krv(f);
        // The low 12 bits go to bits 10 to 21 and the sign to bit 22. A level of 2.5 is 640, or
        // 0x280, and gives 0xA0200 together with the valid bit.
        m->texImm = valid | fields(v, v >> 4, v >> 8) | (((v >> 12) & 1u) << 22);
    } else if (r.op == EU_OP_SAMP_LD2DMS_IMM && r.imm) {
        m->texImm = valid | fields(r.V.src[2].imm[0], 0, 0);
    } else if (r.op == EU_OP_SAMP_LD_IMM && r.imm) {
        m->texImm = valid;
    } else if (offsets != 0) {
        m->texImm = valid | fields(offsets, offsets >> 4, offsets >> 8);
    } else {
        m->texImm = 0;
    }
}

}  // namespace


// ---------------------------------------------------------------------------
// Address rewrites.
// ---------------------------------------------------------------------------
namespace {

// Source k := lane `lane` of `s` in every channel (4: s's own swizzle), not relative.
void srcLane(INSTR_DESCRIPTOR* w, u32 k, const VSSOURCE_tag& s, u32 lane = 4) {
    // Goes through the swizzle of s: lane 0 of a .zyxw operand reads component 2. Lane 4 keeps the
    // whole swizzle.
    srcOf(w, k, s, lane < 4 ? (s.swizzle[lane] & 3u) : 4u);
    w->src[k].relFlags = 0;
}

INSTR_DESCRIPTOR flagged(const INSTR_DESCRIPTOR* base, u32 sources, bool mirf0) {
    INSTR_DESCRIPTOR w = scmStepDescriptor_krv(base, sources);
    w.instFlags = (w.instFlags & ~SCM_HIRF_MIRF0) | (mirf0 ? SCM_HIRF_MIRF0 : 0u);
    return w;
}

// From major version 4 the declared dimension decides, and for version 3 the sampler type. Lower
// versions are never treated as cubes here.
bool isCube(SCM_SHADER_INFO_KRV* sh, const INSTR_DESCRIPTOR* W, u32 dim) {
    const u32 major = majorOf(sh);
    if (major > 3)
        return dim == SCM_RESDIM_CUBE || dim == SCM_RESDIM_CUBEARRAY;
    return major == 3 && scmDx9SamplerType_krv(sh, W->src[2].regNum) == 3;
}

// The major axis of a cube address: T.x = max(|x|, |y|, |z|), T.y = 1 / T.x;
// the address becomes U = a * T.y (w copied for cube arrays and projected reads).
u32 calcTexCubeMajor(Read& r, u32 dim) {
    // For the address (2, -4, 1) this gives T.x = 4, T.y = 0.25 and U = (0.5, -1, 0.25). It
    // returns T for calcTexCubeDeriv, or SCM_NONE when the read is not a cube.
    INSTR_DESCRIPTOR* W = r.W;
    SCM_SHADER_INFO_KRV* sh = r.sh;
    if (!isCube(sh, W, dim))
        return SCM_NONE;
    const VSSOURCE_tag a = W->src[0];
    // Read from the original operand, since srcLane clears relFlags on the sources; flagged passes
    // the bit on to each step.
    const bool f = (a.relFlags & 0x10u) != 0;
    const u32 T = scmNextTmpRegNo_krv(sh), U = scmNextTmpRegNo_krv(sh);
    INSTR_DESCRIPTOR w = flagged(W, 2, f);
    destReg(&w, SCM_HK_TEMP, T, 1);
    srcLane(&w, 0, a, 0);
    srcLane(&w, 1, a, 1);
    w.src[0].modifier = w.src[1].modifier = SCM_SRCMOD_ABS;
    r.ok = r.ok && scm2OP_ALU_krv(r.ci, &w, EU_OP_MAX, r.cursor);
    srcLane(&w, 0, a, 2);
    w.src[0].modifier = SCM_SRCMOD_ABS;
    srcTemp(&w, 1, T, 0, 0, 0, 0);
    r.ok = r.ok && scm2OP_ALU_krv(r.ci, &w, EU_OP_MAX, r.cursor);
    w = flagged(W, 1, f);
    destReg(&w, SCM_HK_TEMP, T, 2);
    srcTemp(&w, 0, T, 0, 0, 0, 0);
    r.ok = r.ok && scmScalar_ALU_krv(r.ci, &w, EU_OP_RCP, r.cursor);
    w = flagged(W, 2, f);
    destReg(&w, SCM_HK_TEMP, U, 7);
    srcLane(&w, 0, a);
    srcTemp(&w, 1, T, 1, 1, 1, 1);
    r.ok = r.ok && scm2OP_ALU_krv(r.ci, &w, EU_OP_FMUL, r.cursor);
    // True for a cube array of major version 4 and up, whose w is the array index, or when control
    // is 1, where processSampleProjection still needs w.
    if (!((majorOf(sh) <= 3 || dim != SCM_RESDIM_CUBEARRAY) && W->control != 1)) {
        w = flagged(W, 1, f);
        destReg(&w, SCM_HK_TEMP, U, 8);
        srcLane(&w, 0, a);
        r.ok = r.ok && scmFMovWorker_krv(r.ci, &w, r.cursor);
    }
    // Later steps, including the copy into V, now see the normalised address.
    W->src[0] = scmTempSource_krv(U);
    W->src[SCM_HIR_SLOT_REL_LAST] = VSSOURCE_tag{};
    return T;
}

// Derivatives of a cube address (quotient rule on the normalised address):
// M.z and M.w take the derivatives of the major coordinate, P.y the
// coordinate itself; the x and y derivative operands become X and Y.
void calcTexCubeDeriv(Read& r, const INSTR_DESCRIPTOR* O, u32 dim, u32 M) {
    if (M == SCM_NONE || (dim != SCM_RESDIM_CUBE && dim != SCM_RESDIM_CUBEARRAY))
        return;
    INSTR_DESCRIPTOR* W = r.W;
    SCM_SHADER_INFO_KRV* sh = r.sh;
    // Must run after calcTexCubeMajor: a is the address before normalisation, taken from O, while
    // U is the normalised one now standing in W.
    const VSSOURCE_tag a = O->src[0], U = W->src[0], Sx = W->src[3], Sy = W->src[4];
    VSSOURCE_tag pred{};
    pred.regKind = SCM_HK_PREDICATE;
    pred.regNum = kPredCube;
    const u32 P = scmNextTmpRegNo_krv(sh);
    auto move = [&](u32 kind, u32 num, u32 mask, const VSSOURCE_tag& s, u32 lane, bool under, bool negate) {
        INSTR_DESCRIPTOR w = scmStepDescriptor_krv(W, 1);
        destReg(&w, kind, num, mask);
        srcLane(&w, 0, s, lane);
        if (under) {
            w.predFlags = SCM_HIRPRED_PRESENT | (negate ? SCM_HIRPRED_NEGATE : 0u);
            w.predReg = kPredCube;
            w.predSwizzle = 0;
        }
        r.ok = r.ok && scmMovWorker_krv(r.ci, &w, r.cursor);
    };
    auto equal = [&](const VSSOURCE_tag& s0, u32 lane0, const VSSOURCE_tag& s1, u32 lane1, bool abs1) {
        INSTR_DESCRIPTOR w = scmStepDescriptor_krv(W, 2);
        w.opcode = 94;
        w.control = SCM_CMP_EQ;
        destReg(&w, SCM_HK_PREDICATE, kPredCube, 1);
        srcLane(&w, 0, s0, lane0);
        srcLane(&w, 1, s1, lane1);
        if (abs1)
            w.src[1].modifier = SCM_SRCMOD_ABS;
        r.ok = r.ok && scmSetpWorker_krv(r.ci, &w, r.cursor);
    };
    const VSSOURCE_tag m = scmTempSource_krv(M), p = scmTempSource_krv(P);
    // Saves the predicate register in P.x because the comparisons below overwrite it; it is
    // restored after the quotients.
    move(SCM_HK_TEMP, P, 1, pred, 0, false, false);
    for (u32 k = 0; k < 3; ++k) {
        // Selects the axis whose absolute value equals the major value, then moves its derivatives
        // and signed coordinate under that predicate. For (2, -4, 1) the second pass matches. On a
        // tie the later axis wins, since its moves come last.
        equal(m, 0, a, k, true);
        move(SCM_HK_TEMP, M, 4, Sx, k, true, false);
        move(SCM_HK_TEMP, M, 8, Sy, k, true, false);
        move(SCM_HK_TEMP, P, 2, a, k, true, false);
    }
    // True when the major coordinate is not negative, because P.y keeps the sign that M.x has
    // lost. This picks between the two forms of the multiply-add below.
    equal(m, 0, p, 1, false);
    auto quotient = [&](const VSSOURCE_tag& s, u32 mLane) {
        const u32 X = scmNextTmpRegNo_krv(sh);
        // Both passes write X under opposite predicates, so one of them takes effect. For address
        // (4, 2, 1) and derivative (1, 0, 0), U is (1, 0.5, 0.25), and the first pass followed by
        // the multiply by 1/4 gives (0, -0.125, -0.0625).
        for (u32 neg = 0; neg < 2; ++neg) {
            INSTR_DESCRIPTOR w = scmStepDescriptor_krv(W, 3);
            destReg(&w, SCM_HK_TEMP, X, 7);
            srcLane(&w, 0, U);
            srcTemp(&w, 1, M, mLane, mLane, mLane, mLane);
            w.src[1].modifier = SCM_SRCMOD_NEG;
            srcLane(&w, 2, s);
            if (neg)
                w.src[2].modifier = scmNegateModifier_krv(w.src[2].modifier);
            w.predFlags = SCM_HIRPRED_PRESENT | (neg ? SCM_HIRPRED_NEGATE : 0u);
            w.predReg = kPredCube;
            w.predSwizzle = 0;
            r.ok = r.ok && scm3OP_ALU_krv(r.ci, &w, EU_OP_FMAD, r.cursor);
        }
        INSTR_DESCRIPTOR w = scmStepDescriptor_krv(W, 2);
        destReg(&w, SCM_HK_TEMP, X, 7);
        srcTemp(&w, 0, X);
        srcTemp(&w, 1, M, 1, 1, 1, 1);
        r.ok = r.ok && scm2OP_ALU_krv(r.ci, &w, EU_OP_FMUL, r.cursor);
        return X;
    };
    const u32 X = quotient(Sx, 2), Y = quotient(Sy, 3);
    move(SCM_HK_PREDICATE, kPredCube, 1, p, 0, false, false);
    // Y replaces source 4, and packing reads the reference value from lane 3 of that operand, so
    // it has to be carried over.
    if (r.op == EU_OP_SAMP_C_D || O->opcode == 659)
        move(SCM_HK_TEMP, Y, 8, Sy, 3, false, false);
    W->src[3] = scmTempSource_krv(X);
    W->src[4] = scmTempSource_krv(Y);
    W->src[SCM_HIR_SLOT_REL_LAST + 3] = W->src[SCM_HIR_SLOT_REL_LAST + 4] = VSSOURCE_tag{};
}

// DX9 rectangle texture: the address scaled by the size constant c[248 + s].
void processSampleRect(Read& r) {
    INSTR_DESCRIPTOR& V = r.V;
    const u32 T = scmNextTmpRegNo_krv(r.sh);
    INSTR_DESCRIPTOR w = scmStepDescriptor_krv(&V, 2);
    destReg(&w, SCM_HK_TEMP, T, 3);
    // Only x and y are computed, which is all a rectangle address uses. The result replaces the
    // address in V, while W keeps the old one.
    srcLane(&w, 0, V.src[0]);
    w.src[1] = VSSOURCE_tag{};
    w.src[1].regKind = SCM_HK_CONST;
    w.src[1].regNum = 248 + r.W->src[1].regNum;
    for (u32 c = 0; c < 4; ++c)
        w.src[1].swizzle[c] = c;
    r.ok = r.ok && scm2OP_ALU_krv(r.ci, &w, EU_OP_FMUL, r.cursor);
    V.src[0] = scmTempSource_krv(T);
    V.src[SCM_HIR_SLOT_REL_LAST] = VSSOURCE_tag{};
}

// DX10 rectangle texture: the address divided by the size the resource
// element of the information buffer holds.
void processDx10SampleRect(Read& r) {
    INSTR_DESCRIPTOR& V = r.V;
    SCM_SHADER_INFO_KRV* sh = r.sh;
    const u32 t = r.W->src[1].regNum;
    // Asks for the resource element rather than a multisample slot; this call also lays out the
    // information buffer if nothing has done so yet.
    const u32 slot = GetCBIndexOfMSTSharp(r.ci, r.W, SCM_HK_ADDR_TEXTURE, t, 1, 0) + sh->resInfoBase;
    if (t < SCM_RESOURCE_DECLS) {
        // Records that the shader reads the size of this resource: t = 37 sets bit 5 of word 1 in
        // both masks.
        sh->sizeQueryMask[0][t / 32] |= 1u << (t % 32);
        sh->sizeQueryMask[1][t / 32] |= 1u << (t % 32);
    }
    const u32 T = scmNextTmpRegNo_krv(sh);
    INSTR_DESCRIPTOR w = scmStepDescriptor_krv(&V, 2);
    destReg(&w, SCM_HK_TEMP, T, 3);
    w.src[0] = VSSOURCE_tag{};
    w.src[0].regKind = SCM_HK_CONSTANT_BUFFER;
    w.src[0].index2 = SCM_RESINFO_CB;
    w.src[0].regNum = slot;
    for (u32 c = 0; c < 4; ++c)
        w.src[0].swizzle[c] = c;
    w.src[1] = scmImmSource_krv(kResInfoFloat, kResInfoFloat, kResInfoFloat, kResInfoFloat);
    // The stored size is an integer, so it is converted to float before the division.
    r.ok = r.ok && scm2OP_ALU_krv(r.ci, &w, EU_OP_FXTFL, r.cursor);
    w = scmStepDescriptor_krv(&V, 2);
    w.opcode = 128;
    destReg(&w, SCM_HK_TEMP, T, 3);
    w.src[0] = V.src[0];
    w.src[0].swizzle[0] = 0;
    w.src[0].swizzle[1] = 1;
    w.src[0].swizzle[2] = w.src[0].swizzle[3] = 2;
    w.src[0].modifier = 0;
    w.src[0].relFlags = 0;
    srcTemp(&w, 1, T);
    r.ok = r.ok && scmDivWorker_krv(r.ci, &w, r.cursor);
    V.src[0] = scmTempSource_krv(T, 0, 1, 2, 2);
    V.src[SCM_HIR_SLOT_REL_LAST] = VSSOURCE_tag{};
}

// DX9 projected read: the address divided by its w; an extra operand taken
// from the address (texc's compare value) reads the projected address too.
void processSampleProjection(Read& r) {
    INSTR_DESCRIPTOR& V = r.V;
    const u32 T = scmNextTmpRegNo_krv(r.sh);
    // The reciprocal goes to T.w first and then scales the other three: (2, 4, 6, 2) gives T.w =
    // 0.5 and T.xyz = (1, 2, 3).
    INSTR_DESCRIPTOR w = flagged(&V, 1, true);
    destReg(&w, SCM_HK_TEMP, T, 8);
    srcLane(&w, 0, V.src[0], 3);
    r.ok = r.ok && scmScalar_ALU_krv(r.ci, &w, EU_OP_RCP, r.cursor);
    w = flagged(&V, 2, true);
    destReg(&w, SCM_HK_TEMP, T, 7);
    srcLane(&w, 0, V.src[0]);
    srcTemp(&w, 1, T, 3, 3, 3, 3);
    r.ok = r.ok && scm2OP_ALU_krv(r.ci, &w, EU_OP_FMUL, r.cursor);
    V.src[0] = scmTempSource_krv(T);
    V.src[SCM_HIR_SLOT_REL_LAST] = VSSOURCE_tag{};
    // Only the register changes and the swizzle stays, so a compare value taken from z now reads
    // the projected z, which is 3 in the example above.
    V.src[3].regKind = SCM_HK_TEMP;
    V.src[3].regNum = T;
    V.src[3].index2 = 0;
    V.src[3].relFlags = 0;
}

// The address temporary from the coordinate cache: the cached one when the
// same operand was packed in the same block of the same routine.
u32 addressTemp(Read& r) {
    SCM_COMPILE_STATE_KRV* s = r.sh->compileState;
    u32* cc = s->coordCache;
    const VSSOURCE_tag& a = r.V.src[0];
    const INSTR_DESCRIPTOR* W = r.W;
    // A hit reuses the register, not the address in it: the caller moves the address again each
    // time, so a coordinate register that has changed since is still read correctly.
    bool hit = cc[kCValid] && cc[kCKind] == a.regKind && cc[kCNum] == a.regNum && cc[kCBlock] == W->blockIndex &&
               s->coordCacheRoutine == W->routineIndex;
    for (u32 l = 0; l < 4 && hit; ++l)
        hit = cc[kCSwz + l] == a.swizzle[l];
    if (hit) {
        // Lets movSingleChannel compare against the immediates left by the earlier read.
        cc[kCReused] = 1;
        return cc[kCTemp];
    }
    const u32 t = scmNextTmpRegNo_krv(r.sh);
    scmMarkLongLivedTemp_krv(r.sh, t);   // a later read in the block may reuse it
    cc[kCKind] = a.regKind;
    cc[kCNum] = a.regNum;
    for (u32 l = 0; l < 4; ++l) {
        cc[kCSwz + l] = a.swizzle[l];
        // A new register holds no immediates yet, so nothing from the previous entry may match.
        cc[kCImm + l] = kNoCache;
    }
    cc[kCTemp] = t;
    cc[kCBlock] = W->blockIndex;
    s->coordCacheRoutine = W->routineIndex;
    cc[kCValid] = 1;
    cc[kCReused] = 0;
    return t;
}

}  // namespace

u32 scmSampleExWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* desc, MIR_INST_KRV** cursor) {
    (void)ci;
    // Fails when none of the mask bits 0, 3 and 4 is set, before the instruction at the cursor is
    // touched.
    if ((desc->operandMask & 25u) == 0)
        return 0;
    SCM_SHADER_INFO_KRV* sh = desc->shader;
    INSTR_DESCRIPTOR w = *desc;
    w.predSwizzle &= 3u;
    // Fills the instruction at the cursor and then inserts it. Callers therefore fetch *cursor
    // before the call when they want to set its link and texture fields.
    MIR_INST_KRV* m = *cursor;
    scmSetMirOpcodeAndPred_krv(&w, EU_OP_SAMP_EX, cursor);
    if (scmSetMirDestination_krv(&w, 0, cursor, sh) == 0 || scmSetMirSource_krv(&w, 0, 0, 0, nullptr, cursor, sh) == 0 ||
        scmSetMirSource_krv(&w, 1, 0, 0, nullptr, cursor, sh) == 0)
        return 0;
    (void)m;
    return scmInsertMirInst_krv(cursor, sh, nullptr, 0) == SCM_OK ? 1u : 0u;
}

// W is the working descriptor and is changed on the way; O supplies the operands from before the
// rewrites. Passing n = 0 derives the address components from the resource. Returns 1, or 0 as
// soon as a step fails, and instructions emitted before that are not taken back.
u32 scmTextureRead_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* W, const INSTR_DESCRIPTOR* O,
                       MIR_INST_KRV** cursor, u32 n) {
    SCM_SHADER_INFO_KRV* sh = W->shader;
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    Read r{};
    r.ci = ci;
    r.sh = sh;
    r.W = W;
    r.cursor = cursor;
    const u32 major = majorOf(sh);
    r.sm4 = major > 3;
    // 1-2: the address in place, indexed resource and sampler operands into registers.
    const u32 writeMask = W->dst[0].writeMask;
    (void)scmMirGenericImmPatch_krv(ci, W, 0, cursor);
    // The patch works on the descriptor itself, so the mask is put back to what the instruction
    // asked for.
    W->dst[0].writeMask = writeMask;
    // Noted before the patch turns the indexed operand into a register, because later steps still
    // need to know that the read was indexed.
    r.idxRes = (W->src[1].relFlags & SCM_REL_RELATIVE) != 0;
    if (r.idxRes)
        (void)scmMirSrcIndexTSharpSSharpPatch_krv(ci, W, 1, cursor);
    r.idxSamp = (W->src[2].relFlags & SCM_REL_RELATIVE) != 0;
    if (r.idxSamp)
        (void)scmMirSrcIndexTSharpSSharpPatch_krv(ci, W, 2, cursor);
    // Rebuilt from the operands, since scmGetTexCoordSize_krv and scmResourceDimOfSource_krv use
    // this flag to choose resourceDim over a declaration.
    W->instFlags = (W->instFlags & ~(SCM_HIRF_INDEXED_RESOURCE | SCM_HIRF_INDEXED_SAMPLER)) |
                   (r.idxRes ? SCM_HIRF_INDEXED_RESOURCE : 0u) | (r.idxSamp ? SCM_HIRF_INDEXED_SAMPLER : 0u);
    // 3: cube arrays and buffers.
    u32 dim = 0;
    if (r.idxRes)
        dim = W->resourceDim;
    else if (r.sm4 && W->src[1].regKind == SCM_HK_ADDR_TEXTURE && W->src[1].regNum < SCM_RESOURCE_DECLS)
        dim = sh->resourceDecl[W->src[1].regNum].dimension;
    r.cubeArray = dim == SCM_RESDIM_CUBEARRAY;
    r.buffer = dim == SCM_RESDIM_BUFFER;
    r.passedOp = W->opcode;
    r.op = W->opcode;
    // 4: cube addresses.
    if (major >= 3) {
        const u32 M = calcTexCubeMajor(r, dim);
        if (O->opcode == 201 || O->opcode == 659)
            calcTexCubeDeriv(r, O, dim, M);
    }
    if (!r.ok)
        return 0;
    // 5-7: address components, opcode substitution, operand counts.
    r.n = n != 0 ? n : scmGetTexCoordSize_krv(sh, W);
    n = r.n;
    const bool v17 = ci->hwVariant == SCM_HW_VARIANT_PLAIN;
    // Texel offsets rule out an immediate level because both are stored in the same bits of
    // texImm.
    const bool immLod = W->src[3].regKind == SCM_HK_IMMEDIATE && scmHirTexelOffsets(W) == 0;
    u32& op = r.op;
    // The two-component forms are chosen only for the plain hardware variant; the immediate forms
    // further down do not depend on it.
    if (r.sm4 && v17) {
        if (op == EU_OP_SAMP && n < 3)
            op = EU_OP_SAMP_2C;
        else if (op == EU_OP_SAMP_GTH4 && n == 2)
            op = SCM_SAMP_GATHER_2C;
    }
    if (r.sm4) {
        if (op == EU_OP_SAMP_LD2DMS && n == 2 && immLod) {
            op = EU_OP_SAMP_LD2DMS_IMM;
            r.imm = true;
        } else if (op == EU_OP_SAMP_L && n == 2 && immLod) {
            op = EU_OP_SAMP_L_IMM;
            r.imm = true;
        }
    }
    if (major == 2 || major == 3) {
        const u32 type = scmDx9SamplerType_krv(sh, W->src[2].regNum);
        if (v17 && op == EU_OP_SAMP && (type == 2 || type == 5 || n <= 2))
            op = EU_OP_SAMP_2C;
        if (op == EU_OP_SAMP_L && n == 2 && immLod) {
            op = EU_OP_SAMP_L_IMM;
            r.imm = true;
        }
    }
    // A buffer load needs one of the low 12 hardware flags to take the immediate form.
    if (r.sm4 && op == EU_OP_SAMP_LD && n == 1 && r.buffer && (ci->hwFlags & 0xFFFu)) {
        op = EU_OP_SAMP_LD_IMM;
        r.imm = true;
    }
    {
        // Counted with the substituted opcode so that an operand turned into an immediate is not
        // packed as well: a 2D read with a level has c = 3, but only 2 in the immediate form.
        INSTR_DESCRIPTOR probe = *W;
        probe.opcode = op;
        r.c = scmGetSampleComponents_krv(sh, &probe, r.sm4, n);
    }
    // The integer division drops the reference value: a 2D compare with derivatives has c = 7 and
    // n = 2, so d = 5 / 2 = 2.
    r.d = (op == EU_OP_SAMP_G || op == EU_OP_SAMP_C_D) ? (r.c - n) / 2 : 0;
    r.V = *W;
    r.V.opcode = op;
    INSTR_DESCRIPTOR& V = r.V;
    // 8: rectangle textures and projection.
    if (W->src[1].regKind == SCM_HK_SAMPLER && scmDx9SamplerType_krv(sh, W->src[1].regNum) == 5)
        processSampleRect(r);
    else if (r.sm4 && W->src[1].regKind == SCM_HK_ADDR_TEXTURE && dim == SCM_RESDIM_RECT)
        processDx10SampleRect(r);
    if (scmShaderType_krv(sh) == SCM_TYPE_PIXEL && !r.sm4 && W->control == 1)
        processSampleProjection(r);
    if (!r.ok)
        return 0;
    // 9-11: write-mask gap, packing, result swizzle.
    r.gap = hasGap(writeMask);
    // A reference, so the checks below see the address as left by the rectangle and projection
    // steps.
    const VSSOURCE_tag& a = V.src[0];
    // The sample reads its address channels from x upward, so an address such as .yx has to be
    // copied into order. A count outside 1 to 4 is also treated as out of order.
    bool inOrder = n >= 1 && n <= 4;
    for (u32 l = 0; l < n && inOrder; ++l)
        inOrder = (a.swizzle[l] & 3u) == l;
    if (a.regKind == SCM_HK_INPUT || a.regKind == SCM_HK_CONST || !inOrder)
        r.pack = true;
    else if ((r.sm4 || ci->apiVersion == 0x40000u) && isSampleWord(op, {EU_OP_SAMP_B, EU_OP_SAMP_C, EU_OP_SAMP_C_LZ}))
        r.pack = true;
    else
        r.pack = isSampleWord(op, {EU_OP_SAMP_L, EU_OP_SAMP_G, EU_OP_SAMP_LD, EU_OP_SAMP_LDS}) || r.c != n;
    for (u32 k = 0; k < 4; ++k)
        if ((writeMask & (1u << k)) && (V.src[2].swizzle[k] & 3u) != k)
            r.resultSwz = true;
    // 12: the address temporary.
    if (r.pack) {
        r.A = addressTemp(r);
        // Emitted on a cache hit too, so the register holds the current coordinates. The mask
        // covers the address only: n = 2 gives 3, leaving z and w for the extra operands.
        if (scmMovToTemp_krv(ci, &V, V.src[0], cursor, n >= 4 ? 15u : (1u << n) - 1u, r.A) == SCM_NONE)
            return 0;
        for (u32 l = 0; l < n && l < 4; ++l)
            s->coordCache[kCImm + l] = kNoCache;
    }
    // 13: derivative operands that need a register of their own.
    if (op == EU_OP_SAMP_G || op == EU_OP_SAMP_C_D) {
        for (u32 k = 3; k <= 4; ++k) {
            const VSSOURCE_tag& d = W->src[k];
            bool identity = true;
            for (u32 l = 0; l < 4; ++l)
                identity = identity && (d.swizzle[l] & 3u) == l;
            if (!identity || d.regKind == SCM_HK_INPUT || d.regKind == SCM_HK_CONST) {
                // Copies all four lanes, because lane 3 of the y derivative may hold the reference
                // value.
                const u32 t = scmMovToTemp_krv(ci, W, d, cursor, 0xFu, SCM_NONE);
                if (t == SCM_NONE)
                    return 0;
                (k == 3 ? r.Dx : r.Dy) = t;
            }
        }
    }
    // 14: extra operands.
    packToTexCoord(r);
    // The companion is only described here. The moves that load its registers must come before the
    // sample, while the companion instruction itself follows it.
    INSTR_DESCRIPTOR companion{};
    const u32 E = packToSampleEx(r, &companion);
    if (!r.ok)
        return 0;
    // 15: the sample.
    u32 resultTemp = SCM_NONE;
    MIR_INST_KRV* m = createSampleInst(r, &resultTemp);
    if (m == nullptr || scmInsertMirInst_krv(cursor, sh, nullptr, 0) != SCM_OK)
        return 0;
    // The end of the instruction group so far; a companion for indexed operands is linked behind
    // it.
    MIR_INST_KRV* last = m;
    // 16: the SAMP_EX companion.
    if (E) {
        // Fetched before the worker runs: this is the instruction it will fill and insert.
        MIR_INST_KRV* x = *cursor;
        m->mirFlags |= SCM_MIRF_GROUP_NEXT | SCM_MIRF_GROUP_JOINED;
        m->groupLeader = x;
        x->groupBack = m;
        // The repeat covers components 5 and up: c = 7 gives 2, and more than 8 components give
        // the full 3.
        x->auxValue = r.c <= 8 ? r.c - 5 : 3u;
        x->texWord = (x->texWord & ~0x0300000Fu) | ((x->auxValue & 3u) << 24);
        const u32 off = scmHirTexelOffsets(W);
        // With a companion the texel offsets are placed here as well, in bits 10 to 21.
        x->texImm = (x->texImm & ~(0xFFFu << 10)) | ((off & 0xFFFu) << 10);
        if (scmShaderType_krv(sh) != SCM_TYPE_PIXEL && !x->pred[0].valid) {
            x->pred[0].reg = SCM_PRED_ALWAYS;
            x->pred[0].valid = 1;
        }
        if (scmSampleExWorker_krv(ci, &companion, cursor) == 0)
            return 0;
        last = x;
    }
    // 17: immediate fields, or the companion of indexed operands.
    if (!r.idxRes && !r.idxSamp) {
        setImmediateFields(r, m);
    } else {
        INSTR_DESCRIPTOR e = V;
        e.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0) | SCM_OPMASK_SRC(1);
        destReg(&e, SCM_HK_NULL, 0, 1);
        for (u32 i = SCM_HIR_SLOT_REL_LAST; i < SCM_HIR_SLOTS; ++i)
            e.src[i] = VSSOURCE_tag{};
        // Source 0 carries the resource index register and source 1 the sampler index register;
        // the one that is not indexed becomes a null source.
        e.src[0] = r.idxRes ? W->src[1] : nullSource();
        e.src[1] = r.idxSamp ? W->src[2] : nullSource();
        e.src[0].relFlags = e.src[1].relFlags = 0;
        MIR_INST_KRV* x = *cursor;
        // Linked behind the SAMP_EX companion if there is one, else behind the sample, whereas
        // groupBack points at the sample in either case.
        last->mirFlags |= SCM_MIRF_GROUP_NEXT | SCM_MIRF_GROUP_JOINED;
        last->groupLeader = x;
        x->groupBack = m;
        if (scmSampleExWorker_krv(ci, &e, cursor) == 0)
            return 0;
    }
    // 18: the result into place.
    if (r.gap || r.resultSwz) {
        INSTR_DESCRIPTOR w = scmStepDescriptor_krv(&V, 1);
        w.dst[0] = V.dst[0];
        // Only the channels asked for are written, each taken from the temporary through the
        // swizzle of source 2.
        w.dst[0].writeMask = writeMask;
        w.src[0] = scmTempSource_krv(resultTemp, V.src[2].swizzle[0] & 3u, V.src[2].swizzle[1] & 3u,
                                     V.src[2].swizzle[2] & 3u, V.src[2].swizzle[3] & 3u);
        // In this case the swizzle of source 2 is not used: the lanes follow from the write mask,
        // and the sample's own channel mask is narrowed to the same channels.
        if (r.passedOp == EU_OP_SAMP_C && ci->apiVersion == 0x40000u) {
            const u32 packed = scmWriteMaskToSwizzle_krv(writeMask);
            for (u32 l = 0; l < 4; ++l)
                w.src[0].swizzle[l] = (packed >> (2 * l)) & 3u;
            m->texWord = (m->texWord & ~15u) | (writeMask & 15u);
        }
        w.src[SCM_HIR_SLOT_REL_LAST] = VSSOURCE_tag{};
        w.dst[0].relative = V.dst[0].relative;
        // The relative operand of the destination goes with it, since the step descriptor was
        // built without one.
        w.src[SCM_HIR_SLOT_REL_DST] = V.src[SCM_HIR_SLOT_REL_DST];
        if (scmMovWorker_krv(ci, &w, cursor) == 0)
            return 0;
    }
    // 19: usage.
    const VSSOURCE_tag& res = O->src[1];
    if (res.regKind == SCM_HK_UAV) {
        sh->uavSampledMask |= (u8)(1u << (res.regNum & 7u));
    } else if (res.regKind == SCM_HK_TGSM) {
        sh->smUsedMask |= 1u << (res.regNum & 31u);
    } else if (r.idxRes) {
        // The index is known only when the shader runs, so the highest declared resource with a
        // binding is taken as the upper limit.
        u32 top = 0;
        for (u32 i = 0; i < SCM_RESOURCE_DECLS; ++i)
            if (sh->resourceDecl[i].binding[0] != SCM_NONE)
                top = i;
        sh->maxResourceIndex = top;
    } else if (res.regNum > sh->maxResourceIndex) {
        sh->maxResourceIndex = res.regNum;
    }
    return 1;
}
