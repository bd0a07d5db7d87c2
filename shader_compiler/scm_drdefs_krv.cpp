// DR definitions: the table of the physical channel registers that loads,
// samples and reads deliver after issue, hashed by physical register; the
// primitive updates of DR sets keyed by one register; the walk over the
// physical registers an instruction reads and writes; and the reaching-DR
// and resolved-DR transfers of one instruction.

#include <cstring>

#include "scm_dfa.h"
#include "scm_ra.h"
#include "scm_regmap.h"

namespace {

bool isIld(u32 op) { return op >= 0x1100u && op <= 0x1107u; }
bool isSample(u32 op) { return op >= 0x0F00u && op <= 0x0FFFu && op != 0x0FF0u; }
// Reads are the even opcodes of this range; scmDRStoreLike_krv claims the odd ones from 0x1121 to
// 0x113F.
bool isSmRead(u32 op) { return op >= 0x1120u && op <= 0x113Eu && !(op & 1u); }
bool isMemLoad(u32 op) {
    return op == 0x1810u || op == 0x1811u || op == 0x1814u || op == 0x1815u || op == 0x1818u || op == 0x1819u ||
           (op >= 0x1880u && op <= 0x18B0u);
}
bool isScratchLoad(u32 op) { return op == 0x0E00u || op == 0x0E02u; }

u32 memMask(const MIR_INST_KRV* m) { return (m->mirFlags2 & SCM_MIRF2_MEMWRITE_MASK) >> SCM_MIRF2_MEMWRITE_SHIFT; }
// The field holds the number of extra groups, so callers loop with g <= groupRepeat: 0 means one
// group, 1 means two.
u32 groupRepeat(const MIR_INST_KRV* m) { return (m->mirFlags2 & SCM_MIRF2_GROUPREPEAT_MASK) >> SCM_MIRF2_GROUPREPEAT_SHIFT; }

DRDEFINITIONS_LIST_KRV* table(SCM_SHADER_INFO_KRV* sh) {
    return static_cast<DRDEFINITIONS_LIST_KRV*>(sh->compileState->drDefs);
}

// A plain ILD of a vertex shader delivers nothing of its own unless the plain rules ask for it.
bool vertexIldSilent(SCM_SHADER_INFO_KRV* sh, const MIR_INST_KRV* m) {
    if (m->opcode != EU_OP_ILD || scmShaderType_krv(sh) != SCM_TYPE_VERTEX)
        return false;
    // Missing compiler info counts as silent. The table build does not ask this question, so such
    // a load still has records there even though scmDRWrites_krv reports no write for it.
    const SCM_COMPILERINFO_KRV* ci = sh->compilerInfo;
    return !(ci != nullptr && ci->hwVariant == SCM_HW_VARIANT_PLAIN && ci->vsPassFlag == 0);
}

}  // namespace

// Hardware registers are already physical and pass through unchanged; other kinds go through the
// mapper, and SCM_NONE reports that no mapping exists. The callers here pass source 0 for a
// register being written and 1 for one being read.
u32 scmDRMap_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* m, u32 kind, u32 reg, i32 source) {
    if (kind == SCM_MK_HW_R)
        return reg;
    RESOURCE_REQ_KRV req = {};
    // A kind-1 channel read is mapped as the one-register path maps it: kind 0.
    req.kind = kind == SCM_MK_R_I ? static_cast<u32>(SCM_MK_R) : kind;
    req.regNum = reg;
    // Register numbers count channels, four to a register: 13 is channel 1 of the register that
    // starts at 12.
    req.channel = reg & 3u;
    RESOURCE_KRV out = {};
    if (!scmResolveMirToLirMapping_krv(sh, &req, m, source, &out))
        return SCM_NONE;
    return out.regNum;
}

// The opcode must carry a destination and the destination must be one of four register kinds;
// otherwise nothing could be hashed by register. With samplesOnly set, the other load classes are
// left out.
bool scmDRIsProducer_krv(SCM_SHADER_INFO_KRV* sh, const MIR_INST_KRV* m, bool samplesOnly) {
    const u32 op = scmEuOp16(m->opcode);
    if (!(m->opcode & SCM_EUA_DST))
        return false;
    if (m->dstKind != SCM_MK_R && m->dstKind != SCM_MK_R_I && m->dstKind != SCM_MK_HW_R && m->dstKind != SCM_MK_R_XS)
        return false;
    if (samplesOnly)
        return isSample(op);
    (void)sh;
    return isIld(op) || isSample(op) || isScratchLoad(op) || isSmRead(op) || isMemLoad(op);
}

