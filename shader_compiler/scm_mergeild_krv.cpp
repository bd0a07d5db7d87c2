// The input-load merge after register allocation: an ILD of a whole input
// vector takes over the loads of the up to three following input vectors
// that come right after it in the list and land in the physically
// following vector registers (its extra-vector count).

#include "scm_internal.h"
#include "scm_regmap.h"
#include "scm_replication.h"
#include "scm_stages.h"

namespace {

// Size of the table below. Loads of inputs numbered 32 or higher are passed over and stay as they
// are.
constexpr u32 kInputs = 32;

// The physical register of the ILD's destination, or SCM_NONE.
u32 physicalDestination(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* ild) {
    // Register numbers here count channels, four to a vector, so the low two bits of dstReg are
    // the channel.
    RESOURCE_REQ_KRV req = {};
    req.kind = SCM_MK_R;
    req.regNum = ild->dstReg;
    req.channel = ild->dstReg & 3u;
    RESOURCE_KRV out = {};
    if (scmResolveMirToLirMapping_krv(sh, &req, ild, 0, &out) == 0 || out.kind != 0)
        return SCM_NONE;
    return out.regNum;
}

u32 extraVectors(const MIR_INST_KRV* m) {
    return (m->mirFlags2 & SCM_MIRF2_GROUPREPEAT_MASK) >> SCM_MIRF2_GROUPREPEAT_SHIFT;
}

bool sameOperand(const MIR_SRC_REG& a, const MIR_SRC_REG& b) {
    return a.kind == b.kind && a.regNum == b.regNum && a.modifier == b.modifier && a.indexReg == b.indexReg &&
           a.indexOffset == b.indexOffset;
}

// Two unguarded instructions match whatever their unused reg and negate fields hold.
bool sameGuard(const MIR_INST_KRV* a, const MIR_INST_KRV* b) {
    const MIR_PRED_SLOT& p = a->pred[SCM_PRED_GUARD];
    const MIR_PRED_SLOT& q = b->pred[SCM_PRED_GUARD];
    if ((p.valid != 0) != (q.valid != 0))
        return false;
    return !p.valid || (p.reg == q.reg && p.negate == q.negate);
}

// F may load its vector as an extra vector of B: the same vertex and
// group operands, the same guard, nothing of its own.
bool joins(const MIR_INST_KRV* b, const MIR_INST_KRV* f) {
    // A branch target cannot be taken over, because deleting it would remove the place the branch
    // lands on. Members of an instruction group are left alone as well, and auxValue 3 asks for a
    // load of all four channels.
    return f->auxValue == 3u && f->dstKind == SCM_MK_R && extraVectors(f) == 0 && sameOperand(b->src[1], f->src[1]) &&
           sameOperand(b->src[2], f->src[2]) && sameGuard(b, f) && !(f->mirFlags & SCM_MIRF_BRANCH_TARGET) &&
           !(f->mirFlags & (SCM_MIRF_GROUP_NEXT | SCM_MIRF_GROUP_JOINED)) && f->dstResultMod == b->dstResultMod;
}

}  // namespace

i32 scmMergeILD_krv(SCM_SHADER_INFO_KRV* sh) {
    if (sh == nullptr || sh->compileState == nullptr)
        return SCM_OK;
    void* block = nullptr;
    // The merge only saves instructions, so without memory for the table it is skipped and the
    // compile goes on.
    if (scmAllocateCompilerMemory_krv(sh->compilerInfo, kInputs * sizeof(MIR_INST_KRV*), &block) != SCM_OK ||
        block == nullptr)
        return SCM_OK;
    MIR_INST_KRV** table = static_cast<MIR_INST_KRV**>(block);
    // Neither highest nor any is reset between blocks. They only bound the search; the entries
    // themselves are cleared for each block, so an old bound just visits empty ones.
    u32 highest = 0;
    bool any = false;
    for (u32 r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = scmGetRoutine_krv(sh, r);
        if (rt == nullptr || rt->blocks == nullptr)
            continue;
        for (u32 bi = 2; bi < rt->blockCapacity && rt->blocks[bi].used; ++bi) {
            BASIC_BLOCK* blk = &rt->blocks[bi];
            if (blk->unreachable || blk->firstMir == nullptr)
                continue;
            // Cleared per block, so a load is never merged into one from another block.
            for (u32 i = 0; i < kInputs; ++i)
                table[i] = nullptr;
            for (MIR_INST_KRV* m = blk->firstMir; m != nullptr; m = m == blk->lastMir ? nullptr : m->next) {
                if (m->opcode != EU_OP_ILD || m->dstKind != SCM_MK_R || m->src[0].kind != SCM_MK_V)
                    continue;
                const u32 input = m->src[0].regNum;
                if (input >= kInputs)
                    continue;
                // If a block loads the same input twice, the later load replaces the earlier one
                // and is the only one considered.
                table[input] = m;
                if (!any || input > highest)
                    highest = input;
                any = true;
            }
            if (!any)
                continue;
            // Groups are aligned to four inputs: g = 1 covers inputs 4 to 7 and must start with a
            // load of input 4. Consecutive loads of 5, 6 and 7 alone are not merged.
            for (u32 g = 0; 4u * g <= highest && 4u * g < kInputs; ++g) {
                MIR_INST_KRV* b = table[4u * g];
                if (b == nullptr || b->auxValue != 3u || extraVectors(b) != 0)
                    continue;
                u32 phys[4] = {0, 0, 0, 0};
                for (u32 i = 0; i < 4; ++i)
                    if (table[4u * g + i] != nullptr)
                        phys[i] = physicalDestination(sh, table[4u * g + i]);
                if (phys[0] == SCM_NONE)
                    continue;
                // Stops at the first input that does not fit, since the extra vectors must follow
                // without a gap. Each deletion brings the next candidate directly behind b, which
                // is why b->next is tested anew. With the base in physical register 8, the others
                // must be in 12, 16 and 20.
                for (u32 i = 1; i < 4; ++i) {
                    MIR_INST_KRV* f = table[4u * g + i];
                    if (f == nullptr || b == blk->lastMir || b->next != f || !joins(b, f) || phys[i] == SCM_NONE ||
                        phys[i] != phys[0] + 4u * i)
                        break;
                    // Saved before the deletion and moved to b, so that the end mark of the input
                    // loads is not lost with f.
                    const u32 endMark = f->mirFlags2 & SCM_MIRF2_ILD_END;
                    scmDeleteMirInst_krv(sh, r, blk, f);
                    table[4u * g + i] = nullptr;
                    // The base starts with no extra vectors and takes at most three, so the mask
                    // does not wrap the count.
                    const u32 count = (extraVectors(b) + 1u) & 3u;
                    b->mirFlags2 = (b->mirFlags2 & ~SCM_MIRF2_GROUPREPEAT_MASK) | (count << SCM_MIRF2_GROUPREPEAT_SHIFT);
                    b->mirFlags2 |= endMark;
                    sh->infoFlags |= SCM_INF_TABLES_STALE;
                }
            }
        }
    }
    scmFreeCompilerMemory_krv(sh->compilerInfo, table);
    return SCM_OK;
}
