#include "odbc/conn_open.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "agent_api/agent_codes.h"
#include "drv_jdbc/conn_keywords.h"
#include "odbc/conn_attr.h"
#include "odbc/diag.h"
#include "odbc/handles_ops.h"
#include "odbc/info.h"
#include "odbc/trace.h"
#include "util/errtable.h"
#include "util/text.h"
#include "wiring/wiring.h"
#include "xa/dtc_rm.h"
#include "xa/xa_switch.h"

namespace {

const AgentOpTable* Ops(const ConnRec* c) {
    return c->binding.ops;
}

Status AskInt(ConnRec* c, uint32_t code, int32_t* value) {
    const AgentOpTable* ops = Ops(c);
    if (ops == nullptr || ops->GetInfo == nullptr) return Status::NotAnswered;
    int16_t len = 0;
    return ops->GetInfo(c->agentConn, code, value, sizeof *value, &len);
}

Status SetInt(ConnRec* c, uint32_t code, int32_t value) {
    const AgentOpTable* ops = Ops(c);
    if (ops == nullptr || ops->SetInfo == nullptr) return Status::NotAnswered;
    return ops->SetInfo(c->agentConn, code, &value);
}

// `why`: the reason the database is read-only, added to the records of the
// writes it refused (25502 data, 25503 definitions), which otherwise name no
// cause; the warning of the connect that said so is long gone by then.
void PushAgentTexts(AgentErrors& errs, RecordHead* into, const char* why = nullptr) {
    for (int i = 0; i < errs.count; ++i) {
        const char* text = errs.texts[i];
        if (text == nullptr) continue;
        const char* marker = why != nullptr ? strstr(text, "[SQLSTATE:2550") : nullptr;
        if (marker != nullptr && (marker[14] == '2' || marker[14] == '3')) {
            const std::string told = std::string(text, marker) + " (" + why + ")" + marker;
            PushMessage(into, told.c_str(), errs.nativeCode);
        } else {
            PushMessage(into, text, errs.nativeCode);
        }
        free(errs.texts[i]);
    }
    free(errs.texts);
    errs = AgentErrors{};
}

void Harvest(const ConnRec* c, AgentHandle h, RecordHead* into) {
    const AgentOpTable* ops = Ops(c);
    if (ops == nullptr || ops->GetErrors == nullptr || h == 0) return;
    AgentErrors errs{};
    if (Failed(ops->GetErrors(h, &errs))) return;
    PushAgentTexts(errs, into, c->readOnlyWhy.text);
}

void Fail(ConnRec* c, const char* text) {
    OdbcTrace("ConnOpen: %s", text);
    PushMessage(&c->h, text, 0);
}

// The value of `name` in a URL value ("databaseName=/srv/db;create=true"),
// the name's first letter in either case as the data source takes it; empty
// when it is not there.
std::string UrlProperty(const char* url, const char* name) {
    std::string text = url ? url : "";
    if (!text.empty() && text.front() == '{' && text.back() == '}') text = text.substr(1, text.size() - 2);
    const size_t n = strlen(name);
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find(';', at);
        if (end == std::string::npos) end = text.size();
        std::string part = text.substr(at, end - at);
        if (part.size() > n && part[n] == '=' &&
            tolower(static_cast<unsigned char>(part[0])) == tolower(name[0]) &&
            part.compare(1, n - 1, name + 1) == 0)
            return part.substr(n + 1);
        at = end + 1;
    }
    return "";
}

// A warning of the connect that the trace also keeps.
SQLRETURN Warn(ConnRec* c, const std::string& text) {
    OdbcTrace("%s", text.c_str());
    PushMessage(&c->h, (text + "[SQLSTATE:01000]").c_str(), 0);
    return SQL_SUCCESS_WITH_INFO;
}

