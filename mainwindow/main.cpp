#include "mainwindow/Unit1.h"
#include "platform/Application.h"
#include "platform/CommandLine.h"
#include "sync/SyncWorker.h"

#include <optional>

int main(int argc, char *argv[])
{
    // --help and --version answer before anything else starts.
    PrepareProcess();
    if (const std::optional<int> status = CommandLine::AnswerInfoOption(argc, argv)) {
        return *status;
    }
    if (CommandLine::AsksToMoveToServer(argc, argv)) {
        QCoreApplication app(argc, argv);  // finds the database drivers; shows no window
        return CommandLine::MoveToServerCommand();
    }
    if (CommandLine::AsksToSync(argc, argv)) {
        QCoreApplication app(argc, argv);  // shows no window
        return CommandLine::SyncCommand(argc, argv);
    }
    int status = 0;
    {
        TApplication app(argc, argv);
        // Any argument keeps the window hidden for the whole run.
        app.ShowMainForm = argc <= 1;
        app.SetTitle(QStringLiteral("Tiskel任务清单"));
        app.LoadQtTranslations();
        QApplication::setQuitOnLastWindowClosed(false);
        status = RunProgram(app);
    }
    return TSyncWorker::EndProcess(status);
}
