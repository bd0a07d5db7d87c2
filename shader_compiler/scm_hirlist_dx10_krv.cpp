// The HIR listing of DX10/11 shaders: one instruction as shader assembly.
#include <cstring>

#include "scm_hir.h"
#include "scm_listing_text.h"
#include "vog_format.h"

namespace {

// Builds a line of assembly text for one decoded instruction in the caller's buffer.
// scmPrintHIRDX10Inst_n_krv drives the work: it writes predicate, mnemonic and suffixes, asks
// operandsOf which operands are listed, then appends destinations, declaration values and sources.
// Most names come from constant tables indexed by raw field values, so the position of a table
// entry matters as much as its text. Registers go through scmPutDx10Reg_krv, which is also handed
// to the source printer as a callback and re-enters itself through putRegisterForm for index
// registers. All steps append to the same SCM_LINE_KRV, so the order of calls is the order of the
// text.
const char* const kDx10Names[218] = {
    "add", "and", "break", "breakc", "call", "callc", "case", "continue", "continuec", "cut", "default", "deriv_rtx",
    "deriv_rty", "discard", "div", "dp2", "dp3", "dp4", "else", "emit", "emitcut", "endif", "endloop", "endswitch",
    "eq", "exp", "frc", "ftoi", "ftou", "ge", "iadd", "if", "ieq", "ige", "ilt", "imad", "imax", "imin", "imul",
    "ine", "ineg", "ishl", "ishr", "itof", "label", "ld", "ld_ms", "log", "loop", "lt", "mad", "min", "max",
    "customData", "mov", "movc", "mul", "ne", "nop", "not", "or", "resinfo", "ret", "retc", "round_ne", "round_ni",
    "round_pi", "round_z", "rsq", "sample", "sample_c", "sample_c_lz", "sample_l", "sample_d", "sample_b", "sqrt",
    "switch", "sincos", "udiv", "ult", "uge", "umul", "umad", "umax", "umin", "ushr", "utof", "xor", "dcl_resource",
    "dcl_constantbuffer", "dcl_sampler", "dcl_index_range", "dcl_output_prim_topology", "dcl_input_prim_type",
    "dcl_max_output_vertices", "dcl_input", "dcl_input_sgv", "dcl_input_siv", "dcl_input_ps", "dcl_input_ps_sgv",
    "dcl_input_ps_siv", "dcl_output", "dcl_output_sgv", "dcl_output_siv", "dcl_temps", "dcl_indexableTemp",
    "dcl_global_flags", "reserved1", "lod", "gather4", "samplepos", "sampleinfo", "filt4_po_w", "hs_decls",
    "hs_control_point_phase", "hs_fork_phase", "hs_join_phase", "emit_stream", "cut_stream", "emitthencut_stream",
    "fcall", "bufinfo", "rtx_coarse", "rtx_fine", "rty_coarse", "rty_fine", "gather4_c", "gather4_po",
    "gather4_po_c", "rrcp", "f32tof16", "f16tof32", "uaddc", "usubb", "countbits", "firstbit_hi", "firstbit_lo",
    "firstbit_shi", "ubfe", "ibfe", "bfi", "bfrev", "swapc", "dcl_stream", "dcl_function_body", "dcl_function_table",
    "dcl_interface", "dcl_input_control_point_count", "dcl_output_control_point_count", "dcl_tessellator_domain",
    "dcl_tessellator_partitioning", "dcl_tessellator_output_primitive", "dcl_hs_max_tessfactor",
    "dcl_hs_fork_instances", "dcl_hs_join_instances", "dcl_thread_group", "dcl_uav_typed", "dcl_uav_raw",
    "dcl_uav_struct", "dcl_tgsm_raw", "dcl_tgsm_struct", "dcl_resource_raw", "dcl_resource_struct", "ld_uav_typed",
    "st_uav_typed", "ld_raw", "st_raw", "ld_struct", "st_struct", "atomic_and", "atomic_or", "atomic_xor",
    "atomic_cmp_st", "atomic_iadd", "atomic_imax", "atomic_imin", "atomic_umax", "atomic_umin", "imm_atomic_alloc",
    "imm_atomic_consume", "imm_atomic_iadd", "imm_atomic_and", "imm_atomic_or", "imm_atomic_xor",
    "imm_atomic_exch", "imm_atomic_cmp_exch", "imm_atomic_imax", "imm_atomic_imin", "imm_atomic_umax",
    "imm_atomic_umin", "sync", "dadd", "dmax", "dmin", "dmul", "deq", "dge", "dlt", "dne", "dmov", "dmovc", "dtof",
    "ftod", "eval_snapped", "eval_sample_index", "eval_centroid", "dcl_input vGSInstanceID", nullptr, nullptr,
    nullptr, "ddiv", "dfma", "drcp", "msad", "dtoi", "dtou", "itod", "utod",
};
// An entry's index is its opcode less 128, so one inserted or removed in the middle renames all
// opcodes after it. The nullptr entries hold the places of 335 to 337, so that "ddiv" stays at
// 338.
static_assert(sizeof(kDx10Names) / sizeof(kDx10Names[0]) == 345 - 128 + 1, "DX10 names 128..345");

// Indexed by opcode less 640: "asincos" is 640 and "isNan" is 677. The range test in mnemonic has
// to grow with this table.
const char* const kExtNames[38] = {
    "asincos", "atan", "pow", "expe", "loge", "sign", "mod", "mix", "step", "sstep", "crs3", "nrm2", "nrm3",
    "nrm4", "any", "all", "noise", "sample_c_l", "sample_c_b", "sample_c_d", "deal", "shuffle", "pack", "unpack",
    "imul_pp", "sad", "dpn", "ave", "clamp", "iclamp", "load", "store", "dcl_res_addr", "nor", "isum", "idiv",
    "isInf", "isNan",
};

const char* const kResourceDim[10] = {"unknown",   "Buffer",         "Texture1D",      "Texture2D",
                                      "Texture2DMS", "Texture3D",    "TextureCube",    "Texture1DArray",
                                      "Texture2DArray", "Texture2DArrayMS"};
// Eight entries match the 3-bit mask used on the index in putDeclaration, which has no other
// bounds check. Values 0 and 1 both read "Float".
const char* const kReturnType[8] = {"Float", "Float", "Snorm", "Unorm", "Sint", "Uint", "Uscaled", "Unorm_srgb"};
const char* const kAccessPattern[2] = {"immediateIndexed", "dynamicIndexed"};
const char* const kSamplerMode[3] = {"", "comparison", "mono"};
// The "?" entries keep the adjacency forms at 10 to 13; closing the gap would shift them.
const char* const kPrimTopology[14] = {"?", "pointlist", "linelist", "linestrip", "trianglelist", "trianglestrip",
                                       "?", "?", "?", "?", "linelist_adj", "linestrip_adj", "trianglelist_adj",
                                       "trianglestrip_adj"};
// Read directly for values up to 7, so it must keep eight entries. Larger values are control point
// patches and are worked out in putDeclaration.
const char* const kPrimitive[8] = {"?", "point", "line", "triangle", "?", "?", "line_adj", "triangle_adj"};
const char* const kInterpolation[8] = {"constant",
                                       "constant",
                                       "linear",
                                       "linear_centroid",
                                       "linear_noperspective",
                                       "linear_noperspective_centroid",
                                       "linear_sample",
                                       "linear_noperspective_sample"};
const char* const kNameToken[23] = {"undefined",
                                    "position",
                                    "clip_distance",
                                    "cull_distance",
                                    "rt_array_index",
                                    "vp_array_index",
                                    "vertex_id",
                                    "primitive_id",
                                    "instance_id",
                                    "is_front_face",
                                    "sampleIndex",
                                    "finalQuadUeq0EdgeTessFactor",
                                    "finalQuadVeq0EdgeTessFactor",
                                    "finalQuadUeq1EdgeTessFactor",
                                    "finalQuadVeq1EdgeTessFactor",
                                    "finalQuadUInsideTessFactor",
                                    "finalQuadVInsideTessFactor",
                                    "finalTriUeq0EdgeTessFactor",
                                    "finalTriVeq0EdgeTessFactor",
                                    "finalTriWeq0EdgeTessFactor",
                                    "finalTriInsideTessFactor",
                                    "finalLineDetailTessFactor",
                                    "finalLineDensityTessFactor"};
// Holds the names for values from 256 up; nameToken subtracts 256 before it looks here.
const char* const kOglNameToken[7] = {"pointsize", "clipvertex", "frontcolor", "frontcolor2",
                                      "backcolor", "backcolor2", "pointCoord"};
const char* const kTessDomain[4] = {"undefined", "domain_isoline", "domain_tri", "domain_quad"};
const char* const kTessPartition[5] = {"undefined", "partitioning_integer", "partitioning_pow2",
                                       "partitioning_fractional_odd", "partitioning_fractional_even"};
const char* const kTessOutPrim[5] = {"undefined", "output_point", "output_line", "output_tri_cw", "output_tri_ccw"};
// Register kinds 64 to 71, indexed by kind less 64. The kinds 72 to 78 that lie between this table
// and the next have their own cases in scmPutDx10Reg_krv.
const char* const kSpecialKinds64[8] = {"functionBody",   "functionTable",          "Interface",
                                        "functionInput",  "functionOutput",         "vOutputControlPointID",
                                        "vForkInstanceID", "vJoinInstanceID"};
const char* const kSpecialKinds79[6] = {"threadID", "threadGrpID", "threadIDinGrp",
                                        "vMask",    "threadIDinGrp_flat", "vGSInstanceID"};

const char* mnemonic(u32 op) {
    if (op >= 128 && op <= 345 && kDx10Names[op - 128] != nullptr)
        return kDx10Names[op - 128];
    if (op >= 640 && op <= 677)
        return kExtNames[op - 640];
    if (op == 716)
        return "reserved0";
    if (op == 717)
        return "num_opcodes";
    return "???";
}

// Which operands the listing shows for an opcode. This decides the text only; the instruction may
// still carry values in the hidden slots, which putDeclaration reads.
enum Operands { kBoth, kNone, kSourcesOnly, kDestOnly };

// Sorts opcodes by exception: what is not named here is listed with destination and sources. A new
// opcode without a destination must be added, or its unused destination slot would be printed as a
// register.
Operands operandsOf(const INSTR_DESCRIPTOR* h) {
    u32 op = h->opcode;
    switch (op) {
    case 130: case 135: case 137: case 138: case 146: case 147: case 148: case 149: case 150: case 151:
    case 176: case 186: case 190: case 220: case 221: case 222: case 232: case 234: case 318:
        return kNone;
    // These read a condition, label or selector and write no register, such as breakc (131), if
    // (159) and switch (204).
    case 131: case 132: case 133: case 134: case 136: case 141: case 159: case 172: case 191: case 204:
        return kSourcesOnly;
    case 233:
        return kDestOnly;
    default:
        break;
    }
    // Opcode 181 depends on its data class: an immediate constant buffer has no operands, as its
    // values are printed by putImmediateBuffer, while other custom data falls through to kBoth.
    if ((op >= 241 && op <= 244) || (op >= 275 && op <= 283) || (op == 181 && h->customDataClass == SCM_CUSTOMDATA_ICB))
        return kNone;
    // Declarations that name the declared register in the destination slot, such as dcl_resource
    // (216) or dcl_output (229). Their remaining values follow from putDeclaration.
    if ((op >= 216 && op <= 219) || (op >= 223 && op <= 231) || (op >= 284 && op <= 290))
        return kDestOnly;
    return kBoth;
}

// The high half of the version word is the shader type, and 0xFFFF is a pixel shader. The result
// picks rgba instead of xyzw for masks and is passed to the swizzle printer.
bool isPixel(u32 version) { return (version >> 16) == 0xFFFFu; }

// The system-value name of b (dcl_input_sgv and the like).
const char* nameToken(u32 b) {
    // Two number ranges share one field. For example 1 gives "position", while 257 becomes index 1
    // of the second table and gives "clipvertex".
    return b > 255 ? SCM_LIST_NAME(kOglNameToken, b - 256u) : SCM_LIST_NAME(kNameToken, b);
}

// Takes the raw bits of a float, not a number to convert: 0x42800000 stands for 64. memcpy carries
// the bits over without breaking the aliasing rules.
void putFloat(SCM_LINE_KRV& l, u32 bitsValue) {
    float f;
    memcpy(&f, &bitsValue, sizeof f);
    char text[48];
    _ToFloatString_n(text, sizeof text, f);
    scmLineText_krv(l, text);
}

// Appends the values of a declaration that are not registers. They sit in the immediates of the
// source slots, which operandsOf keeps out of the operand list for these opcodes. It is called for
// all opcodes, and those without a case add nothing.
void putDeclaration(SCM_LINE_KRV& l, const INSTR_DESCRIPTOR* h) {
    u32 a = h->src[0].imm[0];
    u32 b = h->src[0].imm[1];
    switch (h->opcode) {
    case 216:
        // b packs four return types, one per component, in 4-bit fields of which the low three
        // bits are used. With a = 3 and b = 0x4321 the text is ", Texture2D, Float, Snorm, Unorm,
        // Sint".
        scmLinePut_krv(l, ", %s, %s, %s, %s, %s", SCM_LIST_NAME(kResourceDim, a), kReturnType[b & 7u],
                       kReturnType[(b >> 4) & 7u], kReturnType[(b >> 8) & 7u], kReturnType[(b >> 12) & 7u]);
        break;
    case 217: scmLinePut_krv(l, ", %s", SCM_LIST_NAME(kAccessPattern, a)); break;
    case 218: scmLinePut_krv(l, ", %s", SCM_LIST_NAME(kSamplerMode, a)); break;
    case 219: case 286: case 287: case 290: scmLinePut_krv(l, ", %d", a); break;
    case 220: scmLinePut_krv(l, ", %s", SCM_LIST_NAME(kPrimTopology, a)); break;
    case 221:
        // Values above 7 encode a patch size as the value less 7, so 10 prints
        // "3_control_point_patch". The same test keeps the direct index into kPrimitive within its
        // eight entries.
        if (a > 7)
            scmLinePut_krv(l, ", %d%s", a - 7u, "_control_point_patch");
        else
            scmLinePut_krv(l, ", %s", kPrimitive[a]);
        break;
    case 222: case 232: case 275: case 276: case 281: scmLinePut_krv(l, " %d", a); break;
    case 224: case 225: case 230: case 231: scmLinePut_krv(l, ", %s", nameToken(b)); break;
    case 226: scmLinePut_krv(l, ", %s", SCM_LIST_NAME(kInterpolation, a)); break;
    case 227: case 228: scmLinePut_krv(l, ", %s, %s", SCM_LIST_NAME(kInterpolation, a), nameToken(b)); break;
    case 277: scmLinePut_krv(l, " %s", SCM_LIST_NAME(kTessDomain, a)); break;
    case 278: scmLinePut_krv(l, " %s", SCM_LIST_NAME(kTessPartition, a)); break;
    case 279: scmLinePut_krv(l, " %s", SCM_LIST_NAME(kTessOutPrim, a)); break;
    // The factor is stored as float bits, so it goes through putFloat; "%d" would show the bit
    // pattern as an integer.
    case 280: scmLineText_krv(l, " "); putFloat(l, a); break;
    // The three sizes are spread over the first immediate of three source slots, not over the four
    // words of one slot.
    case 283: scmLinePut_krv(l, " %d, %d, %d", a, h->src[1].imm[0], h->src[2].imm[0]); break;
    case 288: scmLinePut_krv(l, " %d, %d", a, h->src[1].imm[0]); break;
    default: break;
    }
}

void putImmediateBuffer(SCM_LINE_KRV& l, const INSTR_DESCRIPTOR* h) {
    scmLineText_krv(l, " {");
    // Values are printed in groups of four, so a count of 8 gives two groups and a remainder below
    // four is left out. Null data counts as no groups and yields " {}".
    u32 groups = h->customData != nullptr ? h->customDataCount / 4u : 0u;
    // The second condition stops the loop once the line is full, which matters because a buffer
    // can hold many groups. Adding 1 to len, not taking 1 from size, avoids unsigned wrap-around
    // when size is 0.
    for (u32 g = 0; g < groups && l.len + 1 < l.size; ++g) {
        const u32* v = h->customData + 4u * g;
        scmLinePut_krv(l, g != 0 ? ", {0x%x, 0x%x, 0x%x, 0x%x}" : "{0x%x, 0x%x, 0x%x, 0x%x}", v[0], v[1], v[2], v[3]);
    }
    scmLineText_krv(l, "}");
}

// "[" index register "+n]" of the register form; slot is the index slot.
void putRegisterForm(SCM_LINE_KRV& l, const INSTR_DESCRIPTOR* h, u32 slot, u32 number, u32 version) {
    // The index register comes first and the constant part after it, left out when zero: number 3
    // gives "[", the register, "+3]". The nested call cannot recurse further, because slots from
    // SCM_HIR_SOURCES up are not indexable.
    scmLineText_krv(l, "[");
    scmPutDx10Reg_krv(l, h, slot, version);
    if (number != 0)
        scmLinePut_krv(l, "+%d]", number);
    else
        scmLineText_krv(l, "]");
}

}  // namespace

