// Get-info and set-option parts that need no virtual machine: the
// scalar-function index and masks, the composite-code layout, the type
// capability table, and the answers for handles that do not exist.
#include <gtest/gtest.h>
#include <sqlext.h>

#include <cstdlib>

#include "drv_jdbc/agent_conn.h"
#include "drv_jdbc/agent_info.h"
#include "drv_jdbc/jvm_env.h"
#include "util/handles.h"
#include "util/hash.h"

namespace {

class ScalarIndex : public testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(BuildScalarIndex(&index_), Status::Ok); }
    void TearDown() override { hash_free(index_); }
    HashTable* index_ = nullptr;
};

TEST_F(ScalarIndex, EveryNameMapsToItsRow) {
    // USERNAME stands in the table twice; both rows give the same bit.
    EXPECT_EQ(index_->entries, kScalarFnCount - 1);
    for (int i = 0; i < kScalarFnCount; ++i) {
        auto row = reinterpret_cast<intptr_t>(hash_get(index_, kScalarFnTable[i].name));
        ASSERT_GE(row, 1) << kScalarFnTable[i].name;
        EXPECT_EQ(kScalarFnTable[row - 1].bit, kScalarFnTable[i].bit) << kScalarFnTable[i].name;
        EXPECT_EQ(kScalarFnTable[row - 1].fnClass, kScalarFnTable[i].fnClass);
    }
}

TEST_F(ScalarIndex, MasksFromFunctionLists) {
    struct Case {
        const char* list;
        int32_t fnClass;
        uint32_t mask;
    } cases[] = {
        // A blank before a comma stays part of the name, which is then unknown.
        {"ABS, ACOS,FLOOR ,PI", 1, SQL_FN_NUM_ABS | SQL_FN_NUM_ACOS | SQL_FN_NUM_PI},
        {"  abs,\tMod", 1, SQL_FN_NUM_ABS | SQL_FN_NUM_MOD},
        // Names of another class add nothing.
        {"ABS,CONCAT,NOW", 2, SQL_FN_STR_CONCAT},
        {"ABS,CONCAT,NOW", 4, SQL_FN_TD_NOW},
        {"USER,DBNAME", 3, SQL_FN_SYS_USERNAME | SQL_FN_SYS_DBNAME},
        {"LOCATE_2", 2, SQL_FN_STR_LOCATE_2},
        {"", 1, 0},
        {",,", 1, 0},
        {"NOSUCH,AB", 1, 0},
        {"ABS,", 1, SQL_FN_NUM_ABS},
    };
    for (const Case& c : cases) EXPECT_EQ(scalarFnMask(index_, c.list, c.fnClass), c.mask) << c.list;
    EXPECT_EQ(scalarFnMask(nullptr, "ABS", 1), 0u);
    EXPECT_EQ(scalarFnMask(index_, nullptr, 1), 0u);
}

TEST(InfoCode, Layout) {
    constexpr uint32_t code = MakeInfoCode(2, kInfoKindInt, 4, SQL_SCROLL_OPTIONS);
    static_assert(code == 0x2204002C);
    EXPECT_EQ(InfoLevel(0x3203041A), 3u);
    EXPECT_EQ(InfoKind(0x2104002C), 1u);
    EXPECT_EQ(InfoClass(0x22010011), 1u);
    EXPECT_EQ(InfoNumber(0x2203006C), 0x6Cu);
    EXPECT_EQ(kInfoCapsMask, MakeInfoCode(2, 2, 1, 0x11));
}

TEST(TypeCapabilities, TableRows) {
    const TypeCapRow expected[] = {
        {1, 32767, 0x2A31FE}, {5, 0, 0x2821FE}, {4, 0, 0x2821FE},  {7, 0, 0x2821FE},      {8, 0, 0x2821FE},
        {10, 0, 0x282400},    {9, 0, 0x282200}, {11, 0, 0x282800}, {-2, 65533, 0x2A3000},
    };
    ASSERT_EQ(kTypeCapRows, 9);
    for (int i = 0; i < kTypeCapRows; ++i) {
        EXPECT_EQ(TypeCapTable[i].sqlType, expected[i].sqlType) << i;
        EXPECT_EQ(TypeCapTable[i].maxLength, expected[i].maxLength) << i;
        EXPECT_EQ(TypeCapTable[i].mask, expected[i].mask) << i;
    }
}

// The agent's tables without a virtual machine: a connection record that is
// registered but never used with Java.
class AgentTables : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(handle_table_init(&jvm_envTable, 0xDBCAAAA), Status::Ok);
        ASSERT_EQ(handle_table_init(&jvm_connTable, 0xDBCBBBB), Status::Ok);
        ASSERT_EQ(handle_table_init(&jvm_stmtTable, 0xDBCCCCC), Status::Ok);
        conn_ = new JdbcConn{};
        ASSERT_EQ(handle_insert(&jvm_connTable, &h_, conn_), Status::Ok);
        conn_->handle = h_;
    }
    void TearDown() override {
        handle_remove(&jvm_connTable, h_);
        delete conn_;
        handle_table_free(&jvm_stmtTable);
        handle_table_free(&jvm_connTable);
        handle_table_free(&jvm_envTable);
    }
    JdbcConn* conn_ = nullptr;
    HandleId h_ = 0;
};

TEST_F(AgentTables, GetOpTableRequests) {
    OpTableRequest req{1, 0, nullptr};
    ASSERT_EQ(DRV_GetOpTable(h_, &req), Status::Ok);
    EXPECT_EQ(req.rowCount, 9);
    EXPECT_EQ(req.rows, TypeCapTable);

    OpTableRequest other{2, 0, nullptr};
    EXPECT_EQ(DRV_GetOpTable(h_, &other), Status::NotCapable);
    EXPECT_EQ(other.rows, nullptr);
    EXPECT_EQ(DRV_GetOpTable(h_, nullptr), Status::BadArgument);
    EXPECT_EQ(DRV_GetOpTable(h_ + 1, &req), Status::BadArgument);
}

TEST_F(AgentTables, UnknownHandlesAndCodes) {
    int32_t value = 0;
    int16_t len = 0;
    // Each level looks in its own table: a connection handle is no environment or statement.
    EXPECT_EQ(DRV_GetInfo(h_, 0x11010000, &value, 4, &len), Status::BadArgument);
    EXPECT_EQ(DRV_GetInfo(h_, 0x32030001, &value, 4, &len), Status::BadArgument);
    EXPECT_EQ(DRV_GetInfo(h_ + 1, 0x2204002C, &value, 4, &len), Status::BadArgument);
    EXPECT_EQ(DRV_GetInfo(h_, 0x02040011, &value, 4, &len), Status::NotAnswered);  // level 0
    EXPECT_EQ(DRV_SetInfo(h_, 0x12030000, &value), Status::BadArgument);
    EXPECT_EQ(DRV_SetInfo(h_ + 1, 0x22030000, &value), Status::BadArgument);
    EXPECT_EQ(DRV_SetInfo(h_, 0x32030009, &value), Status::BadArgument);
}

}  // namespace
