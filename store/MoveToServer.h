#pragma once

#include <QString>

// Moves the list of the file `databaseFile` to the server that `serverFile` names, once: every task with its id,
// name, stamp and status as the file holds them, in one transaction, and the server's next id past both the highest
// id and the file's own counter. The file is only read. Refuses as a whole, changing nothing, when the server's list
// already holds a task. Returns the number of tasks moved; throws TStoreError with the reason.
qint64 MoveToServer(const QString &databaseFile, const QString &serverFile);
