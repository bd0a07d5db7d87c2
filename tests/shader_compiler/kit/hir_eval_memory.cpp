// The HIR evaluator's UAV and thread-group shared-memory operations, loads
// of shader resources, sync, and the compute shaders' system values, on
// the run's memory model (kit_memory.h): each UAV or shared-memory
// operation is turned into the cell access it means and kitCellExecute,
// the table the MIR and EU interpreters run theirs on, reads and writes the
// cells and gives the effect the log keeps.
//
// What the operations mean (DX11):
// - A UAV (u#) is addressed by its own number. Typed accesses name a texel
//   by as many coordinates as the UAV's dimension has (buffer and 1D 1, 1D
//   array and 2D 2, 2D array and 3D 3), then a channel; raw ones a byte
//   offset, channel c at offset + 4c; structured ones an element index and
//   a byte offset in it, channel c at offset + 4c.
// - Shared memory (g#) is dwords: a region's dword d lies at the region's
//   byte offset / 4 + d, with d the byte offset / 4 (raw) or (index x stride
//   + offset) / 4 (structured), and channel c at d + c.
// - Loads give the channels the resource operand's swizzle selects; stores
//   write the destination's write mask; atomics act on the cell of channel
//   0 at their address, those with a result (imm_atomic_*) return the
//   cell's old value in every channel of destination 0, imm_atomic_alloc
//   the counter before its increment, imm_atomic_consume after its
//   decrement (the counter is the UAV's cell at address 0).
// - A shader resource (t#) is read through the texture unit: ld_raw and
//   ld_structured of a raw or structured buffer, and ld_ms of a
//   multisampled 2D texture (or array), are texel loads of the kit's
//   texture model (kit_memory.h's KitSampleQuery) at their integer address
//   words: the byte offset; the element index and byte offset; x, y (the
//   array slice) and the sample index, with the texel offsets the
//   instruction carries. The texel's channels are read through the resource
//   operand's swizzle.
// - sync with a thread barrier or a shared-memory fence is a barrier of
//   everything (SYNC); a UAV fence alone orders the UAVs only (GM_SYNC).
//
// The compute ids: the thread-group id is shared-memory dwords 0-2 (as the
// compute translators find it there), its size the declared one, the
// thread id the group id times the size plus the thread id in the group,
// and the flattened thread id in the group z x sx x sy + y x sx + x.
#include <set>

#include "kit/effect_streams.h"
#include "kit/hir_eval_ops.h"
#include "kit/hir_reference.h"
#include "kit/kit_memory.h"
#include "scm_texture.h"

namespace scmkit {

namespace {

enum : uint32_t {
    kLdMs = 174, kLdTyped = 291, kStTyped = 292, kLdRaw = 293, kStRaw = 294, kLdStruct = 295, kStStruct = 296,
    kAtomicFirst = 297, kAtomicCmpStore = 300, kAtomicLast = 305, kAlloc = 306, kConsume = 307,
    kImmCmpExch = 313, kImmLast = 317, kSync = 318,
};
// EU words the effect log names its entries by.
constexpr uint32_t kStoreWord[3] = {0x80061813u, 0x80061817u, 0x8006181Bu};   // STT_IND, STR_IND, STS_IND
constexpr uint32_t kSharedWrite = 0x8006112Bu, kSharedRead = 0x8013112Au;
constexpr uint32_t kUavReduction = 0x80061890u, kUavReductionReturning = 0x800718B0u;
constexpr uint32_t kSharedReduction = 0x80061190u, kSharedReductionReturning = 0x800711B0u;
constexpr uint32_t kBarrier = 0x80001980u, kUavFence = 0x804018C0u;
// Typed UAV load word (the family 0 the cell key takes).
constexpr uint32_t kLoadWord[3] = {0x80131811u, 0x80131815u, 0x80131819u};   // LDT_IND, LDR_IND, LDS_IND

// Reduction codes (kitAtomic's) of atomic_and .. atomic_umin (297-305) and
// of imm_atomic_alloc .. imm_atomic_umin (306-317).
constexpr uint32_t kCodeWithout[9] = {3, 4, 5, 6, 0, 2, 1, 8, 7};
constexpr uint32_t kCodeWith[12] = {7, 8, 0, 3, 4, 5, 6, 9, 2, 1, 11, 10};

// The coordinates a typed UAV access takes by the UAV's dimension code.
uint32_t typedCoordinates(uint32_t dimension) {
    switch (dimension) {
    case 1: case 2: return 1;   // buffer, 1D
    case 3: case 7: return 2;   // 2D, 1D array
    case 5: case 8: return 3;   // 3D, 2D array
    default: return 0;
    }
}

struct Access {
    HirRunAccess& run;
    const INSTR_DESCRIPTOR* h;
    SCM_SHADER_INFO_KRV* sh;
    MirMemory& memory;

