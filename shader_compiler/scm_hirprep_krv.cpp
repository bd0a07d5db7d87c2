// HIR pre-processing: the folding passes, the facts later stages read
// (relative addressing, constant usage, declared inputs and outputs), the
// IF-to-MOVC and MOVC-AND rewrites, the register-file estimate, and the HIR
// list helpers the pre-processing passes share.

#include <cstring>

#include "scm_condprop.h"
#include "scm_hirprep.h"
#include "scm_regmap.h"
#include "scm_stages.h"
#include "vog_format.h"

// ---------------------------------------------------------------------------
// HIR list helpers.
// ---------------------------------------------------------------------------
INSTR_DESCRIPTOR* scmHirFirst_krv(SCM_SHADER_INFO_KRV* shader) {
    if (shader->hirBase == nullptr || scmGetElementCount_krv(&shader->hirPool) == 0)
        return nullptr;
    INSTR_DESCRIPTOR* h = shader->hirBase;
    // Something inserted before the recorded head, or the head itself unlinked.
    while (h->prev != nullptr && h->prev->next == h)
        h = h->prev;
    // A recorded head that was unlinked still points at its successor, but the successor no longer
    // points back; the walk moves on to the live list.
    while (h->prev == nullptr && h->next != nullptr && h->next->prev != h)
        h = h->next;
    shader->hirBase = h;
    return h;
}

void scmHirUnlink_krv(SCM_SHADER_INFO_KRV* shader, INSTR_DESCRIPTOR* inst) {
    if (inst == nullptr)
        return;
    // The base moves on before the delete, while inst->next can still be read.
    if (shader->hirBase == inst)
        shader->hirBase = inst->next;
    scmDeleteHirInstNoRoutine_krv(shader, inst);
}

// Takes an instruction from the pool and links it after the given one, or at the head of the list
// when after is null. Returns null with the list unchanged if the pool gives none.
INSTR_DESCRIPTOR* scmHirNewAfter_krv(SCM_SHADER_INFO_KRV* shader, INSTR_DESCRIPTOR* after, u32 opcode) {
    INSTR_DESCRIPTOR* h = scmGetHirInstFromFree_krv(shader);
    if (h == nullptr)
        return nullptr;
    h->opcode = opcode;
    if (after != nullptr) {
        h->prev = after;
        h->next = after->next;
        if (after->next != nullptr)
            after->next->prev = h;
        after->next = h;
    } else {
        // The true head is looked up first, because hirBase may lag behind earlier edits.
        INSTR_DESCRIPTOR* first = scmHirFirst_krv(shader);
        h->next = first;
        if (first != nullptr)
            first->prev = h;
        shader->hirBase = h;
    }
    return h;
}

// The reverse of the packing: 0xE4 unpacks to 0, 1, 2, 3.
void scmHirUnpackSwizzle_krv(u32 packed, u32 swizzle[4]) {
    for (u32 c = 0; c < 4; ++c)
        swizzle[c] = (packed >> (2 * c)) & 3u;
}

// ---------------------------------------------------------------------------
// Constant usage.
// ---------------------------------------------------------------------------
namespace {

// Each register owns four bits, eight registers share a word and sixteen a group. For c37 that is
// group 2, r = 5, word 0 and bits 20 to 23.
u32 markConstant(SCM_SHADER_INFO_KRV* shader, u32 reg) {
    if (reg >= SCM_FLOAT_CONST_REGS)
        return 0;
    SCM_CONST_GROUP_KRV* g = &shader->constGroups[reg / 16];
    u32 r = reg & 15u;
    u32& word = g->usedMask[r / 8];
    u32 bits = 0xFu << (4 * (r & 7u));
    // The count rises only when some of the four bits were still clear, so a register marked twice
    // counts once.
    if ((word & bits) != bits)
        shader->constUsedCount += 1;
    word |= bits;
    return 1;
}

}  // namespace

// A matrix opcode reads its second source as consecutive registers, and rows is the number beyond
// the first: M4X4 with c10 marks c10 to c13. Returns 0 when a register lies past the constant
// file.
u32 scmSetConstantUsemask_krv(SCM_SHADER_INFO_KRV* shader, u32 reg, u32 opcode, u32 source) {
    u32 rows = 0;
    if (source == 1) {
        switch (opcode) {
        case SCM_HOP_M4X4: case SCM_HOP_M3X4: rows = 3; break;
        case SCM_HOP_M4X3: case SCM_HOP_M3X3: rows = 2; break;
        case SCM_HOP_M3X2: rows = 1; break;
        default: break;
        }
    }
    // Testing reg alone first keeps reg + rows from wrapping. The whole range is checked before
    // anything is marked, so a refused matrix leaves no partial marks.
    if (reg >= SCM_FLOAT_CONST_REGS || reg + rows >= SCM_FLOAT_CONST_REGS)
        return 0;
    for (u32 k = 0; k <= rows; ++k)
        markConstant(shader, reg + k);
    return 1;
}

