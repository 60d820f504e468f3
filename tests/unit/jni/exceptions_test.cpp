// The JNI call core against a live machine: exception mapping, typed calls,
// string marshalling in both text modes, the support classes and the class
// loader.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "jbridge_support.h"

using namespace jbtest;

namespace {

// Sets up the same environment and connection record as the Derby fixture, with no database. It
// fails early if the connection record has no JNI environment.
class Bridge : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = MakeTempDir();
        Configure(dir_);
        ASSERT_EQ(DRV_EnvOpen(nullptr, &h_), Status::Ok);
        conn_ = NewConn(h_);
        env_ = conn_->jenv;
        ASSERT_NE(env_, nullptr);
        frame_ = env_->PushLocalFrame(256) == 0;
    }
    void TearDown() override {
        if (frame_) env_->PopLocalFrame(nullptr);
        jconn_free(conn_);
        EXPECT_EQ(DRV_EnvClose(h_), Status::Ok);
    }
    // Builds an exception of class cls through its (String, String, int) constructor. The reason
    // is made in UTF mode, so non-ASCII reasons keep their characters. A null state passes a null
    // Java string.
    jobject SqlException(const char* cls, const char* reason, const char* state, int code) {
        LocalRef<jstring> r(env_, jstr_newString(env_, reason, kTextUtf));
        LocalRef<jstring> s(env_, state ? jstr_newString(env_, state, kTextBytes) : nullptr);
        return jni_newObject(env_, cls, "(Ljava/lang/String;Ljava/lang/String;I)V", r.get(), s.get(), code);
    }
    std::string dir_;
    AgentHandle h_ = 0;
    JdbcConn* conn_ = nullptr;
    JNIEnv* env_ = nullptr;
    bool frame_ = false;
};

