// Row versions of dynamic cursors in the database table QRXRVC: a row's
// identity is the MD5 digest of its key values, its version the digest of
// its values. Every statement on the table runs on a private connection and
// statement of the cursor, so the cursor's own statements are never
// disturbed.
//
// HCONN and HCURS are the handles below written as hexadecimal text behind
// a prefix drawn once per process: two processes reuse the same small
// handle numbers, and without the prefix one process's open or free would
// delete the other's rows. Of a handle only its slot (the low half) is
// written: each column holds handles of one table, whose tag adds nothing.
// The columns therefore hold 16 characters.
#include "scrs/rvc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>

#include "agent_api/agent_codes.h"
#include "agent_api/agent_services.h"
#include "agent_api/errlist.h"
#include "scrs/cursor_internal.h"
#include "scrs/sc_s.h"
#include "util/coldesc.h"
#include "util/handles.h"
#include "util/log.h"
#include "util/md5.h"
#include "util/rowbuf.h"

struct RowVersionEntry {
    AgentHandle conn;   // the private connection below
    AgentHandle stmt;   // the private statement below
    AgentHandle hconn;  // the cursor's connection below
    AgentHandle hcurs;  // the cursor's statement below
    const AgentOpTable* ops;
    bool sendDescs;
    bool shapeChecked;  // the table's columns were found fit once
    // None of this cursor's versions is in the table (they were deleted and
    // none written since): the next open need not delete them again.
    bool cleared;
    RowVersionEntry* next;
};

namespace {

constexpr uint32_t kDigestWidth = 36;

RowVersionEntry* g_entries = nullptr;  // guarded by scs_ConnListLock()

uint32_t ProcessPrefix() {
    static const uint32_t prefix = [] {
        std::random_device rd;
        return static_cast<uint32_t>(rd());
    }();
    return prefix;
}

std::string HandleText(AgentHandle h) {
    char buf[20];
    snprintf(buf, sizeof buf, "%08X%08X", ProcessPrefix(), static_cast<uint32_t>(h));
    return buf;
}

std::string Scope(const RowVersionEntry* e) {
    return "HCONN = '" + HandleText(e->hconn) + "' AND HCURS = '" + HandleText(e->hcurs) + "'";
}

// A parameter buffer of `n` digest-text columns and one row.
Status DigestParams(int n, RowBuffer** out) {
    *out = static_cast<RowBuffer*>(calloc(1, sizeof(RowBuffer)));
    if (*out == nullptr) return Status::NoMemory;
    Status st = rb_init(*out, n);
    if (Failed(st)) return st;
    (*out)->columnCount = static_cast<uint16_t>(n);
    for (int c = 0; c < n; ++c) {
        (*out)->columns[c].bindType = BT_VARCHAR2;
        (*out)->columns[c].width = kDigestWidth;
    }
    st = rb_alloc_rows(*out, 1);
    if (Succeeded(st)) (*out)->rowCount = 1;
    return st;
}

void PutDigestText(RowBuffer* p, int c, const unsigned char digest[16]) {
    char text[33];
    (void)rvc_Hex(digest, 16, text, sizeof text, nullptr);
    uint8_t* e = rb_element(&p->columns[c], 0);
    const uint16_t n = 32;
    memcpy(e, &n, 2);
    memcpy(e + 2, text, 32);
    p->columns[c].indicators[0] = RB_IND_VALUE;
}

Status SendDescs(const RowVersionEntry* e, int n) {
    if (!e->sendDescs || e->ops->SetParamDescs == nullptr) return Status::Ok;
    ParamDesc d[2]{};
    for (int i = 0; i < n; ++i) d[i] = ParamDesc{1, 32, 32, 0, 1};
    return e->ops->SetParamDescs(e->stmt, static_cast<int16_t>(n), d);
}

// Runs the prepared statement with `params` (handed over).
Status Run(const RowVersionEntry* e, RowBuffer* params, int n) {
    Status st = e->ops->SetParams(e->stmt, params);
    if (Succeeded(st)) st = SendDescs(e, n);
    if (Succeeded(st)) st = e->ops->Execute(e->stmt);
    return st;
}

bool Listed(const RowVersionEntry* e) {
    for (const RowVersionEntry* p = g_entries; p != nullptr; p = p->next)
        if (p == e) return true;
    return false;
}

// The private statement's, then the private connection's diagnostics go
// behind the cursor statement's own.
void TransferErrors(const RowVersionEntry* e) {
    std::lock_guard<win::CriticalSection> g(scs_ConnListLock());
    if (!Listed(e)) return;
    auto* cursor = scs_p_Stmt(e->hcurs);
    auto* stmt = scs_p_Stmt(e->stmt);
    ErrList* connErrors = scs_p_ConnErrors(e->conn);
    if (cursor == nullptr || stmt == nullptr || connErrors == nullptr) return;
    for (ErrList* from : {&stmt->errors, connErrors}) {
        ErrRecord* rec = from->first;
        from->first = nullptr;
        while (rec != nullptr) {
            ErrRecord* next = rec->next;
            errAppend(&cursor->errors, rec);
            rec = next;
        }
    }
}

// The ROWVER text of the fetched row as 8-bit text, whether the layer below
// delivered it as UTF-8 or as UTF-16 (hexadecimal digits only, so each
// UTF-16 unit is one character).
Status StoredText(const RowBuffer* found, std::string* out) {
    uint8_t bytes[160];
    uint32_t len = sizeof bytes;
    Status st = rb_get_value_bytes(found, 0, 0, bytes, &len);
    if (Failed(st)) return st;
    const uint32_t bt = found->columns[0].bindType;
    const bool wide = bt == BT_WCHAR || bt == BT_WSTRING || bt == BT_LONGWCHAR || bt == BT_VARWCHAR4;
    out->clear();
    for (uint32_t i = 0; i < len; i += wide ? 2 : 1) out->push_back(static_cast<char>(bytes[i]));
    return Status::Ok;
}

}  // namespace

