// Shader stages of the state manager: the per-stage state (video-memory
// state allocations, constant rename buffers, block-pool registrations, the
// packets that switch the stage off and on, the draw-time state blocks), the
// register images of a compiled shader and of its draw-time instances, and
// the descriptor, code and constant uploads of a stage.
//
// The shader record STM_SHADER_KRV and the instance STM_SHADER_INSTANCE_KRV
// are the compiler's records (the compiler writes their code and counts);
// their state-manager parts hold video-memory allocations as opaque storage
// that stmVidMem_krv turns into this layer's allocation record.
#pragma once

#include <cstdint>

#include "hwm_rename.h"
#include "hwm_zlevel.h"
#include "mm_allocation.h"
#include "scm_api.h"
#include "scm_patch.h"
#include "scm_stm_shader.h"
#include "tiv2_server.h"

struct HWMARG_VIDMEMCOPY_KRV;
struct RM_SHADERRESOURCE_VIEW_KRV;

static_assert(sizeof(MM_ALLOCATION_KRV) <= sizeof(STM_VIDMEM_KRV), "allocation record fits its storage");
static_assert(alignof(MM_ALLOCATION_KRV) <= alignof(STM_VIDMEM_KRV), "allocation record alignment");

// The allocation record kept in a compiler record's opaque storage (zeroed
// storage is a record without allocation).
inline MM_ALLOCATION_KRV* stmVidMem_krv(STM_VIDMEM_KRV* v)
{
    return reinterpret_cast<MM_ALLOCATION_KRV*>(v->bytes);
}

// Shader types (high half of the version token).
#define STM_SHADER_TYPE_CS 0xFFFAu
#define STM_SHADER_TYPE_DS 0xFFFBu
#define STM_SHADER_TYPE_HS 0xFFFCu
#define STM_SHADER_TYPE_GS 0xFFFDu
#define STM_SHADER_TYPE_VS 0xFFFEu
#define STM_SHADER_TYPE_PS 0xFFFFu

// Stage-table words used by this layer (HWM_SHADER_STAGE_KRV::Value).
#define STM_STAGE_WORD_CODE_CLASS     0u    // instance code allocations
#define STM_STAGE_WORD_TSHARP_CLASS   1u    // the T# table (first state allocation)
#define STM_STAGE_WORD_SSHARP_CLASS   2u    // the S# table (second state allocation)
#define STM_STAGE_WORD_CONST_CLASS    3u    // constants: rename buffers, immediate allocations
#define STM_STAGE_WORD_BORDER_CLASS   4u    // border-colour allocations
#define STM_STAGE_WORD_VIEW_CLASS     5u    // resources of the bound views
#define STM_STAGE_WORD_BLOCK          10u   // register block of the stage
#define STM_STAGE_WORD_CONST_REG      12u   // first constant-buffer register
#define STM_STAGE_WORD_TSHARP_REG     15u
#define STM_STAGE_WORD_SSHARP_REG     16u
#define STM_STAGE_WORD_L1I_INVALIDATE 17u

// Sizes of the stage's video-memory state. The requested sizes are what the
// tables written into them need: the T# table of 128 descriptors, the S#
// table of 16 and the 256-byte immediate block.
#define STM_TSHARP_SLOTS          128u
#define STM_SSHARP_SLOTS          16u
#define STM_SHARP_BYTES           16u
#define STM_STATE_ALLOC_BYTES     (STM_TSHARP_SLOTS * STM_SHARP_BYTES)   // 2,048
#define STM_STATE2_ALLOC_BYTES    (STM_SSHARP_SLOTS * STM_SHARP_BYTES)   // 256
#define STM_IMM_ALLOC_BYTES       4608u
#define STM_IMM_BLOCK_BYTES       256u
#define STM_SMALL_ALLOC_BYTES     STM_IMM_BLOCK_BYTES
#define STM_STAGE_RENAME_BUFFERS  19u   // 18 constant slots and one more
#define STM_RENAME_ENTRY_BYTES    256u
#define STM_RENAME_ENTRIES        1024u
#define STM_STATE_REQ_FLAGS       3u
#define STM_STATE_POOL            MM_POOL_LOCAL

// Draw-time state blocks (the keys of the instance caches).
#define STM_VS_STATEBLOCK_BYTES   84u
#define STM_HS_STATEBLOCK_BYTES   4u
#define STM_DS_STATEBLOCK_BYTES   4u
#define STM_GS_STATEBLOCK_BYTES   20u
#define STM_PS_STATEBLOCK_BYTES   88u
#define STM_STATEBLOCK_DWORDS     22u
#define STM_CHANNEL_MAP_IDENTITY  0x8421u

