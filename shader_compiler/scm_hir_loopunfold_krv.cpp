// Shader compiler: HIR loop unfolding. Loops whose trip count is known at
// compile time become straight-line copies of their body, one per
// iteration, each after a MOV that gives the counter its value; constant
// propagation then folds the counter into the copy. A DX10 loop over the
// instruction budget is partially unrolled by a factor dividing its trip
// count. An IF that tests a false integer compare of two immediates loses
// its then part.
//
// DX10 loops are recognised in the front end's shapes: LOOP; a compare of
// the counter with an immediate (IGE, ILT, UGE, ULT for an integer counter,
// GE, LT for a float one), or a conversion of the counter (ITOF of an
// integer counter compared by GE or LT, FTOI of a float counter compared by
// IGE, ILT, UGE or ULT) and the compare of its result; BREAKC on it; the
// body; IADD (integer) or ADD (float) of the counter's channel (alone) with
// an immediate step before ENDLOOP; the counter's start a MOV of an
// immediate in the straight-line code before the loop. The trip count comes
// from running the loop test on the counter values (0 when the first test
// leaves; a loop that does not leave within 1,024 iterations stays). A float
// counter, step or limit must be a whole number no larger than 2^24 in
// magnitude at every value the counter takes, so that every value, the
// conversions and the count are exact; otherwise the loop stays. A loop
// whose increment does not update the tested register, or whose body writes
// the counter, stays. Each unfolded iteration of a converted loop starts
// with its own conversion. Partial unrolling copies the body without the
// increment only for an integer counter without conversion when nothing but
// a constant-buffer index reads the counter and the step is 1 and the body
// does not read the compare's result; otherwise each copy keeps its
// increment (and its conversion). A body reading the compare's result gets
// the compare in each copy; after an unfolded loop the conversion and the
// compare run once more on the final value when anything outside the loop
// reads their results. The IF after a false compare must test that
// compare's result; its ELSE part stays. Nesting beyond the 192-level walk
// and 64 copied SWITCHes leave the loop unchanged.
#include <cmath>
#include <cstring>
#include <vector>

#include "scm_hiropt.h"
#include "scm_hirprep.h"
#include "scm_regmap.h"

