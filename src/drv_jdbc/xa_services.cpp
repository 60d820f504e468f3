#include "drv_jdbc/xa_services.h"

// Weak, so that the transaction layer's own definition takes its place once
// that layer is linked in.
__attribute__((weak)) void xa_empty_hook() {}
