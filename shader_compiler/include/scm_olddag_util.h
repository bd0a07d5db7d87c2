// Opcode classes and channel rules shared by the older DAG's build and its
// pairwise conflict test (the files scm_olddag*_krv.cpp only).
#pragma once

#include "scm_ipsdag.h"
#include "scm_opcodes.gen.h"

namespace scmolddag {

// Compares addresses only, so it may be called on null and on the two pseudo instructions. The
// helpers below read through m without a test, so a pointer that may be one of these must pass
// here first.
inline bool realInst(const MIR_INST_KRV* m) {
    return m != nullptr && m != SCM_PSEUDO_ENTRY_INST && m != SCM_PSEUDO_EXIT_INST;
}
// Keeps the low 16 bits; the SCM_EUA_* attribute tests below need the full opcode word instead.
inline u32 opNum(const MIR_INST_KRV* m) { return m->opcode & 0xFFFFu; }
inline u32 reps(const MIR_INST_KRV* m) { return m->auxValue & 3u; }
inline bool isLong(const MIR_INST_KRV* m) { return INST_CAUSES_DEPENDENCY(m->opcode) != 0; }
inline bool isCheck(const MIR_INST_KRV* m) { return (m->mirFlags & SCM_MIRF_CHECK) != 0; }
inline u32 pinClass(const MIR_INST_KRV* m) { return static_cast<u32>((m->mirFlags & SCM_MIRF_PIN_MASK) >> SCM_MIRF_PIN_SHIFT); }
// w must still have its upper half: a value already cut down by opNum has bits 27 to 30 clear, so
// this test and the two carry tests would answer false for it.
inline bool isMultiply(u32 w) { return (w & ((1u << 29) | (1u << 30))) != 0; }
inline bool isCarryProducer(u32 w) { return (w & (1u << 27)) != 0; }
inline bool isCarryConsumer(u32 w) { return (w & (1u << 28)) != 0; }
inline bool isBranch(const MIR_INST_KRV* m) { return (m->opcode & SCM_EUA_BRANCH) != 0; }
inline bool isJump(const MIR_INST_KRV* m) { return opNum(m) == 0x1F08u; }
// Narrower than the range of SCM_OLDDAG_HINT_D00: 0x0D06 falls under that hint but not here.
inline bool isSfu(const MIR_INST_KRV* m) { return opNum(m) >= 0x0D00u && opNum(m) <= 0x0D05u; }
inline bool isEmitSet(const MIR_INST_KRV* m) { return scmDagIsEmitSet_krv(opNum(m)); }
inline bool isSample(const MIR_INST_KRV* m) { return scmDagIsSample_krv(m); }
inline bool isSharedMem(const MIR_INST_KRV* m) { return scmDagIsSharedMem_krv(opNum(m)); }
inline bool isGlobalMem(const MIR_INST_KRV* m) { return scmDagIsGlobalMem_krv(opNum(m)); }
inline bool writesDst(const MIR_INST_KRV* m) { return (m->opcode & SCM_EUA_DST) != 0; }
inline bool hasSrc0(const MIR_INST_KRV* m) { return (m->opcode & SCM_EUA_SRC0) != 0; }
inline bool hasSrc1(const MIR_INST_KRV* m) { return (m->opcode & SCM_EUA_SRC1) != 0; }
// Source 2 is told by opcode number, not by an attribute bit as sources 0 and 1 are; 0x03FF has
// one, 0x0400 does not.
inline bool hasSrc2(const MIR_INST_KRV* m) {
    const u32 op = opNum(m);
    return op < 0x0400u || (op >= 0x180Au && op <= 0x180Du);
}
// Any s other than 0 or 1 is answered as source 2.
inline bool hasSrc(const MIR_INST_KRV* m, u32 s) { return s == 0 ? hasSrc0(m) : s == 1 ? hasSrc1(m) : hasSrc2(m); }
// Bits 4 to 7 of this byte also serve as the channel mask in dstChannel and srcChannel.
inline u32 memSlot(const MIR_INST_KRV* m) { return m->mirFlags2 & 0xFFu; }
inline u32 memFlags(const MIR_INST_KRV* m) { return static_cast<u32>(m->mirFlags >> 48) & 0xFFu; }
inline u32 orderFlags(const MIR_INST_KRV* m) { return (m->mirFlags2 >> 8) & 0xFFu; }
inline u32 readMask(const MIR_INST_KRV* m) { return static_cast<u32>((m->mirFlags & SCM_MIRF_CHAN_MASK) >> SCM_MIRF_CHAN_SHIFT); }
inline bool broadcast(const MIR_SRC_REG& s) { return (s.chanBits & SCM_CHAN_BROADCAST) != 0; }
inline bool predicated(const MIR_INST_KRV* m) { return m->pred[SCM_PRED_GUARD].valid != 0; }
inline u32 predReg(const MIR_INST_KRV* m) { return m->pred[SCM_PRED_GUARD].reg; }
inline bool hasLabel(const MIR_INST_KRV* m) { return m->branchTargetBlock != -1; }
inline bool isBranchTarget(const MIR_INST_KRV* m) { return (m->mirFlags & SCM_MIRF_BRANCH_TARGET) != 0; }
// Indexed addressing writes the destination itself (addrFlags bits 1 and 3).
inline bool indexedDstWrite(const MIR_INST_KRV* m) {
    // Both flags are needed; indexed addressing alone does not count.
    return (m->mirFlags & SCM_MIRF_INDEXED_ADDR) && (m->mirFlags & SCM_MIRF_OUTPUT_RANGE);
}
// Addresses through the address register.
inline bool usesAddressRegister(const MIR_INST_KRV* m) {
    // One of the three is enough, and only source 0 is looked at among the sources.
    return (m->mirFlags & SCM_MIRF_INDEXED_ADDR) || m->dstKind == SCM_MK_ADR || m->src[0].kind == SCM_MK_ADR;
}

// Channel c of register r wraps inside its vector register; a predicate is
// one register whatever the channel.
inline u32 chanReg(u32 r, u32 c) { return (r & ~3u) + ((r + c) & 3u); }
// For r = 6, channels 0 to 3 give registers 6, 7, 4 and 5; a predicate gives r each time.
inline u32 chanOf(u32 r, u32 kind, u32 c) { return kind == SCM_MK_P ? r : chanReg(r, c); }
inline u32 classOfKind(u32 kind) {
    return kind == SCM_MK_R ? SCM_CRT_GENERAL : kind == SCM_MK_P ? SCM_CRT_PREDICATE : kind == SCM_MK_LR ? SCM_CRT_LR
                                                                                                       : SCM_CRT_OTHER;
}

// Whether the destination channel c is written (channel rules of destinations).
inline bool dstChannel(const MIR_INST_KRV* m, u32 c) {
    // Each rule can only exclude a channel. writesDst is not asked, so an instruction without a
    // destination can still get true here.
    const u32 op = opNum(m);
    if (c > 0 && (op == 0x0802u || op == 0x0882u || op == 0x0883u || op == 0x0500u || op == 0x11A0u || op == 0x11B0u))
        return false;
    // 0x0400 writes channels 0 and 1 but, by srcChannel, reads channel 0 alone.
    if (c > 1 && op == 0x0400u)
        return false;
    // The mask sits in bits 4 to 7: a memSlot of 0x30 shifts to 3, so channels 0 and 1 are
    // written.
    if ((op == 0x1810u || op == 0x1811u || op == 0x1814u || op == 0x1815u || op == 0x1818u || op == 0x1819u ||
         (op >= 0x1880u && op <= 0x18B0u)) &&
        !((memSlot(m) >> (4 + c)) & 1u))
        return false;
    if (isSample(m) && !((m->texWord >> c) & 1u))
        return false;
    return true;
}

// Whether source s (1 or 0) reads channel c (source channel rules).
inline bool srcChannel(const MIR_INST_KRV* m, u32 s, u32 c) {
    // The first matching rule decides, so their order matters. The read mask of src0Masked is not
    // applied here.
    const u32 op = opNum(m);
    if (op == 0x1812u || op == 0x1813u || op == 0x1816u || op == 0x1817u || op == 0x181Au || op == 0x181Bu ||
        (op >= 0x1880u && op <= 0x18B0u))
        return ((memSlot(m) >> (4 + c)) & 1u) != 0;
    // 0x112A and 0x112B are cut out of the range and fall through to the broadcast rule at the
    // end.
    if (op == 0x0E00u || op == 0x0E02u || (op >= 0x1001u && op <= 0x1440u && op != 0x112Au && op != 0x112Bu) ||
        op == 0x0400u)
        return c == 0;
    if (op == 0x0500u && reps(m) == 1 && !((memFlags(m) >> 1) & 1u))
        return c == 0;
    // A broadcast source supplies its one channel to all, so only channel 0 counts as read.
    return c == 0 || !broadcast(m->src[s]);
}

// Source 0 of the emit instructions, memory instructions and samples reads
// only the channels of its read mask.
inline bool src0Masked(const MIR_INST_KRV* m) {
    // The emit tests compare the whole opcode word, attribute bits included, unlike the
    // number-based tests beside them.
    return m->opcode == EU_OP_EMIT || m->opcode == EU_OP_EMITCUT || m->opcode == EU_OP_EMITCLR ||
           isGlobalMem(m) || isSample(m);
}

}  // namespace scmolddag
