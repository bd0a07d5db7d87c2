// Bounded blocking ring and unbounded list of opaque item pointers.
#include "vog_queue.h"

#include <pthread.h>

#include <cstdlib>

#include "vog_log.h"

namespace {

struct QueueNode {
    QueueNode* next;
    VOG_QUEUE_DATA* item;  // null: empty slot
};

struct ListNode {
    ListNode* next;
    VOG_QUEUE_DATA* item;
};

}  // namespace

// The held items lie from read to write along the ring, count of them. When count is 0, read and
// write point to the same empty node, and both vog_queue and vog_dequeue depend on that. The mutex
// guards count, status, the two positions and the slots.
struct _VOG_QUEUE {
    QueueNode* read;   // oldest item
    QueueNode* write;  // newest item
    QueueNode* nodes;  // capacity nodes linked in a ring
    uint32_t capacity;
    uint32_t count;
    pthread_mutex_t mutex;
    // One condition for "not full", "not empty" and status changes. Waiters
    // of both kinds share it, so leaving an operation wakes all of them: a
    // single signal could reach a waiter that cannot proceed and be lost.
    pthread_cond_t cond;
    // Only VOG_QUEUE_STATUS_STOP is tested for; any other value lets the queue run.
    int status;
};

struct _VOG_UNLIMITED_QUEUE {
    ListNode* head;  // head->next is the newest item
};

int vog_queue_create(VOG_QUEUE** queue, uint32_t capacity)
{
    if (queue == nullptr || capacity == 0) {
        VOG_LOG_ERROR("invalid input!");
        return VOG_QUEUE_E_INVALID;
    }
    VOG_QUEUE* q = static_cast<VOG_QUEUE*>(calloc(1, sizeof(VOG_QUEUE)));
    if (q == nullptr) {
        VOG_LOG_ERROR("malloc failed!");
        return VOG_QUEUE_E_INVALID;
    }
    q->nodes = static_cast<QueueNode*>(calloc(capacity, sizeof(QueueNode)));
    if (q->nodes == nullptr) {
        VOG_LOG_ERROR("malloc queue items failed!");
        VOG_LOG_ERROR("queue_init failed!");
        free(q);
        return VOG_QUEUE_E_INVALID;
    }
    for (uint32_t i = 0; i < capacity; ++i) {
        // The modulo closes the ring: with capacity 3 the links run 0, 1, 2, 0, and with capacity
        // 1 the single node links to itself.
        q->nodes[i].next = &q->nodes[(i + 1) % capacity];
    }
    q->read = &q->nodes[0];
    q->write = &q->nodes[0];
    q->capacity = capacity;
    q->count = 0;
    q->status = VOG_QUEUE_STATUS_STOP;
    // From here on each failure undoes just the steps that succeeded before it, and *queue is
    // written only once everything exists.
    if (pthread_mutex_init(&q->mutex, nullptr) != 0) {
        VOG_LOG_ERROR("queue_init failed!");
        free(q->nodes);
        free(q);
        return VOG_QUEUE_E_INVALID;
    }
    if (pthread_cond_init(&q->cond, nullptr) != 0) {
        VOG_LOG_ERROR("queue_init failed!");
        pthread_mutex_destroy(&q->mutex);
        free(q->nodes);
        free(q);
        return VOG_QUEUE_E_INVALID;
    }
    *queue = q;
    return 0;
}

void vog_queue_destroy(VOG_QUEUE* queue)
{
    if (queue == nullptr) {
        return;
    }
    // No thread may still be inside the queue, since its nodes, condition and mutex all go away
    // here. Items still held remain the caller's to free.
    free(queue->nodes);
    pthread_cond_destroy(&queue->cond);
    pthread_mutex_destroy(&queue->mutex);
    free(queue);
}

int vog_queue(VOG_QUEUE* queue, VOG_QUEUE_DATA* item)
{
    if (queue == nullptr || item == nullptr) {
        VOG_LOG_ERROR("invalid input!");
        return VOG_QUEUE_E_INVALID;
    }
    int result = 0;
    pthread_mutex_lock(&queue->mutex);
    if (queue->status == VOG_QUEUE_STATUS_STOP) {
        VOG_LOG_DEBUG("status is stop! quit to queue!");
        result = VOG_QUEUE_E_STOPPED;
    }
    // The wait sits in a loop because a wakeup may be spurious, meant for a consumer, or used up
    // by another producer that took the slot first. The status is looked at before the count, so a
    // stop wins over a free slot.
    while (result == 0 && queue->count >= queue->capacity) {
        pthread_cond_wait(&queue->cond, &queue->mutex);
        if (queue->status == VOG_QUEUE_STATUS_STOP) {
            VOG_LOG_DEBUG("status is stop! quit to queue!");
            result = VOG_QUEUE_E_STOPPED;
        } else if (queue->count >= queue->capacity) {
            VOG_LOG_DEBUG("continue to queue!");
        }
    }
    if (result == 0) {
        // An empty queue stores into the node write already points to; otherwise write moves on
        // first. With capacity 3, A goes to node 0, B to node 1 and C to node 2.
        if (queue->count != 0) {
            queue->write = queue->write->next;
        }
        queue->write->item = item;
        queue->count++;
    }
    pthread_mutex_unlock(&queue->mutex);
    pthread_cond_broadcast(&queue->cond);
    return result;
}

