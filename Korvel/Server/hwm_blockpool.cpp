// Block pools of per-draw shader data.
#include "hwm_blockpool.h"

#include <cstring>

#include "cm_api.h"
#include "mm_adapter.h"
#include "os_mem.h"
#include "vog_format.h"

namespace {

bool Enabled(const TIV2Server_krv* server)
{
    return server != nullptr && server->RegOptions.VOGDW_BLOCKPOOL != 0;
}

STM_BLOCKPOOL_KRV* PoolOf(TIV2Server_krv* server, uint32_t pool)
{
    if (pool >= STM_BLOCKPOOL_COUNT) {
        OS_PRINT(1, "%s: no block pool %u @ %s L%d\n", __func__, pool, __func__, __LINE__);
        return nullptr;
    }
    return &server->BlockPool[pool];
}

void BuildByteTable(TIV2Server_krv* server)
{
    for (uint32_t v = 0; v < 256; ++v) {
        STM_BLOCKPOOL_BYTE_KRV& e = server->BlockPoolByte[v];
        e.LowestClear = 255;
        for (uint32_t b = 0; b < 8; ++b) {
            if ((v & (1u << b)) == 0) {
                e.LowestClear = b;
                break;
            }
        }
        e.FirstFreePair = 255;
        for (uint32_t b = 0; b < 8; b += 2) {
            if ((v & (3u << b)) == 0) {
                e.FirstFreePair = b;
                break;
            }
        }
    }
    server->BlockPoolByteReady = 1;
}

// Moves the search position past full bytes: whole 64-bit words of ones
// first, then single bytes.
void AdvanceSearch(STM_BLOCKPOOL_KRV& p, uint32_t from)
{
    uint32_t s = from & ~7u;
    while (s + 8u <= p.BitmapBytes) {
        bool full = true;
        for (uint32_t i = 0; i < 8 && full; ++i) full = p.pBitmap[s + i] == 0xFF;
        if (!full) break;
        s += 8;
    }
    while (s < p.BitmapBytes && p.pBitmap[s] == 0xFF) ++s;
    p.SearchPosition = s;
}

// Finds and marks `size` aligned blocks from byte `sp` on; the first block's
// index, or STM_BLOCKPOOL_NONE.
uint32_t TakeBlocks(TIV2Server_krv* server, STM_BLOCKPOOL_KRV& p, uint32_t sp, uint32_t size)
{
    uint8_t* bm = p.pBitmap;
    const uint32_t n = p.BitmapBytes;
    switch (size) {
    case 1: {
        const uint32_t b = server->BlockPoolByte[bm[sp]].LowestClear;
        if (b == 255) return STM_BLOCKPOOL_NONE;
        bm[sp] = (uint8_t)(bm[sp] | (1u << b));
        return 8u * sp + b;
    }
    case 2:
        for (uint32_t i = sp; i < n; ++i) {
            const uint32_t pair = server->BlockPoolByte[bm[i]].FirstFreePair;
            if (pair == 255) continue;
            bm[i] = (uint8_t)(bm[i] | (3u << pair));
            return 8u * i + pair;
        }
        return STM_BLOCKPOOL_NONE;
    case 4:
        for (uint32_t i = sp; i < n; ++i) {
            if ((bm[i] & 0x0Fu) == 0) {
                bm[i] = (uint8_t)(bm[i] | 0x0Fu);
                return 8u * i;
            }
            if ((bm[i] & 0xF0u) == 0) {
                bm[i] = (uint8_t)(bm[i] | 0xF0u);
                return 8u * i + 4u;
            }
        }
        return STM_BLOCKPOOL_NONE;
    case 8:
        for (uint32_t i = sp; i < n; ++i) {
            if (bm[i] == 0) {
                bm[i] = 0xFF;
                return 8u * i;
            }
        }
        return STM_BLOCKPOOL_NONE;
    case 16:
        for (uint32_t i = sp & ~1u; i + 1u < n; i += 2) {
            if (bm[i] == 0 && bm[i + 1] == 0) {
                bm[i] = bm[i + 1] = 0xFF;
                return 8u * i;
            }
        }
        return STM_BLOCKPOOL_NONE;
    default:
        return STM_BLOCKPOOL_NONE;
    }
}

}  // namespace

