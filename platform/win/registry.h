// The registry as ini files: section names are key paths
// ("[HKEY_LOCAL_MACHINE\Software\Kestrane Software\6.0]"), entries are string
// values. Local machine: /etc/kestrane/registry.ini; current user:
// $HOME/.kestrane/registry.ini; QRX_REGISTRY names one file serving both.
#pragma once
#include <string>

namespace win {

enum class Hive { LocalMachine, CurrentUser };

// Reads a string value; keyPath is relative to the hive ("Software\\Kestrane Software\\6.0").
// Key and value names compare without regard to case, as the registry does.
bool RegGetString(Hive hive, const std::string& keyPath, const std::string& valueName, std::string* out);

// Whether the key exists (a section of that name).
bool RegKeyExists(Hive hive, const std::string& keyPath);

// The file that serves a hive.
std::string RegistryFile(Hive hive);

// Why a registry file gives the driver nothing, or only part of what it
// holds: "does not exist", "is not a regular file and was not read" (a
// FIFO, a device: never opened for reading), "has lines longer than N
// bytes, which were skipped"; empty when it was read whole.
std::string RegistryFileTrouble(const std::string& file);

}  // namespace win
