// Two rules of the EU-against-MIR comparison (eu_compare.h), on hand-made
// EU words against hand-made MIR records: Direct3D 9 float outputs
// (MirCompareOptions::dx9Floats), where two finite output floats closer
// than the smallest normal float (2^-126) agree, any other difference does
// not, and an emit's control word is compared exactly; and a mask emission
// equal to the event right before it, which changes nothing.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kit/eu_compare.h"
#include "kit/eu_words.h"

using namespace scmkit;
using namespace scmkit::euwords;

namespace {

// EMIT of R`reg`, channel x with the data-valid bit: control 0x11.
constexpr uint32_t kControl = 0x11u;
uint64_t emitX(uint32_t reg) { return (word("EMIT", 240, reg, 0, 2) & ~(0xFFFFull << 12)) | (uint64_t(kControl) << 12); }

MirEvent event(const char* op, std::vector<uint32_t> values) {
    MirEvent e;
    e.opcode = euOpcodeNamed(op)->word;
    e.values = std::move(values);
    return e;
}

std::string compareEvents(const std::vector<uint64_t>& words, const std::vector<MirEvent>& mirEvents, bool dx9Floats) {
    BackendRun b;
    b.encoded = true;
    b.words = words;
    OptionRun m;
    MirRunRecord rec;
    rec.ok = true;
    rec.events = mirEvents;
    m.runs.push_back(rec);
    MirCompareOptions o;
    o.inputSets = 1;
    o.dx9Floats = dx9Floats;
    std::string detail;
    return euCompareWithMir(b, m, o, &detail);
}

std::string compare(uint32_t euValue, uint32_t mirValue, uint32_t mirControl, bool dx9Floats) {
    return compareEvents({movImm(0, euValue), emitX(0), endJump()}, {event("EMIT", {mirValue, mirControl})},
                         dx9Floats);
}

}  // namespace

TEST(ScmEuCompareRules, Dx9FloatsCloserThanTheSmallestNormalAgree) {
    struct Case {
        const char* what;
        uint32_t eu, mir;
        bool agree;   // with dx9Floats (without it only equal bits agree)
    };
    const Case cases[] = {
        {"-0 against four denormal ulps below zero", 0x80000000u, 0x80000004u, true},
        {"+0 against -0", 0x00000000u, 0x80000000u, true},
        {"the largest denormal against -0", 0x007FFFFFu, 0x80000000u, true},
        // 2^-120 x (1 + 0x596 x 2^-23) against 2^-120 x (1 + 0x2F0 x 2^-23):
        // 0x2A6 units of 2^-143 apart, about 2^-133.6.
        {"two tiny normals a denormal apart", 0x03800596u, 0x038002F0u, true},
        {"the smallest normal against 0", 0x00800000u, 0x00000000u, false},
        {"the largest denormal against its negation: twice it apart", 0x007FFFFFu, 0x807FFFFFu, false},
        {"1 against its next float", 0x3F800000u, 0x3F800001u, false},
        {"two NaNs of other bits", 0x7FC00000u, 0x7FC00001u, false},
        {"an infinity against the largest float", 0x7F800000u, 0x7F7FFFFFu, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(compare(c.eu, c.mir, kControl, true) == "", c.agree);
        EXPECT_EQ(compare(c.eu, c.mir, kControl, false) == "", c.eu == c.mir);
        EXPECT_EQ(compare(c.eu, c.eu, kControl, true), "");
    }
    // The control word is no float: 0x11 against 0x12 differs though both
    // read as denormals.
    EXPECT_EQ(compare(0, 0, 0x12u, true), "the outputs differ");
}

TEST(ScmEuCompareRules, AMaskEmissionEqualToTheEventBeforeItChangesNothing) {
    // The EU code: EMITMSK of P7 (true: all ones) with control 0x30, then
    // EMIT of R0 = 5: the events M, E.
    const uint64_t emitMask = word("EMITMSK", 240, 7, 0, 2, 2) | (0x30ull << 12);
    const std::vector<uint64_t> code = {movImm(0, 5), emitMask, emitX(0), endJump()};
    const MirEvent m = event("EMITMSK", {0xFFFFFFFFu, 0x30u}), e = event("EMIT", {5u, kControl});
    const MirEvent otherMask = event("EMITMSK", {0u, 0x30u});
    struct Case {
        const char* what;
        std::vector<MirEvent> mir;
        bool agree;
    };
    const Case cases[] = {
        {"the same events", {m, e}, true},
        {"the mask emitted twice in a row", {m, m, e}, true},
        {"three times", {m, m, m, e}, true},
        {"the mask again after another event", {m, e, m}, false},
        {"another mask after it", {m, otherMask, e}, false},
        {"another mask alone", {otherMask, e}, false},
        {"the emits in the other order", {e, m}, false},
        {"an emit repeated", {m, e, e}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(compareEvents(code, c.mir, false) == "", c.agree) << c.what;
}
