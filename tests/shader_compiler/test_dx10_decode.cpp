// DX10/11 token decoding into HIR: operand decoding (indices, relative
// registers, modifiers, immediates), the front end's walk (custom data,
// extended opcode tokens, switch case chains), the declaration decoders and
// their tables, and the refusal of operands that do not fit.

#include <gtest/gtest.h>

#include <cstring>

#include "kit/hir_printer.h"
#include "kit/scm_test_kit.h"

using namespace scmkit;

namespace {

// Operand types and token opcodes of the format.
enum : uint32_t {
    // These values index the operand-type table checked in the first test, so T_CB = 8 reads its
    // ninth entry. The tests below pass types without a name here as plain numbers.
    T_TEMP = 0, T_INPUT = 1, T_OUTPUT = 2, T_XTEMP = 3, T_IMM32 = 4, T_IMM64 = 5, T_SAMPLER = 6, T_RESOURCE = 7,
    T_CB = 8, T_ICB = 9, T_LABEL = 10, T_DEPTH = 12, T_NULL = 13, T_FBODY = 17, T_UAV = 30, T_TGSM = 31,
};
enum : uint32_t {
    // These are the token stream's opcodes. The numbers in brackets in the expected listings are a
    // separate HIR numbering: OP_RET is 62 here, yet it prints as ret(190).
    OP_ADD = 0, OP_BREAK = 2, OP_CASE = 6, OP_DEFAULT = 10, OP_ENDSWITCH = 23, OP_LABEL = 44, OP_CUSTOMDATA = 53,
    OP_MOV = 54, OP_RESINFO = 61, OP_RET = 62, OP_SAMPLE = 69, OP_SWITCH = 76, OP_DCL_RESOURCE = 88,
    OP_DCL_CB = 89, OP_DCL_SAMPLER = 90, OP_DCL_INDEX_RANGE = 91, OP_DCL_INPUT = 95, OP_DCL_INPUT_SIV = 97,
    OP_DCL_INPUT_PS = 98, OP_DCL_OUTPUT = 101, OP_DCL_OUTPUT_SIV = 103, OP_DCL_TEMPS = 104, OP_DCL_XTEMP = 105,
    OP_HS_DECLS = 113, OP_HS_CP = 114, OP_HS_FORK = 115, OP_HS_JOIN = 116, OP_EMIT_STREAM = 117,
    OP_FCALL = 120, OP_DCL_STREAM = 143, OP_DCL_FBODY = 144, OP_DCL_FTABLE = 145, OP_DCL_INTERFACE = 146,
    OP_DCL_ICP_COUNT = 147, OP_DCL_OCP_COUNT = 148, OP_DCL_FORK_COUNT = 153, OP_DCL_THREAD_GROUP = 155,
    OP_DCL_UAV_TYPED = 156, OP_DCL_TGSM_RAW = 159, OP_DCL_TGSM_STRUCT = 160, OP_SYNC = 190,
};

// An operand token with index representations and the extended bit.
uint32_t opnd(uint32_t type, uint32_t comps, uint32_t mode, uint32_t bits, uint32_t dims, uint32_t r0 = 0,
              uint32_t r1 = 0, bool ext = false) {
    // The first index's representation sits in bits 22 to 24, the second's in bits 25 to 27, and
    // bit 31 announces an extended operand token. Representation 0 is a plain 32-bit immediate, 2
    // is a relative register alone, and 3 is an immediate followed by a relative register.
    return dx10Operand(type, comps, mode, bits, dims) | (r0 << 22) | (r1 << 25) | (ext ? 0x80000000u : 0u);
}
uint32_t reg4(uint32_t type, uint32_t mask = 15) { return opnd(type, 2, 0, mask, 1); }   // r#.mask
uint32_t swz(uint32_t type, uint32_t sw = 0xE4) { return opnd(type, 2, 1, sw, 1); }     // r#.swizzle
uint32_t sel(uint32_t type, uint32_t c) { return opnd(type, 2, 2, c, 1); }               // r#.c
// The low bits hold 1, which marks the extended token as an operand modifier, and the modifier
// value starts at bit 6. Negate (1) therefore gives 0x41.
uint32_t modifierToken(uint32_t m) { return 1u | (m << 6); }
const uint32_t kOne = 0x3F800000u;

// A decode context: a shader with its compile state, one HIR instruction and
// the instruction's tokens (decodeEnd at their end).
struct Ctx {
    explicit Ctx(uint32_t version = 0xFFFF0500u) : kit(version) {
        // The instruction comes from the shader's own free list, so it belongs to the kit and must
        // not be used after the kit is gone.
        h = scmGetHirInstFromFree_krv(kit.shader());
    }
    const uint32_t* src(const std::vector<uint32_t>& t, uint32_t slot) {
        // The tokens are copied into the member first because decodeEnd and the returned pointer
        // both point into that copy. A braced list passed by a test is already gone when the test
        // looks at the result.
        tokens = t;
        // decodeEnd is one past the last token and is the bound the decoder checks before it reads
        // an index or an immediate. The truncated operands in the refusal test depend on it being
        // exact.
        kit.shader()->decodeEnd = tokens.data() + tokens.size();
        return scmDecodeDX10Src_krv(tokens.data(), h, slot);
    }
    const uint32_t* dst(const std::vector<uint32_t>& t, uint32_t control = 0) {
        tokens = t;
        kit.shader()->decodeEnd = tokens.data() + tokens.size();
        // Only the first destination is decoded into. The control argument carries the
        // instruction's control bits, which is where saturate comes from.
        return scmDecodeDX10Dest_krv(tokens.data(), h, &h->dst[0], control);
    }
    // True when the decoder consumed every token given.
    bool srcEnds(const std::vector<uint32_t>& t, uint32_t slot) {
        const uint32_t* r = src(t, slot);
        // A decoder returns the address of the last token it consumed, not the one after it, hence
        // the size less one. A null return means the operand was refused.
        return r != nullptr && r == tokens.data() + tokens.size() - 1;
    }
    bool dstEnds(const std::vector<uint32_t>& t, uint32_t control = 0) {
        const uint32_t* r = dst(t, control);
        return r != nullptr && r == tokens.data() + tokens.size() - 1;
    }
    // The kit is declared before h because h is obtained from the kit's shader.
    MirKit kit;
    INSTR_DESCRIPTOR* h;
    std::vector<uint32_t> tokens;
};

// Copies the four selectors into a vector so that one EXPECT_EQ compares them all and prints both
// sides when they differ.
std::vector<uint32_t> swizzleOf(const VSSOURCE_tag& s) { return {s.swizzle[0], s.swizzle[1], s.swizzle[2], s.swizzle[3]}; }

// A program of instructions in a pixel shader 5.0 (or the given type).
Dx10Program ps5() { return Dx10Program(0, 5, 0); }

// Runs the decode and checks on every call that no block stays allocated and that the compile lock
// is released. Since the blocks are expected to be gone on return, inspect has to copy out the
// values a test wants and must not keep pointers.
DecodeOutcome decode(const std::vector<uint32_t>& t, const std::function<void(SCM_SHADER_INFO_KRV*)>& inspect = nullptr) {
    FakeCompilerInfo fake;
    DecodeOutcome o = decodeShader(&fake.ci, t, inspect);
    EXPECT_EQ(fake.liveBlocks(), 0u);
    EXPECT_TRUE(compileLockFree());
    return o;
}

// Refused by the decoder itself: the pre-scan passed, decoding did not finish.
void expectRefused(const std::vector<uint32_t>& t, const char* what) {
    FakeCompilerInfo fake;
    StageLog log;
    {
        ShaderObject sh(&fake.ci);
        EXPECT_EQ(compile(&fake.ci, t, sh.get()), SCM_E_NOTSUPPORTED) << what;
        // SCM_E_NOTSUPPORTED is also the result when a stage is absent, so this check shows that
        // the refusal came from a stage that ran.
        EXPECT_EQ(sh->absentStage, nullptr) << what;
        EXPECT_FALSE(log.stages.empty()) << what;
        // EXPECT_FALSE lets the function go on after a failure, and back() on an empty vector is
        // undefined, so the test is repeated as a guard.
        if (!log.stages.empty()) {
            EXPECT_EQ(log.stages.back(), "scmCodeGenHirForDX10_krv") << what;
        }
    }
    EXPECT_EQ(fake.liveBlocks(), 0u) << what;
    EXPECT_TRUE(compileLockFree()) << what;
}

}  // namespace

