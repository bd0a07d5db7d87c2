// DX9 pixel-shader texture translators: the shader-model 1.x addressing
// family (tex, texcoord, texkill, the bump-environment and register-read
// forms, the matrix forms with their pad records, the depth forms), the
// shader-model 2/3 texld family, texc and texldlc, and the DX10 discard,
// which shares texkill's kill through the pixel-alive predicate.

#include "scm_dispatch_names.gen.h"
#include "scm_emit.h"
#include "scm_operand_patch.h"
#include "scm_outputs.h"
#include "scm_regmap.h"
#include "scm_texture.h"
#include "vog_format.h"

namespace {

// Translates texture and kill instructions in two stages. A check, which takes no cursor, returns
// 1 when the version token and register kinds fit; the matching worker then emits at the cursor,
// and 0 from either means failure. Workers break an instruction into step descriptors for the
// shared arithmetic workers, and samples end in scmTextureRead_krv. The matrix forms depend on
// order: pad rows store their sources in the compile state, then the closing row reads them and
// sets the count back to 0. Kills share one pixel-alive predicate that accumulates from one kill
// to the next.
constexpr u32 kDx9IfC = 41;
// These tokens differ in their low half alone, so a plain unsigned comparison orders the versions:
// 0xFFFF0103 (1.3) lies below kPs14, and a 2.x token with a non-zero minor byte lies between kPs20
// and kPs30.
constexpr u32 kPs14 = 0xFFFF0104u, kPs20 = 0xFFFF0200u, kPs30 = 0xFFFF0300u;
constexpr u32 kTexCoordInput = 39;     // the interpolated coordinate of a texture stage
// kPredKill gathers the result over texkill's channels; kPredKill2 takes a further channel's test,
// or the test of a discard. kPredAlive is read as well as written by a kill, so it must hold a
// value before the first one.
constexpr u32 kPredKill = 4101, kPredKill2 = 4102, kPredAlive = 4608;
constexpr u32 kBumpMatrix = 226, kLuminance = 234;
constexpr u32 kFloatOne = 0x3F800000u;

u32 version(const INSTR_DESCRIPTOR* hir) { return hir->shader->versionToken; }
bool ps1x(const INSTR_DESCRIPTOR* hir) { return version(hir) < kPs14; }   // 1.0-1.3

// The destination of a texture instruction as the shader wrote it (the
// destination patch may have redirected the working copy's destination
// into a temporary); its number is the texture stage of the 1.x forms.
const VSDESTINATION_tag& original(const INSTR_DESCRIPTOR* hir) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    // The pool entry with this descriptor's index is taken as the original only if it is a
    // different object that agrees in index, opcode and shader. Otherwise the descriptor's own
    // destination is used, so a copy whose opcode was changed gets its own destination back.
    const INSTR_DESCRIPTOR* o = static_cast<const INSTR_DESCRIPTOR*>(scmGetElementFromIndex_krv(&sh->hirPool, hir->poolIndex));
    if (o != nullptr && o != hir && o->poolIndex == hir->poolIndex && o->opcode == hir->opcode && o->shader == sh)
        return o->dst[0];
    return hir->dst[0];
}
// The number comes from the original destination because a redirected copy would give the number
// of the temporary, which says nothing about the stage.
u32 stageOf(const INSTR_DESCRIPTOR* hir) { return original(hir).regNum; }

VSSOURCE_tag reg(u32 kind, u32 num, u32 sx = 0, u32 sy = 1, u32 sz = 2, u32 sw = 3) {
    // Value-initialised, so the modifier, the relative addressing and the second index start at
    // zero; a caller that needs one of them sets it afterwards.
    VSSOURCE_tag s{};
    s.regKind = kind;
    s.regNum = num;
    s.swizzle[0] = sx;
    s.swizzle[1] = sy;
    s.swizzle[2] = sz;
    s.swizzle[3] = sw;
    return s;
}

void dest(INSTR_DESCRIPTOR* w, u32 kind, u32 num, u32 mask, u32 resultMod = 0) {
    // The whole destination is cleared first, so nothing of an earlier step or of the shader's own
    // instruction carries over. A result modifier has to be passed in explicitly. Mask bit 0 is x
    // and bit 3 is w, so 8 writes w alone.
    w->dst[0] = VSDESTINATION_tag{};
    w->dst[0].regKind = kind;
    w->dst[0].regNum = num;
    w->dst[0].writeMask = mask;
    w->dst[0].resultMod = resultMod;
}

// `s` read through (a, b, c, d) composed with its own swizzle.
VSSOURCE_tag composed(const VSSOURCE_tag& s, u32 a, u32 b, u32 c, u32 d) {
    // The selectors index the source's existing swizzle, not the register. With s.swizzle = {3, 2,
    // 1, 0}, selectors (3, 0, 0, 0) give {0, 3, 3, 3}. The modifier and the remaining fields stay
    // those of s.
    VSSOURCE_tag v = s;
    const u32 sel[4] = {a, b, c, d};
    for (u32 l = 0; l < 4; ++l)
        v.swizzle[l] = s.swizzle[sel[l]] & 3u;
    return v;
}

// The texture-coordinate input of stage m into source n of w (loaded by the input patch).
u32 coordinateInput(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* w, u32 n, u32 m, MIR_INST_KRV** cursor) {
    // This replaces source n completely, with the identity swizzle, so a caller that wants other
    // lanes must set them after the call. The operand mask bit is set before the input patch runs
    // on that source. A return of 0 means the patch failed.
    w->src[n] = reg(kTexCoordInput, m);
    w->operandMask |= SCM_OPMASK_SRC(n);
    return scmMirInputPatch_krv(ci, w, n, cursor);
}

