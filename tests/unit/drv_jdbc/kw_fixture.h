// One unixODBC configuration for the whole test process: odbc.ini with a few
// data sources and the Default section, and a file DSN, in a temporary
// directory that ODBCSYSINI, ODBCINI and HOME point at. It is written before
// the first installer call, because the installer caches what it read.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/fixtures/odbc_config.h"

namespace kwtest {

struct Config {
    std::string dir;
    std::string fileDsn;
    Config() {
        dir = fixture::MakeTempDir("kw");
        std::ofstream(dir + "/odbcinst.ini")
            << "[Tarvex]\nDescription=test\nDriver=/nonexistent/libtarvex.so\n";
        std::ofstream(dir + "/odbc.ini")
            << "[ODBC Data Sources]\nSales=Tarvex Sales Driver\nNamed=Tarvex\n\n"
            << "[Sales]\nDriver=Tarvex\nUID=\nLastUser=bob\nPWD=salespw\n"
            << "JdbcDriver=com.ibm.db2.jcc.DB2DataSource\nURLString=databaseName=S;password=urlsecret\n"
            << "FetchBufferSize=25\nReadOnly=yes\nDynCursSensitivity=High\nInitialSQL=init\nMaxRows=77\n"
            << "SqlDbmsName=" << std::string(60, 'N') << "\n\n"
            << "[Named]\nDriver=Tarvex\nUID=alice\nPWD=alicepw\nNoLoginBox=no\n\n"
            << "[Default]\nUID=defuser\nFetchBufferSize=0\nIncludeViews=1\n";
        fileDsn = dir + "/filed.dsn";
        std::ofstream(fileDsn) << "[ODBC]\nUID=fileuser\nPWD=filepw\nURL=databaseName=F\nFBS=7\n";
        setenv("ODBCSYSINI", dir.c_str(), 1);
        setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
        setenv("HOME", dir.c_str(), 1);
    }
    ~Config() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

inline const Config& TheConfig() {
    static Config config;
    return config;
}

// Collects trace lines for the password checks.
inline std::string& TraceText() {
    static std::string text;
    return text;
}
inline void CollectTrace(const char* fmt, ...) {
    char line[8192];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    TraceText() += line;
    TraceText() += '\n';
}

}  // namespace kwtest
