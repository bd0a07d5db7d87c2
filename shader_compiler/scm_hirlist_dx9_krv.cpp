// The HIR listing of DX9 shaders: one instruction as shader assembly.
#include <cstring>

#include "scm_hir.h"
#include "scm_listing_text.h"
#include "vog_format.h"

namespace {

// Builds a line of assembly text for one decoded DX9 instruction. scmPrintHIRDx9Inst_n_krv runs
// the steps in text order: predicate, co-issue mark, mnemonic, destination with its shift and
// modifiers, literal values, sources. What is printed depends on the version word as well as the
// opcode, since a register kind can have different names in vertex and pixel shaders or in
// different shader models. scmPutDx9Reg_krv writes a register and is also the callback of the
// source printer; putRegisterForm calls it again for an index register. The table below is indexed
// by opcode.
const char* const kDx9Names[118] = {
    "nop", "mov", "add", "sub", "mad", "mul", "rcp", "rsq", "dp3", "dp4", "min", "max", "slt", "sge", "exp", "log",
    "lit", "dst", "lrp", "frc", "m4x4", "m4x3", "m3x4", "m3x3", "m3x2", "call", "callnz", "loop", "ret", "endloop",
    "label", "dcl", "pow", "crs", "sgn", "abs", "nrm", "sincos", "rep", "endrep", "if", "if", "else", "endif",
    "break", "break", "mova", "defb", "defi", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "texcoord", "texkill", "tex", "texbem", "texbeml",
    "texreg2ar", "texreg2gb", "texm3x2pad", "texm3x2tex", "texm3x3pad", "texm3x3tex", nullptr, "texm3x3spec",
    "texm3x3vspec", "expp", "logp", "cnd", "def", "texreg2rgb", "texdp3tex", "texm3x2depth", "texdp3", "texm3x3",
    "texdepth", "cmp", "bem", "dp2add", "dsx", "dsy", "texldd", "setp", "texldl", "breakp", nullptr, nullptr,
    nullptr, nullptr, "arl", "dph", "flr", "swz", "sin", "cos", nullptr, "sample_c", "lit", nullptr, "and",
    "continue", "tex_c", "texldl_c", "tex_flt4_po_w", "sne", "sgt",
};

const char* const kDclUsage[14] = {"position", "blendweight", "blendindices", "normal",    "psize",
                                   "texcoord", "tangent",     "binormal",     "tessfactor", "positiont",
                                   "color",    "fog",         "depth",        "sample"};
// Indexed by the control value of a comparing opcode, 1 to 6. Entry 0 is a filler that keeps "_gt"
// at 1.
const char* const kCompare[7] = {"", "_gt", "_eq", "_ge", "_lt", "_ne", "_le"};

enum Operands { kBoth, kNone, kSourcesOnly, kDestOnly };

// Counts the destination (bit 0) and up to four sources (bits 3 to 6) of operandMask: 0x19 gives 1
// + 2 = 3.
u32 operandCount(const INSTR_DESCRIPTOR* h) {
    return (h->operandMask & 1u) + static_cast<u32>(__builtin_popcount((h->operandMask >> 3) & 0xFu));
}

// The older texture opcodes name just a destination, the later ones also a coordinate. The count
// tells them apart: mask 0x1 is the short form, 0x9 has two operands and is the long one.
bool isShortTexture(const INSTR_DESCRIPTOR* h) {
    return (h->opcode == 64 || h->opcode == 66 || h->opcode == 113) && operandCount(h) < 2;
}

// Opcodes are sorted by exception, and the rest list destination and sources. Definitions such as
// def (81) are kDestOnly because their literals are appended separately from the immediates of
// source 0.
Operands operandsOf(const INSTR_DESCRIPTOR* h) {
    switch (h->opcode) {
    case 0: case 28: case 29: case 39: case 42: case 43: case 44: case 112: case 65533:
        return kNone;
    case 25: case 26: case 27: case 30: case 38: case 40: case 41: case 45: case 96:
        return kSourcesOnly;
    case 31: case 47: case 48: case 65: case 81:
        return kDestOnly;
    default:
        break;
    }
    // The short texture forms ("tex t0") list their destination and no sources.
    return isShortTexture(h) ? kDestOnly : kBoth;
}

bool isVertex(u32 version) { return (version >> 16) == 0xFFFEu; }

// Writes the opcode name and the suffixes that belong to it. Opcodes 64, 66 and 113 return early,
// because their name depends on the operand count and not on the table.
void putMnemonic(SCM_LINE_KRV& l, const INSTR_DESCRIPTOR* h, u32 version) {
    u32 op = h->opcode;
    bool shortForm = isShortTexture(h);
    // Used by the long texture forms: control 1 turns "texld" into "texldp" and 0x20000 turns it
    // into "texldb".
    const char* tail = h->control == 1 ? "p" : h->control == 0x20000u ? "b" : "";
    if (op == 64) {
        scmLineText_krv(l, shortForm ? "texcoord" : "texcrd");
        return;
    }
    if (op == 66 || op == 113) {
        if (shortForm)
            scmLineText_krv(l, op == 66 ? "tex" : "tex_c");
        else
            scmLinePut_krv(l, op == 66 ? "texld%s" : "tex_c_%s", tail);
        return;
    }
    if (op == 65533)
        scmLineText_krv(l, "phase");
    else
        scmLineText_krv(l, op < 118 && kDx9Names[op] != nullptr ? kDx9Names[op] : "???");
    // Opcodes 41 and 45 share the names "if" and "break" with 40 and 44; the comparison suffix is
    // what separates them, as in "if_gt" for control 1.
    if (op == 41 || op == 45 || op == 94) {
        if (h->control >= 1 && h->control <= 6)
            scmLineText_krv(l, kCompare[h->control]);
    }
    if (op == 31) {
        // The declaration word packs the usage in bits 0 to 3, its index in bits 16 to 19 and the
        // texture type in bits 27 to 30. 0x00010005 gives "_texcoord1", and 0x10000000 on a
        // sampler gives type 2, "_2d".
        u32 d = h->src[0].imm[0];
        u32 usage = d & 15u, index = (d >> 16) & 15u, type = (d >> 27) & 15u;
        // Vertex shaders name the usage of all declared registers. Elsewhere it is given for kind
        // 3 with a non-zero usage, and samplers (kind 10) show their texture type instead.
        if (isVertex(version) || (h->dst[0].regKind == 3 && usage != 0))
            scmLinePut_krv(l, "_%s%d", SCM_LIST_NAME(kDclUsage, usage), index);
        else if (h->dst[0].regKind == 10) {
            static const char* const kTypes[6] = {"", "", "_2d", "_cube", "_volume", "_rect"};
            scmLineText_krv(l, SCM_LIST_NAME(kTypes, type));
        }
    }
}

void putRegisterForm(SCM_LINE_KRV& l, const INSTR_DESCRIPTOR* h, u32 slot, u32 number, u32 version) {
    scmLineText_krv(l, "[");
    scmPutDx9Reg_krv(l, h, slot, version);
    // The constant part follows the index register and is dropped when zero.
    if (number != 0)
        scmLinePut_krv(l, "+%d]", number);
    else
        scmLineText_krv(l, "]");
}

void putFloat(SCM_LINE_KRV& l, u32 bitsValue) {
    float f;
    memcpy(&f, &bitsValue, sizeof f);
    char text[48];
    _ToFloatString_n(text, sizeof text, f);
    scmLineText_krv(l, text);
}

}  // namespace

