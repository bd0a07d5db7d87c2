// DX9 token decoding into HIR: the destination, source and predicate
// decoders, relative-address tokens by shader model, predicated
// instructions, source counts from instruction lengths, co-issued pairs of
// pixel shaders 1.x, definitions, declarations and the extended swizzle, and
// the refusal of streams and operands that do not fit.

#include <gtest/gtest.h>

#include <cstring>

#include "kit/hir_printer.h"
#include "kit/scm_test_kit.h"

using namespace scmkit;

namespace {

// Register types and opcodes of the format.
enum : uint32_t {
    R_TEMP = 0, R_INPUT = 1, R_CONST = 2, R_ADDR = 3, R_TEXTURE = 3, R_RASTOUT = 4, R_ATTROUT = 5, R_OUTPUT = 6,
    R_CONSTINT = 7, R_COLOROUT = 8, R_SAMPLER = 10, R_CONSTBOOL = 14, R_LOOP = 15, R_MISC = 17, R_PRED = 19,
};
enum : uint32_t {
    O_NOP = 0, O_MOV = 1, O_ADD = 2, O_MAD = 4, O_MUL = 5, O_RET = 28, O_DCL = 31, O_DEFB = 47, O_DEFI = 48,
    O_FAIL50 = 50, O_TEXCOORD = 64, O_TEX = 66, O_RESERVED75 = 75, O_DEF = 81, O_SWZ = 104,
};
const uint32_t kEnd = 0x0000FFFFu;
const uint32_t kPhase = 0x0000FFFDu;
const uint32_t kOne = 0x3F800000u;

DecodeOutcome decode(const std::vector<uint32_t>& t, const std::function<void(SCM_SHADER_INFO_KRV*)>& inspect = nullptr) {
    FakeCompilerInfo fake;
    DecodeOutcome o = decodeShader(&fake.ci, t, inspect);
    EXPECT_EQ(fake.liveBlocks(), 0u);
    EXPECT_TRUE(compileLockFree());
    return o;
}

std::string line(const DecodeOutcome& o, size_t index) {
    size_t at = 0;
    for (size_t i = 0; i <= index + 1; ++i) {   // the header line comes first
        size_t nl = o.listing.find('\n', at);
        if (nl == std::string::npos)
            return "";
        if (i == index + 1)
            return o.listing.substr(at + 5, nl - at - 5);   // without the index column
        at = nl + 1;
    }
    return "";
}

// Refused by the decoder (the pre-scan passed).
void expectRefused(const std::vector<uint32_t>& t, const char* what) {
    FakeCompilerInfo fake;
    StageLog log;
    {
        ShaderObject sh(&fake.ci);
        EXPECT_EQ(compile(&fake.ci, t, sh.get()), SCM_E_NOTSUPPORTED) << what;
        EXPECT_EQ(sh->absentStage, nullptr) << what;
        EXPECT_FALSE(log.stages.empty()) << what;
        if (!log.stages.empty()) {
            EXPECT_EQ(log.stages.back(), "scmCodeGenHirForDx9_krv") << what;
        }
    }
    EXPECT_EQ(fake.liveBlocks(), 0u) << what;
    EXPECT_TRUE(compileLockFree()) << what;
}

// The decoder called directly on a stream (no pre-scan in front).
int32_t decodeDirect(uint32_t version, const std::vector<uint32_t>& t) {
    MirKit kit(version);
    kit.shader()->tokens = t.data();
    kit.shader()->tokenCount = static_cast<uint32_t>(t.size());
    int32_t r = scmCodeGenHirForDx9_krv(kit.ci(), kit.shader(), t.data());
    EXPECT_EQ(kit.shader()->decodeEnd, nullptr);
    return r;
}

// A context for the operand decoders.
struct Ctx {
    explicit Ctx(uint32_t version) : kit(version) { h = scmGetHirInstFromFree_krv(kit.shader()); }
    MirKit kit;
    INSTR_DESCRIPTOR* h;
};

}  // namespace

