// The login dialog: the library `corvask` (libcorvask.so), loaded when a
// connect first has to prompt. Its two functions:
//   int  QrxLOGIN(void* window, const char* driverName, const char* inConnStr,
//                 char** outConnStr, int mode);   // 1 = confirmed, 0 = cancelled,
//                                                 // -1 = could not be shown
//                                                 // (as a Windows dialog box
//                                                 // answers -1 when it fails)
//   void QrxLOGIN_Free(char* connStr);           // also after a cancel
// Texts are UTF-8 in both modes; `mode` is 'W' or 'A'.
#pragma once

using QrxLoginFn = int (*)(void* window, const char* driverName, const char* inConnStr, char** outConnStr,
                           int mode);
using QrxLoginFreeFn = void (*)(char* connStr);

// QrxLOGIN's answer when no dialog could be shown (no terminal).
inline constexpr int kDialogNotShown = -1;

struct LoginDialog {
    QrxLoginFn login = nullptr;
    QrxLoginFreeFn release = nullptr;
};

// Finds the dialog: libcorvask.so next to the library holding the driver,
// then by name through the loader's search path. The library stays loaded.
// False (with a log line) when it cannot be loaded.
bool LoginDialogLoad(LoginDialog* out);

// Tests: load the dialog from this path instead (NULL: the usual search), or
// use these functions without loading anything (NULL: stop doing so).
void LoginDialogUseLibrary(const char* path);
void LoginDialogOverride(const LoginDialog* dialog);
