// MD5 (RFC 1321): the key-column cache keys and row-version digests of the
// cursor library. A context belongs to one computation; nothing is shared.
#pragma once

#include <cstdint>

struct Md5Context {
    uint32_t state[4];
    uint32_t bitCount[2];      // bits hashed so far, low word then high word
    unsigned char buffer[64];  // the partial block
};

void md5_init(Md5Context* context);
void md5_update(Md5Context* context, const void* bytes, uint32_t n);
// Note the order: the 16-byte digest comes first. The context is not cleared.
void md5_final(unsigned char digest[16], Md5Context* context);
// The compression function over sixteen little-endian words.
void md5_transform(uint32_t state[4], const uint32_t block[16]);
