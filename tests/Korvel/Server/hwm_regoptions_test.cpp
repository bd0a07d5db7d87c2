// Server option block: defaults by application, client and chip, option-file
// values, fix-ups, 64-bit pairs, user 3D settings, the private dump
// directory, and the simulator hooks (null in the driver).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Korvel/Server/hwm_cmodel.h"
#include "Korvel/Server/hwm_regoptions.h"
#include "cfg3d.h"
#include "reg_option.h"

namespace {

using Opts = TIV2_REGISTRYOPTIONS_KRV;
using Field = uint32_t Opts::*;

// Callback for nftw. It hands back the result of remove(), and nftw ends its walk at the first
// nonzero return, so one entry that cannot be deleted leaves the rest in place.
int RemoveEntry(const char* p, const struct stat*, int, struct FTW*)
{
    return ::remove(p);
}

// A temporary directory with the option file of the test in it.
class RegOptions : public ::testing::Test {
protected:
    // Makes a fresh directory for each test and points the option reader at a path inside it. The
    // option file itself is not created here, so a test that never calls WriteFile runs with no
    // option file at all.
    void SetUp() override
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base && base[0] ? base : "/tmp") + "/qv_regopt_XXXXXX";
        // mkdtemp replaces the XXXXXX part in place, so it needs a writable buffer that ends in a
        // null byte, not the string's c_str().
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        ASSERT_NE(nullptr, mkdtemp(buf.data()));
        // Set only after mkdtemp has succeeded, since ASSERT_NE leaves SetUp on failure. An empty
        // dir_ therefore tells TearDown that there is nothing to delete.
        dir_ = buf.data();
        file_ = dir_ + "/reg_option.conf";
        ASSERT_EQ(QV_OK, osRegSetOptionFilePath(file_.c_str()));
        opts_.reset(new Opts);
        ctx_ = Context();
    }
    // GoogleTest also calls this when SetUp stopped at a fatal assertion, so it must cope with a
    // half-built fixture.
    void TearDown() override
    {
        osRegSetOptionFilePath(nullptr);
        // FTW_DEPTH visits the contents before their directory, as remove() needs an empty one.
        // FTW_PHYS keeps the walk from following symbolic links, so a link left by a dump
        // directory test is removed itself and its target is not entered through it.
        if (!dir_.empty())
            nftw(dir_.c_str(), RemoveEntry, 8, FTW_DEPTH | FTW_PHYS);
    }

    // A plain machine: video client, no application recognised, chip
    // revision bit 16, program name from the process.
    static HWM_OPTION_CONTEXT_KRV Context()
    {
        // Value-initialised, so what is not set below stays 0 or null: application 0, board 0 and
        // a null pProgramName. Tests rely on these when they change a single field.
        HWM_OPTION_CONTEXT_KRV c{};
        c.ClientType = 0x30000;
        c.PlatformVersion = 0x602;
        c.RevisionBit = 16;
        c.pProcessName = L"player";
        return c;
    }

    // Replaces the whole file, so each call starts a new set of options and none of the earlier
    // entries survive. The ASSERT leaves only this helper, not the calling test.
    void WriteFile(const std::string& text)
    {
        FILE* f = std::fopen(file_.c_str(), "w");
        ASSERT_NE(nullptr, f);
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
    std::string ReadFile() const
    {
        // A file that cannot be opened gives the same empty result as an empty file; a test that
        // must tell them apart uses stat instead.
        std::string out;
        FILE* f = std::fopen(file_.c_str(), "r");
        if (!f)
            return out;
        int ch;
        while ((ch = std::fgetc(f)) != EOF)
            out.push_back((char)ch);
        std::fclose(f);
        return out;
    }
    // Builds one line of the option file with the value in decimal: Entry("VOGDW_DMAType", 2)
    // gives "VOGDW_DMAType,REG_DWORD,2" and a newline. A value of -1 is written as "-1" and reads
    // back as 0xFFFFFFFF.
    static std::string Entry(const std::string& key, long value)
    {
        return key + ",REG_DWORD," + std::to_string(value) + "\n";
    }

    // Fills the fixture's single option block from ctx_ and the current option file and returns a
    // reference to it. A further call overwrites the same block, so a reference kept from an
    // earlier call then shows the new values.
    Opts& Init()
    {
        std::memset(opts_.get(), 0xA5, sizeof(Opts));  // the block is cleared by the call
        EXPECT_EQ(QV_OK, InitRegistryOptions_krv(opts_.get(), &ctx_, 0));
        return *opts_;
    }
    // The option's value for a given context (no option file).
    uint32_t With(const HWM_OPTION_CONTEXT_KRV& c, Field f)
    {
        // Takes the caller's context instead of ctx_, but fills the same opts_ block that Init
        // uses, so it also changes what earlier references show.
        EXPECT_EQ(QV_OK, InitRegistryOptions_krv(opts_.get(), &c, 0));
        return (*opts_).*f;
    }

    std::string dir_;
    std::string file_;
    // One block for the whole test; Init and With both write into it.
    std::unique_ptr<Opts> opts_;
    // Tests edit this between Init calls. A change stays in force until it is overwritten, so
    // tables that loop over cases set the fields they vary in each row.
    HWM_OPTION_CONTEXT_KRV ctx_{};
};

// Linear search that returns the first entry with exactly this name. VOGDW_Reload_Registry_Options
// is listed twice, and this finds the one at index 1. The result is null for an unknown name, and
// callers here dereference it at once, so they must pass names from the table.
const HWM_REGOPTION_KEY_KRV* FindKey(const char* name)
{
    for (uint32_t i = 0; i < hwmRegOptionKeyCount_krv; ++i)
        if (std::strcmp(hwmRegOptionKeys_krv[i].Name, name) == 0)
            return &hwmRegOptionKeys_krv[i];
    return nullptr;
}

// Reads the 32-bit field of a key through its byte offset in the block; memcpy does this without
// an aliasing or alignment problem. The key must have a field: callers skip HWM_REGOPT_NO_FIELD
// first, as that offset is a marker and not a place in the block.
uint32_t FieldOf(const Opts& o, const HWM_REGOPTION_KEY_KRV& k)
{
    uint32_t v;
    std::memcpy(&v, reinterpret_cast<const unsigned char*>(&o) + k.Offset, 4);
    return v;
}

// ---------------------------------------------------------------------------
// The key table