// ---------------------------------------------------------------------------
// The table.
// ---------------------------------------------------------------------------
u32 scmAddDRDefToList_krv(SCM_SHADER_INFO_KRV* sh, DRDEFINITIONS_LIST_KRV* list, u32* lastOfInst) {
    const u32 index = list->count;
    // Growth moves the array: the record written at `count` moves with it.
    if (scmGetNextMemoryElement_krv(&list->pool, sh, nullptr) == nullptr)
        return static_cast<u32>(SCM_E_OUTOFMEMORY);
    // The pointer must be reloaded before the record is touched, because the old one may refer to
    // storage that growth has given up.
    list->records = reinterpret_cast<DRDEFINITION_KRV*>(list->pool.storage);
    DRDEFINITION_KRV* d = &list->records[index];
    // The chain is the low eight bits of the physical register, so registers 5 and 261 share chain
    // 5. Lookups therefore have to compare lirReg as well.
    const u32 chain = d->lirReg & 255u;
    if (list->hashHead[chain] == SCM_NONE) {
        list->hashHead[chain] = index;
    } else {
        u32 i = list->hashHead[chain];
        // Appending at the tail keeps a chain in ascending index order, which is the order in
        // which the build met the instructions.
        while (list->records[i].nextInChain != SCM_NONE)
            i = list->records[i].nextInChain;
        list->records[i].nextInChain = index;
    }
    d->prevOfInst = *lastOfInst;
    if (*lastOfInst != SCM_NONE)
        list->records[*lastOfInst].nextOfInst = index;
    *lastOfInst = index;
    list->count++;
    return SCM_OK;
}

void scmFreeDRDefsTable_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr || s->drDefs == nullptr)
        return;
    // The pool header lives inside the table, so its storage has to go before the table itself.
    // Clearing the pointer afterwards makes a second call return early and lets a later build
    // allocate anew.
    scmFreeLinkedMemory_krv(&table(sh)->pool, sh);
    scmFreeCompilerMemory_krv(sh->compilerInfo, s->drDefs);
    s->drDefs = nullptr;
}

