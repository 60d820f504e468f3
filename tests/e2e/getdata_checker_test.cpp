// A checker that searches SQLGetData's reads of one statement for state
// left from an earlier read: the plan a column keeps for its C type and
// buffer length, the piece a cut value continues from, the description of
// an earlier result. From a seed it draws a table of a few rows over many
// Derby types (NULLs among them), SELECTs over it whose columns change
// type under the same positions, cursors (forward-only, static and keyset
// moved with SQLFetchScroll and SQLSetPos), and row after row reads of the
// columns in a drawn order with a drawn C type and buffer length, long
// text in pieces, second calls on a column, and between rows a re-run, a
// close and another SELECT, SQLMoreResults and SQLFreeStmt(SQL_UNBIND).
//
// The oracle is the same driver without the history: each column's calls
// are made again on a fresh statement of another connection that read the
// same SELECT up to the same row and called nothing else, and every call
// must agree in its return code, SQLSTATE, indicator and every byte of its
// buffer; no call writes into the guard bytes past its declared length.
//
// A column may be bound as SQL_C_CHAR (the driver claims SQL_GD_ANY_COLUMN
// and SQL_GD_ANY_ORDER but not SQL_GD_BOUND, so SQLGetData reads only the
// others, in any order where the claim allows it); what the fetch put in
// its buffer must be what SQLGetData gives on the fresh statement.
//
// What it cannot draw: the calls loaded straight from the library (the
// fixture's direct calls have no SQLGetData), SQLGetData on a bound column,
// rowsets of more than one row (SQL_GD_BLOCK), LOB columns, positioned
// writes, a value compared with JDBC's own text (the oracle is the driver
// on a fresh statement, so a fault both ways share is not seen), tracing
// switched on mid-run, an ODBC 2 application's SQL_C_DEFAULT, and an ARD
// whose earlier records the fresh statement does not share (it sets only
// the record of the call it repeats).
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fixtures/derby_place.h"
#include "fixtures/odbc_session.h"
#include "fixtures/watchdog.h"

