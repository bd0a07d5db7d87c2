// Signatures: the GPU stores each unit's checksum registers into a
// signature-pool item after 3D work; the queued snapshots are written as
// rows of hexadecimal words.
#include <cstdio>
#include <cstring>
#include <string>

#include "cm_api.h"
#include "hwm_core.h"
#include "hwm_dumpfile.h"
#include "hwm_fence.h"
#include "hwm_pool.h"
#include "hwm_query.h"
#include "hwm_timestamp.h"
#include "hwm_waitstation.h"
#include "vog_format.h"
#include "utl_arraylist.h"

namespace {

// Ties one queued snapshot to its signature-pool item by block and item number. From the moment it
// is queued the entry owns that item, until hwmDumpSignature_krv returns it to the pool.
struct SigEntry {
    UTIL_ARRAY_LINK Link;
    uint32_t Block, Item;
};

constexpr uint32_t kNoStoreBlock = 29;  // the EU rows are never stored
// With one slice the spans of SIG_INFO_TABLE add up to exactly this: seven rows of 8 bytes and 24
// for the EU row. With more slices the last rows fall beyond it and are neither stored nor read.
constexpr uint32_t kRecordBytes = 80;   // the signature pool's item size

uint32_t Slices(const TIV2Server_krv* s)
{
    // A count of zero is taken as one, so a per-slice row still has one unit and the offsets are
    // those of a single slice.
    const uint32_t n = hwmSliceCount_krv(s);
    return n == 0 ? 1u : n;
}

uint32_t Units(const TIV2Server_krv* s, const HWM_SIG_INFO_KRV& row)
{
    return row.PerSlice ? Slices(s) : 1u;
}

// Rounds a row up to a multiple of 8 bytes. The EU row has 5 dwords, so one slice gives 20 bytes
// and a span of 24, while two slices give 40 and need no padding. hwmDumpSignature_krv pads its
// columns by the same rule, so the two must change together.
uint32_t SpanBytes(const TIV2Server_krv* s, const HWM_SIG_INFO_KRV& row)
{
    return (row.Dwords * 4u * Units(s, row) + 7u) & ~7u;
}

QVRESULT Refuse(const char* function, const char* what)
{
    OS_PRINT(1, "%s: %s\n", function, what);
    return QV_E_INVALIDARG;
}

}  // namespace

