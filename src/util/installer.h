// Run-time binding of the ODBC installer library (unixODBC's libodbcinst).
//
// The driver never links against the installer: the library is loaded by
// name the first time one of these wrappers needs it, and every call looks
// its function up again. The wrappers carry names of our own and are never
// exported, because exporting the installer's own names from the driver
// would shadow unixODBC's functions in the application's process.
//
// Without the library, or without the function, a wrapper reports a message
// (standard error and the log) and returns 0, so whatever was to be read
// stays empty.
#pragma once
#include <sql.h>

#include <cstdint>

// SQLGetPrivateProfileString: characters the installer returned, 0 when it
// is not available. For odbc.ini data sources pass the file name "odbc.ini".
int InstGetPrivateProfileString(const char* section, const char* entry, const char* defaultValue,
                                char* buffer, int bufferSize, const char* fileName);
// The wide form: UTF-16 text, bufferSize in characters.
int InstGetPrivateProfileStringW(const SQLWCHAR* section, const SQLWCHAR* entry, const SQLWCHAR* defaultValue,
                                 SQLWCHAR* buffer, int bufferSize, const SQLWCHAR* fileName);

// SQLReadFileDSN: the installer's boolean result, 0 when it is not available.
int InstReadFileDSN(const char* fileName, const char* appName, const char* keyName, char* buffer,
                    uint16_t bufferSize, uint16_t* outLength);
int InstReadFileDSNW(const SQLWCHAR* fileName, const SQLWCHAR* appName, const SQLWCHAR* keyName,
                     SQLWCHAR* buffer, uint16_t bufferSize, uint16_t* outLength);

// SQLGetConfigMode, quietly: false (no message) when the installer or the
// function is missing.
bool InstGetConfigMode(uint16_t* mode);
// SQLSetConfigMode, as quietly: false when it is missing or refuses.
bool InstSetConfigMode(uint16_t mode);

// The address of a function of the installer library, loading it first when
// needed; NULL (after the message) when the library or the function is missing.
void* GetInstallerProc(const char* name);
// A handle of the installer library (never closed), or NULL.
void* LoadInstallerDll();

// Tests point the binding at another library name (NULL restores the
// default) and forget the handle held so far.
void InstallerUseLibrary(const char* name);
