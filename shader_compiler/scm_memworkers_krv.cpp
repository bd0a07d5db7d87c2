// Workers that move data between registers and the EU's other storage:
// per-thread scratch stores and loads (one per run of consecutive channels),
// the constant loads, system-generated input values and interpolation, and
// the small integer workers the patches emit through (XOR, shift left, the
// 32 x 32 multiply).

#include <initializer_list>

#include "scm_dispatch_names.gen.h"
#include "scm_emit.h"
#include "scm_operand_patch.h"
#include "scm_regmap.h"

namespace {

// The two lane numbers go to other workers as HIR operand numbers, while kScratchPredicate and
// kW2LoadPredicate are written straight into a MIR predicate slot. The two sets are therefore not
// interchangeable.
constexpr u32 kScratchPredicate = 6144;
constexpr u32 kW2LanePredicate = 4352, kW2LaneMask = 4608, kW2LoadPredicate = 5120;

bool outsidePixel(const SCM_SHADER_INFO_KRV* sh) { return scmShaderType_krv(sh) != SCM_TYPE_PIXEL; }

// Runs of consecutive channels of a write mask: start channel and length.
template <class F>
u32 forEachRun(u32 mask, F&& run) {
    // A mask of 0b1011 calls run(0, 2) and then run(3, 1). An empty mask calls nothing and still
    // returns 1, so a write to no channel counts as success.
    for (u32 c = 0; c < 4;) {
        if (!(mask & (1u << c))) {
            ++c;
            continue;
        }
        u32 k = 0;
        while (c + k < 4 && (mask & (1u << (c + k))))
            ++k;
        // A failing run ends the walk at once. The instructions that earlier runs inserted stay in
        // the list, so the caller has to treat 0 as a failed compile and not as "nothing emitted".
        if (run(c, k) == 0)
            return 0;
        c += k;
    }
    return 1;
}

// One scratch access of a run (store: destination from channel 0; load:
// destination from channel c, source 0 from channel 0).
u32 scratchAccess(INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 word, u32 c, u32 k, u64 keep,
                  u32 predicate, bool predicateValid) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    // m keeps naming the instruction being built, because the insertion at the end moves *cursor
    // on to the next one.
    MIR_INST_KRV* m = *cursor;
    // The length is stored less one: a run of three channels gives 2.
    m->auxValue = k - 1;
    // Each run after the first is built in a new instruction that does not carry the caller's
    // flag. That is why the caller reads it once, before the first run, and it is put back here
    // for each access.
    m->mirFlags = (m->mirFlags & ~SCM_MIRF_SCRATCH_KEEP) | keep;
    scmSetMirOpcodeAndPred_krv(hir, word, cursor);
    const bool store = word == EU_OP_ITMS;
    if (scmSetMirDestination_krv(hir, store ? 0u : c, cursor, sh) == 0)
        return 0;
    if (scmSetMirSource_krv(hir, 0, store ? c : 0u, 0, nullptr, cursor, sh) == 0 ||
        scmSetMirSource_krv(hir, 1, c, 0, nullptr, cursor, sh) == 0)
        return 0;
    // The scratch address follows the run: one that starts at channel 2 accesses two positions
    // further than one that starts at channel 0. This has to come after source 1 is mapped, since
    // the mapping supplies the number being raised.
    m->src[1].regNum += c;
    // Set after scmSetMirOpcodeAndPred_krv, so it replaces whatever that call left in slot 0. With
    // predicateValid false, the slot stays as that call made it.
    if (predicateValid) {
        m->pred[0].reg = predicate;
        m->pred[0].valid = 1;
        m->pred[0].negate = 0;
    }
    return scmInsertMirInst_krv(cursor, sh, nullptr, 0) == SCM_OK ? 1u : 0u;
}

