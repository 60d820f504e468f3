// Connection strings and data-source property texts as traces and logs may
// show them: the value of every PWD and password entry, at any brace depth,
// becomes "***".
#pragma once
#include <string>

std::string MaskConnSecrets(const char* text);

// The index of the '}' that closes the '{' at text[0] (braces nest), or
// std::string::npos.
size_t ConnClosingBrace(const char* text, size_t n);
