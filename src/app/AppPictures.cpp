/*
 * Draws the main window's icons at run time into transparent pixmaps. Every shape is placed as a
 * fraction of the requested width, height or size, so one drawing scales to any size. Each public
 * method starts from blank, switches on antialiasing with prepare, and paints with the shared
 * colours. Both keypads come from drawKeypad with a different housing colour, grid and display.
 * UpdateOK returns the Connected picture.
 */
#include "app/AppPictures.h"

#include <cmath>

#include <QPainter>
#include <QPainterPath>

namespace {

// Shared colours. kInk outlines and draws most of the icons, and the others fill the status disks
// and logos.
const QColor kInk(0x2b, 0x3a, 0x4a);
const QColor kBlue(0x1f, 0x6f, 0xc5);
const QColor kGreen(0x2e, 0x9d, 0x4f);
const QColor kRed(0xc9, 0x30, 0x30);

QPixmap blank(int width, int height)
{
    QPixmap pixmap(width, height);
    // Filled transparent first, so any area the drawing leaves untouched shows the window behind
    // the icon.
    pixmap.fill(Qt::transparent);
    return pixmap;
}

void prepare(QPainter &p)
{
    p.setRenderHint(QPainter::Antialiasing);
}

// A rounded housing with a grid of keys, rows x columns, under a small display when wanted.
QPixmap drawKeypad(int width, int height, const QColor &housing, int rows, int columns, bool display)
{
    QPixmap pixmap = blank(width, height);
    QPainter p(&pixmap);
    prepare(p);
    // The housing fills the middle 70% of the width and 90% of the height. With width 100 and
    // height 200 it is the rectangle at (15, 10), 70 wide and 180 high.
    const QRectF body(width * 0.15, height * 0.05, width * 0.7, height * 0.9);
    p.setPen(QPen(kInk, 2));
    p.setBrush(housing);
    p.drawRoundedRect(body, 10, 10);
    // The first row of keys, or the display, starts 8% of the housing's height below its top; with
    // the numbers above, that is 10 + 180 × 0.08 = 24.4.
    double top = body.top() + body.height() * 0.08;
    if (display) {
        const QRectF screen(body.left() + body.width() * 0.12, top, body.width() * 0.76, body.height() * 0.14);
        p.setBrush(QColor(0xcf, 0xe8, 0xd0));
        p.drawRect(screen);
        // With a display, the keys start below it after a further 6% gap: the screen ends at 24.4
        // + 25.2 = 49.6, so the keys start at 49.6 + 10.8 = 60.4.
        top = screen.bottom() + body.height() * 0.06;
    }
    const double cellW = body.width() * 0.76 / columns;
    // The keys share the width left inside 12% side margins, and the height from top down to a 6%
    // bottom margin. In the example, three columns give 70 × 0.76 / 3 ≈ 17.7 per cell, and four
    // rows give (190 − 10.8 − 60.4) / 4 = 29.7 per cell. Each key is inset 2 pixels on every side
    // of its cell, so neighbouring keys stay apart.
    const double cellH = (body.bottom() - body.height() * 0.06 - top) / rows;
    p.setBrush(QColor(0xf4, 0xf4, 0xf4));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            p.drawRoundedRect(QRectF(body.left() + body.width() * 0.12 + c * cellW + 2, top + r * cellH + 2,
                                     cellW - 4, cellH - 4),
                              3, 3);
    return pixmap;
}

} // namespace

QPixmap AppPictures::Keypad(int width, int height)
{
    // Four rows of three keys under a display, in a light grey housing.
    return drawKeypad(width, height, QColor(0x9a, 0xa6, 0xb2), 4, 3, true);
}

QPixmap AppPictures::OtherKeypad(int width, int height)
{
    // Four rows of four keys with no display, in a dark housing, so it reads as a different make
    // of keypad.
    return drawKeypad(width, height, QColor(0x3c, 0x3c, 0x3c), 4, 4, false);
}

