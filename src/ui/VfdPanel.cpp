#include "ui/VfdPanel.h"

#include "model/SyncJob.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPolygonF>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace {

// Lit segments of the digits 0 to 9; bit 0 is the top bar, then clockwise, bit 6 the middle.
constexpr std::array<quint32, 10> kDigitMask{0x3F, 0x06, 0x5B, 0x4F, 0x66,
                                             0x6D, 0x7D, 0x07, 0x7F, 0x6F};
constexpr int kNothing = -1;
constexpr int kDash = -2;
constexpr quint32 kDashMask = 0x40;
constexpr qint64 kMaxShownSeconds = 359999; // 99:59:59

constexpr int kMeterCells = 26;
constexpr double kMeterBarOffset = 26.0;
constexpr double kMeterLabelWidth = 22.0;
constexpr int kTimelineSlots = 48;
constexpr double kTimelineTrackOffset = 46.0;
constexpr int kMaxActivityMarks = 400;

// How far a label may narrow, then shrink, when the panel's family is missing and the
// substitute is wider; beyond these it would no longer be legible.
constexpr int kNarrowestStretch = 75;
constexpr double kSmallestPointSize = 4.0;
// Free space kept between two texts that share a row.
constexpr double kTextGap = 12.0;

const QString kDot = QStringLiteral(" \u00b7 ");

QColor withAlpha(QColor colour, int alpha)
{
    colour.setAlpha(alpha);
    return colour;
}

// An elongated hexagon whose pointed ends lie on (x1, y) and (x2, y).
QPolygonF horizontalSegment(double x1, double x2, double y, double thickness)
{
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
        return kDigitMask[std::size_t(digit)];
    return digit == kDash ? kDashMask : 0;
}

// The half-hour slot of the local day a time falls in.
int slotOf(const QTime &time)
{
    const int slot = time.hour() * 2 + (time.minute() >= 30 ? 1 : 0);
    return std::clamp(slot, 0, kTimelineSlots - 1);
}

double textWidth(const QPainter &painter, const QString &text)
{
    return QFontMetricsF(painter.font(), painter.device()).horizontalAdvance(text);
}

QString elided(const QPainter &painter, const QString &text, double width)
{
    const QFontMetricsF metrics(painter.font(), painter.device());
    return metrics.elidedText(text, Qt::ElideRight, std::max(0.0, width));
}

// The panel's family is not on every desktop and a wider substitute would spill out of the
// narrow label boxes, so the font first narrows, then shrinks, until every text fits the width.
QFont fittedFont(const QFont &wanted, QPaintDevice *device, double width, const QStringList &texts)
{
    QFont font = wanted;
    const auto fits = [&] {
        const QFontMetricsF metrics(font, device);
        return std::all_of(texts.begin(), texts.end(), [&](const QString &text) {
            return metrics.horizontalAdvance(text) <= width;
        });
    };
    for (int stretch = 95; !fits() && stretch >= kNarrowestStretch; stretch -= 5)
        font.setStretch(stretch);
    while (!fits() && font.pointSizeF() > kSmallestPointSize)
        font.setPointSizeF(font.pointSizeF() - 0.25);
    return font;
}

// Draws a fixed label in its box, in the painter's font fitted to the box.
void drawLabel(QPainter &painter, const QRectF &box, int flags, const QString &text)
{
    const QFont wanted = painter.font();
    painter.setFont(fittedFont(wanted, painter.device(), box.width(), {text}));
    painter.drawText(box, flags, text);
    painter.setFont(wanted);
}

// A label centred under a position on a scale; at the ends of the scale it is kept inside the
// region and aligned to its edge instead.
void drawScaleLabel(QPainter &painter, const QRectF &region, double centre, double width,
                    double top, double height, const QString &text)
{
    QRectF box(centre - width / 2, top, width, height);
    int horizontal = Qt::AlignHCenter;
    if (box.right() > region.right()) {
        box.moveRight(region.right());
        horizontal = Qt::AlignRight;
    } else if (box.left() < region.left()) {
        box.moveLeft(region.left());
        horizontal = Qt::AlignLeft;
    }
    drawLabel(painter, box, horizontal | Qt::AlignTop, text);
}

} // namespace