// ---------------------------------------------------------------------------
// The operand-type table.
// ---------------------------------------------------------------------------
TEST(ScmDx10Decode, OperandTypesMapToRegisterKinds) {
    // The index is the operand type and the value is the register kind. Entries 5 and 16 are 0,
    // the same as the temporary at index 0, so the kind taken from this table alone cannot tell
    // those types from a temporary.
    const uint8_t want[40] = {0,  1,  41, 42, 37, 0,  10, 3,  43, 44, 18, 45, 9,  46, 48, 47, 0,  64, 65, 66,
                              67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 88, 89};
    EXPECT_EQ(std::memcmp(scmConvertDX10TypeToStm, want, sizeof(want)), 0);
    Ctx c;
    // The table has 40 entries, so 40 is the first type outside it. 0xFF is the largest value the
    // operand token's 8-bit type field can hold. Both must be refused before the table is read.
    EXPECT_EQ(c.src({opnd(40, 2, 0, 15, 1), 0}, 0), nullptr);   // no register kind: refused
    EXPECT_EQ(c.src({opnd(0xFF, 2, 0, 15, 1), 0}, 0), nullptr);
}

// ---------------------------------------------------------------------------
// Sources.
// ---------------------------------------------------------------------------
TEST(ScmDx10Decode, SourceSwizzlesModifiersAndImmediates) {
    {
        Ctx c;   // cb1[4].zzzz
        // With two indices the first goes to index2 and the last to regNum. The swizzle 0xAA is 10
        // 10 10 10 in binary, which selects component 2 four times.
        ASSERT_TRUE(c.srcEnds({opnd(T_CB, 2, 1, 0xAA, 2), 1, 4}, 1));
        EXPECT_EQ(c.h->src[1].regKind, SCM_HK_CONSTANT_BUFFER);
        EXPECT_EQ(c.h->src[1].index2, 1u);
        EXPECT_EQ(c.h->src[1].regNum, 4u);
        EXPECT_EQ(swizzleOf(c.h->src[1]), (std::vector<uint32_t>{2, 2, 2, 2}));
        // The equality also shows that no bit other than that of the slot being filled has been
        // set.
        EXPECT_EQ(c.h->operandMask, SCM_OPMASK_SRC(1));
    }
    // Each token is decoded with register number 7. Selectors are two bits each, lowest first:
    // 0x1B is 00 01 10 11, so x reads 3, y reads 2, z reads 1 and w reads 0. For the mask 0x5 the
    // chosen components 0 and 2 are packed to the front and the last one is repeated.
    struct Mode {
        uint32_t token;
        std::vector<uint32_t> swizzle;
    } modes[] = {
        {opnd(T_TEMP, 2, 0, 0x5, 1), {0, 2, 2, 2}},   // mask xz: packed like a write mask
        {opnd(T_TEMP, 2, 0, 0x0, 1), {0, 1, 2, 3}},   // no mask: identity
        {opnd(T_TEMP, 2, 2, 3, 1), {3, 3, 3, 3}},     // select w
        {opnd(T_TEMP, 2, 1, 0x1B, 1), {3, 2, 1, 0}},  // wzyx
        {opnd(T_TEMP, 1, 0, 0, 1), {0, 0, 0, 0}},     // one component
        {opnd(T_TEMP, 2, 3, 0, 1), {0, 1, 2, 3}},     // mode 3
    };
    for (const Mode& m : modes) {
        Ctx c;
        ASSERT_TRUE(c.srcEnds({m.token, 7}, 0));
        EXPECT_EQ(swizzleOf(c.h->src[0]), m.swizzle) << std::hex << m.token;
        EXPECT_EQ(c.h->src[0].regNum, 7u);
    }
    // Bit 0 of the modifier negates and bit 1 takes the absolute value, so 3 does both. The row
    // with 0 shows that an extended token may be present and still change nothing.
    const struct {
        uint32_t modifier, want;
    } mods[] = {{1, SCM_SRCMOD_NEG}, {2, SCM_SRCMOD_ABS}, {3, SCM_SRCMOD_ABSNEG}, {0, SCM_SRCMOD_NONE}};
    for (const auto& m : mods) {
        Ctx c;
        // The extended token stands between the operand token and its index. If it were not
        // stepped over, its value would be read as the register number instead of the 2 behind it.
        ASSERT_TRUE(c.srcEnds({opnd(T_TEMP, 2, 1, 0xE4, 1, 0, 0, true), modifierToken(m.modifier), 2}, 0));
        EXPECT_EQ(c.h->src[0].modifier, m.want);
        EXPECT_EQ(c.h->src[0].regNum, 2u);
    }
    {
        Ctx c;   // l(1.0): one value in all four words
        // An immediate has no index dimensions; its values follow the operand token directly. The
        // one value is copied to all four words, so a later reader gets the same number whichever
        // component it picks.
        ASSERT_TRUE(c.srcEnds({opnd(T_IMM32, 1, 0, 0, 0), kOne}, 2));
        EXPECT_EQ(c.h->src[2].regKind, SCM_HK_IMMEDIATE);
        for (uint32_t k = 0; k < 4; ++k) {
            EXPECT_EQ(c.h->src[2].imm[k], kOne);
            EXPECT_EQ(c.h->src[2].swizzle[k], 0u);
        }
    }
    {
        Ctx c;   // l(1, 2, 3, 4)
        ASSERT_TRUE(c.srcEnds({opnd(T_IMM32, 2, 0, 0, 0), 1, 2, 3, 4}, 0));
        EXPECT_EQ(c.h->src[0].imm[3], 4u);
        EXPECT_EQ(swizzleOf(c.h->src[0]), (std::vector<uint32_t>{0, 1, 2, 3}));
    }
    {
        Ctx c;   // d(1.0, 2.0): four components are two doubles, four tokens
        // Each double is two tokens, low word first. 1.0 is 0x3FF00000 over 0 and 2.0 is
        // 0x40000000 over 0, so the high words land in imm[1] and imm[3].
        ASSERT_TRUE(c.srcEnds({opnd(T_IMM64, 2, 0, 0, 0), 0, 0x3FF00000u, 0, 0x40000000u}, 0));
        EXPECT_EQ(c.h->src[0].imm[1], 0x3FF00000u);
        EXPECT_EQ(c.h->src[0].imm[3], 0x40000000u);
    }
    {
        Ctx c;   // one component: one double
        // A single component still takes two tokens here, unlike the 32-bit form with its single
        // value. Stopping after one would leave the decoder in the middle of the operand.
        ASSERT_TRUE(c.srcEnds({opnd(T_IMM64, 1, 0, 0, 0), 0, 0x3FF00000u}, 0));
    }
}

