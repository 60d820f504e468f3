// The initial-SQL reader: file naming, line joining, comments, statement
// ends and the log lines, with a runner that records what it is asked to run.
#include "drv_jdbc/initsql.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/fixtures/odbc_config.h"
#include "util/log.h"

namespace {

// Records every call runInitialSql makes through the runner: how many opens and closes there were,
// and each statement text in the order it was asked to run.
struct Recorder {
    std::vector<std::string> run;
    int opened = 0;
    int closed = 0;
    bool openFails = false;
    std::string failOn;  // a statement that fails

    // The lambdas capture nothing, so each one reaches its Recorder only through the context
    // pointer. The Recorder must therefore outlive every use of the returned runner.
    InitSqlRunner Runner() {
        InitSqlRunner r;
        r.context = this;
        r.open = [](void* c) {
            auto* self = static_cast<Recorder*>(c);
            ++self->opened;
            // With openFails set, open reports Status::General. FileNamesAndOpenFailures uses this
            // to check that nothing is executed and close is never called.
            return self->openFails ? Status::General : Status::Ok;
        };
        r.execute = [](void* c, const char* sql) {
            auto* self = static_cast<Recorder*>(c);
            // The text is recorded before the failure check, so a failing statement still appears
            // in run, as LogsAndGoesOnAfterAFailure expects for "bad".
            self->run.push_back(sql);
            return self->failOn == sql ? Status::Syntax : Status::Ok;
        };
        r.close = [](void* c) { ++static_cast<Recorder*>(c)->closed; };
        return r;
    }
};

// A function-local static holds all the text the log callback writes. SetUp clears it, so each
// test searches only its own lines.
std::string& LogText() {
    static std::string text;
    return text;
}

class InitSql : public testing::Test {
  protected:
    std::string dir = fixture::MakeTempDir("initsql");
    LogSink* sink = nullptr;
    void SetUp() override {
        LogText().clear();
        // The callback appends each log text to LogText(). The sink opens at debug level, so the
        // "execute [...]" lines are captured too.
        sink = log_open_callback([](LogSink*, int, const char* text) { LogText() += text; }, nullptr,
                                 LOG_DEBUG, ~0u, 0);
    }
    void TearDown() override {
        log_close(sink);
        free(sink);  // closing unlinks a sink; its memory is the opener's
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::filesystem::remove_all(dir, ignored);
    }
    // The ofstream is a temporary, so the file is closed and flushed at the end of this statement,
    // before runInitialSql reads it. The same name is overwritten on each call.
    std::string Write(const std::string& name, const std::string& body) {
        std::string path = dir + "/" + name;
        std::ofstream(path) << body;
        return path;
    }
};

// Traced from the cases: lines are trimmed and joined with '\n'. The last ';' on a line ends the
// statement, and the blank before it stays ("from u " keeps its space). Lines starting with '#'
// and blank lines are dropped. A bare ';' runs nothing. A final statement without ';' gives -1,
// and the statements before it still run.
TEST_F(InitSql, SplitsStatements) {
    std::string longLine(3000, 'x');
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> statements;
        int result;
    } cases[] = {
        {"joined lines", "select 1\nfrom t;\n", {"select 1\nfrom t"}, 0},
        {"comments and blanks", "  # a remark\n\n   \nx = 1 # note;\n", {"x = 1 # note"}, 0},
        {"only the last ';' of a line ends", "a; b;\n", {"a; b"}, 0},
        {"a -- comment ends at its line", "select 1 -- first\nfrom t;\n", {"select 1 -- first\nfrom t"}, 0},
        {"blanks around lines", "\t select 2 \r\n  from u ;  \n", {"select 2\nfrom u "}, 0},
        {"long line is one line",
         "select '" + longLine + "' from t;\n",
         {"select '" + longLine + "' from t"},
         0},
        {"no final newline", "a;\nb;", {"a", "b"}, 0},
        {"unterminated last statement", "a;\nb\nc\n", {"a"}, -1},
        {"lone ';' runs nothing", ";\n  ;\na;\n", {"a"}, 0},
        {"empty file", "", {}, 0},
    };
    for (const Case& c : cases) {
        Recorder rec;
        std::string path = Write("case.sql", c.body);
        EXPECT_EQ(runInitialSql(path.c_str(), rec.Runner()), c.result) << c.name;
        EXPECT_EQ(rec.run, c.statements) << c.name;
        // Open and close happen exactly once per run, even for the empty file and the unterminated
        // case.
        EXPECT_EQ(rec.opened, 1);
        EXPECT_EQ(rec.closed, 1);
    }
}