VfdPanel::VfdPanel(QWidget *parent) : QWidget(parent)
{
    // Every pixel of the panel is painted on every repaint.
    setAutoFillBackground(false);
    setAttribute(Qt::WA_OpaquePaintEvent, false);

    blinkTimer = new QTimer(this);
    blinkTimer->setInterval(500);
    connect(blinkTimer, &QTimer::timeout, this, [this] {
        blinkOn = !blinkOn;
        update();
    });
    blinkTimer->start();

    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize VfdPanel::sizeHint() const
{
    return {740, 204};
}

QSize VfdPanel::minimumSizeHint() const
{
    return {620, 204};
}

void VfdPanel::setMode(Mode value)
{
    mode = value;
    update();
}

void VfdPanel::setHost(const QString &value)
{
    host = value;
    update();
}

void VfdPanel::setJobName(const QString &name)
{
    jobName = name.toUpper();
    update();
}

void VfdPanel::setCurrentFile(const QString &file)
{
    currentFile = file;
    update();
}

void VfdPanel::setRate(double bytesPerSecond)
{
    rate = bytesPerSecond;
    update();
}

void VfdPanel::setNextRun(const QDateTime &when)
{
    nextRun = when;
    update();
}

void VfdPanel::setLink(Link value, const QString &detail)
{
    link = value;
    linkDetail = detail;
    update();
}

void VfdPanel::setSyncModeLabel(const QString &label)
{
    syncLabel = label.toUpper();
    update();
}

void VfdPanel::setLastRun(const QDateTime &when, const QString &summary)
{
    lastRun = when;
    lastSummary = summary.toUpper();
    update();
}

void VfdPanel::setFileProgress(double fraction)
{
    fileProgress = fraction;
    update();
}

void VfdPanel::setRunning(bool on)
{
    if (on) {
        // A second start report during the same run must not restart the elapsed time.
        if (!running) {
            runStarted = now();
            running = true;
        }
        update();
        return;
    }
    running = false;
    rate = 0.0;
    fileProgress = -1.0;
    currentFile.clear();
    update();
}

void VfdPanel::clearActivity()
{
    activity.clear();
    update();
}

void VfdPanel::addActivityMark(const QDateTime &when)
{
    activity.append(when);
    while (activity.size() > kMaxActivityMarks)
        activity.removeFirst();
    update();
}

qint64 VfdPanel::secondsToNextRun() const
{
    if (!nextRun.isValid())
        return -1;
    return std::max<qint64>(0, now().secsTo(nextRun));
}

QColor VfdPanel::linkColour() const
{
    switch (link) {
    case Connecting:
        return kAmber;
    case Connected:
    case Transferring:
        return kCyan;
    case Error:
        return kRed;
    default:
        return kCyanDim;
    }
}

QString VfdPanel::linkText() const
{
    switch (link) {
    case Connecting:
        return QStringLiteral("CONNECTING");
    case Connected:
        return QStringLiteral("CONNECTED");
    case Transferring:
        return QStringLiteral("TRANSFERRING");
    case Error:
        return QStringLiteral("ERROR");
    default:
        return QStringLiteral("OFFLINE");
    }
}

void VfdPanel::setFixedNow(const QDateTime &value)
{
    fixedNow = value;
    update();
}

QDateTime VfdPanel::now() const
{
    return fixedNow.isValid() ? fixedNow : QDateTime::currentDateTime();
}

QFont VfdPanel::labelFont(int pointSize, bool bold) const
{
    QFont font(QStringLiteral("Segoe UI"));
    font.setPointSize(pointSize);
    font.setWeight(bold ? QFont::DemiBold : QFont::Normal);
    font.setItalic(false);
    font.setStyleHint(QFont::SansSerif);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    return font;
}

void VfdPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    const double h = height();

    const QRectF bezel(0.5, 0.5, w - 1, h - 1);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kBezel);
    painter.drawRoundedRect(bezel, 4, 4);

    const QRectF glass = bezel.adjusted(6, 6, -6, -6);
    painter.setPen(QPen(kEdge, 1.0, Qt::SolidLine));
    painter.setBrush(kDisplayBg);
    painter.drawRoundedRect(glass, 3, 3);

    const double left = glass.left() + 12;
    const double top = glass.top() + 8;
    const double contentWidth = glass.width() - 24;
    const double digitsWidth = std::min(320.0, 0.44 * contentWidth);

    drawDigits(painter, QRectF(left, top, digitsWidth - 8, 84));
    drawMeters(painter, QRectF(left + digitsWidth + 8, top, contentWidth - digitsWidth - 8, 84));
    drawPills(painter, QRectF(left, top + 86, contentWidth, 24));
    drawTimeline(painter, QRectF(left, top + 114, contentWidth, 32));
    drawFooter(painter, QRectF(left, top + 148, contentWidth, 16));
}

