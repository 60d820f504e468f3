// Values supplied at execution in positioned writes, through the Driver
// Manager against Derby: SQLSetPos UPDATE, SQLBulkOperations ADD and
// UPDATE_BY_BOOKMARK return SQL_NEED_DATA, SQLParamData names each bound
// buffer in turn, and the bytes of every SQLPutData piece, text and binary,
// are what the database gets.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fixtures/derby_place.h"
#include "fixtures/odbc_session.h"

namespace {

using fixture::Diag;
using fixture::P;

// Rows per fetch; every bound array has this many entries, and row number n in SQLSetPos is index
// n-1 in them.
constexpr int kRowset = 2;

// Each test gets a fresh place and table D with rows 1 to 3, and a locking keyset-driven cursor
// with variable bookmarks whose first rowset holds rows 1 and 2.
class SetPosDataAtExec : public ::testing::TestWithParam<fixture::Place> {
  protected:
    fixture::DerbyPlace* place = nullptr;
    fixture::Session* db = nullptr;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLBIGINT marks[kRowset] = {};
    SQLLEN markInd[kRowset] = {};
    SQLINTEGER ids[kRowset] = {};
    SQLLEN idInd[kRowset] = {};
    // 41 bytes hold the 40 characters of TXT plus the terminating null.
    char txt[kRowset][41] = {};
    SQLLEN txtLen[kRowset] = {};
    // 16 bytes match the width of BIN, so a whole value always fits.
    unsigned char bin[kRowset][16] = {};
    SQLLEN binLen[kRowset] = {};
    // Filled through SQL_ATTR_ROW_STATUS_PTR by fetches and positioned writes; tests read it after
    // SQLSetPos.
    SQLUSMALLINT status[kRowset] = {};

