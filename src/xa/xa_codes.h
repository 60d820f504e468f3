// X/Open XA return codes and flag bits, and their names for the traces.
#pragma once
#include "drv_jdbc/jdbc_xa.h"  // XA_OK, XA_RDONLY, XAER_RMERR, XAER_INVAL

constexpr int XA_RETRY = 4;
constexpr int XA_HEURMIX = 5;
constexpr int XA_HEURRB = 6;
constexpr int XA_HEURCOM = 7;
constexpr int XA_HEURHAZ = 8;
constexpr int XA_NOMIGRATE = 9;
constexpr int XA_RBROLLBACK = 100;  // XA_RBBASE
constexpr int XA_RBEND = 107;
constexpr int XAER_ASYNC = -2;
constexpr int XAER_NOTA = -4;
constexpr int XAER_PROTO = -6;
constexpr int XAER_RMFAIL = -7;
constexpr int XAER_DUPID = -8;
constexpr int XAER_OUTSIDE = -9;

constexpr long TMNOFLAGS = 0;
constexpr long TMJOIN = 0x00200000L;
constexpr long TMSUSPEND = 0x02000000L;
constexpr long TMRESUME = 0x08000000L;
constexpr long TMENDRSCAN = 0x00800000L;
constexpr long TMSTARTRSCAN = 0x01000000L;
constexpr long TMSUCCESS = 0x04000000L;
constexpr long TMFAIL = 0x20000000L;
constexpr long TMONEPHASE = 0x40000000L;

// "XA_OK", "XAER_RMERR", ...; "Unknown" for a code without a name.
const char* xa_result_name(int code);
