// The initial chip state of the 3D engine and the small state-manager writers
// that hang off it: the primitive-class templates, the output-merger state
// record, the per-draw counter packet and the choice of the fixed-function
// cache (FFC) split. The surface-mode table, which the initial state and the
// 3D-blit template read, lives here too.
//
// Writers take a command cursor (the address of the caller's write pointer)
// last, write at it and advance it. A null cursor, or a null write pointer,
// is refused with a log line and nothing is written.
#pragma once

#include <cstdint>

#include "hwm_zlevel.h"
#include "rm_format.h"
#include "tiv2_server.h"

// Dwords of the initial chip state, and what its caller reserves for it
// (the chip state plus the stage-address writes, with room to spare).
#define STM_CHIPSTATE_DWORDS      299u
#define STM_INIT_HW_CMD_DWORDS    351u

// Primitive classes (1-3 have templates; 4 writes nothing).
#define STM_PRIMCLASS_FIRST       1u
#define STM_PRIMCLASS_NONE        4u

// Per-draw counter packet.
#define STM_PERDRAW_COUNTER_HEADER 0x6C001C01u
#define STM_PERDRAW_DWORDS        4u

// Output-merger state record. Words 11-18 hold one word per render target;
// the four masked packets that switch bit 1 of 5.11 and bit 3 of 4.1 follow
// word 19. Byte 4 (the low byte of word 1) is the flag the FFC choice reads.
#define STM_OM_RT_WORDS           8u
#define STM_OM_PACKETS            4u
typedef struct STM_OM_STATE_KRV {
    uint32_t Word[20];                          // 0-10 the caller's, 11-18 RT words, 19 flags
    STM_MASKED_PACKET_KRV Packet[STM_OM_PACKETS];  // 5.11 off, 5.11 on, 4.1 on, 4.1 off
} STM_OM_STATE_KRV;
#define STM_OM_RT_FIRST_WORD      11u
#define STM_OM_FLAG_WORD          19u
#define STM_OM_RT_INIT            0x1Cu

// Depth-stencil state record as the FFC choice reads it: its first word and
// the ZLX instance it names (an instance cache of STM_ZLX_INSTANCE_KRV
// records and an index into it).
typedef struct STM_ZLX_STATE_KRV {
    uint32_t Word0;                 // bit 5 read by the FFC choice
    void* pInstanceCache;           // utlCreateInstanceCache of STM_ZLX_INSTANCE_KRV
    uint32_t InstanceIndex;
} STM_ZLX_STATE_KRV;

extern "C" {

// Render-target mode (3 bits) of each surface format, indexed by
// Hw_Surf_Format; sized to the format table (rows from 128 up are 0).
extern const uint32_t __SurfFmtModeTable[HW_FORMAT_COUNT];

// Always STM_INIT_HW_CMD_DWORDS.
uint32_t stmCalcInitHardwareCmdSize_krv(const TIV2Server_krv* server);

// Writes the 299-dword initial chip state at the cursor and advances it;
// sets the server's client mode bits and its register-image shadow of
// block 13 register 0. A null server or cursor writes nothing.
void stmInitChipState_krv(TIV2Server_krv* server, uint32_t** cursor);

// Builds the three primitive-class templates in the server.
void stmInitPrimitiveClassCmd_krv(TIV2Server_krv* server);

// Class 1-3: records the class as current and copies its 8-dword template
// to the cursor. Class 4 writes nothing. 0; 0x80000008 for another class,
// a null server or cursor (nothing written).
QVRESULT stmSetPrimitiveClass_krv(TIV2Server_krv* server, uint32_t primitiveClass,
                                  uint32_t** cursor);

// Sets the render-target words, clears bit 7 of the flag word and builds the
// four masked packets; the other words stay as the caller left them.
void stmInitOmState_krv(TIV2Server_krv* server, STM_OM_STATE_KRV* omState);

// With VOGDW_SendPerDrawCounter set: the four-dword counter packet of a kind
// (below STM_PERDRAW_COUNTERS), then the counter is incremented. 0 (also
// when the option is off); 0x80000008 for a bad kind or cursor.
QVRESULT stmSendPerDrawCounter_krv(TIV2Server_krv* server, uint32_t kind, uint32_t** cursor);

// The FFC row of a depth-stencil and an output-merger state (0-15): bit 0
// the OM flag byte, bits 1 and 2 ZLX status bits 6 and 7, bit 3 when bit 5
// of the ZLX state's first word is clear. A ZLX state whose instance cannot
// be found counts as status 0.
uint32_t stmCalcFfcRow_krv(const STM_ZLX_STATE_KRV* zlxState, const STM_OM_STATE_KRV* omState);

// Writes the FFC change for that row (stmSetFfcConfig_krv). Its result;
// 0x80000008 for null states.
QVRESULT stmUpdateFfcConfig_krv(TIV2Server_krv* server, const STM_ZLX_STATE_KRV* zlxState,
                                const STM_OM_STATE_KRV* omState, uint32_t** cursor);

}  // extern "C"