namespace {

using fixture::Diag;

// Seeds every run checks, in each place.
constexpr uint64_t kSeeds[] = {1, 2, 3, 4, 5, 6};

// The columns of the table, each with the literals a row may hold.
struct ColumnKind {
    const char* name;
    const char* type;
    std::vector<const char*> values;
};

const std::vector<ColumnKind>& Kinds() {
    static const std::vector<ColumnKind> kinds = {
        {"i", "INTEGER", {"0", "-1", "2147483647", "-2147483648", "42"}},
        {"s", "SMALLINT", {"0", "32767", "-32768", "7"}},
        {"b", "BIGINT", {"9223372036854775807", "-9223372036854775808", "0", "1234567890123"}},
        {"d0", "DECIMAL(5,0)", {"99999", "-99999", "0", "120"}},
        {"d9",
         "DECIMAL(31,9)",
         {"1234567890123456789012.123456789", "-0.000000001", "12.500000000", "0", "-7.000000100"}},
        {"dd", "DOUBLE", {"0.30000000000000004", "1e300", "-1.5", "1.2345678901234568E20", "1e-5", "2.5e-7"}},
        {"r", "REAL", {"3.4e38", "0.1", "-2.5", "1e-3", "0"}},
        {"ch", "CHAR(6)", {"'ab'", "'abcdef'", "''", "'\xc3\xa9t\xc3\xa9'"}},
        {"vc",
         "VARCHAR(20)",
         {"'Gr\xc3\xbc\xc3\x9f"
          "e'",
          "'\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e'",
          "'a\xe2\x82\xac"
          "b'",
          "'plain text value'", "''", "'12345.50'"}},
        {"dt", "DATE", {"DATE('2024-02-29')", "DATE('0001-01-01')", "DATE('9999-12-31')"}},
        {"tm", "TIME", {"TIME('00:00:00')", "TIME('23:59:59')", "TIME('13:45:07')"}},
        {"ts",
         "TIMESTAMP",
         {"TIMESTAMP('2024-02-29 13:45:07.5')", "TIMESTAMP('1999-12-31 23:59:59')",
          "TIMESTAMP('2000-01-01 00:00:00.123456789')", "TIMESTAMP('2020-05-05 05:05:05.100000000')"}},
    };
    return kinds;
}

// The C types a read may ask for; SQL_ARD_TYPE reads one of kArdTypes
// from the ARD.
constexpr SQLSMALLINT kCTypes[] = {SQL_C_CHAR,    SQL_C_WCHAR,     SQL_C_SLONG,     SQL_C_SSHORT,
                                   SQL_C_SBIGINT, SQL_C_UTINYINT,  SQL_C_BIT,       SQL_C_DOUBLE,
                                   SQL_C_FLOAT,   SQL_C_TYPE_DATE, SQL_C_TYPE_TIME, SQL_C_TYPE_TIMESTAMP,
                                   SQL_C_BINARY,  SQL_C_DEFAULT,   SQL_ARD_TYPE,    SQL_C_NUMERIC};
constexpr SQLSMALLINT kArdTypes[] = {SQL_C_CHAR, SQL_C_SLONG, SQL_C_DOUBLE, SQL_C_TYPE_TIMESTAMP,
                                     SQL_C_NUMERIC};

// The bytes a C type writes whatever the buffer length; 0 for the types
// the buffer length bounds, -1 where it depends on the column.
int FixedSize(SQLSMALLINT cType) {
    switch (cType) {
        case SQL_C_CHAR:
        case SQL_C_WCHAR:
        case SQL_C_BINARY:
            return 0;
        case SQL_C_SLONG:
        case SQL_C_FLOAT:
            return 4;
        case SQL_C_SSHORT:
            return 2;
        case SQL_C_SBIGINT:
        case SQL_C_DOUBLE:
            return 8;
        case SQL_C_UTINYINT:
        case SQL_C_BIT:
            return 1;
        case SQL_C_TYPE_DATE:
        case SQL_C_TYPE_TIME:
            return 6;
        case SQL_C_TYPE_TIMESTAMP:
            return 16;
        case SQL_C_NUMERIC:
            return static_cast<int>(sizeof(SQL_NUMERIC_STRUCT));
        default:
            return -1;
    }
}

// One SQLGetData call as drawn.
struct Call {
    SQLSMALLINT cType = SQL_C_CHAR;
    SQLLEN bufferLength = 0;
    SQLSMALLINT ardType = 0;  // SQL_ARD_TYPE and SQL_C_NUMERIC: the ARD record set before the call
    SQLSMALLINT precision = 0, scale = 0;
    std::string Name() const {
        std::string s = "type " + std::to_string(cType) + " length " + std::to_string(bufferLength);
        if (ardType != 0)
            s += " (ARD type " + std::to_string(ardType) + " precision " + std::to_string(precision) +
                 " scale " + std::to_string(scale) + ")";
        return s;
    }
};

// What one call gave.
struct Outcome {
    SQLRETURN rc = 0;
    std::string state;
    SQLLEN indicator = 0;
    std::vector<unsigned char> bytes;  // the buffer, guard bytes included
    bool guardKept = true;
    std::string Text() const {
        std::string s = "rc " + std::to_string(rc) + " state '" + state + "' indicator " +
                        std::to_string(indicator) + (guardKept ? "" : " GUARD WRITTEN") + " bytes";
        char hex[4];
        for (size_t i = 0; i < bytes.size() && i < 48; ++i) {
            snprintf(hex, sizeof hex, " %02x", bytes[i]);
            s += hex;
        }
        return s;
    }
    bool operator==(const Outcome& o) const {
        return rc == o.rc && state == o.state && guardKept == o.guardKept && bytes == o.bytes &&
               (indicator == o.indicator || rc == SQL_NO_DATA || rc == SQL_ERROR);
    }
};

constexpr int kGuard = 16;
constexpr unsigned char kFill = 0xA5;

std::string FirstState(SQLHSTMT stmt) {
    SQLCHAR st[6] = "";
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, st, &native, nullptr, 0, &len))) return "";
    return reinterpret_cast<char*>(st);
}

