/*
 * Checks that a pass keeps what a program computes: the MIR runs in an interpreter over numbered
 * input sets, before and after, and the two runs' final registers, events, memory effects and kill
 * state are compared. Inputs depend only on set, kind and register, so both programs start alike.
 * Each run is reduced to a record, and the records before must be taken before a pass that
 * rewrites the shader in place. Recording and comparing can also be called separately. Apart from
 * this, a static scan of the shader collects its group size, face inputs and the constants that
 * bound loops into a memory layout.
 */
#include "kit/mir_compare.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "kit/mir_quad.h"
#include "kit/scm_test_kit.h"

namespace scmkit {

namespace {
using Key = std::pair<uint32_t, uint32_t>;   // (MIR kind, register)

// Indexed like the input sets of mirInputValue, where sets 0 to 6 pick from the palette row of the
// same number, 7 gives bytes and 8 up are random; a change of one order needs the same in the
// other.
const char* const kSetNames[16] = {"+0 and small floats", "-0 and small floats", "NaNs", "denormals",
                                   "small integers",     "large integers",      "infinities and extremes",
                                   "bytes",              "random 1",            "random 2",
                                   "random 3",           "random 4",            "random 5",
                                   "random 6",           "random 7",            "random 8"};

// What a program writes, statically: registers it defines are never seeded.
struct Defs {
    std::set<Key> regs;
    std::set<uint32_t> arrays;   // x# arrays written through kind 20
    bool relative = false;       // kind-1 writes
};

// Collects writes from all routines and without following the flow, so a write on a path that is
// not taken counts too: that register reads as poison, not as an input, until a write has run.
Defs staticDefs(SCM_SHADER_INFO_KRV* sh) {
    Defs d;
    for (uint32_t r = 0; r < sh->routineCount; ++r) {
        const ROUTINE_KRV* rt = &sh->compileState->routines[r];
        for (const MIR_INST_KRV* m = rt->firstMir; m != nullptr; m = m == rt->lastMir ? nullptr : m->next) {
            // Setting the condition codes writes a whole range of predicates that no destination
            // operand names, one every 4 register numbers from the negative flag to the NaN flag.
            if (m->mirFlags & SCM_MIRF_SET_CC) {
                for (uint32_t p = SCM_PRED_FLAG_NEGATIVE; p <= SCM_PRED_FLAG_NAN; p += 4)
                    d.regs.insert({SCM_MK_P, p});
            }
            if (m->opcode & SCM_EUA_BRANCH)
                d.regs.insert({SCM_MK_LR, 0});
            // Here the written register is a source operand, so the destination checks below would
            // miss it.
            if (m->compareExt != 0 && m->src[0].kind == SCM_MK_LPC)
                d.regs.insert({SCM_MK_LPC, m->src[0].regNum});
            if (!(m->opcode & SCM_EUA_DST))
                continue;
            // The element index is known only at run time, so the write is charged to the whole
            // array.
            if (m->dstKind == SCM_MK_R_XS) {
                d.arrays.insert(m->dstIndexReg);
                continue;
            }
            if (m->dstKind == SCM_MK_R_I) {
                d.relative = true;
                continue;
            }
            uint32_t kind = m->dstKind == SCM_MK_HW_P ? static_cast<uint32_t>(SCM_MK_P) : m->dstKind;
            uint32_t written = scmMirWrittenChannels_krv(m);
            for (uint32_t c = 0; c < 4; ++c) {
                if (written & (1u << c))
                    d.regs.insert({kind, mirChannelStep(m->dstReg, c)});
            }
        }
    }
    return d;
}

bool seedable(const Defs& d, uint32_t kind, uint32_t reg) {
    // The link register is no program input: a read before any call is a
    // fault of the program (poison), never a value. (A predicate no
    // instruction writes is one, the DX9 boolean constants read as
    // predicates; one the program writes is poison until written.)
    if (kind == SCM_MK_LR)
        return false;
    if (d.regs.count({kind == SCM_MK_HW_P ? static_cast<uint32_t>(SCM_MK_P) : kind, reg}) != 0)
        return false;
    // Turns a register number back into its array: SCM_REG_INDEXED_BASE + 2 *
    // SCM_REG_INDEXED_RANGE + 5 belongs to array 2.
    if (kind == SCM_MK_R && reg >= SCM_REG_INDEXED_BASE &&
        d.arrays.count((reg - SCM_REG_INDEXED_BASE) / SCM_REG_INDEXED_RANGE) != 0)
        return false;
    // A relative write may land on any output register, so once the program has one, no output
    // register is taken as an input.
    if (kind == SCM_MK_R && d.relative && reg >= SCM_REG_OUTPUT_BASE && reg < SCM_REG_INDEXED_BASE)
        return false;
    return true;
}

using Record = MirRunRecord;

// The index of a branch's target in its routine's list, or -1.
int targetIndex(SCM_SHADER_INFO_KRV* sh, const MIR_INST_KRV* m, const std::map<const MIR_INST_KRV*, int>& at) {
    const MIR_INST_KRV* t = m->branchTarget;
    if (t == nullptr && m->branchTargetBlock >= 2 && m->routineIndex < sh->routineCount) {
        const ROUTINE_KRV* rt = &sh->compileState->routines[m->routineIndex];
        const uint32_t b = static_cast<uint32_t>(m->branchTargetBlock);
        if (b < rt->blockCapacity && rt->blocks[b].used)
            t = rt->blocks[b].firstMir;
    }
    // A null target and one in another routine are both absent from the map and give -1.
    const auto it = at.find(t);
    return it == at.end() ? -1 : it->second;
}

bool isCompare(uint32_t op16, bool* asFloat) {
    *asFloat = op16 == 0x0806u || op16 == 0x1910u || op16 == 0x1911u;
    return op16 == 0x0806u || op16 == 0x088Au || op16 == 0x0C8Au || (op16 >= 0x1910u && op16 <= 0x1914u);
}

bool isOutput(uint32_t reg) { return reg >= SCM_REG_OUTPUT_BASE && reg < SCM_REG_INDEXED_BASE; }

Record runOnce(SCM_SHADER_INFO_KRV* sh, int set, const MirCompareOptions& o, bool allocated) {
    Record rec;
    Defs defs = staticDefs(sh);
    MirInterpreter in;
    // A set's own budget applies while setBudgets reaches that far: with two entries, sets 0 and 1
    // use them and set 2 falls back to stepBudget.
    in.stepBudget = static_cast<size_t>(set) < o.setBudgets.size() ? o.setBudgets[static_cast<size_t>(set)] : o.stepBudget;
    in.memory.seed = static_cast<uint64_t>(set);
    in.shader = sh;
    in.allocated = allocated;
    if (allocated)
        in.mapper = o.afterMapper;
    // defs describes the program of this very run, so a register that a pass begins to write stops
    // being an input in the run after. The lambda refers to locals of this call, so it must not
    // outlive it.
    in.seed = [&](uint32_t kind, uint32_t reg, uint32_t* v) {
        if (!seedable(defs, kind, reg))
            return false;
        *v = mirInputValue(set, kind, reg);
        // Predicates stay 0 or all ones; shaping them as floats would break that form. For the
        // rest oneBinadeInputs takes precedence over the bounding that comes with floatUlps.
        if (kind != SCM_MK_P && kind != SCM_MK_HW_P) {
            if (o.oneBinadeInputs)
                *v = kitOneBinadeFloat(*v);
            else if (o.floatUlps != 0)
                *v = kitBoundedFloat(*v);
        }
        return true;
    };
    in.memory.finiteValues = o.floatUlps != 0;
    in.memory.oneBinade = o.oneBinadeInputs;
    in.memory.layout = o.layout;
    // The hook runs after the seed and memory are set, so it can replace them, and before
    // pendingResults and strictForwards, which always come from the options.
    if (o.setUp)
        o.setUp(set, in);
    in.pendingResults = o.pendingResults;
    in.strictForwards = o.strictForwards;
    rec.ok = in.runRoutine(sh, o.routine);
    rec.error = in.error;
    rec.steps = in.steps;
    // A run that finished still counts as failed when it read a long-latency result too early,
    // since the values alone need not show it.
    if (rec.ok && in.pendingReads != 0) {
        rec.ok = false;
        rec.error = std::to_string(in.pendingReads) + " read(s) of a pending long-latency result without a wait";
    }
    // A failed run keeps only its error and step count, so its record has no values to compare.
    if (!rec.ok)
        return rec;
    std::set<uint32_t> regs;
    for (uint32_t r : in.written) {
        if (isOutput(r)) {
            regs.insert(r);
            rec.outputs.insert({SCM_MK_R, r});
        } else if (o.compareAllWritten) {
            regs.insert(r);
        }
    }
    std::vector<Key> named = o.liveOut;
    for (const auto& kv : o.registerUlps)
        named.push_back(kv.first);
    for (const Key& k : named) {
        // A named register stands for its whole group of four channels: 6 covers 4 to 7.
        for (uint32_t c = 0; c < 4; ++c) {
            uint32_t r = (k.second & ~3u) + c;
            // General registers go through the final-value checks below; the other kinds are read
            // from the interpreter as they stand, and poison in a named one fails the run.
            if (k.first == SCM_MK_R) {
                regs.insert(r);
            } else if (in.poisoned(r, k.first)) {
                rec.ok = false;
                rec.error = "k" + std::to_string(k.first) + "[" + std::to_string(r) + "] ends holding poison";
                return rec;
            } else if (in.has(r, k.first)) {
                rec.values[{k.first, r}] = in.get(r, k.first);
            }
        }
    }
    for (uint32_t r : regs) {
        uint32_t v = 0;
        std::string from;
        if (in.finalPoisoned(r, &from)) {   // poison that reaches a result compared fails the run
            rec.ok = false;
            rec.error = "r[" + std::to_string(r) + "] ends holding poison: " + from;
            return rec;
        }
        // A register without a final value gets no entry, which difference treats as unset rather
        // than 0.
        if (in.finalValue(r, &v))
            rec.values[{SCM_MK_R, r}] = v;
    }
    for (const auto& kv : rec.values) {
        if (in.floatResults.count(kv.first) != 0)
            rec.floatValues.insert(kv.first);
    }
    rec.events = in.events;
    rec.effects = in.effects;
    rec.killed = in.killed;
    return rec;
}

std::string keyName(const Key& k) {
    char b[48];
    if (k.first == SCM_MK_R)
        std::snprintf(b, sizeof(b), "r[%u] (0x%x)", k.second, k.second);
    else
        std::snprintf(b, sizeof(b), "k%u[%u]", k.first, k.second);
    return b;
}

std::string valueText(const std::map<Key, uint32_t>& m, const Key& k) {
    auto it = m.find(k);
    if (it == m.end())
        return "(unset)";
    char b[48];
    std::snprintf(b, sizeof(b), "0x%08x (%g)", it->second, static_cast<double>(scmBitsFloat_krv(it->second)));
    return b;
}

std::string eventsText(const std::vector<MirEvent>& ev) {
    std::string s;
    for (const MirEvent& e : ev) {
        char b[24];
        std::snprintf(b, sizeof(b), "0x%08x(", e.opcode);
        s += b;
        for (size_t i = 0; i < e.values.size(); ++i) {
            std::snprintf(b, sizeof(b), "%s0x%x", i ? "," : "", e.values[i]);
            s += b;
        }
        s += ") ";
    }
    return s.empty() ? "none" : s;
}

// The first difference of two records, or empty.
std::string difference(const Record& a, const Record& b, const MirCompareOptions& o) {
    // Takes what the run before left, the outputs the run after wrote and the registers named in
    // the options. Any other register that only the program after wrote is ignored, so a pass may
    // use new temporaries, while a new write to an output is a difference.
    std::set<Key> keys;
    for (const auto& kv : a.values)
        keys.insert(kv.first);
    for (const Key& k : b.outputs)
        keys.insert(k);
    for (const Key& k : o.liveOut) {
        for (uint32_t c = 0; c < 4; ++c)
            keys.insert({k.first, (k.second & ~3u) + c});
    }
    for (const auto& kv : o.registerUlps) {
        for (uint32_t c = 0; c < 4; ++c)
            keys.insert({kv.first.first, (kv.first.second & ~3u) + c});
    }
    for (const Key& k : keys) {
        if (k.first == SCM_MK_R && isOutput(k.second) && !o.compareOutputs)
            continue;
        auto x = a.values.find(k);
        auto y = b.values.find(k);
        uint32_t ulps = o.floatUlps;
        // Looked up by the first channel, so an entry must name 4 to cover 4 to 7. It can only
        // widen the general tolerance, and only where both runs hold a float result; other values
        // stay under floatUlps.
        auto named = o.registerUlps.find({k.first, k.second & ~3u});
        if (named != o.registerUlps.end() && a.floatValues.count(k) != 0 && b.floatValues.count(k) != 0)
            ulps = std::max(ulps, named->second);
        // Unset in both runs is equal; set in one only is a difference, even if the value is 0.
        bool same = (x == a.values.end() && y == b.values.end()) ||
                    (x != a.values.end() && y != b.values.end() && kitFloatsClose(x->second, y->second, ulps));
        if (!same)
            return keyName(k) + ": before " + valueText(a.values, k) + ", after " + valueText(b.values, k);
    }
    // Order and number of events count, opcodes have to match exactly, and values may differ by
    // floatUlps.
    auto close = [&](const std::vector<MirEvent>& p, const std::vector<MirEvent>& q) {
        if (p.size() != q.size())
            return false;
        for (size_t i = 0; i < p.size(); ++i) {
            if (p[i].opcode != q[i].opcode || p[i].values.size() != q[i].values.size())
                return false;
            for (size_t j = 0; j < p[i].values.size(); ++j)
                if (!kitFloatsClose(p[i].values[j], q[i].values[j], o.floatUlps))
                    return false;
        }
        return true;
    };
    if (!close(a.events, b.events))
        return "emits and kills: before " + eventsText(a.events) + ", after " + eventsText(b.events);
    if (!close(a.effects, b.effects))
        return "memory effects: before " + eventsText(a.effects) + ", after " + eventsText(b.effects);
    if (a.killed != b.killed)
        return std::string("killed: before ") + (a.killed ? "yes" : "no") + ", after " + (b.killed ? "yes" : "no");
    return "";
}

::testing::AssertionResult compareRuns(const std::vector<Record>& a, const std::string& beforeListing,
                                       SCM_SHADER_INFO_KRV* after, const MirCompareOptions& o) {
    const std::string afterListing = mirProgramListing(after);
    auto listings = [&]() { return "\nbefore:\n" + beforeListing + "after:\n" + afterListing; };
    bool anything = false;
    // Guards against a comparison that passes because there was nothing to compare. A failed run
    // counts as something, so that its error is reported by the loop below.
    for (const Record& r : a)
        anything = anything || !r.ok || !r.values.empty() || !r.events.empty() || !r.effects.empty() || r.killed;
    if (!anything)
        return ::testing::AssertionFailure() << "the program leaves nothing to compare: name its live-out registers "
                                                "or let it write an output" << listings();
    // Needs one record in a for each of the o.inputSets sets, recorded with the same options; the
    // program after is run here, one set at a time, until the first failure.
    for (int s = 0; s < o.inputSets; ++s) {
        const Record& ra = a[static_cast<size_t>(s)];
        if (!ra.ok)
            return ::testing::AssertionFailure() << "the program before fails on input set " << s << " ("
                                                 << mirInputSetName(s) << "): " << ra.error << listings();
        Record rb = runOnce(after, s, o, o.afterAllocated);
        if (!rb.ok)
            return ::testing::AssertionFailure() << "the program after fails on input set " << s << " ("
                                                 << mirInputSetName(s) << "): " << rb.error << listings();
        std::string d = difference(ra, rb, o);
        if (!d.empty())
            return ::testing::AssertionFailure() << "input set " << s << " (" << mirInputSetName(s) << "): " << d
                                                 << listings();
    }
    return ::testing::AssertionSuccess();
}
}  // namespace

const char* mirInputSetName(int set) { return kSetNames[static_cast<unsigned>(set) & 15u]; }

// Depends on nothing but its arguments, so reads in a different order get the same values. The
// 1000 keeps the derivation apart from the memory seeds, which are the plain set numbers.
uint32_t mirInputValue(int set, uint32_t kind, uint32_t reg) {
    uint32_t h = MirMemory::derive(static_cast<uint64_t>(set) + 1000u, kind, reg);
    if (kind == SCM_MK_P || kind == SCM_MK_HW_P)
        return (h & 1u) ? 0xFFFFFFFFu : 0u;
    static const uint32_t kPal[8][8] = {
        {0x00000000u, 0x3F800000u, 0x40200000u, 0xC0400000u, 0x3E800000u, 0x41000000u, 0x00000000u, 0x3F000000u},
        {0x80000000u, 0xBF800000u, 0x3F000000u, 0x40E00000u, 0x80000000u, 0xC1200000u, 0x3DCCCCCDu, 0x80000000u},
        {0x7FC00000u, 0xFFC00001u, 0x3F800000u, 0xC0000000u, 0x7F800001u, 0x40400000u, 0x7FFFFFFFu, 0x3FC00000u},
        {0x00000001u, 0x807FFFFFu, 0x00400000u, 0x3FC00000u, 0x80000001u, 0x007FFFFFu, 0x40800000u, 0xBF000000u},
        {0u, 1u, 2u, 3u, 5u, 7u, 0xFFFFFFFFu, 0xFFFFFFFEu},
        {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0x80000001u, 0x00FFFFFFu, 0x01000000u, 0x7FFFFFFEu, 0x40000000u},
        {0x7F800000u, 0xFF800000u, 0x7F7FFFFFu, 0xFF7FFFFFu, 0x00800000u, 0x0DA24260u, 0x4B800000u, 0xCB000001u},
        {0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u},
    };
    if (set >= 8)
        return h;
    if (set == 7)
        return h & 0xFFu;
    // Palette values, and one register in four a random one so that
    // registers seldom share a value.
    if ((h >> 8) % 4u == 0)
        return h;
    // The column comes from bits 0 to 2 and the random case above from bits 8 and 9, so the two
    // choices use different bits. For h = 0x105 bits 8 and 9 give 1, and set 4 returns column 5,
    // the value 7.
    return kPal[set][h % 8u];
}

std::string mirProgramListing(SCM_SHADER_INFO_KRV* sh) {
    std::string out;
    for (uint32_t r = 0; r < sh->routineCount; ++r) {
        std::vector<MIR_INST_KRV*> list;
        const ROUTINE_KRV* rt = &sh->compileState->routines[r];
        for (MIR_INST_KRV* m = rt->firstMir; m != nullptr; m = m == rt->lastMir ? nullptr : m->next)
            list.push_back(m);
        if (sh->routineCount > 1)
            out += "routine " + std::to_string(r) + ":\n";
        out += printMirList(list);
    }
    return out;
}

::testing::AssertionResult mirSameResults(SCM_SHADER_INFO_KRV* sh, const std::function<void()>& pass,
                                          const MirCompareOptions& o) {
    // The listing and all runs have to be finished before pass() changes sh, as no copy of the old
    // program is kept.
    const std::string beforeListing = mirProgramListing(sh);
    std::vector<Record> a;
    for (int s = 0; s < o.inputSets; ++s)
        a.push_back(runOnce(sh, s, o, o.beforeAllocated));
    pass();
    return compareRuns(a, beforeListing, sh, o);
}

::testing::AssertionResult mirSameResults(SCM_SHADER_INFO_KRV* before, SCM_SHADER_INFO_KRV* after,
                                          const MirCompareOptions& o) {
    std::vector<Record> a;
    for (int s = 0; s < o.inputSets; ++s)
        a.push_back(runOnce(before, s, o, o.beforeAllocated));
    return compareRuns(a, mirProgramListing(before), after, o);
}

// Builds the layout from the shader's declarations and MIR without running it. A shader without a
// compile state still gets its group size and face fields; loop bounds need the instruction lists.
KitMemoryLayout mirMemoryLayout(SCM_SHADER_INFO_KRV* sh) {
    KitMemoryLayout l;
    for (uint32_t c = 0; c < 3; ++c)
        l.groupSize[c] = sh->threadGroupSize[c];
    if (scmShaderType_krv(sh) == SCM_TYPE_COMPUTE)
        l.threadInGroupSlot = kKitThreadInGroupSlot;
    // The face word, where the input map holds the face (usage 29; after
    // the input patch has moved it to a slot of its own where it did), in
    // the form the shader's model reads it (kit_memory.h).
    if (scmShaderType_krv(sh) == SCM_TYPE_PIXEL) {
        constexpr uint32_t kFaceUsage = 29;
        for (uint32_t slot = 0; slot < SCM_IO_SLOTS; ++slot)
            for (uint32_t c = 0; c < 4; ++c) {
                const SCM_IO_CHANNEL_KRV& en = sh->inputMap.entry[slot][c];
                if (en.usage == kFaceUsage && (en.flags & (SCM_IOF_USED | SCM_IOF_DECLARED)))
                    l.faceKeys.insert(mirInterpolatedKey(0x1400u, slot, mirInterpolatedChannel(c, 0)));
            }
        l.faceSignForm = !scmIsDx10Program_krv(sh);
    }
    if (sh->compileState == nullptr)
        return l;
    for (uint32_t r = 0; r < sh->routineCount; ++r) {
        const ROUTINE_KRV* rt = &sh->compileState->routines[r];
        std::vector<const MIR_INST_KRV*> list;
        std::map<const MIR_INST_KRV*, int> at;
        for (const MIR_INST_KRV* m = rt->firstMir; m != nullptr; m = m == rt->lastMir ? nullptr : m->next) {
            at[m] = static_cast<int>(list.size());
            list.push_back(m);
        }
        std::vector<bool> inLoop(list.size(), false);
        for (size_t i = 0; i < list.size(); ++i) {
            const MIR_INST_KRV* m = list[i];
            if (!(m->opcode & SCM_EUA_BRANCH))
                continue;
            const int t = targetIndex(sh, m, at);
            // A branch back from i to t closes a loop over t to i: from 9 to 4 it marks 4 to 9. A
            // forward branch marks nothing, since j starts beyond i, and neither does an
            // unresolved target of -1.
            for (int j = t; j >= 0 && j <= static_cast<int>(i); ++j)
                inLoop[static_cast<size_t>(j)] = true;
        }
        // Registers a plain copy of a constant wrote last (by list order).
        std::map<uint32_t, uint32_t> copies;
        // Follows list order and not the flow, so copies holds what the nearest write above left,
        // whichever path runs. The compare is looked at before the instruction's own write, so it
        // sees the registers as they were on entry.
        for (size_t i = 0; i < list.size(); ++i) {
            const MIR_INST_KRV* m = list[i];
            const uint32_t reps = (m->auxValue & 3u) + 1u;
            bool asFloat = false;
            // Any compare inside a loop counts, whether or not it decides the exit.
            if (inLoop[i] && isCompare(scmEuOp16(m->opcode), &asFloat)) {
                for (uint32_t n = 0; n < 2; ++n) {
                    const MIR_SRC_REG& s = m->src[n];
                    const bool bcast = (s.chanBits & SCM_CHAN_BROADCAST) != 0;
                    for (uint32_t k = 0; k < reps; ++k) {
                        const uint32_t reg = bcast ? s.regNum : mirChannelStep(s.regNum, k);
                        if (s.kind == SCM_MK_CONST_SLOT) {
                            l.loopBounds[reg] = asFloat;
                        } else if (s.kind == SCM_MK_R) {
                            // Follows one copy back, so a bound moved from a constant slot into a
                            // register first still names the slot.
                            const auto it = copies.find(reg);
                            if (it != copies.end())
                                l.loopBounds[it->second] = asFloat;
                        }
                    }
                }
            }
            if (!(m->opcode & SCM_EUA_DST) || m->dstKind != SCM_MK_R)
                continue;
            // A source or result modifier or a shift would change the value, and the register
            // would no longer equal the slot.
            const bool copy = (m->opcode == EU_OP_FMOV || m->opcode == EU_OP_MOV) && m->src[0].kind == SCM_MK_CONST_SLOT &&
                              m->src[0].modifier == SCM_MIRMOD_NONE && m->dstResultMod == 0 && m->dstShift == 0;
            const uint32_t written = scmMirWrittenChannels_krv(m);
            for (uint32_t k = 0; k < 4; ++k) {
                if (!(written & (1u << k)))
                    continue;
                const uint32_t d = mirChannelStep(m->dstReg, k);
                const bool bcast = (m->src[0].chanBits & SCM_CHAN_BROADCAST) != 0;
                // Channel k of the register maps to its own constant channel, or all to one for a
                // broadcast source. Any other write drops the entry, because the register no
                // longer holds the constant.
                if (copy)
                    copies[d] = bcast ? m->src[0].regNum : mirChannelStep(m->src[0].regNum, k);
                else
                    copies.erase(d);
            }
        }
    }
    return l;
}

std::vector<MirRunRecord> mirRecordRuns(SCM_SHADER_INFO_KRV* sh, const MirCompareOptions& o) {
    if (o.quads)
        return mirRecordQuadRuns(sh, o);
    // The runs below use beforeAllocated whatever side of a pass sh is on, so a caller recording
    // an allocated program has to set that field.
    std::vector<MirRunRecord> runs;
    for (int s = 0; s < o.inputSets; ++s)
        runs.push_back(runOnce(sh, s, o, o.beforeAllocated));
    return runs;
}

// Recognised by the text of the interpreter's error, so this phrase has to stay the same in both
// places.
bool mirRunUnfinished(const MirRunRecord& run) {
    return !run.ok && run.error.find("the step budget of ") != std::string::npos;
}

std::string mirRunsDifference(const std::vector<MirRunRecord>& before, const std::vector<MirRunRecord>& after,
                              const MirCompareOptions& o) {
    if (before.size() != after.size())
        return "runs over " + std::to_string(before.size()) + " and " + std::to_string(after.size()) + " input sets";
    for (size_t s = 0; s < before.size(); ++s) {
        const std::string set = "input set " + std::to_string(s) + " (" + mirInputSetName(static_cast<int>(s)) + "): ";
        // Records of unfinished runs hold no values, so two of them count as equal. When only one
        // side ran out of steps, the next test reports it as a failure.
        if (mirRunUnfinished(before[s]) && mirRunUnfinished(after[s]))
            continue;   // neither finishes: the same outcome
        if (!before[s].ok || !after[s].ok)
            return set + (before[s].ok ? "" : "before fails: " + before[s].error + " ") +
                   (after[s].ok ? "" : "after fails: " + after[s].error);
        std::string d = difference(before[s], after[s], o);
        if (!d.empty())
            return set + d;
    }
    return "";
}

}  // namespace scmkit
