// Command-buffer submission (the render escape, code 10). All handling of a
// submitted buffer lives here: checking the escape against the context,
// recording what was submitted, and carrying it out. A submission retires at
// once: whatever it signals is signalled before the escape answers.
//
// Input: in+8 device, in+12 context, in+16 byte length of the commands (a
// multiple of 4, from the start of the context's command buffer), in+24
// allocation-list entries used, in+28 patch-list entries used, in+52 flags
// (bit 3: null hardware, nothing is carried out).
#include <cstring>

#include "state.h"
#include "wire.h"

namespace qvemu {
namespace {

using namespace wire;

constexpr uint32_t kNullHardware = 1u << 3;

// A patch entry the kernel could not resolve makes the whole buffer invalid.
bool PatchesValid(const State& s, const Submission& sub) {
    for (size_t i = 1; i < sub.allocations.size(); ++i)
        if (!s.allocations.count(sub.allocations[i].handle))
            return false;
    size_t bytes = sub.dwords.size() * 4;
    for (const PatchListEntry& p : sub.patches) {
        if (p.allocationIndex >= sub.allocations.size())
            return false;
        if ((p.patchOffset & 3) != 0 || p.patchOffset + 4ull > bytes)
            return false;
    }
    return true;
}

// Video fences: the pair {0x6404xx00, (value << 5) | (16 + type)} that the
// video engines signal with. The value of a type read back through payload
// 0x34 is the last one submitted.
void RetireVideoFences(State& s, int card, const std::vector<uint32_t>& w) {
    for (size_t i = 0; i + 1 < w.size(); ++i) {
        uint32_t head = w[i];
        bool fenceHead = head == 0x64040000u || head == 0x64040400u || head == 0x64045400u || head == 0x64041000u;
        uint32_t slot = w[i + 1] & 0x1F;
        if (!fenceHead || slot < 16 || slot > 22 || (w[i + 1] >> 21) != 0)
            continue;
        s.cards[card].fence[slot - 16] = (w[i + 1] >> 5) & 0xFFFF;
        ++i;
    }
}

void Retire(State& s, int card, const Submission& sub) { RetireVideoFences(s, card, sub.dwords); }

}  // namespace

uint32_t HandleRender(State& s, int card, const uint8_t* in, uint32_t forcedStatus, bool forced) {
    Submission sub{};
    sub.card = card;
    sub.contextHandle = Get32(in, 12);
    sub.flags = Get32(in, 52);
    uint32_t status = kStatusOk;

    Device* d = FindDevice(s, Get32(in, 8), card);
    Context* ctx = FindContext(s, sub.contextHandle, card);
    uint32_t length = Get32(in, 16);
    uint32_t allocUsed = Get32(in, 24);
    uint32_t patchUsed = Get32(in, 28);
    if (!d || !ctx || ctx->device != d->handle || (length & 3) != 0 || length > ctx->commands.size() ||
        allocUsed > ctx->allocationEntries || patchUsed > ctx->patchEntries) {
        status = kStatusInvalid;
    } else {
        sub.engine = ctx->engine;
        sub.dwords.resize(length / 4);
        sub.allocations.resize(allocUsed);
        sub.patches.resize(patchUsed);
        if (length)
            std::memcpy(sub.dwords.data(), ctx->commands.data(), length);
        if (allocUsed)
            std::memcpy(sub.allocations.data(), ctx->allocationList.data(), allocUsed * sizeof(AllocationListEntry));
        if (patchUsed)
            std::memcpy(sub.patches.data(), ctx->patchList.data(), patchUsed * sizeof(PatchListEntry));
        sub.endMarker = length + 4 <= ctx->commands.size() &&
                        std::memcmp(ctx->commands.data() + length, kEndMarker, 4) == 0;
        if (!PatchesValid(s, sub))
            status = kStatusInvalid;
    }
    if (forced)
        status = forcedStatus;
    else if (status == kStatusOk && !(sub.flags & kNullHardware))
        Retire(s, card, sub);
    sub.status = status;
    RecordSubmission(s, std::move(sub));
    return status;
}

}  // namespace qvemu