    bool fail(const std::string& why) { return run.refuse("memory operation " + std::to_string(h->opcode) + ": " + why); }

    bool execute(KitCellAccess& x, uint32_t result[4]) {
        std::vector<uint32_t> effect;
        bool logged = false;
        std::string why;
        if (!kitCellExecute(memory, x, result, &effect, &logged, &why))
            return fail(why);
        if (logged) {
            const uint32_t op16 = x.op16;
            uint32_t word = 0;
            for (uint32_t f = 0; f < 3; ++f)
                if ((kStoreWord[f] & 0xFFFFu) == op16)
                    word = kStoreWord[f];
            if (op16 == (kSharedWrite & 0xFFFFu))
                word = kSharedWrite;
            for (uint32_t w : {kUavReduction, kUavReductionReturning, kSharedReduction, kSharedReductionReturning})
                if ((w & 0xFFFFu) == op16)
                    word = w;
            run.evaluator().effects.push_back({word, std::move(effect)});
        }
        return true;
    }

    // The dword of a shared-memory access at byte offset `bytes` (raw) or
    // element `index`, offset `bytes` (structured) of region g.
    bool sharedDword(uint32_t g, bool structured, uint32_t index, uint32_t bytes, uint32_t* dword) {
        if (sh->smSlots == nullptr || g >= sh->smSlotCapacity || sh->smSlots[g].words[0] == 0)
            return fail("an undeclared shared-memory region");
        const SCM_SM_SLOT_KRV& r = sh->smSlots[g];
        const uint32_t offset = structured ? index * r.words[1] + bytes : bytes;
        *dword = r.words[3] / 4u + offset / 4u;
        return true;
    }

    // The address words of a UAV access of that family (0 typed, 1 raw,
    // 2 structured) from the operands: source `slot` (and for a structured
    // access its byte offset in source slot + 1).
    bool uavAddress(uint32_t u, uint32_t family, uint32_t slot, std::vector<uint32_t>* address) {
        if (u >= SCM_UAV_DECLS || sh->uavDecl[u].binding[0] == SCM_NONE)
            return fail("an undeclared UAV");
        uint32_t a[4], b[4];
        if (!run.operand(h, slot, a))
            return false;
        if (family == 1) {
            *address = {a[0]};
        } else if (family == 2) {
            if (!run.operand(h, slot + 1, b))
                return false;
            *address = {a[0], b[0]};
        } else {
            const uint32_t n = typedCoordinates(sh->uavDecl[u].dimension);
            if (n == 0)
                return fail("a typed access of UAV dimension " + std::to_string(sh->uavDecl[u].dimension));
            address->assign(a, a + n);
        }
        return true;
    }

    // The family of a UAV atomic's address by the UAV's declaration.
    uint32_t atomicFamily(uint32_t u) const {
        const uint32_t d = u < SCM_UAV_DECLS ? sh->uavDecl[u].dimension : 0u;
        return d == 12 ? 1u : d == 13 ? 2u : 0u;
    }

