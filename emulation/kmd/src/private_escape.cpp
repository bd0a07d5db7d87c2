// The private escape (code 20): in+16 the engine context, in+20 the payload
// size (32 or 40), in+24 the payload; the answer is the payload as left at
// out+24.
//
// 40-byte payloads select a kernel function by their first two words and
// carry the answer at payload offset 16. 32-byte payloads are either the
// compact form {sub-code, input address (unaligned), input size, output
// address, output size, 0} for sub-codes 36, 40 and 44, or a video fence
// request {0x34 read / 0x35 clear, fence type}.
#include <cstring>

#include "state.h"
#include "wire.h"

namespace qvemu {
namespace {

using namespace wire;

constexpr uint32_t kBlit3dWords = 31;
constexpr uint32_t kCsBlitWords = 8;
constexpr uint32_t kFenceRead = 0x34;
constexpr uint32_t kFenceClear = 0x35;
constexpr uint32_t kVideoFenceTypes = 8;

uint32_t Function(State& s, uint8_t* p) {
    const Config& c = s.config;
    uint32_t w0 = Get32(p, 0), w1 = Get32(p, 4);
    if (w0 == 1 && w1 == 12) {
        Put32(p, 16, c.engineCount);
    } else if (w0 == 1 && w1 == 16) {
        Put64(p, 16, c.reservedVidMemBase);
        Put32(p, 24, c.reservedVidMemValue);
    } else if (w0 == 1 && w1 == 17) {
        Put64(p, 16, c.reservedVidMemSize);
    } else if (w0 == 2 && w1 == 6) {
        Put32(p, 16, c.flagBufferDisable);
    } else if (w0 == 2 && w1 == 3) {
        Put32(p, 16, c.engineQuery);
    } else if (w0 == 22) {
        Put32(p, 16, 0);  // command-trace dump: off
    } else {
        return kStatusNotSupported;
    }
    return kStatusOk;
}

// Writes the words of a set-up answer: the configured ones, then addresses of
// consecutive pages of the kernel's own area.
uint32_t SetupAnswer(const std::vector<uint32_t>& configured, uint32_t words, uint64_t area, uint64_t out,
                     uint32_t outSize) {
    if (out == 0 || outSize < words * 4)
        return kStatusInvalid;
    uint8_t* dst = static_cast<uint8_t*>(Ptr(out));
    for (uint32_t i = 0; i < words; ++i) {
        uint32_t v = i < configured.size() ? configured[i]
                                           : static_cast<uint32_t>(GpuAddress(area + i * Heap::kPage));
        Put32(dst, 4 * i, v);
    }
    return kStatusOk;
}

uint32_t Compact(State& s, int card, const uint8_t* p) {
    uint32_t sub = Get32(p, 0);
    uint64_t in = Get64(p, 4);
    uint32_t inSize = Get32(p, 12);
    uint64_t out = Get64(p, 16);
    uint32_t outSize = Get32(p, 24);
    switch (sub) {
    case 36:
        return SetupAnswer(s.config.blit3dSetup, kBlit3dWords, Heap::kBlit3dArea, out, outSize);
    case 40:
        return SetupAnswer(s.config.csBlitSetup, kCsBlitWords, Heap::kCsBlitArea, out, outSize);
    case 44: {  // allocation patch information: its GPU address
        if (in == 0 || inSize < 4 || out == 0 || outSize < 4)
            return kStatusInvalid;
        Allocation* a = FindAllocation(s, Get32(static_cast<const uint8_t*>(Ptr(in)), 0), card);
        if (!a)
            return kStatusInvalid;
        Put32(static_cast<uint8_t*>(Ptr(out)), 0, static_cast<uint32_t>(GpuAddress(a->offset)));
        return kStatusOk;
    }
    default:
        return kStatusNotSupported;
    }
}

uint32_t VideoFence(State& s, int card, uint8_t* p) {
    uint32_t type = Get32(p, 4);
    if (type >= kVideoFenceTypes)
        return kStatusInvalid;
    uint32_t& value = s.cards[card].fence[type];
    if (Get32(p, 0) == kFenceClear) {
        value = 0;
        return kStatusOk;
    }
    Put32(p, 16, s.config.fenceAnswerFixed ? s.config.fenceAnswer : value);
    return kStatusOk;
}

}  // namespace

uint32_t HandlePrivateEscape(State& s, int card, const uint8_t* in, uint8_t* out) {
    uint32_t adapter = Get32(in, 8);
    if (adapter == 0 || adapter != s.cards[card].adapter || !FindDevice(s, Get32(in, 12), card))
        return kStatusInvalid;
    uint32_t size = Get32(in, 20);
    if (size != 32 && size != 40)
        return kStatusInvalid;
    uint32_t w0 = Get32(in, 24), w1 = Get32(in, 28);
    if (const Fault* f = MatchFault(s, Fault::Private, 0, w0, w1))
        return f->status;
    // The answer is the input payload with the driver's fields filled in.
    uint8_t payload[40];
    std::memcpy(payload, in + 24, size);
    uint32_t status;
    if (size == 40)
        status = Function(s, payload);
    else if (w0 == kFenceRead || w0 == kFenceClear)
        status = VideoFence(s, card, payload);
    else if (IsLumetSubCode(w0))
        status = HandleLumet(s, card, payload);
    else
        status = Compact(s, card, payload);
    std::memcpy(out + 24, payload, size);
    return status;
}

}  // namespace qvemu
