// Damaged and foreign files, and files the program may not write. Each case starts the program on such a file
// and states what the user sees; the file keeps its bytes unless the program had the right to write to it.

#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "tests/TestSupport.h"
#include "ui_Unit1.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString DesignCaption = QStringLiteral("Halvory ToDoList");
const QString EmptyListCaption = QStringLiteral("Halvory To-Do-List");

QByteArray FileBytes(const QString &name = QStringLiteral("Link.dll"))
{
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    return file.readAll();
}

void WriteFile(const QByteArray &bytes, const QString &name = QStringLiteral("Link.dll"))
{
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        qFatal("cannot write %s", qPrintable(name));
    }
}

// Every entry of the working folder, hidden ones too: a journal left behind would show here.
QStringList FolderEntries()
{
    return QDir().entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

QStringList RowTexts()
{
    QStringList texts;
    for (int i = 0; i < ClassesInfoList->Count(); ++i) {
        texts << ClassesInfoList->Items(i);
    }
    return texts;
}

// Every row of the task table, every column joined by "|", in the order the engine keeps them.
QStringList TableRows()
{
    TPeer peer;
    QSqlQuery query(peer.Db());
    if (!query.exec(QStringLiteral("SELECT * FROM TABLES"))) {
        qFatal("cannot read the task table");
    }
    QStringList rows;
    while (query.next()) {
        QStringList values;
        for (int i = 0; i < query.record().count(); ++i) {
            values << (query.isNull(i) ? QStringLiteral("NULL") : query.value(i).toString());
        }
        rows << values.join(QLatin1Char('|'));
    }
    return rows;
}

// A database of ours holding `tasks` tasks, as the bytes of its file.
QByteArray OurDatabase(int tasks)
{
    SeedNumberedTasks(tasks);
    const QByteArray bytes = FileBytes();
    QFile::remove(QStringLiteral("Link.dll"));
    return bytes;
}

QByteArray RandomBytes(int size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, '\0');
    for (char &byte : bytes) {
        byte = char(random.bounded(256));
    }
    return bytes;
}

// Root reads and writes every file whatever its mode. To meet a file or a folder that may not be written, the
// program runs under the "nobody" account meanwhile; any other user meets the modes as they are.
class TUnprivileged
{
public:
    static constexpr uid_t Nobody = 65534;

    TUnprivileged()
    {
        if (geteuid() != 0) {
            m_ok = true;
            return;
        }
        if (setegid(Nobody) != 0) {
            return;
        }
        if (seteuid(Nobody) != 0) {
            (void)setegid(0);
            return;
        }
        m_switched = true;
        m_ok = true;
    }
    ~TUnprivileged()
    {
        if (m_switched && (seteuid(0) != 0 || setegid(0) != 0)) {
            qFatal("cannot return to the root account");
        }
    }
    TUnprivileged(const TUnprivileged &) = delete;
    TUnprivileged &operator=(const TUnprivileged &) = delete;
    bool Ok() const { return m_ok; }

    // Hands a path to the account the program runs under, so that the test can change its mode meanwhile.
    static void Own(const QString &path)
    {
        if (geteuid() == 0 && chown(QFile::encodeName(path).constData(), Nobody, Nobody) != 0) {
            qFatal("cannot hand %s over", qPrintable(path));
        }
    }

private:
    bool m_ok = false;
    bool m_switched = false;
};

void SetMode(const QString &path, mode_t mode)
{
    if (chmod(QFile::encodeName(path).constData(), mode) != 0) {
        qFatal("cannot change the mode of %s", qPrintable(path));
    }
}

enum TDamage
{
    dmGarbage,
    dmCutInHalf,
    dmCutAfterFirstPage,
    dmCutInHeader,
    dmPageOverwritten,
    dmAccessDatabase,
    dmPngPicture,
};

