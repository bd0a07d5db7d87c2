// A compile context for the shader compiler's benchmarks: compiler
// information on the C heap, a shader object with its compile state and
// scratch heap, and `routines` routine records with their first block
// arrays. Header-only: each benchmark is a program of its own.
#pragma once

#include <cstdlib>
#include <cstring>

#include "scm_controlflow.h"
#include "scm_stages.h"

// Sets up enough compiler state for a benchmark to build MIR by hand and run compiler stages on
// it. The constructor ties the compiler information and the shader object together, makes the
// shader the active one, initialises it and then attaches the routine table; newInst() afterwards
// supplies instructions for those routines. The active shader is state outside the object: the
// destructor resets it to null, so contexts with overlapping lifetimes would disturb each other. A
// failed shader initialisation or an exhausted instruction supply aborts the program.
class ShaderBenchContext {
public:
    ShaderBenchContext(u32 routines, u32 estMir, u32 estDef, u32 estUse) {
        std::memset(&ci_, 0, sizeof(ci_));
        ci_.pfnAlloc = alloc;
        ci_.pfnFree = release;
        ci_.pfnRealloc = grow;
        // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding up:
        // 100 bytes would become 128.
        sh_ = static_cast<SCM_SHADER_INFO_KRV*>(std::aligned_alloc(64, (SCM_SHADER_INFO_SIZE + 63) / 64 * 64));
        std::memset(sh_, 0, SCM_SHADER_INFO_SIZE);
        sh_->versionToken = 0xFFFF0500u;
        sh_->shaderType = SCM_TYPE_PIXEL;
        sh_->compilerInfo = &ci_;
        sh_->estHirCount = 4;
        sh_->estMirCount = estMir;
        sh_->estDefCount = estDef;
        sh_->estUseCount = estUse;
        ci_.scratchHeap = scmScratchCreate_krv(64ull << 20);
        scmSetActiveShader_krv(sh_);
        if (scmInitShader_krv(&ci_, sh_) != SCM_OK)
            std::abort();
        SCM_COMPILE_STATE_KRV* s = sh_->compileState;
        void* p = nullptr;
        scmAllocateCompilerMemory_krv(&ci_, routines * sizeof(ROUTINE_KRV), &p);
        s->routines = static_cast<ROUTINE_KRV*>(p);
        s->routineCapacity = routines;
        sh_->routineCount = routines;
        // One 32-bit word for each routine; routine r's row starts at word r.
        scmAllocateCompilerMemory_krv(&ci_, routines * 4u, &p);
        s->callBits = static_cast<u32*>(p);
        for (u32 r = 0; r < routines; ++r) {
            ROUTINE_KRV* rt = &s->routines[r];
            scmAllocateCompilerMemory_krv(&ci_, SCM_INITIAL_BLOCKS * sizeof(BASIC_BLOCK), &p);
            rt->blocks = static_cast<BASIC_BLOCK*>(p);
            rt->blockCapacity = SCM_INITIAL_BLOCKS;
            rt->callers = rt->callees = -1;
            // This points into the record itself, so moving the routine array would leave it aimed
            // at the old storage.
            rt->flow = &rt->crfFlow;
            rt->label = r;
            rt->callBitsRow = s->callBits + r;
        }
    }
    ~ShaderBenchContext() {
        scmFreeCreateShaderMemory_krv(&ci_, sh_);
        scmDeinitScratchBuffer_krv(&ci_);
        scmDeleteShader_KRV(&ci_, sh_);
        scmSetActiveShader_krv(nullptr);
        // The shader's memory goes last because the calls above still take sh_.
        std::free(sh_);
    }
    // A copy would share sh_, and both destructors would free it.
    ShaderBenchContext(const ShaderBenchContext&) = delete;
    ShaderBenchContext& operator=(const ShaderBenchContext&) = delete;
    SCM_SHADER_INFO_KRV* shader() { return sh_; }

    // A fresh MIR instruction of routine r: no sources, no destination index.
    MIR_INST_KRV* newInst(u32 r, u32 opcode, u32 flow = SCM_FLOW_NONE) {
        MIR_INST_KRV* m = scmGetMirInstFromFree_krv(sh_);
        if (m == nullptr)
            std::abort();
        // Initialisation comes before the field writes so that it cannot overwrite them.
        scmInitMirInst_krv(m);
        m->opcode = opcode;
        m->instClass = flow;
        m->routineIndex = r;
        m->auxValue = 0;
        m->dstIndexReg = 0xFFFF;
        for (MIR_SRC_REG& s : m->src) {
            s.kind = SCM_MK_IMM;
            s.indexReg = 0xFFFF;
        }
        return m;
    }

private:
    static u32 alloc(u32 size, u32, void** out) {
        *out = std::calloc(1, size);
        return *out == nullptr ? 1u : 0u;
    }
    static void release(void* block) { std::free(block); }
    static u32 grow(void** array, u32* capacity, u32 growBy, u32 elementSize) {
        // realloc leaves the old block intact on failure, so the array and capacity stay valid
        // when 1 is returned. Capacity 8 grown by 4 gives 12 elements, the new ones not zeroed.
        void* p = std::realloc(*array, static_cast<size_t>(*capacity + growBy) * elementSize);
        if (p == nullptr)
            return 1;
        *array = p;
        *capacity += growBy;
        return 0;
    }

    SCM_COMPILERINFO_KRV ci_;
    SCM_SHADER_INFO_KRV* sh_ = nullptr;
};
