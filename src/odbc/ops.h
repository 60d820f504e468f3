// The static operation records, one per operation and handle kind.
#pragma once
#include "odbc/dispatch.h"
#include "odbc/ops_impl.h"

// Each record's type names its implementation, so Dispatch can check a call's
// arguments against the implementation's parameters.
#define OP(id, name, fmt, reset, kind, impl) extern const TypedOp<&(impl)> kOp##id;
#include "odbc/ops.def"
#undef OP

// Every record, for tests that walk the table.
extern const OdbcOp* const kAllOps[];
extern const int kAllOpsCount;
