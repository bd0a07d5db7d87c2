// The declaration translators: what a DX9 dcl, def, defb or defi and the
// DX10/11 dcl family leave in the I/O mappings, the resource, sampler and
// constant tables and the geometry, tessellation and hull-shader records, and
// the declarations refused for a slot outside their table.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "kit/scm_test_kit.h"
#include "scm_decl.h"
#include "scm_dispatch_names.gen.h"
#include "scm_operand_patch.h"
#include "scm_stm_shader.h"

using namespace scmkit;

namespace {

// One declaration of a shader, translated through the per-instruction MIR step.
struct Decl {
    MirKit kit;
    // Where the cursor stood before translation; a test compares it with cursor afterwards to
    // prove that a declaration produced no instruction.
    MIR_INST_KRV* first;
    MIR_INST_KRV* cursor;
    INSTR_DESCRIPTOR hir{};
    INSTR_DESCRIPTOR copy{};
    // Takes one instruction from the shader's free supply and initialises it, so the translator
    // has a valid place to stand. The version token fixes stage and model for the whole lifetime;
    // the opcode can be changed later through reset.
    Decl(u32 version, u32 opcode) : kit(version) {
        cursor = first = scmGetMirInstFromFree_krv(kit.shader());
        scmInitMirInst_krv(cursor);
        reset(opcode);
    }
    // Clears the whole descriptor, so operands of an earlier declaration can't leak into the next,
    // while the shader and the tables filled so far stay. Operands must therefore be set after
    // this call. The stage is the upper half of the version token: 0xFFFE0300 gives 0xFFFE. One
    // destination is assumed; tests of declarations without operands set operandMask to 0
    // themselves.
    void reset(u32 opcode) {
        hir = INSTR_DESCRIPTOR{};
        hir.shader = kit.shader();
        hir.shaderType = kit.shader()->versionToken >> 16;
        hir.sourceId = -1;
        hir.opcode = opcode;
        hir.operandMask = SCM_OPMASK_DST0;
    }
    // A DX9 dcl: the usage token and the declared register.
    i32 dcl9(u32 kind, u32 reg, u32 mask, u32 usage, u32 index, u32 resultMod = 0) {
        reset(31);
        // Packs the usage low, its index from bit 16 and the marker bit 31, as in a DX9 dcl token:
        // usage 5 with index 3 becomes 0x80030005.
        hir.src[0].imm[0] = usage | (index << 16) | 0x80000000u;
        hir.dst[0] = VSDESTINATION_tag{0, reg, kind, mask, resultMod, 0, 0, 0};
        return translate();
    }
    // A DX10 input or output declaration.
    i32 dcl10(u32 opcode, u32 kind, u32 reg, u32 mask, u32 mode = 0, u32 name = 0) {
        reset(opcode);
        // The first immediate carries the interpolation mode and the second the system-value name;
        // a plain declaration leaves both at 0.
        hir.src[0].imm[0] = mode;
        hir.src[0].imm[1] = name;
        hir.dst[0] = VSDESTINATION_tag{0, reg, kind, mask, 0, 0, 0, 0};
        return translate();
    }
    // Leaves hir as the caller filled it and zeroes only the copy, so a test can alter one field
    // and translate again against the same shader state. The cursor goes in by address because the
    // translator may move it.
    i32 translate() {
        copy = INSTR_DESCRIPTOR{};
        return scmCodeGenMirForHirInst_krv(kit.ci(), &hir, &copy, &cursor);
    }
    SCM_SHADER_INFO_KRV* sh() { return kit.shader(); }
    // Slot first, then channel 0 to 3 for x to w. The reference points into the live map, so it
    // also shows what later declarations change.
    const SCM_IO_CHANNEL_KRV& in(u32 slot, u32 c) { return sh()->inputMap.entry[slot][c]; }
    const SCM_IO_CHANNEL_KRV& out(u32 slot, u32 c) { return sh()->outputMap.entry[slot][c]; }
};

// The upper half of a token names the stage and the lower half the model as major and minor byte:
// 0xFFFF0104 is pixel shader 1.4.
constexpr u32 kPs20 = 0xFFFF0200u, kPs30 = 0xFFFF0300u, kPs14 = 0xFFFF0104u, kVs30 = 0xFFFE0300u;
constexpr u32 kPs40 = 0xFFFF0400u, kVs40 = 0xFFFE0400u, kGs40 = 0xFFFD0400u, kHs50 = 0xFFFC0500u;
constexpr u32 kDomain50 = 0xFFFB0500u;
// The bit named WRITTEN gets a second name here because on an input it tells that the channel is
// interpolated: a constant-mode input lacks it. Declared outputs carry the same bit.
constexpr u8 kDecl = SCM_IOF_DECLARED, kIntp = SCM_IOF_WRITTEN, kCentroid = SCM_IOF_CENTROID,
             kPersp = SCM_IOF_PERSPECTIVE;

// Collects the channels of one slot as a write mask, x in bit 0. A channel counts when it has at
// least one bit of flag, so a combined flag would not demand all its bits.
u32 channelsWith(const INPUT_MAPPING_KRV& m, u32 slot, u8 flag) {
    u32 mask = 0;
    for (u32 c = 0; c < 4; ++c)
        if (m.entry[slot][c].flags & flag)
            mask |= 1u << c;
    return mask;
}

}  // namespace

