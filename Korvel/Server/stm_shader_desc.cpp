// Descriptor uploads of a stage (T# and S# tables), the cache invalidations
// over a range and the diagnostic descriptor dump.
#include <cstring>

#include "cm_space.h"
#include "hwm_blockpool.h"
#include "hwm_cmodel.h"
#include "hwm_copy.h"
#include "hwm_fence.h"
#include "hwm_waitstation.h"
#include "mm_slotbase.h"
#include "rm_format.h"
#include "rm_resource.h"
#include "rm_view.h"
#include "stm_shader_desc.h"
#include "vog_format.h"

namespace {

// Brings a stage's descriptor tables up to date and records the commands that make the GPU use
// them. An update picks the slots that are both dirty and used by the bound shader, and hands them
// in ascending order to a shared walker that merges neighbours into one copy. Each copied run gets
// its resource references and a fence wait; a final step then points the stage's register at the
// table, or at a pool copy of it. The dirty masks and descriptor copies live in the stage state,
// and the commands go through the caller's cursor. Range invalidations can also be called on their
// own, and a dump writes the bound descriptors to a simulator buffer.
#define STM_LOG_ERROR(fmt, ...) \
    OS_PRINT(1u, "%s: " fmt " @ %s L%d\n", __func__, ##__VA_ARGS__, __func__, __LINE__)

constexpr uint32_t kNv12SplitFormat = 61;
constexpr uint32_t kNv12PlaneFormat = 120;
constexpr uint32_t kShadowFlagBit = 4;
constexpr uint32_t kInvalidateDwords = 3;
constexpr uint32_t kInvalidateReserve = 8;

__SvcAllocation* Tracking(const MM_ALLOCATION_KRV* a)
{
    // The handle holds the tracked object's address as an integer. Callers test it for zero first.
    return reinterpret_cast<__SvcAllocation*>((uintptr_t)a->hAllocation);
}

bool ValidStage(const TIV2Server_krv* server, const STM_SHADER_STATE_KRV* st)
{
    return server != nullptr && st != nullptr && st->ShaderType >= STM_SHADER_TYPE_CS &&
           st->ShaderType <= STM_SHADER_TYPE_PS;
}

const HWM_SHADER_STAGE_KRV& Row(const TIV2Server_krv* server, uint32_t type)
{
    // No range check here: a type below the first stage would wrap the index, so callers must have
    // checked the type already.
    return server->Stage[type - STM_SHADER_TYPE_CS];
}

// Null-T# dimension class of a resource-dimension code; -1 leaves the field.
int NullClass(uint32_t code)
{
    // Several codes share a class: 3, 4 and 11 all give 2. The caller shifts the result into bits
    // 15-18 of descriptor word 2.
    switch (code) {
    case 2: return 1;
    case 3: case 4: case 11: return 2;
    case 5: return 3;
    case 6: return 4;
    case 7: return 5;
    case 8: case 9: return 6;
    case 10: return 7;
    default: return -1;
    }
}

// The allocation the GPU reads for a bound view.
const MM_ALLOCATION_KRV* ViewAllocation(const RM_SHADERRESOURCE_VIEW_KRV* view)
{
    const RM_RESOURCE_KRV* r = view->Head.pResource;
    if (r == nullptr) return nullptr;
    // A flagged shadow replaces the resource, and the view's subresource index is then applied to
    // the shadow.
    if (r->pShadow != nullptr && rmFlagTest(r->pShadow->Flags, kShadowFlagBit)) r = r->pShadow;
    return rmSubResAllocation(r, view->Head.SubResource);
}

QVRESULT AddRef(TIV2Server_krv* server, const MM_ALLOCATION_KRV* a, uint32_t type, uint32_t slot, uint64_t offset,
                uint32_t* patch)
{
    // Nothing to track counts as success, which lets null descriptors and unset border colors pass
    // through the same path. The type is checked before it indexes SlotBase.
    if (a == nullptr || a->hAllocation == 0 || type >= MM_DRIVERID_COUNT) return QV_OK;
    CMARG_ADDALLOCATION ref = {};
    ref.pAllocation = Tracking(a);
    ref.SlotId = SlotBase[type] + slot;
    ref.TypeWord = type;
    ref.Offset = offset;
    ref.pPatchLocation = patch;
    return cmAddAllocation(server->hCmdManager, &ref);
}

// What differs between the T# and the S# update.
struct Kind {
    uint32_t slots;
    MM_ALLOCATION_KRV* table;
    // tableClass types the reference made by the register write, resourceClass the references made
    // from inside the descriptors.
    uint32_t tableClass, resourceClass, reg;
    uint32_t poolRegistration, poolSize, poolBytes;
};

// The shared run-and-copy walk over one kind of descriptor.
class Upload {
public:
    Upload(TIV2Server_krv* server, STM_SHADER_STATE_KRV* st, const Kind& kind, uint32_t** cursor)
        : server_(server), st_(st), kind_(kind), cursor_(cursor) {}

    // Slots must arrive in ascending order; a gap sends the pending run first, so 3, 4, 7 become a
    // run of two and a run of one. Only the pointer is stored, so the descriptor must stay valid
    // and unchanged until Flush. patchWord is the descriptor dword that holds the resource
    // address: 0 for T#, 1 for S#.
    void Take(uint32_t slot, const uint32_t* descriptor, const MM_ALLOCATION_KRV* resource, uint32_t patchWord)
    {
        if (length_ != 0 && slot != start_ + length_) Flush();
        if (length_ == 0) start_ = slot;
        ptrs_[length_] = descriptor;
        res_[length_] = resource;
        patchWord_[length_] = patchWord;
        ++length_;
    }

    void Flush()
    {
        if (length_ == 0) return;
        // The source is a list of pointers, so descriptors scattered in host memory can fill
        // consecutive table slots with one copy.
        HWM_SHARP_CHUNKLIST_KRV list = {};
        list.ppChunks = reinterpret_cast<const void* const*>(ptrs_);
        list.Count = length_;
        HWMARG_VIDMEMCOPY_KRV copy = {};
        copy.Buffer.pDstAllocation = kind_.table;
        copy.Buffer.DstBitOffset = (uint64_t)start_ * STM_SHARP_BYTES * 8u;
        copy.Buffer.SizeInBits = (int64_t)length_ * STM_SHARP_BYTES * 8;
        copy.Buffer.pSrcHostData = &list;
        copy.Buffer.SrcFlags = HWM_DESC_HOST;
        // Saved before the copy moves the cursor, because the patch locations are counted from the
        // packet's start. Descriptor i begins 4 * i dwords after the header, so the second one
        // with patch word 1 is patched at data + 5.
        uint32_t* packet = *cursor_;
        if (hwmHostSharpCopy_krv(server_, &copy, cursor_) == QV_OK) {
            uint32_t* data = packet + HWM_CE_HOST_SHARP_COPY_DWORDS;
            for (uint32_t i = 0; i < length_; ++i)
                if (AddRef(server_, res_[i], kind_.resourceClass, start_ + i, 0, data + 4 * i + patchWord_[i]) !=
                    QV_OK)
                    STM_LOG_ERROR("reference of slot %u refused", start_ + i);
            hwmSendInternalFenceWaitPair_krv(server_, 2, 1, cursor_);
            // Without the block pool the stage reads this table directly, so the range just
            // written is invalidated.
            if (server_->RegOptions.VOGDW_BLOCKPOOL == 0)
                stmInvalidateSpL2Cache_krv(server_, kind_.table, length_ * STM_SHARP_BYTES, start_ * STM_SHARP_BYTES,
                                           cursor_);
        } else {
            STM_LOG_ERROR("descriptors %u+%u not copied", start_, length_);
        }
        length_ = 0;
    }

    // Points the stage's register at the table (in pool mode a copy of it).
    void Finish()
    {
        // The last run must be in the table before the table is copied to a pool block or
        // referenced by the register.
        Flush();
        const HWM_SHADER_STAGE_KRV& row = Row(server_, st_->ShaderType);
        const MM_ALLOCATION_KRV* table = kind_.table;
        uint32_t offset = 0;
        if (server_->RegOptions.VOGDW_BLOCKPOOL != 0) {
            // The pool copy takes poolBytes from the table's start, so slots uploaded by earlier
            // calls come along with the new ones. If no block is free or the copy fails, the
            // register falls back to the stage's own table at offset 0.
            const uint32_t block = stmGetNextBlockIdx_krv(server_, 0, kind_.poolRegistration, kind_.poolSize);
            if (block != STM_BLOCKPOOL_NONE) {
                HWMARG_VIDMEMCOPY_KRV copy = {};
                copy.Buffer.pDstAllocation = &server_->BlockPool[0].Allocation;
                copy.Buffer.DstBitOffset = (uint64_t)block * STM_BLOCKPOOL_BLOCK_BYTES * 8u;
                copy.Buffer.pSrcAllocation = kind_.table;
                copy.Buffer.SizeInBits = (int64_t)kind_.poolBytes * 8;
                if (hwmDescSharpCopy_krv(server_, &copy, cursor_) == QV_OK) {
                    table = &server_->BlockPool[0].Allocation;
                    offset = block * STM_BLOCKPOOL_BLOCK_BYTES;
                }
            }
        }
        uint32_t* p = *cursor_;
        p[0] = hwmRegWriteHeader_krv(row.Value[STM_STAGE_WORD_BLOCK], kind_.reg, 1);
        p[1] = table->GpuAddress + offset;
        // p + 1 is the address dword of the two-dword register write, so the reference has to name
        // it before the cursor moves on.
        if (AddRef(server_, table, kind_.tableClass, 0, offset, p + 1) != QV_OK)
            STM_LOG_ERROR("reference of the descriptor table refused");
        *cursor_ = p + 2;
        if (st_->ShaderType == STM_SHADER_TYPE_PS) server_->ShaderDescChanged[1] = 1;
        else server_->ShaderDescChanged[0] = 1;
        server_->ShaderStageDirty &= ~(1u << (st_->ShaderType - STM_SHADER_TYPE_CS));
    }

private:
    TIV2Server_krv* server_;
    STM_SHADER_STATE_KRV* st_;
    Kind kind_;
    uint32_t** cursor_;
    // A length of 0 means no run is pending, and start_ has no meaning then.
    uint32_t start_ = 0, length_ = 0;
    // The three arrays are indexed by position in the run, not by slot number.
    const uint32_t* ptrs_[STM_TSHARP_SLOTS] = {};
    const MM_ALLOCATION_KRV* res_[STM_TSHARP_SLOTS] = {};
    uint32_t patchWord_[STM_TSHARP_SLOTS] = {};
};

bool CursorOk(uint32_t** cursor) { return cursor != nullptr && *cursor != nullptr; }

// A stage whose table exists, and a cursor.
bool Ready(const TIV2Server_krv* server, const STM_SHADER_STATE_KRV* st, uint32_t** cursor, bool samplers)
{
    if (ValidStage(server, st) && CursorOk(cursor) &&
        (samplers ? st->SecondAllocation : st->StateAllocation).hAllocation != 0)
        return true;
    STM_LOG_ERROR("no server, stage state with its tables, or cursor");
    return false;
}

const SCM_SHADER_INFO_KRV* BoundInfo(const STM_SHADER_STATE_KRV* st)
{
    // Null when no shader is bound; the updates then treat no slot as used but still write the
    // table register.
    return st->pShader != nullptr ? st->pShader->shaderInfo : nullptr;
}

bool IsNv12Split(const RM_SHADERRESOURCE_VIEW_KRV* v)
{
    return v != nullptr && v->Head.pResource != nullptr && rmiIsNv12SplitUse(&v->Head) != 0;
}

}  // namespace

extern "C" {

QVRESULT stmInvalidateEuL1ICache_krv(TIV2Server_krv* server, const MM_ALLOCATION_KRV* allocation, uint32_t shaderType,
                                     uint32_t size, uint32_t offset, uint32_t** cursor)
{
    if (server == nullptr || allocation == nullptr || allocation->hAllocation == 0) {
        STM_LOG_ERROR("no server or allocation");
        return QV_E_INVALIDARG;
    }
    uint32_t header = 0;
    // These two types have fixed headers and no stage row, so they must be handled before the
    // range check that guards Row.
    if (shaderType == 0xFFF9u) header = 0xD9001000u;
    else if (shaderType == 0xFFF8u) header = 0xD9101000u;
    else if (shaderType >= STM_SHADER_TYPE_CS && shaderType <= STM_SHADER_TYPE_PS)
        header = Row(server, shaderType).Value[STM_STAGE_WORD_L1I_INVALIDATE];
    else {
        STM_LOG_ERROR("shader type 0x%x has no instruction cache", shaderType);
        return QV_E_INVALIDARG;
    }
    HwmiSpace_krv space(server);
    if (space.Open(cursor, kInvalidateReserve, 1, 2) != QV_OK) {
        STM_LOG_ERROR("no command space");
        return QV_E_INVALIDARG;
    }
    uint32_t* p = *space.Cursor();
    p[0] = header;
    p[1] = allocation->GpuAddress + offset;
    // Adding 255 keeps the end at or above the last byte even if its low eight bits are dropped.
    // Base 0x1000, offset 0x40 and size 0x100 give 0x1040 to 0x123F.
    p[2] = allocation->GpuAddress + offset + size + 255u;
    QVRESULT r = AddRef(server, allocation, MM_DRIVERID_RANGE_INVALIDATE0, 0, offset, p + 1);
    if (r == QV_OK)
        r = AddRef(server, allocation, MM_DRIVERID_RANGE_INVALIDATE1, 0, (uint64_t)offset + size + 255u, p + 2);
    // The cursor has not moved yet, so a refused reference does not advance it past a
    // half-referenced packet.
    if (r != QV_OK) {
        STM_LOG_ERROR("references refused");
        return QV_E_INVALIDARG;
    }
    *space.Cursor() = p + kInvalidateDwords;
    return QV_OK;
}

QVRESULT stmInvalidateSpL2Cache_krv(TIV2Server_krv* server, const MM_ALLOCATION_KRV* allocation, uint32_t size,
                                    uint32_t offset, uint32_t** cursor)
{
    if (server == nullptr || allocation == nullptr || allocation->hAllocation == 0) {
        STM_LOG_ERROR("no server or allocation");
        return QV_E_INVALIDARG;
    }
    const HWM_CMD_EMIT_CTX_KRV ctx = hwmiEmitCtx_krv(server);
    HWM_CMD_ADDRREF_KRV start = {};
    start.pAllocation = Tracking(allocation);
    start.GpuAddress = allocation->GpuAddress;
    start.SlotId = SlotBase[MM_DRIVERID_RANGE_INVALIDATE0];
    start.TypeWord = MM_DRIVERID_RANGE_INVALIDATE0;
    start.Offset = offset;
    // Copying start keeps the allocation and base address the same for both ends; only slot, type
    // and offset differ. The offset stays separate from GpuAddress here.
    HWM_CMD_ADDRREF_KRV end = start;
    end.SlotId = SlotBase[MM_DRIVERID_RANGE_INVALIDATE1];
    end.TypeWord = MM_DRIVERID_RANGE_INVALIDATE1;
    end.Offset = (uint64_t)offset + size + 255u;
    return hwmEmitRangeInvalidate_krv(&ctx, &start, &end, size, cursor);
}

QVRESULT stmUpdateTSharp_krv(TIV2Server_krv* server, STM_SHADER_STATE_KRV* st, uint32_t** cursor)
{
    if (!Ready(server, st, cursor, false)) return QV_E_INVALIDARG;
    const HWM_SHADER_STAGE_KRV& row = Row(server, st->ShaderType);
    const SCM_SHADER_INFO_KRV* info = BoundInfo(st);
    Kind kind = {STM_TSHARP_SLOTS,
                 &st->StateAllocation,
                 row.Value[STM_STAGE_WORD_TSHARP_CLASS],
                 row.Value[STM_STAGE_WORD_VIEW_CLASS],
                 row.Value[STM_STAGE_WORD_TSHARP_REG],
                 (uint32_t)st->BlockPoolHandle[0],
                 st->BlocksPerAllocation,
                 st->BlockEntries * STM_SHARP_BYTES};
    Upload up(server, st, kind, cursor);
    for (uint32_t g = 0; g < STM_TSHARP_SLOTS / 32; ++g) {
        uint32_t used = 0;
        for (uint32_t b = 0; info != nullptr && b < 32; ++b)
            if (stmInfoTextureUsed_krv(info, 32 * g + b)) used |= 1u << b;
        // A changed slot the current shader does not use keeps its dirty bit, so it is uploaded
        // once a shader that uses it is bound.
        uint32_t dirty = st->TSharpDirty[g] & used;
        st->TSharpDirty[g] &= ~dirty;
        while (dirty != 0) {
            const uint32_t slot = 32 * g + (uint32_t)__builtin_ctz(dirty);
            dirty &= dirty - 1;
            const RM_SHADERRESOURCE_VIEW_KRV* view = st->pView[slot];
            uint32_t* copy = st->TSharpCopy[slot];
            if (view == nullptr) {
                // info cannot be null here: without it no slot counts as used and the loop is not
                // entered.
                const int cls = NullClass(info->resourceDecl[slot].dimension);
                // Read before the memset, since the old class must survive when the declared
                // dimension has none. Dimension 5 gives class 3, stored as 0x18000. The emptied
                // descriptor is still uploaded, replacing the previous one in the table.
                const uint32_t keep = copy[2] & (0xFu << 15);
                std::memset(copy, 0, STM_SHARP_BYTES);
                copy[2] = cls < 0 ? keep : ((uint32_t)cls << 15);
                up.Take(slot, copy, nullptr, 0);
                continue;
            }
            const uint32_t* d = view->Descriptor;
            if (IsNv12Split(view) && view->Head.Format == kNv12SplitFormat) {
                // The format in bits 24-30 of word 0 is changed in the stage's copy, leaving the
                // view's own descriptor as it was. Each slot has its own copy, so the pointers
                // held by a pending run do not collide.
                std::memcpy(copy, view->Descriptor, STM_SHARP_BYTES);
                copy[0] = (copy[0] & ~(0x7Fu << 24)) | (kNv12PlaneFormat << 24);
                d = copy;
            }
            up.Take(slot, d, ViewAllocation(view), 0);
        }
    }
    up.Finish();
    return QV_OK;
}

QVRESULT stmUpdateSSharp_krv(TIV2Server_krv* server, STM_SHADER_STATE_KRV* st, uint32_t** cursor)
{
    if (!Ready(server, st, cursor, true)) return QV_E_INVALIDARG;
    const HWM_SHADER_STAGE_KRV& row = Row(server, st->ShaderType);
    const SCM_SHADER_INFO_KRV* info = BoundInfo(st);
    uint32_t used = 0;
    if (info != nullptr) {
        const uint32_t top = info->maxSamplerIndex < STM_SSHARP_SLOTS ? info->maxSamplerIndex : STM_SSHARP_SLOTS - 1;
        // Sets every bit up to and including the highest sampler: 3 gives (2 << 3) - 1 = 0xF. The
        // clamp above keeps the shift within the slot count.
        used = (2u << top) - 1u;
    }
    // The pixel stage samples the planes of a split NV12 view through two
    // copies of sampler 0 after the shader's highest sampler.
    if (st->ShaderType == STM_SHADER_TYPE_PS && info != nullptr && info->instance != nullptr &&
        st->pSampler[0] != nullptr) {
        bool split = false;
        for (const RM_SHADERRESOURCE_VIEW_KRV* v : st->pView) split = split || IsNv12Split(v);
        const uint32_t k = info->instance->maxSamplerSlot;
        // Both extra slots must fit. With k = 2 the copies take slots 3 and 4, and bits 24-25 of
        // their word 1 become 1 and 2. They are marked dirty and used on each call because the
        // shader's own range does not cover them.
        if (split && k + 2 < STM_SSHARP_SLOTS) {
            for (uint32_t i = 0; i < 2; ++i) {
                std::memcpy(st->Nv12Sampler[i], st->pSampler[0], STM_SHARP_BYTES);
                st->Nv12Sampler[i][1] = (st->Nv12Sampler[i][1] & ~(3u << 24)) | ((i + 1) << 24);
                st->pSampler[k + 1 + i] = st->Nv12Sampler[i];
                st->pBorderColor[k + 1 + i] = st->pBorderColor[0];
                st->SSharpDirty |= 1u << (k + 1 + i);
                used |= 1u << (k + 1 + i);
            }
        }
    }
    Kind kind = {STM_SSHARP_SLOTS,
                 &st->SecondAllocation,
                 row.Value[STM_STAGE_WORD_SSHARP_CLASS],
                 row.Value[STM_STAGE_WORD_BORDER_CLASS],
                 row.Value[STM_STAGE_WORD_SSHARP_REG],
                 (uint32_t)st->BlockPoolHandle[1],
                 1,
                 STM_STATE2_ALLOC_BYTES};
    Upload up(server, st, kind, cursor);
    uint32_t dirty = st->SSharpDirty & used & 0xFFFFu;
    st->SSharpDirty &= ~dirty;
    // Static, so the pointer held by the run is still valid when Finish flushes it.
    static const uint32_t kNoSampler[4] = {};
    while (dirty != 0) {
        const uint32_t slot = (uint32_t)__builtin_ctz(dirty);
        dirty &= dirty - 1;
        uint32_t* s = st->pSampler[slot];
        const MM_ALLOCATION_KRV* border = st->pBorderColor[slot];
        if (s == nullptr) {
            up.Take(slot, kNoSampler, nullptr, 1);
            continue;
        }
        const uint32_t address = border != nullptr && border->hAllocation != 0 ? border->GpuAddress : 0u;
        // The low 24 bits take the border address in 256-byte units, so 0x12345600 is stored as
        // 0x123456. The top byte is kept, including the plane bits set above. The sampler is
        // edited in place, before Take, because the copy reads it only at the flush.
        s[1] = (s[1] & ~0xFFFFFFu) | ((address >> 8) & 0xFFFFFFu);
        up.Take(slot, s, border, 1);
    }
    // Runs even when no slot was dirty, so each successful call writes the table register.
    up.Finish();
    return QV_OK;
}

void stmDumpTSharpSSharp_krv(TIV2Server_krv* server, STM_SHADER_STATE_KRV* st, uint32_t index)
{
    if (server == nullptr || st == nullptr || index >= STM_DUMP_AREAS) return;
    // The simulator hands the buffer over for the driver to fill; the option
    // block only keeps it read-only.
    auto* buffer = static_cast<uint8_t*>(
        const_cast<void*>(server->RegOptions.CModel.pValue[HWM_CMODEL_SETREGISTERBUFFER]));
    if (buffer == nullptr) return;
    // Clears all areas at once, so a dump has to start with index 0; a later 0 wipes what the
    // other indices wrote. Unbound slots are skipped below and keep what the buffer held.
    if (index == 0) std::memset(buffer, 0, STM_DUMP_AREAS * STM_DUMP_AREA_BYTES);
    uint8_t* area = buffer + index * STM_DUMP_AREA_BYTES;
    for (uint32_t slot = 0; slot < STM_TSHARP_SLOTS; ++slot)
        if (st->pView[slot] != nullptr)
            std::memcpy(area + slot * STM_SHARP_BYTES, st->pView[slot]->Descriptor, STM_SHARP_BYTES);
    // Samplers follow the texture table inside the area, starting STM_STATE_ALLOC_BYTES in.
    for (uint32_t slot = 0; slot < STM_SSHARP_SLOTS; ++slot)
        if (st->pSampler[slot] != nullptr)
            std::memcpy(area + STM_STATE_ALLOC_BYTES + slot * STM_SHARP_BYTES, st->pSampler[slot], STM_SHARP_BYTES);
}

}  // extern "C"
