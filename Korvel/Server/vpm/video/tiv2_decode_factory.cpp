// The decode-mode GUIDs the chip device recognises and the factory of codec
// devices by decoder type.
#include "tiv2_decode_codecs.h"

namespace {

struct ModeRow {
    const VPM9_GUID* guid;
    VPM9_DECODEDEVICETYPE_VSQ type;
};

}  // namespace

const VPM9_GUID DXVADDI_ModeMPEG2_VLD = {0xee27417f, 0x5e28, 0x4e65, {0xbe, 0xea, 0x1d, 0x26, 0xb5, 0x08, 0xad, 0xc9}};
const VPM9_GUID DXVADDI_ModeVC1_D = {0x1b81bea3, 0xa0c7, 0x11d3, {0xb9, 0x84, 0x00, 0xc0, 0x4f, 0x2e, 0x73, 0xc5}};
const VPM9_GUID DXVADDI_ModeH264_E = {0x1b81be68, 0xa0c7, 0x11d3, {0xb9, 0x84, 0x00, 0xc0, 0x4f, 0x2e, 0x73, 0xc5}};
const VPM9_GUID DXVADDI_ModeH264_F = {0x1b81be69, 0xa0c7, 0x11d3, {0xb9, 0x84, 0x00, 0xc0, 0x4f, 0x2e, 0x73, 0xc5}};
const VPM9_GUID Q7_ModeAVS_VLD = {0x78d4488a, 0xb2d3, 0x4d24, {0xb7, 0x49, 0x49, 0x6e, 0x40, 0xf3, 0x66, 0x76}};
const VPM9_GUID Q7_ModeAVS2_VLD = {0xfefe75d7, 0xda3f, 0x4240, {0xb0, 0x64, 0x2b, 0xa8, 0xa5, 0xba, 0x5c, 0x9e}};
const VPM9_GUID Q7_ModeVP8_VLD = {0x78d4488d, 0xb2d3, 0x4d24, {0xb7, 0x49, 0x49, 0x6e, 0x40, 0xf3, 0x66, 0x76}};
const VPM9_GUID PYX_MPEG4_VLD = {0x1b81be05, 0x11d3, 0xa0c7, {0xc0, 0x00, 0x84, 0xb9, 0xc5, 0x73, 0x2e, 0x4f}};
// The DXVA H.263/MPEG-4 family's numbers as published; a mode the device
// does not recognise.
const VPM9_GUID PYX_ModeMPEG4_VLD = {0x1b81be05, 0xa0c7, 0x11d3, {0xb9, 0x84, 0x00, 0xc0, 0x4f, 0x2e, 0x73, 0xc5}};
const VPM9_GUID Q7_Encode_H264 = {0x1b81be20, 0xa0c7, 0x11d3, {0xb9, 0x84, 0x00, 0xc0, 0x4f, 0x2e, 0x73, 0xc5}};
const VPM9_GUID Q7_Jpeg_Dec = {0xd135c02e, 0xb5e9, 0x43db, {0x85, 0xa3, 0x98, 0xf3, 0x2e, 0x40, 0xf3, 0xd6}};
const VPM9_GUID Q7_Jpeg422_Dec = {0x2bd64792, 0x157c, 0x4294, {0xad, 0xd4, 0x7a, 0x19, 0x09, 0x2f, 0xad, 0x23}};
const VPM9_GUID Q7_Jpeg444_Dec = {0x1adfb9d1, 0x4aa5, 0x47c8, {0x91, 0x19, 0xab, 0x06, 0x09, 0xf1, 0xfc, 0x75}};
const VPM9_GUID Q7_H263VLD = {0x45e9769f, 0x472d, 0x6e20, {0xbc, 0x09, 0x9e, 0xbf, 0x46, 0xf5, 0x61, 0x0b}};
const VPM9_GUID DXVA_ModeHEVC_VLD_Main = {0x5b11d51b, 0x2f4c, 0x4452, {0xbc, 0xc3, 0x09, 0xf2, 0xa1, 0x16, 0x0c, 0xc0}};
const VPM9_GUID DXVA_ModeHEVC_VLD_Main10 = {0x107af0e0, 0xef1a, 0x4d19, {0xab, 0xa8, 0x67, 0xa1, 0x63, 0x07, 0x3d, 0x13}};
const VPM9_GUID Q7_Encode_HEVC = {0xa95777e5, 0x2d85, 0x4a1a, {0xbf, 0x9c, 0x1e, 0xc1, 0xa1, 0x76, 0x5c, 0x02}};
const VPM9_GUID Q7_Encode_Jpeg = {0x50af6dff, 0xc08b, 0x4fe2, {0x9d, 0x41, 0x63, 0x6f, 0x2c, 0xeb, 0x83, 0x73}};

