// The list kept as the file holds it while other programs change the file, and Ctrl+Z: bringing back what the
// last deletes, clears and renames took away.

#include "mainwindow/Unit1.h"
#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "platform/Platform.h"
#include "platform/TaskText.h"
#include "store/DM.h"
#include "store/Engine.h"
#include "store/ResultRows.h"
#include "store/Statements.h"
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
#include <utility>

namespace {
// How often an idle window looks for another program's changes.
constexpr int LiveListIntervalMs = 400;
// The most tasks a change may touch for the window to put them in one by one; a bigger change reads the list whole.
constexpr int MostChangedTasks = 256;
// A list read again with this many tasks or more gives the memory it no longer needs back to the system at once.
constexpr int LongListTasks = 100000;

// The place of a status in the order of the list: 0 for the group shown first. Creation order has one group.
int StatusGroup(ListKind kind, int status)
{
    switch (kind) {
    case lkByFinished:
        return status == 1 ? 0 : 1;
    case lkByUnDo:
        return status == 1 ? 1 : 0;
    case lkByDate:
        break;
    }
    return 0;
}

// The first row whose task orders at or after a task of this group and id.
int LowerBound(int group, qint64 id)
{
    int first = 0;
    int count = ClassesInfoList->Count();
    while (count > 0) {
        const int step = count / 2;
        const int row = first + step;
        const int rowGroup = StatusGroup(CurrentListKind, ClassesInfoList->Status(row));
        if (rowGroup < group || (rowGroup == group && ClassesInfoList->Id(row) < id)) {
            first = row + 1;
            count -= step + 1;
        } else {
            count = step;
        }
    }
    return first;
}
}  // namespace

int TForm1::FindRow(qint64 id) const
{
    for (const int group : { 0, 1 }) {
        const int row = LowerBound(group, id);
        if (row < ClassesInfoList->Count() && ClassesInfoList->Id(row) == id
            && StatusGroup(CurrentListKind, ClassesInfoList->Status(row)) == group) {
            return row;
        }
        if (CurrentListKind == lkByDate) {
            break;
        }
    }
    return -1;
}

