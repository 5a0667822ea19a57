#pragma once

#include "mainwindow/UndoStep.h"
#include "platform/ClassesInfo.h"
#include "platform/ImageList.h"
#include "store/Statements.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QKeyEvent;
class QMenu;
class QPainter;
class QStyleOptionViewItem;
class QTimer;
class TAdoQuery;
class TForm3;
class TSyncWorker;
struct TSyncStatus;

namespace Ui {
class TForm1;
}

// The orders of the list; each group keeps creation order.
enum ListKind
{
    lkByDate,  // creation order
    lkByFinished,  // open tasks first
    lkByUnDo,  // finished tasks first
};

// The records behind the list's rows: record i describes row i.
extern std::unique_ptr<TClassesInfoList> ClassesInfoList;
// The order that the last reload applied; every reload after a change keeps it.
extern ListKind CurrentListKind;
// The list query of each order.
const QString &ListQuery(ListKind kind);

class TApplication;
// The program's run after its command line: the data module and the main window, the message loop, and the exit
// status (that of a start that could not go on, else the loop's).
int RunProgram(TApplication &app);

// Creates the task table when the database lacks it.
void EnsureToDoTable();
// Adds the log of changed tasks to a file that lacks it, once a write of this program has succeeded on it: a file
// that is only read is never written. A file it cannot be added to goes without.
void InstallChangeLog();

// The main window: the task list, the in-place editor, the placeholder and the toolbar.
class TForm1 : public QWidget
{
    Q_OBJECT

public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    // start-up, the task list and the window's life (Unit1.cpp)
    void FormCreate();
    bool ListAllToDo(ListKind aListKind);
    bool FormClose();  // false: the window stays open
    void ApplicationEvents1Deactivate();
    void ApplyPlaceholderLayout();
    void PerformSystemMove();

    // row painting (Unit1_Paint.cpp)
    // `focused`: the current row of the list that holds the keyboard focus.
    void LstClassesDrawItem(QPainter *painter, int Index, const QRect &itemRect, bool selected, bool focused = false);

    // presses on the rows and the placeholder (Unit1_Pointer.cpp)
    void LstClassesMouseDown(Qt::MouseButton Button, QPoint pos, bool doubleClick = false,
                             Qt::KeyboardModifiers Shift = Qt::NoModifier);
    void Panel1MouseDown(Qt::MouseButton Button, QPoint globalPos = {});
    void Panel1MouseMove(Qt::MouseButtons Buttons, QPoint globalPos);
    void Panel1DblClick();

    // in-place rename (Unit1_Rename.cpp)
    void LstClassesDblClick(QPoint pos);
    void FocusNewToDo(int row = -1);  // -1: the last row
    void Edit1KeyUp(int Key);
    void Edit1Exit();

    // the keyboard: F2 renames the current task, Space finishes or reopens the selected ones (Unit1_Keyboard.cpp)
    void RenameCurrentTask();
    void ToggleSelectedTasks();

    // adding and deleting tasks (Unit1_AddDelete.cpp)
    void MNewToDoClick();
    void ToolButton4Click();
    void Action1Execute();
    void MDelToDoClick();
    void btnDelClick();
    bool FormShortCut(const QKeyEvent *Msg);
    void btnClearClick();

    // the list kept as the file holds it, and undo (Unit1_Live.cpp)
    // `background`: the idle check, which reconnects to a lost list no sooner than its back-off allows.
    bool RefreshIfChanged(bool background = false);
    void RefreshFromFile();
    void UndoLastCommand();

    // clipboard, ordering and window commands (Unit1_Commands.cpp)
    void CopyToDoItemExecute();
    void btn1Click();
    void ToolButton3Click();
    void ToolButton1Click();
    void ToolButton6Click();
    void ToolButton9Click();
    void ToolButton11Click();

    const std::unique_ptr<Ui::TForm1> ui;
    TImageList ImageList1;
    QMenu *LstClassesPMenu = nullptr;
    QAction *MNewToDo = nullptr;
    QAction *N60 = nullptr;
    QAction *MDelToDo = nullptr;
    QAction *CopyToDoItem = nullptr;
    QAction *Action1 = nullptr;

    // The small states that belong to one control.
    int Edit1Tag = 0;  // the row under edit
    int Panel1Tag = 0;  // 2 right after a double click on the placeholder opened the editor
    int ToolButton9Tag = 0;  // 1 while the window stays above all others

    TForm3 *Form3() const { return m_form3.get(); }

    // The window caption, exactly as the program set it, after the sync's state when that is not plain.
    void SetCaption(const QString &caption);
    QString Caption() const;

