// State of one run of the SQL scanner and parser. Each analysis makes its own
// context and its own re-entrant scanner, so no scanner or parser state is
// shared between analyses (or left over from a failed one).
#pragma once
#include <cstddef>
#include <string>

#include "analyser/bst.h"
#include "analyser/node.h"
#include "util/status.h"

struct ParseContext {
    SymbolSet symbols{};
    // Text consumed since the last SELECT/UPDATE/DELETE/INSERT, for the error
    // position; only its last kEchoLimit bytes are kept.
    std::string echo;
    ParseNode* root = nullptr;
    bool failed = false;
    bool outOfMemory = false;
    std::string errorMessage;
    std::string errorPosition;
    int escapeDepth = 0;
    int resumeState = 0;  // start condition to return to after a comment
};

inline constexpr size_t kEchoLimit = 20000;

void scsql_echo_reset(ParseContext* ctx);
void scsql_echo_append(ParseContext* ctx, const char* text);
// Records the first error: its message and the consumed text followed by "^".
void scsql_record_error(ParseContext* ctx, const char* message);

// Parses text[0..len) into ctx->root. Ok, or Syntax with the error recorded.
Status scsql_run(ParseContext* ctx, const char* text, size_t len);

// Thrown by the scanner's fatal-error hook so that an internal scanner
// failure fails the parse instead of ending the process.
struct ScannerFailure {};
