// The decoder test hooks: refusals only.
#include "vat_hooks.h"

#include "vpp_log.h"

extern "C" {

QVRESULT VAT_VideoInit(TIV2Server_krv*, void*, void*)
{
    PrintLog("For now, only supporting decoding VLD level\n");
    return (QVRESULT)0x80000003u;
}

QVRESULT VAT_VideoDecode(TIV2Server_krv*, void*, void*) { return (QVRESULT)0x80000008u; }

QVRESULT VAT_VideoDestroy(TIV2Server_krv*, void*) { return QV_OK; }

}  // extern "C"
