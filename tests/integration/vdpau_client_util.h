// What the integration tests' VDPAU client programs share: the device and
// its get-proc-address, taking a function from it, a call that must succeed,
// and counting the frames the GLX stand-in drew. Each program names itself
// in kProgram before including this header.
#pragma once

#include <vdpau/vdpau_x11.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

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

}  // namespace

#define REQUIRE(call)                                                                              \
    do {                                                                                           \
        VdpStatus s_ = (call);                                                                     \
        if (s_ != VDP_STATUS_OK) {                                                                 \
            fprintf(stderr, "%s: %s:%d: %s: status %d\n", kProgram, __FILE__, __LINE__, #call, int(s_)); \
            exit(1);                                                                               \
        }                                                                                          \
    } while (0)