// ---------------------------------------------------------------------------
// Register-file estimate.
// ---------------------------------------------------------------------------
i32 scmEstimateCRFs_krv(SCM_COMPILERINFO_KRV* ci, SCM_SHADER_INFO_KRV* shader) {
    SCM_COMPILE_STATE_KRV* s = shader->compileState;
    if (s == nullptr)
        return SCM_OK;
    // This API version has its own counting and a limit of 256 instead of 64.
    const bool a = ci != nullptr && ci->apiVersion == 0x40000u;
    u64 e = 0, x = 0;
    // The sums are 64 bits wide and held at this cap, so huge declared counts can't wrap and the
    // cast to u32 at the end loses nothing.
    const u64 cap = 0xFFFFFFFFull;
    if (scmIsDx10Program_krv(shader)) {
        for (INSTR_DESCRIPTOR* h = scmHirFirst_krv(shader); h != nullptr; h = h->next) {
            if (h->opcode == SCM_HOP_DCL_TEMPS) {
                // imm[0] is the declared number of temporaries, and each counts 4. Under the
                // special API version a declaration counts a flat 16 instead.
                e += a ? 16u : 4ull * h->src[0].imm[0];
            } else if (a && h->opcode == SCM_HOP_DCL_INDEXABLE_TEMP) {
                x += 4ull * h->dst[0].regNum;
                e += x;
            }
            if (e > cap)
                e = cap;
            if (x > cap)
                x = cap;
        }
    } else {
        // One bit per component of the first 16 temporaries, which exactly fills 64 bits; the
        // regNum < 16 test keeps the shift in range.
        u64 seen = 0;
        for (INSTR_DESCRIPTOR* h = scmHirFirst_krv(shader); h != nullptr; h = h->next) {
            if ((h->operandMask & SCM_OPMASK_DST0) && h->dst[0].regKind == SCM_HK_TEMP && h->dst[0].regNum < 16) {
                for (u32 c = 0; c < 4; ++c) {
                    u64 bit = 1ull << (4 * h->dst[0].regNum + c);
                    if ((h->dst[0].writeMask & (1u << c)) && !(seen & bit)) {
                        seen |= bit;
                        // A component counts 2 at its first write only: writing r0.xy and then
                        // r0.xyz adds 4 and then 2.
                        e += 2;
                    }
                }
            }
            if (h->opcode == SCM_HOP_DCL9 &&
                (h->dst[0].regKind == SCM_HK_INPUT || h->dst[0].regKind == SCM_HK_ADDR_TEXTURE))
                e += 4;
        }
    }
    s->crfEstimate = static_cast<u32>(e);
    if (e > 63)
        s->stateFlags |= SCM_STF_CRF_OVER_63;
    // Returning here also keeps 64 - e below from wrapping. An estimate of 64 gets past this test
    // and leaves a budget of 0, while 40 leaves (64 - 40) / 4 = 6.
    if (e > (a ? 256u : 64u)) {
        s->xArrayRegBudget = 0;
        return SCM_OK;
    }
    // The budget is a quarter of the array total and stops at 64, which is what a total of 256
    // gives.
    if (a)
        s->xArrayRegBudget = x <= 256u ? static_cast<u32>(x / 4) : 64u;
    else
        s->xArrayRegBudget = static_cast<u32>((64u - e) / 4);
    return SCM_OK;
}

