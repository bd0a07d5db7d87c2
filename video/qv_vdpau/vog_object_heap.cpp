// The process-wide handle table of the VDPAU front end and its unload walk.
#include "vog_object_heap.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "vog_log.h"

// Error lines of the table; each format carries its own " @ %s L%d\n" tail.
#define VOG_HEAP_ERROR(...) vog_log_error(__VA_ARGS__)

vog_vdpau_object_heap* g_obj_heap = nullptr;

namespace {

std::atomic<vog_object_destroy_fn> s_destroy_fn[VOG_OBJECT_TYPE_COUNT];

inline uint32_t handle_index(int handle)
{
    return static_cast<uint32_t>(handle) & VOG_OBJECT_INDEX_MASK;
}

inline uint32_t handle_generation(int handle)
{
    return static_cast<uint32_t>(handle) >> VOG_OBJECT_GENERATION_SHIFT;
}

inline int make_handle(uint32_t index, uint8_t generation)
{
    return static_cast<int>(index | VOG_OBJECT_HANDLE_BIT |
                            (uint32_t(generation) << VOG_OBJECT_GENERATION_SHIFT));
}

// Locks the table mutex for one scope.
class heap_lock {
public:
    explicit heap_lock(pthread_mutex_t* m) : m_(m) { pthread_mutex_lock(m_); }
    ~heap_lock() { pthread_mutex_unlock(m_); }
    heap_lock(const heap_lock&) = delete;
    heap_lock& operator=(const heap_lock&) = delete;

private:
    pthread_mutex_t* m_;
};

}  // namespace

vog_vdpau_object_heap::vog_vdpau_object_heap(int max_capacity)
    : slots_(nullptr), generations_(nullptr), capacity_(0), live_count_(0),
      max_capacity_(max_capacity)
{
    if (max_capacity_ < kInitialCapacity) {
        max_capacity_ = kInitialCapacity;
    }
    if (max_capacity_ > kMaxCapacity) {
        max_capacity_ = kMaxCapacity;
    }
    pthread_mutex_init(&mutex_, nullptr);
    slots_ = static_cast<void**>(calloc(kInitialCapacity, sizeof(void*)));
    generations_ = static_cast<uint8_t*>(calloc(kInitialCapacity, 1));
    if (slots_ != nullptr && generations_ != nullptr) {
        capacity_ = kInitialCapacity;
    } else {
        free(slots_);
        free(generations_);
        slots_ = nullptr;
        generations_ = nullptr;
        VOG_HEAP_ERROR("calloc heap failed!\n @ %s L%d\n", __func__, __LINE__);
    }
}

vog_vdpau_object_heap::~vog_vdpau_object_heap()
{
    free(slots_);
    free(generations_);
    slots_ = nullptr;
    generations_ = nullptr;
    pthread_mutex_destroy(&mutex_);
}

int vog_vdpau_object_heap::alloc_object_id(void* record, int* handle)
{
    if (record == nullptr || handle == nullptr) {
        VOG_HEAP_ERROR("invalid input! @ %s L%d\n", __func__, __LINE__);
        return -1;
    }
    heap_lock lock(&mutex_);
    int index = -1;
    if (live_count_ >= capacity_) {
        int grown = capacity_ + kGrowStep;
        if (grown > max_capacity_) {
            grown = max_capacity_;
        }
        void** bigger = nullptr;
        uint8_t* more = nullptr;
        if (grown > capacity_) {
            more = static_cast<uint8_t*>(realloc(generations_, static_cast<size_t>(grown)));
            if (more != nullptr) {
                generations_ = more;
                bigger = static_cast<void**>(
                    realloc(slots_, static_cast<size_t>(grown) * sizeof(void*)));
            }
        }
        if (bigger == nullptr) {
            VOG_HEAP_ERROR("realloc heap failed!\n @ %s L%d\n", __func__, __LINE__);
            return -1;
        }
        memset(bigger + capacity_, 0,
               static_cast<size_t>(grown - capacity_) * sizeof(void*));
        memset(generations_ + capacity_, 0, static_cast<size_t>(grown - capacity_));
        index = capacity_;
        slots_ = bigger;
        capacity_ = grown;
    } else {
        for (int i = 0; i < capacity_; ++i) {
            if (slots_[i] == nullptr) {
                index = i;
                break;
            }
        }
        if (index < 0) {
            // The live count says a slot is free but none is: refuse rather
            // than overwrite a record.
            VOG_HEAP_ERROR("heap count mismatch! %d/%d @ %s L%d\n", live_count_,
                           capacity_, __func__, __LINE__);
            return -1;
        }
    }
    slots_[index] = record;
    ++live_count_;
    *handle = make_handle(static_cast<uint32_t>(index), generations_[index]);
    return 0;
}