TEST(ScmDeclarations, Dx9DclFillsTheInputAndOutputMaps) {
    struct Case {
        const char* name;
        u32 version, kind, reg, mask, usage, index, resultMod;
        bool output;
        u32 slot, wantUsage, wantIndex, wantChannels;
        u8 wantFlags;
    } cases[] = {
        {"ps 2.0 texcoord: all channels whatever the mask", kPs20, SCM_HK_ADDR_TEXTURE, 2, 0x3, 5, 3, 0, false, 4, 5, 3,
         0xF, kDecl | kIntp | kPersp},
        {"ps 3.0 honours the mask", kPs30, SCM_HK_INPUT, 2, 0x3, 5, 3, 0, false, 2, 5, 3, 0x3, kDecl | kIntp | kPersp},
        {"ps 2.0 input: COLOR, always centroid", kPs20, SCM_HK_INPUT, 0, 0xF, 5, 1, 0, false, 0, 10, 1, 0xF,
         kDecl | kIntp | kPersp | kCentroid},
        {"ps 3.0 texcoord input keeps its usage and the modifier's centroid", kPs30, SCM_HK_INPUT, 0, 0xF, 5, 0,
         SCM_RESMOD_CENTROID, false, 0, 5, 0, 0xF, kDecl | kIntp | kPersp | kCentroid},
        {"ps 3.0 COLOR input is centroid", kPs30, SCM_HK_INPUT, 1, 0xF, 10, 0, 0, false, 1, 10, 0, 0xF,
         kDecl | kIntp | kPersp | kCentroid},
        {"vFace: channel x of slot 11, not interpolated", kPs30, 17, 1, 0xF, 0, 0, 0, false, 11, 29, 0, 0x1,
         kDecl | kPersp},
        {"vPos: POSITION at slot 10", kPs30, 17, 0, 0x3, 0, 0, 0, false, 10, 0, 0, 0x3, kDecl | kIntp | kPersp},
        {"tangent input at register + 14", kPs30, 21, 3, 0xF, 0, 0, 0, false, 17, 6, 3, 0xF, kDecl | kIntp | kPersp},
        {"vs 3.0 output o3", kVs30, SCM_HK_TEXCRDOUT, 3, 0x7, 0, 0, 0, true, 3, 0, 0, 0x7, kDecl | kIntp | kPersp},
        {"colour output at register + 3", kVs30, SCM_HK_ATTROUT, 1, 0xF, 10, 1, 0, true, 4, 10, 1, 0xF,
         kDecl | kIntp | kPersp},
    };
    // Every row gets a fresh shader, which is why maxSlot must equal the row's own slot. The slot
    // depends on the register kind: texture register 2 of ps 2.0 lands in 2 + 2 = 4, kind 17 in
    // register + 10, kind 21 register 3 in 3 + 14 = 17, and colour output 1 in 1 + 3 = 4.
    for (const Case& c : cases) {
        Decl d(c.version, 31);
        ASSERT_EQ(d.dcl9(c.kind, c.reg, c.mask, c.usage, c.index, c.resultMod), SCM_OK) << c.name;
        EXPECT_EQ(d.cursor, d.first) << c.name << ": a declaration emits nothing";
        const INPUT_MAPPING_KRV& m = c.output ? d.sh()->outputMap : d.sh()->inputMap;
        EXPECT_EQ(channelsWith(m, c.slot, kDecl), c.wantChannels) << c.name;
        // The lowest expected channel stands for the slot in the flag and usage checks, since x
        // need not be declared. A row must expect at least one channel, because the builtin is
        // undefined for 0.
        const u32 first = static_cast<u32>(__builtin_ctz(c.wantChannels));
        EXPECT_EQ(m.entry[c.slot][first].flags, c.wantFlags) << c.name;
        EXPECT_EQ(m.entry[c.slot][first].usage, c.wantUsage) << c.name;
        EXPECT_EQ(m.entry[c.slot][first].usageIndex, c.wantIndex) << c.name;
        EXPECT_EQ(m.maxSlot, c.slot) << c.name;
    }
}

TEST(ScmDeclarations, Dx9TexcoordOutputsCountTheirChannelsOnce) {
    Decl d(kVs30, 31);
    ASSERT_EQ(d.dcl9(SCM_HK_TEXCRDOUT, 4, 0x3, 5, 2), SCM_OK);
    // Declares y a second time: the masks 0x3 and 0x6 merge to 0x7, so the count must be 3 and not
    // 2 + 2. The record is found by usage index 2, while its slot field holds register 4.
    ASSERT_EQ(d.dcl9(SCM_HK_TEXCRDOUT, 4, 0x6, 5, 2), SCM_OK);
    const SCM_TC_RECORD_KRV& tc = d.sh()->outputMap.tcRecords[2];
    EXPECT_EQ(tc.present, 1u);
    EXPECT_EQ(tc.slot, 4u);
    EXPECT_EQ(tc.channelMask, 0x7u);
    EXPECT_EQ(tc.channelCount, 3u);
}

