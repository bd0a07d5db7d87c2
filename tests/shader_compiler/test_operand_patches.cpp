// The operand patches of MIR generation, driven through the per-instruction
// step on hand-built HIR: modifier rewrites and constant reads checked by
// value through the MIR interpreter, constant loads, indexable temporaries in
// registers and scratch, destination redirects and shifts, predicates, stage
// outputs at assignment, and the refusals of bad indices.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kit/scm_test_kit.h"
#include "scm_dispatch_names.gen.h"
#include "scm_operand_patch.h"
#include "scm_stages.h"

using namespace scmkit;

namespace {

u32 fb(float f) { return scmFloatBits_krv(f); }

// One HIR instruction translated by the per-instruction step; the MIR it
// made, the interpreter to run it.
struct Step {
    MirKit kit;
    MIR_INST_KRV* first;
    MIR_INST_KRV* cursor;
    INSTR_DESCRIPTOR hir{};
    INSTR_DESCRIPTOR copy{};
    explicit Step(u32 version) : kit(version) {
        cursor = first = scmGetMirInstFromFree_krv(kit.shader());
        scmInitMirInst_krv(cursor);
        reset();
    }
    // A fresh instruction: destination r0.xyzw, sources r1, r2, r3 with identity swizzles.
    void reset() {
        hir = INSTR_DESCRIPTOR{};
        hir.shader = kit.shader();
        hir.sourceId = -1;
        hir.dst[0].writeMask = 0xF;
        for (u32 i = 0; i < SCM_HIR_SLOTS; ++i) {
            hir.src[i].regNum = i + 1;
            for (u32 c = 0; c < 4; ++c)
                hir.src[i].swizzle[c] = c;
        }
    }
    void shape(u32 opcode, u32 sources) {
        hir.opcode = opcode;
        hir.operandMask = SCM_OPMASK_DST0;
        for (u32 i = 0; i < sources; ++i)
            hir.operandMask |= SCM_OPMASK_SRC(i);
    }
    i32 translate() { return scmCodeGenMirForHirInst_krv(kit.ci(), &hir, &copy, &cursor); }
    std::vector<MIR_INST_KRV*> list() const { return mirSpan(first, cursor); }
    std::vector<MIR_INST_KRV*> ofOpcode(u32 word) const {
        std::vector<MIR_INST_KRV*> v;
        for (MIR_INST_KRV* m : list())
            if (m->opcode == word)
                v.push_back(m);
        return v;
    }
    std::string listing() const { return printMirList(list()); }
};

// A DX9 temporary register's four channels.
void setVec(MirInterpreter& in, u32 reg, const float v[4]) {
    for (u32 c = 0; c < 4; ++c)
        in.setf(4 * reg + c, v[c]);
}

void defineConstant(SCM_SHADER_INFO_KRV* sh, u32 k, const u32 v[4]) {
    SCM_CONST_GROUP_KRV& g = sh->constGroups[k / 16];
    g.definedMask[(k & 15) / 8] |= 0xFu << (4 * (k & 7));
    for (u32 c = 0; c < 4; ++c)
        g.values[k & 15][c] = v[c];
}

SCM_XSHARP_INFO_KRV* declareArray(SCM_SHADER_INFO_KRV* sh, u32 array, u32 count, u32 flags, u32 firstReg = 0) {
    if (scmAddXSharpInfo_krv(sh) != SCM_OK)
        return nullptr;
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    SCM_XSHARP_INFO_KRV* x = &s->xSharpInfo[s->xSharpCount - 1];
    x->flags = flags;
    x->arrayId = array + s->xSharpBase;
    x->regCount = count;
    x->firstReg = firstReg;
    return x;
}

}  // namespace

// ---------------------------------------------------------------------------
// Source patches.
// ---------------------------------------------------------------------------
TEST(ScmSourcePatch, ModifierRewritesComputeTheirValues) {
    const float x[4] = {0.25f, 0.5f, 2.0f, 4.0f};
    struct Case {
        u32 modifier;
        float (*f)(float, const float*);
    } cases[] = {
        {SCM_SRCMOD_BIAS, [](float v, const float*) { return v - 0.5f; }},
        {SCM_SRCMOD_BIASNEG, [](float v, const float*) { return -(v - 0.5f); }},
        {SCM_SRCMOD_SIGN, [](float v, const float*) { return 2.0f * v - 1.0f; }},
        {SCM_SRCMOD_SIGNNEG, [](float v, const float*) { return -(2.0f * v - 1.0f); }},
        {SCM_SRCMOD_COMP, [](float v, const float*) { return 1.0f - v; }},
        {SCM_SRCMOD_X2, [](float v, const float*) { return 2.0f * v; }},
        {SCM_SRCMOD_X2NEG, [](float v, const float*) { return -2.0f * v; }},
        {SCM_SRCMOD_DZ, [](float v, const float* all) { return v / all[2]; }},
        {SCM_SRCMOD_DW, [](float v, const float* all) { return v / all[3]; }},
        {SCM_SRCMOD_NEG, [](float v, const float*) { return -v; }},
    };
    for (const Case& c : cases) {
        Step s(0xFFFF0200u);
        s.shape(1, 1);   // mov r0, r1 with the modifier and the swizzle wzyx
        s.hir.src[0].modifier = c.modifier;
        for (u32 k = 0; k < 4; ++k)
            s.hir.src[0].swizzle[k] = 3 - k;
        ASSERT_EQ(s.translate(), SCM_OK) << c.modifier;
        MirInterpreter in;
        setVec(in, 1, x);
        ASSERT_TRUE(in.run(s.list())) << in.error << "\n" << s.listing();
        for (u32 k = 0; k < 4; ++k)
            EXPECT_FLOAT_EQ(in.getf(k), c.f(x[3 - k], x)) << "modifier " << c.modifier << " channel " << k << "\n"
                                                          << s.listing();
    }
}

TEST(ScmSourcePatch, PredicateNotBecomesNor) {
    Step s(0xFFFF0300u);
    s.shape(1, 1);   // mov p0.x, !p1.y (as a move of predicates)
    s.hir.dst[0].regKind = SCM_HK_PREDICATE;
    s.hir.dst[0].regNum = 0;
    s.hir.dst[0].writeMask = 1;
    s.hir.src[0].regKind = SCM_HK_PREDICATE;
    s.hir.src[0].regNum = 1;
    s.hir.src[0].modifier = SCM_SRCMOD_NOT;
    auto nor = [&]() { return s.ofOpcode(EU_OP_NOR); };
    ASSERT_EQ(s.translate(), SCM_OK);
    ASSERT_EQ(nor().size(), 1u) << s.listing();
    EXPECT_EQ(s.copy.src[0].regNum, 4100u);
    EXPECT_EQ(s.copy.src[0].swizzle[0], 1u);
    EXPECT_EQ(s.copy.src[0].modifier, 0u);
}

TEST(ScmSourcePatch, Dx9ConstantsFoldOrReadBuffers) {
    const u32 v[4] = {fb(1.5f), fb(-2.0f), fb(3.0f), fb(0.0f)};
    for (u32 generation : {7u, 8u}) {
        Step s(0xFFFF0300u);
        s.kit.ci()->chipGeneration = generation;
        defineConstant(s.kit.shader(), 5, v);
        s.shape(1, 1);   // mov r0, -c5
        s.hir.src[0].regKind = SCM_HK_CONST;
        s.hir.src[0].regNum = 5;
        s.hir.src[0].modifier = SCM_SRCMOD_NEG;
        ASSERT_EQ(s.translate(), SCM_OK);
        MirInterpreter in;
        for (u32 c = 0; c < 4; ++c)
            in.memory.setConstant(0, 5, c, v[c]);
        ASSERT_TRUE(in.run(s.list())) << in.error << "\n" << s.listing();
        for (u32 c = 0; c < 4; ++c)
            EXPECT_EQ(in.get(c), v[c] ^ 0x80000000u) << generation << " " << c;
        if (generation == 8) {
            EXPECT_EQ(s.copy.src[0].regKind, (u32)SCM_HK_CONSTANT_BUFFER);
            EXPECT_EQ(s.copy.src[0].index2, 0u);
            EXPECT_EQ(s.copy.src[0].regNum, 5u);
        } else {
            EXPECT_EQ(s.copy.src[0].regKind, (u32)SCM_HK_IMMEDIATE);
            EXPECT_EQ(s.copy.src[0].modifier, 0u);
        }
    }
    {   // c20 defined nowhere: buffer 1, register 4, marked used once
        Step s(0xFFFF0300u);
        s.shape(1, 1);
        s.hir.src[0].regKind = SCM_HK_CONST;
        s.hir.src[0].regNum = 20;
        ASSERT_EQ(s.translate(), SCM_OK);
        EXPECT_EQ(s.copy.src[0].index2, 1u);
        EXPECT_EQ(s.copy.src[0].regNum, 4u);
        EXPECT_EQ(s.kit.shader()->constUsedCount, 1u);
        EXPECT_EQ(s.kit.shader()->constFlag, 1u);
    }
    {   // b3 not defined: buffer 16; i2 defined: a MOVIMM of its values
        Step s(0xFFFF0300u);
        const u32 iv[4] = {7, 8, 9, 10};
        defineConstant(s.kit.shader(), 272 + 2, iv);
        s.shape(2, 2);   // add r0, b3, i2 (the shapes only)
        s.hir.src[0].regKind = SCM_HK_CONSTBOOL;
        s.hir.src[0].regNum = 3;
        s.hir.src[1].regKind = SCM_HK_CONSTINT;
        s.hir.src[1].regNum = 2;
        ASSERT_EQ(s.translate(), SCM_OK);
        EXPECT_EQ(s.copy.src[0].regKind, (u32)SCM_HK_CONSTANT_BUFFER);
        EXPECT_EQ(s.copy.src[0].index2, 16u);
        EXPECT_EQ(s.copy.src[0].regNum, 3u);
        EXPECT_EQ(s.kit.shader()->cbRecords[16].vec4Count, 16u);
        EXPECT_TRUE(s.kit.shader()->cbRecords[16].flags & 1u);
        auto imm = s.ofOpcode(EU_OP_MOVIMM);
        ASSERT_EQ(imm.size(), 4u) << s.listing();
        for (u32 c = 0; c < 4; ++c)
            EXPECT_EQ(imm[c]->src[0].regNum, iv[c]);
        EXPECT_EQ(s.copy.src[1].regKind, (u32)SCM_HK_TEMP);
    }
}

