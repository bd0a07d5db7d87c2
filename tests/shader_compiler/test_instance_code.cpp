// The last steps of a compile: the usage-location records of each I/O
// mapping and the instance code in the state manager's shader record (code
// words, size, register counts, the mapping copies, the hull-shader
// tessellation fields), and the out-of-memory path of the code array.

#include <gtest/gtest.h>

#include <cstring>

#include "kit/scm_test_kit.h"
#include "scm_encode.h"
#include "scm_stages.h"
#include "scm_stm_shader.h"

using namespace scmkit;

namespace {

// The used bit is ORed in, so flags already set on the channel survive, while usage and index are
// overwritten: a second call on the same channel keeps just the later usage.
void use(INPUT_MAPPING_KRV& map, u32 slot, u32 channel, u32 usage, u32 index = 0) {
    SCM_IO_CHANNEL_KRV& e = map.entry[slot][channel];
    e.flags |= SCM_IOF_USED;
    e.usage = usage;
    e.usageIndex = index;
}

// Gives the instruction hardware registers for sources and destination, because the tests go from
// seal() to scmCodeGenLirFromMir_krv without calling a register allocation step in between.
MIR_INST_KRV* hwAdd(MirKit& k, u32 opcode) {
    MIR_INST_KRV* m = k.add(opcode, 1, {MirKit::of(SCM_MK_HW_R, 2), MirKit::of(SCM_MK_HW_R, 3)});
    m->dstKind = SCM_MK_HW_R;
    return m;
}

}  // namespace

TEST(ScmInstanceCode, UsageRecordsOfTheMappings) {
    MirKit k(0xFFFE0400u);
    SCM_SHADER_INFO_KRV* sh = k.shader();
    use(sh->inputMap, 2, 1, 25);        // vertex id
    use(sh->inputMap, 3, 0, 32, 4);     // special inputs, two channels
    use(sh->inputMap, 3, 2, 32, 5);
    use(sh->inputMap, 4, 0, 32, 40);    // usage index beyond the records: ignored
    use(sh->outputMap, 0, 0, 0);        // position
    use(sh->outputMap, 1, 3, 4);        // point size
    use(sh->outputMap, 5, 2, 22);
    ASSERT_EQ(scmSetUsageIOs_krv(sh), SCM_OK);
    const INPUT_MAPPING_KRV& in = sh->inputMap;
    // Slot 4 stays in the mask although its usage index 40 gets no record: the mask follows the
    // used channels, not the records.
    EXPECT_EQ(in.directReadMask, (1u << 2) | (1u << 3) | (1u << 4));
    EXPECT_EQ(in.sysValue[25].present, 1u);
    EXPECT_EQ(in.sysValue[25].slot, 2u);
    EXPECT_EQ(in.sysValue[25].channel, 1u);
    // Usage 32 is recorded at 68 plus the usage index, so indices 4 and 5 land in records 72 and
    // 73. Both name slot 3 and differ in the channel.
    EXPECT_EQ(in.sysValue[68 + 4].channel, 0u);
    EXPECT_EQ(in.sysValue[68 + 5].channel, 2u);
    EXPECT_EQ(in.sysValue[68 + 5].slot, 3u);
    const INPUT_MAPPING_KRV& out = sh->outputMap;
    // Bits 0, 1 and 5, one for each output slot marked above.
    EXPECT_EQ(out.directReadMask, 0x23u);
    EXPECT_EQ(out.sysValue[4].present, 1u);
    EXPECT_EQ(out.sysValue[4].slot, 1u);
    // The mapping used channel 3, so a 0 here cannot be a copied channel.
    EXPECT_EQ(out.sysValue[4].channel, 0u) << "point size records no channel";
    EXPECT_EQ(out.sysValue[22].channel, 2u);
    EXPECT_TRUE(sh->shaderFlags & (1u << 24));
    EXPECT_EQ(sh->specialOutputFlag, 1u);
    // Starts at a value no channel has, so the 2 expected below must come from the call.
    u32 c = 9;
    EXPECT_EQ(scmCheckForUsage_krv(&sh->outputMap, 5, 22, &c), 1u);
    EXPECT_EQ(c, 2u);
    EXPECT_EQ(scmCheckForUsage_krv(&sh->outputMap, 5, 23, &c), 0u);
    // SCM_IO_SLOTS is one past the last slot; the lookup has to answer 0 instead of reading beyond
    // the mapping.
    EXPECT_EQ(scmCheckForUsage_krv(&sh->outputMap, SCM_IO_SLOTS, 22, &c), 0u);
}

