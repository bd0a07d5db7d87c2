// The definition table of the current register class: one definition per
// register number an instruction writes (per channel, per repeated group),
// with the vector-group, I/O and indexed-range attributes.

#include <cstring>

#include "scm_dfa.h"

u32 scmClassMirKind_krv(u32 cls) {
    // Indexed by register class, so the order must follow the class numbering. An unknown class
    // falls back to the general register kind.
    static const u32 kKinds[SCM_REG_CLASSES] = {SCM_MK_R, SCM_MK_P, SCM_MK_LR, SCM_MK_ADR};
    return cls < SCM_REG_CLASSES ? kKinds[cls] : SCM_MK_R;
}

// Gives SCM_NONE both for an empty guard slot and for a guard on the always-true predicate, so
// callers can treat the two as unguarded.
u32 scmMirGuardReg_krv(const MIR_INST_KRV* m) {
    const MIR_PRED_SLOT& g = m->pred[SCM_PRED_GUARD];
    return g.valid && g.reg != SCM_PRED_ALWAYS ? g.reg : SCM_NONE;
}

u32 scmIsMemoryResultWriter_krv(u32 opcode) {
    // The attribute bit is tested on the full opcode, before scmEuOp16 reduces it to the form the
    // numeric comparisons use.
    if (opcode & SCM_EUA_SAMPLE)
        return 1;
    if (opcode == EU_OP_ITML)
        return 1;
    const u32 op = scmEuOp16(opcode);
    // LDT, LDT_IND, LDR, LDR_IND, LDS, LDS_IND, the global-memory reductions.
    return (op & 0xFFFBu) == 0x1810u || (op & 0xFFFBu) == 0x1811u || op == 0x1818u || op == 0x1819u ||
                   (op >= 0x1880u && op <= 0x18B0u)
               ? 1u
               : 0u;
}

namespace {

// Separate from the memory-result test and not a subset of it: 0x1811 passes both, 0x1813 only
// this one. It is consulted for vector members alone.
bool isLoadWriter(u32 opcode) {
    const u32 op = scmEuOp16(opcode);
    return (op >= 0x1000u && op <= 0x1107u) || op == 0x0E02u || op == 0x0E03u || op == 0x112Au || op == 0x1811u ||
           op == 0x1813u;
}

// Shared state for adding definitions. Callers either use add() for a simple entry, or take
// fresh(), adjust the fields and then commit().
struct Builder {
    SCM_SHADER_INFO_KRV* sh;
    SCM_COMPILE_STATE_KRV* s;
    DEFINITIONS_LIST_KRV* d;

    // Writes a fresh definition at index `count` (not committed yet).
    DEFINITION_KRV* fresh(u32 reg, u32 channel, MIR_INST_KRV* inst) {
        DEFINITION_KRV* def = &d->defs[d->count];
        std::memset(def, 0, sizeof(*def));
        def->reg = reg;
        def->channel = channel;
        def->inst = inst;
        // The links need SCM_NONE after the memset, because 0 is the index of the first
        // definition.
        def->web = def->nextInChain = def->nextInWeb = def->firstUse = SCM_NONE;
        return def;
    }
    i32 commit() { return scmAddDefToList_krv(sh); }

