// The frame of the post-process test blit, the same on both generations
// (process device internal): the scratch records, the stream loop and the
// end step. Each generation brings its own per-stream steps.
#pragma once

#include <cstdint>
#include <cstring>

#include "tiv2_vprocess9.h"
#include "vpp_scratch.h"
#include "Korvel/Server/vpm/vpp/autotest/vpp_test_vector.h"

// Allocates the generation's register image (`Regs`) and a kick-off record,
// makes the stream runner with `makeStream(image, record)` and runs it on
// each stream of the sub-stream manager (at most VPP_AUTOTEST_STREAMS) until
// one ends the blit (its `Run(i, &result)` returns false). Then the register
// pool is emptied, the count of the last stream's layer goes up by one and
// the test parameters are cleared. 0x80000002 when the records cannot be had.
template <class Regs, class MakeStream>
QVRESULT vptRunPostProcess(TIV2VideoProcess9_krv* d, MakeStream makeStream)
{
    VppScratch<Regs> scratch;
    if (!scratch.ok()) return (QVRESULT)0x80000002u;
    auto s = makeStream(scratch.image(), scratch.record());
    QVRESULT result = QV_OK;
    uint32_t layer = 0;
    const VPM9_VPP_SUBSTREAM_MAN_KRV& m = d->m_SubStream;
    const uint32_t n = m.StreamCount < VPP_AUTOTEST_STREAMS ? m.StreamCount : VPP_AUTOTEST_STREAMS;
    for (uint32_t i = 0; i < n; ++i) {
        layer = (m.Stream[i].StreamFlags >> 20) & 3u;
        if (!s.Run(i, &result)) break;
    }
    if (d->pRegPool) d->pRegPool->Count = 0;
    d->PerLayer[layer] += 1;
    std::memset(d->TestParam, 0, sizeof d->TestParam);
    return result;
}
