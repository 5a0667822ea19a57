// Stand-in for the form library's edit control (TEdit) used as the in-place rename box.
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

    // Replaces the text with a name cut to the name limit, and remembers it: while the editor holds that text
    // unchanged, the name it holds fills the limit even when the cut dropped a character of two units whole.
    void SetCutText(const QString &text);
    bool HoldsCutText() const { return !m_cutText.isNull() && text() == m_cutText; }
    // Opening the editor on a task forgets an earlier cut.
    void ForgetCutText() { m_cutText = QString(); }

protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

private:
    QString m_cutText;
    // The keys pressed while the editor had the focus and not released yet: a release whose press went elsewhere
    // (to a message box, say) is none of the editor's business.
    QList<int> m_pressedKeys;
};