    bool load(uint32_t family, uint32_t resourceSlot) {
        const VSSOURCE_tag& res = h->src[resourceSlot];
        uint32_t texel[4] = {};
        if (res.regKind == SCM_HK_UAV) {
            KitCellAccess x;
            x.op16 = kLoadWord[family] & 0xFFFFu;
            x.uav = res.regNum;
            if (!uavAddress(res.regNum, family, 0, &x.address) || !execute(x, texel))
                return false;
        } else if (res.regKind == SCM_HK_TGSM && family != 0) {
            uint32_t a[4], b[4] = {};
            if (!run.operand(h, 0, a) || (family == 2 && !run.operand(h, 1, b)))
                return false;
            uint32_t d = 0;
            if (!sharedDword(res.regNum, family == 2, a[0], family == 2 ? b[0] : a[0], &d))
                return false;
            KitCellAccess x;
            x.op16 = kSharedRead & 0xFFFFu;
            x.address = {d, d + 1, d + 2, d + 3};
            if (!execute(x, texel))
                return false;
        } else if (res.regKind == SCM_HK_ADDR_TEXTURE && family != 0) {
            // A shader resource's buffer: a texel load of the byte offset
            // (raw) or of the element index and byte offset (structured).
            uint32_t a[4], b[4] = {};
            if (!run.operand(h, 0, a) || (family == 2 && !run.operand(h, 1, b)))
                return false;
            const uint32_t want = family == 1 ? SCM_RESDIM_RAW : SCM_RESDIM_STRUCTURED;
            if (!resourceLoad(res, want, family == 1 ? std::vector<uint32_t>{a[0]} : std::vector<uint32_t>{a[0], b[0]},
                              0, texel))
                return false;
        } else {
            return fail("a load from register kind " + std::to_string(res.regKind));
        }
        uint32_t out[4];
        for (uint32_t c = 0; c < 4; ++c)
            out[c] = texel[res.swizzle[c] & 3u];
        return run.result(h, 0, out, false);
    }

    // The texel load of t# `res` (declared with one of the dimensions
    // `dimension` or `other` names) at the address words: the texture
    // model's texel of that query, channel c into texel[c].
    bool resourceLoad(const VSSOURCE_tag& res, uint32_t dimension, std::vector<uint32_t> words, uint32_t other,
                      uint32_t texel[4]) {
        if (res.relFlags & SCM_REL_RELATIVE)
            return run.refuse("a load through an indexed resource (not modelled)");
        if (res.regNum >= SCM_RESOURCE_DECLS || sh->resourceDecl[res.regNum].binding[0] == SCM_NONE)
            return fail("an undeclared resource");
        const uint32_t declared = sh->resourceDecl[res.regNum].dimension;
        if (declared != dimension && (other == 0 || declared != other))
            return fail("a load of t" + std::to_string(res.regNum) + " declared with dimension " +
                        std::to_string(declared));
        KitSampleQuery q;
        q.kind = kTexelLoad;         // integer address words, taken as they stand
        q.level = kLevelExplicit;    // a load's last word its level or sample index, where it has one
        q.resource = res.regNum;
        q.offsets = h->dst[0].spare & 0xFFFu;   // the texel offsets the instruction carries
        q.coords = std::move(words);
        for (uint32_t c = 0; c < 4; ++c)
            texel[c] = kitSampleValue(memory, q, c);
        return true;
    }

    // ld_ms: the texel of the multisampled t# (source 1) at the integer
    // address of source 0 (x, y, and the array slice of an array) and the
    // sample source 2's x names, through the resource operand's swizzle.
    bool multisampleLoad() {
        const VSSOURCE_tag& res = h->src[1];
        if (res.regKind != SCM_HK_ADDR_TEXTURE)
            return fail("a multisample load of register kind " + std::to_string(res.regKind));
        uint32_t a[4], sample[4];
        if (!run.operand(h, 0, a) || !run.operand(h, 2, sample))
            return false;
        const bool array = res.regNum < SCM_RESOURCE_DECLS &&
                           sh->resourceDecl[res.regNum].dimension == SCM_RESDIM_2DMSARRAY;
        std::vector<uint32_t> words(a, a + (array ? 3 : 2));
        words.push_back(sample[0]);
        uint32_t texel[4];
        if (!resourceLoad(res, SCM_RESDIM_2DMS, std::move(words), SCM_RESDIM_2DMSARRAY, texel))
            return false;
        uint32_t out[4];
        for (uint32_t c = 0; c < 4; ++c)
            out[c] = texel[res.swizzle[c] & 3u];
        return run.result(h, 0, out, false);
    }

