/*
 * Byte-string helpers that parse SQL text, copy and quote ODBC string arguments, and shape file
 * and program names. Every function that takes a pointer and a length follows value_length:
 * kStrNts means NUL-terminated, any other negative length fails, and a NULL source is empty text.
 * Copies and quoted forms come from malloc and are freed by the caller. s_filename_ext returns a
 * thread-local buffer that the same thread's next call overwrites, and s_program_name is computed
 * once per process.
 */
#include "util/strings.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Only A to Z change, so multibyte bytes and the current locale never alter a comparison.
char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Length of the value: n bytes, or the whole text for SQL_NTS; -1 for any
// other negative length. A NULL source is the empty text.
ptrdiff_t value_length(const char* src, ptrdiff_t n) {
    if (src == nullptr) return 0;
    if (n == kStrNts) return static_cast<ptrdiff_t>(strlen(src));
    return n >= 0 ? n : -1;
}

// The copy is always terminated, so a value without its own NUL still comes back as a C string.
char* dup_bytes(const char* src, size_t n) {
    auto* p = static_cast<char*>(malloc(n + 1));
    if (p == nullptr) return nullptr;
    if (n > 0) memcpy(p, src, n);
    p[n] = '\0';
    return p;
}

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

const char* last_component(const char* path) {
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (is_separator(*p)) name = p + 1;
    return name;
}

}  // namespace

// Trailing blanks are cut in place, and the result points at the last kept character, or is NULL
// when the text is empty or all blank. For example, "ab  " becomes "ab" and the result points at
// the b.
char* s_rtrim(char* s) {
    if (s == nullptr || *s == '\0') return nullptr;
    size_t n = strlen(s);
    while (n > 0 && s_is_space(s[n - 1])) --n;
    s[n] = '\0';
    return n > 0 ? s + n - 1 : nullptr;
}

const char* s_skip_blanks(const char* s) {
    if (s == nullptr) return nullptr;
    while (s_is_space(*s)) ++s;
    return s;
}

bool s_sql_word_char(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || isalnum(u) != 0 || c == '_' || c == '$';
}

// p[0] is the opening quote, and a doubled quote stands for one quote rather than a close. For
// 'it''s' this returns 7, which includes both outer quotes; an unclosed quote runs to the end of
// the text.
size_t s_sql_quoted_length(const char* p) {
    const char q = p[0];
    size_t i = 1;
    while (p[i] != '\0') {
        if (p[i] == q) {
            if (p[i + 1] != q) return i + 1;
            ++i;
        }
        ++i;
    }
    return i;
}

size_t s_sql_comment_length(const char* p) {
    if (p[0] == '-' && p[1] == '-') {
        size_t i = 2;
        while (p[i] != '\0' && p[i] != '\n' && p[i] != '\r') ++i;
        return i;
    }
    if (p[0] == '/' && p[1] == '*') {
        const char* end = strstr(p + 2, "*/");
        return end ? static_cast<size_t>(end - p) + 2 : strlen(p);
    }
    return 0;
}

char* s_skip_blanks(char* s) {
    return const_cast<char*>(s_skip_blanks(static_cast<const char*>(s)));
}

// The keyword must be followed by the end of the text or a blank, so SELECTED does not match
// SELECT. On a match, the result is the text after the following blanks.
const char* s_keyword_match_impl(const char* keyword, const char* text, bool exact) {
    // An empty keyword would match any blank text: treat it as no keyword.
    if (keyword == nullptr || *keyword == '\0' || text == nullptr) return nullptr;
    const char* t = s_skip_blanks(text);
    for (const char* k = keyword; *k != '\0'; ++k, ++t) {
        if (*t == '\0') return nullptr;
        if (exact ? *t != *k : ascii_lower(*t) != ascii_lower(*k)) return nullptr;
    }
    if (*t != '\0' && !s_is_space(*t)) return nullptr;
    return s_skip_blanks(t);
}

const char* s_keyword_match_nocase(const char* keyword, const char* text) {
    return s_keyword_match_impl(keyword, text, false);
}

const char* s_keyword_match(const char* keyword, const char* text) {
    return s_keyword_match_impl(keyword, text, true);
}

const char* s_stristr(const char* text, const char* pattern) {
    if (text == nullptr || pattern == nullptr) return nullptr;
    size_t pn = strlen(pattern);
    // An empty pattern matches at the end of the text, not at its start.
    if (pn == 0) return text + strlen(text);
    for (const char* t = text; *t != '\0'; ++t) {
        size_t i = 0;
        while (i < pn && t[i] != '\0' && ascii_lower(t[i]) == ascii_lower(pattern[i])) ++i;
        if (i == pn) return t;
        if (t[i] == '\0') return nullptr;  // the rest is shorter than the pattern
    }
    return nullptr;
}

Status s_strndup_nts(char** out, const char* src, ptrdiff_t n) {
    if (out == nullptr) return Status::General;
    *out = nullptr;
    ptrdiff_t len = value_length(src, n);
    if (len < 0) return Status::General;
    *out = dup_bytes(src != nullptr ? src : "", static_cast<size_t>(len));
    return *out != nullptr ? Status::Ok : Status::NoMemory;
}

