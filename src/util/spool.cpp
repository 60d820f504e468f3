// The registry maps spool numbers to live spools, so that a number read from
// a row buffer is checked before the file behind it is opened.
#include "util/spool.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/win/system.h"
#include "util/text.h"

namespace {

// Pieces are gathered up to this size before they go to the file, so that
// an application sending many small pieces costs few writes.
constexpr size_t kWriteBuffer = size_t{64} << 10;

std::mutex g_lock;
std::unordered_map<uint64_t, Spool*> g_live;
uint64_t g_next = 1;

}  // namespace

struct Spool {
    int fd = -1;
    uint32_t kind = 0;
    uint64_t id = 0;
    uint64_t written = 0;  // bytes in the file
    size_t pending = 0;    // bytes in `buffer` after them
    char* buffer = nullptr;
    // Text is checked as it comes, so that a value that is not whole in its
    // encoding is refused without reading the file again.
    TextPieceCheck check{false};
};

namespace {

bool WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t k = write(fd, p, n);
        if (k < 0 && errno == EINTR) continue;
        if (k == 0) errno = ENOSPC;
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

bool Flush(Spool* s) {
    if (s->pending == 0) return true;
    if (!WriteAll(s->fd, s->buffer, s->pending)) return false;
    s->written += s->pending;
    s->pending = 0;
    return true;
}

}  // namespace

Spool* spool_new(uint32_t kind) {
    auto* s = new (std::nothrow) Spool;
    if (s == nullptr) return nullptr;
    s->buffer = static_cast<char*>(malloc(kWriteBuffer));
    s->fd = s->buffer != nullptr ? win::OpenTempFile() : -1;
    if (s->fd < 0) {
        const int err = s->buffer != nullptr ? errno : ENOMEM;
        free(s->buffer);
        delete s;
        errno = err;
        return nullptr;
    }
    s->kind = kind;
    s->check = TextPieceCheck(kind == kSpoolWide);
    std::lock_guard<std::mutex> guard(g_lock);
    s->id = g_next++;
    g_live[s->id] = s;
    return s;
}

Status spool_append(Spool* s, const void* data, size_t n) {
    const auto* p = static_cast<const char*>(data);
    if (s->kind != kSpoolBytes) s->check.Add(data, n);
    if (s->pending + n <= kWriteBuffer) {
        if (n > 0) memcpy(s->buffer + s->pending, p, n);
        s->pending += n;
        return Status::Ok;
    }
    if (!Flush(s)) return Status::General;
    if (n >= kWriteBuffer) {
        if (!WriteAll(s->fd, p, n)) return Status::General;
        s->written += n;
        return Status::Ok;
    }
    memcpy(s->buffer, p, n);
    s->pending = n;
    return Status::Ok;
}

uint64_t spool_size(const Spool* s) {
    return s->written + s->pending;
}

Status spool_text_status(const Spool* s) {
    if (s->kind == kSpoolBytes) return Status::Ok;
    switch (s->check.End()) {
        case TextPieceCheck::Verdict::Whole:
            return Status::Ok;
        case TextPieceCheck::Verdict::OddLength:
            return Status::BadLength;
        default:
            return Status::BadCharValue;
    }
}

uint64_t spool_id(const Spool* s) {
    return s->id;
}

uint32_t spool_kind(const Spool* s) {
    return s->kind;
}

void spool_free(Spool* s) {
    if (s == nullptr) return;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_live.erase(s->id);
    }
    close(s->fd);
    free(s->buffer);
    delete s;
}

bool spool_path(uint64_t id, char* path, size_t room, uint64_t* size) {
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = g_live.find(id);
    if (it == g_live.end() || !Flush(it->second)) return false;
    // The file has no name; the process's own descriptor link opens it anew,
    // with an offset of its own.
    const int n = snprintf(path, room, "/proc/self/fd/%d", it->second->fd);
    *size = it->second->written;
    return n > 0 && static_cast<size_t>(n) < room;
}
