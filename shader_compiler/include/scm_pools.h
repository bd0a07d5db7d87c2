// Shader compiler: element pools, lookaside lists and FIFO work lists.
#pragma once

#include "scm_base.h"

// A growable pool of fixed-size elements. Chained pools grow by adding blocks
// (elements never move; the next block's header sits in the 32 bytes after
// the last element of the block before it); doubling pools grow by copying
// into storage of twice the size (elements are reached by index only).
struct SCM_LINKED_MEMORY_KRV {
    u8* storage;
    u32 capacity;     // elements in this block
    u32 used;         // elements handed out from this block
    u32 elementSize;
    u32 chained;      // 1: chain blocks, 0: double
    SCM_LINKED_MEMORY_KRV* nextBlock;
};
static_assert(sizeof(SCM_LINKED_MEMORY_KRV) == 32, "pool header fits the 32 spare bytes of a block");
#define SCM_POOL_BLOCK_SLACK 32u

// Fixed-size element allocator over blocks of compiler memory. A block's first
// 8 bytes link to the next block; the elements follow.
struct LOOKASIDE_LIST_KRV_tag {
    u32 elementSize;   // at least 8
    u32 perBlock;
    u32 leftInBlock;
    u32 reservedPad0;
    u8* nextInBlock;
    void* freeList;    // freed elements, first word = next
    void* blockList;
};
typedef LOOKASIDE_LIST_KRV_tag LOOKASIDE_LIST_KRV;

// FIFO of items copied into lookaside elements (8-byte link, then the item).
struct WORK_LIST_KRV {
    LOOKASIDE_LIST_KRV_tag list;
    u32 itemSize;
    u32 reservedPad0;
    void* head;
    void* tail;
};
