// The MIR interpreter: operands, register files, predicates and the block
// runner. Arithmetic goes through the constant-evaluation rules
// (mir_eval.cpp); the opcodes those rules do not cover are in mir_ops.cpp.
#include "kit/mir_interpreter.h"

#include <cmath>

#include <cstdio>

#include "kit/scm_test_kit.h"
#include "scm_flowfuncs.h"
#include "scm_dfa.h"
#include "scm_regmap.h"

namespace scmkit {

// ---------------------------------------------------------------------------
// Register files.
// ---------------------------------------------------------------------------
namespace {
// Kinds that share storage fold into one file: R and both indexed forms into the general file,
// both predicate kinds into the predicate file. Any other kind is its own file, so k-numbers keep
// equal register numbers apart in regs. A new kind that aliases one of these must be added here,
// or its writes and reads will land under different keys.
uint32_t fileOfKind(uint32_t kind) {
    switch (kind) {
    case SCM_MK_R: case SCM_MK_R_I: case SCM_MK_R_XS: return MirInterpreter::kFileGeneral;
    case SCM_MK_P: case SCM_MK_HW_P: return MirInterpreter::kFilePredicate;
    default: return kind;
    }
}

// Names the predicates that need no P register, whatever their value is now; mapPredicate and
// guardedOff use it to skip the mapping. Whether such a predicate reads as true is a separate
// question, answered by readsTrue, since an instruction may have written P7.
bool alwaysTrue(uint32_t pred) { return pred == SCM_PRED_ALWAYS || pred == SCM_PRED_TAKEN_BRANCH; }
// P7 (SCM_PRED_ALWAYS) is also the live-pixel mask: true until an
// instruction writes it (a discard clears it), as the EU's P7 starts true.
bool readsTrue(const std::map<std::pair<uint32_t, uint32_t>, uint32_t>& regs, uint32_t pred) {
    // The lookup uses the unallocated predicate file even when registers are allocated. That works
    // because mapPredicate leaves P7 in that file under its own number, so a write to it is found
    // here in both modes. The taken-branch predicate stays true even if a value is stored under
    // its number.
    return pred == SCM_PRED_TAKEN_BRANCH ||
           (pred == SCM_PRED_ALWAYS && regs.count({MirInterpreter::kFilePredicate, pred}) == 0);
}

}  // namespace

std::string mirHex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof(b), "0x%x", v);
    return b;
}

// Stores straight under the given kind and number, without asking the mapper. With allocated on, a
// plain R operand is read from the physical file, so a value set here under kind R is not what
// such an operand sees. Poison is cleared along with the store, because the new value is known.
void MirInterpreter::set(uint32_t reg, uint32_t value, uint32_t kind) {
    regs[{fileOfKind(kind), reg}] = value;
    poisoned_.erase({fileOfKind(kind), reg});
}

bool MirInterpreter::has(uint32_t reg, uint32_t kind) const { return regs.count({fileOfKind(kind), reg}) != 0; }

// Returns 0 for a register that holds nothing, so a caller that must tell that from a stored zero
// asks has() first. Poison is not reported here either; poisoned() answers that.
uint32_t MirInterpreter::get(uint32_t reg, uint32_t kind) const {
    if ((kind == SCM_MK_P || kind == SCM_MK_HW_P) && readsTrue(regs, reg))
        return 0xFFFFFFFFu;
    auto it = regs.find({fileOfKind(kind), reg});
    return it == regs.end() ? 0u : it->second;
}

// Reads a MIR register's value after the run. Under allocation it follows lastPhys_, the physical
// register of the latest write to this number, and falls back to the indexed file for elements
// reached through indexed stores. The physical register is read as it stands now: if r[8] and
// later r[12] were both written to physical 3, asking for r[8] gives the value of r[12].
bool MirInterpreter::finalValue(uint32_t reg, uint32_t* out) const {
    if (!allocated) {
        auto it = regs.find({kFileGeneral, reg});
        if (it == regs.end())
            return false;
        *out = it->second;
        return true;
    }
    auto p = lastPhys_.find(reg);
    auto it = p != lastPhys_.end() ? regs.find({kFilePhysical, p->second}) : regs.find({kFileIndexed, reg});
    if (it == regs.end())
        return false;
    *out = it->second;
    return true;
}

bool MirInterpreter::poisoned(uint32_t reg, uint32_t kind) const {
    return poisoned_.count({fileOfKind(kind), reg}) != 0;
}

// Decides what a read of an unknown value does. With poisonOk_ off it is an error. While
// readSources or the select turns it on, the read succeeds with 0 and raises poisonHit_, and the
// caller works out which results are tainted. The text kept in poisonFrom_ is the first cause
// within the instruction, as execute clears it each time.
bool MirInterpreter::readPoison(const MIR_INST_KRV& m, const std::string& what, uint32_t* out) {
    if (!poisonOk_)
        return fail(&m, what);
    poisonHit_ = true;
    if (poisonFrom_.empty())
        poisonFrom_ = what + " (" + printMir(&m) + ")";
    *out = 0;
    return true;
}

// Goes with each store to regs: a tainted result marks the key and an untainted one removes an old
// mark. Without the erase, a register once poisoned would stay so after being overwritten with a
// good value.
void MirInterpreter::markPoison(uint32_t file, uint32_t key) {
    if (resultPoison_)
        poisoned_[{file, key}] = poisonFrom_;
    else
        poisoned_.erase({file, key});
}

// Picks its key by the same three-way choice as finalValue, so both speak of the same storage;
// change them together.
bool MirInterpreter::finalPoisoned(uint32_t reg, std::string* from) const {
    auto p = allocated ? lastPhys_.find(reg) : lastPhys_.end();
    const std::pair<uint32_t, uint32_t> key = !allocated ? std::make_pair(uint32_t{kFileGeneral}, reg)
                                              : p != lastPhys_.end() ? std::make_pair(uint32_t{kFilePhysical}, p->second)
                                                                     : std::make_pair(uint32_t{kFileIndexed}, reg);
    const auto it = poisoned_.find(key);
    if (it == poisoned_.end())
        return false;
    if (from != nullptr)
        *from = it->second;
    return true;
}

// Keeps the first error and ignores later ones, so the message names the root cause while the
// failure travels up. It returns false in all cases, which lets callers write "return fail(...)".
bool MirInterpreter::fail(const MIR_INST_KRV* inst, const std::string& why) {
    if (error.empty())
        error = (inst != nullptr ? printMir(inst) + ": " : std::string()) + why;
    return false;
}

// Turns an operand's kind and number into the key used in regs, poisoned_, pending_ and
// elementIndex_. Before allocation the number is kept; after it, R and P operands go through the
// mapping, and the remaining kinds keep their number. isSource matters because one MIR register
// can map differently as a source and as a destination of the same instruction.
bool MirInterpreter::resolveFile(const MIR_INST_KRV& m, uint32_t kind, uint32_t reg, bool isSource, uint32_t* file,
                                 uint32_t* key) {
    *key = reg;
    if (kind == SCM_MK_R && allocated) {
        uint32_t phys = 0;
        bool ok = false;
        if (mapper)
            ok = mapper(m, reg, isSource, &phys);
        else if (shader != nullptr) {
            RESOURCE_REQ_KRV req = {};
            req.kind = SCM_MK_R;
            req.regNum = reg;
            req.channel = reg & 3u;
            RESOURCE_KRV out = {};
            ok = scmResolveMirToLirMapping_krv(shader, &req, const_cast<MIR_INST_KRV*>(&m), isSource ? 1 : 0, &out) != 0 &&
                 out.kind == 0;
            phys = out.regNum;
            std::string why;
            // Only the answer 0 is ambiguous, so the definition and web lookup runs for that case
            // alone. A nonzero register is taken as it is, and so is any answer from a test's own
            // mapper.
            if (ok && phys == 0 && !coloured(m, reg, isSource, &why))
                return fail(&m, "register r[" + std::to_string(reg) + "] " + why);
        }
        if (!ok)
            return fail(&m, "register r[" + std::to_string(reg) + "] has no physical register");
        *file = kFilePhysical;
        *key = phys;
        return true;
    }
    if (kind == SCM_MK_P && allocated)
        return mapPredicate(m, reg, isSource, file, key);
    *file = fileOfKind(kind);
    return true;
}

