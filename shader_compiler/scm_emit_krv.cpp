// MIR instruction setup and the generic per-channel emitters, the ALU
// emitters and the negate-and-exchange patch.

#include "scm_emit.h"

#include "scm_regmap.h"
#include "vog_format.h"

namespace {

// Turns one HIR instruction into MIR, one scalar instruction for each channel in the destination
// write mask. The public ALU entry points set flags on the cursor's instruction and pick an
// operand form; emit then fills opcode and predicate, destination and sources, in that order, and
// inserts the result. Registers are resolved by the shared HIR-to-MIR mapping, and a result of 0
// from any step but the predicate one stops the emission. Relative output writes in hull shaders
// also update slot masks kept in the compile state.
constexpr u32 kNoArray = 0xFFFFu;

// NOT becomes the same MIR modifier as NEG. A modifier outside the listed cases turns into NONE
// without an error, so its effect is not carried into the MIR source.
u32 mirModifier(u32 dx9) {
    switch (dx9) {
    case SCM_SRCMOD_NEG: return SCM_MIRMOD_NEG;
    case SCM_SRCMOD_ABS: return SCM_MIRMOD_ABS;
    case SCM_SRCMOD_ABSNEG: return SCM_MIRMOD_NEGABS;
    case SCM_SRCMOD_NOT: return SCM_MIRMOD_NEG;
    default: return SCM_MIRMOD_NONE;
    }
}

bool isSampleOpcode(u32 opcode) {
    const u32 op = scmEuOp16(opcode);
    return op >= 0x0F00u && op <= 0x0FFFu;
}

// The hull-shader phase the instruction runs in: 3 fork, 4 join, 0 neither.
u32 hullPhase(SCM_SHADER_INFO_KRV* sh, const INSTR_DESCRIPTOR* hir) {
    if (scmShaderType_krv(sh) != SCM_TYPE_HULL || sh->compileState == nullptr)
        return 0;
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    // A nonzero routine index means the phase comes from that routine's flags, with the fork bit
    // tested before the join bit. Routine 0 falls back to the phase held in the compile state.
    if (hir->routineIndex != 0) {
        if (s->routines == nullptr || hir->routineIndex >= sh->routineCount)
            return 0;
        const u16 f = s->routines[hir->routineIndex].routineFlags;
        if (f & 0x4u)
            return 3;
        return (f & 0x2u) ? 4u : 0u;
    }
    return (s->hsPhase == 3 || s->hsPhase == 4) ? s->hsPhase : 0u;
}

bool phasesFolded(const SCM_SHADER_INFO_KRV* sh) { return (sh->hsInfo & ((1u << 21) | (1u << 22))) != 0; }

u32 swizzleX(const VSSOURCE_tag& s) { return s.swizzle[0] & 3u; }

}  // namespace

// The result indexes the three guard slots of a MIR instruction: 0 to 4095 gives slot 0, 4096 to
// 8191 slot 1, and anything higher slot 2.
u32 scmGetPredicateType_krv(u32 predicateRegister) {
    if (predicateRegister < 4096u)
        return 0;
    return predicateRegister < 8192u ? 1u : 2u;
}

