#include "odbc/stmt_ops.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "agent_api/agent_codes.h"
#include "agent_api/statement_kind.h"
#include "odbc/conn_open.h"
#include "odbc/diag.h"
#include "odbc/fetch.h"
#include "odbc/handles_ops.h"
#include "odbc/layer.h"
#include "odbc/params.h"
#include "odbc/stmt_storage.h"
#include "odbc/trace.h"
#include "util/coldesc.h"
#include "util/strings.h"
#include "util/text.h"

namespace {

constexpr uint16_t kScrollOptionsPending = 0x800;

const AgentOpTable* Ops(const StmtRec* s) {
    return s->binding ? s->binding->ops : nullptr;
}

SQLRETURN Fail(RecordHead* h, Status st) {
    SetError(h, st);
    return SQL_ERROR;
}

// Agent failure: its messages go on the statement, its status is the error code.
SQLRETURN AgentFail(StmtRec* s, Status st) {
    StmtPullAgentErrors(s);
    return Fail(&s->h, st);
}

// The token at p, past blanks and comments: a word, a quoted name or string
// with its quotes, or one other character; empty at the end of the text.
// *p moves past it.
std::string_view NextToken(const char** p) {
    const char* q = s_skip_blanks(*p);
    while (size_t n = s_sql_comment_length(q)) q = s_skip_blanks(q + n);
    const char* start = q;
    if (*q == '\'' || *q == '"') {
        q += s_sql_quoted_length(q);
    } else if (s_sql_word_char(*q)) {
        while (s_sql_word_char(*q)) ++q;
    } else if (*q != '\0') {
        ++q;
    }
    *p = q;
    return {start, static_cast<size_t>(q - start)};
}

bool IsWord(std::string_view token, const char* word) {
    return token.size() == strlen(word) && strncasecmp(token.data(), word, token.size()) == 0;
}

// The cursor a positioned UPDATE or DELETE names (WHERE CURRENT OF name,
// outside quotes and comments), as written; empty for any other text.
std::string PositionedCursorName(const char* sql) {
    // Most texts never say CURRENT: those need no tokens.
    if (strcasestr(sql, "CURRENT") == nullptr) return {};
    const char* p = sql;
    std::string_view before[3];
    for (std::string_view token = NextToken(&p); !token.empty(); token = NextToken(&p)) {
        if (IsWord(before[0], "WHERE") && IsWord(before[1], "CURRENT") && IsWord(before[2], "OF"))
            return std::string(token);
        before[0] = before[1];
        before[1] = before[2];
        before[2] = token;
    }
    return {};
}

Status SetStmtInt(StmtRec* s, uint32_t code, int32_t v) {
    const AgentOpTable* ops = Ops(s);
    if (ops == nullptr || ops->SetInfo == nullptr) return Status::NotAnswered;
    return ops->SetInfo(s->agentStmt, code, &v);
}

Status GetStmtInt(StmtRec* s, uint32_t code, int32_t* v) {
    const AgentOpTable* ops = Ops(s);
    if (ops == nullptr || ops->GetInfo == nullptr) return Status::NotAnswered;
    int16_t len = 0;
    return ops->GetInfo(s->agentStmt, code, v, sizeof *v, &len);
}

// SQL text as terminated text. Text given with SQL_NTS is used where it
// lies; text with an explicit length is copied once, into `held`, to end it.
const char* TerminatedText(const char* sql, SQLINTEGER len, std::string* held) {
    if (len == SQL_NTS) return sql;
    held->assign(sql, static_cast<size_t>(len));
    return held->c_str();
}

// 22018 for SQL text that is not whole in this library's encoding, with a
// record that says so and names the library that suits: most often the
// application calls the other width's functions, and the Driver Manager's
// conversion broke the text before it arrived (a character beyond U+FFFF
// from a wide application reaches the 8-bit library as '=' and a NUL).
void RefuseSqlText(RecordHead* h, bool nulInside) {
    const bool unicode = IsUnicodeBuild();
    const char* why = nulInside ? "a NUL inside its length"
                      : unicode ? "a lone surrogate"
                                : "bytes that are not UTF-8";
    const std::string text = std::string("The SQL text is not valid in the encoding of ") +
                             (unicode ? "libtarvexu.so (UTF-16)" : "libtarvex.so (UTF-8)") + ": it holds " +
                             why + ". " +
                             (unicode ? "An 8-bit application belongs on libtarvex.so"
                                      : "A wide (Unicode) application belongs on libtarvexu.so") +
                             ", which takes its text as the application wrote it[SQLSTATE:22018]";
    PushMessage(h, text.c_str(), 0);
    SetError(h, Status::BadCharValue);
}

// Reads the SQL text argument pair (see TerminatedText); null, with HY090 for
// a bad length or 22018 for text that cannot reach the database whole.
const char* TakeText(StmtRec* s, const char* sql, SQLINTEGER len, std::string* held) {
    if (sql == nullptr || (len < 0 && len != SQL_NTS)) {
        SetError(&s->h, Status::BadLength);
        return nullptr;
    }
    if (len != SQL_NTS && nul_inside(sql, len)) {
        RefuseSqlText(&s->h, true);
        return nullptr;
    }
    const char* text = TerminatedText(sql, len, held);
    OdbcTrace("  [%s]", text);
    // Text that is not whole UTF-8 (a lone surrogate of wide text arrives
    // here encoded on its own) would reach the database altered.
    if (!utf8_valid(text, len == SQL_NTS ? strlen(text) : held->size())) {
        RefuseSqlText(&s->h, false);
        return nullptr;
    }
    return text;
}

// Columns the driver adds for its own use are named with a mark.
bool IsInternalName(const char* name) {
    return name[0] == '*' && (name[1] == 'I' || name[1] == 'O' || name[1] == 'B' || name[1] == 'U');
}

void CountDirections(StmtRec* s) {
    s->paramsIn = s->paramsOut = s->paramsInOut = 0;
    s->paramsUndetermined = 0;
    for (int i = 0; i < s->prepParamCount; ++i) {
        const char mark = s->prepParamMarks != nullptr ? s->prepParamMarks[i] : '\0';
        if (mark == 'U') {
            s->paramsUndetermined = 1;
            break;
        }
        if (mark == 'O')
            ++s->paramsOut;
        else if (mark == 'B')
            ++s->paramsInOut;
        else
            ++s->paramsIn;
    }
}

// The parameters' direction marks of the agent's descriptions ("*O" output,
// "*B" input/output, "*U" undetermined as the name), kept without the rest.
Status KeepParamMarks(StmtRec* s, const ColumnDesc* params) {
    if (params == nullptr || s->prepParamCount <= 0) return Status::Ok;
    const auto n = static_cast<size_t>(s->prepParamCount);
    s->prepParamMarks = static_cast<char*>(malloc(n));
    if (s->prepParamMarks == nullptr) return Status::NoMemory;
    for (size_t i = 0; i < n; ++i) s->prepParamMarks[i] = params[i].name[0] == '*' ? params[i].name[1] : '\0';
    return Status::Ok;
}

}  // namespace