TEST(ScmDeclarations, Dx9DclSlotsBeyondTheirMapAreRefused) {
    struct Case {
        u32 kind, reg;
    } cases[] = {{SCM_HK_ATTROUT, 29}, {17, 27}, {21, 23}};
    // The registers are picked so that the offset carries them out of the map: 29 + 3 = 32 for the
    // outputs, 27 + 10 and 23 + 14 = 37 for the inputs. Besides the returned code, the shader's
    // error flag must be raised.
    for (const Case& c : cases) {
        Decl d(kPs30, 31);
        EXPECT_EQ(d.dcl9(c.kind, c.reg, 0xF, 0, 0), SCM_E_NOTSUPPORTED) << "kind " << c.kind;
        EXPECT_EQ(d.sh()->errorFlag, 1u);
    }
    // The counterpart one register lower, 22 + 14 = 36, shows that the bound is not one too
    // strict.
    Decl d(kPs30, 31);
    EXPECT_EQ(d.dcl9(21, 22, 0xF, 0, 0), SCM_OK) << "the last slot (36) is taken";
}

TEST(ScmDeclarations, DefStoresTheValuesAndClampsInPixelShaders1x) {
    const float v[4] = {2.0f, -3.0f, 0.5f, 1.0f};
    struct Case {
        u32 version;
        float want[4];
    } cases[] = {{kPs14, {1.0f, -1.0f, 0.5f, 1.0f}}, {kPs20, {2.0f, -3.0f, 0.5f, 1.0f}}};
    // The same four values go through both versions. Model 1.4 limits them to -1 to 1, turning 2
    // into 1 and -3 into -1; model 2.0 must keep them untouched.
    for (const Case& c : cases) {
        Decl d(c.version, 81);
        d.hir.dst[0] = VSDESTINATION_tag{0, 19, SCM_HK_CONST, 15, 0, 0, 0, 0};
        std::memcpy(d.hir.src[0].imm, v, sizeof(v));
        ASSERT_EQ(d.translate(), SCM_OK);
        // Constants are stored in groups of 16 registers, so register 19 is entry 3 of group 1 (19
        // = 16 + 3).
        const SCM_CONST_GROUP_KRV& g = d.sh()->constGroups[1];
        float got[4];
        // The table holds raw words, so the bits are copied into floats before comparing; a plain
        // conversion would change the values.
        std::memcpy(got, g.values[3], sizeof(got));
        for (u32 k = 0; k < 4; ++k)
            EXPECT_EQ(got[k], c.want[k]) << std::hex << c.version << " channel " << k;
        EXPECT_EQ(g.definedMask[0], 0xFu << 12) << "register 3 of the group: bits 12-15 of the first word";
        EXPECT_EQ(g.definedMask[1], 0u);
    }
}

TEST(ScmDeclarations, DefChecksTheStageLimitsAndTheKind) {
    struct Case {
        u32 opcode, kind, reg;
        i32 want;
        u32 shift = 0, relative = 0;
    } cases[] = {
        {81, SCM_HK_CONST, 31, SCM_OK},
        // A result shift or a relative index on a declared register is refused
        // (the destination patch would otherwise move it to a temporary).
        {81, SCM_HK_CONST, 1, SCM_E_NOTSUPPORTED, 1},
        {81, SCM_HK_CONST, 1, SCM_E_NOTSUPPORTED, 15},
        {81, SCM_HK_CONST, 1, SCM_E_NOTSUPPORTED, 0, 1},
        {48, SCM_HK_CONSTINT, 1, SCM_E_NOTSUPPORTED, 2},
        {47, SCM_HK_CONSTBOOL, 1, SCM_E_NOTSUPPORTED, 3},
        {31, SCM_HK_INPUT, 1, SCM_E_NOTSUPPORTED, 1},
        {81, SCM_HK_CONST, 32, SCM_E_NOTSUPPORTED},        // beyond the 32 float constants
        {81, SCM_HK_CONSTINT, 3, SCM_E_NOTSUPPORTED},      // def of no float constant
        {48, SCM_HK_CONSTINT, 15, SCM_OK},
        {48, SCM_HK_CONSTINT, 16, SCM_E_NOTSUPPORTED},
        {47, SCM_HK_CONSTBOOL, 7, SCM_OK},
        {47, SCM_HK_CONSTBOOL, 8, SCM_E_NOTSUPPORTED},
    };
    for (const Case& c : cases) {
        Decl d(kPs30, c.opcode);
        // The limits are counts, so the last register accepted is one below: 31 of 32 floats, 15
        // of 16 integers and 7 of 8 booleans. They are set by hand to make the boundary rows
        // independent of the kit's defaults.
        d.kit.ci()->psFloatConstCount = 32;
        d.kit.ci()->psIntConstCount = 16;
        d.kit.ci()->psBoolConstCount = 8;
        d.hir.dst[0] = VSDESTINATION_tag{0, c.reg, c.kind, 15, 0, c.shift, 0, c.relative};
        // Opcode 31 reads this word as a usage token and needs its marker bit; the def opcodes
        // read it as a value, for which 5 is arbitrary.
        d.hir.src[0].imm[0] = c.opcode == 31 ? 0x80000000u : 5u;
        EXPECT_EQ(d.translate(), c.want) << "opcode " << c.opcode << " register " << c.reg << " shift " << c.shift;
    }
    Decl d(kVs30, 48);
    d.hir.dst[0] = VSDESTINATION_tag{0, 2, SCM_HK_CONSTINT, 15, 0, 0, 0, 0};
    // Four different values, so a swapped channel would show: channel w of register 2 must hold 10
    // + 3 = 13. With four mask bits per register, register 2 owns bits 8 to 11, hence 0xF00.
    for (u32 k = 0; k < 4; ++k)
        d.hir.src[0].imm[k] = 10 + k;
    ASSERT_EQ(d.translate(), SCM_OK);
    const SCM_CONST_GROUP_KRV& g = d.sh()->constGroups[SCM_CONSTGROUP_INT];
    EXPECT_EQ(g.values[2][3], 13u);
    EXPECT_EQ(g.definedMask[0], 0xF00u);
    EXPECT_TRUE(g.flags & SCM_CONSTGROUP_DEFINED);
    EXPECT_EQ(d.sh()->constFlag, 1u);
}

