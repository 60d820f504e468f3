/*
 * Exercises the trace module through its public calls and checks only observable results. It
 * covers trace file names built from escapes plus a per-stream suffix, appending when separate
 * processes share one file, tracing from threads while the files are opened and closed, formatting
 * of argument slots, and masking of secrets in connection strings. The file tests set the name
 * through QRX_DEBUGFILE and remove it afterwards so later tests see no trace file.
 */
#include "odbc/trace.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "util/conn_mask.h"

namespace {

TEST(TraceFileName, ExpandsEscapesAndAddsTheStreamSuffix) {
    std::string pid = std::to_string(getpid());
    setenv("HOME", "/home/tester", 1);
    struct Case {
        const char* path;
        int type;
        std::string want;
    } cases[] = {
        {"/tmp/t.log", TRACE_ODBC, "/tmp/t.log"},
        {"/tmp/t.log", TRACE_XA, "/tmp/t.log-xa"},
        {"/tmp/t.log", TRACE_TPL, "/tmp/t.log-tpl"},
        {"/tmp/a$$b", TRACE_ODBC, "/tmp/a$b"},
        {"/tmp/$Pz$p", TRACE_ODBC, "/tmp/" + pid + "z" + pid},
        {"/tmp/x$Qy$", TRACE_ODBC, "/tmp/xy"},
        {"$Htrace", TRACE_ODBC, "/home/tester/trace"},
    };
    for (const auto& c : cases) EXPECT_EQ(TraceFileName(c.path, c.type), c.want) << c.path;
    // The stamp differs on every run, so only its length is compared against a sample of the same
    // shape.
    std::string stamped = TraceFileName("/t/$T", TRACE_ODBC);
    EXPECT_EQ(stamped.size(), std::string("/t/20261212-101010").size());
}

// Two processes tracing to one file name: the second keeps the first's lines.
TEST(TraceFile, EveryProcessAppends) {
    char dir[] = "/tmp/tv-trace-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/shared.log";
    setenv("QRX_DEBUGFILE", path.c_str(), 1);
    for (int i = 0; i < 2; ++i) {
        // Each child opens, writes and closes the trace by itself. `_exit` then skips the child's
        // inherited atexit handlers and test-framework teardown.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            TraceOpen(TRACE_ODBC);
            OdbcTrace("from process %d", static_cast<int>(getpid()));
            TraceClose(TRACE_ODBC);
            _exit(0);
        }
        int status = 0;
        // Waiting for each child before forking the next keeps the two runs in sequence. Two
        // headers and two lines then prove that the second open appended rather than truncated.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
    }
    unsetenv("QRX_DEBUGFILE");
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    const std::string all = text.str();
    size_t headers = 0, lines = 0;
    for (size_t at = all.find("Trace file for"); at != std::string::npos;
         at = all.find("Trace file for", at + 1))
        ++headers;
    for (size_t at = all.find("from process"); at != std::string::npos; at = all.find("from process", at + 1))
        ++lines;
    EXPECT_EQ(headers, 2u) << all;
    EXPECT_EQ(lines, 2u) << all;
    unlink(path.c_str());
    rmdir(dir);
}

// Threads trace while another opens and closes the trace files: the mode is
// read without the lock and the streams only under it (the ThreadSanitizer
// run of `make test` checks this one for races).
TEST(TraceFile, ThreadsTraceWhileItOpensAndCloses) {
    char dir[] = "/tmp/tv-trace-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/busy.log";
    setenv("QRX_DEBUGFILE", path.c_str(), 1);
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&stop, t] {
            while (!stop) {
                // The writers race the open and close loop below. `TraceOn` and `TraceIsOpen` may
                // change between the check and the write.
                if (TraceOn()) OdbcTrace("writer %d", t);
                if (TraceIsOpen(TRACE_XA)) TraceText(TRACE_XA, "xa text\n");
                // This is called whether or not the XA stream is open, so it must cope with a
                // closed file.
                XaTrace(1, "xa line %d", t);
            }
        });
    for (int i = 0; i < 200; ++i) {
        TraceOpen(TRACE_ODBC);
        TraceOpen(TRACE_XA);
        TraceClose(TRACE_XA);
        TraceClose(TRACE_ODBC);
    }
    stop = true;
    for (auto& w : writers) w.join();
    unsetenv("QRX_DEBUGFILE");
    // After the last close, tracing reads as off.
    EXPECT_FALSE(TraceOn());
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    // Closing writes this end marker, so at least one must survive the churn.
    EXPECT_NE(text.str().find("** normal end **"), std::string::npos);
}

TEST(TraceArgs, OneSlotPerConversionAtItsWidth) {
    ArgSlot args[] = {ToSlot(static_cast<SQLSMALLINT>(-3)),
                      ToSlot(static_cast<SQLUSMALLINT>(7)),
                      ToSlot(reinterpret_cast<void*>(0xABCDEF12345ull)),
                      ToSlot(static_cast<SQLLEN>(-5)),
                      ToSlot(static_cast<SQLLEN>(-5)),
                      ToSlot("text")};
    char out[251];
    // The pointer needs more than 32 bits, so `%lX` must read the full slot. The SQLLEN -5 printed
    // as `%08lX` gives sixteen hex digits, not eight, because the slot holds the sign-extended
    // value.
    FormatTraceArgs("a=%d b=%u p=%lX q=%08lX n=%ld s=%s", args, 6, out, sizeof out);
    EXPECT_STREQ(out, "a=-3 b=7 p=ABCDEF12345 q=FFFFFFFFFFFFFFFB n=-5 s=text");
    // A four-byte buffer keeps three characters and the terminator, so `-3` is cut to `-`.
    FormatTraceArgs("a=%d", args, 1, out, 4);
    EXPECT_STREQ(out, "a=-");
}

TEST(TraceArgs, MissingSlotsPrintZeroAndLiteralPercentStays) {
    char out[64];
    // With no slots the `%d` prints 0, and `%%` prints one `%`.
    FormatTraceArgs("100%% x=%d", nullptr, 0, out, sizeof out);
    EXPECT_STREQ(out, "100% x=0");
}

TEST(Passwords, AreMaskedInConnectionStrings) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"DSN=a;UID=u;PWD=secret;", "DSN=a;UID=u;PWD=***;"},
        {"dsn=a;pwd={x;y};URL={databaseName=S;password=p}",
         "dsn=a;pwd=***;URL={databaseName=S;password=***}"},
        {"user=u;password=p", "user=u;password=***"},
        {"URL={jdbc:x;ssl=basic;trustStorePassword=t;keystorepassword=k}",
         "URL={jdbc:x;ssl=basic;trustStorePassword=***;keystorepassword=***}"},
        {" Pwd =z", " Pwd =***"},
        {"", ""},
    };
    // Keys match regardless of case and surrounding spaces. A braced value is masked whole,
    // semicolons included, and keys ending in `password` inside the braced URL are masked too.
    for (const auto& c : cases) EXPECT_EQ(MaskConnSecrets(c.in), c.want) << c.in;
}

}  // namespace
