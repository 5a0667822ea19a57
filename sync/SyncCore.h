#pragma once

#include "sync/PgLink.h"

#include <QString>
#include <QStringList>

#include <array>
#include <chrono>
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
};

// What one pass sent, received and found.
struct TSyncReport
{
    int SentAdded = 0;
    int SentChanged = 0;
    int SentDeleted = 0;
    int ReceivedAdded = 0;
    int ReceivedChanged = 0;
    int ReceivedDeleted = 0;
    qint64 RowsPulled = 0;  // revision rows read from the server
    bool FullResync = false;  // the server was new to the list, reset or restored from an older backup
    QList<TSyncConflict> Conflicts;
    QStringList Refused;  // changes the server refused, in the program's words (they stay waiting)
    void Add(const TSyncReport &other);
    int Sent() const { return SentAdded + SentChanged + SentDeleted; }
    int Received() const { return ReceivedAdded + ReceivedChanged + ReceivedDeleted; }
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
// last agreed on) and tiskel_sync_state (the cursor, the server list's identity, this machine's identity and the
// file it belongs to). A local change is whatever differs between TABLES and the agreed values, so a change made by
// any program is found.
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
    // Pulls what changed on the server since the last pass, merges it into Link.dll, and pushes each local change
    // as a checked write. Throws TSyncError (offline) when the server stops answering midway: what was done stays
    // done, and the next pass goes on from there.
    TSyncReport Pass();

    // Test seam: when set, a pushed write is carried out by the server but its answer is treated as lost.
    bool LoseNextAnswer = false;

private:
    struct TLocalTask;
    TSyncReport Pull(bool &matching);
    void Push(TSyncReport &report);
    void EnsureServer();
    void TakeFileIdentity(bool hadAgreed);
    void GiveIdentities();
    void Relink();
    bool AgreedValuesLost();
    QByteArray TaskIdentity(qint64 localId);
    void BumpGeneration();
    QByteArray State(const char *key);
    void SetState(const char *key, const QByteArray &value);
    void Local(const char *sql);
    TClock::time_point Deadline() const { return TClock::now() + StepLimit; }

    QString m_databaseFile;
    QString m_serverFile;
    sqlite3 *m_db = nullptr;
    TPgLink m_link;
    QByteArray m_machine;
    std::optional<QByteArray> m_openFile;  // the identity of the file open, as it was opened
    std::vector<QByteArray> m_recheck;  // tasks whose checked write found no row: pulled again at the next pass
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
