#include "util/md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string Hex(const unsigned char digest[16]) {
    char out[33];
    for (int i = 0; i < 16; ++i) snprintf(out + 2 * i, 3, "%02x", digest[i]);
    return out;
}

// Feeds the text in pieces of the given size (0: one call).
std::string Digest(const std::string& text, size_t piece) {
    Md5Context ctx;
    md5_init(&ctx);
    if (piece == 0) {
        md5_update(&ctx, text.data(), static_cast<uint32_t>(text.size()));
    } else {
        for (size_t at = 0; at < text.size(); at += piece) {
            size_t n = std::min(piece, text.size() - at);
            md5_update(&ctx, text.data() + at, static_cast<uint32_t>(n));
        }
    }
    unsigned char digest[16];
    md5_final(digest, &ctx);
    return Hex(digest);
}

TEST(Md5Test, Rfc1321SuiteWholeAndInPieces) {
    const struct {
        std::string text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // Lengths at the padding boundary: the length still fits the block (55),
        // just does not (56), a whole block (64), and a million bytes.
        {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
        {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
        {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
        {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        for (size_t piece : {0, 1, 3, 63, 64, 65, 4096}) EXPECT_EQ(Digest(c.text, piece), c.digest) << piece;
    }
    // Whole and pieces agree at every length that crosses a block or the
    // padding boundary.
    for (size_t len : {55, 56, 57, 63, 64, 65, 119, 120, 128, 1000}) {
        std::string text(len, '\0');
        for (size_t i = 0; i < len; ++i) text[i] = static_cast<char>(i * 37 + 11);
        std::string whole = Digest(text, 0);
        for (size_t piece : {1, 7, 64, 100}) EXPECT_EQ(Digest(text, piece), whole) << len << "/" << piece;
    }
}

}  // namespace
