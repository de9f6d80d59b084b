#pragma once

#include <QAbstractItemView>
#include <QPersistentModelIndex>

// The bus monitor's view: the rows of a list model, one column, every row as high and as wide as
// the item delegate's size hint for the first row says. A row's place follows from its number, so
// nothing is laid out: new rows at the end cost the view the same whether it holds ten lines or a
// million, and a paint visits only the rows it shows. (A list view lays out every row again at
// each insert.)
//
// It scrolls up and down by whole rows, so the top row is always whole and at the end the last
// row shows whole; sideways by pixels. Selection (one row), the current row, the keys, copying the
// current line and the delegate's tool tips work as in a list view. No row is ever hidden.
//
// User-interface thread only. Like every item view it holds its model and delegate without owning
// them.
class BusMonitorView : public QAbstractItemView
{
    Q_OBJECT
    Q_DISABLE_COPY(BusMonitorView)

public:
    explicit BusMonitorView(QWidget *parent = nullptr);

    void setModel(QAbstractItemModel *model) override;
    QRect visualRect(const QModelIndex &index) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint &point) const override;

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex &index) const override;
    void setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection &selection) const override;
    void rowsInserted(const QModelIndex &parent, int start, int end) override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void paintEvent(QPaintEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    int rows() const;
    int rowHeight() const { return m_rowHeight > 0 ? m_rowHeight : 1; }
    // Rows that fit in the viewport whole, at least one.
    int wholeRows() const;
    int topRow() const;
    // The row under a viewport position; below the first or past the last row when it is there.
    int rowAt(int y) const;
    QRect rowRect(int row) const;
    QModelIndex rowIndex(int row) const;
    void setHover(const QModelIndex &index);

    int m_rowHeight = 0;
    int m_rowWidth = 0;
    QPersistentModelIndex m_hover;
    QMetaObject::Connection m_rowsRemoved;
    QMetaObject::Connection m_modelReset;
};