TEST(ScmSourcePatch, RelativeConstantLoadsSplitTheOffset) {
    struct Case {
        i32 offset;
        u32 swizzleMask;   // 0xF: xyzw, 1: x
        bool split;
        u32 immediate;
    } cases[] = {
        {300, 0xF, true, (44u << 11) | 2u},
        {-300, 0x1, true, (468u << 11) | 2u},
        {-1, 0x1, false, 0xFFFFF800u | 2u},
        {255, 0xF, false, (255u << 11) | 2u},
        {-256, 0x1, false, 0xFFF80000u | 2u},
        {-257, 0x1, true, (0x1FFu << 11) | 2u},
    };
    for (const Case& c : cases) {
        Step s(0xFFFF0400u);
        s.shape(182, 1);   // mov r0, cb2[r4.x + offset]
        VSSOURCE_tag& src = s.hir.src[0];
        src.regKind = SCM_HK_CONSTANT_BUFFER;
        src.index2 = 2;
        src.regNum = static_cast<u32>(c.offset);
        src.relFlags = SCM_REL_RELATIVE;
        if (c.swizzleMask == 1) {
            for (u32 k = 0; k < 4; ++k)
                src.swizzle[k] = 0;
        }
        VSSOURCE_tag& idx = s.hir.src[SCM_HIR_SLOT_REL_LAST];
        idx.regKind = SCM_HK_TEMP;
        idx.regNum = 4;
        for (u32 k = 0; k < 4; ++k)
            idx.swizzle[k] = 0;
        ASSERT_EQ(s.translate(), SCM_OK) << c.offset;
        auto loads = s.ofOpcode(EU_OP_CLD_IO);
        ASSERT_EQ(loads.size(), 1u) << c.offset << "\n" << s.listing();
        EXPECT_EQ(loads[0]->src[1].regNum, c.immediate) << c.offset;
        EXPECT_EQ(loads[0]->auxValue, c.swizzleMask == 0xF ? 3u : 0u);
        EXPECT_EQ(s.ofOpcode(EU_OP_IADD).size(), c.split ? 1u : 0u) << c.offset;
        EXPECT_TRUE(s.kit.shader()->cbRecords[2].flags & 1u);
        // By value: the element index + offset of buffer 2.
        MirInterpreter in;
        in.set(16, 310);   // r4.x
        for (u32 k = 0; k < 4; ++k)
            in.memory.setConstant(2, static_cast<u32>(310 + c.offset), k, 100 + k);
        ASSERT_TRUE(in.run(s.list())) << in.error << "\n" << s.listing();
        for (u32 k = 0; k < 4; ++k)
            EXPECT_EQ(in.get(k), c.swizzleMask == 0xF ? 100 + k : 100u) << c.offset << " " << k;
    }
}

// A predicated instruction reading a relative constant: the constant load
// placed before it runs whenever a channel the instruction writes does.
// Channel c of the destination is written under p0's channel swizzle[c]
// (MIR predicate 4096 + that channel): when the written channels read one
// predicate channel the load runs under it, when they read several it runs
// unguarded; never under a predicate nobody defines.
TEST(ScmSourcePatch, RelativeConstantLoadOfAPredicatedInstructionRunsWhenItsChannelsDo) {
    struct Case {
        const char* what;
        u32 swizzle, writeMask;
        int loadGuard;   // the load's predicate channel, -1 unguarded
    };
    const Case cases[] = {
        {"(p0.x) mov r0.x", 0x00, 1, 0},     {"(p0.y) mov r0.x", 0x55, 1, 1},
        {"(p0.z) mov r0.x", 0xAA, 1, 2},     {"(p0.w) mov r0.x", 0xFF, 1, 3},
        {"(p0.z) mov r0.xy", 0xAA, 3, 2},    {"(p0) mov r0.z", 0xE4, 4, 2},
        {"(p0) mov r0.zw", 0xE4, 12, -1},    {"(p0.xxyy) mov r0.xy", 0x50, 3, 0},
        {"(p0.xxyy) mov r0.xz", 0x50, 5, -1},
    };
    for (const Case& c : cases) {
        for (bool negate : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (negate ? " negated" : ""));
            Step s(0xFFFF0400u);
            s.shape(182, 1);   // (p0.swizzle) mov r0.mask, cb2[r4.x + 5].xxxx
            s.hir.dst[0].writeMask = c.writeMask;
            VSSOURCE_tag& src = s.hir.src[0];
            src.regKind = SCM_HK_CONSTANT_BUFFER;
            src.index2 = 2;
            src.regNum = 5;
            src.relFlags = SCM_REL_RELATIVE;
            for (u32 k = 0; k < 4; ++k)
                src.swizzle[k] = 0;
            VSSOURCE_tag& idx = s.hir.src[SCM_HIR_SLOT_REL_LAST];
            idx.regKind = SCM_HK_TEMP;
            idx.regNum = 4;
            for (u32 k = 0; k < 4; ++k)
                idx.swizzle[k] = 0;
            s.hir.predFlags = SCM_HIRPRED_PRESENT | (negate ? SCM_HIRPRED_NEGATE : 0u);
            s.hir.predReg = SCM_HIR_PREDICATE_BASE;
            s.hir.predSwizzle = c.swizzle;
            ASSERT_EQ(s.translate(), SCM_OK);
            const auto loads = s.ofOpcode(EU_OP_CLD_IO);
            ASSERT_EQ(loads.size(), 1u) << s.listing();
            uint32_t guards = 0;
            for (const MIR_PRED_SLOT& p : loads[0]->pred) {
                if (!p.valid)
                    continue;
                guards++;
                EXPECT_EQ(p.reg, 4096u + static_cast<u32>(c.loadGuard)) << s.listing();
                EXPECT_EQ(p.negate != 0, negate) << s.listing();
            }
            EXPECT_EQ(guards, c.loadGuard < 0 ? 0u : 1u) << s.listing();
            // By value, for every setting of p0: channel k of r0 is the
            // constant where it is written and p0.swizzle[k] is on, else
            // left alone.
            for (u32 p0 = 0; p0 < 16; ++p0) {
                MirInterpreter in;
                in.set(16, 10);   // r4.x
                for (u32 k = 0; k < 4; ++k)
                    in.set(4096 + k, ((p0 >> k) & 1u) != negate ? 0xFFFFFFFFu : 0u, SCM_MK_P);
                in.memory.setConstant(2, 15, 0, 77);
                ASSERT_TRUE(in.run(s.list())) << in.error << "\n" << s.listing();
                for (u32 k = 0; k < 4; ++k) {
                    const bool on = ((c.writeMask >> k) & 1u) && ((p0 >> ((c.swizzle >> (2 * k)) & 3u)) & 1u);
                    EXPECT_EQ(in.has(k), on) << p0 << " " << k;
                    if (on) {
                        EXPECT_FALSE(in.poisoned(k)) << p0 << " " << k;
                        EXPECT_EQ(in.get(k), 77u) << p0 << " " << k;
                    }
                }
            }
        }
    }
}

TEST(ScmSourcePatch, RegisterSelectedBufferAndBadBufferNumbers) {
    {
        Step s(0xFFFF0400u);
        s.shape(182, 1);   // mov r0.x, cb[r5.x + 3][7]
        s.hir.dst[0].writeMask = 1;
        VSSOURCE_tag& src = s.hir.src[0];
        src.regKind = SCM_HK_CONSTANT_BUFFER;
        src.index2 = 3;
        src.regNum = 7;
        src.relFlags = SCM_REL_RELATIVE | SCM_REL_FIRST_INDEX;
        s.hir.src[SCM_HIR_SLOT_REL_FIRST].regNum = 5;
        ASSERT_EQ(s.translate(), SCM_OK);
        EXPECT_EQ(s.kit.shader()->dynamicCbIndex, 1u);
        auto loads = s.ofOpcode(EU_OP_CLD_IC);
        ASSERT_EQ(loads.size(), 1u) << s.listing();   // xyzw read: one load of four channels
        EXPECT_EQ(loads[0]->auxValue, 3u);
        EXPECT_EQ(loads[0]->src[2].regNum, 7u << 3);
        EXPECT_EQ(loads[0]->src[0].kind, (u32)SCM_MK_VOID);
        EXPECT_EQ(s.ofOpcode(EU_OP_IADD).size(), 1u);
    }
    {   // an offset beyond the field with a register-selected buffer is refused
        Step s(0xFFFF0400u);
        s.shape(182, 1);
        VSSOURCE_tag& src = s.hir.src[0];
        src.regKind = SCM_HK_CONSTANT_BUFFER;
        src.index2 = 0;
        src.regNum = 400;
        src.relFlags = SCM_REL_RELATIVE | SCM_REL_FIRST_INDEX;
        EXPECT_EQ(s.translate(), SCM_E_NOTSUPPORTED);
        EXPECT_TRUE(s.kit.shader()->compileStatus & SCM_STATUS_REFUSED);
    }
    for (bool relative : {false, true}) {   // buffer numbers from 20 are refused
        Step s(0xFFFF0400u);
        s.shape(182, 1);
        s.hir.src[0].regKind = SCM_HK_CONSTANT_BUFFER;
        s.hir.src[0].index2 = 20;
        s.hir.src[0].relFlags = relative ? SCM_REL_RELATIVE : 0;
        EXPECT_EQ(s.translate(), SCM_E_NOTSUPPORTED) << relative;
    }
}

