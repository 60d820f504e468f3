/*
 * Decides whether SQL is a query, a row change or something else. StatementKindOf takes the
 * agent's answer under kAgentInfoStatementKind when there is one, and otherwise falls back to
 * SqlKindOfText. SqlKindOfText skips blanks, opening parentheses and comments (but not vendor
 * clause marks), then matches the first word against two word lists.
 */
#include "agent_api/statement_kind.h"

#include <cctype>
#include <cstring>

#include "util/strings.h"

namespace {

// Whether `word` (upper case) stands at p as a whole word, in any case.
bool WordAt(const char* p, const char* word) {
    // Comparison stops at the first mismatch, so a short text ends at its terminator before any
    // read past it. The following character must not be a word character, so SELECTED does not
    // match SELECT.
    const size_t n = strlen(word);
    for (size_t i = 0; i < n; ++i)
        if (toupper(static_cast<unsigned char>(p[i])) != word[i]) return false;
    return !s_sql_word_char(p[n]);
}

constexpr const char* kQueryWords[] = {"SELECT", "VALUES", "WITH"};
constexpr const char* kChangeWords[] = {"INSERT", "UPDATE", "DELETE"};

}  // namespace

SqlKind SqlKindOfText(const char* text) {
    const char* p = text != nullptr ? text : "";
    // A vendor clause mark ("--*(") looks like a comment and is not one.
    const auto vendorMark = [](const char* q) {
        return strncmp(q, "--*(", 4) == 0 || strncmp(q, "--*)", 4) == 0;
    };
    for (;;) {
        if (s_is_space(*p) || *p == '(') {
            ++p;
            continue;
        }
        const size_t n = vendorMark(p) ? 0 : s_sql_comment_length(p);
        if (n == 0) break;
        p += n;
    }
    for (const char* query : kQueryWords)
        if (WordAt(p, query)) return SQL_KIND_SELECT;
    for (const char* change : kChangeWords)
        if (WordAt(p, change)) return SQL_KIND_DML;
    return SQL_KIND_OTHER;
}

// The agent's kind is used only when the call succeeds and answers something other than
// SQL_KIND_NONE; a null table or a missing GetInfo falls back to the text.
SqlKind StatementKindOf(const AgentOpTable* ops, AgentHandle stmt, const char* text) {
    int32_t kind = SQL_KIND_NONE;
    int16_t used = 0;
    if (ops != nullptr && ops->GetInfo != nullptr &&
        Succeeded(ops->GetInfo(stmt, kAgentInfoStatementKind, &kind, sizeof kind, &used)) &&
        kind != SQL_KIND_NONE)
        return static_cast<SqlKind>(kind);
    return SqlKindOfText(text);
}
