// The XA transaction identifier the driver and the transaction services
// below it exchange (the X/Open layout with 32-bit fields). The exported XA
// switch converts the platform's xa.h form to this one at its boundary.
#pragma once
#include <cstdint>

constexpr int kXidPartMax = 64;

struct XID {
    int32_t formatID;
    int32_t gtrid_length;
    int32_t bqual_length;
    char data[128];
};
static_assert(sizeof(XID) == 140, "XID is 140 bytes");
