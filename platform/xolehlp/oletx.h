// A COM-style rendering of the OLE Transactions interfaces the driver's DTC
// resource manager calls and implements, and of the transaction-manager
// entry point of `xolehlp`. On this platform our own library stands behind
// them: an in-process transaction manager whose transactions run two-phase
// commit over their enlisted resources on a thread of their own.
//
// Method order inside each interface follows the published vtables, so code
// written against them reads the same; only what the driver uses is here.
#pragma once
#include <sqltypes.h>  // BOOL, DWORD and ULONG, as the ODBC headers give them

#include <cstdint>
#include <cstring>

#include "platform/win/xid.h"

using HRESULT = int32_t;

constexpr BOOL TRUE_ = 1;
constexpr BOOL FALSE_ = 0;

constexpr HRESULT HResult(uint32_t v) {
    return static_cast<HRESULT>(v);
}

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = HResult(0x80004001u);
constexpr HRESULT E_NOINTERFACE = HResult(0x80004002u);
constexpr HRESULT E_ABORT = HResult(0x80004004u);
constexpr HRESULT E_FAIL = HResult(0x80004005u);
constexpr HRESULT E_UNEXPECTED = HResult(0x8000FFFFu);
constexpr HRESULT E_OUTOFMEMORY = HResult(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = HResult(0x80070057u);

constexpr HRESULT XACT_S_ASYNC = HResult(0x0004D000u);
constexpr HRESULT XACT_S_READONLY = HResult(0x0004D002u);
constexpr HRESULT XACT_S_ABORTING = HResult(0x0004D008u);
constexpr HRESULT XACT_S_SINGLEPHASE = HResult(0x0004D009u);
constexpr HRESULT XACT_E_CANTRETAIN = HResult(0x8004D001u);
constexpr HRESULT XACT_E_COMMITFAILED = HResult(0x8004D002u);
constexpr HRESULT XACT_E_ISOLATIONLEVEL = HResult(0x8004D008u);
constexpr HRESULT XACT_E_NOISORETAIN = HResult(0x8004D00Bu);
constexpr HRESULT XACT_E_NOTRANSACTION = HResult(0x8004D00Eu);
constexpr HRESULT XACT_E_NOTSUPPORTED = HResult(0x8004D00Fu);
constexpr HRESULT XACT_E_XTIONEXISTS = HResult(0x8004D013u);
constexpr HRESULT XACT_E_INDOUBT = HResult(0x8004D016u);
constexpr HRESULT XACT_E_NOTIMEOUT = HResult(0x8004D017u);
constexpr HRESULT XACT_E_ALREADYINPROGRESS = HResult(0x8004D018u);
constexpr HRESULT XACT_E_ABORTED = HResult(0x8004D019u);
constexpr HRESULT XACT_E_LOGFULL = HResult(0x8004D01Au);
constexpr HRESULT XACT_E_TMNOTAVAILABLE = HResult(0x8004D01Bu);
constexpr HRESULT XACT_E_CONNECTION_DOWN = HResult(0x8004D01Cu);
constexpr HRESULT XACT_E_CONNECTION_DENIED = HResult(0x8004D01Du);
constexpr HRESULT XACT_E_NOTSINGLEPHASE = HResult(0x8004D103u);

constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
using IID = GUID;
using REFIID = const IID&;

inline bool IsEqualGUID(const GUID& a, const GUID& b) {
    return memcmp(&a, &b, sizeof(GUID)) == 0;
}

constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID IID_ITransaction = {
    0x0FB15084, 0xAF41, 0x11CE, {0xBD, 0x2B, 0x20, 0x4C, 0x4F, 0x4F, 0x50, 0x20}};
constexpr IID IID_ITransactionDispenser = {
    0x3A6AD9E1, 0x23B9, 0x11CF, {0xAD, 0x60, 0x00, 0xAA, 0x00, 0xA7, 0x4C, 0xCD}};
constexpr IID IID_ITransactionResourceAsync = {
    0x69E971F0, 0x23CE, 0x11CF, {0xAD, 0x60, 0x00, 0xAA, 0x00, 0xA7, 0x4C, 0xCD}};
constexpr IID IID_ITransactionEnlistmentAsync = {
    0x0FB15081, 0xAF41, 0x11CE, {0xBD, 0x2B, 0x20, 0x4C, 0x4F, 0x4F, 0x50, 0x20}};
constexpr IID IID_IDtcToXaHelperSinglePipe = {
    0x47ED4971, 0x53B3, 0x11D1, {0xBB, 0xB9, 0x00, 0xC0, 0x4F, 0xD6, 0x58, 0xF6}};

struct BOID {
    uint8_t rgb[16];
};
using XACTUOW = BOID;

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

  protected:
    ~IUnknown() = default;
};

