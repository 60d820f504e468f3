#include "util/mpl.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "util/log.h"

namespace {

constexpr uintptr_t kAlign = 16;
constexpr size_t kPage = 4096;

char* align_up(char* p) {
    auto v = reinterpret_cast<uintptr_t>(p);
    return reinterpret_cast<char*>((v + kAlign - 1) & ~(kAlign - 1));
}

// The data area starts at the first 16-byte boundary at least 16 bytes into
// the block, past the chunk header.
char* chunk_data(MemChunk* c) {
    auto v = reinterpret_cast<uintptr_t>(c);
    return reinterpret_cast<char*>((v + 31) & ~(kAlign - 1));
}

// True when n more bytes do not fit strictly below `limit` (reaching the
// limit counts as full, so a NUL can always follow without another check).
bool needs_growth(const MemPool* pool, size_t n) {
    if (pool->chunk == nullptr) return true;
    return static_cast<size_t>(pool->limit - pool->end) <= n;
}

[[noreturn]] void pool_out_of_memory() {
    LOG_AT(LOG_ERROR, "out of memory");
    throw std::bad_alloc();
}

}  // namespace

void mpl_init(MemPool* pool) {
    *pool = MemPool{};
}

void mpl_grow(MemPool* pool, size_t n) {
    size_t len = pool->chunk != nullptr ? static_cast<size_t>(pool->end - pool->begin) : 0;
    // len + n + len / 8 + 100, rounded up to whole pages; a size that does not
    // fit in size_t is an allocation that can never succeed.
    size_t size = len;
    if (__builtin_add_overflow(size, n, &size) || __builtin_add_overflow(size, len / 8 + 100, &size) ||
        __builtin_add_overflow(size, kPage - 1, &size))
        pool_out_of_memory();
    size &= ~(kPage - 1);

    auto* block = static_cast<MemChunk*>(calloc(1, size));
    if (block == nullptr) pool_out_of_memory();
    // The limit is kept on a 16-byte boundary so that rounding the end of an
    // object up never passes it.
    block->limit = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(block) + size) & ~(kAlign - 1));
    char* data = chunk_data(block);
    if (len > 0) memcpy(data, pool->begin, len);

    MemChunk* old = pool->chunk;
    if (old != nullptr && pool->begin == chunk_data(old)) {
        // The object was all the old chunk held: take its place.
        block->prev = old->prev;
        free(old);
    } else {
        block->prev = old;
    }
    pool->chunk = block;
    pool->limit = block->limit;
    pool->begin = data;
    pool->end = data + len;
}

void* mpl_append(MemPool* pool, const void* bytes, size_t n) {
    if (needs_growth(pool, n)) mpl_grow(pool, n);
    char* at = pool->end;
    if (bytes == nullptr) return at;  // nothing to copy: the object stays as it was
    if (n > 0) memcpy(at, bytes, n);
    pool->end += n;
    return at;
}

void mpl_append_byte(MemPool* pool, int byte) {
    if (pool->chunk == nullptr || pool->end >= pool->limit) mpl_grow(pool, 1);
    *pool->end++ = static_cast<char>(byte);
}

void* mpl_reserve(MemPool* pool, size_t n) {
    if (needs_growth(pool, n)) mpl_grow(pool, n);
    char* at = pool->end;
    pool->end = align_up(at + n);
    return at;
}

void mpl_align(MemPool* pool) {
    if (pool->end != nullptr) pool->end = align_up(pool->end);
}

void* mpl_finish(MemPool* pool) {
    char* start = pool->begin;
    mpl_align(pool);
    pool->begin = pool->end;
    return start;
}

void* mpl_finish_size(MemPool* pool, size_t* size) {
    if (size != nullptr) *size = mpl_object_size(pool);
    return mpl_finish(pool);
}

void* mpl_alloc(MemPool* pool, size_t n) {
    (void)mpl_reserve(pool, n);
    return mpl_finish(pool);
}

size_t mpl_object_size(const MemPool* pool) {
    return static_cast<size_t>(pool->end - pool->begin);
}

void mpl_free_to(MemPool* pool, const void* mark) {
    if (mark == nullptr) {
        pool->end = pool->begin;
        return;
    }
    const char* m = static_cast<const char*>(mark);
    MemChunk* c = pool->chunk;
    while (c != nullptr) {
        // A mark equal to the limit is the start of an empty object in a
        // full chunk (a finished object that ended exactly at the limit):
        // keep that chunk, or the objects before the mark would be lost.
        auto mv = reinterpret_cast<uintptr_t>(m);
        if (mv >= reinterpret_cast<uintptr_t>(chunk_data(c)) && mv <= reinterpret_cast<uintptr_t>(c->limit)) {
            pool->chunk = c;
            pool->limit = c->limit;
            pool->begin = pool->end = const_cast<char*>(m);
            return;
        }
        MemChunk* prev = c->prev;
        free(c);
        c = prev;
    }
    *pool = MemPool{};
}

void mpl_free_all(MemPool* pool) {
    MemChunk* c = pool->chunk;
    while (c != nullptr) {
        MemChunk* prev = c->prev;
        free(c);
        c = prev;
    }
    *pool = MemPool{};
}
