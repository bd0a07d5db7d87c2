// The VPP command block and its kick-off on the VPP engine.
#include "vpm9_kickoff.h"

#include <cstring>

#include "cm_api.h"
#include "cm_space.h"
#include "hwm_core.h"
#include "mm_api.h"
#include "tiv2_cmdspace.h"
#include "tiv2_server.h"
#include "vpm9_fence.h"
#include "vpm9_memman.h"
#include "vpp_log.h"
#include "vpp_regs_trb1.h"
#include "vpp_regs_trb2.h"

namespace {

// Turns a VPP register image into a command block, records where its addresses must be patched,
// and runs the block on the VPP engine. The block writers fill the caller's record and add patches
// to the memory manager; the kick-off then copies the words into reserved space and applies those
// patches, so both must be complete before it starts. Around the block it adds optional queries,
// fences and access points, then submits and waits. The record carries the fence value from one
// job to the next. PWM setup and the surface clear work without a record.
constexpr uint32_t kVppSelection = 8;
constexpr uint32_t kExtraWords = 1084;       // fences, queries, access points
constexpr uint32_t kSpaceAllocations = 16;
constexpr uint32_t kPwmWords = 128;
constexpr uint32_t kPerfTrb2 = 0x3B288018u;
constexpr uint32_t kPerfTrb1 = 0x3B288010u;
constexpr uint32_t kSignature = 0x3B208008u;
constexpr uint32_t kSignature2 = 0x3B248008u;
// Applies to the performance and signature buffers alike, so each must reach beyond byte 128 when
// its second result is requested.
constexpr uint32_t kSecondHalf = 128;        // byte offset of the second query result
constexpr uint32_t kClearLockFlags = 0x12;

// The TRB2 register image in chunks of at most 127 registers.
constexpr uint32_t kChunk = 127;

// Selects the VPP engine for a scope and puts the previous selection back on every way out,
// including the early return when there is no command space.
class VppSelection {
public:
    explicit VppSelection(void* hService) : service_(hService), saved_(cmGetGPUSelection(hService))
    {
        cmSetGPUSelection(service_, kVppSelection);
    }
    ~VppSelection() { cmSetGPUSelection(service_, saved_); }
    VppSelection(const VppSelection&) = delete;
    VppSelection& operator=(const VppSelection&) = delete;

private:
    void* service_;
    uint32_t saved_;
};

uint32_t SigMode(const TIV2Server_krv* s) { return s->RegOptions.VOGDW_VIDEO_SIG_MODE; }
// Without hardware information the chip reads as 0, which matches neither 22 nor 23 and so turns
// access synchronisation off.
uint32_t Chip(const TIV2Server_krv* s) { return s->pHWInfo ? s->pHWInfo->ChipId : 0u; }

void AddressWord(VPM9_MemMan_vsq* mm, uint32_t** cursor, MM_ALLOCATION_KRV* a, uint32_t offset,
                 bool patch)
{
    // The word holds the bare base address; the offset goes only into the patch entry. A result at
    // byte 128 therefore depends on the patch being recorded.
    uint32_t* at = *cursor;
    *at = a->GpuAddress;
    if (patch) mm->AddDmaPatch(at, a, VPM9_DRIVERID_STATUS, 1, offset, 0, 0);
    *cursor = at + 1;
}

// Visits the source as read and both destinations as read and write, skipping null ones. The
// callback is a plain function pointer, so the lambdas passed here cannot capture and get their
// state through ctx. An allocation that is both source and destination is visited twice.
void ForEachAccess(const _VPP_Kickoff_Param* rec, void (*fn)(void*, MM_ALLOCATION_KRV*, uint32_t),
                   void* ctx)
{
    if (rec->pSrcAllocation) fn(ctx, rec->pSrcAllocation, VPM9_ACCESS_READ);
    if (rec->pDstAllocation) fn(ctx, rec->pDstAllocation, VPM9_ACCESS_READ | VPM9_ACCESS_WRITE);
    if (rec->pDst2Allocation) fn(ctx, rec->pDst2Allocation, VPM9_ACCESS_READ | VPM9_ACCESS_WRITE);
}

struct PointCtx {
    TIV2Server_krv* server;
    // Points at the kick-off's own cursor, so the words added by each access point move it
    // forward.
    uint32_t** cursor;
};

// Both kick-offs; trb1 selects the TRB1 differences.
QVRESULT KickOff(TIV2Server_krv* server, VPM9_MemMan_vsq* mm, _VPP_Kickoff_Param* rec, bool trb1)
{
    const char* fn = trb1 ? "vpmi9_KickOffVpp_trb1" : "vpmi9_KickOffVpp_trb2";
    // The count limit keeps the later copy inside CmdDwords: 1024 words pass, 1025 are refused.
    if (!server || !server->hCmdManager || !mm || !rec || rec->CmdDwordCount > VPP_KICKOFF_MAX_DWORDS) {
        PrintLog(":VPP:e:%s: bad kick-off request.\n", fn);
        return QV_E_INVALIDARG;
    }
    // TRB1 submits the 3D engine's work and waits for the chip before each job. TRB2 issues just a
    // flush, and only when the model hook is set.
    if (trb1)
        vpmi9_ForceFlush3D(server, nullptr);
    else if (pfnCModelFlushEngine)
        cmFlush(server->hCmdManager, 0);

    // Built after the flush above, so that the flush does not run under the VPP selection and the
    // value saved is the caller's own.
    VppSelection selection(server->hCmdManager);
    ContentFlagSet(server, 0);
    // A full TRB2 block of 266 words asks for 1350. Queries and fences add at most 16 words, which
    // leaves 1068 of the extra words for access points of four words each.
    uint32_t* start = tiv2GetSpace(server, rec->CmdDwordCount + kExtraWords, kSpaceAllocations,
                                   mm->CmdPatchCount() + kSpaceAllocations);
    if (!start) {
        PrintLog(":VPP:e:%s: no command space.\n", fn);
        return QV_E_INVALIDARG;
    }
    uint32_t* cursor = start;
    const uint32_t syncChip = trb1 ? 22u : 23u;
    const bool sync = Chip(server) == syncChip;
    // Earlier accesses to the job's surfaces are waited for before the block is submitted.
    if (sync)
        ForEachAccess(rec, [](void* c, MM_ALLOCATION_KRV* a, uint32_t mask) {
            TIV2Server_krv* s = static_cast<TIV2Server_krv*>(c);
            if (vpmi_AllocationNeedSync(a)) vpmi_WaitAllocationAccessFinished(s, a, mask);
        }, server);

    const bool perf = (SigMode(server) & 0x40u) && rec->pPerfAllocation;
    const uint32_t perfWord = trb1 ? kPerfTrb1 : kPerfTrb2;
    if (perf) {
        // With FenceValue 7 the stream sends 0 and 7, waits for 7 and takes the first query; after
        // the block it sends 8, waits for 8 and takes the second. The two queries thus bracket the
        // block alone.
        if (!rec->bFencePlaced) {
            vpmi9_SendInternalFence(server, &cursor, VPM9_FENCE_VPP, 0);
            vpmi9_SendInternalFence(server, &cursor, VPM9_FENCE_VPP, rec->FenceValue);
            vpmi9_WaitInternalFence(server, &cursor, VPM9_FENCE_VPP, rec->FenceValue, 1, 1);
        }
        *cursor++ = perfWord;
        AddressWord(mm, &cursor, rec->pPerfAllocation, 0, true);
    }
    // Patch positions are word indexes counted from the start of the block, so this has to run
    // while the cursor is still on the block's first word.
    mm->FillCmdPatch(cursor, 0);
    if (rec->CmdDwordCount) std::memcpy(cursor, rec->CmdDwords, rec->CmdDwordCount * 4u);
    cursor += rec->CmdDwordCount;
    // Advances for every submitted job, with or without queries, and stays in the record for the
    // next one. A job turned away earlier leaves it unchanged.
    rec->FenceValue += 1;
    // TRB1 always writes the new value; TRB2 writes it when it is about to
    // wait for it (nothing else would).
    if (trb1 || (perf && !rec->bFencePlaced))
        vpmi9_SendInternalFence(server, &cursor, VPM9_FENCE_VPP, rec->FenceValue);
    if (perf) {
        if (!rec->bFencePlaced)
            vpmi9_WaitInternalFence(server, &cursor, VPM9_FENCE_VPP, rec->FenceValue, 1, 1);
        *cursor++ = perfWord;
        AddressWord(mm, &cursor, rec->pPerfAllocation, kSecondHalf, true);
    }
    if ((SigMode(server) & 0x2u) && rec->pSigAllocation) {
        *cursor++ = kSignature;
        AddressWord(mm, &cursor, rec->pSigAllocation, 0, !trb1);
    }
    // Depends on the record's flag and not on the signature mode, so the second signature can be
    // taken without the first.
    if (!trb1 && rec->bSecondSig && rec->pSigAllocation) {
        *cursor++ = kSignature2;
        AddressWord(mm, &cursor, rec->pSigAllocation, kSecondHalf, true);
    }
    // The points come after the block and its queries, so that they mark the surfaces as finished
    // behind the job's own commands.
    if (sync) {
        PointCtx ctx{server, &cursor};
        ForEachAccess(rec, [](void* c, MM_ALLOCATION_KRV* a, uint32_t mask) {
            PointCtx* p = static_cast<PointCtx*>(c);
            if (vpmi_AllocationNeedSync(a))
                vpmi_InsertAllocationAccessFinishedPoint(p->server, p->cursor, VPM9_FENCE_VPP, a, mask);
        }, &ctx);
    }
    // Release closes the stream at the cursor, the flush submits it, and only then does waiting
    // for the chip cover this job.
    tiv2ReleaseSpace(server, start, cursor);
    ContentFlagSet(server, 0);
    cmFlush(server->hCmdManager, 0);
    hwmWaitChipIdle_krv(server, 0);
    return QV_OK;
}

}  // namespace