// A relative register is a whole operand of its own and is stored in another entry of src. For
// source slot n the register of the last index goes to n + 5 and that of the first index to n +
// 10; a destination's register goes to slot 15.
TEST(ScmDx10Decode, RelativeIndicesGoToTheirSlots) {
    {
        Ctx c;   // x0[r1.x + 3]: array immediate, element immediate plus relative
        // Token order is the operand, array index 0, element offset 3, then the nested operand
        // r1.x with its own index 1. The offset stays in regNum and the register is added to it
        // when the shader runs.
        ASSERT_TRUE(c.srcEnds({opnd(T_XTEMP, 2, 1, 0xE4, 2, 0, 3), 0, 3, sel(T_TEMP, 0), 1}, 1));
        const VSSOURCE_tag& s = c.h->src[1];
        EXPECT_EQ(s.regKind, SCM_HK_INDEXABLE_TEMP);
        EXPECT_EQ(s.index2, 0u);
        EXPECT_EQ(s.regNum, 3u);
        EXPECT_EQ(s.relFlags, SCM_REL_RELATIVE | SCM_REL_REGNUM);
        // For source 1 this is slot 6.
        const VSSOURCE_tag& r = c.h->src[1 + SCM_HIR_SLOT_REL_LAST];
        EXPECT_EQ(r.regKind, SCM_HK_TEMP);
        EXPECT_EQ(r.regNum, 1u);
        EXPECT_EQ(swizzleOf(r), (std::vector<uint32_t>{0, 0, 0, 0}));
        EXPECT_EQ(c.h->operandMask, SCM_OPMASK_SRC(1));   // the relative slot sets no operand bit
    }
    {
        Ctx c;   // cb[r2.y + 1][5]: the first index relative
        // Representation 3 is on the first index this time. The nested operand with its index 2
        // must be consumed in full before the second index, 5, is read; otherwise 5 would not end
        // up in regNum.
        ASSERT_TRUE(c.srcEnds({opnd(T_CB, 2, 1, 0xE4, 2, 3, 0), 1, sel(T_TEMP, 1), 2, 5}, 0));
        const VSSOURCE_tag& s = c.h->src[0];
        EXPECT_EQ(s.index2, 1u);
        EXPECT_EQ(s.regNum, 5u);
        EXPECT_EQ(s.relFlags, SCM_REL_RELATIVE | SCM_REL_FIRST_INDEX);
        EXPECT_EQ(c.h->src[SCM_HIR_SLOT_REL_FIRST].regNum, 2u);
        EXPECT_EQ(c.h->src[SCM_HIR_SLOT_REL_FIRST].swizzle[0], 1u);
    }
    {
        Ctx c;   // v[r0.x]: one dimension, relative only
        // Representation 2 has no immediate token, so regNum stays 0 and the nested operand
        // follows at once. Its register is stored in slot 2 + 5 = 7.
        ASSERT_TRUE(c.srcEnds({opnd(T_INPUT, 2, 1, 0xE4, 1, 2), sel(T_TEMP, 0), 0}, 2));
        EXPECT_EQ(c.h->src[2].regNum, 0u);
        EXPECT_EQ(c.h->src[2].relFlags, SCM_REL_RELATIVE | SCM_REL_REGNUM);
        EXPECT_EQ(c.h->src[7].regKind, SCM_HK_TEMP);
    }
    {
        Ctx c(0xFFFD0400u);   // geometry shader v[2][3]: vertex then register
        // The vertex number takes the place that the buffer number has in a constant-buffer
        // operand: the first index always goes to index2 when there are two.
        ASSERT_TRUE(c.srcEnds({opnd(T_INPUT, 2, 1, 0xE4, 2), 2, 3}, 0));
        EXPECT_EQ(c.h->src[0].index2, 2u);
        EXPECT_EQ(c.h->src[0].regNum, 3u);
    }
    {
        Ctx c;   // a relative register whose own index is relative: slot 0 -> 5 -> 10
        // This reads v[x0[r4.x]]. Each level adds 5 to the slot, and slot 10 is free for r4 only
        // because the outer operand has one index; with two, its first-index register would want
        // the same slot.
        ASSERT_TRUE(c.srcEnds({opnd(T_INPUT, 2, 1, 0xE4, 1, 2), opnd(T_XTEMP, 1, 2, 0, 2, 0, 2), 0, sel(T_TEMP, 0), 4}, 0));
        EXPECT_EQ(c.h->src[5].regKind, SCM_HK_INDEXABLE_TEMP);
        EXPECT_EQ(c.h->src[10].regNum, 4u);
    }
}

// A refusal is a null return. Some cases end before the operand is complete and test the bound;
// others have enough tokens and are refused for their form, such as a third index, or for their
// slot.
TEST(ScmDx10Decode, OperandsThatDoNotDecodeAreRefused) {
    struct Case {
        const char* what;
        std::vector<uint32_t> tokens;
        uint32_t slot;
    } cases[] = {
        {"index past the instruction", {opnd(T_TEMP, 2, 1, 0xE4, 1)}, 0},
        {"second index missing", {opnd(T_CB, 2, 1, 0xE4, 2), 1}, 0},
        {"immediate values missing", {opnd(T_IMM32, 2, 0, 0, 0), 1, 2, 3}, 0},
        {"extended operand token missing", {opnd(T_TEMP, 2, 1, 0xE4, 1, 0, 0, true)}, 0},
        {"64-bit index", {opnd(T_TEMP, 2, 1, 0xE4, 1, 1), 0, 0}, 0},
        {"index representation 5", {opnd(T_TEMP, 2, 1, 0xE4, 1, 5), 0, 0}, 0},
        {"third index", {opnd(T_TEMP, 2, 1, 0xE4, 3), 0, 0, 0}, 0},
        {"relative register missing", {opnd(T_INPUT, 2, 1, 0xE4, 1, 2)}, 0},
        // Slot 11's first-index register would be slot 21: no slot is left.
        {"relative inside a relative slot", {opnd(T_CB, 2, 1, 0xE4, 2, 2, 0), sel(T_TEMP, 0), 0, 1}, 11},
        {"slot beyond the table", {opnd(T_TEMP, 2, 1, 0xE4, 1), 0}, 16},
    };
    // A fresh context for each case keeps a partly filled instruction from one refusal out of the
    // next.
    for (const Case& k : cases) {
        Ctx c;
        EXPECT_EQ(c.src(k.tokens, k.slot), nullptr) << k.what;
    }
    Ctx c;
    EXPECT_EQ(c.dst({opnd(T_IMM32, 1, 0, 0, 0), 1}), nullptr);   // an immediate is no destination
    // A null token pointer is refused too, so the null result of one decode can be passed on as
    // the start of the next.
    EXPECT_EQ(scmDecodeDX10Src_krv(nullptr, c.h, 0), nullptr);
}

// ---------------------------------------------------------------------------
// Destinations.
// ---------------------------------------------------------------------------
TEST(ScmDx10Decode, DestinationMasksModifiersAndRelativeRegisters) {
    // The write mask has one bit per component, x lowest: mask 0x6 is yz, and selecting component
    // 2 gives 1 << 2 = 0x4. Control bit 2 asks for saturate, and bits 3 and 4 together give
    // centroid and partial precision.
    struct Case {
        uint32_t token, control, mask, resultMod;
    } cases[] = {
        {reg4(T_TEMP, 0x6), 0, 0x6, 0},
        {opnd(T_TEMP, 2, 2, 2, 1), 0, 0x4, 0},          // select z
        {opnd(T_TEMP, 2, 1, 0xE4, 1), 0, 0xF, 0},       // swizzle mode writes all
        {opnd(T_TEMP, 1, 0, 0, 1), 0, 0x1, 0},          // one component
        {opnd(T_DEPTH, 2, 0, 0xF, 0), 0, 0x1, 0},       // depth is scalar
        {reg4(T_TEMP), 1u << 2, 0xF, SCM_RESMOD_SATURATE},
        {reg4(T_TEMP), (1u << 3) | (1u << 4), 0xF, SCM_RESMOD_CENTROID | SCM_RESMOD_PARTIAL},
    };
    for (const Case& k : cases) {
        Ctx c;
        std::vector<uint32_t> t = {k.token};
        // Bits 20 and 21 hold the number of index dimensions. The depth operand has none, so
        // adding a register number to it would leave a token over and dstEnds would fail.
        if ((k.token >> 20) & 3u)
            t.push_back(3);
        ASSERT_TRUE(c.dstEnds(t, k.control)) << std::hex << k.token;
        EXPECT_EQ(c.h->dst[0].writeMask, k.mask) << std::hex << k.token;
        EXPECT_EQ(c.h->dst[0].resultMod, k.resultMod) << std::hex << k.token;
        EXPECT_EQ(c.h->operandMask, SCM_OPMASK_DST0);
    }
    {
        Ctx c;   // o[r3.x + 2]: the relative register goes to slot 15; a modifier token is stepped over
        // The representation 3 and the extended bit are set by hand because reg4 builds only plain
        // operands. The order is operand, modifier token, offset 2, nested r3.x, so a decoder that
        // did not step over the modifier would read it as the offset.
        ASSERT_TRUE(c.dstEnds({reg4(T_OUTPUT) | (3u << 22) | 0x80000000u, modifierToken(1), 2, sel(T_TEMP, 0), 3}));
        EXPECT_EQ(c.h->dst[0].regNum, 2u);
        EXPECT_EQ(c.h->dst[0].relative, 1u);
        EXPECT_EQ(c.h->src[SCM_HIR_SLOT_REL_DST].regNum, 3u);
        EXPECT_EQ(c.h->operandMask, SCM_OPMASK_DST0);
    }
    {
        Ctx c;   // x1[5]: array index and element
        // A destination keeps the array number in arrayIndex, where a source uses index2. The
        // element is in regNum for both.
        ASSERT_TRUE(c.dstEnds({opnd(T_XTEMP, 2, 0, 0xF, 2), 1, 5}));
        EXPECT_EQ(c.h->dst[0].arrayIndex, 1u);
        EXPECT_EQ(c.h->dst[0].regNum, 5u);
    }
}

