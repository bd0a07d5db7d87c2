// HIR decoders of the dispatch tables (the pfnHirDecode column): the DX9
// decoders of destinations, definitions, declarations and the extended
// swizzle, and the generic DX10/11 decoder of destinations and sources. The
// cursor starts on the opcode token (DX10/11: its last extended token) and
// ends on the last token consumed; no read goes past the instruction.

#include "scm_decode.h"
#include "scm_dispatch_names.gen.h"
#include "vog_format.h"

namespace {

// Destination token and, when it carries one, its relative-address token
// (into source slot 15). *b receives the number of extra tokens.
u32 dx9Destination(const u32** tokens, INSTR_DESCRIPTOR* hir, int* b) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const u32* dt = scmNextToken_krv(sh, *tokens);
    if (dt == nullptr || scmDecodeDx9Dest_krv(dt, hir, b) == 0)
        return 0;
    *tokens = dt;
    if (*b == 1) {
        const u32* rt = scmNextToken_krv(sh, dt);
        if (rt == nullptr)
            return 0;
        scmDecodeDx9RelativeToken_krv(*rt, &hir->src[SCM_HIR_SLOT_REL_DST]);
        *tokens = rt;
    } else if (hir->dst[0].relative) {
        // Only vertex shaders 3.0 write through an address register.
        OS_PRINT(1, "scm: DX9 relative destination without its address register\n");
        return 0;
    }
    return 1;
}

// `count` 32-bit values after the cursor into source 0's immediate words.
u32 immediates(const u32** tokens, INSTR_DESCRIPTOR* hir, u32 count) {
    const u32* cur = *tokens;
    for (u32 k = 0; k < count; ++k) {
        cur = scmNextToken_krv(hir->shader, cur);
        if (cur == nullptr)
            return 0;
        hir->src[0].imm[k] = *cur;
    }
    *tokens = cur;
    return 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// DX9.
// ---------------------------------------------------------------------------
u32 scmHirWithDst_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    (void)ci;
    (void)a;
    return dx9Destination(tokens, hir, b);
}

u32 scmDefHir_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    (void)ci;
    (void)a;
    if (dx9Destination(tokens, hir, b) == 0 || *b != 0 || hir->dst[0].relative)
        return 0;
    return immediates(tokens, hir, 4);
}

u32 scmDefbHir_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    (void)ci;
    (void)a;
    if (dx9Destination(tokens, hir, b) == 0 || *b != 0 || hir->dst[0].relative)
        return 0;
    return immediates(tokens, hir, 1);
}

u32 scmDclHir_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    (void)ci;
    (void)a;
    if (immediates(tokens, hir, 1) == 0)
        return 0;
    if (dx9Destination(tokens, hir, b) == 0 || *b != 0 || hir->dst[0].relative)
        return 0;
    if (hir->dst[0].regKind == SCM_HK_SAMPLER) {
        SCM_SHADER_INFO_KRV* sh = hir->shader;
        const u32 reg = hir->dst[0].regNum;
        if (reg >= sizeof(sh->dx9SamplerTypes) / sizeof(sh->dx9SamplerTypes[0])) {
            OS_PRINT(1, "scm: DX9 sampler s%u out of range\n", reg);
            return 0;
        }
        sh->dx9SamplerTypes[reg] = (hir->src[0].imm[0] >> 27) & 15u;
    }
    return 1;
}

u32 scmSwzHir_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    (void)ci;
    if (dx9Destination(tokens, hir, b) == 0)
        return 0;
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const u32* st = scmNextToken_krv(sh, *tokens);
    if (st == nullptr || scmDecodeDx9Src_krv(st, 0, hir, a) == 0)
        return 0;
    const u32* cur = st;
    if (*a) {
        const u32* rt = scmNextToken_krv(sh, cur);
        if (rt == nullptr)
            return 0;
        scmDecodeDx9RelativeToken_krv(*rt, &hir->src[SCM_HIR_SLOT_REL_LAST]);
        cur = rt;
    }
    const u32* sel = scmNextToken_krv(sh, cur);
    if (sel == nullptr)
        return 0;
    // One selector byte per result channel (the worker reads the constants
    // and form flags above the channel numbers).
    for (u32 c = 0; c < 4; ++c)
        hir->src[0].swizzle[c] = (*sel >> (8 * c)) & 0xFFu;
    *tokens = sel;
    return 1;
}

// ---------------------------------------------------------------------------
// DX10/11: destinations and sources by the row's counts.
// ---------------------------------------------------------------------------
u32 scmDx10GenDestSrcHir_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    (void)ci;
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const int numDst = *a, numSrc = *b;
    if (numDst < 0 || numDst > 2 || numSrc < 0 || numSrc > static_cast<int>(SCM_HIR_SOURCES))
        return 0;
    const u32* cur = *tokens;
    for (int d = 0; d < numDst; ++d) {
        cur = scmDecodeDX10Dest_krv(scmNextToken_krv(sh, cur), hir, &hir->dst[d], hir->control);
        if (cur == nullptr)
            return 0;
    }
    for (int s = 0; s < numSrc; ++s) {
        cur = scmDecodeDX10Src_krv(scmNextToken_krv(sh, cur), hir, static_cast<u32>(s));
        if (cur == nullptr)
            return 0;
    }
    *tokens = cur;
    return 1;
}

u32 scmDx10HirPass_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    return scmDx10GenDestSrcHir_krv(ci, tokens, hir, a, b);
}

u32 scmDx10UdivHir_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    return scmDx10GenDestSrcHir_krv(ci, tokens, hir, a, b);
}

u32 scmDx10UmulHir_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    return scmDx10GenDestSrcHir_krv(ci, tokens, hir, a, b);
}

u32 scmDx10ResinfoHir_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    return scmDx10GenDestSrcHir_krv(ci, tokens, hir, a, b);
}

u32 scmDx10SampleinfoHir_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    return scmDx10GenDestSrcHir_krv(ci, tokens, hir, a, b);
}

// SYNC: decoded as any instruction; its flags (threads in group, shared
// memory, UAV memory in the group, UAV memory globally) are kept in the
// instruction's texel-offset word.
u32 scmSyncHirPass_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    if (scmDx10GenDestSrcHir_krv(ci, tokens, hir, a, b) == 0)
        return 0;
    scmHirTexelOffsets(hir) = hir->control & 15u;
    return 1;
}
