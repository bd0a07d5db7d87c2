// Wait stations of the wait units.
#include "hwm_waitstation.h"

extern "C" {

uint32_t hwmGetWaitStation_krv(const TIV2Server_krv* server, uint32_t waitUnit)
{
    if (server == nullptr) return HWM_WAIT_STATION_INVALID;
    return hwmWaitStationForUnit_krv(hwmiRevisionBit_krv(server), waitUnit);
}

}  // extern "C"
