// A write stores only what the user changed, over what the window showed: an untouched editor writes nothing and
// leaves no undo step, a rename replaces only the name shown, a write to an id that another task has taken since
// touches nothing, and undo gives every name back byte for byte.

#include "platform/Application.h"
#include "tests/TestSupport.h"
#include "ui_Unit1.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

namespace {

// The messages, as the user reads them.
const QString ChangedElsewhere = QStringLiteral("该任务已被另一个窗口修改，此次修改未保存。");
const QString Gone = QStringLiteral("该任务已不存在，可能已被另一个窗口删除。");
const QString NameOnClipboard = QStringLiteral("新名称已复制到剪贴板。");
const QString NothingToUndo = QStringLiteral("没有可以撤销的操作");

QStringList StoredNames()
{
    return TPeer().Names();
}

// Each task's name, status and stamp, as the file holds their bytes.
QStringList StoredBytes()
{
    TPeer peer;
    QSqlQuery query(peer.Db());
    if (!query.exec(QStringLiteral("SELECT hex(TABLENAME) || ' ' || TOTALPAGES || ' ' || pCLASS FROM TABLES "
                                   "ORDER BY id"))) {
        qFatal("select: %s", qPrintable(query.lastError().text()));
    }
    QStringList rows;
    while (query.next()) {
        rows << query.value(0).toString();
    }
    return rows;
}

void Press(TForm1 &form, int row, int x)
{
    QTest::mouseClick(form.ui->LstClasses->viewport(), Qt::LeftButton, {}, RowPoint(form, row, x));
}

void OpenEditor(TForm1 &form, int row)
{
    Press(form, row, 100);
    Guarded([&] { form.LstClassesDblClick(RowPoint(form, row, 100)); });
    QVERIFY(form.ui->Edit1->isVisible());
}

void Undo(TForm1 &form)
{
    QWidget *focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : &form, Qt::Key_Z, Qt::ControlModifier);
}

// Another program deletes task `id`, empties AUTOINCREMENT's sequence and adds a task, which takes that id again.
void ReuseId(int id, const QString &name)
{
    TPeer peer;
    peer.Exec(QStringLiteral("DELETE FROM TABLES WHERE id = %1").arg(id));
    peer.Exec(QStringLiteral("DELETE FROM sqlite_sequence"));
    peer.Exec(QStringLiteral("INSERT INTO TABLES VALUES ('%1', '202501010000', '1', '1', '1', NULL)").arg(name));
    QCOMPARE(peer.Tasks().back().id, id);
}

}  // namespace

class TestCheckedWrites : public TFixture
{
    Q_OBJECT

private slots:
    void anUntouchedEditorWritesNothing_data();
    void anUntouchedEditorWritesNothing();
    void anUnchangedNameLeavesNoUndoStep();
    void aTypedNameReplacesOnlyTheNameShown_data();
    void aTypedNameReplacesOnlyTheNameShown();
    void aWriteToAnIdTakenAgainTouchesNothing_data();
    void aWriteToAnIdTakenAgainTouchesNothing();
    void undoGivesBackEveryNameByteForByte_data();
    void undoGivesBackEveryNameByteForByte();
};

void TestCheckedWrites::anUntouchedEditorWritesNothing_data()
{
    QTest::addColumn<bool>("enter");
    QTest::newRow("left by a press on another row") << false;
    QTest::newRow("closed with Enter") << true;
}

void TestCheckedWrites::anUntouchedEditorWritesNothing()
{
    QFETCH(bool, enter);
    SeedTasks({ "a", "b" });
    TProgram program;
    OpenEditor(program.Form(), 0);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("a"));
    TPeer().Exec(QStringLiteral("UPDATE TABLES SET TABLENAME = 'theirs' WHERE TABLENAME = 'a'"));
    TStatements statements;

    if (enter) {
        QTest::keyClick(program->ui->Edit1, Qt::Key_Return);
    } else {
        Press(program.Form(), 1, 100);
    }

    QVERIFY(program->ui->Edit1->isHidden());
    QCOMPARE(statements.Starting(QStringLiteral("update")), QStringList());
    QCOMPARE(StoredNames(), (QStringList { "theirs", "b" }));
    QTRY_COMPARE(ShownNames(), (QStringList { "theirs", "b" }));
    QVERIFY(m_boxes->Texts.isEmpty());
}

