// DX9 IF-on-predicate regions turned into predicated instructions: the IF
// computes the region's predicate (4100 + level), ELSE inverts it, ENDIF
// closes it, and every instruction inside is predicated by the innermost
// region.

#include <cstring>

#include "scm_hirprep.h"
#include "vog_format.h"

namespace {

// One entry per open IF-on-predicate. Entry d - 1 is the innermost region, and its computed
// predicate lives in register SCM_IFPRED_REG_BASE + d - 1.
struct Region {
    VSSOURCE_tag tested;   // the predicate the IF tested
    u32 negate;            // level 1 only: the ELSE branch runs under !p
    u32 ifs;               // ordinary IFs open inside the region
};

VSSOURCE_tag predicateSource(u32 reg, bool negated) {
    VSSOURCE_tag s;
    std::memset(&s, 0, sizeof(s));
    s.regKind = SCM_HK_PREDICATE;
    s.regNum = reg;
    s.modifier = negated ? SCM_SRCMOD_NOT : SCM_SRCMOD_NONE;
    return s;   // swizzle x in all four entries
}

// Turns the IF or ELSE into the predicate computation in place. The sources are cleared before a
// and b are read, so neither may refer into h->src; the callers pass local copies.
void writePredicate(INSTR_DESCRIPTOR* h, u32 opcode, u32 reg, const VSSOURCE_tag& a, const VSSOURCE_tag* b) {
    h->opcode = opcode;
    h->control = 0;
    std::memset(h->dst, 0, sizeof(h->dst));
    h->dst[0].regKind = SCM_HK_PREDICATE;
    h->dst[0].regNum = reg;
    // Only x is written, which matches the all-x swizzle of predicateSource and the zero swizzles
    // set on predicated instructions.
    h->dst[0].writeMask = 1;
    std::memset(h->src, 0, sizeof(h->src));
    h->src[0] = a;
    h->operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0);
    if (b != nullptr) {
        h->src[1] = *b;
        h->operandMask |= SCM_OPMASK_SRC(1);
    }
}

// The instruction stays linked, so the walk can still follow its next pointer.
void makeNop(INSTR_DESCRIPTOR* h) {
    h->opcode = SCM_HOP_NOP;
    h->operandMask = 0;
    h->control = 0;
}

// Loop brackets and labels shape the control flow and are left without a predicate; the
// instructions between them receive it one by one.
bool unpredicated(u32 op) {
    return op == SCM_HOP_LOOP9 || op == SCM_HOP_ENDLOOP9 || op == SCM_HOP_LABEL9 || op == SCM_HOP_REP9 ||
           op == SCM_HOP_ENDREP9;
}

}  // namespace

i32 scmHirTranslateIfPred_krv(SCM_SHADER_INFO_KRV* sh) {
    const u32 type = scmShaderType_krv(sh);
    if (scmIsDx10Program_krv(sh) || (type != SCM_TYPE_VERTEX && type != SCM_TYPE_PIXEL) ||
        (sh->versionToken & 0xFFFFu) < 0x0200u)
        return SCM_OK;
    Region regions[SCM_IFPRED_DEPTH];
    u32 d = 0;
    for (INSTR_DESCRIPTOR* h = scmHirFirst_krv(sh); h != nullptr; h = h->next) {
        const u32 op = h->opcode;
        if (op == SCM_HOP_IF9 && (h->operandMask & SCM_OPMASK_SRC(0)) && h->src[0].regKind == SCM_HK_PREDICATE) {
            if (d >= SCM_IFPRED_DEPTH) {
                OS_PRINT(1, "scm: IF-on-predicate regions nested deeper than %u refused\n", SCM_IFPRED_DEPTH);
                return SCM_E_NOTSUPPORTED;
            }
            const VSSOURCE_tag tested = h->src[0];
            if (d == 0) {
                writePredicate(h, SCM_HOP_MOV9, SCM_IFPRED_REG_BASE, tested, nullptr);
            } else {
                // The inner predicate already includes the outer condition, so the body needs only
                // the innermost one. Inside the ELSE of level 1, a nested IF on q gives p4101 = q
                // AND !p4100.
                VSSOURCE_tag outer = predicateSource(SCM_IFPRED_REG_BASE + d - 1, regions[d - 1].negate != 0);
                writePredicate(h, SCM_HOP_AND9, SCM_IFPRED_REG_BASE + d, tested, &outer);
            }
            regions[d].tested = tested;
            regions[d].negate = 0;
            regions[d].ifs = 0;
            d++;
            continue;
        }
        if (d == 0)
            continue;
        Region& reg = regions[d - 1];
        // Ordinary IFs are counted so that their ELSE and ENDIF are not taken for those of the
        // region.
        if (op == SCM_HOP_IF9 || op == SCM_HOP_IFC9) {
            reg.ifs++;
            continue;
        }
        if (op == SCM_HOP_ENDIF9) {
            if (reg.ifs > 0) {
                reg.ifs--;
            } else {
                makeNop(h);
                d--;
            }
            continue;
        }
        if (op == SCM_HOP_ELSE9) {
            if (reg.ifs > 0)
                continue;   // the ELSE of an ordinary IF inside the region
            if (d == 1) {
                makeNop(h);
                // At level 1 nothing has to be computed: the instructions that follow simply test
                // !p4100.
                reg.negate ^= 1u;
            } else {
                VSSOURCE_tag tested = reg.tested;
                // Deeper levels can't just negate their predicate. With the outer condition false,
                // p4101 is 0 and !p4101 would run the ELSE body, so the inverted test is ANDed
                // with the outer predicate again.
                tested.modifier = tested.modifier == SCM_SRCMOD_NOT ? SCM_SRCMOD_NONE : SCM_SRCMOD_NOT;
                VSSOURCE_tag outer = predicateSource(SCM_IFPRED_REG_BASE + d - 2, regions[d - 2].negate != 0);
                writePredicate(h, SCM_HOP_AND9, SCM_IFPRED_REG_BASE + d - 1, tested, &outer);
            }
            continue;
        }
        if (unpredicated(op))
            continue;
        // Negation is needed at level 1 only, since deeper levels have it folded into the computed
        // predicate.
        const u16 flags = static_cast<u16>(SCM_HIRPRED_PRESENT | (d == 1 && reg.negate ? SCM_HIRPRED_NEGATE : 0u));
        if (!(h->predFlags & SCM_HIRPRED_PRESENT)) {
            h->predFlags = flags;
            h->predReg = SCM_IFPRED_REG_BASE + d - 1;
            h->predSwizzle = 0;
        } else {
            // An instruction with a predicate of its own keeps it, and the region's goes into the
            // second slot.
            h->pred2Flags = flags;
            h->pred2Reg = SCM_IFPRED_REG_BASE + d - 1;
            h->pred2Swizzle = 0;
        }
    }
    return SCM_OK;
}
