// Stand-in for the system calls that differ between Linux and Windows: the Linux side.
#include "platform/Platform.h"

QIcon Platform::Icon(const QString &name)
{
    return QIcon(QStringLiteral(":/icons/%1.svg").arg(name));
}
