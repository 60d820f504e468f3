// An independent model of what a transaction monitor's XA calls and an
// application's work on the XA connections may do to one keyed table: the
// rows committed, each branch's state (as the X/Open state tables see it)
// and its uncommitted changes, and per XA connection its association with
// a branch and its local transaction outside any branch. For each call it
// gives the answers allowed, each with the state it leads to; where X/Open
// or the database leave a choice, more than one, and the checker adopts the
// one it saw. It knows nothing of the driver.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace xa_model {

// The X/Open XA codes and flags as the XA specification numbers them: the
// model's own copy, not the driver's table, so that a wrong value there
// cannot agree with itself.
namespace xopen {
constexpr int XA_OK = 0, XA_RDONLY = 3, XA_RETRY = 4, XA_HEURRB = 6, XA_HEURHAZ = 8, XA_RBROLLBACK = 100,
              XA_RBEND = 107;
constexpr int XAER_ASYNC = -2, XAER_RMERR = -3, XAER_NOTA = -4, XAER_INVAL = -5, XAER_PROTO = -6,
              XAER_RMFAIL = -7, XAER_DUPID = -8, XAER_OUTSIDE = -9;
constexpr long TMNOFLAGS = 0, TMJOIN = 0x00200000L, TMENDRSCAN = 0x00800000L, TMSTARTRSCAN = 0x01000000L,
               TMSUSPEND = 0x02000000L, TMSUCCESS = 0x04000000L, TMRESUME = 0x08000000L,
               TMNOWAIT = 0x10000000L, TMFAIL = 0x20000000L, TMONEPHASE = 0x40000000L;
}  // namespace xopen
using namespace xopen;

constexpr int kKeys = 6;            // the table's keys are 1..kKeys
constexpr int kSessions = 3;        // XA connections, one monitor thread each (older runs use two)
constexpr int kAnyRollback = 1000;  // XA_RBBASE..XA_RBEND
constexpr int kElsewhere = -1;      // a session of another process

// key -> value; a key missing has no row.
using Rows = std::map<int, int>;
// key -> the value written, nullopt for a row deleted.
using Changes = std::map<int, std::optional<int>>;

// The work of one transaction not yet decided.
struct Work {
    Changes changes;
    std::set<int> touched;  // keys a write statement named: the database may hold their locks
    bool wrote = false;     // a write took effect
    bool tried = false;     // a write statement ran, with effect or not
    bool read = false;      // a query ran
    bool Pending() const { return wrote || tried || read; }
};

// kLapsed and kHeuristic: ended, and prepared, branches the database rolled
// back on its own when their time-out passed.
enum class State { kActive, kSuspended, kIdle, kRollbackOnly, kPrepared, kLapsed, kHeuristic };

inline const char* Name(State s) {
    const char* const names[] = {"active",   "suspended", "idle",     "rollback-only",
                                 "prepared", "lapsed",    "heuristic"};
    return names[static_cast<int>(s)];
}

struct Branch {
    State state = State::kActive;
    int session = -1;  // the connection it is associated with, or suspended on
    Work work;
    // A two-phase commit of it lost its answer (XAER_RMFAIL): once the
    // database no longer knows it, that commit may have done it.
    bool commitLost = false;
};

struct Session {
    bool open = false;
    bool gone = false;  // SQLDisconnect went through under the switch: only xa_close is left
    // The server went away while the connection had work of its own open
    // (`stale`) or worked in a branch (`staleBranch`, its number): until a
    // call meets the dead connection and fails, xa_close may still refuse,
    // as it would before. SQLEndTran meets it only without a branch (in
    // one, the driver refuses it first); an XA verb's XAER_RMFAIL always.
    bool stale = false;
    int staleBranch = 0;
    bool lost = false;  // the server went away under it (work of its own may still be refused for)
    bool autocommit = true;
    std::optional<int> associated;  // the branch the connection works in
    Work local;                     // its own transaction outside any branch
};

struct Model;

// One answer the model allows: the code and what it does to the model.
struct Outcome {
    int code;
    std::function<void(Model&)> apply = {};
    std::string state = "";  // the SQLSTATE an ODBC call's error must carry
};