// ---------------------------------------------------------------------------
// The front end.
// ---------------------------------------------------------------------------
TEST(ScmDx10Decode, EmptyProgramBecomesOneReturn) {
    // A program without instructions still yields one HIR instruction, a return, so the list
    // handed on is not empty.
    DecodeOutcome o = decode(ps5().finish());
    ASSERT_TRUE(o.decoded);
    EXPECT_EQ(o.hirCount, 1u);
    EXPECT_NE(o.listing.find("ret(190)"), std::string::npos) << o.listing;
    // Comment blocks alone make no instruction: the program is empty as well.
    o = decode(ps5().raw({OP_CUSTOMDATA, 3, 0x1234}).finish());
    ASSERT_TRUE(o.decoded);
    EXPECT_EQ(o.hirCount, 1u);
    EXPECT_NE(o.listing.find("ret(190)"), std::string::npos) << o.listing;
}

// The data class sits in bits 11 and up of the opcode token, and the second token is the block's
// whole length including these two header tokens. Class 0 is a comment and class 3 the immediate
// constant buffer.
TEST(ScmDx10Decode, CustomDataBlocksAndTheImmediateConstantBuffer) {
    std::vector<uint32_t> t = ps5()
                                  .raw({OP_CUSTOMDATA | (0u << 11), 4, 0xAAAA, 0xBBBB})   // a comment block
                                  .raw({OP_CUSTOMDATA | (3u << 11), 10, 1, 2, 3, 4, 5, 6, 7, 8})
                                  .op(OP_MOV, {reg4(T_TEMP), 0, swz(T_ICB), 1})
                                  .op(OP_RET)
                                  .finish();
    uint32_t vec4 = 0, first = 0;
    DecodeOutcome o = decode(t, [&](SCM_SHADER_INFO_KRV* sh) {
        // The buffer's data is reachable only while the shader information is alive, so its size
        // and first word are copied out here. The null check makes absent data show up as a failed
        // comparison and not as a crash.
        vec4 = sh->compileState->icbVec4Count;
        first = sh->compileState->icbData != nullptr ? sh->compileState->icbData[0] : 0;
    });
    ASSERT_TRUE(o.decoded) << o.listing;
    // The three are the constant-buffer block, the mov and the ret.
    EXPECT_EQ(o.hirCount, 3u);   // the comment block makes no instruction
    // A block length of 10 less 2 header tokens leaves 8 values, which is two four-component
    // vectors. The mov above reads icb[1], the last of them.
    EXPECT_EQ(vec4, 2u);
    EXPECT_EQ(first, 1u);
    EXPECT_NE(o.listing.find("customdata(181) data=3:8"), std::string::npos) << o.listing;
    EXPECT_NE(o.listing.find("s0=icb[1].xyzw"), std::string::npos) << o.listing;
}

// Extended tokens form a chain: the opcode token's top bit announces the first, and each one's top
// bit announces another. The low bits tell the kind: 1 for sample controls, 2 for the resource
// dimension, 3 for the return types.
TEST(ScmDx10Decode, ExtendedOpcodeTokens) {
    // Each offset is a 4-bit two's complement field, at bits 9, 13 and 17, so -1 is written as
    // 0xF.
    const uint32_t sampleControls = 1u | (0xFu << 9) | (2u << 13) | (0u << 17);   // offsets (-1, 2, 0)
    const uint32_t dimension = 2u | (3u << 6) | 0x80000000u;                      // 2-D, more follow
    // The last token of the chain leaves the top bit clear, so the next token is read as the
    // destination operand. Four 4-bit types start at bit 6, one for each component.
    const uint32_t returnType = 3u | (5u << 6) | (5u << 10) | (5u << 14) | (5u << 18);
    std::vector<uint32_t> t = ps5()
                                  .op(OP_DCL_SAMPLER, {opnd(T_SAMPLER, 0, 0, 0, 1), 0})
                                  .op(OP_DCL_RESOURCE, {opnd(T_RESOURCE, 0, 0, 0, 1), 0, 0x5555}, 3)
                                  .op(OP_SAMPLE,
                                      {sampleControls | 0x80000000u, dimension, returnType, reg4(T_TEMP), 0,
                                       swz(T_TEMP), 1, swz(T_RESOURCE), 0, opnd(T_SAMPLER, 0, 0, 0, 1), 0},
                                      0, true)
                                  .op(OP_MOV, {reg4(T_TEMP), 2, swz(T_TEMP), 0})
                                  .op(OP_RET)
                                  .finish();
    // movOffsets starts at 1 because 0 is the expected result; if the inspection did not run, the
    // check below would fail.
    uint32_t offsets = 0, dim = 0, flags = 0, rt = 0, movOffsets = 1;
    DecodeOutcome o = decode(t, [&](SCM_SHADER_INFO_KRV* sh) {
        std::vector<const INSTR_DESCRIPTOR*> l = hirList(sh);
        // The two declarations are instructions 0 and 1, so the sample is at 2 and the mov at 3.
        const INSTR_DESCRIPTOR* s = l[2];
        offsets = s->dst[0].spare;
        dim = s->resourceDim;
        flags = s->instFlags;
        rt = s->returnTypes[0] | (s->returnTypes[3] << 4);
        movOffsets = l[3]->dst[0].spare;
    });
    ASSERT_TRUE(o.decoded) << o.listing;
    // The offsets are packed four bits each, the first one lowest: 0xF for -1, then 2, then 0,
    // which gives 0x02F.
    EXPECT_EQ(offsets, 0x02Fu);
    EXPECT_EQ(dim, 3u);
    EXPECT_TRUE(flags & SCM_HIRF_RESOURCE_DIM);
    // The first and last components are combined into one number, so 0x55 shows that both ends of
    // the four return types were filled.
    EXPECT_EQ(rt, 0x55u);
    EXPECT_EQ(movOffsets, 0u);   // no sample-controls token: no offsets
    EXPECT_NE(o.listing.find("sample(197) d0=r0.xyzw s0=r1.xyzw s1=t0.xyzw s2=s0.xyzw texel=0x2f rdim=3 rtype=5555"), std::string::npos) << o.listing;
}

// The same control field of the opcode token means different things for different opcodes. For
// resinfo the value 2 is the return type, while for add its bit 2 is saturate and ends up on the
// destination.
TEST(ScmDx10Decode, ResinfoReturnTypeAndControlBits) {
    std::vector<uint32_t> t = ps5()
                                  .op(OP_RESINFO, {reg4(T_TEMP), 0, opnd(T_IMM32, 1, 0, 0, 0), 0, swz(T_RESOURCE), 0}, 2)
                                  .op(OP_ADD, {reg4(T_TEMP), 0, swz(T_TEMP), 1, swz(T_TEMP), 2}, 1u << 2)
                                  .op(OP_RET)
                                  .finish();
    uint32_t ret = 0, mod = 0;
    DecodeOutcome o = decode(t, [&](SCM_SHADER_INFO_KRV* sh) {
        std::vector<const INSTR_DESCRIPTOR*> l = hirList(sh);
        ret = l[0]->resinfoReturn;
        mod = l[1]->dst[0].resultMod;
    });
    ASSERT_TRUE(o.decoded) << o.listing;
    EXPECT_EQ(ret, 2u);
    EXPECT_EQ(mod, SCM_RESMOD_SATURATE);
}

