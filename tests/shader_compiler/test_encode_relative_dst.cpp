// The word of a relatively addressed destination names the register that
// holds the index in the indexed file: that register is read there, so its
// number is the colour of the web whose value the write reads, the register
// the index computation wrote (never the colour of a definition the write
// itself makes, nor register 0 for want of one).

#include <gtest/gtest.h>

#include "kit/flow_kit.h"
#include "scm_dfa.h"
#include "scm_encode.h"
#include "scm_redundancy.h"

using namespace scmkit;

namespace {

uint32_t field(uint64_t w, uint32_t lo, uint32_t count) { return static_cast<uint32_t>((w >> lo) & ((1ull << count) - 1u)); }

}  // namespace

TEST(ScmEncodeRelativeDestination, IndexRegisterIsTheOneTheIndexComputationWrote) {
    // Index registers of both hash chains: 12 shares none with the write's
    // own definition; 256 and the first renamed register share chain 0 with it.
    for (uint32_t index : {12u, 256u, static_cast<uint32_t>(SCM_REG_RENAMED_BASE)}) {
        SCOPED_TRACE(index);
        MirKit kit;
        FlowProgram p(kit);
        MIR_INST_KRV* value = p.movImm(0, 8, 0x3F800000u);
        MIR_INST_KRV* idx = p.movImm(0, index, 2);
        MIR_INST_KRV* write = p.alu(0, index, 8);   // rel[r(index)] <- r8
        write->dstKind = SCM_MK_R_I;
        write->dstIndexKind = SCM_MK_R;
        MIR_INST_KRV* out = p.alu(0, SCM_REG_OUTPUT_BASE, 8);
        (void)value;
        (void)out;
        p.link();
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        ASSERT_EQ(buildAll(sh), SCM_OK);
        scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
        ASSERT_EQ(scmAllocateWebsSpace_krv(sh), SCM_OK);
        ASSERT_EQ(scmMakeWebs_krv(sh), SCM_OK);
        // Every web a colour of its own, none of them 0.
        WEBS_LIST_KRV* webs = sh->compileState->webs;
        ASSERT_GT(webs->count, 1u);
        for (uint32_t w = 0; w < webs->count; ++w)
            webs->webs[w].color = 8u + 4u * w;
        uint64_t idxWord = 0, writeWord = 0;
        ASSERT_EQ(scmEncodeMirInst_krv(sh, idx, &idxWord), SCM_OK);
        ASSERT_EQ(scmEncodeMirInst_krv(sh, write, &writeWord), SCM_OK);
        const uint32_t wrote = field(idxWord, 40, 8);
        EXPECT_NE(wrote, 0u);
        EXPECT_EQ(field(writeWord, 40, 8), wrote) << "the write indexes through another register";
        EXPECT_EQ(field(writeWord, 48, 2), 1u) << "the indexed file";
        scmFreeRoutineFlowSpace(sh);
        scmFreeWebsDefsUsesSpace(sh);
    }
}
