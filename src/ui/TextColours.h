#pragma once

#include <QColor>
#include <QString>

class QPalette;

// Colours for text that says something by its colour, taken from the palette the widget has, so
// that they stay readable in a light and a dark palette alike. Readable means a contrast of at
// least 4.5:1 with the background, the WCAG's level for normal text.
namespace TextColours {

constexpr double readableContrast = 4.5;

// The WCAG contrast ratio of two colours, from 1 (the same) to 21 (black on white).
double contrast(const QColor &a, const QColor &b);
// The colour of the hue of wanted nearest to it that is readable on background: darker on a
// light background, lighter on a dark one.
QColor readableOn(const QColor &wanted, const QColor &background);

// Red, for what will be deleted and what failed, on the palette's base (lists, fields).
QColor warningOnBase(const QPalette &palette);
// Red on the window's own background (labels), and amber for a caution there.
QColor warningOnWindow(const QPalette &palette);
QColor cautionOnWindow(const QPalette &palette);

// For the rows of a table, readable on the base and on the alternate rows alike: a failure, a
// warning, and something quieter than the text (a job that never ran, the times of a preview).
QColor failure(const QPalette &palette);
QColor warning(const QPalette &palette);
QColor muted(const QPalette &palette);

// Fitted to the window background, for labels; as a name for style sheets and markup.
QString mutedOnWindow(const QPalette &palette);
QString linkOnWindow(const QPalette &palette);

} // namespace TextColours
