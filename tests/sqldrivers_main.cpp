// The SQL drivers a folder of the Windows build loads, run from inside that folder (tests/psql_windows.sh):
//
//   tiskel_sqldrivers [HOST PORT [DATABASE USER]]
//
// prints "drivers: ..." (those Qt lists), "QPSQL: loaded" when the PostgreSQL driver and the libpq it links load,
// then "open: yes" and the server's version, or "open: no" and the error libpq gave. The default server, port 1 of
// 127.0.0.1, is one where nothing listens.
#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    QTextStream out(stdout);
    out << "drivers: " << QSqlDatabase::drivers().join(QLatin1Char(' ')) << Qt::endl;
    int status = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"));
        out << "QPSQL: " << (db.isValid() ? "loaded" : "not loaded") << Qt::endl;
        if (!db.isValid()) {
            return 1;
        }
        db.setHostName(arguments.value(0, QStringLiteral("127.0.0.1")));
        db.setPort(arguments.value(1, QStringLiteral("1")).toInt());
        db.setDatabaseName(arguments.value(2, QStringLiteral("postgres")));
        db.setUserName(arguments.value(3, QStringLiteral("postgres")));
        db.setConnectOptions(QStringLiteral("connect_timeout=10"));
        if (db.open()) {
            QSqlQuery query(db);
            query.exec(QStringLiteral("SELECT version()"));
            out << "open: yes " << (query.next() ? query.value(0).toString() : query.lastError().text()) << Qt::endl;
        } else {
            out << "open: no " << db.lastError().text().simplified() << Qt::endl;
            status = 2;
        }
    }
    QSqlDatabase::removeDatabase(QLatin1String(QSqlDatabase::defaultConnection));
    return status;
}
