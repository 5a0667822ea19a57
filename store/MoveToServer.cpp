#include "store/MoveToServer.h"

#include "store/AdoQuery.h"
#include "store/Engine.h"
#include "store/Statements.h"
#include "store/StoreError.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

namespace {

// The columns of the task table, in the order they are copied.
const QStringList TaskColumns
    = { QStringLiteral("TABLENAME"), QStringLiteral("pCLASS"),     QStringLiteral("IMAGEINDEX"),
        QStringLiteral("LANGINDEX"), QStringLiteral("TOTALPAGES"), QStringLiteral("id") };

qint64 OneNumber(TAdoConnection &connection, const QString &statement)
{
    std::unique_ptr<TResultRows> rows = connection.OpenFastRows(statement);
    if (!rows) {
        rows = OpenQtSqlRows(connection.Database(), statement, {});
    }
    return rows->Next() ? rows->LargeInteger(0) : 0;
}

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
    if (OneNumber(file, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_sequence'")) > 0) {
        counter = OneNumber(
            file,
            QStringLiteral("SELECT coalesce(max(seq), 0) FROM sqlite_sequence WHERE name = 'TABLES' COLLATE NOCASE"));
    }
    file.Close();

    TAdoConnection server(MakeServerEngine(serverFile));
    TStoreEngine &engine = server.Engine();
    TWriteTransaction transaction(server);
    server.Run(engine.CreationLock());
    if (!engine.Exists(&server.Database())) {
        TAdoQuery create(&server);
        create.SetSQL(Statements::CreateTable);
        create.ExecSQL();
    }
    const qint64 already = OneNumber(server, QStringLiteral("SELECT count(*) FROM tables"));
    if (already > 0) {
        throw TStoreError(QStringLiteral("%1 上的任务清单已有 %2 个任务：只能移到一个空的清单，未移动任何任务。")
                              .arg(engine.Name())
                              .arg(already));
    }
    QSqlQuery insert(server.Database());
    if (!insert.prepare(QStringLiteral("INSERT INTO tables (") + TaskColumns.join(u',')
                        + QStringLiteral(") VALUES (?, ?, ?, ?, ?, ?)"))) {
        throw TStoreError(ErrorText(insert.lastError()));
    }
    for (const QVariantList &row : rows) {
        for (int column = 0; column < row.size(); ++column) {
            const QVariant &value = row[column];
            insert.bindValue(column,
                             value.typeId() == QMetaType::QString && !value.isNull()
                                 ? QVariant(engine.BoundText(value.toString()))
                                 : value);
        }
        server.Exec(insert);
    }
    // New tasks take ids past every id the file ever handed out.
    const qint64 next = std::max(highestId, counter);
    if (next > 0) {
        server.Run(QStringLiteral("SELECT setval(pg_get_serial_sequence('tables', 'id'), %1)").arg(next));
    }
    transaction.Commit();
    return qint64(rows.size());
}
