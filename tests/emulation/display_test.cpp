// Display answers for the presentation target: no active IGA, drawable
// sizes per hardware drawable (a test's answer, the GLX stand-in's published
// rectangle, a registered drawable) and the vertical-blank counter's modes.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "support/plat_temp_dir.h"
#include "emu_helpers.h"

namespace emu {
namespace {

constexpr unsigned long kDrawableSize = 0xC020730Aul;
constexpr unsigned long kAddDrawable = 0xC1207308ul;
constexpr unsigned long kVsync = 0xC020732Dul;
constexpr unsigned long kWait = 0x40207356ul;

using DisplayTest = EmuTest;

struct SizeAnswer {
    uint32_t gone, touch, redirect, state;
    int16_t x1, y1, x2, y2;
};

SizeAnswer Ask(int fd, uint32_t handle)
{
    uint8_t rec[32] = {};
    Put32(rec, 0, handle);
    EXPECT_EQ(ioctl(fd, kDrawableSize, rec), 0);
    SizeAnswer a{};
    a.gone = Get32(rec, 0) == 0;
    a.touch = Get32(rec, 12);
    a.redirect = Get32(rec, 24);
    a.state = Get32(rec, 28);
    int16_t e[4];
    memcpy(e, rec + 16, sizeof e);
    a.x1 = e[0];
    a.y1 = e[1];
    a.x2 = e[2];
    a.y2 = e[3];
    return a;
}

TEST_F(DisplayTest, NoActiveIgaCanBeConfigured)
{
    qvemu::Config cfg;
    cfg.cards[0].activeIga = qvemu::kNoActiveIga;
    qvemu::Reset(cfg);
    EXPECT_EQ(qvemu::CurrentConfig().cards[0].activeIga, qvemu::kNoActiveIga);
    int fd = Keep(OpenCard(0));
    for (uint32_t iga = 0; iga < 3; ++iga) {
        uint8_t rec[36] = {};
        Put32(rec, 8, iga);
        ASSERT_EQ(ioctl(fd, kGetIgaInfo, rec), 0);
        EXPECT_EQ(Get32(rec, 20) | Get32(rec, 24) | Get32(rec, 28), 0u) << iga;
    }
    uint8_t info[36] = {};
    ASSERT_EQ(ioctl(fd, kGetDisplayInfo, info), 0);
    EXPECT_EQ(Get32(info, 24), qvemu::kNoActiveIga);
    setenv("QV_EMU_CARD0_ACTIVE_IGA", "none", 1);
    EXPECT_EQ(qvemu::ConfigFromEnvironment().cards[0].activeIga, qvemu::kNoActiveIga);
    setenv("QV_EMU_CARD0_ACTIVE_IGA", "1", 1);
    EXPECT_EQ(qvemu::ConfigFromEnvironment().cards[0].activeIga, 1u);
    unsetenv("QV_EMU_CARD0_ACTIVE_IGA");
}

TEST_F(DisplayTest, DrawableSizePerHardwareDrawable)
{
    plat_test::TempDir dir;
    ASSERT_TRUE(dir.ok());
    setenv("QV_EMU_DRAWABLE_DIR", dir.path().c_str(), 1);
    int fd = Keep(OpenCard(0));

    // Unknown: gone.
    EXPECT_TRUE(Ask(fd, 0x4D0001).gone);
    // The stand-in's rectangle.
    ASSERT_TRUE(dir.write(std::to_string(0x4D0001), "10 20 330 260\n"));
    SizeAnswer a = Ask(fd, 0x4D0001);
    EXPECT_FALSE(a.gone);
    EXPECT_EQ(a.x1, 10);
    EXPECT_EQ(a.y1, 20);
    EXPECT_EQ(a.x2, 330);
    EXPECT_EQ(a.y2, 260);
    EXPECT_EQ(a.touch | a.redirect, 0u);
    EXPECT_EQ(a.state, 1u);
    // A broken file counts as none.
    ASSERT_TRUE(dir.write(std::to_string(0x4D0002), "10 twenty\n"));
    EXPECT_TRUE(Ask(fd, 0x4D0002).gone);
    // A test's answer wins, with its words.
    qvemu::DrawableSize set;
    set.x1 = -5;
    set.y1 = 0;
    set.x2 = 640;
    set.y2 = 480;
    set.touchPrimary = 1;
    set.redirect = 1;
    set.state = 7;
    qvemu::SetDrawableSize(0x4D0001, set);
    a = Ask(fd, 0x4D0001);
    EXPECT_EQ(a.x1, -5);
    EXPECT_EQ(a.x2, 640);
    EXPECT_EQ(a.touch, 1u);
    EXPECT_EQ(a.redirect, 1u);
    EXPECT_EQ(a.state, 7u);
    qvemu::ClearDrawableSize(0x4D0001);
    EXPECT_EQ(Ask(fd, 0x4D0001).x2, 330);
    unsetenv("QV_EMU_DRAWABLE_DIR");
    EXPECT_TRUE(Ask(fd, 0x4D0001).gone);

    // A registered drawable covers the mode.
    uint8_t add[288] = {};
    ASSERT_EQ(ioctl(fd, kAddDrawable, add), 0);
    a = Ask(fd, Get32(add, 4));
    EXPECT_EQ(a.x2, 1920);
    EXPECT_EQ(a.y2, 1080);
}

// The stand-in keeps each parsed rectangle file: every way the file can
// change after it was read must still reach the next query, also a rewrite
// in place at once with a text of the same length (the times may not move)
// and an edit of a file that had settled long before.
TEST_F(DisplayTest, RewrittenRectangleFileIsSeen)
{
    plat_test::TempDir dir;
    ASSERT_TRUE(dir.ok());
    setenv("QV_EMU_DRAWABLE_DIR", dir.path().c_str(), 1);
    int fd = Keep(OpenCard(0));
    const uint32_t handle = 0x4D0003;
    const std::string name = std::to_string(handle);
    const std::string path = dir.file(name);
    // Lets the file's times fall behind the clock, so that the stand-in
    // trusts its next read of it.
    auto settle = [] { return usleep(50000) == 0; };
    // Rewrites the file in place and puts its modification time back.
    auto edit_keeping_times = [&](const std::string& text) {
        struct stat before;
        if (stat(path.c_str(), &before) != 0 || !dir.write(name, text))
            return false;
        const timespec times[2] = {before.st_atim, before.st_mtim};
        return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
    };
    auto replace = [&](const std::string& text) {
        return dir.write(name + ".new", text) &&
               rename(dir.file(name + ".new").c_str(), path.c_str()) == 0;
    };
    struct Step {
        const char* how;
        std::function<bool()> change;
        bool gone;
        int16_t x1, x2, y2;
    };
    const Step steps[] = {
        {"first", [&] { return dir.write(name, "10 20 330 260\n"); }, false, 10, 330, 260},
        {"same again", [] { return true; }, false, 10, 330, 260},
        {"in place, same length", [&] { return dir.write(name, "10 20 340 260\n"); }, false, 10,
         340, 260},
        {"in place, longer", [&] { return dir.write(name, "10 20 1330 260\n"); }, false, 10,
         1330, 260},
        {"renamed over", [&] { return replace("0 0 64 48\n"); }, false, 0, 64, 48},
        {"settled", settle, false, 0, 64, 48},
        {"settled, asked again", [] { return true; }, false, 0, 64, 48},
        {"settled, edited in place", [&] { return dir.write(name, "0 0 65 48\n"); }, false, 0,
         65, 48},
        {"settled again", [&] { return settle() && Ask(fd, handle).x2 == 65; }, false, 0, 65,
         48},
        {"edited, its time put back", [&] { return edit_keeping_times("0 0 66 48\n"); }, false,
         0, 66, 48},
        {"broken", [&] { return replace("0 zero\n"); }, true, 0, 0, 0},
        {"mended", [&] { return replace("5 6 70 80\n"); }, false, 5, 70, 80},
        {"removed", [&] { return unlink(path.c_str()) == 0; }, true, 0, 0, 0},
        {"back", [&] { return dir.write(name, "1 2 30 40\n"); }, false, 1, 30, 40},
    };
    for (const Step& step : steps) {
        ASSERT_TRUE(step.change()) << step.how;
        SizeAnswer a = Ask(fd, handle);
        EXPECT_EQ(bool(a.gone), step.gone) << step.how;
        if (step.gone || a.gone)
            continue;
        EXPECT_EQ(a.x1, step.x1) << step.how;
        EXPECT_EQ(a.x2, step.x2) << step.how;
        EXPECT_EQ(a.y2, step.y2) << step.how;
    }
    unsetenv("QV_EMU_DRAWABLE_DIR");
}

TEST_F(DisplayTest, VerticalBlankCounterModes)
{
    int fd = Keep(OpenCard(0));
    auto count = [&] {
        uint8_t rec[32] = {};
        EXPECT_EQ(ioctl(fd, kVsync, rec), 0);
        return Get64(rec, 16);
    };
    // Clock (default): requests alone do not move it; it never goes back.
    uint64_t a = count(), b = count();
    EXPECT_GE(b, a);
    EXPECT_LE(b - a, 1u);
    // Hold: still; a set value and a wait move it.
    qvemu::SetVsyncMode(qvemu::VsyncMode::Hold);
    qvemu::SetVsyncCounter(0, 1000);
    EXPECT_EQ(count(), 1000u);
    EXPECT_EQ(count(), 1000u);
    uint8_t wait[32] = {};
    Put32(wait, 8, 8);
    Put64(wait, 16, 1200);
    ASSERT_EQ(ioctl(fd, kWait, wait), 0);
    EXPECT_EQ(count(), 1200u);
    // Step: one per request, from the count reached.
    qvemu::SetVsyncMode(qvemu::VsyncMode::Step);
    EXPECT_EQ(count(), 1201u);
    EXPECT_EQ(count(), 1202u);
    EXPECT_EQ(qvemu::VsyncCounter(0), 1202u);
    // Back to the clock: it goes on from there.
    qvemu::SetVsyncMode(qvemu::VsyncMode::Clock);
    EXPECT_GE(count(), 1202u);
    setenv("QV_EMU_VSYNC", "hold", 1);
    EXPECT_EQ(qvemu::ConfigFromEnvironment().vsync, qvemu::VsyncMode::Hold);
    setenv("QV_EMU_VSYNC", "step", 1);
    EXPECT_EQ(qvemu::ConfigFromEnvironment().vsync, qvemu::VsyncMode::Step);
    unsetenv("QV_EMU_VSYNC");
    EXPECT_EQ(qvemu::ConfigFromEnvironment().vsync, qvemu::VsyncMode::Clock);
}

}  // namespace
}  // namespace emu
