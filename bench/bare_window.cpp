// The floor of the program's start-up: a bare Qt window of the program's size, a list of three Chinese rows above a
// toolbar, and nothing else.
//
//   tiskel_bare_window [file]
//
// With a file, it first reads that file's task rows through Qt's SQL module (all six columns of every row as
// text), as the program reads its list.

#include <QApplication>
#include <QListWidget>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWidget>

#include <vector>

namespace {

size_t ReadRows(const QString &file)
{
    std::vector<QString> values;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bare"));
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery query(db);
            query.setForwardOnly(true);
            query.exec(QStringLiteral("select * from tables ORDER BY  id asc"));
            while (query.next()) {
                for (int column = 0; column < 6; ++column) {
                    values.push_back(query.value(column).toString());
                }
            }
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bare"));
    return values.size();
}

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc > 1) {
        ReadRows(QString::fromLocal8Bit(argv[1]));
    }
    QWidget window;
    window.setFixedSize(360, 460);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *list = new QListWidget;
    list->addItems({ QStringLiteral("新任务"), QStringLiteral("给水管工打电话"), QStringLiteral("周五订一张桌子") });
    layout->addWidget(list);
    auto *toolbar = new QToolBar;
    for (const QString &text : { QStringLiteral("新建"), QStringLiteral("删除"), QStringLiteral("清空"),
                                 QStringLiteral("复制"), QStringLiteral("置顶"), QStringLiteral("关于") }) {
        toolbar->addAction(text);
    }
    layout->addWidget(toolbar);
    window.show();
    return app.exec();
}
