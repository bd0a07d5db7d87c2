// Private escapes (escape code 20) on an engine context.
#include <cstring>

#include "cm_api.h"
#include "svc_escape.h"
#include "vog_format.h"

extern "C" {

QVRESULT cmEscape(TIV2ARG_ESCAPE* pArg)
{
    if (!pArg || !pArg->hService || !pArg->pPayload || pArg->Engine >= SVC_MAX_ENGINES) {
        OS_PRINT(1, "cmEscape: invalid argument @ %s L%d\n", __func__, __LINE__);
        return QV_E_INVALIDARG;
    }
    __ServiceRec* service = (__ServiceRec*)pArg->hService;
    __SvcDeviceInfoRec* device = service->pDevice;
    if (!device) {
        OS_PRINT(1, "cmEscape: no kernel device @ %s L%d\n", __func__, __LINE__);
        return QV_E_INVALIDARG;
    }

    SVC_ESCAPE_IN in;
    SVC_ESCAPE_OUT out;
    memset(&in, 0, sizeof in);
    memset(&out, 0, sizeof out);
    in.Private.Code = SVC_ESC_PRIVATE;
    in.Private.hAdapter = device->hAdapter;
    in.Private.hDevice = device->hDevice;
    in.Private.hContext = service->Engines[pArg->Engine].hContext;
    in.Private.PayloadSize = pArg->PayloadSize;
    if (pArg->PayloadSize != 32 && pArg->PayloadSize != 40)
        return QV_E_NOTSUPPORTED;

    memcpy(in.Private.Payload, pArg->pPayload, pArg->PayloadSize);
    memcpy(out.Private.Payload, pArg->pPayload, pArg->PayloadSize);
    __svcSendOSEscape(device->Fd, 0, 0, &in, &out);
    memcpy(pArg->pPayload, out.Private.Payload, pArg->PayloadSize);
    return (QVRESULT)out.Status;
}

QVRESULT TIV2Escape(TIV2ARG_ESCAPE* pArg)
{
    return cmEscape(pArg);
}

QVRESULT TIV2Escape2(TIV2ARG_ESCAPE2* pArg)
{
    if (!pArg) {
        OS_PRINT(1, "TIV2Escape2: invalid argument @ %s L%d\n", __func__, __LINE__);
        return QV_E_INVALIDARG;
    }
    uint8_t payload[CM_ESCAPE2_PAYLOAD_SIZE];
    memset(payload, 0, sizeof payload);
    uint64_t input = (uint64_t)(uintptr_t)pArg->pInput;
    uint64_t output = (uint64_t)(uintptr_t)pArg->pOutput;
    memcpy(payload + CM_ESCAPE2_OFF_SUBCODE, &pArg->SubCode, 4);
    memcpy(payload + CM_ESCAPE2_OFF_INPUT, &input, 8);
    memcpy(payload + CM_ESCAPE2_OFF_INPUT_SIZE, &pArg->InputSize, 4);
    memcpy(payload + CM_ESCAPE2_OFF_OUTPUT, &output, 8);
    memcpy(payload + CM_ESCAPE2_OFF_OUTPUT_SIZE, &pArg->OutputSize, 4);

    TIV2ARG_ESCAPE escape;
    escape.hService = pArg->hService;
    escape.Engine = pArg->Engine;
    escape.pPayload = payload;
    escape.PayloadSize = CM_ESCAPE2_PAYLOAD_SIZE;
    return cmEscape(&escape);
}

}  // extern "C"
