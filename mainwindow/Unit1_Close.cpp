// Closing the window and leaving the program: the rename box stored first, or the user asked; a rename stored
// when another program takes the focus.

#include "mainwindow/Unit1.h"
#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "ui_Unit1.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QTimer>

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
