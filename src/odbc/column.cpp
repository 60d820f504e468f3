// GetColumn: one buffered value, by row and column, into an application
// binding, with the continuation of values that did not fit.
//
// How far a cut value got is taken from what the copy actually consumed, not
// recomputed from the buffer length: UTF-8 and UTF-16 text are never cut
// inside a character, so the bytes consumed depend on the text.
#include <algorithm>
#include <cstring>
#include <vector>

#include "odbc/desc.h"
#include "odbc/fetch.h"
#include "odbc/stmt_ops.h"
#include "odbc/stmt_storage.h"
#include "odbc/trace.h"

namespace {

enum class SourceClass { Character, Wide, Binary, Other };

SourceClass ClassOf(uint32_t bindType) {
    switch (bindType) {
        case BT_CHAR:
        case BT_LONGCHAR:
        case BT_STRING:
        case BT_VARCHAR1:
        case BT_VARCHAR2:
        case BT_VARCHAR4:
            return SourceClass::Character;
        case BT_WCHAR:
        case BT_WSTRING:
        case BT_LONGWCHAR:
        case BT_VARWCHAR4:
            return SourceClass::Wide;
        case BT_BINARY:
        case BT_LONGBINARY:
        case BT_VARBINARY1:
        case BT_VARBINARY2:
        case BT_VARBINARY4:
            return SourceClass::Binary;
        default:
            return SourceClass::Other;
    }
}

// Agent pieces are converted by their bind type's class; anything that is
// neither wide nor binary is read as 8-bit text.
SourceClass PieceClass(uint32_t bindType) {
    SourceClass c = ClassOf(bindType);
    return c == SourceClass::Other ? SourceClass::Character : c;
}

ConvResult Fail(StmtRec* s, Status st) {
    SetError(&s->h, st);
    return ConvResult::Error;
}

int OdbcVersion(const StmtRec* s) {
    return s->conn != nullptr && s->conn->env != nullptr ? s->conn->env->odbcVersion : 3;
}

// The most a long-value piece may bring for a buffer of `length` bytes.
uint32_t PieceLimit(int16_t cType, SQLLEN length, uint32_t describedBindType) {
    if (length <= 0) return 0;
    SQLLEN limit = length;
    if (cType == SQL_C_CHAR) {
        limit = length - 1;
    } else if (cType == SQL_C_WCHAR) {
        // The units that fit beside the terminator, so that a cut piece
        // fills the buffer; an odd byte is left over.
        limit = (length >= 4 ? length - 2 : length - 1) / 2;
    } else if (cType == SQL_C_BINARY && ClassOf(describedBindType) == SourceClass::Wide) {
        limit = length / 2;
    }
    if (limit > static_cast<SQLLEN>(UINT32_MAX)) limit = UINT32_MAX;
    return static_cast<uint32_t>(limit);
}

// Converts text or bytes of one class; `consumed` receives the source bytes
// that reached the target.
ConvResult ConvertText(SourceClass cls, const void* data, SQLLEN n, SQLLEN total, int16_t cType,
                       const ValueBinding& b, Status& st, int scale, int precision, SQLLEN* consumed) {
    switch (cls) {
        case SourceClass::Binary:
            return ConvertBINARY(data, n, total, cType, b.target, b.bufferLength, b.octetLength, st,
                                 consumed);
        case SourceClass::Wide:
            return ConvertWCHAR(data, n, total, cType, b.target, b.bufferLength, b.octetLength, st, scale,
                                precision, consumed);
        default:
            return ConvertCHAR(static_cast<const char*>(data), n, total, cType, b.target, b.bufferLength,
                               b.octetLength, st, scale, precision, consumed);
    }
}

// Whether a held value of class `cls` goes out piece by piece as `cType`:
// each piece then fits the buffer whole, so the lengths reported are the
// bytes still to come, exactly as for a value fetched whole.
bool StreamsAs(SourceClass cls, int16_t cType) {
    return (cls == SourceClass::Character && cType == SQL_C_CHAR) ||
           (cls == SourceClass::Wide && cType == SQL_C_WCHAR) ||
           (cls == SourceClass::Binary && cType == SQL_C_BINARY);
}

// The class of the pieces a held value of class `cls` goes out in when read
// as `cType`: its own, or text in the other kind, which the layer below
// converts piece by piece; Other where the value is converted whole.
SourceClass StreamedClass(SourceClass cls, int16_t cType) {
    if (StreamsAs(cls, cType)) return cls;
    if (cls != SourceClass::Character && cls != SourceClass::Wide) return SourceClass::Other;
    if (cType == SQL_C_CHAR) return SourceClass::Character;
    if (cType == SQL_C_WCHAR) return SourceClass::Wide;
    return SourceClass::Other;
}

bool ContinuesInPieces(int16_t cType) {
    return cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY;
}

// Bytes of text a buffer of the C type holds beside its terminator.
SQLLEN TextRoom(int16_t cType, SQLLEN bufferLength) {
    if (cType == SQL_C_WCHAR) return bufferLength >= 2 ? (bufferLength - 2) & ~SQLLEN{1} : 0;
    if (cType == SQL_C_CHAR) return bufferLength >= 1 ? bufferLength - 1 : 0;
    return 0;
}

// Bytes of the source's first character: a UTF-16 unit or surrogate pair, or
// one UTF-8 sequence.
SQLLEN FirstCharBytes(SourceClass cls, const uint8_t* p, SQLLEN n) {
    if (cls == SourceClass::Binary) return 1;
    if (cls == SourceClass::Wide) {
        uint16_t u = 0;
        if (n >= 2) std::memcpy(&u, p, 2);
        return std::min<SQLLEN>(u >= 0xD800 && u <= 0xDBFF ? 4 : 2, n);
    }
    const uint8_t b = p[0];
    return std::min<SQLLEN>(b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4, n);
}

// Copies what fits of `len` bytes of text after the first `at` bytes of the
// buffer, and the terminator; the bytes copied.
size_t HandOut(const uint8_t* bytes, size_t len, int16_t cType, const ValueBinding& b, size_t at = 0) {
    const size_t k = std::min(len, static_cast<size_t>(TextRoom(cType, b.bufferLength)) - at);
    auto* t = static_cast<uint8_t*>(b.target) + at;
    std::memcpy(t, bytes, k);
    t[k] = 0;
    if (cType == SQL_C_WCHAR) t[k + 1] = 0;
    return k;
}

// A converting copy stops before a character that does not fit whole, but
// a cut piece fills the buffer (applications take it to): the character is
// converted whole, its first bytes (or first UTF-16 unit) fill the room left
// and the rest waits in the carry for the next call, so the pieces join to
// the value. *consumed holds the source bytes already out and receives them
// with the character's.
bool SplitNextChar(GetDataState& g, SourceClass cls, const uint8_t* src, SQLLEN n, int16_t cType,
                   const ValueBinding& b, SQLLEN* consumed) {
    const SQLLEN room = TextRoom(cType, b.bufferLength);
    const SQLLEN at = *consumed;
    // Bytes as hex text go two digits a byte; a buffer with room for fewer
    // than two takes one digit a call, the other waiting in the carry.
    if ((cType != SQL_C_CHAR && cType != SQL_C_WCHAR) || (cls == SourceClass::Binary && at > 0) ||
        b.target == nullptr || room == 0 || at < 0 || at >= n)
        return false;
    // What the text already out took of the buffer; a copy in the text's
    // own kind fills the buffer itself.
    SQLLEN written = 0;
    if (at > 0) {
        if (StreamsAs(cls, cType)) return false;
        ValueBinding probe = b;
        probe.bufferLength = 0;
        probe.octetLength = &written;
        Status ignored = Status::Ok;
        (void)ConvertText(cls, src, at, at, cType, probe, ignored, 0, 0, nullptr);
        if (written < 0 || written >= room) return false;
        src += at;
        n -= at;
    }
    const SQLLEN charBytes = FirstCharBytes(cls, src, n);
    uint8_t scratch[16] = {};
    ValueBinding one = b;
    one.target = scratch;
    one.bufferLength = sizeof scratch;
    one.octetLength = nullptr;
    Status st = Status::Ok;
    SQLLEN used = 0;
    if (ConvertText(cls, src, charBytes, charBytes, cType, one, st, 0, 0, &used) == ConvResult::Error)
        return false;
    size_t len = 0;
    if (cType == SQL_C_WCHAR) {
        while (len + 1 < sizeof scratch && (scratch[len] != 0 || scratch[len + 1] != 0)) len += 2;
    } else {
        len = strnlen(reinterpret_cast<const char*>(scratch), sizeof scratch);
    }
    if (len == 0 || len > sizeof scratch - 2) return false;
    const size_t k = HandOut(scratch, len, cType, b, static_cast<size_t>(written));
    g.carryLen = static_cast<uint8_t>(std::min(len - k, sizeof g.carry));
    std::memcpy(g.carry, scratch + k, g.carryLen);
    *consumed = at + charBytes;
    return true;
}

// The data of an agent piece: out-of-line types carry a LongValue.
void PieceBytes(const GetDataState& g, uint32_t byteCount, const void** data, SQLLEN* n) {
    if (rb_is_long_type(g.bindType) && g.piece != nullptr) {
        const auto* lv = static_cast<const LongValue*>(g.piece);
        *data = lv->data;
        *n = static_cast<SQLLEN>(lv->length) * (g.bindType == BT_LONGWCHAR ? 2 : 1);
        return;
    }
    *data = g.piece;
    *n = byteCount;
}

// Whether a piece of at most PieceLimit units, read as its own class, fits
// the application's buffer whole with its terminator, so that the layer
// below may read it straight into that buffer.
bool PieceFitsTarget(int16_t cType, const ValueBinding& b, uint32_t describedBindType) {
    if (b.target == nullptr || b.bufferLength <= 0 ||
        StreamedClass(ClassOf(describedBindType), cType) == SourceClass::Other)
        return false;
    // An odd length leaves a byte beside the last whole unit and its
    // terminator.
    return cType != SQL_C_WCHAR || (b.bufferLength >= 4 && b.bufferLength % 2 == 0);
}

// Reads the next piece and converts it (steps shared by a first delivery and
// a continuation of a long value); `first` starts the value over.
ConvResult DeliverPiece(StmtRec* s, ValueBinding& b, int16_t cType, uint32_t describedBindType, int scale,
                        int precision, bool* wasNull, bool first) {
    GetDataState& g = s->fetch.getData;
    uint32_t byteCount = 0;
    Status st = GetLongDataPiece(s, PieceLimit(cType, b.bufferLength, describedBindType), first,
                                 PieceFitsTarget(cType, b, describedBindType) ? b.target : nullptr, cType);
    if (st == Status::NoData) {
        if (g.total == -1 && wasNull != nullptr) {
            *wasNull = true;
            return ConvResult::Ok;
        }
        return ConvResult::NoData;
    }
    if (Failed(st)) return Fail(s, st);
    const void* data = nullptr;
    SQLLEN n = 0;
    // GetLongDataPiece left the piece's own byte count in bytesLeft.
    byteCount = g.bytesLeft;
    g.bytesLeft = 0;
    PieceBytes(g, byteCount, &data, &n);
    Status cst = Status::Ok;
    SQLLEN consumed = 0;
    const SourceClass cls = PieceClass(g.bindType);
    ConvResult r = ConvertText(cls, data, n, g.total < 0 ? SQL_NO_TOTAL : g.total, cType, b, cst, scale,
                               precision, &consumed);
    if (r == ConvResult::Info)
        (void)SplitNextChar(g, cls, static_cast<const uint8_t*>(data), n, cType, b, &consumed);
    // A piece that fits is still not the value's end when more follows it.
    if (r == ConvResult::Ok && g.total == kLongLengthUnknown) {
        cst = Status::Truncated;
        r = ConvResult::Info;
    }
    if (r != ConvResult::Ok) SetError(&s->h, cst);
    // What the agent still holds after this piece, for the lengths reported
    // while the piece's rest goes out.
    if (g.total >= n) g.total = static_cast<int32_t>(g.total - n);
    if (r == ConvResult::Info) {
        g.cType = cType;
        // What of the piece did not fit is handed out before the next piece.
        if (ContinuesInPieces(cType) && consumed > 0 && consumed < n) {
            g.next = static_cast<const uint8_t*>(data) + consumed;
            g.bytesLeft = static_cast<uint32_t>(n - consumed);
        }
    }
    return r;
}

// Bytes a streamed value of the forward-only cursor still has with the agent
// beyond the current piece; -1 where the length is not known that way.
SQLLEN HeldAfterPiece(const StmtRec* s, int16_t cType) {
    const GetDataState& g = s->fetch.getData;
    if (!g.longValue || s->scroll.cursorType != SQL_CURSOR_FORWARD_ONLY || g.total < 0 ||
        !StreamsAs(PieceClass(g.bindType), cType))
        return -1;
    return g.total;
}

ConvResult NullValue(StmtRec* s, const ValueBinding& b) {
    if (b.indicator == nullptr) return Fail(s, Status::NeedIndicator);
    // Only the indicator: the target may be shorter than the length the
    // application declared, and a NULL must not write past it.
    *b.indicator = SQL_NULL_DATA;
    return ConvResult::Ok;
}

// The room a handed-out carry of `k` bytes left takes the text that
// follows it, as a cut piece fills the buffer.
void FillAfterCarry(GetDataState& g, int16_t cType, const ValueBinding& b, size_t k) {
    if (static_cast<SQLLEN>(k) >= TextRoom(cType, b.bufferLength)) return;
    ValueBinding rest = b;
    rest.target = static_cast<uint8_t*>(b.target) + k;
    rest.bufferLength = b.bufferLength - static_cast<SQLLEN>(k);
    rest.octetLength = nullptr;
    const SourceClass cls = g.longValue ? PieceClass(g.bindType) : ClassOf(g.bindType);
    const auto left = static_cast<SQLLEN>(g.bytesLeft);
    Status st = Status::Ok;
    SQLLEN used = 0;
    ConvResult r = ConvertText(cls, g.next, left, left, cType, rest, st, 0, 0, &used);
    if (r == ConvResult::Error) return;
    if (r == ConvResult::Info) (void)SplitNextChar(g, cls, g.next, left, cType, rest, &used);
    used = std::clamp<SQLLEN>(used, 0, left);
    g.next += used;
    g.bytesLeft = static_cast<uint32_t>(left - used);
}

ConvResult Continue(StmtRec* s, ValueBinding& b) {
    GetDataState& g = s->fetch.getData;
    if (b.cType != g.cType && b.cType != SQL_C_DEFAULT && b.cType != SQL_ARD_TYPE) return ConvResult::NoData;
    const auto cType = static_cast<int16_t>(g.cType);
    if (g.carryLen > 0) {
        if (b.target == nullptr) return Fail(s, Status::BadArgument);
        const size_t k = HandOut(g.carry, g.carryLen, cType, b);
        const SQLLEN held = HeldAfterPiece(s, cType);
        if (b.octetLength != nullptr) {
            SQLLEN rest = 0;
            if (g.bytesLeft > 0) {
                ValueBinding probe = b;
                probe.bufferLength = 0;
                probe.octetLength = &rest;
                Status ignored = Status::Ok;
                (void)ConvertText(ClassOf(g.bindType), g.next, g.bytesLeft, g.bytesLeft, cType, probe,
                                  ignored, 0, 0, nullptr);
            }
            *b.octetLength = held >= 0                             ? g.carryLen + rest + held
                             : g.longValue || rest == SQL_NO_TOTAL ? SQL_NO_TOTAL
                                                                   : g.carryLen + rest;
        }
        g.carryLen = static_cast<uint8_t>(g.carryLen - k);
        std::memmove(g.carry, g.carry + k, g.carryLen);
        if (g.carryLen == 0 && g.bytesLeft > 0) FillAfterCarry(g, cType, b, k);
        if (g.carryLen == 0 && g.bytesLeft == 0 && (!g.longValue || held == 0)) return ConvResult::Ok;
        SetError(&s->h, Status::Truncated);
        return ConvResult::Info;
    }
    if (g.longValue && g.bytesLeft > 0) {
        // The rest of the last piece; more pieces may follow.
        Status st = Status::Ok;
        SQLLEN consumed = 0;
        const auto left = static_cast<SQLLEN>(g.bytesLeft);
        const SourceClass cls = PieceClass(g.bindType);
        const SQLLEN held = HeldAfterPiece(s, cType);
        const SQLLEN total = held >= 0 ? left + held : SQL_NO_TOTAL;
        ConvResult r = ConvertText(cls, g.next, left, total, cType, b, st, 0, 0, &consumed);
        if (r == ConvResult::Info) (void)SplitNextChar(g, cls, g.next, left, cType, b, &consumed);
        if (r == ConvResult::Error) {
            SetError(&s->h, st);
            return r;
        }
        consumed = std::clamp<SQLLEN>(consumed, 0, left);
        g.next += consumed;
        g.bytesLeft = static_cast<uint32_t>(left - consumed);
        if (b.octetLength != nullptr) *b.octetLength = held >= 0 ? left + held : SQL_NO_TOTAL;
        if (held == 0 && g.bytesLeft == 0 && g.carryLen == 0) return ConvResult::Ok;
        SetError(&s->h, Status::Truncated);
        return ConvResult::Info;
    }
    if (g.longValue) {
        const ColumnDesc* cols = s->columns;
        const uint32_t described =
            cols != nullptr && g.column <= s->columnCount ? cols[g.column - 1].bindType : 0;
        return DeliverPiece(s, b, cType, described, 0, 0, nullptr, false);
    }
    if (g.bytesLeft == 0 || b.target == nullptr) {
        if (g.bytesLeft != 0) return Fail(s, Status::BadArgument);
        return ConvResult::NoData;
    }
    Status st = Status::Ok;
    SQLLEN consumed = 0;
    const auto left = static_cast<SQLLEN>(g.bytesLeft);
    ConvResult r = ConvertText(ClassOf(g.bindType), g.next, left, left, cType, b, st, 0, 0, &consumed);
    if (r == ConvResult::Info) (void)SplitNextChar(g, ClassOf(g.bindType), g.next, left, cType, b, &consumed);
    if (r != ConvResult::Ok) SetError(&s->h, st);
    if (r == ConvResult::Info && consumed >= 0 && consumed <= left) {
        g.next += consumed;
        g.bytesLeft = static_cast<uint32_t>(left - consumed);
    } else {
        g.bytesLeft = 0;
    }
    return r;
}

// Fixed-size numeric and date/time sources.
ConvResult ConvertFixed(uint32_t bindType, const uint8_t* e, int16_t cType, const ValueBinding& b, Status& st,
                        int scale, int precision, int columnScale) {
    auto load = [e](auto v) {
        std::memcpy(&v, e, sizeof v);
        return v;
    };
    void* t = b.target;
    const SQLLEN L = b.bufferLength;
    SQLLEN* o = b.octetLength;
    switch (bindType) {
        case BT_BIT:
        case BT_UTINYINT:
            return ConvertBYTE(e[0], false, cType, t, L, o, st, scale, precision);
        case BT_TINYINT:
            return ConvertBYTE(e[0], true, cType, t, L, o, st, scale, precision);
        case BT_SHORT:
            return ConvertSHORT(load(uint16_t{}), true, cType, t, L, o, st, scale, precision);
        case BT_USHORT:
            return ConvertSHORT(load(uint16_t{}), false, cType, t, L, o, st, scale, precision);
        case BT_LONG:
            return ConvertLONG(load(uint32_t{}), true, cType, t, L, o, st, scale, precision);
        case BT_ULONG:
            return ConvertLONG(load(uint32_t{}), false, cType, t, L, o, st, scale, precision);
        case BT_FLOAT:
            return ConvertFLOAT(load(float{}), cType, t, L, o, st, scale, precision);
        case BT_DOUBLE:
            return ConvertDOUBLE(load(double{}), cType, t, L, o, st, scale, precision);
        case BT_DATE:
            return ConvertDATE(load(DATE_STRUCT{}), cType, t, L, o, st);
        case BT_TIME:
            return ConvertTIME(load(TIME_STRUCT{}), cType, t, L, o, st);
        case BT_TIMESTAMP:
            return ConvertTIMESTAMP(load(TIMESTAMP_STRUCT{}), cType, t, L, o, columnScale, st);
        default:
            st = Status::RestrictedType;
            return ConvResult::Error;
    }
}

}  // namespace

