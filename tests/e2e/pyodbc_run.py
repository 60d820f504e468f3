"""What the pyodbc client scripts beside this file share.

run(prefix, body) reads the script's arguments (the driver library and the
stand-in JDBC archive directory), makes a private unixODBC configuration and
an embedded Derby database in a new temporary directory named from `prefix`
(the data source "testdsn"), imports pyodbc and returns body(pyodbc), the
script's exit code: 0 on success, 1 on a wrong value. It returns 77
(skipped) when pyodbc is missing or the driver lacks an operation pyodbc
uses (IM001), and removes the directory whatever happened.
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
from pyodbc_dsn import configure  # noqa: E402


def run(prefix, body):
    lib, zqlibs = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix=prefix)
    try:
        configure(lib, zqlibs, work)
        try:
            import pyodbc
        except ImportError:
            print("skipped: pyodbc is not installed")
            return 77
        try:
            return body(pyodbc)
        except pyodbc.Error as e:
            if "IM001" in str(e):
                print("skipped: the driver lacks an operation pyodbc uses: %s" % e)
                return 77
            raise
    finally:
        shutil.rmtree(work, ignore_errors=True)
