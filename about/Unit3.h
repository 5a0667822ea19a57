#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class TForm3;
}

// The About dialog: the program's name, its author and a link to the feedback page. Modeless; closing it only
// hides it, and it comes back where it was left.
class TForm3 : public QDialog
{
    Q_OBJECT

public:
    explicit TForm3(QWidget *parent = nullptr);
    ~TForm3() override;

    static const QString FeedbackAddress;

    // Shows the dialog and brings it to the front; the first time, centred over `mainWindow`.
    void ShowOver(const QWidget *mainWindow);

    void Button1Click();
    void Label4Click();

    const std::unique_ptr<Ui::TForm3> ui;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool m_placed = false;
};