// Returns 1 for an instruction with no predicate and for one whose guard was resolved, 0 once the
// shader is refused. The opcode is stored first, as scmSetMirDestination_krv later reads it back
// from the instruction.
u32 scmSetMirOpcodeAndPred_krv(INSTR_DESCRIPTOR* hir, u32 opcode, MIR_INST_KRV** cursor) {
    MIR_INST_KRV* m = *cursor;
    m->opcode = opcode;
    if (hir->instFlags & SCM_HIRF_MIRF51)
        m->mirFlags |= SCM_MIRF_NO_REPLICATE;
    if (!(hir->predFlags & SCM_HIRPRED_PRESENT))
        return 1;
    // The predicate channel: the emitters of one channel pass it alone; an
    // instruction made whole from its HIR (a constant load a source patch
    // places before the instruction) keeps the HIR's swizzle, whose
    // replicate form (.x, .y, .z, .w) names that one channel.
    u32 channel = hir->predSwizzle;
    // Example: 0xAA has low bits 2 and 2 * 0x55 is 0xAA, so it folds to channel 2. 0xE4 has low
    // bits 0, the product does not match, and it goes to the mapping unchanged to be turned down.
    if (channel > 3u && (channel & 3u) * 0x55u == channel)
        channel &= 3u;
    RESOURCE_REQ_KRV req = {SCM_HK_PREDICATE, 0, hir->predReg, 0, channel, 0};
    RESOURCE_KRV out = {};
    if (scmResolveHirToMirMapping_krv(&req, &out, hir->shader, hir, m, 0) == 0) {
        // No one predicate channel (a swizzle of several) or no predicate
        // register: guarding by another would run the instruction where it
        // must not, so the shader is refused and the slot left unguarded.
        SCM_SHADER_INFO_KRV* sh = hir->shader;
        if (sh != nullptr) {
            // The flag is set right after the message, so later failures in the same shader stay
            // quiet.
            if (!(sh->compileStatus & SCM_STATUS_REFUSED))
                OS_PRINT(1, "scm: predicate p%u swizzle 0x%X of opcode %u names no one channel\n", hir->predReg,
                         hir->predSwizzle, hir->opcode);
            sh->compileStatus |= SCM_STATUS_REFUSED;
            sh->errorFlag = 1;
        }
        return 0;
    }
    // The slot follows the HIR predicate number, while the number stored in it is the resolved
    // one.
    MIR_PRED_SLOT& p = m->pred[scmGetPredicateType_krv(hir->predReg)];
    p.reg = out.regNum;
    p.valid = 1;
    p.negate = (hir->predFlags & SCM_HIRPRED_NEGATE) ? 1u : 0u;
    return 1;
}

// Marks the output slots that a relative write can reach over all instances of a hull phase. It
// walks back from the instruction to the one that computed the index from the instance id, then
// derives the slots from that opcode. Returns 0 with the mask unchanged when the phases are folded
// or no such writer turns up.
int scmSetHSInstanceLoopMask_krv(SCM_SHADER_INFO_KRV* shader, INSTR_DESCRIPTOR* hir, int forkPhase) {
    if (phasesFolded(shader))
        return 0;
    SCM_COMPILE_STATE_KRV* s = shader->compileState;
    // The count comes from the token stream; the mask has 32 slots and each
    // pattern below repeats within 32 instances, so more add no bit.
    const u32 declared = forkPhase ? s->forkInstanceCount : s->joinInstanceCount;
    const u32 n = declared < 32u ? declared : 32u;
    const u32* outMask = forkPhase ? s->hsPhaseOutMask3 : s->hsPhaseOutMask4;
    u32& slotMask = forkPhase ? s->forkSlotMask : s->joinSlotMask;
    const VSSOURCE_tag& rel = hir->src[SCM_HIR_SLOT_REL_DST];
    // Collects the index channels the swizzle names: .xxxx gives 0x1, .xyzw gives 0xF. A writer
    // qualifies only if it covers all of them.
    u32 readMask = 0;
    for (u32 c = 0; c < 4; ++c)
        readMask |= 1u << (rel.swizzle[c] & 3u);
    const u32 idKind = forkPhase ? SCM_HK_FORK_INSTANCE_ID : SCM_HK_JOIN_INSTANCE_ID;
    INSTR_DESCRIPTOR* writer = nullptr;
    u32 k = 0;
    for (INSTR_DESCRIPTOR* w = hir->prev; w != nullptr && writer == nullptr; w = w->prev) {
        const VSDESTINATION_tag& d = w->dst[0];
        if (d.regNum != rel.regNum || d.regKind != rel.regKind || (d.writeMask & readMask) != readMask)
            continue;
        for (u32 i = 0; i < SCM_HIR_SOURCES && (w->operandMask & SCM_OPMASK_SRC(i)); ++i) {
            if (w->src[i].regKind == idKind) {
                writer = w;
                k = i;
                break;
            }
        }
    }
    if (writer == nullptr)
        return 0;
    // The lowest channel read selects which component of the writer's immediate is used below.
    // Four swizzle entries always set at least one bit, so a channel is found.
    u32 ch = 4;
    for (u32 c = 0; c < 4; ++c)
        if (readMask & (1u << c)) {
            ch = c;
            break;
        }
    const u32 base = hir->dst[0].regNum;
    // The immediate sits in the operand that is not the instance id: source 1 when the id is
    // source 0, otherwise source 0.
    const u32 other = k == 0 ? 1u : 0u;
    const u32 imm = ch < 4 ? writer->src[other].imm[ch] : 0u;
    switch (writer->opcode) {
    // The index is the instance id itself, so the slots are consecutive: base 4 with 3 instances
    // sets bits 4, 5 and 6, which is 0x70.
    case 182:
        for (u32 i = 0; i < n; ++i)
            slotMask |= 1u << ((base + i) & 31u);
        break;
    // The immediate shifts the run: immediate 2, base 4 and 3 instances set bits 6, 7 and 8.
    case 128:
        for (u32 i = 0; i < n; ++i)
            slotMask |= 1u << ((imm + base + i) & 31u);
        break;
    // The immediate is a stride: immediate 2, base 1 and 3 instances set bits 1, 3 and 5.
    case 184:
        for (u32 i = 0; i < n; ++i)
            slotMask |= 1u << ((imm * i + base) & 31u);
        break;
    // The index pattern is not known here, so the mask is rebuilt from the phase's output mask
    // instead of being added to. Each slot owns four bits, eight slots to a word: slot 10 is in
    // word 1, bits 8 to 11.
    default:
        slotMask = 0;
        for (u32 j = 0; j < 32; ++j)
            if ((outMask[j / 8] >> ((j % 8) * 4)) & 0xFu)
                slotMask |= 1u << j;
        break;
    }
    return 1;
}

