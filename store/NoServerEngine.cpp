// A build without libpq: a "Link.server" beside the list is refused with a message on every use, and nothing is
// read or written.

#include "store/Engine.h"
#include "store/StoreError.h"

namespace {

// An engine that never holds a connection. Open, CheckAlive, TableNames and ChangeCount throw the
// stored message, while members that only describe or translate return plain values, so a caller
// may ask for those first and still meets the refusal once it opens the connection.
class TRefusedServer final : public TStoreEngine
{
public:
    explicit TRefusedServer(QString file)
        : m_message(file + QStringLiteral("：此版本的 Tiskel 不能连接数据库服务器。"))
    { }

    QString Name() const override { return m_message; }
    QString DriverName() const override { return QStringLiteral("QPSQL"); }
    QSqlDatabase Open(const QString &) override { throw TStoreError(m_message); }
    // Nothing to release, since Open never returns a connection.
    void Closing(QSqlDatabase &) override { }
    void CheckAlive(QSqlDatabase &) override { throw TStoreError(m_message); }
    bool OpensToLook() const override { return true; }
    bool Exists(QSqlDatabase *) override { throw TStoreError(m_message); }
    QString Dialect(const QString &text) const override { return text; }
    QString BoundText(const QString &value) const override { return value; }
    QString BeginWrite() const override { return QStringLiteral("BEGIN"); }
    QString CreationLock() const override { return {}; }
    QStringList AfterCreateTable() const override { return {}; }
    QStringList TableNames(QSqlDatabase &) override { throw TStoreError(m_message); }
    qint64 LastInsertId(QSqlDatabase &, const QSqlQuery &) override { return -1; }
    qint64 ChangeCount(QSqlDatabase &) override { throw TStoreError(m_message); }
    // Null hands the rows to Qt's SQL module, which needs the connection that Open refuses to
    // make.
    std::unique_ptr<TResultRows> OpenRows(QSqlDatabase &, const QString &, const QHash<QString, QString> &) override
    {
        return nullptr;
    }
    QString LostMessage() const override { return m_message; }

private:
    QString m_message;
};

}  // namespace

// Making the engine does not throw; the message appears only when one of the refusing members is
// called.
std::unique_ptr<TStoreEngine> MakeServerEngine(const QString &serverFile)
{
    return std::make_unique<TRefusedServer>(serverFile);
}
