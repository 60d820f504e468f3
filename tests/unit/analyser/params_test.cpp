// Parameter-description probes and the probe-driven description with a fake agent.
#include "analyser/params.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Holds one ParamAnalysis for one statement. The constructor initialises it with "NULL", runs the
// analysis once and keeps the status. The destructor frees the record, so every case starts from a
// fresh record, even when the analysis fails.
struct Params {
    ParamAnalysis pa;
    Status status;
    explicit Params(const char* sql) {
        SCR_ParamAnalysisInit(&pa, "NULL");
        status = SCR_AnalyseParams(&pa, sql);
    }
    ~Params() { SCR_ParamAnalysisFree(&pa); }
    // Copies the probeCount strings that start at pa.probes into a vector, so whole probe lists
    // compare with one EXPECT_EQ.
    std::vector<std::string> Probes() const { return {pa.probes, pa.probes + pa.probeCount}; }
};

TEST(ParamAnalysis, ProbesPerStatementKind) {
    struct Case {
        const char* sql;
        std::vector<std::string> probes;
        int total;
        // nullptr means markerMap must stay null; any other value is compared as a string.
        const char* map;
    };
    const Case cases[] = {
        {"SELECT * FROM t WHERE a = ? AND ? < b", {"SELECT a, b FROM t WHERE 1=0 "}, 2, nullptr},
        {"SELECT * FROM t WHERE ? = ?", {}, 0, nullptr},
        {"SELECT * FROM t WHERE x IS NULL OR ? IS NULL", {"SELECT NULL FROM t WHERE 1=0 "}, 1, nullptr},
        // A marker tested for NULL after one compared: each has its item.
        {"SELECT * FROM t x WHERE x.e > ? AND x.c IS NULL OR ? IS NULL",
         {"SELECT x.e, NULL FROM t  x WHERE 1=0 "},
         2,
         nullptr},
        {"SELECT * FROM t x, u WHERE x.a BETWEEN ? AND ? AND c LIKE ? AND d IN (?, 5, ?) AND ? IN (1, 2)",
         {"SELECT x.a, x.a, c, d, d, 1 FROM t  x, u WHERE 1=0 "},
         6,
         nullptr},
        {"SELECT a FROM t WHERE b = ? UNION SELECT c FROM u WHERE d > ?",
         {"SELECT b FROM t WHERE 1=0 ", "SELECT d FROM u WHERE 1=0 "},
         2,
         nullptr},
        {"SELECT a FROM t GROUP BY a HAVING MAX(b) > ? AND COUNT(*) < ?",
         {"SELECT (b), 1 FROM t WHERE 1=0 "},
         2,
         nullptr},
        {"SELECT a FROM t GROUP BY a HAVING MAX(b) > ?", {"SELECT MAX( b ) FROM t WHERE 1=0 "}, 1, nullptr},
        // A marker whose partner is a subquery stays undescribed, without a dangling separator.
        {"SELECT a FROM t WHERE ? = (SELECT MAX(b) FROM u) AND c = ?",
         {"SELECT c FROM t WHERE 1=0 "},
         1,
         nullptr},
        {"SELECT a FROM t WHERE b IN (SELECT c FROM u WHERE d = ?)", {}, 0, nullptr},
        {"INSERT INTO t VALUES (1, ?, ?)", {"SELECT * FROM t WHERE 1=0 "}, 3, "X??"},
        {"INSERT INTO t (a, b, c) VALUES (?, 1, ?)", {"SELECT a, c FROM t WHERE 1=0 "}, 2, nullptr},
        {"INSERT INTO t (a, b) SELECT x + 1, ? FROM u WHERE y = ?",
         {"SELECT b FROM t WHERE 1=0 ", "SELECT y FROM u WHERE 1=0 "},
         2,
         nullptr},
        {"UPDATE t SET c = ? WHERE d = ?", {"SELECT t.c, t.d FROM t WHERE 1=0 "}, 2, nullptr},
        {"UPDATE t SET c = ?, e = 1 FROM u WHERE u.d = ?",
         {"SELECT t.c, u.d FROM t, u WHERE 1=0 "},
         2,
         nullptr},
        {"UPDATE t SET c = ? WHERE CURRENT OF k", {"SELECT t.c FROM t WHERE 1=0 "}, 1, nullptr},
        {"DELETE FROM t WHERE a <> ?", {"SELECT a FROM t WHERE 1=0 "}, 1, nullptr},
        {"DELETE FROM t WHERE CURRENT OF k", {}, 0, nullptr},
        {"CALL p(?)", {}, 0, nullptr},
    };
    // Each case builds its own Params, so no record state carries from one case to the next, and
    // the SQL text names the failing case.
    for (const Case& c : cases) {
        Params p(c.sql);
        EXPECT_EQ(p.status, Status::Ok) << c.sql;
        EXPECT_EQ(p.Probes(), c.probes) << c.sql;
        EXPECT_EQ(p.pa.columnTotal, c.total) << c.sql;
        if (c.map == nullptr) {
            EXPECT_EQ(p.pa.markerMap, nullptr) << c.sql;
        } else {
            EXPECT_STREQ(p.pa.markerMap, c.map) << c.sql;
        }
    }
}

