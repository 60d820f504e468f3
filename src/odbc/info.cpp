/*
 * Answers SQLGetFunctions and SQLGetInfo for a connection. The served function numbers come from a
 * table that compile-time checks tie to ops.def. They are turned once into the 100-entry array and
 * the 250-word bitmap that SQLGetFunctions copies out. OpGetInfo answers a few info types itself
 * and reports handles locally. It computes conversion masks from the connection's type capability
 * table unless the agent claims them. Everything else is asked of the agent through its GetInfo
 * entry and kept in a per-connection InfoCache, which ConnResetInfoCache throws away.
 */
#include "odbc/info.h"

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "agent_api/agent_codes.h"
#include "convert/convert.h"
#include "odbc/diag.h"
#include "util/text.h"

namespace {

// The ODBC function numbers each operation of ops.def serves (its wide twin,
// named with a trailing W, serves the same numbers). SQLGetFunctions answers
// exactly these; the checks below tie the list to ops.def both ways, so an
// operation cannot be added without its number, nor a number kept without
// its operation. Two numbers are served by operations of another name:
// SQLEndTran by the Transact operations (it is SQLTransact with the handle
// type made explicit), and SQLColAttribute shares its number with
// SQLColAttributes.
struct ServedFunction {
    // Operation name as in ops.def, without any trailing W.
    std::string_view op;
    // ODBC function number that is answered true for that operation.
    uint16_t id;
};
// Row order carries no meaning. An operation may appear more than once, as Transact does, and each
// row sets exactly one number.
constexpr ServedFunction kServedFunctions[] = {
    {"AllocConnect", SQL_API_SQLALLOCCONNECT},
    {"AllocEnv", SQL_API_SQLALLOCENV},
    {"AllocStmt", SQL_API_SQLALLOCSTMT},
    {"BindCol", SQL_API_SQLBINDCOL},
    {"Cancel", SQL_API_SQLCANCEL},
    {"ColAttributes", SQL_API_SQLCOLATTRIBUTES},
    {"ColAttribute", SQL_API_SQLCOLATTRIBUTE},
    {"Connect", SQL_API_SQLCONNECT},
    {"DescribeCol", SQL_API_SQLDESCRIBECOL},
    {"Disconnect", SQL_API_SQLDISCONNECT},
    {"Error", SQL_API_SQLERROR},
    {"ExecDirect", SQL_API_SQLEXECDIRECT},
    {"Execute", SQL_API_SQLEXECUTE},
    {"Fetch", SQL_API_SQLFETCH},
    {"FreeConnect", SQL_API_SQLFREECONNECT},
    {"FreeEnv", SQL_API_SQLFREEENV},
    {"FreeStmt", SQL_API_SQLFREESTMT},
    {"GetCursorName", SQL_API_SQLGETCURSORNAME},
    {"NumResultCols", SQL_API_SQLNUMRESULTCOLS},
    {"Prepare", SQL_API_SQLPREPARE},
    {"RowCount", SQL_API_SQLROWCOUNT},
    {"SetCursorName", SQL_API_SQLSETCURSORNAME},
    {"SetParam", SQL_API_SQLSETPARAM},
    {"Transact", SQL_API_SQLTRANSACT},
    {"Transact", SQL_API_SQLENDTRAN},
    {"BulkOperations", SQL_API_SQLBULKOPERATIONS},
    {"Columns", SQL_API_SQLCOLUMNS},
    {"DriverConnect", SQL_API_SQLDRIVERCONNECT},
    {"GetConnectOption", SQL_API_SQLGETCONNECTOPTION},
    {"GetData", SQL_API_SQLGETDATA},
    {"GetFunctions", SQL_API_SQLGETFUNCTIONS},
    {"GetInfo", SQL_API_SQLGETINFO},
    {"GetStmtOption", SQL_API_SQLGETSTMTOPTION},
    {"GetTypeInfo", SQL_API_SQLGETTYPEINFO},
    {"ParamData", SQL_API_SQLPARAMDATA},
    {"PutData", SQL_API_SQLPUTDATA},
    {"SetConnectOption", SQL_API_SQLSETCONNECTOPTION},
    {"SetStmtOption", SQL_API_SQLSETSTMTOPTION},
    {"SpecialColumns", SQL_API_SQLSPECIALCOLUMNS},
    {"Statistics", SQL_API_SQLSTATISTICS},
    {"Tables", SQL_API_SQLTABLES},
    {"ColumnPrivileges", SQL_API_SQLCOLUMNPRIVILEGES},
    {"DescribeParam", SQL_API_SQLDESCRIBEPARAM},
    {"ExtendedFetch", SQL_API_SQLEXTENDEDFETCH},
    {"ForeignKeys", SQL_API_SQLFOREIGNKEYS},
    {"MoreResults", SQL_API_SQLMORERESULTS},
    {"NativeSql", SQL_API_SQLNATIVESQL},
    {"NumParams", SQL_API_SQLNUMPARAMS},
    {"ParamOptions", SQL_API_SQLPARAMOPTIONS},
    {"PrimaryKeys", SQL_API_SQLPRIMARYKEYS},
    {"ProcedureColumns", SQL_API_SQLPROCEDURECOLUMNS},
    {"Procedures", SQL_API_SQLPROCEDURES},
    {"SetPos", SQL_API_SQLSETPOS},
    {"TablePrivileges", SQL_API_SQLTABLEPRIVILEGES},
    {"BindParameter", SQL_API_SQLBINDPARAMETER},
    {"AllocHandle", SQL_API_SQLALLOCHANDLE},
    {"CloseCursor", SQL_API_SQLCLOSECURSOR},
    {"CopyDesc", SQL_API_SQLCOPYDESC},
    {"FreeHandle", SQL_API_SQLFREEHANDLE},
    {"GetConnectAttr", SQL_API_SQLGETCONNECTATTR},
    {"GetDescField", SQL_API_SQLGETDESCFIELD},
    {"GetDescRec", SQL_API_SQLGETDESCREC},
    {"GetDiagField", SQL_API_SQLGETDIAGFIELD},
    {"GetDiagRec", SQL_API_SQLGETDIAGREC},
    {"GetEnvAttr", SQL_API_SQLGETENVATTR},
    {"GetStmtAttr", SQL_API_SQLGETSTMTATTR},
    {"SetConnectAttr", SQL_API_SQLSETCONNECTATTR},
    {"SetDescField", SQL_API_SQLSETDESCFIELD},
    {"SetDescRec", SQL_API_SQLSETDESCREC},
    {"SetEnvAttr", SQL_API_SQLSETENVATTR},
    {"SetStmtAttr", SQL_API_SQLSETSTMTATTR},
    {"FetchScroll", SQL_API_SQLFETCHSCROLL},
};

// Expands every OP entry of ops.def to its name, wide forms included, so the checks below walk
// exactly the entries of ops.def.
constexpr std::string_view kOpNames[] = {
#define OP(id, name, fmt, reset, kind, impl) name,
#include "odbc/ops.def"
#undef OP
};

// Drops a single trailing W, so "ExecDirectW" and "ExecDirect" both compare as "ExecDirect"; an
// empty name stays empty.
constexpr std::string_view WithoutW(std::string_view name) {
    return !name.empty() && name.back() == 'W' ? name.substr(0, name.size() - 1) : name;
}

// Plain nested scans, quadratic, but run only by the compiler through the static_asserts below.
constexpr bool EveryOpServesAFunction() {
    for (std::string_view op : kOpNames) {
        bool found = false;
        for (const ServedFunction& f : kServedFunctions) found = found || f.op == WithoutW(op);
        if (!found) return false;
    }
    return true;
}

// Mirror of the check above: every table row must name some operation of ops.def once its W is
// stripped.
constexpr bool EveryFunctionHasItsOp() {
    for (const ServedFunction& f : kServedFunctions) {
        bool found = false;
        for (std::string_view op : kOpNames) found = found || f.op == WithoutW(op);
        if (!found) return false;
    }
    return true;
}

// A mismatch stops the build rather than giving a wrong SQLGetFunctions answer at run time.
static_assert(EveryOpServesAFunction(), "an operation of ops.def has no ODBC function number here");
static_assert(EveryFunctionHasItsOp(), "a function number here names no operation of ops.def");

// Sizes fixed by ODBC: SQL_API_ALL_FUNCTIONS fills 100 flags, and SQL_API_ODBC3_ALL_FUNCTIONS
// fills a bitmap of 250 16-bit words, that is 4000 function numbers.
constexpr int kArraySize = 100;
constexpr int kBitmapWords = 250;

struct FunctionTables {
    SQLUSMALLINT array[kArraySize] = {};
    SQLUSMALLINT bitmap[kBitmapWords] = {};
    // Both forms are filled from kServedFunctions. Numbers below 100 also get an array flag, and
    // every number gets bit id % 16 of word id / 16; SQL_API_SQLALLOCHANDLE, 1001, lands in word
    // 62, bit 9.
    FunctionTables() {
        for (const ServedFunction& f : kServedFunctions) {
            if (f.id < kArraySize) array[f.id] = SQL_TRUE;
            bitmap[f.id / 16] |= static_cast<SQLUSMALLINT>(1u << (f.id % 16));
        }
    }
};

}  // namespace

