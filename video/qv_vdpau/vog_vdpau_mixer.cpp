// Mixer tables (features, parameters, attributes) shared by every mixer of a
// device, and the mixer's creation and render.
#include <cstring>

#include "vog_log.h"
#include "vog_vdpau_drv.h"

// Holds the mixer state in the driver object itself, so a value set through one mixer is seen by
// every other mixer on that driver. init_mixer fills the tables with their starting values, and
// operate_mixer then answers queries from them and copies values in and out. render_video_mixer
// later picks up the colour matrix stored here, along with the device that create_video_mixer
// obtains.
void vog_vdpau_drv::init_mixer()
{
    for (auto& f : features)
        f = feature{1, 0};
    for (auto& p : parameters)
        p = parameter{1, 0, 0, 0};
    // These must follow the loop above, which resets every entry. A range query for the width then
    // returns 4096 in result2.
    parameters[VDP_VIDEO_MIXER_PARAMETER_VIDEO_SURFACE_WIDTH].maximum = 4096;
    parameters[VDP_VIDEO_MIXER_PARAMETER_VIDEO_SURFACE_HEIGHT].maximum = 2160;
    for (auto& a : attributes)
        a = attribute{1, 0, 0, 0};
    memset(csc_matrix, 0, sizeof csc_matrix);
    // While this is false the render passes a null matrix, so the zeros above never reach a
    // conversion.
    csc_matrix_set = false;
    mixer_background = VdpColor{0, 0, 0, 0};
}

namespace {

// The limit is exclusive: ids {0, 3} with limit 3 fail at the second entry. A count of 0 passes
// without touching ids, which may then be null.
bool ids_below(const uint32_t* ids, uint32_t count, uint32_t limit)
{
    for (uint32_t i = 0; i < count; ++i)
        if (ids[i] >= limit)
            return false;
    return true;
}

}  // namespace

// Single-id queries are answered and return inside the first switch; list operations drop through
// its default to the checks and the loop below.
int vog_vdpau_drv::operate_mixer(VOG_VDPAU_OPERATE_MIXER_ARG* arg)
{
    const uint32_t op = arg->operation;
    const uint32_t id = arg->id;
    switch (op) {
    case VOG_MIXER_QUERY_FEATURE:
        // An id past the table is answered as unsupported, not as an error, unlike in the range
        // queries below.
        arg->result1 = id < VOG_MIXER_FEATURES ? features[id].supported : 0;
        return 0;
    case VOG_MIXER_QUERY_PARAMETER:
        arg->result1 = id < VOG_MIXER_PARAMETERS ? parameters[id].supported : 0;
        return 0;
    case VOG_MIXER_QUERY_ATTRIBUTE:
        arg->result1 = id < VOG_MIXER_ATTRIBUTES ? attributes[id].supported : 0;
        return 0;
    case VOG_MIXER_QUERY_PARAMETER_RANGE:
        if (id >= VOG_MIXER_PARAMETERS)
            break;
        arg->result1 = parameters[id].minimum;
        arg->result2 = parameters[id].maximum;
        return 0;
    case VOG_MIXER_QUERY_ATTRIBUTE_RANGE:
        if (id >= VOG_MIXER_ATTRIBUTES)
            break;
        arg->result1 = attributes[id].minimum;
        arg->result2 = attributes[id].maximum;
        return 0;
    default:
        break;
    }
    // Relies on VOG_MIXER_GET_ATTRIBUTE_VALUES having the highest operation number; one added
    // after it would be refused here.
    if (op > VOG_MIXER_GET_ATTRIBUTE_VALUES) {
        VOG_LOG_ERROR("invalid mixer operation: %u", op);
        return -1;
    }
    // Only a range query whose id was out of bounds gets this far with such a low number.
    if (op <= VOG_MIXER_QUERY_ATTRIBUTE_RANGE) {
        VOG_LOG_ERROR("invalid mixer id: %u (operation %u)", id, op);
        return -1;
    }

    // List operations: every id is checked before anything is read or written.
    uint32_t limit = (op == VOG_MIXER_SET_ATTRIBUTE_VALUES || op == VOG_MIXER_GET_ATTRIBUTE_VALUES)
                         ? VOG_MIXER_ATTRIBUTES
                     : op == VOG_MIXER_GET_PARAMETER_VALUES ? VOG_MIXER_PARAMETERS
                                                            : VOG_MIXER_FEATURES;
    if (arg->count && (!arg->ids || !arg->values)) {
        VOG_LOG_ERROR("invalid input!");
        return -1;
    }
    if (!ids_below(arg->ids, arg->count, limit)) {
        VOG_LOG_ERROR("invalid mixer id in list (operation %u)", op);
        return -1;
    }
    // The same array is read in two ways: features use it as VdpBool entries, parameters and
    // attributes as one data pointer per id.
    VdpBool* bools = static_cast<VdpBool*>(arg->values);
    void* const* out = static_cast<void* const*>(arg->values);
    for (uint32_t i = 0; i < arg->count; ++i) {
        const uint32_t k = arg->ids[i];
        switch (op) {
        case VOG_MIXER_SET_FEATURE_ENABLES:
            features[k].enabled = bools[i] ? 1 : 0;
            break;
        case VOG_MIXER_GET_FEATURE_SUPPORT:
            bools[i] = features[k].supported ? VDP_TRUE : VDP_FALSE;
            break;
        case VOG_MIXER_GET_FEATURE_ENABLES:
            bools[i] = features[k].enabled ? VDP_TRUE : VDP_FALSE;
            break;
        case VOG_MIXER_GET_PARAMETER_VALUES:
            if (out[i])
                memcpy(out[i], &parameters[k].value, sizeof(uint32_t));
            break;
        case VOG_MIXER_SET_ATTRIBUTE_VALUES:
        case VOG_MIXER_GET_ATTRIBUTE_VALUES: {
            bool set = op == VOG_MIXER_SET_ATTRIBUTE_VALUES;
            void* where = out[i];
            if (!where)
                break;  // a null value pointer changes and reads nothing
            void* slot;
            size_t size;
            if (k == VDP_VIDEO_MIXER_ATTRIBUTE_BACKGROUND_COLOR) {
                slot = &mixer_background;
                size = sizeof(VdpColor);
            } else if (k == VDP_VIDEO_MIXER_ATTRIBUTE_CSC_MATRIX) {
                slot = csc_matrix;
                size = sizeof csc_matrix;
                // Set only after the null check, so a null pointer cannot switch the render to a
                // matrix nobody supplied.
                if (set)
                    csc_matrix_set = true;
            } else if (k == VDP_VIDEO_MIXER_ATTRIBUTE_SKIP_CHROMA_DEINTERLACE) {
                // The caller's value is a single byte here; the float-sized copy below would run
                // past it.
                if (set)
                    attributes[k].value = *static_cast<const uint8_t*>(where);
                else
                    *static_cast<uint8_t*>(where) = uint8_t(attributes[k].value);
                break;
            } else {
                slot = &attributes[k].value;  // a float, kept by its bits
                size = sizeof(float);
            }
            if (set)
                memcpy(slot, where, size);
            else
                memcpy(where, slot, size);
            break;
        }
        default:
            break;
        }
    }
    return 0;
}

// The device is kept in the driver, where the renders and the presentation path read it for their
// requests.
int vog_vdpau_drv::create_video_mixer()
{
    if (create_video_process_device(&video_process_device) != 0) {
        VOG_LOG_ERROR("create_video_process_device failed!");
        return -1;
    }
    return 0;
}

int vog_vdpau_drv::destroy_video_mixer()
{
    return 0;
}
