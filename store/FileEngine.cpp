// The list kept in one SQLite file, "Link.dll" in the working folder.

#include "store/Engine.h"
#include "store/StoreError.h"
#include "store/TextRules.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

#include <chrono>
#include <optional>
#include <sqlite3.h>
#include <sys/stat.h>

namespace {

// The engine ends a statement's text at its first NUL. Inside a quoted literal, a NUL is joined in as char(0).
QString JoinedNuls(const QString &text)
{
    if (!text.contains(QChar(0))) {
        return text;
    }
    QString joined;
    joined.reserve(text.size() + 16);
    bool quoted = false;
    for (const QChar c : text) {
        if (c == QLatin1Char('\'')) {
            quoted = !quoted;
        }
        if (c.unicode() == 0 && quoted) {
            joined += QStringLiteral("'||char(0)||'");
        } else {
            joined += c;
        }
    }
    return joined;
}

// Which file a path names, told apart by device and inode; none when nothing is there.
struct TFileIdentity
{
    qint64 device = 0;
    qint64 inode = 0;
    bool operator==(const TFileIdentity &) const = default;
};

std::optional<TFileIdentity> FileAt(const QString &path)
{
    struct stat status
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        return std::nullopt;
    }
    return TFileIdentity { qint64(status.st_dev), qint64(status.st_ino) };
}

class TFileEngine final : public TStoreEngine
{
public:
    TFileEngine(QString file, bool readOnly)
        : m_file(std::move(file))
        , m_readOnly(readOnly)
    { }

    QString Name() const override { return m_file; }

