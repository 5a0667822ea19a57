/*
 * Builds the SQL texts for the task table and the time stamps and display times that go into them.
 * The insert builders join a name and a stamp between one shared head and tail, so quoting has to
 * be right at every join, while the rename leaves its name to a bound placeholder. Nothing here
 * touches a database: the functions only return text.
 */
#include "store/Statements.h"

#include <QLocale>
#include <QRegularExpression>

namespace Statements {

const QString CreateTable
    = QStringLiteral("Create table  TABLES (TABLENAME VARCHAR(255) , pCLASS VARCHAR(50) , IMAGEINDEX VARCHAR(50) , "
                     "LANGINDEX VARCHAR(50) , TOTALPAGES VARCHAR(50) , id counter )");
const QString ListByDate = QStringLiteral("select * from tables ORDER BY  id asc");
// TOTALPAGES is text: new tasks get '1' and ClearFinished deletes '0', so descending order puts
// open tasks first and id settles ties.
const QString ListOpenFirst = QStringLiteral("select * from tables ORDER BY  totalpages desc ,id asc");
const QString ListFinishedFirst = QStringLiteral("select * from tables ORDER BY  totalpages asc ,id  asc");
const QString ClearFinished = QStringLiteral("DELETE FROM TABLES WHERE totalpages ='0' ");
const QString CopyAll = QStringLiteral("select * from tables ORDER BY  id asc");
// Without the colon, which RenameUpdate writes in front of it in the statement's text.
const QString RenameParam = QStringLiteral("_TABLENAME");

namespace {
const QString InsertHead
    = QStringLiteral("insert into TABLES  ( TABLENAME ,pCLASS,IMAGEINDEX,LANGINDEX,TOTALPAGES)  values('");
// Closes the quote opened around the stamp, then fills IMAGEINDEX, LANGINDEX and TOTALPAGES, so a
// new task starts with status '1'.
const QString InsertTail = QStringLiteral("','1','1','1')");
}  // namespace

QString QuoteDoubled(const QString &text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
    return quoted;
}

QString FirstTaskInsert(const QString &stamp14)
{
    return InsertHead + QStringLiteral("新任务','") + stamp14 + InsertTail;
}

QString NewTaskInsertPasted(const QString &name, const QString &stamp12)
{
    // The name O'Brien gives values('O''Brien','202403051407','1','1','1').
    return InsertHead + QuoteDoubled(name) + QStringLiteral("','") + stamp12 + InsertTail;
}

QString NewTaskInsertDefault(const QString &displayTime, const QString &stamp12)
{
    return InsertHead + QStringLiteral("新任务") + displayTime + QStringLiteral("','") + stamp12 + InsertTail;
}

QString RenameUpdate(qint64 id)
{
    return QStringLiteral("update tables set TABLENAME= :_TABLENAME   WHERE id = ") + QString::number(id);
}

QString StatusUpdate(int status, qint64 id)
{
    // The status is quoted because the column holds text, and ClearFinished compares it with '0'.
    return QStringLiteral("update tables set totalpages= '") + QString::number(status) + QStringLiteral("' WHERE id = ")
        + QString::number(id);
}

QString DeleteByIds(const QString &idList)
{
    // The list is pasted in as it stands, so it must hold nothing but ids with commas between
    // them.
    return QStringLiteral("DELETE FROM TABLES WHERE id in ( ") + idList + QStringLiteral(" )");
}

}  // namespace Statements

namespace TimeStamps {

QString FirstTaskStamp(const QDateTime &when)
{
    return when.toString(QStringLiteral("yyyyMMddHHmmss"));
}

QString TaskStamp(const QDateTime &when)
{
    // Stops at the minute, so 14:07:09 and 14:07:50 on one day give the same stamp.
    return when.toString(QStringLiteral("yyyyMMddHHmm"));
}

QString TimeSeparator()
{
    // The separator that the user's short time format puts after the hours.
    const QString format = QLocale::system().timeFormat(QLocale::ShortFormat);
    const qsizetype hours = format.indexOf(QRegularExpression(QStringLiteral("[hH]")));
    if (hours >= 0) {
        qsizetype i = hours;
        while (i < format.size() && (format[i] == u'h' || format[i] == u'H')) {
            ++i;
        }
        // "HH.mm" gives a dot. A letter, digit, quote or blank after the hours is no separator,
        // and neither is the format's end; the colon below stands in. Refusing the quote also
        // keeps it out of the literal that NewTaskInsertDefault builds.
        if (i < format.size() && !format[i].isLetterOrNumber() && format[i] != u'\'' && !format[i].isSpace()) {
            return QString(format[i]);
        }
    }
    return QStringLiteral(":");
}

QString DisplayTime(const QDateTime &when)
{
    // With a dot as separator, 5 March 2024 at 14:07:09 reads 24-03-05 14.07.09.
    const QString sep = TimeSeparator();
    return when.toString(QStringLiteral("yy-MM-dd HH")) + sep + when.toString(QStringLiteral("mm")) + sep
        + when.toString(QStringLiteral("ss"));
}

}  // namespace TimeStamps
