// Output copies into application buffers: ODBC's truncation rules, UTF-8 and
// UTF-16 transcoding, and the number-text rule (whole digits must fit). A cut
// copy in the source's own encoding fills the buffer; a transcoding copy
// stops before a character that does not fit whole, and its caller hands
// that character out in parts.
#include <cstring>

#include "convert/conv_internal.h"
#include "util/text.h"

namespace dp {
namespace {

constexpr uint16_t kReplacement = 0xFFFD;

bool IsHigh(uint16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLow(uint16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// One code point from UTF-16 at i; *units receives 1 or 2.
uint32_t NextUtf16(const void* s, size_t n, size_t i, size_t* units) {
    uint16_t u = UnitAt(s, i);
    *units = 1;
    if (IsHigh(u) && i + 1 < n && IsLow(UnitAt(s, i + 1))) {
        *units = 2;
        return 0x10000 + ((static_cast<uint32_t>(u) - 0xD800) << 10) + (UnitAt(s, i + 1) - 0xDC00);
    }
    if (IsHigh(u) || IsLow(u)) return kReplacement;
    return u;
}

// One code point from UTF-8 at i; *bytes receives its length. A malformed or
// cut sequence yields U+FFFD for its first byte.
uint32_t NextUtf8(const uint8_t* s, size_t n, size_t i, size_t* bytes) {
    uint8_t b = s[i];
    *bytes = 1;
    if (b < 0x80) return b;
    size_t len;
    uint32_t cp;
    uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        cp = b & 0x0F;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;  // no encoded surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        cp = b & 0x07;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return kReplacement;
    }
    if (i + len > n) return kReplacement;
    for (size_t k = 1; k < len; ++k) {
        uint8_t c = s[i + k];
        if (k == 1 ? (c < lo || c > hi) : (c & 0xC0) != 0x80) return kReplacement;
        cp = (cp << 6) | (c & 0x3F);
    }
    *bytes = len;
    return cp;
}

// Reported length for a transcoded copy: the whole value's converted length
// when the source is the whole value, else unknown.
SQLLEN TranscodedTotal(SQLLEN n, SQLLEN total, SQLLEN wholeConverted) {
    if (total == SQL_NO_TOTAL) return SQL_NO_TOTAL;
    if (total == 0 || total <= n) return wholeConverted;
    return SQL_NO_TOTAL;
}

ConvResult Finish(bool truncated, Status& status) {
    if (!truncated) return ConvResult::Ok;
    status = Status::Truncated;
    return ConvResult::Info;
}

void SetConsumed(SQLLEN* consumed, SQLLEN v) {
    if (consumed != nullptr) *consumed = v;
}

}  // namespace

size_t Utf16ToUtf8Size(const void* units, size_t n) {
    size_t bytes = 0;
    for (size_t i = 0; i < n;) {
        size_t step;
        bytes += utf8_length(NextUtf16(units, n, i, &step));
        i += step;
    }
    return bytes;
}

size_t Utf8ToUtf16Size(const char* bytes, size_t n) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes);
    size_t units = 0;
    for (size_t i = 0; i < n;) {
        size_t step;
        units += NextUtf8(s, n, i, &step) >= 0x10000 ? 2 : 1;
        i += step;
    }
    return units;
}

