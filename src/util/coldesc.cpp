/*
 * Allocates, copies and frees column descriptor arrays and the string holders on the C heap, and
 * builds and queries the column-attribute table. Entries are keyed by colattr_key, with the
 * attribute in the high 16 bits and the column in the low 16. colattr_table_adopt sorts and
 * deduplicates an entry array so that colattr_get can binary-search it, falling back to the
 * attribute's column-0 default. colattr_compact runs colattr_compact_into twice, first to count
 * and then to copy into an array of exactly that size, dropping column entries equal to their
 * attribute's default.
 */
#include "util/coldesc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// n "taken as u16": the count fields that carry it are 16-bit.
int as_count(int n) {
    // Clamps to 0..65535, so -3 becomes 0 and 70000 becomes 65535.
    return n < 0 ? 0 : n > UINT16_MAX ? UINT16_MAX : n;
}

char* dup_text(const char* s) {
    if (s == nullptr) return nullptr;
    // Copies the terminator too. NULL comes back both for NULL input and when out of memory, so
    // callers compare with the source to tell the two apart.
    size_t n = strlen(s) + 1;
    auto* p = static_cast<char*>(malloc(n));
    if (p != nullptr) memcpy(p, s, n);
    return p;
}

void free_texts(ColumnDesc* d) {
    free(d->qualifier);
    free(d->owner);
    free(d->tableName);
    free(d->columnName);
    // The pointers are cleared so that a second free_texts on the same descriptor frees nothing
    // twice.
    d->qualifier = d->owner = d->tableName = d->columnName = nullptr;
}

uint32_t key_of(const ColumnAttr& e) {
    return colattr_key(e.attribute, e.column);
}

const ColumnAttr* find_key(const ColumnAttrTable* table, uint32_t key) {
    const ColumnAttr* begin = table->entries;
    const ColumnAttr* end = begin + table->count;
    // lower_bound needs the entries sorted by key, as colattr_table_adopt leaves them. It returns
    // the first entry not below the key, which is a match only if its key is equal.
    const ColumnAttr* e =
        std::lower_bound(begin, end, key, [](const ColumnAttr& a, uint32_t k) { return key_of(a) < k; });
    return e != end && key_of(*e) == key ? e : nullptr;
}

const ColumnAttr* find_entry(const ColumnAttrTable* table, int attribute, int column) {
    const ColumnAttr* e = find_key(table, colattr_key(attribute, column));
    // Example: attribute 3, column 5 looks up key 0x00030005, then the default key 0x00030000.
    return e != nullptr ? e : find_key(table, colattr_key(attribute, 0));
}

}  // namespace

ColumnDesc* coldesc_alloc(int n) {
    if (n < 0 || n > UINT16_MAX) return nullptr;
    // A count of 0 still allocates one descriptor, so success is never NULL. calloc zeroes the
    // text pointers, so freeing an unfilled array frees only null pointers.
    return static_cast<ColumnDesc*>(calloc(n == 0 ? 1 : static_cast<size_t>(n), sizeof(ColumnDesc)));
}

void coldesc_free(ColumnDesc* array, int n) {
    if (array == nullptr) return;
    int count = as_count(n);
    for (int i = 0; i < count; ++i) free_texts(&array[i]);
    free(array);
}

ColumnDesc* coldesc_copy(const ColumnDesc* array, int n) {
    // A NULL array with n 0 still gets a one-slot empty array, while a negative n fails in
    // coldesc_alloc.
    if (array == nullptr && n > 0) return nullptr;
    ColumnDesc* copy = coldesc_alloc(n);
    if (copy == nullptr) return nullptr;
    for (int i = 0; i < n; ++i) {
        const ColumnDesc& s = array[i];
        ColumnDesc& d = copy[i];
        // The struct copy brings the scalars and name but also the source's pointers, which are
        // cleared before duplication so that a failure below never frees the source's strings.
        d = s;
        d.qualifier = d.owner = d.tableName = d.columnName = nullptr;
        d.qualifier = dup_text(s.qualifier);
        d.owner = dup_text(s.owner);
        d.tableName = dup_text(s.tableName);
        d.columnName = dup_text(s.columnName);
        auto lost = [](const char* from, const char* to) { return from != nullptr && to == nullptr; };
        if (lost(s.qualifier, d.qualifier) || lost(s.owner, d.owner) || lost(s.tableName, d.tableName) ||
            lost(s.columnName, d.columnName)) {
            // i + 1 takes in the current descriptor, whose texts that did duplicate are freed;
            // later descriptors are still zeroed.
            coldesc_free(copy, i + 1);
            return nullptr;
        }
    }
    return copy;
}

void strpair_free(StrPair* pair) {
    if (pair == nullptr) return;
    free(pair->first);
    free(pair->second);
    pair->first = pair->second = nullptr;
}

void strlist_free(StrList* list) {
    if (list == nullptr) return;
    if (list->strings != nullptr)
        for (uint32_t i = 0; i < list->count; ++i) free(list->strings[i]);
    free(list->strings);
    list->strings = nullptr;
    list->count = 0;
}

void colattr_table_adopt(ColumnAttrTable* table, ColumnAttr* entries, int count) {
    // A NULL array or a negative count is adopted as an empty table.
    if (entries == nullptr || count < 0) count = 0;
    auto before = [](const ColumnAttr& a, const ColumnAttr& b) { return key_of(a) < key_of(b); };
    // The agent hands its entries over in key order; only what a layer
    // appended needs the sort.
    if (!std::is_sorted(entries, entries + count, before)) std::stable_sort(entries, entries + count, before);
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        // Each entry whose successor has the same key is cleared and skipped, so only the last of
        // a run survives. Example: keys A, A, B free the first A's text and leave the second A and
        // B. Slots past `kept` keep stale copies, but they lie outside count and are never
        // cleared.
        if (i + 1 < count && key_of(entries[i + 1]) == key_of(entries[i])) {
            colattr_clear(&entries[i]);
            continue;
        }
        entries[kept++] = entries[i];
    }
    table->entries = entries;
    table->count = kept;
}

