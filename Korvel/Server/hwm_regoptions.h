// The server's option block: about 250 tuning options read from the option
// file at server creation, with defaults that depend on the recognised
// application, the client type, the platform version, the chip revision and
// the program name, and the user 3D settings applied on top.
//
// The key names are the interface: every key has a u32 field of its own name
// (one key, VOGDW_VideoSigMode, shares the field of VOGDW_VIDEO_SIG_MODE). The
// pairs VOGDW_Compiler_Opt_L/_H, VOGDW_GamePatchFlags_<n>L/<n>H and
// VOGDW_GamePatchDataL/H each form one 64-bit value, low half first; read them
// with the accessors below. The key list with its defaults and rules lives in
// gen/regoptions_keys.txt; gen/gen_regoptions.py generates the field list and
// the key table from it.
//
// After creation only two writers change option fields: the video time-stamp
// code (VOGDW_ILACounterMode for the length of a job) and the VPP programming
// (VOGDW_LumetMode, VOGDW_LumetLevel, VOGDW_LumetColor,
// VOGDW_TonalAdjustment, VOGDW_CinematicMode from the kernel driver).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cwchar>

#include "cfg3d.h"
#include "hwm_cmodel.h"
#include "osdef.h"

#define HWM_DUMP_DIR_BYTES        4096u
#define HWM_DUMP_DIR_DEFAULT      "/tmp/"
#define HWM_REGOPT_CLIENT_OGL     0x40000u     // OpenGL-style client type
#define HWM_REGOPT_APP_CHOICE     0x80000000u  // "the application decides"
#define HWM_REGOPT_NO_FIELD       0xFFFFFFFFu  // table: key queried, not stored

// Bit set in the video signature mode after VOGDW_VideoSigMode is read.
#define HWM_VIDEO_SIG_MODE_BIT5   0x20u

// User 3D settings entries the server reads.
#define HWM_USER_SETTING_VSYNC       0u  // 1 application, 2 on, 3 off
#define HWM_USER_SETTING_ANTIALIAS   2u  // 1 application, 3 off, 4/5/6: 2/4/8 samples
#define HWM_USER_SETTING_ANISOTROPY  3u  // 1 application, 3 off, 4-7: 2x-16x

typedef struct TIV2_REGISTRYOPTIONS_KRV {
    // The eight user 3D settings (LoadUserAppSetting_krv).
    UTIL_CFG3D_SETTING UserSettings;

    // One field per option key, in reading order.
#include "hwm_regoptions_fields.gen.h"

    // Root of the diagnostic files; "/tmp/" after creation, no key changes it.
    // Dump writers go through hwmGetPrivateDumpDir_krv, never straight into it.
    char DumpDirectory[HWM_DUMP_DIR_BYTES];

    // Vertical sync as the user settings decide (the other vsync field is
    // VOGDW_OGL_VSYNC): 1 on, 0 off, HWM_REGOPT_APP_CHOICE.
    uint32_t VSyncMode;

    // Fields without a key.
    uint32_t ResolveEnable;       // 1 (the simulator's "EnabelResolve")
    uint32_t ResolveReserved;     // 0
    uint32_t DrainPipe3DBlt;      // 0 (the simulator's "DrainPipe3DBlt")
    uint32_t LargeSurfaceRule;    // 1: the pool rule for large surfaces is on

    // Set only by a simulator's ini file.
    uint32_t VideoSigsQueried;
    uint32_t HwHangResetCnt;
    uint32_t TestVideoGoQ7VD0OR1;
    uint32_t EnableDrawIdRefresh;
    uint32_t EnableTimeOutReset;
    uint32_t EnableSetDummyData;

    // Simulator state (hwm_cmodel.h), filled by hwmInitCModelInfo_krv after
    // InitRegistryOptions_krv has cleared the block; zero without a simulator.
    HWM_CMODEL_STATE_KRV CModel;
} TIV2_REGISTRYOPTIONS_KRV;

