// The memories of the test kit's interpreters: derived values, inputs,
// textures, UAV and shared-memory cells, reductions.
#include "kit/kit_memory.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace scmkit {

namespace {
constexpr uint32_t kConsumeCode = 8;   // the returning reductions' consume (counter decrement)

uint32_t mix(uint32_t h, uint32_t v) { return (h ^ v) * 0x01000193u + (v >> 16); }

uint32_t hashWords(uint32_t h, const std::vector<uint32_t>& words) {
    h = mix(h, static_cast<uint32_t>(words.size()));
    for (uint32_t w : words)
        h = mix(h, w);
    return h;
}
}  // namespace

uint32_t MirMemory::derive(uint64_t seed, uint32_t space, uint32_t key) {
    uint64_t z = seed * 0x9E3779B97F4A7C15ull + (static_cast<uint64_t>(space) << 32) + key + 0x632BE59BD9B4E019ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<uint32_t>(z ^ (z >> 31));
}

bool MirMemory::read(uint32_t space, uint32_t key, uint32_t* out) const {
    auto it = stored.find({space, key});
    if (it != stored.end()) {
        *out = it->second;
        return true;
    }
    if (strictSpaces.count(space) != 0)
        return false;
    if (space == kInput && layout.faceKeys.count(key) != 0) {
        *out = kitFaceWord(frontFace(), layout.faceSignForm);
        return true;
    }
    if (space == kConstant) {
        const auto bound = layout.loopBounds.find(key);
        if (bound != layout.loopBounds.end() || key / 16384u == kKitCountBank) {
            *out = count(key, bound != layout.loopBounds.end() && bound->second);
            return true;
        }
    }
    *out = shaped(derive(seed, space, key));
    return true;
}