TEST(ScmSourcePatch, ImmediateConstantBuffer) {
    Step s(0xFFFF0400u);
    const u32 data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    s.kit.shader()->cbRecords[SCM_CB_ICB].vec4Count = 2;
    s.kit.shader()->cbRecords[SCM_CB_ICB].data = data;
    for (u32 entry : {1u, 2u}) {
        s.reset();
        s.shape(182, 1);
        s.hir.src[0].regKind = SCM_HK_IMMEDIATE_CB;
        s.hir.src[0].regNum = entry;
        MIR_INST_KRV* before = s.cursor;
        ASSERT_EQ(s.translate(), SCM_OK);
        ASSERT_EQ(before->opcode, EU_OP_MOVIMM);
        EXPECT_EQ(before->src[0].regNum, entry == 1 ? 5u : 0u) << "entries past the count read zeros";
    }
}

TEST(ScmSourcePatch, IndexableTemporaries) {
    {   // in registers, not indexed: x1[3] with firstReg 40 reads r43
        Step s(0xFFFF0400u);
        ASSERT_NE(declareArray(s.kit.shader(), 1, 8, SCM_XSF_ALLOCATED, 40), nullptr);
        s.shape(182, 1);
        s.hir.src[0].regKind = SCM_HK_INDEXABLE_TEMP;
        s.hir.src[0].index2 = 1;
        s.hir.src[0].regNum = 3;
        ASSERT_EQ(s.translate(), SCM_OK);
        EXPECT_EQ(s.copy.src[0].regKind, (u32)SCM_HK_TEMP);
        EXPECT_EQ(s.copy.src[0].regNum, 43u);
    }
    {   // in scratch: x0[r1.x + 2] with scratchBase 6
        Step s(0xFFFE0400u);
        s.kit.shader()->scratchArrayVec4 = 6;
        ASSERT_NE(declareArray(s.kit.shader(), 0, 4, 0), nullptr);
        s.shape(182, 1);
        s.hir.src[0].regKind = SCM_HK_INDEXABLE_TEMP;
        s.hir.src[0].index2 = 0;
        s.hir.src[0].regNum = 2;
        s.hir.src[0].relFlags = SCM_REL_RELATIVE;
        for (u32 k = 0; k < 4; ++k)
            s.hir.src[SCM_HIR_SLOT_REL_LAST].swizzle[k] = 0;
        ASSERT_EQ(s.translate(), SCM_OK);
        auto loads = s.ofOpcode(EU_OP_ITML);
        ASSERT_EQ(loads.size(), 1u) << s.listing();
        EXPECT_EQ(loads[0]->src[1].regNum, 32u);
        EXPECT_EQ(loads[0]->auxValue, 3u);
        EXPECT_TRUE(loads[0]->mirFlags & SCM_MIRF_SCRATCH_KEEP);
        EXPECT_EQ(loads[0]->pred[0].reg, 6144u) << "scratch access outside pixel shaders is predicated on P7";
        EXPECT_EQ(s.kit.shader()->scratchArrayVec4, 10u);
    }
    for (bool write : {false, true}) {   // an undeclared array is refused, read or written
        Step s(0xFFFF0400u);
        ASSERT_NE(declareArray(s.kit.shader(), 0, 4, 0), nullptr);
        s.shape(182, 1);
        if (write) {
            s.hir.dst[0].regKind = SCM_HK_INDEXABLE_TEMP;
            s.hir.dst[0].arrayIndex = 5;
        } else {
            s.hir.src[0].regKind = SCM_HK_INDEXABLE_TEMP;
            s.hir.src[0].index2 = 5;
        }
        EXPECT_EQ(s.translate(), SCM_E_NOTSUPPORTED) << write;
        EXPECT_TRUE(s.kit.shader()->compileStatus & SCM_STATUS_REFUSED);
    }
}

TEST(ScmSourcePatch, ScratchArrayRoundTripThroughTheInterpreter) {
    // mov x0[r1.x + 1].xyw, r5 ; mov r0, x0[r1.x + 1] in a pixel shader: the
    // store leaves z alone, so channel z reads what an earlier store put there.
    for (bool relative : {false, true}) {
        Step s(0xFFFF0400u);
        ASSERT_NE(declareArray(s.kit.shader(), 0, 4, 0), nullptr);
        auto array = [&](bool dst) {
            if (dst) {
                s.hir.dst[0].regKind = SCM_HK_INDEXABLE_TEMP;
                s.hir.dst[0].arrayIndex = 0;
                s.hir.dst[0].regNum = 1;
                s.hir.dst[0].relative = relative ? 1 : 0;
                s.hir.src[SCM_HIR_SLOT_REL_DST].regNum = 1;
            } else {
                s.hir.src[0].regKind = SCM_HK_INDEXABLE_TEMP;
                s.hir.src[0].index2 = 0;
                s.hir.src[0].regNum = 1;
                s.hir.src[0].relFlags = relative ? SCM_REL_RELATIVE : 0;
                s.hir.src[SCM_HIR_SLOT_REL_LAST].regNum = 1;
            }
        };
        s.shape(182, 1);
        array(true);
        s.hir.src[0].regNum = 6;   // the whole vector first
        ASSERT_EQ(s.translate(), SCM_OK) << s.listing();
        s.reset();
        s.shape(182, 1);
        array(true);
        s.hir.dst[0].writeMask = 0xB;
        s.hir.src[0].regNum = 5;
        ASSERT_EQ(s.translate(), SCM_OK) << s.listing();
        s.reset();
        s.shape(182, 1);
        array(false);
        s.hir.dst[0].regNum = 0;
        ASSERT_EQ(s.translate(), SCM_OK) << s.listing();
        EXPECT_EQ(s.ofOpcode(EU_OP_ITMS).size(), 3u) << "xyzw, then the runs xy and w\n" << s.listing();
        MirInterpreter in;
        in.set(4, 2);   // r1.x
        const float r5[4] = {1, 2, 3, 4}, r6[4] = {9, 9, 9, 9};
        setVec(in, 5, r5);
        setVec(in, 6, r6);
        ASSERT_TRUE(in.run(s.list())) << in.error << "\n" << s.listing();
        const float want[4] = {1, 2, 9, 4};
        for (u32 c = 0; c < 4; ++c)
            EXPECT_EQ(in.getf(c), want[c]) << relative << " " << c;
    }
}

TEST(ScmSourcePatch, SmallPatchesOfTranslators) {
    Step s(0xFFFF0400u);
    s.shape(182, 2);
    s.hir.src[0] = scmImmSource_krv(1, 2, 3, 4);
    s.hir.src[0].swizzle[0] = 3;
    s.hir.src[0].modifier = SCM_SRCMOD_NEG;
    ASSERT_EQ(scmMirGenericImmPatch_krv(s.kit.ci(), &s.hir, 0, &s.cursor), 1u);
    EXPECT_EQ(s.hir.src[0].regKind, (u32)SCM_HK_TEMP);
    EXPECT_EQ(s.hir.src[0].modifier, (u32)SCM_SRCMOD_NEG) << "the modifier stays on the slot";
    EXPECT_EQ(s.hir.src[0].swizzle[0], 0u);
    EXPECT_EQ(s.list()[0]->src[0].regNum, 4u) << "the immediate is moved through the slot's swizzle";
    // An absolute value the opcode takes in place stays; a negate it does not is an FMOV.
    s.hir.src[1].modifier = SCM_SRCMOD_ABS;
    s.hir.src[1].inPlaceMask = SCM_INPLACE_ABS;
    const size_t before = s.list().size();
    ASSERT_EQ(scmMirGenericAbsNegPatch_krv(s.kit.ci(), &s.hir, 1, &s.cursor), 1u);
    EXPECT_EQ(s.list().size(), before);
    s.hir.src[1].modifier = SCM_SRCMOD_NEG;
    for (u32 k = 0; k < 4; ++k)
        s.hir.src[1].swizzle[k] = 2;
    ASSERT_EQ(scmMirGenericAbsNegPatch_krv(s.kit.ci(), &s.hir, 1, &s.cursor), 1u);
    ASSERT_EQ(s.list().size(), before + 1) << "one channel read, one FMOV";
    EXPECT_EQ(s.list().back()->opcode, EU_OP_FMOV);
    EXPECT_EQ(s.list().back()->src[0].modifier, (u32)SCM_MIRMOD_NEG);
    EXPECT_EQ(s.hir.src[1].modifier, 0u);
    // A texture index through a register: IADD of the base, the slot reads the temporary.
    s.hir.src[2].regNum = 3;
    s.hir.src[2].relFlags = SCM_REL_RELATIVE;
    ASSERT_EQ(scmMirSrcIndexTSharpSSharpPatch_krv(s.kit.ci(), &s.hir, 2, &s.cursor), 1u);
    EXPECT_EQ(s.list().back()->opcode, EU_OP_IADD);
    EXPECT_EQ(s.hir.src[2].regKind, (u32)SCM_HK_TEMP);
    EXPECT_TRUE(s.hir.src[2].relFlags & SCM_REL_RELATIVE);
}

