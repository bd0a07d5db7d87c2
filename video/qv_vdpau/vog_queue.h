// Work queues of the diagnostics threads.
//
// VOG_QUEUE is a bounded, blocking ring of opaque item pointers with a
// run/stop status. It is created stopped (status 1); its user sets another
// status (the diagnostics use 2) before using it, and to release threads
// blocked in it sets status 1 and calls vog_queue_wake_up before destroying
// it. Any number of producers and consumers may use it at once.
//
// VOG_UNLIMITED_QUEUE is an unbounded singly linked list, newest item first,
// without a lock: one thread at a time.
//
// Items are never dereferenced; a null item is refused.
#pragma once

#include <cstdint>

// The item type; its users define it, the queues only carry pointers to it.
typedef struct _VOG_QUEUE_DATA VOG_QUEUE_DATA;

typedef struct _VOG_QUEUE VOG_QUEUE;
typedef struct _VOG_UNLIMITED_QUEUE VOG_UNLIMITED_QUEUE;

#define VOG_QUEUE_STATUS_STOP 1
#define VOG_QUEUE_STATUS_RUN 2

// Answers of the bounded queue besides 0.
#define VOG_QUEUE_E_INVALID (-1)
#define VOG_QUEUE_E_STOPPED (-2)  // -ENOENT

// Creates a stopped queue of capacity (at least 1) items into *queue.
// Answers 0 or -1.
int vog_queue_create(VOG_QUEUE** queue, uint32_t capacity);
// Frees the queue (a null queue is ignored). Queued items are not touched.
void vog_queue_destroy(VOG_QUEUE* queue);
// Appends item, waiting while the queue is full. Answers 0, -2 when the queue
// is stopped (also when it is stopped while waiting), -1 for a null argument.
int vog_queue(VOG_QUEUE* queue, VOG_QUEUE_DATA* item);
// Takes the oldest item into *item (null on failure), waiting while the
// queue is empty. Answers 0, -2 when stopped, -1 for a null argument.
int vog_dequeue(VOG_QUEUE* queue, VOG_QUEUE_DATA** item);
// Items held, or 0 for a null queue.
uint32_t vog_get_element_size(VOG_QUEUE* queue);
// Wakes every thread waiting in the queue so that it checks the status again.
void vog_queue_wake_up(VOG_QUEUE* queue);
// Writes the status; does not wake waiters (see vog_queue_wake_up).
void vog_queue_set_status(VOG_QUEUE* queue, int status);

// Answers 0 or -1.
int vog_unlimited_queue_create(VOG_UNLIMITED_QUEUE** queue);
// Puts item at the front. Answers 0 or -1.
int vog_unlimited_queue(VOG_UNLIMITED_QUEUE* queue, VOG_QUEUE_DATA* item);
// With a null key the newest item, otherwise the first item equal to key;
// null when nothing matches. With remove set the item leaves the list.
VOG_QUEUE_DATA* vog_unlimited_queue_get_element(VOG_UNLIMITED_QUEUE* queue,
                                                VOG_QUEUE_DATA* key, int remove);
// Frees every node and the queue (a null queue is ignored).
void vog_unlimited_queue_destroy(VOG_UNLIMITED_QUEUE* queue);