namespace {

constexpr u32 kLevels = 192;
constexpr u32 kSwitchDepth = 64;
constexpr u32 kMaxTrips = 1024;

enum : u32 {
    kDx9Mov = 1, kDx9Call = 25, kDx9CallNz = 26, kDx9Loop = 27, kDx9Ret = 28, kDx9EndLoop = 29, kDx9Label = 30,
    kDx9Rep = 38, kDx9EndRep = 39, kDx9Break = 44, kDx9BreakC = 45, kDx9Defi = 48, kDx9BreakP = 96,
    kBreak = 130, kBreakC = 131, kCase = 134, kContinue = 135, kContinueC = 136, kEndIf = 149, kEndLoop = 150,
    kEndSwitch = 151, kIAdd = 158, kIf = 159, kIGe = 161, kILt = 162, kLoop = 176, kMov = 182, kSwitch = 204,
    kULt = 207, kUGe = 208, kElse = 146, kAdd = 128, kFtoi = 155, kGe = 157, kItof = 171, kLt = 177,
};

bool integerCompare(u32 op) { return op == kIGe || op == kILt || op == kUGe || op == kULt; }
bool floatCompare(u32 op) { return op == kGe || op == kLt; }

// A float bit pattern that holds a whole number exactly representable
// together with its neighbours (|x| <= 2^24).
bool wholeFloat(u32 bits) {
    float f = 0.0f;
    std::memcpy(&f, &bits, sizeof(f));
    return std::isfinite(f) && std::trunc(f) == f && std::fabs(f) <= 16777216.0f;
}
float asFloat(u32 bits) {
    float f = 0.0f;
    std::memcpy(&f, &bits, sizeof(f));
    return f;
}
u32 bitsOf(float f) {
    u32 b = 0;
    std::memcpy(&b, &f, sizeof(b));
    return b;
}

u32 budget(const SCM_SHADER_INFO_KRV* sh) {
    return sh->compilerInfo != nullptr && sh->compilerInfo->apiVersion == 0x40000u ? 768u : 384u;
}

// Channels a present source reads (its active channels through its swizzle).
u32 readChannels(const INSTR_DESCRIPTOR* h, u32 slot) {
    const u32 active = scmGetActiveChannelMaskForHirSrc_krv(h, slot);
    u32 m = 0;
    for (u32 c = 0; c < 4; ++c)
        if (active & (1u << c))
            m |= 1u << (h->src[slot].swizzle[c] & 3u);
    return m;
}

bool sameRegister(const VSSOURCE_tag& s, const VSDESTINATION_tag& d) {
    return s.regKind == d.regKind && s.regNum == d.regNum && s.index2 == d.arrayIndex;
}

bool flowOrLabel(u32 op) {
    switch (op) {
    case 25: case 26: case 27: case 28: case 29: case 30: case 38: case 39: case 40: case 41: case 42: case 43:
    case 44: case 45: case 96: case 130: case 131: case 132: case 133: case 134: case 135: case 136: case 138:
    case 146: case 149: case 150: case 151: case 159: case 172: case 176: case 190: case 191: case 204: case 248:
        return true;
    default:
        return false;
    }
}

// Value of channel `channel` of an immediate or of an immediate-constant-buffer element.
bool constantOf(SCM_SHADER_INFO_KRV* sh, const VSSOURCE_tag& s, u32 channel, u32* v) {
    if (s.regKind == SCM_HK_IMMEDIATE) {
        *v = s.imm[s.swizzle[channel] & 3u];
        return true;
    }
    const SCM_COMPILE_STATE_KRV* cs = sh->compileState;
    if (s.regKind == SCM_HK_IMMEDIATE_CB && !(s.relFlags & SCM_REL_RELATIVE) && cs != nullptr && cs->icbData != nullptr &&
        s.regNum < cs->icbVec4Count) {
        *v = cs->icbData[4u * s.regNum + (s.swizzle[channel] & 3u)];
        return true;
    }
    return false;
}

void immediateAll(VSSOURCE_tag* s, u32 v) {
    std::memset(s, 0, sizeof(*s));
    s->regKind = SCM_HK_IMMEDIATE;
    for (u32 c = 0; c < 4; ++c) {
        s->imm[c] = v;
        s->swizzle[c] = c;
    }
}

// A fresh instruction before `at`, a copy of `from` when given.
INSTR_DESCRIPTOR* insertBefore(SCM_SHADER_INFO_KRV* sh, INSTR_DESCRIPTOR* at, const INSTR_DESCRIPTOR* from) {
    INSTR_DESCRIPTOR* cursor = at;
    if (scmInsertHirInst_krv(&cursor, sh, nullptr, 1) != SCM_OK)
        return nullptr;
    if (at != nullptr && sh->hirBase == at)
        sh->hirBase = cursor;
    if (from != nullptr) {
        scmCopyHirInst_krv(from, cursor);
        cursor->instFlags = from->instFlags;
        cursor->routineIndex = from->routineIndex;
        cursor->blockIndex = from->blockIndex;
        cursor->resinfoReturn = from->resinfoReturn;
        cursor->resourceDim = from->resourceDim;
        std::memcpy(cursor->returnTypes, from->returnTypes, sizeof(cursor->returnTypes));
        cursor->auxValue = from->auxValue;
        cursor->auxBits = from->auxBits;
    }
    return cursor;
}

// Unlinks first .. last from the list.
void unlinkRange(SCM_SHADER_INFO_KRV* sh, INSTR_DESCRIPTOR* first, INSTR_DESCRIPTOR* last) {
    INSTR_DESCRIPTOR* before = first->prev;
    INSTR_DESCRIPTOR* after = last->next;
    if (before != nullptr)
        before->next = after;
    else
        sh->hirBase = after;
    if (after != nullptr)
        after->prev = before;
}

// Copies first .. (not including) end before `cursor`, marking the copies
// and relinking the CASEs of copied SWITCHes. False when the SWITCH stack
// would overflow (checked beforehand) or memory runs out.
std::vector<INSTR_DESCRIPTOR*> rangeOf(INSTR_DESCRIPTOR* first, INSTR_DESCRIPTOR* end) {
    std::vector<INSTR_DESCRIPTOR*> range;
    for (INSTR_DESCRIPTOR* h = first; h != nullptr && h != end; h = h->next)
        range.push_back(h);
    return range;
}

// `range` is taken before any copy is made: the copies may land inside it.
i32 copyRange(SCM_SHADER_INFO_KRV* sh, INSTR_DESCRIPTOR* cursor, const std::vector<INSTR_DESCRIPTOR*>& range,
              i32 copyIndex, std::vector<INSTR_DESCRIPTOR*>* copies) {
    INSTR_DESCRIPTOR* switches[kSwitchDepth];
    INSTR_DESCRIPTOR* lastCase[kSwitchDepth];
    u32 depth = 0;
    for (INSTR_DESCRIPTOR* h : range) {
        INSTR_DESCRIPTOR* c = insertBefore(sh, cursor, h);
        if (c == nullptr)
            return SCM_E_OUTOFMEMORY;
        c->instFlags |= SCM_HIRF_UNROLLED_COPY;
        c->sourceId = copyIndex;
        c->firstCase = nullptr;
        c->nextCase = nullptr;
        if (h->opcode == kSwitch && depth < kSwitchDepth) {
            switches[depth] = c;
            lastCase[depth] = nullptr;
            depth++;
        } else if (h->opcode == kCase && depth > 0) {
            if (lastCase[depth - 1] == nullptr)
                switches[depth - 1]->firstCase = c;
            else
                lastCase[depth - 1]->nextCase = c;
            lastCase[depth - 1] = c;
        } else if (h->opcode == kEndSwitch && depth > 0) {
            depth--;
        }
        if (copies != nullptr)
            copies->push_back(c);
    }
    return SCM_OK;
}

u32 switchNesting(INSTR_DESCRIPTOR* first, INSTR_DESCRIPTOR* end) {
    u32 depth = 0, most = 0;
    for (INSTR_DESCRIPTOR* h = first; h != nullptr && h != end; h = h->next) {
        if (h->opcode == kSwitch && ++depth > most)
            most = depth;
        else if (h->opcode == kEndSwitch && depth > 0)
            depth--;
    }
    return most;
}

u32 countRange(INSTR_DESCRIPTOR* first, INSTR_DESCRIPTOR* end) {
    u32 n = 0;
    for (INSTR_DESCRIPTOR* h = first; h != nullptr && h != end; h = h->next)
        n++;
    return n;
}

// ---------------------------------------------------------------------------
// DX10 loops.
// ---------------------------------------------------------------------------
struct Dx10Loop {
    INSTR_DESCRIPTOR* loop;
    INSTR_DESCRIPTOR* conversion;   // ITOF or FTOI of the counter before the compare, or null
    INSTR_DESCRIPTOR* compare;
    INSTR_DESCRIPTOR* breakc;
    INSTR_DESCRIPTOR* increment;
    INSTR_DESCRIPTOR* endloop;
    u32 counterChannel;   // the channel of the counter the compare reads
    u32 start, step, count;   // float bit patterns for a float counter
    bool isFloat;             // the increment is ADD
    bool bodyReadsTest;       // the body reads the compare's result
    u32 factor;               // 1: unfold fully
};

// Whether h reads a channel of d: as a source, or as an index register.
bool readsWritten(const INSTR_DESCRIPTOR* h, const VSDESTINATION_tag& d) {
    for (u32 n = 0; n < SCM_HIR_SOURCES && (h->operandMask & SCM_OPMASK_SRC(n)); ++n) {
        if (sameRegister(h->src[n], d) && (readChannels(h, n) & d.writeMask))
            return true;
        const VSSOURCE_tag& s = h->src[n];
        if (((s.relFlags & SCM_REL_FIRST_INDEX) && sameRegister(h->src[SCM_HIR_SLOT_REL_FIRST + n], d)) ||
            ((s.relFlags & SCM_REL_REGNUM) && sameRegister(h->src[SCM_HIR_SLOT_REL_LAST + n], d)))
            return true;
    }
    return h->dst[0].relative && sameRegister(h->src[SCM_HIR_SLOT_REL_DST], d);
}

// Whether an instruction outside the loop reads what the loop test leaves
// in the compare's (or the conversion's) destination.
bool testReadOutside(SCM_SHADER_INFO_KRV* sh, const Dx10Loop& l) {
    bool inside = false;
    for (INSTR_DESCRIPTOR* h = sh->hirBase; h != nullptr; h = h->next) {
        if (h == l.loop)
            inside = true;
        if (!inside && (readsWritten(h, l.compare->dst[0]) ||
                        (l.conversion != nullptr && readsWritten(h, l.conversion->dst[0]))))
            return true;
        if (h == l.endloop)
            inside = false;
    }
    return false;
}

// The counter's value after one more iteration.
u32 advance(const Dx10Loop& l, u32 v) { return l.isFloat ? bitsOf(asFloat(v) + asFloat(l.step)) : v + l.step; }

// The value the compare tests for counter value v: the counter, or its
// conversion. False when that is not exact (see above).
bool testedValue(const Dx10Loop& l, u32 v, u32* t) {
    if (l.isFloat && !wholeFloat(v))
        return false;
    *t = v;
    if (l.conversion != nullptr && l.conversion->opcode == kItof) {
        const i32 i = static_cast<i32>(v);
        if (i < -16777216 || i > 16777216)
            return false;
        *t = bitsOf(static_cast<float>(i));
    } else if (l.conversion != nullptr) {
        *t = static_cast<u32>(static_cast<i32>(asFloat(v)));
    }
    return true;
}

// Whether the test of `l` leaves the loop for counter value v.
bool leaves(const Dx10Loop& l, u32 counterSlot, u32 limit, u32 v) {
    const u32 a = counterSlot == 0 ? v : limit;
    const u32 b = counterSlot == 0 ? limit : v;
    bool t = false;
    switch (l.compare->opcode) {
    case kGe: t = asFloat(a) >= asFloat(b); break;
    case kLt: t = asFloat(a) < asFloat(b); break;
    case kIGe: t = static_cast<i32>(a) >= static_cast<i32>(b); break;
    case kILt: t = static_cast<i32>(a) < static_cast<i32>(b); break;
    case kUGe: t = a >= b; break;
    default: t = a < b; break;
    }
    const bool nonZero = (l.breakc->control & 0x380u) != 0;
    return nonZero ? t : !t;
}

bool writesCounter(const INSTR_DESCRIPTOR* h, const VSDESTINATION_tag& counter, u32 channel) {
    for (u32 d = 0; d < 2; ++d) {
        if (d == 0 && !(h->operandMask & SCM_OPMASK_DST0))
            continue;
        const VSDESTINATION_tag& x = h->dst[d];
        if (x.regKind != counter.regKind || x.writeMask == 0)
            continue;
        if (x.relative || (x.regNum == counter.regNum && x.arrayIndex == counter.arrayIndex &&
                           (x.writeMask & (1u << channel))))
            return true;
    }
    return false;
}

bool recogniseDx10(SCM_SHADER_INFO_KRV* sh, INSTR_DESCRIPTOR* loop, INSTR_DESCRIPTOR* endloop, Dx10Loop* out) {
    Dx10Loop l = {};
    l.loop = loop;
    l.endloop = endloop;
    l.compare = loop->next;
    if (l.compare != nullptr && (l.compare->opcode == kItof || l.compare->opcode == kFtoi)) {
        l.conversion = l.compare;
        l.compare = l.conversion->next;
    }
    l.breakc = l.compare != nullptr ? l.compare->next : nullptr;
    l.increment = endloop->prev;
    if (l.compare == nullptr || l.breakc == nullptr || l.breakc->opcode != kBreakC || l.increment == nullptr ||
        l.increment == l.breakc || (l.increment->opcode != kIAdd && l.increment->opcode != kAdd))
        return false;
    l.isFloat = l.increment->opcode == kAdd;
    // The compare's kind follows the counter's, or its conversion's result.
    const u32 op = l.compare->opcode;
    const bool testsFloat = l.conversion == nullptr ? l.isFloat : l.conversion->opcode == kItof;
    if (!(testsFloat ? floatCompare(op) : integerCompare(op)))
        return false;
    if (l.conversion != nullptr && (l.conversion->opcode == kItof) == l.isFloat)
        return false;
    // The BREAKC tests the compare's result.
    const VSDESTINATION_tag& cmpDst = l.compare->dst[0];
    const VSSOURCE_tag& tested = l.breakc->src[0];
    if (!sameRegister(tested, cmpDst) || !(cmpDst.writeMask & (1u << (tested.swizzle[0] & 3u))))
        return false;
    // The increment updates the counter: counter = counter + step.
    const VSDESTINATION_tag& counter = l.increment->dst[0];
    if (counter.relative || counter.regKind != SCM_HK_TEMP || counter.resultMod != 0 ||
        l.increment->src[0].modifier != 0 || !sameRegister(l.increment->src[0], counter))
        return false;
    // A conversion reads the counter into another register; the compare reads that.
    const VSDESTINATION_tag* compared = &counter;
    if (l.conversion != nullptr) {
        const INSTR_DESCRIPTOR* c = l.conversion;
        const VSDESTINATION_tag& cd = c->dst[0];
        if (cd.relative || cd.resultMod != 0 || cd.regKind != SCM_HK_TEMP || c->src[0].modifier != 0 ||
            (c->src[0].relFlags & SCM_REL_RELATIVE) || !sameRegister(c->src[0], counter) ||
            (cd.regNum == counter.regNum && cd.arrayIndex == counter.arrayIndex))
            return false;
        compared = &cd;
    }
    u32 counterSlot = SCM_NONE;
    for (u32 k = 0; k < 2 && counterSlot == SCM_NONE; ++k) {
        const VSSOURCE_tag& s = l.compare->src[k];
        if (sameRegister(s, *compared) && !(s.relFlags & SCM_REL_RELATIVE) && s.modifier == 0 &&
            (compared->writeMask & (1u << (s.swizzle[0] & 3u))))
            counterSlot = k;
    }
    if (counterSlot == SCM_NONE)
        return false;
    const u32 testedChannel = l.compare->src[counterSlot].swizzle[0] & 3u;
    l.counterChannel = l.conversion != nullptr ? l.conversion->src[0].swizzle[testedChannel] & 3u : testedChannel;
    // The increment adds the step to the tested channel alone, reading that channel.
    if (l.increment->src[0].swizzle[l.counterChannel] != l.counterChannel ||
        counter.writeMask != (1u << l.counterChannel))
        return false;
    u32 limit = 0;
    if (l.compare->src[1 - counterSlot].modifier != 0 ||
        !constantOf(sh, l.compare->src[1 - counterSlot], testedChannel, &limit) || (testsFloat && !wholeFloat(limit)))
        return false;
    if (l.increment->src[1].modifier != 0 || !constantOf(sh, l.increment->src[1], l.counterChannel, &l.step) ||
        (l.isFloat && !wholeFloat(l.step)))
        return false;
    // Only the increment writes the counter's channel inside the loop.
    for (INSTR_DESCRIPTOR* h = loop->next; h != nullptr && h != l.increment; h = h->next)
        if (writesCounter(h, counter, l.counterChannel))
            return false;
    // The start: a MOV of an immediate in the straight-line code before the loop.
    bool found = false;
    for (INSTR_DESCRIPTOR* h = loop->prev; h != nullptr && !found; h = h->prev) {
        if (flowOrLabel(h->opcode))
            return false;
        if (!writesCounter(h, counter, l.counterChannel))
            continue;
        if ((h->opcode != kMov && h->opcode != kDx9Mov) || h->dst[0].relative || h->dst[0].resultMod != 0 ||
            h->src[0].modifier != 0 || !constantOf(sh, h->src[0], l.counterChannel, &l.start))
            return false;
        found = true;
    }
    if (!found)
        return false;
    // The trip count: the loop test run on the counter's values.
    u32 v = l.start;
    l.count = SCM_NONE;
    for (u32 k = 0; k <= kMaxTrips; ++k, v = advance(l, v)) {
        u32 t = 0;
        if (!testedValue(l, v, &t))
            return false;
        if (leaves(l, counterSlot, limit, t)) {
            l.count = k;
            break;
        }
    }
    if (l.count == SCM_NONE)
        return false;
    // A body reading the compare's result gets the compare in each copy.
    for (INSTR_DESCRIPTOR* h = l.breakc->next; h != nullptr && h != endloop && !l.bodyReadsTest; h = h->next)
        l.bodyReadsTest = readsWritten(h, l.compare->dst[0]);
    // Size (an iteration of a converted loop starts with its conversion).
    const u32 n = countRange(l.breakc->next, endloop) + (l.conversion != nullptr ? 1u : 0u) + (l.bodyReadsTest ? 1u : 0u);
    if (switchNesting(l.breakc->next, endloop) > kSwitchDepth)
        return false;
    const u32 limitSize = budget(sh);
    if (n > 40 && l.count <= 9)
        return false;
    if (static_cast<u64>(l.count) * n <= limitSize) {
        l.factor = 1;
    } else {
        l.factor = 0;
        for (u32 f = l.count / 2; f >= 2 && l.count >= 4; --f)
            if (l.count % f == 0 && static_cast<u64>(f) * n <= limitSize) {
                l.factor = f;
                break;
            }
        if (l.factor == 0)
            return false;
    }
    *out = l;
    return true;
}

// dst = value (all four channels) in the counter's destination, before `at`.
INSTR_DESCRIPTOR* counterMove(SCM_SHADER_INFO_KRV* sh, INSTR_DESCRIPTOR* at, const Dx10Loop& l, u32 value, i32 k) {
    INSTR_DESCRIPTOR* m = insertBefore(sh, at, l.increment);
    if (m == nullptr)
        return nullptr;
    m->opcode = kMov;
    m->operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0);
    m->instFlags |= SCM_HIRF_UNROLLED_COPY;
    m->sourceId = k;
    immediateAll(&m->src[0], value);
    m->dst[0].resultMod = 0;
    for (u32 s = 1; s < SCM_HIR_SLOTS; ++s)
        std::memset(&m->src[s], 0, sizeof(m->src[s]));
    std::memset(&m->dst[1], 0, sizeof(m->dst[1]));
    return m;
}