QVRESULT vppPatch(VPM9_MemMan_vsq* mm, uint32_t word, VPP_SUBRES_KRV target, MM_DRIVERID_KRV id,
               uint32_t write, uint32_t extra)
{
    // A missing allocation counts as success, and the block word keeps the value from the register
    // image.
    if (!target.pAllocation) return QV_OK;
    if (mm->AddCmdPatch(word, target.pAllocation, id, write, target.Offset + extra) != 0) {
        PrintLog(":VPP:e: the command patch table is full.\n");
        return QV_E_INVALIDARG;
    }
    return QV_OK;
}

VPP_SUBRES_KRV vppSubRes(const RM_RESOURCE_KRV* resource, uint32_t subResource)
{
    VPP_SUBRES_KRV out{rmSubResAllocation(resource, subResource), 0};
    // The resource is read only once the lookup has given an allocation. Without slices the offset
    // stays 0.
    if (out.pAllocation && resource->pSubResources[subResource].pSlices)
        out.Offset = resource->pSubResources[subResource].pSlices[0].Offset;
    return out;
}

void vppWriteWordsTrb2(const _Vpp_Global_regs_TRB2* regs, _VPP_Kickoff_Param* rec)
{
    uint32_t* w = rec->CmdDwords;
    uint32_t n = 0;
    for (uint32_t first = 0; first < VPP_TRB2_REG_COUNT; first += kChunk) {
        // The header's count field has 7 bits, so a chunk of 128 would encode as 0. For 262
        // registers the headers are 0x4B00007F, 0x4B3F807F and 0x4B7F0008, and with the end word
        // the block has 266 words.
        const uint32_t count = VPP_TRB2_REG_COUNT - first < kChunk ? VPP_TRB2_REG_COUNT - first : kChunk;
        w[n++] = vppChunkHeader(first, count);
        for (uint32_t r = 0; r < count; ++r) w[n++] = regs->reg[first + r];
    }
    w[n++] = VPP_CMD_TRB2;
    rec->CmdDwordCount = n;
}