int vog_vdpau_object_heap::live_index(int handle) const
{
    if (!(static_cast<uint32_t>(handle) & VOG_OBJECT_HANDLE_BIT)) {
        return -1;
    }
    const uint32_t index = handle_index(handle);
    if (index >= static_cast<uint32_t>(capacity_) || slots_[index] == nullptr ||
        generations_[index] != handle_generation(handle)) {
        return -1;
    }
    return static_cast<int>(index);
}

int vog_vdpau_object_heap::free_object_id(int handle)
{
    heap_lock lock(&mutex_);
    const int index = live_index(handle);
    if (index >= 0) {
        slots_[index] = nullptr;
        generations_[index] = uint8_t((generations_[index] + 1u) % VOG_OBJECT_GENERATIONS);
        --live_count_;
    }
    return 0;
}

int vog_vdpau_object_heap::find_object_handle(void** record, int handle)
{
    return find_live(record, handle, nullptr);
}

int vog_vdpau_object_heap::find_object_handle_typed(void** record, int handle,
                                                    uint32_t type)
{
    return find_live(record, handle, &type);
}

int vog_vdpau_object_heap::find_live(void** record, int handle, const uint32_t* type)
{
    if (record == nullptr) {
        return -1;
    }
    heap_lock lock(&mutex_);
    const int index = live_index(handle);
    if (index < 0) {
        return -1;
    }
    // The type word is read under the mutex: the record cannot be released
    // meanwhile.
    void* found = slots_[index];
    if (type != nullptr && static_cast<const VOG_OBJECT_HEADER*>(found)->type != *type) {
        return -1;
    }
    *record = found;
    return 0;
}

int vog_vdpau_object_heap::get_next_object_handle(void** record, int* handle, bool first)
{
    if (record == nullptr || handle == nullptr) {
        return -1;
    }
    heap_lock lock(&mutex_);
    uint32_t start = 0;
    if (!first) {
        const uint32_t index = handle_index(*handle);
        start = index < static_cast<uint32_t>(capacity_) ? index + 1u
                                                         : static_cast<uint32_t>(capacity_);
    }
    for (uint32_t i = start; i < static_cast<uint32_t>(capacity_); ++i) {
        if (slots_[i] != nullptr) {
            *record = slots_[i];
            *handle = make_handle(i, generations_[i]);
            return 0;
        }
    }
    *record = nullptr;
    *handle = 0;
    return -1;
}

int vog_vdpau_object_heap::capacity()
{
    heap_lock lock(&mutex_);
    return capacity_;
}

int vog_vdpau_object_heap::live_count()
{
    heap_lock lock(&mutex_);
    return live_count_;
}

int vog_set_object_destroy_fn(uint32_t type, vog_object_destroy_fn fn)
{
    if (type >= VOG_OBJECT_TYPE_COUNT) {
        VOG_HEAP_ERROR("invalid object type: %u\n @ %s L%d\n", type, __func__, __LINE__);
        return -1;
    }
    s_destroy_fn[type].store(fn);
    return 0;
}

void destroy_all_objects(vog_vdpau_object_heap* heap)
{
    if (heap == nullptr) {
        VOG_HEAP_ERROR("invalid heap! @ %s L%d\n", __func__, __LINE__);
        return;
    }
    void* record = nullptr;
    int handle = 0;
    bool first = true;
    // Each step starts after the slot just visited, so a destroy function
    // that releases further objects (a device its surfaces, a target its
    // queues) only empties slots the walk has not reached or has passed.
    while (heap->get_next_object_handle(&record, &handle, first) == 0) {
        first = false;
        const uint32_t type = static_cast<const VOG_OBJECT_HEADER*>(record)->type;
        if (type >= VOG_OBJECT_TYPE_COUNT) {
            VOG_HEAP_ERROR("invalid object type: %d\n @ %s L%d\n",
                           static_cast<int>(type), __func__, __LINE__);
            continue;
        }
        const vog_object_destroy_fn destroy = s_destroy_fn[type].load();
        if (destroy == nullptr) {
            VOG_HEAP_ERROR("no destroy function for object %x of type %u! @ %s L%d\n",
                           static_cast<uint32_t>(handle), type, __func__, __LINE__);
            heap->free_object_id(handle);
            continue;
        }
        if (destroy(record) != 0) {
            VOG_HEAP_ERROR("destroy object %x failed! @ %s L%d\n",
                           static_cast<uint32_t>(handle), __func__, __LINE__);
        }
    }
}

int vog_obj_heap_create(void)
{
    if (g_obj_heap != nullptr) {
        return 0;
    }
    g_obj_heap = new (std::nothrow) vog_vdpau_object_heap();
    if (g_obj_heap == nullptr) {
        VOG_HEAP_ERROR("create heap failed! @ %s L%d\n", __func__, __LINE__);
        return -1;
    }
    return 0;
}

void vog_obj_heap_destroy(void)
{
    if (g_obj_heap == nullptr) {
        VOG_HEAP_ERROR("invalid heap! @ %s L%d\n", __func__, __LINE__);
        return;
    }
    destroy_all_objects(g_obj_heap);
    delete g_obj_heap;
    g_obj_heap = nullptr;
}
