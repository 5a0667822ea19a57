#include "sync/SyncCore.h"

#include "store/ServerAddress.h"
#include "store/Statements.h"
#include "store/TextRules.h"

#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QUuid>

#include <algorithm>
#include <map>
#include <set>
#include <sqlite3.h>

namespace {

// The server's lock on the revision counter: taken by every change to the task table before it draws a revision,
// held to its commit, so that revisions come in commit order and "everything after N" never skips a late commit.
const char RevisionLock[] = "127970100717933";

const char *const ServerColumns[5] = { "tablename", "pclass", "imageindex", "langindex", "totalpages" };
const char *const FieldWords[5] = { "名称", "创建时间", "图标", "语言", "状态" };
constexpr int NameField = 0;
constexpr int StampField = 1;
constexpr int StatusField = 4;

QString Shown(const TValue &value)
{
    return value ? QString::fromUtf8(*value) : QString();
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

    TStatement &Reset()
    {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
        return *this;
    }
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

const char ChangedCondition[]
    = "s.pending <> 0 OR s.revive <> 0 OR t.id IS NULL OR t.TABLENAME IS NOT s.name OR t.pCLASS IS NOT s.stamp "
      "OR t.IMAGEINDEX IS NOT s.imageindex OR t.LANGINDEX IS NOT s.langindex OR t.TOTALPAGES IS NOT s.status";

// ---- The server's side ----

const char TablesCheck[] = "SELECT to_regclass('tables') IS NOT NULL AND to_regclass('tiskel_hub') IS NOT NULL "
                           "AND to_regclass('tiskel_rev') IS NOT NULL AND to_regclass('tiskel_rev_seq') IS NOT NULL "
                           "AND (SELECT count(*) FROM pg_trigger WHERE tgrelid = to_regclass('tables') "
                           "AND tgname IN ('tiskel_rev_row', 'tiskel_rev_truncate', 'tiskel_tables_changed')) = 3";

QByteArray RowTrigger()
{
    return QByteArray("CREATE OR REPLACE FUNCTION tiskel_rev_row() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER "
                      "SET search_path FROM CURRENT AS $f$\n"
                      "DECLARE task uuid;\n"
                      "BEGIN\n"
                      "  PERFORM pg_advisory_xact_lock(")
        + RevisionLock
        + ");\n"
          "  IF TG_OP = 'INSERT' THEN\n"
          "    task := NULLIF(current_setting('tiskel.uid', true), '')::uuid;\n"
          "    PERFORM set_config('tiskel.uid', '', true);\n"
          "    IF task IS NULL AND coalesce(current_setting('tiskel.uids', true), '') <> '' THEN\n"
          "      task := split_part(current_setting('tiskel.uids', true), ',', 1)::uuid;\n"
          "      PERFORM set_config('tiskel.uids', substr(current_setting('tiskel.uids', true), 38), true);\n"
          "    END IF;\n"
          "    IF task IS NOT NULL THEN\n"
          "      UPDATE tiskel_rev SET id = NEW.id, rev = nextval('tiskel_rev_seq'), deleted = false, revived = true\n"
          "        WHERE uid = task AND deleted;\n"
          "      IF FOUND THEN RETURN NULL; END IF;\n"
          "    END IF;\n"
          "    INSERT INTO tiskel_rev (uid, id, rev)\n"
          "      VALUES (coalesce(task, gen_random_uuid()), NEW.id, nextval('tiskel_rev_seq'));\n"
          "  ELSIF TG_OP = 'UPDATE' THEN\n"
          "    UPDATE tiskel_rev SET id = NEW.id, rev = nextval('tiskel_rev_seq') WHERE id = OLD.id AND NOT deleted;\n"
          "    IF NOT FOUND THEN\n"
          "      INSERT INTO tiskel_rev (uid, id, rev) VALUES (gen_random_uuid(), NEW.id, nextval('tiskel_rev_seq'));\n"
          "    END IF;\n"
          "  ELSE\n"
          "    UPDATE tiskel_rev SET id = NULL, deleted = true, revived = false,\n"
          "      deleted_by = NULLIF(current_setting('tiskel.machine', true), ''), rev = nextval('tiskel_rev_seq')\n"
          "      WHERE id = OLD.id AND NOT deleted;\n"
          "  END IF;\n"
          "  RETURN NULL;\n"
          "END $f$";
}

QByteArray TruncateTrigger()
{
    return QByteArray("CREATE OR REPLACE FUNCTION tiskel_rev_truncate() RETURNS trigger LANGUAGE plpgsql "
                      "SECURITY DEFINER SET search_path FROM CURRENT AS $f$\n"
                      "BEGIN\n"
                      "  PERFORM pg_advisory_xact_lock(")
        + RevisionLock
        + ");\n"
          "  UPDATE tiskel_rev SET id = NULL, deleted = true, revived = false,\n"
          "    deleted_by = NULLIF(current_setting('tiskel.machine', true), ''), rev = nextval('tiskel_rev_seq')\n"
          "    WHERE NOT deleted;\n"
          "  RETURN NULL;\n"
          "END $f$";
}

const char PullStatement[]
    = "SELECT r.uid::text, r.rev, r.deleted, r.deleted_by, r.revived, t.id, t.tablename::text, t.pclass::text, "
      "t.imageindex::text, t.langindex::text, t.totalpages::text "
      "FROM tiskel_rev r LEFT JOIN tables t ON t.id = r.id AND NOT r.deleted "
      "WHERE r.rev > $1::bigint ORDER BY r.rev";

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

// Many new tasks in one statement: each row's identity, in the order of the rows, goes to the trigger in a list
// it takes them from one by one; a task whose identity the server knows already (a lost answer sent again) is left
// out.
const char BatchInsert[]
    = "WITH given AS (SELECT * FROM unnest($1::text[], $2::text[], $3::text[], $4::text[], $5::text[], $6::text[]) "
      "WITH ORDINALITY AS r (uid, name, stamp, image, lang, status, n) "
      "WHERE NOT EXISTS (SELECT 1 FROM tiskel_rev WHERE uid = r.uid::uuid)), "
      "listed AS (SELECT set_config('tiskel.uids', coalesce(string_agg(uid, ',' ORDER BY n), ''), true) FROM given) "
      "INSERT INTO tables (tablename, pclass, imageindex, langindex, totalpages) "
      "SELECT name, stamp, image, lang, status FROM given, listed ORDER BY n RETURNING id";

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

struct TPulled
{
    QByteArray uid;
    qint64 rev = 0;
    bool deleted = false;
    QByteArray deletedBy;
    bool revived = false;
    qint64 id = 0;
    TTaskValues values;
};

QByteArray MatchKey(const TTaskValues &values)
{
    const auto part = [](const TValue &value) {
        return value ? QByteArray::number(value->size()) + ':' + *value : QByteArray("-");
    };
    return part(values[StampField]) + '|' + part(values[NameField]) + '|' + part(values[StatusField]);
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

QString RenameLostMessage(const QByteArray &was, const QByteArray &kept, const QByteArray &own)
{
    return QStringLiteral("任务“%1”已在另一台机器上改名为“%2”，本机改的名称“%3”没有保存（已复制到剪贴板）。")
        .arg(QString::fromUtf8(was), QString::fromUtf8(kept), QString::fromUtf8(own));
}

QString DeleteLostMessage(const QByteArray &name)
{
    return QStringLiteral("任务“%1”已在另一台机器上修改，本机的删除没有生效，任务仍在清单中。")
        .arg(QString::fromUtf8(name));
}

void TSyncReport::Add(const TSyncReport &other)
{
    SentAdded += other.SentAdded;
    SentChanged += other.SentChanged;
    SentDeleted += other.SentDeleted;
    ReceivedAdded += other.ReceivedAdded;
    ReceivedChanged += other.ReceivedChanged;
    ReceivedDeleted += other.ReceivedDeleted;
    RowsPulled += other.RowsPulled;
    FullResync = FullResync || other.FullResync;
    Conflicts += other.Conflicts;
    Refused += other.Refused;
}

std::chrono::milliseconds TBackoff::Failed()
{
    const std::chrono::milliseconds wait = m_next;
    m_next = std::min(m_next * 2, Cap);
    return wait;
}

TSyncSession::TSyncSession(QString databaseFile, QString serverFile)
    : m_databaseFile(std::move(databaseFile))
    , m_serverFile(std::move(serverFile))
{ }

TSyncSession::~TSyncSession()
{
    CloseLocal();
}

QString TSyncSession::ServerName() const
{
    return ReadServerAddress(m_serverFile).Describe();
}

void TSyncSession::CloseLocal()
{
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

void TSyncSession::Local(const char *sql)
{
    TStatement(m_db, sql, m_databaseFile).Run();
}

QByteArray TSyncSession::State(const char *key)
{
    TStatement select(m_db, "SELECT value FROM tiskel_sync_state WHERE key = ?", m_databaseFile);
    select.Bind(1, QByteArray(key));
    return select.Step() ? select.Value(0).value_or(QByteArray()) : QByteArray();
}

void TSyncSession::SetState(const char *key, const QByteArray &value)
{
    TStatement put(m_db, "INSERT OR REPLACE INTO tiskel_sync_state (key, value) VALUES (?, ?)", m_databaseFile);
    put.Bind(1, QByteArray(key)).Bind(2, value).Run();
}

void TSyncSession::OpenLocal(bool create)
{
    CloseLocal();
    if (!create && !QFileInfo(m_databaseFile).isFile()) {
        throw TSyncError(QString(), false);  // not made yet: the window makes it
    }
    sqlite3 *db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(QFile::encodeName(m_databaseFile).constData(), &db, flags, nullptr) != SQLITE_OK) {
        const QString text = QString::fromUtf8(db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close_v2(db);
        throw TSyncError(m_databaseFile + QStringLiteral("：") + text, false);
    }
    m_db = db;
    sqlite3_busy_timeout(m_db, 5000);
    try {
        TStatement tables(m_db,
                          "SELECT (SELECT count(*) FROM sqlite_master), (SELECT count(*) FROM sqlite_master "
                          "WHERE type = 'table' AND name = 'TABLES' COLLATE NOCASE)",
                          m_databaseFile);
        tables.Step();
        const qint64 all = tables.Integer(0);
        const bool hasTasks = tables.Integer(1) > 0;
        tables.Reset();
        if (!hasTasks && create) {
            const QByteArray createTable
                = TextRules::CreateTableDialect(Statements::CreateTable,
                                                QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT"))
                      .toUtf8();
            Local(createTable.constData());
        } else if (!hasTasks) {
            // A file just made by the window, its task table still to come, is waited for; any other is no list.
            throw TSyncError(
                all == 0 ? QString() : m_databaseFile + QStringLiteral("：不是 Tiskel 的任务清单，不同步。"), false);
        }
        TLocalWrite write(m_db, m_databaseFile);
        Local("CREATE TABLE IF NOT EXISTS tiskel_sync_task (local_id INTEGER PRIMARY KEY, uid TEXT NOT NULL UNIQUE, "
              "name, stamp, imageindex, langindex, status, pending INTEGER NOT NULL DEFAULT 0, "
              "revive INTEGER NOT NULL DEFAULT 0)");
        Local("CREATE TABLE IF NOT EXISTS tiskel_sync_state (key TEXT PRIMARY KEY, value)");
        m_machine = State("machine");
        if (m_machine.isEmpty()) {
            m_machine = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
            SetState("machine", m_machine);
        }
        write.Commit();
    } catch (...) {
        CloseLocal();
        throw;
    }
}

qint64 TSyncSession::LocalVersion()
{
    TStatement version(m_db, "PRAGMA data_version", m_databaseFile);
    return version.Step() ? version.Integer(0) : 0;
}

int TSyncSession::Waiting()
{
    const QByteArray sql
        = QByteArray("SELECT (SELECT count(*) FROM TABLES t WHERE NOT EXISTS "
                     "(SELECT 1 FROM tiskel_sync_task s WHERE s.local_id = t.id)) + "
                     "(SELECT count(*) FROM tiskel_sync_task s LEFT JOIN TABLES t ON t.id = s.local_id "
                     "WHERE ")
        + ChangedCondition + ")";
    TStatement count(m_db, sql.constData(), m_databaseFile);
    return count.Step() ? int(count.Integer(0)) : 0;
}

void TSyncSession::Connect(TClock::time_point deadline)
{
    m_link.Connect(ReadServerAddress(m_serverFile), deadline);
    m_machineTold = false;
    try {
        EnsureServer();
        m_link.Exec("LISTEN tiskel_tables", Deadline());
    } catch (const TSyncError &error) {
        m_link.Close();
        if (error.SqlState == "42501") {
            throw TSyncError(QStringLiteral("此用户没有读写服务器上任务清单的权限，请清单的所有者授予（见 README）：")
                                 + error.Message,
                             false, error.SqlState);
        }
        throw;
    }
}

void TSyncSession::EnsureServer()
{
    if (m_link.Exec(TablesCheck, Deadline()).Flag(0, 0)) {
        return;
    }
    try {
        m_link.Exec("BEGIN", Deadline());
        m_link.Exec(Statements::ServerCreationLock.toUtf8(), Deadline());
        m_link.Exec(TextRules::CreateTableDialect(Statements::CreateTable, Statements::ServerCounterColumn).toUtf8(),
                    Deadline());
        // Writers wait until the triggers are in place (a writer's trigger never waits on this transaction while
        // holding what it needs), and another program may have put them there while this one waited.
        m_link.Exec("LOCK TABLE tables IN SHARE ROW EXCLUSIVE MODE", Deadline());
        if (m_link.Exec(TablesCheck, Deadline()).Flag(0, 0)) {
            m_link.Exec("COMMIT", Deadline());
            return;
        }
        const TPgResult before
            = m_link.Exec("SELECT to_regclass('tiskel_rev') IS NOT NULL, EXISTS (SELECT 1 FROM pg_trigger "
                          "WHERE tgrelid = to_regclass('tables') AND tgname = 'tiskel_rev_row')",
                          Deadline());
        const bool hadRevisions = before.Flag(0, 0);
        const bool hadTrigger = before.Flag(0, 1);
        const QList<QByteArray> setup = {
            "CREATE TABLE IF NOT EXISTS tiskel_hub (identity uuid NOT NULL)",
            "INSERT INTO tiskel_hub (identity) SELECT gen_random_uuid() WHERE NOT EXISTS (SELECT 1 FROM tiskel_hub)",
            "CREATE SEQUENCE IF NOT EXISTS tiskel_rev_seq",
            "CREATE TABLE IF NOT EXISTS tiskel_rev (uid uuid PRIMARY KEY, id bigint UNIQUE, rev bigint NOT NULL, "
            "deleted boolean NOT NULL DEFAULT false, deleted_by text, revived boolean NOT NULL DEFAULT false)",
            "CREATE INDEX IF NOT EXISTS tiskel_rev_rev ON tiskel_rev (rev)",
            RowTrigger(),
            TruncateTrigger(),
            Statements::ServerChangeNotice.value(0).toUtf8(),
            "CREATE OR REPLACE TRIGGER tiskel_rev_row AFTER INSERT OR UPDATE OR DELETE ON tables "
            "FOR EACH ROW EXECUTE FUNCTION tiskel_rev_row()",
            "CREATE OR REPLACE TRIGGER tiskel_rev_truncate AFTER TRUNCATE ON tables "
            "FOR EACH STATEMENT EXECUTE FUNCTION tiskel_rev_truncate()",
            "CREATE OR REPLACE TRIGGER tiskel_tables_changed AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON tables "
            "FOR EACH STATEMENT EXECUTE FUNCTION tiskel_tables_changed()",
            QByteArray("SELECT pg_advisory_xact_lock(") + RevisionLock + ")",
        };
        for (const QByteArray &statement : setup) {
            m_link.Exec(statement, Deadline());
        }
        // Changes made while the triggers were missing carry no revision: every task is announced again.
        if (hadRevisions && !hadTrigger) {
            m_link.Exec("UPDATE tiskel_rev SET rev = nextval('tiskel_rev_seq') WHERE NOT deleted", Deadline());
        }
        m_link.Exec("UPDATE tiskel_rev r SET id = NULL, deleted = true, revived = false, "
                    "rev = nextval('tiskel_rev_seq') WHERE NOT deleted "
                    "AND NOT EXISTS (SELECT 1 FROM tables t WHERE t.id = r.id)",
                    Deadline());
        // The tasks of a list made before the sync, or added while the triggers were missing, get their identity.
        m_link.Exec("INSERT INTO tiskel_rev (uid, id, rev) SELECT gen_random_uuid(), id, nextval('tiskel_rev_seq') "
                    "FROM (SELECT t.id FROM tables t WHERE t.id IS NOT NULL AND NOT EXISTS "
                    "(SELECT 1 FROM tiskel_rev r WHERE r.id = t.id) ORDER BY t.id) AS missing",
                    Deadline());
        m_link.Exec("COMMIT", Deadline());
    } catch (const TSyncError &error) {
        if (!error.Offline && m_link.IsOpen()) {
            try {
                m_link.Exec("ROLLBACK", Deadline());
            } catch (const TSyncError &) { }
        }
        if (error.SqlState == "42501") {
            throw TSyncError(QStringLiteral("此用户没有在服务器上建立同步所需的表和触发器的权限：请清单的所有者先"
                                            "运行一次 tiskel --sync（见 README）：")
                                 + error.Message,
                             false, error.SqlState);
        }
        throw;
    }
}

QByteArray TSyncSession::ServerHub()
{
    return m_link.Exec("SELECT identity::text FROM tiskel_hub LIMIT 1", Deadline()).Text(0, 0);
}

std::unique_ptr<QLockFile> TakeSyncLock(const QString &databaseFile)
{
    auto lock = std::make_unique<QLockFile>(databaseFile + QStringLiteral(".sync.lock"));
    // Held for as long as a window runs: only a lock of a process that has ended is taken over.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        return nullptr;
    }
    return lock;
}

qint64 TSyncSession::ServerTasks()
{
    return m_link.Exec("SELECT count(*) FROM tables", Deadline()).Number(0, 0);
}

TSyncReport TSyncSession::Pass()
{
    if (!m_db) {
        OpenLocal();
    }
    try {
        if (!m_machineTold) {
            m_link.Exec("SELECT set_config('tiskel.machine', $1::text, false)", { m_machine }, Deadline());
            m_machineTold = true;
        }
        bool matching = false;
        TSyncReport report = Pull(matching);
        Push(report);
        return report;
    } catch (const TSyncError &error) {
        if (error.SqlState == "42501") {
            throw TSyncError(QStringLiteral("此用户没有读写服务器上任务清单的权限，请清单的所有者授予（见 README）：")
                                 + error.Message,
                             false, error.SqlState);
        }
        throw;
    }
}

TSyncReport TSyncSession::Pull(bool &matching)
{
    TSyncReport report;
    const TPgResult hub = m_link.Exec(
        "SELECT (SELECT identity::text FROM tiskel_hub LIMIT 1), (SELECT coalesce(max(rev), 0) FROM tiskel_rev)",
        Deadline());
    const QByteArray serverHub = hub.Text(0, 0);
    const qint64 newest = hub.Number(0, 1);
    const QByteArray knownHub = State("hub");
    qint64 cursor = State("cursor").toLongLong();
    bool resync = false;
    if (knownHub.isEmpty()) {
        matching = true;
        cursor = 0;
    } else if (knownHub != serverHub || newest < cursor) {
        // A server list made anew, or put back from an older backup: everything is compared again.
        matching = true;
        resync = true;
        cursor = 0;
        report.FullResync = true;
    }
    const TPgResult rows = m_link.Exec(PullStatement, { QByteArray::number(cursor) }, Deadline());
    report.RowsPulled = rows.Rows();

    TLocalWrite write(m_db, m_databaseFile);
    if (resync) {
        Local("UPDATE tiskel_sync_task SET pending = 1, revive = 0");
    }
    TStatement agreed(m_db,
                      "SELECT local_id, name, stamp, imageindex, langindex, status, pending FROM tiskel_sync_task "
                      "WHERE uid = ?",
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
                         "status, pending, revive) VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?)",
                         m_databaseFile);
    TStatement dropAgreed(m_db, "DELETE FROM tiskel_sync_task WHERE uid = ?", m_databaseFile);
    TStatement taken(m_db,
                     "SELECT EXISTS (SELECT 1 FROM TABLES WHERE id = ?1) OR EXISTS (SELECT 1 FROM tiskel_sync_task "
                     "WHERE local_id = ?1) OR ?1 <= coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'TABLES' "
                     "COLLATE NOCASE), 0) OR ?1 <= coalesce((SELECT max(id) FROM TABLES), 0)",
                     m_databaseFile);

    const auto readLocal = [&](qint64 id) -> std::optional<TTaskValues> {
        local.Reset().Bind(1, id);
        std::optional<TTaskValues> values;
        if (local.Step()) {
            values = local.Values(0);
        }
        local.Reset();
        return values;
    };
    const auto put = [&](qint64 localId, const QByteArray &uid, const TTaskValues &values, bool revive) {
        putAgreed.Reset().Bind(1, localId).Bind(2, uid).BindValues(3, values).Bind(8, qint64(revive ? 1 : 0)).Run();
    };
    const auto writeLocal
        = [&](qint64 id, const TTaskValues &values) { updateLocal.Reset().BindValues(1, values).Bind(6, id).Run(); };
    // A task new to this machine goes in with the server's id when this file never used that id; else at the end.
    const auto addLocal = [&](const TTaskValues &values, qint64 wanted) -> qint64 {
        bool free = wanted > 0;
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
        return sqlite3_last_insert_rowid(m_db);
    };
    const auto restoreLocal = [&](qint64 id, const TTaskValues &values) -> qint64 {
        if (readLocal(id)) {
            return addLocal(values, 0);
        }
        insertLocal.Reset().BindValues(1, values).Bind(6, id).Run();
        return id;
    };

    std::vector<TPulled> unknown;
    std::set<QByteArray> seen;
    qint64 newCursor = cursor;
    for (int row = 0; row < rows.Rows(); ++row) {
        TPulled pulled;
        pulled.uid = rows.Text(row, 0);
        pulled.rev = rows.Number(row, 1);
        pulled.deleted = rows.Flag(row, 2);
        pulled.deletedBy = rows.Text(row, 3);
        pulled.revived = rows.Flag(row, 4);
        newCursor = std::max(newCursor, pulled.rev);
        if (!pulled.deleted && !rows.Value(row, 5)) {
            continue;  // a task the trigger has not caught up with: its own revision follows
        }
        pulled.id = rows.Number(row, 5);
        for (int i = 0; i < 5; ++i) {
            pulled.values[size_t(i)] = rows.Value(row, 6 + i);
        }
        seen.insert(pulled.uid);

        agreed.Reset().Bind(1, pulled.uid);
        if (!agreed.Step()) {
            agreed.Reset();
            if (!pulled.deleted) {
                unknown.push_back(std::move(pulled));
            }
            continue;
        }
        const qint64 localId = agreed.Integer(0);
        const TTaskValues base = agreed.Values(1);
        agreed.Reset();
        const std::optional<TTaskValues> mine = readLocal(localId);
        const TTaskValues &server = pulled.values;

        if (pulled.deleted) {
            if (!mine) {
                dropAgreed.Reset().Bind(1, pulled.uid).Run();
            } else if (*mine == base) {
                deleteLocal.Reset().Bind(1, localId).Run();
                dropAgreed.Reset().Bind(1, pulled.uid).Run();
                ++report.ReceivedDeleted;
            } else {
                // Changed here, deleted there: the change stays, and goes back up under the same identity.
                put(localId, pulled.uid, base, true);
            }
            continue;
        }
        if (!mine) {
            if (server == base) {
                put(localId, pulled.uid, server, false);  // this machine's delete still to go up
            } else {
                // Deleted here, changed there: the task stays with the other machine's change.
                const qint64 restored = restoreLocal(localId, server);
                put(restored, pulled.uid, server, false);
                report.Conflicts.append({ DeleteLostMessage(server[NameField].value_or(QByteArray())), QString() });
                ++report.ReceivedChanged;
            }
            continue;
        }
        TTaskValues merged = *mine;
        for (size_t field = 0; field < 5; ++field) {
            const TValue &l = (*mine)[field];
            const TValue &b = base[field];
            const TValue &s = server[field];
            if (l == b) {
                merged[field] = s;
            } else if (s == b || l == s) {
                merged[field] = l;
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
                              .arg(Shown(server[NameField]), QString::fromUtf8(FieldWords[field]), Shown(s), Shown(l)),
                          QString() });
                }
            }
        }
        if (merged != *mine) {
            writeLocal(localId, merged);
            ++report.ReceivedChanged;
        }
        put(localId, pulled.uid, server, false);
    }

    // At the first link, and after the server was reset, a task both sides hold (the same stamp, name and
    // status) is linked, not doubled.
    std::multimap<QByteArray, std::pair<qint64, QByteArray>> candidates;
    if (matching && !unknown.empty()) {
        TStatement loose(m_db,
                         "SELECT t.id, t.TABLENAME, t.pCLASS, t.IMAGEINDEX, t.LANGINDEX, t.TOTALPAGES, s.uid "
                         "FROM TABLES t LEFT JOIN tiskel_sync_task s ON s.local_id = t.id "
                         "WHERE s.uid IS NULL OR s.pending <> 0 ORDER BY t.id",
                         m_databaseFile);
        while (loose.Step()) {
            const QByteArray uid = loose.Value(6).value_or(QByteArray());
            if (!uid.isEmpty() && seen.count(uid)) {
                continue;
            }
            candidates.emplace(MatchKey(loose.Values(1)), std::make_pair(loose.Integer(0), uid));
        }
    }
    // In the order the server made them (their ids), not the order of their last change: a list built here keeps
    // the server's ids, and its order.
    std::stable_sort(unknown.begin(), unknown.end(), [](const TPulled &a, const TPulled &b) { return a.id < b.id; });
    for (const TPulled &pulled : unknown) {
        const auto match = candidates.find(MatchKey(pulled.values));
        if (match != candidates.end()) {
            const auto [localId, oldUid] = match->second;
            candidates.erase(match);
            if (!oldUid.isEmpty()) {
                dropAgreed.Reset().Bind(1, oldUid).Run();
            }
            put(localId, pulled.uid, pulled.values, false);
            continue;
        }
        const qint64 localId = addLocal(pulled.values, pulled.id);
        put(localId, pulled.uid, pulled.values, false);
        ++report.ReceivedAdded;
        if (pulled.revived && !pulled.deletedBy.isEmpty() && pulled.deletedBy == m_machine) {
            report.Conflicts.append({ DeleteLostMessage(pulled.values[NameField].value_or(QByteArray())), QString() });
        }
    }
    SetState("hub", serverHub);
    SetState("cursor", QByteArray::number(newCursor));
    write.Commit();
    return report;
}

void TSyncSession::Push(TSyncReport &report)
{
    // Every task new here gets its identity before it is sent, so that a lost answer is sent again as the same task.
    {
        TLocalWrite write(m_db, m_databaseFile);
        TStatement fresh(m_db,
                         "SELECT t.id FROM TABLES t WHERE NOT EXISTS (SELECT 1 FROM tiskel_sync_task s "
                         "WHERE s.local_id = t.id) ORDER BY t.id",
                         m_databaseFile);
        std::vector<qint64> ids;
        while (fresh.Step()) {
            ids.push_back(fresh.Integer(0));
        }
        TStatement add(m_db,
                       "INSERT INTO tiskel_sync_task (local_id, uid, name, stamp, imageindex, langindex, status, "
                       "pending) SELECT id, ?, TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, TOTALPAGES, 1 FROM TABLES "
                       "WHERE id = ?",
                       m_databaseFile);
        for (const qint64 id : ids) {
            add.Reset().Bind(1, QUuid::createUuid().toByteArray(QUuid::WithoutBraces)).Bind(2, id).Run();
        }
        write.Commit();
    }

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
        const QByteArray sql
            = QByteArray("SELECT s.uid, s.name, s.stamp, s.imageindex, s.langindex, s.status, s.pending, s.revive, "
                         "t.id IS NOT NULL, t.TABLENAME, t.pCLASS, t.IMAGEINDEX, t.LANGINDEX, t.TOTALPAGES "
                         "FROM tiskel_sync_task s LEFT JOIN TABLES t ON t.id = s.local_id WHERE ")
            + ChangedCondition + " ORDER BY s.local_id";
        TStatement select(m_db, sql.constData(), m_databaseFile);
        while (select.Step()) {
            TChange change;
            change.uid = select.Value(0).value_or(QByteArray());
            change.base = select.Values(1);
            change.pending = select.Integer(6) != 0;
            change.revive = select.Integer(7) != 0;
            if (select.Integer(8) != 0) {
                change.mine = select.Values(9);
            }
            changes.push_back(std::move(change));
        }
    }