void VfdPanel::drawDigits(QPainter &painter, const QRectF &region)
{
    const QDateTime current = now();
    qint64 value = -1;
    if (running && runStarted.isValid())
        value = std::max<qint64>(0, runStarted.secsTo(current)); // a clock set back shows 0
    else if (nextRun.isValid() && mode != Off)
        value = std::max<qint64>(0, current.secsTo(nextRun));

    const QRectF captionRow(region.left(), region.top(), region.width(), 12);
    const QString caption = running ? QStringLiteral("ELAPSED") : QStringLiteral("NEXT SYNC IN");
    painter.setFont(labelFont(7, true));
    painter.setPen(kCyanDim);
    drawLabel(painter, captionRow, Qt::AlignLeft | Qt::AlignVCenter, caption);
    if (!jobName.isEmpty()) {
        // The name never runs into the caption it shares the row with.
        const double room = std::min(std::floor(0.62 * region.width()),
                                     region.width() - textWidth(painter, caption) - kTextGap);
        painter.setPen(link == Error ? kRed : kCyanMid);
        painter.drawText(captionRow, Qt::AlignRight | Qt::AlignVCenter,
                         elided(painter, jobName, room));
    }

    const double digitHeight = std::min(58.0, region.height() - 18);
    const double digitWidth = 0.56 * digitHeight;
    const double top = region.top() + 16;

    std::array<int, 6> digits;
    digits.fill(kDash);
    if (value >= 0) {
        value = std::min(value, kMaxShownSeconds);
        const int hours = int(value / 3600);
        const int minutes = int(value % 3600 / 60);
        const int seconds = int(value % 60);
        digits = {hours / 10, hours % 10, minutes / 10, minutes % 10, seconds / 10, seconds % 10};
    }
    // A leading zero hour leaves its cell dark, as a real clock display does.
    if (digits[0] == 0)
        digits[0] = kNothing;

    const QColor colour = link == Error ? kRed : kCyan;
    const bool colonsOn = running ? blinkOn : true;
    const double step = digitWidth + 5;
    const auto digitCell = [&](double x) { return QRectF(x, top, digitWidth, digitHeight); };
    const auto colonCell = [&](double x) { return QRectF(x, top, 12, digitHeight); };

    double x = region.left();
    for (int pair = 0; pair < 3; ++pair) {
        drawSegmentDigit(painter, digitCell(x), digits[std::size_t(pair) * 2], colour);
        drawSegmentDigit(painter, digitCell(x + step), digits[std::size_t(pair) * 2 + 1], colour);
        x += 2 * step;
        if (pair == 2)
            break;
        drawColon(painter, colonCell(x), colour, colonsOn);
        x += 17;
    }
}

void VfdPanel::drawSegmentDigit(QPainter &painter, const QRectF &cell, int digit,
                                const QColor &colour) const
{
    if (digit == kNothing)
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
            painter.setBrush(kGhost);
        }
        painter.drawPolygon(polygon);
    }
}

void VfdPanel::drawColon(QPainter &painter, const QRectF &cell, const QColor &colour, bool on) const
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
            painter.setBrush(kGhost);
        }
        painter.drawEllipse(dot);
    }
}