// ---------------------------------------------------------------------------
// Rewrites.
// ---------------------------------------------------------------------------
namespace {

u32 popcount4(u32 m) { return static_cast<u32>(__builtin_popcount(m & 15u)); }

// Instructions that may run whatever the branch: one destination, no side
// effect, not a sample, none of the opcodes with two results or memory writes.
bool speculable(const INSTR_DESCRIPTOR* h) {
    // Both branches of a rewritten IF run every time, so whatever is accepted here must do no harm
    // when its branch was not taken.
    switch (h->opcode) {
    case 37: case SCM_HOP_IMUL: case SCM_HOP_SINCOS: case SCM_HOP_UDIV: case SCM_HOP_UMUL: case SCM_HOP_SWAPC:
    case SCM_HOP_EXT_640: case SCM_HOP_EXT_675:
        return false;
    default:
        break;
    }
    if (h->opcode >= SCM_HOP_IMM_ATOMIC_FIRST && h->opcode <= SCM_HOP_IMM_ATOMIC_LAST)
        return false;
    if (scmIsSampleInstruction_krv(h) || !(h->operandMask & SCM_OPMASK_DST0))
        return false;
    // The decoder table has the last word: an opcode without a row, or whose row doesn't list
    // exactly one destination, is refused.
    const DECODE_INSTR_KRV_tag* row = nullptr;
    return scmGetDX10DecoderEntry_krv(&row, h->opcode) == SCM_OK && row != nullptr && row->numDst == 1;
}

VSSOURCE_tag tempSource(u32 kind, u32 reg) {
    VSSOURCE_tag s;
    std::memset(&s, 0, sizeof(s));
    s.regKind = kind;
    s.regNum = reg;
    for (u32 c = 0; c < 4; ++c)
        s.swizzle[c] = c;   // channel c of the temporary for result channel c
    return s;
}

// IF X ELSE Y ENDIF, X and Y writing the same temporary: X and Y write fresh
// temporaries and the ENDIF becomes a MOVC choosing between them. Returns the
// instruction after the removed IF (the walk goes on there), or null.
INSTR_DESCRIPTOR* ifToMovc(SCM_SHADER_INFO_KRV* sh, INSTR_DESCRIPTOR* iff) {
    // The masked field moves in steps of 128, so this accepts just the values 0 and 128, the two
    // forms of the test.
    if (iff->opcode != SCM_HOP_IF || (iff->control & 0x380u) > 128u)
        return nullptr;
    // Each branch must hold exactly one instruction. A null carries through the chain, so testing
    // end alone covers a list that stops early.
    INSTR_DESCRIPTOR* x = iff->next;
    INSTR_DESCRIPTOR* els = x != nullptr ? x->next : nullptr;
    INSTR_DESCRIPTOR* y = els != nullptr ? els->next : nullptr;
    INSTR_DESCRIPTOR* end = y != nullptr ? y->next : nullptr;
    if (end == nullptr || els->opcode != SCM_HOP_ELSE || end->opcode != SCM_HOP_ENDIF)
        return nullptr;
    if (!speculable(x) || !speculable(y))
        return nullptr;
    const VSDESTINATION_tag& dx = x->dst[0];
    const VSDESTINATION_tag& dy = y->dst[0];
    // Both branches must write the same channels of the same register. With different masks, the
    // MOVC would overwrite a channel that the chosen branch leaves alone. Result modifiers, shifts
    // and relative destinations are refused as well.
    if (dx.regKind != SCM_HK_TEMP || dy.regKind != dx.regKind || dy.regNum != dx.regNum ||
        dy.arrayIndex != dx.arrayIndex || dy.writeMask != dx.writeMask || (dx.writeMask & 15u) == 0 ||
        dx.resultMod != 0 || dy.resultMod != 0 || dx.shift != 0 || dy.shift != 0 || dx.relative || dy.relative)
        return nullptr;

    // Two fresh temporaries keep the branches apart, since each may read the old value of the
    // target. r0 = r0 + 1 ELSE r0 = r0 * 2 becomes t1 = r0 + 1, t2 = r0 * 2, r0 = c ? t1 : t2.
    const u32 tx = scmNextTmpRegNo_krv(sh);
    const u32 ty = scmNextTmpRegNo_krv(sh);
    // This has to be a copy taken before the renaming, because dx refers to x->dst[0], whose
    // register number changes on the next line.
    const VSDESTINATION_tag result = dx;
    x->dst[0].regNum = tx;
    y->dst[0].regNum = ty;

    const bool nonzero = (iff->control & 0x380u) == 128u;
    // Reusing the ENDIF puts the MOVC after both branches without taking a new instruction from
    // the pool.
    end->opcode = SCM_HOP_MOVC;
    end->operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0) | SCM_OPMASK_SRC(1) | SCM_OPMASK_SRC(2);
    end->control = 0;
    std::memset(end->dst, 0, sizeof(end->dst));
    std::memset(end->src, 0, sizeof(end->src));
    end->dst[0] = result;
    // The condition moves over together with its index operands, while the IF is still linked.
    // Reading it later is fine because the branches now write only fresh temporaries.
    end->src[0] = iff->src[0];
    end->src[SCM_HIR_SLOT_REL_LAST] = iff->src[SCM_HIR_SLOT_REL_LAST];
    end->src[SCM_HIR_SLOT_REL_FIRST] = iff->src[SCM_HIR_SLOT_REL_FIRST];
    // MOVC takes source 1 when the condition is nonzero. An IF that tests for zero therefore gets
    // the two temporaries swapped.
    end->src[1] = tempSource(result.regKind, nonzero ? tx : ty);
    end->src[2] = tempSource(result.regKind, nonzero ? ty : tx);
    // Unlinking comes last, since iff was still being read above. Afterwards x, y and the MOVC
    // follow one another.
    scmHirUnlink_krv(sh, iff);
    scmHirUnlink_krv(sh, els);
    return x;
}

