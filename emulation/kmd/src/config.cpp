// Configuration from the environment (names begin with QV_EMU_; see
// README.md). A value that does not parse is reported and ignored.
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "state.h"

namespace qvemu {
namespace {

// Accepts a number only if the whole text is one. strtoull takes a sign and would turn "-1" into a
// huge value, so a first character of '-' or '+' is refused before the call. Base 0 lets the
// prefix choose the radix: "16", "0x10" and "020" all give 16. On failure *out keeps its value.
bool ParseUnsigned(const char* text, uint64_t max, uint64_t* out) {
    if (!text || !*text || *text == '-' || *text == '+')
        return false;
    // strtoull sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good number look bad.
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text, &end, 0);
    // end == text means no digits were found, and a character left at end means trailing text, so
    // "12k" fails at the k.
    if (errno != 0 || end == text || *end != '\0' || v > max)
        return false;
    *out = v;
    return true;
}

// An unset variable leaves the default in place without a warning. max is the only range check and
// must fit T, since the cast would otherwise drop high bits without notice.
template <typename T>
void Number(const std::string& name, T* field, uint64_t max) {
    const char* text = std::getenv(name.c_str());
    if (!text)
        return;
    uint64_t v;
    if (ParseUnsigned(text, max, &v))
        *field = static_cast<T>(v);
    else
        Warn("ignoring %s=\"%s\" (not a number up to %llu)", name.c_str(), text,
             static_cast<unsigned long long>(max));
}

// A variable that is set but empty does replace the default here, with an empty string, while
// Number and Flag reject empty text with a warning.
void Text(const std::string& name, std::string* field) {
    const char* text = std::getenv(name.c_str());
    if (text)
        *field = text;
}

void Flag(const std::string& name, bool* field) {
    const char* text = std::getenv(name.c_str());
    if (!text)
        return;
    if (!strcasecmp(text, "1") || !strcasecmp(text, "yes") || !strcasecmp(text, "true"))
        *field = true;
    else if (!strcasecmp(text, "0") || !strcasecmp(text, "no") || !strcasecmp(text, "false"))
        *field = false;
    else
        Warn("ignoring %s=\"%s\" (expected 0 or 1)", name.c_str(), text);
}

void Chip(const std::string& name, ChipGen* field) {
    const char* text = std::getenv(name.c_str());
    if (!text)
        return;
    if (!strcasecmp(text, "TRB2"))
        *field = ChipGen::TRB2;
    else if (!strcasecmp(text, "TRB1"))
        *field = ChipGen::TRB1;
    else
        Warn("ignoring %s=\"%s\" (expected TRB1 or TRB2)", name.c_str(), text);
}

// "<width>x<height>" or "<width>x<height>@<refresh>".
void Mode(const std::string& name, CardConfig* card) {
    const char* text = std::getenv(name.c_str());
    if (!text)
        return;
    // r starts at the card's present refresh, so "1920x1080" changes the size and keeps the rate.
    unsigned w = 0, h = 0, r = card->modeRefresh;
    int used = 0;
    bool ok = false;
    // %n stores how many characters were consumed and does not count in sscanf's result. Requiring
    // text[used] to be the terminator rejects trailing text: "800x600@60Hz" matches three fields
    // but stops at the H, and the second pattern stops at the @. The digit limits keep each number
    // far below the overflow of unsigned.
    if (std::sscanf(text, "%5ux%5u@%7u%n", &w, &h, &r, &used) == 3 && text[used] == '\0')
        ok = true;
    else if (std::sscanf(text, "%5ux%5u%n", &w, &h, &used) == 2 && text[used] == '\0')
        ok = true;
    // The three fields are stored together or not at all, so a rejected mode leaves the card's
    // defaults whole.
    if (ok && w > 0 && h > 0 && w <= 16384 && h <= 16384) {
        card->modeWidth = w;
        card->modeHeight = h;
        card->modeRefresh = r;
    } else {
        Warn("ignoring %s=\"%s\" (expected WIDTHxHEIGHT[@REFRESH])", name.c_str(), text);
    }
}

}  // namespace

