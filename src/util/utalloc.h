// Allocation that never fails (a failure ends the process) and small C-string helpers.
#pragma once
#include <cstddef>

void* s_alloc(size_t count, size_t size);
void* s_realloc(void* ptr, size_t size);
char* s_strdup(const char* s);
[[noreturn]] void s_fatal_exit(int status);
char* s_stpcpy(char* dst, const char* src);
// The C library's text for an error number; a per-thread buffer for unknown numbers.
const char* s_strerror(int err);
