// The kit's memory model as the MIR interpreter reads it: the register and
// immediate forms of samples and input loads read one value, a read past the
// declared input range reads 0.0, UAV and shared-memory cells keep what was
// stored (with the address rules worked by hand), reductions give the values
// worked out here, and the effect log makes mirSameResults see stores,
// reductions and synchronisations in their order.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "kit/kit_memory.h"
#include "kit/mir_compare.h"
#include "kit/scm_test_kit.h"
#include "scm_texture.h"

using namespace scmkit;

namespace {
MIR_SRC_REG R(u32 r) { return MirKit::reg(r); }
MIR_SRC_REG I(u32 v) { return MirKit::imm(v); }
u32 b(float f) { return scmFloatBits_krv(f); }

// Runs a one-block program built by `build` with registers set by `regs`
// and returns the four channels of r[40..43] (0 where unwritten).
struct Result {
    bool ok = false;
    std::string error;
    u32 v[4] = {};
    bool has[4] = {};
    std::vector<MirEvent> effects;
};
Result runOne(const std::function<void(MirKit&)>& build, const std::function<void(MirInterpreter&)>& regs) {
    MirKit kit;
    build(kit);
    kit.seal();
    MirInterpreter in;
    in.memory.seed = 11;
    regs(in);
    Result r;
    r.ok = in.runRoutine(kit.shader());
    r.error = in.error;
    for (u32 c = 0; c < 4; ++c) {
        r.has[c] = in.has(40 + c);
        r.v[c] = in.get(40 + c);
    }
    r.effects = in.effects;
    return r;
}

MIR_INST_KRV* sample(MirKit& k, u32 opcode, u32 coords, u32 texImm, u32 resource = 2) {
    MIR_INST_KRV* m = k.add(opcode, 40, {R(4)}, 2);
    m->auxValue = 3;
    m->texWord = 0xFu | (resource << 4) | (1u << 12) | ((coords - 1) << 24);
    m->texImm = texImm;
    m->mirFlags |= static_cast<u64>((1u << coords) - 1u) << SCM_MIRF_CHAN_SHIFT;
    return m;
}
}  // namespace

