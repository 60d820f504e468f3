#include "drv_jdbc/sql_prep.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "agent_api/statement_kind.h"
#include "util/strings.h"

namespace {

// Escape clauses nest at most this deep; a deeper one is refused like a
// clause left open.
constexpr int kMaxEscapeDepth = 32;

enum ClauseKind : uint8_t { kNoClause = 0, kBrace = 1, kVendor = 2 };

bool StartsWith(const char* p, const char* s) {
    return strncmp(p, s, strlen(s)) == 0;
}

bool IsVendorMark(const char* p) {
    return StartsWith(p, "--*(") || StartsWith(p, "--*)");
}

// A comment, 0 when none starts here. The vendor clause marks look like
// comments and are not.
size_t CommentLength(const char* p) {
    return IsVendorMark(p) ? 0 : s_sql_comment_length(p);
}

// Whether a word can start at p: the text starts there or a character
// that no identifier holds stands before it.
bool StartsWordAt(const char* text, const char* p) {
    if (p == text) return true;
    return !s_sql_word_char(p[-1]) && p[-1] != '"';
}

}  // namespace

Status scanSqlEscapes(std::string& out, const char* text, SqlPrep* rec, int* counter) {
    if (rec != nullptr) {
        rec->flags = 0;
        rec->field = 0;
        rec->kind = SQL_KIND_NONE;
        rec->markerCount = 0;
    }
    uint8_t stack[kMaxEscapeDepth];
    int depth = 0;
    uint8_t kind = kNoClause;
    bool tooDeep = false;
    std::string body;
    const char* p = text ? text : "";

    auto open = [&](uint8_t newKind, size_t markLength) {
        if (depth == kMaxEscapeDepth) {
            tooDeep = true;
            return;
        }
        stack[depth++] = kind;
        kind = newKind;
        if (depth == 1)
            body.clear();
        else
            body.append(p, markLength);
        p += markLength;
    };
    auto close = [&](bool vendor, size_t markLength) {
        kind = stack[--depth];
        if (depth == 0)
            escapeBody(out, body, vendor, rec, counter);
        else
            body.append(p, markLength);
        p += markLength;
    };

    while (*p != '\0' && !tooDeep) {
        // Quoted runs hide markers, braces and semicolons, inside escape
        // clauses too: a "}" in a literal does not end its clause.
        if (*p == '\'' || *p == '"') {
            size_t n = s_sql_quoted_length(p);
            (depth == 0 ? out : body).append(p, n);
            p += n;
            continue;
        }
        // Only '-' starts a vendor mark or a line comment and only '/' a
        // block comment: the other characters skip those tests.
        if (*p == '-' && StartsWith(p, "--*(")) {
            open(kVendor, 4);
            continue;
        }
        if (depth > 0 && kind == kVendor && *p == '-' && StartsWith(p, "--*)")) {
            close(true, 4);
            continue;
        }
        if (*p == '{') {
            open(kBrace, 1);
            continue;
        }
        if (depth > 0 && kind == kBrace && *p == '}') {
            close(false, 1);
            continue;
        }
        if (depth > 0) {
            body.push_back(*p++);
            continue;
        }
        if (size_t n = *p == '-' || *p == '/' ? CommentLength(p) : 0) {
            out.append(p, n);
            p += n;
            continue;
        }
        if (*p == ';') {
            const char* q = p + 1;
            while (s_is_space(*q)) ++q;
            if (*q == '\0') {
                p = q;
                break;
            }
            out += ";\n";
            p = q;
            continue;
        }
        if (*p == '?') {
            ++*counter;
            out += ':';
            out += std::to_string(*counter);
            if (rec != nullptr) rec->flags |= SQLP_MARKERS;
            ++p;
            continue;
        }
        // A FOR found past blanks is found again at its F.
        if (rec != nullptr && (*p == 'F' || *p == 'f') && StartsWordAt(text, p)) {
            const char* update = s_keyword_match_nocase("FOR", p);
            if (update != nullptr && s_keyword_match_nocase("UPDATE", update) != nullptr)
                rec->flags |= SQLP_FOR_UPDATE;
        }
        auto c = static_cast<unsigned char>(*p++);
        if (c == '\r' || c == '\n')
            out += '\n';
        else if (c < 32)
            out += ' ';
        else
            out += static_cast<char>(c);
    }
    // Saturated, so that a count beyond the field never wraps to a small one.
    if (rec != nullptr) rec->markerCount = static_cast<uint16_t>(std::min(*counter, int{UINT16_MAX}));
    return depth > 0 || tooDeep ? Status::Syntax : Status::Ok;
}

