#include "odbc/diag.h"

#include <gtest/gtest.h>

#include <cstring>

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

}  // namespace
