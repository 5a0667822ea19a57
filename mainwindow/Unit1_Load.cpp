// Start-up: the list created on a first start, the tasks read into the list in the order asked for, the caption
// and the placeholder laid out after them.

#include "mainwindow/Unit1.h"
#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "store/DM.h"
#include "store/Statements.h"
#include "ui_Unit1.h"

#include <QDateTime>

const QString &ListQuery(ListKind kind)
{
    switch (kind) {
    case lkByFinished:
        return Statements::ListOpenFirst;
    case lkByUnDo:
        return Statements::ListFinishedFirst;
    case lkByDate:
        break;
    }
    return Statements::ListByDate;
}

namespace {

const QString EmptyListCaption = QStringLiteral("Halvory To-Do-List");
// The exit status of a start that could not create the database.
constexpr int FirstRunFailedExit = 2;
// Rows from this count on fill the list, and the placeholder is hidden.
constexpr int PlaceholderMaxRows = 14;

// Creates the list with the task table and a first task when it is missing. A failure is the one the program cannot
// go on from: it says so and ends, with a failure status. Returns false then.
bool FirstRunCreation()
{
    TAdoConnection &store = DataModule5->con2;
    if (store.StoreExists()) {
        return true;
    }
    RequireDatabaseEngine();
    try {
        if (!CreateDatabaseFile(store.StoreName())) {
            return true;  // found after all: another copy created it a moment ago
        }
        TAdoQuery &query = DataModule5->ADOQuery1;
        query.ReplaceSQL(Statements::CreateTable);
        query.ExecSQL();
        query.ReplaceSQL(Statements::FirstTaskInsert(TimeStamps::FirstTaskStamp(QDateTime::currentDateTime())));
        query.ExecSQL();
        InstallChangeLog();
    } catch (const std::exception &) {
        Dialogs::TRequest request;
        request.text = QStringLiteral("不能创建数据库，请重新运行");
        request.caption = QStringLiteral("严重错误");
        request.icon = Dialogs::IconError;
        Dialogs::MessageBox(nullptr, request);
        if (TApplication *app = TApplication::Instance()) {
            app->Terminate(FirstRunFailedExit);
        }
        return false;
    }
    return true;
}

}  // namespace

void EnsureToDoTable()
{
    const QStringList tables = DataModule5->con2.GetTableNames();
    if (tables.contains(QStringLiteral("TABLES"), Qt::CaseInsensitive)) {
        return;
    }
    TAdoQuery &query = DataModule5->ADOQuery1;
    query.SetConnection(&DataModule5->con2);
    query.ReplaceSQL(Statements::CreateTable);
    query.ExecSQL();
}

void TForm1::FormCreate()
{
    ClassesInfoList = std::make_unique<TClassesInfoList>();
    // A row not read yet that a command reaches has the rest of the list read first.
    ClassesInfoList->SetReader([this] { ReadWholeList(); });
    ui->LstClasses->setModel(ClassesInfoList.get());
    // The rows take their height first: a start that fails below still lays them out as they are painted.
    ui->LstClasses->SetItemHeight(ImageList1.Height() + 12);
    if (!FirstRunCreation()) {
        return;
    }
    EnsureToDoTable();
    // A long list shows its last page at once, and reads the rest while the window is idle.
    if (!ShowLastPageFirst()) {
        ListAllToDo(lkByDate);
    }
    if (ui->LstClasses->Count() == 0) {
        ui->Panel1->setGeometry(ui->LstClasses->geometry());
        ui->Panel1->setVisible(true);
    }
}

namespace {
// A field's text for the records: the engine's own UTF-8 when it holds it so, else the text read into `scratch`.
TTaskText TaskText(const TField &field, QString &scratch)
{
    QByteArrayView utf8;
    if (field.PlainUtf8(utf8)) {
        return TTaskText::Utf8(utf8);
    }
    scratch = field.AsString();
    return TTaskText::Utf16(scratch);
}

// Whether a status reads as "0" or "1".
bool IsUsualStatus(const TField &field)
{
    QByteArrayView utf8;
    if (field.PlainUtf8(utf8)) {
        return utf8 == "0" || utf8 == "1";
    }
    const QString text = field.AsString();
    return text == QLatin1String("0") || text == QLatin1String("1");
}

// The status's own text, read into `scratch`, when the file holds another text than the number the window reads
// from it (another program's "x", "", "01"): a flip is checked against that text. None for a NULL, which the
// check reads as "0" as the window does.
std::optional<QStringView> OwnStatusText(const TField &field, int status, QString &scratch)
{
    if (field.IsNull()) {
        return std::nullopt;
    }
    scratch = field.AsString();
    if (scratch == QString::number(status)) {
        return std::nullopt;
    }
    return QStringView(scratch);
}
}  // namespace

