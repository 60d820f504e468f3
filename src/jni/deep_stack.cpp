// Statements too deep for the caller's stack, and the threads that compile
// them.
#include <pthread.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "agent_api/agent_process.h"
#include "jni/jni_core.h"
#include "util/log.h"

namespace {

bool IsWordChar(char c) {
    return isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// Words whose operator stacks one tree level on another in the database's
// parse tree.
bool IsNestingWord(const char* word, size_t length) {
    static const char* const kWords[] = {"OR", "AND", "NOT", "CASE", "UNION", "INTERSECT", "EXCEPT", "JOIN"};
    for (const char* w : kWords)
        if (strlen(w) == length && strncasecmp(word, w, length) == 0) return true;
    return false;
}

}  // namespace

int StatementDepth(const char* sql) {
    if (sql == nullptr) return 0;
    int depth = 0, deepest = 0, operators = 0;
    char lastSignificant = 0;
    for (const char* p = sql; *p != '\0';) {
        const char c = *p;
        if (c == '\'' || c == '"') {
            // A doubled quote closes and reopens at once.
            const char* close = strchr(p + 1, c);
            if (close == nullptr) break;
            p = close + 1;
            lastSignificant = c;
            continue;
        }
        if (c == '-' && p[1] == '-') {
            const char* eol = strchr(p, '\n');
            if (eol == nullptr) break;
            p = eol + 1;
            continue;
        }
        if (c == '/' && p[1] == '*') {
            const char* end = strstr(p + 2, "*/");
            if (end == nullptr) break;
            p = end + 2;
            continue;
        }
        if (IsWordChar(c)) {
            const char* start = p;
            while (IsWordChar(*p)) ++p;
            if (IsNestingWord(start, static_cast<size_t>(p - start))) ++operators;
            lastSignificant = 'w';
            continue;
        }
        if (c == '(') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ')') {
            if (depth > 0) --depth;
        } else if (c == '|' && p[1] == '|') {
            ++operators;
            ++p;
        } else if (strchr("+-*/", c) != nullptr || (c == ',' && lastSignificant == ')')) {
            // A row after "(1, 2)" joins it with a set operator.
            ++operators;
        }
        if (isspace(static_cast<unsigned char>(c)) == 0) lastSignificant = c;
        ++p;
    }
    return deepest + operators;
}

bool NeedsDeepStack(const char* sql) {
    // The thread's last answer, for a text prepared or run again: the depth
    // depends on the text alone. Long texts are not kept.
    constexpr size_t kMostKeptText = 4096;
    struct LastAnswer {
        std::string text;
        bool deep = false;
        bool valid = false;
    };
    thread_local LastAnswer last;
    if (sql == nullptr) return false;
    if (last.valid && last.text == sql) return last.deep;
    const bool deep = StatementDepth(sql) > kDeepStatement;
    last.valid = false;
    if (strlen(sql) <= kMostKeptText) {
        try {
            last.text = sql;
            last.deep = deep;
            last.valid = true;
        } catch (const std::bad_alloc&) {
            // Not kept: the next text is measured again.
        }
    }
    return deep;
}

namespace {

struct DeepCall {
    Status (*call)(JNIEnv*, void*);
    void* context;
    Status result = Status::General;
    bool done = false;
};

// The deep-stack threads. Each is attached to the machine once and serves
// one call at a time from a queue; a caller waits for its own call. When no
// thread is free another is started instead of queueing behind a busy one:
// the busy one may be waiting for a lock that the queued caller's
// transaction holds. Threads are kept until the process ends, so there are
// never more than the most deep statements ever compiled at once.
class DeepStacks {
  public:
    // False when no thread could serve the call.
    bool Run(JavaVM* vm, DeepCall* call) {
        if (AgentProcessForked()) return false;  // the threads stayed in the parent
        std::unique_lock<std::mutex> g(lock_);
        if (stopping_) return false;
        if (idle_ <= queue_.size() && !Start(vm) && workers_.empty()) return false;
        queue_.push_back(call);
        work_.notify_one();
        finished_.wait(g, [call] { return call->done; });
        return true;
    }

