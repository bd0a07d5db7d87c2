// The decoders' fuzz targets: picture information and bitstream buffers
// from the input, through one codec's VDPAU decoder on the recording chip
// device, twice (the decoders keep state from picture to picture). Every
// picture a decoder accepts must describe itself: each slice entry inside
// the bitstream it submits, at most as many entries as its buffer holds.
//
// Input: u16 width, u16 height, the codec's VdpPictureInfo (short inputs
// are zero-padded), then buffers as {u16 length, bytes}.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/support/decode_fake_chip.h"
#include "vog_log.h"

// The seeds (fuzz/seeds/make_decoder_seeds.py) are laid out for these sizes.
static_assert(sizeof(VdpPictureInfoH264) == 716, "seed layout");
static_assert(sizeof(VdpPictureInfoHEVC) == 1352, "seed layout");
static_assert(sizeof(VdpPictureInfoMPEG1Or2) == 156, "seed layout");
static_assert(sizeof(VdpPictureInfoMPEG4Part2) == 168, "seed layout");
static_assert(sizeof(VdpPictureInfoVC1) == 40, "seed layout");

namespace decodefuzz {

struct Layout {
    uint32_t entry_bytes, location_at, size_at;
    bool size_in_bits;
};

inline uint32_t U32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline void Check(const decodetest::Executed& e, const Layout& l, uint32_t max_entries)
{
    auto bs = e.bytes.find(VOG_BUF_BITSTREAM);
    auto sc = e.bytes.find(VOG_BUF_SLICE_CONTROL);
    if (bs == e.bytes.end() || sc == e.bytes.end()) std::abort();
    const std::vector<uint8_t>& s = sc->second;
    if (s.empty() || s.size() % l.entry_bytes != 0 || s.size() / l.entry_bytes > max_entries)
        std::abort();
    for (size_t i = 0; i < s.size(); i += l.entry_bytes) {
        const uint64_t location = U32(&s[i + l.location_at]);
        const uint64_t raw = U32(&s[i + l.size_at]);
        const uint64_t bytes = l.size_in_bits ? (raw + 7) / 8 : raw;
        if (location + bytes > bs->second.size()) std::abort();
    }
}

template <class Info>
int Run(uint32_t profile, const Layout& layout, uint32_t max_entries, const uint8_t* data, size_t size)
{
    g_log_level.store(1000);  // refused pictures are the point: no log lines
    if (size < 4) return 0;
    uint16_t w, h;
    std::memcpy(&w, data, 2);
    std::memcpy(&h, data + 2, 2);
    const uint32_t width = 16u + w % 2048u, height = 16u + h % 2048u;
    data += 4;
    size -= 4;
    Info info;
    std::memset(&info, 0, sizeof info);
    const size_t take = size < sizeof info ? size : sizeof info;
    std::memcpy(&info, data, take);
    data += take;
    size -= take;
    std::vector<std::vector<uint8_t>> buffers;
    while (size >= 2 && buffers.size() < 256) {
        uint16_t n;
        std::memcpy(&n, data, 2);
        data += 2;
        size -= 2;
        const size_t len = n < size ? n : size;
        buffers.emplace_back(data, data + len);
        data += len;
        size -= len;
    }
    decodetest::FakeDecodeChip chip;
    for (uint32_t handle = 0; handle < 4; ++handle) chip.Surface(handle, width, height);
    vog_vdpau_decoder* d = decodetest::MakeDecoder(&chip, profile, width, height);
    if (!d) return 0;
    for (int picture = 0; picture < 2; ++picture) {
        const size_t before = chip.executed.size();
        const int r = decodetest::Render(d, 0, &info, buffers);
        if (r == 0 && chip.executed.size() != before + 1) std::abort();
        if (r != 0 && chip.executed.size() != before) std::abort();
        if (r == 0) Check(chip.executed.back(), layout, max_entries);
    }
    d->deinitialize_decoder();
    delete d;
    return 0;
}

}  // namespace decodefuzz
