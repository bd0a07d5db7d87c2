// Configuration from the environment and the clamping of a configuration.
#include <stdlib.h>

#include <string>

#include "emu_helpers.h"

namespace emu {
namespace {

// Sets variables for one test and removes them afterwards.
class Env {
public:
    // Runs when the test's Env goes out of scope, also after a failed ASSERT has returned early,
    // so no variable set here reaches a later test. A name set twice is also listed twice; the
    // second unsetenv then finds nothing to remove.
    ~Env() {
        for (const std::string& n : names_)
            unsetenv(n.c_str());
    }
    void Set(const char* name, const char* value) {
        names_.push_back(name);
        // The final 1 overwrites a value that the variable already has.
        setenv(name, value, 1);
    }

private:
    std::vector<std::string> names_;
};

// Sets no variables itself, so the expected defaults hold only while the surrounding environment
// has no QV_EMU_ settings.
TEST(EmuConfig, DefaultsGiveOneTrb2CardNamedQv) {
    qvemu::Config c = qvemu::ConfigFromEnvironment();
    ASSERT_EQ(c.cards.size(), 1u);
    EXPECT_EQ(c.cards[0].driverName, "qv");
    EXPECT_EQ(c.cards[0].busId, "pci:0000:00:02.0");
    EXPECT_EQ(c.cards[0].gen, qvemu::ChipGen::TRB2);
    EXPECT_TRUE(c.cards[0].present);
    EXPECT_EQ(c.engineCount, 4u);
    EXPECT_EQ(c.cards[0].modeWidth, 1920u);
}

TEST(EmuConfig, EnvironmentSetsCardsAndAnswers) {
    Env env;
    env.Set("QV_EMU_CARDS", "3");
    env.Set("QV_EMU_CARD1_DRIVER", "i915");
    env.Set("QV_EMU_CARD1_BUSID", "PCI:1:0:0");
    env.Set("QV_EMU_CARD2_CHIP", "trb1");
    // Numbers may be hexadecimal, as here, or decimal, as in the next line, where 305419896 is
    // 0x12345678.
    env.Set("QV_EMU_CARD2_REVISION", "0x7");
    env.Set("QV_EMU_CARD2_VALUE196", "305419896");
    env.Set("QV_EMU_CARD2_MODE", "1280x720@5000");
    env.Set("QV_EMU_CARD0_PRESENT", "0");
    env.Set("QV_EMU_ENGINES", "2");
    env.Set("QV_EMU_FLAG_BUFFER_DISABLE", "1");
    env.Set("QV_EMU_FENCE_VALUE", "17");
    env.Set("QV_EMU_CARD1_PRIMARY", "0x4242");
    env.Set("QV_EMU_CARD1_VSYNC_VALUE", "9");
    env.Set("QV_EMU_FENCES_PENDING", "1");
    qvemu::Config c = qvemu::ConfigFromEnvironment();
    ASSERT_EQ(c.cards.size(), 3u);
    EXPECT_FALSE(c.cards[0].present);
    EXPECT_EQ(c.cards[1].driverName, "i915");
    EXPECT_EQ(c.cards[1].busId, "PCI:1:0:0");
    // Card 2 has no BUSID variable and keeps a default derived from its index: card 0 sits at
    // 02.0, card 2 at 04.0.
    EXPECT_EQ(c.cards[2].busId, "pci:0000:00:04.0");
    EXPECT_EQ(c.cards[2].gen, qvemu::ChipGen::TRB1);
    EXPECT_EQ(c.cards[2].revision, 7);
    EXPECT_EQ(c.cards[2].value196, 305419896u);
    EXPECT_EQ(c.cards[2].modeWidth, 1280u);
    EXPECT_EQ(c.cards[2].modeHeight, 720u);
    EXPECT_EQ(c.cards[2].modeRefresh, 5000u);
    EXPECT_EQ(c.engineCount, 2u);
    EXPECT_EQ(c.flagBufferDisable, 1u);
    EXPECT_TRUE(c.fenceAnswerFixed);
    EXPECT_EQ(c.fenceAnswer, 17u);
    EXPECT_EQ(c.cards[1].primarySurface, 0x4242u);
    EXPECT_EQ(c.cards[1].vsyncValue, 9u);
    EXPECT_EQ(c.cards[0].primarySurface, 0u);
    // The variable and the field have opposite senses: QV_EMU_FENCES_PENDING=1 turns
    // fencesSignalOnCreate off.
    EXPECT_FALSE(c.fencesSignalOnCreate);
}

TEST(EmuConfig, BadValuesAreIgnored) {
    Env env;
    env.Set("QV_EMU_CARDS", "many");
    env.Set("QV_EMU_CARD0_CHIP", "TRB3");
    // One more than a byte can hold; the revision is expected to stay at its default of 0.
    env.Set("QV_EMU_CARD0_REVISION", "256");
    env.Set("QV_EMU_CARD0_MODE", "wide");
    env.Set("QV_EMU_ENGINES", "-1");
    env.Set("QV_EMU_FENCE_VALUE", "x");
    qvemu::Config c = qvemu::ConfigFromEnvironment();
    ASSERT_EQ(c.cards.size(), 1u);
    EXPECT_EQ(c.cards[0].gen, qvemu::ChipGen::TRB2);
    EXPECT_EQ(c.cards[0].revision, 0);
    EXPECT_EQ(c.cards[0].modeWidth, 1920u);
    EXPECT_EQ(c.engineCount, 4u);
    // Unreadable text must not switch the fixed answer on, or it would pass for a configured
    // answer.
    EXPECT_FALSE(c.fenceAnswerFixed);
}

TEST(EmuConfig, ResetClampsWhatTheDriverCannotHonour) {
    qvemu::Config c;
    c.commandBufferBytes = 8u << 20;   // more than the header's length field counts
    c.allocationListEntries = 0;
    c.cards[0].activeIga = 9;
    qvemu::Reset(c);
    const qvemu::Config& now = qvemu::CurrentConfig();
    // The product is formed before the mask is applied: 4 * 262143 = 1048572 bytes, already a
    // multiple of 4. The requested 8388608 bytes are cut to that.
    EXPECT_EQ(now.commandBufferBytes, 4u * 262143 & ~3u);
    EXPECT_EQ(now.allocationListEntries, 4u);
    EXPECT_EQ(now.cards[0].activeIga, 2u);
    EXPECT_EQ(now.cards[0].deviceId, 0x3D04);  // the generation's default
    // The configuration is global to the process, so the defaults are put back for the tests that
    // follow.
    qvemu::Reset(qvemu::Config());
}

}  // namespace
}  // namespace emu
