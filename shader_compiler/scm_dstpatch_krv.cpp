// Destination and predicate patches: the pre-patch decides per destination
// whether the worker writes a fresh temporary instead, the post-patch moves
// that temporary to the real destination (result shift, scratch store, stage
// output at assignment); the predicate patch makes a doubly predicated or
// self-overwriting predicate readable. Also the indexing predicate of
// back-patching.

#include "scm_dispatch_names.gen.h"
#include "scm_emit.h"
#include "scm_operand_patch.h"
#include "scm_regmap.h"
#include "scm_stages.h"

namespace {

// scmMirPredicatePatch_krv overwrites kCombinedPred and kPredCopy as scratch predicates, so no
// value can be kept in either across it. kP7 is the predicate that the output emits and the guards
// at the end run under.
constexpr u32 kP7 = 6144, kCombinedPred = 4101, kPredCopy = 4352;
constexpr u32 kDx9Mov = 1, kDx9Mul = 5;
constexpr u64 kInPlaceShiftSet = 0x80008CC7Full;   // DX9 opcodes 0-35 that take a shift of 1 to 3

// Bit n of the set stands for opcode n: bit 5 is set, bit 7 is not. The bound is tested first
// because shifting a 64-bit value by 64 or more is undefined.
bool inPlaceShift(u32 opcode) { return opcode <= 35 && ((kInPlaceShiftSet >> opcode) & 1u); }

// Takes bits 8 to 15 of the token, so 0xFFFF0300 gives 3.
u32 majorOf(const SCM_SHADER_INFO_KRV* sh) { return (sh->versionToken >> 8) & 0xFFu; }

// The pre-patch redirects outputs and the post-patch emits them by this same test; the two must
// agree or a redirected output would be finished as a plain register.
bool outputsAtAssignment(const SCM_SHADER_INFO_KRV* sh) {
    return sh->compileState != nullptr && (sh->compileState->stateFlags & SCM_STF_NO_STAGE_OUTPUTS);
}

// The first destination is told by the operand mask, the second by having any channel to write.
bool present(const INSTR_DESCRIPTOR* hir, u32 d) {
    return d == 0 ? (hir->operandMask & SCM_OPMASK_DST0) != 0 : hir->dst[1].writeMask != 0;
}

// The destination's relative-address register (slot 15), an x# resolved to its temporary.
void resolveDestinationIndex(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    if (hir->src[SCM_HIR_SLOT_REL_DST].regKind == SCM_HK_INDEXABLE_TEMP)
        (void)scmMirSrcDX10xSharpPatch_krv(ci, hir, SCM_HIR_SLOT_REL_DST, cursor);
}

// Two bits per channel, lowest channel first: 0xE4 unpacks to 0, 1, 2, 3 and 255 to 3 for every
// channel.
void unpackSwizzle(u32 packed, u32 out[4]) {
    for (u32 c = 0; c < 4; ++c)
        out[c] = (packed >> (2 * c)) & 3u;
}

VSSOURCE_tag predicateSource(u32 reg, u32 packedSwizzle, bool negated) {
    VSSOURCE_tag s{};
    s.regKind = SCM_HK_PREDICATE;
    s.regNum = reg;
    unpackSwizzle(packedSwizzle, s.swizzle);
    s.modifier = negated ? SCM_SRCMOD_NOT : 0u;
    return s;
}

// The three low bits of a four-bit two's complement shift are enough here: 13 stands for -3, keeps
// 5 and gives 0.125, while 15 stands for -1, keeps 7 and takes the default.
u32 shiftFactor(u32 s) {
    switch (s & 7u) {
    case 1: return 0x40000000u;   // 2.0
    case 2: return 0x40800000u;   // 4.0
    case 3: return 0x41000000u;   // 8.0
    case 5: return 0x3E000000u;   // 0.125
    case 6: return 0x3E800000u;   // 0.25
    default: return 0x3F000000u;  // 0.5
    }
}


bool isIndexedKind(u32 k) { return k == SCM_MK_R_I || k == SCM_MK_R_XS; }

constexpr u32 kIndexedElement = 50;   // an array element in the indexed register range

}  // namespace

