#pragma once

#include "store/TaskJournal.h"

#include <QString>
#include <QVariant>

// What one command took away, for Ctrl+Z to bring back: the tasks a delete or a clear removed, or the name a
// rename replaced.
struct TUndoStep
{
    TSavedRows removed;
    qint64 renamedId = -1;  // a rename's task, or -1
    QVariant previousName;
    QVariant storedName;
};

// The commands Ctrl+Z can go back through.
constexpr size_t UndoDepth = 100;
