#include "sync/SyncWorker.h"

#include "platform/Platform.h"
#include "sync/SyncCore.h"

#include <QDir>
#include <QLockFile>
#include <QMetaObject>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

using namespace std::chrono_literals;

namespace {

// How often the worker looks at Link.dll for another program's change, how soon after a pass a
// notification may cause the next (a flood of them costs one small query per interval), and how often it pulls
// without being told, in case a notification was missed.
constexpr auto Tick = 250ms;
constexpr auto PassSpacing = 200ms;
constexpr auto PullAnyway = 30s;
// How often at most the worker counts the changes that wait, for the caption.
constexpr auto CountSpacing = 1s;
// How long one wait on the server's socket lasts before the worker looks for a nudge or a stop.
constexpr auto Hearing = 20ms;
// How long a worker's end is waited for once it was asked to stop: the step it is at when it cannot be cut short
// (reading Link.dll, or a host name being resolved). Its waits on the server end at once.
constexpr auto EndingWait = 1s;

// The workers' threads the process started and has not joined. Never destroyed: a thread may still run as the
// process ends, past every static object of the program.
struct TWorkerThreads
{
    struct TEntry
    {
        quint64 id = 0;
        std::thread thread;
        bool done = false;  // its work is over; joining it waits for its last steps only
    };
    std::mutex mutex;
    std::condition_variable ended;
    std::list<TEntry> entries;
    quint64 lastId = 0;

    static TWorkerThreads &Instance()
    {
        static auto *threads = new TWorkerThreads;
        return *threads;
    }

    // Waits up to `deadline` for the thread `id` (with 0, every thread) to be done, and joins the threads that
    // are. True when none that was waited for still runs.
    bool JoinWhenDone(quint64 id, TClock::time_point deadline)
    {
        std::unique_lock lock(mutex);
        const auto isDone = [&] {
            for (const TEntry &each : entries) {
                if ((id == 0 || each.id == id) && !each.done) {
                    return false;
                }
            }
            return true;
        };
        bool allDone = true;
        if (deadline == TClock::time_point::max()) {
            ended.wait(lock, isDone);
        } else {
            allDone = ended.wait_until(lock, deadline, isDone);
        }
        for (auto each = entries.begin(); each != entries.end();) {
            if (each->done) {
                each->thread.join();
                each = entries.erase(each);
            } else {
                ++each;
            }
        }
        return allDone;
    }
};

// With 3 waiting and a reason, the count comes first, then a full stop and the reason; without a
// reason the count stands alone.
QString OfflineState(int waiting, const QString &why)
{
    QString state = QStringLiteral("离线：%1 项修改等待同步").arg(waiting);
    if (!why.isEmpty()) {
        state += QStringLiteral("。") + why;
    }
    return state;
}

// A refusal of the server's (a password, a certificate, missing rights): its words first, as the caption may show
// no more than its start, and the changes that wait after them.
QString RefusedState(int waiting, const QString &why)
{
    return waiting > 0 ? why + QStringLiteral("（%1 项修改等待同步）").arg(waiting) : why;
}

}  // namespace

struct TSyncWorker::TShared
{
    QString databaseFile;
    QString serverFile;
    std::mutex mutex;
    std::condition_variable woken;  // a stop or a nudge asked for
    quint64 thread = 0;  // the owner's: its thread's entry, once started
    TSyncWorker *owner = nullptr;  // none once the worker object is gone
    std::atomic<bool> stop { false };
    std::atomic<bool> nudge { false };
    std::atomic<qint64> passes { 0 };
    std::atomic<qint64> rowsPulled { 0 };
    QList<qint64> told;  // kept conflicts the user has been told, to be dropped from Link.dll (under `mutex`)
    std::optional<QString> shown;  // the thread's own

    // Runs `signal` (an emit of the owner's) on the owner's thread, while the owner lives.
    template <typename TSignal> void Post(TSignal signal)
    {
        std::lock_guard lock(mutex);
        if (owner) {
            TSyncWorker *to = owner;
            QMetaObject::invokeMethod(
                to, [to, signal] { signal(to); }, Qt::QueuedConnection);
        }
    }