// Sets the column's ARD record as the call asks (SQL_ARD_TYPE,
// SQL_C_NUMERIC); what the driver said to it, for the outcome.
std::string SetArd(SQLHSTMT stmt, SQLUSMALLINT column, const Call& c) {
    if (c.ardType == 0) return "";
    SQLHDESC ard = SQL_NULL_HDESC;
    SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr);
    auto set = [&](SQLSMALLINT field, SQLSMALLINT value) {
        const SQLRETURN rc = SQLSetDescField(ard, column, field,
                                             reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(value)), 0);
        return rc == SQL_SUCCESS ? std::string()
                                 : " ARD field " + std::to_string(field) + " rc " + std::to_string(rc);
    };
    std::string out = set(SQL_DESC_CONCISE_TYPE, c.ardType);
    if (c.ardType == SQL_C_NUMERIC) {
        out += set(SQL_DESC_PRECISION, c.precision);
        out += set(SQL_DESC_SCALE, c.scale);
    }
    return out;
}

Outcome Read(SQLHSTMT stmt, SQLUSMALLINT column, const Call& c) {
    const std::string ardSet = SetArd(stmt, column, c);
    const int fixed = FixedSize(c.cType);
    // Where the call may write up to: its buffer length, the size of a
    // fixed type, or (a type the column decides) whichever is larger.
    const size_t declared = fixed == 0  ? static_cast<size_t>(c.bufferLength)
                            : fixed > 0 ? static_cast<size_t>(fixed)
                                        : std::max<size_t>(static_cast<size_t>(c.bufferLength), 32);
    Outcome o;
    o.bytes.assign(declared + kGuard, kFill);
    o.indicator = -77;
    o.rc = SQLGetData(stmt, column, c.cType, o.bytes.data(), c.bufferLength, &o.indicator);
    if (o.rc != SQL_SUCCESS && o.rc != SQL_NO_DATA) o.state = FirstState(stmt);
    o.state += ardSet;
    for (size_t i = declared; i < o.bytes.size(); ++i) o.guardKept = o.guardKept && o.bytes[i] == kFill;
    return o;
}

// The reads of one column on the row: its calls and what each gave.
struct CellReads {
    std::vector<Call> calls;
    std::vector<Outcome> got;
};

class Checker {
  public:
    Checker(const fixture::DerbyPlace& place) : place_(place) {}

    // Empty, or what went wrong with the seed and the steps that led there.
    std::string Run(uint64_t seed) {
        rng_.seed(seed);
        seed_ = seed;
        steps_.clear();
        oracleCache_.clear();
        probeCache_.clear();
        lastCall_.clear();
        names_.clear();
        bound_ = 0;
        app_ = std::make_unique<fixture::Session>();
        oracle_ = std::make_unique<fixture::Session>();
        if (!SQL_SUCCEEDED(app_->Connect(place_.Connect())) ||
            !SQL_SUCCEEDED(oracle_->Connect(place_.Connect())))
            return "connect: " + Diag(SQL_HANDLE_DBC, app_->dbc);
        SQLUINTEGER extensions = 0;
        SQLGetInfo(app_->dbc, SQL_GETDATA_EXTENSIONS, &extensions, sizeof extensions, nullptr);
        anyOrder_ = (extensions & SQL_GD_ANY_ORDER) != 0;
        std::string failure = MakeTable();
        if (failure.empty()) failure = Walk();
        if (!failure.empty()) {
            std::string report = "seed " + std::to_string(seed) + ": " + failure + "\nsteps:";
            for (const std::string& s : steps_) report += "\n  " + s;
            failure = report;
        }
        app_.reset();
        oracle_.reset();
        return failure;
    }

