// A guarded application buffer for conversion tests: every byte past the
// room the conversion may use must stay untouched.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "convert/convert.h"

namespace convtest {

constexpr uint8_t kFill = 0xCC;

struct Out {
    ConvResult result = ConvResult::Ok;
    Status status = Status::Ok;
    SQLLEN length = -999;  // never reported
    std::vector<uint8_t> buf;

    std::string Text() const { return std::string(reinterpret_cast<const char*>(buf.data())); }
    // UTF-16 text up to the NUL unit, as UTF-16 units.
    std::u16string Wide() const {
        std::u16string s;
        for (size_t i = 0; i + 1 < buf.size(); i += 2) {
            char16_t u = static_cast<char16_t>(buf[i] | (buf[i + 1] << 8));
            if (u == 0) break;
            s.push_back(u);
        }
        return s;
    }
    template <class T>
    T As() const {
        T v;
        std::memcpy(&v, buf.data(), sizeof v);
        return v;
    }
};

// Runs f(target, bufLen, &length, status) on a buffer of `room` usable bytes
// (at least bufLen) and checks that nothing beyond it was written.
template <class F>
Out Convert(SQLLEN bufLen, F f, size_t room = 0) {
    Out o;
    size_t usable = room > static_cast<size_t>(bufLen > 0 ? bufLen : 0)
                        ? room
                        : static_cast<size_t>(bufLen > 0 ? bufLen : 0);
    o.buf.assign(usable + 32, kFill);
    o.result = f(o.buf.data(), bufLen, &o.length, o.status);
    for (size_t i = usable; i < o.buf.size(); ++i) {
        if (o.buf[i] != kFill) {
            ADD_FAILURE() << "write past the buffer at byte " << i << " (room " << usable << ")";
            break;
        }
    }
    return o;
}

inline int Code(ConvResult r) {
    return static_cast<int>(r);
}

// UTF-16 bytes of an ASCII/UTF-16 literal, little-endian.
inline std::vector<uint8_t> Utf16(const std::u16string& s) {
    std::vector<uint8_t> b;
    for (char16_t u : s) {
        b.push_back(static_cast<uint8_t>(u & 0xFF));
        b.push_back(static_cast<uint8_t>(u >> 8));
    }
    return b;
}

}  // namespace convtest
