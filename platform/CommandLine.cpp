// Stand-in for the platform's command line (ParamStr): the options answered without starting the window.
#include "platform/CommandLine.h"

#include "store/ClientFiles.h"
#include "store/DM.h"
#include "store/MoveToServer.h"
#include "sync/SyncWorker.h"

#include <QString>

#include <cstdio>
#include <cstring>

namespace CommandLine {

namespace {

// The adjacent pieces, TISKEL_PASSWORD_FILE among them, are joined into one literal at compile
// time, so that macro must expand to a string literal. The exit statuses told here for "--sync"
// come from SyncOnce by way of SyncCommand: a status changed there must be changed here too.
const char HelpText[] = "Usage: tiskel [--help | --version | --sync | --move-to-server | ARGUMENT...]\n"
                        "\n"
                        "Tiskel is a small to-do list in one window, with a Simplified Chinese interface.\n"
                        "\n"
                        "Its tasks are kept in the file Link.dll in the current working folder; a first\n"
                        "start in a folder creates it. Started from the desktop's menu, Tiskel works in\n"
                        "$XDG_DATA_HOME/tiskel (by default ~/.local/share/tiskel).\n"
                        "\n"
                        "Several windows on one list show each other's changes within a second. Ctrl+Z\n"
                        "undoes the last delete, clear or rename, up to 100 steps; F2 renames, Space\n"
                        "finishes or reopens the selected tasks.\n"
                        "\n"
                        "With a file Link.server in that folder, holding one line with a PostgreSQL\n"
                        "connection URI (postgresql://user@host/db?sslmode=verify-full) or service=NAME,\n"
                        "the list stays in Link.dll and works offline too; a sync in the background\n"
                        "carries the changes between it and that server, and so between every machine\n"
                        "that names it. A change that loses to another machine's is told, never dropped\n"
                        "silently. Passwords go in " TISKEL_PASSWORD_FILE " or the service file, never in\n"
                        "Link.server.\n"
                        "\n"
                        "  --help             show this help and exit\n"
                        "  --version          show the version and exit\n"
                        "  --sync             sync Link.dll with the server Link.server names once, print\n"
                        "                     each task sent and received and every conflict, compare\n"
                        "                     both lists, and exit: 0 when both hold the same list,\n"
                        "                     4 when they still differ (the tasks that differ are\n"
                        "                     printed), 5, changing nothing, when the server's list is\n"
                        "                     another one than this Link.dll was synced with and holds\n"
                        "                     tasks\n"
                        "  --sync --merge     the same, merging such another list and this one into one\n"
                        "  --move-to-server   copy every task of Link.dll to the empty list on the\n"
                        "                     server Link.server names (the first sync), and exit;\n"
                        "                     refused when the server's list holds a task\n"
                        "\n"
                        "Any other argument starts Tiskel with its window hidden.\n";

// Compares whole arguments, case included, at any position: "x --sync" holds "--sync", while
// "--sync=1" and "--SYNC" do not match it.
bool Has(int argc, const char *const *argv, const char *option)
{
    // Starts at 1 because argv[0] is by convention the program's name; with an argc of 0 or 1 the
    // loop never runs.
    for (int i = 1; i < argc; ++i) {
        if (argv[i] && std::strcmp(argv[i], option) == 0) {
            return true;
        }
    }
    return false;
}

// Returns an exit status, not a count: 0 when the whole text was handed over, 1 otherwise.
int Print(const char *text)
{
    const bool written = std::fputs(text, stdout) >= 0;
    // fputs may only fill the stream's buffer, so a failing write, to a full disk for instance,
    // may show only at the flush. After a failed fputs the flush is not tried.
    return written && std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

// A caller must test whether there is a value, not what it is: 0 is an answer too, and means the
// text was printed.
std::optional<int> AnswerInfoOption(int argc, const char *const *argv)
{
    // Looked for first, so "--version --help" prints the help.
    if (Has(argc, argv, "--help")) {
        return Print(HelpText);
    }
    if (Has(argc, argv, "--version")) {
        return Print("tiskel " TISKEL_VERSION "\n");
    }
    return std::nullopt;
}

bool AsksToMoveToServer(int argc, const char *const *argv)
{
    return Has(argc, argv, "--move-to-server");
}

// A std::exception from the move ends here as a message and status 1; an exception of another type
// passes on to the caller.
int MoveToServerCommand()
{
    try {
        const qint64 moved = MoveToServer(TDataModule5::DatabaseFile, TDataModule5::ServerFile);
        // Reached only once MoveToServer has returned, so a status of 1 from Print means that the
        // count could not be written, not that the move failed. The temporary UTF-8 bytes live
        // until Print returns.
        return Print(QStringLiteral("moved %1 tasks\n").arg(moved).toUtf8().constData());
    } catch (const std::exception &error) {
        std::fprintf(stderr, "tiskel: %s\n", error.what());
        return 1;
    }
}

bool AsksToSync(int argc, const char *const *argv)
{
    return Has(argc, argv, "--sync");
}

// Has looks for "--merge" only here, so that option without "--sync" does not ask for a sync.
int SyncCommand(int argc, const char *const *argv)
{
    QString out;
    QString err;
    const int status
        = SyncOnce(TDataModule5::DatabaseFile, TDataModule5::ServerFile, out, err, Has(argc, argv, "--merge"));
    // Printed whatever the status, and flushed before the error lines, so that on a shared
    // terminal the report comes first.
    const int printed = Print(out.toUtf8().constData());
    // Each line of its own, with the program's name in front; the lines hold no NUL (SyncOnce escapes them).
    for (const QString &line : err.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // The line goes in as an argument, never as the format, so a percent sign in it is printed
        // as it stands.
        std::fprintf(stderr, "tiskel: %s\n", line.toUtf8().constData());
    }
    // The sync's own status wins over a failed print: 4 with a failed print stays 4, while 0 with
    // a failed print becomes 1.
    return status != 0 ? status : printed;
}

}  // namespace CommandLine
