// The OLE Transactions trace of the DTC resource manager: its COM calls and
// their HRESULTs, written into the XA trace file under a lock of its own.
#pragma once
#include "platform/xolehlp/oletx.h"

void oletx_trace_open();
void oletx_trace_close();
// True while the trace writes (the verbose flag).
bool oletx_trace_on();
void oletx_trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
HRESULT oletx_trace_hr(HRESULT hr);
unsigned long oletx_trace_count(unsigned long count);
const char* oletx_hresult_name(HRESULT hr);