// ---------------------------------------------------------------------------
// Operand decoders.
// ---------------------------------------------------------------------------
TEST(ScmDx9Decode, DestinationFields) {
    {
        Ctx c(0xFFFE0200u);
        uint32_t t = dx9Dst(R_TEMP, 7, 0x5) | (1u << 20) | (0xDu << 24);   // r7.xz_sat, shift -3
        int rel = 5;
        ASSERT_EQ(scmDecodeDx9Dest_krv(&t, c.h, &rel), 1u);
        EXPECT_EQ(rel, 0);
        const VSDESTINATION_tag& d = c.h->dst[0];
        EXPECT_EQ(d.regNum, 7u);
        EXPECT_EQ(d.regKind, 0u);
        EXPECT_EQ(d.writeMask, 0x5u);
        EXPECT_EQ(d.resultMod, SCM_RESMOD_SATURATE);
        EXPECT_EQ(d.shift, 0xDu);
        EXPECT_EQ(c.h->operandMask, SCM_OPMASK_DST0);
        uint32_t notParam = 0x00000007u;
        EXPECT_EQ(scmDecodeDx9Dest_krv(&notParam, c.h, &rel), 0u);
    }
    {
        Ctx c(0xFFFE0101u);   // oD0 is saturated without the modifier bit
        uint32_t t = dx9Dst(R_ATTROUT, 0);
        int rel = 0;
        ASSERT_EQ(scmDecodeDx9Dest_krv(&t, c.h, &rel), 1u);
        EXPECT_EQ(c.h->dst[0].resultMod, SCM_RESMOD_SATURATE);
    }
    // A relative destination takes an address token only in vertex shaders 3.0.
    const struct {
        uint32_t version;
        int relative;
    } models[] = {{0xFFFE0300u, 1}, {0xFFFE0200u, 0}, {0xFFFF0300u, 0}};
    for (const auto& m : models) {
        Ctx c(m.version);
        uint32_t t = dx9Dst(R_OUTPUT, 2, 15, true);
        int rel = 7;
        ASSERT_EQ(scmDecodeDx9Dest_krv(&t, c.h, &rel), 1u);
        EXPECT_EQ(rel, m.relative) << std::hex << m.version;
        EXPECT_EQ(c.h->dst[0].relative, 1u);
    }
    {
        Ctx c(0xFFFF0300u);   // setp writes p0: register 4096
        uint32_t t = dx9Dst(R_PRED, 0, 1);
        int rel = 0;
        ASSERT_EQ(scmDecodeDx9Dest_krv(&t, c.h, &rel), 1u);
        EXPECT_EQ(c.h->dst[0].regNum, 4096u);
    }
}

