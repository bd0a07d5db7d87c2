// Compiler entry points: shader-object size, compile, delete, signatures, the
// version-token check, and the bookkeeping of the compile running on a thread.

#include <cstring>

#include "scm_internal.h"
#include "vog_format.h"

// Statically initialised, so it can be locked without any set-up call.
pthread_mutex_t scatchBufferMutex = PTHREAD_MUTEX_INITIALIZER;

namespace {
// One pointer per thread: compiles on different threads do not see each other, and it is null on a
// thread that has none running.
thread_local SCM_SHADER_INFO_KRV* t_activeShader = nullptr;
}  // namespace

SCM_SHADER_INFO_KRV* scmActiveShader_krv(void) { return t_activeShader; }

// Set and cleared by the compile driver on the compiling thread.
void scmSetActiveShader_krv(SCM_SHADER_INFO_KRV* shader) { t_activeShader = shader; }

// Lets code that holds no shader pointer record the failure on the running compile. The bit is
// only added here, and without an active shader the call does nothing.
void scmNoteOutOfMemory_krv(void) {
    if (t_activeShader != nullptr)
        t_activeShader->compileStatus |= SCM_STATUS_OUT_OF_MEMORY;
}

// Falls back to the thread's active shader when given null. The first stage reported is kept and
// printed, and later reports leave absentStage alone. The fixed error result can be returned
// directly by the caller.
i32 scmStageNotBuilt_krv(SCM_SHADER_INFO_KRV* shader, const char* stage) {
    if (shader == nullptr)
        shader = t_activeShader;
    if (shader != nullptr) {
        if (!(shader->compileStatus & SCM_STATUS_NOT_BUILT)) {
            shader->absentStage = stage;
            OS_PRINT(1, "scm: compile stopped: %s is not built yet\n", stage);
        }
        shader->compileStatus |= SCM_STATUS_NOT_BUILT;
    }
    return SCM_E_NOTSUPPORTED;
}

// ---------------------------------------------------------------------------
// Version tokens.
// ---------------------------------------------------------------------------
i32 scmConvertVersionToken_krv(u32 t, u32* converted) {
    static const u32 kConvertShaderTypeEncode[6] = {0xFFFF, 0xFFFE, 0xFFFD, 0xFFFC, 0xFFFB, 0xFFFA};
    // The high half is the program type and the low half the version. Types 0 to 5 index the
    // table: 0x00010041 has type 1 and version 4.1 and becomes 0xFFFE0400, so 4.1 is treated as
    // 4.0. On refusal, converted is not written.
    u32 p = t >> 16;
    if (p <= 5) {
        // DX10/11 program: bits 0-3 minor, 4-7 major version. Models 4.0, 4.1 and
        // 5.0; 5.1 (register spaces) is beyond what the compiler handles.
        u32 v = t & 0xFFFFu;
        if (v != 0x0040u && v != 0x0041u && v != 0x0050u)
            return SCM_E_NOTSUPPORTED;
        *converted = (kConvertShaderTypeEncode[p] << 16) | (v == 0x0050u ? 0x0500u : 0x0400u);
        return SCM_OK;
    }
    u32 v = t & 0xFFFFu;
    if (p == SCM_TYPE_PIXEL) {
        bool ok = (v >= 0x0100u && v <= 0x0104u) || v == 0x0200u || v == 0x0201u || v == 0x0300u;
        if (!ok)
            return SCM_E_NOTSUPPORTED;
    } else if (p == SCM_TYPE_VERTEX) {
        bool ok = v == 0x0100u || v == 0x0101u || v == 0x0200u || v == 0x0201u || v == 0x0300u;
        if (!ok)
            return SCM_E_NOTSUPPORTED;
    } else {
        return SCM_E_NOTSUPPORTED;
    }
    *converted = t;
    return SCM_OK;
}

// ---------------------------------------------------------------------------
// Entry points.
// ---------------------------------------------------------------------------
i32 scmRunCompile_krv(SCMARG_CREATESHADER_KRV* args, SCM_SHADER_INFO_KRV* shader);   // scm_pipeline_krv.cpp

// The size does not depend on the tokens. scmCreateShader_KRV clears this many bytes, so the
// caller's block must be at least that large.
extern "C" u32 scmCalcPrivateShaderSize_krv(const u32* tokens) {
    (void)tokens;
    return SCM_SHADER_INFO_SIZE;
}

