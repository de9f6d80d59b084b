#include "app/BusMonitorDelegate.h"

#include <algorithm>

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include "app/BusMonitorModel.h"

BusMonitorDelegate::BusMonitorDelegate(const BusMonitorModel &model, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_model(model)
{
    connect(&model, &QAbstractItemModel::modelReset, this, [this] {
        m_measured = 0;
        m_widest = 0;
    });
}

int BusMonitorDelegate::textMargin(const QStyleOptionViewItem &option) const
{
    const QStyle *style = option.widget ? option.widget->style() : QApplication::style();
    return style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, option.widget) + 1;
}

void BusMonitorDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    QStyle *style = option.widget ? option.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);

    painter->save();
    const bool selected = option.state & QStyle::State_Selected;
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    painter->setFont(option.font);
    const int margin = textMargin(option);
    painter->drawText(option.rect.adjusted(margin, 0, 0, 0),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip,
                      index.data(Qt::DisplayRole).toString());
    painter->restore();
}

QSize BusMonitorDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    if (option.font != m_measuredFont) {
        m_measuredFont = option.font;
        m_measured = 0;
        m_widest = 0;
    }
    const int count = m_model.rowCount();
    if (count < m_measured) {
        m_measured = 0;
        m_widest = 0;
    }
    const QFontMetrics metrics(m_measuredFont);
    for (; m_measured < count; ++m_measured)
        m_widest = std::max(m_widest, metrics.horizontalAdvance(m_model.Line(m_measured)));
    return QSize(m_widest + 2 * textMargin(option), BusMonitorModel::RowHeight);
}

bool BusMonitorDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                   const QModelIndex &index)
{
    if (event->type() != QEvent::ToolTip || !view || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QString line = index.data(Qt::DisplayRole).toString();
    const int left = option.rect.left() + textMargin(option);
    const int right = left + QFontMetrics(option.font).horizontalAdvance(line);
    if (left < 0 || right > view->viewport()->width()) {
        QToolTip::showText(event->globalPos(), line, view->viewport(), option.rect);
    } else {
        QToolTip::hideText();
    }
    return true;
}