    void SetUp() override {
        place = new fixture::DerbyPlace(GetParam());
        ASSERT_TRUE(place->up()) << "Derby network server did not start";
        db = new fixture::Session;
        ASSERT_TRUE(SQL_SUCCEEDED(db->Connect(place->Connect()))) << Diag(SQL_HANDLE_DBC, db->dbc);
        std::string state;
        ASSERT_TRUE(SQL_SUCCEEDED(db->Exec(
            "CREATE TABLE D (ID INTEGER NOT NULL PRIMARY KEY, TXT VARCHAR(40), BIN VARCHAR(16) FOR BIT DATA)",
            &state)))
            << state;
        ASSERT_TRUE(SQL_SUCCEEDED(
            db->Exec("INSERT INTO D VALUES (1, 'a', X'01'), (2, 'b', X'02'), (3, 'c', X'03')")));
        SQLAllocHandle(SQL_HANDLE_STMT, db->dbc, &stmt);
        // These attributes are set before SQLExecDirect because they shape the cursor it opens: a
        // locking keyset cursor allows positioned updates, and bookmarks allow the by-bookmark
        // bulk writes.
        SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, P(SQL_CONCUR_LOCK), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, P(SQL_CURSOR_KEYSET_DRIVEN), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, P(SQL_UB_VARIABLE), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(kRowset), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0);
        ASSERT_TRUE(
            SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT ID, TXT, BIN FROM D ORDER BY ID", SQL_NTS)))
            << Diag(SQL_HANDLE_STMT, stmt);
        // Column 0 is the bookmark column; its values are what SQL_UPDATE_BY_BOOKMARK and
        // SQL_DELETE_BY_BOOKMARK use to find rows.
        SQLBindCol(stmt, 0, SQL_C_VARBOOKMARK, marks, sizeof marks[0], markInd);
        SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, idInd);
        SQLBindCol(stmt, 2, SQL_C_CHAR, txt, sizeof txt[0], txtLen);
        SQLBindCol(stmt, 3, SQL_C_BINARY, bin, sizeof bin[0], binLen);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0))) << Diag(SQL_HANDLE_STMT, stmt);
        // Confirms index 1 holds ID 2, which the tests' expected tables rely on.
        ASSERT_EQ(ids[1], 2);
    }
    void TearDown() override {
        // The statement goes before the session and place that it depends on.
        if (stmt) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        delete db;
        delete place;
    }

    // The pieces to send for each bound buffer SQLParamData names; answers
    // SQL_NEED_DATA until the operation runs, and records the order asked.
    SQLRETURN Supply(SQLRETURN rc, const std::map<void*, std::vector<std::string>>& pieces,
                     std::vector<void*>* asked) {
        // When the operation returned anything but SQL_NEED_DATA, the loop never runs and that
        // code is returned as it is.
        while (rc == SQL_NEED_DATA) {
            SQLPOINTER token = nullptr;
            // The token is the address of the bound buffer for one row's column: with the
            // column-wise stride of sizeof txt[0], row k's text token is txt[k].
            rc = SQLParamData(stmt, &token);
            // Once every value is supplied, this call runs the write and returns its result, which
            // ends the loop.
            if (rc != SQL_NEED_DATA) break;
            asked->push_back(token);
            const auto it = pieces.find(token);
            if (it == pieces.end()) {
                ADD_FAILURE() << "asked for an unexpected buffer";
                // No piece is sent for an unknown buffer; the next SQLParamData call decides what
                // happens.
                continue;
            }
            for (const std::string& p : it->second) {
                // The piece "NULL" sends SQL_NULL_DATA instead of text, and an empty piece sends
                // zero bytes.
                const SQLRETURN put = p == "NULL" ? SQLPutData(stmt, nullptr, SQL_NULL_DATA)
                                                  : SQLPutData(stmt, (SQLPOINTER)p.data(), (SQLLEN)p.size());
                EXPECT_EQ(put, SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
            }
        }
        return rc;
    }

    // "ID:TXT:hex(BIN)" of every row, in key order.
    std::string Table() {
        // A separate handle on the same connection, so the cursor under test keeps its position.
        SQLHSTMT s = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, db->dbc, &s);
        EXPECT_TRUE(
            SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)"SELECT ID, TXT, BIN FROM D ORDER BY ID", SQL_NTS)));
        std::string out;
        SQLINTEGER id = 0;
        char t[41] = "";
        unsigned char b[16] = {};
        SQLLEN tInd = 0, bInd = 0;
        // No indicator is needed because ID is NOT NULL.
        SQLBindCol(s, 1, SQL_C_SLONG, &id, 0, nullptr);
        SQLBindCol(s, 2, SQL_C_CHAR, t, sizeof t, &tInd);
        SQLBindCol(s, 3, SQL_C_BINARY, b, sizeof b, &bInd);
        while (SQL_SUCCEEDED(SQLFetch(s))) {
            if (!out.empty()) out += " ";
            out += std::to_string(id) + ":" + (tInd == SQL_NULL_DATA ? "NULL" : t) + ":";
            static const char* hex = "0123456789ABCDEF";
            // bInd is the byte count, so for a NULL BIN (SQL_NULL_DATA) nothing follows the colon;
            // byte 0xFF gives "FF" and 0x02 gives "02".
            for (SQLLEN i = 0; i < bInd; ++i) out += std::string{hex[b[i] >> 4], hex[b[i] & 15]};
        }
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        return out;
    }
};

// The length is given explicitly so the embedded zero bytes stay in the strings.
const std::string kBytes1("\x00\x01\x02", 3);
const std::string kBytes2("\xFF\x00", 2);

