/*
 * Copies a SQLite task list into an empty PostgreSQL list in one pass. The file is checked, read
 * whole into memory and closed before the server is contacted, so a bad row or a wrong file stops
 * the move with nothing to undo. A single session then carries one transaction: take the lock,
 * create the table if it is missing, check that it is empty, insert the rows, set the id counter,
 * commit. An exception thrown between BEGIN and COMMIT unwinds through the session's destructor,
 * which closes the connection and so drops the new table as well as the rows.
 */
#include "store/MoveToServer.h"

#include "store/AdoQuery.h"
#include "store/Engine.h"
#include "store/ServerAddress.h"
#include "store/Statements.h"
#include "store/StoreError.h"
#include "store/TextRules.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

namespace {

// The columns of the task table, in the order they are copied.
const QStringList TaskColumns
    = { QStringLiteral("TABLENAME"), QStringLiteral("pCLASS"),     QStringLiteral("IMAGEINDEX"),
        QStringLiteral("LANGINDEX"), QStringLiteral("TOTALPAGES"), QStringLiteral("id") };

// Seconds to wait for the server to take the connection.
constexpr int ConnectTimeoutS = 10;

// Reads the first column of the first row from the file, or 0 when there is no row. The fast
// reader may decline a statement by returning null, and Qt's SQL module then runs the same text.
qint64 OneNumber(TAdoConnection &connection, const QString &statement)
{
    std::unique_ptr<TResultRows> rows = connection.OpenFastRows(statement);
    if (!rows) {
        rows = OpenQtSqlRows(connection.Database(), statement, {});
    }
    return rows->Next() ? rows->LargeInteger(0) : 0;
}

// Quotes a value for a libpq connection string, so that spaces and quotes stay inside it: it's
// becomes 'it\'s'. Backslashes are doubled first; the other order would double the ones just put
// before the quotes.
QString Quoted(const QString &value)
{
    QString quoted = value;
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    quoted.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// One connection to the server for the move, closed and removed when the move ends, whichever way.
class TServerSession
{
public:
    // Settings from the address go in first, and the two defaults are added only where the address
    // leaves them empty.
    TServerSession(const TServerAddress &address, const QString &serverName)
        : m_serverName(serverName)
    {
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
            throw TStoreError(QStringLiteral("The PostgreSQL database driver (QPSQL) is not available."));
        }
        QStringList options;
        for (const auto &[key, value] : address.Settings) {
            // The driver reads ";" as the break between two settings.
            if (value.contains(QLatin1Char(';'))) {
                throw TOwnMessage(QStringLiteral("Link.server：连接设置中不能有分号 (;)：") + key);
            }
            options << key + QLatin1Char('=') + Quoted(value);
        }
        if (address.Setting(QStringLiteral("connect_timeout")).isEmpty()) {
            options << QStringLiteral("connect_timeout=%1").arg(ConnectTimeoutS);
        }
        if (address.Setting(QStringLiteral("application_name")).isEmpty()) {
            options << QStringLiteral("application_name=tiskel");
        }
        // The connection name is fixed, so only one session may exist at a time: adding a second
        // under the same name would replace the first.
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), Name);
        m_db.setConnectOptions(options.join(QLatin1Char(';')));
        if (!m_db.open()) {
            throw TOwnMessage(QStringLiteral("无法连接到") + m_serverName + QStringLiteral("：\n")
                              + ErrorText(m_db.lastError()));
        }
    }
    ~TServerSession()
    {
        // The order matters: Qt wants no QSqlDatabase copy left when a connection is removed, so
        // the member is emptied before removeDatabase.
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(Name);
    }
    TServerSession(const TServerSession &) = delete;
    TServerSession &operator=(const TServerSession &) = delete;

    // Either returns an executed query or throws through Fail, so callers need not check the
    // result. Forward-only has to be set before exec to take effect.
    QSqlQuery Run(const QString &statement)
    {
        QSqlQuery query(m_db);
        query.setForwardOnly(true);
        if (!query.exec(statement)) {
            Fail(query);
        }
        return query;
    }
    qint64 Number(const QString &statement)
    {
        QSqlQuery query = Run(statement);
        return query.next() ? query.value(0).toLongLong() : 0;
    }
    // An empty error text is taken to mean that the connection was lost, and gets a message naming
    // the server.
    [[noreturn]] void Fail(const QSqlQuery &query)
    {
        const QString error = ErrorText(query.lastError());
        if (error.isEmpty()) {
            throw TOwnMessage(QStringLiteral("与") + m_serverName + QStringLiteral("的连接已断开。"));
        }
        throw TStoreError(error);
    }
    QSqlDatabase &Db() { return m_db; }

private:
    static inline const QString Name = QStringLiteral("tiskel-move-to-server");
    QString m_serverName;
    QSqlDatabase m_db;
};

}  // namespace

