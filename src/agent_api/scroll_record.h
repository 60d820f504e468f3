// Per-statement scroll settings and position. The settings part lives in
// every front-end statement record and in the front-end connection record
// (the defaults new statements copy); the whole record lives in every agent
// statement, where the cursor library's own fields carry the emulated cursor.
// A front-end statement carries only the settings: thousands of statements
// may be open at once, and the cursor library's fields are the agent's alone.
//
// Positions and row counts are 64-bit: a scroll target computed from a
// position and an offset never wraps, however far an application scrolls.
#pragma once
#include <cstdint>

#include "agent_api/agent_ops.h"
#include "analyser/analyser.h"

struct AgentRegistration;
struct Rowset;
struct RowBuffer;
struct ColumnDesc;
struct ParamDesc;
struct KeySet;
struct Snapshot;
struct DatasetCache;
struct RowVersionEntry;
struct darr;
struct SelectShape;
struct ScrollCursor;

// Position markers.
inline constexpr int64_t kScsBeforeFirst = 0;
inline constexpr int64_t kScsNoCurrentRow = -2;
inline constexpr int64_t kScsAfterLast = -3;
// `rowsetStart` of dynamic and mixed cursors, whose rows carry no fixed numbers.
inline constexpr int64_t kScsUnnumbered = -1;
// An orientation of the layer below's scrolling fetch besides ODBC's: the
// rows of the rowset shown read again by their keys, the rowset's rows
// staying what they were (SQLSetPos's refresh of a dynamic cursor, and of
// one row of a keyset-driven one). Its offset is the one rowset row
// refreshed, 0 for the whole rowset.
inline constexpr uint16_t kScsFetchRowsetAgain = 0x100;

// Cursor types and concurrencies as ODBC numbers them.
enum : int32_t { kScsForwardOnly = 0, kScsKeyset = 1, kScsDynamic = 2, kScsStatic = 3 };
enum : int32_t { kScsReadOnly = 1, kScsLock = 2, kScsRowVersions = 3, kScsValues = 4 };

// Bits of `flags`.
enum : uint16_t {
    kScsRowsetResized = 0x0001,  // `step` holds the old rowset size for the next move
    kScsKeyOrderBy = 0x0002,
    kScsKeyedSelectPrepared = 0x0004,
    kScsHasParamRows = 0x0008,
    kScsCutToFirst = 0x0010,  // the last move back past the first row gave the first rowset (01S06)
    kScsKeepHoles = 0x0020,   // a dynamic cursor's read by key shows a row gone as deleted, in its place
    kScsRowVersionPending = 0x0040,  // set with the cursor type: a dynamic open sets up row versions
    kScsSnapshotFilled = 0x0080,
    kScsRestartKeyWindow = 0x0100,  // set with the keyset size: a mixed cursor reads its keys anew
    kScsCursorOpen = 0x0200,
    kScsReprepare = 0x0400,
    kScsTypeChanged = 0x0800,
    kScsBaseColumnsDone = 0x1000,
    kScsThroughCursorLib = 0x8000,
};

// Bits of `auxFlags`: which generated statement is prepared on `auxStmt2`.
enum : uint16_t {
    kScsAuxValuesSelect = 0x0020,  // the SELECT of the compared values
};

