/*
 * Reads the decimal number after the first colon of a display string and adds one, which keeps 0
 * free for failure.
 */
#include "vog_x11.h"

#include <cstdlib>
#include <cstring>

uint32_t vog_server_index_of(const char* display_string)
{
    if (!display_string)
        return 0;
    const char* colon = strchr(display_string, ':');
    if (!colon)
        return 0;
    char* end = nullptr;
    long number = strtol(colon + 1, &end, 10);
    // The upper bound keeps the result within 0x7FFFFFFF.
    if (end == colon + 1 || number < 0 || number > 0x7FFFFFFE)
        return 0;
    return uint32_t(number) + 1;
}

uint32_t vog_get_server_index(Display* display)
{
    if (!display)
        return 0;
    return vog_server_index_of(XDisplayString(display));
}