    // At the process's end: idle threads leave the machine and are joined;
    // one still compiling for a caller leaves once that call is done.
    void Stop() {
        if (AgentProcessForked()) return;
        std::vector<pthread_t> joining;
        {
            std::lock_guard<std::mutex> g(lock_);
            if (stopping_) return;
            stopping_ = true;
            work_.notify_all();
            for (Worker& w : workers_) {
                if (w.busy)
                    pthread_detach(w.thread);
                else
                    joining.push_back(w.thread);
            }
        }
        for (pthread_t t : joining) pthread_join(t, nullptr);
    }

  private:
    struct Worker {
        DeepStacks* pool;
        JavaVM* vm;
        pthread_t thread{};
        bool busy = false;
        std::promise<bool> attached;
    };

    // Called with the lock held; the new thread waits for it before serving.
    bool Start(JavaVM* vm) {
        Worker& w = workers_.emplace_back();
        w.pool = this;
        w.vm = vm;
        std::future<bool> attached = w.attached.get_future();
        pthread_attr_t attr;
        bool started = false;
        if (pthread_attr_init(&attr) == 0) {
            started = pthread_attr_setstacksize(&attr, kDeepStackBytes) == 0 &&
                      pthread_create(&w.thread, &attr, Serve, &w) == 0;
            pthread_attr_destroy(&attr);
        }
        if (started && attached.get()) return true;
        if (started) pthread_join(w.thread, nullptr);
        workers_.pop_back();
        LOG_AT(LOG_ERROR, "%s", "Can't start a deep-stack thread for a deeply nested statement");
        return false;
    }

    static void* Serve(void* arg) {
        auto* w = static_cast<Worker*>(arg);
        pthread_setname_np(pthread_self(), "tarvex-deep");
        JNIEnv* env = nullptr;
        JavaVMAttachArgs args{JNI_VERSION_1_8, const_cast<char*>("tarvex-deep-statement"), nullptr};
        bool ok = w->vm->AttachCurrentThread(reinterpret_cast<void**>(&env), &args) == JNI_OK;
        JavaVM* vm = w->vm;
        DeepStacks* pool = w->pool;
        w->attached.set_value(ok);
        if (!ok) return nullptr;
        pool->Loop(w, env);
        jni_clearMethodCache(env);
        vm->DetachCurrentThread();
        return nullptr;
    }

    void Loop(Worker* w, JNIEnv* env) {
        std::unique_lock<std::mutex> g(lock_);
        for (;;) {
            ++idle_;
            work_.wait(g, [this] { return stopping_ || !queue_.empty(); });
            --idle_;
            if (queue_.empty()) return;  // stopping
            DeepCall* call = queue_.front();
            queue_.pop_front();
            w->busy = true;
            g.unlock();
            {
                // The thread stays attached: what the call leaves behind goes
                // with its frame.
                LocalFrame frame(env, 64);
                call->result = call->call(env, call->context);
                if (env->ExceptionCheck()) env->ExceptionClear();
            }
            g.lock();
            w->busy = false;
            call->done = true;
            finished_.notify_all();
            if (stopping_) return;
        }
    }

    std::mutex lock_;
    std::condition_variable work_;
    std::condition_variable finished_;
    std::deque<DeepCall*> queue_;
    std::list<Worker> workers_;
    size_t idle_ = 0;
    bool stopping_ = false;
};

// Never destroyed: a thread still compiling for a caller when the process
// ends uses it until it leaves.
DeepStacks& Pool() {
    static auto* pool = new DeepStacks;
    return *pool;
}

struct StopAtExit {
    StopAtExit(const StopAtExit&) = delete;
    StopAtExit& operator=(const StopAtExit&) = delete;
    StopAtExit() = default;
    ~StopAtExit() { Pool().Stop(); }
} stopAtExit;

}  // namespace

Status RunOnDeepStack(JNIEnv* env, Status (*call)(JNIEnv*, void*), void* context) {
    JavaVM* vm = nullptr;
    if (env == nullptr || env->GetJavaVM(&vm) != JNI_OK) return call(env, context);
    DeepCall d{call, context};
    if (!Pool().Run(vm, &d)) return call(env, context);
    return d.result;
}
