// The commands that change the set of tasks: New task, Delete and Clear finished.

#include "mainwindow/Dialogs.h"
#include "mainwindow/TaskText.h"
#include "mainwindow/Unit1.h"
#include "store/DM.h"
#include "store/Statements.h"
#include "ui_Unit1.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>

#include <algorithm>

void TForm1::ReloadKeepingOrder()
{
    ListAllToDo(CurrentListKind);
    ApplyDeleteButtonRule();
}

void TForm1::MNewToDoClick()
{
    EnsureToDoTable();
    TAdoQuery &query = DataModule5->ADOQuery1;
    query.SetConnection(&DataModule5->con2);
    query.Close();
    query.ClearSQL();

    const QString pasted = QGuiApplication::clipboard()->text();
    if (!pasted.isEmpty()) {
        bool cut = false;
        const QString name = TaskText::CutToNameLimit(pasted, &cut);
        SetCaption(cut ? TaskText::NameTooLongMessage : name);
        const QString stamp = TimeStamps::TaskStamp(QDateTime::currentDateTime());
        query.SetSQL(Statements::NewTaskInsertPasted(name, stamp));
    } else {
        const QString displayTime = TimeStamps::DisplayTime(QDateTime::currentDateTime());
        const QString stamp = TimeStamps::TaskStamp(QDateTime::currentDateTime());
        query.SetSQL(Statements::NewTaskInsertDefault(displayTime, stamp));
    }
    query.ExecSQL();
    const int newId = static_cast<int>(query.LastInsertId());

    ReloadKeepingOrder();
    // The editor opens on the new task wherever the order put it, so the name typed next is the new task's.
    FocusNewToDo(ClassesInfoList->IndexOfId(newId));
}

void TForm1::ToolButton4Click()
{
    if (ui->Edit1->isVisible()) {
        Edit1Exit();
    }
    MNewToDoClick();
}

void TForm1::Action1Execute()
{
    ToolButton4Click();
}

void TForm1::DeleteTasks(const QString &idList)
{
    TAdoQuery &query = DataModule5->ADOQuery1;
    query.Close();
    query.ClearSQL();
    query.SetSQL(Statements::DeleteByIds(idList));
    query.ExecSQL();
    ReloadKeepingOrder();
}

void TForm1::MDelToDoClick()
{
    TListBox *list = ui->LstClasses;
    if (ui->Edit1->hasFocus() && Edit1Tag >= 0) {
        // The task under edit goes, whatever is selected. Leaving the editor stores its name first.
        const int id = m_editTaskId;
        list->setFocus(Qt::OtherFocusReason);
        if (ui->Edit1->isVisible()) {
            Edit1Exit();
        }
        if (ClassesInfoList->IndexOfId(id) != -1) {
            DeleteTasks(QString::number(id));
        }
        return;
    }

    list->setFocus(Qt::OtherFocusReason);
    if (list->ItemIndex() == -1) {
        return;
    }
    const std::vector<int> selected = list->SelectedRows();
    QStringList ids;
    ids.reserve(selected.size());
    for (const int row : selected) {
        ids << QString::number((*ClassesInfoList)[row].ID);
    }
    if (ids.isEmpty()) {
        return;
    }
    DeleteTasks(ids.join(QLatin1Char(',')));
}

void TForm1::btnDelClick()
{
    if (ui->LstClasses->Count() > 0) {
        MDelToDoClick();
    }
}

bool TForm1::FormShortCut(const QKeyEvent *Msg)
{
    if (Msg->key() != Qt::Key_Delete || ui->Edit1->isVisible() || ui->LstClasses->Count() == 0) {
        return false;
    }
    MDelToDoClick();
    return true;
}

void TForm1::btnClearClick()
{
    TListBox *list = ui->LstClasses;
    list->setFocus(Qt::OtherFocusReason);
    if (ui->Edit1->isVisible()) {
        Edit1Exit();
    }
    if (list->ItemIndex() == -1) {
        return;
    }
    Dialogs::TRequest request;
    request.text = QStringLiteral("确定要清空已完成的任务么?");
    request.caption = QStringLiteral("警告");
    request.icon = Dialogs::IconWarning;
    request.buttons = Dialogs::ButtonsOkCancelDefaultCancel;
    request.topmost = true;
    if (Dialogs::MessageBox(this, request) != Dialogs::IdOk) {
        return;
    }
    TAdoQuery &query = DataModule5->ADOQuery1;
    query.Close();
    query.ClearSQL();
    query.SetSQL(Statements::ClearFinished);
    query.ExecSQL();
    ReloadKeepingOrder();
}