// A switch collects the positions of its own cases in the instruction list, so the decoder has to
// keep a stack of open switches.
TEST(ScmDx10Decode, SwitchCaseChains) {
    // Builds the operand of a CASE: a one-component immediate, which takes two tokens.
    auto cs = [](uint32_t v) { return std::vector<uint32_t>{opnd(T_IMM32, 1, 0, 0, 0), v}; };
    Dx10Program p = ps5();
    p.op(OP_SWITCH, {sel(T_TEMP, 0), 0})
        .op(OP_CASE, cs(1))
        .op(OP_SWITCH, {sel(T_TEMP, 1), 0})   // nested: its cases are its own
        .op(OP_CASE, cs(7))
        .op(OP_BREAK)
        .op(OP_ENDSWITCH)
        .op(OP_BREAK)
        .op(OP_CASE, cs(2))
        .op(OP_CASE, cs(3))
        .op(OP_DEFAULT)
        .op(OP_BREAK)
        .op(OP_ENDSWITCH)
        .op(OP_RET);
    DecodeOutcome o = decode(p.finish());
    ASSERT_TRUE(o.decoded) << o.listing;
    // The numbers are positions in the HIR list, not case values. The outer switch is 0 and its
    // case 1 is at 1; the nested switch takes 2 to 5 and the break is 6, so cases 2 and 3 are at 7
    // and 8. The default at 9 is not in the chain.
    EXPECT_NE(o.listing.find("   0 switch(204) s0=r0.xxxx cases=[1,7,8]"), std::string::npos) << o.listing;
    EXPECT_NE(o.listing.find("   2 switch(204) s0=r0.yyyy cases=[3]"), std::string::npos) << o.listing;
    EXPECT_NE(o.listing.find("   1 case(134) s0=l(0x1,0x1,0x1,0x1)"), std::string::npos) << o.listing;

    // 65 open SWITCHes decode; a 66th is refused.
    for (uint32_t depth : {65u, 66u}) {
        Dx10Program q = ps5();
        for (uint32_t i = 0; i < depth; ++i)
            q.op(OP_SWITCH, {sel(T_TEMP, 0), 0});
        // Each switch is closed again, so the two programs differ only in depth and the refusal
        // cannot come from an unclosed switch.
        for (uint32_t i = 0; i < depth; ++i)
            q.op(OP_ENDSWITCH);
        q.op(OP_RET);
        if (depth == 65)
            EXPECT_TRUE(decode(q.finish()).decoded);
        else
            expectRefused(q.finish(), "66 nested switches");
    }
    // Both programs act on an empty switch stack: CASE needs an entry to add itself to, and
    // ENDSWITCH one to remove.
    expectRefused(ps5().op(OP_CASE, cs(1)).op(OP_RET).finish(), "CASE outside a SWITCH");
    expectRefused(ps5().op(OP_ENDSWITCH).op(OP_RET).finish(), "ENDSWITCH without SWITCH");
}

TEST(ScmDx10Decode, DecodersStayInsideTheirInstruction) {
    // Each instruction's length leaves out its last operand token: the decoder
    // would have to read the next instruction's opcode token. Refused.
    struct Case {
        // The rest holds the operands less the last token. The length in the opcode token matches
        // what is given, so the stream is well formed for the pre-scan and only the operand
        // decoder can notice the shortage.
        const char* what;
        uint32_t opcode;
        std::vector<uint32_t> rest;
    } cases[] = {
        {"add", OP_ADD, {reg4(T_TEMP), 0, swz(T_TEMP), 1, swz(T_TEMP)}},
        {"dcl_temps", OP_DCL_TEMPS, {}},
        {"dcl_resource", OP_DCL_RESOURCE, {opnd(T_RESOURCE, 0, 0, 0, 1), 0}},
        {"dcl_indexableTemp", OP_DCL_XTEMP, {0}},
        {"dcl_function_table", OP_DCL_FTABLE, {0, 2, 0}},
        {"emit_stream", OP_EMIT_STREAM, {opnd(16, 0, 0, 0, 1)}},
    };
    for (const Case& k : cases) {
        // fb0 is declared first so that the function table is refused for its short body list and
        // not for naming an undeclared body. The table asks for two bodies but gives one.
        std::vector<uint32_t> t = Dx10Program(0, 5, 0).op(OP_DCL_FBODY, {0}).op(k.opcode, k.rest).op(OP_RET).finish();
        expectRefused(t, k.what);
    }
    // The same instructions with their operands complete decode.
    std::vector<uint32_t> ok = Dx10Program(2, 5, 0)
                                   .op(OP_DCL_FBODY, {0})
                                   .op(OP_ADD, {reg4(T_TEMP), 0, swz(T_TEMP), 1, swz(T_TEMP), 2})
                                   .op(OP_DCL_TEMPS, {3})
                                   .op(OP_DCL_FTABLE, {0, 2, 0, 0})
                                   .op(OP_EMIT_STREAM, {opnd(16, 0, 0, 0, 1), 0})
                                   .op(OP_RET)
                                   .finish();
    // Here ft0 lists fb0 twice, so a repeated body in one table is accepted.
    EXPECT_TRUE(decode(ok).decoded);
}

TEST(ScmDx10Decode, DoublePrecisionProgramsDecodeAndTheDoubleCheckRefusesThem) {
    // dmov r0.xyzw, d(1.0, 2.0); dmovc r1.xyzw, r0.xyzw, d(1.0, 2.0), d(2.0, 1.0); ret
    const uint32_t dmov = 199, dmovc = 200;
    // An operand token followed by its four value tokens. Appending such an array to an operand
    // list adds one complete 64-bit immediate.
    const uint32_t d12[] = {opnd(T_IMM64, 2, 0, 0, 0), 0, 0x3FF00000u, 0, 0x40000000u};
    const uint32_t d21[] = {opnd(T_IMM64, 2, 0, 0, 0), 0, 0x40000000u, 0, 0x3FF00000u};
    std::vector<uint32_t> movOps = {reg4(T_TEMP), 0};
    movOps.insert(movOps.end(), std::begin(d12), std::end(d12));
    std::vector<uint32_t> movcOps = {reg4(T_TEMP), 1, swz(T_TEMP), 0};
    movcOps.insert(movcOps.end(), std::begin(d12), std::end(d12));
    movcOps.insert(movcOps.end(), std::begin(d21), std::end(d21));
    std::vector<uint32_t> t = ps5().op(dmov, movOps).op(dmovc, movcOps).op(OP_RET).finish();
    uint32_t last = 0;
    DecodeOutcome o = decode(t, [&](SCM_SHADER_INFO_KRV* sh) {
        std::vector<const INSTR_DESCRIPTOR*> l = hirList(sh);
        // The size check guards the indexing. If the list has another length, last stays 0 and the
        // comparison below fails. dmovc has r0 as source 0 and the two immediates as sources 1 and
        // 2, so src[2].imm[1] is the high word of 2.0.
        if (l.size() == 3) last = l[1]->src[2].imm[1];
    });
    ASSERT_TRUE(o.decoded) << o.listing;
    EXPECT_EQ(o.hirCount, 3u);
    EXPECT_NE(o.listing.find("dmov(327)"), std::string::npos) << o.listing;
    EXPECT_NE(o.listing.find("dmovc(328)"), std::string::npos) << o.listing;
    EXPECT_NE(o.listing.find("ret(190)"), std::string::npos) << o.listing;
    EXPECT_EQ(last, 0x40000000u);   // the second immediate of dmovc is its own

    // Compiled on to MIR generation (the stages between that are not built
    // taken over): the double-precision check refuses the first dmov.
    FakeCompilerInfo fake;
    {
        ShaderObject sh(&fake.ci);
        StageLog log;
        // The stages named here are let through by the log so that the compile reaches MIR
        // generation. A new stage in between would have to be added, or the last logged stage
        // would no longer be the expected one.
        log.pass = {"scmBuildHIRBasicBlocks_krv", "scmICBOpt_krv", "scmSqrtDivOpt_krv", "scmFloatLoopCounterOpt_krv",
                    "scmPreTransformForScalarOpt_krv", "scmTransformMULDPOpt_krv"};
        // The same tokens that decoded above are refused here, so decoding a double-precision
        // instruction does not mean that the compile accepts it.
        EXPECT_EQ(compile(&fake.ci, t, sh.get()), SCM_E_NOTSUPPORTED);
        ASSERT_FALSE(log.stages.empty());
        EXPECT_EQ(log.stages.back(), "scmCodeGenMirFromHir_krv");
        EXPECT_EQ(sh->absentStage, nullptr);   // refused by the check, not by a missing stage
        EXPECT_EQ(sh->errorFlag, 0u);
    }
    EXPECT_EQ(fake.liveBlocks(), 0u);
    EXPECT_TRUE(compileLockFree());
}

