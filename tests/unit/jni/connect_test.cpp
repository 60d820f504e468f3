// JDBC connections through the stand-in DB2 data sources over Derby (embedded
// and network server), the Driver way, the Connection wrappers, and Derby's
// errors arriving as agent diagnostics.
#include <memory>

#include "fixtures/derby_server.h"
#include "jbridge_support.h"

using namespace jbtest;

namespace {

// Every test here gets a fresh temporary directory for its databases, an open agent environment, a
// connection record and a local-reference frame. TearDown releases them in reverse order. The JVM
// option passed to Configure shortens Derby's lock wait, so LockTimeoutArrivesAsItsOwnState fails
// quickly instead of blocking.
class Derby : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = MakeTempDir();
        Configure(dir_, "-Dderby.locks.waitTimeout=1");
        ASSERT_EQ(DRV_EnvOpen(nullptr, &h_), Status::Ok);
        c_ = NewConn(h_);
        env_ = c_->jenv;
        // The frame holds up to 256 local references made during the test, and popping it frees
        // them all at once. frame_ records whether the push succeeded, so TearDown pops only a
        // frame that exists.
        frame_ = env_->PushLocalFrame(256) == 0;
    }
    void TearDown() override {
        // The frame is popped while env_, taken from the connection record, is still in hand,
        // before the connection record and then the environment are released.
        if (frame_) env_->PopLocalFrame(nullptr);
        jconn_free(c_);
        EXPECT_EQ(DRV_EnvClose(h_), Status::Ok);
    }
    // Connects through _getConnection with the fixture's class list and a semicolon-separated
    // property text. On failure it prints the first diagnostic's state and message. The returned
    // object is a local reference that callers wrap in LocalRef.
    jobject Connect(const std::string& props, const char* user = nullptr, const char* password = nullptr) {
        jobject conn = nullptr;
        char* xaClass = nullptr;
        Status st = _getConnection(c_, &conn, kClassList, props.c_str(), user, password, &xaClass);
        EXPECT_EQ(st, Status::Ok) << FirstState(c_->errors) << " " << FirstMessage(c_->errors);
        // When an XA class name comes back it must be the XA data source named here, and the
        // caller owns the text and frees it.
        if (xaClass) {
            EXPECT_STREQ(xaClass, "com/ibm/db2/jcc/DB2XADataSource");
            free(xaClass);
        }
        return conn;
    }
    std::string dir_;
    AgentHandle h_ = 0;
    JdbcConn* c_ = nullptr;
    JNIEnv* env_ = nullptr;
    bool frame_ = false;
};