QByteArray DamagedFile(TDamage damage)
{
    switch (damage) {
    case dmGarbage:
        return RandomBytes(8192, 1);
    case dmCutInHalf: {
        const QByteArray whole = OurDatabase(300);
        return whole.left(whole.size() / 2);
    }
    case dmCutAfterFirstPage:
        return OurDatabase(300).left(4096);
    case dmCutInHeader:
        return OurDatabase(3).left(60);
    case dmPageOverwritten: {
        // The task table's first page: every read of the table and every insert must cross it.
        QByteArray bytes = OurDatabase(300);
        const qsizetype pageSize = qsizetype((uchar(bytes[16]) << 8) | uchar(bytes[17]));
        bytes.replace(pageSize, pageSize, RandomBytes(int(pageSize), 2));
        return bytes;
    }
    case dmAccessDatabase: {
        static const char jet[] = "\x00\x01\x00\x00Standard Jet DB\x00";
        return QByteArray(jet, sizeof(jet) - 1) + RandomBytes(4096 - int(sizeof(jet) - 1), 3);
    }
    case dmPngPicture: {
        // The signature and the header chunk of a 16 x 16 picture, then its data.
        static const char png[]
            = "\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x00\x10\x00\x00\x00\x10\x08\x06\x00\x00\x00";
        return QByteArray(png, sizeof(png) - 1) + RandomBytes(600, 4);
    }
    }
    return QByteArray();
}

}  // namespace

class TestDamaged : public TFixture
{
    Q_OBJECT

private slots:
    void initTestCase();

    void aDamagedOrForeignFileIsReportedAndNeverWritten_data();
    void aDamagedOrForeignFileIsReportedAndNeverWritten();
    void anEmptyFileBecomesAnEmptyTaskList();
    void aReadOnlyFileKeepsEveryTaskAndSaysWhyNothingChanged_data();
    void aReadOnlyFileKeepsEveryTaskAndSaysWhyNothingChanged();
    void aReadOnlyFileIsShownWithoutTheChangeLog();
    void aFolderThatCannotBeWrittenGetsNoFile();
    void aFolderThatCannotBeWrittenKeepsTheTasksOfItsFile();
    void anUnusualTaskTableIsReadAsFarAsItGoes_data();
    void anUnusualTaskTableIsReadAsFarAsItGoes();

private:
    void TearDown() override;
};

void TestDamaged::initTestCase()
{
    // The fonts are found once per process, while every file can still be read.
    QVERIFY(!QFontDatabase::families().isEmpty());
}

void TestDamaged::TearDown()
{
    // A user other than root could not empty a folder it may not write.
    SetMode(QDir::currentPath(), 0700);
}

void TestDamaged::aDamagedOrForeignFileIsReportedAndNeverWritten_data()
{
    QTest::addColumn<int>("damage");
    QTest::addColumn<QString>("engineWords");
    QTest::newRow("garbage bytes") << int(dmGarbage) << "file is not a database";
    QTest::newRow("a database cut in half") << int(dmCutInHalf) << "database disk image is malformed";
    QTest::newRow("a database cut after its first page")
        << int(dmCutAfterFirstPage) << "database disk image is malformed";
    QTest::newRow("a database cut inside its header") << int(dmCutInHeader) << "database disk image is malformed";
    QTest::newRow("a page of tasks overwritten with garbage")
        << int(dmPageOverwritten) << "database disk image is malformed";
    QTest::newRow("an Access database") << int(dmAccessDatabase) << "file is not a database";
    QTest::newRow("a PNG picture") << int(dmPngPicture) << "file is not a database";
}

void TestDamaged::aDamagedOrForeignFileIsReportedAndNeverWritten()
{
    QFETCH(int, damage);
    QFETCH(QString, engineWords);
    const QByteArray bytes = DamagedFile(TDamage(damage));
    WriteFile(bytes);
    {
        TProgram program;
        // One message with the engine's words; an empty window with its design caption.
        QCOMPARE(m_boxes->Texts.size(), 1);
        QVERIFY2(m_boxes->Texts[0].contains(engineWords), qPrintable(m_boxes->Texts[0]));
        QCOMPARE(program->ui->LstClasses->Count(), 0);
        QCOMPARE(program->Caption(), DesignCaption);
        // The rows have their height all the same, so a task that the next read finds is laid out as painted.
        QCOMPARE(program->ui->LstClasses->ItemHeight(), 28);

        // Every command that reads or writes says the same and leaves the window as it was.
        QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
        Guarded([&] { program->MNewToDoClick(); });
        Guarded([&] { program->ToolButton3Click(); });
        Guarded([&] { program->ToolButton1Click(); });
        Guarded([&] { program->ToolButton6Click(); });
        Guarded([&] { program->btnClearClick(); });
        Guarded([&] { program->btn1Click(); });
        QCOMPARE(m_boxes->Texts.size(), 6);
        for (const QString &text : std::as_const(m_boxes->Texts)) {
            QVERIFY2(text.contains(engineWords), qPrintable(text));
        }
        QCOMPARE(program->ui->LstClasses->Count(), 0);
        QVERIFY(program->isVisible());
        QVERIFY(program->ui->Edit1->isHidden());
    }
    QCOMPARE(FileBytes(), bytes);
    QCOMPARE(FolderEntries(), QStringList { QStringLiteral("Link.dll") });
}

