// The DatabaseMetaData wrappers against Derby: the by-name getters, the
// table-type list, and the argument rules of the catalog calls (null, empty
// string or text), seen through the rows Derby returns.
#include <vector>

#include "agentinfo_support.h"
#include "drv_jdbc/jdbc_dbmd_wrappers.h"

using namespace aitest;

namespace {

// Each test gets a Derby connection plus a statement and JNI environment taken from it, which the
// helpers below use.
class Dbmd : public DerbyConn {
  protected:
    void SetUp() override {
        DerbyConn::SetUp();
        // If the base setup failed, c_ cannot be relied on, so nothing more is set up.
        if (HasFatalFailure()) return;
        s_ = AgentStmt(Stmt());
        s_->jenv = c_->jenv;
        env_j = c_->jenv;
    }
    // A null array yields an empty vector and a null element yields "<null>", so the tests can
    // tell no array from empty strings.
    std::vector<std::string> Elements(jobjectArray array) {
        std::vector<std::string> out;
        if (array == nullptr) return out;
        for (jsize i = 0; i < env_j->GetArrayLength(array); ++i) {
            LocalRef<jstring> e(env_j, static_cast<jstring>(env_j->GetObjectArrayElement(array, i)));
            char* text = jstr_dupChars(env_j, e.get(), kTextBytes);
            out.push_back(text ? text : "<null>");
            free(text);
        }
        return out;
    }
    // Consumes a result set: the values of one column, row by row.
    std::vector<std::string> Column(jobject rs, int column) {
        // The helper takes charge of rs: it reads until next fails or returns false, then closes
        // the set.
        LocalRef<jobject> ref(env_j, rs);
        std::vector<std::string> out;
        uint8_t more = 0;
        while (Succeeded(CallBooleanMethod(env_j, rs, nullptr, "next", "()Z", &more)) && more) {
            LocalRef<jobject> v(env_j);
            // Column numbers are JDBC's, counted from 1; a SQL NULL value becomes "<null>".
            EXPECT_EQ(
                CallObjectMethod(env_j, rs, nullptr, "getString", "(I)Ljava/lang/String;", v.out(), column),
                Status::Ok);
            char* text = jstr_dupChars(env_j, static_cast<jstring>(v.get()), kTextBytes);
            out.push_back(text ? text : "<null>");
            free(text);
        }
        // A failed next may leave a Java exception pending; clearing it keeps the close and any
        // later JNI calls working.
        env_j->ExceptionClear();
        (void)CallVoidMethod(env_j, rs, nullptr, "close", "()V");
        return out;
    }
    JdbcStmt* s_ = nullptr;
    JNIEnv* env_j = nullptr;
};

// Tokens are split on commas, and one enclosing pair of quotes is removed only from a token that
// starts with one. "'" gives one empty element, "," gives two, and an empty list gives no array at
// all.
TEST_F(Dbmd, TableTypeLists) {
    struct Case {
        const char* list;
        std::vector<std::string> elements;
        bool array;
    } cases[] = {
        {"'TABLE','VIEW'", {"TABLE", "VIEW"}, true},
        // A token that does not start with a quote keeps it.
        {"'TABLE', 'VIEW'", {"TABLE", " 'VIEW"}, true},
        {"TABLE,", {"TABLE", ""}, true},
        {"\"SYSTEM TABLE\"", {"SYSTEM TABLE"}, true},
        {"'", {""}, true},
        {",", {"", ""}, true},
        {"", {}, false},
    };
    for (const Case& t : cases) {
        std::string list = t.list;
        jobjectArray array = nullptr;
        // A writable copy is handed in, since the function takes a non-const buffer.
        ASSERT_EQ(jdbmd_newStringArray(s_, list.data(), &array), Status::Ok) << t.list;
        LocalRef<jobjectArray> ref(env_j, array);
        EXPECT_EQ(array != nullptr, t.array) << t.list;
        EXPECT_EQ(Elements(array), t.elements) << t.list;
    }
}

TEST_F(Dbmd, ByNameGetters) {
    char buf[4096];
    ASSERT_EQ(jdbmd_callString(c_, c_->metaData, "getDatabaseProductName", buf, sizeof buf), Status::Ok);
    EXPECT_STREQ(buf, "Apache Derby");
    char small[5];
    // Five bytes hold four characters and the terminator: the answer is cut to "Apac" and still
    // counts as success.
    ASSERT_EQ(jdbmd_callString(c_, c_->metaData, "getDatabaseProductName", small, sizeof small), Status::Ok);
    EXPECT_STREQ(small, "Apac");
    // Derby has no catalog separator.
    ASSERT_EQ(jdbmd_callString(c_, c_->metaData, "getCatalogSeparator", buf, sizeof buf), Status::Ok);
    EXPECT_STREQ(buf, "");

    int32_t n = 0;
    ASSERT_EQ(jdbmd_callInt(c_, c_->metaData, "getMaxTableNameLength", &n), Status::Ok);
    EXPECT_EQ(n, 128);
    uint8_t yes = 0;
    ASSERT_EQ(jdbmd_callBoolean(c_, c_->metaData, "supportsUnionAll", &yes), Status::Ok);
    EXPECT_EQ(yes, 1);
    ASSERT_EQ(jdbmd_supportsTransactionIsolationLevel(c_, c_->metaData, 8, &yes), Status::Ok);
    EXPECT_EQ(yes, 1);
    // Only the status is checked here, not the answer.
    ASSERT_EQ(jdbmd_supportsConvert(c_, c_->metaData, 4, 12, &yes), Status::Ok);

    // A method DatabaseMetaData does not have: S1000 with the Java error's text.
    errClear(&c_->errors);
    EXPECT_TRUE(Failed(jdbmd_callBoolean(c_, c_->metaData, "supportsTimeTravel", &yes)));
    EXPECT_EQ(jbtest::FirstState(c_->errors), "S1000");
    EXPECT_NE(jbtest::FirstMessage(c_->errors).find("supportsTimeTravel"), std::string::npos);
    // The wrapper must not leave the Java exception pending after turning it into an error.
    EXPECT_FALSE(env_j->ExceptionCheck());
}

TEST_F(Dbmd, CatalogArgumentRules) {
    // T1, a view on it and T2 with a foreign key to T1 give the table, view and key queries below
    // known rows.
    ASSERT_EQ(jbtest::Exec(c_, c_->connection, "CREATE TABLE T1 (ID INT PRIMARY KEY, NAME VARCHAR(10))"),
              Status::Ok);
    ASSERT_EQ(jbtest::Exec(c_, c_->connection, "CREATE VIEW V1 AS SELECT ID FROM T1"), Status::Ok);
    ASSERT_EQ(jbtest::Exec(c_, c_->connection, "CREATE TABLE T2 (ID INT REFERENCES T1(ID))"), Status::Ok);
    jobject rs = nullptr;

    // getTables: an empty catalog is null, an empty schema pattern stays empty
    // (no schema has that name), a NULL schema is null (every schema).
    ASSERT_EQ(jdbmd_getTables(s_, c_->metaData, "", nullptr, "T%", "'TABLE'", &rs), Status::Ok);
    // Column 3 is TABLE_NAME; the 'TABLE' filter keeps V1 out even though it matches nothing in
    // "T%" anyway, and both tables match the pattern.
    EXPECT_EQ(Column(rs, 3), (std::vector<std::string>{"T1", "T2"}));
    ASSERT_EQ(jdbmd_getTables(s_, c_->metaData, "", "", "T%", nullptr, &rs), Status::Ok);
    EXPECT_TRUE(Column(rs, 3).empty());
    // A null table pattern matches every table, and the unquoted "VIEW" still filters to V1 alone.
    ASSERT_EQ(jdbmd_getTables(s_, c_->metaData, nullptr, "APP", nullptr, "VIEW", &rs), Status::Ok);
    EXPECT_EQ(Column(rs, 3), (std::vector<std::string>{"V1"}));
    // The type list handed in is not changed.
    const char types[] = "'TABLE','VIEW'";
    // "%1" matches both T1 and V1, and the two types let both through.
    ASSERT_EQ(jdbmd_getTables(s_, c_->metaData, nullptr, "APP", "%1", types, &rs), Status::Ok);
    EXPECT_EQ(Column(rs, 3), (std::vector<std::string>{"T1", "V1"}));
    EXPECT_STREQ(types, "'TABLE','VIEW'");

    // getColumns: a NULL schema becomes the empty string, unlike getTables.
    ASSERT_EQ(jdbmd_getColumns(s_, c_->metaData, nullptr, nullptr, "T1", "%", &rs), Status::Ok);
    // Column 4 is COLUMN_NAME; because the null schema becomes "", no schema matches and no rows
    // come back.
    EXPECT_TRUE(Column(rs, 4).empty());
    ASSERT_EQ(jdbmd_getColumns(s_, c_->metaData, nullptr, "APP", "T1", nullptr, &rs), Status::Ok);
    EXPECT_TRUE(Column(rs, 4).empty());  // a NULL column pattern is "" too
    ASSERT_EQ(jdbmd_getColumns(s_, c_->metaData, "", "APP", "T1", "%", &rs), Status::Ok);
    // An empty catalog does not hide rows, so both of T1's columns appear in order.
    EXPECT_EQ(Column(rs, 4), (std::vector<std::string>{"ID", "NAME"}));

    // Unlike getTables, an empty schema here still finds T1's key column.
    ASSERT_EQ(jdbmd_getPrimaryKeys(s_, c_->metaData, "", "", "T1", &rs), Status::Ok);
    EXPECT_EQ(Column(rs, 4), (std::vector<std::string>{"ID"}));
    ASSERT_EQ(jdbmd_getIndexInfo(s_, c_->metaData, nullptr, "APP", "T1", 0x100, 0, &rs), Status::Ok);
    // Only that some index row exists is checked.
    EXPECT_FALSE(Column(rs, 6).empty());
    ASSERT_EQ(jdbmd_getImportedKeys(s_, c_->metaData, nullptr, "APP", "T2", &rs), Status::Ok);
    // Column 3 of the imported keys is the referenced table, T1.
    EXPECT_EQ(Column(rs, 3), (std::vector<std::string>{"T1"}));
    ASSERT_EQ(jdbmd_getExportedKeys(s_, c_->metaData, nullptr, "APP", "T1", &rs), Status::Ok);
    // Column 7 of the exported keys is the referencing table, T2.
    EXPECT_EQ(Column(rs, 7), (std::vector<std::string>{"T2"}));
    ASSERT_EQ(jdbmd_getCrossReference(s_, c_->metaData, "", "APP", "T1", "", "APP", "T2", &rs), Status::Ok);
    // Column 8 is the foreign key column of T2, named ID.
    EXPECT_EQ(Column(rs, 8), (std::vector<std::string>{"ID"}));
    ASSERT_EQ(jdbmd_getBestRowIdentifier(s_, c_->metaData, nullptr, "APP", "T1", 0, 1, &rs), Status::Ok);
    EXPECT_EQ(Column(rs, 2), (std::vector<std::string>{"ID"}));
    ASSERT_EQ(jdbmd_getSchemas(s_, c_->metaData, &rs), Status::Ok);
    EXPECT_FALSE(Column(rs, 1).empty());
    ASSERT_EQ(jdbmd_getTableTypes(s_, c_->metaData, &rs), Status::Ok);
    EXPECT_FALSE(Column(rs, 1).empty());
    ASSERT_EQ(jdbmd_getTypeInfo(s_, c_->metaData, &rs), Status::Ok);
    EXPECT_FALSE(Column(rs, 1).empty());
    // The rows are only consumed so that the set is closed.
    ASSERT_EQ(jdbmd_getCatalogs(s_, c_->metaData, &rs), Status::Ok);
    (void)Column(rs, 1);
    ASSERT_EQ(jdbmd_getProcedures(s_, c_->metaData, nullptr, "SYSCS_UTIL", "SYSCS_BACKUP_DATABASE", &rs),
              Status::Ok);
    EXPECT_EQ(Column(rs, 3), (std::vector<std::string>{"SYSCS_BACKUP_DATABASE"}));
    ASSERT_EQ(
        jdbmd_getProcedureColumns(s_, c_->metaData, nullptr, "SYSCS_UTIL", "SYSCS_BACKUP_DATABASE", "%", &rs),
        Status::Ok);
    // The backup procedure is expected to report exactly one parameter row.
    EXPECT_EQ(Column(rs, 4).size(), 1u);
    ASSERT_EQ(jdbmd_getTablePrivileges(s_, c_->metaData, nullptr, "APP", "T1", &rs), Status::Ok);
    (void)Column(rs, 3);
    ASSERT_EQ(jdbmd_getColumnPrivileges(s_, c_->metaData, nullptr, "APP", "T1", "%", &rs), Status::Ok);
    (void)Column(rs, 4);
    ASSERT_EQ(jdbmd_getVersionColumns(s_, c_->metaData, nullptr, "APP", "T1", &rs), Status::Ok);
    (void)Column(rs, 2);
    // No call above may leave a Java exception behind.
    EXPECT_FALSE(env_j->ExceptionCheck());
}

}  // namespace