// A sample of texture stage m into `dst` from address `a` (n components).
u32 sampleStage(SCM_COMPILERINFO_KRV* ci, const INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 word,
                const VSDESTINATION_tag& dst, const VSSOURCE_tag& a, u32 m, u32 n) {
    // Texture and sampler both take the stage number m. The write mask is forced to four lanes
    // whatever the shader wrote, while the result modifier of dst is kept. The untouched hir goes
    // along as the instruction that the step belongs to.
    INSTR_DESCRIPTOR w = scmStepDescriptor_krv(hir, 3);
    w.opcode = word;
    w.dst[0] = dst;
    w.dst[0].writeMask = 0xF;
    w.src[0] = a;
    w.src[1] = reg(SCM_HK_ADDR_TEXTURE, m);
    w.src[2] = reg(SCM_HK_SAMPLER, m);
    return scmTextureRead_krv(ci, &w, hir, cursor, n);
}

// source 0 with lane x := its lane `from` (and lane y := lane `fromY`).
VSSOURCE_tag laneFrom(const VSSOURCE_tag& s, u32 from, u32 fromY = 4) {
    VSSOURCE_tag v = s;
    v.swizzle[0] = s.swizzle[from] & 3u;
    // The default of 4 lies outside the lane range and means that y stays as it was. For an
    // identity swizzle, from = 3 gives {3, 1, 2, 3}, and from = 3 with fromY = 2 gives {3, 2, 2,
    // 3}.
    if (fromY < 4)
        v.swizzle[1] = s.swizzle[fromY] & 3u;
    return v;
}

// A read at an explicit level (texldl, texldlc): the sampler through its own
// swizzle, and source 3 the coordinate's w (then, for fromY < 4, that lane
// of the coordinate as its y) with the coordinate's relative register.
u32 levelRead(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 word, u32 fromY) {
    INSTR_DESCRIPTOR w = *hir;
    w.opcode = word;
    // Source 1 keeps the sampler operand, whose number also names the texture; source 2 receives
    // the same number as the sampler proper.
    w.src[2].regNum = hir->src[1].regNum;
    for (u32 l = 0; l < 4; ++l)
        w.src[2].swizzle[l] = hir->src[1].swizzle[l];
    w.src[3] = laneFrom(hir->src[0], 3, fromY);
    // A source and its relative register sit SCM_HIR_SLOT_REL_LAST slots apart. When a source is
    // copied to a new slot its relative register has to move with it, or the copy would be indexed
    // by whatever the slot held before.
    w.src[3 + SCM_HIR_SLOT_REL_LAST] = hir->src[SCM_HIR_SLOT_REL_LAST];
    return scmTextureRead_krv(ci, &w, hir, cursor, 0);
}

// One DP3 dst.mask = a . b (the first operand loaded by the input patch).
u32 dp3(SCM_COMPILERINFO_KRV* ci, const INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 kind, u32 num, u32 mask,
        u32 resultMod, const VSSOURCE_tag& a, const VSSOURCE_tag& b) {
    INSTR_DESCRIPTOR w = scmStepDescriptor_krv(hir, 2);
    w.opcode = 8;
    dest(&w, kind, num, mask, resultMod);
    w.src[0] = a;
    w.src[1] = b;
    // The input patch runs on source 0 alone, so an interpolated coordinate must be passed as a; b
    // reaches the DP3 worker as it stands.
    if (scmMirInputPatch_krv(ci, &w, 0, cursor) == 0)
        return 0;
    return scmDp3Worker_krv(ci, &w, cursor);
}

// The matrix rows of stage m: x (and y) from the pad records, the last row from the instruction's source.
u32 texm3xNsetup(SCM_COMPILERINFO_KRV* ci, const INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 kind, u32 num,
                 u32 resultMod, u32 m, bool is3x3) {
    SCM_COMPILE_STATE_KRV* s = hir->shader->compileState;
    const u32 rows = is3x3 ? 3u : 2u;
    // The count must match exactly: one pad row before a 3x2 closing row, two before a 3x3 one.
    // The stage test keeps the subtraction below from wrapping, since the rows use the stages just
    // before m as well. The cast is there because the refusal takes a non-const descriptor.
    if (s->texPadCount != rows - 1 || m < rows - 1)
        return scmRefuseOperand_krv(const_cast<INSTR_DESCRIPTOR*>(hir), "texture matrix rows", s->texPadCount + 1);
    // f is the stage of the first row. A 3x3 closing row at stage 3 gives f = 1, so coordinates 1,
    // 2 and 3 are dotted with the three row sources and land in lanes x, y and z through masks 1,
    // 2 and 4.
    const u32 f = m - (rows - 1);
    for (u32 r = 0; r < rows; ++r) {
        // Pad rows are read through the identity swizzle in place of the recorded one, though
        // their other fields are kept. The closing row's source is used just as the instruction
        // has it.
        VSSOURCE_tag b = r + 1 < rows ? s->texPad[r] : hir->src[0];
        if (r + 1 < rows)
            for (u32 l = 0; l < 4; ++l)
                b.swizzle[l] = l;
        if (dp3(ci, hir, cursor, kind, num, 1u << r, resultMod, reg(kTexCoordInput, f + r), b) == 0)
            return 0;
    }
    return 1;
}

