// libFuzzer target: any text converted to every number and date/time C type,
// narrow and wide, into a heap buffer of exactly the type's size (or a small
// character buffer), so that a write past the target or undefined arithmetic
// is caught by the sanitizers; the parameter-side date/time escape parser
// gets the same text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "convert/convert.h"

namespace {

constexpr SQLSMALLINT kTargets[] = {
    SQL_C_BIT,     SQL_C_STINYINT,  SQL_C_UTINYINT,  SQL_C_SSHORT,
    SQL_C_USHORT,  SQL_C_SLONG,     SQL_C_ULONG,     SQL_C_SBIGINT,
    SQL_C_UBIGINT, SQL_C_FLOAT,     SQL_C_DOUBLE,    SQL_C_NUMERIC,
    SQL_C_GUID,    SQL_C_TYPE_DATE, SQL_C_TYPE_TIME, SQL_C_TYPE_TIMESTAMP,
    SQL_C_DATE,    SQL_C_TIME,      SQL_C_TIMESTAMP, SQL_C_INTERVAL_DAY_TO_SECOND,
};

void Into(SQLSMALLINT cType, bool wide, const uint8_t* data, size_t size) {
    int16_t room = CTypeOctetLength(cType);
    if (room <= 0) room = 32;
    // Exactly the target's size on the heap: one byte more is a sanitizer report.
    auto* target = static_cast<uint8_t*>(malloc(static_cast<size_t>(room)));
    SQLLEN length = 0;
    Status st = Status::Ok;
    const auto n = static_cast<SQLLEN>(size);
    if (wide)
        (void)ConvertWCHAR(data, n & ~SQLLEN{1}, n & ~SQLLEN{1}, cType, target, room, &length, st, 4, 18);
    else
        (void)ConvertCHAR(reinterpret_cast<const char*>(data), n, n, cType, target, room, &length, st, 4, 18);
    free(target);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A private copy of exactly the input's size: reading past it is reported too.
    std::vector<uint8_t> text(data, data + size);
    for (SQLSMALLINT cType : kTargets) {
        Into(cType, false, text.data(), text.size());
        Into(cType, true, text.data(), text.size());
    }
    constexpr SQLSMALLINT kSqlTypes[] = {0, SQL_TYPE_DATE, SQL_TYPE_TIME, SQL_TYPE_TIMESTAMP, SQL_VARCHAR};
    for (SQLSMALLINT sqlType : kSqlTypes) {
        std::vector<uint8_t> target(size + 1);
        ColumnBuffer column{BT_STRING, static_cast<uint32_t>(size), nullptr, nullptr};
        (void)ParseDateTimeEscape(target.data(), reinterpret_cast<const char*>(text.data()),
                                  static_cast<SQLLEN>(size), &column, sqlType);
        std::vector<uint8_t> wtarget(size + 1);
        (void)ParseDateTimeEscapeW(wtarget.data(), text.data(), static_cast<SQLLEN>(size / 2), nullptr,
                                   sqlType);
    }
    return 0;
}
