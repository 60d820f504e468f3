/*
 * Answers column-description queries for a statement: one call that describes a column's name,
 * type, size, digits and nullability, and calls for single attributes by ODBC 3 field or ODBC 2
 * identifier. OpColAttribute maps ODBC 3 fields onto the ODBC 2 identifiers that ColAttributesCore
 * handles. A few fields it reads straight from the implementation row descriptor through IrdNumber
 * and IrdText, and FromIrd turns what they return into the statement's diagnostics. Column 0 with
 * bookmarks on gets fixed answers without consulting the result. Text answers report the whole
 * text's length and mark a cut with a truncation status and SQL_SUCCESS_WITH_INFO.
 */
#include "odbc/coldesc_ops.h"

#include <cstring>
#include <string>

#include "odbc/desc.h"
#include "odbc/diag.h"
#include "odbc/handles_ops.h"
#include "odbc/stmt_storage.h"
#include "odbc/trace.h"
#include "util/coldesc.h"
#include "util/rowbuf.h"
#include "util/sql_types.h"
#include "util/text.h"

namespace {

bool BookmarksOn(const StmtRec* s) {
    // Any setting other than SQL_UB_OFF counts as on, so column 0 then gets the fixed bookmark
    // answers instead of a lookup.
    return s->scroll.useBookmarks != SQL_UB_OFF;
}

// The name a column answers to: its label when it has one, else its name.
std::string ColumnName(const ColumnDesc* c) {
    // The fallback name is read with strnlen bounded by kColumnDescNameSize, so a name that fills
    // its array needs no terminator.
    if (c->columnName != nullptr && c->columnName[0] != 0) return c->columnName;
    return std::string(c->name, strnlen(c->name, kColumnDescNameSize));
}

SQLSMALLINT Length16(size_t n) {
    // Clamps to 32767, the largest SQLSMALLINT; a text of 40000 bytes reports 32767.
    return static_cast<SQLSMALLINT>(n > 32767 ? 32767 : n);
}

// 'A': bytes; 'W': UTF-16 with the buffer length and the string length in
// bytes. The string length is always the whole text's; a cut text ends in a
// NUL and reports 01004.
SQLRETURN PutText(StmtRec* s, const char* text, SQLPOINTER buffer, SQLSMALLINT bufferLength,
                  SQLSMALLINT* stringLength, char mode) {
    if (text == nullptr) text = "";
    bool cut = false;
    // Receives the copied length, which goes unused because the reported length is always the
    // whole text's.
    SQLSMALLINT ignored = 0;
    if (mode == 'W') {
        if (buffer != nullptr)
            cut =
                TextWasCut(utf8_to_utf16_outb(text, static_cast<SQLWCHAR*>(buffer), bufferLength, &ignored));
        // Computed from the UTF-8 character count times two even without a buffer, so an
        // application can size one: "abc" reports 6.
        if (stringLength) *stringLength = Length16(utf8_char_count(text, SQL_NTS) * 2);
    } else {
        if (buffer != nullptr)
            cut = TextWasCut(s_strcpy_out(text, static_cast<char*>(buffer), bufferLength, &ignored));
        if (stringLength) *stringLength = Length16(strlen(text));
    }
    if (!cut) return SQL_SUCCESS;
    SetError(&s->h, Status::Truncated);
    return SQL_SUCCESS_WITH_INFO;
}

SQLRETURN PutNumber(SQLLEN* numeric, int64_t v) {
    if (numeric != nullptr) *numeric = static_cast<SQLLEN>(v);
    return SQL_SUCCESS;
}

// An attribute the agent supplied for the column, when it supplies them.
bool ExtraAttr(const StmtRec* s, int id, int column, int32_t* out) {
    // Needs a connection whose capability flags include kCapExtraAttrs, and colattr_get returning
    // exactly 1; anything else leaves callers to their fallback.
    return s->conn != nullptr && ((s->conn->capFlags9to14 & kCapExtraAttrs) != 0u) &&
           colattr_get(&s->columnAttrs, id, column, out, nullptr, nullptr) == 1;
}

int64_t ColumnLength(int type, int64_t size) {
    return type_length(type_traits(type).columnLength, size);
}

int SearchableByType(int type) {
    return type_traits(type).columnSearchable;
}

// A refusal or a cut from the implementation row descriptor is the statement's
// too; a column past the last, which the descriptor answers with SQL_NO_DATA,
// is an invalid column number here.
SQLRETURN FromIrd(StmtRec* s, SQLRETURN rc) {
    // The descriptor's SQL_NO_DATA for a column past the last is turned into a failure here rather
    // than passed on.
    if (rc == SQL_NO_DATA) return StmtFail(s, Status::BadColumn);
    // Only a code set by this call propagates, because callers clear the IRD's errorCode first.
    if (rc != SQL_SUCCESS && s->ird->h.errorCode != 0) SetError(&s->h, StatusRow(s->ird->h.errorCode));
    return rc;
}

SQLRETURN IrdText(StmtRec* s, int column, int field, SQLPOINTER buffer, SQLSMALLINT bufferLength,
                  SQLSMALLINT* stringLength, char mode) {
    if (bufferLength < 0) return StmtFail(s, Status::BadLength);
    if (StmtImplicitDesc(s, DK_IRD) == nullptr) return StmtFail(s, Status::NoMemory);
    // Cleared so that FromIrd sees only what this DescGetField sets.
    s->ird->h.errorCode = 0;
    SQLLEN length = 0;
    SQLRETURN rc = DescGetField(s->ird, column, field, buffer, bufferLength, &length, mode);
    // Written only on success, clamped by Length16 to the SQLSMALLINT range.
    if (stringLength != nullptr && SQL_SUCCEEDED(rc)) *stringLength = Length16(static_cast<size_t>(length));
    return FromIrd(s, rc);
}

// Numeric IRD fields at the width the descriptor writes them, sign-extended.
SQLRETURN IrdNumber(StmtRec* s, int column, int field, SQLLEN* numeric, char mode) {
    // A null destination needs no lookup, so the IRD is not even created.
    if (numeric == nullptr) return SQL_SUCCESS;
    if (StmtImplicitDesc(s, DK_IRD) == nullptr) return StmtFail(s, Status::NoMemory);
    s->ird->h.errorCode = 0;
    union {
        SQLSMALLINT small;
        SQLINTEGER integer;
        SQLLEN length;
    } v{};
    // Zeroing the widest member first means a narrower write leaves no stale bytes in the union.
    v.length = 0;
    SQLRETURN rc = DescGetField(s->ird, column, field, &v, 0, nullptr, mode);
    if (!SQL_SUCCEEDED(rc)) return FromIrd(s, rc);
    // Picks the member the descriptor wrote at that field's width; assigning it to SQLLEN
    // sign-extends, so a SQLSMALLINT -1 reports -1.
    switch (field) {
        case SQL_DESC_LENGTH:
        case SQL_DESC_OCTET_LENGTH:
            *numeric = v.length;
            break;
        case SQL_DESC_NUM_PREC_RADIX:
            *numeric = v.integer;
            break;
        default:
            *numeric = v.small;
            break;
    }
    return FromIrd(s, rc);
}

SQLRETURN UnknownField(StmtRec* s) {
    OdbcTrace("SQLColAttribute - unknown field identifier\n");
    return StmtFail(s, Status::DescType);
}

// Column 0 while bookmarks are on: answered without asking the agent.
SQLRETURN BookmarkField(StmtRec* s, int field, SQLPOINTER buffer, SQLSMALLINT bufferLength,
                        SQLSMALLINT* stringLength, SQLLEN* numeric, char mode) {
    switch (field) {
        case SQL_DESC_TYPE:
            return PutNumber(numeric, SQL_CHAR);
        case SQL_DESC_OCTET_LENGTH:
            // Eight bytes, matching the column size OpDescribeCol gives column 0.
            return PutNumber(numeric, 8);
        case SQL_DESC_COUNT:
        case SQL_DESC_CONCISE_TYPE:
        case SQL_DESC_NUM_PREC_RADIX:
        case SQL_DESC_ROWVER:
        case SQL_DESC_LENGTH:
        case SQL_DESC_PRECISION:
        case SQL_DESC_SCALE:
        case SQL_DESC_NULLABLE:
        case SQL_DESC_UNNAMED:
        case kColAttrKeyColumn:
            return PutNumber(numeric, 0);
        case SQL_DESC_NAME:
            break;
        default:
            // Other numeric IRD fields read 0 and IRD text fields fall through to an empty string;
            // anything else is an unknown field.
            if (DescIrdNumber(field)) return PutNumber(numeric, 0);
            if (!DescIrdText(field)) return UnknownField(s);
            break;
    }
    // The buffer length is checked only on the text path; numeric answers ignore it.
    if (bufferLength < 0) return StmtFail(s, Status::BadLength);
    return PutText(s, "", buffer, bufferLength, stringLength, mode);
}

}  // namespace

