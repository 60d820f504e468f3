// Integer and floating sources, checked against the ODBC reference's
// "SQL to C: Numeric" table; number text never depends on the locale.
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string>

#include "conv_fixture.h"

using namespace convtest;

namespace {

// Width and signedness of an integer source; each width goes to its own converter as unsigned bits
// plus a signed flag.
enum class Src { S8, U8, S16, U16, S32, U32 };

// Narrows v to the width's unsigned type before converting, so -1 as S16 arrives as 0xFFFF with
// the signed flag set and must be read back as -1. Scale and precision are passed through
// unchanged; the SQL_C_NUMERIC tests rely on them.
Out Int(Src src, int64_t v, SQLSMALLINT cType, SQLLEN bufLen, int scale = 0, int precision = 0) {
    return Convert(
        bufLen,
        [&](void* t, SQLLEN l, SQLLEN* len, Status& st) {
            // S32 and U32 both take the default branch.
            switch (src) {
                case Src::S8:
                case Src::U8:
                    // static_cast<uint8_t>(-128) is 0x80; only the flag `src == Src::S8` lets the
                    // converter tell that from 128.
                    return ConvertBYTE(static_cast<uint8_t>(v), src == Src::S8, cType, t, l, len, st, scale,
                                       precision);
                case Src::S16:
                case Src::U16:
                    return ConvertSHORT(static_cast<uint16_t>(v), src == Src::S16, cType, t, l, len, st,
                                        scale, precision);
                default:
                    return ConvertLONG(static_cast<uint32_t>(v), src == Src::S32, cType, t, l, len, st, scale,
                                       precision);
            }
        },
        32);
}

// Same wrapper shape as Int, for a double source.
Out Dbl(double v, SQLSMALLINT cType, SQLLEN bufLen, int scale = 0, int precision = 0) {
    return Convert(
        bufLen,
        [&](void* t, SQLLEN l, SQLLEN* len, Status& st) {
            return ConvertDOUBLE(v, cType, t, l, len, st, scale, precision);
        },
        32);
}

// Keeps the value a float, so ConvertFLOAT and its own shortest text form are exercised rather
// than the double path.
Out Flt(float v, SQLSMALLINT cType, SQLLEN bufLen, int scale = 0, int precision = 0) {
    return Convert(
        bufLen,
        [&](void* t, SQLLEN l, SQLLEN* len, Status& st) {
            return ConvertFLOAT(v, cType, t, l, len, st, scale, precision);
        },
        32);
}

// The target's bytes against the low `size` bytes of the expected value.
bool SameLowBytes(const Out& o, int64_t expected, int size) {
    // The leading bytes of expected's representation are its low-order bytes on a little-endian
    // host, e.g. -5 with size 4 compares FB FF FF FF.
    return std::memcmp(o.buf.data(), &expected, static_cast<size_t>(size)) == 0;
}

// val[0] is the least significant byte: the loop starts at val[15] and shifts each byte up by 8,
// so bytes 00 00 00 00 01 give 1 << 32 = 4294967296.
unsigned __int128 Magnitude(const SQL_NUMERIC_STRUCT& n) {
    unsigned __int128 m = 0;
    for (int i = 15; i >= 0; --i) m = (m << 8) | n.val[i];
    return m;
}

}  // namespace