uint32_t MirMemory::count(uint32_t key, bool asFloat) const {
    // One count for the four input sets of a quad (seeds 4q to 4q + 3): a
    // constant is uniform, so a loop over it runs alike in every lane.
    const uint32_t n = derive(seed >> 2, kConstant, key) & 7u;
    if (!asFloat)
        return n;
    const float f = static_cast<float>(n);
    uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

bool MirMemory::frontFace() const {
    constexpr uint32_t kFacingKey = 0x2F000000u;   // no input key takes it
    return (derive(seed >> 2, kInput, kFacingKey) & 1u) != 0;
}

uint32_t MirMemory::shaped(uint32_t v) const {
    if (oneBinade)
        return kitOneBinadeFloat(v);
    return finiteValues ? kitBoundedFloat(v) : v;
}

uint32_t kitBoundedFloat(uint32_t v) {
    // Exponent 119 .. 134 (2^-8 .. 2^8), the sign and mantissa of v.
    return (v & 0x807FFFFFu) | ((119u + ((v >> 3) & 15u)) << 23);
}

bool kitFloatsClose(uint32_t a, uint32_t b, uint32_t ulps) {
    if (a == b)
        return true;
    const uint32_t ea = (a >> 23) & 0xFFu, eb = (b >> 23) & 0xFFu;
    if (ea == 0xFFu || eb == 0xFFu || ea == 0 || eb == 0)
        return false;   // NaN, infinity, zero, denormal (and small integers): the same bits only
    // Floats in order as integers: negative ones mirrored below zero.
    auto ordered = [](uint32_t x) -> int64_t {
        return (x & 0x80000000u) ? -static_cast<int64_t>(x & 0x7FFFFFFFu) : static_cast<int64_t>(x);
    };
    const int64_t d = ordered(a) - ordered(b);
    return (d < 0 ? -d : d) <= static_cast<int64_t>(ulps);
}

bool MirMemory::readInput(uint32_t slot, uint32_t channel, uint32_t vertex, uint32_t group, uint32_t* out) const {
    if (slot > inputSlotLimit || vertex > inputVertexLimit) {
        *out = 0;   // 0.0: past the declared range
        return true;
    }
    const uint32_t key = mirInputKey(slot, channel, vertex, group);
    if (slot == layout.threadInGroupSlot && vertex == 0 && group == 0 && channel < 3 &&
        stored.find({kInput, key}) == stored.end()) {
        *out = derive(seed, kInput, key) % std::max(1u, layout.groupSize[channel]);
        return true;
    }
    return read(kInput, key, out);
}

uint32_t MirMemory::readCell(const std::vector<uint32_t>& key) const {
    auto it = cells.find(key);
    if (it != cells.end())
        return it->second;
    if (key.size() == 3 && key[0] == kCellShared && key[2] < kKitGroupSizeDword + 3u) {
        if (key[2] >= kKitGroupSizeDword)
            return layout.groupSize[key[2] - kKitGroupSizeDword];
        return derive(seed, kCell, key[2]) & 3u;   // the thread-group id
    }
    return shaped(derive(seed, kCell, hashWords(0x811C9DC5u, key)));
}

int32_t kitLod5Dot8(float lod) {
    if (std::isnan(lod))
        return 0;
    const double scaled = static_cast<double>(lod) * 256.0;
    if (scaled >= 4095.0)
        return 4095;
    if (scaled <= -4096.0)
        return -4096;
    // Round to nearest, ties to even, without the floating-point mode.
    double whole = std::floor(scaled);
    const double frac = scaled - whole;
    if (frac > 0.5 || (frac == 0.5 && std::fmod(whole, 2.0) != 0.0))
        whole += 1.0;
    return static_cast<int32_t>(whole);
}

uint32_t kitSampleRegisterForm(uint32_t op16) {
    switch (op16) {
    case 0x0F30: return 0x0F08;   // SAMP_L_IMM: SAMP_L
    case 0x0F34: return 0x0F10;   // SAMP_LD_IMM: SAMP_LD
    case 0x0F38: return 0x0F24;   // SAMP_LD2DMS_IMM: SAMP_LD2DMS
    default: return op16;
    }
}

bool kitSampleImmediateForm(uint32_t op16) { return kitSampleRegisterForm(op16) != op16; }

bool kitSampleMeaning(uint32_t op16, KitSampleQuery* q) {
    struct Row {
        uint32_t op, kind, level;
        bool compare;
    };
    static const Row kRows[] = {
        {0x0F00, kTexelSample, kLevelImplicit, false},     // SAMP
        {0x0F2C, kTexelSample, kLevelImplicit, false},     // SAMP_2C
        {0x0F04, kTexelSample, kLevelBias, false},         // SAMP_B
        {0x0F08, kTexelSample, kLevelExplicit, false},     // SAMP_L
        {0x0F0C, kTexelSample, kLevelGradients, false},    // SAMP_G
        {0x0F10, kTexelLoad, kLevelExplicit, false},       // SAMP_LD
        {0x0F24, kTexelLoad, kLevelExplicit, false},       // SAMP_LD2DMS
        {0x0F3C, kTexelLoad, kLevelExplicit, false},       // SAMP_LDS
        {0x0F14, kTexelSample, kLevelImplicit, true},      // SAMP_C
        {0x0F18, kTexelSample, kLevelZero, true},          // SAMP_C_LZ
        {0x0F1C, kTexelSample, kLevelBias, true},          // SAMP_C_B
        {0x0F20, kTexelSample, kLevelExplicit, true},      // SAMP_C_L
        {0x0F58, kTexelSample, kLevelGradients, true},     // SAMP_C_D
        {0x0F28, kTexelLodQuery, kLevelImplicit, false},   // SAMP_LOD
        {0x0F40, kTexelFourTap, kLevelImplicit, false},    // SAMP_FLT4
        {0x0F50, kTexelFourTap, kLevelImplicit, false},    // the four-tap read with per-tap offsets
        {0x0F80, kTexelGather, kLevelZero, false},         // SAMP_GTH4
        {0x0FE0, kTexelGather, kLevelZero, false},         // the two-coordinate gather
        {0x0F90, kTexelGather, kLevelZero, true},          // SAMP_GTH4_C
        {0x0FA0, kTexelGather, kLevelZero, false},         // SAMP_GTH4_PO
        {0x0FB0, kTexelGather, kLevelZero, true},          // SAMP_GTH4_PO_C
        {0x0FC0, kTexelGather, kLevelZero, false},         // SAMP_GTH4_SPO
        {0x0FD0, kTexelGather, kLevelZero, true},          // SAMP_GTH4_SPO_C
    };
    const uint32_t op = kitSampleRegisterForm(op16);
    for (const Row& r : kRows)
        if (r.op == op) {
            q->kind = r.kind;
            q->level = r.level;
            q->compare = r.compare;
            q->packedOffsets = op == 0x0FA0 || op == 0x0FB0;
            return true;
        }
    return false;
}

namespace {
// The texel a float coordinate falls in: the float with the low 12 bits
// of its mantissa rounded off (a texel of 1/2048 of the coordinate's
// binade; a denormal and -0.0 are 0.0; NaN and the infinities fall in a
// texel of their own).
uint32_t texelIndex(uint32_t bits) {
    const uint32_t e = (bits >> 23) & 0xFFu;
    if (e == 0xFFu)
        return 0xFFFFFFFFu;
    if (e == 0)
        return 0;
    return (bits + 0x800u) & 0xFFFFF000u;
}
// A depth-compare reference clamped to [0, 1], in steps of 2^-16.
uint32_t referenceStep(uint32_t bits) {
    float f = 0;
    std::memcpy(&f, &bits, sizeof f);
    if (std::isnan(f) || f <= 0.0f)
        return 0;
    return f >= 1.0f ? 0x10000u : static_cast<uint32_t>(static_cast<double>(f) * 65536.0);
}
}  // namespace

std::vector<uint32_t> kitTexelWords(const KitSampleQuery& q) {
    std::vector<uint32_t> w = q.coords;
    if (q.kind == kTexelLoad)
        return w;   // integer texel addresses, the level or sample index: as they stand
    const size_t n = w.size();
    size_t coordinates = n;   // the words before the level, bias and reference
    if (q.level == kLevelExplicit || q.level == kLevelBias) {
        if (n > 0 && q.level == kLevelBias) {
            float f = 0;
            std::memcpy(&f, &w[n - 1], sizeof f);
            w[n - 1] = static_cast<uint32_t>(kitLod5Dot8(f));
        }
        coordinates = n > 0 ? n - 1 : 0;   // SAMP_L's level is 5.8 fixed point already
    }
    if (q.compare && q.level != kLevelGradients && coordinates > 0) {
        coordinates--;
        w[coordinates] = referenceStep(w[coordinates]);
    }
    if (q.packedOffsets && coordinates > 0)
        coordinates--;   // the offsets' word: as it stands
    for (size_t k = 0; k < coordinates; ++k)
        w[k] = texelIndex(w[k]);
    return w;
}

uint32_t kitSampleValue(const MirMemory& memory, const KitSampleQuery& q, uint32_t channel) {
    uint32_t h = mix(0x811C9DC5u, q.kind);
    h = mix(h, q.level);
    h = mix(h, q.compare ? 1u : 0u);
    h = mix(h, q.resource);
    h = mix(h, q.kind == kTexelLoad ? 0u : q.sampler);   // a load takes no sampler
    h = mix(h, q.gather);
    h = mix(h, q.offsets);
    h = hashWords(h, kitTexelWords(q));
    h = hashWords(h, q.extra);
    uint32_t v = 0;
    (void)memory.read(MirMemory::kSample, mix(h, channel & 3u), &v);   // a derived space: never refused
    return v;
}

bool kitAtomic(uint32_t code, bool returning, uint32_t old, uint32_t a, uint32_t b, uint32_t* result) {
    const int32_t so = static_cast<int32_t>(old), sa = static_cast<int32_t>(a);
    // The codes of the forms without a result, on the table of those with one.
    if (!returning && code >= 6) {
        if (code == 6)
            code = 9;
        else if (code == 7 || code == 8)
            code += 3;
        else
            return false;
    }
    switch (code) {
    case 0: *result = old + a; return true;
    case 1: *result = static_cast<uint32_t>(so < sa ? so : sa); return true;
    case 2: *result = static_cast<uint32_t>(so > sa ? so : sa); return true;
    case 3: *result = old & a; return true;
    case 4: *result = old | a; return true;
    case 5: *result = old ^ a; return true;
    case 6: *result = a; return true;
    case 7: *result = old + 1u; return true;
    case 8: *result = old - 1u; return true;
    case 9: *result = old == a ? b : old; return true;
    case 10: *result = old < a ? old : a; return true;
    case 11: *result = old > a ? old : a; return true;
    default: return false;
    }
}

KitCellOp kitCellOp(uint32_t op) {
    switch (op) {
    case 0x1810: case 0x1811: case 0x1814: case 0x1815: case 0x1818: case 0x1819: return kCellOpUavLoad;
    case 0x1812: case 0x1813: case 0x1816: case 0x1817: case 0x181A: case 0x181B: return kCellOpUavStore;
    case 0x112A: return kCellOpSharedRead;
    case 0x112B: return kCellOpSharedWrite;
    case 0x1180: case 0x1190: case 0x11A0: case 0x11B0:
    case 0x1880: case 0x1890: case 0x18A0: case 0x18B0: return kCellOpReduction;
    case 0x11C0: case 0x18E0: return kCellOpSecondHalf;
    case 0x1980: case 0x18C0: return kCellOpSync;
    default: return kCellOpNone;
    }
}

std::vector<uint32_t> kitUavCell(uint32_t family, uint32_t uav, std::vector<uint32_t> a, uint32_t c) {
    std::vector<uint32_t> key = {kCellGlobal, uav};
    if (family != 0 && !a.empty()) {
        a.back() += 4u * c;
        c = 0;
    }
    key.insert(key.end(), a.begin(), a.end());
    key.push_back(c);
    return key;
}

bool kitCellExecute(MirMemory& memory, const KitCellAccess& x, uint32_t result[4], std::vector<uint32_t>* effect,
                    bool* logged, std::string* why) {
    *logged = false;
    effect->clear();
    switch (kitCellOp(x.op16)) {
    case kCellOpUavLoad:
        for (uint32_t c = 0; c < 4; ++c)
            result[c] = memory.readCell(kitUavCell(kitUavFamily(x.op16), x.uav, x.address, c));
        return true;
    case kCellOpUavStore:
        *logged = true;
        effect->push_back(x.uav);
        effect->insert(effect->end(), x.address.begin(), x.address.end());
        for (uint32_t c = 0; c < 4; ++c) {
            if (!(x.channels & (1u << c)))
                continue;
            memory.writeCell(kitUavCell(kitUavFamily(x.op16), x.uav, x.address, c), x.values[c]);
            effect->push_back(c);
            effect->push_back(x.values[c]);
        }
        return true;
    case kCellOpSharedRead:
        for (size_t k = 0; k < x.address.size() && k < 4; ++k)
            result[k] = memory.readCell({kCellShared, 0u, x.address[k]});
        return true;
    case kCellOpSharedWrite:
        *logged = true;
        for (size_t k = 0; k < x.address.size() && k < 4; ++k) {
            memory.writeCell({kCellShared, 0u, x.address[k]}, x.values[k]);
            effect->push_back(x.address[k]);
            effect->push_back(x.values[k]);
        }
        return true;
    case kCellOpReduction: {
        const bool shared = x.op16 < 0x1800u;
        const bool returning = kitReductionReturns(x.op16);
        const bool compare = kitReductionCompares(x.op16, x.code);
        std::vector<uint32_t> key = {shared ? static_cast<uint32_t>(kCellShared) : static_cast<uint32_t>(kCellGlobal),
                                     shared ? 0u : x.uav};
        key.insert(key.end(), x.address.begin(), x.address.end());
        if (!shared)
            key.push_back(0u);
        const uint32_t old = memory.readCell(key);
        uint32_t next = 0;
        if (!kitAtomic(x.code, returning, old, x.values[0], x.newValue, &next)) {
            *why = "reduction operation " + std::to_string(x.code) + " is not modelled";
            return false;
        }
        memory.writeCell(key, next);
        *logged = true;
        *effect = {x.code, shared ? 0u : x.uav};
        effect->insert(effect->end(), x.address.begin(), x.address.end());
        effect->push_back(x.values[0]);
        if (compare)
            effect->push_back(x.newValue);
        // A returning reduction gives the cell's old value, except the
        // counter's consume form: it gives the count after its decrement.
        // Assumed because the compile takes imm_atomic_consume, which means
        // the decremented count, onto this form with nothing added (as it
        // takes imm_atomic_alloc, the count before its increment, onto the
        // allocate form), and the form serves no other instruction.
        if (returning)
            result[0] = x.code == kConsumeCode ? next : old;
        return true;
    }
    case kCellOpSync:
        *logged = true;
        return true;
    case kCellOpSecondHalf:
        return true;
    case kCellOpNone:
        break;
    }
    *why = "not a cell operation";
    return false;
}

}  // namespace scmkit
