// The CRF spill to scratch memory: the top four registers below the limit
// carry the spill traffic; each spilled web is stored to its own scratch slot
// (from 20 up) after every definition and loaded before its uses; when the
// four are all busy in one instruction group, an ordinary register is
// borrowed, saved in the slot of its operand position (0-19) and restored.

#include <algorithm>
#include <map>
#include <vector>

#include "scm_dfa.h"
#include "scm_pass_util.h"
#include "scm_ra.h"
#include "scm_regmap.h"
#include "vog_format.h"

namespace {

bool realInst(const MIR_INST_KRV* m) { return m != nullptr && m != SCM_PSEUDO_ENTRY_INST && m != SCM_PSEUDO_EXIT_INST; }
// True when m is joined to the instruction after it; the null test lets callers pass the prev of a
// first instruction.
bool hasNext9(const MIR_INST_KRV* m) { return m != nullptr && (m->mirFlags & SCM_MIRF_GROUP_NEXT); }

// Gives the hardware register behind an operand. SCM_MK_HW_R operands already hold it, others go
// through the mapping, and SCM_NONE means the mapping failed.
u32 physical(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* m, u32 kind, u32 reg, int isSource) {
    if (kind == SCM_MK_HW_R)
        return reg;
    RESOURCE_REQ_KRV req = {};
    req.kind = kind;
    req.regNum = reg;
    req.channel = reg & 3u;
    RESOURCE_KRV out = {};
    if (!scmResolveMirToLirMapping_krv(sh, &req, m, isSource, &out))
        return SCM_NONE;
    return out.regNum;
}

// A set of 256 registers in four words: register 70 is bit 6 of word 1. Larger numbers are ignored
// by set and read as unused by has.
struct Used {
    u64 w[4] = {0, 0, 0, 0};
    void set(u32 r) {
        if (r < 256u)
            w[r >> 6] |= 1ull << (r & 63u);
    }
    bool has(u32 r) const { return r < 256u && ((w[r >> 6] >> (r & 63u)) & 1u); }
};

// The first instruction of m's bit-9 chain.
MIR_INST_KRV* chainStart(MIR_INST_KRV* m) {
    while (hasNext9(m->prev))
        m = m->prev;
    return m;
}

}  // namespace

// Walks the operands of J in a fixed order, channel by channel through the sources and then the
// destinations, marking the registers in use and numbering each operand. counter runs on over the
// whole group, so a position is unique within it. Returns 1 as soon as R is found already placed,
// with its register in x.
u32 scmMarkUsedColorAndFindSpillPos_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* J, u32 K, u32 R, void* usedMask, u32* x,
                                        u32* counter, u32* pos, i32 vector, i32 side) {
    (void)vector;   // a register found in place is taken as it is, vector member or not
    Used* used = static_cast<Used*>(usedMask);
    // For opcodes that do not step their sources only channel 0 is visited; the destination loop
    // below still goes through all channels.
    const u32 reps = scmRaIsNonStepping(J->opcode) ? 0u : scmRaRepeat(J);
    auto take = [&](u32 kind, u32 reg, u32 orig, u32 c, bool source) -> bool {
        const u32 chReg = scmRaChannelReg(reg, c);
        const u32 y = physical(sh, J, kind, chReg, source ? 1 : 0);
        // Only registers up to the end of the spill band, K to K + 3, matter, since nothing above
        // it is ever handed out.
        if (y != SCM_NONE && y < K + 4u)
            used->set(y);
        // A definition is looked for among the destinations, a usage among the
        // sources: one register number may name two webs in one instruction.
        if (side >= 0 && (side == 1) == source) {
            (*counter)++;
            // The operand is still counted, so positions do not depend on which side is searched.
            return false;
        }
        // A plain match records the position and goes on, because the remaining operands must
        // still be marked. For an operand already placed, a register in the band needs no borrow
        // slot: with K 60, register 61 gives SCM_NONE, while register 5 gives its position.
        if (kind == SCM_MK_R && chReg == R) {
            *pos = *counter;
        } else if (kind == SCM_MK_HW_R && scmRaChannelReg(orig, c) == R) {
            // R already sits in y: that is its register here, whatever its position.
            *x = y;
            *pos = y >= K ? SCM_NONE : *counter;
            return true;
        }
        (*counter)++;
        return false;
    };
    for (u32 c = 0; c <= reps; ++c) {
        if (scmRaSkipsImulChannel(J, c))
            continue;
        for (u32 s = 0; s < 3; ++s) {
            const MIR_SRC_REG& src = J->src[s];
            if (!scmRaHasSource(J, s) || (src.kind != SCM_MK_R && src.kind != SCM_MK_HW_R))
                continue;
            // A broadcast source reads one register for all channels, so it is counted at channel
            // 0 only.
            if (c > 0 && (src.chanBits & SCM_CHAN_BROADCAST))
                continue;
            if (take(src.kind, src.regNum, src.origReg, c, true))
                return 1;
        }
    }
    const bool writes = (J->opcode & SCM_EUA_DST) || J->opcode == EU_OP_ITMS;
    if (writes && (J->dstKind == SCM_MK_R || J->dstKind == SCM_MK_HW_R))
        for (u32 c = 0; c <= scmRaRepeat(J); ++c)
            if (scmRaWritesChannel(J, c) && take(J->dstKind, J->dstReg, J->dstOrigReg, c, false))
                return 1;
    return 0;
}

