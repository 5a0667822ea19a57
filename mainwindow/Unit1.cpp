#include "mainwindow/Unit1.h"

#include "about/Unit3.h"
#include "mainwindow/Application.h"
#include "mainwindow/Colors.h"
#include "mainwindow/Dialogs.h"
#include "mainwindow/Platform.h"
#include "mainwindow/TaskRowDelegate.h"
#include "mainwindow/TaskText.h"
#include "store/DM.h"
#include "store/Statements.h"
#include "ui_Unit1.h"

#include <QAction>
#include <QCloseEvent>
#include <QDateTime>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QStyleHints>
#include <QTimer>
#include <QWindow>

std::unique_ptr<TClassesInfoList> ClassesInfoList;
ListKind CurrentListKind = lkByDate;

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

QFont SongFont(int pixelSize)
{
    QFont font;
    font.setFamilies({ QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("AR PL UMing CN") });
    font.setPixelSize(pixelSize);
    return font;
}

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
        TStoreCreation creation(store);
        if (!creation.Claim()) {
            return true;  // found after all: another copy created it a moment ago
        }
        TAdoQuery &query = DataModule5->ADOQuery1;
        query.Close();
        query.ClearSQL();
        query.SetSQL(Statements::CreateTable);
        query.ExecSQL();
        query.ClearSQL();
        query.SetSQL(Statements::FirstTaskInsert(TimeStamps::FirstTaskStamp(QDateTime::currentDateTime())));
        query.ExecSQL();
        creation.Commit();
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
    query.Close();
    query.ClearSQL();
    query.SetSQL(Statements::CreateTable);
    query.ExecSQL();
}

int RunProgram(TApplication &app)
{
    auto dataModule = std::make_unique<TDataModule5>();
    DataModule5 = dataModule.get();
    int exitCode = 0;
    {
        TForm1 form;
        // A start that could not go on has said so and asked to end: no window, no message loop.
        if (app.Terminated()) {
            exitCode = app.ExitCode();
        } else {
            if (app.ShowMainForm) {
                form.show();
            }
            exitCode = app.exec();
        }
    }
    DataModule5 = nullptr;
    return exitCode;
}

TForm1::TForm1(QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::TForm1>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);
    setFixedSize(360, 460);
    move(96, 107);
    setWindowIcon(Platform::Icon(QStringLiteral("tiskel")));
    setFont(SongFont(17));

    QPalette listPalette = ui->LstClasses->palette();
    listPalette.setColor(QPalette::Base, Colors::ListColor);
    ui->LstClasses->setPalette(listPalette);
    ui->LstClasses->setItemDelegate(new TTaskRowDelegate(this, ui->LstClasses));

    QFont panelFont = SongFont(16);
    panelFont.setBold(true);
    ui->Panel1->setFont(panelFont);
    QPalette panelPalette = ui->Panel1->palette();
    panelPalette.setColor(QPalette::Window, Colors::ListColor);
    panelPalette.setColor(QPalette::WindowText, QGuiApplication::palette().color(QPalette::ToolTipBase));
    ui->Panel1->setPalette(panelPalette);

    for (QToolButton *button : ui->ToolBar1->findChildren<QToolButton *>()) {
        SetButtonImage(button, button->property("imageIndex").toInt());
    }

    LstClassesPMenu = new QMenu(this);
    LstClassesPMenu->setObjectName(QStringLiteral("LstClassesPMenu"));
    MNewToDo = LstClassesPMenu->addAction(QStringLiteral("新建任务..."));
    MNewToDo->setObjectName(QStringLiteral("MNewToDo"));
    N60 = LstClassesPMenu->addSeparator();
    N60->setObjectName(QStringLiteral("N60"));
    MDelToDo = LstClassesPMenu->addAction(QStringLiteral("删除任务..."));
    MDelToDo->setObjectName(QStringLiteral("MDelToDo"));
    MDelToDo->setShortcut(QKeySequence(Qt::Key_Delete));
    MDelToDo->setShortcutContext(Qt::WidgetShortcut);  // the menu is never shown, so neither is its shortcut

    CopyToDoItem = new QAction(QStringLiteral("CopyToDoItem"), this);
    CopyToDoItem->setObjectName(QStringLiteral("CopyToDoItem"));
    Action1 = new QAction(QStringLiteral("Action1"), this);
    Action1->setObjectName(QStringLiteral("Action1"));

    ConnectHandlers();
    Guarded([this] { FormCreate(); });
    StartLiveList();
}

