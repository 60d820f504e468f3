"""pyodbc shares one connection between threads and keeps Ctrl-C.

Usage: pyodbc_threads.py <driver library> <stand-in JDBC archive directory>

Sixteen threads each open, execute, fetch and close their own cursors on one
connection (the Driver Manager's default threading); every row must carry
the thread's own value, and no call may fail or hang. After the driver has
started its Java VM (with JVM options that do not ask for -Xrs), SIGINT must
still reach Python as KeyboardInterrupt. Exits 0 on success, 1 on a failure,
2 on a hang, 77 (skipped) when pyodbc is missing.
"""
import os
import shutil
import signal
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
from pyodbc_dsn import configure, with_test_jvm_opts  # noqa: E402

THREADS, CYCLES = 16, 200


def main():
    lib, zqlibs = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="tarvex-pyodbc-threads-")
    try:
        configure(lib, zqlibs, work)
        os.environ["QRX_JVM_OPTS"] = with_test_jvm_opts(
            "-Dderby.system.home=%s -Dderby.stream.error.file=%s/derby.log" % (work, work))
        try:
            import pyodbc
        except ImportError:
            print("skipped: no pyodbc")
            return 77
        cn = pyodbc.connect("DSN=testdsn", autocommit=True)
        failures = []

        def worker(t):
            try:
                for i in range(CYCLES):
                    cur = cn.cursor()
                    value = t * 100000 + i
                    row = cur.execute("VALUES CAST(? AS INTEGER)", value).fetchone()
                    if row[0] != value:
                        failures.append("thread %d read %r for %d" % (t, row[0], value))
                        return
                    cur.close()
            except Exception as e:  # noqa: BLE001 - any failure is the finding
                failures.append("thread %d: %r" % (t, e))

        threads = [threading.Thread(target=worker, args=(t,), daemon=True) for t in range(THREADS)]
        for th in threads:
            th.start()
        for th in threads:
            th.join(240)
            if th.is_alive():
                print("hang: a thread is still running after 240 s")
                sys.stdout.flush()
                os._exit(2)
        if failures:
            print("\n".join(failures[:5]))
            return 1

        try:
            os.kill(os.getpid(), signal.SIGINT)
            for _ in range(100):
                threading.Event().wait(0.01)
            print("SIGINT did not reach Python")
            return 1
        except KeyboardInterrupt:
            pass
        cn.close()
        print("ok: %d threads x %d cycles, SIGINT kept" % (THREADS, CYCLES))
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
