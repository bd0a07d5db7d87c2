// Test kit of instruction combining: one combination written as text, its
// members as free-standing MIR records (no shader needed), for the rule and
// limit tables.
//
// Members are separated by ';' and combos by '|':
//   "REPL R <- R ; FADD SFWD <- F1 IMM | RCP R <- IFWD"
// Each member is OPCODE DST <- SOURCES. Kinds: R P IMM IFWD LR CC OPB SFWD
// PDC LPC, or K<n> for kind n; R7 names register 7 (other registers are
// unique per member and source); F<n> is a stage forward of member n
// (1-based: kind SFWD carrying that member's register). Member n writes
// register 100 + n unless the destination names one. Opcodes: the EU names
// of scm_opcodes.gen.h that the kit knows, or 0x.... words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scm_combine.h"

namespace scmkit {

struct TextCombo {
    std::vector<MIR_INST_KRV> m;
    COMBINE_INFO_KRV_tag r{};
    COMBINE_CREATE_PARAM_tag cp{};
    explicit TextCombo(const std::string& text);
    MIR_INST_KRV* at(uint32_t k) { return &m[k]; }
    // Sequence kind of combo c.
    uint32_t kind(uint32_t c = 0);
};

uint32_t combineKitOpcode(const std::string& name);

}  // namespace scmkit