qint64 MoveToServer(const QString &databaseFile, const QString &serverFile)
{
    if (!QFileInfo(serverFile).isFile()) {
        throw TStoreError(serverFile + QStringLiteral("：没有这个文件。请先在其中写入服务器的连接地址。"));
    }
    if (!QFileInfo(databaseFile).isFile()) {
        throw TStoreError(databaseFile + QStringLiteral("：没有这个文件，没有可移动的任务。"));
    }

    // The file, read only: it stays exactly as it is.
    TAdoConnection file(MakeFileEngine(databaseFile, true));
    if (!file.GetTableNames().contains(QStringLiteral("TABLES"), Qt::CaseInsensitive)) {
        throw TStoreError(databaseFile + QStringLiteral("：不是 Tiskel 的任务清单。"));
    }
    // The id must stay last in TaskColumns: the loop below exempts the last column from the text
    // conversion and reads the id from that position.
    std::unique_ptr<TResultRows> tasks = file.OpenFastRows(QStringLiteral("SELECT ") + TaskColumns.join(u',')
                                                           + QStringLiteral(" FROM TABLES ORDER BY id"));
    if (!tasks) {
        tasks = OpenQtSqlRows(
            file.Database(),
            QStringLiteral("SELECT ") + TaskColumns.join(u',') + QStringLiteral(" FROM TABLES ORDER BY id"), {});
    }
    std::vector<QVariantList> rows;
    qint64 highestId = 0;
    while (tasks->Next()) {
        QVariantList row;
        for (int column = 0; column < TaskColumns.size(); ++column) {
            const QVariant value = tasks->Stored(column);
            // The server's columns are text but the id: a number stored in a text column goes as its text.
            if (column + 1 < TaskColumns.size() && !value.isNull() && value.typeId() != QMetaType::QString) {
                // A 3 stored as an integer in IMAGEINDEX goes up as the text "3"; nulls and the id
                // keep their type.
                row << value.toString();
            } else {
                row << value;
            }
        }
        const qint64 id = tasks->LargeInteger(int(TaskColumns.size()) - 1);
        highestId = std::max(highestId, id);
        if (row.front().toString().contains(QChar(0))) {
            throw TStoreError(QStringLiteral("任务 %1 的名称含有 NUL 字符，服务器不能保存，未移动任何任务。").arg(id));
        }
        rows.push_back(row);
    }
    tasks.reset();
    // The file's own counter: an id it handed out to a task deleted since is never handed out again.
    qint64 counter = 0;
    // SQLite makes sqlite_sequence only once a table with AUTOINCREMENT exists, and selecting from
    // it before then would fail. The counter stays 0 in that case.
    if (OneNumber(file, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_sequence'")) > 0) {
        counter = OneNumber(
            file,
            QStringLiteral("SELECT coalesce(max(seq), 0) FROM sqlite_sequence WHERE name = 'TABLES' COLLATE NOCASE"));
    }
    file.Close();

    const TServerAddress address = ReadServerAddress(serverFile);
    if (!address.Error.isEmpty()) {
        throw TOwnMessage(address.Error);
    }
    const QString serverName = QStringLiteral("服务器 ") + address.Describe();
    TServerSession server(address, serverName);
    // One transaction: closing the connection without its COMMIT undoes everything.
    server.Run(QStringLiteral("BEGIN"));
    // Under the lock every program takes before it creates the list on the server.
    server.Run(Statements::ServerCreationLock);
    // Checked under the lock, so two programs cannot both find the table missing and both create
    // it. Only schemas on the connection's search path count, without the implicit system ones.
    if (server.Number(QStringLiteral("SELECT count(*) FROM information_schema.tables WHERE table_schema = ANY "
                                     "(current_schemas(false)) AND lower(table_name) = 'tables'"))
        == 0) {
        server.Run(TextRules::CreateTableDialect(Statements::CreateTable, Statements::ServerCounterColumn));
        for (const QString &statement : Statements::ServerChangeNotice) {
            server.Run(statement);
        }
    }
    // Counted after the creation step, so the table exists by now, whether new or old.
    const qint64 already = server.Number(QStringLiteral("SELECT count(*) FROM tables"));
    if (already > 0) {
        throw TStoreError(QStringLiteral("%1 上的任务清单已有 %2 个任务：只能移到一个空的清单，未移动任何任务。")
                              .arg(serverName)
                              .arg(already));
    }
    // Declared after the session, so it is destroyed first and no query outlives the connection.
    // It is prepared once and run for each row; the six placeholders must match TaskColumns in
    // number and order.
    QSqlQuery insert(server.Db());
    if (!insert.prepare(QStringLiteral("INSERT INTO tables (") + TaskColumns.join(u',')
                        + QStringLiteral(") VALUES (?, ?, ?, ?, ?, ?)"))) {
        server.Fail(insert);
    }
    for (const QVariantList &row : rows) {
        for (int column = 0; column < row.size(); ++column) {
            const QVariant &value = row[column];
            // The server keeps text as it is given, whole characters only.
            insert.bindValue(column,
                             value.typeId() == QMetaType::QString && !value.isNull()
                                 ? QVariant(TextRules::WholeCharacters(value.toString()))
                                 : value);
        }
        if (!insert.exec()) {
            server.Fail(insert);
        }
    }
    insert.finish();
    // New tasks take ids past every id the file ever handed out.
    const qint64 next = std::max(highestId, counter);
    // Inserting explicit ids does not advance the server's sequence. With a highest id of 7 and a
    // file counter of 12, setval gets 12 and the next new task gets 13. At 0 there is nothing to
    // skip, and a serial sequence would refuse 0, which lies below its minimum of 1.
    if (next > 0) {
        server.Run(QStringLiteral("SELECT setval(pg_get_serial_sequence('tables', 'id'), %1)").arg(next));
    }
    server.Run(QStringLiteral("COMMIT"));
    return qint64(rows.size());
}
