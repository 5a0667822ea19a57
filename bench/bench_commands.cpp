// The benchmarks of the commands that change the list: a new task, a delete, clearing the finished ones, a toggle
// and a rename in place, and a change made by another process.
#include "bench/BenchCommon.h"
#include "mainwindow/Unit1.h"
#include "store/DM.h"
#include "store/Statements.h"
#include "ui_Unit1.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMap>
#include <QMouseEvent>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>
#include <stdexcept>
#include <vector>

using namespace Bench;

namespace {

// Runs a statement on the program's own connection, past the program: the set-up between two measured commands.
void ExecOwn(const QString &sql, const QVariantList &values = {})
{
    QSqlQuery query(DataModule5->con2.Database());
    query.prepare(sql);
    for (const QVariant &value : values) {
        query.addBindValue(value);
    }
    if (!query.exec()) {
        throw std::runtime_error((sql + QStringLiteral(": ") + query.lastError().text()).toStdString());
    }
}

void PressKey(QWidget *target, Qt::Key key, const QString &text)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &release);
}

// The time the program's own statements take inside a command: from the moment the statement object is handed a
// text until the list's model hears of the stored change.
class TStatementClock
{
public:
    TStatementClock()
    {
        DataModule5->ADOQuery1.SetTrace([this](const QString &) {
            m_start = Clock::now();
            m_startCpu = ThreadCpu();
            m_pending = true;
            ++m_count;
        });
        m_connection = QObject::connect(ClassesInfoList.get(), &QAbstractItemModel::dataChanged, [this] {
            if (m_pending) {
                m_total += Seconds(Clock::now() - m_start);
                m_totalCpu += ThreadCpu() - m_startCpu;
                m_pending = false;
            }
        });
    }
    ~TStatementClock()
    {
        QObject::disconnect(m_connection);
        DataModule5->ADOQuery1.SetTrace(nullptr);
    }
    double Total() const { return m_total; }
    double TotalCpu() const { return m_totalCpu; }
    int Count() const { return m_count; }

private:
    Clock::time_point m_start;
    double m_startCpu = 0;
    bool m_pending = false;
    double m_total = 0;
    double m_totalCpu = 0;
    int m_count = 0;
    QMetaObject::Connection m_connection;
};

// The time spent painting: every paint event of every widget is timed (an application-wide filter hands it on
// right there); the paints of the list's rows are counted apart.
class TPaintClock : public QObject
{
public:
    explicit TPaintClock(QWidget *viewport)
        : m_viewport(viewport)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~TPaintClock() override { QCoreApplication::instance()->removeEventFilter(this); }
    double TotalCpu() const { return m_totalCpu; }
    double ListCpu() const { return m_listCpu; }
    int ListCount() const { return m_listCount; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || m_inside) {
            return false;
        }
        m_inside = true;
        const double cpu = ThreadCpu();
        QCoreApplication::sendEvent(watched, event);
        const double spent = ThreadCpu() - cpu;
        m_inside = false;
        m_totalCpu += spent;
        if (watched == m_viewport) {
            m_listCpu += spent;
            ++m_listCount;
        }
        return true;
    }

private:
    QWidget *m_viewport;
    bool m_inside = false;
    double m_totalCpu = 0;
    double m_listCpu = 0;
    int m_listCount = 0;
};

// A command that changes one row in place, beside its statement: the time beyond the statement is the program's
// own. The baseline is the raw read of the whole list, measured before.
template <typename Prepare, typename Command>
void InPlace(benchmark::State &state, const QString &folder, QWidget *viewport, Prepare prepare, Command command)
{
    TRawConnection raw(folder);
    std::vector<double> reads;
    for (int i = 0; i < 3; ++i) {
        reads.push_back(TimedRawRead(raw, Statements::ListByDate));
    }
    const double baseline = Median(reads);
    TStatementClock statements;
    TPaintClock paints(viewport);
    double total = 0;
    double totalCpu = 0;
    double paintCpu = 0;
    double listPaintCpu = 0;
    int paintCount = 0;
    std::vector<double> beyond;
    for (auto _ : state) {
        prepare();
        const double paintedCpu = paints.TotalCpu();
        const double listCpu = paints.ListCpu();
        const int painted = paints.ListCount();
        const double before = statements.Total();
        const double cpu = ThreadCpu();
        const auto start = Clock::now();
        command();
        Settle();
        const double elapsed = Seconds(Clock::now() - start);
        totalCpu += ThreadCpu() - cpu;
        paintCpu += paints.TotalCpu() - paintedCpu;
        listPaintCpu += paints.ListCpu() - listCpu;
        paintCount += paints.ListCount() - painted;
        total += elapsed;
        beyond.push_back(elapsed - (statements.Total() - before));
        state.SetIterationTime(elapsed);
    }
    const double n = static_cast<double>(state.iterations());
    if (n == 0) {
        return;
    }
    state.counters["baseline_ms"] = baseline * 1e3;
    state.counters["ratio"] = total / n / baseline;
    state.counters["statement_ms"] = statements.Total() / n * 1e3;
    state.counters["statements"] = statements.Count() / n;
    state.counters["beyond_ms"] = Median(beyond) * 1e3;
    state.counters["beyond_cpu_ms"] = (totalCpu - statements.TotalCpu()) / n * 1e3;
    state.counters["repaints"] = paintCount / n;
    state.counters["repaint_cpu_ms"] = listPaintCpu / n * 1e3;
    state.counters["paint_cpu_ms"] = paintCpu / n * 1e3;
}