// Picks the register x that stands for R at I: first the one R already has in the group, then a
// free one in the band, then one to borrow. A result other than SCM_NONE is the borrow slot in
// which the caller must save x and from which it must restore it.
u32 scmGetSpillColorAndBorrowPosition_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* I, u32 R, u32 K, i32 vector, u32* x,
                                          i32 side, i32 wholeVector, u32* exact, i32 channel) {
    Used used;
    u32 counter = 0, pos = SCM_NONE;
    MIR_INST_KRV* first = I;
    MIR_INST_KRV* last = I;
    // The whole group is surveyed, because a borrowed register must not be one that another member
    // of the group reads or writes.
    if (hasNext9(I) || hasNext9(I->prev)) {
        first = chainStart(I);
        last = first;
        while (hasNext9(last) && last->next != nullptr)
            last = last->next;
    }
    if (exact != nullptr)
        *exact = 0;
    for (MIR_INST_KRV* m = first;; m = m->next) {
        if (scmMarkUsedColorAndFindSpillPos_krv(sh, m, K, R, &used, x, &counter, &pos, vector, m == I ? side : -1)) {
            if (exact != nullptr)
                *exact = 1;
            return pos;
        }
        if (m == last)
            break;
    }
    // A vector needs four free registers together, so one busy register rules out the whole band.
    // The search then takes the first free aligned four below K: with K 60 the last try is 56 to
    // 59.
    if (vector && (scmRaRepeat(I) != 0 || wholeVector)) {
        if (!used.has(K) && !used.has(K + 1) && !used.has(K + 2) && !used.has(K + 3)) {
            *x = K;
            return SCM_NONE;
        }
        *x = SCM_NONE;
        for (u32 v = 0; v + 3u < K && *x == SCM_NONE; v += 4)
            if (!used.has(v) && !used.has(v + 1) && !used.has(v + 2) && !used.has(v + 3))
                *x = v;
        return pos;
    }
    // A negative channel accepts any register. With K 60 and channel 2, only 62 fits in the band.
    const auto fits = [channel](u32 r) { return channel < 0 || (r & 3u) == static_cast<u32>(channel); };
    for (u32 k = 0; k < 4; ++k)
        if (!used.has(K + k) && fits(K + k)) {
            *x = K + k;
            return SCM_NONE;
        }
    // All four are busy: borrow a register below the spill band that no operand of the group uses.
    *x = SCM_NONE;
    for (u32 r = 0; r < 64u && r < K && *x == SCM_NONE; ++r)
        if (!used.has(r) && fits(r))
            *x = r;
    return pos;
}

// Gives the vector group of the web that source k reads, or SCM_NONE if it belongs to none. A
// rewritten source is looked up by origReg, since the graph knows only the old number.
u32 scmGetSrcRangeNum(SCM_SHADER_INFO_KRV* sh, COLORING_INFO_KRV* g, MIR_INST_KRV* U, u32 k) {
    if (g->nodes == nullptr || g->nodeCount == 0)
        return SCM_NONE;
    const MIR_SRC_REG& src = U->src[k];
    const u32 reg = src.kind == SCM_MK_HW_R ? src.origReg : src.regNum;
    const u32 n = scmFindMirRegNoNode_krv(sh, reg, U, 1);
    if (n == SCM_NONE || n >= g->nodeCount || !(g->nodes[n].defFlags & SCM_DEF_VECTOR_MEMBER))
        return SCM_NONE;
    return g->nodes[n].group;
}