TEST(ScmDeclarations, Dx10InputsTakeTheirInterpolationAndSystemValues) {
    Decl d(kPs40, 226);
    ASSERT_EQ(d.dcl10(226, SCM_HK_INPUT, 1, 0x3, 1), SCM_OK);   // constant
    // A constant-mode input gets usage 28 where the interpolated ones below get 27; in both cases
    // the register number serves as usage index.
    EXPECT_EQ(d.in(1, 0).usage, 28u);
    EXPECT_EQ(d.in(1, 0).usageIndex, 1u);
    EXPECT_EQ(d.in(1, 1).flags, kDecl) << "not interpolated, not perspective";
    EXPECT_EQ(d.in(1, 2).flags, 0u);
    ASSERT_EQ(d.dcl10(226, SCM_HK_INPUT, 2, 0xF, 3), SCM_OK);   // linear centroid
    EXPECT_EQ(d.in(2, 3).flags, kDecl | kIntp | kCentroid | kPersp);
    EXPECT_EQ(d.in(2, 3).usage, 27u);
    ASSERT_EQ(d.dcl10(226, SCM_HK_INPUT, 3, 0x1, 7), SCM_OK);   // sample, no perspective
    // Sampling per sample is noted twice: on the channel, in bit 0 of flags2, and for the whole
    // shader in shaderFlags.
    EXPECT_EQ(d.in(3, 0).flags2 & 1u, 1u);
    EXPECT_TRUE(d.sh()->shaderFlags & SCM_SHF_PER_SAMPLE);
    // A system value is recorded in the channel entry and also in a record of its own, from which
    // its slot can be read without searching the map.
    ASSERT_EQ(d.dcl10(228, SCM_HK_INPUT, 4, 0x1, 1, 10), SCM_OK);   // sample index
    EXPECT_EQ(d.in(4, 0).usage, 35u);
    EXPECT_EQ(d.in(4, 0).usageIndex, 4u);
    EXPECT_EQ(d.sh()->inputMap.sampleIndex.present, 1u);
    EXPECT_EQ(d.sh()->inputMap.sampleIndex.slot, 4u);
    EXPECT_EQ(d.sh()->shaderFlags & (SCM_SHF_SAMPLE_INDEX | SCM_SHF_PER_SAMPLE), SCM_SHF_SAMPLE_INDEX | SCM_SHF_PER_SAMPLE);
    EXPECT_EQ(d.sh()->inputMap.maxSlot, 4u);

    Decl v(kVs40, 224);
    ASSERT_EQ(v.dcl10(224, SCM_HK_INPUT, 5, 0x2, 0, 6), SCM_OK);   // vertex id in v5.y
    // The records are indexed by the usage number, 25 for the vertex id, the same number the
    // channel entry carries. Mask 0x2 gives channel 1, and the usage index is 0 instead of
    // register 5.
    const SCM_SYSVALUE_KRV& sv = v.sh()->inputMap.sysValue[25];
    EXPECT_EQ(sv.present, 1u);
    EXPECT_EQ(sv.slot, 5u);
    EXPECT_EQ(sv.channel, 1u);
    EXPECT_EQ(sv.mask, 0x2u);
    EXPECT_EQ(v.in(5, 1).usage, 25u);
    EXPECT_EQ(v.in(5, 1).usageIndex, 0u);
    // The register kind alone selects the primitive id record. Register 0 and mask x are given,
    // yet entry 0 of the map must stay empty.
    ASSERT_EQ(v.dcl10(223, SCM_HK_INPUT_PRIMITIVE_ID, 0, 0x1), SCM_OK);
    EXPECT_EQ(v.sh()->inputMap.primitiveId.present, 1u);
    EXPECT_EQ(v.in(0, 0).flags, 0u) << "a special input records no channel";
}

