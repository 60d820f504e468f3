// The transaction layer's hook that the Java bridge calls first when the last
// agent environment closes; no effect.
#pragma once

void xa_empty_hook();
