// The TRB2 register image with its field-id and field-name functions.
#pragma once

#include "vpp_regs_trb2.h"