// Depth from S.x / S.y (1.0 where S.y is 0).
u32 texDepthSetup(SCM_COMPILERINFO_KRV* ci, const INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 kind, u32 num,
                  u32 resultMod) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    // The sequence is: if S.y == 0, depth = 1.0; else t.z = 1 / S.y and depth = S.x * t.z; end if.
    // S = (0.5, 2) gives 0.25, and S = (0.5, 0) gives 1.0 without reaching the reciprocal. The
    // depth flag is raised before the first step is emitted.
    sh->shaderFlags |= SCM_SHF_WRITES_DEPTH;
    const u32 t = scmNextTmpRegNo_krv(sh);
    INSTR_DESCRIPTOR w = scmStepDescriptor_krv(hir, 2);
    w.opcode = kDx9IfC;
    w.control = SCM_CMP_EQ;
    w.operandMask = SCM_OPMASK_SRC(0) | SCM_OPMASK_SRC(1);
    w.src[0] = reg(kind, num, 1, 1, 1, 1);
    w.src[1] = scmImmSource_krv(0, 0, 0, 0);
    if (scmIfCWorker_krv(ci, &w, cursor) == 0)
        return 0;
    w = scmStepDescriptor_krv(hir, 1);
    dest(&w, SCM_HK_DEPTHOUT, 0, 1);
    w.src[0] = scmImmSource_krv(kFloatOne, kFloatOne, kFloatOne, kFloatOne);
    if (scmMovImmWorker_krv(ci, &w, cursor) == 0)
        return 0;
    // One operand-free descriptor serves both the else and the end of the if, which must go
    // through the same cursor in this order to enclose the two depth writes.
    INSTR_DESCRIPTOR e = scmStepDescriptor_krv(hir, 0);
    e.operandMask = 0;
    if (scmElseWorker_krv(ci, &e, cursor) == 0)
        return 0;
    w = scmStepDescriptor_krv(hir, 1);
    dest(&w, SCM_HK_TEMP, t, 4);
    w.src[0] = reg(kind, num, 1, 1, 1, 1);
    if (scmRcpWorker_krv(ci, &w, cursor) == 0)
        return 0;
    w = scmStepDescriptor_krv(hir, 2);
    // The result modifier applies to the quotient alone; the constant 1.0 of the other branch is
    // written without it.
    dest(&w, SCM_HK_DEPTHOUT, 0, 1, resultMod);
    w.src[0] = reg(kind, num, 0, 0, 0, 0);
    w.src[1] = scmTempSource_krv(t, 2, 2, 2, 2);
    if (scmMulWorker_krv(ci, &w, cursor) == 0)
        return 0;
    return scmEndIfWorker_krv(ci, &e, cursor);
}

// Reflection of the eye vector E about the normal the 3x3 matrix gives.
u32 texSpecSetup(SCM_COMPILERINFO_KRV* ci, const INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, const VSSOURCE_tag& E) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const u32 m = stageOf(hir);
    // The steps compute B = 2 * (N.E / N.N) * N - E, with A.w and Q.w as scalars. For N = (0, 0,
    // 2) and E = (1, 0, 1): N.E = 2, N.N = 4, the quotient is 0.5, doubled 1, and B = (-1, 0, 1).
    // Dividing by N.N means that N need not have unit length.
    const u32 N = scmNextTmpRegNo_krv(sh), A = scmNextTmpRegNo_krv(sh), B = scmNextTmpRegNo_krv(sh),
              Q = scmNextTmpRegNo_krv(sh);
    if (texm3xNsetup(ci, hir, cursor, SCM_HK_TEMP, N, 0, m, true) == 0)
        return 0;
    const VSSOURCE_tag n = scmTempSource_krv(N);
    // E is passed as the second operand and so skips the input patch. It must already be readable
    // there: a constant register for texm3x3spec, a filled temporary for texm3x3vspec.
    if (dp3(ci, hir, cursor, SCM_HK_TEMP, A, 8, 0, n, E) == 0 || dp3(ci, hir, cursor, SCM_HK_TEMP, Q, 8, 0, n, n) == 0)
        return 0;
    INSTR_DESCRIPTOR w = scmStepDescriptor_krv(hir, 1);
    dest(&w, SCM_HK_TEMP, Q, 8);
    w.src[0] = scmTempSource_krv(Q, 3, 3, 3, 3);
    if (scmRcpWorker_krv(ci, &w, cursor) == 0)
        return 0;
    w = scmStepDescriptor_krv(hir, 2);
    dest(&w, SCM_HK_TEMP, A, 8);
    w.src[0] = scmTempSource_krv(A, 3, 3, 3, 3);
    w.src[1] = scmTempSource_krv(Q, 3, 3, 3, 3);
    if (scmMulWorker_krv(ci, &w, cursor) == 0)
        return 0;
    // Destination and first source are still A.w from the multiply, so adding the value to itself
    // doubles it in place.
    w.src[1] = w.src[0];
    if (scmAddWorker_krv(ci, &w, cursor) == 0)
        return 0;
    w = scmStepDescriptor_krv(hir, 3);
    w.opcode = 4;
    dest(&w, SCM_HK_TEMP, B, 7);
    w.src[0] = scmTempSource_krv(A, 3, 3, 3, 3);
    w.src[1] = n;
    w.src[2] = E;
    // The negation is put on top of the modifier E already carries, so that modifier is not lost.
    w.src[2].modifier = scmNegateModifier_krv(E.modifier);
    if (scmMadWorker_krv(ci, &w, cursor) == 0)
        return 0;
    return sampleStage(ci, hir, cursor, EU_OP_SAMP, hir->dst[0], scmTempSource_krv(B, 0, 1, 2, 2), m, 3);
}