u32 immRead(const VSSOURCE_tag& s, u32 channel) { return s.imm[s.swizzle[channel] & 3u]; }

// MOVC t.w, c, 0, ~0 then AND d, t.w, m: t is 0 or all ones, so the AND is
// MOVC d, t.w, m, 0. Only that provably equal form is rewritten.
void movcThenAnd(INSTR_DESCRIPTOR* movc) {
    INSTR_DESCRIPTOR* a = movc->next;
    // Only an AND directly behind the MOVC is considered, so nothing can change the sources in
    // between.
    if (movc->opcode != SCM_HOP_MOVC || a == nullptr || a->opcode != SCM_HOP_AND)
        return;
    const VSDESTINATION_tag& t = movc->dst[0];
    if (!(movc->operandMask & SCM_OPMASK_DST0) || t.regKind != SCM_HK_TEMP || t.relative || t.resultMod != 0 ||
        t.shift != 0 || popcount4(t.writeMask) != 1)
        return;
    // The mask was just shown to have exactly one bit, so the count of trailing zeros is defined
    // and gives the channel index.
    const u32 w = static_cast<u32>(__builtin_ctz(t.writeMask & 15u));
    if (popcount4(scmGetActiveChannelMaskForHirSrc_krv(movc, 0)) != 1)
        return;
    // With c = 0, t is all ones and the AND yields m; with c nonzero, t is 0 and so is the result.
    // The two constants must stand in this order for the rewrite to hold.
    const VSSOURCE_tag& zero = movc->src[1];
    const VSSOURCE_tag& ones = movc->src[2];
    if (zero.regKind != SCM_HK_IMMEDIATE || zero.modifier != 0 || immRead(zero, w) != 0 ||
        ones.regKind != SCM_HK_IMMEDIATE || ones.modifier != 0 || immRead(ones, w) != 0xFFFFFFFFu)
        return;
    const VSSOURCE_tag& r = a->src[0];
    // The AND must read precisely the channel just written, unmodified and as its first source; t
    // as the second source is not matched. The modifier of m must be clear too.
    if (!(a->operandMask & SCM_OPMASK_SRC(0)) || !(a->operandMask & SCM_OPMASK_SRC(1)) || r.regKind != t.regKind ||
        r.regNum != t.regNum || r.index2 != t.arrayIndex || r.modifier != 0 || r.relFlags != 0 ||
        scmGetActiveChannelMaskForHirSrc_krv(a, 0) != (1u << w) || a->src[1].modifier != 0)
        return;
    // The AND changes in place: t becomes the condition, m already sits in source 1 and a zero
    // immediate becomes source 2. The first MOVC stays, as others may read t.
    a->opcode = SCM_HOP_MOVC;
    a->operandMask |= SCM_OPMASK_SRC(2);
    // MOVC selects per channel, so each result channel has to test the one channel that t was
    // written to.
    for (u32 c = 0; c < 4; ++c)
        a->src[0].swizzle[c] = w;
    VSSOURCE_tag z;
    std::memset(&z, 0, sizeof(z));
    z.regKind = SCM_HK_IMMEDIATE;
    for (u32 c = 0; c < 4; ++c)
        z.swizzle[c] = c;
    a->src[2] = z;
    // Source 2 was unused until now, so its index slots are cleared to keep old contents from
    // counting as operands.
    std::memset(&a->src[SCM_HIR_SLOT_REL_LAST + 2], 0, sizeof(VSSOURCE_tag));
    std::memset(&a->src[SCM_HIR_SLOT_REL_FIRST + 2], 0, sizeof(VSSOURCE_tag));
}