TForm1::~TForm1()
{
    QCoreApplication::instance()->removeEventFilter(this);
    if (ClassesInfoList) {
        ui->LstClasses->setModel(nullptr);
        ClassesInfoList.reset();
    }
}

void TForm1::SetButtonImage(QToolButton *button, int imageIndex)
{
    button->setProperty("imageIndex", imageIndex);
    button->setIcon(ImageList1.Icon(imageIndex));
}

void TForm1::ConnectHandlers()
{
    const auto bind = [](QToolButton *button, auto handler) {
        QObject::connect(button, &QToolButton::clicked, button, [handler] { Guarded(handler); });
    };
    bind(ui->ToolButton3, [this] { ToolButton3Click(); });
    bind(ui->ToolButton1, [this] { ToolButton1Click(); });
    bind(ui->ToolButton6, [this] { ToolButton6Click(); });
    bind(ui->ToolButton4, [this] { ToolButton4Click(); });
    bind(ui->btnDel, [this] { btnDelClick(); });
    bind(ui->btnClear, [this] { btnClearClick(); });
    bind(ui->ToolButton11, [this] { ToolButton11Click(); });
    bind(ui->btn1, [this] { btn1Click(); });
    bind(ui->ToolButton9, [this] { ToolButton9Click(); });

    connect(MNewToDo, &QAction::triggered, this, [this] { Guarded([this] { MNewToDoClick(); }); });
    connect(MDelToDo, &QAction::triggered, this, [this] { Guarded([this] { MDelToDoClick(); }); });
    connect(CopyToDoItem, &QAction::triggered, this, [this] { Guarded([this] { CopyToDoItemExecute(); }); });
    connect(Action1, &QAction::triggered, this, [this] { Guarded([this] { Action1Execute(); }); });

    ui->LstClasses->OnMouseDown
        = [this](Qt::MouseButton button, QPoint pos, bool doubleClick, Qt::KeyboardModifiers modifiers) {
              Guarded([&] { LstClassesMouseDown(button, pos, doubleClick, modifiers); });
          };
    ui->LstClasses->OnDblClick = [this](QPoint pos) { Guarded([&] { LstClassesDblClick(pos); }); };
    ui->Edit1->OnExit = [this] { Guarded([this] { Edit1Exit(); }); };
    ui->Edit1->OnKeyUp = [this](int key) { Guarded([&] { Edit1KeyUp(key); }); };
    ui->Panel1->installEventFilter(this);

    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) {
            Guarded([this] { ApplicationEvents1Deactivate(); });
        }
    });
    // Shortcuts are seen before the focused control sees the key.
    QCoreApplication::instance()->installEventFilter(this);
}

void TForm1::FormCreate()
{
    ClassesInfoList = std::make_unique<TClassesInfoList>();
    ui->LstClasses->setModel(ClassesInfoList.get());
    // The rows take their height first: a start that fails below still lays them out as they are painted.
    ui->LstClasses->SetItemHeight(ImageList1.Height() + 12);
    if (!FirstRunCreation()) {
        return;
    }
    EnsureToDoTable();
    ListAllToDo(lkByDate);
    if (ui->LstClasses->Count() == 0) {
        ui->Panel1->setGeometry(ui->LstClasses->geometry());
        ui->Panel1->setVisible(true);
    }
}