inline bool Matches(int code, int expected) {
    if (expected == kAnyRollback) return code >= XA_RBROLLBACK && code <= XA_RBEND;
    return code == expected;
}

// An ODBC return code's name.
inline std::string SqlName(int code) {
    switch (code) {
        case SQL_SUCCESS:
            return "SQL_SUCCESS";
        case SQL_SUCCESS_WITH_INFO:
            return "SQL_SUCCESS_WITH_INFO";
        case SQL_ERROR:
            return "SQL_ERROR";
        case SQL_NO_DATA:
            return "SQL_NO_DATA";
        case SQL_INVALID_HANDLE:
            return "SQL_INVALID_HANDLE";
        default:
            return std::to_string(code);
    }
}

// An XA code's name.
inline std::string CodeName(int code) {
    if (code == kAnyRollback) return "XA_RB*";
    switch (code) {
        case XA_OK:
            return "XA_OK";
        case XA_RDONLY:
            return "XA_RDONLY";
        case XA_HEURRB:
            return "XA_HEURRB";
        case XA_HEURHAZ:
            return "XA_HEURHAZ";
        case XAER_RMERR:
            return "XAER_RMERR";
        case XAER_NOTA:
            return "XAER_NOTA";
        case XAER_INVAL:
            return "XAER_INVAL";
        case XAER_PROTO:
            return "XAER_PROTO";
        case XAER_RMFAIL:
            return "XAER_RMFAIL";
        case XAER_DUPID:
            return "XAER_DUPID";
        case XAER_OUTSIDE:
            return "XAER_OUTSIDE";
        default:
            return std::to_string(code);
    }
}

struct Model {
    bool network = false;  // through Derby's network client
    Rows committed;
    std::map<int, Branch> branches;  // by branch number; a branch decided or forgotten is gone
    Session sessions[kSessions];

    // ---- what a transaction sees and holds

    static std::optional<int> Seen(const Rows& base, const Work& w, int key) {
        if (auto c = w.changes.find(key); c != w.changes.end()) return c->second;
        if (auto r = base.find(key); r != base.end()) return r->second;
        return std::nullopt;
    }
    Rows SeenAll(const Work& w) const {
        Rows out;
        for (int k = 1; k <= kKeys; ++k)
            if (auto v = Seen(committed, w, k)) out[k] = *v;
        return out;
    }
    static void Apply(Rows& rows, const Changes& changes) {
        for (const auto& [k, v] : changes) {
            if (v)
                rows[k] = *v;
            else
                rows.erase(k);
        }
    }

    // Every undecided transaction's work, each once.
    std::vector<const Work*> Undecided() const {
        std::vector<const Work*> all;
        for (const auto& [n, b] : branches) all.push_back(&b.work);
        for (const Session& s : sessions)
            if (s.open) all.push_back(&s.local);
        return all;
    }
    // Keys whose locks some undecided transaction other than `mine` may hold.
    std::set<int> HeldBy(const Work* mine) const {
        std::set<int> held;
        for (const Work* w : Undecided())
            if (w != mine) held.insert(w->touched.begin(), w->touched.end());
        return held;
    }

    // The transaction a connection's statements run in: its branch, or its
    // local one.
    Work& UnitOf(int s) {
        Session& ss = sessions[s];
        return ss.associated ? branches.at(*ss.associated).work : ss.local;
    }
    bool HoldsBranch(int s) const {
        for (const auto& [n, b] : branches)
            if (b.session == s && (b.state == State::kActive || b.state == State::kSuspended)) return true;
        return false;
    }

    // ---- the verbs