MIR_INST_KRV* scmInsertStoreInst_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* after, MIR_INST_KRV* D, u32 reg) {
    MIR_INST_KRV* st = scmRaInsertITMS_krv(sh, after, 0, reg, sh->nextSpillSlot);
    if (st == nullptr)
        return nullptr;
    const bool realD = realInst(D);
    if (realD && scmRaIsLongLatencyWriter(D->opcode) && scmEuOp16(D->opcode) != 0x0FF0u)
        st->mirFlags |= SCM_MIRF_CHECK;
    // The store takes over the definition's guard. Without it, a definition that was skipped would
    // still overwrite the slot with whatever the register holds.
    if (realD && D->pred[SCM_PRED_GUARD].valid) {
        st->pred[SCM_PRED_GUARD] = D->pred[SCM_PRED_GUARD];
        // The store reads the guard: enter it as a usage of the guard's definition.
        SCM_COMPILE_STATE_KRV* s = sh->compileState;
        const u32 def = scmFindMirPredRegNoDef_krv(sh, D->pred[SCM_PRED_GUARD].reg, D, 1);
        if (def != SCM_NONE) {
            const u32 u = scmCreateUsage_krv(s->uses, st, SCM_USE_PREDICATE, 0);
            if (scmAddUseToList_krv(sh) != SCM_OK) {
                scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
                return nullptr;
            }
            // The new usage goes to the head of the list. Its link is set before firstUse changes,
            // or the old list would be lost.
            s->uses->uses[u].nextOfDef = s->defs->defs[def].firstUse;
            s->defs->defs[def].firstUse = u;
        }
        // Puts the general-register class back, which scmDoSpill_krv goes on using; the failure
        // path above does the same.
        scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    }
    // The wait placed after the store is returned, so a restore that the caller inserts behind it
    // follows the store.
    return scmRaInsertWait_krv(sh, st, true);
}

MIR_INST_KRV* scmInsertLoadInst_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* before, MIR_INST_KRV* U, u32 reg) {
    (void)U;
    return scmRaInsertITML_krv(sh, before, 1, reg, sh->nextSpillSlot);
}

namespace {

// The register of an operand of old register o moved to keep o's channel relative to position p.
u32 movedRegister(u32 s, u32 o, u32 p, bool vector) {
    if (!vector)
        return s;
    // d is how far o's channel lies below p, modulo 4. With s 62, p 2 and o in channel 1, d is 1
    // and the result 61. With s 60, p 0 and o in channel 3, d is 1 and the result wraps to 63
    // within the same vector.
    const u32 d = (p - (o & 3u)) & 3u;
    return d <= (s & 3u) ? s - d : s + 4u - d;
}

i32 refuse(const char* why) {
    OS_PRINT(1, "scm: refused: general-register spill: %s\n", why);
    return SCM_E_NOTSUPPORTED;
}

}  // namespace

