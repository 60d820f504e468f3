// Allocation that never returns NULL and small C-string helpers. A failed
// allocation throws std::bad_alloc: a driver never ends its host process, and
// the dispatcher turns the exception into HY001 on the call.
#pragma once
#include <cstddef>
#include <string>

void* s_alloc(size_t count, size_t size);
void* s_realloc(void* ptr, size_t size);
char* s_strdup(const char* s);
char* s_stpcpy(char* dst, const char* src);
// The C library's text for an error number; a per-thread buffer for unknown numbers.
const char* s_strerror(int err);
// "<what> in <directory> (TMPDIR): <reason>" for a temporary file that failed
// with `err`, saying whether TMPDIR named the directory.
std::string s_tempfile_failure(const char* what, int err);