QPixmap AppPictures::Key(int size)
{
    QPixmap pixmap = blank(size, size);
    QPainter p(&pixmap);
    prepare(p);
    p.setPen(QPen(QColor(0xb0, 0x86, 0x1c), size / 10.0, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // The bow's ring is centred at 0.3 of the size with radius 0.18, so its right edge lies at
    // 0.48, exactly where the shaft begins.
    p.drawEllipse(QPointF(size * 0.3, size * 0.5), size * 0.18, size * 0.18);
    p.drawLine(QPointF(size * 0.48, size * 0.5), QPointF(size * 0.9, size * 0.5));
    // Two teeth hang down from the shaft, the outer one longer: at 0.78 it reaches 0.66, and at
    // 0.66 it reaches 0.62.
    p.drawLine(QPointF(size * 0.78, size * 0.5), QPointF(size * 0.78, size * 0.66));
    p.drawLine(QPointF(size * 0.66, size * 0.5), QPointF(size * 0.66, size * 0.62));
    return pixmap;
}

QPixmap AppPictures::ProgramLogo(int size)
{
    QPixmap pixmap = blank(size, size);
    QPainter p(&pixmap);
    prepare(p);
    QPainterPath house;
    // The outline runs from the roof's peak down to eaves at 0.1 and 0.9, which stick out past the
    // walls at 0.2 and 0.8, and then along the floor at 0.9.
    house.moveTo(size * 0.5, size * 0.1);
    house.lineTo(size * 0.9, size * 0.45);
    house.lineTo(size * 0.8, size * 0.45);
    house.lineTo(size * 0.8, size * 0.9);
    house.lineTo(size * 0.2, size * 0.9);
    house.lineTo(size * 0.2, size * 0.45);
    house.lineTo(size * 0.1, size * 0.45);
    house.closeSubpath();
    p.setPen(QPen(kInk, size / 40.0));
    p.setBrush(kBlue);
    p.drawPath(house);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(size * 0.5, size * 0.58), size * 0.07, size * 0.07);
    QPolygonF slot;
    // The keyhole is the white circle above plus this trapezoid, which widens downward from 0.06
    // to 0.12 of the size.
    slot << QPointF(size * 0.47, size * 0.6) << QPointF(size * 0.53, size * 0.6) << QPointF(size * 0.56, size * 0.78)
         << QPointF(size * 0.44, size * 0.78);
    p.drawPolygon(slot);
    return pixmap;
}

QPixmap AppPictures::BrandLogo(int width, int height)
{
    QPixmap pixmap = blank(width, height);
    QPainter p(&pixmap);
    prepare(p);
    // The ring's radius is 40% of the shorter side, so it fits either orientation. For 200 × 100
    // the radius is 40, the pen is 8 wide and the centre is at (100, 50).
    const double r = std::min(width, height) * 0.4;
    const QPointF centre(width / 2.0, height / 2.0);
    p.setPen(QPen(kBlue, r / 5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, r, r);
    p.setPen(QPen(kGreen, r / 5));
    // Qt measures arc angles in sixteenths of a degree. The inner arc, with radius 0.55 of the
    // ring's, starts at 30° and runs 300° counter-clockwise, leaving a 60° gap on the right.
    p.drawArc(QRectF(centre.x() - r * 0.55, centre.y() - r * 0.55, r * 1.1, r * 1.1), 30 * 16, 300 * 16);
    return pixmap;
}

QPixmap AppPictures::Connected(int size)
{
    QPixmap pixmap = blank(size, size);
    QPainter p(&pixmap);
    prepare(p);
    p.setPen(QPen(kGreen.darker(), 2));
    p.setBrush(kGreen);
    p.drawEllipse(QRectF(size * 0.1, size * 0.1, size * 0.8, size * 0.8));
    p.setPen(QPen(Qt::white, size / 8.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // A white check mark on a green disk; the round caps and joins keep its ends soft at any size.
    p.drawPolyline(QPolygonF() << QPointF(size * 0.3, size * 0.52) << QPointF(size * 0.45, size * 0.67)
                               << QPointF(size * 0.7, size * 0.36));
    return pixmap;
}

QPixmap AppPictures::Disconnected(int size)
{
    QPixmap pixmap = blank(size, size);
    QPainter p(&pixmap);
    prepare(p);
    p.setPen(QPen(kRed.darker(), 2));
    p.setBrush(kRed);
    p.drawEllipse(QRectF(size * 0.1, size * 0.1, size * 0.8, size * 0.8));
    p.setPen(QPen(Qt::white, size / 8.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(size * 0.35, size * 0.35), QPointF(size * 0.65, size * 0.65));
    p.drawLine(QPointF(size * 0.65, size * 0.35), QPointF(size * 0.35, size * 0.65));
    return pixmap;
}

QPixmap AppPictures::Wiper(int size)
{
    QPixmap pixmap = blank(size, size);
    QPainter p(&pixmap);
    prepare(p);
    p.setPen(QPen(kInk, size / 12.0, Qt::SolidLine, Qt::RoundCap));
    // The arc's rectangle runs from 0.3 to 1.3 of the size, so its centre lies at 0.8, below the
    // middle. Only the upper sweep, from 20° to 160°, is drawn, and it stays inside the pixmap.
    p.drawArc(QRectF(size * 0.1, size * 0.3, size * 0.8, size * 1.0), 20 * 16, 140 * 16);
    // The blade starts at the arc's centre (0.5, 0.8), so it pivots where a wiper arm would.
    p.drawLine(QPointF(size * 0.5, size * 0.8), QPointF(size * 0.78, size * 0.38));
    return pixmap;
}

QPixmap AppPictures::Settings(int size)
{
    QPixmap pixmap = blank(size, size);
    QPainter p(&pixmap);
    prepare(p);
    const QPointF c(size / 2.0, size / 2.0);
    p.setPen(QPen(kInk, size / 8.0, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 8; ++i) {
        // Eight spokes at 45° steps run from radius 0.28 to 0.42 of the size, and the ring of
        // radius 0.24 is drawn over their inner ends.
        const double a = i * M_PI / 4;
        p.drawLine(c + QPointF(std::cos(a), std::sin(a)) * size * 0.28, c + QPointF(std::cos(a), std::sin(a)) * size * 0.42);
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kInk, size / 10.0));
    p.drawEllipse(c, size * 0.24, size * 0.24);
    return pixmap;
}

QPixmap AppPictures::Refresh(int size)
{
    QPixmap pixmap = blank(size, size);
    QPainter p(&pixmap);
    prepare(p);
    p.setPen(QPen(kBlue, size / 10.0, Qt::SolidLine, Qt::RoundCap));
    // A 270° arc starting at 60°, with a filled triangle near its upper end as the arrowhead.
    p.drawArc(QRectF(size * 0.2, size * 0.2, size * 0.6, size * 0.6), 60 * 16, 270 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    p.drawPolygon(QPolygonF() << QPointF(size * 0.55, size * 0.1) << QPointF(size * 0.8, size * 0.25)
                              << QPointF(size * 0.55, size * 0.38));
    return pixmap;
}

QPixmap AppPictures::Print(int size)
{
    QPixmap pixmap = blank(size, size);
    QPainter p(&pixmap);
    prepare(p);
    p.setPen(QPen(kInk, 2));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(size * 0.3, size * 0.1, size * 0.4, size * 0.35));
    p.setBrush(QColor(0x9a, 0xa6, 0xb2));
    p.drawRoundedRect(QRectF(size * 0.12, size * 0.4, size * 0.76, size * 0.32), 3, 3);
    p.setBrush(Qt::white);
    // The outgoing sheet is drawn last, so it covers the lower part of the body it overlaps (0.62
    // to 0.72).
    p.drawRect(QRectF(size * 0.3, size * 0.62, size * 0.4, size * 0.28));
    return pixmap;
}

QPixmap AppPictures::Help(int size)
{
    QPixmap pixmap = blank(size, size);
    QPainter p(&pixmap);
    prepare(p);
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    p.drawEllipse(QRectF(size * 0.1, size * 0.1, size * 0.8, size * 0.8));
    p.setPen(Qt::white);
    QFont font = p.font();
    font.setBold(true);
    // The question mark's pixel size is 55% of the icon, truncated to whole pixels: a size of 32
    // gives 17.
    font.setPixelSize(int(size * 0.55));
    p.setFont(font);
    p.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, QStringLiteral("?"));
    return pixmap;
}

QPixmap AppPictures::About(int size)
{
    QPixmap pixmap = blank(size, size);
    QPainter p(&pixmap);
    prepare(p);
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    p.drawEllipse(QRectF(size * 0.1, size * 0.1, size * 0.8, size * 0.8));
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(size * 0.5, size * 0.32), size * 0.06, size * 0.06);
    // A dot over a bar, in white on a dark disk.
    p.drawRect(QRectF(size * 0.45, size * 0.44, size * 0.1, size * 0.3));
    return pixmap;
}

QPixmap AppPictures::UpdateOK(int size)
{
    // A finished update check shares the connected picture.
    return Connected(size);
}

QPixmap AppPictures::UpdateNOK(int size)
{
    QPixmap pixmap = blank(size, size);
    QPainter p(&pixmap);
    prepare(p);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xe0, 0x8a, 0x1e));
    p.drawEllipse(QRectF(size * 0.1, size * 0.1, size * 0.8, size * 0.8));
    p.setPen(QPen(Qt::white, size / 9.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(size * 0.5, size * 0.25), QPointF(size * 0.5, size * 0.7));
    // A downward arrow on an orange disk, drawn as a shaft and a chevron that meet at 0.7 of the
    // size.
    p.drawPolyline(QPolygonF() << QPointF(size * 0.32, size * 0.52) << QPointF(size * 0.5, size * 0.7)
                               << QPointF(size * 0.68, size * 0.52));
    return pixmap;
}
