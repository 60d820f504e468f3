/*
 * Keeps the front end's entry table in an atomic pointer so that any thread can read it without a
 * lock. It also sends formatted lines to the XA trace through that table and maps XA return codes
 * to their names.
 */
#include "xa/xa_frontend.h"

#include <atomic>
#include <cstdarg>

#include "agent_api/xa_codes.h"

namespace {
// Null until xa_set_front_end runs.
std::atomic<const XaFrontEnd*> g_frontEnd{nullptr};
}

void xa_set_front_end(const XaFrontEnd* frontEnd) {
    g_frontEnd.store(frontEnd);
}
const XaFrontEnd* xa_front_end() {
    return g_frontEnd.load();
}

void xa_trace(int withThread, const char* fmt, ...) {
    const XaFrontEnd* fe = xa_front_end();
    // A missing front end or trace entry drops the line.
    if (fe == nullptr || fe->traceLine == nullptr || fe->traceIsOpen == nullptr) return;
    if (!fe->traceIsOpen(1)) return;
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    // Lines are cut off at 1023 characters.
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    fe->traceLine(withThread, line);
}

namespace {
struct XaCodeName {
    int code;
    const char* name;
};
constexpr XaCodeName kXaCodeNames[] = {
    {0, "XA_OK"},           {3, "XA_RDONLY"},       {4, "XA_RETRY"},         {5, "XA_HEURMIX"},
    {6, "XA_HEURRB"},       {7, "XA_HEURCOM"},      {8, "XA_HEURHAZ"},       {9, "XA_NOMIGRATE"},
    {100, "XA_RBROLLBACK"}, {101, "XA_RBCOMMFAIL"}, {102, "XA_RBDEADLOCK"},  {103, "XA_RBINTEGRITY"},
    {105, "XA_RBPROTO"},    {106, "XA_RBTIMEOUT"},  {107, "XA_RBTRANSIENT"}, {-2, "XAER_ASYNC"},
    {-3, "XAER_RMERR"},     {-4, "XAER_NOTA"},      {-5, "XAER_INVAL"},      {-6, "XAER_PROTO"},
    {-7, "XAER_RMFAIL"},    {-8, "XAER_DUPID"},     {-9, "XAER_OUTSIDE"},
};
}  // namespace

// A linear search. -3 gives "XAER_RMERR"; 104 has no entry, so it gives "Unknown".
const char* xa_result_name(int code) {
    for (const XaCodeName& n : kXaCodeNames)
        if (n.code == code) return n.name;
    return "Unknown";
}