void TForm1::ReadTasks(ListKind aListKind, TTaskRecords &records)
{
    TAdoQuery &query = DataModule5->ADOQuery1;
    const QString &listQuery = ListQuery(aListKind);
    // Taken before the rows: a change that lands while they are read is seen as one still to read.
    m_listVersion = DataModule5->con2.DataVersion();

    // About as many rows as last time, and room for a few more (a new task).
    records.Reserve(static_cast<size_t>(ClassesInfoList->Count()));
    try {
        query.Close();
        query.ClearSQL();
        query.SetSQL(listQuery);
        query.Open();
        while (!query.Eof()) {
            // The fields in their order: the name and the stamp go straight into the records' text.
            const qsizetype nameAt = records.TextSize();
            query.FieldByName(QStringLiteral("TABLENAME")).AppendString(records.Text());
            const qsizetype stampAt = records.TextSize();
            query.FieldByName(QStringLiteral("pCLASS")).AppendString(records.Text());
            const int imageIndex = query.FieldByName(QStringLiteral("IMAGEINDEX")).AsInteger();
            const int languageIndex = query.FieldByName(QStringLiteral("LangINDEX")).AsInteger();
            const int status = query.FieldByName(QStringLiteral("TotaLPages")).AsInteger();
            const qint64 id = query.FieldByName(QStringLiteral("id")).AsLargeInt();
            records.Add(nameAt, stampAt, imageIndex, languageIndex, status, id);
            query.Next();
        }
        query.Close();
    } catch (...) {
        // The statement lets go of the file before the failure is told.
        query.Close();
        throw;
    }
}

