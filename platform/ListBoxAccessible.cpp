// What a screen reader is told about the task list: a list whose rows are read one by one.
//
// Qt gives a row-by-row interface only to its own item views, so TListBox gets one of its own: a one-column table
// with a row per task. A row's interface is made when a screen reader first asks for it and kept until the rows
// move (a row put in, taken out, or the list filled anew): the list may hold a million rows, and only those read
// are ever made.
#include "platform/ListBoxAccessible.h"

#include "platform/ListBox.h"

#include <QAccessibleWidget>
#include <QHash>
#include <QItemSelectionModel>
#include <QPointer>

namespace {

// Holds nothing but the view and a row number; text, place and state are read from the view each
// time they are asked for, so a change of selection, focus or scroll needs no update here. The
// number is never adjusted: when rows shift, the object has to be thrown away and a new one made.
class TListRowAccessible : public QAccessibleInterface, public QAccessibleTableCellInterface
{
public:
    TListRowAccessible(TListBox *view, int row)
        : m_view(view)
        , m_row(row)
    { }

    // False once the view is destroyed, has no model, or has shrunk to m_row rows or fewer. The
    // methods that read the row's text, place or state check this before they touch m_view.
    bool isValid() const override { return m_view && m_view->model() && m_row < m_view->Count(); }
    // No QObject stands behind a row, so Qt cannot reach or drop the interface through one. It
    // lives by the id that cellAt registers, until Forget deletes it.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return parent() ? parent()->window() : nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_view.data()); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    void setText(QAccessible::Text, const QString &) override { }
    QAccessible::Role role() const override { return QAccessible::ListItem; }

    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name || !isValid()) {
            return QString();
        }
        return m_view->model()->data(m_view->model()->index(m_row, 0), Qt::DisplayRole).toString();
    }

    QRect rect() const override
    {
        if (!isValid()) {
            return QRect();
        }
        const QRect r = m_view->ItemRect(m_row).ToQRect();
        // Accessibility rectangles are in screen coordinates. Only the corner is mapped and the
        // size is kept: a row at (0, 40) in a viewport standing at (300, 200) on the screen is
        // reported at (300, 240).
        return QRect(m_view->viewport()->mapToGlobal(r.topLeft()), r.size());
    }

    QAccessible::State state() const override
    {
        QAccessible::State st;
        if (!isValid()) {
            st.invalid = true;
            return st;
        }
        st.selectable = true;
        st.focusable = true;
        st.multiSelectable = m_view->selectionMode() == QAbstractItemView::ExtendedSelection;
        st.selected = m_view->Selected(m_row);
        // The keyboard focus belongs to the list widget, so a row counts as focused only while the
        // list has it and the row is the current one.
        st.focused = m_view->hasFocus() && m_view->ItemIndex() == m_row;
        const QRect inView = m_view->ItemRect(m_row).ToQRect();
        // A row partly in view still counts as visible: one 20 pixels high with its top at -5
        // covers -5 to 14 and meets the viewport.
        st.invisible = !m_view->viewport()->rect().intersects(inView);
        return st;
    }

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        // The cast matters: with two base classes the table cell part lies at another address than
        // the object's start, and the caller gets a bare void pointer that it cannot adjust.
        return t == QAccessible::TableCellInterface ? static_cast<QAccessibleTableCellInterface *>(this) : nullptr;
    }

    bool isSelected() const override { return isValid() && m_view->Selected(m_row); }
    QList<QAccessibleInterface *> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface *> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return 0; }
    int rowIndex() const override { return m_row; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface *table() const override { return parent(); }

private:
    QPointer<TListBox> m_view;
    int m_row;
};

class TListBoxAccessible : public QAccessibleWidget, public QAccessibleTableInterface
{
public:
    explicit TListBoxAccessible(TListBox *view)
        : QAccessibleWidget(view, QAccessible::List)
    { }

    ~TListBoxAccessible() override
    {
        // The connected lambdas hold this object's address, while their context is the view, which
        // may live on. They are cut first, so that no later model change calls into a destroyed
        // object.
        for (const QMetaObject::Connection &c : std::as_const(m_connections)) {
            QObject::disconnect(c);
        }
        Forget();
    }