// One constant load per written channel; `fix` adjusts the MIR instruction.
template <class F>
u32 perChannelLoad(INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 word, u32 sources, F&& fix) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    // The three-source loads test one more bit (0x39 is 0x19 plus 0x20). The worker refuses when
    // none of the tested bits is set.
    if ((hir->operandMask & (sources == 2 ? 0x19u : 0x39u)) == 0)
        return 0;
    for (u32 c = 0; c < 4; ++c) {
        if (!(hir->dst[0].writeMask & (1u << c)))
            continue;
        // Read again for each channel, because each insertion moves the cursor on.
        MIR_INST_KRV* m = *cursor;
        m->auxValue = hir->auxValue;
        scmSetMirOpcodeAndPred_krv(hir, word, cursor);
        if (scmSetMirDestination_krv(hir, c, cursor, sh) == 0)
            return 0;
        for (u32 n = 0; n < sources; ++n)
            if (scmSetMirSource_krv(hir, n, c, 0, nullptr, cursor, sh) == 0)
                return 0;
        // The adjustment runs between mapping and insertion: it edits the register numbers the
        // mapping has just written, and after the insertion the cursor names another instruction.
        fix(m, c);
        if (scmInsertMirInst_krv(cursor, sh, nullptr, 0) != SCM_OK)
            return 0;
    }
    return 1;
}

}  // namespace

u32 scmITMSWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    if ((hir->operandMask & 0x19u) == 0)
        return 0;
    // Read before the first run, while the cursor still names the instruction that the flag was
    // put on.
    const u64 keep = (*cursor)->mirFlags & SCM_MIRF_SCRATCH_KEEP;
    // Pixel shaders take the store without the scratch predicate; the other shader types guard it
    // with kScratchPredicate.
    const bool pred = outsidePixel(hir->shader);
    return forEachRun(hir->dst[0].writeMask, [&](u32 c, u32 k) {
        return scratchAccess(hir, cursor, EU_OP_ITMS, c, k, keep, kScratchPredicate, pred);
    });
}

u32 scmITMLWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    // The split load is chosen only if any of the low twelve bits of hwFlags is set and the cursor
    // carries the keep flag. The flag must still be on the cursor at this call, because the other
    // worker reads it from there itself.
    if ((ci->hwFlags & 0xFFFu) != 0 && ((*cursor)->mirFlags & SCM_MIRF_SCRATCH_KEEP))
        return scmITMLWorkerForW2UMA_krv(ci, hir, cursor);
    if ((hir->operandMask & 0x19u) == 0)
        return 0;
    const u64 keep = (*cursor)->mirFlags & SCM_MIRF_SCRATCH_KEEP;
    const bool pred = outsidePixel(hir->shader);
    return forEachRun(hir->dst[0].writeMask, [&](u32 c, u32 k) {
        return scratchAccess(hir, cursor, EU_OP_ITML, c, k, keep, kScratchPredicate, pred);
    });
}

u32 scmITMLWorkerForW2UMA_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    if ((hir->operandMask & 0x19u) == 0)
        return 0;
    const u64 keep = (*cursor)->mirFlags & SCM_MIRF_SCRATCH_KEEP;
    (*cursor)->mirFlags &= ~SCM_MIRF_SCRATCH_KEEP;
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    // The load is made once for the low sixteen lanes and once for the high sixteen. The write
    // mask is walked in full for both halves, so 0b1011, with its two runs, gives four loads, each
    // with its own predicate set-up in front.
    for (u32 lanes : {0xFFFFu, 0xFFFF0000u}) {
        const u32 ok = forEachRun(hir->dst[0].writeMask, [&](u32 c, u32 k) {
            // The set-up is built on a copy, since scratchAccess below still needs the operands
            // and mask of the original load.
            INSTR_DESCRIPTOR w = *hir;
            scmSetWorkOperands_krv(&w, 1, 1);
            // The lane mask has to be written whatever the guard of the load is, so the copy drops
            // the predicate flags.
            w.predFlags = 0;
            w.dst[0] = VSDESTINATION_tag{};
            w.dst[0].regKind = SCM_HK_PREDICATE;
            w.dst[0].regNum = kW2LanePredicate;
            w.dst[0].writeMask = 1;
            w.src[0] = scmImmSource_krv(lanes, lanes, lanes, lanes);
            // Remembered before the call, because the worker moves the cursor past the move that
            // is flagged below.
            MIR_INST_KRV* mov = *cursor;
            if (scmMovImmWorker_krv(ci, &w, cursor) == 0)
                return 0u;
            mov->mirFlags2 |= SCM_MIRF2_PINNED_CONST;
            // Outside pixel shaders the half mask is ANDed with kW2LaneMask. The destination set
            // above is still in w, so the result replaces the half mask in the same predicate.
            // Pixel shaders use the half mask as it is.
            if (outsidePixel(sh)) {
                scmSetWorkOperands_krv(&w, 1, 2);
                w.src[0] = VSSOURCE_tag{};
                w.src[0].regKind = SCM_HK_PREDICATE;
                w.src[0].regNum = kW2LanePredicate;
                // Copying source 0 gives both operands the same kind and cleared fields; only the
                // number differs.
                w.src[1] = w.src[0];
                w.src[1].regNum = kW2LaneMask;
                if (scmAndWorker_krv(ci, &w, cursor) == 0)
                    return 0u;
            }
            // 5120 is a MIR predicate number already.
            return scratchAccess(hir, cursor, EU_OP_ITML, c, k, keep, kW2LoadPredicate, true);
        });
        if (ok == 0)
            return 0;
    }
    return 1;
}

