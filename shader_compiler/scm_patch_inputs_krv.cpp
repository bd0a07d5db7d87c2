// Inputs the pixel-shader patches add to an instance's input mapping: the
// fog input, the point coordinate, the screen position and its first
// channel, with the moves of the inputs already there.
#include "scm_internal.h"
#include "scm_patch.h"

namespace {

// SCM_IOF_USED is the flag that the searches below test, so a channel written by setEntry counts
// as taken from then on.
constexpr u8 kAddedFlags = SCM_IOF_USED | SCM_IOF_OUT_MARK1 | SCM_IOF_WRITTEN | SCM_IOF_PERSPECTIVE;
constexpr u32 kPositionChannels = 32u;   // input group of the position's channels

// One used channel is enough to make the whole group of four count as taken.
bool groupUsed(const INPUT_MAPPING_KRV& m, u32 g) {
    for (u32 c = 0; c < 4; ++c) {
        if (m.entry[g][c].flags & SCM_IOF_USED)
            return true;
    }
    return false;
}

void setEntry(SCM_IO_CHANNEL_KRV* e, u32 usage, u32 index, i32 reg) {
    e->flags = kAddedFlags;
    e->usage = usage;
    e->usageIndex = index;
    e->reg = reg;
}

}  // namespace

const STM_PS_STATEKEY_KRV* scmPatchPsKey_krv(const SCMARG_RECOMPILESHADER_KRV* args,
                                             const STM_SHADER_INSTANCE_KRV* inst) {
    return args->psKeyOut != nullptr ? args->psKeyOut : &inst->psKey;
}

// The search reserves nothing: until an entry is added, a second call returns the same group. The
// position's group 32 and those above it are not offered, and -1 means groups 0 to 31 are taken.
i32 scmPatchFreeInputGroup_krv(const INPUT_MAPPING_KRV* map) {
    for (u32 g = 0; g < kPositionChannels; ++g) {
        if (!groupUsed(*map, g))
            return static_cast<i32>(g);
    }
    return -1;
}

// Channel c gets register reg + c, so reg 8 with mask 0xF fills 8 to 11, while a negative reg is
// stored unchanged in each channel. On -1 the map is untouched. Counting the input in inputSize is
// left to the caller.
i32 scmPatchAddInput_krv(INPUT_MAPPING_KRV* map, u32 usage, u32 index, i32 reg, u32 channels) {
    i32 g = scmPatchFreeInputGroup_krv(map);
    if (g < 0)
        return -1;
    for (u32 c = 0; c < 4; ++c) {
        if (channels & (1u << c))
            setEntry(&map->entry[g][c], usage, index, reg < 0 ? reg : reg + static_cast<i32>(c));
    }
    map->directReadMask |= 1u << g;
    return g;
}

// Frees registers 0 to 3 for a new input. Registers move by four and the input operands in the
// code by one, because an operand numbers groups of four: register 5 becomes 9 while operand 1
// becomes 2. Doing only one half would make the shader read the wrong input.
void scmPatchShiftInputs_krv(INPUT_MAPPING_KRV* map, u64* code, u32 words) {
    for (u32 g = 0; g < SCM_IO_SLOTS; ++g) {
        for (u32 c = 0; c < 4; ++c) {
            SCM_IO_CHANNEL_KRV* e = &map->entry[g][c];
            if ((e->flags & SCM_IOF_USED) && e->reg >= 0)
                e->reg += 4;
        }
    }
    for (u32 i = 0; i < words; ++i) {
        u32 op = scmEuOpcodeOf(code[i]);
        if (op >= 0x1400u && op <= 0x1421u)
            code[i] = (code[i] & ~0xFFull) | ((code[i] + 1u) & 0xFFu);
    }
}

i32 scmPatchPositionChannel0_krv(STM_SHADER_INSTANCE_KRV* inst, PATCH_INFO_KRV* pi) {
    INPUT_MAPPING_KRV* map = &inst->inputMap;
    SCM_IO_CHANNEL_KRV* ch = map->entry[kPositionChannels];
    if ((ch[0].flags & SCM_IOF_USED) == 0) {
        i32 reg;
        // Channels of a group sit in consecutive registers, so channel 2 in register 10 puts
        // channel 0 in register 8.
        if (ch[1].flags & SCM_IOF_USED) {
            reg = ch[1].reg - 1;
        } else if (ch[2].flags & SCM_IOF_USED) {
            reg = ch[2].reg - 2;
        } else {
            // inputSize counts groups of four registers: 3 gives register 12 and becomes 4.
            reg = static_cast<i32>(pi->inputSize * 4u);
            pi->inputSize += 1;
        }
        setEntry(&ch[0], kPositionChannels, 0, reg);
        map->sysValue[68] = SCM_SYSVALUE_KRV{1, kPositionChannels, 0, 1};
    }
    return ch[0].reg;
}

i32 scmPatchPositionInput_krv(STM_SHADER_INSTANCE_KRV* inst, PATCH_INFO_KRV* pi) {
    INPUT_MAPPING_KRV* map = &inst->inputMap;
    u32 slot = 0, channel = 0;
    // A negative register of an existing input is returned as 0, which leaves a negative result to
    // mean only that no group was free.
    if (scmFindGroupAttribute_krv(map, &slot, &channel, SCM_USAGE_POSITION, 0) != 0 && slot < SCM_IO_SLOTS)
        return map->entry[slot][0].reg >= 0 ? map->entry[slot][0].reg : 0;
    i32 reg = static_cast<i32>(pi->inputSize * 4u);
    i32 g = scmPatchAddInput_krv(map, SCM_USAGE_POSITION, 0, reg, 0xFu);
    if (g < 0)
        return -1;
    inst->position = STM_OUTPUT_RECORD_KRV{1, static_cast<u32>(g), 0, 0xFu};
    return reg;
}
