// Helpers of the compare and select rewrites and of the flag substitution:
// operand presence per opcode, register reads and writes, single definitions
// and table builds.

#include "scm_cmpsel.h"
#include "scm_dfa.h"
#include "scm_stages.h"

// Answers what the compare and select rewrites ask before they move, merge or drop an instruction.
// Opcode ranges tell which source slots exist, and the register tests walk instructions directly,
// with sourceWrittenBetween built on writesReg. usageCount and soleDefinition read the tables of
// the current register class instead, so their answers hold only while those tables still describe
// the list. buildClassTables makes them anew after a rewrite.
u32 INST_HAS_SRC(u32 opcode, u32 k) {
    const u32 L = opcode & 0xFFFFu;
    switch (k) {
    case 0:
        // Masking out bits 1 and 2 accepts 0x1001, 0x1003, 0x1005 and 0x1007 in one test; 0x0CA5
        // falls between the first two ranges and has no source 0.
        return (L <= 0x0CA4u || (L >= 0x0CA6u && L <= 0x0FFFu) || (L & ~0x6u) == 0x1001u || L == 0x1100u ||
                L == 0x1101u || L == 0x1103u || L == 0x1105u || L == 0x1107u || (L >= 0x1400u && L <= 0x1421u) ||
                L == 0x1440u || L == 0x1441u || L == 0x1800u || L == 0x1801u || (L >= 0x1803u && L <= 0x1913u) ||
                (L >= 0x1920u && L <= 0x1923u))
                   ? 1u
                   : 0u;
    case 1:
        return ((L & ~0x104u) == 0x1002u || (L & ~0x104u) == 0x1003u || L <= 0x08A4u || (L & ~0x4u) == 0x1421u ||
                (L >= 0x1920u && L <= 0x1923u) || (L >= 0x1180u && L <= 0x11B0u) || (L >= 0x181Au && L <= 0x18B0u) ||
                (L & ~0x4u) == 0x1812u || (L & ~0x4u) == 0x1813u || (L >= 0x1910u && L <= 0x1914u))
                   ? 1u
                   : 0u;
    case 2:
        return (L <= 0x03FFu || (L >= 0x180Au && L <= 0x180Du)) ? 1u : 0u;
    default:
        return 0u;
    }
}

u32 INST_SRC_CANNOT_HAVE_MODIFIER(u32 opcode, u32 k) {
    const u32 L = opcode & 0xFFFFu;
    if (L == 0x0200u && k == 2)
        return 1u;
    if (k == 1 && ((L >= 0x0880u && L <= 0x08A4u) || (L >= 0x1920u && L <= 0x1923u) || (L >= 0x1812u && L <= 0x18B0u)))
        return 1u;
    // These ranges refuse a modifier in every slot, so k is not looked at; the ranges above
    // concern slot 1 alone.
    if ((L >= 0x0E00u && L <= 0x0E03u) || (L >= 0x0F00u && L <= 0x1000u) || L == 0x1100u ||
        (L >= 0x1104u && L <= 0x1107u) || (L >= 0x1400u && L <= 0x1441u) || (L >= 0x1800u && L <= 0x1809u))
        return 1u;
    return 0u;
}