extern "C" {

// The row order fixes both the byte offsets in the pool item and the columns of the dump, so a row
// inserted in the middle moves everything after it. The last value is tested against the caller's
// mask: 1 matches all rows but VIDEO, because 2D carries 5.
const HWM_SIG_INFO_KRV SIG_INFO_TABLE[HWM_SIG_ROWS] = {
    {3, 72, 2, 0, "RU", 1},  {4, 9, 2, 0, "STO", 1},  {8, 20, 2, 1, "ZU", 1},
    {9, 32, 2, 1, "WBU", 1}, {29, 20, 5, 1, "EU", 1}, {10, 6, 2, 0, "SP", 1},
    {0, 124, 2, 0, "2D", 5}, {0, 25, 2, 0, "VIDEO", 2},
};

// The pool item and the list slot are both obtained before the first command is written, so a
// failure leaves the caller's cursor where it was.
QVRESULT hwmIssueSignature_krv(TIV2Server_krv* server, uint32_t mask, uint32_t** cursor)
{
    if (!server || !cursor || !*cursor) return Refuse(__func__, "no server or cursor");
    HWM_ALLOCPOOL_KRV* pool = server->pSignaturePool;
    uint32_t block = 0, item = 0, o = 0;
    MM_ALLOCATION_KRV* a = nullptr;
    QVRESULT r = pool ? hwmAllocPoolNew_krv(server, pool, &block, &item, MM_DRIVERID_TIMESTAMP_POOL)
                      : QV_E_OUTOFMEMORY;
    if (r == QV_OK) r = hwmAllocPoolGetAt_krv(server, pool, block, item, &a, &o);
    if (r != QV_OK || a == nullptr) {
        OS_PRINT(1, "hwmIssueSignature_krv: no signature-pool item\n");
        return r != QV_OK ? r : QV_E_OUTOFMEMORY;
    }
    if (server->TimeStamp.pSignatureList == nullptr)
        server->TimeStamp.pSignatureList = utlArrayListCreate(sizeof(SigEntry), HWM_TS_LIST_ROOM);
    void* list = server->TimeStamp.pSignatureList;
    const uint32_t index = list ? utlArrayListNew(list) : UTL_INDEX_NONE;
    if (index == UTL_INDEX_NONE) {
        // No entry will own the item, so it goes back to the pool here.
        hwmAllocPoolDelete_krv(server, pool, block, item);
        OS_PRINT(1, "hwmIssueSignature_krv: the signature list cannot grow\n");
        return QV_E_OUTOFMEMORY;
    }
    const HWM_CMD_EMIT_CTX_KRV ctx = hwmiEmitCtx_krv(server);
    uint32_t p = 0;
    for (const HWM_SIG_INFO_KRV& row : SIG_INFO_TABLE) {
        if ((mask & row.TypeMask) && row.Block != kNoStoreBlock && p + SpanBytes(server, row) <= kRecordBytes) {
            const HWM_CMD_ADDRREF_KRV ref = hwmiTimeStampPoolRef_krv(a, (uint64_t)o + p);
            // The dword count is encoded less one. For the RU row (block 3, register 72, 2 dwords)
            // the parts are 0xC00, 0x120 and 0x10000, which make 0x84010D21.
            const uint32_t header = 0x84000001u | (row.Block << 10) | (row.FirstRegister * 4u) |
                                    ((row.Dwords - 1u) << 16);
            hwmEmitRegStore_krv(&ctx, header, &ref, cursor);
        }
        // The offset also advances past rows that were not stored, which keeps each row at the
        // place where the dump looks for it. With two slices the EU row spans bytes 48 to 87, so
        // SP would begin at 88 and is left out.
        p += SpanBytes(server, row);
    }
    if (server->pHWInfo && server->pHWInfo->FlagBufferDisable == 0 && mask == 1) {
        HWM_SYNC_DIRECTINFO_KRV f2 = {0, 2}, f3 = {0, 3};
        hwmSendInternalFence_krv(server, &f2, cursor);
        hwmSendInternalFence_krv(server, &f3, cursor);
        hwmSendInternalWait_krv(server, &f2, 0, cursor);
        hwmSendInternalWait_krv(server, &f2, 4, cursor);
        hwmSendInternalWait_krv(server, &f3, 4, cursor);
    }
    SigEntry* e = (SigEntry*)utlArrayListGetAt(list, index);
    e->Block = block;
    e->Item = item;
    utlArrayListAdd(list, index, 1);
    return QV_OK;
}

QVRESULT hwmIssue3dSignature_krv(TIV2Server_krv* server, uint32_t** cursor)
{
    if (!server) return Refuse(__func__, "no server");
    // In mode 2 a call with no 3D work since the last signature and none pending succeeds without
    // writing anything. In the other modes these two flags are not consulted.
    if (server->RegOptions.VOGDW_SignatureMode == 2) {
        if (!server->TimeStamp.Work3DSinceSignature && !server->Pending3DSignature) return QV_OK;
        server->TimeStamp.Work3DSinceSignature = 0;
        server->Pending3DSignature = 0;
    }
    if (cursor) {
        if (!*cursor) return Refuse(__func__, "no cursor");
        hwmFlushPipe_krv(server, cursor);
        return hwmIssueSignature_krv(server, 1, cursor);
    }
    // The content flag stays set for as long as the reservation lasts and must be cleared on
    // failure too, so this branch has a single exit.
    ContentFlagSet(server, 1);
    HwmiSpace_krv space(server);
    QVRESULT r = space.Open(nullptr, HWM_SIG_RESERVE, 1, 8);
    if (r == QV_OK) {
        uint32_t* start = *space.Cursor();
        hwmFlushPipe_krv(server, space.Cursor());
        r = hwmIssueSignature_krv(server, 1, space.Cursor());
        if (r != QV_OK) *space.Cursor() = start;  // nothing but the drain: give it back
        space.Close();
    } else {
        OS_PRINT(1, "hwmIssue3dSignature_krv: no command space\n");
    }
    ContentFlagSet(server, 0);
    return r;
}

QVRESULT hwmDumpSignature_krv(TIV2Server_krv* server)
{
    if (!server) return Refuse(__func__, "no server");
    void* list = server->TimeStamp.pSignatureList;
    if (list == nullptr) return QV_OK;
    // Stores still waiting in the command buffer have to be submitted before their items are read.
    if (server->hCmdManager) cmFlush(server->hCmdManager, 0);
    std::string path;
    // Without a path no text is written, but the loop below still returns the pool items and the
    // list is still destroyed.
    const bool ok = hwmiDumpPath_krv(server, HWM_SIG_FILE, 0, &path) == QV_OK;
    const uint32_t slices = Slices(server);
    std::string head = "Num,";
    uint32_t columns = 0;
    for (const HWM_SIG_INFO_KRV& row : SIG_INFO_TABLE) {
        uint32_t n = 0;
        const uint32_t units = Units(server, row);
        for (uint32_t u = 0; u < units; ++u) {
            for (uint32_t d = 0; d < row.Dwords; ++d, ++n) {
                // The unit number is added only when there are several slices: two give
                // ZU0,ZU0,ZU1,ZU1 and one gives ZU,ZU.
                if (row.Block == kNoStoreBlock) head.append("PADDING,");
                else if (row.PerSlice && slices > 1) head.append(row.Name).append(std::to_string(u)).append(",");
                else head.append(row.Name).append(",");
            }
        }
        if (n & 1u) {
            head.append("PADDING,");
            ++n;
        }
        columns += n;
    }
    head.append("\r\n");
    if (ok) hwmiDumpText_krv(path.c_str(), head, 1);
    uint32_t index = utlArrayListGetHead(list);
    for (uint32_t k = 0, count = utlArrayListGetCount(list); k < count; ++k) {
        const SigEntry* e = (const SigEntry*)utlArrayListGetAt(list, index);
        void* cpu = nullptr;
        if (ok && hwmAllocPoolGetData_krv(server, server->pSignaturePool, e->Block, e->Item, &cpu) == QV_OK &&
            cpu) {
            const uint32_t* d = (const uint32_t*)cpu;
            std::string text = std::to_string(k) + ",";
            char word[16];
            for (uint32_t c = 0; c < columns; ++c) {
                // Columns beyond the 80 bytes of the item print as zero instead of being read. Two
                // slices make 28 columns, and those from 20 on lie outside.
                std::snprintf(word, sizeof(word), "0x%08x,", c * 4u < kRecordBytes ? d[c] : 0u);
                text.append(word);
            }
            text.append("\r\n");
            hwmiDumpText_krv(path.c_str(), text, 0);
            hwmAllocPoolReleaseData_krv(server, server->pSignaturePool, e->Block, e->Item, &cpu);
        }
        // This runs whether or not the item could be read, and after its mapping has been
        // released.
        hwmAllocPoolDelete_krv(server, server->pSignaturePool, e->Block, e->Item);
        index = utlArrayListGetNext(list, index);
    }
    utlArrayListDestroy(list);
    server->TimeStamp.pSignatureList = nullptr;
    return QV_OK;
}

}  // extern "C"
