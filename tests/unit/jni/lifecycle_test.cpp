// The virtual machine and the agent environment: create, join, reference
// counting, tear-down and rebuild, thread attach and detach, and the
// failures that must leave the process able to try again. Each TEST runs in
// its own process, so each may create its machine.
#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "jbridge_support.h"

using namespace jbtest;

namespace {

// Opens the environment and hands back the texts of a failure, joined.
Status OpenCollectingFailure(AgentHandle* h, std::string* why) {
    AgentErrors failure{};
    EnvRequest req{"", "", &failure};
    Status st = DRV_EnvOpen(&req, h);
    why->clear();
    for (int i = 0; i < failure.count; ++i) {
        if (failure.texts[i] != nullptr) *why += std::string(failure.texts[i]) + "\n";
        free(failure.texts[i]);
    }
    free(failure.texts);
    return st;
}

JNIEnv* CurrentEnv() {
    JNIEnv* env = nullptr;
    if (jvm_vm == nullptr || jvm_vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_4) != JNI_OK)
        return nullptr;
    return env;
}

TEST(JvmLifecycle, FirstOpenCreatesLaterOpensShareLastCloseTearsDown) {
    std::string dir = MakeTempDir();
    Configure(dir);
    AgentHandle h1 = 0, h2 = 0;
    ASSERT_EQ(DRV_EnvOpen(nullptr, &h1), Status::Ok);
    EXPECT_EQ(h1 >> 32, 0xAAAAu);
    ASSERT_NE(jvm_vm, nullptr);
    JNIEnv* main = CurrentEnv();
    EXPECT_EQ(main, jvm_mainEnv);
    EXPECT_EQ(jvm_envListMark(main), 2);  // this thread created the machine
    JdbcEnv* rec = EnvRecord(h1);
    ASSERT_NE(rec, nullptr);
    EXPECT_TRUE(rec->xidClass);
    EXPECT_TRUE(rec->classLoader);
    jobject firstLoader = main->NewGlobalRef(rec->classLoader.get());

    ASSERT_EQ(DRV_EnvOpen(nullptr, &h2), Status::Ok);
    EXPECT_EQ(h1, h2);
    EXPECT_EQ(DRV_EnvClose(h1), Status::Ok);
    EXPECT_NE(EnvRecord(h1), nullptr);  // one environment still open
    EXPECT_EQ(DRV_EnvClose(h2), Status::Ok);
    EXPECT_EQ(EnvRecord(h1), nullptr);
    EXPECT_EQ(DRV_EnvClose(h1), Status::BadArgument);
    // The creating thread keeps its environment: the machine outlives the close.
    EXPECT_EQ(CurrentEnv(), main);

    // A later first open builds everything again on the same machine and
    // finds the support classes already defined.
    JavaVM* vm = jvm_vm;
    AgentHandle h3 = 0;
    ASSERT_EQ(DRV_EnvOpen(nullptr, &h3), Status::Ok);
    EXPECT_EQ(jvm_vm, vm);
    JdbcEnv* again = EnvRecord(h3);
    ASSERT_NE(again, nullptr);
    LocalRef<jclass> found(main, main->FindClass("kestrane/support/XAXid"));
    EXPECT_TRUE(found && main->IsSameObject(found.get(), again->xidClass.get()));
    // The JDBC archives keep the loader the first open made: a JDBC driver's
    // classes, and the state they hold, never exist twice.
    EXPECT_TRUE(main->IsSameObject(firstLoader, again->classLoader.get()));
    main->DeleteGlobalRef(firstLoader);
    EXPECT_EQ(DRV_EnvClose(h3), Status::Ok);
}

TEST(JvmLifecycle, JoinsAMachineTheApplicationCreated) {
    std::string dir = MakeTempDir();
    Configure(dir);
    void* lib = dlopen(TV_LIBJVM, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(lib, nullptr);
    auto create = reinterpret_cast<jint (*)(JavaVM**, void**, void*)>(dlsym(lib, "JNI_CreateJavaVM"));
    ASSERT_NE(create, nullptr);
    JavaVMOption opts[1] = {{const_cast<char*>("-Xrs"), nullptr}};
    JavaVMInitArgs args{JNI_VERSION_1_8, 1, opts, JNI_TRUE};
    JavaVM* appVm = nullptr;
    JNIEnv* appEnv = nullptr;
    ASSERT_EQ(create(&appVm, reinterpret_cast<void**>(&appEnv), &args), JNI_OK);

    AgentHandle h = 0;
    ASSERT_EQ(DRV_EnvOpen(nullptr, &h), Status::Ok);
    EXPECT_EQ(jvm_vm, appVm);
    EXPECT_EQ(jvm_mainEnv, appEnv);
    EXPECT_EQ(jvm_envListMark(appEnv), 0);  // joined, not attached by the driver
    jvm_detach();
    EXPECT_EQ(DRV_EnvClose(h), Status::Ok);
    JNIEnv* env = nullptr;
    EXPECT_EQ(appVm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_4), JNI_OK);
    EXPECT_EQ(env, appEnv);
}