// Appends one operand. A modifier may need text on both sides of the register, so it is handled in
// two places: a prefix before the name and a suffix after it.
void scmPutDx9Reg_krv(SCM_LINE_KRV& l, const INSTR_DESCRIPTOR* h, u32 slot, u32 version) {
    bool dst = slot == SCM_HIR_SLOT_DST0;
    if (!dst && slot >= SCM_HIR_SLOTS)
        return;
    u32 kind, num, modifier = 0, indexSlot;
    bool rel;
    if (dst) {
        kind = h->dst[0].regKind;
        num = h->dst[0].regNum;
        rel = h->dst[0].relative != 0;
        indexSlot = SCM_HIR_SLOT_REL_DST;
    } else {
        const VSSOURCE_tag& s = h->src[slot];
        kind = s.regKind;
        num = s.regNum;
        modifier = s.modifier;
        rel = (s.relFlags & SCM_REL_RELATIVE) != 0 && slot < SCM_HIR_SOURCES;   // index registers are not indexed
        indexSlot = slot + SCM_HIR_SLOT_REL_LAST;
    }
    if (!dst) {
        if (modifier == 1 || modifier == 3 || modifier == 5 || modifier == 8 || modifier == 12)
            scmLineText_krv(l, "-");
        else if (modifier == 6)
            scmLineText_krv(l, "1-");
        else if (modifier == 13)
            scmLineText_krv(l, "!");
    }
    // Kinds 11 to 13 continue the constant file in blocks of 2048, so they are folded into kind 2
    // before the switch: kind 12 with number 5 becomes c4101.
    if (kind >= 11 && kind <= 13) {
        num += (kind - 10u) * 2048u;
        kind = 2;
    }
    bool vertex = isVertex(version);
    switch (kind) {
    case 0: case 16: scmLinePut_krv(l, "r%d", num); break;
    case 1: case 39:
        if (rel) {
            scmLineText_krv(l, "v");
            putRegisterForm(l, h, indexSlot, num, version);
        } else
            scmLinePut_krv(l, "v%d", num);
        break;
    case 2:
        if (!rel)
            scmLinePut_krv(l, "c%d", num);
        else if (vertex && version <= 0xFFFE01FFu) {
            if (num == 0)
                scmLineText_krv(l, "c[a0.x]");
            else
                scmLinePut_krv(l, "c[a0.x+%d]", num);
        } else {
            scmLineText_krv(l, "c");
            putRegisterForm(l, h, indexSlot, num, version);
        }
        break;
    case 3:
        // One kind has two meanings: the address register in a vertex shader, a texture coordinate
        // register elsewhere.
        if (vertex)
            scmLineText_krv(l, "a0");
        else
            scmLinePut_krv(l, "t%d", num);
        break;
    case 4: {
        static const char* const kRast[3] = {"oPos", "oFog", "oPts"};
        scmLineText_krv(l, SCM_LIST_NAME(kRast, num));
        break;
    }
    case 5: scmLinePut_krv(l, "oD%d", num); break;
    case 6: {
        // From vertex shader 3.0 on, outputs are general "o" registers; before that they are
        // texture coordinate outputs, "oT".
        const char* name = version < 0xFFFE0300u ? "oT" : "o";
        scmLineText_krv(l, name);
        if (rel)
            putRegisterForm(l, h, indexSlot, num, version);
        else
            scmLinePut_krv(l, "%d", num);
        break;
    }
    case 7: scmLinePut_krv(l, "i%d", num); break;
    case 8: scmLinePut_krv(l, "oC%d", num); break;
    case 9: scmLineText_krv(l, "oDepth"); break;
    case 10: scmLinePut_krv(l, "s%d", num); break;
    case 14: scmLinePut_krv(l, "b%d", num); break;
    case 15: scmLineText_krv(l, "aL"); break;
    case 17: {
        static const char* const kMisc[2] = {"vPos", "vFace"};
        scmLineText_krv(l, SCM_LIST_NAME(kMisc, num));
        break;
    }
    case 18: scmLinePut_krv(l, "l%d", num); break;
    // Predicate registers are numbered from 4096, so 4096 prints "p0".
    case 19: scmLinePut_krv(l, "p%d", num - 4096u); break;
    case 20: scmLinePut_krv(l, "oG%d", num); break;
    case 21: scmLinePut_krv(l, "vG%d", num); break;
    case 37:
        if (!dst) {
            const u32* v = h->src[slot].imm;
            scmLinePut_krv(l, "vec4(0x%x, 0x%x, 0x%x, 0x%x)", v[0], v[1], v[2], v[3]);
            // Leaves before the modifier suffix and the swizzle, as all four words are already
            // written out.
            return;
        }
        break;
    default: break;
    }
    if (dst) {
        u32 mask = h->dst[0].writeMask & 15u;
        if (mask != 15)
            scmLineText_krv(l, (vertex ? scmXyzwMask_krv : scmRgbaMask_krv)[mask]);
        return;
    }
    // Second half of the modifiers. Codes 3, 5, 8 and 12 also had a minus in front, so code 5 on
    // r1 gives "-r1_bx2".
    switch (modifier) {
    case 2: case 3: scmLineText_krv(l, "_bias"); break;
    case 4: case 5: scmLineText_krv(l, "_bx2"); break;
    case 7: case 8: scmLineText_krv(l, "_x2"); break;
    case 9: scmLineText_krv(l, "_dz"); break;
    case 10: scmLineText_krv(l, "_dw"); break;
    case 11: case 12: scmLineText_krv(l, "_abs"); break;
    default: break;
    }
    scmHirPutSwizzle_krv(l, h, slot, !vertex, true);
}

