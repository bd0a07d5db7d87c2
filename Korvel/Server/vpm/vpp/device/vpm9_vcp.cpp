// The codec engine kick-off: a codec device's job record turned into the
// engine's command stream on one of the two codec engines, submitted and
// waited for.
#include "vpm9_vcp.h"

#include <cstdio>
#include <cstring>

#include "Korvel/Server/vpm/video/vpm_video_util.h"
#include "cm_api.h"
#include "cm_space.h"
#include "hwm_core.h"
#include "tiv2_cmdspace.h"
#include "tiv2_server.h"
#include "vpm9_fence.h"
#include "vpm9_memman.h"
#include "vpp_log.h"

namespace {

constexpr QVRESULT kInvalid = (QVRESULT)0x80000003u;
constexpr QVRESULT kRefused = (QVRESULT)0x80000008u;

// VideoSigMode bits.
constexpr uint32_t kSigDump = 1u << 1;
constexpr uint32_t kPerfDump = 1u << 6;
constexpr uint32_t kMbPerfDump = 1u << 12;
constexpr uint32_t kBandwidthDump = 1u << 13;

constexpr uint32_t kMbPerfType = 25;          // internal buffer of the macroblock counters
constexpr uint32_t kMbPerfOffset = 164;
constexpr uint32_t kMbPerfRegType = 26;
constexpr uint32_t kEncodeQueryType = 17;
constexpr uint32_t kSigType = 1;
constexpr uint32_t kTimeStampSlot = 224;      // fence slot 7 of the bandwidth dump
constexpr uint32_t kMemRangeSplit = 10240;
constexpr uint32_t kSignatureJobWords = 256;
constexpr uint32_t kEncoderParamWords = 26;

bool Live(const MM_ALLOCATION_KRV* a) { return a && a->hAllocation != 0; }
uint32_t Chip(const TIV2Server_krv* s) { return s->pHWInfo ? s->pHWInfo->ChipId : 0u; }
uint32_t SigMode(const TIV2Server_krv* s) { return s->RegOptions.VOGDW_VIDEO_SIG_MODE; }

// Selectors that run through the AES step and the long control form.
bool DecodeFamily(uint32_t selector) { return selector <= 11 || (selector >= 13 && selector <= 16); }
bool MbPerfSelector(uint32_t selector)
{
    return selector == 3 || selector == 4 || selector == 10 || selector == 13;
}
bool Encoder(uint32_t selector)
{
    return selector >= VIDEO_TYPE_ENCODE_FIRST && selector <= VIDEO_TYPE_ENCODE_LAST;
}

// The selection and engine number of the server's current codec engine.
struct Engine {
    uint32_t selection;
    uint32_t number;
};
Engine CodecEngine(const TIV2Server_krv* s)
{
    return s->TestVideoGoQ7VD0OR1 == 1 ? Engine{4, 2} : Engine{2, 1};
}

// The selection the caller had, back on every exit.
class SelectionScope {
public:
    explicit SelectionScope(void* service) : service_(service), saved_(cmGetGPUSelection(service)) {}
    ~SelectionScope() { cmSetGPUSelection(service_, saved_); }
    SelectionScope(const SelectionScope&) = delete;
    SelectionScope& operator=(const SelectionScope&) = delete;

private:
    void* service_;
    uint32_t saved_;
};

// One address word: value = the allocation's address + valueOffset, patched
// for the kernel with the id, write flag and patch offset.
void Address(uint32_t** cursor, VPM9_MemMan_vsq* mm, MM_ALLOCATION_KRV* a, uint32_t valueOffset,
             MM_DRIVERID_KRV id, uint32_t write, uint32_t patchOffset, uint32_t engine)
{
    uint32_t* at = *cursor;
    *at = a->GpuAddress + valueOffset;
    mm->AddDmaPatch(at, a, id, write, patchOffset, 0, engine);
    *cursor = at + 1;
}

// A query with the allocation's address alone (patched at the offset).
void Query(uint32_t** cursor, VPM9_MemMan_vsq* mm, uint32_t a, uint32_t b,
           MM_ALLOCATION_KRV* alloc, MM_DRIVERID_KRV id, uint32_t offset, uint32_t engine)
{
    vpmi_VCP_send_query_command(cursor, a, b);
    Address(cursor, mm, alloc, 0, id, 1, offset, engine);
}

bool AesStep(const _VCP_Kickoff_Param* rec, uint32_t i)
{
    return rec->AesLength[i] != 0 && DecodeFamily(rec->CodecSelector);
}

bool EncodeQuery(VPM9_MemMan_vsq* mm, const _VCP_Kickoff_Param* rec, uint32_t i)
{
    return rec->CodecSelector == 134 && rec->RecordCount >= 2 && i == rec->RecordCount - 2 &&
           mm->GetAllocationSize(kEncodeQueryType) != 0;
}

// The words record i takes (steps a to g of its loop).
uint32_t RecordWords(VPM9_MemMan_vsq* mm, const _VCP_Kickoff_Param* rec, uint32_t i)
{
    uint32_t n = 2 + 3 + 4 + 2;   // register 5/6, kick-off, module words, fence
    if (rec->ModuleFlags[0] | rec->ModuleFlags[1] | rec->ModuleFlags[2]) n += 1;
    if (AesStep(rec, i)) {
        if (rec->AesMode) n += 17;
        n += (rec->CodecSelector == VIDEO_TYPE_VP8 && rec->AesMode) ? 7 : 3;
    }
    if (EncodeQuery(mm, rec, i)) n += 2;
    if (rec->pInternal) n += 2;
    return n;
}

// Everything that could stop the job once words are written, checked first.
QVRESULT CheckJob(TIV2Server_krv* s, VPM9_MemMan_vsq* mm, const _VCP_Kickoff_Param* rec)
{
    const char* why = nullptr;
    const uint32_t sig = SigMode(s);
    if (rec->RecordCount > VCP_MAX_RECORDS)
        why = "more than 512 records";
    else if (!Live(rec->pMicrocode))
        why = "no microcode allocation";
    else if (rec->RecordCount && !Live(rec->pCommandRecords))
        why = "no command-record allocation";
    else if ((sig & kPerfDump) && !Live(rec->pPerformance))
        why = "performance dump without a performance allocation";
    else if ((sig & kBandwidthDump) && !Live(rec->pTimeStampFence))
        why = "bandwidth dump without a time-stamp fence allocation";
    else if ((sig & kMbPerfDump) && MbPerfSelector(rec->CodecSelector) && !Live(rec->pInternal))
        why = "macroblock dump without an internal buffer allocation";
    else if (rec->pInternal && !Live(rec->pInternal))
        why = "a dead internal buffer allocation";
    else if (rec->pInternal && rec->pInternal->Size < VCP_STATUS_BYTES)
        why = "an internal buffer allocation without room for the engine status";
    else if (rec->SurfaceCount > VCP_MAX_SURFACES)
        why = "more surface slots than the job has";
    if (!why) {
        for (uint32_t i = 0; i < rec->RecordCount && !why; ++i) {
            if (EncodeQuery(mm, rec, i) && !Live(rec->pInternal)) why = "encoder query without an internal buffer";
            if (RecordWords(mm, rec, i) >= VCP_RECORD_MAX_WORDS) why = "a record of 50 words or more";
        }
    }
    if (!why) return QV_OK;
    PrintLog("vpmi_KickOffVcp: job refused: %s\n", why);
    return kRefused;
}

// Internal fence of type 1, value 0.
void CommandFence(TIV2Server_krv* s, uint32_t** cursor)
{
    vpmi9_SendInternalFence(s, cursor, VPM9_FENCE_VCP_CMD, 0);
}

uint32_t ControlWord(const _VCP_Kickoff_Param* rec, uint32_t base)
{
    return base | (rec->ControlFlag ? 0x10u : 0u) | (DecodeFamily(rec->CodecSelector) ? 0x1000u : 0u);
}

// The performance query pair: register 1, query (18, 7) at the offset, fence.
void PerformanceQuery(TIV2Server_krv* s, VPM9_MemMan_vsq* mm, _VCP_Kickoff_Param* rec,
                      uint32_t** cursor, uint32_t offset, uint32_t engine)
{
    vpmi_VCP_set_one_register(cursor, 1, 1);
    *(*cursor)++ = 0;
    Query(cursor, mm, 18, 7, rec->pPerformance, VPM9_DRIVERID_STATUS, offset, engine);
    CommandFence(s, cursor);
}

void MbCounter(VPM9_MemMan_vsq* mm, _VCP_Kickoff_Param* rec, uint32_t** cursor, uint32_t engine)
{
    const uint32_t offset = mm->GetAllocationOffset(kMbPerfType, 0) + kMbPerfOffset;
    *(*cursor)++ = VCP_CMD_MB_COUNTER;
    Address(cursor, mm, rec->pInternal, offset, VPM9_DRIVERID_INTERNAL, 1, offset, engine);
}

void AesRegisters(uint32_t** cursor, const _VCP_Kickoff_Param* rec, uint32_t i)
{
    static const uint8_t kZero[16] = {};
    vpmi_VCP_set_one_register(cursor, 32, 16);
    uint8_t block[64] = {};
    const uint8_t* v1 = rec->AesMode == 2 ? kZero : rec->pAesValue[0];
    const uint8_t* parts[3] = {v1, rec->pAesValue[1], rec->pAesValue[2]};
    for (uint32_t k = 0; k < 3; ++k)
        if (parts[k]) std::memcpy(block + 16u * k, parts[k], 16);
    if (const uint8_t* counter = rec->pAesValue[3]) {
        std::memcpy(block + 48, counter, 8);
        uint64_t low = 0;
        for (uint32_t k = 0; k < 8; ++k) low = low << 8 | counter[8 + k];
        low += (rec->DataOffset[i] >> 4) & 0x0FFFFFFEu;
        for (uint32_t k = 0; k < 8; ++k) block[63 - k] = (uint8_t)(low >> (8 * k));
    }
    std::memcpy(*cursor, block, sizeof block);
    *cursor += 16;
}

// The job's surfaces: one address word per slot, patched to its allocation
// (0 and no patch for an empty slot).
void SurfaceWords(uint32_t** cursor, VPM9_MemMan_vsq* mm, const _VCP_Kickoff_Param* rec,
                  uint32_t engine)
{
    vpmi_VCP_set_one_register(cursor, VCP_REG_SURFACES, rec->SurfaceCount);
    for (uint32_t k = 0; k < rec->SurfaceCount; ++k) {
        MM_ALLOCATION_KRV* a = rec->pSurfaces[k];
        if (!Live(a)) {
            *(*cursor)++ = 0;
            continue;
        }
        Address(cursor, mm, a, rec->SurfaceOffset[k], VPM9_DRIVERID_SURFACE, rec->SurfaceWrite[k] ? 1u : 0u,
                rec->SurfaceOffset[k], engine);
    }
}

}  // namespace

