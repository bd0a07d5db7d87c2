// Draw-time recompile of a stage's shader through the compiler's patcher with
// the shader's instance cache, the constant-usage masks, the immediate
// constant block, stream output and the geometry stage's vertex information.
#include <cstring>

#include "cm_space.h"
#include "hwm_blockpool.h"
#include "hwm_copy.h"
#include "hwm_waitstation.h"
#include "mm_slotbase.h"
#include "mm_adapter.h"
#include "stm_shader_desc.h"
#include "utl_instcache.h"
#include "vog_format.h"

namespace {

#define STM_LOG_ERROR(fmt, ...) \
    OS_PRINT(1u, "%s: " fmt " @ %s L%d\n", __func__, ##__VA_ARGS__, __func__, __LINE__)

constexpr uint32_t kCacheBuckets = 32;
// Added both to the stage's constant register and to SlotBase, so the register write and its
// allocation reference in stmUpdateRecompileImmConstBuffer name the same slot.
constexpr uint32_t kImmSlot = 19;

// The pointer holds only until the cache's storage moves, which a lookup can cause, so code that
// has looked up again fetches its instances anew by index.
STM_SHADER_INSTANCE_KRV* Instance(void* cache, uint32_t index)
{
    return static_cast<STM_SHADER_INSTANCE_KRV*>(utlGetInstance(cache, index));
}

// Blocks the compiler handed out go back through its own callback. A null block, compiler record
// or callback makes this a no-op.
void FreeThrough(SCM_COMPILERINFO_KRV* ci, void* block)
{
    if (block != nullptr && ci != nullptr && ci->pfnFree != nullptr) ci->pfnFree(block);
}

// Every instance but the compiled one.
void DropInstances(TIV2Server_krv* server, STM_SHADER_KRV* shader, SCM_COMPILERINFO_KRV* ci)
{
    auto* cache = static_cast<UTIL_INSTANCE_CACHE*>(shader->instanceCache);
    // Runs from slotCapacity - 1 down to 1: a capacity of 4 visits 3, 2 and 1. Slot 0 must stay,
    // because its code pointer is the shader's own, not a block of the instance.
    for (uint32_t i = cache->slotCapacity; i-- > 1;) {
        STM_SHADER_INSTANCE_KRV* inst = Instance(cache, i);
        if (inst == nullptr || utlGetInstanceUniqueId(cache, i) == 0xFFFFFFFFu) continue;
        // Everything the instance owns is released before utlDeleteInstance, since the entry
        // itself holds the only pointers used to reach it.
        FreeThrough(ci, inst->code);
        inst->code = nullptr;
        mmFree_krv(server, stmVidMem_krv(&inst->codeAllocation));
        FreeThrough(ci, inst->secondBuffer);
        inst->secondBuffer = nullptr;
        utlDeleteInstance(cache, i, 0);
    }
    // The current instance was among those dropped, so the shader falls back to the compiled one
    // and flags the switch.
    if (shader->currentIndex != 0) {
        shader->currentIndex = 0;
        shader->indexChanged = 1;
    }
}

bool Usable(const STM_SHADER_STATE_KRV* st)
{
    return st != nullptr && st->pShader != nullptr && st->pShader->shaderInfo != nullptr &&
           st->pShader->instanceCache != nullptr && st->pStateBlock != nullptr;
}

uint32_t BitOf(uint32_t v, uint32_t b) { return (v >> b) & 1u; }

}  // namespace

extern "C" {

// Enters the compiled shader as the cache's first instance, keyed by the given state block. The
// shader takes the cache only once that instance is filled in, so a failure leaves the shader
// unchanged.
QVRESULT stmCreateShaderInstanceCache_krv(TIV2Server_krv* /*server*/, STM_SHADER_KRV* shader, const void* stateBlock,
                                          uint32_t stateBlockBytes)
{
    if (shader == nullptr || shader->shaderInfo == nullptr || stateBlock == nullptr || stateBlockBytes == 0 ||
        shader->instanceCache != nullptr) {
        STM_LOG_ERROR("no shader or state block, or the shader has its cache");
        return QV_E_INVALIDARG;
    }
    // The cache answers "full" only when its storage (a power of two) is full
    // and holds its limit: storage for STM_INSTANCE_CACHE_LIMIT from the start.
    void* cache = utlCreateInstanceCache(sizeof(STM_SHADER_INSTANCE_KRV), stateBlockBytes, kCacheBuckets,
                                         STM_INSTANCE_CACHE_LIMIT,
                                         UTL_INSTCACHE_REPORT_FULL | UTL_INSTCACHE_LIMIT_24);
    if (cache == nullptr) return QV_E_OUTOFMEMORY;
    uint32_t index = 0;
    const uint32_t res = utlLookupInstance(cache, stateBlock, &index);
    utlReleaseInstance(cache, index);
    STM_SHADER_INSTANCE_KRV* inst = res == UTL_INSTANCE_CREATED ? Instance(cache, index) : nullptr;
    // The other functions take slot 0 to be the compiled instance, so a first entry anywhere else
    // counts as a failure.
    if (inst == nullptr || index != 0) {
        utlDestroyInstanceCache(cache);
        return QV_E_OUTOFMEMORY;
    }
    SCM_SHADER_INFO_KRV* info = shader->shaderInfo;
    std::memset(inst, 0, sizeof(*inst));
    // Shared with the shader, not copied. This is why DropInstances must not free slot 0.
    inst->code = shader->code;
    inst->codeSize = shader->codeSize;
    inst->inputSize = shader->regCounts[STM_REGCOUNT_INPUTS];
    inst->outputSize = shader->regCounts[STM_REGCOUNT_OUTPUTS];
    inst->lastOutputGroup = shader->regCounts[STM_REGCOUNT_MAXSLOT];
    inst->regGroups = shader->regCounts[STM_REGCOUNT_TEMPS];
    inst->maxSamplerSlot = shader->regCounts[STM_REGCOUNT_SAMPLER];
    inst->outputMap = stmInfoType_krv(info) == STM_SHADER_TYPE_GS ? shader->gsIoMap : shader->ioMap;
    inst->inputMap = shader->psIoMap;
    inst->psFlags = shader->psFlags;
    inst->shaderInfo = info;
    inst->identity = shader->identity;
    inst->uniqueId = utlGetInstanceUniqueId(cache, 0);
    shader->instanceCache = cache;
    shader->currentIndex = 0;
    info->instance = inst;
    return QV_OK;
}

// Returns 1 when *out is a new, zeroed instance that stmRecompile_krv has yet to fill. Returns 0
// when *out can be used as it is, or is null because the request was refused.
uint32_t stmNeedRecompile_krv(TIV2Server_krv* server, STM_SHADER_STATE_KRV* st, STM_SHADER_INSTANCE_KRV** out)
{
    if (out != nullptr) *out = nullptr;
    if (server == nullptr || !Usable(st) || out == nullptr) {
        STM_LOG_ERROR("no stage with a shader, its instances and a state block");
        return 0;
    }
    STM_SHADER_KRV* shader = st->pShader;
    SCM_SHADER_INFO_KRV* info = shader->shaderInfo;
    void* cache = shader->instanceCache;
    // The question is put against the compiled instance, not against whichever one the last draw
    // chose. If no recompile is needed, index stays 0 and that instance is used.
    info->instance = Instance(cache, 0);
    uint32_t index = 0;
    if (scmNeedRecompile_krv(&st->RecompileArgs, info) != 0) {
        uint32_t res = utlLookupInstance(cache, st->pStateBlock, &index);
        utlReleaseInstance(cache, index);
        // A full cache is emptied down to the compiled instance and the lookup is tried once more.
        // Instance pointers taken before this point may be dead afterwards.
        if (res == UTL_INSTANCE_FULL) {
            DropInstances(server, shader, st->RecompileArgs.compilerInfo);
            res = utlLookupInstance(cache, st->pStateBlock, &index);
            utlReleaseInstance(cache, index);
        }
        info->instance = Instance(cache, 0);   // the storage may have moved
        if (res == UTL_INSTANCE_CREATED) {
            STM_SHADER_INSTANCE_KRV* inst = Instance(cache, index);
            std::memset(inst, 0, sizeof(*inst));
            inst->identity = shader->identity;
            inst->uniqueId = utlGetInstanceUniqueId(cache, index);
            inst->shaderInfo = info;
            shader->currentIndex = index;
            shader->indexChanged = 1;
            *out = inst;
            return 1;
        }
        if (res != UTL_INSTANCE_FOUND) index = 0;   // no room even now: the compiled instance
    }
    info->instance = Instance(cache, index);
    // Flagged only on a real change: going from 3 to 0 sets indexChanged, staying on 3 does not.
    // The flag is not cleared here, so an earlier change stays visible.
    if (index != shader->currentIndex) {
        shader->currentIndex = index;
        shader->indexChanged = 1;
    }
    *out = info->instance;
    return 0;
}

// Expects an instance such as stmNeedRecompile_krv hands out with a result of 1. It stores the
// state block as the instance's key, has the compiler build the code, then rebuilds the instance's
// register image.
QVRESULT stmRecompile_krv(TIV2Server_krv* server, STM_SHADER_STATE_KRV* st, STM_SHADER_INSTANCE_KRV* instance)
{
    if (server == nullptr || !Usable(st) || instance == nullptr) {
        STM_LOG_ERROR("no stage with a shader and its instances, or no instance");
        return QV_E_INVALIDARG;
    }
    SCM_SHADER_INFO_KRV* info = st->pShader->shaderInfo;
    // The compiler sees the compiled instance through info and receives the target separately, as
    // newInstance.
    info->instance = Instance(st->pShader->instanceCache, 0);
    instance->shaderInfo = info;
    const uint32_t type = stmInfoType_krv(info);
    const uint32_t bytes = st->StateBlockBytes;
    void* to = type == STM_SHADER_TYPE_VS   ? (void*)&instance->vsKey
               : type == STM_SHADER_TYPE_GS ? (void*)&instance->gsKey
               : type == STM_SHADER_TYPE_PS ? (void*)&instance->psKey
                                            : (void*)&instance->hsKey;
    // Must pick the same key as the choice above, as it bounds the copy. A longer state block is
    // cut to the key's size; a shorter one leaves the rest of the key as it was.
    const uint32_t room = type == STM_SHADER_TYPE_VS   ? sizeof(instance->vsKey)
                          : type == STM_SHADER_TYPE_GS ? sizeof(instance->gsKey)
                          : type == STM_SHADER_TYPE_PS ? sizeof(instance->psKey)
                                                       : sizeof(instance->hsKey);
    std::memcpy(to, st->pStateBlock, bytes < room ? bytes : room);
    st->RecompileArgs.newInstance = instance;
    const QVRESULT r = (QVRESULT)scmRecompile_krv(&st->RecompileArgs, info);
    // On failure codeDirty stays untouched and the register image is not rebuilt.
    if (r < 0) return r;
    instance->codeDirty = 1;
    return stmiGenerateShaderInstanceRegs_krv(server, instance);
}

// From model 4 on, cbMask has one bit per flagged constant buffer record. Below that, constants
// are tracked as groups of 16 registers and cbMask has one bit per group that is read.
QVRESULT stmGenerateShaderInfo_krv(TIV2Server_krv* /*server*/, STM_SHADER_KRV* shader)
{
    if (shader == nullptr || shader->shaderInfo == nullptr) {
        STM_LOG_ERROR("no shader");
        return QV_E_INVALIDARG;
    }
    const SCM_SHADER_INFO_KRV* info = shader->shaderInfo;
    if (stmInfoModel_krv(info) >= 4) {
        shader->cbMask = 0;
        for (uint32_t i = 0; i < STM_CB_SLOTS && i < SCM_CB_RECORDS; ++i)
            if (info->cbRecords[i].flags & 1u) shader->cbMask |= 1u << i;
        return QV_OK;
    }
    shader->externalGroupMask = shader->definedGroupMask = 0;
    for (uint32_t g = 0; g < STM_CONST_MASK_GROUPS && g < SCM_CONST_GROUPS; ++g) {
        const SCM_CONST_GROUP_KRV& grp = info->constGroups[g];
        uint16_t read = 0, external = 0, defined = 0;
        for (uint32_t r = 0; r < 16; ++r) {
            // Each mask word covers eight registers with four component bits apiece: register 10
            // is in word 1, bits 8 to 11. One set component marks the whole register.
            const uint32_t used = (grp.usedMask[r / 8] >> ((r % 8) * 4)) & 0xFu;
            const uint32_t def = (grp.definedMask[r / 8] >> ((r % 8) * 4)) & 0xFu;
            if (used == 0) continue;
            read |= (uint16_t)(1u << r);
            // A register that is read lands in exactly one of the two masks, so external and
            // defined together equal read. A definition that nothing reads was skipped above.
            if (def == 0) external |= (uint16_t)(1u << r);
            else defined |= (uint16_t)(1u << r);
        }
        shader->readMask[g] = read;
        shader->externalMask[g] = external;
        shader->definedMask[g] = defined;
        // Registers the shader defines itself start out dirty; the external ones do not.
        shader->dirtyRegMask[g] = defined;
        if (external) shader->externalGroupMask |= 1u << g;
        if (defined) shader->definedGroupMask |= 1u << g;
    }
    shader->cbMask = shader->externalGroupMask | shader->definedGroupMask;
    shader->dirtyGroupMask = shader->definedGroupMask;
    return QV_OK;
}

// Puts the stage's immediate block in GPU memory and points the stage's constant slot at it. The
// cursor may be null, but a cursor that is given must point at a command position.
QVRESULT stmUpdateRecompileImmConstBuffer(TIV2Server_krv* server, STM_SHADER_STATE_KRV* st, uint32_t** cursor)
{
    if (server == nullptr || st == nullptr || st->ShaderType < STM_SHADER_TYPE_CS ||
        st->ShaderType > STM_SHADER_TYPE_PS || (cursor != nullptr && *cursor == nullptr)) {
        STM_LOG_ERROR("bad request");
        return QV_E_INVALIDARG;
    }
    const HWM_SHADER_STAGE_KRV& row = server->Stage[st->ShaderType - STM_SHADER_TYPE_CS];
    HwmiSpace_krv space(server);
    if (space.Open(cursor, HWM_CE_RESERVE_COPY + STM_IMM_BLOCK_BYTES / 4 + 16, 4, 8) != QV_OK) {
        STM_LOG_ERROR("no command space");
        return QV_E_INVALIDARG;
    }
    MM_ALLOCATION_KRV* target = &st->SmallAllocation;
    uint32_t offset = 0;
    QVRESULT r = QV_OK;
    HWMARG_VIDMEMCOPY_KRV copy = {};
    copy.Buffer.pSrcHostData = st->ImmBlock;
    copy.Buffer.SrcFlags = HWM_DESC_HOST;
    copy.Buffer.SizeInBits = STM_IMM_BLOCK_BYTES * 8;
    if (server->RegOptions.VOGDW_BLOCKPOOL != 0) {
        STM_BLOCKPOOL_KRV& pool = server->BlockPool[1];
        const uint32_t block = st->Pool1HandleCount != 0
                                   ? stmGetNextBlockIdx_krv(server, 1, (uint32_t)st->Pool1Handle[0], 1)
                                   : STM_BLOCKPOOL_NONE;
        if (block == STM_BLOCKPOOL_NONE) {
            STM_LOG_ERROR("no block of pool 1");
            return QV_E_INVALIDARG;
        }
        target = &pool.Allocation;
        offset = block * STM_BLOCKPOOL_BLOCK_BYTES;
        // A mapped pool is written by the CPU at once, so this path puts no copy into the command
        // stream.
        if (pool.Locked && pool.pCpu != nullptr) {
            std::memcpy(static_cast<uint8_t*>(pool.pCpu) + offset, st->ImmBlock, STM_IMM_BLOCK_BYTES);
        } else {
            copy.Buffer.pDstAllocation = target;
            // Widened before the multiplication: a byte offset of 0x20000000 times 8 would wrap to
            // 0 in 32 bits.
            copy.Buffer.DstBitOffset = (uint64_t)offset * 8u;
            r = hwmVidMemCopy_krv(server, &copy, space.Cursor());
        }
    } else {
        if (target->hAllocation == 0) {
            STM_LOG_ERROR("stage without its immediate allocation");
            return QV_E_INVALIDARG;
        }
        copy.Buffer.pDstAllocation = target;
        r = hwmVidMemCopy_krv(server, &copy, space.Cursor());
        // The allocation is rewritten in place, so the cached lines are invalidated, and only
        // after the copy that replaces their contents.
        if (r == QV_OK) r = stmInvalidateSpL2Cache_krv(server, target, STM_IMM_BLOCK_BYTES, 0, space.Cursor());
    }
    if (r < 0) return r;
    const uint32_t cls = row.Value[STM_STAGE_WORD_CONST_CLASS];
    // Read again here because the copy and the invalidation take the cursor and may have advanced
    // it.
    uint32_t* p = *space.Cursor();
    p[0] = hwmRegWriteHeader_krv(row.Value[STM_STAGE_WORD_BLOCK], (row.Value[STM_STAGE_WORD_CONST_REG] + kImmSlot) & 0xFFu,
                                 1);
    p[1] = target->GpuAddress + offset;
    if (cls < MM_DRIVERID_COUNT) {
        CMARG_ADDALLOCATION ref = {};
        ref.pAllocation = reinterpret_cast<__SvcAllocation*>((uintptr_t)target->hAllocation);
        ref.SlotId = SlotBase[cls] + kImmSlot;
        ref.TypeWord = cls;
        ref.Offset = offset;
        // Has to be the address dword of the packet just written, not its header, as this is the
        // word the reference refers to.
        ref.pPatchLocation = p + 1;
        if (cmAddAllocation(server->hCmdManager, &ref) != QV_OK) STM_LOG_ERROR("reference refused");
    }
    *space.Cursor() = p + 2;
    return QV_OK;
}

// Turns the declarations into the table, masks, strides and packet headers of stream output. The
// server may be null; it is needed only for the padding case.
QVRESULT stmSetupSteamOutInfo_krv(TIV2Server_krv* server, STM_STREAMOUT_INFO_KRV* so)
{
    if (so == nullptr || so->DeclCount > STM_SO_MAX_DECLS) {
        STM_LOG_ERROR("no stream-output record, or too many declarations");
        return QV_E_INVALIDARG;
    }
    // All declarations are checked before anything is written, so a refused record keeps its old
    // contents and the table indices below stay in range.
    for (uint32_t i = 0; i < so->DeclCount; ++i) {
        const STM_STREAMOUT_DECL_KRV& d = so->Decl[i];
        if (d.Stream >= STM_SO_STREAMS || d.Buffer >= STM_SO_BUFFERS ||
            (d.Register != STM_SO_GAP && d.Register >= STM_SO_REGISTERS)) {
            STM_LOG_ERROR("declaration %u outside the tables", i);
            return QV_E_INVALIDARG;
        }
    }
    // 1. Packets and strides.
    std::memset(so->ComponentCount, 0, sizeof(so->ComponentCount));
    std::memset(so->RegisterMask, 0, sizeof(so->RegisterMask));
    std::memset(so->Table, 0, sizeof(so->Table));
    so->EnableWord = 0;
    so->PaddedStride = 0;
    so->Packet164 = STM_MASKED_PACKET_KRV{0x31004010u, 0, 0};
    so->Packet1522 = STM_MASKED_PACKET_KRV{0x31003C58u, 0, 0};
    so->Header1913 = 0x30034C34u;
    so->Header1918 = 0x30034C48u;
    // SizeWord 0 gives 64 words, a count field of 63 and Dwords190 of 86. The field has 8 bits, so
    // SizeWord 3 with 256 words is the largest that fits.
    const uint32_t words = (so->SizeWord + 1u) * 64u;
    so->Header190 = hwmRegWriteHeader_krv(19, 0, 1) | (((words - 1u) & 0xFFu) << 16);
    so->Dwords190 = words + 22u;
    for (uint32_t b = 0; b < STM_SO_BUFFERS; ++b) so->StreamStride[b] = so->Stride[b] & 0xFFFFFu;

    // 2. The entries.
    uint32_t buffersUsed = 0;
    uint32_t lastRegister = 0;
    for (uint32_t i = 0; i < so->DeclCount; ++i) {
        const STM_STREAMOUT_DECL_KRV& d = so->Decl[i];
        // Buffer 1 with stream 0 sets bits 1, 20 and 25.
        so->EnableWord |= (1ull << d.Buffer) | (1ull << (20 + d.Stream)) | (1ull << (24 + d.Buffer));
        buffersUsed |= 1u << d.Buffer;
        // A gap moves the buffer's write position by its component count but makes no table entry:
        // a mask of 0x3 skips two components.
        if (d.Register == STM_SO_GAP) {
            so->ComponentCount[d.Buffer] += (uint32_t)__builtin_popcount(d.ComponentMask & 0xFu);
            continue;
        }
        for (uint32_t c = 0; c < 4; ++c) {
            if ((d.ComponentMask & (1u << c)) == 0) continue;
            // The running count is the component's offset in its buffer, so the order of
            // declarations fixes the layout. The third component of buffer 1 gets 2 | 0x80, plus
            // the valid flag.
            so->Table[d.Stream][d.Register][c] =
                (uint16_t)((so->ComponentCount[d.Buffer] & 0x7Fu) | (d.Buffer << 7) | STM_SO_ENTRY_VALID);
            so->RegisterMask[d.Stream] |= 1u << d.Register;
            ++so->ComponentCount[d.Buffer];
        }
        if (d.Register > lastRegister) lastRegister = d.Register;
    }

    // 4. One application pads its single buffer to whole groups of eight.
    if (server != nullptr && so->DeclCount != 0 && hwmGetAppId_krv(server) == STM_SO_APP_PADDED &&
        server->pHWInfo != nullptr && server->pHWInfo->ChipId == HWM_CHIP_ID_TRB001 &&
        __builtin_popcount(buffersUsed) == 1) {
        const uint32_t b = (uint32_t)__builtin_ctz(buffersUsed);
        uint32_t count = so->ComponentCount[b];
        // With 6 components and last register 2, register 3 gets two entries at offsets 6 and 7.
        // The count becomes 8 and the stride 32 bytes. Starting past lastRegister keeps declared
        // entries from being overwritten.
        if (count % 8 != 0) {
            uint32_t reg = lastRegister + 1, comp = 0;
            while (count % 8 != 0 && reg < STM_SO_REGISTERS) {
                so->Table[0][reg][comp] = (uint16_t)((count & 0x7Fu) | (b << 7) | STM_SO_ENTRY_VALID);
                so->RegisterMask[0] |= 1u << reg;
                ++count;
                if (++comp == 4) {
                    comp = 0;
                    ++reg;
                }
            }
            so->ComponentCount[b] = count;
            so->StreamStride[b] = (count * 4u) & 0xFFFFFu;
            so->PaddedStride = count * 4u;
        }
    }

    // 3. The register-pair field from the highest register of any stream.
    uint32_t all = 0;
    for (uint32_t s = 0; s < STM_SO_STREAMS; ++s) all |= so->RegisterMask[s];
    // __builtin_clz is undefined for 0, hence the separate case for no registers.
    const uint32_t highest = all != 0 ? 31u - (uint32_t)__builtin_clz(all) : 0u;
    // Highest register 5 gives 2, then 3, then 4, stored as 8. Highest register 31 reaches 16,
    // which the four-bit field turns into 0.
    so->RegisterPair = (uint8_t)(((((highest >> 1) | 1u) + 1u) & 0xFu) << 1);
    return QV_OK;
}

// Returns the stage's own four words, not a copy, or null on a bad request. GsChanged collects one
// bit per word that changed.
const uint32_t* stmGsUpdateVxtInfotoIMMCb_krv(TIV2Server_krv* server, STM_SHADER_STATE_KRV* st,
                                              const INPUT_MAPPING_KRV* linkage)
{
    if (server == nullptr || st == nullptr || linkage == nullptr) {
        STM_LOG_ERROR("no server, stage or linkage");
        return nullptr;
    }
    const uint32_t type = st->pShader != nullptr && st->pShader->shaderInfo != nullptr
                              ? stmInfoType_krv(st->pShader->shaderInfo)
                              : st->ShaderType;
    const bool d3d9 = server->ClientType == TIV2_CLIENT_TYPE_90000 || server->ClientType == TIV2_CLIENT_TYPE_90001;
    // For these clients the words are derived from a vertex shader's linkage alone; other stage
    // types get the stored words back unchanged.
    if (!d3d9 && type != STM_SHADER_TYPE_VS) return st->GsVertexInfo;
    uint32_t maskA = 0, maskB = 0, lastZero = 0;
    for (uint32_t r = 0; r < 16; ++r) {
        bool any = false, zero = false, lacks4 = false, has7 = false;
        for (uint32_t c = 0; c < 4; ++c) {
            const SCM_IO_CHANNEL_KRV& e = linkage->entry[r][c];
            if ((e.flags & 1u) == 0) continue;
            any = true;
            if (e.usageIndex == 0) zero = true;
            if (!BitOf(e.flags, 4)) lacks4 = true;
            if (BitOf(e.flags, 7)) has7 = true;
        }
        if (!any) continue;
        // The first matching case wins, so a register enters at most one mask. A channel with
        // usage index 0 keeps its register out of both, and the highest such register is the one
        // remembered.
        if (zero) lastZero = r;
        else if (lacks4) maskA |= 1u << r;
        else if (has7) maskB |= 1u << r;
    }
    // The first word counts groups of four, plus one: 10 used channels give 3, and so do 8.
    const uint32_t words[4] = {linkage->usedChannels / 4u + 1u, maskA, maskB, lastZero};
    for (uint32_t i = 0; i < 4; ++i) {
        // Bits are added and not cleared here, so a change that has not been consumed survives a
        // later call with equal words.
        if (st->GsVertexInfo[i] != words[i]) {
            st->GsVertexInfo[i] = words[i];
            st->GsChanged |= 1u << i;
        }
    }
    return st->GsVertexInfo;
}

}  // extern "C"
