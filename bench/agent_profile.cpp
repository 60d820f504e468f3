// A profiling aid, not a benchmark of its own: the JDBC agent's block fetch
// driven directly, without the Driver Manager or the
// front end, so `perf record` shows the agent's own cost per value (JNI calls,
// copies, allocations) apart from what the layers above add. Uses the
// database that run.sh builds.
//
//   agent_profile DBDIR [REPEATS]
//
// After the agent's own scans it reads the same result again straight through
// JNI with method IDs looked up once: first with the agent's calls (a getter
// and wasNull per value, a TIMESTAMP through its seven field getters), then
// with only what the values need (wasNull after primitives only, the
// TIMESTAMP as one getTimestamp plus getNanos). These two show how much of the
// agent's time the per-call look-ups and the extra calls take.
// Environment as run.sh sets it: QRX_REGISTRY, QRX_JVM_OPTS.
#include <jni.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent_api/agent_ops.h"
#include "drv_jdbc/agent_conn.h"
#include "drv_jdbc/agent_stmt.h"
#include "drv_jdbc/jdbc_records.h"
#include "drv_jdbc/jvm_env.h"
#include "util/rowbuf.h"

namespace {

bool Ok(Status st, const char* what) {
    if (!Failed(st)) return true;
    std::fprintf(stderr, "agent_profile: %s failed with status %d\n", what, static_cast<int>(st));
    return false;
}

double MsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The same scan as the agent's, straight through JNI with cached method IDs.
// `lean` leaves out the calls the values do not need.
long long CachedScan(JNIEnv* env, jobject rs, bool lean) {
    jclass rsClass = env->GetObjectClass(rs);
    jmethodID next = env->GetMethodID(rsClass, "next", "()Z");
    jmethodID getInt = env->GetMethodID(rsClass, "getInt", "(I)I");
    jmethodID getDouble = env->GetMethodID(rsClass, "getDouble", "(I)D");
    jmethodID getString = env->GetMethodID(rsClass, "getString", "(I)Ljava/lang/String;");
    jmethodID getTimestamp = env->GetMethodID(rsClass, "getTimestamp", "(I)Ljava/sql/Timestamp;");
    jmethodID wasNull = env->GetMethodID(rsClass, "wasNull", "()Z");
    jclass ts = env->FindClass("java/sql/Timestamp");
    const char* fields[] = {"getYear",    "getMonth",   "getDate", "getHours",
                            "getMinutes", "getSeconds", "getNanos"};
    jmethodID fieldIds[7];
    for (int i = 0; i < 7; ++i) fieldIds[i] = env->GetMethodID(ts, fields[i], "()I");
    jmethodID getTime = env->GetMethodID(ts, "getTime", "()J");
    char16_t text[128];
    char utf8[384];
    long long rows = 0, sink = 0;
    while (env->CallBooleanMethod(rs, next)) {
        if (env->ExceptionCheck()) return -1;
        sink += env->CallIntMethod(rs, getInt, 1);
        sink += env->CallBooleanMethod(rs, wasNull);
        for (int col : {2, 6}) {
            auto str = static_cast<jstring>(env->CallObjectMethod(rs, getString, col));
            if (!lean) sink += env->CallBooleanMethod(rs, wasNull);
            if (str != nullptr) {
                jsize n = env->GetStringLength(str);
                env->GetStringRegion(str, 0, n < 128 ? n : 128, reinterpret_cast<jchar*>(text));
                sink += n;
                env->DeleteLocalRef(str);
            }
        }
        auto dec = static_cast<jstring>(env->CallObjectMethod(rs, getString, 3));
        if (!lean) sink += env->CallBooleanMethod(rs, wasNull);
        if (dec != nullptr) {
            // Decimal text is ASCII: GetStringUTFRegion copies it in one step.
            jsize n = env->GetStringLength(dec);
            env->GetStringUTFRegion(dec, 0, n < 128 ? n : 128, utf8);
            sink += n;
            env->DeleteLocalRef(dec);
        }
        sink += static_cast<long long>(env->CallDoubleMethod(rs, getDouble, 4));
        sink += env->CallBooleanMethod(rs, wasNull);
        jobject t = env->CallObjectMethod(rs, getTimestamp, 5);
        if (!lean) sink += env->CallBooleanMethod(rs, wasNull);
        if (t != nullptr) {
            if (lean) {
                // Epoch milliseconds and nanoseconds: the fields follow in C.
                sink += env->CallLongMethod(t, getTime);
                sink += env->CallIntMethod(t, fieldIds[6]);
            } else {
                for (jmethodID f : fieldIds) sink += env->CallIntMethod(t, f);
            }
            env->DeleteLocalRef(t);
        }
        if (env->ExceptionCheck()) return -1;
        ++rows;
    }
    env->DeleteLocalRef(ts);
    env->DeleteLocalRef(rsClass);
    return sink == 42 ? rows + 1 : rows;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: agent_profile DBDIR [REPEATS]\n");
        return 2;
    }
    std::string url = std::string("databaseName=") + argv[1];
    int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
    jvm_getLibDir();
    AgentHandle env = 0, conn = 0, stmt = 0;
    if (!Ok(DRV_EnvOpen(nullptr, &env), "DRV_EnvOpen")) return 1;
    // The wide marker makes a UTF connection, as libtarvexu's connects are.
    std::string connStr = std::string(kWideMarker, 4) + "DSN=bench";
    ConnectRequest req{};
    req.connStr = connStr.c_str();
    req.dbopts = url.c_str();
    req.user = "";
    req.password = "";
    req.dsn = "Default";
    if (!Ok(DRV_Connect(env, &req, &conn), "DRV_Connect")) return 1;
    if (!Ok(DRV_AllocStmt(conn, &stmt), "DRV_AllocStmt")) return 1;
    const char* select = "SELECT id, name, amount, ratio, created, note FROM bench";
    for (int rep = 0; rep < repeats; ++rep) {
        auto t0 = std::chrono::steady_clock::now();
        long long rows = 0;
        if (!Ok(DRV_Prepare(stmt, select), "DRV_Prepare") || !Ok(DRV_Execute(stmt), "DRV_Execute")) return 1;
        for (;;) {
            RowBuffer b{};
            Status st = DRV_Fetch(stmt, 1000, &b);
            int32_t got = b.rowCount;
            rb_free(&b);
            if (!Ok(st, "DRV_Fetch")) return 1;
            if (got == 0) break;
            rows += got;
        }
        (void)DRV_CloseCursor(stmt);
        std::printf("agent block fetch: %lld rows in %.1f ms\n", rows, MsSince(t0));
    }
    for (bool lean : {false, false, true, true, true}) {
        if (!Ok(DRV_Prepare(stmt, select), "DRV_Prepare") || !Ok(DRV_Execute(stmt), "DRV_Execute")) return 1;
        JdbcStmt* s = AgentStmt(stmt);
        auto t0 = std::chrono::steady_clock::now();
        long long rows = CachedScan(s->jenv, s->resultSet, lean);
        std::printf("cached method IDs, %s: %lld rows in %.1f ms\n",
                    lean ? "needed calls only" : "the agent's calls", rows, MsSince(t0));
        (void)DRV_CloseCursor(stmt);
    }
    (void)DRV_FreeStmt(stmt);
    (void)DRV_Disconnect(conn);
    (void)DRV_EnvClose(env);
    return 0;
}