TEST(JvmLifecycle, ThreadsTheDriverAttachedAreDetachedOthersStay) {
    std::string dir = MakeTempDir();
    Configure(dir);
    AgentHandle h = 0;
    ASSERT_EQ(DRV_EnvOpen(nullptr, &h), Status::Ok);

    // A thread the driver attaches is detached again by jvm_detach.
    std::thread([] {
        JNIEnv* env = jvm_attach();
        ASSERT_NE(env, nullptr);
        EXPECT_EQ(jvm_attach(env), env);  // already attached: the same environment
        EXPECT_EQ(jvm_envListMark(env), 1);
        jvm_detach();
        EXPECT_EQ(CurrentEnv(), nullptr);
        EXPECT_EQ(jvm_envListMark(env), 0);
    }).join();

    // A thread the application attached itself stays attached.
    std::thread([] {
        JNIEnv* env = nullptr;
        ASSERT_EQ(jvm_vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr), JNI_OK);
        EXPECT_EQ(jvm_attach(), env);
        jvm_detach();
        EXPECT_EQ(CurrentEnv(), env);
        jvm_vm->DetachCurrentThread();
    }).join();

    // The creating thread is never detached by jvm_detach.
    jvm_detach();
    EXPECT_EQ(CurrentEnv(), jvm_mainEnv);

    // The last close on a thread that never used Java attaches it to drop the
    // global references and detaches it again.
    std::thread([h] {
        EXPECT_EQ(DRV_EnvClose(h), Status::Ok);
        EXPECT_EQ(CurrentEnv(), nullptr);
    }).join();
}

TEST(JvmLifecycle, NoLibraryDirectoryFailsNamingTheSettingAndCanBeRetried) {
    std::string dir = MakeTempDir();
    Configure(dir);
    WriteRegistry(dir, "");
    jvm_getLibDir();
    EXPECT_EQ(jvm_libDir(), "");
    AgentHandle h = 0;
    {
        StderrCapture log;
        std::string why;
        EXPECT_EQ(OpenCollectingFailure(&h, &why), Status::General);
        EXPECT_NE(why.find("[Zenquill]No directory of the JDBC archives configured: set ZQLibs under "
                           "[HKEY_CURRENT_USER\\Software\\Kestrane Software\\6.0] in " +
                           dir + "/registry.ini"),
                  std::string::npos)
            << why;
        EXPECT_NE(why.find("[SQLSTATE:S1000]"), std::string::npos) << why;
    }
    EXPECT_EQ(jvm_vm, nullptr);  // failed before any machine was made

    WriteRegistry(dir, TV_ZQLIBS_DIR);
    jvm_getLibDir();
    EXPECT_EQ(jvm_libDir(), std::string(TV_ZQLIBS_DIR) + "/");
    ASSERT_EQ(DRV_EnvOpen(nullptr, &h), Status::Ok);
    EXPECT_EQ(DRV_EnvClose(h), Status::Ok);
}

TEST(JvmLifecycle, InstallDirGivesJreLib) {
    std::string dir = MakeTempDir();
    std::string path = dir + "/registry.ini";
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("[HKEY_LOCAL_MACHINE\\Software\\Kestrane Software\\6.0]\nInstallDir=/opt/kestrane\n", f);
    fclose(f);
    setenv("QRX_REGISTRY", path.c_str(), 1);
    jvm_getLibDir();
    EXPECT_EQ(jvm_libDir(), "/opt/kestrane/jre/lib/");
}

TEST(JvmLifecycle, CurrentUsersRegistryComesBeforeTheMachines) {
    std::string dir = MakeTempDir();
    unsetenv("QRX_REGISTRY");
    setenv("HOME", dir.c_str(), 1);
    std::filesystem::create_directories(dir + "/.kestrane");
    const std::string user = dir + "/.kestrane/registry.ini";
    const std::string machineKey = "[HKEY_LOCAL_MACHINE\\Software\\Kestrane Software\\6.0]\n";
    const std::string userKey = "[HKEY_CURRENT_USER\\Software\\Kestrane Software\\6.0]\n";
    struct Case {
        std::string file;
        std::string dir;
        std::string source;
    } cases[] = {
        {userKey + "ZQLibs=/u/zq\n", "/u/zq/", "registry value ZQLibs under [HKEY_CURRENT_USER"},
        {userKey + "InstallDir=/u/inst\n", "/u/inst/jre/lib/",
         "registry value InstallDir under [HKEY_CURRENT_USER"},
        // The machine's key in the user's file is not the user's key.
        {machineKey + "ZQLibs=/m/zq\n", "", ""},
    };
    for (const Case& c : cases) {
        // A machine-wide file of this host would answer the last case.
        if (c.dir.empty() && std::filesystem::exists("/etc/kestrane/registry.ini")) continue;
        std::ofstream(user) << c.file;
        jvm_getLibDir();
        EXPECT_EQ(jvm_libDir(), c.dir) << c.file;
        EXPECT_EQ(jvm_libDirSource().rfind(c.source, 0), 0u) << jvm_libDirSource();
        if (!c.source.empty()) {
            EXPECT_NE(jvm_libDirSource().find(user), std::string::npos) << jvm_libDirSource();
        }
    }
    unsetenv("HOME");
}