bool StmtReadBackCursorOptions(StmtRec* s) {
    ScrollSettings& ss = s->scroll;
    bool changed = false;
    int32_t v = 0;
    if (ss.cursorType != 0 && Succeeded(GetStmtInt(s, kInfoCursorType, &v)) && v != ss.cursorType) {
        ss.cursorType = v;
        ss.flags |= kScrollOptionsPending;
        changed = true;
    }
    if (ss.concurrency != 1 && Succeeded(GetStmtInt(s, kInfoConcurrency, &v)) && v != ss.concurrency) {
        ss.concurrency = v;
        ss.flags |= kScrollOptionsPending;
        changed = true;
    }
    return changed;
}

bool StmtPullAgentErrors(StmtRec* s) {
    const int before = MessageCount(&s->h);
    ConnPullAgentErrors(s->conn, s);
    // The agent's connection messages belong to this statement's failure;
    // the connection's own records of an earlier call on it (a refused
    // SQLDisconnect's 25000) stay there for the application to read.
    const int connBefore = MessageCount(&s->conn->h);
    ConnPullAgentErrors(s->conn, nullptr);
    if (MessageCount(&s->conn->h) > connBefore)
        AppendMessages(&s->h, DetachMessagesAfter(&s->conn->h, connBefore));
    LeadWithLinkLoss(&s->h);
    return MessageCount(&s->h) > before;
}

void StmtPullRowsetErrors(StmtRec* s) {
    const AgentOpTable* ops = Ops(s);
    int32_t rows[256] = {};
    int16_t used = 0;
    const bool tied = ops != nullptr && ops->GetInfo != nullptr &&
                      Succeeded(ops->GetInfo(s->agentStmt, kAgentInfoRecordRows, rows, sizeof rows, &used));
    const int before = MessageCount(&s->h);
    StmtPullAgentErrors(s);
    if (!tied) return;
    const int count = std::min<int>(used / static_cast<int>(sizeof(int32_t)), 256);
    // The statement's own records come first, in the order the agent held them.
    DiagMessage* fresh = DetachMessagesAfter(&s->h, before);
    int i = 0;
    for (DiagMessage* m = fresh; m != nullptr && i < count; m = m->next, ++i) m->rowNumber = rows[i];
    AppendMessages(&s->h, fresh);
    SortMessagesByRow(&s->h);
    LeadWithLinkLoss(&s->h);
}

