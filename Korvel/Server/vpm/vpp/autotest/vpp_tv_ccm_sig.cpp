/*
 * Copies a byte range out of an allocation through a temporary CPU mapping that is released before
 * returning.
 */
#include "vpp_tv_ccm_sig.h"

#include <cstring>

#include "Korvel/Server/mm_adapter.h"
#include "Korvel/Server/vpm/vpp/vpp_log.h"

int GetCCMSigData(TIV2Server_krv* server, MM_ALLOCATION_KRV* allocation, uint32_t offset,
                  void* out, uint32_t length) {
    if (allocation == nullptr || out == nullptr) return 0;
    // The sum is taken in 64 bits; in 32 bits a large offset could wrap and pass the check.
    if ((uint64_t)offset + length > allocation->Size) {
        PrintLog(VPP_LOG_ERR "GetCCMSigData: bytes %u..%u lie outside the allocation.\n", offset,
                 offset + length);
        return 0;
    }
    void* cpu = nullptr;
    if (mmLockAllocation_krv(server, allocation, 0, &cpu) < 0) return 0;
    if (cpu == nullptr) {
        // The lock itself succeeded, so it must be released even without a usable pointer.
        mmUnlockAllocation_krv(server, allocation);
        return 0;
    }
    std::memcpy(out, static_cast<const uint8_t*>(cpu) + offset, length);
    mmUnlockAllocation_krv(server, allocation);
    return 1;
}
