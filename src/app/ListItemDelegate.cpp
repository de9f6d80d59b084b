/*
 * Lays out and draws list items with a picture and two text lines. layout is the one place that
 * computes positions and fonts: it insets the rect, reserves a square for the picture, shrinks the
 * fonts until both lines fit, and centres them vertically. paint, sizeHint and helpEvent all call
 * it, so drawing, width and tool tips agree on where each line sits. The Look passed at
 * construction fixes the row height and the point sizes.
 */
#include "app/ListItemDelegate.h"

#include <algorithm>

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QPixmap>
#include <QStringList>
#include <QToolTip>

namespace {

constexpr int kHMargin = 4;
constexpr int kVMargin = 2;
constexpr int kPictureGap = 8;
// A list font so large that the two lines need less than this is not made smaller any further.
constexpr qreal kSmallestPointSize = 5;

// A point size of 0 or less keeps the base font unchanged; CodeList uses this for its name line.
QFont sized(const QFont &base, qreal pointSize)
{
    QFont font = base;
    if (pointSize > 0)
        font.setPointSizeF(pointSize);
    return font;
}

// An empty line takes no width without building font metrics.
int textWidth(const QFont &font, const QString &text)
{
    return text.isEmpty() ? 0 : QFontMetrics(font).horizontalAdvance(text);
}

} // namespace

ListItemDelegate::ListItemDelegate(const Look &look, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_look(look)
{
}

ListItemDelegate::Layout ListItemDelegate::layout(const QStyleOptionViewItem &option, const QModelIndex &index,
                                                  const QRect &rect) const
{
    Layout l;
    // For a 60-pixel row the inner height is 56, so the picture is a 56-pixel square.
    const QRect inner = rect.adjusted(kHMargin, kVMargin, -kHMargin, -kVMargin);
    int textLeft = inner.left();
    if (!index.data(Qt::DecorationRole).value<QPixmap>().isNull()) {
        l.picture = QRect(inner.left(), inner.top(), inner.height(), inner.height());
        // With the rect at x 0: inner left 4, picture right 59, text from 59 + 1 + 8 = 68.
        textLeft = l.picture.right() + 1 + kPictureGap;
    }

    l.nameFont = sized(option.font, m_look.namePointSize);
    l.detailFont = sized(option.font, m_look.detailPointSize);
    // Each line gets its font's whole height, so no letter loses its top or its tail.
    int nameHeight = QFontMetrics(l.nameFont).height();
    int detailHeight = QFontMetrics(l.detailFont).height();
    // Both fonts shrink by half a point per step until they fit or the name reaches 5 points; the
    // detail font never goes below 5.
    while (nameHeight + detailHeight > inner.height() && l.nameFont.pointSizeF() > kSmallestPointSize) {
        l.nameFont.setPointSizeF(l.nameFont.pointSizeF() - 0.5);
        l.detailFont.setPointSizeF(std::max(kSmallestPointSize, l.detailFont.pointSizeF() - 0.5));
        nameHeight = QFontMetrics(l.nameFont).height();
        detailHeight = QFontMetrics(l.detailFont).height();
    }

    // Leftover height is split above and below; lines still too tall start at the top instead of
    // above it.
    const int top = inner.top() + std::max(0, inner.height() - nameHeight - detailHeight) / 2;
    // Clamped so a rect narrower than the picture gives zero-width lines, not negative ones.
    const int width = std::max(0, inner.right() + 1 - textLeft);
    l.name = QRect(textLeft, top, width, nameHeight);
    l.detail = QRect(textLeft, top + nameHeight, width, detailHeight);
    return l;
}

void ListItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // The style paints only the selection and hover background; text and icon are cleared so it
    // does not draw them under the delegate's own.
    background.text.clear();
    background.icon = QIcon();
    QStyle *style = option.widget ? option.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);

    const Layout l = layout(option, index, option.rect);
    painter->save();
    if (!l.picture.isEmpty()) {
        // Scaled with its aspect kept and centred in the square, so a 100 by 50 picture in a 56
        // square becomes 56 by 28 with equal space above and below.
        const QPixmap picture = index.data(Qt::DecorationRole)
                                    .value<QPixmap>()
                                    .scaled(l.picture.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QRect target(QPoint(), picture.size());
        target.moveCenter(l.picture.center());
        painter->drawPixmap(target, picture);
    }
    const bool selected = option.state & QStyle::State_Selected;
    // Text switches to the highlight text colour on a selected row so it stays readable on the
    // selection background.
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    painter->setFont(l.nameFont);
    painter->drawText(l.name, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, index.data(Qt::DisplayRole).toString());
    painter->setFont(l.detailFont);
    painter->drawText(l.detail, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, index.data(DetailRole).toString());
    painter->restore();
}

QSize ListItemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // Laid out in a zero-width rect of the row height, only for the text's left edge and the
    // shrunk fonts.
    const Layout l = layout(option, index, QRect(0, 0, 0, m_look.rowHeight));
    const int text = std::max(textWidth(l.nameFont, index.data(Qt::DisplayRole).toString()),
                              textWidth(l.detailFont, index.data(DetailRole).toString()));
    // With a picture, a 120-pixel name and a 90-pixel detail line, the width is 68 + 120 + 4 =
    // 192.
    return QSize(l.name.left() + text + kHMargin, m_look.rowHeight);
}

bool ListItemDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                 const QModelIndex &index)
{
    if (event->type() != QEvent::ToolTip || !view || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const Layout l = layout(option, index, option.rect);
    const QRect visible = view->viewport()->rect();
    QStringList cut;
    const auto check = [&](const QRect &line, const QFont &font, const QString &text) {
        // A line counts as cut when its full text width, from where it starts, passes the
        // viewport's edge on either side, including a line scrolled off the left.
        if (!text.isEmpty() && !visible.contains(QRect(line.topLeft(), QSize(textWidth(font, text), line.height()))))
            cut.append(text);
    };
    check(l.name, l.nameFont, index.data(Qt::DisplayRole).toString());
    check(l.detail, l.detailFont, index.data(DetailRole).toString());
    if (cut.isEmpty()) {
        QToolTip::hideText();
        // Returning true with no cut line hides any tip and keeps the base class from showing its
        // own.
        return true;
    }
    // Passing the item's rect makes Qt hide the tip once the mouse leaves that item.
    QToolTip::showText(event->globalPos(), cut.join(QLatin1Char('\n')), view->viewport(), option.rect);
    return true;
}
