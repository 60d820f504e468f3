// SQLGetDescRec, SQLSetDescRec and SQLCopyDesc: fixed sequences of field
// reads and writes, so that every rule, derivation and write-through of the
// field operations applies unchanged.
#include <cstring>
#include <mutex>

#include "odbc/desc.h"
#include "odbc/stmt_storage.h"
#include "odbc/trace.h"

namespace {

// Both success codes count as a read that worked. Every write in this file instead has to return
// plain SQL_SUCCESS, and anything else, including SQL_SUCCESS_WITH_INFO, ends the call.
bool Ok(SQLRETURN rc) {
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// Reads a fixed-size field into a zeroed 8-byte cell.
SQLRETURN ReadCell(DescRec* d, int rec, int field, int64_t* cell, SQLLEN* len) {
    *cell = 0;
    // The zeroed cell means a 2- or 4-byte field leaves the upper bytes 0. `len` receives the
    // width the field actually has, and CellValue uses that width to rebuild the value.
    return DescGetField(d, rec, field, cell, sizeof *cell, len, 'A');
}

// A field read as `width` bytes, as the value SQLSetDescField takes.
SQLPOINTER CellValue(int64_t cell, SQLLEN width) {
    // The field sits at the start of the cell, so copying its first bytes recovers it. For
    // example, a SQLSMALLINT field of -1 becomes int16_t -1 and is sign-extended, so the pointer
    // value carries -1 and not 65535.
    int64_t v = cell;
    if (width == 2) {
        int16_t s = 0;
        memcpy(&s, &cell, sizeof s);
        v = s;
    } else if (width == 4) {
        int32_t i = 0;
        memcpy(&i, &cell, sizeof i);
        v = i;
    }
    // Any other width, such as 8 for SQLLEN fields and pointers, passes the cell through
    // unchanged.
    return reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(v));
}

// Record 0 counts only for an ARD or IRD whose statement has bookmarks on. A descriptor that
// belongs to no statement never qualifies.
bool UsesBookmarks(const DescRec* d) {
    return DescIsRow(d) && d->stmt != nullptr && d->stmt->scroll.useBookmarks != SQL_UB_OFF;
}

}  // namespace

// Fields are read one by one through DescGetField. The first failure returns at once, and outputs
// already written keep their values.
SQLRETURN OpGetDescRec(DescRec* d, SQLSMALLINT rec, SQLPOINTER name, SQLSMALLINT bufLen, SQLSMALLINT* nameLen,
                       SQLSMALLINT* type, SQLSMALLINT* subType, SQLLEN* length, SQLSMALLINT* precision,
                       SQLSMALLINT* scale, SQLSMALLINT* nullable, char mode) {
    SQLSMALLINT small = 0;
    SQLLEN len = 0;
    SQLRETURN rc;
    // The type is read only when a type or subtype is asked for. The subtype is the date/time or
    // interval code for SQL_DATETIME and SQL_INTERVAL records, and 0 for every other type.
    if (type != nullptr || subType != nullptr) {
        rc = DescGetField(d, rec, SQL_DESC_TYPE, &small, sizeof small, &len, mode);
        if (!Ok(rc)) return rc;
        if (type != nullptr) *type = small;
        if (small == SQL_DATETIME || small == SQL_INTERVAL) {
            SQLSMALLINT code = 0;
            rc = DescGetField(d, rec, SQL_DESC_DATETIME_INTERVAL_CODE, &code, sizeof code, &len, mode);
            if (!Ok(rc)) return rc;
            if (subType != nullptr) *subType = code;
        } else if (subType != nullptr) {
            *subType = 0;
        }
    }
    // Octet length, precision and scale are read even when their outputs are null, so an invalid
    // record number fails here even for a caller that asks for nothing.
    SQLLEN octets = 0;
    rc = DescGetField(d, rec, SQL_DESC_OCTET_LENGTH, &octets, sizeof octets, &len, mode);
    if (!Ok(rc)) return rc;
    if (length != nullptr) *length = octets;
    rc = DescGetField(d, rec, SQL_DESC_PRECISION, &small, sizeof small, &len, mode);
    if (!Ok(rc)) return rc;
    if (precision != nullptr) *precision = small;
    rc = DescGetField(d, rec, SQL_DESC_SCALE, &small, sizeof small, &len, mode);
    if (!Ok(rc)) return rc;
    if (scale != nullptr) *scale = small;
    // Application descriptors stop here. The nullable flag, the name and the name length are left
    // untouched, and the call returns SQL_SUCCESS.
    if (DescIsApp(d)) return SQL_SUCCESS;
    rc = DescGetField(d, rec, SQL_DESC_NULLABLE, &small, sizeof small, &len, mode);
    if (!Ok(rc)) return rc;
    if (nullable != nullptr) *nullable = small;
    // The wide form counts the name buffer and its length in characters.
    const SQLINTEGER bytes = mode == 'W' ? static_cast<SQLINTEGER>(bufLen) * 2 : bufLen;
    // The length is reset so that a read which reports no length gives a name length of 0.
    len = 0;
    // The name read's own return is passed back, so a truncated name comes back as
    // SQL_SUCCESS_WITH_INFO. The name length is still reported when the read fails.
    rc = DescGetField(d, rec, SQL_DESC_NAME, name, bytes, &len, mode);
    if (nameLen != nullptr) {
        // Bytes go back to characters in the wide form, for example 40 bytes become 20. The result
        // is clamped because the name length is a SQLSMALLINT.
        const SQLLEN chars = mode == 'W' ? len / 2 : len;
        *nameLen = static_cast<SQLSMALLINT>(chars > 32767 ? 32767 : chars);
    }
    return rc;
}

