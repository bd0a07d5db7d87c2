// What the integration tests' VDPAU client programs share: the device and
// its get-proc-address, taking a function from it, a call that must succeed,
// counting the frames the GLX stand-in drew, and a BT.601 4:2:0 mixer. Each program names itself
// in kProgram before including this header.
#pragma once

#include <vdpau/vdpau_x11.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#define REQUIRE(call)                                                                              \
    do {                                                                                           \
        VdpStatus s_ = (call);                                                                     \
        if (s_ != VDP_STATUS_OK) {                                                                 \
            fprintf(stderr, "%s: %s:%d: %s: status %d\n", kProgram, __FILE__, __LINE__, #call, int(s_)); \
            exit(1);                                                                               \
        }                                                                                          \
    } while (0)

namespace {

VdpGetProcAddress* g_gpa = nullptr;
VdpDevice g_device = VDP_INVALID_HANDLE;

// The function `id` of the device; a function the driver does not give ends
// the program.
template <typename F>
F* Get(VdpFuncId id)
{
    void* fn = nullptr;
    if (g_gpa(g_device, id, &fn) != VDP_STATUS_OK || !fn) {
        fprintf(stderr, "%s: function %u missing\n", kProgram, unsigned(id));
        exit(1);
    }
    return reinterpret_cast<F*>(fn);
}

// Frames the stand-in's record (QV_GLX_PROXY_RECORD) says it drew.
[[maybe_unused]] int FramesDrawn(const char* record)
{
    std::ifstream f(record);
    std::string line;
    int n = 0;
    while (std::getline(f, line))
        if (line.compare(0, 6, "frame ") == 0 && line.find(" drawn=") != std::string::npos)
            ++n;
    return n;
}

// A mixer for 4:2:0 video surfaces of width x height, rendering with the
// BT.601 matrix of VdpGenerateCSCMatrix (neutral procamp) set explicitly.
[[maybe_unused]] VdpVideoMixer MakeBt601Mixer(uint32_t width, uint32_t height)
{
    auto mixer_create = Get<VdpVideoMixerCreate>(VDP_FUNC_ID_VIDEO_MIXER_CREATE);
    auto mixer_attributes = Get<VdpVideoMixerSetAttributeValues>(VDP_FUNC_ID_VIDEO_MIXER_SET_ATTRIBUTE_VALUES);
    auto generate_csc = Get<VdpGenerateCSCMatrix>(VDP_FUNC_ID_GENERATE_CSC_MATRIX);
    const VdpVideoMixerParameter params[] = {VDP_VIDEO_MIXER_PARAMETER_VIDEO_SURFACE_WIDTH,
                                             VDP_VIDEO_MIXER_PARAMETER_VIDEO_SURFACE_HEIGHT,
                                             VDP_VIDEO_MIXER_PARAMETER_CHROMA_TYPE};
    const VdpChromaType chroma = VDP_CHROMA_TYPE_420;
    const void* values[] = {&width, &height, &chroma};
    VdpVideoMixer mixer = VDP_INVALID_HANDLE;
    REQUIRE(mixer_create(g_device, 0, nullptr, 3, params, values, &mixer));
    VdpProcamp procamp = {VDP_PROCAMP_VERSION, 0.0f, 1.0f, 1.0f, 0.0f};
    VdpCSCMatrix csc;
    REQUIRE(generate_csc(&procamp, VDP_COLOR_STANDARD_ITUR_BT_601, &csc));
    const VdpVideoMixerAttribute cscAttribute[] = {VDP_VIDEO_MIXER_ATTRIBUTE_CSC_MATRIX};
    const void* cscValue[] = {&csc};
    REQUIRE(mixer_attributes(mixer, 1, cscAttribute, cscValue));
    return mixer;
}

}  // namespace

