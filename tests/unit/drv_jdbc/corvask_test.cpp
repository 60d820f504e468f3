// The login dialog library: completing a connection string, and a real
// prompt on a pseudo-terminal (the password is read without echo).
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "fixtures/time_budget.h"
#include "platform/corvask/corvask_complete.h"

namespace {

// Each case shows how the UID and PWD already in the string, matched without regard to case, are
// dropped and new ones are appended at the end. A value with ';' or a leading blank is braced,
// empty segments vanish, and a password holding a lone '}' is refused with nullptr.
TEST(Corvask, CompleteReplacesUserAndPassword) {
    struct {
        const char* in;
        const char* user;
        const char* password;
        const char* out;  // NULL: refused
    } cases[] = {
        {"DSN=a;UID=old;PWD=old", "bob", "pw", "DSN=a;UID=bob;PWD=pw"},
        {"DRIVER={X Y};uid={o;l;d}", "bob", "p;w", "DRIVER={X Y};UID=bob;PWD={p;w}"},
        {"", "", "", "UID=;PWD="},
        {"DSN=a;;", " lead", "x", "DSN=a;UID={ lead};PWD=x"},
        {"DSN=a", "u", "un}balanced", nullptr},
    };
    for (const auto& c : cases) {
        // The result is heap memory released with free below, which also accepts the nullptr of a
        // refused case.
        char* out = corvask_complete(c.in, c.user, c.password);
        if (c.out == nullptr) {
            EXPECT_EQ(out, nullptr) << c.in;
        } else {
            ASSERT_NE(out, nullptr) << c.in;
            EXPECT_STREQ(out, c.out);
        }
        free(out);
    }
    // With the key given twice in different case, the last one wins and its braces are stripped,
    // so the answer is "z" and not "x;y".
    char* v = corvask_value("DSN=a;pwd={x;y};PWD={z}", "PWD");
    EXPECT_STREQ(v, "z");
    free(v);
    EXPECT_EQ(corvask_value("DSN=a", "UID"), nullptr);
}

#ifdef TV_CORVASK_PATH
// Reads from the terminal's master side until `what` shows up (a minute at
// most, scaled: fixtures/time_budget.h).
bool WaitFor(int master, const std::string& what, std::string* seen) {
    // Each round polls for 100 ms, so the budget divided by 100 gives the rounds: unscaled, 600
    // rounds make the minute.
    for (int i = 0; i < fixture::Millis(60000) / 100; ++i) {
        if (seen->find(what) != std::string::npos) return true;
        struct pollfd p {
            master, POLLIN, 0
        };
        // Reading only after poll reports data keeps read from blocking past the budget; a read of
        // zero or less adds nothing.
        if (poll(&p, 1, 100) > 0) {
            char buf[256];
            ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) seen->append(buf, static_cast<size_t>(n));
        }
    }
    // Checks once more so that text read in the last round still counts.
    return seen->find(what) != std::string::npos;
}

TEST(Corvask, PromptsOnTheTerminalWithoutEchoingThePassword) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(master);
        // A new session lets TIOCSCTTY make the slave this child's controlling terminal, where the
        // prompt is expected to appear.
        setsid();
        // Exit codes 3 and 4 tell setup failures apart from a wrong answer, which exits with 1.
        if (ioctl(slave, TIOCSCTTY, 0) != 0) _exit(3);
        void* lib = dlopen(TV_CORVASK_PATH, RTLD_NOW);
        if (lib == nullptr) _exit(4);
        auto login =
            reinterpret_cast<int (*)(void*, const char*, const char*, char**, int)>(dlsym(lib, "QrxLOGIN"));
        auto release = reinterpret_cast<void (*)(char*)>(dlsym(lib, "QrxLOGIN_Free"));
        char* out = nullptr;
        int rc = login(nullptr, "Some Driver", "DSN=Sales;UID=old", &out, 'A');
        bool ok = rc == 1 && out != nullptr && strcmp(out, "DSN=Sales;UID=bob;PWD={s3cret;x}") == 0;
        release(out);
        _exit(ok ? 0 : 1);
    }
    // The parent keeps only the master side; the child is the one that talks through the slave.
    close(slave);
    std::string seen;
    ASSERT_TRUE(WaitFor(master, "User name [old]: ", &seen)) << seen;
    ASSERT_EQ(write(master, "bob\n", 4), 4);
    ASSERT_TRUE(WaitFor(master, "Password: ", &seen)) << seen;
    ASSERT_EQ(write(master, "s3cret;x\n", 9), 9);
    // The child never outlives the test, whatever it is waiting for.
    int status = 0;
    pid_t done = 0;
    // Polls without blocking every 100 ms over the same budget, so a stuck prompt is killed
    // instead of hanging the test.
    for (int i = 0; i < fixture::Millis(60000) / 100 && done == 0; ++i) {
        done = waitpid(pid, &status, WNOHANG);
        if (done == 0) usleep(100000);
    }
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the prompt did not finish: " << seen;
    }
    // Drains output written after the password so that the checks below see all of it; the result
    // does not matter here.
    WaitFor(master, "\n\n", &seen);
    close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << seen;
    EXPECT_NE(seen.find("Login to Some Driver"), std::string::npos);
    EXPECT_NE(seen.find("bob"), std::string::npos);  // the user name echoes
    EXPECT_EQ(seen.find("s3cret"), std::string::npos) << seen;
}
#endif

}  // namespace
