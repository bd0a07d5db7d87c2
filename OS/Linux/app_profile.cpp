// Application profiles: checks, parse and matching; see app_profile.h.
#include "app_profile.h"

#include <algorithm>
#include <cstring>

#include "app_profile_cipher.h"
#include "os_appid.h"
#include "os_config.h"
#include "os_mem.h"
#include "os_wide.h"
#include "utl_crc.h"
#include "vog_format.h"

static_assert(offsetof(APM_PATCH_HEADER, imageName) == 16, "patch record layout");
static_assert(offsetof(APM_PATCH_HEADER, imageDir) == 24, "patch record layout");
static_assert(offsetof(APM_PATCH_HEADER, appId) + 4 == APM_PATCH_DATA_OFFSET, "patch record layout");
static_assert(sizeof(wchar_t) == 4, "wide characters are 4 bytes");

extern "C" const DFC_DEF DFCDef[APM_CONDITION_TYPE_COUNT] = {
    {dpImagePathMatch, 0, 1},
    {dpFileExist, 0, 1},
};

namespace {

inline uint64_t align8(uint64_t v) {
    return (v + 7u) & ~(uint64_t)7u;
}

inline uint32_t le32(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Bounded view of the deciphered data.
struct Reader {
    const uint8_t* data;
    uint32_t size;

    bool u32(uint64_t off, uint32_t* v) const {
        if (off + 4 > size) {
            return false;
        }
        *v = le32(data + off);
        return true;
    }
    bool span(uint64_t off, uint64_t len) const {
        return off <= size && len <= size - off;
    }
    // Characters of the wide string at off (without its terminator); false
    // when the terminator is not inside the data.
    bool wideLength(uint64_t off, uint64_t* chars) const {
        uint64_t n = 0;
        for (uint64_t p = off; p + 4 <= size; p += 4, ++n) {
            if (le32(data + p) == 0) {
                *chars = n;
                return true;
            }
        }
        return false;
    }
};

// Area sizes of the parsed form, gathered by the measuring walk.
struct Totals {
    uint64_t entries = 0;
    uint64_t groups = 0;
    uint64_t conditions = 0;
    uint64_t patchEntries = 0;
    uint64_t fixedBytes = 0;
    uint64_t conditionStringBytes = 0;
    uint64_t labelBytes = 0;
};

// Write cursors into the output block for the filling walk.
struct Cursors {
    APMI_PATCH_ENTRY* entry;
    APMI_CONDITION_GROUP* group;
    APMI_CONDITION* condition;
    uint8_t* patch;
    uint8_t* fixed;
    wchar_t* conditionStrings;
    wchar_t* labels;
};

struct Layout {
    uint64_t entries, groups, conditions, patch, fixed, conditionStrings, labels, total;
};

uint64_t patchStride(uint32_t patchDataSize) {
    return align8(patchDataSize);
}

Layout layoutOf(const Totals& t, uint32_t patchDataSize) {
    Layout l{};
    l.entries = align8(sizeof(APMI_PATCH_DATA));
    l.groups = l.entries + t.entries * sizeof(APMI_PATCH_ENTRY);
    l.conditions = l.groups + t.groups * sizeof(APMI_CONDITION_GROUP);
    l.patch = l.conditions + t.conditions * sizeof(APMI_CONDITION);
    l.fixed = l.patch + t.patchEntries * patchStride(patchDataSize);
    l.conditionStrings = l.fixed + t.fixedBytes;
    l.labels = l.conditionStrings + align8(t.conditionStringBytes);
    l.total = l.labels + align8(t.labelBytes);
    return l;
}

bool overCap(const Totals& t, uint32_t patchDataSize) {
    return layoutOf(t, patchDataSize).total > APM_MAX_PARSED_SIZE;
}

// Copies the wide string at off (chars + terminator) to dst; answers the
// position after the copy.
wchar_t* copyWide(const Reader& r, uint64_t off, uint64_t chars, wchar_t* dst) {
    for (uint64_t i = 0; i <= chars; ++i) {
        dst[i] = (wchar_t)le32(r.data + off + 4 * i);
    }
    return dst + chars + 1;
}

// One walk over the entries: measures (c == null) or fills. Answers false
// for a malformed profile (only the measuring walk can meet one).
bool walk(const Reader& r, uint32_t patchDataSize, uint32_t entryCount, Totals* t, Cursors* c) {
    uint64_t off = APM_HEADER_SIZE;
    for (uint32_t e = 0; e < entryCount; ++e) {
        uint32_t appId, label[2], patchOff, groupCount;
        if (!r.u32(off, &appId) || !r.u32(off + 4, &label[0]) || !r.u32(off + 8, &label[1]) ||
            !r.u32(off + 12, &patchOff) || !r.u32(off + 16, &groupCount)) {
            OS_PRINT(1, "apm: entry %u runs past the data\n", e);
            return false;
        }
        off += APM_ENTRY_SIZE;
        APMI_PATCH_ENTRY* entry = c != nullptr ? c->entry++ : nullptr;
        if (entry != nullptr) {
            entry->appId = appId;
            entry->groupCount = groupCount;
            entry->groups = c->group;
        }
        t->entries++;

        for (int k = 0; k < 2; ++k) {
            if (label[k] == 0) {
                continue;
            }
            uint64_t chars;
            if (!r.wideLength(label[k], &chars)) {
                OS_PRINT(1, "apm: label of entry %u is not terminated inside the data\n", e);
                return false;
            }
            t->labelBytes += (chars + 1) * 4;
            if (overCap(*t, patchDataSize)) {
                OS_PRINT(1, "apm: parsed profile too large\n");
                return false;
            }
            if (entry != nullptr) {
                (k == 0 ? entry->label1 : entry->label2) = c->labels;
                c->labels = copyWide(r, label[k], chars, c->labels);
            }
        }

        if (patchOff != 0 && patchDataSize != 0) {
            if (!r.span(patchOff, patchDataSize)) {
                OS_PRINT(1, "apm: patch data of entry %u runs past the data\n", e);
                return false;
            }
            t->patchEntries++;
            if (entry != nullptr) {
                std::memcpy(c->patch, r.data + patchOff, patchDataSize);
                entry->patchData = c->patch;
                c->patch += patchStride(patchDataSize);
            }
        }

        for (uint32_t g = 0; g < groupCount; ++g) {
            uint32_t conditionCount;
            if (!r.u32(off, &conditionCount) ||
                !r.span(off + APM_GROUP_SIZE, (uint64_t)conditionCount * APM_CONDITION_SIZE)) {
                OS_PRINT(1, "apm: group %u of entry %u runs past the data\n", g, e);
                return false;
            }
            off += APM_GROUP_SIZE;
            t->groups++;
            APMI_CONDITION_GROUP* group = c != nullptr ? c->group++ : nullptr;
            if (group != nullptr) {
                group->conditionCount = conditionCount;
                group->conditions = c->condition;
            }
            for (uint32_t k = 0; k < conditionCount; ++k, off += APM_CONDITION_SIZE) {
                uint32_t type = 0, fixedOff = 0, stringsOff = 0;
                if (!r.u32(off, &type) || !r.u32(off + 4, &fixedOff) || !r.u32(off + 8, &stringsOff)) {
                    OS_PRINT(1, "apm: condition of entry %u runs past the data\n", e);
                    return false;
                }
                if (type >= APM_CONDITION_TYPE_COUNT) {
                    OS_PRINT(1, "apm: unknown condition type %u in entry %u\n", type, e);
                    return false;
                }
                const DFC_DEF& def = DFCDef[type];
                t->conditions++;
                APMI_CONDITION* cond = c != nullptr ? c->condition++ : nullptr;
                if (cond != nullptr) {
                    cond->type = type;
                }
                if (def.fixedDataSize != 0) {
                    if (!r.span(fixedOff, def.fixedDataSize)) {
                        OS_PRINT(1, "apm: fixed data of entry %u runs past the data\n", e);
                        return false;
                    }
                    t->fixedBytes += align8(def.fixedDataSize);
                    if (cond != nullptr) {
                        std::memcpy(c->fixed, r.data + fixedOff, def.fixedDataSize);
                        cond->fixedData = c->fixed;
                        c->fixed += align8(def.fixedDataSize);
                    }
                }
                if (cond != nullptr) {
                    cond->strings = c->conditionStrings;
                }
                uint64_t s = stringsOff;
                for (uint32_t n = 0; n < def.stringCount; ++n) {
                    uint64_t chars;
                    if (!r.wideLength(s, &chars)) {
                        OS_PRINT(1, "apm: condition string of entry %u is not terminated inside the data\n", e);
                        return false;
                    }
                    t->conditionStringBytes += (chars + 1) * 4;
                    if (overCap(*t, patchDataSize)) {
                        OS_PRINT(1, "apm: parsed profile too large\n");
                        return false;
                    }
                    if (cond != nullptr) {
                        c->conditionStrings = copyWide(r, s, chars, c->conditionStrings);
                    }
                    s += (chars + 1) * 4;
                }
            }
        }
        if (overCap(*t, patchDataSize)) {
            OS_PRINT(1, "apm: parsed profile too large\n");
            return false;
        }
    }
    return true;
}

// Length of a condition's strings in characters, terminators included.
uint64_t conditionStringChars(const APMI_CONDITION& cond) {
    uint64_t n = 0;
    const wchar_t* p = cond.strings;
    for (uint32_t k = 0; k < DFCDef[cond.type].stringCount; ++k) {
        size_t len = osiWideLength(p);
        n += len + 1;
        p += len + 1;
    }
    return n;
}

inline uint8_t* put32(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, 4);
    return p + 4;
}

// CRC-32 of an entry's condition set; 0 when the scratch block is not had.
uint32_t conditionChecksum(const APMI_PATCH_ENTRY& entry) {
    uint64_t bytes = 4;
    for (uint32_t g = 0; g < entry.groupCount; ++g) {
        const APMI_CONDITION_GROUP& group = entry.groups[g];
        bytes += 4;
        for (uint32_t k = 0; k < group.conditionCount; ++k) {
            const APMI_CONDITION& cond = group.conditions[k];
            bytes += 4 + DFCDef[cond.type].fixedDataSize + 4 * conditionStringChars(cond);
        }
    }
    void* block = nullptr;
    if (bytes > 0xFFFFFFFFull || osAllocMem(bytes, TAG_DQ7, &block) != OS_MEM_OK ||
        block == nullptr) {
        return 0;
    }
    uint8_t* p = static_cast<uint8_t*>(block);
    p = put32(p, entry.groupCount);
    for (uint32_t g = 0; g < entry.groupCount; ++g) {
        p = put32(p, entry.groups[g].conditionCount);
    }
    for (uint32_t g = 0; g < entry.groupCount; ++g) {
        for (uint32_t k = 0; k < entry.groups[g].conditionCount; ++k) {
            p = put32(p, entry.groups[g].conditions[k].type);
        }
    }
    for (uint32_t g = 0; g < entry.groupCount; ++g) {
        for (uint32_t k = 0; k < entry.groups[g].conditionCount; ++k) {
            const APMI_CONDITION& cond = entry.groups[g].conditions[k];
            const uint32_t fixed = DFCDef[cond.type].fixedDataSize;
            if (fixed != 0) {
                std::memcpy(p, cond.fixedData, fixed);
                p += fixed;
            }
            const uint64_t chars = conditionStringChars(cond);
            for (uint64_t i = 0; i < chars; ++i) {
                p = put32(p, (uint32_t)cond.strings[i]);
            }
        }
    }
    uint32_t crc = utlGetCRC32(block, (uint32_t)bytes);
    osFreeMem(block);
    return crc;
}

// Stores the entries' checksums up to the first entry that repeats an
// earlier condition set; false when there is such an entry.
bool storeChecksums(APMI_PATCH_DATA* parsed) {
    const uint32_t n = parsed->entryCount;
    if (n == 0) {
        return true;
    }
    void* block = nullptr;
    if (osAllocMem((uint64_t)n * sizeof(uint64_t), TAG_DQ7, &block) != OS_MEM_OK || block == nullptr) {
        OS_PRINT(1, "apm: no memory for the duplicate check\n");
        return false;
    }
    // (checksum, index) pairs sorted: within a run of equal checksums the
    // second index is the first entry that repeats an earlier one.
    uint64_t* keys = static_cast<uint64_t*>(block);
    for (uint32_t i = 0; i < n; ++i) {
        keys[i] = ((uint64_t)conditionChecksum(parsed->entries[i]) << 32) | i;
    }
    std::sort(keys, keys + n);
    uint32_t stop = n;
    for (uint32_t i = 1; i < n; ++i) {
        const uint64_t sum = keys[i] >> 32;
        if (sum == (keys[i - 1] >> 32) && (i == 1 || (keys[i - 2] >> 32) != sum)) {
            stop = std::min(stop, (uint32_t)(keys[i] & 0xFFFFFFFFu));
        }
    }
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t index = (uint32_t)(keys[i] & 0xFFFFFFFFu);
        if (index < stop) {
            parsed->entries[index].checksum = (uint32_t)(keys[i] >> 32);
        }
    }
    osFreeMem(block);
    if (stop != n) {
        OS_PRINT(1, "apm: entry %u repeats the condition set of an earlier entry\n", stop);
        return false;
    }
    return true;
}