TEST(ScmDx10Decode, TheFrontEndChecksWhatThePreScanChecks) {
    // Called directly (without the pre-scan in front): zero lengths and
    // custom data running past the program are refused, not looped over.
    struct Case {
        // Each stream starts with the version token 0x50 (pixel shader 5.0) and the program length
        // in tokens. An instruction's length is in bits 24 and up: a length of 3 at position 2
        // would end at 5 in a program of 4.
        const char* what;
        std::vector<uint32_t> tokens;
    } cases[] = {
        {"instruction of length 0", {0x50, 4, OP_MOV, 0}},
        {"instruction past the program", {0x50, 4, OP_RET | (3u << 24), 0}},
        {"custom data past the program", {0x50, 4, OP_CUSTOMDATA | (3u << 11), 9}},
        {"custom data shorter than its header", {0x50, 4, OP_CUSTOMDATA, 1}},
        {"custom data without its length", {0x50, 3, OP_CUSTOMDATA}},
        {"length beyond the stream", {0x50, 9, OP_RET | (1u << 24)}},
        {"opcode without a row", {0x50, 3, 0x7FFu | (1u << 24)}},
    };
    for (const Case& k : cases) {
        MirKit kit(0xFFFF0500u);
        // The token pointer and count are set by hand because no compile does it here. The count
        // is what exposes a header that claims 9 tokens when only 3 exist.
        kit.shader()->tokens = k.tokens.data();
        kit.shader()->tokenCount = static_cast<uint32_t>(k.tokens.size());
        EXPECT_EQ(scmCodeGenHirForDX10_krv(kit.ci(), kit.shader(), k.tokens.data()), SCM_E_NOTSUPPORTED) << k.what;
        // After a refusal the bound is back to null, so the shader keeps no pointer into the token
        // stream.
        EXPECT_EQ(kit.shader()->decodeEnd, nullptr) << k.what;
    }
}

// ---------------------------------------------------------------------------
// Declarations and the tables they fill.
// ---------------------------------------------------------------------------
TEST(ScmDx10Decode, DeclarationValues) {
    std::vector<uint32_t> t = Dx10Program(3, 5, 0)   // hull shader
                                  .op(OP_HS_DECLS)
                                  .op(OP_DCL_ICP_COUNT, {}, 3)
                                  .op(OP_DCL_OCP_COUNT, {}, 4)
                                  .op(OP_HS_CP)
                                  .op(OP_DCL_OUTPUT, {reg4(T_OUTPUT), 5})
                                  .op(OP_HS_FORK)
                                  .op(OP_DCL_FORK_COUNT, {4})
                                  .op(OP_DCL_OUTPUT_SIV, {reg4(T_OUTPUT, 1), 2, 11})
                                  .op(OP_HS_JOIN)
                                  .op(OP_RET)
                                  .finish();
    // The values are read after the whole program is decoded, so phase shows the last phase marker
    // and the two maxima show what was gathered along the way.
    uint32_t hsInfo = 0, cpMax = 0, pcMax = 0, phase = 0, fork = 0;
    DecodeOutcome o = decode(t, [&](SCM_SHADER_INFO_KRV* sh) {
        hsInfo = sh->hsInfo;
        cpMax = sh->compileState->hsCpOutputMax;
        pcMax = sh->compileState->hsPcOutputMax;
        phase = sh->compileState->hsPhase;
        fork = sh->compileState->forkInstanceCount;
    });
    ASSERT_TRUE(o.decoded) << o.listing;
    // The input control point count is in the low bits and the output count starts at bit 6: 3 + 4
    // * 64 = 259.
    EXPECT_EQ(hsInfo, 3u | (4u << 6));
    // The highest output register is tracked separately for each kind of phase. o5 is declared in
    // the control point phase and o2 in the fork phase, so neither declaration raises the other's
    // maximum.
    EXPECT_EQ(cpMax, 5u);
    EXPECT_EQ(pcMax, 2u);
    EXPECT_EQ(phase, 4u);
    EXPECT_EQ(fork, 4u);   // the join marker clears only the join count
    // The system-value name, 11, is kept in the second word of the first immediate and prints as
    // 0xb.
    EXPECT_NE(o.listing.find("dcl_output_siv(231) d0=o2.x imm0=(0x0,0xb,0x0,0x0)"), std::string::npos) << o.listing;

    std::vector<uint32_t> c = Dx10Program(5, 5, 0)   // compute shader
                                  .op(OP_DCL_THREAD_GROUP, {8, 4, 1})
                                  .op(OP_DCL_TGSM_RAW, {opnd(T_TGSM, 0, 0, 0, 1), 37, 64})
                                  .op(OP_DCL_TGSM_STRUCT, {opnd(T_TGSM, 0, 0, 0, 1), 2, 16, 8})
                                  .op(OP_DCL_UAV_TYPED, {opnd(T_UAV, 0, 0, 0, 1), 1, 0x5432}, 3)
                                  .op(OP_SYNC, {}, 0xB)
                                  .op(OP_RET)
                                  .finish();
    uint32_t capacity = 0;
    o = decode(c, [&](SCM_SHADER_INFO_KRV* sh) { capacity = sh->smSlotCapacity; });
    ASSERT_TRUE(o.decoded) << o.listing;
    // Register 37 needs at least 38 entries; 32 is too few, so the capacity becomes 48. Declaring
    // register 2 afterwards does not shrink it.
    EXPECT_EQ(capacity, 48u);   // grown to hold register 37, in steps of 16
    // Each thread group size gets an immediate of its own and uses only its first word, so 8, 4
    // and 1 are in imm0, imm1 and imm2.
    EXPECT_NE(o.listing.find("dcl_thread_group(283) imm0=(0x8,0x0,0x0,0x0) imm1=(0x4,0x0,0x0,0x0) imm2=(0x1,"),
              std::string::npos)
        << o.listing;
    // The dimension 3 and the raw return-type token are both kept in imm0. The token is unpacked
    // from its lowest four bits up, so 0x5432 prints as 2345.
    EXPECT_NE(o.listing.find("dcl_uav_typed(284) ctl=0x3 d0=u1.none imm0=(0x3,0x5432,0x0,0x0) rtype=2345"),
              std::string::npos)
        << o.listing;
    // The sync flags are stored twice: as the control value and in the destination field that
    // holds the texel offsets of a sample.
    EXPECT_NE(o.listing.find("sync(318) ctl=0xb texel=0xb"), std::string::npos) << o.listing;
}

