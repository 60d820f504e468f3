// What a connect tells about the parts of its request it did not take:
// connection-string segments that name no keyword (01S00, each named, the
// connect still made), a URL value cut off at an unbraced ';', and
// SQL_ATTR_CONNECTION_TIMEOUT, which Derby's JDBC drivers cannot apply (kept,
// with 01S02). Attributes the driver cannot take answer HYC00.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures/derby_dsn.h"
#include "fixtures/derby_server.h"
#include "fixtures/odbc_session.h"

namespace {

using fixture::Diag;
using fixture::Session;

int CountOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class ConnectWarnings : public ::testing::TestWithParam<const char*> {};

TEST_P(ConnectWarnings, UnknownKeywordsAreNamedAndTheConnectGoesOn) {
    fixture::DerbyDsn dsn(GetParam());
    struct Case {
        std::string in;
        SQLRETURN rc;
        int warnings;                    // 01S00 records
        std::vector<std::string> named;  // in those records
        const char* hidden;              // in no record
    };
    const Case cases[] = {
        {"DSN=testdsn;Colour=blue;verbose;;", SQL_SUCCESS_WITH_INFO, 2, {"[Colour]", "[verbose]"}, nullptr},
        // Keywords unixODBC passes on are not the application's mistake.
        {"DSN=testdsn;DMStmtAttr={};UID=app", SQL_SUCCESS, 0, {}, nullptr},
        // A URL value without braces ends at its first ';': what follows is named, with the remedy.
        {"DSN=testdsn;URL=databaseName=" + dsn.dir + "/other;createDatabase=create",
         SQL_ERROR,
         1,
         {"[createDatabase]", "URL={"},
         nullptr},
        // The rest of an unbraced password is never shown.
        {"DSN=testdsn;UID=app;PWD=ab;cd=ef", SQL_SUCCESS_WITH_INFO, 1, {"after the PWD value"}, "cd"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.in);
        Session s;
        EXPECT_EQ(s.Connect(k.in), k.rc);
        const std::string records = fixture::AllRecords(SQL_HANDLE_DBC, s.dbc);
        EXPECT_EQ(CountOf(records, "01S00"), k.warnings) << records;
        for (const std::string& name : k.named) EXPECT_NE(records.find(name), std::string::npos) << records;
        if (k.hidden != nullptr) {
            EXPECT_EQ(records.find(k.hidden), std::string::npos) << records;
        }
        if (k.rc == SQL_ERROR) {
            EXPECT_EQ(records.substr(0, 5), "XJ004") << "the database's own cause first:\n" << records;
        } else {
            EXPECT_TRUE(SQL_SUCCEEDED(s.Exec("VALUES 1")));
        }
    }

    // The output string of a DRIVER= connect names only keywords of its own:
    // connecting with it again gives no warning.
    std::string driverName =
        std::string("DRIVER=Tarvex;URL={databaseName=") + dsn.db + ";createDatabase=create}";
    SQLCHAR out[2048] = "";
    SQLSMALLINT len = 0;
    {
        Session s;
        ASSERT_EQ(SQLDriverConnect(s.dbc, nullptr, (SQLCHAR*)driverName.c_str(), SQL_NTS, out, sizeof out,
                                   &len, SQL_DRIVER_NOPROMPT),
                  SQL_SUCCESS)
            << Diag(SQL_HANDLE_DBC, s.dbc);
    }
    Session again;
    EXPECT_EQ(again.Connect(reinterpret_cast<char*>(out)), SQL_SUCCESS)
        << reinterpret_cast<char*>(out) << "\n"
        << fixture::AllRecords(SQL_HANDLE_DBC, again.dbc);
}

// pyodbc's Connection.timeout sets SQL_ATTR_CONNECTION_TIMEOUT. Derby offers
// no network time-out, embedded or over the network client: the value is
// kept, with 01S02, before and after the connect.
void ConnectionTimeoutKept(const std::string& connect) {
    Session s;
    EXPECT_EQ(SQLSetConnectAttr(s.dbc, SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(7), 0),
              SQL_SUCCESS)
        << Diag(SQL_HANDLE_DBC, s.dbc);
    EXPECT_EQ(s.Connect(connect), SQL_SUCCESS_WITH_INFO);
    std::string records = fixture::AllRecords(SQL_HANDLE_DBC, s.dbc);
    EXPECT_EQ(records.substr(0, 5), "01S02") << records;
    EXPECT_NE(records.find("SQL_ATTR_CONNECTION_TIMEOUT (7 s) is kept but not applied"), std::string::npos)
        << records;

    EXPECT_EQ(SQLSetConnectAttr(s.dbc, SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(30), 0),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(fixture::State(SQL_HANDLE_DBC, s.dbc), "01S02");
    SQLUINTEGER seconds = 0;
    EXPECT_EQ(SQLGetConnectAttr(s.dbc, SQL_ATTR_CONNECTION_TIMEOUT, &seconds, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(seconds, 30u);

    // An attribute the driver cannot take: HYC00, not the Driver Manager's IM001.
    EXPECT_EQ(SQLSetConnectAttr(s.dbc, SQL_ATTR_METADATA_ID, reinterpret_cast<SQLPOINTER>(SQL_TRUE), 0),
              SQL_ERROR);
    EXPECT_EQ(fixture::State(SQL_HANDLE_DBC, s.dbc), "HYC00");
    EXPECT_TRUE(SQL_SUCCEEDED(s.Exec("VALUES 1")));
}

TEST_P(ConnectWarnings, ConnectionTimeoutIsKeptWhereTheJdbcDriverCannotApplyIt) {
    fixture::DerbyDsn dsn(GetParam());
    ConnectionTimeoutKept("DSN=testdsn");
    fixture::DerbyServer server(dsn.dir, TV_JAVA, "/usr/share/java/derbynet.jar");
    ASSERT_TRUE(server.up()) << "Derby network server did not start";
    ConnectionTimeoutKept("DSN=testdsn;UID=app;PWD=app;URL={serverName=127.0.0.1;portNumber=" +
                          std::to_string(server.port()) + ";databaseName=netdb;createDatabase=create}");
}

// Derby opens a database it cannot write read-only without a word (a
// folder the user cannot write; here, as the tests may run as root, a
// database inside an archive): the connect says so, and a change fails.
TEST_P(ConnectWarnings, DatabaseOpenedReadOnlySaysSo) {
    fixture::DerbyDsn dsn(GetParam());
    {
        Session s;
        ASSERT_EQ(s.Connect("DSN=testdsn"), SQL_SUCCESS) << fixture::AllRecords(SQL_HANDLE_DBC, s.dbc);
        ASSERT_TRUE(SQL_SUCCEEDED(s.Exec("CREATE TABLE kept(id INT)")));
        ASSERT_TRUE(SQL_SUCCEEDED(s.Exec("INSERT INTO kept VALUES (7)")));
    }
    {
        // Derby reads an archived database only after a clean shutdown.
        Session s;
        EXPECT_EQ(
            s.Connect("DSN=testdsn;URL={databaseName=" + dsn.db + ";connectionAttributes=shutdown=true}"),
            SQL_ERROR);
    }
    const std::string jar = dsn.dir + "/db.jar";
    const std::string zip =
        "cd '" + dsn.dir +
        "' && python3 -c \"import shutil; shutil.make_archive('db', 'zip', '.', 'db')\" && mv db.zip db.jar";
    ASSERT_EQ(system(zip.c_str()), 0);

    Session s;
    ASSERT_EQ(s.Connect("DSN=testdsn;URL={databaseName=jar:(" + jar + ")db}"), SQL_SUCCESS_WITH_INFO);
    const std::string records = fixture::AllRecords(SQL_HANDLE_DBC, s.dbc);
    EXPECT_EQ(records.substr(0, 5), "01000") << records;
    EXPECT_NE(records.find("was opened read-only"), std::string::npos) << records;
    EXPECT_NE(records.find("inside an archive"), std::string::npos) << records;
    EXPECT_TRUE(SQL_SUCCEEDED(s.Exec("SELECT id FROM kept")));
    // The writes it refuses say so again, with the reason: an application
    // that shows no warnings sees only these.
    for (const char* write : {"INSERT INTO kept VALUES (8)", "CREATE TABLE other(id INT)"}) {
        SCOPED_TRACE(write);
        SQLHSTMT st = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &st), SQL_SUCCESS);
        EXPECT_EQ(SQLExecDirect(st, (SQLCHAR*)write, SQL_NTS), SQL_ERROR);
        std::string state;
        const std::string said = fixture::Diag(SQL_HANDLE_STMT, st, &state);
        EXPECT_EQ(state.substr(0, 4), "2550") << said;
        EXPECT_NE(said.find("was opened read-only: it is inside an archive"), std::string::npos) << said;
        SQLFreeHandle(SQL_HANDLE_STMT, st);
    }
}

INSTANTIATE_TEST_SUITE_P(BothLibraries, ConnectWarnings, ::testing::Values(TARVEXU_LIB, TARVEX_LIB),
                         [](const auto& info) { return fixture::LibraryName(info.param); });

}  // namespace