TEST(ScmDeclarations, Dx10OutputsClipRecordsDepthAndStreams) {
    Decl d(kVs40, 231);
    ASSERT_EQ(d.dcl10(231, SCM_HK_OUTPUT, 2, 0x3, 0, 2), SCM_OK);
    ASSERT_EQ(d.dcl10(231, SCM_HK_OUTPUT, 3, 0x1, 0, 2), SCM_OK);
    const SCM_CLIP_RECORD_KRV& clip = d.sh()->outputMap.clipRecord;
    EXPECT_EQ(clip.present, 1u);
    // Two registers share one word, each half holding a register number and a valid bit on top: 2
    // and 3 give 0x80038002. Their masks sit in consecutive nibbles, so 0x3 and 0x1 give 0x13.
    // Declaration order decides which half is used.
    EXPECT_EQ(clip.regs, 2u | 0x8000u | (3u << 16) | 0x80000000u);
    EXPECT_EQ(clip.mask, 0x13u);
    EXPECT_EQ(d.out(3, 0).usage, 20u);
    EXPECT_EQ(d.out(3, 0).usageIndex, 3u);
    EXPECT_EQ(d.out(2, 1).flags, kDecl | kIntp);
    ASSERT_EQ(d.dcl10(231, SCM_HK_OUTPUT, 0, 0xF, 0, 1), SCM_OK);   // position
    EXPECT_EQ(d.out(0, 0).usage, 0u);
    EXPECT_EQ(d.out(0, 0).usageIndex, 0u);

    Decl p(kPs40, 229);
    // Depth and coverage are both declared as register 0 and are told apart by their kind, which
    // sends them to the fixed slots 8 and 9. An ordinary output keeps its register as slot, so
    // declaring slot 1 last must not lower maxSlot from 9.
    ASSERT_EQ(p.dcl10(229, SCM_HK_DEPTHOUT, 0, 0x1), SCM_OK);
    EXPECT_EQ(p.out(8, 0).usage, 12u);
    ASSERT_EQ(p.dcl10(229, SCM_HK_OUTPUT_COVERAGE, 0, 0x1), SCM_OK);
    EXPECT_EQ(p.out(9, 0).usage, 34u);
    ASSERT_EQ(p.dcl10(229, SCM_HK_OUTPUT, 1, 0xF), SCM_OK);
    EXPECT_EQ(p.out(1, 2).usage, 27u);
    EXPECT_EQ(p.out(1, 2).usageIndex, 1u);
    EXPECT_EQ(p.sh()->outputMap.maxSlot, 9u);

    Decl g(kGs40, 231);
    // The declaration below is the same position output that got usage 0 in the vertex shader
    // above, so a differing usage can only come from the stream or the stage. The channel flags
    // are still set.
    g.sh()->gsStreamMode = 1;   // stream 0 declared, stream 1 compiled
    ASSERT_EQ(g.dcl10(231, SCM_HK_OUTPUT, 0, 0xF, 0, 1), SCM_OK);
    EXPECT_EQ(g.out(0, 0).flags, kDecl | kIntp);
    EXPECT_EQ(g.out(0, 0).usage, SCM_USAGE_NONE) << "an output of another stream gets no usage";
}

TEST(ScmDeclarations, IndexRangeFillsTheSlotsBetween) {
    Decl d(kPs40, 226);
    ASSERT_EQ(d.dcl10(226, SCM_HK_INPUT, 1, 0xF, 2), SCM_OK);
    ASSERT_EQ(d.dcl10(226, SCM_HK_INPUT, 3, 0xF, 2), SCM_OK);
    d.reset(219);
    d.hir.dst[0] = VSDESTINATION_tag{0, 1, SCM_HK_INPUT, 0xF, 0, 0, 0, 0};
    // This is a register count and not the last register: 3 registers from 1 on cover slots 1 to
    // 3. Slot 2 was left undeclared on purpose; it must take the usage of slot 1 but its own
    // number as usage index.
    d.hir.src[0].imm[0] = 3;
    ASSERT_EQ(d.translate(), SCM_OK);
    const INPUT_MAPPING_KRV& m = d.sh()->inputMap;
    EXPECT_EQ(m.rangeMin, 1u);
    EXPECT_EQ(m.rangeMax, 3u);
    EXPECT_EQ(d.in(2, 0).usage, 27u) << "slot 2 copied from slot 1";
    EXPECT_EQ(d.in(2, 0).usageIndex, 2u);
    for (u32 slot = 1; slot <= 3; ++slot)
        EXPECT_EQ(channelsWith(m, slot, SCM_IOF_USED), 0xFu) << "slot " << slot;
    EXPECT_EQ(d.sh()->compileState->inputRangeCount, 1u);
    EXPECT_EQ(d.sh()->compileState->inputRangeFirst[0], 1u);
    // A range over inputs must leave the flag for relative destinations clear. The output range
    // that follows sets it, even with a count of 0.
    EXPECT_FALSE(d.sh()->shaderFlags & SCM_SHF_DST_RELATIVE);

    d.reset(219);
    d.hir.dst[0] = VSDESTINATION_tag{0, 0, SCM_HK_OUTPUT, 0xF, 0, 0, 0, 0};
    d.hir.src[0].imm[0] = 0;
    ASSERT_EQ(d.translate(), SCM_OK);
    EXPECT_TRUE(d.sh()->shaderFlags & SCM_SHF_DST_RELATIVE) << "set also for an empty output range";
}