// The x# record of an indexable-temporary array, or null.
SCM_XSHARP_INFO_KRV* xsharp(SCM_SHADER_INFO_KRV* sh, u32 array) {
    // Array numbers are offset by xSharpBase in the record table. compileState is not checked
    // here; scmHirPreProcess_krv returns early without one.
    return scmGetXSharpInfo_krv(sh, array + sh->compileState->xSharpBase);
}

// Facts of one instruction: relative writes and reads, constant usage.
i32 recordFacts(SCM_SHADER_INFO_KRV* sh, INSTR_DESCRIPTOR* h) {
    const bool hull = scmShaderType_krv(sh) == SCM_TYPE_HULL;
    for (u32 d = 0; d < 2; ++d) {
        const VSDESTINATION_tag& dst = h->dst[d];
        // Destination 0 counts only when the operand mask has it, while destination 1 is judged by
        // its relative flag alone.
        if (!dst.relative || (d == 0 && !(h->operandMask & SCM_OPMASK_DST0)))
            continue;
        if (dst.regKind == SCM_HK_INDEXABLE_TEMP) {
            SCM_XSHARP_INFO_KRV* x = xsharp(sh, dst.arrayIndex);
            if (x == nullptr) {
                OS_PRINT(1, "scm: write to undeclared indexable temporary x%u\n", dst.arrayIndex);
                return SCM_E_NOTSUPPORTED;
            }
            x->flags |= SCM_XSF_REG_CANDIDATE;
        } else if (!hull) {
            // Hull shaders don't raise this flag.
            sh->shaderFlags |= SCM_SHF_DST_RELATIVE;
        }
    }
    for (u32 i = 0; i < SCM_HIR_SOURCES; ++i) {
        if (!(h->operandMask & SCM_OPMASK_SRC(i)))
            continue;
        const VSSOURCE_tag& src = h->src[i];
        if (!(src.relFlags & SCM_REL_RELATIVE)) {
            // The call both marks the register and checks its range, so a return of 0 means the
            // constant doesn't exist.
            if (src.regKind == SCM_HK_CONST && scmSetConstantUsemask_krv(sh, src.regNum, h->opcode, i) == 0) {
                OS_PRINT(1, "scm: float constant c%u is beyond the constant file\n", src.regNum);
                return SCM_E_NOTSUPPORTED;
            }
            continue;
        }
        if (src.regKind == SCM_HK_INDEXABLE_TEMP) {
            SCM_XSHARP_INFO_KRV* x = xsharp(sh, src.index2);
            if (x == nullptr) {
                OS_PRINT(1, "scm: read of undeclared indexable temporary x%u\n", src.index2);
                return SCM_E_NOTSUPPORTED;
            }
            x->flags |= SCM_XSF_REG_CANDIDATE;
        } else if (src.regKind == SCM_HK_INPUT) {
            sh->shaderFlags |= SCM_SHF_INPUT_RELATIVE;
            if (src.relFlags & SCM_REL_FIRST_INDEX)
                sh->shaderFlags |= SCM_SHF_INPUT_FIRST_REL;
        } else if (src.regKind == SCM_HK_CONST) {
            // Which registers are read is unknown here, so none is marked; the pre-processing
            // marks the whole file after its walk.
            sh->shaderFlags |= SCM_SHF_CONST_RELATIVE;
        }
    }
    return SCM_OK;
}

bool relativeInputRead(const INSTR_DESCRIPTOR* h) {
    for (u32 i = 0; i < SCM_HIR_SOURCES; ++i) {
        if ((h->operandMask & SCM_OPMASK_SRC(i)) && h->src[i].regKind == SCM_HK_INPUT &&
            (h->src[i].relFlags & SCM_REL_RELATIVE))
            return true;
    }
    return false;
}

bool relativeOutputWrite(const INSTR_DESCRIPTOR* h) {
    for (u32 d = 0; d < 2; ++d) {
        if (h->dst[d].relative && h->dst[d].regKind != SCM_HK_INDEXABLE_TEMP &&
            (d == 1 || (h->operandMask & SCM_OPMASK_DST0)))
            return true;
    }
    return false;
}

// A folding pass's result as the pre-processing reports it.
i32 foldResult(SCM_SHADER_INFO_KRV* sh, u32 r) {
    if (r == 0)
        return SCM_OK;
    // A pass that marked the compile as not built reports "not supported", whatever value it
    // returned. Other nonzero results count as lack of memory.
    if (static_cast<i32>(r) == SCM_E_NOTSUPPORTED || (sh->compileStatus & SCM_STATUS_NOT_BUILT))
        return SCM_E_NOTSUPPORTED;
    return SCM_E_OUTOFMEMORY;
}

}  // namespace

