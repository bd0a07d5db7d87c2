// Basic types, result codes and memory tags shared by every layer.
#pragma once

#include <cstddef>
#include <cstdint>

typedef int32_t QVRESULT;  // 0 for success, HRESULT-style codes otherwise

#define QV_OK                   ((QVRESULT)0)
#define QV_E_RETRY              ((QVRESULT)0x80000001)  // not available / retry
#define QV_E_OUTOFMEMORY        ((QVRESULT)0x80000002)
#define QV_E_NOTSUPPORTED       ((QVRESULT)0x80000003)
#define QV_E_INVALIDARG         ((QVRESULT)0x80000008)  // also: no command space
#define QV_E_UNRECOGNISED       ((QVRESULT)0x8000FFFF)
#define QV_E_STILLDRAWING       ((QVRESULT)0x8876021C)  // allocation still in use by the GPU
#define QV_E_RENDER_OUTOFMEMORY ((QVRESULT)0xC0000017)
#define QV_E_ILLEGAL_INSTRUCTION ((QVRESULT)0xC000001D)

// Four-character memory tag: the bytes in memory order are the characters.
#define OS_TAG(a, b, c, d) \
    ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) | \
     ((uint32_t)(uint8_t)(c) << 16) | ((uint32_t)(uint8_t)(d) << 24))

#define TAG_DQ7  OS_TAG('D', 'Q', '7', ' ')   // OS layer, patch slots, pools, patch record
#define TAG_DQ70 OS_TAG('D', 'Q', '7', '0')   // resource blocks, resource manager heaps
#define TAG_DQ71 OS_TAG('D', 'Q', '7', '1')   // hardware information and caps; compiler
#define TAG_DQ76 OS_TAG('D', 'Q', '7', '6')   // file records and file buffers
#define TAG_DQ79 OS_TAG('D', 'Q', '7', '9')   // per-blit and per-job scratch records of the video code
#define TAG_DQ7I OS_TAG('D', 'Q', '7', 'I')   // allocation tracking records, lists
