#pragma once

#include <QSqlDatabase>
#include <QString>

#include <vector>

class TForm1;

namespace Bench {

// How the seeded tasks' statuses are spread.
enum class TStatuses
{
    Mixed,  // every third task finished
    AllOpen,
};

// Writes a "Link.dll" into `folder` holding the task table and `count` tasks, in one transaction. The names have
// a typical length (10 to 30 characters); the stamps are 12 digits, as the program writes them.
void Seed(const QString &folder, int count, TStatuses statuses);

// A folder seeded once per process with `count` tasks; 0 gives the table with no rows.
QString SeededFolder(int count, TStatuses statuses = TStatuses::Mixed);

// The program as started in `folder`: the data module, then the main window, shown and active. It stays until
// another folder is entered or Leave() is called.
TForm1 &Enter(const QString &folder);
void Leave();

// Lets the program do what it left for the event loop: delayed layout, painting.
void Settle();

// A connection of its own to a folder's "Link.dll", as another program would open it.
class TPlainConnection
{
public:
    explicit TPlainConnection(const QString &folder);
    ~TPlainConnection();
    TPlainConnection(const TPlainConnection &) = delete;
    TPlainConnection &operator=(const TPlainConnection &) = delete;

    QSqlDatabase &Db() { return m_db; }
    void Exec(const QString &sql);

private:
    QString m_name;
    QSqlDatabase m_db;
};

// The baseline every command is compared with: `sql` run as a forward-only query, all six columns of every row
// read as text into `values`.
void PlainRead(QSqlDatabase &db, const QString &sql, std::vector<QString> &values);

// The process's resident set, in bytes.
long long ResidentBytes();

}  // namespace Bench
