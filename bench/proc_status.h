// A number from the process's own /proc status ("VmRSS:" in kB, "Threads:"),
// for the benchmarks that watch memory over many cycles; -1 when absent.
#pragma once
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

inline long ProcStatus(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t n = strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0) return strtol(line.c_str() + n, nullptr, 10);
    return -1;
}