TEST(ScmDeclarations, ResourcesSamplersAndConstantBuffers) {
    Decl d(kPs40, 216);
    // Declares one resource slot with the given dimension and a fixed return type. Resetting first
    // keeps repeated calls independent except for the shader's tables, which is what the duplicate
    // declaration relies on.
    auto resource = [&](u32 slot, u32 dim) {
        d.reset(216);
        d.hir.dst[0] = VSDESTINATION_tag{0, slot, 7, 0xF, 0, 0, 0, 0};
        d.hir.src[0].imm[0] = dim;
        d.hir.src[0].imm[1] = 0x5555;
        return d.translate();
    };
    ASSERT_EQ(resource(3, 3), SCM_OK);
    ASSERT_EQ(resource(1, 4), SCM_OK);
    ASSERT_EQ(resource(3, 9), SCM_OK);
    // Bindings follow the order of first declaration: slot 3 gets 0 and slot 1 gets 1. Declaring
    // slot 3 again replaces its dimension but not its binding. Dimensions 4 and 9 are the
    // multisampled 2D texture and its array, which makes the multisample count 2.
    EXPECT_EQ(d.sh()->resourceDecl[3].binding[0], 0u) << "a second declaration keeps the first binding";
    EXPECT_EQ(d.sh()->resourceDecl[1].binding[0], 1u);
    EXPECT_EQ(d.sh()->resourceDecl[3].dimension, 9u);
    EXPECT_EQ(d.sh()->resourceDecl[3].returnType, 0x5555u);
    EXPECT_EQ(d.sh()->msResourceCount, 2u);
    EXPECT_EQ(d.sh()->maxResourceIndex, 3u);

    d.reset(218);
    d.hir.dst[0].regNum = 5;
    d.hir.src[0].imm[0] = 1;
    ASSERT_EQ(d.translate(), SCM_OK);
    EXPECT_EQ(d.sh()->samplerModes[5], 1u);

    d.reset(217);
    // For a constant buffer the first field is the buffer slot, 2, and the register number carries
    // the size, 12 vectors.
    d.hir.dst[0] = VSDESTINATION_tag{2, 12, SCM_HK_CONSTANT_BUFFER, 0xF, 0, 0, 0, 0};
    d.hir.src[0].imm[0] = 1;
    ASSERT_EQ(d.translate(), SCM_OK);
    EXPECT_EQ(d.sh()->cbRecords[2].flags, 2u | 4u) << "declared, dynamically indexed, shader model 4";
    EXPECT_EQ(d.sh()->cbRecords[2].vec4Count, 12u);

    const u32 data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    d.reset(181);
    // The immediate constant buffer has no operand; its data comes through the custom data fields.
    // Eight words make two vectors.
    d.hir.operandMask = 0;
    d.hir.customDataClass = SCM_CUSTOMDATA_ICB;
    d.hir.customDataCount = 8;
    d.hir.customData = data;
    ASSERT_EQ(d.translate(), SCM_OK);
    EXPECT_EQ(d.sh()->cbRecords[SCM_CB_ICB].vec4Count, 2u);
    // The record keeps the caller's pointer and makes no copy, so the array has to outlive the use
    // of the record.
    EXPECT_EQ(d.sh()->cbRecords[SCM_CB_ICB].data, data);
    EXPECT_EQ(d.sh()->cbRecords[SCM_CB_ICB].flags & 5u, 4u);
    d.hir.customDataClass = 0;
    EXPECT_EQ(d.translate(), SCM_E_NOTSUPPORTED) << "custom data other than a constant buffer";
}

