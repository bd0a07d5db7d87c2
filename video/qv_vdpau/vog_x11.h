// X11 helpers of the presentation target and the device entry.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

// The X server index: the display number of the display string plus one
// (":0" gives 1, "host:12.1" gives 13). 0 for a null display or a string
// without a display number.
uint32_t vog_get_server_index(Display* display);
// The same for a display string.
uint32_t vog_server_index_of(const char* display_string);
