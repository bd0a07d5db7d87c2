// Video surface dumps: slot 45 and the CPU dump helpers.
#include "vpm9_dump.h"

#include <cstdio>
#include <cstring>

#include "Korvel/Server/vpm/video/vpm_video_util.h"
#include "Korvel/Server/vpm/vpp/vpm9_blt_arg.h"
#include "os_file.h"
#include "os_mem.h"
#include "tiv2_device9.h"
#include "tiv2_server.h"
#include "vpm9_mapping.h"
#include "vpm9_resource.h"
#include "vpm9_tiled.h"
#include "vpp_log.h"

namespace {

using vpmi::Mapping;

constexpr QVRESULT kRefused = (QVRESULT)TIV2_E_REFUSED;
constexpr Hw_Surf_Format kFmtXRGB = 80;
constexpr Hw_Surf_Format kFmtNV12 = 120;

bool IsTiled(const RM_RESOURCE_KRV* r) { return rmFlagTest(r->Flags, DEV_RMF_TILED); }
bool ValidSub(const RM_RESOURCE_KRV* r, uint32_t sub)
{
    return r && r->pSubResources && sub < r->SubResourceCount;
}

void Put16(uint8_t* p, uint32_t off, uint16_t v) { std::memcpy(p + off, &v, 2); }
void Put32(uint8_t* p, uint32_t off, uint32_t v) { std::memcpy(p + off, &v, 4); }

uint32_t Clamp255(double c)
{
    if (c > 255.0) return 255u;
    if (c < 0.0) return 0u;
    return (uint32_t)c;
}

OS_FILE* OpenDump(const char* name) { return osOpenFile(name, OS_FILE_DUMP, 0); }

// Opens a dump file, making the folders of its path when the first open fails.
OS_FILE* OpenDumpMakingFolders(const char* name)
{
    OS_FILE* f = OpenDump(name);
    if (f) return f;
    OpenDir(name);
    return OpenDump(name);
}

// The converters share one frame: the surface's size, its mapping, h rows of
// w words. `pixel` reads the word of (x, y) from the mapping.
template <class Pixel>
QVRESULT Convert(TIV2Server_krv* server, RM_RESOURCE_KRV* r, uint32_t sub, uint32_t* out,
                 bool direct, uint64_t needBytes, Pixel pixel)
{
    if (!ValidSub(r, sub) || !out) return kRefused;
    Mapping m(server, r, sub, false, direct);
    if (!m.ok()) return m.result() < 0 ? m.result() : kRefused;
    const uint32_t w = r->Width, h = r->Height;
    if (h == 0) return QV_OK;
    if (direct && needBytes > m.bytes()) return kRefused;   // a layout past the allocation
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) out[(uint64_t)y * w + x] = pixel(m, x, y);
    return QV_OK;
}

typedef QVRESULT (*Converter)(TIV2Server_krv*, RM_RESOURCE_KRV*, uint32_t, uint32_t*);

// The converter the picture writers use for a surface; null for a format
// they do not dump (tiled YUY2 among them).
Converter ChooseConverter(const RM_RESOURCE_KRV* r)
{
    const Hw_Surf_Format f = r->Hw_Surf_Format;
    if (rmFlagTest(r->Flags, DEV_RMF_DECODE_RT)) return vpmi9_NV12TtoXRGBData;
    if (!IsTiled(r) && f == kFmtNV12) return vpmi9_NV12LtoXRGBData;
    if (!IsTiled(r) && (f == 99 || f == 69)) return vpmi9_YUY2LtoXRGBData;
    if (IsTiled(r) && f == kFmtNV12) return vpmi9_NV12TtoXRGBData;
    switch (f) {
    case 112: return vpmi9_AYUVLtoXRGBData;
    case 80:
    case 81: return vpmi9_XRGBtoXRGBData;
    case 82: return vpmi9_RGB565toXRGBData;
    case 83:
    case 84: return vpmi9_B5G5R5A1toXRGBData;
    default: return nullptr;
    }
}