bool MirInterpreter::coloured(const MIR_INST_KRV& m, uint32_t reg, bool isSource, std::string* why) {
    // The mapping gives physical register 0 also for a register it cannot
    // map: accept 0 only from a definition (of the register or, for the
    // operations that store a vector, of another channel of it) whose web
    // has a colour.
    SCM_COMPILE_STATE_KRV* s = shader->compileState;
    if (s == nullptr || s->defs == nullptr || s->webs == nullptr) {
        *why = "cannot be mapped: the shader has no definitions or webs";
        return false;
    }
    MIR_INST_KRV* inst = const_cast<MIR_INST_KRV*>(&m);
    uint32_t def = scmFindMirCrfRegNoDef_krv(shader, reg, inst, isSource ? 1 : 0);
    // Tries the other channels of the same vector, wrapping inside it: for r[6] the order is 7, 4,
    // 5.
    for (uint32_t k = 1; k < 4 && def == SCM_NONE; ++k)
        def = scmFindMirCrfRegNoDef_krv(shader, (reg & ~3u) + ((reg + k) & 3u), inst, isSource ? 1 : 0);
    // The bound is checked before the index below is used, and the web number gets the same
    // treatment before its colour is read.
    if (def == SCM_NONE || def >= s->defs->count) {
        *why = "has no definition reaching it, so no physical register";
        return false;
    }
    const uint32_t web = s->defs->defs[def].web;
    if (s->webs->webs == nullptr || web >= s->webs->count || s->webs->webs[web].color == SCM_NONE) {
        *why = "has a definition whose web has no colour, so no physical register";
        return false;
    }
    return true;
}

// Looks a value up and, if there is none, asks the seed callback for one. The seeded value is
// stored, so later reads of the same key agree with the first. The callback gets the MIR kind and
// number, not the physical key, so a test can give the same inputs before and after allocation. A
// false result sets no error; the caller decides whether it is poison or a failure.
bool MirInterpreter::readFile(uint32_t file, uint32_t key, uint32_t kind, uint32_t mirReg, uint32_t* out) {
    auto it = regs.find({file, key});
    if (it != regs.end()) {
        *out = it->second;
        return true;
    }
    uint32_t v = 0;
    if (seed && seed(kind, mirReg, &v)) {
        regs[{file, key}] = v;
        seeded.insert({kind, mirReg});
        *out = v;
        return true;
    }
    return false;
}

// Gives the outputs their unallocated values first, so they are usable on every path, even after a
// failure; callers that cast the result to void rely on this. The always-true predicates and the
// flag predicates keep their own numbers in the predicate file. For the rest, the shader's mapping
// must answer with resource kind 2 and a nonzero register.
bool MirInterpreter::mapPredicate(const MIR_INST_KRV& m, uint32_t reg, bool isSource, uint32_t* file, uint32_t* key) {
    *file = kFilePredicate;
    *key = reg;
    if (!allocated || alwaysTrue(reg) || (reg >= SCM_PRED_FLAG_NEGATIVE && reg <= SCM_PRED_FLAG_NAN))
        return true;
    uint32_t phys = 0;
    bool ok = false;
    if (mapper) {
        ok = mapper(m, reg, isSource, &phys);
    } else if (shader != nullptr) {
        RESOURCE_REQ_KRV req = {};
        req.kind = SCM_MK_P;
        req.regNum = reg;
        RESOURCE_KRV out = {};
        ok = scmResolveMirToLirMapping_krv(shader, &req, const_cast<MIR_INST_KRV*>(&m), isSource ? 1 : 0, &out) != 0 &&
             out.kind == 2 && out.regNum != 0;
        phys = out.regNum;
    }
    if (!ok)
        return fail(&m, "predicate p[" + std::to_string(reg) + "] has no P register");
    *file = kFilePhysPred;
    *key = phys;
    return true;
}

// A false result means no usable value: never written, poisoned, or without a P register. Only the
// last of these sets error, so the callers look the key up again to say which of the other two it
// was. With a null m the predicate is read by its own number, with no mapping.
bool MirInterpreter::readPredicate(const MIR_INST_KRV* m, uint32_t reg, bool* value) {
    if (readsTrue(regs, reg)) {
        *value = true;
        return true;
    }
    uint32_t file = kFilePredicate, key = reg;
    if (m != nullptr && !mapPredicate(*m, reg, true, &file, &key))
        return false;
    uint32_t v = 0;
    if (!readFile(file, key, SCM_MK_P, reg, &v) || poisoned_.count({file, key}) != 0)
        return false;
    *value = v != 0;
    return true;
}

// Common path for direct register sources. The tests run in order: predicates that read true, the
// void operand (reads 0), mapping, a missing value, a poisoned value, and last a result still
// pending. Missing and poisoned values go through readPoison, so they are errors or taint
// depending on who is reading.
bool MirInterpreter::readRegister(const MIR_INST_KRV& m, uint32_t kind, uint32_t reg, uint32_t* out) {
    if ((kind == SCM_MK_P || kind == SCM_MK_HW_P) && readsTrue(regs, reg)) {
        *out = 0xFFFFFFFFu;
        return true;
    }
    if (kind == SCM_MK_VOID) {
        *out = 0;
        return true;
    }
    uint32_t file = 0, key = 0;
    if (!resolveFile(m, kind, reg, true, &file, &key))
        return false;
    if (!readFile(file, key, kind, reg, out))
        return readPoison(m, "reads k" + std::to_string(kind) + "[" + std::to_string(reg) + "], which no instruction wrote",
                          out);
    const auto p = poisoned_.find({file, key});
    if (p != poisoned_.end())
        return readPoison(m, "reads k" + std::to_string(kind) + "[" + std::to_string(reg) + "], which holds poison: " +
                                 p->second,
                          out);
    // A pending register was written by a long-latency instruction and no instruction with
    // SCM_MIRF_CHECK has run since. The read is counted and answered with the kPoison pattern
    // rather than failed, so a run goes on to its end and a test can look at pendingReads.
    if (pendingResults && pending_.count({file, key}) != 0) {
        ++pendingReads;
        *out = kPoison;
    }
    return true;
}

// Chooses which results become pending in writeRegister, by the low 16 bits of the opcode. Both
// range ends count: 0x0F00, 0x0FFF, 0x1880 and 0x18B0 are all long-latency, while 0x0FF0 is the
// one hole in the first range.
bool MirInterpreter::longLatency(uint32_t opcode) {
    const uint32_t op = opcode & 0xFFFFu;
    if (op >= 0x0F00 && op <= 0x0FFF)
        return op != 0x0FF0;
    return op == 0x0E00 || op == 0x1810 || op == 0x1811 || op == 0x1814 || op == 0x1815 || op == 0x1818 ||
           op == 0x1819 || (op >= 0x1880 && op <= 0x18B0);
}

