// The implementations the operation records name, one header per family.
#pragma once
#include "odbc/catalog.h"
#include "odbc/coldesc_ops.h"
#include "odbc/conn_attr.h"
#include "odbc/conn_open.h"
#include "odbc/desc.h"
#include "odbc/fetch.h"
#include "odbc/handles_ops.h"
#include "odbc/info.h"
#include "odbc/params.h"
#include "odbc/setpos.h"
#include "odbc/stmt_attr.h"
#include "odbc/stmt_ops.h"
