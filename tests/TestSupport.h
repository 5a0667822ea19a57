#pragma once

#include "mainwindow/Unit1.h"
#include "store/DM.h"

#include <QDir>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>
#include <vector>

// One task row as the file holds it.
struct TStoredTask
{
    QVariant TABLENAME;
    QVariant pCLASS;
    QVariant IMAGEINDEX;
    QVariant LANGINDEX;
    QVariant TOTALPAGES;
    qint64 id = 0;
};

// A fresh, empty working directory for one test; the previous one is restored afterwards.
class TWorkDir
{
public:
    TWorkDir();
    ~TWorkDir();
    QString Path(const QString &name = QStringLiteral("Link.dll")) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    QString m_previous;
};

// The tests' private database server (tests/pg_cluster.sh), when this run has one: its connection settings
// ("host=FOLDER user=postgres dbname=postgres"), taken from TISKEL_TEST_SERVER; otherwise empty.
QString TestServer();
// Link.server in the working folder, holding `line`: written whole in one step, as an editor saves a file (a new
// file moved over the old), so that a running worker never reads it half written.
void WriteServerFile(const QString &line);

// A database of its own on the tests' server, named in "Link.server" in the working directory, so that the program
// started there keeps its list on the server; dropped afterwards.
class TServerList
{
public:
    TServerList();
    ~TServerList();
    QString Address() const { return m_address; }
    QString Database() const { return m_database; }
    // Runs a statement as the server's superuser on the list's database.
    void Admin(const QString &sql);
    QVariant AdminValue(const QString &sql);

private:
    QString m_database;
    QString m_address;
};

// A separate connection to the list in the working directory ("Link.dll"), as another program would open it; or to
// another file of the working directory.
class TPeer
{
public:
    explicit TPeer(const QString &file = QStringLiteral("Link.dll"));
    ~TPeer();
    // Creates the task table as the program does.
    void CreateTable();
    // Adds a task; returns its id. Without a stamp, the task gets one of its own, later than the task added before it,
    // as tasks added one after another do.
    qint64 Add(const QString &name, const QString &status = QStringLiteral("1"), const QString &stamp = QString());
    // Adds `count` tasks named "task N" in one transaction, each with a stamp of its own; every `finishedEvery`-th is
    // finished (0: none).
    void AddMany(int count, int finishedEvery = 0);
    void Exec(const QString &sql);
    std::vector<TStoredTask> Tasks();  // in id order
    QStringList Names();  // in id order
    QSqlDatabase &Db() { return m_db; }

private:
    QString m_name;
    QSqlDatabase m_db;
};

// A fresh task table with these tasks, each open unless `statuses` names its status; returns their ids.
QList<qint64> SeedTasks(const QStringList &names, const QStringList &statuses = {});
// A fresh task table with `count` open tasks named "task 1" to "task N".
void SeedNumberedTasks(int count);

// The program as started: the data module, then the main window, shown and active.
class TProgram
{
public:
    explicit TProgram(bool show = true);
    ~TProgram();
    TForm1 &Form() { return *m_form; }
    TForm1 *operator->() { return m_form.get(); }

private:
    std::unique_ptr<TDataModule5> m_dataModule;
    std::unique_ptr<TForm1> m_form;
};

// Records every message box and answers it; installed for the lifetime of the object.
class TBoxes
{
public:
    TBoxes();
    ~TBoxes();
    int Answer = 1;  // IdOk
    QStringList Texts;
    QStringList Captions;
};

// Puts something named "Link.dll" in the working directory that no file can be created under; false if it could not.
bool BlockTheListFile();

// What SQLite's integrity check says of "Link.dll": "ok" for a sound file.
QString IntegrityCheck();

// Every statement text the program runs while it lives.
class TStatements
{
public:
    TStatements();
    ~TStatements();
    QStringList Starting(const QString &head) const;  // those that begin with `head`
    QStringList Texts;
};

// The names of the tasks the window shows, in its order; none while no window is open.
QStringList ShownNames();

// The rectangle of row `row` in the list's client coordinates, and a point in one of its zones.
QPoint RowPoint(TForm1 &form, int row, int x);

// What every test function starts in: a fresh working directory (m_dir), every message box recorded and answered
// (m_boxes), and a clipboard that is empty or holds the text the test class names. A test class derives from it and
// adds what is its own in SetUp, which runs after the fixture's set-up, and TearDown, which runs before its clean-up.
class TFixture : public QObject
{
    Q_OBJECT

public:
    explicit TFixture(const QString &clipboard = QString())
        : m_clipboard(clipboard)
    { }

protected:
    virtual void SetUp() { }
    virtual void TearDown() { }

    std::unique_ptr<TWorkDir> m_dir;
    std::unique_ptr<TBoxes> m_boxes;

private slots:
    void init();
    void cleanup();

private:
    void Release();

    QString m_clipboard;
};
