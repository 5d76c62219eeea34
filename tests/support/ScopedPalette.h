#pragma once

#include <QApplication>
#include <QColor>
#include <QPalette>

// The application's palette with the given colours for as long as it lives, as a user's light or
// dark desktop theme sets it; the palette before is back afterwards. An invalid colour keeps
// the one before.
class ScopedPalette
{
public:
    ScopedPalette(const QColor &base, const QColor &window, const QColor &text = QColor())
        : before(QApplication::palette())
    {
        QPalette palette = before;
        const auto set = [&](QPalette::ColorRole role, const QColor &colour) {
            if (colour.isValid())
                palette.setColor(role, colour);
        };
        set(QPalette::Base, base);
        set(QPalette::Window, window);
        set(QPalette::Text, text);
        set(QPalette::WindowText, text);
        QApplication::setPalette(palette);
    }
    ~ScopedPalette() { QApplication::setPalette(before); }
    ScopedPalette(const ScopedPalette &) = delete;
    ScopedPalette &operator=(const ScopedPalette &) = delete;

private:
    const QPalette before;
};
