// Stand-ins for agent services whose own implementations are not part of the
// library yet. Each is weak: the real definition replaces it when it lands.
#include <cstring>

#include "drv_jdbc/agent_conn.h"
#include "util/hash.h"