// The negate/abs copy a derivative makes of its source reads the register
// the source names: a constant buffer's number and a relative element stay
// (dsx of -cb2[5] and of -|cb2[r4.x + 5]| read buffer 2's element 5 and 15,
// never buffer 0's nor element 5 for the relative one). Buffer 0 holds other
// values at both elements so that a lost index shows.
TEST(ScmSourcePatch, AbsNegCopyKeepsTheBufferAndTheRelativeIndex) {
    struct Case {
        const char* what;
        bool relative;
        u32 modifier;
        float want[4];   // T's channels: modifier(buffer 2's element)
    } const cases[] = {
        {"dsx -cb2[5]", false, SCM_SRCMOD_NEG, {-1.0f, 2.0f, -3.0f, 4.0f}},
        {"dsx -|cb2[r4.x + 5]|", true, SCM_SRCMOD_ABSNEG, {-10.0f, -20.0f, -30.0f, -40.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Step s(0xFFFF0400u);
        s.shape(91, 1);
        VSSOURCE_tag& src = s.hir.src[0];
        src.regKind = SCM_HK_CONSTANT_BUFFER;
        src.index2 = 2;
        src.regNum = 5;
        src.modifier = c.modifier;
        if (c.relative) {
            src.relFlags = SCM_REL_RELATIVE | SCM_REL_REGNUM;
            VSSOURCE_tag& idx = s.hir.src[SCM_HIR_SLOT_REL_LAST];
            idx.regKind = SCM_HK_TEMP;
            idx.regNum = 4;
            for (u32 k = 0; k < 4; ++k)
                idx.swizzle[k] = 0;
        }
        ASSERT_EQ(scmMirGenericAbsNegPatch_krv(s.kit.ci(), &s.hir, 0, &s.cursor), 1u);
        ASSERT_EQ(s.hir.src[0].regKind, (u32)SCM_HK_TEMP);
        EXPECT_EQ(s.hir.src[0].modifier, 0u);
        EXPECT_EQ(s.hir.src[0].relFlags & (SCM_REL_RELATIVE | SCM_REL_REGNUM | SCM_REL_FIRST_INDEX), 0u);
        const u32 t = s.hir.src[0].regNum;
        MirInterpreter in;
        in.set(16, 10);   // r4.x
        const float element5[4] = {1.0f, -2.0f, 3.0f, -4.0f}, element15[4] = {10.0f, -20.0f, 30.0f, -40.0f};
        for (u32 k = 0; k < 4; ++k) {
            in.memory.setConstant(2, 5, k, fb(element5[k]));
            in.memory.setConstant(2, 15, k, fb(element15[k]));
            in.memory.setConstant(0, 5, k, fb(500.0f + k));
            in.memory.setConstant(0, 15, k, fb(1500.0f + k));
        }
        ASSERT_TRUE(in.run(s.list())) << in.error << "\n" << s.listing();
        for (u32 k = 0; k < 4; ++k)
            EXPECT_EQ(in.getf(4 * t + k), c.want[k]) << "channel " << k << "\n" << s.listing();
    }
}

// ---------------------------------------------------------------------------
// Destination and predicate patches.
// ---------------------------------------------------------------------------
TEST(ScmDestinationPatch, ShiftsAndInternalDependencies) {
    const float r0[4] = {1, 2, 3, 4}, r1[4] = {10, 20, 30, 40};
    struct Case {
        const char* what;
        u32 opcode, shift, sources;
        bool selfRead;
        float (*f)(float a, float b);
        bool redirected;
    } cases[] = {
        {"mul with shift 1 in place", 5, 1, 2, false, [](float a, float b) { return a * b * 2; }, false},
        {"add with shift 15 (divide by two)", 2, 15, 2, false, [](float a, float b) { return (a + b) * 0.5f; }, true},
        {"add with shift 13", 2, 13, 2, false, [](float a, float b) { return (a + b) * 0.125f; }, true},
        {"add reading its own x", 2, 0, 2, true, [](float a, float b) { return a + b; }, true},
    };
    for (const Case& c : cases) {
        Step s(0xFFFF0200u);
        s.shape(c.opcode, c.sources);
        s.hir.dst[0].shift = c.shift;
        s.hir.dst[0].writeMask = 0x3;
        s.hir.src[0].regNum = 0;
        if (c.selfRead)
            s.hir.src[0].swizzle[1] = 0;   // r0.xx: channel y reads x after x is written
        ASSERT_EQ(s.translate(), SCM_OK) << c.what;
        MirInterpreter in;
        setVec(in, 0, r0);
        setVec(in, 2, r1);
        ASSERT_TRUE(in.run(s.list())) << c.what << ": " << in.error << "\n" << s.listing();
        for (u32 k = 0; k < 2; ++k) {
            const float a = c.selfRead ? r0[0] : r0[k];
            if (c.shift == 1)
                continue;   // the shift rides on the EU instruction (checked by shape below)
            EXPECT_FLOAT_EQ(in.getf(k), c.f(a, r1[k])) << c.what << " channel " << k << "\n" << s.listing();
        }
        const bool wroteTemp = s.list()[0]->dstReg >= 4u * 4096u;
        EXPECT_EQ(wroteTemp, c.redirected) << c.what << "\n" << s.listing();
        if (c.shift == 1) {
            EXPECT_EQ(s.list()[0]->dstShift, 1u);
        }
    }
    {   // a shift outside the DX9 set is refused
        Step s(0xFFFF0200u);
        s.shape(2, 2);
        s.hir.dst[0].shift = 5;
        EXPECT_EQ(s.translate(), SCM_E_NOTSUPPORTED);
    }
}

// An array element kept in registers (a plain temporary, or the indexed
// register range of an array some instruction indexes) that reads a channel
// it has already written (add x1[3].xy, x1[3].xx, r2 and swizzles like it):
// every channel reads the value from before the instruction, as for a
// temporary.
TEST(ScmDestinationPatch, ArrayElementInRegistersReadingItsOwnChannels) {
    struct Case {
        const char* what;
        u32 mask;
        u32 swizzle[4];
        bool otherElement;   // the source is x1[4]: nothing to guard
    } cases[] = {
        {"y reads x", 0x3, {0, 0, 2, 3}, false},
        {"z and w read x and y", 0xF, {0, 1, 0, 1}, false},
        {"w reads z", 0xC, {0, 1, 2, 2}, false},
        {"another element", 0x3, {0, 0, 2, 3}, true},
    };
    const float x13[4] = {1, 2, 3, 4}, x14[4] = {5, 6, 7, 8}, r2[4] = {10, 20, 30, 40};
    for (bool indexedRange : {false, true})
    for (const Case& c : cases) {
        SCOPED_TRACE(indexedRange ? "indexed register range" : "plain temporaries");
        Step s(0xFFFF0400u);
        // x1[n] in r(40 + n), or in the indexed range of array 1
        ASSERT_NE(declareArray(s.kit.shader(), 1, 8, SCM_XSF_ALLOCATED | (indexedRange ? SCM_XSF_REG_CANDIDATE : 0u), 40),
                  nullptr);
        const u32 element = indexedRange ? SCM_REG_INDEXED_BASE / 4 + 64 + 3 : 43;
        s.shape(128, 2);
        s.hir.dst[0].regKind = SCM_HK_INDEXABLE_TEMP;
        s.hir.dst[0].arrayIndex = 1;
        s.hir.dst[0].regNum = 3;
        s.hir.dst[0].writeMask = c.mask;
        s.hir.src[0].regKind = SCM_HK_INDEXABLE_TEMP;
        s.hir.src[0].index2 = 1;
        s.hir.src[0].regNum = c.otherElement ? 4 : 3;
        for (u32 k = 0; k < 4; ++k)
            s.hir.src[0].swizzle[k] = c.swizzle[k];
        ASSERT_EQ(s.translate(), SCM_OK) << c.what;
        MirInterpreter in;
        setVec(in, element, x13);
        setVec(in, element + 1, x14);
        setVec(in, 2, r2);
        ASSERT_TRUE(in.run(s.list())) << c.what << ": " << in.error << "\n" << s.listing();
        const float* a = c.otherElement ? x14 : x13;
        for (u32 k = 0; k < 4; ++k) {
            const float want = (c.mask >> k) & 1u ? a[c.swizzle[k]] + r2[k] : x13[k];
            EXPECT_EQ(in.getf(4 * element + k), want) << c.what << " channel " << k << "\n" << s.listing();
        }
    }
}

TEST(ScmDestinationPatch, PrePatchRules) {
    {   // saturated DX10 min: redirected, then a saturating move
        MirKit kit(0xFFFF0400u);
        INSTR_DESCRIPTOR h{};
        h.shader = kit.shader();
        h.opcode = 179;
        h.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0) | SCM_OPMASK_SRC(1);
        h.dst[0].writeMask = 0xF;
        h.dst[0].regNum = 3;
        h.dst[0].resultMod = SCM_RESMOD_SATURATE;
        MIR_INST_KRV* cursor = scmGetMirInstFromFree_krv(kit.shader());
        scmInitMirInst_krv(cursor);
        MIR_INST_KRV* first = cursor;
        VSDESTINATION_tag saved[2] = {};
        int redirect[2] = {0, 0};
        ASSERT_EQ(scmMirDestinationPrePatch_krv(kit.ci(), &h, saved, redirect, &cursor), 1u);
        EXPECT_EQ(redirect[0], 1);
        EXPECT_EQ(saved[0].regNum, 3u);
        EXPECT_EQ(h.dst[0].resultMod, 0u);
        ASSERT_EQ(scmMirDestinationPostPatch_krv(kit.ci(), &h, saved, redirect, &cursor), 1u);
        EXPECT_EQ(first->opcode, EU_OP_FMOV);
        EXPECT_EQ(first->dstResultMod & SCM_RESMOD_SATURATE, SCM_RESMOD_SATURATE);
        EXPECT_EQ(first->dstReg, 12u);
    }
    {   // an array element kept in a plain temporary, under a rule that asks for a redirect:
        // redirected with that temporary as the saved destination
        MirKit kit(0xFFFF0400u);
        ASSERT_NE(declareArray(kit.shader(), 2, 8, SCM_XSF_ALLOCATED, 40), nullptr);
        INSTR_DESCRIPTOR h{};
        h.shader = kit.shader();
        h.opcode = 179;
        h.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0) | SCM_OPMASK_SRC(1);
        h.dst[0].regKind = SCM_HK_INDEXABLE_TEMP;
        h.dst[0].arrayIndex = 2;
        h.dst[0].regNum = 3;
        h.dst[0].writeMask = 0x1;
        h.dst[0].resultMod = SCM_RESMOD_SATURATE;
        VSDESTINATION_tag saved[2] = {};
        int redirect[2] = {0, 0};
        MIR_INST_KRV* cursor = nullptr;
        ASSERT_EQ(scmMirDestinationPrePatch_krv(kit.ci(), &h, saved, redirect, &cursor), 1u);
        EXPECT_EQ(redirect[0], 1);
        EXPECT_EQ(saved[0].regKind, (u32)SCM_HK_TEMP);
        EXPECT_EQ(saved[0].regNum, 43u);
        EXPECT_EQ(saved[0].resultMod, SCM_RESMOD_SATURATE);
    }
    {   // vs_2_0 fog and point size are written in x only
        MirKit kit(0xFFFE0200u);
        for (u32 reg : {1u, 2u}) {
            INSTR_DESCRIPTOR h{};
            h.shader = kit.shader();
            h.opcode = 1;
            h.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0);
            h.dst[0].regKind = SCM_HK_RASTOUT;
            h.dst[0].regNum = reg;
            h.dst[0].writeMask = 0xF;
            VSDESTINATION_tag saved[2] = {};
            int redirect[2] = {0, 0};
            MIR_INST_KRV* cursor = nullptr;
            ASSERT_EQ(scmMirDestinationPrePatch_krv(kit.ci(), &h, saved, redirect, &cursor), 1u);
            EXPECT_EQ(h.dst[0].writeMask, 1u) << reg;
        }
    }
}

