// Handle tables: every handle the driver hands out is a 32-bit value
// (tag << 16 | slot) naming a slot of a table, never a pointer, so a stale or
// forged handle resolves to nothing instead of freed memory.
#pragma once
#include <cstdint>

#include "platform/win/locks.h"
#include "util/status.h"

struct HandleSlot {
    uint16_t slotTag;  // 0 free, else the low 16 bits of the table's tag
    void* object;
};

struct HandleTable {
    uint32_t tag;
    uint16_t capacity;
    uint16_t freeSlots;
    HandleSlot* slots;
    int32_t locked;
    uint16_t scanFrom;   // no free slot lies below this index (keeps inserts linear overall)
    uint32_t allocated;  // slots in the array; grows geometrically while capacity grows by 5
    win::CriticalSection lock;
};

using Handle32 = uint32_t;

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
Status handle_insert(HandleTable* table, Handle32* out, void* object);
void* handle_lookup(HandleTable* table, uint64_t handle);
void handle_remove(HandleTable* table, uint64_t handle);
void handle_table_lock(HandleTable* table);
void handle_table_unlock(HandleTable* table);
