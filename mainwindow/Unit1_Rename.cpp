// Renaming a task in place: the editor over a row, and storing the name it holds.

#include "mainwindow/Unit1.h"
#include "platform/TaskText.h"
#include "store/DM.h"
#include "store/Statements.h"
#include "store/StoreError.h"
#include "ui_Unit1.h"

#include <QClipboard>
#include <QGuiApplication>

void TForm1::OpenEditor(int row, int topOffset, int height)
{
    TListBox *list = ui->LstClasses;
    // Never typed into unseen: the row comes into view first.
    list->scrollTo(ClassesInfoList->index(row));
    const TRect R = list->ItemRect(row);
    const QPoint corner = list->viewport()->mapTo(this, QPoint(R.Left, R.Top));
    const int W = ImageList1.Width();
    ui->Edit1->setGeometry(W + corner.x() + 7, corner.y() + topOffset, R.Width() - W - 26, height);
    m_editTopOffset = topOffset;
    m_editHeight = height;
}

void TForm1::LstClassesDblClick(QPoint pos)
{
    // The first press of this double click deleted the task under the pointer; the row there now is another.
    if (m_deletedOnPress) {
        return;
    }
    TListBox *list = ui->LstClasses;
    const int row = list->ItemAtPos(pos);
    if (row == -1) {
        return;
    }
    list->SetItemIndex(row);
    ShowEditorOn(row, 5, 19);
    QGuiApplication::clipboard()->setText(ui->Edit1->text());
}

void TForm1::ShowEditorOn(int row, int topOffset, int height)
{
    ui->Edit1->show();
    OpenEditor(row, topOffset, height);
    const TClassesInfo info = (*ClassesInfoList)[row];
    ui->Edit1->ForgetCutText();
    ui->Edit1->setText(info.TABLENAME);
    ui->Edit1->setFocus(Qt::OtherFocusReason);
    Edit1Tag = row;
    m_editTaskId = info.ID;
    m_editTaskStamp = info.pCLASS;
    m_editShownName = info.TABLENAME;
    m_closeRefused = false;
}

void TForm1::FocusNewToDo(int row)
{
    TListBox *list = ui->LstClasses;
    if (row < 0) {
        row = list->Count() - 1;
    }
    if (row < 0) {
        return;
    }
    ShowEditorOn(row, 4, 17);
}

bool TForm1::CommitEdit(bool enterStep)
{
    if (!ClassesInfoList) {
        return false;
    }
    // Only what the user typed is written: a name left as the window showed it stores nothing, so leaving the
    // editor never puts back a name another program has changed since. The name is compared as it would be stored.
    if (TaskText::CutToNameLimit(ui->Edit1->text(), nullptr) == m_editShownName) {
        if (enterStep) {
            const int row = ClassesInfoList->IndexOfId(m_editTaskId);
            if (row >= 0) {
                ui->LstClasses->SetItemIndex(row);
            }
        }
        const bool fillsLimit = m_editShownName.size() >= TaskText::NameLimit || ui->Edit1->HoldsCutText();
        SetCaption(!enterStep && fillsLimit ? TaskText::NameTooLongMessage : TaskText::RowText(m_editShownName));
        return true;
    }
    // Another program's changes come in first: the name goes to the task as the file holds it now.
    RefreshIfChanged();
    // A reload that found the task gone has closed the editor and kept its name: that is told now.
    TellEditorGone();
    // The editor belongs to the task it was opened on, wherever a reload has put that task's row since.
    int row = Edit1Tag;
    if (row < 0 || row >= ClassesInfoList->Count() || ClassesInfoList->Id(row) != m_editTaskId) {
        row = ClassesInfoList->IndexOfId(m_editTaskId);
        if (row == -1) {
            RenameLost(TaskText::CutToNameLimit(ui->Edit1->text(), nullptr));
        }
        Edit1Tag = row;
    }
    if (enterStep) {
        ui->LstClasses->SetItemIndex(row);
    }
    const qint64 id = m_editTaskId;

    bool cut = false;
    const QString name = TaskText::CutToNameLimit(ui->Edit1->text(), &cut);
    // Leaving shows the limit message for a name that fills the limit. A name cut short of 255 units, because
    // a character of two units could not end it, fills it too: the leave step after Enter keeps the message.
    const bool fillsLimit = name.size() == TaskText::NameLimit || ui->Edit1->HoldsCutText();
    if (cut) {
        ui->Edit1->SetCutText(name);
    }
    const bool limitMessage = cut || (!enterStep && fillsLimit);
    const QString caption = limitMessage ? TaskText::NameTooLongMessage : TaskText::RowText(name);

    TUndoStep undo;
    undo.renamedId = id;
    {
        TAdoConnection &connection = DataModule5->con2;
        TWriteTransaction transaction(connection);
        undo.previousName = TaskJournal::SaveName(connection, id);
        TAdoQuery &query = DataModule5->ADOQuery1;
        query.ReplaceSQL(Statements::RenameUpdate(id));
        query.ParamByName(Statements::RenameParam, name);
        // Over the name the window showed, and no other.
        query.ParamByName(Statements::ShownNameParam, m_editShownName);
        query.ExecSQL();
        if (query.RowsAffected() == 0) {
            transaction.Commit();
            RenameLost(name);
        }
        undo.storedName = TaskJournal::SaveName(connection, id);
        transaction.Commit();
    }
    // Only a stored name is shown. Within this opening of the editor, the name it stored is the one shown.
    SetCaption(caption);
    ClassesInfoList->SetName(row, name);
    m_editShownName = name;
    m_closeRefused = false;
    PushUndo(std::move(undo));
    AfterOwnWrite();
    ClassesInfoList->Changed(row);
    ui->LstClasses->RepaintRow(row);
    return true;
}

