// FFC partition changes.
#include "hwm_ffc.h"

#include <cstring>

#include "hwm_core.h"
#include "hwm_fence.h"
#include "hwm_waitstation.h"
#include "os_mem.h"
#include "vog_format.h"

extern "C" {

// Repartitions a cache by writing command packets whose four register values come from one table
// row, and separately assembles dump buffers. stmSetFfcConfig_krv passes one cursor through the
// flush, the fence-wait pair and the register writes, so the packets land in that order.
// DumpBufferToFileEscape shares nothing with it and frees its buffer before returning.
const uint32_t g_FcTable[STM_FFC_ROWS][STM_FFC_REGS] = {
    {0x3FFFFFFFu, 0x00000000u, 0x00000000u, 0xC0000000u},
    {0x3FFFFFFFu, 0x00000000u, 0x00000000u, 0xC0000000u},
    {0x00000003u, 0x3FFFFFFCu, 0x00000000u, 0xC0000000u},
    {0x00007FFFu, 0x3FFF8000u, 0x00000000u, 0xC0000000u},
    {0x00000003u, 0x00000000u, 0x3FFFFFFCu, 0xC0000000u},
    {0x00FFFFFFu, 0x00000000u, 0x3F000000u, 0xC0000000u},
    {0x00000003u, 0x01FFFFFCu, 0x3E000000u, 0xC0000000u},
    {0x00003FFFu, 0x07FFC000u, 0x38000000u, 0xC0000000u},
    {0x3FFFFFFFu, 0x00000000u, 0x00000000u, 0xC0000000u},
    {0x3FFFFFFFu, 0x00000000u, 0x00000000u, 0xC0000000u},
    {0x00000003u, 0x3FFFFFFCu, 0x00000000u, 0xC0000000u},
    {0x000FFFFFu, 0x3FF00000u, 0x00000000u, 0xC0000000u},
    {0x00000003u, 0x00000000u, 0x3FFFFFFCu, 0xC0000000u},
    {0x00FFFFFFu, 0x00000000u, 0x3F000000u, 0xC0000000u},
    {0x00000003u, 0x001FFFFCu, 0x3FE00000u, 0xC0000000u},
    {0x0003FFFFu, 0x03FC0000u, 0x3C000000u, 0xC0000000u},
};

QVRESULT stmSetFfcConfig_krv(TIV2Server_krv* server, uint32_t row, uint32_t** cursor)
{
    if (server == nullptr || row >= STM_FFC_ROWS) {
        OS_PRINT(1, "%s: bad FFC row %u @ %s L%d\n", __func__, row, __func__, __LINE__);
        return QV_E_INVALIDARG;
    }
    HwmiSpace_krv space(server);
    if (space.Open(cursor, STM_FFC_RESERVE_DWORDS) != QV_OK) {
        OS_PRINT(1, "%s: no command space @ %s L%d\n", __func__, __func__, __LINE__);
        return QV_E_INVALIDARG;
    }
    uint32_t** c = space.Cursor();
    uint32_t* const start = *c;
    // The helpers get the shared cursor, so their packets go into the space opened above and the
    // cursor ends up behind them, where the register writes start.
    QVRESULT r =
        hwmFlushInvalidateCache_krv(server, STM_FFC_FLUSH_MASK, STM_FFC_INVALIDATE_MASK, c);
    if (r == QV_OK) r = hwmSendFenceWaitBeforeFfcConfig_krv(server, c);
    if (r == QV_OK) {
        // Each register takes two dwords, its word from FfcConfig and then its mask, so the loop
        // adds 8. Row 3 sends 0x00007FFF, 0x3FFF8000, 0 and 0xC0000000.
        uint32_t* p = *c;
        for (uint32_t i = 0; i < STM_FFC_REGS; ++i) {
            *p++ = server->Cmd.FfcConfig[i][0];
            *p++ = g_FcTable[row][i];
        }
        *c = p;
    } else {
        *c = start;  // nothing half-written stays
    }
    // Runs after a failure too, so the opened space is closed on both paths; the earlier error
    // takes precedence over the one from closing.
    const QVRESULT released = space.Close();
    return r != QV_OK ? r : released;
}

uint32_t DumpBufferToFileEscape(TIV2Server_krv* /*server*/, const void* data, uint32_t size,
                                const char* name)
{
    if (name == nullptr || (data == nullptr && size != 0)) return 1;
    void* request = nullptr;
    // The 64-bit sum keeps a size near 4 GB from wrapping to a tiny allocation.
    if (osAllocMem((uint64_t)STM_DUMP_NAME_BYTES + size, TAG_DQ7, &request) != 0 ||
        request == nullptr)
        return 1;
    char* field = (char*)request;
    // The limit of 29 leaves room for the terminator: a 40-character name is cut to 29 and the
    // zero lands in byte 29.
    const size_t length = strnlen(name, STM_DUMP_NAME_BYTES - 1u);
    memcpy(field, name, length);
    field[length] = '\0';
    if (size != 0) memcpy(field + STM_DUMP_NAME_BYTES, data, size);
    osFreeMem(request);
    return 0;
}

}  // extern "C"