    QSqlDatabase Open(const QString &connectionName) override
    {
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
            throw TStoreError(QStringLiteral("The SQLite database driver (QSQLITE) is not available."));
        }
        // A file that was open once and is gone since is not made anew, empty, under its name.
        if (m_openFile && !FileAt(m_file)) {
            throw TOwnMessage(GoneMessage());
        }
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        db.setDatabaseName(m_file);
        QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(m_lockWaitMs);
        if (m_readOnly) {
            options += QStringLiteral(";QSQLITE_OPEN_READONLY");
        }
        db.setConnectOptions(options);
        if (!db.open()) {
            const QString error = ErrorText(db.lastError());
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(connectionName);
            throw TStoreError(m_file + QStringLiteral(": ") + error);
        }
        m_handle = SqliteHandle(db);
        if (m_handle) {
            sqlite3_busy_handler(m_handle, &TFileEngine::WaitForLock, this);
        }
        m_openFile = FileAt(m_file);
        return db;
    }

    void Closing(QSqlDatabase &) override
    {
        m_dataVersion.reset();
        m_handle = nullptr;
    }

    // The window shows the file at its path: another file moved over it is opened instead, and one removed is
    // said plainly. Either way, nothing more is read from or written to the file that lost the name.
    void CheckAlive(QSqlDatabase &) override
    {
        const std::optional<TFileIdentity> atPath = FileAt(m_file);
        if (!atPath) {
            throw TOwnMessage(GoneMessage());
        }
        if (atPath != m_openFile) {
            throw TOwnMessage(QStringLiteral("任务文件 %1 已被另一个文件替换，窗口将显示新文件的任务。").arg(m_file));
        }
    }

    QString DriverName() const override { return QStringLiteral("QSQLITE"); }
    bool Exists() override { return QFileInfo(m_file).isFile(); }

    // The task table declares its id with the Jet column type "counter". SQLite's equivalent keeps ids unique and
    // increasing and never hands out a deleted task's id again.
    QString Dialect(const QString &text) const override
    {
        return TextRules::CreateTableDialect(JoinedNuls(text), QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT"));
    }

    // The engine takes a bound text that begins with U+FEFF or U+FFFE for one with a byte-order mark: it drops the
    // first, and reads the text after the second in the other byte order. A mark of our own in front is the one it
    // drops, and the text stays as it was.
    QString BoundText(const QString &value) const override
    {
        const QString whole = TextRules::WholeCharacters(value);
        if (whole.isEmpty() || (whole.front().unicode() != 0xFEFF && whole.front().unicode() != 0xFFFE)) {
            return whole;
        }
        return QChar(0xFEFF) + whole;
    }

    QString BeginWrite() const override { return QStringLiteral("BEGIN IMMEDIATE"); }

    QStringList TableNames(QSqlDatabase &db) override
    {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!query.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type IN ('table', 'view') "
                                       "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"))) {
            throw TStoreError(m_file + QStringLiteral(": ") + ErrorText(query.lastError()));
        }
        QStringList names;
        while (query.next()) {
            names << query.value(0).toString();
        }
        return names;
    }

    qint64 LastInsertId(QSqlDatabase &, const QSqlQuery &insert) override { return insert.lastInsertId().toLongLong(); }

    // SQLite's data_version moves whenever another connection has changed the file; this connection's own changes
    // leave it as it is.
    qint64 ChangeCount(QSqlDatabase &db) override
    {
        if (!m_dataVersion) {
            m_dataVersion.emplace(db);
            m_dataVersion->setForwardOnly(true);
            if (!m_dataVersion->prepare(QStringLiteral("PRAGMA data_version"))) {
                const QString error = ErrorText(m_dataVersion->lastError());
                m_dataVersion.reset();
                throw TStoreError(m_file + QStringLiteral(": ") + error);
            }
        }
        QSqlQuery &query = *m_dataVersion;
        if (!query.exec() || !query.next()) {
            const QString error = ErrorText(query.lastError());
            query.finish();
            throw TStoreError(m_file + QStringLiteral(": ") + error);
        }
        const qint64 version = query.value(0).toLongLong();
        query.finish();
        return version;
    }

    std::unique_ptr<TResultRows> OpenRows(QSqlDatabase &, const QString &text,
                                          const QHash<QString, QString> &params) override
    {
        return m_handle && params.isEmpty() ? OpenSqliteRows(m_handle, text) : nullptr;
    }

    QString LostMessage() const override { return m_file; }

    int LockWait() const override { return m_lockWaitMs; }
    void SetLockWait(QSqlDatabase &, int ms) override { m_lockWaitMs = ms; }

    static constexpr int BusyTimeoutMs = 5000;

private:
    // SQLite's own wait for another program's lock sleeps longer and longer between its tries (up to 100 ms at a
    // time), so a writer that takes the file again and again with short gaps between (the sync merging a big list
    // page by page) could keep a command waiting through many of its writes: the window tries again every
    // millisecond instead, and takes the file at the first gap, until its wait is over.
    static int WaitForLock(void *engine, int tries)
    {
        auto *self = static_cast<TFileEngine *>(engine);
        const auto now = std::chrono::steady_clock::now();
        if (tries == 0) {
            self->m_lockWaitStarted = now;
        }
        if (now - self->m_lockWaitStarted >= std::chrono::milliseconds(self->m_lockWaitMs)) {
            return 0;
        }
        sqlite3_sleep(1);
        return 1;
    }
    std::chrono::steady_clock::time_point m_lockWaitStarted;

    QString GoneMessage() const
    {
        return QStringLiteral("任务文件 %1 已不存在（已被删除或移走），无法读写。").arg(m_file);
    }

    QString m_file;
    bool m_readOnly;
    int m_lockWaitMs = BusyTimeoutMs;
    std::optional<TFileIdentity> m_openFile;  // the file open, or open last
    sqlite3 *m_handle = nullptr;
    std::optional<QSqlQuery> m_dataVersion;
};

}  // namespace

std::unique_ptr<TStoreEngine> MakeFileEngine(const QString &databaseFile, bool readOnly)
{
    return std::make_unique<TFileEngine>(databaseFile, readOnly);
}