static_assert(offsetof(TIV2_REGISTRYOPTIONS_KRV, UserSettings) == 0, "user settings first");
static_assert(offsetof(TIV2_REGISTRYOPTIONS_KRV, VOGDW_Compiler_Opt_L) % 8 == 0 &&
                  offsetof(TIV2_REGISTRYOPTIONS_KRV, VOGDW_Compiler_Opt_H) ==
                      offsetof(TIV2_REGISTRYOPTIONS_KRV, VOGDW_Compiler_Opt_L) + 4,
              "64-bit pair layout");

inline uint64_t hwmRegOptJoin64(uint32_t low, uint32_t high)
{
    return ((uint64_t)high << 32) | low;
}
inline uint64_t hwmGetCompilerOpt_krv(const TIV2_REGISTRYOPTIONS_KRV* o)
{
    return hwmRegOptJoin64(o->VOGDW_Compiler_Opt_L, o->VOGDW_Compiler_Opt_H);
}
// index 0, 1 or 2 (other values give 0).
inline uint64_t hwmGetGamePatchFlags_krv(const TIV2_REGISTRYOPTIONS_KRV* o, uint32_t index)
{
    switch (index) {
    case 0: return hwmRegOptJoin64(o->VOGDW_GamePatchFlags_0L, o->VOGDW_GamePatchFlags_0H);
    case 1: return hwmRegOptJoin64(o->VOGDW_GamePatchFlags_1L, o->VOGDW_GamePatchFlags_1H);
    case 2: return hwmRegOptJoin64(o->VOGDW_GamePatchFlags_2L, o->VOGDW_GamePatchFlags_2H);
    default: return 0;
    }
}
inline uint64_t hwmGetGamePatchData_krv(const TIV2_REGISTRYOPTIONS_KRV* o)
{
    return hwmRegOptJoin64(o->VOGDW_GamePatchDataL, o->VOGDW_GamePatchDataH);
}

// What the option rules need to know of the server and the process. The
// server fills it from its creation record, patch record, hardware
// information and PCI image.
typedef struct HWM_OPTION_CONTEXT_KRV {
    void* hCmdManager;            // handed to the option-file queries (not read)
    uint32_t AppId;               // of the patch record; 0: no application recognised
    uint32_t ClientType;
    uint32_t PlatformVersion;
    uint32_t RevisionBit;         // the hardware information's revision bit
    uint32_t PciSubsystemIds;     // the u32 at byte 0x2C of the PCI configuration
    const wchar_t* pProcessName;  // image name of the patch record; null: none
    // Program name for the emptiness rule; null: taken from svcGetAppName.
    const char* pProgramName;
} HWM_OPTION_CONTEXT_KRV;

// How a key's default is computed or its value fixed up, or the extra step
// taken at the key. The names are used by gen/regoptions_keys.txt.
enum HWM_REGRULE_KRV {
    HWM_REGRULE_NONE = 0,            // plain default
    HWM_REGRULE_NO_DEFAULT,          // nothing stored: absent keeps the cleared 0
    HWM_REGRULE_WRITEBACK_SWITCH,    // queried, not stored; write-back is not supported
    HWM_REGRULE_SCRATCH,             // queried into a scratch value
    HWM_REGRULE_RELOAD_END,          // scratch query; then the resolve fields are set
    HWM_REGRULE_NONZERO,             // a value of 0 becomes the default
    HWM_REGRULE_DEFAULT_POOL,        // above 2 becomes 0; 2 for some applications
    HWM_REGRULE_ALLOCATION_MANAGER,
    HWM_REGRULE_FLUSH_PIPE_PER_DRAW,
    HWM_REGRULE_KICKOFF_PER_DRAW,
    HWM_REGRULE_CEHOSTBLT,
    HWM_REGRULE_CLEAR_RANGE,
    HWM_REGRULE_Z_AUTOCLEAR,
    HWM_REGRULE_D_AUTOCLEAR,
    HWM_REGRULE_S_AUTOCLEAR,         // stencil and texture auto-clear
    HWM_REGRULE_D_COMPRESSION,
    HWM_REGRULE_Z_COMPRESSION,
    HWM_REGRULE_S_COMPRESSION,       // as S_AUTOCLEAR; the last of the eight surface keys
    HWM_REGRULE_COMPILER_OPT_H,
    HWM_REGRULE_HWVB_DISABLE,
    HWM_REGRULE_ZL2ZL3_BOTH,
    HWM_REGRULE_HITTEST_SIZE_ZERO,
    HWM_REGRULE_VS_SIMD16,
    HWM_REGRULE_UAV_OUT_OF_BOUND,
    HWM_REGRULE_ZEQW_FAST_PATH,
    HWM_REGRULE_OGL_ZERO,            // 0 for the OpenGL-style client
    HWM_REGRULE_AF_ANGLE,            // 0 for that client or the test-harness processes
    HWM_REGRULE_VIDEO_SIG_FIRST,     // bit 5 set after the read
    HWM_REGRULE_PRINT_FILTER_DEBUG,
    HWM_REGRULE_PRINT_FILTER_D3D,
    HWM_REGRULE_PRINT_FILTER_D3D9_VIDMM,
    HWM_REGRULE_PRINT_FILTER_D3D10,
    HWM_REGRULE_MULTIG_ENABLE,
    HWM_REGRULE_MULTIG,              // read only while VOGDW_MultiG_Enable is set
    HWM_REGRULE_BEFORE_DUMP_DIR,     // the dump directory is set before this key
    HWM_REGRULE_BEFORE_DRAIN_FIELD,  // the 3D-blit drain field is set before this key
    HWM_REGRULE_COUNT
};

