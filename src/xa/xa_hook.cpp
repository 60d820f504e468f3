#include "xa/xa_hook.h"

// The last agent environment is closing: nothing of the transaction layer
// depends on it.
void xa_empty_hook() {}