TEST_P(SetPosDataAtExec, SetPosUpdateCollectsEveryPiece) {
    // Row 2's TXT and BIN are sent at execution, while its ID still comes from ids[1].
    txtLen[1] = SQL_LEN_DATA_AT_EXEC(0);
    binLen[1] = SQL_DATA_AT_EXEC;
    std::vector<void*> asked;
    const SQLRETURN rc = Supply(SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE),
                                {{txt[1], {"abc", "defg", "h"}}, {bin[1], {kBytes1, kBytes2}}}, &asked);
    ASSERT_EQ(rc, SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    // Buffers are asked for in column order, TXT before BIN.
    EXPECT_EQ(asked, (std::vector<void*>{txt[1], bin[1]}));
    EXPECT_EQ(status[1], SQL_ROW_UPDATED);
    EXPECT_EQ(Table(), "1:a:01 2:abcdefgh:000102FF00 3:c:03");
    // The statement is usable again: a plain update needs no data.
    snprintf(txt[0], sizeof txt[0], "plain");
    txtLen[0] = SQL_NTS;
    EXPECT_EQ(SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(Table(), "1:plain:01 2:abcdefgh:000102FF00 3:c:03");
}

// While the statement collects values at execution, its bound columns hold
// what it collects: another statement sharing its explicitly allocated ARD
// may not bind or unbind them (HY010) until the exchange ends, and the
// update stores every piece it was sent. The parameters of an APD the two
// share are no part of that exchange: they may be bound and reset meanwhile.
TEST_P(SetPosDataAtExec, ASharedArdKeepsItsBindingsThroughTheExchange) {
    // Explicitly allocated descriptors, so the two statements can share one.
    SQLHDESC ard = SQL_NULL_HDESC, apd = SQL_NULL_HDESC;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, db->dbc, &ard), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, db->dbc, &apd), SQL_SUCCESS);
    SQLHSTMT other = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, db->dbc, &other);
    for (SQLHSTMT h : {stmt, other}) {
        ASSERT_EQ(SQLSetStmtAttr(h, SQL_ATTR_APP_ROW_DESC, ard, 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(h, SQL_ATTR_APP_PARAM_DESC, apd, 0), SQL_SUCCESS);
    }
    // These bindings go into the shared ARD; bookmark and BIN stay unbound there, so the update
    // leaves BIN unchanged.
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, idInd), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, txt, sizeof txt[0], txtLen), SQL_SUCCESS);
    // The row array size lives in the ARD, so it is set again after the switch.
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(kRowset), 0), SQL_SUCCESS);
    // Fetches again so the new ARD's buffers hold rows 1 and 2.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0))) << Diag(SQL_HANDLE_STMT, stmt);
    txtLen[1] = SQL_LEN_DATA_AT_EXEC(0);
    ASSERT_EQ(SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA)
        << Diag(SQL_HANDLE_STMT, stmt);
    SQLPOINTER token = nullptr;
    // From here until the final SQLParamData, the exchange is in progress.
    ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA);
    ASSERT_EQ(SQLPutData(stmt, (SQLPOINTER) "abc", 3), SQL_SUCCESS);
    char elsewhere[41] = "";
    SQLLEN len = 0;
    EXPECT_EQ(SQLBindCol(other, 2, SQL_C_CHAR, elsewhere, sizeof elsewhere, &len), SQL_ERROR);
    EXPECT_EQ(Diag(SQL_HANDLE_STMT, other).substr(0, 5), "HY010");
    EXPECT_EQ(SQLFreeStmt(other, SQL_UNBIND), SQL_ERROR);
    EXPECT_EQ(Diag(SQL_HANDLE_STMT, other).substr(0, 5), "HY010");
    SQLINTEGER key = 3;
    EXPECT_EQ(SQLBindParameter(other, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, nullptr),
              SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, other);
    EXPECT_EQ(SQLFreeStmt(other, SQL_RESET_PARAMS), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, other);
    // This second piece comes after the other statement's calls and still joins the first, giving
    // "abcdef".
    ASSERT_EQ(SQLPutData(stmt, (SQLPOINTER) "def", 3), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLParamData(stmt, &token), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(Table(), "1:a:01 2:abcdef:02 3:c:03");
    // The other statement is freed before the descriptors it uses.
    SQLFreeHandle(SQL_HANDLE_STMT, other);
    SQLFreeHandle(SQL_HANDLE_DESC, ard);
    SQLFreeHandle(SQL_HANDLE_DESC, apd);
}