void vppWriteWordsTrb1(const _Vpp_Global_regs_TRB1* regs, _VPP_Kickoff_Param* rec, uint32_t command)
{
    uint32_t* w = rec->CmdDwords;
    w[0] = vppChunkHeader(0, VPP_TRB1_REG_COUNT);
    std::memcpy(w + 1, regs->reg, sizeof regs->reg);
    // In the 65-word block the header is word 0, the 63 registers follow, and the command is word
    // 64.
    w[1 + VPP_TRB1_REG_COUNT] = command;
    rec->CmdDwordCount = VPP_TRB1_BLOCK_DWORDS;
}

uint32_t vppSourceBaseLowBits(uint32_t reg, const VPP_SUBRES_KRV& src)
{
    // With a register ending in 0x85 and an offset of 0x200 the result is 0x85, making the patch
    // offset 0x285. An offset of 0x210 already uses the low byte, so the result is 0.
    return (src.Offset & 0xFFu) == 0 ? reg & 0xFFu : 0u;
}

QVRESULT vppWriteBlockTrb2(_Vpp_Global_regs_TRB2* regs, VPM9_MemMan_vsq* mm, _VPP_Kickoff_Param* rec,
                           VPP_SUBRES_KRV src, VPP_SUBRES_KRV dst, MM_ALLOCATION_KRV* ysum,
                           MM_ALLOCATION_KRV* hdrInt)
{
    // Must come before the words are written, because they are copied from the image. The change
    // stays in the caller's image.
    if (!ysum || !ysum->hAllocation) Trb2Set_gb_hdr_en(regs, 0);
    const bool hdr = Trb2Get_gb_hdr_en(regs) != 0;
    vppWriteWordsTrb2(regs, rec);

    // The first refused patch stops the rest, but the record is already filled and earlier patches
    // stay in the manager, so the caller must check the result before kicking off.
    QVRESULT rc = vppPatch(mm, vppTrb2RegWord(0), src, VPM9_DRIVERID_VPP_SRC, 0, vppSourceBaseLowBits(regs->reg[0], src));
    if (rc == QV_OK && hdr) {
        rc = vppPatch(mm, vppTrb2RegWord(10), VPP_SUBRES_KRV{ysum, 0}, VPM9_DRIVERID_VPP_DST, 1, 0);
        if (rc == QV_OK && hdrInt && hdrInt->hAllocation)
            rc = vppPatch(mm, vppTrb2RegWord(11), VPP_SUBRES_KRV{hdrInt, 0}, VPM9_DRIVERID_VPP_DST, 1, 0);
    }
    if (rc == QV_OK) rc = vppPatch(mm, vppTrb2RegWord(4), dst, VPM9_DRIVERID_VPP_DST, 1, 0);
    return rc;
}

