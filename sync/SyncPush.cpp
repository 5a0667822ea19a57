// The push: this machine's new, changed and deleted tasks sent to the server, and what it took recorded as agreed.
#include "sync/SyncCore.h"
#include "sync/SyncInternals.h"

#include <algorithm>
#include <functional>
#include <set>
#include <sqlite3.h>

using namespace SyncInternals;

namespace {

// A change the server refused: for want of a right, the right to ask the list's owner for, once for every task it
// stops; else the task and the server's words.
QString Refusal(const QString &task, const char *right, const TSyncError &error)
{
    if (error.SqlState == "42501") {
        const QByteArray verb = QByteArray(right) == "INSERT" ? "添加"
            : QByteArray(right) == "DELETE"                   ? "删除"
                                                              : "修改";
        return QStringLiteral("此用户没有在服务器上%1任务的权限，请清单的所有者授予 %2（见 README）：%3")
            .arg(QString::fromUtf8(verb), QLatin1String(right),
                 error.Message.trimmed().replace(QLatin1Char('\n'), QLatin1Char(' ')));
    }
    return (QByteArray(right) == "INSERT" ? QStringLiteral("任务“%1”没有同步，服务器拒绝了它：%2")
                                          : QStringLiteral("任务“%1”没有同步，服务器拒绝了修改：%2"))
        .arg(task, error.Message.trimmed().replace(QLatin1Char('\n'), QLatin1Char(' ')));
}

// A wait on another session's lock cut short (lock_timeout): not a refusal of the task.
const QByteArray ServerBusy = "55P03";

const char *const ServerColumns[5] = { "tablename", "pclass", "imageindex", "langindex", "totalpages" };

const char TaskById[] = "(SELECT id FROM tiskel_rev WHERE uid = $1::text::uuid AND NOT deleted)";

QByteArray InsertStatement(bool revival)
{
    // The task's identity goes to the trigger in a setting of this transaction alone. A lost answer is safe to
    // send again: a task whose identity the server knows is not added twice.
    return QByteArray("WITH given AS (SELECT set_config('tiskel.uid', $1::text, true)) "
                      "INSERT INTO tables (tablename, pclass, imageindex, langindex, totalpages) "
                      "SELECT $2, $3, $4, $5, $6 FROM given WHERE ")
        + (revival ? "EXISTS (SELECT 1 FROM tiskel_rev WHERE uid = $1::text::uuid AND deleted)"
                   : "NOT EXISTS (SELECT 1 FROM tiskel_rev WHERE uid = $1::text::uuid)")
        + " RETURNING id";
}

// A deleted task brought back under its identity ($1), with its values ($2 to $6). It takes its id here ($7) on the
// server too when that id is free there and below what the server's counter handed out, so that it keeps its place
// in the order of the list on every machine; else a new one.
const char RevivalStatement[]
    = "WITH given AS (SELECT set_config('tiskel.uid', $1::text, true)) "
      "INSERT INTO tables (id, tablename, pclass, imageindex, langindex, totalpages) OVERRIDING SYSTEM VALUE "
      "SELECT CASE WHEN $7::bigint > 0 AND $7::bigint <= coalesce(pg_sequence_last_value("
      "pg_get_serial_sequence('tables', 'id')), 0) AND NOT EXISTS (SELECT 1 FROM tables WHERE id = $7::bigint) "
      "THEN $7::bigint ELSE nextval(pg_get_serial_sequence('tables', 'id')) END, $2, $3, $4, $5, $6 FROM given "
      "WHERE EXISTS (SELECT 1 FROM tiskel_rev WHERE uid = $1::text::uuid AND deleted) RETURNING id";

// Many changed tasks in one statement, each written as a checked write alone is: only the fields it changed
// ($2, a bit each), and only where the server still holds the values this machine last agreed on ($8 to $12) in
// those fields. The identities of the rows it wrote come back; a task left out was changed or deleted elsewhere
// first.
const char BatchUpdate[]
    = "WITH g AS (SELECT * FROM unnest($1::text[], $2::int[], $3::text[], $4::text[], $5::text[], $6::text[], "
      "$7::text[], $8::text[], $9::text[], $10::text[], $11::text[], $12::text[]) AS g (uid, changed, name, stamp, "
      "image, lang, status, bname, bstamp, bimage, blang, bstatus)) "
      "UPDATE tables t SET "
      "tablename = CASE WHEN g.changed & 1 <> 0 THEN g.name ELSE t.tablename END, "
      "pclass = CASE WHEN g.changed & 2 <> 0 THEN g.stamp ELSE t.pclass END, "
      "imageindex = CASE WHEN g.changed & 4 <> 0 THEN g.image ELSE t.imageindex END, "
      "langindex = CASE WHEN g.changed & 8 <> 0 THEN g.lang ELSE t.langindex END, "
      "totalpages = CASE WHEN g.changed & 16 <> 0 THEN g.status ELSE t.totalpages END "
      "FROM g JOIN tiskel_rev r ON r.uid = g.uid::uuid AND NOT r.deleted AND r.uid = ANY ($1::text[]::uuid[]) "
      "WHERE t.id = r.id "
      "AND (g.changed & 1 = 0 OR t.tablename::text IS NOT DISTINCT FROM g.bname) "
      "AND (g.changed & 2 = 0 OR t.pclass::text IS NOT DISTINCT FROM g.bstamp) "
      "AND (g.changed & 4 = 0 OR t.imageindex::text IS NOT DISTINCT FROM g.bimage) "
      "AND (g.changed & 8 = 0 OR t.langindex::text IS NOT DISTINCT FROM g.blang) "
      "AND (g.changed & 16 = 0 OR t.totalpages::text IS NOT DISTINCT FROM g.bstatus) "
      "RETURNING g.uid";

// Many new tasks in one statement: each row's id is drawn here, so that its identity goes to the server's trigger
// paired with that id (the trigger draws every row's revision at once); the same identities go too in the order of
// the rows, for a server whose triggers an earlier version made and that takes them row by row. A task whose
// identity the server knows already (a lost answer sent again) is left out, each looked up by itself (a join would
// read every identity the server holds, for every batch).
const char BatchInsert[]
    = "WITH given AS MATERIALIZED (SELECT r.*, nextval(pg_get_serial_sequence('tables', 'id')) AS id "
      "FROM unnest($1::text[], $2::text[], $3::text[], $4::text[], $5::text[], $6::text[]) "
      "WITH ORDINALITY AS r (uid, name, stamp, image, lang, status, n) "
      "WHERE (SELECT true FROM tiskel_rev WHERE uid = r.uid::uuid) IS NULL ORDER BY n), "
      "listed AS (SELECT set_config('tiskel.uids', coalesce(string_agg(uid, ',' ORDER BY n), ''), true), "
      "set_config('tiskel.batch_ids', coalesce(array_agg(id ORDER BY n)::text, ''), true), "
      "set_config('tiskel.batch_uids', coalesce(array_agg(uid ORDER BY n)::text, ''), true) FROM given) "
      "INSERT INTO tables (id, tablename, pclass, imageindex, langindex, totalpages) OVERRIDING SYSTEM VALUE "
      "SELECT id, name, stamp, image, lang, status FROM given, listed ORDER BY n RETURNING id";

// Whether every task the batch insert added (the ids it returned, $8) holds the identity sent with its values, in
// the same transaction, before it is committed: a trigger of the server's may leave a row out or give it another id,
// and a server whose triggers an earlier version made hands the identities out in the order of the rows, so that
// the next row would take a left-out row's identity. $7 is the number of ids. Each identity and each row is looked
// up by itself through its key (a join would read every revision the server holds, for every batch).
const char BatchLanded[]
    = "WITH g AS MATERIALIZED (SELECT g.*, (SELECT r.id FROM tiskel_rev r WHERE r.uid = g.uid::uuid AND NOT "
      "r.deleted) AS id FROM unnest($1::text[], $2::text[], $3::text[], $4::text[], $5::text[], $6::text[]) "
      "AS g (uid, name, stamp, image, lang, status)) "
      "SELECT count(*) = $7::bigint FROM g WHERE g.id = ANY ($8::bigint[]) "
      "AND (SELECT t.tablename::text IS NOT DISTINCT FROM g.name AND t.pclass::text IS NOT DISTINCT FROM g.stamp "
      "AND t.imageindex::text IS NOT DISTINCT FROM g.image AND t.langindex::text IS NOT DISTINCT FROM g.lang "
      "AND t.totalpages::text IS NOT DISTINCT FROM g.status FROM tables t WHERE t.id = g.id)";

// A list of values as an array literal of the server's (read the same whatever standard_conforming_strings says).
QByteArray ArrayLiteral(const std::vector<TValue> &values)
{
    QByteArray literal = "{";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            literal += ',';
        }
        if (!values[i]) {
            literal += "NULL";
            continue;
        }
        literal += '"';
        for (const char c : *values[i]) {
            if (c == '"' || c == '\\') {
                literal += '\\';
            }
            literal += c;
        }
        literal += '"';
    }
    return literal + '}';
}

