/*
 * Turns HIR instructions into text and stops a compile right after decoding so that the text can
 * be taken. hirOpcodeName maps an opcode to a name; printHir builds one instruction's line from
 * it, using a Printer for registers, relative indices and modifiers; printHirListing numbers those
 * lines over the list that hirList walks. decodeShader installs captureHook, compiles, and lets
 * the hook fill the outcome while the shader's HIR is still alive. The printers only read the HIR,
 * and a value they have no name for is printed as a number, so two listings can be compared as
 * text.
 */
#include "kit/hir_printer.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "kit/listing_kit.h"
#include "kit/scm_test_kit.h"
#include "scm_stages.h"

namespace scmkit {

namespace {

// Indexed directly by opcode, so an entry's position is its meaning. The filler names carry their
// own index ("fail49" is entry 49, "reserved75" entry 75), which gives a quick check after an
// edit; dropping a filler would shift the names behind it.
const char* const kDx9Names[118] = {
    "nop", "mov", "add", "sub", "mad", "mul", "rcp", "rsq", "dp3", "dp4", "min", "max", "slt", "sge", "exp",
    "log", "lit", "dst", "lrp", "frc", "m4x4", "m4x3", "m3x4", "m3x3", "m3x2", "call", "callnz", "loop", "ret",
    "endloop", "label", "dcl", "pow", "crs", "sgn", "abs", "nrm", "sincos", "rep", "endrep", "if", "ifc", "else",
    "endif", "break", "breakc", "mova", "defb", "defi", "fail49", "fail50", "fail51", "fail52", "fail53",
    "fail54", "fail55", "fail56", "fail57", "fail58", "fail59", "fail60", "fail61", "fail62", "fail63",
    "texcoord", "texkill", "tex", "texbem", "texbeml", "texreg2ar", "texreg2gb", "texm3x2pad", "texm3x2tex",
    "texm3x3pad", "texm3x3tex", "reserved75", "texm3x3spec", "texm3x3vspec", "expp", "logp", "cnd", "def",
    "texreg2rgb", "texdp3tex", "texm3x2depth", "texdp3", "texm3x3", "texdepth", "cmp", "bem", "dp2add", "dsx",
    "dsy", "texldd", "setp", "texldl", "breakp", "fail97", "fail98", "fail99", "fail100", "arl", "dph", "flr",
    "swz", "sin", "cos", "slt1", "sample_c9", "lit_icd", "fail110", "and9", "continue9", "texc", "texldlc",
    "fetch4_po9", "ne9", "gt9",
};

// Indexed by opcode minus SCM_DX10_OPCODE_BASE. The numbers in the filler names are full opcodes:
// "reserved235" is entry 107, which puts entry 0 at opcode 128, and "mul" at entry 56 is opcode
// 184. The table must cover the range up to SCM_DECODE_ROWS, since hirOpcodeName checks the opcode
// against that bound and not against the array size.
const char* const kDx10Names[222] = {
    "add", "and", "break", "breakc", "call", "callc", "case", "continue", "continuec", "cut", "default",
    "deriv_rtx", "deriv_rty", "discard", "div", "dp2", "dp3", "dp4", "else", "emit", "emitthencut", "endif",
    "endloop", "endswitch", "eq", "exp", "frc", "ftoi", "ftou", "ge", "iadd", "if", "ieq", "ige", "ilt", "imad",
    "imax", "imin", "imul", "ine", "ineg", "ishl", "ishr", "itof", "label", "ld", "ld_ms", "log", "loop", "lt",
    "mad", "min", "max", "customdata", "mov", "movc", "mul", "ne", "nop", "not", "or", "resinfo", "ret", "retc",
    "round_ne", "round_ni", "round_pi", "round_z", "rsq", "sample", "sample_c", "sample_c_lz", "sample_l",
    "sample_d", "sample_b", "sqrt", "switch", "sincos", "udiv", "ult", "uge", "umul", "umad", "umax", "umin",
    "ushr", "utof", "xor", "dcl_resource", "dcl_constant_buffer", "dcl_sampler", "dcl_index_range",
    "dcl_gs_output_primitive_topology", "dcl_gs_input_primitive", "dcl_max_output_vertex_count", "dcl_input",
    "dcl_input_sgv", "dcl_input_siv", "dcl_input_ps", "dcl_input_ps_sgv", "dcl_input_ps_siv", "dcl_output",
    "dcl_output_sgv", "dcl_output_siv", "dcl_temps", "dcl_indexable_temp", "dcl_global_flags", "reserved235",
    "lod", "gather4", "sample_pos", "sample_info", "fetch4_po_w", "hs_decls", "hs_control_point_phase",
    "hs_fork_phase", "hs_join_phase", "emit_stream", "cut_stream", "emitthencut_stream", "interface_call",
    "bufinfo", "deriv_rtx_coarse", "deriv_rtx_fine", "deriv_rty_coarse", "deriv_rty_fine", "gather4_c",
    "gather4_po", "gather4_po_c", "rcp", "f32tof16", "f16tof32", "uaddc", "usubb", "countbits", "firstbit_hi",
    "firstbit_lo", "firstbit_shi", "ubfe", "ibfe", "bfi", "bfrev", "swapc", "dcl_stream", "dcl_function_body",
    "dcl_function_table", "dcl_interface", "dcl_input_control_point_count", "dcl_output_control_point_count",
    "dcl_tess_domain", "dcl_tess_partitioning", "dcl_tess_output_primitive", "dcl_hs_max_tessfactor",
    "dcl_hs_fork_phase_instance_count", "dcl_hs_join_phase_instance_count", "dcl_thread_group",
    "dcl_uav_typed", "dcl_uav_raw", "dcl_uav_structured", "dcl_tgsm_raw", "dcl_tgsm_structured",
    "dcl_resource_raw", "dcl_resource_structured", "ld_uav_typed", "store_uav_typed", "ld_raw", "store_raw",
    "ld_structured", "store_structured", "atomic_and", "atomic_or", "atomic_xor", "atomic_cmp_store",
    "atomic_iadd", "atomic_imax", "atomic_imin", "atomic_umax", "atomic_umin", "imm_atomic_alloc",
    "imm_atomic_consume", "imm_atomic_iadd", "imm_atomic_and", "imm_atomic_or", "imm_atomic_xor",
    "imm_atomic_exch", "imm_atomic_cmp_exch", "imm_atomic_imax", "imm_atomic_imin", "imm_atomic_umax",
    "imm_atomic_umin", "sync", "dadd", "dmax", "dmin", "dmul", "deq", "dge", "dlt", "dne", "dmov", "dmovc",
    "dtof", "ftod", "eval_snapped", "eval_sample_index", "eval_centroid", "dcl_gs_instance_count", "abort",
    "debug_break", "reserved337", "ddiv", "dfma", "drcp", "msad", "dtoi", "dtou", "itod", "utod", "reserved346",
    "reserved347", "reserved348", "reserved349",
};

// Indexed by opcode minus SCM_DECODE_EXT_FIRST. The fillers show the full opcode, from
// "ext_nop640" at entry 0 to "ext_nop679" at entry 39.
const char* const kExtNames[40] = {
    "ext_nop640", "ext_nop641", "ext_pow", "ext_exp_e", "ext_log_e", "ext_sign", "ext_mod", "ext_mix",
    "ext_step", "ext_smoothstep", "ext_crs", "ext_nrm2", "ext_nrm3", "ext_nrm4", "ext_any", "ext_all",
    "ext_nop656", "ext_sample_c_l", "ext_sample_c_b", "ext_sample_c_d", "ext_deal", "ext_nop661", "ext_pack",
    "ext_unpack", "ext_nop664", "ext_nop665", "ext_nop666", "ext_ave", "ext_clamp", "ext_iclamp",
    "ext_nop670", "ext_nop671", "ext_nop672", "ext_nor", "ext_nop674", "ext_idiv", "ext_isinf", "ext_isnan",
    "ext_nop678", "ext_nop679",
};

std::string hex(uint32_t v) {
    // The longest text is "0x" with eight digits and the terminator, 11 bytes.
    char b[16];
    std::snprintf(b, sizeof(b), "0x%x", v);
    return b;
}

const char kChannels[] = "xyzw";

// Bit 0 is x and bit 3 is w, so 0x5 gives ".xz". A mask with none of the low four bits set gives
// ".none" instead of a bare dot; higher bits are not shown.
std::string maskText(uint32_t mask) {
    std::string s = ".";
    for (uint32_t c = 0; c < 4; ++c) {
        if (mask & (1u << c))
            s += kChannels[c];
    }
    return s == "." ? std::string(".none") : s;
}

// Prints letters if all four selectors are below 4. If one is not, the whole swizzle goes out as
// numbers, so 0,1,2,8 becomes ".{0x0,0x1,0x2,0x8}"; this keeps the odd value visible and keeps the
// index into kChannels in range.
std::string swizzleText(const uint32_t swz[4]) {
    bool plain = true;
    for (uint32_t c = 0; c < 4; ++c)
        plain = plain && swz[c] < 4;
    if (plain) {
        std::string s = ".";
        for (uint32_t c = 0; c < 4; ++c)
            s += kChannels[swz[c]];
        return s;
    }
    std::string s = ".{";
    for (uint32_t c = 0; c < 4; ++c)
        s += (c ? "," : "") + hex(swz[c]);
    return s + "}";
}

// A null name means the kind is unknown, and Printer::reg then makes up a name from the kind
// number.
struct KindName {
    const char* name;
    bool indexed;   // prints its register number
};

// Kind 3 is the one whose name depends on the shader: "a" in a vertex shader, "t" otherwise. The
// names ending in an underscore keep their digit apart from the register number, so "c2_" with
// register 7 reads "c2_7" and cannot be taken for constant 27.
KindName dx9Kind(uint32_t kind, uint32_t shaderType) {
    switch (kind) {
    case 0: return {"r", true};
    case 1: return {"v", true};
    case 2: return {"c", true};
    case 3: return {shaderType == SCM_TYPE_VERTEX ? "a" : "t", true};
    case 4: return {"rast", true};
    case 5: return {"oD", true};
    case 6: return {"o", true};
    case 7: return {"i", true};
    case 8: return {"oC", true};
    case 9: return {"oDepth", false};
    case 10: return {"s", true};
    case 11: return {"c2_", true};
    case 12: return {"c3_", true};
    case 13: return {"c4_", true};
    case 14: return {"b", true};
    case 15: return {"aL", true};
    case 16: return {"h", true};
    case 17: return {"misc", true};
    case 18: return {"l", true};
    case 19: return {"p", true};
    default: return {nullptr, true};
    }
}

// Kinds marked false are printed by name alone, and their register number is dropped unless a
// relative index forces the bracket form.
KindName dx10Kind(uint32_t kind) {
    switch (kind) {
    case SCM_HK_TEMP: return {"r", true};
    case SCM_HK_INPUT: return {"v", true};
    case SCM_HK_OUTPUT: return {"o", true};
    case SCM_HK_INDEXABLE_TEMP: return {"x", true};
    case SCM_HK_CONSTANT_BUFFER: return {"cb", true};
    case SCM_HK_IMMEDIATE_CB: return {"icb", true};
    case SCM_HK_SAMPLER: return {"s", true};
    case SCM_HK_ADDR_TEXTURE: return {"t", true};
    case SCM_HK_LABEL: return {"l", true};
    case SCM_HK_INPUT_PRIMITIVE_ID: return {"vPrim", false};
    case SCM_HK_DEPTHOUT: return {"oDepth", false};
    case SCM_HK_NULL: return {"null", false};
    case SCM_HK_RASTERIZER: return {"rasterizer", false};
    case SCM_HK_OUTPUT_COVERAGE: return {"oMask", false};
    case SCM_HK_FUNCTION_BODY: return {"fb", true};
    case SCM_HK_FUNCTION_TABLE: return {"ft", true};
    case SCM_HK_INTERFACE: return {"fp", true};
    case SCM_HK_FUNCTION_INPUT: return {"fi", true};
    case SCM_HK_FUNCTION_OUTPUT: return {"fo", true};
    case SCM_HK_OUTPUT_CP_ID: return {"vOutputControlPointID", false};
    case SCM_HK_FORK_INSTANCE_ID: return {"vForkInstanceID", false};
    case SCM_HK_JOIN_INSTANCE_ID: return {"vJoinInstanceID", false};
    case SCM_HK_INPUT_CP: return {"vicp", true};
    case SCM_HK_OUTPUT_CP: return {"vocp", true};
    case SCM_HK_INPUT_PATCH_CONST: return {"vpc", true};
    case SCM_HK_DOMAIN_POINT: return {"vDomain", false};
    case SCM_HK_THIS_POINTER: return {"this", true};
    case SCM_HK_UAV: return {"u", true};
    case SCM_HK_TGSM: return {"g", true};
    case SCM_HK_THREAD_ID: return {"vThreadID", false};
    case SCM_HK_THREAD_GROUP_ID: return {"vThreadGroupID", false};
    case SCM_HK_THREAD_ID_IN_GROUP: return {"vThreadIDInGroup", false};
    case SCM_HK_INPUT_COVERAGE: return {"vCoverage", false};
    case SCM_HK_THREAD_ID_FLAT: return {"vThreadIDInGroupFlattened", false};
    case SCM_HK_GS_INSTANCE_ID: return {"vGSInstanceID", false};
    case SCM_HK_DEPTH_GE: return {"oDepthGE", false};
    case SCM_HK_DEPTH_LE: return {"oDepthLE", false};
    default: return {nullptr, true};
    }
}

// Tells which DX10 kinds are printed with two indices, as in "cb0[4]". Inputs and control points
// have the extra leading index only in hull, domain and geometry shaders; in other stages the same
// input kind prints as plain "v1".
bool twoDimensional(uint32_t kind, uint32_t shaderType) {
    if (kind == SCM_HK_INDEXABLE_TEMP || kind == SCM_HK_CONSTANT_BUFFER || kind == SCM_HK_INTERFACE)
        return true;
    if (kind == SCM_HK_INPUT || kind == SCM_HK_INPUT_CP || kind == SCM_HK_OUTPUT_CP)
        return shaderType == SCM_TYPE_DOMAIN || shaderType == SCM_TYPE_HULL || shaderType == SCM_TYPE_GEOMETRY;
    return false;
}

// Formats the operands of one instruction. operandOf, reg and relative call each other, because an
// index register is itself an operand stored in another source slot of the same instruction.
class Printer {
public:
    Printer(const INSTR_DESCRIPTOR* h, bool dx10) : h_(h), dx10_(dx10) {}

