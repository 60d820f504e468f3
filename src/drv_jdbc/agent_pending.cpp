// Stand-ins for agent services whose own implementations are not part of the
// library yet. Each is weak: the real definition replaces it when it lands.
#include <cstring>

#include "drv_jdbc/agent_conn.h"
#include "util/hash.h"

__attribute__((weak)) Status BuildScalarIndex(HashTable** out) {
    *out = hash_create(65, 0);
    return *out ? Status::Ok : Status::NoMemory;
}

__attribute__((weak)) void RunConnInitialSql(JdbcConn*, jobject) {}

__attribute__((weak)) void ReadTypeNameRows(AgentHandle, HashTable*) {}
