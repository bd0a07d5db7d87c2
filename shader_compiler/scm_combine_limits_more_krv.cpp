// Further limitations of a candidate combination: the rules at the
// boundaries between its combos, predicates, repeat counts, register-file
// and port accesses, and the write-after-read conflict of a merge.

#include "scm_combine.h"
#include "scm_dfa.h"

namespace {

// The match is on the register number and the saved kinds, not the current kind, so an operand
// whose kind has been changed to a forward path is still found as long as its saved kind matches.
bool readsResultOf(const MIR_SRC_REG& s, const MIR_INST_KRV* x) {
    return x != nullptr && s.regNum == x->dstReg && s.savedKind == x->savedDstKind;
}
// Both bounds matter: four is the capacity of the member array and instCount its filled part.
// Outside them the result is null, which callers test for.
MIR_INST_KRV* memberAt(COMBINE_INFO_KRV_tag* r, u32 i) { return i < 4 && i < r->instCount ? r->inst[i] : nullptr; }
MIR_INST_KRV* firstOf(COMBINE_INFO_KRV_tag* r, u32 c) { return memberAt(r, r->combo[c].firstInst); }
MIR_INST_KRV* lastOf(COMBINE_INFO_KRV_tag* r, u32 c) { return memberAt(r, r->combo[c].lastInst); }
// This looks at the current kind of each source that is really read, unlike readsResultOf, which
// goes by the saved kind.
bool readsKind(const MIR_INST_KRV* m, u32 kind) {
    for (u32 k = 0; k < 3; ++k)
        if (scmCmbReads_krv(m, k) && m->src[k].kind == kind)
            return true;
    return false;
}
// The range from firstInst to lastInst is inclusive, and positions without a member are passed
// over.
bool comboReadsKind(COMBINE_INFO_KRV_tag* r, u32 c, u32 kind) {
    for (u32 i = r->combo[c].firstInst; i <= r->combo[c].lastInst; ++i) {
        const MIR_INST_KRV* m = memberAt(r, i);
        if (m != nullptr && readsKind(m, kind))
            return true;
    }
    return false;
}
// threeUnitChain uses this count as the bound of a loop over src[0] upwards, so there it relies on
// the read operands being packed from slot 0.
u32 readCount(const MIR_INST_KRV* m) {
    u32 n = 0;
    for (u32 k = 0; k < 3; ++k)
        n += scmCmbReads_krv(m, k) ? 1u : 0u;
    return n;
}
// Missing compiler info counts as not plain, which sends the record through the longer list of
// rules.
bool plainVariant(SCM_SHADER_INFO_KRV* sh) {
    return sh->compilerInfo != nullptr && sh->compilerInfo->hwVariant == SCM_HW_VARIANT_PLAIN;
}
// BFI and BFE are compared as whole opcodes, the others by the number scmCmbOp_krv extracts. The
// boundary check refuses any combo after the first that starts with one of these.
bool isBitfieldOrSets(const MIR_INST_KRV* y) {
    const u32 op = scmCmbOp_krv(y);
    return y->opcode == SCM_CMB_BFI || y->opcode == SCM_CMB_BFE || op == 0x08A3 || (op >= 0x0CAC && op <= 0x0CAE);
}
bool isSample(const MIR_INST_KRV* m) { return (m->opcode & SCM_EUA_SAMPLE) != 0; }

// Step 10 of the boundary check: chains of three units after a leading load.
u32 threeUnitChain(SCM_SHADER_INFO_KRV* sh, COMBINE_INFO_KRV_tag* r, u32 c0, u32 c1, u32 c2) {
    // Returns 1 to allow the chain and 0 to refuse it. Only INTP or ALU, then ALU, then TEX, and
    // ALU, INTP, ALU have rules here; other unit orders pass.
    const u32 u0 = r->combo[c0].unit, u1 = r->combo[c1].unit, u2 = r->combo[c2].unit;
    if (u0 != SCM_UNIT_INTP && u0 != SCM_UNIT_ALU)
        return 1;
    // Tells whether a source reads a result of the first combo. As a side effect it sets
    // ifwdWriter when it passes a member writing IFWD; after a false result the whole combo has
    // been scanned, so the flag is then complete.
    auto writerOfC0 = [&](const MIR_SRC_REG& s, bool* ifwdWriter) {
        for (u32 i = r->combo[c0].firstInst; i <= r->combo[c0].lastInst; ++i) {
            const MIR_INST_KRV* w = memberAt(r, i);
            if (w == nullptr || !(w->opcode & SCM_EUA_DST))
                continue;
            if (ifwdWriter != nullptr && w->dstKind == SCM_MK_IFWD)
                *ifwdWriter = true;
            if (readsResultOf(s, w))
                return true;
        }
        return false;
    };
    if (u1 == SCM_UNIT_ALU) {
        if (u2 != SCM_UNIT_TEX)
            return 1;
        const MIR_INST_KRV* t = firstOf(r, c2);
        if (t == nullptr)
            return 0;
        // An INTP combo may lead this chain only if its first instruction hands its result on
        // through IFWD.
        if (u0 == SCM_UNIT_INTP && (firstOf(r, c0) == nullptr || firstOf(r, c0)->dstKind != SCM_MK_IFWD))
            return 0;
        if (!isSample(t) && !scmCmbIsEmission_krv(t))
            return 0;
        if (t->opcode == SCM_CMB_SAMP_EX && t->next != nullptr)
            return 0;
        bool fromC1 = false;
        const u32 n = readCount(t);
        // The TEX instruction must take at least one operand from the middle combo and none from
        // the first. With source 0 from the middle and source 1 from the first, the chain is
        // refused.
        for (u32 k = 0; k < n; ++k) {
            if (writerOfC0(t->src[k], nullptr))
                return 0;
            for (u32 i = r->combo[c1].firstInst; i <= r->combo[c1].lastInst; ++i)
                if (readsResultOf(t->src[k], memberAt(r, i)))
                    fromC1 = true;
        }
        if (!fromC1)
            return 0;
        // Bit 2 of combineLimit forbids even a chain that has met all the conditions above.
        const bool quirk = sh->compilerInfo != nullptr && (sh->compilerInfo->combineLimit & 4u);
        return quirk ? 0 : 1;
    }
    if (u1 == SCM_UNIT_INTP) {
        if (u0 != SCM_UNIT_ALU || u2 != SCM_UNIT_ALU)
            return 1;
        const MIR_INST_KRV* head1 = firstOf(r, c1);
        // The first operand that decides ends the scan: a link to the first combo refuses, a link
        // to the head of the middle combo allows. If neither turns up, the chain is refused.
        for (u32 i = r->combo[c2].firstInst; i <= r->combo[c2].lastInst; ++i) {
            const MIR_INST_KRV* m = memberAt(r, i);
            if (m == nullptr)
                continue;
            const u32 n = readCount(m);
            for (u32 k = 0; k < n; ++k) {
                // Reset for each operand, because the lambda only ever sets the flag.
                bool ifwdWriter = false;
                if (writerOfC0(m->src[k], &ifwdWriter))
                    return 0;
                // Catches a forwarded operand whose register does not match: it reads IFWD while
                // some member of the first combo writes IFWD.
                if (m->src[k].kind == SCM_MK_IFWD && ifwdWriter)
                    return 0;
                if (readsResultOf(m->src[k], head1))
                    return 1;
            }
        }
        return 0;
    }
    return 1;
}

}  // namespace

