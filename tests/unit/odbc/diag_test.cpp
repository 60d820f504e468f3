#include "odbc/diag.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "util/errtable.h"

namespace {

TEST(SqlState3, Odbc2StatesReadInOdbc3Form) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"S1000", "HY000"},
        {"S1010", "HY010"},
        {"S1002", "07009"},
        {"S1093", "07009"},
        {"S0002", "42S02"},
        {"01S03", "01001"},
        {"22005", "22018"},
        {"22008", "22007"},
        {"37000", "42000"},
        {"70100", "HY018"},
        {"07001", "07002"},
        // Conditions ODBC 3 still names the same way.
        {"22003", "22003"},
        {"24000", "24000"},
        {"42X05", "42X05"},
        {"01004", "01004"},
    };
    for (const auto& c : cases) {
        char state[6];
        memcpy(state, c.in, 6);
        MapSqlState3(state);
        EXPECT_STREQ(state, c.out) << c.in;
    }
}

// Every state of the error table reads, in ODBC 3 form, as a state ODBC 3
// defines: no S0 or S1 class, no HY subclass ODBC 3 lacks (HY094, HYDE0).
TEST(SqlState3, EveryErrorRowHasAnOdbc3State) {
    const std::string kHy[] = {"000", "001", "003", "004", "007", "008", "009", "010", "011", "012", "013",
                               "014", "015", "016", "017", "018", "019", "020", "021", "024", "090", "091",
                               "092", "095", "096", "097", "098", "099", "100", "101", "103", "104", "105",
                               "106", "107", "108", "109", "110", "111", "C00", "T00", "T01"};
    for (int code = 1; code <= kErrorTableLast; ++code) {
        const ErrorRow* row = error_row(code);
        if (row == nullptr || row->state[0] == '\0') continue;
        char state[6];
        memcpy(state, row->state, 6);
        MapSqlState3(state);
        const std::string s = state;
        EXPECT_NE(s.substr(0, 2), "S0") << code << " " << row->state;
        EXPECT_NE(s.substr(0, 2), "S1") << code << " " << row->state;
        if (s.substr(0, 2) == "HY") {
            EXPECT_NE(std::find(std::begin(kHy), std::end(kHy), s.substr(2)), std::end(kHy))
                << code << " " << row->state << " -> " << s;
        }
    }
    char scale[6] = "S1094";
    MapSqlState3(scale);
    EXPECT_STREQ(scale, "HY104");
}

// Record numbers are looked up through an index kept beside the list: after
// every kind of change, each number must still name the message the list
// holds at that place, and the count must be the list's length.
TEST(DiagQueue, RecordNumbersFollowEveryChange) {
    RecordHead h{};
    auto texts = [&] {
        std::vector<std::string> list;
        for (const DiagMessage* m = h.messages; m != nullptr; m = m->next) list.emplace_back(m->text);
        return list;
    };
    auto expectInStep = [&](const char* step) {
        const std::vector<std::string> list = texts();
        ASSERT_EQ(MessageCount(&h), static_cast<int>(list.size())) << step;
        EXPECT_EQ(DiagRecordCount(&h), list.empty() ? 1 : static_cast<int>(list.size())) << step;
        for (size_t i = 0; i < list.size(); ++i) {
            const DiagMessage* m = GetNthMessage(&h, static_cast<int>(i) + 1, nullptr);
            ASSERT_NE(m, nullptr) << step << " record " << i + 1;
            EXPECT_EQ(m->text, list[i]) << step << " record " << i + 1;
        }
        EXPECT_EQ(GetNthMessage(&h, static_cast<int>(list.size()) + 1, nullptr), nullptr) << step;
        EXPECT_EQ(GetNthMessage(&h, 0, nullptr), nullptr) << step;
    };
    auto push = [&](std::initializer_list<const char*> ts) {
        for (const char* t : ts) PushMessage(&h, t, 0);
    };

    push({"a", "b", "c", "d"});
    expectInStep("pushed");
    free(PopMessage(&h, nullptr));
    expectInStep("popped");
    push({"e"});
    expectInStep("pushed after a pop");
    DiagMessage* rest = DetachMessagesAfter(&h, 2);
    ASSERT_EQ(MessageCount(rest), 2);
    expectInStep("detached after 2");
    EXPECT_EQ(DetachMessagesAfter(&h, 5), nullptr);
    // Rows out of order, then sorted: records tied to no row first, the order
    // within a row kept.
    AppendMessagesForRow(&h, &rest, 1, 3);
    AppendMessagesForRow(&h, &rest, -1, 1);
    ASSERT_EQ(rest, nullptr);
    push({"f"});
    expectInStep("appended for rows");
    SortMessagesByRow(&h);
    EXPECT_EQ(texts(), (std::vector<std::string>{"b", "c", "f", "e", "d"}));
    expectInStep("sorted");
    DiagMessage* all = DetachMessagesAfter(&h, 0);
    expectInStep("all detached");
    AppendMessages(&h, all);
    expectInStep("appended back");
    ClearMessages(&h);
    expectInStep("cleared");
    push({"g"});
    expectInStep("pushed after clearing");
    DropMessages(&h);
}

}  // namespace
