// The Java VM the driver starts leaves the application's main thread all of
// its stack: an application that connects on its main thread and then uses
// six of its eight MiB itself runs to the end, through both libraries, on
// an embedded database and through the network server. The application
// runs as a process of its own under `ulimit -s 8192`, so its limit is
// known.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "fixtures/derby_place.h"
#include "fixtures/watchdog.h"

extern char** environ;

namespace {

struct Outcome {
    int status = -1;
    std::string output;
};

// Runs the application under an 8 MiB stack limit, its output collected.
Outcome RunWithStackLimit(const std::string& connect, int kib) {
    Outcome o;
    int out[2];
    if (pipe(out) != 0) return o;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    const std::string kibText = std::to_string(kib);
    const char* argv[] = {"sh",
                          "-c",
                          "ulimit -s 8192 && exec \"$0\" \"$@\"",
                          TV_MAIN_STACK_APP,
                          connect.c_str(),
                          kibText.c_str(),
                          nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, "/bin/sh", &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    if (rc == 0) {
        char buf[512];
        for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
            o.output.append(buf, static_cast<size_t>(n));
        int status = 0;
        waitpid(pid, &status, 0);
        o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    close(out[0]);
    return o;
}

class AppStack : public ::testing::TestWithParam<fixture::Place> {};

TEST_P(AppStack, TheMainThreadKeepsItsStackAfterConnecting) {
    fixture::Watchdog watchdog(300, "the application using its main thread's stack");
    fixture::DerbyPlace place(GetParam());
    ASSERT_TRUE(place.up());
    Outcome o = RunWithStackLimit(place.Connect(), 6 * 1024);
    EXPECT_EQ(o.status, 0) << "139 (128 + SIGSEGV): the stack ended early; output: " << o.output;
    EXPECT_NE(o.output.find("used 6144 KiB"), std::string::npos) << o.output;
}

INSTANTIATE_TEST_SUITE_P(Places, AppStack, ::testing::ValuesIn(fixture::kPlaces), fixture::PlaceName);

}  // namespace