    // xa_close on an open connection.
    std::vector<Outcome> Close(int s) const {
        auto closed = [s](Model& m) {
            m.sessions[s].open = false;
            m.sessions[s].gone = false;
            m.sessions[s].stale = false;
            m.sessions[s].staleBranch = 0;
            m.sessions[s].lost = false;
            m.sessions[s].local = Work{};
        };
        const Session& ss = sessions[s];
        if (ss.gone && (ss.stale || ss.staleBranch != 0)) return {{XA_OK, closed}, {XAER_PROTO}};
        if (ss.gone) return {{XA_OK, closed}};
        if (HoldsBranch(s)) return {{XAER_PROTO}};
        // The network client may count a connection as in a transaction of
        // its own once it has worked in a branch: the close is refused and
        // changes nothing.
        const Work& w = ss.local;
        if ((ss.autocommit || !w.Pending()) && !network) return {{XA_OK, closed}};
        if (w.wrote) return {{XAER_PROTO}};
        return {{XA_OK, closed}, {XAER_PROTO}};
    }

    // SQLDisconnect of the XA connection's handle.
    std::vector<Outcome> Disconnect(int s) const {
        auto gone = [s](Model& m) {
            m.sessions[s].gone = true;
            m.sessions[s].local = Work{};
        };
        const Session& ss = sessions[s];
        if (HoldsBranch(s)) return {{SQL_ERROR, {}, "25000"}};
        // Local work open: refused (25000, the database's own account after
        // it); a database may let a transaction that only read go.
        const Work& w = ss.local;
        if (ss.autocommit || !w.Pending()) return {{SQL_SUCCESS, gone}};
        std::vector<Outcome> refused{{SQL_ERROR, {}, "25000"}};
        if (!w.wrote) refused.push_back({SQL_SUCCESS, gone});
        return refused;
    }

    // SQLEndTran on the XA connection's handle.
    std::vector<Outcome> EndTran(int s, bool commit) const {
        const Session& ss = sessions[s];
        // A connection ended or lost: the call fails, and the driver now
        // knows the connection is gone.
        if (ss.gone)
            return {{SQL_ERROR, [s](Model& m) {
                         if (m.sessions[s].staleBranch == 0) m.sessions[s].stale = false;
                     }}};
        if (ss.associated) return {{SQL_ERROR}};
        return {{SQL_SUCCESS, [s, commit](Model& m) {
                     Work& w = m.sessions[s].local;
                     if (commit) Apply(m.committed, w.changes);
                     w = Work{};
                 }}};
    }

    std::vector<Outcome> Start(int s, int n, long flags) const {
        const Session& ss = sessions[s];
        auto found = branches.find(n);
        auto associate = [s, n](Model& m) {
            Branch& b = m.branches[n];
            b.state = State::kActive;
            b.session = s;
            m.sessions[s].associated = n;
        };
        // Local work open: refused before the database sees the branch.
        if (LocalWork(s)) return {{XAER_OUTSIDE}};
        if (auto t = TimedOut(
                n, [&](const Model& m) { return m.Start(s, n, flags); },
                flags == TMNOFLAGS ? std::optional<Outcome>(Outcome{XAER_DUPID}) : std::nullopt))
            return *t;
        if (flags == TMNOFLAGS) {
            // A branch that failed was rolled back in the database at once:
            // a new one of the same identifier may start.
            if (found != branches.end() && found->second.state == State::kRollbackOnly && !ss.associated)
                return {{XAER_DUPID}, {XAER_PROTO}, {XA_OK, [s, n](Model& m) {
                                                         m.branches.erase(n);
                                                         m.branches[n].session = s;
                                                         m.sessions[s].associated = n;
                                                     }}};
            if (found != branches.end()) return {{XAER_DUPID}, {XAER_PROTO}};
            if (ss.associated) return {{XAER_PROTO}};
            return {{XA_OK, associate}};
        }
        if (found == branches.end()) {
            std::vector<Outcome> out{{XAER_NOTA}};
            if (ss.associated) out.push_back({XAER_PROTO});
            return out;
        }
        const Branch& b = found->second;
        if (ss.associated) return {{XAER_PROTO}};
        if (b.state == State::kRollbackOnly) return RollbackOnly(n, false);
        if ((flags & TMRESUME) != 0) {
            if (b.state == State::kSuspended && b.session == s) return {{XA_OK, associate}};
            if (b.state == State::kSuspended) return {{XAER_PROTO}, {XA_OK, associate}};
            return {{XAER_PROTO}};
        }
        if (b.state == State::kIdle) return {{XA_OK, associate}};
        return {{XAER_PROTO}};
    }

