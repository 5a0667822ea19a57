// Link.dll's list beside the server's, value for value: a count and a digest on each side, computed over the same
// bytes in the same order, so that two lists that agree cost one query and one read of Link.dll to tell so.
#include "sync/SyncCore.h"
#include "sync/SyncInternals.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cstring>
#include <string_view>

using namespace SyncInternals;

namespace {

// One task's values as one run of bytes: each value "-" when NULL, else its length in bytes, ":" and its bytes;
// "|" after each. The server builds the very same text (ServerKey).
QByteArray TaskKey(const TTaskValues &values)
{
    QByteArray key;
    for (const TValue &value : values) {
        if (value) {
            key += QByteArray::number(value->size()) + ':' + *value;
        } else {
            key += '-';
        }
        key += '|';
    }
    return key;
}

#define TISKEL_SERVER_FIELD(column)                                                                                    \
    "CASE WHEN t." column " IS NULL THEN '-' ELSE octet_length(t." column "::text) || ':' || t." column "::text END "  \
    "|| '|'"

const char ServerKey[]
    = TISKEL_SERVER_FIELD("tablename") " || " TISKEL_SERVER_FIELD("pclass") " || " TISKEL_SERVER_FIELD(
        "imageindex") " || " TISKEL_SERVER_FIELD("langindex") " || " TISKEL_SERVER_FIELD("totalpages");

#undef TISKEL_SERVER_FIELD

// The server's tasks but those left out (their identities in $1).
const char ServerTasksLeftOut[] = " FROM tables t WHERE NOT EXISTS (SELECT 1 FROM tiskel_rev r WHERE r.id = t.id "
                                  "AND NOT r.deleted AND r.uid::text = ANY ($1::text[]))";

// Byte order, as the server's collation "C" sorts text.
bool ByteLess(const QByteArray &a, const QByteArray &b)
{
    return std::string_view(a.constData(), size_t(a.size())) < std::string_view(b.constData(), size_t(b.size()));
}

QByteArray Digest(const std::vector<std::pair<QByteArray, TTaskValues>> &sorted)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    for (const auto &[key, values] : sorted) {
        hash.addData(key);
    }
    return hash.result().toHex();
}

QByteArray IdentityList(const QSet<QByteArray> &identities)
{
    QByteArray list = "{";
    for (const QByteArray &identity : identities) {
        if (list.size() > 1) {
            list += ',';
        }
        list += '"' + identity + '"';  // identities are UUIDs: no quote or backslash in them
    }
    return list + '}';
}

std::vector<std::pair<QByteArray, TTaskValues>> Sorted(std::vector<std::pair<QByteArray, TTaskValues>> tasks)
{
    std::sort(tasks.begin(), tasks.end(), [](const auto &a, const auto &b) { return ByteLess(a.first, b.first); });
    return tasks;
}

}  // namespace

TListComparison TSyncSession::Compare(const QSet<QByteArray> &leaveOut)
{
    if (!m_db) {
        OpenLocal();
    }
    std::vector<std::pair<QByteArray, TTaskValues>> local;
    {
        TStatement read(m_db,
                        "SELECT t.TABLENAME, t.pCLASS, t.IMAGEINDEX, t.LANGINDEX, t.TOTALPAGES, s.uid FROM TABLES t "
                        "LEFT JOIN tiskel_sync_task s ON s.local_id = t.id",
                        m_databaseFile);
        while (read.Step()) {
            const TValue uid = read.Value(5);
            if (uid && leaveOut.contains(*uid)) {
                continue;
            }
            TTaskValues values = read.Values(0);
            QByteArray key = TaskKey(values);
            local.emplace_back(std::move(key), std::move(values));
        }
    }
    local = Sorted(std::move(local));
    const QByteArray identities = IdentityList(leaveOut);

    TListComparison comparison;
    comparison.LocalTasks = qint64(local.size());
    const TPgResult summary = m_link.Exec(
        QByteArray("SELECT count(*), md5(coalesce(string_agg(k, '' ORDER BY k COLLATE \"C\"), '')) FROM (SELECT ")
            + ServerKey + " AS k" + ServerTasksLeftOut + ") AS keys",
        { identities }, Deadline());
    comparison.ServerTasks = summary.Number(0, 0);
    comparison.Same = comparison.ServerTasks == comparison.LocalTasks && summary.Text(0, 1) == Digest(local);
    if (comparison.Same) {
        return comparison;
    }

    // They differ: the server's tasks read, and both sorted lists walked side by side.
    const TPgResult rows = m_link.Exec(QByteArray("SELECT t.tablename::text, t.pclass::text, t.imageindex::text, "
                                                  "t.langindex::text, t.totalpages::text")
                                           + ServerTasksLeftOut,
                                       { identities }, Deadline());
    std::vector<std::pair<QByteArray, TTaskValues>> server;
    server.reserve(size_t(rows.Rows()));
    for (int row = 0; row < rows.Rows(); ++row) {
        TTaskValues values;
        for (int i = 0; i < 5; ++i) {
            values[size_t(i)] = rows.Value(row, i);
        }
        QByteArray key = TaskKey(values);
        server.emplace_back(std::move(key), std::move(values));
    }
    server = Sorted(std::move(server));
    const auto onlyLocal = [&](const TTaskValues &values) {
        if (comparison.OnlyLocal.size() < TListComparison::ListedTasks) {
            comparison.OnlyLocal << values;
        }
        ++comparison.OnlyLocalCount;
    };
    const auto onlyServer = [&](const TTaskValues &values) {
        if (comparison.OnlyServer.size() < TListComparison::ListedTasks) {
            comparison.OnlyServer << values;
        }
        ++comparison.OnlyServerCount;
    };
    size_t l = 0;
    size_t s = 0;
    while (l < local.size() || s < server.size()) {
        if (s == server.size() || (l < local.size() && ByteLess(local[l].first, server[s].first))) {
            onlyLocal(local[l++].second);
        } else if (l == local.size() || ByteLess(server[s].first, local[l].first)) {
            onlyServer(server[s++].second);
        } else {
            ++l;
            ++s;
        }
    }
    return comparison;
}