// Says whether the value m writes is to be remembered as a float in floatResults. Integer, memory,
// sample and branch classes are not, nor is FLTFX; other computing opcodes are. Copies depend on
// their sources: a SEL of r[4] and r[9] counts only if some channel of r[4..7] and some channel of
// r[8..11] are already in the set.
bool MirInterpreter::floatResult(const MIR_INST_KRV& m) const {
    if (m.opcode & (SCM_EUA_INT_CLASS | SCM_EUA_MEMORY | SCM_EUA_SAMPLE | SCM_EUA_BRANCH))
        return false;
    if (m.opcode == EU_OP_FLTFX)
        return false;
    if (m.opcode != EU_OP_MOV && m.opcode != EU_OP_FMOV && m.opcode != EU_OP_SEL)
        return true;
    // A copy keeps what its sources were (any channel of their vectors).
    const uint32_t n = m.opcode == EU_OP_SEL ? 2u : 1u;
    for (uint32_t i = 0; i < n; ++i) {
        const MIR_SRC_REG& s = m.src[i];
        bool any = false;
        for (uint32_t c = 0; c < 4 && !any; ++c)
            any = floatResults.count({s.kind, (s.regNum & ~3u) + c}) != 0;
        if (!any)
            return false;
    }
    return true;
}

// The one path for direct register results. A void destination drops the value and succeeds;
// immediates, predefined constants and constant slots cannot be written. After the store, the
// poison, forwarding, float, pending and index records must all be brought up to date, since a
// stale mark would describe the previous value.
bool MirInterpreter::writeRegister(const MIR_INST_KRV& m, uint32_t kind, uint32_t reg, uint32_t value) {
    if (kind == SCM_MK_VOID)
        return true;
    if (kind == SCM_MK_IMM || kind == SCM_MK_PDC || kind == SCM_MK_CONST_SLOT)
        return fail(&m, "writes a k" + std::to_string(kind) + " operand");
    uint32_t file = 0, key = 0;
    if (!resolveFile(m, kind, reg, false, &file, &key))
        return false;
    regs[{file, key}] = value;
    markPoison(file, key);
    // Remembers the result by instruction and MIR register, apart from the register files.
    // Forwarded operands read it from here, so they still find it after the register has been
    // overwritten. An instruction run again in a loop replaces its earlier entry.
    results_[{&m, reg}] = value;
    if (floatResult(m))
        floatResults.insert({kind, reg});
    else
        floatResults.erase({kind, reg});
    if (pendingResults) {
        if (longLatency(m.opcode))
            pending_.insert({file, key});
        else
            pending_.erase({file, key});
    }
    // Marks registers whose value is already counted in single elements, which indexedAddress then
    // uses without multiplying by 4. Any other write to the register takes the mark away, so the
    // same register can later hold an ordinary index.
    if (m.opcode == EU_OP_IADD_INDEX || (m.opcode == EU_OP_IADDI && m.servedInst != nullptr))
        elementIndex_.insert({file, key});
    else
        elementIndex_.erase({file, key});
    if (kind == SCM_MK_R) {
        written.insert(reg);
        if (allocated)
            lastPhys_[reg] = key;
    }
    return true;
}

// Computes the element number of an indexed operand from the index register, a base and an offset.
// The base is the array's own range for an x# operand, the hull-shader output base when hsRelative
// is set, and relativeBase otherwise. An unset index register is an error here, never taint,
// because there would be no element to name.
bool MirInterpreter::indexedAddress(const MIR_INST_KRV& m, uint32_t kind, uint32_t indexReg, uint32_t indexKind,
                                    uint32_t offset, uint32_t array, bool hsRelative, uint32_t* address) {
    uint32_t index = 0;
    uint32_t k = indexKind == SCM_MK_ILPC ? static_cast<uint32_t>(SCM_MK_LPC) : indexKind;
    uint32_t file = 0, key = 0;
    if (!resolveFile(m, k, indexReg, true, &file, &key))
        return false;
    if (!readFile(file, key, k, indexReg, &index))
        return fail(&m, "its index register k" + std::to_string(k) + "[" + std::to_string(indexReg) + "] is unset");
    uint32_t base = 0;
    if (kind == SCM_MK_R_XS) {
        if (array == 0xFFFFu)
            return fail(&m, "an x# operand without an array number");
        base = SCM_REG_INDEXED_BASE + SCM_REG_INDEXED_RANGE * array;
    } else {
        base = hsRelative ? SCM_REG_HS_OUTPUT_BASE : relativeBase;
    }
    // An ordinary index counts vectors of four channels. With index 3 and offset 2 the element is
    // base + 14; if the register is marked and holds 12 already, it is added as it is and gives
    // the same base + 14.
    const bool sum = elementIndex_.count({file, key}) != 0;
    *address = base + (sum ? index : 4u * index) + offset;
    return true;
}

uint32_t mirPredefinedConstant(uint32_t code) {
    static const uint32_t kPdc[8] = {0x00000000u, 0x3F800000u, 0x3F000000u, 0xFFFFFFFFu,
                                     1u,          0x40000000u, 0x40800000u, 0x3E800000u};
    // Only the low three bits pick the entry, so code 9 would give entry 1. readOperand refuses
    // codes above 7 before it gets here.
    return kPdc[code & 7u];
}

// Fetches source n for repetition k as raw bits; modifiers are applied by the callers. A broadcast
// source gives the same channel for each repetition, while others move on by mirChannelStep.
// Immediates and predefined constants do not depend on k.
bool MirInterpreter::readOperand(const MIR_INST_KRV& m, uint32_t n, uint32_t k, uint32_t* out) {
    const MIR_SRC_REG& s = m.src[n];
    const bool bcast = (s.chanBits & SCM_CHAN_BROADCAST) != 0;
    switch (s.kind) {
    case SCM_MK_IMM: *out = s.regNum; return true;
    case SCM_MK_PDC:
        if (s.regNum > 7)
            return fail(&m, "predefined constant " + std::to_string(s.regNum) + " does not exist");
        *out = mirPredefinedConstant(s.regNum);
        return true;
    case SCM_MK_CONST_SLOT: {
        uint32_t c = bcast ? s.regNum : mirChannelStep(s.regNum, k);
        if (!memory.read(MirMemory::kConstant, c, out))
            return fail(&m, "reads constant " + mirHex(c) + ", which the test memory does not hold");
        return true;
    }
    case SCM_MK_R_I: case SCM_MK_R_XS: {
        uint32_t a = 0;
        // For an indexed operand the fields change roles: regNum is the index register,
        // indexOffset the element offset and indexReg the array number. The order of these
        // arguments is therefore deliberate.
        if (!indexedAddress(m, s.kind, s.regNum, s.indexKind, s.indexOffset, s.indexReg,
                            (s.srcFlags & SCM_SRCF_HS_OUT_REL) != 0, &a))
            return false;
        a = bcast ? a : mirChannelStep(a, k);
        // Elements keep their element number as key even after allocation, in a file of their own,
        // and do not go through the mapper. writeDestination makes the same choice, and the two
        // must agree for a store to be seen by a later load.
        uint32_t file = allocated ? kFileIndexed : kFileGeneral;
        if (!readFile(file, a, SCM_MK_R, a, out))
            return readPoison(m, "reads element r[" + mirHex(a) + "], which no instruction wrote", out);
        const auto p = poisoned_.find({file, a});
        if (p != poisoned_.end())
            return readPoison(m, "reads element r[" + mirHex(a) + "], which holds poison: " + p->second, out);
        return true;
    }
    case SCM_MK_ILPC: return readRegister(m, SCM_MK_LPC, s.regNum, out);
    case SCM_MK_SFWD: case SCM_MK_IFWD: case SCM_MK_CC: case SCM_MK_OPB:
        return readForward(m, n, k, out);
    case 36: case 37: case 38: case 39: case 40:
        // Kinds 36 to 40 become flags 0 to 4, so kind 37 asks readFlagForward for flag 1, the zero
        // test.
        return readFlagForward(m, s.kind - 36u, out);
    default: return readRegister(m, s.kind, bcast ? s.regNum : mirChannelStep(s.regNum, k), out);
    }
}