    // the sync with a server named in "Link.server" (Unit1_Sync.cpp)
    // The worker that keeps "Link.dll" in step with the server; null in a folder without "Link.server".
    TSyncWorker *SyncWorker() const { return m_sync.get(); }
    // What the caption tells of the sync, in front of the program's own caption; empty when all is plain.
    void ShowSyncState(const QString &state);
    // A change lost to another machine's, or kept over this one's delete: told in a box once the window is the
    // user's (active, no handler or box of ours running, no rename open), with `clipboardText` put on the clipboard
    // then; until then it waits.
    // `kept`: its number among the conflicts Link.dll keeps until told (the worker drops it once the box was shown).
    void TellSyncConflict(const QString &message, const QString &clipboardText, qint64 kept = 0);
    // Where the sync stands, on the toolbar's sync button (there only with "Link.server"): its look, and its whole
    // text in the tooltip. A refusal the user must act on is also told once in a box, as a conflict is.
    void ShowSyncStatus(const TSyncStatus &status);
    class QToolButton *SyncButton() const { return m_syncButton; }
    // The sync button's text: the state, when the list last agreed with the server, what waits, and why.
    QString SyncStatusText() const;
    // The sync button pressed: its text in a box, and a pass at once.
    void SyncButtonClick();

signals:
    // A command has written to "Link.dll": the sync takes the change to the server at once.
    void ListWritten();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void ConnectHandlers();
    void StartLiveList();
    void ReadTasks(ListKind aListKind, TTaskRecords &records);
    // Reads the rows of the statement object's open result into `records`; returns how many statuses read other
    // than "0" and "1" (which order as text, not as the numbers the records keep).
    static int ReadRows(TAdoQuery &query, TTaskRecords &records);
    void ReadChangeLogMark();
    void AddChangeLogToListRead();

    // a long list shown from its last page at start, the rest read while the window is idle (Unit1_LazyRead.cpp)
    // Reads the list's last page and its count, and shows them with the rows before them not read yet; false when
    // the list is short, or not one read this way, and is to be read whole.
    bool ShowLastPageFirst();
    // Reads the next few rows not read yet, in one short read; when they were the last, the list is made whole.
    // `background`: the idle read, which waits for another program's lock only briefly.
    void ReadNextRows(bool background);
    // The idle read's next step, after `ms`.
    void ScheduleIdleRead(int ms);
    // Before a key or a press reaches the window: the rest read; false when it could not be, and the input is
    // dropped.
    bool ReadBeforeInput(QObject *watched, QEvent *event);
    void IdleRead();
    // Every row not read yet is read now, before a command uses the list; throws when they cannot be read, and the
    // list stays as it is.
    void ReadWholeList();
    // The rows not read yet put in their place.
    void FinishLastPageFirst();
    // As many rows not read yet as there are tasks before the last page, rows coming or going at the top.
    void ShowRowsBefore(int notRead);
    // A list read whole forgets the rows still to read.
    void StopReadingRest();
    // A write of this program's own has succeeded: the file may take the log of changed tasks.
    void AfterOwnWrite();
    // Brings the list up to date with the rows the file's change log names; false when it cannot, and the list is
    // to be read whole.
    bool ApplyChangedRows(qint64 version);
    // After a write of this window's own: the change log's entries for it are passed over when no other program has
    // written since the list was last brought up to date, so that the window's own changes, which its rows show
    // already, never make the next change from elsewhere read the list whole.
    void PassOwnChanges();
    void ReadFailed(qint64 version, const std::exception &error);
    int FindRow(qint64 id) const;
    void SetButtonImage(class QToolButton *button, int imageIndex);
    void ApplyDeleteButtonRule();
    void OpenEditor(int row, int topOffset, int height);
    void ShowEditorOn(int row, int topOffset, int height);
    void PlaceEditor();
    // Selects the rows of the tasks with these ids (sorted), and only those.
    void SelectTasks(const std::vector<qint64> &ids);
    bool CommitEdit(bool enterStep);
    [[noreturn]] void RenameLost(const QString &name);
    // A write that changed no row: the list is read again, and the user told whether the task is gone or was
    // changed by another window. `task` is the task as the window knew it.
    [[noreturn]] void WriteRefused(const Statements::TTaskStamp &task, const QString &moreLines = {});
    void DeleteTasks(const std::vector<Statements::TTaskStamp> &tasks);
    void DeleteTask(const Statements::TTaskStamp &task);
    // Flips each task's status from the one the window showed (TStatusFlip::shown), over the status's text as the
    // window read it (TClassesInfo::ShownStatus).
    struct TStatusFlip
    {
        Statements::TTaskStamp task;
        int shown = 0;
        QString shownText;
    };
    void FlipStatuses(const std::vector<TStatusFlip> &flips);
    void ReloadKeepingOrder();
    void ReloadInOrder(ListKind kind);
    bool PressOnAnotherControl(QObject *watched, QEvent *event);
    void IdleRefresh();
    void PushUndo(TUndoStep step);
    [[noreturn]] void TaskGone(const QString &message);
    void TellEditorGone();
    void ShowCurrentRowInCaption();
    // Keeps the caption just set (what an undo brought back) over reads of the file that leave the current row as it
    // is, such as the sync's echo of the restored tasks; any other caption, or a change of the current row, ends it.
    void KeepCaptionOverCurrentRow();
    // After a read: `current` (or, when it is gone, the row at `currentRow`) made the current row again, the view
    // scrolled back to `scroll`, and the caption, placeholder, editor and delete button laid out anew.
    void PutViewBack(int current, int currentRow, int scroll);
    void StartSync();
    void ShowSyncConflicts();
    void ShowCaption();

