#include "mainwindow/Application.h"
#include "mainwindow/Unit1.h"
#include "store/DM.h"

#include <memory>

int main(int argc, char *argv[])
{
    TApplication app(argc, argv);
    // Any argument keeps the window hidden for the whole run.
    app.ShowMainForm = argc <= 1;
    app.SetTitle(QStringLiteral("Tiskel任务清单"));
    QApplication::setQuitOnLastWindowClosed(false);

    auto dataModule = std::make_unique<TDataModule5>();
    DataModule5 = dataModule.get();
    {
        TForm1 form;
        if (app.ShowMainForm) {
            form.show();
        }
        app.exec();
    }
    DataModule5 = nullptr;
    return 0;
}
