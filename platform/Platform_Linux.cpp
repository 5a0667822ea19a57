// Stand-in for the system calls that differ between Linux and Windows: the Linux side.
#include "platform/Platform.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/resource.h>
#include <unistd.h>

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

void Platform::LowerThisThreadPriority()
{
    // Linux keeps a nice value per thread: this one's, not the process's.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
}
