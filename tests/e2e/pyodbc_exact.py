"""pyodbc writes text whose length, not a NUL, says where it ends: every
value goes in whole (execute, and executemany with fast_executemany off and
on). A second connection finds each row by the value itself and reads its
length; values without a NUL it reads back exactly (a value read out still
stops at its first NUL).

Usage: pyodbc_exact.py <driver library> <stand-in JDBC archive directory>

Exits 77 (skipped) when the driver lacks an operation pyodbc needs (IM001),
0 on success, 1 on a wrong value.
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
from pyodbc_dsn import configure  # noqa: E402

VALUES = ["A\x00B", "\x00", "x\U0001F600\x00y", "tail\x00", "Gr\u00fc\u00dfe"]


def main():
    lib, zqlibs = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="tarvex-pyodbc-exact-")
    try:
        configure(lib, zqlibs, work)
        import pyodbc
        try:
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
            other = pyodbc.connect("DSN=testdsn", autocommit=True)
            oc = other.cursor()
            got, want = [], []
            for i, v in expected:
                units = len(v.encode("utf-16-le")) // 2
                length = oc.execute("SELECT LENGTH(v) FROM t WHERE id = ?", i).fetchval()
                found = oc.execute("SELECT COUNT(*) FROM t WHERE id = ? AND v = ?", i, v).fetchval()
                text = oc.execute("SELECT v FROM t WHERE id = ?", i).fetchval() if "\x00" not in v else v
                got.append((i, length, found, text))
                want.append((i, units, 1, v))
        except pyodbc.Error as e:
            if "IM001" in str(e):
                print("skipped: the driver lacks an operation pyodbc uses: %s" % e)
                return 77
            raise
        if got != want:
            for g, w in zip(got, want):
                if g != w:
                    print("read:     %r\nexpected: %r" % (g, w))
            return 1
        print("ok: %d values stored exactly" % len(got))
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