// Tells whether writing the destination channel by channel, from 0 up, would destroy a source
// channel that a later one still reads. For r1.xy = r1.yx the mask is 3 and channel 1 reads
// channel 0, which has been rewritten by then, so the result is 1.
u32 scmMirCheckInternalDependency_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, u32 d) {
    (void)ci;
    const VSDESTINATION_tag& dst = hir->dst[d & 1u];
    // A temporary, or an array element at a fixed index of an array kept in
    // the indexed register range (kind 50, as the source patch leaves it).
    const bool element = dst.regKind == kIndexedElement && !dst.relative;
    if (dst.regKind != SCM_HK_TEMP && !element)
        return 0;
    const u32 m = dst.writeMask;
    // Sources are taken to be present without gaps; the first one missing from the operand mask
    // ends the scan.
    for (u32 n = 0; n < SCM_HIR_SOURCES && (hir->operandMask & SCM_OPMASK_SRC(n)); ++n) {
        const VSSOURCE_tag& s = hir->src[n];
        if (s.regKind != dst.regKind || s.regNum != dst.regNum || (element && s.index2 != dst.arrayIndex))
            continue;
        const u32* z = s.swizzle;
        // A source channel is in danger only if the write mask contains it; a channel that is not
        // written keeps its old value and may be read at any time.
        auto reads = [&](u32 c, u32 from) { return (m & (1u << from)) && (z[c] & 3u) == from; };
        if ((m & 1u) && (m & 2u) && (z[1] & 3u) == 0)
            return 1;
        if ((m & 4u) && (reads(2, 0) || reads(2, 1)))
            return 1;
        if ((m & 8u) && (reads(3, 0) || reads(3, 1) || reads(3, 2)))
            return 1;
    }
    return 0;
}