TEST(ScmDx9Decode, SourceAndPredicateFields) {
    {
        Ctx c(0xFFFE0200u);
        uint32_t t = dx9Src(R_CONST, 9, 0x1B, 11, true);   // |c[a0 + 9].wzyx|
        int rel = 0;
        ASSERT_EQ(scmDecodeDx9Src_krv(&t, 2, c.h, &rel), 1u);
        const VSSOURCE_tag& s = c.h->src[2];
        EXPECT_EQ(rel, 1);
        EXPECT_EQ(s.regNum, 9u);
        EXPECT_EQ(s.regKind, 2u);
        EXPECT_EQ(s.modifier, 11u);
        EXPECT_EQ(s.relFlags, SCM_REL_RELATIVE | SCM_REL_REGNUM);
        const uint32_t want[4] = {3, 2, 1, 0};
        EXPECT_EQ(std::memcmp(s.swizzle, want, sizeof(want)), 0);
        EXPECT_EQ(c.h->operandMask, SCM_OPMASK_SRC(2));
    }
    {
        Ctx c(0xFFFE0101u);   // before model 2.0 no address token follows: *relative untouched
        uint32_t t = dx9Src(R_CONST, 9, 0xE4, 0, true);
        int rel = 0;
        ASSERT_EQ(scmDecodeDx9Src_krv(&t, 0, c.h, &rel), 1u);
        EXPECT_EQ(rel, 0);
        EXPECT_EQ(c.h->src[0].relFlags, SCM_REL_RELATIVE | SCM_REL_REGNUM);
        uint32_t notParam = 0x12345678u;
        EXPECT_EQ(scmDecodeDx9Src_krv(&notParam, 1, c.h, &rel), 0u);
    }
    {
        Ctx c(0xFFFF0300u);
        const struct {
            uint32_t modifier;
            bool negate;
        } mods[] = {{0, false}, {13, true}, {1, true}, {2, false}};
        for (const auto& m : mods) {
            uint32_t t = dx9Src(R_PRED, 0, 0x55, m.modifier);   // p0.y
            ASSERT_EQ(scmDecodeDx9PredSrc_krv(&t, c.h), 1u);
            EXPECT_EQ(c.h->predReg, 4096u);
            EXPECT_EQ(c.h->predSwizzle, 0x55u);
            EXPECT_EQ((c.h->predFlags & SCM_HIRPRED_NEGATE) != 0, m.negate) << m.modifier;
            EXPECT_TRUE(c.h->predFlags & SCM_HIRPRED_PRESENT);
        }
    }
}

// ---------------------------------------------------------------------------
// The front end.
// ---------------------------------------------------------------------------
TEST(ScmDx9Decode, RelativeAddressingByModel) {
    // vs 1.1: c[a0.x + 5] has no address token; slot 5 holds a0.x.
    DecodeOutcome o = decode({0xFFFE0101u, dx9Instr(O_MOV), dx9Dst(R_OUTPUT, 0), dx9Src(R_CONST, 5, 0xE4, 0, true),
                              dx9Instr(O_MOV), dx9Dst(R_TEMP, 1), dx9Src(R_INPUT, 0), kEnd});
    ASSERT_TRUE(o.decoded);
    EXPECT_EQ(line(o, 0), "mov(1) d0=o0.xyzw s0=c[a0.x + 5].xyzw");
    EXPECT_EQ(line(o, 1), "mov(1) d0=r1.xyzw s0=v0.xyzw");

    // vs 3.0: o[aL + 2] and v[aL + 1] take their address tokens.
    o = decode({0xFFFE0300u, dx9Instr(O_MOV, 3), dx9Dst(R_OUTPUT, 2, 15, true), dx9Src(R_LOOP, 0, 0x00),
                dx9Src(R_TEMP, 0), dx9Instr(O_ADD, 4), dx9Dst(R_TEMP, 3), dx9Src(R_INPUT, 1, 0xE4, 0, true),
                dx9Src(R_ADDR, 0, 0x55), dx9Src(R_CONST, 4), kEnd});
    ASSERT_TRUE(o.decoded);
    EXPECT_EQ(line(o, 0), "mov(1) d0=o[aL0.x + 2].xyzw s0=r0.xyzw");
    EXPECT_EQ(line(o, 1), "add(2) d0=r3.xyzw s0=v[a0.y + 1].xyzw s1=c4.xyzw");
    EXPECT_EQ(o.hirCount, 2u);
}

