"""pyodbc's catalog calls through the Driver Manager against Derby.

Usage: catalog_pyodbc.py DRIVER_LIBRARY ZQLIBS_DIR
Builds a private unixODBC configuration and a Derby data source in a
temporary directory, creates a small schema and checks what cursor.tables(),
columns(), primaryKeys(), foreignKeys(), statistics(), procedures() and
getTypeInfo() return.
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fixtures"))
from pyodbc_dsn import configure  # noqa: E402

lib, zqlibs = sys.argv[1], sys.argv[2]
work = tempfile.mkdtemp(prefix="tarvex-pyodbc-")
try:
    configure(lib, zqlibs, work)
    import pyodbc

    cn = pyodbc.connect("DSN=testdsn;UID=app", autocommit=True)
    cur = cn.cursor()
    for sql in [
        "CREATE SCHEMA CAT",
        "CREATE TABLE CAT.DEPT (ID INT NOT NULL PRIMARY KEY, NAME VARCHAR(40), CODE CHAR(4) NOT NULL)",
        "CREATE UNIQUE INDEX CAT.DEPT_CODE ON CAT.DEPT(CODE)",
        "CREATE TABLE CAT.EMP (ID INT NOT NULL PRIMARY KEY, DEPT_ID INT, NAME VARCHAR(30), "
        "CONSTRAINT EMP_DEPT_FK FOREIGN KEY (DEPT_ID) REFERENCES CAT.DEPT(ID))",
        "CREATE VIEW CAT.EMP_VIEW AS SELECT ID, NAME FROM CAT.EMP",
        "CREATE PROCEDURE CAT.ADD_ONE(IN A INT, OUT C INT) LANGUAGE JAVA PARAMETER STYLE JAVA "
        "EXTERNAL NAME 'kestrane.fixtures.AgentProcs.inOut'",
    ]:
        cur.execute(sql)

    failures = []

    def check(what, got, want):
        if got != want:
            failures.append("%s: got %r, want %r" % (what, got, want))

    rows = cur.tables(schema="CAT").fetchall()
    check("tables", sorted((r.table_name, r.table_type) for r in rows),
          [("DEPT", "TABLE"), ("EMP", "TABLE"), ("EMP_VIEW", "VIEW")])
    # Derby has no catalogs: None, never "", so a name built from the parts is SQL.
    check("table catalogs", {r.table_cat for r in rows}, {None})
    check("tables description", [d[0].upper() for d in cur.tables(schema="CAT").description],
          ["TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "TABLE_TYPE", "REMARKS"])
    rows = cur.tables(schema="CAT", tableType="VIEW").fetchall()
    check("views", [r.table_name for r in rows], ["EMP_VIEW"])

    rows = cur.columns(table="EMP", schema="CAT").fetchall()
    check("columns", [(r.column_name, r.data_type, r.type_name, r.ordinal_position) for r in rows],
          [("ID", 4, "INTEGER", 1), ("DEPT_ID", 4, "INTEGER", 2), ("NAME", 12, "VARCHAR", 3)])
    check("column size", rows[2].column_size, 30)

    rows = cur.primaryKeys("EMP", schema="CAT").fetchall()
    check("primary keys", [(r.column_name, r.key_seq) for r in rows], [("ID", 1)])

    rows = cur.foreignKeys(table="DEPT", schema="CAT").fetchall()
    check("foreign keys", [(r.pktable_name, r.pkcolumn_name, r.fktable_name, r.fkcolumn_name, r.fk_name)
                           for r in rows], [("DEPT", "ID", "EMP", "DEPT_ID", "EMP_DEPT_FK")])

    rows = cur.statistics("DEPT", schema="CAT", unique=True).fetchall()
    names = [r.index_name for r in rows if r.index_name]
    check("unique index", "DEPT_CODE" in names, True)

    rows = cur.procedures(schema="CAT").fetchall()
    check("procedures", [r.procedure_name for r in rows], ["ADD_ONE"])

    rows = cur.getTypeInfo(pyodbc.SQL_TYPE_DATE).fetchall()
    # pyodbc is an ODBC 3 application: the ODBC 3 code, as its description says.
    check("type info", [(r.type_name, r.data_type, r.sql_data_type, r.sql_datetime_sub) for r in rows],
          [("DATE", 91, 9, 1)])
    rows = cur.getTypeInfo().fetchall()
    check("type info INTEGER", [r.data_type for r in rows if r.type_name == "INTEGER"], [4])

    cn.close()
    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print("ok")
finally:
    shutil.rmtree(work, ignore_errors=True)
