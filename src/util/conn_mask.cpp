#include "util/conn_mask.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// A value may be a password: its copies are cleared before they are let go.
void WipeText(std::string* s) {
    if (!s->empty()) explicit_bzero(s->data(), s->size());
    s->clear();
}

constexpr size_t kNone = std::string::npos;

bool ContainsNoCase(const char* k, size_t n, const char* word) {
    const size_t w = strlen(word);
    for (size_t i = 0; i + w <= n; ++i)
        if (strncasecmp(k + i, word, w) == 0) return true;
    return false;
}

bool IsNamedNoCase(const char* k, size_t n, const char* name) {
    return n == strlen(name) && strncasecmp(k, name, n) == 0;
}

// Edits (insert, delete, change, swap of neighbours) between a key and a
// name, ignoring case; stops counting past `most`.
size_t EditsNoCase(const char* k, size_t n, const char* name, size_t most) {
    const size_t m = strlen(name);
    if ((n > m ? n - m : m - n) > most) return most + 1;
    std::vector<size_t> before(m + 1), prev(m + 1), cur(m + 1);
    for (size_t j = 0; j <= m; ++j) prev[j] = j;
    auto same = [](char a, char b) {
        return tolower(static_cast<unsigned char>(a)) == tolower(static_cast<unsigned char>(b));
    };
    for (size_t i = 1; i <= n; ++i) {
        cur[0] = i;
        for (size_t j = 1; j <= m; ++j) {
            cur[j] =
                std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (same(k[i - 1], name[j - 1]) ? 0 : 1)});
            if (i > 1 && j > 1 && same(k[i - 1], name[j - 2]) && same(k[i - 2], name[j - 1]))
                cur[j] = std::min(cur[j], before[j - 2] + 1);
        }
        before.swap(prev);
        prev.swap(cur);
    }
    return prev[m];
}

// PWD, any key that names a password (bootPassword, trustStorePassword,
// keyStorePassword, ...), and the other secrets the shipped JDBC drivers
// take as properties: Derby's encryption keys and DB2's API keys and tokens.
// A key that no data source knows cannot be told apart before the data
// source is loaded; one a slip of the keyboard away from a secret's name
// ("pasword", "PWDD") is taken for that secret.
bool IsSecretKey(const char* k, size_t n) {
    while (n > 0 && IsBlank(*k)) ++k, --n;
    while (n > 0 && IsBlank(k[n - 1])) --n;
    if (IsNamedNoCase(k, n, "PWD") || ContainsNoCase(k, n, "password") ||
        ContainsNoCase(k, n, "encryptionKey") || IsNamedNoCase(k, n, "apiKey") ||
        IsNamedNoCase(k, n, "accessToken"))
        return true;
    return EditsNoCase(k, n, "PWD", 1) <= 1 || EditsNoCase(k, n, "password", 2) <= 2 ||
           EditsNoCase(k, n, "encryptionKey", 2) <= 2 || EditsNoCase(k, n, "apiKey", 1) <= 1 ||
           EditsNoCase(k, n, "accessToken", 2) <= 2;
}

// The closing brace of every '{' (kNone when it has none), found in one pass
// by the nesting rule of ConnClosingBrace. A value that closes only by its
// fallback, ODBC's plain rule, is taken as open to the end of its level:
// the masker then hides as much as the parser reads as that value, or more,
// and a text it has masked reads the same way again.
std::vector<size_t> MatchBraces(const char* text, size_t n) {
    std::vector<size_t> match(n, kNone);
    std::vector<size_t> open;
    for (size_t i = 0; i < n; ++i) {
        if (text[i] == '{') {
            open.push_back(i);
        } else if (text[i] == '}' && !open.empty()) {
            if (open.size() == 1 && i + 1 < n && text[i + 1] == '}') {
                ++i;  // "}}": an escaped '}' inside the outermost pair
                continue;
            }
            match[open.back()] = i;
            open.pop_back();
        }
    }
    return match;
}

// One brace level being copied: the text between a '{' and its '}' (or the
// whole text) is a list of key=value entries of its own.
struct Level {
    size_t end;       // index of the closing '}', or the end of the text
    bool closed;      // end is a '}' that is written back
    size_t keyStart;  // where the key of the innermost key=value at hand starts
};

// The index of the ';' that ends the entry holding `i` on its level, or
// `end`; a '{' that is never closed runs to the end, as the parser reads it.
size_t EntryEnd(const char* text, const std::vector<size_t>& match, size_t i, size_t end) {
    while (i < end && text[i] != ';') {
        if (text[i] != '{') {
            ++i;
        } else if (match[i] == kNone || match[i] >= end) {
            return end;
        } else {
            i = match[i] + 1;
        }
    }
    return i < end ? i : end;
}

