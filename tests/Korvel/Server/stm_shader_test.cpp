// Shader stages: stage states (allocations, packets, state blocks), the
// state-address registers, the register images of shaders and instances,
// thread space and the defined-constant upload.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "Korvel/Server/hwm_ops_fixture.h"
#include "Korvel/Server/hwm_copy.h"
#include "Korvel/Server/stm_chipstate.h"
#include "Korvel/Server/stm_shader.h"

namespace {

using hwmopstest::Words;

// A shader record with its information record and instance 0.
struct Shader {
    std::unique_ptr<SCM_SHADER_INFO_KRV> info{new SCM_SHADER_INFO_KRV()};
    std::unique_ptr<STM_SHADER_KRV> shader{new STM_SHADER_KRV()};
    std::unique_ptr<STM_SHADER_INSTANCE_KRV> inst{new STM_SHADER_INSTANCE_KRV()};
    // The high half of the version token selects the stage and the low half the model, for example
    // 0xFFFE0300 for a vertex shader of model 3.0. The records point at each other, so the
    // generators can start from the shader or from the instance.
    explicit Shader(uint32_t version)
    {
        info->versionToken = version;
        info->outputShader = shader.get();
        info->instance = inst.get();
        shader->shaderInfo = info.get();
        inst->shaderInfo = info.get();
    }
    // Value and mask (or the value alone, mask 0) of one register of an image.
    static bool Find(const uint32_t* img, uint32_t n, uint32_t block, uint32_t reg, uint32_t* value,
                     uint32_t* mask = nullptr)
    {
        uint32_t i = 0;
        // Walks the image packet by packet. A header holds the opcode in bits 24-31, the register
        // count less one in 16-23, the block in 10-15 and the first register in 2-9: 0x31004800 is
        // a masked write of one register, 18.0.
        while (i < n) {
            const uint32_t h = img[i];
            const uint32_t op = h >> 24, count = ((h >> 16) & 0xFF) + 1;
            const uint32_t b = (h >> 10) & 0x3F, r = (h >> 2) & 0xFF;
            const bool masked = op == HWM_OPCODE_MASKEDWRITE;
            if (b == block && reg >= r && reg < r + count) {
                // Position of the register inside the packet. A masked write stores a value and a
                // mask for each register, so its values are two dwords apart.
                const uint32_t k = reg - r;
                *value = img[i + 1 + (masked ? 2 * k : k)];
                if (mask) *mask = masked ? img[i + 2 + 2 * k] : 0;
                return true;
            }
            // A plain write of one register takes 2 dwords and a masked one 3. A wrong step here
            // would read values as headers.
            i += 1 + (masked ? 2 * count : count);
        }
        return false;
    }
    uint32_t Reg(uint32_t block, uint32_t reg, uint32_t* mask = nullptr) const
    {
        // A register missing from the image fails the EXPECT and yields this marker, so the
        // caller's comparison fails too and does not pass on a chance zero.
        uint32_t v = 0xDEADBEEFu;
        EXPECT_TRUE(Find(shader->regImage, shader->regImageDwords, block, reg, &v, mask)) << block << "." << reg;
        return v;
    }
    // The same lookup in the instance's own image, which is generated separately and may write
    // other bits of a register that the shader's image also holds.
    uint32_t InstReg(uint32_t block, uint32_t reg, uint32_t* mask = nullptr) const
    {
        uint32_t v = 0xDEADBEEFu;
        EXPECT_TRUE(Find(inst->regImage, inst->regImageDwords, block, reg, &v, mask)) << block << "." << reg;
        return v;
    }
};

// Register images are built in ordinary memory, so the bare server without a created device is
// enough for these tests.
class StageRegs : public hwmopstest::BareServer {
protected:
    void SetUp() override
    {
        hwmopstest::BareServer::SetUp();
        // The generators are reached through the stage table, so it has to be filled before the
        // first image is made.
        InitShaderStageValueAndFuncTable_krv(S());
        // High enough that the option does not limit the tessellation factor, except where a test
        // lowers it.
        S()->RegOptions.VOGDW_MaxTSFactor = 64;
    }
    // This capability goes into bits 9 to 11 of register 13.2. Reading it here keeps the expected
    // values right whatever chip the fixture sets up, and without a capability table it counts as
    // 0.
    uint32_t Cap() const { return server_->pHWCaps ? server_->pHWCaps->Value[HWM_CAPS_CAP28] & 7u : 0u; }
};

TEST_F(StageRegs, VertexImageSizeByModel)
{
    Shader m3(0xFFFE0300u);
    // 0x12345 cut to 14 bits is 0x2345, the value expected in 13.6.
    m3.info->scratchArrayVec4 = 0x12345;   // 14 bits used
    m3.shader->cbMask = 0x3C;
    ASSERT_EQ(QV_OK, stmGenerateShaderRegs_krv(S(), m3.shader.get()));
    EXPECT_EQ(20u, m3.shader->regImageDwords);   // 80 bytes
    // The last two dwords of the model 3.0 image are a write of 13.35 with the constant-buffer
    // mask. Model 4.0 leaves that packet out, which makes its image 18 dwords instead of 20.
    EXPECT_EQ(0x30003400u | (35u << 2), m3.shader->regImage[18]);
    EXPECT_EQ(0x3Cu, m3.shader->regImage[19]);
    EXPECT_EQ(0x2345u, m3.Reg(13, 6));
    EXPECT_EQ(0u, m3.Reg(13, 36));               // not below 0xFFFE0300
    for (uint32_t r = 27; r < 35; ++r) EXPECT_EQ(0x00100010u, m3.Reg(13, r));

    Shader m4(0xFFFE0400u);
    ASSERT_EQ(QV_OK, stmGenerateShaderRegs_krv(S(), m4.shader.get()));
    EXPECT_EQ(18u, m4.shader->regImageDwords);   // 72 bytes
    EXPECT_EQ(0u, m4.Reg(13, 27));               // values left to the sender

    Shader m2(0xFFFE0200u);
    m2.info->inputUsage[1] = 4;
    ASSERT_EQ(QV_OK, stmGenerateShaderRegs_krv(S(), m2.shader.get()));
    EXPECT_EQ(1u << 30, m2.Reg(13, 36));
    EXPECT_EQ(0x100u, m2.Reg(13, 2));
}

TEST_F(StageRegs, VertexInstanceCountsAndThreadSpace)
{
    Shader vs(0xFFFE0400u);
    vs.inst->inputSize = 5;
    // Together with the wrap, the output field of 13.2 stays zero, which is why the expected value
    // below has no term for it.
    vs.inst->lastOutputGroup = 63;   // written plus one: wraps to 0
    vs.inst->regGroups = 0x45;
    vs.info->nextSpillSlot = 5;      // (5 + 3) / 4 = 2
    vs.info->scratchArrayVec4 = 7;
    vs.info->infoFlags = SCM_INF_SW_CALL_STACK;
    ASSERT_EQ(QV_OK, stmGenerateShaderRegs_krv(S(), vs.shader.get()));
    uint32_t mask = 0;
    // The fields are the capability from bit 9, the register groups from bit 13 and the inputs
    // from bit 26.
    EXPECT_EQ((Cap() << 9) | (0x45u << 13) | (5u << 26), vs.InstReg(13, 2, &mask));
    // The mask covers bits 9-11 and 13-31. Bit 12 and the low nine bits keep what other writes put
    // there.
    EXPECT_EQ(0xFFFFEE00u, mask);
    // 2 vectors of spill slots, 7 of scratch arrays and 32 for the software call stack make 41,
    // and 41 << 9 is 20992. The generator stores the same size in the information record that the
    // direct call returns.
    EXPECT_EQ((2u + 7u + 32u) << 9, vs.info->threadSpace);
    uint32_t count = 0;
    EXPECT_EQ((2u + 7u + 32u) << 9, stmCalcThreadSpaceSizePerThread_krv(vs.info.get(), &count));
    EXPECT_EQ(41u, count);
}

TEST_F(StageRegs, ComputeGroupThreadsAndGroupMemory)
{
    Shader cs(0xFFFA0500u);
    // 8 * 8 * 1 is a group of 64 threads.
    cs.info->threadGroupSize[0] = 8;
    cs.info->threadGroupSize[1] = 8;
    cs.info->threadGroupSize[2] = 1;
    cs.info->smSlotGrowStep = 100;
    ASSERT_EQ(QV_OK, stmGenerateShaderRegs_krv(S(), cs.shader.get()));
    EXPECT_EQ(4u, cs.Reg(13, 3) & 0xFFu);
    EXPECT_EQ(2u, (cs.Reg(13, 3) >> 8) & 0x7FFu);
    EXPECT_EQ(7u << 27, cs.Reg(13, 40));
    // The three sizes are packed into one register: the single thread of the third dimension at
    // bit 3, the two eights at bits 10 and 21.
    EXPECT_EQ((1u << 3) | (8u << 10) | (8u << 21), cs.Reg(13, 4));

    struct {
        uint32_t memory, blocks;
    } const cases[] = {{100, 2}, {200, 4}, {300, 8}, {24, 1}};
    // The expected counts are powers of two. They fit blocks of 64 units: 300 needs five blocks
    // and is rounded up to 8, 200 needs four and stays at 4, and 24 still takes one.
    for (const auto& c : cases) {
        cs.info->smSlotGrowStep = c.memory;
        ASSERT_EQ(QV_OK, stmGenerateShaderRegs_krv(S(), cs.shader.get()));
        EXPECT_EQ(c.blocks, (cs.Reg(13, 3) >> 8) & 0x7FFu) << c.memory;
    }

    // A group of no threads leaves bits 0-7 of 13.3 and 13.40 as they were.
    Shader none(0xFFFA0500u);
    none.info->threadGroupSize[0] = 8;
    none.info->threadGroupSize[1] = 8;
    none.info->threadGroupSize[2] = 1;
    ASSERT_EQ(QV_OK, stmGenerateShaderRegs_krv(S(), none.shader.get()));
    // One zero dimension makes the product zero. The second generation then skips these fields,
    // and the values 4 and 7 << 27 from the first one remain in the image.
    none.info->threadGroupSize[2] = 0;
    ASSERT_EQ(QV_OK, stmGenerateShaderRegs_krv(S(), none.shader.get()));
    EXPECT_EQ(4u, none.Reg(13, 3) & 0xFFu);
    EXPECT_EQ(7u << 27, none.Reg(13, 40));
    // With no earlier generation to inherit from, the skipped fields are simply zero.
    Shader fresh(0xFFFA0500u);
    ASSERT_EQ(QV_OK, stmGenerateShaderRegs_krv(S(), fresh.shader.get()));
    EXPECT_EQ(0u, fresh.Reg(13, 3) & 0xFFu);
    EXPECT_EQ(0u, fresh.Reg(13, 40));
}

TEST_F(StageRegs, ComputeOutputRegistersAndFixedThreadSpace)
{
    Shader cs(0xFFFA0500u);
    cs.inst->inputSize = 3;
    cs.inst->outputSize = 2;
    cs.inst->regGroups = 9;
    cs.info->uavUsage[2] = 1;
    cs.info->outputMap.entry[0][1].flags = SCM_IOF_USED;
    // The entry's index is 0 but its hardware register is 2, and it is the hardware register that
    // picks the output register: 7.1 + 2 is 7.3.
    cs.info->outputMap.entry[0][1].reg = 2;
    // Bits 0 and 7 are set, so the integer flag, bit 25, must appear in 7.1 and 7.8.
    cs.info->intOutputMask = 0x81;
    // With a fixed thread space the recorded size stands, although 40 spill slots would otherwise
    // lead to another value.
    cs.info->fixedThreadSpace = 1;
    cs.info->threadSpace = 77;
    cs.info->nextSpillSlot = 40;
    ASSERT_EQ(QV_OK, stmGenerateShaderRegs_krv(S(), cs.shader.get()));
    // For compute shaders these counts are read from the instance but written into the shader's
    // image, hence Reg and not InstReg.
    EXPECT_EQ((1u << 8) | (Cap() << 9) | (9u << 13) | (2u << 20) | (3u << 26), cs.Reg(13, 2));
    EXPECT_EQ(1u << 25, cs.Reg(7, 1));       // integer output 0
    EXPECT_EQ(1u << 18, cs.Reg(7, 3));       // hardware register 2
    EXPECT_EQ(1u << 25, cs.Reg(7, 8));       // integer output 7
    EXPECT_EQ(77u, cs.info->threadSpace);    // kept
}

TEST_F(StageRegs, HullLocationsFactorAndCounts)
{
    Shader hs(0xFFFC0500u);
    hs.info->hsInfo = (1u << 12) | (2u << 14) | (3u << 17) | (4u << 6);   // quad domain, 4 output points
    // The factor is stored as a whole number, cut and not rounded: 15.9 becomes 15 in bits 25 and
    // up of 31.1.
    hs.info->maxTessFactor = 15.9f;
    hs.info->patchConstMap.entry[3][2].flags = SCM_IOF_USED;
    hs.info->patchConstMap.entry[3][2].usage = 38;   // edge factor 0
    hs.info->patchConstMap.entry[5][0].flags = SCM_IOF_USED;
    hs.info->patchConstMap.entry[5][0].usage = 43;   // inside factor 1
    hs.info->patchConstMap.entry[6][1].usage = 39;   // not declared
    hs.inst->regGroups = 3;
    ASSERT_EQ(QV_OK, stmGenerateShaderRegs_krv(S(), hs.shader.get()));
    // Registers 31.3 and 31.4 hold one location byte for each factor, picked by usage minus 38:
    // usage 38 is byte 0 and usage 43 is byte 5.
    const uint32_t w0 = hs.Reg(31, 3), w1 = hs.Reg(31, 4);
    // A location is bit 7, the component from bit 5 and the register in the low bits: 0x80 | (2 <<
    // 5) | 3 is 0xC3. For the undeclared usage 39 bit 7 alone remains.
    EXPECT_EQ(0xC3u, w0 & 0xFF);
    EXPECT_EQ(0x80u, (w0 >> 8) & 0xFF);
    EXPECT_EQ(0x85u, (w1 >> 8) & 0xFF);      // byte 5
    EXPECT_EQ(0u, w1 >> 16);                 // bytes 6 and 7 unused
    EXPECT_EQ((3u << 10) | (1u << 16) | (2u << 18) | (3u << 23) | (15u << 25), hs.Reg(31, 1));
    EXPECT_EQ(5u << 26, hs.Reg(20, 2));
    EXPECT_EQ(5u << 26, hs.Reg(21, 2));
    // The last term is zero for this shader: 2 << 14 sets bit 15, while the expression reads bits
    // 13 and 14.
    EXPECT_EQ(1u << 7 | (3u << 14) | (((hs.info->hsInfo >> 13) & 3u) << 8), hs.Reg(20, 1));

    // The option bounds the factor.
    S()->RegOptions.VOGDW_MaxTSFactor = 8;
    ASSERT_EQ(QV_OK, stmGenerateShaderRegs_krv(S(), hs.shader.get()));
    // The smaller of the two limits wins, 8 against the shader's 15.9.
    EXPECT_EQ(8u, hs.Reg(31, 1) >> 25);
}

TEST_F(StageRegs, GeometryInstanceCountsHoldBits20To25)
{
    Shader gs(0xFFFD0400u);
    gs.info->gsMaxVertices = 9;       // three groups of four
    gs.info->gsPrimBits = 3;          // lines
    gs.info->gsStreamMode = 2;
    gs.info->hullFlags = 1;
    gs.info->hsInfo = 5u << 6;        // output-vertex size 5
    gs.inst->lastOutputGroup = 10;    // 11 outputs
    gs.inst->outputSize = 0x13;
    gs.inst->inputSize = 2;
    ASSERT_EQ(QV_OK, stmGenerateShaderRegs_krv(S(), gs.shader.get()));
    EXPECT_EQ(9u, gs.Reg(14, 2));
    EXPECT_EQ(1u << 4, gs.Reg(3, 2));
    // Register 15.22 is shared: the shader's image supplies the stream mode in the low three bits,
    // and the instance's image supplies a field at bit 9, checked at the end of this test.
    EXPECT_EQ(2u, gs.Reg(15, 22) & 7u);
    const uint32_t v = gs.InstReg(14, 1);
    // The field holds the number of outputs, one more than the last index: 10 gives 11.
    EXPECT_EQ(11u, (v >> 20) & 0x3Fu);
    EXPECT_EQ(2u, v >> 26);
    EXPECT_EQ(5u, (v >> 3) & 0x3Fu);
    EXPECT_EQ((1u << 1) | (1u << 9), v & 0x202u);
    // Nine vertices round up to three groups of four, so the space is 11 outputs times 3.
    EXPECT_EQ(33u, gs.InstReg(14, 37) & 0x3FFu);   // 11 x 3
    // 0x13 keeps its low four bits, which leaves 3.
    EXPECT_EQ(3u << 9, gs.InstReg(15, 22));         // count 2 & 15
}

TEST_F(StageRegs, PixelInstanceDepthTargetsAndFlags)
{
    Shader ps(0xFFFF0400u);
    ps.inst->colorTargetMask = 0x05;
    ps.inst->psFlags = (1u << 1) | (1u << 14);
    ps.inst->inputSize = 4;
    ps.inst->regGroups = 6;
    ps.info->intOutputMask = 0x04;
    ps.inst->inputMap.entry[2][0].flags = 0x01;
    // Both components of register 2 are declared, and the flags of component 3 count, not those of
    // component 0. The second half of the test removes the depth flag from this entry alone.
    ps.inst->inputMap.entry[2][3].flags = 0x21;    // last declared component decides: depth
    ASSERT_EQ(QV_OK, stmGenerateShaderRegs_krv(S(), ps.shader.get()));
    uint32_t mask = 0;
    const uint32_t v = ps.InstReg(18, 1, &mask);
    // Bits 0, 2, 7-9, 11, 13 and 14 lie outside the mask, so this write leaves them to others.
    EXPECT_EQ(0xFFFF947Au, mask);
    EXPECT_EQ(1u, (v >> 1) & 1u);   // P with depth
    EXPECT_EQ(1u, (v >> 3) & 1u);
    EXPECT_EQ(1u, (v >> 4) & 1u);
    EXPECT_EQ(1u, (v >> 6) & 1u);
    EXPECT_EQ(1u, (v >> 10) & 1u);  // pixel-flag bit 1
    EXPECT_EQ(1u, (v >> 12) & 1u);
    EXPECT_EQ(6u, (v >> 15) & 0x7Fu);
    EXPECT_EQ(2u, (v >> 22) & 0xFu);
    EXPECT_EQ(4u, v >> 26);
    EXPECT_EQ(1u, ps.InstReg(5, 11));
    EXPECT_EQ(1u << 4, ps.InstReg(6, 11));       // render targets: bit 7 clear
    EXPECT_EQ(1u << 13, ps.InstReg(3, 0));
    // One register per colour target, from 7.1 on. Target mask 0x05 sets bit 18 for targets 0 and
    // 2 and leaves target 1 at zero; target 2 is also an integer output and gets bit 25.
    EXPECT_EQ(1u << 18, ps.InstReg(7, 1));
    EXPECT_EQ(0u, ps.InstReg(7, 2));
    EXPECT_EQ((1u << 18) | (1u << 25), ps.InstReg(7, 3));

    // No depth, no target: bit 7 of 6.11 follows the option.
    ps.inst->inputMap.entry[2][3].flags = 0x01;
    ps.inst->colorTargetMask = 0;
    ps.inst->psFlags = 1u << 12;
    // The instance's image alone is built again. Its key fields may change without a new shader
    // image.
    ASSERT_EQ(QV_OK, stmiGenerateShaderInstanceRegs_krv(S(), ps.inst.get()));
    EXPECT_EQ(1u << 7, ps.InstReg(6, 11));
    EXPECT_EQ(1u, ps.InstReg(5, 11));
    EXPECT_EQ(0u, (ps.InstReg(18, 1) >> 4) & 1u);
    // With no depth and no target, bit 7 was set while the option was off; turning the option on
    // must clear it again.
    S()->RegOptions.VOGDW_DisableZL3EndPipe = 1;
    ASSERT_EQ(QV_OK, stmiGenerateShaderInstanceRegs_krv(S(), ps.inst.get()));
    EXPECT_EQ(0u, ps.InstReg(6, 11));
}

TEST_F(StageRegs, PixelShaderImageByModel)
{
    Shader m3(0xFFFF0300u);
    m3.inst->psFlags = (1u << 11) | 1u;
    m3.shader->cbMask = 0x7;
    ASSERT_EQ(QV_OK, stmGenerateShaderRegs_krv(S(), m3.shader.get()));
    // Two dwords more than the model 4.0 image below, room for one more header and value.
    EXPECT_EQ(23u, m3.shader->regImageDwords);
    EXPECT_EQ(0xC00u, m3.Reg(18, 1));
    EXPECT_EQ(1u, m3.Reg(6, 11));
    EXPECT_EQ(7u, m3.Reg(18, 32));
    Shader m4(0xFFFF0400u);
    ASSERT_EQ(QV_OK, stmGenerateShaderRegs_krv(S(), m4.shader.get()));
    EXPECT_EQ(21u, m4.shader->regImageDwords);
}

TEST_F(StageRegs, DispatchRefusesRecordsWithoutInformationOrType)
{
    STM_SHADER_KRV bare = {};
    // A zeroed record has no information record, so there is no version token to choose a stage
    // by.
    EXPECT_EQ(QV_E_INVALIDARG, stmGenerateShaderRegs_krv(S(), &bare));
    EXPECT_EQ(QV_E_INVALIDARG, stmGenerateShaderRegs_krv(S(), nullptr));
    // 0x1234 in the high half matches no stage. Both entry points have to refuse it, since each of
    // them looks up a generator by the token.
    Shader odd(0x12340000u);
    EXPECT_EQ(QV_E_INVALIDARG, stmGenerateShaderRegs_krv(S(), odd.shader.get()));
    EXPECT_EQ(QV_E_INVALIDARG, stmiGenerateShaderInstanceRegs_krv(S(), odd.inst.get()));
    STM_SHADER_INSTANCE_KRV lone = {};
    EXPECT_EQ(QV_E_INVALIDARG, stmiGenerateShaderInstanceRegs_krv(S(), &lone));
    // Domain shaders: both images.
    Shader ds(0xFFFB0500u);
    ds.info->hullFlags = 1;
    ds.inst->regGroups = 2;
    ds.shader->regCounts[STM_REGCOUNT_OUTPUTS] = 6;
    ASSERT_EQ(QV_OK, stmGenerateShaderRegs_krv(S(), ds.shader.get()));
    EXPECT_EQ(0xC000u, ds.Reg(21, 1));
    // The register groups lie from bit 19 here, and the output count is stored plus one: 6 gives 7
    // at bit 26.
    EXPECT_EQ((2u << 19) | (7u << 26), ds.InstReg(21, 1));
}

// ---- Stage states over the emulated kernel driver ---------------------------

class StageStates : public hwmopstest::CreatedServer {
protected:
    void UpAs(uint32_t clientType)
    {
        Up(qvemu::ChipGen::TRB2, clientType);
        context_.reset(new STM_SHADER_CONTEXT_KRV());
    }
    // Returns a state that is prepared but not initialised. The caller initialises and destroys
    // it; all stages of a test share one context, which must outlive them.
    std::unique_ptr<STM_SHADER_STATE_KRV> Stage(uint32_t type)
    {
        std::unique_ptr<STM_SHADER_STATE_KRV> st(new STM_SHADER_STATE_KRV());
        st->ShaderType = type;
        st->pShaderContext = context_.get();
        return st;
    }
    std::unique_ptr<STM_SHADER_CONTEXT_KRV> context_;
};

TEST_F(StageStates, CreateAllocatesWhatTheTablesNeedAndDestroyFreesIt)
{
    UpAs(TIV2_CLIENT_TYPE_OGL);
    auto ps = Stage(STM_SHADER_TYPE_PS);
    ASSERT_EQ(QV_OK, stmInitShaderState_krv(Server(), ps.get()));
    // The sizes are lower bounds because the allocator may round up.
    EXPECT_GE(ps->StateAllocation.Size, 2048u);
    EXPECT_GE(ps->SecondAllocation.Size, 256u);
    EXPECT_GE(ps->SmallAllocation.Size, 256u);
    EXPECT_GE(ps->ImmAllocation.Size, 4608u);
    // The third part begins at 4352, and 256 bytes more give the 4608 required above.
    EXPECT_EQ(4352u, ps->ImmOffset[2]);
    EXPECT_EQ(baseAllocations_ + 4u, qvemu::LiveAllocations());
    // Client 0x40000 keeps bit 17 of the pixel block's first word.
    EXPECT_EQ(0x00020020u, ps->StateBlock[0]);
    EXPECT_EQ(0x000800FFu, ps->StateBlock[1]);
    // 88 bytes are 22 words, indices 0 to 21.
    EXPECT_EQ(88u, ps->StateBlockBytes);
    const uint32_t* copy = context_->pContextBlock[HWM_STAGE_PS];
    // Words 13 to 20 take this default in the context's copy, while the stage's own block keeps
    // zero there. The two blocks therefore differ on purpose right after the initialisation.
    EXPECT_EQ(0x84218421u, copy[13]);
    EXPECT_EQ(0x84218421u, copy[20]);
    EXPECT_EQ(0u, ps->StateBlock[13]);
    // The context refers to the stage's block directly and does not copy it, so it must not be
    // used through the context once the stage state is gone.
    EXPECT_EQ(ps->StateBlock, context_->pStageBlock[HWM_STAGE_PS]);
    EXPECT_EQ(QV_OK, stmDestoryShaderState_krv(Server(), ps.get()));
    EXPECT_EQ(baseAllocations_, qvemu::LiveAllocations());
}

TEST_F(StageStates, VideoClientStagesAndTheirPackets)
{
    UpAs(TIV2_CLIENT_TYPE_VIDEO);
    auto ps = Stage(STM_SHADER_TYPE_PS);
    ASSERT_EQ(QV_OK, stmInitShaderState_krv(Server(), ps.get()));
    // The same word is 0x00020020 for the other client type; here bit 17 is cleared.
    EXPECT_EQ(0x00000020u, ps->StateBlock[0]);   // bits 17-24 cleared
    EXPECT_EQ(0u, ps->ImmAllocation.hAllocation);
    // One allocation fewer than in the test above, as this client gets no immediate constant
    // memory.
    EXPECT_EQ(baseAllocations_ + 3u, qvemu::LiveAllocations());
    // A packet is a header, a value and a mask, so 6 dwords are two packets and the geometry
    // stage's 9 are three.
    EXPECT_EQ(6u, ps->OffDwords);
    EXPECT_EQ(0x31004800u, ps->OffPacket[0].Header);   // 18.0
    EXPECT_EQ(0x04000000u, ps->OnPacket[1].Value);

    auto gs = Stage(STM_SHADER_TYPE_GS);
    ASSERT_EQ(QV_OK, stmInitShaderState_krv(Server(), gs.get()));
    EXPECT_EQ(9u, gs->OffDwords);
    EXPECT_EQ(6u, gs->OnDwords);
    EXPECT_EQ(0x31000C08u, gs->OffPacket[2].Header);   // 3.2
    EXPECT_EQ(4u, gs->GsPacket[9].Value);
    EXPECT_EQ(7u, gs->GsPacket[9].Mask);

    auto vs = Stage(STM_SHADER_TYPE_VS);
    ASSERT_EQ(QV_OK, stmInitShaderState_krv(Server(), vs.get()));
    EXPECT_EQ(1u, vs->Flag0);
    EXPECT_EQ(0x40u, vs->StateBlock[0]);
    EXPECT_EQ(0x84218421u, context_->pContextBlock[HWM_STAGE_VS][4]);
    EXPECT_EQ(0x84218421u, context_->pContextBlock[HWM_STAGE_VS][11]);
    // The defaults fill the eight words 4 to 11 and stop there; word 12 shows the end of the
    // range.
    EXPECT_EQ(0u, context_->pContextBlock[HWM_STAGE_VS][12]);

    auto cs = Stage(STM_SHADER_TYPE_CS);
    ASSERT_EQ(QV_OK, stmInitShaderState_krv(Server(), cs.get()));
    // A compute stage has neither a state block nor switch-off packets, so users of pStateBlock
    // must expect null.
    EXPECT_EQ(nullptr, cs->pStateBlock);
    EXPECT_EQ(0u, cs->OffDwords);

    auto bad = Stage(0x1234);
    EXPECT_EQ(QV_E_INVALIDARG, stmInitShaderState_krv(Server(), bad.get()));
    // The refused state is not in this list: it was never initialised, and the live count below
    // shows that it left nothing behind.
    for (auto* st : {ps.get(), gs.get(), vs.get(), cs.get()}) stmDestoryShaderState_krv(Server(), st);
    EXPECT_EQ(baseAllocations_, qvemu::LiveAllocations());
}

TEST_F(StageStates, StateAddressRegistersAndInitialHardware)
{
    UpAs(TIV2_CLIENT_TYPE_VIDEO);
    auto ps = Stage(STM_SHADER_TYPE_PS);
    auto vs = Stage(STM_SHADER_TYPE_VS);
    auto gs = Stage(STM_SHADER_TYPE_GS);
    for (auto* st : {ps.get(), vs.get(), gs.get()}) ASSERT_EQ(QV_OK, stmInitShaderState_krv(Server(), st));
    ASSERT_EQ(QV_OK, AtCursor([&](uint32_t** c) { return stmInitShaderHW_krv(Server(), ps.get(), c); }));
    const Words w = Submit();
    // Two registers, each a header and an address: first the descriptor table, then the second
    // allocation.
    ASSERT_EQ(4u, w.size());
    EXPECT_EQ(hwmRegWriteHeader_krv(18, 34, 1), w[0]);
    EXPECT_EQ(hwmRegWriteHeader_krv(18, 35, 1), w[2]);
    ASSERT_EQ(1u, Patches(37).size());
    ASSERT_EQ(1u, Patches(39).size());
    EXPECT_EQ(Handle(&ps->StateAllocation), PatchHandle(Patches(37)[0]));
    EXPECT_EQ(Handle(&ps->SecondAllocation), PatchHandle(Patches(39)[0]));

    uint32_t written = 0;
    ASSERT_EQ(QV_OK, AtCursor(
                         [&](uint32_t** c) {
                             uint32_t* start = *c;
                             const QVRESULT r = stmInitHardware_krv(Server(), ps.get(), vs.get(), gs.get(), c);
                             // The length is taken from the cursor itself, which the call must
                             // leave just behind its last dword.
                             written = (uint32_t)(*c - start);
                             return r;
                         },
                         STM_INIT_HW_CMD_DWORDS));
    // Three stages of four dwords each follow the chip state, which gives the 12.
    EXPECT_EQ(STM_CHIPSTATE_DWORDS + 12u, written);
    const Words all = Submit();
    ASSERT_EQ(STM_CHIPSTATE_DWORDS + 12u, all.size());
    // The stages go out in the order pixel, vertex, geometry, so the geometry stage begins after
    // two of them, at offset 8.
    EXPECT_EQ(hwmRegWriteHeader_krv(14, 35, 1), all[STM_CHIPSTATE_DWORDS + 8]);

    // With block pools nothing is written.
    Server()->RegOptions.VOGDW_BLOCKPOOL = 1;
    uint32_t scratch[4] = {};
    uint32_t* p = scratch;
    EXPECT_EQ(QV_OK, stmInitShaderHW_krv(Server(), ps.get(), &p));
    // The cursor has not moved, so the caller has nothing to submit for this call.
    EXPECT_EQ(scratch, p);
    // Switched back first, because with the option on the call returns before it looks at the
    // stage's allocations and the refusal below would not be seen.
    Server()->RegOptions.VOGDW_BLOCKPOOL = 0;
    // A stage without its allocations is refused with nothing written.
    auto hs = Stage(STM_SHADER_TYPE_HS);
    EXPECT_EQ(QV_E_INVALIDARG, stmInitShaderHW_krv(Server(), hs.get(), &p));
    EXPECT_EQ(scratch, p);
    for (auto* st : {ps.get(), vs.get(), gs.get()}) stmDestoryShaderState_krv(Server(), st);
}

TEST_F(StageStates, DefinedConstantsReachVideoMemoryInRuns)
{
    UpAs(TIV2_CLIENT_TYPE_VIDEO);
    MM_ALLOCATION_KRV* cb = Alloc(8192);
    Shader vs(0xFFFE0300u);
    // Each value spells its own origin: group from bit 16, register from bit 8, component in the
    // low bits. The top bit keeps group 0, register 0 from looking like unwritten memory.
    for (uint32_t g = 0; g < 18; ++g)
        for (uint32_t r = 0; r < 16; ++r)
            for (uint32_t c = 0; c < 4; ++c) vs.info->constGroups[g].values[r][c] = (g << 16) | (r << 8) | c | 0x80000000u;
    vs.shader->dirtyGroupMask = (1u << 1) | (1u << 16) | (1u << 17);
    // 0x27 is bits 0, 1, 2 and 5. Registers 3 and 4 between the runs must stay untouched in the
    // buffer.
    vs.shader->dirtyRegMask[1] = 0x0027;     // registers 0-2 and 5: two copies
    vs.shader->dirtyRegMask[16] = 0x0002;
    vs.shader->dirtyRegMask[17] = 0x0001;
    vs.info->constUsedCount = 8;
    HWMARG_VIDMEMCOPY_KRV args = {};
    args.Buffer.pDstAllocation = cb;
    ASSERT_EQ(QV_OK, stmUpdateDefCbImage_krv(Server(), vs.shader.get(), &args, nullptr));
    EXPECT_EQ(0u, vs.shader->dirtyGroupMask);
    EXPECT_EQ(0u, vs.shader->dirtyRegMask[1]);
    // The copies run when the commands are submitted, so the memory can be read only after this.
    Submit();
    const uint32_t* mem = static_cast<const uint32_t*>(qvemu::AllocationMemory(Handle(cb)));
    ASSERT_NE(nullptr, mem);
    // Constants lie in one flat row of 16 registers per group, 4 dwords each. Group 1, register 2
    // is index 18 and group 16, register 1 is 257.
    auto reg = [&](uint32_t index) { return mem + index * 4; };
    EXPECT_EQ(0x80010000u, reg(16)[0]);
    EXPECT_EQ(0x80010203u, reg(18)[3]);
    EXPECT_EQ(0u, reg(19)[0]);
    EXPECT_EQ(0x80010503u, reg(21)[3]);
    EXPECT_EQ(0x80100100u, reg(257)[0]);
    EXPECT_EQ(0u, reg(257)[1]);               // one dword of group 16
    // In contrast to group 16, group 17 is copied with all four components.
    EXPECT_EQ(0x80110003u, reg(272)[3]);

    // Nothing dirty: nothing written. No destination: refused.
    const size_t before = qvemu::Submissions().size();
    // The first call cleared the dirty masks, so the same arguments now lead to no copy.
    EXPECT_EQ(QV_OK, stmUpdateDefCbImage_krv(Server(), vs.shader.get(), &args, nullptr));
    ASSERT_EQ(QV_OK, cmFlush(Service(), 0));
    EXPECT_EQ(before, qvemu::Submissions().size());
    HWMARG_VIDMEMCOPY_KRV none = {};
    // Nothing is dirty here either, so the destination must be checked before the early return for
    // clean constants.
    EXPECT_EQ(QV_E_INVALIDARG, stmUpdateDefCbImage_krv(Server(), vs.shader.get(), &none, nullptr));
}

}  // namespace
