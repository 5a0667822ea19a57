// A task name of any UTF-16 text, through both ways a name enters the task file: the pasted name that the
// new-task insert carries in its text, and the new name that the rename update binds to its parameter. Either way
// the stored name must be the name after the cut, no other row may change, and the file must stay whole.

#include "platform/TaskText.h"
#include "store/AdoQuery.h"
#include "store/Statements.h"
#include "store/StoreError.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

QTemporaryDir *Folder = nullptr;
TAdoConnection *Connection = nullptr;
TAdoQuery *Query = nullptr;
QString Stamp;

[[noreturn]] void Fail(const char *what, const QString &expected = QString(), const QString &stored = QString())
{
    const auto units = [](const QString &text) {
        QString hex;
        for (const QChar c : text) {
            hex += QStringLiteral("%1 ").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        }
        return hex.toStdString();
    };
    std::fprintf(stderr, "%s\n  expected: %s\n  stored:   %s\n", what, units(expected).c_str(), units(stored).c_str());
    std::abort();
}

void Exec(const QString &sql)
{
    Query->Close();
    Query->ClearSQL();
    Query->SetSQL(sql);
    Query->ExecSQL();
}

QString OneValue(const QString &sql, const QString &column)
{
    Query->Close();
    Query->ClearSQL();
    Query->SetSQL(sql);
    Query->Open();
    if (Query->Eof()) {
        Fail(qPrintable(QStringLiteral("no row: ") + sql));
    }
    const QString value = Query->FieldByName(column).AsString();
    Query->Next();
    if (!Query->Eof()) {
        Fail(qPrintable(QStringLiteral("more than one row: ") + sql));
    }
    Query->Close();
    return value;
}

QString StoredName(qint64 id)
{
    return OneValue(QStringLiteral("select TABLENAME from tables where id = ") + QString::number(id),
                    QStringLiteral("TABLENAME"));
}

// The name as the file gives it back. What is no character, a half of a surrogate pair standing alone or one of
// the two noncharacters U+FFFE and U+FFFF, comes back as U+FFFD; every character comes back as it was.
QString Expected(const QString &name)
{
    QString expected = name;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const QChar c = expected.at(i);
        if (c.isHighSurrogate() && i + 1 < expected.size() && expected.at(i + 1).isLowSurrogate()) {
            ++i;
        } else if (c.isSurrogate() || c.unicode() >= 0xFFFE) {
            expected[i] = QChar(QChar::ReplacementCharacter);
        }
    }
    return expected;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // The SQL drivers are plugins, found through the application object.
    new QCoreApplication(*argc, *argv);
    Folder = new QTemporaryDir;
    if (!Folder->isValid()) {
        Fail("no folder for the task file");
    }
    Connection = new TAdoConnection(Folder->filePath(QStringLiteral("Link.dll")));
    Query = new TAdoQuery(Connection);
    try {
        Exec(Statements::CreateTable);
        // A fuzz run is no place to wait for the disk; what reaches the engine is the same.
        Exec(QStringLiteral("PRAGMA synchronous = OFF"));
    } catch (const TStoreError &error) {
        Fail(error.what());
    }
    // Registered after the connection's first use, so it runs before the SQL module's own clean-up at exit.
    std::atexit([] {
        delete Query;
        delete Connection;
        delete Folder;
    });
    Stamp = TimeStamps::TaskStamp(QDateTime::currentDateTime());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QString text(qsizetype(size / 2), Qt::Uninitialized);
    std::memcpy(text.data(), data, size / 2 * 2);
    const QString name = TaskText::CutToNameLimit(text);
    if (name.size() > TaskText::NameLimit) {
        Fail("the cut left too much", text, name);
    }
    const QString expected = Expected(name);

    try {
        // The pasted name, quoted into the insert's text.
        Exec(Statements::NewTaskInsertPasted(name, Stamp));
        const qint64 pasted = Query->LastInsertId();
        // A task with the default name, renamed through the parameter.
        Exec(Statements::NewTaskInsertDefault(TimeStamps::DisplayTime(QDateTime::currentDateTime()), Stamp));
        const qint64 renamed = Query->LastInsertId();
        if (pasted <= 0 || renamed != pasted + 1) {
            Fail("the inserts did not report their rows");
        }
        Query->Close();
        Query->ClearSQL();
        const QString defaultName = StoredName(renamed);
        Query->Close();
        Query->ClearSQL();
        Query->SetSQL(Statements::RenameUpdate(int(renamed)));
        Query->ParamByName(Statements::RenameParam, name);
        Query->ParamByName(Statements::ShownNameParam, defaultName);
        Query->ExecSQL();

        const QString storedPasted = StoredName(pasted);
        if (storedPasted != expected) {
            Fail("the pasted name was not stored as it was given", expected, storedPasted);
        }
        const QString storedRenamed = StoredName(renamed);
        if (storedRenamed != expected) {
            Fail("the new name was not stored as it was given", expected, storedRenamed);
        }
        // Both rows hold exactly the values of the statements: nothing else in the text became SQL.
        const QString others = OneValue(
            QStringLiteral("select count(*) as n from tables where not (pCLASS = '%1' and IMAGEINDEX = '1' and "
                           "LANGINDEX = '1' and TOTALPAGES = '1')")
                .arg(Stamp),
            QStringLiteral("n"));
        if (others != QStringLiteral("0")) {
            Fail("a row holds values that no statement gave it");
        }
        Exec(Statements::DeleteByIds(QString::number(pasted) + QLatin1Char(',') + QString::number(renamed)));
        if (OneValue(QStringLiteral("select count(*) as n from tables"), QStringLiteral("n")) != QStringLiteral("0")) {
            Fail("rows were left that no statement added");
        }
        const QString integrity = OneValue(QStringLiteral("PRAGMA integrity_check"), QStringLiteral("integrity_check"));
        if (integrity != QStringLiteral("ok")) {
            Fail(qPrintable(QStringLiteral("integrity_check: ") + integrity));
        }
    } catch (const TStoreError &error) {
        Fail(error.what(), expected);
    }
    return 0;
}
