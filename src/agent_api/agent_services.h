// What the agent offers the layers over it besides its operation table: the
// part of its statement records that the cursor library reads and writes,
// its connections' diagnostic lists, and what the XA layer's call marshalling
// needs of its handles and threads (the process-wide services the front end
// calls are agent_api/agent_process.h). The agent fills the table and hands it over with its operation
// table at registration (AgentRegistration::services).
#pragma once
#include <cstdint>

#include "agent_api/agent_ops.h"
#include "agent_api/errlist.h"
#include "agent_api/scroll_record.h"

// Statement state flags.
enum JdbcStmtFlags : uint16_t {
    JS_PREPARED = 0x1,
    JS_RESULT_OPEN = 0x2,
    JS_NO_MORE_ROWS = 0x4,
    JS_RESULT_SET = 0x8,
    JS_PARAMS_CHANGED = 0x10,
    JS_RUN_DIRECT = 0x20,  // not prepared: each run hands the text to Statement.execute
    JS_PROCEDURE = 0x40,
    JS_COLUMNS_DESCRIBED = 0x80,
    JS_OUT_REGISTERED = 0x200,
};

// The shared head of every agent statement record.
struct AgentStmtRecord {
    ErrList errors;
    uint16_t flags;      // JdbcStmtFlags
    uint16_t prepFlags;  // 0x2 markers present, 0x4 CALL escape
    int32_t maxLength;   // SQL_MAX_LENGTH
    char* sqlText;       // owned: the application's text without leading blanks
    ScrollState scroll;
};

struct AgentServices {
    // The record of an agent statement handle; null for an unknown one.
    AgentStmtRecord* (*stmt)(AgentHandle stmt);
    // The diagnostic list of an agent connection handle; null for an unknown one.
    ErrList* (*connErrors)(AgentHandle conn);
    // The connection handle of an agent statement handle; 0 for an unknown
    // statement or one that has no connection.
    AgentHandle (*stmtConn)(AgentHandle stmt);
    // Called by a thread of the layers above as it ends, after it made agent
    // calls: it lets go of whatever the agent attached the thread to.
    void (*threadEnding)();
};
