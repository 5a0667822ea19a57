// A long list shown at start from a read of its last page: the window shows the whole count of rows at once, the
// last ones read, and reads the rows before them while it is idle, a few milliseconds at a time, each read on its
// own so that another program's write never waits on the window for long. Whatever uses a row not read yet (every
// command, the keyboard, a press on the list) first has the rest read, so that nothing acts on part of the list.
//
// The rows are read at different moments, so they may not agree with one another: the file's change count and the
// change log's newest entry are taken before the last page is read, as for a list read whole, and every change after
// them is put in its place by the live list once the rows are all read (Unit1_Live.cpp), or without a change log,
// the list is read whole again.

#include "mainwindow/Unit1.h"
#include "platform/Application.h"
#include "store/DM.h"
#include "store/Statements.h"
#include "ui_Unit1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QStyleHints>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace {
// The rows read at start: a window's page several times over.
constexpr int LastPageRows = 64;
// A list of up to this many rows is read whole at once: that takes no longer than a page and a count.
constexpr qint64 ReadWholeUpTo = 2048;
// Until they are counted, the rows before the page are as many as the ids between them, up to this many.
constexpr qint64 MostGuessedRows = 2'000'000;
// One read of the rest takes about this long; the window is the user's for a moment between two of them.
constexpr qint64 ReadTargetNs = 8'000'000;
constexpr int PauseMs = 4;
constexpr int FirstRows = 4096;
constexpr int FewestRows = 256;
constexpr int MostRows = 1 << 17;
// The first read of the rest, and another after a failure, waits this long; a window shown starts it at its first
// painted frame.
constexpr int WaitMs = 400;

}  // namespace

bool TForm1::ShowLastPageFirst()
{
    TAdoConnection &connection = DataModule5->con2;
    TAdoQuery &query = DataModule5->ADOQuery1;
    TTaskRecords page;
    qint64 first = 0;
    qint64 version = -1;
    try {
        // Taken before the rows, as for a list read whole: a change after them is applied again, to rows that may
        // show it already.
        version = connection.DataVersion();
        // A short list is read whole, as it always was.
        if (ReadStoreNumber(Statements::IdIsRowKey) != 1 || ReadStoreNumber(Statements::IdSpan) <= ReadWholeUpTo) {
            return false;
        }
        ReadChangeLogMark();
        query.ReplaceSQL(Statements::LastTasks(LastPageRows));
        query.Open();
        if (!query.Eof()) {
            first = query.FieldByName(Statements::FirstIdColumn).AsLargeInt();
        }
        ReadRows(query, page);
        query.Close();
    } catch (const std::exception &) {
        // The list is read whole instead, and a failure told as for any read.
        query.Close();
        return false;
    }
    // The tasks before the page are counted while the window is idle: until then, the ids between tell how many
    // there are at most (as many, unless tasks were deleted). Ids far apart are no measure: those tasks are counted
    // now.
    qint64 notRead = page.Count() > 0 ? page.Id(0) - first : 0;
    bool counted = false;
    if (notRead > MostGuessedRows) {
        try {
            notRead = ReadStoreNumber(Statements::TasksBefore(page.Id(0)));
            counted = true;
        } catch (const std::exception &) {
            return false;
        }
    }
    if (notRead <= 0 || notRead + qint64(page.Count()) <= ReadWholeUpTo
        || notRead + qint64(page.Count()) > std::numeric_limits<int>::max()) {
        return false;
    }
    m_listVersion = version;
    m_retryRead = false;
    m_rowsInOrder = true;
    m_changeLogWanted = m_changeMark.seen < 0 && !m_changeLogOffered;
    m_changeLogOffered = true;
    CurrentListKind = lkByDate;

    StopReadingRest();
    m_rest.active = true;
    m_rest.before = page.Id(0);
    m_rest.from = std::numeric_limits<qint64>::min();
    m_rest.generation = connection.Generation();
    m_rest.most = FirstRows;
    m_rest.counted = counted;
    ClassesInfoList->ResetPartly(std::move(page), int(notRead));

    TListBox *list = ui->LstClasses;
    list->SetItemIndex(list->Count() - 1);
    ShowCurrentRowInCaption();
    ApplyPlaceholderLayout();
    PlaceEditor();
    // A window never painted reads the rest all the same.
    ScheduleIdleRead(WaitMs);
    return true;
}

void TForm1::ScheduleIdleRead(int ms)
{
    if (!m_rest.active) {
        return;
    }
    if (!m_restTimer) {
        m_restTimer = new QTimer(this);
        m_restTimer->setObjectName(QStringLiteral("restTimer"));
        m_restTimer->setSingleShot(true);
        connect(m_restTimer, &QTimer::timeout, this, [this] { IdleRead(); });
    }
    if (!m_restTimer->isActive() || m_restTimer->remainingTime() > ms) {
        m_restTimer->start(ms);
    }
}

