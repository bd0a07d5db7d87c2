// Loads the driver library the way the VDPAU loader does, creates and
// destroys a device, creates a second one it leaves to the unload, unloads
// the library and checks that no thread, descriptor or X error hook of the
// library remains. Run in the main job's set-up (DISPLAY, emulated kernel
// driver preloaded): main-job.sh --no-setup dlclose_probe LIB
#include <X11/Xlib.h>
#include <dirent.h>
#include <dlfcn.h>
#include <vdpau/vdpau_x11.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <cstdlib>
#include <cstring>

namespace {

// Entries of a /proc folder. Descriptors of the emulated kernel's own memory
// (its heap object, made at the first allocation) are the kernel's, not the
// library's, and are not counted.
int Count(const char* dir)
{
    DIR* d = opendir(dir);
    if (!d)
        return -1;
    int n = 0;
    while (dirent* e = readdir(d)) {
        char link[256] = {};
        std::string path = std::string(dir) + "/" + e->d_name;
        if (readlink(path.c_str(), link, sizeof link - 1) > 0 && strstr(link, "qv-emul-heap"))
            continue;
        ++n;
    }
    closedir(d);
    return n;
}

int g_own_errors = 0;
int OwnHandler(Display*, XErrorEvent*)
{
    ++g_own_errors;
    return 0;
}

int Fail(const char* what)
{
    fprintf(stderr, "dlclose_probe: %s\n", what);
    return 1;
}

}  // namespace

// An application function with the name of the library's X error trap: the
// library must call its own.
extern "C" __attribute__((visibility("default"))) int error_handler(Display*, XErrorEvent*)
{
    fputs("dlclose_probe: the application's error_handler was called\n", stderr);
    abort();
}

int main(int argc, char** argv)
{
    if (argc != 2)
        return Fail("usage: dlclose_probe LIBRARY");
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy)
        return Fail("no display");
    XSetErrorHandler(OwnHandler);
    const int threads = Count("/proc/self/task");
    const int fds = Count("/proc/self/fd");

    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_GLOBAL);
    if (!lib)
        return Fail(dlerror());
    auto create = reinterpret_cast<VdpDeviceCreateX11*>(dlsym(lib, "vdp_imp_device_create_x11"));
    if (!create)
        return Fail("no vdp_imp_device_create_x11");
    VdpDevice a, b;
    VdpGetProcAddress *gpa_a = nullptr, *gpa_b = nullptr;
    if (create(dpy, 0, &a, &gpa_a) != VDP_STATUS_OK || create(dpy, 0, &b, &gpa_b) != VDP_STATUS_OK)
        return Fail("device creation failed");
    if (gpa_a != gpa_b)
        return Fail("two get-proc-address pointers");
    VdpDeviceDestroy* destroy = nullptr;
    if (gpa_a(a, VDP_FUNC_ID_DEVICE_DESTROY, reinterpret_cast<void**>(&destroy)) != VDP_STATUS_OK ||
        destroy(a) != VDP_STATUS_OK)
        return Fail("device destruction failed");
    // A presentation target on device b puts the library's error hook on
    // this Display (through the GLX stand-in the target's requests succeed).
    VdpPresentationQueueTargetCreateX11* target_create = nullptr;
    gpa_b(b, VDP_FUNC_ID_PRESENTATION_QUEUE_TARGET_CREATE_X11,
          reinterpret_cast<void**>(&target_create));
    Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 64, 64, 0, 0, 0);
    XMapWindow(dpy, win);
    XSync(dpy, False);
    VdpPresentationQueueTarget target = VDP_INVALID_HANDLE;
    if (!target_create || target_create(b, win, &target) != VDP_STATUS_OK)
        return Fail("target creation failed");
    // Device b is left to the unload, as vdpauinfo leaves its device.
    dlclose(lib);
    if (dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD))
        return Fail("the library is still loaded");
    if (Count("/proc/self/task") != threads)
        return Fail("a thread of the library remains");
    if (Count("/proc/self/fd") != fds)
        return Fail("a descriptor of the library remains");
    if (XSetErrorHandler(OwnHandler) != OwnHandler)
        return Fail("the X error handler was changed");
    // An X error now reaches the application's handler and nothing of the
    // unloaded library (a hook left behind would crash here).
    XMapWindow(dpy, 0x7FFFFF);
    XSync(dpy, False);
    if (g_own_errors != 1)
        return Fail("the X error did not reach the application");
    XCloseDisplay(dpy);
    puts("dlclose_probe: ok");
    return 0;
}