    TListBox *View() const { return static_cast<TListBox *>(widget()); }

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        return t == QAccessible::TableInterface ? static_cast<QAccessibleTableInterface *>(this)
                                                : QAccessibleWidget::interface_cast(t);
    }

    // Rows are the children; the scroll bars are left out, as Qt leaves them out of its own lists.
    int childCount() const override { return rowCount(); }
    QAccessibleInterface *child(int index) const override { return cellAt(index, 0); }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // Searches only the rows made so far, by the identity of the interface, so its cost
        // follows the rows read and not the length of the list.
        for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it) {
            if (QAccessible::accessibleInterface(it.value()) == child) {
                return it.key();
            }
        }
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        const QPoint pos = View()->viewport()->mapFromGlobal(QPoint(x, y));
        const int row = View()->ItemAtPos(pos);
        return row < 0 ? nullptr : cellAt(row, 0);
    }

    // The current row when the list has the focus.
    QAccessibleInterface *focusChild() const override
    {
        // With no current row the index is negative, which cellAt answers with null.
        return View()->hasFocus() ? cellAt(View()->ItemIndex(), 0) : nullptr;
    }

    // ---- QAccessibleTableInterface ----
    QAccessibleInterface *caption() const override { return nullptr; }
    QAccessibleInterface *summary() const override { return nullptr; }
    int columnCount() const override { return 1; }
    int rowCount() const override
    {
        // The model is checked here because cellAt asks for the row count before it looks up or
        // makes a row, so rows made for an earlier model are gone by then.
        Watch();
        return View()->Count();
    }
    QString columnDescription(int) const override { return QString(); }
    QString rowDescription(int) const override { return QString(); }

    QAccessibleInterface *cellAt(int row, int column) const override
    {
        if (column != 0 || row < 0 || row >= rowCount()) {
            return nullptr;
        }
        // A row not yet made gets a new entry of 0, which Qt never gives out as an id. The
        // reference points into the hash, so nothing may add or clear entries until the id is
        // stored.
        QAccessible::Id &id = m_rows[row];
        if (id == 0) {
            // Registering hands the interface over to Qt's cache; from here on it is deleted
            // through its id, never directly.
            id = QAccessible::registerAccessibleInterface(new TListRowAccessible(View(), row));
        }
        return QAccessible::accessibleInterface(id);
    }

    int selectedCellCount() const override { return View()->SelCount(); }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return View()->SelCount(); }
    QList<QAccessibleInterface *> selectedCells() const override
    {
        QList<QAccessibleInterface *> cells;
        // This makes an interface for each selected row that has none yet, whereas selectedRows
        // answers with numbers and makes none.
        for (int row : View()->SelectedRows()) {
            cells.append(cellAt(row, 0));
        }
        return cells;
    }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override
    {
        const std::vector<int> rows = View()->SelectedRows();
        return QList<int>(rows.begin(), rows.end());
    }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override { return View()->Selected(row); }

    bool selectRow(int row) override
    {
        if (!View()->selectionModel() || row < 0 || row >= rowCount()) {
            return false;
        }
        // Select without a clearing flag adds the row to those already selected. The result true
        // means the request was passed on, also when the row was selected before.
        View()->selectionModel()->select(View()->model()->index(row, 0), QItemSelectionModel::Select);
        return true;
    }
    bool unselectRow(int row) override
    {
        if (!View()->selectionModel() || row < 0 || row >= rowCount()) {
            return false;
        }
        View()->selectionModel()->select(View()->model()->index(row, 0), QItemSelectionModel::Deselect);
        return true;
    }
    bool selectColumn(int) override { return false; }
    bool unselectColumn(int) override { return false; }

    // Rows put in, taken out or filled anew leave the made rows' numbers wrong: they are dropped.
    void modelChange(QAccessibleTableModelChangeEvent *) override { Forget(); }

private:
    // Follows the view's model: any change of its rows drops the rows made so far.
    void Watch() const
    {
        QAbstractItemModel *model = View()->model();
        // m_model turns null when its model is destroyed, so a new model that happens to get the
        // same address is still seen as another one.
        if (model == m_model) {
            return;
        }
        Forget();
        for (const QMetaObject::Connection &c : std::as_const(m_connections)) {
            QObject::disconnect(c);
        }
        m_connections.clear();
        m_model = model;
        if (!model) {
            return;
        }
        const auto forget = [this] { Forget(); };
        // Changes of data alone are not followed, since a row reads its text anew each time. Only
        // signals that can change which task a number means are connected.
        m_connections = { QObject::connect(model, &QAbstractItemModel::rowsInserted, View(), forget),
                          QObject::connect(model, &QAbstractItemModel::rowsRemoved, View(), forget),
                          QObject::connect(model, &QAbstractItemModel::rowsMoved, View(), forget),
                          QObject::connect(model, &QAbstractItemModel::modelReset, View(), forget),
                          QObject::connect(model, &QAbstractItemModel::layoutChanged, View(), forget) };
    }

    void Forget() const
    {
        // The interfaces are deleted here, so a row pointer obtained earlier must not be used
        // afterwards; ask cellAt again.
        for (QAccessible::Id id : std::as_const(m_rows)) {
            QAccessible::deleteAccessibleInterface(id);
        }
        m_rows.clear();
    }

    // Row number to the id of its interface. Mutable, as are the two below, because rows are made
    // and dropped inside const queries.
    mutable QHash<int, QAccessible::Id> m_rows;
    mutable QPointer<QAbstractItemModel> m_model;
    mutable QList<QMetaObject::Connection> m_connections;
};

// Qt calls this with a class name and the object; null leaves the object to other factories. The
// name is checked before the cast, and View() relies on that same check.
QAccessibleInterface *ListBoxFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("TListBox") && object && object->isWidgetType()) {
        return new TListBoxAccessible(static_cast<TListBox *>(object));
    }
    return nullptr;
}

}  // namespace

void InstallListBoxAccessible()
{
    // The initialiser of a local static runs once, however many list boxes call this.
    static const bool installed = [] {
        QAccessible::installFactory(ListBoxFactory);
        return true;
    }();
    (void)installed;
}