TEST(ScmDeclarations, IndexableTemporariesArePlacedByTheirRecord) {
    struct Case {
        const char* name;
        bool candidate, option;
        u32 budget, size;
        u32 wantFlags, wantBase, wantTop, wantBudget;
    } cases[] = {
        {"plain temporaries after the declared ones", false, true, 0, 6, SCM_XSF_ALLOCATED, 10, 16, 0},
        {"in registers", true, true, 8, 6, SCM_XSF_REG_CANDIDATE | SCM_XSF_ALLOCATED,
         SCM_REG_INDEXED_BASE + 2 * SCM_REG_INDEXED_RANGE, 10, 2},
        {"over the budget: not placed", true, true, 4, 6, SCM_XSF_REG_CANDIDATE, 0, 10, 4},
        {"option off: not placed", true, false, 8, 6, SCM_XSF_REG_CANDIDATE, 0, 10, 8},
    };
    for (const Case& c : cases) {
        Decl d(kPs40, 233);
        SCM_COMPILE_STATE_KRV* s = d.sh()->compileState;
        // The array's record has to exist before its declaration is translated; the two are
        // matched by the array id, 2 here, which is the first field of the destination.
        ASSERT_EQ(scmAddXSharpInfo_krv(d.sh()), SCM_OK);
        SCM_XSHARP_INFO_KRV* x = &s->xSharpInfo[s->xSharpCount - 1];
        x->arrayId = 2;
        x->flags = c.candidate ? SCM_XSF_REG_CANDIDATE : 0;
        s->xArrayTempTop = 10;
        s->xArrayRegBudget = c.budget;
        d.sh()->optionFlags = c.option ? SCM_OPT_BIT(SCM_OPT_XARRAY_IN_REGS) : 0;
        d.hir.dst[0] = VSDESTINATION_tag{2, c.size, SCM_HK_INDEXABLE_TEMP, 0xF, 0, 0, 0, 0};
        ASSERT_EQ(d.translate(), SCM_OK) << c.name;
        // An array of 6 placed among plain temporaries moves the top from 10 to 16. Placed in
        // indexed registers, it starts at the range belonging to id 2, leaves the top alone and
        // takes 6 from the budget of 8. A candidate that doesn't fit a budget of 4, or has the
        // option off, changes nothing.
        EXPECT_EQ(x->flags, c.wantFlags) << c.name;
        EXPECT_EQ(x->firstReg, c.wantBase) << c.name;
        EXPECT_EQ(s->xArrayTempTop, c.wantTop) << c.name;
        EXPECT_EQ(s->xArrayRegBudget, c.wantBudget) << c.name;
    }
    Decl d(kPs40, 233);
    SCM_COMPILE_STATE_KRV* s = d.sh()->compileState;
    ASSERT_EQ(scmAddXSharpInfo_krv(d.sh()), SCM_OK);
    s->xSharpInfo[0].arrayId = 0;
    // The end of the array is what counts: 4090 + 7 = 4097 is refused and 4090 + 6 = 4096
    // accepted. The second call also shows that a refusal leaves the top at 4090, as it would fail
    // otherwise.
    s->xArrayTempTop = 4090;
    d.hir.dst[0] = VSDESTINATION_tag{0, 7, SCM_HK_INDEXABLE_TEMP, 0xF, 0, 0, 0, 0};
    EXPECT_EQ(d.translate(), SCM_E_NOTSUPPORTED) << "elements reaching the compiler's temporaries";
    d.hir.dst[0].regNum = 6;
    EXPECT_EQ(d.translate(), SCM_OK) << "4090 + 6 ends just below them";
}

TEST(ScmDeclarations, GeometryAndTessellationParameters) {
    Decl g(kGs40, 220);
    g.hir.src[0].imm[0] = 5;   // triangle strip
    ASSERT_EQ(g.translate(), SCM_OK);
    EXPECT_EQ(g.sh()->gsOutputTopology, 5u);
    // The class is derived from the topology: strip 5 yields 3, the vertices of one triangle. The
    // input primitive is likewise turned into a vertex count, 6 for a triangle with its adjacent
    // vertices.
    EXPECT_EQ(g.sh()->gsOutputPrimClass, 3u);
    g.reset(221);
    g.hir.src[0].imm[0] = 7;   // triangle with adjacency
    ASSERT_EQ(g.translate(), SCM_OK);
    EXPECT_EQ(g.sh()->gsInputVertices, 6u);
    g.reset(221);
    g.hir.src[0].imm[0] = 9;
    EXPECT_EQ(g.translate(), SCM_E_NOTSUPPORTED) << "an input primitive beyond the table";
    g.reset(222);
    g.hir.src[0].imm[0] = 18;
    ASSERT_EQ(g.translate(), SCM_OK);
    EXPECT_EQ(g.sh()->gsMaxVertices, 18u);
    g.reset(271);
    g.hir.src[0].imm[0] = 2;
    ASSERT_EQ(g.translate(), SCM_OK);
    EXPECT_EQ(g.sh()->gsDeclaredStream, 2u);

    Decl h(kHs50, 277);
    const float factor = 15.5f;
    const struct {
        u32 opcode, value;
    } steps[] = {{277, 3}, {278, 4}, {279, 2}, {280, 0}};
    // All four go to one shader, because the first three share the hsInfo word: 3, 4 and 2 in bits
    // 12, 14 and 17 make 0x53000. A later declaration must not disturb the fields set before it.
    for (const auto& st : steps) {
        h.reset(st.opcode);
        h.hir.src[0].imm[0] = st.value;
        // This opcode takes a float, so its bits replace the integer from the table, whose 0 is
        // only a filler.
        if (st.opcode == 280)
            std::memcpy(&h.hir.src[0].imm[0], &factor, sizeof(factor));
        ASSERT_EQ(h.translate(), SCM_OK) << st.opcode;
    }
    EXPECT_EQ((h.sh()->hsInfo >> 12) & 3u, 3u);
    EXPECT_EQ((h.sh()->hsInfo >> 14) & 7u, 4u);
    EXPECT_EQ((h.sh()->hsInfo >> 17) & 7u, 2u);
    EXPECT_EQ(h.sh()->maxTessFactor, factor);
}

