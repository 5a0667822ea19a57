// Stand-in for the system calls that differ between Linux and Windows: the Linux side.
#include "platform/Platform.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

QIcon Platform::Icon(const QString &name)
{
    return QIcon(QStringLiteral(":/icons/%1.svg").arg(name));
}

void Platform::ReleaseFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}