namespace scmcmp {

// Compares raw bits, so 0x00000000 and 0x80000000 are separate entries. Case 3 takes an immediate
// as the select's value only if it is listed here.
bool predefinedImm(u32 v) {
    static const u32 kValues[] = {0x00000000u, 0x00000001u, 0xFFFFFFFFu, 0x3E800000u, 0x3F000000u,
                                  0x3F800000u, 0x40000000u, 0x40800000u, 0x80000000u, 0xBE800000u,
                                  0xBF000000u, 0xBF800000u, 0xC0000000u, 0xC0800000u};
    for (u32 x : kValues)
        if (x == v)
            return true;
    return false;
}

bool writesReg(const MIR_INST_KRV* m, u32 reg, u32 kind) {
    if (!(m->opcode & SCM_EUA_DST))
        return false;
    // Indexed writes may reach any register of their kind.
    if (m->dstKind == SCM_MK_R_I || m->dstKind == SCM_MK_R_XS)
        return kind == SCM_MK_R || kind == m->dstKind;
    // A plain write thus answers false for an indexed kind; sourceWrittenBetween covers that
    // pairing itself.
    if (m->dstKind != kind)
        return false;
    const u32 written = scmMirWrittenChannels_krv(m);
    for (u32 c = 0; c < 4; ++c)
        if ((written & (1u << c)) && step(m->dstReg, c) == reg)
            return true;
    return false;
}

bool readsReg(const MIR_INST_KRV* m, u32 reg, u32 kind) {
    if (kind == SCM_MK_P && m->pred[SCM_PRED_GUARD].valid && m->pred[SCM_PRED_GUARD].reg == reg)
        return true;
    for (u32 k = 0; k < 3; ++k) {
        if (!INST_HAS_SRC(m->opcode, k))
            continue;
        const MIR_SRC_REG& s = m->src[k];
        if (s.kind == SCM_MK_R_I || s.kind == SCM_MK_R_XS) {
            if (kind == SCM_MK_R)
                return true;
            continue;
        }
        if (s.kind != kind)
            continue;
        // The bound is inclusive because reps counts the repetitions after the first: 0 still
        // tests one register.
        for (u32 c = 0; c <= reps(m); ++c)
            if ((broadcast(s) ? s.regNum : step(s.regNum, c)) == reg)
                return true;
    }
    return false;
}

// Tests from itself but not to, so callers pass the next instruction when the first one's own
// write is harmless. count is a number of channels, repetitions plus one.
bool sourceWrittenBetween(const MIR_INST_KRV* from, const MIR_INST_KRV* to, const MIR_SRC_REG& s, u32 count) {
    if (s.kind == SCM_MK_IMM || s.kind == SCM_MK_CONST_SLOT || s.kind == SCM_MK_PDC)
        return false;
    for (const MIR_INST_KRV* m = from; m != nullptr && m != to; m = m->next) {
        // Which register an indexed source reads is not known here, so any write to R, plain or
        // indexed, counts as a change.
        if (s.kind == SCM_MK_R_I || s.kind == SCM_MK_R_XS) {
            if ((m->opcode & SCM_EUA_DST) && (m->dstKind == SCM_MK_R || m->dstKind == s.kind ||
                                              m->dstKind == SCM_MK_R_I || m->dstKind == SCM_MK_R_XS))
                return true;
            continue;
        }
        for (u32 c = 0; c < count; ++c)
            if (writesReg(m, broadcast(s) ? s.regNum : step(s.regNum, c), s.kind))
                return true;
    }
    return false;
}

// Stops at cap: 2 is enough to tell a single usage from several, 1 to ask whether there is any.
// Absent tables also give 0.
u32 usageCount(SCM_SHADER_INFO_KRV* sh, u32 def, u32 cap) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s->defs == nullptr || s->defs->defs == nullptr || def >= s->defs->count || s->uses->uses == nullptr)
        return 0;
    u32 n = 0;
    for (u32 u = s->defs->defs[def].firstUse; u != SCM_NONE && u < s->uses->count && n < cap;
         u = s->uses->uses[u].nextOfDef)
        ++n;
    return n;
}

u32 soleDefinition(SCM_SHADER_INFO_KRV* sh, u32 reg, MIR_INST_KRV* inst) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    const u32 d = scmFindMirRegNoDef_krv(sh, reg, inst, 1);
    if (d == SCM_NONE || d >= s->defs->count || s->webs->webs == nullptr)
        return SCM_NONE;
    // The definition must be alone in its web; if another definition can reach a shared reader,
    // the value has no single source to rewrite.
    const u32 w = s->defs->defs[d].web;
    if (w >= s->webs->count || s->webs->webs[w].firstDef != d || s->defs->defs[d].nextInWeb != SCM_NONE)
        return SCM_NONE;
    const MIR_INST_KRV* di = s->defs->defs[d].inst;
    if (di == nullptr || di == SCM_PSEUDO_ENTRY_INST)
        return SCM_NONE;
    return d;
}

// Leaves cls as the current class on success and failure alike, so a caller working on another
// class must set that again.
i32 buildClassTables(SCM_SHADER_INFO_KRV* sh, u32 cls) {
    scmSetRegisterAllocType_krv(sh, cls);
    scmFreeWebsDefsUsesSpace(sh);
    const i32 r = scmBuildCurrentClassTables_krv(sh);
    // Frees what a failed build left, so no later lookup uses partial tables; results above zero
    // become SCM_OK.
    if (r < 0) {
        scmFreeWebsDefsUsesSpace(sh);
        return r;
    }
    return SCM_OK;
}

}  // namespace scmcmp