u32 scmCldIOWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    return perChannelLoad(hir, cursor, EU_OP_CLD_IO, 2, [](MIR_INST_KRV* m, u32 c) {
        // The channel goes into the bits from 8 up of the second source's number: channel 2 adds
        // 512.
        m->src[1].regNum |= c << 8;
        m->src[0].chanBits |= SCM_CHAN_BROADCAST;
    });
}

u32 scmCldICWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    // Here the channel takes the low three bits and the mapped number moves up: number 5 with
    // channel 2 becomes 42.
    return perChannelLoad(hir, cursor, EU_OP_CLD_IC, 3,
                          [](MIR_INST_KRV* m, u32 c) { m->src[2].regNum = (m->src[2].regNum << 3) | c; });
}

u32 scmCldICOWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    return perChannelLoad(hir, cursor, EU_OP_CLD_ICO, 3, [](MIR_INST_KRV* m, u32 c) {
        // Same idea as in scmCldIOWorker_krv, but the channel sits in the third source and one bit
        // higher: channel 3 adds 1536.
        m->src[2].regNum |= c << 9;
        m->src[0].chanBits |= SCM_CHAN_BROADCAST;
    });
}

u32 scmIldSgvWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    INSTR_DESCRIPTOR w = *hir;
    // The operand mask is set by hand because the HIR instruction need not have a second source;
    // the immediate below fills it for the two-operand emitter.
    w.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0) | SCM_OPMASK_SRC(1);
    w.src[1] = scmImmSource_krv(4096, 4096, 4096, 4096);
    w.src[SCM_HIR_SLOT_REL_LAST + 1] = VSSOURCE_tag{};
    w.instFlags |= SCM_HIRF_MIRF0;
    return scm2OP_ALU_krv(ci, &w, EU_OP_ILD_SGV, cursor);
}

u32 scmMovSampleIdxWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    u32 c = 0;
    // Only the first written channel gets a value: a mask of 0b0110 emits one instruction, for
    // channel 1. An empty mask emits nothing and succeeds.
    while (c < 4 && !(hir->dst[0].writeMask & (1u << c)))
        ++c;
    if (c == 4)
        return 1;
    MIR_INST_KRV* m = *cursor;
    scmSetMirOpcodeAndPred_krv(hir, EU_OP_INTP_MOVIDX, cursor);
    m->mirFlags |= SCM_MIRF_ROUTINE_END;
    m->auxValue = 0;
    // The result is held back until the instruction is in the list, so a failed mapping is still
    // reported to the caller, only later.
    const u32 mapped = scmSetMirDestination_krv(hir, c, cursor, sh);
    m->src[0].kind = SCM_MK_VOID;
    m->src[0].regNum = 0;
    if (scmInsertMirInst_krv(cursor, sh, nullptr, 0) != SCM_OK)
        return 0;
    return mapped;
}