// Walks the instructions of routine 0 and adds one record per delivered channel register. An
// existing table is reused: its chain heads and count are reset, which drops the old records. Bit
// sets made against an earlier build lose their meaning, since their bits are record indices.
u32 scmBuildDRDefsTable_krv(SCM_SHADER_INFO_KRV* sh, i32 unused, i32 samplesOnly) {
    (void)unused;
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    if (s->drDefs == nullptr) {
        void* p = nullptr;
        if (scmAllocateCompilerMemory_krv(sh->compilerInfo, sizeof(DRDEFINITIONS_LIST_KRV), &p) != SCM_OK)
            return static_cast<u32>(SCM_E_OUTOFMEMORY);
        s->drDefs = p;
        if (scmInitLinkedMemory_krv(&table(sh)->pool, sizeof(DRDEFINITION_KRV), sh->estDefCount + 20u, sh, 0) != SCM_OK) {
            // A table without a working pool must not stay reachable through drDefs, or the next
            // build would skip the allocation and use it.
            scmFreeCompilerMemory_krv(sh->compilerInfo, p);
            s->drDefs = nullptr;
            return static_cast<u32>(SCM_E_OUTOFMEMORY);
        }
    }
    DRDEFINITIONS_LIST_KRV* list = table(sh);
    for (u32 i = 0; i < SCM_HASH_CHAINS; ++i)
        list->hashHead[i] = SCM_NONE;
    list->count = 0;
    list->records = reinterpret_cast<DRDEFINITION_KRV*>(list->pool.storage);
    // With no routines the loop does not run, and the result is an empty table and SCM_OK.
    MIR_INST_KRV* first = s->routines != nullptr && sh->routineCount != 0 ? s->routines[0].firstMir : nullptr;
    for (MIR_INST_KRV* m = first; m != nullptr; m = m->next) {
        if (!scmDRIsProducer_krv(sh, m, samplesOnly != 0))
            continue;
        const u32 op = scmEuOp16(m->opcode);
        const u32 r = scmDRMap_krv(sh, m, m->dstKind, m->dstReg, 0);
        const u32 n = scmRaRepeat(m);
        // Restarting here for each instruction keeps the sibling links within one instruction.
        u32 last = SCM_NONE;
        auto add = [&](u32 mir, u32 lir) -> bool {
            DRDEFINITION_KRV* d = &list->records[list->count];
            std::memset(d, 0, sizeof(*d));
            d->mirReg = mir;
            d->lirReg = lir;
            d->defIndex = SCM_NONE;
            d->inst = m;
            // Zeroed links would not do as end marks, because 0 is the index of the first record.
            d->nextInChain = d->nextOfInst = d->prevOfInst = SCM_NONE;
            return scmAddDRDefToList_krv(sh, list, &last) == SCM_OK;
        };
        bool ok = true;
        if (isIld(op)) {
            // Both counts are one less than the number of items. With groupRepeat 1 and n 3, the
            // loops add eight records: channels 0 to 3 of the first register and of the one four
            // numbers higher.
            for (u32 g = 0; g <= groupRepeat(m) && ok; ++g)
                for (u32 c = 0; c <= n && ok; ++c)
                    ok = add(scmRaChannelReg(m->dstReg + 4u * g, c), scmRaChannelReg(r + 4u * g, c));
        } else if (isSample(op)) {
            // Samples ignore the repeat count and go by the low four bits of texWord: 0b0101 gives
            // records for channels 0 and 2.
            for (u32 c = 0; c < 4 && ok; ++c)
                if ((m->texWord >> c) & 1u)
                    ok = add(scmRaChannelReg(m->dstReg, c), scmRaChannelReg(r, c));
        } else {
            // Only memory loads are thinned by their mask; scratch loads and the other reads
            // deliver all n + 1 channels. A memory load with n 3 and mask 0b0011 gets two records.
            const bool masked = isMemLoad(op);
            for (u32 c = 0; c <= n && ok; ++c)
                if (!masked || ((memMask(m) >> c) & 1u))
                    ok = add(scmRaChannelReg(m->dstReg, c), scmRaChannelReg(r, c));
        }
        // A pool that cannot grow ends the build: never a write past the storage.
        if (!ok)
            return static_cast<u32>(SCM_E_OUTOFMEMORY);
    }
    return SCM_OK;
}

// ---------------------------------------------------------------------------
// Sets keyed by one register.
// ---------------------------------------------------------------------------
namespace {

// Sets one bit per record and leaves the spare bits of the last word clear. For 40 records that is
// two words, the second cut to 0xFF. A count that is a multiple of 32 skips the cut, since a shift
// by 0 would give an empty mask and wipe the last word.
void fillAll(const DRDEFINITIONS_LIST_KRV* t, u32* v) {
    const u32 w = (t->count + 31u) / 32u;
    for (u32 i = 0; i < w; ++i)
        v[i] = 0xFFFFFFFFu;
    if (t->count & 31u)
        v[w - 1] &= (1u << (t->count & 31u)) - 1u;
}

// Visits the records of register x in index order until fn returns false. The lirReg test drops
// other registers that share the chain.
template <class F>
void forRecordsOf(const DRDEFINITIONS_LIST_KRV* t, u32 x, F&& fn) {
    for (u32 i = t->hashHead[x & 255u]; i != SCM_NONE && i < t->count; i = t->records[i].nextInChain)
        if (t->records[i].lirReg == x && !fn(i))
            return;
}

// Visits the other records of the same instruction, backwards from d and then forwards; d itself
// is not passed to fn, so callers handle it themselves.
template <class F>
void forSiblings(const DRDEFINITIONS_LIST_KRV* t, u32 d, bool ildRestriction, F&& fn) {
    const DRDEFINITION_KRV& rd = t->records[d];
    auto counts = [&](u32 s) {
        if (!ildRestriction || !isIld(scmEuOp16(t->records[s].inst->opcode)))
            return true;
        // Under the restriction, a load of several groups counts only up to the end of d's own
        // group. If d has mirReg 5 the limit is 7, so a sibling at 8 stays untouched while those
        // of earlier groups are included.
        return t->records[s].mirReg <= (rd.mirReg | 3u);
    };
    for (u32 s = rd.prevOfInst; s != SCM_NONE; s = t->records[s].prevOfInst)
        if (counts(s))
            fn(s);
    for (u32 s = rd.nextOfInst; s != SCM_NONE; s = t->records[s].nextOfInst)
        if (counts(s))
            fn(s);
}

}  // namespace