// Starts from the defaults of Config and CardConfig and lets each variable replace one of them.
// The card count is read first because it sizes the vector that the per-card loop fills.
Config ConfigFromEnvironment() {
    Config c;
    uint32_t cards = 1;
    // A count above 64 is reported and leaves one card; 0 is accepted and gives an empty list.
    Number("QV_EMU_CARDS", &cards, 64);
    c.cards.assign(cards, CardConfig());
    for (uint32_t n = 0; n < cards; ++n) {
        CardConfig& card = c.cards[n];
        char busId[32];
        // Card 0 gets pci:0000:00:02.0 and card 63, the last one possible, pci:0000:00:41.0, the
        // device number being in hex. It is set before BUSID is read so that the variable can
        // override it.
        std::snprintf(busId, sizeof busId, "pci:0000:00:%02x.0", (2 + n) & 0xFF);
        card.busId = busId;
        std::string p = "QV_EMU_CARD" + std::to_string(n) + "_";
        Text(p + "DRIVER", &card.driverName);
        Text(p + "BUSID", &card.busId);
        Flag(p + "PRESENT", &card.present);
        Chip(p + "CHIP", &card.gen);
        Number(p + "VENDOR_ID", &card.vendorId, 0xFFFF);
        Number(p + "DEVICE_ID", &card.deviceId, 0xFFFF);
        Number(p + "REVISION", &card.revision, 0xFF);
        Number(p + "SUBSYSTEM_IDS", &card.subsystemIds, 0xFFFFFFFFu);
        Number(p + "WORD68", &card.word68, 0xFFFFFFFFu);
        Number(p + "VALUE196", &card.value196, 0xFFFFFFFFu);
        Mode(p + "MODE", &card);
        // "none" is matched first, in lower case only, because Number would report it as
        // unparsable.
        if (const char* iga = std::getenv((p + "ACTIVE_IGA").c_str()); iga && std::string(iga) == "none")
            card.activeIga = kNoActiveIga;
        else
            Number(p + "ACTIVE_IGA", &card.activeIga, 2);
        Number(p + "SCREENS", &card.displayScreens, 0xFFFFFFFFu);
        Number(p + "VIDEO_CAPS", &card.videoCaps, 0xFF);
        Number(p + "PRIMARY", &card.primarySurface, 0xFFFFFFFFu);
        Number(p + "VSYNC_VALUE", &card.vsyncValue, 0xFFFFFFFFu);
    }
    Number("QV_EMU_ENGINES", &c.engineCount, 0xFFFFFFFFu);
    Number("QV_EMU_RESERVED_VIDMEM_BASE", &c.reservedVidMemBase, ~0ull);
    Number("QV_EMU_RESERVED_VIDMEM_VALUE", &c.reservedVidMemValue, 0xFFFFFFFFu);
    Number("QV_EMU_RESERVED_VIDMEM_SIZE", &c.reservedVidMemSize, ~0ull);
    Number("QV_EMU_FLAG_BUFFER_DISABLE", &c.flagBufferDisable, 0xFFFFFFFFu);
    Number("QV_EMU_ENGINE_QUERY", &c.engineQuery, 0xFFFFFFFFu);
    Number("QV_EMU_COMMAND_BUFFER_BYTES", &c.commandBufferBytes, 0xFFFFFFFFu);
    Number("QV_EMU_ALLOCATION_LIST_ENTRIES", &c.allocationListEntries, 0xFFFFFFFFu);
    Number("QV_EMU_PATCH_LIST_ENTRIES", &c.patchListEntries, 0xFFFFFFFFu);
    Number("QV_EMU_SYNC_LIST_ENTRIES", &c.syncObjectListEntries, 0xFFFFFFFFu);
    Number("QV_EMU_SNOOP_ONLY", &c.snoopOnly, 0xFFFFFFFFu);
    Number("QV_EMU_PROFILING", &c.profilingActive, 0xFFFFFFFFu);
    Number("QV_EMU_MIU_PROFILING", &c.miuProfilingActive, 0xFFFFFFFFu);
    Number("QV_EMU_HEAP_MB", &c.heapMegabytes, 0xFFFFFFFFu);
    if (const char* v = std::getenv("QV_EMU_VSYNC")) {
        std::string mode = v;
        if (mode == "clock")
            c.vsync = VsyncMode::Clock;
        else if (mode == "hold")
            c.vsync = VsyncMode::Hold;
        else if (mode == "step")
            c.vsync = VsyncMode::Step;
        else
            Warn("QV_EMU_VSYNC: \"%s\" is not clock, hold or step", v);
    }
    Flag("QV_EMU_VPP", &c.vppDraw);
    Flag("QV_EMU_IPC", &c.ipcDevice);
    Flag("QV_EMU_DECODE", &c.codecDecode);
    // The variable has the opposite sense of the field. Going through pending, itself derived from
    // the default, means an unset or rejected variable inverts twice and changes nothing.
    bool pending = !c.fencesSignalOnCreate;
    Flag("QV_EMU_FENCES_PENDING", &pending);
    c.fencesSignalOnCreate = !pending;
    if (std::getenv("QV_EMU_FENCE_VALUE")) {
        uint32_t v = 0;
        Number("QV_EMU_FENCE_VALUE", &v, 0xFFFFFFFFu);
        uint64_t check;
        // Number reports a bad value but does not tell its caller, so the text is parsed again to
        // learn whether v was really set. This keeps a rejected value from fixing the answer at 0,
        // while an explicit 0 still counts.
        if (ParseUnsigned(std::getenv("QV_EMU_FENCE_VALUE"), 0xFFFFFFFFu, &check)) {
            c.fenceAnswerFixed = true;
            c.fenceAnswer = v;
        }
    }
    return c;
}

}  // namespace qvemu