// Fixed-size targets get bufLen 0. A failure must leave buf[0] at kFill, so nothing is written. A
// success must report exactly the target size and leave the next byte untouched.
TEST(ConvertNum, IntegerRangeTests) {
    struct Case {
        Src src;
        int64_t value;
        SQLSMALLINT cType;
        int size;
        Status status;
    } cases[] = {
        {Src::S16, -1, SQL_C_USHORT, 2, Status::OutOfRange},
        {Src::U16, 65535, SQL_C_USHORT, 2, Status::Ok},
        {Src::U16, 65535, SQL_C_TINYINT, 1, Status::OutOfRange},
        {Src::U16, 65535, SQL_C_SSHORT, 2, Status::OutOfRange},
        {Src::U16, 32767, SQL_C_SHORT, 2, Status::Ok},
        {Src::S32, -5, SQL_C_ULONG, 4,
         Status::OutOfRange},  // a negative value is never stored as its bit pattern
        {Src::S32, -5, SQL_C_UBIGINT, 8, Status::OutOfRange},
        {Src::S32, -5, SQL_C_SBIGINT, 8, Status::Ok},
        {Src::U32, 4294967295LL, SQL_C_ULONG, 4, Status::Ok},
        {Src::U32, 4294967295LL, SQL_C_LONG, 4, Status::OutOfRange},
        {Src::U32, 4294967295LL, SQL_C_SBIGINT, 8, Status::Ok},
        {Src::S8, 2, SQL_C_BIT, 1, Status::OutOfRange},
        {Src::S8, 1, SQL_C_BIT, 1, Status::Ok},
        {Src::S8, -128, SQL_C_STINYINT, 1, Status::Ok},
        {Src::S8, -1, SQL_C_UTINYINT, 1, Status::OutOfRange},
        {Src::U8, 200, SQL_C_UTINYINT, 1, Status::Ok},
        {Src::U8, 200, SQL_C_TINYINT, 1, Status::OutOfRange},
        {Src::S32, -40000, SQL_C_SHORT, 2, Status::OutOfRange},
        {Src::S32, -32768, SQL_C_SSHORT, 2, Status::Ok},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " to " + CTypeName(c.cType));
        Out o = Int(c.src, c.value, c.cType, 0);
        EXPECT_EQ(o.status, c.status);
        // Every non-Ok status in this table is OutOfRange.
        if (Failed(c.status)) {
            EXPECT_EQ(o.result, ConvResult::Error);
            EXPECT_EQ(o.buf[0], kFill);
            continue;
        }
        EXPECT_EQ(o.result, ConvResult::Ok);
        EXPECT_EQ(o.length, c.size);
        EXPECT_TRUE(SameLowBytes(o, c.value, c.size));
        // Catches a write past the target's own width.
        EXPECT_EQ(o.buf[static_cast<size_t>(c.size)], kFill);
    }
    // A U32 value above INT32_MAX must stay positive. 4000000000 is 15625000 × 256, and 15625000
    // fits a float's 24-bit significand, so the float equality is exact.
    Out f = Int(Src::S32, -7, SQL_C_DOUBLE, 0);
    EXPECT_EQ(f.As<double>(), -7.0);
    f = Int(Src::U32, 4000000000LL, SQL_C_FLOAT, 0);
    EXPECT_EQ(f.As<float>(), 4e9f);
    // Date and GUID targets are refused before any write, whatever the room.
    EXPECT_EQ(Int(Src::S16, 1, SQL_C_TYPE_DATE, 16).status, Status::RestrictedType);
    EXPECT_EQ(Int(Src::S16, 1, SQL_C_GUID, 16).status, Status::RestrictedType);
}

// Text lengths count bytes without the terminator, and the buffer must also hold a NUL. "12345"
// fits in 6, but "-12345" needs 7. For WCHAR, "-128" is 4 units, 8 bytes, and needs 10 with the
// terminator, so 9 fails.
TEST(ConvertNum, IntegerToTextAndBinary) {
    struct Case {
        Src src;
        int64_t value;
        SQLSMALLINT cType;
        SQLLEN bufLen;
        const char* text;
        SQLLEN length;
        Status status;
    } cases[] = {
        {Src::S32, 12345, SQL_C_CHAR, 6, "12345", 5, Status::Ok},
        {Src::S32, 12345, SQL_C_CHAR, 3, nullptr, 5, Status::OutOfRange},  // whole digits never cut
        {Src::S32, -12345, SQL_C_CHAR, 6, nullptr, 6, Status::OutOfRange},
        {Src::U32, 4294967295LL, SQL_C_CHAR, 11, "4294967295", 10, Status::Ok},
        {Src::S8, -128, SQL_C_WCHAR, 10, "-128", 8, Status::Ok},
        {Src::S8, -128, SQL_C_WCHAR, 9, nullptr, 8, Status::OutOfRange},
        {Src::S16, 7, SQL_C_CHAR, 0, nullptr, 1, Status::OutOfRange},  // no room for a digit
        {Src::S16, 7, SQL_C_WCHAR, 1, nullptr, 2, Status::OutOfRange},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " to " + CTypeName(c.cType) + " L " +
                     std::to_string(c.bufLen));
        Out o = Int(c.src, c.value, c.cType, c.bufLen);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.length, c.length);
        // When the text is cut, the reported length is still the full text's, and the target stays
        // untouched.
        if (c.text == nullptr) {
            EXPECT_EQ(o.buf[0], kFill);
            continue;
        }
        if (c.cType == SQL_C_WCHAR) {
            std::string s(c.text);
            // The iterator constructor widens each char to one char16_t, which matches UTF-16 only
            // because the expected text is ASCII.
            EXPECT_EQ(o.Wide(), std::u16string(s.begin(), s.end()));
        } else {
            EXPECT_EQ(o.Text(), c.text);
        }
    }
    // A 4-byte integer into 2 bytes of binary is refused outright. With 8 bytes, exactly 4 are
    // written, in host order.
    Out b = Int(Src::S32, 0x01020304, SQL_C_BINARY, 2);
    EXPECT_EQ(b.status, Status::OutOfRange);
    EXPECT_EQ(b.buf[0], kFill);
    b = Int(Src::S32, 0x01020304, SQL_C_BINARY, 8);
    EXPECT_EQ(b.result, ConvResult::Ok);
    EXPECT_EQ(b.length, 4);
    EXPECT_EQ(b.As<uint32_t>(), 0x01020304u);
    EXPECT_EQ(b.buf[4], kFill);
}

