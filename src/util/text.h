// Text conversion between UTF-16 (the wide ODBC interface), UTF-8 (internal
// text) and the ANSI code page, simple Unicode case mapping, and the bounded
// copies with ODBC truncation semantics.
//
// Wide text is UTF-16 in SQLWCHAR (16-bit) units; wchar_t is never used for
// ODBC text because it is 32 bits on Linux. The ANSI code page is UTF-8 on
// Linux, so the ansi_* and wide_to_ansi_* forms are UTF-8 <-> UTF-16 too.
//
// Surrogates: a valid high+low pair encodes as one 4-byte UTF-8 sequence and a
// 4-byte sequence decodes into a pair (written only when both units fit); a
// lone surrogate encodes on its own as 3 bytes, and 3-byte encoded surrogates
// (Java's modified UTF-8) decode unit by unit, so both round-trip. Sizes and
// counts follow the same rules as the converters, so a duplicate is always
// exactly as long as its text, and bounded outputs never split a character or
// a pair. Wide "characters" (capacities, lengths) are UTF-16 units.
//
// Decoding: 1- to 3-byte sequences are taken as they stand (C0 80 is a NUL, as
// modified UTF-8 writes it); a 4-byte sequence must name U+10000..U+10FFFF.
// A bad lead byte, a bad following byte, a short sequence or an out-of-range
// 4-byte value ends the decoding before that character; what was decoded so
// far stays. The n-forms carry NUL units and NUL bytes through as data.
//
// Capacities are signed 64-bit so that a negative ODBC buffer length reaches
// here as "no room", never as a huge unsigned size. 16-bit out lengths
// saturate at 32767 (65535 for the unsigned ones) instead of wrapping.
//
// Duplicates come from malloc (free() them); they answer NULL when memory runs
// out and never end the process.
#pragma once

#include <sql.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// 10^0 .. 10^19, every power of ten a 64-bit integer holds.
inline constexpr uint64_t kPowersOfTen64[] = {1,
                                              10,
                                              100,
                                              1000,
                                              10000,
                                              100000,
                                              1000000,
                                              10000000,
                                              100000000,
                                              1000000000,
                                              10000000000,
                                              100000000000,
                                              1000000000000,
                                              10000000000000,
                                              100000000000000,
                                              1000000000000000,
                                              10000000000000000,
                                              100000000000000000,
                                              1000000000000000000,
                                              10000000000000000000U};

// The decimal digits of m (1 for 0): from its bit length, log10(2) ~
// 1233 / 4096 gives the digits or one more, which the power of ten settles
// (m | 1 so that 0 counts as a digit; every other power is even).
inline size_t DecimalDigits(uint64_t m) {
    const uint64_t odd = m | 1;
    const auto bits = static_cast<uint32_t>(64 - __builtin_clzll(odd));
    const uint32_t t = bits * 1233 >> 12;
    return t + (odd < kPowersOfTen64[t] ? 0 : 1);
}

// Eight decimal places of v < 10^8, zero-filled, into out[0..8): the
// digits worked out side by side in the lanes of one 64-bit word (halves
// of four digits, then pairs, then single digits) and stored at once.
inline void PutEightDigits(char* out, uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        const uint64_t halves = (v / 10000) | (static_cast<uint64_t>(v % 10000) << 32);
        const uint64_t hundreds = ((halves * 10486) >> 20) & ((uint64_t{0x7F} << 32) | 0x7F);
        const uint64_t pairs = ((halves - 100 * hundreds) << 16) | hundreds;
        const uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000FULL;
        const uint64_t text = (((pairs - 10 * tens) << 8) | tens) + 0x3030303030303030ULL;
        std::memcpy(out, &text, sizeof text);
    } else {
        for (int i = 7; i >= 0; --i, v /= 10) out[i] = static_cast<char>('0' + v % 10);
    }
}

// Writes the decimal digits of m through put(index, character), the last
// digit at index end - 1 and the others before it; returns the index of the
// first. Two digits a step, for the loops that write a number a value.
template <typename Unsigned, typename Put>
size_t PutDigitsBackward(Unsigned m, size_t end, Put put) {
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324"
        "25262728293031323334353637383940414243444546474849"
        "50515253545556575859606162636465666768697071727374"
        "75767778798081828384858687888990919293949596979899";
    size_t at = end;
    while (m >= 100) {
        const auto pair = static_cast<size_t>(m % 100) * 2;
        m /= 100;
        put(--at, kPairs[pair + 1]);
        put(--at, kPairs[pair]);
    }
    if (m >= 10) {
        const auto pair = static_cast<size_t>(m) * 2;
        put(--at, kPairs[pair + 1]);
        put(--at, kPairs[pair]);
    } else {
        put(--at, static_cast<char>('0' + m));
    }
    return at;
}

