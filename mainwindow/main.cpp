#include "mainwindow/Application.h"
#include "mainwindow/CommandLine.h"
#include "mainwindow/Unit1.h"
#include "store/DM.h"

#include <memory>
#include <optional>

int main(int argc, char *argv[])
{
    // --help and --version answer before anything else starts.
    if (const std::optional<int> status = CommandLine::AnswerInfoOption(argc, argv)) {
        return *status;
    }
    if (CommandLine::AsksToMoveToServer(argc, argv)) {
        QCoreApplication app(argc, argv);  // finds the database drivers; shows no window
        return CommandLine::MoveToServerCommand();
    }
    TApplication app(argc, argv);
    // Any argument keeps the window hidden for the whole run.
    app.ShowMainForm = argc <= 1;
    app.SetTitle(QStringLiteral("Tiskel任务清单"));
    app.LoadQtTranslations();
    QApplication::setQuitOnLastWindowClosed(false);

    auto dataModule = std::make_unique<TDataModule5>();
    DataModule5 = dataModule.get();
    int exitCode = 0;
    {
        TForm1 form;
        // A start that could not go on has said so and asked to end: no window, no message loop.
        if (app.Terminated()) {
            exitCode = app.ExitCode();
        } else {
            if (app.ShowMainForm) {
                form.show();
            }
            exitCode = app.exec();
        }
    }
    DataModule5 = nullptr;
    return exitCode;
}