ConvResult CopyOutNumberText(const char* text, size_t n, bool wide, void* target, SQLLEN bufLen,
                             SQLLEN* octetLength, Status& status) {
    const SQLLEN unit = wide ? 2 : 1;
    if (octetLength != nullptr) *octetLength = static_cast<SQLLEN>(n) * unit;
    if (bufLen / unit <= 0) {
        // No room for a single digit: the whole digits do not fit.
        status = Status::OutOfRange;
        return ConvResult::Error;
    }
    const size_t room = static_cast<size_t>(bufLen / unit) - 1;  // characters before the terminator
    char shown[kFormatDoubleSize + 8];
    size_t shownLen = 0;
    bool truncated = false;
    if (n <= room) {
        std::memcpy(shown, text, n);
        shownLen = n;
    } else {
        size_t mantEnd = 0;
        while (mantEnd < n && text[mantEnd] != 'e' && text[mantEnd] != 'E') ++mantEnd;
        size_t point = 0;
        while (point < mantEnd && text[point] != '.') ++point;
        const size_t expLen = n - mantEnd;
        const size_t required = point + expLen;  // sign, whole digits, exponent
        if (required > room || n > sizeof shown) {
            status = Status::OutOfRange;
            return ConvResult::Error;
        }
        size_t fraction = room - required;  // room for "." and fraction digits
        std::memcpy(shown, text, point);
        shownLen = point;
        if (fraction >= 2 && point < mantEnd) {
            size_t digits = fraction - 1;
            if (digits > mantEnd - point - 1) digits = mantEnd - point - 1;
            std::memcpy(shown + shownLen, text + point, digits + 1);
            shownLen += digits + 1;
        }
        std::memcpy(shown + shownLen, text + mantEnd, expLen);
        shownLen += expLen;
        truncated = true;
    }
    if (wide) {
        for (size_t i = 0; i < shownLen; ++i) PutUnit(target, i, static_cast<unsigned char>(shown[i]));
        PutUnit(target, shownLen, 0);
    } else {
        std::memcpy(target, shown, shownLen);
        static_cast<char*>(target)[shownLen] = '\0';
    }
    return Finish(truncated, status);
}

}  // namespace dp

using dp::Finish;
using dp::SetConsumed;

namespace {

// The copy shared by 8-bit text and UTF-16 text, which differ only in the
// width of a unit (and of the terminator) and in where a cut may fall:
// `cut` receives the bytes left for the value and returns the bytes to copy.
template <SQLLEN Unit, typename Cut>
ConvResult CopyOutUnits(const void* src, SQLLEN n, SQLLEN piece, SQLLEN total, bool terminate,
                        bool truncationOk, void* target, SQLLEN bufLen, SQLLEN* lengthOut, Status& status,
                        SQLLEN* consumed, Cut cut) {
    if (lengthOut != nullptr) *lengthOut = total != 0 ? total : n;
    SetConsumed(consumed, 0);
    if (bufLen <= 0) {
        status = Status::Truncated;
        return ConvResult::Info;
    }
    const SQLLEN term = terminate ? Unit : 0;
    bool truncated = false;
    if (bufLen < n + term) {
        if (!truncationOk) {
            status = Status::OutOfRange;
            return ConvResult::Error;
        }
        truncated = true;
        if (bufLen < term) return Finish(true, status);  // not even the terminator fits
        n = cut(bufLen - term);
    } else if (total != SQL_NO_TOTAL && piece < total) {
        truncated = true;
    }
    // A piece read straight into the target is already in place.
    if (n > 0 && src != target) std::memcpy(target, src, static_cast<size_t>(n));
    if (terminate) std::memset(static_cast<uint8_t*>(target) + n, 0, static_cast<size_t>(Unit));
    SetConsumed(consumed, n);
    return Finish(truncated, status);
}

}  // namespace

ConvResult CopyOutString(const void* src, SQLLEN n, SQLLEN piece, SQLLEN total, bool terminate,
                         bool truncationOk, void* target, SQLLEN bufLen, SQLLEN* lengthOut, Status& status,
                         SQLLEN* consumed) {
    // A cut piece fills the buffer, inside a character too: applications
    // take it to, and the next piece goes on from the byte after it.
    return CopyOutUnits<1>(src, n, piece, total, terminate, truncationOk, target, bufLen, lengthOut, status,
                           consumed, [](SQLLEN fit) { return fit; });
}

ConvResult CopyOutWide(const void* src, SQLLEN n, SQLLEN piece, SQLLEN total, bool terminate,
                       bool truncationOk, void* target, SQLLEN bufLen, SQLLEN* lengthOut, Status& status,
                       SQLLEN* consumed) {
    return CopyOutUnits<2>(src, n, piece, total, terminate, truncationOk, target, bufLen, lengthOut, status,
                           consumed, [](SQLLEN room) {
                               // Whole units; a pair may be cut between its two.
                               return room & ~static_cast<SQLLEN>(1);
                           });
}

