// The EU word decoder of the test kit: its own opcode table and field layout.
#include "kit/eu_decode.h"

#include <cstdio>
#include <map>

namespace scmkit {

namespace {

// Every opcode by name and opcode word. The two-source B and BL follow the
// plain ones (looked up by name as "B2", "BL2"); the two-coordinate gather
// has no name of the instruction set and is called SAMP_GTH4_2C here.
const EuOpcode kOpcodes[] = {
    {"FMAD", 0x80070000u}, {"FMAD2", 0x80070100u}, {"SEL", 0x80070200u}, {"IMUL32", 0x84070400u},
    {"FADD", 0x80070800u}, {"FMUL", 0xA0070801u}, {"FMAC", 0xE0070802u}, {"CLAMP", 0x80070803u},
    {"MAX", 0x80070804u}, {"MIN", 0x80070805u}, {"FCMP", 0x80070806u}, {"IMUL24", 0xA5070880u},
    {"IMUL16", 0xA5070881u}, {"IMAC24", 0xE5070882u}, {"IMAC16", 0xE5070883u}, {"IADD", 0x8D0F0884u},
    {"IADDC", 0x9D0F0885u}, {"ISUB", 0x8D0F0886u}, {"ISUBC", 0x9D0F0887u}, {"IMAX", 0x850F0888u},
    {"IMIN", 0x850F0889u}, {"ICMP", 0x8507088Au}, {"ICLAMP", 0x850F088Bu}, {"SHL", 0x8507088Cu},
    {"SHR", 0x8507088Du}, {"NOR", 0x850F088Eu}, {"AND", 0x850F088Fu}, {"OR", 0x850F0890u}, {"XOR", 0x850F0891u},
    {"AVE", 0x800F0892u}, {"LPCMP", 0x80070894u}, {"DEAL", 0x800708A0u}, {"PACKL", 0x800708A1u},
    {"PACKH", 0x800708A2u}, {"SETSR", 0x840708A3u}, {"BFI", 0x840708A4u}, {"SEEDC", 0x840708A5u},
    {"PACKFLG", 0x848708A6u}, {"FRC", 0x80030C00u}, {"ROUND", 0x80830C01u}, {"FMOV", 0x80030C04u},
    {"FFTP", 0x80830C05u}, {"FPTF", 0x80030C06u}, {"FLTFX", 0x80830C07u}, {"FXTFL", 0x80830C08u},
    {"FLTFX_CC", 0x80830C09u}, {"FX32TFL", 0x80830C0Au}, {"ROUND_NE", 0x80030C10u}, {"ROUND_Z", 0x80030C11u},
    {"ROUND_PI", 0x80030C12u}, {"ROUND_NI", 0x80030C13u}, {"IMUL24I", 0x84830C80u}, {"IMUL16I", 0x84830C81u},
    {"IMAC24I", 0x84830C82u}, {"IMAC16I", 0x84830C83u}, {"IADDI", 0x8C8B0C84u}, {"IADDCI", 0x9C8B0C85u},
    {"ISUBI", 0x8C8B0C86u}, {"ISUBCI", 0x9C8B0C87u}, {"IMAXI", 0x848B0C88u}, {"IMINI", 0x848B0C89u},
    {"ICMPI", 0x84830C8Au}, {"ICLAMPI", 0x848B0C8Bu}, {"SHLI", 0x84830C8Cu}, {"SHRI", 0x84830C8Du},
    {"NORI", 0x848B0C8Eu}, {"ANDI", 0x848B0C8Fu}, {"ORI", 0x848B0C90u}, {"XORI", 0x848B0C91u},
    {"LPCMPI", 0x80830C94u}, {"DEALI", 0x84830CA0u}, {"UNPACKL", 0x84030CA1u}, {"UNPACKH", 0x84030CA2u},
    {"SETA", 0x80820CA3u}, {"REPL", 0x80830CA4u}, {"BLR", 0x82000CA5u}, {"MOV", 0x80030CA6u},
    {"MOVLN", 0x80830CA7u}, {"BFREV", 0x84030CA8u}, {"BFE", 0x84030CA9u}, {"CBS", 0x84030CAAu},
    {"FFB", 0x84830CABu}, {"SETOI", 0x84830CACu}, {"SETWI", 0x84830CADu}, {"SETOWI", 0x84830CAEu},
    {"RCP", 0x80030D00u}, {"RSQ", 0x80030D01u}, {"LOG", 0x80030D02u}, {"EXP", 0x80030D03u}, {"SIN", 0x80030D04u},
    {"COS", 0x80030D05u}, {"ITML", 0x84830E00u}, {"ITMS", 0x84820E01u}, {"LD", 0x84830E02u}, {"ST", 0x84830E03u},
    {"SAMP", 0x80230F00u}, {"SAMP_B", 0x80230F04u}, {"SAMP_L", 0x80230F08u}, {"SAMP_G", 0x80230F0Cu},
    {"SAMP_LD", 0x80230F10u}, {"SAMP_C", 0x80230F14u}, {"SAMP_C_LZ", 0x80230F18u}, {"SAMP_C_B", 0x80230F1Cu},
    {"SAMP_C_L", 0x80230F20u}, {"SAMP_LD2DMS", 0x80230F24u}, {"SAMP_LOD", 0x80230F28u}, {"SAMP_2C", 0x80230F2Cu},
    {"SAMP_L_IMM", 0x80230F30u}, {"SAMP_LD_IMM", 0x80230F34u}, {"SAMP_LD2DMS_IMM", 0x80230F38u},
    {"SAMP_LDS", 0x80230F3Cu}, {"SAMP_FLT4", 0x80230F40u}, {"SAMP_C_D", 0x80230F58u}, {"SAMP_GTH4", 0x80230F80u},
    {"SAMP_GTH4_C", 0x80230F90u}, {"SAMP_GTH4_PO", 0x80230FA0u}, {"SAMP_GTH4_PO_C", 0x80230FB0u},
    {"SAMP_GTH4_SPO", 0x80230FC0u}, {"SAMP_GTH4_SPO_C", 0x80230FD0u}, {"SAMP_GTH4_2C", 0x80230FE0u}, {"SAMP_EX", 0x80260FF0u},
    {"CLD", 0x84411000u}, {"CLD_IO", 0x84131001u}, {"CLD_IC", 0x84471002u}, {"CLD_ICO", 0x84171003u},
    {"ILD", 0x84131100u}, {"ILD_IO", 0x84131101u}, {"ILD_IV", 0x84071102u}, {"ILD_IVO", 0x84071103u},
    {"ILD_SGV", 0x84831104u}, {"ILD_IOL", 0x84131105u}, {"ILD_IVL", 0x84071106u}, {"ILD_IVOL", 0x84071107u},
    {"SM_RD_CONT", 0x80131120u}, {"SM_WR_CONT", 0x80061121u}, {"SM_RD_WARP", 0x80131122u},
    {"SM_WR_WARP", 0x80061123u}, {"SM_RD_WARP_S", 0x80131124u}, {"SM_WR_WARP_S", 0x80061125u},
    {"SM_RD_WARP_S_INC", 0x80131126u}, {"SM_WR_WARP_S_INC", 0x80061127u}, {"SM_RD_WARP_S_W_INC", 0x80131128u},
    {"SM_WR_WARP_S_W_INC", 0x80061129u}, {"SM_RD_IND", 0x8013112Au}, {"SM_WR_IND", 0x8006112Bu},
    {"SM_LD", 0x80131140u}, {"SM_ST", 0x80131141u}, {"SM_REDU", 0x80061180u}, {"SM_REDU_IND", 0x80061190u},
    {"SM_REDUI", 0x800711A0u}, {"SM_REDUI_IND", 0x800711B0u}, {"SM_EX", 0x800211C0u}, {"INTP_CONST", 0x84031400u},
    {"INTP_LINEAR", 0x84031401u}, {"INTP_CENTROID", 0x84031402u}, {"INTP_SAMP", 0x84831420u},
    {"INTP_SAMP_IS", 0x84071421u}, {"INTP_MOVMSK", 0x84811422u}, {"INTP_MOVPOS", 0x84811424u},
    {"INTP_MOVPOS_IS", 0x84051425u}, {"INTP_MOVIDX", 0x84011426u}, {"INTP_PROG_LINEAR", 0x84071440u},
    {"INTP_PROG_LINEARI", 0x84831441u}, {"EMIT", 0x80821800u}, {"EMITCUT", 0x80821801u}, {"CUT", 0x80401802u},
    {"CULLKILL", 0x80031803u}, {"SWAPIDX", 0x80061804u}, {"EMITMSK", 0x80821805u}, {"EMITZ", 0x80821806u},
    {"EMITALPHA", 0x80821807u}, {"EMITCLR", 0x80821808u}, {"GBCSTAT", 0x80021809u}, {"EMIT_IOL", 0x8012180Au},
    {"EMITCUT_IOL", 0x8012180Bu}, {"EMIT_IO", 0x8012180Cu}, {"EMITCUT_IO", 0x8012180Du}, {"TRIVKILL", 0x8087180Eu},
    {"LDT", 0x80131810u}, {"LDT_IND", 0x80131811u}, {"STT", 0x80061812u}, {"STT_IND", 0x80061813u},
    {"LDR", 0x80131814u}, {"LDR_IND", 0x80131815u}, {"STR", 0x80061816u}, {"STR_IND", 0x80061817u},
    {"LDS", 0x80131818u}, {"LDS_IND", 0x80131819u}, {"STS", 0x8006181Au}, {"STS_IND", 0x8006181Bu},
    {"GM_REDU", 0x80061880u}, {"GM_REDU_IND", 0x80061890u}, {"GM_REDUI", 0x800718A0u},
    {"GM_REDUI_IND", 0x800718B0u}, {"GM_SYNC", 0x804018C0u}, {"GM_EX", 0x808218E0u}, {"B", 0x82021900u},
    {"BL", 0x82021901u}, {"IFANY", 0x82021902u}, {"IFALL", 0x82021903u}, {"BR", 0x82021904u}, {"BRL", 0x82021905u},
    {"B", 0x82061910u}, {"BL", 0x82061911u}, {"IB", 0x86061912u}, {"IBL", 0x86061913u}, {"IBLPC", 0x86061914u},
    {"BI", 0x82061920u}, {"BLI", 0x82061921u}, {"IFANYI", 0x82061922u}, {"IFALLI", 0x82061923u},
    {"SYNC", 0x80001980u}, {"FORK", 0x80001981u}, {"JOIN", 0x80801982u}, {"MOVIMM", 0x80411F00u},
    {"JUMP", 0x80401F08u}, {"CHK_IDX", 0x80401F10u}, {"ENUM", 0x80411F20u}, {"NOP", 0x80401FF8u},
    {"FAKEDEF", 0x8001FFFDu}, {"IADD_INDEX", 0x8C8BFFFEu},
};

// Takes count bits of w starting at bit lo, shifted down to bit 0: field(w, 50, 5) gives bits
// 50-54 as a value from 0 to 31. count must stay below 64, since a shift by the full width of the
// type is undefined.
uint64_t field(uint64_t w, unsigned lo, unsigned count) { return (w >> lo) & ((1ull << count) - 1u); }

// Expects the whole 13-bit opcode and ignores the low four bits, so 0x1185 belongs to family
// 0x1180. familyOf and euDecode both ask it, which keeps the table lookup and the split-off
// operation in agreement.
bool reductionFamily(uint32_t op) {
    const uint32_t f = op & ~0xFu;
    return f == 0x1180u || f == 0x1190u || f == 0x11A0u || f == 0x11B0u || f == 0x1880u || f == 0x1890u ||
           f == 0x18A0u || f == 0x18B0u;
}

// The opcode an encoded 13-bit opcode names: some families keep flags in
// the opcode's low bits (word bits 32-35): the reduction operation, a
// sample's indexed texture and sampler (bits 32, 33), a gather's channel and
// the offset sign of SAMP_EX (bits 34-35), JUMP's and ENUM's flags (bits
// 32-33) and NOP's (bit 34).
uint32_t familyOf(uint32_t op) {
    if (reductionFamily(op))
        return op & ~0xFu;
    // The table spaces plain samples four codes apart and gathers sixteen, so two or four low bits
    // are dropped: 0xF06 becomes 0xF04 (SAMP_B), 0xF95 becomes 0xF90 (SAMP_GTH4_C). Clearing four
    // bits below 0xF80 would merge different samples, such as SAMP_B into SAMP.
    if (op >= 0xF00u && op <= 0xFFFu)
        return op >= 0xF80u ? (op & ~0xFu) : (op & ~3u);
    if (op >= 0x1F08u && op <= 0x1F0Bu)
        return 0x1F08u;
    if (op >= 0x1F20u && op <= 0x1F23u)
        return 0x1F20u;
    if (op >= 0x1FF8u && op <= 0x1FFFu)
        return 0x1FF8u;
    // Any other opcode must match a table entry exactly; one that has no entry is then not found,
    // and euDecode rejects the word.
    return op;
}

// Index of kOpcodes by opcode, built on the first call and kept for the rest of the program. Its
// pointers lead into the static table, so they stay valid and nobody frees them.
const std::map<uint32_t, const EuOpcode*>& byOpcode() {
    static const std::map<uint32_t, const EuOpcode*> m = [] {
        std::map<uint32_t, const EuOpcode*> r;
        // The key is the low 16 bits, not 13. FAKEDEF (0xFFFD) and IADD_INDEX (0xFFFE) therefore
        // lie above the largest encodable opcode, 0x1FFF, and can be found by name but not from a
        // word.
        for (const EuOpcode& o : kOpcodes)
            r.emplace(o.word & 0xFFFFu, &o);
        return r;
    }();
    return m;
}

}  // namespace

// Folds the flag bits away before the lookup, so the entry returned carries the family's code. A
// caller that needs the flags has to take them from the opcode or word it started with.
const EuOpcode* euOpcodeOf(uint32_t op13) {
    const uint32_t key = familyOf(op13);
    const auto it = byOpcode().find(key);
    return it == byOpcode().end() ? nullptr : it->second;
}

// Scans the table in order, so a plain "B" or "BL" finds the 0x1900 or 0x1901 entry only because
// it stands before its two-source namesake. Reordering those rows would change the result.
const EuOpcode* euOpcodeNamed(const std::string& name) {
    // Only these two exact names lose their digit; a real name ending in 2, such as "FMAD2", is
    // compared whole.
    const bool second = name == "B2" || name == "BL2";
    const std::string n = second ? name.substr(0, name.size() - 1) : name;
    for (const EuOpcode& o : kOpcodes) {
        if (n == o.name && (!second || (o.word & 0xFFFFu) >= 0x1910u))
            return &o;
    }
    return nullptr;
}

// Decodes into a local and copies it to *out at the end, so a failed call leaves *out as it was.
// out must point to an instruction; why may be null.
bool euDecode(uint64_t w, EuInst* out, std::string* why) {
    EuInst in;
    in.word = w;
    // These are the top five of the 13 opcode bits. Below 4 the word has three sources and the low
    // eight opcode bits count as zero: high 1 is 0x100 (FMAD2) whatever bits 32-39 hold, while
    // high 3 gives 0x300, which has no entry and fails.
    const uint32_t high = static_cast<uint32_t>(field(w, 50, 5));
    // The three-source opcodes leave bits 32-39 to source 2's register.
    in.op = high < 4u ? high << 8 : static_cast<uint32_t>(field(w, 32, 8)) | (high << 8);
    in.opcode = euOpcodeOf(in.op);
    if (in.opcode == nullptr) {
        if (why != nullptr) {
            char b[96];
            std::snprintf(b, sizeof b, "opcode 0x%x does not exist", in.op);
            *why = b;
        }
        return false;
    }
    // base comes from the table entry, so flag bits are gone for samples, JUMP, ENUM and NOP as
    // well as reductions: op 0x1F0A has base 0x1F08. The interpreter selects on base for this
    // reason.
    in.base = in.opcode->word & 0xFFFFu;
    in.reduction = reductionFamily(in.op) ? (in.op & 0xFu) : 0u;
    // Attributes come from the table, not the word. The value set below for the odd codes
    // 0x1121-0x113F means destination, source 0 and memory offset, replacing the table's two
    // sources; SM_ST (0x1141) already has those attributes in its entry.
    in.attributes = in.opcode->word & 0xFFFF0000u;
    // The shared-memory writes are encoded as loads: the destination field
    // holds the address register, the memory-form field the offset.
    if (in.base >= 0x1121u && in.base <= 0x113Fu && (in.base & 1u) != 0)
        in.attributes = 0x80130000u;
    in.predReg = static_cast<uint32_t>(field(w, 55, 4));
    in.predNegate = field(w, 59, 1) != 0;
    // The stored count is one less than the repeat, so the result is always 1 to 4, which fits the
    // interpreter's four-channel arrays.
    in.repeat = static_cast<uint32_t>(field(w, 60, 2)) + 1u;
    in.secondGroup = field(w, 62, 1) != 0;
    // The interpreter clears its forwarded results before a word unless the word executed before
    // it had this bit set.
    in.grouped = field(w, 63, 1) != 0;
    // This and the following fields are read from every word, even where the same bits belong to
    // an immediate, a texture number or a branch offset. Check the attributes or base before
    // relying on one of them.
    in.saturate = field(w, 31, 1) != 0;
    // The test on high below matters to alu: an FMAD with an absolute source 2 would otherwise
    // appear to set condition flags, which alu refuses for that opcode.
    in.isSigned = field(w, 30, 1) != 0;
    // Bit 29 is source 2's absolute modifier in the three-source forms.
    in.setCC = high >= 4u && field(w, 29, 1) != 0;
    in.compare = static_cast<uint32_t>(field(w, 25, 3));
    // Bit 25 is shared with the compare code above, and integer forms use both bits for their
    // shift, so only the opcode tells which reading counts.
    in.scale = static_cast<uint32_t>(field(w, 24, 2));
    // An operand is eight bits of register, two of file and two of modifier: low bits 0x408 are
    // register 8, file 0, modifier 1, that is -R8.
    in.src[0] = {static_cast<uint32_t>(field(w, 0, 8)), static_cast<uint32_t>(field(w, 8, 2)),
                 static_cast<uint32_t>(field(w, 10, 2))};
    // The integer form keeps the shift of source 0 in bits 22-27: source 1
    // has no modifier there.
    in.src[1] = {static_cast<uint32_t>(field(w, 12, 8)), static_cast<uint32_t>(field(w, 20, 2)),
                 in.has(kEuAttrInteger) ? 0u : static_cast<uint32_t>(field(w, 22, 2))};
    // In other forms bits 32-39 belong to the opcode, so source 2 keeps its default, VOID.
    if (in.threeSource())
        in.src[2] = {static_cast<uint32_t>(field(w, 32, 8)), static_cast<uint32_t>(field(w, 26, 2)),
                     static_cast<uint32_t>(field(w, 28, 2))};
    in.dst = {static_cast<uint32_t>(field(w, 40, 8)), static_cast<uint32_t>(field(w, 48, 2)), 0u};
    in.raw = static_cast<uint32_t>(field(w, 0, 32));
    in.imm16 = static_cast<uint32_t>(field(w, 12, 16));
    in.imm20 = static_cast<uint32_t>(field(w, 12, 20));
    // Kept here as an unsigned 6-bit number; alu extends the sign, so 63 means a shift of -1.
    in.intShift = static_cast<uint32_t>(field(w, 22, 6));
    if (in.isBranch()) {
        const uint32_t off = static_cast<uint32_t>(field(w, 12, 18));
        // Moves bit 17 of the offset up to the sign bit and back down: 0x3FFFE becomes -2. The
        // interpreter adds the result to the branch's own index, so -2 leads two words back.
        in.branchOffset = static_cast<int32_t>(off << 14) >> 14;
        in.delaySlots = static_cast<uint32_t>(field(w, 40, 5));
        in.branchAux = static_cast<uint32_t>(field(w, 45, 3));
    }
    if (in.has(kEuAttrSample)) {
        in.channelMask = static_cast<uint32_t>(field(w, 12, 4));
        in.texture = static_cast<uint32_t>(field(w, 16, 8));
        in.sampler = static_cast<uint32_t>(field(w, 24, 8));
        // These flags overlap the low opcode bits, which is why familyOf has to drop them before
        // the lookup.
        in.textureIndexed = field(w, 32, 1) != 0;
        in.samplerIndexed = field(w, 33, 1) != 0;
        // Holds a channel only for gathers. Below 0xF80 the same bits are part of the opcode, so
        // SAMP_L (0xF08) shows 2 here.
        in.gatherChannel = static_cast<uint32_t>(field(w, 34, 2));
    }
    // The form is recognised by opcode range because no attribute bit is particular to it; both
    // ends, LDT and GM_EX, are included.
    if (in.base >= 0x1810u && in.base <= 0x18E0u) {
        in.uav = static_cast<uint32_t>(field(w, 26, 3));
        in.memChannels = static_cast<uint32_t>(field(w, 22, 4));
    }
    *out = in;
    return true;
}

// Modifier 3 prints as -|R12|, the negation applied outside the absolute value. Every special
// register other than VOID prints with P, so forwarding register 32 appears as P32.
std::string euOperandText(const EuOperand& o) {
    char b[48];
    const char* neg = (o.modifier & 1u) ? "-" : "";
    const char* bar = (o.modifier & 2u) ? "|" : "";
    static const char* const kFiles[4] = {"R", "R-I", "P", "NR"};
    if (o.isVoid())
        std::snprintf(b, sizeof b, "VOID");
    else
        std::snprintf(b, sizeof b, "%s%s%s%u%s", neg, bar, kFiles[o.file & 3u], o.reg, bar);
    return b;
}

std::string euInstText(const EuInst& in) {
    char b[160];
    // The operands are printed as decoded even where the form has none, so a branch shows its
    // delay-slot bits as a destination; the raw word at the end settles such cases. The temporary
    // strings behind the c_str() calls live until the whole call is finished.
    std::snprintf(b, sizeof b, "%s%s%s.%u %s <- %s, %s, %s (word 0x%016llx)", in.predReg != 0 ? "(" : "",
                  in.predReg != 0 ? (std::string(in.predNegate ? "!P" : "P") + std::to_string(in.predReg) + ") ").c_str()
                                  : "",
                  in.name(), in.repeat, euOperandText(in.dst).c_str(), euOperandText(in.src[0]).c_str(),
                  euOperandText(in.src[1]).c_str(), euOperandText(in.src[2]).c_str(),
                  static_cast<unsigned long long>(in.word));
    return b;
}

}  // namespace scmkit
