// The MIR listing (one MIR instruction a line, before encoding, optionally with
// the allocated registers) and the phi-function line of the SSA view.
#include "scm_flowfuncs.h"
#include "scm_internal.h"
#include "scm_listing_text.h"
#include "scm_records.h"

namespace {

// Both ends belong to the range, so the opcode tests below can name the last opcode of a family
// directly: 0x1107 still matches 0x1100 to 0x1107.
inline bool inRange(u32 v, u32 lo, u32 hi) { return v >= lo && v <= hi; }
inline u32 flag64(u64 f, u32 n) { return static_cast<u32>((f >> n) & 1u); }
// Takes count bits starting at bit lo; field32(0xA6, 4, 2) shifts to 0xA and keeps 2. count must
// stay below 32, because a shift by the full width is undefined.
inline u32 field32(u32 f, u32 lo, u32 count) { return (f >> lo) & ((1u << count) - 1u); }

// mirFlags bytes and bits as the listing names them.
inline u32 opFlags(const MIR_INST_KRV* m) { return static_cast<u32>(m->mirFlags); }
// k counts from the start of the byte that belongs to the helper: addrFlag(m, 3) tests bit 19 and
// combineFlag(m, 6) tests bit 46. A k of 8 or more would land in the next helper's byte.
inline u32 addrFlag(const MIR_INST_KRV* m, u32 k) { return flag64(m->mirFlags, 16 + k); }
inline u32 schedFlag(const MIR_INST_KRV* m, u32 k) { return flag64(m->mirFlags, 24 + k); }
inline u32 alphaFlag(const MIR_INST_KRV* m, u32 k) { return flag64(m->mirFlags, 32 + k); }
inline u32 combineFlag(const MIR_INST_KRV* m, u32 k) { return flag64(m->mirFlags, 40 + k); }
inline u32 memFlags(const MIR_INST_KRV* m) { return static_cast<u32>((m->mirFlags >> 48) & 0xFFu); }
// mirFlags2 is cut into four bytes, lowest first: memSlot, orderFlags, holdConst, emitFlags.
// memSlot is split again where it is printed, the low nibble as u# and the high nibble as a mask.
inline u32 memSlot(const MIR_INST_KRV* m) { return m->mirFlags2 & 0xFFu; }
inline u32 orderFlags(const MIR_INST_KRV* m) { return (m->mirFlags2 >> 8) & 0xFFu; }
inline u32 holdConst(const MIR_INST_KRV* m) { return (m->mirFlags2 >> 16) & 0xFFu; }
inline u32 emitFlags(const MIR_INST_KRV* m) { return (m->mirFlags2 >> 24) & 0xFFu; }

// Goes directly after scmPutSrc_krv and before the column padding, so that the tail stays with its
// operand. An indexReg of 0xFFFF means the operand has no index register.
void putSrcTail(SCM_LINE_KRV& l, const MIR_SRC_REG& s) {
    if (s.chanBits & SCM_CHAN_BROADCAST)
        scmLineText_krv(l, "_noRep");
    if (s.indexReg != 0xFFFFu)
        scmLinePut_krv(l, " X%d %d,", s.indexReg, s.indexOffset);
}

// Copies what the three sources have in common. The record starts zeroed, so shift, comma,
// channelSelect and the form fields stay 0 unless the caller sets them before printing.
SCM_LIST_SRC_KRV namedSrc(u32 index, const MIR_INST_KRV* m, i32 showAlloc) {
    const MIR_SRC_REG& r = m->src[index];
    SCM_LIST_SRC_KRV s{};
    s.srcIndex = index;
    s.opWord = m->opcode;
    s.modifiers = r.modifier;
    s.kind = r.kind;
    s.indexKind = r.indexKind;
    s.reg = r.regNum;
    s.allocReg = r.allocReg;
    s.named = 1;
    s.showAlloc = showAlloc;
    return s;
}

// orderFlags carries two 2-bit values: 0x0D prints Grp = 1, Ecnt = 3. In the loop-counter form
// registers are numbered from 112, so 113 prints as ILPC1; a smaller number would wrap.
void putIldVertex(SCM_LINE_KRV& l, const MIR_INST_KRV* m, bool loopCounter) {
    u32 reg = m->src[1].regNum;
    u32 of = orderFlags(m);
    if (loopCounter)
        scmLinePut_krv(l, "Vtx = [ILPC%d], Grp = %d, Ecnt = %d", reg - 112u, of & 3u, (of >> 2) & 3u);
    else
        scmLinePut_krv(l, "Vtx = [R%d], Grp = %d, Ecnt = %d", reg, of & 3u, (of >> 2) & 3u);
}

// Here src[1].regNum is a packed word rather than a register. The first two tests use the whole
// opcode and the later ones its low 16 bits; an opcode that matches none gets the raw word in hex.
void putSrc1Field(SCM_LINE_KRV& l, const MIR_INST_KRV* m, const EU_DISASM_ENTRY_KRV& e) {
    u32 o = m->opcode & 0xFFFFu;
    u32 reg = m->src[1].regNum;
    if (m->opcode == EU_OP_ILD_IV) {
        if (e.listFlags & SCM_LST_SRC1)
            putIldVertex(l, m, false);
    } else if (m->opcode & SCM_EUA_SAMPLE) {
        // The low 25 bits of texWord are shown, whatever the upper bits hold.
        scmLinePut_krv(l, "0x%x", m->texWord & 0x1FFFFFFu);
    } else if (inRange(o, 0x1100u, 0x1107u)) {
        u32 of = orderFlags(m);
        scmLinePut_krv(l, "Vtx = %d, Grp = %d, Ecnt = %d", reg & 0xFFu, of & 3u, (of >> 2) & 3u);
    } else if (o == 0x1800u || o == 0x1801u || inRange(o, 0x1805u, 0x1808u)) {
        // Bits 0-3 are the channel mask, bits 6-9 the group and bits 10-14 the output number. For
        // example 0x847 prints Grp = 1, o2 and mask entry 7.
        scmLinePut_krv(l, "Grp = %d, o%d", (reg >> 6) & 15u, (reg >> 10) & 31u);
        scmLineText_krv(l, scmXyzwMask_krv[reg & 15u]);
    } else if (inRange(o, 0x180Au, 0x180Du)) {
        // The output is not a fixed number for these opcodes. scmPrintMIRinst_n_krv completes the
        // text with O[R..] from src[2] and the mask from the low four bits of this same word.
        scmLinePut_krv(l, "Grp = %d,      ", (reg >> 6) & 15u);
    } else {
        scmLinePut_krv(l, "0x%x", reg);
    }
}

// The routine text of a call: the first routine, or all of them (BLI).
void putRoutines(SCM_LINE_KRV& l, SCM_SHADER_INFO_KRV* info, const MIR_INST_KRV* m, bool all) {
    scmLineText_krv(l, "Routine=");
    // The search state lives in cursor, which is passed by address on each pass so that a BLI can
    // go on to the next routine.
    u32 cursor = SCM_NONE;
    u32 routine = 0;
    u32 found = 0;
    // The length test ends the search once the line is full, since further routines could not be
    // shown. With a null info the loop is not entered and the call lists as "none".
    while (info != nullptr && l.len + 1 < l.size &&
           scmFindNextRoutineIndex_krv(info, m->targetInterface, &cursor, m->callSite, &routine) != 0) {
        // With all set, routines 3 and 7 and one delay slot give "Routine=3, Delayed Slot=1; 7,
        // Delayed Slot=1".
        scmLinePut_krv(l, found != 0 ? "; %d, Delayed Slot=%d" : "%d, Delayed Slot=%d", routine, m->delaySlotCount);
        ++found;
        if (!all)
            break;
    }
    if (found == 0)
        scmLinePut_krv(l, "none, Delayed Slot=%d", m->delaySlotCount);
}

// Must run right after scmPutOpcode_krv and before the padding to the operand column, because the
// suffixes are glued to the opcode text. Their order here is their order in the listing.
void putSuffixes(SCM_LINE_KRV& l, const MIR_INST_KRV* m, u32 version) {
    u32 o = m->opcode & 0xFFFFu;
    if (m->compareExt == 2)
        scmLineText_krv(l, "_Reset");
    else if (m->compareExt == 3)
        scmLineText_krv(l, "_ResetAll");
    else if (m->compareExt == 1)
        scmLinePut_krv(l, "_Inc%d", m->compareAux);
    if (m->branchAux == 1)
        scmLineText_krv(l, "_lpc0");
    else if (m->branchAux == 2)
        scmLineText_krv(l, "_lpc2");
    if (opFlags(m) & (1u << 3))
        scmLineText_krv(l, "_Sign");
    if (opFlags(m) & (1u << 4))
        scmLineText_krv(l, "_Chk");
    if (schedFlag(m, 2))
        scmLineText_krv(l, "_S");
    if (combineFlag(m, 4))
        scmLineText_krv(l, "_Svcc");
    if (combineFlag(m, 0))
        scmLineText_krv(l, "_RC");
    if (holdConst(m) & (1u << 3))
        scmLineText_krv(l, "_End");
    const char* const* masks = scmListIsPixel_krv(version) ? scmRgbaMask_krv : scmXyzwMask_krv;
    // The place of the write mask depends on the opcode: dstWriteMask, bits 13-16 of mirFlags, or
    // the high nibble of memSlot. In the last case a memSlot of 0x72 selects mask entry 7.
    if (inRange(o, 0xF00u, 0xFFFu) && o != 0xFF0u)
        scmLineText_krv(l, masks[m->dstWriteMask & 15u]);
    else if (o == 0x1800u || o == 0x1801u || o == 0x1808u)
        scmLineText_krv(l, masks[field32(opFlags(m), 13, 4)]);
    else if (inRange(o, 0x1810u, 0x18E0u))
        scmLineText_krv(l, masks[field32(memSlot(m), 4, 4)]);
    if (combineFlag(m, 2))
        scmLineText_krv(l, " +");
    if (combineFlag(m, 3))
        scmLineText_krv(l, " #");
}

}  // namespace