#define STM_STAGE_PACKETS         3u    // most off or on packets of a stage
#define STM_GS_EXTRA_PACKETS      10u

// The pipeline-state record that receives each stage's packet and state-block
// pointers. The second copy of every state block lives here.
typedef struct STM_SHADER_CONTEXT_KRV {
    uint32_t* pStageBlock[HWM_STAGE_COUNT];     // the stage state's current block
    uint32_t* pContextBlock[HWM_STAGE_COUNT];   // this record's copy
    uint32_t ContextBlock[HWM_STAGE_COUNT][STM_STATEBLOCK_DWORDS];
    const STM_MASKED_PACKET_KRV* pOffPackets[HWM_STAGE_COUNT];
    const STM_MASKED_PACKET_KRV* pOnPackets[HWM_STAGE_COUNT];
    uint32_t OffDwords[HWM_STAGE_COUNT];
    uint32_t OnDwords[HWM_STAGE_COUNT];
} STM_SHADER_CONTEXT_KRV;

// One shader stage.
typedef struct STM_SHADER_STATE_KRV {
    uint32_t ShaderType;            // STM_SHADER_TYPE_*
    uint32_t Flag0;                 // 1 for VS and PS
    uint32_t Flag1;
    STM_SHADER_CONTEXT_KRV* pShaderContext;   // optional
    uint32_t* pStateBlock;          // the current block (StateBlock) or null (CS)
    uint32_t StateBlockBytes;
    uint32_t StateBlock[STM_STATEBLOCK_DWORDS];

    MM_ALLOCATION_KRV StateAllocation;    // the T# table
    uint64_t BlockPoolHandle[2];          // pool 0: the stage's blocks, and a single block
    uint32_t BlocksPerAllocation;
    uint32_t BlockEntries;
    MM_ALLOCATION_KRV SecondAllocation;   // the S# table
    MM_ALLOCATION_KRV ImmAllocation;      // client types 0x90000, 0x90001, 0x40000
    uint32_t ImmOffset[3];
    STM_RENAME_BUFFER_KRV Rename[STM_STAGE_RENAME_BUFFERS];
    uint64_t Pool1Handle[STM_STAGE_RENAME_BUFFERS];
    uint32_t Pool1HandleCount;
    MM_ALLOCATION_KRV SmallAllocation;    // the immediate block without block pools

    STM_MASKED_PACKET_KRV OffPacket[STM_STAGE_PACKETS];
    uint32_t OffDwords;
    STM_MASKED_PACKET_KRV OnPacket[STM_STAGE_PACKETS];
    uint32_t OnDwords;
    // Geometry stage: 2.0 off/on, 13.0 off/on, 15.0 off/on, 15.22 with 1-4.
    STM_MASKED_PACKET_KRV GsPacket[STM_GS_EXTRA_PACKETS];

    // Descriptors bound for the next draw.
    const RM_SHADERRESOURCE_VIEW_KRV* pView[STM_TSHARP_SLOTS];
    uint32_t TSharpDirty[STM_TSHARP_SLOTS / 32];
    uint32_t* pSampler[STM_SSHARP_SLOTS];           // first 16 bytes: the S#
    const MM_ALLOCATION_KRV* pBorderColor[STM_SSHARP_SLOTS];
    uint32_t SSharpDirty;                           // 16 bits
    uint32_t TSharpCopy[STM_TSHARP_SLOTS][4];       // null or adjusted T# of each slot
    uint32_t Nv12Sampler[2][4];                     // the pixel stage's split samplers

    // Immediate constant block (sixteen 16-byte registers).
    uint8_t ImmBlock[STM_IMM_BLOCK_BYTES];

    // The shader bound to the stage and its recompile request (the draw path
    // fills the request's keys and compiler information).
    STM_SHADER_KRV* pShader;
    SCMARG_RECOMPILESHADER_KRV RecompileArgs;

    // Geometry vertex information: linkage count + 1, mask A, mask B, the
    // last zero-count register; bit i of GsChanged set when word i changed.
    uint32_t GsVertexInfo[4];
    uint32_t GsChanged;
} STM_SHADER_STATE_KRV;

