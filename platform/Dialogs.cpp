// Stand-in for the platform's message boxes (Application->MessageBox, ShowMessage).
#include "platform/Dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace Dialogs {

namespace {
// Shows the program's modal boxes and turns Qt's result into the program's own answer. A request
// first meets the interceptor, one function shared by the whole program; if one is set, it answers
// and no box is built. Otherwise the box gets its icon, buttons and labels from the request and
// runs until it is closed. The plain message goes the same way, so it can be intercepted too.
Interceptor &CurrentInterceptor()
{
    static Interceptor interceptor;
    return interceptor;
}

// The buttons speak the window's language whether or not Qt's own translations are installed.
void NameButtons(QMessageBox &box)
{
    const struct
    {
        QMessageBox::StandardButton button;
        const char16_t *text;
    } names[] = {
        { QMessageBox::Ok, u"确定" },
        { QMessageBox::Cancel, u"取消" },
        { QMessageBox::Yes, u"是" },
        { QMessageBox::No, u"否" },
    };
    for (const auto &name : names) {
        // A box has only the buttons it was given and returns null for the others, so this must
        // run after setStandardButtons().
        if (QAbstractButton *button = box.button(name.button)) {
            button->setText(QString::fromUtf16(name.text));
        }
    }
}
}  // namespace

void SetInterceptor(Interceptor interceptor)
{
    CurrentInterceptor() = std::move(interceptor);
}

TAnswer MessageBox(QWidget *parent, const TRequest &request)
{
    if (CurrentInterceptor()) {
        return CurrentInterceptor()(request);
    }
    QMessageBox box(parent);
    box.setWindowTitle(request.caption);
    box.setText(request.text);
    switch (request.icon) {
    case IconError:
        box.setIcon(QMessageBox::Critical);
        break;
    case IconWarning:
        box.setIcon(QMessageBox::Warning);
        break;
    case NoIcon:
        box.setIcon(QMessageBox::NoIcon);
        break;
    }
    if (request.buttons == ButtonsOkCancelDefaultCancel) {
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        // Enter takes the default button and Escape the escape button, so a hasty key declines
        // instead of confirming.
        box.setDefaultButton(QMessageBox::Cancel);
        box.setEscapeButton(QMessageBox::Cancel);
    } else if (request.buttons == ButtonsYesNoDefaultNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
        box.setDefaultButton(QMessageBox::Ok);
    }
    NameButtons(box);
    if (request.topmost) {
        // Set before exec(), because changing a window flag hides a widget that is already shown.
        box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    }
    switch (box.exec()) {
    case QMessageBox::Ok:
        return IdOk;
    case QMessageBox::Yes:
        return IdYes;
    case QMessageBox::No:
        return IdNo;
    default:
        // Any result not named above counts as a refusal, in the form that suits the buttons: No
        // for a Yes/No box, Cancel for the rest.
        return request.buttons == ButtonsYesNoDefaultNo ? IdNo : IdCancel;
    }
}

void ShowMessage(const QString &text)
{
    TRequest request;
    request.text = text;
    request.caption = QApplication::applicationName();
    MessageBox(QApplication::activeWindow(), request);
}

}  // namespace Dialogs