    // The task the editor was opened on: a commit writes to it, wherever a reload has moved its row.
    qint64 m_editTaskId = -1;
    QString m_editTaskStamp;
    // The name the window showed for it when the editor opened, or the name the editor last stored: a commit
    // writes only a name that differs from it, and only over it.
    QString m_editShownName;
    // Where the editor lies over its row, so that it follows the row when the list is read again.
    int m_editTopOffset = 0;
    int m_editHeight = 0;
    // The last leave step of the editor failed: its name is not stored, and the editor keeps it.
    bool m_leaveFailed = false;
    // A close was refused because the editor's name could not be stored.
    bool m_closeRefused = false;
    // A left press on the placeholder, waiting for the pointer to move far enough to start moving the window.
    struct TWindowDrag
    {
        bool armed = false;
        QPoint from;  // where the press fell, on the screen
    };
    TWindowDrag m_windowDrag;
    // The task that the first press of a double click deleted; its second press deletes nothing.
    bool m_deletedOnPress = false;
    std::unique_ptr<TForm3> m_form3;
    // The control that took the last press, and its time: a double click must begin where it ends.
    struct TPress
    {
        QPointer<QObject> target;
        quint64 stamp = 0;
    };
    TPress m_lastPress;
    quint64 m_doubleClickStamp = 0;
    QElapsedTimer m_sinceLastPress;  // no reload between the two presses of a double click
    Qt::MouseButtons m_buttonsHeld;  // no reload under a held button

    // The file's change count when the list was last read from it: another program's change moves it.
    qint64 m_listVersion = -1;
    // The last read failed under another program's lock: the idle check reads again though nothing changed.
    bool m_retryRead = false;
    // The file's log of changed tasks, as found when the list was last read whole: the schema it was found in, the
    // connection it was read on, and its newest entry when the list was last brought up to date (-1: no log, the list
    // is read whole after every change).
    struct TChangeMark
    {
        qint64 schema = -1;
        qint64 generation = -1;
        qint64 seen = -1;
    };
    TChangeMark m_changeMark;
    // The rows stand in the order of their list query, so a changed row finds its place by its status and id: no
    // status was flipped in place since the list was read, and every status read as "0" or "1".
    bool m_rowsInOrder = false;
    bool m_changeLogAdded = false;  // looked for, and added when missing, after this window's first write
    // The window's first list was read from a file without the change log: the next idle check adds it. Offered once:
    // a log another program takes away later is its choice.
    bool m_changeLogWanted = false;
    bool m_changeLogOffered = false;
    QTimer *m_liveTimer = nullptr;
    // The last idle check failed and said so in the caption; FailureBoxesShown when it did.
    struct TIdleFailure
    {
        bool told = false;
        int boxesBefore = 0;
    };
    TIdleFailure m_idleFailure;
    // The current row, by task and text, that a kept caption was set over; none (-1) when no caption is kept.
    struct TKeptCaption
    {
        qint64 id = -1;
        QString rowText;
    };
    TKeptCaption m_keptCaption;
    // A reload closed the editor because its task is gone: told as soon as no handler or box runs.
    QString m_editorGoneReport;
    // What the last deletes, clears and renames took away, newest last.
    std::deque<TUndoStep> m_undoSteps;

    // A list shown from its last page: the rows before it, still to read, in short reads of creation order.
    struct TRestToRead
    {
        bool active = false;
        bool started = false;  // the first read has begun: the first painted frame starts it otherwise
        bool counted = false;  // the rows not read yet were counted
        qint64 before = 0;  // the id of the first row read: the rows still to read come before it
        qint64 from = 0;  // the next read begins at this id
        qint64 generation = -1;  // the connection the last page was read on
        int most = 0;  // rows in one read, so that a read takes a few milliseconds
        qint64 waitForChange = -1;  // after a failure other than a lock: read again once the file moves from this
        TTaskRecords rows;  // the rows read so far, in creation order
    };
    TRestToRead m_rest;
    QTimer *m_restTimer = nullptr;

    // The caption the program set, and the sync's state shown in front of it.
    QString m_caption;
    QString m_syncState;
    std::unique_ptr<TSyncWorker> m_sync;
    // The sync's conflicts not told yet, oldest first.
    struct TSyncConflict
    {
        QString message;
        QString clipboardText;
        qint64 kept = 0;
    };
    std::deque<TSyncConflict> m_syncConflicts;
    class QToolButton *m_syncButton = nullptr;
    std::unique_ptr<TSyncStatus> m_syncStatus;
    QString m_toldRefusal;  // the refusal last told in a box, until the sync is in step again
};
