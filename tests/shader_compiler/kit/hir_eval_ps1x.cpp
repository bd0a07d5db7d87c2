// The HIR evaluator's pixel shader 1.x bump-matrix, reflection and depth
// forms (see hir_eval_texture.h).
//
//   texbem t(m), t(n):   (u', v') = (u, v) + M (t(n).x, t(n).y), M the bump
//                        matrix of stage m: u' = u + M00 x + M10 y,
//                        v' = v + M01 x + M11 y; t(m) = stage m at (u', v').
//   texbeml t(m), t(n):  the same read scaled in every channel by the
//                        luminance t(n).z L.scale + L.offset of stage m.
//   bem r(d).rg, a, b:   r(d).rg = a.rg + M (b.r, b.g), M the matrix of
//                        stage d.
//   texm3x3spec t(m), t(n), c(e) and texm3x3vspec t(m), t(n): the normal N
//                        the 3x3 matrix gives (its rows the two pads and the
//                        instruction's own source, dotted with texture
//                        coordinates m - 2 .. m), the eye vector E (c(e), or
//                        the w of those three coordinates), and stage m read
//                        at the reflection 2 N (N . E) / (N . N) - E.
//   texm3x2depth t(m), t(n): z and w the two rows of the 3x2 matrix; the
//                        depth output is z / w, 1.0 where w is 0.
//   texdepth r5:         the depth output r5.x / r5.y, 1.0 where r5.y is 0.
//
// Where the matrix and the luminance come from: the bump matrix of stage m
// for texbem and texbeml in driver constant-buffer element 226 + m (buffer
// (226 + m) / 16, element (226 + m) % 16), for bem in float constant
// c(226 + d), each with x, y, z, w the entries 00, 01, 10, 11; the luminance
// scale and offset of stage m in c(234 + m).x and .y. A quotient is the
// product by the reciprocal; sums of products are taken left to right.
#include <array>

#include "kit/hir_eval_texture.h"
#include "kit/mir_interpreter.h"
#include "scm_texture.h"

