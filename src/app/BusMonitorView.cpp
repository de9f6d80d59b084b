/*
 * Places rows by arithmetic instead of by layout. The vertical bar's value is the top row, and a
 * row's rectangle follows from its number, the row height and the horizontal offset.
 * updateGeometries takes the height and width from the delegate's size hint for row 0 and sets
 * both scroll ranges from them. Painting, hit testing, selection and the cursor keys all go
 * through rowAt and rowRect. Inserts, removals and resets refresh the geometry at once, and hover
 * is kept as a persistent index.
 */
#include "app/BusMonitorView.h"

#include <algorithm>

#include <QAbstractItemDelegate>
#include <QEvent>
#include <QHoverEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

namespace {

// Rounds towards minus infinity, so a position above the viewport lands on a row above the top.
int floorDiv(int a, int b)
{
    // Example with b 17: -1 gives -1 and -18 gives -2, where plain division would give 0 and -1.
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

} // namespace

BusMonitorView::BusMonitorView(QWidget *parent)
    : QAbstractItemView(parent)
{
    setSelectionMode(SingleSelection);
    viewport()->setAttribute(Qt::WA_Hover);
}

void BusMonitorView::setModel(QAbstractItemModel *model)
{
    // Drops the connections to the previous model, so its signals no longer refit this view.
    disconnect(m_rowsRemoved);
    disconnect(m_modelReset);
    QAbstractItemView::setModel(model);
    if (model) {
        // Taken at once, not at the next delayed layout, so the scroll range never runs past the rows.
        const auto refit = [this] {
            updateGeometries();
            viewport()->update();
        };
        m_rowsRemoved = connect(model, &QAbstractItemModel::rowsRemoved, this, refit);
        m_modelReset = connect(model, &QAbstractItemModel::modelReset, this, refit);
    }
    updateGeometries();
}

int BusMonitorView::rows() const
{
    return model() ? model()->rowCount(rootIndex()) : 0;
}

int BusMonitorView::wholeRows() const
{
    return std::max(1, viewport()->height() / rowHeight());
}

int BusMonitorView::topRow() const
{
    return verticalScrollBar()->value();
}

int BusMonitorView::rowAt(int y) const
{
    // Example: with row height 17 and top row 100, y 40 lands on row 102, and y -1 lands on row
    // 99.
    return topRow() + floorDiv(y, rowHeight());
}

QRect BusMonitorView::rowRect(int row) const
{
    // As wide as the widest line, and never short of the viewport's right edge.
    const int width = std::max(m_rowWidth, viewport()->width() + horizontalOffset());
    // Example: with top row 100, row 103 starts at y 51; x moves left as the view scrolls
    // sideways.
    return QRect(-horizontalOffset(), (row - topRow()) * rowHeight(), width, rowHeight());
}

QModelIndex BusMonitorView::rowIndex(int row) const
{
    return model() && row >= 0 && row < rows() ? model()->index(row, 0, rootIndex()) : QModelIndex();
}

QRect BusMonitorView::visualRect(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != model() || index.parent() != rootIndex() || index.column() != 0)
        return QRect();
    return rowRect(index.row());
}

void BusMonitorView::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    if (!index.isValid() || index.parent() != rootIndex())
        return;
    const int row = index.row();
    const int fit = wholeRows();
    int top = topRow();
    switch (hint) {
    case PositionAtTop:
        top = row;
        break;
    case PositionAtBottom:
        // Example: with 10 whole rows, row 50 puts row 41 on top, so the view shows rows 41 to 50.
        // The scroll bar clamps the value to its range.
        top = row - fit + 1;
        break;
    case PositionAtCenter:
        top = row - fit / 2;
        break;
    case EnsureVisible:
        // Moves only when the row lies outside the whole rows: with top 30 and 10 rows, row 45
        // makes 36 the top.
        if (row < top)
            top = row;
        else if (row >= top + fit)
            top = row - fit + 1;
        break;
    }
    verticalScrollBar()->setValue(top);
}

QModelIndex BusMonitorView::indexAt(const QPoint &point) const
{
    // Checked here because rowAt would map a negative y onto the row above the top.
    if (point.y() < 0)
        return QModelIndex();
    return rowIndex(rowAt(point.y()));
}

QModelIndex BusMonitorView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers)
{
    const int count = rows();
    if (count == 0)
        return QModelIndex();
    const QModelIndex current = currentIndex();
    if (!current.isValid())
        return rowIndex(cursorAction == MoveEnd ? count - 1 : 0);
    int row = current.row();
    switch (cursorAction) {
    case MoveUp:
    case MovePrevious:
        --row;
        break;
    case MoveDown:
    case MoveNext:
        ++row;
        break;
    case MovePageUp:
        row -= wholeRows();
        break;
    case MovePageDown:
        row += wholeRows();
        break;
    case MoveHome:
        row = 0;
        break;
    case MoveEnd:
        row = count - 1;
        break;
    case MoveLeft:
    case MoveRight:
        break;
    }
    // A page step past either end stops at the first or the last row; left and right leave the row
    // as it is.
    return rowIndex(std::clamp(row, 0, count - 1));
}

int BusMonitorView::horizontalOffset() const
{
    return horizontalScrollBar()->value();
}

