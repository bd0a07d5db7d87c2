// The process-wide handle table of the VDPAU front end.
//
// Every object an application can name (device, surface, decoder,
// presentation-queue target, presentation queue, video mixer) is a small
// record registered here. A handle is the slot index (bits 0-23) with bit 24
// set and the slot's generation in bits 25-31. Freed slots are reused lowest
// first; each release moves the slot to its next generation, so a stale
// handle (the object destroyed, the slot taken again) and a handle without
// bit 24 (0 among them) name nothing. A generation comes back after 128
// reuses of one slot.
//
// The table holds record pointers only; records belong to the code that
// created them. Every operation runs under the table's own mutex, which is
// never held while a driver mutex is taken.
#pragma once

#include <pthread.h>

#include <cstdint>

// Object types, stored in the second word of every record.
enum : uint32_t {
    VOG_OBJECT_TYPE_DEVICE = 0,
    VOG_OBJECT_TYPE_SURFACE = 1,
    VOG_OBJECT_TYPE_DECODER = 2,
    VOG_OBJECT_TYPE_PQ_TARGET = 3,
    VOG_OBJECT_TYPE_PQ = 4,
    VOG_OBJECT_TYPE_MIXER = 5,
    VOG_OBJECT_TYPE_COUNT = 6,
};

#define VOG_OBJECT_HANDLE_BIT 0x1000000u
#define VOG_OBJECT_INDEX_MASK 0x00FFFFFFu
#define VOG_OBJECT_GENERATION_SHIFT 25u
#define VOG_OBJECT_GENERATIONS 128u

// The first two words of every object record.
typedef struct _VOG_OBJECT_HEADER {
    uint32_t handle;
    uint32_t type;
} VOG_OBJECT_HEADER;

class vog_vdpau_object_heap {
public:
    static constexpr int kInitialCapacity = 16;
    static constexpr int kGrowStep = 16;
    // Indices stay below bit 24, and below 0xFFFFFF so that no handle is
    // VDP_INVALID_HANDLE.
    static constexpr int kMaxCapacity = 0xFFFFFF;

    // Allocates the first 16 slots. When that fails the table starts empty
    // and grows at the first registration. max_capacity caps the growth
    // (clamped to kMaxCapacity).
    explicit vog_vdpau_object_heap(int max_capacity = kMaxCapacity);
    ~vog_vdpau_object_heap();

    vog_vdpau_object_heap(const vog_vdpau_object_heap&) = delete;
    vog_vdpau_object_heap& operator=(const vog_vdpau_object_heap&) = delete;

    // Registers a non-null record in the lowest free slot (growing by 16
    // slots when full). 0 and the handle, or -1 (table cannot grow, null
    // argument); the handle is left untouched on failure.
    int alloc_object_id(void* record, int* handle);
    // Empties the handle's slot and moves it to its next generation. 0; a
    // handle that names no live object (index outside the table, empty slot,
    // stale generation, bit 24 clear) changes nothing.
    int free_object_id(int handle);
    // 0 and the record when the handle names a live object (its slot is
    // occupied in the handle's generation); -1 otherwise, with the output
    // untouched.
    int find_object_handle(void** record, int handle);
    // As find_object_handle, and the record's type word must equal type.
    int find_object_handle_typed(void** record, int handle, uint32_t type);
    // Walks the occupied slots in slot order: from slot 0 with first set,
    // otherwise from the slot after the given handle's index. 0 with the
    // record and its handle, or -1 with a null record and handle 0 at the end.
    int get_next_object_handle(void** record, int* handle, bool first);

    int capacity();
    int live_count();

private:
    pthread_mutex_t mutex_;
    // The slot a handle names, or -1.
    int live_index(int handle) const;
    // The lookups: the live record, of the given type when type is not null.
    int find_live(void** record, int handle, const uint32_t* type);

    void** slots_;
    uint8_t* generations_;
    int capacity_;
    int live_count_;
    int max_capacity_;
};

// The table of the process: created by the library constructor after the
// video service bootstrap, destroyed by the library destructor.
extern vog_vdpau_object_heap* g_obj_heap;

// Destroy function of one object type: takes the record, releases its handle,
// frees the record; 0 or -1. The code that owns a record type installs it.
typedef int (*vog_object_destroy_fn)(void* record);

// Installs (or with null removes) the destroy function of a type. 0, or -1
// for a type out of range.
int vog_set_object_destroy_fn(uint32_t type, vog_object_destroy_fn fn);

// Destroys every live object of the table in slot order through the destroy
// function of its type. Records of an unknown type are logged and skipped; a
// type without a destroy function is logged and its slot released.
void destroy_all_objects(vog_vdpau_object_heap* heap);

// Creates g_obj_heap (when it does not exist yet). 0 or -1.
int vog_obj_heap_create(void);
// Unload teardown: destroys every live object, then the table; clears
// g_obj_heap. Without a table it only logs.
void vog_obj_heap_destroy(void);
