#pragma once

#include <QLineEdit>

#include <functional>

// The in-place editor: a borderless line edit that selects its whole text each time it receives the focus, so
// that the first keystroke replaces the name, and that reports leaving it and releasing a key.
class TEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit TEdit(QWidget *parent = nullptr);

    std::function<void()> OnExit;
    std::function<void(int key)> OnKeyUp;

protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
};
