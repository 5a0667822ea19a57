#pragma once

#include "sync/PgLink.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct sqlite3;

// The columns of a task that travel: TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, TOTALPAGES, in that order.
using TTaskValues = std::array<TValue, 5>;

// A change of this machine that lost to another machine's, told to the user.
struct TSyncConflict
{
    QString Message;  // the task and both texts
    QString ClipboardText;  // this machine's own name, when a name was lost; empty otherwise
    qint64 Kept = 0;  // its number among the conflicts Link.dll keeps until they are told; 0: not kept
};

// One task as it went up to the server or came down from it: its values before (none: it was added) and after
// (none: it was deleted).
struct TTaskChange
{
    std::optional<TTaskValues> Before;
    std::optional<TTaskValues> After;
};

// The server's list is not the one this Link.dll was synced with, and holds tasks: nothing is merged unless asked.
struct TAnotherListError : TSyncError
{
    using TSyncError::TSyncError;
};

// What one pass sent, received and found.
struct TSyncReport
{
    // How many of the tasks sent, and of those received, are named one by one; the rest are counted.
    static constexpr int ListedTasks = 30;

    int SentAdded = 0;
    int SentChanged = 0;
    int SentDeleted = 0;
    int ReceivedAdded = 0;
    int ReceivedChanged = 0;
    int ReceivedDeleted = 0;
    qint64 RowsPulled = 0;  // revision rows read from the server
    bool FullResync = false;  // the server was new to the list, reset or restored from an older backup
    QList<TSyncConflict> Conflicts;
    QStringList Refused;  // changes the server refused, in the program's words (they stay waiting), each once
    QSet<QByteArray> RefusedTasks;  // the identities of the tasks whose change the server refused
    QList<TTaskChange> SentTasks;  // the first ListedTasks tasks sent, in the order they went
    QList<TTaskChange> ReceivedTasks;  // the first ListedTasks tasks received
    void NoteSent(TTaskChange change);
    void NoteReceived(TTaskChange change);
    void NoteRefused(const QByteArray &task, const QString &message);
    void Add(const TSyncReport &other);
    int Sent() const { return SentAdded + SentChanged + SentDeleted; }
    int Received() const { return ReceivedAdded + ReceivedChanged + ReceivedDeleted; }
};

// Link.dll's list beside the server's: how many tasks each holds, and whether they hold the same values.
struct TListComparison
{
    // How many of the tasks only one side holds are named one by one.
    static constexpr int ListedTasks = 20;
    qint64 LocalTasks = 0;
    qint64 ServerTasks = 0;
    bool Same = false;
    // When they differ: the tasks one side holds and the other does not (a task changed on one side is in both
    // lists, once with each side's values), the first ListedTasks of each, and how many in all.
    QList<TTaskValues> OnlyLocal;
    QList<TTaskValues> OnlyServer;
    qint64 OnlyLocalCount = 0;
    qint64 OnlyServerCount = 0;
};

// Waits between attempts to reach the server: 0.5 s after the first failure, doubling to at most 8 s, back to the
// start after a success.
class TBackoff
{
public:
    static constexpr std::chrono::milliseconds First { 500 };
    static constexpr std::chrono::milliseconds Cap { 8000 };
    std::chrono::milliseconds Failed();  // the wait before the next attempt
    void Succeeded() { m_next = First; }

private:
    std::chrono::milliseconds m_next = First;
};

// The sync of one "Link.dll" with the server one "Link.server" names: the side tables in both, one pass at a time.
//
// Link.dll keeps TABLES as it is and adds tiskel_sync_task (for each task, its identity and the values both sides
// last agreed on), tiskel_sync_state (the cursor, the server list's identity, this machine's identity and the file
// it belongs to) and tiskel_sync_gone (the identity, id and last agreed values of each task whose delete both sides
// agreed on, so that a server put back from an older backup does not bring it back). A local change is whatever
// differs between TABLES and the agreed values, so a change made by any program is found; a pass looks for it among
// the tasks the file's log of changed tasks names since the last pass, and in the whole list when the log cannot
// tell.
//
// The machine's identity belongs to the file: a copy of Link.dll (a new laptop, a backup put back beside it) is
// another machine, and links as a first link does, matching its tasks against the server's. So does a file whose
// agreed values were lost (the side table dropped or emptied).
//
// The server keeps TABLES as it is and adds tiskel_hub (the list's identity), tiskel_rev (for each task its
// identity, its server id, the revision of its last change in commit order, and a tombstone once deleted) with its
// sequence tiskel_rev_seq, and the triggers on TABLES that keep them, psql's changes included.
class TSyncSession
{
public:
    TSyncSession(QString databaseFile, QString serverFile);
    ~TSyncSession();
    TSyncSession(const TSyncSession &) = delete;
    TSyncSession &operator=(const TSyncSession &) = delete;