QVRESULT vppWriteBlockTrb1(const _Vpp_Global_regs_TRB1* regs, VPM9_MemMan_vsq* mm,
                           _VPP_Kickoff_Param* rec, uint32_t command, VPP_SUBRES_KRV src,
                           uint32_t srcWrite, VPP_SUBRES_KRV dst, uint32_t dstOffset,
                           bool uvTarget, uint32_t uvOffset)
{
    vppWriteWordsTrb1(regs, rec, command);
    QVRESULT rc =
        vppPatch(mm, vppTrb1RegWord(0), src, VPM9_DRIVERID_VPP_SRC, srcWrite, vppSourceBaseLowBits(regs->reg[0], src));
    if (rc == QV_OK) rc = vppPatch(mm, vppTrb1RegWord(4), dst, VPM9_DRIVERID_VPP_DST, 1, dstOffset);
    // The UV plane lies in the destination's own allocation: a destination offset of 0x1000 and a
    // uvOffset of 0x8000 patch block word 6 with 0x9000.
    if (rc == QV_OK && uvTarget)
        rc = vppPatch(mm, vppTrb1RegWord(5), dst, VPM9_DRIVERID_VPP_DST, 1, uvOffset);
    return rc;
}

extern "C" {

QVRESULT vpmi9_KickOffVpp_trb2(TIV2Server_krv* server, VPM9_MemMan_vsq* mm, _VPP_Kickoff_Param* rec)
{
    return KickOff(server, mm, rec, false);
}

QVRESULT vpmi9_KickOffVpp_trb1(TIV2Server_krv* server, VPM9_MemMan_vsq* mm, _VPP_Kickoff_Param* rec)
{
    return KickOff(server, mm, rec, true);
}

QVRESULT vpmi9_ConfigHwPwm(TIV2Server_krv* server, uint32_t value)
{
    if (!server || !server->hCmdManager) return QV_E_INVALIDARG;
    uint32_t* start = tiv2GetSpace(server, kPwmWords);
    if (!start) return QV_E_INVALIDARG;
    start[0] = VPP_PWM_CMD;
    start[1] = value;
    // The end pointer limits the submission to the two words written out of the 128 reserved.
    tiv2ReleaseSpace(server, start, start + 2);
    cmFlush(server->hCmdManager, 0);
    hwmWaitChipIdle_krv(server, 0);
    return QV_OK;
}

void ClearSurface(TIV2Server_krv* server, RM_RESOURCE_KRV* resource, uint32_t subResource)
{
    MM_ALLOCATION_KRV* a = rmSubResAllocation(resource, subResource);
    if (!server || !a || !a->hAllocation) return;
    MMARG_LOCK lock;
    std::memset(&lock, 0, sizeof lock);
    lock.pAllocation = reinterpret_cast<__SvcAllocation*>(a->hAllocation);
    lock.Flags = kClearLockFlags;
    if (mmLock(server->hCmdManager, &lock) < 0 || !lock.pCpuAddress) return;
    // Clears the whole allocation and not just one sub-resource, so others that share it are
    // zeroed too.
    std::memset(lock.pCpuAddress, 0, (size_t)a->Size);
    MMARG_UNLOCK unlock{1, &lock.pAllocation};
    mmUnlock(server->hCmdManager, &unlock);
}

// Leaves the index unwritten and hands back a null handle, so the matching free has nothing to
// release.
QVRESULT vpmi9_GetVPPFDIndex(TIV2Server_krv*, uint32_t*, void** handle)
{
    if (handle) *handle = nullptr;
    return QV_OK;
}

QVRESULT vpmi9_FreeVPPFDIndex(TIV2Server_krv*, void*) { return QV_OK; }

}  // extern "C"
