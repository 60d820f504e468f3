// An independent model of what an ODBC scrollable cursor may show and what
// the table must hold after each step of a cursor checker run: a table kept
// in memory, the rowset arithmetic of SQLFetchScroll, and per cursor type
// the rows and values each slot may show. It knows nothing of the driver:
// where ODBC lets a cursor vary, a slot accepts a set of outcomes and the
// checker adopts the one it saw.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace cursor_model {

enum class Type { Int, Varchar, Decimal, Char, Timestamp, Binary, Clob, Blob };

struct Column {
    std::string name;  // as written in SQL (quoted when mixed case)
    Type type;
    int size;  // characters or bytes; 0 where the type has none
    bool key;
    bool generated = false;  // GENERATED ALWAYS AS (ID * 2): read-only, the database's value
};

// A value as text ("" is a value, nullopt is NULL); binary values hold bytes.
using Value = std::optional<std::string>;
using Row = std::vector<Value>;

// The form two readings of one stored value share: a decimal without
// leading or trailing zeros, a timestamp without trailing fraction zeros.
inline std::string Normal(Type t, const std::string& v) {
    if (t == Type::Decimal) {
        std::string s = v;
        bool neg = !s.empty() && s[0] == '-';
        if (neg) s.erase(0, 1);
        size_t dot = s.find('.');
        std::string ip = dot == std::string::npos ? s : s.substr(0, dot);
        std::string fp = dot == std::string::npos ? "" : s.substr(dot + 1);
        while (ip.size() > 1 && ip[0] == '0') ip.erase(0, 1);
        if (ip.empty()) ip = "0";
        while (!fp.empty() && fp.back() == '0') fp.pop_back();
        if (ip == "0" && fp.empty()) neg = false;
        return (neg ? "-" : "") + ip + (fp.empty() ? "" : "." + fp);
    }
    if (t == Type::Timestamp) {
        std::string s = v;
        if (s.find('.') != std::string::npos) {
            while (s.back() == '0') s.pop_back();
            if (s.back() == '.') s.pop_back();
        }
        return s;
    }
    return v;
}

inline std::string Show(Type t, const Value& v) {
    if (!v) return "NULL";
    if (t == Type::Binary || t == Type::Blob) {
        static const char* hex = "0123456789ABCDEF";
        std::string out = "X'";
        for (unsigned char c : *v) {
            out += hex[c >> 4];
            out += hex[c & 15];
        }
        return out + "'";
    }
    return "'" + Normal(t, *v) + "'";
}

inline bool Same(const std::vector<Column>& cols, const Row& a, const Row& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].has_value() != b[i].has_value()) return false;
        if (a[i] && Normal(cols[i].type, *a[i]) != Normal(cols[i].type, *b[i])) return false;
    }
    return true;
}

inline std::string ShowRow(const std::vector<Column>& cols, const Row& r) {
    std::string out = "(";
    for (size_t i = 0; i < r.size(); ++i) out += (i ? ", " : "") + Show(cols[i].type, r[i]);
    return out + ")";
}

// A row's key: the key columns' values, in column order.
using Key = std::vector<Value>;

inline Key KeyOf(const std::vector<Column>& cols, const Row& r) {
    Key k;
    for (size_t i = 0; i < cols.size(); ++i)
        if (cols[i].key) k.push_back(r[i]);
    return k;
}

// The table as written: every row, named by its key.
struct Table {
    std::vector<Column> cols;
    std::map<Key, Row> rows;

    const Row* Find(const Key& k) const {
        auto it = rows.find(k);
        return it == rows.end() ? nullptr : &it->second;
    }
};

// Where a rowset starts after SQLFetchScroll, as ODBC's tables of cursor
// positions give it for a result of `n` rows and rowsets of `size` rows:
// 0 is before the start, n + 1 after the end; `data` is false for
// SQL_NO_DATA; `clipped` when a move back from past the first row was cut
// to the first rowset, which ODBC answers with 01S06. A rowset size set
// since the last fetch: `size` is the new one, `step` the last fetch's (0:
// the same), by which ODBC's NEXT alone moves; the others count by the new.
struct Landing {
    long start;
    bool data;
    bool clipped = false;
};

inline Landing Scroll(long cur, long n, long size, SQLSMALLINT dir, long off, long step = 0) {
    const Landing before{0, false}, after{n + 1, false};
    auto at = [&](long s) { return s < 1 ? Landing{1, n > 0} : s > n ? after : Landing{s, true}; };
    switch (dir) {
        case SQL_FETCH_NEXT:
            if (cur == 0) return at(1);
            if (cur > n) return after;
            return at(cur + (step > 0 ? step : size));
        case SQL_FETCH_PRIOR:
            if (cur == 0) return before;
            if (cur > n) return n == 0 ? before : at(std::max(1L, n - size + 1));
            if (cur == 1) return before;
            return cur - size < 1 ? Landing{1, true, true} : at(cur - size);
        case SQL_FETCH_FIRST:
            return n == 0 ? before : at(1);
        case SQL_FETCH_LAST:
            return n == 0 ? after : at(std::max(1L, n - size + 1));
        case SQL_FETCH_ABSOLUTE:
            if (off < 0) {
                if (-off <= n) return at(n + off + 1);
                if (-off > size) return before;
                return n == 0 ? before : at(1);
            }
            if (off == 0) return before;
            return off > n ? after : at(off);
        case SQL_FETCH_RELATIVE:
            if (cur == 0) return off > 0 ? (off > n ? after : at(off)) : before;
            if (cur > n) {
                if (off >= 0) return after;
                return Scroll(0, n, size, SQL_FETCH_ABSOLUTE, off);
            }
            if (cur + off < 1) return cur == 1 || -off > size ? before : Landing{1, true, true};
            if (cur + off > n) return after;
            return at(cur + off);
        default:
            return before;
    }
}