u32 scmCheckComboAndInstructionSequenceMoreLimitation_krv(SCM_SHADER_INFO_KRV* sh, COMBINE_INFO_KRV_tag* r,
                                                          COMBINE_CREATE_PARAM_tag* param) {
    (void)param;
    // A single combo has no boundary, so there is nothing to check.
    if (r == nullptr || r->comboCount <= 1)
        return 1;
    const u32 n = r->comboCount < 4 ? r->comboCount : 4;
    // A CLD instruction may start only combo 0; the later rules that test for a leading CLD unit
    // depend on it.
    for (u32 c = 1; c < n; ++c)
        if (firstOf(r, c) != nullptr && scmCmbIsCld_krv(firstOf(r, c)))
            return 0;
    const SCM_COMPILERINFO_KRV* ci = sh->compilerInfo;
    // Each round looks at one boundary: x is the last instruction before it and y the first one
    // after it.
    for (u32 c = 0; c + 1 < n; ++c) {
        const MIR_INST_KRV* x = lastOf(r, c);
        const MIR_INST_KRV* y = firstOf(r, c + 1);
        if (x == nullptr || y == nullptr)
            return 0;
        // Applies only with both compiler settings on: an accumulate or FMUL may then not stand
        // directly before a sample.
        if (ci != nullptr && ci->accumSampleLimit && ci->combineIndependent &&
            (scmCmbIsAccumulate_krv(x) || x->opcode == SCM_CMB_FMUL) && isSample(y))
            return 0;
        const u32 yop = scmCmbOp_krv(y);
        // Most refusals below concern a result of x that feeds a TEX instruction, and a PREALU
        // producer is exempt from them.
        const bool prealu = x->staticType == SCM_STAGE_PREALU;
        if (r->combo[c + 1].unit == SCM_UNIT_TEX) {
            // The low bit of the operation picks the operand that counts: for 0x1120 it is source
            // 0, for 0x1121 source 1.
            if (yop >= 0x1120 && yop <= 0x113F) {
                const bool s0 = readsResultOf(y->src[0], x), s1 = readsResultOf(y->src[1], x);
                if ((yop & 1u) == 0 && s0 && !prealu)
                    return 0;
                // For odd operations, reading x in both operands is refused even when x is PREALU.
                if ((yop & 1u) == 1 && ((s1 && !prealu) || (s0 && s1)))
                    return 0;
            } else if (yop >= 0x1180 && yop <= 0x11B0 && readsResultOf(y->src[0], x) && !prealu) {
                return 0;
            }
        }
        // Holds at every boundary whatever the units are, and comes before the plain-variant exit
        // so that it binds that variant too.
        if (isBitfieldOrSets(y) || scmCmbIsTwoReg_krv(x))
            return 0;
    }
    if (plainVariant(sh))
        return 1;
    // With two combos u2 is a filler 0; the rules that use it test for three combos first.
    const u32 u0 = r->combo[0].unit, u1 = r->combo[1].unit, u2 = n > 2 ? r->combo[2].unit : 0u;
    if (n == 3 && u0 == SCM_UNIT_CLD) {
        if (u1 == SCM_UNIT_ALU && u2 == SCM_UNIT_SFU && comboReadsKind(r, 2, SCM_MK_CC))
            return 0;
        if (u1 == SCM_UNIT_SFU && u2 == SCM_UNIT_ALU && (comboReadsKind(r, 1, SCM_MK_CC) || comboReadsKind(r, 2, SCM_MK_CC)))
            return 0;
    }
    if (n == 2 && u0 == SCM_UNIT_SFU && u1 == SCM_UNIT_ALU && comboReadsKind(r, 1, SCM_MK_IFWD))
        return 0;
    const MIR_INST_KRV* head0 = firstOf(r, 0);
    const MIR_INST_KRV* head1 = firstOf(r, 1);
    // A leading CLD that writes CC, followed by an accumulate, restricts how the chain may end.
    // With two combos no branch may close it; with three, a closing branch is refused only if its
    // combo reads IFWD.
    if (u0 == SCM_UNIT_CLD && head0 != nullptr && head0->dstKind == SCM_MK_CC && head1 != nullptr &&
        scmCmbIsAccumulate_krv(head1)) {
        if (n == 2 && lastOf(r, 1) != nullptr && scmCmbIsBranchClass_krv(lastOf(r, 1)))
            return 0;
        if (n == 3 && lastOf(r, 2) != nullptr && scmCmbIsBranchClass_krv(lastOf(r, 2)) &&
            comboReadsKind(r, 2, SCM_MK_IFWD))
            return 0;
    }
    // Accumulates and two-register instructions must lie in the first combo, or up to the end of
    // the second when a CLD leads. With the CLD at member 0 and combo 1 covering members 1 and 2,
    // the scan starts at member 3.
    const u32 from = r->combo[u0 == SCM_UNIT_CLD ? 1 : 0].lastInst + 1u;
    for (u32 i = from; i < r->instCount && i < 4; ++i)
        if (scmCmbIsAccumulate_krv(r->inst[i]) || scmCmbIsTwoReg_krv(r->inst[i]))
            return 0;
    // Finds the first combo headed by an early stage (PREALU, BYPBIT, or BYPMOV other than CLD)
    // and checks that one alone; the break at the bottom leaves later ones unexamined.
    for (u32 c = 0; c < n; ++c) {
        const MIR_INST_KRV* h = firstOf(r, c);
        if (h == nullptr)
            continue;
        const u32 st = h->staticType;
        if (!(st == SCM_STAGE_PREALU || st == SCM_STAGE_BYPBIT || (st == SCM_STAGE_BYPMOV && !scmCmbIsCld_krv(h))))
            continue;
        for (u32 d = c + 1; d < n; ++d)
            for (u32 i = r->combo[d].firstInst; i <= r->combo[d].lastInst; ++i) {
                const MIR_INST_KRV* m = memberAt(r, i);
                if (m == nullptr)
                    continue;
                bool reads = false;
                for (u32 k = 0; k < 3; ++k)
                    reads = reads || (scmCmbReads_krv(m, k) && readsResultOf(m->src[k], h));
                // The result of such a head may be read in later combos only by SFU or TEX units.
                if (reads && r->combo[d].unit != SCM_UNIT_SFU && r->combo[d].unit != SCM_UNIT_TEX)
                    return 0;
            }
        if (lastOf(r, c) != nullptr && scmCmbIsAccumulate_krv(lastOf(r, c)))
            return 0;
        break;
    }
    // Operation 0x1F18 is accepted only as member 0, which is why the scan starts at 1.
    for (u32 i = 1; i < r->instCount && i < 4; ++i)
        if (scmCmbOp_krv(r->inst[i]) == 0x1F18)
            return 0;
    // A leading CLD is not counted, so both three combos without it and four with it reach the
    // three-unit rules.
    const u32 lead = u0 == SCM_UNIT_CLD ? 1u : 0u;
    if (n - lead == 3)
        return threeUnitChain(sh, r, lead, lead + 1, lead + 2);
    return 1;
}

