#pragma once

#include <QString>

// Moves the list of the file `databaseFile` to the empty list on the server that `serverFile` names, once: the first
// sync of the two (sync/SyncCore.h), every task going up with its name, stamp and status byte for byte; the server
// gives the ids. Link.dll keeps its tasks, and from then on is synced with the server. Refuses, changing nothing,
// when the server's list already holds a task, a name holds a NUL, or Link.dll was synced with that server before.
// Returns the number of tasks moved; throws TStoreError with the reason.
qint64 MoveToServer(const QString &databaseFile, const QString &serverFile);
