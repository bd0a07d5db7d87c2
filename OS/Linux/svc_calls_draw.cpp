// Draw skipping: whether a draw into a window that the video overlay covers
// may be skipped. Each draw record keeps a damage state block (made on first
// use) with the overlay damage last seen and what became of the last draw.
#include <cstring>

#include "os_mem.h"
#include "svc_calls.h"
#include "svc_calls_internal.h"
#include "vog_format.h"

namespace {

// A rectangle unchanged for longer than this lets a draw under it be skipped.
const uint64_t kStableMs = 1999;
// Slack of the cover test: edges up to 2 pixels inside, sizes up to 4 short.
const int32_t kEdgeSlack = 2;
const int32_t kSizeSlack = 4;

uint64_t svciNowMs(void)
{
    return svcGetCurrentSystemTime() / 1000000ull;
}

struct Rect {
    int32_t left, top, right, bottom;  // right and bottom exclusive
};

Rect svciDamageRect(const __SvcDrawStateRec* st)
{
    return Rect{st->Left, st->Top, st->Right, st->Bottom};
}

Rect svciDrawRect(const __SvcDrawInfoRec* r)
{
    return Rect{r->X, r->Y, (int32_t)((int64_t)r->X + r->Width), (int32_t)((int64_t)r->Y + r->Height)};
}

bool svciCovers(const Rect& damage, const Rect& draw)
{
    int64_t drawW = (int64_t)draw.right - draw.left;
    int64_t drawH = (int64_t)draw.bottom - draw.top;
    return damage.left <= (int64_t)draw.left + kEdgeSlack && damage.top <= (int64_t)draw.top + kEdgeSlack &&
           (int64_t)damage.right - damage.left >= drawW - kSizeSlack &&
           (int64_t)damage.bottom - damage.top >= drawH - kSizeSlack;
}

bool svciIntersection(const Rect& a, const Rect& b, Rect* out)
{
    Rect r{a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top,
           a.right < b.right ? a.right : b.right, a.bottom < b.bottom ? a.bottom : b.bottom};
    if (r.left >= r.right || r.top >= r.bottom)
        return false;
    if (out)
        *out = r;
    return true;
}

void svciSetDrawRect(__SvcDrawInfoRec* r, const Rect& rect)
{
    r->X = rect.left;
    r->Y = rect.top;
    r->Width = (int32_t)((int64_t)rect.right - rect.left);
    r->Height = (int32_t)((int64_t)rect.bottom - rect.top);
}

// Asks the kernel for the overlay damage and reports what became of the last
// draw.
void svciQueryDamage(void* hService, __SvcDrawStateRec* st)
{
    int fd = svci::DeviceFd(hService);
    __SvcVideoDamageRec damage;
    memset(&damage, 0, sizeof damage);
    qv_video_damage_t query;
    memset(&query, 0, sizeof query);
    query.operation = QV_VIDEO_DAMAGE_QUERY;
    query.damage = (uint64_t)(uintptr_t)&damage;
    bool answered = qvVideoDamage(fd, &query) == 0;
    if (answered && damage.Present) {
        st->DamageId = damage.DamageId;
        st->DamageWord = damage.DamageWord;
        if (damage.Left != st->Left || damage.Top != st->Top || damage.Right != st->Right ||
            damage.Bottom != st->Bottom) {
            st->Left = damage.Left;
            st->Top = damage.Top;
            st->Right = damage.Right;
            st->Bottom = damage.Bottom;
            st->ChangedAt = svciNowMs();
        }
    } else {
        st->DamageId = 0;
    }
    st->Stable = 0;
    if (!answered)
        return;
    qv_video_damage_t report;
    memset(&report, 0, sizeof report);
    report.flag = (st->Drawn && !st->Skipped) ? 0u : 1u;
    report.operation = QV_VIDEO_DAMAGE_REPORT;
    report.damage = (uint64_t)(uintptr_t)&damage;
    if (qvVideoDamage(fd, &report) != 0)
        OS_PRINT(1, "svcCanSkipDraw : damage report failed!\n");
    st->Drawn = 0;
    st->Skipped = 0;
}

}  // namespace

extern "C" {

uint32_t svcCanSkipDraw(void* hService, __SvcDrawInfoRec* request)
{
    if (!request)
        return 0;
    if (!request->pState) {
        void* block = nullptr;
        if (osAllocMem(SVC_DRAW_STATE_SIZE, TAG_DQ7I, &block) != OS_MEM_OK) {
            OS_PRINT(1, "svcCanSkipDraw : out of memory!\n");
            return 0;
        }
        request->pState = block;
    }
    __SvcDrawStateRec* st = (__SvcDrawStateRec*)request->pState;

    if (request->DamageQuery == 1)
        svciQueryDamage(hService, st);

    request->Result = -1;
    if (st->DamageId == 0)
        return 0;

    Rect damage = svciDamageRect(st);
    Rect draw = svciDrawRect(request);
    bool clip = request->ClipSwitch != 0;
    uint32_t answer = 0;
    if (!clip) {
        request->DamageWord = st->DamageWord;
    } else {
        if (st->Stable)
            return 0;
        if (svciCovers(damage, draw)) {
            if (st->DamageId == request->VideoId0 || st->DamageId == request->VideoId1) {
                st->Stable = 1;
                answer = 0;
            } else {
                answer = svciNowMs() - st->ChangedAt > kStableMs ? 1u : 0u;
            }
        }
        request->DamageWord = st->DamageWord;
        if (!svciIntersection(draw, damage, nullptr))
            return answer;
    }

    bool matched = true;
    if (st->DamageId == request->VideoId0)
        request->Result = 0;
    else if (st->DamageId == request->VideoId1)
        request->Result = 1;
    else
        matched = false;
    if (request->ForceSkip) {
        request->Result = -1;
        st->Skipped = 1;
        return answer;
    }
    if (!matched)
        return answer;

    st->Drawn = 1;
    if (!clip) {
        svciSetDrawRect(request, damage);
    } else {
        Rect both;
        if (svciIntersection(draw, damage, &both))
            svciSetDrawRect(request, both);
    }
    return answer;
}

}  // extern "C"
