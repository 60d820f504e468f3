#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "odbc/trace.h"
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
    std::string stamped = TraceFileName("/t/$T", TRACE_ODBC);
    EXPECT_EQ(stamped.size(), std::string("/t/20261212-101010").size());
}

TEST(TraceArgs, OneSlotPerConversionAtItsWidth) {
    ArgSlot args[] = {ToSlot(static_cast<SQLSMALLINT>(-3)), ToSlot(static_cast<SQLUSMALLINT>(7)),
                      ToSlot(reinterpret_cast<void*>(0xABCDEF12345ull)), ToSlot(static_cast<SQLLEN>(-5)),
                      ToSlot(static_cast<SQLLEN>(-5)), ToSlot("text")};
    char out[251];
    FormatTraceArgs("a=%d b=%u p=%lX q=%08lX n=%ld s=%s", args, 6, out, sizeof out);
    EXPECT_STREQ(out, "a=-3 b=7 p=ABCDEF12345 q=FFFFFFFFFFFFFFFB n=-5 s=text");
    FormatTraceArgs("a=%d", args, 1, out, 4);
    EXPECT_STREQ(out, "a=-");
}

TEST(TraceArgs, MissingSlotsPrintZeroAndLiteralPercentStays) {
    char out[64];
    FormatTraceArgs("100%% x=%d", nullptr, 0, out, sizeof out);
    EXPECT_STREQ(out, "100% x=0");
}

TEST(Passwords, AreMaskedInConnectionStrings) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"DSN=a;UID=u;PWD=secret;", "DSN=a;UID=u;PWD=***;"},
        {"dsn=a;pwd={x;y};URL={databaseName=S;password=p}", "dsn=a;pwd=***;URL={databaseName=S;password=***}"},
        {"user=u;password=p", "user=u;password=***"},
        {" Pwd =z", " Pwd =***"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(MaskConnSecrets(c.in), c.want) << c.in;
}

}  // namespace