// A null output is answered with success and nothing written. The tables are built on the first
// call with an output, by the static local below.
SQLRETURN OpGetFunctions(ConnRec* c, SQLUSMALLINT id, SQLUSMALLINT* out) {
    if (out == nullptr) return SQL_SUCCESS;
    static const FunctionTables tables;
    // The two all-function ids are tested before the single-number lookups, so they copy whole
    // tables, and the caller must give room for 100 or 250 values. A single number below 100 reads
    // the array, one below 4000 reads its bitmap bit, and larger ones are reported as not served.
    if (id == SQL_API_ALL_FUNCTIONS) {
        memcpy(out, tables.array, sizeof tables.array);
    } else if (id == SQL_API_ODBC3_ALL_FUNCTIONS) {
        memcpy(out, tables.bitmap, sizeof tables.bitmap);
    } else if (id < kArraySize) {
        *out = tables.array[id];
    } else if (id < kBitmapWords * 16) {
        *out = (tables.bitmap[id / 16] >> (id % 16)) & 1 ? SQL_TRUE : SQL_FALSE;
    } else {
        *out = SQL_FALSE;
    }
    return SQL_SUCCESS;
}

// ---- SQLGetInfo ----

// Per-connection answers, asked of the agent once per connection.
struct InfoCache {
    // One map per answer form, each keyed by slot, which is the info type except that 65003 is
    // kept under 115.
    std::unordered_map<int, uint16_t> u16;
    std::unordered_map<int, int32_t> i32;
    std::unordered_map<int, std::string> str;
};