// A redirected destination is put away in saved[d] and replaced by a fresh temporary with the same
// write mask. scmMirDestinationPostPatch_krv must then be called with the same two arrays after
// the worker. Entries of redirect are set but not cleared here, so they have to be zero on entry.
u32 scmMirDestinationPrePatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, VSDESTINATION_tag saved[2],
                                  int redirect[2], MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const u32 major = majorOf(sh);
    const bool dx10 = scmIsDx10Program_krv(sh);
    for (u32 d = 0; d < 2; ++d) {
        if (!present(hir, d))
            continue;
        VSDESTINATION_tag& dst = hir->dst[d];
        if (major > 2 && dst.regKind == SCM_HK_TEXCRDOUT && dst.regNum < SCM_IO_SLOTS &&
            sh->outputMap.entry[dst.regNum][0].usage == 4u)
            dst.writeMask &= 1u;
        if (major <= 2 && dst.regKind == SCM_HK_RASTOUT && (dst.regNum == 1 || dst.regNum == 2))
            dst.writeMask &= 1u;
        bool want = false;
        // The field holds 0 to 3 for shifts up and 13 to 15 for shifts down; 4 to 12 are refused.
        // A shift down asks for the temporary in any version, a shift up only through major
        // version 3 and for opcodes outside the in-place set.
        const u32 s = dst.shift & 15u;
        if (s >= 4 && s <= 12)
            return scmRefuseOperand_krv(hir, "result shift", s);
        if (s > 3 || (s >= 1 && major <= 3 && !inPlaceShift(hir->opcode)))
            want = true;
        const u32 op = hir->opcode;
        // The saturate modifier stays in the saved destination, and the move from the temporary
        // applies it.
        const bool minMax = dx10 ? (op == 164 || op == 165 || op == 179 || op == 180) : (op == 10 || op == 11);
        if ((dst.resultMod & SCM_RESMOD_SATURATE) && minMax)
            want = true;
        if (scmMirCheckInternalDependency_krv(ci, hir, d))
            want = true;
        bool decided = false;
        // Once an array rule has decided, the general rule for relative destinations further down
        // is skipped.
        if (dst.regKind == SCM_HK_INDEXABLE_TEMP && op != 233) {
            SCM_XSHARP_INFO_KRV* x = scmFindXSharpOfOperand_krv(sh, dst.arrayIndex);
            if (x == nullptr)
                return scmRefuseOperand_krv(hir, "undeclared indexable temporary", dst.arrayIndex);
            {
                decided = true;
                if (!(x->flags & SCM_XSF_ALLOCATED)) {
                    want = true;   // kept in scratch memory
                } else if (!(x->flags & SCM_XSF_REG_CANDIDATE)) {
                    // A plain temporary: still redirected when an earlier rule asked,
                    // or when a later channel reads one this one writes (the
                    // sources already name the temporary).
                    dst.regKind = SCM_HK_TEMP;
                    // The element number becomes a temporary number: with firstReg 10, element 2
                    // turns into temporary 12. The dependency check has to be repeated after this,
                    // since it compares kind and number and both have just changed.
                    dst.regNum = x->firstReg + dst.regNum;
                    dst.arrayIndex = 0;
                    dst.relative = 0;
                    if (scmMirCheckInternalDependency_krv(ci, hir, d))
                        want = true;
                } else if (!dst.relative) {
                    // Through a temporary only when a later channel reads one this one writes.
                    dst.regKind = kIndexedElement;
                    want = scmMirCheckInternalDependency_krv(ci, hir, d) != 0;
                } else {
                    resolveDestinationIndex(ci, hir, cursor);
                    want = false;
                }
            }
        }
        if (!decided && dst.relative) {
            resolveDestinationIndex(ci, hir, cursor);
            want = false;
        }
        // The temporary set up for this case is what scmMirOutputPatch_krv later emits from,
        // channel by channel.
        if (outputsAtAssignment(sh) && dst.regKind == SCM_HK_OUTPUT && op != 219 && (op < 229 || op > 231))
            want = true;
        if (want) {
            // The copy comes before the fields are overwritten, because the real register, shift,
            // modifier and index survive only there.
            saved[d] = dst;
            redirect[d] = 1;
            dst.arrayIndex = 0;
            dst.regNum = scmNextTmpRegNo_krv(sh);
            dst.regKind = SCM_HK_TEMP;
            dst.resultMod = 0;
            dst.shift = 0;
            dst.relative = 0;
        }
    }
    return 1;
}

// Finishes each redirected destination according to its saved kind: arrays and emitted outputs go
// to their own patches, a plain register gets a move or a multiply. The first step that fails ends
// the function with 0.
u32 scmMirDestinationPostPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, VSDESTINATION_tag saved[2],
                                   int redirect[2], MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const u32 major = majorOf(sh);
    // Both destinations are finished: a redirected second destination (sincos,
    // udiv, imul, swapc) is written even when the first went to an array or output.
    for (u32 d = 0; d < 2; ++d) {
        if (!redirect[d])
            continue;
        VSDESTINATION_tag& S = saved[d];
        if (S.regKind == SCM_HK_INDEXABLE_TEMP) {
            // The array patch reads the temporary from destination 0 of the copy it is handed.
            INSTR_DESCRIPTOR one = *hir;
            one.dst[0] = hir->dst[d];
            if (scmMirDestDX10xSharpPatch_krv(ci, &one, &S, cursor) == 0)
                return scmRefuseOperand_krv(hir, "undeclared indexable temporary", S.arrayIndex);
            continue;
        }
        if (outputsAtAssignment(sh) && S.regKind == SCM_HK_OUTPUT) {
            if (scmMirOutputPatch_krv(ci, hir, &S, d, cursor) == 0)
                return 0;
            continue;
        }
        if (S.relative)
            continue;
        const u32 T = hir->dst[d].regNum;
        const u32 s = S.shift & 15u;
        // Starting from a copy of the instruction keeps its predicate, so the final move runs
        // under the same condition as the work before it.
        INSTR_DESCRIPTOR w = *hir;
        w.dst[0] = S;
        w.src[0] = scmTempSource_krv(T);
        if (s == 0 || major >= 4 || (s <= 3 && inPlaceShift(hir->opcode))) {
            scmSetWorkOperands_krv(&w, kDx9Mov, 1);
            if (scmMovWorker_krv(ci, &w, cursor) == 0)
                return 0;
        } else {
            scmSetWorkOperands_krv(&w, kDx9Mul, 2);
            // The factor takes over the shift, so the field is cleared to keep it from being
            // applied twice. A shift of 14 becomes a multiply by 0.25.
            w.dst[0].shift = 0;
            const u32 f = shiftFactor(s);
            w.src[1] = scmImmSource_krv(f, f, f, f);
            if (scmMulWorker_krv(ci, &w, cursor) == 0)
                return 0;
        }
    }
    return 1;
}