// 3000000000 is 0xB2D05E00, stored in val least significant byte first: 00 5E D0 B2. Sign 1 means
// positive, and the length is the struct's 19 bytes.
TEST(ConvertNum, IntegerToNumeric) {
    Out o = Int(Src::U32, 3000000000LL, SQL_C_NUMERIC, 0, 0, 10);
    ASSERT_EQ(o.result, ConvResult::Ok);
    auto n = o.As<SQL_NUMERIC_STRUCT>();
    EXPECT_EQ(n.sign, 1);
    EXPECT_EQ(n.precision, 10);
    const uint8_t bytes[4] = {0x00, 0x5E, 0xD0, 0xB2};
    EXPECT_EQ(std::memcmp(n.val, bytes, 4), 0);
    EXPECT_EQ(o.length, 19);

    // -100 at scale 2 is stored as 100 × 10^2 = 10000, which has five digits. Sign 0 marks it
    // negative.
    o = Int(Src::S8, -100, SQL_C_NUMERIC, 0, 2, 0);  // default precision raised to what the value needs
    n = o.As<SQL_NUMERIC_STRUCT>();
    EXPECT_EQ(n.sign, 0);
    EXPECT_EQ(n.scale, 2);
    EXPECT_EQ(n.precision, 5);
    EXPECT_TRUE(Magnitude(n) == 10000);
    // 123456 has six whole digits against a precision of 5.
    EXPECT_EQ(Int(Src::S32, 123456, SQL_C_NUMERIC, 0, 0, 5).status,
              Status::OutOfRange);  // whole digits beyond precision
    // A negative scale divides: 12355 / 10 = 1235.5, kept as 1235 rather than rounded up to 1236.
    o = Int(Src::S32, 12355, SQL_C_NUMERIC, 0, -1, 0);
    EXPECT_EQ(o.status, Status::FractionTruncated);
    EXPECT_TRUE(Magnitude(o.As<SQL_NUMERIC_STRUCT>()) == 1235);  // truncated, as every exact target
}

