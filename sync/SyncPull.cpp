// The pull: the server's changes since the last pass, merged into Link.dll field by field, and the conflicts it
// reports.
#include "sync/SyncCore.h"
#include "sync/SyncInternals.h"

#include <QHash>
#include <QUuid>

#include <algorithm>
#include <limits>
#include <optional>
#include <sqlite3.h>
#include <utility>

using namespace SyncInternals;

namespace {

// The highest server id a new local task takes as its own. The file never hands out an id below the highest it
// ever held, so a task taking an id near 2^63 would leave no id for the next task added on this machine (SQLite
// refuses it as full), even once that task is gone. Up to 2^53 there stay more than 2^62 ids after it, and every id
// is exact for another program that reads it as a double (a spreadsheet, JSON, JavaScript).
constexpr qint64 MostTakenServerId = qint64(1) << 53;

// Reads the revisions above the stored cursor and merges them into TABLES by comparing three
// versions of each task: the local one, the agreed one in tiskel_sync_task, and the server's.
// Tasks whose identity is known are merged first; the rest are collected, then linked to an equal
// local task or inserted. The side rows record what the server holds, so a local change that
// survives the merge still shows as a difference for the push. All local writes, the cursor
// included, share one transaction.
const char *const FieldWords[5] = { "名称", "创建时间", "图标", "语言", "状态" };

// A page of the revisions after the cursor, in the order they were made; the first page also holds the tasks asked
// for again ($2), whatever their revision.
const char FirstPageStatement[]
    = "SELECT r.uid::text, r.rev, r.deleted, r.deleted_by, r.revived, t.id, t.tablename::text, t.pclass::text, "
      "t.imageindex::text, t.langindex::text, t.totalpages::text "
      "FROM tiskel_rev r LEFT JOIN tables t ON t.id = r.id AND NOT r.deleted "
      "WHERE r.rev > $1::bigint OR r.uid = ANY ($2::text[]::uuid[]) ORDER BY r.rev LIMIT $3::bigint";
// ... and every revision written by a transaction that was still running when this machine last pulled ($5), or
// that had not begun then ($4 and after): it may have committed since with a revision before the cursor. (One still
// running now stays unseen, and costs nothing.)
const char FirstPageSinceStatement[]
    = "SELECT r.uid::text, r.rev, r.deleted, r.deleted_by, r.revived, t.id, t.tablename::text, t.pclass::text, "
      "t.imageindex::text, t.langindex::text, t.totalpages::text "
      "FROM tiskel_rev r LEFT JOIN tables t ON t.id = r.id AND NOT r.deleted "
      "WHERE r.rev > $1::bigint OR r.uid = ANY ($2::text[]::uuid[]) OR r.xid >= $4::text::xid8 "
      "OR r.xid = ANY ($5::text::xid8[]) ORDER BY r.rev LIMIT $3::bigint";
const char NextPageStatement[]
    = "SELECT r.uid::text, r.rev, r.deleted, r.deleted_by, r.revived, t.id, t.tablename::text, t.pclass::text, "
      "t.imageindex::text, t.langindex::text, t.totalpages::text "
      "FROM tiskel_rev r LEFT JOIN tables t ON t.id = r.id AND NOT r.deleted "
      "WHERE r.rev > $1::bigint ORDER BY r.rev LIMIT $2::bigint";

// A full comparison (a first link, a relink, a server list made anew or restored) cut off midway: the server list
// it was made with, how far it merged, and what it decided before its first page (a restore found, the agreed tasks
// marked to go up again, a task new here met), so that the next pass goes on from there as the same comparison.
struct TResumePoint
{
    QByteArray hub;
    QByteArray revisionTable;
    qint64 rev = 0;
    bool restored = false;
    bool resync = false;
    bool newTasks = false;

    QByteArray Text() const
    {
        return hub + '|' + revisionTable + '|' + QByteArray::number(rev) + '|' + (restored ? '1' : '0') + '|'
            + (resync ? '1' : '0') + '|' + (newTasks ? '1' : '0');
    }
    static std::optional<TResumePoint> Read(const QByteArray &text)
    {
        const QList<QByteArray> parts = text.split('|');
        if (parts.size() != 6) {
            return std::nullopt;
        }
        bool ok = false;
        TResumePoint point { parts[0],        parts[1],        parts[2].toLongLong(&ok),
                             parts[3] == "1", parts[4] == "1", parts[5] == "1" };
        return ok ? std::optional<TResumePoint>(point) : std::nullopt;
    }
};

// A task of Link.dll that a task new from the server may turn out to be (matched by MatchKey, kept as its hash), in
// the order of their ids.
struct TCandidate
{
    size_t key = 0;
    qint64 localId = 0;
    enum
    {
        Unchecked,
        Free,
        Gone
    } state
        = Unchecked;  // Free: its identity, if any, is unknown to the server
};

// An array literal of task identities, each quoted: an identity is read from Link.dll, which other programs write.
QByteArray IdentityArray(const std::vector<QByteArray> &uids)
{
    QByteArray literal = "{";
    for (const QByteArray &uid : uids) {
        literal += literal.size() > 1 ? ",\"" : "\"";
        for (const char c : uid) {
            if (c == '"' || c == '\\') {
                literal += '\\';
            }
            literal += c;
        }
        literal += '"';
    }
    return literal + '}';
}

struct TPulled
{
    QByteArray uid;
    qint64 rev = 0;
    bool deleted = false;
    QByteArray deletedBy;
    bool revived = false;
    bool deleteLostTold = false;  // this machine's delete of it was told as undone
    qint64 formerId = 0;  // the id it had here before it was deleted, free again
    qint64 id = 0;
    TTaskValues values;
};

// Each part carries its length in bytes, so a '|' or ':' inside a name cannot make two different
// tasks look alike. Stamp "7", name "ab" and a NULL status give "1:7|2:ab|-"; an empty text gives
// "0:" and so differs from NULL. Icon and language are left out, and tasks differing only there
// still match.
QByteArray MatchKey(const TTaskValues &values)
{
    const auto part = [](const TValue &value) {
        return value ? QByteArray::number(value->size()) + ':' + *value : QByteArray("-");
    };
    return part(values[StampField]) + '|' + part(values[NameField]) + '|' + part(values[StatusField]);
}

}  // namespace

