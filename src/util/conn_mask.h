// Connection strings and data-source property texts as traces and logs may
// show them: the value of every PWD and password entry, at any brace depth,
// becomes "***".
#pragma once
#include <string>

std::string MaskConnSecrets(const char* text);
