/*
 * Sets up a small fixed-size dialog, centres it over the main window once and handles its two
 * clicks. The button reports its click by a signal, while the link is a label whose mouse events
 * pass through eventFilter() first; both handlers run inside Guarded(). ShowOver() can be called
 * again at any time: once m_placed is set, it leaves the position alone.
 */
#include "about/Unit3.h"

#include "platform/Application.h"
#include "ui_Unit3.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QUrl>

const QString TForm3::FeedbackAddress = QStringLiteral("https://example.org/tiskel/feedback");

namespace {

// Sizes are in pixels, not points, so the text does not grow with the screen's font resolution and
// outgrow the fixed window.
QFont Face(const QStringList &families, int pixelSize)
{
    QFont font;
    font.setFamilies(families);
    font.setPixelSize(pixelSize);
    return font;
}

const QStringList SongFamilies { QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("AR PL UMing CN") };
const QStringList SansFamilies { QStringLiteral("MS Sans Serif"), QStringLiteral("Sans Serif") };

}  // namespace

TForm3::TForm3(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TForm3>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(312, 266);
    setModal(false);
    setFont(Face(SansFamilies, 11));

    for (QLabel *label : { ui->Label1, ui->Label2, ui->Label3 }) {
        label->setFont(Face(SongFamilies, 16));
    }
    QFont linkFont = Face(SansFamilies, 12);
    linkFont.setBold(true);
    linkFont.setUnderline(true);
    ui->Label4->setFont(linkFont);
    QPalette linkPalette = ui->Label4->palette();
    linkPalette.setColor(QPalette::WindowText, QColor(0, 0, 255));
    ui->Label4->setPalette(linkPalette);
    ui->Label4->installEventFilter(this);

    connect(ui->Button1, &QPushButton::clicked, this, [this] { Guarded([this] { Button1Click(); }); });
    ui->Button1->setFocus();
}

// Defined here because the unique_ptr needs the complete Ui::TForm3, which the header only
// declares.
TForm3::~TForm3() = default;

void TForm3::ShowOver(const QWidget *mainWindow)
{
    if (!m_placed && mainWindow) {
        // Whole windows are centred, frames included. The dialog's frame is not known before its first showing:
        // it gets the same frame as the main window.
        const QRect main = mainWindow->frameGeometry();
        // A main window of 360 x 460 with a frame of 370 x 490 adds 10 x 30, so the dialog counts
        // as 322 x 296. With that frame at (100, 100) it goes to left 100 + 48 / 2 = 124 and top
        // 100 + 194 / 2 = 197.
        const QSize frame = size() + (main.size() - mainWindow->size());
        int left = main.left() + (main.width() - frame.width()) / 2;
        int top = main.top() + (main.height() - frame.height()) / 2;
        if (const QScreen *screen = mainWindow->screen()) {
            left = std::max(left, screen->availableGeometry().left());
            top = std::max(top, screen->availableGeometry().top());
        }
        move(left, top);
        // Not reached without a main window, so a later call that has one still centres the
        // dialog.
        m_placed = true;
    }
    show();
    raise();
    activateWindow();
}

void TForm3::Button1Click()
{
    close();
}

void TForm3::Label4Click()
{
    // The result is not looked at: a page that cannot be opened is no failure of the dialog.
    QDesktopServices::openUrl(QUrl(FeedbackAddress));
}

bool TForm3::eventFilter(QObject *watched, QEvent *event)
{
    // The release must fall inside the label: a press that is dragged off it opens nothing.
    if (watched == ui->Label4 && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton
        && ui->Label4->rect().contains(static_cast<QMouseEvent *>(event)->position().toPoint())) {
        Guarded([this] { Label4Click(); });
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TForm3::keyPressEvent(QKeyEvent *event)
{
    // Escape does not close this dialog; only its button, the close box and Alt+F4 do.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // The base class would take a plain Escape as a reject and hide the dialog.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
