// Growing-object memory pool: the string builder of every SQL generator.
//
// One object at a time is built at the end of the current chunk by appending
// bytes; `mpl_finish` ends it, after which it never moves. An object still
// being built may move when the pool grows, so never keep a pointer into it
// across an append. Everything is released at once (`mpl_free_all`) or back
// to a mark (`mpl_free_to`). Running out of memory logs "out of memory" and
// throws std::bad_alloc, leaving the pool as it was before the call.
//
// Typical use:
//   MemPool p; mpl_init(&p);
//   mpl_append_str(&p, "SELECT "); mpl_append_str(&p, col); mpl_append_byte(&p, 0);
//   const char* sql = static_cast<const char*>(mpl_finish(&p));
//   ... use sql ...
//   mpl_free_all(&p);
#pragma once
#include <cstddef>
#include <cstring>

// Header at the start of each heap block; the data area follows it at the
// first 16-byte boundary at least 16 bytes into the block.
struct MemChunk {
    MemChunk* prev;  // chunk allocated before this one, NULL for the oldest
    char* limit;     // block address + block size: end of the data area
};

// Caller-owned record; zero (or `mpl_init`) means empty.
struct MemPool {
    MemChunk* chunk;  // current chunk, NULL before the first growth
    char* begin;      // start of the object being built
    char* end;        // next free byte (end of the object being built)
    char* limit;      // end of the current chunk's data area
};

void mpl_init(MemPool* pool);
// Copies n bytes to the end of the object being built; returns where they
// went (NULL bytes copy nothing).
void* mpl_append(MemPool* pool, const void* bytes, size_t n);
void mpl_append_byte(MemPool* pool, int byte);
// Makes room for n bytes (end rounded up to 16 afterwards); returns the old end.
void* mpl_reserve(MemPool* pool, size_t n);
// Ends the object being built and returns its start; the next object starts
// at the following 16-byte boundary.
void* mpl_finish(MemPool* pool);
void* mpl_finish_size(MemPool* pool, size_t* size);
// An n-byte object in one step (no object may be in progress).
void* mpl_alloc(MemPool* pool, size_t n);
size_t mpl_object_size(const MemPool* pool);
void mpl_align(MemPool* pool);
// NULL mark: discard the object being built. Otherwise free every chunk newer
// than the one holding the mark and restart building at the mark; a mark that
// no chunk holds frees everything.
void mpl_free_to(MemPool* pool, const void* mark);
void mpl_free_all(MemPool* pool);
// Moves the object being built into a new chunk with room for n more bytes.
void mpl_grow(MemPool* pool, size_t n);

// Appends a NUL-terminated text without its NUL (nothing for NULL).
inline void* mpl_append_str(MemPool* pool, const char* text) {
    return mpl_append(pool, text, text != nullptr ? strlen(text) : 0);
}