bool TForm1::ListAllToDo(ListKind aListKind)
{
    CurrentListKind = aListKind;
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
    // A title's "[*]" is Qt's placeholder for the modified mark; doubled, it stands for itself.
    QString title = caption;
    title.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
    setWindowTitle(title);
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

bool TForm1::FormClose()
{
    if (ui->Edit1->isVisible()) {
        try {
            Edit1Exit();
        } catch (const std::exception &error) {
            // The name typed is not stored: the window stays, with the editor and its text, unless the user
            // closes it once more and says so.
            if (!m_closeRefused) {
                m_closeRefused = true;
                ui->Edit1->setFocus(Qt::OtherFocusReason);
                throw;
            }
            Dialogs::TRequest request;
            request.text = QStringLiteral("新名称尚未保存，仍要关闭吗？");
            request.caption = QCoreApplication::applicationName();
            request.icon = Dialogs::IconWarning;
            request.buttons = Dialogs::ButtonsYesNoDefaultNo;
            if (Dialogs::MessageBox(this, request) != Dialogs::IdYes) {
                ui->Edit1->setFocus(Qt::OtherFocusReason);
                return false;
            }
        }
    }
    m_liveTimer->stop();
    ui->LstClasses->setModel(nullptr);
    ClassesInfoList.reset();
    return true;
}

void TForm1::ApplicationEvents1Deactivate()
{
    // A handler that runs (its message box included) has the editor's name in hand: no second store, and no second
    // wait for a lock, inside its box.
    if (RunningHandlers > 1) {
        return;
    }
    if (ui->Edit1->isVisible()) {
        Edit1Exit();
    }
}

void TForm1::PerformSystemMove()
{
    // A failure of the window system while it moves the window is no failure of the program: nothing is shown.
    try {
        if (QWindow *handle = window()->windowHandle()) {
            handle->startSystemMove();
        }
    } catch (const TSystemCommandFault &) { }
}

void TForm1::closeEvent(QCloseEvent *event)
{
    bool closed = false;
    Guarded([&] { closed = FormClose(); });
    if (!closed) {
        event->ignore();
        return;
    }
    event->accept();
    if (TApplication *app = TApplication::Instance()) {
        app->Terminate();
    }
}

bool TForm1::PressOnAnotherControl(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease && watched->isWidgetType()
        && static_cast<QWidget *>(watched)->window() == this) {
        m_buttonsHeld = static_cast<QMouseEvent *>(event)->buttons();
    }
    if ((event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick)
        || !watched->isWidgetType() || static_cast<QWidget *>(watched)->window() != this) {
        return false;
    }
    // A press that a control leaves travels on to its parents with the same time stamp: only its first
    // receiver, the control under the pointer, counts.
    const quint64 stamp = static_cast<QMouseEvent *>(event)->timestamp();
    m_sinceLastPress.start();
    m_buttonsHeld = static_cast<QMouseEvent *>(event)->buttons();
    if (event->type() == QEvent::MouseButtonPress) {
        if (stamp != m_lastPress.stamp) {
            m_lastPress = { watched, stamp };
        }
        return false;
    }
    if (stamp == m_doubleClickStamp) {
        return false;
    }
    m_doubleClickStamp = stamp;
    // The window system pairs two presses by time and distance alone, and hands the second one over as the double
    // click only. It counts as one only when both presses fell on the same control.
    const TPress &first = m_lastPress;
    const bool known = first.stamp != 0 && stamp >= first.stamp
        && stamp - first.stamp <= quint64(QGuiApplication::styleHints()->mouseDoubleClickInterval());
    if (!known || first.target == watched) {
        return false;
    }
    // Its second press, on another control, is a plain press there.
    auto *mouse = static_cast<QMouseEvent *>(event);
    QMouseEvent press(QEvent::MouseButtonPress, mouse->position(), mouse->scenePosition(), mouse->globalPosition(),
                      mouse->button(), mouse->buttons(), mouse->modifiers());
    press.setTimestamp(stamp);
    QCoreApplication::sendEvent(watched, &press);
    return true;
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (PressOnAnotherControl(watched, event)) {
        return true;
    }
    const QEvent::Type type = event->type();
    if (watched == ui->Panel1
        && (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick || type == QEvent::MouseMove
            || type == QEvent::MouseButtonRelease)) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (event->type() == QEvent::MouseButtonPress) {
            Guarded([&] { Panel1MouseDown(mouse->button(), mouse->globalPosition().toPoint()); });
            return true;
        }
        if (event->type() == QEvent::MouseButtonDblClick) {
            // The second press of a double click: the double-click handler first, then the press.
            if (mouse->button() == Qt::LeftButton) {
                Guarded([&] { Panel1DblClick(); });
            }
            Guarded([&] { Panel1MouseDown(mouse->button(), mouse->globalPosition().toPoint()); });
            return true;
        }
        // A move, or the release, with the button held or not.
        Guarded([&] { Panel1MouseMove(mouse->buttons(), mouse->globalPosition().toPoint()); });
        return true;
    }
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) {
        return QWidget::eventFilter(watched, event);
    }
    // Only the key's first receiver (the focused control, or the window itself): a key that a control leaves
    // travels on to its parents and must not run a command twice.
    auto *widget = static_cast<QWidget *>(watched);
    QWidget *focus = QApplication::focusWidget();
    if (widget->window() != this || (focus ? widget != focus : widget != this)) {
        return QWidget::eventFilter(watched, event);
    }
    const auto *key = static_cast<QKeyEvent *>(event);
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::ControlModifier && key->key() == Qt::Key_C) {
        CopyToDoItem->trigger();
        return true;
    }
    if (modifiers == Qt::ControlModifier && key->key() == Qt::Key_N) {
        Action1->trigger();
        return true;
    }
    if (modifiers == Qt::NoModifier && key->key() == Qt::Key_F2 && !ui->Edit1->isVisible()) {
        Guarded([this] { RenameCurrentTask(); });
        return true;
    }
    // Space is the list's: the open editor types it.
    if (modifiers == Qt::NoModifier && key->key() == Qt::Key_Space && !ui->Edit1->isVisible()
        && (focus == ui->LstClasses || focus == nullptr)) {
        Guarded([this] { ToggleSelectedTasks(); });
        return true;
    }
    // Inside the open editor, Ctrl+Z is the editor's own.
    if (modifiers == Qt::ControlModifier && key->key() == Qt::Key_Z && !ui->Edit1->isVisible()) {
        Guarded([this] { UndoLastCommand(); });
        return true;
    }
    bool handled = false;
    Guarded([&] { handled = FormShortCut(key); });
    return handled;
}
