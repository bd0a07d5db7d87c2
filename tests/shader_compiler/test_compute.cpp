// The compute translators: shared-memory layout and the thread-group-ID
// move at 32 KiB, the UAV and resource declarations, the thread-group size
// limits, sync words, and the atomics' operation codes and second halves.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kit/corpus_kit.h"
#include "kit/translate_kit.h"
#include "scm_dispatch_names.gen.h"
#include "scm_operand_patch.h"
#include "scm_stm_shader.h"
#include "scm_texture.h"

using namespace scmkit;

namespace {

constexpr u32 kCs50 = 0xFFFA0500u;

// Lends the kit's shader a table of four shared-memory regions. Declarations go straight to their
// worker through declareRaw or declare, while ordinary instructions go through translate. The kit
// stores only a pointer to regions, so the table must live as long as the shader can be used.
struct Cs : OneInstruction {
    SCM_SM_SLOT_KRV regions[4] = {};
    Cs() : OneInstruction(kCs50, 0, 0) {
        kit.shader()->smSlots = regions;
        kit.shader()->smSlotCapacity = 4;
    }
    // regions is a member of this struct and dies before the OneInstruction base does, so the
    // pointer and the capacity are cleared here, while the base's kit still exists.
    ~Cs() {
        kit.shader()->smSlots = nullptr;
        kit.shader()->smSlotCapacity = 0;
    }
    INSTR_DESCRIPTOR inst(u32 opcode, u32 sources, u32 writeMask = 0xF) { return instruction(opcode, sources, writeMask); }
    // Declares raw region g with its byte size as the first immediate. It calls the worker
    // directly and turns its yes or no answer into a status, so callers compare with SCM_OK as
    // they do after translate.
    i32 declareRaw(u32 g, u32 bytes) {
        INSTR_DESCRIPTOR h = inst(287, 0, 0);
        h.operandMask = 0;
        h.dst[0].regKind = SCM_HK_TGSM;
        h.dst[0].regNum = g;
        h.src[0].imm[0] = bytes;
        return scmDX11DclRawSMWorker_krv(kit.ci(), &h, &cursor) ? SCM_OK : SCM_E_NOTSUPPORTED;
    }
    // The declaration rows' workers (their check is the declarations' own).
    i32 declare(SCM_PFN_WORKER worker, INSTR_DESCRIPTOR* h) {
        return worker(kit.ci(), h, &cursor) ? SCM_OK : SCM_E_NOTSUPPORTED;
    }
};

}  // namespace

TEST(ScmCompute, SharedMemoryLayoutAndTheThreadGroupIdMove) {
    Cs a;
    // The first 24 bytes are taken before any region is declared, which is why the first region
    // starts at 24 and not at 0.
    EXPECT_EQ(a.kit.shader()->smSlotGrowStep, 24u);
    ASSERT_EQ(a.declareRaw(0, 16384), SCM_OK);
    EXPECT_EQ(a.regions[0].words[3], 24u);
    EXPECT_TRUE(a.list().empty());
    // 24 + 16384 + 16384 = 32792 is over 32768, so the 24 bytes have to be given up. Region 0
    // slides to 0, region 1 follows at 16384, and the total is exactly 32768.
    ASSERT_EQ(a.declareRaw(1, 16384), SCM_OK);
    EXPECT_EQ(a.kit.shader()->smSlotGrowStep, 32768u);
    EXPECT_EQ(a.regions[0].words[3], 0u);
    EXPECT_EQ(a.regions[1].words[3], 16384u);
    EXPECT_EQ(a.kit.shader()->compileState->threadGroupIdPresent, 1u);
    // The move costs code: three reads, one per component of the group ID, and one sync. The first
    // declaration fitted and emitted nothing.
    EXPECT_EQ(a.of(EU_OP_SM_RD_IND).size(), 3u);
    EXPECT_EQ(a.of(EU_OP_SYNC).size(), 1u);

    Cs b;
    // 24 + 32744 is exactly 32768, and the move already happens here: the region ends up at 0.
    // Reaching the limit triggers it, not only passing it.
    ASSERT_EQ(b.declareRaw(0, 32744), SCM_OK);
    EXPECT_EQ(b.regions[0].words[3], 0u);
    EXPECT_EQ(b.kit.shader()->smSlotGrowStep, 32744u);
    // With the 24 bytes already given up, 32744 + 24 = 32768 still fits. The ID must not be moved
    // a second time, so the sync count stays at one.
    ASSERT_EQ(b.declareRaw(1, 24), SCM_OK);
    EXPECT_EQ(b.regions[1].words[3], 32744u);
    EXPECT_EQ(b.kit.shader()->smSlotGrowStep, 32768u);
    EXPECT_EQ(b.of(EU_OP_SYNC).size(), 1u) << "one move only";

    Cs c;
    ASSERT_EQ(c.declareRaw(0, 32744), SCM_OK);
    // 32744 + 28 = 32772, four bytes too many even after the move.
    EXPECT_EQ(c.declareRaw(1, 28), SCM_E_NOTSUPPORTED) << "beyond 32 KiB";
    Cs d;
    INSTR_DESCRIPTOR h = d.inst(288, 0, 0);
    h.operandMask = 0;
    h.dst[0].regKind = SCM_HK_TGSM;
    // 0x10000 x 0x10000 is 2^32, which wraps to 0 in 32 bits. Without an overflow check the region
    // would pass as an empty one.
    h.src[0].imm[0] = 0x10000;   // stride x count overflows 32 bits
    h.src[1].imm[0] = 0x10000;
    EXPECT_EQ(d.declare(scmDX11DclSMStructWorker_krv, &h), SCM_E_NOTSUPPORTED);
    Cs e;
    EXPECT_EQ(e.declareRaw(32, 4), SCM_E_NOTSUPPORTED) << "region 32 is beyond the usage mask";
}