size_t rvc_Hex(const unsigned char* bytes, size_t n, char* out, size_t capacity, size_t* length) {
    static const char kDigits[] = "0123456789ABCDEF";
    if (capacity == 0) return 0;
    if (capacity < 2 * n + 1) n = capacity / 2 - (capacity % 2 == 0 ? 1 : 0);
    if (length != nullptr) *length = 2 * n;
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    out[2 * n] = '\0';
    return 2 * n;
}

Status rvc_Digest(const RowBuffer* rows, int32_t r, unsigned char digest[16]) {
    if (rows == nullptr || r < 0 || r >= rows->rowCount) return Status::General;
    Md5Context ctx;
    md5_init(&ctx);
    std::string value;
    for (int c = 0; c < rows->columnCount; ++c) {
        const ColumnBuffer& col = rows->columns[c];
        if (rb_is_long_type(col.bindType)) continue;
        // Each value enters with its indicator and its length, so that NULL,
        // an empty value and values that merely move between columns never
        // give the same digest.
        value.assign(col.width + 1, '\0');
        uint32_t length = 0;
        const int16_t indicator = col.indicators[r];
        if (indicator != RB_IND_NULL) {
            length = col.width;
            Status st = rb_get_value_bytes(rows, r, c, value.data(), &length);
            if (Failed(st)) return st;
            if (length > col.width) length = col.width;
        }
        md5_update(&ctx, &indicator, sizeof indicator);
        md5_update(&ctx, &length, sizeof length);
        md5_update(&ctx, value.data(), length);
    }
    md5_final(digest, &ctx);
    return Status::Ok;
}