void TestCheckedWrites::anUnchangedNameLeavesNoUndoStep()
{
    SeedTasks({ "a", "b", "c" });
    TProgram program;
    Press(program.Form(), 2, 350);  // deletes c
    QCOMPARE(StoredNames(), (QStringList { "a", "b" }));
    // A rename typed back to the name it began with is unchanged too.
    OpenEditor(program.Form(), 0);
    QTest::keyClicks(program->ui->Edit1, QStringLiteral("x"));
    program->ui->Edit1->setText(QStringLiteral("a"));
    Press(program.Form(), 1, 100);
    OpenEditor(program.Form(), 1);
    QTest::keyClick(program->ui->Edit1, Qt::Key_Return);

    Undo(program.Form());
    QCOMPARE(StoredNames(), (QStringList { "a", "b", "c" }));
    QCOMPARE(program->Caption(), QStringLiteral("已恢复 1 个任务"));
    Undo(program.Form());
    QCOMPARE(program->Caption(), NothingToUndo);
    QCOMPARE(StoredNames(), (QStringList { "a", "b", "c" }));
    QVERIFY(m_boxes->Texts.isEmpty());
}

void TestCheckedWrites::aTypedNameReplacesOnlyTheNameShown_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("stored");  // the file afterwards, and the list
    QTest::addColumn<QString>("message");
    // Both names told, the one the task holds now and the one typed.
    QTest::newRow("another program renamed it")
        << "UPDATE TABLES SET TABLENAME = 'theirs' WHERE TABLENAME = 'b'" << QStringList { "a", "theirs" }
        << QStringLiteral("任务“b”已在别处改名为“theirs”，此次改的名称“typed”没有保存。\n") + NameOnClipboard;
    // Another program's trigger makes the update change no row, while the task stays as it was.
    QTest::newRow("a trigger leaves the row as it was")
        << "CREATE TRIGGER keep BEFORE UPDATE ON TABLES BEGIN SELECT RAISE(IGNORE); END" << QStringList { "a", "b" }
        << ChangedElsewhere + "\n" + NameOnClipboard;
    QTest::newRow("another program deleted it")
        << "DELETE FROM TABLES WHERE TABLENAME = 'b'" << QStringList { "a" } << Gone + "\n" + NameOnClipboard;
}

void TestCheckedWrites::aTypedNameReplacesOnlyTheNameShown()
{
    QFETCH(QString, change);
    QFETCH(QStringList, stored);
    QFETCH(QString, message);
    SeedTasks({ "a", "b" });
    TProgram program;
    OpenEditor(program.Form(), 1);
    QTest::keyClicks(program->ui->Edit1, QStringLiteral("typed"));
    TPeer().Exec(change);

    QTest::keyClick(program->ui->Edit1, Qt::Key_Return);

    QCOMPARE(m_boxes->Texts, QStringList { message });
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("typed"));
    QCOMPARE(StoredNames(), stored);
    QCOMPARE(ShownNames(), stored);
    QVERIFY(program->ui->Edit1->isHidden());
    QVERIFY(program->Caption() != QStringLiteral("typed"));
    // Nothing was stored, so nothing is undone.
    Undo(program.Form());
    QCOMPARE(program->Caption(), NothingToUndo);
    QCOMPARE(StoredNames(), stored);
}

void TestCheckedWrites::aWriteToAnIdTakenAgainTouchesNothing_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("a rename") << "rename";
    QTest::newRow("the status icon") << "status icon";
    QTest::newRow("Space") << "Space";
    QTest::newRow("the delete icon") << "delete icon";
    QTest::newRow("the Delete key") << "Delete key";
}