void TestDamaged::anEmptyFileBecomesAnEmptyTaskList()
{
    // What an interrupted first start leaves behind: the name is claimed, the database not yet written.
    WriteFile(QByteArray());
    {
        TProgram program;
        QVERIFY(m_boxes->Texts.isEmpty());
        QCOMPARE(program->ui->LstClasses->Count(), 0);
        QCOMPARE(program->Caption(), EmptyListCaption);
        QVERIFY(program->ui->Panel1->isVisible());

        QGuiApplication::clipboard()->setText(QStringLiteral("first"));
        Guarded([&] { program->MNewToDoClick(); });
        QVERIFY(m_boxes->Texts.isEmpty());
        QCOMPARE(RowTexts(), QStringList { QStringLiteral("first") });
    }
    TPeer peer;
    QCOMPARE(peer.Names(), QStringList { QStringLiteral("first") });
    QCOMPARE(IntegrityCheck(), QStringLiteral("ok"));
}

void TestDamaged::aReadOnlyFileKeepsEveryTaskAndSaysWhyNothingChanged_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("adding a task") << "add";
    QTest::newRow("renaming a task") << "rename";
    QTest::newRow("finishing a task") << "finish";
    QTest::newRow("deleting a task") << "delete";
    QTest::newRow("clearing the finished tasks") << "clear";
}

void TestDamaged::aReadOnlyFileKeepsEveryTaskAndSaysWhyNothingChanged()
{
    QFETCH(QString, command);
    SeedTasks({ "open task", "finished task" }, { "1", "0" });
    const QString folder = QDir::currentPath();
    TUnprivileged::Own(folder);
    TUnprivileged::Own(QStringLiteral("Link.dll"));
    SetMode(folder, 0777);
    SetMode(QStringLiteral("Link.dll"), 0444);
    const QByteArray bytes = FileBytes();
    const QStringList rows { QStringLiteral("open task"), QStringLiteral("finished task") };
    {
        TUnprivileged user;
        if (!user.Ok()) {
            QSKIP("root may not take another account here, and root meets no file mode");
        }
        TProgram program;
        // Reading needs no write: the tasks are shown as usual.
        QVERIFY(m_boxes->Texts.isEmpty());
        QCOMPARE(RowTexts(), rows);
        QCOMPARE(program->Caption(), QStringLiteral("finished task"));

        TListBox *list = program->ui->LstClasses;
        if (command == "add") {
            QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
            Guarded([&] { program->MNewToDoClick(); });
            // The caption keeps the name that could not be stored.
            QCOMPARE(program->Caption(), QStringLiteral("pasted"));
        } else if (command == "rename") {
            Guarded([&] { program->LstClassesDblClick(RowPoint(program.Form(), 0, 100)); });
            program->ui->Edit1->setText(QStringLiteral("renamed"));
            Guarded([&] { program->Edit1KeyUp(Qt::Key_Return); });
            // The name stays in the open editor, so that nothing typed is lost.
            QVERIFY(program->ui->Edit1->isVisible());
            QCOMPARE(program->ui->Edit1->text(), QStringLiteral("renamed"));
        } else if (command == "finish") {
            Guarded([&] { program->LstClassesMouseDown(Qt::LeftButton, RowPoint(program.Form(), 0, 5)); });
            QCOMPARE((*ClassesInfoList)[0].TotaLPages, 1);
        } else if (command == "delete") {
            list->selectionModel()->select(list->model()->index(0, 0), QItemSelectionModel::Select);
            Guarded([&] { program->MDelToDoClick(); });
        } else if (command == "clear") {
            Guarded([&] { program->btnClearClick(); });
            QCOMPARE(m_boxes->Texts.value(0), QStringLiteral("确定要清空已完成的任务么?"));
        }
        QVERIFY(!m_boxes->Texts.isEmpty());
        QVERIFY2(m_boxes->Texts.last().contains(QStringLiteral("attempt to write a readonly database")),
                 qPrintable(m_boxes->Texts.last()));
        // The rows show what the file holds; a name that could not be stored stays in the editor for another try.
        QCOMPARE(RowTexts(), rows);
        if (command != "rename") {
            // The window goes on: the list reloads as before.
            Guarded([&] { program->ToolButton6Click(); });
            QCOMPARE(RowTexts(), rows);
        }
        QVERIFY(program->isVisible());
    }
    QCOMPARE(FileBytes(), bytes);
    QCOMPARE(FolderEntries(), QStringList { QStringLiteral("Link.dll") });
    TPeer peer;
    QCOMPARE(peer.Names(), rows);
}

