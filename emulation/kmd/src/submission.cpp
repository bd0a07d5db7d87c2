// Command-buffer submission (the render escape, code 10). All handling of a
// submitted buffer lives here: checking the escape against the context,
// recording what was submitted, resolving its patch list and carrying out
// what the buffer means for the CPU. A submission retires at once: whatever
// it writes or signals is done before the escape answers.
//
// Input: in+8 device, in+12 context, in+16 byte length of the commands (a
// multiple of 4, from the start of the context's command buffer), in+24
// allocation-list entries used, in+28 patch-list entries used, in+52 flags
// (bit 3: null hardware, nothing is carried out).
//
// Carrying out is table-driven by packet kind (kExecutors below); packets
// without an entry have no effect the CPU can see (internal fences of the 3D
// engine, waits, drains, cache flushes, ...). The copy engine (its register
// file and blit commands) lives in copy_engine.cpp; the VPP engine context
// walks its buffers with the VPP forms (vpp_block.cpp).
#include <time.h>

#include <cstring>
#include <map>

#include "codec_engine.h"
#include "packets.h"
#include "retire.h"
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

// Every patched dword gets the low 32 bits of its allocation's GPU address
// plus the entry's offset; a freed slot (allocation index 0) keeps its word.
void ResolvePatches(State& s, Submission& sub) {
    sub.patchedDwords = sub.dwords;
    for (const PatchListEntry& p : sub.patches) {
        if (p.allocationIndex == 0)
            continue;
        const Allocation& a = s.allocations.at(sub.allocations[p.allocationIndex].handle);
        sub.patchedDwords[p.patchOffset / 4] = static_cast<uint32_t>(GpuAddress(a.offset) + EntryOffset(p));
    }
}

// The emulated GPU clock: nanoseconds of the monotonic clock, strictly
// increasing from one time stamp to the next.
uint64_t NextTimestamp(State& s) {
    struct timespec ts;
    uint64_t now = 0;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) == 0)
        now = static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
    s.gpuClock = now > s.gpuClock ? now : s.gpuClock + 1;
    return s.gpuClock;
}

// Video fences: the pair {0x6404xx00, (value << 5) | (16 + type)} that the
// video engines signal with. The value of a type read back through payload
// 0x34 is the last one submitted.
void VideoFence(Retire& r, size_t at) {
    const std::vector<uint32_t>& w = r.sub.patchedDwords;
    uint32_t head = w[at];
    bool videoHead = head == 0x64040000u || head == 0x64040400u || head == 0x64045400u || head == 0x64041000u;
    uint32_t slot = w[at + 1] & 0x1F;
    if (!videoHead || slot < 16 || slot > 22 || (w[at + 1] >> 21) != 0)
        return;
    r.s.cards[r.card].fence[slot - 16] = (w[at + 1] >> 5) & 0xFFFF;
}

// Memory write {command, address, value low, value high}: the GPU writes the
// 64-bit value (or its time stamp, command bit 20) to the address. The
// address names an allocation through its patch entry; without one it can
// only name a fence slot of the kernel (the access-finished point of a shared
// buffer writes the value of its fence descriptor there).
void MemoryWritePacket(Retire& r, size_t at) {
    const std::vector<uint32_t>& w = r.sub.patchedDwords;
    MemoryWrite mw;
    mw.word = static_cast<uint32_t>(at);
    mw.command = w[at];
    mw.address = w[at + 1];
    mw.timestamp = (w[at] & packets::kMemoryWriteTimestamp) != 0;
    mw.value = mw.timestamp ? NextTimestamp(r.s) : (static_cast<uint64_t>(w[at + 3]) << 32) | w[at + 2];
    if (r.PatchOf(at + 1, &mw.allocation, &mw.offset)) {
        auto a = r.s.allocations.find(mw.allocation);
        if (a != r.s.allocations.end() && r.s.heap.Ready() && mw.offset + 8ull <= a->second.size) {
            std::memcpy(r.s.heap.Base() + a->second.offset + mw.offset, &mw.value, sizeof mw.value);
            mw.performed = true;
        } else {
            Warn("memory write at word %u: offset %u lies outside allocation 0x%x", mw.word, mw.offset,
                 mw.allocation);
        }
    } else if (uint64_t* slot = FenceSlot(r.s, mw.address)) {
        *slot = mw.value;
        mw.fenceSlot = true;
        mw.performed = true;
    }
    r.sub.memoryWrites.push_back(mw);
}

// Register store {header, address}: the GPU writes count consecutive
// registers of the engine (block.register onward, from the card's register
// file that tests set) to the address, which names an allocation through its
// patch entry. A register with a step advances by it after each store.
void RegisterStorePacket(Retire& r, size_t at) {
    const std::vector<uint32_t>& w = r.sub.patchedDwords;
    if (at + 1 >= w.size())
        return;
    RegisterStore st;
    st.word = static_cast<uint32_t>(at);
    st.header = w[at];
    const uint32_t count = ((w[at] >> 16) & 0xFFu) + 1u;
    const uint32_t block = (w[at] >> 10) & 0x3Fu;
    const uint32_t first = (w[at] >> 2) & 0xFFu;
    if (!r.PatchOf(at + 1, &st.allocation, &st.offset)) {
        r.sub.registerStores.push_back(st);
        return;
    }
    auto a = r.s.allocations.find(st.allocation);
    if (a == r.s.allocations.end() || !r.s.heap.Ready() || st.offset + uint64_t{count} * 4u > a->second.size) {
        Warn("register store at word %u: %u registers at offset %u lie outside allocation 0x%x", st.word, count,
             st.offset, st.allocation);
        r.sub.registerStores.push_back(st);
        return;
    }
    std::map<uint32_t, StoreRegister>& file = r.s.cards[r.card].storeRegisters;
    uint8_t* to = r.s.heap.Base() + a->second.offset + st.offset;
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t value = 0;
        const uint32_t reg = first + k;
        if (reg <= 0xFFu) {
            auto it = file.find((block << 8) | reg);
            if (it != file.end()) {
                value = it->second.value;
                it->second.value += it->second.step;
            }
        }
        std::memcpy(to + 4u * k, &value, 4);
    }
    st.performed = true;
    r.sub.registerStores.push_back(st);
}

