// Finding the "qv" driver's card nodes: by number, by bus id, by X screen;
// and mapping memory of a node.
#include "qv_ioctl.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "vog_format.h"

namespace {

// Longest bus-id or driver-name text accepted from the kernel driver.
const int32_t kMaxKernelText = 4096;

void qviNodePath(char* out, size_t size, int card)
{
    snprintf(out, size, "%s/%s%d", QV_DRI_DIR, QV_CARD_PREFIX, card);
}

// Reads the DRM driver name: 1 when it is exactly "qv", or when the node does
// not answer the version request (or reports an empty name); else 0.
int qviIsQvNode(int fd)
{
    // The name is fetched in two requests: the zeroed record first yields only its length, then a
    // buffer of that size is passed in. The buffer stays zeroed if the second request fails, so
    // the comparison then finds no match.
    qv_drm_version_t* version = (qv_drm_version_t*)calloc(1, sizeof(qv_drm_version_t));
    if (!version)
        return 1;
    char* name = nullptr;
    int isQv = 1;
    if (qvDrmVersion(fd, version) == 0 && version->nameLength != 0) {
        if (version->nameLength > (uint64_t)kMaxKernelText) {
            OS_PRINT(1, "qvEnumDevice: driver name of %llu bytes refused\n",
                     (unsigned long long)version->nameLength);
            isQv = 0;
        } else {
            size_t length = (size_t)version->nameLength;
            name = (char*)calloc(length + 1, 1);
            if (!name) {
                isQv = 0;
            } else {
                // Clears whatever else the first answer filled in, so that the second request
                // offers a buffer for the name only.
                memset(version, 0, sizeof *version);
                version->nameLength = length;
                version->name = (uint64_t)(uintptr_t)name;
                qvDrmVersion(fd, version);
                name[length] = '\0';
                // The name and its terminating zero: exactly "qv".
                isQv = length >= 2 && memcmp(name, QV_DRIVER_NAME, 3) == 0;
            }
        }
    }
    free(name);
    free(version);
    return isQv;
}

// Bus-id family of a text: 'p' for "pci", 'a' for "ahb", 0 for another.
char qviBusFamily(const char* text)
{
    // Only the first three characters are compared; the colon after them is checked by
    // qviParseBusId.
    if (strncasecmp(text, "pci", 3) == 0)
        return 'p';
    if (strncasecmp(text, "ahb", 3) == 0)
        return 'a';
    return 0;
}

// Common form of both bus-id notations, so that they can be compared field by field.
struct BusAddress {
    unsigned domain, bus, device;
    int function;
};

// Reads "<family>:%04x:%02x:%02x.%d" (four values) or "<FAMILY>:%d:%d:%d"
// (three values, domain 0). The prefix is compared without regard to case.
// Returns false when neither form gives its values.
bool qviParseBusId(const char* text, char family, BusAddress* address)
{
    // The family must not be 0: a matching prefix proves that the text has at least three
    // characters, which makes reading text[3] valid.
    if (qviBusFamily(text) != family || text[3] != ':')
        return false;
    const char* rest = text + 4;
    unsigned domain = 0, bus = 0, device = 0;
    int function = 0;
    // This form is hexadecimal and the next one decimal, so "pci:0000:0a:00.0" and "PCI:10:0:0"
    // both give bus 10. The short form cannot pass here, because it has no dot before the function
    // number.
    if (sscanf(rest, "%04x:%02x:%02x.%d", &domain, &bus, &device, &function) == 4) {
        *address = {domain, bus, device, function};
        return true;
    }
    int b = 0, d = 0, f = 0;
    if (sscanf(rest, "%d:%d:%d", &b, &d, &f) == 3) {
        *address = {0, (unsigned)b, (unsigned)d, f};
        return true;
    }
    return false;
}

}  // namespace