    bool store(uint32_t family) {
        const VSDESTINATION_tag& d = h->dst[0];
        const uint32_t valueSlot = family == 2 ? 2u : 1u;
        uint32_t v[4];
        if (!run.operand(h, valueSlot, v))
            return false;
        KitCellAccess x;
        if (d.regKind == SCM_HK_UAV) {
            x.op16 = kStoreWord[family] & 0xFFFFu;
            x.uav = d.regNum;
            if (!uavAddress(d.regNum, family, 0, &x.address))
                return false;
            x.channels = d.writeMask & 15u;
            for (uint32_t c = 0; c < 4; ++c)
                x.values[c] = v[c];
        } else if (d.regKind == SCM_HK_TGSM && family != 0) {
            uint32_t a[4], b[4] = {};
            if (!run.operand(h, 0, a) || (family == 2 && !run.operand(h, 1, b)))
                return false;
            uint32_t base = 0;
            if (!sharedDword(d.regNum, family == 2, a[0], family == 2 ? b[0] : a[0], &base))
                return false;
            x.op16 = kSharedWrite & 0xFFFFu;
            uint32_t k = 0;
            for (uint32_t c = 0; c < 4; ++c)
                if (d.writeMask & (1u << c)) {
                    x.address.push_back(base + c);
                    x.values[k++] = v[c];
                }
        } else {
            return fail("a store to register kind " + std::to_string(d.regKind));
        }
        uint32_t unused[4];
        return execute(x, unused);
    }

    bool atomic() {
        const uint32_t op = h->opcode;
        const bool returning = op >= kAlloc;
        const VSDESTINATION_tag& target = h->dst[returning ? 1 : 0];
        KitCellAccess x;
        x.code = returning ? kCodeWith[op - kAlloc] : kCodeWithout[op - kAtomicFirst];
        const bool counter = op == kAlloc || op == kConsume;
        if (!counter) {
            uint32_t v[4];
            if (!run.operand(h, 1, v))
                return false;
            x.values[0] = v[0];
            if (op == kAtomicCmpStore || op == kImmCmpExch) {
                if (!run.operand(h, 2, v))
                    return false;
                x.newValue = v[0];
            }
        }
        if (target.regKind == SCM_HK_UAV) {
            x.op16 = (returning ? kUavReductionReturning : kUavReduction) & 0xFFFFu;
            x.uav = target.regNum;
            if (counter) {
                if (target.regNum >= SCM_UAV_DECLS || sh->uavDecl[target.regNum].binding[0] == SCM_NONE)
                    return fail("an undeclared UAV");
                x.address = {0u};
            } else if (!uavAddress(target.regNum, atomicFamily(target.regNum), 0, &x.address)) {
                return false;
            }
        } else if (target.regKind == SCM_HK_TGSM && !counter) {
            uint32_t a[4];
            if (!run.operand(h, 0, a))
                return false;
            const bool structured = sh->smSlots != nullptr && target.regNum < sh->smSlotCapacity &&
                                    sh->smSlots[target.regNum].words[0] == 13;
            uint32_t d = 0;
            if (!sharedDword(target.regNum, structured, a[0], structured ? a[1] : a[0], &d))
                return false;
            x.op16 = (returning ? kSharedReductionReturning : kSharedReduction) & 0xFFFFu;
            x.address = {d};
        } else {
            return fail("an atomic on register kind " + std::to_string(target.regKind));
        }
        // imm_atomic_consume gives the counter after its decrement: the
        // cell as the operation leaves it, read here rather than taken from
        // what the cell table returns.
        const std::vector<uint32_t> counterCell = kitUavCell(0, x.uav, {0u}, 0);
        uint32_t old[4] = {};
        if (!execute(x, old))
            return false;
        if (!returning)
            return true;
        const uint32_t r = op == kConsume ? memory.readCell(counterCell) : old[0];
        const uint32_t out[4] = {r, r, r, r};
        return run.result(h, 0, out, false);
    }

