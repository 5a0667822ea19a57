// Runs the program in another process for the crash tests: the data module and the main window in the given
// folder on the offscreen platform, and the New task command as often as it is told, with the clipboard text
// "<prefix> <n>" each time.
//
//   tiskel_driver <folder> <prefix>
//
// Reads commands from stdin, one a line:
//   add <first> <count>   runs the command <count> times, for n = <first>, <first> + 1, ...
//   wait <seconds> <name> lets the window run (its sync and its check for changes to the file included) until its
//                         list shows a task named <name>, for up to <seconds>
//   quit                  closes the window and ends (so does the end of the input)
// Writes to stdout, flushed line by line:
//   ready <rows>          the window stands and shows <rows> rows
//   done <n>              the command for n has returned without a message
//   failed <n>            it showed a message
//   box: <text>           every message box, also on stderr
//   shown <name>          the list shows a task named <name> (after wait)
//   missing <name>        it did not within the time given

#include "mainwindow/Unit1.h"
#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "store/DM.h"
#include "sync/SyncWorker.h"

#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThread>

#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

namespace {

void Say(const QString &line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fputs("usage: tiskel_driver <folder> <prefix>\n", stderr);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    TApplication app(argc, argv);
    app.SetTitle(QStringLiteral("Tiskel任务清单"));
    QApplication::setQuitOnLastWindowClosed(false);
    if (!QDir::setCurrent(QString::fromLocal8Bit(argv[1]))) {
        std::fputs("cannot enter the folder\n", stderr);
        return 2;
    }
    const QString prefix = QString::fromLocal8Bit(argv[2]);

    bool boxShown = false;
    Dialogs::SetInterceptor([&boxShown](const Dialogs::TRequest &request) {
        boxShown = true;
        const QString line = QStringLiteral("box: ") + request.text;
        Say(line);
        std::fprintf(stderr, "%s\n", line.toUtf8().constData());
        return Dialogs::IdOk;
    });

    auto dataModule = std::make_unique<TDataModule5>();
    DataModule5 = dataModule.get();
    auto form = std::make_unique<TForm1>();
    form->show();
    QCoreApplication::processEvents();
    Say(QStringLiteral("ready %1").arg(ClassesInfoList ? ClassesInfoList->Count() : -1));

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "quit") {
            break;
        }
        if (command == "wait") {
            double seconds = 0;
            words >> seconds;
            std::string rest;
            std::getline(words, rest);
            const QString name = QString::fromUtf8(rest).trimmed();
            QElapsedTimer waited;
            waited.start();
            bool shown = false;
            while (!shown) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                for (int row = 0; ClassesInfoList && row < ClassesInfoList->Count() && !shown; ++row) {
                    shown = (*ClassesInfoList)[row].TABLENAME == name;
                }
                if (!shown && waited.elapsed() > seconds * 1000) {
                    break;
                }
                QThread::msleep(20);
            }
            Say((shown ? QStringLiteral("shown ") : QStringLiteral("missing ")) + name);
            continue;
        }
        long long first = 0;
        long long count = 0;
        if (command != "add" || !(words >> first >> count)) {
            std::fprintf(stderr, "unknown command: %s\n", line.c_str());
            continue;
        }
        for (long long n = first; n < first + count; ++n) {
            boxShown = false;
            QGuiApplication::clipboard()->setText(prefix + QLatin1Char(' ') + QString::number(n));
            Guarded([&] { form->MNewToDoClick(); });
            Say(QStringLiteral("%1 %2").arg(boxShown ? QStringLiteral("failed") : QStringLiteral("done")).arg(n));
            QCoreApplication::processEvents();
        }
    }

    form->close();
    form.reset();
    dataModule.reset();
    DataModule5 = nullptr;
    Dialogs::SetInterceptor(nullptr);
    return TSyncWorker::EndProcess(0);
}