int vog_dequeue(VOG_QUEUE* queue, VOG_QUEUE_DATA** item)
{
    if (item != nullptr) {
        *item = nullptr;
    }
    if (queue == nullptr || item == nullptr) {
        VOG_LOG_ERROR("invalid input!");
        return VOG_QUEUE_E_INVALID;
    }
    int result = 0;
    pthread_mutex_lock(&queue->mutex);
    // A stopped queue gives out nothing, even if it still holds items; they stay in their slots.
    if (queue->status == VOG_QUEUE_STATUS_STOP) {
        result = VOG_QUEUE_E_STOPPED;
    }
    while (result == 0 && queue->count == 0) {
        pthread_cond_wait(&queue->cond, &queue->mutex);
        if (queue->status == VOG_QUEUE_STATUS_STOP) {
            result = VOG_QUEUE_E_STOPPED;
        } else if (queue->count == 0) {
            VOG_LOG_DEBUG("continue to dequeue!");
        }
    }
    if (result == 0) {
        QueueNode* node = queue->read;
        // vog_queue refuses null items, so an empty slot with a nonzero count means the ring and
        // the count disagree. Nothing is moved in that case.
        if (node->item == nullptr) {
            VOG_LOG_ERROR("dequeue failed!");
            result = VOG_QUEUE_E_STOPPED;
        } else {
            *item = node->item;
            node->item = nullptr;
            queue->read = node->next;
            queue->count--;
            // Taking the last item leaves read one node past write. Without bringing them
            // together, the next item would be stored behind read and the following vog_dequeue
            // would find an empty slot.
            if (queue->count == 0) {
                queue->write = queue->read;
            }
        }
    }
    pthread_mutex_unlock(&queue->mutex);
    pthread_cond_broadcast(&queue->cond);
    return result;
}

uint32_t vog_get_element_size(VOG_QUEUE* queue)
{
    if (queue == nullptr) {
        return 0;
    }
    // The count is a snapshot; other threads may change it as soon as the mutex is released.
    pthread_mutex_lock(&queue->mutex);
    uint32_t count = queue->count;
    pthread_mutex_unlock(&queue->mutex);
    return count;
}

void vog_queue_wake_up(VOG_QUEUE* queue)
{
    if (queue == nullptr) {
        return;
    }
    // Set the status first, then call this. The status is written under the mutex, so a thread has
    // either seen it or is already waiting when the broadcast arrives; in the other order a waiter
    // could go back to sleep.
    pthread_cond_broadcast(&queue->cond);
}

void vog_queue_set_status(VOG_QUEUE* queue, int status)
{
    if (queue == nullptr) {
        return;
    }
    pthread_mutex_lock(&queue->mutex);
    queue->status = status;
    pthread_mutex_unlock(&queue->mutex);
}

int vog_unlimited_queue_create(VOG_UNLIMITED_QUEUE** queue)
{
    if (queue == nullptr) {
        VOG_LOG_ERROR("invalid input!");
        return -1;
    }
    VOG_UNLIMITED_QUEUE* q = static_cast<VOG_UNLIMITED_QUEUE*>(calloc(1, sizeof(VOG_UNLIMITED_QUEUE)));
    // The head is a sentinel that carries no item, so inserting and removing at the front need no
    // special case. Both allocations are checked together, as free accepts null.
    ListNode* head = static_cast<ListNode*>(calloc(1, sizeof(ListNode)));
    if (q == nullptr || head == nullptr) {
        VOG_LOG_ERROR("malloc failed!");
        free(head);
        free(q);
        return -1;
    }
    q->head = head;
    *queue = q;
    return 0;
}

int vog_unlimited_queue(VOG_UNLIMITED_QUEUE* queue, VOG_QUEUE_DATA* item)
{
    if (queue == nullptr || item == nullptr) {
        VOG_LOG_ERROR("invalid input!");
        return -1;
    }
    ListNode* node = static_cast<ListNode*>(calloc(1, sizeof(ListNode)));
    if (node == nullptr) {
        VOG_LOG_ERROR("malloc unlimited queue element failed!");
        return -1;
    }
    node->item = item;
    node->next = queue->head->next;
    queue->head->next = node;
    return 0;
}

VOG_QUEUE_DATA* vog_unlimited_queue_get_element(VOG_UNLIMITED_QUEUE* queue,
                                                VOG_QUEUE_DATA* key, int remove)
{
    if (queue == nullptr) {
        return nullptr;
    }
    ListNode* prev = queue->head;
    ListNode* node = prev->next;
    // A null key ends the loop at once, on the newest node. After putting A, B and C the list
    // reads C, B, A, and removing B links C to A. If an item was put twice, only its newest entry
    // is found.
    while (node != nullptr && key != nullptr && node->item != key) {
        prev = node;
        node = node->next;
    }
    if (node == nullptr) {
        return nullptr;
    }
    VOG_QUEUE_DATA* item = node->item;
    if (remove != 0) {
        prev->next = node->next;
        free(node);
    }
    return item;
}

void vog_unlimited_queue_destroy(VOG_UNLIMITED_QUEUE* queue)
{
    if (queue == nullptr) {
        return;
    }
    // The walk starts at the sentinel, so that is freed too; the items themselves are left alone.
    ListNode* node = queue->head;
    while (node != nullptr) {
        ListNode* next = node->next;
        free(node);
        node = next;
    }
    free(queue);
}
