// Scheduling services: the static combine stage of an opcode.

#include "scm_scheduler.h"

namespace {

// Maps an opcode word to its static combine stage by a linear search through a table of inclusive
// ranges. The ranges do not overlap, so their order has no effect on the result, and a new entry
// must keep it that way, because the first match wins.
struct StageRange {
    u16 first, last;
    u8 stage;
};

// Opcode numbers by stage; every number not listed is stage 0.
constexpr StageRange kStaticCombine[] = {
    {0x0CA6, 0x0CA6, SCM_STAGE_BYPMOV}, {0x1000, 0x1007, SCM_STAGE_BYPMOV},
    {0x0CA8, 0x0CAB, SCM_STAGE_BYPBIT},
    {0x0CA0, 0x0CA0, SCM_STAGE_PREALU}, {0x0CA4, 0x0CA4, SCM_STAGE_PREALU}, {0x1F00, 0x1F00, SCM_STAGE_PREALU},
    {0x0000, 0x0000, SCM_STAGE_ALU},    {0x0100, 0x0100, SCM_STAGE_ALU},    {0x0400, 0x0400, SCM_STAGE_ALU},
    {0x0500, 0x0500, SCM_STAGE_ALU},    {0x0800, 0x0802, SCM_STAGE_ALU},    {0x0880, 0x0887, SCM_STAGE_ALU},
    {0x088C, 0x088D, SCM_STAGE_ALU},    {0x0892, 0x0892, SCM_STAGE_ALU},    {0x0C00, 0x0C04, SCM_STAGE_ALU},
    {0x0C10, 0x0C13, SCM_STAGE_ALU},    {0x0C80, 0x0C87, SCM_STAGE_ALU},    {0x0C8C, 0x0C8D, SCM_STAGE_ALU},
    {0x1F20, 0x1F20, SCM_STAGE_ALU},
    {0x0C05, 0x0C0B, SCM_STAGE_FMT},
    {0x0803, 0x0806, SCM_STAGE_POST},   {0x0888, 0x088B, SCM_STAGE_POST},   {0x088E, 0x0891, SCM_STAGE_POST},
    {0x0894, 0x0894, SCM_STAGE_POST},   {0x08A1, 0x08A2, SCM_STAGE_POST},   {0x08A4, 0x08A4, SCM_STAGE_POST},
    {0x0C88, 0x0C8B, SCM_STAGE_POST},   {0x0C8E, 0x0C94, SCM_STAGE_POST},   {0x0CA1, 0x0CA2, SCM_STAGE_POST},
    {0x1803, 0x1804, SCM_STAGE_POST},   {0x1809, 0x1809, SCM_STAGE_POST},   {0x180E, 0x180E, SCM_STAGE_POST},
    {0x0200, 0x0200, SCM_STAGE_BR},     {0x0CA5, 0x0CA5, SCM_STAGE_BR},     {0x1900, 0x1914, SCM_STAGE_BR},
    {0x1920, 0x1923, SCM_STAGE_BR},
};

}  // namespace

// Only the low 16 bits take part, so flag bits higher in the word do not matter. For example,
// 0x0C8D falls in an ALU range and 0x0C8E in a POST range, while 0x0893 lies between two entries
// and gives SCM_STAGE_NONE.
u32 scmStaticCombineType_krv(u32 opcodeWord) {
    const u32 op = opcodeWord & 0xFFFFu;
    for (const StageRange& r : kStaticCombine)
        if (op >= r.first && op <= r.last)
            return r.stage;
    return SCM_STAGE_NONE;
}