TEST(ScmDx9Decode, PredicatedInstructionsAndLengths) {
    // (p0.x) mov r0, r1 with length 3: one destination, the predicate, one source.
    // (!p0.y) add r0, r1, r2 with length 4.
    DecodeOutcome o = decode({0xFFFF0200u, dx9Instr(O_MOV, 3, true), dx9Dst(R_TEMP, 0), dx9Src(R_PRED, 0, 0x00),
                              dx9Src(R_TEMP, 1), dx9Instr(O_ADD, 4, true), dx9Dst(R_TEMP, 0),
                              dx9Src(R_PRED, 0, 0x55, 13), dx9Src(R_TEMP, 1), dx9Src(R_TEMP, 2), kEnd});
    ASSERT_TRUE(o.decoded);
    EXPECT_EQ(line(o, 0), "(p0.xxxx) mov(1) d0=r0.xyzw s0=r1.xyzw");
    EXPECT_EQ(line(o, 1), "(!p0.yyyy) add(2) d0=r0.xyzw s0=r1.xyzw s1=r2.xyzw");

    // Texture instructions: no source before pixel shader 1.4, numSrc in 1.4,
    // the length's count from 2.0 on.
    o = decode({0xFFFF0103u, dx9Instr(O_TEX), dx9Dst(R_TEXTURE, 0), dx9Instr(O_TEXCOORD), dx9Dst(R_TEXTURE, 1),
                dx9Instr(O_MOV), dx9Dst(R_TEMP, 0), dx9Src(R_TEXTURE, 0), kEnd});
    ASSERT_TRUE(o.decoded);
    EXPECT_EQ(line(o, 0), "tex(66) d0=t0.xyzw");
    EXPECT_EQ(line(o, 1), "texcoord(64) d0=t1.xyzw");
    o = decode({0xFFFF0104u, dx9Instr(O_TEX), dx9Dst(R_TEMP, 0), dx9Src(R_TEXTURE, 0), dx9Instr(O_TEXCOORD),
                dx9Dst(R_TEMP, 1), dx9Src(R_TEXTURE, 1, 0xA4), kEnd});
    ASSERT_TRUE(o.decoded);
    EXPECT_EQ(line(o, 0), "tex(66) d0=r0.xyzw s0=t0.xyzw");
    EXPECT_EQ(line(o, 1), "texcoord(64) d0=r1.xyzw s0=t1.xyzz");
    o = decode({0xFFFF0200u, dx9Instr(O_TEX, 3), dx9Dst(R_TEMP, 0), dx9Src(R_TEXTURE, 0), dx9Src(R_SAMPLER, 3),
                dx9Instr(O_RET), kEnd});
    ASSERT_TRUE(o.decoded);
    EXPECT_EQ(line(o, 0), "tex(66) d0=r0.xyzw s0=t0.xyzw s1=s3.xyzw");
    EXPECT_EQ(line(o, 1), "ret(28)");
}

TEST(ScmDx9Decode, CoissuedPairsOfPixelShaders1) {
    // mul_sat r0.rgb, t0, c0 / +add r0.a, r0, c1: the MUL writes a temporary,
    // the ADD reads the old r0, a MOV after the pair moves the temporary to r0.
    DecodeOutcome o = decode({0xFFFF0103u, dx9Instr(O_TEX), dx9Dst(R_TEXTURE, 0), dx9Instr(O_MUL),
                              dx9Dst(R_TEMP, 0, 7) | (1u << 20), dx9Src(R_TEXTURE, 0), dx9Src(R_CONST, 0),
                              dx9Instr(O_ADD) | (1u << 30), dx9Dst(R_TEMP, 0, 8), dx9Src(R_TEMP, 0, 0xFF),
                              dx9Src(R_CONST, 1), dx9Instr(O_MUL), dx9Dst(R_TEMP, 1, 7), dx9Src(R_TEMP, 0),
                              dx9Src(R_CONST, 0), dx9Instr(O_ADD) | (1u << 30), dx9Dst(R_TEMP, 1, 8),
                              dx9Src(R_TEMP, 0), dx9Src(R_CONST, 1), kEnd});
    ASSERT_TRUE(o.decoded);
    EXPECT_EQ(o.hirCount, 6u);
    EXPECT_EQ(line(o, 1), "mul(5) d0=r4099.xyz rm=0x1 s0=t0.xyzw s1=c0.xyzw");
    EXPECT_EQ(line(o, 2), "+add(2) d0=r0.w s0=r0.wwww s1=c1.xyzw");
    EXPECT_EQ(line(o, 3), "mov(1) d0=r0.xyz s0=r4099.xyzw");
    // A co-issued instruction that does not read the other's result stays as it is.
    EXPECT_EQ(line(o, 4), "mul(5) d0=r1.xyz s0=r0.xyzw s1=c0.xyzw");
    EXPECT_EQ(line(o, 5), "+add(2) d0=r1.w s0=r0.xyzw s1=c1.xyzw");
}

