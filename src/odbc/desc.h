// Descriptors: the record of each descriptor handle, its field records, and
// the field, record and copy operations behind SQLGetDescField,
// SQLSetDescField, SQLGetDescRec, SQLSetDescRec and SQLCopyDesc.
//
// An implicit descriptor is largely a view of its statement's storage
// (stmt_storage.h): reads answer from the bound columns, parameter records and
// cached descriptions, writes go through to them. An explicit descriptor keeps
// every field itself and writes through to each statement that uses it.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "odbc/dispatch.h"

// Wide fields first, then the narrow ones: a statement carries at least four
// of these (record 0 of each implicit descriptor) and one more per bound
// column or parameter, so the layout leaves no padding between fields.
struct DescFieldRec {
    DescFieldRec* next;
    SQLPOINTER dataPtr;
    SQLLEN* indicatorPtr;
    SQLULEN length;
    char* name;  // owned, or none
    SQLLEN octetLength;
    SQLLEN* octetLengthPtr;
    SQLINTEGER datetimeIntervalPrecision;
    SQLINTEGER numPrecRadix;
    SQLSMALLINT conciseType;
    SQLSMALLINT datetimeIntervalCode;
    SQLSMALLINT fixedPrecScale;
    SQLSMALLINT parameterType;
    SQLSMALLINT precision;
    SQLSMALLINT scale;
    SQLSMALLINT type;  // the verbose type
    SQLSMALLINT unnamed;
    SQLSMALLINT isUnsigned;
};

// Application descriptors: ARD, APD and every explicit descriptor.
inline bool DescIsApp(const DescRec* d) {
    return d->kind == DK_ARD || d->kind == DK_APD || d->kind == DK_EXPLICIT;
}
// Row descriptors as read: ARD and IRD.
inline bool DescIsRow(const DescRec* d) {
    return d->kind == DK_ARD || d->kind == DK_IRD;
}
const char* DescKindName(const DescRec* d);

// The verbose type of a concise type (date/time types 9, intervals 10) and
// the date/time or interval code that goes with it.
inline SQLSMALLINT DescVerboseType(int t) {
    if ((t >= 9 && t <= 11) || (t >= 91 && t <= 93)) return 9;
    if (t >= 101 && t <= 113) return 10;
    return static_cast<SQLSMALLINT>(t);
}
inline SQLSMALLINT DescIntervalCode(int t) {
    if (t == 9 || t == 91) return 1;
    if (t == 10 || t == 92) return 2;
    if (t == 11 || t == 93) return 3;
    if (t >= 101 && t <= 113) return static_cast<SQLSMALLINT>(t - 100);
    return 0;
}

// The fields the driver fills in an implementation row descriptor from the
// result's metadata and no application sets: its texts (names, labels, type
// names and literal affixes; SQL_DESC_NAME is not one, an application may set
// it) and its numbers that describe the column's type.
bool DescIrdText(int field);
bool DescIrdNumber(int field);

// SQL_DESC_DISPLAY_SIZE of a result column. Applications size their
// SQL_C_CHAR buffers from it (PDO_ODBC binds display size + 1 bytes, DBD::ODBC
// the larger of display size and SQL_COLUMN_LENGTH), and 8-bit text is UTF-8
// in both libraries: a character column's display size is the bytes of its
// longest value, three for each UTF-16 unit, so that no byte is cut.
int64_t DescDisplaySize(const ColumnDesc* c);
// The text of an exact number whose digits all lie after the point has a
// "0" before it ("-0.001" for DECIMAL(3,3)): one byte more than the sign and
// point that the type's lengths count. 0 for every other column.
int64_t DescLeadingZero(const ColumnDesc* c);

// The header defaults of a new descriptor record.
void DescInitHeader(DescRec* d);
// Releases every field record (names included).
void DescFreeRecs(DescRec* d);
int DescRecCount(const DescRec* d);
// Record n (0 the bookmark's, made when first asked for); none past the
// last record, or when no memory is left for record 0.
DescFieldRec* DescGetRec(DescRec* d, int n);
// SQL_DESC_COUNT is a SQLSMALLINT: no descriptor holds more records.
inline constexpr int kDescMaxRecs = 32767;
// Appends default records until the descriptor holds n: 07009 past
// kDescMaxRecs, 16 (HY001) when memory runs out, the descriptor unchanged.
Status DescGrowRecs(DescRec* d, int n);
void DescTruncateRecs(DescRec* d, int n);
void DescResetRec(DescFieldRec* r);
void DescInitRec(const DescRec* d, DescFieldRec* r);

// Make a statement's current ARD / APD take effect: header fields become the
// statement's settings and every record with a data pointer is bound.
Status DescApplyARD(StmtRec* stmt, DescRec* d);
Status DescApplyAPD(StmtRec* stmt, DescRec* d);

// Whether a statement using the descriptor (its own, or an application's
// one it took as its ARD or APD) waits for values at execution: the
// descriptor's calls are sequence errors then.
bool DescNeedsData(const DescRec* d);

// Field access. `outLength` is 64-bit; the entry points narrow it.
SQLRETURN DescGetField(DescRec* d, int recNumber, int field, SQLPOINTER value, SQLINTEGER bufferLength,
                       SQLLEN* outLength, char mode);
SQLRETURN DescSetFieldShared(DescRec* d, int recNumber, int field, SQLPOINTER value, SQLINTEGER length,
                             char mode);
SQLRETURN DescSetField(StmtRec* stmt, bool isApp, bool isRow, bool isBound, DescRec* d, int recNumber,
                       int field, SQLPOINTER value, SQLINTEGER length, char mode);

// Type-info answers (TYPE_NAME, LITERAL_PREFIX, LITERAL_SUFFIX) come from one
// column of SQLGetTypeInfo, which the data path answers. It installs its
// query here; without one those fields read as empty text.
// Returns 0 with the text, 100 for no row, -1 on failure; *indicator -1 for NULL.
using TypeInfoQuery = int16_t (*)(ConnRec* conn, int column, int sqlType, char* buffer, int bufferLength,
                                  SQLLEN* indicator);
void SetTypeInfoQuery(TypeInfoQuery query);

SQLRETURN OpGetDescField(DescRec* d, SQLSMALLINT recNumber, SQLSMALLINT field, SQLPOINTER value,
                         SQLINTEGER bufferLength, SQLINTEGER* strLen, char mode);
SQLRETURN OpSetDescField(DescRec* d, SQLSMALLINT recNumber, SQLSMALLINT field, SQLPOINTER value,
                         SQLINTEGER length, char mode);
SQLRETURN OpGetDescRec(DescRec* d, SQLSMALLINT rec, SQLPOINTER name, SQLSMALLINT bufLen, SQLSMALLINT* nameLen,
                       SQLSMALLINT* type, SQLSMALLINT* subType, SQLLEN* length, SQLSMALLINT* precision,
                       SQLSMALLINT* scale, SQLSMALLINT* nullable, char mode);
SQLRETURN OpSetDescRec(DescRec* d, SQLSMALLINT rec, SQLSMALLINT type, SQLSMALLINT subType, SQLLEN length,
                       SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER data, SQLLEN* lengthPtr,
                       SQLLEN* indicatorPtr);
SQLRETURN OpCopyDesc(DescRec* source, uint64_t target);