void ClearGetDataState(StmtRec* s) {
    GetDataState& g = s->fetch.getData;
    g.column = 0;
    g.row = 0;
}

Status GetLongDataPiece(StmtRec* s, uint32_t maxLength, bool fromStart, void* into, int16_t cType) {
    GetDataState& g = s->fetch.getData;
    GetDataFreePiece(&g);
    const AgentOpTable* ops = s->binding != nullptr ? s->binding->ops : nullptr;
    // A layer that marks a value as held must also offer the operation that
    // hands it out.
    if (ops == nullptr || ops->GetLongData == nullptr) return Status::NotAnswered;
    void* piece = into;
    uint32_t bytes = 0, bindType = 0;
    int32_t total = 0;
    const uint32_t flags = (fromStart ? kLongFromStart : 0) | (into != nullptr ? kLongIntoOffered : 0) |
                           (cType == SQL_C_CHAR    ? kLongTextNarrow
                            : cType == SQL_C_WCHAR ? kLongTextWide
                                                   : 0);
    Status st =
        ops->GetLongData(s->agentStmt, g.column, g.row, maxLength, flags, &piece, &bytes, &bindType, &total);
    if (Failed(st)) {
        StmtPullAgentErrors(s);
        return st;
    }
    g.piece = piece;
    g.bindType = bindType;
    g.total = total;
    g.bytesLeft = bytes;
    // A piece read into the application's buffer stays the application's.
    if (piece != nullptr && piece != into) g.owned = 1;
    if (bytes > 0) return Status::Ok;
    if (total == 0 || maxLength != 0) return Status::NoData;
    return Status::Ok;
}

