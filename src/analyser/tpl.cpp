/*
 * Expands byte templates by copying literal runs, inserting arguments for argument codes and
 * keeping one branch of each conditional section. tpl_Expand and tpl_ExpandString build an
 * Expander over the caller's argument array, and Run walks the template once from left to right.
 * When a test fails, Run uses SeekLabel to jump forward to the next else-if, else or end that
 * carries the same label. A wildcard test can switch an argument to its unescaped form for every
 * later insertion in the same run, so the order of codes matters.
 */
#include "analyser/tpl.h"

#include <cstring>
#include <vector>

bool tpl_IsMatchAll(const char* text) {
    if (text == nullptr) return true;
    if (strcmp(text, "%") == 0) return true;
    // The empty string never enters the loop, so it counts as match-all.
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p != ' ') return false;
    }
    return true;
}

// Scans for wildcards; reports whether an unescaped one exists and whether an
// escaped one exists.
static void ScanWildcards(const char* text, bool* unescaped, bool* escaped) {
    *unescaped = false;
    *escaped = false;
    if (text == nullptr) return;
    for (size_t i = 0; text[i] != '\0'; ++i) {
        if (text[i] != '_' && text[i] != '%') continue;
        // Only the single byte before is checked; for "a\_b%" this sets both escaped and
        // unescaped.
        if (i > 0 && text[i - 1] == '\\') {
            *escaped = true;
        } else {
            *unescaped = true;
        }
    }
}

bool tpl_HasWildcard(const char* text) {
    bool unescaped = false;
    bool escaped = false;
    ScanWildcards(text, &unescaped, &escaped);
    return unescaped;
}

std::string tpl_UnescapeWildcards(const char* text) {
    std::string out;
    if (text == nullptr) return out;
    for (size_t i = 0; text[i] != '\0'; ++i) {
        // Reading text[i + 1] stays in bounds because text[i] is not NUL. For example, "50\%"
        // becomes "50%".
        if (text[i] == '\\' && (text[i + 1] == '_' || text[i + 1] == '%')) continue;
        out.push_back(text[i]);
    }
    return out;
}

std::string tpl_FromDollar(const char* readable) {
    std::string out;
    for (const char* p = readable; *p != '\0'; ++p) {
        // p[1] is read only after p[0] matched "$", so a trailing "$" meets the NUL and is copied
        // as it is.
        if (p[0] == '$' && p[1] >= '1' && p[1] <= '9') {
            out.push_back(static_cast<char>(kTplEscape));
            out.push_back(static_cast<char>(kTplArg));
            out.push_back(static_cast<char>(p[1] - '0'));
            // Skips the digit that was just encoded.
            ++p;
        } else {
            out.push_back(*p);
        }
    }
    return out;
}

namespace {

// Bytes taken by a code (FF and its code byte included); the code byte is c.
size_t CodeLength(unsigned char c) {
    // If and ElseIf carry label, test and argument bytes; Arg carries n; Else and End carry a
    // label. For example, FF 02 L T n is 5 bytes.
    switch (c) {
        case kTplArg:
            return 3;
        case kTplIf:
        case kTplElseIf:
            return 5;
        case kTplElse:
        case kTplEnd:
            return 3;
        default:
            return 2;
    }
}

// True when the n bytes at p are all present (no NUL among them).
bool Whole(const unsigned char* p, size_t n) {
    // Stops at the first NUL, so a check never reads past the terminator.
    for (size_t i = 0; i < n; ++i) {
        if (p[i] == '\0') return false;
    }
    return true;
}

struct Expander {
    const char* const* args;
    int argCount;
    // Arguments whose escaped wildcards a wildcard test has resolved: inserted
    // unescaped from then on (the caller's text stays untouched).
    std::vector<std::string> unescaped;
    std::vector<bool> useUnescaped;

    const char* Arg(int n) const {
        if (n < 1 || n > argCount) return nullptr;
        return args[n - 1];
    }

    bool Test(unsigned char t, int n) {
        bool inRange = n >= 1 && n <= argCount;
        // An out-of-range argument is tested as "", which counts as match-all for tests 1 and 2.
        const char* text = inRange ? args[n - 1] : "";
        switch (t) {
            case 1:
                return tpl_IsMatchAll(text);
            case 2:
                return !tpl_IsMatchAll(text);
            case 3:
            case 4: {
                bool unesc = false;
                bool esc = false;
                ScanWildcards(text, &unesc, &esc);
                // For "a\_b", test 3 fails and test 4 holds, and later FF 01 insertions give
                // "a_b".
                if (!unesc && esc && inRange) {
                    unescaped[n - 1] = tpl_UnescapeWildcards(text);
                    useUnescaped[n - 1] = true;
                }
                return t == 3 ? unesc : !unesc;
            }
            default:
                return false;
        }
    }

