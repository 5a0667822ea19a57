// The sync with the server named in "Link.server": the worker started beside the window, its state in the caption,
// its conflicts told when the window is the user's, and every command's write handed to it at once. The window
// itself works on "Link.dll" alone and never waits on the worker.

#include "mainwindow/Unit1.h"
#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "platform/Platform.h"
#include "platform/TaskText.h"
#include "store/DM.h"
#include "sync/SyncWorker.h"
#include "ui_Unit1.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <iterator>

namespace {

// The sync button's place: in the toolbar's free space between the delete and the clear buttons.
const QRect SyncButtonGeometry(182, 2, 23, 22);

// Each state's look on the sync button and its first line of text, in the order of TSyncStatus::TKind.
struct TKindLook
{
    const char *icon;
    const char *text;
};
const TKindLook KindLooks[] = {
    { "sync-in-step", "已与服务器同步" },
    { "sync-sending", "正在把本机的修改发送到服务器" },
    { "sync-offline", "离线：暂时连不上服务器，修改留在本机，连上后自动同步" },
    { "sync-needs-you", "同步需要你处理" },
};

const TKindLook &Look(TSyncStatus::TKind kind)
{
    return KindLooks[std::clamp(int(kind), 0, int(std::size(KindLooks)) - 1)];
}

}  // namespace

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
    m_syncButton = new QToolButton(ui->ToolBar1);
    m_syncButton->setObjectName(QStringLiteral("SyncButton"));
    m_syncButton->setGeometry(SyncButtonGeometry);
    m_syncButton->setFocusPolicy(Qt::NoFocus);
    m_syncButton->setAutoRaise(true);
    m_syncButton->setIconSize(QSize(16, 16));
    m_syncButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    connect(m_syncButton, &QToolButton::clicked, this, [this] { Guarded([this] { SyncButtonClick(); }); });
    ShowSyncStatus(TSyncStatus {});
    m_syncButton->show();
    connect(m_sync.get(), &TSyncWorker::StateChanged, this, &TForm1::ShowSyncState);
    connect(m_sync.get(), &TSyncWorker::StatusChanged, this, &TForm1::ShowSyncStatus);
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

void TForm1::TellSyncConflict(const QString &message, const QString &clipboardText, qint64 kept)
{
    // One the worker handed over again (it was kept from before) waits only once.
    for (const TSyncConflict &waiting : m_syncConflicts) {
        if (kept != 0 && waiting.kept == kept) {
            return;
        }
    }
    m_syncConflicts.push_back({ message, clipboardText, kept });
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
        // Told: Link.dll need keep it no longer.
        if (conflict.kept != 0 && m_sync) {
            m_sync->ConflictTold(conflict.kept);
        }
    }
}

void TForm1::ShowSyncStatus(const TSyncStatus &status)
{
    if (!m_syncStatus) {
        m_syncStatus = std::make_unique<TSyncStatus>();
    }
    *m_syncStatus = status;
    if (m_syncButton) {
        m_syncButton->setIcon(Platform::Icon(QLatin1String(Look(status.kind).icon)));
        m_syncButton->setToolTip(SyncStatusText());
    }
    switch (status.kind) {
    case TSyncStatus::InStep:
        m_toldRefusal.clear();
        break;
    case TSyncStatus::NeedsUser:
        // Told once, when the user is at the window; plain offline never is.
        if (!status.reason.isEmpty() && status.reason != m_toldRefusal) {
            m_toldRefusal = status.reason;
            TellSyncConflict(QStringLiteral("同步需要你处理：") + status.reason, QString());
        }
        break;
    case TSyncStatus::Sending:
    case TSyncStatus::Offline:
        break;
    }
}

QString TForm1::SyncStatusText() const
{
    const TSyncStatus status = m_syncStatus ? *m_syncStatus : TSyncStatus {};
    QStringList lines { QString::fromUtf8(Look(status.kind).text) };
    lines << (status.lastAgreed.isValid() ? QStringLiteral("上次与服务器一致：")
                      + QLocale::system().toString(status.lastAgreed.toLocalTime(),
                                                   QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                          : QStringLiteral("本次运行中还没有与服务器一致过"));
    lines << QStringLiteral("等待同步的修改：%1 项").arg(status.waiting);
    if (!status.reason.isEmpty()) {
        lines << QStringLiteral("原因：") + status.reason;
    }
    return lines.join(QLatin1Char('\n'));
}

void TForm1::SyncButtonClick()
{
    if (m_sync) {
        m_sync->Nudge();
    }
    Dialogs::TRequest request;
    request.text = SyncStatusText();
    request.caption = QCoreApplication::applicationName();
    Dialogs::MessageBox(this, request);
}
