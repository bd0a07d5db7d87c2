// The state manager's shader record that receives a compiled shader. The
// compiler writes it (the EU code and what the draw-time code needs of the
// I/O mappings); the server's headers include this one definition.
#pragma once

#include "scm_records.h"

// A video-memory allocation record of the state manager, kept inside the
// compiler's records: the compiler never reads or writes it (it is opaque
// storage that the server views as its own allocation record).
struct STM_VIDMEM_KRV {
    alignas(8) u8 bytes[96];
};

#define STM_SHADER_REGIMAGE_DWORDS 48u
#define STM_CONST_MASK_GROUPS      18u   // float groups 0-15, then groups 16 and 17
#define STM_CB_SLOTS               20u

struct STM_SHADER_KRV {
    SCM_SHADER_INFO_KRV* shaderInfo;   // the compiled shader
    u64* code;                         // EU words (compiler memory, words x 8 + 8 bytes)
    u32 codeSize;                      // bytes of EU code: words x 8
    u32 regCounts[5];                  // inputs, outputs, highest output slot, temporaries (vec4), highest sampler
    u32 vsFlags;                       // vertex shaders: shaderFlags
    u32 psFlags;                       // pixel shaders: shaderFlags
    u32 psFlags2;                      // pixel shaders: the word after shaderFlags
    u32 clipDistance;                  // 1: the shader writes clip or cull distances
    INPUT_MAPPING_KRV ioMap;           // vertex, hull and domain shaders: the output mapping
    INPUT_MAPPING_KRV gsIoMap;         // geometry shaders: the output mapping
    INPUT_MAPPING_KRV psIoMap;         // pixel shaders: the input mapping

    // The state manager's part; the compiler leaves it as it finds it.
    u32 regImageDwords;                // dwords of regImage in use
    u32 regImage[STM_SHADER_REGIMAGE_DWORDS];   // the stage's register packets
    u32 cbMask;                        // constant buffers (model 4 on) or constant groups used
    u32 externalGroupMask;             // groups read but not all defined by the shader
    u32 definedGroupMask;              // groups holding registers the shader defines
    u16 readMask[STM_CONST_MASK_GROUPS];
    u16 externalMask[STM_CONST_MASK_GROUPS];
    u16 definedMask[STM_CONST_MASK_GROUPS];
    u32 dirtyGroupMask;                // groups whose defined registers must be uploaded
    u16 dirtyRegMask[STM_CONST_MASK_GROUPS];
    void* instanceCache;               // instances by draw-time state block
    u32 identity;                      // identity word copied into new instances
    u32 currentIndex;                  // instance in use
    u32 indexChanged;                  // set when currentIndex changes
    u32 reservedPad1;
    STM_VIDMEM_KRV codeAllocation[2];
    void* hostBuffer[2];               // host-side copies (OS heap)
    STM_VIDMEM_KRV immAllocation;      // immediate constants
    STM_VIDMEM_KRV cbAllocation[STM_CB_SLOTS];   // constant-buffer slots
};

// Slots of regCounts.
#define STM_REGCOUNT_INPUTS    0u
#define STM_REGCOUNT_OUTPUTS   1u
#define STM_REGCOUNT_MAXSLOT   2u
#define STM_REGCOUNT_TEMPS     3u
#define STM_REGCOUNT_SAMPLER   4u
