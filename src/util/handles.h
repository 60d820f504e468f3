// Handle tables: every handle the driver hands out is a pointer-sized value
// (tag << 32 | slot) naming a slot of a table, never a pointer, so a stale or
// forged handle resolves to nothing instead of freed memory.
#pragma once
#include <cstdint>

#include "platform/win/locks.h"
#include "util/status.h"

// The tag takes the upper half of a handle and the slot the lower 32 bits.
static_assert(sizeof(void*) >= sizeof(uint64_t), "a handle must fit a pointer");

using HandleId = uint64_t;

struct HandleSlot {
    uint16_t slotTag;   // 0 free, else the low 16 bits of the table's tag
    uint32_t nextFree;  // while queued as free: the slot freed after this one
    void* object;
};

// Chunk k holds kFirstChunkSlots << k slots. Chunks are never moved or
// freed while the table lives, so a slot stays where it is as the table
// grows; together they hold 8 * (2^29 - 1) slots.
inline constexpr uint32_t kFirstChunkSlots = 8;
inline constexpr int kHandleChunks = 29;

struct HandleTable {
    uint32_t tag;
    uint32_t capacity;   // slots handed out at least once: every index below it
    uint32_t freeSlots;  // of those, the slots not in use
    // Freed slots wait in a first-in first-out queue (`freeSlots` long), so a
    // freed slot, and a stale handle that still names it, is taken again as
    // late as possible.
    uint32_t freeHead;
    uint32_t freeTail;
    int32_t locked;
    HandleSlot* chunks[kHandleChunks];
    win::CriticalSection lock;
};

enum HandleTag : uint32_t {
    HT_ENV = 1,
    HT_CONN = 2,
    HT_STMT = 3,
    HT_DESC = 4,
    HT_AGENT_ENV = 0xAAAA,
    HT_AGENT_CONN = 0xBBBB,
    HT_AGENT_STMT = 0xCCCC,
};

Status handle_table_init(HandleTable* table, uint32_t value);
int handle_table_use_lock(HandleTable* table);
void handle_table_free(HandleTable* table);
Status handle_insert(HandleTable* table, HandleId* out, void* object);
// Takes no lock, on any table: it may run beside insertions and removals on
// other threads and finds the object the handle names or nullptr. Nothing
// keeps the object alive once it returns: its owner frees it only when no
// call can be using it.
void* handle_lookup(HandleTable* table, HandleId handle);
void handle_remove(HandleTable* table, HandleId handle);
void handle_table_lock(HandleTable* table);
void handle_table_unlock(HandleTable* table);
// The object in use at `slot` (nullptr when the slot is free or beyond the
// table) and its handle, for a caller walking every slot below `capacity`
// under the table's lock or its own.
void* handle_at(HandleTable* table, uint32_t slot, HandleId* handle);