// Each value goes through DescSetFieldShared in the array's order. A write that fails leaves the
// earlier fields written.
SQLRETURN OpSetDescRec(DescRec* d, SQLSMALLINT rec, SQLSMALLINT type, SQLSMALLINT subType, SQLLEN length,
                       SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER data, SQLLEN* lengthPtr,
                       SQLLEN* indicatorPtr) {
    // An IRD is rejected before any field is touched.
    if (d->kind == DK_IRD) {
        SetError(&d->h, Status::ImplRow);
        return SQL_ERROR;
    }
    // Numbers travel in the SQLPOINTER argument, as SQLSetDescField takes integer fields. That is
    // why every step passes a length of 0.
    auto value = [](intptr_t v) { return reinterpret_cast<SQLPOINTER>(v); };
    struct Step {
        int field;
        SQLPOINTER value;
        bool take;
    };
    const bool app = DescIsApp(d);
    // The interval code is written only for SQL_DATETIME and SQL_INTERVAL. The two length pointers
    // are written only on application descriptors, so an IPD receives the type, lengths,
    // precision, scale and data pointer.
    const Step steps[] = {
        {SQL_DESC_TYPE, value(type), true},
        {SQL_DESC_DATETIME_INTERVAL_CODE, value(subType), type == SQL_DATETIME || type == SQL_INTERVAL},
        {SQL_DESC_OCTET_LENGTH, value(static_cast<intptr_t>(length)), true},
        {SQL_DESC_PRECISION, value(precision), true},
        {SQL_DESC_SCALE, value(scale), true},
        {SQL_DESC_DATA_PTR, data, true},
        {SQL_DESC_OCTET_LENGTH_PTR, lengthPtr, app},
        {SQL_DESC_INDICATOR_PTR, indicatorPtr, app},
    };
    for (const Step& s : steps) {
        if (!s.take) continue;
        SQLRETURN rc = DescSetFieldShared(d, rec, s.field, s.value, 0, 'A');
        if (rc != SQL_SUCCESS) return rc;
    }
    return SQL_SUCCESS;
}