// texbem and texbeml: the coordinate of stage m displaced by the bump matrix
// times t(n).xy, the luminance form then scaled.
u32 texbemShared(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, bool luminance) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const u32 m = stageOf(hir);
    const VSSOURCE_tag tn = hir->src[0];
    const u32 T = scmNextTmpRegNo_krv(sh);
    VSSOURCE_tag M{};
    M.regKind = SCM_HK_CONSTANT_BUFFER;
    // The matrix is addressed as a block of sixteen registers and an offset in it: for stage 1,
    // 227 / 16 = 14 goes to index2 and 227 % 16 = 3 to regNum.
    M.index2 = (kBumpMatrix + m) / 16;
    M.regNum = (kBumpMatrix + m) % 16;
    // The first of two steps that form the displacement: T.xy = t.x * M.xy, then T.xy = t.y * M.zw
    // + T.xy. With M = (2, 0, 0, 3) and t.xy = (0.1, 0.2), T goes from (0.2, 0) to (0.2, 0.6).
    INSTR_DESCRIPTOR w = scmStepDescriptor_krv(hir, 2);
    dest(&w, SCM_HK_TEMP, T, 3);
    w.src[0] = composed(tn, 0, 0, 0, 0);
    w.src[1] = M;
    for (u32 l = 0; l < 4; ++l)
        w.src[1].swizzle[l] = l;
    if (scmMulWorker_krv(ci, &w, cursor) == 0)
        return 0;
    w = scmStepDescriptor_krv(hir, 3);
    w.opcode = 4;
    dest(&w, SCM_HK_TEMP, T, 3);
    w.src[0] = composed(tn, 1, 1, 1, 1);
    w.src[1] = M;
    // Lanes z and w of the matrix register hold the second row, so they are moved into the x and y
    // positions that the write mask lets through.
    w.src[1].swizzle[0] = 2;
    w.src[1].swizzle[1] = 3;
    w.src[1].swizzle[2] = 2;
    w.src[1].swizzle[3] = 3;
    w.src[2] = scmTempSource_krv(T);
    if (scmMadWorker_krv(ci, &w, cursor) == 0)
        return 0;
    w = scmStepDescriptor_krv(hir, 2);
    dest(&w, SCM_HK_TEMP, T, 3, hir->dst[0].resultMod);
    w.src[0] = scmTempSource_krv(T);
    // The stage's own coordinate is added last, so the sample address is coordinate plus
    // displacement.
    if (coordinateInput(ci, &w, 1, m, cursor) == 0 || scmAddWorker_krv(ci, &w, cursor) == 0)
        return 0;
    if (sampleStage(ci, hir, cursor, EU_OP_SAMP, hir->dst[0], scmTempSource_krv(T, 0, 1, 0, 1), m, 2) == 0)
        return 0;
    if (!luminance)
        return 1;
    // The scale is t.z * L.x + L.y, built in T.z after the sample has used T.xy. With t.z = 0.5
    // and L = (2, 0.25) it comes to 1.25.
    w = scmStepDescriptor_krv(hir, 2);
    dest(&w, SCM_HK_TEMP, T, 4);
    w.src[0] = composed(tn, 2, 2, 2, 2);
    w.src[1] = reg(SCM_HK_CONST, kLuminance + m, 0, 0, 0, 0);
    if (scmMulWorker_krv(ci, &w, cursor) == 0)
        return 0;
    // The destination is still T.z from the multiply, so just the sources change for the offset.
    w.src[0] = scmTempSource_krv(T, 2, 2, 2, 2);
    w.src[1] = reg(SCM_HK_CONST, kLuminance + m, 1, 1, 1, 1);
    if (scmAddWorker_krv(ci, &w, cursor) == 0)
        return 0;
    w = scmStepDescriptor_krv(hir, 2);
    w.dst[0] = hir->dst[0];
    w.dst[0].writeMask = 0xF;
    w.dst[0].resultMod = 0;
    w.src[0] = reg(hir->dst[0].regKind, m);
    w.src[1] = scmTempSource_krv(T, 2, 2, 2, 2);
    return scmMulWorker_krv(ci, &w, cursor);
}

u32 texreg2(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 a, u32 b, u32 c, u32 d,
            u32 n) {
    // The selectors choose which lanes of the source register become the address, and n says how
    // many of them count; lanes past n are filler. The sampled stage is the destination's, not the
    // source's.
    return sampleStage(ci, hir, cursor, EU_OP_SAMP, hir->dst[0], composed(hir->src[0], a, b, c, d),
                       stageOf(hir), n);
}

// The kill of every pixel whose tested channels are not all at least 0.
u32 killUnless(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 pred) {
    INSTR_DESCRIPTOR w = scmStepDescriptor_krv(hir, 2);
    // The alive predicate lives in lane x (mask 1, lane 0) while the test predicates live in lane
    // w (mask 8, lane 3), and both sides must agree on this. As the new test is ANDed into the old
    // value, a pixel that one kill has removed cannot come back through a later one.
    dest(&w, SCM_HK_PREDICATE, kPredAlive, 1);
    w.src[0] = reg(SCM_HK_PREDICATE, kPredAlive, 0, 0, 0, 0);
    w.src[1] = reg(SCM_HK_PREDICATE, pred, 3, 3, 3, 3);
    if (scmAndWorker_krv(ci, &w, cursor) == 0)
        return 0;
    // Outside pixel shaders the predicate is still updated, but no emit-mask instruction follows,
    // and this counts as success.
    if (scmShaderType_krv(hir->shader) != SCM_TYPE_PIXEL)
        return 1;
    INSTR_DESCRIPTOR e = scmStepDescriptor_krv(hir, 1);
    e.src[0] = reg(SCM_HK_PREDICATE, kPredAlive, 0, 0, 0, 0);
    return scmEmitMskWorker_krv(ci, &e, cursor);
}

// Checks of the 1.x register forms.
u32 texValidation(const INSTR_DESCRIPTOR* hir, u32 lo, u32 hi) {
    // lo and hi are minor versions, both inclusive: 0 and 3 accept 0xFFFF0100 to 0xFFFF0103. The
    // stage must be above the source register's number, so t1 may read t0 but neither t1 nor t2.
    const u32 v = version(hir);
    return v >= (0xFFFF0100u | lo) && v <= (0xFFFF0100u | hi) && hir->src[0].regKind == SCM_HK_ADDR_TEXTURE &&
                   hir->dst[0].regKind == SCM_HK_ADDR_TEXTURE && stageOf(hir) > hir->src[0].regNum
               ? 1u : 0u;
}

