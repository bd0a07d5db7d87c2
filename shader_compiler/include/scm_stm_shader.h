// The state manager's shader record that receives a compiled shader. The
// compiler writes it (the EU code and what the draw-time code needs of the
// I/O mappings); the server's headers include this one definition.
#pragma once

#include "scm_records.h"

struct STM_SHADER_KRV {
    SCM_SHADER_INFO_KRV* shaderInfo;   // the compiled shader
    u64* code;                         // EU words (compiler memory, words x 8 + 8 bytes)
    u32 codeSize;                      // bytes of EU code: words x 8
    u32 regCounts[5];                  // inputs, outputs, highest output slot, temporaries (vec4), highest sampler
    u32 vsFlags;                       // vertex shaders: shaderFlags
    u32 psFlags;                       // pixel shaders: shaderFlags
    u32 psFlags2;                      // pixel shaders: the word after shaderFlags
    u32 reservedPad0;
    INPUT_MAPPING_KRV ioMap;           // vertex, hull and domain shaders: the output mapping
    INPUT_MAPPING_KRV gsIoMap;         // geometry shaders: the output mapping
    INPUT_MAPPING_KRV psIoMap;         // pixel shaders: the input mapping
};

// Slots of regCounts.
#define STM_REGCOUNT_INPUTS    0u
#define STM_REGCOUNT_OUTPUTS   1u
#define STM_REGCOUNT_MAXSLOT   2u
#define STM_REGCOUNT_TEMPS     3u
#define STM_REGCOUNT_SAMPLER   4u
