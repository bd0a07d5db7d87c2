// Register numbering and mapping: the fresh-register counters, the HIR-to-MIR
// table with its usage bookkeeping, the I/O-mapping iterators, the static
// input and output assignment, the registers of one instruction, the web
// colour rewrite and the MIR-to-LIR table (colours not built yet).

#include <gtest/gtest.h>

#include "hirprep_test_util.h"
#include "scm_regmap.h"

using namespace hirtest;

namespace {

// Result of one lookup: the function's return value beside the kind and number it left in the
// output. Putting expected and actual results in the same shape lets the case tables below hold
// expectations as plain initialisers.
struct Mapped {
    u32 ok, kind, reg;
};

// Builds one HIR register request and maps it. index2 carries a second index such as the
// constant-buffer number. record set to 0 asks for the mapping without the usage bookkeeping,
// though some inputs are marked even then, as the ps 2.0 colour case shows.
Mapped mapHir(SCM_SHADER_INFO_KRV* sh, u32 kind, u32 reg, u32 channel, u32 index2 = 0, INSTR_DESCRIPTOR* hir = nullptr,
              MIR_INST_KRV* inst = nullptr, int record = 1, u32 subKind = 0) {
    RESOURCE_REQ_KRV req = {kind, subKind, reg, index2, channel, 0};
    // The output starts as 0xDEAD, so a field the mapping leaves alone can be told from one it
    // sets to 0. The label case relies on this: it succeeds and writes neither field, while the
    // immediate case writes the kind but no number.
    RESOURCE_KRV out = {0xDEADu, 0xDEADu, 0xDEADu};
    u32 ok = scmResolveHirToMirMapping_krv(&req, &out, sh, hir, inst, record);
    return {ok, out.kind, out.regNum};
}

// The MIR-to-LIR counterpart of mapHir. It passes SCM_NO_INST, so registers that depend on a
// definition have none to find; the tests see the fixed numbers and the fallback for a missing
// definition.
Mapped mapMir(SCM_SHADER_INFO_KRV* sh, u32 kind, u32 reg) {
    RESOURCE_REQ_KRV req = {kind, 0, reg, 0, 0, 0};
    RESOURCE_KRV out = {0xDEADu, 0xDEADu, 0xDEADu};
    u32 ok = scmResolveMirToLirMapping_krv(sh, &req, SCM_NO_INST, 1, &out);
    // A successful lookup has to clear aux. Constant slots are exempt because they succeed without
    // touching the output, which leaves the 0xDEAD fill in place.
    EXPECT_TRUE(ok == 0 || kind == SCM_MK_CONST_SLOT || out.aux == 0u);
    return {ok, out.kind, out.regNum};
}

// Sets the declared flag on the chosen channels of one slot; bit c of the mask stands for channel
// c, so 0x3 is x and y. It does not mark them used, which lets tests separate declared inputs from
// used ones.
void declareInput(SCM_SHADER_INFO_KRV* sh, u32 slot, u32 channels = 15) {
    for (u32 c = 0; c < 4; ++c)
        if (channels & (1u << c))
            sh->inputMap.entry[slot][c].flags |= SCM_IOF_DECLARED;
}

// Marks channels as used and stores their usage without declaring them, as if an instruction had
// already been mapped. The flags are ORed in, so an earlier declaration survives, while the usage
// is overwritten.
void useInput(INPUT_MAPPING_KRV* map, u32 slot, u32 usage = 27, bool mark = false, u32 channels = 15) {
    for (u32 c = 0; c < 4; ++c) {
        if (!(channels & (1u << c)))
            continue;
        map->entry[slot][c].flags |= SCM_IOF_USED | (mark ? SCM_IOF_MARK4 : 0u);
        map->entry[slot][c].usage = usage;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Counters.
// ---------------------------------------------------------------------------
// The counters start at their last number: the first draw wraps to the
// first number without reusing anything; only the next wrap marks the compile.
namespace {
// Returns the wrap bits of all counters together. The tests below see bit value 1 for temporaries,
// 2 for range registers and 4 for combined predicates.
u32 reused(HirShader& s) { return s.get()->compileState->wrappedCounters & SCM_COUNTERS_WRAPPED; }
}  // namespace

TEST(RegCounters, TemporariesAreReusedCyclically) {
    HirShader ps(kPs50);
    // A pixel shader's temporaries start at 4099, three numbers later than the vertex shader's
    // 4096 checked below. Both run up to 5119, which gives 5119 - 4099 + 1 = 1,021 numbers here
    // and 1,024 there.
    EXPECT_EQ(scmNextTmpRegNo_krv(ps.get()), 4099u);
    EXPECT_EQ(reused(ps), 0u);
    EXPECT_EQ(scmNextTmpRegNo_krv(ps.get()), 4100u);
    for (u32 r = 4101; r <= 5119; ++r)
        ASSERT_EQ(scmNextTmpRegNo_krv(ps.get()), r);
    EXPECT_EQ(reused(ps), 0u);
    EXPECT_EQ(scmNextTmpRegNo_krv(ps.get()), 4099u);   // 1,021 numbers, then the first again
    EXPECT_EQ(reused(ps), 1u);

    HirShader vs(kVs40);
    EXPECT_EQ(scmNextTmpRegNo_krv(vs.get()), 4096u);
    // One number was drawn above, so 1,023 more draws use up the range and the next call has to
    // wrap.
    for (u32 i = 1; i < 1024; ++i)
        scmNextTmpRegNo_krv(vs.get());
    EXPECT_EQ(scmNextTmpRegNo_krv(vs.get()), 4096u);   // after 1,024 calls
}

TEST(RegCounters, RangeRegistersAndCombinedPredicates) {
    HirShader s(kPs50);
    // Range registers follow directly after the temporaries: 5120 to 5135, 16 numbers.
    EXPECT_EQ(scmNextTmpRangeRegNo_krv(s.get()), 5120u);
    for (u32 r = 5121; r <= 5135; ++r)
        ASSERT_EQ(scmNextTmpRangeRegNo_krv(s.get()), r);
    // The first draw from a second counter comes before the range counter wraps, so the check
    // after it proves that starting a counter sets no bit of its own or of another counter.
    EXPECT_EQ(scmNextCombinedPredNo_krv(s.get()), 2048u);
    EXPECT_EQ(reused(s), 0u);
    EXPECT_EQ(scmNextTmpRangeRegNo_krv(s.get()), 5120u);
    EXPECT_EQ(reused(s), 2u);
    // Combined predicates run from 2048 to 2111, 64 numbers; the draw after 2111 wraps.
    for (u32 p = 2049; p <= 2111; ++p)
        ASSERT_EQ(scmNextCombinedPredNo_krv(s.get()), p);
    EXPECT_EQ(scmNextCombinedPredNo_krv(s.get()), 2048u);
    // The bits accumulate: 2 from the range registers plus 4 from the predicates. A later wrap
    // must not clear an earlier mark.
    EXPECT_EQ(reused(s), 6u);
}

// ---------------------------------------------------------------------------
// HIR to MIR.
// ---------------------------------------------------------------------------
TEST(RegHirToMir, NumberingTable) {
    // One row of the numbering table. version is the shader version token, with the stage in the
    // high half and the model in the low half, so 0xFFFE0200 is vs 2.0. The same kind and register
    // can map differently by stage and model.
    struct Case {
        const char* name;
        u32 version, kind, reg, channel, index2;
        Mapped want;
    };
    // Most numbers are 4 * register + channel on top of a base for the file: r5.y gives 4 * 5 + 1
    // = 21. Outputs start at 0xC7000, so oD1.z in slot 4 gives 0xC7000 + 16 + 2. cb3[10].w gives 3
    // * 16384 + 4 * 10 + 3 = 49195. Predicates change formula at 3072 and 4096: 3100 gives 12400 -
    // 9216 = 3184, and 4100 gives 4096 + 4 * 4 = 4112. A refused request returns 0 and leaves the
    // output as it was.
    const Case cases[] = {
        {"temporary r5.y", kPs50, SCM_HK_TEMP, 5, 1, 0, {1, SCM_MK_R, 21}},
        {"compiler temporary", kPs50, SCM_HK_TEMP, 4099, 3, 0, {1, SCM_MK_R, 4 * 4099 + 3}},
        {"temporary beyond the files", kPs50, SCM_HK_TEMP, 5136, 0, 0, {0, 0xDEAD, 0xDEAD}},
        {"channel beyond w", kPs50, SCM_HK_TEMP, 1, 4, 0, {0, 0xDEAD, 0xDEAD}},
        {"DX9 c37.z", kVs30, SCM_HK_CONST, 37, 2, 0, {1, SCM_MK_CONST_SLOT, 32790}},
        {"DX9 c256", kVs30, SCM_HK_CONST, 256, 0, 0, {0, 0xDEAD, 0xDEAD}},
        {"cb3[10].w", kPs50, SCM_HK_CONSTANT_BUFFER, 10, 3, 3, {1, SCM_MK_CONST_SLOT, 49195}},
        {"cb20", kPs50, SCM_HK_CONSTANT_BUFFER, 0, 0, 20, {0, 0xDEAD, 0xDEAD}},
        {"ps 2.0 v2", kPs20, SCM_HK_INPUT, 2, 0, 0, {1, SCM_MK_V, 14}},
        {"ps 3.0 v2", kPs30, SCM_HK_INPUT, 2, 0, 0, {1, SCM_MK_V, 2}},
        {"input beyond the slots", kPs50, SCM_HK_INPUT, 37, 0, 0, {0, 0xDEAD, 0xDEAD}},
        {"vs 2.0 oD1", 0xFFFE0200u, SCM_HK_ATTROUT, 1, 2, 0, {1, SCM_MK_R, 0xC7000 + 16 + 2}},
        {"vs 2.0 oD0", 0xFFFE0200u, SCM_HK_ATTROUT, 0, 0, 0, {1, SCM_MK_R, 0xC7000 + 12}},
        {"vs 2.0 oT1", 0xFFFE0200u, SCM_HK_TEXCRDOUT, 1, 1, 0, {1, SCM_MK_R, 0xC7000 + 24 + 1}},
        {"vs 3.0 o1", kVs30, SCM_HK_TEXCRDOUT, 1, 1, 0, {1, SCM_MK_R, 0xC7000 + 4 + 1}},
        {"vs oPos", kVs30, SCM_HK_RASTOUT, 0, 3, 0, {1, SCM_MK_R, 0xC7003}},
        {"vs a0.x", kVs30, SCM_HK_ADDR_TEXTURE, 0, 0, 0, {1, SCM_MK_R, 20544}},
        {"ps 1.4 t1", kPs14, SCM_HK_ADDR_TEXTURE, 1, 0, 0, {1, SCM_MK_V, 3}},
        {"ps 1.3 t1", 0xFFFF0103u, SCM_HK_ADDR_TEXTURE, 1, 2, 0, {1, SCM_MK_R, 20544 + 6}},
        {"p0 with the identity swizzle", kPs30, SCM_HK_PREDICATE, 4096, 228, 0, {1, SCM_MK_P, 4096}},
        {"predicate below 3072", kPs30, SCM_HK_PREDICATE, 100, 1, 0, {1, SCM_MK_P, 401}},
        {"predicate 3072-4095", kPs30, SCM_HK_PREDICATE, 3100, 0, 0, {1, SCM_MK_P, 4 * 3100 - 9216}},
        {"region predicate", kPs30, SCM_HK_PREDICATE, 4100, 0, 0, {1, SCM_MK_P, 4112}},
        {"ps depth", kPs50, SCM_HK_DEPTHOUT, 0, 0, 0, {1, SCM_MK_R, 0xC7020}},
        {"coverage", kPs50, SCM_HK_OUTPUT_COVERAGE, 0, 0, 0, {1, SCM_MK_R, 0xC7024}},
        {"vPos", kPs30, SCM_HK_MISCTYPE, 0, 0, 0, {1, SCM_MK_V, 10}},
        {"vFace", kPs30, SCM_HK_MISCTYPE, 1, 0, 0, {1, SCM_MK_V, 11}},
        {"misc 32", kPs30, SCM_HK_MISCTYPE, 32, 0, 0, {1, SCM_MK_V, 32}},
        {"misc 30", kPs30, SCM_HK_MISCTYPE, 30, 0, 0, {0, 0xDEAD, 0xDEAD}},
        {"label", kPs50, SCM_HK_LABEL, 3, 0, 0, {1, 0xDEAD, 0xDEAD}},
        {"immediate", kPs50, SCM_HK_IMMEDIATE, 0, 0, 0, {1, SCM_MK_IMM, 0xDEAD}},
        {"null", kPs50, SCM_HK_NULL, 0, 0, 0, {1, SCM_MK_VOID, 0}},
        {"primitive id, pixel", kPs50, SCM_HK_INPUT_PRIMITIVE_ID, 0, 0, 0, {1, SCM_MK_SYSIN, 2}},
        {"primitive id, hull", kHs50, SCM_HK_INPUT_PRIMITIVE_ID, 0, 0, 0, {1, SCM_MK_SYSIN, 8}},
        {"primitive id, domain", 0xFFFB0500u, SCM_HK_INPUT_PRIMITIVE_ID, 0, 0, 0, {1, SCM_MK_SYSIN, 9}},
        {"domain point", 0xFFFB0500u, SCM_HK_DOMAIN_POINT, 0, 0, 0, {1, SCM_MK_SYSIN, 6}},
        {"thread id", 0xFFFA0500u, SCM_HK_THREAD_ID, 0, 0, 0, {1, SCM_MK_SYSIN, 4}},
        {"GS instance id", 0xFFFD0500u, SCM_HK_GS_INSTANCE_ID, 0, 0, 0, {1, SCM_MK_SYSIN, 7}},
        {"output control-point id", kHs50, SCM_HK_OUTPUT_CP_ID, 0, 0, 0, {1, SCM_MK_R, 20536}},
        {"fork instance id", kHs50, SCM_HK_FORK_INSTANCE_ID, 0, 0, 0, {1, SCM_MK_R, 20540}},
        {"join instance id", kHs50, SCM_HK_JOIN_INSTANCE_ID, 1, 0, 0, {1, SCM_MK_R, 20548}},
        {"input control point", kHs50, SCM_HK_INPUT_CP, 5, 0, 0, {1, SCM_MK_V, 5}},
        {"input patch constant", 0xFFFB0500u, SCM_HK_INPUT_PATCH_CONST, 3, 0, 0, {1, 8, 3}},
        {"kind 62", kPs50, 62, 0, 0, 0, {1, SCM_MK_LR, 0}},
        {"kind 63", kPs50, 63, 0, 0, 0, {1, SCM_MK_BFR, 0}},
        {"kind 20", kVs40, 20, 2, 1, 0, {1, SCM_MK_R, 0xC7040 + 9}},
        {"kind 21", kPs50, 21, 2, 0, 0, {1, SCM_MK_V, 16}},
        {"kind 39", kPs50, 39, 4, 0, 0, {1, SCM_MK_V, 6}},
        {"a kind no file has", kPs50, 30, 0, 0, 0, {0, 0xDEAD, 0xDEAD}},
        {"a kind beyond 89", kPs50, 90, 0, 0, 0, {0, 0xDEAD, 0xDEAD}},
    };
    for (const Case& c : cases) {
        // Each row gets a new shader, because mapping also records usage in the shader and one row
        // could otherwise influence the next.
        HirShader s(c.version);
        Mapped m = mapHir(s.get(), c.kind, c.reg, c.channel, c.index2);
        EXPECT_EQ(m.ok, c.want.ok) << c.name;
        EXPECT_EQ(m.kind, c.want.kind) << c.name;
        EXPECT_EQ(m.reg, c.want.reg) << c.name;
    }
}

// Constants are tracked per register, not per channel or per read. The two requests name different
// channels of c37 and still count as one constant.
TEST(RegHirToMir, ConstantAndBufferBookkeeping) {
    HirShader s(kVs30);
    EXPECT_EQ(mapHir(s.get(), SCM_HK_CONST, 37, 2).ok, 1u);
    EXPECT_EQ(mapHir(s.get(), SCM_HK_CONST, 37, 0).ok, 1u);
    EXPECT_EQ(s->constUsedCount, 1u);   // a second read of c37 counts nothing
    EXPECT_EQ(s->constFlag, 1u);
    // Two channels were read, but the four bits of the whole register are set. Group 2 and bit 20
    // agree with the slot number 32790 from the table above: 2 * 16384 + 4 * 5 + 2.
    EXPECT_EQ(s->constGroups[2].usedMask[0], 0xFu << 20);
    EXPECT_TRUE(s->constGroups[2].flags & SCM_CONSTGROUP_ALL_USED);
    // The buffer is chosen by index2, here 3, while 1 is the register inside it. The untouched
    // record 2 shows that the neighbouring buffer is not marked.
    EXPECT_EQ(mapHir(s.get(), SCM_HK_CONSTANT_BUFFER, 1, 0, 3).ok, 1u);
    EXPECT_EQ(s->cbRecords[3].flags & 1u, 1u);
    EXPECT_EQ(s->cbRecords[2].flags & 1u, 0u);
}

TEST(RegHirToMir, OutputBookkeeping) {
    HirShader vs(0xFFFE0200u);
    // The old output names land in fixed slots of the output map: fog in slot 1, oD1 in slot 4 and
    // oT2 in slot 7. Each request also writes the usage and usage index that later code finds
    // there.
    mapHir(vs.get(), SCM_HK_RASTOUT, 1, 0);   // oFog
    mapHir(vs.get(), SCM_HK_ATTROUT, 1, 3);   // oD1.w
    mapHir(vs.get(), SCM_HK_TEXCRDOUT, 2, 0);
    mapHir(vs.get(), SCM_HK_TEXCRDOUT, 2, 1);
    // Repeating a channel must not count it twice: the record for oT2 ends with mask 3, for x and
    // y, and a channel count of 2.
    mapHir(vs.get(), SCM_HK_TEXCRDOUT, 2, 1);
    const INPUT_MAPPING_KRV& o = vs->outputMap;
    EXPECT_EQ(o.entry[1][0].usage, 11u);
    EXPECT_TRUE(o.entry[1][0].flags & SCM_IOF_USED);
    EXPECT_TRUE(o.entry[1][0].flags & SCM_IOF_MARK4);
    EXPECT_EQ(o.entry[4][3].usage, SCM_USAGE_COLOR);
    EXPECT_EQ(o.entry[4][3].usageIndex, 1u);
    EXPECT_EQ(o.entry[7][1].usage, SCM_USAGE_TEXCOORD);
    EXPECT_EQ(o.entry[7][1].usageIndex, 2u);
    EXPECT_EQ(o.tcRecords[2].present, 1u);
    EXPECT_EQ(o.tcRecords[2].slot, 7u);
    EXPECT_EQ(o.tcRecords[2].channelMask, 3u);
    EXPECT_EQ(o.tcRecords[2].channelCount, 2u);
    EXPECT_EQ(o.maxSlot, 7u);

    HirShader ps(kPs50);
    // For a generic pixel output the usage index names the render target, so slots 1 and 8 are
    // given theirs by hand. The entry with usage 12 is a depth output, and its index 5 must not
    // reach the write mask.
    ps->outputMap.entry[1][0].usageIndex = 1;
    ps->outputMap.entry[8][0].usage = 12;
    ps->outputMap.entry[8][0].usageIndex = 5;
    mapHir(ps.get(), SCM_HK_OUTPUT, 1, 0);
    mapHir(ps.get(), SCM_HK_OUTPUT, 8, 0);   // a depth entry writes no render target
    // This older colour kind sets the bit of its own register number, 3, with no entry prepared
    // for it.
    mapHir(ps.get(), SCM_HK_COLOROUT, 3, 0);
    EXPECT_EQ(ps->rtWriteMask, (1u << 1) | (1u << 3));
    mapHir(ps.get(), SCM_HK_DEPTH_GE, 0, 0);
    EXPECT_EQ(ps->shaderFlags & (SCM_SHF_WRITES_DEPTH | SCM_SHF_DEPTH_GE_LE | SCM_SHF_DEPTH_GE),
              SCM_SHF_WRITES_DEPTH | SCM_SHF_DEPTH_GE_LE | SCM_SHF_DEPTH_GE);
    // The two depth kinds share the GE_LE flag, and the GE flag tells them apart. Mapping the LE
    // kind after the GE kind therefore has to clear GE, not just set the shared flag.
    mapHir(ps.get(), SCM_HK_DEPTH_LE, 0, 0);
    EXPECT_EQ(ps->shaderFlags & (SCM_SHF_DEPTH_GE_LE | SCM_SHF_DEPTH_GE), SCM_SHF_DEPTH_GE_LE);
    EXPECT_EQ(ps->outputMap.entry[8][0].usage, 12u);
}

TEST(RegHirToMir, InputUsageFollowsTheLoadedChannels) {
    // vs 3.0: inputs are marked used only where declared.
    HirShader vs(kVs30);
    declareInput(vs.get(), 3, 0x3);
    MIR_INST_KRV m;
    std::memset(&m, 0, sizeof(m));
    // When an instruction is passed, the channels it loads are marked, not the channel in the
    // request. auxValue counts the channels after the first, so 1 and 2 cover channels 1 to 3.
    m.loadStartChan = 1;
    m.auxValue = 2;   // channels 1, 2, 3
    EXPECT_EQ(mapHir(vs.get(), SCM_HK_INPUT, 3, 0, 0, nullptr, &m).reg, 3u);
    // Channel 0 is declared and is the channel requested, yet it stays unused because the load
    // starts at channel 1.
    EXPECT_FALSE(vs->inputMap.entry[3][0].flags & SCM_IOF_USED);
    EXPECT_TRUE(vs->inputMap.entry[3][1].flags & SCM_IOF_USED);
    EXPECT_FALSE(vs->inputMap.entry[3][2].flags & SCM_IOF_USED);   // not declared
    // Without recording nothing is marked.
    HirShader none(kVs30);
    declareInput(none.get(), 3);
    mapHir(none.get(), SCM_HK_INPUT, 3, 0, 0, nullptr, &m, 0);
    for (u32 c = 0; c < 4; ++c)
        EXPECT_FALSE(none->inputMap.entry[3][c].flags & SCM_IOF_USED);
    // vs 1.1: unconditionally.
    HirShader old(0xFFFE0101u);
    // No instruction is given here, so the channel in the request, 2, is the one marked.
    mapHir(old.get(), SCM_HK_INPUT, 3, 2);
    EXPECT_TRUE(old->inputMap.entry[3][2].flags & SCM_IOF_USED);
    // ps 2.0: colour inputs get all four entries with their usage.
    HirShader ps(kPs20);
    // Recording is switched off in this call, and the four entries are filled all the same. Colour
    // inputs of this model do not depend on the record argument.
    mapHir(ps.get(), SCM_HK_INPUT, 1, 0, 0, nullptr, nullptr, 0);
    for (u32 c = 0; c < 4; ++c) {
        EXPECT_TRUE(ps->inputMap.entry[1][c].flags & SCM_IOF_USED);
        EXPECT_EQ(ps->inputMap.entry[1][c].usage, SCM_USAGE_COLOR);
        EXPECT_EQ(ps->inputMap.entry[1][c].usageIndex, 1u);
    }
    // System values 24 and 25 take the input's register.
    HirShader sv(kVs40);
    // The second field is the input register each system value occupies. Reading v4 then gives
    // system input 0 and v5 gives system input 1, instead of the ordinary input registers 4 and 5.
    sv->inputMap.sysValue[25] = {1, 4, 0, 1};
    sv->inputMap.sysValue[24] = {1, 5, 0, 1};
    Mapped a = mapHir(sv.get(), SCM_HK_INPUT, 4, 0);
    Mapped b = mapHir(sv.get(), SCM_HK_INPUT, 5, 0);
    EXPECT_EQ(a.kind, SCM_MK_SYSIN);
    EXPECT_EQ(a.reg, 0u);
    EXPECT_EQ(b.reg, 1u);
}

TEST(RegHirToMir, TextureInputsRecordTheirSlotOnce) {
    HirShader ps(kPs14);
    MIR_INST_KRV m;
    std::memset(&m, 0, sizeof(m));
    m.loadStartChan = 0;
    m.auxValue = 1;
    // Both fields start as SCM_NONE so that the write by the first mapping can be seen. t2 is
    // placed in slot 4, two past its own number, and that slot is what the instruction should
    // receive.
    m.inputSlot = m.inputChanOffset = SCM_NONE;
    EXPECT_EQ(mapHir(ps.get(), SCM_HK_ADDR_TEXTURE, 2, 0, 0, nullptr, &m).reg, 4u);
    EXPECT_EQ(m.inputSlot, 4u);
    EXPECT_EQ(m.inputChanOffset, 0u);
    // This flag on the instruction is what a second mapping can go by: with it set, the slot noted
    // earlier is kept.
    EXPECT_TRUE(m.mirFlags & SCM_MIRF_INPUT_NOTED);
    EXPECT_EQ(ps->inputMap.entry[4][1].usage, SCM_USAGE_TEXCOORD);
    EXPECT_EQ(ps->inputMap.entry[4][1].usageIndex, 2u);
    // A value the mapping would not produce by itself, so a second write to the field would show.
    m.inputSlot = 99;
    mapHir(ps.get(), SCM_HK_ADDR_TEXTURE, 2, 0, 0, nullptr, &m);
    EXPECT_EQ(m.inputSlot, 99u);   // only the first time per instruction
}

TEST(RegHirToMir, LoopCountersHullOutputsAndArrays) {
    HirShader s(kHs50);
    // The return, fork label and return make two routines: 0 is the main code and 1 the fork
    // phase. The descriptors built below carry nothing but their routine index, which is how the
    // mapping learns where an instruction belongs.
    s.add(SCM_HOP_RET);
    label(s.add(SCM_HOP_LABEL), SCM_HS_LABEL_FORK);
    s.add(SCM_HOP_RET);
    s.state()->hsPhasesAsRoutines = 1;
    ASSERT_EQ(scmHirSetupRoutines_krv(s.ci(), s.get(), 2), SCM_OK);
    ASSERT_EQ(scmHirInitRoutines_krv(s.get()), SCM_OK);
    INSTR_DESCRIPTOR main, fork;
    std::memset(&main, 0, sizeof(main));
    std::memset(&fork, 0, sizeof(fork));
    fork.routineIndex = 1;
    // Loop counters: the routine's block, assigned on first use.
    s.state()->loopBlockNext = 2;
    // The routine takes block 2, the value of loopBlockNext, and each block is 64 registers apart:
    // 4 * (5152 + 128) + 3 = 21123. The request asks for channel 0, but the result lies in channel
    // 3 here.
    EXPECT_EQ(mapHir(s.get(), SCM_HK_LOOP, 0, 0, 0, &fork).reg, 4u * (0 + 64 * 2 + 5152) + 3);
    EXPECT_EQ(s.routine(1)->loopBlock, 2u);
    s.state()->loopDepth = 2;
    // With a loop depth of 2 the depth selects the register and the requested channel is kept: 4 *
    // (5151 + 2 + 128) + 1 = 21125. The routine keeps its block, so loopBlockNext has moved once,
    // from 2 to 3.
    EXPECT_EQ(mapHir(s.get(), SCM_HK_LOOP, 0, 1, 0, &fork).reg, 4u * (0 + 2 + 5151 + 64 * 2) + 1);
    EXPECT_EQ(s.state()->loopBlockNext, 3u);
    // Outputs of a fork phase routine go to the patch constants.
    Mapped o = mapHir(s.get(), SCM_HK_OUTPUT, 2, 1, 0, &fork);
    EXPECT_EQ(o.reg, 0xC8000u + 9);
    EXPECT_TRUE(s->patchConstMap.entry[2][1].flags & SCM_IOF_USED);
    EXPECT_EQ(mapHir(s.get(), SCM_HK_OUTPUT, 2, 1, 0, &main).reg, 0xC7000u + 9);
    // The phase in the compile state also redirects outputs: the same request from the main
    // routine, which gave 0xC7000 + 9 a line earlier, now lands in the patch constants.
    s.state()->hsPhase = 4;
    EXPECT_EQ(mapHir(s.get(), SCM_HK_OUTPUT, 2, 1, 0, &main).reg, 0xC8000u + 9);
    // Kind 50: only declared arrays.
    EXPECT_EQ(mapHir(s.get(), 50, 2, 0, 1).ok, 0u);   // no array yet
    s.declareXArray(0, 4);
    s.declareXArray(1, 4);
    // index2 names the array and the register its element. Arrays lie 64 elements apart, so
    // element 2 of array 1 is 64 + 2.
    EXPECT_EQ(mapHir(s.get(), 50, 2, 3, 1).reg, 0xC9000u + 4 * (64 + 2) + 3);
    EXPECT_EQ(mapHir(s.get(), 50, 2, 0, 3).ok, 0u);
    // Element 64 would fall into the next array's numbers, so it is refused even though array 1
    // exists.
    EXPECT_EQ(mapHir(s.get(), 50, 64, 0, 1).ok, 0u);
}

TEST(RegHirToMir, RelativeInterpolationKind) {
    HirShader s(kPs50);
    s.add(SCM_HOP_RET);
    ASSERT_EQ(scmHirSetupRoutines_krv(s.ci(), s.get(), 1), SCM_OK);
    INSTR_DESCRIPTOR h;
    std::memset(&h, 0, sizeof(h));
    // The HIR instruction's second source names the input to interpolate. The mapping copies this
    // 5 into the MIR instruction as an immediate and marks input slot 5 as used, while the result
    // itself is 4 * 3 + 2 = 14, from the request.
    h.src[1].regNum = 5;
    MIR_INST_KRV m;
    std::memset(&m, 0, sizeof(m));
    declareInput(s.get(), 5);
    Mapped r = mapHir(s.get(), 61, 3, 2, 0, &h, &m);
    EXPECT_EQ(r.reg, 14u);
    EXPECT_TRUE(m.mirFlags & SCM_MIRF_REL_INTERP);
    EXPECT_EQ(m.src[1].kind, SCM_MK_IMM);
    EXPECT_EQ(m.src[1].regNum, 5u);
    EXPECT_TRUE(s->inputMap.entry[5][0].flags & SCM_IOF_USED);
    EXPECT_EQ(mapHir(s.get(), 61, 3, 2).ok, 0u);   // it needs its instructions
}

TEST(RegHirToMir, SpecialInputRecords) {
    HirShader s(0xFFFA0500u);
    // For these kinds the request's register number ends up in the record's channel field: 3 and 4
    // here, although the requested channel is 0. A record nobody asked for stays absent.
    mapHir(s.get(), SCM_HK_THREAD_ID, 3, 0);
    mapHir(s.get(), SCM_HK_THREAD_ID_FLAT, 4, 0);
    EXPECT_EQ(s->inputMap.threadId.present, 1u);
    EXPECT_EQ(s->inputMap.threadId.channel, 3u);
    EXPECT_EQ(s->inputMap.threadIdInGroup.channel, 4u);
    EXPECT_EQ(s->inputMap.threadGroupId.present, 0u);
}

// ---------------------------------------------------------------------------
// I/O usage and iterators.
// ---------------------------------------------------------------------------
TEST(RegIoMaps, IteratorsAndUsageChecks) {
    HirShader s(kPs50);
    INPUT_MAPPING_KRV* map = &s->inputMap;
    // Slot 3 is used in y, slot 20 in w, and slot 7 is declared in z but not used. The used and
    // declared iterators must therefore give different answers on one map.
    useInput(map, 3, 5, true, 0x2);
    useInput(map, 20, 27, false, 0x8);
    declareInput(s.get(), 7, 0x4);
    u32 slot = 0, ch = 0;
    // The slot is both input and output: the search begins at the given slot, that slot included,
    // and stores the one it finds. To go on, a caller must pass the found slot plus one, as the 4
    // below does.
    EXPECT_EQ(scmGetNextIoUsed_krv(map, &slot), 1u);
    EXPECT_EQ(slot, 3u);
    slot = 4;
    EXPECT_EQ(scmGetNextIoUsed_krv(map, &slot), 1u);
    EXPECT_EQ(slot, 20u);
    slot = 21;
    EXPECT_EQ(scmGetNextIoUsed_krv(map, &slot), 0u);
    // The map has slots 0 to 36, so a start at 37 must return 0 and not read past the end.
    slot = 37;
    EXPECT_EQ(scmGetNextIoUsed_krv(map, &slot), 0u);
    slot = 0;
    EXPECT_EQ(scmGetNextIoDeclared_krv(map, &slot), 1u);
    EXPECT_EQ(slot, 7u);
    EXPECT_EQ(scmGetMaxIoUsed_krv(map, &slot, &ch), 1u);
    EXPECT_EQ(slot, 20u);
    EXPECT_EQ(ch, 3u);
    EXPECT_EQ(scmGetMaxIoDeclared_krv(map, &slot, &ch), 1u);
    EXPECT_EQ(slot, 7u);
    EXPECT_EQ(ch, 2u);
    // The last argument must equal the state of the slot's MARK4 flag, and the usage must match
    // too unless SCM_USAGE_ANY is passed. Slot 3 was marked, so asking for an unmarked input with
    // the right usage fails.
    EXPECT_EQ(scmCheckInputUsage_krv(map, 3, 5, 1), 1u);
    EXPECT_EQ(scmCheckInputUsage_krv(map, 3, 5, 0), 0u);
    EXPECT_EQ(scmCheckInputUsage_krv(map, 3, SCM_USAGE_ANY, 1), 1u);
    EXPECT_EQ(scmCheckInputUsage_krv(map, 20, 5, 0), 0u);
    EXPECT_EQ(scmCheckInputUsage_krv(map, 99, SCM_USAGE_ANY, 0), 0u);

    HirShader empty(kPs50);
    slot = 0;
    EXPECT_EQ(scmGetMaxIoUsed_krv(&empty->inputMap, &slot, &ch), 0u);
}

TEST(RegIoMaps, SetMirIoUsageDeclaredOnlyWhereTheModelDeclares) {
    struct Case {
        u32 version;
        bool declaredOnly;
    };
    const Case cases[] = {{0xFFFE0101u, false}, {0xFFFE0200u, true}, {0xFFFF0104u, false}, {kPs20, true},
                          {0xFFFD0400u, true}, {kHs50, false},       {0xFFFB0500u, false}, {0xFFFA0500u, false}};
    for (const Case& c : cases) {
        // Nothing is declared in this shader, so a used flag after the call means that the model
        // marks inputs unconditionally. Channel 2 comes from the fifth field of the request.
        HirShader s(c.version);
        RESOURCE_REQ_KRV req = {0, 0, 0, 0, 2, 0};
        scmSetMirIoUsage_krv(s.get(), 6, &req, 1);
        EXPECT_EQ((s->inputMap.entry[6][2].flags & SCM_IOF_USED) != 0, !c.declaredOnly) << std::hex << c.version;
        // The last argument selects the output map. Outputs are marked in every model listed, with
        // no declaration needed.
        scmSetMirIoUsage_krv(s.get(), 6, &req, 0);
        EXPECT_TRUE(s->outputMap.entry[6][2].flags & SCM_IOF_USED);
        scmSetMirIoUsage_krv(s.get(), 37, &req, 1);   // beyond the map: ignored
    }
}

// ---------------------------------------------------------------------------
// Static mapping.
// ---------------------------------------------------------------------------
TEST(RegStaticMapping, InputsByStage) {
    HirShader vs(kVs40);
    // With this variant the used slots are packed: slot 0 takes registers 0 to 3 and slot 2
    // continues at 4, with no gap for slot 1. Slot 2 uses a single channel but still takes a block
    // of four, hence the total of 8.
    vs.fake.ci.hwVariant = 16;
    useInput(&vs->inputMap, 0);
    useInput(&vs->inputMap, 2, 27, false, 0x1);
    scmStaticInputMapping_krv(vs.get());
    EXPECT_EQ(vs->inputMap.entry[0][3].reg, 3);
    EXPECT_EQ(vs->inputMap.entry[2][0].reg, 4);
    EXPECT_EQ(vs->inputMap.usedSlots, 8u);
    EXPECT_EQ(vs->inputMap.usedChannels, 8u);

    HirShader v17(kVs40);
    // The plain variant keeps the gaps, so the unused slot 1 also counts.
    v17.fake.ci.hwVariant = SCM_HW_VARIANT_PLAIN;
    useInput(&v17->inputMap, 0);
    useInput(&v17->inputMap, 2);
    scmStaticInputMapping_krv(v17.get());
    EXPECT_EQ(v17->inputMap.usedSlots, 12u);   // 4 x (last used slot + 1)

    HirShader gs(0xFFFD0400u);
    gs.fake.ci.chipGeneration = 12;
    // Geometry inputs are not packed in this setup: slot 3 starts at 4 * 3 = 12, and the total is
    // 4 * 4 = 16.
    useInput(&gs->inputMap, 3);
    scmStaticInputMapping_krv(gs.get());
    EXPECT_EQ(gs->inputMap.entry[3][0].reg, 12);
    EXPECT_EQ(gs->inputMap.usedSlots, 16u);
    EXPECT_FALSE(gs->infoFlags & SCM_INF_GS_NEEDS_DUMMY);
    // A geometry shader with no used input gets the dummy flag, which the shader above, having
    // one, must not get.
    HirShader gs0(0xFFFD0400u);
    scmStaticInputMapping_krv(gs0.get());
    EXPECT_TRUE(gs0->infoFlags & SCM_INF_GS_NEEDS_DUMMY);

    // Patch constants of a domain shader are numbered after its inputs: the one used input slot
    // takes 0 to 3, so they begin at 4.
    HirShader ds(0xFFFB0500u);
    useInput(&ds->inputMap, 1);
    useInput(&ds->patchConstMap, 0);
    scmStaticInputMapping_krv(ds.get());
    EXPECT_EQ(ds->patchConstMap.entry[0][0].reg, 4);
}

TEST(RegStaticMapping, PixelInputsWithSpecialUsages) {
    HirShader ps(kPs50);
    INPUT_MAPPING_KRV* map = &ps->inputMap;
    // Slot order alone does not decide the numbering. The generic slot 1 takes 0 to 3, slot 3
    // takes 4 to 7 and slot 32 takes 8 to 11. The face input comes last and occupies the fourth
    // register of the block starting at 12, so the total is 16.
    useInput(map, 0, 0, true);            // position, interpolated: the second pass skips it
    useInput(map, 1, 27);                 // generic: first pass
    useInput(map, 2, 29, false, 0x1);     // face: channel 0 at the end
    useInput(map, 3, 26, false);          // second pass
    useInput(map, 32, 27, false, 0x2);    // after the passes
    useInput(map, 33, 27, false, 0x8);    // channel w only: none
    scmStaticInputMapping_krv(ps.get());
    EXPECT_EQ(map->entry[1][0].reg, 0);
    EXPECT_EQ(map->entry[3][0].reg, 4);
    EXPECT_EQ(map->entry[32][0].reg, 8);
    EXPECT_EQ(map->entry[2][0].reg, 15);   // R + 3
    EXPECT_EQ(map->usedSlots, 16u);
    EXPECT_EQ(map->entry[0][0].reg, 0);    // untouched
}

TEST(RegStaticMapping, RelativeInputRangeIsMarked) {
    HirShader vs(kVs30);
    vs.fake.ci.hwVariant = 16;
    // A relatively addressed input can be any slot in the declared range, so a vertex shader marks
    // slots 1 to 4 whole, including the undeclared 2 and 3. That makes 4 slots * 4 = 16 registers.
    vs->shaderFlags |= SCM_SHF_INPUT_RELATIVE;
    declareInput(vs.get(), 1, 0x1);
    declareInput(vs.get(), 4, 0x1);
    scmStaticInputMapping_krv(vs.get());
    for (u32 sl = 1; sl <= 4; ++sl)
        EXPECT_TRUE(vs->inputMap.entry[sl][2].flags & SCM_IOF_USED) << sl;   // vertex shaders: every channel
    EXPECT_EQ(vs->inputMap.usedSlots, 16u);

    HirShader ps(kPs30);
    ps->shaderFlags |= SCM_SHF_INPUT_RELATIVE;
    declareInput(ps.get(), 1, 0x1);
    declareInput(ps.get(), 4, 0x1);
    scmStaticInputMapping_krv(ps.get());
    // A pixel shader marks just what was declared: neither the other channels of slot 1 nor the
    // slots in between.
    EXPECT_TRUE(ps->inputMap.entry[1][0].flags & SCM_IOF_USED);
    EXPECT_FALSE(ps->inputMap.entry[1][1].flags & SCM_IOF_USED);
    EXPECT_FALSE(ps->inputMap.entry[2][0].flags & SCM_IOF_USED);
}

TEST(RegStaticMapping, OutputsAfterTheVertexInputs) {
    HirShader vs(kVs40);
    // Outputs start behind the last declared input slot, gaps included: 4 * (2 + 1) = 12. The
    // inputs are declared but not used, so it is the declaration that counts.
    declareInput(vs.get(), 0);
    declareInput(vs.get(), 2);
    useInput(&vs->outputMap, 5);
    scmStaticOutputMapping_krv(vs.get(), 0);
    EXPECT_EQ(vs->outputMap.entry[5][0].reg, 12);
    EXPECT_EQ(vs->outputMap.entry[5][3].reg, 15);

    // With no inputs declared the outputs still start at 4, not at 0. Slots 7 and 8 have no used
    // channel of their own; they get registers 8 to 15 through the index range.
    HirShader none(kVs40);
    useInput(&none->outputMap, 5);
    none->outputMap.rangeMin = 7;
    none->outputMap.rangeMax = 8;
    scmStaticOutputMapping_krv(none.get(), 0);
    EXPECT_EQ(none->outputMap.entry[5][0].reg, 4);
    EXPECT_EQ(none->outputMap.entry[7][0].reg, 8);   // the index range is used
    EXPECT_EQ(none->outputMap.entry[8][3].reg, 15);

    HirShader hs(kHs50);
    useInput(&hs->patchConstMap, 1);
    // The second argument 1 numbers the patch constants instead of the outputs. They start at 0,
    // and the output map keeps its unassigned value of -1.
    scmStaticOutputMapping_krv(hs.get(), 1);
    EXPECT_EQ(hs->patchConstMap.entry[1][2].reg, 2);
    EXPECT_EQ(hs->outputMap.entry[1][2].reg, -1);
}

// ---------------------------------------------------------------------------
// Registers of one instruction, colours, MIR to LIR.
// ---------------------------------------------------------------------------
TEST(RegAllocation, SingleInstructionRegisters) {
    HirShader s(kPs50);
    MIR_INST_KRV m;
    std::memset(&m, 0, sizeof(m));
    m.opcode = EU_OP_FMAD;
    m.dstKind = SCM_MK_R;
    m.dstReg = 40;
    m.src[0] = {};
    m.src[0].kind = SCM_MK_R;
    m.src[0].regNum = 4;
    // An immediate is not a register, so this source leaves bit 1 of the mask clear. The remaining
    // sources keep their positions, which gives mask 0x5 with values in regs[0] and regs[2].
    m.src[1].kind = SCM_MK_IMM;
    m.src[2].kind = SCM_MK_R_XS;
    m.src[2].regNum = 0xC9001;
    m.auxValue = 3;
    u32 mask = 0, regs[3] = {}, dstReg = 0, aux = 0;
    int hasDst = 0;
    scmGetSingleInstRegs_krv(s.get(), &m, &mask, regs, &hasDst, &dstReg, &aux);
    EXPECT_EQ(mask, 0x5u);
    EXPECT_EQ(regs[0], 4u);
    EXPECT_EQ(regs[2], 0xC9001u);
    EXPECT_EQ(hasDst, 1);
    EXPECT_EQ(dstReg, 40u);
    EXPECT_EQ(aux, 3u);
    // The predicate class counts only predicates.
    s.state()->currentClass = SCM_CLASS_PRED;
    scmGetSingleInstRegs_krv(s.get(), &m, &mask, regs, &hasDst, &dstReg, &aux);
    EXPECT_EQ(mask, 0u);
    EXPECT_EQ(hasDst, 0);
}

TEST(RegAllocation, WebTakesItsColour) {
    HirShader s(kPs50);
    ASSERT_EQ(scmAllocateWebsSpace_krv(s.get()), SCM_OK);
    MIR_INST_KRV def, use, itms;
    std::memset(&def, 0, sizeof(def));
    std::memset(&use, 0, sizeof(use));
    std::memset(&itms, 0, sizeof(itms));
    def.dstReg = 41;   // writes 41.. from channel 1 of the multi-channel definition at 42
    use.src[1].regNum = 42;
    itms.opcode = EU_OP_ITMS;
    itms.dstReg = 42;
    SCM_COMPILE_STATE_KRV* st = s.state();
    // An entry is filled in the next free place first and then committed by the add call; the uses
    // and the web below follow the same order.
    DEFINITION_KRV* d = &st->defs->defs[0];
    std::memset(d, 0, sizeof(*d));
    d->reg = 42;
    d->flags2 = SCM_DEF2_MULTI_CHANNEL;
    d->inst = &def;
    d->nextInWeb = SCM_NONE;
    ASSERT_EQ(scmAddDefToList_krv(s.get()), SCM_OK);
    // The two uses are chained: the third field of the first names use 1, and SCM_NONE ends the
    // chain. The web holds only the first use, so use 1 is recoloured through this link.
    USAGE_KRV* u = &st->uses->uses[0];
    *u = {&use, SCM_NONE, 1, SCM_USE_SRC1, 0, {}};
    ASSERT_EQ(scmAddUseToList_krv(s.get()), SCM_OK);
    u = &st->uses->uses[1];
    *u = {&itms, SCM_NONE, SCM_NONE, SCM_USE_ITMS_VALUE, 0, {}};
    ASSERT_EQ(scmAddUseToList_krv(s.get()), SCM_OK);
    WEB_KRV* w = &st->webs->webs[0];
    std::memset(w, 0, sizeof(*w));
    w->firstDef = 0;
    w->firstUse = 0;
    ASSERT_EQ(scmAddWebToList_krv(s.get()), SCM_OK);
    // Colour 100 replaces register 42, the one the web stands for. The defining instruction begins
    // one register lower, at 41, so its destination must become 100 - 1 = 99 to keep that offset.
    // The ITMS use is held in the destination field, so that field is rewritten and not a source.
    scmAssignColorToWeb_krv(s.get(), 0, 100);
    EXPECT_EQ(def.dstReg, 99u);
    EXPECT_EQ(use.src[1].regNum, 100u);
    EXPECT_EQ(itms.dstReg, 100u);
    scmAssignColorToWeb_krv(s.get(), 7, 5);   // no such web: nothing
    EXPECT_EQ(use.src[1].regNum, 100u);
}

TEST(RegMirToLir, FixedFilesAndNumbers) {
    struct Case {
        u32 kind, reg;
        Mapped want;
    };
    // Predicates from 5136 on advance one hardware number per four: 5136 gives 12, 5140 gives 13
    // and 5152 gives 16. A constant slot succeeds but leaves the output untouched, while the kinds
    // in the last rows are refused.
    const Case cases[] = {
        {SCM_MK_P, 5140, {1, 2, 13}},   {SCM_MK_P, 5136, {1, 2, 12}},   {SCM_MK_P, 5152, {1, 2, 16}},
        {SCM_MK_P, 6144, {1, 2, 7}},    {SCM_MK_ADR, 0, {1, 2, 64}},    {SCM_MK_IFWD, 0, {1, 2, 32}},
        {SCM_MK_SYSIN, 4, {1, 0, 4}},   {8, 3, {1, 0, 3}},              {SCM_MK_HW_R, 17, {1, 0, 17}},
        {SCM_MK_VOID, 0, {1, 2, 240}},  {SCM_MK_LR, 0, {1, 2, 96}},     {SCM_MK_CC, 0, {1, 2, 36}},
        {SCM_MK_OPB, 0, {1, 2, 37}},    {SCM_MK_BFR, 0, {1, 2, 80}},    {SCM_MK_HW_P, 3, {1, 2, 3}},
        {SCM_MK_SFWD, 0, {1, 2, 47}},   {SCM_MK_PDC, 19, {1, 2, 131}},  {SCM_MK_LPC, 6, {1, 2, 122}},
        {SCM_MK_ILPC, 3, {1, 2, 113}},  {35, 9, {1, 1, 9}},             {38, 0, {1, 2, 18}},
        {SCM_MK_CONST_SLOT, 7, {1, 0xDEAD, 0xDEAD}},
        {SCM_MK_R_I, 0, {0, 0xDEAD, 0xDEAD}}, {SCM_MK_IMM, 0, {0, 0xDEAD, 0xDEAD}},
        {SCM_MK_R_XS, 0, {0, 0xDEAD, 0xDEAD}}, {41, 0, {0, 0xDEAD, 0xDEAD}},
    };
    for (const Case& c : cases) {
        HirShader s(kPs50);
        Mapped m = mapMir(s.get(), c.kind, c.reg);
        EXPECT_EQ(m.ok, c.want.ok) << c.kind << " " << c.reg;
        EXPECT_EQ(m.kind, c.want.kind) << c.kind << " " << c.reg;
        EXPECT_EQ(m.reg, c.want.reg) << c.kind << " " << c.reg;
        // A refused kind is reported through the return value alone and must not put the compile
        // into an error state.
        EXPECT_EQ(s->compileStatus, 0u);
    }
}

TEST(RegMirToLir, InputsAndRegistersWithoutDefinitions) {
    HirShader ps(kPs50);
    // The input map counts single channels, while the result is a register of four: 9 / 4 = 2. In
    // the hull shader and the plain variant below, the slot number itself is the result.
    ps->inputMap.entry[3][0].reg = 9;
    EXPECT_EQ(mapMir(ps.get(), SCM_MK_V, 3).reg, 2u);
    EXPECT_EQ(mapMir(ps.get(), SCM_MK_V, 37).ok, 0u);
    HirShader hs(kHs50);
    EXPECT_EQ(mapMir(hs.get(), SCM_MK_V, 3).reg, 3u);
    HirShader v17(kVs40);
    v17.fake.ci.hwVariant = SCM_HW_VARIANT_PLAIN;
    EXPECT_EQ(mapMir(v17.get(), SCM_MK_V, 5).reg, 5u);
    // Without an instruction no definition is found: register 0 of the file.
    Mapped r = mapMir(ps.get(), SCM_MK_R, 40);
    EXPECT_EQ(r.ok, 1u);
    EXPECT_EQ(r.kind, 0u);
    EXPECT_EQ(r.reg, 0u);
    Mapped p = mapMir(ps.get(), SCM_MK_P, 2048);
    EXPECT_EQ(p.ok, 1u);
    EXPECT_EQ(p.kind, 2u);
    EXPECT_EQ(p.reg, 0u);
    // A register with no definition is not treated as a compile error; both lookups succeed and
    // fall back to number 0.
    EXPECT_EQ(ps->compileStatus, 0u);
}
