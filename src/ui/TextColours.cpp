#include "ui/TextColours.h"

#include <QPalette>

#include <algorithm>
#include <cmath>

namespace {
const QColor warningRed{0xc0, 0x30, 0x20};
const QColor cautionAmber{0xb0, 0x70, 0x10};
const QColor quietGrey{0x80, 0x80, 0x80};
const QColor linkBlue{0x00, 0x70, 0xc4};

double channel(double value)
{
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

double luminance(const QColor &colour)
{
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
           0.0722 * channel(colour.blueF());
}
} // namespace

namespace TextColours {

namespace {
// Table rows alternate between the base and its alternate, and the text must read on both.
QColor onRows(const QColor &hue, const QPalette &palette)
{
    const QColor onBase = readableOn(hue, palette.color(QPalette::Base));
    return readableOn(onBase, palette.color(QPalette::AlternateBase));
}
} // namespace

double contrast(const QColor &a, const QColor &b)
{
    const double first = luminance(a);
    const double second = luminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

QColor readableOn(const QColor &wanted, const QColor &background)
{
    // Against a mid grey either way may be the shorter; the one that leads away from the
    // background's own luminance always ends at black or white, both readable there.
    const bool darken = luminance(background) > 0.18;
    QColor colour = wanted.toHsl();
    const float hue = colour.hslHueF();
    const float saturation = colour.hslSaturationF();
    float lightness = colour.lightnessF();
    while (contrast(colour, background) < readableContrast) {
        lightness = darken ? std::max(0.0f, lightness - 0.01f) : std::min(1.0f, lightness + 0.01f);
        colour = QColor::fromHslF(hue, saturation, lightness);
        if (lightness == 0.0f || lightness == 1.0f)
            break;
    }
    return colour.toRgb();
}

QColor warningOnBase(const QPalette &palette)
{
    return readableOn(warningRed, palette.color(QPalette::Base));
}

QColor warningOnWindow(const QPalette &palette)
{
    return readableOn(warningRed, palette.color(QPalette::Window));
}

QColor cautionOnWindow(const QPalette &palette)
{
    return readableOn(cautionAmber, palette.color(QPalette::Window));
}

QColor failure(const QPalette &palette)
{
    return onRows(warningRed, palette);
}

QColor warning(const QPalette &palette)
{
    return onRows(cautionAmber, palette);
}

QColor muted(const QPalette &palette)
{
    return onRows(quietGrey, palette);
}

QString mutedOnWindow(const QPalette &palette)
{
    return readableOn(quietGrey, palette.color(QPalette::Window)).name();
}

QString linkOnWindow(const QPalette &palette)
{
    return readableOn(linkBlue, palette.color(QPalette::Window)).name();
}

} // namespace TextColours