// Clears the records of x from value, because a read or an ordinary write of x ends their pending
// state. If x has no record, nothing changes, wasPending included, so the caller must give it a
// starting value. The result is 1 only when killAll met a record.
u32 scmUpdateDRDefsFlowChange_krv(SCM_SHADER_INFO_KRV* sh, u32 x, i32* wasPending, u32* touched, u32* value,
                                  i32 withSiblings, i32 killAll) {
    DRDEFINITIONS_LIST_KRV* t = table(sh);
    u32 result = 0;
    forRecordsOf(t, x, [&](u32 d) {
        if (killAll) {
            // One record of x is enough to drop the whole set, so the walk stops here. This path
            // writes touched without testing it, so killAll needs a real array.
            fillAll(t, touched);
            std::memset(value, 0, ((t->count + 31u) / 32u) * 4u);
            result = 1;
            return false;
        }
        if (touched != nullptr)
            scmBitSet(touched, d);
        // The bit has to be read before the clear below erases it.
        if (wasPending != nullptr)
            *wasPending = scmBitTest(value, d) ? 1 : 0;
        scmBitClear(value, d);
        if (withSiblings)
            forSiblings(t, d, false, [&](u32 s) {
                if (touched != nullptr)
                    scmBitSet(touched, s);
                scmBitClear(value, s);
            });
        return true;
    });
    return result;
}

// Makes inst the pending producer of x. In the normal mode its own record is set and other
// producers of x are cleared: with records 2 and 9 on x and inst owning 9, bit 9 is set and bit 2
// cleared. Mode 1 instead marks the whole table as touched, sets the own bit and clears nothing in
// value.
void scmUpdateDRDefsFlow_krv(SCM_SHADER_INFO_KRV* sh, u32 x, MIR_INST_KRV* inst, u32* touched, u32* value,
                             i32 withSiblings, i32 mode) {
    DRDEFINITIONS_LIST_KRV* t = table(sh);
    if (mode == 1) {
        u32 own = SCM_NONE;
        bool any = false;
        forRecordsOf(t, x, [&](u32 d) {
            any = true;
            if (t->records[d].inst == inst)
                own = d;
            return true;
        });
        // A register without records leaves both sets as they are.
        if (!any)
            return;
        if (touched != nullptr)
            fillAll(t, touched);
        if (own != SCM_NONE)
            scmBitSet(value, own);
        return;
    }
    forRecordsOf(t, x, [&](u32 d) {
        if (touched != nullptr)
            scmBitSet(touched, d);
        if (t->records[d].inst == inst)
            scmBitSet(value, d);
        else
            scmBitClear(value, d);
        if (withSiblings)
            forSiblings(t, d, false, [&](u32 s) {
                if (touched != nullptr)
                    scmBitSet(touched, s);
                // Siblings of the instruction's own record are marked as touched but keep their
                // value; each gets its bit when its own register is processed.
                if (t->records[s].inst != inst)
                    scmBitClear(value, s);
            });
        return true;
    });
}

// Returns the lowest-indexed record of x that is in the set, or SCM_NONE. A second match ends the
// search and sets multi to 1; multi is never reset here, so the caller must clear it first.
u32 scmFindDRDefIndexByLirRegNo_krv(SCM_SHADER_INFO_KRV* sh, u32 x, u32* set, i32* multi) {
    DRDEFINITIONS_LIST_KRV* t = table(sh);
    u32 found = SCM_NONE;
    forRecordsOf(t, x, [&](u32 d) {
        if (!scmBitTest(set, d))
            return true;
        if (found == SCM_NONE) {
            found = d;
            return true;
        }
        if (multi != nullptr)
            *multi = 1;
        return false;
    });
    return found;
}

namespace {

bool compatible(SCM_SHADER_INFO_KRV* sh, u32 p, u32 q) {
    // Samples pair with one another except for 0x0F28, which pairs with no sample.
    if (p >= 0x0F00u && p <= 0x0FFFu && q >= 0x0F00u && q <= 0x0FFFu)
        return p != 0x0F28u && q != 0x0F28u;
    if (isSmRead(p) && isSmRead(q))
        return true;
    if (isIld(p) && isIld(q))
        return p != 0x1104u && q != 0x1104u && scmShaderType_krv(sh) != SCM_TYPE_VERTEX;
    return p == 0x1104u && q == 0x1104u;
}

}  // namespace