void escapeBody(std::string& out, const std::string& body, bool vendor, SqlPrep* rec, int* counter) {
    std::string scanned;
    (void)scanSqlEscapes(scanned, body.c_str(), nullptr, counter);
    const char* b = s_skip_blanks(scanned.c_str());
    if (vendor && strncasecmp(b, "vendor", 6) == 0) {
        const char* first = strchr(b, ',');
        const char* second = first ? strchr(first + 1, ',') : nullptr;
        if (second != nullptr) b = s_skip_blanks(second + 1);
    }
    if (*b == ':') {
        // A call with a return value: ":1 = call p(:2)" becomes ":1 := p(:2)".
        const char* eq = strchr(b, '=');
        if (eq == nullptr) {
            out += b;
            return;
        }
        out.append(b, static_cast<size_t>(eq - b));
        out += ':';
        const char* q = s_skip_blanks(eq + 1);
        if (const char* rest = s_keyword_match_nocase("CALL", q)) {
            if (rec != nullptr) rec->flags |= SQLP_CALL;
            out.append(eq, static_cast<size_t>(q - eq));
            out += rest;
        }
        return;
    }
    if (const char* rest = s_keyword_match_nocase("CALL", b)) {
        if (rec != nullptr) rec->flags |= SQLP_CALL;
        out += rest;
    }
}

void rewriteEmptyFnEscapes(char* text) {
    // Most statements hold no brace at all.
    if (text == nullptr || strchr(text, '{') == nullptr) return;
    char* p = text;
    while (*p != '\0') {
        if (*p == '\'' || *p == '"') {
            p += s_sql_quoted_length(p);
            continue;
        }
        if (IsVendorMark(p)) {
            p += 4;
            continue;
        }
        if (size_t n = CommentLength(p)) {
            p += n;
            continue;
        }
        if (*p != '{') {
            ++p;
            continue;
        }
        char* q = s_skip_blanks(p + 1);
        if ((q[0] == 'f' || q[0] == 'F') && (q[1] == 'n' || q[1] == 'N')) {
            q = s_skip_blanks(q + 2);
            size_t skip = StartsWith(q, "()")       ? 2
                          : StartsWith(q, "null")   ? 4
                          : StartsWith(q, "(null)") ? 6
                                                    : 0;
            if (skip > 0) {
                q += skip;
                while (s_is_space(*q) || *q == '(' || *q == ')') ++q;
                if (*q == '}') {
                    size_t len = static_cast<size_t>(q - p) + 1;
                    memcpy(p, "null", 4);
                    memset(p + 4, ' ', len - 4);
                    p = q + 1;
                    continue;
                }
            }
        }
        ++p;
    }
}

namespace {

// The thread's last text scanned and what the scan made of it. A program
// prepares the same text again and again (a statement allocated, prepared
// and freed in a loop); the scan's outcome depends on the text alone, so a
// text met again is copied, not scanned again. Texts longer than
// kMostKeptText are not kept.
constexpr size_t kMostKeptText = 4096;

struct LastScan {
    std::string source;  // from the first non-blank character
    std::string text;
    std::string markerText;
    SqlPrep fields{};  // field, marker count, kind and flags; no text
    Status status = Status::Ok;
    bool valid = false;
};
thread_local LastScan t_lastScan;

void CopyFields(SqlPrep* to, const SqlPrep& from) {
    to->field = from.field;
    to->markerCount = from.markerCount;
    to->kind = from.kind;
    to->flags = from.flags;
}

Status Scan(SqlPrep* rec) {
    int counter = 0;
    Status st = scanSqlEscapes(rec->markerText, rec->text, rec, &counter);
    if (Failed(st)) return st;
    rec->kind = SqlKindOfText(rec->text);
    rewriteEmptyFnEscapes(rec->text);
    return Status::Ok;
}

}  // namespace

Status preprocessSql(SqlPrep* rec, const char* sql) {
    rec->text = nullptr;
    rec->markerText.clear();
    const char* start = s_skip_blanks(sql ? sql : "");
    LastScan& last = t_lastScan;
    try {
        if (last.valid && last.source == start) {
            rec->text = strdup(last.text.c_str());
            if (rec->text == nullptr) return Status::NoMemory;
            rec->markerText = last.markerText;
            CopyFields(rec, last.fields);
            return last.status;
        }
        // The statement's own copy, the one it keeps: rewritten in place by the scan.
        rec->text = strdup(start);
        if (rec->text == nullptr) return Status::NoMemory;
        const Status st = Scan(rec);
        last.valid = false;
        if (strlen(start) <= kMostKeptText) {
            last.source = start;
            last.text = rec->text;
            last.markerText = rec->markerText;
            CopyFields(&last.fields, *rec);
            last.status = st;
            last.valid = true;
        }
        return st;
    } catch (const std::bad_alloc&) {
        last.valid = false;
        return Status::NoMemory;
    }
}

void sqlPrepFree(SqlPrep* rec) {
    free(rec->text);
    rec->text = nullptr;
    rec->markerText.clear();
}
