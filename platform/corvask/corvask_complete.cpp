/*
 * Reads and rebuilds connection strings of the form KEY=value;KEY=value, where braces may hide ';'
 * and '=' inside a value. ForEachSegment splits the string on ';' outside braces, and KeyIs
 * matches a segment's keyword without regard to case or surrounding blanks. corvask_value returns
 * a malloc'd copy of one keyword's value, and corvask_complete copies every segment except UID and
 * PWD, then appends the given user and password. Each non-null result is malloc'd and belongs to
 * the caller.
 */
#include "platform/corvask/corvask_complete.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

struct Segment {
    const char* text;
    size_t length;
};

// Calls fn(segment) for each ';'-separated segment outside braces.
template <class Fn>
void ForEachSegment(const char* s, Fn fn) {
    size_t start = 0;
    int depth = 0;
    // The final segment is emitted at '\0', so an empty string still yields one empty segment. A
    // '}' at depth 0 is ignored and never drives the depth negative.
    for (size_t i = 0;; ++i) {
        char c = s[i];
        if (c == '{')
            ++depth;
        else if (c == '}' && depth > 0)
            --depth;
        if (c == '\0' || (c == ';' && depth == 0)) {
            fn(Segment{s + start, i - start});
            if (c == '\0') return;
            start = i + 1;
        }
    }
}

bool KeyIs(const Segment& seg, const char* keyword, const char** value, size_t* valueLength) {
    const char* eq = static_cast<const char*>(memchr(seg.text, '=', seg.length));
    if (eq == nullptr) return false;
    const char* k = seg.text;
    const char* kend = eq;
    while (k < kend && IsBlank(*k)) ++k;
    while (kend > k && IsBlank(kend[-1])) --kend;
    size_t n = strlen(keyword);
    // " uid = x" matches "UID" with the value " x". Blanks around the key are trimmed, but the
    // value is taken as it stands up to the segment end.
    if (static_cast<size_t>(kend - k) != n || strncasecmp(k, keyword, n) != 0) return false;
    *value = eq + 1;
    *valueLength = seg.length - static_cast<size_t>(eq + 1 - seg.text);
    return true;
}

bool AppendValue(std::string* out, const char* value) {
    size_t n = strlen(value);
    // Leading or trailing blanks, or any of ; = { }, put the value in braces, so "p;w" becomes
    // "{p;w}". Unbalanced braces, as in "a}b", reject the value.
    bool braces = n > 0 && (IsBlank(value[0]) || IsBlank(value[n - 1]));
    int depth = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = value[i];
        if (c == ';' || c == '=' || c == '{' || c == '}') braces = true;
        if (c == '{')
            ++depth;
        else if (c == '}' && --depth < 0)
            return false;
    }
    if (depth != 0) return false;
    if (braces) *out += '{';
    *out += value;
    if (braces) *out += '}';
    return true;
}

void Wipe(std::string* s) {
    if (!s->empty()) explicit_bzero(s->data(), s->size());
}

}  // namespace

char* corvask_value(const char* connStr, const char* keyword) {
    if (connStr == nullptr) return nullptr;
    const char* found = nullptr;
    size_t foundLength = 0;
    // A later duplicate of the keyword overwrites an earlier one, so the last occurrence wins.
    ForEachSegment(connStr, [&](const Segment& seg) {
        const char* v;
        size_t n;
        if (KeyIs(seg, keyword, &v, &n)) {
            found = v;
            foundLength = n;
        }
    });
    if (found == nullptr) return nullptr;
    // The outer pair is stripped only when the first '{' closes at the last character. "{a}{b}"
    // closes at index 2, so it is returned unchanged.
    if (foundLength >= 2 && found[0] == '{' && found[foundLength - 1] == '}') {
        int depth = 0;
        size_t close = 0;
        for (size_t i = 0; i < foundLength; ++i) {
            if (found[i] == '{')
                ++depth;
            else if (found[i] == '}' && depth > 0 && --depth == 0) {
                close = i;
                break;
            }
        }
        if (close == foundLength - 1) {
            ++found;
            foundLength -= 2;
        }
    }
    char* out = static_cast<char*>(malloc(foundLength + 1));
    if (out == nullptr) return nullptr;
    memcpy(out, found, foundLength);
    out[foundLength] = '\0';
    return out;
}

char* corvask_complete(const char* connStr, const char* user, const char* password) {
    std::string out;
    ForEachSegment(connStr != nullptr ? connStr : "", [&](const Segment& seg) {
        const char* v;
        size_t n;
        // Empty segments, from ";;" or a trailing ';', are dropped along with every UID and PWD.
        if (seg.length == 0 || KeyIs(seg, "UID", &v, &n) || KeyIs(seg, "PWD", &v, &n)) return;
        out.append(seg.text, seg.length);
        out += ';';
    });
    out += "UID=";
    bool ok = AppendValue(&out, user != nullptr ? user : "");
    out += ";PWD=";
    ok = ok && AppendValue(&out, password != nullptr ? password : "");
    // On a rejected value the result is null. The buffer is wiped in either case because it held
    // the password.
    char* result = ok ? strdup(out.c_str()) : nullptr;
    Wipe(&out);
    return result;
}