TEST(RegOptionTable, KeysInReadingOrderWithTheirFields)
{
    // Fatal on a mismatch because the lines below index the table up to 246. The fixed positions
    // matter since the table order is the reading order, and for two keys on one field the later
    // one decides.
    ASSERT_EQ(247u, hwmRegOptionKeyCount_krv);
    EXPECT_STREQ("VOGDW_WriteRegOptions", hwmRegOptionKeys_krv[0].Name);
    EXPECT_STREQ("VOGDW_Reload_Registry_Options", hwmRegOptionKeys_krv[1].Name);
    EXPECT_STREQ("VOGDW_FBRender", hwmRegOptionKeys_krv[2].Name);
    EXPECT_STREQ("VOGDW_D3D10PrintFilter", hwmRegOptionKeys_krv[242].Name);
    EXPECT_STREQ("VOGDW_Reload_Registry_Options", hwmRegOptionKeys_krv[243].Name);
    EXPECT_STREQ("VOGDW_OCL_ENABLE_BUFFER_SAMPLE_OPT", hwmRegOptionKeys_krv[246].Name);

    // names catches a stored key that is listed twice; fields maps each offset to the first key
    // that uses it, which exposes keys sharing a field.
    std::set<std::string> names;
    std::map<uint32_t, std::string> fields;
    uint32_t unstored = 0;
    for (uint32_t i = 0; i < hwmRegOptionKeyCount_krv; ++i) {
        const HWM_REGOPTION_KEY_KRV& k = hwmRegOptionKeys_krv[i];
        const std::string name = k.Name;
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_TRUE(name.rfind("VOGDW_", 0) == 0 || name == "Q7DDM_ForceVsSIMD16") << name;
        EXPECT_LT(k.Rule, (uint32_t)HWM_REGRULE_COUNT) << name;
        // Keys without a field are counted and left before the uniqueness check. Otherwise the
        // second listing of the reload key would be reported as stored twice.
        if (k.Offset == HWM_REGOPT_NO_FIELD) {
            ++unstored;
            continue;
        }
        EXPECT_TRUE(names.insert(name).second) << "stored twice: " << name;
        // Fields are four bytes wide, so with multiples of 4 two different offsets can never
        // overlap in part.
        EXPECT_EQ(0u, k.Offset % 4) << name;
        EXPECT_GE(k.Offset, sizeof(UTIL_CFG3D_SETTING)) << name;  // after the user settings
        EXPECT_LT(k.Offset, offsetof(Opts, DumpDirectory)) << name;
        // emplace leaves an existing entry alone and returns false in second, with first pointing
        // at the key that claimed the offset earlier.
        auto ins = fields.emplace(k.Offset, name);
        if (!ins.second) {  // the one shared field
            // min and max put the two names in a fixed order whichever came first; 'I' sorts
            // before 'i', so VOGDW_VIDEO_SIG_MODE leads. Any other pair that shared an offset
            // would give a different string and fail.
            EXPECT_EQ("VOGDW_VIDEO_SIG_MODE/VOGDW_VideoSigMode",
                      std::min(ins.first->second, name) + "/" + std::max(ins.first->second, name));
        }
    }
    EXPECT_EQ(3u, unstored);  // the write-back switch and the two reload reads
    // 247 entries less 3 without a field leave 244 stored keys, and the one shared field brings
    // the distinct offsets down to 243. A new key changes these counts as well as the 247 above.
    EXPECT_EQ(243u, fields.size());
    EXPECT_EQ(offsetof(Opts, VOGDW_VIDEO_SIG_MODE), FindKey("VOGDW_VideoSigMode")->Offset);
}