bool isSampler(const VSSOURCE_tag& s) { return s.regKind == SCM_HK_SAMPLER; }

}  // namespace

// ---------------------------------------------------------------------------
// Checks.
// ---------------------------------------------------------------------------
u32 scmTexbemShared_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci;
    return texValidation(hir, 0, 3);
}
u32 scmTexbem_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmTexbemShared_krv(ci, hir); }
u32 scmTexbeml_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmTexbemShared_krv(ci, hir); }
u32 scmTexm3x3vspec_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmTexbemShared_krv(ci, hir); }
u32 scmTex3x3tex_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmTexbemShared_krv(ci, hir); }
u32 scmTex3x3pad_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmTexbemShared_krv(ci, hir); }
u32 scmTexm3x2tex_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmTexbemShared_krv(ci, hir); }
u32 scmTexm3x2pad_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmTexbemShared_krv(ci, hir); }
u32 scmTesreg2gb_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmTexbemShared_krv(ci, hir); }
u32 scmTexreg2ar_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmTexbemShared_krv(ci, hir); }
u32 scmTexm3x3spec_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci;
    // Source 1 is the eye vector, which has to be a constant register, since texSpecSetup reads it
    // without an input patch.
    return texValidation(hir, 0, 3) && hir->src[1].regKind == SCM_HK_CONST ? 1u : 0u;
}
u32 scmTexm3x3_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci;
    // Forms that start with version 1.2; 1.0 and 1.1 are refused.
    return texValidation(hir, 2, 3);
}
u32 scmTexreg2rgb_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmTexm3x3_krv(ci, hir); }
u32 scmTexdp3_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmTexm3x3_krv(ci, hir); }
u32 scmTexdp3tex_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmTexm3x3_krv(ci, hir); }
u32 scmTexm3x2depth_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci;
    // Accepted in version 1.3 alone.
    return texValidation(hir, 3, 3);
}

u32 scmTex_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci;
    // What counts as an operand changes with the version. Up to 1.3 the destination register alone
    // names coordinate, texture and sampler; 1.4 adds a coordinate source but still samples the
    // stage of its destination; from 2.0 on source 1 names the sampler.
    const u32 v = version(hir);
    const u32 k0 = hir->src[0].regKind;
    if (v < kPs14)
        return hir->dst[0].regKind == SCM_HK_ADDR_TEXTURE ? 1u : 0u;
    if (v == kPs14)
        return (k0 == SCM_HK_ADDR_TEXTURE || k0 == SCM_HK_TEMP) && hir->dst[0].regKind == SCM_HK_TEMP ? 1u : 0u;
    if (v < kPs30)
        return (k0 == SCM_HK_ADDR_TEXTURE || k0 == SCM_HK_TEMP) && isSampler(hir->src[1]) ? 1u : 0u;
    // The comparison relies on the numeric order of the register kinds: every kind up to
    // SCM_HK_CONST passes as a coordinate. The checks of the explicit-level and gradient forms use
    // the same idiom with SCM_HK_ADDR_TEXTURE as the bound.
    return k0 <= SCM_HK_CONST && isSampler(hir->src[1]) ? 1u : 0u;
}
u32 scmTexcoord_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci;
    const u32 v = version(hir);
    if (v < kPs14)
        return hir->dst[0].regKind == SCM_HK_ADDR_TEXTURE ? 1u : 0u;
    if (v == kPs14)
        return hir->dst[0].regKind == SCM_HK_TEMP && hir->src[0].regKind == SCM_HK_ADDR_TEXTURE ? 1u : 0u;
    // Later versions pass the check, and scmTexcoordWorker_krv then emits nothing for them.
    return 1;
}
u32 scmTexkill_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci;
    if (ps1x(hir) && hir->dst[0].regKind != SCM_HK_ADDR_TEXTURE)
        return 0;
    // The check has a side effect: the kill flag is raised here and not in scmTexkillWorker_krv,
    // so the worker must not be used without it. Discard does the opposite and raises its own flag
    // in the worker.
    hir->shader->shaderFlags |= SCM_SHF_KILLS;
    return 1;
}
u32 scmTexdepth_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci;
    return version(hir) == kPs14 && hir->dst[0].regKind == SCM_HK_TEMP ? 1u : 0u;
}
u32 scmTexldlc_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci;
    return hir->src[0].regKind <= SCM_HK_ADDR_TEXTURE && isSampler(hir->src[1]) ? 1u : 0u;
}
u32 scmTexldl_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmTexldlc_krv(ci, hir); }
u32 scmTexldd_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci;
    // The operands are coordinate, sampler and two gradients, in that order; scmTexlddWorker_krv
    // moves the gradients up by one slot.
    return hir->src[0].regKind <= SCM_HK_ADDR_TEXTURE && hir->src[2].regKind <= SCM_HK_ADDR_TEXTURE &&
                   hir->src[3].regKind <= SCM_HK_ADDR_TEXTURE && isSampler(hir->src[1])
               ? 1u : 0u;
}
// texc of pixel shader 1.4 has no compare operand: refused.
u32 scmTexc_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci;
    if (version(hir) == kPs14) {
        OS_PRINT(1, "scm: texc in pixel shader 1.4 has no compare value\n");
        return 0;
    }
    return hir->src[0].regKind <= SCM_HK_ADDR_TEXTURE ? 1u : 0u;
}
u32 scmDiscard_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci;
    (void)hir;
    return 1;
}

