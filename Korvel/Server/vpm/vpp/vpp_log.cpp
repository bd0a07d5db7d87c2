/*
 * Two variadic entry points differ only in the level they pass to one shared printer. That printer
 * asks the level query first, formats into a stack buffer, and gives the text to the sink or to
 * standard output. A formatting failure prints nothing, and callers still get 0.
 */
#include "vpp_log.h"

#include <cstdarg>
#include <cstdio>

#include "os_mem.h"

namespace {

int PrintLogV(uint32_t level, const char* format, va_list args)
{
    // Below the sink's active level nothing is formatted.
    if (format == nullptr || !osPrintLevelEnabled(level)) return 0;
    char text[2048];  // longer messages are cut at the buffer's end
    const int n = std::vsnprintf(text, sizeof text, format, args);
    if (n < 0) return 0;
    if (os_print_sink_fn sink = osGetPrintSink()) {
        sink(text);
        return 0;
    }
    std::fputs(text, stdout);
    std::fflush(stdout);
    return 0;
}

}  // namespace

int PrintLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int rc = PrintLogV(OS_PRINT_LEVEL_INFO, format, args);
    va_end(args);
    return rc;
}

int PrintLogDebug(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int rc = PrintLogV(OS_PRINT_LEVEL_DEBUG, format, args);
    va_end(args);
    return rc;
}
