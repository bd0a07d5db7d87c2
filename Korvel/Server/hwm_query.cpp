// Queries, events and performance counters.
#include "hwm_query.h"

#include <cstring>

#include "hwm_core.h"
#include "hwm_fence.h"
#include "hwm_info.h"
#include "hwm_pool.h"
#include "hwm_waitstation.h"
#include "mm_adapter.h"
#include "os_mem.h"
#include "vog_format.h"

extern "C" {

// ---------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------

#define HWM_QI_COMMON(r8, r9)                                                   \
    {0, 0, 16, 1}, {5, 0x12, 16, 0}, {0, 0, 16, 1}, {0, 0, 16, 1},              \
    {5, 0x12, 16, 0}, {15, 0x1C, 32, 1}, {15, 0x1C, 16, 1}, {15, 0x1E, 16, 1},  \
    {0, r8, 16, 1}, {0, r9, 16, 1},                                             \
    {29, 0x04, 16, 0}, {29, 0x08, 16, 0}, {29, 0x0E, 16, 0}, {29, 0x0A, 16, 0}, \
    {29, 0x0C, 16, 0}, {29, 0x06, 16, 0}, {29, 0x00, 16, 0}, {29, 0x02, 16, 0}, \
    {29, 0x10, 16, 0},                                                          \
    {15, 0x20, 32, 1}, {15, 0x24, 32, 1}, {15, 0x28, 32, 1}, {15, 0x2C, 32, 1}, \
    {15, 0x20, 16, 1}, {15, 0x24, 16, 1}, {15, 0x28, 16, 1}, {15, 0x2C, 16, 1}, \
    {15, 0x22, 16, 1}, {15, 0x26, 16, 1}, {15, 0x2A, 16, 1}, {15, 0x2E, 16, 1}

// One row per query type, read through InfoRow. The third column is the distance in bytes from
// begin data to end data, and a 1 in the fourth marks data written once instead of once per slice.
// The two tables differ in the registers for types 8 and 9 alone.
const uint32_t HWM_QUERY_INFO_TABLE_TRB001[HWM_QUERY_TYPE_COUNT][HWM_QI_WORDS] = {
    HWM_QI_COMMON(0x5E, 0x60)};
const uint32_t HWM_QUERY_INFO_TABLE_W2UMA[HWM_QUERY_TYPE_COUNT][HWM_QI_WORDS] = {
    HWM_QI_COMMON(0x58, 0x5A)};

#undef HWM_QI_COMMON

// Row is the query type, column an entry of Query.StateCounter. AddStateRow adds the row at begin
// and subtracts it at end, so a counter stays above zero while a query that depends on it is
// running. Type 15, for example, raises counters 0, 1 and 3.
const uint8_t g_QueryStateDepTabl[HWM_QUERY_TYPE_COUNT][HWM_QUERY_STATE_COUNTERS] = {
    {0, 0, 0, 0, 0}, {1, 0, 1, 1, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0},  // 0-3
    {1, 0, 1, 1, 0}, {0, 0, 0, 0, 1}, {0, 0, 0, 0, 1}, {0, 0, 0, 0, 1},  // 4-7
    {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0},                                    // 8-9
    {0, 0, 0, 1, 0}, {0, 0, 0, 1, 0}, {0, 0, 0, 1, 0},                   // 10-12
    {1, 0, 0, 1, 0}, {1, 0, 0, 1, 0}, {1, 1, 0, 1, 0},                   // 13-15
    {0, 0, 0, 1, 0}, {0, 0, 0, 1, 0}, {0, 0, 0, 1, 0},                   // 16-18
    {0, 0, 0, 0, 1}, {0, 0, 0, 0, 1}, {0, 0, 0, 0, 1}, {0, 0, 0, 0, 1},  // 19-22
    {0, 0, 0, 0, 1}, {0, 0, 0, 0, 1}, {0, 0, 0, 0, 1}, {0, 0, 0, 0, 1},  // 23-26
    {0, 0, 0, 0, 1}, {0, 0, 0, 0, 1}, {0, 0, 0, 0, 1}, {0, 0, 0, 0, 1},  // 27-30
};

// Counter maps: width, group, dword index in the group's dump, 0, name and
// description, in the column order of a dump.
const HWM_COUNTER_MAP_ROW_KRV ECLK_COUNTER_MAP[HWM_ECLK_COUNTER_ROWS + 1] = {
    {1, 0,  0, 0, "CSP_WAIT_DRV_TIME", ""},
    {1, 0,  1, 0, "CSP_GIE_BUSY_TIME", ""},
    {1, 0,  2, 0, "CSP_2D_BUSY_TIME", "Number of clocks 2D is not idle"},
    {1, 0,  3, 0, "CSP_VIDEO_BUSY_TIME", ""},
    {1, 0,  4, 0, "CSP_RISC_BUSY_TIME", ""},
    {1, 0,  5, 0, "FF_RASTER_BUSY_TIME", ""},
    {1, 0,  6, 0, "FF_ZL1_BUSY_TIME", ""},
    {1, 0,  7, 0, "FF_ZL1_TOTAL_TILE_COUNT", ""},
    {1, 0,  8, 0, "FF_ZL1_RETEST_TILE_COUNT", ""},
    {1, 0,  9, 0, "FF_ZL1_ACCEPT_TILE_COUNT", ""},
    {1, 0, 10, 0, "FF_RASTER_BACKPRESSURE_TIME", ""},
    {1, 0, 11, 0, "FF_ZL1_WAIT_SP", ""},
    {1, 0, 12, 0, "FF_ZL1_WAIT_FB", ""},
    {1, 0, 13, 0, "FF_ZDEC_BUSY", ""},
    {1, 0, 14, 0, "SP_BUSY_TIME", ""},
    {1, 0, 15, 0, "SP_L2_TU_MISS_COUNT", ""},
    {1, 0, 16, 0, "SP_L2_STREAM_MISS_COUNT", ""},
    {1, 0, 17, 0, "SP_L2_IC_MISS_COUNT", ""},
    {1, 0, 18, 0, "SP_L2_WAIT_MXU", ""},
    {1, 0, 19, 0, "MXU_DDEC_S0_BUSY", ""},
    {1, 0, 20, 0, "MXU_DDEC_S1_BUSY", ""},
    {1, 0, 21, 0, "MXU_TOTAL_SYSTEM_READ_COUNT", ""},
    {1, 0, 22, 0, "MXU_TOTAL_SYSTEM_WRITE_COUNT", ""},
    {1, 0, 23, 0, "MXU_TOTAL_VIDEO_READ_COUNT", ""},
    {1, 0, 24, 0, "MXU_TOTAL_VIDEO_WRITE_COUNT", ""},
    {1, 0, 25, 0, "MXU_WAIT_BLC_BUSY_TIME", ""},
    {1, 0, 26, 0, "MXU_BL_REQ_COUNT", ""},
    {1, 0, 27, 0, "MXU_TOTAL_FLAG_READ_WRITE_COUNT", ""},
    {1, 0, 28, 0, "MXU_TOTAL_L2_VIDEO_COUNT", ""},
    {1, 0, 29, 0, "MXU_TOTAL_L2_SYSTEM_COUNT", ""},
    {1, 0, 30, 0, "MXU_TOTAL_FLAG_MISS_COUNT", ""},
    {1, 0, 31, 0, "MXU_WAIT_FOR_FENCE_TIME", "Mxu waiting for fence time"},
    {1, 1,  0, 0, "CSP_WAIT_CMD_TIME", ""},
    {1, 1,  1, 0, "CSP_WAIT_CMD_COUNT", ""},
    {1, 1,  2, 0, "CSP_DMA_WAIT_FB_TIME", ""},
    {1, 1,  3, 0, "CSP_GIE_WAIT_FB_TIME", ""},
    {1, 1,  4, 0, "CSP_WAIT_MIT2D_TIME", ""},
    {1, 1,  5, 0, "CSP_WAIT_VIDEO_TIME", ""},
    {1, 1,  6, 0, "CSP_QPFLIP_WAIT_TIME", ""},
    {1, 1,  7, 0, "CSP_ICACHE_PENDING_TIME", ""},
    {1, 1,  8, 0, "CSP_DCACHE_PENDING_TIME", ""},
    {1, 1,  9, 0, "FF_RASTER_GT16X16_COUNT", ""},
    {1, 1, 10, 0, "FF_RASTER_PRIMITIVE_COUNT", ""},
    {1, 1, 11, 0, "FF_ZL1_ACCEPT_FULL_TILE_COUNT", ""},
    {1, 1, 12, 0, "SP_L2_CC_TS_SS_REQUEST_COUNT", ""},
    {1, 1, 13, 0, "SP_Stream_L2_REQUEST", ""},
    {1, 1, 14, 0, "SP_EUL2_CC_TS_SS_REQUEST_COUNT", ""},
    {1, 1, 15, 0, "SP_L2_REF_CNT_FULL_HIT", ""},
    {1, 1, 16, 0, "SP_L2_WAIT_TU", ""},
    {1, 1, 17, 0, "SP_MXU_BP_L2", ""},
    {1, 1, 18, 0, "SP_CONTEX_FIFO_FULL", ""},
    {1, 1, 19, 0, "MXU_PAGE_HEADER_ACCESS_COUNT", ""},
    {1, 1, 21, 0, "MXU_TOTAL_SYSTEM_READ_COUNT", ""},
    {1, 1, 22, 0, "MXU_TOTAL_SYSTEM_WRITE_COUNT", ""},
    {1, 1, 23, 0, "MXU_TOTAL_VIDEO_READ_COUNT", ""},
    {1, 1, 24, 0, "MXU_TOTAL_VIDEO_WRITE_COUNT", ""},
    {1, 1, 25, 0, "MXU_WAIT_BLC_BUSY_TIME", ""},
    {1, 1, 26, 0, "MXU_BL_REQ_COUNT", ""},
    {1, 1, 27, 0, "MXU_TOTAL_FLAG_READ_WRITE_COUNT", ""},
    {1, 1, 28, 0, "MXU_TOTAL_L2_VIDEO_COUNT", ""},
    {1, 1, 29, 0, "MXU_TOTAL_L2_SYSTEM_COUNT", ""},
    {1, 1, 30, 0, "MXU_TOTAL_FLAG_MISS_COUNT", ""},
    {1, 1, 31, 0, "MXU_WAIT_FOR_FENCE_TIME", "Mxu waiting for fence time"},
    {1, 2,  0, 0, "MXU_ADDR_BUFFER_FULL_TIME", ""},
    {1, 2,  1, 0, "MXU_HEADER_FULL_TIME", ""},
    {1, 2,  2, 0, "MXU_WRITE_BUFFER_FULL_TIME", ""},
    {1, 2,  3, 0, "MXU_WAIT_FOR_PTBL_TIME", ""},
    {1, 2,  4, 0, "MXU_TOTAL_Z_READ_COUNT", ""},
    {1, 2,  5, 0, "MXU_TOTAL_Z_WRITE_COUNT", ""},
    {1, 2,  6, 0, "MXU_TOTAL_S_READ_COUNT", ""},
    {1, 2,  7, 0, "MXU_TOTAL_S_WRITE_COUNT", ""},
    {1, 2,  8, 0, "MXU_TOTAL_D_READ_COUNT", ""},
    {1, 2,  9, 0, "MXU_TOTAL_D_WRITE_COUNT", ""},
    {1, 2, 21, 0, "MXU_TOTAL_SYSTEM_READ_COUNT", ""},
    {1, 2, 22, 0, "MXU_TOTAL_SYSTEM_WRITE_COUNT", ""},
    {1, 2, 23, 0, "MXU_TOTAL_VIDEO_READ_COUNT", ""},
    {1, 2, 24, 0, "MXU_TOTAL_VIDEO_WRITE_COUNT", ""},
    {1, 2, 25, 0, "MXU_WAIT_BLC_BUSY_TIME", ""},
    {1, 2, 26, 0, "MXU_BL_REQ_COUNT", ""},
    {1, 2, 27, 0, "MXU_TOTAL_FLAG_READ_WRITE_COUNT", ""},
    {1, 2, 28, 0, "MXU_TOTAL_L2_VIDEO_COUNT", ""},
    {1, 2, 29, 0, "MXU_TOTAL_L2_SYSTEM_COUNT", ""},
    {1, 2, 30, 0, "MXU_TOTAL_FLAG_MISS_COUNT", ""},
    {1, 2, 31, 0, "MXU_WAIT_FOR_FENCE_TIME", "Mxu waiting for fence time"},
    {1, 3,  0, 0, "QTM_CSP_ILA_RUNTIME", ""},
    {1, 3,  1, 0, "QTM_CSP_ILA_MEMREAD", ""},
    {1, 3,  2, 0, "QTM_CSP_ILA_MEMWRITE", ""},
    {1, 3,  3, 0, "QTM_CSP_ILA_WAITMEM", ""},
    {1, 3,  4, 0, "QTM_CSP_ILA_MEMBP", ""},
    {1, 3,  5, 0, "QTM_CSP_ILA_QTM_BUSY", ""},
    {1, 3,  6, 0, "VCP_CSP_ILA_RUNTIME", ""},
    {1, 3,  7, 0, "VCP_CSP_ILA_MEMREAD", ""},
    {1, 3,  8, 0, "VCP_CSP_ILA_MEMWRITE", ""},
    {1, 3,  9, 0, "VCP_CSP_ILA_WAITMEM", ""},
    {1, 3, 10, 0, "VCP_CSP_ILA_MEMBP", ""},
    {1, 3, 11, 0, "VCP_CSP_ILA_TBQTM_BP", ""},
    {1, 3, 12, 0, "CE_CSP_ILA_RUNTIME", ""},
    {1, 3, 13, 0, "CE_CSP_ILA_MEMREAD", ""},
    {1, 3, 14, 0, "CE_CSP_ILA_MEMWRITE", ""},
    {1, 3, 15, 0, "CE_CSP_ILA_WAITMEM", ""},
    {1, 3, 16, 0, "CE_CSP_ILA_MEMBP", ""},
    {1, 3, 17, 0, "CE_CSP_ILA_TELECONE_NUM", ""},
    {1, 3, 21, 0, "MXU_TOTAL_SYSTEM_READ_COUNT", ""},
    {1, 3, 22, 0, "MXU_TOTAL_SYSTEM_WRITE_COUNT", ""},
    {1, 3, 23, 0, "MXU_TOTAL_VIDEO_READ_COUNT", ""},
    {1, 3, 24, 0, "MXU_TOTAL_VIDEO_WRITE_COUNT", ""},
    {1, 3, 25, 0, "MXU_WAIT_BLC_BUSY_TIME", ""},
    {1, 3, 26, 0, "MXU_BL_REQ_COUNT", ""},
    {1, 3, 27, 0, "MXU_TOTAL_FLAG_READ_WRITE_COUNT", ""},
    {1, 3, 28, 0, "MXU_TOTAL_L2_VIDEO_COUNT", ""},
    {1, 3, 29, 0, "MXU_TOTAL_L2_SYSTEM_COUNT", ""},
    {1, 3, 30, 0, "MXU_TOTAL_FLAG_MISS_COUNT", ""},
    {1, 3, 31, 0, "MXU_WAIT_FOR_FENCE_TIME", "Mxu waiting for fence time"},
    {1, 4, 21, 0, "MXU_TOTAL_SYSTEM_READ_COUNT", ""},
    {1, 4, 22, 0, "MXU_TOTAL_SYSTEM_WRITE_COUNT", ""},
    {1, 4, 23, 0, "MXU_TOTAL_VIDEO_READ_COUNT", ""},
    {1, 4, 24, 0, "MXU_TOTAL_VIDEO_WRITE_COUNT", ""},
    {1, 4, 25, 0, "MXU_WAIT_BLC_BUSY_TIME", ""},
    {1, 4, 26, 0, "MXU_BL_REQ_COUNT", ""},
    {1, 4, 27, 0, "MXU_TOTAL_FLAG_READ_WRITE_COUNT", ""},
    {1, 4, 28, 0, "MXU_TOTAL_L2_VIDEO_COUNT", ""},
    {1, 4, 29, 0, "MXU_TOTAL_L2_SYSTEM_COUNT", ""},
    {1, 4, 30, 0, "MXU_TOTAL_FLAG_MISS_COUNT", ""},
    {1, 4, 31, 0, "MXU_WAIT_FOR_FENCE_TIME", "Mxu waiting for fence time"},
    {1, 5, 21, 0, "MXU_TOTAL_SYSTEM_READ_COUNT", ""},
    {1, 5, 22, 0, "MXU_TOTAL_SYSTEM_WRITE_COUNT", ""},
    {1, 5, 23, 0, "MXU_TOTAL_VIDEO_READ_COUNT", ""},
    {1, 5, 24, 0, "MXU_TOTAL_VIDEO_WRITE_COUNT", ""},
    {1, 5, 25, 0, "MXU_WAIT_BLC_BUSY_TIME", ""},
    {1, 5, 26, 0, "MXU_BL_REQ_COUNT", ""},
    {1, 5, 27, 0, "MXU_TOTAL_FLAG_READ_WRITE_COUNT", ""},
    {1, 5, 28, 0, "MXU_TOTAL_L2_VIDEO_COUNT", ""},
    {1, 5, 29, 0, "MXU_TOTAL_L2_SYSTEM_COUNT", ""},
    {1, 5, 30, 0, "MXU_TOTAL_FLAG_MISS_COUNT", ""},
    {1, 5, 31, 0, "MXU_WAIT_FOR_FENCE_TIME", "Mxu waiting for fence time"},
    {1, 6, 21, 0, "MXU_TOTAL_SYSTEM_READ_COUNT", ""},
    {1, 6, 22, 0, "MXU_TOTAL_SYSTEM_WRITE_COUNT", ""},
    {1, 6, 23, 0, "MXU_TOTAL_VIDEO_READ_COUNT", ""},
    {1, 6, 24, 0, "MXU_TOTAL_VIDEO_WRITE_COUNT", ""},
    {1, 6, 25, 0, "MXU_WAIT_BLC_BUSY_TIME", ""},
    {1, 6, 26, 0, "MXU_BL_REQ_COUNT", ""},
    {1, 6, 27, 0, "MXU_TOTAL_FLAG_READ_WRITE_COUNT", ""},
    {1, 6, 28, 0, "MXU_TOTAL_L2_VIDEO_COUNT", ""},
    {1, 6, 29, 0, "MXU_TOTAL_L2_SYSTEM_COUNT", ""},
    {1, 6, 30, 0, "MXU_TOTAL_FLAG_MISS_COUNT", ""},
    {1, 6, 31, 0, "MXU_WAIT_FOR_FENCE_TIME", "Mxu waiting for fence time"},
    {1, 7, 21, 0, "MXU_TOTAL_SYSTEM_READ_COUNT", ""},
    {1, 7, 22, 0, "MXU_TOTAL_SYSTEM_WRITE_COUNT", ""},
    {1, 7, 23, 0, "MXU_TOTAL_VIDEO_READ_COUNT", ""},
    {1, 7, 24, 0, "MXU_TOTAL_VIDEO_WRITE_COUNT", ""},
    {1, 7, 25, 0, "MXU_WAIT_BLC_BUSY_TIME", ""},
    {1, 7, 26, 0, "MXU_BL_REQ_COUNT", ""},
    {1, 7, 27, 0, "MXU_TOTAL_FLAG_READ_WRITE_COUNT", ""},
    {1, 7, 28, 0, "MXU_TOTAL_L2_VIDEO_COUNT", ""},
    {1, 7, 29, 0, "MXU_TOTAL_L2_SYSTEM_COUNT", ""},
    {1, 7, 30, 0, "MXU_TOTAL_FLAG_MISS_COUNT", ""},
    {1, 7, 31, 0, "MXU_WAIT_FOR_FENCE_TIME", "Mxu waiting for fence time"},
    {0, 0, 0, 0, nullptr, nullptr},
};

// A width of 2 covers two consecutive dwords, so the group 0 indices step by two. The occlusion
// counter takes dwords 18 and 19 in each of the eight groups. The table ends with a null-name row,
// like the one above.
const HWM_COUNTER_MAP_ROW_KRV SLICE_COUNTER_MAP[HWM_SLICE_COUNTER_ROWS + 1] = {
    {2, 0,  0, 0, "EU_MS_HS_TOTAL_INVOCATIONS", ""},
    {2, 0,  2, 0, "EU_MS_DS_TOTAL_INVOCATIONS", ""},
    {2, 0,  4, 0, "EU_MS_VS_TOTAL_INVOCATIONS", ""},
    {2, 0,  6, 0, "EU_MS_PS_TOTAL_INVOCATIONS", ""},
    {2, 0,  8, 0, "EU_MS_GS_TOTAL_INVOCATIONS", ""},
    {2, 0, 10, 0, "EU_MS_TOTAL_CLIP_INVOCATIONS", ""},
    {2, 0, 12, 0, "EU_MS_TOTAL_CLIP_PRIMITIVES", ""},
    {2, 0, 14, 0, "EU_MS_TOTAL_GS_OUT_PRIMS", ""},
    {2, 0, 16, 0, "EU_MS_CS_TOTAL_INVOCATIONS", ""},
    {2, 0, 18, 0, "FF_MS_OCCLUSION_COUNTER", "MS occlusion counter"},
    {1, 1,  0, 0, "EU_BUSY_TIME", ""},
    {1, 1,  1, 0, "EU_VS_BUSY_TIME", ""},
    {1, 1,  2, 0, "EU_GS_BUSY_TIME", ""},
    {1, 1,  3, 0, "EU_HS_BUSY_TIME", ""},
    {1, 1,  4, 0, "EU_DS_BUSY_TIME", ""},
    {1, 1,  5, 0, "EU_SS_BUSY_TIME", ""},
    {1, 1,  6, 0, "EU_AS_BUSY_TIME", ""},
    {1, 1,  7, 0, "EU_PS_BUSY_TIME", ""},
    {1, 1,  8, 0, "EU_CS_BUSY_TIME", ""},
    {1, 1,  9, 0, "EU_SS_GBC_BUSY_TIME", ""},
    {1, 1, 10, 0, "EU_SS_WAIT_RASTER", ""},
    {1, 1, 11, 0, "EU_AS_WAIT_AFIFO", ""},
    {1, 1, 12, 0, "FF_ZU_BUSY_TIME", ""},
    {1, 1, 13, 0, "FF_ZU_ALU_BUSY_TIME", ""},
    {1, 1, 14, 0, "FF_WBU_BUSY_TIME", ""},
    {1, 1, 15, 0, "FF_WBU_ALU_BUSY_TIME", ""},
    {1, 1, 16, 0, "FF_DZC_BUSY_TIME", ""},
    {1, 1, 17, 0, "TU_BUSY_TIME", ""},
    {2, 1, 18, 0, "FF_MS_OCCLUSION_COUNTER", "MS occlusion counter"},
    {1, 2,  0, 0, "EU_FPALU_WORKLOAD_SET0", ""},
    {1, 2,  1, 0, "EU_FPALU_WORKLOAD_SET1", ""},
    {1, 2,  2, 0, "EU_FPALU_WORKLOAD_SET2", ""},
    {1, 2,  3, 0, "EU_FPALU_WORKLOAD_SET3", ""},
    {1, 2,  4, 0, "EU_SPU_WORKLOAD", ""},
    {1, 2,  5, 0, "EU_INTP_WORKLOAD", ""},
    {1, 2,  6, 0, "EU_SAMPLE_LS_WORKLOAD", ""},
    {1, 2,  7, 0, "EU_EMIT_WORKLOAD", ""},
    {1, 2,  8, 0, "EU_ILD_WORKLOAD", ""},
    {1, 2,  9, 0, "EU_SM_READ_WORKLOAD", ""},
    {1, 2, 10, 0, "EU_SM_WRITE_WORKLOAD", ""},
    {1, 2, 11, 0, "EU_SM_READ_AFTER_SPLIT", ""},
    {1, 2, 12, 0, "EU_SM_WRITE_AFTER_SPLIT", ""},
    {1, 2, 13, 0, "EU_IF_COUNTS", ""},
    {1, 2, 14, 0, "EU_IF_MISS_COUNTS", ""},
    {1, 2, 15, 0, "EU_CC_COUNTS", ""},
    {1, 2, 16, 0, "EU_CC_MISS_COUNTS", ""},
    {2, 2, 18, 0, "FF_MS_OCCLUSION_COUNTER", "MS occlusion counter"},
    {1, 3,  0, 0, "EU_COMBINED_INSTR_KICKOFF_NUM", ""},
    {1, 3,  1, 0, "EU_IF_DISCARD_REASON_1", ""},
    {1, 3,  2, 0, "EU_IF_DISCARD_REASON_2", ""},
    {1, 3,  3, 0, "EU_THREAD_READY_SET0", ""},
    {1, 3,  4, 0, "EU_THREAD_READY_SET1", ""},
    {1, 3,  5, 0, "EU_THREAD_READY_SET2", ""},
    {1, 3,  6, 0, "EU_THREAD_READY_SET3", ""},
    {1, 3,  7, 0, "EU_SET0_SLOT_STATE", ""},
    {1, 3,  8, 0, "EU_SET1_SLOT_STATE", ""},
    {1, 3,  9, 0, "EU_SET2_SLOT_STATE", ""},
    {1, 3, 10, 0, "EU_SET3_SLOT_STATE", ""},
    {1, 3, 11, 0, "TU_PACKED_8P_COUNT", ""},
    {1, 3, 12, 0, "TU_PACKED_4P_COUNT", ""},
    {1, 3, 13, 0, "TU_LOD_SAMPLE_COUNT", ""},
    {1, 3, 14, 0, "TU_L2_REQ_NUMBER", ""},
    {1, 3, 15, 0, "TU_EL_ENTRY_COUNT", ""},
    {1, 3, 16, 0, "TU_SS_ENTRY_COUNT", ""},
    {1, 3, 17, 0, "TU_BANKSPLIT_COUNT", ""},
    {2, 3, 18, 0, "FF_MS_OCCLUSION_COUNTER", "MS occlusion counter"},
    {1, 4,  0, 0, "TU_TU_DATA_HALTBY_EU_DATA", ""},
    {1, 4,  1, 0, "TU_TAC_WAIT_TFFTPF_FULL", ""},
    {1, 4,  2, 0, "TU_L1_MISS_NUMBER", ""},
    {1, 4,  3, 0, "TU_TFU_WAIT_L1_RDY", ""},
    {1, 4,  4, 0, "TU_TAG_WAIT_TSHARP_SSHARP", ""},
    {1, 4,  5, 0, "TU_TFU_WAIT_EU_RDY", ""},
    {1, 4,  6, 0, "TU_MISS_SET0", ""},
    {1, 4,  7, 0, "TU_MISS_SET1", ""},
    {1, 4,  8, 0, "TU_MISS_SET2", ""},
    {1, 4,  9, 0, "TU_MISS_SET3", ""},
    {1, 4, 10, 0, "TU_AF_ODD_COUNT", ""},
    {1, 4, 11, 0, "TU_AF_BI_COUNT", ""},
    {1, 4, 12, 0, "TU_AF_RATIO_COUNT0", ""},
    {1, 4, 13, 0, "TU_AF_RATIO_COUNT1", ""},
    {1, 4, 14, 0, "TU_AF_RATIO_COUNT2", ""},
    {1, 4, 15, 0, "TU_AF_RATIO_COUNT3", ""},
    {1, 4, 16, 0, "TU_TAC_WAIT_TSPRINC_DONE", ""},
    {1, 4, 17, 0, "TU_BUBBLE_FROM_EU", ""},
    {2, 4, 18, 0, "FF_MS_OCCLUSION_COUNTER", "MS occlusion counter"},
    {1, 5,  0, 0, "FF_FFC_WAIT_MXU_TIMES", ""},
    {1, 5,  1, 0, "FF_DZC_ZS_WAIT_CACHE", ""},
    {1, 5,  2, 0, "FF_DZC_D_WAIT_CACHE", ""},
    {1, 5,  3, 0, "FF_DZC_D_ALLOC", ""},
    {1, 5,  4, 0, "FF_DZC_ZS_ALLOC", ""},
    {1, 5,  5, 0, "FF_DZC_D_ALLOC_MISS", ""},
    {1, 5,  6, 0, "FF_DZC_ZS_ALLOC_MISS", ""},
    {1, 5,  7, 0, "FF_DZC_TOTAL_RD_WR", ""},
    {1, 5,  8, 0, "FF_COMPRESS_INPUT_NUMBER", ""},
    {1, 5,  9, 0, "FF_COMPRESS_OUTPUT_NUMBER", ""},
    {1, 5, 10, 0, "FF_COMPRESS_FAIL_NTA_ENTROPY", ""},
    {1, 5, 11, 0, "FF_COMPRESS_FAIL_TA_ENTROPY", ""},
    {1, 5, 12, 0, "FF_COMPRESS_FAIL_PACKET_LEN", ""},
    {1, 5, 13, 0, "FF_COMPRESS_FAIL_TOTAL_LEN", ""},
    {1, 5, 14, 0, "FF_COMPRESS_FAIL_ALPHA", ""},
    {1, 5, 15, 0, "TU_TPF_FULL_TFF_NOT_FULL_1X", ""},
    {1, 5, 16, 0, "TU_TFF_FULL_AND_WAIT_L2_1X", ""},
    {2, 5, 18, 0, "FF_MS_OCCLUSION_COUNTER", "MS occlusion counter"},
    {1, 6,  0, 0, "FF_ZU_RANG_TEST_COUNT", ""},
    {1, 6,  1, 0, "FF_ZU_PIXEL_TEST_COUNT", ""},
    {1, 6,  2, 0, "FF_ZU_INCOMING_TRIANGLE_RESOLVE", ""},
    {1, 6,  3, 0, "FF_ZU_BUFFER_RESOLVE", ""},
    {1, 6,  4, 0, "FF_ZL2_INPUT_VALID_Quad", ""},
    {1, 6,  5, 0, "FF_ZL3_INPUT_VALID_Quad", ""},
    {1, 6,  6, 0, "FF_ZL2_OUTPUT_VALID_Quad", ""},
    {1, 6,  7, 0, "FF_ZL3_OUTPUT_VALID_Quad", ""},
    {1, 6,  8, 0, "FF_FALU_BACKPRESSURE_ZU", ""},
    {1, 6,  9, 0, "FF_FALU_BACKPRESSURE_WBU", ""},
    {1, 6, 10, 0, "FF_FFC_BACKPRESSURE_ZU", ""},
    {1, 6, 11, 0, "FF_FFC_BACKPRESSURE_WBU", ""},
    {1, 6, 12, 0, "FF_FFC_BANK_CONFLICT", ""},
    {2, 6, 18, 0, "FF_MS_OCCLUSION_COUNTER", "MS occlusion counter"},
    {1, 7,  0, 0, "EU_LD_COUNT", ""},
    {1, 7,  1, 0, "EU_ST_COUNT", ""},
    {1, 7,  2, 0, "EU_GM_REDUCTION_COUNT", ""},
    {1, 7,  3, 0, "EU_SM_REDUCTION_COUNT", ""},
    {1, 7,  4, 0, "EU_ACT_THREAD_NUMBER", ""},
    {1, 7,  5, 0, "WBU_LD_COUNT_AFTER_SPLIT", ""},
    {1, 7,  6, 0, "WBU_ST_COUNT_AFTER_SPLIT", ""},
    {2, 7, 18, 0, "FF_MS_OCCLUSION_COUNTER", "MS occlusion counter"},
    {0, 0, 0, 0, nullptr, nullptr},
};

}  // extern "C"