// Conversion truncates toward zero, so -1.5 becomes -1. -0.5 becomes 0, which an unsigned target
// holds, but -1.0 does not fit. 2147483647.5 truncates to INT32_MAX and fits. 2^63 is one past
// INT64_MAX, while -2^63 is exact. 18446744073709549568 is 2^64 - 2048, the largest double below
// 2^64.
TEST(ConvertNum, FloatingToIntegers) {
    struct Case {
        double value;
        SQLSMALLINT cType;
        int64_t expected;
        int size;
        Status status;
    } cases[] = {
        {1.5, SQL_C_LONG, 1, 4, Status::FractionTruncated},  // the fraction is dropped with 01S07
        {-1.5, SQL_C_LONG, -1, 4, Status::FractionTruncated},
        {2.0, SQL_C_LONG, 2, 4, Status::Ok},
        {3e9, SQL_C_LONG, 0, 4, Status::OutOfRange},
        {2147483647.5, SQL_C_LONG, 2147483647, 4, Status::FractionTruncated},
        {-0.5, SQL_C_ULONG, 0, 4, Status::FractionTruncated},
        {-1.0, SQL_C_ULONG, 0, 4, Status::OutOfRange},
        {1.5, SQL_C_BIT, 1, 1, Status::FractionTruncated},
        {1.0, SQL_C_BIT, 1, 1, Status::Ok},
        {2.0, SQL_C_BIT, 0, 1, Status::OutOfRange},
        {-0.25, SQL_C_BIT, 0, 1, Status::OutOfRange},  // below 0, whatever the whole part
        {255.9, SQL_C_UTINYINT, 255, 1, Status::FractionTruncated},
        {256.0, SQL_C_UTINYINT, 0, 1, Status::OutOfRange},
        {-128.9, SQL_C_TINYINT, -128, 1, Status::FractionTruncated},
        {9223372036854775808.0, SQL_C_SBIGINT, 0, 8, Status::OutOfRange},
        {-9223372036854775808.0, SQL_C_SBIGINT, INT64_MIN, 8, Status::Ok},
        {18446744073709549568.0, SQL_C_UBIGINT, static_cast<int64_t>(18446744073709549568ULL), 8, Status::Ok},
        {18446744073709551616.0, SQL_C_UBIGINT, 0, 8, Status::OutOfRange},
        {NAN, SQL_C_SHORT, 0, 2, Status::OutOfRange},
        {INFINITY, SQL_C_SBIGINT, 0, 8, Status::OutOfRange},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " to " + CTypeName(c.cType));
        Out o = Dbl(c.value, c.cType, 0);
        EXPECT_EQ(o.status, c.status);
        // Only OutOfRange leaves the target unwritten; FractionTruncated still stores the value,
        // with an Info result.
        if (c.status == Status::OutOfRange) {
            EXPECT_EQ(o.result, ConvResult::Error);
            EXPECT_EQ(o.buf[0], kFill);
            continue;
        }
        EXPECT_EQ(o.result, c.status == Status::Ok ? ConvResult::Ok : ConvResult::Info);
        // The unsigned 64-bit expectation is carried as its int64 bit pattern.
        EXPECT_TRUE(SameLowBytes(o, c.expected, c.size));
        EXPECT_EQ(o.length, c.size);
    }
    // Only the stored value is checked here; 1.2345678f truncates to 1.
    Out f = Flt(1.2345678f, SQL_C_STINYINT, 0);
    EXPECT_EQ(f.As<int8_t>(), 1);
}

// Narrowing to float fails above float's largest finite value, about 3.4e38, so 1e39 and -1e39
// fail. It also fails for nonzero values below its smallest subnormal, about 1.4e-45. 1e-40
// survives as a subnormal, and infinity passes through as infinity. A binary target needs the
// source's full width: 8 bytes for a double, 4 for a float.
TEST(ConvertNum, FloatingToFloatingAndBinary) {
    Out o = Dbl(1e39, SQL_C_FLOAT, 0);
    EXPECT_EQ(o.status, Status::OutOfRange);
    o = Dbl(-1e39, SQL_C_FLOAT, 0);
    EXPECT_EQ(o.status, Status::OutOfRange);
    o = Dbl(1.2345678, SQL_C_FLOAT, 0);
    EXPECT_EQ(o.As<float>(), 1.2345678f);
    EXPECT_EQ(o.length, 4);
    // A nonzero double that no float holds, not even as a subnormal.
    EXPECT_EQ(Dbl(2.2e-308, SQL_C_FLOAT, 0).status, Status::OutOfRange);
    EXPECT_EQ(Dbl(-1e-50, SQL_C_FLOAT, 0).status, Status::OutOfRange);
    EXPECT_EQ(Dbl(1e-40, SQL_C_FLOAT, 0).As<float>(), 1e-40f);
    EXPECT_EQ(Dbl(0.0, SQL_C_FLOAT, 0).status, Status::Ok);
    o = Dbl(INFINITY, SQL_C_FLOAT, 0);
    EXPECT_TRUE(std::isinf(o.As<float>()));
    o = Flt(2.5f, SQL_C_DOUBLE, 0);
    EXPECT_EQ(o.As<double>(), 2.5);
    o = Dbl(2.5, SQL_C_BINARY, 8);
    EXPECT_EQ(o.As<double>(), 2.5);
    EXPECT_EQ(Dbl(2.5, SQL_C_BINARY, 7).status, Status::OutOfRange);
    EXPECT_EQ(Flt(2.5f, SQL_C_BINARY, 4).status, Status::Ok);
    EXPECT_EQ(Dbl(2.5, SQL_C_TYPE_TIME, 6).status, Status::RestrictedType);
}

