// Sending one kernel escape, and the result rules of the render and
// allocation escapes.
#include "svc_escape.h"

#include "vog_format.h"

extern "C" {

// Carries one pair of 96-byte blocks to the kernel and translates status words into results. The
// status is set on both outcomes of the request, so it can be tested alone; only a null block
// returns 0 without setting it. The two result functions send nothing and work on a status already
// received.
uint32_t __svcSendOSEscape(int fd, uint32_t /*reserved0*/, uint32_t /*reserved1*/, void* in,
                           void* out)
{
    if (!in || !out)
        return 0;
    SVC_ESCAPE_OUT* output = (SVC_ESCAPE_OUT*)out;
    output->Status = 0;

    qv_escape_header_t header;
    header.inputSize = SVC_ESCAPE_BLOCK_SIZE;
    header.outputSize = SVC_ESCAPE_BLOCK_SIZE;
    header.input = (uint64_t)(uintptr_t)in;
    header.output = (uint64_t)(uintptr_t)out;
    if (qvEscapeCall(fd, &header) != 0) {
        output->Status = SVC_ESCAPE_REQUEST_FAILED;
        return 0;
    }
    return 1;
}

QVRESULT svcRenderResult(uint32_t status)
{
    if (status == (uint32_t)QV_E_OUTOFMEMORY) {
        OS_PRINT(1, "%s(): escRet.hRet-0x%x failed because of Out_Of_Memory!\n", "__svcRender",
                 status);
        return QV_E_RENDER_OUTOFMEMORY;
    }
    return (QVRESULT)status;
}

QVRESULT svcAllocationResult(uint32_t code, uint32_t status)
{
    if (status == 0)
        return QV_OK;
    // Only failures get here. The listed codes drop the kernel's own status, so log it beforehand
    // if it matters.
    switch (code) {
    case SVC_ESC_CREATE_ALLOCATIONS:
        return QV_E_OUTOFMEMORY;
    case SVC_ESC_DESTROY_ALLOCATIONS:
    case SVC_ESC_UNLOCK_ALLOCATION:
        return QV_E_INVALIDARG;
    default:
        return (QVRESULT)status;
    }
}

}  // extern "C"