    std::vector<Outcome> End(int s, int n, long flags) const {
        const Session& ss = sessions[s];
        if (auto t = TimedOut(n, [&](const Model& m) { return m.End(s, n, flags); })) return *t;
        auto found = branches.find(n);
        if (found == branches.end()) {
            std::vector<Outcome> out{{XAER_NOTA}};
            if (ss.associated) out.push_back({XAER_PROTO});
            return out;
        }
        const Branch& b = found->second;
        if (b.state == State::kRollbackOnly) return RollbackOnly(n, false);
        const bool mine = ss.associated == n;
        const bool suspendedHere = b.state == State::kSuspended && b.session == s;
        auto to = [s, n](State st) {
            return [s, n, st](Model& m) {
                Branch& br = m.branches[n];
                br.state = st;
                if (st != State::kSuspended) br.session = -1;
                if (m.sessions[s].associated == n) m.sessions[s].associated.reset();
            };
        };
        if ((flags & TMSUSPEND) != 0) {
            if (mine) return {{XA_OK, to(State::kSuspended)}};
            return {{XAER_PROTO}};
        }
        if (!mine && !suspendedHere) return {{XAER_PROTO}};
        if ((flags & TMFAIL) != 0) {
            std::vector<Outcome> out{{XA_OK, to(State::kRollbackOnly)},
                                     {kAnyRollback, to(State::kRollbackOnly)}};
            if (suspendedHere) out.push_back({XAER_PROTO});
            return out;
        }
        if (mine) return {{XA_OK, to(State::kIdle)}};
        return {{XA_OK, to(State::kIdle)}, {XAER_PROTO}};
    }

    // Whether connection `s` has work of its own open: a decision or a join
    // on it is refused before the database sees it.
    bool LocalWork(int s) const {
        if (s == kElsewhere) return false;
        const Session& ss = sessions[s];
        return !ss.associated && !ss.autocommit && ss.local.Pending();
    }

    // A rollback answer from prepare or commit ends the branch: the
    // database has rolled it back and let its locks go.
    std::vector<Outcome> Prepare(int n) const {
        if (auto t = TimedOut(n, [&](const Model& m) { return m.Prepare(n); })) return *t;
        auto found = branches.find(n);
        if (found == branches.end()) return {{XAER_NOTA}};
        const Branch& b = found->second;
        if (b.state == State::kRollbackOnly) return RollbackOnly(n, true, XAER_PROTO, false);
        if (b.state != State::kIdle) return {{XAER_PROTO}};
        Outcome prepared{XA_OK, [n](Model& m) { m.branches[n].state = State::kPrepared; }};
        Outcome readOnly{XA_RDONLY, [n](Model& m) { m.branches.erase(n); }};
        if (b.work.wrote) return {prepared};
        if (b.work.tried) return {prepared, readOnly};
        return {readOnly};
    }

    // On connection `s`.
    std::vector<Outcome> Commit(int s, int n, long flags) const {
        if (LocalWork(s)) return {{XAER_PROTO}};
        if (auto t = TimedOut(
                n, [&](const Model& m) { return m.Commit(s, n, flags); }, Outcome{XA_HEURRB}))
            return *t;
        auto found = branches.find(n);
        if (found == branches.end()) return {{XAER_NOTA}};
        const Branch& b = found->second;
        if (b.state == State::kRollbackOnly) return RollbackOnly(n, true, XAER_RMERR, false);
        const bool onePhase = (flags & TMONEPHASE) != 0;
        if (b.state == (onePhase ? State::kIdle : State::kPrepared))
            return {{XA_OK, [n](Model& m) {
                         Apply(m.committed, m.branches[n].work.changes);
                         m.branches.erase(n);
                     }}};
        return {{XAER_PROTO}};
    }