u32 scmCheckInstructionPredicateLimitation_krv(SCM_SHADER_INFO_KRV* sh, COMBINE_INFO_KRV_tag* r,
                                               COMBINE_CREATE_PARAM_tag* cp) {
    // Returns 1 when the guards can live together. With cp it tests one producer and consumer
    // pair, without cp every forward inside the record.
    if (r == nullptr)
        return 1;
    const bool plain = plainVariant(sh);
    const u32 n = r->comboCount < 4 ? r->comboCount : 4;
    u32 reg = n > 0 ? r->combo[0].predReg : SCM_COMBINE_NONE, mode = n > 0 ? r->combo[0].predMode : 0u;
    // All guarded combos must agree on register and mode. Unguarded ones are skipped, and outside
    // the plain variant so are TEX combos after the first. If combo 1 uses register 4 with mode 0
    // and ALU combo 2 register 4 with mode 1, the record is refused.
    for (u32 c = 1; c < n; ++c) {
        if (!plain && r->combo[c].unit == SCM_UNIT_TEX)
            continue;
        if (r->combo[c].predReg == SCM_COMBINE_NONE)
            continue;
        if (reg == SCM_COMBINE_NONE) {
            reg = r->combo[c].predReg;
            mode = r->combo[c].predMode;
        } else if (r->combo[c].predReg != reg || r->combo[c].predMode != mode) {
            return 0;
        }
    }
    // Inside a guarded combo each predicated member must carry exactly the combo's guard;
    // unpredicated members are accepted.
    for (u32 c = 0; c < n; ++c) {
        if (r->combo[c].predReg == SCM_COMBINE_NONE)
            continue;
        for (u32 i = r->combo[c].firstInst; i <= r->combo[c].lastInst; ++i) {
            const MIR_INST_KRV* m = memberAt(r, i);
            if (m != nullptr && scmCmbPredicated_krv(m) &&
                (m->pred[SCM_PRED_GUARD].reg != r->combo[c].predReg || m->pred[SCM_PRED_GUARD].negate != r->combo[c].predMode))
                return 0;
        }
    }
    // A record with an indexed access may not write a predicate register in any member.
    if (r->indexAccessCount >= 1)
        for (u32 i = 0; i < r->instCount && i < 4; ++i)
            if ((r->inst[i]->opcode & SCM_EUA_DST) && r->inst[i]->dstKind == SCM_MK_P)
                return 0;
    if (cp == nullptr) {
        // The post-decrement in the condition lets the unsigned index run down to 0 without
        // wrapping.
        for (u32 i = r->instCount; i-- > 0;) {
            MIR_INST_KRV* m = memberAt(r, i);
            for (u32 k = 0; m != nullptr && k < 3; ++k) {
                if (!scmCmbReads_krv(m, k))
                    continue;
                const MIR_INST_KRV* p = scmGetForwardDataFrom_krv(r, m, k);
                // A predicated producer may forward only to a consumer under the same predicate,
                // since otherwise the consumer could run when no value was produced. An
                // unpredicated producer passes here.
                if (p != nullptr && scmCmbPredicated_krv(p) && !scmCmbSamePredicate_krv(p, m))
                    return 0;
            }
        }
        return 1;
    }
    // A parameter block with no register chosen describes no dependence, so it passes.
    if (cp->regNum == SCM_COMBINE_NONE || cp->producer == nullptr || cp->consumer == nullptr)
        return 1;
    const MIR_INST_KRV* p = cp->producer;
    const MIR_INST_KRV* c = cp->consumer;
    if (scmCmbPredicated_krv(p) && !scmCmbSamePredicate_krv(p, c))
        return 0;
    const u32 cop = scmCmbOp_krv(c), pop = scmCmbOp_krv(p);
    // On the plain variant the opposite mix is also refused for some consumers: the producer runs
    // unconditionally while the predicated consumer is a global memory access, an emission or in
    // the 0x0F00 group.
    if (plain && !scmCmbPredicated_krv(p) && scmCmbPredicated_krv(c) &&
        ((cop >= 0x0F00 && cop <= 0x0FFF) || scmDagIsGlobalMem_krv(cop) || scmCmbIsEmission_krv(c)))
        return 0;
    if (cp->fwdKind == SCM_MK_IFWD && pop >= 0x1400 && pop <= 0x1441 && cop >= 0x0D00 && cop <= 0x0DFF &&
        scmCmbPredicated_krv(c) && c->pred[SCM_PRED_GUARD].reg != 6148u)
        return 0;
    return 1;
}

