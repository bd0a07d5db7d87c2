// The VPP engine model: one job, from the register file and the command
// word, carried out on the memory its bases name. The walk of VPP buffers
// (vpp_block.cpp) and the test interface's job runner call RunJob; the kinds
// of job live in vpp_blt.cpp (BLT-mode copies and fills) and
// vpp_progressive.cpp (read, DS24, scale, convert, clamp, write).
#pragma once

#include <cstdint>

#include "vpp_fields.h"
#include "vpp_surface.h"

namespace qvemu {
namespace vpp {

// regs holds RegisterCount(gen) registers. draw false records the job
// without touching memory.
VppJob RunJob(ChipGen gen, const uint32_t* regs, uint32_t command, const Memory& memory, bool draw);

// The kinds of job; each checks everything before it writes a byte, fills
// in the job's surfaces, units and counts and answers why nothing was
// written (None when it was carried out).
VppReason BltCopy(const JobFields& f, const Memory& memory, bool draw, VppJob* job);
VppReason BltFill(const JobFields& f, const Memory& memory, bool draw, VppJob* job);
VppReason Progressive(const JobFields& f, const Memory& memory, bool draw, VppJob* job);

// The job's record of a placed surface.
void RecordSurface(const SurfaceFields& f, const Memory& memory, VppSurfaceRecord* out);

}  // namespace vpp
}  // namespace qvemu
