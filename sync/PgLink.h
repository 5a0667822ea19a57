#pragma once

#include "store/ServerAddress.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

struct pg_conn;
struct pg_result;

// A value of a task's column as both sides hold it: the bytes of its text in UTF-8, or NULL.
using TValue = std::optional<QByteArray>;

using TClock = std::chrono::steady_clock;

// Why a sync step failed. `offline` says the server could not be reached or stopped answering: the connection is
// gone and the worker tries again later. Otherwise the server answered with a refusal that trying again soon will
// not cure by itself (missing rights, a database in another encoding, a value the server cannot hold).
struct TSyncError : std::runtime_error
{
    TSyncError(const QString &message, bool offline, QByteArray sqlState = {})
        : std::runtime_error(message.toStdString())
        , Message(message)
        , Offline(offline)
        , SqlState(std::move(sqlState))
    { }
    QString Message;
    bool Offline;
    QByteArray SqlState;
};

// One answer of the server, its rows read as text.
class TPgResult
{
public:
    explicit TPgResult(pg_result *result = nullptr);
    int Rows() const;
    TValue Value(int row, int column) const;
    QByteArray Text(int row, int column) const;  // empty for NULL
    qint64 Number(int row, int column) const;
    bool Flag(int row, int column) const;  // a boolean column: "t"

private:
    std::shared_ptr<pg_result> m_result;
};

// A connection of the sync's own to the server, driven without ever blocking: every step (connecting, each
// statement) waits on the socket with a deadline of our own, since a stopped server still acknowledges TCP and no
// timeout of the server's or the kernel's would end the wait.
class TPgLink
{
public:
    TPgLink() = default;
    ~TPgLink();
    TPgLink(const TPgLink &) = delete;
    TPgLink &operator=(const TPgLink &) = delete;

    // Connects to the server `address` names, within `deadline`. Resolves the host name on the calling thread.
    void Connect(const TServerAddress &address, TClock::time_point deadline);
    void Close();
    bool IsOpen() const { return m_conn != nullptr; }

    // Runs one statement with its values bound apart from its text ($1, $2, ...), within `deadline`.
    TPgResult Exec(const QByteArray &sql, const std::vector<TValue> &params, TClock::time_point deadline);
    TPgResult Exec(const QByteArray &sql, TClock::time_point deadline) { return Exec(sql, {}, deadline); }

    // Waits up to `wait` for the server to send something; returns how many notifications of other sessions came
    // (reading them off the connection). Throws TSyncError (offline) when the connection is lost.
    int WaitForNotices(std::chrono::milliseconds wait);
    // Notifications of other sessions read along with the last answers, taken.
    int TakeNotices();

    // What the user knows the server by.
    QString Describe() const { return m_describe; }
    // Once connected to a server across the network without checking its identity (a weak sslmode): a warning to
    // tell the user; empty otherwise.
    QString IdentityWarning() const { return m_identityWarning; }

    // Every wait on the server ends, as a connection lost, within a few milliseconds of `flag` becoming true (the
    // worker asked to stop); none by default.
    void AbandonWhen(const std::atomic<bool> *flag) { m_abandon = flag; }

private:
    [[noreturn]] void Lost(const QString &why);
    int ReadNotices();

    pg_conn *m_conn = nullptr;
    int m_ownPid = 0;
    int m_notices = 0;
    QString m_describe;
    QString m_identityWarning;
    const std::atomic<bool> *m_abandon = nullptr;
};

// Waits until `socket` can be read (or written), up to `deadline`; false when the deadline passed first, or when
// `abandon` (if given) became true meanwhile.
bool WaitOnSocket(int socket, bool forWriting, TClock::time_point deadline, const std::atomic<bool> *abandon = nullptr);

// The program's words for a failure to connect, the server's or libpq's own text after them. `known` tells whether
// the words name a refusal of the program's table (a password, a certificate, pg_hba.conf, a missing database or
// user, missing rights), which trying again will not cure; otherwise the words say the server could not be reached.
QString ConnectionFailure(const QString &server, const QString &libpqText, const QByteArray &sqlState = {},
                          bool *known = nullptr);