// The body of one iteration: its conversion first, when there is one, and
// the compare when the body reads its result.
std::vector<INSTR_DESCRIPTOR*> iterationBody(const Dx10Loop& l, INSTR_DESCRIPTOR* end) {
    std::vector<INSTR_DESCRIPTOR*> body = rangeOf(l.breakc->next, end);
    if (l.bodyReadsTest)
        body.insert(body.begin(), l.compare);
    if (l.conversion != nullptr)
        body.insert(body.begin(), l.conversion);
    return body;
}

i32 unfoldDx10(SCM_SHADER_INFO_KRV* sh, const Dx10Loop& l) {
    const std::vector<INSTR_DESCRIPTOR*> body = iterationBody(l, l.increment);
    u32 v = l.start;
    for (u32 k = 0; k < l.count; ++k, v = advance(l, v)) {
        INSTR_DESCRIPTOR* m = counterMove(sh, l.loop, l, v, static_cast<i32>(k));
        if (m == nullptr || copyRange(sh, l.loop, body, static_cast<i32>(k), nullptr) != SCM_OK)
            return SCM_E_OUTOFMEMORY;
        (void)scmHIRConstantPropagationForCodeRange_krv(sh, m, l.loop);
    }
    // The counter holds afterwards what the loop leaves in it; so do the
    // conversion's and the compare's destinations, when read after the loop:
    // the test that left runs once more on the final value.
    INSTR_DESCRIPTOR* last = counterMove(sh, l.loop, l, v, -1);
    if (last == nullptr)
        return SCM_E_OUTOFMEMORY;
    if (testReadOutside(sh, l)) {
        std::vector<INSTR_DESCRIPTOR*> test;
        if (l.conversion != nullptr)
            test.push_back(l.conversion);
        test.push_back(l.compare);
        if (copyRange(sh, l.loop, test, -1, nullptr) != SCM_OK)
            return SCM_E_OUTOFMEMORY;
        (void)scmHIRConstantPropagationForCodeRange_krv(sh, last, l.loop);
    }
    unlinkRange(sh, l.loop, l.endloop);
    return SCM_OK;
}

