// A build without libpq: a move to a server is refused with a message, and nothing is read or written.

#include "store/MoveToServer.h"
#include "store/StoreError.h"

qint64 MoveToServer(const QString &, const QString &serverFile)
{
    throw TStoreError(serverFile + QStringLiteral("：此版本的 Tiskel 不能连接数据库服务器。"));
}