TEST(ScmDestinationPatch, SecondDestinationWrittenAfterAnArrayStore) {
    // Destination 0 goes to a scratch array, destination 1 (shift 15) to r7:
    // the post-patch finishes both.
    MirKit kit(0xFFFF0300u);
    ASSERT_NE(declareArray(kit.shader(), 0, 4, 0), nullptr);
    INSTR_DESCRIPTOR h{};
    h.shader = kit.shader();
    h.opcode = 37;
    h.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0);
    h.dst[0].regKind = SCM_HK_INDEXABLE_TEMP;
    h.dst[0].writeMask = 0x1;
    h.dst[1].regNum = 7;
    h.dst[1].writeMask = 0x2;
    h.dst[1].shift = 15;
    MIR_INST_KRV* cursor = scmGetMirInstFromFree_krv(kit.shader());
    scmInitMirInst_krv(cursor);
    MIR_INST_KRV* first = cursor;
    VSDESTINATION_tag saved[2] = {};
    int redirect[2] = {0, 0};
    ASSERT_EQ(scmMirDestinationPrePatch_krv(kit.ci(), &h, saved, redirect, &cursor), 1u);
    ASSERT_EQ(redirect[0], 1);
    ASSERT_EQ(redirect[1], 1);
    ASSERT_EQ(scmMirDestinationPostPatch_krv(kit.ci(), &h, saved, redirect, &cursor), 1u);
    ASSERT_NE(first, cursor);
    EXPECT_EQ(first->opcode, EU_OP_ITMS);
    ASSERT_NE(first->next, cursor);
    EXPECT_EQ(first->next->opcode, EU_OP_FMUL);
    EXPECT_EQ(first->next->dstReg, 4u * 7 + 1);
    // An undeclared array: the post-patch refuses instead of dropping the write.
    h.dst[0].regKind = SCM_HK_TEMP;
    saved[0].arrayIndex = 9;
    EXPECT_EQ(scmMirDestinationPostPatch_krv(kit.ci(), &h, saved, redirect, &cursor), 0u);
}

TEST(ScmDestinationPatch, OutputsAtAssignment) {
    Step s(0xFFFE0400u);
    s.kit.shader()->compileState->stateFlags |= SCM_STF_NO_STAGE_OUTPUTS;
    s.shape(182, 1);   // mov o3.xy, r0
    s.hir.dst[0].regKind = SCM_HK_OUTPUT;
    s.hir.dst[0].regNum = 3;
    s.hir.dst[0].writeMask = 0x3;
    s.hir.src[0].regNum = 0;
    ASSERT_EQ(s.translate(), SCM_OK);
    auto emits = s.ofOpcode(EU_OP_EMIT);
    ASSERT_EQ(emits.size(), 2u) << s.listing();
    EXPECT_EQ(emits[0]->src[1].regNum, 0xC11u);
    EXPECT_EQ(emits[1]->src[1].regNum, 0xC12u);
    EXPECT_EQ(emits[0]->pred[0].reg, 6144u);
    s.reset();
    s.shape(182, 1);
    s.hir.dst[0].regKind = SCM_HK_OUTPUT;
    s.hir.dst[0].regNum = 32;
    EXPECT_EQ(s.translate(), SCM_E_NOTSUPPORTED) << "output slots stop at 31";
}

TEST(ScmPredicatePatch, CopiesAndCombinesPredicates) {
    {   // predicated by p0 and writing p0: the predicate is copied first
        Step s(0xFFFF0300u);
        s.shape(1, 1);
        s.hir.predFlags = SCM_HIRPRED_PRESENT;
        s.hir.predReg = 4096;
        s.hir.predSwizzle = 0;
        s.hir.dst[0].regKind = SCM_HK_PREDICATE;
        s.hir.dst[0].regNum = 4096;
        s.hir.dst[0].writeMask = 1;
        s.hir.src[0].regKind = SCM_HK_PREDICATE;
        s.hir.src[0].regNum = 4097;
        ASSERT_EQ(s.translate(), SCM_OK);
        auto v = s.list();
        ASSERT_GE(v.size(), 2u);
        EXPECT_EQ(v[0]->opcode, EU_OP_MOV);
        EXPECT_FALSE(v[0]->pred[1].valid) << "the copy is not predicated";
        EXPECT_EQ(s.copy.predReg, 4352u);
    }
    {   // a second, negated predicate: NOR, AND into p4101.w
        Step s(0xFFFF0300u);
        s.shape(1, 1);
        s.hir.predFlags = SCM_HIRPRED_PRESENT;
        s.hir.predReg = 4096;
        s.hir.pred2Flags = SCM_HIRPRED_PRESENT | SCM_HIRPRED_NEGATE;
        s.hir.pred2Reg = 4097;
        ASSERT_EQ(s.translate(), SCM_OK);
        EXPECT_EQ(s.ofOpcode(EU_OP_NOR).size(), 1u) << s.listing();
        auto ands = s.ofOpcode(EU_OP_AND);
        ASSERT_EQ(ands.size(), 1u);
        EXPECT_EQ(ands[0]->dstReg, 4u * 4101 - 12288 + 3);
        EXPECT_EQ(s.copy.predReg, 4101u);
        EXPECT_EQ(s.copy.predSwizzle, 255u);
        EXPECT_EQ(s.copy.pred2Flags, 0u);
    }
}

