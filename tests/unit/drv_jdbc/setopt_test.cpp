// Set-option against an embedded Derby database: connection options checked
// against what Derby reports, statement options with their substitutions and
// the cursor type and concurrency fallback chains.
#include "agentinfo_support.h"

using namespace aitest;

namespace {

class SetOption : public DerbyConn {};

TEST_F(SetOption, IsolationLevelsReachDerby) {
    // The same code both sets the level and reads it back through Int.
    const uint32_t isolation = MakeInfoCode(2, kInfoKindInt, 3, kConnOptTxnIsolation);
    struct Case {
        int32_t level;
        const char* derby;  // VALUES CURRENT ISOLATION
    } cases[] = {
        {SQL_TXN_READ_UNCOMMITTED, "UR"},
        {SQL_TXN_READ_COMMITTED, "CS"},
        {SQL_TXN_REPEATABLE_READ, "RS"},
        {SQL_TXN_SERIALIZABLE, "RR"},
    };
    // Each ODBC level is checked twice: by the stored value, and by Derby's own report of the
    // isolation in effect after the set.
    for (const Case& t : cases) {
        ASSERT_EQ(Set(conn_, isolation, t.level), Status::Ok) << t.level;
        EXPECT_EQ(Int(conn_, isolation), t.level);
        EXPECT_EQ(QueryText("VALUES CURRENT ISOLATION"), t.derby) << t.level;
    }
    // A level JDBC does not know: Derby's error on the connection.
    EXPECT_TRUE(Failed(Set(conn_, isolation, 3)));
    EXPECT_NE(c_->errors.first, nullptr);
    // After the refused level, the stored level is still the loop's last successful one.
    EXPECT_EQ(Int(conn_, isolation), SQL_TXN_SERIALIZABLE);
}

TEST_F(SetOption, ConnectionOptions) {
    const uint32_t autocommit = MakeInfoCode(2, kInfoKindInt, 3, kConnOptAutocommit);
    const uint32_t accessMode = MakeInfoCode(2, kInfoKindInt, 3, kConnOptAccessMode);
    // Autocommit starts on.
    EXPECT_EQ(Int(conn_, autocommit), 1);
    ASSERT_EQ(Set(conn_, autocommit, 0), Status::Ok);
    EXPECT_EQ(Int(conn_, autocommit), 0);
    ASSERT_EQ(Set(conn_, autocommit, 0x100), Status::Ok);  // any non-zero value is on
    EXPECT_EQ(Int(conn_, autocommit), 1);

    EXPECT_EQ(Int(conn_, accessMode), 0);
    ASSERT_EQ(Set(conn_, accessMode, 7), Status::Ok);
    // Access mode starts at 0, and 7 reads back as 1, so any non-zero value is stored as 1.
    EXPECT_EQ(Int(conn_, accessMode), 1);

    // The current catalog, by the get-info code and by the code the
    // connection options send; Derby accepts and ignores catalogs.
    EXPECT_EQ(DRV_SetInfo(conn_, kInfoCatalogText, "ANY"), Status::Ok);
    EXPECT_EQ(DRV_SetInfo(conn_, kInfoCatalogOption, "ANY"), Status::Ok);
    // Both sets succeed, but the catalog reads back empty.
    EXPECT_EQ(Text(conn_, kInfoCatalogText), "");

    ASSERT_EQ(Set(conn_, kInfoOdbcVersion, 3), Status::Ok);
    // Setting the ODBC version writes straight into the connection's odbcVersion.
    EXPECT_EQ(c_->odbcVersion, 3);

    // Codes outside the known connection options, and this code on the environment handle, report
    // NotCapable. A null value for a known code reports BadArgument.
    EXPECT_EQ(Set(conn_, MakeInfoCode(2, kInfoKindInt, 3, 1201), 1), Status::NotCapable);
    EXPECT_EQ(Set(conn_, MakeInfoCode(2, kInfoKindInt, 3, 0x500), 1), Status::NotCapable);
    EXPECT_EQ(Set(env_, 0x12030000, 1), Status::NotCapable);
    EXPECT_EQ(DRV_SetInfo(conn_, autocommit, nullptr), Status::BadArgument);
}

// The fields after readBack describe the connection for one case. asked is copied to capsAsked.
// nrssl, maxRows and sensitivity go into the connection options before the statement is allocated.
struct StmtCase {
    const char* what;
    uint32_t option;
    int32_t value;
    Status status;
    int32_t readBack;  // kUnchanged: what it was before
    int asked = 1;     // the capabilities were asked
    int nrssl = 0;
    int maxRows = 0;  // the connection's MAXROWS
    int sensitivity = 0;
};
// When readBack is this marker, the value must equal the one read before the set.
constexpr int32_t kUnchanged = -99999;

// Traced from the cases: a rowset of 500 becomes 100 unless NRSSL is set. A keyset of 9000 becomes
// 5000 once the capabilities are asked; before that it stays unchanged but still reports
// OptionChanged. With MAXROWS 50, 0 and 80 become 50 while 20 is kept. ROWVER falls back to
// VALUES. Dynamic falls back to keyset-driven before asking. Sensitivity 2 turns dynamic and
// keyset cursors into static, while forward-only is kept.
TEST_F(SetOption, StatementOptionsAndFallbackChains) {
    const Status ok = Status::Ok, changed = Status::OptionChanged, no = Status::NotCapable;
    const StmtCase cases[] = {
        {"rowset size capped", SQL_ROWSET_SIZE, 500, changed, 100},
        {"rowset size with NRSSL", SQL_ROWSET_SIZE, 500, ok, 500, 1, 1},
        {"rowset size 100", SQL_ROWSET_SIZE, 100, ok, 100},
        {"keyset size capped, said", SQL_KEYSET_SIZE, 9000, changed, 5000},
        {"keyset size before asking", SQL_KEYSET_SIZE, 9000, changed, kUnchanged, 0},
        {"keyset size 0 before asking", SQL_KEYSET_SIZE, 0, ok, 0, 0},
        {"max rows 0 under MAXROWS", SQL_MAX_ROWS, 0, changed, 50, 1, 0, 50},
        {"max rows below MAXROWS", SQL_MAX_ROWS, 20, ok, 20, 1, 0, 50},
        {"max rows above MAXROWS", SQL_MAX_ROWS, 80, changed, 50, 1, 0, 50},
        {"max rows 0", SQL_MAX_ROWS, 0, ok, 0},
        {"concurrency ROWVER", SQL_CONCURRENCY, SQL_CONCUR_ROWVER, changed, SQL_CONCUR_VALUES},
        {"concurrency LOCK", SQL_CONCURRENCY, SQL_CONCUR_LOCK, ok, SQL_CONCUR_LOCK},
        {"concurrency READ_ONLY", SQL_CONCURRENCY, SQL_CONCUR_READ_ONLY, ok, SQL_CONCUR_READ_ONLY},
        {"concurrency unknown", SQL_CONCURRENCY, 5, no, kUnchanged},
        {"dynamic before asking", SQL_CURSOR_TYPE, SQL_CURSOR_DYNAMIC, changed, SQL_CURSOR_KEYSET_DRIVEN, 0},
        {"dynamic", SQL_CURSOR_TYPE, SQL_CURSOR_DYNAMIC, ok, SQL_CURSOR_DYNAMIC},
        {"dynamic, DISABLED", SQL_CURSOR_TYPE, SQL_CURSOR_DYNAMIC, changed, SQL_CURSOR_STATIC, 1, 0, 0, 2},
        {"dynamic, DISABLED, before asking", SQL_CURSOR_TYPE, SQL_CURSOR_DYNAMIC, changed, SQL_CURSOR_STATIC,
         0, 0, 0, 2},
        {"keyset, DISABLED", SQL_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN, changed, SQL_CURSOR_STATIC, 1, 0, 0,
         2},
        {"forward-only, DISABLED", SQL_CURSOR_TYPE, SQL_CURSOR_FORWARD_ONLY, ok, SQL_CURSOR_FORWARD_ONLY, 1,
         0, 0, 2},
        {"static", SQL_CURSOR_TYPE, SQL_CURSOR_STATIC, ok, SQL_CURSOR_STATIC},
        {"cursor type unknown", SQL_CURSOR_TYPE, 7, no, kUnchanged},
        {"option 1050 bad", 1050, 3, Status::BadArgument, kUnchanged},
        {"option 1050", 1050, 2, ok, 2},
        {"no-scan", SQL_NOSCAN, 5, ok, 1},
        {"max length", SQL_MAX_LENGTH, 300, ok, 300},
        {"simulate cursor", SQL_SIMULATE_CURSOR, 2, ok, 2},
        {"retrieve data", SQL_RETRIEVE_DATA, 1, ok, 1},
        {"use bookmarks", SQL_USE_BOOKMARKS, 1, ok, 1},
        {"query timeout before prepare", SQL_QUERY_TIMEOUT, 7, ok, 7},
    };
    for (const StmtCase& t : cases) {
        SCOPED_TRACE(t.what);
        c_->capsAsked = t.asked;
        c_->options.nrssl = t.nrssl;
        c_->options.maxRows = t.maxRows;
        c_->options.dynCursSensitivity = t.sensitivity;
        AgentHandle s = 0;
        ASSERT_EQ(DRV_AllocStmt(conn_, &s), Status::Ok);
        // The value is read before the set so that kUnchanged cases can compare against it.
        int32_t before = Int(s, SO(t.option));
        EXPECT_EQ(Set(s, SO(t.option), t.value), t.status);
        EXPECT_EQ(Int(s, SO(t.option)), t.readBack == kUnchanged ? before : t.readBack);
        // Each case frees its statement, so no case inherits another's options.
        ASSERT_EQ(DRV_FreeStmt(s), Status::Ok);
    }
}

TEST_F(SetOption, StatementFlagsAndOtherCodes) {
    AgentHandle h = Stmt();
    JdbcStmt* s = AgentStmt(h);
    c_->capsAsked = 1;
    // Each accepted scroll option sets its own flag: rowset size sets kScsRowsetResized, cursor
    // type sets kScsRowVersionPending, and keyset size sets kScsRestartKeyWindow.
    ASSERT_EQ(Set(h, SO(SQL_ROWSET_SIZE), 10), Status::Ok);
    EXPECT_EQ(s->scroll.flags & kScsRowsetResized, kScsRowsetResized);
    ASSERT_EQ(Set(h, SO(SQL_CURSOR_TYPE), SQL_CURSOR_STATIC), Status::Ok);
    EXPECT_EQ(s->scroll.flags & kScsRowVersionPending, kScsRowVersionPending);
    ASSERT_EQ(Set(h, SO(SQL_KEYSET_SIZE), 10), Status::Ok);
    EXPECT_EQ(s->scroll.flags & kScsRestartKeyWindow, kScsRestartKeyWindow);
    // A refused value stores nothing, flags included.
    s->scroll.flags = 0;
    EXPECT_EQ(Set(h, SO(SQL_CURSOR_TYPE), 9), Status::NotCapable);
    EXPECT_EQ(s->scroll.flags, 0);

    EXPECT_EQ(Set(h, SO(SQL_ATTR_ENABLE_AUTO_IPD), 0), Status::Ok);
    EXPECT_EQ(Set(h, SO(1225), 1), Status::NotCapable);
    // SQL_MAX_ROWS under the text kind is refused, although the same option under the int kind is
    // accepted.
    EXPECT_EQ(Set(h, MakeInfoCode(3, kInfoKindText, 3, SQL_MAX_ROWS), 1), Status::NotCapable);
    EXPECT_EQ(Int(h, SO(SQL_GET_BOOKMARK)), 0);
    EXPECT_EQ(Int(h, SO(SQL_ROW_NUMBER)), 0);

    // The row count is that of INSERT, UPDATE or DELETE only.
    EXPECT_EQ(Int(h, kInfoRowCount), -1);
    // The row count is reported only for kind 2. Kind 1 gives -1 even though rowCount is 5.
    s->kind = 2;
    s->rowCount = 5;
    EXPECT_EQ(Int(h, kInfoRowCount), 5);
    s->kind = 1;
    EXPECT_EQ(Int(h, kInfoRowCount), -1);
}

TEST_F(SetOption, QueryTimeoutOnTheJdbcStatement) {
    AgentHandle h = Stmt();
    JdbcStmt* s = AgentStmt(h);
    // No JDBC statement exists yet, so the timeout is only stored on the statement.
    ASSERT_EQ(Set(h, SO(SQL_QUERY_TIMEOUT), 4), Status::Ok);
    // The statement needs the connection's JNI environment before createStatement can run.
    s->jenv = c_->jenv;
    ASSERT_EQ(jcon_createStatement(s, c_->connection), Status::Ok);
    ASSERT_NE(s->statement, nullptr);
    // Once there is a JDBC statement the answer is Derby's.
    EXPECT_EQ(Int(h, SO(SQL_QUERY_TIMEOUT)), 0);
    ASSERT_EQ(Set(h, SO(SQL_QUERY_TIMEOUT), 9), Status::Ok);
    EXPECT_EQ(Int(h, SO(SQL_QUERY_TIMEOUT)), 9);
    // With a JDBC statement present, a set reaches Derby and also updates the statement's own
    // queryTimeout.
    EXPECT_EQ(s->queryTimeout, 9);
    // Derby refuses a negative timeout; the diagnostic is on the statement.
    EXPECT_TRUE(Failed(Set(h, SO(SQL_QUERY_TIMEOUT), -1)));
    EXPECT_NE(s->errors.first, nullptr);
    // Option 1049 needs a class Derby does not have: 0, no pending exception.
    EXPECT_EQ(Int(h, SO(1049)), 0);
    // No exception is left pending on the JNI environment after the failed read of option 1049.
    EXPECT_FALSE(c_->jenv->ExceptionCheck());
}

}  // namespace