// Finds a forwarded value by position in the combination alone; the register number in the operand
// is not consulted. SFWD takes the member directly before m. The other kinds take the nearest
// earlier member whose destination has that same kind, and if there is none, the nearest one that
// writes a plain R register.
bool MirInterpreter::readStrictForward(const MIR_INST_KRV& m, uint32_t n, uint32_t k, uint32_t* out) {
    const MIR_SRC_REG& s = m.src[n];
    static const char* const kNames[] = {"IFWD", "CC", "OPB", "SFWD"};
    const char* name = kNames[s.kind == SCM_MK_IFWD ? 0 : s.kind == SCM_MK_CC ? 1 : s.kind == SCM_MK_OPB ? 2 : 3];
    std::vector<const MIR_INST_KRV*> chain;   // earlier members, nearest first
    for (const MIR_INST_KRV* cur = &m; chain.size() < 64 && cur->prev != nullptr; cur = cur->prev) {
        // Both ends of a link must agree: the earlier instruction has GROUP_NEXT and its
        // groupLeader points at the later one. The walk ends at the first pair that does not, so
        // it cannot pick up a neighbour outside the combination. The size limit bounds the walk.
        const MIR_INST_KRV* p = cur->prev;
        if (!(p->mirFlags & SCM_MIRF_GROUP_NEXT) || p->groupLeader != cur)
            break;
        chain.push_back(p);
    }
    const MIR_INST_KRV* producer = nullptr;
    if (s.kind == SCM_MK_SFWD) {
        producer = chain.empty() ? nullptr : chain.front();
    } else {
        for (const MIR_INST_KRV* p : chain)
            if (producer == nullptr && (p->opcode & SCM_EUA_DST) && p->dstKind == s.kind)
                producer = p;
        for (const MIR_INST_KRV* p : chain)
            if (producer == nullptr && (p->opcode & SCM_EUA_DST) && p->dstKind == SCM_MK_R)
                producer = p;
    }
    if (producer == nullptr)
        return fail(&m, std::string("source ") + std::to_string(n) + " is a forwarded " + name +
                            " with no member before it in its combination to forward it");
    const bool bcast = (s.chanBits & SCM_CHAN_BROADCAST) != 0;
    const uint32_t reg = bcast ? producer->dstReg : mirChannelStep(producer->dstReg, k);
    auto it = results_.find({producer, reg});
    if (it == results_.end())
        return fail(&m, std::string("source ") + std::to_string(n) + " forwards (" + name +
                            ") a result its member did not write: " + printMir(producer));
    *out = it->second;
    return true;
}

// Resolves a forwarded source in the order: select fed by a compare, strict mode if it is on, a
// member's recorded result, and last the register files. The first hit wins, so moving a step
// changes which value is forwarded.
bool MirInterpreter::readForward(const MIR_INST_KRV& m, uint32_t n, uint32_t k, uint32_t* out) {
    const MIR_SRC_REG& s = m.src[n];
    // A select's value operand forwarded from the compare before it is that
    // compare's operand in the same slot.
    if (n < 2 && s.kind == SCM_MK_SFWD && scmEuOp16(m.opcode) == 0x0200u && m.prev != nullptr &&
        (m.prev->mirFlags & SCM_MIRF_GROUP_NEXT) && m.prev->groupLeader == &m) {
        const uint32_t po = scmEuOp16(m.prev->opcode);
        if (po == 0x0806u || po == 0x088Au || po == 0x0C8Au)
            return readOperand(*m.prev, n, k, out);
    }
    if (strictForwards)
        return readStrictForward(m, n, k, out);
    const uint32_t reg = (s.chanBits & SCM_CHAN_BROADCAST) ? s.regNum : mirChannelStep(s.regNum, k);
    std::vector<const MIR_INST_KRV*> chain;   // earlier members, nearest first
    for (const MIR_INST_KRV* cur = &m; chain.size() < 8 && cur->prev != nullptr; cur = cur->prev) {
        const MIR_INST_KRV* p = cur->prev;
        if (!(p->mirFlags & SCM_MIRF_GROUP_NEXT) || p->groupLeader != cur)
            break;
        chain.push_back(p);
    }
    // First pass: a member of the right destination kind that wrote exactly the register the
    // operand names. The chain is nearest first, so the latest writer is found before older ones.
    for (const MIR_INST_KRV* p : chain) {
        if (p->dstKind != s.kind)
            continue;   // another file under the same number
        auto it = results_.find({p, reg});
        if (it != results_.end()) {
            *out = it->second;
            return true;
        }
    }
    // Second pass, for operands whose number matches no recorded result: take the nearest member
    // of the right kind and use its own destination, at channel k if it wrote that channel and at
    // its first register otherwise.
    for (const MIR_INST_KRV* p : chain) {
        if (p->dstKind != s.kind)
            continue;
        auto it = results_.find({p, mirChannelStep(p->dstReg, k)});
        if (it == results_.end())
            it = results_.find({p, p->dstReg});
        if (it != results_.end()) {
            *out = it->second;
            return true;
        }
    }
    // A value written under the forwarding kind itself (by a writer outside
    // any chain), else a forward of a value the combination reads.
    uint32_t file = 0, key = 0;
    // resolveFile cannot fail for a forwarding kind, as only R and P operands are mapped, so this
    // probe leaves no error behind. The check on regs comes before readRegister because a missing
    // value there would be reported as poison instead of falling through to the R register.
    if (resolveFile(m, s.kind, reg, true, &file, &key) && regs.count({file, key}) != 0)
        return readRegister(m, s.kind, reg, out);
    return readRegister(m, SCM_MK_R, reg, out);
}

// Derives a forwarded condition flag from the nearest earlier member that has a result at its
// dstReg: flag 0 is negative, 1 is zero and 4 is NaN for float results. The producer's class
// matters: 0x80000000 is negative as an integer, but as a float it is minus zero, so not negative
// and equal to zero. Carry and overflow cannot be told from the result alone, and the run fails.
bool MirInterpreter::readFlagForward(const MIR_INST_KRV& m, uint32_t flag, uint32_t* out) {
    for (const MIR_INST_KRV* cur = &m; cur->prev != nullptr; cur = cur->prev) {
        const MIR_INST_KRV* p = cur->prev;
        if (!(p->mirFlags & SCM_MIRF_GROUP_NEXT) || p->groupLeader != cur)
            break;
        auto it = results_.find({p, p->dstReg});
        if (it == results_.end())
            continue;
        const uint32_t r = it->second;
        const bool integer = (p->opcode & SCM_EUA_INT_CLASS) != 0;
        const float f = scmBitsFloat_krv(r);
        int v = -1;
        if (flag == 0)
            v = integer ? static_cast<int32_t>(r) < 0 : f < 0.0f;
        else if (flag == 1)
            v = integer ? r == 0 : f == 0.0f;
        else if (flag == 4 && !integer)
            v = std::isnan(f) ? 1 : 0;
        if (v < 0)
            return fail(&m, "a forwarded carry or overflow flag (not modelled)");
        *out = v ? 0xFFFFFFFFu : 0u;
        return true;
    }
    // No member supplied a result, so the flag's own predicate is read; flag 1 is predicate 5140.
    return readRegister(m, SCM_MK_P, 5136u + 4u * flag, out);
}