void colattr_table_free(ColumnAttrTable* table) {
    if (table == nullptr) return;
    for (int i = 0; i < table->count; ++i) colattr_clear(&table->entries[i]);
    free(table->entries);
    table->entries = nullptr;
    table->count = 0;
}

int colattr_get(const ColumnAttrTable* table, int attribute, int column, int32_t* outInteger,
                const char** outText, double* outDouble) {
    if (table == nullptr || table->count <= 0) return 0;
    const ColumnAttr* e = find_entry(table, attribute, column);
    if (e == nullptr) return 0;
    // The column-0 fallback is accepted only if it carries this very attribute and is not void (a
    // negative id).
    if (e->attribute < 0 || e->attribute != static_cast<int16_t>(attribute)) return 0;
    if (e->column != 0 && e->column != static_cast<uint16_t>(column)) return 0;
    switch (e->kind) {
        case CA_INT:
        case CA_INT2:
            if (outInteger == nullptr) return 0;
            *outInteger = e->value.integer;
            return 1;
        case CA_TEXT:
            if (outText == nullptr) return 0;
            *outText = e->value.text;
            return 1;
        case CA_DOUBLE:
            if (outDouble == nullptr) return 0;
            *outDouble = e->value.number;
            return 1;
        default:
            return 0;
    }
}

int colattr_equal(const ColumnAttr* a, const ColumnAttr* b) {
    if (a == nullptr || b == nullptr || a->kind != b->kind) return 0;
    switch (a->kind) {
        case CA_TEXT:
            // Texts compare by pointer, not by content, so equal strings in different buffers
            // count as different.
            return a->value.text == b->value.text ? 1 : 0;
        case CA_INT:
        case CA_INT2:
            return a->value.integer == b->value.integer ? 1 : 0;
        case CA_DOUBLE:
            return a->value.number == b->value.number ? 1 : 0;  // NaN equals nothing
        default:
            return 0;
    }
}

ColumnAttr* colattr_copy(ColumnAttr* target, const ColumnAttr* source, int mode) {
    if (target == nullptr || source == nullptr) return nullptr;
    *target = *source;
    if (mode == kColumnAttrCopyDupText && source->kind == CA_TEXT && source->value.text != nullptr) {
        target->value.text = dup_text(source->value.text);
        if (target->value.text == nullptr) return nullptr;
    }
    return target;
}

void colattr_clear(ColumnAttr* entry) {
    if (entry == nullptr || entry->kind != CA_TEXT) return;
    free(const_cast<char*>(entry->value.text));
    entry->value.text = nullptr;
}

// The agent's array holds the entries attribute by attribute, each
// attribute's column-0 default first: a column entry equal to the default is
// dropped, since colattr_get falls back to the default for it.
int colattr_compact_into(int n, const ColumnAttr* entries, int capacity, ColumnAttr* target, int mode) {
    if (n <= 0 || entries == nullptr) return 0;
    // abs keeps a leading void entry's negative id from counting as an attribute change; void
    // entries are skipped below anyway.
    int current = abs(static_cast<int>(entries[0].attribute));
    const ColumnAttr* def = nullptr;
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        // Without a target the capacity is not checked, which is how the counting pass works.
        if (target != nullptr && kept >= capacity) break;
        const ColumnAttr* e = &entries[i];
        if (e->attribute < 0) continue;
        // A new attribute forgets the previous default, so a column entry that precedes its
        // attribute's column-0 entry is always kept.
        if (e->attribute != current) {
            current = e->attribute;
            def = nullptr;
        }
        bool keep;
        if (e->column == 0) {
            def = e;
            keep = true;
        } else {
            // Example: default (attribute 6, column 0, integer 1), then column 2 with 1 and column
            // 3 with 4, drops column 2 and keeps column 3.
            keep = def == nullptr || colattr_equal(e, def) == 0;
        }
        if (!keep) continue;
        // Returns -1 with `kept` entries already copied into target, which are the caller's to
        // clear.
        if (target != nullptr && colattr_copy(&target[kept], e, mode) == nullptr) return -1;
        ++kept;
    }
    return kept;
}

Status colattr_compact(int n, const ColumnAttr* entries, int16_t* outCount, ColumnAttr** outArray, int mode) {
    if (outCount == nullptr || outArray == nullptr) return Status::General;
    *outCount = 0;
    *outArray = nullptr;
    int count = colattr_compact_into(n, entries, 0, nullptr, mode);
    // Nothing to keep is success with a zero count and a NULL array.
    if (count <= 0) return Status::Ok;
    if (count > INT16_MAX) return Status::General;  // the count travels as i16
    auto* arr = static_cast<ColumnAttr*>(calloc(static_cast<size_t>(count), sizeof(ColumnAttr)));
    if (arr == nullptr) return Status::NoMemory;
    // Slots not reached on failure are still zeroed from calloc, kind 0 with a NULL text, so
    // clearing all count entries frees only the strings actually duplicated.
    if (colattr_compact_into(n, entries, count, arr, mode) < 0) {
        for (int i = 0; i < count; ++i) colattr_clear(&arr[i]);
        free(arr);
        return Status::NoMemory;
    }
    *outCount = static_cast<int16_t>(count);
    *outArray = arr;
    return Status::Ok;
}
