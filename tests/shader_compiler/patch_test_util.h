// Test fixture of the draw-time patcher: a shader as kept from compilation
// with its instance 0, the keys and a request, and word builders.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "kit/scm_test_kit.h"
#include "scm_patch.h"

namespace scmkit {

inline u64 euOp(u32 op) { return (u64)(op & 0xFFu) << 32 | (u64)((op >> 8) & 0x1Fu) << 50; }
inline u64 fadd(u32 d, u32 a, u32 b) { return euOp(0x800) | (u64)d << 40 | a | (u64)b << 12; }
inline u64 fmad(u32 d, u32 a, u32 b, u32 c) { return euOp(0x000) | (u64)d << 40 | a | (u64)b << 12 | (u64)c << 32; }

inline std::unique_ptr<STM_SHADER_INSTANCE_KRV> newInstance() {
    std::unique_ptr<STM_SHADER_INSTANCE_KRV> p(new STM_SHADER_INSTANCE_KRV);
    memset(p.get(), 0, sizeof *p);
    return p;
}

// A shader as kept from compilation, with its instance 0 and a request.
struct Patching {
    FakeCompilerInfo fake;
    ShaderObject sh{&fake.ci};
    std::vector<u64> code;
    std::unique_ptr<STM_SHADER_INSTANCE_KRV> compiled = newInstance(), fresh = newInstance();
    STM_PS_STATEKEY_KRV psIn{}, psOut{};
    STM_VS_STATEKEY_KRV vsIn{}, vsOut{};
    STM_GS_STATEKEY_KRV gsIn{}, gsOut{};
    SCMARG_RECOMPILESHADER_KRV args{};

    explicit Patching(u32 version, std::vector<u64> words = {fadd(1, 2, 3), fadd(4, 5, 6), SCM_EU_END_WORD}) {
        fake.ci.hwVariant = SCM_HW_VARIANT_PLAIN;
        sh->compilerInfo = &fake.ci;
        sh->versionToken = version;
        sh->shaderType = version >> 16;
        sh->routineCount = 1;
        sh->tempRegCount = 6;
        setCode(std::move(words));
        sh->instance = compiled.get();
        args.compilerInfo = &fake.ci;
        args.psKeyIn = &psIn;
        args.psKeyOut = &psOut;
        args.vsKeyIn = &vsIn;
        args.vsKeyOut = &vsOut;
        args.gsKeyIn = &gsIn;
        args.gsKeyOut = &gsOut;
        args.newInstance = fresh.get();
    }
    ~Patching() {
        freeResult();
        sh->branchList = nullptr;   // the tests' branch lists are their own arrays
        sh->branchCount = 0;
    }
    void setCode(std::vector<u64> words) {
        code = std::move(words);
        compiled->code = code.data();
        compiled->codeSize = (u32)(code.size() * 8);
        sh->euWordCount = (u32)code.size();
    }
    // Runs bit 0 and the rows given; 0 or the recompile's result.
    u32 run(u32 rows) { return runMask(1u | rows); }
    u32 runMask(u32 mask) {
        sh->instance = compiled.get();
        sh->patchInfo.patchMask = mask;
        return scmRecompile_krv(&args, sh.get());
    }
    std::vector<u64> result() const {
        return std::vector<u64>(fresh->code, fresh->code + fresh->codeSize / 8);
    }
    void freeResult() {
        if (fresh->code != nullptr)
            fake.ci.pfnFree(fresh->code);
        fresh->code = nullptr;
    }
};

}  // namespace scmkit
