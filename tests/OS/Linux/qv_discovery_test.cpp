// Finding card nodes: the bus-id matching rule, enumeration by DRM driver
// name, opening by bus id and by X screen, and mapping.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "support/qv_emul_fixture.h"
#include "qv_ioctl.h"

namespace {

// Runs the library's card discovery against an emulated kernel: a pure text comparison of bus ids
// first, then enumeration, opening by bus id or X screen, and bus-id lookup on configured cards,
// and last a mapping of a real temporary file. Each fixture test describes its cards, may inject
// open or request failures, and then calls the library. Several compare the emulator's count of
// open descriptors before and after, since a search opens nodes it must close again unless it
// returns them.
TEST(QvBusIdMatch, Table)
{
    // The short form is decimal and the long form hexadecimal, so PCI:16:0:0 equals bus 10 in
    // pci:0000:10:00.0. PCI:0:1:0 means bus 0, device 1, and so differs from 0000:01:00.0, which
    // is bus 1, device 0.
    struct Case {
        const char* node;
        const char* wanted;
        int match;
    } cases[] = {
        {"pci:0000:01:00.0", "pci:0000:01:00.0", 1},
        {"pci:0000:01:00.0", "PCI:0000:01:00.0", 1},  // equal ignoring case
        {"pci:0000:01:00.0", "PCI:1:0:0", 1},         // three-number form, domain 0
        {"PCI:1:0:0", "pci:0000:01:00.0", 1},         // and the reverse
        {"pci:0000:10:00.0", "PCI:16:0:0", 1},        // hex bus against decimal bus
        {"pci:0000:01:00.0", "PCI:1:0:1", 0},         // function differs
        {"pci:0001:01:00.0", "PCI:1:0:0", 0},         // domain differs
        {"pci:0000:02:00.0", "pci:0000:01:00.0", 0},
        {"PCI:0000:01:00.0", "pci:0000:01:00.0", 1},
        {"PCI:0000:01:00.0", "PCI:1:0:0", 1},         // upper-case four-number form read as such
        {"PCI:0000:01:00.0", "PCI:0:1:0", 0},
        {"ahb:0000:01:00.0", "AHB:1:0:0", 1},
        {"ahb:0000:01:00.0", "PCI:1:0:0", 0},         // AHB nodes compare only AHB forms
        {"pci:0000:01:00.0", "AHB:1:0:0", 0},
        {"usb:0000:01:00.0", "usb:0000:01:00.0", 1},  // other families: exact text only
        {"usb:0000:01:00.0", "USB:1:0:0", 0},
        {"pci:garbage", "PCI:1:0:0", 0},
        {"pci:0000:01:00.0", "nonsense", 0},
        {"pci:0000:01:00.0", "", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.match, qvBusIdMatches(c.node, c.wanted)) << c.node << " vs " << c.wanted;
    EXPECT_EQ(0, qvBusIdMatches(nullptr, "PCI:1:0:0"));
    EXPECT_EQ(0, qvBusIdMatches("PCI:1:0:0", nullptr));
}

class QvDiscovery : public qvtest::EmulatedKernelTest {};

TEST_F(QvDiscovery, EnumerationTakesOnlyTheExactDriverName)
{
    qvemu::Config config = qvtest::Cards(5);
    // One name extends the wanted one and the next is a prefix of it, so a comparison of only the
    // leading characters would let one of them through.
    config.cards[1].driverName = "qvx";
    config.cards[2].driverName = "q";
    config.cards[3].driverName = "i915";
    config.cards[4].present = false;
    Configure(config);
    size_t descriptors = qvemu::OpenDescriptors();

    qv_enum_device_t answer;
    // A non-zero fill, so that a string the call fails to write or to empty shows up in the
    // checks.
    memset(&answer, 0x55, sizeof answer);
    EXPECT_EQ(0, qvEnumDevice(0, &answer));
    EXPECT_STREQ("/dev/dri/card0", answer.nodePath);
    EXPECT_EQ("pci:0000:01:00.0", std::string(answer.busId, strnlen(answer.busId, 32)));
    for (int card : {1, 2, 3}) {
        memset(&answer, 0x55, sizeof answer);
        // The answers differ by cause: 2 for a node of another driver, 1 for no node at all,
        // whether absent from the configuration (4) or past its end (5).
        EXPECT_EQ(2, qvEnumDevice(card, &answer)) << card;
        EXPECT_EQ('\0', answer.nodePath[0]);
        EXPECT_EQ('\0', answer.busId[0]);
    }
    EXPECT_EQ(1, qvEnumDevice(4, &answer));
    EXPECT_EQ(1, qvEnumDevice(5, &answer));
    EXPECT_EQ(descriptors, qvemu::OpenDescriptors());
}

TEST_F(QvDiscovery, ANodeRefusingTheVersionRequestCountsAsQv)
{
    qvemu::Config config = qvtest::Cards(1);
    config.cards[0].driverName = "other";
    Configure(config);
    // With this request answered, the name "other" would give 2; refused, the name cannot be read
    // and the card is accepted.
    qvemu::FailIoctl(QV_IOCTL_DRM_VERSION, 0, EACCES);
    qv_enum_device_t answer;
    EXPECT_EQ(0, qvEnumDevice(0, &answer));
}

TEST_F(QvDiscovery, OpenByBusIdFindsTheMatchingCard)
{
    Configure(qvtest::Cards(3));
    size_t descriptors = qvemu::OpenDescriptors();
    int fd = qvOpen("qv", "PCI:2:0:0");
    ASSERT_GT(fd, 0);
    char* busId = qvGetBusid(fd);
    ASSERT_NE(nullptr, busId);
    EXPECT_STREQ("pci:0000:02:00.0", busId);
    qvFreeBusid(busId);
    EXPECT_EQ(descriptors + 1, qvemu::OpenDescriptors());  // the others were closed
    qvClose(fd);

    EXPECT_EQ(-1, qvOpen("qv", "PCI:9:0:0"));
    EXPECT_EQ(-1, qvOpen("qv", nullptr));
    EXPECT_EQ(descriptors, qvemu::OpenDescriptors());

    // A card whose node cannot be opened or has no bus id is skipped.
    qvemu::RefuseOpen(0, EACCES);
    // Card 0 already refuses to open, so two candidates drop out before the search reaches the
    // card on bus 3.
    qvemu::FailIoctl(QV_IOCTL_GET_BUSID, 1, EIO);
    fd = qvOpen("qv", "pci:0000:03:00.0");
    ASSERT_GT(fd, 0);
    busId = qvGetBusid(fd);
    EXPECT_STREQ("pci:0000:03:00.0", busId);
    qvFreeBusid(busId);
    qvClose(fd);
}

TEST_F(QvDiscovery, OpenByScreenTakesTheFirstCardThatAnswers)
{
    qvemu::Config config = qvtest::Cards(2);
    config.cards[0].displayScreens = 1;
    config.cards[1].displayScreens = 3;
    Configure(config);
    size_t descriptors = qvemu::OpenDescriptors();

    qv_display_info_t info;
    memset(&info, 0, sizeof info);
    info.serverIndex = 1;
    int fd = qvOpenByScreen(2, &info);
    // Card 0 has one screen and card 1 has three, numbered from 0, so screen 2 exists on card 1
    // alone and screen 3 on neither.
    ASSERT_GT(fd, 0);
    EXPECT_EQ(1u, info.serverIndex);
    EXPECT_EQ(2u, info.screen);
    char* busId = qvGetBusid(fd);
    EXPECT_STREQ("pci:0000:02:00.0", busId);
    qvFreeBusid(busId);
    qvClose(fd);

    EXPECT_EQ(-1, qvOpenByScreen(3, &info));
    EXPECT_EQ(descriptors, qvemu::OpenDescriptors());
}

TEST_F(QvDiscovery, KernelAvailabilityAndBusIdByCard)
{
    Configure(qvtest::Cards(2));
    EXPECT_EQ(1, qvKernelAvailable());
    char buffer[8];
    // Eight bytes hold seven characters and the terminator. The call still answers 0, so a caller
    // cannot tell from the result that the text was cut.
    EXPECT_EQ(0, qvGetBusidByDeviceIndex(buffer, sizeof buffer, 1));
    EXPECT_STREQ("pci:000", buffer);  // cut to the caller's buffer
    char full[64];
    EXPECT_EQ(0, qvGetBusidByDeviceIndex(full, sizeof full, 1));
    EXPECT_STREQ("pci:0000:02:00.0", full);
    EXPECT_EQ(-1, qvGetBusidByDeviceIndex(full, sizeof full, 2));

    qvemu::RefuseOpen(0, ENOENT);
    // Card 1 is still configured, yet the answer is 0: availability hangs on card 0's node.
    EXPECT_EQ(0, qvKernelAvailable());
}

TEST_F(QvDiscovery, BusIdRequestFailuresGiveNoText)
{
    int fd = qvOpenMinor(0);
    ASSERT_GE(fd, 0);
    qvemu::FailIoctl(QV_IOCTL_GET_BUSID, 2, EIO);  // the second, filling request
    EXPECT_EQ(nullptr, qvGetBusid(fd));
    qvemu::FailIoctl(QV_IOCTL_GET_BUSID, 1, EIO);
    EXPECT_EQ(nullptr, qvGetBusid(fd));
    qvClose(fd);
    EXPECT_EQ(-ENOENT, qvOpenMinor(200));
}

TEST(QvMap, OneByteMapsAWholePage)
{
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qv_map_XXXXXX";
    // mkstemp writes the final name into its argument, so it needs a writable, terminated copy.
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    int fd = mkstemp(path.data());
    ASSERT_GE(fd, 0);
    // The name goes at once; the file itself lives on until the descriptor and the mapping are
    // gone.
    unlink(path.data());
    long page = sysconf(_SC_PAGESIZE);
    // Without a full page of file behind it, the write to the last byte below would raise SIGBUS.
    ASSERT_EQ(0, ftruncate(fd, page));

    void* mapping = nullptr;
    ASSERT_EQ(0, qvMap(fd, 0, 1, &mapping));
    ASSERT_NE(MAP_FAILED, mapping);
    static_cast<volatile char*>(mapping)[page - 1] = 1;  // the whole page is mapped
    EXPECT_EQ(0, qvUnmap(mapping, 1));
    close(fd);

    EXPECT_EQ(-EINVAL, qvMap(-1, 0, 1, &mapping));
    // This has to follow the close with no descriptor opened in between, or the number could be in
    // use again. A negative descriptor gives EINVAL instead.
    EXPECT_EQ(-EBADF, qvMap(fd, 0, 1, &mapping));  // closed descriptor
    EXPECT_EQ(MAP_FAILED, mapping);
}

}  // namespace
