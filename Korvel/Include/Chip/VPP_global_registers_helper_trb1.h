// The TRB1 register image with its field-id functions.
#pragma once

#include "vpp_regs_trb1.h"