// ---------------------------------------------------------------------------
// The texld family.
// ---------------------------------------------------------------------------
u32 scmTexWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    const u32 v = version(hir);
    // Works on a copy, so the shader's instruction stays intact for stageOf and for the final
    // read, which gets both descriptors.
    INSTR_DESCRIPTOR w = *hir;
    w.opcode = EU_OP_SAMP;
    if (v < kPs14) {
        const u32 m = stageOf(hir);
        w.dst[0].writeMask = 0xF;
        if (coordinateInput(ci, &w, 0, m, cursor) == 0)
            return 0;
        // The destination's stage number stands for both texture and sampler, as these versions
        // have no sampler operand. The sampler swizzle is set to identity for the same reason.
        w.src[1].regNum = w.src[2].regNum = m;
        for (u32 l = 0; l < 4; ++l)
            w.src[2].swizzle[l] = l;
    } else if (v == kPs14) {
        w.dst[0].writeMask = 0xF;
        // Source 0 stays as the shader wrote it, unlike in the earlier versions; the stage still
        // comes from the original destination, which here is a temporary register's number.
        w.src[1].regNum = w.src[2].regNum = stageOf(hir);
        for (u32 l = 0; l < 4; ++l)
            w.src[2].swizzle[l] = l;
    } else {
        if (hir->control == 2)
            w.opcode = EU_OP_SAMP_B;
        w.src[2].regNum = hir->src[1].regNum;
        // The sampler operand's swizzle is honoured from 3.0 on, or when the compiler's apiVersion
        // is 0x40000. Otherwise the swizzle is identity and four lanes are written regardless of
        // the mask.
        if (v >= kPs30 || ci->apiVersion == 0x40000u) {
            for (u32 l = 0; l < 4; ++l)
                w.src[2].swizzle[l] = hir->src[1].swizzle[l];
        } else {
            w.dst[0].writeMask = 0xF;
            for (u32 l = 0; l < 4; ++l)
                w.src[2].swizzle[l] = l;
        }
        if (w.opcode == EU_OP_SAMP_B) {
            // The biased form takes its bias from the coordinate's w, which moves to lane x of
            // source 3 along with the coordinate's relative register.
            w.src[3] = laneFrom(hir->src[0], 3);
            w.src[3 + SCM_HIR_SLOT_REL_LAST] = hir->src[SCM_HIR_SLOT_REL_LAST];
        }
    }
    return scmTextureRead_krv(ci, &w, hir, cursor, 0);
}

u32 scmTexldlWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    // The 4 leaves lane y of source 3 alone: this form needs just the level from w.
    return levelRead(ci, hir, cursor, EU_OP_SAMP_L, 4);
}

u32 scmTexlddWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    INSTR_DESCRIPTOR w = *hir;
    w.opcode = EU_OP_SAMP_G;
    // A slot for the texture is opened between coordinate and sampler, so sources 1, 2 and 3
    // become 2, 3 and 4. The copies read from hir, not from w, because an upward shift within w
    // would overwrite source 3 before it was copied to 4.
    w.src[2] = hir->src[1];
    w.src[2 + SCM_HIR_SLOT_REL_LAST] = hir->src[1 + SCM_HIR_SLOT_REL_LAST];
    for (u32 k = 3; k <= 4; ++k) {
        w.src[k] = hir->src[k - 1];
        w.src[k + SCM_HIR_SLOT_REL_LAST] = hir->src[k - 1 + SCM_HIR_SLOT_REL_LAST];
        (void)scmMirGenericImmPatch_krv(ci, &w, k, cursor);
    }
    // The shader's instruction has no source 4, so the shifted second gradient has to be marked as
    // present.
    w.operandMask |= SCM_OPMASK_SRC(4);
    return scmTextureRead_krv(ci, &w, hir, cursor, 0);
}

u32 scmTexcWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    const u32 v = version(hir);
    INSTR_DESCRIPTOR w = *hir;
    w.opcode = EU_OP_SAMP_C;
    if (v < kPs14) {
        const u32 m = stageOf(hir);
        w.dst[0].writeMask = 0xF;
        if (coordinateInput(ci, &w, 0, m, cursor) == 0)
            return 0;
        w.src[1].regNum = w.src[2].regNum = m;
        for (u32 l = 0; l < 4; ++l)
            w.src[2].swizzle[l] = l;
        // The compare value is the coordinate's z, spread over the four lanes. The copy must come
        // after coordinateInput, which replaces source 0 and loads it.
        w.src[3] = w.src[0];
        for (u32 l = 0; l < 4; ++l)
            w.src[3].swizzle[l] = 2;
        w.src[3 + SCM_HIR_SLOT_REL_LAST] = w.src[SCM_HIR_SLOT_REL_LAST];
    } else {
        if (hir->control == 2)
            w.opcode = EU_OP_SAMP_C_B;
        w.src[2].regNum = hir->src[1].regNum;
        if (v < kPs30) {
            w.dst[0].writeMask = 0xF;
            for (u32 l = 0; l < 4; ++l)
                w.src[2].swizzle[l] = l;
        } else {
            for (u32 l = 0; l < 4; ++l)
                w.src[2].swizzle[l] = hir->src[1].swizzle[l];
        }
        w.src[3] = laneFrom(hir->src[0], 2);
        w.src[3 + SCM_HIR_SLOT_REL_LAST] = hir->src[SCM_HIR_SLOT_REL_LAST];
    }
    return scmTextureRead_krv(ci, &w, hir, cursor, 0);
}

u32 scmTexldlcWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    // Lane w goes to x of source 3 as the level, and lane z goes to y as the compare value, so one
    // source carries both.
    return levelRead(ci, hir, cursor, EU_OP_SAMP_C_L, 2);
}