// Spills one web: stores after its definitions first, then loads before its readers. Operands
// become SCM_MK_HW_R and keep the old number beside the new one, which lets later spills of the
// same group recognise them.
i32 scmDoSpill_krv(SCM_SHADER_INFO_KRV* sh, COLORING_INFO_KRV* g, u32 node, u32 K) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    const ADJACENCY_INFO_KRV& N = g->nodes[node];
    const bool vector = (N.defFlags & SCM_DEF_VECTOR_MEMBER) != 0;
    if (N.defFlags & SCM_DEF_INDEXED_RANGE)
        return refuse("an indexed range cannot be spilled");
    const u32 R = N.reg;
    const u32 p = (N.defFlags & SCM_DEF_CHANPOS_MASK) >> SCM_DEF_CHANPOS_SHIFT;
    const u32 S = sh->nextSpillSlot;
    const u32 web = N.web;
    // Chooses the register for R at m and refuses what cannot be expressed. For a whole vector x
    // is its first register, so the member at position p gets x + p: 60 and position 2 give 62. A
    // register found in place is used as it is.
    auto spillReg = [&](MIR_INST_KRV* m, bool scalarForm, u32* out, u32* pos, i32 side) -> i32 {
        u32 x = SCM_NONE;
        // A group member placed with other members of its group takes a whole vector.
        u32 exact = 0;
        // A scalar read by a word that names its operands by their vectors
        // (a sample, memory or emit word) reads channel R & 3 of the vector:
        // its reload register keeps that channel.
        i32 channel = -1;
        for (u32 k = 0; k < 3 && side == 0 && !vector; ++k)
            if (scmRaHasSource(m, k) && m->src[k].kind == SCM_MK_R && m->src[k].regNum == R &&
                scmMirNamesOperandVectors_krv(m))
                channel = static_cast<i32>(R & 3u);
        *pos = scmGetSpillColorAndBorrowPosition_krv(sh, m, R, K, vector, &x, side, vector && !scalarForm, &exact,
                                                     channel);
        if (x == SCM_NONE)
            return refuse("no register is free to borrow");
        // A register that R already holds in the group is taken without the channel filter, so the
        // channel is checked again here.
        if (channel >= 0 && (x & 3u) != static_cast<u32>(channel))
            return refuse("an operand named by its vector would be reloaded into another channel");
        // Slots from 20 up belong to spilled webs; a borrow saved there would overwrite one of
        // them.
        if (*pos != SCM_NONE && *pos >= 20u)
            return refuse("more operands than borrow slots");
        *out = vector && !scalarForm && !exact ? x + (p & 3u) : x;
        return SCM_OK;
    };
    // 1. Definitions: a store after each.
    std::vector<u32> defs;
    for (u32 d = s->webs->webs[web].firstDef; d != SCM_NONE && d < s->defs->count; d = s->defs->defs[d].nextInWeb)
        defs.push_back(d);
    for (u32 d : defs) {
        MIR_INST_KRV* I = s->defs->defs[d].inst;
        const bool hasUse = s->defs->defs[d].firstUse != SCM_NONE;
        // A definition without a real instruction is handled at the first instruction of routine
        // 0, and passed over if nothing reads it.
        if (I == SCM_PSEUDO_ENTRY_INST || I == nullptr) {
            if (!hasUse)
                continue;
            I = s->routines[0].firstMir;
            if (I == nullptr)
                continue;
        }
        u32 sreg = 0, pos = SCM_NONE;
        i32 r = spillReg(I, scmRaRepeat(I) == 0, &sreg, &pos, 1);
        if (r < 0)
            return r;
        const bool writesR = (I->opcode & SCM_EUA_DST) && I->dstKind == SCM_MK_R && (I->dstReg & ~3u) == (R & ~3u);
        if (writesR && !vector && scmRaRepeat(I) != 0)
            return refuse("a scalar web is written through a vector destination");
        if (hasUse) {
            if (pos != SCM_NONE && scmRaInsertITMS_krv(sh, I, 1, sreg, pos) == nullptr)
                return SCM_E_OUTOFMEMORY;
            MIR_INST_KRV* after = I;
            // This is the complement of the test in scmInsertStoreInst_krv: the store after a real
            // definition either carries SCM_MIRF_CHECK or has this wait in front of it.
            if (!scmRaIsLongLatencyWriter(I->opcode) || scmEuOp16(I->opcode) == 0x0FF0u) {
                MIR_INST_KRV* nx = I->next;
                if (hasNext9(I) && nx != nullptr && (nx->opcode & SCM_EUA_BRANCH) && nx->src[0].kind != SCM_MK_SFWD)
                    I->mirFlags &= ~(SCM_MIRF_GROUP_NEXT | SCM_MIRF_GROUP_JOINED | SCM_MIRF_GROUP_END);
                after = scmRaInsertWait_krv(sh, I, false);
                if (after == nullptr)
                    return SCM_E_OUTOFMEMORY;
            }
            MIR_INST_KRV* nop = scmInsertStoreInst_krv(sh, after, I, sreg);
            if (nop == nullptr)
                return SCM_E_OUTOFMEMORY;
            // With a borrow the restore comes last, behind the store; the other way round the
            // store would write the restored value to the web's slot.
            MIR_INST_KRV* lastInserted = nop;
            if (pos != SCM_NONE && (lastInserted = scmRaInsertITML_krv(sh, nop, 0, sreg, pos)) == nullptr)
                return SCM_E_OUTOFMEMORY;
            MIR_INST_KRV* B = I->next;
            if (hasNext9(I) && B != nullptr && (B->opcode & SCM_EUA_BRANCH) && B->src[0].kind == SCM_MK_SFWD) {
                // fwdSkip grows by one for each instruction other than a nop between the branch
                // and lastInserted, which is itself left out, and fwdProducer ends on the last of
                // them.
                for (MIR_INST_KRV* m = B->next; m != nullptr && m != lastInserted; m = m->next)
                    if (m->opcode != EU_OP_NOP) {
                        B->fwdProducer = m;
                        B->fwdSkip++;
                    }
            }
        } else if (pos != SCM_NONE) {
            // A definition nobody reads still writes: save and restore what it borrows.
            if (scmRaInsertITMS_krv(sh, I, 1, sreg, pos) == nullptr || scmRaInsertITML_krv(sh, I, 0, sreg, pos) == nullptr)
                return SCM_E_OUTOFMEMORY;
        }
        // The rewrite comes after the store, which only needs sreg. When another member of the
        // group written by the same instruction is spilled later, dstOrigReg leads it to the
        // register chosen here.
        if (writesR) {
            const u32 o = I->dstReg;
            I->dstKind = SCM_MK_HW_R;
            I->dstOrigReg = o;
            I->dstReg = movedRegister(sreg, o, p, vector);
        }
    }
    // 2. Usages, in program order: a load before each instruction group that reads the web.
    std::map<const MIR_INST_KRV*, u32> order;
    for (u32 r = 0; r < sh->routineCount; ++r)
        for (MIR_INST_KRV* m = s->routines[r].firstMir; m != nullptr;
             m = m == s->routines[r].lastMir ? nullptr : m->next)
            order[m] = static_cast<u32>(order.size());
    std::vector<std::pair<u32, MIR_INST_KRV*>> readers;
    for (u32 u = s->webs->webs[web].firstUse; u != SCM_NONE && u < s->uses->count; u = s->uses->uses[u].nextInWeb) {
        MIR_INST_KRV* U = s->uses->uses[u].inst;
        if (!realInst(U) || (U->mirFlags & SCM_MIRF_DX10_LOOP))
            continue;
        auto it = order.find(U);
        readers.push_back({it != order.end() ? it->second : SCM_NONE, U});
    }
    // A reader's first appearance must be the earliest in the program, because only the first
    // reader of each group gets the load.
    std::stable_sort(readers.begin(), readers.end(),
                     [](const std::pair<u32, MIR_INST_KRV*>& x, const std::pair<u32, MIR_INST_KRV*>& y) {
                         return x.first < y.first;
                     });
    std::vector<MIR_INST_KRV*> seen;
    for (const auto& reader : readers) {
        MIR_INST_KRV* U = reader.second;
        bool load = true;
        // Later readers in a group share the register already loaded. Their operands are still
        // rewritten below; only the second load is dropped.
        for (MIR_INST_KRV* e : seen)
            if (e == U || chainStart(e) == chainStart(U))
                load = false;
        seen.push_back(U);
        // The reload of a scalar web fills a single register, so a source whose stepped channels
        // run over R cannot be served. Broadcast and non-stepping sources read one register and
        // pass.
        if (!vector)
            for (u32 k = 0; k < 3; ++k) {
                const MIR_SRC_REG& src = U->src[k];
                if (!scmRaHasSource(U, k) || src.kind != SCM_MK_R || (src.chanBits & SCM_CHAN_BROADCAST) ||
                    scmRaIsNonStepping(U->opcode) || scmRaRepeat(U) == 0)
                    continue;
                for (u32 c = 0; c <= scmRaRepeat(U); ++c)
                    if (scmRaChannelReg(src.regNum, c) == R)
                        return refuse("a scalar web is read through a vector operand");
            }
        // When another source reads a different member of the same group, the one vector must hold
        // both, so a single register is not enough even at repeat 0.
        bool conflict = false;
        for (u32 k = 0; k < 3 && vector; ++k) {
            const MIR_SRC_REG& src = U->src[k];
            if (!scmRaHasSource(U, k) || (src.kind != SCM_MK_R && src.kind != SCM_MK_HW_R))
                continue;
            const u32 reg = src.kind == SCM_MK_HW_R ? src.origReg : src.regNum;
            if (reg != R && scmGetSrcRangeNum(sh, g, U, k) == N.group)
                conflict = true;
        }
        u32 sreg = 0, pos = SCM_NONE;
        const i32 r = spillReg(U, scmRaRepeat(U) == 0 && !conflict, &sreg, &pos, 0);
        if (r < 0)
            return r;
        // Sources change only after spillReg has looked at the instruction, since it finds R by
        // its old number.
        for (u32 k = 0; k < 3; ++k) {
            MIR_SRC_REG& src = U->src[k];
            if (!scmRaHasSource(U, k) || src.kind != SCM_MK_R || (src.regNum & ~3u) != (R & ~3u))
                continue;
            // A plain web owns only its register; a group member's vector holds the group.
            if (src.regNum != R && (!vector || scmGetSrcRangeNum(sh, g, U, k) != N.group))
                continue;
            const u32 o = src.regNum;
            src.kind = SCM_MK_HW_R;
            src.origReg = o;
            src.regNum = movedRegister(sreg, o, p, vector);
        }
        if (!load)
            continue;
        MIR_INST_KRV* ld = scmInsertLoadInst_krv(sh, U, U, sreg);
        if (ld == nullptr)
            return SCM_E_OUTOFMEMORY;
        // With a borrow the order becomes save, load, U, restore: the save goes in front of the
        // load and the restore behind U.
        if (pos != SCM_NONE) {
            if (scmRaInsertITMS_krv(sh, ld, 1, sreg, pos) == nullptr || scmRaInsertITML_krv(sh, U, 0, sreg, pos) == nullptr)
                return SCM_E_OUTOFMEMORY;
        }
    }
    // The slot number stays the same through the whole spill, as the stores and loads read it from
    // sh, and moves on only once all of them are in.
    sh->nextSpillSlot = S + 1u;
    return SCM_OK;
}