    // On connection `s`.
    std::vector<Outcome> Rollback(int s, int n) const {
        if (LocalWork(s)) return {{XAER_PROTO}};
        if (auto t = TimedOut(
                n, [&](const Model& m) { return m.Rollback(s, n); }, Outcome{XA_HEURRB}))
            return *t;
        auto found = branches.find(n);
        if (found == branches.end()) return {{XAER_NOTA}};
        const Branch& b = found->second;
        if (b.state == State::kRollbackOnly) return RollbackOnly(n, true);
        if (b.state == State::kActive || b.state == State::kSuspended) return {{XAER_PROTO}};
        auto gone = [n](Model& m) { m.branches.erase(n); };
        return {{XA_OK, gone}, {kAnyRollback, gone}};
    }

    // Only a branch completed heuristically can be forgotten: one the
    // database rolled back when its time-out passed after it was prepared.
    std::vector<Outcome> Forget(int n) const {
        if (auto t = TimedOut(
                n, [&](const Model& m) { return m.Forget(n); },
                Outcome{XA_OK, [n](Model& m) { m.branches.erase(n); }}))
            return *t;
        if (branches.count(n) == 0) return {{XAER_NOTA}};
        return {{XAER_NOTA}, {XAER_PROTO}};
    }

    // A decision from another process (`asHere`: the answers for a
    // connection of this one without work of its own): it shares the
    // database with this process, and the records of branches the database
    // completed on its own, but not this process's switch. A branch that
    // failed here was rolled back in the database at once: elsewhere it is
    // unknown or answers a rollback, never commits, and this process's
    // switch goes on answering for it as before.
    std::vector<Outcome> Elsewhere(std::vector<Outcome> asHere, int n) const {
        auto found = branches.find(n);
        if (found != branches.end() && found->second.state == State::kRollbackOnly)
            return {{XAER_NOTA}, {kAnyRollback}};
        return asHere;
    }

    // A statement of the application's on connection `s`, in the
    // transaction it works in: the answer (the rows a write changed, "1
    // rows", "SQL_ERROR 23505", or the rows a query reads, "1=5 3=7") and what it
    // does. Nothing is committed before its time: with autocommit on, work
    // outside a branch is committed at once.
    struct Answer {
        std::string text;
        std::function<void(Model&)> apply;
    };
    enum class Sql { kInsert, kUpdate, kDelete, kSelect, kSelectAll };

    Answer Statement(int s, Sql kind, int key, int value) {
        const Session& ss = sessions[s];
        const bool autocommit = ss.autocommit && !ss.associated;
        const Work& w = UnitOf(s);
        const std::optional<int> seen = Seen(committed, w, key);
        if (kind == Sql::kSelect || kind == Sql::kSelectAll) {
            Rows rows = SeenAll(w);
            if (kind == Sql::kSelect) {
                rows.clear();
                if (seen) rows[key] = *seen;
            }
            return {Show(rows), [s, autocommit](Model& m) {
                        if (!autocommit) m.UnitOf(s).read = true;
                    }};
        }
        const bool there = seen.has_value();
        std::string text = "1 rows";
        std::optional<std::optional<int>> change;
        if (kind == Sql::kInsert) {
            if (there)
                text = "SQL_ERROR 23505";
            else
                change = std::optional<int>(value);
        } else if (!there) {
            text = "0 rows";
        } else {
            change = kind == Sql::kUpdate ? std::optional<int>(value) : std::nullopt;
        }
        return {text, [s, autocommit, key, change](Model& m) {
                    if (autocommit) {
                        if (change) Apply(m.committed, {{key, *change}});
                        return;
                    }
                    Work& unit = m.UnitOf(s);
                    unit.tried = true;
                    unit.touched.insert(key);
                    if (!change) return;
                    unit.wrote = true;
                    unit.changes[key] = *change;
                }};
    }

    static std::string Show(const Rows& rows) {
        std::string out;
        for (const auto& [k, v] : rows)
            out += (out.empty() ? "" : " ") + std::to_string(k) + "=" + std::to_string(v);
        return out;
    }