TEST(ScmInstanceCode, CodeWordsAndCountsPerStage) {
    for (u32 variant : {SCM_HW_VARIANT_PLAIN, 16u}) {
        MirKit k(0xFFFE0400u);
        k.ci()->hwVariant = variant;
        MIR_INST_KRV* ild = k.add(EU_OP_ILD, 4, {MirKit::of(SCM_MK_HW_R, 0), MirKit::imm(0)});
        ild->dstKind = SCM_MK_HW_R;
        hwAdd(k, EU_OP_FADD);
        hwAdd(k, EU_OP_FMUL);
        k.seal();
        SCM_SHADER_INFO_KRV* sh = k.shader();
        sh->outputMap.usedChannels = 12;
        sh->outputMap.maxSlot = 6;
        sh->inputMap.usedChannels = 8;
        sh->crfRegCount = 9;
        sh->shaderFlags = 0x1234;
        use(sh->outputMap, 1, 1, 5);
        STM_SHADER_KRV out;
        // Zeroed so that any field found set later was written by scmSetInstanceCode_krv.
        memset(&out, 0, sizeof out);
        sh->outputShader = &out;
        ASSERT_EQ(scmCodeGenLirFromMir_krv(k.ci(), sh), SCM_OK);
        ASSERT_EQ(scmSetInstanceCode_krv(k.ci(), sh), SCM_OK);
        // Under variant 16 the ILD contributes no code word, which leaves the two arithmetic
        // instructions: 16 bytes instead of 24.
        const u32 words = variant == SCM_HW_VARIANT_PLAIN ? 3u : 2u;
        EXPECT_EQ(out.codeSize, words * 8u);
        ASSERT_NE(out.code, nullptr);
        auto v = k.list();
        // Indexing from the end lets the same checks serve both variants, since the arithmetic
        // words come last in each.
        EXPECT_EQ(out.code[words - 1], v[2]->euWord);
        EXPECT_EQ(out.code[words - 2], v[1]->euWord);
        EXPECT_EQ(out.shaderInfo, sh);
        // Register counts are channel counts divided by four: 8 input channels give 2 and 12
        // output channels give 3. The highest slot is passed on as it is.
        EXPECT_EQ(out.regCounts[STM_REGCOUNT_INPUTS], 2u);
        EXPECT_EQ(out.regCounts[STM_REGCOUNT_OUTPUTS], 3u);
        EXPECT_EQ(out.regCounts[STM_REGCOUNT_MAXSLOT], 6u);
        EXPECT_EQ(out.regCounts[STM_REGCOUNT_TEMPS], 3u);
        EXPECT_EQ(out.vsFlags, 0x1234u);
        EXPECT_EQ(out.ioMap.entry[1][1].usage, 5u);
        // The code array outlives the call and is released here through the same compiler context,
        // once per variant.
        scmFreeCompilerMemory_krv(k.ci(), out.code);
    }
    {   // pixel shaders copy the input mapping and the two flag words
        MirKit k(0xFFFF0400u);
        hwAdd(k, EU_OP_FADD);
        k.seal();
        SCM_SHADER_INFO_KRV* sh = k.shader();
        use(sh->inputMap, 7, 0, 5);
        sh->shaderFlags = 0x55;
        sh->gsMaxVertices = 3;
        sh->gsPrimBits = 1;
        STM_SHADER_KRV out;
        memset(&out, 0, sizeof out);
        sh->outputShader = &out;
        ASSERT_EQ(scmCodeGenLirFromMir_krv(k.ci(), sh), SCM_OK);
        ASSERT_EQ(scmSetInstanceCode_krv(k.ci(), sh), SCM_OK);
        EXPECT_EQ(out.psIoMap.entry[7][0].usage, 5u);
        EXPECT_EQ(out.psFlags, 0x55u);
        // The second flag word holds gsPrimBits from bit 16 up and gsMaxVertices below: (1 << 16)
        // | 3.
        EXPECT_EQ(out.psFlags2, 0x10003u);
        // The other mapping copy keeps the zeros from the memset, so the pixel path fills psIoMap
        // alone.
        EXPECT_EQ(out.ioMap.entry[7][0].usage, 0u);
        scmFreeCompilerMemory_krv(k.ci(), out.code);
    }
}

TEST(ScmInstanceCode, HullShaderTessellationFieldsAndOutOfMemory) {
    MirKit k(0xFFFC0500u);
    hwAdd(k, EU_OP_FADD);
    k.seal();
    SCM_SHADER_INFO_KRV* sh = k.shader();
    // Three packed fields start at 2, 1 and 4, above low bits set to 7 that must come through
    // unchanged.
    sh->hsInfo = (2u << 12) | (1u << 14) | (4u << 17) | 0x7u;
    STM_SHADER_KRV out;
    memset(&out, 0, sizeof out);
    sh->outputShader = &out;
    ASSERT_EQ(scmCodeGenLirFromMir_krv(k.ci(), sh), SCM_OK);
    k.fake().failAt(1);
    // A non-null pointer is planted so that the null check below proves the failing path clears
    // it; with the zeroed record, an untouched field would pass too. It points at the stack and
    // must never be freed.
    out.code = reinterpret_cast<u64*>(&out);
    EXPECT_EQ(scmSetInstanceCode_krv(k.ci(), sh), SCM_E_OUTOFMEMORY);
    EXPECT_EQ(out.code, nullptr) << "no code pointer from a failed compile";
    k.fake().failAt(0);
    // The retry runs on the same shader. Had the failed call already rewritten hsInfo, this
    // conversion would start from other values than 2, 1 and 4 and miss the expected 0, 0 and 3.
    ASSERT_EQ(scmSetInstanceCode_krv(k.ci(), sh), SCM_OK);
    EXPECT_EQ((sh->hsInfo >> 12) & 3u, 0u);
    EXPECT_EQ((sh->hsInfo >> 14) & 7u, 0u);
    EXPECT_EQ((sh->hsInfo >> 17) & 7u, 3u);
    EXPECT_EQ(sh->hsInfo & 0xFFFu, 0x7u);
    scmFreeCompilerMemory_krv(k.ci(), out.code);
}