TEST(ScmCompute, ThreadGroupLimits) {
    struct Case {
        u32 x, y, z;
        // The accepted products are 64 and 1024. 32 x 32 x 2 = 2048 is too large, a zero in one
        // dimension is refused, and 0x10000 x 0x10000 wraps to 0 in 32 bits, so the product must
        // not be trusted after wrapping.
        bool ok;
    } cases[] = {{8, 8, 1, true}, {1024, 1, 1, true}, {0, 1, 1, false}, {32, 32, 2, false}, {0x10000, 0x10000, 1, false}};
    for (const auto& c : cases) {
        Cs t;
        INSTR_DESCRIPTOR h = t.inst(283, 0, 0);
        h.operandMask = 0;
        h.src[0].imm[0] = c.x;
        h.src[1].imm[0] = c.y;
        h.src[2].imm[0] = c.z;
        EXPECT_EQ(t.declare(scmDX11DclThreadGroupWorker_krv, &h) == SCM_OK, c.ok) << c.x << "x" << c.y << "x" << c.z;
        if (c.ok) {
            EXPECT_EQ(t.kit.shader()->threadGroupSize[0], c.x);
        }
    }
}

TEST(ScmCompute, DeclarationsGiveSlotsInOrder) {
    Cs t;
    // u3 is declared before u1, so that register order and declaration order disagree.
    INSTR_DESCRIPTOR u = t.inst(286, 0, 0);
    u.operandMask = 0;
    u.dst[0].regNum = 3;
    u.src[0].imm[0] = 16;
    ASSERT_EQ(t.declare(scmDX11DclUAVStructWorker_krv, &u), SCM_OK);
    INSTR_DESCRIPTOR r = t.inst(285, 0, 0);
    r.operandMask = 0;
    r.dst[0].regNum = 1;
    ASSERT_EQ(t.declare(scmDX11DclRawUAVWorker_krv, &r), SCM_OK);
    SCM_SHADER_INFO_KRV* sh = t.kit.shader();
    EXPECT_EQ(sh->uavDecl[3].dimension, 13u);
    EXPECT_EQ(sh->uavStride[3], 16u);
    // Slots follow the order of declaration: u3 came first and gets 0, u1 gets 1. The declaration
    // itself is still stored under the register number.
    EXPECT_EQ(sh->uavDecl[3].binding[0], 0u);
    EXPECT_EQ(sh->uavDecl[1].dimension, 12u);
    EXPECT_EQ(sh->uavDecl[1].binding[0], 1u);
    INSTR_DESCRIPTOR s = t.inst(290, 0, 0);
    s.operandMask = 0;
    s.dst[0].regNum = 7;
    s.src[0].imm[0] = 32;
    ASSERT_EQ(t.declare(scmDX11DclStructResourceWorker_krv, &s), SCM_OK);
    EXPECT_EQ(sh->resourceDecl[7].dimension, 13u);
    // Resources count their slots apart from the UAVs, so t7 starts again at 0 although two UAV
    // slots are taken.
    EXPECT_EQ(sh->resourceDecl[7].binding[0], 0u);
    EXPECT_EQ(sh->resourceStride[7], 32u);
}

