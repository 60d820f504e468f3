// An agent connection to a fresh embedded Derby database, made through the
// agent's own connect operation, with small helpers that ask get-info and
// set-option by composite code.
#pragma once
#include <sqlext.h>

#include <string>

#include "drv_jdbc/agent_conn.h"
#include "drv_jdbc/agent_info.h"
#include "unit/jni/jbridge_support.h"

namespace aitest {

// Fixture giving each test a fresh temporary directory, a configured virtual machine, one
// environment and one connection opened through the agent's own DRV_Connect; a statement is
// allocated only when Stmt() is first called. The Int, Text and Set helpers take a handle of any
// level plus a composite code built by GI, GT or SO below.
class DerbyConn : public testing::Test {
  protected:
    void SetUp() override {
        // Each test gets its own directory, so the embedded database behind it starts empty.
        dir_ = jbtest::MakeTempDir();
        // TV_TEST_JVM_OPTS adds options for a debugging run (e.g. -Xcheck:jni).
        const char* extra = getenv("TV_TEST_JVM_OPTS");
        jbtest::Configure(dir_, extra ? extra : "");
        ASSERT_EQ(DRV_EnvOpen(nullptr, &env_), Status::Ok);
        // props must outlive DRV_Connect, because req.dbopts points into it; the connection
        // string, user and password are empty and the DSN is "Default".
        std::string props = jbtest::EmbeddedProps(dir_);
        ConnectRequest req{};
        req.connStr = "";
        req.dsn = "Default";
        req.dbopts = props.c_str();
        req.user = "";
        req.password = "";
        ASSERT_EQ(DRV_Connect(env_, &req, &conn_), Status::Ok);
        // AgentConn turns the handle into the connection record; c_ gives the helpers the JNI
        // environment, the Java connection, the text mode and the error list.
        c_ = AgentConn(conn_);
        ASSERT_NE(c_, nullptr);
    }
    void TearDown() override {
        if (stmt_ != 0) (void)DRV_FreeStmt(stmt_);
        // conn_ stays 0 if connect failed, so disconnect is checked only for a connection that was
        // made.
        if (conn_ != 0) {
            EXPECT_EQ(DRV_Disconnect(conn_), Status::Ok);
        }
        EXPECT_EQ(DRV_EnvClose(env_), Status::Ok);
    }

    // The same statement handle is returned on every later call; TearDown frees it.
    AgentHandle Stmt() {
        if (stmt_ == 0) {
            EXPECT_EQ(DRV_AllocStmt(conn_, &stmt_), Status::Ok);
        }
        return stmt_;
    }

    // An integer answer; the status goes to *st when given, else must be 0.
    int32_t Int(AgentHandle h, uint32_t code, Status* st = nullptr) {
        // A marker value, so a call that writes nothing returns -12345 rather than whatever was on
        // the stack.
        int32_t value = -12345;
        int16_t len = 0;
        Status s = DRV_GetInfo(h, code, &value, sizeof value, &len);
        if (st) {
            *st = s;
        } else {
            EXPECT_EQ(s, Status::Ok) << std::hex << code << " " << jbtest::FirstMessage(c_->errors);
        }
        // Only a successful answer must report a length, and an integer answer must report exactly
        // 4 bytes.
        if (Succeeded(s)) {
            EXPECT_EQ(len, 4) << std::hex << code;
        }
        return value;
    }
    std::string Text(AgentHandle h, uint32_t code, int32_t capacity = 4096, Status* st = nullptr) {
        // Filled with 0x7F so an answer without a terminator shows up; a capacity of zero or less
        // still allocates one byte so data() is usable, while DRV_GetInfo gets the capacity
        // unchanged.
        std::string buf(static_cast<size_t>(capacity > 0 ? capacity : 1), '\x7F');
        int16_t len = -1;
        Status s = DRV_GetInfo(h, code, buf.data(), capacity, &len);
        if (st) {
            *st = s;
        } else {
            EXPECT_EQ(s, Status::Ok) << std::hex << code << " " << jbtest::FirstMessage(c_->errors);
        }
        if (Failed(s)) return "<failed>";
        // The reported length must equal the length up to the first NUL, and only that part is
        // returned.
        EXPECT_EQ(static_cast<size_t>(len), strlen(buf.c_str())) << std::hex << code;
        return buf.c_str();
    }
    Status Set(AgentHandle h, uint32_t code, int32_t value) { return DRV_SetInfo(h, code, &value); }

    // The first column of the first row of a query as text, or "<none>".
    std::string QueryText(const char* sql) {
        // Runs the query on a new JDBC statement of the agent's Java connection, bypassing the
        // agent's own statements.
        JNIEnv* env = c_->jenv;
        jobject st = nullptr;
        if (Failed(jcon_createStatementObj(c_, c_->connection, &st))) return "<none>";
        LocalRef<jobject> stmt(env, st);
        LocalRef<jstring> text(env, jstr_newString(env, sql, c_->utfMode));
        LocalRef<jobject> rs(env);
        LocalRef<jobject> value(env);
        uint8_t more = 0;
        std::string out = "<none>";
        if (Succeeded(CallObjectMethod(env, stmt.get(), nullptr, "executeQuery",
                                       "(Ljava/lang/String;)Ljava/sql/ResultSet;", rs.out(), text.get())) &&
            Succeeded(CallBooleanMethod(env, rs.get(), nullptr, "next", "()Z", &more)) && more &&
            Succeeded(CallObjectMethod(env, rs.get(), nullptr, "getString", "(I)Ljava/lang/String;",
                                       value.out(), 1))) {
            char* s = jstr_dupChars(env, static_cast<jstring>(value.get()), c_->utfMode);
            if (s) out = s;
            free(s);
        }
        // Clears any pending Java exception before closing the statement and again after, so none
        // is left for the next JNI call.
        env->ExceptionClear();
        (void)CallVoidMethod(env, stmt.get(), nullptr, "close", "()V");
        env->ExceptionClear();
        return out;
    }

    std::string dir_;
    AgentHandle env_ = 0;
    AgentHandle conn_ = 0;
    AgentHandle stmt_ = 0;
    JdbcConn* c_ = nullptr;
};

// Composite codes of the SQLGetInfo class at connection level.
constexpr uint32_t GI(uint32_t number) {
    // Connection level 2, integer kind, class 4; for example GI(SQL_SCROLL_OPTIONS) gives
    // 0x2204002C.
    return MakeInfoCode(2, kInfoKindInt, 4, number);
}
constexpr uint32_t GT(uint32_t number) {
    // Same as GI, but the answer is read as text.
    return MakeInfoCode(2, kInfoKindText, 4, number);
}
// Statement options.
constexpr uint32_t SO(uint32_t option) {
    // Statement level 3, integer kind, class 3, so the handle passed with it must be a statement.
    return MakeInfoCode(3, kInfoKindInt, 3, option);
}

}  // namespace aitest
