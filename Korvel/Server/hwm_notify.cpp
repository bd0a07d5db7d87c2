// Hardware-manager notifications.
#include "hwm_notify.h"

extern "C" {

QVRESULT hwmNotify_krv(TIV2Server_krv* /*server*/, HWM_NOTIFY_TYPE_KRV /*type*/)
{
    return QV_OK;
}

}  // extern "C"
