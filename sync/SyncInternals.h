// What the pieces of the sync session share: the field constants, and Link.dll's statements and write
// transactions through SQLite's own interface.
#pragma once

#include "platform/TaskText.h"
#include "sync/SyncCore.h"

#include <QString>

#include <optional>
#include <sqlite3.h>

namespace SyncInternals {

// Wraps SQLite's C interface so that statements are finalized and open transactions rolled back
// when their objects go out of scope, with failures to prepare, step, begin or commit thrown as
// TSyncError under the file's name. A TStatement is bound, stepped and read in that order, and
// Reset readies it for another round. Both classes borrow the connection, so their objects must
// end before it is closed. The constants are positions in a TTaskValues.
inline constexpr int NameField = 0;
inline constexpr int StampField = 1;
inline constexpr int StatusField = 4;

inline QString Shown(const TValue &value)
{
    return value ? QString::fromUtf8(*value) : QString();
}

// A task's name cut as the list's row shows it: a message that names a task stays short enough to read whole in
// the caption, whatever name another program gave the task.
inline QString ShortName(const TValue &value)
{
    return TaskText::RowText(Shown(value));
}

// ---- Link.dll through SQLite's own interface: text goes in and out as the bytes it holds ----

class TStatement
{
public:
    TStatement(sqlite3 *db, const char *sql, const QString &file)
        : m_db(db)
        , m_file(file)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) != SQLITE_OK) {
            Fail();
        }
    }
    ~TStatement() { sqlite3_finalize(m_statement); }
    TStatement(const TStatement &) = delete;
    TStatement &operator=(const TStatement &) = delete;

    // Clears the bindings too, as sqlite3_reset alone keeps them. A parameter not bound again is
    // therefore NULL, which Pull uses to let SQLite choose an id.
    TStatement &Reset()
    {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
        return *this;
    }
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary may be passed. An empty value
    // is bound as empty text and stays distinct from NULL.
    TStatement &Bind(int i, const TValue &value)
    {
        if (value) {
            sqlite3_bind_text(m_statement, i, value->constData(), int(value->size()), SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_null(m_statement, i);
        }
        return *this;
    }
    TStatement &Bind(int i, qint64 value)
    {
        sqlite3_bind_int64(m_statement, i, value);
        return *this;
    }
    // Fills five parameters in a row: with `first` 3 these are 3 to 7, and the next free one is 8.
    TStatement &BindValues(int first, const TTaskValues &values)
    {
        for (int i = 0; i < 5; ++i) {
            Bind(first + i, values[size_t(i)]);
        }
        return *this;
    }
    bool Step()
    {
        const int rc = sqlite3_step(m_statement);
        if (rc == SQLITE_ROW) {
            return true;
        }
        if (rc != SQLITE_DONE) {
            Fail();
        }
        return false;
    }
    void Run()
    {
        while (Step()) { }
        Reset();
    }
    // The type is read before sqlite3_column_text, which may convert the value, and the length
    // after it, so that it counts the converted text. An integer 3 comes out as "3".
    TValue Value(int column) const
    {
        if (sqlite3_column_type(m_statement, column) == SQLITE_NULL) {
            return std::nullopt;
        }
        const char *text = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
        return QByteArray(text ? text : "", sqlite3_column_bytes(m_statement, column));
    }
    TTaskValues Values(int first) const
    {
        TTaskValues values;
        for (int i = 0; i < 5; ++i) {
            values[size_t(i)] = Value(first + i);
        }
        return values;
    }
    qint64 Integer(int column) const { return sqlite3_column_int64(m_statement, column); }
    bool IsNull(int column) const { return sqlite3_column_type(m_statement, column) == SQLITE_NULL; }

private:
    [[noreturn]] void Fail()
    {
        // The text is copied before the reset, since further calls on the connection can replace
        // it.
        const QString text = QString::fromUtf8(sqlite3_errmsg(m_db));
        sqlite3_reset(m_statement);
        throw TSyncError(m_file + QStringLiteral("：") + text, false);
    }

    sqlite3 *m_db;
    QString m_file;
    sqlite3_stmt *m_statement = nullptr;
};