bool conditionHolds(const APM_PATCH_HEADER* record, const APMI_CONDITION& cond) {
    if (cond.type >= APM_CONDITION_TYPE_COUNT) {
        return false;
    }
    return DFCDef[cond.type].check(record, cond.fixedData, cond.strings) != 0;
}

bool entryMatches(const APM_PATCH_HEADER* record, const APMI_PATCH_ENTRY& entry) {
    for (uint32_t g = 0; g < entry.groupCount; ++g) {
        const APMI_CONDITION_GROUP& group = entry.groups[g];
        bool holds = true;
        for (uint32_t k = 0; k < group.conditionCount && holds; ++k) {
            holds = conditionHolds(record, group.conditions[k]);
        }
        if (holds) {
            return true;
        }
    }
    return false;
}

uint64_t patchFixedSize(uint32_t patchDataSize) {
    return align8((uint64_t)APM_PATCH_DATA_OFFSET + patchDataSize);
}

inline bool isSeparator(wchar_t c) {
    return c == L'/' || c == L'\\';
}

}  // namespace

extern "C" {

QVRESULT apmProcessFileData(void* data, uint32_t size) {
    if (data == nullptr || size < 16 || (size % 16u) != 0) {
        return QV_E_INVALIDARG;
    }
    apmiDecipher(data, size);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    const uint32_t dataSize = le32(p + 8);
    if (((uint64_t)dataSize + 15u) / 16u * 16u != size) {
        return QV_E_INVALIDARG;
    }
    if (le32(p) != APM_MAGIC || le32(p + 4) != APM_VERSION) {
        return QV_E_INVALIDARG;
    }
    if (utlGetCRC32(p, dataSize) != 0) {
        return QV_E_INVALIDARG;
    }
    return QV_OK;
}

uint32_t apmiLoadData(void* out, uint32_t outSize, const void* data, uint32_t dataBytes) {
    if (data == nullptr || dataBytes < 12) {
        return 0;
    }
    const uint8_t* p = static_cast<const uint8_t*>(data);
    Reader r{p, std::min(dataBytes, le32(p + 8))};
    uint32_t profileId, patchDataSize, entryCount;
    if (!r.u32(16, &profileId) || !r.u32(20, &patchDataSize) || !r.u32(24, &entryCount)) {
        OS_PRINT(1, "apm: profile shorter than its header\n");
        return 0;
    }
    if (patchDataSize > r.size) {
        OS_PRINT(1, "apm: patch data size %u larger than the profile\n", patchDataSize);
        return 0;
    }
    Totals totals;
    if (!walk(r, patchDataSize, entryCount, &totals, nullptr)) {
        return 0;
    }
    const Layout layout = layoutOf(totals, patchDataSize);
    const uint32_t size = (uint32_t)layout.total;
    if (out == nullptr) {
        return size;
    }
    if (outSize != size) {
        return 0;
    }
    uint8_t* base = static_cast<uint8_t*>(out);
    std::memset(base, 0, size);
    APMI_PATCH_DATA* parsed = reinterpret_cast<APMI_PATCH_DATA*>(base);
    Cursors c{reinterpret_cast<APMI_PATCH_ENTRY*>(base + layout.entries),
              reinterpret_cast<APMI_CONDITION_GROUP*>(base + layout.groups),
              reinterpret_cast<APMI_CONDITION*>(base + layout.conditions),
              base + layout.patch,
              base + layout.fixed,
              reinterpret_cast<wchar_t*>(base + layout.conditionStrings),
              reinterpret_cast<wchar_t*>(base + layout.labels)};
    Totals again;
    walk(r, patchDataSize, entryCount, &again, &c);
    parsed->profileId = profileId;
    parsed->patchDataSize = patchDataSize;
    parsed->entryCount = entryCount;
    parsed->entries = reinterpret_cast<APMI_PATCH_ENTRY*>(base + layout.entries);
    return storeChecksums(parsed) ? size : 0;
}

uint32_t apmCalcDataSize(const void* data) {
    if (data == nullptr) {
        return 0;
    }
    const uint32_t dataSize = le32(static_cast<const uint8_t*>(data) + 8);
    return apmiLoadData(nullptr, 0, data, dataSize);
}

QVRESULT apmLoadData(void* out, uint32_t outSize, const void* data) {
    if (out == nullptr || data == nullptr || outSize == 0) {
        return QV_E_INVALIDARG;
    }
    const uint32_t dataSize = le32(static_cast<const uint8_t*>(data) + 8);
    return apmiLoadData(out, outSize, data, dataSize) == outSize ? QV_OK : QV_E_INVALIDARG;
}

uint32_t apmCalcPatchSize(const APMI_PATCH_DATA* parsed, void* /*unused*/) {
    if (parsed == nullptr) {
        return 0;
    }
    uint32_t size = (uint32_t)patchFixedSize(parsed->patchDataSize);
    if (osInitPatch(nullptr, nullptr, &size) != QV_OK) {
        return 0;
    }
    return size;
}

QVRESULT apmLoadPatch(const APMI_PATCH_DATA* parsed, APM_PATCH_HEADER* record, void* initArg) {
    if (parsed == nullptr || record == nullptr) {
        return QV_E_INVALIDARG;
    }
    uint32_t size = (uint32_t)patchFixedSize(parsed->patchDataSize);
    QVRESULT r = osInitPatch(record, initArg, &size);
    if (r != QV_OK) {
        return r;
    }
    record->size = size;
    record->profileId = parsed->profileId;
    record->patchDataSize = parsed->patchDataSize;
    for (uint32_t e = 0; e < parsed->entryCount; ++e) {
        const APMI_PATCH_ENTRY& entry = parsed->entries[e];
        if (entryMatches(record, entry)) {
            record->appId = entry.appId;
            if (entry.patchData != nullptr) {
                std::memcpy(reinterpret_cast<uint8_t*>(record) + APM_PATCH_DATA_OFFSET,
                            entry.patchData, parsed->patchDataSize);
            }
            break;
        }
    }
    return QV_OK;
}

uint32_t dpImagePathMatch(const APM_PATCH_HEADER* record, const void* /*data*/,
                          const wchar_t* strings) {
    if (record == nullptr || strings == nullptr || record->imageName == nullptr) {
        return 0;
    }
    const wchar_t* name = record->imageName;
    const size_t n = osiWideLength(name);
    const size_t s = osiWideLength(strings);
    if (s == n) {
        return std::wmemcmp(strings, name, n) == 0 ? 1u : 0u;
    }
    if (s < n || !isSeparator(strings[s - n - 1]) || record->imageDir == nullptr) {
        return 0;
    }
    const size_t d = osiWideLength(record->imageDir);
    const size_t tail = s - n;  // characters taken from the end of the directory
    if (tail > d) {
        return 0;
    }
    return (std::wmemcmp(strings, record->imageDir + (d - tail), tail) == 0 &&
            std::wmemcmp(strings + tail, name, n) == 0)
               ? 1u
               : 0u;
}

uint32_t dpFileExist(const APM_PATCH_HEADER* record, const void* /*data*/, const wchar_t* strings) {
    if (record == nullptr || strings == nullptr || record->imageDir == nullptr) {
        return 0;
    }
    // Leading "../" (or "..\") groups: each climbs one directory.
    const wchar_t* rest = strings;
    size_t up = 0;
    while (rest[0] == L'.' && rest[1] == L'.' && isSeparator(rest[2])) {
        rest += 3;
        ++up;
    }
    const wchar_t* dir = record->imageDir;
    const size_t d = osiWideLength(dir);
    // The (up + 1)-th separator from the end; the trailing one is the first.
    size_t seen = 0;
    size_t cut = 0;
    bool found = false;
    for (size_t i = d; i-- > 0;) {
        if (isSeparator(dir[i]) && ++seen == up + 1) {
            cut = i + 1;
            found = true;
            break;
        }
    }
    if (!found) {
        return 0;
    }
    const size_t restLen = osiWideLength(rest);
    const size_t total = cut + restLen;
    if (total >= OS_EXIST_PATH_MAX) {
        return 0;  // cannot fit the existence test's path buffer
    }
    void* block = nullptr;
    if (osAllocMem((total + 1) * sizeof(wchar_t), TAG_DQ7, &block) != OS_MEM_OK || block == nullptr) {
        return 0;
    }
    wchar_t* path = static_cast<wchar_t*>(block);
    std::wmemcpy(path, dir, cut);
    std::wmemcpy(path + cut, rest, restLen);
    path[total] = 0;
    uint32_t exists = 0;
    osCheckFileExistence(path, &exists);
    osFreeMem(block);
    return exists;
}

}  // extern "C"
