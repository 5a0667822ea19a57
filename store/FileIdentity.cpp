/*
 * Asks the operating system which file a path leads to and joins the two numbers it answers with
 * into one comparable text.
 */
#include "store/FileIdentity.h"

#include <QFile>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

std::optional<QByteArray> FileIdentityAt(const QString &path)
{
#ifdef _WIN32
    // Opened for no access at all, sharing everything: it never stands in the way of a writer.
    const HANDLE file = CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info {};
    const bool known = GetFileInformationByHandle(file, &info) != 0;
    // Closed before the result is checked, so neither return leaks the handle.
    CloseHandle(file);
    if (!known) {
        return std::nullopt;
    }
    // Widened first, as a 32-bit value cannot be shifted by 32: high 1 and low 5 give 4294967301.
    const quint64 index = (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return QByteArray::number(quint64(info.dwVolumeSerialNumber)) + ':' + QByteArray::number(index);
#else
    struct stat status
    {
    };
    // Follows a symbolic link to its target; any failure, even a folder denied to us, reads as
    // none.
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        return std::nullopt;
    }
    // The colon keeps 1 and 23 ("1:23") apart from 12 and 3 ("12:3").
    return QByteArray::number(quint64(status.st_dev)) + ':' + QByteArray::number(quint64(status.st_ino));
#endif
}