// Handles a wait on x: the pending record, its siblings and earlier producers of a matching class
// leave S together. L holds n instructions in issue order. Records of x that are not in S are
// passed over.
u32 scmUpdateDRDefsResolvedFlowChange_krv(SCM_SHADER_INFO_KRV* sh, u32 x, u32* S, MIR_INST_KRV** L, u32 n) {
    DRDEFINITIONS_LIST_KRV* t = table(sh);
    u32 result = 0;
    forRecordsOf(t, x, [&](u32 d) {
        if (!scmBitTest(S, d))
            return true;
        scmBitClear(S, d);
        forSiblings(t, d, true, [&](u32 s) { scmBitClear(S, s); });
        MIR_INST_KRV* producer = t->records[d].inst;
        // A guarded producer may not have executed, so waiting for it proves nothing about earlier
        // ones. Its own bits are cleared, but the walk over L is skipped and 1 tells the caller.
        if (producer->pred[SCM_PRED_GUARD].valid) {
            result = 1;
            return false;
        }
        // Producers of one class deliver in issue order: the earlier ones of the block are resolved too.
        bool met = false;
        const u32 p = scmEuOp16(producer->opcode);
        // Runs from the newest entry back. With L = A, B, C and producer B, C is skipped, B is
        // met, and only A can be resolved. If the producer is not in L, no other instruction is
        // affected.
        for (u32 k = n; k-- > 0;) {
            MIR_INST_KRV* E = L[k];
            if (!met) {
                met = E == producer;
                continue;
            }
            if (!compatible(sh, p, scmEuOp16(E->opcode)))
                continue;
            const u32 e = scmDRMap_krv(sh, E, E->dstKind, E->dstReg, 0);
            for (u32 c = 0; c < 4; ++c)
                forRecordsOf(t, scmRaChannelReg(e, c), [&](u32 r) {
                    // The register may also have records of other instructions, and those must
                    // stay pending; only E's own record is cleared.
                    if (t->records[r].inst != E)
                        return true;
                    scmBitClear(S, r);
                    return false;
                });
        }
        return true;
    });
    return result;
}

// ---------------------------------------------------------------------------
// The operand walk.
// ---------------------------------------------------------------------------
bool scmDRMayWrite_krv(u32 o) {
    const u32 p = o & 0xFFFFu;
    if (p < 0x1800u && p != 0x0CA5u && p != 0x0FF0u && (o & 0xFFEFu) != 0x1180u)
        return true;
    // The last test wants bits 12, 11 and 4 set and bit 1 clear: 0x1810 and 0x1814 pass, while
    // 0x1812 fails.
    return (o & 0xFFDFu) == 0x1F00u || p == 0x18A0u || (o & 0x1812u) == 0x1810u;
}

// True when the destination field also names a register that is read, as with stores and indexed
// destinations. Callers then map dstReg a second time as a source.
bool scmDRStoreLike_krv(const MIR_INST_KRV* m) {
    const u32 o = m->opcode;
    const u32 p = scmEuOp16(o);
    return (o & 0xFFFDu) == 0x0E01u || p == 0x1141u || (p >= 0x1121u && p <= 0x113Fu && (p & 1u)) ||
           m->dstKind == SCM_MK_R_I || m->dstKind == SCM_MK_R_XS;
}

