// The MIR peephole: constant reassociation, then two rules per instruction.
// A small integer a MOVIMM loads becomes the immediate operand of the
// integer instructions after it that read it; a shift by an immediate moves
// into the source-0 shift field (srcSwapped) of the add and bit-logic
// instructions after it that read its result, which then read the
// unshifted value.

#include "scm_hiropt.h"
#include "scm_internal.h"
#include "scm_operand_patch.h"
#include "scm_redundancy.h"
#include "scm_regmap.h"
#include "scm_replication.h"
#include "scm_ssa.h"
#include "scm_stages.h"

namespace {

u32 lo16(u32 op) { return scmEuOp16(op); }
// The low two bits of a register number pick its channel, and stepping wraps inside that group of
// four: r = 7 with k = 1 gives 4, not 8.
u32 channelStep(u32 r, u32 k) { return (r & ~3u) + ((r + k) & 3u); }
// Returned in place of a register number when the unshifted value cannot be kept; shiftRule gives
// up its walk on it.
constexpr u32 kAbort = 0xFFFFFFFFu;

bool guarded(const MIR_INST_KRV* m) { return m->pred[SCM_PRED_GUARD].valid != 0; }
bool pinned(const MIR_INST_KRV* m) { return (m->mirFlags & SCM_MIRF(23)) != 0; }

// Relies on the SCM_FLOW_ values being ordered from CALL to RET; a class between the two, and RET
// itself, counts as a call.
bool isCall(const MIR_INST_KRV* m) { return m->instClass >= SCM_FLOW_CALL && m->instClass <= SCM_FLOW_RET; }

// J redefines register r of kind t. An element-indexed write into the
// register file and a call may write any register: both count.
bool redefines(const MIR_INST_KRV* j, u32 r, u32 t) {
    if (isCall(j))
        return true;
    if (!(j->opcode & SCM_EUA_DST))
        return false;
    // Has to come before the kind comparison below, which would otherwise dismiss an indexed write
    // as a write of another kind.
    if (t == SCM_MK_R && (j->dstKind == SCM_MK_R_I || j->dstKind == SCM_MK_R_XS))
        return true;
    if (j->dstKind != t)
        return false;
    // Bit k of the mask is the register k steps on from dstReg: dstReg 5 with mask 3 writes
    // registers 5 and 6.
    const u32 written = scmMirWrittenChannels_krv(j);
    for (u32 k = 0; k < 4; ++k)
        if ((written & (1u << k)) && channelStep(j->dstReg, k) == r)
            return true;
    return false;
}

// Repetitions of source s that P reads (bit k: repetition k).
u32 readRepetitions(const MIR_INST_KRV* p, u32 s) {
    const u32 op = p->opcode, l = lo16(op);
    // The low two bits of auxValue hold the repetition count less one: a value of 2 means three
    // repetitions and a starting mask of 7.
    const u32 reps = (p->auxValue & 3u) + 1u;
    u32 mask = (1u << reps) - 1u;
    // For these opcodes only repetition 0 counts, so the registers a further step would reach are
    // not reported as read.
    if (l == 0x0E00u || l == 0x1000u || (l & ~0x100u) == 0x0400u ||
        (l >= 0x1001u && l <= 0x1440u && l != 0x112Au && l != 0x112Bu))
        mask &= 1u;
    if ((l & ~0x100u) == 0x0400u && (p->auxValue & 3u) == 1u && !(p->mirFlags & SCM_MIRF_REPEAT_ENCODED))
        mask &= ~2u;
    const bool sampleOther = (op & SCM_EUA_SAMPLE) && l != 0x0FF0u;
    // Source 0 of these opcodes is read just for the channels set in mirFlags, so the repetition
    // mask is cut down to them; the next test does the same for source 1 with the mask in
    // mirFlags2.
    if (s == 0 && (l == 0x1800u || l == 0x1801u || l == 0x1808u || (l >= 0x1810u && l <= 0x18E0u) || sampleOther))
        mask &= static_cast<u32>((p->mirFlags & SCM_MIRF_CHAN_MASK) >> SCM_MIRF_CHAN_SHIFT);
    if (s == 1 && (l == 0x1812u || l == 0x1813u || l == 0x1816u || l == 0x1817u || l == 0x181Au || l == 0x181Bu ||
                   (l >= 0x1880u && l <= 0x18B0u)))
        mask &= (p->mirFlags2 & SCM_MIRF2_MEMWRITE_MASK) >> SCM_MIRF2_MEMWRITE_SHIFT;
    return mask;
}

// P reads register x of kind t (every repetition, the broadcast flag not consulted).
bool readsReg(const MIR_INST_KRV* p, u32 x, u32 t) {
    // Bit s of srcs tells whether the opcode reads source s; a slot it does not read is skipped
    // whatever it holds.
    const u32 srcs = scmMirReadSources_krv(p->opcode);
    for (u32 s = 0; s < 3; ++s) {
        if (!((srcs >> s) & 1u) || p->src[s].kind != t)
            continue;
        const u32 mask = readRepetitions(p, s);
        for (u32 k = 0; k < 4; ++k)
            if ((mask & (1u << k)) && channelStep(p->src[s].regNum, k) == x)
                return true;
    }
    // A call names no registers in its sources for what the callee may read, so it counts as a
    // reader of x even when no source matched.
    return isCall(p);
}

// Opcodes whose sources 0 and 1 may trade places. ICMP belongs here only because movImmRule
// adjusts the compare mode along with the swap; the subtractions are absent because their operand
// order matters.
bool commutative(u32 op) {
    return op == EU_OP_IMUL24 || op == EU_OP_IMUL16 || op == EU_OP_IMAC24 || op == EU_OP_IMAC16 || op == EU_OP_IADD ||
           op == EU_OP_IADDC || op == EU_OP_IMAX || op == EU_OP_IMIN || op == EU_OP_ICMP || op == EU_OP_AND ||
           op == EU_OP_OR || op == EU_OP_XOR;
}

// J reads source s the same in every repetition it runs.
bool oneValue(const MIR_INST_KRV* j, u32 s) {
    // An immediate has the same value in each repetition, while a register operand steps to the
    // next channel. A repeated instruction therefore qualifies only when the source is broadcast.
    return (j->auxValue & 3u) == 0 || (j->src[s].chanBits & SCM_CHAN_BROADCAST);
}

// Walks forward from the MOVIMM to the end of the block and rewrites readers of its register in
// place. The MOVIMM itself stays, since other instructions may still read the register.
void movImmRule(SCM_SHADER_INFO_KRV* sh, BASIC_BLOCK* blk, MIR_INST_KRV* m) {
    const u32 v = m->src[0].regNum;
    // A guarded MOVIMM may not run, so its value cannot be assumed further down. A MOVIMM that
    // ends the block has no readers here to rewrite.
    if (m->src[0].kind != SCM_MK_IMM || v >= 0x10000u || pinned(m) || guarded(m) || m == blk->lastMir)
        return;
    const u32 reg = m->dstReg, kind = m->dstKind;
    // The step to next is cut at lastMir, because the rule knows nothing about which values reach
    // the following blocks.
    for (MIR_INST_KRV* j = m->next; j != nullptr; j = j == blk->lastMir ? nullptr : j->next) {
        const u32 imm = scmConstImmImmediateForm_krv(j->opcode);
        if ((j->opcode & (1u << 24)) && imm != 0 && scmImmDataFitsInOpcode_krv(j->opcode, v)) {
            MIR_SRC_REG& s0 = j->src[0];
            MIR_SRC_REG& s1 = j->src[1];
            // Source 1 is the slot the immediate goes into, so it is tried first. If both sources
            // read the register, only source 1 changes and source 0 keeps reading it.
            if (s1.kind == kind && s1.regNum == reg && s1.modifier == SCM_MIRMOD_NONE && oneValue(j, 1)) {
                scmSsaPlainSource_krv(&s1, SCM_MK_IMM, v);
                j->opcode = imm;
                sh->infoFlags |= SCM_INF_TABLES_STALE;
            } else if (s0.kind == kind && s0.regNum == reg && j->srcSwapped == 0 && s0.modifier == SCM_MIRMOD_NONE &&
                       commutative(j->opcode) && oneValue(j, 0)) {
                // The constant was in source 0, so source 1 moves over to free its slot for the
                // immediate. This needs srcSwapped to be 0: that field shifts whatever sits in
                // source 0 and would act on the wrong operand after the move.
                s0.regNum = s1.regNum;
                s0.kind = s1.kind;
                s0.modifier = s1.modifier;
                for (u32 c = 0; c < 4; ++c)
                    s0.swizzle[c] = s1.swizzle[c];
                // Only bit 0 of srcFlags travels with the operand; the other bits stay with the
                // slot.
                s0.srcFlags = static_cast<u8>((s0.srcFlags & ~1u) | (s1.srcFlags & 1u));
                s0.chanBits = s1.chanBits;
                s0.indexReg = s1.indexReg;
                s0.indexOffset = s1.indexOffset;
                scmSsaPlainSource_krv(&s1, SCM_MK_IMM, v);
                // The operands changed sides, so the comparison has to turn with them: 5 < x
                // becomes x > 5. This must happen before the opcode is replaced, or the test for
                // EU_OP_ICMP would no longer match.
                if (j->opcode == EU_OP_ICMP)
                    j->compareMode = scmRevertCmpOp(j->compareMode);
                j->opcode = imm;
                sh->infoFlags |= SCM_INF_TABLES_STALE;
            }
        }
        // Tested after the rewrite because J reads its sources before it writes: an add that both
        // reads and overwrites the register still gets the immediate, and then ends the walk.
        if (redefines(j, reg, kind))
            return;
    }
}

bool isShift(u32 op) { return op == EU_OP_SHL || op == EU_OP_SHR || op == EU_OP_SHLI || op == EU_OP_SHRI; }
bool isImac(u32 op) {
    return op == EU_OP_IMAC24 || op == EU_OP_IMAC16 || op == EU_OP_IMAC24I || op == EU_OP_IMAC16I;
}
// The field shifts source 0 arithmetically to the right when negative
// (the add family) or logically (the bit-logic family); the other opcodes
// with the field do not shift their source 0 by it.
bool arithmeticField(u32 op) {
    return op == EU_OP_IADD || op == EU_OP_IADDI || op == EU_OP_ISUB || op == EU_OP_ISUBI || op == EU_OP_IADDC ||
           op == EU_OP_IADDCI || op == EU_OP_ISUBC || op == EU_OP_ISUBCI;
}
bool logicalField(u32 op) {
    return op == EU_OP_AND || op == EU_OP_ANDI || op == EU_OP_OR || op == EU_OP_ORI || op == EU_OP_XOR ||
           op == EU_OP_XORI || op == EU_OP_NOR || op == EU_OP_NORI;
}

bool sameSigned(const MIR_INST_KRV* a, const MIR_INST_KRV* b) {
    return (a->mirFlags & SCM_MIRF_SIGNED) == (b->mirFlags & SCM_MIRF_SIGNED);
}

// J may take the shift of S into its field.
bool candidate(const MIR_INST_KRV* s, const MIR_INST_KRV* j, bool left, u32 amount) {
    // The field belongs to the whole instruction, so repeated instructions are left alone.
    if (!(j->opcode & SCM_EUA_INTEGER) || (j->auxValue & 3u) != 0)
        return false;
    const i32 f = j->srcSwapped;
    if (isImac(j->opcode))
        return !left && amount < 8 && f >= 0 && static_cast<u32>(f) + amount < 8 && sameSigned(s, j);
    // Read as a signed number, f - amount has to lie in -31 to -1. With f = 0, amounts 1 to 31
    // pass and 0 fails; f = -30 with amount 3 gives -33 and fails.
    const u32 diff = static_cast<u32>(f) - amount;
    if (!(diff > 0xFFFFFFE0u))
        return false;
    if (left)
        // (x << s) << f is x << (s + f) only for a left field.
        return f >= 0 && static_cast<u32>(f) + amount < 32 && (arithmeticField(j->opcode) || logicalField(j->opcode));
    // (x >> s) >> g is x >> (s + g) when both shifts are of one kind: the
    // signed shift with the add family's field, the unsigned one with the
    // bit-logic family's.
    if (f > 0 || !sameSigned(s, j))
        return false;
    const bool arith = (s->mirFlags & SCM_MIRF_SIGNED) != 0;
    return arith ? arithmeticField(j->opcode) : logicalField(j->opcode);
}

// Gives each eligible reader of the shift's result d the unshifted register x and adds the shift
// to its field. The shift instruction stays. If x no longer holds the unshifted value at a reader,
// a copy in a new register is arranged first and used from then on.
void shiftRule(SCM_SHADER_INFO_KRV* sh, u32 routine, BASIC_BLOCK* blk, MIR_INST_KRV* s) {
    if (s->src[0].kind != SCM_MK_R || s->src[1].kind != SCM_MK_IMM || s->src[1].regNum >= 32u)
        return;
    // A shift that is guarded, repeated, or changes its source or result in some further way is
    // not just x shifted by amount, and the field could not reproduce it.
    if (guarded(s) || s->dstKind != SCM_MK_R || (s->auxValue & 3u) != 0 || s->src[0].modifier != SCM_MIRMOD_NONE ||
        s->dstResultMod != 0 || s->dstShift != 0)
        return;
    const bool left = s->opcode == EU_OP_SHL || s->opcode == EU_OP_SHLI;
    const u32 amount = s->src[1].regNum;
    u32 x = s->src[0].regNum;
    const u32 d = s->dstReg;
    // In this case the shift overwrites its own source, so x is already lost at the first reader.
    const bool inPlace = d == x;
    bool saved = false, redefined = false;
    for (MIR_INST_KRV* j = s == blk->lastMir ? nullptr : s->next; j != nullptr;
         j = j == blk->lastMir ? nullptr : j->next) {
        if (candidate(s, j, left, amount)) {
            bool reads = j->src[0].kind == SCM_MK_R && j->src[0].regNum == d && j->src[0].modifier == SCM_MIRMOD_NONE;
            // If only source 1 reads d, the operands are exchanged, as the field acts on source 0.
            // That is ruled out for subtractions, and for a nonzero field, which already shifts
            // the present source 0.
            if (!reads && j->src[1].kind == SCM_MK_R && j->src[1].regNum == d && j->src[1].modifier == SCM_MIRMOD_NONE &&
                j->opcode != EU_OP_ISUB && j->opcode != EU_OP_ISUBC && j->opcode != EU_OP_NOR && j->srcSwapped == 0 &&
                j->src[0].kind != SCM_MK_IMM && !(j->opcode & SCM_EUA_SHORTIMM)) {
                const MIR_SRC_REG old0 = j->src[0];
                const MIR_SRC_REG old1 = j->src[1];
                j->src[0] = old1;
                j->src[1] = old0;
                j->src[2] = old1;
                j->src[2].regNum = old1.regNum;
                reads = true;
                sh->infoFlags |= SCM_INF_TABLES_STALE;
            }
            if (reads) {
                // The copy is made at most once, and only when a reader needs it. When d and x
                // differ, a move is forced: instructions between the shift and the redefinition
                // may still read x, so its definition cannot simply be renamed.
                if (!saved && (inPlace || redefined)) {
                    const u32 n = scmCheckAbortShiftOpt_krv(sh, routine, blk, s, inPlace ? 0u : 1u);
                    // Readers rewritten so far stay valid: they took x while it still held the
                    // unshifted value.
                    if (n == kAbort)
                        return;
                    x = n;
                    saved = true;
                }
                // In the add and bit-logic families a left shift raises the field and a right
                // shift lowers it: -4 and a right shift by 3 give -7.
                j->srcSwapped += (left || isImac(j->opcode)) ? static_cast<i32>(amount) : -static_cast<i32>(amount);
                j->src[0].kind = s->dstKind;
                j->src[0].chanBits &= static_cast<u8>(~SCM_CHAN_BROADCAST);
                for (u32 c = 0; c < 4; ++c)
                    j->src[0].swizzle[c] = 0;
                // The channel selector follows the new register's channel.
                scmRetargetMirSrc_krv(j, 0, x);
                sh->infoFlags |= SCM_INF_TABLES_STALE;
            }
        }
        // Checked after J was rewritten, since J reads before it writes. A new value in d ends the
        // walk; a new value in x only means that later readers need the saved copy.
        if (isCall(j) || (j->opcode & SCM_EUA_DST)) {
            if (redefines(j, d, s->dstKind))
                return;
            if (!inPlace && !redefined && redefines(j, x, s->src[0].kind))
                redefined = true;
        }
    }
}

}  // namespace

