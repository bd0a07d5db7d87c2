// Small text formatters of the library and the level-masked debug print.
//
// int_sprintf understands %d, %x (always eight upper-case digits), %s and %f,
// with no flags, widths or length modifiers; any other character after '%' is
// written as it stands and takes no argument. The unbounded forms trust the
// caller's buffer; the *_n forms are bounded and are what fixed buffers use.
#include "vog_format.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "os_mem.h"

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

// Output sink: writes while there is room and counts everything.
struct Sink {
    char* out;
    size_t size;  // SIZE_MAX for the unbounded forms
    size_t len;

    void put(char c)
    {
        if (size == SIZE_MAX || len + 1 < size)
            out[len] = c;
        ++len;
    }
    void put(const char* s, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            put(s[i]);
    }
    void finish()
    {
        if (size == SIZE_MAX)
            out[len] = '\0';
        else if (size > 0)
            out[len < size ? len : size - 1] = '\0';
    }
};

// Longest texts: itoa 11, utox 8, ftoa "-" + 10 digits + "." + 6 = 18.
const size_t kNumberMax = 32;

void vformat(Sink& sink, const char* format, va_list args)
{
    char number[kNumberMax];
    for (const char* f = format; *f; ++f) {
        if (*f != '%') {
            sink.put(*f);
            continue;
        }
        ++f;
        switch (*f) {
        case '\0':
            sink.finish();
            return;
        case 'd': {
            char* end = int_itoa(va_arg(args, int32_t), number);
            sink.put(number, (size_t)(end - number));
            break;
        }
        case 'x': {
            char* end = int_utox(va_arg(args, uint32_t), number);
            sink.put(number, (size_t)(end - number));
            break;
        }
        case 's': {
            const char* s = va_arg(args, const char*);
            if (!s)
                s = "(null)";
            sink.put(s, strlen(s));
            break;
        }
        case 'f': {
            char* end = int_ftoa((float)va_arg(args, double), number);
            sink.put(number, (size_t)(end - number));
            break;
        }
        default:
            sink.put(*f);
            break;
        }
    }
    sink.finish();
}

size_t floatString(Sink& sink, float value)
{
    char text[48];
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    float magnitude = std::fabs(value);
    if (std::isnan(value)) {
        sink.put((bits & 0x80000000u) ? "-NaN" : "NaN", (bits & 0x80000000u) ? 4 : 3);
        sink.finish();
        return sink.len;
    }
    // The integer part is written as a signed 32-bit number; magnitudes of
    // 2^31 and more are clamped to the largest such number.
    int32_t whole = magnitude >= 2147483648.0f ? INT32_MAX : (int32_t)magnitude;
    int32_t fraction = 0;
    if (magnitude < 2147483648.0f) {
        float f = (magnitude - (float)whole) * 100000.0f;
        fraction = (int32_t)f;
        if (fraction > 99999)
            fraction = 99999;
        if (fraction < 0)
            fraction = 0;
    }
    int n = snprintf(text, sizeof text, "%s%d.%05d", (bits & 0x80000000u) ? "-" : "", whole,
                     fraction);
    if (n < 0)
        n = 0;
    sink.put(text, (size_t)n);
    sink.finish();
    return sink.len;
}

}  // namespace

extern "C" {

char* int_itoa(int32_t value, char* out)
{
    if (value == 0) {
        *out++ = '0';
        return out;
    }
    uint32_t magnitude = (uint32_t)value;
    if (value < 0) {
        *out++ = '-';
        magnitude = 0u - magnitude;
    }
    bool started = false;
    for (uint32_t divisor = 1000000000u; divisor > 0; divisor /= 10) {
        uint32_t digit = magnitude / divisor;
        magnitude %= divisor;
        if (digit > 0 || started) {
            *out++ = (char)('0' + digit);
            started = true;
        }
    }
    return out;
}

char* int_utox(uint32_t value, char* out)
{
    for (int shift = 28; shift >= 0; shift -= 4)
        *out++ = kHexDigits[(value >> shift) & 0xF];
    return out;
}

char* int_ftoa(float value, char* out)
{
    if (std::isnan(value) || value >= 2000000000.0f || value <= -2000000000.0f) {
        memcpy(out, "LARGE", 5);
        return out + 5;
    }
    int32_t whole = (int32_t)value;
    if (value < 0.0f && whole == 0)
        *out++ = '-';
    out = int_itoa(whole, out);
    *out++ = '.';
    float scaled = (value - (float)whole) * 1000000.0f;
    int32_t f = (int32_t)scaled;
    if (f < 0)
        f = -f;
    char digits[6];
    for (int i = 5; i >= 0; --i) {
        digits[i] = (char)('0' + f % 10);
        f /= 10;
    }
    int keep = 6;
    while (keep > 1 && digits[keep - 1] == '0')
        --keep;
    memcpy(out, digits, (size_t)keep);
    return out + keep;
}

void int_vsprintf(char* out, const char* format, va_list args)
{
    Sink sink{out, SIZE_MAX, 0};
    vformat(sink, format ? format : "", args);
}

void int_sprintf(char* out, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int_vsprintf(out, format, args);
    va_end(args);
}

size_t int_vsnprintf(char* out, size_t size, const char* format, va_list args)
{
    char dummy;
    if (!out)
        size = 0;
    Sink sink{size ? out : &dummy, size, 0};
    vformat(sink, format ? format : "", args);
    return sink.len;
}

size_t int_snprintf(char* out, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    size_t n = int_vsnprintf(out, size, format, args);
    va_end(args);
    return n;
}

void _ToFloatString(char* out, float value)
{
    Sink sink{out, SIZE_MAX, 0};
    floatString(sink, value);
}

size_t _ToFloatString_n(char* out, size_t size, float value)
{
    char dummy;
    if (!out)
        size = 0;
    Sink sink{size ? out : &dummy, size, 0};
    return floatString(sink, value);
}

void OS_PRINT(uint32_t level, const char* format, ...)
{
    if (!bPrintToFile)
        return;
    if (!(level & 1u) && !(level & osm_filter))
        return;
    va_list args;
    va_start(args, format);
    osDebugPrintV(format, args);
    va_end(args);
}

}  // extern "C"