TEST(ScmCompute, SyncWords) {
    struct Case {
        u32 flags, word;
    } cases[] = {{8, EU_OP_GM_SYNC}, {4, EU_OP_GM_SYNC}, {1, EU_OP_SYNC}, {9, EU_OP_SYNC}, {2, EU_OP_SYNC}};
    for (const auto& c : cases) {
        Cs t;
        INSTR_DESCRIPTOR h = t.inst(318, 0, 0);
        h.operandMask = 0;
        // The sync flags travel in the descriptor field that scmHirTexelOffsets returns, so they
        // are written there and not as an operand.
        scmHirTexelOffsets(&h) = c.flags;
        ASSERT_EQ(t.translate(&h), SCM_OK);
        ASSERT_EQ(t.list().size(), 1u);
        EXPECT_EQ(t.list()[0]->opcode, c.word) << c.flags;
        EXPECT_EQ(t.list()[0]->pred[0].reg, SCM_PRED_ALWAYS);
    }
}

TEST(ScmCompute, AtomicCodesOnAUav) {
    struct Case {
        u32 row, code;
        bool sign;
    } cases[] = {{297, 3, false}, {298, 4, false}, {299, 5, false}, {301, 0, true}, {302, 2, true}, {303, 1, true},
                 {304, 8, false}, {305, 7, false}};
    for (const auto& c : cases) {
        Cs t;
        t.kit.shader()->uavDecl[2].dimension = 3;   // 2D: two address components
        INSTR_DESCRIPTOR h = t.inst(c.row, 2, 1);
        h.dst[0].regKind = SCM_HK_UAV;
        h.dst[0].regNum = 2;
        ASSERT_EQ(t.translate(&h), SCM_OK) << c.row;
        const auto at = t.of(EU_OP_GM_REDU_IND);
        ASSERT_EQ(at.size(), 1u) << c.row << "\n" << printMirList(t.list());
        const MIR_INST_KRV* m = at[0];
        EXPECT_EQ((m->mirFlags & SCM_MIRF_REDU_MASK) >> SCM_MIRF_REDU_SHIFT, c.code) << c.row;
        EXPECT_EQ((m->mirFlags & SCM_MIRF_SIGNED) != 0, c.sign) << c.row;
        EXPECT_EQ(m->mirFlags2 & 0xFFu, 2u | 16u);
        EXPECT_EQ(m->auxValue, 1u);
        EXPECT_EQ((m->mirFlags & SCM_MIRF_CHAN_MASK) >> SCM_MIRF_CHAN_SHIFT, 3u);
        // The mask has one bit per UAV register: u2 gives 1 << 2 = 4.
        EXPECT_EQ(t.kit.shader()->uavAtomicMask, 4u);
    }
    // imm_atomic_umin carries 10 without the signed flag; alloc has null sources.
    for (u32 row : {317u, 306u}) {
        Cs t;
        t.kit.shader()->uavDecl[0].dimension = 12;
        INSTR_DESCRIPTOR h = t.inst(row, 2, 1);
        // These rows name the UAV in the second destination, since the first takes the value
        // handed back. The opcode expected is therefore the returning form.
        h.dst[1].regKind = SCM_HK_UAV;
        h.dst[1].regNum = 0;
        ASSERT_EQ(t.translate(&h), SCM_OK) << row;
        const auto at = t.of(EU_OP_GM_REDUI_IND);
        ASSERT_EQ(at.size(), 1u) << row;
        EXPECT_EQ((at[0]->mirFlags & SCM_MIRF_REDU_MASK) >> SCM_MIRF_REDU_SHIFT, row == 317 ? 10u : 7u);
        EXPECT_EQ(at[0]->mirFlags & SCM_MIRF_SIGNED, 0u);
        if (row == 306) {
            EXPECT_EQ(at[0]->src[0].kind, (u32)SCM_MK_VOID);
        }
    }
}

TEST(ScmCompute, CompareAtomicsHaveASecondHalf) {
    Cs t;
    t.kit.shader()->uavDecl[0].dimension = 12;
    INSTR_DESCRIPTOR h = t.inst(300, 3, 1);
    h.dst[0].regKind = SCM_HK_UAV;
    ASSERT_EQ(t.translate(&h), SCM_OK);
    const auto at = t.of(EU_OP_GM_REDU_IND);
    const auto ex = t.of(EU_OP_GM_EX);
    ASSERT_EQ(at.size(), 1u);
    ASSERT_EQ(ex.size(), 1u);
    // The first instruction names the second as its group leader and carries the flag tying it to
    // the next one, so the two halves must stay together.
    EXPECT_EQ(at[0]->groupLeader, ex[0]);
    EXPECT_TRUE(at[0]->mirFlags & SCM_MIRF_GROUP_NEXT);
    EXPECT_EQ((ex[0]->mirFlags & SCM_MIRF_REDU_MASK) >> SCM_MIRF_REDU_SHIFT, 6u);
    EXPECT_EQ(ex[0]->mirFlags2 & 0xFFu, 16u);
    EXPECT_EQ(ex[0]->dstKind, (u32)SCM_MK_VOID);
    // An atomic on a temporary is refused.
    Cs r;
    INSTR_DESCRIPTOR b = r.inst(297, 2, 1);
    EXPECT_EQ(r.translate(&b), SCM_E_NOTSUPPORTED);
}