Status rvc_Acquire(ScrollState* ss) {
    const AgentOpTable* ops = scs_p_BelowOps(ss);
    if (ops == nullptr || ops->Connect == nullptr || ops->AllocStmt == nullptr) return Status::NotAnswered;
    std::lock_guard<win::CriticalSection> g(scs_ConnListLock());
    AgentHandle env = 0;
    ConnectRequest* request = scs_p_ConnectRequest(ss->agentConn, &env);
    if (request == nullptr) return Status::General;
    auto* e = static_cast<RowVersionEntry*>(calloc(1, sizeof(RowVersionEntry)));
    if (e == nullptr) return Status::NoMemory;
    AgentHandle conn = 0, stmt = 0;
    Status st = ops->Connect(env, request, &conn);
    if (Succeeded(st)) {
        st = ops->AllocStmt(conn, &stmt);
        if (Failed(st)) (void)ops->Disconnect(conn);
    }
    if (Failed(st)) {
        free(e);
        return st;
    }
    e->conn = conn;
    e->stmt = stmt;
    e->hconn = ss->agentConn;
    e->hcurs = ss->agentStmt;
    e->ops = ops;
    e->sendDescs = ss->resendParamDescs != 0;
    RowVersionEntry** tail = &g_entries;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = e;
    ss->rowVersionEntry = e;
    return Status::Ok;
}

namespace {

Status DeleteAll(RowVersionEntry* e) {
    if (e->cleared) return Status::Ok;
    const std::string text = "DELETE FROM QRXRVC WHERE " + Scope(e);
    Status st = e->ops->Prepare(e->stmt, text.c_str());
    if (Succeeded(st)) st = e->ops->Execute(e->stmt);
    e->cleared = Succeeded(st);
    return st;
}

// What a failed statement left on the private statement and connection.
void DiscardErrors(const RowVersionEntry* e) {
    std::lock_guard<win::CriticalSection> g(scs_ConnListLock());
    if (auto* stmt = scs_p_Stmt(e->stmt)) errClear(&stmt->errors);
    if (ErrList* connErrors = scs_p_ConnErrors(e->conn)) errClear(connErrors);
}

}  // namespace

Status rvc_Clear(ScrollState* ss) {
    RowVersionEntry* e = ss->rowVersionEntry;
    if (e == nullptr) return Status::Ok;
    const Status st = DeleteAll(e);
    if (Failed(st)) DiscardErrors(e);
    return st;
}

Status rvc_Forget(ScrollState* ss, const RowBuffer* keys, int32_t k) {
    RowVersionEntry* e = ss->rowVersionEntry;
    if (e == nullptr || keys == nullptr) return Status::Ok;
    unsigned char digest[16];
    Status st = rvc_Digest(keys, k, digest);
    const std::string text = "DELETE FROM QRXRVC WHERE " + Scope(e) + " AND KEYVER = ?";
    if (Succeeded(st)) st = e->ops->Prepare(e->stmt, text.c_str());
    RowBuffer* p = nullptr;
    if (Succeeded(st)) st = DigestParams(1, &p);
    if (Succeeded(st)) {
        PutDigestText(p, 0, digest);
        st = Run(e, p, 1);
        p = nullptr;
    }
    rb_delete(&p);
    if (Failed(st)) DiscardErrors(e);
    return st;
}