// Marks for spilling each node without a colour below K. One marked vector member marks its whole
// group, because the members share a vector and cannot be placed apart.
void scmNewSetSpillNodeColor_krv(SCM_SHADER_INFO_KRV* sh, COLORING_INFO_KRV* g, u32 K) {
    (void)sh;
    for (u32 i = 0; i < g->nodeCount; ++i) {
        ADJACENCY_INFO_KRV& n = g->nodes[i];
        if (!(n.state & SCM_NODE_SPILL) && n.color != SCM_NONE && n.color < K)
            continue;
        n.state |= SCM_NODE_SPILL;
        if (!(n.defFlags & SCM_DEF_VECTOR_MEMBER))
            continue;
        // The whole group, every web at each position included.
        for (u32 j = 0; j < g->nodeCount; ++j)
            if ((g->nodes[j].defFlags & SCM_DEF_VECTOR_MEMBER) && g->nodes[j].group == n.group)
                g->nodes[j].state |= SCM_NODE_SPILL;
    }
}

i32 scmNewCrfRegisterSpill_krv(SCM_SHADER_INFO_KRV* sh, COLORING_INFO_KRV* g, u32 K) {
    scmNewSetSpillNodeColor_krv(sh, g, K);
    // Slots 0 to 19 stay free for borrowed registers, so the first web gets slot 20.
    sh->nextSpillSlot = 20;
    // Pass 0 spills vector members and pass 1 the scalar webs. With one scalar and a group of two
    // marked, the group takes slots 20 and 21 and the scalar 22.
    for (int pass = 0; pass < 2; ++pass)
        for (u32 i = 0; i < g->nodeCount; ++i) {
            const ADJACENCY_INFO_KRV& n = g->nodes[i];
            const bool vector = (n.defFlags & SCM_DEF_VECTOR_MEMBER) != 0;
            if (!(n.state & SCM_NODE_SPILL) || vector != (pass == 0))
                continue;
            const i32 r = scmDoSpill_krv(sh, g, i, K);
            if (r < 0)
                return r;
        }
    return SCM_OK;
}