// A cursor that reads its rows as it scrolls (dynamic, or mixed beyond
// its keyset) has no row numbers: it stands before the start, after the
// end, or on a rowset named by its first and last rows' keys, and each
// move counts from there in the result as it is when the move is made.
struct Seek {
    enum Where { Before, On, After } where = Before;
    Key first, last;
};

// Where a rowset of `size` rows starts in `view` (the rows the cursor can
// reach now, in the query's order, which `less` gives) after a move from
// `s`: the next rowset follows the last row shown, whatever came or went
// before it; the others count from the first row shown (or the place it
// had).
template <typename Less>
Landing SeekTo(const std::vector<Key>& view, const Seek& s, long size, SQLSMALLINT dir, long off, Less less) {
    const long n = static_cast<long>(view.size());
    if (s.where != Seek::On || dir == SQL_FETCH_FIRST || dir == SQL_FETCH_LAST || dir == SQL_FETCH_ABSOLUTE)
        return Scroll(s.where == Seek::After ? n + 1 : 0, n, size, dir, off);
    long lo = 0, hi = 0;
    for (const Key& k : view) {
        lo += less(k, s.first) ? 1 : 0;
        hi += less(s.last, k) ? 0 : 1;
    }
    if (dir == SQL_FETCH_NEXT) return hi + 1 > n ? Landing{n + 1, false} : Landing{hi + 1, true};
    return Scroll(lo + 1, n, size, dir, off);
}

// What the cursor's connection was told the cursor types see
// (SQLGetInfo): another connection's changes, and its own.
struct Sensitivity {
    bool otherUpdates = false, otherDeletes = false, otherAdds = false;
    bool ownUpdates = false, ownDeletes = false, ownAdds = false;
};

// One slot of the result: the row a static cursor copied, or the key a
// keyset-driven cursor holds, with the values it may show there.
struct Slot {
    Key key;
    Row held;               // the values the cursor last showed or wrote
    std::vector<Row> alts;  // other values it may still show
    bool deletedByMe = false;
    bool changed = false;         // written by anyone since open: SQL_ROW_UPDATED allowed
    bool mayShowGone = false;     // another connection deleted it
    bool added = false;           // the cursor added it: SQL_ROW_ADDED allowed
    bool byOthers = false;        // another connection wrote it since open
    std::optional<Row> ownWrite;  // what the cursor last wrote there
};

// What a slot may show at a fetch: deleted, or one of the rows.
struct Allowed {
    std::vector<Row> rows;
    bool deleted = false;  // SQL_ROW_DELETED allowed
    bool mustBeDeleted = false;
    bool checkValues = true;  // false: a deleted row's buffers are not written
};

// The rows of a cursor as the model knows them, and the rules of its type:
// a static cursor shows its copy (and what its own writes changed), a
// keyset-driven one reads each key's row as it is now.
class Cursor {
  public:
    bool keyset = false;
    Sensitivity sens;
    std::vector<Slot> slots;
    std::vector<Slot> maybe;  // rows it added and may show after the others
    long start = 0;           // the rowset's first slot (1-based), 0 before the start
    // Whether a key still meets the query's condition. A keyset-driven
    // cursor reads its rows again through the query, so a row its own
    // update moved out of the condition is no row of the query any more.
    std::function<bool(const Key&)> inQuery;

    Cursor(bool isKeyset, const Sensitivity& s, const Table& t, const std::vector<Key>& order)
        : keyset(isKeyset), sens(s) {
        for (const Key& k : order) slots.push_back(Slot{k, *t.Find(k), {}, false, false, false});
    }
    long Size() const { return static_cast<long>(slots.size()); }

    Allowed May(const Table& t, const Slot& s) const {
        Allowed a;
        if (s.deletedByMe) {
            a.deleted = true;
            // A static cursor still shows the values it holds (and, not
            // promising to see its own deletions, may show the row as
            // before); a keyset one writes none.
            a.mustBeDeleted = keyset || sens.ownDeletes;
            if (keyset) a.checkValues = false;
            a.rows.push_back(s.held);
            a.rows.insert(a.rows.end(), s.alts.begin(), s.alts.end());
            return a;
        }
        const Row* now = t.Find(s.key);
        if (keyset) {
            // A key it cannot read any more shows as deleted: the row keeps
            // its place, with or without the claim of seeing deletions.
            if (now == nullptr) {
                a.deleted = a.mustBeDeleted = true;
                a.checkValues = false;
                return a;
            }
            if (inQuery && !inQuery(s.key)) {
                a.deleted = true;
                a.checkValues = false;
            }
            a.rows.push_back(*now);
            if (!sens.otherUpdates) {
                a.rows.push_back(s.held);
                a.rows.insert(a.rows.end(), s.alts.begin(), s.alts.end());
            }
            return a;
        }
        a.rows.push_back(s.held);
        a.rows.insert(a.rows.end(), s.alts.begin(), s.alts.end());
        if (s.mayShowGone) {
            a.deleted = true;
            a.checkValues = false;
        }
        return a;
    }
};

// seeded draws
class Rand {
  public:
    explicit Rand(uint64_t seed) : g_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(g_); }
    bool Chance(int percent) { return Int(1, 100) <= percent; }
    template <typename T>
    const T& Pick(const std::vector<T>& v) {
        return v[static_cast<size_t>(Int(0, static_cast<int>(v.size()) - 1))];
    }

  private:
    std::mt19937_64 g_;
};

}  // namespace cursor_model