// Whether the body reads the counter other than as the register index of a constant-buffer source.
bool bodyReadsCounter(const Dx10Loop& l, bool* cbIndex) {
    const VSDESTINATION_tag& counter = l.increment->dst[0];
    *cbIndex = false;
    for (INSTR_DESCRIPTOR* h = l.breakc->next; h != nullptr && h != l.increment; h = h->next) {
        for (u32 n = 0; n < SCM_HIR_SOURCES && (h->operandMask & SCM_OPMASK_SRC(n)); ++n) {
            const VSSOURCE_tag& s = h->src[n];
            if (sameRegister(s, counter) && (readChannels(h, n) & counter.writeMask))
                return true;
            const VSSOURCE_tag& last = h->src[SCM_HIR_SLOT_REL_LAST + n];
            const VSSOURCE_tag& firstIdx = h->src[SCM_HIR_SLOT_REL_FIRST + n];
            if ((s.relFlags & SCM_REL_FIRST_INDEX) && sameRegister(firstIdx, counter))
                return true;
            if ((s.relFlags & SCM_REL_REGNUM) && sameRegister(last, counter)) {
                if (s.regKind != SCM_HK_CONSTANT_BUFFER)
                    return true;
                *cbIndex = true;
            }
        }
        if (h->dst[0].relative && sameRegister(h->src[SCM_HIR_SLOT_REL_DST], counter))
            return true;
    }
    return false;
}

