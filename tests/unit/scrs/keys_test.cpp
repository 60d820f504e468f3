// Key SQL built from an analysed SELECT, key parameter rows and the
// key-column cache digest.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "scrs/sc_s.h"
#include "util/rowbuf.h"

namespace {

// Regenerated text spaces its tokens freely: compare with single blanks.
std::string Squash(const char* text) {
    // Leading blanks and runs of blanks collapse to one, a blank before a comma is dropped and
    // trailing blanks are trimmed, so "a  , b " becomes "a, b"; the blank after a comma is kept,
    // which the expected strings rely on.
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p == ' ' && (out.empty() || out.back() == ' ')) continue;
        if (*p == ',' && !out.empty() && out.back() == ' ') out.pop_back();
        out.push_back(*p);
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Builds a select-column key entry; each name part is truncated by snprintf to kNamePartSize, and
// the correlation defaults to empty.
TableDesc Key(const char* column, const char* table, const char* correlation = "", int16_t type = 4) {
    TableDesc d{};
    snprintf(d.names[kPartColumn], kNamePartSize, "%s", column);
    snprintf(d.names[kPartTable], kNamePartSize, "%s", table);
    snprintf(d.names[kPartCorrelation], kNamePartSize, "%s", correlation);
    d.sqlType = type;
    d.entryKind = kSelColumn;
    return d;
}

// Each test gets a fresh keyset over one table, attached to the scroll state together with a
// cursor, and identifiers are quoted with a double quote; TearDown resets the analysis before the
// keyset is freed.
struct KeyFixture : ::testing::Test {
    ScrollState ss{};
    ScrollCursor cursor;
    KeySet* ks = nullptr;
    AnalysedSQL a{};
    void SetUp() override {
        ASSERT_EQ(KS_Alloc(&ks), Status::Ok);
        ks->keyColumns = darr_new(sizeof(TableDesc));
        ks->tableCount = 1;
        ss.keySet = ks;
        ss.cursor = &cursor;
        ss.quoteChar = '"';
        SCR_Init(&a);
    }
    void TearDown() override {
        SCR_Reset(&a);
        darr_free(&ss.cursor->orderByItems, nullptr);
        KS_Free(&ks);
    }
    void AddKey(const TableDesc& d) { ASSERT_TRUE(darr_add(ks->keyColumns, &d)); }
    // The assertion returns only from this helper, so a failed analysis still lets the test body
    // run on.
    void Analyse(const char* sql) { ASSERT_EQ(SCR_AnalyseSQL(&a, sql, false, true), Status::Ok) << sql; }
    // What a re-analysis of the current text gives (the builders' next step).
    void Reanalyse() {
        std::string t = a.text;
        Analyse(t.c_str());
    }
};

// The order of steps matters: the cursor's ORDER BY items are collected first, KS_OrderBy appends
// the key, the text is analysed again, and only then does KS_SelectKeys swap the select list for
// the key.
TEST_F(KeyFixture, KeyStatementSelectsKeysInCursorThenKeyOrder) {
    AddKey(Key("\"ID\"", "\"T\""));
    Analyse("SELECT NAME FROM T ORDER BY NAME");
    ss.cursor->orderByItems = darr_new(sizeof(OrderByItem));
    ASSERT_EQ(SCR_OrderByItemsGet(&a, ss.cursor->orderByItems), Status::Ok);
    ASSERT_EQ(KS_OrderBy(&a, &ss), Status::Ok);
    Reanalyse();
    ASSERT_EQ(KS_SelectKeys(&a, ks), Status::Ok);
    EXPECT_EQ(Squash(a.text), "SELECT \"ID\" FROM T ORDER BY NAME, \"ID\"");
}

TEST_F(KeyFixture, OrderByLimitAndKeysAlreadyOrdered) {
    TableDesc id = Key("\"ID\"", "\"T\"");
    AddKey(id);
    Analyse("SELECT NAME FROM T ORDER BY NAME");
    ss.cursor->orderByItems = darr_new(sizeof(OrderByItem));
    ASSERT_EQ(SCR_OrderByItemsGet(&a, ss.cursor->orderByItems), Status::Ok);
    // With the limit at 1 and NAME already filling it, the key is not appended and the text stays
    // as it was.
    ss.maxOrderByColumns = 1;
    ASSERT_EQ(KS_OrderBy(&a, &ss), Status::Ok);
    EXPECT_EQ(Squash(a.text), "SELECT NAME FROM T ORDER BY NAME");
    // A key column that is an ORDER BY item is not repeated.
    ss.maxOrderByColumns = 0;
    // A key marked as an ORDER BY item is left out when the clause is extended.
    darr_item<TableDesc>(ks->keyColumns, 0)->orderByMark = 1;
    Analyse("SELECT ID FROM T ORDER BY ID");
    ASSERT_EQ(KS_OrderBy(&a, &ss), Status::Ok);
    EXPECT_EQ(Squash(a.text), "SELECT ID FROM T ORDER BY ID");
    // Without ORDER BY the clause is added.
    darr_item<TableDesc>(ks->keyColumns, 0)->orderByMark = 0;
    Analyse("SELECT ID FROM T");
    ASSERT_EQ(KS_OrderBy(&a, &ss), Status::Ok);
    EXPECT_EQ(Squash(a.text), "SELECT ID FROM T ORDER BY \"ID\"");
}

TEST_F(KeyFixture, KeyPredicateGroupsAndExistingCondition) {
    AddKey(Key("\"A\"", "\"T\""));
    AddKey(Key("\"B\"", "\"T\""));
    Analyse("SELECT * FROM T");
    // A count of 2 gives two OR-ed groups of equalities over every key column, wrapped in one pair
    // of parentheses; a count of 0 is refused.
    ASSERT_EQ(KS_KeysWhere(&a, ks, 2), Status::Ok);
    EXPECT_EQ(Squash(a.text), "SELECT * FROM T WHERE ( \"A\" = ? AND \"B\" = ? OR \"A\" = ? AND \"B\" = ? )");
    // The existing condition survives the added predicate, including the doubled quote inside its
    // literal.
    Analyse("SELECT * FROM T WHERE X > 'it''s'");
    ASSERT_EQ(KS_KeysWhere(&a, ks, 1), Status::Ok);
    EXPECT_NE(Squash(a.text).find("( \"A\" = ? AND \"B\" = ? )"), std::string::npos) << a.text;
    EXPECT_NE(strstr(a.text, "X > 'it''s'"), nullptr) << a.text;
    EXPECT_EQ(KS_KeysWhere(&a, ks, 0), Status::General);
}

TEST_F(KeyFixture, TwoTablesQualifyKeysOneTableDoesNot) {
    TableDesc a1 = Key("\"ID\"", "\"T\"", "\"X\"");
    TableDesc b1 = Key("\"ID\"", "\"U\"");
    snprintf(b1.names[kPartOwner], kNamePartSize, "%s", "\"APP\"");
    // With one table only the column name is used; with two, the correlation name qualifies it, or
    // the owner and table when there is no correlation. The caller frees each returned string.
    char* one = scs_p_QuoteIdent(1, &a1);
    char* twoA = scs_p_QuoteIdent(2, &a1);
    char* twoB = scs_p_QuoteIdent(2, &b1);
    EXPECT_STREQ(one, "\"ID\"");
    EXPECT_STREQ(twoA, "\"X\".\"ID\"");
    EXPECT_STREQ(twoB, "\"APP\".\"U\".\"ID\"");
    free(one);
    free(twoA);
    free(twoB);
}

TEST_F(KeyFixture, StatementTextIsNeverExpandedAsATemplate) {
    AddKey(Key("\"ID\"", "\"T\""));
    // Bytes that a template expander would take for argument codes.
    Analyse("SELECT NAME FROM T WHERE NAME = '$1 %s'");
    ASSERT_EQ(KS_SelectKeys(&a, ks), Status::Ok);
    EXPECT_NE(strstr(a.text, "'$1 %s'"), nullptr) << a.text;
}

// Two key rows holding 10, "ab" and 11, "cd", with the second row's text column NULL; the buffer
// is allocated here and released with rb_delete.
RowBuffer* KeyRows() {
    auto* b = static_cast<RowBuffer*>(calloc(1, sizeof(RowBuffer)));
    EXPECT_EQ(rb_init(b, 2), Status::Ok);
    b->columnCount = 2;
    b->columns[0] = ColumnBuffer{BT_LONG, 4, nullptr, nullptr};
    b->columns[1] = ColumnBuffer{BT_CHAR, 10, nullptr, nullptr};
    EXPECT_EQ(rb_alloc_rows(b, 2), Status::Ok);
    b->rowCount = 2;
    for (int r = 0; r < 2; ++r) {
        int32_t v = 10 + r;
        memcpy(rb_element(&b->columns[0], r), &v, 4);
        memcpy(rb_element(&b->columns[1], r), r == 0 ? "ab" : "cd", 2);
        b->columns[0].indicators[r] = 0;
        b->columns[1].indicators[r] = 0;
    }
    b->columns[1].indicators[1] = -1;
    return b;
}

TEST(KeyParams, GroupsRepeatTheLastKeyAndLengthsFollowTheOptions) {
    RowBuffer* keys = KeyRows();
    RowBuffer* out = nullptr;
    // Three groups over two rows give one output row of 3 × 2 = 6 columns, filled group by group,
    // with the width copied from the key column.
    ASSERT_EQ(KS_KeyParamRows(keys, 0, 3, 2, &out, false, false, false, nullptr, nullptr), Status::Ok);
    ASSERT_EQ(out->columnCount, 6);
    EXPECT_EQ(out->rowCount, 1);
    int32_t v = 0;
    memcpy(&v, rb_element(&out->columns[4], 0), 4);
    EXPECT_EQ(v, 11);  // the third group repeats the second row's key
    EXPECT_EQ(out->columns[5].indicators[0], -1);
    EXPECT_EQ(out->columns[1].width, 10u);
    rb_delete(&out);
    struct Case {
        bool terminator, exact;
        uint32_t width;
    };
    // The terminator option adds one byte to the copied width, and the exact option uses the
    // value's own length, so "ab" gives 2, or 3 with both options.
    for (Case c :
         {Case{false, false, 10}, Case{true, false, 11}, Case{false, true, 2}, Case{true, true, 3}}) {
        ASSERT_EQ(KS_KeyParamRows(keys, 0, 1, 1, &out, c.terminator, c.exact, false, nullptr, nullptr),
                  Status::Ok);
        EXPECT_EQ(out->columns[1].width, c.width);
        EXPECT_EQ(memcmp(rb_element(&out->columns[1], 0), "ab", 2), 0);
        rb_delete(&out);
    }
    int32_t nulls = 0;
    int16_t* flags = nullptr;
    // The call allocates flags and the caller frees it with free.
    ASSERT_EQ(KS_KeyParamRows(keys, 0, 2, 2, &out, false, false, true, &nulls, &flags), Status::Ok);
    EXPECT_EQ(nulls, 1);
    EXPECT_EQ(out->columnCount, 2);  // the column that is NULL in a row is left out
    free(flags);
    rb_delete(&out);
    // The same keys with the fourth argument above the third fail with General.
    EXPECT_EQ(KS_KeyParamRows(keys, 0, 1, 2, &out, false, false, false, nullptr, nullptr), Status::General);
    rb_delete(&keys);
}

}  // namespace
