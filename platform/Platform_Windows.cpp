// Stand-in for the system calls that differ between Linux and Windows: the Windows side.
#include "platform/Platform.h"

#include <QFileInfo>

#include <windows.h>

namespace {
// The sizes the build renders, a picture having only some of them: 16, 24 and 32 pixels for the list and the
// toolbar, up to 256 for the program's icon.
constexpr int Sizes[] = { 16, 24, 32, 48, 64, 128, 256 };
}  // namespace

QIcon Platform::Icon(const QString &name)
{
    QIcon icon;
    for (const int size : Sizes) {
        const QString file = QStringLiteral(":/icons/%1-%2.png").arg(name).arg(size);
        if (QFileInfo::exists(file)) {
            icon.addFile(file, QSize(size, size));
        }
    }
    return icon;
}

void Platform::ReleaseFreedMemory() { }

void Platform::LowerThisThreadPriority()
{
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}