SQLRETURN ColAttributesCore(StmtRec* s, int column, int identifier, SQLPOINTER buffer,
                            SQLSMALLINT bufferLength, SQLSMALLINT* stringLength, SQLLEN* numeric, char mode) {
    if (s->h.state != kStmtStatePrepared) return StmtFail(s, Status::Sequence);
    if (bufferLength < 0) return StmtFail(s, Status::BadLength);
    // The count needs no column, so it is answered before any column lookup and the column number
    // is ignored.
    if (identifier == SQL_COLUMN_COUNT) {
        int16_t count = 0;
        Status st = StmtColumnCount(s, &count);
        if (Failed(st)) return StmtFail(s, st);
        return PutNumber(numeric, count);
    }
    Status st = Status::Ok;
    ColumnDesc* c = StmtGetColumnInfo(s, column, &st);
    if (c == nullptr) return StmtFail(s, st);
    // The bookmark column's description is made for this call.
    struct Release {
        ColumnDesc* owned;
        ~Release() { coldesc_free(owned, 1); }
    } release{column == 0 ? c : nullptr};
    // The identifiers handled here below SQL_COLUMN_TYPE_NAME, except the name, are numeric; with
    // no numeric pointer there is nothing to write, so the call succeeds at once.
    if (numeric == nullptr && identifier < SQL_COLUMN_TYPE_NAME && identifier != SQL_COLUMN_NAME)
        return SQL_SUCCESS;

    const int type = c->sqlType;
    // Read through uint32_t so a size with the top bit set becomes a large positive number:
    // 0xFFFFFFFF gives 4294967295, not -1.
    const int64_t size = static_cast<uint32_t>(c->columnSize);
    int32_t extra = 0;
    switch (identifier) {
        case SQL_COLUMN_NAME:
        case SQL_COLUMN_LABEL:
            return PutText(s, ColumnName(c).c_str(), buffer, bufferLength, stringLength, mode);
        case SQL_COLUMN_TYPE:
            return PutNumber(numeric, type);
        case SQL_COLUMN_LENGTH:
            return PutNumber(numeric, ColumnLength(type, size) + DescLeadingZero(c));
        case SQL_COLUMN_PRECISION:
            return PutNumber(numeric, size);
        case SQL_COLUMN_SCALE:
            return PutNumber(numeric, c->scale);
        case SQL_COLUMN_DISPLAY_SIZE:
            return PutNumber(numeric, DescDisplaySize(c));
        case SQL_COLUMN_NULLABLE:
            return PutNumber(numeric, c->flags & CD_NULLABILITY_MASK);
        case SQL_COLUMN_UNSIGNED: {
            const uint32_t bt = c->bindType;
            return PutNumber(numeric,
                             bt == BT_BIT || bt == BT_UTINYINT || bt == BT_USHORT || bt == BT_ULONG ? 1 : 0);
        }
        case SQL_COLUMN_MONEY:
            return PutNumber(numeric, 0);
        case SQL_COLUMN_UPDATABLE: {
            if (ExtraAttr(s, identifier, column, &extra)) return PutNumber(numeric, extra);
            // Bits from 4 up of flags, under CD_UPDATABLE_MASK: a stored 0 means unknown, any
            // other value is one more than the answer, so a stored 2 reports 1.
            const int u = static_cast<int>((c->flags & CD_UPDATABLE_MASK) >> 4);
            return PutNumber(numeric, u != 0 ? u - 1 : SQL_ATTR_READWRITE_UNKNOWN);
        }
        case SQL_COLUMN_AUTO_INCREMENT:
        case SQL_COLUMN_CASE_SENSITIVE:
        case SQL_DESC_ROWVER:
        case kColAttrKeyColumn:
            return PutNumber(numeric, ExtraAttr(s, identifier, column, &extra) ? extra : 0);
        case SQL_COLUMN_SEARCHABLE:
            return PutNumber(numeric,
                             ExtraAttr(s, identifier, column, &extra) ? extra : SearchableByType(type));
        case SQL_COLUMN_TYPE_NAME:
            // Asked even without a buffer, so that the length can be learnt.
            return IrdText(s, column, SQL_DESC_TYPE_NAME, buffer, bufferLength, stringLength, mode);
        case SQL_COLUMN_TABLE_NAME:
            return PutText(s, c->tableName, buffer, bufferLength, stringLength, mode);
        case SQL_COLUMN_OWNER_NAME:
            return PutText(s, c->owner, buffer, bufferLength, stringLength, mode);
        case SQL_COLUMN_QUALIFIER_NAME:
            return PutText(s, c->qualifier, buffer, bufferLength, stringLength, mode);
        default:
            return PutNumber(numeric, 0);
    }
}

