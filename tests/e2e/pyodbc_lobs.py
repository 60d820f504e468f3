"""pyodbc, a client no one here wrote, reads CLOBs longer than its buffer.

Usage: pyodbc_lobs.py <driver library> <stand-in JDBC archive directory>

pyodbc reads a long value with SQLGetData in buffers of a few KB and takes
every cut piece to fill its buffer but for the terminator, so a piece that
stops short puts the terminator and stale bytes into the value. The CLOBs
hold characters of two, three and four UTF-8 bytes (the last a surrogate
pair in UTF-16) at every offset from a buffer's end; each is read back by a
second connection as 8-bit and as wide text. Exits 77 when pyodbc is missing
or the driver lacks an operation it needs, 1 on a wrong value.
"""
import sys

from pyodbc_run import run

VALUES = [
    "\U0001F600" * 3000,
    "a" + "\u00e9" * 1000,
    "ab" + "\u20ac" * 2000,
    # Runs of ASCII of every length up to a few buffers, each ended by a
    # character of another length: pieces end at every offset within one.
    "".join("x" * (i % 37) + ("\u00e9", "\u20ac", "\U0001F600")[i % 3] for i in range(3000)),
]


def main(pyodbc):
    cn = pyodbc.connect("DSN=testdsn", autocommit=True)
    cur = cn.cursor()
    cur.execute("CREATE TABLE lobs (id INTEGER, cl CLOB(1M))")
    for i, v in enumerate(VALUES):
        cur.execute("INSERT INTO lobs VALUES (?, ?)", i, v)
    failed = 0
    for ctype, encoding in ((pyodbc.SQL_CHAR, "utf-8"), (pyodbc.SQL_WCHAR, "utf-16le")):
        reader = pyodbc.connect("DSN=testdsn", autocommit=True)
        # Both column kinds (a CLOB is wide text through the Unicode
        # library) are read in this C type.
        for kind in (pyodbc.SQL_CHAR, pyodbc.SQL_WCHAR):
            reader.setdecoding(kind, encoding=encoding, ctype=ctype)
        cur = reader.cursor().execute("SELECT id, cl FROM lobs ORDER BY id")
        for i, want in enumerate(VALUES):
            try:
                _, got = cur.fetchone()
            except UnicodeDecodeError as e:
                # Stale bytes in the value that are not text at all.
                failed += 1
                print("C type %d, value %d: not text: %s" % (ctype, i, e))
                continue
            if got != want:
                failed += 1
                at = next((k for k, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
                print("C type %d, value %d: %d characters read, %d written, first difference at %d: %r"
                      % (ctype, i, len(got), len(want), at, got[at:at + 4]))
        reader.close()
    cn.close()
    if failed:
        return 1
    print("ok: %d CLOBs read back whole in both C types" % len(VALUES))
    return 0


if __name__ == "__main__":
    sys.exit(run("tarvex-pyodbc-", main))