// ---------------------------------------------------------------------------
// The input patch.
// ---------------------------------------------------------------------------
TEST(ScmInputPatch, LoadsOfOtherStages) {
    {   // vertex shader v3.yz: one ILD of four channels
        Step s(0xFFFE0400u);
        s.shape(182, 1);
        s.hir.src[0].regKind = SCM_HK_INPUT;
        s.hir.src[0].regNum = 3;
        s.hir.dst[0].writeMask = 0x6;
        ASSERT_EQ(s.translate(), SCM_OK);
        auto ild = s.ofOpcode(EU_OP_ILD);
        ASSERT_EQ(ild.size(), 1u) << s.listing();
        EXPECT_EQ(ild[0]->auxValue, 3u);
        EXPECT_EQ(ild[0]->src[1].regNum, 0x1000u);
        EXPECT_EQ(ild[0]->emitSlot, 3u);
        EXPECT_TRUE(s.kit.shader()->inputMap.directReadMask & (1u << 3));
        EXPECT_EQ(s.copy.src[0].regKind, (u32)SCM_HK_TEMP);
    }
    {   // domain shader: a patch constant with a relative register index 2
        Step s(0xFFFB0500u);
        s.shape(182, 1);
        s.hir.src[0].regKind = SCM_HK_INPUT_PATCH_CONST;
        s.hir.src[0].regNum = 2;
        s.hir.src[0].relFlags = SCM_REL_RELATIVE | SCM_REL_REGNUM;
        ASSERT_EQ(s.translate(), SCM_OK);
        EXPECT_EQ(s.ofOpcode(EU_OP_IADD).size(), 1u) << s.listing();
        auto ild = s.ofOpcode(EU_OP_ILD_IO);
        ASSERT_EQ(ild.size(), 1u);
        EXPECT_EQ(ild[0]->src[1].regNum, 0x1400u);
        EXPECT_EQ(ild[0]->emitSlot, static_cast<u32>(-2));
    }
    {   // compute thread id with group size (8, 8, 1); the flat id of (64, 1, 1)
        Step s(0xFFFA0500u);
        s.kit.shader()->threadGroupSize[0] = 8;
        s.kit.shader()->threadGroupSize[1] = 8;
        s.kit.shader()->threadGroupSize[2] = 1;
        s.shape(182, 1);
        s.hir.src[0].regKind = SCM_HK_THREAD_ID;
        ASSERT_EQ(s.translate(), SCM_OK);
        EXPECT_EQ(s.ofOpcode(EU_OP_ILD_SGV).size(), 1u) << s.listing();
        EXPECT_EQ(s.ofOpcode(EU_OP_SM_RD_IND).size(), 3u) << "the group id reads x, y and z only";
        EXPECT_EQ(s.ofOpcode(EU_OP_IMUL32).size(), 3u);
        EXPECT_EQ(s.ofOpcode(EU_OP_IADD).size(), 3u);
    }
    {
        Step s(0xFFFA0500u);
        s.kit.shader()->threadGroupSize[0] = 64;
        s.kit.shader()->threadGroupSize[1] = 1;
        s.kit.shader()->threadGroupSize[2] = 1;
        s.shape(182, 1);
        s.hir.src[0].regKind = SCM_HK_THREAD_ID_FLAT;
        ASSERT_EQ(s.translate(), SCM_OK);
        auto v = s.list();
        EXPECT_EQ(v[0]->opcode, EU_OP_ILD_SGV);
        EXPECT_EQ(s.ofOpcode(EU_OP_ILD_SGV).size() + s.ofOpcode(EU_OP_FMOV).size(), v.size()) << s.listing();
    }
    {   // a domain point read as .xy: no z computation
        Step s(0xFFFB0500u);
        s.shape(182, 1);
        s.hir.dst[0].writeMask = 0x3;
        s.hir.src[0].regKind = SCM_HK_DOMAIN_POINT;
        ASSERT_EQ(s.translate(), SCM_OK);
        EXPECT_EQ(s.ofOpcode(EU_OP_FXTFL).size(), 2u);
        EXPECT_EQ(s.ofOpcode(EU_OP_FADD).size(), 0u) << s.listing();
    }
    {   // an input slot from a misc register beyond the map is refused
        Step s(0xFFFF0300u);
        s.shape(1, 1);
        s.hir.src[0].regKind = SCM_HK_MISCTYPE;
        s.hir.src[0].regNum = 27;
        EXPECT_EQ(s.translate(), SCM_E_NOTSUPPORTED);
    }
}

TEST(ScmInputPatch, PixelInterpolationModes) {
    struct Case {
        const char* what;
        u8 flags, flags2;
        u32 channels;   // declared channels
        u32 word;
    } cases[] = {
        {"interpolated and centroid", SCM_IOF_DECLARED | SCM_IOF_WRITTEN | SCM_IOF_CENTROID, 0, 0xF,
         EU_OP_INTP_CENTROID},
        {"interpolated", SCM_IOF_DECLARED | SCM_IOF_WRITTEN, 0, 0x1, EU_OP_INTP_LINEAR},
        {"per sample", SCM_IOF_DECLARED | SCM_IOF_WRITTEN, 1, 0x4, EU_OP_INTP_SAMP},
        {"flat", SCM_IOF_DECLARED, 0, 0x3, EU_OP_INTP_CONST},
    };
    // Read as v2, and as v[r3.x + 2]: the indexed read keeps its index in every mode.
    for (bool relative : {false, true})
    for (const Case& c : cases) {
        SCOPED_TRACE(relative ? "v[r3.x + 2]" : "v2");
        Step s(0xFFFF0400u);
        for (u32 k = 0; k < 4; ++k)
            if (c.channels & (1u << k)) {
                s.kit.shader()->inputMap.entry[2][k].flags = c.flags;
                s.kit.shader()->inputMap.entry[2][k].flags2 = c.flags2;
                s.kit.shader()->inputMap.entry[2][k].usage = 5;
            }
        s.shape(182, 1);
        s.hir.src[0].regKind = SCM_HK_INPUT;
        s.hir.src[0].regNum = 2;
        if (relative) {
            s.hir.src[0].relFlags = SCM_REL_RELATIVE | SCM_REL_REGNUM;
            VSSOURCE_tag& index = s.hir.src[SCM_HIR_SLOT_REL_LAST];
            index.regKind = SCM_HK_TEMP;
            index.regNum = 3;
            for (u32 k = 0; k < 4; ++k)
                index.swizzle[k] = 0;
        }
        ASSERT_EQ(s.translate(), SCM_OK) << c.what;
        auto v = s.ofOpcode(c.word);
        ASSERT_FALSE(v.empty()) << c.what << "\n" << s.listing();
        if (c.word == EU_OP_INTP_SAMP) {
            EXPECT_EQ(v[0]->src[1].regNum, 255u);
        }
        for (MIR_INST_KRV* m : v) {
            EXPECT_EQ((m->mirFlags & SCM_MIRF_REL_INTERP) != 0, relative) << c.what << "\n" << s.listing();
            if (relative && c.word != EU_OP_INTP_SAMP) {   // (source 1 of a per-sample read is its sample)
                EXPECT_EQ(m->src[1].regNum, 2u) << c.what << ": the base slot\n" << s.listing();
            }
        }
        EXPECT_TRUE(s.kit.shader()->shaderFlags & (1u << 16));
    }
}

// Pixel shader 2.0 and 3.0 input reads with nothing to load refuse the
// stream instead of loading whichever input holds the first register, or
// only channel x of a slot no declaration gave channels: a read of a slot no
// declaration names (3.0: v#, vPos, vFace; 2.0 and 2_x: v#, t#), a read
// indexed by aL outside any loop of the main routine (in vertex shaders
// too, where aL holds nothing there either), and a read indexed by
// aL whose first slot (aL's start plus the register number) is not declared;
// with a start not known at compile time (an i# the application sets, or a
// rep innermost, which has no aL of its own), a read in a shader that
// declares no v# at all. Each case is translated without and with the
// declaration of the slot it reads first.
TEST(ScmInputPatch, Dx9InputReadsWithNothingToLoadAreRefused) {
    constexpr u32 kUnknown = SCM_NONE, kRep = SCM_NONE - 1;
    struct Case {
        const char* what;
        u32 version, kind, reg;
        bool byLoopCounter;
        u32 loopDepth, loopStart;   // the innermost loop's aL start (kUnknown, kRep)
        u32 slot;                   // the slot the read reaches first, declared or not
        u32 usage, channels;        // of its declaration
        bool refusedDeclared, refusedUndeclared;
    } cases[] = {
        {"ps_3_0 v2", 0xFFFF0300u, SCM_HK_INPUT, 2, false, 0, 0, 2, 5, 0xF, false, true},
        {"ps_3_0 vPos", 0xFFFF0300u, SCM_HK_MISCTYPE, 0, false, 0, 0, 10, SCM_USAGE_POSITION, 0x3, false, true},
        {"ps_3_0 vFace", 0xFFFF0300u, SCM_HK_MISCTYPE, 1, false, 0, 0, 11, 29, 0x1, false, true},
        {"ps_2_0 v1", 0xFFFF0200u, SCM_HK_INPUT, 1, false, 0, 0, 1, 10, 0xF, false, true},
        {"ps_2_0 t1", 0xFFFF0200u, SCM_HK_ADDR_TEXTURE, 1, false, 0, 0, 3, 5, 0xF, false, true},
        {"ps_2_x t0", 0xFFFF0201u, SCM_HK_ADDR_TEXTURE, 0, false, 0, 0, 2, 5, 0x3, false, true},
        // Shader model 1 has no input declarations.
        {"ps_1_4 t1", 0xFFFF0104u, SCM_HK_ADDR_TEXTURE, 1, false, 0, 0, 3, 5, 0xF, false, false},
        {"ps_3_0 v[aL + 2] outside a loop", 0xFFFF0300u, SCM_HK_INPUT, 2, true, 0, 0, 2, 5, 0xF, true, true},
        {"ps_3_0 v[aL + 2], aL from 0", 0xFFFF0300u, SCM_HK_INPUT, 2, true, 1, 0, 2, 5, 0xF, false, true},
        {"ps_3_0 v[aL + 2], aL from 3", 0xFFFF0300u, SCM_HK_INPUT, 2, true, 1, 3, 5, 5, 0xF, false, true},
        {"ps_3_0 v[aL + 1], aL from 1 in a loop in a loop", 0xFFFF0300u, SCM_HK_INPUT, 1, true, 2, 1, 2, 5, 0xF,
         false, true},
        {"ps_3_0 v[aL], aL from an i# set later", 0xFFFF0300u, SCM_HK_INPUT, 0, true, 1, kUnknown, 4, 5, 0xF, false,
         true},
        {"ps_3_0 v[aL] in a rep", 0xFFFF0300u, SCM_HK_INPUT, 0, true, 1, kRep, 6, 5, 0xF, false, true},
        {"ps_3_0 v[aL + 30], aL from 20", 0xFFFF0300u, SCM_HK_INPUT, 30, true, 1, 20, 50, 5, 0xF, true, true},
        // Vertex shaders are not held to declarations, but aL holds nothing
        // outside a loop in them too.
        {"vs_3_0 v[aL + 2] outside a loop", 0xFFFE0300u, SCM_HK_INPUT, 2, true, 0, 0, 2, 0, 0xF, true, true},
        {"vs_3_0 v[aL + 2], aL from 0", 0xFFFE0300u, SCM_HK_INPUT, 2, true, 1, 0, 2, 0, 0xF, false, false},
        {"vs_3_0 v2", 0xFFFE0300u, SCM_HK_INPUT, 2, false, 0, 0, 2, 0, 0xF, false, false},
    };
    for (const Case& c : cases)
    for (bool declared : {false, true}) {
        SCOPED_TRACE(std::string(c.what) + (declared ? " declared" : " not declared"));
        Step s(c.version);
        INPUT_MAPPING_KRV& m = s.kit.shader()->inputMap;
        if (declared && c.slot < SCM_IO_SLOTS)
            for (u32 k = 0; k < 4; ++k)
                if (c.channels & (1u << k)) {
                    m.entry[c.slot][k].flags = SCM_IOF_DECLARED;
                    m.entry[c.slot][k].usage = c.usage;
                }
        SCM_COMPILE_STATE_KRV* cs = s.kit.shader()->compileState;
        cs->loopDepth = c.loopDepth;
        for (u32 d = 0; d < c.loopDepth; ++d) {
            // The outer loops start at slot 0, which no case declares.
            const bool inner = d + 1 == c.loopDepth;
            cs->loopStack[d].counterReg = inner && c.loopStart == kRep ? SCM_NONE : 100 + d;
            cs->loopStack[d].startValue = !inner ? 0 : c.loopStart == kRep ? SCM_NONE : c.loopStart;
        }
        s.shape(1, 1);
        s.hir.dst[0].writeMask = 0x1;
        s.hir.src[0].regKind = c.kind;
        s.hir.src[0].regNum = c.reg;
        if (c.byLoopCounter) {
            s.hir.src[0].relFlags = SCM_REL_RELATIVE | SCM_REL_REGNUM;
            VSSOURCE_tag& index = s.hir.src[SCM_HIR_SLOT_REL_LAST];
            index.regKind = SCM_HK_LOOP;
            index.regNum = 0;
            for (u32 k = 0; k < 4; ++k)
                index.swizzle[k] = 0;
        }
        const i32 r = s.translate();
        const bool refused = (s.kit.shader()->compileStatus & SCM_STATUS_REFUSED) != 0;
        const bool want = declared ? c.refusedDeclared : c.refusedUndeclared;
        EXPECT_EQ(refused, want) << s.listing();
        EXPECT_EQ(r == SCM_OK, !want) << s.listing();
        if (!want) {
            bool loads = false;   // an input load, an interpolation or a position move
            for (MIR_INST_KRV* i : s.list())
                loads = loads || (i->opcode & 0xFF00u) == 0x1400u || (i->opcode & 0xFF00u) == 0x1100u;
            EXPECT_TRUE(loads) << s.listing();
        }
    }
}