namespace {

// The checks made before the column's description is looked at. True when
// they settle the value: *result then holds what GetColumn answers.
bool SettledBeforeDescription(StmtRec* s, int32_t row, ValueBinding& b, const RowBuffer* rows,
                              ConvResult* result) {
    const int columnCount = rows != nullptr ? rows->columnCount : 0;

    // Before the first row or after the last there is no row to read, what
    // ever column is asked for.
    if (row < 0 || rows == nullptr) {
        *result = Fail(s, Status::CursorState);
        return true;
    }
    if ((b.column == 0 && s->scroll.useBookmarks == SQL_UB_OFF) || b.column > columnCount) {
        if (TraceOn()) OdbcTrace("GetColumn: col out of range (%d,%d)", b.column, columnCount);
        *result = Fail(s, Status::BadColumn);
        return true;
    }

    if (b.column == 0) {
        *result = ConvResult::Ok;
        if (b.cType != SQL_C_BINARY && b.cType != SQL_C_UBIGINT) {
            *result = Fail(s, Status::ProgramType);
        } else if (b.target == nullptr) {
            *result = Fail(s, Status::BadArgument);
        } else {
            uint32_t bookmark = 0;
            Status st = scs_GetBookmark(&s->scroll, row, &bookmark);
            if (Failed(st)) {
                *result = Fail(s, st);
                return true;
            }
            const int64_t v = static_cast<int32_t>(bookmark);
            // A variable-length bookmark never reaches past its buffer.
            const bool cut = b.cType == SQL_C_VARBOOKMARK && b.bufferLength < static_cast<SQLLEN>(sizeof v);
            std::memcpy(b.target, &v,
                        cut ? static_cast<size_t>(std::max<SQLLEN>(b.bufferLength, 0)) : sizeof v);
            if (b.indicator != nullptr) *b.indicator = 0;
            if (b.octetLength != nullptr) *b.octetLength = sizeof v;
            if (cut) {
                SetError(&s->h, Status::Truncated);
                *result = ConvResult::Info;
            }
        }
        return true;
    }

    GetDataState& g = s->fetch.getData;
    if (b.column == g.column && g.row == row + 1) {
        *result = Continue(s, b);
        return true;
    }

    if (b.indicator != nullptr) *b.indicator = 0;
    if (row >= rows->rowCount) {
        if (TraceOn()) OdbcTrace("GetColumn: row out of range (%d,%d)", row, rows->rowCount);
        *result = Fail(s, Status::CursorState);
        return true;
    }
    return false;
}

}  // namespace

