// Request codes and the records of the card node's own requests.
#include <linux/ioctl.h>

#include <string>

#include "emu_helpers.h"

namespace emu {
namespace {

// One request, given both as a literal code and as the parts that must rebuild it, so a slip in
// either shows up. In 0xC0107300 the top two bits are the direction, 0x010 the size of 16 bytes,
// 0x73 the letter 's' and 00 the number.
struct CodeRow {
    const char* name;
    unsigned long code;
    unsigned dir;
    unsigned nr;
    unsigned size;
};

// Directions are seen from the caller: kW hands data to the driver, kR gets data back, kB does
// both, and kN goes with a size of 0.
constexpr unsigned kN = _IOC_NONE, kW = _IOC_WRITE, kR = _IOC_READ, kB = _IOC_READ | _IOC_WRITE;

// Every request of a card node. The escape is the one request whose size
// field (8) is not the size of its record (the 24-byte header).
const CodeRow kNodeCodes[] = {
    {"GetBusid", 0xC0107300, kB, 0x00, 16}, {"GetDisplayInfo", 0xC0247301, kB, 0x01, 36},
    {"GetIGAInfo", 0xC0247302, kB, 0x02, 36}, {"CreateCtx", 0xC0047303, kB, 0x03, 4},
    {"DestroyCtx", 0xC0047304, kB, 0x04, 4}, {"Lock", 0xC0047305, kB, 0x05, 4},
    {"Unlock", 0xC0047306, kB, 0x06, 4}, {"ClipNotify", 0xC0407307, kB, 0x07, 64},
    {"AddDrawable", 0xC1207308, kB, 0x08, 288}, {"RmDrawable", 0xC0047309, kB, 0x09, 4},
    {"GetDrawableSize", 0xC020730A, kB, 0x0A, 32}, {"QueryDisplayCaps", 0xC014730B, kB, 0x0B, 20},
    {"QueryOutputCaps", 0xC070730C, kB, 0x0C, 112}, {"ModeSet", 0xC0AC730D, kB, 0x0D, 172},
    {"CursorSet", 0xC030730E, kB, 0x0E, 48}, {"GammaSet", 0xC010730F, kB, 0x0F, 16},
    {"DpmsSet", 0xC0087310, kB, 0x10, 8}, {"GetModeTiming", 0xC03C7311, kB, 0x11, 60},
    {"LeaveVT", 0x00007312, kN, 0x12, 0}, {"EnterVT", 0x00007313, kN, 0x13, 0},
    {"CheckDeviceCombination", 0xC0087314, kB, 0x14, 8}, {"Init2D", 0x40147315, kW, 0x15, 20},
    {"AcquireAperture", 0x40087316, kW, 0x16, 8}, {"ReleaseAperture", 0x400C7317, kW, 0x17, 12},
    {"WaitChipIdle", 0x00007318, kN, 0x18, 0}, {"EscapeCall", 0x40087319, kW, 0x19, 8},
    {"Flush2DDraw", 0x4008731A, kW, 0x1A, 8}, {"Init2DScreen", 0x4058731B, kW, 0x1B, 88},
    {"DeInit2DScreen", 0x4058731C, kW, 0x1C, 88}, {"CreateAllocation", 0xC068731F, kB, 0x1F, 104},
    {"DestroyAllocation", 0x40047320, kW, 0x20, 4}, {"LockAllocation", 0xC0187321, kB, 0x21, 24},
    {"UnlockAllocation", 0x40087322, kW, 0x22, 8}, {"OpenAllocation", 0xC0547323, kB, 0x23, 84},
    {"WaitAllocationIdle", 0x40087324, kW, 0x24, 8}, {"GetVideoCaps", 0xC0017325, kB, 0x25, 1},
    {"GetAddressConfig", 0xC0087326, kB, 0x26, 8}, {"BufferQueryInfo", 0xC0187327, kB, 0x27, 24},
    {"WaitFunc", 0xC0207328, kB, 0x28, 32}, {"Flip", 0x40407329, kW, 0x29, 64},
    {"SetCec", 0xC028732A, kB, 0x2A, 40}, {"Present", 0xC038732B, kB, 0x2B, 56},
    {"GetDrawableSurface", 0xC010732C, kB, 0x2C, 16}, {"GetVsyncInfo", 0xC020732D, kB, 0x2D, 32},
    {"CreateDevice", 0xC004732E, kB, 0x2E, 4}, {"DestroyDevice", 0xC004732F, kB, 0x2F, 4},
    {"BeginPerfEvent", 0x41047330, kW, 0x30, 260}, {"EndPerfEvent", 0x40047331, kW, 0x31, 4},
    {"GetPerfEvent", 0xC0387332, kB, 0x32, 56}, {"SendPerfEvent", 0x42287333, kW, 0x33, 552},
    {"GetPerfStatus", 0xC0087334, kB, 0x34, 8}, {"BeginMiuDump", 0xC0047335, kB, 0x35, 4},
    {"EndMiuDump", 0xC0047336, kB, 0x36, 4}, {"SetMiuRegList", 0xC0107337, kB, 0x37, 16},
    {"GetMiuDump", 0xC0287338, kB, 0x38, 40}, {"DirectGetMiuDump", 0xC0187339, kB, 0x39, 24},
    {"CreateContext", 0xC050733A, kB, 0x3A, 80}, {"DestroyContext", 0xC008733B, kB, 0x3B, 8},
    {"WaitContextIdle", 0xC004733C, kB, 0x3C, 4}, {"Render", 0xC048733D, kB, 0x3D, 72},
    {"CreateFenceSyncObject", 0xC0187341, kB, 0x41, 24}, {"DestroyFenceSyncObject", 0xC0087342, kB, 0x42, 8},
    {"WaitFenceSyncObject", 0xC0287343, kB, 0x43, 40}, {"FenceValue", 0xC0287344, kB, 0x44, 40},
    {"CreateFenceFD", 0xC0207345, kB, 0x45, 32}, {"FlipLimit", 0xC01C7346, kB, 0x46, 28},
    {"IpcOperation", 0xC0287347, kB, 0x47, 40}, {"CreateStream", 0xC0147348, kB, 0x48, 20},
    {"DestroyStream", 0x40087349, kW, 0x49, 8}, {"DisplayFrame", 0xC1AC734A, kB, 0x4A, 428},
    {"SetInteractive", 0xC004734B, kB, 0x4B, 4}, {"SendDsiCmd", 0xC038734C, kB, 0x4C, 56},
    {"MhlCbusSendCmd", 0xC10C734D, kB, 0x4D, 268}, {"CreateDIContext", 0xC010734E, kB, 0x4E, 16},
    {"DestroyDIContext", 0xC008734F, kB, 0x4F, 8}, {"RegisterMhlCallback", 0x00007350, kN, 0x50, 0},
    {"SetPowerPerfMode", 0xC00C7351, kB, 0x51, 12}, {"GetDeviceComb", 0xC0107352, kB, 0x52, 16},
    {"GetHpdInfo", 0xC0087353, kB, 0x53, 8}, {"GfxStm", 0xC0087354, kB, 0x54, 8},
    {"GetHDMIAudioFormat", 0x81047355, kR, 0x55, 260}, {"WaitEvent", 0x40207356, kW, 0x56, 32},
    {"HandleToFd", 0x400C7357, kW, 0x57, 12}, {"FdToHandle", 0x400C7358, kW, 0x58, 12},
    {"GetUstMsc", 0xC0187359, kB, 0x59, 24}, {"GetAllocationState", 0xC00C735A, kB, 0x5A, 12},
    {"VideoDamage", 0x4010735B, kW, 0x5B, 16}, {"IgaVirtualInfo", 0x4018735C, kW, 0x5C, 24},
    {"AccessAux", 0xC020735D, kB, 0x5D, 32},
};

using RequestTest = EmuTest;

// Checks each table row twice: the literal must equal the encoded parts, and the same number with
// a size 4 bytes larger must be refused. A row without data is given the write direction for its
// wrong-size variant, since a size only makes sense with a direction.
TEST_F(RequestTest, CodesFollowTheLinuxEncodingAndAreMatchedExactly) {
    int fd = Keep(OpenCard(0));
    ASSERT_GE(fd, 0);
    EXPECT_EQ(kDrmVersion, static_cast<unsigned long>(_IOC(kB, 'd', 0x00, 64)));
    // Larger than the biggest record tried, 552 + 4 bytes, so no request can reach past it.
    std::vector<uint8_t> buffer(1024, 0);
    for (const CodeRow& row : kNodeCodes) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.code, static_cast<unsigned long>(_IOC(row.dir, 's', row.nr, row.size)));
        // The same number with another size is not a request of the driver.
        unsigned long other = _IOC(row.dir == kN ? kW : row.dir, 's', row.nr, row.size + 4);
        // Cleared first, so that an EINVAL from an earlier row cannot pass for this one.
        errno = 0;
        EXPECT_EQ(ioctl(fd, other, buffer.data()), -1);
        EXPECT_EQ(errno, EINVAL);
    }
    // The kernel reads the code as 32 bits: a sign-extended code is the same request.
    uint8_t rec[16] = {};
    // Going through int32_t copies the top bit upwards: 0xC0107300 becomes 0xFFFFFFFFC0107300 with
    // a 64-bit long. The next check makes sure the two values really differ.
    unsigned long extended = static_cast<unsigned long>(static_cast<long>(static_cast<int32_t>(kGetBusid)));
    ASSERT_NE(extended, kGetBusid);
    EXPECT_EQ(ioctl(fd, extended, rec), 0);
    // The length of the default bus id, "pci:0000:00:02.0".
    EXPECT_EQ(Get32(rec, 0), 16u);
    // Requests of other drivers' types are not the node's.
    EXPECT_EQ(ioctl(fd, TCGETS, buffer.data()), -1);
    // A foreign type gives ENOTTY, whereas the node's own type with a wrong size gave EINVAL
    // above.
    EXPECT_EQ(errno, ENOTTY);
}

