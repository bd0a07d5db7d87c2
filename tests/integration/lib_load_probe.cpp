// Loads the driver library the way the VDPAU loader does (dlopen by path,
// nothing linked) and reports what its load-time enumeration found. Run it
// with the emulated kernel driver preloaded: the library then reaches the
// emulated card nodes through plain open/ioctl calls.
//
//   lib_load_probe <path to libvdpau_qv.so.1> [--expect-none]
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "video/helper/video_helper.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <library> [--expect-none]\n", argv[0]);
        return 2;
    }
    const bool expectNone = argc > 2 && std::strcmp(argv[2], "--expect-none") == 0;

    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "lib_load_probe: %s\n", dlerror());
        return 1;
    }
    auto* table = static_cast<__VideoOSDeviceRec**>(dlsym(lib, "__videoOSDevice"));
    if (!table) {
        std::fprintf(stderr, "lib_load_probe: no device table\n");
        return 1;
    }
    int found = 0;
    for (unsigned slot = 0; slot < VIDEO_OS_DEVICE_SLOTS; ++slot) {
        const __VideoOSDeviceRec* entry = table[slot];
        if (!entry || !entry->pDevice || !entry->pDevice->Open)
            continue;
        std::printf("card %u: busid %s\n", entry->pDevice->CardNumber, entry->pDevice->BusId);
        ++found;
    }
    // The destructor releases the kernel devices again.
    dlclose(lib);
    if (expectNone)
        return found == 0 ? 0 : 1;
    return found > 0 ? 0 : 1;
}
