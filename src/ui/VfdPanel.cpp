#include "ui/VfdPanel.h"

#include "model/DisplayText.h"
#include "model/SyncJob.h"
#include "ui/PanelColours.h"
#include "ui/SegmentClock.h"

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

constexpr qint64 maxShownSeconds = 359999; // 99:59:59

constexpr int meterCells = 26;
constexpr double meterBarOffset = 26.0;
constexpr double meterLabelWidth = 22.0;
constexpr int timelineSlots = 48;
constexpr double timelineTrackOffset = 46.0;
constexpr int maxActivityMarks = 400;

// How far a label may narrow, then shrink, when the panel's family is missing and the
// substitute is wider; beyond these it would no longer be legible.
constexpr int narrowestStretch = 75;
constexpr double smallestPointSize = 4.0;
// Free space kept between two texts that share a row.
constexpr double textGap = 12.0;

const QString dot = QStringLiteral(" \u00b7 ");

QColor withAlpha(QColor colour, int alpha)
{
    colour.setAlpha(alpha);
    return colour;
}

// The half-hour slot of the local day a time falls in.
int slotOf(const QTime &time)
{
    const int slot = time.hour() * 2 + (time.minute() >= 30 ? 1 : 0);
    return std::clamp(slot, 0, timelineSlots - 1);
}

double textWidth(const QPainter &painter, const QString &text)
{
    // Measuring against the paint device makes the width agree with what is drawn there.
    return QFontMetricsF(painter.font(), painter.device()).horizontalAdvance(text);
}

QString elided(const QPainter &painter, const QString &text, double width)
{
    const QFontMetricsF metrics(painter.font(), painter.device());
    // Callers subtract other texts from the room they have, so the width can come out negative; it
    // then counts as 0.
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
    for (int stretch = 95; !fits() && stretch >= narrowestStretch; stretch -= 5)
        font.setStretch(stretch);
    while (!fits() && font.pointSizeF() > smallestPointSize)
        font.setPointSizeF(font.pointSizeF() - 0.25);
    return font;
}

// Draws a fixed label in its box, in the painter's font fitted to the box.
void drawLabel(QPainter &painter, const QRectF &box, int flags, const QString &text)
{
    const QFont wanted = painter.font();
    painter.setFont(fittedFont(wanted, painter.device(), box.width(), {text}));
    painter.drawText(box, flags, text);
    // The wanted font is put back, so callers that measure or draw next are not affected by the
    // fitting.
    painter.setFont(wanted);
}

// A label centred under a position on a scale; at the ends of the scale it is kept inside the
// region and aligned to its edge instead.
void drawScaleLabel(QPainter &painter, const QRectF &region, double centre, double width,
                    double top, double height, const QString &text)
{
    QRectF box(centre - width / 2, top, width, height);
    int horizontal = Qt::AlignHCenter;
    // A label 28 wide centred on the right edge would reach 14 pixels outside. The box is moved
    // back by that much, and the text is aligned to the edge so it still points at its mark.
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
    blinkTimer->setObjectName(QStringLiteral("blinkTimer"));
    blinkTimer->setInterval(500);
    connect(blinkTimer, &QTimer::timeout, this, [this] {
        blinkOn = !blinkOn;
        update();
    });
    blinkTimer->start();

    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(tr("Status"));
    stateChanged();
}

// A screen reader cannot read the painting: what it shows is also told as text.
void VfdPanel::stateChanged()
{
    setAccessibleDescription(stateText());
    update();
}

