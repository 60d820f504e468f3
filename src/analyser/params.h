// Parameter-description analysis: for every "?" of a statement, finds the
// column or expression whose type the parameter takes (its partner) and
// writes probe queries «SELECT a, b FROM t WHERE 1=0 » whose result columns,
// described by the database, stand for the parameters in order.
#pragma once
#include <cstdint>

#include "analyser/analyser.h"

struct ParamAnalysis {
    // The fields of AnalysedSQL, in its order.
    char* text;
    char* errorPosition;
    char* errorMessage;
    ParseNode* root;
    int32_t kind;
    uint16_t flags;
    // Probe statements, owned, in parameter order.
    char** probes;
    int32_t probeCount;
    // Result columns the probes give (for a "SELECT *" probe: the values inserted).
    int32_t columnTotal;
    // INSERT ... VALUES without a column list: one character per value, "?"
    // where the value holds a parameter marker, "X" otherwise; NULL otherwise.
    char* markerMap;
    // Probe item for a marker no column describes (the agent passes "NULL"); not owned.
    const char* filler;
};

void SCR_ParamAnalysisInit(ParamAnalysis* pa, const char* filler);
void SCR_ParamAnalysisFree(ParamAnalysis* pa);
// Ok, or Syntax when the statement does not parse. A statement the analysis
// cannot follow keeps the probes made so far and still answers Ok.
Status SCR_AnalyseParams(ParamAnalysis* pa, const char* sql);

// The agent's side of describing parameters by probes, through callbacks so
// that the analyser needs nothing of the agent: `describe` prepares and
// describes one probe and reports its number of result columns; `take`
// copies result column `column` (0-based) of the probe just described into
// parameter description `param` (0-based).
struct ProbeDescriber {
    void* user;
    Status (*describe)(void* user, const char* probe, int32_t* columnCount);
    Status (*take)(void* user, int32_t column, int32_t param);
};

// Runs the probes when the analysis has a marker map or covers exactly
// `markerCount` parameters (otherwise nothing is done and *described is 0),
// handing result columns to parameters in order (with a map, only the
// columns whose map character is "?") until all are filled. Returns the first
// failing callback status; *described counts the parameters filled.
Status SCR_DescribeParamsByProbes(const ParamAnalysis* pa, int32_t markerCount,
                                  const ProbeDescriber* describer, int32_t* described);