// Fills the destination for one channel and returns the mapping's result, or 1 for address and
// indexed destinations, which skip the mapping and use the channel as register number.
u32 scmSetMirDestination_krv(INSTR_DESCRIPTOR* hir, u32 channel, MIR_INST_KRV** cursor, SCM_SHADER_INFO_KRV* shader) {
    MIR_INST_KRV* m = *cursor;
    const VSDESTINATION_tag& d = hir->dst[0];
    const u32 c = channel & 3u;
    m->dstFlags = (u8)((m->dstFlags & ~SCM_DSTF_CHAN_MASK) | (c << SCM_DSTF_CHAN_SHIFT));
    u32 result = 1;
    if (hir->operandMask & (SCM_OPMASK_DST_ADDR | SCM_OPMASK_DST_INDEXED)) {
        m->dstKind = (hir->operandMask & SCM_OPMASK_DST_ADDR) ? SCM_MK_ADR : SCM_MK_R_I;
        m->dstReg = c;
        m->dstResultMod = d.resultMod;
        m->dstShift = d.shift;
    } else {
        RESOURCE_REQ_KRV req = {};
        u32 array = kNoArray, offset = 0;
        if (d.regKind != SCM_HK_INDEXABLE_TEMP && d.relative == 0) {
            req = {d.regKind, 0, d.regNum, d.arrayIndex, c, 0};
        } else {
            // For a relative or array destination the register to resolve is the one holding the
            // index. The destination itself becomes a flat component offset: register 3, channel y
            // gives 1 + 4 * 3 = 13.
            const VSSOURCE_tag& r = hir->src[SCM_HIR_SLOT_REL_DST];
            req = {r.regKind, 0, r.regNum, r.index2, swizzleX(r), r.inPlaceMask};
            offset = c + 4u * d.regNum;
            if (d.regKind == SCM_HK_INDEXABLE_TEMP)
                array = d.arrayIndex & 0xFFFFu;
        }
        RESOURCE_KRV out = {};
        result = scmResolveHirToMirMapping_krv(&req, &out, shader, hir, m, 1);
        m->dstKind = out.kind;
        m->dstReg = out.regNum;
        m->dstResultMod = d.resultMod;
        m->dstShift = d.shift;
        m->dstIndexReg = (u16)array;
        m->dstIndexOffset = (u16)offset;
        if (array != kNoArray) {
            m->dstKind = SCM_MK_R_XS;
        } else if (d.relative != 0) {
            m->dstKind = SCM_MK_R_I;
            const u32 phase = hullPhase(shader, hir);
            if (phase != 0) {
                SCM_COMPILE_STATE_KRV* s = shader->compileState;
                const bool fork = phase == 3;
                m->dstFlags |= SCM_DSTF_HS_REL | (fork ? SCM_DSTF_HS_FORK : 0u);
                const u32 count = fork ? s->forkInstanceCount : s->joinInstanceCount;
                // Set only with folded phases, where scmSetHSInstanceLoopMask_krv returns at once.
                // So an instruction gets either the loop guard or a slot mask update, not both.
                const bool loopPred = phasesFolded(shader) && count > 1 && count < s->instancesPerPass;
                (void)scmSetHSInstanceLoopMask_krv(shader, hir, fork ? 1 : 0);
                if (loopPred) {
                    m->pred[0].reg = 0x1818u;
                    m->pred[0].valid = 1;
                }
            }
        }
    }
    // Sample instructions take the whole HIR write mask. The test needs the opcode already in
    // place, so scmSetMirOpcodeAndPred_krv has to run first.
    if (isSampleOpcode(m->opcode))
        m->dstWriteMask = d.writeMask;
    return result;
}

