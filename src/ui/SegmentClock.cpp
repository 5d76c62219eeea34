#include "ui/SegmentClock.h"

#include "ui/PanelColours.h"

#include <QPainter>
#include <QPen>
#include <QPolygonF>

#include <algorithm>
#include <utility>

namespace {

// Lit segments of the digits 0 to 9; bit 0 is the top bar, then clockwise, bit 6 the middle.
constexpr std::array<quint32, 10> digitMask{0x3F, 0x06, 0x5B, 0x4F, 0x66,
                                            0x6D, 0x7D, 0x07, 0x7F, 0x6F};
constexpr quint32 dashMask = 0x40;

QColor withAlpha(QColor colour, int alpha)
{
    colour.setAlpha(alpha);
    return colour;
}

// An elongated hexagon whose pointed ends lie on (x1, y) and (x2, y).
QPolygonF horizontalSegment(double x1, double x2, double y, double thickness)
{
    // Half the thickness is both the reach to each side of the line and the length of the pointed
    // ends: a thickness of 8 gives 4 pixels above, 4 below and tips 4 pixels long.
    const double h = thickness / 2;
    return QPolygonF(
        {{x1, y}, {x1 + h, y - h}, {x2 - h, y - h}, {x2, y}, {x2 - h, y + h}, {x1 + h, y + h}});
}

// An elongated hexagon whose pointed ends lie on (x, y1) and (x, y2).
QPolygonF verticalSegment(double x, double y1, double y2, double thickness)
{
    const double h = thickness / 2;
    return QPolygonF(
        {{x, y1}, {x + h, y1 + h}, {x + h, y2 - h}, {x, y2}, {x - h, y2 - h}, {x - h, y1 + h}});
}

quint32 segmentMask(int digit)
{
    if (digit >= 0 && digit <= 9)
        return digitMask[std::size_t(digit)];
    return digit == SegmentClock::dash ? dashMask : 0;
}

void drawDigit(QPainter &painter, const QRectF &cell, int digit, const QColor &colour)
{
    if (digit == SegmentClock::blank)
        return;
    const double t = std::max(4.0, 0.115 * cell.height());
    const double m = t / 2;
    const double left = cell.left() + m;
    const double right = cell.right() - m;
    const double top = cell.top() + m;
    const double bottom = cell.bottom() - m;
    const double middle = cell.top() + cell.height() / 2;

    const std::array<std::pair<quint32, QPolygonF>, 7> segments{{
        {0x01, horizontalSegment(left, right, top, t)},
        {0x40, horizontalSegment(left, right, middle, t)},
        {0x08, horizontalSegment(left, right, bottom, t)},
        {0x20, verticalSegment(left, top, middle, t)},
        {0x02, verticalSegment(right, top, middle, t)},
        {0x10, verticalSegment(left, middle, bottom, t)},
        {0x04, verticalSegment(right, middle, bottom, t)},
    }};
    const quint32 mask = segmentMask(digit);
    const QPen glow(withAlpha(colour, 50), 6.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);

    for (const auto &[bit, polygon] : segments) {
        if (mask & bit) {
            painter.setPen(glow);
            painter.setBrush(Qt::NoBrush);
            painter.drawPolygon(polygon);
            painter.setPen(Qt::NoPen);
            painter.setBrush(colour);
        } else {
            painter.setPen(Qt::NoPen);
            painter.setBrush(PanelColours::ghost);
        }
        painter.drawPolygon(polygon);
    }
}

void drawColon(QPainter &painter, const QRectF &cell, const QColor &colour, bool on)
{
    const double d = std::max(4.0, 0.1 * cell.height());
    const double r = d / 2;
    const double centre = cell.left() + cell.width() / 2;
    painter.setPen(Qt::NoPen);
    for (const double fraction : {0.32, 0.68}) {
        const QRectF dot(centre - r, cell.top() + fraction * cell.height() - r, d, d);
        if (on) {
            painter.setBrush(withAlpha(colour, 60));
            painter.drawEllipse(dot.adjusted(-2, -2, 2, 2));
            painter.setBrush(colour);
        } else {
            painter.setBrush(PanelColours::ghost);
        }
        painter.drawEllipse(dot);
    }
}

} // namespace

namespace SegmentClock {

void draw(QPainter &painter, const QRectF &region, const Digits &digits, const QColor &colour,
          bool colonsOn)
{
    // The 18 pixels are the 16 above the digits and 2 below, so a region 84 high has room for the
    // full 58. Height alone sets the scale; at 58 the clock is about 254 pixels wide.
    const double digitHeight = std::min(58.0, region.height() - 18);
    const double digitWidth = 0.56 * digitHeight;
    const double top = region.top() + 16;
    const double step = digitWidth + 5;
    const auto digitCell = [&](double x) { return QRectF(x, top, digitWidth, digitHeight); };
    const auto colonCell = [&](double x) { return QRectF(x, top, 12, digitHeight); };

    double x = region.left();
    for (int pair = 0; pair < 3; ++pair) {
        drawDigit(painter, digitCell(x), digits[std::size_t(pair) * 2], colour);
        drawDigit(painter, digitCell(x + step), digits[std::size_t(pair) * 2 + 1], colour);
        x += 2 * step;
        // The last pair has no colon after it.
        if (pair == 2)
            break;
        drawColon(painter, colonCell(x), colour, colonsOn);
        // The colon cell is 12 wide and the other 5 pixels repeat the gap between digits.
        x += 17;
    }
}

} // namespace SegmentClock
