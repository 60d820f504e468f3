// XA through Derby's XA data source behind the stand-in DB2XADataSource:
// the seven verbs, identifiers read back by recover, XA codes passed through
// and identifiers with bad lengths refused before Java sees them.
#include "drv_jdbc/jdbc_xa.h"
#include "jbridge_support.h"

using namespace jbtest;

namespace {

// These are the standard XA flag and error values. The tests pass them straight to the verbs and
// compare them with the verbs' results.
constexpr long TMNOFLAGS = 0;
constexpr long TMSUCCESS = 0x04000000;
constexpr long TMSTARTRSCAN = 0x01000000;
constexpr long TMENDRSCAN = 0x00800000;
constexpr int XAER_NOTA = -4;

// Packs gtrid and then bqual back to back into data, with the two lengths marking where each part
// ends. The caller keeps their sum within data, which is 128 bytes in the standard XID.
XID MakeXid(int format, const std::string& gtrid, const std::string& bqual) {
    XID x{};
    x.formatID = format;
    x.gtrid_length = static_cast<int32_t>(gtrid.size());
    x.bqual_length = static_cast<int32_t>(bqual.size());
    memcpy(x.data, gtrid.data(), gtrid.size());
    memcpy(x.data + gtrid.size(), bqual.data(), bqual.size());
    return x;
}

// Each test gets a fresh directory, environment and embedded database "xadb" holding an empty
// table X. Statements run on conn_ between jxa_start and jxa_end, and a later rollback removes
// their rows, so they count as work done in that branch.
class Xa : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = MakeTempDir();
        Configure(dir_);
        ASSERT_EQ(DRV_EnvOpen(nullptr, &h_), Status::Ok);
        c_ = NewConn(h_);
        env_ = c_->jenv;
        // frame_ records whether the push succeeded, so that TearDown pops the frame only when
        // there is one to pop.
        frame_ = env_->PushLocalFrame(256) == 0;
        std::string props = EmbeddedProps(dir_, "xadb");
        jobject conn = nullptr, xaConn = nullptr, res = nullptr;
        ASSERT_EQ(jds_getXAConnection(c_, &conn, "com/ibm/db2/jcc/DB2XADataSource", props.c_str(), nullptr,
                                      nullptr, &xaConn, &res),
                  Status::Ok)
            << FirstMessage(c_->errors);
        // The XA connection and resource are kept on the connection record, and TearDown releases
        // them from there.
        conn_ = conn;
        (void)c_->xaConnection.assign(env_, xaConn);
        (void)c_->xaResource.assign(env_, res);
        ASSERT_EQ(Exec(c_, conn_, "CREATE TABLE X (ID INT)"), Status::Ok);
    }
    // The resource is released, then the XA connection is closed. Its exception is cleared so that
    // a failed close leaves nothing pending for later JNI calls. After that, the frame is popped,
    // the record freed, and the environment closed last.
    void TearDown() override {
        c_->xaResource.reset();
        if (c_->xaConnection) {
            (void)CallVoidMethod(env_, c_->xaConnection, nullptr, "close", "()V");
            env_->ExceptionClear();
            c_->xaConnection.reset();
        }
        if (frame_) env_->PopLocalFrame(nullptr);
        jconn_free(c_);
        EXPECT_EQ(DRV_EnvClose(h_), Status::Ok);
    }
    // Returns -1 when the query fails, so comparing the result with a count also catches a failed
    // query.
    int Rows() { return QueryInt(c_, conn_, "SELECT COUNT(*) FROM X"); }
    // A branch that inserts one row, ended and ready to prepare.
    void Work(const XID& x) {
        ASSERT_EQ(jxa_start(c_, &x, TMNOFLAGS), XA_OK) << FirstMessage(c_->errors);
        ASSERT_EQ(Exec(c_, conn_, "INSERT INTO X VALUES (1)"), Status::Ok);
        ASSERT_EQ(jxa_end(c_, &x, TMSUCCESS), XA_OK);
    }
    std::string dir_;
    AgentHandle h_ = 0;
    JdbcConn* c_ = nullptr;
    JNIEnv* env_ = nullptr;
    jobject conn_ = nullptr;
    bool frame_ = false;
};