// A pixel shader 3.0 read of v[aL + 1] in a loop whose aL starts at 2 takes
// its interpolation from slot 3, the first one it reads, and keeps the
// register number in the index; the slots around it are declared with
// other modes, so a start taken from another loop's record, or the register
// number left out, picks another word. A declared flat slot is read through
// the index too.
TEST(ScmInputPatch, Dx9LoopCounterReadTakesItsModeFromTheSlotItStartsAt) {
    struct Case {
        const char* what;
        u8 flags;   // of slot 3; slots 1, 2, 4 per sample, slot 0 centroid
        u32 word;
    } cases[] = {
        {"interpolated", SCM_IOF_DECLARED | SCM_IOF_WRITTEN, EU_OP_INTP_LINEAR},
        {"interpolated and centroid", SCM_IOF_DECLARED | SCM_IOF_WRITTEN | SCM_IOF_CENTROID, EU_OP_INTP_CENTROID},
        {"flat", SCM_IOF_DECLARED, EU_OP_INTP_CONST},
    };
    for (const Case& c : cases)
    for (u32 depth : {1u, 2u}) {
        SCOPED_TRACE(std::string(c.what) + (depth == 2 ? " in an inner loop" : ""));
        Step s(0xFFFF0300u);
        INPUT_MAPPING_KRV& m = s.kit.shader()->inputMap;
        for (u32 slot = 0; slot < 5; ++slot)
            for (u32 k = 0; k < 4; ++k) {
                SCM_IO_CHANNEL_KRV& e = m.entry[slot][k];
                e.usage = 5;
                e.flags = slot == 3   ? c.flags
                          : slot == 0 ? u8(SCM_IOF_DECLARED | SCM_IOF_WRITTEN | SCM_IOF_CENTROID)
                                      : u8(SCM_IOF_DECLARED | SCM_IOF_WRITTEN);
                e.flags2 = slot == 3 || slot == 0 ? 0 : 1;
            }
        SCM_COMPILE_STATE_KRV* cs = s.kit.shader()->compileState;
        cs->loopDepth = depth;
        for (u32 d = 0; d < depth; ++d) {
            cs->loopStack[d].counterReg = 100 + d;
            cs->loopStack[d].startValue = d + 1 == depth ? 2 : 1;   // an outer loop from 1
        }
        cs->loopStack[depth].counterReg = 110;   // a closed deeper loop's record
        cs->loopStack[depth].startValue = 0;
        s.shape(1, 1);
        s.hir.src[0].regKind = SCM_HK_INPUT;
        s.hir.src[0].regNum = 1;
        s.hir.src[0].relFlags = SCM_REL_RELATIVE | SCM_REL_REGNUM;
        VSSOURCE_tag& index = s.hir.src[SCM_HIR_SLOT_REL_LAST];
        index.regKind = SCM_HK_LOOP;
        index.regNum = 0;
        for (u32 k = 0; k < 4; ++k)
            index.swizzle[k] = 0;
        ASSERT_EQ(s.translate(), SCM_OK) << s.listing();
        const auto v = s.ofOpcode(c.word);
        ASSERT_EQ(v.size(), 1u) << s.listing();
        for (u32 word : {EU_OP_INTP_LINEAR, EU_OP_INTP_CENTROID, EU_OP_INTP_CONST, EU_OP_INTP_SAMP}) {
            if (word != c.word) {
                EXPECT_TRUE(s.ofOpcode(word).empty()) << s.listing();
            }
        }
        // The index adds the register number to aL.
        const auto adds = s.ofOpcode(0x8C8BFFFEu);
        ASSERT_EQ(adds.size(), 1u) << s.listing();
        EXPECT_EQ(adds[0]->src[1].regNum, 1u) << s.listing();
    }
}

TEST(ScmInputPatch, PixelPosition) {
    {   // .xy with channel 0 centroid: INTP_MOVPOS 0x200 and 0x100, no slot 32 or 33
        Step s(0xFFFF0300u);
        INPUT_MAPPING_KRV& m = s.kit.shader()->inputMap;
        for (u32 k = 0; k < 4; ++k) {
            m.entry[0][k].flags = SCM_IOF_DECLARED;
            m.entry[0][k].usage = 0;
        }
        m.entry[0][0].flags |= SCM_IOF_CENTROID;
        s.shape(1, 1);
        s.hir.dst[0].writeMask = 0x3;
        s.hir.src[0].regKind = SCM_HK_INPUT;
        s.hir.src[0].regNum = 0;
        ASSERT_EQ(s.translate(), SCM_OK);
        auto pos = s.ofOpcode(EU_OP_INTP_MOVPOS);
        ASSERT_EQ(pos.size(), 2u) << s.listing();
        EXPECT_EQ(pos[0]->src[1].regNum, 0x200u);
        EXPECT_EQ(pos[1]->src[1].regNum, 0x100u);
        EXPECT_NE(m.entry[32][0].usage, 32u);
        EXPECT_FALSE(m.entry[33][0].flags & SCM_IOF_USED);
    }
    for (u32 api : {0x40000u, 0u}) {   // SV_Position.w: DX10 API linear into w; DX9 3.0 interpolation then RCP
        Step s(api == 0x40000u ? 0xFFFF0400u : 0xFFFF0300u);
        s.kit.ci()->apiVersion = api;
        INPUT_MAPPING_KRV& m = s.kit.shader()->inputMap;
        for (u32 k = 0; k < 4; ++k) {
            m.entry[1][k].flags = SCM_IOF_DECLARED;
            m.entry[1][k].usage = 0;
        }
        s.shape(api ? 182 : 1, 1);
        s.hir.dst[0].writeMask = 0x8;
        s.hir.src[0].regKind = SCM_HK_INPUT;
        s.hir.src[0].regNum = 1;
        for (u32 k = 0; k < 4; ++k)
            s.hir.src[0].swizzle[k] = 3;
        ASSERT_EQ(s.translate(), SCM_OK);
        EXPECT_EQ(s.ofOpcode(EU_OP_INTP_LINEAR).size(), 1u) << s.listing();
        EXPECT_EQ(s.ofOpcode(EU_OP_RCP).size(), api ? 0u : 1u) << s.listing();
        EXPECT_EQ(m.entry[32][0].usage, 32u);
    }
}

// Out of memory within one instruction's patches (a MIR pool block) ends the step with 0x80000002.
TEST(ScmSourcePatch, OutOfMemorySweep) {
    bool sawFailure = false;
    for (u64 n = 1; n < 40; ++n) {
        Step s(0xFFFF0200u);
        s.shape(4, 3);   // mad with bias, times two and divide-by-w sources
        s.hir.src[0].modifier = SCM_SRCMOD_BIAS;
        s.hir.src[1].modifier = SCM_SRCMOD_X2;
        s.hir.src[2].modifier = SCM_SRCMOD_DW;
        // Leave two free elements in the MIR pool so that the patches need a new block.
        SCM_LINKED_MEMORY_KRV& pool = s.kit.shader()->mirPool;
        while (pool.nextBlock == nullptr && pool.used + 2 < pool.capacity)
            ASSERT_NE(scmGetMirInstFromFree_krv(s.kit.shader()), nullptr);
        i32 r;
        {
            ScratchFailer fail(n);
            r = s.translate();
        }
        if (r == SCM_OK)
            break;
        sawFailure = true;
        EXPECT_EQ(r, SCM_E_OUTOFMEMORY) << n;
    }
    EXPECT_TRUE(sawFailure) << "the sweep never reached an allocation";
}