// Each text case also fixes when the exponent form is used: 1e16 is printed in full but 1e17 is
// not, and a float of 2^31 becomes "2.1474836e+09". Cutting may drop fraction digits or mantissa
// digits. It never drops whole digits or the exponent: "1234.56" in 5 bytes keeps "1234", but in 4
// it cannot, so nothing is written. "1.2345e300" in 10 bytes keeps "1.23e+300", but "1e+300" needs
// 7 bytes, so 6 fails.
TEST(ConvertNum, FloatingToText) {
    struct Case {
        double value;
        bool single;
        SQLSMALLINT cType;
        SQLLEN bufLen;
        const char* text;  // nullptr: nothing written
        SQLLEN length;
        Status status;
    } cases[] = {
        // The shortest text that reads back as the same double, or float.
        {0.1, false, SQL_C_CHAR, 32, "0.1", 3, Status::Ok},
        {0.1 + 0.2, false, SQL_C_CHAR, 32, "0.30000000000000004", 19, Status::Ok},
        {100.0, false, SQL_C_CHAR, 32, "100", 3, Status::Ok},
        {1234.56, false, SQL_C_CHAR, 32, "1234.56", 7, Status::Ok},
        {1234.56, true, SQL_C_CHAR, 32, "1234.56", 7, Status::Ok},
        {0.3, true, SQL_C_CHAR, 32, "0.3", 3, Status::Ok},
        {16777216.0, true, SQL_C_CHAR, 32, "16777216", 8, Status::Ok},
        {2147483648.0, true, SQL_C_CHAR, 32, "2.1474836e+09", 13, Status::Ok},
        {1e-5, false, SQL_C_CHAR, 32, "1e-05", 5, Status::Ok},
        {-0.00012, false, SQL_C_CHAR, 32, "-0.00012", 8, Status::Ok},
        {-1234.5, false, SQL_C_CHAR, 32, "-1234.5", 7, Status::Ok},
        {1e16, false, SQL_C_CHAR, 32, "10000000000000000", 17, Status::Ok},
        {1e17, false, SQL_C_CHAR, 32, "1e+17", 5, Status::Ok},
        {-0.0, false, SQL_C_CHAR, 32, "-0", 2, Status::Ok},
        {1234.56, true, SQL_C_CHAR, 5, "1234", 7, Status::Truncated},  // fraction digits cut: 01004
        {1234.56, true, SQL_C_CHAR, 7, "1234.5", 7, Status::Truncated},
        {1234.56, true, SQL_C_CHAR, 4, nullptr, 7, Status::OutOfRange},  // whole digits do not fit: 22003
        {-0.5, false, SQL_C_CHAR, 3, "-0", 4, Status::Truncated},
        {1e300, false, SQL_C_CHAR, 32, "1e+300", 6, Status::Ok},
        {1.2345e300, false, SQL_C_CHAR, 10, "1.23e+300", 11,
         Status::Truncated},  // mantissa cut, exponent kept
        {1.2345e300, false, SQL_C_CHAR, 6, nullptr, 11, Status::OutOfRange},
        {2.5, false, SQL_C_WCHAR, 8, "2.5", 6, Status::Ok},
        {2.5, false, SQL_C_WCHAR, 4, "2", 6, Status::Truncated},
        {25.5, false, SQL_C_WCHAR, 4, nullptr, 8, Status::OutOfRange},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " to " + CTypeName(c.cType) + " L " +
                     std::to_string(c.bufLen));
        // The cast happens first, so the float converter sees 0.3f and must still print "0.3" even
        // though that float is not the double 0.3.
        Out o =
            c.single ? Flt(static_cast<float>(c.value), c.cType, c.bufLen) : Dbl(c.value, c.cType, c.bufLen);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.length, c.length);
        if (c.text == nullptr) {
            EXPECT_EQ(o.buf[0], kFill);
            continue;
        }
        if (c.cType == SQL_C_WCHAR) {
            std::string s(c.text);
            EXPECT_EQ(o.Wide(), std::u16string(s.begin(), s.end()));
        } else {
            EXPECT_EQ(o.Text(), c.text);
        }
    }
}

