"""pyodbc writes text whose length, not a NUL, says where it ends: every
value goes in whole (execute, and executemany with fast_executemany off and
on). A second connection finds each row by the value itself, reads its
length and reads it back exactly, NULs inside included, as 8-bit and as wide
text.

Usage: pyodbc_exact.py <driver library> <stand-in JDBC archive directory>

Exits 77 (skipped) when the driver lacks an operation pyodbc needs (IM001),
0 on success, 1 on a wrong value.
"""
import sys

from pyodbc_run import run

VALUES = ["A\x00B", "\x00", "x\U0001F600\x00y", "tail\x00", "Gr\u00fc\u00dfe"]


def main(pyodbc):
    cn = pyodbc.connect("DSN=testdsn", autocommit=True)
    cur = cn.cursor()
    cur.execute("CREATE TABLE t (id INTEGER, v VARCHAR(20))")
    expected = []
    for i, v in enumerate(VALUES):
        cur.execute("INSERT INTO t VALUES (?, ?)", i, v)
        expected.append((i, v))
    for base, fast in ((100, False), (200, True)):
        cur.fast_executemany = fast
        rows = [(base + i, v) for i, v in enumerate(VALUES)]
        cur.executemany("INSERT INTO t VALUES (?, ?)", rows)
        expected.extend(rows)
    failed = 0
    for ctype, encoding in ((pyodbc.SQL_CHAR, "utf-8"), (pyodbc.SQL_WCHAR, "utf-16le")):
        other = pyodbc.connect("DSN=testdsn", autocommit=True)
        for kind in (pyodbc.SQL_CHAR, pyodbc.SQL_WCHAR):
            other.setdecoding(kind, encoding=encoding, ctype=ctype)
        oc = other.cursor()
        for i, v in expected:
            units = len(v.encode("utf-16-le")) // 2
            length = oc.execute("SELECT LENGTH(v) FROM t WHERE id = ?", i).fetchval()
            found = oc.execute("SELECT COUNT(*) FROM t WHERE id = ? AND v = ?", i, v).fetchval()
            text = oc.execute("SELECT v FROM t WHERE id = ?", i).fetchval()
            if (length, found, text) != (units, 1, v):
                failed += 1
                print("C type %d, row %d: read %r, expected %r" % (ctype, i, (length, found, text), (units, 1, v)))
        other.close()
    cn.close()
    if failed:
        return 1
    print("ok: %d values stored and read back exactly in both C types" % len(expected))
    return 0


if __name__ == "__main__":
    sys.exit(run("tarvex-pyodbc-exact-", main))
