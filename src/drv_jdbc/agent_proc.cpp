// Procedure output parameters: after a call statement has run, the values of
// its output and input/output parameters are read back into a copy of the
// parameter buffer, each column reshaped to the parameter's SQL type. Only
// the first parameter set (row index 0) receives them.
#include <cstring>

#include "drv_jdbc/agent_stmt.h"
#include "drv_jdbc/jdbc_getters.h"
#include "drv_jdbc/jdbc_stmt_wrappers.h"
#include "util/log.h"
#include "util/sql_types.h"

namespace {

// A getter into the element after its length prefix; the length goes into
// the prefix (a one-byte prefix caps the value at 255 bytes).
template <typename Getter>
Status Prefixed(JdbcStmt* s, jobject cs, int index, uint8_t* e, uint32_t width, uint32_t prefix, bool wide,
                Getter get) {
    uint32_t room = width > prefix ? width - prefix : 0;
    if (wide) room /= 2;
    uint32_t cap = prefix == 1 ? 256 : prefix == 2 ? 65536 : room;
    if (room > cap) room = cap;
    uint32_t len = 0;
    Status st = get(s, cs, index, e + prefix, &len, room);
    if (prefix == 1) {
        e[0] = static_cast<uint8_t>(len);
    } else if (prefix == 2) {
        auto v = static_cast<uint16_t>(len);
        memcpy(e, &v, 2);
    } else {
        memcpy(e, &len, 4);
    }
    return st;
}

Status StringInto(JdbcStmt* s, jobject cs, int index, void* p, uint32_t* len, uint32_t size) {
    return jcs_getString(s, cs, index, static_cast<char*>(p), len, size);
}
Status BytesInto(JdbcStmt* s, jobject cs, int index, void* p, uint32_t* len, uint32_t size) {
    return jcs_getBytes(s, cs, index, p, len, size);
}
Status WideInto(JdbcStmt* s, jobject cs, int index, void* p, uint32_t* len, uint32_t size) {
    return jcs_getStringW(s, cs, index, static_cast<char16_t*>(p), len, size);
}

template <typename T, typename J>
Status Narrowed(JdbcStmt* s, jobject cs, int index, uint8_t* e, Status (*get)(JdbcStmt*, jobject, int, J*)) {
    J v{};
    Status st = get(s, cs, index, &v);
    auto n = static_cast<T>(v);
    memcpy(e, &n, sizeof n);
    return st;
}

Status ReadParam(JdbcStmt* s, jobject cs, int index, ColumnBuffer* col) {
    uint8_t* e = rb_element(col, 0);
    const uint32_t w = col->width;
    uint32_t len = 0;
    switch (col->bindType) {
        case BT_CHAR:
        case BT_STRING:
            return jcs_getString(s, cs, index, reinterpret_cast<char*>(e), &len, w);
        case BT_BIT: {
            uint8_t v = 0;
            Status st = jcs_getBoolean(s, cs, index, &v);
            *e = v ? 1 : 0;
            return st;
        }
        case BT_TINYINT:
            return Narrowed<int8_t, int8_t>(s, cs, index, e, jcs_getByte);
        case BT_SHORT:
            return Narrowed<int16_t, int16_t>(s, cs, index, e, jcs_getShort);
        case BT_LONG:
            return Narrowed<int32_t, int32_t>(s, cs, index, e, jcs_getInt);
        case BT_UTINYINT:
            return Narrowed<uint8_t, int16_t>(s, cs, index, e, jcs_getShort);
        case BT_USHORT:
            return Narrowed<uint16_t, int32_t>(s, cs, index, e, jcs_getInt);
        case BT_ULONG:
            return Narrowed<uint32_t, int64_t>(s, cs, index, e, jcs_getLong);
        case BT_FLOAT:
            return Narrowed<float, float>(s, cs, index, e, jcs_getFloat);
        case BT_DOUBLE:
            return Narrowed<double, double>(s, cs, index, e, jcs_getDouble);
        case BT_DATE: {
            uint16_t f[3] = {};
            Status st = jcs_getDate(s, cs, index, &f[0], &f[1], &f[2]);
            memcpy(e, f, sizeof f);
            return st;
        }
        case BT_TIME: {
            uint16_t f[3] = {};
            Status st = jcs_getTime(s, cs, index, &f[0], &f[1], &f[2]);
            memcpy(e, f, sizeof f);
            return st;
        }
        case BT_TIMESTAMP: {
            JdbcTimestamp ts{};
            Status st = jcs_getTimestamp(s, cs, index, &ts);
            memcpy(e, &ts, sizeof ts);
            return st;
        }
        case BT_BINARY:
            return jcs_getBytes(s, cs, index, e, &len, w);
        case BT_LONGCHAR:
            return jcs_getStringLong(s, cs, index, reinterpret_cast<LongValue*>(e));
        case BT_LONGBINARY:
            return jcs_getBytesLong(s, cs, index, reinterpret_cast<LongValue*>(e));
        case BT_VARCHAR1:
            return Prefixed(s, cs, index, e, w, 1, false, StringInto);
        case BT_VARCHAR2:
            return Prefixed(s, cs, index, e, w, 2, false, StringInto);
        case BT_VARCHAR4:
            return Prefixed(s, cs, index, e, w, 4, false, StringInto);
        case BT_VARBINARY1:
            return Prefixed(s, cs, index, e, w, 1, false, BytesInto);
        case BT_VARBINARY2:
            return Prefixed(s, cs, index, e, w, 2, false, BytesInto);
        case BT_VARBINARY4:
            return Prefixed(s, cs, index, e, w, 4, false, BytesInto);
        case BT_WCHAR:
        case BT_WSTRING:
            return jcs_getStringW(s, cs, index, reinterpret_cast<char16_t*>(e), &len, w / 2);
        case BT_LONGWCHAR:
            return jcs_getStringLongW(s, cs, index, reinterpret_cast<LongValue*>(e));
        case BT_VARWCHAR4:
            return Prefixed(s, cs, index, e, w, 4, true, WideInto);
        default:
            LOG_AT(LOG_ERROR, "Unknown type = %d in fetchCallProc", static_cast<int>(col->bindType));
            return Status::General;
    }
}

bool ExactNumber(int sqlType) {
    return sqlType == SQL_BIGINT || sqlType == SQL_DECIMAL || sqlType == SQL_NUMERIC;
}

// Room for an exact number's plain text: a BigDecimal of Derby's 31 digits
// and more.
constexpr uint32_t kNumberTextRoom = 256;

// Text and binary elements as long values: an output comes whole, whatever
// the application's column size.
uint32_t WholeValueType(uint32_t bindType) {
    switch (bindType) {
        case BT_CHAR:
        case BT_STRING:
        case BT_VARCHAR1:
        case BT_VARCHAR2:
        case BT_VARCHAR4:
            return BT_LONGCHAR;
        case BT_WCHAR:
        case BT_WSTRING:
        case BT_VARWCHAR4:
            return BT_LONGWCHAR;
        case BT_BINARY:
        case BT_VARBINARY1:
        case BT_VARBINARY2:
        case BT_VARBINARY4:
            return BT_LONGBINARY;
        default:
            return bindType;
    }
}

// The element an output value is read into: the one a result column of the
// parameter's SQL type gets, so that the value arrives as the database holds
// it and the front end converts it to the application's C type as it
// converts a column.
Status ShapeByType(JdbcStmt* s, const ParamDesc& d, ColumnBuffer* col, int32_t rows) {
    ColumnDesc c{};
    describeJdbcType(s, &c, jdbcTypeOfSqlType(d.sqlType), d.columnSize, d.columnSize, d.decimalDigits);
    const bool exact = ExactNumber(d.sqlType);
    const uint32_t bindType = exact ? uint32_t{BT_STRING} : WholeValueType(c.bindType);
    rb_column_free(col, rows);
    col->bindType = bindType;
    col->width = rb_type_width(bindType, exact ? kNumberTextRoom : c.bindSize);
    if (Status st = rb_column_alloc(col, rows); Failed(st)) return st;
    for (int32_t r = 0; r < rows; ++r) col->indicators[r] = RB_IND_NULL;
    return Status::Ok;
}

}  // namespace