// cs_5_0 storing vThreadGroupID.xyz: the three shared-memory reads of the
// group id (one per channel of the register the id indices stand in) read
// three different registers in the finished code: channel c, not x each time.
TEST(ScmCompute, ThreadGroupIdReadsEachChannel) {
    const uint32_t kDclUavRaw = 157, kDclInput = 95, kDclTemps = 104, kDclThreadGroup = 155, kStoreRaw = 166,
                   kRet = 62;
    // In the operand token, bits 4 to 7 hold the write mask: 0x72 has mask 7, which is xyz, and
    // the plain u used by the declaration has mask 0.
    const uint32_t u = 0x11e000, uxyz = 0x11e072, imm = 0x4001;
    Dx10Program p(5, 5, 0);
    p.op(kDclUavRaw, {u, 0});
    p.op(kDclInput, {dx10Operand(33, 2, 0, 7, 0)});
    p.op(kDclTemps, {1});
    p.op(kDclThreadGroup, {1, 1, 1});
    // The swizzle 0x24 packs two bits per channel from the low end: 0, 1, 2, 0, that is xyzx.
    p.op(kStoreRaw, {uxyz, 0, imm, 0, dx10Operand(33, 2, 1, 0x24, 0)});   // store_raw u0.xyz, l(0), vThreadGroupID.xyzx
    p.op(kRet);
    const BackendRun r = runBackend(p.finish());
    ASSERT_TRUE(r.encoded) << r.howFar();
    std::vector<u32> sources;
    // The opcode is split in the 64-bit word: bits 32 to 39 are its low eight bits and bits 50 to
    // 54 the five above them. 0x112A is thus 0x2A in the low field and 0x11 in the high one. The
    // register compared below is the word's low byte.
    for (u64 w : r.words)
        if ((((w >> 32) & 0xFFu) | (((w >> 50) & 0x1Fu) << 8)) == 0x112Au)
            sources.push_back(static_cast<u32>(w & 0xFFu));
    ASSERT_EQ(sources.size(), 3u);
    EXPECT_NE(sources[0], sources[1]);
    EXPECT_NE(sources[0], sources[2]);
    EXPECT_NE(sources[1], sources[2]);
}

// The state manager's unordered-access usage words come from the UAVs the
// shader uses (it sets the compute stage's UAV bit from them): a compute
// shader storing to u2 is compiled with the first word holding bit 2.
TEST(ScmCompute, UavUsageWordsReachTheStateManager) {
    const uint32_t kDclUavRaw = 157, kDclTemps = 104, kDclThreadGroup = 155, kStoreRaw = 166, kRet = 62;
    const uint32_t u = 0x11e000, ux = 0x11e012, imm = 0x4001;
    Dx10Program p(5, 5, 0);
    p.op(kDclUavRaw, {u, 2});
    p.op(kDclTemps, {1});
    p.op(kDclThreadGroup, {1, 1, 1});
    p.op(kStoreRaw, {ux, 2, imm, 0, imm, 7});   // store_raw u2.x, l(0), l(7)
    p.op(kRet);
    // args holds only a pointer to these tokens, so the vector has to outlive the call to
    // scmCreateShader_KRV.
    const std::vector<uint32_t> tokens = p.finish();
    FakeCompilerInfo fake;
    ShaderObject sh(&fake.ci);
    STM_SHADER_KRV out;
    std::memset(&out, 0, sizeof out);
    SCMARG_CREATESHADER_KRV args;
    std::memset(&args, 0, sizeof args);
    args.compilerInfo = &fake.ci;
    args.tokens = tokens.data();
    args.tokenCount = static_cast<uint32_t>(tokens.size());
    args.outputShader = &out;
    TIV2_SHADER_SIGNATURE in = {0, 0}, outSig = {0, 0};
    args.inputSignature = &in;
    args.outputSignature = &outSig;
    ASSERT_EQ(scmCreateShader_KRV(&args, sh.get()), SCM_OK) << (sh->absentStage != nullptr ? sh->absentStage : "");
    ASSERT_NE(out.code, nullptr);
    // The code block was allocated through the compiler info and goes back through the same one.
    // The usage words checked next belong to the shader object and remain readable.
    scmFreeCompilerMemory_krv(&fake.ci, out.code);
    EXPECT_EQ(sh->uavUsage[0], 1u << 2);
    EXPECT_EQ(sh->uavUsage[1], 0u);
    EXPECT_EQ(sh->uavUsage[2], 0u) << "no atomic";
}