bool TForm1::ApplyChangedRows(qint64 version)
{
    TAdoConnection &connection = DataModule5->con2;
    if (m_listVersion < 0 || m_changeMark.seen < 0 || !m_rowsInOrder
        || m_changeMark.generation != connection.Generation()) {
        return false;
    }
    // A log dropped, or made anew, changes the schema.
    if (ReadStoreNumber(Statements::SchemaVersion) != m_changeMark.schema) {
        return false;
    }
    // The entries since the last one seen, that one first: when it is gone, entries were pruned unseen.
    std::vector<qint64> ids;
    qint64 last = -1;
    int entries = 0;
    {
        const std::unique_ptr<TResultRows> log
            = connection.OpenFastRows(Statements::ChangeLogSince(m_changeMark.seen, MostChangedTasks + 2));
        if (!log) {
            return false;
        }
        while (log->Next()) {
            last = log->LargeInteger(0);
            if (entries++ == 0 && last != m_changeMark.seen) {
                while (log->Next()) { }
                return false;
            }
            if (!log->Stored(1).isNull()) {
                ids.push_back(log->LargeInteger(1));
            }
        }
    }
    if (entries == 0 || entries > MostChangedTasks + 1) {
        return false;
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

    // The changed tasks as the file holds them now; those missing are gone.
    TTaskRecords changed;
    if (!ids.empty()) {
        QString idList;
        for (const qint64 id : ids) {
            if (!idList.isEmpty()) {
                idList += QLatin1Char(',');
            }
            idList += QString::number(id);
        }
        TAdoQuery &query = DataModule5->ADOQuery1;
        try {
            query.Close();
            query.ClearSQL();
            query.SetSQL(Statements::TasksByIds(idList));
            query.Open();
            const int otherStatuses = ReadRows(query, changed);
            query.Close();
            if (otherStatuses > 0 && CurrentListKind != lkByDate) {
                return false;
            }
        } catch (...) {
            query.Close();
            throw;
        }
    }

    // Each changed task in its place, the rows around it as they were: the selection and the current row stay on
    // their tasks, and the view where the user left it.
    TListBox *list = ui->LstClasses;
    const int currentRow = list->ItemIndex();
    const qint64 currentId = currentRow >= 0 ? ClassesInfoList->Id(currentRow) : -1;
    const int scroll = list->verticalScrollBar()->value();
    for (const qint64 id : ids) {
        const int oldRow = FindRow(id);
        size_t index = 0;
        while (index < changed.Count() && changed.Id(index) != id) {
            ++index;
        }
        if (index == changed.Count()) {
            if (oldRow >= 0) {
                ClassesInfoList->RemoveRow(oldRow);
            }
            continue;
        }
        const int group = StatusGroup(CurrentListKind, changed.Status(index));
        if (oldRow >= 0 && StatusGroup(CurrentListKind, ClassesInfoList->Status(oldRow)) == group) {
            ClassesInfoList->ReplaceRow(oldRow, changed, index);
            continue;
        }
        const bool selected = oldRow >= 0 && list->Selected(oldRow);
        if (oldRow >= 0) {
            ClassesInfoList->RemoveRow(oldRow);
        }
        const int row = LowerBound(group, id);
        ClassesInfoList->InsertRow(row, changed, index);
        // A row put inside a selected run would join it: it is selected only when its task was.
        list->selectionModel()->select(ClassesInfoList->index(row),
                                       selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect);
    }
    m_listVersion = version;
    m_changeMark.seen = last;
    if (ids.empty()) {
        return true;
    }

    PutViewBack(currentId >= 0 ? FindRow(currentId) : -1, currentRow, scroll);
    return true;
}

void TForm1::PassOwnChanges()
{
    if (!DataModule5 || m_listVersion < 0 || m_changeMark.seen < 0) {
        return;
    }
    try {
        // The log's newest entry first, then the count of other programs' writes: when that count is the one the
        // list was brought up to date at, no other program wrote before the entry was read, and every entry after
        // the last seen is this window's own.
        const qint64 last = ReadStoreNumber(Statements::ChangeLogLast);
        if (last > m_changeMark.seen && DataModule5->con2.DataVersion(true) == m_listVersion) {
            m_changeMark.seen = last;
        }
    } catch (const std::exception &) {
        // The mark stays: the next change is read as before.
    }
}

void TForm1::StartLiveList()
{
    connect(this, &TForm1::ListWritten, this, &TForm1::PassOwnChanges);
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
        // While rows are still to read, their reads look after the caption, and a change waits for them.
        if (!m_rest.active) {
            try {
                const bool reloaded = RefreshIfChanged(true);
                // A list read from a file without the change log: the log is added now, the list shown.
                AddChangeLogToListRead();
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
    if (!ClassesInfoList || !DataModule5) {
        return false;
    }
    // A list shown before all of it was read: a command reads the rest first; the idle check leaves the change to
    // the check after the rest is read.
    if (m_rest.active) {
        if (background) {
            return false;
        }
        ReadWholeList();
    }
    const qint64 version = DataModule5->con2.DataVersion(background);
    if (version == m_listVersion && !(background && m_retryRead)) {
        return false;
    }
    // Only the rows that changed, when the file's log names them; otherwise every row.
    bool applied = false;
    try {
        applied = ApplyChangedRows(version);
    } catch (const std::exception &error) {
        ReadFailed(version, error);
        // A changed task that cannot be read would fail every later change the same way: the next one reads the
        // list whole, as far as it goes.
        if (!m_retryRead) {
            m_changeMark.seen = -1;
        }
        throw;
    }
    if (!applied) {
        RefreshFromFile();
    }
    return true;
}

void TForm1::ReadFailed(qint64 version, const std::exception &error)
{
    // A command goes on over the list as it was read last, without reading it again while the file is as it was
    // then: a row that cannot be read fails every read in the same way. A read that another program's lock stopped
    // is read again by the idle check, even when the lock ended without a change.
    m_listVersion = version;
    m_retryRead = QByteArray(error.what()).contains("locked");
}

void TForm1::RefreshFromFile()
{
    TListBox *list = ui->LstClasses;
    // What the user sees and has chosen, by task: rows may come and go around it. Ids in a sorted vector take 8
    // bytes each, a small part of what a set of them would with every task selected.
    std::vector<qint64> selectedIds;
    {
        const auto rows = list->SelectedRows();
        selectedIds.reserve(size_t(rows.size()));
        for (const int row : rows) {
            selectedIds.push_back(ClassesInfoList->Id(row));
        }
    }
    std::sort(selectedIds.begin(), selectedIds.end());
    const int currentRow = list->ItemIndex();
    const qint64 currentId = currentRow >= 0 ? ClassesInfoList->Id(currentRow) : -1;
    const int scroll = list->verticalScrollBar()->value();

    // A read that fails leaves the list as it was last read.
    TTaskRecords records;
    ReadTasks(CurrentListKind, records);
    ClassesInfoList->Reset(std::move(records));

    SelectTasks(selectedIds);
    PutViewBack(ClassesInfoList->IndexOfId(currentId), currentRow, scroll);
    // The old records and the selection's ids are gone: with a long list, their memory goes back to the system
    // rather than staying with the process.
    if (ClassesInfoList->Count() >= LongListTasks) {
        selectedIds = {};
        Platform::ReleaseFreedMemory();
    }
}

void TForm1::PutViewBack(int current, int currentRow, int scroll)
{
    // A list with rows keeps a current row: the task that was current, else the row now at its place, else the
    // last. Making it current scrolls; the view is put back where the user left it.
    TListBox *list = ui->LstClasses;
    const int count = ClassesInfoList->Count();
    if (current < 0 && count > 0) {
        current = currentRow >= 0 && currentRow < count ? currentRow : count - 1;
    }
    list->selectionModel()->setCurrentIndex(current >= 0 ? ClassesInfoList->index(current) : QModelIndex(),
                                            QItemSelectionModel::NoUpdate);
    list->verticalScrollBar()->setValue(scroll);
    const int shown = list->ItemIndex();
    const bool keep = m_keptCaption.id >= 0 && shown >= 0 && ClassesInfoList->Id(shown) == m_keptCaption.id
        && ClassesInfoList->Items(shown) == m_keptCaption.rowText;
    if (!keep) {
        ShowCurrentRowInCaption();
    }
    ApplyPlaceholderLayout();
    PlaceEditor();
    ApplyDeleteButtonRule();
}

void TForm1::KeepCaptionOverCurrentRow()
{
    const int current = ui->LstClasses->ItemIndex();
    if (current >= 0) {
        m_keptCaption = { ClassesInfoList->Id(current), ClassesInfoList->Items(current) };
    }
}

void TForm1::ShowCurrentRowInCaption()
{
    const int current = ui->LstClasses->ItemIndex();
    SetCaption(current >= 0 ? ClassesInfoList->Items(current) : QStringLiteral("Halvory To-Do-List"));
}

void TForm1::SelectTasks(const std::vector<qint64> &ids)
{
    // Runs of neighbouring rows make one range each: a selection may hold every one of 100,000 rows.
    QItemSelection selection;
    int runStart = -1;
    const int count = ClassesInfoList->Count();
    for (int row = 0; row <= count; ++row) {
        const bool selected = row < count && std::binary_search(ids.begin(), ids.end(), ClassesInfoList->Id(row));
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
        AfterOwnWrite();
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
    AfterOwnWrite();
    ListAllToDo(CurrentListKind);
    // The tasks brought back are selected, the first of them current.
    std::vector<qint64> restoredIds;
    QStringList refusedNames;
    for (qsizetype i = 0; i < removed.Count(); ++i) {
        const qint64 id = removed.Id(i);
        if (std::find(refused.begin(), refused.end(), id) == refused.end()) {
            restoredIds.push_back(id);
        } else {
            refusedNames << removed.Name(i);
        }
    }
    std::sort(restoredIds.begin(), restoredIds.end());
    SelectTasks(restoredIds);
    int first = -1;
    for (int row = 0; row < ClassesInfoList->Count() && first < 0; ++row) {
        if (std::binary_search(restoredIds.begin(), restoredIds.end(), ClassesInfoList->Id(row))) {
            first = row;
        }
    }
    if (first >= 0) {
        ui->LstClasses->SetItemIndex(first);
    }
    ApplyDeleteButtonRule();
    SetCaption(QStringLiteral("已恢复 %1 个任务").arg(restoredIds.size()));
    KeepCaptionOverCurrentRow();
    if (!refusedNames.isEmpty()) {
        throw TOwnMessage(QStringLiteral("未能恢复以下任务（已被另一个窗口修改或删除）：\n")
                          + refusedNames.join(QLatin1Char('\n')));
    }
}