  private:
    uint64_t Draw(uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng_); }
    bool OneIn(uint64_t n) { return Draw(n) == 0; }

    std::string Exec(SQLHDBC dbc, const std::string& sql) {
        SQLHSTMT s = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s);
        const SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
        std::string out = SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA ? "" : sql + ": " + Diag(SQL_HANDLE_STMT, s);
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        return out;
    }

    std::string MakeTable() {
        table_ = "g" + std::to_string(seed_);
        Exec(app_->dbc, "DROP TABLE " + table_);
        std::string create = "CREATE TABLE " + table_ + " (k INTEGER PRIMARY KEY";
        for (const ColumnKind& k : Kinds()) create += std::string(", ") + k.name + " " + k.type;
        if (std::string e = Exec(app_->dbc, create + ")"); !e.empty()) return e;
        rows_ = 2 + static_cast<int>(Draw(4));
        for (int r = 0; r < rows_; ++r) {
            std::string insert = "INSERT INTO " + table_ + " VALUES (" + std::to_string(r + 1);
            for (const ColumnKind& k : Kinds())
                insert += std::string(", ") + (OneIn(6) ? "NULL" : k.values[Draw(k.values.size())]);
            steps_.push_back(insert + ")");
            if (std::string e = Exec(app_->dbc, insert + ")"); !e.empty()) return e;
        }
        return "";
    }

    // A SELECT of every column in a drawn order, or the last one with two
    // columns swapped: other types under the same column numbers.
    std::string DrawSelect() {
        if (names_.empty() || OneIn(2)) {
            names_ = {"k"};
            for (const ColumnKind& k : Kinds()) names_.push_back(k.name);
            std::shuffle(names_.begin(), names_.end(), rng_);
        } else if (OneIn(2)) {
            std::swap(names_[Draw(names_.size())], names_[Draw(names_.size())]);
        } else {
            // Columns whose values travel alike (numbers as text, text):
            // only the description tells them apart.
            std::vector<size_t> alike;
            for (size_t i = 0; i < names_.size(); ++i)
                if (names_[i] == "b" || names_[i] == "d0" || names_[i] == "d9" || names_[i] == "vc" ||
                    names_[i] == "ch")
                    alike.push_back(i);
            std::swap(names_[alike[Draw(alike.size())]], names_[alike[Draw(alike.size())]]);
        }
        std::string sql = "SELECT ";
        for (size_t i = 0; i < names_.size(); ++i) sql += (i ? ", " : "") + names_[i];
        columns_ = static_cast<int>(names_.size());
        return sql + " FROM " + table_ + " ORDER BY k";
    }

    // Closes the cursor and runs `sql` under a drawn cursor type.
    std::string Execute(const std::string& sql) {
        SQLCloseCursor(stmt_);
        static const SQLULEN types[] = {SQL_CURSOR_FORWARD_ONLY, SQL_CURSOR_STATIC, SQL_CURSOR_KEYSET_DRIVEN};
        const SQLULEN type = types[Draw(3)];
        SQLSetStmtAttr(stmt_, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(type), 0);
        SQLRETURN rc = SQLExecDirect(stmt_, (SQLCHAR*)sql.c_str(), SQL_NTS);
        if (!SQL_SUCCEEDED(rc)) return "execute " + sql + ": " + Diag(SQL_HANDLE_STMT, stmt_);
        SQLULEN actual = 0;
        SQLGetStmtAttr(stmt_, SQL_ATTR_CURSOR_TYPE, &actual, 0, nullptr);
        scrollable_ = actual != SQL_CURSOR_FORWARD_ONLY;
        sql_ = sql;
        at_ = -1;
        steps_.push_back("execute (cursor type " + std::to_string(actual) + ") " + sql);
        // The driver claims no SQL_GD_BOUND: a bound column is read by the
        // fetch and the others by SQLGetData.
        if (bound_ == 0 && OneIn(3)) {
            bound_ = 1 + static_cast<int>(Draw(static_cast<uint64_t>(columns_)));
            boundValue_.assign(kBound + kGuard, kFill);
            SQLBindCol(stmt_, static_cast<SQLUSMALLINT>(bound_), SQL_C_CHAR, boundValue_.data(), kBound,
                       &boundIndicator_);
            steps_.push_back("SQLBindCol " + std::to_string(bound_) + " SQL_C_CHAR " +
                             std::to_string(kBound));
        }
        return "";
    }

    // Moves the cursor: the next row, or a drawn scroll; false when it
    // left the rows (checked against the model).
    std::string Move(bool* onRow) {
        SQLRETURN rc;
        int want = at_ + 1;
        std::string what;
        if (!scrollable_) {
            rc = SQLFetch(stmt_);
            want = at_ + 1;
            what = "SQLFetch";
        } else {
            const SQLSMALLINT orientations[] = {SQL_FETCH_NEXT, SQL_FETCH_PRIOR, SQL_FETCH_FIRST,
                                                SQL_FETCH_LAST, SQL_FETCH_ABSOLUTE};
            const SQLSMALLINT o = orientations[Draw(5)];
            SQLLEN offset = 0;
            if (o == SQL_FETCH_NEXT) want = at_ + 1;
            if (o == SQL_FETCH_PRIOR) want = at_ - 1;
            if (o == SQL_FETCH_FIRST) want = 0;
            if (o == SQL_FETCH_LAST) want = rows_ - 1;
            if (o == SQL_FETCH_ABSOLUTE) {
                offset = 1 + static_cast<SQLLEN>(Draw(rows_));
                want = static_cast<int>(offset) - 1;
            }
            rc = SQLFetchScroll(stmt_, o, offset);
            what = "SQLFetchScroll " + std::to_string(o) + " " + std::to_string(offset);
        }
        *onRow = want >= 0 && want < rows_;
        steps_.push_back(what + " -> row " + std::to_string(want));
        if (*onRow ? !SQL_SUCCEEDED(rc) : rc != SQL_NO_DATA)
            return what + " gave " + std::to_string(rc) + " " + Diag(SQL_HANDLE_STMT, stmt_);
        at_ = want < 0 ? -1 : std::min(want, rows_);
        if (*onRow && bound_ != 0) {
            // What the fetch put in the bound buffer is what SQLGetData
            // gives with the same C type and buffer length.
            CellReads cell;
            cell.calls.push_back(Call{SQL_C_CHAR, kBound});
            Outcome o;
            o.rc = SQL_SUCCESS;
            o.indicator = boundIndicator_;
            o.bytes = boundValue_;
            for (size_t i = kBound; i < o.bytes.size(); ++i) o.guardKept = o.guardKept && o.bytes[i] == kFill;
            if (boundIndicator_ >= kBound) {
                o.rc = SQL_SUCCESS_WITH_INFO;
                o.state = "01004";
            }
            cell.got.push_back(o);
            if (std::string e = Check(bound_, cell); !e.empty()) return "bound " + e;
            std::fill(boundValue_.begin(), boundValue_.end(), kFill);
        }
        if (*onRow && scrollable_ && OneIn(3)) {
            rc = SQLSetPos(stmt_, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE);
            steps_.push_back("SQLSetPos 1 SQL_POSITION");
            if (!SQL_SUCCEEDED(rc)) return "SQLSetPos: " + Diag(SQL_HANDLE_STMT, stmt_);
        }
        return "";
    }

    // The lengths of the row's values read as `cType` into a large buffer
    // on a fresh statement: what "exactly enough" means for a draw.
    std::vector<SQLLEN> Probe(SQLSMALLINT cType) {
        const std::string key = sql_ + "|" + std::to_string(at_) + "|" + std::to_string(cType);
        if (auto it = probeCache_.find(key); it != probeCache_.end()) return it->second;
        std::vector<SQLLEN> lengths(static_cast<size_t>(columns_) + 1, 64);
        SQLHSTMT s = FreshAt(at_);
        if (s != SQL_NULL_HSTMT) {
            std::vector<unsigned char> buf(4096);
            for (int c = 1; c <= columns_; ++c) {
                SQLLEN ind = 0;
                if (SQL_SUCCEEDED(SQLGetData(s, static_cast<SQLUSMALLINT>(c), cType, buf.data(),
                                             static_cast<SQLLEN>(buf.size()), &ind)) &&
                    ind >= 0)
                    lengths[c] = ind;
            }
            SQLFreeHandle(SQL_HANDLE_STMT, s);
        }
        return probeCache_[key] = lengths;
    }

    // A statement of the oracle's connection on row `row` of the SELECT.
    SQLHSTMT FreshAt(int row) {
        SQLHSTMT s = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, oracle_->dbc, &s);
        if (!SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)sql_.c_str(), SQL_NTS))) {
            SQLFreeHandle(SQL_HANDLE_STMT, s);
            return SQL_NULL_HSTMT;
        }
        for (int r = 0; r <= row; ++r)
            if (!SQL_SUCCEEDED(SQLFetch(s))) {
                SQLFreeHandle(SQL_HANDLE_STMT, s);
                return SQL_NULL_HSTMT;
            }
        return s;
    }

    // A call on `column`: a drawn one, or (`like`) the same C type with
    // another buffer length.
    Call DrawCall(int column, const Call* like = nullptr) {
        Call c;
        if (like != nullptr) {
            c = *like;
        } else {
            c.cType = kCTypes[Draw(std::size(kCTypes))];
            if (c.cType == SQL_ARD_TYPE) c.ardType = kArdTypes[Draw(std::size(kArdTypes))];
            if (c.cType == SQL_C_NUMERIC) c.ardType = SQL_C_NUMERIC;
        }
        if (like == nullptr && c.ardType == SQL_C_NUMERIC) {
            c.precision = static_cast<SQLSMALLINT>(1 + Draw(38));
            c.scale = static_cast<SQLSMALLINT>(Draw(static_cast<uint64_t>(c.precision) + 1));
        }
        const SQLSMALLINT sized = c.ardType != 0 ? c.ardType : c.cType;
        if (FixedSize(sized) == 0 && !OneIn(4)) {
            const SQLLEN unit = sized == SQL_C_WCHAR ? static_cast<SQLLEN>(sizeof(SQLWCHAR)) : 0;
            const SQLLEN terminator = sized == SQL_C_BINARY ? 0 : sized == SQL_C_WCHAR ? unit : 1;
            const SQLLEN exact = Probe(sized)[column] + terminator;
            switch (Draw(5)) {
                case 0:
                    c.bufferLength = exact;
                    break;
                case 1:
                    c.bufferLength = std::max<SQLLEN>(exact - 1, 0);
                    break;
                case 2:
                    c.bufferLength = 0;
                    break;
                case 3:
                    c.bufferLength = 1 + static_cast<SQLLEN>(Draw(4));
                    break;
                default:
                    c.bufferLength = exact + static_cast<SQLLEN>(Draw(8));
            }
        } else {
            const SQLLEN lengths[] = {0, 1, 4, 8, 16, 19, 64, 300};
            c.bufferLength = lengths[Draw(std::size(lengths))];
        }
        return c;
    }

    // Reads drawn columns of the current row and checks each against the
    // oracle.
    std::string ReadRow() {
        std::vector<int> order;
        for (int c = 1; c <= columns_; ++c)
            if (c != bound_ && !OneIn(3)) order.push_back(c);
        if (anyOrder_) std::shuffle(order.begin(), order.end(), rng_);
        for (int column : order) {
            CellReads cell;
            // Half the time the column's last call again: a kept plan is
            // found by its C type and buffer length, whatever the column
            // now holds.
            auto last = lastCall_.find(column);
            const uint64_t how = last != lastCall_.end() ? Draw(3) : 2;
            Call call = how == 0 ? last->second : DrawCall(column, how == 1 ? &last->second : nullptr);
            for (int n = 0; n < 64; ++n) {
                cell.calls.push_back(call);
                cell.got.push_back(Read(stmt_, static_cast<SQLUSMALLINT>(column), call));
                const Outcome& last = cell.got.back();
                // A cut value is read on in pieces, or another call follows.
                if (last.rc == SQL_SUCCESS_WITH_INFO && last.state == "01004" && !OneIn(6)) continue;
                if (last.rc != SQL_NO_DATA && OneIn(4)) {
                    if (OneIn(2)) call = DrawCall(column, OneIn(2) ? &call : nullptr);
                    continue;
                }
                break;
            }
            lastCall_[column] = cell.calls.back();
            std::string calls;
            for (const Call& c : cell.calls) calls += " [" + c.Name() + "]";
            steps_.push_back("column " + std::to_string(column) + ":" + calls);
            if (std::string e = Check(column, cell); !e.empty()) return e;
        }
        return "";
    }

    std::string Check(int column, const CellReads& cell) {
        std::string key = sql_ + "|" + std::to_string(at_) + "|" + std::to_string(column);
        for (const Call& c : cell.calls) key += "|" + c.Name();
        auto it = oracleCache_.find(key);
        if (it == oracleCache_.end()) {
            SQLHSTMT s = FreshAt(at_);
            if (s == SQL_NULL_HSTMT) return "the oracle could not reach row " + std::to_string(at_);
            std::vector<Outcome> want;
            for (const Call& c : cell.calls) want.push_back(Read(s, static_cast<SQLUSMALLINT>(column), c));
            SQLFreeHandle(SQL_HANDLE_STMT, s);
            it = oracleCache_.emplace(key, std::move(want)).first;
        }
        for (size_t i = 0; i < cell.calls.size(); ++i) {
            const Outcome& want = it->second[i];
            const Outcome& got = cell.got[i];
            if (!got.guardKept)
                return "column " + std::to_string(column) + " call " + std::to_string(i + 1) +
                       " wrote past its buffer: " + got.Text();
            if (!(got == want))
                return "column " + std::to_string(column) + " row " + std::to_string(at_) + " call " +
                       std::to_string(i + 1) + " (" + cell.calls[i].Name() + ")\n  got:  " + got.Text() +
                       "\n  want: " + want.Text();
        }
        return "";
    }

    std::string Walk() {
        SQLAllocHandle(SQL_HANDLE_STMT, app_->dbc, &stmt_);
        std::string failure = Execute(DrawSelect());
        for (int step = 0; failure.empty() && step < 24; ++step) {
            const uint64_t d = Draw(16);
            if (d == 0) {
                failure = Execute(sql_);
            } else if (d == 1 || d == 4) {
                failure = Execute(DrawSelect());
            } else if (d == 2) {
                const SQLRETURN rc = SQLMoreResults(stmt_);
                steps_.push_back("SQLMoreResults -> " + std::to_string(rc));
                if (rc != SQL_NO_DATA) failure = "SQLMoreResults gave " + std::to_string(rc);
                if (failure.empty()) failure = Execute(OneIn(2) ? sql_ : DrawSelect());
            } else if (d == 3) {
                SQLFreeStmt(stmt_, SQL_UNBIND);
                bound_ = 0;
                steps_.push_back("SQLFreeStmt SQL_UNBIND");
            } else {
                bool onRow = false;
                failure = Move(&onRow);
                if (failure.empty() && onRow) failure = ReadRow();
                if (failure.empty() && !onRow && !scrollable_)
                    failure = Execute(OneIn(2) ? sql_ : DrawSelect());
            }
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        stmt_ = SQL_NULL_HSTMT;
        Exec(app_->dbc, "DROP TABLE " + table_);
        return failure;
    }

    const fixture::DerbyPlace& place_;
    std::mt19937_64 rng_;
    uint64_t seed_ = 0;
    std::vector<std::string> steps_;
    std::unique_ptr<fixture::Session> app_, oracle_;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
    bool anyOrder_ = false;
    bool scrollable_ = false;
    std::string table_, sql_;
    int rows_ = 0, columns_ = 0, at_ = -1;
    std::map<std::string, std::vector<Outcome>> oracleCache_;
    std::map<std::string, std::vector<SQLLEN>> probeCache_;
    std::map<int, Call> lastCall_;    // by column number
    std::vector<std::string> names_;  // the columns of the last SELECT drawn
    static constexpr SQLLEN kBound = 24;
    int bound_ = 0;  // the column bound, if any
    std::vector<unsigned char> boundValue_;
    SQLLEN boundIndicator_ = 0;
};

