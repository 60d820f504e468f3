// The XA transaction identifier the driver and the transaction services
// below it exchange (the X/Open layout with 32-bit fields). The exported XA
// switch converts the platform's xa.h form to this one at its boundary.
#pragma once
#include <cstdint>
#include <cstring>

constexpr int kXidPartMax = 64;

struct XID {
    int32_t formatID;
    int32_t gtrid_length;
    int32_t bqual_length;
    char data[128];
};
static_assert(sizeof(XID) == 140, "XID is 140 bytes");

// The same branch: format, both lengths and the bytes they cover.
inline bool SameXid(const XID& a, const XID& b) {
    return a.formatID == b.formatID && a.gtrid_length == b.gtrid_length && a.bqual_length == b.bqual_length &&
           a.gtrid_length >= 0 && a.bqual_length >= 0 && a.gtrid_length + a.bqual_length <= 128 &&
           memcmp(a.data, b.data,
                  static_cast<size_t>(a.gtrid_length) + static_cast<size_t>(a.bqual_length)) == 0;
}
