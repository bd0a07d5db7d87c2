// The general-register spill and the words that name their operands by
// vector: an emit (a sample, a memory word) encodes the vector of its first
// enabled channel and reads that channel, so a scalar web it reads must be
// reloaded into a register of the same channel; any free spill register
// would make the word read another register than the reload wrote.

#include <gtest/gtest.h>

#include "kit/ra_kit.h"
#include "kit/scm_test_kit.h"
#include "scm_ra.h"

using namespace scmkit;

namespace {

// EMIT of the scalar `reg` as channel `channel` of output `slot` (run mask
// and control name that channel).
MIR_INST_KRV* emitChannel(FlowProgram& p, uint32_t reg, uint32_t channel, uint32_t slot) {
    MIR_INST_KRV* e = p.emit(0, EU_OP_EMIT);
    e->src[0] = MirKit::reg(reg);
    e->src[1] = MirKit::imm((1u << channel) | 16u | (slot << 10));
    e->mirFlags = (e->mirFlags & ~SCM_MIRF_CHAN_MASK) | (uint64_t(1u << channel) << SCM_MIRF_CHAN_SHIFT);
    return e;
}

// The spill of every web but the output (K = 44: R44-R47 carry the traffic).
void spillAll(GraphFixture& f) {
    for (uint32_t i = 0; i < f.graph.nodeCount; ++i)
        f.graph.nodes[i].color = SCM_NONE;
    ASSERT_EQ(scmNewCrfRegisterSpill_krv(f.kit.shader(), &f.graph, 44), SCM_OK);
}

}  // namespace

TEST(ScmCrfSpillChannels, ABusyChannelIsBorrowedBelowTheSpillRegisters) {
    // Two emits in one group, scalars at channel x both (as the outputs of
    // the hull pass-through's phase): the first reload takes R44, the
    // second cannot take R45-R47 (the word would read channel x of R44's
    // vector) and borrows a register of channel x below them.
    GraphFixture f;
    f.load(40);
    f.load(44);
    MIR_INST_KRV* a = emitChannel(f.program, 40, 0, 1);
    a->mirFlags |= SCM_MIRF_GROUP_NEXT;
    MIR_INST_KRV* b = emitChannel(f.program, 44, 0, 2);
    b->mirFlags |= SCM_MIRF_GROUP_JOINED;
    ASSERT_EQ(f.build(), SCM_OK);
    spillAll(f);
    ASSERT_EQ(a->src[0].kind, static_cast<uint32_t>(SCM_MK_HW_R));
    ASSERT_EQ(b->src[0].kind, static_cast<uint32_t>(SCM_MK_HW_R));
    EXPECT_EQ(a->src[0].regNum & 3u, 0u);
    EXPECT_EQ(b->src[0].regNum & 3u, 0u);
    EXPECT_NE(a->src[0].regNum, b->src[0].regNum);
}
