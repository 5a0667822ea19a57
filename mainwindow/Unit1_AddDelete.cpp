// The commands that change the set of tasks: New task, Delete and Clear finished.

#include "mainwindow/Dialogs.h"
#include "mainwindow/TaskText.h"
#include "mainwindow/Unit1.h"
#include "store/DM.h"
#include "store/Statements.h"
#include "store/StoreError.h"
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
    RefreshIfChanged();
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
    const qint64 newId = query.LastInsertId();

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
    TUndoStep undo;
    qint64 deleted = 0;
    {
        TAdoConnection &connection = DataModule5->con2;
        TWriteTransaction transaction(connection);
        undo.removed = TaskJournal::Save(connection, QStringLiteral("id in ( ") + idList + QStringLiteral(" )"));
        TAdoQuery &query = DataModule5->ADOQuery1;
        query.Close();
        query.ClearSQL();
        query.SetSQL(Statements::DeleteByIds(idList));
        query.ExecSQL();
        deleted = query.RowsAffected();
        transaction.Commit();
    }
    if (deleted == 0) {
        TaskGone(TaskText::TaskGoneMessage);
    }
    PushUndo(std::move(undo));
    ReloadKeepingOrder();
}

void TForm1::DeleteTask(qint64 id)
{
    // The list may be behind another program's changes; the task meant is the one that was pressed or edited.
    RefreshIfChanged();
    if (ClassesInfoList->IndexOfId(id) == -1) {
        TaskGone(TaskText::TaskGoneMessage);
    }
    DeleteTasks(QString::number(id));
}

void TForm1::MDelToDoClick()
{
    TListBox *list = ui->LstClasses;
    if (ui->Edit1->hasFocus() && Edit1Tag >= 0) {
        // The task under edit goes, whatever is selected. Leaving the editor stores its name first; when that
        // fails, the failure has been told once, and the name goes with its task.
        const qint64 id = m_editTaskId;
        list->setFocus(Qt::OtherFocusReason);
        if (ui->Edit1->isVisible() && !m_leaveFailed) {
            Edit1Exit();
        }
        if (ui->Edit1->isVisible()) {
            ui->Edit1->clear();
            ui->Edit1->hide();
        }
        DeleteTask(id);
        return;
    }

    list->setFocus(Qt::OtherFocusReason);
    if (list->ItemIndex() == -1) {
        return;
    }
    // The tasks the user sees selected, before another program's changes move the rows.
    const std::vector<int> selected = list->SelectedRows();
    QStringList ids;
    ids.reserve(static_cast<qsizetype>(selected.size()));
    for (const int row : selected) {
        ids << QString::number(ClassesInfoList->Id(row));
    }
    if (ids.isEmpty()) {
        return;
    }
    RefreshIfChanged();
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
    // A leave step that failed on the focus change has been told once; the editor keeps its name.
    if (ui->Edit1->isVisible() && !m_leaveFailed) {
        Edit1Exit();
    }
    if (list->ItemIndex() == -1) {
        return;
    }
    // The question is asked over the list as the file holds it now.
    RefreshIfChanged();
    Dialogs::TRequest request;
    request.text = QStringLiteral("确定要清空已完成的任务么?");
    request.caption = QStringLiteral("警告");
    request.icon = Dialogs::IconWarning;
    request.buttons = Dialogs::ButtonsOkCancelDefaultCancel;
    request.topmost = true;
    if (Dialogs::MessageBox(this, request) != Dialogs::IdOk) {
        return;
    }
    TUndoStep undo;
    {
        TAdoConnection &connection = DataModule5->con2;
        TWriteTransaction transaction(connection);
        undo.removed = TaskJournal::Save(connection, QStringLiteral("totalpages ='0'"));
        TAdoQuery &query = DataModule5->ADOQuery1;
        query.Close();
        query.ClearSQL();
        query.SetSQL(Statements::ClearFinished);
        query.ExecSQL();
        transaction.Commit();
    }
    if (undo.removed.Count() > 0) {
        PushUndo(std::move(undo));
    }
    ReloadKeepingOrder();
}