TEST(ScmDx9Decode, DefinitionsDeclarationsAndTheExtendedSwizzle) {
    uint32_t types[16];
    DecodeOutcome o = decode(
        {0xFFFF0200u, dx9Instr(O_DEF, 5), dx9Dst(R_CONST, 3), kOne, 2, 3, 4, dx9Instr(O_DEFI, 5),
         dx9Dst(R_CONSTINT, 15), 1, 0, 1, 0, dx9Instr(O_DEFB, 2), dx9Dst(R_CONSTBOOL, 2), 1, dx9Instr(O_DCL, 2),
         0x80000000u | (3u << 27), dx9Dst(R_SAMPLER, 2), dx9Instr(O_DCL, 2), 0x80000000u | 5u | (1u << 16),
         dx9Dst(R_TEXTURE, 1, 3), dx9Comment(2), 0xAAAAAAAAu, 0xBBBBBBBBu, dx9Instr(O_SWZ, 3), dx9Dst(R_TEMP, 0),
         dx9Src(R_TEMP, 1), 0x05040201u, kEnd},
        [&](SCM_SHADER_INFO_KRV* sh) { std::memcpy(types, sh->dx9SamplerTypes, sizeof(types)); });
    ASSERT_TRUE(o.decoded) << o.listing;
    EXPECT_EQ(o.hirCount, 6u);   // the comment makes no instruction
    EXPECT_EQ(line(o, 0), "def(81) d0=c3.xyzw imm0=(0x3f800000,0x2,0x3,0x4)");
    EXPECT_EQ(line(o, 1), "defi(48) d0=i15.xyzw imm0=(0x1,0x0,0x1,0x0)");
    EXPECT_EQ(line(o, 2), "defb(47) d0=b2.xyzw imm0=(0x1,0x0,0x0,0x0)");
    EXPECT_EQ(line(o, 3), "dcl(31) d0=s2.xyzw imm0=(0x98000000,0x0,0x0,0x0)");
    EXPECT_EQ(line(o, 4), "dcl(31) d0=t1.xy imm0=(0x80010005,0x0,0x0,0x0)");
    EXPECT_EQ(line(o, 5), "swz(104) d0=r0.xyzw s0=r1.{0x1,0x2,0x4,0x5}");
    EXPECT_EQ(types[2], 3u);
    EXPECT_EQ(types[0], 0u);

    // A phase token between the halves of a pixel shader 1.4 is stepped over.
    o = decode({0xFFFF0104u, dx9Instr(O_TEX), dx9Dst(R_TEMP, 0), dx9Src(R_TEXTURE, 0), kPhase, dx9Instr(O_MOV),
                dx9Dst(R_TEMP, 0), dx9Src(R_TEMP, 0), kEnd});
    ASSERT_TRUE(o.decoded);
    EXPECT_EQ(o.hirCount, 2u);
    // A reserved row decodes (the check refuses it later).
    o = decode({0xFFFF0200u, dx9Instr(O_RESERVED75), kEnd});
    ASSERT_TRUE(o.decoded);
    EXPECT_EQ(line(o, 0), "reserved75(75)");
}

