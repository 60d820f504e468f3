#include "drv_jdbc/initsql.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/log.h"
#include "util/strings.h"
#include "util/text.h"
#include "util/utalloc.h"

namespace {

// Log lines of this file carry the source name of the initial-SQL reader.
constexpr const char* kSource = "j-initsql";

// Bytes of the first `max` bytes of `s` that end on a character boundary.
int HeadBytes(const std::string& s, size_t max) {
    return static_cast<int>(utf8_cut_length(s.data(), s.size(), max));
}

bool AllBlank(const std::string& s) {
    for (char c : s)
        if (!s_is_space(c)) return false;
    return true;
}

}  // namespace

const char* InitialSqlFileName(const char* fileName) {
    return s_filename_ext(fileName, "sql", 2);
}

int runInitialSql(const char* fileName, const InitSqlRunner& runner) {
    const char* name = InitialSqlFileName(fileName);
    FILE* file = name != nullptr ? fopen(name, "re") : nullptr;
    if (file == nullptr) {
        int err = name != nullptr ? errno : ENAMETOOLONG;
        log_at(LOG_ERROR, kSource, __LINE__, "unable to read from initial SQL file %s (%s)",
               name != nullptr ? name : (fileName != nullptr ? fileName : ""), s_strerror(err));
        return -1;
    }
    if (runner.open == nullptr || Failed(runner.open(runner.context))) {
        log_at(LOG_ERROR, kSource, __LINE__, "%s", "cannot create jStmt for initial SQL request");
        fclose(file);
        return -1;
    }

    bool terminated = true;
    unsigned lines = 0;
    std::string statement;
    char* line = nullptr;
    size_t lineCap = 0;
    // Lines are read whole, however long, so that a long line is never
    // taken for several.
    while (getline(&line, &lineCap, file) >= 0) {
        ++lines;
        if (terminated) statement.clear();
        char* text = s_skip_blanks(line);
        if (*text == '#') continue;
        char* last = s_rtrim(text);
        if (last == nullptr) continue;
        bool ends = *last == ';';
        if (ends) *last = '\0';
        statement += text;
        terminated = ends;
        if (!ends) {
            statement += '\n';
            continue;
        }
        if (AllBlank(statement)) continue;  // a lone ";" has nothing to run
        log_at(LOG_DEBUG, kSource, __LINE__, "execute [%.*s]", HeadBytes(statement, 100), statement.c_str());
        if (runner.execute == nullptr || Failed(runner.execute(runner.context, statement.c_str())))
            log_at(LOG_ERROR, kSource, __LINE__, "%s", "Error while processing initial SQL statement:");
    }
    free(line);
    fclose(file);
    if (runner.close != nullptr) runner.close(runner.context);
    if (terminated) return 0;
    log_at(LOG_ERROR, kSource, __LINE__, "Unterminated SQL request (line %u)", lines);
    return -1;
}