// Folding runs first so that the estimate and the facts describe the final instructions. An error
// stops at once, with routineEstimate unwritten and earlier rewrites left in the list.
i32 scmHirPreProcess_krv(SCM_COMPILERINFO_KRV* ci, SCM_SHADER_INFO_KRV* sh, u32* routineEstimate) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr)
        return SCM_E_OUTOFMEMORY;
    const bool dx10 = scmIsDx10Program_krv(sh);
    i32 r = SCM_OK;

    // 1. Folding passes.
    if (dx10) {
        r = foldResult(sh, scmHIRConditionPropagation_krv(sh));
        if (r == SCM_OK && ((sh->optionFlags >> SCM_OPT_HIR_LOOP_UNFOLD) & 1u))
            r = foldResult(sh, static_cast<u32>(scmHIRLoopUnfolding_krv(sh)));
        if (r == SCM_OK && ((sh->optionFlags >> SCM_OPT_HIR_CONST_PROP) & 1u))
            r = foldResult(sh, static_cast<u32>(scmHIRConstantPropagation_krv(sh)));
    } else if ((sh->optionFlags >> SCM_OPT_HIR_LOOP_UNFOLD) & 1u) {
        r = foldResult(sh, static_cast<u32>(scmHIRLoopUnfolding_krv(sh)));
    }
    if (r != SCM_OK)
        return r;

    // 2. Register-file estimate.
    scmEstimateCRFs_krv(ci, sh);

    // 3. One walk: declarations, rewrites, facts.
    u32 estimate = 1, inputs = 0, outputs = 0;
    // The routine estimate starts at 1 for main and grows by one per label, so two labels give 3.
    const u32 label = dx10 ? SCM_HOP_LABEL : SCM_HOP_LABEL9;
    for (INSTR_DESCRIPTOR* h = scmHirFirst_krv(sh); h != nullptr;) {
        if (h->opcode == label)
            estimate++;
        if (dx10) {
            if (h->opcode == SCM_HOP_DCL_TEMPS) {
                s->xArrayTempTop = h->src[0].imm[0];
                s->crfGroupCount = h->src[0].imm[0];   // groups of the declared temporaries
            }
            else if (h->opcode >= SCM_HOP_DCL_INPUT && h->opcode <= SCM_HOP_DCL_INPUT_SIV)
                inputs |= 1u << (h->dst[0].regNum & 31u);
            else if (h->opcode >= SCM_HOP_DCL_OUTPUT && h->opcode <= SCM_HOP_DCL_OUTPUT_SIV)
                outputs |= 1u << (h->dst[0].regNum & 31u);
            // The IF no longer exists after a rewrite, so h must not be used before it is set to
            // the returned instruction. Each rewrite removes an IF, so resuming can't loop
            // forever.
            INSTR_DESCRIPTOR* resume = ifToMovc(sh, h);
            if (resume != nullptr) {
                h = resume;   // the branches' instructions are walked as well
                continue;
            }
            // This comes before the facts are recorded. The AND it changes lies ahead, so the walk
            // reaches it later in its new form.
            movcThenAnd(h);
        }
        r = recordFacts(sh, h);
        if (r != SCM_OK)
            return r;
        h = h->next;
    }

    // 4. Relative constant addressing: every float constant counts as used.
    if (sh->shaderFlags & SCM_SHF_CONST_RELATIVE) {
        // This must follow the walk, which raises the flag and counts single registers; the full
        // masks and total replace those counts.
        for (u32 g = 0; g < 16; ++g) {
            sh->constGroups[g].usedMask[0] = sh->constGroups[g].usedMask[1] = 0xFFFFFFFFu;
            sh->constGroups[g].flags |= SCM_CONSTGROUP_ALL_USED;
        }
        sh->constFlag = 1;
        sh->constUsedCount = SCM_FLOAT_CONST_REGS;
    }

    // 5. A vertex shader whose loop both writes outputs and reads inputs
    // through an index: the stage outputs are not emitted at the end of main.
    const u32 both = SCM_SHF_INPUT_RELATIVE | SCM_SHF_DST_RELATIVE;
    // Bits 0 and 31 must both be set on both sides, meaning that registers 0 and 31, taken modulo
    // 32, are declared as inputs and as outputs.
    if (dx10 && scmShaderType_krv(sh) == SCM_TYPE_VERTEX && (sh->shaderFlags & both) == both &&
        (inputs & 0x80000001u) == 0x80000001u && (outputs & 0x80000001u) == 0x80000001u) {
        u32 depth = 0;
        bool reads = false, writes = false;
        for (INSTR_DESCRIPTOR* h = scmHirFirst_krv(sh); h != nullptr; h = h->next) {
            if (h->opcode == SCM_HOP_LOOP) {
                depth++;
                continue;
            }
            if (h->opcode == SCM_HOP_ENDLOOP) {
                // The two facts belong to one outermost loop, nested loops included. A read in one
                // loop and a write in the next don't combine.
                if (depth > 0 && --depth == 0)
                    reads = writes = false;
                continue;
            }
            if (depth == 0)
                continue;
            reads = reads || relativeInputRead(h);
            writes = writes || relativeOutputWrite(h);
            if (reads && writes) {
                s->stateFlags |= SCM_STF_NO_STAGE_OUTPUTS;
                break;
            }
        }
    }

    // 6.
    if (routineEstimate != nullptr)
        *routineEstimate = estimate;
    return SCM_OK;
}

