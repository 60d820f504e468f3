// Table and column descriptors: the tables of a cursor's SELECT as the
// catalog names them, the columns of those tables, the select list column by
// column, and the identifier rules every generated statement follows.
//
// Catalog look-ups built from real names escape "_" and "%" with the
// database's search escape (when it has one) and keep only the rows whose
// names match exactly, so a name that happens to hold a pattern character
// never picks up another table's columns.
#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent_api/agent_services.h"
#include "agent_api/errlist.h"
#include "scrs/cursor_internal.h"
#include "scrs/sc_s.h"
#include "util/log.h"
#include "util/rowbuf.h"
#include "util/strings.h"
#include "util/text.h"

namespace {

// Longest name text a kNamePartSize buffer holds, one byte being kept for the terminating NUL.
constexpr size_t kMaxName = kNamePartSize - 1;
// Synonyms followed before a table is reached.
constexpr int kMaxSynonyms = 8;

// Folds `text` in place by an identifier case rule: 1 upper case, 2 lower case, any other value
// leaves it as it is. UTF-8 connections go through the UTF-8 helpers; other connections fold byte
// by byte with the C locale functions.
void FoldCase(const ScrollState* ss, char* text, uint32_t rule) {
    if (rule == 1) {
        if (ss->utf8)
            utf8_upper(text, kNamePartSize);
        else
            for (char* p = text; *p; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    } else if (rule == 2) {
        if (ss->utf8)
            utf8_lower(text, kNamePartSize);
        else
            for (char* p = text; *p; ++p) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
    }
}

// Unquotes (one outer pair, doubled quotes undone) and folds by the rule of
// quoted or plain identifiers. Returns whether the text was quoted.
bool UnquoteFold(const ScrollState* ss, char* text) {
    // A zero quote character means the connection quotes nothing, so every name is folded by the
    // plain-identifier rule.
    const char q = ss->quoteChar;
    if (q != 0 && text[0] == q) {
        // When unquoting fails the text keeps its quotes but is still folded by the quoted rule
        // and still reported as quoted.
        char* plain = s_unquote(text, kStrNts, q);
        if (plain != nullptr) {
            scs_p_CopyName(text, plain);
            free(plain);
        }
        FoldCase(ss, text, ss->quotedIdentCase);
        return true;
    }
    FoldCase(ss, text, ss->identCase);
    return false;
}

// Copy of a catalog name (a null pointer gives an empty string), unquoted and folded. Catalog
// calls and exact-name comparisons work on this form, so that a stored `"Emp"` and a plain EMP are
// compared as the database stores them.
std::string Unquoted(const ScrollState* ss, const char* text) {
    char buf[kNamePartSize];
    scs_p_CopyName(buf, text != nullptr ? text : "");
    if (buf[0] != '\0') UnquoteFold(ss, buf);
    return buf;
}

// A real name as a catalog pattern: its pattern characters escaped.
std::string AsPattern(const ScrollState* ss, const std::string& name) {
    // With no search escape the name goes unchanged and may match more names than itself; the
    // callers' exact-name filter drops those rows. With escape '\', MY_TAB becomes MY\_TAB.
    if (ss->searchEscape == 0) return name;
    std::string out;
    for (char c : name) {
        // The escape character itself is doubled too, so that a name holding it is not read as an
        // escape.
        if (c == '_' || c == '%' || c == ss->searchEscape) out.push_back(ss->searchEscape);
        out.push_back(c);
    }
    return out;
}

// The DBMS name compared in lower case.
bool ContainsLower(const char* text, const char* word) {
    // Case-insensitive substring test. DBMS and column names are matched by a word anywhere in
    // them, for example "derby" in "Apache Derby".
    return s_stristr(text, word) != nullptr;
}

// One quoted identifier of a qualified name ("A""B" is A"B) at text[*at];
// *at moves past it.
bool ReadQuotedName(const std::string& text, size_t* at, std::string* out) {
    // Returns false, leaving *at where it was, when text[*at] is not a quote or the closing quote
    // is never found. For `"A""B".x` it yields A"B and leaves *at on the dot.
    out->clear();
    if (*at >= text.size() || text[*at] != '"') return false;
    for (size_t i = *at + 1; i < text.size(); ++i) {
        if (text[i] != '"') {
            out->push_back(text[i]);
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '"') {
            out->push_back('"');
            ++i;
            continue;
        }
        *at = i + 1;
        return true;
    }
    return false;
}

// The schema and table a Derby synonym stands for, from its catalog row
// (the alias information reads "SCHEMA"."TABLE"). Fails when the database
// keeps no such row or the row reads otherwise.
Status ResolveSynonym(ScrollState* ss, const std::string& owner, const std::string& name,
                      std::string* baseOwner, std::string* baseTable) {
    // Only Derby is asked. Any other database returns NotCapable, which the caller treats as an
    // unresolved synonym.
    if (ss->dbmsName == nullptr || !ContainsLower(ss->dbmsName, "derby")) return Status::NotCapable;
    RowBuffer rows{};
    Status st =
        scs_p_NamesQuery(ss,
                         "SELECT CAST(A.ALIASINFO AS VARCHAR(32672)) FROM SYS.SYSALIASES A, SYS.SYSSCHEMAS S"
                         " WHERE A.SCHEMAID = S.SCHEMAID AND A.ALIASTYPE = 'S' AND S.SCHEMANAME = ?"
                         " AND A.ALIAS = ?",
                         {owner, name}, &rows);
    std::string info;
    // Anything other than exactly one row of one column leaves `info` empty. A successful query
    // then still ends in NotCapable, because the empty text does not parse.
    if (Succeeded(st) && rows.rowCount == 1 && rows.columnCount == 1) {
        uint8_t bytes[2 * kNamePartSize + 8];
        uint32_t length = sizeof bytes;
        st = rb_get_value_bytes(&rows, 0, 0, bytes, &length);
        const uint32_t bt = rows.columns[0].bindType;
        const bool wide = bt == BT_WCHAR || bt == BT_WSTRING || bt == BT_LONGWCHAR || bt == BT_VARWCHAR4;
        // Wide catalog text is converted from UTF-16 units (byte length / 2) to UTF-8 before
        // parsing. Narrow text is taken byte for byte.
        if (wide) {
            char* text = utf16n_to_utf8_dup(reinterpret_cast<const SQLWCHAR*>(bytes), length / 2);
            if (text != nullptr) info = text;
            free(text);
        } else {
            info.assign(reinterpret_cast<const char*>(bytes), length);
        }
    }
    rb_free(&rows);
    // The row buffer is freed before either return, so a failed read and a parse failure leave
    // nothing behind.
    if (Failed(st)) return st;
    size_t at = 0;
    // The text must be exactly two quoted names joined by one dot, with nothing after them.
    // `"APP"."T""X"` gives owner APP and table T"X, while `"APP".T` fails.
    if (!ReadQuotedName(info, &at, baseOwner) || at >= info.size() || info[at] != '.')
        return Status::NotCapable;
    ++at;
    if (!ReadQuotedName(info, &at, baseTable) || at != info.size()) return Status::NotCapable;
    return Status::Ok;
}

}  // namespace

Status scs_p_CatalogText(const ScrollState* ss, const RowBuffer* rows, int col, int32_t row, char* out,
                         bool* isNull) {
    // The output is emptied and marked NULL first, so every early return leaves a NULL, empty
    // value for the caller.
    out[0] = '\0';
    *isNull = true;
    // Out-of-range columns or rows give General, not a NULL value.
    if (rows == nullptr || col >= rows->columnCount || row >= rows->rowCount) return Status::General;
    const ColumnBuffer* c = &rows->columns[col];
    // A NULL value (any indicator other than RB_IND_VALUE) returns Ok with *isNull still true.
    if (c->indicators[row] != RB_IND_VALUE) return Status::Ok;
    *isNull = false;
    const uint8_t* e = rb_element(c, row);
    const char* narrow = nullptr;
    size_t n = 0;
    const SQLWCHAR* wide = nullptr;
    size_t units = 0;
    std::string fixedWide;
    switch (c->bindType) {
        case BT_CHAR:
        case BT_STRING:
            narrow = reinterpret_cast<const char*>(e);
            // Fixed-width narrow text may lack a terminator, so its length is bounded by the
            // column width.
            n = strnlen(narrow, c->width);
            break;
        case BT_VARCHAR1:
            narrow = reinterpret_cast<const char*>(e + 1);
            n = e[0];
            break;
        case BT_VARCHAR2: {
            uint16_t l;
            memcpy(&l, e, 2);
            narrow = reinterpret_cast<const char*>(e + 2);
            n = l;
            break;
        }
        case BT_VARCHAR4: {
            uint32_t l;
            memcpy(&l, e, 4);
            narrow = reinterpret_cast<const char*>(e + 4);
            n = l;
            break;
        }
        case BT_LONGCHAR: {
            LongValue v;
            memcpy(&v, e, sizeof v);
            narrow = static_cast<const char*>(v.data);
            // An out-of-line long value with no data pointer reads as empty, not NULL.
            n = narrow != nullptr ? v.length : 0;
            break;
        }
        case BT_WCHAR:
        case BT_WSTRING: {
            wide = reinterpret_cast<const SQLWCHAR*>(e);
            size_t maxUnits = c->width / 2;
            // Wide fixed text is scanned for its terminator over width / 2 units. For BT_WCHAR
            // wider than 1015 bytes the scan stops after 508 units.
            if (c->bindType == BT_WCHAR && c->width > 1015) maxUnits = 508;
            units = 0;
            while (units < maxUnits && wide[units] != 0) ++units;
            break;
        }
        case BT_LONGWCHAR: {
            LongValue v;
            memcpy(&v, e, sizeof v);
            wide = static_cast<const SQLWCHAR*>(v.data);
            units = wide != nullptr ? v.length : 0;
            break;
        }
        case BT_VARWCHAR4: {
            uint32_t l;
            memcpy(&l, e, 4);
            wide = reinterpret_cast<const SQLWCHAR*>(e + 4);
            units = l;
            break;
        }
        default:
            return Status::General;
    }
    // Every wide bind type takes the UTF-16 path, even when no data pointer was found; then the
    // result is an empty, non-NULL value.
    if (wide != nullptr || c->bindType == BT_WCHAR || c->bindType == BT_WSTRING ||
        c->bindType == BT_LONGWCHAR || c->bindType == BT_VARWCHAR4) {
        if (wide == nullptr || units == 0) return Status::Ok;
        size_t consumed = 0;
        size_t w = utf16n_to_utf8_buf(wide, static_cast<int64_t>(units), out, kNamePartSize, &consumed);
        // The conversion may fill the whole buffer. A result of kNamePartSize bytes or more is cut
        // at kMaxName, so the text always ends in a NUL.
        out[w < kNamePartSize ? w : kMaxName] = '\0';
        return Status::Ok;
    }
    if (narrow == nullptr) return Status::Ok;
    std::string text(narrow, n);
    // Fixed-width CHAR catalog values are space-padded; the padding is dropped so that names
    // compare equal to their unpadded forms.
    if (c->bindType == BT_CHAR) {
        while (!text.empty() && text.back() == ' ') text.pop_back();
    }
    // Narrow text is already UTF-8 here: the ANSI code page is UTF-8.
    scs_p_CopyName(out, text.c_str());
    (void)ss;
    return Status::Ok;
}

// Each name becomes one VARCHAR2 parameter (2-byte length, then its bytes) in a single parameter
// row. It is described as SQL type 12 (VARCHAR) with a size of at least 1, so an empty name still
// has a valid description.
Status scs_p_NamesQuery(ScrollState* ss, const char* text, const std::vector<std::string>& names,
                        RowBuffer* rows) {
    const AgentOpTable* below = scs_p_BelowOps(ss);
    const int n = static_cast<int>(names.size());
    auto* params = static_cast<RowBuffer*>(calloc(1, sizeof(RowBuffer)));
    if (params == nullptr) return Status::NoMemory;
    // Once `st` fails, every later step is skipped, and the failure is returned after the buffer
    // is deleted.
    Status st = rb_init(params, n);
    std::vector<ParamDesc> descs;
    for (int c = 0; c < n && Succeeded(st); ++c) {
        params->columns[c].bindType = BT_VARCHAR2;
        params->columns[c].width = static_cast<uint32_t>(2 + names[c].size());
        const auto size = static_cast<int32_t>(names[c].size() > 0 ? names[c].size() : 1);
        descs.push_back(ParamDesc{12, size, size, 0, 1});
    }
    params->columnCount = static_cast<uint16_t>(n);
    if (Succeeded(st)) st = rb_alloc_rows(params, 1);
    if (Succeeded(st)) params->rowCount = 1;
    for (int c = 0; c < n && Succeeded(st); ++c) {
        uint8_t* e = rb_element(&params->columns[c], 0);
        const auto length = static_cast<uint16_t>(names[c].size());
        memcpy(e, &length, 2);
        std::copy(names[c].begin(), names[c].end(), e + 2);
        params->columns[c].indicators[0] = RB_IND_VALUE;
    }
    // The statement is prepared only after the parameter row is built. A failure up to and
    // including Prepare deletes the buffer here; from SetParams on, the buffer has been handed to
    // SetParams and is not freed in this function.
    if (Succeeded(st)) st = below->Prepare(ss->auxStmt1, text);
    if (Failed(st)) {
        rb_delete(&params);
        return st;
    }
    st = below->SetParams(ss->auxStmt1, params);
    // Parameter descriptions are sent only when the connection asks for them to be resent and the
    // layer below takes them.
    if (Succeeded(st) && ss->resendParamDescs && below->SetParamDescs != nullptr)
        st = below->SetParamDescs(ss->auxStmt1, static_cast<int16_t>(n), descs.data());
    if (Succeeded(st)) st = below->Execute(ss->auxStmt1);
    // The whole result is read into `rows`, and the auxiliary cursor is closed by scs_p_FetchAll.
    if (Succeeded(st)) st = scs_p_FetchAll(ss, rows);
    return st;
}

// `names` is always emptied first, so every early return means that no generated columns are
// known.
void scs_p_GeneratedColumns(ScrollState* ss, std::vector<std::string>* names) {
    names->clear();
    // Only a Derby SELECT over exactly one table with an auxiliary statement is looked at. The
    // catalog is asked by owner and table name, unquoted and folded.
    if (ss->dbmsName == nullptr || !ContainsLower(ss->dbmsName, "derby") || ss->auxStmt1 == 0 ||
        ss->tableList == nullptr || ss->tableList->count != 1)
        return;
    const auto* ref = darr_item<TableRefEntry>(ss->tableList, 0);
    const std::string owner = Unquoted(ss, ref->owner), table = Unquoted(ss, ref->table);
    if (owner.empty() || table.empty()) return;
    // An identity column generated always has an increment and no default
    // (one generated by default keeps its default there); a column computed
    // from the others keeps its generation clause as its default.
    RowBuffer rows{};
    Status st =
        scs_p_NamesQuery(ss,
                         "SELECT C.COLUMNNAME FROM SYS.SYSCOLUMNS C, SYS.SYSTABLES T, SYS.SYSSCHEMAS S"
                         " WHERE C.REFERENCEID = T.TABLEID AND T.SCHEMAID = S.SCHEMAID"
                         " AND S.SCHEMANAME = ? AND T.TABLENAME = ?"
                         " AND (C.AUTOINCREMENTINC IS NOT NULL AND C.COLUMNDEFAULT IS NULL"
                         " OR CAST(C.COLUMNDEFAULT AS VARCHAR(32672)) LIKE 'GENERATED ALWAYS%')",
                         {owner, table}, &rows);
    char name[kNamePartSize];
    bool isNull = false;
    // Column 0 holds the column names. NULL values are skipped, and the first read failure ends
    // the loop.
    for (int32_t r = 0; Succeeded(st) && r < rows.rowCount && rows.columnCount >= 1; ++r) {
        st = scs_p_CatalogText(ss, &rows, 0, r, name, &isNull);
        if (Succeeded(st) && !isNull) names->push_back(name);
    }
    rb_free(&rows);
    if (Failed(st)) {
        // A catalog that cannot be read tells nothing: the database refuses
        // a write of such a column itself.
        LOG_AT(LOG_ERROR, "The generated columns of %s could not be read (%d).", ref->table, StatusCode(st));
        // On failure any names already gathered are dropped, and the auxiliary statement's
        // diagnostics are cleared, so the failure leaves nothing on the cursor.
        names->clear();
        if (AgentStmtRecord* aux = scs_p_Stmt(ss->auxStmt1)) errClear(&aux->errors);
    }
}

// Reads the digits from column `column` of row `row` as an integer for NUMERIC and DECIMAL. Every
// other type gives 0 without reading the row.
int16_t scs_p_DecimalDigits(int32_t sqlType, const RowBuffer* rows, int column, int32_t row) {
    if (sqlType != SQL_NUMERIC && sqlType != SQL_DECIMAL) return 0;
    return static_cast<int16_t>(rb_int_at(&rows->columns[column], row));
}

Status scs_p_FetchAll(ScrollState* ss, RowBuffer* rows) {
    const AgentOpTable* below = scs_p_BelowOps(ss);
    // Any earlier contents of `rows` are freed first, so the result holds only this cursor's rows.
    rb_free(rows);
    for (;;) {
        RowBuffer batch{};
        // Fetches ten rows at a time. The first non-empty batch is moved into `rows` whole (its
        // buffer is emptied so that freeing it releases nothing); later batches are appended.
        Status st = below->Fetch(ss->auxStmt1, 10, &batch);
        const int32_t got = batch.rowCount;
        if (Succeeded(st) && got > 0) {
            if (rows->columnCount == 0 || rows->rowCount == 0) {
                rb_free(rows);
                *rows = batch;
                batch = RowBuffer{};
            } else {
                st = rb_append(rows, &batch);
            }
        }
        rb_free(&batch);
        if (Failed(st)) {
            (void)below->CloseCursor(ss->auxStmt1);
            return st;
        }
        // A short batch ends the read. 23 rows take batches of 10, 10 and 3, while exactly 20 take
        // a third fetch to see fewer than ten.
        if (got < 10) break;
    }
    (void)below->CloseCursor(ss->auxStmt1);
    return Status::Ok;
}

// Empty or null text is left alone.
void scs_p_NormaliseIdent(const ScrollState* ss, char* text, bool requote) {
    if (text == nullptr || text[0] == '\0') return;
    const bool wasQuoted = UnquoteFold(ss, text);
    const uint32_t ic = ss->identCase, qc = ss->quotedIdentCase;
    // Requoting is refused for the case-rule pairs where a folded plain name quoted again could
    // name a different identifier: plain names kept as written (3) while quoted ones fold, plain
    // upper (1) with quoted lower (2), or the reverse. For example, identCase 1 with
    // quotedIdentCase 3 folds emp to EMP and writes it as "EMP".
    const bool rulesAllow = !(ic == 3 && qc != 3) && !(ic == 2 && qc == 1) && !(ic == 1 && qc == 2);
    // Text that was quoted is always quoted again when asked, whatever the rules say.
    if (ss->quoteChar != 0 && requote && (wasQuoted || rulesAllow)) {
        char* q = s_quote(text, kStrNts, ss->quoteChar);
        if (q != nullptr) {
            scs_p_CopyName(text, q);
            free(q);
        }
    }
}

// Empty or null names never compare equal, not even to each other.
bool scs_p_IdentEqual(const ScrollState* ss, const char* a, const char* b) {
    if (a == nullptr || b == nullptr || a[0] == '\0' || b[0] == '\0') return false;
    char x[kNamePartSize], y[kNamePartSize];
    scs_p_CopyName(x, a);
    scs_p_CopyName(y, b);
    // A copy of the state carries the changed case rules, so the caller's ScrollState is never
    // altered.
    ScrollState rules = *ss;
    auto fold = [&](char* t) {
        const uint32_t saveQ = rules.quotedIdentCase, saveI = rules.identCase;
        // Comparison folds 1 and 4 to upper case, 2 to lower case, 3 not at all.
        auto cmpRule = [](uint32_t r) -> uint32_t { return r == 4 ? 1 : r; };
        rules.quotedIdentCase = cmpRule(saveQ);
        rules.identCase = cmpRule(saveI);
        UnquoteFold(&rules, t);
        rules.quotedIdentCase = saveQ;
        rules.identCase = saveI;
    };
    fold(x);
    fold(y);
    // Both names are compared after the same unquoting and folding, so `"EMP"` and emp are equal
    // where plain names fold to upper case.
    return strcmp(x, y) == 0;
}

bool scs_p_IsRowIdCol(const char* column, const char* dbmsName) {
    // No DBMS name answered: nothing is taken for a row id.
    if (column == nullptr || dbmsName == nullptr) return true;
    // Returns false only when the column name holds "rowid" or "rownum" and the DBMS name holds
    // "oracle". Every other column, and any null input, gives true.
    const bool rowIdName = ContainsLower(column, "rowid") || ContainsLower(column, "rownum");
    return !(rowIdName && ContainsLower(dbmsName, "oracle"));
}

// The name parts in a TableDesc are already quoted, so they are joined as they are. With two or
// more tables the column is qualified by its correlation name, or else by owner.table, or by the
// table alone. Correlation `"E"` and column `"ID"` give `"E"."ID"`; one table gives `"ID"` only.
char* scs_p_QuoteIdent(uint8_t tableCount, const TableDesc* d) {
    std::string s;
    if (tableCount > 1) {
        if (d->names[kPartCorrelation][0] != '\0') {
            s = d->names[kPartCorrelation];
        } else if (d->names[kPartOwner][0] != '\0') {
            s = std::string(d->names[kPartOwner]) + "." + d->names[kPartTable];
        } else {
            s = d->names[kPartTable];
        }
        if (!s.empty()) s += ".";
    }
    s += d->names[kPartColumn];
    return strdup(s.c_str());
}

// Returns the first descriptor whose column name matches exactly. Table and correlation are
// compared only when the key holds them, so a key naming only a column takes the first table's
// column of that name. `*index` is set only on a match.
const TableDesc* scs_p_FindTblDesc(const darr* descs, const TableDesc* key, uint32_t* index) {
    if (descs == nullptr || key == nullptr) return nullptr;
    for (uint32_t i = 0; i < descs->count; ++i) {
        const auto* d = darr_item<TableDesc>(descs, i);
        if (strcmp(d->names[kPartColumn], key->names[kPartColumn]) != 0) continue;
        if (key->names[kPartTable][0] != '\0' && strcmp(d->names[kPartTable], key->names[kPartTable]) != 0)
            continue;
        if (key->names[kPartCorrelation][0] != '\0' &&
            strcmp(d->names[kPartCorrelation], key->names[kPartCorrelation]) != 0)
            continue;
        if (index != nullptr) *index = i;
        return d;
    }
    return nullptr;
}

Status scs_p_GetTblDescs(ScrollState* ss, darr* tables) {
    if (tables == nullptr) return Status::General;
    const AgentOpTable* below = scs_p_BelowOps(ss);
    // The database resolves an unqualified name in the connection's current
    // schema, which SET SCHEMA or the connect properties may have made other
    // than the user's: asked at each open, it names the table the cursor's
    // SELECT reads. Without an answer, any schema's table of that name will do.
    char current[kNamePartSize] = {};
    // Any failure or lack of the schema query leaves `current` empty; the owner then falls back to
    // a "%" pattern.
    int16_t used = 0;
    if (below->GetInfo == nullptr ||
        Failed(below->GetInfo(ss->agentConn, kAgentInfoCurrentSchema, current, sizeof current, &used)))
        current[0] = '\0';
    for (uint32_t t = 0; t < tables->count; ++t) {
        auto* ref = darr_item<TableRefEntry>(tables, t);
        bool userOwner = false;
        int synonyms = 0;
        // Each pass looks the table up once. A pass ends by returning, by `continue` (retry with
        // the user name as owner, or look up a synonym's base table), or by `break` once the
        // reference holds the catalog's quoted names.
        for (int attempt = 0;; ++attempt) {
            std::string owner = Unquoted(ss, ref->owner);
            const bool ownerGiven = !owner.empty();
            if (!ownerGiven) owner = current;
            // The user name is used as owner only on the retry after a duplicate, and only when
            // neither the SELECT nor the current schema gave an owner.
            if (owner.empty() && userOwner && ss->userName != nullptr) owner = ss->userName;
            const std::string table = Unquoted(ss, ref->table);
            const std::string qualifier = Unquoted(ss, ref->qualifier);
            const std::string ownerArg = owner.empty() ? "%" : AsPattern(ss, owner);
            const std::string tableArg = AsPattern(ss, table);
            CatalogArgs args{};
            args.text[0] = qualifier.empty() ? nullptr : qualifier.c_str();
            args.text[1] = ownerArg.c_str();
            args.text[2] = tableArg.c_str();
            args.text[3] = nullptr;
            Status st = below->DDTables(ss->auxStmt1, &args);
            if (Failed(st)) {
                LOG_AT(LOG_ERROR, "scs_p_GetTblAttribs: DRV_DDTables failed (%s).", ref->table);
                return st;
            }
            RowBuffer rows{};
            st = scs_p_FetchAll(ss, &rows);
            if (Failed(st)) {
                LOG_AT(LOG_ERROR, "scs_p_GetTblDescs: Couldn't fetch table descriptors.");
                return st;
            }
            // Only exact names count: the pattern may match more.
            int32_t match = -1, matches = 0;
            char name[kNamePartSize];
            bool isNull = false;
            for (int32_t r = 0; r < rows.rowCount && rows.columnCount >= 3; ++r) {
                st = scs_p_CatalogText(ss, &rows, 2, r, name, &isNull);
                if (Failed(st)) break;
                // Row columns 1 and 2 are the catalog's schema and table names. A row counts only
                // when its table matches exactly and, when an owner is known, its schema does too.
                if (isNull || table != name) continue;
                if (!owner.empty()) {
                    st = scs_p_CatalogText(ss, &rows, 1, r, name, &isNull);
                    if (Failed(st)) break;
                    if (isNull || owner != name) continue;
                }
                if (matches++ == 0) match = r;
            }
            if (Failed(st)) {
                rb_free(&rows);
                return st;
            }
            if (matches == 0) {
                rb_free(&rows);
                AgentStmtRecord* s = scs_p_Stmt(ss->agentStmt);
                if (s != nullptr) errPostCode(&s->errors, Status::TableNotFound);
                LOG_AT(LOG_ERROR, "scs_p_GetTblDescs: Table %s does not exist.", ref->table);
                return Status::TableNotFound;
            }
            if (matches > 1) {
                rb_free(&rows);
                LOG_AT(LOG_ERROR,
                       "scs_p_GetTblDescs: Duplicate table name (%s).\n\tRequire owner qualifier to resolve.",
                       ref->table);
                // Only the first pass with no owner and a known user name retries. After any
                // earlier pass (a synonym or the retry) a second match is final: DuplicateTable.
                if (attempt > 0 || !owner.empty() || ss->userName == nullptr) return Status::DuplicateTable;
                LOG_AT(LOG_ERROR, "Trying current username (%s) as owner qualifier.", ss->userName);
                userOwner = true;
                continue;
            }
            // A synonym names its table for every statement the cursor
            // writes. One the database does not resolve here leaves the
            // cursor nothing it can write: it is read once, whole, as a
            // static read-only cursor (01S02).
            char kind[kNamePartSize];
            // Column 3 is the table type. Only the exact type text SYNONYM is followed.
            if (rows.columnCount >= 4 && Succeeded(scs_p_CatalogText(ss, &rows, 3, match, kind, &isNull)) &&
                !isNull && strcmp(kind, "SYNONYM") == 0) {
                char synOwner[kNamePartSize], synName[kNamePartSize];
                std::string baseOwner, baseTable;
                st = scs_p_CatalogText(ss, &rows, 1, match, synOwner, &isNull);
                if (Succeeded(st)) st = scs_p_CatalogText(ss, &rows, 2, match, synName, &isNull);
                // More than kMaxSynonyms synonyms followed for one reference count as unresolved,
                // which ends a loop of synonyms naming each other.
                if (Succeeded(st)) st = ++synonyms > kMaxSynonyms ? Status::NotCapable : Status::Ok;
                if (Succeeded(st)) st = ResolveSynonym(ss, synOwner, synName, &baseOwner, &baseTable);
                if (Succeeded(st)) {
                    rb_free(&rows);
                    // The base table's names are stored quoted, like every other reference, and
                    // the next pass looks the base table up in their place.
                    char* base[2] = {s_quote(baseOwner.c_str(), kStrNts, ss->quoteChar),
                                     s_quote(baseTable.c_str(), kStrNts, ss->quoteChar)};
                    if (base[0] == nullptr || base[1] == nullptr) {
                        free(base[0]);
                        free(base[1]);
                        return Status::NoMemory;
                    }
                    free(ref->owner);
                    free(ref->table);
                    ref->owner = base[0];
                    ref->table = base[1];
                    continue;
                }
                LOG_AT(LOG_ERROR, "scs_p_GetTblDescs: Synonym %s is not resolved (%d).", ref->table,
                       StatusCode(st));
                // An unresolved synonym's own diagnostics are cleared. The cursor is changed to
                // another type and then described through the synonym's own names, which fall
                // through to the code below.
                if (AgentStmtRecord* aux = scs_p_Stmt(ss->auxStmt1)) errClear(&aux->errors);
                st = scs_p_ChangeCursorType(ss);
                if (Failed(st)) {
                    rb_free(&rows);
                    return st;
                }
            }
            char* parts[3] = {nullptr, nullptr, nullptr};
            for (int c = 0; c < 3; ++c) {
                st = scs_p_CatalogText(ss, &rows, c, match, name, &isNull);
                if (Failed(st)) break;
                // The catalog's names are stored quoted. Empty or NULL qualifier and owner leave
                // the reference's field as it was; the table name is taken even when empty.
                if (!isNull && (name[0] != '\0' || c == 2)) parts[c] = s_quote(name, kStrNts, ss->quoteChar);
            }
            rb_free(&rows);
            char** fields[3] = {&ref->qualifier, &ref->owner, &ref->table};
            for (int c = 0; c < 3; ++c) {
                if (parts[c] == nullptr) continue;
                free(*fields[c]);
                *fields[c] = parts[c];
            }
            // Fields already read are kept even when a later column failed; the failure is
            // returned after they are stored.
            if (Failed(st)) return st;
            // Correlation names are written into generated SQL too: quoted,
            // in the case the database stores them.
            if (ref->correlation != nullptr && ref->correlation[0] != '\0') {
                char corr[kNamePartSize];
                scs_p_CopyName(corr, ref->correlation);
                scs_p_NormaliseIdent(ss, corr, true);
                char* c = strdup(corr);
                if (c == nullptr) return Status::NoMemory;
                free(ref->correlation);
                ref->correlation = c;
            }
            break;
        }
    }
    return Status::Ok;
}

// Unquoted names from each reference are used as catalog arguments. An empty owner or table
// becomes "%", and every column is asked for.
Status scs_p_GetTblColDescs(ScrollState* ss, darr* tables, bool skipLong, darr* out) {
    if (tables == nullptr || out == nullptr) return Status::General;
    const AgentOpTable* below = scs_p_BelowOps(ss);
    for (uint32_t t = 0; t < tables->count; ++t) {
        const auto* ref = darr_item<TableRefEntry>(tables, t);
        const std::string qualifier = Unquoted(ss, ref->qualifier);
        const std::string owner = Unquoted(ss, ref->owner);
        const std::string table = Unquoted(ss, ref->table);
        const std::string ownerArg = owner.empty() ? "%" : AsPattern(ss, owner);
        const std::string tableArg = table.empty() ? "%" : AsPattern(ss, table);
        CatalogArgs args{};
        args.text[0] = qualifier.empty() ? nullptr : qualifier.c_str();
        args.text[1] = ownerArg.c_str();
        args.text[2] = tableArg.c_str();
        args.text[3] = "%";
        Status st = below->DDColumns(ss->auxStmt1, &args);
        if (Failed(st)) {
            LOG_AT(LOG_ERROR, "scs_p_GetTblColDescs: DRV_DDColumns failed.");
            return st;
        }
        RowBuffer rows{};
        st = scs_p_FetchAll(ss, &rows);
        if (Failed(st)) {
            LOG_AT(LOG_ERROR, "scs_p_GetTblColDescs: Couldn't fetch column descriptors.");
            return st;
        }
        // The catalog result must hold at least one row and the nine leading columns of the
        // standard column result (schema 1, table 2, column 3, type 4, size 6, decimal digits 8);
        // otherwise General.
        if (rows.rowCount == 0 || rows.columnCount < 9) {
            rb_free(&rows);
            return Status::General;
        }
        char name[kNamePartSize];
        bool isNull = false;
        for (int32_t r = 0; r < rows.rowCount && Succeeded(st); ++r) {
            st = scs_p_CatalogText(ss, &rows, 2, r, name, &isNull);
            // The name pattern may match other tables, so rows are kept only on an exact table
            // (and known owner) match. A read failure skips the row, and the loop's condition then
            // stops the scan.
            if (Failed(st) || isNull || table != name) continue;
            if (!owner.empty()) {
                st = scs_p_CatalogText(ss, &rows, 1, r, name, &isNull);
                if (Failed(st) || isNull || owner != name) continue;
            }
            const int32_t type = rb_int_at(&rows.columns[4], r);
            // With `skipLong`, columns of the three long types (long character, wide long
            // character and long binary) are left out of `out`.
            if (skipLong &&
                (type == SQL_WLONGVARCHAR || type == SQL_LONGVARBINARY || type == SQL_LONGVARCHAR))
                continue;
            st = scs_p_CatalogText(ss, &rows, 3, r, name, &isNull);
            if (Failed(st)) break;
            TableDesc d{};
            // The column name is stored quoted, and the reference's table, correlation, owner and
            // qualifier are copied as they stand (already quoted). This makes the descriptor
            // usable by scs_p_QuoteIdent directly.
            char* q = s_quote(name, kStrNts, ss->quoteChar);
            if (q == nullptr) {
                st = Status::NoMemory;
                break;
            }
            scs_p_CopyName(d.names[kPartColumn], q);
            free(q);
            scs_p_CopyName(d.names[kPartTable], ref->table != nullptr ? ref->table : "");
            scs_p_CopyName(d.names[kPartCorrelation], ref->correlation != nullptr ? ref->correlation : "");
            scs_p_CopyName(d.names[kPartOwner], ref->owner != nullptr ? ref->owner : "");
            scs_p_CopyName(d.names[kPartQualifier], ref->qualifier != nullptr ? ref->qualifier : "");
            d.sqlType = static_cast<int16_t>(type);
            d.columnSize = rb_int_at(&rows.columns[6], r);
            d.decimalDigits = scs_p_DecimalDigits(d.sqlType, &rows, 8, r);
            d.entryKind = kSelColumn;
            // Descriptors are appended in catalog row order, table by table, after whatever `out`
            // already held.
            if (!darr_add(out, &d)) st = Status::NoMemory;
        }
        rb_free(&rows);
        if (Failed(st)) return st;
    }
    return Status::Ok;
}

// The analysed select list is expanded into `out` entry by entry, in list order. `*` adds every
// listed table's columns, `t.*` adds that table's columns, and a column or expression adds one
// descriptor carrying its 1-based list position.
Status scs_p_SelectColsGet(ScrollState* ss, darr* out, darr** raw) {
    if (out == nullptr) return Status::General;
    darr* list = darr_new(sizeof(SelectListEntry));
    if (list == nullptr) return Status::NoMemory;
    Status st = SCR_SelectListGet(&ss->analysis, list);
    for (uint32_t i = 0; i < list->count && Succeeded(st); ++i) {
        auto* e = darr_item<SelectListEntry>(list, i);
        switch (e->entryType) {
            case kSelStar:
                st = scs_p_GetTblColDescs(ss, ss->tableList, false, out);
                break;
            case kSelTableStar: {
                darr* one = darr_new(sizeof(TableRefEntry));
                if (one == nullptr) {
                    st = Status::NoMemory;
                    break;
                }
                char want[kNamePartSize];
                scs_p_CopyName(want, e->names[kPartTable]);
                // The entry's name is normalised and quoted, the form in which references store
                // their correlation and table names, so that the two can be compared byte for
                // byte.
                scs_p_NormaliseIdent(ss, want, true);
                const TableRefEntry* found = nullptr;
                // Correlation names are searched before table names, so `E.*` picks the table
                // aliased E even when another table is named E.
                for (uint32_t t = 0; ss->tableList != nullptr && t < ss->tableList->count && !found; ++t) {
                    const auto* ref = darr_item<TableRefEntry>(ss->tableList, t);
                    if (ref->correlation != nullptr && strcmp(ref->correlation, want) == 0) found = ref;
                }
                for (uint32_t t = 0; ss->tableList != nullptr && t < ss->tableList->count && !found; ++t) {
                    const auto* ref = darr_item<TableRefEntry>(ss->tableList, t);
                    if (ref->table != nullptr && strcmp(ref->table, want) == 0) found = ref;
                }
                if (found == nullptr) {
                    LOG_AT(LOG_DEBUG, "scs_p_SelectColsGet: Unable to find descriptor for table/alias %s",
                           e->names[kPartTable]);
                    st = Status::General;
                } else {
                    // The entry's table is described through a list of its own
                    // that borrows the reference's strings.
                    TableRefEntry borrowed = *found;
                    if (!darr_add(one, &borrowed)) st = Status::NoMemory;
                    if (Succeeded(st)) st = scs_p_GetTblColDescs(ss, one, false, out);
                }
                darr_free(&one, nullptr);
                break;
            }
            case kSelExpression:
            case kSelColumn: {
                TableDesc d{};
                memcpy(d.names, e->names, sizeof d.names);
                d.entryKind = e->entryType;
                // Columns expanded from a star keep listItem 0; only entries written out in the
                // list get their position.
                d.listItem = i + 1;
                if (!darr_add(out, &d)) st = Status::NoMemory;
                break;
            }
            default:
                st = Status::General;
                break;
        }
    }
    if (Failed(st)) LOG_AT(LOG_DEBUG, "scs_p_SelectColsGet failed");
    // The raw select list goes to the caller only on success and only when asked for. Otherwise it
    // is freed here, and on failure `out` keeps whatever descriptors had been added before it.
    if (raw != nullptr && Succeeded(st)) {
        *raw = list;
    } else {
        darr_free(&list, nullptr);
    }
    return st;
}
