// The commands that change the set of tasks: New task, Delete and Clear finished.

#include "mainwindow/Unit1.h"
#include "platform/Dialogs.h"
#include "platform/TaskText.h"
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
#include <span>

void TForm1::ReloadKeepingOrder()
{
    // Called after a write of this window's own.
    AfterOwnWrite();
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

void TForm1::DeleteTasks(const std::vector<Statements::TTaskStamp> &tasks)
{
    // A task is the one the window showed only while it has the same creation stamp: an id that another program
    // has given to a new task names another task.
    TUndoStep undo;
    qint64 deleted = 0;
    {
        TAdoConnection &connection = DataModule5->con2;
        TWriteTransaction transaction(connection);
        TAdoQuery &query = DataModule5->ADOQuery1;
        for (size_t first = 0; first < tasks.size(); first += Statements::TasksPerStatement) {
            const std::span<const Statements::TTaskStamp> some = std::span(tasks).subspan(
                first, std::min(tasks.size() - first, size_t(Statements::TasksPerStatement)));
            QHash<QString, QString> stamps;
            for (size_t i = 0; i < some.size(); ++i) {
                stamps.insert(Statements::StampParam(qsizetype(i)), some[i].stamp);
            }
            undo.removed.Append(TaskJournal::Save(connection, Statements::TasksCondition(some), stamps));
            query.ReplaceSQL(Statements::DeleteTasks(some));
            for (auto it = stamps.cbegin(); it != stamps.cend(); ++it) {
                query.ParamByName(it.key(), it.value());
            }
            query.ExecSQL();
            deleted += query.RowsAffected();
        }
        transaction.Commit();
    }
    if (deleted == 0) {
        WriteRefused(tasks.front());
    }
    PushUndo(std::move(undo));
    ReloadKeepingOrder();
}

void TForm1::DeleteTask(const Statements::TTaskStamp &task)
{
    // The list may be behind another program's changes; the task meant is the one that was pressed or edited.
    RefreshIfChanged();
    if (ClassesInfoList->IndexOfId(task.id) == -1) {
        TaskGone(TaskText::TaskGoneMessage);
    }
    DeleteTasks({ task });
}

void TForm1::MDelToDoClick()
{
    TListBox *list = ui->LstClasses;
    if (ui->Edit1->hasFocus() && Edit1Tag >= 0) {
        // The task under edit goes, whatever is selected. Leaving the editor stores its name first; when that
        // fails, the failure has been told once, and the name goes with its task.
        const Statements::TTaskStamp task { m_editTaskId, m_editTaskStamp };
        list->setFocus(Qt::OtherFocusReason);
        if (ui->Edit1->isVisible() && !m_leaveFailed) {
            Edit1Exit();
        }
        if (ui->Edit1->isVisible()) {
            ui->Edit1->clear();
            ui->Edit1->hide();
        }
        DeleteTask(task);
        return;
    }

    list->setFocus(Qt::OtherFocusReason);
    if (list->ItemIndex() == -1) {
        return;
    }
    // The tasks the user sees selected, before another program's changes move the rows.
    const std::vector<int> selected = list->SelectedRows();
    std::vector<Statements::TTaskStamp> tasks;
    tasks.reserve(selected.size());
    for (const int row : selected) {
        const TClassesInfo info = (*ClassesInfoList)[row];
        tasks.push_back({ info.ID, info.pCLASS });
    }
    if (tasks.empty()) {
        return;
    }
    RefreshIfChanged();
    DeleteTasks(tasks);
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
        query.ReplaceSQL(Statements::ClearFinished);
        query.ExecSQL();
        transaction.Commit();
    }
    if (undo.removed.Count() > 0) {
        PushUndo(std::move(undo));
    }
    ReloadKeepingOrder();
}