TEST(ScmKitMemory, FiveDotEightLodWorkedExamples) {
    struct Case {
        float lod;
        int32_t expect;
    };
    const Case cases[] = {
        {1.5f, 0x180},          // 1.5 x 256
        {2.5f, 640},            // fields 0, 8, 2 of the immediate
        {-0.5f, -128},
        {0.0f, 0},
        {1.0f / 1024.0f, 0},    // a quarter step rounds to 0
        {3.0f / 512.0f, 2},     // 1.5 steps: ties to even
        {5.0f / 512.0f, 2},     // 2.5 steps: ties to even
        {100.0f, 4095},         // the largest value
        {-20.0f, -4096},        // the smallest value
        {std::nanf(""), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kitLod5Dot8(c.lod), c.expect) << c.lod;
    EXPECT_EQ(kitSignExtend13(0x1F80u), -128);
    EXPECT_EQ(kitSignExtend13(0x0180u), 0x180);
    EXPECT_EQ(kitSignExtend13(0x1000u), -4096);
}

TEST(ScmKitMemory, SamplesThatAskTheSameReadOneTexel) {
    // Each row: two sample opcodes over the same two-coordinate address
    // (channels x, y) and whether the texel must be the same. The texel is
    // a function of what the read asks (a filtered read, a load, a gather;
    // the level of detail; a compare), never of which of two words asks it.
    struct Case {
        const char* what;
        u32 a, b;
        bool same;
    };
    const Case cases[] = {
        {"SAMP and its two-coordinate form", EU_OP_SAMP, EU_OP_SAMP_2C, true},
        {"a gather and its two-coordinate form", EU_OP_SAMP_GTH4, SCM_SAMP_GATHER_2C, true},
        {"a filtered read against a load", EU_OP_SAMP, EU_OP_SAMP_LD, false},
        {"an implicit level against a bias", EU_OP_SAMP, EU_OP_SAMP_B, false},
        {"an implicit level against an explicit one", EU_OP_SAMP, EU_OP_SAMP_L, false},
        {"a read against a compare", EU_OP_SAMP, EU_OP_SAMP_C, false},
        {"a compare at level 0 against one at the implicit level", EU_OP_SAMP_C_LZ, EU_OP_SAMP_C, false},
        {"a filtered read against a gather", EU_OP_SAMP, EU_OP_SAMP_GTH4, false},
    };
    auto regs = [](MirInterpreter& in) {
        in.set(4, b(0.25f));
        in.set(5, b(0.75f));
    };
    for (const Case& c : cases) {
        Result ra = runOne([&](MirKit& k) { sample(k, c.a, 2, 0); }, regs);
        Result rb = runOne([&](MirKit& k) { sample(k, c.b, 2, 0); }, regs);
        ASSERT_TRUE(ra.ok && rb.ok) << c.what << ": " << ra.error << rb.error;
        for (u32 ch = 0; ch < 4; ++ch)
            EXPECT_EQ(ra.v[ch] == rb.v[ch], c.same) << c.what << " channel " << ch;
    }
    // A sample opcode the model does not hold is refused, not given a texel.
    Result odd = runOne([](MirKit& k) { sample(k, 0x80230F44u, 2, 0); }, regs);
    EXPECT_FALSE(odd.ok);
    EXPECT_NE(odd.error.find("texture model"), std::string::npos) << odd.error;
}

TEST(ScmKitMemory, AddressesARoundingApartReadOneTexel) {
    // Each row: two queries of one kind that differ in one address word, and
    // whether they read the same texel. Float coordinates fall in texels of
    // 1/2048 of their binade; a level, a load's address and a sample index
    // count exactly; a bias counts in 5.8 fixed point; a depth reference
    // clamped to [0, 1] in steps of 2^-16.
    struct Case {
        const char* what;
        u32 kind, level;
        bool compare;
        std::vector<u32> a, b;
        bool same;
    };
    const u32 q = b(0.25f), qUlp = b(0.25f) + 1u, qFar = b(0.25f) + 0x2000u;   // 0.25 (1 + 2^-10)
    const Case cases[] = {
        {"a coordinate 1 ulp apart", kTexelSample, kLevelImplicit, false, {q, b(0.75f)}, {qUlp, b(0.75f)}, true},
        {"a coordinate 2^-10 apart", kTexelSample, kLevelImplicit, false, {q, b(0.75f)}, {qFar, b(0.75f)}, false},
        {"the other coordinate", kTexelSample, kLevelImplicit, false, {q, b(0.75f)}, {q, b(0.5f)}, false},
        {"-0.0 and 0.0", kTexelSample, kLevelImplicit, false, {0x80000000u, q}, {0u, q}, true},
        {"a NaN and 0.0", kTexelSample, kLevelImplicit, false, {0x7FC00000u, q}, {0u, q}, false},
        {"a gather coordinate 1 ulp apart", kTexelGather, kLevelZero, false, {q, q}, {q, qUlp}, true},
        {"SAMP_L levels 640 and 641 (5.8)", kTexelSample, kLevelExplicit, false, {q, q, 640u}, {q, q, 641u}, false},
        {"biases 1 ulp apart", kTexelSample, kLevelBias, false, {q, q, b(0.5f)}, {q, q, b(0.5f) + 1u}, true},
        {"biases a 5.8 step apart", kTexelSample, kLevelBias, false, {q, q, b(0.5f)}, {q, q, b(0.5f + 1.0f / 256)},
         false},
        {"references 1 ulp apart", kTexelSample, kLevelZero, true, {q, q, b(0.5f)}, {q, q, b(0.5f) + 1u}, true},
        {"references 2.0 and 3.0, both past 1", kTexelSample, kLevelZero, true, {q, q, b(2.0f)}, {q, q, b(3.0f)},
         true},
        {"references 0.25 and 0.75", kTexelSample, kLevelZero, true, {q, q, b(0.25f)}, {q, q, b(0.75f)}, false},
        {"a load's address 1 apart", kTexelLoad, kLevelExplicit, false, {3u, 4u, 0u}, {3u, 5u, 0u}, false},
        {"a load's level 1 apart", kTexelLoad, kLevelExplicit, false, {3u, 4u, 0u}, {3u, 4u, 1u}, false},
    };
    MirMemory memory;
    memory.seed = 5;
    for (const Case& c : cases) {
        KitSampleQuery x, y;
        x.kind = y.kind = c.kind;
        x.level = y.level = c.level;
        x.compare = y.compare = c.compare;
        x.coords = c.a;
        y.coords = c.b;
        for (u32 ch = 0; ch < 4; ++ch)
            EXPECT_EQ(kitSampleValue(memory, x, ch) == kitSampleValue(memory, y, ch), c.same) << c.what << " channel "
                                                                                              << ch;
    }
    // A load takes no sampler; a filtered read does.
    KitSampleQuery x, y;
    x.kind = y.kind = kTexelLoad;
    x.coords = y.coords = {3u, 4u};
    y.sampler = 2;
    EXPECT_EQ(kitSampleValue(memory, x, 0), kitSampleValue(memory, y, 0));
    x.kind = y.kind = kTexelSample;
    EXPECT_NE(kitSampleValue(memory, x, 0), kitSampleValue(memory, y, 0));
}

TEST(ScmKitMemory, RegisterAndImmediateSampleFormsReadOneTexel) {
    // Each row: a register form whose last coordinate is the level (or LOD),
    // the immediate form with that value in control bits 10-22 and one
    // coordinate fewer, and whether they must agree.
    struct Case {
        const char* what;
        u32 regOp, immOp;
        u32 last;      // the register form's last coordinate (bits)
        u32 field;     // the immediate form's 13-bit field
        bool same;
    };
    const Case cases[] = {
        {"SAMP_LD level 5", EU_OP_SAMP_LD, EU_OP_SAMP_LD_IMM, 5, 5, true},
        {"SAMP_LD level 0", EU_OP_SAMP_LD, EU_OP_SAMP_LD_IMM, 0, 0, true},
        {"SAMP_LD level 5 against 6", EU_OP_SAMP_LD, EU_OP_SAMP_LD_IMM, 5, 6, false},
        {"SAMP_L LOD 1.5", EU_OP_SAMP_L, EU_OP_SAMP_L_IMM, b(1.5f), 0x180, true},
        {"SAMP_L LOD 2.5", EU_OP_SAMP_L, EU_OP_SAMP_L_IMM, b(2.5f), 640, true},
        {"SAMP_L LOD -0.5", EU_OP_SAMP_L, EU_OP_SAMP_L_IMM, b(-0.5f), 0x1F80, true},
        {"SAMP_L LOD 1.5 against 0x181", EU_OP_SAMP_L, EU_OP_SAMP_L_IMM, b(1.5f), 0x181, false},
        {"SAMP_LD2DMS sample 2", EU_OP_SAMP_LD2DMS, EU_OP_SAMP_LD2DMS_IMM, 2, 2, true},
    };
    for (const Case& c : cases) {
        auto regs = [&](MirInterpreter& in) {
            in.set(4, b(0.25f));
            in.set(5, b(0.75f));
            in.set(6, c.last);
        };
        Result reg = runOne([&](MirKit& k) { sample(k, c.regOp, 3, 0); }, regs);
        Result imm = runOne([&](MirKit& k) { sample(k, c.immOp, 2, (1u << 9) | (c.field << 10)); }, regs);
        ASSERT_TRUE(reg.ok && imm.ok) << c.what << ": " << reg.error << imm.error;
        for (u32 ch = 0; ch < 4; ++ch)
            EXPECT_EQ(reg.v[ch] == imm.v[ch], c.same) << c.what << " channel " << ch;
    }
    // The texel depends on the resource and the coordinates, and a channel
    // outside the mask stays unwritten.
    auto regs = [](MirInterpreter& in) {
        in.set(4, b(0.25f));
        in.set(5, b(0.75f));
    };
    Result a = runOne([](MirKit& k) { sample(k, EU_OP_SAMP, 2, 0, 2); }, regs);
    Result other = runOne([](MirKit& k) { sample(k, EU_OP_SAMP, 2, 0, 3); }, regs);
    Result narrow = runOne(
        [](MirKit& k) {
            MIR_INST_KRV* m = sample(k, EU_OP_SAMP, 2, 0, 2);
            m->texWord = (m->texWord & ~0xFu) | 0x5u;
        },
        regs);
    ASSERT_TRUE(a.ok && other.ok && narrow.ok);
    EXPECT_NE(a.v[0], other.v[0]);
    EXPECT_EQ(narrow.v[0], a.v[0]);
    EXPECT_EQ(narrow.v[2], a.v[2]);
    EXPECT_FALSE(narrow.has[1]);
    EXPECT_FALSE(narrow.has[3]);
}

TEST(ScmKitMemory, EveryInputLoadFormReadsTheSameInput) {
    // Slot 3, vertex 2, group 1, four channels, through each form.
    const u32 slot = 3, vertex = 2, group = 1;
    const u32 ildImm = vertex | 0x1000u | (group << 10);
    const u32 ivImm = (group * 4u) | 16u;
    auto build = [&](u32 op) {
        return [=](MirKit& k) {
            MIR_INST_KRV* m = nullptr;
            switch (op) {
            case EU_OP_ILD: m = k.add(op, 40, {MirKit::of(SCM_MK_V, slot), I(ildImm)}, 2); break;
            case EU_OP_ILD_IO: m = k.add(op, 40, {R(8), I(ildImm)}, 2); break;
            case EU_OP_ILD_IOL: m = k.add(op, 40, {MirKit::of(SCM_MK_ILPC, 0), I(ildImm)}, 2); break;
            case EU_OP_ILD_IV: m = k.add(op, 40, {MirKit::of(SCM_MK_V, slot), R(12), I(ivImm)}, 2); break;
            default: m = k.add(op, 40, {R(8), R(12), I(ivImm)}, 2); break;
            }
            m->auxValue = 3;
        };
    };
    auto regs = [&](MirInterpreter& in) {
        in.set(8, slot);
        in.set(12, vertex);
        in.set(0, slot, SCM_MK_LPC);
    };
    // The value every form must read: the memory's input at that key.
    MirMemory mem;
    mem.seed = 11;
    for (u32 op : {EU_OP_ILD, EU_OP_ILD_IO, EU_OP_ILD_IOL, EU_OP_ILD_IV, EU_OP_ILD_IVO}) {
        Result r = runOne(build(op), regs);
        ASSERT_TRUE(r.ok) << mirHex(op) << ": " << r.error;
        for (u32 c = 0; c < 4; ++c) {
            uint32_t want = 0;
            ASSERT_TRUE(mem.read(MirMemory::kInput, mirInputKey(slot, c, vertex, group), &want));
            EXPECT_EQ(r.v[c], want) << mirHex(op) << " channel " << c;
        }
    }
    // Another vertex, slot or group reads another value.
    Result base = runOne(build(EU_OP_ILD_IVO), regs);
    Result v3 = runOne(build(EU_OP_ILD_IVO), [&](MirInterpreter& in) { regs(in); in.set(12, 3); });
    Result s4 = runOne(build(EU_OP_ILD_IVO), [&](MirInterpreter& in) { regs(in); in.set(8, 4); });
    EXPECT_NE(base.v[0], v3.v[0]);
    EXPECT_NE(base.v[0], s4.v[0]);
    // Past the declared range (highest slot 31, highest vertex 2): 0.0 in
    // every channel, in the register and the immediate form alike.
    for (u32 op : {EU_OP_ILD, EU_OP_ILD_IO, EU_OP_ILD_IV, EU_OP_ILD_IVO}) {
        for (int past = 0; past < 3; ++past) {
            MirKit k;
            const u32 s = past == 1 ? 40u : 31u;
            const u32 v = past == 2 ? 3u : 2u;
            MIR_INST_KRV* m = nullptr;
            if (op == EU_OP_ILD)
                m = k.add(op, 40, {MirKit::of(SCM_MK_V, s), I(v | 0x1000u)}, 2);
            else if (op == EU_OP_ILD_IO)
                m = k.add(op, 40, {R(8), I(v | 0x1000u)}, 2);
            else if (op == EU_OP_ILD_IV)
                m = k.add(op, 40, {MirKit::of(SCM_MK_V, s), R(12), I(16)}, 2);
            else
                m = k.add(op, 40, {R(8), R(12), I(16)}, 2);
            m->auxValue = 3;
            k.seal();
            MirInterpreter in;
            in.memory.inputSlotLimit = 31;
            in.memory.inputVertexLimit = 2;
            in.set(8, s);
            in.set(12, v);
            ASSERT_TRUE(in.runRoutine(k.shader())) << in.error;
            for (u32 c = 0; c < 4; ++c) {
                if (past == 0)
                    EXPECT_NE(in.get(40 + c), 0u) << mirHex(op) << " in range, channel " << c;
                else
                    EXPECT_EQ(in.get(40 + c), 0u) << mirHex(op) << " past the range (" << past << "), channel " << c;
            }
        }
    }
}

TEST(ScmKitMemory, AMergedInputLoadFillsItsExtraVectors) {
    // One ILD of slot 3 with two extra vectors reads what three loads of
    // slots 3, 4 and 5 read, into r[40..], r[44..] and r[48..].
    auto one = [](MirKit& k, u32 dst, u32 slot) {
        MIR_INST_KRV* m = k.add(EU_OP_ILD, dst, {MirKit::of(SCM_MK_V, slot), I(0x1000u)}, 2);
        m->auxValue = 2;
        return m;
    };
    MirKit merged, separate;
    one(merged, 40, 3)->mirFlags2 |= 2u << SCM_MIRF2_GROUPREPEAT_SHIFT;
    merged.seal();
    one(separate, 40, 3);
    one(separate, 44, 4);
    one(separate, 48, 5);
    separate.seal();
    MirInterpreter a, b;
    a.memory.seed = b.memory.seed = 5;
    ASSERT_TRUE(a.runRoutine(merged.shader())) << a.error;
    ASSERT_TRUE(b.runRoutine(separate.shader())) << b.error;
    for (u32 g = 0; g < 3; ++g) {
        for (u32 c = 0; c < 4; ++c) {
            const u32 r = 40 + 4 * g + c;
            EXPECT_EQ(a.has(r), c < 3) << r;
            EXPECT_EQ(a.get(r), b.get(r)) << r;
        }
    }
}

TEST(ScmKitMemory, UavAndSharedCellsKeepWhatWasStored) {
    auto uav = [](MIR_INST_KRV* m, u32 u, u32 mask, u32 run) {
        m->mirFlags2 = u | (mask << SCM_MIRF2_MEMWRITE_SHIFT);
        m->mirFlags |= static_cast<u64>(run) << SCM_MIRF_CHAN_SHIFT;
        return m;
    };
    // A raw store of two dwords at byte 8 of U1; a raw load at byte 12 reads
    // the second (byte 8 + 4 x channel), a load of U2 reads neither.
    Result raw = runOne(
        [&](MirKit& k) {
            uav(k.add(EU_OP_STR_IND, 0, {R(8), R(12)}, 2), 1, 3, 1)->auxValue = 1;
            uav(k.add(EU_OP_LDR_IND, 40, {R(16), I(0)}, 2), 1, 1, 1);
            uav(k.add(EU_OP_LDR_IND, 41, {R(16), I(0)}, 2), 2, 1, 1);
        },
        [](MirInterpreter& in) {
            in.set(8, 8);
            in.set(12, 0x111);
            in.set(13, 0x222);
            in.set(16, 12);
        });
    ASSERT_TRUE(raw.ok) << raw.error;
    EXPECT_EQ(raw.v[0], 0x222u);
    EXPECT_NE(raw.v[1], 0x222u);
    ASSERT_EQ(raw.effects.size(), 1u);
    EXPECT_EQ(raw.effects[0].values, (std::vector<uint32_t>{1, 8, 0, 0x111, 1, 0x222}));
    // A typed store at (3, 4) and a typed load of the same texel.
    Result typed = runOne(
        [&](MirKit& k) {
            uav(k.add(EU_OP_STT_IND, 0, {R(8), R(12)}, 2), 1, 0xF, 3)->auxValue = 3;
            uav(k.add(EU_OP_LDT_IND, 40, {R(8), I(0)}, 2), 1, 0xF, 3)->auxValue = 3;
        },
        [](MirInterpreter& in) {
            in.set(8, 3);
            in.set(9, 4);
            for (u32 c = 0; c < 4; ++c)
                in.set(12 + c, 0xA0 + c);
        });
    ASSERT_TRUE(typed.ok) << typed.error;
    for (u32 c = 0; c < 4; ++c)
        EXPECT_EQ(typed.v[c], 0xA0u + c);
    // Shared memory: base dword 0x123 travels as the immediate 0x312 (bits
    // 4-11 of the base in bits 0-7, bits 0-3 in bits 8-11); a write at index
    // 5 is read back at index 0x128 with base 0.
    Result shared = runOne(
        [](MirKit& k) {
            k.add(EU_OP_SM_WR_IND, 0, {R(8), R(12), I(0x312)}, 2);
            k.add(EU_OP_SM_RD_IND, 40, {R(16), I(0)}, 2);
        },
        [](MirInterpreter& in) {
            in.set(8, 0xBEEF);
            in.set(12, 5);
            in.set(16, 0x128);
        });
    ASSERT_TRUE(shared.ok) << shared.error;
    EXPECT_EQ(shared.v[0], 0xBEEFu);
}

TEST(ScmKitMemory, ReductionsGiveTheWorkedValues) {
    // Cell holds `old`; the returning shared-memory reduction with code
    // `code`, value a (source 1) and new value b (second half) writes `old`
    // to r[40] (consume: the count after its decrement, `cell`) and leaves
    // `cell`, which a later read returns in r[41].
    struct Case {
        const char* what;
        u32 code;
        u32 old, a, b;
        u32 cell;
    };
    const Case cases[] = {
        {"add", 0, 5, 3, 0, 8},
        {"signed min", 1, 0xFFFFFFFEu, 3, 0, 0xFFFFFFFEu},
        {"signed max", 2, 0xFFFFFFFEu, 3, 0, 3},
        {"and", 3, 0xF0, 0x3C, 0, 0x30},
        {"or", 4, 0xF0, 0x0F, 0, 0xFF},
        {"xor", 5, 0xFF, 0x0F, 0, 0xF0},
        {"exchange", 6, 7, 9, 0, 9},
        {"allocate", 7, 7, 0, 0, 8},
        {"consume", 8, 7, 0, 0, 6},
        {"compare-exchange equal", 9, 7, 7, 42, 42},
        {"compare-exchange unequal", 9, 7, 6, 42, 7},
        {"unsigned min", 10, 0xFFFFFFFEu, 3, 0, 3},
        {"unsigned max", 11, 0xFFFFFFFEu, 3, 0, 0xFFFFFFFEu},
    };
    for (const Case& c : cases) {
        Result r = runOne(
            [&](MirKit& k) {
                k.add(EU_OP_SM_WR_IND, 0, {R(20), R(8), I(0)}, 2);
                MIR_INST_KRV* red = k.add(EU_OP_SM_REDUI_IND, 40, {R(8), R(12)}, 2);
                red->mirFlags |= static_cast<u64>(c.code) << SCM_MIRF_REDU_SHIFT;
                MIR_INST_KRV* half = k.add(EU_OP_SM_EX, 0, {R(16)}, 2);
                red->mirFlags |= SCM_MIRF_GROUP_NEXT;
                red->groupLeader = half;
                k.add(EU_OP_SM_RD_IND, 41, {R(8), I(0)}, 2);
            },
            [&](MirInterpreter& in) {
                in.set(8, 9);
                in.set(12, c.a);
                in.set(16, c.b);
                in.set(20, c.old);
            });
        ASSERT_TRUE(r.ok) << c.what << ": " << r.error;
        EXPECT_EQ(r.v[0], c.code == 8 ? c.cell : c.old) << c.what;
        EXPECT_EQ(r.v[1], c.cell) << c.what;
        ASSERT_EQ(r.effects.size(), 2u) << c.what;   // the write and the reduction
    }
    // The forms without a result: code 6 compares and stores.
    Result cs = runOne(
        [](MirKit& k) {
            k.add(EU_OP_SM_WR_IND, 0, {R(20), R(8), I(0)}, 2);
            MIR_INST_KRV* red = k.add(EU_OP_SM_REDU_IND, 0, {R(8), R(12), R(16)}, 2);
            red->mirFlags |= 6ull << SCM_MIRF_REDU_SHIFT;
            k.add(EU_OP_SM_RD_IND, 40, {R(8), I(0)}, 2);
        },
        [](MirInterpreter& in) {
            in.set(8, 9);
            in.set(12, 7);
            in.set(16, 99);
            in.set(20, 7);
        });
    ASSERT_TRUE(cs.ok) << cs.error;
    EXPECT_EQ(cs.v[0], 99u);
}

TEST(ScmKitMemory, TheEffectLogSeesOrderAndPlace) {
    // Two stores to different UAV addresses, a SYNC between them; the same
    // program with the stores swapped, or the SYNC moved, must not compare
    // equal, and the program compared with itself must.
    auto build = [](MirKit& k, int variant) {
        auto store = [&](u32 addr) {
            MIR_INST_KRV* m = k.add(EU_OP_STR_IND, 0, {R(addr), R(12)}, 2);
            m->mirFlags2 = 1u | (1u << SCM_MIRF2_MEMWRITE_SHIFT);
            m->mirFlags |= 1ull << SCM_MIRF_CHAN_SHIFT;
        };
        k.add(EU_OP_MOVIMM, 8, {I(0)}, 2);
        k.add(EU_OP_MOVIMM, 16, {I(4)}, 2);
        k.add(EU_OP_MOVIMM, 12, {I(0x77)}, 2);
        if (variant == 2)
            k.add(EU_OP_SYNC, 2);
        store(variant == 1 ? 16 : 8);
        if (variant != 2)
            k.add(EU_OP_SYNC, 2);
        store(variant == 1 ? 8 : 16);
        k.seal();
    };
    for (int variant : {0, 1, 2}) {
        MirKit before, after;
        build(before, 0);
        build(after, variant);
        const ::testing::AssertionResult same = mirSameResults(before.shader(), after.shader());
        EXPECT_EQ(static_cast<bool>(same), variant == 0) << variant;
        if (variant != 0) {
            EXPECT_NE(std::string(same.message()).find("memory effects"), std::string::npos) << same.message();
        }
    }
}

TEST(ScmKitMemory, InterpolationAtASampleAndTheCoverageMask) {
    auto build = [](u32 op, u32 reg) {
        return [=](MirKit& k) { k.add(op, 40, {MirKit::of(SCM_MK_V, reg), R(8)}, 2); };
    };
    auto index = [](u32 i) { return [=](MirInterpreter& in) { in.set(8, i); }; };
    Result a = runOne(build(EU_OP_INTP_SAMP, 5), index(1));
    Result again = runOne(build(EU_OP_INTP_SAMP, 5), index(1));
    Result otherSample = runOne(build(EU_OP_INTP_SAMP, 5), index(2));
    Result otherInput = runOne(build(EU_OP_INTP_SAMP, 6), index(1));
    ASSERT_TRUE(a.ok && again.ok && otherSample.ok && otherInput.ok) << a.error;
    EXPECT_EQ(a.v[0], again.v[0]);
    EXPECT_NE(a.v[0], otherSample.v[0]);
    EXPECT_NE(a.v[0], otherInput.v[0]);
    Result mask = runOne([](MirKit& k) { k.add(EU_OP_INTP_MOVMSK, 40, {MirKit::of(SCM_MK_VOID, 0), I(0xEF0)}, 2); },
                         [](MirInterpreter&) {});
    ASSERT_TRUE(mask.ok) << mask.error;
    EXPECT_TRUE(mask.has[0]);
    EXPECT_FALSE(mask.has[1]);
}

TEST(ScmKitMemory, FloatToleranceWorkedExamples) {
    struct Case {
        uint32_t a, b, ulps;
        bool close;
    };
    const Case cases[] = {
        {0x3F800000u, 0x3F800001u, 1, true},    // 1.0 and the next float
        {0x3F800000u, 0x3F800002u, 1, false},
        {0x3F800000u, 0x3F7FFFFFu, 1, true},    // across the exponent step
        {0xBF800000u, 0xBF800001u, 1, true},    // -1.0 and its neighbour
        {0x3F800000u, 0xBF800000u, 4, false},   // 1.0 and -1.0
        {0u, 0x80000000u, 4, false},            // the zeros: bits only
        {5u, 6u, 4, false},                     // small integers: exact
        {0x7FC00000u, 0x7FC00000u, 0, true},    // a NaN is its own bits
        {0x7FC00000u, 0x7FC00001u, 4, false},
        {0x7F7FFFFFu, 0x7F800000u, 4, false},   // the largest float and infinity
    };
    for (const Case& c : cases)
        EXPECT_EQ(kitFloatsClose(c.a, c.b, c.ulps), c.close) << mirHex(c.a) << " " << mirHex(c.b);
    // Bounded values: every bit pattern becomes a normal float of magnitude
    // 2^-8 to 2^8 with its sign and mantissa.
    for (uint32_t v : {0u, 1u, 0x80000000u, 0x3F800000u, 0x7FC00000u, 0xFF800000u, 0x807FFFFFu, 0x7F800001u}) {
        const uint32_t f = kitBoundedFloat(v);
        const uint32_t e = (f >> 23) & 0xFFu;
        EXPECT_TRUE(e >= 119 && e <= 134) << mirHex(v) << " -> " << mirHex(f);
        EXPECT_EQ(f & 0x807FFFFFu, v & 0x807FFFFFu) << mirHex(v);
    }
}

TEST(ScmKitMemory, ToleranceModeAcceptsReassociatedProductsOnly) {
    // (x * y) * z against x * (y * z): a few ulps apart at most with normal
    // inputs; against (x * y) * (z * 1.0001), hundreds of ulps apart.
    auto build = [](MirKit& k, int variant) {
        k.add(EU_OP_ILD, 4, {MirKit::of(SCM_MK_V, 1), I(0x1000u)}, 2);
        k.add(EU_OP_ILD, 8, {MirKit::of(SCM_MK_V, 2), I(0x1000u)}, 2);
        k.add(EU_OP_ILD, 12, {MirKit::of(SCM_MK_V, 3), I(0x1000u)}, 2);
        if (variant == 1) {
            k.add(EU_OP_FMUL, 16, {R(8), R(12)}, 2);
            k.add(EU_OP_FMUL, 20, {R(4), R(16)}, 2);
        } else {
            k.add(EU_OP_FMUL, 16, {R(4), R(8)}, 2);
            if (variant == 2)
                k.add(EU_OP_FMUL, 12, {R(12), MirKit::immf(1.0001f)}, 2);
            k.add(EU_OP_FMUL, 20, {R(16), R(12)}, 2);
        }
        k.add(EU_OP_FMOV, SCM_REG_OUTPUT_BASE, {R(20)}, 2);
        k.seal();
    };
    MirCompareOptions o;
    o.floatUlps = 3;
    MirKit a, b, c;
    build(a, 0);
    build(b, 1);
    build(c, 2);
    EXPECT_TRUE(mirSameResults(a.shader(), b.shader(), o));
    EXPECT_FALSE(mirSameResults(a.shader(), c.shader(), o));
    // Bit for bit (the default) the inputs may be NaNs and denormals, and the
    // third program differs too.
    EXPECT_FALSE(mirSameResults(a.shader(), c.shader()));
}
