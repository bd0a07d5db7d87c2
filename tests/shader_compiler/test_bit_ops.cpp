// The shader model 5 bit-operation translators, each row translated alone and
// run on the MIR interpreter against a reference computed here: bit count,
// bit reverse and the first-bit searches (0 and all ones included), the bit
// fields with widths and offsets of 0, 31 and 32 (masked to five bits), add
// with carry and subtract with borrow, the half-float conversions (NaN,
// infinities, denormals, rounding), the conditional swap over its own
// sources; and, for the rows of this file and of the extension opcodes, the
// refused operands and the steps that fail.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kit/scm_test_kit.h"
#include "scm_dispatch_names.gen.h"
#include "scm_operand_patch.h"

using namespace scmkit;

namespace {

constexpr u32 kPs50 = 0xFFFF0500u;
constexpr u32 kOnes = 0xFFFFFFFFu;

u32 fbits(float f) { return scmFloatBits_krv(f); }

// Runs a translation with sources 0..3 in r1..r4; the registers after the run.
struct Outcome {
    bool ok = false;
    std::string error;
    MirInterpreter in;
    u32 r(u32 reg, u32 c) const { return in.get(4 * reg + c); }
};
void runOn(Translated& t, Outcome* out, std::initializer_list<const u32*> sources) {
    u32 n = 1;
    for (const u32* s : sources) {
        for (u32 k = 0; k < 4; ++k)
            out->in.set(4 * n + k, s[k]);
        n++;
    }
    out->ok = out->in.run(t.list());
    out->error = out->in.error + "\n" + printMirList(t.list());
}

// References by the operations' definitions.
u32 refCountBits(u32 v) {
    u32 n = 0;
    for (; v != 0; v &= v - 1)
        n++;
    return n;
}
u32 refReverse(u32 v) {
    u32 r = 0;
    for (u32 b = 0; b < 32; ++b)
        if (v & (1u << b))
            r |= 0x80000000u >> b;
    return r;
}
u32 refHigh(u32 v) { return v == 0 ? kOnes : static_cast<u32>(__builtin_clz(v)); }
u32 refLow(u32 v) { return v == 0 ? kOnes : static_cast<u32>(__builtin_ctz(v)); }
u32 refSignedHigh(u32 v) { return refHigh(static_cast<i32>(v) < 0 ? ~v : v); }

u32 refUbfe(u32 width, u32 offset, u32 v) {
    const u32 w = width & 31u, o = offset & 31u;
    if (w == 0)
        return 0;
    if (w + o < 32)
        return (v << (32 - (w + o))) >> (32 - w);
    return v >> o;
}
u32 refIbfe(u32 width, u32 offset, u32 v) {
    const u32 w = width & 31u, o = offset & 31u;
    if (w == 0)
        return 0;
    if (w + o < 32)
        return static_cast<u32>(static_cast<i32>(v << (32 - (w + o))) >> (32 - w));
    return static_cast<u32>(static_cast<i32>(v) >> o);
}
u32 refBfi(u32 width, u32 offset, u32 insert, u32 base) {
    const u32 w = width & 31u, o = offset & 31u;
    const u32 m = static_cast<u32>((((1ull << w) - 1ull) << o) & 0xFFFFFFFFull);
    return ((insert << o) & m) | (base & ~m);
}

}  // namespace

TEST(ScmBitOps, CountReverseAndFirstBits) {
    const u32 values[8] = {0, kOnes, 1, 0x80000000u, 0x00F00000u, 0x7FFFFFFFu, 0xFFFFFFFEu, 0x12345678u};
    struct Case {
        const char* name;
        u32 opcode;
        u32 (*ref)(u32);
        int direction;   // FFB's source 1, -1 for the one-source rows
        bool isSigned;
    } cases[] = {
        {"countbits", 262, refCountBits, -1, false}, {"bfrev", 269, refReverse, -1, false},
        {"firstbit_hi", 263, refHigh, 1, false},     {"firstbit_lo", 264, refLow, 0, false},
        {"firstbit_shi", 265, refSignedHigh, 1, true},
    };
    for (const Case& c : cases) {
        for (u32 half = 0; half < 2; ++half) {
            Translated t(kPs50, c.opcode, 1);
            ASSERT_EQ(t.translate(), SCM_OK) << c.name;
            ASSERT_EQ(t.list().size(), 4u) << c.name << ": one word per channel";
            for (MIR_INST_KRV* m : t.list()) {
                EXPECT_EQ((m->mirFlags & SCM_MIRF_SIGNED) != 0, c.isSigned) << c.name;
                if (c.direction >= 0) {
                    EXPECT_EQ(m->src[1].kind, static_cast<u32>(SCM_MK_IMM)) << c.name;
                    EXPECT_EQ(m->src[1].regNum, static_cast<u32>(c.direction)) << c.name;
                }
            }
            Outcome r;
            runOn(t, &r, {values + 4 * half});
            ASSERT_TRUE(r.ok) << c.name << ": " << r.error;
            for (u32 k = 0; k < 4; ++k)
                EXPECT_EQ(r.r(0, k), c.ref(values[4 * half + k])) << c.name << " of " << std::hex << values[4 * half + k];
        }
    }
}