// Brings the worker's temporary to its array element. An array in registers takes a move to
// firstReg plus the element, or nothing if it was written directly; an array in scratch memory
// takes a store. The result is 0 for an undeclared array or a failing worker.
u32 scmMirDestDX10xSharpPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, VSDESTINATION_tag* S,
                                  MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    SCM_XSHARP_INFO_KRV* x = scmFindXSharpOfOperand_krv(sh, S->arrayIndex);
    if (x == nullptr)
        return 0;
    const u32 T = hir->dst[0].regNum;   // the temporary the worker wrote
    const u32 r = S->regNum;
    if (x->flags & SCM_XSF_ALLOCATED) {
        if (x->flags & SCM_XSF_REG_CANDIDATE)
            return 1;   // the instruction wrote the array register itself
        INSTR_DESCRIPTOR w = *hir;
        scmSetWorkOperands_krv(&w, kDx9Mov, 1);
        scmSetTempDestination_krv(&w, x->firstReg + r, S->writeMask);
        w.src[0] = scmTempSource_krv(T);
        return scmMovWorker_krv(ci, &w, cursor);
    }
    const u32 base = scmXSharpScratchBase_krv(sh, x);
    INSTR_DESCRIPTOR w = *hir;
    scmSetWorkOperands_krv(&w, kDx9Mov, 2);
    // Each register takes four address units: base 3 and element 2 give 20.
    const u32 address = 4u * (base + r);
    // Holds the flag state for the instruction at the cursor. The old flag is masked out there
    // before this value goes in, so a leftover one cannot stay set.
    u64 keep = 0;
    if (S->relative) {
        resolveDestinationIndex(ci, hir, cursor);
        // A relative store needs its index in a register: channel 0 of a new temporary receives
        // it, and that temporary is handed over in the destination field. The fixed part of the
        // address stays in source 1.
        const u32 t = scmNextTmpRegNo_krv(sh);
        INSTR_DESCRIPTOR f = *hir;
        scmSetWorkOperands_krv(&f, kDx9Mov, 1);
        scmSetTempDestination_krv(&f, t, 1);
        f.src[0] = hir->src[SCM_HIR_SLOT_REL_DST];
        f.src[0].relFlags = 0;
        f.src[0].modifier = 0;
        (void)scmFMovWorker_krv(ci, &f, cursor);
        scmSetTempDestination_krv(&w, t, S->writeMask);
        keep = SCM_MIRF_SCRATCH_KEEP;
    } else {
        // With a fixed index there is no address register to name, so the destination is of the
        // null kind and carries only the mask of channels to store.
        w.dst[0] = VSDESTINATION_tag{};
        w.dst[0].regKind = SCM_HK_NULL;
        w.dst[0].writeMask = S->writeMask;
        if (r >= x->regCount)
            keep = SCM_MIRF_SCRATCH_KEEP;
    }
    w.src[0] = scmTempSource_krv(T);
    w.src[1] = scmImmSource_krv(address, address, address, address);
    (*cursor)->mirFlags = ((*cursor)->mirFlags & ~SCM_MIRF_SCRATCH_KEEP) | keep;
    const u32 result = scmITMSWorker_krv(ci, &w, cursor);
    S->relative = 0;
    return result;
}

