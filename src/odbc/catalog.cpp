/*
 * Implements the ODBC catalog calls and the cursor-name calls on a statement record, handing every
 * name to the statement's agent as an owned C-string copy. A catalog call describes its names as
 * NameArg entries. Begin closes any current result and checks lengths, required names and embedded
 * NULs. NameCopies then makes the copies and frees them when the call returns, and Opened turns
 * the agent's answer into the statement's new state. RunCatalog runs this path through a pointer
 * to an AgentOpTable member; OpTables and OpStatistics repeat the same steps by hand, and OpTables
 * also rewrites the table-type list.
 */
#include "odbc/catalog.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "odbc/diag.h"
#include "odbc/handles_ops.h"
#include "odbc/stmt_ops.h"
#include "odbc/stmt_storage.h"
#include "odbc/trace.h"
#include "util/coldesc.h"
#include "util/strings.h"
#include "util/text.h"

namespace {

// A statement without a binding yields null, which every caller reports as NotAnswered.
const AgentOpTable* Ops(const StmtRec* s) {
    return s->binding ? s->binding->ops : nullptr;
}

// One name argument of a catalog call.
struct NameArg {
    const char* text;  // the caller's pointer; NULL when absent
    SQLSMALLINT length;
    // When the caller's pointer is NULL, true copies the name as "%" and false copies it as "".
    bool percentWhenAbsent;
    // Begin refuses a NULL text for a required name with BadArgument.
    bool required;
};

// The copies handed to the agent, freed when the call is over.
class NameCopies {
  public:
    NameCopies() = default;
    // Slots that were never filled are null, and free ignores them; a slot replaced through slot()
    // is freed here as well.
    ~NameCopies() {
        for (char* p : texts_) free(p);
    }
    NameCopies(const NameCopies&) = delete;
    NameCopies& operator=(const NameCopies&) = delete;

    // Copies given names without one pair of enclosing quotes, absent ones
    // as "%" or "" by their rule.
    Status Take(const NameArg* names, int n) {
        for (int i = 0; i < n; ++i) {
            const NameArg& a = names[i];
            // At most six names fit. On failure, the slots copied so far stay owned and are freed
            // by the destructor; any error except NoMemory is reported as BadLength.
            Status st = a.text != nullptr
                            ? s_strndup_unquote(&texts_[i], a.text, a.length)
                            : s_strndup_nts(&texts_[i], a.percentWhenAbsent ? "%" : "", kStrNts);
            if (Failed(st)) return st == Status::NoMemory ? st : Status::BadLength;
        }
        return Status::Ok;
    }
    // An empty slot reads as "", so the trace and the agent arguments never get a null pointer.
    const char* operator[](int i) const { return texts_[i] ? texts_[i] : ""; }
    // Returns the owning pointer, so a caller can free a copy and put a new allocation in its
    // place that the destructor will then free.
    char*& slot(int i) { return texts_[i]; }

