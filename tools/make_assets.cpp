// Draws the program's two images in its display style: cyan glow on near-black glass.
// Run: make_assets OUTPUT_DIR   (writes Quorvane.png and logo.png; the output is committed)
//      make_assets --icons THEME_DIR NAME SIZE...
//                               (writes THEME_DIR/SIZExSIZE/apps/NAME.png for the icon theme;
//                                the build runs this, so the installed icons follow the drawing)
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace {
const QColor glass(6, 9, 11);
const QColor cyan(86, 240, 226);
const QColor cyanDim(46, 143, 134);

// A ring with a tail: the "Q" of the mark, drawn as strokes so it scales cleanly.
void drawMark(QPainter &p, const QRectF &box)
{
    const double w = box.width();
    for (int pass = 0; pass < 2; ++pass) {
        QColor c = pass == 0 ? QColor(86, 240, 226, 60) : cyan;
        QPen pen(c, pass == 0 ? w * 0.16 : w * 0.085, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        QRectF ring = box.adjusted(w * 0.18, w * 0.18, -w * 0.18, -w * 0.18);
        p.drawArc(ring, 0, 360 * 16);
        p.drawLine(QPointF(box.left() + w * 0.58, box.top() + w * 0.58),
                   QPointF(box.right() - w * 0.12, box.bottom() - w * 0.12));
    }
    // Two arrows pointing down: a folder filling from the server.
    p.setPen(QPen(cyanDim, w * 0.04, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const double cx = box.center().x(), cy = box.center().y();
    for (int i = 0; i < 2; ++i) {
        const double y = cy - w * 0.12 + i * w * 0.12;
        QPainterPath chevron;
        chevron.moveTo(cx - w * 0.1, y);
        chevron.lineTo(cx, y + w * 0.08);
        chevron.lineTo(cx + w * 0.1, y);
        p.drawPath(chevron);
    }
}

void drawGlass(QPainter &p, const QRectF &r, double radius)
{
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, QColor(14, 22, 24));
    g.setColorAt(1, glass);
    p.setPen(QPen(QColor(20, 32, 31), 2));
    p.setBrush(g);
    p.drawRoundedRect(r, radius, radius);
}

// The icon is laid out on a 512-pixel grid; each size is drawn from the shapes, so a small icon
// gets clean antialiased edges rather than a shrunken bitmap.
QImage icon(int size = 512)
{
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 512.0, size / 512.0);
    drawGlass(p, QRectF(8, 8, 496, 496), 96);
    drawMark(p, QRectF(56, 56, 400, 400));
    return img;
}

QImage logo()
{
    QImage img(820, 160, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    drawGlass(p, QRectF(2, 2, 816, 156), 24);
    drawMark(p, QRectF(20, 10, 140, 140));
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(84);
    f.setWeight(QFont::DemiBold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 6);
    p.setFont(f);
    const QRectF text(180, 0, 620, 160);
    p.setPen(QColor(86, 240, 226, 70));
    for (int dx = -2; dx <= 2; dx += 4)
        p.drawText(text.translated(dx, 0), Qt::AlignVCenter | Qt::AlignLeft,
                   QStringLiteral("QUORVANE"));
    p.setPen(cyan);
    p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("QUORVANE"));
    return img;
}

// Writes the icon at every size into an icon theme's folder layout; false on the first failure.
bool writeThemeIcons(const QString &themeDir, const QString &name, const QStringList &sizes)
{
    for (const QString &text : sizes) {
        const int size = text.toInt();
        const QString dir = themeDir + QStringLiteral("/%1x%1/apps").arg(size);
        if (size <= 0 || !QDir().mkpath(dir) ||
            !icon(size).save(dir + QLatin1Char('/') + name + QStringLiteral(".png")))
            return false;
    }
    return true;
}
} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = QGuiApplication::arguments();
    if (args.size() > 3 && args.at(1) == QLatin1String("--icons"))
        return writeThemeIcons(args.at(2), args.at(3), args.mid(4)) ? 0 : 1;
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    const bool ok = icon().save(dir + QStringLiteral("/Quorvane.png")) &&
                    logo().save(dir + QStringLiteral("/logo.png"));
    return ok ? 0 : 1;
}
