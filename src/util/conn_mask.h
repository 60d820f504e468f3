// Connection strings and data-source property texts as traces and logs may
// show them: the value of PWD and of every entry whose key contains
// "password" (any case), at any brace depth, becomes "***". Linear in the
// text's length however deep its braces nest.
#pragma once
#include <string>

std::string MaskConnSecrets(const char* text);

// The index of the '}' that closes the '{' at text[0], or std::string::npos.
// Braces nest; inside the outermost pair "}}" is an escaped '}'.
size_t ConnClosingBrace(const char* text, size_t n);