QString RenameLostMessage(const QByteArray &was, const QByteArray &kept, const QByteArray &own)
{
    return QStringLiteral("任务“%1”已在另一台机器上改名为“%2”，本机改的名称“%3”没有保存。")
        .arg(QString::fromUtf8(was), QString::fromUtf8(kept), QString::fromUtf8(own));
}

QString DeleteLostMessage(const QByteArray &name)
{
    return QStringLiteral("任务“%1”已在另一台机器上修改，本机的删除没有生效，任务仍在清单中。")
        .arg(QString::fromUtf8(name));
}

QString DeleteNotRepeatedMessage(const QByteArray &name, const QByteArray &deleted)
{
    return QStringLiteral("服务器恢复了较早的备份，本机删除的任务“%1”又回到了服务器上（现在名为“%2”）："
                          "本机的删除没有再次生效，任务仍在清单中。")
        .arg(QString::fromUtf8(deleted), QString::fromUtf8(name));
}

QString AnotherListMessage(qint64 tasks)
{
    return QStringLiteral("服务器上的清单不是本机同步过的那一份（它已有 %1 个任务），没有同步，两边都没有改动。请检查 "
                          "Link.server；确要把两份清单合并成一份，请运行 tiskel --sync --merge。")
        .arg(tasks);
}

QString HubMissingMessage()
{
    return QStringLiteral("服务器上清单的标识（tiskel_hub 中的一行）不见了，没有同步，两边都没有改动：请清单的所有者"
                          "在同步过这份清单的机器上运行一次 tiskel --sync，把它放回去。");
}

QString RevisionsMissingMessage()
{
    return QStringLiteral("服务器上有任务没有修订记录（tiskel_rev 中的行不见了），没有同步，两边都没有改动：请清单的"
                          "所有者运行一次 tiskel --sync，补上它们。");
}

QString RevisionAboveSequenceMessage(qint64 revision, qint64 sequence)
{
    return QStringLiteral("服务器上的修订号 %1 大于序列 tiskel_rev_seq 发出过的最大值 %2（tiskel_rev 被手动改过，或序列"
                          "被重置了），没有同步，两边都没有改动：请清单的所有者检查这两者（见 README）。")
        .arg(revision)
        .arg(sequence);
}