u32 scmIntpWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 mask, u32 word) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const bool twoSources = word == EU_OP_INTP_SAMP || word == EU_OP_INTP_SAMP_IS;
    INSTR_DESCRIPTOR w = *hir;
    w.instFlags |= SCM_HIRF_MIRF0;
    // Ends up as the last interpolation emitted. The relocation search below starts from it, and
    // null means that the mask was empty.
    MIR_INST_KRV* last = nullptr;
    auto emitOne = [&](u32 writeMask, u32 run, u32 startChan) -> u32 {
        w.dst[0].writeMask = writeMask;
        w.auxValue = run;
        // Taken before the decode helper runs, since that helper moves the cursor; the fields
        // below belong to the instruction just built.
        MIR_INST_KRV* m = *cursor;
        const u32 r = twoSources ? scmDecodeHir_DS0S1_krv(&w, word, cursor) : scmDecodeHir_DS0_krv(&w, word, cursor);
        if (r == 0)
            return 0;
        m->hirIndex = hir->poolIndex;
        m->mirFlags2 = (m->mirFlags2 & ~SCM_MIRF2_INTP_CHAN_MASK) | (startChan << SCM_MIRF2_INTP_CHAN_SHIFT);
        last = m;
        return 1;
    };
    // Variants other than the plain one get one instruction for each channel of the mask. The
    // plain one gets a single instruction whose auxValue is the highest channel asked for.
    if (ci->hwVariant != SCM_HW_VARIANT_PLAIN) {
        for (u32 c = 0; c < 4; ++c)
            if ((mask & (1u << c)) && emitOne(1u << c, 0, c) == 0)
                return 0;
    } else if (mask != 0) {
        // Gaps are not split: a mask of 0b0101 gives 2, a run from channel 0 through channel 2,
        // although channel 1 was not asked for.
        const u32 run = (mask & 8u) ? 3u : (mask & 4u) ? 2u : (mask & 2u) ? 1u : 0u;
        if (emitOne(1u, run, 0) == 0)
            return 0;
    }
    if (last == nullptr)
        return 1;
    // This goes to the caller's descriptor, not to the working copy, so the caller can see
    // afterwards whether the interpolation was a relative one.
    hir->src[0].regKind = (last->mirFlags & SCM_MIRF_REL_INTERP) ? 1u : 0u;
    if (last->mirFlags & SCM_MIRF_REL_INTERP) {
        MIR_INST_KRV* before = last->prev;
        // Step back over the neighbours whose opcode number lies in 5120 to 5185, to reach the
        // address arithmetic in front of them.
        while (before != nullptr && scmEuOp16(before->opcode) >= 5120u && scmEuOp16(before->opcode) <= 5185u)
            before = before->prev;
        if (before != nullptr && (before->opcode == EU_OP_SHR || before->opcode == EU_OP_SHRI)) {
            MIR_INST_KRV* add = before->prev;
            // The search is bounded: the instruction before the shift and up to six more are
            // looked at. If no IADDI turns up, nothing is recorded and the worker still succeeds.
            for (u32 k = 0; k < 6 && add != nullptr && add->opcode != EU_OP_IADDI; ++k)
                add = add->prev;
            if (add != nullptr && add->opcode == EU_OP_IADDI && sh->compileState != nullptr) {
                // The IADDI is pushed on the front of the state's relocation list, which is linked
                // through returnNext. The interpolation uses its own returnNext to point at its
                // IADDI; it is not itself a member of the list.
                add->returnNext = sh->compileState->intpRelocList;
                sh->compileState->intpRelocList = add;
                last->returnNext = add;
                sh->infoFlags |= SCM_INF_INTP_RELOC;
            }
        }
    }
    return 1;
}

u32 scmIntpMovPosWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    INSTR_DESCRIPTOR w = *hir;
    w.instFlags |= SCM_HIRF_MIRF0;
    return scm2OP_ALU_krv(ci, &w, EU_OP_INTP_MOVPOS, cursor);
}

u32 scmIntpMovMskWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scm2OP_ALU_krv(ci, hir, EU_OP_INTP_MOVMSK, cursor);
}

u32 scmIntpMovIdxWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmScalar_ALU_krv(ci, hir, EU_OP_INTP_MOVIDX, cursor);
}

u32 scmXorWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scm2OP_ALU_krv(ci, hir, EU_OP_XOR, cursor);
}

u32 scmIshlWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    // Only source 1, the shift count, decides the form; an immediate in source 0 does not select
    // SHLI.
    return scm2OP_ALU_krv(ci, hir, hir->src[1].regKind == SCM_HK_IMMEDIATE ? EU_OP_SHLI : EU_OP_SHL, cursor);
}