TEST(ScmBitOps, BitFieldsMaskWidthAndOffsetToFiveBits) {
    // (width, offset) per channel; 32 is masked to 0, 33 to 1.
    const u32 width[3][4] = {{0, 31, 32, 8}, {1, 33, 16, 31}, {4, 12, 32, 5}};
    const u32 offset[3][4] = {{0, 0, 4, 28}, {31, 0, 32, 1}, {4, 20, 31, 33}};
    const u32 value[4] = {0xF0F0A5A5u, 0x8000000Fu, 0xDEADBEEFu, 0x7FFF8001u};
    const u32 base[4] = {0x12345678u, kOnes, 0, 0xCAFEF00Du};
    for (u32 opcode : {266u, 267u, 268u}) {   // ubfe, ibfe, bfi
        for (u32 set = 0; set < 3; ++set) {
            const bool insert = opcode == 268;
            Translated t(kPs50, opcode, insert ? 4 : 3);
            ASSERT_EQ(t.translate(), SCM_OK) << opcode;
            std::vector<MIR_INST_KRV*> l = t.list();
            ASSERT_EQ(l.size(), 8u) << "a SETSR and its operation per channel";
            for (u32 k = 0; k < 4; ++k) {
                EXPECT_EQ(l[2 * k]->opcode, EU_OP_SETSR);
                EXPECT_EQ(l[2 * k]->dstKind, static_cast<u32>(SCM_MK_BFR));
                EXPECT_EQ(l[2 * k]->mirFlags & (SCM_MIRF_GROUP_NEXT | SCM_MIRF_GROUP_JOINED),
                          SCM_MIRF_GROUP_NEXT | SCM_MIRF_GROUP_JOINED);
                EXPECT_EQ(l[2 * k]->groupLeader, l[2 * k + 1]) << "joined to the operation after it";
                EXPECT_EQ(l[2 * k + 1]->opcode, insert ? EU_OP_BFI : EU_OP_BFE);
                EXPECT_EQ((l[2 * k + 1]->mirFlags & SCM_MIRF_SIGNED) != 0, opcode == 267);
            }
            Outcome r;
            if (insert)
                runOn(t, &r, {width[set], offset[set], value, base});
            else
                runOn(t, &r, {width[set], offset[set], value});
            ASSERT_TRUE(r.ok) << r.error;
            for (u32 k = 0; k < 4; ++k) {
                const u32 want = opcode == 266   ? refUbfe(width[set][k], offset[set][k], value[k])
                                 : opcode == 267 ? refIbfe(width[set][k], offset[set][k], value[k])
                                                 : refBfi(width[set][k], offset[set][k], value[k], base[k]);
                EXPECT_EQ(r.r(0, k), want) << "opcode " << opcode << " width " << width[set][k] << " offset "
                                           << offset[set][k];
            }
        }
    }
}

