// The connection-string keywords of the driver and the agent's half of
// SQLDriverConnect: parsing, filling missing keywords from odbc.ini, a file
// DSN or the Default section, the login prompt, the process-wide options
// block and the output connection string.
//
// The front end and the agent never see each other's records: the front end
// hands `DoDriverConnect` a plain request, copies the plain result into its
// connection record, opens the connection, and then copies the output string
// into the application's buffer with `DriverConnectCopyOut`. All of this runs
// under the front end's connect lock.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <string>
#include <vector>

#include "util/status.h"

struct JdbcConnOptions;

// Row numbers of `ConnKeywordTable`, generated from the same list.
enum ConnKeywordIndex : int {
#define TV_CONN_KEYWORD(keyword, iniName, shownInTrace, maxLength) KW_##keyword,
#include "drv_jdbc/conn_keywords.def"
#undef TV_CONN_KEYWORD
    kConnKeywordCount
};

struct ConnKeyword {
    const char* keyword;  // compared without regard to case
    const char* iniName;  // odbc.ini value name; NULL: never read from odbc.ini, a file DSN or Default
    int32_t shownInTrace;
    int32_t maxLength;  // room for a value read from odbc.ini, terminator included
};
extern const ConnKeyword ConnKeywordTable[kConnKeywordCount];

// The values of one connect step. Values are heap texts (NULL: none); every
// value is wiped before it is freed, since PWD and URL may hold secrets.
struct ConnKeywordValues {
    char* value[kConnKeywordCount] = {};
    int32_t supplied[kConnKeywordCount] = {};
    // The connection string's segments that name no keyword of the driver
    // (keywords the Driver Manager adds aside), each as one warning text.
    std::vector<std::string> unknown;
    // The first keyword whose value opens a brace that never closes (NULL:
    // none); that value is not taken.
    const char* unclosed = nullptr;
    // The first keyword whose braced value is followed by more text before
    // its ';' (a '}' inside it not doubled); that value is not taken.
    const char* afterBrace = nullptr;

    ConnKeywordValues() = default;
    ConnKeywordValues(const ConnKeywordValues&) = delete;
    ConnKeywordValues& operator=(const ConnKeywordValues&) = delete;
    ~ConnKeywordValues();
    const char* get(int row) const { return value[row]; }
};

// Frees every value and clears every supplied mark; then, when `text` is
// given, reads its keywords (the text is cut into pieces in place) and fills
// the rows it left out from odbc.ini, the file DSN or the Default section.
// `mode` is 'W' for connections made through a wide entry point (wide
// installer calls), else 'A'.
void ParseConnStr(ConnKeywordValues* values, char* text, char mode);
// The keywords `text` itself supplies (cut into pieces in place), added to
// `values`; nothing is read from odbc.ini.
void ParseConnKeywords(ConnKeywordValues* values, char* text);

// True for "TRUE", "YES" or "1" in any case; anything else, NULL included, is false.
bool KwIsTrue(const char* value);
// "D..." DISABLED (2), "H..." HIGH (1), anything else LOW (0).
int32_t parseSensitivity(const char* value);
const char* sensitivityName(int32_t sensitivity);

// New 255-byte buffer with the driver that the "ODBC Data Sources" list
// names for `dsn` (empty when none); NULL when memory runs out.
char* GetDsnDriverName(const char* dsn);

// For a connect that found no URL value: which file holds the data source
// `dsn` and which entries it has ("The data source [d] in FILE has no
// URLString entry; its entries: Driver, URLStrings").
std::string DescribeDsnWithoutUrl(const char* dsn);

// A printf-style trace writer (the front end passes its ODBC trace).
typedef void (*KwTraceFn)(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

struct DriverConnectRequest {
    int32_t connected = 0;          // the connection is already open
    uint32_t flags = 0;             // the connection's option word
    void* window = nullptr;         // handed to the login dialog
    const char* connStr = nullptr;  // as the application passed it (UTF-8 for wide callers)
    int64_t connStrLength = SQL_NTS;
    int32_t completion = SQL_DRIVER_NOPROMPT;
    char mode = 'A';  // 'W' through a wide entry point
    // SQLConnect hands its three arguments as values, never as connection
    // string syntax; they count as supplied, connStr is not read, and no
    // output string is built.
    int32_t valuesGiven = 0;
    const char* dsn = nullptr;
    const char* uid = nullptr;
    const char* pwd = nullptr;
    KwTraceFn trace = nullptr;  // NULL while tracing is off
};

struct DriverConnectResult {
    SQLRETURN rc = SQL_ERROR;    // SQL_SUCCESS: open the connection; SQL_NO_DATA: prompt cancelled
    Status status = Status::Ok;  // the connection's error code when rc is SQL_ERROR
    int32_t cancelled = 0;
    // Owned heap texts; DriverConnectResultFree wipes and frees them.
    char* dsn = nullptr;
    char* user = nullptr;
    char* password = nullptr;
    char* dbpath = nullptr;  // cn_dbpath (JDBC)
    char* dbopts = nullptr;  // cn_dbopts (URL)
    uint32_t flags = 0;      // the connection's new option word
    int32_t fetchSize = 60;  // cn_fetchSize
    char* outConnStr = nullptr;
    int32_t outIncomplete = 0;  // a keyword was left out of outConnStr: its value cannot be written back
    // One text for each segment of the connection string that names no
    // keyword: the connect reports each as 01S00.
    std::vector<std::string> unknownKeywords;
    // Why the connect was refused, when the status alone does not say it
    // (it names keywords, never values).
    std::string refusal;
};

// Connection flag bits that the keywords set.
inline constexpr uint32_t kConnFlagNoLoginBox = 0x1;
inline constexpr uint32_t kConnFlagReadOnly = 0x2;
// Bits the keyword step clears and no keyword sets: asynchronous execution
// (an attribute of the connection) and an agent option the open would ask for.
inline constexpr uint32_t kConnFlagAsync = 0x8;
inline constexpr uint32_t kConnFlagAgentOption5 = 0x10;
inline constexpr uint32_t kConnFlagMase = 0x80;
inline constexpr uint32_t kConnFlagIncludeViews = 0x100;
inline constexpr uint32_t kConnFlagIncludeAll = 0x200;

// The agent's part of SQLDriverConnect (everything before the connection is
// opened). On SQL_SUCCESS the process-wide options block holds this
// connection's options for the agent connect to take.
void DoDriverConnect(const DriverConnectRequest& request, DriverConnectResult* result);
void DriverConnectResultFree(DriverConnectResult* result);

// Copies the output connection string into the application's buffer after
// the connection opened: whole characters only, always terminated, the full
// length in *outLength. Ok, or 19 (01004) when it was cut. Traces
// "cmd (%d)=|%s|" with the password masked.
Status DriverConnectCopyOut(const char* outConnStr, char* buffer, int64_t capacity, SQLSMALLINT* outLength,
                            KwTraceFn trace);

// Hands the options of the last DoDriverConnect to a new agent connection:
// the block's two texts move to `out` (the block keeps none), the rest is
// copied. `deferLongFetch` (may be NULL) receives the DLF flag.
void KwTakeConnOptions(JdbcConnOptions* out, int32_t* deferLongFetch);
// The process-wide defer-long-fetch flag.
int32_t KwDeferLongFetch();
