#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <memory>

// Where the sync stands, for the window's sync button: what its look, its tooltip and its box tell.
struct TSyncStatus
{
    enum TKind
    {
        InStep,  // online, nothing waiting
        Sending,  // online, this machine's changes on their way
        Offline,  // the server cannot be reached: changes wait and go up once it can
        NeedsUser,  // the server refuses the list or a change: the user must act (a password, rights, a name)
    };
    TKind kind = Offline;
    int waiting = 0;  // this machine's changes not on the server yet
    QString reason;  // offline or refused: why, in the program's words and then the server's; else empty
    QDateTime lastAgreed;  // when a pass last ended with nothing of this machine's waiting; invalid: not yet

    bool operator==(const TSyncStatus &) const = default;
};
Q_DECLARE_METATYPE(TSyncStatus)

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
    // The user has been told the conflict ConflictFound numbered `kept`: Link.dll keeps it no longer.
    void ConflictTold(qint64 kept);

signals:
    // What the caption should tell of the sync, in the program's words; empty when all is plain (online, nothing
    // waiting).
    void StateChanged(const QString &state);
    // The same, in full, each time any of it changes.
    void StatusChanged(const TSyncStatus &status);
    // A change of this machine lost to another's, or a change of another machine kept over this one's delete:
    // the message to show the user, and the text to put on the clipboard (this machine's own name), or empty.
    // Link.dll keeps it (`kept`, its number) until ConflictTold(kept): one the program ended before telling comes again
    // at the next start.
    void ConflictFound(const QString &message, const QString &clipboardText, qint64 kept = 0);

public:
    // For tests: passes run, and revision rows read from the server, since Start().
    qint64 PassesRun() const;
    qint64 RowsPulled() const;
    // For tests: asks the thread to end and waits for it (the window never waits on the network: the destructor
    // waits a moment for the thread's local work only).
    void StopAndWait();

    // Joins the threads of workers that have ended; true when no worker's thread runs any more.
    static bool AllEnded();
    // The end of main: gives back `status`, or, while a worker's thread is still at a step it could not cut short
    // (e.g. a host name being resolved), ends the process with it at once, without destroying the static objects
    // that thread may still use. Link.dll is left as after any other sudden end.
    static int EndProcess(int status);

private:
    struct TShared;
    std::shared_ptr<TShared> m_shared;
};

// Builds the folder's "Link.dll" from the server its "Link.server" names, for a machine that has no Link.dll yet:
// true when the server's list holds tasks and Link.dll now holds them, with the server's ids and order. False,
// creating nothing, when Link.dll exists already, there is no Link.server, the server's list is empty, another
// worker holds the list, or the server cannot be reached (then `why` says why). Blocks up to about 10 s on a server
// that does not answer. (The window never calls it: its first start makes its first task, and its worker puts the
// server's list in that list's place, see TSyncSession::TakeServerListForFirstStart.)
bool BuildListFromServer(const QString &folder, QString *why = nullptr);

// The exit statuses of `tiskel --sync`.
namespace SyncOnceStatus {
inline constexpr int Same = 0;  // Link.dll and the server hold the same list afterwards
inline constexpr int Failed = 1;  // the server could not be reached or used, or a change the server refused waits
inline constexpr int NoServerFile = 2;  // no Link.server
inline constexpr int AnotherSync = 3;  // another worker syncs the same Link.dll
inline constexpr int ListsDiffer = 4;  // after the sync, Link.dll and the server still hold different lists
inline constexpr int AnotherList = 5;  // the server's list is not the one Link.dll was synced with; nothing changed
}  // namespace SyncOnceStatus

// `tiskel --sync`: syncs `databaseFile` with the server `serverFile` names once, then compares both lists value for
// value. Writes what it sent and received (each task and its change) and each conflict with both texts to `out`;
// each refusal once, the tasks that differ, and the reason of a failure to `err`. Every line is printable (see
// SyncReportText::Printable) and ends with a newline. Returns a SyncOnceStatus. Refuses while another worker syncs
// the same Link.dll, and (AnotherList, nothing changed on either side) a server list other than the one this
// Link.dll was synced with that holds tasks, unless `mergeAnotherList`: then both lists are merged into one.
int SyncOnce(const QString &databaseFile, const QString &serverFile, QString &out, QString &err,
             bool mergeAnotherList = false);
