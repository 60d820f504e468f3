"""pyodbc's Connection.timeout through the driver.

Usage: pyodbc_timeout.py <driver library> <stand-in JDBC archive directory>

Setting Connection.timeout makes pyodbc set SQL_ATTR_CONNECTION_TIMEOUT on
the connection and SQL_ATTR_QUERY_TIMEOUT on every cursor. Derby offers no
network time-out, so the driver keeps the value with a warning; the setting
must be taken and a long query must end with HYT00 near the time-out.
Exits 0 on success, 1 on a failure.
"""
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
from pyodbc_dsn import configure  # noqa: E402

LONG_QUERY = ("SELECT COUNT(*) FROM SYS.SYSCOLUMNS A, SYS.SYSCOLUMNS B, SYS.SYSCOLUMNS C, "
              "SYS.SYSCOLUMNS D")


def main():
    lib, zqlibs = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="tarvex-pyodbc-")
    try:
        configure(lib, zqlibs, work)
        import pyodbc
        cn = pyodbc.connect("DSN=testdsn", autocommit=True)
        cn.timeout = 2
        if cn.timeout != 2:
            print("timeout not kept: %r" % cn.timeout)
            return 1
        started = time.monotonic()
        try:
            cn.cursor().execute(LONG_QUERY).fetchone()
            print("the query was not timed out")
            return 1
        except pyodbc.Error as e:
            took = time.monotonic() - started
            if e.args[0] != "HYT00" or took > 60:
                print("expected HYT00 within 60 s, got %s after %.1f s" % (e, took))
                return 1
        if cn.cursor().execute("VALUES 1").fetchone()[0] != 1:
            print("the connection is not usable after the time-out")
            return 1
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