// Whether the entry starting at `i` may be the rest of an unbraced secret
// before it (see MaskConnSecrets).
bool IsTailOfSecret(const char* text, const std::vector<size_t>& match, size_t i, size_t end,
                    ConnKeywordTest isKeyword) {
    const size_t entryEnd = EntryEnd(text, match, i, end);
    if (entryEnd == i && entryEnd == end) return false;  // a trailing ';' ends the text, nothing more
    const void* eq = memchr(text + i, '=', entryEnd - i);
    if (eq == nullptr) return true;
    if (isKeyword == nullptr) return false;
    size_t k = i;
    size_t kend = static_cast<size_t>(static_cast<const char*>(eq) - text);
    while (k < kend && IsBlank(text[k])) ++k;
    while (kend > k && IsBlank(text[kend - 1])) --kend;
    return !isKeyword(text + k, kend - k);
}

}  // namespace

// Every character is looked at a bounded number of times whatever the
// nesting, and no recursion follows the braces.
std::string MaskConnSecrets(const char* text, ConnKeywordTest isKeyword) {
    std::string out;
    if (text == nullptr) return out;
    const size_t n = strlen(text);
    out.reserve(n);
    const std::vector<size_t> match = MatchBraces(text, n);
    std::vector<Level> levels{{n, false, 0}};
    size_t i = 0;
    for (;;) {
        Level& l = levels.back();
        if (i >= l.end) {
            if (l.closed) out += '}';
            const bool closed = l.closed;
            levels.pop_back();
            if (levels.empty()) break;
            if (closed) ++i;
            continue;
        }
        const char c = text[i];
        if (c == ';') {
            out += c;
            l.keyStart = i + 1;
            ++i;
        } else if (c == '=') {
            // A value may itself be key=value (Derby's
            // "connectionAttributes=bootPassword=..."): what follows the
            // '=' is read as the next key.
            out += c;
            if (IsSecretKey(text + l.keyStart, i - l.keyStart)) {
                out += "***";
                const bool braced = i + 1 < l.end && text[i + 1] == '{';
                // Keywords are those of the string itself; inside braces, a
                // data source's properties.
                const ConnKeywordTest keys = levels.size() == 1 ? isKeyword : nullptr;
                i = EntryEnd(text, match, i + 1, l.end);
                while (!braced && i < l.end && IsTailOfSecret(text, match, i + 1, l.end, keys))
                    i = EntryEnd(text, match, i + 1, l.end);
            } else {
                l.keyStart = ++i;
            }
        } else if (c == '{') {
            out += c;
            const bool closed = match[i] != kNone && match[i] <= l.end;
            levels.push_back({closed ? match[i] : l.end, closed, i + 1});
            ++i;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

size_t ConnClosingBrace(const char* s, size_t n, bool* plain) {
    if (plain != nullptr) *plain = false;
    int depth = 0;
    for (size_t i = 0; i < n; ++i) {
        if (s[i] == '{') {
            ++depth;
        } else if (s[i] == '}' && depth > 0) {
            if (depth == 1 && i + 1 < n && s[i + 1] == '}') {
                ++i;
                continue;
            }
            if (--depth == 0) return i;
        }
    }
    // Left open by nesting ("x={y}}}": a '}' of the value written doubled,
    // as ODBC asks, after a '{' that is not doubled): ODBC's own rule.
    for (size_t i = 1; i < n; ++i) {
        if (s[i] != '}') continue;
        if (i + 1 < n && s[i + 1] == '}') {
            ++i;
            continue;
        }
        if (plain != nullptr) *plain = true;
        return i;
    }
    return std::string::npos;
}

Status KwAppendValue(std::string* out, const char* value) {
    if (value == nullptr) value = "";
    size_t n = strlen(value);
    bool braces = n > 0 && (IsBlank(value[0]) || IsBlank(value[n - 1]));
    for (size_t i = 0; i < n && !braces; ++i) {
        const char c = value[i];
        braces = c == ';' || c == '=' || c == '{' || c == '}';
    }
    if (!braces) {
        out->append(value, n);
        return Status::Ok;
    }
    // Inside the braces a nested pair is kept and any other '}' is doubled;
    // a '{' left open would swallow the closing brace, so such a value
    // cannot be written.
    std::string text;
    text.reserve(2 * n + 2);  // no reallocation leaves a copy of a secret behind
    text += '{';
    int depth = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = value[i];
        text += c;
        if (c == '{') {
            ++depth;
        } else if (c == '}') {
            if (depth > 0)
                --depth;
            else
                text += '}';
        }
    }
    if (depth != 0) {
        WipeText(&text);
        return Status::BadArgument;
    }
    text += '}';
    *out += text;
    WipeText(&text);
    return Status::Ok;
}
