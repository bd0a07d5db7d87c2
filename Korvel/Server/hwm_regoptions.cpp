// Option block: defaults by rule, option-file values, fix-ups, user 3D
// settings, and the private dump directory.
#include "hwm_regoptions.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "reg_option.h"
#include "svc_appname.h"
#include "vog_format.h"

extern "C" {
uint32_t debug_filter = 0;
uint32_t d3d9_filter = 0;
uint32_t d3d9_vidmm_filter = 0;
uint32_t d3d10_filter = 0;
uint32_t vpm_print_filter = 0;
}

namespace {

#define LOG_ERROR(fmt, ...) OS_PRINT(1u, "%s : " fmt "!\n", __func__, ##__VA_ARGS__)

template <size_t N>
bool AppIn(uint32_t app, const uint32_t (&ids)[N])
{
    for (uint32_t id : ids)
        if (id == app)
            return true;
    return false;
}

bool AppInRange(uint32_t app, uint32_t first, uint32_t last)
{
    return app >= first && app <= last;
}

// The processes of the graphics test harness.
bool IsTestHarness(const wchar_t* name)
{
    if (!name)
        return false;
    static const wchar_t* const kNames[] = {L"Te.exe", L"te.exe", L"Te.ProcessHost.exe",
                                            L"te.processhost.exe"};
    for (const wchar_t* n : kNames)
        if (std::wcscmp(name, n) == 0)
            return true;
    return false;
}

bool IsOglClient(const HWM_OPTION_CONTEXT_KRV* c)
{
    return c->ClientType == HWM_REGOPT_CLIENT_OGL;
}

uint32_t* FieldAt(TIV2_REGISTRYOPTIONS_KRV* o, uint32_t offset)
{
    return reinterpret_cast<uint32_t*>(reinterpret_cast<unsigned char*>(o) + offset);
}

// The default of a key, its table value adjusted by the rule.
uint32_t DefaultOf(const HWM_REGOPTION_KEY_KRV& key, const HWM_OPTION_CONTEXT_KRV* c)
{
    const uint32_t app = c->AppId;
    const bool rev0 = (c->RevisionBit & 1u) != 0;
    switch (key.Rule) {
    case HWM_REGRULE_ALLOCATION_MANAGER:
        return (AppInRange(app, 50, 55) || app == 58 || (app == 59 && c->PlatformVersion < 0x602))
                   ? 1u : 0u;
    case HWM_REGRULE_FLUSH_PIPE_PER_DRAW:
        return (c->PlatformVersion < 0x502 && app == 51) ? 1u : 0u;
    case HWM_REGRULE_KICKOFF_PER_DRAW: {
        static const uint32_t kIds[] = {41, 42, 74};
        return (AppIn(app, kIds) || IsTestHarness(c->pProcessName)) ? 1u : 0u;
    }
    case HWM_REGRULE_CEHOSTBLT:
        return (app == 37 || app == 43) ? 0u : key.Default;
    case HWM_REGRULE_CLEAR_RANGE:
        return (AppInRange(app, 52, 58) || AppInRange(app, 60, 63)) ? 1u : 0u;
    case HWM_REGRULE_Z_AUTOCLEAR: {
        static const uint32_t kIds[] = {24, 42, 80, 81, 82};
        return AppIn(app, kIds) ? 0u : key.Default;
    }
    case HWM_REGRULE_D_AUTOCLEAR: {
        static const uint32_t kIds[] = {35, 42, 69, 82, 117, 132};
        return AppIn(app, kIds) ? 0u : key.Default;
    }
    case HWM_REGRULE_S_AUTOCLEAR:
    case HWM_REGRULE_S_COMPRESSION:
        return (app == 42 || app == 82) ? 0u : key.Default;
    case HWM_REGRULE_D_COMPRESSION: {
        static const uint32_t kIds[] = {24, 35, 42, 64, 69, 82, 117, 132};
        return AppIn(app, kIds) ? 0u : key.Default;
    }
    case HWM_REGRULE_Z_COMPRESSION:
        return (app == 24 || app == 42 || AppInRange(app, 80, 84)) ? 0u : key.Default;
    case HWM_REGRULE_COMPILER_OPT_H: {
        // The 64-bit compiler options are all ones but for bit 54 (these
        // applications) or bit 44 (application 136); only the high half differs.
        static const uint32_t kIds[] = {7, 8, 9, 36, 51, 52, 53, 54, 55, 58, 59};
        if (AppIn(app, kIds))
            return 0xFFBFFFFFu;
        if (app == 136)
            return 0xFFFFEFFFu;
        return key.Default;
    }
    case HWM_REGRULE_ZL2ZL3_BOTH:
        return rev0 ? 0u : key.Default;
    case HWM_REGRULE_HITTEST_SIZE_ZERO:
        return rev0 ? 1u : key.Default;
    case HWM_REGRULE_VS_SIMD16:
        return (rev0 || app == 93) ? 1u : key.Default;
    case HWM_REGRULE_UAV_OUT_OF_BOUND: {
        static const uint32_t kIds[] = {18, 56, 57};
        return (AppIn(app, kIds) || AppInRange(app, 60, 63)) ? 1u : key.Default;
    }
    case HWM_REGRULE_ZEQW_FAST_PATH: {
        static const uint32_t kIds[] = {49, 56, 57, 58, 66, 67, 68, 77, 78, 79, 86, 98};
        return (AppIn(app, kIds) || AppInRange(app, 60, 63)) ? 1u : key.Default;
    }
    case HWM_REGRULE_OGL_ZERO:
        return IsOglClient(c) ? 0u : key.Default;
    case HWM_REGRULE_AF_ANGLE:
        return (IsOglClient(c) || IsTestHarness(c->pProcessName)) ? 0u : key.Default;
    default:
        return key.Default;
    }
}

// The eight surface keys whose values some applications and boards force off.
void ForceSurfaceKeysOff(TIV2_REGISTRYOPTIONS_KRV* o, const HWM_OPTION_CONTEXT_KRV* c,
                         const char* programName)
{
    static const uint32_t kIds[] = {36, 52, 53, 54, 55, 58, 70, 71, 74, 119};
    if (!AppIn(c->AppId, kIds) && c->PciSubsystemIds != 0x10003A04u && programName[0] != '\0')
        return;
    o->VOGDW_ZAutoClear = 0;
    o->VOGDW_DAutoClear = 0;
    o->VOGDW_SAutoClear = 0;
    o->VOGDW_TexAutoClear = 0;
    o->VOGDW_TexCompression = 0;
    o->VOGDW_DCompression = 0;
    o->VOGDW_ZCompression = 0;
    o->VOGDW_SCompression = 0;
}

}  // namespace

