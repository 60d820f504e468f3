// The odbc.ini value cache: a value is read again exactly when a file it
// came from (or the installer's mode) changed, such a read is never answered
// from the installer's memory of the files as they stood, nothing is kept
// while the files are young, and a value read under one state of the files
// never answers for another.
#include "util/ini_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/odbc_config.h"

namespace {

using inicache::IniValueCache;
using inicache::Snapshot;
using inicache::TakeSnapshot;

std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets a file's modification time 100 s back, as an odbc.ini written long
// before the process started stands.
void Age(const std::string& path) {
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec -= 100;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct Files {
    std::string dir = fixture::MakeTempDir("inicache");
    std::string user = dir + "/user.ini";
    std::string sys = dir + "/sys.ini";
    Files() {
        std::ofstream(user) << "[S]\nX=one\n";
        std::ofstream(sys) << "[S]\nX=sys\n";
        Age(user);
        Age(sys);
    }
    ~Files() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    // settle -1: the files count as settled even in the second they were written.
    Snapshot Now(uint16_t mode = 0, int64_t settle = -1) const {
        return TakeSnapshot({user, sys}, mode, true, settle);
    }
};

// Reads through the cache, counting the reads that reach the "installer":
// the user file's content. Like unixODBC's, the installer answers a call
// from its memory whenever it answered one with the same default text
// before, however the file changed since.
struct Reader {
    IniValueCache cache;
    int reads = 0;
    std::map<uint64_t, std::string> remembered;  // by pass
    std::string Get(const Snapshot& now, const std::string& path) {
        return cache.Get(now, "key", [&](uint64_t pass) {
            ++reads;
            auto [it, first] = remembered.try_emplace(pass);
            if (first) it->second = Slurp(path);
            return it->second;
        });
    }
};

TEST(IniValueCache, ReadsAgainExactlyWhenAWatchedFileOrTheModeChanged) {
    struct Case {
        const char* change;
        std::function<void(const Files&)> apply;
        uint16_t modeAfter;
        const char* valueAfter;  // the user file's content after the change
    };
    const Case cases[] = {
        {"user file rewritten in place, same size",
         [](const Files& f) { std::ofstream(f.user) << "[S]\nX=two\n"; }, 0, "[S]\nX=two\n"},
        {"user file grown", [](const Files& f) { std::ofstream(f.user, std::ios::app) << "Y=1\n"; }, 0,
         "[S]\nX=one\nY=1\n"},
        {"user file replaced by rename, old times kept",
         [](const Files& f) {
             const std::string next = f.dir + "/next.ini";
             std::ofstream(next) << "[S]\nX=new\n";
             Age(next);
             ASSERT_EQ(std::rename(next.c_str(), f.user.c_str()), 0);
         },
         0, "[S]\nX=new\n"},
        {"system file changed", [](const Files& f) { std::ofstream(f.sys) << "[S]\nX=SYS\n"; }, 0,
         "[S]\nX=one\n"},
        {"system file removed", [](const Files& f) { ASSERT_EQ(std::remove(f.sys.c_str()), 0); }, 0,
         "[S]\nX=one\n"},
        {"installer mode switched", [](const Files&) {}, 2, "[S]\nX=one\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        Files f;
        Reader r;
        EXPECT_EQ(r.Get(f.Now(), f.user), "[S]\nX=one\n");
        EXPECT_EQ(r.Get(f.Now(), f.user), "[S]\nX=one\n");
        EXPECT_EQ(r.reads, 1) << "an unchanged file is not read again";
        c.apply(f);
        EXPECT_EQ(r.Get(f.Now(c.modeAfter), f.user), c.valueAfter);
        EXPECT_EQ(r.reads, 2);
        EXPECT_EQ(r.Get(f.Now(c.modeAfter), f.user), c.valueAfter);
        EXPECT_EQ(r.reads, 2) << "the new state's value is kept in turn";
    }
}

TEST(IniValueCache, KeepsNothingWhileAFileMayStillBeInTheInstallersCache) {
    Files f;
    struct Case {
        const char* why;
        Snapshot now;
    } cases[] = {
        {"files changed within the settle time", f.Now(0, 3600)},
        {"no installer mode to key on", TakeSnapshot({f.user, f.sys}, 0, false, -1)},
        {"a file whose folder is missing", TakeSnapshot({f.user, f.dir + "/gone/odbc.ini"}, 0, true, -1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_FALSE(c.now.settled);
        Reader r;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(r.Get(c.now, f.user), "[S]\nX=one\n");
        EXPECT_EQ(r.reads, 3);
    }
    // Values read while the files were young may predate a write their times
    // do not show: once they settle, the values kept are read anew.
    {
        Reader r;
        const Snapshot young = f.Now(0, 3600);
        EXPECT_EQ(r.Get(young, f.user), "[S]\nX=one\n");
        std::ofstream(f.user) << "[S]\nX=two\n";
        Snapshot settled = young;  // the same times, as a write in the same tick leaves them
        settled.settled = true;
        EXPECT_EQ(r.Get(settled, f.user), "[S]\nX=two\n");
        EXPECT_EQ(r.Get(settled, f.user), "[S]\nX=two\n");
        EXPECT_EQ(r.reads, 2);
    }
    // A missing file in a folder that has not changed lately is a state like any other.
    EXPECT_TRUE(TakeSnapshot({f.user, f.dir + "/absent.ini"}, 0, true, -3600).settled);
}

// Threads connecting with different configurations at once (ODBCINI moved
// between them): each always gets its own configuration's value.
TEST(IniValueCache, AValueReadUnderOneStateNeverAnswersForAnother) {
    Files a;
    Files b;
    std::ofstream(b.user) << "[S]\nX=bbb\n";
    Age(b.user);
    const Snapshot states[2] = {a.Now(), b.Now()};
    const std::string values[2] = {"A", "B"};
    IniValueCache cache;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                const int which = (i + t) % 2;
                const std::string got = cache.Get(states[which], "key", [&](uint64_t) {
                    std::this_thread::yield();
                    return values[which];
                });
                if (got != values[which]) ++wrong;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