// Tells whether value fits the immediate of an opcode, by three limits: for low half 0x0880, 1023
// fits and 1024 does not. An opcode outside the listed ranges yields 0, so movImmRule leaves it
// alone.
u32 scmImmDataFitsInOpcode_krv(u32 opcode, u32 value) {
    const u32 l = lo16(opcode);
    if ((l >= 0x0880u && l <= 0x0889u) || l == 0x088Bu || (l >= 0x088Eu && l <= 0x0894u))
        return value < 0x400u ? 1u : 0u;
    if (l == 0x088Au)
        return value < 0x2000u ? 1u : 0u;
    if (l == 0x088Cu || l == 0x088Du)
        return value < 0x10000u ? 1u : 0u;
    return 0;
}

// Searches backwards from the shift for the last definition P of its source x and makes P's value
// available in a new register n, by renaming P's destination or by a move after P. The shift is
// then switched to n, which is returned. kAbort means the instructions were left as they were.
u32 scmCheckAbortShiftOpt_krv(SCM_SHADER_INFO_KRV* sh, u32 routine, BASIC_BLOCK* blk, MIR_INST_KRV* shift,
                              u32 forceMove) {
    (void)routine;
    if (sh == nullptr || blk == nullptr || shift == nullptr || shift == blk->firstMir)
        return kAbort;
    SCM_COMPILE_STATE_KRV* cs = sh->compileState;
    const u32 x = shift->src[0].regNum, kind = shift->src[0].kind;
    bool read = false;
    for (MIR_INST_KRV* p = shift->prev; p != nullptr; p = p == blk->firstMir ? nullptr : p->prev) {
        if (redefines(p, x, kind)) {
            if (isCall(p) || ((p->opcode & SCM_EUA_DST) && p->dstKind != kind))
                return kAbort;   // an indexed write or a call: no register to rename
            u32 n = 0;
            if (kind == SCM_MK_R) {
                if (cs == nullptr)
                    return kAbort;
                // Temporaries are numbered in steps of four, so each starts on a fresh channel
                // group.
                n = 4u * (++scmPassTempCounter(cs)) - SCM_PASS_TEMP_BIAS;
            } else {
                n = scmNextCombinedPredNo_krv(sh);
            }
            // Renaming P's destination moves every channel P writes and
            // leaves x unwritten when a guarded P does not run: a move
            // after P keeps x and copies the one value instead.
            const u32 written = scmMirWrittenChannels_krv(p);
            // Clearing the lowest set bit leaves zero only for a one-bit mask: 4 & 3 is 0, but 6 &
            // 5 is 4.
            const bool single = written != 0 && (written & (written - 1u)) == 0;
            if (forceMove || read || guarded(p) || !single || (p->opcode & SCM_EUA_MEMORY) ||
                (p->mirFlags & SCM_MIRF_GROUP_NEXT)) {
                MIR_INST_KRV* at = p;
                // The insertion moves the pointer on to the new instruction; if it still equals P,
                // nothing was inserted.
                if (scmInsertMirInstAutoUpdate_krv(&at, sh, nullptr, 0) != SCM_OK || at == p)
                    return kAbort;
                at->opcode = EU_OP_FMOV;
                at->dstReg = n;
                at->dstKind = kind;
                at->dstResultMod = 0;
                at->dstShift = 0;
                at->dstWriteMask = 15;
                at->dstIndexReg = 0xFFFF;
                at->auxValue = 0;
                scmSsaPlainSource_krv(&at->src[0], kind, x);
            } else {
                // Finds the step k at which P writes x and places the destination so that the same
                // step lands on n. With dstReg 9 and x 11, k is 2; for n = 20 the destination
                // becomes 22, and two steps from 22 wrap to 20.
                u32 k = 0;
                while (k < 4 && channelStep(p->dstReg, k) != x)
                    ++k;
                p->dstReg = (n & ~3u) + ((n - k) & 3u);
            }
            shift->src[0].regNum = n;
            sh->infoFlags |= SCM_INF_TABLES_STALE;
            return n;
        }
        // Reached only by instructions that do not define x. One that reads x between P and the
        // shift still needs the old register, which rules out renaming.
        if (readsReg(p, x, kind))
            read = true;
    }
    // The block does not define x before the shift, so the value comes from another block and
    // cannot be renamed here.
    return kAbort;
}