// Fills source n for one destination channel, reading the component that the swizzle selects for
// it. Sources past the third return 0 and leave the instruction untouched.
u32 scmSetMirSource_krv(INSTR_DESCRIPTOR* hir, u32 n, u32 channel, u32 resultModifier, VSPREDICATE_tag* predicate,
                        MIR_INST_KRV** cursor, SCM_SHADER_INFO_KRV* shader) {
    (void)resultModifier;
    (void)predicate;
    if (n >= SCM_HIR_SOURCES || n >= 3)
        return 0;
    MIR_INST_KRV* m = *cursor;
    MIR_SRC_REG& s = m->src[n];
    const VSSOURCE_tag slot = hir->src[n];
    const u32 swz = slot.swizzle[channel & 3u] & 3u;
    s.chanBits = (u8)((s.chanBits & ~SCM_CHAN_SEL_MASK) | (swz << SCM_CHAN_SEL_SHIFT));
    u32 array = kNoArray, offset = 0;
    const VSSOURCE_tag* mapped = &slot;
    u32 mapChannel = swz, modifier = slot.modifier;
    // An array read resolves its index operand, kept in a separate HIR slot for each source, but
    // keeps the modifier of the array operand. The relative output read below takes the modifier
    // from the index operand instead.
    if (slot.regKind == SCM_HK_INDEXABLE_TEMP) {
        array = slot.index2 & 0xFFFFu;
        offset = swz + 4u * slot.regNum;
        mapped = &hir->src[n + SCM_HIR_SLOT_REL_LAST];
        mapChannel = swizzleX(*mapped);
    } else if (slot.regKind == SCM_HK_OUTPUT && (slot.relFlags & SCM_REL_REGNUM)) {
        offset = swz + 4u * slot.regNum;
        mapped = &hir->src[n + SCM_HIR_SLOT_REL_LAST];
        mapChannel = swizzleX(*mapped);
        modifier = mapped->modifier;
    }
    RESOURCE_REQ_KRV req = {mapped->regKind, mapped->subKind, mapped->regNum, mapped->index2, mapChannel,
                            mapped->inPlaceMask};
    RESOURCE_KRV out = {};
    const u32 result = scmResolveHirToMirMapping_krv(&req, &out, shader, hir, m, 1);
    s.kind = out.kind;
    s.modifier = mirModifier(modifier);
    // For an immediate the register field carries the literal value of the chosen component.
    s.regNum = out.kind == SCM_MK_IMM ? mapped->imm[mapChannel & 3u] : out.regNum;
    if (n == 0) {
        if (hir->operandMask & SCM_OPMASK_SRC0_ADDR) {
            s.kind = SCM_MK_ADR;
            s.regNum = mapChannel;
        } else if (hir->operandMask & SCM_OPMASK_SRC0_INDEXED) {
            s.kind = SCM_MK_R_I;
            s.regNum = mapChannel;
        } else if (slot.regKind == SCM_HK_OUTPUT && (slot.relFlags & SCM_REL_REGNUM)) {
            s.kind = SCM_MK_R_I;
            s.srcFlags |= SCM_SRCF_HS_OUT_REL;
            if (hullPhase(shader, hir) == 3)
                s.srcFlags |= SCM_SRCF_HS_FORK;
        }
    }
    s.indexReg = (u16)array;
    s.indexOffset = (u16)offset;
    // Comes last so that an array access overrides whichever kind was chosen above.
    if (array != kNoArray)
        s.kind = SCM_MK_R_XS;
    return result;
}

