// The dataset cache's file format. One typed codec serves both directions:
// every routine takes a stream with a mode and the address of a value, and
// writes the value in mode 0 or reads it into that address in mode 1, so the
// writer and the reader cannot drift apart.
//
// Data file: column count (u16 in a 4-byte unit), row count (i32), then per
// column its BindType and element width (u32 each), then the rows: per value
// its indicator, then (when it is 0) the value; text of variable length by its
// length, not by the element's width. Index
// file: the 64-bit offset of every row's first byte in the data file.
// Numbers are in the machine's own order: the files live only as long as the
// process that wrote them.
#include <cstdlib>
#include <cstring>

#include "scrs/dsc.h"
#include "util/rowbuf.h"

namespace {

struct DscStream {
    int mode;  // 0 write, 1 read
    FILE* file;
};

bool Bytes(DscStream* s, void* p, size_t n) {
    if (n == 0) return true;
    if (s->mode == 0) return fwrite(p, 1, n, s->file) == n;
    if (s->mode == 1) return fread(p, 1, n, s->file) == n;
    return false;
}

// A small value widened to a 4-byte unit (signed types with their sign).
template <typename T>
bool Unit(DscStream* s, T* v) {
    static_assert(sizeof(T) <= 4);
    if (s->mode == 0) {
        uint32_t u;
        if constexpr (static_cast<T>(-1) < T{0}) {
            u = static_cast<uint32_t>(static_cast<int32_t>(*v));
        } else {
            u = static_cast<uint32_t>(*v);
        }
        return Bytes(s, &u, 4);
    }
    uint32_t u = 0;
    if (!Bytes(s, &u, 4)) return false;
    *v = static_cast<T>(u);
    return true;
}

bool Seek(FILE* f, int64_t offset, int whence) {
    return fseeko(f, static_cast<off_t>(offset), whence) == 0;
}

// Length-prefixed bytes inside an element of `width` bytes whose prefix has
// `prefix` bytes. A stored length that would not fit the element is refused,
// so a damaged file never writes past a buffer.
bool Prefixed(DscStream* s, uint8_t* element, uint32_t width, int prefix, uint32_t unitBytes) {
    uint32_t length = 0;
    if (s->mode == 0) {
        if (prefix == 1)
            length = element[0];
        else if (prefix == 2) {
            uint16_t l;
            memcpy(&l, element, 2);
            length = l;
        } else
            memcpy(&length, element, 4);
    }
    if (prefix == 4) {
        if (!Bytes(s, &length, 4)) return false;
    } else {
        if (!Unit(s, &length)) return false;
    }
    const uint64_t bytes = static_cast<uint64_t>(length) * unitBytes;
    if (width < static_cast<uint32_t>(prefix) || bytes > width - static_cast<uint32_t>(prefix)) return false;
    if (s->mode == 1) {
        if (prefix == 1)
            element[0] = static_cast<uint8_t>(length);
        else if (prefix == 2) {
            auto l = static_cast<uint16_t>(length);
            memcpy(element, &l, 2);
        } else
            memcpy(element, &length, 4);
    }
    return Bytes(s, element + prefix, static_cast<size_t>(bytes));
}

// Terminated text (8-bit or UTF-16) by its length, not by its element's
// width: a VARCHAR's element has room for three bytes a character, most of
// it unused. Read back, the rest of the element is zero, its terminator
// included. A stored length that would leave no room for the terminator is
// refused.
bool Terminated(DscStream* s, uint8_t* element, uint32_t width, uint32_t unitBytes) {
    const uint32_t units = width / unitBytes;
    uint32_t length = 0;
    if (s->mode == 0) {
        while (length < units) {
            uint16_t unit = 0;
            memcpy(&unit, element + static_cast<size_t>(length) * unitBytes, unitBytes);
            if (unit == 0) break;
            ++length;
        }
    }
    if (!Bytes(s, &length, 4)) return false;
    if (units == 0 || length >= units) return false;
    const size_t bytes = static_cast<size_t>(length) * unitBytes;
    if (s->mode == 1) memset(element + bytes, 0, width - bytes);
    return Bytes(s, element, bytes);
}

bool LongValueCodec(DscStream* s, uint32_t bindType, uint8_t* element) {
    LongValue v{};
    memcpy(&v, element, sizeof v);
    const uint32_t unitBytes = bindType == BT_LONGWCHAR ? 2 : 1;
    if (!Bytes(s, &v.length, 4)) return false;
    const uint64_t bytes = static_cast<uint64_t>(v.length) * unitBytes;
    if (s->mode == 0) {
        if (bytes > 0 && v.data == nullptr) return false;
        return Bytes(s, v.data, static_cast<size_t>(bytes));
    }
    if (bytes > UINT32_MAX) return false;
    // Text values carry a terminator (a zero unit for wide text).
    auto* p = static_cast<uint8_t*>(calloc(static_cast<size_t>(bytes) + 2, 1));
    if (p == nullptr) return false;
    if (!Bytes(s, p, static_cast<size_t>(bytes))) {
        free(p);
        return false;
    }
    v.data = p;
    memcpy(element, &v, sizeof v);
    return true;
}

bool Value(DscStream* s, ColumnBuffer* col, int32_t row) {
    int16_t* ind = &col->indicators[row];
    if (!Unit(s, ind)) return false;
    if (*ind != 0) return true;
    uint8_t* e = rb_element(col, row);
    switch (col->bindType) {
        case 0:
            return true;
        case BT_BIT:
        case BT_UTINYINT:
            return Unit(s, reinterpret_cast<uint8_t*>(e));
        case BT_TINYINT:
            return Unit(s, reinterpret_cast<int8_t*>(e));
        case BT_SHORT: {
            int16_t v;
            memcpy(&v, e, 2);
            if (!Unit(s, &v)) return false;
            memcpy(e, &v, 2);
            return true;
        }
        case BT_USHORT: {
            uint16_t v;
            memcpy(&v, e, 2);
            if (!Unit(s, &v)) return false;
            memcpy(e, &v, 2);
            return true;
        }
        case BT_LONG:
        case BT_ULONG:
        case BT_FLOAT:
            return Bytes(s, e, 4);
        case BT_DOUBLE:
            return Bytes(s, e, 8);
        case BT_DATE:
        case BT_TIME:
        case BT_TIMESTAMP: {
            // Six 16-bit fields at most (year signed), then the fraction.
            const int fields = col->bindType == BT_TIMESTAMP ? 6 : 3;
            for (int i = 0; i < fields; ++i) {
                if (col->bindType != BT_TIME && i == 0) {
                    int16_t v;
                    memcpy(&v, e, 2);
                    if (!Unit(s, &v)) return false;
                    memcpy(e, &v, 2);
                } else {
                    uint16_t v;
                    memcpy(&v, e + 2 * static_cast<size_t>(i), 2);
                    if (!Unit(s, &v)) return false;
                    memcpy(e + 2 * static_cast<size_t>(i), &v, 2);
                }
            }
            return col->bindType != BT_TIMESTAMP || Bytes(s, e + 12, 4);
        }
        case BT_LONGCHAR:
        case BT_LONGBINARY:
        case BT_LONGWCHAR:
            return LongValueCodec(s, col->bindType, e);
        case BT_VARCHAR1:
        case BT_VARBINARY1:
            return Prefixed(s, e, col->width, 1, 1);
        case BT_VARCHAR2:
        case BT_VARBINARY2:
            return Prefixed(s, e, col->width, 2, 1);
        case BT_VARCHAR4:
        case BT_VARBINARY4:
            return Prefixed(s, e, col->width, 4, 1);
        case BT_VARWCHAR4:
            return Prefixed(s, e, col->width, 4, 2);
        case BT_STRING:
            return Terminated(s, e, col->width, 1);
        case BT_WSTRING:
            return Terminated(s, e, col->width, 2);
        case BT_CHAR:
        case BT_BINARY:
        case BT_WCHAR:
            return Bytes(s, e, col->width);
        default:
            return false;
    }
}

// The row part shared by both directions. Write mode appends the rows of
// `rows` from `first` and rewrites the header to count `already` + rows; read
// mode reads `count` rows from file row `first` into buffer rows 0...
bool WriteRows(DscStream* s, RowBuffer* rows, int64_t first, int32_t count, FILE* index, int64_t already) {
    if (s->mode == 1) {
        if (!Seek(index, first * 8, SEEK_SET)) return false;
    } else {
        if (!Seek(index, 0, SEEK_END) || !Seek(s->file, 0, SEEK_END)) return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        const int32_t row = s->mode == 0 ? static_cast<int32_t>(first) + i : i;
        int64_t offset = 0;
        if (s->mode == 0) {
            offset = ftello(s->file);
            if (offset < 0) return false;
        } else {
            // A row written again lives behind the others (dsc_ReplaceRow):
            // every row is found through the index, not by reading on.
            if (fread(&offset, 8, 1, index) != 1) return false;
            if (offset != ftello(s->file) && !Seek(s->file, offset, SEEK_SET)) return false;
        }
        for (int c = 0; c < rows->columnCount; ++c) {
            if (!Value(s, &rows->columns[c], row)) return false;
        }
        if (s->mode == 0 && fwrite(&offset, 8, 1, index) != 1) return false;
    }
    if (s->mode == 1) return true;
    if (!Seek(s->file, 0, SEEK_SET)) return false;
    uint16_t columns = rows->columnCount;
    const int64_t total = already + count;
    if (total > INT32_MAX) return false;
    auto stored = static_cast<int32_t>(total);
    return Unit(s, &columns) && Bytes(s, &stored, 4) && fflush(s->file) == 0 && fflush(index) == 0;
}

}  // namespace