TEST(ScmDx10Decode, IndexableTemporariesAndTheirUses) {
    // Array xi is declared with 4 + i elements of four components, so each array has its own size
    // and a record mixed up with another would show.
    Dx10Program p = ps5();
    for (uint32_t i = 0; i < 20; ++i)   // more records than the first block holds
        p.op(OP_DCL_XTEMP, {i, 4 + i, 4});
    // Writes x19[r1.x + 22]. x19 has 4 + 19 = 23 elements, so 22 is the largest offset that fits;
    // only this immediate part is known when decoding.
    p.op(OP_MOV, {opnd(T_XTEMP, 2, 0, 0xF, 2, 0, 3), 19, 22, sel(T_TEMP, 0), 1, swz(T_TEMP), 0});
    // Element 5 is the last one of x2, which has 4 + 2 = 6 elements.
    p.op(OP_MOV, {reg4(T_TEMP), 0, opnd(T_XTEMP, 2, 1, 0xE4, 2), 2, 5});
    p.op(OP_RET);
    uint32_t count = 0, id = 0, size = 0;
    DecodeOutcome o = decode(p.finish(), [&](SCM_SHADER_INFO_KRV* sh) {
        // Reads the twentieth record, which is past the first block, so it also shows that growing
        // the list kept the records in order.
        count = sh->compileState->xSharpCount;
        id = sh->compileState->xSharpInfo[19].arrayId;
        size = sh->compileState->xSharpInfo[19].regCount;
    });
    ASSERT_TRUE(o.decoded) << o.listing;
    EXPECT_EQ(count, 20u);
    EXPECT_EQ(id, 19u);
    EXPECT_EQ(size, 23u);
    EXPECT_NE(o.listing.find("mov(182) d0=x19[r1.x + 22].xyzw"), std::string::npos) << o.listing;

    // Elements beyond the declared size and undeclared arrays are refused.
    EXPECT_TRUE(decode(ps5().op(OP_DCL_XTEMP, {0, 4, 4})
                           .op(OP_MOV, {reg4(T_TEMP), 0, opnd(T_XTEMP, 2, 1, 0xE4, 2), 0, 3})
                           .op(OP_RET)
                           .finish())
                    .decoded);
    // The only difference from the program accepted above is element 4 in place of 3: with four
    // elements the valid range is 0 to 3.
    expectRefused(ps5().op(OP_DCL_XTEMP, {0, 4, 4})
                      .op(OP_MOV, {reg4(T_TEMP), 0, opnd(T_XTEMP, 2, 1, 0xE4, 2), 0, 4})
                      .op(OP_RET)
                      .finish(),
                  "element 4 of x0[4]");
    expectRefused(ps5().op(OP_MOV, {reg4(T_TEMP), 0, opnd(T_XTEMP, 2, 1, 0xE4, 2), 1, 0}).op(OP_RET).finish(),
                  "undeclared x1");
}

// Function tables chain their bodies and interfaces chain their tables through index links, and
// every interface gets its own range of call slots. An interface declaration holds its index, its
// call sites, the array size (high half) with the table count (low half), and the table indices.
TEST(ScmDx10Decode, ClassLinkageTables) {
    // fb0..fb3, ft0 = {fb1, fb3}, ft1 = {fb2}, fp0[2] (call sites 3) with
    // tables ft0, ft1, then fp2 with one call site.
    std::vector<uint32_t> t = ps5()
                                  .op(OP_DCL_FBODY, {0})
                                  .op(OP_DCL_FBODY, {1})
                                  .op(OP_DCL_FBODY, {2})
                                  .op(OP_DCL_FBODY, {3})
                                  .op(OP_DCL_FTABLE, {0, 2, 1, 3})
                                  .op(OP_DCL_FTABLE, {1, 1, 2})
                                  .op(OP_DCL_INTERFACE, {0, 3, (2u << 16) | 2u, 0, 1}, 1)
                                  .op(OP_DCL_INTERFACE, {2, 1, (1u << 16) | 1u, 1})
                                  .op(OP_LABEL, {opnd(T_FBODY, 0, 0, 0, 1), 3})
                                  .op(OP_RET)
                                  .finish();
    SCM_FUNC_TABLE_KRV ft0 = {}, ft1 = {};
    SCM_INTERFACE_KRV fp[3] = {};
    // Indices start at 0 here as well, so the comparisons below use links whose expected values
    // are not 0.
    uint32_t bodies = 0, tables = 0, interfaces = 0, slots = 0, link = 0, tableLink = 0;
    DecodeOutcome o = decode(t, [&](SCM_SHADER_INFO_KRV* sh) {
        bodies = sh->funcBodyCount;
        tables = sh->funcTableCount;
        interfaces = sh->interfaceCount;
        slots = sh->callSlotCount;
        ft0 = sh->funcTables[0];
        ft1 = sh->funcTables[1];
        for (uint32_t i = 0; i < 3; ++i)
            fp[i] = sh->interfaces[i];
        link = sh->funcBodies[1].nextBody;
        tableLink = sh->funcTables[0].nextTable;
    });
    ASSERT_TRUE(o.decoded) << o.listing;
    EXPECT_EQ(bodies, 4u);
    EXPECT_EQ(tables, 2u);
    EXPECT_EQ(interfaces, 3u);
    // fp0 and fp1 are the two elements of one array and take three call slots each; fp2 takes one.
    // The total is 7.
    EXPECT_EQ(slots, 3u + 3u + 1u);
    EXPECT_EQ(ft0.bodyCount, 2u);
    // The list of ft0 is walked as first body 1, then the link of fb1, which is 3. This is the
    // table's order {fb1, fb3}.
    EXPECT_EQ(ft0.firstBody, 1u);
    EXPECT_EQ(link, 3u);
    EXPECT_EQ(ft1.firstBody, 2u);
    // fp0 lists ft0 and ft1, so ft0 links on to ft1.
    EXPECT_EQ(tableLink, 1u);
    // Only the first element of an interface array carries this mark; the second is a full record
    // but not a start.
    EXPECT_EQ(fp[0].firstOfArray, 1u);
    EXPECT_EQ(fp[1].firstOfArray, 0u);
    EXPECT_EQ(fp[0].dynamicIndexed, 1u);
    // Slot ranges follow one another: fp0 has 0 to 2, fp1 has 3 to 5, and fp2 starts at 6.
    EXPECT_EQ(fp[1].slotBase, 3u);
    EXPECT_EQ(fp[1].callSites, 3u);
    EXPECT_EQ(fp[1].tableCount, 2u);
    EXPECT_EQ(fp[2].slotBase, 6u);
    // ft1 is also the second table of the fp0 array, so a table may serve several interfaces.
    EXPECT_EQ(fp[2].firstTable, 1u);
    EXPECT_EQ(fp[2].dynamicIndexed, 0u);

    // The limits must hold for sums and products too. 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits
    // and would look small; 0xFFF0 + 0x20 is 0x10010, above 0x10000; and 2 * 0xFFFF call sites is
    // 0x1FFFE, more than 16 bits hold.
    struct Bad {
        const char* what;
        uint32_t opcode;
        std::vector<uint32_t> rest;
    } bad[] = {
        {"body index beyond the linkage limit", OP_DCL_FBODY, {0x10000}},
        {"table index beyond the linkage limit", OP_DCL_FTABLE, {0xFFFFFFFFu, 0}},
        {"table naming an undeclared body", OP_DCL_FTABLE, {0, 1, 9}},
        {"interface naming an undeclared table", OP_DCL_INTERFACE, {0, 1, (1u << 16) | 1u, 5}},
        {"interface index plus array size wrapping", OP_DCL_INTERFACE, {0xFFFFFFF0u, 1, (0x20u << 16)}},
        {"interface array beyond the limit", OP_DCL_INTERFACE, {0xFFF0, 1, (0x20u << 16)}},
        {"call sites beyond 16 bits", OP_DCL_INTERFACE, {0, 0xFFFF, (2u << 16)}},
    };
    for (const Bad& b : bad)
        expectRefused(ps5().op(OP_DCL_FBODY, {0}).op(b.opcode, b.rest).op(OP_RET).finish(), b.what);
    // No body is declared in this program, so even index 0 is refused: the check is on what was
    // declared and not on the limit alone.
    expectRefused(ps5().op(OP_LABEL, {opnd(T_FBODY, 0, 0, 0, 1), 0}).op(OP_RET).finish(), "label of undeclared fb0");
}