// The name length is at offset 16 and the buffer address at 24. The driver copies no more than the
// given length but reports the full one, so a caller can ask first and then provide enough room.
// The same record is reused, so each call starts from what the last one left.
TEST_F(RequestTest, DrmVersionAnswersTheNameLikeTheDrmCore) {
    qvemu::Config cfg;
    cfg.cards.resize(2);
    cfg.cards[1].driverName = "i915";
    qvemu::Reset(cfg);
    int fd0 = Keep(OpenCard(0));
    int fd1 = Keep(OpenCard(1));
    uint8_t rec[64] = {};
    ASSERT_EQ(ioctl(fd0, kDrmVersion, rec), 0);
    EXPECT_EQ(Get64(rec, 16), 2u);  // length first, no buffer given
    char name[8] = {};
    Put64(rec, 16, 1);              // room for one character only
    Put64(rec, 24, Addr(name));
    ASSERT_EQ(ioctl(fd0, kDrmVersion, rec), 0);
    // The buffer was zeroed, so the byte after the single copied character ends the string.
    EXPECT_STREQ(name, "q");
    EXPECT_EQ(Get64(rec, 16), 2u);
    // Leaves the eighth byte out of the driver's reach as a terminator. The address at offset 24
    // is still the one set above.
    Put64(rec, 16, sizeof name - 1);
    ASSERT_EQ(ioctl(fd1, kDrmVersion, rec), 0);
    EXPECT_STREQ(name, "i915");
    EXPECT_EQ(Get64(rec, 16), 4u);
    EXPECT_EQ(Get64(rec, 40), 0u);  // date and description buffers stay untouched
}