void scmPeepHoleInstOpt_krv(SCM_SHADER_INFO_KRV* sh, u32 routine, BASIC_BLOCK* blk, MIR_INST_KRV* inst) {
    if (sh == nullptr || blk == nullptr || inst == nullptr)
        return;
    if (inst->opcode == EU_OP_MOVIMM) {
        movImmRule(sh, blk, inst);
        return;
    }
    if (isShift(inst->opcode))
        shiftRule(sh, routine, blk, inst);
}

i32 scmPeepHoleOpt_krv(SCM_SHADER_INFO_KRV* sh) {
    if (sh == nullptr || sh->compileState == nullptr)
        return SCM_OK;
    for (u32 r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = scmGetRoutine_krv(sh, r);
        if (rt == nullptr || rt->blocks == nullptr)
            continue;
        // The walk starts at index 2 and ends at the first unused slot, so used blocks have to be
        // contiguous.
        for (u32 b = 2; b < rt->blockCapacity && rt->blocks[b].used; ++b) {
            BASIC_BLOCK* blk = &rt->blocks[b];
            if (blk->unreachable || blk->firstMir == nullptr)
                continue;
            for (MIR_INST_KRV* m = blk->firstMir; m != nullptr; m = m == blk->lastMir ? nullptr : m->next) {
                // Reassociation goes first, so the opcode dispatch below sees whatever it left in
                // the instruction.
                scmConstantReassociation_krv(sh, m);
                scmPeepHoleInstOpt_krv(sh, r, blk, m);
            }
        }
    }
    return SCM_OK;
}
