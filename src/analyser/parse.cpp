/*
 * Runs the generated scanner and parser over one statement and keeps the first error, together
 * with the tail of the text echoed so far. scsql_run creates the symbol table and the scanner
 * around the parse, tears both down afterwards and frees any partial tree on failure.
 */
#include <string>

#include "analyser/parse_ctx.h"
#include "grammar.hpp"
#define YYSTYPE SCSQL_STYPE
#include "scanner.hpp"

void scsql_echo_reset(ParseContext* ctx) {
    ctx->echo.clear();
}

void scsql_echo_append(ParseContext* ctx, const char* text) {
    ctx->echo.append(text);
    // Trimming waits until the buffer reaches twice kEchoLimit, so the front is erased rarely
    // rather than on each append. The cut moves past UTF-8 continuation bytes so no character is
    // split.
    if (ctx->echo.size() > 2 * kEchoLimit) {
        // Keep the last kEchoLimit bytes, starting on a character boundary.
        size_t cut = ctx->echo.size() - kEchoLimit;
        while (cut < ctx->echo.size() && (static_cast<unsigned char>(ctx->echo[cut]) & 0xC0) == 0x80) ++cut;
        ctx->echo.erase(0, cut);
    }
}

void scsql_record_error(ParseContext* ctx, const char* message) {
    ctx->failed = true;
    if (!ctx->errorMessage.empty()) return;  // the first error is the one to show
    ctx->errorMessage = message;
    size_t from = ctx->echo.size() > kEchoLimit ? ctx->echo.size() - kEchoLimit : 0;
    while (from < ctx->echo.size() && (static_cast<unsigned char>(ctx->echo[from]) & 0xC0) == 0x80) ++from;
    ctx->errorPosition = ctx->echo.substr(from) + "^";
}

void scsql_error(ParseContext* ctx, void* /*scanner*/, const char* message) {
    scsql_record_error(ctx, message);
}

Status scsql_run(ParseContext* ctx, const char* text, size_t len) {
    ctx->root = nullptr;
    if (!scsql_symtab_new(&ctx->symbols)) return Status::NoMemory;
    yyscan_t scanner = nullptr;
    if (scsql_lex_init_extra(ctx, &scanner) != 0) {
        scsql_symtab_free(&ctx->symbols);
        return Status::NoMemory;
    }
    int rc = 1;
    // The length must fit the int that scsql__scan_bytes takes; longer input is refused before
    // scanning.
    if (len > (1u << 30)) {
        scsql_lex_destroy(scanner);
        scsql_symtab_free(&ctx->symbols);
        scsql_record_error(ctx, "statement too long");
        return Status::Syntax;
    }
    try {
        YY_BUFFER_STATE buffer = scsql__scan_bytes(text, static_cast<int>(len), scanner);
        rc = scsql_parse(ctx, scanner);
        scsql__delete_buffer(buffer, scanner);
    } catch (const ScannerFailure&) {
        rc = 1;
    }
    scsql_lex_destroy(scanner);
    scsql_symtab_free(&ctx->symbols);
    // A parser result of 2 means memory ran out. Any failure without a message gets a generic one,
    // and the partial tree is freed, leaving ctx->root NULL.
    if (rc != 0 || ctx->failed || ctx->root == nullptr) {
        if (rc == 2 && ctx->errorMessage.empty()) scsql_record_error(ctx, "memory exhausted");
        if (ctx->errorMessage.empty()) scsql_record_error(ctx, "syntax error");
        node_free_tree(&ctx->root, node_free_texts);
        return ctx->outOfMemory ? Status::NoMemory : Status::Syntax;
    }
    return Status::Ok;
}
