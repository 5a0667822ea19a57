// The sync session's basics: Link.dll opened and prepared, the connection, and one pass (a pull, then a push).
#include "sync/SyncCore.h"

#include "store/ServerAddress.h"
#include "store/Statements.h"
#include "store/TextRules.h"
#include "sync/SyncInternals.h"

#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QScopeGuard>

#include <algorithm>
#include <limits>
#include <sqlite3.h>

using namespace SyncInternals;

namespace {

const QString RightsMissing = QStringLiteral("此用户没有");

// A refusal for want of rights, told in the program's words before the server's (once: the creation of the
// server's tables words its own). Called in the handler of `error`.
[[noreturn]] void ThrowRightsMissing(const TSyncError &error)
{
    if (error.SqlState == "55P03") {
        // Another session holds what this step waits for (a task being changed, the revision order): the wait is
        // cut short, and tried again.
        throw TSyncError(QStringLiteral("服务器忙：另一个连接正占用清单，稍后再试（%1）").arg(error.Message.trimmed()),
                         false, error.SqlState);
    }
    if (error.SqlState == "42501" && !error.Message.startsWith(RightsMissing)) {
        throw TSyncError(RightsMissing + QStringLiteral("读写服务器上任务清单的权限，请清单的所有者授予（见 README）：")
                             + error.Message,
                         false, error.SqlState);
    }
    throw;  // as it was thrown, its own type kept
}

}  // namespace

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
    for (const QString &refused : other.Refused) {
        if (!Refused.contains(refused)) {
            Refused << refused;
        }
    }
    RefusedTasks += other.RefusedTasks;
    for (const TTaskChange &change : other.SentTasks) {
        NoteSent(change);
    }
    for (const TTaskChange &change : other.ReceivedTasks) {
        NoteReceived(change);
    }
}

void TSyncReport::NoteSent(TTaskChange change)
{
    if (SentTasks.size() < ListedTasks) {
        SentTasks.append(std::move(change));
    }
}

void TSyncReport::NoteReceived(TTaskChange change)
{
    if (ReceivedTasks.size() < ListedTasks) {
        ReceivedTasks.append(std::move(change));
    }
}

void TSyncReport::NoteRefused(const QByteArray &task, const QString &message)
{
    RefusedTasks.insert(task);
    if (!Refused.contains(message)) {
        Refused << message;
    }
}

// Returns the wait now in force and doubles the one after it, up to Cap: 500, 1000, 2000, 4000 and
// 8000 ms, then 8000 ms again until Succeeded sets it back.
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
    m_openFile.reset();
    m_recheck.clear();
    m_scope.reset();
    m_unsettled.clear();
    m_wholeCompared = false;
}

void TSyncSession::Local(const char *sql)
{
    TStatement(m_db, sql, m_databaseFile).Run();
}

// A key that is absent and a key holding NULL both read as an empty value; OpenLocal and Pull take
// empty as not set yet.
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
    // Another file may be another machine's: the server is told this one's identity again before the next pass.
    m_machineTold = false;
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
        TStatement agreedTable(m_db,
                               "SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' "
                               "AND name = 'tiskel_sync_task')",
                               m_databaseFile);
        const bool hadAgreed = agreedTable.Step() && agreedTable.Integer(0) != 0;
        agreedTable.Reset();
        Local("CREATE TABLE IF NOT EXISTS tiskel_sync_task (local_id INTEGER PRIMARY KEY, uid TEXT NOT NULL UNIQUE, "
              "name, stamp, imageindex, langindex, status, pending INTEGER NOT NULL DEFAULT 0, "
              "revive INTEGER NOT NULL DEFAULT 0, own INTEGER NOT NULL DEFAULT 0)");
        // `own`: the fields (a bit each, as in the task's values) whose agreed value is this machine's own write, so
        // that a server put back from an older backup gets them again. Files linked before it was kept have none.
        TStatement ownColumn(m_db,
                             "SELECT EXISTS (SELECT 1 FROM pragma_table_info('tiskel_sync_task') WHERE name = 'own')",
                             m_databaseFile);
        const bool hasOwn = ownColumn.Step() && ownColumn.Integer(0) != 0;
        ownColumn.Reset();
        if (!hasOwn) {
            Local("ALTER TABLE tiskel_sync_task ADD COLUMN own INTEGER NOT NULL DEFAULT 0");
        }
        Local("CREATE TABLE IF NOT EXISTS tiskel_sync_state (key TEXT PRIMARY KEY, value)");
        // The tasks the agreed values mark as waiting, found without reading the others.
        Local("CREATE INDEX IF NOT EXISTS tiskel_sync_task_waiting ON tiskel_sync_task (local_id) "
              "WHERE pending <> 0 OR revive <> 0");
        Local("CREATE TABLE IF NOT EXISTS tiskel_sync_conflict (seq INTEGER PRIMARY KEY, message TEXT NOT NULL, "
              "clipboard TEXT NOT NULL DEFAULT '')");
        // The tasks this machine deleted that another machine had deleted first: the server names only the first
        // deleter, and each is told if the task comes back.
        Local("CREATE TABLE IF NOT EXISTS tiskel_sync_deleted (uid TEXT PRIMARY KEY, name)");
        Local("CREATE TABLE IF NOT EXISTS tiskel_sync_gone (uid TEXT PRIMARY KEY, local_id INTEGER, name, stamp, "
              "imageindex, langindex, status)");
        // The id each task another machine deleted had here: one brought back goes back to its place.
        Local("CREATE TABLE IF NOT EXISTS tiskel_sync_former (uid TEXT PRIMARY KEY, local_id INTEGER NOT NULL)");
        // A list built anew gets its log once its rows are in (BuildServerList): none is logged one by one. Made
        // before any write to the agreed values, whose triggers write to the log.
        if (!create) {
            AddChangeLog();
        }
        TakeFileIdentity(hadAgreed);
        write.Commit();
    } catch (...) {
        CloseLocal();
        throw;
    }
}