// Reports each physical register that is read, with its slot and channel. A false from fn ends the
// whole walk, later slots included; a source that cannot be mapped is skipped.
void scmDRForEachRead_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* m, u32 options,
                          const std::function<bool(u32 x, u32 slot, u32 channel)>& fn) {
    const u32 o = m->opcode;
    const u32 op = scmEuOp16(o);
    if (op == 0x1FF8u)
        return;
    for (u32 slot = 0; slot < 3; ++slot) {
        if (!scmRaHasSource(m, slot))
            continue;
        const MIR_SRC_REG& s = m->src[slot];
        const bool oneReg = s.kind == SCM_MK_R_XS || (s.kind == SCM_MK_R_I && (s.srcFlags & SCM_SRCF_HS_OUT_REL));
        if (oneReg) {
            // Reads indexed this way are left out unless the caller asks for them with
            // SCM_DRW_ANY_INDEX.
            if (s.indexKind == SCM_MK_ILPC && !(options & SCM_DRW_ANY_INDEX))
                continue;
            const u32 x = scmDRMap_krv(sh, m, SCM_MK_R, s.regNum, 1);
            if (x != SCM_NONE && !fn(x, slot, 0))
                return;
            continue;
        }
        if (s.kind != SCM_MK_R && s.kind != SCM_MK_HW_R && s.kind != SCM_MK_R_I)
            continue;
        if (s.kind == SCM_MK_HW_R && (options & SCM_DRW_SKIP_HW))
            continue;
        // N bounds the channels by count and M selects among them. With N 4 and M 0b1010, channels
        // 1 and 3 are reported. The default M of 15 also stops a longer repeat at channel 3.
        const u32 N = (s.chanBits & SCM_CHAN_BROADCAST) ? 1u : (o == EU_OP_EMITCLR ? 4u : scmRaRepeat(m) + 1u);
        u32 M = 15;
        if (slot == 0 && (op == 0x1800u || op == 0x1801u || op == 0x1808u || (op >= 0x1810u && op <= 0x18E0u) || isSample(op)))
            M = static_cast<u32>((m->mirFlags & SCM_MIRF_CHAN_MASK) >> SCM_MIRF_CHAN_SHIFT);
        else if (slot == 1 && (op == 0x1812u || op == 0x1813u || op == 0x1816u || op == 0x1817u || op == 0x181Au ||
                               op == 0x181Bu || (op >= 0x1880u && op <= 0x18B0u)))
            M = memMask(m);
        const u32 b = scmDRMap_krv(sh, m, s.kind, s.regNum, 1);
        if (b == SCM_NONE)
            continue;
        // These opcodes read a single channel from a source whatever their repeat count says, so
        // the loop below ends after channel 0.
        const bool channel0Only = (o & 0xFFFDu) == 0x0E00u || (op >= 0x1001u && op <= 0x1440u && op != 0x112Au && op != 0x112Bu) ||
                                  op == 0x0400u;
        for (u32 c = 0; c < N; ++c) {
            if (!((M >> c) & 1u))
                continue;
            if (c > 0 && channel0Only)
                break;
            if (!fn(scmRaChannelReg(b, c), slot, c))
                return;
        }
    }
}

// Reports each physical register written and whether it is delivered after issue. False means that
// the destination has no mapping; firstReg may be set even then. Callers here ask
// scmDRWritesGate_krv first, because this function does not test whether the opcode writes at all.
bool scmDRWrites_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* m, u32 requestKind, u32* firstReg,
                     const std::function<void(u32 x, bool producer, u32 channel)>& fn) {
    const u32 op = scmEuOp16(m->opcode);
    *firstReg = SCM_NONE;
    const u32 kind = requestKind == SCM_NONE ? (m->dstKind == SCM_MK_HW_R ? 16u : 0u) : requestKind;
    if (scmDRStoreLike_krv(m))
        *firstReg = scmDRMap_krv(sh, m, kind, m->dstReg, 1);
    const u32 r = scmDRMap_krv(sh, m, kind, m->dstReg, 0);
    if (r == SCM_NONE)
        return false;
    const u32 n = scmRaRepeat(m);
    if (isIld(op)) {
        // The destination is valid, so the answer is true, but fn is not called and pending
        // records of that register are left alone.
        if (vertexIldSilent(sh, m))
            return true;
        for (u32 g = 0; g <= groupRepeat(m); ++g)
            for (u32 c = 0; c <= n; ++c)
                fn(scmRaChannelReg(r + 4u * g, c), true, c);
    } else if ((op >= 0x1120u && op <= 0x11B0u) || isScratchLoad(op)) {
        // This range is wider than what the table records. For an opcode without a record, a
        // producer report just clears the other producers of the register.
        for (u32 c = 0; c <= n; ++c)
            fn(scmRaChannelReg(r, c), true, c);
    } else if (op >= 0x1810u && op <= 0x18E0u) {
        for (u32 c = 0; c <= n; ++c)
            if ((memMask(m) >> c) & 1u)
                fn(scmRaChannelReg(r, c), true, c);
    } else if (isSample(op)) {
        for (u32 c = 0; c < 4; ++c)
            if ((m->texWord >> c) & 1u)
                fn(scmRaChannelReg(r, c), true, c);
    } else if (op == 0x0882u || op == 0x0883u || op == 0x0C82u || op == 0x0C83u || op == 0x0802u || op == 0x0500u) {
        // These opcodes write one register, whatever the repeat count.
        fn(r, false, 0);
    } else {
        for (u32 c = 0; c <= n; ++c)
            fn(scmRaChannelReg(r, c), false, c);
    }
    return true;
}

