// Byte-template expander: the analyser's parse-tree templates and the cursor
// library's SQL generators both expand their templates with it.
//
// A template is a NUL-terminated byte string; 0xFF starts a code:
//   FF 01 n        argument n (1-based); n above the count inserts "NULL",
//                  a NULL argument inserts nothing
//   FF 02 L T n    open conditional section L, kept when test T holds on argument n
//   FF 03 L T n    else-if of section L
//   FF 04 L        else of section L
//   FF 05 L        end of section L
// Tests: 1 match-all, 2 not match-all, 3 has an unescaped wildcard, 4 has none.
// Any other FF c is skipped with its code byte. A code cut short by the end of
// the template ends the expansion; nothing past the NUL is ever read.
#pragma once
#include <string>

#include "util/mpl.h"
#include "util/status.h"

inline constexpr unsigned char kTplEscape = 0xFF;
inline constexpr unsigned char kTplArg = 0x01;
inline constexpr unsigned char kTplIf = 0x02;
inline constexpr unsigned char kTplElseIf = 0x03;
inline constexpr unsigned char kTplElse = 0x04;
inline constexpr unsigned char kTplEnd = 0x05;

// Appends the expansion and a terminating NUL to the pool's current object.
Status tpl_Expand(MemPool* builder, const char* tpl, const char* const* args, int argCount);
// The same expansion into a string (no NUL appended).
void tpl_ExpandString(std::string& out, const char* tpl, const char* const* args, int argCount);

// NULL, exactly "%", or only blanks (the empty string included).
bool tpl_IsMatchAll(const char* text);
// A "_" or "%" not preceded by a backslash. The text is never changed: where
// a pattern holds only escaped wildcards, the expander itself inserts that
// argument without the escaping backslashes from then on.
bool tpl_HasWildcard(const char* text);
// The text with the backslash before each escaped "_" and "%" removed.
std::string tpl_UnescapeWildcards(const char* text);

// Turns the readable form "$1 OR $2" into FF 01 1 " OR " FF 01 2 (one digit
// after "$"); a "$" not followed by a digit 1-9 stays as it is.
std::string tpl_FromDollar(const char* readable);
