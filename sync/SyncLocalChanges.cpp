// Where a pass looks for this machine's changes: the tasks the file's log of changed tasks names since the sync last
// accounted for them, and those the agreed values mark as waiting; the whole list only when the log cannot tell.
#include "store/Statements.h"
#include "sync/SyncCore.h"
#include "sync/SyncInternals.h"

#include <QScopeGuard>

#include <algorithm>
#include <limits>
#include <sqlite3.h>

using namespace SyncInternals;

namespace {

// The sync's mark in the log: the newest entry it accounted for, and the file's schema version then.
constexpr char SeenKey[] = "changes_seen";
constexpr char SeenSchemaKey[] = "changes_schema";

// The tasks whose agreed values say they wait (new here, or to be sent again), found by their own index.
constexpr char MarkedWaiting[] = "SELECT local_id FROM tiskel_sync_task WHERE pending <> 0 OR revive <> 0";

}  // namespace

TSyncSession::TLocalScope TSyncSession::ReadLocalScope()
{
    const auto number = [this](const char *sql) {
        TStatement statement(m_db, sql, m_databaseFile);
        return statement.Step() ? statement.Integer(0) : 0;
    };
    const QByteArray present = Statements::ChangeLogPresent.toUtf8();
    if (number(present.constData()) != Statements::ChangeLogParts
        || number(AgreedValuesLoggedPresent) != qint64(std::size(AgreedValuesLogged))) {
        // Another program dropped the log, or part of it: made again, and the whole list is compared once.
        AddChangeLogToBuiltList();
    }
    TLocalScope scope;
    // One read: the log, the mark and what they rely on, all as of one moment. A write made after it is found at
    // the next pass.
    const bool ownRead = sqlite3_get_autocommit(m_db) != 0;
    if (ownRead) {
        Local("BEGIN");
    }
    const auto endRead = qScopeGuard([&] {
        if (ownRead) {
            sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
        }
    });
    if (number(present.constData()) != Statements::ChangeLogParts) {
        return scope;  // a file the log does not fit
    }
    const QByteArray last = Statements::ChangeLogLast.toUtf8();
    scope.newest = number(last.constData());
    scope.schema = number("PRAGMA schema_version");
    const QByteArray seen = State(SeenKey);
    if (!m_wholeCompared || seen.isEmpty() || State(SeenSchemaKey).toLongLong() != scope.schema) {
        return scope;
    }
    const qint64 mark = seen.toLongLong();
    // Entries after the mark pruned before they were seen, or numbers that went back (the log emptied): the log no
    // longer tells every change.
    if (mark > scope.newest || number("SELECT COALESCE(min(seq), 0) FROM tiskel_changes") > mark + 1) {
        return scope;
    }
    // A first link, or one to be made again: every task is matched with the server's.
    if (State("hub").isEmpty() || !State("relink").isEmpty() || AgreedValuesLost()) {
        return scope;
    }
    TStatement named(m_db, "SELECT DISTINCT id FROM tiskel_changes WHERE seq > ? AND seq <= ? AND id IS NOT NULL",
                     m_databaseFile);
    named.Bind(1, mark).Bind(2, scope.newest);
    while (named.Step()) {
        scope.ids.push_back(named.Integer(0));
    }
    scope.ids.insert(scope.ids.end(), m_unsettled.begin(), m_unsettled.end());
    std::sort(scope.ids.begin(), scope.ids.end());
    scope.ids.erase(std::unique(scope.ids.begin(), scope.ids.end()), scope.ids.end());
    scope.whole = false;
    return scope;
}

void TSyncSession::MarkChangesSeen(const TLocalScope &scope)
{
    if (scope.whole) {
        m_wholeCompared = true;
    }
    if (scope.newest == 0) {
        return;  // no log
    }
    if (State(SeenKey).toLongLong() == scope.newest && State(SeenSchemaKey).toLongLong() == scope.schema) {
        return;
    }
    TLocalWrite write(m_db, m_databaseFile);
    SetState(SeenKey, QByteArray::number(scope.newest));
    SetState(SeenSchemaKey, QByteArray::number(scope.schema));
    write.Commit();
}

