// Arbiter and line-buffer bank defaults of a TRB1 register image built from
// a test vector.
#pragma once

#include <cstdint>

#include "Korvel/Include/Chip/vpp_regs_trb1.h"
#include "OS/Linux/osdef.h"

// Writes the arbiter defaults and the line-buffer read and write starts:
// deinterlacing moves the read starts up, deinterlacing or denoise of a
// source of code 6 moves them further (that set wins). Returns 0.
QVRESULT regArbDefault_TRB1(_Vpp_Global_regs_TRB1* image, int diEnable, int dnEnable,
                            uint32_t srcCode);
