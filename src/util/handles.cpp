#include "util/handles.h"

#include <atomic>
#include <bit>
#include <cstdlib>

namespace {

struct TableGuard {
    explicit TableGuard(HandleTable* t) : t_(t) { handle_table_lock(t_); }
    ~TableGuard() { handle_table_unlock(t_); }
    HandleTable* t_;
};

constexpr uint64_t kSlotsInAllChunks =
    static_cast<uint64_t>(kFirstChunkSlots) * ((1ull << kHandleChunks) - 1);
static_assert(kSlotsInAllChunks <= UINT32_MAX, "every slot index fits the low half of a handle");

struct SlotPlace {
    int chunk;
    uint32_t offset;
};

SlotPlace PlaceOf(uint32_t slot) {
    uint32_t run = slot / kFirstChunkSlots + 1;
    int chunk = static_cast<int>(std::bit_width(run)) - 1;
    uint32_t before = kFirstChunkSlots * ((1u << chunk) - 1);
    return {chunk, slot - before};
}

uint32_t ChunkSlots(int chunk) {
    return kFirstChunkSlots << chunk;
}

// The slot record of an index below `capacity`.
HandleSlot& SlotAt(HandleTable* table, uint32_t slot) {
    SlotPlace p = PlaceOf(slot);
    return table->chunks[p.chunk][p.offset];
}

uint16_t TagOf(const HandleTable* table) {
    return static_cast<uint16_t>(table->tag & 0xFFFF);
}

HandleId MakeHandle(uint16_t tag, uint32_t slot) {
    return (static_cast<HandleId>(tag) << 32) | slot;
}

// A look-up takes no lock: every call into the agent looks its handle up,
// several times on its way through the layers, and a lock there would be a
// pair of locked instructions each time and a point where every thread of
// the process meets. What a look-up reads is written under the table's lock
// with release stores: the capacity after the chunk that holds the new
// slot, a slot's object before its tag. A look-up racing a removal finds the
// object or nothing, as it would have just before or after it; the lock
// never kept the object alive after the look-up returned either.
template <typename T>
T LoadAcquire(T& field) {
    return std::atomic_ref<T>(field).load(std::memory_order_acquire);
}
template <typename T>
void StoreRelease(T& field, T value) {
    std::atomic_ref<T>(field).store(value, std::memory_order_release);
}

// The slot record a handle names when it is in use under the handle's tag.
HandleSlot* Resolve(HandleTable* table, HandleId handle) {
    auto slot = static_cast<uint32_t>(handle);
    HandleId tag = handle >> 32;
    if (slot >= table->capacity) return nullptr;
    HandleSlot& s = SlotAt(table, slot);
    if (s.slotTag == 0 || s.slotTag != tag) return nullptr;
    return &s;
}

// A slot for a new handle: the longest-freed one, else the next fresh index,
// making its chunk when it is the first of one.
Status TakeSlot(HandleTable* table, uint32_t* slot) {
    if (table->freeSlots != 0) {
        *slot = table->freeHead;
        table->freeHead = SlotAt(table, *slot).nextFree;
        --table->freeSlots;
        return Status::Ok;
    }
    if (table->capacity >= kSlotsInAllChunks) return Status::HandlesFull;
    SlotPlace p = PlaceOf(table->capacity);
    if (table->chunks[p.chunk] == nullptr) {
        auto* chunk = static_cast<HandleSlot*>(calloc(ChunkSlots(p.chunk), sizeof(HandleSlot)));
        if (chunk == nullptr) return Status::NoMemory;
        table->chunks[p.chunk] = chunk;
    }
    *slot = table->capacity;
    StoreRelease(table->capacity, table->capacity + 1);
    return Status::Ok;
}

}  // namespace

void handle_table_lock(HandleTable* table) {
    if (table && table->locked) table->lock.lock();
}

void handle_table_unlock(HandleTable* table) {
    if (table && table->locked) table->lock.unlock();
}

void handle_table_free(HandleTable* table) {
    if (table == nullptr) return;
    for (HandleSlot*& chunk : table->chunks) {
        free(chunk);
        chunk = nullptr;
    }
    table->tag = 0;
    table->capacity = 0;
    table->freeSlots = 0;
    table->freeHead = 0;
    table->freeTail = 0;
    table->locked = 0;
}

Status handle_table_init(HandleTable* table, uint32_t value) {
    handle_table_free(table);
    auto* first = static_cast<HandleSlot*>(calloc(ChunkSlots(0), sizeof(HandleSlot)));
    if (first == nullptr) return Status::NoMemory;
    table->chunks[0] = first;
    uint32_t tag = value & 0xFFFF;
    table->tag = tag == 0 ? 0xFFFFFFFFu : tag;
    return Status::Ok;
}

int handle_table_use_lock(HandleTable* table) {
    table->locked = 1;
    return 0;
}

Status handle_insert(HandleTable* table, HandleId* out, void* object) {
    *out = 0;
    TableGuard g(table);
    uint32_t slot = 0;
    Status st = TakeSlot(table, &slot);
    if (Failed(st)) return st;
    HandleSlot& s = SlotAt(table, slot);
    StoreRelease(s.object, object);
    StoreRelease(s.slotTag, TagOf(table));
    *out = MakeHandle(s.slotTag, slot);
    return Status::Ok;
}

void* handle_lookup(HandleTable* table, HandleId handle) {
    if (table == nullptr) return nullptr;
    auto slot = static_cast<uint32_t>(handle);
    if (slot >= LoadAcquire(table->capacity)) return nullptr;
    HandleSlot& s = SlotAt(table, slot);
    const uint16_t tag = LoadAcquire(s.slotTag);
    if (tag == 0 || tag != handle >> 32) return nullptr;
    return LoadAcquire(s.object);
}

void handle_remove(HandleTable* table, HandleId handle) {
    if (table == nullptr) return;
    TableGuard g(table);
    HandleSlot* s = Resolve(table, handle);
    if (s == nullptr) return;
    auto slot = static_cast<uint32_t>(handle);
    StoreRelease(s->slotTag, uint16_t{0});
    StoreRelease(s->object, static_cast<void*>(nullptr));
    if (table->freeSlots == 0)
        table->freeHead = slot;
    else
        SlotAt(table, table->freeTail).nextFree = slot;
    table->freeTail = slot;
    ++table->freeSlots;
}

void* handle_at(HandleTable* table, uint32_t slot, HandleId* handle) {
    *handle = 0;
    if (table == nullptr) return nullptr;
    TableGuard g(table);
    if (slot >= table->capacity) return nullptr;
    HandleSlot& s = SlotAt(table, slot);
    if (s.slotTag == 0) return nullptr;
    *handle = MakeHandle(s.slotTag, slot);
    return s.object;
}