// What every statement's scroll record holds, front end and agent alike.
struct ScrollSettings {
    int32_t rowsetSize;
    // The rowset size the next relative move uses. The front end writes the
    // old rowset size here (and sets kScsRowsetResized) when the application
    // changes it, so that the next fetch still moves by the rowset it showed.
    union {
        int32_t step;
        int32_t prevRowsetSize;
    };
    int32_t keysetSize;  // 0: the whole result is the keyset
    uint16_t flags;
    int64_t rowCount;  // -1 not counted
    int64_t position;  // 0 before first, -3 after last, -2 no current row, 1.. a row of the rowset
    // Absolute number of the rowset's first row; 0 before first, -3 after
    // last, -1 for cursors whose rows have no fixed numbers.
    union {
        int64_t rowsetStart;
        int64_t savedPosition;
    };
    int32_t reqCursorType;  // the type asked for, kept when the cursor is downgraded
    int32_t cursorType;     // 0 forward-only, 1 keyset-driven, 2 dynamic, 3 static
    int32_t reqConcurrency;
    int32_t concurrency;  // 1 read-only, 2 lock, 3 row versions, 4 values
    int32_t simulateCursor;
    int32_t useBookmarks;
    int32_t retrieveData;  // 1 on; 0 drops the fetched values
    // The driver's statement attributes (agent_codes.h): 1050, the columns
    // that stand for a row (kCompareTableColumns or kCompareSelectList);
    // 1052, a forward-only query learns its base columns; 1054, as 1052 with
    // every key column written into the select list.
    int32_t compareColumns, baseColumnInfo, keyColumnsListed;
    AgentHandle agentStmt;       // this statement's handle in the layer below
    AgentHandle agentConn;       // the connection's handle in the layer below
    AgentRegistration* binding;  // the registration record of the layer below
    void* owner;                 // the record whose diagnostics receive errors
    Rowset* rowset;              // owned: the rowset of the last scroll fetch
    uint16_t* rowStatusOut;      // the application's row-status array during a fetch (not owned)
    int64_t setPosRow;
    uint32_t fetchDirMask;  // SQLGetInfo 8 as the layer below answers it; 0 not yet asked
    uint16_t setPosOp;
};

// The size of the rowset the last fetch showed, which SQLSetPos's row
// numbers (and its row 0) name: a rowset size set since that fetch applies
// from the next fetch on.
inline int32_t ShownRowsetSize(const ScrollSettings& ss) {
    return (ss.flags & kScsRowsetResized) != 0 && ss.rowset != nullptr ? ss.prevRowsetSize : ss.rowsetSize;
}

// An agent statement's scroll record: the settings, then the cursor
// library's fields, the wide ones first and the narrow ones together at the
// end: every open statement carries one.
struct ScrollState : ScrollSettings {
    KeySet* keySet;
    darr* tableList;
    darr* tableColumns;
    darr* selectColumns;
    RowBuffer* paramRows;  // owned copy of the parameter rows
    RowBuffer* keyRows;
    char* sqlText;
    AnalysedSQL analysis;
    AgentHandle auxStmt1;  // 0 none
    AgentHandle auxStmt2;  // 0 none
    ColumnDesc* resultColumns;
    ParamDesc* genParamDescs;
    ParamDesc* paramDescs;
    char* userName;
    char* dbmsName;
    RowVersionEntry* rowVersionEntry;
    Snapshot* snapshot;
    DatasetCache* cache;
    int64_t cacheWindowStart;
    int64_t posRowCount;  // -1: report rowCount instead
    RowBuffer* longRows;
    // The select list as the column descriptions read it, kept with the
    // statement text it came from (owned; the cursor library's describe hooks).
    SelectShape* selectShape;
    // What only a scrolling or keyed cursor works with (owned; scrs/sc_s.h),
    // made with its keyset: a forward-only statement carries none of it.
    ScrollCursor* cursor;
    uint32_t quotedIdentCase;
    uint32_t identCase;
    int32_t maxParams;
    int32_t longPos;
    uint32_t longLeft;
    uint32_t snapshotAll;
    uint16_t resultColumnCount;
    uint16_t genParamDescCount;
    uint16_t paramDescCount;
    int16_t nullCollation;
    int16_t maxOrderByColumns;
    int16_t longCol, longRow;
    char quoteChar;     // 0 when the database answers a blank
    char searchEscape;  // SQLGetInfo 14; 0 when the database has none
    // What the connection offers, each 0 or 1.
    uint8_t keyPredicateOption;
    uint8_t resendParamDescs;
    uint8_t noForUpdate;
    uint8_t rowVersions;
    uint8_t qualifierUsageNone;
    uint8_t utf8;
};
