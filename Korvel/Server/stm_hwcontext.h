// The hardware context of the 3D engine as the state manager sees it: the
// writer that programs the allocations held in the engine's hardware-slot
// table into registers, the context-save command that dumps the chip's
// context into an allocation, and the diagnostic file written from that
// allocation.
#pragma once

#include <cstdint>

#include "mm_allocation.h"
#include "mm_slotbase.h"
#include "svc_service_rec.h"
#include "tiv2_server.h"

// The context dump file, below the server's private dump directory. The
// name keeps the back-slash of its original form: it is one file name.
#define STM_HWCONTEXT_FILE_FORMAT   "DUMP\\DRAW%04d.IMG"
#define STM_HWCONTEXT_DUMP_BYTES    4576u   // of the context-save allocation
#define STM_HWCONTEXT_SIM_BYTES     11520u  // of the simulator's register buffer
#define STM_HWCONTEXT_LOCK_FLAGS    16u     // CPU read

extern "C" {

// Writes the allocations of hardware slots SlotBase[slotClass] + firstSlot
// .. + firstSlot + count - 1 of `states` (the engine's slot table) into
// consecutive registers of `block` from `firstRegister`: one register-write
// packet whose register count ends at the last slot that holds an
// allocation. A slot without allocation gives 0; an allocation with a
// reserved address gives that address plus the slot's offset; any other is
// written as 0 and recorded with cmAddAllocation (the slot's offset, `use`
// as the reference flags, slotClass as type word, the slot as slot id).
// Returns the cursor after the packet, or `cursor` itself when no slot held
// an allocation or an argument is bad (logged; nothing written then).
uint32_t* stmProgramAllocation_krv(TIV2Server_krv* server, const TIV2_AllocationState* states,
                                   uint32_t* cursor, uint32_t block, uint32_t firstRegister,
                                   MM_DRIVERID_KRV slotClass, uint32_t firstSlot, uint32_t count,
                                   uint32_t use);

// Nothing to set up; 0.
QVRESULT stmInitAddressContext(TIV2Server_krv* server);

// With VOGDW_DumpChipImagePerDraw set and an allocation that exists: the
// context save into the allocation (0xE14011E0 and its address word, a
// written reference of class 68 at slot SlotBase[68], offset 0). 0 also
// when switched off; 0x80000008 for a null server or cursor, or the result
// of a refused reference (nothing written then).
QVRESULT stmDumpHardwareContext_krv(TIV2Server_krv* server, const MM_ALLOCATION_KRV* allocation,
                                    uint32_t** cursor);

// With VOGDW_DumpChipImagePerDraw set: submits, flushes the simulator engine
// and writes the first 4,576 bytes of the context-save allocation (followed
// by the simulator's 11,520-byte register buffer when there is one) to the
// next "DUMP\DRAW%04d.IMG" of the server's private dump directory, created
// without following links. Switched off: nothing happens, 0.
// 0 when written; 0x80000008 for a null server, an allocation that does not
// exist or is smaller than 4,576 bytes; 0x80000001 when the private
// directory is refused or the file cannot be written; the lock's result
// when the allocation cannot be mapped.
QVRESULT stmSaveContextBufferToFile_krv(TIV2Server_krv* server,
                                        const MM_ALLOCATION_KRV* allocation);

}  // extern "C"