    // How long one step on the network may take.
    static constexpr std::chrono::milliseconds StepLimit { 5000 };

    // Opens "Link.dll" (creating it, with an empty task table, when `create`) and its side tables. Refuses a file
    // that is not a Tiskel list. Throws TSyncError.
    void OpenLocal(bool create = false);
    void CloseLocal();
    // Gives the list built for a new machine the log of changed tasks that a window follows.
    void AddChangeLogToBuiltList();
    // A file no one else opens yet (a list being built beside Link.dll, which a failure removes): `on` writes it
    // without a journal and without waiting for the disk at each write; off again, it is made durable whole.
    void WriteAsScratch(bool on);
    bool LocalOpen() const { return m_db != nullptr; }
    // True when the file open is no longer the one at the path (another moved over it, or it was removed).
    bool LocalReplaced() const;
    // PRAGMA data_version of the sync's own connection: moves when another program changed the file.
    qint64 LocalVersion();
    // How many local changes wait to reach the server.
    int Waiting();

    // Connects, makes sure the server's side tables and triggers are in place, and listens for changes. Needs no
    // open Link.dll, and writes nothing to it.
    void Connect(TClock::time_point deadline);
    void Disconnect() { m_link.Close(); }
    // The server list's identity as this Link.dll last saw it; empty before the first pass.
    QByteArray KnownHub() { return State("hub"); }
    QByteArray ServerHub();
    bool Connected() const { return m_link.IsOpen(); }
    TPgLink &Link() { return m_link; }
    QString ServerName() const;

    // The number of tasks in the server's list.
    qint64 ServerTasks();
    // True when Link.dll holds nothing but the first task a window's first start made, untouched, and was never
    // synced.
    bool HoldsOnlyUntouchedFirstTask();
    // A first start in a folder linked to a server whose list holds tasks: the server's list is built beside Link.dll
    // (its ids and order kept, without holding Link.dll's write lock while its rows come) and put in Link.dll's
    // place, as long as Link.dll still holds nothing but its untouched first task. True when it was: Link.dll is
    // closed then, to be opened anew. False, changing nothing, otherwise. Throws TSyncError when the server stops
    // answering, or `stop` is set, midway.
    bool TakeServerListForFirstStart(const std::atomic<bool> *stop);
    // Pulls what changed on the server since the last pass, merges it into Link.dll, and pushes each local change
    // as a checked write. Throws TSyncError (offline) when the server stops answering midway: what was done stays
    // done, and the next pass goes on from there.
    // `localChanged` false: nothing in Link.dll moved since the last pass, which left nothing waiting (the pass was
    // started by the server's notice): the push runs only when the pull brought something in.
    TSyncReport Pass(bool localChanged = true);

    // The conflicts Link.dll keeps until the user has been told them, oldest first, after the one numbered `after`.
    // A pull keeps each one in the same transaction as the merge that found it, so that none is lost when the
    // program ends before the user comes back to it.
    QList<TSyncConflict> KeptConflicts(qint64 after = 0);
    // The user has been told these: Link.dll keeps them no longer.
    void ConflictsTold(const QList<qint64> &kept);

    // Compares Link.dll's list with the server's, value for value, leaving out the tasks `leaveOut` names (their
    // identities: changes the server refused, which were told). Cheap while both hold the same list: a count and a
    // digest on each side; the tasks that differ are read only when they do.
    TListComparison Compare(const QSet<QByteArray> &leaveOut = {});

    // A deliberate merge: a server list of another identity that holds tasks is merged with this Link.dll's, both
    // ways. Without it such a list is refused (TAnotherListError), and neither side changes.
    bool MergeAnotherList = false;