    bool sync() {
        const uint32_t flags = h->dst[0].spare & 15u;
        run.evaluator().effects.push_back({(flags & 3u) != 0 ? kBarrier : kUavFence, {}});
        return true;
    }
};

}  // namespace

bool hirLowerMemoryOp(HirRunAccess& run, const INSTR_DESCRIPTOR* h, bool* handled) {
    const uint32_t op = h->opcode;
    *handled = (op >= kLdTyped && op <= kSync) || op == kLdMs;
    if (!*handled)
        return true;
    MirMemory* memory = run.evaluator().memory;
    if (memory == nullptr)
        return run.refuse("a memory operation without a memory model");
    Access a{run, h, run.shader(), *memory};
    switch (op) {
    case kLdMs: return a.multisampleLoad();
    case kLdTyped: return a.load(0, 1);
    case kLdRaw: return a.load(1, 1);
    case kLdStruct: return a.load(2, 2);
    case kStTyped: return a.store(0);
    case kStRaw: return a.store(1);
    case kStStruct: return a.store(2);
    case kSync: return a.sync();
    default: return a.atomic();
    }
}

bool hirComputeId(const SCM_SHADER_INFO_KRV* sh, const MirMemory& memory, uint32_t kind, uint32_t c,
                  const uint32_t inGroup[3], uint32_t* value) {
    const uint32_t* size = sh->threadGroupSize;
    auto groupId = [&](uint32_t k) { return memory.readCell({kCellShared, 0u, kKitGroupIdDword + k}); };
    switch (kind) {
    case SCM_HK_THREAD_GROUP_ID: *value = c < 3 ? groupId(c) : 0u; return true;
    case SCM_HK_THREAD_ID_IN_GROUP: *value = c < 3 ? inGroup[c] : 0u; return true;
    case SCM_HK_THREAD_ID: *value = c < 3 ? groupId(c) * size[c] + inGroup[c] : 0u; return true;
    case SCM_HK_THREAD_ID_FLAT:
        *value = (inGroup[2] * size[1] + inGroup[1]) * size[0] + inGroup[0];
        return true;
    default: return false;
    }
}

namespace {

// An effect in the form both logs are compared in: a shared-memory write of
// several dwords as one entry per dword, a reduction under the returning
// family's operation code.
std::vector<MirEvent> normalised(const std::vector<MirEvent>& stream) {
    std::vector<MirEvent> out;
    for (const MirEvent& e : stream) {
        const uint32_t op16 = e.opcode & 0xFFFFu;
        const KitCellOp k = kitCellOp(op16);
        if (k == kCellOpSharedWrite) {
            for (size_t i = 0; i + 1 < e.values.size(); i += 2)
                out.push_back({kSharedWrite, {e.values[i], e.values[i + 1]}});
        } else if (k == kCellOpReduction) {
            MirEvent r{op16 < 0x1800u ? kSharedReduction : kUavReduction, e.values};
            if (!r.values.empty() && !kitReductionReturns(op16)) {
                uint32_t& code = r.values[0];
                code = code == 6 ? 9u : code == 7 ? 10u : code == 8 ? 11u : code;
            }
            out.push_back(std::move(r));
        } else {
            out.push_back(e);
        }
    }
    return out;
}

std::string text(const MirEvent& e) {
    std::string s = mirHex(e.opcode) + "(";
    for (size_t i = 0; i < e.values.size(); ++i)
        s += (i ? ", " : "") + mirHex(e.values[i]);
    return s + ")";
}

}  // namespace

std::string hirEffectsDifference(const std::vector<MirEvent>& hir, const std::vector<MirEvent>& eu, uint32_t ulps) {
    std::vector<uint32_t> uavs = effectUavs(hir);
    for (uint32_t u : effectUavs(eu))
        uavs.push_back(u);
    const auto a = effectStreams(hir, uavs), b = effectStreams(eu, uavs);
    auto name = [](uint32_t key) {
        return key == kEffectStreamSync ? std::string("the synchronisations")
               : key == kEffectStreamShared ? std::string("shared memory")
                                            : "UAV " + std::to_string(key - kEffectStreamUav);
    };
    std::set<uint32_t> keys;
    for (const auto& [k, s] : a)
        keys.insert(k);
    for (const auto& [k, s] : b)
        keys.insert(k);
    for (uint32_t key : keys) {
        const auto ia = a.find(key), ib = b.find(key);
        const std::vector<MirEvent> x = ia == a.end() ? std::vector<MirEvent>{} : normalised(ia->second);
        const std::vector<MirEvent> y = ib == b.end() ? std::vector<MirEvent>{} : normalised(ib->second);
        for (size_t i = 0; i < x.size() || i < y.size(); ++i) {
            if (i >= x.size())
                return name(key) + ": only the EU run has " + text(y[i]);
            if (i >= y.size())
                return name(key) + ": only the HIR run has " + text(x[i]);
            bool same = x[i].opcode == y[i].opcode && x[i].values.size() == y[i].values.size();
            for (size_t v = 0; same && v < x[i].values.size(); ++v)
                same = hirValuesClose(x[i].values[v], y[i].values[v], ulps);
            if (!same)
                return name(key) + " effect " + std::to_string(i) + ": HIR " + text(x[i]) + ", EU " + text(y[i]);
        }
    }
    return "";
}

}  // namespace scmkit