// Sends the temporary to the output slot with one emit instruction for each channel in the saved
// write mask.
u32 scmMirOutputPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, VSDESTINATION_tag* S, u32 d,
                          MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    // A fixed slot has to be below 32. A relative one cannot be tested here, as its final slot
    // depends on a register.
    if (!S->relative && S->regNum >= 32u)
        return scmRefuseOperand_krv(hir, "output slot", S->regNum);
    const u32 T = hir->dst[d & 1u].regNum;
    INSTR_DESCRIPTOR w = *hir;
    scmSetWorkOperands_krv(&w, 0, 3);
    w.predFlags = 0;
    if (S->relative) {
        resolveDestinationIndex(ci, hir, cursor);
        VSSOURCE_tag idx = hir->src[SCM_HIR_SLOT_REL_DST];
        idx.relFlags = 0;
        idx.modifier = 0;
        // The slot base is added to the index once, ahead of the channel loop, so that all emits
        // share the sum. With base 0 the index is used as it is.
        if (S->regNum != 0) {
            const u32 t = scmNextTmpRegNo_krv(sh);
            INSTR_DESCRIPTOR a = *hir;
            scmSetWorkOperands_krv(&a, 2, 2);
            scmSetTempDestination_krv(&a, t, 1);
            a.src[0] = idx;
            const u32 r = S->regNum;
            a.src[1] = scmImmSource_krv(r, r, r, r);
            (void)scmAddIWorker_krv(ci, &a, cursor);
            idx = scmTempSource_krv(t, 0, 0, 0, 0);
        }
        w.src[2] = idx;
    }
    w.src[0] = scmTempSource_krv(T);
    for (u32 c = 0; c < 4; ++c) {
        if (!(S->writeMask & (1u << c)))
            continue;
        // Slot 3 and channel 2 give 4 | 16 | 3072 = 3092. In the relative form the slot is left
        // out of this word, because source 2 supplies it.
        const u32 v = S->relative ? ((1u << c) | 16u) : ((1u << c) | 16u | (S->regNum << 10));
        w.src[1] = scmImmSource_krv(v, v, v, v);
        MIR_INST_KRV* m = *cursor;
        scmSetMirOpcodeAndPred_krv(&w, S->relative ? EU_OP_EMIT_IO : EU_OP_EMIT, cursor);
        // Written after scmSetMirOpcodeAndPred_krv, so that these fields are the ones that stand
        // in the emit.
        m->pred[0].reg = kP7;
        m->pred[0].valid = 1;
        m->pred[0].negate = 0;
        m->mirFlags = (m->mirFlags & ~SCM_MIRF_CHAN_MASK) | (1ull << SCM_MIRF_CHAN_SHIFT);
        const u32 sources = S->relative ? 3u : 2u;
        for (u32 n = 0; n < sources; ++n)
            if (scmSetMirSource_krv(&w, n, c, 0, nullptr, cursor, sh) == 0)
                return 0;
        if (S->relative)
            m->src[2].chanBits |= SCM_CHAN_BROADCAST;
        if (scmInsertMirInst_krv(cursor, sh, nullptr, 0) != SCM_OK)
            return 0;
    }
    return 1;
}

