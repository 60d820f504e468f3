// The initial-SQL file of a new connection, run through one JDBC statement.
#include "drv_jdbc/agent_conn.h"
#include "drv_jdbc/initsql.h"
#include "drv_jdbc/jdbc_conn_wrappers.h"
#include "drv_jdbc/jdbc_stmt_wrappers.h"

namespace {

struct Runner {
    JdbcConn* conn;
    jobject connection;
    jobject statement = nullptr;
};

Status Open(void* ctx) {
    auto* r = static_cast<Runner*>(ctx);
    return jcon_createStatementObj(r->conn, r->connection, &r->statement);
}

Status Execute(void* ctx, const char* sql) {
    auto* r = static_cast<Runner*>(ctx);
    uint8_t isResultSet = 0;
    return jstm_executeObj(r->conn, r->statement, sql, &isResultSet);
}

void Close(void* ctx) {
    auto* r = static_cast<Runner*>(ctx);
    (void)jstm_closeObj(r->conn, r->statement);
    if (r->statement != nullptr) r->conn->jenv->DeleteLocalRef(r->statement);
    r->statement = nullptr;
}

}  // namespace

void RunConnInitialSql(JdbcConn* conn, jobject connection) {
    Runner r{conn, connection};
    InitSqlRunner runner;
    runner.context = &r;
    runner.open = Open;
    runner.execute = Execute;
    runner.close = Close;
    (void)runInitialSql(conn->options.initSql, runner);
    // A failed statement of the file never fails the connect.
    errClear(&conn->errors);
}