SQLRETURN OpDescribeCol(StmtRec* s, SQLUSMALLINT column, SQLPOINTER name, SQLSMALLINT nameMax,
                        SQLSMALLINT* nameLength, SQLSMALLINT* dataType, SQLULEN* columnSize,
                        SQLSMALLINT* digits, SQLSMALLINT* nullable, char mode) {
    // Checked before the bookmark branch, so a negative length fails even for column 0.
    if (nameMax < 0) return StmtFail(s, Status::BadLength);

    std::string label = "BOOKMARK";
    // The bookmark answer needs no prepared state and no column lookup.
    if (column == 0 && BookmarksOn(s)) {
        if (dataType) *dataType = SQL_CHAR;
        if (columnSize) *columnSize = 8;
        if (digits) *digits = 0;
        if (nullable) *nullable = SQL_NO_NULLS;
    } else {
        if (s->h.state != kStmtStatePrepared) return StmtFail(s, Status::Sequence);
        Status st = Status::Ok;
        const ColumnDesc* c = StmtGetColumnInfo(s, column, &st);
        if (c == nullptr) return StmtFail(s, st);
        if (dataType) *dataType = static_cast<SQLSMALLINT>(c->sqlType);
        if (columnSize) *columnSize = static_cast<uint32_t>(c->columnSize);
        if (digits) *digits = c->scale;
        if (nullable) *nullable = static_cast<SQLSMALLINT>(c->flags & CD_NULLABILITY_MASK);
        label = ColumnName(c);
    }
    SQLSMALLINT length = 0;
    bool cut = false;
    if (mode == 'W') {
        // Straight into the application's buffer, counted in UTF-16 units;
        // the length is the whole name's even without a buffer.
        cut = TextWasCut(
            utf8_to_utf16_outb(label.c_str(), static_cast<SQLWCHAR*>(name), int64_t{nameMax} * 2, &length));
        if (nameLength) *nameLength = length;
    } else {
        // Without a buffer nothing is cut; the length is the whole label's byte count, clamped.
        cut = name != nullptr &&
              TextWasCut(s_strcpy_out(label.c_str(), static_cast<char*>(name), nameMax, &length));
        if (nameLength) *nameLength = Length16(label.size());
    }
    if (!cut) return SQL_SUCCESS;
    SetError(&s->h, Status::Truncated);
    return SQL_SUCCESS_WITH_INFO;
}

