#include "app/BusMonitorDelegate.h"

#include <algorithm>

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include "app/BusMonitorModel.h"

namespace {

// How far a line's width may lie above the sum of its pieces' widths: the rounding of the line's
// width to whole pixels, and room for shaping that reaches across the blanks at the pieces' ends.
// Each piece is measured with those blanks, so where a font kerns pairs of letters the sum is the
// line's own width. Across the fonts of a Debian desktop, a name in a right-to-left script has
// come out furthest above the sum: 1 pixel in a 20-point font, 1.7 in a 48-point one.
qreal piecesSlack(const QFontMetricsF &metrics)
{
    return 1 + metrics.height() / 16;
}

} // namespace

BusMonitorDelegate::BusMonitorDelegate(const BusMonitorModel &model, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_model(model)
{
    connect(&model, &QAbstractItemModel::modelReset, this, [this] { startMeasure(); });
}

void BusMonitorDelegate::startMeasure() const
{
    m_measured = 0;
    m_widest = 0;
    // Sender numbers start again when the model is emptied.
    m_senderWidths.clear();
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
        startMeasure();
        m_headWidths.assign(BusMonitorModel::Heads, -1);
        m_tailWidths.assign(BusMonitorModel::Seconds, -1);
    }
    const int count = m_model.rowCount();
    if (count < m_measured)
        startMeasure();
    const QFontMetrics metrics(m_measuredFont);
    const QFontMetricsF pieceMetrics(m_measuredFont);
    const qreal slack = piecesSlack(pieceMetrics);
    for (; m_measured < count; ++m_measured) {
        if (piecesWidth(pieceMetrics, m_measured) + slack > m_widest)
            m_widest = std::max(m_widest, metrics.horizontalAdvance(m_model.Line(m_measured)));
    }
    return QSize(m_widest + 2 * textMargin(option), BusMonitorModel::RowHeight);
}

qreal BusMonitorDelegate::piecesWidth(const QFontMetricsF &metrics, int row) const
{
    const BusMonitorModel::Pieces pieces = m_model.LinePieces(row);
    const auto known = [](std::vector<float> &widths, int number, const auto &measure) {
        if (widths.size() <= std::size_t(number))
            widths.resize(std::size_t(number) + 1, -1);
        float &width = widths[std::size_t(number)];
        if (width < 0)
            width = float(measure());
        return qreal(width);
    };
    const qreal head =
        known(m_headWidths, pieces.head, [&] { return metrics.horizontalAdvance(m_model.Head(pieces.head)); });
    // With the blanks on either side, so the kerning against them counts; less the blanks, which
    // the head and the tail hold.
    const qreal sender = known(m_senderWidths, pieces.sender, [&] {
        const QString blank(QLatin1Char(' '));
        return metrics.horizontalAdvance(blank + m_model.SenderName(pieces.sender) + blank)
               - 2 * metrics.horizontalAdvance(blank);
    });
    const qreal tail =
        known(m_tailWidths, pieces.second, [&] { return metrics.horizontalAdvance(m_model.Tail(pieces.second)); });
    return head + sender + tail;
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
