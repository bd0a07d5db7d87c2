// The final limit checks of a TRB2 register image built from a test vector.
#pragma once

#include <cstdint>

#include "Korvel/Include/Chip/vpp_regs_trb2.h"
#include "OS/Linux/osdef.h"

// Refuses configurations the engine cannot run (QV_E_INVALIDARG after the
// message) and adjusts the fields it can (a 2v2 ratio above 15, compression,
// fix colour, signature selection). compressCtl is VectorCtl word 3.
QVRESULT VPP_Limitations_TRB2(_Vpp_Global_regs_TRB2* image, int diEnable, uint32_t compressCtl,
                              int multipass);
