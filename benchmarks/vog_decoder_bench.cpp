// CPU time of one picture through a VDPAU decoder (render_picture and the
// decode call, as VdpDecoderRender runs them) on the recording chip device,
// which only counts the decode calls: a 1080p H.264 picture of 8 slices and
// a 1080p MPEG-2 picture of 68 slices (one per macroblock row), each slice
// 24 KB. The codec engine's own time is not in it.
#include <benchmark/benchmark.h>

#include <vector>

#include "tests/support/decode_fake_chip.h"

namespace {

constexpr uint32_t kW = 1920, kH = 1088;
constexpr size_t kSliceBytes = 24 * 1024;

void BM_H264Picture8Slices(benchmark::State& state)
{
    decodetest::FakeDecodeChip chip;
    chip.keep = false;
    chip.Surface(1, kW, kH);
    vog_vdpau_decoder* d = decodetest::MakeDecoder(&chip, VDP_DECODER_PROFILE_H264_HIGH, kW, kH);
    VdpPictureInfoH264 info{};
    for (VdpReferenceFrameH264& r : info.referenceFrames) r.surface = VDP_INVALID_HANDLE;
    info.frame_mbs_only_flag = 1;
    std::vector<std::vector<uint8_t>> slices(8, std::vector<uint8_t>(kSliceBytes, 0x5A));
    for (std::vector<uint8_t>& s : slices) s[0] = s[1] = 0, s[2] = 1;
    for (auto _ : state)
        if (decodetest::Render(d, 1, &info, slices) != 0) state.SkipWithError("render failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(8 * kSliceBytes));
    d->deinitialize_decoder();
    delete d;
}
BENCHMARK(BM_H264Picture8Slices);

void BM_Mpeg2Picture68Slices(benchmark::State& state)
{
    decodetest::FakeDecodeChip chip;
    chip.keep = false;
    chip.Surface(1, kW, kH);
    vog_vdpau_decoder* d = decodetest::MakeDecoder(&chip, VDP_DECODER_PROFILE_MPEG2_MAIN, kW, kH);
    VdpPictureInfoMPEG1Or2 info{};
    info.forward_reference = info.backward_reference = VDP_INVALID_HANDLE;
    info.picture_structure = 3;
    info.picture_coding_type = 1;
    // One buffer of 68 slices: start code, quantiser 2, increment 1.
    std::vector<uint8_t> picture;
    for (uint32_t row = 1; row <= 68; ++row) {
        std::vector<uint8_t> s(kSliceBytes, 0x5A);
        s[0] = s[1] = 0;
        s[2] = 1;
        s[3] = uint8_t(row);
        s[4] = 0x10;
        s[5] = 0xC0;
        picture.insert(picture.end(), s.begin(), s.end());
    }
    const std::vector<std::vector<uint8_t>> buffers{picture};
    for (auto _ : state)
        if (decodetest::Render(d, 1, &info, buffers) != 0) state.SkipWithError("render failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(picture.size()));
    d->deinitialize_decoder();
    delete d;
}
BENCHMARK(BM_Mpeg2Picture68Slices);

}  // namespace
