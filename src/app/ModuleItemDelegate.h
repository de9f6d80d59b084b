#pragma once

#include <QStyledItemDelegate>

// Draws a module of the module list: its picture at the left, its name in a large font and a
// detail line under the name, in a row 60 pixels high.
class ModuleItemDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The item's detail line.
    static constexpr int DetailRole = Qt::UserRole + 1;
    static constexpr int RowHeight = 60;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
