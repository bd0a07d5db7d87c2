// User 3D settings; see cfg3d.h.
#include "cfg3d.h"

#include <cstring>

namespace {

constexpr uint32_t kKeep = 0xFFFFFFFFu;

struct Field {
    uint32_t shift;
    uint32_t bits;
    const uint32_t* map;  // 2^bits entries; kKeep leaves the setting
};

constexpr uint32_t kMap2[4] = {0, 1, 3, 2};
constexpr uint32_t kMap3[8] = {0, 1, 3, 4, 5, 6, 7, kKeep};
constexpr uint32_t kMapTri[4] = {0, 3, 2, kKeep};
constexpr uint32_t kMapLast[8] = {0, 3, 9, 10, 11, 12, kKeep, kKeep};

constexpr Field kFields[CFG3D_FEATURE_COUNT] = {
    {1, 2, kMap2}, {3, 2, kMap2}, {5, 3, kMap3}, {8, 3, kMap3},
    {11, 2, kMapTri}, {13, 2, kMapTri}, {15, 2, kMapTri}, {17, 3, kMapLast},
};

constexpr wchar_t kUserFile[] = CFG3D_USER_FILE;

uint32_t packedWord(const void* patch) {
    uint32_t w;
    std::memcpy(&w, static_cast<const uint8_t*>(patch) + 4, sizeof(w));
    return w;
}

}  // namespace

extern "C" {

const uint32_t Cfg3DFeature[CFG3D_FEATURE_COUNT] = {0, 1, 2, 3, 7, 10, 11, 13};
const UTIL_CFG3D_SETTING Cfg3DDefGlobalSetting = {{1, 1, 1, 1, 2, 2, 3, 3}};

void Cfg3DGetConst(const wchar_t** userFileName, ACMARG_LOADDATA* description) {
    if (userFileName != nullptr) {
        *userFileName = kUserFile;
    }
    if (description != nullptr) {
        description->featureCount = CFG3D_FEATURE_COUNT;
        description->featureIds = Cfg3DFeature;
        description->defaultSetting = &Cfg3DDefGlobalSetting;
        description->version = CFG3D_VERSION;
        description->enable = Cfg3DEnable;
        description->mapPatch = Cfg3DMapPatch;
    }
}

uint32_t Cfg3DEnable(const void* patch) {
    return patch == nullptr ? 0u : (packedWord(patch) & 1u);
}

void Cfg3DMapPatch(const void* patch, UTIL_CFG3D_SETTING* settings) {
    if (settings == nullptr) {
        return;
    }
    if (patch == nullptr) {
        std::memset(settings, 0, sizeof(*settings));
        return;
    }
    const uint32_t w = packedWord(patch);
    for (uint32_t i = 0; i < CFG3D_FEATURE_COUNT; ++i) {
        const Field& f = kFields[i];
        const uint32_t code = (w >> f.shift) & ((1u << f.bits) - 1u);
        if (f.map[code] != kKeep) {
            settings->value[i] = f.map[code];
        }
    }
}

}  // extern "C"