    // The register part of an operand (no swizzle or mask).
    std::string reg(uint32_t kind, uint32_t index2, uint32_t regNum, int firstRelSlot, int lastRelSlot, uint32_t depth) {
        // An unknown kind still prints its number and register: kind 42, register 7 becomes
        // "k42_7".
        KindName k = dx10_ ? dx10Kind(kind) : dx9Kind(kind, h_->shaderType);
        std::string name = k.name != nullptr ? k.name : "k" + std::to_string(kind) + "_";
        // DX9 predicate registers may be numbered from SCM_HIR_PREDICATE_BASE; the base is taken
        // off so they print as p0 and up. The test on regNum keeps a smaller number from wrapping
        // around.
        if (!dx10_ && kind == SCM_HK_PREDICATE && regNum >= SCM_HIR_PREDICATE_BASE)
            regNum -= SCM_HIR_PREDICATE_BASE;
        const bool twoD = dx10_ && twoDimensional(kind, h_->shaderType);
        std::string out = name;
        // The first index follows the name directly when it is constant and goes in brackets when
        // it is relative. With first index 1 and register 4 a constant buffer prints "cb1[4]", or
        // "cb[r0.x + 1][4]" if r0.x is added to the first index.
        if (twoD) {
            if (firstRelSlot >= 0)
                out += "[" + relative(static_cast<uint32_t>(firstRelSlot), depth) + " + " + std::to_string(index2) + "]";
            else
                out += std::to_string(index2);
        }
        // A relative register index takes the bracket form for every kind, before the other cases
        // are looked at. Without one, two-index kinds and the DX10 immediate constant buffer keep
        // the brackets ("icb[5]"), and the rest append the number only if the kind is indexed.
        if (lastRelSlot >= 0)
            out += "[" + relative(static_cast<uint32_t>(lastRelSlot), depth) + " + " + std::to_string(regNum) + "]";
        else if (twoD || (dx10_ && kind == SCM_HK_IMMEDIATE_CB))
            out += "[" + std::to_string(regNum) + "]";
        else if (k.indexed)
            out += std::to_string(regNum);
        return out;
    }

