// What the Java bridge needs of the distributed-transaction layer.
#pragma once

// Called first when the last agent environment closes; no effect.
void xa_empty_hook();