Status copyParamBlock(RowBuffer* out, JdbcStmt* s) {
    *out = RowBuffer{};
    if (s->params == nullptr) return Status::Ok;
    RowBuffer* copy = nullptr;
    Status st = rb_clone(&copy, s->params);
    if (Failed(st)) {
        LOG_AT(LOG_ERROR, "%s", "Memory allocation failure");
        return Status::NoMemory;
    }
    *out = *copy;
    free(copy);
    return Status::Ok;
}

Status fetchCallProc(JdbcStmt* s, RowBuffer* out) {
    if (Status st = copyParamBlock(out, s); Failed(st)) return st;
    if (out->rowCount < 1 || s->statement == nullptr) return Status::Ok;
    for (int i = 0; i < out->columnCount; ++i) {
        if (s->paramDescArray == nullptr || i >= s->paramDescCount ||
            s->paramDescArray[i].direction == SQL_PARAM_INPUT)
            continue;
        ColumnBuffer* col = &out->columns[i];
        if (col->data == nullptr) continue;
        if (Status st = ShapeByType(s, s->paramDescArray[i], col, out->rowCapacity); Failed(st)) return st;
        // A decimal's text is BigDecimal's plain one, as a column's is (the
        // network client's getString gives 0E-8 for 0.00000000).
        const int sqlType = s->paramDescArray[i].sqlType;
        uint32_t len = 0;
        Status st = sqlType == SQL_DECIMAL || sqlType == SQL_NUMERIC
                        ? jget::DecimalText(s, s->statement, i + 1,
                                            reinterpret_cast<char*>(rb_element(col, 0)), &len, col->width)
                        : ReadParam(s, s->statement, i + 1, col);
        if (Failed(st)) return st;
        uint8_t wasNull = 0;
        if (Status st = jcs_wasNull(s, s->statement, &wasNull); Failed(st)) return st;
        col->indicators[0] = wasNull ? RB_IND_NULL : RB_IND_VALUE;
    }
    return Status::Ok;
}