bool dsc_Rowset(int mode, FILE* data, FILE* index, RowBuffer* rows, int64_t first, int32_t maximum) {
    if (data == nullptr || index == nullptr || rows == nullptr || first < 0 || (mode != 0 && mode != 1))
        return false;
    DscStream s{mode, data};
    if (!Seek(data, 0, SEEK_SET)) return false;
    uint16_t columns = mode == 0 ? rows->columnCount : 0;
    int32_t rowCount = mode == 0 ? rows->rowCount : 0;
    if (!Unit(&s, &columns) || !Bytes(&s, &rowCount, 4)) return false;
    if (columns == 0 || first >= rowCount) return false;
    int64_t n = rowCount - first;
    if (maximum > 0 && n > maximum) n = maximum;
    if (mode == 1) {
        if (Failed(rb_init(rows, columns))) return false;
        rows->columnCount = columns;
    }
    for (int c = 0; c < columns; ++c) {
        ColumnBuffer* col = &rows->columns[c];
        uint32_t bindType = col->bindType, width = col->width;
        if (rb_is_long_type(bindType)) width = sizeof(LongValue);
        if (!Bytes(&s, &bindType, 4) || !Bytes(&s, &width, 4)) return false;
        if (mode == 1) {
            if (bindType == 0 || bindType > BT_VARWCHAR4) return false;
            if (rb_is_long_type(bindType)) width = sizeof(LongValue);
            col->bindType = bindType;
            col->width = width;
        }
    }
    if (mode == 1) {
        if (Failed(rb_alloc_rows(rows, static_cast<int32_t>(n)))) return false;
        rows->rowCount = static_cast<int32_t>(n);
        return WriteRows(&s, rows, first, static_cast<int32_t>(n), index, 0);
    }
    return WriteRows(&s, rows, first, static_cast<int32_t>(n), index, 0);
}