size_t scmPrintMIRinst_n_krv(SCM_SHADER_INFO_KRV* info, const MIR_INST_KRV* m, char* out, size_t size,
                             i32 showAlloc) {
    // The line is started before the null test, so a null instruction still returns the length of
    // a properly started line.
    SCM_LINE_KRV l = scmLineStart_krv(out, size, true);
    if (m == nullptr)
        return l.len;
    u32 version = info != nullptr ? info->versionToken : 0u;
    u32 o = m->opcode & 0xFFFFu;
    scmLineText_krv(l, " ");
    scmLinePad_krv(l, columnLocs[0]);
    // A valid guard predicate is listed alone. Without one, slots 1, 0 and 2 are looked at in that
    // order and each valid one is printed.
    if (m->pred[SCM_PRED_GUARD].valid != 0) {
        scmPutPredicate_krv(l, m->pred[3].negate, m->pred[3].reg);
    } else {
        static const u32 kOrder[3] = {1, 0, 2};
        for (u32 t : kOrder) {
            if (m->pred[t].valid != 0)
                scmPutPredicate_krv(l, m->pred[t].negate, m->pred[t].reg);
        }
    }
    scmLinePad_krv(l, columnLocs[1]);
    // The returned row selects the euDisAsmEntry record whose listFlags decide which operand
    // columns follow. An opcode's operand layout is therefore changed in that table, not here.
    u32 row = scmPutOpcode_krv(l, m->opcode, m->compareMode, m->dstResultMod & 1u, addrFlag(m, 1), m->auxValue, 0,
                               static_cast<i32>(alphaFlag(m, 1)), 0);
    const EU_DISASM_ENTRY_KRV& e = euDisAsmEntry[row];
    putSuffixes(l, m, version);
    scmLinePad_krv(l, columnLocs[2]);
    // c is the column to pad to after the next source. With no destination, source 0 starts where
    // the destination would and is padded to column 3; after a destination it is padded to column
    // 4.
    u32 c = 3;
    if (e.listFlags & SCM_LST_DST) {
        // With both address flags set the destination is one channel of CRF, chosen by the low two
        // bits of dstReg: 6 gives channel entry 2.
        if (addrFlag(m, 1) && addrFlag(m, 3)) {
            scmLineText_krv(l, "CRF");
            const char* const* ch = scmListIsPixel_krv(version) ? scmRgbaChannel_krv : scmXyzwChannel_krv;
            scmLineText_krv(l, ch[m->dstReg & 3u]);
        } else {
            scmPutDest_krv(l, m->opcode, m->dstKind, m->dstIndexKind, m->dstReg, m->dstAllocReg, m->dstShift, 1,
                           showAlloc);
            if (m->dstIndexReg != 0xFFFFu)
                scmLinePut_krv(l, " X%d %d,", m->dstIndexReg, m->dstIndexOffset);
            if (m->dstKind == 1)
                scmLinePut_krv(l, ":%d,", m->dstIndexOffset);
        }
        scmLinePad_krv(l, columnLocs[3]);
        c = 4;
    }
    // An immediate takes the place of source 0, so the two flags exclude each other here. The
    // value is read raw from regNum, except that alpha flag 1 turns it into the index of the
    // target instruction.
    if (e.listFlags & SCM_LST_IMMEDIATE) {
        if (alphaFlag(m, 1))
            scmLinePut_krv(l, "Loc=%d", scmGetMirIndex_krv(m->branchTarget));
        else if (m->opcode == EU_OP_INTP_MOVPOS)
            scmLinePut_krv(l, "0x%x, 0x%x", m->src[0].regNum, m->src[1].regNum);
        else
            scmLinePut_krv(l, "0x%x", m->src[0].regNum);
    } else if (e.listFlags & SCM_LST_SRC0) {
        SCM_LIST_SRC_KRV s = namedSrc(0, m, showAlloc);
        // For REPL src[1].regNum is a channel selector of source 0, so it is handed to the source
        // printer instead of being listed as a register.
        if (m->opcode == EU_OP_REPL)
            s.channelSelect = m->src[1].regNum;
        s.shiftForm = 1;
        s.shift = (m->opcode & SCM_EUA_INTEGER) ? static_cast<u32>(m->srcSwapped) : 0u;
        s.comma = (e.listFlags & (SCM_LST_SRC1 | SCM_LST_SRC1_FIELD)) ? 1u : 0u;
        s.indexPort = static_cast<i32>(combineFlag(m, 6));
        scmPutSrc_krv(l, s, version);
        putSrcTail(l, m->src[0]);
        // columnLocs is indexed up to 12 at most; beyond that a pad position of 0 is passed
        // instead of reading past it.
        scmLinePad_krv(l, c < 13 ? columnLocs[c] : 0);
        ++c;
    }
    if (e.listFlags & SCM_LST_SRC1_FIELD) {
        putSrc1Field(l, m, e);
    } else if (e.listFlags & SCM_LST_SRC1) {
        if (m->opcode == EU_OP_ILD_IV || m->opcode == EU_OP_ILD_IVO) {
            putIldVertex(l, m, false);
        } else if (m->opcode == EU_OP_ILD_IVL || m->opcode == EU_OP_ILD_IVOL) {
            putIldVertex(l, m, true);
        } else {
            SCM_LIST_SRC_KRV s = namedSrc(1, m, showAlloc);
            s.offsetForm = (e.listFlags & SCM_LST_SRC1_OFFSET) ? 1 : 0;
            s.shift = m->src1Offset;
            s.comma = (e.listFlags & SCM_LST_SRC2) ? 1u : 0u;
            scmPutSrc_krv(l, s, version);
            putSrcTail(l, m->src[1]);
            scmLinePad_krv(l, c < 13 ? columnLocs[c] : 0);
        }
    }
    if (inRange(o, 0x180Au, 0x180Du)) {
        scmLinePut_krv(l, "O[R%d]", m->src[2].regNum);
        scmLineText_krv(l, scmXyzwMask_krv[m->src[1].regNum & 15u]);
    } else if (e.listFlags & SCM_LST_SRC2) {
        SCM_LIST_SRC_KRV s = namedSrc(2, m, showAlloc);
        scmPutSrc_krv(l, s, version);
        putSrcTail(l, m->src[2]);
    }
    if (inRange(o, 0x1400u, 0x1441u))
        scmLinePut_krv(l, "startChannel = %d", field32(emitFlags(m), 4, 2));
    if (e.listFlags & SCM_LST_BRANCH) {
        // Calls name routines, BLI all that the search finds and the others the first. Other
        // branches name the target instruction's index or, while no target instruction is set, the
        // target block number.
        if (m->opcode == EU_OP_IBL || m->opcode == EU_OP_BL_2SRC || m->opcode == EU_OP_BL)
            putRoutines(l, info, m, false);
        else if (m->opcode == EU_OP_BLI)
            putRoutines(l, info, m, true);
        else
            scmLinePut_krv(l, "Loc=%d, Delayed Slot=%d",
                           m->branchTarget != nullptr ? scmGetMirIndex_krv(m->branchTarget)
                                                      : static_cast<u32>(m->branchTargetBlock),
                           m->delaySlotCount);
    }
    // A memSlot of 0x31 lists as u#=1, mask=3. The reduction form adds a name chosen by the opcode
    // and the high nibble of memFlags.
    if (e.listFlags & SCM_LST_REDUCTION)
        scmLinePut_krv(l, "u#=%d, mask=%d, redu=%s", memSlot(m) & 15u, memSlot(m) >> 4,
                       scmReduName_krv(o, memFlags(m) >> 4));
    else if (e.listFlags & SCM_LST_MEMORY)
        scmLinePut_krv(l, "u#=%d, mask=%d", memSlot(m) & 15u, memSlot(m) >> 4);
    return l.len;
}