bool NumberTextSettled(const char* text, SQLLEN n, int16_t cType, void* target, SQLLEN bufferLength,
                       SQLLEN* octetLength, Status& st, ConvResult* r) {
    // An exact number carried as text is a number still: ODBC's tables give
    // no date, time or GUID of it (its text would be read as one).
    if (cType == SQL_C_GUID || dp::IsDateTimeCType(cType)) {
        st = Status::RestrictedType;
        *r = ConvResult::Error;
        return true;
    }
    if (cType == SQL_C_CHAR || cType == SQL_C_WCHAR) {
        // A number's text: its whole digits fit or the read fails (22003);
        // only fraction digits are cut, and nothing is continued.
        *r = dp::CopyOutNumberText(text, static_cast<size_t>(n), cType == SQL_C_WCHAR, target, bufferLength,
                                   octetLength, st);
        return true;
    }
    // Its text as bytes comes whole or not at all (ODBC's table: 22003 when
    // the buffer is shorter), never in pieces.
    if (cType == SQL_C_BINARY && n > bufferLength) {
        st = Status::OutOfRange;
        *r = ConvResult::Error;
        return true;
    }
    return false;
}

namespace {

// What the column is (its SQL type and scale from the result's
// description) and the C type it is read as.
Status PlanFor(StmtRec* s, const ValueBinding& b, bool outputMode, ColumnPlan* p) {
    int sqlType = 0;
    *p = ColumnPlan{};
    if (outputMode && s->paramsUndetermined) {
        p->columnScale = b.tsScale;
    } else {
        const ColumnDesc* cols = StmtDescribeColumns(s);
        if (cols == nullptr) return s->h.errorCode != 0 ? StatusRow(s->h.errorCode) : Status::General;
        if (b.column <= s->columnCount) {
            sqlType = cols[b.column - 1].sqlType;
            p->columnScale = cols[b.column - 1].scale;
            p->describedBindType = cols[b.column - 1].bindType;
            p->numberText = sqlType == SQL_BIGINT || sqlType == SQL_DECIMAL || sqlType == SQL_NUMERIC;
        }
    }

    int16_t cType = b.cType;
    DescRec* appDesc = outputMode ? s->apd : s->ard;
    const DescFieldRec* rec = nullptr;
    if (cType == SQL_ARD_TYPE || cType == SQL_C_NUMERIC) {
        rec = appDesc != nullptr ? DescGetRec(appDesc, b.column) : nullptr;
        if (cType == SQL_ARD_TYPE) {
            if (rec == nullptr) return Status::ProgramType;
            cType = rec->conciseType;
        }
    }
    if (cType == SQL_C_DEFAULT) {
        const int version = OdbcVersion(s);
        if (version == 2 &&
            (sqlType == SQL_WLONGVARCHAR || sqlType == SQL_WVARCHAR || sqlType == SQL_WCHAR)) {
            cType = SQL_C_CHAR;
        } else {
            cType = DefaultCType(static_cast<SQLSMALLINT>(sqlType), version);
        }
        if (cType == 0 || cType == SQL_C_DEFAULT) return Status::ProgramType;
        p->defaulted = true;
    } else if (cType == SQL_C_BINARY && sqlType == SQL_BIGINT) {
        // Its bytes are those of an SQLBIGINT, all eight of them.
        p->bytesTooLong = b.bufferLength < static_cast<SQLLEN>(sizeof(SQLBIGINT));
        cType = SQL_C_SBIGINT;
    }
    if (cType == SQL_C_NUMERIC && rec != nullptr) {
        p->precision = rec->precision;
        p->scale = rec->scale;
    }
    p->cType = cType;
    return Status::Ok;
}

// A new value starts: nothing of the last one is continued.
void StartValue(GetDataState& g, uint16_t column, int32_t row, int16_t cType) {
    GetDataFreePiece(&g);
    g.column = column;
    g.row = row + 1;
    g.longValue = 0;
    g.bytesLeft = 0;
    g.total = 0;
    g.next = nullptr;
    g.cType = cType;
    g.carryLen = 0;
}

// A value the plan lets go out directly; false leaves it to Deliver.
inline bool DeliverDirect(StmtRec* s, int32_t row, const ValueBinding& b, const ColumnBuffer& col,
                          const ColumnPlan& p) {
    if (b.target == nullptr || (col.indicators != nullptr && col.indicators[row] != RB_IND_VALUE))
        return false;
    if (!ConvertDirect(p.direct, col, row, p.scale, p.precision, b.target, b.octetLength)) return false;
    NoteDirectValue(s, b.column, row, col, p);
    return true;
}

// The value of one row, read as the plan says.
ConvResult Deliver(StmtRec* s, int32_t row, ValueBinding& b, const RowBuffer* rows, const ColumnPlan& p) {
    const int16_t cType = p.cType;
    const int scale = p.scale, precision = p.precision;
    if (p.defaulted && b.bufferLength == 0) b.bufferLength = CTypeOctetLength(cType);

    GetDataState& g = s->fetch.getData;
    StartValue(g, b.column, row, cType);

    const ColumnBuffer& col = rows->columns[b.column - 1];
    const int16_t indicator = col.indicators != nullptr ? col.indicators[row] : int16_t{RB_IND_VALUE};
    if (indicator == RB_IND_NULL) return NullValue(s, b);
    // A buffer shorter than the value's bytes is never written past its end
    // (ODBC's table: 22003).
    if (p.bytesTooLong) return Fail(s, Status::OutOfRange);

    const void* data = nullptr;
    SQLLEN n = 0;
    uint32_t bindType = col.bindType;
    if (indicator == RB_IND_LONG_PENDING && s->scroll.cursorType == SQL_CURSOR_FORWARD_ONLY) {
        // The agent holds a CLOB or BLOB of the current row. Read as its own
        // class, or a CLOB as either kind of text, it streams piece by piece
        // below; any other C type converts the whole value, as a value
        // fetched whole would.
        if (b.target == nullptr) return Fail(s, Status::BadArgument);
        if (StreamedClass(ClassOf(p.describedBindType), cType) == SourceClass::Other) {
            Status st = GetLongDataPiece(s, UINT32_MAX, true);
            if (Failed(st) && st != Status::NoData) return Fail(s, st);
            data = g.piece != nullptr ? g.piece : "";
            n = g.bytesLeft;
            g.bytesLeft = 0;
            bindType = g.bindType;
        }
    }
    if (indicator == RB_IND_LONG_PENDING && data == nullptr) {
        g.longValue = 1;
        bool wasNull = false;
        ConvResult r = DeliverPiece(s, b, cType, p.describedBindType, scale, precision, &wasNull, true);
        if (wasNull) return NullValue(s, b);
        return r;
    }

    if (b.target == nullptr) return Fail(s, Status::BadArgument);
    g.bindType = bindType;
    const SourceClass cls = ClassOf(bindType);
    Status st = Status::Ok;
    ConvResult r;
    if (cls == SourceClass::Other) {
        r = ConvertFixed(bindType, rb_element(&col, row), cType, b, st, scale, precision, p.columnScale);
        if (r != ConvResult::Ok) SetError(&s->h, st);
        return r;
    }
    if (data == nullptr) {
        ElementValue ev{};
        if (!ReadElement(col, row, &ev)) return Fail(s, Status::RestrictedType);
        data = ev.data;
        n = static_cast<SQLLEN>(ev.length);
    }
    if (p.numberText && cls == SourceClass::Character &&
        NumberTextSettled(static_cast<const char*>(data), n, cType, b.target, b.bufferLength, b.octetLength,
                          st, &r)) {
        if (r != ConvResult::Ok) SetError(&s->h, st);
        return r;
    }
    SQLLEN consumed = 0;
    r = ConvertText(cls, data, n, n, cType, b, st, scale, precision, &consumed);
    if (r == ConvResult::Info && ContinuesInPieces(cType))
        (void)SplitNextChar(g, cls, static_cast<const uint8_t*>(data), n, cType, b, &consumed);
    if (r != ConvResult::Ok) SetError(&s->h, st);
    if (r == ConvResult::Info && ContinuesInPieces(cType) && consumed >= 0 && consumed <= n) {
        g.next = static_cast<const uint8_t*>(data) + consumed;
        g.bytesLeft = static_cast<uint32_t>(n - consumed);
    }
    return r;
}

}  // namespace