// The result of a bounded output: the whole text and its NUL fitted, or the
// text was cut (or an argument was missing). Callers turn Cut into
// SQL_SUCCESS_WITH_INFO with status 19 (01004) where that applies.
enum class [[nodiscard]] TextFit : int{Whole = 0, Cut = -1};
constexpr bool TextWasCut(TextFit f) {
    return f == TextFit::Cut;
}

// ---- UTF-16 to UTF-8 ----

// UTF-8 bytes needed for n units (SQL_NTS: up to the NUL unit): 1, 2 or 3 per
// unit, 4 per surrogate pair. 0 for NULL and for a negative n other than SQL_NTS.
size_t utf16_utf8_size(const SQLWCHAR* s, int64_t n);
// Encodes a NUL-terminated text; stops at the NUL or before a character that
// would not fit whole. Bytes written, no NUL.
size_t utf16_to_utf8_buf(const SQLWCHAR* s, char* out, int64_t capacity);
// Encodes n units (NUL units become NUL bytes); stops after n units or before a
// character that would not fit. Bytes written, no NUL; *consumed (when not
// NULL) receives the units encoded.
size_t utf16n_to_utf8_buf(const SQLWCHAR* s, int64_t n, char* out, int64_t capacity, size_t* consumed);
// As utf16n_to_utf8_buf, only measuring: the bytes of the characters that
// fit in capacity, and their units in *consumed (when not NULL).
size_t utf16n_utf8_fit(const SQLWCHAR* s, int64_t n, int64_t capacity, size_t* consumed);
// New NUL-terminated UTF-8 string of exactly the needed size; NULL for NULL or
// when out of memory.
char* utf16_to_utf8_dup(const SQLWCHAR* s);
// As utf16_to_utf8_dup for n units or SQL_NTS; the input conversion of every
// wide entry point. A negative n other than SQL_NTS gives the empty string.
char* utf16n_to_utf8_dup(const SQLWCHAR* s, int64_t n);
// Fits (capacity >= size + 1): whole text and NUL, *length = bytes, Whole.
// Capacity 0: Cut, nothing written. Else the whole characters that fit in
// capacity - 1 bytes and a NUL, *length = bytes written, Cut. NULL text or
// buffer: Cut.
TextFit utf16_to_utf8_out(const SQLWCHAR* s, char* out, int64_t capacity, SQLSMALLINT* length);

// ---- UTF-8 to UTF-16 ----

// UTF-16 units the decoder yields for n bytes (SQL_NTS: up to the NUL byte);
// 0 for NULL, for an empty text and for a negative n other than SQL_NTS.
size_t utf8_char_count(const char* s, int64_t n);
// Decodes a NUL-terminated text into at most capacity units; units written, no NUL.
size_t utf8_to_utf16_buf(const char* s, SQLWCHAR* out, int64_t capacity);
// Decodes n bytes into at most capacity units, stopping before a character that
// would run past n bytes. Units written; *consumed (when not NULL) receives the
// bytes decoded.
size_t utf8n_to_utf16_buf(const char* s, int64_t n, SQLWCHAR* out, int64_t capacity, size_t* consumed);
// New NUL-terminated UTF-16 string; NULL for NULL or when out of memory.
SQLWCHAR* utf8_to_utf16_dup(const char* s);
// As utf8_to_utf16_dup for n bytes or SQL_NTS; a negative n other than SQL_NTS
// gives the empty string.
SQLWCHAR* utf8n_to_utf16_dup(const char* s, int64_t n);
// Capacity in units. Fits (capacity >= count + 1): whole text and NUL,
// *length = units, Whole. Capacity 0: Cut. Else whole characters within
// capacity - 1 units and a NUL, *length = units written, Cut. NULL text or
// buffer: Cut.
TextFit utf8_to_utf16_out(const char* s, SQLWCHAR* out, int64_t capacity, SQLSMALLINT* length);
// Capacity in bytes (wide entry points' output buffers). NULL text: Cut.
// *length is always the full length in units. NULL buffer: Whole (length
// only). Fits (capacity / 2 >= count + 1): whole text and NUL, Whole. Else,
// when capacity > 1, whole characters within capacity / 2 - 1 units and a NUL
// after them, Cut; else Cut with nothing written.
TextFit utf8_to_utf16_outb(const char* s, SQLWCHAR* out, int64_t capacity, SQLSMALLINT* length);
// The same with the full length unsaturated, for SQLINTEGER length outputs.
TextFit utf8_to_utf16_outb_long(const char* s, SQLWCHAR* out, int64_t capacity, int64_t* length);
// Whole text and NUL when it fits in capacity units, else whole characters
// within capacity - 1 units and a NUL; nothing for capacity <= 0 or NULL
// arguments. Returns out.
SQLWCHAR* utf8_to_utf16_copy(SQLWCHAR* out, const char* s, int64_t capacity);
// The whole text and NUL; the caller sized out (utf8_char_count + 1 units).
SQLWCHAR* utf8_to_utf16_copy_all(SQLWCHAR* out, const char* s);
// Units before the NUL; 0 for NULL.
size_t utf16_len(const SQLWCHAR* s);
// The leading units of s[0, n) below 0x80 (how many), copied to out as bytes
// when out is not NULL.
size_t AsciiRun(const SQLWCHAR* __restrict s, size_t n, char* __restrict out);
// The leading bytes of s[0, n) below 0x80 (how many).
size_t AsciiBytes(const char* s, size_t n);
// The same leading bytes, copied to out as UTF-16 units.
size_t AsciiWiden(const char* __restrict s, size_t n, SQLWCHAR* __restrict out);