// Works one channel at a time: the product goes into a temporary, low half in channel 0 and high
// half in channel 1, and moves then copy the halves to dst[1] and dst[0]. An unsigned multiply by
// a simple constant whose high half is unwanted becomes a move or a shift instead.
u32 scmCommonMul32_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 isSigned) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const VSDESTINATION_tag hi = hir->dst[0], lo = hir->dst[1];
    // One temporary serves all channels, because the moves at the end of a round read the product
    // before the next round overwrites it.
    const u32 t = scmNextTmpRegNo_krv(sh);
    for (u32 c = 0; c < 4; ++c) {
        const u32 bit = 1u << c;
        if (!((hi.writeMask | lo.writeMask) & bit))
            continue;
        INSTR_DESCRIPTOR w = *hir;
        // The multiply writes channel 0 of the temporary whatever c is, so the selected component
        // is copied to all positions. A swizzle of 2, 3, 0, 1 at c = 1 becomes 3, 3, 3, 3.
        auto narrow = [&](VSSOURCE_tag& s) {
            const u32 sel = s.swizzle[c] & 3u;
            for (u32 k = 0; k < 4; ++k)
                s.swizzle[k] = sel;
        };
        narrow(w.src[0]);
        narrow(w.src[1]);
        // Allowed only when nobody reads the high half: a move or a left shift yields just the low
        // 32 bits of the product.
        if (!isSigned && hi.regKind == SCM_HK_NULL && (lo.writeMask & bit)) {
            // If both sources are immediates, source 0 is taken as the factor and source 1 as the
            // value to move or shift.
            const int immSlot = w.src[0].regKind == SCM_HK_IMMEDIATE   ? 0
                                : w.src[1].regKind == SCM_HK_IMMEDIATE ? 1
                                                                       : -1;
            if (immSlot >= 0) {
                const u32 v = w.src[immSlot].imm[w.src[immSlot].swizzle[0] & 3u];
                const VSSOURCE_tag other = w.src[1 - immSlot];
                w.dst[0] = lo;
                w.dst[0].writeMask = bit;
                // v & (v - 1) clears the lowest set bit, so it is zero for a power of two: 8 & 7
                // is 0, while 6 & 5 is 4. Other constants fall through to the real multiply.
                if (v == 0 || v == 1 || (v & (v - 1)) == 0) {
                    if (v == 0) {
                        w.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0);
                        w.src[0] = scmImmSource_krv(0, 0, 0, 0);
                        if (scmMovImmWorker_krv(ci, &w, cursor) == 0)
                            return 0;
                    } else if (v == 1) {
                        w.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0);
                        w.src[0] = other;
                        if (scmMovWorker_krv(ci, &w, cursor) == 0)
                            return 0;
                    } else {
                        u32 k = 0;
                        // Ends because v has exactly one bit set here: 8 gives k = 3 and
                        // 0x80000000 gives 31.
                        while ((1u << k) != v)
                            ++k;
                        w.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0) | SCM_OPMASK_SRC(1);
                        w.src[0] = other;
                        w.src[1] = scmImmSource_krv(k, k, k, k);
                        if (scmIshlWorker_krv(ci, &w, cursor) == 0)
                            return 0;
                    }
                    // The choice is made per channel, so an immediate vector of 4 and 5 gives a
                    // shift for one channel and a multiply for the other.
                    continue;
                }
            }
        }
        w.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0) | SCM_OPMASK_SRC(1);
        scmSetTempDestination_krv(&w, t, 1u);
        w.auxValue = 1;
        // Flagged before the decode call, while the cursor still names the multiply.
        if (isSigned)
            (*cursor)->mirFlags |= SCM_MIRF_SIGNED;
        if (scmDecodeHir_DS0S1_krv(&w, EU_OP_IMUL32, cursor) == 0)
            return 0;
        // Start again from the original descriptor, so that neither the narrowed sources nor the
        // temporary destination reach the moves.
        w = *hir;
        w.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0);
        w.auxValue = 0;
        if ((hi.writeMask & bit) && hi.regKind != SCM_HK_NULL) {
            w.dst[0] = hi;
            w.dst[0].writeMask = bit;
            w.src[0] = scmTempSource_krv(t, 1, 1, 1, 1);
            (void)scmMovWorker_krv(ci, &w, cursor);
        }
        if (lo.writeMask & bit) {
            w.dst[0] = lo;
            w.dst[0].writeMask = bit;
            w.src[0] = scmTempSource_krv(t, 0, 0, 0, 0);
            (void)scmMovWorker_krv(ci, &w, cursor);
        }
    }
    return 1;
}