namespace scmkit {

namespace {

enum : uint32_t {
    kTexbem = 67, kTexbeml = 68, kTexm3x3spec = 76, kTexm3x3vspec = 77, kTexm3x2depth = 84, kTexdepth = 87,
    kBem = 89,
};
constexpr uint32_t kTextureCoordinateKind = 39;
constexpr uint32_t kBumpMatrix = 226, kLuminance = 234;
constexpr uint32_t kOne = 0x3F800000u;

// Channel c of float constant r and of driver constant-buffer element e.
uint32_t floatConstant(const HirTextureAccess& access, uint32_t r, uint32_t c) {
    return access.reg(SCM_HK_CONST, r, c, 0);
}
uint32_t driverElement(const HirTextureAccess& access, uint32_t e, uint32_t c) {
    return access.reg(SCM_HK_CONSTANT_BUFFER, e % 16u, c, e / 16u);
}

// (x, y) moved by the matrix (m00, m01, m10, m11) applied to (a, b):
// x + (a m00 + b m10), y + (a m01 + b m11).
void bumped(const uint32_t matrix[4], uint32_t a, uint32_t b, uint32_t x, uint32_t y, uint32_t out[2]) {
    for (uint32_t k = 0; k < 2; ++k) {
        const uint32_t p = hirTexAlu(EU_OP_FMAD, b, matrix[2 + k], hirTexAlu(EU_OP_FMUL, a, matrix[k]));
        out[k] = hirTexAlu(EU_OP_FADD, p, k == 0 ? x : y);
    }
}

// The depth z / w (1.0 where w is 0), saturated when the instruction asks.
void depthOutput(const INSTR_DESCRIPTOR* h, const HirTextureAccess& access, uint32_t z, uint32_t w) {
    uint32_t d[4] = {kOne, 0, 0, 0};
    if (hirTexAlu(EU_OP_FCMP, w, 0u, 0u, SCM_CMP_EQ) == 0) {
        d[0] = hirTexAlu(EU_OP_FMUL, z, hirTexAlu(EU_OP_RCP, w));
        if (h->dst[0].resultMod & SCM_RESMOD_SATURATE)
            MirInterpreter::applyDestination(d, 0, 1, false);
    }
    access.set(SCM_HK_DEPTHOUT, 0, 0, d[0]);
}

}  // namespace

bool hirIsPs1xForm(uint32_t opcode) {
    switch (opcode) {
    case kTexbem: case kTexbeml: case kTexm3x3spec: case kTexm3x3vspec: case kTexm3x2depth: case kTexdepth: case kBem:
        return true;
    default:
        return false;
    }
}

bool hirPs1xForm(const INSTR_DESCRIPTOR* h, const MirMemory& memory, HirTextureAccess& access, uint32_t result[4],
                 bool* writes, std::string* why) {
    *writes = true;
    const uint32_t m = h->dst[0].regNum;
    uint32_t s[4];
    auto coordinate = [&](uint32_t stage, uint32_t c) { return access.reg(kTextureCoordinateKind, stage, c, 0); };
    switch (h->opcode) {
    case kTexbem: case kTexbeml: {
        if (!access.source(0, s))
            return false;
        uint32_t matrix[4], address[2];
        for (uint32_t c = 0; c < 4; ++c)
            matrix[c] = driverElement(access, kBumpMatrix + m, c);
        bumped(matrix, s[0], s[1], coordinate(m, 0), coordinate(m, 1), address);
        hirTexStageRead(memory, m, address, 2, result);
        if (h->opcode == kTexbeml) {
            const uint32_t l = hirTexAlu(EU_OP_FADD, hirTexAlu(EU_OP_FMUL, s[2], floatConstant(access, kLuminance + m, 0)),
                                         floatConstant(access, kLuminance + m, 1));
            for (uint32_t c = 0; c < 4; ++c)
                result[c] = hirTexAlu(EU_OP_FMUL, result[c], l);
        }
        return true;
    }
    case kBem: {
        uint32_t b[4], matrix[4];
        if (!access.source(0, s) || !access.source(1, b))
            return false;
        for (uint32_t c = 0; c < 4; ++c)
            matrix[c] = floatConstant(access, kBumpMatrix + m, c);
        bumped(matrix, b[0], b[1], s[0], s[1], result);
        result[2] = result[3] = 0;
        access.channels = 0x3u;   // r and g, whatever the write mask names
        return true;
    }
    case kTexm3x3spec: case kTexm3x3vspec: {
        if (!access.source(0, s))
            return false;
        uint32_t n[4] = {}, e[4] = {};
        if (!hirTexMatrixRows(m, 3, access, s, n, why))
            return false;
        if (h->opcode == kTexm3x3spec) {
            if (!access.source(1, e))
                return false;
        } else {
            for (uint32_t k = 0; k < 3; ++k)
                e[k] = coordinate(m - 2 + k, 3);
        }
        // 2 (N . E) / (N . N), then 2 N (N . E) / (N . N) - E.
        const uint32_t q = hirTexAlu(EU_OP_FMUL, hirTexDot3(n, e), hirTexAlu(EU_OP_RCP, hirTexDot3(n, n)));
        const uint32_t twice = hirTexAlu(EU_OP_FADD, q, q);
        uint32_t r[3];
        for (uint32_t k = 0; k < 3; ++k)
            r[k] = hirTexAlu(EU_OP_FMAD, twice, n[k], e[k] ^ 0x80000000u);
        hirTexStageRead(memory, m, r, 3, result);
        return true;
    }
    case kTexm3x2depth: {
        if (!access.source(0, s))
            return false;
        uint32_t zw[4] = {};
        if (!hirTexMatrixRows(m, 2, access, s, zw, why))
            return false;
        depthOutput(h, access, zw[0], zw[1]);
        *writes = false;
        return true;
    }
    case kTexdepth:
        depthOutput(h, access, access.reg(SCM_HK_TEMP, m, 0, 0), access.reg(SCM_HK_TEMP, m, 1, 0));
        *writes = false;
        return true;
    default:
        *why = "a pixel shader 1.x form the evaluator does not model";
        return false;
    }
}

}  // namespace scmkit