i32 unrollDx10(SCM_SHADER_INFO_KRV* sh, const Dx10Loop& l) {
    const u32 f = l.factor;
    bool cbIndex = false;
    const bool reads = bodyReadsCounter(l, &cbIndex);
    if (!l.isFloat && l.conversion == nullptr && !l.bodyReadsTest && !reads && (!cbIndex || l.step == 1)) {
        l.loop->instFlags &= ~SCM_HIRF_LOOP_UNFOLDED;
        const std::vector<INSTR_DESCRIPTOR*> body = rangeOf(l.breakc->next, l.increment);
        for (u32 j = 1; j < f; ++j) {
            std::vector<INSTR_DESCRIPTOR*> copies;
            if (copyRange(sh, l.increment, body, static_cast<i32>(j), &copies) != SCM_OK)
                return SCM_E_OUTOFMEMORY;
            for (INSTR_DESCRIPTOR* c : copies)
                for (u32 n = 0; n < SCM_HIR_SOURCES && (c->operandMask & SCM_OPMASK_SRC(n)); ++n) {
                    VSSOURCE_tag& s = c->src[n];
                    if (s.regKind == SCM_HK_CONSTANT_BUFFER && (s.relFlags & SCM_REL_REGNUM) &&
                        sameRegister(c->src[SCM_HIR_SLOT_REL_LAST + n], l.increment->dst[0]))
                        s.regNum += j;
                }
        }
        for (u32 k = 0; k < 2; ++k) {
            VSSOURCE_tag& s = l.increment->src[k];
            u32 v = 0;
            if (k == 1 && constantOf(sh, s, l.counterChannel, &v))
                immediateAll(&s, v * f);
        }
        return SCM_OK;
    }
    // Each copy keeps its own increment (and starts with its conversion).
    const std::vector<INSTR_DESCRIPTOR*> body = iterationBody(l, l.endloop);
    for (u32 j = 1; j < f; ++j)
        if (copyRange(sh, l.endloop, body, static_cast<i32>(j), nullptr) != SCM_OK)
            return SCM_E_OUTOFMEMORY;
    return SCM_OK;
}