// Writes channel k of the result. Bit k of resultMask_ is turned into resultPoison_ for the length
// of this one store: with a mask of 2, channel 1 is marked as poison and a store to channel 0
// clears any old mark. The flag goes back to false so that other writes of the same instruction
// are not tainted by it.
bool MirInterpreter::writeDestination(const MIR_INST_KRV& m, uint32_t k, uint32_t value) {
    if (m.dstKind == SCM_MK_R_I || m.dstKind == SCM_MK_R_XS) {
        uint32_t a = 0;
        if (!indexedAddress(m, m.dstKind, m.dstReg, m.dstIndexKind, m.dstIndexOffset, m.dstIndexReg,
                            (m.dstFlags & SCM_DSTF_HS_REL) != 0, &a))
            return false;
        a = mirChannelStep(a, k);
        resultPoison_ = ((resultMask_ >> k) & 1u) != 0;
        regs[{allocated ? kFileIndexed : kFileGeneral, a}] = value;
        markPoison(allocated ? kFileIndexed : kFileGeneral, a);
        resultPoison_ = false;
        written.insert(a);
        return true;
    }
    resultPoison_ = ((resultMask_ >> k) & 1u) != 0;
    const bool ok = writeRegister(m, m.dstKind, mirChannelStep(m.dstReg, k), value);
    resultPoison_ = false;
    return ok;
}

bool MirInterpreter::checkOperandSelectors(const MIR_INST_KRV& m) {
    if (!checkSelectors)
        return true;
    // The low two bits of auxValue hold the repetition count less one, so reps runs from 1 to 4.
    const uint32_t reps = (m.auxValue & 3u) + 1u;
    uint32_t n = m.opcode == EU_OP_MOVIMM ? 1u : sourceCount(m.opcode);
    for (uint32_t i = 0; i < n && i < 3; ++i) {
        const MIR_SRC_REG& s = m.src[i];
        if (s.kind == SCM_MK_IMM || s.kind == SCM_MK_PDC)
            continue;
        const bool indexed = s.kind == SCM_MK_R_I || s.kind == SCM_MK_R_XS;
        const uint32_t base = indexed ? s.indexOffset : s.regNum;
        const bool bcast = (s.chanBits & SCM_CHAN_BROADCAST) != 0;
        const uint32_t sel = (s.chanBits & SCM_CHAN_SEL_MASK) >> SCM_CHAN_SEL_SHIFT;
        // A selector of 0 is accepted for any register, so a nonzero one alone can disagree. For
        // an indexed source the channel is that of the element offset, as its regNum names the
        // index register.
        if (sel != 0 && sel != (base & 3u))
            return fail(&m, "source " + std::to_string(i) + " selects channel " + std::to_string(sel) +
                                " but names channel " + std::to_string(base & 3u));
        // A swizzle of four zeros counts as not given. Otherwise each repetition in use must
        // match: for r[6] with two repetitions the expected channels are 2 and 3, or 2 and 2 when
        // broadcast.
        if (s.swizzle[0] | s.swizzle[1] | s.swizzle[2] | s.swizzle[3]) {
            for (uint32_t k = 0; k < reps; ++k) {
                uint32_t want = bcast ? (base & 3u) : ((base + k) & 3u);
                if ((s.swizzle[k] & 3u) != want)
                    return fail(&m, "source " + std::to_string(i) + " swizzle[" + std::to_string(k) +
                                        "] disagrees with its register");
            }
        }
    }
    // The bit-field setup register is one register: a SETSR's channel bits
    // name the channel whose setup it carries, not a part of it.
    if ((m.opcode & SCM_EUA_DST) && m.dstKind != SCM_MK_R_I && m.dstKind != SCM_MK_R_XS && m.dstKind != SCM_MK_BFR) {
        uint32_t ch = (m.dstFlags & SCM_DSTF_CHAN_MASK) >> SCM_DSTF_CHAN_SHIFT;
        if (ch != 0 && ch != (m.dstReg & 3u))
            return fail(&m, "its destination channel bits say " + std::to_string(ch) + " but it writes channel " +
                                std::to_string(m.dstReg & 3u));
    }
    return true;
}

bool MirInterpreter::guardedOff(const MIR_INST_KRV& m, bool* off) {
    *off = false;
    // A slot whose predicate switches the instruction off decides, whatever
    // the other slots hold: a never-written predicate fails the run only
    // when no slot switches it off.
    int unwritten = -1;
    for (uint32_t i = 0; i < SCM_PRED_SLOTS; ++i) {
        if (!m.pred[i].valid)
            continue;
        bool p = false;
        uint32_t file = kFilePredicate, key = m.pred[i].reg;
        if (!alwaysTrue(m.pred[i].reg) && !mapPredicate(m, m.pred[i].reg, true, &file, &key))
            return false;   // not a never-written predicate: a predicate with no register
        // An unreadable slot is not an error yet, since a later slot may switch the instruction
        // off. The error text is put back so that nothing recorded by this attempt outlives it.
        const std::string saved = error;
        if (!readPredicate(&m, m.pred[i].reg, &p)) {
            error = saved;
            if (unwritten < 0)
                unwritten = static_cast<int>(i);
            continue;
        }
        // A plain predicate switches the instruction off when false, a negated one when true. All
        // valid slots have to let it through for it to run.
        if (p == (m.pred[i].negate != 0))
            *off = true;
    }
    if (!*off && unwritten >= 0) {
        const uint32_t reg = m.pred[unwritten].reg;
        uint32_t file = kFilePredicate, key = reg;
        (void)mapPredicate(m, reg, true, &file, &key);
        const auto p = poisoned_.find({file, key});
        return fail(&m, "its predicate p[" + std::to_string(reg) + "] (slot " + std::to_string(unwritten) + ") " +
                            (p != poisoned_.end() ? "holds poison: " + p->second : std::string("was never written")));
    }
    return true;
}

// ---------------------------------------------------------------------------
// Execution.
// ---------------------------------------------------------------------------
bool MirInterpreter::execute(const MIR_INST_KRV& m, Flow* flow, const MIR_INST_KRV** target) {
    *flow = kNext;
    *target = nullptr;
    // These members carry poison from the source reads to the stores of one instruction. They must
    // start clean, or taint from the previous instruction would spread to this one's results.
    poisonOk_ = poisonHit_ = resultPoison_ = false;
    resultMask_ = 0;
    poisonFrom_.clear();
    if (m.opcode == EU_OP_NOP)
        return true;
    // Runs before the guard is looked at, so the flag takes effect even on an instruction that is
    // switched off.
    if (m.mirFlags & SCM_MIRF_CHECK)
        pending_.clear();
    bool off = false;
    if (!guardedOff(m, &off))
        return false;
    if (off)
        return true;
    if (!checkOperandSelectors(m))
        return false;
    // The order is control transfer, special opcodes, memory, then plain arithmetic. The special
    // and memory stages say through handled whether the opcode was theirs; a false return is an
    // error and not a pass to the next stage. Selectors are checked only once the guard has let
    // the instruction through.
    if ((m.opcode & SCM_EUA_BRANCH) || m.opcode == EU_OP_JUMP)
        return executeBranch(m, flow, target);
    bool handled = false;
    if (!executeSpecial(m, &handled))
        return false;
    if (handled)
        return true;
    if (!executeMemory(m, &handled))
        return false;
    if (handled)
        return true;
    return executeAlu(m);
}