TEST_F(Derby, DataSourceWayAndConnectionWrappers) {
    {
        // The first connection creates the schema and is closed inside its own scope. Only then
        // does the second connection name it as currentSchema.
        LocalRef<jobject> first(env_, Connect(EmbeddedProps(dir_)));
        ASSERT_TRUE(first);
        ASSERT_EQ(Exec(c_, first.get(), "CREATE SCHEMA SALES"), Status::Ok);
        ASSERT_EQ(jcon_close(c_, first.get()), Status::Ok);
    }
    // String, int and boolean setters, and DB2's currentSchema.
    LocalRef<jobject> conn(env_, Connect(EmbeddedProps(dir_) + ";currentSchema=SALES;portNumber=50000;"
                                                               "retrieveMessagesFromServerOnGetMessage=Yes"));
    ASSERT_TRUE(conn);
    LocalRef<jobject> md(env_);
    ASSERT_EQ(jcon_getMetaData(c_, conn.get(), md.out()), Status::Ok);
    EXPECT_TRUE(md);

    uint8_t flag = 0;
    ASSERT_EQ(jcon_getAutoCommit(c_, conn.get(), &flag), Status::Ok);
    EXPECT_EQ(flag, 1);
    // 0x100 has a zero low byte, so this turns autocommit off and the next read gives 0. From here
    // on each change needs an explicit commit.
    ASSERT_EQ(jcon_setAutoCommit(c_, conn.get(), 0x100), Status::Ok);  // only the low 8 bits count
    ASSERT_EQ(jcon_getAutoCommit(c_, conn.get(), &flag), Status::Ok);
    EXPECT_EQ(flag, 0);

    int32_t level = 0;
    // 8 and 2 are the JDBC constants for serializable and read-committed isolation. The test sets
    // serializable, reads it back, then returns to read-committed.
    ASSERT_EQ(jcon_setTransactionIsolation(c_, conn.get(), 8), Status::Ok);
    ASSERT_EQ(jcon_getTransactionIsolation(c_, conn.get(), &level), Status::Ok);
    EXPECT_EQ(level, 8);
    ASSERT_EQ(jcon_setTransactionIsolation(c_, conn.get(), 2), Status::Ok);

    // currentSchema was applied: unqualified names land in SALES.
    ASSERT_EQ(Exec(c_, conn.get(), "CREATE TABLE T (ID INT PRIMARY KEY, NAME VARCHAR(20))"), Status::Ok);
    // Autocommit is off, so without this commit the rollback below would undo the table as well.
    ASSERT_EQ(jcon_commit(c_, conn.get()), Status::Ok);
    EXPECT_EQ(QueryInt(c_, conn.get(), "SELECT COUNT(*) FROM SALES.T"), 0);
    ASSERT_EQ(Exec(c_, conn.get(), "INSERT INTO T VALUES (1, 'one')"), Status::Ok);
    // The rollback discards the uncommitted insert, so the unqualified count stays 0. The same
    // insert is then committed and the count reads 1.
    ASSERT_EQ(jcon_rollback(c_, conn.get()), Status::Ok);
    EXPECT_EQ(QueryInt(c_, conn.get(), "SELECT COUNT(*) FROM T"), 0);
    ASSERT_EQ(Exec(c_, conn.get(), "INSERT INTO T VALUES (1, 'one')"), Status::Ok);
    ASSERT_EQ(jcon_commit(c_, conn.get()), Status::Ok);
    EXPECT_EQ(QueryInt(c_, conn.get(), "SELECT COUNT(*) FROM T"), 1);

    ASSERT_EQ(jcon_setReadOnly(c_, conn.get(), 1), Status::Ok);
    ASSERT_EQ(jcon_isReadOnly(c_, conn.get(), &flag), Status::Ok);
    EXPECT_EQ(flag, 1);
    ASSERT_EQ(jcon_setReadOnly(c_, conn.get(), 0), Status::Ok);

    // The buffer is prefilled with junk so the test can see it replaced by the empty text when
    // Derby reports a null catalog.
    char catalog[8] = "junk";
    ASSERT_EQ(jcon_getCatalog(c_, conn.get(), catalog, sizeof catalog), Status::Ok);
    EXPECT_STREQ(catalog, "");  // Derby has no catalogs: null gives the empty text
    ASSERT_EQ(jcon_setCatalog(c_, conn.get(), "ignored"), Status::Ok);

    char* native = nullptr;
    // A null SQL text still yields an allocated empty string, which the caller frees like any
    // other result.
    ASSERT_EQ(jcon_nativeSQL(c_, conn.get(), nullptr, &native), Status::Ok);
    ASSERT_NE(native, nullptr);
    EXPECT_STREQ(native, "");
    free(native);
    ASSERT_EQ(jcon_nativeSQL(c_, conn.get(), "SELECT 1 FROM SYSIBM.SYSDUMMY1", &native), Status::Ok);
    EXPECT_STREQ(native, "SELECT 1 FROM SYSIBM.SYSDUMMY1");
    free(native);

    // The statement record is built by hand with only its connection and JNI environment set. Each
    // prepare or create places the Java statement in stmt.statement.
    JdbcStmt stmt{};
    stmt.connection = c_;
    stmt.jenv = env_;
    ASSERT_EQ(jcon_prepareStatement(&stmt, conn.get(), "SELECT NAME FROM T WHERE ID = ?"), Status::Ok);
    EXPECT_NE(stmt.statement, nullptr);
    // A failed prepare leaves no statement and posts 42X01 on the statement's own error list. That
    // list is cleared before the next call.
    ASSERT_EQ(jcon_prepareStatement(&stmt, conn.get(), "SELEC NAME FROM T"), Status::Syntax);
    EXPECT_EQ(stmt.statement, nullptr);
    EXPECT_EQ(FirstState(stmt.errors), "42X01");
    errClear(&stmt.errors);
    ASSERT_EQ(jcon_prepareCall(&stmt, conn.get(), "CALL SYSCS_UTIL.SYSCS_SET_RUNTIMESTATISTICS(0)"),
              Status::Ok);
    ASSERT_EQ(jcon_createStatement(&stmt, conn.get()), Status::Ok);
    EXPECT_NE(stmt.statement, nullptr);
    // The statement is released before the connection is closed.
    stmt.statement.reset();

    // An open transaction refuses the close; the connection stays usable.
    EXPECT_EQ(jcon_close(c_, conn.get()), Status::General);
    // The refused close reports General with state 25001. After a rollback the same close
    // succeeds.
    EXPECT_EQ(FirstState(c_->errors), "25001");
    ASSERT_EQ(jcon_rollback(c_, conn.get()), Status::Ok);
    ASSERT_EQ(jcon_close(c_, conn.get()), Status::Ok);
    // After the close any call on the connection fails, and the state comes from Derby.
    EXPECT_NE(jcon_commit(c_, conn.get()), Status::Ok);  // closed: Derby's 08003
    EXPECT_EQ(FirstState(c_->errors), "08003");
}

