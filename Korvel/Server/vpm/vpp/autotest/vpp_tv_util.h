// Small shared pieces of the VPP test-vector register sets.
#pragma once

#include "Korvel/Server/vpm/vpp/vpp_log.h"

// A plain harness message: the text and a line end on standard output.
inline void vppTvSay(const char* text) { PrintLog("%s\n", text); }
