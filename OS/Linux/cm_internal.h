// Internal helpers shared by the command manager and the memory manager.
#pragma once

#include <cstdint>

#include "cm_api.h"
#include "mm_api.h"
#include "svc_service_rec.h"

// Largest buffer length the header's 18-bit length field (bits 5-22 of word
// 3) can carry; a larger kernel buffer is used only up to this size.
#define CM_MAX_BUFFER_WORDS 0x3FFFFu
#define CM_HEADER_LENGTH_SHIFT 5u
#define CM_HEADER_LENGTH_MASK (0x3FFFFu << CM_HEADER_LENGTH_SHIFT)
#define CM_HEADER_WORD_FLAGS 3u       // header word holding flags and length
#define CM_HEADER_OPENCL_ONLY 0x4u    // bit 2
#define CM_HEADER_CONTENT 0x1u        // bit 0
#define CM_HEADER_CLEARED 0x18u       // bits 3 and 4
#define CM_END_MARKER "Q7B2"

namespace cmi {

inline __ServiceRec* Service(void* hService)
{
    return (__ServiceRec*)hService;
}

inline uint32_t EngineCount(const __ServiceRec* service)
{
    return service->EngineCount < SVC_MAX_ENGINES ? service->EngineCount : SVC_MAX_ENGINES;
}

// Words of the kernel buffer the command manager uses.
inline uint32_t UsableWords(const SVC_ENGINE_CONTEXT* context)
{
    return context->CmdBufSize < CM_MAX_BUFFER_WORDS ? context->CmdBufSize : CM_MAX_BUFFER_WORDS;
}

// A ring head left zero-filled is made an empty ring.
inline void RingInit(TIV2_LINKLIST_NODE* head)
{
    if (!head->next || !head->prev) {
        head->next = head;
        head->prev = head;
    }
}

inline bool RingEmpty(TIV2_LINKLIST_NODE* head)
{
    RingInit(head);
    return head->next == head;
}

// Takes the first node off a ring; null when it is empty.
inline TIV2_LINKLIST_NODE* RingPop(TIV2_LINKLIST_NODE* head)
{
    if (RingEmpty(head))
        return nullptr;
    TIV2_LINKLIST_NODE* node = head->next;
    utlLinkListDelete(node);
    return node;
}

inline void RingAppend(TIV2_LINKLIST_NODE* head, TIV2_LINKLIST_NODE* node)
{
    RingInit(head);
    utlLinkListInsert(head, node);
}

// Detaches a node that may be linked into a ring, or never was.
inline void Unlink(TIV2_LINKLIST_NODE* node)
{
    if (node->next && node->prev && node->next != node)
        utlLinkListDelete(node);
    node->next = node;
    node->prev = node;
}

// The allocation's cached allocation-list index array.
inline uint32_t* CachedIndices(__SvcAllocation* allocation)
{
    return allocation->pCachedIndices ? allocation->pCachedIndices : allocation->CachedAllocIndex;
}

// 1 when the pending buffer of any engine references the allocation.
bool AllocationInUse(const __ServiceRec* service, __SvcAllocation* allocation);

// Opens an engine's buffer: the close callback writes the header.
void OpenBuffer(__ServiceRec* service, SVC_ENGINE_CONTEXT* context);

}  // namespace cmi
