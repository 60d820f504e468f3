#include "util/log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_lines;
void Collect(LogSink*, int, const char* text) {
    g_lines.emplace_back(text);
}

struct Sinks : ::testing::Test {
    void SetUp() override { g_lines.clear(); }
    void TearDown() override { log_close_all(); }
};

// Runs first in its own process (ctest runs each test alone): the ring was
// never set up, so lines go to standard error bare.
TEST(LogNoSink, LinesGoToStandardErrorWithoutPrefix) {
    testing::internal::CaptureStderr();
    log_at(LOG_ERROR, "f.cpp", 12, "value %d", 42);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "value 42\n");
}

// The driver sets the ring up at start-up: inside an application, lines with
// no sink go nowhere.
TEST(LogNoSink, AnInitialisedRingWithoutSinksDropsLines) {
    log_init_ring();
    testing::internal::CaptureStderr();
    log_at(LOG_ERROR, "f.cpp", 12, "value %d", 42);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Sinks, LevelsAreFilteredAndClamped) {
    LogSink* s = log_open_callback(Collect, nullptr, 4, 1, 0);
    for (int level = 0; level <= 7; ++level) log_at(level, nullptr, 0, "L%d", level);
    EXPECT_EQ(g_lines, (std::vector<std::string>{"L0\n", "L1\n", "L2\n", "L3\n", "L4\n"}));
    g_lines.clear();
    log_sink_set_level(s, 9, 1);
    log_at(7, nullptr, 0, "debug");
    log_at(12, nullptr, 0, "clamped");
    EXPECT_EQ(g_lines.size(), 2u);
    log_sink_set_level(s, -2, 1);
    g_lines.clear();
    log_at(1, nullptr, 0, "alert");
    log_at(0, nullptr, 0, "emerg");
    EXPECT_EQ(g_lines, (std::vector<std::string>{"emerg\n"}));
    // Category 0 passes every filter.
    log_write(7, nullptr, 0, 0, "always");
    EXPECT_EQ(g_lines.back(), "always\n");
    log_close(s);
    free(s);
}

TEST_F(Sinks, PrefixesPositionAndFormatExpansion) {
    LogSink* s = log_open_callback(Collect, nullptr, 7, 1, LOGF_LEVEL | LOGF_POSITION);
    errno = 2;
    // %F, %L and %m are the logger's own; the compiler's format check does not know them.
    const char* fmt = "at %F:%L %m (%s)\nignored %d";
    log_at(LOG_ERROR, "src/x.cpp", 77, fmt, "arg", 5);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0], "ERROR (src/x.cpp:77): at src/x.cpp:77 No such file or directory (arg)\n");
    g_lines.clear();
    errno = 987654;
    const char* onlyErrno = "%m";
    log_at(LOG_INFO, nullptr, 0, onlyErrno, 0);
    EXPECT_EQ(g_lines[0], "INFO: Unknown error 987654\n");
    log_close(s);
    free(s);

    s = log_open_callback(Collect, nullptr, 7, 1, LOGF_POSITION);
    g_lines.clear();
    log_info("no position");
    EXPECT_EQ(g_lines[0], "no position\n");
    log_close(s);
    free(s);
}

TEST_F(Sinks, BannerOncePerDayAndTimeStamp) {
    LogSink* s = log_open_callback(Collect, nullptr, 7, 1, LOGF_BANNER | LOGF_TIME);
    log_info("one");
    log_info("two");
    ASSERT_EQ(g_lines.size(), 3u);
    EXPECT_EQ(g_lines[0].substr(0, 3), "\n\t\t");
    EXPECT_EQ(g_lines[1].size(), std::string("hh:mm:ss one\n").size());
    // A new day (simulated by forgetting the last banner's date) brings a new banner.
    s->lastDay = 0;
    log_info("three");
    EXPECT_EQ(g_lines.size(), 5u);
    log_close(s);
    free(s);
}

TEST_F(Sinks, LongLinesAreCutAndClosedRingsStaySilent) {
    LogSink* s = log_open_callback(Collect, nullptr, 7, 1, 0);
    std::string big(5000, 'x');
    log_info("%s", big.c_str());
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_LT(g_lines[0].size(), 2048u);
    EXPECT_EQ(g_lines[0].back(), '\n');
    log_close_all();
    testing::internal::CaptureStderr();
    log_error("after close");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(g_lines.size(), 1u);
    free(s);
}

TEST(LogMask, NamesFromATable) {
    const LogMaskName table[] = {{"sql", 1}, {"net", 2}, {"xa", 8}};
    uint32_t mask = 99;
    EXPECT_EQ(log_parse_mask("sql,xa", table, 3, &mask), 0);
    EXPECT_EQ(mask, 9u);
    EXPECT_EQ(log_parse_mask("sql,,xa", table, 3, &mask), -1);
    EXPECT_EQ(log_parse_mask("SQL", table, 3, &mask), -1);
    EXPECT_EQ(log_parse_mask("", table, 3, &mask), -1);
}

}  // namespace