    void Tell(const QString &state)
    {
        if (shown != state) {
            shown = state;
            Post([state](TSyncWorker *to) { emit to->StateChanged(state); });
        }
    }

    std::optional<TSyncStatus> shownStatus;  // the thread's own

    void TellStatus(const TSyncStatus &status)
    {
        if (shownStatus != status) {
            shownStatus = status;
            Post([status](TSyncWorker *to) { emit to->StatusChanged(status); });
        }
    }

    void Conflict(const TSyncConflict &conflict)
    {
        Post([conflict](TSyncWorker *to) {
            emit to->ConflictFound(conflict.Message, conflict.ClipboardText, conflict.Kept);
        });
    }

    // Sleeps up to `wait`, ending early when asked to stop or for a pass.
    void Sleep(std::chrono::milliseconds wait)
    {
        std::unique_lock lock(mutex);
        woken.wait_for(lock, wait, [this] { return stop || nudge; });
    }
    // Sleeps up to `wait`, ending early only when asked to stop: while no pass can run (another worker holds the
    // list, or Link.dll cannot be read), a nudge that stays set would otherwise end every sleep at once.
    void Rest(std::chrono::milliseconds wait)
    {
        std::unique_lock lock(mutex);
        woken.wait_for(lock, wait, [this] { return stop.load(); });
    }

    // Sets `flag` (stop or nudge) and wakes the thread from its sleep.
    void Wake(std::atomic<bool> &flag)
    {
        {
            // The flags are atomic, yet they are set under the mutex: otherwise one could change
            // between the sleeper's test and its wait, and the wake-up would be lost.
            std::lock_guard lock(mutex);
            flag = true;
        }
        woken.notify_all();
    }

    void Run();
    void DropToldConflicts(TSyncSession &session);
};

