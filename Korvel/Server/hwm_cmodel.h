// Hardware simulator hooks.
//
// The server can run against a software model of the GPU. A simulator
// harness outside the driver would install the three process-wide hooks
// below; nothing in the driver sets them, so they stay null and every
// simulator-only branch is skipped: hwmInitCModelInfo_krv and
// hwmGetRegistryFromCModelIni_krv then return at once.
//
// Hook calling convention (our own; the harness adapts to it):
// - pfnCModelFlushEngine(engine, engine): flushes one engine of the model; it
//   belongs to the command manager (cm_api.h), which calls it, and is only
//   re-exported here with the other two.
// - pfnGetRegistryFromCModelIni(lookup): looks lookup->Key up in the model's
//   ini file; when present it stores the setting into *lookup->pField.
// - pfnGetCModelInfo(lookup): looks lookup->Key up among the model's values;
//   when the model has the value it stores a pointer to it in
//   *lookup->ppValue (and leaves it otherwise).
#pragma once

#include <cstdint>

#include "cm_api.h"
#include "osdef.h"

struct TIV2Server_krv;
struct TIV2_REGISTRYOPTIONS_KRV;

#define HWM_CMODEL_KEY_BYTES 256u

typedef struct HWM_CMODEL_LOOKUP_KRV {
    char Key[HWM_CMODEL_KEY_BYTES];  // ASCII, zero-terminated
    uint32_t* pField;                // ini settings: the option field to overwrite
    const void** ppValue;            // model values: receives the value's address
} HWM_CMODEL_LOOKUP_KRV;

typedef void (*PFN_GET_REGISTRY_FROM_CMODEL_INI_KRV)(HWM_CMODEL_LOOKUP_KRV* lookup);
typedef void (*PFN_GET_CMODEL_INFO_KRV)(HWM_CMODEL_LOOKUP_KRV* lookup);

// Model values whose addresses hwmInitCModelInfo_krv collects, in lookup
// order. A value the model lacks points at a constant default: 0 for the
// BOOL and DWORD values except those documented in hwm_cmodel.cpp, an empty
// string for the script name, and null for the two buffers (no buffer).
enum HWM_CMODEL_VALUE_KRV {
    HWM_CMODEL_CREATELINEARSURFACE = 0,
    HWM_CMODEL_OPAQUESTYLEDLINE,
    HWM_CMODEL_ENABLEEUOPT,
    HWM_CMODEL_ENABLESYNC,
    HWM_CMODEL_DCOMPRESSOFF,
    HWM_CMODEL_SETHWINDEX,
    HWM_CMODEL_DX10FORCEIMMMODE,
    HWM_CMODEL_USING3DBLTTEXLOAD,
    HWM_CMODEL_FORCE_TBD,
    HWM_CMODEL_ENABLESIGNATUREDUMP,
    HWM_CMODEL_FORCEEDGEFLAGIMMD32,
    HWM_CMODEL_YINVERTEDBITBLTEABLE,
    HWM_CMODEL_USEBITPACKFONT,
    HWM_CMODEL_SETFROMENV,
    HWM_CMODEL_3DDCLEAREABLE,
    HWM_CMODEL_3DDFASTCLEAREABLE,
    HWM_CMODEL_3DZCLEAREABLE,
    HWM_CMODEL_3DZFASTCLEAREABLE,
    HWM_CMODEL_3DSTENCILCLEAREABLE,
    HWM_CMODEL_3DSTENCILFASTCLEAREABLE,
    HWM_CMODEL_ZCOMPRESSIONEABLE,
    HWM_CMODEL_ENABLEZL1,
    HWM_CMODEL_FORCEZL3,
    HWM_CMODEL_ENABLEXRGBPACKING,
    HWM_CMODEL_SURFACE_CREATED_AS_XRGB_PACKING,
    HWM_CMODEL_DISABLEHWCONTEXTSWITCH,
    HWM_CMODEL_FORCETEXTUREMULTISAMPLE,
    HWM_CMODEL_DX10SCRIPT,
    HWM_CMODEL_FORCEFLAGCACHEFLUSH,
    HWM_CMODEL_HWARRAYCLEAR,
    HWM_CMODEL_SPECIALSETREGISTER,
    HWM_CMODEL_VERTEXDATADUMP,
    HWM_CMODEL_FAKEMSAA,
    HWM_CMODEL_DX10PRESENT,
    HWM_CMODEL_ENABLEVOGCOUNTER,
    HWM_CMODEL_SPPENABLE,
    HWM_CMODEL_FAKESYSVIDBOUNDARY,
    HWM_CMODEL_PSURFBASEADDR,
    HWM_CMODEL_FAKEMSAACOUNT,
    HWM_CMODEL_PVIDEOHEAP,
    HWM_CMODEL_PAGPHEAP,
    HWM_CMODEL_MIU_CHANNEL_NUM,
    HWM_CMODEL_MIU_CHANNEL_SIZE,
    HWM_CMODEL_PSIGNATUREDUMPADDR,
    HWM_CMODEL_CURSCRIPTNAME,
    HWM_CMODEL_SETREGISTERBUFFER,
    HWM_CMODEL_VERTEXDATAINFO,
    HWM_CMODEL_VALUE_COUNT
};

// Simulator state of a server (kept in its option block, see
// TIV2_REGISTRYOPTIONS_KRV::CModel). All zero unless pfnGetCModelInfo is set.
typedef struct HWM_CMODEL_STATE_KRV {
    uint8_t Present;                 // 1 when pfnGetCModelInfo is installed
    uint32_t ChipType;               // the model's "DWORD_HWCHIPTYPE"
    const void* pValue[HWM_CMODEL_VALUE_COUNT];
} HWM_CMODEL_STATE_KRV;

extern "C" {

// The hooks; null in this driver (pfnCModelFlushEngine: see cm_api.h).
extern PFN_GET_REGISTRY_FROM_CMODEL_INI_KRV pfnGetRegistryFromCModelIni;
extern PFN_GET_CMODEL_INFO_KRV pfnGetCModelInfo;

// Server forms, called by hwmInitialize_krv at every server creation: they
// work on the server's option block and the application id of its patch
// record. A null server is ignored. Always 0.
QVRESULT hwmGetRegistryFromCModelIni_krv(TIV2Server_krv* server);
void hwmInitCModelInfo_krv(TIV2Server_krv* server);

// Record forms behind them.
// With pfnGetRegistryFromCModelIni set, lets the hook overwrite the option
// fields named by the model's ini keys ("UseCPUBlt" only for application ids
// 2 to 4). Without the hook, or with null options, nothing happens. Always 0.
QVRESULT hwmiGetRegistryFromCModelIni_krv(TIV2_REGISTRYOPTIONS_KRV* options, uint32_t appId);
// With pfnGetCModelInfo set, marks the state present, reads the chip type
// and collects the value addresses (defaults where the model has none).
// Without the hook, or with a null state, nothing happens.
void hwmiInitCModelInfo_krv(HWM_CMODEL_STATE_KRV* state);

// The ini keys in lookup order (for tools and tests): their count, and the
// name of one; null out of range.
extern const uint32_t hwmCModelIniKeyCount_krv;
const char* hwmCModelIniKey_krv(uint32_t index);
// The lookup key of a model value ("@BOOL_ENABLEEUOPT" ...); null out of range.
const char* hwmCModelValueKey_krv(uint32_t index);

}  // extern "C"