// One task changed by another process (sqlite3 with its own busy wait), as a user of another program changes it: in
// turns renamed, deleted, and put back with its id.
bool ChangeElsewhere(const QString &folder, qint64 id, int step)
{
    QString sql;
    switch (step % 3) {
    case 0:
        sql = QStringLiteral("UPDATE TABLES SET TABLENAME = 'renamed elsewhere %1' WHERE id = %2").arg(step).arg(id);
        break;
    case 1:
        sql = QStringLiteral("DELETE FROM TABLES WHERE id = %1").arg(id);
        break;
    default:
        sql = QStringLiteral("INSERT INTO TABLES VALUES ('back %1', '202401010101', '1', '1', '1', %2)")
                  .arg(step)
                  .arg(id);
        break;
    }
    QProcess writer;
    writer.setWorkingDirectory(folder);
    writer.start(QStringLiteral("sqlite3"),
                 { QStringLiteral("-cmd"), QStringLiteral(".timeout 5000"), QStringLiteral("Link.dll"), sql });
    return writer.waitForFinished(30000) && writer.exitStatus() == QProcess::NormalExit && writer.exitCode() == 0;
}

}  // namespace

namespace Bench {

QPoint RowPoint(TForm1 &form, int row, int x)
{
    const TRect rect = form.ui->LstClasses->ItemRect(row);
    return QPoint(x, rect.Top + rect.Height() / 2);
}

void Click(QWidget *target, QPoint pos)
{
    const QPointF local(pos);
    const QPointF global(target->mapToGlobal(pos));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

void NewTaskBench(benchmark::State &state, int count)
{
    const QString folder = SeededFolder(count);
    TForm1 &form = Started(folder);
    QGuiApplication::clipboard()->clear();
    Paired(
        state, folder, Statements::ListByDate, [] {}, [&] { form.MNewToDoClick(); },
        [&] {
            // An empty editor stores nothing when it is left; then the new task goes again.
            form.ui->Edit1->clear();
            form.ui->LstClasses->setFocus(Qt::OtherFocusReason);
            Settle();
            ExecOwn(QStringLiteral("DELETE FROM TABLES WHERE id = (SELECT max(id) FROM TABLES)"));
        });
    state.counters["rows"] = form.ui->LstClasses->Count();
    Failed(state);
}

void DeleteBench(benchmark::State &state)
{
    const QString folder = SeededFolder(Large);
    TForm1 &form = Started(folder);
    TListBox *list = form.ui->LstClasses;
    TClassesInfo victim;
    Paired(
        state, folder, Statements::ListByDate,
        [&] {
            // The last row selected and current, as a click on it leaves it.
            const int row = list->Count() - 1;
            victim = (*ClassesInfoList)[row];
            list->SetItemIndex(row);
            list->selectionModel()->select(list->model()->index(row, 0), QItemSelectionModel::ClearAndSelect);
            Settle();
        },
        [&] { form.MDelToDoClick(); },
        [&] {
            ExecOwn(QStringLiteral("INSERT INTO TABLES (TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, TOTALPAGES, id) "
                                   "VALUES (?, ?, '1', '1', ?, ?)"),
                    { victim.TABLENAME, victim.pCLASS, QString::number(victim.TotaLPages), victim.ID });
        });
    state.counters["rows"] = list->Count();
    Failed(state);
}

void ClearFinishedBench(benchmark::State &state)
{
    const QString folder = SeededFolder(Large, TStatuses::AllOpen);
    TForm1 &form = Started(folder);
    constexpr int Finished = 1000;
    Paired(
        state, folder, Statements::ListByDate,
        [] {
            ExecOwn(QStringLiteral("INSERT INTO TABLES (TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, TOTALPAGES) "
                                   "SELECT TABLENAME, pCLASS, '1', '1', '0' FROM TABLES ORDER BY id LIMIT %1")
                        .arg(Finished));
        },
        [&] { form.btnClearClick(); }, [] {});
    state.counters["rows"] = form.ui->LstClasses->Count();
    state.counters["cleared"] = Finished;
    Failed(state);
}

void ToggleBench(benchmark::State &state, int count)
{
    const QString folder = SeededFolder(count);
    TForm1 &form = Started(folder);
    TListBox *list = form.ui->LstClasses;
    // A press on the status icon of the last row, the one in view.
    const QPoint point = RowPoint(form, list->Count() - 1, 5);
    InPlace(
        state, folder, list->viewport(), [] {}, [&] { Click(list->viewport(), point); });
    Failed(state);
}

void RenameBench(benchmark::State &state, int count)
{
    const QString folder = SeededFolder(count);
    TForm1 &form = Started(folder);
    TListBox *list = form.ui->LstClasses;
    const QPoint point = RowPoint(form, list->Count() - 1, 100);
    const QString names[] = { QStringLiteral("Renew the library card"), QStringLiteral("Book a table for Friday") };
    int turn = 0;
    InPlace(
        state, folder, list->viewport(),
        [&] {
            form.LstClassesDblClick(point);  // the editor opens on the row
            form.ui->Edit1->setText(names[turn++ % 2]);
            Settle();
        },
        [&] { PressKey(form.ui->Edit1, Qt::Key_Return, QStringLiteral("\r")); });
    Failed(state);
}

// A single-task change made by another process, and the open window bringing its list up to date, painting
// included: the window's CPU time. Beside it, in the same iterations and for a change of the same kind, the window
// reading the whole list again (what every change cost before the file kept its log of changed tasks). A task in
// the middle of the list; the current row and the view at the top.
namespace {

// A copy of the seeded list as a file no window has written: without the log of changed tasks.
QString NeverWrittenFolder(int count)
{
    static QMap<int, std::shared_ptr<QTemporaryDir>> folders;
    auto found = folders.find(count);
    if (found == folders.end()) {
        auto dir = std::make_shared<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tiskel-bench-XXXXXX"));
        const QString file = dir->filePath(QStringLiteral("Link.dll"));
        if (!dir->isValid() || !QFile::copy(QDir(SeededFolder(count)).filePath(QStringLiteral("Link.dll")), file)) {
            throw std::runtime_error("cannot copy the seeded list");
        }
        const QString name = QStringLiteral("never-written");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(file);
            if (!db.open()) {
                throw std::runtime_error("cannot open the copy");
            }
            QSqlQuery query(db);
            for (const char *sql : { "DROP TRIGGER tiskel_changes_insert", "DROP TRIGGER tiskel_changes_update",
                                     "DROP TRIGGER tiskel_changes_delete", "DROP TRIGGER tiskel_changes_prune",
                                     "DROP TABLE tiskel_changes" }) {
                if (!query.exec(QString::fromLatin1(sql))) {
                    throw std::runtime_error(query.lastError().text().toStdString());
                }
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        found = folders.insert(count, dir);
    }
    return found.value()->path();
}

void ChangeElsewhereIn(benchmark::State &state, const QString &folder, int count, bool neverWritten)
{
    TForm1 &form = Enter(folder);
    Settle();
    if (neverWritten) {
        // The idle checks after the list is shown, as a user would leave the window.
        QTest::qWait(1000);
    }
    const qint64 id = count / 2;
    int step = 0;
    double wholeCpu = 0;
    std::vector<double> ratios;
    for (auto _ : state) {
        double cpu[2] = {};
        for (const bool whole : { false, true }) {
            if (!ChangeElsewhere(folder, id, step++)) {
                state.SkipWithError("the writer failed");
                return;
            }
            const double before = ThreadCpu();
            if (whole) {
                form.RefreshFromFile();
            } else {
                form.RefreshIfChanged(true);
            }
            Settle();
            cpu[whole ? 1 : 0] = ThreadCpu() - before;
        }
        state.SetIterationTime(cpu[0]);
        wholeCpu += cpu[1];
        ratios.push_back(cpu[0] / cpu[1]);
    }
    if (form.ui->LstClasses->Count() < count - 1 || !UnexpectedBoxes().isEmpty()) {
        state.SkipWithError("the list does not show the file's tasks");
        return;
    }
    state.counters["baseline_ms"] = benchmark::Counter(wholeCpu * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = Median(ratios);
}

}  // namespace

void ChangeElsewhereBench(benchmark::State &state, int count)
{
    ChangeElsewhereIn(state, SeededFolder(count), count, false);
}

// The same on a file the window has only read, never written.
void ChangeElsewhereNeverWrittenBench(benchmark::State &state, int count)
{
    ChangeElsewhereIn(state, NeverWrittenFolder(count), count, true);
}

}  // namespace Bench