// The converted pixels of a surface in OS memory (tag "DQ79"), or null.
uint32_t* AllocPixels(const RM_RESOURCE_KRV* r)
{
    const uint64_t bytes = (uint64_t)r->Width * r->Height * 4u;
    if (bytes == 0 || bytes > 0xFFFFFFFFull - 256u) return nullptr;
    void* p = nullptr;
    if (osAllocMem((uint32_t)bytes, TAG_DQ79, &p) != 0) return nullptr;
    return static_cast<uint32_t*>(p);
}

// The picture part of DumpVideoResource; `result` is the code so far.
QVRESULT DumpPicture(TIV2Server_krv* server, RM_RESOURCE_KRV* r, uint32_t sub, const char* name,
                     QVRESULT result)
{
    OS_FILE* f = OpenDumpMakingFolders(name);
    if (!f) {
        PrintLog(VPP_LOG_ERR "DumpVideoResource: Cannot open the specified dump file: %s!", name);
        return result;
    }
    RM_RESOURCE_KRV* temp = nullptr;
    RM_RESOURCE_KRV* read = r;
    uint32_t readSub = sub;
    if (r->Hw_Surf_Format != kFmtXRGB || IsTiled(r)) {
        VPM9_CREATERESOURCE_ARG_KRV c;
        std::memset(&c, 0, sizeof c);
        c.Format = kFmtXRGB;
        rmFlagSet(c.Flags, DEV_RMF_VIDEO_SURFACE);
        c.VideoUsage = DEV_VU_BYTE16_BIT1;   // linear: the blit de-tiles, the rows are read as they lie
        c.Count = 1;
        c.Width = r->Width;
        c.Height = r->Height;
        c.ppResource = &temp;
        const QVRESULT made = vpmi9_CreateTempResource_krv(server, &c);
        if (made < 0 || !temp) {
            PrintLog(VPP_LOG_ERR "DumpVideoResource:  Lock dump resource fail!");
            osCloseFile(f);
            return made < 0 ? made : kRefused;
        }
        VPM9_BLT_ARG_KRV b;
        std::memset(&b, 0, sizeof b);
        b.pSrcResource = r;
        b.SrcSubResIdx = sub;
        b.pDstResource = temp;
        b.DstSubResIdx = 0;
        b.SrcRect = TIV2_RECT{0, 0, (int32_t)r->Width, (int32_t)r->Height};
        b.DstRect = TIV2_RECT{0, 0, (int32_t)temp->Width, (int32_t)temp->Height};
        const QVRESULT blt = vpm9_Blt_krv(server, &b);
        if (blt < 0) {
            PrintLog(VPP_LOG_ERR "TIV2VideoProcess9_vsq::DumpVideoResource:  Lock dump resource fail!");
            vpmi9_DestroyTempResource_krv(server, temp);
            osCloseFile(f);
            return blt;
        }
        read = temp;
        readSub = 0;
    }
    {
        Mapping m(server, read, readSub, false, true);
        if (!m.ok()) {
            PrintLog(VPP_LOG_ERR "DumpVideoResource:  Lock dump resource fail!");
            result = m.result() < 0 ? m.result() : kRefused;
        } else {
            const uint32_t w = read->Width, h = read->Height, p = read->pSubResources[0].Pitch;
            const uint64_t rowBytes = (uint64_t)w * 4u;
            if (h && ((uint64_t)(h - 1u) * p + rowBytes > m.bytes() || rowBytes > p)) {
                PrintLog(VPP_LOG_ERR "DumpVideoResource: picture %ux%u does not fit its allocation!",
                         w, h);
                result = kRefused;
            } else {
                uint8_t header[VPM9_BMP_HEADER_BYTES];
                vpmi9_BuildBMPHeader(header, w, (int32_t)h);
                osWriteFile(f, 0, 14, header);
                osWriteFile(f, 14, 40, header + 14);
                for (uint32_t row = 0; row < h; ++row)
                    osWriteFile(f, VPM9_BMP_HEADER_BYTES + row * (uint32_t)rowBytes, (uint32_t)rowBytes,
                                m.base() + (uint64_t)(h - 1u - row) * p);
                result = m.result();
            }
        }
        osCloseFile(f);
    }
    if (temp) {
        result = rmDestroyResource_krv(server, temp);
        osFreeMem(temp);
    }
    return result;
}

}  // namespace

