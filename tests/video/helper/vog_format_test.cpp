// The library's own formatters, unbounded and bounded.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "vog_format.h"

namespace {

// Compares the library's text formatters with exact strings. Sprintf passes its arguments to
// int_vsprintf, which knows no size, so the text has to fit the 256 bytes. The buffer is filled
// with non-zero bytes first, because zeros would hide a missing terminator; other tests fill
// theirs with '#' to see which bytes stay untouched.
std::string Sprintf(const char* format, ...)
{
    char out[256];
    memset(out, 0x7F, sizeof out);
    va_list args;
    va_start(args, format);
    int_vsprintf(out, format, args);
    va_end(args);
    return out;
}

TEST(IntSprintf, Conversions)
{
    // %x writes eight upper-case digits with leading zeros, so 255 gives 000000FF.
    EXPECT_EQ("a7B000000FFCsD", Sprintf("a%dB%xC%sD", 7, 255u, "s"));
    // The magnitude of INT32_MIN does not fit an int32_t, so plain negation would overflow.
    EXPECT_EQ("-2147483648", Sprintf("%d", INT32_MIN));
    EXPECT_EQ("0", Sprintf("%d", 0));
    EXPECT_EQ("1000000000", Sprintf("%d", 1000000000));
    EXPECT_EQ("-17", Sprintf("%d", -17));
    EXPECT_EQ("00000000 FFFFFFFF", Sprintf("%x %x", 0u, 0xFFFFFFFFu));
    EXPECT_EQ("", Sprintf(""));
}

TEST(IntSprintf, FloatConversions)
{
    EXPECT_EQ("3.0", Sprintf("%f", 3.0));
    // 2e9 is still below INT32_MAX, so the limit for LARGE lies under the integer range. The sign
    // is dropped.
    EXPECT_EQ("LARGE", Sprintf("%f", 2e9));
    EXPECT_EQ("LARGE", Sprintf("%f", -2e9));
    EXPECT_EQ("LARGE", Sprintf("%f", std::nan("")));
    EXPECT_EQ("-0.5", Sprintf("%f", -0.5));
    EXPECT_EQ("2.5", Sprintf("%f", 2.5));
    EXPECT_EQ("-1.25", Sprintf("%f", -1.25));
    EXPECT_EQ("0.125", Sprintf("%f", 0.125));
    EXPECT_EQ("1.049999", Sprintf("%f", 1.05));  // single-precision rounding shows
}

TEST(IntSprintf, UnknownConversionsTakeNoArgument)
{
    EXPECT_EQ("50", Sprintf("50%"));
    // An unknown conversion prints its letter and leaves the arguments alone, so the 7 still
    // reaches %d.
    EXPECT_EQ("q7", Sprintf("%q%d", 7));
    EXPECT_EQ("5d ld %", Sprintf("%5d %ld %%"));
}

TEST(IntSprintf, NumberWritersReturnTheEndAndWriteNoTerminator)
{
    char out[16];
    memset(out, '#', sizeof out);
    // The result points just past the last character, so calls can be chained.
    EXPECT_EQ(out + 8, int_utox(255, out));
    EXPECT_EQ(std::string("000000FF#"), std::string(out, 9));
    memset(out, '#', sizeof out);
    EXPECT_EQ(out + 3, int_itoa(-42, out));
    EXPECT_EQ('#', out[3]);
    memset(out, '#', sizeof out);
    EXPECT_EQ(out + 5, int_ftoa(-0.25f, out));
    EXPECT_EQ(std::string("-0.25#"), std::string(out, 6));
}

TEST(ToFloatString, FixedFiveDigitsTruncated)
{
    struct Case {
        float value;
        const char* text;
    } cases[] = {
        {0.0f, "0.00000"},      {-0.0f, "-0.00000"},  {0.5f, "0.50000"},
        {-2.25f, "-2.25000"},   {1.999999f, "1.99999"}, {12345.5f, "12345.50000"},
    };
    // Digits are cut off, not rounded: 1.999999 gives 1.99999, where rounding would give 2.00000.
    for (const Case& c : cases) {
        char out[64];
        _ToFloatString(out, c.value);
        EXPECT_STREQ(c.text, out) << c.value;
        char bounded[64];
        EXPECT_EQ(strlen(c.text), _ToFloatString_n(bounded, sizeof bounded, c.value));
        EXPECT_STREQ(c.text, bounded);
    }
}

TEST(ToFloatString, HugeAndNotANumberStayWithinTheirText)
{
    char out[64];
    // Infinity is held at the largest int32_t as its integer part.
    _ToFloatString(out, std::numeric_limits<float>::infinity());
    EXPECT_STREQ("2147483647.00000", out);
    _ToFloatString(out, std::nanf(""));
    EXPECT_STREQ("NaN", out);
}

TEST(BoundedFormatting, NeverWritesPastTheSize)
{
    char out[8];
    memset(out, '#', sizeof out);
    // The full text is "abc-2147483648" (14 characters).
    EXPECT_EQ(14u, int_snprintf(out, 6, "abc%d", INT32_MIN));
    // Size 6 holds five characters and the terminator, yet the return value is the full length of
    // 14.
    EXPECT_STREQ("abc-2", out);
    EXPECT_EQ('#', out[6]);

    memset(out, '#', sizeof out);
    EXPECT_EQ(8u, int_snprintf(out, 0, "%x", 1u));  // size 0: nothing written
    EXPECT_EQ('#', out[0]);
    // A null buffer is accepted with size 0, so a caller can measure first.
    EXPECT_EQ(8u, int_snprintf(nullptr, 0, "%x", 1u));

    EXPECT_EQ(3u, int_snprintf(out, sizeof out, "%s", "xyz"));
    EXPECT_STREQ("xyz", out);

    memset(out, '#', sizeof out);
    EXPECT_EQ(strlen("-2.25000"), _ToFloatString_n(out, 4, -2.25f));
    EXPECT_STREQ("-2.", out);
    EXPECT_EQ('#', out[4]);
}

TEST(BoundedFormatting, NullStringsArePrintedSafely)
{
    char out[16];
    EXPECT_EQ(6u, int_snprintf(out, sizeof out, "%s", static_cast<const char*>(nullptr)));
    EXPECT_STREQ("(null)", out);
}

TEST(OsPrint, SilentWhileFileLoggingIsOff)
{
    // The test means something only while the switch is off, so it stops here otherwise.
    ASSERT_EQ(0u, bPrintToFile);
    testing::internal::CaptureStderr();
    OS_PRINT(1, "must not appear %d\n", 1);
    OS_PRINT(0xFFFFFFFF, "nor this\n");
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

}  // namespace
