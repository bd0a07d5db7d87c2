#include "vpp_log.h"

#include <cstdarg>
#include <cstdio>

int PrintLog(const char* format, ...) {
    if (format == nullptr) return 0;
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fflush(stdout);
    return 0;
}
