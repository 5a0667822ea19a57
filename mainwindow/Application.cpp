/*
 * Wraps event delivery so that a std::exception leaving a handler ends in an error box and the
 * program runs on. A request to end is recorded in members at once, while the loop itself stops
 * later, through a timer call.
 */
#include "mainwindow/Application.h"

#include "mainwindow/Dialogs.h"

#include <QTimer>

TApplication::TApplication(int &argc, char **argv)
    : QApplication(argc, argv)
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
    // exit() has no effect before the event loop runs, so the zero timer holds it back until
    // exec() handles events.
    QTimer::singleShot(0, this, [exitCode] { QCoreApplication::exit(exitCode); });
}

void TApplication::HandleException(const std::exception &error)
{
    Dialogs::TRequest request;
    request.text = QString::fromUtf8(error.what());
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
