// Library life: start-up and shut-down of the front end, the setup exports'
// helpers and the compiled-in string table.
#pragma once
#include <cstddef>
#include <cstdint>

int OdbcLayerInit();
void OdbcLayerTerm();
int DriverStartup();
// Runs the start-up once, on the first call into the library.
void EnsureDriverStarted();
void DriverShutdown();

// Whether this library exports the wide entry points (libtarvexu).
bool IsUnicodeBuild();

// Compiled-in string resources (ids 1, 5, 202, 204).
const char* LoadDriverString(int id);

// Reads HKLM "<setup key>\<subkey>" value `name` into dest; the default when
// absent. Returns the length of what was stored.
size_t ReadSetupValue(const char* subkey, const char* name, const char* dflt, char* dest, size_t destSize);

// A message box under the configured owner (-2 no owner, 0 suppressed).
extern int64_t g_messageBoxOwner;
int ShowDriverMessage(const char* text, int type);