QString VfdPanel::stateText() const
{
    static const char *const modes[] = {"OFF", "MANUAL", "AUTO"};
    QStringList parts;
    parts << tr("Mode: %1").arg(QLatin1String(modes[qBound(0, int(shown.mode), 2)]));
    parts << tr("Connection: %1").arg(linkText().toLower());
    if (!shown.jobName.isEmpty())
        parts << tr("Job: %1").arg(shown.jobName);
    if (shown.running && !shown.currentFile.isEmpty())
        parts << tr("Current file: %1").arg(printableText(shown.currentFile));
    if (shown.running && !shown.runTotals.isEmpty())
        parts << tr("Run: %1").arg(shown.runTotals.toLower());
    if (shown.nextRun.isValid() && shown.mode != Off)
        parts << tr("Next run: %1").arg(shown.nextRun.toString(QStringLiteral("ddd HH:mm")));
    parts << (shown.lastRun.isValid()
                  ? tr("Last run: %1, %2")
                        .arg(shown.lastRun.toString(QStringLiteral("HH:mm")), shown.lastSummary)
                  : tr("Last run: never"));
    return parts.join(QStringLiteral(". ")) + QLatin1Char('.');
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
    shown.mode = value;
    stateChanged();
}

void VfdPanel::setHost(const QString &value)
{
    shown.host = value;
    update();
}

void VfdPanel::setProtocol(const QString &label)
{
    shown.protocol = label;
    update();
}

void VfdPanel::setJobName(const QString &name)
{
    shown.jobName = name.toUpper();
    stateChanged();
}

void VfdPanel::setCurrentFile(const QString &file)
{
    shown.currentFile = file;
    stateChanged();
}

void VfdPanel::setRate(double bytesPerSecond)
{
    // In bytes per second; 0 or less shows dashes and an unlit meter.
    shown.rate = bytesPerSecond;
    update();
}

void VfdPanel::setNextRun(const QDateTime &when)
{
    shown.nextRun = when;
    stateChanged();
}

void VfdPanel::setLink(Link value, const QString &detail)
{
    shown.link = value;
    shown.linkDetail = detail;
    stateChanged();
}

void VfdPanel::setSyncModeLabel(const QString &label)
{
    shown.syncLabel = label.toUpper();
    update();
}

void VfdPanel::setLastRun(const QDateTime &when, const QString &summary)
{
    shown.lastRun = when;
    shown.lastSummary = summary.toUpper();
    stateChanged();
}

void VfdPanel::setFileProgress(double fraction)
{
    // From 0 to 1 for the part done; a negative value means that nothing is known and leaves every
    // cell unlit.
    shown.fileProgress = fraction;
    update();
}

void VfdPanel::setRunProgress(const RunProgress &progress)
{
    QStringList parts = runProgressParts(progress);
    // The rate stands above the meters already.
    if (progress.rate > 0)
        parts.removeAt(2);
    shown.runTotals = parts.join(dot).toUpper();
    stateChanged();
}

void VfdPanel::setRunning(bool on)
{
    if (on) {
        // A second start report during the same run must not restart the elapsed time.
        if (!shown.running) {
            shown.runStarted = now();
            shown.running = true;
        }
        stateChanged();
        return;
    }
    shown.running = false;
    shown.rate = 0.0;
    shown.fileProgress = -1.0;
    shown.currentFile.clear();
    shown.runTotals.clear();
    stateChanged();
}

void VfdPanel::clearActivity()
{
    shown.activity.clear();
    update();
}

void VfdPanel::addActivityMark(const QDateTime &when)
{
    shown.activity.append(when);
    while (shown.activity.size() > maxActivityMarks)
        shown.activity.removeFirst();
    update();
}

qint64 VfdPanel::secondsToNextRun() const
{
    // -1 means no run is planned, while 0 means it is due or overdue. Unlike the countdown in
    // drawDigits(), this does not look at the mode.
    if (!shown.nextRun.isValid())
        return -1;
    return std::max<qint64>(0, now().secsTo(shown.nextRun));
}

QColor VfdPanel::linkColour() const
{
    switch (shown.link) {
    case Connecting:
        return PanelColours::amber;
    case Connected:
    case Transferring:
        return PanelColours::cyan;
    case Error:
        return PanelColours::red;
    default:
        return PanelColours::cyanDim;
    }
}

