// The surface format table. The rows are written below as ranges of formats
// with identical rows (the form in which they are maintained) and expanded
// into the 136-row tables at compile time.
#include "rm_format.h"

namespace {

// Property letters: R render target, B block-compressed, P packed 4:2:2,
// T 96-bit, U UNORM, S SNORM, G sRGB, A alpha, K compressible colour,
// Y typeless. Channel letters: R G B A. "-" for none.
struct FormatRange {
    uint32_t First;
    // Inclusive, so a range for a single format has First equal to Last.
    uint32_t Last;
    uint32_t Bits;
    uint32_t Copy;
    // Format number of the twin; 0 stands for none, so format 0 cannot be named as a twin.
    uint32_t Twin;
    uint32_t Depth;
    const char* Channels;
    uint32_t Packing;
    const char* Props;
};

// Ranges must ascend without gap or overlap, and numbers without a format need a row too, as
// 121-127 have. To change one format inside a range, split it: {2, 3} would become {2, 2} and {3,
// 3}. The static_assert below rejects a table that breaks this.
constexpr FormatRange kRanges[] = {
    {0, 0, 8, 0, 0, 0, "-", 0, "-"},
    {1, 1, 128, 3, 0, 0, "RGBA", 2, "RAY"},
    {2, 3, 128, 3, 0, 0, "RGBA", 2, "RA"},
    {4, 4, 128, 4, 0, 0, "RGBA", 2, "RA"},
    {5, 5, 96, 7, 0, 0, "RGB", 1, "RTY"},
    {6, 7, 96, 7, 0, 0, "RGB", 1, "RT"},
    {8, 8, 96, 8, 0, 0, "RGB", 1, "RT"},
    {9, 9, 64, 12, 0, 0, "RGBA", 2, "RAKY"},
    {10, 10, 64, 12, 0, 0, "RGBA", 2, "RAK"},
    {11, 11, 64, 11, 0, 0, "RGBA", 2, "RUAK"},
    {12, 12, 64, 12, 0, 0, "RGBA", 2, "RAK"},
    {13, 13, 64, 13, 0, 0, "RGBA", 2, "RSAK"},
    {14, 14, 64, 14, 0, 0, "RGBA", 2, "RAK"},
    {15, 15, 64, 17, 0, 0, "RG", 0, "RKY"},
    {16, 17, 64, 17, 0, 0, "RG", 0, "RK"},
    {18, 18, 64, 18, 0, 0, "RG", 0, "RK"},
    {19, 19, 64, 17, 0, 9, "-", 0, "Y"},
    {20, 20, 64, 17, 0, 9, "-", 0, "-"},
    {21, 21, 64, 17, 0, 9, "-", 0, "Y"},
    {22, 22, 64, 17, 0, 9, "-", 0, "-"},
    {23, 23, 32, 24, 0, 0, "RGBA", 0, "RAY"},
    {24, 24, 32, 24, 0, 0, "RGBA", 0, "RUA"},
    {25, 25, 32, 25, 104, 0, "RGBA", 0, "RA"},
    {26, 26, 32, 42, 0, 0, "RGB", 0, "R"},
    {27, 27, 32, 28, 0, 0, "RGBA", 2, "RAKY"},
    {28, 28, 32, 28, 87, 0, "RGBA", 2, "RUAK"},
    {29, 29, 32, 28, 0, 0, "RGBA", 2, "RGAK"},
    {30, 30, 32, 30, 0, 0, "RGBA", 2, "RAK"},
    {31, 31, 32, 31, 0, 0, "RGBA", 2, "RSAK"},
    {32, 32, 32, 30, 0, 0, "RGBA", 2, "RAK"},
    {33, 33, 32, 36, 0, 0, "RG", 0, "RKY"},
    {34, 34, 32, 36, 0, 0, "RG", 0, "RK"},
    {35, 35, 32, 35, 0, 0, "RG", 0, "RUK"},
    {36, 36, 32, 36, 0, 0, "RG", 0, "RK"},
    {37, 37, 32, 37, 0, 0, "RG", 0, "RSK"},
    {38, 38, 32, 38, 0, 0, "RG", 0, "RK"},
    {39, 39, 32, 42, 0, 8, "R", 0, "RKY"},
    {40, 40, 32, 42, 0, 8, "-", 0, "-"},
    {41, 41, 32, 42, 0, 8, "R", 0, "RK"},
    {42, 42, 32, 42, 0, 0, "R", 0, "RK"},
    {43, 43, 32, 43, 0, 0, "R", 0, "RK"},
    {44, 44, 32, 42, 0, 5, "-", 3, "Y"},
    {45, 45, 32, 42, 0, 5, "-", 3, "-"},
    {46, 46, 32, 42, 0, 5, "-", 3, "Y"},
    {47, 47, 32, 42, 0, 5, "-", 3, "-"},
    {48, 48, 16, 49, 0, 0, "RG", 0, "RK"},
    {49, 49, 16, 49, 0, 0, "RG", 0, "RUK"},
    {50, 50, 16, 50, 0, 0, "RG", 0, "RK"},
    {51, 51, 16, 51, 0, 0, "RG", 0, "RSK"},
    {52, 52, 16, 50, 0, 0, "RG", 0, "RK"},
    {53, 53, 16, 56, 0, 2, "R", 3, "RKY"},
    {54, 54, 16, 57, 0, 0, "R", 0, "RK"},
    {55, 55, 32, 56, 0, 2, "-", 3, "-"},
    {56, 56, 16, 56, 0, 2, "R", 3, "RUK"},
    {57, 57, 16, 57, 0, 0, "R", 0, "RK"},
    {58, 58, 16, 58, 0, 0, "R", 0, "RSK"},
    {59, 59, 16, 59, 0, 0, "R", 0, "RK"},
    {60, 60, 8, 61, 0, 0, "R", 0, "RKY"},
    {61, 61, 8, 61, 0, 0, "R", 0, "RUK"},
    {62, 62, 8, 62, 0, 0, "R", 0, "RK"},
    {63, 63, 8, 63, 0, 0, "R", 0, "RSK"},
    {64, 64, 8, 64, 0, 0, "R", 0, "RK"},
    {65, 65, 8, 65, 0, 0, "A", 0, "RAK"},
    {66, 66, 1, 66, 0, 0, "-", 0, "-"},
    {67, 67, 32, 42, 0, 0, "-", 0, "-"},
    {68, 69, 16, 57, 0, 0, "-", 0, "P"},
    {70, 70, 4, 11, 0, 0, "-", 0, "B"},
    {71, 71, 4, 11, 0, 0, "-", 0, "BG"},
    {72, 72, 8, 3, 0, 0, "-", 0, "B"},
    {73, 73, 8, 3, 0, 0, "-", 0, "BG"},
    {74, 74, 8, 3, 0, 0, "-", 0, "B"},
    {75, 75, 8, 3, 0, 0, "-", 0, "BG"},
    {76, 77, 4, 11, 0, 0, "-", 0, "B"},
    {78, 79, 8, 3, 0, 0, "-", 0, "B"},
    {80, 80, 32, 80, 81, 0, "RGBA", 2, "RUAK"},
    {81, 81, 32, 81, 0, 0, "RGB", 1, "RUK"},
    {82, 82, 16, 82, 0, 0, "RGB", 0, "RU"},
    {83, 83, 16, 83, 0, 0, "RGB", 0, "RU"},
    {84, 84, 16, 84, 83, 0, "RGBA", 0, "RUA"},
    {85, 85, 16, 85, 86, 0, "RGBA", 0, "RUA"},
    {86, 86, 16, 86, 0, 0, "RGB", 0, "RU"},
    {87, 87, 32, 87, 0, 0, "RGB", 1, "RUK"},
    {88, 88, 32, 88, 0, 0, "RGBA", 0, "RUA"},
    {89, 89, 8, 61, 0, 1, "-", 0, "K"},
    {90, 90, 16, 57, 0, 0, "-", 0, "S"},
    {91, 91, 16, 56, 0, 0, "-", 0, "K"},
    {92, 92, 8, 62, 0, 0, "-", 0, "A"},
    {93, 95, 8, 3, 0, 0, "-", 0, "B"},
    {96, 96, 8, 3, 0, 0, "-", 0, "BG"},
    {97, 97, 8, 62, 0, 1, "-", 0, "-"},
    {98, 98, 8, 3, 0, 0, "-", 0, "B"},
    {99, 99, 16, 57, 0, 0, "-", 0, "P"},
    {100, 101, 32, 0, 0, 0, "-", 0, "-"},
    {102, 102, 32, 80, 0, 0, "RGBA", 0, "RGAK"},
    {103, 103, 32, 81, 0, 0, "RGB", 1, "RGK"},
    {104, 104, 32, 42, 0, 0, "RGB", 0, "R"},
    {105, 105, 32, 42, 0, 0, "RGB", 0, "RS"},
    {106, 106, 32, 25, 105, 0, "RGBA", 0, "RSA"},
    {107, 107, 32, 80, 0, 0, "RGBA", 1, "RSAK"},
    {108, 108, 64, 12, 0, 0, "-", 0, "AK"},
    {109, 109, 32, 36, 0, 0, "-", 0, "K"},
    {110, 110, 32, 30, 0, 0, "-", 0, "AK"},
    {111, 111, 32, 25, 0, 0, "-", 0, "-"},
    {112, 112, 32, 0, 0, 0, "-", 0, "-"},
    {113, 113, 8, 0, 0, 0, "-", 0, "-"},
    {114, 115, 4, 11, 0, 0, "-", 0, "B"},
    {116, 116, 8, 3, 0, 0, "-", 0, "B"},
    {117, 117, 16, 49, 0, 0, "-", 0, "AK"},
    {118, 118, 8, 3, 0, 0, "-", 0, "B"},
    {119, 119, 32, 42, 0, 0, "-", 0, "-"},
    {120, 120, 8, 35, 0, 0, "-", 0, "-"},
    {121, 127, 0, 0, 0, 0, "-", 0, "-"},
    {128, 128, 4, 11, 0, 0, "-", 0, "BY"},
    {129, 130, 8, 3, 0, 0, "-", 0, "BY"},
    {131, 131, 4, 11, 0, 0, "-", 0, "BY"},
    {132, 132, 8, 3, 0, 0, "-", 0, "BY"},
    {133, 133, 32, 80, 0, 0, "-", 0, "AKY"},
    {134, 134, 32, 81, 0, 0, "-", 0, "KY"},
    {135, 135, 32, 42, 0, 5, "-", 3, "-"},
};

// Two parallel arrays with the same index. The bit count is kept apart because the 24-byte row has
// no field for it.
struct FormatTables {
    HW_FORMAT_INFO_KRV Rows[HW_FORMAT_COUNT];
    uint32_t Bits[HW_FORMAT_COUNT];
    bool Complete;  // every format is covered by exactly one range, in order
};

// Case-sensitive, and usable at compile time. The string "-" contains none of the letters asked
// for, so it reads as an empty set.
constexpr bool HasLetter(const char* s, char c)
{
    for (; *s != '\0'; ++s)
        if (*s == c) return true;
    return false;
}

// Builds the mask letter by letter: "RG" gives 1 | 2 = 3, "A" gives 8 and "-" gives 0. The same
// letters mean other things in Props, where R is render target and B block-compressed, so the two
// strings must not be swapped in a range.
constexpr uint8_t ChannelsOf(const char* s)
{
    uint8_t mask = 0;
    if (HasLetter(s, 'R')) mask |= HW_CHANNEL_R;
    if (HasLetter(s, 'G')) mask |= HW_CHANNEL_G;
    if (HasLetter(s, 'B')) mask |= HW_CHANNEL_B;
    if (HasLetter(s, 'A')) mask |= HW_CHANNEL_A;
    return mask;
}

// Expands each range into one row per format and checks the ranges on the way. A bad range does
// not stop the loop; it just clears the result flag, which the static_assert then turns into a
// build error.
constexpr FormatTables BuildTables()
{
    FormatTables t{};
    uint32_t next = 0;
    bool complete = true;
    for (const FormatRange& r : kRanges) {
        // next is the first format not covered yet. If the range for format 4 were dropped, next
        // would be 4 while First is 5, and complete would turn false. A repeated format fails the
        // same test.
        if (r.First != next || r.Last < r.First || r.Last >= HW_FORMAT_COUNT) complete = false;
        // The second bound keeps a range that reaches past the table from writing outside the
        // arrays, so the build stops at the assertion with its message.
        for (uint32_t f = r.First; f <= r.Last && f < HW_FORMAT_COUNT; ++f) {
            HW_FORMAT_INFO_KRV row{};
            row.CopyFormat = r.Copy;
            row.NoAlphaTwin = r.Twin;
            row.DepthCode = (uint8_t)r.Depth;
            row.ChannelMask = ChannelsOf(r.Channels);
            // The bool result is stored as exactly 0 or 1, which lets callers hand the byte on as
            // a number.
            row.RenderTarget = HasLetter(r.Props, 'R');
            row.BlockCompressed = HasLetter(r.Props, 'B');
            row.Packed422 = HasLetter(r.Props, 'P');
            row.Bits96 = HasLetter(r.Props, 'T');
            row.Unorm = HasLetter(r.Props, 'U');
            row.Snorm = HasLetter(r.Props, 'S');
            row.Srgb = HasLetter(r.Props, 'G');
            row.Alpha = HasLetter(r.Props, 'A');
            row.Compressible = HasLetter(r.Props, 'K');
            row.PackingClass = (uint8_t)r.Packing;
            row.Typeless = HasLetter(r.Props, 'Y');
            t.Rows[f] = row;
            t.Bits[f] = r.Bits;
        }
        next = r.Last + 1;
    }
    // The loop alone would accept a table that ends too early; comparing next with the count
    // catches missing formats at the end.
    t.Complete = complete && next == HW_FORMAT_COUNT;
    return t;
}

// As a constexpr object the tables are finished before the program runs, so code in other static
// initialisers can use them.
constexpr FormatTables kTables = BuildTables();
static_assert(kTables.Complete, "the format ranges must cover 0-135 once, in order");

// One shared row of zeros answers for values outside the table.
const HW_FORMAT_INFO_KRV kEmptyRow{};

}  // namespace