TEST(ScmDx9Decode, MalformedStreamsAndOperandsAreRefused) {
    struct Case {
        const char* what;
        std::vector<uint32_t> tokens;
    } cases[] = {
        {"opcode beyond the table", {0xFFFF0200u, dx9Instr(118), kEnd}},
        {"a fail row", {0xFFFF0200u, dx9Instr(O_FAIL50), kEnd}},
        {"relative source in pixel shader 1.4",
         {0xFFFF0104u, dx9Instr(O_MOV), dx9Dst(R_TEMP, 0), dx9Src(R_CONST, 0, 0xE4, 0, true), kEnd}},
        {"relative destination in vertex shader 2.0",
         {0xFFFE0200u, dx9Instr(O_MOV, 2), dx9Dst(R_TEMP, 0, 15, true), dx9Src(R_TEMP, 1), kEnd}},
        {"relative definition",
         {0xFFFE0300u, dx9Instr(O_DEF, 5), dx9Dst(R_CONST, 0, 15, true), dx9Src(R_LOOP, 0), 1, 2, 3, kEnd}},
        {"more than five sources",
         {0xFFFF0200u, dx9Instr(O_MAD, 7), dx9Dst(R_TEMP, 0), dx9Src(R_TEMP, 1), dx9Src(R_TEMP, 1), dx9Src(R_TEMP, 1),
          dx9Src(R_TEMP, 1), dx9Src(R_TEMP, 1), dx9Src(R_TEMP, 1), kEnd}},
        {"a source token that is no parameter",
         {0xFFFF0200u, dx9Instr(O_MOV, 2), dx9Dst(R_TEMP, 0), 0x00000001u, kEnd}},
        {"constant c256", {0xFFFE0200u, dx9Instr(O_MOV, 2), dx9Dst(R_TEMP, 0), dx9Src(R_CONST, 256), kEnd}},
        {"integer constant i16", {0xFFFE0200u, dx9Instr(O_DEFI, 5), dx9Dst(R_CONSTINT, 16), 1, 2, 3, 4, kEnd}},
        {"boolean constant b16", {0xFFFE0200u, dx9Instr(O_DEFB, 2), dx9Dst(R_CONSTBOOL, 16), 1, kEnd}},
        {"sampler s16", {0xFFFF0200u, dx9Instr(O_DCL, 2), 0x90000000u, dx9Dst(R_SAMPLER, 16), kEnd}},
        {"colour output oC8", {0xFFFF0300u, dx9Instr(O_MOV, 2), dx9Dst(R_COLOROUT, 8), dx9Src(R_TEMP, 0), kEnd}},
        {"predicate p1", {0xFFFF0300u, dx9Instr(O_MOV, 2), dx9Dst(R_PRED, 1), dx9Src(R_TEMP, 0), kEnd}},
        {"input v25", {0xFFFE0300u, dx9Instr(O_MOV, 2), dx9Dst(R_TEMP, 0), dx9Src(R_INPUT, 25), kEnd}},
        {"texture-coordinate output oT27", {0xFFFE0200u, dx9Instr(O_MOV, 2), dx9Dst(R_OUTPUT, 27), dx9Src(R_TEMP, 0), kEnd}},
        {"address register a35", {0xFFFE0300u, dx9Instr(O_MOV, 2), dx9Dst(R_TEMP, 0), dx9Src(R_ADDR, 35), kEnd}},
    };
    for (const Case& k : cases)
        expectRefused(k.tokens, k.what);
    // Their largest fitting neighbours decode.
    DecodeOutcome o = decode({0xFFFE0300u, dx9Instr(O_MOV, 2), dx9Dst(R_OUTPUT, 26), dx9Src(R_CONST, 255),
                              dx9Instr(O_MOV, 2), dx9Dst(R_TEMP, 0), dx9Src(R_INPUT, 24), dx9Instr(O_DEFI, 5),
                              dx9Dst(R_CONSTINT, 15), 1, 2, 3, 4, kEnd});
    EXPECT_TRUE(o.decoded) << o.listing;
}