// The target arrives as a handle value and is looked up under the handle lock. Every error after
// that is posted on the target.
SQLRETURN OpCopyDesc(DescRec* src, uint64_t target) {
    DescRec* dst = nullptr;
    {
        std::lock_guard<win::CriticalSection> g(g_odbc.handleLock);
        dst = LookupDesc(target);
    }
    // A null lookup or a handle without the descriptor tag gets SQL_INVALID_HANDLE with no
    // diagnostic.
    if (dst == nullptr || dst->h.tag != TAG_DESC) return SQL_INVALID_HANDLE;
    const bool srcApp = DescIsApp(src);
    const bool dstApp = DescIsApp(dst);
    if (TraceOn()) OdbcTrace("Source Descriptor Type: %s", DescKindName(src));
    if (dst->kind == DK_IRD) {
        SetError(&dst->h, Status::ImplRow);
        return SQL_ERROR;
    }
    if (DescNeedsData(src) || DescNeedsData(dst)) {
        SetError(&dst->h, Status::Sequence);
        return SQL_ERROR;
    }
    // An IRD can be a source only once its statement is prepared; before that there is no result
    // to copy.
    if (src->kind == DK_IRD && (src->stmt == nullptr || !(src->stmt->optionFlags & kStmtPrepared))) {
        SetError(&dst->h, Status::Sequence);
        return SQL_ERROR;
    }
    // A failed read leaves its error code on the source. The code is copied to the target so that
    // the application finds it on the handle it passed as the target.
    auto readFailed = [&](SQLRETURN rc) {
        if (src->h.errorCode != 0) dst->h.errorCode = src->h.errorCode;
        return rc;
    };

    struct Copy {
        int field;
        bool take;
    };
    // Array size, bind offset and bind type pass only between application descriptors, and rows
    // processed only between implementation descriptors. SQL_DESC_COUNT is written before any
    // record, so the record loop below runs up to the count just set on the target.
    const Copy header[] = {
        {SQL_DESC_ARRAY_SIZE, srcApp && dstApp},
        {SQL_DESC_ARRAY_STATUS_PTR, true},
        {SQL_DESC_BIND_OFFSET_PTR, srcApp && dstApp},
        {SQL_DESC_BIND_TYPE, srcApp && dstApp},
        {SQL_DESC_COUNT, true},
        {SQL_DESC_ROWS_PROCESSED_PTR, !srcApp && !dstApp},
    };
    for (const Copy& c : header) {
        if (!c.take) continue;
        int64_t cell = 0;
        SQLLEN len = 0;
        SQLRETURN rc = ReadCell(src, 0, c.field, &cell, &len);
        if (!Ok(rc)) return readFailed(rc);
        // Each value is written with the width it was read with, passed as its length.
        rc = DescSetFieldShared(dst, 0, c.field, CellValue(cell, len), static_cast<SQLINTEGER>(len), 'A');
        if (rc != SQL_SUCCESS) return rc;
    }

    const bool srcIpd = src->kind == DK_IPD;
    const bool dstIpd = dst->kind == DK_IPD;
    // Pointers pass only from application descriptor to application descriptor, and names only
    // between implementation descriptors. Parameter type and unnamed pass only from IPD to IPD.
    const Copy fields[] = {
        {SQL_DESC_TYPE, true},
        {SQL_DESC_CONCISE_TYPE, true},
        {SQL_DESC_DATETIME_INTERVAL_CODE, true},
        {SQL_DESC_DATETIME_INTERVAL_PRECISION, true},
        {SQL_DESC_INDICATOR_PTR, srcApp && dstApp},
        {SQL_DESC_LENGTH, true},
        {SQL_DESC_NAME, !srcApp && !dstApp},
        {SQL_DESC_NUM_PREC_RADIX, true},
        {SQL_DESC_OCTET_LENGTH, true},
        {SQL_DESC_OCTET_LENGTH_PTR, srcApp && dstApp},
        {SQL_DESC_PARAMETER_TYPE, srcIpd && dstIpd},
        {SQL_DESC_PRECISION, true},
        {SQL_DESC_SCALE, true},
        {SQL_DESC_UNNAMED, srcIpd && dstIpd},
        {SQL_DESC_DATA_PTR, srcApp && dstApp},
    };
    // The bookmark record is copied only when both sides use bookmarks; otherwise the loop starts
    // at record 1.
    const int first = UsesBookmarks(src) && UsesBookmarks(dst) ? 0 : 1;
    for (int rec = first; rec <= dst->count; ++rec) {
        for (const Copy& c : fields) {
            if (!c.take) continue;
            SQLRETURN rc;
            if (c.field == SQL_DESC_NAME) {
                // A name longer than 255 bytes arrives truncated: the read reports
                // SQL_SUCCESS_WITH_INFO, which Ok accepts. The cut text is then written as a
                // null-terminated string.
                char name[256] = "";
                SQLLEN len = 0;
                rc = DescGetField(src, rec, c.field, name, 255, &len, 'A');
                if (!Ok(rc)) return readFailed(rc);
                rc = DescSetFieldShared(dst, rec, c.field, name, SQL_NTS, 'A');
            } else {
                int64_t cell = 0;
                SQLLEN len = 0;
                rc = ReadCell(src, rec, c.field, &cell, &len);
                if (!Ok(rc)) return readFailed(rc);
                SQLPOINTER v = CellValue(cell, len);
                // Only SQL_UNNAMED can be written; a named record got its name above.
                if (c.field == SQL_DESC_UNNAMED && v != reinterpret_cast<SQLPOINTER>(SQL_UNNAMED)) continue;
                rc = DescSetFieldShared(dst, rec, c.field, v, static_cast<SQLINTEGER>(len), 'A');
            }
            // A write that does not return SQL_SUCCESS ends the copy. Records and fields copied
            // before it stay on the target.
            if (rc != SQL_SUCCESS) return rc;
        }
    }
    return SQL_SUCCESS;
}