    // The network server killed and started again: every connection to it
    // is cut, so each open XA connection is left with only its xa_close
    // (answered XA_OK: the driver releases what it held); the server rolls
    // back every branch not prepared and every connection's own work, and
    // a prepared branch waits in doubt for its decision.
    void Restart() {
        for (int s = 0; s < kSessions; ++s)
            if (Session& ss = sessions[s]; ss.open) {
                if (!ss.gone) {
                    ss.lost = true;
                    ss.stale = LocalWork(s);
                    for (const auto& [n, b] : branches)
                        if (b.session == s && (b.state == State::kActive || b.state == State::kSuspended))
                            ss.staleBranch = n;
                }
                ss.gone = true;
                ss.associated.reset();
                ss.local = Work{};
            }
        // A branch marked rollback-only stays so for the switch of this
        // process until it is decided.
        for (auto it = branches.begin(); it != branches.end();) {
            if (it->second.state == State::kPrepared || it->second.state == State::kRollbackOnly ||
                it->second.state == State::kHeuristic) {
                it->second.session = -1;
                ++it;
            } else {
                it = branches.erase(it);
            }
        }
    }

    // The branches xa_recover must list: prepared, or completed
    // heuristically.
    std::set<int> Prepared() const {
        std::set<int> out;
        for (const auto& [n, b] : branches)
            if (b.state == State::kPrepared || b.state == State::kHeuristic) out.insert(n);
        return out;
    }

    // A two-phase commit of branch n answered XAER_RMFAIL: it may have been
    // sent, and its answer lost with the connection.
    void CommitLost(int n) {
        if (auto found = branches.find(n); found != branches.end()) found->second.commitLost = true;
    }

    // Branch n, ended or prepared, rolled back by the database when its
    // time-out passed.
    void TimeOut(int n) {
        Branch& b = branches.at(n);
        b.state = b.state == State::kPrepared ? State::kHeuristic : State::kLapsed;
        b.work = Work{};
    }

  private:
    // A branch the database rolled back when its time-out passed. Ended
    // only (kLapsed), the database has forgotten it: a call answers as for
    // an unknown branch (`asUnknown`, on the model without it), or with a
    // rollback code, and the branch is gone. Prepared (kHeuristic), the
    // driver keeps it known until xa_forget: the verb's `heuristic` answer
    // where it has one (commit and rollback XA_HEURRB, a new start
    // XAER_DUPID, forget ends it), else the answers for an unknown branch,
    // and it stays. Nullopt for any other branch.
    template <typename Verb>
    std::optional<std::vector<Outcome>> TimedOut(int n, Verb asUnknown,
                                                 std::optional<Outcome> heuristic = std::nullopt) const {
        auto found = branches.find(n);
        if (found == branches.end()) return std::nullopt;
        const State st = found->second.state;
        if (st != State::kLapsed && st != State::kHeuristic) return std::nullopt;
        if (st == State::kHeuristic && heuristic) {
            if (heuristic->code == XA_HEURRB && found->second.commitLost)
                return std::vector<Outcome>{*heuristic, {XA_HEURHAZ}};
            return std::vector<Outcome>{*heuristic};
        }
        Model without = *this;
        without.branches.erase(n);
        std::vector<Outcome> out = asUnknown(without);
        for (Outcome& o : out) {
            if (st == State::kHeuristic) {
                o.apply = {};
                continue;
            }
            o.apply = [n, then = o.apply](Model& m) {
                m.branches.erase(n);
                if (then) then(m);
            };
        }
        if (st == State::kLapsed) out.push_back({kAnyRollback, [n](Model& m) { m.branches.erase(n); }});
        return out;
    }

    // A branch marked rollback-only may answer any call with its rollback
    // reason, or may be rolled back and forgotten already (XAER_NOTA); a
    // call it cannot take may also be a protocol error. A rollback answer
    // to a call that ends it (`ends`), or an answer that says it is gone,
    // ends it; only xa_rollback itself (`okEnds`) may answer XA_OK.
    std::vector<Outcome> RollbackOnly(int n, bool ends, int also = XAER_PROTO, bool okEnds = true) const {
        auto gone = [n](Model& m) { m.branches.erase(n); };
        std::vector<Outcome> out{{kAnyRollback, ends ? gone : std::function<void(Model&)>([](Model&) {})},
                                 {XAER_NOTA, gone},
                                 {also}};
        if (ends && okEnds) out.push_back({XA_OK, gone});
        return out;
    }
};

}  // namespace xa_model
