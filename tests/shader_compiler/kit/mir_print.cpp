// The MIR printer of the test kit: one line per instruction with every field
// a pass can change, so that listings and goldens see such changes.
//
//   (slot:[!]p[n]) NAME.rN.s.cc.<cmp>.sat.pp.<scale>.shN dst <- src, src [-> target]
//
// Operands: r[n] (kind 0), hw[n] (16), p[n] (2, 17 as hwp[n]), imm(0x..),
// pdc(n), c[bank:element.channel] (14), lpc[n] (33), lr[n] (10), an indexed
// operand as x<array>[<index register> + offset] (kind 20) or
// rel[<index register> + offset] (kind 1), any other kind as k<kind>[n];
// modifiers -x, |x|, -|x|; ".bc" marks a broadcast source.
#include <cstdio>
#include <cstring>

#include "kit/mir_interpreter.h"
#include "scm_dispatch.h"

namespace scmkit {

namespace {
std::string plainOperand(uint32_t kind, uint32_t n) {
    char buf[64];
    switch (kind) {
    case SCM_MK_R: std::snprintf(buf, sizeof(buf), "r[%u]", n); break;
    case SCM_MK_HW_R: std::snprintf(buf, sizeof(buf), "hw[%u]", n); break;
    case SCM_MK_IMM: std::snprintf(buf, sizeof(buf), "imm(0x%x)", n); break;
    case SCM_MK_P: std::snprintf(buf, sizeof(buf), "p[%u]", n); break;
    case SCM_MK_HW_P: std::snprintf(buf, sizeof(buf), "hwp[%u]", n); break;
    case SCM_MK_PDC: std::snprintf(buf, sizeof(buf), "pdc(%u)", n); break;
    // The number packs the slot as bank from bit 14 up, element in bits 2-13 and channel in bits
    // 0-1: n = 0x4007 prints as c[1:1.3].
    case SCM_MK_CONST_SLOT: std::snprintf(buf, sizeof(buf), "c[%u:%u.%u]", n >> 14, (n >> 2) & 0xFFFu, n & 3u); break;
    case SCM_MK_LPC: std::snprintf(buf, sizeof(buf), "lpc[%u]", n); break;
    case SCM_MK_LR: std::snprintf(buf, sizeof(buf), "lr[%u]", n); break;
    default: std::snprintf(buf, sizeof(buf), "k%u[%u]", kind, n); break;
    }
    return buf;
}

// The register that holds the index goes through plainOperand, so its own kind shows too. array is
// printed for SCM_MK_R_XS alone, and hs matters only for the other kind, where it turns rel into
// hsrel.
std::string indexed(uint32_t kind, uint32_t reg, uint32_t array, uint32_t offset, uint32_t indexKind, bool hs) {
    std::string index = indexKind == SCM_MK_ILPC ? plainOperand(SCM_MK_LPC, reg) : plainOperand(indexKind, reg);
    std::string head = kind == SCM_MK_R_XS ? "x" + std::to_string(array) : std::string(hs ? "hsrel" : "rel");
    return head + "[" + index + " + " + std::to_string(offset) + "]";
}

// For the two indexed kinds regNum is the index register and indexReg the array number, hence the
// order of the arguments. The modifier wraps the finished operand, and the broadcast mark follows
// outside it, as in -|r[4]|.bc.
std::string source(const MIR_SRC_REG& s) {
    std::string t = (s.kind == SCM_MK_R_I || s.kind == SCM_MK_R_XS)
                        ? indexed(s.kind, s.regNum, s.indexReg, s.indexOffset, s.indexKind, s.srcFlags & SCM_SRCF_HS_OUT_REL)
                        : plainOperand(s.kind, s.regNum);
    switch (s.modifier) {
    case SCM_MIRMOD_NEG: t = "-" + t; break;
    case SCM_MIRMOD_ABS: t = "|" + t + "|"; break;
    case SCM_MIRMOD_NEGABS: t = "-|" + t + "|"; break;
    default: break;
    }
    if (s.chanBits & SCM_CHAN_BROADCAST)
        t += ".bc";
    return t;
}

// Returns null from 8 up; print() then shows the raw number as .cmpN, so an odd mode still appears
// in a listing.
const char* compareName(uint32_t c) {
    static const char* const kNames[8] = {"none", "gt", "eq", "ge", "lt", "ne", "le", "always"};
    return c < 8 ? kNames[c] : nullptr;
}

// Tells print() for which opcodes a compare mode of 0 is worth showing: these get ".none", while
// other instructions show a mode only when it is not 0.
bool comparesOrBranches(uint32_t op) {
    uint32_t o = scmEuOp16(op);
    return (op & SCM_EUA_BRANCH) || o == 0x0806 || o == 0x088A || o == 0x0C8A || o == 0x0894 || o == 0x0C94;
}

// Takes the first form that applies: the target's index in the list, its block and routine, the
// bare block number, the interface and call site of a call, or nothing.
std::string target(const MIR_INST_KRV* m, const std::vector<MIR_INST_KRV*>* list) {
    if (m->branchTarget != nullptr) {
        if (list != nullptr) {
            for (size_t i = 0; i < list->size(); ++i) {
                if ((*list)[i] == m->branchTarget)
                    return " -> [" + std::to_string(i) + "]";
            }
        }
        // Reached without a list, or when the target is not in the list, as for a branch into
        // another routine's list.
        return " -> B" + std::to_string(m->branchTarget->blockIndex) + "@" + std::to_string(m->branchTarget->routineIndex);
    }
    if (m->branchTargetBlock >= 0)
        return " -> B" + std::to_string(m->branchTargetBlock);
    if ((m->opcode & SCM_EUA_BRANCH) && (m->instClass == SCM_FLOW_CALL || m->instClass == SCM_FLOW_CALL_COND))
        return " -> if" + std::to_string(m->targetInterface) + "." + std::to_string(m->callSite);
    return "";
}

std::string print(const MIR_INST_KRV* m, const std::vector<MIR_INST_KRV*>* list) {
    std::string out;
    for (uint32_t i = 0; i < SCM_PRED_SLOTS; ++i) {
        if (m->pred[i].valid)
            out += "(" + std::to_string(i) + ":" + (m->pred[i].negate ? "!" : "") + "p[" +
                   std::to_string(m->pred[i].reg) + "]) ";
    }
    const char* name = scmGetEuOpcodeName_krv(m->opcode);
    char op[32];
    std::snprintf(op, sizeof(op), "0x%08x", m->opcode);
    out += name != nullptr ? name : op;
    // The field holds the repeats less one: auxValue 3 prints as .r4.
    if (m->auxValue != 0)
        out += ".r" + std::to_string(m->auxValue + 1);
    if (m->mirFlags & SCM_MIRF_SIGNED)
        out += ".s";
    if (m->mirFlags & SCM_MIRF_SET_CC)
        out += ".cc";
    if (m->compareMode != 0 || comparesOrBranches(m->opcode)) {
        const char* c = compareName(m->compareMode);
        out += c != nullptr ? std::string(".") + c : ".cmp" + std::to_string(m->compareMode);
    }
    if (m->compareExt != 0 || m->compareAux != 0)
        out += ".lpc" + std::to_string(m->compareExt) + ":" + std::to_string(m->compareAux);
    if (m->dstResultMod & 1u)
        out += ".sat";
    if (m->dstResultMod & 2u)
        out += ".pp";
    // Prints the whole field, low bits included, once a bit above the two named ones is set: 5
    // gives .sat.mod5.
    if (m->dstResultMod & ~3u)
        out += ".mod" + std::to_string(m->dstResultMod);
    // Indexed by dstShift: 1 to 3 multiply by 2, 4 and 8, and 12 to 15 divide by 16, 8, 4 and 2.
    // The gaps fall back to the number, so 5 prints as .scale5.
    static const char* const kScale[16] = {nullptr, "x2", "x4", "x8", nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, nullptr, "d16", "d8", "d4", "d2"};
    // The c_str() pointer is used within this same statement, while the temporary string behind it
    // still lives.
    if (m->dstShift != 0)
        out += std::string(".") + (m->dstShift < 16 && kScale[m->dstShift] ? kScale[m->dstShift]
                                                                           : ("scale" + std::to_string(m->dstShift)).c_str());
    if (m->srcSwapped != 0)
        out += ".sh" + std::to_string(m->srcSwapped);
    uint32_t n = MirInterpreter::sourceCount(m->opcode);
    // These adjustments override sourceCount() for the listing only; they decide which of the src
    // fields get printed.
    if (m->opcode == EU_OP_MOVIMM || m->opcode == EU_OP_CLD)
        n = 1;
    if (m->opcode == EU_OP_JUMP || m->opcode == EU_OP_BLR)
        n = 0;
    if (scmEuOp16(m->opcode) >= 0x1910 && scmEuOp16(m->opcode) <= 0x1914 &&
        (m->compareMode == SCM_CMP_NONE || m->compareMode == SCM_CMP_ALWAYS))
        n = 0;   // the compare operands are not read
    // ITMS gets its destination field printed whatever its opcode attributes say. The field is its
    // base register, so the arrow is "<=" and not the "<-" of a result.
    if ((m->opcode & SCM_EUA_DST) || m->opcode == EU_OP_ITMS) {
        std::string d = (m->dstKind == SCM_MK_R_I || m->dstKind == SCM_MK_R_XS)
                            ? indexed(m->dstKind, m->dstReg, m->dstIndexReg, m->dstIndexOffset, m->dstIndexKind,
                                      m->dstFlags & SCM_DSTF_HS_REL)
                            : plainOperand(m->dstKind, m->dstReg);
        out += " " + d + (m->opcode == EU_OP_ITMS ? " <=" : " <-");
    }
    for (uint32_t i = 0; i < n && i < 3; ++i)
        out += std::string(i == 0 ? " " : ", ") + source(m->src[i]);
    return out + target(m, list);
}
}  // namespace

// With no list to search, a branch pointer prints as block and routine and not as an index.
std::string printMir(const MIR_INST_KRV* m) { return print(m, nullptr); }

// The number before each line is the one target() prints for a branch to it, so both must count
// from 0 over the same list.
std::string printMirList(const std::vector<MIR_INST_KRV*>& list) {
    std::string out;
    for (size_t i = 0; i < list.size(); ++i)
        out += "[" + std::to_string(i) + "] " + print(list[i], &list) + "\n";
    return out;
}

}  // namespace scmkit
