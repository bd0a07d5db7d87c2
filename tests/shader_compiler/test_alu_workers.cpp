// The ALU workers: one opcode word each, the moves' choice of word, and the
// multiply-add split of vertex and compute shaders.

#include <gtest/gtest.h>

#include <vector>

#include "kit/scm_test_kit.h"
#include "scm_dispatch_names.gen.h"
#include "scm_emit.h"

using namespace scmkit;



namespace {

// Hands a worker one open instruction and a descriptor whose sources are registers 1, 2 and 3. The
// worker takes the cursor by address and moves it on as it emits, so its output is the run from
// first up to the cursor.
struct WorkerFixture {
    MirKit kit;
    INSTR_DESCRIPTOR hir{};
    MIR_INST_KRV* first;
    MIR_INST_KRV* cursor;
    explicit WorkerFixture(u32 version) : kit(version) {
        cursor = first = scmGetMirInstFromFree_krv(kit.shader());
        scmInitMirInst_krv(cursor);
        hir.shader = kit.shader();
        hir.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0) | SCM_OPMASK_SRC(1) | SCM_OPMASK_SRC(2);
        // Two channels are written, so a worker that emits one instruction per channel leaves two.
        hir.dst[0].writeMask = 0x3;
        for (u32 i = 0; i < SCM_HIR_SLOTS; ++i) {
            hir.src[i].regNum = i + 1;
            // The identity swizzle keeps channels in line: source register n, channel c is read as
            // MIR register 4 * n + c.
            for (u32 c = 0; c < 4; ++c)
                hir.src[i].swizzle[c] = c;
        }
    }
    std::vector<MIR_INST_KRV*> emitted() const {
        std::vector<MIR_INST_KRV*> v;
        // The instruction under the cursor is still open and is left out. The null test ends the
        // walk should the list never reach the cursor.
        for (MIR_INST_KRV* m = first; m != nullptr && m != cursor; m = m->next)
            v.push_back(m);
        return v;
    }
};

}  // namespace

TEST(ScmAluWorkers, OneOpcodeWordEach) {
    struct Case {
        SCM_PFN_WORKER worker;
        u32 word;
    } cases[] = {
        {scmAddWorker_krv, EU_OP_FADD},      {scmMulWorker_krv, EU_OP_FMUL},         {scmRcpWorker_krv, EU_OP_RCP},
        {scmAndWorker_krv, EU_OP_AND},       {scmNorWorker_krv, EU_OP_NOR},          {scmAddIWorker_krv, EU_OP_IADD},
        {scmAddIImmWorker_krv, EU_OP_IADDI}, {scmSubIImmWorker_krv, EU_OP_ISUBI},    {scmMovImmWorker_krv, EU_OP_MOVIMM},
        {scmFMovWorker_krv, EU_OP_FMOV},     {scmMadWorker_krv, EU_OP_FMAD},
    };
    for (const Case& c : cases) {
        // A new fixture per worker, so the emitted run holds that worker's instructions alone.
        WorkerFixture f(0xFFFF0400u);
        ASSERT_EQ(c.worker(f.kit.ci(), &f.hir, &f.cursor), 1u) << std::hex << c.word;
        auto v = f.emitted();
        ASSERT_EQ(v.size(), 2u) << std::hex << c.word;
        for (MIR_INST_KRV* m : v)
            EXPECT_EQ(m->opcode, c.word);
    }
}

TEST(ScmAluWorkers, MovesChooseTheirWord) {
    {
        WorkerFixture f(0xFFFF0400u);
        ASSERT_EQ(scmMovWorker_krv(f.kit.ci(), &f.hir, &f.cursor), 1u);
        EXPECT_EQ(f.emitted()[0]->opcode, EU_OP_FMOV);
    }
    {
        WorkerFixture f(0xFFFF0400u);
        // A predicate source takes the plain MOV; the register source above takes FMOV.
        f.hir.src[0].regKind = SCM_HK_PREDICATE;
        f.hir.src[0].regNum = 4096;
        ASSERT_EQ(scmMovWorker_krv(f.kit.ci(), &f.hir, &f.cursor), 1u);
        EXPECT_EQ(f.emitted()[0]->opcode, EU_OP_MOV);
    }
    {   // vs 1.1 address register: signed FLTFX with the fixed-point immediate
        WorkerFixture f(0xFFFE0101u);
        f.hir.dst[0].regKind = SCM_HK_ADDR_TEXTURE;
        f.hir.dst[0].regNum = 0;
        f.hir.dst[0].writeMask = 1;
        // Only source 0 is marked as present, so the immediate found in src[1] below comes from
        // the worker and not from the descriptor.
        f.hir.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0);
        ASSERT_EQ(scmMovWorker_krv(f.kit.ci(), &f.hir, &f.cursor), 1u);
        auto v = f.emitted();
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(v[0]->opcode, EU_OP_FLTFX);
        EXPECT_TRUE(v[0]->mirFlags & SCM_MIRF_SIGNED);
        EXPECT_EQ(v[0]->src[1].kind, (u32)SCM_MK_IMM);
        EXPECT_EQ(v[0]->src[1].regNum, 0xC7C0u);
    }
}

TEST(ScmAluWorkers, MultiplyAddSplit) {
    for (u32 version : {0xFFFE0400u, 0xFFFA0500u, 0xFFFF0400u}) {
        WorkerFixture f(version);
        // The bit is set for all three versions, so the version alone decides between the split
        // and the fused form.
        f.kit.shader()->optionFlags |= 1ull << 54;
        ASSERT_EQ(scmMadWorker_krv(f.kit.ci(), &f.hir, &f.cursor), 1u);
        auto v = f.emitted();
        if (version == 0xFFFF0400u) {
            ASSERT_EQ(v.size(), 2u);
            EXPECT_EQ(v[0]->opcode, EU_OP_FMAD);
            continue;
        }
        ASSERT_EQ(v.size(), 4u) << std::hex << version;
        // The pairs are interleaved by channel: multiply 0, add 0, multiply 1, add 1. For channel
        // 1 the multiply reads registers 5 and 9, and the add reads the product and register 13
        // and writes register 1.
        for (u32 c = 0; c < 2; ++c) {
            MIR_INST_KRV* mul = v[2 * c];
            MIR_INST_KRV* add = v[2 * c + 1];
            EXPECT_EQ(mul->opcode, EU_OP_FMUL);
            EXPECT_EQ(add->opcode, EU_OP_FADD);
            EXPECT_EQ(mul->src[0].regNum, 4u * 1 + c);
            EXPECT_EQ(mul->src[1].regNum, 4u * 2 + c);
            EXPECT_EQ(add->src[0].regNum, mul->dstReg) << "the product feeds the addition";
            EXPECT_EQ(add->src[1].regNum, 4u * 3 + c);
            EXPECT_EQ(add->dstReg, c);
        }
    }
}