// Appends one operand: sign or modifier, register name with its indices, then write mask or
// swizzle. Here slot selects a destination, a source or an index register, and the signature must
// stay that of the callback taken by scmHirPutSources_krv.
void scmPutDx10Reg_krv(SCM_LINE_KRV& l, const INSTR_DESCRIPTOR* h, u32 slot, u32 version) {
    bool dst = slot == SCM_HIR_SLOT_DST0 || slot == SCM_HIR_SLOT_DST1;
    // Guards the h->src access below. Destination slots are told apart first, as they are read
    // from h->dst instead.
    if (!dst && slot >= SCM_HIR_SLOTS)
        return;
    u32 kind, num, first, modifier = 0;
    bool rel, relFirst, relLast;
    // Index slots of this operand; an index register is never itself indexed.
    u32 lastSlot = SCM_HIR_SLOT_REL_DST, firstSlot = SCM_HIR_SLOT_REL_DST;
    // Destinations and true sources may be indexed; index registers, which live in slots from
    // SCM_HIR_SOURCES up, may not. This bounds the recursion through putRegisterForm.
    bool indexable = dst || slot < SCM_HIR_SOURCES;
    if (dst) {
        const VSDESTINATION_tag& d = h->dst[slot == SCM_HIR_SLOT_DST0 ? 0 : 1];
        kind = d.regKind;
        num = d.regNum;
        first = d.arrayIndex;
        // A destination has one relative flag, which applies to its last index. Its first index is
        // a plain number, hence relFirst is false.
        rel = relLast = d.relative != 0;
        relFirst = false;
    } else {
        const VSSOURCE_tag& s = h->src[slot];
        kind = s.regKind;
        num = s.regNum;
        first = s.index2;
        modifier = s.modifier;
        // SCM_REL_RELATIVE is the master flag: the two flags that say which index is relative
        // count only when it is set too.
        rel = (s.relFlags & SCM_REL_RELATIVE) != 0;
        relFirst = rel && (s.relFlags & SCM_REL_FIRST_INDEX) != 0;
        relLast = rel && (s.relFlags & SCM_REL_REGNUM) != 0;
        // A source has two index registers of its own, found at fixed distances from its slot: one
        // for the last index and one for the first.
        lastSlot = slot + SCM_HIR_SLOT_REL_LAST;
        firstSlot = slot + SCM_HIR_SLOT_REL_FIRST;
    }
    // Must follow both branches above, since the source branch may have set these from the flags
    // of an index register.
    if (!indexable)
        rel = relFirst = relLast = false;
    if (!dst) {
        // Modifiers 11 and 12 open a parenthesis here that is closed after the register name, so
        // the two places must list the same codes. Modifier 12 on r2 gives "-abs(r2)", followed by
        // the swizzle.
        if (modifier == 1)
            scmLineText_krv(l, "-");
        else if (modifier == 11)
            scmLineText_krv(l, "abs(");
        else if (modifier == 12)
            scmLineText_krv(l, "-abs(");
        else if (modifier == 13)
            scmLineText_krv(l, "!");
    }
    u32 type = version >> 16;
    switch (kind) {
    case 0: scmLinePut_krv(l, "r%d", num); break;
    case 1: case 39: case 72: case 73: {
        scmLineText_krv(l, kind == 72 ? "vcp" : kind == 73 ? "vocp" : "v");
        // In these three shader types an input has two indices, the vertex and then the register,
        // for opcodes up to dcl_input_siv (225). With first 2 and num 1 a mov prints "v[2][1]"
        // there, but "v1" in a pixel shader.
        bool vertexIndexed = (type == 0xFFFDu || type == 0xFFFCu || type == 0xFFFBu) && h->opcode <= 225;
        if (vertexIndexed) {
            if (relFirst)
                putRegisterForm(l, h, firstSlot, first, version);
            else
                scmLinePut_krv(l, "[%d]", first);
            if (relLast)
                putRegisterForm(l, h, lastSlot, num, version);
            else
                scmLinePut_krv(l, "[%d]", num);
        } else if (relLast) {
            putRegisterForm(l, h, lastSlot, num, version);
        } else {
            scmLinePut_krv(l, "%d", num);
        }
        break;
    }
    case 3: case 10:
        scmLineText_krv(l, kind == 3 ? "t" : "s");
        if (relLast)
            putRegisterForm(l, h, lastSlot, num, version);
        else
            scmLinePut_krv(l, "%d", num);
        break;
    case 9: scmLineText_krv(l, "oDepth"); break;
    case 18: scmLinePut_krv(l, "l%d", num); break;
    case 37:
        // Immediates are shown as raw hex words, so the text is exact whether the opcode reads
        // them as float or integer. A destination has no immediate and adds nothing.
        if (!dst) {
            const u32* v = h->src[slot].imm;
            scmLinePut_krv(l, "vec4(0x%x, 0x%x, 0x%x, 0x%x)", v[0], v[1], v[2], v[3]);
        }
        break;
    case 41:
        scmLineText_krv(l, "o");
        // Tests rel, not relLast, so for a source the relative flag alone is enough; "v", "t" and
        // "s" also need SCM_REL_REGNUM.
        if (rel)
            putRegisterForm(l, h, lastSlot, num, version);
        else
            scmLinePut_krv(l, "%d", num);
        break;
    case 42: case 43:
        // The bracket stays open so that a relative first index can be added: first 2 with index
        // register r1 starts "cb[2 + r1". Unlike in putRegisterForm, the constant stands in front
        // and is printed even when zero.
        scmLinePut_krv(l, kind == 42 ? "x[%d" : "cb[%d", first);
        if (relFirst) {
            scmLineText_krv(l, " + ");
            scmPutDx10Reg_krv(l, h, firstSlot, version);
        }
        scmLineText_krv(l, "]");
        // For "x" any relative source takes the register form in its last index, while "cb" needs
        // SCM_REL_REGNUM. A cb operand relative only in its first index thus keeps a plain number
        // in the second bracket.
        if (kind == 42 ? rel : relLast)
            putRegisterForm(l, h, lastSlot, num, version);
        else
            scmLinePut_krv(l, "[%d]", num);
        break;
    case 44:
        scmLineText_krv(l, "imm_cb");
        if (relLast)
            putRegisterForm(l, h, lastSlot, num, version);
        else
            scmLinePut_krv(l, "[%d]", num);
        break;
    case 45: scmLineText_krv(l, "vPrim"); break;
    case 46: scmLineText_krv(l, "NULL"); break;
    case 47: scmLineText_krv(l, "oMask"); break;
    case 48: scmLineText_krv(l, "rasterizer"); break;
    case 74:
        scmLineText_krv(l, "vpc");
        if (rel)
            putRegisterForm(l, h, lastSlot, num, version);
        else
            scmLinePut_krv(l, "[%d]", num);
        break;
    case 75: scmLineText_krv(l, "vDomain"); break;
    case 76: scmLineText_krv(l, "this"); break;
    case 77: scmLinePut_krv(l, "u%d", num); break;
    case 78: scmLinePut_krv(l, "g%d", num); break;
    case 88: scmLineText_krv(l, "oDepth_Greater_Equal"); break;
    case 89: scmLineText_krv(l, "oDepth_Less_Equal"); break;
    default:
        if (kind >= 64 && kind <= 71)
            scmLineText_krv(l, kSpecialKinds64[kind - 64]);
        else if (kind >= 79 && kind <= 84)
            scmLineText_krv(l, kSpecialKinds79[kind - 79]);
        else
            scmLineText_krv(l, "???");
        break;
    }
    if (dst) {
        u32 mask = h->dst[slot == SCM_HIR_SLOT_DST0 ? 0 : 1].writeMask & 15u;
        // A full mask (15) is implied by leaving it out, and an empty one adds nothing either.
        // Masking with 15 keeps the index inside the 16 possible masks.
        if (mask != 0 && mask != 15)
            scmLineText_krv(l, (isPixel(version) ? scmRgbaMask_krv : scmXyzwMask_krv)[mask]);
        return;
    }
    if (modifier == 11 || modifier == 12)
        scmLineText_krv(l, ")");
    // An immediate lists its four words in full, so it gets no swizzle. For other kinds the
    // swizzle lands after the closing parenthesis of abs.
    if (kind != 37)
        scmHirPutSwizzle_krv(l, h, slot, isPixel(version), false);
}