// The cases trace how states are read. 42S02 gives TableNotFound, and 42000 gives AccessViolation.
// A missing state becomes S1000, and a seven-character state is cut to its first five. An unlisted
// state such as IM501 gives General. Tab and line feed in the reason become spaces.
TEST_F(Bridge, MapsSqlExceptionsToRecordsAndRows) {
    struct Case {
        const char* cls;
        const char* reason;
        const char* state;
        int code;
        Status want;
        const char* wantState;
        const char* wantMessage;
    } cases[] = {
        {"java/sql/SQLException", "Table not found", "42S02", 30000, Status::TableNotFound, "42S02",
         "Table not found"},
        {"java/sql/SQLException", "no state", nullptr, 1, Status::General, "S1000", "no state"},
        {"java/sql/SQLException", "long state", "42S02XY", 2, Status::TableNotFound, "42S02", "long state"},
        {"java/sql/SQLException", "unknown", "IM501", 3, Status::General, "IM501", "unknown"},
        {"java/sql/SQLException", "tab\there\nnew", "42000", 4, Status::AccessViolation, "42000",
         "tab here new"},
        {"java/sql/SQLSyntaxErrorException",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xF0\x9F\x98\x80",
         "42000", 5, Status::AccessViolation, "42000",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xF0\x9F\x98\x80"},
    };
    // Every case runs in both text modes and must give the same state, message and native code in
    // each.
    for (int mode : {kTextBytes, kTextUtf}) {
        for (const auto& c : cases) {
            LocalRef<jobject> exc(env_, SqlException(c.cls, c.reason, c.state, c.code));
            ASSERT_TRUE(exc) << c.reason;
            ErrList list{};
            // Throw leaves the exception pending. CheckException must clear it as well as post the
            // record.
            env_->Throw(static_cast<jthrowable>(exc.get()));
            EXPECT_EQ(CheckException(env_, mode, &list), c.want) << c.reason;
            EXPECT_FALSE(env_->ExceptionCheck());
            ASSERT_NE(list.first, nullptr);
            EXPECT_EQ(FirstState(list), c.wantState);
            EXPECT_EQ(FirstMessage(list), c.wantMessage) << "mode " << mode;
            EXPECT_EQ(list.first->nativeCode, c.code);
            errClear(&list);
        }
    }
}

TEST_F(Bridge, EveryExceptionOfAChainIsARecordOfItsOwn) {
    // first -> next exception -> its cause, which in turn names the first
    // as its cause: the walk stops at an exception it has seen.
    LocalRef<jobject> first(env_,
                            SqlException("java/sql/SQLException", "see the next exception", "XJ040", 40000));
    LocalRef<jobject> next(env_, SqlException("java/sql/SQLException", "database in use", "XSDB6", 45000));
    LocalRef<jstring> text(env_, jstr_newString(env_, "disk full", kTextBytes));
    LocalRef<jobject> cause(env_,
                            jni_newObject(env_, "java/io/IOException", "(Ljava/lang/String;)V", text.get()));
    // Derby's way: an internal exception that repeats a message already given.
    LocalRef<jstring> again(env_, jstr_newString(env_, "ERROR XSDB6: database in use", kTextBytes));
    LocalRef<jobject> repeat(
        env_, jni_newObject(env_, "java/lang/Exception", "(Ljava/lang/String;)V", again.get()));
    ASSERT_TRUE(first && next && cause && repeat);
    // The chain built here is first → next by setNextException, then next → repeat → cause → first
    // by initCause. It forms a loop back to the start.
    ASSERT_EQ(CallVoidMethod(env_, first.get(), nullptr, "setNextException", "(Ljava/sql/SQLException;)V",
                             next.get()),
              Status::Ok);
    jobject ignored = nullptr;
    const char* initCause = "(Ljava/lang/Throwable;)Ljava/lang/Throwable;";
    ASSERT_EQ(CallObjectMethod(env_, next.get(), nullptr, "initCause", initCause, &ignored, repeat.get()),
              Status::Ok);
    ASSERT_EQ(CallObjectMethod(env_, repeat.get(), nullptr, "initCause", initCause, &ignored, cause.get()),
              Status::Ok);
    ASSERT_EQ(CallObjectMethod(env_, cause.get(), nullptr, "initCause", initCause, &ignored, first.get()),
              Status::Ok);

    ErrList list{};
    env_->Throw(static_cast<jthrowable>(first.get()));
    EXPECT_EQ(CheckException(env_, kTextBytes, &list), Status::General);
    EXPECT_FALSE(env_->ExceptionCheck());
    std::vector<std::pair<std::string, std::string>> got;
    for (ErrRecord* r = list.first; r; r = r->next) got.emplace_back(r->sqlState, r->message);
    // Three records are expected. The repeat's text is dropped because it restates XSDB6's
    // message. The IOException becomes S1000 with its toString text, and the walk stops on meeting
    // first again.
    std::vector<std::pair<std::string, std::string>> want = {{"XJ040", "see the next exception"},
                                                             {"XSDB6", "database in use"},
                                                             {"S1000", "java.io.IOException: disk full"}};
    EXPECT_EQ(got, want);
    errClear(&list);
}

TEST_F(Bridge, WarningsArePassedOverAndNoExceptionIsNoRecord) {
    ErrList list{};
    // With nothing pending the result is Ok and no record is made. A pending SQLWarning is cleared
    // and also gives Ok with no record. A null environment gives General.
    EXPECT_EQ(CheckException(env_, kTextBytes, &list), Status::Ok);
    LocalRef<jobject> w(env_, SqlException("java/sql/SQLWarning", "just a warning", "01000", 0));
    env_->Throw(static_cast<jthrowable>(w.get()));
    EXPECT_EQ(CheckException(env_, kTextBytes, &list), Status::Ok);
    EXPECT_FALSE(env_->ExceptionCheck());
    EXPECT_EQ(list.first, nullptr);
    EXPECT_EQ(CheckException(nullptr, kTextBytes, &list), Status::General);
}

// A throwable that is not an SQLException becomes S1000, and its message is its toString text: the
// class name, a colon and the message.
TEST_F(Bridge, OtherThrowablesCarryTheirToStringText) {
    LocalRef<jstring> text(env_, jstr_newString(env_, "boom", kTextBytes));
    LocalRef<jobject> e(
        env_, jni_newObject(env_, "java/lang/IllegalStateException", "(Ljava/lang/String;)V", text.get()));
    env_->Throw(static_cast<jthrowable>(e.get()));
    ErrList list{};
    EXPECT_EQ(CheckException(env_, kTextBytes, &list), Status::General);
    EXPECT_EQ(FirstState(list), "S1000");
    EXPECT_EQ(FirstMessage(list), "java.lang.IllegalStateException: boom");
    errClear(&list);

    // With no list to post into a pending exception is still a failure.
    env_->Throw(static_cast<jthrowable>(e.get()));
    // Even with a null list the pending exception is cleared and the call still reports General.
    EXPECT_EQ(CheckException(env_, kTextBytes, nullptr), Status::General);
    EXPECT_FALSE(env_->ExceptionCheck());
}

TEST_F(Bridge, TypedCallFailuresBecomeDiagnostics) {
    ErrList list{};
    int32_t out = 0;
    {
        StderrCapture log;
        // With a null object the call logs a line and also leaves a NullPointerException pending
        // with the same text. The next CheckException turns that exception into a record.
        EXPECT_EQ(CallIntMethod(env_, nullptr, nullptr, "frobnicate", "()I", &out), Status::General);
        EXPECT_NE(log.Text().find("NullPointerException in 'obj'  for 'frobnicate' JAVA call"),
                  std::string::npos);
    }
    EXPECT_EQ(CheckException(env_, kTextBytes, &list), Status::General);
    EXPECT_NE(FirstMessage(list).find(
                  "java.lang.NullPointerException: NullPointerException in 'obj'  for 'frobnicate'"),
              std::string::npos);
    errClear(&list);

    LocalRef<jstring> s(env_, jstr_newString(env_, "abc", kTextBytes));
    // An unknown method name leaves a NoSuchMethodError pending, which CheckException then posts.
    EXPECT_EQ(CallIntMethod(env_, s.get(), nullptr, "noSuchMethod", "()I", &out), Status::General);
    EXPECT_EQ(CheckException(env_, kTextBytes, &list), Status::General);
    EXPECT_NE(FirstMessage(list).find("NoSuchMethodError"), std::string::npos);
    errClear(&list);

    EXPECT_EQ(CallIntMethod(env_, s.get(), nullptr, "length", "()I", &out), Status::Ok);
    EXPECT_EQ(out, 3);
    // A real method on a live string returns its length of 3. With a null environment the same
    // call gives General.
    EXPECT_EQ(CallIntMethod(nullptr, s.get(), nullptr, "length", "()I", &out), Status::General);
}

// The fixture archive's exceptions throw from getMessage or getSQLState. The mapping must still
// post one record naming the accessor that failed, log the same text and leave nothing pending. A
// good state, 42000, is kept, and a failed one falls back to S1000.
TEST_F(Bridge, FailuresInsideTheMappingAreReported) {
    jobject loader = jcls_newClassLoader(env_, TV_FIXTURE_JAR);
    ASSERT_NE(loader, nullptr);
    struct Case {
        const char* cls;
        const char* state;
        const char* message;
    } cases[] = {
        {"kestrane/fixtures/BadMessageException", "42000", "Exception in Exception.getMessage"},
        {"kestrane/fixtures/BadStateException", "S1000", "Exception in Exception.getSQLState"},
    };
    for (const auto& c : cases) {
        LocalRef<jclass> cls(env_,
                             jcls_loadClass(conn_->jenv, conn_->utfMode, &conn_->errors, loader, c.cls));
        ASSERT_TRUE(cls) << c.cls;
        jmethodID ctor = env_->GetMethodID(cls.get(), "<init>", "()V");
        LocalRef<jobject> exc(env_, env_->NewObject(cls.get(), ctor));
        env_->Throw(static_cast<jthrowable>(exc.get()));
        ErrList list{};
        StderrCapture log;
        (void)CheckException(env_, kTextBytes, &list);
        EXPECT_EQ(FirstState(list), c.state);
        EXPECT_EQ(FirstMessage(list), c.message);
        EXPECT_NE(log.Text().find(c.message), std::string::npos);
        EXPECT_FALSE(env_->ExceptionCheck());
        errClear(&list);
    }
}

TEST_F(Bridge, StringsRoundTripInBothModes) {
    // Plain ASCII is made and read by JNI alone, the rest through the
    // character set: tab, line feed and return stay plain; other controls,
    // DEL and escapes a stateful set would act on do not.
    const std::string longText(5000, 'x');
    const char* texts[] = {"",
                           "plain",
                           "Gr\xC3\xBC\xC3\x9F"
                           "e",
                           "emoji \xF0\x9F\x98\x80 beyond U+FFFF",
                           "SELECT a,\tb\r\nFROM t WHERE c = '~'",
                           "\x1B$B escape \x0E shift \x0F in \x7F",
                           longText.c_str()};
    LocalRef<jclass> stringClass(env_, env_->FindClass("java/lang/String"));
    jmethodID fromBytes = env_->GetMethodID(stringClass.get(), "<init>", "([B)V");
    jmethodID toBytes = env_->GetMethodID(stringClass.get(), "getBytes", "()[B");
    jmethodID equals = env_->GetMethodID(stringClass.get(), "equals", "(Ljava/lang/Object;)Z");
    for (const char* t : texts) {
        // The byte mode gives what the character set itself gives, both ways.
        const auto n = static_cast<jsize>(strlen(t));
        LocalRef<jbyteArray> raw(env_, env_->NewByteArray(n));
        env_->SetByteArrayRegion(raw.get(), 0, n, reinterpret_cast<const jbyte*>(t));
        LocalRef<jstring> viaSet(
            env_, static_cast<jstring>(env_->NewObject(stringClass.get(), fromBytes, raw.get())));
        ASSERT_FALSE(env_->ExceptionCheck()) << t;
        LocalRef<jstring> made(env_, jstr_newString(env_, t, kTextBytes));
        ASSERT_FALSE(env_->ExceptionCheck()) << t;
        const jboolean same = env_->CallBooleanMethod(made.get(), equals, viaSet.get());
        ASSERT_FALSE(env_->ExceptionCheck()) << t;
        EXPECT_TRUE(same) << t;
        LocalRef<jbyteArray> setBytes(env_,
                                      static_cast<jbyteArray>(env_->CallObjectMethod(viaSet.get(), toBytes)));
        ASSERT_FALSE(env_->ExceptionCheck()) << t;
        // The expected text is the bytes the character set gives back, which need not equal the
        // input for every sample.
        std::string expected(static_cast<size_t>(env_->GetArrayLength(setBytes.get())), '\0');
        env_->GetByteArrayRegion(setBytes.get(), 0, static_cast<jsize>(expected.size()),
                                 reinterpret_cast<jbyte*>(expected.data()));
        char* read = jstr_dupChars(env_, viaSet.get(), kTextBytes);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(std::string(read), expected) << t;
        free(read);
    }
    // In each mode, making a string and reading it back with dupChars or getChars must return the
    // input bytes exactly. A null bytes pointer from getChars counts as empty.
    for (int mode : {kTextBytes, kTextUtf}) {
        for (const char* t : texts) {
            LocalRef<jstring> s(env_, jstr_newString(env_, t, mode));
            ASSERT_TRUE(s);
            char* back = jstr_dupChars(env_, s.get(), mode);
            ASSERT_NE(back, nullptr);
            EXPECT_STREQ(back, t);
            free(back);
            JavaChars chars;
            ASSERT_EQ(jstr_getChars(env_, s.get(), &chars, mode), Status::Ok);
            EXPECT_EQ(std::string(chars.bytes ? chars.bytes : "", static_cast<size_t>(chars.length)), t);
            jstr_releaseChars(env_, &chars);
        }
    }
    // The character beyond U+FFFF is one surrogate pair in Java, not six units.
    LocalRef<jstring> e(env_, jstr_newString(env_, "\xF0\x9F\x98\x80", kTextUtf));
    EXPECT_EQ(env_->GetStringLength(e.get()), 2);

    JavaChars none;
    // A null Java string is not an error for getChars: it gives a null pointer and zero length.
    // dupChars and newString map null to null.
    EXPECT_EQ(jstr_getChars(env_, nullptr, &none, kTextBytes), Status::Ok);
    EXPECT_EQ(none.bytes, nullptr);
    EXPECT_EQ(none.length, 0);
    EXPECT_EQ(jstr_dupChars(env_, nullptr, kTextUtf), nullptr);
    EXPECT_EQ(jstr_newString(env_, nullptr, kTextUtf), nullptr);
}

TEST_F(Bridge, LoaderLoadsTheDriverClassesAndCachesThem) {
    // The environment record's class loader is the one that loads the driver archives.
    JdbcEnv* rec = EnvRecord(h_);
    LocalRef<jclass> ds(env_, jcls_loadClass(conn_->jenv, conn_->utfMode, &conn_->errors,
                                             rec->classLoader.get(), "com/ibm/db2/jcc/DB2DataSource"));
    ASSERT_TRUE(ds);
    LocalRef<jclass> xa(env_, jcls_loadClass(conn_->jenv, conn_->utfMode, &conn_->errors,
                                             rec->classLoader.get(), "com/ibm/db2/jcc/DB2XADataSource"));
    ASSERT_TRUE(xa);
    // A new loader over the same archives hands out the cached class.
    std::string path = std::string(TV_ZQLIBS_DIR) + "/db2jcc.jar";
    // The trailing semicolon ends a one-entry archive list. A second loader over the same archive
    // must hand back the identical class object.
    LocalRef<jobject> second(env_, jcls_newClassLoader(env_, (path + ";").c_str()));
    ASSERT_TRUE(second);
    LocalRef<jclass> again(env_, jcls_loadClass(conn_->jenv, conn_->utfMode, &conn_->errors, second.get(),
                                                "com/ibm/db2/jcc/DB2DataSource"));
    ASSERT_TRUE(again);
    EXPECT_TRUE(env_->IsSameObject(ds.get(), again.get()));

    // A missing class gives null and leaves a ClassNotFoundException pending. CheckException then
    // posts it into the connection's own error list.
    LocalRef<jclass> missing(env_, jcls_loadClass(conn_->jenv, conn_->utfMode, &conn_->errors,
                                                  rec->classLoader.get(), "com/nowhere/Missing"));
    EXPECT_FALSE(missing);
    EXPECT_EQ(CheckException(env_, kTextBytes, &conn_->errors), Status::General);
    EXPECT_NE(FirstMessage(conn_->errors).find("ClassNotFoundException: com.nowhere.Missing"),
              std::string::npos);

    // An empty archive list has no entries, so no loader is made.
    EXPECT_EQ(jcls_newClassLoader(env_, ""), nullptr);  // no entries: no loader
}

TEST_F(Bridge, XidClassChecksLengthsAndComparesByValue) {
    jclass xidClass = conn_->xidClass;
    // Builds an instance of the connection's Xid class with the given format id and with global
    // and branch ids of the given lengths, each filled with one byte.
    auto make = [&](int format, int glen, int blen, char fill) {
        LocalRef<jbyteArray> g(env_, env_->NewByteArray(glen)), b(env_, env_->NewByteArray(blen));
        // The buffer is sized to the larger length, so both array copies read within it.
        std::string bytes(static_cast<size_t>(std::max(glen, blen)), fill);
        env_->SetByteArrayRegion(g.get(), 0, glen, reinterpret_cast<const jbyte*>(bytes.data()));
        env_->SetByteArrayRegion(b.get(), 0, blen, reinterpret_cast<const jbyte*>(bytes.data()));
        jmethodID ctor = env_->GetMethodID(xidClass, "<init>", "(I[B[B)V");
        return env_->NewObject(xidClass, ctor, format, g.get(), b.get());
    };
    // a and b are equal by value and must share a hash code. c differs only in its format id, 8
    // instead of 7, and must not be equal.
    LocalRef<jobject> a(env_, make(7, 64, 64, 'a'));
    ASSERT_TRUE(a);
    LocalRef<jobject> b(env_, make(7, 64, 64, 'a'));
    LocalRef<jobject> c(env_, make(8, 64, 64, 'a'));
    uint8_t eq = 0;
    int32_t ha = 0, hb = 0;
    ASSERT_EQ(CallBooleanMethod(env_, a.get(), nullptr, "equals", "(Ljava/lang/Object;)Z", &eq, b.get()),
              Status::Ok);
    EXPECT_EQ(eq, 1);
    ASSERT_EQ(CallIntMethod(env_, a.get(), nullptr, "hashCode", "()I", &ha), Status::Ok);
    ASSERT_EQ(CallIntMethod(env_, b.get(), nullptr, "hashCode", "()I", &hb), Status::Ok);
    EXPECT_EQ(ha, hb);
    ASSERT_EQ(CallBooleanMethod(env_, a.get(), nullptr, "equals", "(Ljava/lang/Object;)Z", &eq, c.get()),
              Status::Ok);
    EXPECT_EQ(eq, 0);

    // 65 bytes: the constructor throws XAException with XAER_INVAL.
    LocalRef<jobject> tooLong(env_, make(7, 65, 1, 'x'));
    // The failed constructor leaves the object null and the exception pending. It is taken and
    // cleared before any further JNI call, and then its class and errorCode are checked.
    LocalRef<jthrowable> exc(env_, env_->ExceptionOccurred());
    ASSERT_TRUE(exc);
    env_->ExceptionClear();
    LocalRef<jclass> xaExc(env_, env_->FindClass("javax/transaction/xa/XAException"));
    EXPECT_TRUE(env_->IsInstanceOf(exc.get(), xaExc.get()));
    EXPECT_EQ(env_->GetIntField(exc.get(), env_->GetFieldID(xaExc.get(), "errorCode", "I")), -5);
}

}  // namespace
