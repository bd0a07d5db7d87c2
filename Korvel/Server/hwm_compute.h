// The compute context of the 3D engine: a 16 KB context-save allocation
// whose first half holds the saved 3D context and whose second half the
// compute context, and the save-and-restore commands that switch the engine
// between them. Servers without the allocation never switch.
#pragma once

#include <cstdint>

#include "tiv2_server.h"

#define STM_CS_CONTEXT_BYTES      16384u
#define STM_CS_CONTEXT_HALF       8192u    // the compute half starts here
#define STM_CS_CONTEXT_USAGE      68u      // allocation usage and reference class
#define STM_CS_TARGET_COMPUTE     1u       // any other target is the 3D context
#define STM_CS_SWITCH_RESERVE     72u
#define STM_CS_INIT_RESERVE       8u

extern "C" {

// Resets the requested and current context to 0; for a server that runs
// compute work (client type 0x40000 with version 0x40002, or a sub-version
// of 12 or more) creates the allocation, saves the freshly initialised state
// into the compute half and overwrites the compute image's words. 0 or the
// failure (the allocation is released again on failure).
QVRESULT stmInitCsContextState_krv(TIV2Server_krv* server);

// Switches the engine to `target` (1 compute, other 3D): a pipe drain, the
// save of the running context and the restore of the other one. Nothing
// without the allocation or when the target is already current. 0, or
// 0x80000008 when it reserves command space itself and gets none.
QVRESULT stmCsSwitchToContext_krv(TIV2Server_krv* server, uint32_t** cursor, uint32_t target);

}  // extern "C"
