#include "vpp_log.h"

#include <cstdarg>
#include <cstdio>

#include "os_mem.h"

int PrintLog(const char* format, ...) {
    if (format == nullptr) return 0;
    char text[2048];  // longer messages are cut at the buffer's end
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return 0;
    if (os_print_sink_fn sink = osGetPrintSink()) {
        sink(text);
        return 0;
    }
    std::fputs(text, stdout);
    std::fflush(stdout);
    return 0;
}
