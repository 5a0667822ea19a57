// Renaming a task in place: the editor over a row, and storing the name it holds.

#include "mainwindow/TaskText.h"
#include "mainwindow/Unit1.h"
#include "store/DM.h"
#include "store/Statements.h"
#include "ui_Unit1.h"

#include <QClipboard>
#include <QGuiApplication>

void TForm1::OpenEditor(int row, int topOffset, int height)
{
    TListBox *list = ui->LstClasses;
    const TRect R = list->ItemRect(row);
    const QPoint corner = list->viewport()->mapTo(this, QPoint(R.Left, R.Top));
    const int W = ImageList1.Width();
    ui->Edit1->setGeometry(W + corner.x() + 7, corner.y() + topOffset, R.Width() - W - 26, height);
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
    ui->Edit1->show();
    OpenEditor(row, 5, 19);
    const TClassesInfo &info = (*ClassesInfoList)[row];
    ui->Edit1->ForgetCutText();
    ui->Edit1->setText(info.TABLENAME);
    ui->Edit1->setFocus(Qt::OtherFocusReason);
    Edit1Tag = row;
    m_editTaskId = info.ID;
    m_storedEdit = {};
    QGuiApplication::clipboard()->setText(ui->Edit1->text());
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
    OpenEditor(row, 4, 17);
    const TClassesInfo &info = (*ClassesInfoList)[row];
    ui->Edit1->ForgetCutText();
    ui->Edit1->setText(info.TABLENAME);
    ui->Edit1->show();
    ui->Edit1->setFocus(Qt::OtherFocusReason);
    Edit1Tag = row;
    m_editTaskId = info.ID;
    m_storedEdit = {};
}

bool TForm1::CommitEdit(bool enterStep)
{
    if (!ClassesInfoList) {
        return false;
    }
    // The editor belongs to the task it was opened on, wherever a reload has put that task's row since.
    int row = Edit1Tag;
    if (row < 0 || row >= ClassesInfoList->Count() || (*ClassesInfoList)[row].ID != m_editTaskId) {
        row = ClassesInfoList->IndexOfId(m_editTaskId);
        if (row == -1) {
            return false;
        }
        Edit1Tag = row;
    }
    if (enterStep) {
        ui->LstClasses->SetItemIndex(row);
    }
    TClassesInfo &info = (*ClassesInfoList)[row];

    bool cut = false;
    const QString name = TaskText::CutToNameLimit(ui->Edit1->text(), &cut);
    // Leaving shows the limit message for a name that fills the limit. A name cut short of 255 units, because
    // a character of two units could not end it, fills it too: the leave step after Enter keeps the message.
    const bool fillsLimit = name.size() == TaskText::NameLimit || ui->Edit1->HoldsCutText();
    if (cut) {
        ui->Edit1->SetCutText(name);
    }
    const bool limitMessage = cut || (!enterStep && fillsLimit);
    SetCaption(limitMessage ? TaskText::NameTooLongMessage : TaskText::RowText(name));

    // The leave step that follows Enter finds the name already stored: the file has it, and so does the row.
    if (info.ID == m_storedEdit.id && name == m_storedEdit.name && info.TABLENAME == name) {
        return true;
    }
    info.TABLENAME = name;
    TAdoQuery &query = DataModule5->ADOQuery1;
    query.Close();
    query.ClearSQL();
    query.SetSQL(Statements::RenameUpdate(info.ID));
    query.ParamByName(Statements::RenameParam, name);
    query.ExecSQL();
    m_storedEdit = { info.ID, name };
    ClassesInfoList->Changed(row);
    ui->LstClasses->RepaintRow(row);
    return true;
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
    if (!ui->Edit1->text().isEmpty() && ui->LstClasses->ItemIndex() != -1) {
        CommitEdit(false);
    }
    // Hiding the editor shows the row under it again; a stored name has already been painted.
    ui->Edit1->hide();
}