// Runs the generator script in its check mode and expects exit status 0. It is skipped, not
// failed, where the source directory variable is unset or python3 is absent, so a pass elsewhere
// needs both.
TEST(RegOptionTable, CommittedSourcesMatchTheKeyList)
{
    const char* src = std::getenv("QV_TEST_SOURCE_DIR");
    if (src == nullptr || *src == '\0')
        GTEST_SKIP() << "QV_TEST_SOURCE_DIR not set";
    // "command -v" is answered by the shell itself and exits with 0 only if the program is found;
    // its output is thrown away.
    if (std::system("command -v python3 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no python3";
    const std::string cmd =
        "python3 '" + std::string(src) + "/Korvel/Server/gen/gen_regoptions.py' --check";
    EXPECT_EQ(0, std::system(cmd.c_str())) << cmd;
}

// ---------------------------------------------------------------------------
// Defaults without an option file

TEST_F(RegOptions, DefaultsWithoutOptionFile)
{
    // No WriteFile before this, so no option file exists and the values come from the defaults
    // alone.
    const Opts& o = Init();
    struct Case {
        const char* name;
        Field field;
        uint32_t value;
    };
    // Every default that is not 0 on a plain machine.
#define C(f, v) {#f, &Opts::f, v}
    // C turns a field name into both its text for the failure message and a pointer to member. A
    // new nonzero default must be added here, or the loop further down reports its key. The last
    // two rows, ResolveEnable and LargeSurfaceRule, have no key in the table, so that loop would
    // not reach them.
    const Case nonZero[] = {
        C(VOGDW_DisableVBRenaming, 1), C(VOGDW_MaxRenameBufNum, 10), C(VOGDW_QueuedFrames, 3),
        C(VOGDW_DiscardSystemCache, 1), C(VOGDW_ForceTextureMultisample, 1), C(VOGDW_HWReset, 1),
        C(VOGDW_DMASize, 0x800000), C(VOGDW_DMAType, 4), C(VOGDW_GPULOAD_GraphType, 0x101),
        C(VOGDW_GPULOAD_IdleColor, 0xFFFF0000), C(VOGDW_GPULOAD_MediumColor, 0xFFFFFF00),
        C(VOGDW_GPULOAD_HighColor, 0xFF00FF00), C(VOGDW_GPULOAD_GraphSize, 1),
        C(VOGDW_GPULOAD_Position, 0x40), C(VOGDW_D3D_HWTnLEnable, 1),
        C(VOGDW_D3D_MultiSampleCount, 0x80000000), C(VOGDW_D3D_AnisotropicFilter, 0x80000000),
        C(VOGDW_D3D_MipmapLOD, 0x40000000), C(VOGDW_D3D_ForceZDepth, 0x80000000),
        C(VOGDW_D3D_HWIndexBuffer, 1), C(VOGDW_D3D_SwCulling, 1),
        C(VOGDW_Compiler_Opt_L, 0xFFFFFFFF), C(VOGDW_Compiler_Opt_H, 0xFFFFFFFF),
        C(VOGDW_OGL_FastTriLinear, 0x40000000), C(VOGDW_OGL_MultiSampleCount, 0x80000000),
        C(VOGDW_OGL_AnisotropicFilter, 0x80000000), C(VOGDW_OGL_PerPixelGamma, 0x80000000),
        C(VOGDW_OGL_MipmapLOD, 0x40000000), C(VOGDW_OGL_Enable2Pass, 0x40000000),
        C(VOGDW_OGL_ForceZDepth, 0x40000000), C(VOGDW_OGL_VSYNC, 0x80000000),
        C(VOGDW_VIDEO_EnableOverlay, 1), C(VOGDW_MultiG_SmartCPUSync, 1),
        C(VOGDW_MultiG_SFRSplitTex, 1), C(VOGDW_MultiG_SFRBltMergeTex, 1),
        C(VOGDW_MultiG_SFRNotSplitMiplevel, 1), C(VOGDW_MultiG_SFRAlternateCube, 1),
        C(VOGDW_MultiG_AFRBltMergeTex, 1), C(VOGDW_MultiG_AFRRenderMipBoth, 1),
        C(VOGDW_MultiG_AFRTripleBuffer, 1), C(VOGDW_VIDEO_SUBPICTYPE, 1),
        C(VOGDW_LumetColor, 0x80808080), C(VOGDW_TonalAdjustment, 0x1EE11E),
        C(VOGDW_CinematicMode, 1), C(VOGDW_NonlinearScaleControl, 1200),
        C(VOGDW_ZL1Enable, 0x40000000), C(VOGDW_ZL2Enable, 1), C(VOGDW_ZAutoClear, 1),
        C(VOGDW_DAutoClear, 1), C(VOGDW_SAutoClear, 1), C(VOGDW_TexAutoClear, 1),
        C(VOGDW_DCompression, 1), C(VOGDW_ZCompression, 1), C(VOGDW_SCompression, 1),
        C(VOGDW_SliceEnableMask, 0xFFFFFFFF), C(VOGDW_PerDrawNumber, 1), C(VOGDW_AntiLock, 1),
        C(VOGDW_ZL2ZL3BothEnable, 1), C(VOGDW_SW_Resource_Upload, 1), C(VOGDW_MapOnLock, 1),
        C(VOGDW_ZNonOverlapOptEnable, 1), C(VOGDW_SNonOverlapOptEnable, 1),
        C(VOGDW_DbNonOverlapOptEnable, 1), C(VOGDW_CEHOSTBLT, 1),
        C(VOGDW_AntiLockForceKickoff, 1), C(VOGDW_Enable_MemRange_Check, 1),
        C(VOGDW_AntiLockTimeOut, 1), C(VOGDW_AutoDrain, 1), C(VOGDW_SsFastPathEn, 1),
        C(VOGDW_AsFastPathEn, 1), C(VOGDW_Enable3DTiling, 1), C(VOGDW_D3D_PACK4SAMPLE_DX9, 1),
        C(VOGDW_D3D_PS1XTexDimension, 1), C(VOGDW_Enable_AF_TRI_Odd_Opt, 1),
        C(VOGDW_Enable_AF_BL_Odd_Opt, 1), C(VOGDW_Enable_AF_TRI_Angle_Opt, 1),
        C(VOGDW_AF_TRI_Ratio_Quality_Level, 6), C(VOGDW_Enable_AF_BL_Angle_Opt, 1),
        C(VOGDW_AF_BL_Ratio_Quality_Level, 10), C(VOGDW_CeCacheSectorMode, 1),
        C(VOGDW_VsPrefetch, 1), C(VOGDW_GbcRangeRatio, 0x3F800000), C(VOGDW_SsMaxThreads, 16),
        C(VOGDW_AsMaxThreads, 16), C(VOGDW_PsMaxThreads, 64), C(VOGDW_MaxTSFactor, 64),
        C(VOGDW_VIDEO_SIG_MODE, 0x8000), C(VOGDW_OCL_USE_UAV_FOR_BUFFER_LOAD_STORE, 1),
        C(VOGDW_OCL_ENABLE_BUFFER_SAMPLE_OPT, 1),
        C(ResolveEnable, 1), C(LargeSurfaceRule, 1),
    };
#undef C
    // Holds byte offsets and not names, so that they can be compared with the Offset of the table
    // entries. The single row for VOGDW_VIDEO_SIG_MODE thereby also covers VOGDW_VideoSigMode,
    // which has the same offset.
    std::set<uint32_t> listed;
    for (const Case& c : nonZero) {
        EXPECT_EQ(c.value, o.*c.field) << c.name;
        // Turns the pointer to member into an offset by applying it to o and subtracting the start
        // of the block.
        listed.insert((uint32_t)(reinterpret_cast<const unsigned char*>(&(o.*c.field)) -
                                 reinterpret_cast<const unsigned char*>(&o)));
    }
    // Every other key field is 0.
    for (uint32_t i = 0; i < hwmRegOptionKeyCount_krv; ++i) {
        const HWM_REGOPTION_KEY_KRV& k = hwmRegOptionKeys_krv[i];
        if (k.Offset != HWM_REGOPT_NO_FIELD && !listed.count(k.Offset)) {
            EXPECT_EQ(0u, FieldOf(o, k)) << k.Name;
        }
    }
    // These fields have no key in the table, so the loop above does not see them and each is
    // checked by hand.
    EXPECT_STREQ("/tmp/", o.DumpDirectory);
    EXPECT_EQ(0u, o.DrainPipe3DBlt);
    EXPECT_EQ(0u, o.ResolveReserved);
    EXPECT_EQ(0u, o.VSyncMode);
    EXPECT_EQ(0u, o.CModel.Present);
    // Both compiler option halves default to 0xFFFFFFFF, which together give 64 set bits.
    EXPECT_EQ(~0ull, hwmGetCompilerOpt_krv(&o));
}

// One row: the context values that may select a default, and the value the field must then have.
// The row is copied into a fresh context, with what and the context values repeated in the failure
// message.
struct RuleCase {
    const char* what;
    Field field;
    uint32_t appId;
    uint32_t clientType;
    uint32_t platform;
    uint32_t revisionBit;
    const wchar_t* process;
    uint32_t expected;
};

// Checks how the defaults depend on application, client type, platform version, chip revision and
// process name. Many rows come in pairs, one that meets a rule and a near neighbour that does not,
// so a shifted range end or a wrong comparison shows up. No option file is written, so no file
// value can hide a default.
TEST_F(RegOptions, DefaultsByApplicationClientAndChip)
{
    // Short names for the plain machine's values, so that a row shows only what differs from it. G
    // is the second client type that the rules treat differently, and none is a process name that
    // selects no special default.
    constexpr uint32_t V = 0x30000, G = 0x40000, P = 0x602, R = 16;
    const wchar_t* const none = L"player";
// Expands to two initialisers, the field's text and the pointer to it, which fill what and field
// of the row.
#define F(f) #f, &Opts::f
    // Examples of the edges: application 59 gets VOGDW_Allocation_Manager 1 on platform 0x601 but
    // 0 on 0x602. Process names are compared with case, so "Te.exe" matches and "TE.exe" does not,
    // and a null name matches nothing. Client 0x40001 does not count as 0x40000. For
    // VOGDW_Compiler_Opt_H, application 9 clears bit 22 (0xFFBFFFFF) and application 136 clears
    // bit 12 (0xFFFFEFFF).
    const RuleCase cases[] = {
        {F(VOGDW_DefaultPoolSettings), 112, V, P, R, none, 2},
        {F(VOGDW_DefaultPoolSettings), 29, V, P, R, none, 2},
        {F(VOGDW_DefaultPoolSettings), 30, V, P, R, none, 0},
        {F(VOGDW_Allocation_Manager), 50, V, P, R, none, 1},
        {F(VOGDW_Allocation_Manager), 55, V, P, R, none, 1},
        {F(VOGDW_Allocation_Manager), 56, V, P, R, none, 0},
        {F(VOGDW_Allocation_Manager), 58, V, P, R, none, 1},
        {F(VOGDW_Allocation_Manager), 59, V, 0x601, R, none, 1},
        {F(VOGDW_Allocation_Manager), 59, V, 0x602, R, none, 0},
        {F(VOGDW_FlushPipePerDraw), 51, V, 0x501, R, none, 1},
        {F(VOGDW_FlushPipePerDraw), 51, V, 0x502, R, none, 0},
        {F(VOGDW_FlushPipePerDraw), 50, V, 0x501, R, none, 0},
        {F(VOGDW_KickOffPerDraw), 41, V, P, R, none, 1},
        {F(VOGDW_KickOffPerDraw), 74, V, P, R, none, 1},
        {F(VOGDW_KickOffPerDraw), 43, V, P, R, none, 0},
        {F(VOGDW_KickOffPerDraw), 0, V, P, R, L"te.processhost.exe", 1},
        {F(VOGDW_KickOffPerDraw), 0, V, P, R, L"Te.exe", 1},
        {F(VOGDW_KickOffPerDraw), 0, V, P, R, L"TE.exe", 0},
        {F(VOGDW_KickOffPerDraw), 0, V, P, R, nullptr, 0},
        {F(VOGDW_CEHOSTBLT), 37, V, P, R, none, 0},
        {F(VOGDW_CEHOSTBLT), 43, V, P, R, none, 0},
        {F(VOGDW_CEHOSTBLT), 44, V, P, R, none, 1},
        {F(VOGDW_ClearRangeAtDiscardMaskWithRT), 52, V, P, R, none, 1},
        {F(VOGDW_ClearRangeAtDiscardMaskWithRT), 58, V, P, R, none, 1},
        {F(VOGDW_ClearRangeAtDiscardMaskWithRT), 59, V, P, R, none, 0},
        {F(VOGDW_ClearRangeAtDiscardMaskWithRT), 63, V, P, R, none, 1},
        {F(VOGDW_ClearRangeAtDiscardMaskWithRT), 64, V, P, R, none, 0},
        {F(VOGDW_ZAutoClear), 24, V, P, R, none, 0},
        {F(VOGDW_ZAutoClear), 81, V, P, R, none, 0},
        {F(VOGDW_ZAutoClear), 83, V, P, R, none, 1},
        {F(VOGDW_DAutoClear), 132, V, P, R, none, 0},
        {F(VOGDW_DAutoClear), 64, V, P, R, none, 1},
        {F(VOGDW_SAutoClear), 82, V, P, R, none, 0},
        {F(VOGDW_TexAutoClear), 42, V, P, R, none, 0},
        {F(VOGDW_SCompression), 82, V, P, R, none, 0},
        {F(VOGDW_SCompression), 24, V, P, R, none, 1},
        {F(VOGDW_DCompression), 64, V, P, R, none, 0},
        {F(VOGDW_DCompression), 81, V, P, R, none, 1},
        {F(VOGDW_ZCompression), 84, V, P, R, none, 0},
        {F(VOGDW_ZCompression), 85, V, P, R, none, 1},
        {F(VOGDW_Compiler_Opt_H), 9, V, P, R, none, 0xFFBFFFFF},
        {F(VOGDW_Compiler_Opt_H), 136, V, P, R, none, 0xFFFFEFFF},
        {F(VOGDW_Compiler_Opt_L), 136, V, P, R, none, 0xFFFFFFFF},
        {F(VOGDW_D3D_HWVBDisable), 48, V, P, R, none, 1},
        {F(VOGDW_D3D_HWVBDisable), 47, V, P, R, none, 0},
        {F(VOGDW_ZL2ZL3BothEnable), 0, V, P, 1, none, 0},
        {F(VOGDW_ZL2ZL3BothEnable), 0, V, P, 2, none, 1},
        {F(VOGDW_ForceHittestSizeZero), 0, V, P, 1, none, 1},
        {F(VOGDW_ForceHittestSizeZero), 0, V, P, 256, none, 0},
        {F(Q7DDM_ForceVsSIMD16), 0, V, P, 1, none, 1},
        {F(Q7DDM_ForceVsSIMD16), 93, V, P, R, none, 1},
        {F(Q7DDM_ForceVsSIMD16), 92, V, P, R, none, 0},
        {F(VOGDW_UavOutOfBound), 18, V, P, R, none, 1},
        {F(VOGDW_UavOutOfBound), 61, V, P, R, none, 1},
        {F(VOGDW_UavOutOfBound), 59, V, P, R, none, 0},
        {F(VOGDW_SsEnableZEQWFastPath), 98, V, P, R, none, 1},
        {F(VOGDW_SsEnableZEQWFastPath), 62, V, P, R, none, 1},
        {F(VOGDW_SsEnableZEQWFastPath), 65, V, P, R, none, 0},
        {F(VOGDW_Enable_AF_TRI_Odd_Opt), 0, G, P, R, none, 0},
        {F(VOGDW_Enable_AF_BL_Odd_Opt), 0, G, P, R, none, 0},
        {F(VOGDW_Enable_AF_BL_Odd_Opt), 0, 0x40001, P, R, none, 1},
        {F(VOGDW_Enable_AF_TRI_Angle_Opt), 0, G, P, R, none, 0},
        {F(VOGDW_Enable_AF_BL_Angle_Opt), 0, V, P, R, L"te.exe", 0},
        {F(VOGDW_Enable_AF_BL_Angle_Opt), 0, V, P, R, none, 1},
        {F(VOGDW_AF_TRI_Ratio_Quality_Level), 0, G, P, R, none, 0},
        {F(VOGDW_AF_BL_Ratio_Quality_Level), 0, G, P, R, none, 0},
        {F(VOGDW_AF_BL_Ratio_Quality_Level), 0, 0x90000, P, R, none, 10},
    };
#undef F
    for (const RuleCase& c : cases) {
        // A new context for each row, so nothing from the row before can leak in; the fields a row
        // does not name keep the plain machine's values.
        HWM_OPTION_CONTEXT_KRV ctx = Context();
        ctx.AppId = c.appId;
        ctx.ClientType = c.clientType;
        ctx.PlatformVersion = c.platform;
        ctx.RevisionBit = c.revisionBit;
        ctx.pProcessName = c.process;
        EXPECT_EQ(c.expected, With(ctx, c.field))
            << c.what << " app " << c.appId << " client 0x" << std::hex << c.clientType
            << " platform 0x" << c.platform << " revision bit 0x" << c.revisionBit;
    }
}

// ---------------------------------------------------------------------------
// Option file values

TEST_F(RegOptions, OptionFileReplacesEveryDefault)
{
    // Shorter keys first: a key name is found in the first entry that holds
    // it, so VOGDW_AntiLock must come before VOGDW_AntiLockTimeOut.
    std::vector<const HWM_REGOPTION_KEY_KRV*> keys;
    // Keeps pointers into the table for the 244 keys that have a field; there is no value to check
    // for the others.
    for (uint32_t i = 0; i < hwmRegOptionKeyCount_krv; ++i)
        if (hwmRegOptionKeys_krv[i].Offset != HWM_REGOPT_NO_FIELD)
            keys.push_back(&hwmRegOptionKeys_krv[i]);
    // A name contained in another one is strictly shorter, so sorting by length is enough to put
    // it first. The stable sort keeps table order among names of equal length.
    std::stable_sort(keys.begin(), keys.end(), [](auto* a, auto* b) {
        return std::strlen(a->Name) < std::strlen(b->Name);
    });
    std::map<std::string, uint32_t> value;
    std::string text = "# every key, each with a value of its own\n";
    // Gives the keys the values 1000 to 1243, each a different one, so a value that lands in the
    // wrong field is noticed. They are all nonzero, which also switches on VOGDW_MultiG_Enable;
    // without that the multi-GPU keys would not be read from the file.
    for (size_t i = 0; i < keys.size(); ++i) {
        value[keys[i]->Name] = (uint32_t)(1000 + i);
        text += Entry(keys[i]->Name, 1000 + (long)i);
    }
    WriteFile(text);
    const Opts& o = Init();

    for (uint32_t i = 0; i < hwmRegOptionKeyCount_krv; ++i) {
        const HWM_REGOPTION_KEY_KRV& k = hwmRegOptionKeys_krv[i];
        if (k.Offset == HWM_REGOPT_NO_FIELD)
            continue;
        const std::string name = k.Name;
        // Starts from the value written for this name; the two exceptions below cover a range
        // check and the shared field.
        uint32_t expected = value[name];
        if (name == "VOGDW_DefaultPoolSettings")
            expected = 0;  // above 2
        if (name == "VOGDW_VideoSigMode")
            expected = value["VOGDW_VIDEO_SIG_MODE"];  // the later key decides
        EXPECT_EQ(expected, FieldOf(o, k)) << name;
    }
    // Filling the block also sets these print filter globals, which live outside it.
    // VOGDW_D3DPrintFilter feeds two of them, d3d9_filter and vpm_print_filter.
    EXPECT_EQ(value["VOGDW_DebugPrintFilter"], debug_filter);
    EXPECT_EQ(value["VOGDW_D3DPrintFilter"], d3d9_filter);
    EXPECT_EQ(value["VOGDW_D3DPrintFilter"], vpm_print_filter);
    EXPECT_EQ(value["VOGDW_D3D9VidmmPrintFilter"], d3d9_vidmm_filter);
    EXPECT_EQ(value["VOGDW_D3D10PrintFilter"], d3d10_filter);
    // Fields without a key stay as the reading sets them.
    EXPECT_STREQ("/tmp/", o.DumpDirectory);
    EXPECT_EQ(1u, o.ResolveEnable);
    EXPECT_EQ(1u, o.LargeSurfaceRule);
    EXPECT_EQ(0u, o.DrainPipe3DBlt);

    // With an empty file the globals must return to 0. They outlive the option block, so a value
    // left from the previous read would otherwise stay in force.
    WriteFile("");
    Init();
    EXPECT_EQ(0u, debug_filter);
    EXPECT_EQ(0u, vpm_print_filter);
}

TEST_F(RegOptions, FixUpsAfterTheRead)
{
    // One row: the text of the file, the application, and the value one field must have after the
    // read. The text may hold two entries separated by a blank, as in the multi-GPU rows.
    struct Case {
        const char* file;
        uint32_t appId;
        Field field;
        uint32_t expected;
    };
    // Three kinds of fix-up: a 0 for the rename buffers or queued frames falls back to 10 or 3; a
    // pool setting above 2 becomes 0, and -1 counts as above 2 because the field is unsigned;
    // applications 112 and 48 override the file, so a file value of 1 still gives pool setting 2
    // for application 112.
    const Case cases[] = {
        {"VOGDW_MaxRenameBufNum,REG_DWORD,0", 0, &Opts::VOGDW_MaxRenameBufNum, 10},
        {"VOGDW_MaxRenameBufNum,REG_DWORD,5", 0, &Opts::VOGDW_MaxRenameBufNum, 5},
        {"VOGDW_QueuedFrames,REG_DWORD,0", 0, &Opts::VOGDW_QueuedFrames, 3},
        {"VOGDW_DefaultPoolSettings,REG_DWORD,7", 0, &Opts::VOGDW_DefaultPoolSettings, 0},
        {"VOGDW_DefaultPoolSettings,REG_DWORD,2", 0, &Opts::VOGDW_DefaultPoolSettings, 2},
        {"VOGDW_DefaultPoolSettings,REG_DWORD,1", 112, &Opts::VOGDW_DefaultPoolSettings, 2},
        {"VOGDW_DefaultPoolSettings,REG_DWORD,-1", 0, &Opts::VOGDW_DefaultPoolSettings, 0},
        {"VOGDW_D3D_HWVBDisable,REG_DWORD,0", 48, &Opts::VOGDW_D3D_HWVBDisable, 1},
        {"VOGDW_ZCompression,REG_DWORD,1", 0, &Opts::VOGDW_ZCompression, 1},
        {"VOGDW_ZCompression,REG_DWORD,1", 42, &Opts::VOGDW_ZCompression, 1},  // default only
        // VOGDW_VideoSigMode shares its field with the later VOGDW_VIDEO_SIG_MODE,
        // whose default replaces it.
        {"VOGDW_VideoSigMode,REG_DWORD,1", 0, &Opts::VOGDW_VIDEO_SIG_MODE, 0x8000},
        {"VOGDW_VIDEO_SIG_MODE,REG_DWORD,3", 0, &Opts::VOGDW_VIDEO_SIG_MODE, 3},
        // The multi-GPU keys are read only while the switch is on.
        {"VOGDW_MultiG_DefaultMode,REG_DWORD,5", 0, &Opts::VOGDW_MultiG_DefaultMode, 0},
        {"VOGDW_MultiG_SmartCPUSync,REG_DWORD,0", 0, &Opts::VOGDW_MultiG_SmartCPUSync, 1},
        {"VOGDW_MultiG_Enable,REG_DWORD,1 VOGDW_MultiG_DefaultMode,REG_DWORD,5", 0,
         &Opts::VOGDW_MultiG_DefaultMode, 5},
        {"VOGDW_MultiG_Enable,REG_DWORD,1 VOGDW_MultiG_SmartCPUSync,REG_DWORD,0", 0,
         &Opts::VOGDW_MultiG_SmartCPUSync, 0},
        {"VOGDW_MultiG_Enable,REG_DWORD,0 VOGDW_MULTIG_SkipFMerge,REG_DWORD,1", 0,
         &Opts::VOGDW_MULTIG_SkipFMerge, 0},
        // Bad entries keep the default.
        {"VOGDW_DMASize,REG_DWORD,1,2", 0, &Opts::VOGDW_DMASize, 0x800000},
        {"VOGDW_DMASize,REG_BINARY,1", 0, &Opts::VOGDW_DMASize, 0x800000},
        {"VOGDW_DMASize,REG_SZ,abcdef", 0, &Opts::VOGDW_DMASize, 0x800000},
        {"#VOGDW_DMASize,REG_DWORD,1", 0, &Opts::VOGDW_DMASize, 0x800000},
    };
    for (const Case& c : cases) {
        WriteFile(std::string(c.file) + "\n");
        ctx_.AppId = c.appId;
        // The application must be set before this, since Init reads ctx_. The member pointer is
        // applied to the reference that Init returns, so the block has been filled by the time the
        // field is read.
        EXPECT_EQ(c.expected, Init().*c.field) << c.file << " app " << c.appId;
    }
}

// Sets eight surface keys to 1 in the file and checks that certain applications, one board and a
// program name condition still force them to 0. The file value cannot win here, unlike for an
// ordinary per-application default such as VOGDW_ZCompression for application 42. All eight must
// change together.
TEST_F(RegOptions, SurfaceKeysForcedOffOverTheFile)
{
    static const char* const kEight[] = {
        "VOGDW_ZAutoClear", "VOGDW_DAutoClear", "VOGDW_SAutoClear", "VOGDW_TexAutoClear",
        "VOGDW_TexCompression", "VOGDW_DCompression", "VOGDW_ZCompression", "VOGDW_SCompression"};
    std::string text;
    for (const char* k : kEight)
        text += Entry(k, 1);
    WriteFile(text + Entry("VOGDW_XRGBPacking", 1));

    struct Case {
        const char* what;
        uint32_t appId;
        uint32_t subsystem;
        const char* program;  // null: the test program's own name
        uint32_t expected;
    };
    // The near misses, application 75 next to 74 and board 0x10003A05 next to 0x10003A04, show
    // that single values are matched and not ranges.
    const Case cases[] = {
        {"plain machine", 0, 0, nullptr, 1},
        {"named program", 0, 0, "player", 1},
        {"application 119", 119, 0, nullptr, 0},
        {"application 36", 36, 0, nullptr, 0},
        {"application 53", 53, 0, nullptr, 0},
        {"application 74", 74, 0, nullptr, 0},
        {"application 75", 75, 0, nullptr, 1},
        {"board 0x10003A04", 0, 0x10003A04, nullptr, 0},
        {"board 0x10003A05", 0, 0x10003A05, nullptr, 1},
        {"empty program name", 0, 0, "", 0},
    };
    // Each row sets all three context fields, also to 0 or null, so a condition from one row
    // cannot force the keys off in the next.
    for (const Case& c : cases) {
        ctx_.AppId = c.appId;
        ctx_.PciSubsystemIds = c.subsystem;
        ctx_.pProgramName = c.program;
        const Opts& o = Init();
        for (const char* k : kEight)
            EXPECT_EQ(c.expected, FieldOf(o, *FindKey(k))) << c.what << ": " << k;
        EXPECT_EQ(1u, o.VOGDW_XRGBPacking) << c.what;  // the next key is not one of them
    }
}

TEST_F(RegOptions, SixtyFourBitPairs)
{
    WriteFile(Entry("VOGDW_Compiler_Opt_L", 1) + Entry("VOGDW_Compiler_Opt_H", 2) +
              Entry("VOGDW_GamePatchFlags_1L", 7) + Entry("VOGDW_GamePatchFlags_1H", -1) +
              Entry("VOGDW_GamePatchFlags_2H", 0x40000000) + Entry("VOGDW_GamePatchDataL", 9));
    const Opts& o = Init();
    // The high half goes into the upper 32 bits: 2 in H and 1 in L give 0x0000000200000001.
    EXPECT_EQ(0x0000000200000001ull, hwmGetCompilerOpt_krv(&o));
    EXPECT_EQ(0ull, hwmGetGamePatchFlags_krv(&o, 0));
    // The -1 in the file becomes 0xFFFFFFFF in the high half, with 7 in the low half. Pair 0 has
    // no entry in the file and stays 0.
    EXPECT_EQ(0xFFFFFFFF00000007ull, hwmGetGamePatchFlags_krv(&o, 1));
    EXPECT_EQ(0x4000000000000000ull, hwmGetGamePatchFlags_krv(&o, 2));
    EXPECT_EQ(0ull, hwmGetGamePatchFlags_krv(&o, 3));
    EXPECT_EQ(9ull, hwmGetGamePatchData_krv(&o));

    // Each pair is one 64-bit value in memory, low half first.
    uint64_t raw;
    // Copies eight bytes from the address of the low half, so the high half must follow it
    // directly. The expected value also needs a little-endian machine, where the first four bytes
    // are the low ones.
    std::memcpy(&raw, &o.VOGDW_GamePatchFlags_1L, 8);
    EXPECT_EQ(0xFFFFFFFF00000007ull, raw);
    // Offsets that are multiples of 8 keep each pair aligned as a 64-bit value within the block.
    EXPECT_EQ(0u, offsetof(Opts, VOGDW_GamePatchFlags_0L) % 8);
    EXPECT_EQ(0u, offsetof(Opts, VOGDW_GamePatchDataL) % 8);
    EXPECT_EQ(offsetof(Opts, VOGDW_GamePatchDataL) + 4, offsetof(Opts, VOGDW_GamePatchDataH));

    // Only the high half in the file: the low half keeps its per-application default.
    WriteFile(Entry("VOGDW_Compiler_Opt_H", 0x7FFFFFFF));
    // The default high half for application 9 is 0xFFBFFFFF. The file's 0x7FFFFFFF replaces it
    // whole, so bit 22 is set again, while the low half stays 0xFFFFFFFF. After the file is
    // emptied the cleared bit 22 returns.
    ctx_.AppId = 9;
    EXPECT_EQ(0x7FFFFFFFFFFFFFFFull, hwmGetCompilerOpt_krv(&Init()));
    WriteFile("");
    EXPECT_EQ(0xFFBFFFFFFFFFFFFFull, hwmGetCompilerOpt_krv(&Init()));
    ctx_.AppId = 136;
    EXPECT_EQ(0xFFFFEFFFFFFFFFFFull, hwmGetCompilerOpt_krv(&Init()));
}

// The write-back switch is on in the file, yet the text must be the same byte for byte after the
// read.
TEST_F(RegOptions, OptionFileIsNeverWritten)
{
    const std::string text = Entry("VOGDW_WriteRegOptions", 1) + Entry("VOGDW_DMAType", 2);
    WriteFile(text);
    EXPECT_EQ(2u, Init().VOGDW_DMAType);
    EXPECT_EQ(text, ReadFile());
    struct stat st;
    EXPECT_EQ(0, ::stat(file_.c_str(), &st));

    // No option file at all: defaults, and no file appears.
    ASSERT_EQ(0, std::remove(file_.c_str()));
    // With the file gone, VOGDW_DMAType returns from the file's 2 to its default of 4, so the
    // earlier value was not kept anywhere.
    EXPECT_EQ(4u, Init().VOGDW_DMAType);
    EXPECT_NE(0, ::stat(file_.c_str(), &st));
}

// A null block or a null context is refused by both calls. Null settings are a different matter:
// with a block and a context present they are accepted, as the next test shows.
TEST_F(RegOptions, NullArgumentsAreRefused)
{
    EXPECT_EQ(QV_E_INVALIDARG, InitRegistryOptions_krv(nullptr, &ctx_, 0));
    EXPECT_EQ(QV_E_INVALIDARG, InitRegistryOptions_krv(opts_.get(), nullptr, 0));
    EXPECT_EQ(QV_E_INVALIDARG, LoadUserAppSetting_krv(nullptr, &ctx_, nullptr));
    EXPECT_EQ(QV_E_INVALIDARG, LoadUserAppSetting_krv(opts_.get(), nullptr, nullptr));
}

// ---------------------------------------------------------------------------
// User 3D settings

UTIL_CFG3D_SETTING Settings(uint32_t vsync, uint32_t aa, uint32_t aniso)
{
    // The tests steer entries 0, 2 and 3. The others get different filler values, so a copy that
    // drops or moves an entry can be seen.
    UTIL_CFG3D_SETTING s = {{vsync, 5, aa, aniso, 11, 12, 13, 14}};
    return s;
}

// Null settings make the call copy the global defaults and leave the option fields alone. The file
// answers the vertical sync query with 0, which would turn entry 0 into 3 if settings had been
// given; here it must stay 1.
TEST_F(RegOptions, UserSettingsDefaultsWithoutSettings)
{
    WriteFile(Entry("VOGDW_OGL_VSYNC", 1) + Entry("VOGDW_ForceVSyncOn", 0));
    Opts& o = Init();
    ASSERT_EQ(QV_OK, LoadUserAppSetting_krv(&o, &ctx_, nullptr));
    EXPECT_EQ(0, std::memcmp(&Cfg3DDefGlobalSetting, &o.UserSettings, sizeof(o.UserSettings)));
    EXPECT_EQ(1u, o.UserSettings.value[0]);
    EXPECT_EQ(1u, o.VOGDW_OGL_VSYNC);  // the option file's value stands
    EXPECT_EQ(0u, o.VSyncMode);
    EXPECT_EQ(0x80000000u, o.VOGDW_D3D_MultiSampleCount);
}

// Client 0x30000 asks VOGDW_ForceVSyncOn and client 0x40000 asks VOGDW_OGL_VSYNC. If the file
// holds that key, a nonzero answer turns the entry into 2 and a zero answer into 3. The entry then
// sets both vsync fields: 1 gives the application's choice, 2 gives 1, 3 gives 0, and 0 leaves
// them as they were.
TEST_F(RegOptions, UserSettingsVerticalSync)
{
    struct Case {
        const char* file;
        uint32_t client;
        uint32_t entry;
        uint32_t entryAfter;
        uint32_t fields;  // both vsync fields
    };
    const uint32_t A = HWM_REGOPT_APP_CHOICE;
    // Only zero or nonzero counts in the answer: VOGDW_OGL_VSYNC 5 for client 0x40000 turns entry
    // 3 into 2, and the field ends as 1, not 5. For client 0x30000 the same key is not asked, and
    // entry 3 overwrites the file's 1 with 0.
    const Case cases[] = {
        // No query answer: the entry decides.
        {"", 0x30000, 1, 1, A},
        {"", 0x30000, 2, 2, 1},
        {"", 0x30000, 3, 3, 0},
        {"", 0x30000, 0, 0, 0x80000000u},  // left: VOGDW_OGL_VSYNC keeps its default, VSyncMode 0
        // The option file answers: the entry follows it.
        {"VOGDW_ForceVSyncOn,REG_DWORD,0", 0x30000, 2, 3, 0},
        {"VOGDW_ForceVSyncOn,REG_DWORD,9", 0x30000, 3, 2, 1},
        {"VOGDW_OGL_VSYNC,REG_DWORD,5", 0x40000, 3, 2, 1},
        {"VOGDW_OGL_VSYNC,REG_DWORD,0", 0x40000, 1, 3, 0},
        // The other client's key is not asked.
        {"VOGDW_OGL_VSYNC,REG_DWORD,1", 0x30000, 3, 3, 0},
        {"VOGDW_ForceVSyncOn,REG_DWORD,1", 0x40000, 1, 1, A},
    };
    for (const Case& c : cases) {
        WriteFile(std::string(c.file) + "\n");
        ctx_.ClientType = c.client;
        Opts& o = Init();
        const UTIL_CFG3D_SETTING s = Settings(c.entry, 0, 0);
        // Init must run first, because this call adjusts a block that is already filled; calling
        // Init afterwards would clear the settings again.
        ASSERT_EQ(QV_OK, LoadUserAppSetting_krv(&o, &ctx_, &s));
        EXPECT_EQ(c.entryAfter, o.UserSettings.value[0]) << c.file << " entry " << c.entry;
        EXPECT_EQ(c.fields, o.VOGDW_OGL_VSYNC) << c.file << " entry " << c.entry;
        // For entry 0 the two fields differ: VOGDW_OGL_VSYNC keeps its default 0x80000000, while
        // VSyncMode keeps 0.
        EXPECT_EQ(c.entry == 0 ? 0u : c.fields, o.VSyncMode) << c.file << " entry " << c.entry;
        // Only entry 0 may be rewritten to follow the file; the remaining entries are copied
        // unchanged.
        for (uint32_t i = 1; i < CFG3D_FEATURE_COUNT; ++i)
            EXPECT_EQ(s.value[i], o.UserSettings.value[i]) << i;
    }
}

TEST_F(RegOptions, UserSettingsAntiAliasingAndAnisotropy)
{
    // File values show which entries leave the fields alone.
    WriteFile(Entry("VOGDW_D3D_MultiSampleCount", 77) + Entry("VOGDW_D3D_AnisotropicFilter", 55) +
              Entry("VOGDW_OGL_AnisotropicFilter", 66));
    // One row: the entry used for both settings, and the three option fields expected after it.
    struct Case {
        uint32_t entry;
        uint32_t msaa;
        uint32_t d3dAniso;
        uint32_t oglAniso;
    };
    const uint32_t A = HWM_REGOPT_APP_CHOICE;
    // Entries 0, 2 and 8 leave the file's 77, 55 and 66. Entries 4 to 6 give 2, 4 and 8 for the
    // sample count and the OGL filter, while the D3D filter just becomes 1. Entry 7 stands for 16
    // in the OGL filter but leaves the sample count alone.
    const Case cases[] = {
        {0, 77, 55, 66}, {1, A, A, A}, {2, 77, 55, 66}, {3, 0, 0, 0},   {4, 2, 1, 2},
        {5, 4, 1, 4},    {6, 8, 1, 8}, {7, 77, 1, 16},  {8, 77, 55, 66},
    };
    for (const Case& c : cases) {
        Opts& o = Init();
        // One number can serve for both settings because they write to different fields.
        const UTIL_CFG3D_SETTING s = Settings(0, c.entry, c.entry);
        ASSERT_EQ(QV_OK, LoadUserAppSetting_krv(&o, &ctx_, &s));
        EXPECT_EQ(c.msaa, o.VOGDW_D3D_MultiSampleCount) << "entry " << c.entry;
        EXPECT_EQ(c.d3dAniso, o.VOGDW_D3D_AnisotropicFilter) << "entry " << c.entry;
        EXPECT_EQ(c.oglAniso, o.VOGDW_OGL_AnisotropicFilter) << "entry " << c.entry;
        EXPECT_EQ(0x80000000u, o.VOGDW_OGL_MultiSampleCount);  // not a user setting
    }
}

// ---------------------------------------------------------------------------
// Private dump directory

class DumpDir : public RegOptions {
protected:
    // The full path the call must return. The directory name carries the effective user id, so
    // user 1000 gets qv-dump-1000 under the base, and the path ends in '/'.
    std::string Expected() const
    {
        return dir_ + "/qv-dump-" + std::to_string(geteuid()) + "/";
    }
    // The same path without its last '/'. With the slash, lstat would resolve a symbolic link at
    // this place, and unlink would not remove it.
    std::string Private() const
    {
        std::string p = Expected();
        p.pop_back();
        return p;
    }
    // Calls the function with a buffer of exactly size bytes and checks its promise on failure:
    // the output starts with a null byte. The optional path is set to the text on success and to
    // an empty string otherwise.
    QVRESULT Get(const std::string& base, std::string* path = nullptr, uint32_t size = 4200)
    {
        // Filled with 'x' so that a call that fails without touching the buffer is noticed. At
        // least one byte is allocated even for size 0.
        std::vector<char> out(size ? size : 1, 'x');
        const QVRESULT r = hwmGetPrivateDumpDir_krv(base.c_str(), out.data(), size);
        if (path)
            *path = r == QV_OK ? std::string(out.data()) : std::string();
        if (r != QV_OK && size) {
            EXPECT_EQ('\0', out[0]);
        }
        return r;
    }
    // Uses lstat, so a link reports its own mode and not that of its target. The mask keeps the
    // set-id and sticky bits as well, so 0700 means exactly that. A missing path gives ~0u, which
    // no real mode can equal.
    static uint32_t ModeOf(const std::string& p)
    {
        struct stat st;
        return ::lstat(p.c_str(), &st) == 0 ? (uint32_t)(st.st_mode & 07777) : ~0u;
    }
};

TEST_F(DumpDir, CreatedPrivateAndReused)
{
    // With this umask a plain mkdir would give mode 0000, so 0700 can only come from a mode set
    // explicitly.
    const mode_t old = umask(0777);  // the mode does not depend on the caller's umask
    std::string path;
    const QVRESULT r = Get(dir_ + "/", &path);
    // Put back before the assertion below, which would leave the test on failure; the umask
    // belongs to the whole process and would otherwise affect later tests.
    umask(old);
    ASSERT_EQ(QV_OK, r);
    EXPECT_EQ(Expected(), path);
    EXPECT_EQ(0700u, ModeOf(Private()));

    // Present already: accepted as it is; a base without its '/' gives the same.
    ASSERT_EQ(QV_OK, Get(dir_, &path));
    EXPECT_EQ(Expected(), path);

    // A directory of ours with wider permissions is narrowed.
    ASSERT_EQ(0, chmod(Private().c_str(), 0777));
    ASSERT_EQ(QV_OK, Get(dir_, &path));
    EXPECT_EQ(0700u, ModeOf(Private()));
}

TEST_F(DumpDir, LinksFilesAndForeignDirectoriesRefused)
{
    const std::string target = dir_ + "/elsewhere";
    // The link's target is a directory of the same user, so its owner gives no reason to refuse
    // it; the refusal must come from the link itself.
    ASSERT_EQ(0, mkdir(target.c_str(), 0755));
    ASSERT_EQ(0, symlink(target.c_str(), Private().c_str()));
    EXPECT_EQ(QV_E_RETRY, Get(dir_));
    EXPECT_EQ(0755u, ModeOf(target));  // the link's target is left alone

    ASSERT_EQ(0, unlink(Private().c_str()));
    // An ordinary file in the place of the directory must be refused as well, and it is left for
    // the test to remove.
    FILE* f = std::fopen(Private().c_str(), "w");
    ASSERT_NE(nullptr, f);
    std::fclose(f);
    EXPECT_EQ(QV_E_RETRY, Get(dir_));
    ASSERT_EQ(0, unlink(Private().c_str()));

    if (geteuid() != 0)
        return;  // only root can hand a directory to another user
    // Mode 0700 is already right here, so the foreign owner is the only thing that can cause the
    // refusal.
    ASSERT_EQ(0, mkdir(Private().c_str(), 0700));
    ASSERT_EQ(0, chown(Private().c_str(), 65534, 65534));
    EXPECT_EQ(QV_E_RETRY, Get(dir_));
}

TEST_F(DumpDir, BadArguments)
{
    EXPECT_EQ(QV_E_INVALIDARG, hwmGetPrivateDumpDir_krv(nullptr, nullptr, 0));
    char out[64];
    EXPECT_EQ(QV_E_INVALIDARG, hwmGetPrivateDumpDir_krv(nullptr, out, sizeof(out)));
    EXPECT_EQ(QV_E_INVALIDARG, hwmGetPrivateDumpDir_krv("", out, sizeof(out)));
    EXPECT_EQ(QV_E_INVALIDARG, hwmGetPrivateDumpDir_krv(dir_.c_str(), nullptr, 64));
    // The output must hold the path with its '/' and terminator.
    const uint32_t need = (uint32_t)Expected().size() + 1;
    // Tries both sides of the limit: one byte less than the path with its '/' and null byte is
    // refused, and the exact size is enough.
    EXPECT_EQ(QV_E_INVALIDARG, Get(dir_, nullptr, need - 1));
    EXPECT_EQ(QV_OK, Get(dir_, nullptr, need));
    // A base of 5000 characters cannot fit into the default buffer of 4200 bytes, so this counts
    // as a bad argument. A base whose parents do not exist gives the retry code instead, since the
    // call does not create them.
    EXPECT_EQ(QV_E_INVALIDARG, Get(std::string(5000, 'd')));
    EXPECT_EQ(QV_E_RETRY, Get(dir_ + "/missing/below"));
}

// ---------------------------------------------------------------------------
// Simulator hooks

std::map<std::string, uint32_t> g_ini;
// Records each key the ini hook is asked for, in order. Like the two maps beside it, it is global
// because the hooks are plain function pointers that cannot carry state of their own.
std::vector<std::string> g_iniAsked;
std::map<std::string, const void*> g_model;

// Stands in for the simulator's ini reader. A key that g_ini does not hold leaves the field as it
// was, which is how the defaults survive.
void FakeIni(HWM_CMODEL_LOOKUP_KRV* lookup)
{
    g_iniAsked.push_back(lookup->Key);
    auto it = g_ini.find(lookup->Key);
    if (it != g_ini.end() && lookup->pField)
        *lookup->pField = it->second;
}

// Hands out the stored pointer and not a copy, so whatever a test puts into g_model must live as
// long as the state that receives it.
void FakeModel(HWM_CMODEL_LOOKUP_KRV* lookup)
{
    auto it = g_model.find(lookup->Key);
    if (it != g_model.end() && lookup->ppValue)
        *lookup->ppValue = it->second;
}

// For tests that install hooks. The hook pointers and fake tables are global, so they are reset
// after each test; a hook left in place would make the test without hooks fail if it ran later.
class CModelHooks : public RegOptions {
protected:
    void TearDown() override
    {
        pfnGetRegistryFromCModelIni = nullptr;
        pfnGetCModelInfo = nullptr;
        g_ini.clear();
        g_iniAsked.clear();
        g_model.clear();
        // The base class part comes last and removes the option file and its directory.
        RegOptions::TearDown();
    }
};

TEST_F(CModelHooks, WithoutHooksNothingChanges)
{
    EXPECT_EQ(nullptr, pfnCModelFlushEngine);
    EXPECT_EQ(nullptr, pfnGetRegistryFromCModelIni);
    EXPECT_EQ(nullptr, pfnGetCModelInfo);
    Opts& o = Init();
    // Holds a byte copy of the block for the memcmp below. It is made with memcpy so that padding
    // bytes match too.
    std::unique_ptr<Opts> before(new Opts);
    std::memcpy(before.get(), &o, sizeof(Opts));
    EXPECT_EQ(QV_OK, hwmiGetRegistryFromCModelIni_krv(&o, 3));
    hwmiInitCModelInfo_krv(&o.CModel);
    EXPECT_EQ(0, std::memcmp(before.get(), &o, sizeof(Opts)));
    EXPECT_EQ(0u, o.CModel.Present);
    // Without a hook, even a null block is accepted here.
    EXPECT_EQ(QV_OK, hwmGetRegistryFromCModelIni_krv(nullptr));
    hwmInitCModelInfo_krv(nullptr);
}

TEST_F(CModelHooks, IniSettingsOverwriteTheirFields)
{
    // The ini names differ from the option names: EnabelResolve goes to ResolveEnable,
    // L32bitCompilerOPT to VOGDW_Compiler_Opt_L. They must be spelled exactly as here, since the
    // fake looks them up by the key it is asked for.
    g_ini = {{"ZL1Enable", 7},          {"UseCPUBlt", 1},          {"EnabelResolve", 0},
             {"DrainPipe3DBlt", 1},     {"VideoSigMode", 0x1234},  {"L32bitCompilerOPT", 5},
             {"EnableXrgbPack", 1},     {"AntilockTimeOutEnable", 0},
             {"EnableSetDummyData", 9}, {"HwHangResetCnt", 4}};
    pfnGetRegistryFromCModelIni = FakeIni;
    Opts& o = Init();
    EXPECT_EQ(QV_OK, hwmiGetRegistryFromCModelIni_krv(&o, 0));
    EXPECT_EQ(7u, o.VOGDW_ZL1Enable);
    EXPECT_EQ(0u, o.VOGDW_UseCPUBlt);  // only for applications 2 to 4
    EXPECT_EQ(0u, o.ResolveEnable);
    EXPECT_EQ(1u, o.DrainPipe3DBlt);
    EXPECT_EQ(0x1234u, o.VOGDW_VIDEO_SIG_MODE);
    EXPECT_EQ(5u, o.VOGDW_Compiler_Opt_L);
    EXPECT_EQ(0xFFFFFFFFu, o.VOGDW_Compiler_Opt_H);
    EXPECT_EQ(1u, o.VOGDW_XRGBPacking);
    EXPECT_EQ(0u, o.VOGDW_AntiLockTimeOut);
    EXPECT_EQ(9u, o.EnableSetDummyData);
    EXPECT_EQ(4u, o.HwHangResetCnt);
    EXPECT_EQ(1u, o.VOGDW_DAutoClear);  // not in the ini file
    // One key fewer than the table holds is asked for application 0. The count also shows that
    // Init asks nothing itself, although the hook is already installed. It is fatal because
    // front() and back() need a list that is not empty.
    ASSERT_EQ(hwmCModelIniKeyCount_krv - 1, g_iniAsked.size());
    EXPECT_EQ(34u, hwmCModelIniKeyCount_krv);
    EXPECT_EQ("ZL1Enable", g_iniAsked.front());
    EXPECT_EQ("EnableSetDummyData", g_iniAsked.back());
    EXPECT_EQ(nullptr, hwmCModelIniKey_krv(hwmCModelIniKeyCount_krv));

    // Applications 2 and 4 are the ends of the range for UseCPUBlt, and 5 below lies just outside
    // it. Init clears the block before each call, so a 1 must come from the ini hook.
    for (uint32_t app : {2u, 4u}) {
        Opts& again = Init();
        hwmiGetRegistryFromCModelIni_krv(&again, app);
        EXPECT_EQ(1u, again.VOGDW_UseCPUBlt) << app;
    }
    Opts& five = Init();
    hwmiGetRegistryFromCModelIni_krv(&five, 5);
    EXPECT_EQ(0u, five.VOGDW_UseCPUBlt);
}

TEST_F(CModelHooks, ModelValuesOrTheirDefaults)
{
    // Static because the state keeps pointers to these objects rather than copies.
    static const uint32_t chip = 23, sync = 1;
    static const unsigned char regBuffer[16] = {};
    g_model = {{"DWORD_HWCHIPTYPE", &chip},
               {"@BOOL_ENABLESYNC", &sync},
               {"@SETREGISTERBUFFER", regBuffer}};
    pfnGetCModelInfo = FakeModel;
    HWM_CMODEL_STATE_KRV state{};
    hwmiInitCModelInfo_krv(&state);
    EXPECT_EQ(1u, state.Present);
    // The chip type is the exception: its value is read through the pointer and stored as a
    // number.
    EXPECT_EQ(23u, state.ChipType);
    // Compares addresses, not contents, to show that the model's own pointer is passed through.
    EXPECT_EQ(&sync, state.pValue[HWM_CMODEL_ENABLESYNC]);
    EXPECT_EQ(regBuffer, state.pValue[HWM_CMODEL_SETREGISTERBUFFER]);
    EXPECT_EQ(nullptr, state.pValue[HWM_CMODEL_VERTEXDATAINFO]);  // no buffer
    EXPECT_STREQ("", static_cast<const char*>(state.pValue[HWM_CMODEL_CURSCRIPTNAME]));

    struct Want {
        HWM_CMODEL_VALUE_KRV value;
        uint32_t expected;
    };
    // Keys that g_model does not hold. For these the state must point at a 32-bit default, so code
    // that reads a value need not test for null; HWM_CMODEL_VERTEXDATAINFO, checked above, stays
    // null instead.
    const Want defaults[] = {
        {HWM_CMODEL_CREATELINEARSURFACE, 0}, {HWM_CMODEL_ENABLEEUOPT, 1},
        {HWM_CMODEL_DCOMPRESSOFF, 0},        {HWM_CMODEL_3DDCLEAREABLE, 1},
        {HWM_CMODEL_3DSTENCILFASTCLEAREABLE, 1}, {HWM_CMODEL_ZCOMPRESSIONEABLE, 1},
        {HWM_CMODEL_ENABLEZL1, 1},           {HWM_CMODEL_FORCEZL3, 0},
        {HWM_CMODEL_SURFACE_CREATED_AS_XRGB_PACKING, 1}, {HWM_CMODEL_DISABLEHWCONTEXTSWITCH, 1},
        {HWM_CMODEL_SPPENABLE, 0},           {HWM_CMODEL_FAKEMSAACOUNT, 0},
        {HWM_CMODEL_MIU_CHANNEL_NUM, 4},     {HWM_CMODEL_MIU_CHANNEL_SIZE, 2048},
        {HWM_CMODEL_PSIGNATUREDUMPADDR, 0},
    };
    for (const Want& w : defaults) {
        // Fatal, since the next line reads through the pointer.
        ASSERT_NE(nullptr, state.pValue[w.value]) << hwmCModelValueKey_krv(w.value);
        EXPECT_EQ(w.expected, *static_cast<const uint32_t*>(state.pValue[w.value]))
            << hwmCModelValueKey_krv(w.value);
    }
    EXPECT_STREQ("@BOOL_CREATELINEARSURFACE", hwmCModelValueKey_krv(0));
    // Checking the first and last names ties the enumeration to the key table at both ends; an
    // index equal to the count gives null.
    EXPECT_STREQ("@VERTEXDATAINFO", hwmCModelValueKey_krv(HWM_CMODEL_VALUE_COUNT - 1));
    EXPECT_EQ(nullptr, hwmCModelValueKey_krv(HWM_CMODEL_VALUE_COUNT));
}

}  // namespace
