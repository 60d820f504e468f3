#include "util/handles.h"

#include <cstdlib>
#include <cstring>

namespace {
constexpr uint16_t kGrowBy = 5;

struct TableGuard {
    explicit TableGuard(HandleTable* t) : t_(t) { handle_table_lock(t_); }
    ~TableGuard() { handle_table_unlock(t_); }
    HandleTable* t_;
};
}  // namespace

void handle_table_lock(HandleTable* table) {
    if (table && table->locked) table->lock.lock();
}

void handle_table_unlock(HandleTable* table) {
    if (table && table->locked) table->lock.unlock();
}

void handle_table_free(HandleTable* table) {
    if (table == nullptr) return;
    free(table->slots);
    table->slots = nullptr;
    table->tag = 0;
    table->capacity = 0;
    table->freeSlots = 0;
    table->locked = 0;
    table->scanFrom = 0;
    table->allocated = 0;
}

Status handle_table_init(HandleTable* table, uint32_t value) {
    handle_table_free(table);
    auto* slots = static_cast<HandleSlot*>(calloc(kGrowBy, sizeof(HandleSlot)));
    if (slots == nullptr) return Status::NoMemory;
    table->slots = slots;
    table->allocated = kGrowBy;
    table->capacity = kGrowBy;
    table->freeSlots = kGrowBy;
    uint32_t tag = value & 0xFFFF;
    table->tag = tag == 0 ? 0xFFFFFFFFu : tag;
    return Status::Ok;
}

int handle_table_use_lock(HandleTable* table) {
    table->locked = 1;
    return 0;
}

Status handle_insert(HandleTable* table, Handle32* out, void* object) {
    *out = 0;
    TableGuard g(table);
    uint16_t slot = 0;
    if (table->freeSlots != 0) {
        slot = table->scanFrom;
        while (slot < table->capacity && table->slots[slot].slotTag != 0) ++slot;
        if (slot == table->capacity) return Status::General;  // counts out of step: never expected
    } else {
        if (table->capacity > 0xFFFF - kGrowBy) return Status::HandlesFull;
        uint16_t newCap = table->capacity + kGrowBy;
        if (newCap > table->allocated) {
            uint32_t want = table->allocated * 2;
            if (want < newCap) want = newCap;
            if (want > 0xFFFF) want = 0xFFFF;
            auto* grown = static_cast<HandleSlot*>(calloc(want, sizeof(HandleSlot)));
            if (grown == nullptr) return Status::NoMemory;
            if (table->capacity) memcpy(grown, table->slots, table->capacity * sizeof(HandleSlot));
            free(table->slots);
            table->slots = grown;
            table->allocated = want;
        }
        slot = table->capacity;
        table->capacity = newCap;
        table->freeSlots = kGrowBy;
    }
    uint16_t tag16 = static_cast<uint16_t>(table->tag & 0xFFFF);
    *out = (static_cast<uint32_t>(tag16) << 16) | slot;
    table->slots[slot].slotTag = tag16;
    table->slots[slot].object = object;
    --table->freeSlots;
    table->scanFrom = slot + 1 < table->capacity ? slot + 1 : table->capacity;
    return Status::Ok;
}

void* handle_lookup(HandleTable* table, uint64_t handle) {
    if (table == nullptr) return nullptr;
    uint32_t h = static_cast<uint32_t>(handle);
    uint16_t slot = h & 0xFFFF;
    uint16_t tag = static_cast<uint16_t>(h >> 16);
    TableGuard g(table);
    if (slot >= table->capacity || table->slots == nullptr) return nullptr;
    if (table->slots[slot].slotTag == 0 || table->slots[slot].slotTag != tag) return nullptr;
    return table->slots[slot].object;
}

void handle_remove(HandleTable* table, uint64_t handle) {
    if (table == nullptr) return;
    uint32_t h = static_cast<uint32_t>(handle);
    uint16_t slot = h & 0xFFFF;
    uint16_t tag = static_cast<uint16_t>(h >> 16);
    TableGuard g(table);
    if (slot >= table->capacity || table->slots == nullptr) return;
    if (table->slots[slot].slotTag == 0 || table->slots[slot].slotTag != tag) return;
    table->slots[slot].slotTag = 0;
    table->slots[slot].object = nullptr;
    ++table->freeSlots;
    if (slot < table->scanFrom) table->scanFrom = slot;
}