void TestDamaged::aReadOnlyFileIsShownWithoutTheChangeLog()
{
    SeedTasks({ "open task", "finished task" }, { "1", "0" });
    const QString folder = QDir::currentPath();
    TUnprivileged::Own(folder);
    TUnprivileged::Own(QStringLiteral("Link.dll"));
    SetMode(folder, 0777);
    SetMode(QStringLiteral("Link.dll"), 0444);
    const QByteArray bytes = FileBytes();
    {
        TUnprivileged user;
        if (!user.Ok()) {
            QSKIP("root may not take another account here, and root meets no file mode");
        }
        TProgram program;
        // Several idle checks, the first of which would add the change log to a file it may write.
        QTest::qWait(1500);
        QVERIFY(m_boxes->Texts.isEmpty());
        QCOMPARE(RowTexts(), (QStringList { QStringLiteral("open task"), QStringLiteral("finished task") }));
        QCOMPARE(program->Caption(), QStringLiteral("finished task"));
    }
    QCOMPARE(FileBytes(), bytes);
    QCOMPARE(FolderEntries(), QStringList { QStringLiteral("Link.dll") });
}

void TestDamaged::aFolderThatCannotBeWrittenGetsNoFile()
{
    const QString folder = QDir::currentPath();
    TUnprivileged::Own(folder);
    SetMode(folder, 0555);
    {
        TUnprivileged user;
        if (!user.Ok()) {
            QSKIP("root may not take another account here, and root meets no file mode");
        }
        TProgram program(false);
        // The first start cannot create the file: the fatal message alone, and the start goes no further (the
        // program ends after it).
        QCOMPARE(m_boxes->Texts, QStringList { QStringLiteral("不能创建数据库，请重新运行") });
        QCOMPARE(m_boxes->Captions[0], QStringLiteral("严重错误"));
        QCOMPARE(program->ui->LstClasses->Count(), 0);
        QCOMPARE(program->Caption(), DesignCaption);
        QCOMPARE(program->ui->LstClasses->ItemHeight(), 28);
    }
    QCOMPARE(FolderEntries(), QStringList());
}