QString VfdPanel::linkText() const
{
    switch (shown.link) {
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
    // Setting an invalid time therefore brings the system clock back.
    return fixedNow.isValid() ? fixedNow : QDateTime::currentDateTime();
}

QFont VfdPanel::labelFont(int pointSize, bool bold) const
{
    QFont font(QStringLiteral("Segoe UI"));
    font.setPointSize(pointSize);
    font.setWeight(bold ? QFont::DemiBold : QFont::Normal);
    font.setItalic(false);
    // The hint steers the substitute towards a sans serif font where the family is absent. The
    // spacing set below is part of the measured text width, so fitting and eliding take it into
    // account.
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
    painter.setBrush(PanelColours::bezel);
    painter.drawRoundedRect(bezel, 4, 4);

    const QRectF glass = bezel.adjusted(6, 6, -6, -6);
    painter.setPen(QPen(PanelColours::edge, 1.0, Qt::SolidLine));
    painter.setBrush(PanelColours::displayBg);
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
    if (shown.running && shown.runStarted.isValid())
        value = std::max<qint64>(0, shown.runStarted.secsTo(current)); // a clock set back shows 0
    else if (shown.nextRun.isValid() && shown.mode != Off)
        value = std::max<qint64>(0, current.secsTo(shown.nextRun));

    const QRectF captionRow(region.left(), region.top(), region.width(), 12);
    const QString caption =
        shown.running ? QStringLiteral("ELAPSED") : QStringLiteral("NEXT SYNC IN");
    painter.setFont(labelFont(7, true));
    painter.setPen(PanelColours::cyanDim);
    drawLabel(painter, captionRow, Qt::AlignLeft | Qt::AlignVCenter, caption);
    if (!shown.jobName.isEmpty()) {
        // The name never runs into the caption it shares the row with.
        const double room = std::min(std::floor(0.62 * region.width()),
                                     region.width() - textWidth(painter, caption) - textGap);
        painter.setPen(shown.link == Error ? PanelColours::red : PanelColours::cyanMid);
        painter.drawText(captionRow, Qt::AlignRight | Qt::AlignVCenter,
                         elided(painter, shown.jobName, room));
    }

    SegmentClock::Digits digits;
    digits.fill(SegmentClock::dash);
    if (value >= 0) {
        value = std::min(value, maxShownSeconds);
        const int hours = int(value / 3600);
        const int minutes = int(value % 3600 / 60);
        const int seconds = int(value % 60);
        digits = {hours / 10, hours % 10, minutes / 10, minutes % 10, seconds / 10, seconds % 10};
    }
    // A leading zero hour leaves its cell dark, as a real clock display does.
    if (digits[0] == 0)
        digits[0] = SegmentClock::blank;

    const QColor colour = shown.link == Error ? PanelColours::red : PanelColours::cyan;
    const bool colonsOn = shown.running ? blinkOn : true;
    SegmentClock::draw(painter, region, digits, colour, colonsOn);
}

void VfdPanel::drawMeters(QPainter &painter, const QRectF &region)
{
    const double x = region.left();
    const double y = region.top();
    const double w = region.width();

    painter.setFont(labelFont(7, true));
    painter.setPen(PanelColours::cyanDim);
    drawLabel(painter, QRectF(x, y, 0.6 * w, 12), Qt::AlignLeft | Qt::AlignVCenter,
              QStringLiteral("TRANSFER"));

    const QString rateText =
        shown.rate > 0 ? transferRateText(shown.rate).toUpper() : QStringLiteral("---");
    painter.setPen(shown.rate > 0 ? PanelColours::cyanMid : PanelColours::cyanDim);
    drawLabel(painter, QRectF(x + 0.4 * w, y, 0.6 * w, 12), Qt::AlignRight | Qt::AlignVCenter,
              rateText);

    // The two labels stand one above the other, so they share the size the wider one needs.
    const QString fileLabel = QStringLiteral("FILE");
    const QString rateLabel = QStringLiteral("RATE");
    const QFont meterLabels =
        fittedFont(labelFont(6, true), painter.device(), meterLabelWidth, {fileLabel, rateLabel});
    drawMeterRow(painter, QRectF(x, y + 16, w, 15), fileLabel, meterLabels, shown.fileProgress,
                 false);

    // Logarithmic in KiB a second: 10 KIB/S fills a quarter, 10000 KIB/S the whole bar.
    double rateValue = -1.0;
    if (shown.rate > 0) {
        const double kilobytes = shown.rate / 1024;
        rateValue = kilobytes <= 1 ? 0.02 : std::clamp(0.25 * std::log10(kilobytes), 0.02, 1.0);
    }
    drawMeterRow(painter, QRectF(x, y + 34, w, 15), rateLabel, meterLabels, rateValue, true);

    painter.setFont(labelFont(6, false));
    painter.setPen(PanelColours::cyanDim);
    const std::array<std::pair<double, QString>, 5> scale{{{0.0, QStringLiteral("0")},
                                                           {0.25, QStringLiteral("25")},
                                                           {0.5, QStringLiteral("50")},
                                                           {0.75, QStringLiteral("75")},
                                                           {1.0, QStringLiteral("100%")}}};
    for (const auto &[fraction, text] : scale) {
        const double centre = x + meterBarOffset + fraction * (w - meterBarOffset);
        drawScaleLabel(painter, region, centre, 28, y + 52, 11, text);
    }
}

void VfdPanel::drawMeterRow(QPainter &painter, const QRectF &row, const QString &label,
                            const QFont &font, double value, bool zoned) const
{
    painter.setFont(font);
    painter.setPen(PanelColours::cyanDim);
    drawLabel(painter, QRectF(row.left(), row.top(), meterLabelWidth, row.height()),
              Qt::AlignLeft | Qt::AlignVCenter, label);

    const double step = (row.width() - meterBarOffset) / meterCells;
    const double gap = std::max(1.0, 0.16 * step);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < meterCells; ++i) {
        const double f = double(i + 1) / meterCells;
        QColor colour = PanelColours::cyanMid;
        if (zoned && f > 0.86)
            colour = PanelColours::red;
        else if (zoned && f > 0.66)
            colour = PanelColours::amber;
        const bool lit = value >= 0 && f <= value + 0.000001;
        painter.setBrush(lit ? colour : withAlpha(colour, 38));
        painter.drawRoundedRect(
            QRectF(row.left() + meterBarOffset + i * step, row.top(), step - gap, row.height()), 1,
            1);
    }
}