void NoteDirectValue(StmtRec* s, uint16_t column, int32_t row, const ColumnBuffer& col,
                     const ColumnPlan& plan) {
    GetDataState& g = s->fetch.getData;
    StartValue(g, column, row, plan.cType);
    g.bindType = col.bindType;
}

namespace {

// A value whose conversion failed handed nothing out: the next call reads
// the column from its start again, as if this one had not been made.
ConvResult ReadAgainAfterError(StmtRec* s, ConvResult r) {
    if (r == ConvResult::Error) {
        GetDataFreePiece(&s->fetch.getData);
        s->fetch.getData.bytesLeft = 0;
        s->fetch.getData.carryLen = 0;
        ClearGetDataState(s);
    }
    return r;
}

}  // namespace

ConvResult GetColumn(StmtRec* s, int32_t row, ValueBinding& b, const RowBuffer* rows) {
    const bool outputMode = s->h.errorCode == kOutputParamMode;
    if (outputMode) s->h.errorCode = 0;
    ConvResult settled;
    if (SettledBeforeDescription(s, row, b, rows, &settled)) return settled;
    ColumnPlan p;
    if (Status st = PlanFor(s, b, outputMode, &p); Failed(st)) return Fail(s, st);
    return ReadAgainAfterError(s, Deliver(s, row, b, rows, p));
}

