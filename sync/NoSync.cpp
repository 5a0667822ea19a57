// A build without libpq: the list stays in Link.dll alone, and every sync command says why it cannot run.

#include "store/MoveToServer.h"
#include "store/StoreError.h"
#include "sync/SyncWorker.h"

namespace {
const QString NoServer = QStringLiteral("这个版本的 Tiskel 没有服务器支持（编译时没有 libpq），不能同步。");
}

// Left empty, but it must be a complete type for the make_shared in the constructor.
struct TSyncWorker::TShared
{
};

TSyncWorker::TSyncWorker(const QString &, QObject *parent)
    : QObject(parent)
    , m_shared(std::make_shared<TShared>())
{ }

TSyncWorker::~TSyncWorker() = default;

void TSyncWorker::Start()
{
    // Emitted within the call itself: a directly connected listener hears it before Start returns,
    // and one connected later misses it.
    emit StateChanged(NoServer);
}

void TSyncWorker::Nudge() { }
void TSyncWorker::ConflictTold(qint64) { }

qint64 TSyncWorker::PassesRun() const
{
    return 0;
}

qint64 TSyncWorker::RowsPulled() const
{
    return 0;
}

void TSyncWorker::StopAndWait() { }

// No work is ever started here, so there is nothing to wait for.
bool TSyncWorker::AllEnded()
{
    return true;
}

int TSyncWorker::EndProcess(int status)
{
    return status;
}

bool BuildListFromServer(const QString &, QString *why)
{
    // `why` may be null; the false result alone then tells of the failure.
    if (why) {
        *why = NoServer;
    }
    return false;
}

int SyncOnce(const QString &, const QString &, QString &, QString &err, bool)
{
    err = NoServer;
    return 1;
}

qint64 MoveToServer(const QString &, const QString &)
{
    throw TStoreError(NoServer);
}