extern "C" {

void vpmi_VCP_set_one_register(uint32_t** cursor, uint32_t reg, uint32_t count)
{
    *(*cursor)++ = VCP_CMD_SET_REGISTERS | (reg & 0xFFu) << 16 | (count & 0x7Fu);
}

void vpmi_VCP_send_query_command(uint32_t** cursor, uint32_t a, uint32_t b)
{
    *(*cursor)++ = VCP_CMD_QUERY | (a & 0xFFu) << 16 | (b & 0x1FFFu);
}

void vpmi_VCP_module_ext(uint32_t** cursor, uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4,
                         uint32_t p5, uint32_t p6)
{
    *(*cursor)++ = VCP_CMD_MODULE | (p6 & 3u) << 26 | (p5 & 1u) << 19 | (p4 & 1u) << 18 |
                   (p3 & 1u) << 17 | (p1 & 1u) << 16 | (p2 & 1u) << 15;
}

QVRESULT vpmi_VCP_cmd_kickoff(TIV2Server_krv* server, VPM9_MemMan_vsq* mm,
                              _VCP_Kickoff_Param* rec, uint32_t** cursor, uint32_t i)
{
    if (!server || !mm || !rec || !cursor || !*cursor || i >= VCP_MAX_RECORDS) return kInvalid;
    const uint32_t engine = CodecEngine(server).number;
    uint32_t* w = *cursor;
    w[0] = VCP_CMD_KICKOFF | ((rec->pMicrocode->GpuAddress + rec->ProgramOffset) >> 8) << 4;
    mm->AddDmaPatch(w, rec->pMicrocode, VPM9_DRIVERID_MICROCODE, 0, rec->ProgramOffset, 0, engine);
    w[1] = rec->pCommandRecords->GpuAddress + rec->RecordOffset[i];
    mm->AddDmaPatch(w, rec->pCommandRecords, VPM9_DRIVERID_RECORD,
                    rec->CodecSelector == VIDEO_TYPE_VC1 ? 1u : 0u, rec->RecordOffset[i], 1, engine);
    w[2] = 0;
    *cursor = w + 3;
    return QV_OK;
}

QVRESULT vpmi_KickOffVcp_setAesCmd(uint32_t** cursor, VPM9_MemMan_vsq* mm,
                                   _VCP_Kickoff_Param* rec, uint32_t i, TIV2Server_krv* server)
{
    if (!server || !mm || !rec || !cursor || !*cursor || i >= VCP_MAX_RECORDS) return kInvalid;
    const uint32_t engine = CodecEngine(server).number;
    if (rec->AesLength[i] < VCP_AES_MIN_LENGTH) rec->AesLength[i] = VCP_AES_MIN_LENGTH;
    const uint32_t length = rec->AesLength[i];
    const uint32_t data = rec->DataOffset[i];
    const uint32_t sub = (rec->AesSubMode == 1 ? 4u : 0u) | (rec->AesSubMode == 2 ? 8u : 0u);
    MM_ALLOCATION_KRV* source = rec->pAesSource;
    auto sourceWord = [&]() {
        if (Live(source)) {
            Address(cursor, mm, source, data, VPM9_DRIVERID_AES, 0, data, engine);
        } else {
            *(*cursor)++ = 0;
        }
    };
    if (rec->CodecSelector == VIDEO_TYPE_VP8 && rec->AesMode) {
        const uint32_t at = mm->GetAllocationOffset(23, 0) + data;
        *(*cursor)++ = VCP_CMD_AES_VP8 | (rec->AesMode & 3u);
        sourceWord();
        *(*cursor)++ = length;
        if (Live(rec->pInternal))
            Address(cursor, mm, rec->pInternal, at, VPM9_DRIVERID_INTERNAL, 0, at, engine);
        else
            *(*cursor)++ = 0;
        *(*cursor)++ = VCP_CMD_AES | sub;
        if (Live(rec->pInternal))
            Address(cursor, mm, rec->pInternal, at, VPM9_DRIVERID_INTERNAL, 0, at, engine);
        else
            *(*cursor)++ = 0;
        *(*cursor)++ = length;
        return QV_OK;
    }
    *(*cursor)++ = VCP_CMD_AES | sub | (rec->AesMode & 3u);
    sourceWord();
    *(*cursor)++ = length;
    return QV_OK;
}

QVRESULT vpmi_VCP_module_ext_dbg_info(TIV2Server_krv*, VPM9_MemMan_vsq*, _VCP_Kickoff_Param*,
                                      uint32_t**, VideoDriverToVCP*)
{
    return QV_OK;  // only with a hardware simulator's hook, which this build never installs
}

QVRESULT vpmi_VCP_CTE_compare(TIV2Server_krv*, VPM9_MemMan_vsq*, _VCP_Kickoff_Param*)
{
    return QV_OK;  // as above
}

QVRESULT vpmi_KickOffVcp(TIV2Server_krv* server, VPM9_MemMan_vsq* mm, _VCP_Kickoff_Param* rec)
{
    if (!server || !server->hCmdManager || !mm || !rec) return kInvalid;
    const QVRESULT check = CheckJob(server, mm, rec);
    if (check != QV_OK) return check;
    const uint32_t sig = SigMode(server);
    const uint32_t n = rec->RecordCount;
    const uint32_t selector = rec->CodecSelector;
    const uint32_t chip = Chip(server);
    const bool mbPerf = (sig & kMbPerfDump) && MbPerfSelector(selector);

    // 1-3: the bandwidth stamp, the 3D engine drained, the codec engine chosen.
    if (sig & kBandwidthDump) {
        rec->TimeStampCounter += 1;
        BeginBridgeTimeStamp_video(server, 0, 0, nullptr, rec->TimeStampCounter,
                                   rec->pTimeStampFence, kTimeStampSlot);
    }
    vpmi9_ForceFlush3D(server, nullptr);
    const Engine engine = CodecEngine(server);
    SelectionScope selection(server->hCmdManager);
    cmSetGPUSelection(server->hCmdManager, engine.selection);

    // 4: one reservation for the whole job.
    uint32_t* start = nullptr;
    CMARG_GETSPACE space = {};
    space.Reserved = engine.number;
    space.NumWords = VCP_JOB_BASE_WORDS + (uint64_t)VCP_RECORD_MAX_WORDS * n;
    space.NumWords += 1 + rec->SurfaceCount;
    space.NumAllocations = 16 + rec->SurfaceCount;
    space.NumPatches = 16 + 8 * n + rec->SurfaceCount;
    space.ppWritePointer = &start;
    space.Flags = server->ContentTag;
    if (cmGetSpace(server->hCmdManager, &space) < 0 || !start) {
        PrintLog("vpmi_KickOffVcp: no command space\n");
        return kRefused;
    }
    uint32_t* cursor = start;

    // 5-7: waits, buffer patches, counters.
    if (sig & kBandwidthDump)
        vpmi9_WaitExternalFence(server, mm, &cursor, VPM9_FENCE_BRIDGE, rec->TimeStampCounter,
                                rec->pTimeStampFence);
    mm->FillBufPatch(&cursor, 1, engine.number);
    if (mbPerf) MbCounter(mm, rec, &cursor, engine.number);
    if (sig & kPerfDump) PerformanceQuery(server, mm, rec, &cursor, rec->PerformanceOffset, engine.number);
    if (mbPerf) {
        MbCounter(mm, rec, &cursor, engine.number);
        CommandFence(server, &cursor);
    }

    // 8-14: control registers and the job's fixed registers.
    vpmi_VCP_set_one_register(&cursor, 0, 3);
    *cursor++ = server->EnableTimeOutReset << 31 | (server->HwHangResetCnt & 0xF00000u) | 0x200FFFFFu;
    *cursor++ = rec->MemRangeCheck << 7;
    *cursor++ = ControlWord(rec, 0x2BC4u);
    if (chip == 23) {
        vpmi_VCP_set_one_register(&cursor, 3, 1);
        *cursor++ = selector;
    }
    if (rec->MemRangeCheck && Live(rec->pInternal)) {
        vpmi_VCP_set_one_register(&cursor, 4, 2);
        if (server->RegOptions.VOGDW_Enable_MemRange_Check & 4u) {
            Address(&cursor, mm, rec->pInternal, kMemRangeSplit, VPM9_DRIVERID_INTERNAL, 1,
                    kMemRangeSplit, engine.number);
            *cursor++ = kMemRangeSplit;
        } else {
            Address(&cursor, mm, rec->pInternal, 0, VPM9_DRIVERID_INTERNAL, 1, 0, engine.number);
            *cursor++ = (uint32_t)rec->pInternal->Size;
        }
    }
    if (mbPerf) {
        const uint32_t offset = mm->GetAllocationOffset(kMbPerfRegType, 0);
        vpmi_VCP_set_one_register(&cursor, 7, 1);
        uint32_t* at = cursor;
        *cursor++ = ((rec->pInternal->GpuAddress + offset) & ~63u) | 1u;
        mm->AddDmaPatch(at, rec->pInternal, VPM9_DRIVERID_INTERNAL, 1, offset + 1, 0, engine.number);
    }
    if (chip == 23) {
        vpmi_VCP_set_one_register(&cursor, 9, 1);
        *cursor++ = rec->Register9 & 0xFFFFu;
    }
    if (Encoder(selector) && rec->pEncoderParams) {
        vpmi_VCP_set_one_register(&cursor, 64, kEncoderParamWords);
        std::memcpy(cursor, rec->pEncoderParams, kEncoderParamWords * 4u);
        cursor += kEncoderParamWords;
    }
    if (rec->SurfaceCount) SurfaceWords(&cursor, mm, rec, engine.number);
    vpmi9_SendInternalFence(server, &cursor, VPM9_FENCE_VCP_JOB, 0);

    // 15: the records.
    for (uint32_t i = 0; i < n; ++i) {
        vpmi_VCP_set_one_register(&cursor, chip == 22 ? 5u : 6u, 1);
        const uint32_t room = rec->pInternal ? (uint32_t)(rec->pInternal->Size & ~31ull) : 0u;
        if (room) {
            uint32_t* at = cursor;
            *cursor++ = chip == 22 ? room : 0u;
            mm->AddDmaPatch(at, rec->pInternal, VPM9_DRIVERID_WHOLE, 1, 0, 0, engine.number);
        } else {
            *cursor++ = 0;
        }
        if (AesStep(rec, i)) {
            if (rec->AesMode) AesRegisters(&cursor, rec, i);
            vpmi_KickOffVcp_setAesCmd(&cursor, mm, rec, i, server);
        }
        vpmi_VCP_cmd_kickoff(server, mm, rec, &cursor, i);
        *cursor++ = VCP_CMD_MODULE_TIMEOUT;
        *cursor++ = rec->Timeout[i];
        *cursor++ = VCP_CMD_MODULE;
        if (rec->ModuleFlags[0] | rec->ModuleFlags[1] | rec->ModuleFlags[2])
            *cursor++ = VCP_CMD_MODULE | (rec->ModuleFlags[0] & 1u) << 17 |
                        (rec->ModuleFlags[1] & 1u) << 18 | (rec->ModuleFlags[2] & 1u) << 19;
        if (EncodeQuery(mm, rec, i))
            Query(&cursor, mm, 33, 1, rec->pInternal, VPM9_DRIVERID_INTERNAL,
                  mm->GetAllocationOffset(kEncodeQueryType, 0), engine.number);
        if (rec->pInternal)
            Query(&cursor, mm, 18, 7, rec->pInternal, VPM9_DRIVERID_STATUS,
                  (uint32_t)rec->pInternal->Size - VCP_STATUS_BYTES, engine.number);
        CommandFence(server, &cursor);
    }

    // 16-22: the end of the job.
    if (mbPerf) {
        const uint32_t offset = mm->GetAllocationOffset(kMbPerfType, 0);
        *cursor++ = VCP_CMD_MB_COUNTER;
        Address(&cursor, mm, rec->pInternal, offset, VPM9_DRIVERID_INTERNAL, 1, offset, engine.number);
        CommandFence(server, &cursor);
    }
    vpmi_VCP_set_one_register(&cursor, 2, 1);
    *cursor++ = ControlWord(rec, 0xBC4u);
    *cursor++ = VCP_CMD_MODULE_END;
    *cursor++ = VCP_END_OF_JOB;
    if (sig & kBandwidthDump) {
        rec->TimeStampCounter += 1;
        vpmi9_SendExternalFence(server, mm, &cursor, VPM9_FENCE_BRIDGE, rec->TimeStampCounter,
                                rec->pTimeStampFence, engine.number);
    }
    if ((sig & kSigDump) && Live(rec->pSignature) && mm->GetAllocationSize(kSigType) != 0) {
        const bool decode = DecodeFamily(selector);
        Query(&cursor, mm, decode ? 25u : 27u, 2, rec->pSignature, VPM9_DRIVERID_STATUS,
              rec->SignatureOffset, engine.number);
    }
    if (sig & kPerfDump)
        PerformanceQuery(server, mm, rec, &cursor, rec->PerformanceOffset + 128u, engine.number);
    if (rec->pSyncTarget && vpmi_AllocationNeedSync(rec->pSyncTarget)) {
        vpmi_WaitAllocationAccessFinished(server, rec->pSyncTarget, rec->AccessMask);
        vpmi_InsertAllocationAccessFinishedPoint(server, &cursor, VPM9_FENCE_VCP_CMD,
                                                 rec->pSyncTarget, rec->AccessMask);
    }
    if (server->RegOptions.VOGDW_SignatureMode == 2) server->Pending3DSignature = 1;

    // 24-25: submitted, waited for; the bandwidth list written.
    tiv2ReleaseSpace(server, start, cursor);
    hwmWaitChipIdle_krv(server, 0);
    if (sig & kBandwidthDump) {
        EndBridgeTimeStamp_video(server, nullptr, rec->TimeStampCounter, rec->pTimeStampFence,
                                 kTimeStampSlot);
        DumpBridgeTimeStampList_video(server, rec->DumpName, (rec->TimeStampCounter - 2u) / 2u);
    }
    return QV_OK;
}

QVRESULT vpmi_VCP_Signature_dump(TIV2Server_krv* server, VPM9_MemMan_vsq* mm,
                                 _VCP_Kickoff_Param* rec)
{
    if (!server || !server->hCmdManager || !mm || !rec) return kInvalid;
    if (!Live(rec->pSignature)) return kRefused;
    const Engine engine = CodecEngine(server);
    SelectionScope selection(server->hCmdManager);
    cmSetGPUSelection(server->hCmdManager, engine.selection);
    uint32_t* start = tiv2GetSpace(server, kSignatureJobWords, 4, 4);
    if (!start) return kRefused;
    uint32_t* cursor = start;
    Query(&cursor, mm, DecodeFamily(rec->CodecSelector) ? 25u : 27u, 2, rec->pSignature,
          VPM9_DRIVERID_STATUS, rec->SignatureOffset, engine.number);
    tiv2ReleaseSpace(server, start, cursor);
    hwmWaitChipIdle_krv(server, 0);
    return QV_OK;
}

void DumpDMACmdBuffer(const uint32_t* end, const uint32_t* start)
{
    const char* path = GetDebugFilePath("DumpBuffer\\DMACmdBuffer.txt");
    if (!path) return;
    FILE* f = std::fopen(path, "ae");
    if (!f) return;
    std::fputs("\nDMACmdBuffer:", f);
    uint32_t k = 0;
    for (const uint32_t* p = start; p && end && p < end; ++p, ++k) {
        if (k % 4 == 0) std::fputc('\n', f);
        std::fprintf(f, "0x%08x ", *p);
    }
    std::fclose(f);
}

uint32_t NV12Size(uint32_t width, uint32_t height)
{
    const uint32_t rows = 16u * ((height + 15u) / 16u + ((height / 2u) + 15u) / 16u);
    const uint32_t w = (width + 15u) / 16u * 16u;
    return (w + 127u) / 128u * ((rows + 127u) / 128u) * 16384u;
}

}  // extern "C"