// Two steps whose order matters: first two predicates are combined into one, then a predicate that
// the instruction itself overwrites is copied. The second step looks at predReg as the first one
// left it.
u32 scmMirPredicatePatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    if (!(hir->predFlags & SCM_HIRPRED_PRESENT))
        return 1;
    if (hir->pred2Flags & SCM_HIRPRED_PRESENT) {
        INSTR_DESCRIPTOR w = *hir;
        scmSetWorkOperands_krv(&w, 0, 2);
        // The AND must not run under the predicates it is computing from, so both are removed from
        // the work copy.
        w.predFlags = 0;
        w.pred2Flags = 0;
        w.src[0] = predicateSource(hir->predReg, hir->predSwizzle, (hir->predFlags & SCM_HIRPRED_NEGATE) != 0);
        w.src[1] = predicateSource(hir->pred2Reg, hir->pred2Swizzle, (hir->pred2Flags & SCM_HIRPRED_NEGATE) != 0);
        (void)scmMirSourcePatch_krv(ci, &w, cursor);
        w.dst[0] = VSDESTINATION_tag{};
        w.dst[0].regKind = SCM_HK_PREDICATE;
        w.dst[0].regNum = kCombinedPred;
        w.dst[0].writeMask = 8u;
        (void)scmAndWorker_krv(ci, &w, cursor);
        // The AND wrote only channel 3 (mask 8), and swizzle 255 makes every channel read channel
        // 3. Negations went into the AND's sources, so the negate flag is dropped here; keeping it
        // would negate twice.
        hir->predFlags = SCM_HIRPRED_PRESENT;
        hir->predReg = kCombinedPred;
        hir->predSwizzle = 255;
        hir->pred2Flags = 0;
    }
    if (hir->dst[0].regKind == SCM_HK_PREDICATE && hir->dst[0].regNum == hir->predReg &&
        (hir->operandMask & SCM_OPMASK_DST0)) {
        INSTR_DESCRIPTOR w = *hir;
        scmSetWorkOperands_krv(&w, kDx9Mov, 1);
        w.predFlags = 0;
        u32 sw[4];
        unpackSwizzle(hir->predSwizzle, sw);
        u32 mask = 0;
        // Copies only the channels the swizzle reads: 0x44 selects 0, 1, 0, 1, which makes the
        // mask 3.
        for (u32 c = 0; c < 4; ++c)
            mask |= 1u << sw[c];
        w.dst[0] = VSDESTINATION_tag{};
        w.dst[0].regKind = SCM_HK_PREDICATE;
        w.dst[0].regNum = kPredCopy;
        w.dst[0].writeMask = mask;
        // The copy leaves each channel in its place and does not negate, so the instruction's own
        // swizzle and negate flag stay valid and only predReg has to change.
        w.src[0] = predicateSource(hir->predReg, 0xE4u, false);
        (void)scmMovWorker_krv(ci, &w, cursor);
        hir->predReg = kPredCopy;
    }
    return 1;
}

