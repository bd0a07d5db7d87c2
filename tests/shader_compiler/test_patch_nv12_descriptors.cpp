// The descriptor set-up of the linear NV12 split, through the pixel-shader
// recompile.

#include <gtest/gtest.h>

#include <vector>

#include "patch_test_util.h"

using namespace scmkit;

namespace {

constexpr u32 kPs20 = 0xFFFF0200u;
constexpr u32 kNoBinding = 0xFFFFFFFFu;

// A two-coordinate sample of texture t (sampler t) from R(coord) into R(d).
u64 samp2(u32 t, u32 d, u32 coord) {
    return euOp(0xF00) | (u64)d << 40 | coord | (u64)0x3 << 12 | (u64)t << 16 | (u64)t << 24 | (u64)1 << 60;
}

void unbound(SCM_SHADER_INFO_KRV* sh) {
    for (SCM_RESOURCE_DECL_KRV& r : sh->resourceDecl)
        r.binding[0] = r.binding[1] = kNoBinding;
}

}  // namespace

TEST(ScmPatchNv12Descriptors, FirstSplitSetsUpTheLayoutAndBindsTheSlots) {
    // Textures 5 and 6 hold linear NV12; 6 already has binding 1; three
    // bindings were handed out by the declarations.
    Patching p(kPs20, {samp2(5, 8, 4), samp2(6, 12, 4), samp2(2, 16, 4), SCM_EU_END_WORD});
    p.sh->tempRegCount = 20;
    unbound(p.sh.get());
    p.sh->resourceDecl[6].binding[0] = 1;
    p.sh->resourceBindingNext = 3;
    p.psOut.nv12LMask = 0b1100000;
    ASSERT_EQ(p.run(1u << 21), 0u);
    EXPECT_EQ(p.sh->descriptorFlags & 1u, 1u);
    EXPECT_EQ(p.sh->descriptorLayout[0], 3u);
    EXPECT_EQ(p.sh->descriptorLayout[1], 4u);
    EXPECT_EQ(p.sh->descriptorLayout[2], 4u);
    EXPECT_EQ(p.sh->resourceDecl[5].binding[0], 5u) << "an unbound slot takes its own number";
    EXPECT_EQ(p.sh->resourceDecl[6].binding[0], 1u) << "a bound slot keeps its binding";
    EXPECT_EQ(p.sh->resourceDecl[2].binding[0], kNoBinding) << "a texture not split is left alone";
    EXPECT_EQ(p.result().size(), 15u + 15u + 1u + 1u);
}

TEST(ScmPatchNv12Descriptors, SetUpOnceAndOnlyBySplits) {
    {
        // No linear NV12 texture sampled: nothing is set up.
        Patching p(kPs20, {samp2(2, 8, 4), SCM_EU_END_WORD});
        p.sh->tempRegCount = 12;
        unbound(p.sh.get());
        p.sh->resourceBindingNext = 2;
        p.psOut.nv12LMask = 0b1000;
        ASSERT_EQ(p.run(1u << 21), 0u);
        EXPECT_EQ(p.sh->descriptorFlags, 0u);
        EXPECT_EQ(p.sh->descriptorLayout[0], 0u);
        EXPECT_EQ(p.sh->resourceDecl[3].binding[0], kNoBinding);
    }
    {
        // A layout set up by an earlier split stays as it was.
        Patching p(kPs20, {samp2(3, 8, 4), SCM_EU_END_WORD});
        p.sh->tempRegCount = 12;
        unbound(p.sh.get());
        p.sh->descriptorFlags = 1u;
        p.sh->descriptorLayout[0] = 7;
        p.sh->descriptorLayout[1] = p.sh->descriptorLayout[2] = 8;
        p.sh->resourceBindingNext = 2;
        p.psOut.nv12LMask = 0b1000;
        ASSERT_EQ(p.run(1u << 21), 0u);
        EXPECT_EQ(p.sh->descriptorLayout[0], 7u);
        EXPECT_EQ(p.sh->descriptorLayout[1], 8u);
        EXPECT_EQ(p.sh->resourceDecl[3].binding[0], 3u);
    }
}