    i32 add(u32 reg, u32 channel, MIR_INST_KRV* inst, u32 flags = 0) {
        DEFINITION_KRV* def = fresh(reg, channel, inst);
        def->flags = flags;
        return commit();
    }
};

// Channel definitions of an instruction that writes a destination of the class.
i32 addChannelDefs(Builder& b, MIR_INST_KRV* m, u32 cls) {
    const u32 written = scmMirWrittenChannels_krv(m);
    // The low two bits hold the number of extra channels, so an instruction covers one to four.
    const u32 repeat = m->auxValue & 3u;
    const u32 d = m->dstReg;
    const bool multi = repeat > 0;
    const bool vector = multi && m->opcode != EU_OP_ITMS;
    const bool memWriter = scmIsMemoryResultWriter_krv(m->opcode) != 0;
    for (u32 c = 0; c <= repeat; ++c) {
        if (!(written & (1u << c)))
            continue;
        // The channel wraps inside its group of four and never carries into the next: destination
        // 6 with three extra channels defines 6, 7, 4 and 5.
        const u32 reg = ((d + c) & 3u) + (d & ~3u);
        DEFINITION_KRV* def = b.fresh(reg, c, m);
        def->memoryResult = memWriter ? 1u : 0u;
        // Set for I/O and indexed destinations. Those use the flag fields or the group number for
        // their own data, so the vector-member step below must not overwrite them.
        bool special = false;
        if (cls == SCM_CLASS_CRF) {
            if (m->dstKind == SCM_MK_R_XS) {
                // With range information known, the definition is filed under the range's first
                // register, so writes through the same index meet at one number. Without it, the
                // computed register stays.
                SCM_XSHARP_INFO_KRV* xs = scmGetXSharpInfo_krv(b.sh, m->dstIndexReg);
                def->flags |= SCM_DEF_INDEXED_RANGE | (0x1FFu << SCM_DEF_CHANPOS_SHIFT);
                def->group = m->dstIndexReg;
                if (xs != nullptr) {
                    def->reg = xs->firstReg;
                    def->flags |= ((xs->regCount % 64u) << SCM_DEF_WIDTH_SHIFT) & SCM_DEF_WIDTH_MASK;
                }
                special = true;
            } else if (d >= SCM_REG_INPUT_BASE && d <= SCM_REG_INPUT_END) {
                def->flags |= SCM_DEF_IO_REG;
                // This test comes before the output test, so the output branch only sees numbers
                // below the indexed base.
                special = true;
            } else if (d >= SCM_REG_INDEXED_BASE) {
                // Here the range number is encoded in the register number itself: the distance
                // from the base divided by the range size. The low eight bits of the register are
                // kept as channel position.
                const u32 range = (d - SCM_REG_INDEXED_BASE) / SCM_REG_INDEXED_RANGE;
                def->flags |= SCM_DEF_INDEXED_RANGE | ((d & 0xFFu) << SCM_DEF_CHANPOS_SHIFT);
                def->group = static_cast<u16>(range);
                SCM_XSHARP_INFO_KRV* xs = scmGetXSharpInfo_krv(b.sh, range);
                if (xs != nullptr) {
                    def->reg = xs->firstReg;
                    def->flags |= ((xs->regCount % 64u) << SCM_DEF_WIDTH_SHIFT) & SCM_DEF_WIDTH_MASK;
                }
                special = true;
            } else if (d >= SCM_REG_OUTPUT_BASE && d <= SCM_REG_HS_OUTPUT_END) {
                def->flags |= SCM_DEF_IO_REG | (((d + c) & 3u) << SCM_DEF_CHANPOS_SHIFT);
                special = true;
            }
        }
        if (multi)
            def->flags2 |= SCM_DEF2_MULTI_CHANNEL;
        if (vector && !special) {
            // Width is the full repeat, even when unwritten channels were skipped. Destination 5
            // with two extra channels gives width 3 and positions 1, 2 and 3.
            def->flags |= SCM_DEF_VECTOR_MEMBER | ((repeat + 1u) << SCM_DEF_WIDTH_SHIFT) |
                          (((d + c) & 3u) << SCM_DEF_CHANPOS_SHIFT);
            if (isLoadWriter(m->opcode))
                def->flags |= SCM_DEF_LOAD_WRITER;
            def->group = static_cast<u16>(b.s->groupCounter);
            def->flags2 |= SCM_DEF2_WHOLE_GROUP_USE;
            if (memWriter)
                def->flags2 |= SCM_DEF2_MEMORY_WRITER;
        }
        if (b.commit() != SCM_OK)
            return SCM_E_OUTOFMEMORY;
    }
    // Advanced once per multi-channel instruction, after its loop, so its members share a number
    // and the next instruction gets another.
    if (multi)
        b.s->groupCounter++;
    return SCM_OK;
}

// Implicit output definitions of an indexed write (destination kind 1).
i32 addIndexedOutputDefs(Builder& b, MIR_INST_KRV* m) {
    // The target group is known only at run time, so the write counts as a definition of each
    // register it may reach. For hull shaders these are the registers of one channel whose bit is
    // set: channel 2 of group 3 is bit 14. The 128 limit bounds the bit index.
    if (scmShaderType_krv(b.sh) == SCM_TYPE_HULL && (m->dstFlags & SCM_DSTF_HS_REL)) {
        const u32 ch = (m->dstFlags & SCM_DSTF_CHAN_MASK) >> SCM_DSTF_CHAN_SHIFT;
        const u32* set = (m->dstFlags & SCM_DSTF_HS_FORK) ? b.s->hsOutBitsA : b.s->hsOutBitsB;
        for (u32 k = 0; k <= b.s->hsLastGroup && 4u * k + ch < 128u; ++k) {
            if (scmBitTest(set, 4u * k + ch) &&
                b.add(SCM_REG_HS_OUTPUT_BASE + 4u * k + ch, ch, m, SCM_DEF_IO_REG) != SCM_OK)
                return SCM_E_OUTOFMEMORY;
        }
        return SCM_OK;
    }
    // Other stages define four channels for each group in the range: groups 1 to 2 give eight
    // definitions, at offsets 4 to 11. A last group below the first gives none.
    const u32 first = b.sh->firstOutputGroup & 0xFFu, last = b.sh->lastOutputGroup & 0xFFu;
    for (u32 k = first; k <= last; ++k) {
        for (u32 c = 0; c < 4; ++c) {
            // channelPos stays 0: only vector members read it.
            if (b.add(SCM_REG_OUTPUT_BASE + 4u * k + c, c, m, SCM_DEF_IO_REG) != SCM_OK)
                return SCM_E_OUTOFMEMORY;
        }
    }
    return SCM_OK;
}

const u32 kFlagPredicates[5] = {SCM_PRED_FLAG_NEGATIVE, SCM_PRED_FLAG_ZERO, SCM_PRED_FLAG_OVERFLOW,
                                SCM_PRED_FLAG_CARRY, SCM_PRED_FLAG_NAN};

}  // namespace

