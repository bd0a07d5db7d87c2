// CRF register allocation: inputs and outputs mapped onto fixed registers,
// the graph of the general registers coloured with 252 colours, each web's
// register recorded with the number of registers used, and, when the
// colouring fails or the shader needs more registers than its limit, the
// spill to scratch memory (scm_crfspill_krv.cpp).

#include "scm_dfa.h"
#include "scm_ra.h"
#include "scm_regmap.h"
#include "scm_stages.h"
#include "vog_format.h"

namespace {

constexpr u32 kCrfAllocated = 0;   // raState when the allocation ends


const u32 kIndexRangeDecl = 1u << 7;   // shaderFlags (declFlags) bit 7: static output mapping, set 0
const u32 kHsPhaseDecl = 1u << 8;      // bit 8: set 1

// The count is in registers, four for a slot with at least one used channel, so two used slots
// store 8 in both fields. The break keeps a slot with several used channels from counting twice.
void countOutputRegisters(INPUT_MAPPING_KRV* map) {
    u32 count = 0;
    for (u32 s = 0; s < SCM_IO_OUTPUT_SLOTS; ++s)
        for (u32 c = 0; c < 4; ++c)
            if (map->entry[s][c].flags & SCM_IOF_USED) {
                count += 4;
                break;
            }
    map->usedSlots = count;
    map->usedChannels = (count + 3u) & ~3u;
}

// Fixed-temporaries mode: registers below 256 already name physical registers.
void fixTemporaries(SCM_SHADER_INFO_KRV* sh) {
    // Only the operand kind changes here; the number stays, so kind R register 7 becomes hardware
    // register 7 while register 256 remains a virtual one.
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    for (u32 r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = &s->routines[r];
        // Blocks are visited from index 2 up to the first unused entry.
        for (u32 b = 2; rt->blocks != nullptr && b < rt->blockCapacity && rt->blocks[b].used; ++b) {
            BASIC_BLOCK* blk = &rt->blocks[b];
            if (blk->unreachable || blk->firstMir == nullptr)
                continue;
            for (MIR_INST_KRV* m = blk->firstMir; m != nullptr; m = m == blk->lastMir ? nullptr : m->next) {
                u32 srcMask = 0, regs[3] = {0, 0, 0}, dstReg = 0, aux = 0;
                int hasDst = 0;
                // The mask and hasDst tell which operand fields this instruction really uses; the
                // others must not be retagged, whatever kind they hold.
                scmGetSingleInstRegs_krv(sh, m, &srcMask, regs, &hasDst, &dstReg, &aux);
                if (hasDst && m->dstKind == SCM_MK_R && m->dstReg < 256u)
                    m->dstKind = SCM_MK_HW_R;
                for (u32 k = 0; k < 3; ++k)
                    if ((srcMask & (1u << k)) && m->src[k].kind == SCM_MK_R && m->src[k].regNum < 256u)
                        m->src[k].kind = SCM_MK_HW_R;
            }
        }
    }
}

}  // namespace

namespace {
// Zero means no override.
u32 g_testLimit = 0;
}  // namespace

// A nonzero value replaces the computed limit for every shader type and skips the thread group
// checks; passing 0 brings the computed limit back.
void scmSetCrfLimitForTests_krv(u32 limit) { g_testLimit = limit; }

// The limit is 256 except for compute shaders, where 1536 registers are divided among the warps of
// a thread group. A group of 8 x 8 x 8 has 512 threads, thus 16 warps and a limit of 96; up to 6
// warps keep the full 256.
i32 scmRaCrfRegisterLimit_krv(SCM_SHADER_INFO_KRV* sh, u32* limit) {
    *limit = g_testLimit != 0 ? g_testLimit : 256u;
    if (g_testLimit != 0)
        return SCM_OK;
    if (scmShaderType_krv(sh) != SCM_TYPE_COMPUTE)
        return SCM_OK;
    const u64 threads = static_cast<u64>(sh->threadGroupSize[0]) * sh->threadGroupSize[1] * sh->threadGroupSize[2];
    // A product of 0, or one that does not fit, would divide by zero: refused.
    if (threads == 0 || threads > 0xFFFFFFFFull - 31u) {
        OS_PRINT(1, "scm: refused: compute thread group %u x %u x %u\n", sh->threadGroupSize[0], sh->threadGroupSize[1],
                 sh->threadGroupSize[2]);
        return SCM_E_NOTSUPPORTED;
    }
    // A partly filled warp counts as a whole one: 33 threads make 2 warps.
    const u32 warps = static_cast<u32>((threads + 31u) / 32u);
    // With 307 warps the quotient is 5, which becomes 8 and is accepted; with 308 it is 4 and the
    // shader is refused below. More than 1536 warps give 0, refused by the same test.
    u32 L = 1536u / warps;
    L = L > 256u ? 256u : (L + 3u) & ~3u;
    if (L <= 4u) {
        // No register would be left beside the four of the spill traffic.
        OS_PRINT(1, "scm: refused: %u warps leave no general registers\n", warps);
        return SCM_E_NOTSUPPORTED;
    }
    *limit = L;
    return SCM_OK;
}

