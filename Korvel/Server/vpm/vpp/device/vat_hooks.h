// The decoder test hooks of the auto-test channel (commands 1-3). This build
// offers no decoder test: the hooks give the refusals a test application
// expects and read none of their arguments.
#pragma once

#include "osdef.h"

struct TIV2Server_krv;

extern "C" {

// 0x80000003 with the line "For now, only supporting decoding VLD level".
QVRESULT VAT_VideoInit(TIV2Server_krv* server, void* init, void* buffers);
// 0x80000008.
QVRESULT VAT_VideoDecode(TIV2Server_krv* server, void* decode, void* result);
// 0.
QVRESULT VAT_VideoDestroy(TIV2Server_krv* server, void* init);

}  // extern "C"
