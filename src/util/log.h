// Leveled logger: one formatted line per call, delivered to a ring of sinks.
// With no sink ever created, lines go to standard error.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstdio>

enum LogLevel { LOG_EMERG = 0, LOG_ALERT, LOG_CRIT, LOG_ERROR, LOG_WARNING, LOG_NOTICE, LOG_INFO, LOG_DEBUG };

enum LogFlags : uint32_t {
    LOGF_BANNER = 0x1,     // daily date banner
    LOGF_TIME = 0x2,       // time stamp
    LOGF_LEVEL = 0x4,      // level name
    LOGF_POSITION = 0x10,  // "(file:line) "
};

struct LogSink;
using LogWriteFn = void (*)(LogSink* sink, int level, const char* text);
using LogCloseFn = void (*)(LogSink* sink);

struct LogSink {
    LogSink* next;
    LogSink* prev;
    uint32_t levelMask[8];
    uint32_t flags;
    int lastMonth, lastDay, lastYear;
    LogWriteFn write;
    LogCloseFn close;
    FILE* stream;
};

struct LogMaskName {
    const char* name;
    uint32_t bit;
};

int log_at(int level, const char* file, int line, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
int log_write(int level, const char* file, int line, uint32_t categories, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));
int log_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int log_warning(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int log_info(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int log_debug(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int log_vwrite(int level, const char* file, int line, uint32_t categories, const char* fmt, va_list ap);

LogSink* log_sink_new(int maxLevel, uint32_t categories, uint32_t flags);
LogSink* log_open_callback(LogWriteFn write, LogCloseFn close, int maxLevel, uint32_t categories,
                           uint32_t flags);
LogSink* log_open_stream(FILE* stream, int maxLevel, uint32_t categories, uint32_t flags);
LogSink* log_open_stream_keep(FILE* stream, int maxLevel, uint32_t categories, uint32_t flags);
LogSink* log_open_file(const char* path, int maxLevel, uint32_t categories, uint32_t flags);
LogSink* log_open_null(const char* name, int a, int b, int maxLevel, uint32_t categories, uint32_t flags);
void log_sink_set_level(LogSink* sink, int maxLevel, uint32_t bits);
void log_sink_set_level_all(LogSink* sink, int maxLevel);
int log_close(LogSink* sink);
void log_close_all();
// Sets up the ring with no sink, so that lines go nowhere until a sink is
// opened: inside an application's process standard error is the
// application's own output.
void log_init_ring();
int log_parse_mask(const char* text, const LogMaskName* table, int count, uint32_t* mask);

// Positioned log line from the calling source file and line.
#define LOG_AT(level, ...) log_at((level), __FILE__, __LINE__, __VA_ARGS__)
