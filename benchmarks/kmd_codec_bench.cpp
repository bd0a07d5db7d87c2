// The emulated codec engine's time per 1080p picture beside libavcodec's own
// decode of it: an MPEG-2 intra picture of 1920 x 1080 (generated with
// Debian's ffmpeg) decoded by libavcodec alone, and as a codec job through
// the render escape into a linear and a tiled NV12 target (headers rebuilt,
// the same decode, the picture written in the target's layout). Aim: the
// job takes at most 20% longer than the software decode.
#include <benchmark/benchmark.h>

#include "codec_picture.h"
#include "support/mpeg2_intra_job.h"

namespace {

constexpr uint32_t kW = 1920, kH = 1080;

struct Setup {
    bool ok = false;
    std::vector<uint8_t> first;   // the first picture's units for libavcodec
    codecjob::Mpeg2Picture picture;
    emu::Node node;
    emu::Ctx ctx;
    codecjob::Allocations a;
};

Setup& S() {
    static Setup* s = [] {
        auto* s = new Setup;
        qvemu::Reset(qvemu::Config());
        const std::vector<uint8_t> stream = codecjob::GenerateMpeg2(kW, kH);
        if (stream.empty() || !codecjob::ParseIntra(stream, kW, kH, &s->picture))
            return s;
        s->first = codecjob::FirstPicture(stream);
        s->node = emu::OpenDevice();
        s->ctx = emu::CreateContext(s->node, 1);
        s->ok = emu::CreateAllocation(s->node, 65536, &s->a.records) == emu::kOk &&
                emu::CreateAllocation(s->node, 1u << 20, &s->a.bits) == emu::kOk &&
                emu::CreateAllocation(s->node, 4u << 20, &s->a.target) == emu::kOk &&
                emu::CreateAllocation(s->node, 4096, &s->a.reference) == emu::kOk;
        return s;
    }();
    return *s;
}

void BM_SoftwareDecode1080p(benchmark::State& state) {
    Setup& s = S();
    if (!s.ok) {
        state.SkipWithError("no 1080p MPEG-2 picture");
        return;
    }
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->thread_count = 1;
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    std::vector<uint8_t> data(s.first);
    data.resize(data.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    for (auto _ : state) {
        pkt->data = data.data();
        pkt->size = static_cast<int>(s.first.size());
        avcodec_send_packet(ctx, pkt);
        while (avcodec_receive_frame(ctx, f) == 0)
            av_frame_unref(f);
    }
    av_frame_free(&f);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
}
BENCHMARK(BM_SoftwareDecode1080p)->Unit(benchmark::kMillisecond);

void BM_CodecJob1080p(benchmark::State& state) {
    Setup& s = S();
    if (!s.ok) {
        state.SkipWithError("no 1080p MPEG-2 picture");
        return;
    }
    const bool tiled = state.range(0) != 0;
    codecjob::Header h;
    h.surfaces[1][0] = 1;
    h.surfaces[1][1] = tiled ? 1 : 0;
    h.surfaces[1][2] = kW;
    h.surfaces[1][3] = kH;
    h.surfaces[1][4] = tiled ? 2048 : kW;
    h.surfaces[1][5] = tiled ? (kH + 15) / 16 * 16 : kW * kH;
    for (auto _ : state)
        codecjob::SubmitJob(s.node, s.ctx, s.a, h, s.picture.pp, s.picture.slices, s.picture.bitstream, false);
    const std::vector<qvemu::CodecJob> jobs = qvemu::CodecJobs();
    if (jobs.empty() || !jobs.back().decoded)
        state.SkipWithError("the job did not decode");
    qvemu::ClearRecords();
}
BENCHMARK(BM_CodecJob1080p)->Arg(0)->Arg(1)->ArgName("tiled")->Unit(benchmark::kMillisecond);

// The picture write alone: a 1080p 4:2:0 picture into NV12.
void BM_WritePicture1080p(benchmark::State& state) {
    const bool tiled = state.range(0) != 0;
    std::vector<uint8_t> y(kW * kH, 1), u(kW * kH / 4, 2), v(kW * kH / 4, 3), to(4u << 20);
    qvemu::codec::Planes p;
    p.data[0] = y.data(), p.data[1] = u.data(), p.data[2] = v.data();
    p.linesize[0] = kW, p.linesize[1] = p.linesize[2] = kW / 2;
    const qvemu::codec::SurfaceLayout s{1, tiled, kW, kH, tiled ? 2048u : kW, tiled ? 1088u : kW * kH};
    for (auto _ : state) {
        qvemu::codec::WritePicture(s, to.data(), p, kW, kH, -1);
        benchmark::DoNotOptimize(to.data());
    }
}
BENCHMARK(BM_WritePicture1080p)->Arg(0)->Arg(1)->ArgName("tiled")->Unit(benchmark::kMillisecond);

}  // namespace
