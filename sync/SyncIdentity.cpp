// Whose list a Link.dll is: this machine's identity tied to the file, a copy or a file that lost its agreed values
// linked again by matching, and the identities a task gets before it goes up.
#include "store/FileIdentity.h"
#include "sync/SyncCore.h"
#include "sync/SyncInternals.h"

#include <QUuid>

#include <optional>
#include <sqlite3.h>

using namespace SyncInternals;

namespace {

// The space of the task identities this program derives (a name-based UUID: the same inputs, the same identity).
const QUuid TaskIdentitySpace = QUuid::fromString(QLatin1String("6a3f0c2e-9b1d-4e57-8f02-3c7d5e9a1b64"));

}  // namespace

bool TSyncSession::LocalReplaced() const
{
    return m_db && FileIdentityAt(m_databaseFile) != m_openFile;
}

void TSyncSession::Relink()
{
    SetState("relink", "1");
    BumpGeneration();
    ForgetChangesSeen();
}

// A list linked before whose tasks have no agreed value at all lost them (the side table emptied by another
// program, or dropped while the file was open).
bool TSyncSession::AgreedValuesLost()
{
    TStatement lost(m_db, "SELECT NOT EXISTS (SELECT 1 FROM tiskel_sync_task) AND EXISTS (SELECT 1 FROM TABLES)",
                    m_databaseFile);
    return lost.Step() && lost.Integer(0) != 0 && !State("hub").isEmpty();
}

void TSyncSession::BumpGeneration()
{
    SetState("generation", QByteArray::number(State("generation").toLongLong() + 1));
}

// A task new here is named by this machine, the file's generation, its id and its creation stamp: a copy of the
// file made before the task went up names it as the original will, so the server takes it once whichever sends it
// first, while a task the copy or the original adds afterwards under the same id (both files go on from the same
// ids) is made at another moment, and is another task. The generation moves whenever an agreed task is dropped, so
// a task put back under its old id (Ctrl+Z) is a new task again.
QByteArray TSyncSession::TaskIdentity(qint64 localId, const QByteArray &stamp)
{
    return QUuid::createUuidV5(TaskIdentitySpace,
                               m_machine + ' ' + State("generation") + ' ' + QByteArray::number(localId) + ' ' + stamp)
        .toByteArray(QUuid::WithoutBraces);
}

// Called in OpenLocal's write, with the side tables in place.
void TSyncSession::TakeFileIdentity(bool hadAgreed)
{
    m_machine = State("machine");
    const std::optional<QByteArray> here = FileIdentityAt(m_databaseFile);
    const QByteArray known = State("file");
    if (!m_machine.isEmpty() && !known.isEmpty() && here && known != *here) {
        // A copy of another machine's file, or one put back from a backup. The tasks it holds that are not on the
        // server yet take the identities the original gives them; then it is a machine of its own, and its next
        // pass compares it with the server's list in full.
        GiveIdentities(true);
        Local("UPDATE tiskel_sync_task SET own = 0");  // the original's writes, not this machine's
        m_machine.clear();
        Relink();
    }
    if (m_machine.isEmpty()) {
        m_machine = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
        SetState("machine", m_machine);
    }
    if (here && known != *here) {
        SetState("file", *here);
    }
    // The agreed values were dropped after a pass: nothing tells which task is which but the tasks themselves.
    if (!hadAgreed && !State("hub").isEmpty()) {
        Relink();
    }
    m_openFile = here;
}