class GetDataChecker : public fixture::PlaceTest {};

TEST_P(GetDataChecker, Seeds) {
    // The Driver Manager converts 8-bit text for a wide driver by the
    // locale's character set.
    setlocale(LC_ALL, "C.UTF-8");
    std::vector<uint64_t> seeds(std::begin(kSeeds), std::end(kSeeds));
    // TARVEX_GETDATA_SEEDS=n runs n seeds from TARVEX_GETDATA_FIRST (soak).
    if (const char* count = getenv("TARVEX_GETDATA_SEEDS")) {
        const char* first = getenv("TARVEX_GETDATA_FIRST");
        const uint64_t from = first ? std::strtoull(first, nullptr, 10) : 1000;
        seeds.clear();
        for (uint64_t i = 0; i < std::strtoull(count, nullptr, 10); ++i) seeds.push_back(from + i);
    }
    fixture::Watchdog dog(1800, "GetDataChecker.Seeds");
    Checker checker(*place);
    for (uint64_t seed : seeds)
        if (std::string report = checker.Run(seed); !report.empty()) ADD_FAILURE() << report;
}

INSTANTIATE_TEST_SUITE_P(Places, GetDataChecker, ::testing::ValuesIn(fixture::kPlaces), fixture::PlaceName);

}  // namespace