TEST(ScmBitOps, AddWithCarryAndSubtractWithBorrow) {
    const u32 a[4] = {kOnes, 0x80000000u, 5, 0};
    const u32 b[4] = {1, 0x80000000u, 3, 0};
    for (u32 opcode : {260u, 261u}) {   // uaddc, usubb
        Translated t(kPs50, opcode, 2);
        t.hir.dst[1] = VSDESTINATION_tag{0, 5, SCM_HK_TEMP, 0xF, 0, 0, 0, 0};
        ASSERT_EQ(t.translate(), SCM_OK);
        std::vector<MIR_INST_KRV*> l = t.list();
        ASSERT_EQ(l.size(), 12u);
        for (u32 k = 0; k < 4; ++k) {
            EXPECT_EQ(l[3 * k]->opcode, opcode == 260 ? EU_OP_IADD : EU_OP_ISUB);
            EXPECT_TRUE(l[3 * k]->mirFlags & SCM_MIRF_SET_CC);
            EXPECT_FALSE(l[3 * k]->mirFlags & SCM_MIRF_SIGNED);
            EXPECT_EQ(l[3 * k + 1]->dstReg, 20u + k) << "the carry move comes first";
            EXPECT_EQ(l[3 * k + 2]->dstReg, k);
        }
        Outcome r;
        runOn(t, &r, {a, b});
        ASSERT_TRUE(r.ok) << r.error;
        for (u32 k = 0; k < 4; ++k) {
            const bool carry = opcode == 260 ? (static_cast<uint64_t>(a[k]) + b[k]) >> 32 != 0 : a[k] < b[k];
            EXPECT_EQ(r.r(0, k), opcode == 260 ? a[k] + b[k] : a[k] - b[k]) << opcode << " " << k;
            // The status register read back: a set predicate reads as all ones.
            EXPECT_EQ(r.r(5, k), carry ? kOnes : 0u) << opcode << " carry " << k;
        }
    }
    // Only the carry wanted: the addition still runs, then only the carry move.
    Translated c(kPs50, 260, 2, 0);
    c.hir.dst[1] = VSDESTINATION_tag{0, 5, SCM_HK_TEMP, 0x1, 0, 0, 0, 0};
    ASSERT_EQ(c.translate(), SCM_OK);
    ASSERT_EQ(c.list().size(), 2u);
    EXPECT_EQ(c.list()[0]->opcode, EU_OP_IADD);
    EXPECT_EQ(c.list()[1]->opcode, EU_OP_MOV);
    EXPECT_EQ(c.list()[1]->src[0].kind, static_cast<u32>(SCM_MK_P));
    EXPECT_EQ(c.list()[1]->src[0].regNum, SCM_PRED_FLAG_CARRY);
}

