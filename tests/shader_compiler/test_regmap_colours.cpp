// MIR-to-LIR mapping of general registers and predicates through the colours
// of their webs (set by hand here, as register allocation will set them).

#include <gtest/gtest.h>

#include "kit/flow_kit.h"
#include "scm_dfa.h"
#include "scm_regmap.h"

using namespace scmkit;

namespace {

struct Mapped {
    u32 ok, kind, reg;
};

// Every output field starts as 0xDEAD, so a field the mapping leaves unwritten shows up in the
// comparisons. The aux field is checked here for each call, which leaves the callers only the
// result, kind and register number to compare.
Mapped map(SCM_SHADER_INFO_KRV* sh, u32 kind, u32 reg, MIR_INST_KRV* inst, int isSource) {
    RESOURCE_REQ_KRV req = {kind, 0, reg, 0, 0, 0};
    RESOURCE_KRV out = {0xDEADu, 0xDEADu, 0xDEADu};
    u32 ok = scmResolveMirToLirMapping_krv(sh, &req, inst, isSource, &out);
    EXPECT_EQ(out.aux, 0u);
    return {ok, out.kind, out.regNum};
}

// Gives the web of the definition of `reg` made by `inst` the colour.
void colour(SCM_SHADER_INFO_KRV* sh, u32 reg, MIR_INST_KRV* inst, u32 c) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    // The lookup gives an index into the definitions or SCM_NONE. The colour goes on the web that
    // definition belongs to, so the other definitions and uses of the web share it. ASSERT_NE
    // leaves only this helper when it fails, not the calling test.
    const u32 d = scmFindDefForInst_krv(sh, reg, inst, 1);
    ASSERT_NE(d, SCM_NONE) << reg;
    s->webs->webs[s->defs->defs[d].web].color = c;
}

}  // namespace

