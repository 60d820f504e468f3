// SQLGetData: one column of the current row through GetColumn, which
// continues long values across calls. The current row is the one the block
// fetch delivered last, or the position within the cursor library's rowset.
#include "odbc/fetch.h"
#include "odbc/stmt_storage.h"

SQLRETURN StmtGetData(StmtRec* s, uint16_t column, int16_t cType, void* data, SQLLEN bufferLength,
                      SQLLEN* lengthPtr, bool refuseBound) {
    // The statement's state is checked before the arguments: HY010 without
    // a result, 24000 without a current row.
    if (s->h.state != kStmtStatePrepared || (s->optionFlags & kStmtCursorOpen) == 0)
        return StmtFail(s, Status::Sequence);
    ValueBinding b{};
    b.column = column;
    b.cType = cType;
    b.target = data;
    b.bufferLength = bufferLength;
    b.octetLength = lengthPtr;
    b.indicator = lengthPtr;
    const Rowset* rowset = s->scroll.rowset;
    int32_t row = -1;
    const RowBuffer* rows = nullptr;
    if (rowset == nullptr) {
        // Nothing of this result delivered yet: no current row, whatever an
        // earlier result left in the block.
        const bool delivered = s->fetchedRows != 0 || s->scroll.cursorType != kScsForwardOnly;
        row = delivered ? static_cast<int32_t>(s->fetch.next) - 1 : -1;
        rows = &s->fetch.rows;
        if (row < 0) return StmtFail(s, Status::CursorState);
    } else {
        const int64_t position = s->scroll.position;
        if (position < 1 || position > rowset->size) return StmtFail(s, Status::CursorState);
        const int16_t status = scs_RowStatusGet(rowset, static_cast<int32_t>(position));
        if (status == SQL_ROW_ERROR || status == SQL_ROW_DELETED) return StmtFail(s, Status::CursorPosition);
        row = static_cast<int32_t>(position - 1);
        rows = rowset->rows;
    }
    // SQL_GETDATA_EXTENSIONS does not include SQL_GD_BOUND.
    if (refuseBound && s->boundColumns != nullptr && StmtFindBoundColumn(column, s) != nullptr)
        return StmtFail(s, Status::BadColumn);
    if (bufferLength < 0) return StmtFail(s, Status::BadLength);
    return ToReturn(GetDataColumn(s, row, b, rows));
}

SQLRETURN OpGetData(StmtRec* s, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value, SQLLEN bufferLength,
                    SQLLEN* indicator) {
    return StmtGetData(s, column, cType, value, bufferLength, indicator, true);
}
