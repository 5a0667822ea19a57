// The keyboard's own commands on the list: F2 renames the current task, Space finishes or reopens the selected
// tasks. The arrow keys move the current row, which the list marks while it holds the focus.

#include "mainwindow/Unit1.h"
#include "ui_Unit1.h"

void TForm1::RenameCurrentTask()
{
    TListBox *list = ui->LstClasses;
    const int row = list->ItemIndex();
    if (row == -1 || ui->Edit1->isVisible()) {
        return;
    }
    list->SetItemIndex(row);  // in view, for the editor over it
    ShowEditorOn(row, 5, 19);
}

void TForm1::ToggleSelectedTasks()
{
    ReadWholeList();
    TListBox *list = ui->LstClasses;
    std::vector<int> rows = list->SelectedRows();
    // With nothing selected, the current row, which the focus marker shows.
    if (rows.empty() && list->ItemIndex() != -1) {
        rows.push_back(list->ItemIndex());
    }
    if (rows.empty()) {
        return;
    }
    std::vector<TStatusFlip> flips;
    flips.reserve(rows.size());
    for (const int row : rows) {
        const TClassesInfo info = (*ClassesInfoList)[row];
        flips.push_back({ { info.ID, info.pCLASS }, info.TotaLPages, info.ShownStatus });
    }
    // As a press on each task's status icon does.
    FlipStatuses(flips);
    if (rows.size() == 1) {
        SetCaption((*ClassesInfoList)[rows.front()].TABLENAME);
    }
}