void TForm1::RenameLost(const QString &name)
{
    // The task is gone from the file, or holds another name by now: the name typed for it goes to the clipboard,
    // where Ctrl+N makes a new task of it, and the editor closes.
    QGuiApplication::clipboard()->setText(name);
    ui->Edit1->clear();
    ui->Edit1->hide();
    RefreshFromFile();
    // Renamed elsewhere: the user is told both names, as the sync tells a rename lost to another machine.
    const int row = ClassesInfoList->IndexOfId(m_editTaskId);
    if (row != -1 && (*ClassesInfoList)[row].pCLASS == m_editTaskStamp
        && (*ClassesInfoList)[row].TABLENAME != m_editShownName) {
        throw TOwnMessage(TaskText::RenamedElsewhereMessage(m_editShownName, (*ClassesInfoList)[row].TABLENAME, name)
                          + QLatin1Char('\n') + TaskText::NameOnClipboardLine);
    }
    WriteRefused({ m_editTaskId, m_editTaskStamp }, TaskText::NameOnClipboardLine);
}

void TForm1::WriteRefused(const Statements::TTaskStamp &task, const QString &moreLines)
{
    RefreshFromFile();
    // A task of the same id but another creation stamp is another task.
    const int row = ClassesInfoList->IndexOfId(task.id);
    const bool gone = row == -1 || (*ClassesInfoList)[row].pCLASS != task.stamp;
    QString message = gone ? TaskText::TaskGoneMessage : TaskText::TaskChangedMessage;
    if (!moreLines.isEmpty()) {
        message += QLatin1Char('\n') + moreLines;
    }
    throw TOwnMessage(message);
}

void TForm1::Edit1KeyUp(int Key)
{
    if (Key != Qt::Key_Return && Key != Qt::Key_Enter) {
        return;
    }
    if (!ui->Edit1->text().isEmpty()) {
        CommitEdit(true);
    }
    ui->Edit1->hide();
    ui->LstClasses->setFocus(Qt::OtherFocusReason);
}

void TForm1::Edit1Exit()
{
    m_leaveFailed = false;
    // A name typed for a task that another program has deleted in the meantime is not lost either.
    const bool taskGone = ClassesInfoList && ClassesInfoList->IndexOfId(m_editTaskId) == -1;
    if (!ui->Edit1->text().isEmpty() && (ui->LstClasses->ItemIndex() != -1 || taskGone)) {
        try {
            CommitEdit(false);
        } catch (...) {
            // The editor stays, with the name it holds.
            m_leaveFailed = ui->Edit1->isVisible();
            throw;
        }
    }
    // Hiding the editor shows the row under it again; a stored name has already been painted.
    ui->Edit1->hide();
}