namespace {

// ODBC's character SQL types: CHAR, VARCHAR, LONGVARCHAR and their wide forms.
bool IsCharacterType(int32_t t) {
    return t == 1 || t == 12 || t == -1 || t == -8 || t == -9 || t == -10;
}

// What keeps the described column `d` from holding `need` characters of
// hexadecimal text; empty when it can.
std::string Unfit(const ColumnDesc& d, const char* name, int32_t need) {
    if (!IsCharacterType(d.sqlType))
        return std::string("column ") + name + " does not hold character data (SQL type " +
               std::to_string(d.sqlType) + ")";
    if (d.columnSize > 0 && d.columnSize < need)
        return std::string("column ") + name + " holds " + std::to_string(d.columnSize) + " characters, " +
               std::to_string(need) + " are needed";
    return "";
}

// The table's columns, read once for each cursor that keeps versions: a
// table that cannot hold what is written there is reported at the open,
// naming the column at fault, instead of failing some later fetch. A
// missing table or column fails the statement itself; the database says
// which.
Status CheckShape(RowVersionEntry* e, std::string* problem) {
    if (e->shapeChecked) return Status::Ok;
    if (e->ops->DescribeCols == nullptr) return Status::Ok;
    Status st = e->ops->Prepare(e->stmt, "SELECT HCONN, HCURS, KEYVER, ROWVER FROM QRXRVC WHERE 1 = 0");
    int16_t n = 0;
    ColumnDesc* cols = nullptr;
    if (Succeeded(st)) st = e->ops->DescribeCols(e->stmt, &n, &cols);
    if (Failed(st)) {
        coldesc_free(cols, n);
        return st;
    }
    struct Wanted {
        const char* name;
        int32_t width;
    };
    // HCONN and HCURS hold the per-process prefix and the handle: 16 characters.
    const Wanted wanted[] = {{"HCONN", 16}, {"HCURS", 16}, {"KEYVER", 32}, {"ROWVER", 32}};
    for (int i = 0; i < 4 && problem->empty(); ++i)
        *problem = i < n ? Unfit(cols[i], wanted[i].name, wanted[i].width)
                         : std::string("column ") + wanted[i].name + " is not described";
    coldesc_free(cols, n);
    if (!problem->empty()) return Status::NoRvcTable;
    e->shapeChecked = true;
    return Status::Ok;
}

}  // namespace

Status rvc_Drop(ScrollState* ss) {
    RowVersionEntry* e = ss->rowVersionEntry;
    if (e == nullptr) return Status::Ok;
    std::string problem;
    Status st = CheckShape(e, &problem);
    if (Failed(st)) {
        if (problem.empty()) {
            TransferErrors(e);
            problem = "check that it exists with the columns HCONN, HCURS, KEYVER and ROWVER";
        }
        if (auto* cursor = scs_p_Stmt(e->hcurs)) {
            const std::string text = "The row-version table QRXRVC cannot be used: " + problem;
            errAppend(&cursor->errors, errNewMsg(text.c_str(), 0, "IM926"));
        }
        return st;
    }
    st = DeleteAll(e);
    if (Failed(st)) {
        TransferErrors(e);
        if (auto* cursor = scs_p_Stmt(e->hcurs)) errPostCode(&cursor->errors, Status::NoRvcTable);
    }
    return st;
}

Status rvc_Release(ScrollState* ss) {
    RowVersionEntry* e = ss->rowVersionEntry;
    ss->rowVersionEntry = nullptr;
    if (e == nullptr) return Status::Ok;
    {
        std::lock_guard<win::CriticalSection> g(scs_ConnListLock());
        for (RowVersionEntry** p = &g_entries; *p != nullptr; p = &(*p)->next) {
            if (*p == e) {
                *p = e->next;
                break;
            }
        }
    }
    if (e->ops->FreeStmt != nullptr) (void)e->ops->FreeStmt(e->stmt);
    if (e->ops->Disconnect != nullptr) (void)e->ops->Disconnect(e->conn);
    free(e);
    return Status::Ok;
}

Status rvc_Update(ScrollState* ss, const unsigned char (*keys)[16], const unsigned char (*rows)[16],
                  int16_t* statuses, int32_t n) {
    RowVersionEntry* e = ss->rowVersionEntry;
    if (e == nullptr) return Status::General;
    const std::string text = "UPDATE QRXRVC SET ROWVER = ? WHERE " + Scope(e) + " AND KEYVER = ?";
    Status st = e->ops->Prepare(e->stmt, text.c_str());
    if (Failed(st)) return st;
    for (int32_t k = 0; k < n; ++k) {
        if (statuses[k] != 2) continue;
        RowBuffer* p = nullptr;
        st = DigestParams(2, &p);
        if (Succeeded(st)) {
            PutDigestText(p, 0, rows[k]);
            PutDigestText(p, 1, keys[k]);
            st = Run(e, p, 2);
            p = nullptr;
        }
        rb_delete(&p);
        int32_t affected = 0;
        int16_t used = 0;
        if (Succeeded(st) && e->ops->GetInfo != nullptr)
            st = e->ops->GetInfo(e->stmt, kInfoRowCount, &affected, sizeof affected, &used);
        if (Failed(st) || affected <= 0) statuses[k] = 5;
    }
    return st;
}