// Puts the P7 guard on an instruction that uses an indexed register or has one of a few opcodes.
// Members of a group are guarded together or not at all, and an instruction that already has a
// guard keeps it.
void scmSetIndexingPredicate_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst) {
    (void)shader;
    if (inst->pred[SCM_PRED_GUARD].valid)
        return;
    const u32 op = inst->opcode;
    bool indexed = false;
    if (((op & SCM_EUA_DST) || op == EU_OP_ITMS) && isIndexedKind(inst->dstKind))
        indexed = true;
    // Only slots the opcode reads are looked at, one bit per slot, so the kind held in an unread
    // slot cannot cause a guard.
    const u32 reads = scmMirReadSources_krv(op);
    for (u32 n = 0; n < 3 && !indexed; ++n)
        if ((reads & (1u << n)) && isIndexedKind(inst->src[n].kind))
            indexed = true;
    // Dropping the bits 0x104 lets related opcodes compare alike: 0x1105 becomes 0x1001.
    const u32 low = scmEuOp16(op) & ~0x104u;
    if (low >= 0x1001u && low <= 0x1003u)
        indexed = true;
    if (!indexed)
        return;
    auto guard = [](MIR_INST_KRV* m) {
        m->pred[SCM_PRED_GUARD].reg = kP7;
        m->pred[SCM_PRED_GUARD].valid = 1;
        m->pred[SCM_PRED_GUARD].negate = 0;
    };
    // SCM_MIRF_GROUP_NEXT ties an instruction to the one after it, so the last member of a group
    // is recognised only by the flag on its predecessor.
    const bool grouped = (inst->mirFlags & SCM_MIRF_GROUP_NEXT) ||
                         (inst->prev != nullptr && (inst->prev->mirFlags & SCM_MIRF_GROUP_NEXT));
    if (!grouped) {
        guard(inst);
        return;
    }
    MIR_INST_KRV* first = inst;
    while (first->prev != nullptr && (first->prev->mirFlags & SCM_MIRF_GROUP_NEXT))
        first = first->prev;
    // This walk only tests and the next one only writes. With both in one walk, a guard found on a
    // late member would leave the group half changed.
    for (MIR_INST_KRV* m = first; m != nullptr; m = m->next) {
        if (m->pred[SCM_PRED_GUARD].valid || (m->mirFlags & SCM_MIRF_ROUTINE_END))
            return;
        if (!(m->mirFlags & SCM_MIRF_GROUP_NEXT))
            break;
    }
    for (MIR_INST_KRV* m = first; m != nullptr; m = m->next) {
        guard(m);
        if (!(m->mirFlags & SCM_MIRF_GROUP_NEXT))
            break;
    }
}

// Guards the instruction, along with a directly following 0x0FF0, then looks back through its
// block for the nearest write of P7 and pads with NOP slots until seven lie between. If the block
// holds no such write, nothing is padded.
void scmSetSamplePredicate_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst) {
    auto guard = [](MIR_INST_KRV* m) {
        m->pred[SCM_PRED_GUARD].reg = kP7;
        m->pred[SCM_PRED_GUARD].valid = 1;
        m->pred[SCM_PRED_GUARD].negate = 0;
    };
    guard(inst);
    if (inst->next != nullptr && scmEuOp16(inst->next->opcode) == 0x0FF0u)
        guard(inst->next);
    // Distance in instruction slots (a NOP counts its own count) back to a write of P7 in the block.
    u32 distance = 0;
    MIR_INST_KRV* nopBefore = inst->prev != nullptr && inst->prev->opcode == EU_OP_NOP ? inst->prev : nullptr;
    for (MIR_INST_KRV* p = inst->prev; p != nullptr && p->blockIndex == inst->blockIndex; p = p->prev) {
        if (p->dstKind == SCM_MK_P && p->dstReg == kP7 && (p->opcode & SCM_EUA_DST)) {
            if (distance >= 7)
                return;
            // With two ordinary instructions in between, the distance is 2 and five slots are
            // missing.
            const u32 pad = 7 - distance;
            // A NOP directly in front is lengthened instead of adding another. Its own slots are
            // already in the distance: a count of 3 with nothing else between gives a pad of 4 and
            // a new count of 7.
            if (nopBefore != nullptr) {
                nopBefore->src[0].regNum += pad;
                return;
            }
            MIR_INST_KRV* nop = scmInsertMirBefore_krv(shader, inst);
            if (nop == nullptr)
                return;   // out of memory is noted
            nop->opcode = EU_OP_NOP;
            nop->src[0].kind = SCM_MK_IMM;
            nop->src[0].regNum = pad;
            return;
        }
        // Added after the test above, so the write of P7 itself is not counted as a slot in
        // between.
        distance += p->opcode == EU_OP_NOP ? (p->src[0].regNum == 0 ? 1u : p->src[0].regNum) : 1u;
    }
}