// A write transaction on Link.dll: it waits for the window's writes (busy timeout), rolls back unless committed.
class TLocalWrite
{
public:
    TLocalWrite(sqlite3 *db, const QString &file)
        : m_db(db)
        , m_file(file)
    {
        // Takes the write lock at once, so what is read inside the transaction cannot be changed
        // by another program before the writes. If this throws, the destructor does not run and
        // nothing is rolled back.
        Run("BEGIN IMMEDIATE");
    }
    ~TLocalWrite()
    {
        if (!m_done) {
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    void Commit()
    {
        Run("COMMIT");
        // Reached only when COMMIT succeeded; after a failed one the destructor still rolls back.
        m_done = true;
    }

private:
    void Run(const char *sql)
    {
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            throw TSyncError(m_file + QStringLiteral("：") + QString::fromUtf8(sqlite3_errmsg(m_db)), false);
        }
    }
    sqlite3 *m_db;
    QString m_file;
    bool m_done = false;
};

// A write of Link.dll's of its own, unless the caller is in one already (then its writes are part of that one).
class TLocalWriteUnlessInOne
{
public:
    TLocalWriteUnlessInOne(sqlite3 *db, const QString &file)
    {
        if (sqlite3_get_autocommit(db) != 0) {
            m_write.emplace(db, file);
        }
    }
    void Commit()
    {
        if (m_write) {
            m_write->Commit();
        }
    }

private:
    std::optional<TLocalWrite> m_write;
};

// A delete of this machine's that both sides agreed on: the task's identity, its id here and its last agreed values
// are kept (before its agreed row goes), so that a server put back from an older backup, holding the task again, has
// it deleted again.
inline constexpr char KeepGone[]
    = "INSERT OR REPLACE INTO tiskel_sync_gone (uid, local_id, name, stamp, imageindex, langindex, status) "
      "SELECT uid, local_id, name, stamp, imageindex, langindex, status FROM tiskel_sync_task WHERE uid = ?";

// The ids of the first task a window's first start makes, as it made it: its name (bound to ?1, "新任务"), its stamp
// of 14 digits that only the first task has, its first values, and never agreed with a server.
inline constexpr char UntouchedFirstTask[]
    = "SELECT id FROM TABLES WHERE TABLENAME = ?1 AND length(pCLASS) = 14 AND pCLASS NOT GLOB '*[^0-9]*' "
      "AND IMAGEINDEX = '1' AND LANGINDEX = '1' AND TOTALPAGES = '1' "
      "AND id NOT IN (SELECT local_id FROM tiskel_sync_task WHERE pending = 0)";

inline QByteArray FirstTaskName()
{
    return QStringLiteral("新任务").toUtf8();
}

// The bit of a task's field (its place in the values) in tiskel_sync_task.own, and all of them.
inline constexpr qint64 FieldBit(int field)
{
    return qint64(1) << field;
}
inline constexpr qint64 AllFields = 0x1f;

// The agreed values another program changed are in the log of changed tasks too, under the task's id: an agreed
// value edited so that it no longer matches the task, or one dropped while its task stays. The sync's own writes
// leave the agreed values matching the task (or drop them with it), and are not logged, but for a merge that keeps a
// change of this machine's: that one waits, and is looked at anyway.
inline constexpr const char *AgreedValuesLogged[] = {
    "CREATE TRIGGER IF NOT EXISTS tiskel_sync_task_edited AFTER UPDATE ON tiskel_sync_task WHEN new.local_id IS NOT "
    "old.local_id OR NOT EXISTS (SELECT 1 FROM TABLES t WHERE t.id = new.local_id AND t.TABLENAME IS new.name AND "
    "t.pCLASS IS new.stamp AND t.IMAGEINDEX IS new.imageindex AND t.LANGINDEX IS new.langindex AND t.TOTALPAGES IS "
    "new.status) BEGIN INSERT INTO tiskel_changes (id) VALUES (new.local_id); INSERT INTO tiskel_changes (id) SELECT "
    "old.local_id WHERE old.local_id IS NOT new.local_id; END",
    "CREATE TRIGGER IF NOT EXISTS tiskel_sync_task_dropped AFTER DELETE ON tiskel_sync_task WHEN EXISTS (SELECT 1 "
    "FROM TABLES WHERE id = old.local_id) BEGIN INSERT INTO tiskel_changes (id) VALUES (old.local_id); END",
};
inline constexpr char AgreedValuesLoggedPresent[]
    = "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name IN ('tiskel_sync_task_edited', "
      "'tiskel_sync_task_dropped')";

// Needs the side table as `s` and TABLES as `t`. IS NOT compares NULL like a value: NULL against
// "a" counts as changed and NULL against NULL does not, where <> would give NULL for both.
inline constexpr char ChangedCondition[]
    = "s.pending <> 0 OR s.revive <> 0 OR t.id IS NULL OR t.TABLENAME IS NOT s.name OR t.pCLASS IS NOT s.stamp "
      "OR t.IMAGEINDEX IS NOT s.imageindex OR t.LANGINDEX IS NOT s.langindex OR t.TOTALPAGES IS NOT s.status";

}  // namespace SyncInternals