size_t scmPrintHIRDx9Inst_n_krv(const INSTR_DESCRIPTOR* h, char* out, size_t size, u32 version) {
    SCM_LINE_KRV l = scmLineStart_krv(out, size, true);
    if (h == nullptr)
        return l.len;
    scmHirPutPredicate_krv(l, h, version);
    if (h->instFlags & SCM_HIRF_COISSUE)
        scmLineText_krv(l, "+");
    putMnemonic(l, h, version);
    Operands which = operandsOf(h);
    bool printedDst = false;
    if (which == kBoth || which == kDestOnly) {
        // The shift is a 4-bit signed exponent of two: 1 to 3 multiply by 2 to 8, while 15, 14 and
        // 13 stand for -1, -2 and -3 and divide by 2, 4 and 8.
        switch (h->dst[0].shift & 15u) {
        case 1: scmLineText_krv(l, "_x2"); break;
        case 2: scmLineText_krv(l, "_x4"); break;
        case 3: scmLineText_krv(l, "_x8"); break;
        case 13: scmLineText_krv(l, "_d8"); break;
        case 14: scmLineText_krv(l, "_d4"); break;
        case 15: scmLineText_krv(l, "_d2"); break;
        default: break;
        }
        scmHirPutResultMods_krv(l, h->dst[0].resultMod);
        scmLineText_krv(l, " ");
        scmPutDx9Reg_krv(l, h, SCM_HIR_SLOT_DST0, version);
        printedDst = true;
    }
    const u32* imm = h->src[0].imm;
    // defi (48), def (81) and defb (47) take their literals from the immediates of source 0. The
    // destination is already on the line, hence the leading commas.
    if (h->opcode == 48) {
        scmLinePut_krv(l, ", %d, %d, %d, %d", imm[0], imm[1], imm[2], imm[3]);
    } else if (h->opcode == 81) {
        for (u32 k = 0; k < 4; ++k) {
            scmLineText_krv(l, ", ");
            // The words hold float bits, so they go through putFloat; defi prints the same words
            // as integers.
            putFloat(l, imm[k]);
        }
    } else if (h->opcode == 47) {
        scmLineText_krv(l, imm[0] != 0 ? ", true" : ", false");
    }
    if (which == kBoth || which == kSourcesOnly) {
        // Four source bits are counted here, the same ones operandCount uses. printedDst tells the
        // source printer that a destination already stands on the line.
        const u32 n = static_cast<u32>(__builtin_popcount((h->operandMask >> 3) & 0xFu));
        scmHirPutSources_krv(l, h, n, printedDst, version, scmPutDx9Reg_krv);
    }
    return l.len;
}
