// The decoder of the test interface: a recorded buffer as named packets, one
// per line, for the failure messages of tests. It reads the words as they
// were submitted and names the allocation behind every patched dword.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>

#include "packets.h"
#include "qv_kmd_emul.h"

namespace qvemu {
namespace {

using packets::Kind;

// Limits the data words printed for one inline packet: a packet of 20 words shows its length, the
// first eight and then "...".
constexpr size_t kInlineWordsShown = 8;

// The attribute has the compiler check each call's arguments against its format, which is argument
// 2 with the values starting at 3.
void Append(std::string* out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string* out, const char* fmt, ...) {
    char line[256];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the full text would have had, not what fitted. A result of 300
    // therefore appends the 255 characters that are in the buffer, and a negative result, an
    // encoding error, appends nothing.
    if (n > 0)
        out->append(line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
}

// Walks a word vector and collects the text in out. Run finds the packet boundaries, Packet names
// one packet, and the smaller methods append its fields. It holds references and pointers into the
// caller's data, which must outlive it. The members are set by position in Decode and DecodeWords,
// so their order matters.
struct Decoder {
    const std::vector<uint32_t>& w;
    const Submission* sub;                              // null for bare words
    std::map<uint32_t, const PatchListEntry*> patchAt;  // word index -> last entry there
    std::string out;
    packets::Forms forms = packets::Forms::Common;      // the engine's forms

    // " [alloc 1 (0x10005) +0x20]" when the word at i is patched.
    std::string Patch(size_t i) const {
        // An unpatched word gives an empty string, so callers can append the result without
        // testing it.
        std::string s;
        auto it = patchAt.find(static_cast<uint32_t>(i));
        if (it == patchAt.end())
            return s;
        const PatchListEntry& p = *it->second;
        // Index 0 is not looked up in the allocation list; such an entry is shown as a freed slot
        // by its slotId.
        if (p.allocationIndex == 0) {
            Append(&s, " [freed slot %u]", p.slotId);
            return s;
        }
        // Handle 0 is printed when there is no submission or the index lies beyond its allocation
        // list, so a bad patch entry still decodes instead of reading past the list.
        uint32_t handle = sub && p.allocationIndex < sub->allocations.size() ? sub->allocations[p.allocationIndex].handle : 0;
        // An offset of all ones is left out of the text rather than shown as a byte offset.
        if (p.allocationOffset == 0xFFFFFFFFu)
            Append(&s, " [alloc %u (0x%x)]", p.allocationIndex, handle);
        else
            Append(&s, " [alloc %u (0x%x) +0x%x]", p.allocationIndex, handle, p.allocationOffset);
        return s;
    }

    // Does not check i. In a packet it relies on Run having found that the whole packet lies
    // inside w.
    void Word(size_t i) {
        Append(&out, "0x%08X", w[i]);
        out += Patch(i);
    }

    // n words from i, separated by blanks.
    void Words(size_t i, size_t n) {
        for (size_t k = 0; k < n; ++k) {
            if (k)
                out += ' ';
            Word(i + k);
        }
    }

    void Header() {
        // Bits 5-22 hold the word count and the remaining bits are the flags: 0x141 prints as
        // words 10 flags 0x1.
        uint32_t flags = w[3];
        Append(&out, "%6u: header address ", 0u);
        Word(0);
        out += ':';
        Word(1);
        Append(&out, " id 0x%08X words %u flags 0x%X\n", w[2], (flags >> 5) & 0x3FFFF, flags & ~(0x3FFFFu << 5));
    }

    void Registers(size_t at, bool masked) {
        uint32_t head = w[at];
        // The count field holds one less than the number of registers, so 0 means 1 and 0xFF means
        // 256. A head with 0x10444 in its low 24 bits covers two registers of block 1, printed as
        // 1.17 and 1.18.
        uint32_t n = ((head >> 16) & 0xFF) + 1;
        uint32_t block = (head >> 10) & 0x3F;
        uint32_t reg = (head >> 2) & 0xFF;
        Append(&out, "%s", masked ? "mreg" : "reg");
        for (uint32_t k = 0; k < n; ++k) {
            Append(&out, " %u.%u=", block, reg + k);
            // In the masked form each register takes two words, value then mask, so register k has
            // its value at at + 1 + 2k and its mask right after it. They are printed as
            // value/mask.
            if (masked) {
                Word(at + 1 + 2 * k);
                out += '/';
                Word(at + 2 + 2 * k);
            } else {
                Word(at + 1 + k);
            }
        }
    }

    void Fence(size_t at) {
        uint32_t head = w[at], body = w[at + 1];
        // The body packs the type in bits 0-4 and the value in bits 5-20: 0x250 is type 16 with
        // value 0x12, shown also as video fence 0.
        uint32_t type = body & 0x1F;
        Append(&out, "fence route %u type %u value 0x%X", (head >> 10) & 0x1F, type, (body >> 5) & 0xFFFF);
        if (type >= 16 && type <= 22)
            Append(&out, " (video fence %u)", type - 16);
        // These head bits are labelled by position only, and only the ones that are set are
        // printed.
        static const struct {
            uint32_t bit;
            const char* name;
        } kBits[] = {{22, "b22"}, {21, "b21"}, {19, "b19"}, {18, "b18"}};
        for (const auto& b : kBits)
            if (head & (1u << b.bit))
                Append(&out, " %s", b.name);
    }

    void Wait(uint32_t word) {
        Append(&out, "wait type %u value 0x%X station %u", (word >> 21) & 0x1F, (word >> 5) & 0xFFFF, word & 0x1F);
        if (word & (1u << 26))
            out += " drain";
        // The top byte tells the two encodings of a wait apart; the fields above are read from the
        // same bits in both.
        if ((word >> 24) < 0x70)
            out += " (second form)";
    }

    void MemoryWrite(size_t at) {
        uint32_t head = w[at];
        bool timestamp = (head & packets::kMemoryWriteTimestamp) != 0;
        // The word at + 3 is printed ahead of the one at + 2, so that the pair reads as one 64-bit
        // number with at + 3 as its upper half.
        Append(&out, "memwrite%s unit %u address ", timestamp ? " timestamp" : "", (head >> 10) & 0x1F);
        Word(at + 1);
        out += " value ";
        Word(at + 3);
        out += ':';
        Word(at + 2);
    }

    void Cache(uint32_t word) {
        Append(&out, "cache %s cache %u", (word & (1u << 12)) ? "flush" : "invalidate", (word >> 20) & 0xF);
        // The low two bits are printed as a part number for cache 5 alone.
        if (((word >> 20) & 0xF) == 5)
            Append(&out, " part %u", word & 3);
        if (word & (1u << 13))
            out += " pair";
    }

    void Blit(size_t at) {
        uint32_t head = w[at];
        // Each of the three words after the head packs two 16-bit numbers, the horizontal one in
        // the low half: 0x00200010 is (16,32).
        auto xy = [](uint32_t v, uint32_t* x, uint32_t* y) {
            *x = v & 0xFFFF;
            *y = v >> 16;
        };
        uint32_t sx, sy, dx, dy, width, height;
        xy(w[at + 1], &sx, &sy);
        xy(w[at + 2], &dx, &dy);
        xy(w[at + 3], &width, &height);
        Append(&out, "blit rop 0x%02X mode %u%s%s source (%u,%u) destination (%u,%u) size %ux%u", (head >> 16) & 0xFF,
               (head >> 6) & 0x1F, (head & 8) ? " flag" : "", (head & 16) ? " key" : "", sx, sy, dx, dy, width, height);
    }

    void Inline(size_t at, size_t length) {
        // length counts the head too, so the data is length - 1 words, stored from at + 1.
        Append(&out, "inline %zu words", length - 1);
        // Data words are printed raw and not through Word, so a patch entry on one of them is not
        // named here.
        for (size_t k = 1; k < length && k <= kInlineWordsShown; ++k)
            Append(&out, " %08X", w[at + k]);
        if (length - 1 > kInlineWordsShown)
            out += " ...";
    }

    // A register chunk: its first register (bits 15-23 on both generations)
    // and its words (patched ones named).
    void VppChunk(size_t at, size_t length) {
        // The count printed is the head's own field, while the loop follows the packet length, so
        // the output shows both what the head says and what the walk consumed.
        uint32_t head = w[at];
        Append(&out, "vppregs count %u first %u:", head & 0x7F, (head >> 15) & 0x1FF);
        for (size_t k = 1; k < length; ++k) {
            out += ' ';
            Word(at + k);
        }
    }

    // Expects length words from at to lie inside w. Most cases read their operands at fixed places
    // after the head and do not test length; only the kinds of varying size do.
    void Packet(size_t at, size_t length) {
        uint32_t head = w[at];
        Append(&out, "%6zu: %08X ", at, head);
        // Must use the same forms as the Length call in Run. With another set the head could be
        // taken for a kind with more operands than the checked length covers.
        switch (packets::FormOf(head, forms).kind) {
        case Kind::CodecRegisters:
            Append(&out, "vcpregs register %u count %u:", (head >> 16) & 0xFF, head & 0x7F);
            for (size_t k = 1; k < length; ++k) {
                out += ' ';
                Word(at + k);
            }
            break;
        case Kind::CodecQuery:
            Append(&out, "vcpquery a %u b %u address ", (head >> 16) & 0xFF, head & 0x1FFF);
            Word(at + 1);
            break;
        case Kind::CodecModule:
            Append(&out, "vcpmodule 0x%08X", head);
            // This kind also occurs as a head alone, in which case there is no value word to read.
            if (length > 1) {
                out += " value ";
                Word(at + 1);
            }
            break;
        case Kind::CodecKickoff:
            out += "vcpkickoff program ";
            // The head itself goes through Word here because it may carry a patch entry, which the
            // raw copy at the start of the line does not show.
            Word(at);
            out += " record ";
            Words(at + 1, 2);
            break;
        case Kind::CodecAes:
            Append(&out, "vcpaes 0x%08X source ", head);
            Word(at + 1);
            out += " length ";
            Word(at + 2);
            // The destination is printed only if the packet is long enough to have a fourth word.
            if (length > 3) {
                out += " destination ";
                Word(at + 3);
            }
            break;
        case Kind::VppRegisters:
            VppChunk(at, length);
            break;
        case Kind::VppCommand:
            Append(&out, "vppjob 0x%08X", head);
            break;
        case Kind::VppQuery:
            Append(&out, "vppquery a %u b %u address ", (head >> 16) & 0xFF, head & 0x1FFF);
            Word(at + 1);
            break;
        case Kind::VppPwm:
            out += "pwm value ";
            Word(at + 1);
            break;
        case Kind::RegisterWrite:
            Registers(at, false);
            break;
        case Kind::MaskedRegisterWrite:
            Registers(at, true);
            break;
        case Kind::Fence:
            Fence(at);
            break;
        case Kind::Wait:
            Wait(head);
            break;
        case Kind::MemoryWrite:
            MemoryWrite(at);
            break;
        case Kind::RegisterStore:
            Append(&out, "regstore %u registers from %u.%u%s to ", ((head >> 16) & 0xFF) + 1, (head >> 10) & 0x3F,
                   (head >> 2) & 0xFF, (head & 1) ? " (signature)" : "");
            Word(at + 1);
            break;
        case Kind::ContextSwitch:
            Append(&out, "context %s ", (head & 1) ? "restore" : "save");
            Word(at + 1);
            break;
        case Kind::RangeInvalidate:
            out += "rangeinv ";
            Word(at + 1);
            out += " .. ";
            Word(at + 2);
            break;
        case Kind::Blit:
            Blit(at);
            break;
        case Kind::InlineData:
            Inline(at, length);
            break;
        case Kind::Drain:
            out += "drain";
            break;
        case Kind::CacheFlush:
            Cache(head);
            break;
        case Kind::Operation:
            Append(&out, "op code 0x%X a %u b %u operands ", (head >> 12) & 0xF, (head >> 11) & 1, (head >> 19) & 1);
            Words(at + 1, 3);
            break;
        case Kind::Draw:
            Append(&out, "draw count %u", w[at + 1]);
            break;
        case Kind::CacheFill:
            // One kind covers two packets. The low 12 bits are masked off before the comparison
            // because the flag fill keeps its count there.
            if ((head & ~0xFFFu) == packets::kFlagFill)
                Append(&out, "flagfill count %u ", head & 0xFFF);
            else
                out += "icache ";
            Words(at + 1, 2);
            break;
        case Kind::Dispatch:
            Append(&out, "dispatch groups %u x %u x %u", w[at + 1], w[at + 2], w[at + 3]);
            break;
        case Kind::Trailer:
            // Words of this kind other than the exact trailer constant are marked, so that a
            // test's output shows the difference.
            out += head == packets::kTrailer ? "trailer" : "trailer (unusual)";
            break;
        case Kind::Unknown:
            out += '?';
            // The raw word already stands at the start of the line, so only the patch note is
            // added.
            out += Patch(at);
            break;
        }
        out += '\n';
    }

    // Prints the header if there is one and then steps from packet to packet. A head that is not
    // recognised still gets a line and the walk goes on by the length reported for it.
    void Run() {
        size_t at = packets::HeaderWords(w);
        if (at)
            Header();
        while (at < w.size()) {
            uint64_t length = packets::Length(w[at], forms);
            // Comparing with the words left, instead of adding length to at, cannot overflow, and
            // the loop condition keeps the subtraction from going below zero. length stays 64 bits
            // wide until it has passed this test.
            if (length > w.size() - at) {
                Append(&out, "%6zu: %08X %s truncated: needs %" PRIu64 " words, %zu left\n", at, w[at],
                       packets::FormOf(w[at], forms).name, length, w.size() - at);
                // A packet that runs past the end leaves no known place for the next head, so the
                // remaining words are dumped raw and the walk ends.
                for (size_t k = at + 1; k < w.size(); ++k)
                    Append(&out, "%6zu: %08X\n", k, w[k]);
                break;
            }
            Packet(at, static_cast<size_t>(length));
            // This is the loop's only progress, so packets::Length must return at least 1 for
            // every head.
            at += static_cast<size_t>(length);
        }
    }
};

}  // namespace

// Puts the submission's totals first, then the packets as submitted, then what was recorded when
// they were executed. The later lines give the word index of their packet, so an effect can be
// matched to the line that caused it.
std::string Decode(const Submission& sub) {
    Decoder d{sub.dwords, &sub, {}, {}, packets::FormsOfEngine(sub.engine)};
    // Patch offsets are in bytes: 0x10 belongs to word 4. Entries that are not dword-aligned or
    // lie beyond the buffer are skipped, and if several name one word the last in the list
    // replaces the others.
    for (const PatchListEntry& p : sub.patches)
        if ((p.patchOffset & 3) == 0 && p.patchOffset / 4 < sub.dwords.size())
            d.patchAt[p.patchOffset / 4] = &p;
    Append(&d.out, "submission card %d context 0x%x engine %u: %zu words, %zu allocation entries, %zu patches, "
                   "flags 0x%x, status 0x%08X\n",
           sub.card, sub.contextHandle, sub.engine, sub.dwords.size(), sub.allocations.size(), sub.patches.size(),
           sub.flags, sub.status);
    d.Run();
    d.out += sub.endMarker ? "end marker \"Q7B2\"\n" : "no end marker\n";
    // A performed write went either to a fence slot, shown by its address, or to an allocation,
    // shown by handle and offset.
    for (const MemoryWrite& m : sub.memoryWrites) {
        if (!m.performed)
            Append(&d.out, "carried out: memwrite at %u wrote nothing\n", m.word);
        else if (m.fenceSlot)
            Append(&d.out, "carried out: memwrite at %u fence slot 0x%08X = 0x%016" PRIX64 "\n", m.word, m.address,
                   m.value);
        else
            Append(&d.out, "carried out: memwrite at %u allocation 0x%x +0x%x = 0x%016" PRIX64 "\n", m.word,
                   m.allocation, m.offset, m.value);
    }
    for (const FlagFill& f : sub.flagFills) {
        if (f.performed)
            Append(&d.out, "carried out: flagfill at %u allocation 0x%x +0x%x %u units = 0x%08X\n", f.word,
                   f.allocation, f.offset, f.count, f.value);
        else
            Append(&d.out, "carried out: flagfill at %u wrote nothing\n", f.word);
    }
    for (const CopyEngineOp& c : sub.copyEngineOps) {
        Append(&d.out, "carried out: blit at %u %s", c.word, CopyEngineKindName(c.kind));
        // The destination handle stays 0 when the blit stopped before binding one, for instance on
        // a colour key or an address without a patch entry, and the part is then left out. A fill
        // has no source, so the next part is missing for it too.
        if (c.destination)
            Append(&d.out, " to 0x%x +0x%x surface 0x%08X", c.destination, c.destinationOffset, c.destinationSurface);
        if (c.source)
            Append(&d.out, " from 0x%x +0x%x surface 0x%08X", c.source, c.sourceOffset, c.sourceSurface);
        Append(&d.out, " mask 0x%08X", c.mask);
        if (c.performed)
            d.out += '\n';
        else
            Append(&d.out, ": not carried out (%s)\n", CopyEngineReasonName(c.reason));
    }
    // Source, destination and sizes are printed even for a job that was not carried out, so the
    // values behind the reason can be read on the same line.
    for (const VppJob& j : sub.vppJobs) {
        Append(&d.out, "carried out: vppjob at %u %s %s", j.word, j.gen == ChipGen::TRB1 ? "TRB1" : "TRB2",
               VppJobKindName(j.kind));
        Append(&d.out, " from 0x%x +0x%x code %u %ux%u pitch %u%s", j.source.allocation, j.source.offset,
               j.source.code, j.source.width, j.source.height, j.source.pitch, j.source.tiled ? " tiled" : "");
        Append(&d.out, " to 0x%x +0x%x code %u at (%u,%u) %ux%u pitch %u%s", j.destination.allocation,
               j.destination.offset, j.destination.code, j.destinationX, j.destinationY, j.width, j.height,
               j.destination.pitch, j.destination.tiled ? " tiled" : "");
        Append(&d.out, " units 0x%x pixels %" PRIu64 "%s", j.units, j.pixelsWritten, j.malformed ? " malformed" : "");
        if (j.performed)
            d.out += '\n';
        else
            Append(&d.out, ": not carried out (%s)\n", VppReasonName(j.reason));
    }
    // These words are labelled as recorded, not as carried out: the line gives the command and its
    // value and claims no effect.
    for (const VppWord& v : sub.vppWords)
        Append(&d.out, "recorded: %s at %u 0x%08X value 0x%08X\n", v.pwm ? "pwm" : "vppquery", v.word, v.command,
               v.value);
    return d.out;
}

// Decodes words that have no submission behind them, so no patch notes, totals, end marker line or
// execution records appear. The caller must say whether the words are for the VPP engine, since
// the words are read by a different set of forms there.
std::string DecodeWords(const std::vector<uint32_t>& words, bool vppEngine) {
    Decoder d{words, nullptr, {}, {}, vppEngine ? packets::Forms::Vpp : packets::Forms::Common};
    d.Run();
    return d.out;
}

}  // namespace qvemu