void TestDamaged::aFolderThatCannotBeWrittenKeepsTheTasksOfItsFile()
{
    SeedTasks({ "kept" });
    const QString folder = QDir::currentPath();
    TUnprivileged::Own(folder);
    TUnprivileged::Own(QStringLiteral("Link.dll"));
    SetMode(QStringLiteral("Link.dll"), 0666);
    SetMode(folder, 0555);
    const QByteArray bytes = FileBytes();
    {
        TUnprivileged user;
        if (!user.Ok()) {
            QSKIP("root may not take another account here, and root meets no file mode");
        }
        TProgram program;
        QVERIFY(m_boxes->Texts.isEmpty());
        QCOMPARE(RowTexts(), QStringList { QStringLiteral("kept") });

        // A change needs its journal next to the file: the engine refuses to write, and nothing changes.
        QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
        Guarded([&] { program->MNewToDoClick(); });
        QCOMPARE(m_boxes->Texts.size(), 1);
        QVERIFY2(m_boxes->Texts[0].contains(QStringLiteral("attempt to write a readonly database")),
                 qPrintable(m_boxes->Texts[0]));
        QCOMPARE(RowTexts(), QStringList { QStringLiteral("kept") });
        QCOMPARE(program->Caption(), QStringLiteral("pasted"));

        // Once the folder may be written again, the same window adds the task.
        SetMode(folder, 0777);
        Guarded([&] { program->MNewToDoClick(); });
        QCOMPARE(m_boxes->Texts.size(), 1);
        QCOMPARE(RowTexts(), (QStringList { QStringLiteral("kept"), QStringLiteral("pasted") }));
        SetMode(folder, 0555);
    }
    TPeer peer;
    QCOMPARE(peer.Names(), (QStringList { QStringLiteral("kept"), QStringLiteral("pasted") }));
    QCOMPARE(IntegrityCheck(), QStringLiteral("ok"));
}

void TestDamaged::anUnusualTaskTableIsReadAsFarAsItGoes_data()
{
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QList<int>>("statuses");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("startMessage");  // empty: none
    QTest::addColumn<bool>("added");  // whether adding a task stores it
    QTest::addColumn<QString>("addMessage");  // empty: none

    const QString table = QStringLiteral("CREATE TABLE TABLES (TABLENAME VARCHAR(255), pCLASS VARCHAR(50), "
                                         "IMAGEINDEX VARCHAR(50), LANGINDEX VARCHAR(50), TOTALPAGES VARCHAR(50), "
                                         "id INTEGER PRIMARY KEY AUTOINCREMENT%1)");
    const QString insert = QStringLiteral("INSERT INTO TABLES (TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, TOTALPAGES%1) "
                                          "VALUES (%2, '202405010907', '1', '1', %3%4)");
    const auto row = [&](const QString &name, const QString &status) { return insert.arg("", name, status, ""); };

    // What the window cannot read as a number reads as 0, as a NULL does; the rows after it are read all the same.
    QTest::newRow("a status that is no number reads as finished, and the rows after it are read")
        << QStringList { table.arg(""), row("'good'", "'1'"), row("'bad'", "'x'"), row("'after'", "'1'") }
        << QStringList { "good", "bad", "after" } << QList<int> { 1, 0, 1 } << "after"
        << "" << true << "";
    QTest::newRow("an empty status, a fraction and a number too large read as finished")
        << QStringList { table.arg(""), row("'empty'", "''"), row("'fraction'", "'1.5'"),
                         row("'too large'", "'99999999999'"), row("'after'", "'1'") }
        << QStringList { "empty", "fraction", "too large", "after" } << QList<int> { 0, 0, 0, 1 } << "after"
        << "" << true << "";
    QTest::newRow("indexes that are no numbers are read past")
        << QStringList { table.arg(""),
                         "INSERT INTO TABLES (TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, TOTALPAGES) "
                         "VALUES ('odd', NULL, 'img', 'x', '1')",
                         row("'after'", "'0'") }
        << QStringList { "odd", "after" } << QList<int> { 1, 0 } << "after"
        << "" << true << "";
    QTest::newRow("a NULL status reads as finished")
        << QStringList { table.arg(""), row("'open'", "'1'"), row("'no status'", "NULL") }
        << QStringList { "open", "no status" } << QList<int> { 1, 0 } << "no status"
        << "" << true << "";
    QTest::newRow("a NULL name reads as an empty name")
        << QStringList { table.arg(""), row("'first'", "'1'"), row("NULL", "'1'") } << QStringList { "first", "" }
        << QList<int> { 1, 1 } << ""
        << "" << true << "";
    QTest::newRow("a column of another program is left alone")
        << QStringList { table.arg(", NOTE TEXT"), insert.arg(", NOTE", "'noted'", "'1'", ", 'keep me'") }
        << QStringList { "noted" } << QList<int> { 1 } << "noted"
        << "" << true << "";
    QTest::newRow("a column of another program that must be filled refuses new tasks")
        << QStringList { table.arg(", NOTE TEXT NOT NULL"), insert.arg(", NOTE", "'noted'", "'1'", ", 'keep me'") }
        << QStringList { "noted" } << QList<int> { 1 } << "noted"
        << "" << false << "NOT NULL constraint failed: TABLES.NOTE";
    QTest::newRow("a missing column is named")
        << QStringList { "CREATE TABLE TABLES (TABLENAME, pCLASS, IMAGEINDEX, TOTALPAGES, id INTEGER PRIMARY KEY)",
                         "INSERT INTO TABLES VALUES ('old', '202405010907', '1', '1', 1)" }
        << QStringList {} << QList<int> {} << DesignCaption << "Field 'LangINDEX' not found" << false
        << "table TABLES has no column named LANGINDEX";
    QTest::newRow("a missing id is named")
        << QStringList { "CREATE TABLE TABLES (TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, TOTALPAGES)",
                         "INSERT INTO TABLES VALUES ('old', '202405010907', '1', '1', '1')" }
        << QStringList {} << QList<int> {} << DesignCaption << "no such column: id" << true << "no such column: id";
    QTest::newRow("a view named TABLES is read but not written")
        << QStringList { table.arg("").replace("TABLES", "STORED"),
                         "INSERT INTO STORED (TABLENAME, TOTALPAGES) VALUES ('viewed', '1')",
                         "CREATE VIEW TABLES AS SELECT * FROM STORED" }
        << QStringList { "viewed" } << QList<int> { 1 } << "viewed"
        << "" << false << "cannot modify TABLES because it is a view";
}

