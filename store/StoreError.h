#pragma once

#include <QString>

#include <stdexcept>

// Every failure of the task store: the engine's own message, or one of ours in the same words.
class TStoreError : public std::runtime_error
{
public:
    explicit TStoreError(const QString &message)
        : std::runtime_error(message.toStdString())
    { }
};

// A failure told in the program's own words, shown as it stands; any other failure is shown after a line of ours.
class TOwnMessage : public TStoreError
{
public:
    using TStoreError::TStoreError;
};