TEST(ScmDx10Decode, OperandsOutsideTheirTablesAreRefused) {
    // Most cases use the first value past a limit, such as v32 or s16, so a check that is off by
    // one would let them through. The index range fails on its end: 30 + 3 = 33 registers, with
    // room for 32.
    struct Case {
        const char* what;
        std::vector<uint32_t> instr;   // one instruction: opcode token field and operands
        uint32_t type = 0;             // program type
    } cases[] = {
        {"temporary r4096", {OP_MOV, reg4(T_TEMP), 4096, swz(T_TEMP), 0}},
        {"input v32", {OP_MOV, reg4(T_TEMP), 0, swz(T_INPUT), 32}},
        {"output o32", {OP_MOV, reg4(T_OUTPUT), 32, swz(T_TEMP), 0}},
        {"constant buffer cb15", {OP_MOV, reg4(T_TEMP), 0, opnd(T_CB, 2, 1, 0xE4, 2), 15, 0}},
        {"constant-buffer element 4096", {OP_MOV, reg4(T_TEMP), 0, opnd(T_CB, 2, 1, 0xE4, 2), 0, 4096}},
        {"resource t128", {OP_DCL_RESOURCE, opnd(T_RESOURCE, 0, 0, 0, 1), 128, 0x5555}},
        {"sampler s16", {OP_DCL_SAMPLER, opnd(T_SAMPLER, 0, 0, 0, 1), 16}},
        {"UAV u8", {OP_DCL_UAV_TYPED, opnd(T_UAV, 0, 0, 0, 1), 8, 0x5555}},
        {"immediate constant buffer without data", {OP_MOV, reg4(T_TEMP), 0, swz(T_ICB), 0}},
        {"shared memory not declared", {OP_MOV, reg4(T_TEMP), 0, swz(T_TGSM), 0}},
        {"shared-memory register beyond the limit", {OP_DCL_TGSM_RAW, opnd(T_TGSM, 0, 0, 0, 1), 0x10000, 4}},
        {"relative register out of range", {OP_MOV, reg4(T_TEMP), 0, opnd(T_INPUT, 2, 1, 0xE4, 1, 2), sel(T_TEMP, 0), 5000}},
        {"system-value name 27", {OP_DCL_INPUT_SIV, reg4(T_INPUT), 0, 27}},
        {"interpolation mode 8", {OP_DCL_INPUT_PS, reg4(T_INPUT), 0}},
        {"temporary count above 4096", {OP_DCL_TEMPS, 4097}},
        {"index range past the I/O map", {OP_DCL_INDEX_RANGE, reg4(T_INPUT), 30, 3}},
        {"resource dimension 14", {OP_DCL_RESOURCE, opnd(T_RESOURCE, 0, 0, 0, 1), 0, 0x5555}},
        {"stream 4", {OP_DCL_STREAM, opnd(16, 0, 0, 0, 1), 4}, 2},
        {"control point 32", {OP_MOV, reg4(T_TEMP), 0, opnd(25, 2, 1, 0xE4, 2), 32, 0}, 3},
    };
    for (Case& k : cases) {
        uint32_t control = 0;
        // The control value is chosen by the case's text. If the text of either of these two cases
        // is changed, it has to be changed here as well, or the case runs with control 0.
        if (std::string(k.what) == "interpolation mode 8")
            control = 8;
        if (std::string(k.what) == "resource dimension 14")
            control = 14;
        // The first entry is the opcode, which goes to op() separately; the others are its
        // operands.
        std::vector<uint32_t> rest(k.instr.begin() + 1, k.instr.end());
        expectRefused(Dx10Program(k.type, 5, 0).op(k.instr[0], rest, control).op(OP_RET).finish(), k.what);
    }
    // The largest values that fit decode; a declaration's sizes may reach the limit.
    std::vector<uint32_t> fit = ps5()
                                    .op(OP_DCL_CB, {opnd(T_CB, 2, 0, 0, 2), 14, 4096})
                                    .op(OP_DCL_RESOURCE, {opnd(T_RESOURCE, 0, 0, 0, 1), 127, 0x5555}, 13)
                                    .op(OP_DCL_INPUT_SIV, {reg4(T_INPUT), 31, 26})
                                    .op(OP_DCL_INPUT_SIV, {reg4(T_INPUT), 30, 262})
                                    .op(OP_DCL_INDEX_RANGE, {reg4(T_INPUT), 29, 3})
                                    .op(OP_MOV, {reg4(T_TEMP), 4095, opnd(T_CB, 2, 1, 0xE4, 2), 14, 4095})
                                    .op(OP_RET)
                                    .finish();
    // These sit right at the limits: cb14 with size 4096 and element 4095, r4095, and an index
    // range ending at 29 + 3 = 32. System-value names are not one continuous range, since 26 and
    // 262 are accepted while 27 is refused above.
    EXPECT_TRUE(decode(fit).decoded);
}

// ---------------------------------------------------------------------------
// Validators on decoded operands: the register kinds the decoder gives are the
// ones the check column judges.
// ---------------------------------------------------------------------------
TEST(ScmDx10Decode, ValidatorsJudgeDecodedKinds) {
    // ds0 is the verdict on destination and source 0, and ds0s1 takes source 1 into account as
    // well. For r1 + sampler the first passes and the second fails, because only the second looks
    // at the sampler.
    struct Case {
        const char* what;
        std::vector<uint32_t> mov;   // operands of a MOV or ADD
        bool two;
        uint32_t ds0, ds0s1;
    } cases[] = {
        {"r0 <- r1", {reg4(T_TEMP), 0, swz(T_TEMP), 1}, false, 1, 0},
        {"depth <- r1", {opnd(T_DEPTH, 1, 0, 0, 0), swz(T_TEMP), 1}, false, 1, 0},
        {"r0 <- sampler", {reg4(T_TEMP), 0, opnd(T_SAMPLER, 0, 0, 0, 1), 0}, false, 0, 0},
        {"r0 <- cb0[1] + l(1)", {reg4(T_TEMP), 0, opnd(T_CB, 2, 1, 0xE4, 2), 0, 1, opnd(T_IMM32, 1, 0, 0, 0), kOne},
         true, 1, 1},
        {"r0 <- r1 + sampler", {reg4(T_TEMP), 0, swz(T_TEMP), 1, opnd(T_SAMPLER, 0, 0, 0, 1), 0}, true, 1, 0},
        {"input <- r1", {reg4(T_INPUT), 0, swz(T_TEMP), 1}, false, 0, 0},
    };
    for (const Case& k : cases) {
        Dx10Program p = ps5();
        // Declares cb0 for the case that reads it. It is put in every program so that the
        // instruction under test is at position 1 in each.
        p.op(OP_DCL_CB, {opnd(T_CB, 2, 0, 0, 2), 0, 4});
        p.op(k.two ? OP_ADD : OP_MOV, k.mov).op(OP_RET);
        // 9 is neither verdict, so a validator that was not called cannot pass for one that
        // answered 0 or 1.
        uint32_t ds0 = 9, ds0s1 = 9;
        DecodeOutcome o = decode(p.finish(), [&](SCM_SHADER_INFO_KRV* sh) {
            // hirList returns pointers to const while the validators take a plain pointer, hence
            // the cast.
            INSTR_DESCRIPTOR* h = const_cast<INSTR_DESCRIPTOR*>(hirList(sh)[1]);
            ds0 = scmValidate_DS0_krv(sh->compilerInfo, h);
            if (k.two)
                ds0s1 = scmValidate_DS0S1_krv(sh->compilerInfo, h);
        });
        ASSERT_TRUE(o.decoded) << k.what;
        EXPECT_EQ(ds0, k.ds0) << k.what;
        // A MOV has no source 1, so the second validator is neither run nor compared for it.
        if (k.two) {
            EXPECT_EQ(ds0s1, k.ds0s1) << k.what;
        }
    }
}
