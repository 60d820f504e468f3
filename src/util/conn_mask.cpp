#include "util/conn_mask.h"

#include <strings.h>

#include <cstring>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }


// Masks `n` bytes of connection-string or property text into `out`, working
// on the caller's text in place so that no copy of a secret is left behind.
void MaskInto(std::string* out, const char* text, size_t n) {
    size_t start = 0;
    int depth = 0;
    for (size_t i = 0; i <= n; ++i) {
        char c = i < n ? text[i] : '\0';
        if (c == '{')
            ++depth;
        else if (c == '}' && depth > 0)
            --depth;
        if (i < n && !(c == ';' && depth == 0)) continue;
        const char* seg = text + start;
        size_t len = i - start;
        const char* eq = static_cast<const char*>(memchr(seg, '=', len));
        if (eq == nullptr) {
            out->append(seg, len);
        } else {
            const char* k = seg;
            const char* kend = eq;
            while (k < kend && IsBlank(*k)) ++k;
            while (kend > k && IsBlank(kend[-1])) --kend;
            size_t klen = static_cast<size_t>(kend - k);
            out->append(seg, static_cast<size_t>(eq - seg) + 1);
            const char* val = eq + 1;
            size_t vlen = len - static_cast<size_t>(val - seg);
            const char* open = static_cast<const char*>(memchr(val, '{', vlen));
            if ((klen == 3 && strncasecmp(k, "PWD", 3) == 0) ||
                (klen == 8 && strncasecmp(k, "password", 8) == 0)) {
                *out += "***";
            } else if (open != nullptr) {
                // Property texts nest in braces and may carry a password of their own.
                size_t lead = static_cast<size_t>(open - val);
                size_t rest = vlen - lead;
                size_t close = ConnClosingBrace(open, rest);
                out->append(val, lead);
                *out += '{';
                if (close == std::string::npos) {
                    MaskInto(out, open + 1, rest - 1);
                } else {
                    MaskInto(out, open + 1, close - 1);
                    *out += '}';
                    MaskInto(out, open + close + 1, rest - close - 1);
                }
            } else {
                out->append(val, vlen);
            }
        }
        if (i < n) *out += ';';
        start = i + 1;
    }
}

}  // namespace

std::string MaskConnSecrets(const char* text) {
    std::string out;
    if (text != nullptr) MaskInto(&out, text, strlen(text));
    return out;
}

size_t ConnClosingBrace(const char* s, size_t n) {
    int depth = 0;
    for (size_t i = 0; i < n; ++i) {
        if (s[i] == '{')
            ++depth;
        else if (s[i] == '}' && depth > 0 && --depth == 0)
            return i;
    }
    return std::string::npos;
}
