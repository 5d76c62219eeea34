#pragma once

#include <QColor>
#include <QRectF>

#include <array>

class QPainter;

// The status panel's clock: six seven-segment digits in three pairs with a colon between two
// pairs, the unlit segments ghosted as on a real vacuum-fluorescent display.
namespace SegmentClock {

constexpr int blank = -1; // a dark cell
constexpr int dash = -2;  // the middle bar alone

// Left to right: 0 to 9, dash or blank.
using Digits = std::array<int, 6>;

// Paints the clock from 16 pixels below the top of the region, as high as the rest of the
// region allows and at most 58 pixels, so a low region shrinks the whole clock.
void draw(QPainter &painter, const QRectF &region, const Digits &digits, const QColor &colour,
          bool colonsOn);

} // namespace SegmentClock