TEST(ScmInputPatch, SampleIndexCoverageAndFlatPacking) {
    {   // the sample-index input: INTP_MOVIDX into the lowest written channel
        Step s(0xFFFF0410u);
        s.kit.shader()->inputMap.sampleIndex = {1, 6, 0, 1};
        s.kit.shader()->inputMap.entry[6][0].flags = SCM_IOF_DECLARED;
        s.shape(182, 1);
        s.hir.dst[0].writeMask = 0x6;
        s.hir.src[0].regKind = SCM_HK_INPUT;
        s.hir.src[0].regNum = 6;
        ASSERT_EQ(s.translate(), SCM_OK);
        auto v = s.ofOpcode(EU_OP_INTP_MOVIDX);
        ASSERT_EQ(v.size(), 1u) << s.listing();
        EXPECT_EQ(v[0]->auxValue, 0u);
    }
    {   // the input coverage mask
        Step s(0xFFFF0500u);
        s.shape(182, 1);
        s.hir.src[0].regKind = SCM_HK_INPUT_COVERAGE;
        ASSERT_EQ(s.translate(), SCM_OK);
        auto v = s.ofOpcode(EU_OP_INTP_MOVMSK);
        ASSERT_EQ(v.size(), 1u) << s.listing();
        EXPECT_EQ(v[0]->src[1].regNum, 0xEF0u);
        EXPECT_TRUE(s.kit.shader()->shaderFlags & (1u << 12));
        EXPECT_EQ(s.copy.src[0].regNum * 4, v[0]->dstReg) << "the slot reads the mask's temporary";
    }
    {   // a flat slot sharing the front face with another channel: the face moves to a free slot
        Step s(0xFFFF0300u);
        INPUT_MAPPING_KRV& m = s.kit.shader()->inputMap;
        m.entry[0][0].flags = SCM_IOF_DECLARED;   // slot 0 is taken
        m.entry[4][0].flags = SCM_IOF_DECLARED;
        m.entry[4][0].usage = 5;
        m.entry[4][1].flags = SCM_IOF_DECLARED;
        m.entry[4][1].usage = 29;
        s.shape(1, 1);
        s.hir.src[0].regKind = SCM_HK_INPUT;
        s.hir.src[0].regNum = 4;
        for (u32 k = 0; k < 4; ++k)
            s.hir.src[0].swizzle[k] = 1;   // reads the face
        ASSERT_EQ(s.translate(), SCM_OK);
        EXPECT_EQ(s.kit.shader()->inputPack[0][0], 1u) << s.listing();
        EXPECT_EQ(s.kit.shader()->inputPack[0][3], 1u) << "the first slot with no declared channel";
        EXPECT_EQ(m.sysValue[29].slot, 1u);
        EXPECT_EQ(m.entry[1][0].usage, 29u);
        EXPECT_EQ(m.entry[4][1].usage, 68u);
        EXPECT_FALSE(m.entry[4][1].flags & SCM_IOF_DECLARED);
        auto v = s.ofOpcode(EU_OP_INTP_CONST);
        ASSERT_FALSE(v.empty()) << s.listing();
        EXPECT_EQ(v[0]->src[0].regNum, 1u) << "the load reads the new slot";
        EXPECT_EQ(s.ofOpcode(EU_OP_XOR).size(), 1u) << "the face of a 3.0 shader is flipped";
        EXPECT_EQ(s.copy.src[0].swizzle[2], 0u);
    }
    {   // no free slot for the packing is refused
        Step s(0xFFFF0300u);
        INPUT_MAPPING_KRV& m = s.kit.shader()->inputMap;
        for (u32 slot = 0; slot < 37; ++slot)
            m.entry[slot][0].flags = SCM_IOF_DECLARED;
        m.entry[4][1].flags = SCM_IOF_DECLARED;
        m.entry[4][1].usage = 29;
        s.shape(1, 1);
        s.hir.src[0].regKind = SCM_HK_INPUT;
        s.hir.src[0].regNum = 4;
        EXPECT_EQ(s.translate(), SCM_E_NOTSUPPORTED);
    }
}

// ---------------------------------------------------------------------------
// Data-moving workers.
// ---------------------------------------------------------------------------
TEST(ScmMemoryWorkers, ScratchRunsPredicatesAndTheW2Form) {
    {   // ITMS of xyw: a run of two at offset 0 and a run of one at offset 3
        Step s(0xFFFE0400u);
        s.shape(1, 2);
        s.hir.dst[0].writeMask = 0xB;
        s.hir.src[1] = scmImmSource_krv(16, 16, 16, 16);
        ASSERT_EQ(scmITMSWorker_krv(s.kit.ci(), &s.hir, &s.cursor), 1u);
        auto v = s.list();
        ASSERT_EQ(v.size(), 2u) << s.listing();
        EXPECT_EQ(v[0]->auxValue, 1u);
        EXPECT_EQ(v[0]->src[1].regNum, 16u);
        EXPECT_EQ(v[1]->auxValue, 0u);
        EXPECT_EQ(v[1]->src[1].regNum, 16u + 3u);
        EXPECT_EQ(v[0]->pred[0].reg, 6144u) << "vertex shaders predicate scratch on P7";
    }
    {   // ITML in a pixel shader is not predicated
        Step s(0xFFFF0400u);
        s.shape(1, 2);
        s.hir.src[1] = scmImmSource_krv(8, 8, 8, 8);
        ASSERT_EQ(scmITMLWorker_krv(s.kit.ci(), &s.hir, &s.cursor), 1u);
        auto v = s.list();
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(v[0]->auxValue, 3u);
        EXPECT_FALSE(v[0]->pred[0].valid);
    }
    {   // W2 with the keep bit: each half of the lanes loads the run
        Step s(0xFFFE0400u);
        s.kit.ci()->hwFlags = 1;
        s.shape(1, 2);
        s.hir.src[1] = scmImmSource_krv(8, 8, 8, 8);
        s.cursor->mirFlags |= SCM_MIRF_SCRATCH_KEEP;
        ASSERT_EQ(scmITMLWorker_krv(s.kit.ci(), &s.hir, &s.cursor), 1u);
        std::vector<u32> ops;
        for (MIR_INST_KRV* m : s.list())
            ops.push_back(m->opcode);
        EXPECT_EQ(ops, (std::vector<u32>{EU_OP_MOVIMM, EU_OP_AND, EU_OP_ITML, EU_OP_MOVIMM, EU_OP_AND, EU_OP_ITML}))
            << s.listing();
        auto v = s.list();
        EXPECT_EQ(v[0]->src[0].regNum, 0xFFFFu);
        EXPECT_EQ(v[3]->src[0].regNum, 0xFFFF0000u);
        EXPECT_TRUE(v[2]->mirFlags & SCM_MIRF_SCRATCH_KEEP);
        EXPECT_EQ(v[2]->pred[0].reg, 5120u);
    }
}

TEST(ScmMemoryWorkers, ConstantLoadImmediatesPerChannel) {
    struct Case {
        SCM_PFN_WORKER worker;
        u32 word, slot, base, yValue;   // the immediate of channel y
        bool broadcast;
    } cases[] = {
        {scmCldIOWorker_krv, EU_OP_CLD_IO, 1, 5, 5u | (1u << 8), true},
        {scmCldICWorker_krv, EU_OP_CLD_IC, 2, 5, (5u << 3) | 1u, false},
        {scmCldICOWorker_krv, EU_OP_CLD_ICO, 2, 5, 5u | (1u << 9), true},
    };
    for (const Case& c : cases) {
        Step s(0xFFFF0400u);
        s.shape(1, c.slot + 1);
        s.hir.dst[0].writeMask = 0x3;
        s.hir.src[c.slot] = scmImmSource_krv(c.base, c.base, c.base, c.base);
        ASSERT_EQ(c.worker(s.kit.ci(), &s.hir, &s.cursor), 1u);
        auto v = s.list();
        ASSERT_EQ(v.size(), 2u);
        EXPECT_EQ(v[0]->opcode, c.word);
        EXPECT_EQ(v[1]->src[c.slot].regNum, c.yValue) << std::hex << c.word;
        EXPECT_EQ((v[1]->src[0].chanBits & SCM_CHAN_BROADCAST) != 0, c.broadcast) << std::hex << c.word;
    }
}

TEST(ScmMemoryWorkers, UnsignedMultiplyByImmediates) {
    struct Case {
        u32 value, word;
    } cases[] = {{0, EU_OP_MOVIMM}, {1, EU_OP_FMOV}, {8, EU_OP_SHLI}, {6, EU_OP_IMUL32}};
    for (const Case& c : cases) {
        Step s(0xFFFA0500u);
        s.shape(209, 2);
        s.hir.dst[0].regKind = SCM_HK_NULL;
        s.hir.dst[0].writeMask = 0x1;
        s.hir.dst[1].regNum = 7;
        s.hir.dst[1].writeMask = 0x1;
        s.hir.src[1] = scmImmSource_krv(c.value, c.value, c.value, c.value);
        ASSERT_EQ(scmCommonMul32_krv(s.kit.ci(), &s.hir, &s.cursor, 0), 1u);
        auto v = s.list();
        ASSERT_FALSE(v.empty());
        EXPECT_EQ(v[0]->opcode, c.word) << c.value << "\n" << s.listing();
        if (c.word == EU_OP_SHLI) {
            EXPECT_EQ(v[0]->src[1].regNum, 3u);
        }
        if (c.word == EU_OP_IMUL32) {
            ASSERT_EQ(v.size(), 2u) << s.listing();
            EXPECT_EQ(v[1]->dstReg, 4u * 7u) << "the low half into destination 1";
        }
    }
}
