// The agent operation table: the one interface between the front end / data
// path and the back end. The JDBC agent fills it; the cursor library and the
// transaction layer copy it and hook slots; callers go through a connection's
// registration record. An empty (null) slot is an operation not offered.
#pragma once
#include <cstdint>

#include "util/status.h"

using AgentHandle = uint32_t;

// Only pointers to these types appear in the table, so forward declarations are enough.
struct RowBuffer;
struct ColumnDesc;
struct ColumnAttr;
struct ParamDesc;
struct ConnectRequest;
struct AgentErrors;
struct OpTableRequest;
struct CatalogArgs;
struct XID;

using AgentOp = Status (*)(...);  // placeholder type for slots no table fills

// The fields' order is the table's layout, and each trailing number is the slot's index. The
// handles chain through the slots: EnvOpen yields the environment that Connect takes, and Connect
// yields the connection that AllocStmt, Commit, Rollback, NativeSql, GetOpTable and the XA slots
// take. AllocStmt in turn yields the statement handle for the statement operations.
struct AgentOpTable {
    // The handle type is generic here, so the same slot can answer for whichever handle the caller
    // passes, with bufLen bounding the bytes written at value.
    Status (*GetInfo)(AgentHandle h, uint32_t infoCode, void* value, int32_t bufLen, int16_t* outLen);  // 0
    Status (*SetInfo)(AgentHandle h, uint32_t infoCode, const void* value);                              // 1
    // Fills an AgentErrors record from the handle's pending errors, the agent side of what the
    // front end's error pull collects.
    Status (*GetErrors)(AgentHandle h, AgentErrors* out);                                                // 2
    Status (*EnvOpen)(const void* request, AgentHandle* outEnv);                                        // 3
    Status (*EnvClose)(AgentHandle env);                                                                // 4
    Status (*Connect)(AgentHandle env, ConnectRequest* req, AgentHandle* outConn);                      // 5
    Status (*Disconnect)(AgentHandle conn);                                                             // 6
    // FreeStmt releases the handle made here, and no later slot may be called with it afterwards.
    Status (*AllocStmt)(AgentHandle conn, AgentHandle* outStmt);                                        // 7
    Status (*FreeStmt)(AgentHandle stmt);                                                               // 8
    Status (*GetCursorName)(AgentHandle stmt, char* buf, int32_t bufLen, int16_t* outLen);              // 9
    Status (*SetCursorName)(AgentHandle stmt, const char* name);                                        // 10
    // Prepare, SetParams, SetParamDescs and Execute together run a statement in steps. ExecDirect
    // (slot 43) takes the text, parameter rows and descriptors in a single call.
    Status (*Prepare)(AgentHandle stmt, const char* sql);                                               // 11
    Status (*SetParams)(AgentHandle stmt, RowBuffer* params);                                           // 12
    Status (*Execute)(AgentHandle stmt);                                                                // 13
    Status (*NotCapable)(AgentHandle stmt, void*, void*, void*);                                        // 14
    Status (*DescribeCols)(AgentHandle stmt, int16_t* count, ColumnDesc** cols);                        // 15
    Status (*DescribeParams)(AgentHandle stmt, int16_t* count, ColumnDesc** params);                    // 16
    Status (*NativeSql)(AgentHandle conn, const char* sql, char* buf, int32_t bufLen, int32_t* outLen); // 17
    Status (*SetParamDescs)(AgentHandle stmt, int16_t count, const ParamDesc* descs);                   // 18
    // The row count is 16-bit, so one call asks for at most 32767 rows into the given buffer.
    Status (*Fetch)(AgentHandle stmt, int16_t rows, RowBuffer* buffer);                                 // 19
    Status (*CloseCursor)(AgentHandle stmt);                                                            // 20
    Status (*Commit)(AgentHandle conn);                                                                 // 21
    Status (*Rollback)(AgentHandle conn);                                                               // 22
    Status (*GetOpTable)(AgentHandle conn, OpTableRequest* req);                                        // 23
    Status (*MoreResults)(AgentHandle stmt);                                                            // 24
    // The catalog operations in slots 25 to 34 share one signature, a statement handle plus
    // CatalogArgs, and differ only by slot. DDGetTypeInfo takes a SQL type instead.
    Status (*DDColumnPrivileges)(AgentHandle stmt, const CatalogArgs* args);                            // 25
    Status (*DDColumns)(AgentHandle stmt, const CatalogArgs* args);                                     // 26
    Status (*DDForeignKeys)(AgentHandle stmt, const CatalogArgs* args);                                 // 27
    Status (*DDPrimaryKeys)(AgentHandle stmt, const CatalogArgs* args);                                 // 28
    Status (*DDProcedureColumns)(AgentHandle stmt, const CatalogArgs* args);                            // 29
    Status (*DDProcedures)(AgentHandle stmt, const CatalogArgs* args);                                  // 30
    Status (*DDSpecialColumns)(AgentHandle stmt, const CatalogArgs* args);                              // 31
    Status (*DDStatistics)(AgentHandle stmt, const CatalogArgs* args);                                  // 32
    Status (*DDTablePrivileges)(AgentHandle stmt, const CatalogArgs* args);                             // 33
    Status (*DDTables)(AgentHandle stmt, const CatalogArgs* args);                                      // 34
    Status (*DDGetTypeInfo)(AgentHandle stmt, int16_t sqlType);                                         // 35
    // Slots 36-54 and 65 are filled by the cursor library (or by no table);
    // their argument lists are fixed where those layers are built.
    AgentOp RowsetFetch;          // 36
    AgentOp SetPos;               // 37
    AgentOp ParamData;            // 38
    AgentOp PutData;              // 39
    AgentOp GetLongData;          // 40
    AgentOp ExtendedFetch;        // 41
    AgentOp BulkOperations;       // 42
    // One of the few slots among 36 to 54 with a full signature, so callers can invoke it without
    // casting from AgentOp.
    Status (*ExecDirect)(AgentHandle stmt, const char* sql, RowBuffer* params, int16_t count,
                         const ParamDesc* descs);  // 43
    AgentOp ExecDescribe;         // 44
    AgentOp AllocPrepare;         // 45
    AgentOp DescribeResult;       // 46
    AgentOp ExtendedFetchLong;    // 47
    AgentOp GetFetchedLongData;   // 48
    AgentOp ExecBatch;            // 49
    // Holds slot 50's place so that ColAttributes and the later slots keep their indices.
    AgentOp Unused50;             // 50
    // Returns two counts, the columns described and the attribute entries that go with them, each
    // with its own array.
    Status (*ColAttributes)(AgentHandle stmt, int16_t* colCount, int16_t* entryCount, ColumnDesc** cols,
                            ColumnAttr** attrs);  // 51
    AgentOp ExecDescribeEx;       // 52
    Status (*Cancel)(AgentHandle stmt);  // 53
    AgentOp ExecDirectEx;         // 54
    // The XA slots 55 to 64 follow the X/Open XA call shapes, returning int codes rather than
    // Status and taking a resource manager id and long flags.
    int (*XaClose)(AgentHandle conn, const char* info, int rmid, long flags);              // 55
    int (*XaCommit)(AgentHandle conn, const XID* xid, int rmid, long flags);               // 56
    int (*XaComplete)(AgentHandle conn, int* handle, int* retval, int rmid, long flags);   // 57
    int (*XaEnd)(AgentHandle conn, const XID* xid, int rmid, long flags);                  // 58
    int (*XaForget)(AgentHandle conn, const XID* xid, int rmid, long flags);               // 59
    int (*XaOpen)(AgentHandle conn, const char* info, int rmid, long flags);               // 60
    int (*XaPrepare)(AgentHandle conn, const XID* xid, int rmid, long flags);              // 61
    int (*XaRecover)(AgentHandle conn, XID* xids, long count, int rmid, long flags);       // 62
    int (*XaRollback)(AgentHandle conn, const XID* xid, int rmid, long flags);             // 63
    int (*XaStart)(AgentHandle conn, const XID* xid, int rmid, long flags);                // 64
    AgentOp SetParamDescsEx;      // 65
};

// The assertion holds only while every member is a single pointer with no padding, so a slot added
// or removed must come with a matching change to this count.
constexpr int kAgentOpSlots = 66;
static_assert(sizeof(AgentOpTable) == kAgentOpSlots * sizeof(void*), "one pointer per slot");

// Registration record: one global, one per front-end connection.
struct AgentRegistration {
    // 0 means no table is registered, and ops is then not to be used.
    int32_t kind;  // 2 = JDBC agent, 0 = nothing registered
    // Any slot may be null, so callers check a slot before calling through it.
    const AgentOpTable* ops;
};
