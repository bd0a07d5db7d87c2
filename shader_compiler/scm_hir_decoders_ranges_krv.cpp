// Range checks of decoded HIR operands. The register numbers and indices of
// a shader come from its tokens; every one that later selects an entry of a
// fixed table (the I/O maps, constant groups, constant-buffer records,
// resource, sampler and UAV declarations, shared-memory slots, indexable
// temporaries, class-linkage records) is checked here, right after the
// instruction is decoded, so that no later stage indexes a table with an
// unchecked value. A value that does not fit refuses the shader.

#include "scm_decode.h"
#include "vog_format.h"

namespace {

struct Operand {
    u32 kind;
    u32 index2;     // first index of a two-dimensional file (DX10/11)
    u32 regNum;
    bool firstRelative;
};

bool fail(const char* what, const Operand& o) {
    OS_PRINT(1, "scm: operand out of range: %s (kind %u, index %u, register %u)\n", what, o.kind, o.index2, o.regNum);
    return false;
}

// DX9 register files (the register type of the token). The limits are those
// of the tables the register mapping reaches with the number.
bool dx9Fits(const Operand& o) {
    u32 limit = 0;
    switch (o.kind) {
    case SCM_HK_INPUT: limit = SCM_IO_SLOTS - 12; break;          // v#: pixel shader 2.0 slot r + 12
    case SCM_HK_CONST: limit = 256; break;                        // c#: 16 float constant groups
    case SCM_HK_ADDR_TEXTURE: limit = SCM_IO_SLOTS - 2; break;    // a0, t#: slot r + 2
    case SCM_HK_RASTOUT: limit = SCM_IO_OUTPUT_SLOTS; break;
    case SCM_HK_ATTROUT: limit = SCM_IO_OUTPUT_SLOTS; break;
    case SCM_HK_TEXCRDOUT: limit = SCM_IO_OUTPUT_SLOTS - 5; break; // oT#, o#: slot r + 5
    case SCM_HK_CONSTINT: limit = 16; break;                      // i#: one constant group
    case SCM_HK_CONSTBOOL: limit = 16; break;                     // b#: one constant group
    case SCM_HK_COLOROUT: limit = 8; break;                       // oC#: below the depth slot
    case SCM_HK_SAMPLER: limit = 16; break;                       // s#: the sampler-type table
    case SCM_HK_LOOP: limit = 64; break;                          // aL: one loop-counter block
    case SCM_HK_MISCTYPE:                                         // vPos, vFace: slot r + 10
        return o.regNum < SCM_IO_SLOTS - 10 || o.regNum == 32 || o.regNum == 33 || fail("DX9 register", o);
    case SCM_HK_PREDICATE: limit = SCM_HIR_PREDICATE_BASE + 1; break;   // p0 (4100 up are the compiler's)
    default: return true;
    }
    return o.regNum < limit || fail("DX9 register", o);
}

// The largest element count any record of an indexable-temporary array declares.
bool xSharpElements(SCM_SHADER_INFO_KRV* sh, u32 array, u32* count) {
    SCM_COMPILE_STATE_KRV* cs = sh->compileState;
    if (cs == nullptr || cs->xSharpInfo == nullptr || array > 0xFFFFFFFFu - cs->xSharpBase)
        return false;
    const u32 id = array + cs->xSharpBase;
    const u32 n = cs->xSharpCount < cs->xSharpCapacity ? cs->xSharpCount : cs->xSharpCapacity;
    bool found = false;
    *count = 0;
    for (u32 i = 0; i < n; ++i) {
        if (cs->xSharpInfo[i].arrayId == id) {
            found = true;
            if (cs->xSharpInfo[i].regCount > *count)
                *count = cs->xSharpInfo[i].regCount;
        }
    }
    return found;
}

// DX10/11 register kinds. In a declaration some indices are sizes (a
// constant buffer's element count, an input array's vertex count).
bool dx10Fits(SCM_SHADER_INFO_KRV* sh, const Operand& o, bool decl) {
    const u32 sizeSlack = decl ? 1u : 0u;
    switch (o.kind) {
    case SCM_HK_TEMP:
        return o.regNum < SCM_DX10_TEMP_REGS || fail("temporary", o);
    case SCM_HK_INPUT:
    case SCM_HK_INPUT_CP:
    case SCM_HK_OUTPUT_CP:
        if (o.index2 >= SCM_DX10_CONTROL_POINTS + sizeSlack)
            return fail("vertex or control point", o);
        return o.regNum < SCM_DX10_IO_REGS || fail("I/O register", o);
    case SCM_HK_OUTPUT:
    case SCM_HK_INPUT_PATCH_CONST:
        return o.regNum < SCM_DX10_IO_REGS || fail("I/O register", o);
    case SCM_HK_INDEXABLE_TEMP: {
        if (decl || o.firstRelative)
            return true;
        u32 count = 0;
        if (!xSharpElements(sh, o.index2, &count))
            return fail("undeclared indexable temporary", o);
        return o.regNum < count || fail("indexable-temporary element", o);
    }
    case SCM_HK_CONSTANT_BUFFER:
        if (o.index2 >= SCM_CB_ICB)
            return fail("constant buffer", o);   // records 15 up are the compiler's own
        return o.regNum < SCM_DX10_CB_ELEMENTS + sizeSlack || fail("constant-buffer element", o);
    case SCM_HK_IMMEDIATE_CB:
        return (sh->compileState != nullptr && o.regNum < sh->compileState->icbVec4Count) ||
               fail("immediate constant buffer element", o);
    case SCM_HK_ADDR_TEXTURE:   // t#
        return o.regNum < SCM_RESOURCE_DECLS || fail("resource", o);
    case SCM_HK_SAMPLER:
        return o.regNum < SCM_DX10_SAMPLERS || fail("sampler", o);
    case SCM_HK_UAV:
        return o.regNum < SCM_UAV_DECLS || fail("UAV", o);
    case SCM_HK_TGSM:
        return o.regNum < sh->smSlotCapacity || fail("shared memory", o);
    case SCM_HK_LABEL:
        return o.regNum < SCM_MAX_LINKAGE_INDEX || fail("label", o);
    case SCM_HK_FUNCTION_BODY:
        return o.regNum < sh->funcBodyCount || fail("function body", o);
    case SCM_HK_FUNCTION_TABLE:
        return o.regNum < sh->funcTableCount || fail("function table", o);
    default:
        return true;
    }
}

bool fits(SCM_SHADER_INFO_KRV* sh, const Operand& o, bool decl) {
    return scmIsDx10Program_krv(sh) ? dx10Fits(sh, o, decl) : dx9Fits(o);
}

// A source slot and the relative-address registers it names.
bool sourceFits(SCM_SHADER_INFO_KRV* sh, const INSTR_DESCRIPTOR* hir, u32 slot, bool decl) {
    const VSSOURCE_tag* s = &hir->src[slot];
    Operand o = {s->regKind, s->index2, s->regNum, (s->relFlags & SCM_REL_FIRST_INDEX) != 0};
    if (!fits(sh, o, decl))
        return false;
    if ((s->relFlags & SCM_REL_REGNUM) && slot + SCM_HIR_SLOT_REL_LAST < SCM_HIR_SLOTS &&
        !sourceFits(sh, hir, slot + SCM_HIR_SLOT_REL_LAST, false))
        return false;
    if ((s->relFlags & SCM_REL_FIRST_INDEX) && slot + SCM_HIR_SLOT_REL_FIRST < SCM_HIR_SLOTS &&
        !sourceFits(sh, hir, slot + SCM_HIR_SLOT_REL_FIRST, false))
        return false;
    return true;
}

bool destinationFits(SCM_SHADER_INFO_KRV* sh, const INSTR_DESCRIPTOR* hir, const VSDESTINATION_tag* d, bool decl) {
    Operand o = {d->regKind, d->arrayIndex, d->regNum, false};
    if (!fits(sh, o, decl))
        return false;
    return d->relative == 0 || sourceFits(sh, hir, SCM_HIR_SLOT_REL_DST, false);
}

}  // namespace

bool scmIsDx10Declaration_krv(u32 opcode) {
    return (opcode >= 216 && opcode <= 234) || (opcode >= 271 && opcode <= 290) || opcode == 334;
}

u32 scmCheckHirOperandRanges_krv(SCM_SHADER_INFO_KRV* shader, const INSTR_DESCRIPTOR* hir, u32 numDst) {
    const bool decl = scmIsDx10Program_krv(shader) && scmIsDx10Declaration_krv(hir->opcode);
    if (hir->operandMask & SCM_OPMASK_DST0) {
        if (!destinationFits(shader, hir, &hir->dst[0], decl))
            return 0;
        if (numDst >= 2 && !destinationFits(shader, hir, &hir->dst[1], decl))
            return 0;
    }
    for (u32 i = 0; i < SCM_HIR_SOURCES; ++i) {
        if ((hir->operandMask & SCM_OPMASK_SRC(i)) && !sourceFits(shader, hir, i, decl))
            return 0;
    }
    return 1;
}
