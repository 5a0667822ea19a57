// Stand-in for the form library's edit control (TEdit) used as the in-place rename box.
#include "platform/Edit.h"

#include <QFocusEvent>
#include <QKeyEvent>

TEdit::TEdit(QWidget *parent)
    : QLineEdit(parent)
{
    setFrame(false);
}

void TEdit::SetCutText(const QString &text)
{
    setText(text);
    m_cutText = text;
}

void TEdit::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    selectAll();
}

void TEdit::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    m_pressedKeys.clear();
    // The window losing activation (to another program or to one of our own boxes) leaves the focus where it
    // is; only a real move of the focus leaves the editor.
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason) {
        return;
    }
    if (OnExit) {
        OnExit();
    }
}

void TEdit::keyPressEvent(QKeyEvent *event)
{
    if (!event->isAutoRepeat() && !m_pressedKeys.contains(event->key())) {
        m_pressedKeys.append(event->key());
    }
    QLineEdit::keyPressEvent(event);
}

void TEdit::keyReleaseEvent(QKeyEvent *event)
{
    QLineEdit::keyReleaseEvent(event);
    if (event->isAutoRepeat() || !m_pressedKeys.removeOne(event->key())) {
        return;
    }
    if (OnKeyUp) {
        OnKeyUp(event->key());
    }
}
