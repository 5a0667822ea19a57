#pragma once

#include <QString>

#include <vector>

class TForm1;
struct sqlite3;

namespace Bench {

// How the seeded tasks' statuses are spread.
enum class TStatuses
{
    Mixed,  // every third task finished
    AllOpen,
};

// Writes a "Link.dll" into `folder` holding the task table and `count` tasks, in one transaction, and the log of
// changed tasks that the program adds to a file it has written to. The names have a typical length (10 to 30
// characters), or with `nameLength` every name has that many characters (at least 8); the stamps are 12 digits, as
// the program writes them.
void Seed(const QString &folder, int count, TStatuses statuses, int nameLength = 0);

// A folder seeded once per process with `count` tasks; 0 gives the table with no rows.
QString SeededFolder(int count, TStatuses statuses = TStatuses::Mixed);

// The benchmark server: libpq's settings without a database ("host=/tmp/... user=postgres"), from
// TISKEL_BENCH_SERVER, which tools/run-bench.sh sets for the private server it starts. Empty without one.
QString BenchServer();

// Runs `statements` one after another on the benchmark server's database `database`; throws on the first failure.
void ServerExec(const QString &database, const QStringList &statements);

// Writes into `folder` a "Link.server" naming the database `database` on the benchmark server, made anew with the
// task table as a move to the server makes it and the same `count` tasks as Seed() writes into a file, every third
// finished.
void SeedServer(const QString &folder, const QString &database, int count);

// The program as started in `folder`: the data module, then the main window, shown and active. It stays until
// another folder is entered or Leave() is called.
TForm1 &Enter(const QString &folder);
void Leave();

// Lets the program do what it left for the event loop: delayed layout, painting.
void Settle();

// Every value of a result, copied out as UTF-16 one after another; ends[i] is where value i ends.
struct TRawValues
{
    std::vector<char16_t> text;
    std::vector<size_t> ends;
};

// The floor every command is compared with: a connection of its own to a folder's "Link.dll" through SQLite's own
// interface (no Qt in between), opened as the program's engine opens it, that reads a statement's rows and copies
// every column of every row out as UTF-16.
class TRawConnection
{
public:
    explicit TRawConnection(const QString &folder);
    ~TRawConnection();
    TRawConnection(const TRawConnection &) = delete;
    TRawConnection &operator=(const TRawConnection &) = delete;

    // Returns the number of rows read.
    size_t Read(const QString &sql, TRawValues &values);
    // Steps through the rows, fetching every value as the file holds it (UTF-8) without copying or converting it;
    // returns the bytes fetched.
    size_t Fetch(const QString &sql);

private:
    sqlite3 *m_db = nullptr;
};

// The process's resident set, and the most it has been, in bytes.
long long ResidentBytes();
long long PeakResidentBytes();

}  // namespace Bench
