// The list kept as the file holds it while other programs change the file, and Ctrl+Z: bringing back what the
// last deletes, clears and renames took away.

#include "mainwindow/Unit1.h"
#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "platform/TaskText.h"
#include "store/DM.h"
#include "store/StoreError.h"
#include "ui_Unit1.h"

#include <QApplication>
#include <QClipboard>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QStyleHints>
#include <QTimer>

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace {
// How often an idle window looks for another program's changes.
constexpr int LiveListIntervalMs = 400;
}  // namespace

void TForm1::StartLiveList()
{
    m_liveTimer = new QTimer(this);
    m_liveTimer->setObjectName(QStringLiteral("liveTimer"));
    m_liveTimer->setInterval(LiveListIntervalMs);
    connect(m_liveTimer, &QTimer::timeout, this, [this] { IdleRefresh(); });
    m_liveTimer->start();
    // Scrolled, the list takes the open editor along, and keeps its row in view.
    connect(ui->LstClasses->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (ClassesInfoList) {
            PlaceEditor();
        }
    });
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
    Guarded([this] {
        // A failure here shows no box: the caption tells it once, and a command the user runs tells it again in
        // its own box. A lock another program holds is waited for only briefly: the window stays the user's.
        try {
            const bool reloaded = RefreshIfChanged(true);
            if (m_idleFailure.told && !reloaded) {
                ShowCurrentRowInCaption();
            }
            m_idleFailure = {};
        } catch (const std::exception &error) {
            if (!m_idleFailure.told || m_idleFailure.boxesBefore != FailureBoxesShown) {
                m_idleFailure = { true, FailureBoxesShown };
                SetCaption(QString::fromUtf8(error.what()).section(QLatin1Char('\n'), 0, 0));
            }
        }
        // The rename a reload has ended is told once the window is the user's again.
        if (!m_editorGoneReport.isEmpty() && isActiveWindow()) {
            TellEditorGone();
        }
    });
    ShowSyncConflicts();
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
    // A list with rows keeps a current row: the task that was current, else the row now at its place, else the
    // last. Making it current scrolls; the view is put back where the user left it.
    const int count = ClassesInfoList->Count();
    int current = ClassesInfoList->IndexOfId(currentId);
    if (current < 0 && count > 0) {
        current = currentRow >= 0 && currentRow < count ? currentRow : count - 1;
    }
    list->selectionModel()->setCurrentIndex(current >= 0 ? ClassesInfoList->index(current) : QModelIndex(),
                                            QItemSelectionModel::NoUpdate);
    list->verticalScrollBar()->setValue(scroll);
    ShowCurrentRowInCaption();
    ApplyPlaceholderLayout();
    PlaceEditor();
    ApplyDeleteButtonRule();
}

void TForm1::ShowCurrentRowInCaption()
{
    const int current = ui->LstClasses->ItemIndex();
    SetCaption(current >= 0 ? ClassesInfoList->Items(current) : QStringLiteral("Halvory To-Do-List"));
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
    // The editor follows its task's row, scrolled into view.
    const bool rowKept
        = Edit1Tag >= 0 && Edit1Tag < ClassesInfoList->Count() && ClassesInfoList->Id(Edit1Tag) == m_editTaskId;
    const int row = rowKept ? Edit1Tag : ClassesInfoList->IndexOfId(m_editTaskId);
    if (row >= 0) {
        Edit1Tag = row;
        OpenEditor(row, m_editTopOffset, m_editHeight);
        return;
    }
    // Its task is gone: the editor closes, and the name typed goes to the clipboard, as for a rename stored on a
    // deleted task.
    QGuiApplication::clipboard()->setText(TaskText::CutToNameLimit(ui->Edit1->text(), nullptr));
    const bool hadFocus = ui->Edit1->hasFocus();
    ui->Edit1->clear();
    ui->Edit1->hide();
    if (hadFocus) {
        ui->LstClasses->setFocus(Qt::OtherFocusReason);
    }
    m_editorGoneReport = TaskText::TaskGoneMessage + QLatin1Char('\n') + TaskText::NameOnClipboardLine;
}

void TForm1::TellEditorGone()
{
    if (!m_editorGoneReport.isEmpty()) {
        throw TOwnMessage(std::exchange(m_editorGoneReport, QString()));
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
    // The step stays until its restore has committed: a Ctrl+Z that fails can be pressed again.
    const TUndoStep &step = m_undoSteps.back();
    TAdoConnection &connection = DataModule5->con2;

    if (step.renamedId >= 0) {
        const qint64 id = step.renamedId;
        const QVariant previousName = step.previousName;
        const QVariant storedName = step.storedName;
        bool restored = false;
        {
            TWriteTransaction transaction(connection);
            restored = TaskJournal::RestoreName(connection, id, previousName, storedName);
            transaction.Commit();
        }
        m_undoSteps.pop_back();
        RefreshFromFile();
        if (!restored) {
            throw TOwnMessage(QStringLiteral("未能恢复以下任务（已被另一个窗口修改或删除）：\n")
                              + storedName.toString());
        }
        const int row = ClassesInfoList->IndexOfId(id);
        if (row >= 0) {
            ui->LstClasses->SetItemIndex(row);
        }
        SetCaption(TaskText::RowText(previousName.toString()));
        return;
    }

    std::vector<qint64> refused;
    {
        TWriteTransaction transaction(connection);
        refused = TaskJournal::Restore(connection, step.removed);
        transaction.Commit();
    }
    const TSavedRows removed = std::move(m_undoSteps.back().removed);
    m_undoSteps.pop_back();
    ListAllToDo(CurrentListKind);
    // The tasks brought back are selected, the first of them current.
    std::unordered_set<qint64> restoredIds;
    QStringList refusedNames;
    for (qsizetype i = 0; i < removed.Count(); ++i) {
        const qint64 id = removed.Id(i);
        if (std::find(refused.begin(), refused.end(), id) == refused.end()) {
            restoredIds.insert(id);
        } else {
            refusedNames << removed.Name(i);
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