bool PlanColumn(StmtRec* s, const ValueBinding& b, const RowBuffer* rows, ColumnPlan* plan) {
    // Only where working it out has no side effects: the result is described.
    if (s->h.errorCode == kOutputParamMode || b.column == 0 || rows == nullptr ||
        b.column > rows->columnCount || s->columns == nullptr)
        return false;
    if (Failed(PlanFor(s, b, false, plan))) return false;
    // The converters' trace lines come only from the general way.
    if (!DataPathTracing() && !plan->bytesTooLong)
        plan->direct = DirectPlanOf(rows->columns[b.column - 1].bindType, plan->cType, b.bufferLength,
                                    plan->columnScale);
    return true;
}

namespace {

// GetPlannedColumn outside output-parameter mode.
[[gnu::always_inline]] inline ConvResult DeliverPlanned(StmtRec* s, int32_t row, ValueBinding& b,
                                                        const RowBuffer* rows, const ColumnPlan& plan) {
    // A plan is kept only for a column of the rows, never the bookmark: what
    // SettledBeforeDescription does for a new value of a row it holds is
    // done here, without the call, on every row read value by value.
    const GetDataState& g = s->fetch.getData;
    if (row >= 0 && row < rows->rowCount && !(b.column == g.column && g.row == row + 1)) {
        if (b.indicator != nullptr) *b.indicator = 0;
    } else if (ConvResult settled; SettledBeforeDescription(s, row, b, rows, &settled)) {
        return settled;
    }
    if (plan.direct.kind != DirectKind::None && DeliverDirect(s, row, b, rows->columns[b.column - 1], plan))
        return ConvResult::Ok;
    return ReadAgainAfterError(s, Deliver(s, row, b, rows, plan));
}

}  // namespace