    // Test seam: when set, a pushed write is carried out by the server but its answer is treated as lost.
    bool LoseNextAnswer = false;
    // Test seam: called on the pass's thread once the push has read this machine's changes, before it sends them.
    static inline std::function<void()> ChangesRead;
    // How many revisions the pull reads, and merges in one write of Link.dll, at a time: a page comes well within a
    // step's limit through a slow link, and its write leaves Link.dll to the window's commands within a few tens of
    // milliseconds. A test seam as well (a small page pages a small list).
    static inline int PullPageRows = 2000;
    // Test seam: called on the pass's thread each time the pull has committed a page, with how many pages it has.
    static inline std::function<void(int)> PageMerged;
    // Test seam: how many times the whole list was read to find this machine's changes (the log of changed tasks
    // could not tell them).
    static inline std::atomic<int> WholeReads = 0;

private:
    struct TLocalTask;
    // This machine's changes since the sync last accounted for them, as the log of changed tasks tells them.
    struct TLocalScope
    {
        bool whole = true;  // the log cannot tell: every task is compared
        qint64 newest = 0;  // the log's newest entry as the scope was read: the mark once these are accounted for
        qint64 schema = 0;  // the file's schema version then (the log dropped or made anew moves it)
        std::vector<qint64> ids;  // when not whole: the tasks the log names after the mark, and those left unsettled
    };
    TLocalScope ReadLocalScope();
    void MarkChangesSeen(const TLocalScope &scope);
    void ForgetChangesSeen();
    // The ids of the scope, and every task the agreed values mark as waiting, when the log can tell; none: every
    // task. Counted as a whole read when none.
    std::optional<std::vector<qint64>> ScopeIds(const TLocalScope &scope);
    int WaitingInWholeList();
    TSyncReport Pull(bool &matching);
    void Push(TSyncReport &report);
    void EnsureServer();
    bool ListOwner();
    void PutIdentityBack(const QByteArray &identity);
    void TakeFileIdentity(bool hadAgreed);
    // `shared`: the tasks a copy of another machine's file holds, which the original may have sent, and changed, since
    // the copy was made (kept with pending = 2).
    void GiveIdentities(bool shared = false);
    void LinkTasksBroughtBack();
    void Relink();
    bool AgreedValuesLost();
    QByteArray TaskIdentity(qint64 localId, const QByteArray &stamp);
    void BumpGeneration();
    QByteArray State(const char *key);
    void SetState(const char *key, const QByteArray &value);
    void Local(const char *sql);
    // The log of changed tasks added to a list of tasks that has none, inside the caller's write.
    void AddChangeLog();
    TClock::time_point Deadline() const { return TClock::now() + StepLimit; }

    QString m_databaseFile;
    QString m_serverFile;
    sqlite3 *m_db = nullptr;
    TPgLink m_link;
    QByteArray m_machine;
    std::optional<QByteArray> m_openFile;  // the identity of the file open, as it was opened
    std::vector<QByteArray> m_recheck;  // tasks whose checked write found no row: pulled again at the next pass
    // The local changes of the pass under way (read before its pull), and the ids of the changes the last push found
    // that may still wait (refused, or settled by a pull since): looked at again at the next pass.
    std::optional<TLocalScope> m_scope;
    std::vector<qint64> m_unsettled;
    // The whole list was compared once since the file was opened: changes the program found before it last ended and
    // could not send (a refusal) are found again, whatever the log tells.
    bool m_wholeCompared = false;
    // When the pull last counted the server's tasks and revisions (a check against a revision table emptied
    // meanwhile); none since the connection was made.
    TClock::time_point m_lastCounted {};
    static constexpr std::chrono::seconds CountsSpacing { 30 };
    // The server's triggers draw the revisions of new tasks once for each inserting statement (as this version makes
    // them), so that a batch insert costs the same for each row however many it holds: new tasks go up in larger
    // batches. Known from the last check of the server's side (EnsureServer).
    bool m_addsPerStatement = false;
    bool m_machineTold = false;  // the connection knows this machine's identity (for the deletes it makes)
};

class QLockFile;
// The lock that lets one worker alone sync a Link.dll ("Link.dll.sync.lock" beside it); none when another process
// holds it.
std::unique_ptr<QLockFile> TakeSyncLock(const QString &databaseFile);

// The message telling a lost rename: the task, the name that won, and this machine's own name.
QString RenameLostMessage(const QByteArray &was, const QByteArray &kept, const QByteArray &own);
// The message telling a delete that did not happen, as another machine changed the task meanwhile.
QString DeleteLostMessage(const QByteArray &name);
// The message telling a task deleted here that a server put back from an older backup holds again, and that is not
// deleted again (it holds other values than when deleted): the name it holds now, and the name it had.
QString DeleteNotRepeatedMessage(const QByteArray &name, const QByteArray &deleted);
// The refusals of a server list whose side tables lost rows or hold a revision its sequence never handed out.
QString HubMissingMessage();
QString RevisionsMissingMessage();
QString RevisionAboveSequenceMessage(qint64 revision, qint64 sequence);
// The refusal of a server list of another identity that holds `tasks` tasks.
QString AnotherListMessage(qint64 tasks);
