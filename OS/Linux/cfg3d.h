// User 3D settings: eight enumerated quality settings, their feature ids and
// defaults, and the reading of a packed settings word (the second u32 of a
// settings patch; bit 0 enables the patch).
#pragma once

#include <cstdint>
#include <cwchar>

#define CFG3D_FEATURE_COUNT 8u
#define CFG3D_VERSION       0x10100u
#define CFG3D_USER_FILE     L"Q7UserApp.cfg"

typedef struct _UTIL_CFG3D_SETTING {
    uint32_t value[CFG3D_FEATURE_COUNT];
} UTIL_CFG3D_SETTING;

typedef uint32_t (*PFN_CFG3D_ENABLE)(const void* patch);
typedef void (*PFN_CFG3D_MAPPATCH)(const void* patch, UTIL_CFG3D_SETTING* settings);

// Description filled by Cfg3DGetConst.
typedef struct _ACMARG_LOADDATA {
    uint32_t featureCount;
    const uint32_t* featureIds;
    const UTIL_CFG3D_SETTING* defaultSetting;
    void* reserved0;   // left as it is
    void* reserved1;   // left as it is
    uint32_t version;
    PFN_CFG3D_ENABLE enable;
    PFN_CFG3D_MAPPATCH mapPatch;
} ACMARG_LOADDATA;

extern "C" {

extern const uint32_t Cfg3DFeature[CFG3D_FEATURE_COUNT];
extern const UTIL_CFG3D_SETTING Cfg3DDefGlobalSetting;

// Fills what is given: the user settings file name and the description.
void Cfg3DGetConst(const wchar_t** userFileName, ACMARG_LOADDATA* description);
// 0 for a null patch, else bit 0 of the packed word.
uint32_t Cfg3DEnable(const void* patch);
// Null patch: all settings 0. Otherwise each setting from its bits of the
// packed word; codes without a mapping leave the setting as it was.
void Cfg3DMapPatch(const void* patch, UTIL_CFG3D_SETTING* settings);

}  // extern "C"