TSyncReport TSyncSession::Pull(bool &matching)
{
    TSyncReport report;
    // The revision table's own number on the server changes when the table is made again: a dump of the list put
    // back (pg_restore), never a pass of any machine's.
    // The revisions are checked, not trusted: one above what the sequence ever handed out (a row put in by hand,
    // the sequence set back) would move every machine's cursor past the revisions to come.
    const QByteArray knownHub = State("hub");
    TStatement sample(m_db, "SELECT uid FROM tiskel_sync_task WHERE pending = 0 ORDER BY local_id LIMIT 1",
                      m_databaseFile);
    const TValue agreedTask = sample.Step() ? sample.Value(0) : std::nullopt;
    sample.Reset();
    // Counting the server's tasks and revisions reads both tables whole: done after each connect and then once in a
    // while (as the pull without a notice), not at every pass a notice starts; a count of 0 stands for "not counted".
    const bool count = m_lastCounted == TClock::time_point {} || TClock::now() - m_lastCounted >= CountsSpacing;
    const auto readHub = [&](bool counted) {
        return m_link.Exec(
            QByteArray("SELECT (SELECT identity::text FROM tiskel_hub LIMIT 1), (SELECT coalesce(max(rev), 0) FROM "
                       "tiskel_rev), ")
                + (counted ? "(SELECT count(*) FROM tables), " : "0::bigint, ")
                + "to_regclass('tiskel_rev')::oid::text, "
                  "CASE WHEN has_sequence_privilege('tiskel_rev_seq', 'SELECT') OR "
                  "has_sequence_privilege('tiskel_rev_seq', 'USAGE') THEN coalesce(pg_sequence_last_value("
                  "'tiskel_rev_seq'), 0) END, "
                + (counted ? "(SELECT count(*) FROM tiskel_rev WHERE NOT deleted), " : "0::bigint, ")
                + "EXISTS (SELECT 1 FROM tiskel_rev), "
                  "$1::text IS NULL OR EXISTS (SELECT 1 FROM tiskel_rev WHERE uid = $1::text::uuid), "
                  // (read whether or not an earlier version made the column)
                  "coalesce((SELECT to_jsonb(h) ->> 'relinked' FROM tiskel_hub h LIMIT 1), '0'), "
                  // The transactions still running, and the first not begun: any of them may yet commit a revision
                  // before the cursor. (A server whose triggers an earlier version made orders them by a lock.)
                  "pg_snapshot_xmax(pg_current_snapshot())::text || '|{' || coalesce((SELECT string_agg(x::text, "
                  "',') FROM pg_snapshot_xip(pg_current_snapshot()) AS x), '') || '}', EXISTS (SELECT 1 FROM "
                  "pg_attribute WHERE attrelid = to_regclass('tiskel_rev') AND attname = 'xid' AND NOT attisdropped)",
            { agreedTask }, Deadline());
    };
    TPgResult hub = readHub(count);
    if (count) {
        m_lastCounted = TClock::now();
    }
    if (hub.Number(0, 5) < hub.Number(0, 2)) {
        // Tasks without a revision (the revision table emptied): its owner gives them theirs, the others wait.
        EnsureServer();
        hub = readHub(true);
        if (hub.Number(0, 5) < hub.Number(0, 2)) {
            throw TSyncError(RevisionsMissingMessage(), false);
        }
    }
    if (hub.Text(0, 0).isEmpty() && hub.Flag(0, 6)) {
        // The list's identity gone from a list that has revisions: its owner puts back the one this machine knows.
        if (knownHub.isEmpty() || !ListOwner()) {
            throw TSyncError(HubMissingMessage(), false);
        }
        PutIdentityBack(knownHub);
        hub = readHub(count);
    }
    // (An account given no right on the sequence, as an earlier README had it, cannot tell.)
    if (hub.Value(0, 4) && hub.Number(0, 1) > hub.Number(0, 4)) {
        throw TSyncError(RevisionAboveSequenceMessage(hub.Number(0, 1), hub.Number(0, 4)), false);
    }
    const QByteArray serverHub = hub.Text(0, 0);
    const qint64 newest = hub.Number(0, 1);
    qint64 serverTasks = hub.Number(0, 2);
    const QByteArray revisionTable = hub.Text(0, 3);
    // A task both sides agreed on that the server no longer knows at all (not even as deleted): its revisions were
    // lost, as when the list was put back from a backup.
    const bool revisionsLost = !hub.Flag(0, 7);
    const QByteArray knownRevisionTable = State("revision_table");
    qint64 cursor = State("cursor").toLongLong();
    const bool anotherList = !knownHub.isEmpty() && knownHub != serverHub;
    // The same list, its revisions gone back or its tables made again: the server was put back from an older
    // backup. What this machine agreed with it since then, and the server lost, goes up again.
    bool restored = !anotherList && !knownHub.isEmpty()
        && (newest < cursor || revisionsLost || (!knownRevisionTable.isEmpty() && knownRevisionTable != revisionTable));
    if (anotherList && !count) {
        serverTasks = readHub(true).Number(0, 2);
    }
    if (anotherList && serverTasks > 0 && !MergeAnotherList) {
        // A wrong address, or someone else's list: two lists are made one only when the user asks for it.
        throw TAnotherListError(AnotherListMessage(serverTasks), false);
    }
    bool resync = false;
    // Tasks whose checked write found no row are pulled again as the server holds them, whatever their revision:
    // agreed values another program edited then heal. One the server does not know at all lost its identity here,
    // and is matched with the server's tasks like any task not sent yet.
    const std::vector<QByteArray> recheck = std::exchange(m_recheck, {});
    std::vector<QByteArray> lost;
    if (!recheck.empty()) {
        const TPgResult unknownHere = m_link.Exec("SELECT u FROM unnest($1::text[]) AS u WHERE NOT EXISTS "
                                                  "(SELECT 1 FROM tiskel_rev r WHERE r.uid = u::uuid)",
                                                  { IdentityArray(recheck) }, Deadline());
        for (int row = 0; row < unknownHere.Rows(); ++row) {
            lost.push_back(unknownHere.Text(row, 0));
        }
    }
    // Tasks given new identities on the server since the last pass (they had lost their revisions).
    const QByteArray relinked = hub.Text(0, 8);
    const QByteArray knownRelinked = State("relinked");
    const bool identitiesRemade
        = !knownHub.isEmpty() && !anotherList && !knownRelinked.isEmpty() && relinked != knownRelinked;
    const bool relink = !State("relink").isEmpty() || !lost.empty() || AgreedValuesLost() || identitiesRemade;
    if (knownHub.isEmpty() || relink) {
        // A first link, a copy of another machine's file, or a file whose agreed values were lost: every task is
        // compared with the server's.
        matching = true;
        resync = relink;  // a task agreed before that the server no longer knows at all goes up again
        cursor = 0;
        report.FullResync = relink;
    } else if (anotherList || restored) {
        // A server list made anew (or one the user chose to merge with), or put back from an older backup:
        // everything is compared again.
        matching = true;
        resync = true;
        cursor = 0;
        report.FullResync = true;
    }
    // A full comparison that an earlier pass began with this same server list, and was cut off: it goes on from
    // the page it had merged, as decided then. The agreed tasks it marked to go up again are marked still (each one
    // merged since holds the server's values), and so are the tasks it took as new; were it to start again, a task
    // merged already would be marked to go up again although the server holds it. One begun with another list (or
    // the same put back meanwhile) starts again.
    std::optional<TResumePoint> resume = TResumePoint::Read(State("pull_resume"));
    if (resume
        && (resume->hub != serverHub || resume->revisionTable != revisionTable || resume->rev > newest
            || (resync && !resume->resync))) {
        resume.reset();
    }
    if (resume) {
        matching = true;
        restored = restored || resume->restored;
        resync = resync || resume->resync;
        report.FullResync = report.FullResync || resume->resync;
        cursor = resume->rev;
    }
    TResumePoint progress { serverHub, revisionTable, cursor, restored, resync, resume && resume->newTasks };

    TStatement agreed(m_db,
                      "SELECT local_id, name, stamp, imageindex, langindex, status, pending, own, revive = 0 AND "
                      "typeof(name) IN ('text', 'null') AND typeof(stamp) IN ('text', 'null') AND typeof(imageindex) "
                      "IN ('text', 'null') AND typeof(langindex) IN ('text', 'null') AND typeof(status) IN ('text', "
                      "'null') FROM tiskel_sync_task WHERE uid = ?",
                      m_databaseFile);
    TStatement local(m_db, "SELECT TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, TOTALPAGES FROM TABLES WHERE id = ?",
                     m_databaseFile);
    TStatement updateLocal(m_db,
                           "UPDATE TABLES SET TABLENAME = ?, pCLASS = ?, IMAGEINDEX = ?, LANGINDEX = ?, "
                           "TOTALPAGES = ? WHERE id = ?",
                           m_databaseFile);
    TStatement insertLocal(m_db,
                           "INSERT INTO TABLES (TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, TOTALPAGES, id) "
                           "VALUES (?, ?, ?, ?, ?, ?)",
                           m_databaseFile);
    TStatement deleteLocal(m_db, "DELETE FROM TABLES WHERE id = ?", m_databaseFile);
    TStatement putAgreed(m_db,
                         "INSERT OR REPLACE INTO tiskel_sync_task (local_id, uid, name, stamp, imageindex, langindex, "
                         "status, pending, revive, own) VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?, ?)",
                         m_databaseFile);
    TStatement dropAgreed(m_db, "DELETE FROM tiskel_sync_task WHERE uid = ?", m_databaseFile);
    TStatement alsoDeleted(m_db, "INSERT OR REPLACE INTO tiskel_sync_deleted (uid, name) VALUES (?, ?)",
                           m_databaseFile);
    TStatement deletedHere(m_db, "DELETE FROM tiskel_sync_deleted WHERE uid = ? RETURNING 1", m_databaseFile);
    TStatement keepGone(m_db, KeepGone, m_databaseFile);
    TStatement readGone(m_db,
                        "SELECT name, stamp, imageindex, langindex, status, local_id, NOT EXISTS (SELECT 1 FROM TABLES "
                        "WHERE id = g.local_id) AND NOT EXISTS (SELECT 1 FROM tiskel_sync_task WHERE local_id = "
                        "g.local_id) FROM tiskel_sync_gone g WHERE uid = ?",
                        m_databaseFile);
    TStatement dropGone(m_db, "DELETE FROM tiskel_sync_gone WHERE uid = ?", m_databaseFile);
    TStatement taken(m_db,
                     "SELECT EXISTS (SELECT 1 FROM TABLES WHERE id = ?1) OR EXISTS (SELECT 1 FROM tiskel_sync_task "
                     "WHERE local_id = ?1)",
                     m_databaseFile);
    TStatement highestId(m_db,
                         "SELECT max(coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'TABLES' COLLATE NOCASE), "
                         "0), coalesce((SELECT max(id) FROM TABLES), 0))",
                         m_databaseFile);
    TStatement knownAt(m_db, "SELECT uid, pending FROM tiskel_sync_task WHERE local_id = ?", m_databaseFile);
    TStatement keep(m_db, "INSERT INTO tiskel_sync_conflict (message, clipboard) VALUES (?, ?)", m_databaseFile);

    const auto readLocal = [&](qint64 id) -> std::optional<TTaskValues> {
        local.Reset().Bind(1, id);
        std::optional<TTaskValues> values;
        if (local.Step()) {
            values = local.Values(0);
        }
        local.Reset();
        return values;
    };
    const auto put
        = [&](qint64 localId, const QByteArray &uid, const TTaskValues &values, bool revive, qint64 own = 0) {
              putAgreed.Reset()
                  .Bind(1, localId)
                  .Bind(2, uid)
                  .BindValues(3, values)
                  .Bind(8, qint64(revive ? 1 : 0))
                  .Bind(9, own)
                  .Run();
          };
    // A delete of this machine's that both sides agreed on: the task's identity and last agreed values are kept, then
    // its agreed row goes.
    const auto agreeDeleted = [&](const QByteArray &uid) {
        keepGone.Reset().Bind(1, uid).Run();
        dropAgreed.Reset().Bind(1, uid).Run();
    };
    const auto writeLocal
        = [&](qint64 id, const TTaskValues &values) { updateLocal.Reset().BindValues(1, values).Bind(6, id).Run(); };
    const auto highest = [&]() {
        highestId.Reset();
        const qint64 id = highestId.Step() ? highestId.Integer(0) : 0;
        highestId.Reset();
        return id;
    };
    // The ids this file never used: those above the highest it held when the pass began, except the ones another
    // program (the window) handed out since, between the pages; the pass's own take the server's ids.
    qint64 usedBefore = -1;
    qint64 handedOut = 0;  // the highest id handed out so far in the pass, by anyone
    std::vector<std::pair<qint64, qint64>> handedElsewhere;
    const auto noteHandedOut = [&](qint64 id) { handedOut = std::max(handedOut, id); };
    const auto neverUsed = [&](qint64 id) {
        if (id <= usedBefore) {
            return false;
        }
        for (const auto &[from, to] : handedElsewhere) {
            if (id >= from && id <= to) {
                return false;
            }
        }
        return true;
    };
    TStatement formerIdOf(m_db,
                          "SELECT f.local_id FROM tiskel_sync_former f WHERE f.uid = ?1 AND NOT EXISTS (SELECT 1 FROM "
                          "TABLES WHERE id = f.local_id) AND NOT EXISTS (SELECT 1 FROM tiskel_sync_task s WHERE "
                          "s.local_id = f.local_id)",
                          m_databaseFile);
    TStatement keepFormerId(m_db, "INSERT OR REPLACE INTO tiskel_sync_former (uid, local_id) VALUES (?, ?)",
                            m_databaseFile);
    TStatement dropFormerId(m_db, "DELETE FROM tiskel_sync_former WHERE uid = ?", m_databaseFile);
    // A task new to this machine goes in with the server's id when this file never used that id and the id leaves
    // room after it; else at the end.
    const auto addLocal = [&](const TTaskValues &values, qint64 wanted) -> qint64 {
        bool free = wanted > 0 && wanted <= MostTakenServerId && neverUsed(wanted);
        if (free) {
            taken.Reset().Bind(1, wanted);
            free = taken.Step() && taken.Integer(0) == 0;
            taken.Reset();
        }
        insertLocal.Reset().BindValues(1, values);
        if (free) {
            insertLocal.Bind(6, wanted);
        }
        insertLocal.Run();
        const qint64 id = sqlite3_last_insert_rowid(m_db);
        noteHandedOut(id);
        return id;
    };
    const auto restoreLocal = [&](qint64 id, const TTaskValues &values) -> qint64 {
        if (readLocal(id)) {
            return addLocal(values, 0);
        }
        insertLocal.Reset().BindValues(1, values).Bind(6, id).Run();
        return id;
    };

    // At the first link, and after the server was reset, a task both sides hold (the same stamp, name and status)
    // is linked, not doubled. The tasks here that may be one of the server's are listed once, at the first page that
    // brings a task new here (read in slices, each a read of its own, so that the window's writes wait for one slice
    // at most), and each is taken once.
    std::vector<TCandidate> candidates;
    bool candidatesRead = false;
    const auto readCandidates = [&]() {
        candidatesRead = true;
        TStatement loose(m_db,
                         "SELECT t.id, t.TABLENAME, t.pCLASS, t.IMAGEINDEX, t.LANGINDEX, t.TOTALPAGES "
                         "FROM TABLES t LEFT JOIN tiskel_sync_task s ON s.local_id = t.id "
                         "WHERE t.id > ?1 AND (s.uid IS NULL OR s.pending <> 0) ORDER BY t.id LIMIT 4000",
                         m_databaseFile);
        qint64 after = std::numeric_limits<qint64>::min();
        for (bool more = true; more;) {
            more = false;
            loose.Reset().Bind(1, after);
            while (loose.Step()) {
                more = true;
                after = loose.Integer(0);
                candidates.push_back({ qHash(MatchKey(loose.Values(1))), after });
            }
            loose.Reset();
        }
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const TCandidate &a, const TCandidate &b) { return a.key < b.key; });
    };
    const auto candidatesOf = [&](const TTaskValues &values) {
        const size_t key = qHash(MatchKey(values));
        return std::equal_range(candidates.begin(), candidates.end(), TCandidate { key, 0 },
                                [](const TCandidate &a, const TCandidate &b) { return a.key < b.key; });
    };
    // The identity a task here holds, if any, while it is not agreed with the server; nothing for an agreed one.
    const auto looseIdentity = [&](qint64 localId) -> std::optional<QByteArray> {
        knownAt.Reset().Bind(1, localId);
        std::optional<QByteArray> uid = QByteArray();
        if (knownAt.Step()) {
            uid = knownAt.Integer(1) != 0 ? std::optional<QByteArray>(knownAt.Value(0).value_or(QByteArray()))
                                          : std::nullopt;
        }
        knownAt.Reset();
        return uid;
    };
    // A task here under an identity the server knows (its revision in a page still to come) is no match for
    // another: the candidates of a page's new tasks are checked with the server before the page's write.
    const auto checkCandidates = [&](const TPgResult &rows) {
        if (candidatesRead && candidates.empty()) {
            return;  // nothing here to match (a new machine's list): no task of the page needs looking up
        }
        std::vector<TCandidate *> asked;
        std::vector<QByteArray> uids;
        for (int row = 0; row < rows.Rows(); ++row) {
            if (rows.Flag(row, 2) || !rows.Value(row, 5)) {
                continue;
            }
            agreed.Reset().Bind(1, rows.Text(row, 0));
            const bool known = agreed.Step();
            agreed.Reset();
            if (known) {
                continue;
            }
            if (!candidatesRead) {
                readCandidates();
            }
            TTaskValues values;
            for (int i = 0; i < 5; ++i) {
                values[size_t(i)] = rows.Value(row, 6 + i);
            }
            const auto [first, last] = candidatesOf(values);
            for (auto candidate = first; candidate != last; ++candidate) {
                if (candidate->state != TCandidate::Unchecked) {
                    continue;
                }
                const std::optional<QByteArray> uid = looseIdentity(candidate->localId);
                if (!uid) {
                    candidate->state = TCandidate::Gone;
                } else if (uid->isEmpty()) {
                    candidate->state = TCandidate::Free;
                } else {
                    asked.push_back(&*candidate);
                    uids.push_back(*uid);
                    candidate->state = TCandidate::Free;
                }
            }
        }
        if (uids.empty()) {
            return;
        }
        // (An identity another program wrote into Link.dll may be no UUID at all: the server holds none such.)
        const TPgResult known = m_link.Exec(
            "SELECT u.i FROM unnest($1::text[]) WITH ORDINALITY AS u (uid, i) WHERE EXISTS (SELECT 1 FROM tiskel_rev r "
            "WHERE r.uid = CASE WHEN u.uid ~* '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$' "
            "THEN u.uid::uuid END)",
            { IdentityArray(uids) }, Deadline());
        for (int row = 0; row < known.Rows(); ++row) {
            const qint64 index = known.Number(row, 0) - 1;
            if (index >= 0 && index < qint64(asked.size())) {
                asked[size_t(index)]->state = TCandidate::Gone;
            }
        }
    };
    // The first of a new task's candidates that is still as it was listed: not agreed since, its values unchanged.
    const auto takeCandidate = [&](const TTaskValues &values) -> std::optional<std::pair<qint64, QByteArray>> {
        const QByteArray key = MatchKey(values);
        const auto [first, last] = candidatesOf(values);
        for (auto candidate = first; candidate != last; ++candidate) {
            if (candidate->state != TCandidate::Free) {
                continue;
            }
            const std::optional<TTaskValues> here = readLocal(candidate->localId);
            const std::optional<QByteArray> uid = looseIdentity(candidate->localId);
            if (!here || !uid) {
                candidate->state = TCandidate::Gone;
                continue;
            }
            if (MatchKey(*here) != key) {
                continue;
            }
            candidate->state = TCandidate::Gone;
            return std::make_pair(candidate->localId, *uid);
        }
        return std::nullopt;
    };

    // Revisions not yet final when this machine last pulled: read again (merging one again changes nothing). The
    // horizon ("first not begun|{those running}") moves once the whole pull is merged, to the one of this pull's
    // start.
    const bool serverHasXids = hub.Flag(0, 10);
    const QByteArray newHorizon = serverHasXids ? hub.Text(0, 9) : QByteArray();
    const QByteArray horizon = State("horizon");
    const qsizetype bar = horizon.indexOf('|');
    const QByteArray notBegun = bar < 0 ? QByteArray() : horizon.left(bar);
    const QByteArray running = bar < 0 ? QByteArray() : horizon.mid(bar + 1);
    const bool horizonKnown
        = serverHasXids && cursor > 0 && !notBegun.isEmpty() && running.startsWith('{') && running.endsWith('}');

    // Page after page, each merged in a write of its own and kept with the cursor moved past it: a pass cut off
    // midway keeps what it merged, and the next goes on from there.
    const int pageRows = std::max(1, PullPageRows);
    for (int page = 0;; ++page) {
        // The first page holds every task asked for again beside a page of revisions: none is left out by the limit.
        const qint64 limit = pageRows + (page == 0 ? qint64(recheck.size()) : 0);
        const TPgResult rows = page == 0 && horizonKnown
            ? m_link.Exec(
                FirstPageSinceStatement,
                { QByteArray::number(cursor), IdentityArray(recheck), QByteArray::number(limit), notBegun, running },
                Deadline())
            : page == 0
            ? m_link.Exec(FirstPageStatement,
                          { QByteArray::number(cursor), IdentityArray(recheck), QByteArray::number(limit) }, Deadline())
            : m_link.Exec(NextPageStatement, { QByteArray::number(cursor), QByteArray::number(limit) }, Deadline());
        report.RowsPulled += rows.Rows();
        const bool lastPage = rows.Rows() < limit;
        if (page == 0) {
            // Now that the server has answered: a task it holds under an identity a copy of this file gave it is
            // known.
            GiveIdentities();
            if ((matching && !resume) || !lost.empty()) {
                // What the comparison decided is marked before its first page, and kept with its starting point, in
                // a write of its own: the tasks here it may match are then known.
                TLocalWrite marking(m_db, m_databaseFile);
                if (!resume) {
                    if (resync) {
                        // Each agreed task goes up again unless the server holds it (3: agreed before, unlike a task
                        // never sent).
                        Local("UPDATE tiskel_sync_task SET pending = CASE WHEN pending = 0 THEN 3 ELSE pending END, "
                              "revive = 0");
                    }
                    if (anotherList) {
                        Local("DELETE FROM tiskel_sync_gone");  // the other list's deletes are not this one's
                    }
                    if (matching) {
                        SetState("pull_resume", progress.Text());
                    }
                }
                if (!lost.empty()) {
                    TStatement unlink(m_db,
                                      "UPDATE tiskel_sync_task SET uid = ?, pending = 1, revive = 0 WHERE uid = ?",
                                      m_databaseFile);
                    for (const QByteArray &uid : lost) {
                        unlink.Reset()
                            .Bind(1, QUuid::createUuid().toByteArray(QUuid::WithoutBraces))
                            .Bind(2, uid)
                            .Run();
                    }
                }
                marking.Commit();
            }
        }
        if (matching) {
            checkCandidates(rows);
        }
        const qsizetype conflictsBefore = report.Conflicts.size();

        TLocalWrite write(m_db, m_databaseFile);
        if (page == 0) {
            usedBefore = highest();
            handedOut = usedBefore;
        } else {
            const qint64 now = highest();
            if (now > handedOut) {
                handedElsewhere.emplace_back(handedOut + 1, now);
                handedOut = now;
            }
        }
        bool anyGone = false;
        {
            TStatement gone(m_db, "SELECT EXISTS (SELECT 1 FROM tiskel_sync_gone)", m_databaseFile);
            anyGone = gone.Step() && gone.Integer(0) != 0;
        }
        bool dropped = false;
        std::vector<TPulled> unknown;
        for (int row = 0; row < rows.Rows(); ++row) {
            TPulled pulled;
            pulled.uid = rows.Text(row, 0);
            pulled.rev = rows.Number(row, 1);
            pulled.deleted = rows.Flag(row, 2);
            pulled.deletedBy = rows.Text(row, 3);
            pulled.revived = rows.Flag(row, 4);
            cursor = std::max(cursor, pulled.rev);
            if (!pulled.deleted && !rows.Value(row, 5)) {
                continue;  // a task the trigger has not caught up with: its own revision follows
            }
            pulled.id = rows.Number(row, 5);
            for (int i = 0; i < 5; ++i) {
                pulled.values[size_t(i)] = rows.Value(row, 6 + i);
            }

            agreed.Reset().Bind(1, pulled.uid);
            if (!agreed.Step()) {
                agreed.Reset();
                if (pulled.deleted) {
                    continue;
                }
                if (anyGone) {
                    // A task whose delete both sides agreed on is back: a server put back from an older backup holds
                    // it again, or a machine that agreed on it before such a restore sent it again, as the server had
                    // lost it. Back as it was deleted here, it is deleted again; back with other values (changed
                    // since, here or elsewhere), it stays, and the user is told.
                    readGone.Reset().Bind(1, pulled.uid);
                    std::optional<TTaskValues> gone;
                    qint64 goneId = 0;
                    bool idFree = false;
                    if (readGone.Step()) {
                        gone = readGone.Values(0);
                        goneId = readGone.Integer(5);
                        idFree = !readGone.IsNull(5) && readGone.Integer(6) != 0;
                    }
                    readGone.Reset();
                    if (idFree) {
                        pulled.formerId = goneId;
                    }
                    if (gone && *gone == pulled.values && idFree) {
                        // Agreed as the server holds it and missing here, it is deleted again by the push, checked as
                        // any delete of this machine's (a change another machine makes to it meanwhile keeps it, and
                        // is told).
                        put(goneId, pulled.uid, pulled.values, false);
                        dropGone.Reset().Bind(1, pulled.uid).Run();
                        continue;
                    }
                    if (gone) {
                        pulled.deleteLostTold = true;
                        report.Conflicts.append(
                            { restored ? DeleteNotRepeatedMessage(pulled.values[NameField].value_or(QByteArray()),
                                                                  (*gone)[NameField].value_or(QByteArray()))
                                       : DeleteLostMessage(pulled.values[NameField].value_or(QByteArray())),
                              QString() });
                    }
                    dropGone.Reset().Bind(1, pulled.uid).Run();  // no longer deleted
                }
                unknown.push_back(std::move(pulled));
                continue;
            }
            const qint64 localId = agreed.Integer(0);
            const TTaskValues base = agreed.Values(1);
            // A task a copy of another machine's file holds: its values when this file found it was a copy are no
            // common ancestor of the server's (the original may have changed it since, and so may this file before it
            // knew).
            const bool shared = agreed.Integer(6) == 2;
            // A task this machine named but never sent, which the server holds (a copy of this file sent it first):
            // its values here when it was named are no common ancestor either, as the copy may have changed it since.
            const bool unsent = shared || agreed.Integer(6) == 1;
            const qint64 own = agreed.Integer(7);
            // Neither waiting nor to be brought back, and its values stored as text, as a write here stores them.
            const bool settled = agreed.Integer(6) == 0 && agreed.Integer(8) != 0;
            agreed.Reset();
            const std::optional<TTaskValues> mine = readLocal(localId);
            const TTaskValues &server = pulled.values;
            // The fields this machine wrote last and the server still holds as it wrote them.
            qint64 ownKept = own;
            for (int field = 0; field < 5; ++field) {
                if (server[size_t(field)] != base[size_t(field)]) {
                    ownKept &= ~FieldBit(field);
                }
            }

            if (pulled.deleted) {
                if (!mine) {
                    // Deleted here too.
                    agreeDeleted(pulled.uid);
                    dropped = true;
                    if (pulled.deletedBy != m_machine) {
                        alsoDeleted.Reset().Bind(1, pulled.uid).Bind(2, base[NameField]).Run();
                    }
                } else if (*mine == base && !restored && !unsent) {
                    deleteLocal.Reset().Bind(1, localId).Run();
                    keepFormerId.Reset().Bind(1, pulled.uid).Bind(2, localId).Run();
                    dropAgreed.Reset().Bind(1, pulled.uid).Run();
                    dropped = true;
                    ++report.ReceivedDeleted;
                    report.NoteReceived({ *mine, std::nullopt });
                } else {
                    // Changed here, deleted there: the change stays, and goes back up under the same identity. After
                    // a restore the server's tombstone is older than the task this machine agreed on: it goes up
                    // again. A task this machine never sent, deleted by a copy of this file that sent it, may have
                    // been changed here since the copy was made: it stays as well, and its deleter is told.
                    put(localId, pulled.uid, base, true, own);
                }
                continue;
            }
            // After a restore the server holds what the backup held, and maybe what machines sent again since. A
            // value this machine wrote itself that the server no longer holds was lost by the restore, not changed by
            // another machine: it is taken as agreed, and goes up again, with this machine's changes made over it. A
            // value it only received takes the server's (its own machine sends it again if the backup lost it), and a
            // change of this machine's over it that differs from the server's is a conflict as at any pass.
            TTaskValues agreedHere = server;
            if (restored && !unsent) {
                for (int field = 0; field < 5; ++field) {
                    if ((own & FieldBit(field)) != 0) {
                        agreedHere[size_t(field)] = base[size_t(field)];
                    }
                }
            }
            if (!mine) {
                if (agreedHere == base) {
                    put(localId, pulled.uid, server, false, own);  // this machine's delete still to go up
                } else {
                    // Deleted here, changed there: the task stays with the other machine's change.
                    const qint64 restored = restoreLocal(localId, server);
                    put(restored, pulled.uid, server, false, ownKept);
                    report.Conflicts.append({ DeleteLostMessage(server[NameField].value_or(QByteArray())), QString() });
                    ++report.ReceivedChanged;
                    report.NoteReceived({ base, server });
                }
                continue;
            }
            TTaskValues merged = *mine;
            for (size_t field = 0; field < 5; ++field) {
                const TValue &l = (*mine)[field];
                const TValue &b = base[field];
                const TValue &s = server[field];
                if (l == s) {
                    merged[field] = l;
                } else if (agreedHere[field] == b && !shared) {
                    merged[field] = l;
                } else if (l == b && !unsent) {
                    merged[field] = s;
                } else {
                    // Both changed it differently: the change that reached the server first stays.
                    merged[field] = s;
                    if (field == size_t(NameField)) {
                        report.Conflicts.append({ RenameLostMessage(b.value_or(QByteArray()), s.value_or(QByteArray()),
                                                                    l.value_or(QByteArray())),
                                                  Shown(l) });
                    } else {
                        report.Conflicts.append(
                            { QStringLiteral("任务“%1”的%2已在另一台机器上改为“%3”，本机改的“%4”没有保存。")
                                  .arg(Shown(server[NameField]), QString::fromUtf8(FieldWords[field]), Shown(s),
                                       Shown(l)),
                              QString() });
                    }
                }
            }
            if (merged != *mine) {
                writeLocal(localId, merged);
                ++report.ReceivedChanged;
                report.NoteReceived({ *mine, merged });
            }
            // The agreed row already as it would be written (most often the revision of this machine's own write,
            // read back): left as it is, so that reading back a large push writes nothing.
            if (!settled || server != base || ownKept != own) {
                put(localId, pulled.uid, server, false, ownKept);
            }
        }

        // In the order the server made them (their ids), not the order of their last change: a list built here keeps
        // the server's ids, and its order.
        std::stable_sort(unknown.begin(), unknown.end(),
                         [](const TPulled &a, const TPulled &b) { return a.id < b.id; });
        progress.newTasks = progress.newTasks || !unknown.empty();
        for (const TPulled &pulled : unknown) {
            if (matching) {
                if (const auto match = takeCandidate(pulled.values)) {
                    const auto &[localId, oldUid] = *match;
                    if (!oldUid.isEmpty()) {
                        dropAgreed.Reset().Bind(1, oldUid).Run();
                        dropped = true;
                    }
                    put(localId, pulled.uid, pulled.values, false);
                    continue;
                }
            }
            // A task that was here before, deleted and brought back since (an undo, or a change that beat the
            // delete), goes back to its place here, so that every machine keeps the list in one order.
            qint64 formerId = pulled.formerId;
            if (formerId == 0) {
                formerIdOf.Reset().Bind(1, pulled.uid);
                if (formerIdOf.Step()) {
                    formerId = formerIdOf.Integer(0);
                }
                formerIdOf.Reset();
            }
            qint64 localId = 0;
            if (formerId > 0) {
                insertLocal.Reset().BindValues(1, pulled.values).Bind(6, formerId).Run();
                localId = formerId;
            } else {
                localId = addLocal(pulled.values, pulled.id);
            }
            dropFormerId.Reset().Bind(1, pulled.uid).Run();
            put(localId, pulled.uid, pulled.values, false);
            ++report.ReceivedAdded;
            report.NoteReceived({ std::nullopt, pulled.values });
            const bool deleterHere = deletedHere.Reset().Bind(1, pulled.uid).Step();
            deletedHere.Reset();
            if (!pulled.deleteLostTold && pulled.revived
                && ((!pulled.deletedBy.isEmpty() && pulled.deletedBy == m_machine) || deleterHere)) {
                report.Conflicts.append(
                    { DeleteLostMessage(pulled.values[NameField].value_or(QByteArray())), QString() });
            }
        }
        if (lastPage) {
            // A window's first start in a folder linked to a server makes the first task as without one; the
            // server's list takes that list's place while it holds nothing else (TakeServerListForFirstStart).
            // Otherwise, at the first link with a list that holds tasks, that task, untouched (its name, its stamp of
            // 14 digits that only the first task has, its first values), goes: it would not have been made had the
            // server answered at once. A task the user changed stays, and goes up.
            if (knownHub.isEmpty() && progress.newTasks) {
                const QByteArray untouchedFirst = UntouchedFirstTask;
                const QByteArray firstTask = FirstTaskName();
                TStatement dropFirst(m_db, ("DELETE FROM TABLES WHERE id IN (" + untouchedFirst + ")").constData(),
                                     m_databaseFile);
                TStatement dropFirstIdentity(
                    m_db, ("DELETE FROM tiskel_sync_task WHERE local_id IN (" + untouchedFirst + ")").constData(),
                    m_databaseFile);
                dropFirstIdentity.Bind(1, firstTask).Run();
                dropFirst.Bind(1, firstTask).Run();
            }
        }
        if (dropped) {
            BumpGeneration();
        }
        if (lastPage) {
            if (relink) {
                Local("DELETE FROM tiskel_sync_state WHERE key = 'relink'");
            }
            Local("DELETE FROM tiskel_sync_state WHERE key = 'pull_resume'");
            SetState("hub", serverHub);
            SetState("revision_table", revisionTable);
            SetState("relinked", relinked);
            SetState("horizon", newHorizon);
            SetState("cursor", QByteArray::number(cursor));
        } else if (matching) {
            progress.rev = cursor;
            SetState("pull_resume", progress.Text());
        } else {
            SetState("cursor", QByteArray::number(cursor));
        }
        // Kept with the merge that found them: told to the user later, when they come back to the window.
        for (qsizetype i = conflictsBefore; i < report.Conflicts.size(); ++i) {
            TSyncConflict &conflict = report.Conflicts[i];
            keep.Reset().Bind(1, conflict.Message.toUtf8()).Bind(2, conflict.ClipboardText.toUtf8()).Run();
            conflict.Kept = sqlite3_last_insert_rowid(m_db);
        }
        write.Commit();
        if (PageMerged) {
            PageMerged(page + 1);
        }
        if (lastPage) {
            return report;
        }
    }
}