Status rvc_Check(ScrollState* ss, const RowBuffer* keys, const RowBuffer* rows, int16_t* statuses) {
    RowVersionEntry* e = ss->rowVersionEntry;
    if (e == nullptr || rows == nullptr || keys == nullptr) return Status::Ok;
    const int32_t n = rows->rowCount;
    if (n <= 0) return Status::Ok;
    if (keys->rowCount < n) return Status::General;
    auto* keyDigests = static_cast<unsigned char(*)[16]>(calloc(static_cast<size_t>(n), 16));
    auto* rowDigests = static_cast<unsigned char(*)[16]>(calloc(static_cast<size_t>(n), 16));
    Status st = keyDigests != nullptr && rowDigests != nullptr ? Status::Ok : Status::NoMemory;
    int32_t changed = 0, added = 0;
    if (Succeeded(st)) {
        const std::string text = "SELECT ROWVER FROM QRXRVC WHERE " + Scope(e) + " AND KEYVER = ?";
        st = e->ops->Prepare(e->stmt, text.c_str());
    }
    for (int32_t k = 0; k < n && Succeeded(st); ++k) {
        st = rvc_Digest(keys, k, keyDigests[k]);
        if (Succeeded(st)) st = rvc_Digest(rows, k, rowDigests[k]);
        RowBuffer* p = nullptr;
        if (Succeeded(st)) st = DigestParams(1, &p);
        if (Succeeded(st)) {
            PutDigestText(p, 0, keyDigests[k]);
            st = Run(e, p, 1);
            p = nullptr;
        }
        rb_delete(&p);
        RowBuffer found{};
        if (Succeeded(st)) st = e->ops->Fetch(e->stmt, 2, &found);
        if (e->ops->CloseCursor != nullptr) (void)e->ops->CloseCursor(e->stmt);
        if (Succeeded(st)) {
            if (found.rowCount > 1) {
                st = Status::General;
            } else if (found.rowCount == 1) {
                char digest[33];
                (void)rvc_Hex(rowDigests[k], 16, digest, sizeof digest, nullptr);
                std::string stored;
                st = StoredText(&found, &stored);
                const bool same =
                    Succeeded(st) && stored.size() >= 32 && memcmp(stored.data(), digest, 32) == 0;
                statuses[k] = same ? 0 : 2;
                if (!same) ++changed;
            } else {
                statuses[k] = 4;
                ++added;
            }
        }
        rb_free(&found);
    }
    if (Succeeded(st) && changed > 0) st = rvc_Update(ss, keyDigests, rowDigests, statuses, n);
    if (Succeeded(st) && added > 0) {
        // The columns are named: a table made with them in another order
        // must not get the digests in the wrong places.
        const std::string text = "INSERT INTO QRXRVC (HCONN, HCURS, KEYVER, ROWVER) VALUES ( '" +
                                 HandleText(e->hconn) + "', '" + HandleText(e->hcurs) + "', ?, ?)";
        e->cleared = false;
        st = e->ops->Prepare(e->stmt, text.c_str());
        for (int32_t k = 0; k < n && Succeeded(st); ++k) {
            if (statuses[k] != 4) continue;
            statuses[k] = 5;
            RowBuffer* p = nullptr;
            st = DigestParams(2, &p);
            if (Succeeded(st)) {
                PutDigestText(p, 0, keyDigests[k]);
                PutDigestText(p, 1, rowDigests[k]);
                st = Run(e, p, 2);
                p = nullptr;
            }
            rb_delete(&p);
            if (Succeeded(st)) statuses[k] = 0;
        }
    }
    free(keyDigests);
    free(rowDigests);
    if (Failed(st)) TransferErrors(e);
    return st;
}