u32 scmCheckRepeatCountLimitation_krv(SCM_SHADER_INFO_KRV* sh, COMBINE_INFO_KRV_tag* r, COMBINE_CREATE_PARAM_tag* cp) {
    if (r == nullptr)
        return 1;
    // SCM_COMBINE_NONE in place of a source index asks for the count of the instruction; the last
    // loop of this function passes a real source index.
    auto rc = [&](MIR_INST_KRV* m) { return scmGetRealRepeatCount_krv(sh, m, SCM_COMBINE_NONE); };
    const u32 n = r->comboCount < 4 ? r->comboCount : 4;
    u32 firstAlu = SCM_COMBINE_NONE, lastSegmented = SCM_COMBINE_NONE;
    for (u32 c = 0; c < n; ++c) {
        const COMBINE_COMBO_KRV& k = r->combo[c];
        if (k.unit != SCM_UNIT_ALU)
            continue;
        if (firstAlu == SCM_COMBINE_NONE)
            firstAlu = c;
        // A combo count of SCM_COMBINE_NONE marks a combo split in segments. Members of segment 0
        // must share its count and segment 1 must not repeat: counts 3 and 0 pass, 3 and 3 fail.
        if (k.repeatCount == SCM_COMBINE_NONE) {
            lastSegmented = c;
            for (u32 s = 0; s < k.segmentCount && s < 2; ++s)
                for (u32 i = k.segment[s].firstInst; i <= k.segment[s].lastInst && i < 4; ++i) {
                    MIR_INST_KRV* m = memberAt(r, i);
                    if (m == nullptr)
                        continue;
                    if (s == 0 ? rc(m) != k.segment[0].repeatCount : (k.segment[s].repeatCount != 0 || rc(m) != 0))
                        return 0;
                }
            continue;
        }
        MIR_INST_KRV* head = memberAt(r, k.firstInst);
        MIR_INST_KRV* tail = memberAt(r, k.lastInst);
        // Outside the plain variant, a BYPMOV head may repeat more often than the members after
        // it.
        const bool relaxed = !plainVariant(sh) && head != nullptr && head->staticType == SCM_STAGE_BYPMOV &&
                             !scmCmbIsCld_krv(head);
        for (u32 i = k.firstInst; i <= k.lastInst; ++i) {
            MIR_INST_KRV* m = memberAt(r, i);
            if (m == nullptr)
                continue;
            if (relaxed && m != head) {
                // The members after the head must equal the tail and not exceed the head. Head 3
                // followed by 1 and 1 passes; head 0 followed by 1 fails.
                if (rc(m) > rc(head) || rc(m) != rc(tail))
                    return 0;
            } else if (!relaxed && rc(m) != k.repeatCount) {
                return 0;
            }
        }
    }
    // When a segmented ALU combo is not the first ALU combo and its first segment repeats, the
    // second segment may not read IFWD.
    if (lastSegmented != SCM_COMBINE_NONE && lastSegmented != firstAlu) {
        const COMBINE_COMBO_KRV& k = r->combo[lastSegmented];
        if (k.segmentCount == 2 && k.segment[0].repeatCount != 0)
            for (u32 i = k.segment[1].firstInst; i <= k.segment[1].lastInst && i < 4; ++i)
                if (memberAt(r, i) != nullptr && readsKind(memberAt(r, i), SCM_MK_IFWD))
                    return 0;
    }
    if (cp == nullptr) {
        for (u32 i = 0; i < r->instCount && i < 4; ++i) {
            MIR_INST_KRV* m = r->inst[i];
            for (u32 k = 0; k < 3; ++k) {
                if (!scmCmbReads_krv(m, k))
                    continue;
                MIR_INST_KRV* p = scmGetForwardDataFrom_krv(r, m, k);
                if (p == nullptr)
                    continue;
                // An accumulate can feed only a consumer that does not repeat; for other forwards
                // both counts must be equal.
                if (scmCmbIsAccumulate_krv(p) ? rc(m) != 0 : rc(p) != rc(m))
                    return 0;
            }
        }
        return 1;
    }
    if (cp->regNum == SCM_COMBINE_NONE || cp->producer == nullptr || cp->consumer == nullptr)
        return 1;
    MIR_INST_KRV* p = cp->producer;
    MIR_INST_KRV* c = cp->consumer;
    const u32 rp = rc(p), rcons = rc(c);
    if (scmCmbIsAccumulate_krv(p))
        return rcons == 0 ? 1 : 0;
    // A CLD that does not repeat may feed a repeating consumer over CC if each operand reading it
    // is broadcast. Without that bit the operand would step to the next channel on each repeat,
    // where this producer wrote nothing.
    if (scmCmbIsCld_krv(p) && cp->fwdKind == SCM_MK_CC && rp == 0 && rcons != 0) {
        for (u32 k = 0; k < 3; ++k)
            if (scmCmbReads_krv(c, k) && c->src[k].kind == cp->regKind && c->src[k].regNum == cp->regNum &&
                !(c->src[k].chanBits & SCM_CHAN_BROADCAST))
                return 0;
        return 1;
    }
    if (rp != rcons)
        return 0;
    // Equal counts are not enough: each operand marked in srcMask must itself repeat. The mask
    // therefore has to be filled before this check runs.
    if (rp != 0 && rcons != 0)
        for (u32 k = 0; k < 3; ++k)
            if ((cp->srcMask >> k & 1u) && scmGetRealRepeatCount_krv(sh, c, k) == 0)
                return 0;
    return 1;
}