void TestCheckedWrites::aWriteToAnIdTakenAgainTouchesNothing()
{
    QFETCH(QString, command);
    SeedTasks({ "a", "b" });
    TProgram program;
    TForm1 &form = program.Form();
    if (command == "rename") {
        OpenEditor(form, 1);
        QTest::keyClicks(form.ui->Edit1, QStringLiteral("typed"));
    } else {
        Press(form, 1, 100);
    }
    ReuseId(2, QStringLiteral("new"));
    const QStringList before = StoredBytes();

    // At once, before the window has looked at the file again: it still shows task b on row 1.
    QCOMPARE(ShownNames(), (QStringList { "a", "b" }));
    if (command == "rename") {
        QTest::keyClick(form.ui->Edit1, Qt::Key_Return);
    } else if (command == "status icon") {
        Guarded([&] { form.LstClassesMouseDown(Qt::LeftButton, RowPoint(form, 1, 8)); });
    } else if (command == "Space") {
        QTest::keyClick(form.ui->LstClasses, Qt::Key_Space);
    } else if (command == "delete icon") {
        Guarded([&] { form.LstClassesMouseDown(Qt::LeftButton, RowPoint(form, 1, 350)); });
    } else {
        QTest::keyClick(form.ui->LstClasses, Qt::Key_Delete);
    }

    QCOMPARE(StoredBytes(), before);
    QCOMPARE(ShownNames(), (QStringList { "a", "new" }));
    QCOMPARE(m_boxes->Texts, QStringList { command == "rename" ? Gone + "\n" + NameOnClipboard : Gone });
}

void TestCheckedWrites::undoGivesBackEveryNameByteForByte_data()
{
    QTest::addColumn<QString>("name");  // put on the clipboard for a new task; empty: stored by another program
    QTest::addColumn<QString>("storedHex");
    QTest::newRow("U+FEFF first, stored by another program") << QString() << "EFBBBF626F6D";
    QTest::newRow("U+FEFF first") << QStringLiteral("\uFEFFbom") << "EFBBBF626F6D";
    // No character: every reader gets U+FFFD for it, and U+FFFD is what is stored.
    QTest::newRow("U+FFFE first") << QStringLiteral("\uFFFEbom") << "EFBFBD626F6D";
    QTest::newRow("a lone surrogate first") << QString(QChar(0xD800)) + "bom"
                                            << "EFBFBD626F6D";
}

void TestCheckedWrites::undoGivesBackEveryNameByteForByte()
{
    QFETCH(QString, name);
    QFETCH(QString, storedHex);
    SeedTasks({ "a" });
    if (name.isEmpty()) {
        TPeer().Exec(
            QStringLiteral("INSERT INTO TABLES VALUES (CAST(X'%1' AS TEXT), '202405010907', '1', '1', '1', NULL)")
                .arg(storedHex));
    }
    TProgram program;
    TForm1 &form = program.Form();
    if (!name.isEmpty()) {
        QGuiApplication::clipboard()->setText(name);
        Guarded([&] { form.MNewToDoClick(); });
        QTest::keyClick(form.ui->Edit1, Qt::Key_Return);
    }
    const QStringList before = StoredBytes();
    QCOMPARE(before.value(1).section(' ', 0, 0), storedHex);
    const QString shown = ShownNames().value(1);

    // A delete, then a rename of the same task: each undone.
    Press(form, 1, 350);
    QCOMPARE(StoredBytes().size(), 1);
    Undo(form);
    QCOMPARE(StoredBytes(), before);
    QCOMPARE(ShownNames().value(1), shown);
    OpenEditor(form, 1);
    QTest::keyClicks(form.ui->Edit1, QStringLiteral("renamed"));
    QTest::keyClick(form.ui->Edit1, Qt::Key_Return);
    Undo(form);
    QCOMPARE(StoredBytes(), before);
    QCOMPARE(ShownNames().value(1), shown);
    QVERIFY2(m_boxes->Texts.isEmpty(), qPrintable(m_boxes->Texts.join('\n')));
}

QTEST_MAIN(TestCheckedWrites)
#include "tst_CheckedWrites.moc"