// The first request has no buffer and only learns the length; the second has the address at offset
// 8 and fetches the text.
TEST_F(RequestTest, BusIdTakesTwoRequests) {
    qvemu::Config cfg;
    cfg.cards.resize(2);
    cfg.cards[1].busId = "PCI:1:0:0";
    qvemu::Reset(cfg);
    struct {
        int card;
        const char* want;
    } cases[] = {{0, "pci:0000:00:02.0"}, {1, "PCI:1:0:0"}};
    for (const auto& c : cases) {
        int fd = Keep(OpenCard(c.card));
        uint8_t rec[16] = {};
        ASSERT_EQ(ioctl(fd, kGetBusid, rec), 0);
        int32_t len = static_cast<int32_t>(Get32(rec, 0));
        ASSERT_EQ(len, static_cast<int32_t>(std::strlen(c.want)));
        // One zero byte more than the reported length, so the text is terminated whether or not
        // the driver ends it.
        std::vector<char> text(len + 1, 0);
        Put64(rec, 8, Addr(text.data()));
        // The length field still holds the answer of the first request and now serves as the room
        // available.
        ASSERT_EQ(ioctl(fd, kGetBusid, rec), 0);
        EXPECT_STREQ(text.data(), c.want);
        // Reads as -1 when taken as signed; it must be refused and not used as a very large buffer
        // size.
        Put32(rec, 0, 0xFFFFFFFFu);  // a negative length
        EXPECT_EQ(ioctl(fd, kGetBusid, rec), -1);
        EXPECT_EQ(errno, EINVAL);
    }
    // The configuration built from the environment must name the same bus as the default one in
    // the first case.
    EXPECT_EQ(qvemu::ConfigFromEnvironment().cards[0].busId, "pci:0000:00:02.0");
}

