/*
 * Draws dialog pictures at any square size. Each starts as a transparent square and is painted
 * antialiased, with every shape placed as a fraction of size so the look holds at every scale.
 * TickedBox is a white rounded box with a green tick, and Ok is a green disc with a white tick.
 */
#include "app/DialogPictures.h"

#include <QPainter>
#include <QPainterPath>

namespace {

const QColor kInk(0x2b, 0x3a, 0x4a);
const QColor kGreen(0x2e, 0x9d, 0x4f);

void drawTick(QPainter &p, int size, const QColor &colour)
{
    QPainterPath tick;
    // At size 100 the tick runs through (25,52), (43,70) and (77,30) with a pen about 11 pixels
    // wide.
    tick.moveTo(size * 0.25, size * 0.52);
    tick.lineTo(size * 0.43, size * 0.7);
    tick.lineTo(size * 0.77, size * 0.3);
    p.setPen(QPen(colour, size / 9.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(tick);
}

QPixmap canvas(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

} // namespace

QPixmap DialogPictures::TickedBox(int size)
{
    QPixmap pixmap = canvas(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kInk, size / 14.0));
    p.setBrush(Qt::white);
    // The box keeps a 12 percent margin on each side, and its corner radius is a tenth of size.
    p.drawRoundedRect(QRectF(size * 0.12, size * 0.12, size * 0.76, size * 0.76), size * 0.1, size * 0.1);
    drawTick(p, size, kGreen);
    return pixmap;
}

QPixmap DialogPictures::Ok(int size)
{
    QPixmap pixmap = canvas(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kGreen);
    p.drawEllipse(QRectF(size * 0.06, size * 0.06, size * 0.88, size * 0.88));
    drawTick(p, size, Qt::white);
    return pixmap;
}