extern "C" {

QVRESULT InitRegistryOptions_krv(TIV2_REGISTRYOPTIONS_KRV* options,
                                 const HWM_OPTION_CONTEXT_KRV* context, uint32_t flags)
{
    if (!options || !context) {
        LOG_ERROR("null option block or context");
        return QV_E_INVALIDARG;
    }
    std::memset(options, 0, sizeof(*options));

    char appName[SVC_APPNAME_BUFFER_SIZE] = {};
    const char* programName = context->pProgramName;
    if (!programName) {
        svcGetAppName(appName);
        programName = appName;
    }

    void* const h = context->hCmdManager;
    bool multiG = false;
    for (uint32_t i = 0; i < hwmRegOptionKeyCount_krv; ++i) {
        const HWM_REGOPTION_KEY_KRV& key = hwmRegOptionKeys_krv[i];

        if (key.Offset == HWM_REGOPT_NO_FIELD) {
            uint32_t scratch = key.Default;
            const bool found = osRegistryQuery(h, flags, key.Name, &scratch) == 0;
            if (key.Rule == HWM_REGRULE_WRITEBACK_SWITCH && found && scratch != 0)
                OS_PRINT(1u, "InitRegistryOptions_krv : %s ignored, the option file is never written\n",
                         key.Name);
            if (key.Rule == HWM_REGRULE_RELOAD_END) {
                options->ResolveEnable = 1;
                options->ResolveReserved = 0;
            }
            continue;
        }

        if (key.Rule == HWM_REGRULE_BEFORE_DUMP_DIR)
            std::memcpy(options->DumpDirectory, HWM_DUMP_DIR_DEFAULT, sizeof(HWM_DUMP_DIR_DEFAULT));
        if (key.Rule == HWM_REGRULE_BEFORE_DRAIN_FIELD)
            options->DrainPipe3DBlt = 0;

        uint32_t* field = FieldAt(options, key.Offset);
        if (key.Rule != HWM_REGRULE_NO_DEFAULT)
            *field = DefaultOf(key, context);
        if (key.Rule == HWM_REGRULE_MULTIG && !multiG)
            continue;  // keeps its default
        osRegQueryAndSet(h, flags, 0, key.Name, field);

        switch (key.Rule) {
        case HWM_REGRULE_NONZERO:
            if (*field == 0)
                *field = key.Default;
            break;
        case HWM_REGRULE_DEFAULT_POOL: {
            static const uint32_t kIds[] = {29, 37, 42, 90, 112};
            if (*field > 2)
                *field = 0;
            if (AppIn(context->AppId, kIds))
                *field = 2;
            break;
        }
        case HWM_REGRULE_HWVB_DISABLE:
            if (context->AppId == 48)
                *field = 1;
            break;
        case HWM_REGRULE_S_COMPRESSION:
            ForceSurfaceKeysOff(options, context, programName);
            break;
        case HWM_REGRULE_VIDEO_SIG_FIRST:
            *field |= HWM_VIDEO_SIG_MODE_BIT5;
            break;
        case HWM_REGRULE_MULTIG_ENABLE:
            multiG = *field != 0;
            break;
        case HWM_REGRULE_PRINT_FILTER_DEBUG:
            debug_filter = *field;
            break;
        case HWM_REGRULE_PRINT_FILTER_D3D:
            d3d9_filter = *field;
            vpm_print_filter = *field;
            break;
        case HWM_REGRULE_PRINT_FILTER_D3D9_VIDMM:
            d3d9_vidmm_filter = *field;
            break;
        case HWM_REGRULE_PRINT_FILTER_D3D10:
            d3d10_filter = *field;
            break;
        default:
            break;
        }
    }
    options->LargeSurfaceRule = 1;
    return QV_OK;
}

QVRESULT LoadUserAppSetting_krv(TIV2_REGISTRYOPTIONS_KRV* options,
                                const HWM_OPTION_CONTEXT_KRV* context,
                                const UTIL_CFG3D_SETTING* settings)
{
    if (!options || !context) {
        LOG_ERROR("null option block or context");
        return QV_E_INVALIDARG;
    }
    ACMARG_LOADDATA description{};
    Cfg3DGetConst(nullptr, &description);
    if (description.defaultSetting)
        options->UserSettings = *description.defaultSetting;
    if (!settings)
        return QV_OK;

    uint32_t* s = options->UserSettings.value;
    std::memcpy(s, settings->value, sizeof(options->UserSettings.value));

    uint32_t vsync = 0;
    const char* key = IsOglClient(context) ? "VOGDW_OGL_VSYNC" : "VOGDW_ForceVSyncOn";
    if (osRegistryQuery(context->hCmdManager, 0, key, &vsync) == 0)
        s[HWM_USER_SETTING_VSYNC] = vsync != 0 ? 2u : 3u;
    switch (s[HWM_USER_SETTING_VSYNC]) {
    case 1:
        options->VSyncMode = options->VOGDW_OGL_VSYNC = HWM_REGOPT_APP_CHOICE;
        break;
    case 2:
        options->VSyncMode = options->VOGDW_OGL_VSYNC = 1;
        break;
    case 3:
        options->VSyncMode = options->VOGDW_OGL_VSYNC = 0;
        break;
    default:
        break;
    }

    switch (s[HWM_USER_SETTING_ANTIALIAS]) {
    case 1: options->VOGDW_D3D_MultiSampleCount = HWM_REGOPT_APP_CHOICE; break;
    case 3: options->VOGDW_D3D_MultiSampleCount = 0; break;
    case 4: options->VOGDW_D3D_MultiSampleCount = 2; break;
    case 5: options->VOGDW_D3D_MultiSampleCount = 4; break;
    case 6: options->VOGDW_D3D_MultiSampleCount = 8; break;
    default: break;
    }

    const uint32_t aniso = s[HWM_USER_SETTING_ANISOTROPY];
    if (aniso == 1) {
        options->VOGDW_D3D_AnisotropicFilter = HWM_REGOPT_APP_CHOICE;
        options->VOGDW_OGL_AnisotropicFilter = HWM_REGOPT_APP_CHOICE;
    } else if (aniso == 3) {
        options->VOGDW_D3D_AnisotropicFilter = 0;
        options->VOGDW_OGL_AnisotropicFilter = 0;
    } else if (aniso >= 4 && aniso <= 7) {
        options->VOGDW_D3D_AnisotropicFilter = 1;
        options->VOGDW_OGL_AnisotropicFilter = 1u << (aniso - 3);  // 2, 4, 8, 16
    }
    return QV_OK;
}

QVRESULT hwmGetPrivateDumpDir_krv(const char* baseDir, char* out, uint32_t outSize)
{
    if (!baseDir || !baseDir[0] || !out || outSize == 0) {
        LOG_ERROR("no dump base directory or output");
        return QV_E_INVALIDARG;
    }
    out[0] = '\0';
    const size_t baseLen = strnlen(baseDir, HWM_DUMP_DIR_BYTES);
    if (baseLen >= HWM_DUMP_DIR_BYTES) {
        LOG_ERROR("dump base directory too long");
        return QV_E_INVALIDARG;
    }
    const uid_t uid = geteuid();
    char path[HWM_DUMP_DIR_BYTES + 32];
    const bool slash = baseDir[baseLen - 1] == '/';
    const int len = std::snprintf(path, sizeof(path), "%s%sqv-dump-%u", baseDir, slash ? "" : "/",
                                  (unsigned)uid);
    const size_t n = len < 0 ? sizeof(path) : (size_t)len;
    if (n + 2 > outSize || n + 1 > sizeof(path)) {  // room for the '/' and the terminator
        LOG_ERROR("dump directory path does not fit (%u bytes)", (unsigned)outSize);
        return QV_E_INVALIDARG;
    }

    if (mkdir(path, 0700) != 0 && errno != EEXIST) {
        LOG_ERROR("cannot create dump directory %s (errno %d)", path, errno);
        return QV_E_RETRY;
    }
    // Open without following a link, then judge what was opened.
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        LOG_ERROR("dump directory %s refused: not a plain directory (errno %d)", path, errno);
        return QV_E_RETRY;
    }
    struct stat st;
    QVRESULT result = QV_OK;
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        LOG_ERROR("dump directory %s refused: cannot inspect it", path);
        result = QV_E_RETRY;
    } else if (st.st_uid != uid) {
        LOG_ERROR("dump directory %s refused: owned by user %u", path, (unsigned)st.st_uid);
        result = QV_E_RETRY;
    } else if ((st.st_mode & 07777) != 0700 && fchmod(fd, 0700) != 0) {
        LOG_ERROR("dump directory %s refused: cannot make it private (errno %d)", path, errno);
        result = QV_E_RETRY;
    }
    close(fd);
    if (result != QV_OK)
        return result;
    std::memcpy(out, path, n);
    out[n] = '/';
    out[n + 1] = '\0';
    return QV_OK;
}

}  // extern "C"