// A syntax error and an INSERT with more values than columns both leave zero probes, but only the
// syntax error reports a failure.
TEST(ParamAnalysis, FailuresKeepWhatWasMade) {
    Params bad("SELECT FROM WHERE");
    EXPECT_EQ(bad.status, Status::Syntax);
    EXPECT_EQ(bad.pa.probeCount, 0);
    // A value beyond the column list stops the analysis but is not an error.
    Params extra("INSERT INTO t (a) VALUES (1, ?)");
    EXPECT_EQ(extra.status, Status::Ok);
    EXPECT_EQ(extra.pa.probeCount, 0);
    // Re-analysis replaces what the record held.
    ASSERT_EQ(SCR_AnalyseParams(&extra.pa, "DELETE FROM t WHERE a = ?"), Status::Ok);
    EXPECT_EQ(extra.Probes(), std::vector<std::string>{"SELECT a FROM t WHERE 1=0 "});
    EXPECT_EQ(extra.pa.kind, kStmtDelete);
}

// A fake agent: each probe's column count comes from a table; taking a column
// records which column went to which parameter.
struct FakeAgent {
    // Maps probe text to the column count that Describe reports; a probe missing from the map
    // reports zero columns.
    std::map<std::string, int32_t> columns;
    std::vector<std::pair<std::string, int32_t>> taken;  // probe, column -> in parameter order
    // The last probe passed to Describe, paired with each later Take so that taken shows which
    // probe supplied each parameter.
    std::string current;
    // When set to a failing status, Describe returns it before writing the count.
    Status failDescribe = Status::Ok;

    // A static callback whose user pointer is the FakeAgent itself, in the shape ProbeDescriber
    // expects.
    static Status Describe(void* user, const char* probe, int32_t* count) {
        auto* f = static_cast<FakeAgent*>(user);
        if (Failed(f->failDescribe)) return f->failDescribe;
        f->current = probe;
        *count = f->columns.count(probe) != 0 ? f->columns[probe] : 0;
        return Status::Ok;
    }
    // Parameters must arrive in order 0, 1, 2, and so on: param must equal the number of columns
    // already taken.
    static Status Take(void* user, int32_t column, int32_t param) {
        auto* f = static_cast<FakeAgent*>(user);
        EXPECT_EQ(param, static_cast<int32_t>(f->taken.size()));
        f->taken.emplace_back(f->current, column);
        return Status::Ok;
    }
};

TEST(ParamAnalysis, DescribeByProbes) {
    {
        Params p("INSERT INTO t VALUES (1, ?, 'x', ?)");
        FakeAgent agent;
        agent.columns["SELECT * FROM t WHERE 1=0 "] = 4;
        // Aggregate order: the user pointer, then the describe callback, then the take callback.
        ProbeDescriber d{&agent, FakeAgent::Describe, FakeAgent::Take};
        int32_t described = -1;
        // Asks for two parameters, matching the two markers of the INSERT.
        ASSERT_EQ(SCR_DescribeParamsByProbes(&p.pa, 2, &d, &described), Status::Ok);
        EXPECT_EQ(described, 2);
        ASSERT_EQ(agent.taken.size(), 2u);
        // The values (1, ?, 'x', ?) give column 1 to parameter 0 and column 3 to parameter 1,
        // skipping the literal columns 0 and 2.
        EXPECT_EQ(agent.taken[0].second, 1);  // only the "?" columns of the map
        EXPECT_EQ(agent.taken[1].second, 3);
    }
    {
        Params p("SELECT a FROM t WHERE b = ? UNION SELECT c FROM u WHERE d > ?");
        FakeAgent agent;
        agent.columns["SELECT b FROM t WHERE 1=0 "] = 1;
        agent.columns["SELECT d FROM u WHERE 1=0 "] = 1;
        ProbeDescriber d{&agent, FakeAgent::Describe, FakeAgent::Take};
        int32_t described = 0;
        ASSERT_EQ(SCR_DescribeParamsByProbes(&p.pa, 2, &d, &described), Status::Ok);
        EXPECT_EQ(described, 2);
        // The second parameter is taken while the second UNION branch's probe is current, so each
        // probe describes its own marker.
        EXPECT_EQ(agent.taken[1].first, "SELECT d FROM u WHERE 1=0 ");
        // Probes that do not cover every marker are not run at all.
        agent.taken.clear();
        // Asking for 3 parameters when the probes cover only 2 returns Ok with described 0 and no
        // Take calls.
        ASSERT_EQ(SCR_DescribeParamsByProbes(&p.pa, 3, &d, &described), Status::Ok);
        EXPECT_EQ(described, 0);
        EXPECT_TRUE(agent.taken.empty());
        // The first failing description is returned.
        agent.failDescribe = Status::Syntax;
        EXPECT_EQ(SCR_DescribeParamsByProbes(&p.pa, 2, &d, &described), Status::Syntax);
        EXPECT_EQ(described, 0);
    }
}

}  // namespace
