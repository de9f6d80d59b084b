#pragma once

#include <QFont>
#include <QRect>
#include <QStyledItemDelegate>

// Draws an item of the module list or the code list: its picture at the left and, beside it, its
// name over a detail line, each line whole inside the row. The size hint is as wide as what is
// drawn, so a list narrower than a name scrolls to the name's end; a name or detail line that the
// list's edge cuts gets its whole text as a tool tip.
//
// User-interface thread only, as every delegate.
class ListItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    // Row height and the point sizes of the two lines; a size of 0 keeps the list's own font.
    struct Look
    {
        int rowHeight;
        qreal namePointSize;
        qreal detailPointSize;
    };
    static constexpr Look ModuleList{60, 14, 10};
    static constexpr Look CodeList{35, 0, 10};

    // The item's detail line.
    static constexpr int DetailRole = Qt::UserRole + 1;

    ListItemDelegate(const Look &look, QObject *parent);

    // Where an item drawn in rect puts its parts, and the fonts of its lines. The fonts are the
    // look's, made smaller only when a list font too large for the row would cut a line.
    struct Layout
    {
        QRect picture;  // empty when the item has none
        QRect name;
        QRect detail;
        QFont nameFont;
        QFont detailFont;
    };
    Layout layout(const QStyleOptionViewItem &option, const QModelIndex &index, const QRect &rect) const;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

public slots:
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

private:
    Look m_look;
};
