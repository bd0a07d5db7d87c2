// Hardware simulator hooks and the lookups that run only when they are set.
#include "hwm_cmodel.h"

#include <cstddef>
#include <cstring>

#include "hwm_regoptions.h"
#include "tiv2_server.h"

extern "C" {
PFN_GET_REGISTRY_FROM_CMODEL_INI_KRV pfnGetRegistryFromCModelIni = nullptr;
PFN_GET_CMODEL_INFO_KRV pfnGetCModelInfo = nullptr;
}

namespace {

#define INI(key, field) {key, (uint32_t)offsetof(TIV2_REGISTRYOPTIONS_KRV, field)}

struct IniKey {
    const char* Key;
    uint32_t Offset;
};

// Ini settings of the model and the option fields they overwrite, in lookup order.
const IniKey kIniKeys[] = {
    INI("ZL1Enable", VOGDW_ZL1Enable),
    INI("DAutoClear", VOGDW_DAutoClear),
    INI("ZAutoClear", VOGDW_ZAutoClear),
    INI("SAutoClear", VOGDW_SAutoClear),
    INI("TexAutoClear", VOGDW_TexAutoClear),
    INI("DCompression", VOGDW_DCompression),
    INI("ZCompression", VOGDW_ZCompression),
    INI("SCompression", VOGDW_SCompression),
    INI("TexCompression", VOGDW_TexCompression),
    INI("EnableXrgbPack", VOGDW_XRGBPacking),
    INI("UseCPUClearViews", VOGDW_UseCPUClearViews),
    INI("UseCPUBlt", VOGDW_UseCPUBlt),
    INI("ZL2ZL3BothEnable", VOGDW_ZL2ZL3BothEnable),
    INI("L32bitCompilerOPT", VOGDW_Compiler_Opt_L),
    INI("H32bitCompilerOPT", VOGDW_Compiler_Opt_H),
    INI("SliceEnableMask", VOGDW_SliceEnableMask),
    INI("KickOffPerDraw", VOGDW_KickOffPerDraw),
    INI("TAGDot6Precision", VOGDW_TAGDot6Precision),
    INI("TAGForceDX10", VOGDW_TAGForceDX10),
    INI("AntilockForceKickOff", VOGDW_AntiLockForceKickoff),
    INI("AntilockTimeOutEnable", VOGDW_AntiLockTimeOut),
    INI("EnabelResolve", ResolveEnable),
    INI("DrainPipe3DBlt", DrainPipe3DBlt),
    INI("CeCacheSectorMode", VOGDW_CeCacheSectorMode),
    INI("VsPrefetch", VOGDW_VsPrefetch),
    INI("SignatureMode", VOGDW_SignatureMode),
    INI("VideoSigMode", VOGDW_VIDEO_SIG_MODE),
    INI("VideoSigsQueried", VideoSigsQueried),
    INI("HwHangResetCnt", HwHangResetCnt),
    INI("EnableMemRangeCheck", VOGDW_Enable_MemRange_Check),
    INI("TestVideoGoQ7VD0OR1", TestVideoGoQ7VD0OR1),
    INI("EnableDrawIdRefresh", EnableDrawIdRefresh),
    INI("EnableTimeOutReset", EnableTimeOutReset),
    INI("EnableSetDummyData", EnableSetDummyData),
};
constexpr uint32_t kIniKeyCount = sizeof(kIniKeys) / sizeof(kIniKeys[0]);

const uint32_t kFalse = 0;
const uint32_t kTrue = 1;
const uint32_t kZero = 0;
const uint32_t kMiuChannels = 4;
const uint32_t kMiuChannelSize = 2048;
const char kNoScript[] = "";

struct ModelValue {
    const char* Key;
    const void* Default;  // null: the model has no such buffer
};

// Indexed by HWM_CMODEL_VALUE_KRV.
const ModelValue kModelValues[HWM_CMODEL_VALUE_COUNT] = {
    {"@BOOL_CREATELINEARSURFACE", &kFalse},
    {"@BOOL_OPAQUESTYLEDLINE", &kFalse},
    {"@BOOL_ENABLEEUOPT", &kTrue},
    {"@BOOL_ENABLESYNC", &kFalse},
    {"@BOOL_DCOMPRESSOFF", &kFalse},
    {"@BOOL_SETHWINDEX", &kFalse},
    {"@BOOL_DX10FORCEIMMMODE", &kFalse},
    {"@BOOL_USING3DBLTTEXLOAD", &kFalse},
    {"@BOOL_FORCE_TBD", &kFalse},
    {"@BOOL_ENABLESIGNATUREDUMP", &kFalse},
    {"@BOOL_FORCEEDGEFLAGIMMD32", &kFalse},
    {"@BOOL_YINVERTEDBITBLTEABLE", &kFalse},
    {"@BOOL_USEBITPACKFONT", &kFalse},
    {"@BOOL_SETFROMENV", &kFalse},
    {"@BOOL_3DDCLEAREABLE", &kTrue},
    {"@BOOL_3DDFASTCLEAREABLE", &kTrue},
    {"@BOOL_3DZCLEAREABLE", &kTrue},
    {"@BOOL_3DZFASTCLEAREABLE", &kTrue},
    {"@BOOL_3DSTENCILCLEAREABLE", &kTrue},
    {"@BOOL_3DSTENCILFASTCLEAREABLE", &kTrue},
    {"@BOOL_ZCOMPRESSIONEABLE", &kTrue},
    {"@BOOL_ENABLEZL1", &kTrue},
    {"@BOOL_FORCEZL3", &kFalse},
    {"@BOOL_ENABLEXRGBPACKING", &kFalse},
    {"@BOOL_SURFACE_CREATED_AS_XRGB_PACKING", &kTrue},
    {"@BOOL_DISABLEHWCONTEXTSWITCH", &kTrue},
    {"@BOOL_FORCETEXTUREMULTISAMPLE", &kFalse},
    {"@BOOL_DX10SCRIPT", &kFalse},
    {"@BOOL_FORCEFLAGCACHEFLUSH", &kFalse},
    {"@BOOL_HWARRAYCLEAR", &kFalse},
    {"@BOOL_SPECIALSETREGISTER", &kFalse},
    {"@BOOL_VERTEXDATADUMP", &kFalse},
    {"@BOOL_FAKEMSAA", &kFalse},
    {"@BOOL_DX10PRESENT", &kFalse},
    {"@BOOL_ENABLEVOGCOUNTER", &kFalse},
    {"@BOOL_SPPENABLE", &kFalse},
    {"@DWORD_FAKESYSVIDBOUNDARY", &kZero},
    {"@DWORD_PSURFBASEADDR", &kZero},
    {"@DWORD_FAKEMSAACOUNT", &kZero},
    {"@DWORD_PVIDEOHEAP", &kZero},
    {"@DWORD_PAGPHEAP", &kZero},
    {"@DWORD_MIU_CHANNEL_NUM", &kMiuChannels},
    {"@DWORD_MIU_CHANNEL_SIZE", &kMiuChannelSize},
    {"@DWORD_PSIGNATUREDUMPADDR", &kZero},
    {"@CHAR_CURSCRIPTNAME", kNoScript},
    {"@SETREGISTERBUFFER", nullptr},
    {"@VERTEXDATAINFO", nullptr},
};

void SetKey(HWM_CMODEL_LOOKUP_KRV* lookup, const char* key)
{
    std::memset(lookup, 0, sizeof(*lookup));
    std::strncpy(lookup->Key, key, HWM_CMODEL_KEY_BYTES - 1);
}

}  // namespace