void VfdPanel::drawMeters(QPainter &painter, const QRectF &region)
{
    const double x = region.left();
    const double y = region.top();
    const double w = region.width();

    painter.setFont(labelFont(7, true));
    painter.setPen(kCyanDim);
    drawLabel(painter, QRectF(x, y, 0.6 * w, 12), Qt::AlignLeft | Qt::AlignVCenter,
              QStringLiteral("TRANSFER"));

    QString rateText = QStringLiteral("---");
    if (rate >= 1048576)
        rateText = QStringLiteral("%1 MB/S").arg(rate / 1048576, 0, 'f', 1);
    else if (rate > 0)
        rateText = QStringLiteral("%1 KB/S").arg(rate / 1024, 0, 'f', 0);
    painter.setPen(rate > 0 ? kCyanMid : kCyanDim);
    drawLabel(painter, QRectF(x + 0.4 * w, y, 0.6 * w, 12), Qt::AlignRight | Qt::AlignVCenter,
              rateText);

    // The two labels stand one above the other, so they share the size the wider one needs.
    const QString fileLabel = QStringLiteral("FILE");
    const QString rateLabel = QStringLiteral("RATE");
    const QFont meterLabels =
        fittedFont(labelFont(6, true), painter.device(), kMeterLabelWidth, {fileLabel, rateLabel});
    drawMeterRow(painter, QRectF(x, y + 16, w, 15), fileLabel, meterLabels, fileProgress, false);

    // Logarithmic in kilobytes per second: 10 KB/S fills a quarter, 10000 KB/S the whole bar.
    double rateValue = -1.0;
    if (rate > 0) {
        const double kilobytes = rate / 1024;
        rateValue = kilobytes <= 1 ? 0.02 : std::clamp(0.25 * std::log10(kilobytes), 0.02, 1.0);
    }
    drawMeterRow(painter, QRectF(x, y + 34, w, 15), rateLabel, meterLabels, rateValue, true);

    painter.setFont(labelFont(6, false));
    painter.setPen(kCyanDim);
    const std::array<std::pair<double, QString>, 5> scale{{{0.0, QStringLiteral("0")},
                                                           {0.25, QStringLiteral("25")},
                                                           {0.5, QStringLiteral("50")},
                                                           {0.75, QStringLiteral("75")},
                                                           {1.0, QStringLiteral("100%")}}};
    for (const auto &[fraction, text] : scale) {
        const double centre = x + kMeterBarOffset + fraction * (w - kMeterBarOffset);
        drawScaleLabel(painter, region, centre, 28, y + 52, 11, text);
    }
}

void VfdPanel::drawMeterRow(QPainter &painter, const QRectF &row, const QString &label,
                            const QFont &font, double value, bool zoned) const
{
    painter.setFont(font);
    painter.setPen(kCyanDim);
    drawLabel(painter, QRectF(row.left(), row.top(), kMeterLabelWidth, row.height()),
              Qt::AlignLeft | Qt::AlignVCenter, label);

    const double step = (row.width() - kMeterBarOffset) / kMeterCells;
    const double gap = std::max(1.0, 0.16 * step);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < kMeterCells; ++i) {
        const double f = double(i + 1) / kMeterCells;
        QColor colour = kCyanMid;
        if (zoned && f > 0.86)
            colour = kRed;
        else if (zoned && f > 0.66)
            colour = kAmber;
        const bool lit = value >= 0 && f <= value + 0.000001;
        painter.setBrush(lit ? colour : withAlpha(colour, 38));
        painter.drawRoundedRect(
            QRectF(row.left() + kMeterBarOffset + i * step, row.top(), step - gap, row.height()), 1,
            1);
    }
}

void VfdPanel::drawPills(QPainter &painter, const QRectF &region)
{
    QRectF row = region;
    drawPill(painter, &row, QStringLiteral("AUTO"), mode == Auto, kCyan, false);
    drawPill(painter, &row, QStringLiteral("MANUAL"), mode == Manual, kCyan, false);
    drawPill(painter, &row, QStringLiteral("OFF"), mode == Off, kCyanMid, false);
    drawPill(painter, &row, QStringLiteral("ERR"), link == Error, kRed, false);
    row.setLeft(row.left() + 6);
    drawPill(painter, &row, syncLabel, true, kCyan, true);

    const QString status = host.isEmpty()
                               ? linkText()
                               : QStringLiteral("FTP") + kDot + linkText() + kDot + host.toUpper();
    painter.setFont(labelFont(7, true));
    painter.setPen(linkColour());
    // Right-aligned in the whole row, but cut short rather than written over the pills.
    painter.drawText(region, Qt::AlignRight | Qt::AlignVCenter,
                     elided(painter, status, row.width() - 6));
}

void VfdPanel::drawPill(QPainter &painter, QRectF *row, const QString &text, bool lit,
                        const QColor &colour, bool filled) const
{
    painter.setFont(labelFont(7, true));
    const QRectF pill(row->left(), row->top(), textWidth(painter, text) + 18, row->height());

    if (filled && lit) {
        painter.setPen(QPen(colour, 1.0));
        painter.setBrush(kPillBg);
    } else {
        painter.setPen(QPen(lit ? colour : withAlpha(colour, 60), 1.0));
        painter.setBrush(Qt::NoBrush);
    }
    painter.drawRoundedRect(pill.adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);

    painter.setPen(lit ? colour : withAlpha(colour, 70));
    painter.drawText(pill, Qt::AlignCenter, text);

    const double advance = pill.right() + 6 - row->left();
    row->setLeft(row->left() + advance);
}