// The most a batch insert's values come to, so that it crosses a slow link well within the limit of one step.
constexpr size_t BatchBytesLimit = 512 * 1024;

// What a new task adds to a batch insert's statement, about (its identity and values, and their quoting).
size_t BatchRowBytes(const QByteArray &uid, const TTaskValues &values)
{
    size_t bytes = size_t(uid.size()) + 16;
    for (const TValue &value : values) {
        bytes += value ? size_t(value->size()) + 3 : 5;
    }
    return bytes;
}

bool HoldsNul(const TTaskValues &values)
{
    for (const TValue &value : values) {
        if (value && value->contains('\0')) {
            return true;
        }
    }
    return false;
}

}  // namespace

void TSyncSession::Push(TSyncReport &report)
{
    // Every task new here has its identity already (GiveIdentities, at the start of the pass), so that a lost
    // answer is sent again as the same task.
    struct TChange
    {
        QByteArray uid;
        TTaskValues base;
        bool pending = false;
        bool revive = false;
        std::optional<TTaskValues> mine;
    };
    std::vector<TChange> changes;
    {
        const QByteArray head
            = "SELECT s.uid, s.name, s.stamp, s.imageindex, s.langindex, s.status, s.pending, s.revive, "
              "t.id IS NOT NULL, t.TABLENAME, t.pCLASS, t.IMAGEINDEX, t.LANGINDEX, t.TOTALPAGES, s.local_id "
              "FROM tiskel_sync_task s LEFT JOIN TABLES t ON t.id = s.local_id WHERE ";
        std::vector<qint64> unsettled;
        const auto take = [&](TStatement &select) {
            while (select.Step()) {
                TChange change;
                change.uid = select.Value(0).value_or(QByteArray());
                change.base = select.Values(1);
                change.pending = select.Integer(6) != 0;
                change.revive = select.Integer(7) != 0;
                if (select.Integer(8) != 0) {
                    change.mine = select.Values(9);
                }
                if (!change.pending && !change.revive) {
                    unsettled.push_back(select.Integer(14));  // the agreed values do not mark it
                }
                changes.push_back(std::move(change));
            }
        };
        // The tasks the log of changed tasks names, and those marked waiting; every task when the log cannot tell.
        const std::optional<std::vector<qint64>> ids = m_scope ? ScopeIds(*m_scope) : std::nullopt;
        if (!ids) {
            if (!m_scope) {
                ++WholeReads;
            }
            TStatement select(m_db, (head + ChangedCondition + " ORDER BY s.local_id").constData(), m_databaseFile);
            take(select);
        } else {
            TStatement select(m_db, (head + "s.local_id = ? AND (" + ChangedCondition + ")").constData(),
                              m_databaseFile);
            for (const qint64 id : *ids) {
                select.Reset().Bind(1, id);
                take(select);
            }
        }
        m_unsettled = std::move(unsettled);
    }
    if (ChangesRead) {
        ChangesRead();
    }

    // What the server took, written to the agreed values in batches (a write lock on the file held briefly).
    // Each with the fields this machine wrote (a bit each).
    struct TDone
    {
        QByteArray uid;
        std::optional<TTaskValues> values;
        qint64 written = 0;
    };
    std::vector<TDone> done;
    // What went up, written to the agreed values in slices of a few hundred, each in a short write of its own, so
    // that a command in the window never waits long for Link.dll.
    const auto record = [&] {
        constexpr size_t Slice = 500;
        for (size_t first = 0; first < done.size(); first += Slice) {
            TLocalWrite write(m_db, m_databaseFile);
            TStatement agree(m_db,
                             "UPDATE tiskel_sync_task SET name = ?, stamp = ?, imageindex = ?, langindex = ?, "
                             "status = ?, pending = 0, revive = 0, own = own | ? WHERE uid = ?",
                             m_databaseFile);
            TStatement keepGone(m_db, KeepGone, m_databaseFile);
            TStatement drop(m_db, "DELETE FROM tiskel_sync_task WHERE uid = ?", m_databaseFile);
            bool dropped = false;
            for (size_t k = first; k < std::min(done.size(), first + Slice); ++k) {
                const auto &[uid, values, written] = done[k];
                if (values) {
                    agree.Reset().BindValues(1, *values).Bind(6, written).Bind(7, uid).Run();
                } else {
                    keepGone.Reset().Bind(1, uid).Run();
                    drop.Reset().Bind(1, uid).Run();
                    dropped = true;
                }
            }
            if (dropped) {
                BumpGeneration();
            }
            write.Commit();
        }
        done.clear();
    };
    const auto send = [&](const QByteArray &sql, const std::vector<TValue> &params) {
        const TPgResult result = m_link.Exec(sql, params, Deadline());
        if (LoseNextAnswer) {
            LoseNextAnswer = false;
            m_link.Close();
            throw TSyncError(QStringLiteral("answer lost"), true);
        }
        return result.Rows() > 0;
    };

    TStatement localIdOf(m_db, "SELECT local_id FROM tiskel_sync_task WHERE uid = ?", m_databaseFile);
    const auto localIdFor = [&](const QByteArray &uid) -> qint64 {
        localIdOf.Reset().Bind(1, uid);
        const qint64 id = localIdOf.Step() ? localIdOf.Integer(0) : 0;
        localIdOf.Reset();
        return id;
    };

    // New tasks go up many at a time: a few thousand to a server whose triggers draw their revisions once for the
    // statement, where a batch costs the same for each row however large it is, else 500 (an earlier version's row
    // trigger reads the batch's whole list of identities for each row); and never more than a few hundred kilobytes,
    // so that a batch crosses a slow link well within the limit of one step.
    const size_t batchRows = m_addsPerStatement ? 5000 : 500;
    std::vector<std::pair<QByteArray, TTaskValues>> batch;
    size_t batchBytes = 0;
    const auto sendBatch = [&] {
        if (batch.empty()) {
            return;
        }
        batchBytes = 0;
        std::vector<std::vector<TValue>> columns(6);
        for (const auto &[uid, values] : batch) {
            columns[0].emplace_back(uid);
            for (size_t i = 0; i < 5; ++i) {
                columns[i + 1].push_back(values[i]);
            }
        }
        std::vector<TValue> params;
        for (const auto &column : columns) {
            params.emplace_back(ArrayLiteral(column));
        }
        // One statement for all of them, kept only when every identity landed on its own task.
        std::optional<TPgResult> result;
        bool landed = false;
        try {
            m_link.Exec("BEGIN", Deadline());
            result = m_link.Exec(BatchInsert, params, Deadline());
            std::vector<TValue> added;
            for (int row = 0; row < result->Rows(); ++row) {
                added.push_back(result->Value(row, 0));
            }
            std::vector<TValue> check = params;
            check.emplace_back(QByteArray::number(result->Rows()));
            check.emplace_back(ArrayLiteral(added));
            landed = m_link.Exec(BatchLanded, check, Deadline()).Flag(0, 0);
            m_link.Exec(landed ? "COMMIT" : "ROLLBACK", Deadline());
        } catch (const TSyncError &error) {
            if (error.Offline) {
                throw;
            }
            // A refused statement leaves its transaction to be ended.
            try {
                m_link.Exec("ROLLBACK", Deadline());
            } catch (const TSyncError &ending) {
                if (ending.Offline) {
                    throw;
                }
            }
            if (error.SqlState == ServerBusy) {
                throw;  // the pass ends, and is tried again
            }
        }
        if (!landed) {
            // A value the server refuses, or a row it left out: each task alone, so that only that one waits, and
            // each with its own identity.
            for (const auto &[uid, values] : batch) {
                std::vector<TValue> one { uid };
                one.insert(one.end(), values.begin(), values.end());
                try {
                    if (m_link.Exec(InsertStatement(false), one, Deadline()).Rows() > 0) {
                        done.push_back({ uid, values, AllFields });
                        ++report.SentAdded;
                        report.NoteSent({ std::nullopt, values });
                    }
                } catch (const TSyncError &refused) {
                    if (refused.Offline) {
                        throw;
                    }
                    if (refused.SqlState != "23505") {
                        report.NoteRefused(uid, Refusal(ShortName(values[NameField]), "INSERT", refused));
                    }
                }
            }
            batch.clear();
            record();
            return;
        }
        if (LoseNextAnswer) {
            LoseNextAnswer = false;
            m_link.Close();
            throw TSyncError(QStringLiteral("answer lost"), true);
        }
        report.SentAdded += result->Rows();
        // All of them went in: agreed. Otherwise the next pull tells which did.
        if (size_t(result->Rows()) == batch.size()) {
            for (auto &[uid, values] : batch) {
                done.push_back({ uid, values, AllFields });
                report.NoteSent({ std::nullopt, values });
            }
        }
        batch.clear();
        record();
    };
    // The fields a change writes, a bit each.
    const auto writtenFields = [](const TChange &change) {
        qint64 fields = 0;
        for (int i = 0; i < 5; ++i) {
            if ((*change.mine)[size_t(i)] != change.base[size_t(i)]) {
                fields |= FieldBit(i);
            }
        }
        return fields;
    };
    // Changes to tasks both sides hold go up many at a time; a batch the server refuses as a whole (a value it
    // cannot hold) goes again one task at a time, so that only that task waits.
    std::vector<const TChange *> updates;
    const auto sendUpdate = [&](const TChange &change) {
        const TTaskValues &mine = *change.mine;
        std::vector<TValue> params { change.uid };
        QByteArray set;
        QByteArray where;
        qint64 written = 0;
        for (int i = 0; i < 5; ++i) {
            if (mine[size_t(i)] == change.base[size_t(i)]) {
                continue;
            }
            written |= FieldBit(i);
            params.push_back(mine[size_t(i)]);
            set += QByteArray(set.isEmpty() ? "" : ", ") + ServerColumns[i] + " = $"
                + QByteArray::number(params.size());
            params.push_back(change.base[size_t(i)]);
            where += QByteArray(" AND ") + ServerColumns[i] + " IS NOT DISTINCT FROM $"
                + QByteArray::number(params.size());
        }
        if (send("UPDATE tables SET " + set + " WHERE id = " + TaskById + where + " RETURNING id", params)) {
            done.push_back({ change.uid, mine, written });
            ++report.SentChanged;
            report.NoteSent({ change.base, mine });
        } else {
            // No row: another machine changed or deleted the task first, or the agreed values were edited
            // by another program: the next pull takes the task as the server holds it, and settles it.
            m_recheck.push_back(change.uid);
        }
    };
    // A part of the changes waiting (from `first`, `count` of them): in one statement, or, when the server refuses
    // it, in halves, down to the one change it refuses.
    std::function<void(size_t, size_t)> sendSome = [&](size_t first, size_t count) {
        if (count == 1) {
            const TChange &change = *updates[first];
            try {
                sendUpdate(change);
            } catch (const TSyncError &error) {
                if (error.Offline || error.SqlState == ServerBusy) {
                    throw;
                }
                report.NoteRefused(change.uid, Refusal(ShortName((*change.mine)[NameField]), "UPDATE", error));
            }
            return;
        }
        std::vector<std::vector<TValue>> columns(12);
        for (size_t k = first; k < first + count; ++k) {
            const TChange *change = updates[k];
            columns[0].emplace_back(change->uid);
            columns[1].emplace_back(QByteArray::number(writtenFields(*change)));
            for (size_t i = 0; i < 5; ++i) {
                columns[2 + i].push_back((*change->mine)[i]);
                columns[7 + i].push_back(change->base[i]);
            }
        }
        std::vector<TValue> params;
        for (const auto &column : columns) {
            params.emplace_back(ArrayLiteral(column));
        }
        std::optional<TPgResult> result;
        try {
            result = m_link.Exec(BatchUpdate, params, Deadline());
        } catch (const TSyncError &error) {
            if (error.Offline || error.SqlState == ServerBusy) {
                throw;
            }
        }
        if (!result) {
            sendSome(first, count / 2);
            sendSome(first + count / 2, count - count / 2);
            return;
        }
        if (LoseNextAnswer) {
            LoseNextAnswer = false;
            m_link.Close();
            throw TSyncError(QStringLiteral("answer lost"), true);
        }
        std::set<QByteArray> written;
        for (int row = 0; row < result->Rows(); ++row) {
            written.insert(result->Text(row, 0));
        }
        for (size_t k = first; k < first + count; ++k) {
            const TChange *change = updates[k];
            if (written.count(change->uid)) {
                done.push_back({ change->uid, change->mine, writtenFields(*change) });
                ++report.SentChanged;
                report.NoteSent({ change->base, change->mine });
            } else {
                // No row: another machine changed or deleted the task first, or the agreed values were edited by
                // another program: the next pull takes the task as the server holds it, and settles it.
                m_recheck.push_back(change->uid);
            }
        }
    };
    const auto sendUpdates = [&] {
        if (!updates.empty()) {
            sendSome(0, updates.size());
            updates.clear();
            record();
        }
    };
    try {
        for (const TChange &change : changes) {
            const QString name = ShortName(change.mine ? (*change.mine)[NameField] : change.base[NameField]);
            try {
                if (!change.mine || change.revive) {
                    sendUpdates();  // told in the order of the list
                }
                if (!change.mine) {
                    if (change.revive) {
                        done.push_back({ change.uid, std::nullopt });  // deleted on both sides
                        continue;
                    }
                    std::vector<TValue> params { change.uid };
                    QByteArray sql = QByteArray("DELETE FROM tables WHERE id = ") + TaskById;
                    for (int i = 0; i < 5; ++i) {
                        sql += QByteArray(" AND ") + ServerColumns[i] + " IS NOT DISTINCT FROM $"
                            + QByteArray::number(i + 2);
                        params.push_back(change.base[size_t(i)]);
                    }
                    if (send(sql + " RETURNING id", params)) {
                        done.push_back({ change.uid, std::nullopt });
                        ++report.SentDeleted;
                        report.NoteSent({ change.base, std::nullopt });
                    } else if (change.pending
                               && m_link
                                       .Exec("SELECT 1 FROM tiskel_rev WHERE uid = $1::text::uuid", { change.uid },
                                             Deadline())
                                       .Rows()
                                   == 0) {
                        done.push_back({ change.uid, std::nullopt });  // never reached the server
                    } else {
                        m_recheck.push_back(change.uid);
                    }
                    continue;
                }
                const TTaskValues &mine = *change.mine;
                if (HoldsNul(mine)) {
                    report.NoteRefused(change.uid,
                                       QStringLiteral("任务“%1”含有 NUL 字符，服务器不能保存，没有同步。").arg(name));
                    continue;
                }
                if (change.pending && !change.revive) {
                    batch.emplace_back(change.uid, mine);
                    batchBytes += BatchRowBytes(change.uid, mine);
                    if (batch.size() >= batchRows || batchBytes >= BatchBytesLimit) {
                        sendBatch();
                    }
                    continue;
                }
                if (change.revive) {
                    std::vector<TValue> params { change.uid };
                    params.insert(params.end(), mine.begin(), mine.end());
                    params.emplace_back(QByteArray::number(localIdFor(change.uid)));
                    bool added = false;
                    try {
                        added = send(RevivalStatement, params);
                        if (!added) {
                            // No tombstone: the server never had it, or lost it to a restore.
                            params.pop_back();
                            added = send(InsertStatement(false), params);
                        }
                    } catch (const TSyncError &error) {
                        // The same task sent again while its first sending was still on its way: the server has it.
                        if (error.SqlState != "23505") {
                            throw;
                        }
                    }
                    if (added) {
                        done.push_back({ change.uid, mine, AllFields });
                        ++report.SentAdded;
                        report.NoteSent({ std::nullopt, mine });
                    }
                    continue;
                }
                if (writtenFields(change) == 0) {
                    done.push_back({ change.uid, mine });  // the same bytes, stored another way
                    continue;
                }
                updates.push_back(&change);
                if (updates.size() >= 500) {
                    sendUpdates();
                }
                continue;
            } catch (const TSyncError &error) {
                if (error.Offline || error.SqlState == ServerBusy) {
                    throw;
                }
                report.NoteRefused(change.uid,
                                   Refusal(name,
                                           !change.mine         ? "DELETE"
                                               : change.pending ? "INSERT"
                                                                : "UPDATE",
                                           error));
            }
            if (done.size() >= 200) {
                record();
            }
        }
        sendBatch();
        sendUpdates();
    } catch (...) {
        record();
        throw;
    }
    record();
}