// Magnitudes are the unscaled integer, e.g. 2.5 at scale 1 is 25. 999.996 at scale 2 truncates to
// 99999, which fits precision 5, while 1000.0 becomes 100000. 1e35 at scale 4 exceeds 38 digits.
TEST(ConvertNum, DoubleToNumeric) {
    struct Case {
        double value;
        int scale, precision;
        Status status;
        unsigned long long magnitude;
        int sign;
    } cases[] = {
        {2.5, 1, 20, Status::Ok, 25, 1},                  // exact: no digits dropped
        {2.55, 1, 10, Status::FractionTruncated, 25, 1},  // truncated, as text and integers are
        {-2.45, 1, 10, Status::FractionTruncated, 24, 0},
        {0.1, 1, 0, Status::Ok, 1, 1},  // the shortest decimal form counts, not the binary expansion
        {4294967296.0, 0, 0, Status::Ok, 4294967296ULL, 1},
        {1e35, 4, 0, Status::OutOfRange, 0, 0},      // 40 digits
        {1e20, 0, 38, Status::Ok, 0, 1},             // checked below: beyond 64 bits
        {123456.0, 0, 5, Status::OutOfRange, 0, 0},  // whole digits beyond the precision
        {0.0, 3, 0, Status::Ok, 0, 1},
        {-0.0004, 3, 0, Status::FractionTruncated, 0, 1},  // truncated to zero: sign positive
        {999.996, 2, 5, Status::FractionTruncated, 99999, 1},
        {1000.0, 2, 5, Status::OutOfRange, 0, 0},  // 1000.00 needs 6 digits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " scale " + std::to_string(c.scale));
        SQL_NUMERIC_STRUCT n;
        // 0xCC filler exposes any field the conversion leaves unset.
        std::memset(&n, 0xCC, sizeof n);
        Status st = Status::Ok;
        ConvResult r = DoubleToNumeric(c.value, &n, c.scale, c.precision, st);
        EXPECT_EQ(st, c.status);
        // After an OutOfRange, only the Error result is checked; n's contents are not.
        if (c.status == Status::OutOfRange) {
            EXPECT_EQ(r, ConvResult::Error);
            continue;
        }
        EXPECT_EQ(n.scale, c.scale);
        EXPECT_EQ(n.sign, c.sign);
        // 10^20 exceeds unsigned long long's maximum of about 1.8e19, so it is built as a 128-bit
        // product 10^11 × 10^9.
        if (c.value == 1e20) {
            EXPECT_TRUE(Magnitude(n) == static_cast<unsigned __int128>(100000000000ULL) * 1000000000ULL);
        } else {
            EXPECT_TRUE(Magnitude(n) == c.magnitude);
        }
    }
    SQL_NUMERIC_STRUCT n;
    Status st = Status::Ok;
    // NaN is reported as OutOfRange with an Error result.
    EXPECT_EQ(DoubleToNumeric(NAN, &n, 0, 0, st), ConvResult::Error);
    EXPECT_EQ(st, Status::OutOfRange);
    // 4294967296 with scale 0: value bytes 00 00 00 00 01.
    ASSERT_EQ(DoubleToNumeric(4294967296.0, &n, 0, 0, st), ConvResult::Ok);
    const uint8_t bytes[5] = {0, 0, 0, 0, 1};
    EXPECT_EQ(std::memcmp(n.val, bytes, 5), 0);
    // A single float takes its own shortest form: 0.1f is 0.1.
    Out f = Flt(0.1f, SQL_C_NUMERIC, 0, 3, 0);
    EXPECT_EQ(f.result, ConvResult::Ok);
    EXPECT_TRUE(Magnitude(f.As<SQL_NUMERIC_STRUCT>()) == 100);
}

