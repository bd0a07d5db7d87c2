// Stage states: creation and destruction of a stage's video-memory state,
// the per-stage InitState operations of the stage table (packets and state
// blocks), and the initial registers that carry the state addresses.
#include <cstring>
#include <initializer_list>

#include "cm_space.h"
#include "hwm_blockpool.h"
#include "hwm_cmd_encode.h"
#include "mm_adapter.h"
#include "stm_chipstate.h"
#include "stm_shader.h"
#include "vog_format.h"

namespace {

// Builds, frees and announces the per-stage state records. stmInitShaderState_krv runs the stage's
// own init operation from the server's stage table, then makes the video-memory allocations and,
// depending on client type and options, rename buffers and block-pool registrations. The init
// operations fill on/off packet lists and a state block inside the record and publish pointers to
// them in the shader context. stmInitHardware_krv later writes the allocation addresses into the
// command stream, so the states must be built first. The VOGDW_BLOCKPOOL option steers creation,
// register setup and destruction alike and has to hold the same value in all three.
#define STM_LOG_ERROR(fmt, ...) \
    OS_PRINT(1u, "%s: " fmt " @ %s L%d\n", __func__, ##__VA_ARGS__, __func__, __LINE__)

bool ValidType(uint32_t type)
{
    return type >= STM_SHADER_TYPE_CS && type <= STM_SHADER_TYPE_PS;
}

// The type is turned into an index without a range check, so callers test ValidType first; a type
// below STM_SHADER_TYPE_CS would wrap to a huge index.
const HWM_SHADER_STAGE_KRV& Row(const TIV2Server_krv* server, uint32_t type)
{
    return server->Stage[type - STM_SHADER_TYPE_CS];
}

// One packet is three dwords: header, value, mask. Stages share registers, for example block 13
// register 0 holds bit 31 for VS, bit 30 for GS and bit 27 for HS, so the mask names just the bits
// that a packet may change.
STM_MASKED_PACKET_KRV Masked(uint32_t block, uint32_t reg, uint32_t value, uint32_t mask)
{
    return STM_MASKED_PACKET_KRV{hwmMaskedWriteHeader_krv(block, reg, 1), value, mask};
}

// Clients listed here get the immediate-constant allocation and may get rename buffers.
// TIV2_CLIENT_TYPE_A0000 is not among them and takes its own branch when block-pool handles are
// registered.
bool ConstantClient(uint32_t clientType)
{
    return clientType == TIV2_CLIENT_TYPE_90000 || clientType == TIV2_CLIENT_TYPE_90001 ||
           clientType == TIV2_CLIENT_TYPE_OGL;
}

// The id is a reference class from the stage table. For the two state allocations it is the same
// word that stmInitShaderHW_krv later uses to pick the reference slot.
QVRESULT Allocate(TIV2Server_krv* server, MM_ALLOCATION_KRV* target, uint32_t bytes, uint32_t id)
{
    MMARG_ALLOC_KRV request = {};
    request.Size = bytes;
    request.RequestFlags = STM_STATE_REQ_FLAGS;
    request.RequestedPool = STM_STATE_POOL;
    request.AllocationUsage = id;
    request.pTarget = target;
    return mmAlloc_krv(server, &request);
}

// Puts the stage's packet lists in place.
void SetPackets(STM_SHADER_STATE_KRV* st, std::initializer_list<STM_MASKED_PACKET_KRV> off,
                std::initializer_list<STM_MASKED_PACKET_KRV> on)
{
    // Lengths are kept in dwords, three per packet, so two packets give 6. Nothing checks the
    // lists against the array sizes; a longer list needs larger arrays in the record.
    uint32_t i = 0;
    for (const STM_MASKED_PACKET_KRV& p : off) st->OffPacket[i++] = p;
    st->OffDwords = i * 3;
    i = 0;
    for (const STM_MASKED_PACKET_KRV& p : on) st->OnPacket[i++] = p;
    st->OnDwords = i * 3;
}

// Copies the stage's source words into its current block and the shader
// context's copy, and hands the context the pointers. mapsAt: first dword of
// the sixteen channel maps of the context's copy (0: none).
void SetBlocks(STM_SHADER_STATE_KRV* st, const uint32_t* source, uint32_t bytes, uint32_t mapsAt)
{
    // Clearing the whole block first leaves zeros behind a source shorter than the block. The byte
    // count must fit the source array as well as both destination blocks.
    std::memset(st->StateBlock, 0, sizeof(st->StateBlock));
    std::memcpy(st->StateBlock, source, bytes);
    st->pStateBlock = st->StateBlock;
    st->StateBlockBytes = bytes;
    STM_SHADER_CONTEXT_KRV* ctx = st->pShaderContext;
    // Without a context the record's own block is still complete, but nothing is published. The
    // context pointer therefore has to be set before the stage's init operation runs.
    if (ctx == nullptr) return;
    const uint32_t stage = st->ShaderType - STM_SHADER_TYPE_CS;
    uint32_t* copy = ctx->ContextBlock[stage];
    std::memset(copy, 0, sizeof(ctx->ContextBlock[stage]));
    std::memcpy(copy, source, bytes);
    // Eight dwords hold sixteen 16-bit maps, two to a dword: mapsAt 4 fills dwords 4 to 11, mapsAt
    // 13 fills 13 to 20. The maps go into the context's copy alone, so it differs from StateBlock
    // there.
    if (mapsAt != 0)
        for (uint32_t d = mapsAt; d < mapsAt + 8; ++d)
            copy[d] = STM_CHANNEL_MAP_IDENTITY | (STM_CHANNEL_MAP_IDENTITY << 16);
    // The context receives pointers into the state record, not copies, so the record must stay in
    // place while the context uses them. The dword counts are copied by value, which is why
    // SetPackets has to run before SetBlocks.
    ctx->pStageBlock[stage] = st->StateBlock;
    ctx->pContextBlock[stage] = copy;
    ctx->pOffPackets[stage] = st->OffPacket;
    ctx->pOnPackets[stage] = st->OnPacket;
    ctx->OffDwords[stage] = st->OffDwords;
    ctx->OnDwords[stage] = st->OnDwords;
}

// Stamps the type into the record, so an init operation works whatever type was there before, and
// SetBlocks can derive its stage index from it.
STM_SHADER_STATE_KRV* StageOf(void* record, uint32_t type)
{
    auto* st = static_cast<STM_SHADER_STATE_KRV*>(record);
    if (st == nullptr) return nullptr;
    st->ShaderType = type;
    return st;
}

// Source words of the pixel stage's block: the first word's bit 17 is one
// of the bits that only the OpenGL-style client keeps.
constexpr uint32_t kPsSourceWord0 = 0x00020000u;

}  // namespace

extern "C" {

QVRESULT stmInitShaderVsState_krv(TIV2Server_krv* /*server*/, void* record)
{
    STM_SHADER_STATE_KRV* st = StageOf(record, STM_SHADER_TYPE_VS);
    if (st == nullptr) return QV_E_INVALIDARG;
    st->Flag0 = 1;
    st->Flag1 = 0;
    SetPackets(st, {Masked(13, 0, 0, 0x80000000u)}, {Masked(13, 0, 0x80000000u, 0x80000000u)});
    uint32_t source[STM_STATEBLOCK_DWORDS] = {};
    source[0] = 0x40u;   // the flag byte leads the block
    SetBlocks(st, source, STM_VS_STATEBLOCK_BYTES, 4);
    return QV_OK;
}

QVRESULT stmInitShaderHsState_krv(TIV2Server_krv* /*server*/, void* record)
{
    STM_SHADER_STATE_KRV* st = StageOf(record, STM_SHADER_TYPE_HS);
    if (st == nullptr) return QV_E_INVALIDARG;
    st->Flag0 = 0;
    st->Flag1 = 0;
    // Turning the hull stage on or off takes two bits in different blocks; both lists address the
    // same pair of registers.
    SetPackets(st, {Masked(13, 0, 0, 0x08000000u), Masked(20, 0, 0, 0x80000000u)},
               {Masked(13, 0, 0x08000000u, 0x08000000u), Masked(20, 0, 0x80000000u, 0x80000000u)});
    // One word: the stage's first flag word as the hull block knows it.
    const uint32_t source[1] = {1u};
    SetBlocks(st, source, STM_HS_STATEBLOCK_BYTES, 0);
    return QV_OK;
}

QVRESULT stmInitShaderDsState_krv(TIV2Server_krv* /*server*/, void* record)
{
    STM_SHADER_STATE_KRV* st = StageOf(record, STM_SHADER_TYPE_DS);
    if (st == nullptr) return QV_E_INVALIDARG;
    st->Flag0 = 0;
    st->Flag1 = 0;
    SetPackets(st, {Masked(31, 0, 0, 0x08000000u), Masked(21, 0, 0, 0x80000000u)},
               {Masked(31, 0, 0x08000000u, 0x08000000u), Masked(21, 0, 0x80000000u, 0x80000000u)});
    const uint32_t source[1] = {0u};
    SetBlocks(st, source, STM_DS_STATEBLOCK_BYTES, 0);
    return QV_OK;
}

QVRESULT stmInitShaderGsState_krv(TIV2Server_krv* /*server*/, void* record)
{
    STM_SHADER_STATE_KRV* st = StageOf(record, STM_SHADER_TYPE_GS);
    if (st == nullptr) return QV_E_INVALIDARG;
    st->Flag0 = 0;
    st->Flag1 = 0;
    // The off list has three packets (9 dwords) and the on list two (6), so the two lengths cannot
    // be assumed equal.
    SetPackets(st,
               {Masked(14, 0, 0, 0x80000000u), Masked(13, 0, 0, 0x40000000u), Masked(3, 2, 0, 0x18u)},
               {Masked(14, 0, 0x80000000u, 0x80000000u), Masked(13, 0, 0x40000000u, 0x40000000u)});
    STM_MASKED_PACKET_KRV* g = st->GsPacket;
    // Entries 0 to 5 are pairs, the even index clearing a bit and the next one setting it. Entries
    // 6 to 9 write the values 1 to 4 into the low three bits of block 15 register 22, so value n
    // sits at index 5 + n. The order is the lookup key and must be kept.
    g[0] = Masked(2, 0, 0, 2);
    g[1] = Masked(2, 0, 2, 2);
    g[2] = Masked(13, 0, 0, 0x10000000u);
    g[3] = Masked(13, 0, 0x10000000u, 0x10000000u);
    g[4] = Masked(15, 0, 0, 0x40000000u);
    g[5] = Masked(15, 0, 0x40000000u, 0x40000000u);
    for (uint32_t i = 0; i < 4; ++i) g[6 + i] = Masked(15, 22, i + 1, 7);
    const uint32_t source[5] = {};
    SetBlocks(st, source, STM_GS_STATEBLOCK_BYTES, 0);
    return QV_OK;
}

QVRESULT stmInitShaderPsState_krv(TIV2Server_krv* server, void* record)
{
    STM_SHADER_STATE_KRV* st = StageOf(record, STM_SHADER_TYPE_PS);
    // This stage reads the client type, so unlike the other init operations it refuses a null
    // server.
    if (st == nullptr || server == nullptr) return QV_E_INVALIDARG;
    st->Flag0 = 1;
    st->Flag1 = 0;
    SetPackets(st, {Masked(18, 0, 0, 0x80000000u), Masked(4, 2, 0, 0x04000000u)},
               {Masked(18, 0, 0x80000000u, 0x80000000u), Masked(4, 2, 0x04000000u, 0x04000000u)});
    uint32_t source[STM_STATEBLOCK_DWORDS] = {};
    // The low six bits are replaced by 0x20, giving 0x00020020. For clients other than OGL the
    // mask below clears bits 17 to 24, which leaves 0x00000020.
    source[0] = (kPsSourceWord0 & ~0x3Fu) | 0x20u;
    source[1] = 0x000800FFu;
    if (server->ClientType != TIV2_CLIENT_TYPE_OGL) source[0] &= ~(0xFFu << 17);
    SetBlocks(st, source, STM_PS_STATEBLOCK_BYTES, 13);
    return QV_OK;
}

// Compute has no on/off packets or state block here; stamping the type is all it does, and the
// context is not touched.
QVRESULT stmInitShaderCsState_krv(TIV2Server_krv* /*server*/, void* record)
{
    STM_SHADER_STATE_KRV* st = StageOf(record, STM_SHADER_TYPE_CS);
    if (st == nullptr) return QV_E_INVALIDARG;
    return QV_OK;
}

QVRESULT stmInitShaderState_krv(TIV2Server_krv* server, STM_SHADER_STATE_KRV* st)
{
    if (server == nullptr || st == nullptr || !ValidType(st->ShaderType)) {
        STM_LOG_ERROR("no server or stage state, or shader type 0x%x", st ? st->ShaderType : 0u);
        return QV_E_INVALIDARG;
    }
    // The caller must have set ShaderType beforehand, because it selects the table row and with it
    // the init operation and the allocation classes.
    const HWM_SHADER_STAGE_KRV& row = Row(server, st->ShaderType);
    QVRESULT r = QV_OK;
    if (row.pfnInitState != nullptr) r = row.pfnInitState(server, st);

    r = Allocate(server, &st->StateAllocation, STM_STATE_ALLOC_BYTES, row.Value[STM_STAGE_WORD_TSHARP_CLASS]);
    if (r < 0) return r;
    r = Allocate(server, &st->SecondAllocation, STM_STATE2_ALLOC_BYTES, row.Value[STM_STAGE_WORD_SSHARP_CLASS]);
    if (r < 0) return r;

    const TIV2_REGISTRYOPTIONS_KRV& o = server->RegOptions;
    const uint32_t constClass = row.Value[STM_STAGE_WORD_CONST_CLASS];
    if (ConstantClient(server->ClientType)) {
        // Either option alone is enough to create the rename buffers. stmDestoryShaderState_krv
        // mirrors this test and skips them when both are zero.
        if (o.VOGDW_D3D_ConstantRename != 0 || o.VOGDW_BLOCKPOOL != 0)
            for (STM_RENAME_BUFFER_KRV& b : st->Rename)
                stmCreateRenameBuffer_krv(server, STM_RENAME_ENTRY_BYTES, STM_RENAME_ENTRIES, constClass, &b,
                                          o.VOGDW_D3D_ConstantRename);   // results not needed
        r = Allocate(server, &st->ImmAllocation, STM_IMM_ALLOC_BYTES, constClass);
        if (r < 0) return r;
        // Start offsets of three parts in the one allocation: the first spans 4096 bytes, the
        // second 256, and the third begins at 4352.
        st->ImmOffset[0] = 0;
        st->ImmOffset[1] = 4096;
        st->ImmOffset[2] = 4352;
    }
    // With block pools off, the small allocation takes their place and creation ends here, leaving
    // the block-pool fields unwritten.
    if (o.VOGDW_BLOCKPOOL == 0)
        return Allocate(server, &st->SmallAllocation, STM_SMALL_ALLOC_BYTES, constClass);

    // Narrower than ConstantClient: the OGL client gets the 8-block, 128-entry sizes below, yet
    // still registers one pool-1 handle per rename buffer.
    const bool d3d9 = server->ClientType == TIV2_CLIENT_TYPE_90000 || server->ClientType == TIV2_CLIENT_TYPE_90001;
    if (d3d9) {
        st->BlocksPerAllocation = 1;
        st->BlockEntries = st->ShaderType == STM_SHADER_TYPE_PS ? 16 : 4;
    } else {
        st->BlocksPerAllocation = 8;
        st->BlockEntries = 128;
    }
    st->BlockPoolHandle[0] = stmRegisterBlockPool_krv(server, 0, st->BlocksPerAllocation);
    st->BlockPoolHandle[1] = stmRegisterBlockPool_krv(server, 0, 1);
    // The count restarts at zero and stays there for clients that match neither branch, so readers
    // should go by it and not by the array size.
    st->Pool1HandleCount = 0;
    if (ConstantClient(server->ClientType)) {
        for (uint32_t i = 0; i < STM_STAGE_RENAME_BUFFERS; ++i)
            st->Pool1Handle[st->Pool1HandleCount++] = stmRegisterBlockPool_krv(server, 1, 1);
    } else if (server->ClientType == TIV2_CLIENT_TYPE_A0000) {
        for (uint32_t i = 0; i < 2; ++i)
            st->Pool1Handle[st->Pool1HandleCount++] = stmRegisterBlockPool_krv(server, 1, 16);
    }
    return r;
}

QVRESULT stmDestoryShaderState_krv(TIV2Server_krv* server, STM_SHADER_STATE_KRV* st)
{
    if (server == nullptr || st == nullptr) return QV_OK;
    mmFree_krv(server, &st->StateAllocation);
    mmFree_krv(server, &st->SecondAllocation);
    mmFree_krv(server, &st->ImmAllocation);
    const TIV2_REGISTRYOPTIONS_KRV& o = server->RegOptions;
    // The small allocation exists when block pools are off. If constant renaming is off too, no
    // rename buffer was ever created and the work is done.
    if (o.VOGDW_BLOCKPOOL == 0) {
        mmFree_krv(server, &st->SmallAllocation);
        if (o.VOGDW_D3D_ConstantRename == 0) return QV_OK;
    }
    // Creation ignores rename-buffer failures, so an entry may be empty; a zero handle marks it
    // and it is skipped.
    for (STM_RENAME_BUFFER_KRV& b : st->Rename)
        if (b.Allocation.hAllocation != 0) stmDestroyRenameBuffer_krv(server, &b);
    return QV_OK;
}

QVRESULT stmInitShaderHW_krv(TIV2Server_krv* server, STM_SHADER_STATE_KRV* st, uint32_t** cursor)
{
    if (server == nullptr || st == nullptr || cursor == nullptr || *cursor == nullptr ||
        !ValidType(st->ShaderType)) {
        STM_LOG_ERROR("bad request");
        return QV_E_INVALIDARG;
    }
    // With block pools on this succeeds without writing anything, and the cursor stays where it
    // was.
    if (server->RegOptions.VOGDW_BLOCKPOOL != 0) return QV_OK;
    const HWM_SHADER_STAGE_KRV& row = Row(server, st->ShaderType);
    uint32_t* p = *cursor;
    const MM_ALLOCATION_KRV* allocs[2] = {&st->StateAllocation, &st->SecondAllocation};
    const uint32_t classes[2] = {row.Value[STM_STAGE_WORD_TSHARP_CLASS], row.Value[STM_STAGE_WORD_SSHARP_CLASS]};
    const uint32_t regs[2] = {row.Value[STM_STAGE_WORD_TSHARP_REG], row.Value[STM_STAGE_WORD_SSHARP_REG]};
    // Both allocations are checked before the first reference is added, so a missing one leaves no
    // half-made request. The class test also guards the SlotBase index used below.
    for (uint32_t i = 0; i < 2; ++i) {
        if (classes[i] >= MM_DRIVERID_COUNT || allocs[i]->hAllocation == 0) {
            STM_LOG_ERROR("stage 0x%x: state allocation %u missing", st->ShaderType, i);
            return QV_E_INVALIDARG;
        }
    }
    for (uint32_t i = 0; i < 2; ++i) {
        CMARG_ADDALLOCATION ref = {};
        ref.pAllocation = reinterpret_cast<__SvcAllocation*>((uintptr_t)allocs[i]->hAllocation);
        ref.SlotId = SlotBase[classes[i]];
        ref.TypeWord = classes[i];
        ref.Offset = 0;
        // The patch location is the address dword behind each header: p[1] for the first
        // allocation, p[3] for the second. The layout must match the loop that writes the packets.
        ref.pPatchLocation = p + 2 * i + 1;
        if (cmAddAllocation(server->hCmdManager, &ref) != QV_OK) {
            STM_LOG_ERROR("stage 0x%x: state allocation %u has no reference", st->ShaderType, i);
            return QV_E_INVALIDARG;
        }
    }
    const uint32_t block = row.Value[STM_STAGE_WORD_BLOCK];
    // Writes header, address, header, address. The cursor moves by these four dwords only after
    // both references succeeded, so a failure leaves it unchanged; the caller must provide the
    // room.
    for (uint32_t i = 0; i < 2; ++i) {
        p[2 * i] = hwmRegWriteHeader_krv(block, regs[i], 1);
        p[2 * i + 1] = allocs[i]->GpuAddress;
    }
    *cursor = p + 4;
    return QV_OK;
}

QVRESULT stmInitHardware_krv(TIV2Server_krv* server, STM_SHADER_STATE_KRV* a, STM_SHADER_STATE_KRV* b,
                             STM_SHADER_STATE_KRV* c, uint32_t** cursor)
{
    if (server == nullptr || cursor == nullptr || *cursor == nullptr) {
        STM_LOG_ERROR("no server or cursor");
        return QV_E_INVALIDARG;
    }
    // Chip state goes into the stream ahead of the stage registers.
    stmInitChipState_krv(server, cursor);
    // Stops at the first failure, and a null stage state counts as one. Words already written for
    // the chip state and earlier stages stay behind the advanced cursor.
    for (STM_SHADER_STATE_KRV* st : {a, b, c}) {
        const QVRESULT r = stmInitShaderHW_krv(server, st, cursor);
        if (r < 0) return r;
    }
    return QV_OK;
}

}  // extern "C"