  private:
    // Six slots cover the widest call, foreign keys. OpTables keeps its type list in the fourth
    // slot.
    char* texts_[6] = {};
};

// The start of every catalog call: close the result (a prepared statement
// may run a catalog call too; its result replaces the prepared text) and check
// the arguments. SQL_SUCCESS when the call may go on.
SQLRETURN Begin(StmtRec* s, const NameArg* names, int n, bool checkLengths) {
    // The result is dropped before any check, so a call refused for its arguments still leaves no
    // earlier result open.
    StmtClose(s);
    StmtFreeColumnInfo(s);
    for (int i = 0; i < n; ++i) {
        // Negative lengths other than SQL_NTS are refused only when checkLengths is set. OpTables
        // clears it because it has already mapped every negative length to SQL_NTS.
        if (checkLengths && names[i].text != nullptr && names[i].length < 0 && names[i].length != SQL_NTS)
            return StmtFail(s, Status::BadLength);
        if (names[i].required && names[i].text == nullptr) return StmtFail(s, Status::BadArgument);
        // Names travel as C strings: one with a NUL inside its length would
        // be looked up cut there, so it is refused as SQL text is.
        if (nul_inside(names[i].text, names[i].length)) return StmtFail(s, Status::BadCharValue);
    }
    return SQL_SUCCESS;
}

// The end of every catalog call, once the agent answered: the statement's
// new state.
SQLRETURN Opened(StmtRec* s, Status st) {
    if (Failed(st)) {
        // The agent let go of any prepared text before it asked the database.
        s->h.state = kStmtStateAllocated;
        // Clearing both prepared bits, together with the Allocated state, stops the statement from
        // running as its earlier prepared text.
        s->optionFlags &= ~(kStmtPrepared | kStmtTextPrepared);
        StmtPullAgentErrors(s);
        return StmtFail(s, st);
    }
    // The result replaces whatever the statement had prepared.
    free(s->prepParamMarks);
    s->prepParamMarks = nullptr;
    s->prepParamCount = 0;
    s->paramsIn = s->paramsOut = s->paramsInOut = 0;
    s->paramsUndetermined = 0;
    s->selectFlag = 0;
    s->needDataState = 0;
    s->fetchedRows = 0;
    // Marks the result as open for fetching while keeping the statement Prepared.
    s->optionFlags |= kStmtPrepared | kStmtCursorOpen;
    s->optionFlags &= ~kStmtTextPrepared;
    s->h.state = kStmtStatePrepared;
    // A catalog result is read-only: a cursor that would write says so.
    if (StmtReadBackCursorOptions(s)) {
        SetError(&s->h, Status::OptionChanged);
        return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
}

using CatalogSlot = Status (*AgentOpTable::*)(AgentHandle, const CatalogArgs*);

// The shared road of the catalog calls once the table-specific arguments
// are known: checks, copies, trace, agent call, state.
SQLRETURN RunCatalog(StmtRec* s, CatalogSlot slot, const NameArg* names, int n, bool checkLengths,
                     const uint16_t* options, int optionCount, const char* traceFormat) {
    // Begin has already recorded its error, so any result other than SQL_SUCCESS is passed
    // straight back.
    if (SQLRETURN rc = Begin(s, names, n, checkLengths); rc != SQL_SUCCESS) return rc;
    NameCopies copies;
    if (Status st = copies.Take(names, n); Failed(st)) return StmtFail(s, st);
    CatalogArgs args{};
    // args points into the copies, which live until this function returns, after the agent call.
    for (int i = 0; i < n; ++i) args.text[i] = copies[i];
    for (int i = 0; i < optionCount; ++i) args.option[i] = options[i];
    if (traceFormat != nullptr && TraceOn()) {
        // The formats name their texts in argument order.
        OdbcTrace(traceFormat, copies[0], copies[1], copies[2], copies[3]);
    }
    const AgentOpTable* ops = Ops(s);
    // slot selects which catalog operation to call; a null entry means the agent does not answer
    // that call.
    if (ops == nullptr || ops->*slot == nullptr) return StmtFail(s, Status::NotAnswered);
    return Opened(s, (ops->*slot)(s->agentStmt, &args));
}

// Defaults: an absent name becomes "", and the name is optional.
NameArg Name(const char* text, SQLSMALLINT length, bool percent = false, bool required = false) {
    return {text, length, percent, required};
}

}  // namespace

// ---------------------------------------------------------------- table types

Status QuoteTableTypes(const char* list, char** out) {
    *out = nullptr;
    // An absent list gives *out NULL with Ok, not an error.
    if (list == nullptr) return Status::Ok;
    // Only the first character is tested, so "%,TABLE" also becomes just "%" and the rest is
    // dropped.
    if (*list == '\0' || *list == '%') {
        *out = strdup(*list == '%' ? "%" : "");
        return *out ? Status::Ok : Status::NoMemory;
    }
    size_t commas = 0, length = strlen(list);
    for (const char* p = list; *p; ++p)
        if (*p == ',') ++commas;
    // Every comma becomes quote, comma, quote; the list gains its two quotes.
    auto* o = static_cast<char*>(malloc(length + 2 * commas + 3));
    if (o == nullptr) return Status::NoMemory;
    size_t w = 0;
    // The w > 1 test keeps the opening quote. A later item's opening quote also stops the loop
    // because it is not a blank.
    auto trimBlanks = [&] {
        while (w > 1 && s_is_space(o[w - 1])) --w;
    };
    o[w++] = '\'';
    bool itemStart = true;
    for (const char* p = list; *p; ++p) {
        char c = *p;
        // Blanks before an item are skipped; blanks inside an item such as "SYSTEM TABLE" are
        // kept.
        if (itemStart && s_is_space(c)) continue;
        itemStart = false;
        if (c == ',') {
            trimBlanks();
            o[w++] = '\'';
            o[w++] = ',';
            o[w++] = '\'';
            itemStart = true;
        } else if (c != '\'' && c != '"') {
            o[w++] = c;
        }
    }
    trimBlanks();
    o[w++] = '\'';
    o[w] = '\0';
    *out = o;
    return Status::Ok;
}

int FindTableType(const char* list, const char* item) {
    if (list == nullptr || item == nullptr) return 0;
    size_t n = strlen(item);
    int position = 1;
    const char* p = list;
    for (;;) {
        p = s_skip_blanks(p);
        // The match must end at a comma or at the end of the list, so item "'TABLE'" does not
        // match "'TABLE2'". For example, in "'SYSTEM TABLE','TABLE'" it is found at position 2.
        if (strncasecmp(p, item, n) == 0 && (p[n] == ',' || p[n] == '\0')) return position;
        const char* comma = strchr(p, ',');
        if (comma == nullptr) return 0;
        p = comma + 1;
        ++position;
    }
}

// ---------------------------------------------------------------- catalog calls

SQLRETURN OpTables(StmtRec* s, const char* catalog, SQLSMALLINT catalogLength, const char* schema,
                   SQLSMALLINT schemaLength, const char* table, SQLSMALLINT tableLength, const char* typesIn,
                   SQLSMALLINT typesLen) {
    // An absent catalog becomes "", while an absent schema or table becomes "%".
    NameArg names[3] = {Name(catalog, catalogLength), Name(schema, schemaLength, true),
                        Name(table, tableLength, true)};
    // SQLTables takes any other negative length as a NUL-terminated text.
    for (NameArg& n : names)
        if (n.length < 0) n.length = SQL_NTS;
    if (typesLen < 0) typesLen = SQL_NTS;

    if (SQLRETURN rc = Begin(s, names, 3, false); rc != SQL_SUCCESS) return rc;
    // The type list is not one of the names, so its embedded-NUL check is made here.
    if (nul_inside(typesIn, typesLen)) return StmtFail(s, Status::BadCharValue);
    NameCopies copies;
    if (Status st = copies.Take(names, 3); Failed(st)) return StmtFail(s, st);
    // With three names, Take leaves slot 3 empty, so the type list can be copied into it.
    if (Status st = s_strndup_nts(&copies.slot(3), typesIn, typesLen); Failed(st)) return StmtFail(s, st);
    if (TraceOn())
        OdbcTrace("Qualifier='%s' Owner='%s' Name='%s' Type='%s'\n", copies[0], copies[1], copies[2],
                  copies[3]);

    char* types = nullptr;
    if (Status st = QuoteTableTypes(copies[3], &types); Failed(st)) return StmtFail(s, st);
    const uint32_t word = s->conn ? s->conn->optionWord : 0;
    // With the include-views option, a list that asks for 'TABLE' but not 'VIEW' also gets views.
    if ((word & kConnIncludeViews) && types != nullptr && FindTableType(types, "'TABLE'") != 0 &&
        FindTableType(types, "'VIEW'") == 0) {
        size_t n = strlen(types);
        // sizeof counts the literal's NUL, giving 8 bytes. For example, "'TABLE'" (7 characters)
        // becomes "'TABLE','VIEW'" in 15 bytes.
        auto* grown = static_cast<char*>(realloc(types, n + sizeof ",'VIEW'"));
        if (grown == nullptr) {
            free(types);
            return StmtFail(s, Status::NoMemory);
        }
        memcpy(grown + n, ",'VIEW'", sizeof ",'VIEW'");
        types = grown;
    }
    // The include-all option empties the list after any VIEW was appended.
    if ((word & kConnIncludeAll) && types != nullptr) types[0] = '\0';
    // The raw copy is freed and the normalised list takes its slot, so the destructor frees it on
    // every return path.
    free(copies.slot(3));
    copies.slot(3) = types;

    CatalogArgs args{};
    for (int i = 0; i < 3; ++i) args.text[i] = copies[i];
    args.text[3] = types;
    const AgentOpTable* ops = Ops(s);
    if (ops == nullptr || ops->DDTables == nullptr) return StmtFail(s, Status::NotAnswered);
    return Opened(s, ops->DDTables(s->agentStmt, &args));
}

SQLRETURN OpColumns(StmtRec* s, const char* catalog, SQLSMALLINT catalogLength, const char* schema,
                    SQLSMALLINT schemaLength, const char* table, SQLSMALLINT tableLength, const char* column,
                    SQLSMALLINT columnLength) {
    const NameArg names[] = {Name(catalog, catalogLength), Name(schema, schemaLength, true),
                             Name(table, tableLength, true), Name(column, columnLength, true)};
    return RunCatalog(s, &AgentOpTable::DDColumns, names, 4, true, nullptr, 0,
                      "Qualifier='%s' Owner='%s' Name='%s' Column='%s'\n");
}

SQLRETURN OpStatistics(StmtRec* s, const char* catalog, SQLSMALLINT catalogLength, const char* schema,
                       SQLSMALLINT schemaLength, const char* table, SQLSMALLINT tableLength,
                       SQLUSMALLINT unique, SQLUSMALLINT accuracy) {
    // Unlike the listing calls, an absent schema here becomes "" rather than "%", and the table
    // name is required.
    const NameArg names[] = {Name(catalog, catalogLength), Name(schema, schemaLength),
                             Name(table, tableLength, false, true)};
    const uint16_t options[] = {unique, accuracy};
    if (SQLRETURN rc = Begin(s, names, 3, true); rc != SQL_SUCCESS) return rc;
    NameCopies copies;
    if (Status st = copies.Take(names, 3); Failed(st)) return StmtFail(s, st);
    // This call's trace also prints the two options, which RunCatalog's formats cannot do.
    if (TraceOn())
        OdbcTrace("Qualifier='%s' Owner='%s' Name='%s' Unique=%u Accuracy=%u\n", copies[0], copies[1],
                  copies[2], static_cast<unsigned>(options[0]), static_cast<unsigned>(options[1]));
    CatalogArgs args{};
    for (int i = 0; i < 3; ++i) args.text[i] = copies[i];
    args.option[0] = options[0];
    args.option[1] = options[1];
    const AgentOpTable* ops = Ops(s);
    if (ops == nullptr || ops->DDStatistics == nullptr) return StmtFail(s, Status::NotAnswered);
    return Opened(s, ops->DDStatistics(s->agentStmt, &args));
}

SQLRETURN OpSpecialColumns(StmtRec* s, SQLUSMALLINT identifierType, const char* catalog,
                           SQLSMALLINT catalogLength, const char* schema, SQLSMALLINT schemaLength,
                           const char* table, SQLSMALLINT tableLength, SQLUSMALLINT scope,
                           SQLUSMALLINT nullable) {
    const NameArg names[] = {Name(catalog, catalogLength), Name(schema, schemaLength),
                             Name(table, tableLength, false, true)};
    // The options reach the agent in this order; the trace prints only the names.
    const uint16_t options[] = {identifierType, scope, nullable};
    return RunCatalog(s, &AgentOpTable::DDSpecialColumns, names, 3, true, options, 3,
                      "Qualifier='%s' Owner='%s' Name='%s'\n");
}

SQLRETURN OpPrimaryKeys(StmtRec* s, const char* catalog, SQLSMALLINT catalogLength, const char* schema,
                        SQLSMALLINT schemaLength, const char* table, SQLSMALLINT tableLength) {
    const NameArg names[] = {Name(catalog, catalogLength), Name(schema, schemaLength),
                             Name(table, tableLength, false, true)};
    return RunCatalog(s, &AgentOpTable::DDPrimaryKeys, names, 3, true, nullptr, 0,
                      "Qualifier='%s' Owner='%s' Name='%s'\n");
}

SQLRETURN OpForeignKeys(StmtRec* s, const char* pkCatalog, SQLSMALLINT pkCatalogLength, const char* pkSchema,
                        SQLSMALLINT pkSchemaLength, const char* pkTable, SQLSMALLINT pkTableLength,
                        const char* fkCatalog, SQLSMALLINT fkCatalogLength, const char* fkSchema,
                        SQLSMALLINT fkSchemaLength, const char* fkTable, SQLSMALLINT fkTableLength) {
    const NameArg names[] = {Name(pkCatalog, pkCatalogLength), Name(pkSchema, pkSchemaLength),
                             Name(pkTable, pkTableLength),     Name(fkCatalog, fkCatalogLength),
                             Name(fkSchema, fkSchemaLength),   Name(fkTable, fkTableLength)};
    // No trace format is given, so this call is never traced. None of the six names is required,
    // and absent ones become "".
    return RunCatalog(s, &AgentOpTable::DDForeignKeys, names, 6, true, nullptr, 0, nullptr);
}

SQLRETURN OpProcedures(StmtRec* s, const char* catalog, SQLSMALLINT catalogLength, const char* schema,
                       SQLSMALLINT schemaLength, const char* procedure, SQLSMALLINT procedureLength) {
    const NameArg names[] = {Name(catalog, catalogLength), Name(schema, schemaLength, true),
                             Name(procedure, procedureLength, true)};
    return RunCatalog(s, &AgentOpTable::DDProcedures, names, 3, true, nullptr, 0, nullptr);
}

SQLRETURN OpProcedureColumns(StmtRec* s, const char* catalog, SQLSMALLINT catalogLength, const char* schema,
                             SQLSMALLINT schemaLength, const char* procedure, SQLSMALLINT procedureLength,
                             const char* column, SQLSMALLINT columnLength) {
    const NameArg names[] = {Name(catalog, catalogLength), Name(schema, schemaLength, true),
                             Name(procedure, procedureLength, true), Name(column, columnLength, true)};
    return RunCatalog(s, &AgentOpTable::DDProcedureColumns, names, 4, true, nullptr, 0, nullptr);
}

SQLRETURN OpTablePrivileges(StmtRec* s, const char* catalog, SQLSMALLINT catalogLength, const char* schema,
                            SQLSMALLINT schemaLength, const char* table, SQLSMALLINT tableLength) {
    const NameArg names[] = {Name(catalog, catalogLength), Name(schema, schemaLength, true),
                             Name(table, tableLength, true)};
    return RunCatalog(s, &AgentOpTable::DDTablePrivileges, names, 3, true, nullptr, 0,
                      "Qualifier='%s' Owner='%s' Name='%s'\n");
}

SQLRETURN OpColumnPrivileges(StmtRec* s, const char* catalog, SQLSMALLINT catalogLength, const char* schema,
                             SQLSMALLINT schemaLength, const char* table, SQLSMALLINT tableLength,
                             const char* column, SQLSMALLINT columnLength) {
    const NameArg names[] = {Name(catalog, catalogLength), Name(schema, schemaLength),
                             Name(table, tableLength, false, true), Name(column, columnLength, true)};
    // The table is required and the column defaults to "%".
    return RunCatalog(s, &AgentOpTable::DDColumnPrivileges, names, 4, true, nullptr, 0,
                      "Qualifier='%s' Owner='%s' Name='%s' Column='%s'\n");
}

// ---------------------------------------------------------------- cursor names

SQLRETURN OpGetCursorName(StmtRec* s, char* buf, SQLSMALLINT max, SQLSMALLINT* outLen) {
    // A zero size is accepted; the agent is then told it has no room.
    if (max < 0) return StmtFail(s, Status::BadLength);
    const AgentOpTable* ops = Ops(s);
    if (ops == nullptr || ops->GetCursorName == nullptr) return StmtFail(s, Status::NotAnswered);
    // The agent writes nothing when the result has no cursor: the caller
    // then reads an empty name, not what the buffer held before.
    if (buf != nullptr && max > 0) buf[0] = '\0';
    int16_t len = 0;
    // A null buffer is passed with size 0, so the agent can only report the length.
    Status st = ops->GetCursorName(s->agentStmt, buf, buf != nullptr ? max : 0, &len);
    // The length is stored even when the agent fails or truncates.
    if (outLen) *outLen = len;
    // Truncation is returned as information, without pulling the agent's errors.
    if (st == Status::Truncated) {
        SetError(&s->h, st);
        return SQL_SUCCESS_WITH_INFO;
    }
    if (Failed(st)) {
        StmtPullAgentErrors(s);
        return StmtFail(s, st);
    }
    return SQL_SUCCESS;
}

SQLRETURN OpSetCursorName(StmtRec* s, const char* name, SQLSMALLINT len) {
    if (name == nullptr) return StmtFail(s, Status::BadArgument);
    // A negative length other than SQL_NTS surfaces as BadLength from the copy below.
    if (nul_inside(name, len)) return StmtFail(s, Status::BadCharValue);
    char* copy = nullptr;
    if (Status st = s_strndup_nts(&copy, name, len); Failed(st))
        return StmtFail(s, st == Status::NoMemory ? st : Status::BadLength);
    if (TraceOn()) OdbcTrace("SetCursorName [%s]\n", copy);
    const AgentOpTable* ops = Ops(s);
    // A missing agent or operation goes through the same failure path as an agent error.
    Status st = ops != nullptr && ops->SetCursorName != nullptr ? ops->SetCursorName(s->agentStmt, copy)
                                                                : Status::NotAnswered;
    // The copy is freed once the agent returns, whatever the result.
    free(copy);
    // The status is recorded on the handle whether it failed or not, so the error below is already
    // in place.
    SetError(&s->h, st);
    if (Failed(st)) {
        StmtPullAgentErrors(s);
        return SQL_ERROR;
    }
    return SQL_SUCCESS;
}
