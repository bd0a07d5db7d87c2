// The pairwise conflict test of the older DAG: whether a later instruction
// must stay behind an earlier one, with the conflict type, for two
// instructions that need not share a DAG (the older scheduler's check
// between blocks). See scm_olddag.h.

#include "scm_olddag.h"
#include "scm_olddag_util.h"
#include "scm_opcodes.gen.h"

using namespace scmolddag;

namespace {

bool isAccumulate(u32 w) { return w == EU_OP_FMAC || w == EU_OP_IMAC24 || w == EU_OP_IMAC16; }

// The channels a destination writes.
bool dstHas(const MIR_INST_KRV* m, u32 reg) {
    for (u32 c = 0; c <= reps(m); ++c)
        if (dstChannel(m, c) && chanOf(m->dstReg, m->dstKind, c) == reg)
            return true;
    return false;
}

// Source s of m reads reg (channel rules of the reads).
bool srcReads(const MIR_INST_KRV* m, u32 s, u32 reg) {
    const MIR_SRC_REG& src = m->src[s];
    for (u32 c = 0; c <= reps(m); ++c) {
        bool reads;
        if (s == 2)
            reads = c == 0 || !broadcast(src);
        else
            reads = srcChannel(m, s, c) && !(s == 0 && src0Masked(m) && !((readMask(m) >> c) & 1u));
        if (reads && chanOf(src.regNum, src.kind, c) == reg)
            return true;
    }
    return false;
}

// Reader reads what writer's destination writes, through source 2, 1 or 0.
bool readsWhatWrites(const MIR_INST_KRV* writer, const MIR_INST_KRV* reader) {
    for (u32 s = 0; s < 3; ++s) {
        const MIR_SRC_REG& src = reader->src[s];
        if (!hasSrc(reader, s) || src.kind != writer->dstKind)
            continue;
        for (u32 c = 0; c <= reps(writer); ++c)
            if (dstChannel(writer, c) && srcReads(reader, s, chanOf(writer->dstReg, writer->dstKind, c)))
                return true;
    }
    return false;
}

// An ITMS of the writer's kind whose stored channels meet the writer's.
bool storeMeets(const MIR_INST_KRV* writer, const MIR_INST_KRV* store) {
    if (store->opcode != EU_OP_ITMS || store->dstKind != writer->dstKind)
        return false;
    for (u32 c = 0; c <= reps(store); ++c)
        if (dstHas(writer, chanOf(store->dstReg, store->dstKind, c)))
            return true;
    return false;
}

bool sharesChannel(const MIR_INST_KRV* a, const MIR_INST_KRV* b) {
    for (u32 c = 0; c <= reps(b); ++c)
        if (dstChannel(b, c) && dstHas(a, chanOf(b->dstReg, b->dstKind, c)))
            return true;
    return false;
}

bool readsKind0OrSrc0Kind1(const MIR_INST_KRV* m) {
    for (u32 s = 0; s < 3; ++s)
        if (hasSrc(m, s) && m->src[s].kind == SCM_MK_R)
            return true;
    return hasSrc0(m) && m->src[0].kind == SCM_MK_R_I;
}

bool predicateOf(const MIR_INST_KRV* writer, const MIR_INST_KRV* guarded) {
    return predicated(guarded) && writer->dstKind == SCM_MK_P && writer->dstReg == predReg(guarded);
}

bool writesOutputRegister(const MIR_INST_KRV* m) {
    return writesDst(m) && m->dstKind == SCM_MK_R && m->dstReg >= SCM_REG_OUTPUT_BASE;
}

bool writesIndexedOrAddress(const MIR_INST_KRV* m) {
    return writesDst(m) && (indexedDstWrite(m) || m->dstKind == SCM_MK_ADR);
}

u32 hit(u32* out, u32 type) {
    if (out != nullptr)
        *out = type;
    return 1;
}

// Shared units and plain ordering (type 3, some answers of type 1).
u32 unitRules(const MIR_INST_KRV* A, const MIR_INST_KRV* B, u32* out) {
    if (isSfu(A) && isSfu(B))
        return hit(out, SCM_CONFLICT_UNIT);
    const bool jumpOrBranch = isJump(A) || isJump(B) || isBranch(A) || isBranch(B);
    if (isEmitSet(A) && (isEmitSet(B) || B->opcode == EU_OP_SETA))
        return hit(out, SCM_CONFLICT_WAW);
    if (!isEmitSet(B))
        return jumpOrBranch ? hit(out, SCM_CONFLICT_WAW) : 0;
    return A->opcode == EU_OP_SETA || jumpOrBranch ? hit(out, SCM_CONFLICT_WAW) : 0;
}

}  // namespace

