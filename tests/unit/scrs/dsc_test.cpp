// The dataset cache: its file format byte for byte, the spill at 5000 rows,
// the read-back windows and the static snapshot's sequential and absolute
// reads.
#include "scrs/dsc.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "scrs/sc_s.h"
#include "scrs/sc_s_posop.h"
#include "scrs/ss_snapshot.h"
#include "util/rowbuf.h"

namespace {

std::vector<uint8_t> Contents(FILE* f) {
    fflush(f);
    fseeko(f, 0, SEEK_END);
    std::vector<uint8_t> out(static_cast<size_t>(ftello(f)));
    fseeko(f, 0, SEEK_SET);
    if (!out.empty()) {
        EXPECT_EQ(fread(out.data(), 1, out.size(), f), out.size());
    }
    return out;
}

// A result of `total` rows (one BT_LONG column holding 1..total) delivered
// as the agent does: up to the rows asked for per call.
struct FakeResult {
    static int64_t total, delivered;
    static Status Fetch(AgentHandle, int16_t n, RowBuffer* b) {
        int64_t k = std::min<int64_t>(n, total - delivered);
        Status st = rb_init(b, 1);
        if (Failed(st) || k <= 0) return st;
        b->columnCount = 1;
        b->columns[0] = ColumnBuffer{BT_LONG, 4, nullptr, nullptr};
        st = rb_alloc_rows(b, static_cast<int32_t>(k));
        for (int32_t r = 0; r < k; ++r) {
            auto v = static_cast<int32_t>(++delivered);
            memcpy(rb_element(&b->columns[0], r), &v, 4);
            b->columns[0].indicators[r] = 0;
        }
        b->rowCount = static_cast<int32_t>(k);
        return st;
    }
    static AgentOpTable Table(int64_t rows) {
        total = rows;
        delivered = 0;
        AgentOpTable t{};
        t.Fetch = Fetch;
        return t;
    }
};
int64_t FakeResult::total = 0;
int64_t FakeResult::delivered = 0;

int32_t IntAt(const RowBuffer* b, int32_t r) {
    int32_t v;
    memcpy(&v, rb_element(&b->columns[0], r), 4);
    return v;
}

TEST(DatasetFormat, WritesTheCacheFileLayoutAndReadsItBack) {
    RowBuffer rows{};
    ASSERT_EQ(rb_init(&rows, 2), Status::Ok);
    rows.columnCount = 2;
    rows.columns[0].bindType = BT_LONG;
    rows.columns[0].width = 4;
    rows.columns[1].bindType = BT_VARCHAR2;
    rows.columns[1].width = 12;
    ASSERT_EQ(rb_alloc_rows(&rows, 2), Status::Ok);
    rows.rowCount = 2;
    int32_t seven = 7;
    memcpy(rb_element(&rows.columns[0], 0), &seven, 4);
    rows.columns[0].indicators[0] = 0;
    rows.columns[0].indicators[1] = -1;
    const uint16_t two = 2, three = 3;
    memcpy(rb_element(&rows.columns[1], 0), &two, 2);
    memcpy(rb_element(&rows.columns[1], 0) + 2, "ab", 2);
    memcpy(rb_element(&rows.columns[1], 1), &three, 2);
    memcpy(rb_element(&rows.columns[1], 1) + 2, "xyz", 3);
    rows.columns[1].indicators[0] = rows.columns[1].indicators[1] = 0;

    FILE* data = dsc_TempFile();
    FILE* index = dsc_TempFile();
    ASSERT_TRUE(data && index);
    ASSERT_TRUE(dsc_Rowset(0, data, index, &rows, 0, 0));
    const std::vector<uint8_t> expect = {
        2,   0,    0,    0,    2,    0, 0, 0,                                // header
        5,   0,    0,    0,    4,    0, 0, 0, 19, 0, 0, 0, 12, 0,   0,   0,  // descriptors
        0,   0,    0,    0,    7,    0, 0, 0, 0,  0, 0, 0, 2,  0,   0,   0,  'a',
        'b', 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0,  3, 0, 0, 0,  'x', 'y', 'z'};
    EXPECT_EQ(Contents(data), expect);
    // Row offsets are 64-bit.
    const std::vector<uint8_t> offsets = {24, 0, 0, 0, 0, 0, 0, 0, 42, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Contents(index), offsets);

    RowBuffer back{};
    ASSERT_TRUE(dsc_Rowset(1, data, index, &back, 1, 0));
    ASSERT_EQ(back.rowCount, 1);
    EXPECT_EQ(back.columns[0].indicators[0], -1);
    uint16_t len = 0;
    memcpy(&len, rb_element(&back.columns[1], 0), 2);
    EXPECT_EQ(len, 3);
    EXPECT_EQ(memcmp(rb_element(&back.columns[1], 0) + 2, "xyz", 3), 0);
    // A first row equal to the row count fails in both directions.
    EXPECT_FALSE(dsc_Rowset(1, data, index, &back, 2, 0));
    EXPECT_FALSE(dsc_Rowset(0, data, index, &rows, 2, 0));
    rb_free(&back);
    rb_free(&rows);
    fclose(data);
    fclose(index);
}

TEST(DatasetFormat, DamagedLengthIsRefusedNotCopied) {
    RowBuffer rows{};
    ASSERT_EQ(rb_init(&rows, 1), Status::Ok);
    rows.columnCount = 1;
    rows.columns[0] = ColumnBuffer{BT_VARCHAR2, 6, nullptr, nullptr};
    ASSERT_EQ(rb_alloc_rows(&rows, 1), Status::Ok);
    rows.rowCount = 1;
    const uint16_t n = 4;
    memcpy(rb_element(&rows.columns[0], 0), &n, 2);
    memcpy(rb_element(&rows.columns[0], 0) + 2, "abcd", 4);
    rows.columns[0].indicators[0] = 0;
    FILE* data = dsc_TempFile();
    FILE* index = dsc_TempFile();
    ASSERT_TRUE(dsc_Rowset(0, data, index, &rows, 0, 0));
    // The stored length says 200 bytes: more than the element holds.
    const uint32_t bad = 200;
    fseeko(data, 8 + 8 + 4, SEEK_SET);
    fwrite(&bad, 4, 1, data);
    RowBuffer back{};
    EXPECT_FALSE(dsc_Rowset(1, data, index, &back, 0, 0));
    rb_free(&back);
    rb_free(&rows);
    fclose(data);
    fclose(index);
}

// Terminated text is stored by its length: a VARCHAR's element has room for
// three bytes a character. NULLs, an empty value, a full one and characters
// outside the BMP come back exactly, the rest of each element zero; a stored
// length that leaves no room for the terminator is refused.
TEST(DatasetFormat, TerminatedTextIsStoredByItsLength) {
    const std::u16string wide = u"Zo\u00eb \U0001F600";
    const std::string narrow = "\xc3\x85sa";  // Åsa
    RowBuffer rows{};
    ASSERT_EQ(rb_init(&rows, 2), Status::Ok);
    rows.columnCount = 2;
    rows.columns[0] = ColumnBuffer{BT_STRING, 301, nullptr, nullptr};
    rows.columns[1] = ColumnBuffer{BT_WSTRING, 2 * 10 + 2, nullptr, nullptr};
    ASSERT_EQ(rb_alloc_rows(&rows, 4), Status::Ok);
    rows.rowCount = 4;
    const std::string texts[4] = {narrow, "", std::string(300, 'x'), ""};
    const std::u16string wides[4] = {wide, u"", std::u16string(10, u'w'), u""};
    for (int32_t r = 0; r < 4; ++r) {
        memset(rb_element(&rows.columns[0], r), 0, 301);
        memcpy(rb_element(&rows.columns[0], r), texts[r].data(), texts[r].size());
        memset(rb_element(&rows.columns[1], r), 0, 22);
        memcpy(rb_element(&rows.columns[1], r), wides[r].data(), 2 * wides[r].size());
        rows.columns[0].indicators[r] = rows.columns[1].indicators[r] = r == 3 ? -1 : 0;
    }
    FILE* data = dsc_TempFile();
    FILE* index = dsc_TempFile();
    ASSERT_TRUE(data && index);
    ASSERT_TRUE(dsc_Rowset(0, data, index, &rows, 0, 0));
    // Header and descriptors, then each value's indicator, length and bytes.
    const size_t values = 3 * 2 * 8 + texts[0].size() + 2 * wides[0].size() + 300 + 2 * 10 + 2 * 4;
    EXPECT_EQ(Contents(data).size(), 8 + 2 * 8 + values);

    RowBuffer back{};
    ASSERT_TRUE(dsc_Rowset(1, data, index, &back, 0, 0));
    ASSERT_EQ(back.rowCount, 4);
    for (int32_t r = 0; r < 4; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(back.columns[0].indicators[r], r == 3 ? -1 : 0);
        if (r == 3) continue;
        EXPECT_EQ(memcmp(rb_element(&back.columns[0], r), rb_element(&rows.columns[0], r), 301), 0);
        EXPECT_EQ(memcmp(rb_element(&back.columns[1], r), rb_element(&rows.columns[1], r), 22), 0);
    }
    rb_free(&back);

    // The first row's 8-bit length, made the element's whole width.
    const uint32_t bad = 301;
    fseeko(data, 8 + 2 * 8 + 4, SEEK_SET);
    fwrite(&bad, 4, 1, data);
    EXPECT_FALSE(dsc_Rowset(1, data, index, &back, 0, 0));
    rb_free(&back);
    rb_free(&rows);
    fclose(data);
    fclose(index);
}

TEST(DatasetFormat, AppendCountsEveryRowAndLongValuesRoundTrip) {
    RowBuffer rows{};
    ASSERT_EQ(rb_init(&rows, 1), Status::Ok);
    rows.columnCount = 1;
    rows.columns[0] = ColumnBuffer{BT_LONGCHAR, sizeof(LongValue), nullptr, nullptr};
    ASSERT_EQ(rb_alloc_rows(&rows, 3), Status::Ok);
    rows.rowCount = 3;
    const char* texts[3] = {"first", "", "third value"};
    for (int r = 0; r < 3; ++r) {
        LongValue v{static_cast<uint32_t>(strlen(texts[r])), strdup(texts[r])};
        memcpy(rb_element(&rows.columns[0], r), &v, sizeof v);
        rows.columns[0].indicators[r] = 0;
    }
    FILE* data = dsc_TempFile();
    FILE* index = dsc_TempFile();
    ASSERT_TRUE(dsc_Rowset(0, data, index, &rows, 0, 0));
    ASSERT_TRUE(dsc_AppendRowset(data, index, &rows));
    int32_t count = 0;
    fseeko(data, 4, SEEK_SET);
    ASSERT_EQ(fread(&count, 4, 1, data), 1u);
    EXPECT_EQ(count, 6);
    RowBuffer back{};
    ASSERT_TRUE(dsc_Rowset(1, data, index, &back, 5, 0));
    ASSERT_EQ(back.rowCount, 1);
    LongValue v{};
    memcpy(&v, rb_element(&back.columns[0], 0), sizeof v);
    EXPECT_EQ(v.length, 11u);
    EXPECT_STREQ(static_cast<const char*>(v.data), "third value");
    rb_free(&back);
    rb_free(&rows);
    fclose(data);
    fclose(index);
}

TEST(DatasetCache, TempFilesArePrivateAndUnlinked) {
    FILE* f = dsc_TempFile();
    ASSERT_NE(f, nullptr);
    struct stat st {};
    ASSERT_EQ(fstat(fileno(f), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_nlink, 0u);
    fclose(f);
}

TEST(DatasetCache, FiveThousandRowsStayInMemoryOneMoreSpills) {
    struct Case {
        int64_t rows;
        int32_t state;
        int32_t resident;
    };
    for (Case c : {Case{5000, kDscNoFiles, 5000}, Case{5001, kDscOnDisk, 0}, Case{12345, kDscOnDisk, 0},
                   Case{0, kDscNoFiles, 0}}) {
        SCOPED_TRACE(c.rows);
        AgentOpTable t = FakeResult::Table(c.rows);
        DatasetCache cache;
        DSC_Init(&cache);
        RowBuffer resident{};
        int64_t total = -1;
        ASSERT_EQ(DSC_Fill(&cache, &t, 1, &resident, &total), Status::Ok);
        EXPECT_EQ(total, c.rows);
        EXPECT_EQ(cache.state, c.state);
        EXPECT_EQ(resident.rowCount, c.resident);
        if (c.state == kDscOnDisk) {
            // Any row comes back from the files in the window around it.
            int64_t start = -1;
            ASSERT_EQ(DSC_Position(&cache, c.rows - 3, 3, &start, &resident), Status::Ok);
            ASSERT_GE(c.rows - 3, start);
            EXPECT_EQ(IntAt(&resident, static_cast<int32_t>(c.rows - 3 - start)), c.rows - 2);
        }
        DSC_Close(&cache);
        EXPECT_EQ(cache.data, nullptr);
        rb_free(&resident);
    }
}

// A cache filled with the fake result's `n` rows.
void Fill(DatasetCache* cache, RowBuffer* rows, int64_t n) {
    AgentOpTable t = FakeResult::Table(n);
    DSC_Init(cache);
    int64_t total = 0;
    ASSERT_EQ(DSC_Fill(cache, &t, 1, rows, &total), Status::Ok);
}

TEST(DatasetCache, WindowsAreCentredOnTheRowsAsked) {
    DatasetCache cache;
    RowBuffer rows{};
    Fill(&cache, &rows, 20000);
    int64_t start = -1;
    ASSERT_EQ(DSC_Position(&cache, 10000, 100, &start, &rows), Status::Ok);
    EXPECT_EQ(start, 7550);
    EXPECT_EQ(rows.rowCount, 5000);
    EXPECT_EQ(IntAt(&rows, 0), 7551);
    // A hit reads nothing; a request near the start reads from row 0.
    ASSERT_EQ(DSC_Position(&cache, 9000, 10, &start, &rows), Status::Ok);
    EXPECT_EQ(start, 7550);
    ASSERT_EQ(DSC_Position(&cache, 0, 10, &start, &rows), Status::Ok);
    EXPECT_EQ(start, 0);
    // A range of 3000 rows grows the window to 6000.
    ASSERT_EQ(DSC_Position(&cache, 12000, 3000, &start, &rows), Status::Ok);
    EXPECT_EQ(cache.window, 6000);
    EXPECT_EQ(start, 10500);
    DSC_Close(&cache);
    rb_free(&rows);
}

// The snapshot's reads: a jump reads only the rows asked for, scrolling on
// from the resident rows (either way) reads a window ahead, and every range
// comes back with the result's own rows.
TEST(DatasetCache, RangesReadTheRowsetOnAJumpAndAWindowWhenScrolling) {
    DatasetCache cache;
    RowBuffer rows{};
    Fill(&cache, &rows, 20000);
    struct Step {
        int64_t first;
        int32_t count;
        int64_t start;  // resident rows afterwards
        int32_t resident;
    };
    int64_t start = -1;
    for (Step s : {Step{10000, 10, 10000, 10}, Step{10010, 10, 10010, 5000}, Step{10100, 10, 10010, 5000},
                   Step{10005, 10, 5015, 5000}, Step{19995, 5, 19995, 5}, Step{19990, 10, 15000, 5000},
                   Step{19999, 1, 15000, 5000}, Step{0, 3000, 0, 3000}, Step{3000, 3000, 3000, 6000},
                   Step{2, 3, 2, 3}, Step{0, 2, 0, 2}, Step{2, 1, 2, 6000}}) {
        SCOPED_TRACE(s.first);
        ASSERT_EQ(DSC_PositionRange(&cache, s.first, s.count, &start, &rows), Status::Ok);
        EXPECT_EQ(start, s.start);
        EXPECT_EQ(rows.rowCount, s.resident);
        for (int64_t row = s.first; row < s.first + s.count; ++row)
            ASSERT_EQ(IntAt(&rows, static_cast<int32_t>(row - start)), row + 1);
    }
    DSC_Close(&cache);
    rb_free(&rows);
}

// A keyset's seeks: a jump makes only the rowset's keys resident, and a key
// wanted elsewhere (a bookmark, a bulk operation) is read by itself without
// moving them; the key read alone is the one a window would hold, also
// after the cursor wrote it again.
TEST(DatasetCache, KeysetReadsTheRowsetOnAJumpAndAFarKeyAlone) {
    KeySet ks{};
    RowBuffer resident{};
    ks.keyRows = &resident;
    ks.statusCount = 20000;
    Fill(&ks.cache, ks.keyRows, ks.statusCount);
    ks.windowStart = -1;
    struct Step {
        int64_t rowset;  // the rowset fetched (10 rows), -1 none
        int64_t key;     // the key looked up then
        bool resident;   // found among the resident keys
        int32_t expect;  // its value; 0: no such key
    };
    for (Step s : {Step{10000, 10005, true, 10006}, Step{-1, 3, false, 4}, Step{-1, 19999, false, 20000},
                   Step{-1, 20000, false, 0}, Step{-1, -1, false, 0}, Step{10010, 10019, true, 10020},
                   Step{-1, 10000, false, 10001}, Step{500, 17000, false, 17001}}) {
        SCOPED_TRACE(s.key);
        if (s.rowset >= 0) {
            ASSERT_EQ(DSC_PositionRange(&ks.cache, s.rowset, 10, &ks.windowStart, ks.keyRows), Status::Ok);
        }
        const int64_t start = ks.windowStart;
        const int32_t held = ks.keyRows->rowCount;
        RowBuffer one{};
        RowBuffer* keys = nullptr;
        int32_t local = -1;
        const Status st = scs_p_KeyRow(&ks, s.key, &one, &keys, &local);
        if (s.expect == 0) {
            EXPECT_EQ(st, Status::General);
        } else {
            ASSERT_EQ(st, Status::Ok);
            EXPECT_EQ(keys == ks.keyRows, s.resident);
            EXPECT_EQ(IntAt(keys, local), s.expect);
        }
        // Looking a key up never moves the resident keys.
        EXPECT_EQ(ks.windowStart, start);
        EXPECT_EQ(ks.keyRows->rowCount, held);
        rb_free(&one);
    }
    EXPECT_LE(ks.keyRows->rowCount, 10);

    // A far key written again through the row read alone (as the cursor
    // follows its own key changes) is the key every later read finds.
    RowBuffer one{};
    RowBuffer* keys = nullptr;
    int32_t local = -1;
    ASSERT_EQ(scs_p_KeyRow(&ks, 3, &one, &keys, &local), Status::Ok);
    const int32_t moved = -4;
    memcpy(rb_element(&keys->columns[0], local), &moved, 4);
    ASSERT_EQ(DSC_Replace(&ks.cache, keys, local, 3), Status::Ok);
    rb_free(&one);
    ASSERT_EQ(scs_p_KeyRow(&ks, 3, &one, &keys, &local), Status::Ok);
    EXPECT_EQ(IntAt(keys, local), moved);
    rb_free(&one);
    ASSERT_EQ(DSC_PositionRange(&ks.cache, 0, 10, &ks.windowStart, ks.keyRows), Status::Ok);
    EXPECT_EQ(IntAt(ks.keyRows, 3), moved);
    EXPECT_EQ(IntAt(ks.keyRows, 4), 5);

    // Keys that never spilled are all resident: nothing past them exists.
    DSC_Close(&ks.cache);
    rb_free(ks.keyRows);
    ks.statusCount = 30;
    Fill(&ks.cache, ks.keyRows, ks.statusCount);
    ks.windowStart = 0;
    ASSERT_EQ(scs_p_KeyRow(&ks, 29, &one, &keys, &local), Status::Ok);
    EXPECT_EQ(keys, ks.keyRows);
    EXPECT_EQ(IntAt(keys, local), 30);
    EXPECT_EQ(scs_p_KeyRow(&ks, 30, &one, &keys, &local), Status::General);
    DSC_Close(&ks.cache);
    rb_free(ks.keyRows);
}

// A row written again is read back in place, by every later window that
// holds it, with its neighbours as they were.
TEST(DatasetCache, ReplacedRowComesBackInLaterWindows) {
    DatasetCache cache;
    RowBuffer rows{};
    Fill(&cache, &rows, 12000);
    int64_t start = -1;
    for (int64_t row : {int64_t{0}, int64_t{6000}, int64_t{11999}}) {
        ASSERT_EQ(DSC_Position(&cache, row, 1, &start, &rows), Status::Ok);
        const auto k = static_cast<int32_t>(row - start);
        const int32_t v = -static_cast<int32_t>(row) - 1;
        memcpy(rb_element(&rows.columns[0], k), &v, 4);
        ASSERT_EQ(DSC_Replace(&cache, &rows, k, row), Status::Ok);
    }
    for (int64_t first : {int64_t{0}, int64_t{5990}, int64_t{11990}}) {
        SCOPED_TRACE(first);
        start = -1;
        ASSERT_EQ(DSC_Position(&cache, first, 10, &start, &rows), Status::Ok);
        for (int64_t row = first; row < first + 10; ++row) {
            const int32_t want = row == 0 || row == 6000 || row == 11999 ? -static_cast<int32_t>(row) - 1
                                                                         : static_cast<int32_t>(row) + 1;
            EXPECT_EQ(IntAt(&rows, static_cast<int32_t>(row - start)), want) << row;
        }
    }
    EXPECT_EQ(DSC_Replace(&cache, &rows, 0, 12000), Status::General);
    DSC_Close(&cache);
    rb_free(&rows);
}

TEST(Snapshot, SequentialAndAbsoluteReads) {
    for (int64_t rows : {int64_t{25}, int64_t{6000}}) {
        SCOPED_TRACE(rows);
        AgentOpTable t = FakeResult::Table(rows);
        Snapshot* s = nullptr;
        ASSERT_EQ(SS_Alloc(&s), Status::Ok);
        int64_t count = 0;
        ASSERT_EQ(SS_GetRsltSet(s, &t, 1, &count), Status::Ok);
        EXPECT_EQ(count, rows);
        EXPECT_EQ(s->windowStart, rows > 5000 ? -1 : 0);
        RowBuffer* out = nullptr;
        // Absolute reads set the next sequential start.
        ASSERT_EQ(SS_RowsetGet(s, rows - 20, 10, &out), Status::Ok);
        EXPECT_EQ(out->rowCount, 10);
        EXPECT_EQ(IntAt(out, 0), rows - 19);
        int got[3];
        for (int& g : got) {
            ASSERT_EQ(SS_RowsetGet(s, -1, 10, &out), Status::Ok);
            g = out->rowCount;
        }
        // 20 rows from rows - 20: two full reads, then nothing and the end mark.
        EXPECT_EQ(got[0], 10);
        EXPECT_EQ(got[1], 10);
        EXPECT_EQ(got[2], 0);
        EXPECT_EQ(s->nextRow, -2);
        ASSERT_EQ(SS_RowsetGet(s, 0, 10, &out), Status::Ok);
        EXPECT_EQ(out->rowCount, 0);
        // Rowsets handed out are copies: freeing one leaves the snapshot whole.
        rb_delete(&out);
        SS_Close(s);
        ASSERT_EQ(SS_GetRsltSet(s, (t = FakeResult::Table(rows), &t), 1, &count), Status::Ok);
        ASSERT_EQ(SS_RowsetGet(s, -1, 0, &out), Status::Ok);
        EXPECT_EQ(s->nextRow, 0);
        ASSERT_EQ(SS_RowsetGet(s, -1, 30, &out), Status::Ok);
        EXPECT_EQ(out->rowCount, rows < 30 ? rows : 30);
        rb_delete(&out);
        SS_Free(&s);
        EXPECT_EQ(s, nullptr);
    }
}

}  // namespace
