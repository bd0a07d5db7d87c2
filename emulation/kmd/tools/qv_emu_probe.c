/* Opens a card node, asks its DRM version and bus id and prints the driver
 * name and bus id. Run it with the emulated kernel driver preloaded
 * (LD_PRELOAD=libqv_kmd_emul.so) to see an emulated card. */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#define DRM_VERSION_REQUEST 0xC0406400ul /* 'd' 0x00, 64-byte record */
#define QV_BUSID_REQUEST 0xC0107300ul    /* 's' 0x00, 16-byte record */
#define MAX_TEXT 4096u

static void put64(unsigned char* p, uint64_t v) { memcpy(p, &v, sizeof v); }
static uint64_t get64(const unsigned char* p) {
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

/* The driver name: the first request learns its length, the second fills it. */
static char* drm_name(int fd) {
    unsigned char rec[64];
    memset(rec, 0, sizeof rec);
    if (ioctl(fd, DRM_VERSION_REQUEST, rec) != 0)
        return NULL;
    uint64_t len = get64(rec + 16);
    if (len > MAX_TEXT)
        return NULL;
    char* name = calloc(len + 1, 1);
    if (!name)
        return NULL;
    memset(rec, 0, sizeof rec);
    put64(rec + 16, len);
    put64(rec + 24, (uint64_t)(uintptr_t)name);
    if (ioctl(fd, DRM_VERSION_REQUEST, rec) != 0) {
        free(name);
        return NULL;
    }
    return name;
}

static char* bus_id(int fd) {
    unsigned char rec[16];
    memset(rec, 0, sizeof rec);
    if (ioctl(fd, QV_BUSID_REQUEST, rec) != 0)
        return NULL;
    int32_t len;
    memcpy(&len, rec, sizeof len);
    if (len < 0 || (uint32_t)len > MAX_TEXT)
        return NULL;
    char* text = calloc((size_t)len + 1, 1);
    if (!text)
        return NULL;
    put64(rec + 8, (uint64_t)(uintptr_t)text);
    if (ioctl(fd, QV_BUSID_REQUEST, rec) != 0) {
        free(text);
        return NULL;
    }
    return text;
}

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "/dev/dri/card0";
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "qv_emu_probe: cannot open %s: %s\n", path, strerror(errno));
        return 1;
    }
    char* name = drm_name(fd);
    char* busid = bus_id(fd);
    int ok = name != NULL;
    if (ok)
        printf("driver: %s\nbusid: %s\n", name, busid ? busid : "(none)");
    else
        fprintf(stderr, "qv_emu_probe: %s answers no DRM version\n", path);
    free(name);
    free(busid);
    close(fd);
    return ok ? 0 : 1;
}