Status s_strndup_unquote(char** out, const char* src, ptrdiff_t n) {
    if (out == nullptr) return Status::General;
    *out = nullptr;
    ptrdiff_t len = value_length(src, n);
    if (len < 0) return Status::General;
    if (src == nullptr) src = "";
    // Exactly one matching outer pair of single or double quotes is stripped, and doubled quotes
    // inside are kept; len > 1 leaves a lone quote character alone.
    if (len > 1 && (src[0] == '\'' || src[0] == '"') && src[len - 1] == src[0]) {
        ++src;
        len -= 2;
    }
    *out = dup_bytes(src, static_cast<size_t>(len));
    return *out != nullptr ? Status::Ok : Status::NoMemory;
}

// Quote characters inside the value are doubled, so that the quoted text
// always reads back as the same name (a name can never close its own quotes).
char* s_quote(const char* src, ptrdiff_t n, char quote) {
    ptrdiff_t len = value_length(src, n);
    if (len < 0) return nullptr;
    if (src == nullptr) src = "";
    if (quote == ' ' || quote == '\0') return dup_bytes(src, static_cast<size_t>(len));
    size_t extra = 0;
    for (ptrdiff_t i = 0; i < len; ++i)
        if (src[i] == quote) ++extra;
    // Example: a"b quoted with " has extra 1, so total is 6 and the result is "a""b".
    size_t total = static_cast<size_t>(len) + extra + 2;
    auto* p = static_cast<char*>(malloc(total + 1));
    if (p == nullptr) return nullptr;
    char* w = p;
    *w++ = quote;
    for (ptrdiff_t i = 0; i < len; ++i) {
        if (src[i] == quote) *w++ = quote;
        *w++ = src[i];
    }
    *w++ = quote;
    *w = '\0';
    return p;
}

// The inverse of s_quote: the outer pair goes and doubled quotes become one.
char* s_unquote(const char* src, ptrdiff_t n, char quote) {
    ptrdiff_t len = value_length(src, n);
    if (len < 0) return nullptr;
    if (src == nullptr) src = "";
    if (quote == ' ' || quote == '\0' || len < 2 || src[0] != quote || src[len - 1] != quote)
        return dup_bytes(src, static_cast<size_t>(len));
    // The inner text is len - 2 bytes and collapsing pairs only shortens it, so len - 1 bytes
    // leaves room for the terminator.
    auto* p = static_cast<char*>(malloc(static_cast<size_t>(len) - 1));
    if (p == nullptr) return nullptr;
    char* w = p;
    for (ptrdiff_t i = 1; i < len - 1; ++i) {
        *w++ = src[i];
        if (src[i] == quote && i + 1 < len - 1 && src[i + 1] == quote) ++i;
    }
    *w = '\0';
    return p;
}

// Mode 1 replaces any extension, mode 2 adds ext only when there is none, and other modes strip
// the extension. For example, mode 1 turns dir/a.txt with log into dir/a.log; a dot in a directory
// name is ignored.
const char* s_filename_ext(const char* path, const char* ext, int mode) {
    thread_local char buf[kFilenameExtBuffer];
    if (path == nullptr) return nullptr;
    if (ext == nullptr) ext = "";
    const char* name = last_component(path);
    const char* dot = strrchr(name, '.');
    if (dot == name) dot = nullptr;  // a leading dot is part of the name
    size_t plen = strlen(path);
    size_t keep = dot != nullptr ? static_cast<size_t>(dot - path) : plen;
    size_t elen = strlen(ext);
    bool add = false;
    if (mode == 1) {
        add = true;
    } else if (mode == 2) {
        if (dot != nullptr) keep = plen;
        add = dot == nullptr;
    }
    size_t total = keep + (add ? elen + 1 : 0);
    // The test uses >= so the terminator still fits; a result too long for the buffer gives NULL
    // rather than a cut name.
    if (total >= sizeof buf) return nullptr;
    memcpy(buf, path, keep);
    if (add) {
        buf[keep] = '.';
        memcpy(buf + keep + 1, ext, elen);
    }
    buf[total] = '\0';
    return buf;
}

char* s_program_name_from(const char* cmdline, char* out, size_t cap) {
    if (out == nullptr || cap == 0) return out;
    const char* name = last_component(cmdline != nullptr ? cmdline : "");
    const char* cut = strrchr(name, '.');
    // The name is cut at a space only when it has no dot at all.
    if (cut == nullptr) cut = strchr(name, ' ');
    size_t len = cut != nullptr ? static_cast<size_t>(cut - name) : strlen(name);
    if (len > 254) len = 254;
    if (len > cap - 1) len = cap - 1;
    for (size_t i = 0; i < len; ++i) out[i] = ascii_upper(name[i]);
    out[len] = '\0';
    const char* replacement = nullptr;
    if (strcmp(out, "KRNL386") == 0)
        replacement = "WOW";
    else if (len == 0)
        replacement = "Unknown";
    if (replacement != nullptr) snprintf(out, cap, "%s", replacement);
    return out;
}

// Linux has no single command-line string: the program's path is the first
// NUL-terminated field of /proc/self/cmdline.
const char* s_program_name() {
    static char name[255];
    static std::once_flag once;
    // call_once makes concurrent first callers wait for a single reader. If the file cannot be
    // opened, cmd stays empty and the name becomes Unknown.
    std::call_once(once, [] {
        char cmd[1024] = "";
        if (FILE* f = fopen("/proc/self/cmdline", "rb")) {
            size_t n = fread(cmd, 1, sizeof cmd - 1, f);
            cmd[n] = '\0';
            fclose(f);
        }
        s_program_name_from(cmd, name, sizeof name);
    });
    return name;
}