    // From p, finds the next code of label `label` among `codes` (bit per code
    // byte); returns a pointer to its FF, or nullptr when the template ends.
    static const unsigned char* SeekLabel(const unsigned char* p, unsigned char label, unsigned codes) {
        while (*p != '\0') {
            if (*p != kTplEscape) {
                ++p;
                continue;
            }
            unsigned char c = p[1];
            if (c == '\0') return nullptr;
            size_t len = CodeLength(c);
            if (!Whole(p, len)) return nullptr;
            // The c <= kTplEnd check keeps the shift in range; the label byte at p[2] exists
            // because every code in the mask is at least 3 bytes long.
            if (c <= kTplEnd && (codes & (1u << c)) != 0 && p[2] == label) return p;
            p += len;
        }
        return nullptr;
    }

    void Run(std::string& out, const char* tpl) {
        // Reset on every run so unescaping from one expansion never carries into the next.
        unescaped.assign(argCount > 0 ? argCount : 0, std::string());
        useUnescaped.assign(argCount > 0 ? argCount : 0, false);
        const auto* p = reinterpret_cast<const unsigned char*>(tpl);
        if (p == nullptr) return;
        while (*p != '\0') {
            if (*p != kTplEscape) {
                const unsigned char* q = p;
                while (*q != '\0' && *q != kTplEscape) ++q;
                out.append(reinterpret_cast<const char*>(p), q - p);
                p = q;
                continue;
            }
            unsigned char c = p[1];
            if (c == '\0') return;
            size_t len = CodeLength(c);
            // A code cut short by the NUL ends the expansion; output written so far stays.
            if (!Whole(p, len)) return;
            switch (c) {
                case kTplArg: {
                    // n is a raw byte from 0 to 255, so 0 or anything above argCount inserts
                    // "NULL".
                    int n = p[2];
                    if (n < 1 || n > argCount) {
                        out.append("NULL");
                    } else if (useUnescaped[n - 1]) {
                        out.append(unescaped[n - 1]);
                    } else if (args[n - 1] != nullptr) {
                        out.append(args[n - 1]);
                    }
                    p += len;
                    break;
                }
                case kTplIf: {
                    unsigned char label = p[2];
                    const unsigned char* at = p;
                    bool holds = Test(at[3], at[4]);
                    p += len;
                    // Else and End end the search, and the text after them is kept. An else-if is
                    // retested and, if it fails, the search continues from just past it.
                    while (!holds) {
                        const unsigned char* next =
                            SeekLabel(p, label, (1u << kTplElseIf) | (1u << kTplElse) | (1u << kTplEnd));
                        if (next == nullptr) return;
                        p = next + CodeLength(next[1]);
                        if (next[1] != kTplElseIf) break;
                        holds = Test(next[3], next[4]);
                    }
                    break;
                }
                case kTplElseIf:
                case kTplElse: {
                    // A kept section has ended: skip the alternatives.
                    const unsigned char* end = SeekLabel(p + len, p[2], 1u << kTplEnd);
                    if (end == nullptr) return;
                    p = end + CodeLength(kTplEnd);
                    break;
                }
                default:
                    // Any unknown code, and the End reached when a kept section ends, is stepped
                    // over.
                    p += len;
                    break;
            }
        }
    }
};

}  // namespace

void tpl_ExpandString(std::string& out, const char* tpl, const char* const* args, int argCount) {
    // A null argument array is treated as a count of 0, so every argument code inserts "NULL".
    Expander e{args, args != nullptr ? argCount : 0, {}, {}};
    e.Run(out, tpl);
}

Status tpl_Expand(MemPool* builder, const char* tpl, const char* const* args, int argCount) {
    std::string out;
    tpl_ExpandString(out, tpl, args, argCount);
    mpl_append(builder, out.data(), out.size());
    // The NUL makes the pool object a C string; the function always returns Ok.
    mpl_append_byte(builder, 0);
    return Status::Ok;
}
