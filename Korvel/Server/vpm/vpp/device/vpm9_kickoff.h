// The VPP engine's command block and its kick-off: the register image of a
// job cut into chunks and ended by the VPP command word, put into the VPP
// engine's buffer with the access waits, access-finished points, fences and
// diagnostic queries around it, submitted and waited for. A VPP job has
// finished when its kick-off returns. Also the PWM configuration command,
// the CPU clear of a surface and the two DI-index stubs.
#pragma once

#include <cstdint>

#include "Korvel/Server/mm_allocation.h"
#include "Korvel/Server/mm_slotbase.h"
#include "Korvel/Server/rm_resource.h"
#include "osdef.h"

struct TIV2Server_krv;
class VPM9_MemMan_vsq;

#define VPP_KICKOFF_MAX_DWORDS 1024u
#define VPP_CMD_TRB2            0xC0000000u   // Major_Opcode 12, nothing else
#define VPP_CMD_TRB1_BLT        0xC0001000u   // plus sharpening in bit 17
#define VPP_CMD_TRB1_COPY       0xC0000000u
#define VPP_CMD_TRB1_SHARPNESS_SHIFT 17u
#define VPP_TRB2_BLOCK_DWORDS   266u
#define VPP_TRB1_BLOCK_DWORDS   65u
#define VPP_PWM_CMD             0x30000148u

// Register chunk header: count registers from first follow.
inline uint32_t vppChunkHeader(uint32_t first, uint32_t count)
{
    return 0x4B000000u | (first & 0x1FFu) << 15 | (count & 0x7Fu);
}
// Word index of register n in a full TRB2 block (chunks of 127, 127, 8).
inline uint32_t vppTrb2RegWord(uint32_t n) { return n + 1u + n / 127u; }
// Word index of register n in a TRB1 block (one chunk).
inline uint32_t vppTrb1RegWord(uint32_t n) { return n + 1u; }

// The kick-off record of one job: owned by the caller, zeroed before it is
// filled.
struct _VPP_Kickoff_Param {
    MM_ALLOCATION_KRV* pPerfAllocation;      // performance query results, or null
    MM_ALLOCATION_KRV* pSigAllocation;       // signature query results, or null
    MM_ALLOCATION_KRV* pReadBackAllocation;  // simulator read-back source
    uint32_t CmdDwords[VPP_KICKOFF_MAX_DWORDS];
    uint32_t CmdDwordCount;
    uint32_t bFencePlaced;    // the caller ordered the job: no performance fences
    uint32_t FenceValue;      // fence type 3; the kick-off adds 1 and stores it back
    uint32_t ReadBackSize;
    uint32_t bSecondSig;      // TRB2: the second signature query
    uint32_t bCCM;            // the test harness's colour-management flag
    MM_ALLOCATION_KRV* pSrcAllocation;
    MM_ALLOCATION_KRV* pDstAllocation;
    MM_ALLOCATION_KRV* pDst2Allocation;
    MM_ALLOCATION_KRV* pWorkAllocation;      // the test harness's work buffer
    uint64_t DstSize;                        // the test harness's destination sizes
    uint64_t Dst2Size;
    uint32_t Reserved[14];
};
static_assert(sizeof(_VPP_Kickoff_Param) == 4248, "VPP kick-off record size");

// The job's view of a sub-resource: its allocation record and its byte
// offset inside it (non-zero when sub-resources share one allocation).
struct VPP_SUBRES_KRV {
    MM_ALLOCATION_KRV* pAllocation;
    uint32_t Offset;
};
VPP_SUBRES_KRV vppSubRes(const RM_RESOURCE_KRV* resource, uint32_t subResource);

struct _Vpp_Global_regs_TRB2;
struct _Vpp_Global_regs_TRB1;
// The command words of a block without patches: TRB2 in chunks of 127
// registers and the end word, TRB1 one chunk and the command word.
void vppWriteWordsTrb2(const _Vpp_Global_regs_TRB2* regs, _VPP_Kickoff_Param* rec);
void vppWriteWordsTrb1(const _Vpp_Global_regs_TRB1* regs, _VPP_Kickoff_Param* rec, uint32_t command);
// One address patch of a block word with the sub-resource's offset plus
// extra; nothing for a missing allocation. 0, or 0x80000008 when the
// manager's table is full.
QVRESULT vppPatch(VPM9_MemMan_vsq* mm, uint32_t word, VPP_SUBRES_KRV target, MM_DRIVERID_KRV id,
                  uint32_t write, uint32_t extra);
// The bits below a source base field that its register keeps beside it
// (the VC-1 range-map fields, bits 0-7 of registers 0-2 on both
// generations). The kernel patches the whole word with the allocation's
// address plus the patch offset; the base is 256-byte aligned, so carrying
// the bits in the offset's low byte adds the address to the base field only
// and keeps them. 0 for a sub-resource offset that is not 256-aligned.
uint32_t vppSourceBaseLowBits(uint32_t reg, const VPP_SUBRES_KRV& src);

// Writes a full TRB2 block of the 262-word image into the record and the
// command patches of its address registers (source, HDR buffers while
// gb_hdr_en stays set in the image, destination). 0, or 0x80000008 when the
// manager refuses a patch. The image's gb_hdr_en is cleared first when the
// Y-sum buffer is missing or dead.
QVRESULT vppWriteBlockTrb2(_Vpp_Global_regs_TRB2* regs, VPM9_MemMan_vsq* mm, _VPP_Kickoff_Param* rec,
                           VPP_SUBRES_KRV src, VPP_SUBRES_KRV dst, MM_ALLOCATION_KRV* ysum,
                           MM_ALLOCATION_KRV* hdrInt);
// Writes the 65-word TRB1 block with the given command word; the three
// patch targets (register 0 source, 4 destination, 5 the UV plane when
// uvTarget is set). 0 or 0x80000008.
QVRESULT vppWriteBlockTrb1(const _Vpp_Global_regs_TRB1* regs, VPM9_MemMan_vsq* mm,
                           _VPP_Kickoff_Param* rec, uint32_t command, VPP_SUBRES_KRV src,
                           uint32_t srcWrite, VPP_SUBRES_KRV dst, uint32_t dstOffset,
                           bool uvTarget, uint32_t uvOffset);

extern "C" {

// 0; 0x80000008 without command space or for a bad record (more than 1,024
// words). The caller's engine selection is back on every exit.
QVRESULT vpmi9_KickOffVpp_trb2(TIV2Server_krv* server, VPM9_MemMan_vsq* mm, _VPP_Kickoff_Param* rec);
QVRESULT vpmi9_KickOffVpp_trb1(TIV2Server_krv* server, VPM9_MemMan_vsq* mm, _VPP_Kickoff_Param* rec);
// On the current engine: 0x30000148 and the value; 0 or 0x80000008.
QVRESULT vpmi9_ConfigHwPwm(TIV2Server_krv* server, uint32_t value);
// Zeroes the sub-resource's allocation through a CPU mapping; a failed
// mapping does nothing.
void ClearSurface(TIV2Server_krv* server, RM_RESOURCE_KRV* resource, uint32_t subResource);
QVRESULT vpmi9_GetVPPFDIndex(TIV2Server_krv* server, uint32_t* index, void** handle);
QVRESULT vpmi9_FreeVPPFDIndex(TIV2Server_krv* server, void* handle);

}  // extern "C"