bool MirInterpreter::step(const MIR_INST_KRV& m) {
    if ((m.opcode & SCM_EUA_BRANCH) || m.opcode == EU_OP_JUMP)
        return fail(&m, "a control transfer in straight-line code (use runRoutine)");
    Flow flow = kNext;
    const MIR_INST_KRV* target = nullptr;
    steps++;
    return execute(m, &flow, &target);
}

// Runs straight-line code. It resets the error, the step count, the pending marks and the
// forwarding results, but leaves regs and poison alone, so values a test stored beforehand are
// there as inputs.
bool MirInterpreter::run(const std::vector<MIR_INST_KRV*>& list) {
    error.clear();
    steps = 0;
    pending_.clear();
    results_.clear();
    pendingReads = 0;
    for (const MIR_INST_KRV* m : list) {
        if (!step(*m))
            return false;
    }
    return true;
}

// A branch can name its target by block number or by instruction pointer. blockTargets makes the
// block win when it can be found; otherwise the pointer comes first and the block is the fallback.
// Block numbers below 2, unused blocks and runs without a shader give no block target, and the
// result is null if the pointer is missing too.
const MIR_INST_KRV* MirInterpreter::targetOf(const MIR_INST_KRV& m) {
    const MIR_INST_KRV* byBlock = nullptr;
    if (runShader_ != nullptr && m.branchTargetBlock >= 2 && m.routineIndex < runShader_->routineCount) {
        ROUTINE_KRV* rt = &runShader_->compileState->routines[m.routineIndex];
        uint32_t b = static_cast<uint32_t>(m.branchTargetBlock);
        if (b < rt->blockCapacity && rt->blocks[b].used)
            byBlock = rt->blocks[b].firstMir;
    }
    if (blockTargets && byBlock != nullptr)
        return byBlock;
    return m.branchTarget != nullptr ? m.branchTarget : byBlock;
}

bool MirInterpreter::calleeOf(const MIR_INST_KRV& m, const MIR_INST_KRV** entry) {
    if (m.branchTarget != nullptr) {
        *entry = m.branchTarget;
        return true;
    }
    // Without a direct pointer, the routine is looked up by interface number and call site. The
    // cursor starts at SCM_NONE, so each call begins a new search.
    uint32_t cursor = SCM_NONE, routine = SCM_NONE;
    if (runShader_ == nullptr ||
        scmFindNextRoutineIndex_krv(runShader_, m.targetInterface, &cursor, m.callSite, &routine) == 0 ||
        routine >= runShader_->routineCount)
        return fail(&m, "a call whose target routine cannot be found (interface " + std::to_string(m.targetInterface) +
                            ", slot " + std::to_string(m.callSite) + ")");
    *entry = runShader_->compileState->routines[routine].firstMir;
    if (*entry == nullptr)
        return fail(&m, "calls routine " + std::to_string(routine) + ", which has no instructions");
    return true;
}

// Follows control flow from the first instruction of a routine. Unlike run, it also clears the
// events, effects, call frames and the written and seeded records; regs stays, apart from the link
// register, so inputs are set before the call.
bool MirInterpreter::runRoutine(SCM_SHADER_INFO_KRV* sh, uint32_t routine) {
    error.clear();
    steps = 0;
    events.clear();
    effects.clear();
    killed = false;
    written.clear();
    seeded.clear();
    floatResults.clear();
    pending_.clear();
    results_.clear();
    pendingReads = 0;
    runShader_ = sh;
    // shader is what the register mapping asks, and runShader_ is what control flow uses. A shader
    // the test has set is kept.
    if (shader == nullptr)
        shader = sh;
    frames_.clear();
    returnTokens_.clear();
    // The link register starts with the program's own return address
    // (token 0): the main routine saves and restores it around its calls,
    // as every routine does, and its return ends the program.
    returnTokens_.push_back(nullptr);
    regs[{SCM_MK_LR, 0}] = 0;
    if (sh == nullptr || sh->compileState == nullptr || routine >= sh->routineCount)
        return fail(nullptr, "no such routine " + std::to_string(routine));
    // Stops at the routine's last instruction even if the list goes on, so control cannot fall
    // from one routine into the next.
    auto nextOf = [&](const MIR_INST_KRV* m) -> const MIR_INST_KRV* {
        if (m->routineIndex >= sh->routineCount)
            return nullptr;
        const ROUTINE_KRV* rt = &sh->compileState->routines[m->routineIndex];
        return m == rt->lastMir ? nullptr : m->next;
    };
    const MIR_INST_KRV* cur = sh->compileState->routines[routine].firstMir;
    uint32_t inRoutine = routine;
    while (true) {
        if (cur == nullptr) {
            // Running off the end is a normal finish for the main program, but not inside a call,
            // where only a BLR may leave.
            if (frames_.empty())
                return true;
            return fail(nullptr, "routine " + std::to_string(inRoutine) + " ends without a return");
        }
        if (++steps > stepBudget)
            return fail(cur, "the step budget of " + std::to_string(stepBudget) + " instructions ran out");
        Flow flow = kNext;
        const MIR_INST_KRV* target = nullptr;
        if (!execute(*cur, &flow, &target))
            return false;
        switch (flow) {
        case kNext: cur = nextOf(cur); break;
        case kJump:
            // Delay slots run after the branch has made its decision and before control moves, so
            // what a slot writes cannot change whether this branch is taken. An untaken branch
            // needs nothing here, as its slots are simply the next instructions. With a count of 2
            // and a NOP between them, the two other instructions are run.
            if ((cur->opcode & SCM_EUA_BRANCH) && cur->delaySlotCount > 0) {
                // A NOP is no delay slot: encoding deletes it, and neither
                // the delay-slot fill nor LIR generation counts it.
                const MIR_INST_KRV* slot = nextOf(cur);
                for (uint32_t k = 0; k < cur->delaySlotCount; ++k, slot = nextOf(slot)) {
                    while (slot != nullptr && slot->opcode == EU_OP_NOP)
                        slot = nextOf(slot);
                    if (slot == nullptr)
                        return fail(cur, "its delay slots run past the routine's end");
                    Flow inner = kNext;
                    const MIR_INST_KRV* ignored = nullptr;
                    if (!execute(*slot, &inner, &ignored))
                        return false;
                    if (inner != kNext)
                        return fail(slot, "a control transfer in the delay slots of a branch");
                }
            }
            cur = target;
            if (cur != nullptr)
                inRoutine = cur->routineIndex;
            break;
        case kEnd: return true;
        case kFail: return false;
        }
    }
}

