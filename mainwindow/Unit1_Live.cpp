// The list kept as the file holds it while other programs change the file, and Ctrl+Z: bringing back what the
// last deletes, clears and renames took away.

#include "mainwindow/Application.h"
#include "mainwindow/Dialogs.h"
#include "mainwindow/TaskText.h"
#include "mainwindow/Unit1.h"
#include "store/DM.h"
#include "store/StoreError.h"
#include "ui_Unit1.h"

#include <QApplication>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QStyleHints>
#include <QTimer>

#include <algorithm>
#include <unordered_set>

namespace {
// How often an idle window looks for another program's changes.
constexpr int LiveListIntervalMs = 400;
}  // namespace

void TForm1::StartLiveList()
{
    m_liveTimer = new QTimer(this);
    m_liveTimer->setInterval(LiveListIntervalMs);
    connect(m_liveTimer, &QTimer::timeout, this, [this] { IdleRefresh(); });
    m_liveTimer->start();
}

void TForm1::IdleRefresh()
{
    // Never inside a handler (nor its message box), under a held button, between the two presses of a double
    // click, or while a menu or a box of ours is open.
    const bool buttonHeld = m_buttonsHeld != Qt::NoButton && QGuiApplication::mouseButtons() != Qt::NoButton;
    if (RunningHandlers > 0 || !ClassesInfoList || !DataModule5 || buttonHeld || QApplication::activePopupWidget()
        || QApplication::activeModalWidget()) {
        return;
    }
    if (m_sinceLastPress.isValid()
        && m_sinceLastPress.elapsed() <= QGuiApplication::styleHints()->mouseDoubleClickInterval()) {
        return;
    }
    Guarded([this] { RefreshIfChanged(true); });
}

bool TForm1::RefreshIfChanged(bool background)
{
    if (!ClassesInfoList || !DataModule5 || DataModule5->con2.DataVersion(background) == m_listVersion) {
        return false;
    }
    RefreshFromFile();
    return true;
}

void TForm1::RefreshFromFile()
{
    TListBox *list = ui->LstClasses;
    // What the user sees and has chosen, by task: rows may come and go around it.
    std::unordered_set<qint64> selectedIds;
    for (const int row : list->SelectedRows()) {
        selectedIds.insert(ClassesInfoList->Id(row));
    }
    const int currentRow = list->ItemIndex();
    const qint64 currentId = currentRow >= 0 ? ClassesInfoList->Id(currentRow) : -1;
    const int scroll = list->verticalScrollBar()->value();

    // A read that fails leaves the list as it was last read.
    TTaskRecords records;
    ReadTasks(CurrentListKind, records);
    ClassesInfoList->Reset(std::move(records));

    SelectTasks(selectedIds);
    QItemSelectionModel *selectionModel = list->selectionModel();
    const int current = ClassesInfoList->IndexOfId(currentId);
    selectionModel->setCurrentIndex(current >= 0 ? ClassesInfoList->index(current) : QModelIndex(),
                                    QItemSelectionModel::NoUpdate);
    list->verticalScrollBar()->setValue(scroll);
    if (ClassesInfoList->Count() == 0) {
        SetCaption(QStringLiteral("Halvory To-Do-List"));
    }
    ApplyPlaceholderLayout();
    PlaceEditor();
    ApplyDeleteButtonRule();
}

void TForm1::SelectTasks(const std::unordered_set<qint64> &ids)
{
    // Runs of neighbouring rows make one range each: a selection may hold every one of 100,000 rows.
    QItemSelection selection;
    int runStart = -1;
    const int count = ClassesInfoList->Count();
    for (int row = 0; row <= count; ++row) {
        const bool selected = row < count && ids.count(ClassesInfoList->Id(row)) > 0;
        if (selected && runStart < 0) {
            runStart = row;
        } else if (!selected && runStart >= 0) {
            selection.select(ClassesInfoList->index(runStart), ClassesInfoList->index(row - 1));
            runStart = -1;
        }
    }
    ui->LstClasses->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

void TForm1::PlaceEditor()
{
    if (!ui->Edit1->isVisible()) {
        return;
    }
    // The editor follows its task's row; where the task is gone, it stays put with its text, and storing it
    // says so.
    const int row = ClassesInfoList->IndexOfId(m_editTaskId);
    if (row >= 0) {
        Edit1Tag = row;
        OpenEditor(row, m_editTopOffset, m_editHeight);
    }
}

void TForm1::TaskGone(const QString &message)
{
    RefreshFromFile();
    throw TOwnMessage(message);
}

void TForm1::PushUndo(TUndoStep step)
{
    m_undoSteps.push_back(std::move(step));
    while (m_undoSteps.size() > UndoDepth) {
        m_undoSteps.pop_front();
    }
}

void TForm1::UndoLastCommand()
{
    RefreshIfChanged();
    if (m_undoSteps.empty()) {
        SetCaption(TaskText::NothingToUndoCaption);
        return;
    }
    const TUndoStep step = std::move(m_undoSteps.back());
    m_undoSteps.pop_back();
    TAdoConnection &connection = DataModule5->con2;

    if (step.renamedId >= 0) {
        bool restored = false;
        {
            TWriteTransaction transaction(connection);
            restored = TaskJournal::RestoreName(connection, step.renamedId, step.previousName, step.storedName);
            transaction.Commit();
        }
        RefreshFromFile();
        if (!restored) {
            throw TOwnMessage(QStringLiteral("未能恢复以下任务（已被另一个窗口修改或删除）：\n")
                              + step.storedName.toString());
        }
        const int row = ClassesInfoList->IndexOfId(step.renamedId);
        if (row >= 0) {
            ui->LstClasses->SetItemIndex(row);
        }
        SetCaption(TaskText::RowText(step.previousName.toString()));
        return;
    }

    std::vector<qint64> refused;
    {
        TWriteTransaction transaction(connection);
        refused = TaskJournal::Restore(connection, step.removed);
        transaction.Commit();
    }
    ListAllToDo(CurrentListKind);
    // The tasks brought back are selected, the first of them current.
    std::unordered_set<qint64> restoredIds;
    QStringList refusedNames;
    for (qsizetype i = 0; i < step.removed.Count(); ++i) {
        const qint64 id = step.removed.Id(i);
        if (std::find(refused.begin(), refused.end(), id) == refused.end()) {
            restoredIds.insert(id);
        } else {
            refusedNames << step.removed.Name(i);
        }
    }
    SelectTasks(restoredIds);
    int first = -1;
    for (int row = 0; row < ClassesInfoList->Count() && first < 0; ++row) {
        if (restoredIds.count(ClassesInfoList->Id(row)) > 0) {
            first = row;
        }
    }
    if (first >= 0) {
        ui->LstClasses->SetItemIndex(first);
    }
    ApplyDeleteButtonRule();
    SetCaption(QStringLiteral("已恢复 %1 个任务").arg(restoredIds.size()));
    if (!refusedNames.isEmpty()) {
        throw TOwnMessage(QStringLiteral("未能恢复以下任务（已被另一个窗口修改或删除）：\n")
                          + refusedNames.join(QLatin1Char('\n')));
    }
}