TEST_F(InitSql, LogsAndGoesOnAfterAFailure) {
    Recorder rec;
    rec.failOn = "bad";
    std::string path = Write("f.sql", "good1;\nbad;\ngood2;\nnever\n");
    EXPECT_EQ(runInitialSql(path.c_str(), rec.Runner()), -1);
    EXPECT_EQ(rec.run, (std::vector<std::string>{"good1", "bad", "good2"}));
    const std::string& log = LogText();
    EXPECT_NE(log.find("execute [good1]"), std::string::npos) << log;
    EXPECT_NE(log.find("Error while processing initial SQL statement:"), std::string::npos);
    EXPECT_NE(log.find("Unterminated SQL request (line 4)"), std::string::npos);
}

// 99 ASCII bytes are followed by a two-byte UTF-8 sequence. The expected log ends right after the
// 99 bytes, so the cut drops both bytes of the sequence rather than splitting it.
TEST_F(InitSql, ExecuteLogLineIsCutOnACharacterBoundary) {
    Recorder rec;
    std::string stmt = std::string(99, 'a') + "\xc3\xa9" + "tail";
    std::string path = Write("u.sql", stmt + ";\n");
    EXPECT_EQ(runInitialSql(path.c_str(), rec.Runner()), 0);
    EXPECT_NE(LogText().find("execute [" + std::string(99, 'a') + "]"), std::string::npos) << LogText();
}

TEST_F(InitSql, FileNamesAndOpenFailures) {
    // ".sql" is added only when the last path component has no extension. Dots in directory names
    // and a leading dot, as in ".hidden", do not count as one.
    EXPECT_STREQ(InitialSqlFileName("init"), "init.sql");
    EXPECT_STREQ(InitialSqlFileName("init.txt"), "init.txt");
    EXPECT_STREQ(InitialSqlFileName("C:\\dir.d\\init"), "C:\\dir.d\\init.sql");
    EXPECT_STREQ(InitialSqlFileName("/etc/x.d/.hidden"), "/etc/x.d/.hidden.sql");

    Write("init.sql", "select 9;\n");
    Recorder rec;
    EXPECT_EQ(runInitialSql((dir + "/init").c_str(), rec.Runner()), 0);
    EXPECT_EQ(rec.run, std::vector<std::string>{"select 9"});

    Recorder missing;
    // The file is read before the runner opens anything, so a missing file means opened stays 0.
    // The log names the resolved path with ".sql" added.
    EXPECT_EQ(runInitialSql((dir + "/absent").c_str(), missing.Runner()), -1);
    EXPECT_EQ(missing.opened, 0);
    EXPECT_NE(LogText().find("unable to read from initial SQL file " + dir + "/absent.sql ("),
              std::string::npos);

    Recorder tooLong;
    // A 400-character name is refused before anything is opened.
    EXPECT_EQ(runInitialSql(std::string(400, 'p').c_str(), tooLong.Runner()), -1);
    EXPECT_EQ(tooLong.opened, 0);

    Recorder noStmt;
    noStmt.openFails = true;
    // When open fails, nothing is executed and close is not called, since nothing was opened.
    EXPECT_EQ(runInitialSql((dir + "/init").c_str(), noStmt.Runner()), -1);
    EXPECT_TRUE(noStmt.run.empty());
    EXPECT_EQ(noStmt.closed, 0);
    EXPECT_NE(LogText().find("cannot create jStmt for initial SQL request"), std::string::npos);
}

}  // namespace
