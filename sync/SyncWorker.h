#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QThread;

// Keeps the folder's "Link.dll" and the server named in its "Link.server" in step, on a thread of its own with
// connections of its own: the window never waits on the network. The worker writes pulled changes into
// "Link.dll" as any other program would, so the window learns of them through the file; it finds the window's
// changes in the file too. Only one worker syncs a given "Link.dll" at a time: another one (a second window, or
// `tiskel --sync`) stays idle and takes over when the first one ends.
class TSyncWorker : public QObject
{
    Q_OBJECT

public:
    // `folder` holds "Link.dll" and "Link.server".
    explicit TSyncWorker(const QString &folder, QObject *parent = nullptr);
    ~TSyncWorker() override;  // ends the thread without waiting on the network
    TSyncWorker(const TSyncWorker &) = delete;
    TSyncWorker &operator=(const TSyncWorker &) = delete;

    void Start();
    // Asks for a pass at once (the window has just written the file); passes also run on their own.
    void Nudge();

signals:
    // What the caption should tell of the sync, in the program's words; empty when all is plain (online, nothing
    // waiting).
    void StateChanged(const QString &state);
    // A change of this machine lost to another's, or a change of another machine kept over this one's delete:
    // the message to show the user, and the text to put on the clipboard (this machine's own name), or empty.
    void ConflictFound(const QString &message, const QString &clipboardText);
};
