// Per-draw shader resources of a stage: texture (T#) and sampler (S#)
// descriptor uploads, instance code in video memory with the cache
// invalidations that follow it, constant-buffer slots, the execution-unit
// thread space, the draw-time recompile through the shader compiler's
// patcher, constant-usage masks, the immediate constant block, stream output,
// the geometry stage's vertex information and a diagnostic descriptor dump.
//
// Writers take the command cursor last. The descriptor updates need one;
// the others reserve their own space when given none.
#pragma once

#include <cstdint>

#include "stm_shader.h"

// Execution-unit thread-space request.
typedef struct STM_THREADSPACE_INFO_KRV {
    uint32_t BytesPerThread;        // 0: no thread space
    uint32_t Release;               // free the old allocation first
} STM_THREADSPACE_INFO_KRV;

#define STM_THREADSPACE_USAGE       47u
#define STM_THREADSPACE_POOL        2u
#define STM_CODE_POOL               6u
#define STM_CSHARP_USAGE            11u
#define STM_IMM_CB_SLOT             SCM_CB_ICB   // 15: immediate constants
#define STM_INSTANCE_CACHE_LIMIT    32u          // instances per shader (storage of 32, limit 24 reached)

// Stream output.
#define STM_SO_STREAMS              4u
#define STM_SO_BUFFERS              4u
#define STM_SO_REGISTERS            32u
#define STM_SO_MAX_DECLS            128u
#define STM_SO_GAP                  0xFFFFFFFFu

typedef struct STM_STREAMOUT_DECL_KRV {
    uint32_t Stream;                // 0-3
    uint32_t Buffer;                // 0-3
    uint32_t Register;              // output register 0-31, or STM_SO_GAP
    uint32_t ComponentMask;         // bits x, y, z, w
} STM_STREAMOUT_DECL_KRV;

typedef struct STM_STREAMOUT_INFO_KRV {
    uint32_t DeclCount;
    STM_STREAMOUT_DECL_KRV Decl[STM_SO_MAX_DECLS];
    uint32_t Stride[STM_SO_BUFFERS];            // bytes, from the caller
    uint32_t SizeWord;                          // n of the write 19.0 packet
    // Built by stmSetupSteamOutInfo_krv.
    uint32_t ComponentCount[STM_SO_BUFFERS];
    uint32_t RegisterMask[STM_SO_STREAMS];
    uint64_t EnableWord;                        // buffer bits, stream bits 20+, buffer bits 24+
    uint32_t StreamStride[STM_SO_BUFFERS];      // low 20 bits of the strides
    uint32_t PaddedStride;                      // the one buffer's padded stride (0: none)
    uint8_t RegisterPair;                       // bits 1-4
    uint16_t Table[STM_SO_STREAMS][STM_SO_REGISTERS][4];   // 16-bit entries, x y z w
    STM_MASKED_PACKET_KRV Packet164;            // masked 16.4
    STM_MASKED_PACKET_KRV Packet1522;           // masked 15.22
    uint32_t Header1913;                        // write 19.13, 4 registers
    uint32_t Header1918;                        // write 19.18, 4 registers
    uint32_t Header190;                         // write 19.0 of the tables
    uint32_t Dwords190;
} STM_STREAMOUT_INFO_KRV;

#define STM_SO_ENTRY_VALID          0x200u
#define STM_SO_APP_PADDED           59u          // application id that pads its one buffer

// Descriptor dump of the simulator register buffer.
#define STM_DUMP_AREA_BYTES         2304u
#define STM_DUMP_AREAS              5u