TEST_F(Xa, TwoPhaseOnePhaseRollbackAndReadOnlyVote) {
    XID two = MakeXid(0x1234, "gtrid-two", "b1");
    Work(two);
    ASSERT_EQ(jxa_prepare(c_, &two), XA_OK);
    // Flags 0 after a prepare ask for the ordinary second phase.
    ASSERT_EQ(jxa_commit(c_, &two, 0), XA_OK);
    EXPECT_EQ(Rows(), 1);

    XID one = MakeXid(0x1234, "gtrid-one", "b1");
    Work(one);
    ASSERT_EQ(jxa_commit(c_, &one, 0x101), XA_OK);  // low 8 bits: one phase
    EXPECT_EQ(Rows(), 2);

    XID back = MakeXid(0x1234, "gtrid-rb", "b1");
    Work(back);
    ASSERT_EQ(jxa_rollback(c_, &back), XA_OK);
    EXPECT_EQ(Rows(), 2);

    // A branch that changed nothing votes read-only.
    XID ro = MakeXid(0x1234, "gtrid-ro", "b1");
    ASSERT_EQ(jxa_start(c_, &ro, TMNOFLAGS), XA_OK);
    EXPECT_EQ(Rows(), 2);
    ASSERT_EQ(jxa_end(c_, &ro, TMSUCCESS), XA_OK);
    // The branch only read (Rows() ran inside it), so prepare votes XA_RDONLY and the branch needs
    // no commit or rollback.
    EXPECT_EQ(jxa_prepare(c_, &ro), XA_RDONLY);
}

TEST_F(Xa, RecoverReadsPreparedIdentifiersBackByteForByte) {
    // Passing the start and end scan flags together asks for the whole list in one call.
    ASSERT_EQ(jxa_recover(c_, TMSTARTRSCAN | TMENDRSCAN), XA_OK);
    EXPECT_EQ(c_->recoveredCount, 0);  // nothing prepared: no identifiers, no error
    EXPECT_EQ(c_->recovered, nullptr);

    std::string g(64, '\0'), b(64, '\0');
    for (int i = 0; i < 64; ++i) {
        // gtrid bytes run 1, 4, … 190 and bqual bytes run 255 down to 192, so no byte is zero and
        // every bqual byte is above 127.
        g[i] = static_cast<char>(i * 3 + 1);
        b[i] = static_cast<char>(255 - i);
    }
    XID full = MakeXid(77, g, b);  // 64 + 64: all 128 data bytes
    Work(full);
    ASSERT_EQ(jxa_prepare(c_, &full), XA_OK);
    // An empty bqual checks a zero-length branch qualifier.
    XID other = MakeXid(78, "second", "");
    Work(other);
    ASSERT_EQ(jxa_prepare(c_, &other), XA_OK);

    ASSERT_EQ(jxa_recover(c_, TMSTARTRSCAN | TMENDRSCAN), XA_OK);
    ASSERT_EQ(c_->recoveredCount, 2);
    int matched = 0;
    // No order of the recovered list is assumed: each entry must match exactly one of the two
    // prepared identifiers.
    for (int i = 0; i < c_->recoveredCount; ++i)
        matched += SameXid(c_->recovered[i], full) + SameXid(c_->recovered[i], other);
    EXPECT_EQ(matched, 2);

    // The recovered identifiers themselves end both branches, and a final scan must still succeed
    // once nothing is prepared.
    ASSERT_EQ(jxa_commit(c_, &c_->recovered[0], 0), XA_OK);
    ASSERT_EQ(jxa_rollback(c_, &c_->recovered[1]), XA_OK);
    ASSERT_EQ(jxa_recover(c_, TMSTARTRSCAN | TMENDRSCAN), XA_OK);
}

TEST_F(Xa, ResourceManagerCodesArePassedThrough) {
    XID unknown = MakeXid(1, "never-started", "b");
    // The resource manager's XAER_NOTA comes back unchanged, while the error list records an S1000
    // entry whose message names the XAException.
    EXPECT_EQ(jxa_commit(c_, &unknown, 0), XAER_NOTA);
    EXPECT_NE(FirstMessage(c_->errors).find("XAException"), std::string::npos);
    EXPECT_EQ(FirstState(c_->errors), "S1000");
    EXPECT_EQ(jxa_forget(c_, &unknown), XAER_NOTA);
    EXPECT_EQ(jxa_prepare(c_, &unknown), XAER_NOTA);
}

TEST_F(Xa, BadIdentifierLengthsNeverReachTheResourceManager) {
    struct Case {
        int32_t glen;
        int32_t blen;
    } cases[] = {{65, 0}, {0, 65}, {-1, 1}, {1, -1}, {200, 200}};
    // Lengths above 64, negative lengths, and 200/200 are all refused with XAER_RMERR and logged
    // as an XID creation failure, with no Java exception left pending; a null XID is refused the
    // same way.
    for (const auto& c : cases) {
        XID x{};
        x.formatID = 1;
        x.gtrid_length = c.glen;
        x.bqual_length = c.blen;
        StderrCapture log;
        EXPECT_EQ(jxa_start(c_, &x, TMNOFLAGS), XAER_RMERR) << c.glen << "/" << c.blen;
        EXPECT_NE(log.Text().find("XID creation failure"), std::string::npos);
        EXPECT_FALSE(env_->ExceptionCheck());
    }
    EXPECT_EQ(jxa_start(c_, nullptr, TMNOFLAGS), XAER_RMERR);
    // The connection still works afterwards.
    XID ok = MakeXid(1, "ok", "b");
    Work(ok);
    EXPECT_EQ(jxa_rollback(c_, &ok), XA_OK);
}

}  // namespace
