// X/Open XA return codes and flag bits: what the XA slots of the agent
// operation table answer and take.
#pragma once

// These values are the numbers the X/Open XA interface fixes, so the XA slots must return exactly
// these for a transaction manager to read them; XA_OK and the positive codes are results, and the
// XAER_ codes are errors.
constexpr int XA_OK = 0;
constexpr int XA_RDONLY = 3;
constexpr int XAER_RMERR = -3;
constexpr int XAER_INVAL = -5;
constexpr int XA_RETRY = 4;
constexpr int XA_HEURMIX = 5;
constexpr int XA_HEURRB = 6;
constexpr int XA_HEURCOM = 7;
constexpr int XA_HEURHAZ = 8;
constexpr int XA_NOMIGRATE = 9;
// The rollback results run from XA_RBBASE (100) to XA_RBEND (107); a code in that range reports a
// rolled-back branch.
constexpr int XA_RBROLLBACK = 100;  // XA_RBBASE
constexpr int XA_RBPROTO = 105;
constexpr int XA_RBEND = 107;
constexpr int XAER_ASYNC = -2;
constexpr int XAER_NOTA = -4;
constexpr int XAER_PROTO = -6;
constexpr int XAER_RMFAIL = -7;
constexpr int XAER_DUPID = -8;
constexpr int XAER_OUTSIDE = -9;

// TMNOFLAGS is the empty set. Each other flag is a distinct single bit, so flags combine with OR
// and are tested with AND.
constexpr long TMNOFLAGS = 0;
constexpr long TMJOIN = 0x00200000L;
constexpr long TMSUSPEND = 0x02000000L;
constexpr long TMRESUME = 0x08000000L;
constexpr long TMENDRSCAN = 0x00800000L;
constexpr long TMSTARTRSCAN = 0x01000000L;
constexpr long TMSUCCESS = 0x04000000L;
constexpr long TMFAIL = 0x20000000L;
constexpr long TMONEPHASE = 0x40000000L;
constexpr long TMMIGRATE = 0x00100000L;
constexpr long TMMULTIPLE = 0x00400000L;
constexpr long TMNOWAIT = 0x10000000L;
constexpr long TMASYNC = 0x80000000L;