u32 scmTexcoordWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    const u32 v = version(hir);
    if (v < kPs14) {
        // Adding 0 leaves the coordinate unchanged, so the saturate modifier does the work: 1.5
        // becomes 1.0 and -0.25 becomes 0. It is ORed in, which keeps a modifier the shader wrote.
        // Version 1.4 below is a plain move without this clamp.
        INSTR_DESCRIPTOR w = scmStepDescriptor_krv(hir, 2);
        w.dst[0] = hir->dst[0];
        w.dst[0].resultMod |= SCM_RESMOD_SATURATE;
        w.src[1] = scmImmSource_krv(0, 0, 0, 0);
        if (coordinateInput(ci, &w, 0, stageOf(hir), cursor) == 0)
            return 0;
        return scmAddWorker_krv(ci, &w, cursor);
    }
    if (v == kPs14)
        return scmMovWorker_krv(ci, hir, cursor);
    return 1;
}

// ---------------------------------------------------------------------------
// Kills.
// ---------------------------------------------------------------------------
u32 scmTexkillWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    const bool old = ps1x(hir);
    // Below 2.0 the channels x, y and z are tested whatever the mask says; from 2.0 on the write
    // mask selects them.
    const u32 channels = version(hir) < kPs20 ? 0x7u : (hir->dst[0].writeMask & 15u);
    // texkill names the register it tests in its destination field. Up to 1.3 that number is a
    // stage whose interpolated coordinate is tested; later it is the register itself, taken from
    // the original so that a redirected destination is not tested by mistake.
    const VSSOURCE_tag tested = reg(old ? kTexCoordInput : original(hir).regKind, stageOf(hir));
    bool firstDone = false;
    for (u32 c = 0; c < 4; ++c) {
        if (!(channels & (1u << c)))
            continue;
        INSTR_DESCRIPTOR w = scmStepDescriptor_krv(hir, 2);
        w.opcode = 94;
        w.control = SCM_CMP_GE;
        // The predicate is true where the channel is at least 0, so true means keep. The first
        // channel goes straight to kPredKill; later ones go to kPredKill2 and are ANDed in. For
        // (0.5, -1, 2) in version 1.1 the tests are true, false, true, and the pixel is killed.
        dest(&w, SCM_HK_PREDICATE, firstDone ? kPredKill2 : kPredKill, 8);
        w.src[0] = tested;
        for (u32 l = 0; l < 4; ++l)
            w.src[0].swizzle[l] = c;
        w.src[1] = scmImmSource_krv(0, 0, 0, 0);
        if (scmMirInputPatch_krv(ci, &w, 0, cursor) == 0 || scmSetpWorker_krv(ci, &w, cursor) == 0)
            return 0;
        if (firstDone) {
            INSTR_DESCRIPTOR a = scmStepDescriptor_krv(hir, 2);
            dest(&a, SCM_HK_PREDICATE, kPredKill, 8);
            a.src[0] = reg(SCM_HK_PREDICATE, kPredKill, 3, 3, 3, 3);
            a.src[1] = reg(SCM_HK_PREDICATE, kPredKill2, 3, 3, 3, 3);
            if (scmAndWorker_krv(ci, &a, cursor) == 0)
                return 0;
        }
        firstDone = true;
    }
    // With an empty mask no test was emitted and kPredKill holds nothing of this instruction, so
    // the alive predicate must be left alone.
    if (!firstDone)
        return 1;
    return killUnless(ci, hir, cursor, kPredKill);
}

u32 scmDiscardWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    hir->shader->shaderFlags |= SCM_SHF_DISCARDS;
    INSTR_DESCRIPTOR w = scmStepDescriptor_krv(hir, 2);
    // The comparison is the opposite of the kill condition, since killUnless keeps pixels whose
    // predicate is true. With a bit of 0x380 set, EQ keeps zero and a non-zero value kills;
    // without one, NE keeps non-zero and zero kills.
    w.control = (hir->control & 0x380u) ? SCM_CMP_EQ : SCM_CMP_NE;
    dest(&w, SCM_HK_PREDICATE, kPredKill2, 8);
    w.src[0] = hir->src[0];
    w.src[0].relFlags = 0;
    // The predicate is written in lane w, so the condition's first lane is spread over the others;
    // otherwise the test would look at the operand's w.
    for (u32 l = 1; l < 4; ++l)
        w.src[0].swizzle[l] = hir->src[0].swizzle[0];
    w.src[1] = scmImmSource_krv(0, 0, 0, 0);
    if (scm2OP_ALU_krv(ci, &w, EU_OP_ICMPI, cursor) == 0)
        return 0;
    return killUnless(ci, hir, cursor, kPredKill2);
}

// ---------------------------------------------------------------------------
// Shader-model 1.x addressing.
// ---------------------------------------------------------------------------
u32 scmTexbemWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return texbemShared(ci, hir, cursor, false);
}
u32 scmTexbemlWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return texbemShared(ci, hir, cursor, true);
}
u32 scmTexreg2arWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return texreg2(ci, hir, cursor, 3, 0, 0, 0, 2);
}
u32 scmTesreg2gbWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return texreg2(ci, hir, cursor, 1, 2, 2, 2, 2);
}
u32 scmTexreg2rgbWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return texreg2(ci, hir, cursor, 0, 1, 2, 2, 3);
}

// A pad row of a texture matrix: its source is kept for the closing row (at most two).
u32 scmTex3x3padWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    (void)cursor;
    SCM_COMPILE_STATE_KRV* s = hir->shader->compileState;
    // The array has room for two rows, so a third pad without a closing row between is refused
    // before it can be stored.
    if (s->texPadCount >= 2)
        return scmRefuseOperand_krv(hir, "texture matrix pad row", s->texPadCount + 1);
    // Just the source is recorded, not the stage. The closing row derives the stages by counting
    // back from its own, so pad rows are taken to be on consecutive stages in order.
    s->texPad[s->texPadCount++] = hir->src[0];
    return 1;
}
u32 scmTexm3x2padWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmTex3x3padWorker_krv(ci, hir, cursor);
}