// ---------------------------------------------------------------------------
// DX9 loops.
// ---------------------------------------------------------------------------
bool readsLoopRegister(const INSTR_DESCRIPTOR* h) {
    for (u32 n = 0; n < SCM_HIR_SOURCES && (h->operandMask & SCM_OPMASK_SRC(n)); ++n) {
        if (h->src[n].regKind == SCM_HK_LOOP)
            return true;
        if ((h->src[n].relFlags & SCM_REL_RELATIVE) && h->src[SCM_HIR_SLOT_REL_LAST + n].regKind == SCM_HK_LOOP)
            return true;
    }
    return h->dst[0].relative && h->src[SCM_HIR_SLOT_REL_DST].regKind == SCM_HK_LOOP;
}

bool recogniseDx9(SCM_SHADER_INFO_KRV* sh, INSTR_DESCRIPTOR* loop, INSTR_DESCRIPTOR* endloop, u32* start, u32* step,
                  u32* count) {
    const VSSOURCE_tag& reg = loop->src[1];
    if (reg.regKind != SCM_HK_CONSTINT)
        return false;
    const INSTR_DESCRIPTOR* defi = nullptr;
    for (INSTR_DESCRIPTOR* h = loop->prev; h != nullptr && defi == nullptr; h = h->prev)
        if (h->opcode == kDx9Defi && h->dst[0].regKind == SCM_HK_CONSTINT && h->dst[0].regNum == reg.regNum)
            defi = h;
    if (defi == nullptr)
        return false;
    *count = defi->src[0].imm[0];
    *start = defi->src[0].imm[1];
    *step = defi->src[0].imm[2];
    if (*count > kMaxTrips)
        return false;
    // Called routines must not read the loop register.
    for (INSTR_DESCRIPTOR* h = loop->next; h != nullptr && h != endloop; h = h->next) {
        if (h->opcode != kDx9Call && h->opcode != kDx9CallNz)
            continue;
        const INSTR_DESCRIPTOR* label = nullptr;
        for (INSTR_DESCRIPTOR* x = sh->hirBase; x != nullptr && label == nullptr; x = x->next)
            if (x->opcode == kDx9Label && x->src[0].regNum == h->src[0].regNum)
                label = x;
        if (label == nullptr)
            return false;
        for (const INSTR_DESCRIPTOR* x = label->next; x != nullptr && x->opcode != kDx9Ret; x = x->next)
            if (readsLoopRegister(x))
                return false;
    }
    return static_cast<u64>(countRange(loop->next, endloop)) * *count <= budget(sh);
}

