// The static operation records, one per operation and handle kind.
#pragma once
#include "odbc/dispatch.h"

#define OP(id, name, fmt, reset, kind, impl) extern const OdbcOp kOp##id;
#include "odbc/ops.def"
#undef OP

// Every record, for tests that walk the table.
extern const OdbcOp* const kAllOps[];
extern const int kAllOpsCount;