void TSyncWorker::TShared::Run()
{
    std::unique_ptr<QLockFile> lock;
    TSyncSession session(databaseFile, serverFile);
    TBackoff backoff;
    TClock::time_point nextAttempt = TClock::now();
    TClock::time_point lastPass {};
    TClock::time_point lastPull = TClock::now();
    bool wanted = true;
    qint64 version = -1;
    int waiting = 0;
    bool recount = false;
    TClock::time_point lastCount {};
    QString offlineWhy;
    QString refusedWhy;  // the server answered, and refused this machine (tried again all the same)
    QString trouble;  // a refusal that trying again soon will not cure
    TBackoff troubleBackoff;
    TClock::time_point retry = TClock::time_point::max();  // none
    QDateTime lastAgreed;  // the end of the last pass after which nothing of this machine's waited
    bool localChanged = true;  // Link.dll may hold a change no pass has looked for yet
    bool mayTakeServerList = true;  // the file open may be a first start's, to be replaced by the server's list
    qint64 lastKept = 0;  // the newest kept conflict handed to the window
    session.Link().AbandonWhen(&stop);

    while (!stop) {
        if (!lock) {
            lock = TakeSyncLock(databaseFile);
            if (!lock) {
                Tell({});
                Rest(1s);
                continue;
            }
        }
        // Link.dll replaced by another file (moved over it, put back from a backup) or removed: the sync follows
        // the path, as the window does, and nothing more is read from or written to the file that lost the name.
        if (session.LocalReplaced()) {
            session.CloseLocal();
        }
        if (!session.LocalOpen()) {
            try {
                session.OpenLocal();
                version = -1;
                mayTakeServerList = true;
                // What an earlier run found and could not tell before it ended.
                for (const TSyncConflict &conflict : session.KeptConflicts(lastKept)) {
                    Conflict(conflict);
                    lastKept = conflict.Kept;
                }
            } catch (const TSyncError &error) {
                Tell(error.Message);
                Rest(1s);
                continue;
            }
        }
        DropToldConflicts(session);
        try {
            const qint64 now = session.LocalVersion();
            if (now != version) {
                version = now;
                wanted = true;
                recount = true;
                localChanged = true;
            }
            // Counting the changes that wait may read the whole list (when the log of changed tasks cannot tell):
            // while the file keeps changing (a burst of the window's commands) it is done once a CountSpacing, and
            // once more after the last change.
            if (recount && TClock::now() - lastCount >= CountSpacing) {
                recount = false;
                lastCount = TClock::now();
                waiting = session.Waiting();
            }
        } catch (const TSyncError &error) {
            session.CloseLocal();
            Tell(error.Message);
            Rest(1s);
            continue;
        }
        if (nudge.exchange(false)) {
            wanted = true;
            localChanged = true;
        }
        if (!session.Connected() && TClock::now() >= nextAttempt) {
            try {
                session.Connect(TClock::now() + TSyncSession::StepLimit);
                backoff.Succeeded();
                offlineWhy.clear();
                refusedWhy.clear();
                trouble.clear();
                wanted = true;
                localChanged = true;
            } catch (const TSyncError &error) {
                nextAttempt = TClock::now() + backoff.Failed();
                offlineWhy = error.Message;
                refusedWhy = error.Offline ? QString() : error.Message;
            }
        }
        if (session.Connected() && TClock::now() - lastPull >= PullAnyway) {
            wanted = true;
        }
        if (TClock::now() >= retry) {
            retry = TClock::time_point::max();
            wanted = true;
            localChanged = true;
        }
        if (session.Connected() && wanted && TClock::now() - lastPass >= PassSpacing) {
            wanted = false;
            lastPass = TClock::now();
            lastPull = lastPass;
            try {
                // A first start's list: the server's, when it holds tasks, takes its place before anything is merged.
                if (mayTakeServerList) {
                    const bool taken = session.TakeServerListForFirstStart(&stop);
                    mayTakeServerList = false;
                    if (taken) {
                        wanted = true;
                        continue;
                    }
                }
                // The file's version as the pass begins: a write another program makes while the pass runs moves
                // it, and the next round sends that write at once.
                const qint64 before = session.LocalVersion();
                // A pass the server's notice started, with nothing here to send, reads nothing of the whole list.
                const bool pushing = localChanged || waiting > 0;
                const TSyncReport report = session.Pass(pushing);
                localChanged = false;
                ++passes;
                rowsPulled += report.RowsPulled;
                for (const TSyncConflict &conflict : session.KeptConflicts(lastKept)) {
                    Conflict(conflict);
                    lastKept = conflict.Kept;
                }
                trouble = report.Refused.isEmpty() ? QString() : report.Refused.front();
                troubleBackoff.Succeeded();
                // What went up comes back as the server's revisions: taken in at once, while they are few.
                wanted = report.Sent() > 0;
                version = before;
                if (pushing || report.RowsPulled > 0) {
                    waiting = session.Waiting();
                }
                if (waiting == 0) {
                    lastAgreed = QDateTime::currentDateTimeUtc();
                }
            } catch (const TSyncError &error) {
                if (error.Offline || !session.Connected()) {
                    session.Disconnect();
                    nextAttempt = TClock::now() + backoff.Failed();
                    offlineWhy = error.Message;
                    refusedWhy.clear();
                } else {
                    // Tried again later: a refusal may be cured meanwhile (rights granted, a lock released).
                    trouble = error.Message;
                    retry = TClock::now() + troubleBackoff.Failed();
                }
                try {
                    waiting = session.Waiting();
                } catch (const TSyncError &) { }
            }
        }
        TSyncStatus status;
        status.waiting = waiting;
        status.lastAgreed = lastAgreed;
        if (!session.Connected()) {
            Tell(refusedWhy.isEmpty() ? OfflineState(waiting, offlineWhy) : RefusedState(waiting, refusedWhy));
            status.kind = refusedWhy.isEmpty() ? TSyncStatus::Offline : TSyncStatus::NeedsUser;
            status.reason = refusedWhy.isEmpty() ? offlineWhy : refusedWhy;
        } else if (!trouble.isEmpty()) {
            Tell(RefusedState(waiting, trouble));
            status.kind = TSyncStatus::NeedsUser;
            status.reason = trouble;
        } else {
            // Plain, but for a server whose identity the connection does not check: said for as long as it lasts.
            Tell(session.Link().IdentityWarning());
            status.kind = waiting > 0 ? TSyncStatus::Sending : TSyncStatus::InStep;
        }
        TellStatus(status);
        if (session.Connected()) {
            try {
                // In short waits, so that a nudge (the window has just written the file) or a stop is heard at once.
                const auto until = TClock::now() + Tick;
                while (!stop && !nudge && TClock::now() < until) {
                    if (session.Link().WaitForNotices(Hearing) > 0) {
                        wanted = true;
                        break;
                    }
                }
            } catch (const TSyncError &error) {
                nextAttempt = TClock::now() + backoff.Failed();
                offlineWhy = error.Message;
                refusedWhy.clear();
            }
        } else {
            Sleep(Tick);
        }
    }
    if (lock && session.LocalOpen()) {
        DropToldConflicts(session);
    }
    lock.reset();
    session.Disconnect();
    session.CloseLocal();
}