namespace {

// Reads the column and row counts of a written data set; false when it
// cannot be read or its columns are not those of `rows`.
bool StoredShape(FILE* data, const RowBuffer* rows, int32_t* stored) {
    if (data == nullptr || !Seek(data, 0, SEEK_SET)) return false;
    DscStream s{1, data};
    uint16_t columns = 0;
    return Unit(&s, &columns) && Bytes(&s, stored, 4) && columns == rows->columnCount;
}

}  // namespace

bool dsc_AppendRowset(FILE* data, FILE* index, RowBuffer* rows) {
    if (rows == nullptr) return false;
    if (rows->rowCount == 0) return true;
    int32_t stored = 0;
    if (index == nullptr || !StoredShape(data, rows, &stored)) return false;
    DscStream s{0, data};
    return WriteRows(&s, rows, 0, rows->rowCount, index, stored);
}

bool dsc_ReplaceRow(FILE* data, FILE* index, RowBuffer* rows, int32_t row, int64_t fileRow) {
    if (data == nullptr || index == nullptr || rows == nullptr || row < 0 || row >= rows->rowCount ||
        fileRow < 0)
        return false;
    int32_t stored = 0;
    if (!StoredShape(data, rows, &stored) || fileRow >= stored) return false;
    // Values need not keep their length, so the new row goes to the end
    // rather than over the old one.
    DscStream s{0, data};
    if (!Seek(data, 0, SEEK_END)) return false;
    const int64_t offset = ftello(data);
    if (offset < 0) return false;
    for (int c = 0; c < rows->columnCount; ++c) {
        if (!Value(&s, &rows->columns[c], row)) return false;
    }
    if (!Seek(index, fileRow * 8, SEEK_SET) || fwrite(&offset, 8, 1, index) != 1) return false;
    return fflush(data) == 0 && fflush(index) == 0;
}
