#include "mainwindow/Unit1.h"

#include "about/Unit3.h"
#include "platform/Application.h"
#include "platform/Colors.h"
#include "platform/Dialogs.h"
#include "platform/Platform.h"
#include "platform/TaskRowDelegate.h"
#include "platform/TaskText.h"
#include "store/DM.h"
#include "store/Statements.h"
#include "sync/SyncWorker.h"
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

namespace {

QFont SongFont(int pixelSize)
{
    QFont font;
    font.setFamilies({ QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("AR PL UMing CN") });
    font.setPixelSize(pixelSize);
    return font;
}

// The window's icon is for the window manager and the task bar, not for the first frame: rendered from its SVG at
// four sizes, it is set right after the window was first drawn.
class TIconAfterFirstPaint : public QObject
{
public:
    explicit TIconAfterFirstPaint(QWidget *window)
        : QObject(window)
        , m_window(window)
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && event->type() == QEvent::Paint) {
            m_window->removeEventFilter(this);
            QTimer::singleShot(
                0, m_window, [window = m_window] { window->setWindowIcon(Platform::Icon(QStringLiteral("tiskel"))); });
            deleteLater();
        }
        return false;
    }

private:
    QWidget *const m_window;
};

}  // namespace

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
    m_caption = windowTitle();
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);
    setFixedSize(360, 460);
    move(96, 107);
    new TIconAfterFirstPaint(this);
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
    StartSync();
}

TForm1::~TForm1()
{
    // The worker ends without waiting on the network; the file keeps what it has not sent.
    m_sync.reset();
    if (DataModule5) {
        DataModule5->con2.OnWritten = nullptr;
    }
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

void TForm1::PerformSystemMove()
{
    // A failure of the window system while it moves the window is no failure of the program: nothing is shown.
    try {
        if (QWindow *handle = window()->windowHandle()) {
            handle->startSystemMove();
        }
    } catch (const TSystemCommandFault &) { }
}

bool TForm1::ReadBeforeInput(QObject *watched, QEvent *event)
{
    // A key or a press may run any command, or select rows: the rows not read yet are read first, and when they
    // cannot be, the input goes no further (the failure is told), so that nothing acts on part of the list.
    const QEvent::Type type = event->type();
    if ((type != QEvent::KeyPress && type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick)
        || !watched->isWidgetType() || static_cast<QWidget *>(watched)->window() != this) {
        return true;
    }
    // A modifier pressed alone runs nothing yet.
    if (type == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Control || key == Qt::Key_Shift || key == Qt::Key_Alt || key == Qt::Key_Meta
            || key == Qt::Key_AltGr) {
            return true;
        }
    }
    bool read = false;
    Guarded([&] {
        ReadWholeList();
        read = true;
    });
    return read;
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
    if (m_rest.active && !ReadBeforeInput(watched, event)) {
        return true;
    }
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
