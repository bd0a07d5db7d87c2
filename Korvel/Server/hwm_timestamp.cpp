// Bridge time stamps: the GPU stores its time stamp and counter registers
// into a counter-pool item before and after a piece of work; the queued
// records are written as rows of differences.
#include "hwm_timestamp.h"

#include <cinttypes>
#include <cstdio>
#include <cstdarg>
#include <cstring>
#include <string>

#include "cm_api.h"
#include "hwm_core.h"
#include "hwm_dumpfile.h"
#include "hwm_fence.h"
#include "hwm_pool.h"
#include "hwm_query.h"
#include "hwm_waitstation.h"
#include "vog_format.h"
#include "utl_arraylist.h"

namespace {

// Holds what the dump needs to know about a finished record, copied from the open-record state
// when the record ends. The entry owns its counter-pool item until a dump or
// hwmDestroyTimeStampList_krv returns it.
struct TsEntry {
    UTIL_ARRAY_LINK Link;
    uint32_t Block, Item, Frame, Draw, Type, Primitives;
    uint8_t Ids[3];
};

QVRESULT Refuse(const char* function, const char* what)
{
    OS_PRINT(1, "%s: %s\n", function, what);
    return QV_E_INVALIDARG;
}

uint32_t Chip(const TIV2Server_krv* s) { return s->pHWInfo ? s->pHWInfo->ChipId : 0u; }

// The fences of types 2 and 3 and the waits for them (units 0 and 4, unit 4).
void FencesAndWaits(TIV2Server_krv* s, uint32_t** c, const HWM_CMD_EMIT_CTX_KRV* ctx,
                    const MM_ALLOCATION_KRV* a, uint32_t stampAt, uint32_t countersAt)
{
    // Each register store is followed by its own fence, type 2 after the time stamp and type 3
    // after the counters. The waits come last, so both stores are already in the stream when the
    // first wait is.
    HWM_CMD_ADDRREF_KRV ref = hwmiTimeStampPoolRef_krv(a, stampAt);
    hwmEmitRegStore_krv(ctx, hwmTimeStampStoreHeader_krv(Chip(s)), &ref, c);
    HWM_SYNC_DIRECTINFO_KRV f2 = {0, 2};
    hwmSendInternalFence_krv(s, &f2, c);
    ref = hwmiTimeStampPoolRef_krv(a, countersAt);
    hwmEmitRegStore_krv(ctx, HWM_REGSTORE_COUNTERS, &ref, c);
    HWM_SYNC_DIRECTINFO_KRV f3 = {0, 3};
    hwmSendInternalFence_krv(s, &f3, c);
    hwmSendInternalWait_krv(s, &f2, 0, c);
    hwmSendInternalWait_krv(s, &f2, 4, c);
    hwmSendInternalWait_krv(s, &f3, 4, c);
}

// Stores a marker at byte offset `at` of the allocation. The begin marker lies at byte 248 of a
// record and the end marker at 256, which the dumps read as dwords 62 and 64.
void Marker(uint32_t** c, const HWM_CMD_EMIT_CTX_KRV* ctx, const MM_ALLOCATION_KRV* a,
            uint32_t at)
{
    const HWM_CMD_ADDRREF_KRV ref = hwmiTimeStampPoolRef_krv(a, at);
    hwmEmitTimeStampMarker_krv(ctx, &ref, c);
}

// Takes and clears a pool item and writes the beginning of a record; the
// open-record state is set. 0, or the pool's failure (nothing written).
QVRESULT BeginRecord(TIV2Server_krv* s, uint32_t type, uint32_t count, uint32_t** c,
                     const HWM_CMD_EMIT_CTX_KRV* ctx, uint32_t groupValue)
{
    // The record has two halves of 256 bytes. The begin half has the time-stamp store at 0, the
    // counters at 128 and the marker at 248. EndRecord puts its marker at 256, the time-stamp
    // store at 264 and the counters at 392, so both stores lie 264 bytes, or 66 dwords, after
    // their begin. That distance is the span given to AppendDifference.
    if (s->pCounterPool == nullptr) return QV_E_OUTOFMEMORY;
    uint32_t block = 0, item = 0;
    // A begin while a record is open (its end never came) starts that
    // record again in its own pool item rather than taking another one.
    HWM_TIMESTAMP_STATE_KRV& open = s->TimeStamp;
    QVRESULT r = QV_OK;
    if (open.Open) {
        block = open.OpenBlock;
        item = open.OpenItem;
        // Cleared before anything can fail, so a restart that fails leaves no open record pointing
        // at an item that has been given back.
        open.Open = 0;
    } else {
        r = hwmAllocPoolNew_krv(s, s->pCounterPool, &block, &item, MM_DRIVERID_TIMESTAMP_POOL);
    }
    MM_ALLOCATION_KRV* a = nullptr;
    uint32_t o = 0;
    if (r == QV_OK) r = hwmAllocPoolGetAt_krv(s, s->pCounterPool, block, item, &a, &o);
    void* cpu = nullptr;
    // The item is mapped before the first command is written, which is what lets a failure leave
    // the cursor untouched.
    if (r == QV_OK && a != nullptr) r = hwmAllocPoolGetData_krv(s, s->pCounterPool, block, item, &cpu);
    if (r != QV_OK || a == nullptr || cpu == nullptr) {
        if (r == QV_OK || a != nullptr) hwmAllocPoolDelete_krv(s, s->pCounterPool, block, item);
        OS_PRINT(1, "BeginBridgeTimeStamp: no counter-pool item\n");
        return r != QV_OK ? r : QV_E_OUTOFMEMORY;
    }
    hwmEncodeMaskedWrite1_krv(0, 0, groupValue, 0xEu, c);
    // Dwords that no store fills then read as zero in both halves and give a difference of zero.
    std::memset(cpu, 0, HWM_TS_RECORD_BYTES);
    hwmAllocPoolReleaseData_krv(s, s->pCounterPool, block, item, &cpu);
    hwmFlushPipe_krv(s, c);
    // The marker comes after the stores here and before them in EndRecord, so the interval between
    // the two markers does not include the stores of either side.
    FencesAndWaits(s, c, ctx, a, o, o + 128u);
    Marker(c, ctx, a, o + 248u);

    HWM_TIMESTAMP_STATE_KRV& t = s->TimeStamp;
    // The frame, draw and id values are copied now because the dump must show them as they were at
    // the begin, even if the live ones change before the end. The triangle count is worked out
    // here too, while the raw count is at hand.
    t.Open = 1;
    t.OpenBlock = block;
    t.OpenItem = item;
    t.OpenFrame = t.FrameCounter;
    t.OpenDraw = t.DrawCounter;
    t.OpenType = type;
    t.OpenPrimitives = CalculateTriangleCnt(type, count);
    std::memcpy(t.OpenIds, t.Ids, sizeof(t.OpenIds));
    return QV_OK;
}

// Writes the end of the open record and queues it. 0x80000008 with no open
// record (nothing written), 0x80000002 when the queue cannot grow.
QVRESULT EndRecord(TIV2Server_krv* s, uint32_t** c, const HWM_CMD_EMIT_CTX_KRV* ctx)
{
    HWM_TIMESTAMP_STATE_KRV& t = s->TimeStamp;
    MM_ALLOCATION_KRV* a = nullptr;
    uint32_t o = 0;
    if (!t.Open || s->pCounterPool == nullptr ||
        hwmAllocPoolGetAt_krv(s, s->pCounterPool, t.OpenBlock, t.OpenItem, &a, &o) != QV_OK ||
        a == nullptr)
        return Refuse("EndBridgeTimeStamp", "no open record");
    // Moves on to the end half of the record.
    o += 256u;
    hwmFlushPipe_krv(s, c);
    Marker(c, ctx, a, o);
    FencesAndWaits(s, c, ctx, a, o + 8u, o + 136u);
    // The record is closed before the queue is touched, so it does not stay open when the list
    // cannot grow.
    t.Open = 0;
    if (t.pTimeStampList == nullptr)
        t.pTimeStampList = utlArrayListCreate(sizeof(TsEntry), HWM_TS_LIST_ROOM);
    const uint32_t index =
        t.pTimeStampList ? utlArrayListNew(t.pTimeStampList) : UTL_INDEX_NONE;
    if (index == UTL_INDEX_NONE) {
        hwmAllocPoolDelete_krv(s, s->pCounterPool, t.OpenBlock, t.OpenItem);
        OS_PRINT(1, "EndBridgeTimeStamp: the time-stamp list cannot grow\n");
        return QV_E_OUTOFMEMORY;
    }
    // The slot is filled from the open-record state before it is added to the list, as the dumps
    // take each listed entry to be complete.
    TsEntry* e = (TsEntry*)utlArrayListGetAt(t.pTimeStampList, index);
    e->Block = t.OpenBlock;
    e->Item = t.OpenItem;
    e->Frame = t.OpenFrame;
    e->Draw = t.OpenDraw;
    e->Type = t.OpenType;
    e->Primitives = t.OpenPrimitives;
    std::memcpy(e->Ids, t.OpenIds, sizeof(e->Ids));
    utlArrayListAdd(t.pTimeStampList, index, 1);
    // Only a record that was queued uses up a draw number, so a failed end leaves no gap in the
    // numbering.
    t.DrawCounter += 1;
    return QV_OK;
}

// Joins two dwords, low one first. The position is a dword index, not a byte offset.
uint64_t U64(const uint32_t* d, uint32_t at) { return (uint64_t)d[at] | ((uint64_t)d[at + 1] << 32); }

void AppendF(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendF(std::string& out, const char* format, ...)
{
    // A piece of text is limited to 255 characters and the rest is cut off. A formatting error
    // appends nothing.
    char text[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (n > 0) out.append(text, (size_t)n < sizeof(text) ? (size_t)n : sizeof(text) - 1);
}

// The end-minus-begin difference of a counter at dword `begin` and
// `begin + span`; 0 when either lies outside the record.
void AppendDifference(std::string& out, const uint32_t* d, uint32_t width, uint32_t begin,
                      uint32_t span, uint64_t* sum)
{
    // The subtraction is unsigned in the counter's own width, so a counter that wrapped once still
    // gives the right distance: 0xFFFFFFF0 to 0x10 is 0x20. The bounds test looks at the end
    // position alone, which is enough because the begin lies before it.
    uint64_t v = 0;
    if (begin + span + width <= HWM_TS_RECORD_DWORDS)
        v = width == 2 ? U64(d, begin + span) - U64(d, begin) : (uint32_t)(d[begin + span] - d[begin]);
    // With a sum the value is added and no column is written, which lets AppendCounters fold
    // several slices into one column.
    if (sum) {
        *sum += v;
        return;
    }
    if (width == 2) AppendF(out, "%" PRId64 ",", (int64_t)v);
    else AppendF(out, "%d,", (int32_t)(uint32_t)v);
}

void AppendCounterNames(std::string& out, uint32_t eclkGroup, uint32_t sliceGroup)
{
    // Both maps end at a row whose width is 0. The order here, first the ECLK rows of one group
    // and then the slice rows of the other, must match AppendCounters or the names stand over the
    // wrong columns.
    for (const HWM_COUNTER_MAP_ROW_KRV* r = ECLK_COUNTER_MAP; r->Width; ++r)
        if (r->Group == eclkGroup) out.append(r->Name).append(",");
    for (const HWM_COUNTER_MAP_ROW_KRV* r = SLICE_COUNTER_MAP; r->Width; ++r)
        if (r->Group == sliceGroup) out.append(r->Name).append(",");
    out.append("\r\n");
}

void AppendCounters(std::string& out, const TIV2Server_krv* s, const uint32_t* d,
                    uint32_t eclkGroup, uint32_t sliceGroup)
{
    for (const HWM_COUNTER_MAP_ROW_KRV* r = ECLK_COUNTER_MAP; r->Width; ++r)
        if (r->Group == eclkGroup) AppendDifference(out, d, r->Width, r->Index, 66u, nullptr);
    const uint32_t slices = hwmSliceCount_krv(s);
    // A shift by 32 is undefined in C++, so 32 or more slices take the full mask directly. Four
    // slices give 0xF, which the option then narrows to the enabled ones.
    const uint32_t mask = s->RegOptions.VOGDW_SliceEnableMask &
                          (slices >= 32 ? 0xFFFFFFFFu : (1u << slices) - 1u);
    for (const HWM_COUNTER_MAP_ROW_KRV* r = SLICE_COUNTER_MAP; r->Width; ++r) {
        if (r->Group != sliceGroup) continue;
        uint64_t sum = 0;
        // The slice counters start at dword 32, the byte offset 128 of the counter store, with 22
        // dwords for each slice. Index 3 of slice 2 is read at 32 + 3 + 44 = 79 and again at 145.
        // A slice that is masked out adds nothing, but the column is still written.
        for (uint32_t sl = 0; sl < slices && sl < 32; ++sl)
            if (mask & (1u << sl)) AppendDifference(out, d, r->Width, 32u + r->Index + 22u * sl, 66u, &sum);
        if (r->Width == 2) AppendF(out, "%" PRId64 ",", (int64_t)sum);
        else AppendF(out, "%d,", (int32_t)(uint32_t)sum);
    }
    out.append("\r\n");
}

// A type beyond the table prints as "?" instead of indexing past its end.
const char* TypeName(uint32_t type) { return type < HWM_TS_TYPE_COUNT ? BridgeTimeStamp_type[type] : "?"; }

// Writes every queued record (a header before those `header` selects) to
// `path`; the pool items are returned and the list destroyed.
template <typename Head, typename Row>
void WriteRecords(TIV2Server_krv* s, const char* path, Head header, Row row)
{
    // The list must exist, and both dump functions return early when it is null. `header` and
    // `row` only build text, while the mapping, the file and the cleanup are handled here.
    void* list = s->TimeStamp.pTimeStampList;
    uint32_t index = utlArrayListGetHead(list);
    for (uint32_t k = 0, n = utlArrayListGetCount(list); k < n; ++k) {
        const TsEntry* e = (const TsEntry*)utlArrayListGetAt(list, index);
        void* cpu = nullptr;
        // A record that cannot be read is left out of the file, yet it still uses up its number k
        // and its item is returned below.
        if (hwmAllocPoolGetData_krv(s, s->pCounterPool, e->Block, e->Item, &cpu) == QV_OK && cpu) {
            const uint32_t* d = (const uint32_t*)cpu;
            std::string head;
            if (header(e, k, &head)) hwmiDumpText_krv(path, head, 1);
            std::string text;
            row(e, k, d, &text);
            hwmiDumpText_krv(path, text, 0);
            hwmAllocPoolReleaseData_krv(s, s->pCounterPool, e->Block, e->Item, &cpu);
        }
        hwmAllocPoolDelete_krv(s, s->pCounterPool, e->Block, e->Item);
        index = utlArrayListGetNext(list, index);
    }
    utlArrayListDestroy(list);
    s->TimeStamp.pTimeStampList = nullptr;
}

// The dumps call this before reading, so that stores still in the command buffer are submitted.
void Submit(TIV2Server_krv* s)
{
    if (s->hCmdManager) cmFlush(s->hCmdManager, 0);
}

// A video bracket's writer in its command space (the caller's, or 105 dwords
// of its own), with the counter-mode option at 4 while a fence allocation is
// given and restored on every exit. An own reservation is released with what
// was written (nothing when no pool item could be had) and, with a fence,
// submitted.
template <typename Write>
QVRESULT VideoBracket(TIV2Server_krv* s, const char* function, uint32_t** cursor,
                      MM_ALLOCATION_KRV* fence, Write write)
{
    if (!s) return Refuse(function, "no server");
    uint32_t& option = s->RegOptions.VOGDW_ILACounterMode;
    // The original mode is kept for two uses: it is restored at the end, and it is passed to
    // `write`, which could otherwise see just the temporary 4.
    const uint32_t saved = option;
    HwmiSpace_krv space(s);
    if (space.Open(cursor, HWM_TS_VIDEO_RESERVE, 2, 8) != QV_OK)
        return Refuse(function, "no command space");
    // Changed only after the space is open, so the early returns above have nothing to restore.
    if (fence) option = 4;
    const QVRESULT r = write(space, saved);
    // Ownership is read while the space is still open, since the decision to submit falls after
    // Close. With the caller's cursor the submission is left to the caller.
    const bool owned = space.Owned();
    space.Close();
    if (r == QV_OK && fence && owned) Submit(s);
    option = saved;
    return r;
}

}  // namespace

extern "C" {

// Indexed by record type. Types 0 to 27 are four runs of seven, each a plain draw followed by its
// six primitive kinds, and CalculateTriangleCnt depends on that order. Some names occur twice,
// such as Present at 36 and 44, so a name in the dump does not always identify the type.
const char* const BridgeTimeStamp_type[HWM_TS_TYPE_COUNT] = {
    "DrawIndexed", "Indexed_POINTLIST", "Indexed_LINELIST", "Indexed_LINESTRIP",
    "Indexed_TRIANGLELIST", "Indexed_TRIANGLESTRIP", "Indexed_TRIANGLEFAN", "Draw", "POINTLIST",
    "LINELIST", "LINESTRIP", "TRIANGLELIST", "TRIANGLESTRIP", "TRIANGLEFAN", "DrawIndexed2",
    "Indexed2_POINTLIST", "Indexed2_LINELIST", "Indexed2_LINESTRIP", "Indexed2_TRIANGLELIST",
    "Indexed2_TRIANGLESTRIP", "Indexed2_TRIANGLEFAN", "Draw2", "Draw2_POINTLIST",
    "Draw2_LINELIST", "Draw2_LINESTRIP", "Draw2_TRIANGLELIST", "Draw2_TRIANGLESTRIP",
    "Draw2_TRIANGLEFAN", "Clear", "Clear_D", "Clear_Z", "Clear_DZ", "Clear_S", "Clear_DS",
    "Clear_ZS", "Clear_DZS", "Present", "DrawIndexed", "Draw", "DrawIndexedInstanced",
    "DrawInstanced", "DrawAuto", "ClearRT", "ClearDS", "Present", "DispatchIndexed", "Dispatch",
};

// Turns a vertex or index count into a primitive count by the topology of the type. A count of 36
// gives 12 for a triangle list (type 4), 34 for a triangle strip (type 5), 18 for a line list
// (type 2) and 35 for a line strip (type 3). Plain draws and point lists keep the count, and types
// without a case, such as clears and dispatches, count as 1.
uint32_t CalculateTriangleCnt(uint32_t type, uint32_t count)
{
    switch (type) {
    case 0: case 1: case 7: case 8: case 14: case 15: case 21: case 22:
    case 37: case 38: case 39: case 40:
        return count;
    case 2: case 9: case 16: case 23:
        return count / 2u;
    case 3: case 10: case 17: case 24:
        return count - 1u;
    case 4: case 11: case 18: case 25:
        return count / 3u;
    case 5: case 6: case 12: case 13: case 19: case 20: case 26: case 27:
        return count - 2u;
    default:
        return 1;
    }
}

// The group value is the option's bits 4 to 6 moved to bits 1 to 3. A mode of 0x42 gives 8, which
// is group 4 doubled, and DumpBridgeTimeStampList finds the same 4 as `g`.
QVRESULT BeginBridgeTimeStamp(TIV2Server_krv* server, uint32_t type, uint32_t arg, uint32_t** cursor)
{
    if (!server || !cursor || !*cursor) return Refuse(__func__, "no server or cursor");
    const HWM_CMD_EMIT_CTX_KRV ctx = hwmiEmitCtx_krv(server);
    return BeginRecord(server, type, arg, cursor, &ctx,
                       (server->RegOptions.VOGDW_ILACounterMode >> 3) & 0xEu);
}

// Needs a record opened by one of the begin functions. Without one, EndRecord refuses and the
// cursor does not move.
QVRESULT EndBridgeTimeStamp(TIV2Server_krv* server, uint32_t** cursor)
{
    if (!server || !cursor || !*cursor) return Refuse(__func__, "no server or cursor");
    const HWM_CMD_EMIT_CTX_KRV ctx = hwmiEmitCtx_krv(server);
    return EndRecord(server, cursor, &ctx);
}

QVRESULT DumpBridgeTimeStampList(TIV2Server_krv* server)
{
    if (!server) return Refuse(__func__, "no server");
    if (server->TimeStamp.pTimeStampList == nullptr) return QV_OK;
    const uint32_t mode = server->RegOptions.VOGDW_ILACounterMode;
    // `g` selects the ECLK counters and `h` the slice counters: a mode of 0x42 gives 4 and 2. They
    // are taken from the option as it is now, so it should not change between recording and
    // dumping.
    const uint32_t g = (mode >> 4) & 7u, h = mode & 7u;
    Submit(server);
    char id[16], name[64];
    // The file name carries the low 32 bits of the server's address, along with the frame counter.
    std::snprintf(id, sizeof(id), "0x%08X", (unsigned)(uint32_t)(uintptr_t)server);
    std::snprintf(name, sizeof(name), HWM_TS_BRIDGE_FORMAT, id, (int)server->TimeStamp.FrameCounter);
    std::string path;
    const bool ok = hwmiDumpPath_krv(server, name, 1, &path) == QV_OK;
    auto header = [&](const TsEntry* e, uint32_t, std::string* out) {
        // A header goes before each record with draw number 0, so one file can hold several.
        if (e->Draw != 0) return false;
        out->append(g ? "FrameNum,DrawNum,TriangleCnt,Type,TimeStamp,"
                      : "FrameNum,DrawNum,TriangleCnt,Type,VSPS,GS,TimeStamp,");
        AppendCounterNames(*out, g, h);
        return true;
    };
    auto row = [&](const TsEntry* e, uint32_t, const uint32_t* d, std::string* out) {
        const int64_t stamp = (int64_t)(U64(d, 64) - U64(d, 62));
        // The columns must follow the header above. In group 0 the three ids fill the VSPS and GS
        // columns: ids 7, 12 and 3 print as "007012, 003".
        if (g)
            AppendF(*out, "%d,%d,%d,%s,%" PRId64 ",", (int)e->Frame, (int)e->Draw,
                    (int)e->Primitives, TypeName(e->Type), stamp);
        else
            AppendF(*out, "%d,%d,%d,%s,%03d%03d, %03d,%" PRId64 ",", (int)e->Frame, (int)e->Draw,
                    (int)e->Primitives, TypeName(e->Type), e->Ids[0], e->Ids[1], e->Ids[2], stamp);
        AppendCounters(*out, server, d, g, h);
    };
    if (ok) {
        WriteRecords(server, path.c_str(), header, row);
    } else {
        // No dump directory: the records are returned all the same.
        WriteRecords(server, "", [](const TsEntry*, uint32_t, std::string*) { return false; },
                     [](const TsEntry*, uint32_t, const uint32_t*, std::string*) {});
    }
    return QV_OK;
}

QVRESULT BeginBridgeTimeStamp_video(TIV2Server_krv* server, uint32_t type, uint32_t arg,
                                    uint32_t** cursor, uint32_t counter,
                                    MM_ALLOCATION_KRV* fence, uint32_t offset)
{
    return VideoBracket(server, __func__, cursor, fence, [&](HwmiSpace_krv& space, uint32_t saved) {
        // The group comes from the low three bits of the saved mode, unlike in
        // BeginBridgeTimeStamp, which uses bits 4 to 6. The option itself may already hold the
        // temporary 4.
        QVRESULT r = BeginRecord(server, type, arg, space.Cursor(), space.Ctx(), (saved & 7u) * 2u);
        if (r == QV_OK && fence)
            r = hwmSendExternalFence_krv(server, space.Cursor(), offset, counter, fence);
        return r;
    });
}

QVRESULT EndBridgeTimeStamp_video(TIV2Server_krv* server, uint32_t** cursor, uint32_t counter,
                                  MM_ALLOCATION_KRV* fence, uint32_t offset)
{
    return VideoBracket(server, __func__, cursor, fence, [&](HwmiSpace_krv& space, uint32_t) {
        // The wait for the external fence comes before anything of the end is written.
        if (fence) hwmWaitExternalFence_krv(server, nullptr, offset, counter, fence);
        hwmFlushPipe_krv(server, space.Cursor());  // the end's own drain is the second
        return EndRecord(server, space.Cursor(), space.Ctx());
    });
}

// Drops the queued records without reading or writing them. If the counter pool no longer exists
// there is nothing to return the items to, and just the list is destroyed.
void hwmDestroyTimeStampList_krv(TIV2Server_krv* server)
{
    if (server == nullptr || server->TimeStamp.pTimeStampList == nullptr) return;
    void* list = server->TimeStamp.pTimeStampList;
    uint32_t index = utlArrayListGetHead(list);
    for (uint32_t k = 0, n = utlArrayListGetCount(list); k < n; ++k) {
        const TsEntry* e = (const TsEntry*)utlArrayListGetAt(list, index);
        if (server->pCounterPool != nullptr) hwmAllocPoolDelete_krv(server, server->pCounterPool, e->Block, e->Item);
        index = utlArrayListGetNext(list, index);
    }
    utlArrayListDestroy(list);
    server->TimeStamp.pTimeStampList = nullptr;
}

QVRESULT DumpBridgeTimeStampList_video(TIV2Server_krv* server, const char* name, uint32_t first)
{
    if (!server) return Refuse(__func__, "no server");
    // The name becomes part of a file name, so a '/' is refused because it could lead to another
    // directory. The length limit keeps the name within what `file` is sized for.
    if (!name || std::strchr(name, '/') || std::strlen(name) > HWM_TS_VIDEO_NAME_MAX)
        return Refuse(__func__, "bad dump name (null, with '/' or over 64 characters)");
    if (server->TimeStamp.pTimeStampList == nullptr) return QV_OK;
    Submit(server);
    char file[HWM_TS_VIDEO_NAME_MAX + 64];
    std::snprintf(file, sizeof(file), HWM_TS_VIDEO_FORMAT, name);
    std::string path;
    // An empty path makes both functions below produce no text, while WriteRecords still returns
    // the items and destroys the list.
    if (hwmiDumpPath_krv(server, file, 0, &path) != QV_OK) path.clear();
    auto header = [&](const TsEntry*, uint32_t k, std::string* out) {
        // `first` continues the numbering over several calls: with 10, the third record prints 12.
        // The header is written just for number 0, so a later call with a higher `first` adds rows
        // alone.
        if (path.empty() || first + k != 0) return false;
        out->append("FrameNum,DrawNum,TriangleCnt,Type,TimeStamp,");
        AppendCounterNames(*out, 4, 4);
        return true;
    };
    auto row = [&](const TsEntry* e, uint32_t k, const uint32_t* d, std::string* out) {
        if (path.empty()) return;
        // The FrameNum column holds this running number, not the frame stored in the entry.
        AppendF(*out, "%d,%d,%d,%s,%" PRId64 ",", (int)(first + k), (int)e->Draw,
                (int)e->Primitives, TypeName(e->Type), (int64_t)(U64(d, 64) - U64(d, 62)));
        // The groups are fixed at 4 and 4 and must be the same as in the header above.
        AppendCounters(*out, server, d, 4, 4);
    };
    WriteRecords(server, path.c_str(), header, row);
    return QV_OK;
}

}  // extern "C"
