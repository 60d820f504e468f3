// Connection strings and data-source property texts as traces and logs may
// show them: the value of PWD, of every key containing "password" (any case)
// and of the JDBC drivers' other secret keys (encryptionKey, apiKey,
// accessToken) becomes "***", at any brace depth and also where a value is
// itself key=value ("connectionAttributes=bootPassword=..."). Linear in the
// text's length however deep its braces nest.
#pragma once
#include <string>

#include "util/status.h"

//
// A secret written without braces ends at its first ';' for the parser, but
// the application may have meant the rest as part of it (PWD=ab;cd): the
// entries that follow it on its level are masked with it, up to the first
// that is surely not part of it. For a connection string, `isKeyword` says
// which keys the parser takes (an entry with any other key is masked, as the
// parser's own warning hides it); without it (property texts), an entry
// without '=' is masked, one with a key is shown.
using ConnKeywordTest = bool (*)(const char* key, size_t n);
std::string MaskConnSecrets(const char* text, ConnKeywordTest isKeyword = nullptr);

// The index of the '}' that closes the '{' at text[0], or std::string::npos.
// Braces nest; inside the outermost pair "}}" is an escaped '}'. A text that
// nesting leaves open closes by ODBC's plain rule, at the first '}' that is
// not doubled, where there is one: *plain says so (every "}}" inside is then
// an escaped '}', and no '{' opens anything).
size_t ConnClosingBrace(const char* text, size_t n, bool* plain = nullptr);

// Appends `value` to `out` as a connection-string value: in braces when it
// holds ';', '{', '}', '=' or leading or trailing blanks; inside the braces a
// '}' that closes no '{' of the value is written "}}". A value with a '{'
// that no '}' closes cannot be written so that it reads back as itself:
// status 21 (S1009), nothing appended.
Status KwAppendValue(std::string* out, const char* value);