extern "C" {

int qvOpenMinor(int card)
{
    char path[64];
    qviNodePath(path, sizeof path, card);
    int fd = open(path, O_RDWR | O_CLOEXEC);
    // Failure is the negated errno, so callers test for a negative value rather than for -1.
    return fd < 0 ? -errno : fd;
}

// Asks twice: the first request, without a buffer, reports the length, and the second fills a
// buffer of that size. The caller owns the returned text and releases it with qvFreeBusid; null
// means that a request, the length check or the allocation failed.
char* qvGetBusid(int fd)
{
    qv_busid_t record;
    memset(&record, 0, sizeof record);
    if (ioctl(fd, QV_IOCTL_GET_BUSID, &record) != 0)
        return nullptr;
    // The length comes from the kernel and sizes the allocation below, so negative and oversized
    // values are stopped here.
    if (record.length < 0 || record.length > kMaxKernelText) {
        OS_PRINT(1, "qvGetBusid: bus-id length %d refused\n", record.length);
        return nullptr;
    }
    int32_t length = record.length;
    char* text = (char*)calloc((size_t)length + 1, 1);
    if (!text)
        return nullptr;
    record.length = length;
    record.buffer = (uint64_t)(uintptr_t)text;
    if (ioctl(fd, QV_IOCTL_GET_BUSID, &record) != 0) {
        free(text);
        return nullptr;
    }
    text[length] = '\0';
    return text;
}

void qvFreeBusid(char* busId)
{
    free(busId);
}

// Answers 0 for a usable node, 1 when there is no record or the node cannot be opened, and 2 when
// it belongs to another driver. A node without a bus id still gives 0, with both text fields left
// empty.
int qvEnumDevice(int card, qv_enum_device_t* answer)
{
    if (!answer)
        return 1;
    // Zeroing first also pads a bus id shorter than the field, as the copy below adds no
    // terminator.
    memset(answer, 0, sizeof *answer);
    int fd = qvOpenMinor(card);
    if (fd < 0)
        return 1;
    if (!qviIsQvNode(fd)) {
        close(fd);
        return 2;
    }
    char* busId = qvGetBusid(fd);
    if (busId && busId[0]) {
        // The field holds at most 32 characters and needs no terminator.
        memcpy(answer->busId, busId, strnlen(busId, QV_BUSID_CHARS));
        qviNodePath(answer->nodePath, QV_NODE_PATH_CHARS, card);
    }
    qvFreeBusid(busId);
    close(fd);
    return 0;
}

int qvQuerySubDeviceIndex(qv_subdevice_index_t* record)
{
    if (record) {
        record->subDevice = 0;
        record->subDevice2 = 0;
    }
    return 0;
}

int qvGetBusidByDeviceIndex(char* buffer, size_t size, int card)
{
    if (!buffer || size == 0)
        return -1;
    int fd = qvOpenMinor(card);
    if (fd < 0)
        return -1;
    char* busId = qvGetBusid(fd);
    close(fd);
    if (!busId)
        return -1;
    // A bus id longer than the buffer is cut but still terminated, and the answer is still 0.
    snprintf(buffer, size, "%s", busId);
    qvFreeBusid(busId);
    return 0;
}

int qvOpenByScreen(uint32_t screen, qv_display_info_t* info)
{
    if (!info)
        return -1;
    // Card numbers may have gaps, so a node that does not open is skipped instead of ending the
    // search.
    for (int card = 0; card < QV_MAX_CARD; ++card) {
        int fd = qvOpenMinor(card);
        if (fd < 0)
            continue;
        // Set again for every node, since the previous request was given the same record. On
        // success the caller owns the descriptor.
        info->screen = screen;
        if (qvGetDisplayInfo(fd, info) == 0)
            return fd;
        close(fd);
    }
    return -1;
}

int qvBusIdMatches(const char* nodeBusId, const char* wantedBusId)
{
    if (!nodeBusId || !wantedBusId)
        return 0;
    // Equal texts match whatever their family; only differing texts need the parsed comparison,
    // which requires both to belong to the same family.
    if (strcasecmp(nodeBusId, wantedBusId) == 0)
        return 1;
    char family = qviBusFamily(nodeBusId);
    if (!family)
        return 0;
    BusAddress node, wanted;
    if (!qviParseBusId(nodeBusId, family, &node) || !qviParseBusId(wantedBusId, family, &wanted))
        return 0;
    return node.domain == wanted.domain && node.bus == wanted.bus &&
           node.device == wanted.device && node.function == wanted.function;
}

int qvOpen(const char* /*driverName*/, const char* busId)
{
    if (!busId)
        return -1;
    for (int card = 0; card < QV_MAX_CARD; ++card) {
        int fd = qvOpenMinor(card);
        if (fd < 0)
            continue;
        // May be null when the node gives no bus id; qvBusIdMatches answers 0 for that and the
        // node is closed.
        char* nodeBusId = qvGetBusid(fd);
        int match = qvBusIdMatches(nodeBusId, busId);
        qvFreeBusid(nodeBusId);
        if (match)
            return fd;
        close(fd);
    }
    return -1;
}

int qvKernelAvailable(void)
{
    // Only card 0 is probed, and the answer says that its node opens, not which driver is behind
    // it.
    int fd = qvOpenMinor(0);
    if (fd < 0)
        return 0;
    close(fd);
    return 1;
}

int qvClose(int fd)
{
    return close(fd);
}

int qvMap(int fd, uint32_t offset, size_t length, void** mapping)
{
    if (!mapping)
        return -EINVAL;
    if (fd < 0)
        return -EINVAL;
    static const size_t pageMask = (size_t)sysconf(_SC_PAGESIZE) - 1;
    // Rounds up to whole pages: with 4096-byte pages, 5000 becomes 8192. A length of 0 stays 0,
    // which mmap refuses.
    size_t rounded = (length + pageMask) & ~pageMask;
    void* address = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_SHARED, fd, (off_t)offset);
    *mapping = address;
    // On failure *mapping holds MAP_FAILED, not null, so callers should go by the return value.
    return address == MAP_FAILED ? -errno : 0;
}

int qvUnmap(void* address, size_t length)
{
    // The length given to qvMap can be passed unrounded, because munmap removes every page the
    // range touches. Unlike qvMap, a failure is -1 with the reason in errno.
    return munmap(address, length);
}

}  // extern "C"