void TSyncSession::ForgetChangesSeen()
{
    Local("DELETE FROM tiskel_sync_state WHERE key = 'changes_seen'");
}

std::optional<std::vector<qint64>> TSyncSession::ScopeIds(const TLocalScope &scope)
{
    if (scope.whole) {
        ++WholeReads;
        return std::nullopt;
    }
    std::vector<qint64> ids = scope.ids;
    TStatement marked(m_db, MarkedWaiting, m_databaseFile);
    while (marked.Step()) {
        ids.push_back(marked.Integer(0));
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

int TSyncSession::Waiting()
{
    const TLocalScope scope = ReadLocalScope();
    if (scope.whole) {
        ++WholeReads;
        return WaitingInWholeList();
    }
    // Those the agreed values mark, counted by their index; then each task the log names: new here (no agreed
    // values), or unlike its agreed values.
    qint64 waiting = 0;
    {
        TStatement marked(m_db, "SELECT count(*) FROM tiskel_sync_task WHERE pending <> 0 OR revive <> 0",
                          m_databaseFile);
        if (marked.Step()) {
            waiting = marked.Integer(0);
        }
    }
    const QByteArray sql = QByteArray("SELECT (EXISTS (SELECT 1 FROM TABLES WHERE id = ?1) AND NOT EXISTS (SELECT 1 "
                                      "FROM tiskel_sync_task WHERE local_id = ?1)) OR EXISTS (SELECT 1 FROM "
                                      "tiskel_sync_task s LEFT JOIN TABLES t ON t.id = s.local_id WHERE s.local_id "
                                      "= ?1 AND s.pending = 0 AND s.revive = 0 AND (")
        + ChangedCondition + "))";
    TStatement changed(m_db, sql.constData(), m_databaseFile);
    for (const qint64 id : scope.ids) {
        changed.Reset().Bind(1, id);
        if (changed.Step() && changed.Integer(0) != 0) {
            ++waiting;
        }
    }
    changed.Reset();
    return int(waiting);
}

int TSyncSession::WaitingInWholeList()
{
    // Counted in slices of a few thousand tasks, each a read of its own, so that a window's write waits for one slice
    // at most: one read of the whole list would hold the window's commit off for as long as it takes (a good part of
    // a second at 100,000 tasks on a busy machine). A change made meanwhile moves the file's version, and the count
    // is made again.
    constexpr qint64 Slice = 4000;
    const QByteArray sql
        = QByteArray("SELECT (SELECT count(*) FROM TABLES t WHERE t.id >= ?1 AND t.id <= ?2 AND NOT EXISTS "
                     "(SELECT 1 FROM tiskel_sync_task s WHERE s.local_id = t.id)) + "
                     "(SELECT count(*) FROM tiskel_sync_task s LEFT JOIN TABLES t ON t.id = s.local_id "
                     "WHERE s.local_id >= ?1 AND s.local_id <= ?2 AND (")
        + ChangedCondition + "))";
    TStatement count(m_db, sql.constData(), m_databaseFile);
    TStatement boundary(m_db, "SELECT id FROM TABLES WHERE id >= ?1 ORDER BY id LIMIT 1 OFFSET ?2", m_databaseFile);
    qint64 waiting = 0;
    qint64 from = std::numeric_limits<qint64>::min();
    for (;;) {
        // The slice ends before the task `Slice` places on from its start, or at the end of every id.
        qint64 to = std::numeric_limits<qint64>::max();
        boundary.Bind(1, from).Bind(2, Slice);
        const bool more = boundary.Step();
        if (more) {
            to = boundary.Integer(0) - 1;
        }
        boundary.Reset();
        count.Bind(1, from).Bind(2, to);
        if (count.Step()) {
            waiting += count.Integer(0);
        }
        count.Reset();
        if (!more) {
            return int(waiting);
        }
        from = to + 1;
    }
}
