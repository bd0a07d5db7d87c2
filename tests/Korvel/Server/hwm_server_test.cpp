// Creation and destruction of the GPU server over the emulated kernel driver:
// both chip generations, with and without an option file and an application
// profile, and creation failures that must unwind everything.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "Korvel/Server/hwm_core.h"
#include "Korvel/Server/hwm_info.h"
#include "Korvel/Server/hwm_server_fixture.h"
#include "support/plat_temp_dir.h"
#include "support/profile_writer.h"
#include "os_appid.h"
#include "os_config.h"
#include "reg_option.h"

// The test-support profile writer builds the enciphered profiles.

namespace {

// Builds GPU server records with InitServer_krv against an emulated driver, inspects the filled
// record, then tears it down and compares process-wide counters with values taken beforehand.
// Files puts the option file and profile paths in place ahead of BringUp, and the fixture's
// CreateRecord then supplies the creation arguments. ServerId, TIV2_HWM_ReferenceCount, the live
// allocation count and the simulator hook outlive a single server, so the tests compare
// differences from a baseline, and whatever changes a path or the hook puts it back.
constexpr uint32_t kProfileAppId = 37;  // CEHOSTBLT off, default pool setting 2

// The profile's condition is matched against the running test binary, so its own file name is
// needed: /out/bin/server_test gives server_test, and a path without a slash is used whole. Each
// byte becomes one UTF-32 unit with no UTF-8 decoding. If the image path can't be read, the name
// is empty.
std::u32string SelfName()
{
    char path[OS_APPID_PATH_MAX + 1] = {};
    if (!osiGetImagePath(path))
        return U"";
    const char* slash = std::strrchr(path, '/');
    std::string base = slash ? slash + 1 : path;
    return std::u32string(base.begin(), base.end());
}

// Points the option file and the profile folder at a private directory and
// restores both afterwards.
class Files {
public:
    Files(bool optionFile, bool profile)
    {
        EXPECT_TRUE(dir_.ok());
        if (optionFile) {
            // SliceEnableMask 1 and PerDrawNumber 5 both differ from the values expected without a
            // file, 0xFFFFFFFF and 1, so a file that was not read shows up in ServerCreate.
            EXPECT_TRUE(dir_.write("reg_option.conf",
                                   "VOGDW_SliceEnableMask,REG_DWORD,1\n"
                                   "VOGDW_PerDrawNumber,REG_DWORD,5\n"
                                   "VOGDW_WaitChipIdlePerDraw,REG_DWORD,1\n"));
        }
        // The path is set even when no file was written. It then names a missing file in the
        // private directory rather than leaving the previous path in effect.
        EXPECT_EQ(QV_OK, osRegSetOptionFilePath(dir_.file("reg_option.conf").c_str()));
        if (profile) {
            plat_test::Profile prof;
            prof.profileId = 0xC0DE;
            plat_test::ProfileEntry e;
            e.appId = kProfileAppId;
            e.groups = {plat_test::ProfileGroup{{plat_test::ProfileCondition{0, SelfName()}}}};
            prof.entries = {e};
            std::vector<uint8_t> file = plat_test::BuildPlainProfile(prof);
            // Enciphering changes the buffer in place, so it has to come after the plain profile
            // is complete and before the bytes are written out. The string built from an iterator
            // pair keeps zero bytes, which a C string would be cut off at.
            plat_test::EncipherWithBuildKey(file);
            EXPECT_TRUE(dir_.write("RODUdu.cfg", std::string(file.begin(), file.end())));
        }
        EXPECT_EQ(QV_OK, osSetDataDirectory((dir_.path() + "/").c_str()));
    }
    // The body runs before dir_ is destroyed, so neither global path still refers to the directory
    // by the time its object goes away.
    ~Files()
    {
        osRegSetOptionFilePath(nullptr);
        osSetDataDirectory(nullptr);
    }

private:
    plat_test::TempDir dir_;
};

using CreateCase = std::tuple<qvemu::ChipGen, bool, bool>;  // generation, option file, profile

class ServerCreate : public srvtest::ServiceTest,
                     public ::testing::WithParamInterface<CreateCase> {};

TEST_P(ServerCreate, CreatesAndDestroysCleanly)
{
    const qvemu::ChipGen gen = std::get<0>(GetParam());
    const bool optionFile = std::get<1>(GetParam());
    const bool profile = std::get<2>(GetParam());
    Files files(optionFile, profile);
    qvemu::Config config = qvtest::Cards(1);
    config.cards[0].word68 = 0x10000000;
    config.cards[0].revision = 3;
    BringUp(gen, config);
    const size_t allocations = qvemu::LiveAllocations();
    const uint32_t refs = TIV2_HWM_ReferenceCount;
    const uint32_t id = ServerId;

    TIV2_CREATESERVER_KRV c = CreateRecord();
    // Marks planted before creation: the two DevicePreserved words must survive InitServer_krv,
    // while the 0xDEAD in ClearControl must be gone, which shows that the field is really
    // initialised and not left as found.
    Server()->DevicePreserved[0] = 0x1111;
    Server()->DevicePreserved[1] = 0x2222;
    Server()->ClearControl = 0xDEAD;
    ASSERT_EQ(QV_OK, InitServer_krv(&c));
    TIV2Server_krv* s = Server();

    // Identity and creation copy.
    EXPECT_EQ(id, s->ServerId);
    EXPECT_EQ(id + 1, ServerId);
    EXPECT_EQ(0x1111u, s->DevicePreserved[0]);
    EXPECT_EQ(0x2222u, s->DevicePreserved[1]);
    EXPECT_EQ(TIV2_CLIENT_TYPE_VIDEO, s->ClientType);
    EXPECT_EQ(Service(), s->hCmdManager);
    EXPECT_EQ(0u, s->ClearControl);
    EXPECT_EQ(TIV2_CONTENT_TAG_DEFAULT, s->ContentTag);

    // Hardware information from the stand-in's PCI image.
    ASSERT_NE(nullptr, s->pHWInfo);
    EXPECT_EQ(gen == qvemu::ChipGen::TRB2 ? 23u : 22u, s->pHWInfo->ChipId);
    EXPECT_EQ(gen == qvemu::ChipGen::TRB2 ? 2048u : 128u, s->pHWInfo->RevisionBit);
    EXPECT_EQ(0x10000000u, s->pHWInfo->PciWord);
    EXPECT_EQ(0, std::memcmp(s->pHWInfo->PciCopy, Pci()->Bytes, HWM_PCI_CONFIG_COPY_BYTES));
    EXPECT_EQ(0u, s->pHWInfo->FlagBufferDisable);
    EXPECT_EQ(0u, s->pHWInfo->SnoopMode);
    EXPECT_EQ(refs + 1, TIV2_HWM_ReferenceCount);

    // Tables and precomputed words.
    EXPECT_EQ(HWM_CMD_TEMPLATES_MAGIC, s->Cmd.Magic);
    EXPECT_EQ(0xEF000400u, s->Cmd.Word[HWM_CW_TRAILER]);
    // BitCount[n] holds the number of set bits in the byte n: 0x83 is 1000 0011, hence 3.
    EXPECT_EQ(0u, s->BitCount[0]);
    EXPECT_EQ(8u, s->BitCount[255]);
    EXPECT_EQ(4u, s->BitCount[0x0F]);
    EXPECT_EQ(3u, s->BitCount[0x83]);
    EXPECT_EQ(0x00018408u, s->RegImage[1]);
    EXPECT_EQ(1188u, SlotBase[MM_DRIVERID_HW_CONTEXT]);

    // Pools and lists.
    EXPECT_NE(nullptr, s->pCounterPool);
    EXPECT_NE(nullptr, s->pSignaturePool);
    EXPECT_NE(nullptr, s->pBufferSlotPool);
    EXPECT_NE(nullptr, s->pViewCounterPool);
    EXPECT_NE(nullptr, s->Query.pPool);
    EXPECT_EQ(1u, s->Query.Sequence);
    EXPECT_EQ(HWM_COUNTER_GROUP_INVALID, s->LastCounterGroup);
    EXPECT_NE(nullptr, s->Ranges.pAcquireList);
    EXPECT_NE(nullptr, s->Ranges.pDeferredList);
    // Five pools and two lists exist by now, yet the count rises by one: apart from the query
    // pool, creation gives none of them GPU memory.
    EXPECT_EQ(allocations + 1, qvemu::LiveAllocations());  // the query pool's block
    EXPECT_EQ(0u, s->CteDumpEnabled);

    // Profile and options.
    ASSERT_NE(nullptr, s->pPatch);
    // The profile and the option file steer separate settings, so their effects can be told apart
    // in each of the eight combinations: the profile changes the application id, CEHOSTBLT and the
    // default pool setting, the file the slice mask and the per-draw number.
    EXPECT_EQ(profile ? kProfileAppId : 0u, hwmGetAppId_krv(s));
    EXPECT_EQ(profile ? 0u : 1u, s->RegOptions.VOGDW_CEHOSTBLT);
    EXPECT_EQ(profile ? 2u : 0u, s->RegOptions.VOGDW_DefaultPoolSettings);
    EXPECT_EQ(optionFile ? 1u : 0xFFFFFFFFu, s->RegOptions.VOGDW_SliceEnableMask);
    EXPECT_EQ(optionFile ? 5u : 1u, s->RegOptions.VOGDW_PerDrawNumber);
    EXPECT_EQ(1u, s->RegOptions.LargeSurfaceRule);

    Destroy();
    EXPECT_EQ(refs, TIV2_HWM_ReferenceCount);
    EXPECT_EQ(allocations, qvemu::LiveAllocations());
}

INSTANTIATE_TEST_SUITE_P(
    GenerationsFilesProfiles, ServerCreate,
    ::testing::Combine(::testing::Values(qvemu::ChipGen::TRB2, qvemu::ChipGen::TRB1),
                       ::testing::Bool(), ::testing::Bool()),
    [](const ::testing::TestParamInfo<CreateCase>& info) {
        return std::string(std::get<0>(info.param) == qvemu::ChipGen::TRB2 ? "TRB2" : "TRB1") +
               (std::get<1>(info.param) ? "_OptionFile" : "_NoOptionFile") +
               (std::get<2>(info.param) ? "_Profile" : "_NoProfile");
    });

class ServerLife : public srvtest::ServiceTest {};

TEST_F(ServerLife, StageTableAndContentTag)
{
    Files files(false, false);
    BringUp(qvemu::ChipGen::TRB2);
    ASSERT_EQ(QV_OK, Create());
    const HWM_SHADER_STAGE_KRV* st = Server()->Stage;
    // All 18 values of the VS stage are compared, while the other stages are sampled at one or two
    // indexes. Index 17 is the last one.
    const uint32_t vs[HWM_STAGE_VALUES] = {6,  7, 9, 11, 10, 8,  36, 56, 57,
                                           0, 13, 5, 7,  27, 35, 37, 38, 0xD8D01000};
    EXPECT_EQ(0, std::memcmp(vs, st[HWM_STAGE_VS].Value, sizeof vs));
    EXPECT_EQ(51u, st[HWM_STAGE_CS].Value[0]);
    EXPECT_EQ(2u, st[HWM_STAGE_DS].Value[9]);
    EXPECT_EQ(0xD9401000u, st[HWM_STAGE_HS].Value[17]);
    EXPECT_EQ(14u, st[HWM_STAGE_GS].Value[10]);
    EXPECT_EQ(145u, st[HWM_STAGE_PS].Value[6]);
    EXPECT_EQ(0xD9201000u, st[HWM_STAGE_PS].Value[17]);
    EXPECT_EQ(&stmInitShaderVsState_krv, st[HWM_STAGE_VS].pfnInitState);
    EXPECT_EQ(&stmGenerateShaderPsRegs_krv, st[HWM_STAGE_PS].pfnGenerateRegs);
    EXPECT_EQ(&stmiGenerateShaderCsInstanceRegs_krv, st[HWM_STAGE_CS].pfnGenerateInstanceRegs);

    // The tag carries over from call to call: 1 moves it to 3, 2 brings it to 1, and 0 must leave
    // 1 in place.
    ContentFlagSet(Server(), 1);
    EXPECT_EQ(3u, Server()->ContentTag);
    ContentFlagSet(Server(), 2);
    EXPECT_EQ(1u, Server()->ContentTag);
    ContentFlagSet(Server(), 0);
    EXPECT_EQ(1u, Server()->ContentTag);
}

TEST_F(ServerLife, TwoServersShareTheHardwareInformation)
{
    Files files(false, false);
    BringUp(qvemu::ChipGen::TRB1);
    const uint32_t refs = TIV2_HWM_ReferenceCount;
    ASSERT_EQ(QV_OK, Create());
    // The test owns this zeroed block and InitServer_krv builds the second server inside it. The
    // unique_ptr only frees the memory, so DestroyServer_krv has to run first to give up the
    // shared reference.
    std::unique_ptr<TIV2Server_krv, srvtest::FreeDeleter> second(
        static_cast<TIV2Server_krv*>(std::calloc(1, sizeof(TIV2Server_krv))));
    TIV2_CREATESERVER_KRV c = CreateRecord();
    c.pServerMemory = second.get();
    ASSERT_EQ(QV_OK, InitServer_krv(&c));
    EXPECT_EQ(Server()->ServerId + 1, second->ServerId);
    EXPECT_EQ(Server()->pHWInfo, second->pHWInfo);
    EXPECT_EQ(Server()->pHWCaps, second->pHWCaps);
    EXPECT_EQ(refs + 2, TIV2_HWM_ReferenceCount);
    EXPECT_EQ(QV_OK, DestroyServer_krv(second.get()));
    EXPECT_EQ(refs + 1, TIV2_HWM_ReferenceCount);
    EXPECT_NE(nullptr, Server()->pHWInfo->CapsInfo[0].pTileTable);  // still alive
}

TEST_F(ServerLife, KernelAnswersReachTheHardwareInformation)
{
    Files files(false, false);
    qvemu::Config config = qvtest::Cards(1);
    config.flagBufferDisable = 1;
    config.snoopOnly = 1;
    BringUp(qvemu::ChipGen::TRB2, config);
    ASSERT_EQ(QV_OK, Create());
    EXPECT_EQ(1u, Server()->pHWInfo->FlagBufferDisable);
    EXPECT_EQ(1u, Server()->pHWInfo->SnoopMode);
    // The hardware information must be released here so that the next creation asks the driver
    // again; a kept record would still show 1 in both words.
    Destroy();

    // Refused answers are not fatal: the words stay 0.
    qvemu::FailPrivateEscape(2, 6, 1, 0x80000003u);
    qvemu::FailEscapeStatus(34, 1, 0x80000008u);
    ASSERT_EQ(QV_OK, Create());
    // The configuration still answers 1 to both questions, so the zeros come from the refusals.
    EXPECT_EQ(0u, Server()->pHWInfo->FlagBufferDisable);
    EXPECT_EQ(0u, Server()->pHWInfo->SnoopMode);
}

TEST_F(ServerLife, WithoutKernelDeviceNothingNeedsTheKernel)
{
    Files files(false, false);
    BringUp(qvemu::ChipGen::TRB2);
    const size_t allocations = qvemu::LiveAllocations();
    // Earlier requests are dropped so that the loop below judges those made from here on, not
    // those of BringUp.
    qvemu::ClearRecords();
    TIV2_CREATESERVER_KRV c = CreateRecord();
    c.hCmdManager = nullptr;
    ASSERT_EQ(QV_OK, InitServer_krv(&c));
    EXPECT_EQ(nullptr, Server()->Query.pPool);
    EXPECT_EQ(nullptr, Server()->pCounterPool);
    EXPECT_NE(nullptr, Server()->pSignaturePool);  // pools get memory only on first use
    EXPECT_EQ(0u, Server()->LastCounterGroup);
    EXPECT_EQ(allocations, qvemu::LiveAllocations());
    for (const qvemu::Request& r : qvemu::Requests())
        EXPECT_NE(20u, r.escapeCode) << "private escape without a command manager";
    EXPECT_EQ(QV_E_INVALIDARG, hwmWaitChipIdle_krv(Server(), 0));
    EXPECT_EQ(QV_OK, DestroyServer_krv(Server()));
    EXPECT_EQ(nullptr, Server()->pPatch);
}

TEST_F(ServerLife, BadCreationRecordsAreRefused)
{
    BringUp(qvemu::ChipGen::TRB2);
    EXPECT_EQ(QV_E_INVALIDARG, InitServer_krv(nullptr));
    TIV2_CREATESERVER_KRV c = CreateRecord();
    c.pPciConfig = nullptr;
    EXPECT_EQ(QV_E_INVALIDARG, InitServer_krv(&c));
    // The record is rebuilt so that one field at a time is null and a refusal can be put down to
    // that field.
    c = CreateRecord();
    c.pServerMemory = nullptr;
    EXPECT_EQ(QV_E_INVALIDARG, InitServer_krv(&c));
    EXPECT_EQ(QV_OK, DestroyServer_krv(nullptr));
    EXPECT_EQ(sizeof(TIV2Server_krv), CalcServerSize_krv(nullptr));
}

// The simulator flush hook, installed for one test.
using HookResult = decltype(pfnCModelFlushEngine(0u, 0u));
struct SimulatorHook {
    // A captureless lambda converts to the hook's function pointer type only if the return type
    // matches, which is why it is spelled out. The hook is process-wide, so the destructor clears
    // it even when an assertion ends the test early.
    SimulatorHook() { pfnCModelFlushEngine = [](uint32_t, uint32_t) -> HookResult { return 1; }; }
    ~SimulatorHook() { pfnCModelFlushEngine = nullptr; }
};

enum class Fault { CreateBlock, MapBlock, CteDumpQuery };

class ServerFault : public srvtest::ServiceTest, public ::testing::WithParamInterface<Fault> {};

// One fault is armed, creation is expected to fail with the matching code, and the reference count
// and allocations must be back where they were. A second creation on the same memory then has to
// succeed.
TEST_P(ServerFault, FailedCreationUnwindsEverything)
{
    Files files(true, true);
    BringUp(qvemu::ChipGen::TRB2);
    const size_t allocations = qvemu::LiveAllocations();
    const uint32_t refs = TIV2_HWM_ReferenceCount;
    // Held by pointer because only one case needs it. It stays installed until the test ends,
    // through the second creation too, and serves as the flag for the application id expected
    // there.
    std::unique_ptr<SimulatorHook> hook;
    QVRESULT expected = 0;
    switch (GetParam()) {
    case Fault::CreateBlock:
        // The two memory steps fail with different driver statuses, 0x80000002 and 0x80000008, and
        // both must surface as QV_E_OUTOFMEMORY.
        qvemu::FailEscapeStatus(6, 1, 0x80000002u);
        expected = QV_E_OUTOFMEMORY;
        break;
    case Fault::MapBlock:
        qvemu::FailEscapeStatus(8, 1, 0x80000008u);
        expected = QV_E_OUTOFMEMORY;
        break;
    case Fault::CteDumpQuery:
        hook.reset(new SimulatorHook);
        qvemu::FailPrivateEscape(22, qvemu::kAnyWord, 1, 0x80000003u);
        expected = QV_E_NOTSUPPORTED;
        break;
    }
    TIV2_CREATESERVER_KRV c = CreateRecord();
    Server()->DevicePreserved[1] = 0xABCD;
    EXPECT_EQ(expected, InitServer_krv(&c));

    // Nothing is left: no records, no pools, no process-wide hold, no GPU memory.
    EXPECT_EQ(refs, TIV2_HWM_ReferenceCount);
    EXPECT_EQ(allocations, qvemu::LiveAllocations());
    EXPECT_EQ(nullptr, Server()->pHWInfo);
    EXPECT_EQ(nullptr, Server()->pPatch);
    EXPECT_EQ(nullptr, Server()->Query.pPool);
    EXPECT_EQ(nullptr, Server()->pSignaturePool);
    EXPECT_EQ(nullptr, Server()->Ranges.pAcquireList);
    EXPECT_EQ(0xABCDu, Server()->DevicePreserved[1]);
    EXPECT_EQ(QV_OK, DestroyServer_krv(Server()));  // harmless on the cleared record

    // The same record creates cleanly afterwards.
    qvemu::ClearFaults();
    ASSERT_EQ(QV_OK, Create());
    // With the simulator hook installed the expected id is 37 * 0 = 0 despite the profile; in the
    // other two cases it is 37 * 1 = 37.
    EXPECT_EQ(kProfileAppId * (hook ? 0u : 1u), hwmGetAppId_krv(Server()));
    Destroy();
    EXPECT_EQ(allocations, qvemu::LiveAllocations());
}

INSTANTIATE_TEST_SUITE_P(Steps, ServerFault,
                         ::testing::Values(Fault::CreateBlock, Fault::MapBlock,
                                           Fault::CteDumpQuery),
                         [](const ::testing::TestParamInfo<Fault>& info) {
                             switch (info.param) {
                             case Fault::CreateBlock: return std::string("QueryPoolBlock");
                             case Fault::MapBlock: return std::string("QueryPoolMap");
                             default: return std::string("CteDumpQuery");
                             }
                         });

}  // namespace
