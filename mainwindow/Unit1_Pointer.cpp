// Presses on the task list's rows and on the placeholder under the last row.

#include "mainwindow/TaskText.h"
#include "mainwindow/Unit1.h"
#include "store/DM.h"
#include "store/Statements.h"
#include "ui_Unit1.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QUrl>

namespace {
const QString CannotOpenCaption = QStringLiteral("无法打开网址");

// Hands an address to the desktop's URL handler as one URL, never through a shell. Its path, query and fragment
// go as typed; an address without a host cannot be opened.
bool OpenWebAddress(const QString &address)
{
    const QUrl url(address, QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    return QDesktopServices::openUrl(url);
}

// The zones of a row along X, fixed whatever the row's width: status icon, name, delete icon.
constexpr int NameZoneEnd = 340;
constexpr int DeleteZoneEnd = 364;
}  // namespace

void TForm1::LstClassesMouseDown(Qt::MouseButton Button, QPoint pos, bool doubleClick)
{
    TListBox *list = ui->LstClasses;
    const int W = ImageList1.Width();
    const int X = pos.x();
    const int r = list->ItemAtPos(pos);
    const bool deletedOnFirstPress = doubleClick && m_deletedOnPress;
    m_deletedOnPress = false;

    if (Button == Qt::LeftButton) {
        if (r == -1) {
            list->setFocus(Qt::MouseFocusReason);
            ui->Edit1->hide();
        } else {
            list->SetItemIndex(r);
            const TClassesInfo info = (*ClassesInfoList)[r];
            SetCaption(info.TABLENAME);
            if (X < W + 10) {
                SetStatus(info.ID, (info.TotaLPages + 1) % 2);
            } else if (X < NameZoneEnd) {
                const QString address = TaskText::WebAddress(info.TABLENAME);
                if (!address.isEmpty() && !OpenWebAddress(address)) {
                    SetCaption(CannotOpenCaption);
                }
            } else if (X <= DeleteZoneEnd) {
                // The second press of a double click finds another task under the pointer: it deletes nothing.
                if (!deletedOnFirstPress) {
                    m_deletedOnPress = true;
                    DeleteTask(info.ID);
                }
            }
        }
    } else if (Button == Qt::RightButton) {
        if (r == -1) {
            list->setFocus(Qt::MouseFocusReason);
            ui->Edit1->hide();
        } else {
            list->SetItemIndex(r);
            SetCaption(ClassesInfoList->Items(r));
        }
        MDelToDo->setEnabled(r != -1);
    }
    ApplyDeleteButtonRule();
}

void TForm1::SetStatus(qint64 id, int status)
{
    // The status goes to the task pressed, wherever another program's changes have moved its row.
    RefreshIfChanged();
    TAdoQuery &query = DataModule5->ADOQuery1;
    query.Close();
    query.ClearSQL();
    query.SetSQL(Statements::StatusUpdate(status, id));
    query.ExecSQL();
    if (query.RowsAffected() == 0) {
        TaskGone(TaskText::TaskGoneMessage);
    }
    // Only a stored status is shown: a failed update leaves the row as it was.
    const int row = ClassesInfoList->IndexOfId(id);
    if (row >= 0) {
        ClassesInfoList->SetStatus(row, status);
        ClassesInfoList->Changed(row);
        ui->LstClasses->RepaintRow(row);
    }
}

void TForm1::Panel1MouseDown(Qt::MouseButton Button, QPoint globalPos)
{
    TListBox *list = ui->LstClasses;
    list->ClearSelection();
    if (Button == Qt::LeftButton) {
        // Right after a double click on the placeholder, the editor holds the new task: leave it open.
        if (ui->Edit1->isVisible() && Panel1Tag != 2) {
            Edit1Exit();
            list->setFocus(Qt::MouseFocusReason);
        }
        Panel1Tag = 0;
        // The window moves only once the pointer does, with the button held (Panel1MouseMove): a click, however
        // short, leaves it where it is, and the second press of a double click still reaches the placeholder.
        m_windowDrag = { true, globalPos };
        ui->btnDel->setEnabled(false);
    } else if (Button == Qt::RightButton) {
        MDelToDo->setEnabled(false);
    }
}

void TForm1::Panel1MouseMove(Qt::MouseButtons Buttons, QPoint globalPos)
{
    if (!m_windowDrag.armed) {
        return;
    }
    if (!Buttons.testFlag(Qt::LeftButton)) {
        m_windowDrag.armed = false;
        return;
    }
    const QPoint moved = globalPos - m_windowDrag.from;
    if (moved.manhattanLength() <= QApplication::startDragDistance()) {
        return;
    }
    m_windowDrag.armed = false;
    // From here the window system moves the window with the pointer until the button is released.
    PerformSystemMove();
}

void TForm1::Panel1DblClick()
{
    MNewToDoClick();
    Panel1Tag = 2;
}

void TForm1::ApplyDeleteButtonRule()
{
    ui->btnDel->setEnabled(ui->LstClasses->SelCount() > 0);
}
