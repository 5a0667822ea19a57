// The sync with the server named in "Link.server": the worker started beside the window, its state in the caption,
// its conflicts told when the window is the user's, and every command's write handed to it at once. The window
// itself works on "Link.dll" alone and never waits on the worker.

#include "mainwindow/Unit1.h"
#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "platform/TaskText.h"
#include "store/DM.h"
#include "sync/SyncWorker.h"
#include "ui_Unit1.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

void TForm1::StartSync()
{
    if (DataModule5) {
        DataModule5->con2.OnWritten = [this] { emit ListWritten(); };
    }
    // A conflict that waited for the user is told as the window comes back.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) {
            QTimer::singleShot(0, this, [this] { ShowSyncConflicts(); });
        }
    });
    // Nothing to keep in step without a server, or after a start that could not go on.
    const TApplication *app = TApplication::Instance();
    if ((app && app->Terminated()) || !QFileInfo(TDataModule5::ServerFile).isFile()) {
        return;
    }
    m_sync = std::make_unique<TSyncWorker>(QDir::currentPath());
    connect(m_sync.get(), &TSyncWorker::StateChanged, this, &TForm1::ShowSyncState);
    connect(m_sync.get(), &TSyncWorker::ConflictFound, this, &TForm1::TellSyncConflict);
    connect(this, &TForm1::ListWritten, m_sync.get(), &TSyncWorker::Nudge);
    m_sync->Start();
}

void TForm1::ShowSyncState(const QString &state)
{
    // One line, however the worker wrote it.
    m_syncState = state.simplified();
    ShowCaption();
}

void TForm1::ShowCaption()
{
    QString title
        = m_syncState.isEmpty() ? m_caption : QStringLiteral("【") + m_syncState + QStringLiteral("】") + m_caption;
    // A title's "[*]" is Qt's placeholder for the modified mark; doubled, it stands for itself.
    title.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
    setWindowTitle(title);
}

void TForm1::TellSyncConflict(const QString &message, const QString &clipboardText)
{
    m_syncConflicts.push_back({ message, clipboardText });
    // Never inside the handler or the box that runs now: once it has ended, or at the next idle check.
    QTimer::singleShot(0, this, [this] { ShowSyncConflicts(); });
}

void TForm1::ShowSyncConflicts()
{
    while (!m_syncConflicts.empty()) {
        // A box of the sync's only while the user is at the window and nothing of ours is on screen or at work.
        if (!isActiveWindow() || RunningHandlers > 0 || QApplication::activeModalWidget()
            || QApplication::activePopupWidget() || ui->Edit1->isVisible()) {
            return;
        }
        const TSyncConflict conflict = std::move(m_syncConflicts.front());
        m_syncConflicts.pop_front();
        if (!conflict.clipboardText.isEmpty()) {
            QGuiApplication::clipboard()->setText(conflict.clipboardText);
        }
        Guarded([&] {
            Dialogs::TRequest request;
            // The window puts the lost name on the clipboard and says so; `tiskel --sync` prints it only.
            request.text = conflict.clipboardText.isEmpty()
                ? conflict.message
                : conflict.message + QLatin1Char('\n') + TaskText::NameOnClipboardLine;
            request.caption = QCoreApplication::applicationName();
            request.icon = Dialogs::IconWarning;
            Dialogs::MessageBox(this, request);
        });
    }
}
