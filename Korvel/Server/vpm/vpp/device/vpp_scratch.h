// The scratch records of one VPP job (process device internal): the
// generation's register image and a kick-off record, taken from the OS heap
// under the video code's scratch tag and handed back when the holder goes.
// Their contents are as the heap gives them.
#pragma once

#include "os_mem.h"
#include "osdef.h"
#include "vpm9_kickoff.h"

template <class Regs>
class VppScratch {
public:
    VppScratch()
    {
        if (osAllocMem(sizeof(Regs), TAG_DQ79, &image_) != 0 || !image_ ||
            osAllocMem(sizeof(_VPP_Kickoff_Param), TAG_DQ79, &record_) != 0 || !record_) {
            Release();
        }
    }
    ~VppScratch() { Release(); }
    VppScratch(const VppScratch&) = delete;
    VppScratch& operator=(const VppScratch&) = delete;

    // False when either record could not be had (0x80000002 for the caller).
    bool ok() const { return image_ != nullptr && record_ != nullptr; }
    Regs* image() const { return static_cast<Regs*>(image_); }
    _VPP_Kickoff_Param* record() const { return static_cast<_VPP_Kickoff_Param*>(record_); }

private:
    void Release()
    {
        osFreeMem(image_);
        osFreeMem(record_);
        image_ = record_ = nullptr;
    }
    void* image_ = nullptr;
    void* record_ = nullptr;
};