    // A relative-address register: the register and its first selected channel.
    std::string relative(uint32_t slot, uint32_t depth) {
        // The slot test guards the array access below. The depth test ends the recursion:
        // operandOf is called with depth + 1, so depths 0 to 3 are followed and the next level
        // prints "?", even if the relative flags would lead on further.
        if (slot >= SCM_HIR_SLOTS || depth > 3)
            return "?";
        const VSSOURCE_tag& s = h_->src[slot];
        // The swizzle is left out here since an index uses a single channel, the first selector,
        // which is appended in the next step.
        std::string text = operandOf(slot, depth + 1, false);
        return text + "." + (s.swizzle[0] < 4 ? std::string(1, kChannels[s.swizzle[0]]) : hex(s.swizzle[0]));
    }

    std::string operandOf(uint32_t slot, uint32_t depth, bool withSwizzle) {
        const VSSOURCE_tag& s = h_->src[slot];
        std::string body;
        // Immediates show the four raw words in hex, whatever type the operation reads them as, so
        // float bit patterns stay exact. They have no swizzle text.
        if (s.regKind == SCM_HK_IMMEDIATE) {
            body = "l(";
            for (uint32_t c = 0; c < 4; ++c)
                body += (c ? "," : "") + hex(s.imm[c]);
            body += ")";
        } else {
            // The index registers of a source lie at fixed distances from its own slot; -1 tells
            // reg that the index is not relative.
            int first = (s.relFlags & SCM_REL_FIRST_INDEX) ? static_cast<int>(slot + SCM_HIR_SLOT_REL_FIRST) : -1;
            int last = (s.relFlags & SCM_REL_REGNUM) ? static_cast<int>(slot + SCM_HIR_SLOT_REL_LAST) : -1;
            body = reg(s.regKind, s.index2, s.regNum, first, last, depth);
            if (withSwizzle)
                body += swizzleText(s.swizzle);
        }
        switch (s.modifier) {
        case SCM_SRCMOD_NONE: return body;
        case SCM_SRCMOD_NEG: return "-" + body;
        case SCM_SRCMOD_ABS: return "|" + body + "|";
        case SCM_SRCMOD_ABSNEG: return "-|" + body + "|";
        // Other modifiers print by number around the operand, so modifier 9 on r0 would read
        // "mod9(r0.xyzw)".
        default: return "mod" + std::to_string(s.modifier) + "(" + body + ")";
        }
    }