// Works out whether a branch is taken without moving control. Opcodes 0x1910 to 0x1914 compare two
// sources themselves; 0x1900 to 0x1903 test a predicate. Other forms end the run with an error.
bool MirInterpreter::branchCondition(const MIR_INST_KRV& m, bool* taken) {
    const uint32_t op = scmEuOp16(m.opcode);
    if (op >= 0x1910 && op <= 0x1914) {
        // These two codes settle the branch without reading the sources, so an unset register
        // there does no harm.
        if (m.compareMode == SCM_CMP_NONE || m.compareMode == SCM_CMP_ALWAYS) {
            *taken = m.compareMode == SCM_CMP_ALWAYS;
            return true;
        }
        if (m.compareMode > SCM_CMP_ALWAYS)
            return fail(&m, "compare code " + std::to_string(m.compareMode) + " does not exist");
        const bool integer = op >= 0x1912;
        uint32_t src[3][4] = {};
        for (uint32_t n = 0; n < 2; ++n) {
            uint32_t v = 0;
            if (!readOperand(m, n, 0, &v))
                return false;
            src[n][0] = applySourceModifier(v, m.src[n].modifier, integer);
        }
        uint32_t r[4] = {};
        // The compare goes through evaluate with the ordinary compare opcodes, so a branch and a
        // separate compare on the same operands agree. From 0x1912 on the operands are integers,
        // signed if the instruction says so.
        uint32_t cmpOp = integer ? EU_OP_ICMP : EU_OP_FCMP;
        if (evaluate(cmpOp, (m.mirFlags & SCM_MIRF_SIGNED) != 0, m.compareMode, 0, r, src) != kWritten)
            return fail(&m, "the compare cannot be evaluated");
        *taken = r[0] != 0;
        return true;
    }
    if (op == 0x1900 || op == 0x1901 || op == 0x1902 || op == 0x1903) {
        const MIR_SRC_REG& s = m.src[0];
        if (s.kind != SCM_MK_P && s.kind != SCM_MK_HW_P)
            return fail(&m, "a predicate branch on a k" + std::to_string(s.kind) + " operand");
        bool p = false;
        if (!readPredicate(&m, s.regNum, &p)) {
            uint32_t file = kFilePredicate, key = s.regNum;
            (void)mapPredicate(m, s.regNum, true, &file, &key);
            const auto q = poisoned_.find({file, key});
            return fail(&m, "branches on p[" + std::to_string(s.regNum) + "], which " +
                                (q != poisoned_.end() ? "holds poison: " + q->second : std::string("no instruction wrote")));
        }
        // The negate modifier of source 0 turns the condition round (the
        // IFALL of a discarded pixel, IFALL made IFANY).
        *taken = p != ((s.modifier & SCM_MIRMOD_NEG) != 0);
        return true;
    }
    return fail(&m, "this branch form is not modelled");
}

// Updates the loop counter as the low two bits of compareExt ask: 0 leaves it, 1 adds compareAux,
// 2 sets it to zero and 3 zeroes counters 0 to 3. The caller does this after the compare, taken or
// not. With a counter of 3 and a step of 1, the branch compares 3 and the counter then holds 4.
bool MirInterpreter::loopCounterAction(const MIR_INST_KRV& m) {
    switch (m.compareExt & 3u) {
    case 0: return true;
    case 1: {
        if (m.src[0].kind != SCM_MK_LPC)
            return fail(&m, "a loop-counter increment without a loop counter in source 0");
        uint32_t v = 0;
        if (!readRegister(m, SCM_MK_LPC, m.src[0].regNum, &v))
            return false;
        return writeRegister(m, SCM_MK_LPC, m.src[0].regNum, v + m.compareAux);
    }
    case 2:
        if (m.src[0].kind != SCM_MK_LPC)
            return fail(&m, "a loop-counter reset without a loop counter in source 0");
        return writeRegister(m, SCM_MK_LPC, m.src[0].regNum, 0);
    default:
        for (uint32_t i = 0; i < 4; ++i)
            regs[{SCM_MK_LPC, i}] = 0;
        return true;
    }
}

bool MirInterpreter::executeBranch(const MIR_INST_KRV& m, Flow* flow, const MIR_INST_KRV** target) {
    const uint32_t op = scmEuOp16(m.opcode);
    if (m.opcode == EU_OP_JUMP) {
        const MIR_INST_KRV* t = targetOf(m);
        // A target wins over the routine-end mark; a marked JUMP ends the program only when it
        // leads nowhere, and only outside a call.
        if (t != nullptr) {
            *flow = kJump;
            *target = t;
            return true;
        }
        if ((m.mirFlags & SCM_MIRF_ROUTINE_END) || m.instClass == SCM_FLOW_ROUTINE_END) {
            if (!frames_.empty())
                return fail(&m, "a routine-end JUMP inside a called routine");
            *flow = kEnd;
            return true;
        }
        return fail(&m, "a JUMP without a target");
    }
    if (m.opcode == EU_OP_BLR) {
        // With no call open, the link register is not even read: the return ends the program.
        if (frames_.empty()) {
            *flow = kEnd;   // the return of the main program
            return true;
        }
        uint32_t token = 0;
        if (!readRegister(m, SCM_MK_LR, 0, &token))
            return fail(&m, "returns through a link register nobody wrote");
        // The link register holds an index into returnTokens_, not an address. Checking the range
        // catches a register that was overwritten with an ordinary value, and token 0 belongs to
        // the main program and so cannot end a call.
        if (token >= returnTokens_.size())
            return fail(&m, "returns to " + mirHex(token) + ", which is no return address");
        if (token == 0)
            return fail(&m, "returns from a call to the program's own return address");
        // The destination comes from the token, not from the popped frame, so a routine that fails
        // to restore its link register returns to the wrong place here too, or trips a check,
        // instead of being quietly put right.
        frames_.pop_back();
        *flow = kJump;
        *target = returnTokens_[token];
        if (*target == nullptr && frames_.empty())
            *flow = kEnd;   // the call was the last instruction of the main program
        return true;
    }
    const bool link = op == 0x1901 || op == 0x1905 || op == 0x1911 || op == 0x1913 || op == 0x1921 ||
                      m.instClass == SCM_FLOW_CALL || m.instClass == SCM_FLOW_CALL_COND;
    if (op == 0x1904 || op == 0x1905 || (op >= 0x1920 && op <= 0x1923))
        return fail(&m, "register branches and BLI are not modelled");
    bool taken = false;
    if (!branchCondition(m, &taken))
        return false;
    // Must come before the test for a branch not taken, because the counter action applies on both
    // paths.
    if (op == 0x1914 && !loopCounterAction(m))
        return false;
    if (!taken)
        return true;
    if (link) {
        const MIR_INST_KRV* entry = nullptr;
        if (!calleeOf(m, &entry))
            return false;
        if (frames_.size() >= maxCallDepth)
            return fail(&m, "calls nest deeper than " + std::to_string(maxCallDepth));
        const MIR_INST_KRV* ret = nullptr;
        // A call that is its routine's last instruction has no place to return to and keeps a null
        // token, which BLR turns into the end of the program when no other frame is open.
        if (runShader_ != nullptr && m.routineIndex < runShader_->routineCount &&
            &m != runShader_->compileState->routines[m.routineIndex].lastMir)
            ret = m.next;
        // A token is added for each call and none is removed during the run, so a saved link value
        // stays valid. The first call gets token 1, since 0 is already taken. A nested call
        // overwrites the register, so a routine that calls must save it.
        returnTokens_.push_back(ret);
        frames_.push_back({ret, m.routineIndex});
        regs[{SCM_MK_LR, 0}] = static_cast<uint32_t>(returnTokens_.size() - 1);
        *flow = kJump;
        *target = entry;
        return true;
    }
    const MIR_INST_KRV* t = targetOf(m);
    if (t == nullptr)
        return fail(&m, "a taken branch without a target");
    // A break that block building retargeted to its loop's closing
    // back-branch (ENDLOOP) leaves the loop: control goes on after that
    // branch (the end of the routine when it is the last instruction).
    if (m.instClass == SCM_FLOW_BREAK && t != &m && t->instClass == SCM_FLOW_ENDLOOP) {
        const ROUTINE_KRV* rt = runShader_ != nullptr && t->routineIndex < runShader_->routineCount
                                    ? &runShader_->compileState->routines[t->routineIndex]
                                    : nullptr;
        *flow = kJump;
        *target = rt != nullptr && t == rt->lastMir ? nullptr : t->next;
        return true;
    }
    *flow = kJump;
    *target = t;
    return true;
}