// ---- Validity (text an application hands in) ----

// Whether n bytes are well-formed UTF-8: no overlong form, no encoded
// surrogate, nothing above U+10FFFF, no sequence cut short. NUL bytes are
// data. The decoders above are lenient on purpose (they also read Java's
// modified UTF-8); an application's text is checked with this first.
bool utf8_valid(const char* s, size_t n);

// True when a NUL among the first n units (n >= 0) has text after it. Text is
// handed on as a C string, so such text would end at the NUL: callers refuse
// it rather than cut it. NULs that only pad the length cut nothing.
template <typename Unit>
bool nul_inside(const Unit* s, int64_t n) {
    if (s == nullptr || n <= 0) return false;
    const Unit* end = s + n;
    const Unit* nul = std::find(s, end, Unit{0});
    return std::find_if(nul, end, [](Unit u) { return u != Unit{0}; }) != end;
}
// Whether n units are well-formed UTF-16: every surrogate in a high-low pair.
bool utf16_valid(const SQLWCHAR* s, size_t n);

// Text that arrives in pieces (data at execution collected on disk), checked
// as it comes by the rules above: a character, a pair or a unit may be split
// between two pieces, so the few bytes of one left open wait for the next.
class TextPieceCheck {
  public:
    enum class Verdict : uint8_t { Whole, Invalid, OddLength };
    // Wide text is UTF-16 in the platform's SQLWCHAR units.
    explicit TextPieceCheck(bool wide) : wide_(wide) {}
    void Add(const void* data, size_t n);
    // What the text is once its last piece is in.
    Verdict End() const;

  private:
    bool wide_;
    bool invalid_ = false;
    uint8_t count_ = 0;  // bytes held in open_
    uint8_t open_[4] = {};
    uint16_t high_ = 0;  // wide: a high surrogate waiting for its low half
};

// Java's modified UTF-8 for NewStringUTF: the text with every supplementary
// character written as two 3-byte surrogates. Like every decoder here it stops
// at a malformed sequence. NULL for NULL or when out of memory.
char* utf8_to_mutf8_dup(const char* s);

// The platform wide-character forms: the same functions, since the platform's
// wide character for ODBC text is the 16-bit SQLWCHAR.
inline size_t wcs_utf8_size(const SQLWCHAR* s, int64_t n) {
    return utf16_utf8_size(s, n);
}
inline size_t wcs_to_utf8_buf(const SQLWCHAR* s, char* out, int64_t capacity) {
    return utf16_to_utf8_buf(s, out, capacity);
}
inline TextFit wcs_to_utf8_out(const SQLWCHAR* s, char* out, int64_t capacity, SQLSMALLINT* length) {
    return utf16_to_utf8_out(s, out, capacity, length);
}
inline char* wcs_to_utf8_dup(const SQLWCHAR* s) {
    return utf16_to_utf8_dup(s);
}
inline size_t utf8_to_wcs_buf(const char* s, SQLWCHAR* out, int64_t capacity) {
    return utf8_to_utf16_buf(s, out, capacity);
}
inline SQLWCHAR* utf8_to_wcs_dup(const char* s) {
    return utf8_to_utf16_dup(s);
}

// ---- Case mapping (simple one-to-one mappings of Unicode 3.2) ----