TEST(JvmLifecycle, MachineThatCannotBeCreatedFailsAndCanBeRetried) {
    std::string dir = MakeTempDir();
    Configure(dir);
    // A Java home whose libjvm.so is not a library.
    std::filesystem::create_directories(dir + "/badjdk/lib/server");
    std::ofstream(dir + "/badjdk/lib/server/libjvm.so") << "not a library";
    setenv("JAVA_HOME", (dir + "/badjdk").c_str(), 1);
    AgentHandle h = 0;
    {
        StderrCapture log;
        std::string why;
        EXPECT_EQ(OpenCollectingFailure(&h, &why), Status::General);
        EXPECT_NE(why.find("Can't load the Java VM library [" + dir + "/badjdk/lib/server/libjvm.so]: "),
                  std::string::npos)
            << why;
        EXPECT_NE(log.Text().find("Can't create Java VM [-1|unknown error]"), std::string::npos)
            << log.Text();
    }
    EXPECT_EQ(jvm_vm, nullptr);
    unsetenv("JAVA_HOME");
    ASSERT_EQ(DRV_EnvOpen(nullptr, &h), Status::Ok);
    EXPECT_EQ(DRV_EnvClose(h), Status::Ok);
}

TEST(JvmLifecycle, MissingArchiveDirectoryLetsConnectFailWithIM003) {
    std::string dir = MakeTempDir();
    Configure(dir);
    WriteRegistry(dir, dir + "/nothing-here");
    jvm_getLibDir();
    AgentHandle h = 0;
    {
        StderrCapture log;
        ASSERT_EQ(DRV_EnvOpen(nullptr, &h), Status::Ok);
    }
    JdbcConn* c = NewConn(h);
    jobject conn = nullptr;
    {
        StderrCapture log;
        EXPECT_EQ(_getConnection(c, &conn, kClassList, EmbeddedProps(dir).c_str(), nullptr, nullptr, nullptr),
                  Status::DriverNotLoaded);
        EXPECT_NE(log.Text().find("Can't find DBMS Driver = [com/ibm/db2/jcc/DB2DataSource]"),
                  std::string::npos);
    }
    // The directory and the setting that named it come first, then the
    // loader's own exception.
    EXPECT_EQ(FirstMessage(c->errors), "The directory of the JDBC archives [" + dir +
                                           "/nothing-here/] (registry value ZQLibs under "
                                           "[HKEY_LOCAL_MACHINE\\Software\\Kestrane Software\\6.0] in " +
                                           dir + "/registry.ini) does not exist");
    EXPECT_EQ(FirstState(c->errors), "IM003");
    ASSERT_NE(c->errors.first->next, nullptr);
    EXPECT_NE(std::string(c->errors.first->next->message).find("ClassNotFoundException"), std::string::npos);
    jconn_free(c);
    EXPECT_EQ(DRV_EnvClose(h), Status::Ok);
}

TEST(JvmLifecycle, GetErrorsDrainsTheEnvironmentList) {
    std::string dir = MakeTempDir();
    Configure(dir);
    AgentHandle h = 0;
    ASSERT_EQ(DRV_EnvOpen(nullptr, &h), Status::Ok);
    JdbcEnv* rec = EnvRecord(h);
    rec->errors.keep = 1;
    errPostMsg(&rec->errors, "Table not found", Status::TableNotFound);
    errAppend(&rec->errors, errNewMsg("", 5, "S1000"));
    AgentErrors out{};
    ASSERT_EQ(DRV_GetErrors(h, &out), Status::Ok);
    ASSERT_EQ(out.count, 2);
    EXPECT_STREQ(out.texts[0], "[Zenquill]Table not found[SQLSTATE:42S02]");
    EXPECT_EQ(out.texts[1], nullptr);  // an empty message gives no text
    free(out.texts[0]);
    free(out.texts);
    EXPECT_EQ(rec->errors.first, nullptr);
    ASSERT_EQ(DRV_GetErrors(h, &out), Status::Ok);
    EXPECT_EQ(out.count, 0);
    EXPECT_EQ(DRV_EnvClose(h), Status::Ok);
}

}  // namespace