// No size is passed in, so out must have room for SCM_LISTING_LINE_SIZE characters.
void scmPrintMIRinst_krv(SCM_SHADER_INFO_KRV* info, MIR_INST_KRV* inst, char* out, i32 reserved, i32 showAlloc) {
    (void)reserved;
    scmPrintMIRinst_n_krv(info, inst, out, SCM_LISTING_LINE_SIZE, showAlloc);
}

size_t scmPrintPhiFunction_n_krv(const tagPHI_FUNCTION_KRV* phi, char* out, size_t size) {
    SCM_LINE_KRV l = scmLineStart_krv(out, size, false);
    if (phi == nullptr)
        return l.len;
    scmLineText_krv(l, " ");
    scmLinePad_krv(l, columnLocs[0]);
    scmLinePad_krv(l, columnLocs[1]);
    scmLineText_krv(l, "phi-function");
    scmLinePad_krv(l, columnLocs[2]);
    // 4 stands for "no channel". The lowest set bit of chanBit wins, so 0100 gives channel 2, and
    // versions of that one channel are listed for the result and the operands.
    u32 ch = 4;
    for (u32 k = 0; k < 4; ++k) {
        if (phi->chanBit & (1u << k)) {
            ch = k;
            break;
        }
    }
    if (ch < 4)
        scmLinePut_krv(l, "%s%d(%d)", SCM_LIST_NAME(scmSrc1Names_krv, phi->regKind), phi->regNum, phi->version[ch]);
    else
        scmLinePut_krv(l, "%s%d(?)", SCM_LIST_NAME(scmSrc1Names_krv, phi->regKind), phi->regNum);
    scmLinePad_krv(l, columnLocs[3]);
    u32 c = 4;
    // At most nine operands are listed; a chain that runs in a circle without
    // a present operand ends after kMaxWalk steps.
    const u32 kMaxWalk = 1u << 16;
    u32 walked = 0;
    // The ch < 4 test also protects ssaVersion[ch] below: a phi without a channel lists its result
    // with "?" and no operands.
    for (const tagPHI_OPERAND_KRV* op = phi->operands; op != nullptr && c <= 12 && ch < 4 && walked < kMaxWalk;
         op = op->next, ++walked) {
        // An operand without a definition for this channel uses up no column, but it still counts
        // as a step of the walk.
        if ((op->src.ssaFlags & SCM_SSAF_HAS_DEF(ch)) == 0)
            continue;
        scmLinePut_krv(l, "%s%d(%d)", SCM_LIST_NAME(scmSrc1Names_krv, op->src.kind), op->src.regNum,
                       op->src.ssaVersion[ch]);
        scmLinePad_krv(l, columnLocs[c]);
        ++c;
    }
    return l.len;
}

void scmPrintPhiFunction_krv(tagPHI_FUNCTION_KRV* phi, char* out) {
    scmPrintPhiFunction_n_krv(phi, out, SCM_LISTING_LINE_SIZE);
}