// ---------------------------------------------------------------------------
// Hull-shader phases as routines.
// ---------------------------------------------------------------------------
namespace {

// A list under construction. add overwrites both links of the instruction, so a caller walking the
// old list has to fetch next beforehand.
struct Chain {
    INSTR_DESCRIPTOR* head = nullptr;
    INSTR_DESCRIPTOR* tail = nullptr;
    void add(INSTR_DESCRIPTOR* h) {
        h->prev = tail;
        h->next = nullptr;
        if (tail != nullptr)
            tail->next = h;
        else
            head = h;
        tail = h;
    }
};

// Declarations found inside a phase go to main, ahead of the phase's CALL, instead of into the
// routine.
bool movedToMain(u32 op) {
    return op == SCM_HOP_DCL_INDEX_RANGE || (op >= SCM_HOP_DCL_INPUT && op <= SCM_HOP_DCL_INDEXABLE_TEMP) ||
           op == SCM_HOP_DCL_FORK_INSTANCES || op == SCM_HOP_DCL_JOIN_INSTANCES;
}

bool isPhase(u32 op) { return op >= SCM_HOP_HS_CONTROL_POINT_PHASE && op <= SCM_HOP_HS_JOIN_PHASE; }

// CALL and LABEL carry the same kind of operand, and the equal label number is what ties them
// together.
void setLabelOperand(INSTR_DESCRIPTOR* h, u32 label) {
    h->operandMask = SCM_OPMASK_SRC(0);
    h->src[0].regKind = SCM_HK_LABEL;
    h->src[0].regNum = label;
    for (u32 c = 0; c < 4; ++c)
        h->src[0].swizzle[c] = c;
}

// Fresh instructions taken before anything is relinked, so that running out
// of memory leaves the list as it was.
struct Spares {
    INSTR_DESCRIPTOR* list = nullptr;
    // There is no check for an empty list: the reservation made before the relinking has to cover
    // every take.
    INSTR_DESCRIPTOR* take(u32 opcode) {
        INSTR_DESCRIPTOR* h = list;
        list = h->next;
        h->next = h->prev = nullptr;
        h->opcode = opcode;
        return h;
    }
};

}  // namespace