void replaceLoopRegister(INSTR_DESCRIPTOR* c, u32 t) {
    VSSOURCE_tag tx = {};
    tx.regKind = SCM_HK_TEMP;
    tx.regNum = t;
    for (u32 n = 0; n < SCM_HIR_SOURCES && (c->operandMask & SCM_OPMASK_SRC(n)); ++n) {
        VSSOURCE_tag& s = c->src[n];
        if (s.regKind == SCM_HK_LOOP) {
            s.regKind = SCM_HK_TEMP;
            s.regNum = t;
            s.index2 = 0;
            for (u32& w : s.swizzle)
                w = 0;
        }
        VSSOURCE_tag& index = c->src[SCM_HIR_SLOT_REL_LAST + n];
        if ((s.relFlags & SCM_REL_RELATIVE) && index.regKind == SCM_HK_LOOP)
            index = tx;
    }
    if (c->dst[0].relative && c->src[SCM_HIR_SLOT_REL_DST].regKind == SCM_HK_LOOP)
        c->src[SCM_HIR_SLOT_REL_DST] = tx;
}

i32 unfoldDx9(SCM_SHADER_INFO_KRV* sh, INSTR_DESCRIPTOR* loop, INSTR_DESCRIPTOR* endloop, u32 start, u32 step,
              u32 count) {
    const std::vector<INSTR_DESCRIPTOR*> body = rangeOf(loop->next, endloop);
    for (u32 k = 0; k < count; ++k) {
        const u32 t = scmNextTmpRegNo_krv(sh);
        INSTR_DESCRIPTOR* m = insertBefore(sh, loop, nullptr);
        if (m == nullptr)
            return SCM_E_OUTOFMEMORY;
        m->shaderType = loop->shaderType;
        m->routineIndex = loop->routineIndex;
        m->blockIndex = loop->blockIndex;
        m->shader = loop->shader;
        m->opcode = kDx9Mov;
        m->operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0);
        m->instFlags |= SCM_HIRF_UNROLLED_COPY;
        m->dst[0].regKind = SCM_HK_TEMP;
        m->dst[0].regNum = t;
        m->dst[0].writeMask = 1;
        immediateAll(&m->src[0], start + k * step);
        std::vector<INSTR_DESCRIPTOR*> copies;
        if (copyRange(sh, loop, body, static_cast<i32>(k), &copies) != SCM_OK)
            return SCM_E_OUTOFMEMORY;
        // aL inside a loop nested in the body (one that stays) is that loop's own.
        u32 nested = 0;
        for (INSTR_DESCRIPTOR* c : copies) {
            if (c->opcode == kDx9Loop)
                nested++;
            else if (c->opcode == kDx9EndLoop && nested > 0)
                nested--;
            else if (nested == 0)
                replaceLoopRegister(c, t);
        }
        (void)scmHIRConstantPropagationForCodeRange_krv(sh, m, loop);
    }
    unlinkRange(sh, loop, endloop);
    return SCM_OK;
}