// After this the next Cache call starts empty, so every answer is asked of the agent again; it is
// harmless when no cache exists yet.
void ConnResetInfoCache(ConnRec* c) {
    delete c->infoCache;
    c->infoCache = nullptr;
}

namespace {

// How an info type's answer is shaped; IK_NONE marks a type this driver refuses.
enum AnswerForm { IK_NONE, IK_U16, IK_I32, IK_STR };

// Info types answered as 16-bit, 32-bit and text values. A type listed twice is taken by whichever
// list KindOf checks first.
constexpr uint16_t kU16Types[] = {0,  1,  12, 15, 22, 23, 24, 28, 30,  31,  32,  33,  34,  35,  46,    74,
                                  75, 84, 85, 88, 93, 97, 98, 99, 100, 101, 106, 107, 114, 116, 10005, 10022};
constexpr uint16_t kI32Types[] = {8,   26,  43,  44,  48,  49,  50,  51,  52,  72,  78,    79,    80,
                                  81,  82,  83,  86,  91,  92,  95,  96,  102, 104, 105,   108,   109,
                                  110, 112, 115, 117, 118, 119, 120, 121, 123, 124, 10001, 10021, 65003};
constexpr uint16_t kStrTypes[] = {6,  7,  10, 11,  13,  14,  18,    19,    20,    21,   25, 27,
                                  29, 36, 37, 38,  39,  40,  41,    42,    45,    47,   73, 87,
                                  89, 90, 94, 103, 111, 113, 10000, 10002, 10003, 10004};

// Linear scans in this order: the 16-bit list, then the 32-bit list and ranges, then the text
// list. Any other number gives IK_NONE, which OpGetInfo turns into an InfoType error.
AnswerForm KindOf(int type) {
    for (uint16_t t : kU16Types)
        if (t == type) return IK_U16;
    for (uint16_t t : kI32Types)
        if (t == type) return IK_I32;
    // Ranges of 32-bit answers: CREATE_* (127-134), DROP_* (136-143),
    // cursor attributes and SQL-92 groups (144-170), INSERT_STATEMENT (172).
    if ((type >= 127 && type <= 134) || (type >= 136 && type <= 170) || type == 172) return IK_I32;
    for (uint16_t t : kStrTypes)
        if (t == type) return IK_STR;
    return IK_NONE;
}

// Info types whose answer is a conversion mask. OpGetInfo takes them before its connection check
// and sends them to the agent or to ComputedConvert.
bool IsConvertType(int type) {
    return (type >= 53 && type <= 71) || type == 122 || type == 125 || type == 126;
}

// Fixed-size answers ignore the buffer length. Two bytes are written when a buffer is given, and
// the length is set to 2 either way; memcpy allows an unaligned buffer.
SQLRETURN OutShort(SQLPOINTER value, SQLSMALLINT* len, uint16_t v) {
    if (value) memcpy(value, &v, sizeof v);
    if (len) *len = sizeof v;
    return SQL_SUCCESS;
}

// Same as OutShort, for four-byte answers.
SQLRETURN OutInt(SQLPOINTER value, SQLSMALLINT* len, int32_t v) {
    if (value) memcpy(value, &v, sizeof v);
    if (len) *len = sizeof v;
    return SQL_SUCCESS;
}

SQLRETURN OutStr(ConnRec* c, const char* s, SQLPOINTER value, SQLSMALLINT bufLen, SQLSMALLINT* len,
                 int wide) {
    TextFit fit;
    SQLSMALLINT n = 0;
    // The UTF-16 helper counts in code units, so the length is doubled into bytes; a 5-unit answer
    // reports 10.
    if (wide == 'W') {
        fit = utf8_to_utf16_outb(s, static_cast<SQLWCHAR*>(value), bufLen, &n);
        n = static_cast<SQLSMALLINT>(n * 2);
    } else {
        fit = s_strcpy_out(s, static_cast<char*>(value), bufLen, &n);
    }
    if (len) *len = n;
    // A cut only counts when there was a buffer to cut into. The warning is recorded on the
    // connection, and the call still succeeds with info.
    if (value != nullptr && TextWasCut(fit)) {
        SetError(&c->h, Status::Truncated);
        return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
}

// Whether the connection's type capability table allows a conversion.
bool ConvertSupported(const ConnRec* c, int sqlType, uint32_t bits) {
    // Only a table of type 1 is read as TypeCapRow rows; any other type, or no table, means no
    // conversion is claimed.
    if (c->opTableType != 1 || c->opTable == nullptr) return false;
    const auto* rows = static_cast<const TypeCapRow*>(c->opTable);
    // The row sought is the one matching the SQL type's default C type, which depends on the
    // environment's ODBC version (3 when there is no environment). The first such row decides
    // whether any test bit is set, and no row means unsupported.
    int version = c->env ? c->env->odbcVersion : 3;
    int cType = DefaultCType(static_cast<SQLSMALLINT>(sqlType), version);
    for (int i = 0; i < c->opTableRows; ++i)
        if (rows[i].sqlType == cType) return (rows[i].mask & bits) != 0;
    return false;
}

// Conversion masks used when the agent does not answer them. The binary, date, time and timestamp
// cases yield their constant only when the capability table allows the test bits, else 0; every
// other convert type gets 0x73FF.
int32_t ComputedConvert(const ConnRec* c, int type, int wide) {
    int32_t v;
    switch (type) {
        case SQL_CONVERT_BINARY:
        case SQL_CONVERT_VARBINARY:
        case SQL_CONVERT_LONGVARBINARY:
            v = ConvertSupported(c, SQL_BINARY, 0xFFFFFFFFu) ? 0x40F01 : 0;
            break;
        case SQL_CONVERT_DATE:
            v = ConvertSupported(c, SQL_DATE, 0x200) ? 0x28301 : 0;
            break;
        case SQL_CONVERT_TIME:
            v = ConvertSupported(c, SQL_TIME, 0x400) ? 0x30301 : 0;
            break;
        case SQL_CONVERT_TIMESTAMP:
            v = ConvertSupported(c, SQL_TIMESTAMP, 0x800) ? 0x38301 : 0;
            break;
        default:
            v = 0x73FF;
            break;
    }
    // Wide calls add 0xE00000 to a nonzero mask. A supported SQL_CONVERT_DATE gives 0x28301 narrow
    // and 0xE28301 wide, while 0 stays 0.
    if (v != 0 && wide == 'W') v |= 0xE00000;
    return v;
}

// With no op table, or no GetInfo entry, the agent is not called and NotAnswered comes back.
Status AskAgent(ConnRec* c, uint32_t code, void* buf, int32_t bufLen, int16_t* outLen) {
    const AgentOpTable* ops = c->binding.ops;
    if (ops == nullptr || ops->GetInfo == nullptr) return Status::NotAnswered;
    return ops->GetInfo(c->agentConn, code, buf, bufLen, outLen);
}

// Made on first use and owned by the connection until ConnResetInfoCache deletes it.
InfoCache& Cache(ConnRec* c) {
    if (c->infoCache == nullptr) c->infoCache = new InfoCache;
    return *c->infoCache;
}

// Records the status in the connection's diagnostics and returns SQL_ERROR.
SQLRETURN Fail(ConnRec* c, Status st) {
    SetError(&c->h, st);
    return SQL_ERROR;
}

SQLRETURN AnswerCached(ConnRec* c, int type, AnswerForm kind, SQLPOINTER value, SQLSMALLINT bufLen,
                       SQLSMALLINT* len, int wide, bool useCache) {
    // 65003 shares slot 115 with that type, so asking either one fills the cached answer for both.
    int slot = type == 65003 ? 115 : type;
    InfoCache& cache = Cache(c);
    // For numeric answers the agent writes 32 bits and the length it returns is ignored; a 16-bit
    // answer keeps only the low half. A cached 0xFFFF, or -1 for 32-bit answers, counts as unknown
    // and is asked again.
    if (kind == IK_U16) {
        auto it = cache.u16.find(slot);
        if (it != cache.u16.end() && it->second != 0xFFFF) return OutShort(value, len, it->second);
        int32_t v = 0;
        int16_t n = 0;
        Status st = AskAgent(c, kGetInfoInt | static_cast<uint32_t>(type), &v, sizeof v, &n);
        if (Failed(st)) return Fail(c, st);
        cache.u16[slot] = static_cast<uint16_t>(v);
        return OutShort(value, len, static_cast<uint16_t>(v));
    }
    if (kind == IK_I32) {
        auto it = cache.i32.find(slot);
        if (it != cache.i32.end() && it->second != -1) return OutInt(value, len, it->second);
        int32_t v = 0;
        int16_t n = 0;
        Status st = AskAgent(c, kGetInfoInt | static_cast<uint32_t>(type), &v, sizeof v, &n);
        if (Failed(st)) return Fail(c, st);
        cache.i32[slot] = v;
        return OutInt(value, len, v);
    }
    // useCache false skips both reading and storing, so that text is asked of the agent on every
    // call.
    auto it = cache.str.find(slot);
    if (useCache && it != cache.str.end()) return OutStr(c, it->second.c_str(), value, bufLen, len, wide);
    // The agent says the whole answer's length: a longer one is asked for again.
    std::vector<char> work(4096, '\0');
    // At most two asks. With 4096 bytes, an answer the agent says is 5000 long gets a 5001-byte
    // buffer and a second ask, and the loop ends after that whether or not it fit.
    for (int tries = 0; tries < 2; ++tries) {
        int16_t n = 0;
        Status st = AskAgent(c, kGetInfoText | static_cast<uint32_t>(type), work.data(),
                             static_cast<int32_t>(work.size()), &n);
        if (Failed(st)) return Fail(c, st);
        if (n < static_cast<int32_t>(work.size())) break;
        work.assign(static_cast<size_t>(n) + 1, '\0');
    }
    // Forces termination when the agent filled the buffer to its end, which cuts an answer still
    // too long after two asks.
    work.back() = '\0';
    if (useCache) cache.str[slot] = work.data();
    return OutStr(c, work.data(), value, bufLen, len, wide);
}

// Handles the driver hands out: answered here, pointer-sized, never cached.
bool HandleInfo(ConnRec* c, int type, SQLPOINTER value, SQLSMALLINT* len) {
    // Answers are pointer-sized and written whole; returning false sends every other type on to
    // the agent path.
    SQLULEN v = 0;
    switch (type) {
        case SQL_DRIVER_HDBC:
            v = c->h.handle;
            break;
        case SQL_DRIVER_HENV:
            v = c->env ? c->env->h.handle : 0;
            break;
        case SQL_DRIVER_HSTMT:
        case SQL_DRIVER_HDESC:
            // The application's handle comes in; ours are the same values.
            if (value) memcpy(&v, value, sizeof v);
            break;
        // The library handle is the load base of the module that holds this code, found through
        // dladdr on one of its functions; it is 0 when dladdr fails.
        case SQL_DRIVER_HLIB: {
            Dl_info info{};
            if (dladdr(reinterpret_cast<void*>(&OpGetFunctions), &info) != 0)
                v = reinterpret_cast<SQLULEN>(info.dli_fbase);
            break;
        }
        default:
            return false;
    }
    if (value) memcpy(value, &v, sizeof v);
    if (len) *len = sizeof v;
    return true;
}

}  // namespace

// The order of checks matters. The four fixed answers work with or without a connection, as do
// conversion masks computed locally, while everything else needs a connected handle; wide is 'W'
// for the wide entry point.
SQLRETURN OpGetInfo(ConnRec* c, SQLUSMALLINT infoType, SQLPOINTER value, SQLSMALLINT bufLen, SQLSMALLINT* len,
                    char wide) {
    const int type = infoType;

    switch (type) {
        case SQL_DATA_SOURCE_NAME:
            return OutStr(c, c->dsn ? c->dsn : "", value, bufLen, len, wide);
        case SQL_ODBC_API_CONFORMANCE:
            return OutShort(value, len, 1);
        case SQL_DRIVER_ODBC_VER:
            return OutStr(c, "03.50", value, bufLen, len, wide);
        case SQL_DTC_TRANSITION_COST:
            return OutInt(value, len, 3);
        default:
            break;
    }
    if (IsConvertType(type)) {
        // When the capability flags claim conversion info, the masks come from the agent and so
        // need a connection; otherwise they are computed without one.
        if (c->capFlags9to14 & kCapConvertInfo)
            return c->h.state == kConnConnected
                       ? AnswerCached(c, type, IK_I32, value, bufLen, len, wide, true)
                       : Fail(c, Status::NotConnected);
        return OutInt(value, len, ComputedConvert(c, type, wide));
    }
    if (c->h.state != kConnConnected) return Fail(c, Status::NotConnected);
    // Handle types never reach the agent or the cache.
    if (HandleInfo(c, type, value, len)) return SQL_SUCCESS;
    // A non-empty DBMS name already held by the connection wins; otherwise it is asked once and
    // cached. The database name skips the cache and is asked on every call.
    if (type == SQL_DBMS_NAME && c->dbmsName != nullptr && *c->dbmsName)
        return OutStr(c, c->dbmsName, value, bufLen, len, wide);
    if (type == SQL_DATABASE_NAME) return AnswerCached(c, type, IK_STR, value, bufLen, len, wide, false);
    if (type == SQL_DBMS_NAME) return AnswerCached(c, type, IK_STR, value, bufLen, len, wide, true);
    // The remaining types go by KindOf, and an unknown one is an InfoType error.
    AnswerForm kind = KindOf(type);
    if (kind == IK_NONE) return Fail(c, Status::InfoType);
    return AnswerCached(c, type, kind, value, bufLen, len, wide, true);
}
