// Stand-in for the platform's message boxes (Application->MessageBox, ShowMessage).
#pragma once

#include <QString>

#include <functional>

class QWidget;

// Message boxes of the program. Tests answer them in advance instead of clicking.
namespace Dialogs {

enum TIcon
{
    NoIcon,
    IconError,
    IconWarning,
};

enum TButtons
{
    ButtonsOk,
    ButtonsOkCancelDefaultCancel,
    ButtonsYesNoDefaultNo,
};

enum TAnswer
{
    IdOk = 1,
    IdCancel = 2,
    IdYes = 6,
    IdNo = 7,
};

struct TRequest
{
    QString text;
    QString caption;
    TIcon icon = NoIcon;
    TButtons buttons = ButtonsOk;
    bool topmost = false;
};

// Shows a modal box and returns the button that closed it (Escape and the close box answer Cancel, or No).
TAnswer MessageBox(QWidget *parent, const TRequest &request);

// A modal box with the text and one OK button, no icon.
void ShowMessage(const QString &text);

// While set, every box goes here instead of the screen, and its answer is returned.
using Interceptor = std::function<TAnswer(const TRequest &)>;
void SetInterceptor(Interceptor interceptor);

}  // namespace Dialogs