namespace {

enum class Form { DS0, DS0S1, DS0S1S2 };

// Works on a copy so that the per-channel predicate swizzle does not leak into the caller's HIR.
// An empty write mask inserts nothing and returns 1; a failure midway returns 0 with the earlier
// channels already inserted.
u32 emit(INSTR_DESCRIPTOR* hir, u32 opcode, MIR_INST_KRV** cursor, Form form) {
    INSTR_DESCRIPTOR copy = *hir;
    SCM_SHADER_INFO_KRV* sh = copy.shader;
    const u32 need = form == Form::DS0 ? 0x09u : form == Form::DS0S1 ? 0x19u : 0x39u;
    if ((copy.operandMask & need) == 0)
        return 0;
    // Read before the loop because the wrappers put these flags on the cursor's first instruction
    // only. The one- and two-source forms copy them to each channel's instruction.
    const u64 carried = (*cursor)->mirFlags & (form == Form::DS0 ? (SCM_MIRF_SIGNED | SCM_MIRF_ONE_SRC_EMIT)
                                                                 : SCM_MIRF_SIGNED);
    const u32 op = scmEuOp16(opcode);
    for (u32 c = 0; c < 4; ++c) {
        if (!(copy.dst[0].writeMask & (1u << c)))
            continue;
        MIR_INST_KRV* m = *cursor;
        // Takes the two swizzle bits of this channel: 0xE4 gives c itself, 0xAA gives 2 for each
        // channel. The value is at most 3, so it always names a single channel.
        copy.predSwizzle = (hir->predSwizzle >> (2u * c)) & 3u;
        scmSetMirOpcodeAndPred_krv(&copy, opcode, cursor);
        if (form != Form::DS0S1S2)
            m->mirFlags = (m->mirFlags & ~(form == Form::DS0 ? (SCM_MIRF_SIGNED | SCM_MIRF_ONE_SRC_EMIT)
                                                              : SCM_MIRF_SIGNED)) | carried;
        m->auxValue = copy.auxValue;
        if (form != Form::DS0)
            m->mirFlags = (m->mirFlags & ~SCM_MIRF_CHAN_MASK) | ((u64)(copy.auxBits & 15u) << SCM_MIRF_CHAN_SHIFT);
        if (copy.instFlags & SCM_HIRF_MIRF0)
            m->mirFlags |= SCM_MIRF_ROUTINE_END;
        if (scmSetMirDestination_krv(&copy, c, cursor, sh) == 0)
            return 0;
        const u32 sources = form == Form::DS0 ? 1u : form == Form::DS0S1 ? 2u : 3u;
        for (u32 n = 0; n < sources; ++n) {
            // A replicate reads source 0 at channel 0 throughout; the component wanted for this
            // channel is put into source 1 below.
            const u32 ch = (n == 0 && form == Form::DS0S1 && opcode == EU_OP_REPL) ? 0u : c;
            if (scmSetMirSource_krv(&copy, n, ch, 0, nullptr, cursor, sh) == 0)
                return 0;
        }
        if (form == Form::DS0S1) {
            if (opcode == EU_OP_FCMP || opcode == EU_OP_ICMP || opcode == EU_OP_ICMPI || opcode == EU_OP_BLR) {
                m->compareMode = copy.control;
            } else if (op >= 0x0884u && op <= 0x0891u) {
                // Swaps the finished sources, index fields and modifiers included, so it has to
                // follow the source loop. srcSwapped keeps a record of the exchange.
                m->srcSwapped = (i32)copy.src[1].swapSources;
                if (m->srcSwapped != 0) {
                    MIR_SRC_REG t = m->src[0];
                    m->src[0] = m->src[1];
                    m->src[1] = t;
                }
            } else if (opcode == EU_OP_REPL) {
                // Overwrites the register number resolved for source 1: a swizzle of z for this
                // channel stores 2 + 4 = 6.
                m->src[1].regNum = (copy.src[0].swizzle[c] & 3u) + 4u;
            }
        }
        if (scmInsertMirInst_krv(cursor, sh, nullptr, 0) != SCM_OK)
            return 0;
    }
    return 1;
}

}  // namespace