// Each bad statement must fail with Derby's state, a message containing the given fragment and a
// nonzero native code. The last part checks the same failure as the front end sees it.
TEST_F(Derby, DerbyErrorsBecomeRecordsWithStateCodeAndMessage) {
    LocalRef<jobject> conn(env_, Connect(EmbeddedProps(dir_)));
    ASSERT_TRUE(conn);
    ASSERT_EQ(Exec(c_, conn.get(), "CREATE TABLE K (ID INT PRIMARY KEY)"), Status::Ok);
    ASSERT_EQ(Exec(c_, conn.get(), "INSERT INTO K VALUES (1)"), Status::Ok);
    struct Case {
        const char* sql;
        const char* state;
        Status status;
        const char* inMessage;
    } cases[] = {
        {"SELECT * FROM NO_SUCH_TABLE", "42X05", Status::General, "NO_SUCH_TABLE"},
        {"SELEKT 1", "42X01", Status::General, "Syntax error"},
        {"INSERT INTO K VALUES (1)", "23505", Status::General, "duplicate key"},
        {"INSERT INTO K VALUES ('x')", "42821", Status::General, "INTEGER"},
    };
    for (const auto& c : cases) {
        Status st = Exec(c_, conn.get(), c.sql);
        EXPECT_TRUE(Failed(st)) << c.sql;
        EXPECT_EQ(FirstState(c_->errors), c.state) << c.sql;
        EXPECT_NE(FirstMessage(c_->errors).find(c.inMessage), std::string::npos) << FirstMessage(c_->errors);
        EXPECT_NE(c_->errors.first->nativeCode, 0) << c.sql;  // Derby's severity
    }
    // The front end collects them as texts with the state marker.
    Status st = Exec(c_, conn.get(), "SELECT * FROM NO_SUCH_TABLE");
    EXPECT_TRUE(Failed(st));
    AgentErrors out{};
    AgentHandle ch = 0;
    // The connection record is registered in jvm_connTable only to get a handle that DRV_GetErrors
    // accepts. It is removed again at the end.
    ASSERT_EQ(handle_insert(&jvm_connTable, &ch, c_), Status::Ok);
    ASSERT_EQ(DRV_GetErrors(ch, &out), Status::Ok);
    // The front end returns exactly one text. The caller frees both the text and the array that
    // holds it.
    ASSERT_EQ(out.count, 1);
    std::string text = out.texts[0];
    EXPECT_EQ(text.rfind("[Zenquill]", 0), 0u);
    EXPECT_NE(text.find("[SQLSTATE:42X05]"), std::string::npos);
    EXPECT_EQ(out.nativeCode, 30000);
    free(out.texts[0]);
    free(out.texts);
    handle_remove(&jvm_connTable, ch);
}

// Two connections share one database. A holds an uncommitted insert with autocommit off, so B's
// count waits on the lock until the shortened timeout. QueryInt then gives -1 with state 40XL1,
// and A's rollback releases the lock.
TEST_F(Derby, LockTimeoutArrivesAsItsOwnState) {
    LocalRef<jobject> a(env_, Connect(EmbeddedProps(dir_)));
    LocalRef<jobject> b(env_, Connect(EmbeddedProps(dir_)));
    ASSERT_TRUE(a && b);
    ASSERT_EQ(Exec(c_, a.get(), "CREATE TABLE L (ID INT)"), Status::Ok);
    ASSERT_EQ(jcon_setAutoCommit(c_, a.get(), 0), Status::Ok);
    ASSERT_EQ(Exec(c_, a.get(), "INSERT INTO L VALUES (1)"), Status::Ok);
    EXPECT_EQ(QueryInt(c_, b.get(), "SELECT COUNT(*) FROM L"), -1);
    EXPECT_EQ(FirstState(c_->errors), "40XL1");
    ASSERT_EQ(jcon_rollback(c_, a.get()), Status::Ok);
}

TEST_F(Derby, DriverWay) {
    // The Driver way takes a driver class name and a JDBC URL in place of a data source class list
    // and properties. create=true lets Derby make the database.
    std::string url = "jdbc:derby:" + dir_ + "/drv;create=true";
    jobject conn = nullptr;
    ASSERT_EQ(_getConnection(c_, &conn, "org/apache/derby/jdbc/EmbeddedDriver", url.c_str(), "app", "secret",
                             nullptr),
              Status::Ok);
    // owned releases the local reference when the test ends.
    LocalRef<jobject> owned(env_, conn);
    EXPECT_EQ(QueryInt(c_, conn, "SELECT COUNT(*) FROM SYSIBM.SYSDUMMY1"), 1);
    ASSERT_EQ(jcon_close(c_, conn), Status::Ok);

    // A URL the driver does not accept: no connection, 08001.
    jobject none = nullptr;
    // A class list in braces also names a driver. A URL the driver rejects gives ConnectFailed and
    // leaves the output null.
    EXPECT_EQ(
        jdrv_connect(c_, &none, "{org/apache/derby/jdbc/EmbeddedDriver}", "jdbc:other:x", nullptr, nullptr),
        Status::ConnectFailed);
    EXPECT_EQ(none, nullptr);
}

