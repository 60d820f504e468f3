#include "odbc/ops.h"

#include "odbc/diag.h"
#include "odbc/ops_impl.h"

#define ERROR_FMT "szSqlState=%lX pfNativeError=%lX\nszErrorMsg=%lX cbErrorMsgMax=%d pcbErrorMsg=%lX"
#define DIAGREC_FMT \
    "RecNumber=%d, SqlState=%lX, NativeErrorPtr=%lX, MessageText=%lX, BufferLength=%d, TextLengthPtr=%lX"
#define DIAGFIELD_FMT "RecNumber=%d DiagIdentifier=%d\nDiagInfoPtr=%lX BufferLength=%d StringLengthPtr=%lX"
#define CATALOG3_FMT \
    "szCatalogName=%lX cbCatalogName=%d szSchemaName=%lX cbSchemaName=%d szTableName=%lX cbTableName=%d"
#define CATALOG4_FMT                                                                                      \
    "szCatalogName=%lX cbCatalogName=%d szSchemaName=%lX cbSchemaName=%d szTableName=%lX cbTableName=%d " \
    "szColumnName=%lX cbColumnName=%d"

#define OP(id, name, fmt, reset, kind, impl) const OdbcOp kOp##id{name, fmt, reset, kind, impl};
#include "odbc/ops.def"
#undef OP

#define OP(id, name, fmt, reset, kind, impl) &kOp##id,
const OdbcOp* const kAllOps[] = {
#include "odbc/ops.def"
};
#undef OP
const int kAllOpsCount = sizeof kAllOps / sizeof kAllOps[0];
