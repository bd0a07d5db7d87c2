// Test kit of instruction combining (see combine_kit.h).

#include "kit/combine_kit.h"

#include <cstdlib>
#include <map>
#include <sstream>
#include <stdexcept>

#include "scm_opcodes.gen.h"

namespace scmkit {

// Turns one line of text into a chain of MIR records and lets the combiner's own functions
// classify it. The TextCombo constructor splits the text into members and words, looks up opcodes
// and operand kinds, fills one record per member, then links the records and initialises the
// combine info from the first. That info and the links point into the member vector, so it must
// keep its size afterwards. An opcode outside the table is parsed as a number, with the base taken
// from its prefix.
uint32_t combineKitOpcode(const std::string& n) {
    static const std::map<std::string, uint32_t> ops = {
        {"REPL", EU_OP_REPL}, {"DEALI", EU_OP_DEALI}, {"MOVIMM", EU_OP_MOVIMM}, {"MOV", EU_OP_MOV},
        {"FMOV", EU_OP_FMOV}, {"CLD", EU_OP_CLD}, {"BFREV", EU_OP_BFREV}, {"FADD", EU_OP_FADD},
        {"FMUL", EU_OP_FMUL}, {"FMAD", EU_OP_FMAD}, {"FRC", EU_OP_FRC}, {"FFTP", EU_OP_FFTP},
        {"MAX", EU_OP_MAX}, {"MIN", EU_OP_MIN}, {"AND", EU_OP_AND}, {"FCMP", EU_OP_FCMP}, {"ICMP", EU_OP_ICMP},
        {"SEL", EU_OP_SEL}, {"IFANY", EU_OP_IFANY}, {"IFANY1", EU_OP_IFANY | SCM_EUA_SRC1}, {"SETSR", EU_OP_SETSR},
        {"RCP", EU_OP_RCP}, {"SAMP", EU_OP_SAMP}, {"LDT", EU_OP_LDT}, {"EMIT", EU_OP_EMIT},
        {"INTP", EU_OP_INTP_CONST}, {"IMUL32", 0x800F0400u}, {"FMAC", 0x80070802u}, {"FLTFX_CC", 0x80830C09u},
        {"FLTFX", 0x80830C07u}, {"FXTFL", 0x80830C08u}, {"FPTF", 0x80030C06u}, {"ROUND", 0x80030C01u},
        {"IADD", 0x8D0F0884u}};
    auto it = ops.find(n);
    if (it != ops.end())
        return it->second;
    return static_cast<uint32_t>(std::strtoul(n.c_str(), nullptr, 0));
}

namespace {
// Writes *reg only when the token carries a register number, so callers must test *hasReg first.
// *fwd is -1 except for F<n>, where it is the 0-based member: F1 gives 0.
uint32_t kindOf(const std::string& t, uint32_t* reg, bool* hasReg, int* fwd) {
    static const std::map<std::string, uint32_t> kinds = {
        {"R", SCM_MK_R}, {"P", SCM_MK_P}, {"IMM", SCM_MK_IMM}, {"IFWD", SCM_MK_IFWD}, {"LR", SCM_MK_LR},
        {"CC", SCM_MK_CC}, {"OPB", SCM_MK_OPB}, {"SFWD", SCM_MK_SFWD}, {"PDC", SCM_MK_PDC}, {"LPC", SCM_MK_LPC}};
    *hasReg = false;
    *fwd = -1;
    // The digit test keeps a bare F, or F followed by a letter, on the table path below.
    if (t[0] == 'F' && t.size() > 1 && isdigit(static_cast<unsigned char>(t[1]))) {
        *fwd = std::atoi(t.c_str() + 1) - 1;
        return SCM_MK_SFWD;
    }
    if (t[0] == 'K')
        return static_cast<uint32_t>(std::atoi(t.c_str() + 1));
    // Splits the token at its first digit: R7 becomes kind R with register 7, while IMM has no
    // digits and leaves the choice of register to the caller.
    size_t i = 0;
    while (i < t.size() && !isdigit(static_cast<unsigned char>(t[i])))
        ++i;
    auto it = kinds.find(t.substr(0, i));
    if (it == kinds.end())
        throw std::runtime_error("combine kit: unknown kind " + t);
    if (i < t.size()) {
        *hasReg = true;
        *reg = static_cast<uint32_t>(std::atoi(t.c_str() + i));
    }
    return it->second;
}
}  // namespace

TextCombo::TextCombo(const std::string& text) {
    std::vector<std::vector<std::string>> members;
    std::vector<uint32_t> comboEnd;
    std::string cur;
    // Ends the current member. Blank text adds no member, but a '|' after it still closes the
    // combo of the member before, as in "A ; | B".
    auto flush = [&](bool endCombo) {
        std::istringstream is(cur);
        std::vector<std::string> w;
        std::string s;
        while (is >> s)
            w.push_back(s);
        if (!w.empty()) {
            members.push_back(w);
            comboEnd.push_back(endCombo ? 1u : 0u);
        } else if (endCombo && !comboEnd.empty()) {
            comboEnd.back() = 1;
        }
        cur.clear();
    };
    for (char ch : text) {
        if (ch == ';' || ch == '|')
            flush(ch == '|');
        else
            cur += ch;
    }
    flush(false);
    // Sized once, before any address of an element is taken.
    m.assign(members.size(), MIR_INST_KRV{});
    for (size_t k = 0; k < members.size(); ++k) {
        MIR_INST_KRV& x = m[k];
        const auto& w = members[k];
        x.opcode = combineKitOpcode(w[0]);
        x.staticType = scmGetStaticType_krv(x.opcode);
        x.poolIndex = static_cast<uint32_t>(k);
        x.combineIndex = SCM_COMBINE_NONE;
        x.comboIndex = SCM_COMBINE_NONE;
        x.pred[SCM_PRED_GUARD] = {SCM_PRED_ALWAYS, 0, 0};
        uint32_t reg = 0;
        bool hasReg = false;
        int fwd = -1;
        x.dstKind = w.size() > 1 ? kindOf(w[1], &reg, &hasReg, &fwd) : SCM_MK_R;
        x.dstReg = hasReg ? reg : 101u + static_cast<uint32_t>(k);
        // Word 2 is the arrow, so sources start at word 3; words past the third source are
        // ignored.
        for (size_t s = 3; s < w.size() && s < 6; ++s) {
            MIR_SRC_REG& src = x.src[s - 3];
            src.kind = kindOf(w[s], &reg, &hasReg, &fwd);
            // The defaults differ per member and source: the second member's first source (k = 1,
            // s = 3) gets 213.
            src.regNum = hasReg ? reg : 200u + 10u * static_cast<uint32_t>(k) + static_cast<uint32_t>(s);
            if (fwd >= 0) {
                src.regNum = 101u + static_cast<uint32_t>(fwd);
                src.savedKind = 0;
            }
        }
    }
    // One record built from the chain, combos ending at '|'.
    for (size_t k = 0; k < m.size(); ++k) {
        if (k + 1 < m.size())
            m[k].groupLeader = &m[k + 1];
        // The chain's last member gets no end mark, even when the text closes with '|'.
        if (comboEnd[k] && k + 1 < m.size())
            m[k].mirFlags |= SCM_MIRF_GROUP_END;
    }
    scmResetCombineInfo_krv(&r, 0);
    if (!m.empty())
        scmInitializeCombineInfo_krv(nullptr, &r, &m[0], nullptr, 0);
    cp.regNum = SCM_COMBINE_NONE;
}

uint32_t TextCombo::kind(uint32_t c) { return scmFindStaticCombineSequence_krv(nullptr, &r, &cp, c); }

}  // namespace scmkit
