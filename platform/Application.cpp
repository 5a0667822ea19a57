// Stand-in for the form library's application object (TApplication, Application->ShowException).
#include "platform/Application.h"

#include "platform/Dialogs.h"
#include "store/StoreError.h"

#include <QLibraryInfo>
#include <QTimer>
#include <QTranslator>

const QString TApplication::EngineFailureLine = QStringLiteral("操作未能完成，数据库报告的错误如下：");

void PrepareProcess()
{
#ifdef Q_OS_WIN
    // Regular expressions run without compiled machine code on Windows: the per-thread stack of that code, freed
    // when a thread other than the main one ends (the sync's), brought the program down there now and then. The
    // expressions the program runs are short and few.
    if (!qEnvironmentVariableIsSet("QT_ENABLE_REGEXP_JIT")) {
        qputenv("QT_ENABLE_REGEXP_JIT", "0");
    }
#endif
}

namespace {

int &PreparedProcess(int &argc)
{
    PrepareProcess();
    return argc;
}

}  // namespace

TApplication::TApplication(int &argc, char **argv)
    : QApplication(PreparedProcess(argc), argv)
{ }

TApplication *TApplication::Instance()
{
    return qobject_cast<TApplication *>(QCoreApplication::instance());
}

void TApplication::SetTitle(const QString &title)
{
    // Only the application name: a display name would be appended to every window title on X11.
    QCoreApplication::setApplicationName(title);
    QGuiApplication::setDesktopFileName(QStringLiteral("tiskel"));
}

void TApplication::Terminate(int exitCode)
{
    m_terminated = true;
    m_exitCode = exitCode;
    QTimer::singleShot(0, this, [exitCode] { QCoreApplication::exit(exitCode); });
}

bool TApplication::LoadQtTranslations()
{
    // Beside the program where a Windows folder carries it, else where Qt keeps its translations.
    auto *translator = new QTranslator(this);
    for (const QString &folder : { applicationDirPath() + QStringLiteral("/translations"),
                                   QLibraryInfo::path(QLibraryInfo::TranslationsPath) }) {
        if (translator->load(QStringLiteral("qtbase_zh_CN"), folder)) {
            installTranslator(translator);
            return true;
        }
    }
    delete translator;
    return false;
}

QString TApplication::FailureText(const std::exception &error)
{
    const QString text = QString::fromUtf8(error.what());
    if (dynamic_cast<const TOwnMessage *>(&error)) {
        return text;
    }
    return EngineFailureLine + QLatin1Char('\n') + text;
}

void TApplication::HandleException(const std::exception &error)
{
    ++FailureBoxesShown;
    Dialogs::TRequest request;
    request.text = FailureText(error);
    request.caption = QCoreApplication::applicationName();
    request.icon = Dialogs::IconError;
    Dialogs::MessageBox(QApplication::activeWindow(), request);
}

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &error) {
        HandleException(error);
        return false;
    }
}