// Every task new here gets its identity before a pass merges or sends anything: a task the server holds under it
// (sent by a copy of this file) is then known, not added a second time. They are looked for with a read, which
// leaves the file to the window's writes; the write lock is taken only when there are some. A task deleted
// meanwhile is left out; one added meanwhile is found at the next pass.
// A task deleted here whose delete both sides agreed on, put back under its id with its stamp (Ctrl+Z): it is that
// task again, under its identity, and goes up as brought back rather than as a new task, so that every machine puts
// it back in its place.
void TSyncSession::LinkTasksBroughtBack()
{
    std::vector<QByteArray> back;
    {
        TStatement select(m_db,
                          "SELECT g.uid FROM tiskel_sync_gone g JOIN TABLES t ON t.id = g.local_id "
                          "WHERE t.pCLASS IS g.stamp AND NOT EXISTS (SELECT 1 FROM tiskel_sync_task s "
                          "WHERE s.local_id = g.local_id OR s.uid = g.uid)",
                          m_databaseFile);
        while (select.Step()) {
            back.push_back(select.Value(0).value_or(QByteArray()));
        }
    }
    if (back.empty()) {
        return;
    }
    TLocalWriteUnlessInOne write(m_db, m_databaseFile);
    TStatement link(m_db,
                    "INSERT INTO tiskel_sync_task (local_id, uid, name, stamp, imageindex, langindex, status, "
                    "pending, revive) SELECT g.local_id, g.uid, g.name, g.stamp, g.imageindex, g.langindex, g.status, "
                    "0, 1 FROM tiskel_sync_gone g WHERE g.uid = ?1 AND EXISTS (SELECT 1 FROM TABLES t WHERE t.id = "
                    "g.local_id AND t.pCLASS IS g.stamp) AND NOT EXISTS (SELECT 1 FROM tiskel_sync_task s WHERE "
                    "s.local_id = g.local_id OR s.uid = g.uid)",
                    m_databaseFile);
    TStatement dropGone(m_db, "DELETE FROM tiskel_sync_gone WHERE uid = ?", m_databaseFile);
    for (const QByteArray &uid : back) {
        link.Reset().Bind(1, uid).Run();
        if (sqlite3_changes(m_db) > 0) {
            dropGone.Reset().Bind(1, uid).Run();
        }
    }
    write.Commit();
}

void TSyncSession::GiveIdentities(bool shared)
{
    LinkTasksBroughtBack();
    std::vector<std::pair<qint64, QByteArray>> ids;
    if (m_scope && !m_scope->whole && !shared) {
        // Only the tasks the log names can be new since the last pass.
        TStatement fresh(m_db,
                         "SELECT t.id, CAST(t.pCLASS AS BLOB) FROM TABLES t WHERE t.id = ? AND NOT EXISTS (SELECT 1 "
                         "FROM tiskel_sync_task s WHERE s.local_id = t.id)",
                         m_databaseFile);
        for (const qint64 id : m_scope->ids) {
            fresh.Reset().Bind(1, id);
            while (fresh.Step()) {
                ids.emplace_back(fresh.Integer(0), fresh.Value(1).value_or(QByteArray()));
            }
        }
        fresh.Reset();
    } else {
        ++WholeReads;
        TStatement fresh(m_db,
                         "SELECT t.id, CAST(t.pCLASS AS BLOB) FROM TABLES t WHERE NOT EXISTS (SELECT 1 FROM "
                         "tiskel_sync_task s WHERE s.local_id = t.id) ORDER BY t.id",
                         m_databaseFile);
        while (fresh.Step()) {
            ids.emplace_back(fresh.Integer(0), fresh.Value(1).value_or(QByteArray()));
        }
    }
    if (ids.empty()) {
        return;
    }
    TLocalWriteUnlessInOne write(m_db, m_databaseFile);
    TStatement add(m_db,
                   "INSERT INTO tiskel_sync_task (local_id, uid, name, stamp, imageindex, langindex, status, pending) "
                   "SELECT id, ?, TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, TOTALPAGES, ? FROM TABLES WHERE id = ? "
                   "AND NOT EXISTS (SELECT 1 FROM tiskel_sync_task s WHERE s.local_id = TABLES.id)",
                   m_databaseFile);
    TStatement used(m_db, "SELECT EXISTS (SELECT 1 FROM tiskel_sync_task WHERE uid = ?)", m_databaseFile);
    for (const auto &[id, stamp] : ids) {
        QByteArray uid = TaskIdentity(id, stamp);
        used.Reset().Bind(1, uid);
        if (used.Step() && used.Integer(0) != 0) {
            uid = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);  // agreed values edited by hand
        }
        used.Reset();
        add.Reset().Bind(1, uid).Bind(2, qint64(shared ? 2 : 1)).Bind(3, id).Run();
    }
    write.Commit();
}