void TestDamaged::anUnusualTaskTableIsReadAsFarAsItGoes()
{
    QFETCH(QStringList, setup);
    QFETCH(QStringList, shown);
    QFETCH(QList<int>, statuses);
    QFETCH(QString, caption);
    QFETCH(QString, startMessage);
    QFETCH(bool, added);
    QFETCH(QString, addMessage);
    {
        TPeer peer;
        for (const QString &sql : setup) {
            peer.Exec(sql);
        }
    }
    const QByteArray bytes = FileBytes();
    const QStringList before = TableRows();
    {
        TProgram program;
        QCOMPARE(m_boxes->Texts.size(), startMessage.isEmpty() ? 0 : 1);
        if (!startMessage.isEmpty()) {
            QVERIFY2(m_boxes->Texts[0].contains(startMessage), qPrintable(m_boxes->Texts[0]));
        }
        QCOMPARE(RowTexts(), shown);
        QList<int> shownStatuses;
        for (int i = 0; i < ClassesInfoList->Count(); ++i) {
            shownStatuses << (*ClassesInfoList)[i].TotaLPages;
        }
        QCOMPARE(shownStatuses, statuses);
        QCOMPARE(program->Caption(), caption);
        // Reading writes nothing.
        QCOMPARE(FileBytes(), bytes);

        m_boxes->Texts.clear();
        QGuiApplication::clipboard()->setText(QStringLiteral("added"));
        Guarded([&] { program->MNewToDoClick(); });
        QCOMPARE(m_boxes->Texts.size(), addMessage.isEmpty() ? 0 : 1);
        if (!addMessage.isEmpty()) {
            QVERIFY2(m_boxes->Texts[0].contains(addMessage), qPrintable(m_boxes->Texts[0]));
        }
        // A reload that stops at a row shows what it read before it.
        QCOMPARE(RowTexts(), added && addMessage.isEmpty() ? shown + QStringList { QStringLiteral("added") } : shown);
        QVERIFY(program->isVisible());
    }
    QCOMPARE(IntegrityCheck(), QStringLiteral("ok"));
    if (!added) {
        QCOMPARE(FileBytes(), bytes);
        return;
    }
    // The new task follows every row that was there, and those rows are as they were, to the last column.
    const QStringList after = TableRows();
    QCOMPARE(after.size(), before.size() + 1);
    QCOMPARE(after.mid(0, before.size()), before);
    QVERIFY2(after.last().startsWith(QStringLiteral("added|")), qPrintable(after.last()));
}

QTEST_MAIN(TestDamaged)
#include "tst_Damaged.moc"
