// A geometry shader's stream instructions keep their stream: cut_stream and
// emitthencut_stream carry the stream operand's index into their HIR as
// emit_stream does, so that their cut and emit go to that stream.
#include <gtest/gtest.h>

#include <vector>

#include "kit/hir_printer.h"
#include "kit/scm_test_kit.h"

using namespace scmkit;

TEST(ScmGsStreamDecode, CutAndEmitThenCutOfAStreamKeepTheStreamIndex) {
    // gs_5_0: emit_stream m1; cut_stream m1; emitthencut_stream m2; ret.
    // The stream operand: type 16, no components, one index (the stream).
    constexpr uint32_t kEmitStream = 117, kCutStream = 118, kEmitThenCutStream = 119, kRet = 62, kStream = 16;
    const uint32_t stream = dx10Operand(kStream, 0, 0, 0, 1);
    const std::vector<uint32_t> t = Dx10Program(2, 5, 0)
                                        .op(kEmitStream, {stream, 1})
                                        .op(kCutStream, {stream, 1})
                                        .op(kEmitThenCutStream, {stream, 2})
                                        .op(kRet)
                                        .finish();
    struct Seen {
        uint32_t opcode;
        bool present;
        uint32_t kind, index;
    };
    std::vector<Seen> seen;
    FakeCompilerInfo fake;
    const DecodeOutcome o = decodeShader(&fake.ci, t, [&](SCM_SHADER_INFO_KRV* sh) {
        for (const INSTR_DESCRIPTOR* h : hirList(sh))
            if (h->opcode >= 245 && h->opcode <= 247)
                seen.push_back({h->opcode, (h->operandMask & SCM_OPMASK_SRC(0)) != 0, h->src[0].regKind,
                                h->src[0].imm[0]});
    });
    ASSERT_TRUE(o.decoded) << o.listing;
    const Seen want[] = {{245, true, SCM_HK_IMMEDIATE, 1}, {246, true, SCM_HK_IMMEDIATE, 1},
                         {247, true, SCM_HK_IMMEDIATE, 2}};
    ASSERT_EQ(seen.size(), 3u) << o.listing;
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(seen[i].opcode, want[i].opcode) << i;
        EXPECT_TRUE(seen[i].present) << "the stream operand of HIR opcode " << want[i].opcode << "\n" << o.listing;
        EXPECT_EQ(seen[i].kind, want[i].kind) << want[i].opcode;
        EXPECT_EQ(seen[i].index, want[i].index) << want[i].opcode;
    }
    // A stream past the four a geometry shader has is refused, as emit_stream's is.
    FakeCompilerInfo bad;
    const std::vector<uint32_t> past = Dx10Program(2, 5, 0).op(kCutStream, {stream, 4}).op(kRet).finish();
    EXPECT_FALSE(decodeShader(&bad.ci, past).decoded);
}