i32 scmHirHsPhasesToRoutines_krv(SCM_COMPILERINFO_KRV* ci, SCM_SHADER_INFO_KRV* sh, u32* routineEstimate) {
    (void)ci;
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr || scmShaderType_krv(sh) != SCM_TYPE_HULL)
        return SCM_OK;
    INSTR_DESCRIPTOR* first = scmHirFirst_krv(sh);
    if (first == nullptr)
        return SCM_OK;
    // Without anything before the first label there is no main part to split.
    if (first->opcode == SCM_HOP_LABEL) {
        OS_PRINT(2, "scm: hull shader begins with a label; its phases stay in the main program\n");
        return SCM_OK;
    }
    // Count the phases before the first label.
    INSTR_DESCRIPTOR* rest = nullptr;
    u32 phases = 0, forks = 0;
    for (INSTR_DESCRIPTOR* h = first; h != nullptr; h = h->next) {
        if (h->opcode == SCM_HOP_LABEL) {
            rest = h;
            break;
        }
        if (isPhase(h->opcode))
            phases++;
        forks += h->opcode == SCM_HOP_HS_FORK_PHASE ? 1u : 0u;
    }
    if (phases == 0) {
        OS_PRINT(2, "scm: hull shader without phase instructions stays one routine\n");
        return SCM_OK;
    }
    // Fork labels count up from SCM_HS_LABEL_FORK, so more forks than this would run into the join
    // labels.
    if (forks > SCM_HS_LABEL_JOIN - SCM_HS_LABEL_FORK) {
        OS_PRINT(1, "scm: hull shader with %u fork phases refused\n", forks);
        return SCM_E_NOTSUPPORTED;
    }
    // A CALL, a LABEL and a RET per phase, one RET for main.
    Spares spares;
    // This is an upper bound: one control-point, two fork phases and one join phase reserve 3 * 4
    // + 1 = 13. A phase that already ends in RET uses one fewer.
    for (u32 i = 0; i < 3 * phases + 1; ++i) {
        INSTR_DESCRIPTOR* h = scmGetHirInstFromFree_krv(sh);
        if (h == nullptr)
            return SCM_E_OUTOFMEMORY;
        h->next = spares.list;
        spares.list = h;
    }

    Chain main, routines;
    bool inPhase = false;
    u32 phaseLabel = 0, fork = 0, join = 0, made = 0;
    // Ends the open phase, if there is one. The CALL lands in main where the phase stood, so main
    // runs the phases in their old order.
    auto closePhase = [&]() {
        if (!inPhase)
            return;
        INSTR_DESCRIPTOR* call = spares.take(SCM_HOP_CALL);
        setLabelOperand(call, phaseLabel);
        main.add(call);
        // A phase without a body has its LABEL as the tail and so still gets a RET.
        if (routines.tail == nullptr || routines.tail->opcode != SCM_HOP_RET)
            routines.add(spares.take(SCM_HOP_RET));
        inPhase = false;
    };
    auto openPhase = [&](u32 label) {
        INSTR_DESCRIPTOR* lab = spares.take(SCM_HOP_LABEL);
        setLabelOperand(lab, label);
        routines.add(lab);
        phaseLabel = label;
        inPhase = true;
        made++;
    };
    for (INSTR_DESCRIPTOR* h = first; h != nullptr && h != rest;) {
        // Read before add clears the link.
        INSTR_DESCRIPTOR* next = h->next;
        const u32 op = h->opcode;
        if (op == SCM_HOP_HS_CONTROL_POINT_PHASE) {
            closePhase();
            if (next != nullptr && next != rest && (next->opcode == SCM_HOP_HS_FORK_PHASE ||
                                                    next->opcode == SCM_HOP_HS_JOIN_PHASE)) {
                h = next;   // an empty control-point phase is dropped
                continue;
            }
            main.add(h);
            openPhase(SCM_HS_LABEL_CP);
        } else if (op == SCM_HOP_HS_FORK_PHASE || op == SCM_HOP_HS_JOIN_PHASE) {
            closePhase();
            // The phase instruction itself stays in main, followed by the phase's declarations and
            // its CALL.
            main.add(h);
            // Labels are numbered per kind in order of appearance, so the third fork gets
            // SCM_HS_LABEL_FORK + 2.
            openPhase(op == SCM_HOP_HS_FORK_PHASE ? SCM_HS_LABEL_FORK + fork++ : SCM_HS_LABEL_JOIN + join++);
        } else if (inPhase && movedToMain(op)) {
            main.add(h);
        } else if (inPhase) {
            routines.add(h);
        } else {
            main.add(h);   // HS_DECLS and its declarations
        }
        h = next;
    }
    closePhase();
    // The phase routines follow main directly in the list, so without this RET control would run
    // on into the first of them.
    main.add(spares.take(SCM_HOP_RET));

    // main, the phase routines, then the subroutines from the first label.
    INSTR_DESCRIPTOR* tail = main.tail;
    if (routines.head != nullptr) {
        tail->next = routines.head;
        routines.head->prev = tail;
        tail = routines.tail;
    }
    // The old subroutines keep their order and are only attached behind the new routines.
    tail->next = rest;
    if (rest != nullptr)
        rest->prev = tail;
    main.head->prev = nullptr;
    sh->hirBase = main.head;

    // This adds to the caller's value, so it must already hold the count for main and the existing
    // labels, as scmHirPreProcess_krv stores it.
    if (routineEstimate != nullptr)
        *routineEstimate += made;
    s->hsPhasesAsRoutines = 1;
    return SCM_OK;
}
