// Shared set-up of the Java bridge tests: a temporary directory per test, a
// registry file naming the stand-in DB2 archives, the JVM options, and small
// JDBC helpers that go through the bridge's own calls.
#pragma once
#include <gtest/gtest.h>
#include <jni.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "agent_api/errlist.h"
#include "drv_jdbc/jdbc_conn_wrappers.h"
#include "drv_jdbc/jdbc_connect.h"
#include "drv_jdbc/jvm_env.h"
#include "fixtures/test_jvm_opts.h"
#include "jni/classloader.h"
#include "jni/jni_core.h"
#include "util/handles.h"

namespace jbtest {

inline std::string MakeTempDir() {
    char tmpl[] = "/tmp/jbridge-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    EXPECT_NE(dir, nullptr);
    return dir ? dir : "/tmp";
}

inline void WriteRegistry(const std::string& dir, const std::string& zqlibs) {
    std::string path = dir + "/registry.ini";
    std::ofstream out(path);
    out << "[HKEY_LOCAL_MACHINE\\Software\\Kestrane Software\\6.0]\n";
    if (!zqlibs.empty()) out << "ZQLibs=" << zqlibs << "\n";
    out.close();
    setenv("QRX_REGISTRY", path.c_str(), 1);
}

// Registry, JVM options and library directory for one test process.
inline void Configure(const std::string& dir, const std::string& extraOpts = "") {
    WriteRegistry(dir, TV_ZQLIBS_DIR);
    std::string opts = "-Xrs -Dderby.system.home=" + dir + " -Dderby.stream.error.file=" + dir + "/derby.log";
    if (!extraOpts.empty()) opts += " " + extraOpts;
    setenv("QRX_JVM_OPTS", fixture::WithTestJvmOpts(opts).c_str(), 1);
    jvm_getLibDir();
}

inline JdbcEnv* EnvRecord(AgentHandle h) {
    return static_cast<JdbcEnv*>(handle_lookup(&jvm_envTable, h));
}

// A zeroed agent connection record wired to the environment, as the agent's
// connect step would make it.
inline JdbcConn* NewConn(AgentHandle envHandle, int utfMode = kTextBytes) {
    auto* c = new JdbcConn{};
    JdbcEnv* env = EnvRecord(envHandle);
    c->environment = env;
    c->jenv = jvm_attach();
    c->classLoader = env ? env->classLoader.get() : nullptr;
    c->xidClass = env ? env->xidClass.get() : nullptr;
    c->utfMode = utfMode;
    return c;
}

constexpr const char* kClassList = "{com/ibm/db2/jcc/DB2DataSource;com/ibm/db2/jcc/DB2XADataSource}";

inline std::string EmbeddedProps(const std::string& dir, const char* db = "db") {
    return "databaseName=" + dir + "/" + db + ";createDatabase=create";
}

// Runs one SQL statement; the status of the bridge's exception mapping.
inline Status Exec(JdbcConn* c, jobject connection, const char* sql) {
    JNIEnv* env = c->jenv;
    jobject st = nullptr;
    Status s = jcon_createStatementObj(c, connection, &st);
    if (Failed(s)) return s;
    LocalRef<jobject> stmt(env, st);
    LocalRef<jstring> text(env, jstr_newString(env, sql, c->utfMode));
    uint8_t result = 0;
    s = CallBooleanMethod(env, stmt.get(), nullptr, "execute", "(Ljava/lang/String;)Z", &result, text.get());
    if (Failed(s)) s = CheckException(env, c->utfMode, &c->errors);
    (void)CallVoidMethod(env, stmt.get(), nullptr, "close", "()V");
    env->ExceptionClear();
    return s;
}

// The first column of the first row of a query, or -1.
inline int QueryInt(JdbcConn* c, jobject connection, const char* sql) {
    JNIEnv* env = c->jenv;
    jobject st = nullptr;
    if (Failed(jcon_createStatementObj(c, connection, &st))) return -1;
    LocalRef<jobject> stmt(env, st);
    LocalRef<jstring> text(env, jstr_newString(env, sql, c->utfMode));
    LocalRef<jobject> rs(env);
    int32_t value = -1;
    uint8_t more = 0;
    if (Failed(CallObjectMethod(env, stmt.get(), nullptr, "executeQuery",
                                "(Ljava/lang/String;)Ljava/sql/ResultSet;", rs.out(), text.get())) ||
        Failed(CallBooleanMethod(env, rs.get(), nullptr, "next", "()Z", &more)) || !more ||
        Failed(CallIntMethod(env, rs.get(), nullptr, "getInt", "(I)I", &value, 1))) {
        (void)CheckException(env, c->utfMode, &c->errors);
        value = -1;
    }
    (void)CallVoidMethod(env, stmt.get(), nullptr, "close", "()V");
    env->ExceptionClear();
    return value;
}

inline std::string FirstState(const ErrList& l) {
    return l.first ? l.first->sqlState : "";
}
inline std::string FirstMessage(const ErrList& l) {
    return l.first ? l.first->message : "";
}

// Captures log lines (the logger writes to standard error with no sink).
class StderrCapture {
  public:
    StderrCapture() { testing::internal::CaptureStderr(); }
    std::string Text() {
        return done_ ? text_ : (done_ = true, text_ = testing::internal::GetCapturedStderr());
    }
    ~StderrCapture() { Text(); }

  private:
    bool done_ = false;
    std::string text_;
};

}  // namespace jbtest