TEST_F(RequestTest, DisplayAndIgaInformationReportTheConfiguredMode) {
    qvemu::Config cfg;
    cfg.cards[0].modeWidth = 1280;
    cfg.cards[0].modeHeight = 720;
    cfg.cards[0].modeRefresh = 5994;
    cfg.cards[0].activeIga = 1;
    qvemu::Reset(cfg);
    int fd = Keep(OpenCard(0));
    uint8_t info[36] = {};
    Put32(info, 0, 3);  // X server index: any
    ASSERT_EQ(ioctl(fd, kGetDisplayInfo, info), 0);
    EXPECT_EQ(Get32(info, 12), 1280u);
    EXPECT_EQ(Get32(info, 16), 720u);
    // The record is reused, so only the screen number changes between the accepted and the refused
    // request.
    Put32(info, 4, 1);  // a second screen the card does not drive
    EXPECT_EQ(ioctl(fd, kGetDisplayInfo, info), -1);
    EXPECT_EQ(errno, EINVAL);

    struct {
        uint32_t iga, width, height, refresh;
    } igas[] = {{0, 0, 0, 0}, {1, 1280, 720, 5994}, {2, 0, 0, 0}};
    // Only the active IGA, 1 here, reports the mode. 0 and 2 are valid and answer with zeros,
    // while 3 below is refused.
    for (const auto& c : igas) {
        uint8_t rec[36] = {};
        Put32(rec, 8, c.iga);
        ASSERT_EQ(ioctl(fd, kGetIgaInfo, rec), 0);
        EXPECT_EQ(Get32(rec, 20), c.width) << c.iga;
        EXPECT_EQ(Get32(rec, 24), c.height) << c.iga;
        EXPECT_EQ(Get32(rec, 28), c.refresh) << c.iga;
    }
    uint8_t bad[36] = {};
    Put32(bad, 8, 3);
    EXPECT_EQ(ioctl(fd, kGetIgaInfo, bad), -1);
}