void TForm1::IdleRead()
{
    if (!m_rest.active || !ClassesInfoList || !DataModule5) {
        return;
    }
    m_rest.started = true;
    // As the live list does: never inside a handler, a menu or a box, nor under a held button.
    const bool buttonHeld = m_buttonsHeld != Qt::NoButton && QGuiApplication::mouseButtons() != Qt::NoButton;
    if (RunningHandlers > 0 || buttonHeld || QApplication::activePopupWidget() || QApplication::activeModalWidget()) {
        ScheduleIdleRead(WaitMs);
        return;
    }
    bool failed = false;
    Guarded([&] {
        try {
            const qint64 version = DataModule5->con2.DataVersion(true);
            // After a failure other than a lock, the rows are read again once the file changed: a row that cannot be
            // read fails every read in the same way.
            if (m_rest.waitForChange >= 0 && version == m_rest.waitForChange) {
                failed = true;
                return;
            }
            m_rest.waitForChange = -1;
            try {
                ReadNextRows(true);
            } catch (const std::exception &error) {
                if (!QByteArray(error.what()).contains("locked")) {
                    m_rest.waitForChange = version;
                }
                throw;
            }
            if (m_idleFailure.told) {
                ShowCurrentRowInCaption();
                m_idleFailure = {};
            }
        } catch (const std::exception &error) {
            // Told in the caption once, as the live list tells its failures; the rows read so far are kept, and the
            // rows not read yet stay so.
            failed = true;
            if (!m_idleFailure.told || m_idleFailure.boxesBefore != FailureBoxesShown) {
                m_idleFailure = { true, FailureBoxesShown };
                SetCaption(QString::fromUtf8(error.what()).section(QLatin1Char('\n'), 0, 0));
            }
        }
    });
    ScheduleIdleRead(failed ? WaitMs : PauseMs);
}

void TForm1::ReadNextRows(bool background)
{
    TAdoConnection &connection = DataModule5->con2;
    TAdoQuery &query = DataModule5->ADOQuery1;
    const size_t had = m_rest.rows.Count();
    const int wait = connection.LockWait();
    // Read whole at once, the rows tell how many they are.
    const bool count = background && !m_rest.counted;
    m_rest.counted = true;
    QElapsedTimer clock;
    clock.start();
    try {
        if (background && wait > TAdoConnection::BackgroundLockWaitMs) {
            connection.SetLockWait(TAdoConnection::BackgroundLockWaitMs);
        }
        if (count) {
            // The first idle step counts the rows still to read, so that the list has its whole count of rows while
            // they are read.
            const qint64 before = ReadStoreNumber(Statements::TasksBefore(m_rest.before));
            connection.SetLockWait(wait);
            if (connection.Generation() == m_rest.generation) {
                m_rest.rows.Reserve(size_t(before));
                ShowRowsBefore(
                    int(std::min<qint64>(before, std::numeric_limits<int>::max() - ClassesInfoList->Count())));
            }
            return;
        }
        query.ReplaceSQL(Statements::TasksBetween(m_rest.from, m_rest.before, m_rest.most));
        query.Open();
        ReadRows(query, m_rest.rows);
        query.Close();
        connection.SetLockWait(wait);
    } catch (...) {
        query.Close();
        connection.SetLockWait(wait);
        m_rest.counted = !count;
        // A read that failed adds nothing: it is made again whole.
        while (m_rest.rows.Count() > had) {
            m_rest.rows.RemoveAt(m_rest.rows.Count() - 1);
        }
        throw;
    }
    if (connection.Generation() != m_rest.generation) {
        // The file was opened anew, perhaps another one under its name: its list is read whole.
        RefreshFromFile();
        return;
    }
    const size_t read = m_rest.rows.Count() - had;
    if (read < size_t(m_rest.most)) {
        FinishLastPageFirst();
        return;
    }
    m_rest.from = m_rest.rows.Id(m_rest.rows.Count() - 1) + 1;
    // About as many rows as the target time allows, judged by this read.
    const qint64 ns = std::max<qint64>(clock.nsecsElapsed(), 1);
    const qint64 most = qint64(m_rest.most) * ReadTargetNs / ns;
    m_rest.most = int(std::clamp<qint64>(most, FewestRows, MostRows));
}

void TForm1::ReadWholeList()
{
    while (m_rest.active) {
        ReadNextRows(false);
    }
}

void TForm1::FinishLastPageFirst()
{
    TListBox *list = ui->LstClasses;
    QScrollBar *bar = list->verticalScrollBar();
    const int scroll = bar->value();
    const bool atEnd = scroll == bar->maximum();
    TTaskRecords rows = std::move(m_rest.rows);
    StopReadingRest();
    // The rows read first keep their places from the end of the list: when tasks came or went before them meanwhile,
    // rows come or go at the top, and the current row, the selection and the view stay where they were.
    if (ClassesInfoList->FillNotRead(std::move(rows)) != 0) {
        const int current = list->ItemIndex();
        PutViewBack(current, current, scroll);
        if (atEnd) {
            list->scrollToBottom();
        }
    }
}

void TForm1::ShowRowsBefore(int notRead)
{
    TListBox *list = ui->LstClasses;
    QScrollBar *bar = list->verticalScrollBar();
    const int scroll = bar->value();
    const bool atEnd = scroll == bar->maximum();
    if (ClassesInfoList->SetNotRead(notRead) != 0) {
        const int current = list->ItemIndex();
        PutViewBack(current, current, scroll);
        if (atEnd) {
            list->scrollToBottom();
        }
    }
}

void TForm1::StopReadingRest()
{
    m_rest = {};
    if (m_restTimer) {
        m_restTimer->stop();
    }
}
