// Named register-field overrides of the VPP auto-test harness: after a
// vector-driven blit has built the register image of one stream, the
// register pool of the vector block forces fields by name.
#pragma once

#include "Korvel/Include/Chip/vpp_regs_trb1.h"
#include "Korvel/Include/Chip/vpp_regs_trb2.h"
#include "OS/Linux/osdef.h"
#include "vpp_test_vector.h"

// Applies the pool's entries in order (skipped entries aside; a later entry
// for the same field wins), array element 0. At most 256 entries are read.
// An entry naming an address field is not applied: one line names it and
// the walk goes on. TRB2 stops at the first name that is no TRB2 field
// (message, QV_E_INVALIDARG); entries before it stay applied. A null pool or
// a Count of 0 or less changes nothing and gives 0.
QVRESULT DoManualSetting_TRB2(_Vpp_Global_regs_TRB2* image, const VPP_REGPOOL_tag* pool);
// The same over the TRB1 catalogue; names that match no field are ignored
// silently. Returns 0.
QVRESULT DoManualSetting_TRB1(_Vpp_Global_regs_TRB1* image, const VPP_REGPOOL_tag* pool);

// True for the fields that carry GPU addresses patched in at submission.
bool VppIsAddressField_TRB2(int id);
bool VppIsAddressField_TRB1(int id);
