/*
 * Draws a module row in three layers. First the style's item background, with text and icon
 * cleared so only selection and hover show. Then the picture in a square at the left. Then the
 * name in 14-point text over a 10-point detail line. sizeHint keeps the base class width and fixes
 * the height at RowHeight.
 */
#include "app/ModuleItemDelegate.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>

void ModuleItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    background.icon = QIcon();
    QStyle *style = option.widget ? option.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);

    painter->save();
    // With a 60-pixel row, r is 52 high, so the picture is a 52-pixel square and the text starts
    // 52 + 8 = 60 pixels right of r's left edge.
    const QRect r = option.rect.adjusted(4, 4, -4, -4);
    const QPixmap picture = index.data(Qt::DecorationRole).value<QPixmap>();
    if (!picture.isNull())
        painter->drawPixmap(QRect(r.left(), r.top(), r.height(), r.height()),
                            picture.scaled(r.height(), r.height(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    const QRect textRect = r.adjusted(r.height() + 8, 0, 0, 0);
    const bool selected = option.state & QStyle::State_Selected;
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    QFont nameFont = option.font;
    nameFont.setPointSize(14);
    painter->setFont(nameFont);
    // The name sits bottom-aligned in the upper half and the detail top-aligned in the lower half,
    // so the two lines meet at the row's middle.
    painter->drawText(textRect.adjusted(0, 0, 0, -textRect.height() / 2), Qt::AlignLeft | Qt::AlignBottom,
                      index.data(Qt::DisplayRole).toString());
    QFont detailFont = option.font;
    detailFont.setPointSize(10);
    painter->setFont(detailFont);
    painter->drawText(textRect.adjusted(0, textRect.height() / 2, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                      index.data(DetailRole).toString());
    painter->restore();
}

QSize ModuleItemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // Only the height is fixed; the width still follows the base class hint.
    return QSize(QStyledItemDelegate::sizeHint(option, index).width(), RowHeight);
}