// The flag fill of a cache-fill packet: n units of 32 bytes filled with the
// value where its address has a patch entry. Other cache-fill forms do
// nothing to memory.
void FlagFillPacket(Retire& r, size_t at) {
    const std::vector<uint32_t>& w = r.sub.patchedDwords;
    if ((w[at] & ~0xFFFu) != packets::kFlagFill)
        return;
    FlagFill f;
    f.word = static_cast<uint32_t>(at);
    f.count = w[at] & 0xFFFu;
    f.value = w[at + 2];
    if (r.PatchOf(at + 1, &f.allocation, &f.offset)) {
        auto a = r.s.allocations.find(f.allocation);
        const uint64_t bytes = uint64_t{f.count} * 32u;
        if (a != r.s.allocations.end() && r.s.heap.Ready() && f.offset + bytes <= a->second.size) {
            uint8_t* to = r.s.heap.Base() + a->second.offset + f.offset;
            for (uint64_t i = 0; i < bytes; i += 4)
                std::memcpy(to + i, &f.value, 4);
            f.performed = true;
        } else {
            Warn("flag fill at word %u: %u units at offset %u lie outside allocation 0x%x", f.word, f.count,
                 f.offset, f.allocation);
        }
    }
    r.sub.flagFills.push_back(f);
}

struct Executor {
    packets::Kind kind;
    void (*run)(Retire& r, size_t at);
};

const Executor kExecutors[] = {
    {packets::Kind::Fence, VideoFence},
    {packets::Kind::MemoryWrite, MemoryWritePacket},
    {packets::Kind::RegisterStore, RegisterStorePacket},
    {packets::Kind::RegisterWrite, CopyEngineRegisters},
    {packets::Kind::MaskedRegisterWrite, CopyEngineMaskedRegisters},
    {packets::Kind::Blit, CopyEngineBlit},
    {packets::Kind::CacheFill, FlagFillPacket},
};

// The VPP engine's buffers: its own forms first (register chunks, command
// words, query and PWM words), then fences, waits and memory writes as on
// every engine. A register chunk's words are data, never packets.
void VppChunk(Retire& r, size_t at) { VppRegisterChunk(r, at, r.sub.patchedDwords.size() - at); }

const Executor kVppExecutors[] = {
    {packets::Kind::Fence, VideoFence},
    {packets::Kind::MemoryWrite, MemoryWritePacket},
    {packets::Kind::VppRegisters, VppChunk},
    {packets::Kind::VppCommand, VppCommandWord},
    {packets::Kind::VppQuery, VppQueryWord},
    {packets::Kind::VppPwm, VppPwmWord},
};

// The codec engines' buffers: their own forms first (register sets, queries,
// module words, program kick-offs, AES commands), which change nothing the
// CPU can see (the engine's work is its microcode's), then fences and memory
// writes as on every engine.
const Executor kCodecExecutors[] = {
    {packets::Kind::Fence, VideoFence},
    {packets::Kind::MemoryWrite, MemoryWritePacket},
    {packets::Kind::CodecKickoff, CodecKickoff},   // the codec-engine model (codec_engine.cpp)
};

template <size_t N>
void Walk(Retire& r, const Executor (&executors)[N], packets::Forms forms) {
    const bool vpp = forms == packets::Forms::Vpp;
    const std::vector<uint32_t>& w = r.sub.patchedDwords;
    size_t at = packets::HeaderWords(w);
    while (at < w.size()) {
        // A codec engine's program kick-off word is itself patched (the
        // program address in bits 4-27): its form is the word as submitted.
        const uint32_t head = forms == packets::Forms::Codec ? r.sub.dwords[at] : w[at];
        uint64_t length = packets::Length(head, forms);
        packets::Kind kind = packets::FormOf(head, forms).kind;
        if (length > w.size() - at) {
            // The GPU stops at the end of the buffer; a register chunk cut
            // there still writes the registers it holds.
            if (vpp && kind == packets::Kind::VppRegisters)
                VppChunk(r, at);
            break;
        }
        for (const Executor& e : executors)
            if (e.kind == kind)
                e.run(r, at);
        at += static_cast<size_t>(length);
    }
}

void Execute(State& s, int card, Submission& sub) {
    Retire r{s, card, sub, FindContext(s, sub.contextHandle, card), {}};
    for (const PatchListEntry& p : sub.patches)
        r.patchAt[p.patchOffset] = &p;
    switch (packets::FormsOfEngine(sub.engine)) {
    case packets::Forms::Vpp:
        Walk(r, kVppExecutors, packets::Forms::Vpp);
        break;
    case packets::Forms::Codec:
        Walk(r, kCodecExecutors, packets::Forms::Codec);
        break;
    default:
        Walk(r, kExecutors, packets::Forms::Common);
        break;
    }
    RetireFences(s);
}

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
    else if (status == kStatusOk) {
        ResolvePatches(s, sub);
        if (!(sub.flags & kNullHardware))
            Execute(s, card, sub);
    }
    sub.status = status;
    if (status == kStatusOk)
        CountSubmission(s, sub.engine);
    RecordSubmission(s, std::move(sub));
    return status;
}

}  // namespace qvemu