    std::string destination(uint32_t n) {
        const VSDESTINATION_tag& d = h_->dst[n];
        // A destination's relative register (slot 15) is shown on its last index.
        int rel = d.relative ? static_cast<int>(SCM_HIR_SLOT_REL_DST) : -1;
        std::string out = reg(d.regKind, d.arrayIndex, d.regNum, -1, rel, 0);
        out += maskText(d.writeMask);
        if (d.resultMod != 0)
            out += " rm=" + hex(d.resultMod);
        if (d.shift != 0)
            out += " sh=" + hex(d.shift);
        return out;
    }

private:
    const INSTR_DESCRIPTOR* h_;
    bool dx10_;
};

// Prints the guard in front of an instruction, for example "(!p0.xyzw) ". The swizzle is packed
// with two bits per channel, x lowest, so 0xe4 decodes to xyzw. Register numbers with or without
// the predicate base are both accepted.
std::string predicateText(uint32_t flags, uint32_t reg, uint32_t swizzle) {
    std::string s = "(";
    if (flags & SCM_HIRPRED_NEGATE)
        s += "!";
    s += "p" + std::to_string(reg >= SCM_HIR_PREDICATE_BASE ? reg - SCM_HIR_PREDICATE_BASE : reg) + ".";
    for (uint32_t c = 0; c < 4; ++c)
        s += kChannels[(swizzle >> (2 * c)) & 3u];
    return s + ") ";
}

}  // namespace

std::string hirOpcodeName(uint32_t opcode, bool dx10) {
    if (!dx10 && opcode <= SCM_DX9_OPCODE_LAST)
        return kDx9Names[opcode];
    if (opcode >= SCM_DX10_OPCODE_BASE && opcode < SCM_DECODE_ROWS)
        return kDx10Names[opcode - SCM_DX10_OPCODE_BASE];
    if (opcode >= SCM_DECODE_EXT_FIRST && opcode < SCM_DECODE_EXT_FIRST + SCM_DECODE_EXT_ROWS)
        return kExtNames[opcode - SCM_DECODE_EXT_FIRST];
    // Reached with dx10 set: an opcode in the DX9 range gets its DX9 name in a DX10 program too.
    if (opcode <= SCM_DX9_OPCODE_LAST)
        return kDx9Names[opcode];
    return "op" + std::to_string(opcode);
}

// Builds the line in a fixed order, from co-issue mark and predicates through name and operands to
// the extra fields, which mostly appear only when nonzero. The opcode number follows the name, so
// instructions that share a name stay distinct.
std::string printHir(const INSTR_DESCRIPTOR* h, bool dx10, const std::vector<const INSTR_DESCRIPTOR*>& list) {
    Printer p(h, dx10);
    std::string out;
    if (h->instFlags & SCM_HIRF_COISSUE)
        out += "+";
    if (h->predFlags & SCM_HIRPRED_PRESENT)
        out += predicateText(h->predFlags, h->predReg, h->predSwizzle);
    if (h->pred2Flags & SCM_HIRPRED_PRESENT)
        out += predicateText(h->pred2Flags, h->pred2Reg, h->pred2Swizzle);
    out += hirOpcodeName(h->opcode, dx10) + "(" + std::to_string(h->opcode) + ")";
    if (h->control != 0)
        out += " ctl=" + hex(h->control);
    // The decoder row decides whether a second destination is printed, since the operand mask is
    // tested here for the first one only. The row can be null, in which case only d0 appears.
    const DECODE_INSTR_KRV_tag* row = scmGetDecoder(h->opcode);
    if (h->operandMask & SCM_OPMASK_DST0) {
        out += " d0=" + p.destination(0);
        if (row != nullptr && row->numDst >= 2)
            out += " d1=" + p.destination(1);
    }
    for (uint32_t i = 0; i < SCM_HIR_SOURCES; ++i) {
        if (h->operandMask & SCM_OPMASK_SRC(i))
            out += " s" + std::to_string(i) + "=" + p.operandOf(i, 0, true);
    }
    // Values of the declarations, kept in the immediate words of undecoded slots.
    for (uint32_t i = 0; i < 3; ++i) {
        // A decoded slot was already printed as an operand above, so its words are skipped here.
        if (h->operandMask & SCM_OPMASK_SRC(i))
            continue;
        const uint32_t* v = h->src[i].imm;
        if (v[0] | v[1] | v[2] | v[3]) {
            out += " imm" + std::to_string(i) + "=(";
            for (uint32_t c = 0; c < 4; ++c)
                out += (c ? "," : "") + hex(v[c]);
            out += ")";
        }
    }
    if (h->dst[0].spare != 0)
        out += " texel=" + hex(h->dst[0].spare);
    if (h->instFlags & SCM_HIRF_RESOURCE_DIM)
        out += " rdim=" + std::to_string(h->resourceDim);
    if (h->returnTypes[0] | h->returnTypes[1] | h->returnTypes[2] | h->returnTypes[3]) {
        out += " rtype=";
        // The four types are run together without separators, so 5,5,5,5 reads "rtype=5555".
        for (uint32_t k = 0; k < 4; ++k)
            out += std::to_string(h->returnTypes[k]);
    }
    if (h->resinfoReturn != 0)
        out += " ret=" + std::to_string(h->resinfoReturn);
    if (h->customDataClass != 0)
        out += " data=" + std::to_string(h->customDataClass) + ":" + std::to_string(h->customDataCount);
    if (h->firstCase != nullptr) {
        out += " cases=[";
        uint32_t n = 0;
        // The count limit ends the walk even if the case chain loops back on itself. Each case is
        // looked up in `list` by address; one that is not there, as with the default empty list,
        // prints "?".
        for (const INSTR_DESCRIPTOR* c = h->firstCase; c != nullptr && n < 4096; c = c->nextCase, ++n) {
            std::string at = "?";
            for (size_t k = 0; k < list.size(); ++k) {
                if (list[k] == c)
                    at = std::to_string(k);
            }
            out += (n ? "," : "") + at;
        }
        out += "]";
    }
    return out;
}

// Returns borrowed pointers in link order, valid only while the shader's HIR lives. An empty pool
// gives an empty list even if hirBase is set, and the size limit stops a chain that runs in a
// circle.
std::vector<const INSTR_DESCRIPTOR*> hirList(const SCM_SHADER_INFO_KRV* shader) {
    std::vector<const INSTR_DESCRIPTOR*> out;
    if (shader->hirBase == nullptr || scmGetElementCount_krv(&shader->hirPool) == 0)
        return out;
    for (const INSTR_DESCRIPTOR* h = shader->hirBase; h != nullptr && out.size() < 1000000; h = h->next)
        out.push_back(h);
    return out;
}

std::string printHirListing(const SCM_SHADER_INFO_KRV* shader) {
    const bool dx10 = scmIsDx10Program_krv(shader);
    std::vector<const INSTR_DESCRIPTOR*> list = hirList(shader);
    char head[64];
    std::snprintf(head, sizeof(head), "version 0x%08x, %zu instructions\n", shader->versionToken, list.size());
    std::string out = head;
    for (size_t i = 0; i < list.size(); ++i) {
        char n[32];
        std::snprintf(n, sizeof(n), "%4zu ", i);
        // This number is the position in `list`, the same one that "cases=[...]" refers to, so a
        // switch can be followed to its case lines by number.
        out += n + printHir(list[i], dx10, list) + "\n";
    }
    return out;
}

namespace {

// Both pointers refer to objects in decodeShader's frame or its caller's, so a Capture may be used
// only while that call runs.
struct Capture {
    DecodeOutcome* out;
    const std::function<void(SCM_SHADER_INFO_KRV*)>* inspect;
};

// Called with a stage name during the compile. Returning 0 leaves other stages alone; at the
// awaited stage it records the HIR and returns 1 with its own result. If decoding fails earlier,
// that stage is never seen, and `decoded` stays false with empty listings.
int captureHook(void* user, const char* stage, SCM_SHADER_INFO_KRV* shader, int32_t* result) {
    Capture* c = static_cast<Capture*>(user);
    if (std::strcmp(stage, "scmPreProcessHirCode_krv") != 0)
        return 0;
    c->out->decoded = true;
    c->out->listing = printHirListing(shader);
    c->out->hirListing = listHir(shader);
    c->out->hirCount = static_cast<uint32_t>(hirList(shader).size());
    // Calling an empty std::function would throw, hence the test. The inspector runs after the
    // listings were taken, so changes it makes to the HIR do not show in them.
    if (*c->inspect)
        (*c->inspect)(shader);
    *result = SCM_E_NOTSUPPORTED;   // stop here: the decode is all that is wanted
    return 1;
}

}  // namespace

DecodeOutcome decodeShader(SCM_COMPILERINFO_KRV* ci, const std::vector<uint32_t>& tokens,
                           const std::function<void(SCM_SHADER_INFO_KRV*)>& inspect) {
    DecodeOutcome out;
    Capture c = {&out, &inspect};
    // The hook receives the address of the local `c`, so it has to be cleared before this function
    // returns.
    scmSetStageHook_krv(&captureHook, &c);
    {
        ShaderObject sh(ci);
        out.result = compile(ci, tokens, sh.get());
        // Copied into a string while the shader object still exists; the inner scope destroys it
        // before the hook is removed.
        out.absentStage = sh->absentStage != nullptr ? sh->absentStage : "";
    }
    scmSetStageHook_krv(nullptr, nullptr);
    return out;
}

std::vector<uint32_t> corpusProgram(const std::string& path) {
    // The length test keeps size() - 5 from wrapping on short paths. The match is case-sensitive,
    // and any other ending is read as a container.
    if (path.size() > 5 && path.compare(path.size() - 5, 5, ".d3d9") == 0)
        return readWords(path);
    return dxbcProgram(readBytes(path));
}

}  // namespace scmkit
