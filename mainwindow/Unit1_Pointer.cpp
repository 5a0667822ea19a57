// Presses on the task list's rows and on the placeholder under the last row.

#include "mainwindow/Unit1.h"
#include "platform/TaskText.h"
#include "store/DM.h"
#include "store/Statements.h"
#include "ui_Unit1.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QUrl>

#include <optional>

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

// The delete zone of a row lies around its delete icon, painted 17 pixels left of the row's right end: from 20
// pixels left of it to 4 past it, 340 to 364 on a row as wide as the list. A scroll bar makes the rows narrower,
// and the icon and its zone move left with their right end.
constexpr int DeleteZoneBefore = 20;
constexpr int DeleteZoneAfter = 4;
}  // namespace

void TForm1::LstClassesMouseDown(Qt::MouseButton Button, QPoint pos, bool doubleClick, Qt::KeyboardModifiers Shift)
{
    TListBox *list = ui->LstClasses;
    const int W = ImageList1.Width();
    const int X = pos.x();
    const int rowRight = list->viewport()->width();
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
            if (Shift & (Qt::ControlModifier | Qt::ShiftModifier)) {
                // A press with Ctrl or Shift only selects, which the list has done.
            } else if (X < W + 10) {
                FlipStatuses({ { { info.ID, info.pCLASS }, info.TotaLPages, info.ShownStatus } });
            } else if (X < rowRight - DeleteZoneBefore) {
                // The second press of a double click has opened the address with its first press already.
                const QString address = doubleClick ? QString() : TaskText::WebAddress(info.TABLENAME);
                if (!address.isEmpty() && !OpenWebAddress(address)) {
                    SetCaption(CannotOpenCaption);
                }
            } else if (X <= rowRight + DeleteZoneAfter) {
                // The second press of a double click finds another task under the pointer: it deletes nothing.
                if (!deletedOnFirstPress) {
                    m_deletedOnPress = true;
                    DeleteTask({ info.ID, info.pCLASS });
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

void TForm1::FlipStatuses(const std::vector<TStatusFlip> &flips)
{
    // Each status goes to the task pressed, wherever another program's changes have moved its row, and only
    // over the status the window showed.
    RefreshIfChanged();
    std::vector<TStatusFlip> stored;
    std::vector<TStatusFlip> refused;
    {
        TAdoConnection &connection = DataModule5->con2;
        // Several flips are one write; one needs no transaction of its own.
        std::optional<TWriteTransaction> transaction;
        if (flips.size() > 1) {
            transaction.emplace(connection);
        }
        TAdoQuery &query = DataModule5->ADOQuery1;
        for (const TStatusFlip &flip : flips) {
            query.ReplaceSQL(Statements::StatusUpdate((flip.shown + 1) % 2, flip.task.id));
            query.ParamByName(Statements::ShownStatusParam, flip.shownText);
            query.ParamByName(Statements::StampParam(0), flip.task.stamp);
            query.ExecSQL();
            (query.RowsAffected() == 0 ? refused : stored).push_back(flip);
        }
        if (transaction) {
            transaction->Commit();
        }
    }
    if (!refused.empty()) {
        // The list is read again: what was stored shows with it.
        WriteRefused(refused.front().task);
    }
    if (!stored.empty()) {
        AfterOwnWrite();
    }
    // Only a stored status is shown: a failed update leaves the row as it was.
    for (const TStatusFlip &flip : stored) {
        const int row = ClassesInfoList->IndexOfId(flip.task.id);
        if (row >= 0) {
            ClassesInfoList->SetStatus(row, (flip.shown + 1) % 2);
            // The row stays where it is: in an order by status, it now stands out of its place.
            m_rowsInOrder = m_rowsInOrder && CurrentListKind == lkByDate;
            ClassesInfoList->Changed(row);
            ui->LstClasses->RepaintRow(row);
        }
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