TEST(RegMirToLirColours, GeneralRegisters) {
    MirKit kit;
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    ASSERT_EQ(scmAddXSharpInfo_krv(sh), SCM_OK);
    SCM_XSHARP_INFO_KRV* xs = &sh->compileState->xSharpInfo[0];
    xs->firstReg = SCM_REG_INDEXED_BASE;
    // The range covers firstReg to firstReg + 7, so the register used below lies inside it at
    // offset 5.
    xs->regCount = 8;
    FlowProgram p(kit);
    MIR_INST_KRV* vec = p.alu(0, 8, 100);         // r8..r11
    // A repeat value of 3 means four channels in all, each with a definition that is coloured
    // separately below.
    vec->auxValue = 3;
    vec->src[0] = MirKit::imm(0);
    MIR_INST_KRV* rd = p.alu(0, 30, 8);            // reads r8..r11
    rd->auxValue = 3;
    MIR_INST_KRV* samp = p.alu(0, 12, 100);        // writes y and w of r12..r15
    samp->opcode = EU_OP_SAMP;
    samp->src[0] = MirKit::imm(0);
    samp->auxValue = 3;
    // 0xA is binary 1010, bits 1 and 3, so only r13 and r15 get definitions and can be given
    // colours.
    samp->texWord = 0xA;
    MIR_INST_KRV* ld = p.alu(0, 16, 100);          // writes z of r16..r19
    ld->opcode = EU_OP_LDT_IND;
    ld->src[0] = MirKit::imm(0);
    ld->auxValue = 3;
    // Mask 0x4 has only bit 2 set: of the four channels only r18 is defined.
    ld->mirFlags2 |= 0x4u << SCM_MIRF2_MEMWRITE_SHIFT;
    MIR_INST_KRV* w24 = p.alu(0, 24, 100);
    w24->src[0] = MirKit::imm(0);
    MIR_INST_KRV* stt = p.alu(0, 0, 0, 24);        // stores r24
    stt->opcode = EU_OP_STT;
    stt->src[0] = MirKit::imm(0);
    // Mask 0x1 stores r24 alone, so the r25 asked for below has no definition to find.
    stt->mirFlags2 |= 0x1u << SCM_MIRF2_MEMWRITE_SHIFT;
    MIR_INST_KRV* range = p.alu(0, xs->firstReg + 5, 100);
    range->src[0] = MirKit::imm(0);
    p.link();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    ASSERT_EQ(scmAllocateWebsSpace_krv(sh), SCM_OK);
    ASSERT_EQ(scmMakeWebs_krv(sh), SCM_OK);
    for (u32 c = 0; c < 4; ++c)
        colour(sh, 8 + c, vec, 40 + c);
    // The colours keep the channel of their register: 61 and 63 are channels 1 and 3 of the vector
    // at 60, and 74 is channel 2 of the one at 72.
    colour(sh, 13, samp, 61);
    colour(sh, 15, samp, 63);
    colour(sh, 18, ld, 74);
    colour(sh, 24, w24, 80);
    colour(sh, xs->firstReg + 5, range, 100);

    struct Case {
        const char* what;
        u32 reg;
        MIR_INST_KRV* inst;
        int isSource;
        u32 want;
    } cases[] = {
        {"a channel of a multi-register definition", 9, vec, 0, 41},
        {"its read", 10, rd, 1, 42},
        {"a sample's unwritten x lands on y's register, one below", 12, samp, 0, 60},
        {"its written w", 15, samp, 0, 63},
        {"a load's unwritten x walks to z", 16, ld, 0, 72},
        {"a store reads a channel without definition: the other channel's colour", 25, stt, 1, 81},
        {"an indexed range: the colour plus the offset in the range", xs->firstReg + 5, range, 0, 105},
        {"no definition: register 0", 50, rd, 1, 0},
    };
    // An undefined channel borrows from a defined neighbour and corrects by the distance: r12
    // takes 61 - 1 = 60 from r13, r16 takes 74 - 2 = 72 from r18, and r25 takes 80 + 1 = 81 from
    // r24. The indexed register gives 100 + 5 = 105. Register r50 has no neighbour to borrow from
    // and still succeeds, with register 0.
    for (const Case& c : cases) {
        Mapped m = map(sh, SCM_MK_R, c.reg, c.inst, c.isSource);
        EXPECT_EQ(m.ok, 1u) << c.what;
        EXPECT_EQ(m.kind, 0u) << c.what;
        EXPECT_EQ(m.reg, c.want) << c.what;
    }
    EXPECT_EQ(sh->compileState->currentClass, SCM_CLASS_CRF);
}

TEST(RegMirToLirColours, Predicates) {
    MirKit kit;
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    FlowProgram p(kit);
    MIR_INST_KRV* setp = p.alu(0, 2048, 100);
    setp->dstKind = SCM_MK_P;
    setp->src[0] = MirKit::imm(0);
    MIR_INST_KRV* user = p.alu(0, 4, 100);
    user->src[0] = MirKit::imm(0);
    user->pred[SCM_PRED_GUARD] = {2048, 1, 0};
    p.link();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_PRED);
    ASSERT_EQ(scmAllocateWebsSpace_krv(sh), SCM_OK);
    ASSERT_EQ(scmMakeWebs_krv(sh), SCM_OK);
    colour(sh, 2048, setp, 3);
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);   // the mapping selects the class itself
    Mapped w = map(sh, SCM_MK_P, 2048, setp, 0);
    EXPECT_EQ(w.ok, 1u);
    EXPECT_EQ(w.kind, 2u);
    EXPECT_EQ(w.reg, 3u);
    Mapped r = map(sh, SCM_MK_P, 2048, user, 1);
    EXPECT_EQ(r.reg, 3u);
    Mapped none = map(sh, SCM_MK_P, 2052, user, 1);   // a predicate without definition
    EXPECT_EQ(none.ok, 1u);
    EXPECT_EQ(none.kind, 2u);
    EXPECT_EQ(none.reg, 0u);
    // The always-true predicate maps to 7 although no web was coloured for it, while the undefined
    // predicate above falls back to 0.
    EXPECT_EQ(map(sh, SCM_MK_P, SCM_PRED_ALWAYS, user, 1).reg, 7u);
}
