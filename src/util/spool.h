// Long data-at-execution values collected on disk instead of in memory: the
// pieces of one value go to a temporary file (deleted when closed), and the
// agent later opens the file again to hand the JDBC driver a stream over it.
// Memory stays bounded by one write buffer, whatever the value's size.
//
// A spool is owned by whoever created it. Row buffers carry only its number
// (SpoolRef), never a pointer, so a copy of a row buffer that outlives the
// spool finds it gone instead of reading freed memory.
#pragma once
#include <cstddef>
#include <cstdint>

#include "util/status.h"

struct Spool;

// What the bytes of a spool are, for whoever reads them back.
enum SpoolKind : uint32_t {
    kSpoolText = 1,   // 8-bit text, the connection's own encoding
    kSpoolWide = 2,   // UTF-16 text, little-endian units
    kSpoolBytes = 3,  // binary
};

// The row-buffer element of BT_SPOOL (16 bytes).
struct SpoolRef {
    uint64_t id;
    uint32_t kind;  // SpoolKind
    uint32_t unused;
};
static_assert(sizeof(SpoolRef) == 16, "the spool element is 16 bytes");

// A new empty spool; NULL when no temporary file can be made, with errno
// saying why (ENOMEM when memory ran out).
Spool* spool_new(uint32_t kind);
// Appends `n` bytes; General when the file refuses them, with errno saying why.
Status spool_append(Spool* spool, const void* data, size_t n);
uint64_t spool_size(const Spool* spool);
// Whether the text appended so far is whole in its encoding: Ok (and for
// bytes always), BadCharValue for text that is not, BadLength for wide text
// of an odd byte length.
Status spool_text_status(const Spool* spool);
uint64_t spool_id(const Spool* spool);
uint32_t spool_kind(const Spool* spool);
// Closes the file; NULL is allowed.
void spool_free(Spool* spool);
// A path that opens the complete value of live spool `id` for reading from
// its start, and its size; false when the spool is gone or cannot be written
// out (errno then says why; it is left alone when the spool is gone). The
// path stays valid while the spool lives.
bool spool_path(uint64_t id, char* path, size_t room, uint64_t* size);