// ---------------------------------------------------------------------------
// The IF after a false compare of immediates.
// ---------------------------------------------------------------------------
// Returns the instruction the walk goes on with, or null when I stays.
INSTR_DESCRIPTOR* dropFalseIf(SCM_SHADER_INFO_KRV* sh, INSTR_DESCRIPTOR* I) {
    INSTR_DESCRIPTOR* cmp = I->prev;
    if (I->opcode != kIf || (I->control & 0x380u) == 0 || cmp == nullptr || cmp->opcode != kILt)
        return nullptr;
    const VSSOURCE_tag& a = cmp->src[0];
    const VSSOURCE_tag& b = cmp->src[1];
    if (a.regKind != SCM_HK_IMMEDIATE || b.regKind != SCM_HK_IMMEDIATE ||
        static_cast<i32>(a.imm[a.swizzle[0] & 3u]) < static_cast<i32>(b.imm[b.swizzle[0] & 3u]))
        return nullptr;
    // The IF tests channel x of the compare's result.
    const VSSOURCE_tag& t = I->src[0];
    if (!sameRegister(t, cmp->dst[0]) || (t.swizzle[0] & 3u) != 0 || !(cmp->dst[0].writeMask & 1u))
        return nullptr;
    INSTR_DESCRIPTOR* elsePart = nullptr;
    INSTR_DESCRIPTOR* endif = nullptr;
    int depth = 0;
    for (INSTR_DESCRIPTOR* h = I->next; h != nullptr && endif == nullptr; h = h->next) {
        if (h->opcode == kIf)
            depth++;
        else if (h->opcode == kElse && depth == 0 && elsePart == nullptr)
            elsePart = h;
        else if (h->opcode == kEndIf && depth-- == 0)
            endif = h;
    }
    if (endif == nullptr)
        return nullptr;
    INSTR_DESCRIPTOR* next = endif->next;
    if (elsePart == nullptr) {
        unlinkRange(sh, I, endif);
        return next;
    }
    // The ELSE body stays: the IF through the ELSE goes, and the ENDIF.
    INSTR_DESCRIPTOR* keep = elsePart->next;
    unlinkRange(sh, I, elsePart);
    unlinkRange(sh, endif, endif);
    return keep != endif ? keep : next;
}

struct Level {
    INSTR_DESCRIPTOR* loop;
    u32 breaks;
    bool cont;
    bool isSwitch;
};

}  // namespace

i32 scmHIRLoopUnfolding_krv(SCM_SHADER_INFO_KRV* sh) {
    void* mem = nullptr;
    if (scmAllocateCompilerMemory_krv(sh->compilerInfo, kLevels * sizeof(Level), &mem) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    Level* levels = static_cast<Level*>(mem);
    u32 depth = 0;
    bool tooDeep = false;   // levels past the arrays: the loops around them stay
    u32 deepLevels = 0;
    i32 result = SCM_OK;
    for (INSTR_DESCRIPTOR* I = sh->hirBase; I != nullptr && result == SCM_OK;) {
        INSTR_DESCRIPTOR* next = I->next;
        const u32 op = I->opcode;
        if (op == kLoop || op == kDx9Loop || op == kDx9Rep || op == kSwitch) {
            if (depth < kLevels)
                levels[depth++] = Level{I, 0, false, op == kSwitch};
            else {
                tooDeep = true;
                deepLevels++;
            }
        } else if (op == kEndLoop || op == kDx9EndLoop || op == kDx9EndRep || op == kEndSwitch) {
            if (deepLevels > 0) {
                deepLevels--;
            } else if (depth > 0) {
                const Level lv = levels[--depth];
                if (op == kEndSwitch && lv.cont && depth > 0)
                    levels[depth - 1].cont = true;
                const bool clean = !lv.cont && !tooDeep && depth + 1 < kLevels;
                if (op == kEndLoop && lv.loop->opcode == kLoop && clean && lv.breaks == 1) {
                    Dx10Loop l;
                    if (recogniseDx10(sh, lv.loop, I, &l)) {
                        lv.loop->instFlags |= SCM_HIRF_LOOP_UNFOLDED;
                        result = l.factor == 1 ? unfoldDx10(sh, l) : unrollDx10(sh, l);
                    }
                } else if (op == kDx9EndLoop && lv.loop->opcode == kDx9Loop && clean && lv.breaks == 0) {
                    u32 start = 0, step = 0, count = 0;
                    if (recogniseDx9(sh, lv.loop, I, &start, &step, &count)) {
                        lv.loop->instFlags |= SCM_HIRF_LOOP_UNFOLDED;
                        result = unfoldDx9(sh, lv.loop, I, start, step, count);
                    }
                }
                if (depth == 0)
                    tooDeep = false;
            }
        } else if (op == kBreak || op == kBreakC || op == kDx9Break || op == kDx9BreakC || op == kDx9BreakP) {
            if (depth > 0 && deepLevels == 0)
                levels[depth - 1].breaks++;
        } else if (op == kContinue || op == kContinueC) {
            if (depth > 0 && deepLevels == 0)
                levels[depth - 1].cont = true;
        } else if (op == kIf) {
            if (INSTR_DESCRIPTOR* after = dropFalseIf(sh, I))
                next = after;
        }
        I = next;
    }
    scmFreeCompilerMemory_krv(sh->compilerInfo, mem);
    return result;
}