ConvResult CopyOutWideToNarrow(const void* src, SQLLEN units, SQLLEN piece, SQLLEN total, bool terminate,
                               bool truncationOk, void* target, SQLLEN bufLen, SQLLEN* lengthOut,
                               Status& status, SQLLEN* consumed) {
    const size_t n = units > 0 ? static_cast<size_t>(units) : 0;
    // Text all in ASCII that fits, the usual case, goes over in one pass
    // instead of a measuring pass and a converting one.
    if (bufLen > 0 && static_cast<size_t>(bufLen) >= n + (terminate ? 1 : 0)) {
        auto* out = static_cast<uint8_t*>(target);
        size_t i = 0;
        for (; i < n; ++i) {
            const uint16_t u = dp::UnitAt(src, i);
            if (u >= 0x80) break;
            out[i] = static_cast<uint8_t>(u);
        }
        if (i == n) {
            if (lengthOut != nullptr) *lengthOut = dp::TranscodedTotal(units, total, static_cast<SQLLEN>(n));
            if (terminate) out[n] = 0;
            SetConsumed(consumed, static_cast<SQLLEN>(2 * n));
            return Finish(total != SQL_NO_TOTAL && piece < total, status);
        }
    }
    const size_t whole = dp::Utf16ToUtf8Size(src, n);
    if (lengthOut != nullptr) *lengthOut = dp::TranscodedTotal(units, total, static_cast<SQLLEN>(whole));
    SetConsumed(consumed, 0);
    if (bufLen <= 0) {
        status = Status::Truncated;
        return ConvResult::Info;
    }
    const size_t term = terminate ? 1 : 0;
    bool truncated = false;
    size_t room = whole;
    if (static_cast<size_t>(bufLen) < whole + term) {
        if (!truncationOk) {
            status = Status::OutOfRange;
            return ConvResult::Error;
        }
        truncated = true;
        room = static_cast<size_t>(bufLen) - term;
    } else if (total != SQL_NO_TOTAL && piece < total) {
        truncated = true;
    }
    auto* out = static_cast<uint8_t*>(target);
    size_t written = 0, i = 0;
    while (i < n) {
        size_t step;
        uint32_t cp = dp::NextUtf16(src, n, i, &step);
        if (written + utf8_length(cp) > room) break;
        written += utf8_put(cp, reinterpret_cast<char*>(out + written));
        i += step;
    }
    if (terminate) out[written] = 0;
    SetConsumed(consumed, static_cast<SQLLEN>(2 * i));
    return Finish(truncated, status);
}

ConvResult CopyOutNarrowToWide(const void* src, SQLLEN n, SQLLEN piece, SQLLEN total, bool terminate,
                               bool truncationOk, void* target, SQLLEN bufLen, SQLLEN* lengthOut,
                               Status& status, SQLLEN* consumed) {
    const size_t bytes = n > 0 ? static_cast<size_t>(n) : 0;
    const auto* s = static_cast<const uint8_t*>(src);
    const size_t wholeUnits = dp::Utf8ToUtf16Size(static_cast<const char*>(src), bytes);
    if (lengthOut != nullptr) *lengthOut = dp::TranscodedTotal(n, total, static_cast<SQLLEN>(2 * wholeUnits));
    SetConsumed(consumed, 0);
    if (bufLen <= 0) {
        status = Status::Truncated;
        return ConvResult::Info;
    }
    const size_t term = terminate ? 1 : 0;
    bool truncated = false;
    size_t room = wholeUnits;
    if (static_cast<size_t>(bufLen) / 2 < wholeUnits + term) {
        if (!truncationOk) {
            status = Status::OutOfRange;
            return ConvResult::Error;
        }
        truncated = true;
        if (static_cast<size_t>(bufLen) / 2 < term) return Finish(true, status);
        room = static_cast<size_t>(bufLen) / 2 - term;
    } else if (total != SQL_NO_TOTAL && piece < total) {
        truncated = true;
    }
    size_t written = 0, i = 0;
    while (i < bytes) {
        size_t step;
        uint32_t cp = dp::NextUtf8(s, bytes, i, &step);
        if (cp >= 0x10000) {
            if (written + 2 > room) break;
            dp::PutUnit(target, written++, static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            dp::PutUnit(target, written++, static_cast<uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            if (written + 1 > room) break;
            dp::PutUnit(target, written++, static_cast<uint16_t>(cp));
        }
        i += step;
    }
    if (terminate) dp::PutUnit(target, written, 0);
    SetConsumed(consumed, static_cast<SQLLEN>(i));
    return Finish(truncated, status);
}