u32 scmTexm3x2texWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    const u32 m = stageOf(hir), t = scmNextTmpRegNo_krv(hir->shader);
    if (texm3xNsetup(ci, hir, cursor, SCM_HK_TEMP, t, 0, m, false) == 0)
        return 0;
    // Without this reset the rows would stay recorded, and the exact count test in texm3xNsetup
    // would refuse the next matrix.
    hir->shader->compileState->texPadCount = 0;
    return sampleStage(ci, hir, cursor, EU_OP_SAMP, hir->dst[0], scmTempSource_krv(t, 0, 1, 1, 1), m, 2);
}
u32 scmTex3x3texWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    const u32 m = stageOf(hir), t = scmNextTmpRegNo_krv(hir->shader);
    if (texm3xNsetup(ci, hir, cursor, SCM_HK_TEMP, t, 0, m, true) == 0)
        return 0;
    hir->shader->compileState->texPadCount = 0;
    return sampleStage(ci, hir, cursor, EU_OP_SAMP, hir->dst[0], scmTempSource_krv(t, 0, 1, 2, 2), m, 3);
}
u32 scmTexm3x3Worker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    const VSDESTINATION_tag& d = hir->dst[0];
    // The rows go directly into the destination register, lanes x to z, with the shader's result
    // modifier. Lane w then gets 1.0 without that modifier.
    if (texm3xNsetup(ci, hir, cursor, d.regKind, d.regNum, d.resultMod, stageOf(hir), true) == 0)
        return 0;
    hir->shader->compileState->texPadCount = 0;
    INSTR_DESCRIPTOR w = scmStepDescriptor_krv(hir, 1);
    dest(&w, d.regKind, d.regNum, 8);
    w.src[0] = scmImmSource_krv(kFloatOne, kFloatOne, kFloatOne, kFloatOne);
    return scmMovImmWorker_krv(ci, &w, cursor);
}
u32 scmTexm3x2depthWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    const u32 t = scmNextTmpRegNo_krv(hir->shader);
    if (texm3xNsetup(ci, hir, cursor, SCM_HK_TEMP, t, 0, stageOf(hir), false) == 0)
        return 0;
    hir->shader->compileState->texPadCount = 0;
    return texDepthSetup(ci, hir, cursor, SCM_HK_TEMP, t, hir->dst[0].resultMod);
}
u32 scmTexdepthWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    // texdepth of pixel shader 1.4 is defined on r5, so the register number is fixed and not read
    // from the instruction.
    return texDepthSetup(ci, hir, cursor, SCM_HK_TEMP, 5, hir->dst[0].resultMod);
}
u32 scmTexm3x3specWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    // The result is held so that the pad count is cleared on failure as well as on success.
    const u32 ok = texSpecSetup(ci, hir, cursor, hir->src[1]);
    hir->shader->compileState->texPadCount = 0;
    return ok;
}
u32 scmTexm3x3vspecWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    const u32 m = stageOf(hir);
    // The eye vector needs the coordinates of stages m - 2 to m, so a smaller m would wrap below
    // zero.
    if (m < 2)
        return scmRefuseOperand_krv(hir, "texture matrix stage", m);
    const u32 e = scmNextTmpRegNo_krv(hir->shader);
    for (u32 k = 0; k < 3; ++k) {
        // One lane per step: the w of three successive coordinates becomes x, y and z of the eye
        // vector. At stage 3 these are the w lanes of coordinates 1, 2 and 3.
        INSTR_DESCRIPTOR w = scmStepDescriptor_krv(hir, 1);
        dest(&w, SCM_HK_TEMP, e, 1u << k);
        if (coordinateInput(ci, &w, 0, m - 2 + k, cursor) == 0)
            return 0;
        // This must follow coordinateInput, which sets the identity swizzle and would overwrite
        // the choice of w.
        for (u32 l = 0; l < 4; ++l)
            w.src[0].swizzle[l] = 3;
        if (scmMovWorker_krv(ci, &w, cursor) == 0)
            return 0;
    }
    const u32 ok = texSpecSetup(ci, hir, cursor, scmTempSource_krv(e));
    hir->shader->compileState->texPadCount = 0;
    return ok;
}

u32 scmTexdp3Worker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    const VSDESTINATION_tag& d = hir->dst[0];
    VSSOURCE_tag s = hir->src[0];
    for (u32 l = 0; l < 4; ++l)
        s.swizzle[l] = l;
    // Mask 0xF puts the one dot product into the four lanes of the destination. The coordinate is
    // the first operand because dp3 loads that one through the input patch.
    return dp3(ci, hir, cursor, d.regKind, d.regNum, 0xF, d.resultMod, reg(kTexCoordInput, stageOf(hir)), s);
}
u32 scmTexdp3texWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    const VSDESTINATION_tag& d = hir->dst[0];
    VSSOURCE_tag s = hir->src[0];
    for (u32 l = 0; l < 4; ++l)
        s.swizzle[l] = l;
    // The destination doubles as the address register: x gets the dot product, y and z get 0
    // through mask 6, and the sample then reads (dot, 0, 0) and overwrites them with the texel.
    // The address must therefore be complete before the sample is emitted.
    if (dp3(ci, hir, cursor, d.regKind, d.regNum, 1, d.resultMod, reg(kTexCoordInput, stageOf(hir)), s) == 0)
        return 0;
    INSTR_DESCRIPTOR w = scmStepDescriptor_krv(hir, 1);
    dest(&w, d.regKind, d.regNum, 6);
    w.src[0] = scmImmSource_krv(0, 0, 0, 0);
    if (scmMovImmWorker_krv(ci, &w, cursor) == 0)
        return 0;
    return sampleStage(ci, hir, cursor, EU_OP_SAMP, d, reg(d.regKind, d.regNum, 0, 1, 2, 2), stageOf(hir), 3);
}
