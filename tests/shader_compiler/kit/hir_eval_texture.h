// Test kit of the shader compiler: the HIR evaluator's texture reads. A
// texture instruction of the token stream becomes the query of what it asks
// (kit_memory.h's KitSampleQuery: a filtered read, a load or a gather, its
// level of detail, a compare, the resource, the sampler, the texel offsets
// and the address words in the order the sampler reads them), and its
// result is the texel the kit's texture model gives that query, read
// through the instruction's result swizzle: the same query the EU and MIR
// interpreters make of the compiled sample word.
//
// Address words: the coordinates the resource's dimension takes (DX10: by
// the resource declaration; DX9: by the sampler's declared type, 2D and
// rectangle two, cube and volume three, else four), then the compare value,
// the bias or level (SAMP_L's as 5.8 fixed point) or the gradients, at most
// eight (the sample word's register and one SAMP_EX register). A DX9 cube address is divided by its major axis (the largest
// magnitude of x, y and z, by its reciprocal), a DX9 pixel shader's
// projected read (texldp) by its w (by the reciprocal), as the sampler is
// given them. T# and S#: a DX10 read's resource and sampler operands; a DX9
// read's sampler number for both (the texture stage in pixel shaders 1.x
// and 1.4).
//
// The pixel shader 1.x addressing forms read stage m (the destination's
// number) at an address of their own, of a fixed size: texreg2ar (w, x),
// texreg2gb (y, z) and texreg2rgb (x, y, z) of their source register;
// texdp3tex (u, 0, 0), u the dot product of texture coordinate m and the
// source; texm3x2tex (u, v) and texm3x3tex (u, v, w), the dot products of
// coordinates m - 1 .. m (m - 2 .. m) with the rows the pad instructions
// before them read (texm3x2pad, texm3x3pad, which write nothing) and their
// own source. Dot products sum the products left to right.
//
// The offset gathers (gather4_po, gather4_po_c: the offsets in source 1,
// the resource and sampler in sources 2 and 3, the compare value in 4) read
// as gather4 does, with one address word after the coordinates: the x
// offset's word with the low 8 bits of y in bits 8-15 (and of z in bits
// 16-23 for a resource of three axes), then the compare value.
//
// The pixel shader 1.x bump-matrix, reflection and depth forms (texbem,
// texbeml, bem, texm3x3spec, texm3x3vspec, texm3x2depth, texdepth) are in
// hir_eval_ps1x.cpp, which says what each computes.
//
// Not modelled (the run fails with the reason): rectangle textures (their
// size constants), indexed resources or samplers, multisample loads, the
// four-tap reads, level-of-detail queries and reads of UAVs and shared
// memory through a load.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kit/kit_memory.h"
#include "scm_internal.h"

namespace scmkit {

struct HirTextureAccess {
    // The four channels of source `slot` after its swizzle and modifier.
    std::function<bool(uint32_t slot, uint32_t out[4])> source;
    // A register nobody has to name in an operand (a pixel shader 1.x's
    // texture coordinate, a bump matrix): channel c of (kind, register,
    // first index).
    std::function<uint32_t(uint32_t kind, uint32_t r, uint32_t c, uint32_t first)> reg;
    // Writes a register other than the destination (the depth output).
    std::function<void(uint32_t kind, uint32_t r, uint32_t c, uint32_t value)> set;
    // Set by the read: the channels of the write mask it may write (bem
    // writes r and g only).
    uint32_t channels = 0xFu;
    // The rows a pixel shader 1.x texture matrix's pad instructions left
    // (their source's four channels, read at the pad) for the closing row;
    // the caller keeps it from one instruction to the next.
    std::vector<std::array<uint32_t, 4>>* pads = nullptr;
};

// True for the HIR opcodes of texture reads (DX9 when `dx9`).
bool hirIsTextureRead(uint32_t opcode, bool dx9);

// Evaluates texture read `h` of shader `sh`: the four result channels (before
// the destination's write mask, shift and saturation) into result, *writes
// false for a pad row, which writes nothing. False with *why when the read
// is not modelled or an operand cannot be read.
bool hirTextureRead(const INSTR_DESCRIPTOR* h, const SCM_SHADER_INFO_KRV* sh, bool dx9, const MirMemory& memory,
                    HirTextureAccess& access, uint32_t result[4], bool* writes, std::string* why);

// The pixel shader 1.x bump-matrix, reflection and depth forms
// (hir_eval_ps1x.cpp), with hirTextureRead's contract; the depth forms
// write the depth output through access.set and leave *writes false.
bool hirIsPs1xForm(uint32_t opcode);
bool hirPs1xForm(const INSTR_DESCRIPTOR* h, const MirMemory& memory, HirTextureAccess& access, uint32_t result[4],
                 bool* writes, std::string* why);

// What the texture reads share: one operation of the MIR interpreter's
// rules on scalars (`compare` the compare code of FCMP); a . b over three
// channels, the products summed left to right; the rows of a texture
// matrix of stage m (the pads' rows, then `last`, each dotted with texture
// coordinate m - rows + 1 + row) into out, the pads cleared; stage m read
// whole at n address words.
uint32_t hirTexAlu(uint32_t op, uint32_t a, uint32_t b = 0, uint32_t c = 0, uint32_t compare = 0);
uint32_t hirTexDot3(const uint32_t a[4], const uint32_t b[4]);
bool hirTexMatrixRows(uint32_t m, uint32_t rows, const HirTextureAccess& access,
                      const uint32_t last[4], uint32_t out[4], std::string* why);
void hirTexStageRead(const MirMemory& memory, uint32_t m, const uint32_t* address, uint32_t n, uint32_t result[4]);

}  // namespace scmkit