struct CaseDelta {
    int32_t code;   // code point
    int32_t delta;  // mapped code point - code
};
extern const CaseDelta case_upper_table[];
extern const size_t case_upper_entries;  // 759
extern const CaseDelta case_lower_table[];
extern const size_t case_lower_entries;  // 749

// Binary search of a table sorted by code; 0 when the code is absent.
int32_t case_delta_find(const CaseDelta* table, size_t entries, int32_t code);
SQLWCHAR utf16_toupper(SQLWCHAR unit);
SQLWCHAR utf16_tolower(SQLWCHAR unit);
// Code-point forms, which also map the supplementary entries (a surrogate pair).
int32_t unicode_toupper(int32_t code);
int32_t unicode_tolower(int32_t code);
// Fold a NUL-terminated UTF-8 text in place: every character is mapped and the
// result is written back as whole characters within size - 1 bytes and a NUL.
// Bytes that are not valid UTF-8 are kept as they are. Returns buffer; the
// text is left as it was when size <= 0 or the work copy cannot be made.
char* utf8_upper(char* buffer, int64_t size);
char* utf8_lower(char* buffer, int64_t size);

// ---- The ANSI code page (UTF-8 on this platform) ----

// New UTF-8 string of the n units (SQL_NTS: whole string); NULL for NULL or out of memory.
char* wide_to_ansi_dup(const SQLWCHAR* s, int64_t n);
char* wide_to_ansi_dup_all(const SQLWCHAR* s);
// New NUL-terminated UTF-16 string of the n bytes (SQL_NTS: whole string).
SQLWCHAR* ansi_to_wide_dup(const char* s, int64_t n);
// As utf8_to_utf16_outb, but *length is the full length of the wide text in
// bytes (2 x units).
TextFit ansi_to_wide_out(const char* s, SQLWCHAR* out, int64_t capacity, SQLSMALLINT* length);
// Capacity in units: the whole text and NUL when it fits, else the whole
// characters that fit in capacity units without a NUL. Returns out.
SQLWCHAR* ansi_to_wide_copy(SQLWCHAR* out, const char* s, int64_t capacity);
SQLWCHAR* ansi_to_wide_copy_all(SQLWCHAR* out, const char* s);
// Capacity in bytes: the whole text and NUL when it fits, else the whole
// characters that fit in capacity bytes without a NUL. Returns out.
char* wide_to_ansi_copy(char* out, const SQLWCHAR* s, int64_t capacity);
// ANSI text re-encoded as UTF-8 in out (whole characters within capacity - 1
// bytes, NUL). out may be s itself. out is unchanged when the work copy cannot
// be made. Returns out.
char* ansi_to_utf8_copy(char* out, const char* s, int64_t capacity);

// ---- Single characters ----

// UTF-8 bytes of one code point: 1 to 4 (a surrogate code point takes 3).
size_t utf8_length(uint32_t code);
// Writes the utf8_length(code) bytes of one code point at out; returns their count.
size_t utf8_put(uint32_t code, char* out);
// The length of text (length bytes) cut to at most max bytes without splitting
// a UTF-8 character: length when it fits, else max moved back to the start of
// the character it falls in (text[max] is read, so it must exist).
size_t utf8_cut_length(const char* text, size_t length, size_t max);

// ---- Bounded copies (cut on a character boundary, never mid-character) ----

// NULL source or destination: Cut. Fits: copy with NUL, *length = length,
// Whole. Capacity <= 0: Cut, nothing written. Else the whole characters within
// capacity - 1 bytes and a NUL, *length = bytes copied, Cut.
TextFit s_strcpy_trunc(const char* src, char* dst, int64_t capacity, uint16_t* length);
// A fixed-width field of size bytes: the whole characters of src within size
// bytes, the rest of the field zero (so no NUL when src fills it).
void s_strcpy_field(const char* src, char* dst, size_t size);
// The ODBC output rule: NULL source: Cut. *length is always the full source
// length. NULL destination: Whole. Fits: copy with NUL, Whole. Else whole
// characters within capacity - 1 bytes and a NUL (nothing for capacity <= 0), Cut.
TextFit s_strcpy_out(const char* src, char* dst, int64_t capacity, SQLSMALLINT* length);
// The same for 16-bit strings; capacities and lengths in units, pairs kept whole.
TextFit s_wcscpy_trunc(const SQLWCHAR* src, SQLWCHAR* dst, int64_t capacity, uint16_t* length);
TextFit s_wcscpy_out(const SQLWCHAR* src, SQLWCHAR* dst, int64_t capacity, SQLSMALLINT* length);