TEST(ScmDeclarations, HullDeclarationPhaseFoldsInstancesByRegisterCount) {
    struct Case {
        u32 cp, cpMax, pcMax, laneShift;
        u32 wantRegs, wantMode, wantPerPass;
    } cases[] = {
        {3, 1, 3, 4, 2 * 1 + 7 / 4, 0, 1},                        // 288 / 3 = 96 instances fit 16 lanes
        {32, 7, 7, 4, 8 * 8 + 11 / 4, SCM_HSI_MODE5, 4},          // R 66: 4 fit, below 16
        {32, 31, 7, 4, 32 * 8 + 11 / 4, SCM_HSI_MODE6, 16},       // R 258: 1 fits, below 4
    };
    // The registers per instance, R, decide the mode. With 32 control points and cpMax 7, R is 8 *
    // 8 + 11 / 4 = 66, and 288 / 66 = 4 instances fit: fewer than 16 lanes, so MODE5. With cpMax
    // 31, R is 258, one fits, and MODE6 is wanted. With R = 3, 96 fit and no folding is needed.
    for (const Case& c : cases) {
        Decl h(kHs50, 241);
        h.kit.ci()->laneShift = c.laneShift;
        // Starts with MODE4 set, so the check also proves that an old mode is removed, even when
        // the new one is 0. The control point count sits from bit 6 up.
        h.sh()->hsInfo = (c.cp << 6) | SCM_HSI_MODE4;
        h.sh()->compileState->hsCpOutputMax = c.cpMax;
        h.sh()->compileState->hsPcOutputMax = c.pcMax;
        // A leftover count from an earlier phase; the declaration phase must reset it to 0.
        h.sh()->compileState->forkInstanceCount = 3;
        h.hir.operandMask = 0;
        ASSERT_EQ(h.translate(), SCM_OK);
        EXPECT_EQ(h.sh()->hsRegsPerInstance, c.wantRegs);
        EXPECT_EQ(h.sh()->hsInfo & (SCM_HSI_MODE4 | SCM_HSI_MODE5 | SCM_HSI_MODE6), c.wantMode);
        EXPECT_EQ(h.sh()->compileState->instancesPerPass, c.wantPerPass);
        EXPECT_EQ(h.sh()->compileState->forkInstanceCount, 0u);
        EXPECT_EQ((h.sh()->shaderFlagsHi & SCM_SHF_HI_HS_FOLDED) != 0, c.wantMode != 0);
        EXPECT_EQ(h.sh()->compileState->hsPhase, 1u);
    }
}

TEST(ScmDeclarations, DomainPatchConstantsAndHullPhaseOutputs) {
    Decl d(kDomain50, 225);
    // In a domain shader a plain input register belongs to the patch constants, so it must show up
    // in patchConstMap and leave the input map empty.
    ASSERT_EQ(d.dcl10(225, SCM_HK_INPUT, 0, 0x1, 0, 11), SCM_OK);   // a tessellation factor
    EXPECT_EQ(d.sh()->patchConstMap.entry[0][0].flags & kDecl, kDecl);
    EXPECT_EQ(d.in(0, 0).flags, 0u);

    Decl h(kHs50, 229);
    h.sh()->compileState->hsPhase = 3;
    ASSERT_EQ(h.dcl10(229, SCM_HK_OUTPUT, 2, 0x5), SCM_OK);
    EXPECT_EQ(h.sh()->patchConstMap.entry[2][2].flags & kDecl, kDecl);
    // Four bits per register: register 2 starts at bit 8, and mask 0x5 adds x and z, bits 8 and
    // 10.
    EXPECT_EQ(h.sh()->compileState->hsPhaseOutMask3[0], (1u << 8) | (1u << 10));
    // The outputs a phase's writes through an index may reach: fork phases
    // in the first set, join phases in the second, and the last group.
    EXPECT_EQ(h.sh()->compileState->hsOutBitsA[0], (1u << 8) | (1u << 10));
    EXPECT_EQ(h.sh()->compileState->hsLastGroup, 2u);
    h.sh()->compileState->hsPhase = 4;
    // Register 9 crosses into the second word: its y is bit 4 * 9 + 1 = 37, which is bit 5 of word
    // 1. Phase 4 must write the second set only.
    ASSERT_EQ(h.dcl10(229, SCM_HK_OUTPUT, 9, 0x2), SCM_OK);
    EXPECT_EQ(h.sh()->compileState->hsOutBitsB[1], 1u << (4 * 9 + 1 - 32));
    EXPECT_EQ(h.sh()->compileState->hsOutBitsA[1], 0u);
    EXPECT_EQ(h.sh()->compileState->hsLastGroup, 9u);
    h.sh()->compileState->hsPhase = 3;
    ASSERT_EQ(h.dcl10(223, SCM_HK_OUTPUT_CP, 1, 0xF), SCM_OK);
    EXPECT_EQ(h.in(1, 0).flags, 0u) << "control-point inputs of a fork phase record nothing";
}

TEST(ScmDeclarations, GlobalFlagsForceEarlyDepth) {
    Decl d(kPs40, 234);
    d.hir.operandMask = 0;
    // Bit 2 of the control field requests early depth; the result lands in the high flag word, not
    // in shaderFlags. There is no operand, hence the cleared mask.
    d.hir.control = 1u << 2;
    ASSERT_EQ(d.translate(), SCM_OK);
    EXPECT_TRUE(d.sh()->shaderFlagsHi & SCM_SHF_HI_EARLY_DEPTH);
}