int BusMonitorView::verticalOffset() const
{
    // The bar counts rows, so the pixel offset is rows times row height.
    return topRow() * rowHeight();
}

bool BusMonitorView::isIndexHidden(const QModelIndex &) const
{
    return false;
}

void BusMonitorView::setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command)
{
    if (!selectionModel())
        return;
    const QRect area = rect.normalized();
    const int count = rows();
    const int first = std::max(0, rowAt(area.top()));
    const int last = std::min(count - 1, rowAt(area.bottom()));
    QItemSelection selection;
    // When the rectangle covers no row, an empty selection still goes to select with command.
    if (first <= last)
        selection.select(rowIndex(first), rowIndex(last));
    selectionModel()->select(selection, command);
}

QRegion BusMonitorView::visualRegionForSelection(const QItemSelection &selection) const
{
    const int top = topRow();
    // Counts the partly shown bottom row as well.
    const int bottom = top + viewport()->height() / rowHeight();
    QRegion region;
    for (const QItemSelectionRange &range : selection) {
        if (range.parent() != rootIndex() || !range.isValid())
            continue;
        // Each range is cut to the rows on screen before its first and last rectangles are united.
        const int first = std::max(range.top(), top);
        const int last = std::min(range.bottom(), bottom);
        if (first <= last)
            region += rowRect(first).united(rowRect(last));
    }
    return region;
}

void BusMonitorView::rowsInserted(const QModelIndex &parent, int start, int end)
{
    if (parent == rootIndex()) {
        // Grows the scroll range and row width before the new rows are drawn.
        updateGeometries();
        // Only what shows of the new rows; a view that follows the end scrolls them in afterwards.
        const QRect shown = rowRect(start).united(rowRect(end)).intersected(viewport()->rect());
        if (!shown.isEmpty())
            viewport()->update(shown);
    }
    QAbstractItemView::rowsInserted(parent, start, end);
}

void BusMonitorView::updateGeometries()
{
    const int count = rows();
    if (count > 0) {
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        const QModelIndex first = rowIndex(0);
        // Row 0 stands for every row; its width is the widest line the delegate has seen.
        const QSize size = itemDelegateForIndex(first)->sizeHint(option, first);
        m_rowHeight = size.height();
        m_rowWidth = size.width();
    } else {
        m_rowWidth = 0;
    }
    const int fit = wholeRows();
    QScrollBar *vertical = verticalScrollBar();
    vertical->setSingleStep(1);
    vertical->setPageStep(fit);
    // Example: 100 rows with 10 fitting give the range 0 to 90, so top 90 shows rows 90 to 99
    // whole.
    vertical->setRange(0, std::max(0, count - fit));
    QScrollBar *horizontal = horizontalScrollBar();
    // Sideways steps are one row height in pixels.
    horizontal->setSingleStep(rowHeight());
    horizontal->setPageStep(viewport()->width());
    horizontal->setRange(0, std::max(0, m_rowWidth - viewport()->width()));
    QAbstractItemView::updateGeometries();
}

void BusMonitorView::scrollContentsBy(int dx, int dy)
{
    // The vertical bar counts rows.
    viewport()->scroll(dx, dy * rowHeight());
}

void BusMonitorView::paintEvent(QPaintEvent *event)
{
    const int count = rows();
    if (count == 0)
        return;
    const QRect area = event->rect();
    // Only the rows crossing the damaged area are painted.
    const int first = std::max(0, rowAt(area.top()));
    const int last = std::min(count - 1, rowAt(area.bottom()));

    QPainter painter(viewport());
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QStyle::State state = option.state;
    const bool enabled = state & QStyle::State_Enabled;
    const QModelIndex current = currentIndex();
    const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
    const QItemSelectionModel *selections = selectionModel();
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = rowIndex(row);
        option.rect = rowRect(row);
        // The state is reset for each row, so the selected, focus and hover flags of one row do
        // not carry over to the next.
        option.state = state;
        if (selections && selections->isSelected(index))
            option.state |= QStyle::State_Selected;
        if (enabled) {
            if (model()->flags(index) & Qt::ItemIsEnabled) {
                option.palette.setCurrentColorGroup(QPalette::Normal);
            } else {
                option.state &= ~QStyle::State_Enabled;
                option.palette.setCurrentColorGroup(QPalette::Disabled);
            }
        }
        if (focus && index == current)
            option.state |= QStyle::State_HasFocus;
        option.state.setFlag(QStyle::State_MouseOver, index == m_hover);
        itemDelegateForIndex(index)->paint(&painter, option, index);
    }
}

bool BusMonitorView::viewportEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
        setHover(indexAt(static_cast<QHoverEvent *>(event)->position().toPoint()));
        break;
    case QEvent::HoverLeave:
    // Leave also clears the hover, so no row stays highlighted once the pointer is gone.
    case QEvent::Leave:
        setHover(QModelIndex());
        break;
    default:
        break;
    }
    return QAbstractItemView::viewportEvent(event);
}

void BusMonitorView::setHover(const QModelIndex &index)
{
    if (index == m_hover)
        return;
    // Repaints both the old and the new hover rows, so only two rows are redrawn.
    viewport()->update(visualRect(m_hover));
    m_hover = index;
    viewport()->update(visualRect(m_hover));
}