// Reads n sources for reps repetitions into src, with modifiers applied, and records in srcPoison_
// which channels were poison: if channel 1 of source 0 is unknown, poisonedSrc[0] is 2. poisonOk_
// is switched off again on both ways out, as leaving it on would let later reads, such as an index
// or address, pass silently.
bool MirInterpreter::readSources(const MIR_INST_KRV& m, uint32_t n, uint32_t reps, bool integer, uint32_t src[3][4]) {
    // The sources may be poison: which results depend on it is the
    // operation table's rule (poisonedResults).
    uint32_t* poisonedSrc = srcPoison_;
    poisonedSrc[0] = poisonedSrc[1] = poisonedSrc[2] = 0;
    poisonOk_ = true;
    for (uint32_t k = 0; k < n && k < 3; ++k) {
        for (uint32_t c = 0; c < reps; ++c) {
            uint32_t v = 0;
            poisonHit_ = false;
            if (!readOperand(m, k, c, &v)) {
                poisonOk_ = false;
                return false;
            }
            poisonedSrc[k] |= poisonHit_ ? 1u << c : 0u;
            // A negated predicate operand reads as its complement.
            if ((m.src[k].kind == SCM_MK_P || m.src[k].kind == SCM_MK_HW_P) && (m.src[k].modifier & SCM_MIRMOD_NEG))
                src[k][c] = v != 0 ? 0u : 0xFFFFFFFFu;
            else
                src[k][c] = applySourceModifier(v, m.src[k].modifier, integer);
        }
    }
    poisonOk_ = false;
    poisonHit_ = false;
    // Needs the finished values as well as the poison bits, since the rule is given both; it must
    // stay after the loop.
    resultMask_ = poisonedResults(scmEuOp16(m.opcode), reps, poisonedSrc, src);
    return true;
}

// Shift and result modifier are applied to the whole vector first, then the channels in the mask
// are stored. Channels outside the mask keep their old register contents.
bool MirInterpreter::writeResults(const MIR_INST_KRV& m, uint32_t res[4], uint32_t written, bool integer) {
    applyDestination(res, m.dstShift, m.dstResultMod, integer);
    for (uint32_t c = 0; c < 4; ++c) {
        if ((written & (1u << c)) && !writeDestination(m, c, res[c]))
            return false;
    }
    return true;
}

bool MirInterpreter::executeAlu(const MIR_INST_KRV& m) {
    // The index form is computed as IADDI, but m.opcode is left alone because writeRegister looks
    // at it to mark the result as an element index.
    const uint32_t op = m.opcode == EU_OP_IADD_INDEX ? EU_OP_IADDI : m.opcode;
    // Sources and result have separate classes because the conversions cross over: FXTFL reads
    // integers and gives a float, FLTFX the reverse. Modifiers must follow the class of the side
    // they act on.
    const bool intSrc = (op & SCM_EUA_INT_CLASS) || op == EU_OP_FXTFL;
    const bool intDst = (op & SCM_EUA_INT_CLASS) || op == EU_OP_FLTFX;
    const uint32_t written = (op & SCM_EUA_DST) ? scmMirWrittenChannels_krv(&m) : 0u;
    uint32_t reps = (m.auxValue & 3u) + 1u;
    if (op == EU_OP_IMUL32)
        reps = 1;   // the 64-bit product of channel 0
    uint32_t src[3][4] = {};
    if (!readSources(m, op == EU_OP_MOVIMM ? 1u : sourceCount(op), reps, intSrc, src))
        return false;
    uint32_t res[4] = {};
    const bool sgn = (m.mirFlags & SCM_MIRF_SIGNED) != 0;
    if (op == EU_OP_SEL) {
        // A plain bit select: the flush of the folding rules is not the EU's.
        // Source 2 is a predicate, modifier 1 negates it; forwarded from a
        // repeated compare, each repetition reads its own result.
        const uint32_t po = m.prev != nullptr ? scmEuOp16(m.prev->opcode) : 0u;
        const bool perRep = m.src[2].kind == SCM_MK_SFWD && (po == 0x0806u || po == 0x088Au || po == 0x0C8Au) &&
                            (m.prev->mirFlags & SCM_MIRF_GROUP_NEXT) && m.prev->groupLeader == &m;
        // The select's poison is worked out again here with the selector included. Entry 2 starts
        // at 0 and is filled by the loop, which also notes in sel which side each channel chose.
        uint32_t poisonedSrc[3] = {srcPoison_[0], srcPoison_[1], 0};
        uint32_t sel[3][4] = {};
        for (uint32_t c = 0; c < reps; ++c) {
            uint32_t pv = 0;
            poisonOk_ = true;
            poisonHit_ = false;
            const bool read = readOperand(m, 2, perRep ? c : 0, &pv);
            poisonOk_ = false;
            if (!read)
                return false;
            poisonedSrc[2] |= poisonHit_ ? 1u << c : 0u;
            // A selector that is nonzero and not negated takes source 0; negated, the same
            // selector takes source 1.
            const bool t = (pv != 0) != (m.src[2].modifier == SCM_MIRMOD_NEG);
            sel[2][c] = t ? 1u : 0u;
            res[c] = t ? src[0][c] : src[1][c];
        }
        resultMask_ = poisonedResults(0x0200u, reps, poisonedSrc, sel);
    } else if (op == EU_OP_DEALI && quadDeal && quadDeal(m, src[1][0] & 0xFFu, reps, src[0], res)) {
        // One lane of a quad: the other lanes' values (mir_quad.h).
    } else if (op == EU_OP_DEALI) {
        // One thread of a quad: the other lanes hold the value with the lane
        // number mixed into its low mantissa bits.
        for (uint32_t c = 0; c < reps; ++c) {
            // Two bits of the control byte per destination channel name the lane. With 0xE4 and
            // destination channel 1, the shift is 2 and the lane is 1, so the value is changed by
            // 0x10; lane 0 leaves it as it is.
            uint32_t lane = ((src[1][0] & 0xFFu) >> (2u * ((m.dstReg + c) & 3u))) & 3u;
            res[c] = src[0][c] ^ (lane << 4);
        }
    } else if ((op == EU_OP_FLTFX || op == EU_OP_FXTFL) &&
               convertFixed(scmEuOp16(op), sgn, src[1][0], reps, src[0], res)) {
        if ((m.mirFlags & SCM_MIRF_SET_CC) && !setFlags(m, res[0], -1, -1, intDst))
            return false;
    } else {
        // The flags below need the operands as they were read, so copies are taken before evaluate
        // is handed src.
        uint32_t a0 = src[0][0], b0 = src[1][0];
        switch (evaluate(op, sgn, m.compareMode, m.srcSwapped, res, src)) {
        case kWritten: break;
        case kNothingWritten:
            if (op == EU_OP_FLTFX || op == EU_OP_FXTFL)
                return fail(&m, "conversion format " + mirHex(src[1][0]) + " is not modelled");
            return fail(&m, "compare code " + std::to_string(m.compareMode) + " writes nothing");
        case kNotEvaluated: return fail(&m, "opcode not modelled");
        }
        if (m.mirFlags & SCM_MIRF_SET_CC) {
            int carry = -1, overflow = -1;
            const uint32_t o = scmEuOp16(op);
            // Only these four opcodes get a carry and an overflow, by redoing the sum on channel
            // 0. For the others both stay at -1, meaning not computed. The flags come from res
            // before writeResults applies the destination shift and modifier.
            if (o == 0x884 || o == 0xC84 || o == 0x886 || o == 0xC86)
                (void)addWithFlags(shiftedSource0(a0, m.srcSwapped), b0, 0, o == 0x886 || o == 0xC86, &carry, &overflow);
            if (!setFlags(m, res[0], carry, overflow, intDst))
                return false;
        }
    }
    return writeResults(m, res, written, intDst);
}

}  // namespace scmkit