// Runs analysis, I/O mapping, graph building and colouring in that order, then either records the
// colours or hands the graph to the spill. Once the graph structure g exists, every exit goes
// through scmEndAllocation_krv with it, so a new early return has to do the same.
i32 scmCrfRegisterAlloc_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr || s->routines == nullptr)
        return SCM_OK;
    i32 r = scmRaRefuseReusedNumbers_krv(sh);
    if (r < 0)
        return r;
    u32 limit = 256;
    r = scmRaCrfRegisterLimit_krv(sh, &limit);
    if (r < 0)
        return r;
    sh->nextSpillSlot = 0;
    countOutputRegisters(&sh->outputMap);
    const u32 type = scmShaderType_krv(sh);
    if (type == SCM_TYPE_HULL || type == SCM_TYPE_DOMAIN)
        countOutputRegisters(&sh->patchConstMap);
    const bool fixed = sh->funcBodyCount == 4096u;
    // This must precede the data-flow analysis, which has to see the retagged operands as hardware
    // registers.
    if (fixed)
        fixTemporaries(sh);
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    scmFreeWebsDefsUsesSpace(sh);
    scmFreeRoutineFlowSpace(sh);
    // Zero-initialised because the exits before scmRaPrepareGraph_krv already pass it on.
    COLORING_INFO_KRV g{};
    r = static_cast<i32>(scmDoCrfDataFlowAnalysis_krv(sh));
    if (r < 0)
        return scmEndAllocation_krv(sh, &g, kCrfAllocated, r);
    // The colouring reads the register of an input from this mapping and cannot place an input
    // that has none, so the mapping has to be finished first. Outputs may stay unmapped: the
    // colouring then picks a register group for them itself.
    scmStaticInputMapping_krv(sh);
    if (sh->shaderFlags & kIndexRangeDecl)
        scmStaticOutputMapping_krv(sh, 0);
    if (sh->shaderFlags & kHsPhaseDecl)
        scmStaticOutputMapping_krv(sh, 1);
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    if (s->defs->count == 0)
        return scmEndAllocation_krv(sh, &g, kCrfAllocated, r);
    r = scmRaPrepareGraph_krv(sh, &g, 1);
    if (r < 0)
        return scmEndAllocation_krv(sh, &g, kCrfAllocated, r);
    r = scmSetRegisterInterferences_krv(sh, &g);
    if (r < 0)
        return scmEndAllocation_krv(sh, &g, kCrfAllocated, r);
    scmComputeSpillCosts_krv(sh, &g);
    // The cost computation reports lack of memory through compileStatus, not through a result.
    if (sh->compileStatus & SCM_STATUS_OUT_OF_MEMORY)
        return scmEndAllocation_krv(sh, &g, kCrfAllocated, SCM_E_OUTOFMEMORY);
    // The colouring always gets 252 colours, even when the limit is lower; the limit is compared
    // with the registers used afterwards. SCM_E_COLOURING does not end the allocation here,
    // because the spill below deals with it.
    r = scmCrfRegisterColoring_krv(sh, &g, 252);
    if (r == SCM_E_OUTOFMEMORY)
        return scmEndAllocation_krv(sh, &g, kCrfAllocated, r);
    // In fixed mode the declared temporaries hold the lowest registers, so colours start above
    // them: with 3 declared, colour 0 becomes register 12. Inputs are exempt, as their colour is
    // already the mapped register.
    const u32 offset = fixed ? 4u * s->declaredTempCount : 0u;
    for (u32 i = 0; i < g.nodeCount; ++i) {
        const ADJACENCY_INFO_KRV& n = g.nodes[i];
        if (n.state & SCM_NODE_SPILL)
            continue;
        const bool input = (n.defFlags & SCM_DEF_IO_REG) && n.reg >= SCM_REG_INPUT_BASE && n.reg <= SCM_REG_INPUT_END;
        const u32 colour = n.color + (input ? 0u : offset);
        s->webs->webs[n.web].color = colour;
        u32 top = colour;
        // A range of width 3 at colour 8 fills registers 8 to 19, so the count has to reach 20.
        if (n.defFlags & SCM_DEF_INDEXED_RANGE)
            top += ((n.defFlags & SCM_DEF_WIDTH_MASK) >> SCM_DEF_WIDTH_SHIFT) * 4u - 1u;
        if (top >= sh->crfRegCount)
            sh->crfRegCount = top + 1u;
    }
    u32 K = limit < 252u ? limit : 252u;
    // The result of the spill replaces SCM_E_COLOURING. Four registers below the limit are held
    // back for the spill traffic: a limit of 96 leaves 92 colours, and the count is then set to
    // the whole limit.
    if (sh->crfRegCount > limit || r == SCM_E_COLOURING) {
        K = limit - 4u;
        r = scmNewCrfRegisterSpill_krv(sh, &g, K);
        sh->crfRegCount = limit;
    }
    if (r >= 0)
        scmRaReportColouring_krv(sh, &g, SCM_CLASS_CRF, K);
    return scmEndAllocation_krv(sh, &g, kCrfAllocated, r);
}
