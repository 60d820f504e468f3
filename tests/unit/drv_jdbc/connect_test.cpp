// The agent's half of SQLDriverConnect: prompting decisions, the connection
// fields and option word, the process-wide options block, the output
// connection string, and passwords kept out of the trace.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "drv_jdbc/conn_keywords.h"
#include "drv_jdbc/jdbc_records.h"
#include "drv_jdbc/login_dialog.h"
#include "tests/unit/drv_jdbc/kw_fixture.h"

namespace {

// A login dialog that records how it was called and answers as told.
struct FakeDialog {
    // The static state persists across tests; Install resets the call count and the answer, so
    // each test sees only its own calls.
    static inline int calls = 0;
    static inline std::string driverName;
    static inline std::string input;
    static inline int answerCode = 0;
    static inline std::string answer;
    // Records the driver name and the input ("<null>" for a null) and hands back a strdup'd copy
    // of the set answer, which the driver returns through Release.
    static int Login(void*, const char* driver, const char* in, char** out, int) {
        ++calls;
        driverName = driver != nullptr ? driver : "<null>";
        input = in != nullptr ? in : "<null>";
        *out = strdup(answer.c_str());
        // The return code is the dialog's verdict: below, 0 acts as a cancel, 1 as a confirmed
        // answer and kDialogNotShown as a dialog that never appeared.
        return answerCode;
    }
    static void Release(char* s) { free(s); }
    static void Install(int code, const std::string& text) {
        calls = 0;
        answerCode = code;
        answer = text;
        // The override holds for every later connect until TearDown clears it.
        LoginDialog d{&Login, &Release};
        LoginDialogOverride(&d);
    }
};

// Runs one string-based connect when constructed and frees its result when destroyed, so the
// result's strings live only as long as the object.
struct Connect {
    DriverConnectResult r;
    Connect(const std::string& text, int completion = SQL_DRIVER_NOPROMPT, uint32_t flags = 0) {
        // Calling TheConfig first lets any test build a Connect without preparing the
        // configuration itself.
        kwtest::TheConfig();
        DriverConnectRequest req;
        req.connStr = text.c_str();
        req.connStrLength = SQL_NTS;
        req.completion = completion;
        req.flags = flags;
        DoDriverConnect(req, &r);
    }
    ~Connect() { DriverConnectResultFree(&r); }
};

class DriverConnect : public testing::Test {
  protected:
    void SetUp() override { FakeDialog::Install(0, ""); }
    // Clearing the override keeps the fake dialog from reaching later tests.
    void TearDown() override { LoginDialogOverride(nullptr); }
};

TEST_F(DriverConnect, FieldsFromStringAndDataSource) {
    // The braced password keeps its semicolon; everything the string leaves out comes from the
    // Sales section.
    Connect c("dsn=Sales;uid=a;pwd={x;y}");
    ASSERT_EQ(c.r.rc, SQL_SUCCESS);
    EXPECT_STREQ(c.r.dsn, "Sales");
    EXPECT_STREQ(c.r.user, "a");
    EXPECT_STREQ(c.r.password, "x;y");
    EXPECT_STREQ(c.r.dbpath, "com.ibm.db2.jcc.DB2DataSource");
    EXPECT_STREQ(c.r.dbopts, "databaseName=S;password=urlsecret");
    EXPECT_EQ(c.r.fetchSize, 25);
    // Only the read-only bit is checked, so other bits the section sets do not matter.
    EXPECT_EQ(c.r.flags & kConnFlagReadOnly, kConnFlagReadOnly);
    // The password is written back in braces, so it reads back whole.
    EXPECT_STREQ(c.r.outConnStr, "DSN=Sales;UID=a;PWD={x;y};FBS=25");
}

TEST_F(DriverConnect, DefaultSectionAndFetchSize) {
    Connect c("");
    ASSERT_EQ(c.r.rc, SQL_SUCCESS);
    EXPECT_STREQ(c.r.dsn, "Default");
    EXPECT_STREQ(c.r.user, "defuser");
    EXPECT_EQ(c.r.fetchSize, 60);  // FetchBufferSize=0
    EXPECT_EQ(c.r.flags & kConnFlagIncludeViews, kConnFlagIncludeViews);
    // rfind from position 0 tests for a prefix.
    EXPECT_EQ(std::string(c.r.outConnStr).rfind("DSN=Default;", 0), 0u);

    // An explicit FBS=0 falls back to 60 like the section's zero, while 250 is kept.
    Connect f("FBS=0;DSN=Named");
    EXPECT_EQ(f.r.fetchSize, 60);
    Connect g("FBS=250;DSN=Named");
    EXPECT_EQ(g.r.fetchSize, 250);
}

TEST_F(DriverConnect, FileDsnConnectionKeepsItsDsnEmpty) {
    Connect c("FILEDSN=" + kwtest::TheConfig().fileDsn);
    ASSERT_EQ(c.r.rc, SQL_SUCCESS);
    // A file data source leaves dsn empty; the user, options and fetch size come from the file.
    EXPECT_STREQ(c.r.dsn, "");
    EXPECT_STREQ(c.r.user, "fileuser");
    EXPECT_STREQ(c.r.dbopts, "databaseName=F");
    EXPECT_EQ(c.r.fetchSize, 7);
}

TEST_F(DriverConnect, OptionWordBits) {
    // Bits a previous connect set are cleared; other bits stay.
    const uint32_t before = 0x4 | 0x20 | kConnFlagReadOnly | kConnFlagMase | kConnFlagIncludeAll | 0x8;
    Connect c("DSN=Named;MASE=yes;IV=1;READONLY=no", SQL_DRIVER_NOPROMPT, before);
    // Read-only and include-all are cleared because READONLY=no and IA is absent, 0x8 is dropped
    // too, MASE and IV set their bits, and only 0x4 and 0x20 come through from before.
    EXPECT_EQ(c.r.flags, 0x4u | 0x20u | kConnFlagMase | kConnFlagIncludeViews);
    Connect d("DSN=Named;READONLY=TRUE;IA=Yes", SQL_DRIVER_NOPROMPT, 0);
    // TRUE and Yes both count as true.
    EXPECT_EQ(d.r.flags, kConnFlagReadOnly | kConnFlagIncludeAll);
}

TEST_F(DriverConnect, LongOutputStringWithDriver) {
    Connect c(
        "DRIVER={Some Driver};UID=u;PWD=p;NOAC=yes;DYN_CURS_SENSITIVITY=Disabled;MAXROWS=12x;"
        "URL={databaseName=S;currentSchema=A};PNSOSC=4000000000;READONLY=yes;IV=1");
    ASSERT_EQ(c.r.rc, SQL_SUCCESS);
    // Keywords come out in a fixed order whatever the input order, unset ones appear empty or
    // FALSE, and values are normalised: DRIVER loses its braces, "12x" becomes 12, yes becomes
    // TRUE, DISABLED is upper-cased and FBS defaults to 60.
    EXPECT_STREQ(
        c.r.outConnStr,
        "DRIVER=Some Driver;UID=u;PWD=p;JDBC=;URL={databaseName=S;currentSchema=A};FBS=60;READONLY=yes;"
        "NLB=;MAXROWS=12;NOAC=TRUE;DYN_CURS_SENSITIVITY=DISABLED;DLF=FALSE;NRSSL=FALSE;J_DCAT=FALSE;"
        "J_DSCH=FALSE;J_SSTOFF=FALSE;J_NSQI=FALSE;PNSOSC=4000000000;NSSSE=FALSE;SQLDBMSNAME=;MASE=;IV=1;"
        "IA=;NEGPRECFIX=FALSE;JET=FALSE;Server=Kestrane");
}

// The output string is there to connect again: connecting with it reaches
// the same database with the same settings, whatever the application gave
// beside the data source (a URL naming another database, READONLY, options)
// and however often it gave a keyword (the first value counts).
TEST_F(DriverConnect, TheOutputStringConnectsAgainToTheSameDatabaseWithTheSameSettings) {
    struct Settings {
        std::string dsn, user, password, dbpath, dbopts;
        uint32_t flags;
        int32_t fetchSize;
        int32_t maxRows, noac, dynCursSensitivity, deferLongFetch;
        std::string initSql, dbmsName;
        // The defaulted comparison compares every member.
        bool operator==(const Settings&) const = default;
    };
    // Taking the options block consumes it, so this must run right after each connect and before
    // the next.
    auto settingsOf = [](const DriverConnectResult& r) {
        JdbcConnOptions o{};
        int32_t dlf = 0;
        KwTakeConnOptions(&o, &dlf);
        Settings s{r.dsn,
                   r.user,
                   r.password,
                   r.dbpath,
                   r.dbopts,
                   r.flags,
                   r.fetchSize,
                   o.maxRows,
                   o.noac,
                   o.dynCursSensitivity,
                   dlf,
                   o.initSql != nullptr ? o.initSql : "",
                   o.dbmsName != nullptr ? o.dbmsName : ""};
        // The taker owns the two texts.
        free(o.initSql);
        free(o.dbmsName);
        return s;
    };
    // The cases cover a URL beside a data source, repeated keywords, braced values holding ';' and
    // "}}", and a driver connection without a DSN.
    const char* const cases[] = {
        "DSN=Sales;URL={databaseName=other;create=true}",
        "DSN=Sales;READONLY=no;MAXROWS=5",
        "DSN=Named;URL={databaseName=first};URL={databaseName=second};READONLY=yes;READONLY=no",
        "DSN=Named;NOAC=1;DLF=1;INITSQL=/tmp/x.sql;SQLDBMSNAME={My;DB};DYN_CURS_SENSITIVITY=high;IV=1",
        "DSN=Sales;UID=u;PWD={p;w}};x};JDBC=com.ibm.db2.jcc.DB2DataSource;FBS=9",
        "DRIVER={Some Driver};URL={databaseName=D};INITSQL=/tmp/i.sql;JET=1;NOAC=1;MASE=1",
    };
    for (const char* in : cases) {
        SCOPED_TRACE(in);
        Connect first(in);
        ASSERT_EQ(first.r.rc, SQL_SUCCESS);
        // want is taken before the second connect, which would replace the options block.
        const Settings want = settingsOf(first.r);
        const std::string out = first.r.outConnStr;
        Connect again(out);
        ASSERT_EQ(again.r.rc, SQL_SUCCESS) << out;
        EXPECT_TRUE(settingsOf(again.r) == want) << out;
        // Reconnecting with the output string gives back the very same output string.
        EXPECT_STREQ(again.r.outConnStr, out.c_str());
    }
}

TEST_F(DriverConnect, ValuesCannotInjectKeywords) {
    // A braced user name that looks like more keywords stays one value.
    Connect c("DRIVER=d;UID={a;PWD=evil;DSN=x};PWD=good");
    ASSERT_EQ(c.r.rc, SQL_SUCCESS);
    // The braced value is taken whole, so the later PWD=good is the only password.
    EXPECT_STREQ(c.r.user, "a;PWD=evil;DSN=x");
    EXPECT_STREQ(c.r.password, "good");
    // On output the user name is braced again and stays one value.
    EXPECT_NE(strstr(c.r.outConnStr, "UID={a;PWD=evil;DSN=x};PWD=good;"), nullptr);

    // SQLConnect's values are never parsed.
    DriverConnectRequest req;
    // valuesGiven selects the SQLConnect path: dsn, uid and pwd are taken as plain values, and no
    // output string is built.
    req.valuesGiven = 1;
    req.dsn = "Named";
    req.uid = "x;PWD=evil";
    req.pwd = "p}w";
    DriverConnectResult r;
    DoDriverConnect(req, &r);
    ASSERT_EQ(r.rc, SQL_SUCCESS);
    EXPECT_STREQ(r.user, "x;PWD=evil");
    EXPECT_STREQ(r.password, "p}w");
    EXPECT_STREQ(r.dsn, "Named");
    EXPECT_EQ(r.outConnStr, nullptr);
    DriverConnectResultFree(&r);
}

TEST_F(DriverConnect, SQLConnectEmptyUserOrPasswordLeavesTheDataSourcesValues) {
    kwtest::TheConfig();
    struct Case {
        const char* dsn;
        const char* uid;
        const char* pwd;
        const char* user;
        const char* password;
    };
    // isql, iusql and connection pools pass "" (or NULL, which arrives as "")
    // for what the user did not type.
    const Case cases[] = {
        {"Named", "", "", "alice", "alicepw"},      {"Named", nullptr, nullptr, "alice", "alicepw"},
        {"Named", "carol", "", "carol", "alicepw"}, {"Named", "", "other", "alice", "other"},
        {"Sales", "", "", "bob", "salespw"},  // an empty UID falls back to LastUser
    };
    // For Sales, an empty uid takes the section's last user, bob, and an empty pwd takes the
    // section's password.
    for (const Case& c : cases) {
        DriverConnectRequest req;
        req.valuesGiven = 1;
        req.dsn = c.dsn;
        req.uid = c.uid;
        req.pwd = c.pwd;
        DriverConnectResult r;
        DoDriverConnect(req, &r);
        ASSERT_EQ(r.rc, SQL_SUCCESS) << c.dsn;
        EXPECT_STREQ(r.user, c.user) << c.dsn << " uid=" << (c.uid ? c.uid : "NULL");
        EXPECT_STREQ(r.password, c.password) << c.dsn << " pwd=" << (c.pwd ? c.pwd : "NULL");
        DriverConnectResultFree(&r);
    }
}

TEST_F(DriverConnect, BracesAreWrittenBackEscapedAndUnwritableValuesLeftOut) {
    // Inside braces a '}' is written doubled; a value with an unclosed '{' is left out of the
    // output and sets outIncomplete, while the connect itself still succeeds.
    struct Case {
        const char* text;
        const char* user;
        const char* written;  // in the output string
        const char* absent;   // not in the output string
        int incomplete;
    } cases[] = {
        {"DSN=Named;UID=a}b", "a}b", "UID={a}}b};", nullptr, 0},
        {"DSN=Named;UID={p}}q};PWD=x}y", "p}q", ";PWD={x}}y};", nullptr, 0},
        {"DRIVER=d;UID=u;PWD=p;SQLDBMSNAME=}", "u", ";SQLDBMSNAME={}}};", nullptr, 0},
        // A '{' that nothing closes cannot be written back: only the output
        // string goes without it, the connect goes on.
        {"DSN=Named;PWD=p;UID=x{y", "x{y", "DSN=Named;PWD=p;", "UID=", 1},
        {"UID=u;DRIVER=d{", "u", "UID=u;", "DRIVER=", 1},
    };
    for (const Case& k : cases) {
        Connect c(k.text);
        ASSERT_EQ(c.r.rc, SQL_SUCCESS) << k.text;
        EXPECT_STREQ(c.r.user, k.user) << k.text;
        ASSERT_NE(c.r.outConnStr, nullptr) << k.text;
        const std::string out = c.r.outConnStr;
        EXPECT_NE(out.find(k.written), std::string::npos) << out;
        if (k.absent != nullptr) {
            EXPECT_EQ(out.find(k.absent), std::string::npos) << out;
        }
        // Leaving a keyword out must not leave a separator at the start.
        EXPECT_NE(out[0], ';') << out;
        EXPECT_EQ(c.r.outIncomplete, k.incomplete) << k.text;
    }
}

TEST_F(DriverConnect, AlreadyConnected) {
    DriverConnectRequest req;
    // A handle that is already connected fails at once with ConnectionInUse.
    req.connected = 1;
    req.connStr = "DSN=Named";
    DriverConnectResult r;
    DoDriverConnect(req, &r);
    EXPECT_EQ(r.rc, SQL_ERROR);
    EXPECT_EQ(r.status, Status::ConnectionInUse);
}

TEST_F(DriverConnect, CompletionModesDecideThePrompt) {
    // COMPLETE prompts when PWD is missing or starts with a blank, PROMPT always prompts, NOPROMPT
    // never does, and NLB in the string or kConnFlagNoLoginBox in the flags stops any prompt;
    // since the fake answers 0, every prompt ends in SQL_NO_DATA with cancelled set.
    struct Case {
        const char* text;
        int completion;
        uint32_t flags;
        bool prompted;
    } cases[] = {
        {"DRIVER={Some Driver};UID=u", SQL_DRIVER_COMPLETE, 0, true},
        {"DRIVER={Some Driver};UID=u", SQL_DRIVER_COMPLETE_REQUIRED, 0, true},
        {"DRIVER=d;UID=u;PWD= x", SQL_DRIVER_COMPLETE, 0, true},  // a value starting with a blank
        {"DRIVER=d;UID=u;PWD=p", SQL_DRIVER_COMPLETE, 0, false},
        {"DRIVER=d;UID=u;PWD=p", SQL_DRIVER_PROMPT, 0, true},
        {"DRIVER=d", SQL_DRIVER_NOPROMPT, 0, false},
        {"DRIVER=d;NLB=yes", SQL_DRIVER_COMPLETE, 0, false},
        {"DRIVER=d;NLB=yes", SQL_DRIVER_PROMPT, 0, false},
        {"DRIVER=d", SQL_DRIVER_PROMPT, kConnFlagNoLoginBox, false},
        {"DSN=Named", SQL_DRIVER_COMPLETE, 0, false},  // user and password from the section
    };
    for (const Case& c : cases) {
        FakeDialog::Install(0, "");
        Connect r(c.text, c.completion, c.flags);
        EXPECT_EQ(FakeDialog::calls, c.prompted ? 1 : 0) << c.text;
        EXPECT_EQ(r.r.rc, c.prompted ? SQL_NO_DATA : SQL_SUCCESS) << c.text;
        EXPECT_EQ(r.r.cancelled, c.prompted ? 1 : 0);
    }
    FakeDialog::Install(0, "");
    Connect named("DRIVER={Some Driver};UID=u", SQL_DRIVER_COMPLETE);
    // The dialog gets the driver name without its braces and the input string unchanged.
    EXPECT_EQ(FakeDialog::driverName, "Some Driver");
    EXPECT_EQ(FakeDialog::input, "DRIVER={Some Driver};UID=u");
    Connect byDsn("DSN=Sales;UID=u", SQL_DRIVER_PROMPT);
    // For a DSN, the driver name shown comes from the data source's configuration, not from the
    // string.
    EXPECT_EQ(FakeDialog::driverName, "Tarvex Sales Driver");
}

// A dialog that could not be shown is no user's cancel: the connect fails
// with IM008 and says why, where a cancel gives SQL_NO_DATA alone.
TEST_F(DriverConnect, ADialogThatCannotBeShownFailsWithAReason) {
    FakeDialog::Install(kDialogNotShown, "");
    Connect c("DRIVER={Some Driver};UID=u", SQL_DRIVER_COMPLETE);
    EXPECT_EQ(FakeDialog::calls, 1);
    // kDialogNotShown is an error with DialogFailed and a reason, and cancelled stays 0.
    EXPECT_EQ(c.r.rc, SQL_ERROR);
    EXPECT_EQ(c.r.status, Status::DialogFailed);
    EXPECT_EQ(c.r.cancelled, 0);
    EXPECT_NE(c.r.refusal.find("needs a terminal"), std::string::npos) << c.r.refusal;
    // The override is dropped so that the library path is used; the library is reset to the
    // default afterwards.
    LoginDialogOverride(nullptr);
    LoginDialogUseLibrary("/nonexistent/libcorvask.so");
    Connect missing("DRIVER={Some Driver};UID=u", SQL_DRIVER_PROMPT);
    LoginDialogUseLibrary(nullptr);
    EXPECT_EQ(missing.r.rc, SQL_ERROR);
    EXPECT_EQ(missing.r.status, Status::DialogFailed);
    EXPECT_NE(missing.r.refusal.find("cannot be loaded"), std::string::npos) << missing.r.refusal;
}

TEST_F(DriverConnect, NoLoginBoxConnectsWithEmptyPassword) {
    Connect c("DRIVER={Some Driver};NLB=yes", SQL_DRIVER_COMPLETE);
    // NLB skips the dialog even under COMPLETE and connects with an empty password.
    ASSERT_EQ(c.r.rc, SQL_SUCCESS);
    EXPECT_EQ(FakeDialog::calls, 0);
    EXPECT_STREQ(c.r.password, "");
    EXPECT_STREQ(c.r.user, "defuser");  // from Default: no DSN, no FILEDSN
    // An explicit empty PWD stays empty, and the user comes from the Named section.
    Connect d("DSN=Named;PWD=;NLB=1", SQL_DRIVER_COMPLETE);
    ASSERT_EQ(d.r.rc, SQL_SUCCESS);
    EXPECT_STREQ(d.r.user, "alice");
    EXPECT_STREQ(d.r.password, "");
    Connect s("DSN=Sales;NLB=1", SQL_DRIVER_COMPLETE);
    EXPECT_STREQ(s.r.user, "bob");  // LastUser is kept
}

TEST_F(DriverConnect, ConfirmedDialogAnswerIsParsedAgain) {
    // Answer code 1 confirms; the returned text replaces the input and is parsed in full.
    FakeDialog::Install(1, "DSN=Sales;UID=typed;PWD={t;p}");
    Connect c("DSN=Sales", SQL_DRIVER_PROMPT);
    ASSERT_EQ(c.r.rc, SQL_SUCCESS);
    EXPECT_EQ(FakeDialog::calls, 1);
    EXPECT_STREQ(c.r.user, "typed");
    EXPECT_STREQ(c.r.password, "t;p");
    EXPECT_EQ(c.r.fetchSize, 25);  // missing keywords are filled again
}

TEST_F(DriverConnect, OptionsBlockIsHandedOnceAndResetByTheNextConnect) {
    {
        Connect c("DSN=Sales;NOAC=yes;DLF=1;SQLDBMSNAME=Mine;J_DCAT=true");
        ASSERT_EQ(c.r.rc, SQL_SUCCESS);
    }
    // This takes the block the connect above filled, with values from the string and from the
    // section, such as maxRows 77 and initSql "init".
    JdbcConnOptions o{};
    int32_t dlf = -1;
    KwTakeConnOptions(&o, &dlf);
    EXPECT_EQ(o.noac, 1);
    EXPECT_EQ(o.dcat, 1);
    EXPECT_EQ(dlf, 1);
    EXPECT_EQ(o.maxRows, 77);
    EXPECT_EQ(o.dynCursSensitivity, 1);
    ASSERT_NE(o.initSql, nullptr);
    EXPECT_STREQ(o.initSql, "init");
    ASSERT_NE(o.dbmsName, nullptr);
    EXPECT_STREQ(o.dbmsName, "Mine");
    free(o.initSql);
    free(o.dbmsName);
    JdbcConnOptions again{};
    // The deferred-long-fetch output may be null.
    KwTakeConnOptions(&again, nullptr);
    EXPECT_EQ(again.initSql, nullptr);  // the texts moved to the first taker

    { Connect failedOpen("DRIVER=d;INITSQL=left.sql;MAXROWS=5;NRSSL=yes"); }  // nobody takes them
    { Connect next("DRIVER=d"); }
    JdbcConnOptions fresh{};
    KwTakeConnOptions(&fresh, &dlf);
    EXPECT_EQ(fresh.initSql, nullptr);
    EXPECT_EQ(fresh.maxRows, 0);
    EXPECT_EQ(fresh.nrssl, 0);
    EXPECT_EQ(dlf, 0);
    // The deferred-long-fetch setting is reset as well.
    EXPECT_EQ(KwDeferLongFetch(), 0);
}

TEST_F(DriverConnect, PasswordsNeverReachTheTrace) {
    kwtest::TraceText().clear();
    DriverConnectRequest req;
    std::string text = "DRIVER=d;UID=u;PWD={sec;ret1};URL={databaseName=S;password=secret2}";
    req.connStr = text.c_str();
    // CollectTrace appends every trace line to TraceText.
    req.trace = &kwtest::CollectTrace;
    DriverConnectResult r;
    DoDriverConnect(req, &r);
    ASSERT_EQ(r.rc, SQL_SUCCESS);
    char buf[4096];
    SQLSMALLINT len = 0;
    // Copy-out gets the trace too, yet writes the real password into the application's buffer.
    EXPECT_EQ(DriverConnectCopyOut(r.outConnStr, buf, sizeof buf, &len, &kwtest::CollectTrace), Status::Ok);
    EXPECT_NE(strstr(buf, "PWD={sec;ret1}"), nullptr);  // the application gets it
    DriverConnectResultFree(&r);
    const std::string& t = kwtest::TraceText();
    EXPECT_EQ(t.find("ret1"), std::string::npos) << t;
    EXPECT_EQ(t.find("secret2"), std::string::npos) << t;
    // Both the PWD value and the password inside the URL are masked as *** in the traced input.
    EXPECT_NE(t.find("ConnStr In =DRIVER=d;UID=u;PWD=***;URL={databaseName=S;password=***}"),
              std::string::npos);
    EXPECT_NE(t.find("connStr=["), std::string::npos);
    EXPECT_NE(t.find("  key=[UID] data=[u] supplied=1"), std::string::npos);
    // The per-keyword dump leaves PWD out entirely.
    EXPECT_EQ(t.find("key=[PWD]"), std::string::npos);
    EXPECT_NE(t.find("cmd ("), std::string::npos);
    EXPECT_NE(t.find("PWD=***"), std::string::npos);
}

TEST(DriverConnectCopyOut, BoundedWithFullLength) {
    // strlen is 21: 10 bytes before the user name, 4 for the two é and 7 for ";FBS=60".
    const char* out = "DSN=x;UID=\xc3\xa9\xc3\xa9;FBS=60";  // two 2-byte characters
    char buf[64];
    SQLSMALLINT len = 0;
    EXPECT_EQ(DriverConnectCopyOut(out, buf, sizeof buf, &len, nullptr), Status::Ok);
    EXPECT_STREQ(buf, out);
    EXPECT_EQ(len, static_cast<SQLSMALLINT>(strlen(out)));

    memset(buf, 'Z', sizeof buf);
    // With capacity 13, "DSN=x;UID=" plus one é is 12 bytes and the terminator makes 13; the
    // second é would need 15, so it is left out whole.
    EXPECT_EQ(DriverConnectCopyOut(out, buf, 13, &len, nullptr), Status::Truncated);
    EXPECT_EQ(len, static_cast<SQLSMALLINT>(strlen(out)));
    EXPECT_STREQ(buf, "DSN=x;UID=\xc3\xa9");  // never half a character
    EXPECT_EQ(buf[13], 'Z');                  // nothing past the capacity

    // A null buffer only reports the full length and returns Ok.
    EXPECT_EQ(DriverConnectCopyOut(out, nullptr, 0, &len, nullptr), Status::Ok);
    EXPECT_EQ(len, static_cast<SQLSMALLINT>(strlen(out)));
}

#ifdef TV_CORVASK_PATH
// With no controlling terminal the real dialog has no one to ask: the
// connect is cancelled. Runs in a child made session leader (setsid).
TEST(LoginDialogLibrary, NoTerminalFailsTheDialog) {
    kwtest::TheConfig();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // setsid makes the child a session leader with no controlling terminal.
        setsid();
        LoginDialogUseLibrary(TV_CORVASK_PATH);
        DriverConnectRequest req;
        req.connStr = "DRIVER=d;UID=u";
        req.completion = SQL_DRIVER_COMPLETE;
        DriverConnectResult r;
        DoDriverConnect(req, &r);
        // _exit ends the child without the parent's test teardown; exit code 0 means an error with
        // DialogFailed that is not counted as a cancel.
        _exit(r.rc == SQL_ERROR && r.status == Status::DialogFailed && r.cancelled == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // The parent judges the child only by its exit status.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

TEST(LoginDialogLibrary, MissingLibraryFailsTheDialog) {
    kwtest::TheConfig();
    LoginDialogUseLibrary("/nonexistent/libcorvask.so");
    Connect c("DRIVER=d;UID=u", SQL_DRIVER_PROMPT);
    EXPECT_EQ(c.r.rc, SQL_ERROR);
    EXPECT_EQ(c.r.status, Status::DialogFailed);
    // The password stays null when the dialog library cannot be loaded.
    EXPECT_EQ(c.r.password, nullptr);
    LoginDialogUseLibrary(nullptr);
}

}  // namespace