TEST_F(RequestTest, CapabilityProfilingAndInformationQueries) {
    qvemu::Config cfg;
    cfg.cards[0].videoCaps = 0x5A;
    cfg.profilingActive = 1;
    qvemu::Reset(cfg);
    int fd = Keep(OpenCard(0));
    uint8_t caps = 0;
    ASSERT_EQ(ioctl(fd, kGetVideoCaps, &caps), 0);
    EXPECT_EQ(caps, 0x5A);
    // Filled with ones, so the zero expected in the second word must have been written by the
    // driver.
    uint8_t perf[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(ioctl(fd, kGetPerfStatus, perf), 0);
    EXPECT_EQ(Get32(perf, 0), 1u);
    EXPECT_EQ(Get32(perf, 4), 0u);

    // Sends one query with its code at offset 0 and its argument at 4, and reads the answer from
    // 8. It returns 0 or the negative errno, so a result and its reason fit one comparison. The
    // answer is set even when the query fails and means nothing then.
    auto query = [&](uint32_t code, uint32_t arg, uint32_t* answer) {
        uint8_t rec[24] = {};
        Put32(rec, 0, code);
        Put32(rec, 4, arg);
        int r = ioctl(fd, kQueryInfo, rec);
        *answer = Get32(rec, 8);
        return r == 0 ? 0 : -errno;
    };
    uint32_t a = 99;
    EXPECT_EQ(query(30, 0, &a), 0);
    EXPECT_EQ(a, 0u);
    qvemu::SetGpuHang(true);
    EXPECT_EQ(query(30, 0, &a), 0);
    EXPECT_NE(a, 0u);
    // Video-engine indices go to the less busy engine and come back.
    uint32_t first, second, third;
    // Query 44 takes an index and 45 gives it back. After two takes each of the two indices is
    // held once; giving back the first makes its engine the less busy one, so the third take must
    // return it again.
    EXPECT_EQ(query(44, 0, &first), 0);
    EXPECT_EQ(query(44, 0, &second), 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(query(45, first, &a), 0);
    EXPECT_EQ(query(44, 0, &third), 0);
    EXPECT_EQ(third, first);
    EXPECT_EQ(query(45, third, &a), 0);
    // The second return of the same index finds nothing held and fails, which keeps the count from
    // going below zero.
    EXPECT_EQ(query(45, third, &a), -EINVAL);  // not held any more
    EXPECT_EQ(query(7, 0, &a), -EINVAL);       // unknown query
}

// Fills all four places, frees one and takes it again, to show that an index belongs to a place
// and is reused after release.
TEST_F(RequestTest, DeinterlacerContextsHandOutFourIndices) {
    Node n = Device();
    int fd = n.fd;
    // The descriptor is captured by reference: assigning fd further down points this helper at the
    // new node without a second copy of it.
    auto create = [&fd](uint32_t device, uint32_t* handle, uint32_t* index) {
        uint8_t rec[16] = {};
        Put32(rec, 0, device);
        Put32(rec, 4, device);
        int r = ioctl(fd, kCreateDiContext, rec);
        *handle = Get32(rec, 8);
        *index = Get32(rec, 12);
        return r == 0 ? 0 : -errno;
    };
    uint32_t handles[4], index;
    for (uint32_t i = 0; i < 4; ++i) {
        ASSERT_EQ(create(n.device, &handles[i], &index), 0);
        EXPECT_NE(handles[i], 0u);
        EXPECT_EQ(index, i);
    }
    uint32_t h;
    // All four are held, so a fifth is refused as busy.
    EXPECT_EQ(create(n.device, &h, &index), -EBUSY);
    uint8_t rel[8] = {};
    Put32(rel, 0, n.device);
    Put32(rel, 4, handles[2]);
    ASSERT_EQ(ioctl(n.fd, kDestroyDiContext, rel), 0);
    EXPECT_EQ(ioctl(n.fd, kDestroyDiContext, rel), -1);  // already released
    ASSERT_EQ(create(n.device, &h, &index), 0);
    // Handle 2 was the one released, so its index is the only one free.
    EXPECT_EQ(index, 2u);
    // The four places are full again at this point, yet the answer is EINVAL and not EBUSY: the
    // device is checked before the places are.
    EXPECT_EQ(create(n.device + 1000, &h, &index), -EINVAL);  // no such device

    qvemu::Config cfg;
    // Real indices run from 0 to 3, so 4 is the first one out of range. The setting replaces the
    // index that would otherwise be handed out.
    cfg.diContextIndex = 4;  // an answer a caller has to refuse
    qvemu::Reset(cfg);
    Node m = Device();
    fd = m.fd;
    ASSERT_EQ(create(m.device, &h, &index), 0);
    EXPECT_EQ(index, 4u);
}

// The 24-byte header holds two block sizes at 0 and 4, the input address at 8 and the output
// address at 16. The request code covers only the first 8 bytes, so a driver that trusted the
// code's size would miss both addresses.
TEST_F(RequestTest, EscapeHeaderIsReadWhole) {
    int fd = Keep(OpenCard(0));
    Esc e(0);
    uint8_t header[24];
    Put32(header, 0, 96);
    Put32(header, 4, 96);
    Put64(header, 8, Addr(e.in));
    Put64(header, 16, Addr(e.out));
    // The code announces 8 bytes; the output block address lies beyond them.
    ASSERT_EQ(ioctl(fd, kEscape, header), 0);
    EXPECT_EQ(e.Status(), kOk);
    // A non-zero word here shows that the output block was really filled through the address at
    // offset 16.
    EXPECT_NE(Get32(e.out, 8), 0u);

    Put32(header, 0, 64);  // a block size the driver does not take
    EXPECT_EQ(ioctl(fd, kEscape, header), -1);
    EXPECT_EQ(errno, EINVAL);
    // The valid size is put back first, so that the missing output address is the only reason left
    // for the next failure.
    Put32(header, 0, 96);
    Put64(header, 16, 0);
    EXPECT_EQ(ioctl(fd, kEscape, header), -1);
    EXPECT_EQ(errno, EFAULT);

    Esc unknown(11);
    // An unknown escape is no ioctl error: the call returns 0 and the refusal is in the status of
    // the output block. Callers have to check both.
    ASSERT_EQ(Send(fd, unknown), 0);
    EXPECT_EQ(unknown.Status(), kNotSupported);
    auto reqs = qvemu::Requests();
    ASSERT_FALSE(reqs.empty());
    // The newest entry is the last one, and it keeps the escape's own code and status beside the
    // ioctl code, so a refused escape can be found in the record.
    EXPECT_EQ(reqs.back().code, kEscape);
    EXPECT_EQ(reqs.back().escapeCode, 11u);
    EXPECT_EQ(reqs.back().status, kNotSupported);
    EXPECT_EQ(reqs.back().card, 0);
}

}  // namespace
}  // namespace emu
