// Version of the driver library, for diagnostics.
extern "C" const char vog_vdpau_version[] = "libvdpau_qv 1.0.0";