// References to the arrays inside kTables, so nothing is copied and the length of 136 stays part
// of the type.
const HW_FORMAT_INFO_KRV (&g_HwFormatTable)[HW_FORMAT_COUNT] = kTables.Rows;
const uint32_t (&BitCountTable)[HW_FORMAT_COUNT] = kTables.Bits;

const HW_FORMAT_INFO_KRV* rmGetFormatInfo_krv(Hw_Surf_Format format)
{
    // Both possible results point to static constant objects, so the pointer stays valid for the
    // life of the program and must not be freed.
    return rmIsValidFormat_krv(format) ? &kTables.Rows[format] : &kEmptyRow;
}

uint32_t rmGetFormatBits_krv(Hw_Surf_Format format)
{
    return rmIsValidFormat_krv(format) ? kTables.Bits[format] : 0;
}

uint32_t rmFormatHasAlphaChannel_krv(Hw_Surf_Format format)
{
    // Goes through the row lookup, so a value outside the table gives 0 instead of reading past
    // the array.
    return rmGetFormatInfo_krv(format)->Alpha;
}

uint32_t rmGetChannelMask_krv(Hw_Surf_Format format)
{
    return rmGetFormatInfo_krv(format)->ChannelMask;
}

// Works in either order because a twin is recorded in one row of the pair: row 80 names 81 while
// row 81 names none, and both (80, 81) and (81, 80) give true.
bool rmIsFormatTwinCompatible_krv(Hw_Surf_Format a, Hw_Surf_Format b)
{
    // Tested before equality, so two equal values outside the table are still not compatible.
    if (!rmIsValidFormat_krv(a) || !rmIsValidFormat_krv(b)) return false;
    if (a == b) return true;
    const uint32_t twinA = kTables.Rows[a].NoAlphaTwin;
    const uint32_t twinB = kTables.Rows[b].NoAlphaTwin;
    // The tests against 0 are needed because 0 means no twin; without them format 0 would match
    // each format that has none.
    return (twinA != 0 && twinA == b) || (twinB != 0 && twinB == a);
}
