// The IPS DAG of one basic block built from its MIR instructions: one node
// per instruction or per combination already formed, the conflicts of every
// instruction with the instructions before it (register reads and writes
// through the def-use chains, fixed ordering rules by opcode) and their
// edges (see scm_ipsdag.h).

#include <cstring>
#include "scm_ipsdag.h"
#include "scm_combine.h"
#include "scm_dfa.h"
#include "scm_flow.h"
#include "scm_pass_util.h"

namespace {

constexpr u32 kRunStep = 32;
constexpr u32 kHullShader = 0xFFFCu;
constexpr u32 kHsOutBase = 0xC8000u;
// The predicate registers that writes() treats as written by an instruction carrying
// SCM_MIRF_SET_CC, in addition to its own destination.
constexpr u32 kImplicitPredicates[5] = {5136, 5140, 5144, 5148, 5152};

struct Build {
    DAG_tag* dag;
    SCM_SHADER_INFO_KRV* sh;
    u32 routine, block;
    MIR_INST_KRV* inst;   // I
    u32 node, pos;        // I's place
    u32* passBound;
    i32 status;
};

// Channels wrap around inside a group of four registers instead of running into the next group.
// Register 6 with channel 3 gives 4 + (9 & 3) = 5.
u32 chanReg(u32 r, u32 c) { return (r & ~3u) + ((r + c) & 3u); }
u32 classOfKind(u32 kind) {
    return kind == SCM_MK_R ? SCM_CRT_GENERAL : kind == SCM_MK_P ? SCM_CRT_PREDICATE : kind == SCM_MK_LR ? SCM_CRT_LR
                                                                                                       : SCM_CRT_OTHER;
}
bool bit(u64 w, u32 b) { return ((w >> b) & 1u) != 0; }
// The next four helpers unpack byte fields: bits 0 to 7, 8 to 15 and 24 to 31 of mirFlags2, and
// bits 48 to 55 of mirFlags.
u32 memSlot(const MIR_INST_KRV* i) { return i->mirFlags2 & 0xFFu; }
u32 orderFlags(const MIR_INST_KRV* i) { return (i->mirFlags2 >> 8) & 0xFFu; }
u32 emitFlags(const MIR_INST_KRV* i) { return (i->mirFlags2 >> 24) & 0xFFu; }
u32 memFlags(const MIR_INST_KRV* i) { return static_cast<u32>(i->mirFlags >> 48) & 0xFFu; }
// The null and marker tests come first because the marker pointers must not be read through.
bool inBlock(const Build& b, const MIR_INST_KRV* m) {
    return m != nullptr && m != SCM_PSEUDO_ENTRY_INST && m != SCM_PSEUDO_EXIT_INST && m->routineIndex == b.routine &&
           m->blockIndex == b.block;
}
bool isCarryProducer(u32 w) { return (w & (1u << 27)) != 0; }
bool isCarryConsumer(u32 w) { return (w & (1u << 28)) != 0; }
bool isMultiply(u32 w) { return (w & ((1u << 29) | (1u << 30))) != 0; }

void mark(Build& b, MIR_INST_KRV* producer, u32 pn, u32 pp, u32 type, u32 regClass) {
    if (b.status != SCM_OK)
        return;
    // With a producer given, pn and pp are looked up from it and the values passed are ignored.
    // With a null producer they are the place itself.
    b.status = scmMarkConflictIPS_krv(b.dag, producer, pn, pp, b.node, b.pos, type, regClass, b.passBound);
}

// Def-use lookups run in the class of the register's kind.
void selectClass(Build& b, u32 kind) {
    // The selected class is state of the shader, not of this call, and stays until the next
    // selection. Kinds other than R and P leave it unchanged.
    if (kind == SCM_MK_R)
        scmSetRegisterAllocTypeDefUseOnly_krv(b.sh, SCM_CLASS_CRF);
    else if (kind == SCM_MK_P)
        scmSetRegisterAllocTypeDefUseOnly_krv(b.sh, SCM_CLASS_PRED);
}

// Records the definitions of reg that reach I. Unlike wawWar it does not select the class, so the
// caller must have done so for this kind.
void raw(Build& b, u32 slot, u32 reg, u32 kind) {
    if (b.status != SCM_OK)
        return;
    b.status = scmMarkRAWConflictIPS_krv(b.dag, b.inst, slot, reg, b.node, b.pos, b.passBound, kind);
}

void wawWar(Build& b, u32 reg, u32 kind) {
    if (b.status != SCM_OK)
        return;
    // The lookup for the write runs in the class of the destination, which may differ from the
    // class the last read selected.
    selectClass(b, kind);
    b.status = scmAddWAWAndWARIPS_krv(b.dag, b.inst, b.node, b.pos, static_cast<CONFLICT_REG_TYPE_tag>(classOfKind(kind)),
                                      b.passBound, reg);
}

// Every member of every node made so far that `take` accepts.
template <typename F>
void afterEach(Build& b, u32 type, u32 regClass, F take) {
    DAG_tag* dag = b.dag;
    // The limit is nodeCount + 1 because the node being filled sits at index nodeCount and is not
    // counted yet. Members of that same node may be offered too, but scmMarkConflictIPS_krv drops
    // a conflict within one node.
    for (u32 n = 0; n <= b.node && n < dag->nodeCount + 1; ++n) {
        const DAG_NODE_KRV_tag& nd = dag->nodes[n];
        for (u32 k = 0; k < nd.instCount && k < 4; ++k) {
            MIR_INST_KRV* m = nd.insts[k];
            if (m == nullptr || m == b.inst || (n == b.node && k >= b.pos))
                continue;
            if (take(m))
                mark(b, nullptr, n, k, type, regClass);
        }
    }
}

// The mask is four words of 32 bits. Bit 70 is bit 6 of word 2, and numbers from 128 on count as
// not set.
bool hsMaskBit(const SCM_COMPILE_STATE_KRV* s, bool first, u32 b) {
    if (b >= 128)
        return false;
    const u32* m = first ? s->hsOutBitsA : s->hsOutBitsB;
    return ((m[b >> 5] >> (b & 31)) & 1u) != 0;
}

// Whether m writes an output register (see scmMirDstIsOutputRegister_krv).
bool writesOutput(const SCM_SHADER_INFO_KRV* sh, const MIR_INST_KRV* m, bool hull) {
    return (m->opcode & SCM_EUA_DST) != 0 && scmMirDstIsOutputRegister_krv(sh, m, hull);
}

// ---------------------------------------------------------------------------
// Reads (all RAW).
// ---------------------------------------------------------------------------
void reads(Build& b) {
    MIR_INST_KRV* I = b.inst;
    SCM_SHADER_INFO_KRV* sh = b.sh;
    SCM_COMPILE_STATE_KRV* st = sh->compileState;
    const u32 w = I->opcode, op = scmDagOp_krv(I);
    // The low two bits hold the number of extra channels, so the inclusive loops over reps run one
    // to four times.
    const u32 reps = I->auxValue & 3u;
    const bool hull = sh->shaderType == kHullShader;

    // Neighbour rules and the scratch order.
    if (isCarryConsumer(w) && I->prev != nullptr && isCarryProducer(I->prev->opcode) && inBlock(b, I->prev))
        mark(b, I->prev, 0, 0, SCM_CONFLICT_RAW, SCM_CRT_OTHER);
    // Only the store directly before is linked here. The link to every earlier store is a WAW
    // conflict in opcodeRules.
    if (w == EU_OP_ITMS && I->prev != nullptr && I->prev->opcode == EU_OP_ITMS && inBlock(b, I->prev))
        mark(b, I->prev, 0, 0, SCM_CONFLICT_RAW, SCM_CRT_SCRATCH);
    if (w == EU_OP_ITML)
        afterEach(b, SCM_CONFLICT_RAW, SCM_CRT_SCRATCH, [&](const MIR_INST_KRV* m) {
            if (m->opcode != EU_OP_ITMS)
                return false;
            // A load follows each earlier store, with one exception: both have source 0 of kind 60
            // and their source 1 registers differ.
            return !(I->src[0].kind == 60 && m->src[0].kind == 60 && I->src[1].regNum != m->src[1].regNum);
        });

    // Output reads of the emit set (every channel of each output register).
    if (scmDagIsEmitSet_krv(op)) {
        // raw() depends on the selected class, so it is set before the outputs are looked up.
        scmSetRegisterAllocTypeDefUseOnly_krv(sh, SCM_CLASS_CRF);
        for (u32 j = sh->firstOutputGroup; j <= sh->lastOutputGroup && j < 64; ++j)
            for (u32 c = 0; c < 4; ++c)
                raw(b, SCM_USE_SRC0, SCM_REG_OUTPUT_BASE + 4 * j + c, SCM_MK_R);
        if (hull)
            for (u32 j = 0; j <= st->hsLastGroup && j < 32; ++j)
                for (u32 c = 0; c < 4; ++c)
                    raw(b, SCM_USE_SRC0, kHsOutBase + 4 * j + c, SCM_MK_R);
        // The def-use chains record no usage by an emit of the outputs it
        // does not name: their writers are found among the earlier members.
        afterEach(b, SCM_CONFLICT_RAW, SCM_CRT_GENERAL,
                  [&](const MIR_INST_KRV* m) { return writesOutput(sh, m, hull); });
    }

    // Hull-shader input loads read the emit-set members of their phase.
    if (hull && op >= 0x1100 && op <= 0x1107 && (orderFlags(I) & 3u) != 0) {
        // The two flag bits hold the phase plus one, and zero means no phase. A value of 2 is
        // phase 1, which is compared with bits 6 and 7 of the emit's source 1.
        const u32 phase = (orderFlags(I) & 3u) - 1;
        for (MIR_INST_KRV* m = I->prev; m != nullptr && inBlock(b, m); m = m->prev)
            if (scmDagIsEmitSet_krv(scmDagOp_krv(m)) && ((m->src[1].regNum >> 6) & 3u) == phase)
                mark(b, m, 0, 0, SCM_CONFLICT_RAW, SCM_CRT_GENERAL);
    }

    const bool sampleNotEx = scmDagIsSample_krv(I) && op != 0x0FF0;
    const bool gm = scmDagIsGlobalMem_krv(op);
    const bool emitclr = w == EU_OP_EMITCLR;
    // Source 0 under the channel mask of samples and memory, EMITCLR's four channels.
    if (sampleNotEx || gm) {
        const MIR_SRC_REG& s0 = I->src[0];
        if (s0.kind == SCM_MK_R || s0.kind == SCM_MK_P) {
            selectClass(b, s0.kind);
            // Only channels whose mask bit is set in mirFlags are read. A predicate source keeps
            // its register number, while a general one moves with the channel.
            for (u32 c = 0; c <= reps; ++c)
                if (bit(I->mirFlags, SCM_MIRF_CHAN_SHIFT + c))
                    raw(b, SCM_USE_SRC0, s0.kind == SCM_MK_P ? s0.regNum : chanReg(s0.regNum, c), s0.kind);
        }
    }
    if (emitclr && (I->src[0].kind == SCM_MK_R || I->src[0].kind == SCM_MK_P)) {
        selectClass(b, I->src[0].kind);
        // All four channels are read here, whatever the repeat count says.
        for (u32 c = 0; c < 4; ++c)
            raw(b, SCM_USE_SRC0, chanReg(I->src[0].regNum, c), I->src[0].kind);
    }

    // The guard predicate.
    if (I->pred[SCM_PRED_GUARD].valid) {
        selectClass(b, SCM_MK_P);
        raw(b, SCM_USE_PREDICATE, I->pred[SCM_PRED_GUARD].reg, SCM_MK_P);
    }

    // Plain sources, source 2 first.
    const bool src2 = op <= 0x3FF || (op >= 0x180A && op <= 0x180D);
    // For these opcodes sources 0 and 1 are read for the first channel only, even when the
    // instruction repeats.
    const bool channel0Only = op == 0x0E00 || op == 0x0E02 || (op >= 0x1001 && op <= 0x1440 && op != 0x112A && op != 0x112B) ||
                              op == 0x0400;
    // For these opcodes source 1 is masked per channel by bits 4 to 7 of memSlot. A value of 0x30
    // reads channels 0 and 1 and skips 2 and 3.
    const bool store = w == EU_OP_STT || op == 0x1813 || op == 0x1816 || op == 0x1817 || op == 0x181A ||
                       op == 0x181B || (op >= 0x1880 && op <= 0x18B0);
    for (u32 c = 0; c <= reps; ++c) {
        for (int s = 2; s >= 0; --s) {
            const MIR_SRC_REG& src = I->src[s];
            if (src.kind != SCM_MK_R && src.kind != SCM_MK_P)
                continue;
            if (s == 2 && !src2)
                continue;
            if (s == 1 && !(w & SCM_EUA_SRC1))
                continue;
            // Source 0 of samples, global memory and EMITCLR was recorded above under its own
            // channel rules, so it is not taken a second time.
            if (s == 0 && (!(w & SCM_EUA_SRC0) || sampleNotEx || gm || emitclr))
                continue;
            // These two opcodes use the same channel mask in mirFlags as samples do, but for
            // source 0 alone.
            if (s == 0 && (op == 0x1800 || op == 0x1801) && !bit(I->mirFlags, SCM_MIRF_CHAN_SHIFT + c))
                continue;
            // A broadcast source supplies one register to every channel, so it is recorded once,
            // for channel 0.
            if (c > 0 && (src.chanBits & SCM_CHAN_BROADCAST))
                continue;
            if (c > 0 && s <= 1 && channel0Only)
                continue;
            if (op == 0x0500 && reps == 1 && c == 1 && !bit(memFlags(I), 1))
                continue;
            if (s == 1 && store && !bit(memSlot(I), 4 + c))
                continue;
            // The class is chosen again for each source because R and P sources can alternate
            // within one instruction.
            selectClass(b, src.kind);
            raw(b, static_cast<u32>(s), src.kind == SCM_MK_P ? src.regNum : chanReg(src.regNum, c), src.kind);
        }
    }

    // The value a scratch store stores.
    if (w == EU_OP_ITMS && I->dstKind != SCM_MK_VOID && (I->dstKind == SCM_MK_R || I->dstKind == SCM_MK_P)) {
        // In EU_OP_ITMS the destination fields name the value to be stored, so they are read. For
        // the same reason writes() leaves this opcode out of its destination rule.
        selectClass(b, I->dstKind);
        for (u32 c = 0; c <= reps; ++c)
            raw(b, SCM_USE_ITMS_VALUE, I->dstKind == SCM_MK_P ? I->dstReg : chanReg(I->dstReg, c), I->dstKind);
    }
    // The address register of an indexed destination.
    if ((w & SCM_EUA_DST) && (I->dstKind == SCM_MK_R_I || I->dstKind == SCM_MK_R_XS)) {
        // An indexed write reads the register that holds its index. The registers it may write are
        // handled in writes().
        scmSetRegisterAllocTypeDefUseOnly_krv(sh, SCM_CLASS_CRF);
        raw(b, SCM_USE_DST_INDEX, I->dstReg, SCM_MK_R);
    }
    // Indexed and descriptor sources.
    for (u32 s = 0; s < 3; ++s) {
        const MIR_SRC_REG& src = I->src[s];
        bool present = s == 0 ? (w & SCM_EUA_SRC0) != 0 : s == 1 ? (w & SCM_EUA_SRC1) != 0 : src2;
        if (!present || (src.kind != SCM_MK_R_XS && src.kind != SCM_MK_R_I))
            continue;
        scmSetRegisterAllocTypeDefUseOnly_krv(sh, SCM_CLASS_CRF);
        // The index register counts as a read unless the index kind is SCM_MK_ILPC. The registers
        // reached through the index are added below in either case.
        if (src.indexKind != SCM_MK_ILPC)
            raw(b, s, src.regNum, SCM_MK_R);
        if (src.kind == SCM_MK_R_XS) {
            SCM_XSHARP_INFO_KRV* x = scmGetXSharpInfo_krv(sh, src.indexReg);
            if (x != nullptr)
                raw(b, s, x->firstReg, SCM_MK_R);
        } else {
            const u32 o = (src.chanBits >> SCM_CHAN_SEL_SHIFT) & 3u;
            const bool first = (src.srcFlags & SCM_SRCF_HS_FORK) != 0;
            // The index is unknown here, so the source counts as reading its channel in every
            // group the mask allows. With o = 1 the bits tested are 1, 5, 9 and so on.
            for (u32 j = 0; j <= st->hsLastGroup && j < 32; ++j)
                if (hsMaskBit(st, first, 4 * j + o))
                    raw(b, s, kHsOutBase + 4 * j + o, SCM_MK_R);
        }
    }

    // Behind a labelled first node when the shader has flow control.
    if (st->ifConvert && b.node != 0 && b.dag->nodes[0].instCount > 0 && b.dag->nodes[0].insts[0] != nullptr &&
        (b.dag->nodes[0].insts[0]->mirFlags & SCM_MIRF_BRANCH_TARGET))
        mark(b, nullptr, 0, 0, SCM_CONFLICT_UNIT, SCM_CRT_OTHER);
}

// ---------------------------------------------------------------------------
// Writes (WAW and WAR through the definitions).
// ---------------------------------------------------------------------------
bool writesChannel(const MIR_INST_KRV* I, u32 c) {
    const u32 op = scmDagOp_krv(I);
    if (c > 0 && (op == 0x0802 || op == 0x0882 || op == 0x0883 || op == 0x11A0 || op == 0x11B0))
        return false;
    if (c > 1 && (op == 0x0400 || op == 0x0500))
        return false;
    // Loads with a channel mask keep it in bits 4 to 7 of memSlot, the same place reads() uses for
    // stores.
    if ((op == 0x1810 || op == 0x1811 || op == 0x1814 || op == 0x1815 || op == 0x1818 || op == 0x1819 ||
         (op >= 0x1880 && op <= 0x18B0)) &&
        !bit(memSlot(I), 4 + c))
        return false;
    // The low four bits of texWord select the channels a sample returns. A value of 5 writes
    // channels 0 and 2.
    if (scmDagIsSample_krv(I) && !bit(I->texWord & 0xFu, c))
        return false;
    return true;
}

void writes(Build& b) {
    MIR_INST_KRV* I = b.inst;
    SCM_SHADER_INFO_KRV* sh = b.sh;
    SCM_COMPILE_STATE_KRV* st = sh->compileState;
    const u32 w = I->opcode;
    const u32 reps = I->auxValue & 3u;
    const bool indexedDst = I->dstKind == SCM_MK_R_I || I->dstKind == SCM_MK_R_XS;
    // With both of these bits set the destination is left out of the plain WAW and WAR rule below.
    const bool addrWrite = bit(I->mirFlags, 17) && bit(I->mirFlags, 19);
    if ((w & SCM_EUA_DST) && w != EU_OP_ITMS && !indexedDst && !addrWrite && I->dstKind != SCM_MK_ADR) {
        // General registers wrap within their group of four, a predicate keeps its number for
        // every channel, and other kinds count up from dstReg.
        for (u32 c = 0; c <= reps; ++c)
            if (writesChannel(I, c))
                wawWar(b, I->dstKind == SCM_MK_R ? chanReg(I->dstReg, c) : I->dstReg + (I->dstKind == SCM_MK_P ? 0 : c),
                       I->dstKind);
    }
    if (I->dstKind == SCM_MK_R_I) {
        // The registers the definition table gives a write through an index:
        // a hull shader's relative output its channel of every group of the
        // phase's mask, any other every channel of every output group.
        const bool hull = sh->shaderType == kHullShader;
        // A relative write may land in any group, so each register the mask allows is treated as
        // written. Otherwise a later write or read of one of them could be moved across this
        // instruction.
        if (hull && (I->dstFlags & SCM_DSTF_HS_REL)) {
            const u32 o = (I->dstFlags >> 1) & 3u;
            const bool first = (I->dstFlags & SCM_DSTF_HS_FORK) != 0;
            for (u32 j = 0; j <= st->hsLastGroup && j < 32; ++j)
                if (hsMaskBit(st, first, 4 * j + o))
                    wawWar(b, kHsOutBase + 4 * j + o, SCM_MK_R);
        } else {
            const u32 firstGroup = sh->firstOutputGroup & 0xFFu, lastGroup = sh->lastOutputGroup & 0xFFu;
            for (u32 j = firstGroup; j <= lastGroup && j < 64; ++j)
                for (u32 c = 0; c < 4; ++c)
                    wawWar(b, SCM_REG_OUTPUT_BASE + 4 * j + c, SCM_MK_R);
        }
    } else if (I->dstKind == SCM_MK_R_XS) {
        // Mirrors the read side: the descriptor stands for its first register, and without a
        // descriptor nothing is recorded.
        SCM_XSHARP_INFO_KRV* x = scmGetXSharpInfo_krv(sh, I->dstIndexReg);
        if (x != nullptr)
            wawWar(b, x->firstReg, SCM_MK_R);
    }
    if (I->mirFlags & SCM_MIRF_SET_CC)
        for (u32 p : kImplicitPredicates)
            wawWar(b, p, SCM_MK_P);
}

// ---------------------------------------------------------------------------
// Opcode rules.
// ---------------------------------------------------------------------------
void opcodeRules(Build& b) {
    MIR_INST_KRV* I = b.inst;
    SCM_SHADER_INFO_KRV* sh = b.sh;
    const u32 w = I->opcode, op = scmDagOp_krv(I);
    auto opOf = [](const MIR_INST_KRV* m) { return scmDagOp_krv(m); };
    // Most rules below are plain order between two kinds of instruction with no register involved.
    // They are recorded as WAW conflicts of the class SCM_CRT_OTHER.
    const u32 W = SCM_CONFLICT_WAW, O = SCM_CRT_OTHER;

    if (w == EU_OP_ITMS) {
        afterEach(b, SCM_CONFLICT_WAR, SCM_CRT_SCRATCH, [](const MIR_INST_KRV* m) { return m->opcode == EU_OP_ITML; });
        // Stores keep their order: two of them may write one location.
        afterEach(b, SCM_CONFLICT_WAW, SCM_CRT_SCRATCH, [](const MIR_INST_KRV* m) { return m->opcode == EU_OP_ITMS; });
    }
    // reads() ties a consumer to the producer directly before it. These two rules protect that
    // pair: in the order P1, C1, P2, C2 the producer P2 has to follow both P1 and C1, so it cannot
    // come between them.
    if (isCarryProducer(w)) {
        afterEach(b, SCM_CONFLICT_WAR, O, [](const MIR_INST_KRV* m) { return isCarryConsumer(m->opcode); });
        afterEach(b, W, O, [](const MIR_INST_KRV* m) { return isCarryProducer(m->opcode); });
    }
    if (scmDagIsEmitSet_krv(op))
        afterEach(b, W, O, [&](const MIR_INST_KRV* m) { return scmDagIsEmitSet_krv(opOf(m)); });
    // Flag values 7 and 8 form a group of their own. Such an instruction is ordered only against
    // earlier ones of the same form and slot, and the general global memory rule further down
    // skips it.
    const bool redOrdered = w == EU_OP_GM_REDUI_IND && (((memFlags(I) >> 4) & 0xFu) == 7 || ((memFlags(I) >> 4) & 0xFu) == 8);
    if (redOrdered)
        afterEach(b, W, O, [&](const MIR_INST_KRV* m) {
            u32 f = (memFlags(m) >> 4) & 0xFu;
            return m->opcode == EU_OP_GM_REDUI_IND && (f == 7 || f == 8) && (memSlot(m) & 0xFu) == (memSlot(I) & 0xFu);
        });
    // EU_OP_SYNC follows earlier shared and global memory operations. The memory rules below name
    // EU_OP_SYNC in turn, so that later operations stay behind it and it works as a barrier in
    // both directions.
    if (w == EU_OP_SYNC)
        afterEach(b, W, O, [&](const MIR_INST_KRV* m) {
            return m->opcode == EU_OP_SYNC || m->opcode == EU_OP_SM_EX || scmDagIsSharedMem_krv(opOf(m)) ||
                   scmDagIsGlobalMem_krv(opOf(m));
        });
    if (w == EU_OP_GM_SYNC)
        afterEach(b, W, O, [&](const MIR_INST_KRV* m) { return m->opcode == EU_OP_SYNC || scmDagIsGlobalMem_krv(opOf(m)); });
    if (scmDagIsSharedMem_krv(op))
        afterEach(b, W, O, [&](const MIR_INST_KRV* m) {
            return m->opcode == EU_OP_SYNC || m->opcode == EU_OP_SM_EX || scmDagIsSharedMem_krv(opOf(m));
        });
    if (w == EU_OP_SM_EX)
        afterEach(b, W, O, [&](const MIR_INST_KRV* m) { return m->opcode == EU_OP_SYNC || scmDagIsSharedMem_krv(opOf(m)); });
    if (scmDagIsGlobalMem_krv(op) && !redOrdered) {
        const u32 slot = memSlot(I) & 0xFu;
        const bool ex = w == EU_OP_GM_EX;
        const u32 prevSlot = I->prev != nullptr ? memSlot(I->prev) & 0xFu : SCM_DAG_NONE;
        afterEach(b, W, O, [&](const MIR_INST_KRV* m) {
            if (m->opcode == EU_OP_SYNC || m->opcode == EU_OP_GM_SYNC)
                return true;
            if (m->opcode == EU_OP_GM_EX && m->prev != nullptr)
                if ((memSlot(m->prev) & 0xFu) == (ex ? prevSlot : slot))
                    return true;
            // Order is kept per slot: this last test links accesses with the same low four bits of
            // memSlot and leaves accesses to different slots independent.
            return scmDagIsGlobalMem_krv(opOf(m)) && (memSlot(m) & 0xFu) == slot;
        });
    }
    // These opcodes conflict over a unit and not over a value, so each is linked to the earlier
    // ones even when they share no register.
    if (op >= 0x0D00 && op <= 0x0D05)
        afterEach(b, SCM_CONFLICT_UNIT, SCM_CRT_SFU, [&](const MIR_INST_KRV* m) { return opOf(m) >= 0x0D00 && opOf(m) <= 0x0D05; });
    // The rule looks only at the direct neighbour. A multiply further back adds no conflict here.
    if ((w == 0xE5070882u || w == 0xE5070883u || w == 0x84070500u) && I->prev != nullptr && isMultiply(I->prev->opcode) &&
        inBlock(b, I->prev))
        mark(b, I->prev, 0, 0, SCM_CONFLICT_WAR, O);
    // With bit 6 of the order flags set, the instruction follows earlier ones whose destination is
    // SCM_PRED_ALWAYS. Such a destination names no ordinary predicate, so the order is requested
    // by this explicit rule.
    if ((w == EU_OP_EMITMSK || w == EU_OP_EMITCLR || w == EU_OP_CULLKILL || w == EU_OP_GBCSTAT || w == EU_OP_TRIVKILL) &&
        bit(orderFlags(I), 6))
        afterEach(b, W, O, [](const MIR_INST_KRV* m) { return m->dstReg == SCM_PRED_ALWAYS && m->dstKind == SCM_MK_P; });
    const bool emitclrOrdered = w == EU_OP_EMITCLR && bit(emitFlags(I), 1) && sh->compilerInfo->hwVariant != 17;
    // Accepting every earlier member makes the instruction a full barrier for what stands before
    // it. Branches belong here so that nothing of the block falls behind them.
    if (op == 0x1F08 || (w & SCM_EUA_BRANCH) || emitclrOrdered)
        afterEach(b, W, O, [](const MIR_INST_KRV*) { return true; });
    const u32 major = (sh->versionToken >> 8) & 0xFFu;
    if ((w == EU_OP_EMITMSK || w == EU_OP_EMITZ || w == EU_OP_EMITALPHA || w == EU_OP_EMITCLR) &&
        sh->shaderType == 0xFFFFu && major > 3)
        afterEach(b, W, O, [&](const MIR_INST_KRV* m) { return opOf(m) == 0x1F08; });
    // Keeps a reader of an LR register behind every earlier LR writer, without comparing register
    // numbers.
    if ((w & SCM_EUA_SRC0) && I->src[0].kind == SCM_MK_LR)
        afterEach(b, SCM_CONFLICT_UNIT, O, [](const MIR_INST_KRV* m) { return m->dstKind == SCM_MK_LR; });
}

i32 appendRun(DAG_tag* dag, u32** run, u32* cap, u32* count, u32 node, u32 pos) {
    // Each entry is a (node, position) pair, and capacity and count are in pairs. The array grows
    // on first use or when one more pair would not fit.
    if (*run == nullptr || *count + 1 > *cap) {
        // The reallocation works on local copies, so on failure the caller's capacity and array
        // pointer are not overwritten here.
        void* arr = *run;
        u32 c = *cap;
        if (scmReallocateCompilerMemory_krv(dag->shaderInfo->compilerInfo, &arr, &c, kRunStep, 2 * sizeof(u32)) != SCM_OK)
            return SCM_E_OUTOFMEMORY;
        *run = static_cast<u32*>(arr);
        *cap = c;
    }
    (*run)[2 * *count] = node;
    (*run)[2 * *count + 1] = pos;
    ++*count;
    return SCM_OK;
}

// Clears the capacities along with the pointers, so the next appendRun starts with a new array.
void freeRuns(DAG_tag* dag) {
    SCM_COMPILERINFO_KRV* ci = dag->shaderInfo->compilerInfo;
    if (dag->writeRun != nullptr)
        scmFreeCompilerMemory_krv(ci, dag->writeRun);
    if (dag->readRun != nullptr)
        scmFreeCompilerMemory_krv(ci, dag->readRun);
    dag->writeRun = dag->readRun = nullptr;
    dag->writeRunCapacity = dag->readRunCapacity = dag->writeRunCount = dag->readRunCount = 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Recording conflicts.
// ---------------------------------------------------------------------------
namespace {
bool findMember(DAG_tag* dag, const MIR_INST_KRV* m, u32* node, u32* pos) {
    if (m == nullptr || m == SCM_PSEUDO_ENTRY_INST || m == SCM_PSEUDO_EXIT_INST)
        return false;
    // The bucket is the low five bits of m->dagNode, so node 37 is looked up in bucket 5. The
    // match itself is made on the instruction pointer. guard ends the walk after at most
    // nodeCapacity + 1 steps, even if the chain does not end.
    u32 guard = 0;
    for (u32 n = dag->nodeHashHeads[m->dagNode & 31]; n != SCM_DAG_NONE && guard++ <= dag->nodeCapacity;
         n = dag->nodes[n].hashNext) {
        const DAG_NODE_KRV_tag& nd = dag->nodes[n];
        for (u32 k = 0; k < nd.instCount && k < 4; ++k)
            if (nd.insts[k] == m) {
                *node = n;
                *pos = k;
                return true;
            }
    }
    return false;
}
}  // namespace

// Records one conflict between the producer at (pn, pp) and the consumer at (cn, cp), and raises
// *passBound by the producer's pass. A producer that has no place in the DAG is skipped with
// SCM_OK, which is how instructions that own no node are passed over.
i32 scmMarkConflictIPS_krv(DAG_tag* dag, MIR_INST_KRV* producer, u32 pn, u32 pp, u32 cn, u32 cp, u32 type, u32 regClass,
                           u32* passBound) {
    if (producer != nullptr && !findMember(dag, producer, &pn, &pp))
        return SCM_OK;
    // Members of one node stay together, so a conflict between them would only make the node
    // depend on itself.
    if (pn == cn || pn >= dag->nodeCapacity)
        return SCM_OK;
    DAG_NODE_KRV_tag& pnode = dag->nodes[pn];
    MIR_INST_KRV* prod = pnode.insts[pp];
    MIR_INST_KRV* cons = dag->nodes[cn].insts[cp];
    if (prod == nullptr || cons == nullptr)
        return SCM_OK;
    // When the consumer meets the very load it checks, the check has to be made, and the
    // same-block mark is removed with it.
    if (cons->checkedLoad == prod) {
        cons->mirFlags |= SCM_MIRF_CHECK;
        cons->mirFlags &= ~SCM_MIRF_SAME_BLOCK_MEM;
    }
    // A long producer holds back a plain consumer by one pass less than its own: with drPass 2 the
    // consumer's bound becomes 1. A check as consumer, or a producer node marked SCM_DAGI_CHECK,
    // keeps the full 2. The test for eff > 0 stops the unsigned value from wrapping.
    u32 eff = pnode.drPass;
    if ((scmDagIsLong_krv(prod) || (pnode.info & SCM_DAGI_LONG)) && !scmDagIsCheck_krv(cons) &&
        !(pnode.info & SCM_DAGI_CHECK) && eff > 0)
        eff -= 1;
    // The bound only rises, so after all conflicts it is the maximum over the producers.
    if (passBound != nullptr && eff > *passBound)
        *passBound = eff;
    i32 r = scmAddConflictIPS_krv(dag, pn, pp, cn, cp, SCM_DAG_NONE, type, regClass);
    if (r != SCM_OK)
        return r;
    // Overwritten each time, so it ends as the node of the last long consumer recorded.
    if (scmDagIsLong_krv(cons) && type == SCM_CONFLICT_RAW && regClass == SCM_CRT_GENERAL)
        pnode.lastLoadUse = cn;
    return SCM_OK;
}

// Walks every definition of reg that reaches the consumer and marks those in the same block as RAW
// producers. The def-use class must already fit reg. Without definition tables it returns SCM_OK
// and records nothing.
i32 scmMarkRAWConflictIPS_krv(DAG_tag* dag, MIR_INST_KRV* consumer, u32 srcSlot, u32 reg, u32 node, u32 pos,
                              u32* passBound, u32 regKind) {
    (void)srcSlot;
    const u32 cls = classOfKind(regKind);
    SCM_SHADER_INFO_KRV* sh = dag->shaderInfo;
    u32 def = SCM_NONE, use = SCM_NONE;
    DEFINITIONS_LIST_KRV* d = sh->compileState->defs;
    if (d == nullptr || d->defs == nullptr)
        return SCM_OK;
    // guard bounds the search by the number of definitions, in case the find-next chain does not
    // end.
    u32 guard = 0;
    for (u32 ok = scmFindFirstDefForUsage_krv(sh, reg, consumer, &def, &use); ok != 0 && guard++ <= d->count;
         ok = scmFindNextDefForUsage_krv(sh, reg, consumer, &def, &use)) {
        MIR_INST_KRV* m = sh->compileState->defs->defs[def].inst;
        if (m == nullptr || m == SCM_PSEUDO_ENTRY_INST || m == SCM_PSEUDO_EXIT_INST || m == consumer)
            continue;
        // A definition from another block has no node in this DAG, and the block order already
        // puts it first.
        if (m->routineIndex != consumer->routineIndex || m->blockIndex != consumer->blockIndex)
            continue;
        i32 r = scmMarkConflictIPS_krv(dag, m, 0, 0, node, pos, SCM_CONFLICT_RAW, cls, passBound);
        if (r != SCM_OK)
            return r;
    }
    return SCM_OK;
}

i32 scmAddWAWAndWARIPS_krv(DAG_tag* dag, MIR_INST_KRV* I, u32 node, u32 pos, CONFLICT_REG_TYPE_tag cls, u32* passBound,
                           u32 reg) {
    SCM_SHADER_INFO_KRV* sh = dag->shaderInfo;
    SCM_COMPILE_STATE_KRV* st = sh->compileState;
    if (st->defs == nullptr || st->defs->defs == nullptr)
        return SCM_OK;
    const u32 own = scmFindDefForInst_krv(sh, reg, I, 1);
    if (own == SCM_NONE)
        return SCM_OK;
    u32 cursor = SCM_NONE, guard = 0;
    // The definition numbers serve as program order here: only numbers below I's own are looked
    // at, and the loop ends at the first one that is not.
    for (u32 d = scmFindNextDefForReg_krv(sh, reg, &cursor); d != SCM_NONE && d < own && guard++ <= st->defs->count;
         d = scmFindNextDefForReg_krv(sh, reg, &cursor)) {
        DEFINITION_KRV* def = &st->defs->defs[d];
        MIR_INST_KRV* m = def->inst;
        if (m != nullptr && m != SCM_PSEUDO_ENTRY_INST && m != SCM_PSEUDO_EXIT_INST && m->routineIndex == I->routineIndex &&
            m->blockIndex == I->blockIndex) {
            i32 r = scmMarkConflictIPS_krv(dag, m, 0, 0, node, pos, SCM_CONFLICT_WAW, cls, passBound);
            if (r != SCM_OK)
                return r;
        }
        u32 ug = 0;
        for (u32 u = def->firstUse; u != SCM_NONE && u < st->uses->count && ug++ <= st->uses->count;
             u = st->uses->uses[u].nextOfDef) {
            MIR_INST_KRV* user = st->uses->uses[u].inst;
            // The scan ends at I's own use. Uses chained behind it get no WAR conflict.
            if (user == I)
                break;
            if (user == nullptr || user == SCM_PSEUDO_EXIT_INST || user == SCM_PSEUDO_ENTRY_INST ||
                user->routineIndex != I->routineIndex || user->blockIndex != I->blockIndex)
                continue;
            i32 r = scmMarkConflictIPS_krv(dag, user, 0, 0, node, pos, SCM_CONFLICT_WAR, cls, passBound);
            if (r != SCM_OK)
                return r;
        }
    }
    return SCM_OK;
}

// Works from the runs that scmBuildDagIPS_krv keeps while it goes through the block. The entries
// already hold node and position, so the producer is passed as null and no lookup is made.
i32 scmAddConflictForRangesIPS_krv(u32 routine, u32 block, DAG_tag* dag, MIR_INST_KRV* I, u32 writesLiveObject,
                                   i32 readsLiveObject, u32 node, u32 pos, u32* passBound) {
    (void)routine; (void)block; (void)I;
    // A reader of a live object follows the current run of its writers, a writer the run of its readers.
    const struct { bool on; const u32* run; u32 count; } runs[2] = {
        {readsLiveObject != 0, dag->writeRun, dag->writeRunCount}, {writesLiveObject != 0, dag->readRun, dag->readRunCount}};
    for (const auto& run : runs)
        for (u32 k = 0; run.on && k < run.count; ++k) {
            i32 r = scmMarkConflictIPS_krv(dag, nullptr, run.run[2 * k], run.run[2 * k + 1], node, pos,
                                           SCM_CONFLICT_ORDER, SCM_CRT_OTHER, passBound);
            if (r != SCM_OK)
                return r;
        }
    return SCM_OK;
}

// Runs only the read rules, with a context taken from I's own block. *passBound is raised as in
// the full build, but no write or opcode rule is applied.
i32 scmCheckRAWIPS_krv(DAG_tag* dag, MIR_INST_KRV* I, u32 node, u32 pos, u32* passBound) {
    Build b{dag, dag->shaderInfo, I->routineIndex, I->blockIndex, I, node, pos, passBound, SCM_OK};
    reads(b);
    return b.status;
}

i32 scmBuildConflictForInstructionIPS_krv(u32 routine, u32 block, DAG_tag* dag, MIR_INST_KRV* I, u32 writesLiveObject,
                                          u32 readsLiveObject, u32 node, u32 pos, u32* passBound) {
    Build b{dag, dag->shaderInfo, routine, block, I, node, pos, passBound, SCM_OK};
    reads(b);
    if (b.status == SCM_OK)
        writes(b);
    if (b.status == SCM_OK)
        opcodeRules(b);
    // The steps above may leave the predicate class selected. It is set back to CRF whether or not
    // they succeeded.
    scmSetRegisterAllocTypeDefUseOnly_krv(b.sh, SCM_CLASS_CRF);
    if (b.status == SCM_OK && dag->round == 2)
        b.status = scmAddConflictForRangesIPS_krv(routine, block, dag, I, writesLiveObject,
                                                  static_cast<i32>(readsLiveObject), node, pos, passBound);
    return b.status;
}

// ---------------------------------------------------------------------------
// One block.
// ---------------------------------------------------------------------------
i32 scmBuildDagIPS_krv(u32 routine, u32 block, DAG_tag* dag) {
    SCM_SHADER_INFO_KRV* sh = dag->shaderInfo;
    // The DAG object is reused from block to block, so counters, roots, hash heads and runs of the
    // previous build are cleared before the first node is made.
    dag->nodeCount = dag->validNodeCount = dag->rootCount = dag->edgePoolCount = dag->edgeCount = 0;
    if (dag->initialRoots != nullptr)
        scmFreeCompilerMemory_krv(sh->compilerInfo, dag->initialRoots);
    dag->initialRoots = nullptr;
    dag->initialRootCount = 0;
    dag->conflictCount = 0;
    dag->groupOpen = 0;
    dag->groupNext = nullptr;
    for (u32 k = 0; k < 32; ++k)
        dag->nodeHashHeads[k] = SCM_DAG_NONE;
    if (!dag->forScheduling)
        dag->round = 1;
    freeRuns(dag);
    // Live-object runs are kept only in the second scheduling round, the round in which the
    // conflict step reads them.
    const bool runs = dag->forScheduling && dag->round == 2;
    dag->lastRun = 0;
    BASIC_BLOCK* bb = scmGetBlock_krv(sh, routine, block);
    u32 highest = 0;
    i32 r = SCM_OK;
    if (bb != nullptr && bb->firstMir != nullptr) {
        for (MIR_INST_KRV* I = bb->firstMir; I != nullptr && r == SCM_OK; I = I == bb->lastMir ? nullptr : I->next) {
            // While a combination is open, nodeCount still points to the node being filled. The
            // next instruction therefore gets the same index and joins it instead of opening a new
            // node.
            u32 node = dag->nodeCount;
            DAG_NODE_KRV_tag* nd = &dag->nodes[node];
            if ((nd->state & SCM_DAGN_VALID) && dag->groupOpen && nd->instCount > 0) {
                dag->groupNext = I->groupLeader;
            } else {
                scmNewDagNodeIPS_krv(dag, nullptr);
                nd = &dag->nodes[node];
                nd->info = 0;
                // A combination formed earlier gets its record; its members
                // stay together in one node.
                nd->combineIndex = SCM_DAG_NONE;
                if ((I->mirFlags & SCM_MIRF_GROUP_NEXT) && I->groupLeader != nullptr && I->groupLeader == I->next &&
                    sh->compileState->combinePool != nullptr) {
                    // The instruction gets its node number before the combine record is made from
                    // it. Record and node then point to each other.
                    I->dagNode = node;
                    COMBINE_INFO_KRV_tag* rec = scmInitializeCombineInfo_krv(sh, nullptr, I, nullptr, 0);
                    if (rec != nullptr) {
                        nd->combineIndex = rec->index;
                        rec->dagNode = node;
                    }
                }
                dag->groupOpen = 1;
                dag->groupNext = I->groupLeader;
            }
            // Members take positions in program order. For A, B, C with A and B flagged and each
            // naming the next as groupLeader, the positions are 0, 1, 2 and C closes the node.
            // Closing at the fourth member keeps pos at 3 or less.
            const u32 pos = nd->instCount;
            nd->insts[pos] = I;
            nd->instCount = static_cast<u8>(pos + 1);
            // A member follows only when it is the next instruction (members are consecutive).
            if (!(I->mirFlags & SCM_MIRF_GROUP_NEXT) || I->groupLeader == nullptr || I->groupLeader != I->next ||
                I == bb->lastMir || pos + 1 >= 4)
                dag->groupOpen = 0;
            // Current and previous place start out equal. The node number must be set before the
            // conflicts are built, because findMember later uses it to choose the hash bucket.
            I->dagNode = I->prevDagNode = node;
            I->nodePosition = I->prevPosition = pos;
            if (dag->forScheduling && dag->round == 1) {
                // Building conflicts can set SCM_MIRF_CHECK, so round 1 first saves the bit and
                // the later build restores it from the copy. The shifts by one need the saved flag
                // to sit directly above the check flag.
                I->mirFlags = (I->mirFlags & ~SCM_MIRF_CHECK_SAVED) | ((I->mirFlags & SCM_MIRF_CHECK) << 1);
            } else if ((dag->forScheduling && dag->round == 2) || (!dag->forScheduling && sh->compileState->combineMode == 1)) {
                I->mirFlags = (I->mirFlags & ~SCM_MIRF_CHECK) | ((I->mirFlags & SCM_MIRF_CHECK_SAVED) >> 1);
            }
            u32 writesObj = 0, readsObj = 0;
            if (runs) {
                u32 dest = SCM_DAG_NONE, srcObj[6];
                for (u32& s : srcObj)
                    s = SCM_DAG_NONE;
                // Asks which live objects this instruction writes or reads. Only the fact that
                // there is one is kept, as a flag for each direction.
                scmUpdateLiveOjbectsIPS_krv(dag, node, pos, 0, 1, 0, &dest, srcObj);
                writesObj = dest != SCM_DAG_NONE ? 1u : 0u;
                for (u32 s : srcObj)
                    readsObj |= s != SCM_DAG_NONE ? 1u : 0u;
            }
            // The conflict step can only raise this value. An instruction without conflicts
            // therefore stays in pass 0, or gets pass 1 if it is long.
            u32 bound = 0;
            r = scmBuildConflictForInstructionIPS_krv(routine, block, dag, I, writesObj, readsObj, node, pos, &bound);
            if (r != SCM_OK)
                break;
            // A long instruction starts a new pass: with a bound of 2 it gets 3, where any other
            // instruction gets 2.
            I->drPass = scmDagIsLong_krv(I) ? bound + 1 : bound;
            u32 pass = 0;
            scmUpdateWholeNodeInfoIPS_krv(dag, node, 1, 1, &pass);
            if (pass > highest)
                highest = pass;
            if (runs) {
                if (readsObj) {
                    if (dag->lastRun == 1)
                        dag->readRunCount = 0;
                    r = appendRun(dag, &dag->readRun, &dag->readRunCapacity, &dag->readRunCount, node, pos);
                    dag->lastRun = 2;
                }
                // An instruction that both reads and writes enters the read run first, so its
                // write then starts a new write run.
                if (r == SCM_OK && writesObj) {
                    if (dag->lastRun == 2)
                        dag->writeRunCount = 0;
                    r = appendRun(dag, &dag->writeRun, &dag->writeRunCapacity, &dag->writeRunCount, node, pos);
                    dag->lastRun = 1;
                }
            }
            // Edges are made once per node, after its last member has added its conflicts.
            if (r == SCM_OK && !dag->groupOpen)
                r = scmAddEdgesFromConflictsIPS_krv(dag, node);
        }
        // A combination cut short by the block's end still counts.
        if (r == SCM_OK && dag->groupOpen) {
            dag->groupOpen = 0;
            // The open node was never closed in the loop, so it is still at index nodeCount.
            r = scmAddEdgesFromConflictsIPS_krv(dag, dag->nodeCount);
        }
    }
    // Done before the error return below, so the runs are released on failure too.
    if (runs)
        freeRuns(dag);
    if (r != SCM_OK)
        return r;
    if (dag->rootCount > 0) {
        void* p = nullptr;
        if (scmAllocateCompilerMemory_krv(sh->compilerInfo, dag->rootCount * static_cast<u32>(sizeof(u32)), &p) != SCM_OK ||
            p == nullptr)
            return SCM_E_OUTOFMEMORY;
        // A separate copy of the roots is kept, so that the list as built remains available if
        // roots changes later. The next build frees it.
        std::memcpy(p, dag->roots, dag->rootCount * sizeof(u32));
        dag->initialRoots = static_cast<u32*>(p);
        dag->initialRootCount = dag->rootCount;
    }
    // The highest pass is stored in the block as well as in the DAG. A block that was not found
    // leaves only the DAG value, which is then 0.
    if (bb != nullptr)
        bb->maxDrPass = highest;
    dag->maxDrPass = highest;
    r = scmCalcDROut_krv(dag, sh);
    dag->validNodeCount = dag->nodeCount;
    return r;
}
