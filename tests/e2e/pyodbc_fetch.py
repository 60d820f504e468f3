"""pyodbc, a client no one here wrote, reads rows through the driver.

Usage: pyodbc_fetch.py <driver library> <stand-in JDBC archive directory>

Makes a private unixODBC configuration and an embedded Derby database in a
temporary directory, creates a table of the common types, and checks the
values pyodbc reads back. Exits 77 (skipped) when the driver lacks an
operation pyodbc needs (IM001), 0 on success, 1 on a wrong value.
"""
import datetime
import decimal
import sys

from pyodbc_run import run


def main(pyodbc):
    cn = pyodbc.connect("DSN=testdsn", autocommit=True)
    cur = cn.cursor()
    cur.execute("CREATE TABLE t (id INTEGER, big BIGINT, amount DECIMAL(12,3), ratio DOUBLE, "
                "name VARCHAR(40), raw VARCHAR(8) FOR BIT DATA, dday DATE, ttime TIME, ts TIMESTAMP)")
    cur.execute("INSERT INTO t VALUES (1, 9000000000, 1234.567, 0.25, 'Gr\u00fc\u00dfe \u20ac', "
                "X'00FF7F', '2024-02-29', '23:59:58', '2024-02-29 23:59:58.5'), "
                "(2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)")
    rows = [tuple(r) for r in cur.execute("SELECT * FROM t ORDER BY id").fetchall()]
    expected = [
        (1, 9000000000, decimal.Decimal("1234.567"), 0.25, "Gr\u00fc\u00dfe \u20ac", b"\x00\xff\x7f",
         datetime.date(2024, 2, 29), datetime.time(23, 59, 58),
         datetime.datetime(2024, 2, 29, 23, 59, 58, 500000)),
        (2, None, None, None, None, None, None, None, None),
    ]
    if rows != expected:
        print("read:     %r\nexpected: %r" % (rows, expected))
        return 1
    print("ok: %d rows" % len(rows))
    return 0


if __name__ == "__main__":
    sys.exit(run("tarvex-pyodbc-", main))
