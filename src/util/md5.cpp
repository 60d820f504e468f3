/*
 * Computes MD5 digests incrementally. md5_init sets the state; md5_update counts bits, feeds whole
 * 64-byte blocks and holds any tail in the context's buffer; md5_final pads the message, appends
 * its bit length and writes the state out as 16 little-endian bytes. TransformBlock turns each
 * block into sixteen little-endian words for md5_transform.
 */
#include "util/md5.h"

#include <bit>
#include <cstring>

namespace {

// Per-round shift amounts and the sine-derived constants of RFC 1321.
constexpr uint32_t kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Assembled byte by byte, so the result does not depend on host byte order.
uint32_t LoadLe32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void StoreLe32(uint32_t v, unsigned char* p) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void TransformBlock(uint32_t state[4], const unsigned char* block) {
    uint32_t words[16];
    for (size_t i = 0; i < 16; ++i) words[i] = LoadLe32(block + 4 * i);
    md5_transform(state, words);
}

}  // namespace

// Four rounds of sixteen steps, each round with its own boolean function and its own order of
// message words: g is 6 at step 17 ((5*17+1)%16), 8 at step 33 ((3*33+5)%16) and 14 at step 50
// ((7*50)%16).
void md5_transform(uint32_t state[4], const uint32_t block[16]) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        uint32_t rotated = std::rotl(a + f + kSine[i] + block[g], static_cast<int>(kShift[i]));
        // The four registers rotate one place per step, and the new value goes into b.
        a = d;
        d = c;
        c = b;
        b += rotated;
    }
    // The block's result is added to the incoming state, not substituted for it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void md5_init(Md5Context* context) {
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
    context->bitCount[0] = context->bitCount[1] = 0;
    memset(context->buffer, 0, sizeof context->buffer);
}

void md5_update(Md5Context* context, const void* bytes, uint32_t n) {
    if (n == 0) return;
    const auto* in = static_cast<const unsigned char*>(bytes);
    // Bytes held in the buffer: the byte count modulo 64, taken from the low bit-count word.
    uint32_t used = (context->bitCount[0] >> 3) & 63;
    // Adds n*8 as a 64-bit sum, so a carry out of the low word reaches the high one.
    uint64_t bits = (uint64_t{context->bitCount[1]} << 32 | context->bitCount[0]) + (uint64_t{n} << 3);
    context->bitCount[0] = static_cast<uint32_t>(bits);
    context->bitCount[1] = static_cast<uint32_t>(bits >> 32);

    uint32_t free = 64 - used;
    if (n < free) {
        memcpy(context->buffer + used, in, n);
        return;
    }
    // Example: 60 bytes held and n 10 gives free 4. Four bytes complete the block, no whole block
    // follows, and the six remaining bytes start the buffer again.
    memcpy(context->buffer + used, in, free);
    TransformBlock(context->state, context->buffer);
    uint32_t i = free;
    for (; n - i >= 64; i += 64) TransformBlock(context->state, in + i);
    memcpy(context->buffer, in + i, n - i);
}

void md5_final(unsigned char digest[16], Md5Context* context) {
    unsigned char length[8];
    // The length is captured before padding, which itself updates the count.
    StoreLe32(context->bitCount[0], length);
    StoreLe32(context->bitCount[1], length + 4);
    // 0x80, then zeros up to 56 bytes modulo 64, then the 64-bit bit count.
    static const unsigned char kPadding[64] = {0x80};
    uint32_t used = (context->bitCount[0] >> 3) & 63;
    // With 60 bytes held, 60 bytes of padding bring the total to 120, which is 56 modulo 64. With
    // 56 held, 64 bytes are needed, since at least the 0x80 byte must be added.
    uint32_t padLength = used < 56 ? 56 - used : 120 - used;
    md5_update(context, kPadding, padLength);
    md5_update(context, length, 8);
    for (size_t i = 0; i < 4; ++i) StoreLe32(context->state[i], digest + 4 * i);
}
