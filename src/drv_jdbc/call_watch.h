// Time bounds on JDBC calls that wait for the database server: a call the
// server leaves unanswered past its bound has its connection ended (the
// driver's watchdog, kestrane.support.QRXWatchdog), and a connect that has
// no connection yet is waited for no longer than its bound.
#pragma once
#include <jni.h>

#include <cstdint>

#include "jni/global_ref.h"
#include "util/status.h"

// Watches the calls made while it lives: when they have not returned within
// `millis` the connection is ended, which makes them fail with the JDBC
// driver's connection exception. No watch when `millis` <= 0.
class CallWatch {
  public:
    CallWatch(JNIEnv* env, jobject connection, int64_t millis);
    ~CallWatch() { (void)Stop(); }
    CallWatch(const CallWatch&) = delete;
    CallWatch& operator=(const CallWatch&) = delete;
    // Ends the watch; true when it ended the connection.
    bool Stop();

  private:
    JNIEnv* env_;
    GlobalRef<> dog_;
    bool fired_ = false;
};

// `target.name(first, second)` of the interface `iface` (slash-separated),
// returning an object, on the watchdog's thread: the caller waits no longer
// than `millis`, then a java.sql.SQLTimeoutException (HYT00) with `message`
// is pending. Otherwise as CallObjectMethod: Status 15 with the exception
// pending when the call fails.
Status jwatch_boundedCall(JNIEnv* env, jobject target, const char* iface, const char* name, const char* sig,
                          jobject first, jobject second, int64_t millis, const char* message, jobject* out);
