// Intrusive doubly linked list. Users embed TIV2_LINKLIST_NODE at the start
// of their records and keep circular rings whose head node lives in the
// owning record; a detached node and an empty ring's head link to
// themselves. Null links are accepted, so linear lists with null ends work.
#pragma once

typedef struct _TIV2_LINKLIST_NODE {
    struct _TIV2_LINKLIST_NODE* next;
    struct _TIV2_LINKLIST_NODE* prev;
} TIV2_LINKLIST_NODE;

extern "C" {

// Links node in before anchor (with a ring head as anchor: appends).
void utlLinkListInsert(TIV2_LINKLIST_NODE* anchor, TIV2_LINKLIST_NODE* node);
// Links node in right after anchor.
void utlLinkListInsertAfter(TIV2_LINKLIST_NODE* anchor, TIV2_LINKLIST_NODE* node);
// Joins the node's neighbours and makes the node link to itself.
void utlLinkListDelete(TIV2_LINKLIST_NODE* node);

}  // extern "C"
