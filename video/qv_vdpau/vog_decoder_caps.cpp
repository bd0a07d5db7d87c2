/*
 * Answers what a decoder profile can do in two steps: a fixed switch gives the level and size
 * limits, then the device query withdraws the row when the chip cannot serve it. The second step
 * can narrow the first but not widen it, so a profile the switch rejects does not reach the chip.
 */
#include "vog_decoder_caps.h"

#include <vdpau/vdpau.h>

#include "vog_chipdev.h"

VOG_DECODER_CAP vog_decoder_cap(uint32_t profile)
{
    switch (profile) {
    case 0: case 1: case 2:                      // MPEG-1, MPEG-2 simple and main
        // The macroblock limit is the largest size in 16 x 16 blocks: 3840 x 2160 gives 32400,
        // 4096 x 2304 gives 36864.
        return {true, 3, 32400, 3840, 2160};
    case 6: case 7: case 8: case 22: case 23: case 24: case 25:  // H.264
        return {true, 51, 36864, 4096, 2304};
    case 9: case 10: case 11:                    // VC-1
        return {true, 4, 32400, 3840, 2160};
    case 12: case 13:                            // MPEG-4 Part 2
        return {true, 5, 32400, 3840, 2160};
    case 100: case 101:                          // HEVC main, main 10
        return {true, 186, 36864, 4096, 2304};
    default:
        return {false, 0, 0, 0, 0};
    }
}

VOG_DECODER_CAP vog_decoder_cap_of_device(void* chip_block, uint32_t profile)
{
    VOG_DECODER_CAP cap = vog_decoder_cap(profile);
    if (!cap.supported)
        return cap;
    if (profile == VDP_DECODER_PROFILE_HEVC_MAIN_10 &&
        !(vog_chipdev_hw_info(chip_block) & VOG_HWINFO_10BIT))
        return VOG_DECODER_CAP{};
    if (!vog_chipdev_decoding_available(chip_block))
        return VOG_DECODER_CAP{};
    return cap;
}