// Rebuilds the table from scratch for s->currentClass, so results of the previous class are gone
// afterwards. Missing state or an empty shader is a success with nothing built; missing storage is
// an error.
i32 scmBuildDefsTable_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr || s->defs == nullptr || s->routines == nullptr || sh->routineCount == 0)
        return SCM_OK;
    DEFINITIONS_LIST_KRV* d = s->defs;
    if (d->pool.storage == nullptr)
        return SCM_E_OUTOFMEMORY;
    d->count = 0;
    d->pool.used = 0;
    d->defs = reinterpret_cast<DEFINITION_KRV*>(d->pool.storage);
    for (u32 i = 0; i < SCM_HASH_CHAINS; ++i)
        d->hashHead[i] = SCM_NONE;
    const u32 cls = s->currentClass;
    const u32 kind = scmClassMirKind_krv(cls);
    Builder b{sh, s, d};
    // No instruction writes the always-true predicate, so shaders that kill or discard get an
    // entry definition for it, carrying a marker in place of an instruction.
    if (cls == SCM_CLASS_PRED && (sh->shaderFlags & (SCM_SHF_KILLS | SCM_SHF_DISCARDS)) &&
        b.add(SCM_PRED_ALWAYS, 0, SCM_PSEUDO_ENTRY_INST) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    // Cleared here and set again by the walk, so the flag reflects the current instructions,
    // whichever class is being built.
    s->stateFlags &= static_cast<u16>(~SCM_STF_FLAG_PREDICATES);
    for (MIR_INST_KRV* m = s->routines[0].firstMir; m != nullptr; m = m->next) {
        const u32 groups = (m->mirFlags2 & SCM_MIRF2_GROUPREPEAT_MASK) >> SCM_MIRF2_GROUPREPEAT_SHIFT;
        const u32 savedDst = m->dstReg;
        for (u32 r = 0; r <= groups; ++r) {
            // The helpers read dstReg, so it is moved by one group of four per repetition:
            // destination 8 with a field of 2 yields 8, 12 and 16. It has to be restored on every
            // way out, including the error return.
            m->dstReg = savedDst + 4u * r;
            if (cls == SCM_CLASS_CRF && (s->stateFlags2 & 0x2u)) {
                // Unlike the dstReg change, this edit stays on the instruction after the build.
                m->mirFlags &= ~SCM_MIRF_CHECK;
                m->mirFlags |= SCM_MIRF_SAME_BLOCK_MEM;
            }
            const bool setsFlags = (m->mirFlags & SCM_MIRF_SET_CC) != 0;
            if (setsFlags)
                s->stateFlags |= SCM_STF_FLAG_PREDICATES;
            i32 e = SCM_OK;
            // These branches write the link register without naming it as destination, so it is
            // added by hand as register 0.
            if (cls == SCM_CLASS_LR && (m->opcode == EU_OP_BL_2SRC || m->opcode == EU_OP_IBL))
                e = b.add(0, 0, m);
            if (e == SCM_OK && cls == SCM_CLASS_PRED && setsFlags) {
                // One flag-setting instruction defines all five flag predicates, in addition to
                // any destination handled below.
                for (u32 k = 0; k < 5 && e == SCM_OK; ++k)
                    e = b.add(kFlagPredicates[k], 0, m);
            }
            if (e == SCM_OK) {
                // XS destinations belong to the general register class although their kind differs
                // from the class kind. R_I destinations fail this test and take the indexed-output
                // path.
                if ((m->opcode & SCM_EUA_DST) &&
                    (m->dstKind == kind || (cls == SCM_CLASS_CRF && m->dstKind == SCM_MK_R_XS)))
                    e = addChannelDefs(b, m, cls);
                else if (cls == SCM_CLASS_CRF && m->dstKind == SCM_MK_R_I)
                    e = addIndexedOutputDefs(b, m);
            }
            if (e != SCM_OK) {
                m->dstReg = savedDst;
                return SCM_E_OUTOFMEMORY;
            }
        }
        m->dstReg = savedDst;
    }
    return SCM_OK;
}