TEST(ScmDx9Decode, TheFrontEndChecksItsOwnBounds) {
    // Called without the pre-scan in front: every read stays in the stream.
    struct Case {
        const char* what;
        uint32_t version;
        std::vector<uint32_t> tokens;
    } cases[] = {
        {"no end token", 0xFFFE0101u, {0xFFFE0101u, dx9Instr(O_MOV), dx9Dst(R_TEMP, 0), dx9Src(R_TEMP, 1)}},
        {"source missing at the end", 0xFFFE0101u, {0xFFFE0101u, dx9Instr(O_ADD), dx9Dst(R_TEMP, 0), dx9Src(R_TEMP, 1)}},
        {"comment past the end", 0xFFFE0101u, {0xFFFE0101u, dx9Comment(5), 1, 2}},
        {"length past the end", 0xFFFF0200u, {0xFFFF0200u, dx9Instr(O_MOV, 9), dx9Dst(R_TEMP, 0), kEnd}},
        // Length 0 for a MOV: not even its destination fits (its source count would wrap).
        {"length below the destination", 0xFFFF0200u, {0xFFFF0200u, dx9Instr(O_MOV, 0), dx9Dst(R_TEMP, 0), kEnd}},
        {"predicate outside the length", 0xFFFF0200u,
         {0xFFFF0200u, dx9Instr(O_MOV, 1, true), dx9Dst(R_TEMP, 0), dx9Src(R_PRED, 0), kEnd}},
        {"address token outside the length", 0xFFFE0300u,
         {0xFFFE0300u, dx9Instr(O_MOV, 2), dx9Dst(R_TEMP, 0), dx9Src(R_INPUT, 0, 0xE4, 0, true), dx9Src(R_LOOP, 0), kEnd}},
        {"destination address token outside the length", 0xFFFE0300u,
         {0xFFFE0300u, dx9Instr(O_MOV, 1), dx9Dst(R_OUTPUT, 0, 15, true), dx9Src(R_LOOP, 0), kEnd}},
    };
    for (const Case& k : cases)
        EXPECT_EQ(decodeDirect(k.version, k.tokens), SCM_E_NOTSUPPORTED) << k.what;
    EXPECT_EQ(decodeDirect(0xFFFE0101u, {0xFFFE0101u, dx9Instr(O_MOV), dx9Dst(R_TEMP, 0), dx9Src(R_TEMP, 1), kEnd}),
              SCM_OK);
}

TEST(ScmDx9Decode, ValidatorsJudgeDecodedKinds) {
    struct Case {
        const char* what;
        uint32_t dst, src;
        uint32_t ds0;
    } cases[] = {
        {"r0 <- r1", dx9Dst(R_TEMP, 0), dx9Src(R_TEMP, 1), 1},
        {"c0 <- r1", dx9Dst(R_CONST, 0), dx9Src(R_TEMP, 1), 0},
        {"b0 <- r1", dx9Dst(R_CONSTBOOL, 0), dx9Src(R_TEMP, 1), 0},
        {"oC0 <- r1", dx9Dst(R_COLOROUT, 0), dx9Src(R_TEMP, 1), 1},
        {"r0 <- oC0", dx9Dst(R_TEMP, 0), dx9Src(R_COLOROUT, 0), 0},
        {"r0 <- s0", dx9Dst(R_TEMP, 0), dx9Src(R_SAMPLER, 0), 0},
        {"p0 <- r1", dx9Dst(R_PRED, 0, 1), dx9Src(R_TEMP, 1), 1},
    };
    for (const Case& k : cases) {
        uint32_t ds0 = 9;
        DecodeOutcome o = decode({0xFFFF0300u, dx9Instr(O_MOV, 2), k.dst, k.src, kEnd}, [&](SCM_SHADER_INFO_KRV* sh) {
            ds0 = scmValidate_DS0_krv(sh->compilerInfo, const_cast<INSTR_DESCRIPTOR*>(hirList(sh)[0]));
        });
        ASSERT_TRUE(o.decoded) << k.what;
        EXPECT_EQ(ds0, k.ds0) << k.what;
    }
}