// FormatDouble returns the characters written, 3 for "1.5". kFormatDoubleSize must hold the
// longest 17-digit form, the 24 characters of -DBL_MAX.
TEST(ConvertNum, Helpers) {
    char buf[kFormatDoubleSize];
    EXPECT_EQ(FormatDouble(buf, 1.5, 17), 3u);
    EXPECT_STREQ(buf, "1.5");
    FormatDouble(buf, -1.7976931348623157e308, 17);
    EXPECT_STREQ(buf, "-1.7976931348623157e+308");
    char t[] = "12.";
    TrimTrailingPoint(t);
    EXPECT_STREQ(t, "12");
    EXPECT_EQ(IntPower(10, 3), 1000.0);
    EXPECT_EQ(IntPower(2, -2), 0.25);
}

// Parsing and printing must not follow the application's LC_NUMERIC: a
// German locale would read "1,5" and print "1,5".
TEST(ConvertNum, IndependentOfGermanLocale) {
    // When the system lacks the locale, it is compiled into a temporary directory and LOCPATH is
    // pointed there, which glibc's setlocale honours. If that also fails, the directory is removed
    // and the test is skipped.
    const char* name = "de_DE.UTF-8";
    std::string dir;
    if (std::setlocale(LC_NUMERIC, name) == nullptr) {
        char tmpl[] = "/tmp/tv-locale-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        std::string cmd = "localedef -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
        if (std::system(cmd.c_str()) == 0) {
            setenv("LOCPATH", dir.c_str(), 1);
        }
        if (std::setlocale(LC_NUMERIC, name) == nullptr) {
            unsetenv("LOCPATH");
            std::system(("rm -rf " + dir).c_str());
            GTEST_SKIP() << "no German locale available (the locales package provides its source)";
        }
    }
    // Proves the locale really switched the C library's decimal point; otherwise the checks below
    // would pass trivially.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");

    Out o = Dbl(1234.5, SQL_C_CHAR, 32);
    EXPECT_EQ(o.Text(), "1234.5");
    o = Flt(0.25f, SQL_C_WCHAR, 32);
    EXPECT_EQ(o.Wide(), u"0.25");
    o = Convert(
        0,
        [](void* t, SQLLEN l, SQLLEN* len, Status& st) {
            // Parsing must accept '.' even while LC_NUMERIC says ','.
            return ConvertCHAR("1.5", 3, 3, SQL_C_DOUBLE, t, l, len, st, 0, 0);
        },
        8);
    EXPECT_EQ(o.As<double>(), 1.5);
    o = Convert(
        0,
        [](void* t, SQLLEN l, SQLLEN* len, Status& st) {
            // The comma form must be rejected, not read the locale's way as 1.5.
            return ConvertCHAR("1,5", 3, 3, SQL_C_DOUBLE, t, l, len, st, 0, 0);
        },
        8);
    EXPECT_EQ(o.status, Status::BadCharValue);  // "," is no decimal point here, nor a separator
    o = Convert(
        0,
        [](void* t, SQLLEN l, SQLLEN* len, Status& st) {
            // "2.75" at scale 2, precision 5 gives magnitude 275.
            return ConvertCHAR("2.75", 4, 4, SQL_C_NUMERIC, t, l, len, st, 2, 5);
        },
        19);
    EXPECT_TRUE(Magnitude(o.As<SQL_NUMERIC_STRUCT>()) == 275);
    // The timestamp's fraction must also print with '.'; 500000000 nanoseconds becomes ".5".
    TIMESTAMP_STRUCT ts{2001, 2, 3, 4, 5, 6, 500000000};
    o = Convert(32, [&](void* t, SQLLEN l, SQLLEN* len, Status& st) {
        return ConvertTIMESTAMP(ts, SQL_C_CHAR, t, l, len, 1, st);
    });
    EXPECT_EQ(o.Text(), "2001-02-03 04:05:06.5");

    // Restores the "C" numeric locale and removes the temporary locale, so later tests start from
    // the default.
    std::setlocale(LC_NUMERIC, "C");
    if (!dir.empty()) {
        unsetenv("LOCPATH");
        std::system(("rm -rf " + dir).c_str());
    }
}