extern "C" {

void vpmi9_BuildBMPHeader(uint8_t out[VPM9_BMP_HEADER_BYTES], uint32_t width, int32_t height)
{
    std::memset(out, 0, VPM9_BMP_HEADER_BYTES);
    const uint32_t rows = height < 0 ? (uint32_t)(-(int64_t)height) : (uint32_t)height;
    out[0] = 'B';
    out[1] = 'M';
    Put32(out, 2, width * rows * 4u + VPM9_BMP_HEADER_BYTES);
    Put32(out, 10, VPM9_BMP_HEADER_BYTES);
    Put32(out, 14, 40);
    Put32(out, 18, width);
    Put32(out, 22, (uint32_t)height);
    Put16(out, 26, 1);
    Put16(out, 28, 32);
}

uint32_t vpmi9_YUVtoXRGB601(uint8_t y, uint8_t u, uint8_t v)
{
    const double yy = 1.164 * ((double)y - 16.0), cb = (double)u - 128.0, cr = (double)v - 128.0;
    const double r = yy + 1.596 * cr, g = yy - 0.813 * cr - 0.391 * cb, b = yy + 2.018 * cb;
    return Clamp255(r) * 65536u + Clamp255(g) * 256u + Clamp255(b);
}

QVRESULT DumpVideoResource(TIV2Server_krv* server, const __VOG_VIDEO_DUMP_ARG* arg)
{
    if (!arg || !arg->hResource) {
        PrintLog(VPP_LOG_ERR "DumpVideoResource: dump resource is NULL.\n");
        return kRefused;
    }
    RM_RESOURCE_KRV* r = &arg->hResource->Resource;
    const uint32_t sub = arg->SubResourceIndex;
    if (!ValidSub(r, sub)) {
        PrintLog(VPP_LOG_ERR "DumpVideoResource: sub-resource %u outside the resource.\n", sub);
        return kRefused;
    }
    QVRESULT result = QV_OK;
    char name[VPM9_DUMP_NAME_PATH];
    if (arg->bDumpBin) {
        const int pitch = (int)r->pSubResources[0].Pitch, height = (int)r->Height;
        if (arg->pFileName)
            std::snprintf(name, sizeof name, "%s_%dx%d.bin", arg->pFileName, pitch, height);
        else
            std::snprintf(name, sizeof name, "/root/q7dxvaDump/dumpResource_%dx%d.bin", pitch, height);
        OS_FILE* f = OpenDumpMakingFolders(name);
        if (!f) {
            PrintLog(VPP_LOG_ERR "DumpVideoResource: Cannot open the specified dump file: %s!", name);
        } else {
            Mapping m(server, r, sub, false, true);
            if (!m.ok()) {
                PrintLog(VPP_LOG_ERR "DumpVideoResource: Lock dump resource fail for dumpBin!");
                result = m.result() < 0 ? m.result() : kRefused;
            } else {
                // The allocation as stored (tiled or not), never past its end.
                uint64_t bytes = m.allocation()->Size & 0xFFFFFFFFull;
                if (bytes > m.bytes()) bytes = m.bytes();
                osWriteFile(f, 0, (uint32_t)bytes, m.base());
            }
            osCloseFile(f);
        }
    }
    if (!arg->bDumpBmp) return result;
    if (arg->pFileName)
        std::snprintf(name, sizeof name, "%s.bmp", arg->pFileName);
    else
        std::snprintf(name, sizeof name, "/root/q7dxvaDump/dumpResource.bmp");
    return DumpPicture(server, r, sub, name, result);
}

QVRESULT vpmi9_DumpBMPFile(TIV2Server_krv* server, RM_RESOURCE_KRV* surface, uint32_t sub,
                           const char* name)
{
    OS_FILE* f = OpenDump(name);
    if (!f) return 1;
    uint32_t* pixels = surface ? AllocPixels(surface) : nullptr;
    if (!pixels) {
        osCloseFile(f);
        return 1;
    }
    const Converter convert = ChooseConverter(surface);
    if (convert && convert(server, surface, sub, pixels) == QV_OK) {
        const uint32_t w = surface->Width, h = surface->Height;
        uint8_t header[VPM9_BMP_HEADER_BYTES];
        vpmi9_BuildBMPHeader(header, w, (int32_t)h);
        osWriteFile(f, 0, VPM9_BMP_HEADER_BYTES, header);
        for (uint32_t row = 0; row < h; ++row)
            osWriteFile(f, VPM9_BMP_HEADER_BYTES + row * w * 4u, w * 4u,
                        pixels + (uint64_t)(h - 1u - row) * w);
    }
    osCloseFile(f);
    osFreeMem(pixels);
    return QV_OK;
}

QVRESULT vpmi9_DumpBINFile(TIV2Server_krv* server, RM_RESOURCE_KRV* surface, uint32_t sub,
                           const char* name, uint32_t length, const void* header,
                           uint32_t headerLength)
{
    OS_FILE* f = OpenDump(name);
    if (!f) return 1;
    if (header && headerLength) osWriteFile(f, 0, headerLength, header);
    Mapping m(server, surface, sub, false, true);
    if (!m.ok()) {
        osCloseFile(f);
        return m.result() < 0 ? m.result() : kRefused;
    }
    uint64_t bytes = length ? length : surface->pSubResources[0].SliceSize;
    if (bytes > m.bytes()) bytes = m.bytes();   // never past the allocation
    osWriteFile(f, headerLength, (uint32_t)bytes, m.base());
    osCloseFile(f);
    return QV_OK;
}

QVRESULT vpmi9_NV12TtoXRGBData(TIV2Server_krv* server, RM_RESOURCE_KRV* surface, uint32_t sub,
                               uint32_t* out)
{
    if (!ValidSub(surface, sub) || !out) return kRefused;
    Mapping m(server, surface, sub, false, true);
    if (!m.ok()) return m.result() < 0 ? m.result() : kRefused;
    const uint32_t w = surface->Width, h = surface->Height;
    if (h == 0 || w == 0) return QV_OK;
    if (vpmiNV12TBytes(w, h) > m.bytes()) return kRefused;   // a layout past the allocation
    // The tiled picture band by band as linear rows.
    void* scratch = nullptr;
    if (osAllocMem(vpmiNV12TBandBytes(w), TAG_DQ79, &scratch) != 0 || !scratch) return kRefused;
    for (uint32_t band = 0; band * VPM9_NV12T_BAND_ROWS < h; ++band) {
        const VPM9_NV12T_BAND b =
            vpmiNV12TDetileBand(m.base(), w, h, band, static_cast<uint8_t*>(scratch));
        for (uint32_t i = 0; i < b.Rows; ++i) {
            const uint8_t* luma = b.Luma(i);
            const uint8_t* uv = b.Chroma(i);
            uint32_t* row = out + (uint64_t)(b.First + i) * w;
            for (uint32_t x = 0; x < w; ++x)
                row[x] = vpmi9_YUVtoXRGB601(luma[x], uv[x & ~1u], uv[(x & ~1u) + 1u]);
        }
    }
    osFreeMem(scratch);
    return QV_OK;
}

QVRESULT vpmi9_NV12LtoXRGBData(TIV2Server_krv* server, RM_RESOURCE_KRV* surface, uint32_t sub,
                               uint32_t* out)
{
    if (!ValidSub(surface, sub) || IsTiled(surface) || surface->Hw_Surf_Format != kFmtNV12)
        return kRefused;
    const uint32_t h = surface->Height;
    return Convert(server, surface, sub, out, false, 0,
                   [h](const Mapping& m, uint32_t x, uint32_t y) {
                       const uint8_t* uv = m.base() + (uint64_t)(h + y / 2u) * m.pitch() + (x & ~1u);
                       return vpmi9_YUVtoXRGB601(m.base()[(uint64_t)y * m.pitch() + x], uv[0], uv[1]);
                   });
}

QVRESULT vpmi9_YUY2LtoXRGBData(TIV2Server_krv* server, RM_RESOURCE_KRV* surface, uint32_t sub,
                               uint32_t* out)
{
    return Convert(server, surface, sub, out, false, 0, [](const Mapping& m, uint32_t x, uint32_t y) {
        const uint8_t* row = m.base() + (uint64_t)y * m.pitch();
        return vpmi9_YUVtoXRGB601(row[2u * x], row[4u * (x / 2u) + 1u], row[4u * (x / 2u) + 3u]);
    });
}

QVRESULT vpmi9_AYUVLtoXRGBData(TIV2Server_krv* server, RM_RESOURCE_KRV* surface, uint32_t sub,
                               uint32_t* out)
{
    return Convert(server, surface, sub, out, false, 0, [](const Mapping& m, uint32_t x, uint32_t y) {
        uint32_t w;
        std::memcpy(&w, m.base() + (uint64_t)y * m.pitch() + 4u * x, 4);
        return vpmi9_YUVtoXRGB601((uint8_t)(w >> 16), (uint8_t)(w >> 8), (uint8_t)w);
    });
}

QVRESULT vpmi9_XRGBtoXRGBData(TIV2Server_krv* server, RM_RESOURCE_KRV* surface, uint32_t sub,
                              uint32_t* out)
{
    return Convert(server, surface, sub, out, false, 0, [](const Mapping& m, uint32_t x, uint32_t y) {
        uint32_t w;
        std::memcpy(&w, m.base() + (uint64_t)y * m.pitch() + 4u * x, 4);
        return w;
    });
}

QVRESULT vpmi9_RGB565toXRGBData(TIV2Server_krv* server, RM_RESOURCE_KRV* surface, uint32_t sub,
                                uint32_t* out)
{
    return Convert(server, surface, sub, out, false, 0, [](const Mapping& m, uint32_t x, uint32_t y) {
        uint16_t p;
        std::memcpy(&p, m.base() + (uint64_t)y * m.pitch() + 2u * x, 2);
        return ((uint32_t)(p >> 11) << 16) + ((uint32_t)(p & 0x7E0u) << 3) + (p & 0x1Fu);
    });
}

QVRESULT vpmi9_B5G5R5A1toXRGBData(TIV2Server_krv* server, RM_RESOURCE_KRV* surface, uint32_t sub,
                                  uint32_t* out)
{
    return Convert(server, surface, sub, out, false, 0, [](const Mapping& m, uint32_t x, uint32_t y) {
        uint16_t p;
        std::memcpy(&p, m.base() + (uint64_t)y * m.pitch() + 2u * x, 2);
        const uint32_t q = p >> 1;
        return (q & 0x1Fu) + ((q & 0x3E0u) << 3) + ((q & 0x7C00u) << 6);
    });
}

uint32_t vpmi9_AYUVColorToRGBColor_vsq(const DXVADDI_AYUVSAMPLE8* sample, uint32_t matrix)
{
    if (!sample) return 0;
    const float y = (float)sample->Y - 16.0f, cb = (float)sample->Cb - 128.0f,
                cr = (float)sample->Cr - 128.0f;
    float r, g, b;
    if (matrix == 1) {
        r = y + 1.5748f * cr;
        g = y - 0.187324f * cb - 0.468124f * cr;
        b = y + 1.8556f * cb;
    } else if (matrix == 3) {
        r = y + 1.402f * cr;
        g = y - 0.344136f * cb - 0.714136f * cr;
        b = y + 1.772f * cb;
    } else {
        r = y - 0.000657f * cb + 1.575848f * cr;
        g = y - 0.226418f * cb - 0.476529f * cr;
        b = y + 1.825958f * cb + 0.000378f * cr;
    }
    return Clamp255(r) << 16 | Clamp255(g) << 8 | Clamp255(b);
}

QVRESULT vpmi9_DumpVectorFile_ESC(TIV2Server_krv* /*server*/, const void* data, uint32_t length,
                                  const char* name)
{
    if (length > 0xFFFFFFFFu - VPM9_DUMP_NAME_FIELD) return 1;
    void* p = nullptr;
    if (osAllocMem(length + VPM9_DUMP_NAME_FIELD, TAG_DQ79, &p) != 0) return 1;
    uint8_t* record = static_cast<uint8_t*>(p);
    std::memset(record, 0, length + VPM9_DUMP_NAME_FIELD);
    if (name) std::strncpy(reinterpret_cast<char*>(record), name, VPM9_DUMP_NAME_FIELD - 1u);
    if (data && length) std::memcpy(record + VPM9_DUMP_NAME_FIELD, data, length);
    vpmi9_SEND_KERNEL_PRINT_ESC(nullptr, record);  // no transport: released unsent
    osFreeMem(p);
    return QV_OK;
}

QVRESULT vpmi9_DumpBINFile_ESC(TIV2Server_krv* server, RM_RESOURCE_KRV* surface, uint32_t /*sub*/,
                               const char* name)
{
    if (!ValidSub(surface, 0)) return kRefused;
    Mapping m(server, surface, 0, false, true);
    if (!m.ok()) return m.result() < 0 ? m.result() : kRefused;
    const uint64_t wh = (uint64_t)surface->Width * surface->Height;
    uint64_t length = 0;
    const Hw_Surf_Format f = surface->Hw_Surf_Format;
    if (f == 48 && !IsTiled(surface)) length = wh * 3u;
    else if (f == 80 || f == 81) length = wh * 4u;
    else if (f == kFmtNV12 && !IsTiled(surface)) length = wh * 3u / 2u;
    if (length > m.bytes()) length = m.bytes();
    if (length) vpmi9_DumpVectorFile_ESC(server, m.base(), (uint32_t)length, name);
    return QV_OK;
}

QVRESULT vpmi9_DumpBMPFile_ESC(TIV2Server_krv* server, RM_RESOURCE_KRV* surface, uint32_t sub,
                               const char* name)
{
    if (!surface) return 1;
    const uint64_t pixels = (uint64_t)surface->Width * surface->Height * 4u;
    const uint64_t bytes = pixels + VPM9_DUMP_NAME_FIELD + VPM9_BMP_HEADER_BYTES;
    void* p = nullptr;
    if (bytes > 0xFFFFFFFFull || osAllocMem((uint32_t)bytes, TAG_DQ79, &p) != 0) return 1;
    uint8_t* record = static_cast<uint8_t*>(p);
    std::memset(record, 0, (size_t)bytes);
    if (name) std::strncpy(reinterpret_cast<char*>(record), name, VPM9_DUMP_NAME_FIELD - 1u);
    vpmi9_BuildBMPHeader(record + VPM9_DUMP_NAME_FIELD, surface->Width, -(int32_t)surface->Height);
    const Converter convert = ChooseConverter(surface);
    if (convert && pixels)
        convert(server, surface, sub,
                reinterpret_cast<uint32_t*>(record + VPM9_DUMP_NAME_FIELD + VPM9_BMP_HEADER_BYTES));
    vpmi9_SEND_KERNEL_PRINT_ESC(nullptr, record);
    osFreeMem(p);
    return QV_OK;
}

QVRESULT vpmi9_SEND_KERNEL_PRINT_ESC(void* /*a*/, void* /*b*/)
{
    return QV_OK;
}

void vpmi9_InitChipImageDump_vsq(TIV2Server_krv* /*server*/, MM_ALLOCATION_KRV* /*allocation*/) {}

QVRESULT vpmi9_SendChipImageDumpCmd_vsq(TIV2Server_krv* /*server*/,
                                        MM_ALLOCATION_KRV* /*allocation*/, uint32_t** /*cursor*/)
{
    return QV_OK;
}

void vpmi9_DumpChipImage_vsq(TIV2Server_krv* /*server*/, MM_ALLOCATION_KRV* /*allocation*/,
                             const char* /*name*/)
{
}

}  // extern "C"

QVRESULT TIV2Device9_krv::Q7DumpVideoResource(__VOG_VIDEO_DUMP_ARG* pArg)
{
    if (!pArg || !pArg->hResource) {
        PrintLog(VPP_LOG_ERR "Q7DumpVideoResource: dump resource is NULL.\n");
        return kRefused;
    }
    return DumpVideoResource(m_pServer, pArg);
}