void TSyncSession::AddChangeLog()
{
    const auto number = [this](const QString &sql) {
        const QByteArray text = sql.toUtf8();
        TStatement statement(m_db, text.constData(), m_databaseFile);
        return statement.Step() ? statement.Integer(0) : 0;
    };
    if (number(Statements::ChangeLogFits) != 1
        || (number(Statements::ChangeLogPresent) == Statements::ChangeLogParts
            && number(QString::fromLatin1(AgreedValuesLoggedPresent)) == qint64(std::size(AgreedValuesLogged)))) {
        return;
    }
    for (const QString &sql : Statements::ChangeLogCreate) {
        Local(sql.toUtf8().constData());
    }
    for (const char *sql : AgreedValuesLogged) {
        Local(sql);
    }
}

void TSyncSession::WriteAsScratch(bool on)
{
    if (on) {
        Local("PRAGMA journal_mode = OFF");
        Local("PRAGMA synchronous = OFF");
        return;
    }
    Local("PRAGMA journal_mode = DELETE");
    Local("PRAGMA synchronous = FULL");
    // One write more, which waits for the disk: everything written before it is on the disk with it.
    TLocalWrite write(m_db, m_databaseFile);
    SetState("built", "1");
    write.Commit();
}

void TSyncSession::AddChangeLogToBuiltList()
{
    TLocalWrite write(m_db, m_databaseFile);
    AddChangeLog();
    write.Commit();
}

QList<TSyncConflict> TSyncSession::KeptConflicts(qint64 after)
{
    if (!m_db) {
        OpenLocal();
    }
    QList<TSyncConflict> kept;
    TStatement select(m_db, "SELECT seq, message, clipboard FROM tiskel_sync_conflict WHERE seq > ? ORDER BY seq",
                      m_databaseFile);
    select.Bind(1, after);
    while (select.Step()) {
        kept.append({ Shown(select.Value(1)), Shown(select.Value(2)), select.Integer(0) });
    }
    return kept;
}

void TSyncSession::ConflictsTold(const QList<qint64> &kept)
{
    if (kept.isEmpty()) {
        return;
    }
    if (!m_db) {
        OpenLocal();
    }
    TLocalWrite write(m_db, m_databaseFile);
    TStatement drop(m_db, "DELETE FROM tiskel_sync_conflict WHERE seq = ?", m_databaseFile);
    for (const qint64 seq : kept) {
        drop.Reset().Bind(1, seq).Run();
    }
    write.Commit();
}

// The number means something only against an earlier one from the same open connection: this
// connection's own commits do not move it, and a number from before a reopen cannot be compared.
qint64 TSyncSession::LocalVersion()
{
    TStatement version(m_db, "PRAGMA data_version", m_databaseFile);
    return version.Step() ? version.Integer(0) : 0;
}

void TSyncSession::Connect(TClock::time_point deadline)
{
    m_link.Connect(ReadServerAddress(m_serverFile), deadline);
    m_machineTold = false;
    m_lastCounted = {};
    try {
        // A wait on a lock another session holds ends well before a step's own limit: told as a busy server, not
        // as one that went offline.
        m_link.Exec("SET lock_timeout = '2s'", Deadline());
        EnsureServer();
        m_link.Exec("LISTEN tiskel_tables", Deadline());
    } catch (const TSyncError &error) {
        m_link.Close();
        ThrowRightsMissing(error);
    }
}

QByteArray TSyncSession::ServerHub()
{
    return m_link.Exec("SELECT identity::text FROM tiskel_hub LIMIT 1", Deadline()).Text(0, 0);
}

// The lock lasts as long as the returned object lives, so the caller has to keep it. tryLock(0)
// gives up at once instead of waiting.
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

TSyncReport TSyncSession::Pass(bool localChanged)
{
    if (!m_db) {
        OpenLocal();
    }
    try {
        if (!m_machineTold) {
            m_link.Exec("SELECT set_config('tiskel.machine', $1::text, false)", { m_machine }, Deadline());
            m_machineTold = true;
        }
        // Where this machine's changes are, read before the pull: a write another program makes from here on is
        // found at the next pass.
        m_scope = ReadLocalScope();
        const auto scopeDone = qScopeGuard([this] { m_scope.reset(); });
        bool matching = false;
        TSyncReport report = Pull(matching);
        if (localChanged || matching || report.RowsPulled > 0) {
            Push(report);
            MarkChangesSeen(*m_scope);
            if (!m_recheck.empty()) {
                // A checked write that found no row: the server's side of those tasks, taken in now, settles them.
                report.Add(Pull(matching));
            }
        }
        return report;
    } catch (const TSyncError &error) {
        ThrowRightsMissing(error);
    }
}