// One key of the table, in reading order.
typedef struct HWM_REGOPTION_KEY_KRV {
    const char* Name;
    uint32_t Offset;     // of its u32 field in the block, or HWM_REGOPT_NO_FIELD
    uint32_t Default;    // before the rule
    uint32_t Rule;       // HWM_REGRULE_KRV
} HWM_REGOPTION_KEY_KRV;

extern "C" {

extern const HWM_REGOPTION_KEY_KRV hwmRegOptionKeys_krv[];
extern const uint32_t hwmRegOptionKeyCount_krv;

// Process-wide debug filter masks, filled from the print-filter keys at
// every server creation (vpm_print_filter gets VOGDW_D3DPrintFilter).
extern uint32_t debug_filter;
extern uint32_t d3d9_filter;
extern uint32_t d3d9_vidmm_filter;
extern uint32_t d3d10_filter;
extern uint32_t vpm_print_filter;

// Clears the block and fills every option: per key the default (by its
// rule) is stored and then replaced by the option file's value when the file
// has the key; the fix-ups follow the read of their key. `flags` go to every
// option-file query. The option file is never written. 0, or 0x80000008
// for a null block or context.
QVRESULT InitRegistryOptions_krv(TIV2_REGISTRYOPTIONS_KRV* options,
                                 const HWM_OPTION_CONTEXT_KRV* context, uint32_t flags);

// Applies the user 3D settings after InitRegistryOptions_krv: the defaults
// of Cfg3DGetConst, then, when settings are given, the settings with the
// vertical-sync query of the option file ("VOGDW_OGL_VSYNC" for the
// OpenGL-style client, "VOGDW_ForceVSyncOn" otherwise) and their effect on
// the vsync, multisample and anisotropy fields. Without settings only the
// defaults are copied. 0, or 0x80000008 for a null block or context.
QVRESULT LoadUserAppSetting_krv(TIV2_REGISTRYOPTIONS_KRV* options,
                                const HWM_OPTION_CONTEXT_KRV* context,
                                const UTIL_CFG3D_SETTING* settings);

// The private dump directory below `baseDir` (normally the block's
// DumpDirectory), for a writer whose dump is switched on: "<base>/qv-dump-<uid>/"
// is created with mode 0700 when missing, and refused when it is a symbolic
// link, not a directory or owned by another user (a directory of ours with
// wider permissions is narrowed to 0700). The path, with its trailing '/',
// goes to `out`. Writers create their files below it with O_NOFOLLOW.
// 0; 0x80000008 for a null or empty base, a null output or one too small;
// 0x80000001 when the directory cannot be created or is refused.
QVRESULT hwmGetPrivateDumpDir_krv(const char* baseDir, char* out, uint32_t outSize);

}  // extern "C"