namespace {

// The order of comparison.
const ModeRow kModes[] = {
    {&DXVADDI_ModeMPEG2_VLD, 3},     {&DXVADDI_ModeVC1_D, 8},         {&DXVADDI_ModeH264_E, 13},
    {&DXVADDI_ModeH264_F, 14},       {&Q7_ModeAVS_VLD, 20},           {&Q7_ModeAVS2_VLD, 43},
    {&Q7_ModeVP8_VLD, 29},           {&PYX_MPEG4_VLD, 22},            {&Q7_Encode_H264, 23},
    {&Q7_Jpeg_Dec, 33},              {&Q7_Jpeg422_Dec, 41},           {&Q7_Jpeg444_Dec, 34},
    {&Q7_H263VLD, 36},               {&DXVA_ModeHEVC_VLD_Main, 37},   {&DXVA_ModeHEVC_VLD_Main10, 38},
    {&Q7_Encode_HEVC, 42},           {&Q7_Encode_Jpeg, 40},
};

template <class T>
IVideoDecodeDevice* Refusing(VPM9_DECODEDEVICETYPE_VSQ stored, VIDEO_TYPE_VSQ selector)
{
    T* d = IVideoDecodeDevice::Make<T>(stored);
    if (d) d->m_Selector = selector;
    return d;
}

}  // namespace

bool vpm9GuidEqual(const VPM9_GUID& a, const VPM9_GUID& b)
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (uint32_t i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}

VPM9_DECODEDEVICETYPE_VSQ vpm9DecoderTypeOfGuid(const VPM9_GUID* guid)
{
    if (!guid) return VPM9_DECODER_NONE;
    for (const ModeRow& m : kModes)
        if (vpm9GuidEqual(*guid, *m.guid)) return m.type;
    return VPM9_DECODER_NONE;
}

IVideoDecodeDevice* IVideoDecodeDevice::createInstance(VPM9_DECODEDEVICETYPE_VSQ type)
{
    switch (type) {
    case 1: case 2: case 3:
        return Make<TIV2DecodeDevice_MPEG2>(type);
    case 4: case 5: case 6: case 7: case 8:
        return Make<TIV2DecodeDevice_VC1>(type);
    case 13: case 14:
        return Make<TIV2DecodeDevice_H264>(VPM9_DECODER_H264);
    case 20:
        return Refusing<TIV2DecodeDevice_AVS>(VPM9_DECODER_AVS, VIDEO_TYPE_AVS);
    case 22:
        return Make<TIV2DecodeDevice_MPEG4>(VPM9_DECODER_MPEG4);
    case 23:
        return Refusing<TIV2DecodeDevice_H264_Encode>(VPM9_DECODER_H264_ENC, (VIDEO_TYPE_VSQ)128);
    case 29:
        return Refusing<TIV2DecodeDevice_VP8>(VPM9_DECODER_VP8, VIDEO_TYPE_VP8);
    case 33: case 34: case 41:
        return Refusing<TIV2DecodeDevice_JPEG>(VPM9_DECODER_JPEG, VIDEO_TYPE_MPEG2);
    case 36:
        return Refusing<TIV2DecodeDevice_H263>(VPM9_DECODER_H263, VIDEO_TYPE_H263);
    case 37: case 38:
        return Make<TIV2DecodeDevice_HEVC>(VPM9_DECODER_HEVC);
    case 40:
        return Refusing<TIV2DecodeDevice_JPEG_Encode>(VPM9_DECODER_JPEG_ENC, (VIDEO_TYPE_VSQ)130);
    case 42:
        return Refusing<TIV2DecodeDevice_HEVC_Encode>(VPM9_DECODER_HEVC_ENC, (VIDEO_TYPE_VSQ)129);
    case 43: case 44:
        return Refusing<TIV2DecodeDevice_AVS2>(VPM9_DECODER_AVS2, VIDEO_TYPE_AVS2);
    default:
        return nullptr;
    }
}
