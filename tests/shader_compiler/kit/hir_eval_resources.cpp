// The HIR evaluator's resource queries: resinfo, bufinfo and sample_info
// read the driver's resource-information buffer (constant bank 17) from the
// run's memory model, where the EU run reads it.
//
// The buffer's elements, as the driver fills them for the program (their
// numbers from the compile's declaration records):
// - one per resource slot (a T#'s resource slot, 0 .. Nr - 1), then one per
//   UAV slot (Nr + the UAV's slot): x, y, z the sizes of level 0 and the
//   array size, as integers, w the level count;
// - one per multisample slot after those (Nr + Nu + slot; slot 0 the
//   rasterizer's, the multisample resources' from 1): x the sample count as
//   a float, y as an integer, z the zero the other channels read.
//
// What the queries mean:
// - resinfo level, resource: the resource's dimensions (x; x, y; x, y, z by
//   its declared dimension) at that level, each the level-0 size shifted
//   right by the level and at least 1; the array size as it is; the level
//   count in w. A level at or past the level count gives 0 in x, y and z.
//   Returned as floats (unsigned conversion), their reciprocals in the
//   dimensions' channels (the reciprocal form), or as integers; through
//   the resource operand's swizzle.
// - bufinfo resource: the element of the buffer as the driver holds it,
//   through the resource operand's swizzle.
// - sample_info resource (or the rasterizer): the sample count in x, as a
//   float or (the integer form) an integer, 0 in the other channels, through
//   the operand's swizzle.
#include <algorithm>
#include <cstring>

#include "kit/hir_eval_ops.h"
#include "kit/kit_memory.h"

namespace scmkit {

namespace {

constexpr uint32_t kResinfo = 189, kSampleInfo = 239, kBufinfo = 249;
constexpr uint32_t kReturnReciprocal = 1, kReturnUint = 2;

// Resource slots and UAV slots the declarations gave out.
void slotCounts(const SCM_SHADER_INFO_KRV* sh, uint32_t* nr, uint32_t* nu) {
    *nr = sh->resourceBindingNext;
    *nu = 0;
    for (const SCM_RESOURCE_DECL_KRV& d : sh->uavDecl)
        if (d.binding[0] != SCM_NONE)
            ++*nu;
}

// The element of a T# or UAV operand; false when its declaration gave it none.
bool resourceElement(const SCM_SHADER_INFO_KRV* sh, const VSSOURCE_tag& s, uint32_t* element, uint32_t* dimension) {
    uint32_t nr = 0, nu = 0;
    slotCounts(sh, &nr, &nu);
    if (s.regKind == SCM_HK_ADDR_TEXTURE && s.regNum < SCM_RESOURCE_DECLS &&
        sh->resourceDecl[s.regNum].binding[0] != SCM_NONE) {
        *element = sh->resourceDecl[s.regNum].binding[0];
        *dimension = sh->resourceDecl[s.regNum].dimension;
        return true;
    }
    if (s.regKind == SCM_HK_UAV && s.regNum < SCM_UAV_DECLS && sh->uavDecl[s.regNum].binding[0] != SCM_NONE) {
        *element = nr + sh->uavDecl[s.regNum].binding[0];
        *dimension = sh->uavDecl[s.regNum].dimension;
        return true;
    }
    return false;
}

// The dimensions a resource of that dimension code has (the channels of
// resinfo that a level shifts): buffers and one-dimensional textures 1,
// three-dimensional ones 3, the others 2.
uint32_t dimensions(uint32_t code) {
    switch (code) {
    case 1: case 2: case 7: case 11: case 12: return 1;   // buffer, 1D, 1D array, raw, structured
    case 5: return 3;                                     // 3D
    default: return 2;                                    // 2D, 2D MS, cube and their arrays
    }
}

uint32_t floatOf(uint32_t u) {
    const float f = static_cast<float>(u);
    uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}
uint32_t reciprocalOf(uint32_t u) {
    const float f = 1.0f / static_cast<float>(u);
    uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

}  // namespace

bool hirLowerResourceQuery(HirRunAccess& run, const INSTR_DESCRIPTOR* h, bool* handled) {
    const uint32_t op = h->opcode;
    *handled = op == kResinfo || op == kBufinfo || op == kSampleInfo;
    if (!*handled)
        return true;
    SCM_SHADER_INFO_KRV* sh = run.shader();
    const MirMemory* memory = run.evaluator().memory;
    if (memory == nullptr)
        return run.refuse("a resource query without a memory model");
    // The resource operand: source 1 of resinfo, source 0 of the others.
    const VSSOURCE_tag& res = h->src[op == kResinfo ? 1 : 0];
    uint32_t element = 0, dimension = 0;
    if (op == kSampleInfo) {
        uint32_t nr = 0, nu = 0;
        slotCounts(sh, &nr, &nu);
        uint32_t slot = 0;   // the rasterizer's
        if (res.regKind == SCM_HK_ADDR_TEXTURE) {
            if (res.regNum >= SCM_RESOURCE_DECLS || sh->resourceDecl[res.regNum].infoKind == 0)
                return run.refuse("sample_info of a resource without a multisample slot");
            slot = sh->resourceDecl[res.regNum].binding[1];
        } else if (res.regKind != SCM_HK_RASTERIZER) {
            return run.refuse("sample_info of register kind " + std::to_string(res.regKind));
        }
        element = nr + nu + slot;
    } else if (!resourceElement(sh, res, &element, &dimension)) {
        return run.refuse("a resource query of an undeclared resource");
    }
    uint32_t held[4];
    for (uint32_t c = 0; c < 4; ++c)
        if (!memory->read(MirMemory::kConstant, c + 4u * element + 16384u * kKitCountBank, &held[c]))
            return run.refuse("the memory does not hold the resource information");
    uint32_t value[4] = {held[0], held[1], held[2], held[3]};
    bool floatResult = false;
    if (op == kResinfo) {
        uint32_t level[4];
        if (!run.operand(h, 0, level))
            return false;
        const uint32_t dims = dimensions(dimension);
        const bool inRange = level[0] < held[3];
        for (uint32_t c = 0; c < 3; ++c) {
            if (!inRange)
                value[c] = 0;
            else if (c < dims)
                value[c] = level[0] >= 32 ? 1u : std::max(1u, held[c] >> level[0]);
        }
        if (h->resinfoReturn != kReturnUint) {
            for (uint32_t c = 0; c < 4; ++c)
                value[c] = h->resinfoReturn == kReturnReciprocal && c < dims ? reciprocalOf(value[c]) : floatOf(value[c]);
            floatResult = true;
        }
    } else if (op == kSampleInfo) {
        value[0] = h->resinfoReturn == 1 ? held[1] : held[0];
        value[1] = value[2] = value[3] = held[2];
        floatResult = h->resinfoReturn != 1;
    }
    uint32_t out[4];
    for (uint32_t c = 0; c < 4; ++c)
        out[c] = value[res.swizzle[c] & 3u];
    return run.result(h, 0, out, floatResult);
}

}  // namespace scmkit