SQLRETURN OpColAttributes(StmtRec* s, SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER buffer,
                          SQLSMALLINT bufferLength, SQLSMALLINT* stringLength, SQLLEN* numeric, char mode) {
    // ODBC 2 identifiers go through unchanged; column 0 is left to ColAttributesCore, which takes
    // its description from StmtGetColumnInfo.
    return ColAttributesCore(s, column, field, buffer, bufferLength, stringLength, numeric, mode);
}

SQLRETURN OpColAttribute(StmtRec* s, SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER buffer,
                         SQLSMALLINT bufferLength, SQLSMALLINT* stringLength, SQLLEN* numeric, char mode) {
    // The bookmark answers come before any state check, so they work on a statement in any state.
    if (column == 0 && BookmarksOn(s))
        return BookmarkField(s, field, buffer, bufferLength, stringLength, numeric, mode);
    auto core = [&](int identifier) {
        return ColAttributesCore(s, column, identifier, buffer, bufferLength, stringLength, numeric, mode);
    };
    switch (field) {
        // The bare values 0, 1 and 7 are the ODBC 2 identifiers for count, name and nullability,
        // accepted here beside their ODBC 3 equivalents.
        case 0:
        case SQL_DESC_COUNT:
            return core(SQL_COLUMN_COUNT);
        case 1:
        case SQL_DESC_NAME:
            return core(SQL_COLUMN_NAME);
        case 7:
        case SQL_DESC_NULLABLE:
            return core(SQL_COLUMN_NULLABLE);
        case kColAttrKeyColumn:
            return core(kColAttrKeyColumn);
        case SQL_DESC_TYPE:
        case SQL_DESC_PRECISION:
        case SQL_DESC_SCALE:
        case SQL_DESC_UNNAMED:
        case SQL_DESC_LENGTH:
        case SQL_DESC_OCTET_LENGTH:
        case SQL_DESC_NUM_PREC_RADIX:
            // These fields bypass ColAttributesCore, so the prepared-state check is repeated here.
            if (s->h.state != kStmtStatePrepared) return StmtFail(s, Status::Sequence);
            return IrdNumber(s, column, field, numeric, mode);
        case SQL_DESC_BASE_COLUMN_NAME:
        case SQL_DESC_BASE_TABLE_NAME:
        case SQL_DESC_LITERAL_PREFIX:
        case SQL_DESC_LITERAL_SUFFIX:
        case SQL_DESC_LOCAL_TYPE_NAME:
            if (s->h.state != kStmtStatePrepared) return StmtFail(s, Status::Sequence);
            return IrdText(s, column, field, buffer, bufferLength, stringLength, mode);
        default:
            // The remaining ODBC 2 identifiers and SQL_DESC_ROWVER pass to ColAttributesCore
            // unchanged; every other value is an unknown field.
            if ((field >= 2 && field <= 6) || (field >= 8 && field <= 18) || field == SQL_DESC_ROWVER)
                return core(field);
            return UnknownField(s);
    }
}
