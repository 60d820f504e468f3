// A second transaction monitor in a process of its own, for the XA checker:
// it loads the driver library named on its command line as a monitor loads
// it and takes one request a line (tests/fixtures/xa_process.h lists them).
// Its answers go to the output it was started with; anything else that
// writes to standard output (the JVM) goes to standard error instead.
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "e2e/xa_model.h"
#include "fixtures/odbc_session.h"
#include "fixtures/xa_library.h"
#include "fixtures/xa_process.h"

namespace {

using namespace xa_model::xopen;

std::string Recover(xa_switch_t* sw, int rmid) {
    std::string listed;
    int count = 0;
    xid_t found[16] = {};
    for (int round = 0;; ++round) {
        const int n = sw->xa_recover_entry(found, 16, rmid, round == 0 ? TMSTARTRSCAN : TMNOFLAGS);
        if (n < 0) return std::to_string(n);
        for (int i = 0; i < n; ++i) listed += " " + fixture::XidText(found[i]);
        count += n;
        if (n < 16 || round > 64) break;
    }
    const int end = sw->xa_recover_entry(found, 0, rmid, TMENDRSCAN);
    if (end != 0) return std::to_string(end);
    return std::to_string(count) + listed;
}

std::string Connect(const std::string& connStr) {
    fixture::Session s;
    SQLRETURN rc = SQLDriverConnect(s.dbc, nullptr, (SQLCHAR*)connStr.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                    SQL_DRIVER_NOPROMPT);
    return SQL_SUCCEEDED(rc) ? "ok" : fixture::State(SQL_HANDLE_DBC, s.dbc);
}

std::string Answer(fixture::XaLibrary& lib, const std::string& line) {
    std::istringstream in(line);
    std::string verb, rest;
    int rmid = 0;
    in >> verb;
    if (verb == "connect") {
        std::getline(in >> std::ws, rest);
        return Connect(rest);
    }
    in >> rmid;
    xa_switch_t* sw = lib.xaSwitch();
    if (verb == "open" || verb == "close") {
        std::getline(in >> std::ws, rest);
        return std::to_string(verb == "open" ? sw->xa_open_entry(rest.data(), rmid, TMNOFLAGS)
                                             : sw->xa_close_entry(rest.data(), rmid, TMNOFLAGS));
    }
    if (verb == "recover") return Recover(sw, rmid);
    long flags = TMNOFLAGS;
    if (verb == "commit") in >> flags;
    in >> rest;
    xid_t x{};
    if (!fixture::XidFromText(rest, &x)) return "bad xid";
    if (verb == "commit") return std::to_string(sw->xa_commit_entry(&x, rmid, flags));
    if (verb == "prepare") return std::to_string(sw->xa_prepare_entry(&x, rmid, TMNOFLAGS));
    if (verb == "rollback") return std::to_string(sw->xa_rollback_entry(&x, rmid, TMNOFLAGS));
    if (verb == "forget") return std::to_string(sw->xa_forget_entry(&x, rmid, TMNOFLAGS));
    return "unknown request";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
        return 2;
    }
    // The answers keep the output they were given; stdout becomes stderr.
    FILE* answers = fdopen(dup(1), "w");
    if (answers == nullptr || dup2(2, 1) < 0) return 2;
    fixture::XaLibrary lib(argv[1]);
    if (!lib.complete()) {
        fprintf(stderr, "cannot load %s\n", argv[1]);
        return 2;
    }
    for (std::string line; std::getline(std::cin, line);) {
        fprintf(answers, "%s\n", Answer(lib, line).c_str());
        fflush(answers);
    }
    fclose(answers);
    return 0;
}
