// What the Java bridge needs of the distributed-transaction layer. That layer
// sits above the bridge, so it hands its hook down when the driver's layers
// are wired together; until then there is none.
#pragma once

// Called first when the last agent environment closes.
using XaEmptyHook = void (*)();
void jvm_SetXaEmptyHook(XaEmptyHook hook);