extern "C" {

const uint32_t hwmCModelIniKeyCount_krv = kIniKeyCount;

const char* hwmCModelIniKey_krv(uint32_t index)
{
    return index < kIniKeyCount ? kIniKeys[index].Key : nullptr;
}

const char* hwmCModelValueKey_krv(uint32_t index)
{
    return index < HWM_CMODEL_VALUE_COUNT ? kModelValues[index].Key : nullptr;
}

QVRESULT hwmiGetRegistryFromCModelIni_krv(TIV2_REGISTRYOPTIONS_KRV* options, uint32_t appId)
{
    const PFN_GET_REGISTRY_FROM_CMODEL_INI_KRV hook = pfnGetRegistryFromCModelIni;
    if (!hook || !options)
        return QV_OK;
    for (const IniKey& k : kIniKeys) {
        if (std::strcmp(k.Key, "UseCPUBlt") == 0 && (appId < 2 || appId > 4))
            continue;
        HWM_CMODEL_LOOKUP_KRV lookup;
        SetKey(&lookup, k.Key);
        lookup.pField = reinterpret_cast<uint32_t*>(reinterpret_cast<unsigned char*>(options) +
                                                    k.Offset);
        hook(&lookup);
    }
    return QV_OK;
}

void hwmiInitCModelInfo_krv(HWM_CMODEL_STATE_KRV* state)
{
    const PFN_GET_CMODEL_INFO_KRV hook = pfnGetCModelInfo;
    if (!hook || !state)
        return;
    state->Present = 1;

    HWM_CMODEL_LOOKUP_KRV lookup;
    const void* value = nullptr;
    SetKey(&lookup, "DWORD_HWCHIPTYPE");
    lookup.ppValue = &value;
    hook(&lookup);
    state->ChipType = value ? *static_cast<const uint32_t*>(value) : 0;

    for (uint32_t i = 0; i < HWM_CMODEL_VALUE_COUNT; ++i) {
        value = nullptr;
        SetKey(&lookup, kModelValues[i].Key);
        lookup.ppValue = &value;
        hook(&lookup);
        state->pValue[i] = value ? value : kModelValues[i].Default;
    }
}

QVRESULT hwmGetRegistryFromCModelIni_krv(TIV2Server_krv* server)
{
    if (!server)
        return QV_OK;
    const uint32_t appId = server->pPatch ? server->pPatch->appId : 0;
    return hwmiGetRegistryFromCModelIni_krv(&server->RegOptions, appId);
}

void hwmInitCModelInfo_krv(TIV2Server_krv* server)
{
    if (server)
        hwmiInitCModelInfo_krv(&server->RegOptions.CModel);
}

}  // extern "C"