extern "C" {

// Cache invalidations over a range of an allocation: a header, the start
// address and start + size + 255, both patched (classes 66 and 67). 0;
// 0x80000008 for bad arguments or no command space.
QVRESULT stmInvalidateEuL1ICache_krv(TIV2Server_krv* server, const MM_ALLOCATION_KRV* allocation,
                                     uint32_t shaderType, uint32_t size, uint32_t offset, uint32_t** cursor);
QVRESULT stmInvalidateSpL2Cache_krv(TIV2Server_krv* server, const MM_ALLOCATION_KRV* allocation, uint32_t size,
                                    uint32_t offset, uint32_t** cursor);

// Descriptor tables of the stage's bound views and samplers for the slots
// the bound shader uses and that changed (cursor required). 0; 0x80000008
// for bad arguments (nothing written).
QVRESULT stmUpdateTSharp_krv(TIV2Server_krv* server, STM_SHADER_STATE_KRV* stageState, uint32_t** cursor);
QVRESULT stmUpdateSSharp_krv(TIV2Server_krv* server, STM_SHADER_STATE_KRV* stageState, uint32_t** cursor);

// Instance code: the current instance's code allocation (code bytes + 8),
// and its upload with the invalidations; the code address goes into the
// instance's register image.
QVRESULT stmCreateShaderInstanceVidMem_krv(TIV2Server_krv* server, SCM_SHADER_INFO_KRV* info);
QVRESULT stmSetVidmemCode_krv(TIV2Server_krv* server, SCM_SHADER_INFO_KRV* info, uint32_t** cursor);

// Frees the shader record's allocations and buffers and its instances, then
// has the compiler release its side. 0.
QVRESULT stmDeleteShader_krv(TIV2Server_krv* server, SCM_COMPILERINFO_KRV* compilerInfo, SCM_SHADER_INFO_KRV* info);

// Constant-buffer slots.
QVRESULT stmAllocateCSharp_krv(TIV2Server_krv* server, SCM_SHADER_INFO_KRV* info, uint32_t slot);
QVRESULT stmCreateCSharpAllocation_krv(TIV2Server_krv* server, SCM_SHADER_INFO_KRV* info);

// (Re)allocates the thread space and writes its registers; 0, the
// allocation's failure, or 0x80000008.
QVRESULT stmUpdateEupThreadSpace_krv(TIV2Server_krv* server, MM_ALLOCATION_KRV* allocation,
                                     const STM_THREADSPACE_INFO_KRV* threadSpace, uint32_t** cursor);

// The instance cache of a shader, with instance 0 made from the compiled
// code for the state block it was compiled with. 0, 0x80000002, 0x80000008.
QVRESULT stmCreateShaderInstanceCache_krv(TIV2Server_krv* server, STM_SHADER_KRV* shader, const void* stateBlock,
                                          uint32_t stateBlockBytes);
// Draw-time recompile check: 1 with a new instance to fill (handed back),
// 0 with the instance to use (handed back); 0 and no instance for bad input.
uint32_t stmNeedRecompile_krv(TIV2Server_krv* server, STM_SHADER_STATE_KRV* stageState,
                              STM_SHADER_INSTANCE_KRV** instanceOut);
// Fills a new instance through the compiler's patcher and generates its
// registers; the patcher's negative result unchanged.
QVRESULT stmRecompile_krv(TIV2Server_krv* server, STM_SHADER_STATE_KRV* stageState, STM_SHADER_INSTANCE_KRV* instance);

// Constant-usage masks of a shader (and the dirty masks of its defined
// constants). 0.
QVRESULT stmGenerateShaderInfo_krv(TIV2Server_krv* server, STM_SHADER_KRV* shader);

// Uploads the stage's immediate constant block and points register
// (word 12 + 19) of the stage at it. 0 or 0x80000008.
QVRESULT stmUpdateRecompileImmConstBuffer(TIV2Server_krv* server, STM_SHADER_STATE_KRV* stageState,
                                          uint32_t** cursor);

// Seven dwords of the drain sequence from word index (fewer from a later
// word: the sequence has seven). 0; 0x80000008 for an index past it.
QVRESULT stmDrainEuCommand_krv(TIV2Server_krv* server, uint32_t index, uint32_t** cursor);

// Builds the stream-output tables and packets of a record. 0; 0x80000008
// for a declaration outside the tables (nothing built).
QVRESULT stmSetupSteamOutInfo_krv(TIV2Server_krv* server, STM_STREAMOUT_INFO_KRV* streamOut);

// Geometry-stage vertex information from the current instance's output
// linkage; the stage's four words (GsVertexInfo), or null.
const uint32_t* stmGsUpdateVxtInfotoIMMCb_krv(TIV2Server_krv* server, STM_SHADER_STATE_KRV* stageState,
                                              const INPUT_MAPPING_KRV* linkage);

// Copies the stage's descriptors into area index of the simulator register
// buffer (only when the buffer exists; index 0 clears it first).
void stmDumpTSharpSSharp_krv(TIV2Server_krv* server, STM_SHADER_STATE_KRV* stageState, uint32_t index);

}  // extern "C"