int TForm1::ReadRows(TAdoQuery &query, TTaskRecords &records)
{
    int otherStatuses = 0;
    if (query.Eof()) {
        return 0;
    }
    // The fields of the open result, the same on every row.
    const TField nameField = query.FieldByName(QStringLiteral("TABLENAME"));
    const TField stampField = query.FieldByName(QStringLiteral("pCLASS"));
    const TField imageField = query.FieldByName(QStringLiteral("IMAGEINDEX"));
    const TField languageField = query.FieldByName(QStringLiteral("LangINDEX"));
    const TField statusField = query.FieldByName(QStringLiteral("TotaLPages"));
    const TField idField = query.FieldByName(QStringLiteral("id"));
    QString name;
    QString stamp;
    QString statusText;
    do {
        // The fields in their order; the name and the stamp go into the records as the engine holds them.
        const TTaskText nameText = TaskText(nameField, name);
        const TTaskText stampText = TaskText(stampField, stamp);
        const int imageIndex = imageField.AsInteger();
        const int languageIndex = languageField.AsInteger();
        const int status = statusField.AsInteger();
        std::optional<QStringView> ownStatusText;
        if (!IsUsualStatus(statusField)) {
            ++otherStatuses;
            ownStatusText = OwnStatusText(statusField, status, statusText);
        }
        const qint64 id = idField.AsLargeInt();
        records.Add(nameText, stampText, imageIndex, languageIndex, status, id, ownStatusText);
        query.Next();
    } while (!query.Eof());
    return otherStatuses;
}

void TForm1::ReadTasks(ListKind aListKind, TTaskRecords &records)
{
    TAdoQuery &query = DataModule5->ADOQuery1;
    const QString &listQuery = ListQuery(aListKind);
    // Taken before the rows: a change that lands while they are read is seen as one still to read.
    const qint64 version = DataModule5->con2.DataVersion();

    // About as many rows as last time, and room for a few more (a new task).
    records.Reserve(static_cast<size_t>(ClassesInfoList->Count()), ClassesInfoList->ByteSize());
    try {
        // The change log's newest entry, taken before the rows as well: a change after it is applied again, to rows
        // that already show it.
        ReadChangeLogMark();
        query.ReplaceSQL(listQuery);
        query.Open();
        const int otherStatuses = ReadRows(query, records);
        query.Close();
        // Read whole: no row is left to read.
        StopReadingRest();
        m_listVersion = version;
        m_retryRead = false;
        m_rowsInOrder = otherStatuses == 0 || aListKind == lkByDate;
        m_changeLogWanted = m_changeMark.seen < 0 && !m_changeLogOffered;
        m_changeLogOffered = true;
    } catch (const std::exception &error) {
        // The statement lets go of the file before the failure is told.
        query.Close();
        ReadFailed(version, error);
        // The rows shown are not the file's as the log's newest entry describes them: the next read is whole.
        m_changeMark.seen = -1;
        m_changeLogWanted = false;
        throw;
    }
}

bool TForm1::ListAllToDo(ListKind aListKind)
{
    CurrentListKind = aListKind;
    StopReadingRest();
    // The rows go, then the tasks are read into the list's own records, in the memory the last ones took.
    TTaskRecords &records = ClassesInfoList->BeginRefill();
    try {
        ReadTasks(aListKind, records);
    } catch (...) {
        // The rows read so far stay in the list.
        ClassesInfoList->EndRefill();
        throw;
    }
    ClassesInfoList->EndRefill();

    TListBox *list = ui->LstClasses;
    list->SetItemIndex(list->Count() - 1);
    const int current = list->ItemIndex();
    SetCaption(current == -1 ? EmptyListCaption : ClassesInfoList->Items(current));
    ApplyPlaceholderLayout();
    PlaceEditor();
    return false;
}

void TForm1::SetCaption(const QString &caption)
{
    m_keptCaption = {};
    m_caption = caption;
    ShowCaption();
}

QString TForm1::Caption() const
{
    QString caption = windowTitle();
    caption.replace(QStringLiteral("[*][*]"), QStringLiteral("[*]"));
    return caption;
}

void TForm1::ApplyPlaceholderLayout()
{
    TListBox *list = ui->LstClasses;
    QLabel *panel = ui->Panel1;
    const int rows = list->Count();
    if (rows > PlaceholderMaxRows) {
        if (panel->isVisible()) {
            panel->setVisible(false);
        }
        return;
    }
    QRect bounds = list->geometry();
    if (rows > 0) {
        const TRect last = list->ItemRect(rows - 1);
        bounds = QRect(last.Left + 1, last.Bottom, list->width() - 2, list->height() - last.Bottom);
    }
    // Painting applies this layout too: change nothing that is already right, so a paint never asks for another.
    if (panel->geometry() != bounds) {
        panel->setGeometry(bounds);
    }
    if (panel->isHidden()) {
        panel->setVisible(true);
    }
}
