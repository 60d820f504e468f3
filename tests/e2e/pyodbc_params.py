"""pyodbc, a client no one here wrote, writes rows through the driver with
parameters: execute, and executemany with fast_executemany off (one execute
per row) and on (parameter arrays).

Usage: pyodbc_params.py <driver library> <stand-in JDBC archive directory>

Exits 77 (skipped) when the driver lacks an operation pyodbc needs (IM001),
0 on success, 1 on a wrong value.
"""
import datetime
import decimal
import sys

from pyodbc_run import run


def rows_for(base):
    return [
        (base + 1, 9000000000 + base, decimal.Decimal("1234.567"), 0.25, "Gr\u00fc\u00dfe \u20ac %d" % base,
         b"\x00\xff\x7f", datetime.date(2024, 2, 29), datetime.time(23, 59, 58),
         datetime.datetime(2024, 2, 29, 23, 59, 58, 500000)),
        (base + 2, -5, decimal.Decimal("-0.001"), -1.5e10, "plain", b"", datetime.date(1999, 12, 31),
         datetime.time(0, 0, 0), datetime.datetime(2000, 1, 1, 0, 0, 0)),
        (base + 3, None, None, None, None, None, None, None, None),
    ]


def main(pyodbc):
    insert = "INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"
    cn = pyodbc.connect("DSN=testdsn", autocommit=True)
    cur = cn.cursor()
    cur.execute("CREATE TABLE t (id INTEGER, big BIGINT, amount DECIMAL(12,3), ratio DOUBLE, "
                "name VARCHAR(40), raw VARCHAR(8) FOR BIT DATA, dday DATE, ttime TIME, ts TIMESTAMP)")
    expected = []
    cur.execute(insert, *rows_for(0)[0])
    expected.append(rows_for(0)[0])
    for base, fast in ((10, False), (20, True)):
        cur.fast_executemany = fast
        cur.executemany(insert, rows_for(base))
        expected.extend(rows_for(base))
    rows = [tuple(r) for r in cur.execute("SELECT * FROM t ORDER BY id").fetchall()]
    # A parameter in a WHERE clause finds its row.
    found = cur.execute("SELECT id FROM t WHERE name = ? AND big = ?", "plain", -5).fetchall()
    if rows != expected:
        for got, want in zip(rows, expected):
            if got != want:
                print("read:     %r\nexpected: %r" % (got, want))
        print("rows read %d, expected %d" % (len(rows), len(expected)))
        return 1
    if sorted(r[0] for r in found) != [12, 22]:
        print("WHERE with parameters found %r" % (found,))
        return 1
    print("ok: %d rows" % len(rows))
    return 0


if __name__ == "__main__":
    sys.exit(run("tarvex-pyodbc-params-", main))