extern "C" {

// ---- Stage states ---------------------------------------------------------

// Runs the stage's InitState, then creates the allocations, rename buffers and
// block-pool registrations of the stage. The first failing allocation's
// result (what was made stays for stmDestoryShaderState_krv); else the last
// result. 0x80000008 for a null argument or a type outside 0xFFFA-0xFFFF.
QVRESULT stmInitShaderState_krv(TIV2Server_krv* server, STM_SHADER_STATE_KRV* stageState);
// Frees what stmInitShaderState_krv created; 0.
QVRESULT stmDestoryShaderState_krv(TIV2Server_krv* server, STM_SHADER_STATE_KRV* stageState);

// With VOGDW_BLOCKPOOL 0: the two stage-table registers with the addresses of
// the stage's state allocations (4 dwords). 0; 0x80000008 for bad arguments
// or a refused reference (nothing written then).
QVRESULT stmInitShaderHW_krv(TIV2Server_krv* server, STM_SHADER_STATE_KRV* stageState,
                             uint32_t** cursor);
// The initial chip state, then stmInitShaderHW_krv for the three stages.
QVRESULT stmInitHardware_krv(TIV2Server_krv* server, STM_SHADER_STATE_KRV* a,
                             STM_SHADER_STATE_KRV* b, STM_SHADER_STATE_KRV* c, uint32_t** cursor);

// ---- Register images -------------------------------------------------------

// The stage's shader image, then the instance image of the current instance.
// 0x80000008 for a record without information record or with a type outside
// the table.
QVRESULT stmGenerateShaderRegs_krv(TIV2Server_krv* server, STM_SHADER_KRV* shader);
QVRESULT stmiGenerateShaderInstanceRegs_krv(TIV2Server_krv* server,
                                            STM_SHADER_INSTANCE_KRV* instance);
// Stores the per-thread count ((spill slots + 3) / 4 + indexable size, + 32
// with a software call stack) and returns it shifted left by 9.
uint32_t stmCalcThreadSpaceSizePerThread_krv(const SCM_SHADER_INFO_KRV* info, uint32_t* count);

// Finds where a packet's header sits in an image; its index or ~0.
uint32_t stmFindImagePacket_krv(const uint32_t* image, uint32_t dwords, uint32_t header);

// ---- Constants -------------------------------------------------------------

// Copies the dirty defined constants of the shader with the copy engine into
// the destination allocation of copyArgs (group g at 256 x g; groups 16 and 17
// at registers 256 and 272). Without a cursor it reserves its own space.
// 0; 0x80000008 for bad arguments or no command space (nothing written).
QVRESULT stmUpdateDefCbImage_krv(TIV2Server_krv* server, STM_SHADER_KRV* shader,
                                 HWMARG_VIDMEMCOPY_KRV* copyArgs, uint32_t** cursor);

}  // extern "C"

// ---- What the state manager reads of the compiler's information record ----
// One place for each role, so that the compiler's layout of a word is
// followed in one spot.
inline uint32_t stmInfoType_krv(const SCM_SHADER_INFO_KRV* info) { return info->versionToken >> 16; }
inline uint32_t stmInfoModel_krv(const SCM_SHADER_INFO_KRV* info) { return (info->versionToken >> 8) & 0xFFu; }
inline uint32_t stmInfoIndexableSize_krv(const SCM_SHADER_INFO_KRV* info)
{
    return info->scratchArrayVec4 & 0x3FFFu;
}
// Hull word of the compiler: bits 0-5 input and 6-11 output control points,
// 12-13 domain (0 triangle, 1 quad, 2 isoline, 3 none), 14-16 partitioning,
// 17-19 output primitive.
inline uint32_t stmInfoCount6_krv(const SCM_SHADER_INFO_KRV* info) { return (info->hsInfo >> 6) & 0x3Fu; }
inline uint32_t stmInfoDomainByte_krv(const SCM_SHADER_INFO_KRV* info) { return (info->hsInfo >> 8) & 0xFFu; }
inline uint32_t stmInfoDomain_krv(const SCM_SHADER_INFO_KRV* info) { return (info->hsInfo >> 12) & 3u; }
inline uint32_t stmInfoPartitioning_krv(const SCM_SHADER_INFO_KRV* info) { return (info->hsInfo >> 14) & 3u; }
inline uint32_t stmInfoOutputPrimitive_krv(const SCM_SHADER_INFO_KRV* info) { return (info->hsInfo >> 17) & 3u; }
// A texture slot is used when the shader declares a resource there.
inline bool stmInfoTextureUsed_krv(const SCM_SHADER_INFO_KRV* info, uint32_t slot)
{
    return slot < SCM_RESOURCE_DECLS && info->resourceDecl[slot].dimension != 0;
}