extern "C" {

QVRESULT stmInitBlockPool_krv(TIV2Server_krv* server)
{
    if (!Enabled(server)) return QV_OK;
    BuildByteTable(server);
    QVRESULT r = stmCreateBlockPool_krv(server, 0, STM_BLOCKPOOL_BLOCKS, 0);
    if (r != QV_OK) return r;
    return stmCreateBlockPool_krv(server, 1, STM_BLOCKPOOL_BLOCKS, 1);
}

QVRESULT stmCreateBlockPool_krv(TIV2Server_krv* server, uint32_t pool, uint32_t blocks,
                                uint32_t kind)
{
    if (!Enabled(server)) return QV_OK;
    STM_BLOCKPOOL_KRV* p = PoolOf(server, pool);
    if (p == nullptr || blocks == 0 || blocks > 0xFFFFFFFFu / STM_BLOCKPOOL_BLOCK_BYTES)
        return QV_E_INVALIDARG;
    if (p->pBitmap != nullptr || p->Allocation.hAllocation != 0) {
        OS_PRINT(1, "%s: block pool %u exists @ %s L%d\n", __func__, pool, __func__, __LINE__);
        return QV_E_INVALIDARG;
    }
    if (!server->BlockPoolByteReady) BuildByteTable(server);
    memset(p, 0, sizeof(*p));

    MMARG_ALLOC_KRV request = {};
    request.Size = blocks * STM_BLOCKPOOL_BLOCK_BYTES;
    request.RequestFlags = STM_BLOCKPOOL_REQ_FLAGS;
    request.RequestedPool = kind == 0 ? STM_BLOCKPOOL_POOL_KIND0 : STM_BLOCKPOOL_POOL_KIND1;
    request.AllocationUsage = STM_BLOCKPOOL_USAGE;
    request.pTarget = &p->Allocation;
    QVRESULT r = mmAlloc_krv(server, &request);
    if (r < 0) return r;

    const uint32_t bytes = (blocks + 7u) / 8u;
    void* bitmap = nullptr;
    if (osAllocMem(bytes, TAG_DQ71, &bitmap) != 0 || bitmap == nullptr) {
        // No bitmap, no pool: the GPU memory goes back at once.
        mmFree_krv(server, &p->Allocation);
        memset(p, 0, sizeof(*p));
        return QV_E_OUTOFMEMORY;
    }
    p->pBitmap = (uint8_t*)bitmap;
    p->BitmapBytes = bytes;
    p->TotalBlocks = blocks;
    p->FreeBlocks = blocks;
    return QV_OK;
}

QVRESULT stmDestroyBlockPool_krv(TIV2Server_krv* server, uint32_t pool)
{
    if (!Enabled(server)) return QV_OK;
    STM_BLOCKPOOL_KRV* p = PoolOf(server, pool);
    if (p == nullptr) return QV_E_INVALIDARG;
    if (p->pBitmap != nullptr) osFreeMem(p->pBitmap);
    p->pBitmap = nullptr;
    p->BitmapBytes = 0;
    QVRESULT r = QV_OK;
    if (p->pCpu != nullptr) {
        r = mmUnlockAllocation_krv(server, &p->Allocation);
        p->pCpu = nullptr;
    }
    const QVRESULT freed = mmFree_krv(server, &p->Allocation);
    return r != QV_OK ? r : freed;
}

QVRESULT stmDeInitBlockPool_krv(TIV2Server_krv* server)
{
    if (!Enabled(server)) return QV_OK;
    QVRESULT r = QV_OK;
    for (uint32_t i = 0; i < STM_BLOCKPOOL_COUNT; ++i) {
        const QVRESULT one = stmDestroyBlockPool_krv(server, i);
        if (r == QV_OK) r = one;
    }
    return r;
}

uint64_t stmRegisterBlockPool_krv(TIV2Server_krv* server, uint32_t pool, uint32_t count)
{
    if (!Enabled(server)) return 0;
    STM_BLOCKPOOL_KRV* p = PoolOf(server, pool);
    if (p == nullptr || p->RegistrationCount >= STM_BLOCKPOOL_REGISTRATIONS) {
        OS_PRINT(1, "%s: no room for another registration @ %s L%d\n", __func__, __func__,
                 __LINE__);
        return STM_BLOCKPOOL_NONE;
    }
    const uint32_t index = p->RegistrationCount++;
    STM_BLOCKPOOL_REGISTRATION_KRV& reg = p->Registration[index];
    reg.BlockCount = count;
    reg.LastSize = 0;
    reg.LastIndex = STM_BLOCKPOOL_NONE;
    p->RegisteredBlocks += count;
    return index;
}

uint32_t stmGetNextBlockIdx_krv(TIV2Server_krv* server, uint32_t pool, uint32_t registration,
                                uint32_t size)
{
    if (!Enabled(server)) return 0;
    STM_BLOCKPOOL_KRV* p = PoolOf(server, pool);
    if (p == nullptr || p->pBitmap == nullptr || registration >= p->RegistrationCount) {
        OS_PRINT(1, "%s: bad pool or registration @ %s L%d\n", __func__, __func__, __LINE__);
        return STM_BLOCKPOOL_NONE;
    }
    const uint32_t sp = p->SearchPosition;
    if (size != 1 && size != 2 && size != 4 && size != 8 && size != 16) {
        OS_PRINT(1, "%s: run of %u blocks not supported @ %s L%d\n", __func__, size, __func__,
                 __LINE__);
        return 8u * sp;
    }
    if (sp >= p->BitmapBytes || p->FreeBlocks < size) {
        OS_PRINT(1, "%s: block pool %u is full @ %s L%d\n", __func__, pool, __func__, __LINE__);
        return STM_BLOCKPOOL_NONE;
    }
    const uint32_t index = TakeBlocks(server, *p, sp, size);
    if (index == STM_BLOCKPOOL_NONE) {
        OS_PRINT(1, "%s: no free run of %u blocks @ %s L%d\n", __func__, size, __func__,
                 __LINE__);
        return STM_BLOCKPOOL_NONE;
    }
    STM_BLOCKPOOL_REGISTRATION_KRV& reg = p->Registration[registration];
    reg.LastSize = size;
    reg.LastIndex = index;
    p->FreeBlocks -= size;
    if (p->pBitmap[sp] == 0xFF) AdvanceSearch(*p, sp);
    return index;
}

void stmCheckandWrapBlockPool_krv(TIV2Server_krv* server, uint32_t pool)
{
    if (!Enabled(server)) return;
    STM_BLOCKPOOL_KRV* p = PoolOf(server, pool);
    if (p == nullptr || p->pBitmap == nullptr) return;
    if ((uint64_t)p->FreeBlocks >= 2ull * p->RegisteredBlocks) return;

    if (server->hCmdManager != nullptr) cmFlush(server->hCmdManager, 0);
    memset(p->pBitmap, 0, p->BitmapBytes);
    p->FreeBlocks = p->TotalBlocks;
    for (uint32_t i = 0; i < p->RegistrationCount; ++i) {
        const STM_BLOCKPOOL_REGISTRATION_KRV& reg = p->Registration[i];
        if (reg.LastIndex == STM_BLOCKPOOL_NONE || reg.LastSize == 0) continue;
        const uint32_t byte = reg.LastIndex >> 3;
        const uint32_t bits = ((1u << reg.LastSize) - 1u) << (reg.LastIndex & 7u);
        if (byte < p->BitmapBytes) p->pBitmap[byte] = (uint8_t)(p->pBitmap[byte] | (bits & 0xFFu));
        if (byte + 1u < p->BitmapBytes)
            p->pBitmap[byte + 1u] = (uint8_t)(p->pBitmap[byte + 1u] | ((bits >> 8) & 0xFFu));
        p->FreeBlocks -= reg.LastSize <= p->FreeBlocks ? reg.LastSize : p->FreeBlocks;
    }
    AdvanceSearch(*p, 0);
}

QVRESULT stmLockBlockPool_krv(TIV2Server_krv* server, uint32_t pool)
{
    if (!Enabled(server)) return QV_OK;
    STM_BLOCKPOOL_KRV* p = PoolOf(server, pool);
    if (p == nullptr) return QV_E_INVALIDARG;
    if (p->Allocation.hAllocation == 0 || p->pCpu != nullptr) return QV_OK;
    void* cpu = nullptr;
    const QVRESULT r = mmLockAllocation_krv(server, &p->Allocation, STM_BLOCKPOOL_LOCK_FLAGS, &cpu);
    if (r == QV_OK && cpu != nullptr) {
        p->pCpu = cpu;
        p->Locked = 1;
        return QV_OK;
    }
    p->pCpu = nullptr;
    if (p->Locked) {
        p->Locked = 0;
        p->LockLost = 1;
    }
    return r != QV_OK ? r : QV_E_OUTOFMEMORY;
}

QVRESULT stmUnlockBlockPool_krv(TIV2Server_krv* server, uint32_t pool)
{
    if (!Enabled(server)) return QV_OK;
    STM_BLOCKPOOL_KRV* p = PoolOf(server, pool);
    if (p == nullptr) return QV_E_INVALIDARG;
    if (p->pCpu == nullptr || (uint64_t)p->FreeBlocks >= 2ull * p->RegisteredBlocks) return QV_OK;
    const QVRESULT r = mmUnlockAllocation_krv(server, &p->Allocation);
    p->pCpu = nullptr;
    return r;
}

}  // extern "C"