namespace {

// A bookmark is a row's number in the result, which only a keyset of the
// whole result knows: a keyset-driven cursor asked for bookmarks and a
// smaller keyset (a mixed cursor) keeps the whole keyset for this text.
// True when it took the keyset size away (01S02).
bool KeepWholeKeyset(StmtRec* s, int32_t cursorType) {
    ScrollSettings& ss = s->scroll;
    if (cursorType != SQL_CURSOR_KEYSET_DRIVEN || ss.keysetSize <= 0 || ss.useBookmarks == SQL_UB_OFF ||
        Failed(SetStmtInt(s, kInfoKeysetSize, 0)))
        return false;
    s->askedKeysetSize = ss.keysetSize;
    ss.keysetSize = 0;
    ss.flags |= kScrollOptionsPending;
    return true;
}

}  // namespace

SQLRETURN StmtPrepare(StmtRec* s, const char* sql) {
    StmtClose(s);
    // Nothing is prepared until the new text is.
    s->h.state = kStmtStateAllocated;
    s->optionFlags &= ~(kStmtPrepared | kStmtTextPrepared | kStmtRunDirect);
    StmtFreeColumnInfo(s);
    free(s->prepParamMarks);
    s->prepParamMarks = nullptr;
    s->prepParamCount = 0;
    s->positionedCursor.Reset(nullptr);
    const AgentOpTable* ops = Ops(s);
    if (ops == nullptr || ops->Prepare == nullptr) return Fail(&s->h, Status::NotAnswered);

    ScrollSettings& ss = s->scroll;
    if (ss.flags & kScrollOptionsPending) {
        if (Succeeded(SetStmtInt(s, kInfoCursorType, ss.reqCursorType))) ss.cursorType = ss.reqCursorType;
        if (Succeeded(SetStmtInt(s, kInfoConcurrency, ss.reqConcurrency))) ss.concurrency = ss.reqConcurrency;
        if (s->askedKeysetSize != 0 && Succeeded(SetStmtInt(s, kInfoKeysetSize, s->askedKeysetSize)))
            ss.keysetSize = s->askedKeysetSize;
        s->askedKeysetSize = 0;
        ss.flags &= ~kScrollOptionsPending;
    }
    // A write naming a cursor that stands past the application's row is
    // refused before the database sees it: one that looks the cursor up as
    // it prepares would refuse it in words of its own.
    const std::string target = PositionedCursorName(sql);
    if (!target.empty() && PositionedTargetPastRow(s, target.c_str()))
        return Fail(&s->h, Status::CursorState);
    bool changed = KeepWholeKeyset(s, ss.reqCursorType);
    Status st = ops->Prepare(s->agentStmt, sql);
    if (Failed(st)) return AgentFail(s, st);
    if (!target.empty()) {
        s->positionedCursor.Reset(strdup(target.c_str()));
        if (s->positionedCursor.text == nullptr) return Fail(&s->h, Status::NoMemory);
    }
    ss.cursorType = ss.reqCursorType;
    ss.concurrency = ss.reqConcurrency;
    if (StmtReadBackCursorOptions(s)) changed = true;
    if (changed) SetError(&s->h, Status::OptionChanged);

    if (ops->DescribeParams != nullptr) {
        ColumnDesc* params = nullptr;
        st = ops->DescribeParams(s->agentStmt, &s->prepParamCount, &params);
        if (Succeeded(st)) st = KeepParamMarks(s, params);
        coldesc_free(params, s->prepParamCount);
        if (Failed(st)) {
            if (ops->CloseCursor) (void)ops->CloseCursor(s->agentStmt);
            return AgentFail(s, st);
        }
    }
    CountDirections(s);
    s->needDataState = 0;
    if (s->conn->cn_needbind) s->optionFlags &= ~kStmtParamDescsSent;
    s->optionFlags |= kStmtPrepared | kStmtTextPrepared;
    s->optionFlags &= ~kStmtCursorOpen;
    s->fetchedRows = 0;
    s->h.state = kStmtStatePrepared;
    s->selectFlag = StatementKindOf(ops, s->agentStmt, sql) == SQL_KIND_SELECT ? 1 : 0;
    return changed ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

SQLRETURN StmtExecute(StmtRec* s) {
    return StmtExecuteParams(s);
}

SQLRETURN OpPrepare(StmtRec* s, const char* text, SQLINTEGER length) {
    std::string held;
    const char* sql = TakeText(s, text, length, &held);
    if (sql == nullptr) return SQL_ERROR;
    SQLRETURN rc = StmtPrepare(s, sql);
    if (rc == SQL_ERROR || (s->h.errorCode != 0 && s->h.errorCode != StatusCode(Status::OptionChanged)))
        return SQL_ERROR;
    return rc;
}

SQLRETURN OpExecDirect(StmtRec* s, const char* text, SQLINTEGER length) {
    std::string held;
    const char* sql = TakeText(s, text, length, &held);
    if (sql == nullptr) return SQL_ERROR;
    SQLRETURN prep = StmtPrepare(s, sql);
    if (prep == SQL_ERROR) return SQL_ERROR;
    s->optionFlags |= kStmtRunDirect;
    SQLRETURN rc = StmtExecute(s);
    return (rc == SQL_SUCCESS && prep == SQL_SUCCESS_WITH_INFO) ? prep : rc;
}

namespace {

// Whether what ran has a result set: a query, a catalog result, a procedure
// that answered with rows; an UPDATE or DDL has no cursor. A description the
// database refuses is taken as a cursor.
bool HasResultSet(StmtRec* s) {
    if (!(s->optionFlags & kStmtCursorOpen)) return false;
    if (s->selectFlag != 0) return true;
    if (StmtDescribeColumns(s) != nullptr) return s->columnCount > 0;
    if (s->h.errorCode == 0) return false;  // described, without columns
    s->h.errorCode = 0;
    ClearMessages(&s->h);
    return true;
}

}  // namespace

SQLRETURN OpExecute(StmtRec* s) {
    // Only what SQLPrepare prepared runs again. Over a cursor still open
    // the statement runs again as a prepared one does there: refused, the
    // Driver Manager (unixODBC) would take the statement for unexecuted and
    // answer the cursor's next calls itself.
    if ((s->optionFlags & kStmtRunDirect) && !HasResultSet(s)) return Fail(&s->h, Status::Sequence);
    // Bookmarks or a smaller keyset asked for since the prepare: the
    // execution keeps the whole keyset as the prepare would have.
    const bool changed = (s->optionFlags & kStmtPrepared) != 0 && KeepWholeKeyset(s, s->scroll.cursorType);
    if (changed) SetError(&s->h, Status::OptionChanged);
    const SQLRETURN rc = StmtExecute(s);
    if (rc == SQL_SUCCESS && changed) return SQL_SUCCESS_WITH_INFO;
    return rc;
}

SQLRETURN OpNativeSql(ConnRec* c, const char* in, SQLINTEGER inLen, char* out, SQLINTEGER outMax,
                      SQLINTEGER* outLen) {
    if (in == nullptr || (inLen < 0 && inLen != SQL_NTS) || outMax < 0) return Fail(&c->h, Status::BadLength);
    if (c->h.state != kConnConnected) return Fail(&c->h, Status::NotConnected);
    if (inLen != SQL_NTS && nul_inside(in, inLen)) {
        RefuseSqlText(&c->h, true);
        return SQL_ERROR;
    }
    std::string held;
    const char* text = TerminatedText(in, inLen, &held);
    const AgentOpTable* ops = c->binding.ops;
    if (ops == nullptr || ops->NativeSql == nullptr) return Fail(&c->h, Status::NotAnswered);
    int32_t len = 0;
    Status st = ops->NativeSql(c->agentConn, text, out, outMax, &len);
    if (outLen) *outLen = len;
    SetError(&c->h, st);
    if (st == Status::Truncated) return SQL_SUCCESS_WITH_INFO;
    if (Failed(st)) {
        ConnPullAgentErrors(c, nullptr);
        return SQL_ERROR;
    }
    return SQL_SUCCESS;
}

SQLRETURN OpNumParams(StmtRec* s, SQLSMALLINT* count) {
    if (s->h.state != kStmtStatePrepared) return Fail(&s->h, Status::Sequence);
    if (auto* out = count) *out = s->prepParamCount;
    return SQL_SUCCESS;
}

SQLRETURN OpNumResultCols(StmtRec* s, SQLSMALLINT* out) {
    if (s->h.state != kStmtStatePrepared) return Fail(&s->h, Status::Sequence);
    if (out == nullptr) return SQL_SUCCESS;
    ColumnDesc* cols = StmtDescribeColumns(s);
    if (cols == nullptr) {
        *out = 0;
        if (s->h.errorCode != 0) {
            StmtPullAgentErrors(s);
            return SQL_ERROR;
        }
        return SQL_SUCCESS;
    }
    int16_t n = 0;
    for (int i = 0; i < s->columnCount; ++i)
        if (!IsInternalName(cols[i].name)) ++n;
    *out = n;
    return SQL_SUCCESS;
}

SQLRETURN OpParamOptions(StmtRec* s, SQLULEN rows, SQLULEN* processed) {
    Status st = StmtSetParamOptions(s, rows, processed);
    return Failed(st) ? Fail(&s->h, st) : SQLRETURN{SQL_SUCCESS};
}

SQLRETURN OpMoreResults(StmtRec* s) {
    if (s->h.state != kStmtStatePrepared || !s->conn->cn_hasMoreRes) {
        s->h.errorCode = 0;
        return SQL_NO_DATA;
    }
    const AgentOpTable* ops = Ops(s);
    if (ops == nullptr || ops->MoreResults == nullptr) {
        s->h.errorCode = 0;
        return SQL_NO_DATA;
    }
    StmtFreeRows(s);
    StmtFreeColumnInfo(s);
    (void)scs_SetCurRow(&s->scroll, 0);
    s->fetchedRows = 0;
    s->offShownRow = true;
    s->arrayRowCountKept = false;
    Status st = ops->MoreResults(s->agentStmt);
    if (st == Status::OutParams) {
        // Output parameters follow the procedure's result sets.
        if (s->paramsOut + s->paramsInOut > 0) {
            SQLRETURN rc = FetchOutParams(s);
            if (rc != SQL_SUCCESS) return rc;
        }
        st = ops->MoreResults(s->agentStmt);
    }
    if (st == Status::NoMoreResults) {
        s->queryRowsWaiting.reset();
        s->h.errorCode = 0;
        s->optionFlags &= ~kStmtCursorOpen;
        return SQL_NO_DATA;
    }
    QueryRowRan(s, st);
    if (Failed(st)) return AgentFail(s, st);
    s->optionFlags |= kStmtCursorOpen;
    // A result without columns (an update count) is a result too.
    (void)StmtDescribeColumns(s);
    if (s->h.errorCode != 0) {
        StmtPullAgentErrors(s);
        return SQL_ERROR;
    }
    return SQL_SUCCESS;
}

SQLRETURN OpCloseCursor(StmtRec* s) {
    if (!HasResultSet(s)) return Fail(&s->h, Status::CursorState);
    StmtClose(s);
    return s->h.errorCode != 0 ? SQL_ERROR : SQL_SUCCESS;
}

SQLRETURN OpRowCount(StmtRec* s, SQLLEN* out) {
    // Nothing ran yet, or what ran was closed: no count to give.
    if (s->h.state != kStmtStatePrepared || !(s->optionFlags & kStmtCursorOpen))
        return Fail(&s->h, Status::Sequence);
    SQLLEN n = -1;
    Status st = StmtGetRowCount(s, &n);
    if (Failed(st)) return AgentFail(s, st);
    if (out) *out = n;
    return SQL_SUCCESS;
}

SQLRETURN OpCancelIdle(StmtRec* s) {
    // Values awaited for a positioned or bulk write: only that exchange
    // ends. Nothing was written, the cursor stays open on the row it stood
    // on before the write, as the Driver Manager expects.
    const uint16_t awaited = s->needDataState;
    if (awaited == ND_SETPOS || awaited == ND_SETPOS_LAST || awaited == ND_BULK || awaited == ND_BULK_LAST) {
        s->needDataState = ND_NONE;
        s->bulkAddPending = false;
        if (awaited == ND_SETPOS || awaited == ND_SETPOS_LAST) s->scroll.position = s->positionBeforeWrite;
        return SQL_SUCCESS;
    }
    // Nothing runs and nothing is awaited: in ODBC 3 the cancel has no
    // effect (a cancel from another thread that lands between two fetches
    // leaves the result as it was); ODBC 2 closes the cursor, as
    // SQLFreeStmt(SQL_CLOSE) does.
    const bool odbc2 = s->conn != nullptr && s->conn->env != nullptr && s->conn->env->odbcVersion == 2;
    if (awaited == ND_NONE && !odbc2) return SQL_SUCCESS;
    s->needDataState = 0;
    StmtClose(s);
    SetError(&s->h, Status::CancelClosed);
    return SQL_SUCCESS_WITH_INFO;
}