void VfdPanel::drawPills(QPainter &painter, const QRectF &region)
{
    QRectF row = region;
    drawPill(painter, &row, QStringLiteral("AUTO"), shown.mode == Auto, PanelColours::cyan, false);
    drawPill(painter, &row, QStringLiteral("MANUAL"), shown.mode == Manual, PanelColours::cyan,
             false);
    drawPill(painter, &row, QStringLiteral("OFF"), shown.mode == Off, PanelColours::cyanMid, false);
    drawPill(painter, &row, QStringLiteral("ERR"), shown.link == Error, PanelColours::red, false);
    row.setLeft(row.left() + 6);
    drawPill(painter, &row, shown.syncLabel, true, PanelColours::cyan, true);

    QStringList status{linkText()};
    if (!shown.host.isEmpty()) {
        if (!shown.protocol.isEmpty())
            status.prepend(shown.protocol.toUpper());
        status.append(shown.host.toUpper());
    }
    painter.setFont(labelFont(7, true));
    painter.setPen(linkColour());
    // Right-aligned in the whole row, but cut short rather than written over the pills.
    painter.drawText(region, Qt::AlignRight | Qt::AlignVCenter,
                     elided(painter, status.join(dot), row.width() - 6));
}

void VfdPanel::drawPill(QPainter &painter, QRectF *row, const QString &text, bool lit,
                        const QColor &colour, bool filled) const
{
    painter.setFont(labelFont(7, true));
    const QRectF pill(row->left(), row->top(), textWidth(painter, text) + 18, row->height());

    if (filled && lit) {
        painter.setPen(QPen(colour, 1.0));
        painter.setBrush(PanelColours::pillBg);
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
    painter.setPen(PanelColours::cyanDim);
    drawLabel(painter, QRectF(x, y, 42, 16), Qt::AlignLeft | Qt::AlignVCenter,
              QStringLiteral("TODAY"));

    const double trackLeft = x + timelineTrackOffset;
    const double trackWidth = region.width() - timelineTrackOffset;
    const double step = trackWidth / timelineSlots;
    const double gap = std::max(1.0, 0.14 * step);

    const QDateTime current = now();
    const QDate today = current.date();
    std::array<bool, timelineSlots> active{};
    for (const QDateTime &mark : shown.activity) {
        const QDateTime local = mark.toLocalTime();
        if (local.date() == today)
            active[std::size_t(slotOf(local.time()))] = true;
    }
    int nextSlot = -1;
    if (shown.nextRun.isValid() && shown.nextRun.toLocalTime().date() == today)
        nextSlot = slotOf(shown.nextRun.toLocalTime().time());
    const int currentSlot = slotOf(current.time());

    for (int i = 0; i < timelineSlots; ++i) {
        const QRectF cell(trackLeft + i * step, y + 1, step - gap, 15);
        painter.setPen(Qt::NoPen);
        if (i == nextSlot) {
            painter.setBrush(PanelColours::cyan);
            painter.drawRoundedRect(cell, 1, 1);
            painter.setPen(QPen(PanelColours::cyan, 1.0));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(cell.adjusted(-1.5, -1.5, 1.5, 1.5), 2, 2);
            continue;
        }
        if (active[std::size_t(i)])
            painter.setBrush(PanelColours::cyanMid);
        else if (i > currentSlot)
            painter.setBrush(withAlpha(PanelColours::cyanDim, 40));
        else
            painter.setBrush(withAlpha(PanelColours::cyanMid, 70));
        painter.drawRoundedRect(cell, 1, 1);
    }

    painter.setFont(labelFont(6, false));
    painter.setPen(PanelColours::cyanDim);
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
    QString left = QStringLiteral("LAST") + dot + QStringLiteral("NEVER");
    if (shown.running && !shown.currentFile.isEmpty()) {
        QString name = printableText(shown.currentFile.toUpper());
        if (name.size() > 44)
            name = name.left(41) + QStringLiteral("...");
        left = QStringLiteral("XFER ") + name;
    } else if (shown.lastRun.isValid()) {
        left = QStringLiteral("LAST ") + shown.lastRun.toString(QStringLiteral("HH:mm:ss")) + dot +
               shown.lastSummary;
    }

    QString right = printableText(shown.linkDetail.toUpper()).left(46);
    // While a run goes on, how far it has come says more than when the next one starts.
    if (shown.running && !shown.runTotals.isEmpty())
        right = shown.runTotals;
    else if (shown.nextRun.isValid() && shown.mode != Off)
        right = (QStringLiteral("NEXT ") + shown.nextRun.toString(QStringLiteral("ddd HH:mm")))
                    .toUpper();

    painter.setFont(labelFont(7, true));
    right = elided(painter, right, region.width());
    // The right text is short and says what comes next; the left one gives way to it.
    const double rightWidth = right.isEmpty() ? 0.0 : textWidth(painter, right) + textGap;

    painter.setPen(PanelColours::amber);
    painter.drawText(region, Qt::AlignLeft | Qt::AlignVCenter,
                     elided(painter, left, region.width() - rightWidth));
    painter.setPen(shown.link == Error ? PanelColours::red : PanelColours::amber);
    painter.drawText(region, Qt::AlignRight | Qt::AlignVCenter, right);
}