u32 scmConflictingInsts_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* A, MIR_INST_KRV* B, u32* out) {
    if (sh == nullptr || !realInst(A) || !realInst(B))
        return 0;
    const bool bNext = A->next == B;

    // Type 2: B reads what A makes.
    if (sh->compileState != nullptr && sh->compileState->ifConvert &&
        (isBranchTarget(A) || hasLabel(A) || isBranchTarget(B) || hasLabel(B)))
        return hit(out, SCM_CONFLICT_RAW);
    if (bNext && ((isMultiply(A->opcode) && B->opcode == EU_OP_FMAC) ||
                  (isCarryProducer(A->opcode) && isCarryConsumer(B->opcode))))
        return hit(out, SCM_CONFLICT_RAW);
    if (bNext && usesAddressRegister(A) && usesAddressRegister(B))
        return hit(out, SCM_CONFLICT_RAW);
    if ((A->opcode == EU_OP_ITMS && B->opcode == EU_OP_ITML) || (B->opcode == EU_OP_ITMS && bNext))
        return hit(out, SCM_CONFLICT_RAW);
    if (A->opcode == EU_OP_SETA && (usesAddressRegister(B) || B->opcode == EU_OP_SETA))
        return hit(out, SCM_CONFLICT_RAW);
    const bool plainBranch = isBranch(B) && (B->compareMode == 0 || B->compareMode == 7);
    if (writesDst(A) && !indexedDstWrite(A) && !plainBranch) {
        if (A->dstKind != SCM_MK_ADR) {
            if (readsWhatWrites(A, B) || storeMeets(A, B))
                return hit(out, SCM_CONFLICT_RAW);
            if (A->dstKind == SCM_MK_R) {
                if ((writesDst(B) && B->dstKind == SCM_MK_R_I) || (writesOutputRegister(A) && isEmitSet(B)))
                    return hit(out, SCM_CONFLICT_RAW);
            } else if (predicateOf(A, B)) {
                return hit(out, SCM_CONFLICT_RAW);
            }
        }
    } else if (A->dstKind == SCM_MK_R_I) {
        if (readsKind0OrSrc0Kind1(B))
            return hit(out, SCM_CONFLICT_RAW);
    } else if (predicateOf(A, B)) {
        return hit(out, SCM_CONFLICT_RAW);
    }
    if (B->opcode == EU_OP_BLR)
        return hit(out, SCM_CONFLICT_RAW);

    // Type 1: both write.
    if (A->opcode == EU_OP_ITMS && B->opcode == EU_OP_ITMS)
        return hit(out, SCM_CONFLICT_WAW);
    const bool aIdx = writesIndexedOrAddress(A), bIdx = writesIndexedOrAddress(B);
    if (aIdx && bIdx)
        return hit(out, SCM_CONFLICT_WAW);
    if (aIdx && writesDst(B) && B->dstKind == SCM_MK_R && scmIsMirRegInIndexRange_krv(A, B->dstReg))
        return hit(out, SCM_CONFLICT_WAW);
    if (bIdx && writesDst(A) && A->dstKind == SCM_MK_R && scmIsMirRegInIndexRange_krv(B, A->dstReg))
        return hit(out, SCM_CONFLICT_WAW);
    if (writesDst(A) && writesDst(B) && A->dstKind == B->dstKind && A->opcode != EU_OP_ITMS && sharesChannel(A, B))
        return hit(out, SCM_CONFLICT_WAW);

    // Type 0: B overwrites what A reads.
    if (bNext && isMultiply(A->opcode) && isAccumulate(B->opcode))
        return hit(out, SCM_CONFLICT_WAR);
    if (isCarryConsumer(A->opcode) && isCarryProducer(B->opcode))
        return hit(out, SCM_CONFLICT_WAR);
    if (usesAddressRegister(A) && B->opcode == EU_OP_SETA)
        return hit(out, SCM_CONFLICT_WAR);
    if (A->opcode == EU_OP_ITML && B->opcode == EU_OP_ITMS)
        return hit(out, SCM_CONFLICT_WAR);
    if (writesDst(B) && !indexedDstWrite(B)) {
        if (B->dstKind != SCM_MK_ADR) {
            if (readsWhatWrites(B, A) || storeMeets(B, A))
                return hit(out, SCM_CONFLICT_WAR);
            if (isEmitSet(A) && writesOutputRegister(B))
                return hit(out, SCM_CONFLICT_WAR);
            if (B->dstKind == SCM_MK_R) {
                if (hasSrc0(A) && A->src[0].kind == SCM_MK_R_I) {
                    if (isLong(B) || B->opcode == EU_OP_ITML)
                        B->mirFlags |= SCM_MIRF_OLD_DAG_RI;
                    return hit(out, SCM_CONFLICT_WAR);
                }
            } else if (predicateOf(B, A)) {
                return hit(out, SCM_CONFLICT_WAR);
            }
        }
    } else if (B->dstKind == SCM_MK_R_I) {
        if (readsKind0OrSrc0Kind1(A))
            return hit(out, SCM_CONFLICT_WAR);
    } else if (predicateOf(B, A)) {
        return hit(out, SCM_CONFLICT_WAR);
    }

    return unitRules(A, B, out);
}