ConvResult GetPlannedColumn(StmtRec* s, int32_t row, ValueBinding& b, const RowBuffer* rows,
                            const ColumnPlan& plan) {
    if (s->h.errorCode == kOutputParamMode) return GetColumn(s, row, b, rows);
    return DeliverPlanned(s, row, b, rows, plan);
}

// A column's plan as SQLGetData last made it, and what it was made for.
struct GetDataPlan {
    bool made = false;
    bool traced = false;  // made while the data path was traced: no direct way
    int16_t cType = 0;    // as the application asked for it
    uint32_t elementType = 0;
    SQLLEN bufferLength = 0;
    ColumnPlan plan;
};

struct GetDataPlans {
    std::vector<GetDataPlan> byColumn;  // index: column - 1
};

void GetDataPlansFree::operator()(GetDataPlans* plans) const {
    delete plans;
}

namespace {

// C types whose plan depends on nothing but the call and the result's
// description: SQL_ARD_TYPE and SQL_C_NUMERIC read the ARD, which the
// application may change between two calls, and SQL_C_DEFAULT the
// environment's ODBC version.
bool PlanKeepable(int16_t cType) {
    return cType != SQL_ARD_TYPE && cType != SQL_C_NUMERIC && cType != SQL_C_DEFAULT;
}

// The plan SQLGetData made for the same column, C type and buffer length
// over the same element type, or a new one kept in its place; null where
// each call has to work it out (GetColumn). It stays put while the value
// goes out: only a new description of the result drops the plans, and
// delivering a value never describes.
// A new plan kept in the place of the column's (KeptPlan).
const ColumnPlan* MakeKeptPlan(StmtRec* s, const ValueBinding& b, const RowBuffer* rows, uint32_t elementType,
                               bool traced) {
    if (!PlanKeepable(b.cType) || s->columns == nullptr) return nullptr;
    ColumnPlan plan;
    if (!PlanColumn(s, b, rows, &plan)) return nullptr;
    if (s->fetch.plans == nullptr) s->fetch.plans.reset(new GetDataPlans);
    std::vector<GetDataPlan>& plans = s->fetch.plans->byColumn;
    if (plans.size() < rows->columnCount) plans.resize(rows->columnCount);
    plans[b.column - 1] = {true, traced, b.cType, elementType, b.bufferLength, plan};
    return &plans[b.column - 1].plan;
}

// The plan SQLGetData made for the same column, C type and buffer length
// over the same element type, or a new one kept in its place; null where
// each call has to work it out (GetColumn). It stays put while the value
// goes out: only a new description of the result drops the plans, and
// delivering a value never describes.
inline const ColumnPlan* KeptPlan(StmtRec* s, const ValueBinding& b, const RowBuffer* rows) {
    if (s->h.errorCode == kOutputParamMode || b.column == 0 || rows == nullptr ||
        b.column > rows->columnCount)
        return nullptr;
    const uint32_t elementType = rows->columns[b.column - 1].bindType;
    const bool traced = DataPathTracing();
    // A plan is kept only for a keepable C type, while the result stays
    // described.
    if (const GetDataPlans* plans = s->fetch.plans.get();
        plans != nullptr && b.column <= plans->byColumn.size()) {
        const GetDataPlan& kept = plans->byColumn[b.column - 1];
        if (kept.made && kept.cType == b.cType && kept.bufferLength == b.bufferLength &&
            kept.elementType == elementType && kept.traced == traced)
            return &kept.plan;
    }
    return MakeKeptPlan(s, b, rows, elementType, traced);
}

}  // namespace

