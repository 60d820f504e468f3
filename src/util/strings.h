// Small 8-bit string helpers: trimming, keyword matching, case-insensitive
// search, quoting, length-aware duplication, file-name extensions and the
// cached program name.
//
// "New" strings are allocated with the C allocator (malloc) and owned by the
// caller, who frees them with free(). Lengths follow ODBC: a byte count, or
// SQL_NTS (-3) for a NUL-terminated text. A NULL source counts as "".
#pragma once
#include <cstddef>

#include "util/status.h"

// ODBC's SQL_NTS, without pulling the ODBC headers into every user.
inline constexpr ptrdiff_t kStrNts = -3;

// White space as the C locale sees it (blank, tab, CR, LF, VT, FF).
inline bool s_is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Cuts trailing white space in place; returns the last kept character, or
// NULL for a NULL or empty string or one that was all white space (emptied).
char* s_rtrim(char* s);
const char* s_skip_blanks(const char* s);
char* s_skip_blanks(char* s);

// After leading white space, `text` must start with `keyword` followed by
// white space or the end; returns the first character after that white space
// (the end of the text when nothing follows), else NULL.
const char* s_keyword_match_impl(const char* keyword, const char* text, bool exact);
const char* s_keyword_match_nocase(const char* keyword, const char* text);
const char* s_keyword_match(const char* keyword, const char* text);

// SQL text: whether `c` can stand in an unquoted name (letters, digits, '_',
// '$' and every byte of a multibyte character); the length of the quoted
// run that starts at `p` with its quote (a doubled quote stays inside; to
// the end of the text when unclosed); the length of the comment starting at
// `p` ("--" to the end of the line, "/*" through "*/"), 0 when none does.
bool s_sql_word_char(char c);
size_t s_sql_quoted_length(const char* p);
size_t s_sql_comment_length(const char* p);

// First occurrence of `pattern` in `text` ignoring ASCII case, or NULL; an
// empty pattern matches at the end of the text.
const char* s_stristr(const char* text, const char* pattern);

// *out = new copy of n bytes (or the whole text for SQL_NTS) with a NUL.
// Ok; NoMemory with *out NULL when memory runs out; General with *out NULL for
// a negative length other than SQL_NTS.
Status s_strndup_nts(char** out, const char* src, ptrdiff_t n);
// As s_strndup_nts, dropping one pair of enclosing ' or " quotes (value longer than 1).
Status s_strndup_unquote(char** out, const char* src, ptrdiff_t n);
// New string: the value wrapped in `quote`; a blank or 0 quote gives a plain
// copy of the whole NUL-terminated source. NULL when memory runs out.
char* s_quote(const char* src, ptrdiff_t n, char quote);
// New string: the value without one enclosing pair of `quote` when it has
// one; otherwise a plain copy of the whole NUL-terminated source.
char* s_unquote(const char* src, ptrdiff_t n, char quote);

// Edits the extension of the file name at the end of `path` (after the last
// '/' or '\'): mode 1 replaces or adds `ext`, mode 2 adds it only when the
// name has none, any other mode cuts the extension. A dot that starts the name
// is not an extension. The result lives in a per-thread 272-byte buffer,
// overwritten by the next call; NULL when `path` is NULL or the result would
// not fit (a path is never silently cut).
inline constexpr size_t kFilenameExtBuffer = 272;
const char* s_filename_ext(const char* path, const char* ext, int mode);

// The program name, computed once: the last path component of the program's
// path, cut at its last dot (or at its first blank when it has no dot), at most
// 254 characters, upper-cased; "KRNL386" is reported as "WOW" and an empty
// name as "Unknown".
const char* s_program_name();
// The same rule applied to a given command line (for tests and callers that
// hold one); writes at most cap - 1 characters and a NUL, returns out.
char* s_program_name_from(const char* cmdline, char* out, size_t cap);