bool scmDRWritesGate_krv(const MIR_INST_KRV* m) {
    if (!scmDRMayWrite_krv(m->opcode))
        return false;
    const u32 k = m->dstKind;
    return k == SCM_MK_R || k == SCM_MK_R_I || k == SCM_MK_HW_R || (k == SCM_MK_R_XS && m->dstIndexKind != SCM_MK_ILPC);
}

// ---------------------------------------------------------------------------
// Transfers.
// ---------------------------------------------------------------------------
void scmUpdateReachingDR_krv(SCM_SHADER_INFO_KRV* sh, u32* R, MIR_INST_KRV* m, i32* hit) {
    if (scmEuOp16(m->opcode) == 0x1FF8u)
        return;
    u32 slotSeen = SCM_NONE;
    bool skipSlot = false;
    scmDRForEachRead_krv(sh, m, 0, [&](u32 x, u32 slot, u32) {
        if (slot != slotSeen) {
            slotSeen = slot;
            // The decision is taken once per slot. A slot already begun goes on through its
            // remaining channels after a hit, while a slot that starts with hit at 1 clears
            // nothing.
            skipSlot = hit != nullptr && *hit == 1;
        }
        if (!skipSlot)
            scmUpdateDRDefsFlowChange_krv(sh, x, hit, nullptr, R, 0, 0);
        return true;
    });
    if (!scmDRWritesGate_krv(m))
        return;
    if (scmDRStoreLike_krv(m) && !(hit != nullptr && *hit == 1)) {
        // A store-like instruction reads its destination register, so a pending record there
        // counts as a hit like that of an ordinary source.
        const u32 f = scmDRMap_krv(sh, m, m->dstKind == SCM_MK_HW_R ? 16u : 0u, m->dstReg, 1);
        if (f != SCM_NONE)
            scmUpdateDRDefsFlowChange_krv(sh, f, hit, nullptr, R, 0, 0);
    }
    u32 f = SCM_NONE;
    scmDRWrites_krv(sh, m, SCM_NONE, &f, [&](u32 x, bool producer, u32) {
        if (producer)
            scmUpdateDRDefsFlow_krv(sh, x, m, nullptr, R, 0, 0);
        else
            scmUpdateDRDefsFlowChange_krv(sh, x, nullptr, nullptr, R, 0, 0);
    });
}

// The same reads-then-writes order as in scmUpdateReachingDR_krv, but a read here also resolves
// siblings and earlier producers listed in L. Whether a guarded producer stopped that step is not
// passed on.
void scmUpdateResolvedDR_krv(SCM_SHADER_INFO_KRV* sh, u32* S, MIR_INST_KRV* m, MIR_INST_KRV** L, u32 n) {
    if (scmEuOp16(m->opcode) == 0x1FF8u)
        return;
    scmDRForEachRead_krv(sh, m, 0, [&](u32 x, u32, u32) {
        scmUpdateDRDefsResolvedFlowChange_krv(sh, x, S, L, n);
        return true;
    });
    if (!scmDRWritesGate_krv(m))
        return;
    if (scmDRStoreLike_krv(m)) {
        const u32 f = scmDRMap_krv(sh, m, m->dstKind == SCM_MK_HW_R ? 16u : 0u, m->dstReg, 1);
        if (f != SCM_NONE)
            scmUpdateDRDefsFlowChange_krv(sh, f, nullptr, nullptr, S, 0, 0);
        // Store-like instructions end here, so the write walk below does not run for them.
        return;
    }
    u32 f = SCM_NONE;
    scmDRWrites_krv(sh, m, SCM_NONE, &f, [&](u32 x, bool producer, u32) {
        if (producer)
            scmUpdateDRDefsFlow_krv(sh, x, m, nullptr, S, 0, 0);
        else
            scmUpdateDRDefsResolvedFlowChange_krv(sh, x, S, L, n);
    });
}