void TSyncWorker::TShared::DropToldConflicts(TSyncSession &session)
{
    QList<qint64> now;
    {
        std::lock_guard guard(mutex);
        now.swap(told);
    }
    if (now.isEmpty()) {
        return;
    }
    try {
        session.ConflictsTold(now);
    } catch (const TSyncError &) {
        // Dropped at the next round: a conflict told twice is better than one lost.
        std::lock_guard guard(mutex);
        told = now + told;
    }
}

// Starts nothing: the thread begins with Start. owner is set without the mutex because no other
// thread exists yet.
TSyncWorker::TSyncWorker(const QString &folder, QObject *parent)
    : QObject(parent)
    , m_shared(std::make_shared<TShared>())
{
    const QDir dir(folder);
    m_shared->databaseFile = dir.filePath(QStringLiteral("Link.dll"));
    m_shared->serverFile = dir.filePath(QStringLiteral("Link.server"));
    m_shared->owner = this;
}

TSyncWorker::~TSyncWorker()
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->owner = nullptr;
    }
    m_shared->Wake(m_shared->stop);
    // Its waits on the server end at once; a step that cannot be cut short is waited for a moment only, and the
    // thread left to end by itself after it.
    if (m_shared->thread) {
        TWorkerThreads::Instance().JoinWhenDone(m_shared->thread, TClock::now() + EndingWait);
    }
}

void TSyncWorker::Start()
{
    if (m_shared->thread) {
        return;
    }
    TWorkerThreads &threads = TWorkerThreads::Instance();
    // The entry is in place before the thread can mark it done.
    std::lock_guard threadsLock(threads.mutex);
    TWorkerThreads::TEntry *entry = &threads.entries.emplace_back();
    entry->id = ++threads.lastId;
    m_shared->thread = entry->id;
    entry->thread = std::thread([shared = m_shared, entry] {
        // The window comes first whenever both want the processor: at its start (the worker loads the server's
        // client library meanwhile) and at every command.
        Platform::LowerThisThreadPriority();
        shared->Run();
        TWorkerThreads &threads = TWorkerThreads::Instance();
        std::lock_guard lock(threads.mutex);
        entry->done = true;
        threads.ended.notify_all();
    });
}

bool TSyncWorker::AllEnded()
{
    return TWorkerThreads::Instance().JoinWhenDone(0, TClock::now());
}

int TSyncWorker::EndProcess(int status)
{
    if (!AllEnded()) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

// Before Start the flag simply stays set until the thread first reads it.
void TSyncWorker::Nudge()
{
    m_shared->Wake(m_shared->nudge);
}

void TSyncWorker::ConflictTold(qint64 kept)
{
    if (kept <= 0) {
        return;
    }
    std::lock_guard guard(m_shared->mutex);
    m_shared->told.append(kept);
}

// Counts passes that returned; one that threw is left out, and so are its rows in RowsPulled.
qint64 TSyncWorker::PassesRun() const
{
    return m_shared->passes;
}

qint64 TSyncWorker::RowsPulled() const
{
    return m_shared->rowsPulled;
}

void TSyncWorker::StopAndWait()
{
    m_shared->Wake(m_shared->stop);
    if (m_shared->thread) {
        TWorkerThreads::Instance().JoinWhenDone(m_shared->thread, TClock::time_point::max());
    }
}
