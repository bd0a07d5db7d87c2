// The VPP copy of one GPU allocation into another, without scaling or
// conversion: one BLT-mode job, kicked off synchronously. The callers of the
// process device ignore its result.
#pragma once

#include "Korvel/Server/mm_allocation.h"
#include "osdef.h"

struct TIV2Server_krv;
class VPM9_MemMan_vsq;

extern "C" {

// TRB1 for chip 22, TRB2 otherwise. The extra allocation is not used.
QVRESULT VPPVideoCopy(TIV2Server_krv* server, VPM9_MemMan_vsq* mm, MM_ALLOCATION_KRV* extra,
                      MM_ALLOCATION_KRV* src, MM_ALLOCATION_KRV* dst);
// The allocation viewed as rows whose length divides its byte size: the
// kick-off's result; 0 when neither allocation belongs to a resource;
// 0x80000002 without memory; 0x80000008 for a format without a pixel size,
// rows below 32 bytes or a destination smaller than the copy.
QVRESULT VPPVideoCopy_TRB2(TIV2Server_krv* server, VPM9_MemMan_vsq* mm, MM_ALLOCATION_KRV* extra,
                           MM_ALLOCATION_KRV* src, MM_ALLOCATION_KRV* dst);
// Copies nothing; 0.
QVRESULT VPPVideoCopy_alloc_TRB2(TIV2Server_krv* server, VPM9_MemMan_vsq* mm,
                                 MM_ALLOCATION_KRV* extra, MM_ALLOCATION_KRV* src,
                                 MM_ALLOCATION_KRV* dst);
// By the resources' geometry: the kick-off's result; 0x80000008 for a
// refused copy (sizes, formats, alignment); 0x80000002 without memory. With
// neither allocation in a resource, the byte-run copy.
QVRESULT VPPVideoCopy_TRB1(TIV2Server_krv* server, VPM9_MemMan_vsq* mm, MM_ALLOCATION_KRV* extra,
                           MM_ALLOCATION_KRV* src, MM_ALLOCATION_KRV* dst);

// The byte-run copy in bands of 2,048 rows: the last band's kick-off result;
// 0 when there is nothing to copy.
QVRESULT VPPVideoCopy_alloc_TRB1(TIV2Server_krv* server, VPM9_MemMan_vsq* mm,
                                 MM_ALLOCATION_KRV* extra, MM_ALLOCATION_KRV* src,
                                 MM_ALLOCATION_KRV* dst);

}  // extern "C"