TEST_P(SetPosDataAtExec, BulkAddAsksRowByRow) {
    ids[0] = 10;
    ids[1] = 11;
    idInd[0] = idInd[1] = 0;
    // Both rows' TXT arrive at execution; IDs come from the buffers.
    txtLen[0] = txtLen[1] = SQL_DATA_AT_EXEC;
    bin[0][0] = 0xAB;
    binLen[0] = 1;
    // Row 2's BIN is at execution, with 5 as its length; row 1's BIN is the single byte AB from
    // the buffer.
    binLen[1] = SQL_LEN_DATA_AT_EXEC(5);
    std::vector<void*> asked;
    const SQLRETURN rc =
        Supply(SQLBulkOperations(stmt, SQL_ADD),
               {{txt[0], {"te", "n"}}, {txt[1], {"ele", "ven"}}, {bin[1], {kBytes2, kBytes1}}}, &asked);
    ASSERT_EQ(rc, SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    // Values are asked for row by row; row 1's BIN is in its buffer, so it is not asked.
    EXPECT_EQ(asked, (std::vector<void*>{txt[0], txt[1], bin[1]}));
    // Row 11: "ele"+"ven" is "eleven", and FF00 then 000102 is FF00000102.
    EXPECT_EQ(Table(), "1:a:01 2:b:02 3:c:03 10:ten:AB 11:eleven:FF00000102");
}

// After a bulk ADD the rowset's position is unknown, whether the added
// values came with the call or at execution: the bookmarks still in the
// buffer name the rows the last fetch showed, and a bulk write by them must
// wait for the next fetch instead of overwriting or deleting those rows.
TEST_P(SetPosDataAtExec, BookmarksWaitForAFetchAfterABulkAdd) {
    SQLINTEGER next = 10;
    std::string expected = "1:a:01 2:b:02 3:c:03";
    // Four rounds, each adding two new rows; next runs from 10 to 17 across them.
    for (const bool atExec : {false, true}) {
        for (const int write : {SQL_UPDATE_BY_BOOKMARK, SQL_DELETE_BY_BOOKMARK}) {
            SCOPED_TRACE(std::string(atExec ? "at execution, " : "in the buffers, ") +
                         (write == SQL_UPDATE_BY_BOOKMARK ? "update" : "delete"));
            // Each round refetches the first rowset so the bookmark buffer names rows 1 and 2
            // again.
            ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0)))
                << Diag(SQL_HANDLE_STMT, stmt);
            ASSERT_EQ(ids[0], 1);
            for (int k = 0; k < kRowset; ++k) {
                ids[k] = next++;
                idInd[k] = 0;
                // Writes the text into the buffers; in the at-execution rounds the same text
                // arrives through Supply instead.
                snprintf(txt[k], sizeof txt[k], "n%d", static_cast<int>(ids[k]));
                txtLen[k] = atExec ? SQL_DATA_AT_EXEC : SQL_NTS;
                bin[k][0] = 0xEE;
                binLen[k] = 1;
                // In the first round this appends " 10:n10:EE 11:n11:EE".
                expected += " " + std::to_string(ids[k]) + ":n" + std::to_string(ids[k]) + ":EE";
            }
            std::vector<void*> asked;
            const SQLRETURN added = Supply(
                SQLBulkOperations(stmt, SQL_ADD),
                {{txt[0], {"n" + std::to_string(ids[0])}}, {txt[1], {"n" + std::to_string(ids[1])}}}, &asked);
            ASSERT_EQ(added, SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
            // Without data at execution SQLBulkOperations succeeds at once, so Supply's loop never
            // runs.
            EXPECT_EQ(asked.size(), atExec ? 2U : 0U);
            ASSERT_EQ(Table(), expected);
            // Makes the bookmark write need no data, so its failure comes straight from the call.
            txtLen[0] = txtLen[1] = SQL_NTS;
            EXPECT_EQ(SQLBulkOperations(stmt, static_cast<SQLSMALLINT>(write)), SQL_ERROR);
            // Neither the rows named by the stale bookmarks nor the added rows change.
            EXPECT_EQ(Table(), expected);
        }
    }
}

TEST_P(SetPosDataAtExec, BulkUpdateByBookmarkTakesTextAndNull) {
    // Row 1's TXT and BIN and row 2's TXT are supplied at execution; the bookmarks from SetUp's
    // fetch name rows 1 and 2.
    txtLen[0] = SQL_DATA_AT_EXEC;
    txtLen[1] = SQL_DATA_AT_EXEC;
    binLen[0] = SQL_DATA_AT_EXEC;
    binLen[1] = 1;
    bin[1][0] = 0x22;
    std::vector<void*> asked;
    const SQLRETURN rc =
        Supply(SQLBulkOperations(stmt, SQL_UPDATE_BY_BOOKMARK),
               {{txt[0], {"one", "", "!"}}, {bin[0], {kBytes1}}, {txt[1], {"NULL"}}}, &asked);
    ASSERT_EQ(rc, SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(asked, (std::vector<void*>{txt[0], bin[0], txt[1]}));
    // Row 2's BIN comes from its buffer as the byte 22.
    EXPECT_EQ(Table(), "1:one!:000102 2:NULL:22 3:c:03");
    // A second SQLParamData after the write is out of sequence.
    SQLPOINTER token = nullptr;
    EXPECT_EQ(SQLParamData(stmt, &token), SQL_ERROR);
}

// Runs every test once for each entry in fixture::kPlaces, naming each run with
// fixture::PlaceName.
INSTANTIATE_TEST_SUITE_P(Places, SetPosDataAtExec, ::testing::ValuesIn(fixture::kPlaces), fixture::PlaceName);

}  // namespace