    // What the server took, written to the agreed values in batches (a write lock on the file held briefly).
    std::vector<std::pair<QByteArray, std::optional<TTaskValues>>> done;
    const auto record = [&] {
        if (done.empty()) {
            return;
        }
        TLocalWrite write(m_db, m_databaseFile);
        TStatement agree(m_db,
                         "UPDATE tiskel_sync_task SET name = ?, stamp = ?, imageindex = ?, langindex = ?, status = ?, "
                         "pending = 0, revive = 0 WHERE uid = ?",
                         m_databaseFile);
        TStatement drop(m_db, "DELETE FROM tiskel_sync_task WHERE uid = ?", m_databaseFile);
        for (const auto &[uid, values] : done) {
            if (values) {
                agree.Reset().BindValues(1, *values).Bind(6, uid).Run();
            } else {
                drop.Reset().Bind(1, uid).Run();
            }
        }
        write.Commit();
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

    // New tasks go up many at a time.
    std::vector<std::pair<QByteArray, TTaskValues>> batch;
    const auto sendBatch = [&] {
        if (batch.empty()) {
            return;
        }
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
        std::optional<TPgResult> result;
        try {
            result = m_link.Exec(BatchInsert, params, Deadline());
        } catch (const TSyncError &error) {
            if (error.Offline) {
                throw;
            }
            // A value the server refuses: each task alone, so that only that one waits.
            for (const auto &[uid, values] : batch) {
                std::vector<TValue> one { uid };
                one.insert(one.end(), values.begin(), values.end());
                try {
                    if (m_link.Exec(InsertStatement(false), one, Deadline()).Rows() > 0) {
                        done.emplace_back(uid, values);
                        ++report.SentAdded;
                    }
                } catch (const TSyncError &refused) {
                    if (refused.Offline) {
                        throw;
                    }
                    if (refused.SqlState != "23505") {
                        report.Refused << QStringLiteral("任务“%1”没有同步，服务器拒绝了它：%2")
                                              .arg(Shown(values[NameField]), refused.Message);
                    }
                }
            }
            batch.clear();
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
                done.emplace_back(uid, values);
            }
        }
        batch.clear();
    };
    try {
        for (const TChange &change : changes) {
            const QString name = Shown(change.mine ? (*change.mine)[NameField] : change.base[NameField]);
            try {
                if (!change.mine) {
                    if (change.revive) {
                        done.emplace_back(change.uid, std::nullopt);  // deleted on both sides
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
                        done.emplace_back(change.uid, std::nullopt);
                        ++report.SentDeleted;
                    } else if (change.pending
                               && m_link
                                       .Exec("SELECT 1 FROM tiskel_rev WHERE uid = $1::text::uuid", { change.uid },
                                             Deadline())
                                       .Rows()
                                   == 0) {
                        done.emplace_back(change.uid, std::nullopt);  // never reached the server
                    }
                    continue;
                }
                const TTaskValues &mine = *change.mine;
                if (HoldsNul(mine)) {
                    report.Refused << QStringLiteral("任务“%1”含有 NUL 字符，服务器不能保存，没有同步。").arg(name);
                    continue;
                }
                if (change.pending && !change.revive) {
                    batch.emplace_back(change.uid, mine);
                    if (batch.size() >= 500) {
                        sendBatch();
                    }
                    continue;
                }
                if (change.revive) {
                    std::vector<TValue> params { change.uid };
                    params.insert(params.end(), mine.begin(), mine.end());
                    bool added = false;
                    try {
                        added = send(InsertStatement(change.revive), params);
                    } catch (const TSyncError &error) {
                        // The same task sent again while its first sending was still on its way: the server has it.
                        if (error.SqlState != "23505") {
                            throw;
                        }
                    }
                    if (added) {
                        done.emplace_back(change.uid, mine);
                        ++report.SentAdded;
                    }
                    continue;
                }
                std::vector<TValue> params { change.uid };
                QByteArray set;
                QByteArray where;
                for (int i = 0; i < 5; ++i) {
                    if (mine[size_t(i)] == change.base[size_t(i)]) {
                        continue;
                    }
                    params.push_back(mine[size_t(i)]);
                    set += QByteArray(set.isEmpty() ? "" : ", ") + ServerColumns[i] + " = $"
                        + QByteArray::number(params.size());
                    params.push_back(change.base[size_t(i)]);
                    where += QByteArray(" AND ") + ServerColumns[i] + " IS NOT DISTINCT FROM $"
                        + QByteArray::number(params.size());
                }
                if (set.isEmpty()) {
                    done.emplace_back(change.uid, mine);  // the same bytes, stored another way
                    continue;
                }
                if (send("UPDATE tables SET " + set + " WHERE id = " + TaskById + where + " RETURNING id", params)) {
                    done.emplace_back(change.uid, mine);
                    ++report.SentChanged;
                }
                // No row: another machine changed or deleted the task first; the next pull settles it.
            } catch (const TSyncError &error) {
                if (error.Offline) {
                    throw;
                }
                report.Refused << QStringLiteral("任务“%1”没有同步，服务器拒绝了修改：%2").arg(name, error.Message);
            }
            if (done.size() >= 200) {
                record();
            }
        }
        sendBatch();
    } catch (...) {
        record();
        throw;
    }
    record();
}
