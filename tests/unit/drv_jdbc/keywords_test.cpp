// Connection-string parsing, odbc.ini / file DSN / Default filling through
// the real unixODBC installer library, and the helpers around them.
#include <gtest/gtest.h>
#include <strings.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "drv_jdbc/conn_keywords.h"
#include "tests/unit/drv_jdbc/kw_fixture.h"
#include "util/conn_mask.h"
#include "util/installer.h"

namespace {

struct Parsed {
    std::map<int, std::string> values;  // supplied rows only
};

Parsed Parse(const std::string& text, char mode = 'A') {
    kwtest::TheConfig();
    ConnKeywordValues v;
    std::vector<char> work(text.begin(), text.end());
    work.push_back('\0');
    ParseConnStr(&v, work.data(), mode);
    Parsed p;
    for (int row = 0; row < kConnKeywordCount; ++row)
        if (v.supplied[row]) p.values[row] = v.get(row) != nullptr ? v.get(row) : "<null>";
    return p;
}

TEST(ParseConnStr, ReadsKeywordsByTheBraceRule) {
    std::string huge(100000, 'h');
    struct Case {
        const char* name;
        std::string text;
        std::map<int, std::string> expect;
    } cases[] = {
        {"braced password",
         "dsn=Nowhere;uid=a;pwd={x;y}",
         {{KW_DSN, "Nowhere"}, {KW_UID, "a"}, {KW_PWD, "x;y"}}},
        {"nested braces stay",
         "DSN=Nowhere;URL={databaseName=S;currentSchema={A;B}}",
         {{KW_DSN, "Nowhere"}, {KW_URL, "databaseName=S;currentSchema={A;B}"}}},
        // ODBC: a keyword given twice takes its first value.
        {"unknown, no '=', duplicates",
         "FOO=1;junk;UID=a;UID=b;;=x;pwd=p;PWD={q}",
         {{KW_UID, "a"}, {KW_PWD, "p"}}},
        {"keyword case and blanks", " uId =x ; Pwd= y ", {{KW_UID, "x "}, {KW_PWD, " y "}}},
        {"only an enclosing pair is removed",
         "PWD={{a}{b}};UID={{u}}",
         {{KW_PWD, "{a}{b}"}, {KW_UID, "{u}"}}},
        // The value is not guessed: the connect refuses it by its keyword.
        {"unclosed brace runs to the end", "PWD={open;UID=x", {}},
        {"a '}' not doubled ends the value before its text",
         "URL={db;a=}b;create=true};UID=u;PWD={a}{b}",
         {{KW_UID, "u"}}},
        // Left open by nesting, a value closes by ODBC's own rule: every "}}" a '}'.
        {"a doubled '}' after a '{' of the value",
         "URL={db;connectionAttributes=x={y}}};UID=u",
         {{KW_URL, "db;connectionAttributes=x={y}"}, {KW_UID, "u"}}},
        {"ODBC's rule ends at the first single '}'", "PWD={a{b}};UID=u", {{KW_PWD, "a{b}"}, {KW_UID, "u"}}},
        {"escaped close brace", "PWD={a}}b;c}}};UID=x", {{KW_PWD, "a}b;c}"}, {KW_UID, "x"}}},
        {"nested pair and escape", "URL={p={a};q=}}}", {{KW_URL, "p={a};q=}"}}},
        {"stray close brace", "PWD=a}b;UID=x", {{KW_PWD, "a}b"}, {KW_UID, "x"}}},
        {"empty values", "UID=;PWD={}", {{KW_UID, ""}, {KW_PWD, ""}}},
        {"huge value", "URL=" + huge, {{KW_URL, huge}}},
        {"empty text", "", {}},
    };
    for (const Case& c : cases) {
        Parsed p = Parse(c.text);
        EXPECT_EQ(p.values, c.expect) << c.name;
    }
}

// What a keyword left out of the string becomes, read through libodbcinst.
TEST(ParseConnStr, FillsFromDsnFileDsnAndDefault) {
    const std::string fileDsn = kwtest::TheConfig().fileDsn;
    struct Case {
        std::string text;
        int row;
        const char* expect;
    } cases[] = {
        {"DSN=Sales", KW_UID, "bob"},  // empty UID falls back to LastUser
        {"DSN=Sales", KW_PWD, "salespw"},
        {"DSN=Sales", KW_URL, "databaseName=S;password=urlsecret"},
        {"DSN=Sales", KW_SQLDBMSNAME, "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN"},  // cut to 40
        {"DSN=Sales;UID=given", KW_UID, "given"},
        {"DSN=Named", KW_UID, "alice"},
        {"DSN=Missing", KW_UID, ""},
        {"FILEDSN=" + fileDsn, KW_UID, "fileuser"},
        {"FILEDSN=" + fileDsn, KW_URL, "databaseName=F"},  // read by keyword, not odbc.ini name
        {"FILEDSN=" + fileDsn, KW_JDBC, ""},
        {"FILEDSN=/nonexistent/x.dsn", KW_UID, ""},
        {"", KW_UID, "defuser"},  // no LastUser fallback outside the DSN's own section
        {"UID=x", KW_IV, "1"},
    };
    for (char mode : {'A', 'W'}) {
        for (const Case& c : cases) {
            kwtest::TheConfig();
            ConnKeywordValues v;
            std::vector<char> work(c.text.begin(), c.text.end());
            work.push_back('\0');
            ParseConnStr(&v, work.data(), mode);
            ASSERT_NE(v.get(c.row), nullptr) << c.text;
            EXPECT_STREQ(v.get(c.row), c.expect) << c.text << " mode " << mode;
            EXPECT_EQ(v.get(KW_DRIVER), nullptr);  // rows without an odbc.ini name stay empty
        }
    }
}

TEST(ParseConnStr, NoTextClearsEverything) {
    ConnKeywordValues v;
    char text[] = "UID=a;PWD=b";
    ParseConnStr(&v, text, 'A');
    ParseConnStr(&v, nullptr, 'A');
    for (int row = 0; row < kConnKeywordCount; ++row) {
        EXPECT_EQ(v.get(row), nullptr);
        EXPECT_EQ(v.supplied[row], 0);
    }
}

TEST(Keywords, TableShapeAndTruth) {
    EXPECT_STREQ(ConnKeywordTable[KW_JET].keyword, "JET");
    EXPECT_STREQ(ConnKeywordTable[KW_FDSN].iniName, "File DSN");
    EXPECT_EQ(ConnKeywordTable[KW_PWD].shownInTrace, 0);
    EXPECT_EQ(ConnKeywordTable[KW_URL].maxLength, 513);
    for (const char* t : {"TRUE", "yes", "Yes", "1"}) EXPECT_TRUE(KwIsTrue(t)) << t;
    for (const char* f : {"", "0", "no", "y", "11", " yes"}) EXPECT_FALSE(KwIsTrue(f)) << f;
    EXPECT_FALSE(KwIsTrue(nullptr));
}

TEST(Keywords, Sensitivity) {
    struct {
        const char* text;
        int32_t value;
        const char* name;
    } cases[] = {{"high", 1, "HIGH"}, {"Disabled", 2, "DISABLED"}, {"xyz", 0, "LOW"},
                 {"", 0, "LOW"},      {nullptr, 0, "LOW"},         {"LOW", 0, "LOW"}};
    for (const auto& c : cases) {
        EXPECT_EQ(parseSensitivity(c.text), c.value) << (c.text ? c.text : "<null>");
        EXPECT_STREQ(sensitivityName(parseSensitivity(c.text)), c.name);
    }
}

TEST(Keywords, AppendValueBracesUnsafeValues) {
    struct {
        const char* value;
        const char* written;  // NULL: refused with 21
    } cases[] = {{"plain", "plain"},   {"has blank", "has blank"},
                 {"a;b", "{a;b}"},     {"k=v", "{k=v}"},
                 {" lead", "{ lead}"}, {"trail\t", "{trail\t}"},
                 {"{x;y}", "{{x;y}}"}, {"", ""},
                 {"a}b", "{a}}b}"},    {"}", "{}}}"},
                 {"{a}}", "{{a}}}}"},  {"p}}", "{p}}}}}"},
                 {"{open", nullptr},   {"}{", nullptr}};
    for (const auto& c : cases) {
        std::string out = "K=";
        Status st = KwAppendValue(&out, c.value);
        if (c.written == nullptr) {
            EXPECT_EQ(st, Status::BadArgument) << c.value;
            EXPECT_EQ(out, "K=");
            continue;
        }
        ASSERT_EQ(st, Status::Ok) << c.value;
        EXPECT_EQ(out, std::string("K=") + c.written);
        // What is written reads back as the value itself.
        Parsed back = Parse("DSN=Nowhere;UID" + out.substr(1));
        EXPECT_EQ(back.values[KW_UID], c.value);
    }
}

TEST(Keywords, MaskSecrets) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"DSN=a;UID=u;PWD=p", "DSN=a;UID=u;PWD=***"},
        {"pwd={x;y};UID=u", "pwd=***;UID=u"},
        {"URL={databaseName=S;password=pw};Pwd = q", "URL={databaseName=S;password=***};Pwd =***"},
        {"URL={a={b;PASSWORD=c}}", "URL={a={b;PASSWORD=***}}"},
        {"jdbc:derby:db;user=a;password=b", "jdbc:derby:db;user=a;password=***"},
        {"no secrets here", "no secrets here"},
        {"PWD={unclosed;UID=x", "PWD=***"},
        // Values that close only by ODBC's plain rule: the masker reads the
        // braces by nesting alone and hides as much or more.
        {"URL={db;connectionAttributes=bootPassword={s}}};x=1;UID=u",
         "URL={db;connectionAttributes=bootPassword=***;x=1;UID=u"},
        {"URL={db;a={b;password=c}}};UID=u", "URL={db;a={b;password=***}}};UID=u"},
        {"PWD={a{b}};UID=u", "PWD=***;UID=u"},
        {"PWD={a}};UID=x};UID=u", "PWD=***;UID=u"},
        {"URL={jdbc:x;trustStorePassword=s;keyStorePassword={t;u}};UID=u",
         "URL={jdbc:x;trustStorePassword=***;keyStorePassword=***};UID=u"},
        {"URL={a={b={c;TrustStorePASSWORD=d}}};x=1", "URL={a={b={c;TrustStorePASSWORD=***}}};x=1"},
        {"databaseName=D;password=s3cret;user=u;PWD={a;b}", "databaseName=D;password=***;user=u;PWD=***"},
        // Secrets inside another key's value, and the drivers' other secret keys.
        {"URL={databaseName=D;connectionAttributes=bootPassword=b;create=true}",
         "URL={databaseName=D;connectionAttributes=bootPassword=***;create=true}"},
        {"URL={databaseName=D;connectionAttributes={dataEncryption=true;encryptionKey=k}};UID=u",
         "URL={databaseName=D;connectionAttributes={dataEncryption=true;encryptionKey=***}};UID=u"},
        {"a=b=newEncryptionKey={x;y};apiKey=k;ACCESSTOKEN = t;keyName=v",
         "a=b=newEncryptionKey=***;apiKey=***;ACCESSTOKEN =***;keyName=v"},
        {"connectionAttributes=newBootPassword=n", "connectionAttributes=newBootPassword=***"},
        // Misspelt secret keys, which no data source takes, keep their values
        // out of traces too; keys merely short like them do not.
        {"URL={databaseName=D;pasword=s;user=u;port=1};PWDD=x;Passwort=y;apikye=z;UID=u;DSN=d",
         "URL={databaseName=D;pasword=***;user=u;port=1};PWDD=***;Passwort=***;apikye=***;UID=u;DSN=d"},
    };
    for (const auto& c : cases) EXPECT_EQ(MaskConnSecrets(c.in), c.out) << c.in;
    // What follows an unbraced secret up to the next key the parser takes
    // (for a property text: up to the next entry with a key) is masked with it.
    const auto keyword = [](const char* k, size_t n) {
        return (n == 3 && strncasecmp(k, "UID", 3) == 0) || (n == 3 && strncasecmp(k, "DSN", 3) == 0);
    };
    const struct {
        const char* in;
        ConnKeywordTest isKeyword;
        const char* out;
    } tails[] = {
        {"PWD=Unbr;acedSecretS11", keyword, "PWD=***"},
        {"DSN=d;PWD=a;b=c; ;d;UID=u;x", keyword, "DSN=d;PWD=***;UID=u;x"},
        {"PWD={a;b};c;UID=u", keyword, "PWD=***;c;UID=u"},
        {"password=ab;cd;user=u;ef", nullptr, "password=***;user=u;ef"},
        {"URL={password=ab;cd;user=u};UID=u", keyword, "URL={password=***;user=u};UID=u"},
    };
    for (const auto& c : tails) EXPECT_EQ(MaskConnSecrets(c.in, c.isKeyword), c.out) << c.in;
    // 20,000 levels of nesting: the secret at the bottom is still found.
    std::string deep, masked;
    for (int i = 0; i < 20000; ++i) deep += "p={";
    masked = deep;
    deep += "keyStorePassword=s";
    masked += "keyStorePassword=***";
    deep += std::string(20000, '}');
    masked += std::string(20000, '}');
    EXPECT_EQ(MaskConnSecrets(deep.c_str()), masked);
}