extern "C" i32 scmCreateShader_KRV(SCMARG_CREATESHADER_KRV* args, SCM_SHADER_INFO_KRV* shader) {
    if (shader == nullptr || reinterpret_cast<uintptr_t>(shader) % alignof(SCM_SHADER_INFO_KRV) != 0)
        return QV_E_INVALIDARG;
    // Cleared before the remaining arguments are checked, so after a refused call the object holds
    // null pointers and can still be passed to scmDeleteShader_KRV.
    std::memset(shader, 0, SCM_SHADER_INFO_SIZE);
    if (args == nullptr || args->compilerInfo == nullptr || args->tokens == nullptr || args->tokenCount == 0) {
        OS_PRINT(1, "scm: scmCreateShader_KRV without compiler information or tokens\n");
        return QV_E_INVALIDARG;
    }
    SCM_COMPILERINFO_KRV* ci = args->compilerInfo;
    if (ci->pfnAlloc == nullptr || ci->pfnFree == nullptr || ci->pfnRealloc == nullptr) {
        OS_PRINT(1, "scm: compiler information without memory callbacks\n");
        return QV_E_INVALIDARG;
    }
    if (args->tokenCount > SCM_MAX_TOKENS) {
        OS_PRINT(1, "scm: refused token stream of %u tokens\n", args->tokenCount);
        return SCM_E_NOTSUPPORTED;
    }
    return scmRunCompile_krv(args, shader);
}

// Frees the access lists of the input map and the separately allocated blocks, then clears the
// object, so a second call finds nothing to free. A new owned pointer has to be added to the
// blocks array, because the clearing drops the last reference to it.
extern "C" i32 scmDeleteShader_KRV(SCM_COMPILERINFO_KRV* ci, SCM_SHADER_INFO_KRV* shader) {
    if (shader == nullptr)
        return SCM_OK;
    if (ci != nullptr && ci->pfnFree != nullptr) {
        for (u32 s = 0; s < SCM_IO_SLOTS; ++s) {
            for (u32 c = 0; c < 4; ++c) {
                SCM_IO_CHANNEL_KRV* e = &shader->inputMap.entry[s][c];
                SCM_IO_ACCESS_KRV* lists[2] = {e->listA, e->listB};
                for (SCM_IO_ACCESS_KRV* b : lists) {
                    while (b != nullptr) {
                        // The link is read before its node is freed.
                        SCM_IO_ACCESS_KRV* next = b->next;
                        ci->pfnFree(b);
                        b = next;
                    }
                }
                e->listA = e->listB = nullptr;
            }
        }
        void* blocks[] = {shader->patchInfo.workBuffer, shader->patchInfo.branches, shader->patcherBlock,
                          shader->branchList, shader->extraBlock,
                          shader->funcBodies, shader->funcTables, shader->interfaces, shader->smSlots,
                          shader->immConstCopy};
        for (void* b : blocks) {
            if (b != nullptr)
                ci->pfnFree(b);
        }
    }
    std::memset(shader, 0, SCM_SHADER_INFO_SIZE);
    return SCM_OK;
}

// Sets bit i for each colour index 0 to 1 and texture coordinate index 0 to 15 found in the map;
// index 3 gives 0x0008 in tcMask. Bits are added to what sig already holds, so the caller provides
// its starting value.
extern "C" i32 scmGenerateShaderSignature(TIV2_SHADER_SIGNATURE* sig, INPUT_MAPPING_KRV* map) {
    if (sig == nullptr || map == nullptr)
        return SCM_OK;
    for (u32 i = 0; i < 2; ++i) {
        u32 slot = 0, channel = 0;
        if (scmFindGroupAttribute_krv(map, &slot, &channel, SCM_USAGE_COLOR, i))
            sig->colorMask |= static_cast<u16>(1u << i);
    }
    for (u32 i = 0; i < 16; ++i) {
        u32 slot = 0, channel = 0;
        if (scmFindGroupAttribute_krv(map, &slot, &channel, SCM_USAGE_TEXCOORD, i))
            sig->tcMask |= static_cast<u16>(1u << i);
    }
    return SCM_OK;
}