// Each bad class list or property text must fail with its status and leave no connection. The
// captured log must carry the given reason, never the password, and no Java exception may be left
// pending.
TEST_F(Derby, BadClassListsAndPropertiesFailWithTheirStates) {
    struct Case {
        const char* classes;
        std::string props;
        Status want;
        const char* log;
    } cases[] = {
        {"{com/nowhere/Driver}", EmbeddedProps(dir_), Status::DriverNotLoaded,
         "Can't find DBMS Driver = [com/nowhere/Driver]"},
        {"{ com/ibm/db2/jcc/DB2DataSource ;x}", EmbeddedProps(dir_), Status::DriverNotLoaded,
         "Can't find DBMS Driver = ["},
        {"{java/lang/String}", EmbeddedProps(dir_), Status::DriverNotLoaded,
         "is neither a JDBC Driver nor a DataSource"},
        {kClassList, EmbeddedProps(dir_) + ";nosuchProperty=1", Status::General,
         "Can't find method[setNosuchProperty] in DataSource"},
        {kClassList, EmbeddedProps(dir_) + ";servername=x", Status::General,
         "Can't find method[setServername] in DataSource"},
        {kClassList, "databaseName=" + dir_ + "/e;;createDatabase=create", Status::General,
         "Can't find method[set] in DataSource"},
        {kClassList, EmbeddedProps(dir_) + ";portNumber=99999999999", Status::General, "out of range"},
        {kClassList, "createDatabase=create", Status::ConnectFailed, "Can't connect to DBMS..."},
    };
    for (const auto& c : cases) {
        jobject conn = nullptr;
        // A new capture for each case, so each log check sees only that case's output.
        StderrCapture log;
        EXPECT_EQ(_getConnection(c_, &conn, c.classes, c.props.c_str(), nullptr, "pw-not-logged", nullptr),
                  c.want)
            << c.classes << " " << c.props;
        EXPECT_EQ(conn, nullptr);
        std::string text = log.Text();
        EXPECT_NE(text.find(c.log), std::string::npos) << text;
        // The password is passed only so the test can show that it never reaches the log.
        EXPECT_EQ(text.find("pw-not-logged"), std::string::npos);
        EXPECT_FALSE(env_->ExceptionCheck());
    }
    // The missing databaseName left Derby's-side diagnostic.
    EXPECT_EQ(FirstState(c_->errors), "08001");
}

// A Derby network server in its own process, always stopped.
class DerbyServer : public Derby {
  protected:
    // The server must be running and its port known before the base SetUp opens the environment.
    void SetUp() override {
        server_ = std::make_unique<fixture::DerbyServer>(MakeTempDir(), TV_JAVA, TV_DERBYNET_JAR);
        ASSERT_TRUE(server_->up()) << "Derby network server did not start";
        port_ = server_->port();
        Derby::SetUp();
    }
    void TearDown() override {
        // The base teardown closes the connection record and environment first. The server process
        // is stopped last, when the unique pointer is reset.
        Derby::TearDown();
        server_.reset();
    }
    std::unique_ptr<fixture::DerbyServer> server_;
    int port_ = 0;
};

TEST_F(DerbyServer, NetworkClientThroughServerNameAndPort) {
    // Host and port select the network client through the same data source path. Derby's errors
    // still arrive with their own states.
    std::string props = "serverName=127.0.0.1;portNumber=" + std::to_string(port_) +
                        ";databaseName=netdb;createDatabase=create";
    LocalRef<jobject> conn(env_, Connect(props, "app", "app"));
    ASSERT_TRUE(conn);
    ASSERT_EQ(Exec(c_, conn.get(), "CREATE TABLE N (ID INT)"), Status::Ok);
    ASSERT_EQ(Exec(c_, conn.get(), "INSERT INTO N VALUES (1), (2)"), Status::Ok);
    EXPECT_EQ(QueryInt(c_, conn.get(), "SELECT COUNT(*) FROM N"), 2);
    EXPECT_TRUE(Failed(Exec(c_, conn.get(), "SELECT * FROM MISSING")));
    EXPECT_EQ(FirstState(c_->errors), "42X05");
    ASSERT_EQ(jcon_close(c_, conn.get()), Status::Ok);
}

}  // namespace
