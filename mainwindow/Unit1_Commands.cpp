// Copying names, choosing the order of the list, pinning the window and the About dialog.

#include "about/Unit3.h"
#include "mainwindow/Unit1.h"
#include "platform/Dialogs.h"
#include "store/DM.h"
#include "store/Statements.h"
#include "ui_Unit1.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QWindow>

#include <algorithm>

namespace {
const QString LineEnd = QStringLiteral("\r\n");
}  // namespace

void TForm1::CopyToDoItemExecute()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (ui->Edit1->isVisible()) {
        clipboard->setText(ui->Edit1->selectedText());
        return;
    }
    ReadWholeList();
    TListBox *list = ui->LstClasses;
    list->setFocus(Qt::OtherFocusReason);
    if (list->ItemIndex() == -1) {
        return;
    }
    const std::vector<int> selected = list->SelectedRows();
    QString text;
    for (const int row : selected) {
        text += ClassesInfoList->Name(row);
        text += LineEnd;
    }
    clipboard->setText(text);
}

void TForm1::btn1Click()
{
    QStringList names;
    TAdoQuery &query = DataModule5->ADOQuery1;
    query.ReplaceSQL(Statements::CopyAll);
    try {
        query.Open();
        while (!query.Eof()) {
            names << query.FieldByName(QStringLiteral("TABLENAME")).AsString();
            query.Next();
        }
    } catch (...) {
        query.Close();  // no lock outlives the failure
        throw;
    }
    QString text;
    for (const QString &name : names) {
        text += name + LineEnd;
    }
    QGuiApplication::clipboard()->setText(text);
    query.Close();
    Dialogs::ShowMessage(QStringLiteral("所有任务名都已拷到剪贴板里了"));
}

void TForm1::ReloadInOrder(ListKind kind)
{
    // The rows are about to change under the editor: store its name on its task first.
    if (ui->Edit1->isVisible()) {
        Edit1Exit();
    }
    ListAllToDo(kind);
}

void TForm1::ToolButton3Click()
{
    ReloadInOrder(lkByFinished);
}

void TForm1::ToolButton1Click()
{
    ReloadInOrder(lkByUnDo);
}

void TForm1::ToolButton6Click()
{
    ReloadInOrder(lkByDate);
}

void TForm1::ToolButton9Click()
{
    ToolButton9Tag = (ToolButton9Tag + 1) % 2;
    const bool pinned = ToolButton9Tag == 1;
    SetButtonImage(ui->ToolButton9, pinned ? 6 : 5);
    // Told to the window system directly: setting the flag on the widget would re-create its native window, which
    // hides it and takes the activation, and an open editor's focus, away.
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, pinned);
    overrideWindowFlags(flags);
    if (QWindow *handle = windowHandle()) {
        handle->setFlags(flags);
    }
}

void TForm1::ToolButton11Click()
{
    if (!m_form3) {
        m_form3 = std::make_unique<TForm3>();
    }
    m_form3->ShowOver(this);
}
