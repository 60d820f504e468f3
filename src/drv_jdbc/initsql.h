// The initial-SQL file (keyword INITSQL): statements that run on every new
// JDBC connection right after it opens. A missing or faulty file never stops
// the connection; its problems only reach the log.
//
// File format: one or more lines per statement, a statement ends with the
// line whose last non-blank character is ";" (only that last ";" counts);
// lines whose first non-blank character is "#" are comments; lines of one
// statement are joined with a newline, so a "--" comment ends at its line.
#pragma once
#include "util/status.h"

// What runs the statements: the agent binds these to a JDBC Statement
// (Connection.createStatement, Statement.execute, Statement.close).
struct InitSqlRunner {
    void* context = nullptr;
    Status (*open)(void* context) = nullptr;  // create the statement object
    Status (*execute)(void* context, const char* sql) = nullptr;
    void (*close)(void* context) = nullptr;  // close it (called only after open succeeded)
};

// The file name as used: ".sql" added when the last path part has no
// extension. NULL when the name is too long to edit. Per-thread buffer.
const char* InitialSqlFileName(const char* fileName);

// Runs the file's statements in order through `runner`. 0 when every
// statement was terminated (also for an empty file), -1 when the file cannot
// be opened, the statement object cannot be created, or the file ends inside
// a statement (that text is not run). A failing statement is logged and the
// next one runs.
int runInitialSql(const char* fileName, const InitSqlRunner& runner);