// Derby opens an embedded database read-only, without a word, when the
// process cannot write its folder; it cannot replay its log then, so what
// another process committed last may be missing too. The connect says so
// (01000) unless the application asked for a read-only connection.
bool WarnIfDatabaseReadOnly(ConnRec* c) {
    c->readOnlyWhy.Reset(nullptr);
    if ((c->optionWord & kConnReadOnly) != 0) return false;
    char yes[4] = {0};
    int16_t len = 0;
    const AgentOpTable* ops = Ops(c);
    if (ops == nullptr || ops->GetInfo == nullptr ||
        Failed(ops->GetInfo(c->agentConn, kGetInfoText | SQL_DATA_SOURCE_READ_ONLY, yes, sizeof yes, &len)) ||
        yes[0] != 'Y')
        return false;
    const std::string name = UrlProperty(c->dbopts, "databaseName");
    std::string text = "The database [" + name + "] was opened read-only";
    const bool embedded = UrlProperty(c->dbopts, "serverName").empty();
    if (embedded && !name.empty() && name.front() == '/' && access(name.c_str(), W_OK) != 0)
        text += std::string(": its folder cannot be written (") + strerror(errno) + ")";
    else if (embedded && (name.rfind("jar:", 0) == 0 || name.rfind("classpath:", 0) == 0))
        text += ": it is inside an archive or on the class path, which can only be read";
    c->readOnlyWhy.Reset(strdup(text.c_str()));
    (void)Warn(
        c, text + "; every change will fail, and changes committed last by another process may be missing");
    return true;
}

// "host:port" when the port is a number from 1 to 65535 and both fit.
std::string HostText(const ConnRec* c) {
    std::string host = c->dbhost ? c->dbhost : "";
    const char* port = c->port;
    if (port == nullptr || *port == '\0') return host;
    char* end = nullptr;
    long n = strtol(port, &end, 10);
    if (*end != '\0' || n < 1 || n > 65535 || host.size() + strlen(port) > 254) return host;
    return host + ":" + port;
}

struct CapabilityFlag {
    int bit;
    int32_t ConnRec::*flag;
    uint32_t probe;
};

constexpr CapabilityFlag kCapabilities[] = {
    {0, &ConnRec::cn_needbind, kInfoNeedBind},
    {1, &ConnRec::cn_hasMoreRes, kInfoMoreResults},
    {2, &ConnRec::cn_hasParamOp, kInfoParamOp},
    {3, &ConnRec::cn_hasScrlCurs, kInfoScrollCursors},
    {4, &ConnRec::cn_hasDynMixCurs, kInfoDynMixCursors},
    {5, &ConnRec::cn_hasV2DAE, kInfoV2DataAtExec},
    {6, &ConnRec::cn_spOutDeferFetch, kInfoProcOutDeferFetch},
    {7, &ConnRec::cn_hasExecute2, kInfoExecute2},
};

void LearnCapabilities(ConnRec* c) {
    for (const auto& cap : kCapabilities) c->*cap.flag = 0;
    c->capFlags9to14 = 0;
    int32_t mask = 0;
    if (Succeeded(AskInt(c, kInfoCapsMask, &mask))) {
        for (const auto& cap : kCapabilities) c->*cap.flag = (mask >> cap.bit) & 1;
        if (mask & kCapAutocommit)
            c->optionWord |= kConnAutocommit;
        else
            c->optionWord &= ~kConnAutocommit;
        c->capFlags9to14 = static_cast<uint32_t>(mask) & kCapFlags9to14;
    } else {
        for (const auto& cap : kCapabilities) {
            int32_t v = 0;
            if (Succeeded(AskInt(c, cap.probe, &v)) && v != 0) c->*cap.flag = 1;
        }
        c->optionWord &= ~kConnAutocommit;
        int32_t ac = 0;
        if (Succeeded(AskInt(c, kInfoAutocommit, &ac)) && ac != 0) c->optionWord |= kConnAutocommit;
    }
    if (TraceOn()) {
        OdbcTrace("cn_needbind=%d", c->cn_needbind);
        OdbcTrace("cn_hasMoreRes=%d", c->cn_hasMoreRes);
        OdbcTrace("cn_hasParamOp=%d", c->cn_hasParamOp);
        OdbcTrace("cn_hasScrlCurs=%d", c->cn_hasScrlCurs);
        OdbcTrace("cn_hasDynMixCurs=%d", c->cn_hasDynMixCurs);
        OdbcTrace("cn_hasV2DAE=%d", c->cn_hasV2DAE);
        OdbcTrace("cn_spOutDeferFetch=%d", c->cn_spOutDeferFetch);
        OdbcTrace("cn_hasExecute2=%d", c->cn_hasExecute2);
        OdbcTrace("autocommit=%d", (c->optionWord & kConnAutocommit) ? 1 : 0);
    }
}