TEST(ScmBitOps, HalfFloatConversions) {
    const float tiny = std::ldexp(1.0f, -24), tinyHalf = std::ldexp(1.0f, -25);
    const u32 inf = 0x7F800000u, nan = 0x7FC00001u;
    struct ToHalf {
        u32 f, half;
    } toHalf[] = {
        {fbits(1.0f), 0x3C00u}, {fbits(-2.0f), 0xC000u}, {fbits(65504.0f), 0x7BFFu},
        {fbits(65519.0f), 0x7BFFu},                    // below the halfway point to infinity
        {fbits(65520.0f), 0x7C00u},                    // the tie rounds to the even pattern: infinity
        {inf, 0x7C00u}, {inf | 0x80000000u, 0xFC00u},
        {fbits(tiny), 0x0001u},                        // the smallest half denormal
        {fbits(tinyHalf), 0x0000u},                    // a tie between 0 and it: even
        {fbits(3.0f * tinyHalf), 0x0002u},             // 1.5 units: to even, 2
        {fbits(std::ldexp(1.0f, -14)), 0x0400u},       // the smallest normal
        {fbits(1.0f + std::ldexp(1.0f, -11)), 0x3C00u},         // tie: even
        {fbits(1.0f + 3.0f * std::ldexp(1.0f, -11)), 0x3C02u},  // tie: even, up
        {fbits(1.0f / 3.0f), 0x3555u}, {0x00000001u, 0x0000u},  // a float denormal
        {0x80000000u, 0x8000u},
    };
    const size_t n = sizeof(toHalf) / sizeof(toHalf[0]);
    for (size_t i = 0; i < n; i += 4) {
        u32 in[4] = {0, 0, 0, 0};
        for (u32 k = 0; k < 4 && i + k < n; ++k)
            in[k] = toHalf[i + k].f;
        Translated t(kPs50, 258, 1);
        ASSERT_EQ(t.translate(), SCM_OK);
        for (MIR_INST_KRV* m : t.list()) {
            EXPECT_EQ(m->opcode, EU_OP_FFTP);
            EXPECT_TRUE(m->mirFlags & SCM_MIRF_SIGNED);
            EXPECT_EQ(m->src[1].kind, static_cast<u32>(SCM_MK_IMM));
            EXPECT_EQ(m->src[1].regNum, 0x4000u);
        }
        Outcome r;
        runOn(t, &r, {in});
        ASSERT_TRUE(r.ok) << r.error;
        for (u32 k = 0; k < 4 && i + k < n; ++k)
            EXPECT_EQ(r.r(0, k), toHalf[i + k].half) << "f32tof16 of " << std::hex << toHalf[i + k].f;
    }
    {   // NaN stays NaN, with its sign
        const u32 in[4] = {nan, nan | 0x80000000u, 0x7F800001u, 0};
        Translated t(kPs50, 258, 1, 0x7);
        ASSERT_EQ(t.translate(), SCM_OK);
        Outcome r;
        runOn(t, &r, {in});
        ASSERT_TRUE(r.ok) << r.error;
        for (u32 k = 0; k < 3; ++k) {
            EXPECT_EQ(r.r(0, k) & 0x7C00u, 0x7C00u) << k;
            EXPECT_NE(r.r(0, k) & 0x3FFu, 0u) << k;
            EXPECT_EQ(r.r(0, k) >> 15, k == 1 ? 1u : 0u) << k;
        }
    }
    struct ToFloat {
        u32 half, f;
    } toFloat[] = {
        {0x3C00u, fbits(1.0f)}, {0x0001u, fbits(tiny)}, {0x03FFu, fbits(1023.0f * tiny)}, {0x7BFFu, fbits(65504.0f)},
        {0x7C00u, inf},         {0xFC00u, inf | 0x80000000u},                             {0x8000u, 0x80000000u},
        {0xABCD3555u, fbits(0.333251953125f)},   // the high 16 bits are not read
    };
    for (size_t i = 0; i < 8; i += 4) {
        u32 in[4];
        for (u32 k = 0; k < 4; ++k)
            in[k] = toFloat[i + k].half;
        Translated t(kPs50, 259, 1);
        ASSERT_EQ(t.translate(), SCM_OK);
        EXPECT_EQ(t.count(EU_OP_FPTF), 4u);
        Outcome r;
        runOn(t, &r, {in});
        ASSERT_TRUE(r.ok) << r.error;
        for (u32 k = 0; k < 4; ++k)
            EXPECT_EQ(r.r(0, k), toFloat[i + k].f) << "f16tof32 of " << std::hex << toFloat[i + k].half;
    }
    const u32 halfNan[4] = {0x7E00u, 0xFC01u, 0x7C00u, 0x0000u};
    Translated t(kPs50, 259, 1);
    ASSERT_EQ(t.translate(), SCM_OK);
    Outcome r;
    runOn(t, &r, {halfNan});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(std::isnan(scmBitsFloat_krv(r.r(0, 0))));
    EXPECT_TRUE(std::isnan(scmBitsFloat_krv(r.r(0, 1))));
    EXPECT_EQ(r.r(0, 1) >> 31, 1u);
}

TEST(ScmBitOps, ConditionalSwapOverItsOwnSources) {
    const u32 cond[4] = {0, 1, kOnes, 0};
    const u32 a[4] = {10, 11, 12, 13};
    const u32 b[4] = {20, 21, 22, 23};
    // swapc d0, d1, cond (r1), a (r2), b (r3): d0 = cond ? b : a, d1 = cond ? a : b.
    struct Case {
        const char* name;
        u32 d0, d1;
    } cases[] = {{"separate destinations", 0, 5}, {"destination 0 is source a", 2, 5},
                 {"destination 0 is b, destination 1 is a", 3, 2}};
    for (const Case& c : cases) {
        Translated t(kPs50, 270, 3);
        t.hir.dst[0].regNum = c.d0;
        t.hir.dst[1] = VSDESTINATION_tag{0, c.d1, SCM_HK_TEMP, 0xF, 0, 0, 0, 0};
        ASSERT_EQ(t.translate(), SCM_OK) << c.name;
        Outcome r;
        runOn(t, &r, {cond, a, b});
        ASSERT_TRUE(r.ok) << c.name << ": " << r.error;
        for (u32 k = 0; k < 4; ++k) {
            EXPECT_EQ(r.r(c.d0, k), cond[k] ? b[k] : a[k]) << c.name << " destination 0 channel " << k;
            EXPECT_EQ(r.r(c.d1, k), cond[k] ? a[k] : b[k]) << c.name << " destination 1 channel " << k;
        }
    }
}