// Describes a GPU write to memory of the timestamp pool class. The base address and the offset are
// kept in separate fields, while PutSlotAddress writes their sum into the command itself. Query
// slots, counter slots and events all use this form.
HWM_CMD_ADDRREF_KRV hwmiTimeStampPoolRef_krv(const MM_ALLOCATION_KRV* a, uint64_t offset)
{
    HWM_CMD_ADDRREF_KRV ref = {};
    ref.pAllocation = (struct __SvcAllocation*)(uintptr_t)a->hAllocation;
    ref.GpuAddress = a->GpuAddress;
    ref.Write = 1;
    ref.SlotId = SlotBase[MM_DRIVERID_TIMESTAMP_POOL];
    ref.TypeWord = MM_DRIVERID_TIMESTAMP_POOL;
    ref.Offset = offset;
    return ref;
}

namespace {

// Logs the reason and returns QV_E_INVALIDARG, so a check can log and leave in one return
// statement.
QVRESULT Refuse(const char* function, const char* what, int line)
{
    OS_PRINT(1, "%s: %s @ %s L%d\n", function, what, function, line);
    return QV_E_INVALIDARG;
}
// A macro is needed so that __func__ and __LINE__ are those of the refusing function and not of
// Refuse.
#define HWM_QUERY_REFUSE(what) Refuse(__func__, what, __LINE__)

// Bounded re-reads of slot words the GPU may still be writing.
constexpr int kStableReads = 64;

// An unknown chip keeps the table chosen by an earlier pool initialisation, and falls back to the
// TRB001 table when there was none. The two TRB001 chip ids share one table.
const uint32_t (*TableFor(uint32_t chipId, const uint32_t (*previous)[HWM_QI_WORDS]))[HWM_QI_WORDS]
{
    if (chipId == HWM_CHIP_ID_TRB001 || chipId == HWM_CHIP_ID_TRB001B)
        return HWM_QUERY_INFO_TABLE_TRB001;
    if (chipId == HWM_CHIP_ID_W2UMA) return HWM_QUERY_INFO_TABLE_W2UMA;
    return previous != nullptr ? previous : HWM_QUERY_INFO_TABLE_TRB001;
}

// The type is not range-checked here; callers have already compared it with HWM_QUERY_TYPE_COUNT,
// directly or through QueryOk. Without a chosen table the TRB001 one is used.
const uint32_t* InfoRow(const TIV2Server_krv* server, uint32_t type)
{
    const uint32_t (*table)[HWM_QI_WORDS] =
        server->Query.pInfoTable != nullptr ? server->Query.pInfoTable : HWM_QUERY_INFO_TABLE_TRB001;
    return table[type];
}

// A reported count of 0 is treated as one slice, so slot sizes and the per-slice loops stay
// meaningful.
uint32_t Slices(const TIV2Server_krv* server)
{
    const uint32_t n = hwmSliceCount_krv(server);
    return n == 0 ? 1u : n;
}

// Each slice needs 16 bytes of begin data and 16 bytes of end data. Four slices need 128 bytes:
// begin data at 0 to 63, end data at 64 to 127. HWM_QUERY_MIN_ITEM is the lower bound.
uint32_t ItemBytes(const TIV2Server_krv* server)
{
    const uint32_t bytes = 32u * Slices(server);
    return bytes > HWM_QUERY_MIN_ITEM ? bytes : HWM_QUERY_MIN_ITEM;
}

bool IsDrawReadType9Wait(uint32_t type)
{
    return (type >= 8 && type <= 14) || (type >= 16 && type <= 18);
}

// A created query always has its command dword; a cleared record (a refused
// creation) has none.
bool QueryOk(const TIV2Server_krv* server, const HWM_QUERY_KRV* q)
{
    // The bound on Type protects the table lookups in InfoRow and AddStateRow. A missing pool also
    // refuses the query, since its slot is gone with the pool.
    return server != nullptr && q != nullptr && q->Command != 0 &&
           q->Type < HWM_QUERY_TYPE_COUNT && server->Query.pPool != nullptr;
}

// Begin calls this with +1 and end with -1; each of them applies the opposite sign when command
// space cannot be opened, so the counters stay balanced.
void AddStateRow(TIV2Server_krv* server, uint32_t type, int sign)
{
    for (uint32_t i = 0; i < HWM_QUERY_STATE_COUNTERS; ++i)
        server->Query.StateCounter[i] += sign * (int32_t)g_QueryStateDepTabl[type][i];
}

HWM_CMD_ADDRREF_KRV PoolRef(const MM_ALLOCATION_KRV* a, uint64_t offset)
{
    return hwmiTimeStampPoolRef_krv(a, offset);
}

// Writes an address dword of a pool slot and records its reference.
QVRESULT PutSlotAddress(HwmiSpace_krv& space, const MM_ALLOCATION_KRV* a, uint64_t offset)
{
    uint32_t** c = space.Cursor();
    // The position is saved before the cursor moves, because the reference must name the address
    // dword and not the word after it.
    uint32_t* at = *c;
    *at = a->GpuAddress + (uint32_t)offset;
    *c = at + 1;
    const HWM_CMD_ADDRREF_KRV ref = PoolRef(a, offset);
    return hwmEmitAddressReference_krv(space.Ctx(), &ref, at);
}

// There is no bounds check, so the reserve passed to Open has to cover all words written until the
// space is closed.
void Put(HwmiSpace_krv& space, uint32_t word)
{
    uint32_t** c = space.Cursor();
    **c = word;
    *c += 1;
}

// Maps the slot (kept in the query) and clears it for a fresh query.
QVRESULT MapForUse(TIV2Server_krv* server, HWM_QUERY_KRV* q)
{
    // The mapping is taken once and kept in pData across begin, end and data reads until the query
    // is destroyed.
    if (q->pData == nullptr) {
        void* cpu = nullptr;
        const QVRESULT r =
            hwmAllocPoolGetData_krv(server, server->Query.pPool, q->Block, q->Item, &cpu);
        if (r != QV_OK || cpu == nullptr) return r != QV_OK ? r : QV_E_OUTOFMEMORY;
        q->pData = (volatile uint64_t*)cpu;
    }
    const uint32_t state = q->Flags & HWM_QUERY_STATE_MASK;
    // Reusing a query that ended but whose result was never collected leaves old values in the
    // slot, so nonzero words no longer prove that new data arrived. The flag makes hwmEndQuery_krv
    // add a sequence write and hwmQueryGetData_krv wait for it. Nothing here clears the flag
    // again.
    if (state == HWM_QUERY_ENDED) q->Flags |= HWM_QUERY_WAIT_SEQUENCE;
    // The slot is zeroed only when no GPU write to it is outstanding, because the readers take
    // zero as "not written yet". In the begun state it must be left alone: the begin data may
    // already be there. A 128-byte item is cleared as 16 words.
    if (state == HWM_QUERY_CREATED || state == HWM_QUERY_DONE) {
        for (uint32_t i = 0; i < ItemBytes(server) / 8u; ++i) q->pData[i] = 0;
    }
    return QV_OK;
}

// Types 8 to 14 and 16 to 18 wait on the type 9 draw-read fence, type 15 on the type 10 one, and
// the remaining types emit nothing. The wait goes to the caller's cursor, so it precedes whatever
// is written next.
void WaitForDrawReads(TIV2Server_krv* server, uint32_t type, uint32_t** cursor)
{
    HWM_SYNC_DIRECTINFO_KRV info = {};
    if (IsDrawReadType9Wait(type)) {
        info.Type = 9;
        info.Value = server->Sync.DrawReadFence9;
    } else if (type == 15) {
        info.Type = 10;
        info.Value = server->Sync.DrawReadFence10;
    } else {
        return;
    }
    hwmSendInternalWait_krv(server, &info, 4, cursor);
}

// Replaces the state bits and keeps the other flags, such as HWM_QUERY_WAIT_SEQUENCE.
void SetState(HWM_QUERY_KRV* q, uint32_t state)
{
    q->Flags = (q->Flags & ~HWM_QUERY_STATE_MASK) | state;
}

// The query's counter write to its slot at `offset`: the query's command,
// the slot address and, for types 2 and 3, two words of zero.
QVRESULT PutCounterWrite(HwmiSpace_krv& space, const HWM_QUERY_KRV* query,
                         const MM_ALLOCATION_KRV* a, uint64_t offset)
{
    // The write takes two dwords, or four for types 2 and 3. The zero words are emitted even when
    // recording the address failed, so the command keeps its full length.
    Put(space, query->Command);
    const QVRESULT r = PutSlotAddress(space, a, offset);
    if (query->Type == 2 || query->Type == 3) {
        Put(space, 0);
        Put(space, 0);
    }
    return r;
}

// Ends a begin or an end: the space handed back, the content flag cleared
// and the query in `state` whatever happened; the first failure is the
// result (`r`, then the release).
QVRESULT CloseInState(TIV2Server_krv* server, HwmiSpace_krv& space, HWM_QUERY_KRV* query,
                      uint32_t state, QVRESULT r)
{
    // The space is closed on the error path too; otherwise it would stay open after a failed
    // address reference.
    const QVRESULT released = space.Close();
    ContentFlagSet(server, 0);
    SetState(query, state);
    return r != QV_OK ? r : released;
}

// Two agreeing reads of d[0] (bounded), with d[2] read alongside.
bool ReadStable(volatile uint64_t* d, uint64_t* d0, uint64_t* d2)
{
    for (int i = 0; i < kStableReads; ++i) {
        const uint64_t a = d[0];
        *d2 = d[2];
        // An unchanged d[0] shows that it did not move while d[2] was being read, so the two
        // values can be used together. After 64 failed tries the caller reports "not ready"
        // instead of looping on.
        if (d[0] == a) {
            *d0 = a;
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Query pool and queries
// ---------------------------------------------------------------------------

QVRESULT hwmInitQueryPool_krv(TIV2Server_krv* server, uint32_t poolSize)
{
    if (server == nullptr || poolSize == 0) return HWM_QUERY_REFUSE("bad query pool");
    // A server holds one query pool at a time; it has to be destroyed before another can be
    // created.
    if (server->Query.pPool != nullptr) return HWM_QUERY_REFUSE("query pool exists");
    const uint32_t chip = server->pHWInfo != nullptr ? server->pHWInfo->ChipId : 0u;
    server->Query.pInfoTable = TableFor(chip, server->Query.pInfoTable);
    // Numbering starts at 1 because the sequence slot is zeroed below, so a slot nothing has
    // written to cannot look like a sequence that was reached.
    server->Query.Sequence = 1;
    const uint32_t item = ItemBytes(server);
    // This check keeps the items-per-block quotient at 1 or more. With 128-byte items a poolSize
    // of 4096 gives 32 items per block.
    if (poolSize < item) return HWM_QUERY_REFUSE("query pool smaller than one item");
    server->Query.pPool = hwmAllocPoolInit_krv(server, poolSize, poolSize / item);
    if (server->Query.pPool == nullptr) return QV_E_OUTOFMEMORY;
    // The first item of the pool becomes the shared sequence slot. Ended queries in wait-sequence
    // mode write their number there, and it stays allocated as long as the pool.
    QVRESULT r = hwmAllocPoolNew_krv(server, server->Query.pPool, &server->Query.SequenceBlock,
                                     &server->Query.SequenceItem, MM_DRIVERID_TIMESTAMP_POOL);
    if (r < 0) return r;
    void* cpu = nullptr;
    r = hwmAllocPoolGetData_krv(server, server->Query.pPool, server->Query.SequenceBlock,
                                server->Query.SequenceItem, &cpu);
    if (r < 0 || cpu == nullptr) return r < 0 ? r : QV_E_OUTOFMEMORY;
    // Zero means that no sequence number has been written yet.
    memset(cpu, 0, HWM_QUERY_SEQ_BYTES);
    return hwmAllocPoolReleaseData_krv(server, server->Query.pPool, server->Query.SequenceBlock,
                                       server->Query.SequenceItem, &cpu);
}

QVRESULT hwmDestroyQueryPool_krv(TIV2Server_krv* server)
{
    if (server == nullptr || server->Query.pPool == nullptr) return QV_OK;
    // This takes the sequence slot and the slots of all remaining queries with it. With pPool null
    // QueryOk refuses those queries, and their block and item indices mean nothing in a later
    // pool.
    hwmAllocPoolDestroy_krv(server, server->Query.pPool);
    server->Query.pPool = nullptr;
    return QV_OK;
}

QVRESULT hwmCreateQuery_krv(TIV2Server_krv* server, HWM_QUERY_KRV* query, uint32_t type,
                            uint32_t flags)
{
    // Clearing comes before the checks, so a refused creation leaves Command at 0, which QueryOk
    // rejects in all later calls.
    if (query != nullptr) memset(query, 0, sizeof(*query));
    if (server == nullptr || query == nullptr || type >= HWM_QUERY_TYPE_COUNT ||
        server->Query.pPool == nullptr)
        return HWM_QUERY_REFUSE("bad query");
    QVRESULT r = hwmAllocPoolNew_krv(server, server->Query.pPool, &query->Block, &query->Item,
                                     MM_DRIVERID_TIMESTAMP_POOL);
    if (r < 0) {
        // The pool may have touched the indices, so the record is cleared again to keep a failed
        // query recognisable.
        memset(query, 0, sizeof(*query));
        return r;
    }
    query->Type = type;
    // Caller flags such as the short form are kept, but the state bits are stripped so that a
    // caller cannot create a query in a later state.
    query->Flags = flags & ~HWM_QUERY_STATE_MASK;
    if (type == 0 || type == 2 || type == 3) {
        // Types 0, 2 and 3 use a fixed command word instead of a table register. Types 2 and 3 add
        // 0x100000, so the long form becomes 0x6C141C01 and the short form 0x6C141001.
        query->Command = (flags & HWM_QUERY_SHORT_FORM) ? 0x6C041001u : 0x6C041C01u;
        if (type != 0) query->Command += 0x100000u;
    } else {
        const uint32_t* row = InfoRow(server, type);
        // The larger value goes with the types whose table row has 32 bytes of begin data; the
        // other types here have 16.
        const uint32_t m = (type == 5 || (type >= 19 && type <= 22)) ? 3u : 1u;
        // The word combines unit, register and m. Type 6 has unit 15 and register 0x1C, so 0x3C00,
        // 0x70 and 0x10000 join the fixed bits to give 0x84013C70; type 5 has the same unit and
        // register but m = 3 and gives 0x84033C70.
        query->Command = 0x80000000u | ((row[HWM_QI_UNIT] & 63u) << 10) |
                         (row[HWM_QI_REGISTER] * 4u) | (m << 16) | 0x4000000u;
    }
    return QV_OK;
}

QVRESULT hwmDestroyQuery_krv(TIV2Server_krv* server, HWM_QUERY_KRV* query)
{
    if (!QueryOk(server, query)) return HWM_QUERY_REFUSE("bad query");
    // The mapping is released before the item is returned to the pool, and pData is cleared so
    // that the old address is not used again. Depending on the pool setting the release may leave
    // the block mapped.
    if (query->pData != nullptr) {
        void* cpu = (void*)query->pData;
        hwmAllocPoolReleaseData_krv(server, server->Query.pPool, query->Block, query->Item, &cpu);
        query->pData = nullptr;
    }
    return hwmAllocPoolDelete_krv(server, server->Query.pPool, query->Block, query->Item);
}

// Writes the begin value of the counter to the start of the query's slot. Once command space is
// open the query ends up in the begun state, even if recording the address fails; earlier failures
// leave its state as it was.
QVRESULT hwmBeginQuery_krv(TIV2Server_krv* server, HWM_QUERY_KRV* query)
{
    if (!QueryOk(server, query)) return HWM_QUERY_REFUSE("bad query");
    MM_ALLOCATION_KRV* a = nullptr;
    uint32_t offset = 0;
    QVRESULT r = hwmAllocPoolGetAt_krv(server, server->Query.pPool, query->Block, query->Item, &a,
                                       &offset);
    if (r != QV_OK || a == nullptr) return HWM_QUERY_REFUSE("no query slot");
    r = MapForUse(server, query);
    if (r != QV_OK) return r;

    // The counters are raised before the space is opened, so the failure path below has to take
    // them back and reset the content flag.
    AddStateRow(server, query->Type, +1);
    ContentFlagSet(server, 1);
    HwmiSpace_krv space(server);
    if (space.Open(nullptr, HWM_QUERY_BEGIN_RESERVE, 1, 1) != QV_OK) {
        AddStateRow(server, query->Type, -1);
        ContentFlagSet(server, 0);
        return HWM_QUERY_REFUSE("no command space");
    }
    // The fence wait has to sit in the command stream ahead of the counter write it guards.
    WaitForDrawReads(server, query->Type, space.Cursor());
    // Begin data goes to the slot's own offset; end data follows further up in the same slot, so
    // the two do not overwrite each other.
    r = PutCounterWrite(space, query, a, offset);
    return CloseInState(server, space, query, HWM_QUERY_BEGUN, r);
}

// Writes the end value behind the begin data. Type 0 has no counter to sample; it writes a fresh
// sequence number instead, which hwmQueryGetData_krv compares with the one kept in the query.
QVRESULT hwmEndQuery_krv(TIV2Server_krv* server, HWM_QUERY_KRV* query)
{
    if (!QueryOk(server, query)) return HWM_QUERY_REFUSE("bad query");
    MM_ALLOCATION_KRV* a = nullptr;
    uint32_t offset = 0;
    QVRESULT r = hwmAllocPoolGetAt_krv(server, server->Query.pPool, query->Block, query->Item, &a,
                                       &offset);
    MM_ALLOCATION_KRV* seqA = nullptr;
    uint32_t seqOffset = 0;
    // The sequence slot is looked up only in wait-sequence mode, so a non-null seqA below also
    // tells that the extra write is needed.
    if (r == QV_OK && (query->Flags & HWM_QUERY_WAIT_SEQUENCE) != 0)
        r = hwmAllocPoolGetAt_krv(server, server->Query.pPool, server->Query.SequenceBlock,
                                  server->Query.SequenceItem, &seqA, &seqOffset);
    if (r != QV_OK || a == nullptr) return HWM_QUERY_REFUSE("no query slot");
    r = MapForUse(server, query);
    if (r != QV_OK) return r;
    const uint32_t type = query->Type;
    const uint32_t* row = InfoRow(server, type);

    // Undoes the row added by hwmBeginQuery_krv; when no space can be opened it is added back,
    // since the query then still counts as running.
    AddStateRow(server, type, -1);
    ContentFlagSet(server, 1);
    HwmiSpace_krv space(server);
    if (space.Open(nullptr, HWM_QUERY_END_RESERVE, 2, 2) != QV_OK) {
        AddStateRow(server, type, +1);
        ContentFlagSet(server, 0);
        return HWM_QUERY_REFUSE("no command space");
    }
    // Type 2 gets this extra fence wait pair at its end, before its counter write.
    if (type == 2) hwmSendInternalFenceWaitPair_krv(server, 4, 1, space.Cursor());
    WaitForDrawReads(server, type, space.Cursor());
    // End data starts after the begin data of all writers. Type 6 is global with 16 bytes, so it
    // lands at d[2]; type 5 with 32 bytes at d[4]; type 10 is per slice, so four slices put it at
    // 64 bytes, which is d[8].
    const uint64_t endOffset =
        (uint64_t)offset + (uint64_t)row[HWM_QI_SIZE] * (row[HWM_QI_GLOBAL] ? 1u : Slices(server));
    if (type != 0) {
        r = PutCounterWrite(space, query, a, endOffset);
        // The sequence number follows the counter write in the stream, so seeing it tells the
        // reader that this round has got past that write. It is skipped when the counter's address
        // reference failed.
        if (r == QV_OK && seqA != nullptr) {
            // Each use takes the current number and advances the server's counter, so a later end
            // gets a higher number than an earlier one.
            query->Sequence = server->Query.Sequence++;
            Put(space, HWM_QUERY_SEQ_COMMAND);
            r = PutSlotAddress(space, seqA, seqOffset);
            Put(space, (uint32_t)query->Sequence);
            Put(space, 0);
        }
    } else {
        // The cache flush is placed ahead of the sequence write, so the number follows the flush
        // in the stream.
        hwmFlushInvalidateCache_krv(server, 8, 8, space.Cursor());
        query->Sequence = server->Query.Sequence++;
        Put(space, query->Command);
        // Type 0 is global with 16 bytes of begin data, so this address is d[2], the word the type
        // 0 branch of hwmQueryGetData_krv reads.
        r = PutSlotAddress(space, a, endOffset);
        Put(space, (uint32_t)query->Sequence);
        Put(space, query->Extra);
    }
    return CloseInState(server, space, query, HWM_QUERY_ENDED, r);
}

// Returns 1 while data is outstanding and an error for a bad query. A 0 does not by itself mean
// that results were stored: type 0 reports through Result2, and types 2 and 3 can return 0 with
// the results untouched. The done state is set once results are final.
QVRESULT hwmQueryGetData_krv(TIV2Server_krv* server, HWM_QUERY_KRV* query)
{
    if (!QueryOk(server, query)) return HWM_QUERY_REFUSE("bad query");
    // Finished results stay in Result1 and Result2, so the slot is not read again until the query
    // is reused.
    if ((query->Flags & HWM_QUERY_STATE_MASK) == HWM_QUERY_DONE) return 0;
    HWM_ALLOCPOOL_KRV* pool = server->Query.pPool;
    if (query->Flags & HWM_QUERY_WAIT_SEQUENCE) {
        void* cpu = nullptr;
        if (hwmAllocPoolGetData_krv(server, pool, server->Query.SequenceBlock,
                                    server->Query.SequenceItem, &cpu) != QV_OK ||
            cpu == nullptr)
            return 1;
        // The word is copied out before the release, which may unmap the block.
        const uint32_t word = *(volatile uint32_t*)cpu;
        hwmAllocPoolReleaseData_krv(server, pool, server->Query.SequenceBlock,
                                    server->Query.SequenceItem, &cpu);
        // The unsigned difference handles wrap-around of the 32-bit number. Word 5 against
        // sequence 3 gives 2, so it was reached; word 3 against 5 gives 0xFFFFFFFE, so it was not;
        // word 1 against 0xFFFFFFFF gives 2, so it was reached.
        if ((uint32_t)(word - (uint32_t)query->Sequence) > 0x7FFFFFFFu) return 1;
    }
    if (query->pData == nullptr) {
        void* cpu = nullptr;
        if (hwmAllocPoolGetData_krv(server, pool, query->Block, query->Item, &cpu) != QV_OK ||
            cpu == nullptr)
            return 1;
        query->pData = (volatile uint64_t*)cpu;
    }
    volatile uint64_t* d = query->pData;
    const uint32_t type = query->Type;
    const uint32_t* row = InfoRow(server, type);

    if (type == 0) {
        // "Ready" is answered whether or not the sequence has arrived;
        // Result2 tells which.
        query->Result2 = d[2] >= query->Sequence ? 1u : 0u;
        // The query stays in its ended state until the number arrives, so the next call looks at
        // the slot again.
        if (query->Result2) SetState(query, HWM_QUERY_DONE);
        return 0;
    }
    // These types write four words at begin (d[0] to d[3]) and four at end (d[4] to d[7]). The
    // third word of each half serves as its arrival mark.
    if (type == 5 || (type >= 19 && type <= 22)) {
        if (d[2] == 0 || d[6] == 0) return 1;
        // Both results are end minus begin: d[0] = 100 and d[4] = 150 give 50. Unsigned
        // subtraction stays correct if the counter wrapped once in between.
        query->Result1 = d[4] - d[0];
        query->Result2 = d[5] - d[1];
        SetState(query, HWM_QUERY_DONE);
        return 0;
    }
    if (type == 2 || type == 3) {
        uint64_t d0 = 0, d2 = 0;
        // The pair is sampled through ReadStable because the GPU may still be writing; values that
        // do not settle count as "not ready".
        if (!ReadStable(d, &d0, &d2)) return 1;
        if (type == 2) {
            // A zero low half of the end value means there is no end data yet. The call answers 0
            // but leaves state and results alone, so a later call samples again.
            if ((uint32_t)d2 == 0) return 0;
            const uint32_t chip = server->pHWInfo != nullptr ? server->pHWInfo->ChipId : 0u;
            // On TRB001B an end value with a zero upper half is sampled up to two more times, in
            // case that half is still on its way. If it is still zero after that, the value is
            // taken as it stands.
            for (int again = 0; chip == HWM_CHIP_ID_TRB001B && (d2 >> 32) == 0 && again < 2;
                 ++again) {
                if (!ReadStable(d, &d0, &d2)) return 1;
                if ((uint32_t)d2 == 0) return 0;
            }
        } else if (d0 == 0 || d2 == 0) {
            return 0;
        }
        // The begin and end values are returned as read, without a subtraction, unlike type 5.
        query->Result1 = d0;
        query->Result2 = d2;
        SetState(query, HWM_QUERY_DONE);
        return 0;
    }
    // Global types use two words at begin and two at end: d[0] and d[2] are the values, d[1] and
    // d[3] the arrival marks.
    if (row[HWM_QI_GLOBAL]) {
        if (d[1] == 0 || d[3] == 0) return 1;
        int spins = 0;
        // A nonzero begin value with a zero end value is taken as an end value still in flight, so
        // it is re-read a bounded number of times before the call gives up with 1. With a zero
        // begin value the end value is accepted at once.
        while (d[0] != 0 && d[2] == 0) {
            if (++spins > kStableReads) return 1;
        }
        query->Result1 = d[0];
        query->Result2 = d[2];
        SetState(query, HWM_QUERY_DONE);
        return 0;
    }
    const uint32_t n = Slices(server);
    const uint32_t enabled = server->RegOptions.VOGDW_SliceEnableMask;
    uint64_t sum1 = 0, sum2 = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // Slices switched off in the enable mask write nothing, so waiting for their marks would
        // never finish. The test i < 32 keeps the shift within the width of the mask.
        const bool on = i < 32 && ((enabled >> i) & 1u) != 0;
        // The layout is one pair per slice, value then mark, with the begin pairs of all slices
        // first. With n = 2 the begin values are d[0] and d[4 - 2], the end values d[4] and d[6],
        // and the marks sit one word after each.
        if (on && (d[2 * i + 1] == 0 || d[2 * (n + i) + 1] == 0)) return 1;
        // Disabled slices are added as well; their words contribute whatever the slot holds, which
        // is zero after MapForUse cleared it.
        sum1 += d[2 * i];
        sum2 += d[2 * (n + i)];
    }
    // Result1 is the sum of the begin values and Result2 the sum of the end values; the difference
    // is not taken here. Nothing is stored when one of the marks is missing, because the loop
    // returns first.
    query->Result1 = sum1;
    query->Result2 = sum2;
    SetState(query, HWM_QUERY_DONE);
    return 0;
}

// Emits a command that makes later work depend on the query's slot. Success is reported as 1, not
// 0, and failures as an error code, so callers cannot test this result against QV_OK.
QVRESULT hwmSetPredicate_krv(TIV2Server_krv* server, HWM_QUERY_KRV* query,
                             uint32_t predicateFlag)
{
    if (!QueryOk(server, query)) return HWM_QUERY_REFUSE("bad query");
    MM_ALLOCATION_KRV* a = nullptr;
    uint32_t offset = 0;
    if (hwmAllocPoolGetAt_krv(server, server->Query.pPool, query->Block, query->Item, &a,
                              &offset) != QV_OK ||
        a == nullptr)
        return HWM_QUERY_REFUSE("no query slot");
    HwmiSpace_krv space(server);
    if (space.Open(nullptr, HWM_QUERY_PRED_RESERVE, 1, 1) != QV_OK)
        return HWM_QUERY_REFUSE("no command space");
    const bool flag1 = (query->Flags & HWM_QUERY_NO_PREDICATE_WAIT) != 0;
    // The wait goes ahead of the predicate command, unless the query was created with the flag
    // that suppresses it. Type 4 waits with a different last argument from the other types.
    if (!flag1)
        hwmSendInternalFenceWaitPair_krv(server, 0, query->Type == 4 ? 6u : 5u, space.Cursor());
    uint32_t command = 0x4000003Du;
    // For type 4 the low field grows with the slice count: two slices give 2 * 8 - 1 = 15, times 4
    // is 0x3C, so the command is 0x4000003C. The 6-bit mask holds up to eight slices, where the
    // value is 63. Without the wait, bit 25 is set too.
    if (query->Type == 4)
        command = 0x40000000u | (((Slices(server) * 8u - 1u) & 63u) * 4u) |
                  ((flag1 ? 1u : 0u) << 25);
    // A zero predicateFlag sets bits 26 and 24, which turns the plain command 0x4000003D into
    // 0x4500003D.
    if (predicateFlag == 0) command |= 0x4000000u | 0x1000000u;
    Put(space, command);
    const QVRESULT r = PutSlotAddress(space, a, offset);
    // The space is closed before either result is checked, so an address failure does not leave it
    // open; that failure is then reported first.
    const QVRESULT released = space.Close();
    if (r != QV_OK) return r;
    if (released != QV_OK) return released;
    return 1;
}

// ---------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------

QVRESULT hwmCreateEvent_krv(TIV2Server_krv* server, HWM_EVENT_KRV** event, uint32_t type)
{
    // The handle must be null on entry, so a live event cannot be overwritten and lost. It is
    // written on success only.
    if (server == nullptr || event == nullptr || *event != nullptr)
        return HWM_QUERY_REFUSE("bad event handle");
    void* block = nullptr;
    if (osAllocMem(sizeof(HWM_EVENT_KRV), TAG_DQ7, &block) != 0 || block == nullptr)
        return QV_E_OUTOFMEMORY;
    HWM_EVENT_KRV* e = (HWM_EVENT_KRV*)block;
    // The type is stored without a check; hwmSendEvent_krv gives unknown types the default route.
    e->Type = type;
    MMARG_ALLOC_KRV request = {};
    request.Size = HWM_EVENT_BYTES;
    request.RequestFlags = HWM_EVENT_REQ_FLAGS;
    request.RequestedPool = HWM_EVENT_POOL;
    request.AllocationUsage = MM_DRIVERID_TIMESTAMP_POOL;
    // The allocation record is part of the event, so on failure and in hwmDestroyEvent_krv the GPU
    // memory is freed before the event that holds its record.
    request.pTarget = &e->Allocation;
    QVRESULT r = mmAlloc_krv(server, &request);
    if (r < 0) {
        osFreeMem(block);
        return r;
    }
    void* cpu = nullptr;
    r = mmLockAllocation_krv(server, &e->Allocation, 0, &cpu);
    // Both earlier steps are undone here, the GPU memory first and then the host block.
    if (r != QV_OK || cpu == nullptr) {
        mmFree_krv(server, &e->Allocation);
        osFreeMem(block);
        return QV_E_OUTOFMEMORY;
    }
    // The event stays mapped for its whole life, which lets hwmQueryEvent_krv read it without a
    // lock.
    e->pCpu = (volatile uint64_t*)cpu;
    *event = e;
    return QV_OK;
}

QVRESULT hwmDestroyEvent_krv(TIV2Server_krv* server, HWM_EVENT_KRV* event)
{
    if (server == nullptr || event == nullptr) return HWM_QUERY_REFUSE("no event");
    QVRESULT r = QV_OK;
    // Unlocking comes before freeing, and its result is what the caller gets; the result of the
    // free is dropped.
    if (event->pCpu != nullptr) r = mmUnlockAllocation_krv(server, &event->Allocation);
    mmFree_krv(server, &event->Allocation);
    osFreeMem(event);
    return r;
}

// Takes a snapshot of the mapped value without waiting, so the caller compares it with the value
// it sent to learn whether the GPU got there.
QVRESULT hwmQueryEvent_krv(TIV2Server_krv* server, HWM_EVENT_KRV* event, uint64_t* value)
{
    if (server == nullptr || event == nullptr || value == nullptr || event->pCpu == nullptr)
        return HWM_QUERY_REFUSE("no event");
    *value = *event->pCpu;
    return QV_OK;
}

// Queues a GPU write of the 64-bit value into the event's memory. A non-null cursor is passed on
// to the command space; begin and end of queries pass null there.
QVRESULT hwmSendEvent_krv(TIV2Server_krv* server, HWM_EVENT_KRV* event, uint64_t value,
                          uint32_t flag, uint32_t alternateRoute, uint32_t** cursor)
{
    if (server == nullptr || event == nullptr || event->Allocation.hAllocation == 0)
        return HWM_QUERY_REFUSE("no event");
    // With null hardware no GPU will carry out the write, so the CPU stores the value directly and
    // hwmQueryEvent_krv sees it at once.
    if (g_bNULLHW) {
        if (event->pCpu != nullptr) *event->pCpu = value;
        return QV_OK;
    }
    uint32_t route = 0;
    // The event type selects the route field of the command. The alternate route 7 is used for
    // type 0 alone, and only when the hardware info is present and its flag buffer is not
    // disabled; otherwise type 0 uses route 0.
    switch (event->Type) {
    case 0:
        route = (alternateRoute != 0 && server->pHWInfo != nullptr &&
                 server->pHWInfo->FlagBufferDisable == 0)
                    ? 7u
                    : 0u;
        break;
    case 1: route = 1; break;
    case 2: route = 20; break;
    case 3: case 4: route = 21; break;
    default: route = 0; break;
    }
    HwmiSpace_krv space(server);
    if (space.Open(cursor, HWM_EVENT_RESERVE, 1, 1) != QV_OK)
        return HWM_QUERY_REFUSE("no command space");
    uint32_t** c = space.Cursor();
    // Remembered so that a failed event can be taken out of the stream again.
    uint32_t* const start = *c;
    // The route starts at bit 10 and the flag is bit 15. The highest route, 21, gives 0x5400, so
    // the two fields do not overlap.
    Put(space, HWM_EVENT_COMMAND | (route << 10) | ((flag & 1u) << 15));
    QVRESULT r = PutSlotAddress(space, &event->Allocation, 0);
    // The value goes out low half first: 0x100000002 is written as 2 and then 1.
    Put(space, (uint32_t)value);
    Put(space, (uint32_t)(value >> 32));
    // Moving the cursor back drops all four words, so no event with an unrecorded address is left
    // in the commands.
    if (r != QV_OK) *c = start;
    const QVRESULT released = space.Close();
    return r != QV_OK ? r : released;
}

// ---------------------------------------------------------------------------
// Performance counters
// ---------------------------------------------------------------------------

QVRESULT hwmCreateCounter_krv(TIV2Server_krv* server, HWM_COUNTER_KRV* counter, uint32_t group)
{
    if (counter != nullptr) {
        memset(counter, 0, sizeof(*counter));
        // All ones marks a counter without a slot. Zero would not do, because it can be a real
        // block index; the other counter functions test for this mark.
        counter->Block = 0xFFFFFFFFu;
    }
    if (server == nullptr || counter == nullptr || group >= HWM_COUNTER_GROUPS)
        return HWM_QUERY_REFUSE("bad counter");
    counter->Group = group;
    // The counter pool has to exist before counters are created; without it the record keeps its
    // no-slot mark.
    if (server->pCounterPool == nullptr) return QV_E_OUTOFMEMORY;
    const QVRESULT r = hwmAllocPoolNew_krv(server, server->pCounterPool, &counter->Block,
                                           &counter->Item, MM_DRIVERID_TIMESTAMP_POOL);
    // The mark is restored in case the failed call changed the index.
    if (r < 0) counter->Block = 0xFFFFFFFFu;
    return r;
}

QVRESULT hwmDestoryCounter_krv(TIV2Server_krv* server, HWM_COUNTER_KRV* counter)
{
    if (server == nullptr || counter == nullptr || server->pCounterPool == nullptr ||
        counter->Block == 0xFFFFFFFFu)
        return HWM_QUERY_REFUSE("bad counter");
    const QVRESULT r =
        hwmAllocPoolDelete_krv(server, server->pCounterPool, counter->Block, counter->Item);
    // The slot is marked as gone even when the delete fails, so a second destroy is refused before
    // it reaches the pool.
    counter->Block = 0xFFFFFFFFu;
    return r;
}

QVRESULT hwmiCounterConfig_krv(TIV2Server_krv* server, uint32_t group, uint32_t** cursor)
{
    if (server == nullptr || cursor == nullptr || *cursor == nullptr)
        return HWM_QUERY_REFUSE("counter configuration needs a cursor");
    // Both masked writes place the same 3-bit group number in different fields: group 3 becomes 6
    // under mask 14 and 96 under mask 224. The masks leave the other bits of those registers
    // alone.
    hwmEncodeMaskedWrite1_krv(0, 0, (group & 7u) * 2u, 14u, cursor);
    hwmEncodeMaskedWrite1_krv(29, 0, (group & 7u) * 32u, 224u, cursor);
    return hwmFlushInvalidateCache_krv(server, 31, 0, cursor);
}

// Queues two register stores into the counter's slot. The data can be read through
// hwmCounterGetData_krv after the GPU has executed them.
QVRESULT hwmCounterDump_krv(TIV2Server_krv* server, HWM_COUNTER_KRV* counter, uint32_t** cursor)
{
    if (server == nullptr || counter == nullptr || server->pCounterPool == nullptr ||
        counter->Block == 0xFFFFFFFFu)
        return HWM_QUERY_REFUSE("bad counter");
    MM_ALLOCATION_KRV* a = nullptr;
    uint32_t offset = 0;
    if (hwmAllocPoolGetAt_krv(server, server->pCounterPool, counter->Block, counter->Item, &a,
                              &offset) != QV_OK ||
        a == nullptr)
        return HWM_QUERY_REFUSE("no counter slot");
    // The content flag is managed here only when no cursor is given; with a caller's cursor it is
    // left as the caller set it. Each exit below follows the same rule.
    if (cursor == nullptr) ContentFlagSet(server, 1);
    HwmiSpace_krv space(server);
    if (space.Open(cursor, HWM_COUNTER_DUMP_RESERVE, 1, 2) != QV_OK) {
        if (cursor == nullptr) ContentFlagSet(server, 0);
        return HWM_QUERY_REFUSE("no command space");
    }
    uint32_t** c = space.Cursor();
    // The group selection is sent only when it differs from the last one, which saves a
    // reconfiguration for repeated dumps of one group. It is recorded after the space is open, so
    // a refused call does not claim a selection that was not sent.
    if (counter->Group != server->LastCounterGroup) {
        server->LastCounterGroup = counter->Group;
        hwmiCounterConfig_krv(server, counter->Group, c);
    }
    // The flush goes after the group selection and before the stores that read the registers.
    hwmFlushPipe_krv(server, c);
    const uint32_t chip = server->pHWInfo != nullptr ? server->pHWInfo->ChipId : 0u;
    HWM_CMD_ADDRREF_KRV ref = PoolRef(a, offset);
    QVRESULT r = hwmEmitRegStore_krv(space.Ctx(), hwmTimeStampStoreHeader_krv(chip), &ref, c);
    // The second store starts 128 bytes, or 32 dwords, into the slot, right behind the area left
    // for the first one. It is skipped when the first one failed.
    ref = PoolRef(a, (uint64_t)offset + 128u);
    if (r == QV_OK) r = hwmEmitRegStore_krv(space.Ctx(), HWM_REGSTORE_COUNTERS, &ref, c);
    const QVRESULT released = space.Close();
    if (cursor == nullptr) ContentFlagSet(server, 0);
    // The previous copy is now out of date, so the next hwmCounterGetData_krv copies again.
    counter->Ready = 0;
    return r != QV_OK ? r : released;
}

// Copies the slot to the caller's buffer once per dump. It does not check whether the GPU has
// finished, so the caller has to make sure of that first: an early copy would be kept until the
// next dump.
QVRESULT hwmCounterGetData_krv(TIV2Server_krv* server, HWM_COUNTER_KRV* counter)
{
    if (server == nullptr || counter == nullptr || server->pCounterPool == nullptr ||
        counter->Block == 0xFFFFFFFFu || counter->pDestination == nullptr)
        return HWM_QUERY_REFUSE("bad counter");
    if (counter->Ready) return QV_OK;
    void* cpu = nullptr;
    const QVRESULT r =
        hwmAllocPoolGetData_krv(server, server->pCounterPool, counter->Block, counter->Item, &cpu);
    if (r != QV_OK || cpu == nullptr) return r != QV_OK ? r : QV_E_OUTOFMEMORY;
    // The destination needs room for HWM_COUNTER_DUMP_DWORDS dwords. The copy is made before the
    // release, since that may unmap the block.
    memcpy(counter->pDestination, cpu, HWM_COUNTER_DUMP_DWORDS * 4u);
    hwmAllocPoolReleaseData_krv(server, server->pCounterPool, counter->Block, counter->Item, &cpu);
    counter->Ready = 1;
    return QV_OK;
}

}  // extern "C"
