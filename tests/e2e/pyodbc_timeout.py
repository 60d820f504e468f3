"""pyodbc's time-outs through the driver.

Usage: pyodbc_timeout.py <driver library> <stand-in JDBC archive directory>

pyodbc.connect(..., timeout=n) sets SQL_ATTR_LOGIN_TIMEOUT: a connect to a
port whose listener never answers must fail with HYT00, and the next connect
must work. Setting Connection.timeout makes pyodbc set
SQL_ATTR_CONNECTION_TIMEOUT on the connection and SQL_ATTR_QUERY_TIMEOUT on
every cursor. Derby offers no network time-out, so the driver keeps the
value with a warning; the setting must be taken and a long query must end
with HYT00 near the time-out.
Exits 0 on success, 1 on a failure (2 when a connect outlives its bound).
"""
import os
import shutil
import socket
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
from pyodbc_dsn import configure  # noqa: E402
from time_budget import seconds  # noqa: E402

LONG_QUERY = ("SELECT COUNT(*) FROM SYS.SYSCOLUMNS A, SYS.SYSCOLUMNS B, SYS.SYSCOLUMNS C, "
              "SYS.SYSCOLUMNS D")


def login_timeout(pyodbc):
    """A connect with timeout=3 to a listener that never answers."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    port = listener.getsockname()[1]
    # A hang must not block the run: the process ends itself.
    timer = threading.Timer(seconds(90), lambda: os._exit(2))
    timer.daemon = True
    timer.start()
    try:
        pyodbc.connect("DSN=testdsn;UID=app;PWD=app;URL={serverName=127.0.0.1;portNumber=%d;"
                       "databaseName=netdb}" % port, timeout=3)
        print("the connect to a listener that never answers succeeded")
        return 1
    except pyodbc.Error as e:
        if e.args[0] != "HYT00" or ("127.0.0.1:%d" % port) not in str(e):
            print("expected HYT00 naming the server, got %s" % e)
            return 1
    finally:
        timer.cancel()
        listener.close()
    return 0


def main():
    lib, zqlibs = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="tarvex-pyodbc-")
    try:
        configure(lib, zqlibs, work)
        import pyodbc
        if login_timeout(pyodbc) != 0:
            return 1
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
            if e.args[0] != "HYT00" or took > seconds(60):
                print("expected HYT00 within %d s, got %s after %.1f s" % (seconds(60), e, took))
                return 1
        if cn.cursor().execute("VALUES 1").fetchone()[0] != 1:
            print("the connection is not usable after the time-out")
            return 1
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