// Every row of the bit operations and the extension opcodes: a destination
// the checks refuse and a sampler read refuse the instruction before any MIR;
// an operand that cannot be mapped ends the expansion at the step that reads
// or writes it, so nothing after it (the destination's write included) is
// emitted.
TEST(ScmBitOps, RefusedOperandsAndFailingSteps) {
    // checked: the sources the row's check covers (swapc's check, as its row
    // gives it, leaves source 2 to the worker); read: the sources the
    // expansion reads (pack's two halves take sources 0 and 1 only).
    struct Row {
        u32 opcode, sources, dsts, checked, read;
    } rows[] = {
        {258, 1, 1, 1, 1}, {259, 1, 1, 1, 1}, {260, 2, 2, 2, 2}, {261, 2, 2, 2, 2}, {262, 1, 1, 1, 1},
        {263, 1, 1, 1, 1}, {264, 1, 1, 1, 1}, {265, 1, 1, 1, 1}, {266, 3, 1, 3, 3}, {267, 3, 1, 3, 3},
        {268, 4, 1, 4, 4}, {269, 1, 1, 1, 1}, {270, 3, 2, 2, 3}, {643, 1, 1, 1, 1}, {644, 1, 1, 1, 1},
        {645, 1, 1, 1, 1}, {646, 2, 1, 2, 2}, {647, 3, 1, 3, 3}, {648, 2, 1, 2, 2}, {649, 3, 1, 3, 3},
        {651, 1, 1, 1, 1}, {652, 1, 1, 1, 1}, {653, 1, 1, 1, 1}, {654, 1, 1, 1, 1}, {655, 1, 1, 1, 1},
        {660, 2, 1, 2, 2}, {662, 3, 1, 3, 2}, {663, 2, 1, 2, 2}, {667, 2, 1, 2, 2}, {668, 2, 1, 2, 2},
        {669, 2, 1, 2, 2},
    };
    auto make = [](const Row& row) {
        auto t = std::make_unique<Translated>(kPs50, row.opcode, row.sources);
        if (row.dsts == 2)
            t->hir.dst[1] = VSDESTINATION_tag{0, 5, SCM_HK_TEMP, 0xF, 0, 0, 0, 0};
        return t;
    };
    auto writesR0 = [](const Translated& t) {
        for (MIR_INST_KRV* m : t.list())
            if ((m->opcode & SCM_EUA_DST) && m->dstKind == SCM_MK_R && m->dstReg < 4)
                return true;
        return false;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("opcode " + std::to_string(row.opcode));
        {
            auto t = make(row);
            ASSERT_EQ(t->translate(), SCM_OK);
            EXPECT_TRUE(writesR0(*t));
            EXPECT_EQ(t->kit.shader()->compileStatus & SCM_STATUS_NOT_BUILT, 0u);
        }
        {
            auto t = make(row);
            t->hir.dst[0].regKind = SCM_HK_INPUT;
            EXPECT_EQ(t->translate(), SCM_E_NOTSUPPORTED);
            EXPECT_TRUE(t->list().empty());
        }
        {
            auto t = make(row);
            t->hir.src[row.checked - 1].regKind = SCM_HK_SAMPLER;
            EXPECT_EQ(t->translate(), SCM_E_NOTSUPPORTED);
            EXPECT_TRUE(t->list().empty());
        }
        {
            // The last source read beyond the temporaries.
            auto t = make(row);
            t->hir.src[row.read - 1].regNum = 100000;
            EXPECT_EQ(t->translate(), SCM_E_NOTSUPPORTED);
            EXPECT_FALSE(writesR0(*t));
            EXPECT_EQ(t->kit.shader()->errorFlag, 1u);
        }
    }
    // A second destination that cannot be written ends the swap and the carry
    // forms before destination 0 is written.
    for (u32 opcode : {260u, 270u}) {
        Translated t(kPs50, opcode, opcode == 270 ? 3 : 2);
        t.hir.dst[1] = VSDESTINATION_tag{0, 100000, SCM_HK_TEMP, 0xF, 0, 0, 0, 0};
        EXPECT_EQ(t.translate(), SCM_E_NOTSUPPORTED) << opcode;
        EXPECT_FALSE(writesR0(t)) << opcode;
    }
    // A bit-field insert whose base cannot be read stops after the first SETSR.
    Translated bfi(kPs50, 268, 4);
    bfi.hir.src[3].regNum = 100000;
    EXPECT_EQ(bfi.translate(), SCM_E_NOTSUPPORTED);
    EXPECT_EQ(bfi.count(EU_OP_SETSR), 1u);
}