struct XACTTRANSINFO {
    XACTUOW uow;
    int32_t isoLevel;
    ULONG isoFlags;
    DWORD grfTCSupported;
    DWORD grfRMSupported;
    DWORD grfTCSupportedRetaining;
    DWORD grfRMSupportedRetaining;
};

struct ITransaction : IUnknown {
    virtual HRESULT Commit(BOOL fRetaining, DWORD grfTC, DWORD grfRM) = 0;
    virtual HRESULT Abort(BOID* pboidReason, BOOL fRetaining, BOOL fAsync) = 0;
    virtual HRESULT GetTransactionInfo(XACTTRANSINFO* pinfo) = 0;

  protected:
    ~ITransaction() = default;
};

struct ITransactionDispenser : IUnknown {
    virtual HRESULT GetOptionsObject(IUnknown** ppOptions) = 0;
    virtual HRESULT BeginTransaction(IUnknown* punkOuter, int32_t isoLevel, ULONG isoFlags,
                                     IUnknown* pOptions, ITransaction** ppTransaction) = 0;

  protected:
    ~ITransactionDispenser() = default;
};

struct ITransactionEnlistmentAsync : IUnknown {
    virtual HRESULT PrepareRequestDone(HRESULT hr, IUnknown* pmk, BOID* pboidReason) = 0;
    virtual HRESULT CommitRequestDone(HRESULT hr) = 0;
    virtual HRESULT AbortRequestDone(HRESULT hr) = 0;

  protected:
    ~ITransactionEnlistmentAsync() = default;
};

struct ITransactionResourceAsync : IUnknown {
    virtual HRESULT PrepareRequest(BOOL fRetaining, DWORD grfRM, BOOL fWantMoniker, BOOL fSinglePhase) = 0;
    virtual HRESULT CommitRequest(DWORD grfRM, XACTUOW* pNewUOW) = 0;
    virtual HRESULT AbortRequest(BOID* pboidReason, BOOL fRetaining, XACTUOW* pNewUOW) = 0;
    virtual HRESULT TMDown() = 0;

  protected:
    ~ITransactionResourceAsync() = default;
};

// The XA helper of DTC's XA support. The transaction is passed as the
// address of its interface, as the published form passes it.
struct IDtcToXaHelperSinglePipe : IUnknown {
    virtual HRESULT XARMCreate(const char* dsn, const char* clientDll, DWORD* pdwRMCookie) = 0;
    virtual HRESULT ConvertTridToXID(DWORD* pdwITrans, DWORD dwRMCookie, XID* pxid) = 0;
    virtual HRESULT EnlistWithRM(DWORD dwRMCookie, ITransaction* pTransaction,
                                 ITransactionResourceAsync* pResource,
                                 ITransactionEnlistmentAsync** ppEnlist) = 0;
    virtual void ReleaseRMCookie(DWORD dwRMCookie, BOOL fNormal) = 0;

  protected:
    ~IDtcToXaHelperSinglePipe() = default;
};

// The task allocator (CoGetMalloc with context 1).
struct IMalloc : IUnknown {
    virtual void* Alloc(size_t cb) = 0;
    virtual void* Realloc(void* pv, size_t cb) = 0;
    virtual void Free(void* pv) = 0;

  protected:
    ~IMalloc() = default;
};

extern "C" {
// xolehlp's ordinal 5: the transaction manager's root object.
HRESULT DtcGetTransactionManager(const char* host, const char* tmName, REFIID riid, DWORD dwReserved1,
                                 uint16_t wcbReserved2, void* pvReserved2, void** ppv);
HRESULT CoGetMalloc(DWORD memContext, IMalloc** ppMalloc);
}
