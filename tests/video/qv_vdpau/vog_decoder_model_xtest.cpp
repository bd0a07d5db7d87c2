// The VDPAU decoders against software decoding: clips generated here with
// Debian's ffmpeg are decoded by libavcodec's VDPAU hwaccel through this
// driver (the real VdpDecoderRender path, the codec devices' jobs) into the
// emulated kernel driver's codec-engine model, and every displayed picture
// read back from its surface must have the MD5 of libavcodec's own software
// decode of the same clip. A misplaced reference, a wrong scaling list or a
// bad slice offset in the DXVA translation changes the pictures.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/hwcontext_vdpau.h>
#include <libavutil/md5.h>
#include <libavutil/pixdesc.h>
}

#include "reg_option.h"
#include "support/plat_temp_dir.h"
#include "vdpau_fixture.h"

namespace {

// Decodes every clip of kClips twice and compares the pictures by MD5, frame by frame. Both runs
// use DecodeFile and reduce a picture to planar 4:2:0 bytes. In the hardware run GetProcAddress
// puts Render between libavcodec and the driver; Render files each decoded job under its target
// surface in g_surfaces, where the frame callback finds the picture to read back. These globals
// are shared by the hooks and cleared at the start of Hardware, so hardware decodes must run one
// after another.
struct Clip {
    const char* name;
    const char* file;          // its extension names the elementary stream
    AVCodecID codec;
    const char* encode;        // ffmpeg options between the source and the file
};

// The source pattern is the same for each entry, so a failure in a single entry points at the
// coding tools it switches on. The MPEG-4 entries name the raw format with -f m4v, because
// DecodeFile's parser needs a bare elementary stream. The MBAFF clip is 256 lines high, a whole
// number of 32-line macroblock pairs.
const Clip kClips[] = {
    {"MPEG-2 progressive, B-frames", "p.m2v", AV_CODEC_ID_MPEG2VIDEO,
     "-s 352x288 -c:v mpeg2video -g 6 -bf 2 -q:v 4"},
    {"MPEG-2 interlaced, alternate scan, own matrices", "i.m2v", AV_CODEC_ID_MPEG2VIDEO,
     "-s 320x240 -c:v mpeg2video -flags +ildct+ilme -top 1 -alternate_scan 1 -g 5 -bf 1 -q:v 6 "
     "-intra_matrix 8,16,19,22,26,27,29,34,16,16,22,24,27,29,34,37,19,22,26,27,29,34,34,38,22,22,26,27,"
     "29,34,37,40,22,26,27,29,32,35,40,48,26,27,29,32,35,40,48,58,26,27,29,34,38,46,56,69,27,29,35,38,46,"
     "56,69,83"},
    {"H.264 Main, CABAC, B-frames", "main.h264", AV_CODEC_ID_H264,
     "-s 320x240 -c:v libx264 -profile:v main -bf 2 -g 8 -x264-params log-level=error"},
    {"H.264 High, CAVLC, four slices, 8x8 transform, JVT matrices", "high.h264", AV_CODEC_ID_H264,
     "-s 320x240 -c:v libx264 -profile:v high -bf 2 -g 8 "
     "-x264-params log-level=error:cabac=0:slices=4:8x8dct=1:cqm=jvt"},
    {"H.264 High, interlaced (MBAFF), B-frames", "mbaff.h264", AV_CODEC_ID_H264,
     "-s 320x256 -c:v libx264 -profile:v high -flags +ildct -bf 2 -g 8 -x264-params log-level=error:tff=1"},
    {"MPEG-4 Part 2, B-frames", "b.m4v", AV_CODEC_ID_MPEG4, "-s 320x240 -c:v mpeg4 -bf 2 -g 8 -q:v 4 -f m4v"},
    {"MPEG-4 Part 2, interlaced, B-frames", "i.m4v", AV_CODEC_ID_MPEG4,
     "-s 320x240 -c:v mpeg4 -flags +ildct+ilme -bf 1 -g 6 -q:v 4 -f m4v"},
    {"MPEG-4 Part 2, quarter-pel, MPEG quantiser, B-frames", "qpel.m4v", AV_CODEC_ID_MPEG4,
     "-s 320x240 -c:v mpeg4 -bf 1 -g 6 -q:v 5 -flags +qpel -mpeg_quant 1 -f m4v"},
    {"HEVC Main", "main.hevc", AV_CODEC_ID_HEVC, "-s 320x240 -c:v libx265 -x265-params log-level=error:bframes=2"},
};

// HEVC Main 10 is not in the table: Debian's libavcodec 59 has no VDPAU
// frames for 10-bit pictures (its VDPAU frames context refuses
// yuv420p10le), so no client of this machine reaches the Main 10 path; the
// model's P010 pictures are tested on the stand-in itself.
constexpr int kFrames = 10;

std::string Md5(const std::vector<uint8_t>& bytes)
{
    uint8_t sum[16];
    av_md5_sum(sum, bytes.data(), bytes.size());
    char text[33];
    // Each call writes two digits and a terminator that the next call overwrites; the last one
    // lands in text[32], which is why the array has 33 bytes.
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", sum[i]);
    return text;
}

// A software-decoded frame as planar 4:2:0 of its size: Y, U, V (two bytes a
// sample above 8 bits), the layout ReadCodecPicture answers.
std::vector<uint8_t> PlanarBytes(const AVFrame* f)
{
    const int bytes = av_pix_fmt_desc_get(AVPixelFormat(f->format))->comp[0].depth > 8 ? 2 : 1;
    std::vector<uint8_t> out;
    for (int plane = 0; plane < 3; ++plane) {
        // Chroma sizes round up for odd pictures: a width of 5 gives 3 chroma samples.
        const int w = plane ? (f->width + 1) / 2 : f->width, h = plane ? (f->height + 1) / 2 : f->height;
        for (int y = 0; y < h; ++y) {
            const uint8_t* row = f->data[plane] + y * f->linesize[plane];
            // Copied row by row, because linesize may be larger than the row and the padding bytes
            // would change the sum.
            out.insert(out.end(), row, row + w * bytes);
        }
    }
    return out;
}

// Splits the elementary stream into packets and decodes them; each frame
// goes to `frame`. False when the decoder fails.
template <typename OnFrame>
bool DecodeFile(AVCodecContext* ctx, const std::vector<uint8_t>& data, OnFrame frame)
{
    AVCodecParserContext* parser = av_parser_init(ctx->codec_id);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    // If an allocation failed, both loops are skipped and control goes straight to the clean-up,
    // which accepts null pointers.
    bool ok = parser && pkt && f;
    auto drain = [&]() {
        while (ok) {
            const int r = avcodec_receive_frame(ctx, f);
            // Neither code is an error: EAGAIN means that the decoder wants another packet, EOF
            // that it has been flushed completely.
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
            if (r < 0) ok = false;
            if (ok) frame(f);
            av_frame_unref(f);
        }
    };
    // libavcodec's bitstream readers may read past the end of the data, so the copy gets the
    // zeroed padding the library asks for.
    std::vector<uint8_t> padded(data);
    padded.resize(data.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    size_t at = 0;
    while (ok) {
        uint8_t* out = nullptr;
        int size = 0;
        const bool end = at >= data.size();
        // The parser only knows that a picture is complete when it sees the start of the next one.
        // At the end of the data an empty input makes it hand out the last picture.
        const int used = av_parser_parse2(parser, ctx, &out, &size, end ? nullptr : padded.data() + at,
                                          end ? 0 : int(data.size() - at), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        at += size_t(used);
        if (size) {
            pkt->data = out;
            pkt->size = size;
            ok = avcodec_send_packet(ctx, pkt) >= 0;
            // Taking all finished frames after each packet keeps the decoder ready to accept the
            // next one; otherwise avcodec_send_packet could answer EAGAIN, which counts as a
            // failure here.
            drain();
        }
        // The end of the data alone is not enough to stop, since that round may still have
        // delivered a packet.
        if (end && !size) break;
    }
    if (ok) {
        // A null packet starts the flush. Without it, pictures held back for B-frame reordering
        // would never come out and the frame count would fall short.
        avcodec_send_packet(ctx, nullptr);
        drain();
    }
    av_frame_free(&f);
    av_packet_free(&pkt);
    av_parser_close(parser);
    return ok;
}

// The target surface of each VdpDecoderRender and the codec job it made.
std::map<VdpVideoSurface, qvemu::CodecSurface> g_surfaces;
// Jobs the model did not decode; Hardware reports them with their reasons once the clip is
// through.
std::vector<qvemu::CodecJob> g_failed;
// The driver's own render function, stored by GetProcAddress before libavcodec gets the address of
// Render.
VdpDecoderRender* g_render = nullptr;

VdpStatus Render(VdpDecoder decoder, VdpVideoSurface target, VdpPictureInfo const* info, uint32_t count,
                 VdpBitstreamBuffer const* buffers)
{
    // Jobs from this index on belong to the call below, which relies on new jobs being appended to
    // the list. A surface that is rendered again replaces its entry, so g_surfaces holds the
    // latest picture of each surface.
    const size_t before = qvemu::CodecJobs().size();
    const VdpStatus status = g_render(decoder, target, info, count, buffers);
    const std::vector<qvemu::CodecJob> jobs = qvemu::CodecJobs();
    for (size_t i = before; i < jobs.size(); ++i) {
        if (jobs[i].decoded)
            g_surfaces[target] = jobs[i].target;
        else
            g_failed.push_back(jobs[i]);
    }
    return status;
}

// Passes every lookup on to the driver and swaps only the address of the decoder's render
// function, so the real path still runs underneath.
VdpStatus GetProcAddress(VdpDevice device, VdpFuncId id, void** function)
{
    const VdpStatus s = vog_vdp_get_proc_address(device, id, function);
    if (s == VDP_STATUS_OK && id == VDP_FUNC_ID_DECODER_RENDER) {
        g_render = reinterpret_cast<VdpDecoderRender*>(*function);
        *function = reinterpret_cast<void*>(&Render);
    }
    return s;
}

AVPixelFormat VdpauFormat(AVCodecContext*, const AVPixelFormat* formats)
{
    for (const AVPixelFormat* f = formats; *f != AV_PIX_FMT_NONE; ++f)
        if (*f == AV_PIX_FMT_VDPAU) return *f;
    // Returning no format makes the decode fail. Picking a software format instead would compare
    // the software decoder with itself.
    return AV_PIX_FMT_NONE;
}

class DecodeModelTest : public qvtest::VdpauTest {
protected:
    void SetUp() override
    {
        // The option file must be in force before the base SetUp rebuilds the kernel devices, so
        // the directory, the 256-byte microcode file and the option naming it come first.
        ASSERT_TRUE(dir_.ok());
        ASSERT_TRUE(dir_.write("qv_vcp.bin", std::string("QVCP") + std::string(252, '\x3C')));
        ASSERT_TRUE(dir_.write("reg.conf", "VOGSZ_VCP_MicrocodeFile,REG_SZ," + dir_.file("qv_vcp.bin") + "\n"));
        ASSERT_EQ(QV_OK, osRegSetOptionFilePath(dir_.file("reg.conf").c_str()));
        qvtest::VdpauTest::SetUp();
    }
    void TearDown() override
    {
        // The reverse of SetUp: devices go while the option file is still in force, and only then
        // is its path taken back.
        qvtest::VdpauTest::TearDown();
        osRegSetOptionFilePath(nullptr);
    }

    bool Generate(const Clip& clip)
    {
        // The clip's own options follow the input, so its -s scales the 352x288 source on output.
        // A missing ffmpeg or encoder gives a non-zero status and thus false.
        const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                                "testsrc2=size=352x288:rate=25 -frames:v " +
                                std::to_string(kFrames) + " " + clip.encode + " " + dir_.file(clip.file) +
                                " </dev/null";
        return std::system(cmd.c_str()) == 0;
    }
    std::vector<uint8_t> Read(const Clip& clip)
    {
        std::ifstream in(dir_.file(clip.file), std::ios::binary);
        // A file that cannot be opened gives an empty vector; the frame count in the test then
        // fails.
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

    std::vector<std::string> Software(const Clip& clip, const std::vector<uint8_t>& data)
    {
        std::vector<std::string> sums;
        AVCodecContext* ctx = avcodec_alloc_context3(avcodec_find_decoder(clip.codec));
        ctx->thread_count = 1;
        EXPECT_EQ(0, avcodec_open2(ctx, ctx->codec, nullptr));
        EXPECT_TRUE(DecodeFile(ctx, data, [&](const AVFrame* f) { sums.push_back(Md5(PlanarBytes(f))); }));
        avcodec_free_context(&ctx);
        return sums;
    }

    std::vector<std::string> Hardware(const Clip& clip, const std::vector<uint8_t>& data, VdpDevice device)
    {
        std::vector<std::string> sums;
        g_surfaces.clear();
        g_failed.clear();
        AVBufferRef* hw = av_hwdevice_ctx_alloc(AV_HWDEVICE_TYPE_VDPAU);
        auto* vdp = static_cast<AVVDPAUDeviceContext*>(reinterpret_cast<AVHWDeviceContext*>(hw->data)->hwctx);
        // The device and the lookup function have to be filled in between the allocation and
        // av_hwdevice_ctx_init, which already uses them.
        vdp->device = device;
        vdp->get_proc_address = &GetProcAddress;
        EXPECT_EQ(0, av_hwdevice_ctx_init(hw));
        AVCodecContext* ctx = avcodec_alloc_context3(avcodec_find_decoder(clip.codec));
        // With one thread the hooks and the frame callback run on the calling thread, so the
        // globals need no lock.
        ctx->thread_count = 1;
        // The codec context owns this extra reference, and the local one is dropped separately at
        // the end.
        ctx->hw_device_ctx = av_buffer_ref(hw);
        ctx->get_format = VdpauFormat;
        EXPECT_EQ(0, avcodec_open2(ctx, ctx->codec, nullptr));
        EXPECT_TRUE(DecodeFile(ctx, data, [&](const AVFrame* f) {
            // A VDPAU frame holds no pixels; libavcodec stores the surface handle in data[3] as if
            // it were a pointer.
            const auto surface = VdpVideoSurface(reinterpret_cast<uintptr_t>(f->data[3]));
            auto it = g_surfaces.find(surface);
            std::vector<uint8_t> planes;
            if (it == g_surfaces.end() ||
                !qvemu::ReadCodecPicture(it->second, uint32_t(f->width), uint32_t(f->height), &planes)) {
                // The entry keeps the two lists aligned by frame, and it can never equal an MD5 of
                // 32 hex digits.
                sums.push_back("(no decoded picture)");
                return;
            }
            sums.push_back(Md5(planes));
        }));
        avcodec_free_context(&ctx);
        av_buffer_unref(&hw);
        for (const qvemu::CodecJob& j : g_failed)
            ADD_FAILURE() << "job not decoded: " << qvemu::CodecReasonName(j.reason) << " (" << j.detail << ")";
        return sums;
    }

    plat_test::TempDir dir_;
};

TEST_F(DecodeModelTest, EveryClipDecodesToTheSoftwareDecodersPictures)
{
    // One device serves all clips, so state left over from one codec would show in the next; the
    // base TearDown destroys it.
    VdpDevice device = NewDevice();
    for (const Clip& clip : kClips) {
        SCOPED_TRACE(clip.name);
        ASSERT_TRUE(Generate(clip)) << clip.encode;
        const std::vector<uint8_t> data = Read(clip);
        const std::vector<std::string> want = Software(clip, data);
        // Without this check two empty lists would compare as equal and the clip would pass
        // without a single picture.
        ASSERT_EQ(size_t(kFrames), want.size());
        const std::vector<std::string> got = Hardware(clip, data, device);
        ASSERT_EQ(want.size(), got.size());
        for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(want[i], got[i]) << "frame " << i;
    }
}

}  // namespace
