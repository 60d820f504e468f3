#include "util/text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

size_t utf8_length(uint32_t code) {
    if (code < 0x80) return 1;
    if (code < 0x800) return 2;
    if (code < 0x10000) return 3;
    return 4;
}

size_t utf8_put(uint32_t code, char* out) {
    auto* o = reinterpret_cast<unsigned char*>(out);
    if (code < 0x80) {
        o[0] = static_cast<unsigned char>(code);
        return 1;
    }
    if (code < 0x800) {
        o[0] = static_cast<unsigned char>(0xC0 | (code >> 6));
        o[1] = static_cast<unsigned char>(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        o[0] = static_cast<unsigned char>(0xE0 | (code >> 12));
        o[1] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
        o[2] = static_cast<unsigned char>(0x80 | (code & 0x3F));
        return 3;
    }
    o[0] = static_cast<unsigned char>(0xF0 | (code >> 18));
    o[1] = static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F));
    o[2] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
    o[3] = static_cast<unsigned char>(0x80 | (code & 0x3F));
    return 4;
}

size_t utf8_cut_length(const char* text, size_t length, size_t max) {
    if (length <= max) return length;
    size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

namespace {

constexpr size_t kNoLimit = SIZE_MAX;

bool IsHighSurrogate(uint32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLowSurrogate(uint32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

size_t Room(int64_t capacity) {
    return capacity > 0 ? static_cast<size_t>(capacity) : 0;
}

SQLSMALLINT Saturate16(size_t v) {
    return v > 32767 ? SQLSMALLINT{32767} : static_cast<SQLSMALLINT>(v);
}
uint16_t SaturateU16(size_t v) {
    return v > 65535 ? uint16_t{65535} : static_cast<uint16_t>(v);
}

// A length argument: SQL_NTS reads up to the terminator, other negatives
// mean "no text".
struct Span {
    bool valid;
    bool nts;
    size_t n;
};
Span ResolveLength(int64_t n) {
    if (n == SQL_NTS) return {true, true, 0};
    if (n < 0) return {false, false, 0};
    return {true, false, static_cast<size_t>(n)};
}

// One UTF-16 character: a surrogate pair when a high unit is followed by a low
// one inside the text, else the single unit (a lone surrogate stays itself).
struct WideChar {
    uint32_t code;
    size_t units;
};
WideChar NextWide(const SQLWCHAR* s, size_t avail) {
    uint32_t u = s[0];
    // For NUL-terminated text avail is unbounded: s[1] exists because s[0]
    // is not the terminator, and a NUL is never a low surrogate.
    if (IsHighSurrogate(u) && avail >= 2 && IsLowSurrogate(s[1]))
        return {0x10000 + ((u - 0xD800) << 10) + (static_cast<uint32_t>(s[1]) - 0xDC00), 2};
    return {u, 1};
}

}  // namespace

// The leading units of s[0, n) below 0x80, copied to out as bytes when out
// is not NULL. Long text is mostly ASCII: a block is tested with one
// comparison and narrowed whole, which the compiler turns into vector code,
// where the character loop below costs several branches a unit.
namespace {

// The leading units of s[0, n) below 0x80, copied to out (unless NULL) in
// its own unit type: ASCII is a block of units at a time.
template <typename From, typename To>
size_t CopyAscii(const From* __restrict s, size_t n, To* __restrict out) {
    auto code = [s](size_t i) {
        return static_cast<unsigned>(static_cast<std::make_unsigned_t<From>>(s[i]));
    };
    // Whether the block of kBlock units at i is ASCII, copied if it is.
    auto block = [&]<size_t kBlock>(size_t i) {
        unsigned any = 0;
        for (size_t k = 0; k < kBlock; ++k) any |= code(i + k);
        if (any >= 0x80) return false;
        if (out != nullptr)
            for (size_t k = 0; k < kBlock; ++k) out[i + k] = static_cast<To>(code(i + k));
        return true;
    };
    size_t i = 0;
    while (i + 16 <= n && block.template operator()<16>(i)) i += 16;
    // Short text and the rest of long text: one block of 8 before the
    // unit loop.
    if (i + 8 <= n && block.template operator()<8>(i)) i += 8;
    for (; i < n && code(i) < 0x80; ++i)
        if (out != nullptr) out[i] = static_cast<To>(code(i));
    return i;
}

}  // namespace

size_t AsciiRun(const SQLWCHAR* __restrict s, size_t n, char* __restrict out) {
    return CopyAscii(s, n, out);
}

size_t AsciiWiden(const char* __restrict s, size_t n, SQLWCHAR* __restrict out) {
    return CopyAscii(s, n, out);
}

size_t AsciiBytes(const char* s, size_t n) {
    constexpr uint64_t kHighBits = 0x8080808080808080u;
    size_t i = 0;
    for (; i + sizeof(uint64_t) <= n; i += sizeof(uint64_t)) {
        uint64_t block = 0;
        std::memcpy(&block, s + i, sizeof block);
        if ((block & kHighBits) != 0) break;
    }
    while (i < n && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    return i;
}

namespace {

// The one UTF-16 -> UTF-8 loop behind every encoder and size: out == NULL
// only measures. Stops at the NUL unit (nts), after n units, or before a
// character whose bytes would not all fit.
size_t EncodeWide(const SQLWCHAR* s, bool nts, size_t n, char* out, size_t room, size_t* consumed) {
    size_t i = 0, w = 0;
    for (;;) {
        if (!nts) {
            const size_t run = AsciiRun(s + i, std::min(n - i, room - w), out != nullptr ? out + w : nullptr);
            i += run;
            w += run;
        }
        if (nts ? s[i] == 0 : i >= n) break;
        WideChar c = NextWide(s + i, nts ? kNoLimit : n - i);
        size_t len = utf8_length(c.code);
        if (len > room - w) break;
        if (out != nullptr) utf8_put(c.code, out + w);
        w += len;
        i += c.units;
    }
    if (consumed != nullptr) *consumed = i;
    return w;
}

// EncodeWide over n units or SQL_NTS; nothing for NULL or a negative n
// other than SQL_NTS.
size_t EncodeCounted(const SQLWCHAR* s, int64_t n, char* out, int64_t capacity, size_t* consumed) {
    Span span = ResolveLength(n);
    if (s == nullptr || !span.valid) {
        if (consumed != nullptr) *consumed = 0;
        return 0;
    }
    return EncodeWide(s, span.nts, span.n, out, Room(capacity), consumed);
}

// One UTF-8 character; bytes == 0 when it is malformed or runs past avail.
struct NarrowChar {
    uint32_t code;
    size_t bytes;
};
NarrowChar NextNarrow(const unsigned char* p, size_t avail) {
    uint32_t b = p[0];
    if (b < 0x80) return {b, 1};
    size_t len;
    uint32_t code;
    if ((b & 0xE0) == 0xC0) {
        len = 2, code = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3, code = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4, code = b & 0x07;
    } else {
        return {0, 0};
    }
    if (len > avail) return {0, 0};
    // A NUL terminator fails the following-byte test, so NUL-terminated text
    // is never read past its end.
    for (size_t k = 1; k < len; ++k) {
        uint32_t c = p[k];
        if ((c & 0xC0) != 0x80) return {0, 0};
        code = (code << 6) | (c & 0x3F);
    }
    // 1- to 3-byte forms are kept as they stand (modified UTF-8 writes NUL as
    // C0 80 and supplementary characters as 3-byte surrogates); a 4-byte form
    // must name a supplementary character, else it could not round-trip.
    if (len == 4 && (code < 0x10000 || code > 0x10FFFF)) return {0, 0};
    return {code, len};
}

size_t WideUnits(uint32_t code) {
    return code >= 0x10000 ? 2 : 1;
}

void PutWide(uint32_t code, SQLWCHAR* out) {
    if (code >= 0x10000) {
        code -= 0x10000;
        out[0] = static_cast<SQLWCHAR>(0xD800 + (code >> 10));
        out[1] = static_cast<SQLWCHAR>(0xDC00 + (code & 0x3FF));
    } else {
        out[0] = static_cast<SQLWCHAR>(code);
    }
}

// The one UTF-8 -> UTF-16 loop behind every decoder and count.
size_t DecodeNarrow(const char* s, bool nts, size_t n, SQLWCHAR* out, size_t room, size_t* consumed) {
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    size_t i = 0, w = 0;
    while (nts ? p[i] != 0 : i < n) {
        NarrowChar c = NextNarrow(p + i, nts ? kNoLimit : n - i);
        if (c.bytes == 0) break;
        size_t units = WideUnits(c.code);
        if (units > room - w) break;
        if (out != nullptr) PutWide(c.code, out + w);
        w += units;
        i += c.bytes;
    }
    if (consumed != nullptr) *consumed = i;
    return w;
}

size_t CountNts(const char* s) {
    return DecodeNarrow(s, true, 0, nullptr, kNoLimit, nullptr);
}
size_t SizeNts(const SQLWCHAR* s) {
    return EncodeWide(s, true, 0, nullptr, kNoLimit, nullptr);
}

char* EncodeDup(const SQLWCHAR* s, bool nts, size_t n) {
    size_t size = EncodeWide(s, nts, n, nullptr, kNoLimit, nullptr);
    auto* out = static_cast<char*>(malloc(size + 1));
    if (out == nullptr) return nullptr;
    size_t w = EncodeWide(s, nts, n, out, size, nullptr);
    out[w] = '\0';
    return out;
}

SQLWCHAR* DecodeDup(const char* s, bool nts, size_t n) {
    size_t count = DecodeNarrow(s, nts, n, nullptr, kNoLimit, nullptr);
    auto* out = static_cast<SQLWCHAR*>(calloc(count + 1, sizeof(SQLWCHAR)));
    if (out == nullptr) return nullptr;
    DecodeNarrow(s, nts, n, out, count, nullptr);
    return out;
}

// Shared body of utf8_to_utf16_outb and ansi_to_wide_out, which differ only in
// the unit the full length is reported in.
TextFit DecodeOutBytes(const char* s, SQLWCHAR* out, int64_t capacity, int64_t* length, size_t lengthScale) {
    if (s == nullptr) return TextFit::Cut;
    size_t count = CountNts(s);
    if (length != nullptr) *length = static_cast<int64_t>(count * lengthScale);
    if (out == nullptr) return TextFit::Whole;
    size_t units = Room(capacity) / 2;
    if (units >= count + 1) {
        DecodeNarrow(s, true, 0, out, count, nullptr);
        out[count] = 0;
        return TextFit::Whole;
    }
    if (units >= 1) out[DecodeNarrow(s, true, 0, out, units - 1, nullptr)] = 0;
    return TextFit::Cut;
}

// Where a cut at limit must fall so that no surrogate pair is split.
size_t Utf16Boundary(const SQLWCHAR* s, size_t limit) {
    if (limit > 0 && IsLowSurrogate(s[limit]) && IsHighSurrogate(s[limit - 1])) --limit;
    return limit;
}

using CodeMap = int32_t (*)(int32_t);

char* FoldUtf8(char* buffer, int64_t size, CodeMap map) {
    if (buffer == nullptr || size <= 0) return buffer;
    size_t room = static_cast<size_t>(size) - 1;
    size_t len = strnlen(buffer, static_cast<size_t>(size));
    // A mapped character needs at most three times its bytes (one byte may
    // become three; longer forms grow less).
    size_t workRoom = len * 3 < room ? len * 3 : room;
    auto* work = static_cast<char*>(malloc(workRoom + 1));
    if (work == nullptr) return buffer;
    const auto* p = reinterpret_cast<const unsigned char*>(buffer);
    size_t i = 0, w = 0;
    while (i < len) {
        NarrowChar c = NextNarrow(p + i, len - i);
        if (c.bytes == 0) {
            // Not UTF-8: keep the byte rather than lose the rest of the text.
            if (w + 1 > workRoom) break;
            work[w++] = static_cast<char>(p[i++]);
            continue;
        }
        uint32_t mapped = static_cast<uint32_t>(map(static_cast<int32_t>(c.code)));
        // A surrogate arriving as its own 3-byte form is written back as it came.
        size_t outLen = utf8_length(mapped);
        if (outLen > workRoom - w) break;
        utf8_put(mapped, work + w);
        w += outLen;
        i += c.bytes;
    }
    memcpy(buffer, work, w);
    buffer[w] = '\0';
    free(work);
    return buffer;
}

}  // namespace

// ---- UTF-16 to UTF-8 ----

size_t utf16_utf8_size(const SQLWCHAR* s, int64_t n) {
    Span span = ResolveLength(n);
    if (s == nullptr || !span.valid) return 0;
    return EncodeWide(s, span.nts, span.n, nullptr, kNoLimit, nullptr);
}

size_t utf16_to_utf8_buf(const SQLWCHAR* s, char* out, int64_t capacity) {
    if (s == nullptr || out == nullptr) return 0;
    return EncodeWide(s, true, 0, out, Room(capacity), nullptr);
}

size_t utf16n_to_utf8_buf(const SQLWCHAR* s, int64_t n, char* out, int64_t capacity, size_t* consumed) {
    return EncodeCounted(out != nullptr ? s : nullptr, n, out, capacity, consumed);
}

size_t utf16n_utf8_fit(const SQLWCHAR* s, int64_t n, int64_t capacity, size_t* consumed) {
    return EncodeCounted(s, n, nullptr, capacity, consumed);
}

char* utf16_to_utf8_dup(const SQLWCHAR* s) {
    if (s == nullptr) return nullptr;
    return EncodeDup(s, true, 0);
}

char* utf16n_to_utf8_dup(const SQLWCHAR* s, int64_t n) {
    if (s == nullptr) return nullptr;
    Span span = ResolveLength(n);
    if (!span.valid) return static_cast<char*>(calloc(1, 1));
    return EncodeDup(s, span.nts, span.n);
}

TextFit utf16_to_utf8_out(const SQLWCHAR* s, char* out, int64_t capacity, SQLSMALLINT* length) {
    if (s == nullptr || out == nullptr || capacity <= 0) return TextFit::Cut;
    size_t room = Room(capacity);
    size_t w = EncodeWide(s, true, 0, out, room - 1, nullptr);
    out[w] = '\0';
    if (length != nullptr) *length = Saturate16(w);
    return SizeNts(s) == w ? TextFit::Whole : TextFit::Cut;
}

// ---- UTF-8 to UTF-16 ----

size_t utf8_char_count(const char* s, int64_t n) {
    Span span = ResolveLength(n);
    if (s == nullptr || !span.valid) return 0;
    return DecodeNarrow(s, span.nts, span.n, nullptr, kNoLimit, nullptr);
}

size_t utf8_to_utf16_buf(const char* s, SQLWCHAR* out, int64_t capacity) {
    if (s == nullptr || out == nullptr) return 0;
    return DecodeNarrow(s, true, 0, out, Room(capacity), nullptr);
}

size_t utf8n_to_utf16_buf(const char* s, int64_t n, SQLWCHAR* out, int64_t capacity, size_t* consumed) {
    Span span = ResolveLength(n);
    if (s == nullptr || out == nullptr || !span.valid) {
        if (consumed != nullptr) *consumed = 0;
        return 0;
    }
    return DecodeNarrow(s, span.nts, span.n, out, Room(capacity), consumed);
}

SQLWCHAR* utf8_to_utf16_dup(const char* s) {
    if (s == nullptr) return nullptr;
    return DecodeDup(s, true, 0);
}

SQLWCHAR* utf8n_to_utf16_dup(const char* s, int64_t n) {
    if (s == nullptr) return nullptr;
    Span span = ResolveLength(n);
    if (!span.valid) return static_cast<SQLWCHAR*>(calloc(1, sizeof(SQLWCHAR)));
    return DecodeDup(s, span.nts, span.n);
}

TextFit utf8_to_utf16_out(const char* s, SQLWCHAR* out, int64_t capacity, SQLSMALLINT* length) {
    if (s == nullptr || out == nullptr || capacity <= 0) return TextFit::Cut;
    size_t w = DecodeNarrow(s, true, 0, out, Room(capacity) - 1, nullptr);
    out[w] = 0;
    if (length != nullptr) *length = Saturate16(w);
    return w == CountNts(s) ? TextFit::Whole : TextFit::Cut;
}

TextFit utf8_to_utf16_outb(const char* s, SQLWCHAR* out, int64_t capacity, SQLSMALLINT* length) {
    int64_t full = 0;
    TextFit fit = DecodeOutBytes(s, out, capacity, &full, 1);
    if (length != nullptr) *length = Saturate16(static_cast<size_t>(full));
    return fit;
}

TextFit utf8_to_utf16_outb_long(const char* s, SQLWCHAR* out, int64_t capacity, int64_t* length) {
    return DecodeOutBytes(s, out, capacity, length, 1);
}

SQLWCHAR* utf8_to_utf16_copy(SQLWCHAR* out, const char* s, int64_t capacity) {
    if (out == nullptr || s == nullptr || capacity <= 0) return out;
    out[DecodeNarrow(s, true, 0, out, Room(capacity) - 1, nullptr)] = 0;
    return out;
}

SQLWCHAR* utf8_to_utf16_copy_all(SQLWCHAR* out, const char* s) {
    if (out == nullptr || s == nullptr) return out;
    out[DecodeNarrow(s, true, 0, out, kNoLimit, nullptr)] = 0;
    return out;
}

size_t utf16_len(const SQLWCHAR* s) {
    if (s == nullptr) return 0;
    size_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}

// ---- Java's modified UTF-8 ----

char* utf8_to_mutf8_dup(const char* s) {
    if (s == nullptr) return nullptr;
    SQLWCHAR* wide = utf8_to_utf16_dup(s);
    if (wide == nullptr) return nullptr;
    size_t units = utf16_len(wide);
    // Each unit on its own: at most 3 bytes.
    auto* out = static_cast<char*>(malloc(units * 3 + 1));
    if (out != nullptr) {
        size_t w = 0;
        for (size_t i = 0; i < units; ++i) {
            utf8_put(wide[i], out + w);
            w += utf8_length(wide[i]);
        }
        out[w] = '\0';
    }
    free(wide);
    return out;
}

// ---- Case mapping ----

int32_t case_delta_find(const CaseDelta* table, size_t entries, int32_t code) {
    if (table == nullptr || entries == 0) return 0;
    size_t low = 0, high = entries - 1;
    while (low <= high) {
        size_t middle = low + (high - low) / 2;
        if (code < table[middle].code) {
            if (middle == 0) break;
            high = middle - 1;
        } else if (code > table[middle].code) {
            low = middle + 1;
        } else {
            return table[middle].delta;
        }
    }
    return 0;
}

int32_t unicode_toupper(int32_t code) {
    return code + case_delta_find(case_upper_table, case_upper_entries, code);
}
int32_t unicode_tolower(int32_t code) {
    return code + case_delta_find(case_lower_table, case_lower_entries, code);
}

// Both case tables map BMP characters only to BMP characters, so a unit
// result stays a unit.
SQLWCHAR utf16_toupper(SQLWCHAR unit) {
    return static_cast<SQLWCHAR>(unicode_toupper(unit));
}
SQLWCHAR utf16_tolower(SQLWCHAR unit) {
    return static_cast<SQLWCHAR>(unicode_tolower(unit));
}

char* utf8_upper(char* buffer, int64_t size) {
    return FoldUtf8(buffer, size, unicode_toupper);
}
char* utf8_lower(char* buffer, int64_t size) {
    return FoldUtf8(buffer, size, unicode_tolower);
}

// ---- The ANSI code page (UTF-8 here) ----

char* wide_to_ansi_dup(const SQLWCHAR* s, int64_t n) {
    return utf16n_to_utf8_dup(s, n);
}
char* wide_to_ansi_dup_all(const SQLWCHAR* s) {
    return utf16_to_utf8_dup(s);
}
SQLWCHAR* ansi_to_wide_dup(const char* s, int64_t n) {
    return utf8n_to_utf16_dup(s, n);
}

TextFit ansi_to_wide_out(const char* s, SQLWCHAR* out, int64_t capacity, SQLSMALLINT* length) {
    int64_t full = 0;
    TextFit fit = DecodeOutBytes(s, out, capacity, &full, 2);
    if (length != nullptr) *length = Saturate16(static_cast<size_t>(full));
    return fit;
}

SQLWCHAR* ansi_to_wide_copy(SQLWCHAR* out, const char* s, int64_t capacity) {
    if (out == nullptr || s == nullptr || capacity <= 0) return out;
    size_t room = Room(capacity);
    size_t w = DecodeNarrow(s, true, 0, out, room, nullptr);
    if (w < room && w == CountNts(s)) out[w] = 0;
    return out;
}

SQLWCHAR* ansi_to_wide_copy_all(SQLWCHAR* out, const char* s) {
    return utf8_to_utf16_copy_all(out, s);
}

char* wide_to_ansi_copy(char* out, const SQLWCHAR* s, int64_t capacity) {
    if (out == nullptr || s == nullptr || capacity <= 0) return out;
    size_t room = Room(capacity);
    size_t w = EncodeWide(s, true, 0, out, room, nullptr);
    if (w < room && w == SizeNts(s)) out[w] = '\0';
    return out;
}

char* ansi_to_utf8_copy(char* out, const char* s, int64_t capacity) {
    if (out == nullptr || s == nullptr || capacity <= 0) return out;
    // Through a UTF-16 work copy, as on a platform with another ANSI code
    // page; this also lets out and s be the same buffer.
    SQLWCHAR* wide = ansi_to_wide_dup(s, SQL_NTS);
    if (wide == nullptr) return out;
    out[EncodeWide(wide, true, 0, out, Room(capacity) - 1, nullptr)] = '\0';
    free(wide);
    return out;
}

// ---- Bounded copies ----

TextFit s_strcpy_trunc(const char* src, char* dst, int64_t capacity, uint16_t* length) {
    if (src == nullptr || dst == nullptr) return TextFit::Cut;
    if (capacity <= 0) {
        if (length != nullptr) *length = 0;
        return TextFit::Cut;
    }
    size_t room = Room(capacity);
    size_t len = strlen(src);
    size_t n = utf8_cut_length(src, len, room - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
    if (length != nullptr) *length = SaturateU16(n);
    return n == len ? TextFit::Whole : TextFit::Cut;
}

void s_strcpy_field(const char* src, char* dst, size_t size) {
    const size_t n = src != nullptr ? utf8_cut_length(src, strlen(src), size) : 0;
    std::copy_n(src, n, dst);
    std::fill(dst + n, dst + size, '\0');
}

TextFit s_strcpy_out(const char* src, char* dst, int64_t capacity, SQLSMALLINT* length) {
    if (src == nullptr) return TextFit::Cut;
    size_t len = strlen(src);
    if (length != nullptr) *length = Saturate16(len);
    if (dst == nullptr) return TextFit::Whole;
    size_t room = Room(capacity);
    if (room >= len + 1) {
        memcpy(dst, src, len + 1);
        return TextFit::Whole;
    }
    if (room > 0) {
        size_t n = utf8_cut_length(src, len, room - 1);
        memcpy(dst, src, n);
        dst[n] = '\0';
    }
    return TextFit::Cut;
}

TextFit s_wcscpy_trunc(const SQLWCHAR* src, SQLWCHAR* dst, int64_t capacity, uint16_t* length) {
    if (src == nullptr || dst == nullptr) return TextFit::Cut;
    if (capacity <= 0) {
        if (length != nullptr) *length = 0;
        return TextFit::Cut;
    }
    size_t room = Room(capacity);
    size_t len = utf16_len(src);
    size_t n = len < room ? len : Utf16Boundary(src, room - 1);
    memcpy(dst, src, n * sizeof(SQLWCHAR));
    dst[n] = 0;
    if (length != nullptr) *length = SaturateU16(n);
    return n == len ? TextFit::Whole : TextFit::Cut;
}

TextFit s_wcscpy_out(const SQLWCHAR* src, SQLWCHAR* dst, int64_t capacity, SQLSMALLINT* length) {
    if (src == nullptr) return TextFit::Cut;
    size_t len = utf16_len(src);
    if (length != nullptr) *length = Saturate16(len);
    if (dst == nullptr) return TextFit::Whole;
    size_t room = Room(capacity);
    if (room >= len + 1) {
        memcpy(dst, src, (len + 1) * sizeof(SQLWCHAR));
        return TextFit::Whole;
    }
    if (room > 0) {
        size_t n = Utf16Boundary(src, room - 1);
        memcpy(dst, src, n * sizeof(SQLWCHAR));
        dst[n] = 0;
    }
    return TextFit::Cut;
}

namespace {

// Whether all n bytes are ASCII: their high bits gathered a word or two at a
// time, the last word read where it ends (overlapping the one before) in
// place of a byte loop. Stops at the first block that has one.
bool AllAscii(const char* s, size_t n) {
    constexpr uint64_t kHighBits = 0x8080808080808080u;
    auto word = [s](size_t at) {
        uint64_t w = 0;
        std::memcpy(&w, s + at, sizeof w);
        return w;
    };
    if (n >= sizeof(uint64_t)) {
        size_t i = 0;
        for (; i + 2 * sizeof(uint64_t) <= n; i += 2 * sizeof(uint64_t))
            if (((word(i) | word(i + sizeof(uint64_t))) & kHighBits) != 0) return false;
        if (i + sizeof(uint64_t) <= n && (word(i) & kHighBits) != 0) return false;
        return (word(n - sizeof(uint64_t)) & kHighBits) == 0;
    }
    auto half = [s](size_t at) {
        uint32_t w = 0;
        std::memcpy(&w, s + at, sizeof w);
        return w;
    };
    if (n >= sizeof(uint32_t)) return ((half(0) | half(n - sizeof(uint32_t))) & 0x80808080u) == 0;
    if (n == 0) return true;
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    return ((p[0] | p[n / 2] | p[n - 1]) & 0x80u) == 0;
}

}  // namespace

bool utf8_valid(const char* s, size_t n) {
    if (AllAscii(s, n)) return true;
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    size_t i = 0;
    while (i < n) {
        const unsigned c = p[i];
        if (c < 0x80) {
            i += AsciiBytes(s + i, n - i);
            continue;
        }
        // The second byte's range rules out overlong forms, surrogates and
        // values beyond U+10FFFF, each by its lead byte.
        size_t len = 0;
        unsigned lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (n - i < len || p[i + 1] < lo || p[i + 1] > hi) return false;
        for (size_t k = 2; k < len; ++k)
            if ((p[i + k] & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

bool utf16_valid(const SQLWCHAR* s, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const unsigned u = s[i];
        if (u < 0xD800 || u > 0xDFFF) continue;
        if (u > 0xDBFF || i + 1 == n || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return false;
        ++i;
    }
    return true;
}

namespace {

// The bytes of a UTF-8 sequence by its lead byte; 1 for a byte that leads
// none (utf8_valid refuses it where it stands).
size_t SequenceLength(unsigned lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 1;
}

}  // namespace

void TextPieceCheck::Add(const void* data, size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    size_t i = 0;
    if (wide_) {
        auto unit = [this](unsigned char lo, unsigned char hi) {
            const unsigned char bytes[2] = {lo, hi};
            uint16_t u = 0;
            std::memcpy(&u, bytes, sizeof u);
            if (high_ != 0) {
                invalid_ = invalid_ || u < 0xDC00 || u > 0xDFFF;
                high_ = 0;
            } else if (u >= 0xD800 && u <= 0xDBFF) {
                high_ = u;
            } else {
                invalid_ = invalid_ || (u >= 0xDC00 && u <= 0xDFFF);
            }
        };
        if (count_ == 1 && n > 0) {
            unit(open_[0], p[0]);
            count_ = 0;
            i = 1;
        }
        for (; i + 1 < n; i += 2) unit(p[i], p[i + 1]);
        if (i < n) {
            open_[0] = p[i];
            count_ = 1;
        }
        return;
    }
    if (invalid_) return;
    if (count_ > 0) {
        const size_t need = SequenceLength(open_[0]);
        while (count_ < need && i < n) open_[count_++] = p[i++];
        if (count_ < need) return;
        invalid_ = !utf8_valid(reinterpret_cast<const char*>(open_), need);
        count_ = 0;
    }
    // A sequence the piece's end cuts waits for the next piece.
    size_t end = n;
    for (size_t back = 1; back <= 3 && back <= n - i; ++back) {
        const unsigned c = p[n - back];
        if (c < 0x80) break;
        if (c >= 0xC0) {
            if (SequenceLength(c) > back) end = n - back;
            break;
        }
    }
    invalid_ = invalid_ || !utf8_valid(reinterpret_cast<const char*>(p + i), end - i);
    for (; end < n; ++end) open_[count_++] = p[end];
}

TextPieceCheck::Verdict TextPieceCheck::End() const {
    if (wide_ && count_ != 0) return Verdict::OddLength;
    return invalid_ || count_ != 0 || high_ != 0 ? Verdict::Invalid : Verdict::Whole;
}