void CloseAgentEnv(ConnRec* c) {
    const AgentOpTable* ops = Ops(c);
    if (ops && ops->EnvClose && c->agentEnv) (void)ops->EnvClose(c->agentEnv);
    c->agentEnv = c->agentConn = 0;
}

char* Dup(const char* s) {
    return s ? strdup(s) : nullptr;
}

void TraceLine(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void TraceLine(const char* fmt, ...) {
    if (!TraceOn()) return;
    char line[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    OdbcTrace("%s", line);
}

// Copies the keyword step's result into the connection record.
void TakeConnectResult(ConnRec* c, DriverConnectResult* r, const char* connStr) {
    ConnFreeStrings(c);
    c->dsn = r->dsn;
    c->user = r->user;
    c->password = r->password;
    c->dbpath = r->dbpath;
    c->dbopts = r->dbopts;
    r->dsn = r->user = r->password = r->dbpath = r->dbopts = nullptr;
    c->connStr = Dup(connStr ? connStr : "");
    c->optionWord = static_cast<uint16_t>(r->flags);
    c->fetchSize = r->fetchSize;
}

SQLRETURN DriverConnect(ConnRec* c, void* hwnd, const char* in, int64_t inLen, char* out, int64_t outMax,
                        SQLSMALLINT* outLen, int completion, int mode, const char* dsn, const char* uid,
                        const char* pwd) {
    std::lock_guard<win::CriticalSection> connect(g_odbc.connectLock);
    DriverConnectRequest req;
    req.connected = static_cast<int32_t>(c->h.state == kConnConnected);
    req.flags = c->optionWord;
    req.window = hwnd;
    req.connStr = in;
    req.connStrLength = inLen;
    req.completion = completion;
    req.mode = static_cast<char>(mode);
    req.valuesGiven = static_cast<int32_t>(dsn != nullptr);
    req.dsn = dsn;
    req.uid = uid;
    req.pwd = pwd;
    req.trace = TraceOn() ? TraceLine : nullptr;
    DriverConnectResult r;
    DoDriverConnect(req, &r);
    if (r.rc != SQL_SUCCESS) {
        if (r.rc == SQL_ERROR) SetError(&c->h, r.status);
        if (r.rc == SQL_ERROR && !r.refusal.empty()) {
            const ErrorRow* row = error_row(StatusCode(r.status));
            const std::string record =
                r.refusal + "[SQLSTATE:" + (row != nullptr ? row->state : "S1000") + "]";
            PushMessage(&c->h, record.c_str(), 0);
        }
        SQLRETURN rc = r.rc;
        DriverConnectResultFree(&r);
        return rc;
    }
    std::string connStr;
    if (in != nullptr && dsn == nullptr)
        connStr =
            inLen == SQL_NTS ? std::string(in) : std::string(in, static_cast<size_t>(inLen < 0 ? 0 : inLen));
    TakeConnectResult(c, &r, connStr.c_str());
    if (!connStr.empty()) memset(connStr.data(), 0, connStr.size());
    ConnOpen(c, mode);
    // Ignored keywords are reported whether or not the connect went through:
    // a value cut off at an unbraced ';' often explains a failure.
    for (const std::string& text : r.unknownKeywords) {
        std::string record = text + "[SQLSTATE:01S00]";
        PushMessage(&c->h, record.c_str(), 0);
    }
    if (c->h.state != kConnConnected) {
        DriverConnectResultFree(&r);
        return SQL_ERROR;
    }
    SQLRETURN rc = r.unknownKeywords.empty() ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
    // A time-out set before the connect is applied now; one the JDBC driver
    // cannot apply leaves its warning, never a failed connect.
    if (c->connectionTimeout != 0 && ConnApplyConnectionTimeout(c) != SQL_SUCCESS) rc = SQL_SUCCESS_WITH_INFO;
    if (WarnIfDatabaseReadOnly(c)) rc = SQL_SUCCESS_WITH_INFO;
    // The Java VM needs its own SIGSEGV and SIGBUS handlers; once the
    // application replaced them the process crashes at the VM's next fault,
    // and the driver can only say so.
    if (std::string replaced = AgentFaultHandlersReplaced(); !replaced.empty())
        rc = Warn(c, "The Java VM's handler for " + replaced +
                         " was replaced by another; the process will crash at the VM's next fault. Start "
                         "the application with the VM's signal-chaining library preloaded: "
                         "LD_PRELOAD=$JAVA_HOME/lib/libjsig.so");
    if (std::string note = AgentJvmLibraryNote(); !note.empty()) rc = Warn(c, note);
    if (std::string lost = AgentDerbyLogNote(); !lost.empty()) rc = Warn(c, lost);
    if (std::string ignored = AgentIgnoredJvmOptions(); !ignored.empty())
        rc = Warn(c, "The Java VM does not know these options of QRX_JVM_OPTS and ignored them: " + ignored);
    if (dsn == nullptr) {
        Status st = DriverConnectCopyOut(r.outConnStr, out, outMax, outLen, req.trace);
        // 01S00 when a keyword had to be left out of the string asked for.
        if (r.outIncomplete && out != nullptr) st = Status::ConnStringAttribute;
        if (Failed(st)) {
            // A record of its own, beside any queued above.
            PushStatusMessage(&c->h, st);
            SetError(&c->h, st);
            rc = SQL_SUCCESS_WITH_INFO;
        }
    }
    DriverConnectResultFree(&r);
    return rc;
}

}  // namespace

void ConnPullAgentErrors(ConnRec* c, StmtRec* s) {
    if (s != nullptr)
        Harvest(c, s->agentStmt, &s->h);
    else
        Harvest(c, c->agentConn, &c->h);
}

void ConnPullAgentEnvErrors(ConnRec* c) {
    Harvest(c, c->agentEnv, &c->h);
}

void GetOpTable(ConnRec* c) {
    const AgentOpTable* ops = Ops(c);
    OpTableRequest req{};
    req.requestType = c->opTableType;
    Status st = (ops && ops->GetOpTable) ? ops->GetOpTable(c->agentConn, &req) : Status::NotCapable;
    if (Failed(st) || req.rows == nullptr) {
        OdbcTrace("GetOpTable failed for type %d", c->opTableType);
        c->opTableType = 0;
        c->opTable = nullptr;
        return;
    }
    c->opTable = req.rows;
    c->opTableRows = req.rowCount;
}

void ConnOpen(ConnRec* c, int mode) {
    if (c->h.state != kConnAllocated) {
        SetError(&c->h, Status::Sequence);
        return;
    }
    c->agentEnv = c->agentConn = 0;
    SetError(&c->h, Status::ConnectRejected);
    if (Failed(jdbcRegisterAgent(&c->binding))) {
        Fail(c, "Unable to initialize driver");
        return;
    }
    c->agentOptionWord = kAgentOptionWord;
    SetMultiThreadMode(&c->binding, c->agentOptionWord);
    const AgentOpTable* ops = Ops(c);

    AgentErrors cause{};
    EnvRequest envReq{c->connStr ? c->connStr : "", c->svtype ? c->svtype : "", &cause};
    if (ops->EnvOpen == nullptr || Failed(ops->EnvOpen(&envReq, &c->agentEnv))) {
        // The cause comes first: many applications show only the first record.
        PushAgentTexts(cause, &c->h);
        Fail(c, "Unable to allocate server handle");
        return;
    }

    std::string host = HostText(c);
    c->narrowWide = 0;
    std::string connStr = c->connStr ? c->connStr : "";
    if (mode == 'W') connStr.insert(0, kWideMarker, sizeof kWideMarker);
    ConnectRequest req{};
    req.host = host.c_str();
    req.connStr = connStr.c_str();
    req.serverType = c->svtype;
    req.dbpath = c->dbpath;
    req.dsn = (c->dsn && *c->dsn) ? c->dsn : "Default";
    req.dbopts = c->dbopts;
    req.readOnly = (c->optionWord & kConnReadOnly) ? 1 : 0;
    req.user = c->user ? c->user : "";
    req.password = c->password ? c->password : "";
    req.loginTimeoutSet = c->loginTimeout ? 99 : 0;
    req.loginTimeout = c->loginTimeout;
    req.loginTimeoutGiven = c->loginTimeoutGiven;
    req.option6 = (c->optionWord & kConnStatementMark) ? 1 : 0;

    Status st = ops->Connect ? ops->Connect(c->agentEnv, &req, &c->agentConn) : Status::NotAnswered;
    memset(connStr.data(), 0, connStr.size());
    SetError(&c->h, st);
    if (Failed(st)) {
        OdbcTrace("ConnOpen: %s", "Unable to allocate connection handle");
        // A data source whose URL entry is misspelt fails in the data source
        // ("Required property databaseName is not set"); what points at the
        // cause is the data source's own entries.
        if (c->dbopts == nullptr || *c->dbopts == '\0') {
            std::string why = DescribeDsnWithoutUrl(c->dsn);
            if (!why.empty()) PushMessage(&c->h, ("[Driver]" + why + "[SQLSTATE:08001]").c_str(), 0);
        }
        Harvest(c, c->agentConn, &c->h);
        Harvest(c, c->agentEnv, &c->h);
        CloseAgentEnv(c);
        return;
    }

    if (mode == 'W') {
        int32_t v = 0;
        if (Failed(AskInt(c, kInfoWideData, &v))) c->narrowWide = 1;
    }
    c->h.state = kConnConnected;
    c->h.errorCode = 0;
    c->opTableType = 1;
    GetOpTable(c);
    LearnCapabilities(c);
    if (c->optionWord & kConnAgentOption5) (void)SetInt(c, kInfoAgentOption5, 1);
    if (c->optionWord & kConnStatementMark) (void)SetInt(c, kInfoEmulateMultiStmt, 1);
    int32_t iso = 0;
    if (c->txnIsolation == 0 || Failed(SetInt(c, kInfoIsolation, c->txnIsolation))) {
        if (Succeeded(AskInt(c, kInfoIsolation, &iso)) && iso != 0) c->txnIsolation = iso;
    }
    (void)SetInt(c, kInfoOdbcVersion, c->env ? c->env->odbcVersion : 3);
}

namespace {
// Known without a round trip: a class-08 error ended the connection.
bool ConnDead(ConnRec* c) {
    SQLUINTEGER dead = SQL_CD_FALSE;
    return OpGetConnectAttr(c, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr, 'A') == SQL_SUCCESS &&
           dead == SQL_CD_TRUE;
}

// The database's refusal to close: an open transaction is the driver's
// 25000 first; the database's own account of it follows.
Status Refused(ConnRec* c, Status st) {
    if (st == Status::TxnState) PushStatusMessage(&c->h, st);
    Harvest(c, c->agentConn, &c->h);
    return st;
}
}  // namespace

Status ConnClose(ConnRec* c) {
    if (c->h.state == kConnConnected) {
        // The XA switch's connection, while its monitor thread works in a
        // branch (or has suspended one): closing it would strand the branch.
        // A connection that has ended holds nothing the database still
        // reaches through it.
        if (xa_switch_holds_branch(c) && !ConnDead(c)) return Status::TxnState;
        // Refused while the transaction is undecided, the connection stays
        // enlisted: once it is decided, unenlisting and closing succeed.
        if (ITransaction* current = nullptr; dtc_dispenser_undecided(c->dtcDispenser, &current))
            return Status::TxnState;
        const AgentOpTable* ops = Ops(c);
        // Where the database refuses to close over an open transaction, it
        // refuses before a statement is freed: the connection stays as it
        // was, every statement with it.
        if (ops && ops->CloseDatabase) {
            if (Status st = ops->CloseDatabase(c->agentConn); Failed(st)) return Refused(c, st);
        }
        ConnFreeStmts(c);
        if (c->dtcDispenser != nullptr) {
            long held = dtc_release_dispenser(c->dtcDispenser);
            c->dtcDispenser = nullptr;
            c->dtcEnlisted = 0;
            if (held > 0) return Status::TxnState;
        }
        if (ops && ops->Disconnect) {
            if (Status st = ops->Disconnect(c->agentConn); Failed(st)) return Refused(c, st);
        }
        CloseAgentEnv(c);
        c->h.state = kConnAllocated;
    }
    c->opTableType = 0;
    c->opTable = nullptr;
    while (c->descs != nullptr) DescFree(c->descs);
    ConnResetInfoCache(c);
    return Status::Ok;
}

SQLRETURN ConnEndTran(ConnRec* c, int type) {
    OdbcTrace(type == 0 ? "[Commit]" : "[Rollback]");
    if (c->h.state != kConnConnected) {
        SetError(&c->h, Status::NotConnected);
        return SQL_ERROR;
    }
    const AgentOpTable* ops = Ops(c);
    Status st;
    if (type == SQL_COMMIT)
        st = ops->Commit ? ops->Commit(c->agentConn) : Status::NotAnswered;
    else if (type == SQL_ROLLBACK)
        st = ops->Rollback ? ops->Rollback(c->agentConn) : Status::NotAnswered;
    else
        st = Status::TxnOperation;
    SetError(&c->h, st);
    if (Failed(st)) {
        Harvest(c, c->agentConn, &c->h);
        LeadWithLinkLoss(&c->h);
        return SQL_ERROR;
    }
    // The statements end as SQLGetInfo says the end of a transaction takes
    // their cursors, and as the Driver Manager then takes them: closed, or
    // kept.
    SQLUSMALLINT behavior = SQL_CB_PRESERVE;
    SQLSMALLINT length = 0;
    const SQLUSMALLINT info = type == SQL_COMMIT ? SQL_CURSOR_COMMIT_BEHAVIOR : SQL_CURSOR_ROLLBACK_BEHAVIOR;
    if (SQL_SUCCEEDED(OpGetInfo(c, info, &behavior, sizeof behavior, &length, 0)) &&
        behavior != SQL_CB_PRESERVE)
        for (StmtRec* s = c->stmts; s != nullptr; s = s->next) StmtClose(s);
    return SQL_SUCCESS;
}

// ---- operations ----

SQLRETURN OpConnect(ConnRec* c, const char* dsnIn, SQLSMALLINT dsnLength, const char* uidIn,
                    SQLSMALLINT uidLength, const char* pwdIn, SQLSMALLINT pwdLength, char mode) {
    if (c->h.state == kConnConnected) {
        SetError(&c->h, Status::ConnectionInUse);
        return SQL_ERROR;
    }
    auto text = [](const char* s, SQLSMALLINT n) -> std::string {
        if (s == nullptr) return "";
        return n == SQL_NTS ? std::string(s) : std::string(s, static_cast<size_t>(n));
    };
    for (SQLSMALLINT n : {dsnLength, uidLength, pwdLength}) {
        if (n < 0 && n != SQL_NTS) {
            SetError(&c->h, Status::BadLength);
            return SQL_ERROR;
        }
    }
    if (nul_inside(dsnIn, dsnLength) || nul_inside(uidIn, uidLength) || nul_inside(pwdIn, pwdLength)) {
        SetError(&c->h, Status::BadCharValue);
        return SQL_ERROR;
    }
    std::string dsn = text(dsnIn, dsnLength), uid = text(uidIn, uidLength), pwd = text(pwdIn, pwdLength);
    OdbcTrace("DSN=%s;UID=%s;PWD=***", dsn.c_str(), uid.c_str());
    // The three arguments travel as values: none of them is read as
    // connection-string syntax.
    SQLRETURN rc = DriverConnect(c, nullptr, nullptr, 0, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT, mode,
                                 dsn.c_str(), uid.c_str(), pwd.c_str());
    memset(pwd.data(), 0, pwd.size());
    return rc;
}

SQLRETURN OpDriverConnect(ConnRec* c, SQLHWND window, const char* in, SQLSMALLINT inLength, char* out,
                          SQLSMALLINT outMax, SQLSMALLINT* outLength, SQLUSMALLINT completion, char mode) {
    // The connection string is read as a C string further down: one with a
    // NUL inside its length would connect with the keywords before the NUL.
    if (nul_inside(in, inLength)) {
        SetError(&c->h, Status::BadCharValue);
        return SQL_ERROR;
    }
    return DriverConnect(c, window, in, inLength, out, outMax, outLength, completion, mode, nullptr, nullptr,
                         nullptr);
}

SQLRETURN OpDisconnect(ConnRec* c) {
    if (c->h.state != kConnConnected) {
        SetError(&c->h, Status::NotConnected);
        return SQL_ERROR;
    }
    Status st = ConnClose(c);
    if (Failed(st)) {
        SetError(&c->h, st);
        return SQL_ERROR;
    }
    return c->h.state == kConnAllocated ? SQL_SUCCESS : SQL_ERROR;
}

// One connection's part of SQLEndTran on the environment: the dispatcher runs
// it on each of the environment's connections, under that connection's lock.
SQLRETURN OpTransactEnv(ConnRec* c, SQLSMALLINT completion) {
    return ConnEndTran(c, completion);
}

SQLRETURN OpTransactDbc(ConnRec* c, SQLSMALLINT completion) {
    return ConnEndTran(c, completion);
}
