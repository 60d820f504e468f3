// The login dialog as a terminal prompt: the user name and the password are
// asked for on the controlling terminal, the password without echo. With no
// terminal (a service, a job started without one) the prompt cannot be
// shown: -1, which the driver reports as a failed dialog rather than as a
// user's cancel.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/corvask/corvask_complete.h"

#define CORVASK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr size_t kMaxAnswer = 1024;

void Wipe(std::string* s) {
    if (!s->empty()) explicit_bzero(s->data(), s->size());
    s->clear();
}

void WipeFree(char* s) {
    if (s == nullptr) return;
    explicit_bzero(s, strlen(s));
    free(s);
}

void Say(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// One line from the terminal, without its line end. False at end of input
// (Ctrl-D) or on a read error: the user gave up.
bool ReadLine(int fd, std::string* out) {
    out->clear();
    for (;;) {
        char c;
        ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (c == '\n' || c == '\r') return true;
        if (out->size() < kMaxAnswer) out->push_back(c);
    }
}

// Echo goes off before the prompt is written: switching it off flushes
// pending input, which must never swallow an answer typed after the prompt.
bool ReadSecret(int fd, const char* prompt, std::string* out) {
    struct termios saved {};
    bool restore = tcgetattr(fd, &saved) == 0;
    if (restore) {
        struct termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    Say(fd, prompt);
    bool ok = ReadLine(fd, out);
    if (restore) tcsetattr(fd, TCSANOW, &saved);
    return ok;
}

}  // namespace

CORVASK_EXPORT int QrxLOGIN(void* window, const char* driverName, const char* inConnStr, char** outConnStr,
                            int mode) {
    (void)window;
    (void)mode;  // texts are UTF-8 in both modes
    if (outConnStr == nullptr) return 0;
    *outConnStr = nullptr;
    int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return -1;

    char* user = corvask_value(inConnStr, "UID");
    char* password = corvask_value(inConnStr, "PWD");
    std::string head = "Login";
    if (driverName != nullptr && *driverName != '\0') head += std::string(" to ") + driverName;
    Say(tty, head + "\n");
    Say(tty,
        std::string("User name") + (user != nullptr && *user ? std::string(" [") + user + "]" : "") + ": ");
    std::string typedUser, typedPassword;
    int result = 0;
    if (ReadLine(tty, &typedUser)) {
        if (ReadSecret(tty, password != nullptr && *password ? "Password [unchanged]: " : "Password: ",
                       &typedPassword)) {
            const char* u = !typedUser.empty() ? typedUser.c_str() : (user != nullptr ? user : "");
            const char* p =
                !typedPassword.empty() ? typedPassword.c_str() : (password != nullptr ? password : "");
            *outConnStr = corvask_complete(inConnStr, u, p);
            if (*outConnStr != nullptr)
                result = 1;
            else
                Say(tty, "The user name or password cannot be used in a connection string.\n");
        }
    }
    close(tty);
    Wipe(&typedUser);
    Wipe(&typedPassword);
    WipeFree(user);
    WipeFree(password);
    return result;
}

CORVASK_EXPORT void QrxLOGIN_Free(char* connStr) {
    WipeFree(connStr);
}
