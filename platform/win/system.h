// Process, user, library and temporary-file services that Windows provides
// and Linux spells differently.
#pragma once
#include <cstdint>
#include <string>

namespace win {

// Program name of this process (from /proc/self/cmdline, without directories).
std::string ProgramName();
// Login name of the process's user (getpwuid_r); empty when unknown.
std::string UserName();
// $HOME, or the password-file home directory.
std::string HomeDirectory();

// A message box: a line on standard error (the caller logs it; this layer
// sits below the logger). An owner of 0 suppresses the box, as on Windows
// with no window.
void MessageBox(uintptr_t owner, const char* caption, const char* text);

// Dynamic loading: thin wrappers over dlopen/dlsym; dlerror() says why a
// load failed.
void* LoadLibrary(const char* name);
void* GetProcAddress(void* lib, const char* symbol);

// A temporary file that the system deletes when it is closed: O_TMPFILE in
// TempDir(), else mkstemp and an immediate unlink. Mode 0600. -1 on failure,
// with errno saying why.
int OpenTempFile();
// The directory temporary files go to: $TMPDIR, else /tmp.
const char* TempDir();

// Opens a file that settings name (a registry file, a trace file) only when
// it is a regular file: a FIFO, a device or a directory would block the
// open or never end, inside the once-guard of the first call. The open
// itself never waits (O_NONBLOCK, dropped again afterwards) and the check is
// made on the opened descriptor, so a file swapped in between cannot pass.
// -1 on failure with errno saying why: EINVAL for a file that is not
// regular.
int OpenRegularFile(const char* path, int flags, unsigned mode = 0);

}  // namespace win