TEST(Installer, ReadsDataSourceListAndReportsAMissingLibrary) {
    kwtest::TheConfig();
    char* name = GetDsnDriverName("Sales");
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "Tarvex Sales Driver");
    free(name);
    name = GetDsnDriverName("Nowhere");
    EXPECT_STREQ(name, "");
    free(name);

    InstallerUseLibrary("libtarvex-no-such-installer.so.9");
    char buf[16] = "untouched";
    testing::internal::CaptureStderr();
    EXPECT_EQ(InstGetPrivateProfileString("Sales", "PWD", "", buf, sizeof buf, "odbc.ini"), 0);
    EXPECT_EQ(InstGetPrivateProfileString("Sales", "PWD", "", buf, sizeof buf, "odbc.ini"), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(buf, "untouched");
    // Shown at every call: each one tries to load the library again.
    const std::string text = "ODBC Installer Error: The ODBC installer DLL (ODBCCP32.DLL) is not installed";
    size_t first = err.find(text);
    ASSERT_NE(first, std::string::npos) << err;
    EXPECT_NE(err.find(text, first + 1), std::string::npos);

    InstallerUseLibrary("libc.so.6");  // loads, but has no installer functions
    testing::internal::CaptureStderr();
    uint16_t len = 0;
    EXPECT_EQ(InstReadFileDSN("/x.dsn", "ODBC", "UID", buf, sizeof buf, &len), 0);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("attempted to call the function SQLReadFileDSN which is not supported in the loaded "
                       "ODBC installer DLL ("),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("libc.so.6"), std::string::npos);

    InstallerUseLibrary(nullptr);
    EXPECT_GT(InstGetPrivateProfileString("Named", "UID", "", buf, sizeof buf, "odbc.ini"), 0);
    EXPECT_STREQ(buf, "alice");
}

}  // namespace