namespace {

// One column of the current row as SQLGetData or a single-row fetch of
// bound columns reads it.
[[gnu::always_inline]] inline ConvResult ReadColumn(StmtRec* s, int32_t row, ValueBinding& b,
                                                    const RowBuffer* rows) {
    const ColumnPlan* plan = KeptPlan(s, b, rows);
    return plan != nullptr ? DeliverPlanned(s, row, b, rows, *plan) : GetColumn(s, row, b, rows);
}

// SQLGetData's checks, then the value. In line in both entries below: a
// loop of reads pays for one call into this file, not a chain of them.
[[gnu::always_inline]] inline SQLRETURN GetData(StmtRec* s, uint16_t column, int16_t cType, void* data,
                                                SQLLEN bufferLength, SQLLEN* lengthPtr, bool refuseBound) {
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
    return ToReturn(ReadColumn(s, row, b, rows));
}

}  // namespace

ConvResult GetDataColumn(StmtRec* s, int32_t row, ValueBinding& b, const RowBuffer* rows) {
    return ReadColumn(s, row, b, rows);
}

// SQLGetData: one column of the current row, continuing a long value across
// calls. The current row is the one the block fetch delivered last, or the
// position within the cursor library's rowset.
SQLRETURN StmtGetData(StmtRec* s, uint16_t column, int16_t cType, void* data, SQLLEN bufferLength,
                      SQLLEN* lengthPtr, bool refuseBound) {
    return GetData(s, column, cType, data, bufferLength, lengthPtr, refuseBound);
}

SQLRETURN OpGetData(StmtRec* s, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value, SQLLEN bufferLength,
                    SQLLEN* indicator) {
    return GetData(s, column, cType, value, bufferLength, indicator, true);
}
