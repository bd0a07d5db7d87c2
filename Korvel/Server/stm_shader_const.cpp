// Constants of a shader: the upload of the constants the shader defines
// itself (default constant buffer).
#include <cstring>

#include "hwm_copy.h"
#include "hwm_notify.h"
#include "hwm_waitstation.h"
#include "stm_shader.h"
#include "vog_format.h"

namespace {

// Sends the constants a shader defines itself to a destination buffer, limited to the registers
// marked dirty. A group mask selects which register masks to read, and the set bits become copies
// from host memory recorded through the command cursor. Both masks live in the shader record and
// are cleared as they are consumed, so a call with nothing new returns early. The caller provides
// the destination in the copy arguments, which are reused for each copy.
#define STM_LOG_ERROR(fmt, ...) \
    OS_PRINT(1u, "%s: " fmt " @ %s L%d\n", __func__, ##__VA_ARGS__, __func__, __LINE__)

constexpr uint32_t kRegBytes = 16;
constexpr uint32_t kGroupA = 16;      // 4-byte registers at 256
constexpr uint32_t kGroupB = 17;      // 16-byte registers at 272
constexpr uint32_t kReserveBase = 64;
constexpr uint32_t kReservePerConst = 50;

QVRESULT Copy(TIV2Server_krv* server, HWMARG_VIDMEMCOPY_KRV* args, const void* source, uint32_t dstByte,
              uint32_t bytes, uint32_t** cursor)
{
    args->CopyFlags &= ~1u;   // the buffer form
    args->Buffer.DstBitOffset = (uint64_t)dstByte * 8u;
    args->Buffer.SizeInBits = (int64_t)bytes * 8;
    args->Buffer.pSrcAllocation = nullptr;
    args->Buffer.pSrcHostData = source;
    args->Buffer.SrcBitOffset = 0;
    args->Buffer.SrcFlags = HWM_DESC_HOST;
    return hwmVidMemCopy_krv(server, args, cursor);
}

}  // namespace

extern "C" {

QVRESULT stmUpdateDefCbImage_krv(TIV2Server_krv* server, STM_SHADER_KRV* shader, HWMARG_VIDMEMCOPY_KRV* copyArgs,
                                 uint32_t** cursor)
{
    if (server == nullptr || shader == nullptr || shader->shaderInfo == nullptr || copyArgs == nullptr ||
        copyArgs->Buffer.pDstAllocation == nullptr) {
        STM_LOG_ERROR("no server, shader, information record or destination");
        return QV_E_INVALIDARG;
    }
    const SCM_SHADER_INFO_KRV* info = shader->shaderInfo;
    if (shader->dirtyGroupMask == 0) return QV_OK;   // nothing to write: no space taken
    HwmiSpace_krv space(server);
    // Summed in 64 bits so that a huge count is refused below instead of wrapping to a small
    // reservation; 10 used constants ask for 50 * 10 + 64 = 564.
    const uint64_t reserve = (uint64_t)kReservePerConst * info->constUsedCount + kReserveBase;
    if (reserve > 0xFFFFFFFFu || space.Open(cursor, (uint32_t)reserve, 2 * STM_CONST_MASK_GROUPS,
                                            2 * STM_CONST_MASK_GROUPS) != QV_OK) {
        STM_LOG_ERROR("no command space for the defined constants");
        return QV_E_INVALIDARG;
    }
    const bool owned = space.Owned();
    QVRESULT result = QV_OK;
    uint32_t groups = shader->dirtyGroupMask;
    while (groups != 0) {
        const uint32_t b = (uint32_t)__builtin_ctz(groups);
        groups &= groups - 1;
        shader->dirtyGroupMask &= ~(1u << b);
        // The group's dirty bit is already gone here, so an out-of-range group is dropped before
        // it can index the mask or value arrays.
        if (b >= STM_CONST_MASK_GROUPS || b >= SCM_CONST_GROUPS) continue;   // no such group
        uint32_t regs = shader->dirtyRegMask[b];
        shader->dirtyRegMask[b] = 0;
        const SCM_CONST_GROUP_KRV& g = info->constGroups[b];
        if (b == kGroupA || b == kGroupB) {
            for (uint32_t k = 0; k < 16; ++k) {
                if ((regs & (1u << k)) == 0) continue;
                // These registers are copied one by one. Group 16 fills only 4 bytes of each
                // 16-byte register, so its bit 3 lands at (256 + 3) * 16 = byte 4144.
                const uint32_t base = b == kGroupA ? 256u : 272u;
                const QVRESULT r = Copy(server, copyArgs, g.values[k], (base + k) * kRegBytes,
                                        b == kGroupA ? 4u : kRegBytes, space.Cursor());
                if (r < 0 && result == QV_OK) result = r;
            }
            continue;
        }
        while (regs != 0) {
            const uint32_t c = (uint32_t)__builtin_ctz(regs);
            // Joins neighbouring dirty registers into one copy and stops at the group's end, where
            // this group's values end. Group 2 with mask 0x36 sends registers 33-34, then 36-37,
            // 32 bytes each time.
            uint32_t length = 0;
            while (c + length < 16 && (regs & (1u << (c + length)))) ++length;
            regs &= ~(((1u << length) - 1u) << c);
            const QVRESULT r = Copy(server, copyArgs, g.values[c], (16u * b + c) * kRegBytes, length * kRegBytes,
                                    space.Cursor());
            // The first failure is kept for the caller while the remaining copies still run.
            if (r < 0 && result == QV_OK) result = r;
        }
    }
    space.Close();
    if (owned && server->hCmdManager != nullptr) {
        cmAddSplitPoint(server->hCmdManager, 0);
        hwmNotify_krv(server, HWM_NOTIFY_DRAW);
    }
    return result;
}

}  // extern "C"