void VfdPanel::drawTimeline(QPainter &painter, const QRectF &region)
{
    const double x = region.left();
    const double y = region.top();

    painter.setFont(labelFont(7, true));
    painter.setPen(kCyanDim);
    drawLabel(painter, QRectF(x, y, 42, 16), Qt::AlignLeft | Qt::AlignVCenter,
              QStringLiteral("TODAY"));

    const double trackLeft = x + kTimelineTrackOffset;
    const double trackWidth = region.width() - kTimelineTrackOffset;
    const double step = trackWidth / kTimelineSlots;
    const double gap = std::max(1.0, 0.14 * step);

    const QDateTime current = now();
    const QDate today = current.date();
    std::array<bool, kTimelineSlots> active{};
    for (const QDateTime &mark : activity) {
        const QDateTime local = mark.toLocalTime();
        if (local.date() == today)
            active[std::size_t(slotOf(local.time()))] = true;
    }
    int nextSlot = -1;
    if (nextRun.isValid() && nextRun.toLocalTime().date() == today)
        nextSlot = slotOf(nextRun.toLocalTime().time());
    const int currentSlot = slotOf(current.time());

    for (int i = 0; i < kTimelineSlots; ++i) {
        const QRectF cell(trackLeft + i * step, y + 1, step - gap, 15);
        painter.setPen(Qt::NoPen);
        if (i == nextSlot) {
            painter.setBrush(kCyan);
            painter.drawRoundedRect(cell, 1, 1);
            painter.setPen(QPen(kCyan, 1.0));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(cell.adjusted(-1.5, -1.5, 1.5, 1.5), 2, 2);
            continue;
        }
        if (active[std::size_t(i)])
            painter.setBrush(kCyanMid);
        else if (i > currentSlot)
            painter.setBrush(withAlpha(kCyanDim, 40));
        else
            painter.setBrush(withAlpha(kCyanMid, 70));
        painter.drawRoundedRect(cell, 1, 1);
    }

    painter.setFont(labelFont(6, false));
    painter.setPen(kCyanDim);
    for (const int hour : {0, 6, 12, 18, 24}) {
        const double centre = trackLeft + hour / 24.0 * trackWidth;
        drawScaleLabel(painter, region, centre, 24, y + 17, 12,
                       QStringLiteral("%1").arg(hour % 24, 2, 10, QLatin1Char('0')));
    }
}

void VfdPanel::drawFooter(QPainter &painter, const QRectF &region)
{
    // The file name and the link detail come from the server: a control character in either
    // must not reach the screen, and a line feed would break the footer into two lines. They are
    // made printable after the change of case, so the escapes keep theirs.
    QString left = QStringLiteral("LAST") + kDot + QStringLiteral("NEVER");
    if (running && !currentFile.isEmpty()) {
        QString name = printableText(currentFile.toUpper());
        if (name.size() > 44)
            name = name.left(41) + QStringLiteral("...");
        left = QStringLiteral("XFER ") + name;
    } else if (lastRun.isValid()) {
        left = QStringLiteral("LAST ") + lastRun.toString(QStringLiteral("HH:mm:ss")) + kDot +
               lastSummary;
    }

    QString right = printableText(linkDetail.toUpper()).left(46);
    if (nextRun.isValid() && mode != Off)
        right = (QStringLiteral("NEXT ") + nextRun.toString(QStringLiteral("ddd HH:mm"))).toUpper();

    painter.setFont(labelFont(7, true));
    right = elided(painter, right, region.width());
    // The right text is short and says what comes next; the left one gives way to it.
    const double rightWidth = right.isEmpty() ? 0.0 : textWidth(painter, right) + kTextGap;

    painter.setPen(kAmber);
    painter.drawText(region, Qt::AlignLeft | Qt::AlignVCenter,
                     elided(painter, left, region.width() - rightWidth));
    painter.setPen(link == Error ? kRed : kAmber);
    painter.drawText(region, Qt::AlignRight | Qt::AlignVCenter, right);
}
