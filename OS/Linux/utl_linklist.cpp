// Intrusive linked list; see utl_linklist.h.
#include "utl_linklist.h"

extern "C" {

void utlLinkListInsert(TIV2_LINKLIST_NODE* anchor, TIV2_LINKLIST_NODE* node) {
    if (anchor == nullptr || node == nullptr) {
        return;
    }
    node->next = anchor;
    node->prev = anchor->prev;
    if (anchor->prev != nullptr) {
        anchor->prev->next = node;
    }
    anchor->prev = node;
}

void utlLinkListInsertAfter(TIV2_LINKLIST_NODE* anchor, TIV2_LINKLIST_NODE* node) {
    if (anchor == nullptr || node == nullptr) {
        return;
    }
    node->prev = anchor;
    node->next = anchor->next;
    if (anchor->next != nullptr) {
        anchor->next->prev = node;
    }
    anchor->next = node;
}

void utlLinkListDelete(TIV2_LINKLIST_NODE* node) {
    if (node == nullptr) {
        return;
    }
    if (node->prev != nullptr) {
        node->prev->next = node->next;
    }
    if (node->next != nullptr) {
        node->next->prev = node->prev;
    }
    node->next = node;
    node->prev = node;
}

}  // extern "C"