u32 scmDecodeHir_DS0_krv(INSTR_DESCRIPTOR* hir, u32 opcode, MIR_INST_KRV** cursor) {
    return emit(hir, opcode, cursor, Form::DS0);
}
u32 scmDecodeHir_DS0S1_krv(INSTR_DESCRIPTOR* hir, u32 opcode, MIR_INST_KRV** cursor) {
    return emit(hir, opcode, cursor, Form::DS0S1);
}
u32 scmDecodeHir_DS0S1S2_krv(INSTR_DESCRIPTOR* hir, u32 opcode, MIR_INST_KRV** cursor) {
    return emit(hir, opcode, cursor, Form::DS0S1S2);
}

u32 scmScalar_ALU_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, u32 opcode, MIR_INST_KRV** cursor) {
    (void)ci;
    return scmDecodeHir_DS0_krv(hir, opcode, cursor);
}
// The signed flag has to be on the cursor's instruction before the emitter runs, since emit
// samples it once at entry.
u32 scmScalar_ALU_Sign_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, u32 opcode, MIR_INST_KRV** cursor) {
    (void)ci;
    (*cursor)->mirFlags |= SCM_MIRF_SIGNED;
    return scmDecodeHir_DS0_krv(hir, opcode, cursor);
}
u32 scm2OP_ALU_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, u32 opcode, MIR_INST_KRV** cursor) {
    (void)ci;
    return scmDecodeHir_DS0S1_krv(hir, opcode, cursor);
}
u32 scm2OP_ALU_Sign_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, u32 opcode, MIR_INST_KRV** cursor) {
    (void)ci;
    (*cursor)->mirFlags |= SCM_MIRF_SIGNED;
    return scmDecodeHir_DS0S1_krv(hir, opcode, cursor);
}
u32 scm3OP_ALU_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, u32 opcode, MIR_INST_KRV** cursor) {
    (void)ci;
    return scmDecodeHir_DS0S1S2_krv(hir, opcode, cursor);
}

// The values form pairs that map to each other, so applying it twice gives back the original.
// Values without a partner, such as 6, come back unchanged.
u32 scmNegateModifier_krv(u32 modifier) {
    switch (modifier) {
    case 0: return 1;
    case 1: return 0;
    case 2: return 3;
    case 3: return 2;
    case 4: return 5;
    case 5: return 4;
    case 7: return 8;
    case 8: return 7;
    case 11: return 12;
    case 12: return 11;
    default: return modifier;
    }
}

// Moves a directly addressed constant from source 0 to source 1 and negates the operand that takes
// its place: (c0, r1) becomes (-r1, c0). It edits the HIR in place, so it must run before the
// emitters read the sources. A result of 1 covers both a completed exchange and operands left as
// they were.
u32 scmNegExPatchDS0S1_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    (void)cursor;
    auto constant = [](const VSSOURCE_tag& s) {
        return s.regKind == SCM_HK_CONST || s.regKind == SCM_HK_CONSTINT || s.regKind == SCM_HK_CONSTBOOL ||
               s.regKind == SCM_HK_CONSTANT_BUFFER || s.regKind == SCM_HK_IMMEDIATE_CB;
    };
    VSSOURCE_tag& s0 = hir->src[0];
    VSSOURCE_tag& s1 = hir->src[1];
    const u8 relative = SCM_REL_RELATIVE | SCM_REL_FIRST_INDEX | SCM_REL_REGNUM;
    if (!constant(s0) || (s0.relFlags & relative) || constant(s1))
        return 1;
    // A COMP operand stays where it is and still counts as success, while DW is the one case that
    // returns 0.
    if (s1.modifier == SCM_SRCMOD_COMP)
        return 1;
    if (s1.modifier == SCM_SRCMOD_DW)
        return 0;
    VSSOURCE_tag t = s0;
    s0 = s1;
    s1 = t;
    s0.modifier = scmNegateModifier_krv(s0.modifier);
    return 1;
}
