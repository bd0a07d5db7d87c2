// A CPU mapping of one sub-resource of a video resource for the device's CPU
// routines, released when it goes out of scope. Direct mappings lock the
// sub-resource's allocation through the memory manager (the lock flags carry
// the video bit 0x10) and see the layout as stored, tiled or not; the others
// go through rmLock_krv, which hands out a linear view of a tiled surface.
#pragma once

#include <cstdint>
#include <cstring>

#include "Korvel/Server/rm_create.h"
#include "Korvel/Server/tiv2_server.h"
#include "mm_api.h"
#include "tiv2_device9_args.h"

namespace vpmi {

constexpr uint8_t kMmLockWrite = 0x12u;  // write-only plus the video bit
constexpr uint8_t kMmLockRead = 0x11u;   // read-only plus the video bit

class Mapping {
public:
    Mapping(TIV2Server_krv* server, RM_RESOURCE_KRV* r, uint32_t sub, bool write, bool direct)
        : server_(server), r_(r), sub_(sub)
    {
        if (!server || !r || !r->pSubResources || sub >= r->SubResourceCount) {
            result_ = (QVRESULT)TIV2_E_REFUSED;
            return;
        }
        pitch_ = r->pSubResources[sub].Pitch;
        if (direct) {
            alloc_ = rmSubResAllocation(r, sub);
            if (!alloc_ || !alloc_->hAllocation) {
                result_ = (QVRESULT)TIV2_E_REFUSED;
                return;
            }
            MMARG_LOCK lock;
            std::memset(&lock, 0, sizeof lock);
            lock.pAllocation = reinterpret_cast<__SvcAllocation*>(alloc_->hAllocation);
            lock.Flags = write ? kMmLockWrite : kMmLockRead;
            result_ = mmLock(server->hCmdManager, &lock);
            if (result_ >= 0 && lock.pCpuAddress) {
                const RM_SUBRESOURCEINFO_KRV& s = r->pSubResources[sub];
                const uint32_t offset = s.pSlices ? s.pSlices[0].Offset : 0u;
                base_ = static_cast<uint8_t*>(lock.pCpuAddress) + offset;
                bytes_ = alloc_->Size > offset ? alloc_->Size - offset : 0u;
                mapped_ = true;
            } else if (result_ >= 0) {
                result_ = (QVRESULT)TIV2_E_REFUSED;
            }
            return;
        }
        void* p = nullptr;
        RMARG_LOCK_KRV lock;
        std::memset(&lock, 0, sizeof lock);
        lock.pResource = r;
        lock.SubResource = sub;
        lock.Flags[0] = write ? 2u : 1u;
        lock.ppAddress = &p;
        lock.pPitch = &pitch_;
        result_ = rmLock_krv(server, &lock);
        if (result_ >= 0 && p) {
            base_ = static_cast<uint8_t*>(p);
            bytes_ = ~0ull;
            rmLocked_ = true;
        } else if (result_ >= 0) {
            result_ = (QVRESULT)TIV2_E_REFUSED;
        }
    }
    ~Mapping() { Release(); }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    // Ends the mapping before the scope does; later calls do nothing.
    void Release()
    {
        if (mapped_) {
            __SvcAllocation* handle = reinterpret_cast<__SvcAllocation*>(alloc_->hAllocation);
            MMARG_UNLOCK unlock = {1, &handle};
            mmUnlock(server_->hCmdManager, &unlock);
        }
        if (rmLocked_) {
            RMARG_UNLOCK_KRV unlock{r_, sub_, 0};
            rmUnlock_krv(server_, &unlock);
        }
        mapped_ = rmLocked_ = false;
        base_ = nullptr;
    }

    bool ok() const { return base_ != nullptr; }
    QVRESULT result() const { return result_; }
    uint8_t* base() const { return base_; }
    uint32_t pitch() const { return pitch_; }
    // Bytes from the base to the end of the allocation (direct mappings);
    // all ones through rmLock_krv.
    uint64_t bytes() const { return bytes_; }
    MM_ALLOCATION_KRV* allocation() const { return alloc_; }

private:
    TIV2Server_krv* server_;
    RM_RESOURCE_KRV* r_;
    uint32_t sub_;
    MM_ALLOCATION_KRV* alloc_ = nullptr;
    uint8_t* base_ = nullptr;
    uint32_t pitch_ = 0;
    uint64_t bytes_ = 0;
    bool mapped_ = false;
    bool rmLocked_ = false;
    QVRESULT result_ = QV_OK;
};

}  // namespace vpmi