u32 scmCheckResourceAccessLimitation_krv(SCM_SHADER_INFO_KRV* sh, COMBINE_INFO_KRV_tag* r,
                                         COMBINE_CREATE_PARAM_tag* param) {
    (void)param;
    if (r == nullptr)
        return 1;
    const u32 n = r->comboCount < 4 ? r->comboCount : 4;
    for (u32 c = 0; c < n; ++c) {
        const COMBINE_COMBO_KRV& k = r->combo[c];
        if (k.unit == SCM_UNIT_ALU) {
            // Limits of one ALU combo: two register reads and one write each of register,
            // predicate, LPC and forward path.
            if (i32(k.regReads) > 2 || i32(k.regWrites) > 1 || i32(k.predWrites) > 1 || i32(k.lpcWrites) > 1 ||
                i32(k.fwdWrites) > 1)
                return 0;
            const MIR_INST_KRV* last = memberAt(r, k.lastInst);
            // A combo ending in a branch cannot share the record with an indexed access.
            if (last != nullptr && (last->opcode & SCM_EUA_BRANCH) && r->indexAccessCount != 0)
                return 0;
        }
        // With an indexed access, a TEX combo passes only if it ends in an emission and the upper
        // half of the version token is neither 0xFFFF nor 0xFFF8.
        if (k.unit == SCM_UNIT_TEX && r->indexAccessCount >= 1) {
            const MIR_INST_KRV* last = memberAt(r, k.lastInst);
            const u32 type = sh->versionToken >> 16;
            if (last == nullptr || !scmCmbIsEmission_krv(last) || type == 0xFFFFu || type == 0xFFF8u)
                return 0;
        }
    }
    // Reads and writes of the whole record share one budget of five: four reads and one write
    // pass, four and two do not.
    return r->regReadCount + r->regWriteCount < 6 ? 1 : 0;
}

