// The chip device's command-buffer broadcast.
#include "tiv2_device9.h"

#include "hwm_notify.h"
#include "mm_slotbase.h"
#include "tiv2_server.h"

QVRESULT TIV2Device9_krv::cmBroadCast(CMARG_BROADCAST* pArg)
{
    if (!pArg)
        return QV_OK;
    switch (pArg->Operation) {
    case CM_BROADCAST_OPEN:
        m_RoomFigure = pArg->Words;
        if (!pArg->pPosition || pArg->Words < TIV2_CMDBUF_HEADER_WORDS) {
            pArg->Words = 0;
            if (m_pServer)
                m_pServer->RoomFigure = m_RoomFigure;
            break;
        }
        pArg->pPosition[0] = 0;  // GPU address of the hardware context, patched by the kernel
        pArg->pPosition[1] = 0;
        pArg->pPosition[2] = TIV2_CMDBUF_HEADER_TAG;
        pArg->pPosition[3] = 0;  // flags and length, written at submission
        pArg->Words = TIV2_CMDBUF_HEADER_WORDS;
        m_RoomFigure -= TIV2_CMDBUF_HEADER_WORDS;
        // The copy engine reads the figure from the server.
        if (m_pServer)
            m_pServer->RoomFigure = m_RoomFigure;
        break;
    case CM_BROADCAST_CLOSE:
        pArg->Words = 0;
        hwmNotify_krv(m_pServer, HWM_NOTIFY_SUBMITTED);
        break;
    case CM_BROADCAST_SLOT_COUNT:
        pArg->Words = SlotBase[MM_DRIVERID_LAST];
        break;
    default:
        break;
    }
    return QV_OK;
}
