// Connection strings and data-source property texts as traces and logs may
// show them: the value of PWD, of every key containing "password" (any case)
// and of the JDBC drivers' other secret keys (encryptionKey, apiKey,
// accessToken) becomes "***", at any brace depth and also where a value is
// itself key=value ("connectionAttributes=bootPassword=..."). Linear in the
// text's length however deep its braces nest.
#pragma once
#include <string>

std::string MaskConnSecrets(const char* text);

// The index of the '}' that closes the '{' at text[0], or std::string::npos.
// Braces nest; inside the outermost pair "}}" is an escaped '}'.
size_t ConnClosingBrace(const char* text, size_t n);
