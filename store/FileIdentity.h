#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Which file a path names: its device and its inode (on Windows, its volume and file index), as one text. It stays
// the same while programs write the file (SQLite's journal included) and when it is renamed within its file system;
// a copy, a file restored beside it or moved over it, is another. None when nothing is at the path.
std::optional<QByteArray> FileIdentityAt(const QString &path);