// Appends the parts strictly from left to right and returns the length of the line. A null
// instruction leaves the line as scmLineStart_krv set it up.
size_t scmPrintHIRDX10Inst_n_krv(const INSTR_DESCRIPTOR* h, char* out, size_t size, u32 version) {
    SCM_LINE_KRV l = scmLineStart_krv(out, size, true);
    if (h == nullptr)
        return l.len;
    u32 op = h->opcode;
    scmHirPutPredicate_krv(l, h, version);
    if (op == 181)
        scmLineText_krv(l, h->customDataClass == SCM_CUSTOMDATA_ICB ? "dcl_immediateConstantBuffer" : "customData");
    else
        scmLineText_krv(l, mnemonic(op));
    // The conditional opcodes breakc, callc, continuec, discard, if and retc keep their test in
    // bits 7 to 9 of control. For example 0x80 gives 1, so an if prints "if_nz"; values above 1
    // print "_na".
    if (op == 131 || op == 133 || op == 136 || op == 141 || op == 159 || op == 191) {
        u32 test = (h->control >> 7) & 7u;
        scmLineText_krv(l, test == 0 ? "_z" : test == 1 ? "_nz" : "_na");
    }
    // The same field reads differently by opcode: 1 means "_rcpFloat" for resinfo (189) but
    // "_uint" for sampleinfo (239).
    if (op == 189 && h->resinfoReturn == 1)
        scmLineText_krv(l, "_rcpFloat");
    else if (op == 189 && h->resinfoReturn == 2)
        scmLineText_krv(l, "_uint");
    else if (op == 239 && h->resinfoReturn == 1)
        scmLineText_krv(l, "_uint");
    // The word of the texel offsets holds the flags of a sync (318) instead.
    u32 offsets = h->dst[0].spare;
    // Three 4-bit offsets are packed from the low end and printed as unsigned nibbles: 0xF2F gives
    // "_aoffimmi(15,2,15)". Zero means no offsets and adds no suffix.
    if (offsets != 0 && op != 318)
        scmLinePut_krv(l, "_aoffimmi(%d,%d,%d)", offsets & 15u, (offsets >> 4) & 15u, (offsets >> 8) & 15u);
    Operands which = operandsOf(h);
    bool printedDst = false;
    if (which == kBoth || which == kDestOnly) {
        scmHirPutResultMods_krv(l, h->dst[0].resultMod);
        scmLineText_krv(l, " ");
        scmPutDx10Reg_krv(l, h, SCM_HIR_SLOT_DST0, version);
        // A non-zero write mask is what marks the second destination as present, for opcodes with
        // two results.
        if ((h->dst[1].writeMask & 15u) != 0) {
            scmHirPutResultMods_krv(l, h->dst[1].resultMod);
            scmLineText_krv(l, ", ");
            scmPutDx10Reg_krv(l, h, SCM_HIR_SLOT_DST1, version);
        }
        printedDst = true;
    }
    // Stands after the destination and before the sources, because declarations list the declared
    // register first and its properties behind it.
    putDeclaration(l, h);
    if (op == 181 && h->customDataClass == SCM_CUSTOMDATA_ICB)
        putImmediateBuffer(l, h);
    if (which == kBoth || which == kSourcesOnly) {
        // Bits 3 to 7 of operandMask mark up to five sources. A mask of 0x39 shifts down to 7 and
        // gives three. Just the number of set bits is passed on, not their positions.
        const u32 n = static_cast<u32>(__builtin_popcount((h->operandMask >> 3) & 0x1Fu));
        scmHirPutSources_krv(l, h, n, printedDst, version, scmPutDx10Reg_krv);
    }
    return l.len;
}