u32 scmCheckWARConflictLimitation_krv(SCM_SHADER_INFO_KRV* sh, COMBINE_INFO_KRV_tag* r, COMBINE_CREATE_PARAM_tag* cp) {
    (void)r;
    // Only a forward over IFWD or SFWD into a consumer with a destination can conflict. The
    // concern is that the merged pair works channel by channel, so the consumer may overwrite a
    // register the producer has yet to read.
    if (cp == nullptr || (cp->fwdKind != SCM_MK_IFWD && cp->fwdKind != SCM_MK_SFWD) || cp->consumer == nullptr ||
        cp->producer == nullptr || !(cp->consumer->opcode & SCM_EUA_DST))
        return 1;
    MIR_INST_KRV* c = cp->consumer;
    MIR_INST_KRV* p = cp->producer;
    const u32 cop = scmCmbOp_krv(c), pop = scmCmbOp_krv(p);
    // Bit i says that the consumer writes channel i. All four are assumed unless the operation is
    // known to write fewer, which can only make the check stricter.
    u32 written = 0xFu;
    if (cop == 0x0802 || cop == 0x0882 || cop == 0x0883 || cop == 0x11A0 || cop == 0x11B0)
        written = 1u;
    else if (scmCmbIsTwoReg_krv(c))
        written = 3u;
    else if (cop == 0x1810 || cop == 0x1811 || cop == 0x1814 || cop == 0x1815 || cop == 0x1818 || cop == 0x1819 ||
             (cop >= 0x1880 && cop <= 0x18B0))
        written = (c->mirFlags2 >> 4) & 0xFu;
    else if (cop >= 0x0F00 && cop <= 0x0FFF)
        written = c->texWord & 0xFu;
    // These producers read the same register number on every channel, as if their operands were
    // broadcast. Clearing bit 1 makes the first test match both 0x0E00 and 0x0E02.
    const bool plainIndex = (pop & ~2u) == 0x0E00 || pop == 0x0400 ||
                            (pop >= 0x1001 && pop <= 0x1440 && pop != 0x112A && pop != 0x112B);
    // For these operations a channel mask in mirFlags says which channels of source 0 are read;
    // src1Masked does the same for source 1 with mirFlags2.
    const bool src0Masked = pop == 0x1800 || pop == 0x1801 || p->opcode == EU_OP_EMITCLR || scmDagIsGlobalMem_krv(pop) ||
                            (pop >= 0x0F00 && pop <= 0x0FFF && pop != 0x0FF0);
    const bool src1Masked = pop == 0x1812 || pop == 0x1813 || pop == 0x1816 || pop == 0x1817 || pop == 0x181A ||
                            pop == 0x181B || (pop >= 0x1880 && pop <= 0x18B0);
    // For a two-register producer without an encoded repeat, an auxValue of 1 is not taken as a
    // second channel to read.
    const u32 lastJ = (scmCmbIsTwoReg_krv(p) && p->auxValue == 1 && !(p->mirFlags & SCM_MIRF_REPEAT_ENCODED)) ? 0u
                                                                                                         : p->auxValue;
    for (u32 i = 0; i <= c->auxValue && i < 4; ++i) {
        if (!(written >> i & 1u))
            continue;
        // Channels wrap inside the aligned group of four: destination 6 at channel 3 gives 4 + (9
        // & 3), which is 5.
        const u32 reg = (c->dstReg & ~3u) + ((c->dstReg + i) & 3u);
        const u32 w = scmFindMirRegNoWeb_krv(sh, reg, c, 0);
        if (w == SCM_NONE)
            continue;
        // Only later channels matter, because the producer's reads for channel i and below are
        // done before the consumer writes channel i.
        for (u32 j = i + 1; j <= lastJ && j < 4; ++j)
            for (u32 k = 0; k < 3; ++k) {
                if (!scmCmbReads_krv(p, k) || p->src[k].kind != c->dstKind)
                    continue;
                if (k == 0 && src0Masked && !((p->mirFlags >> (SCM_MIRF_CHAN_SHIFT + j)) & 1u))
                    continue;
                if (k == 1 && src1Masked && !((p->mirFlags2 >> (4 + j)) & 1u))
                    continue;
                const u32 num = p->src[k].regNum;
                const bool plainNum = (p->src[k].chanBits & SCM_CHAN_BROADCAST) || plainIndex;
                const u32 at = plainNum ? num : (num & ~3u) + ((num + j) & 3u);
                // Sharing a web means sharing storage. If the consumer writes register 4 on
                // channel 0 and the producer steps from register 7, its channel 1 read is 4 + (8 &
                // 3), again 4, so the merge is refused when the webs agree.
                if (scmFindMirRegNoWeb_krv(sh, at, p, 1) == w)
                    return 0;
            }
    }
    return 1;
}
