/*
 * Checks VfdPanel by what it paints and by the state it reports. Shapes are tested by rendering
 * the panel into an image and sampling pixels at places the helpers here work out for themselves;
 * texts are tested by rendering it into TextRecorder, which keeps each text with its box, colour
 * and font. The panel's clock is pinned with setFixedNow, so countdowns, elapsed times and
 * timeline slots come out the same on each run. The data rows carry functions that bring a new
 * panel into the wanted state, and the test then renders it and compares. A change to the panel's
 * layout or colours has to be followed in the geometry helpers.
 */
#include "TestEnv.h"
#include "ui/PanelColours.h"
#include "ui/SegmentClock.h"
#include "ui/VfdPanel.h"

#include <QPaintEngine>
#include <QScreen>
#include <QTimer>
#include <QtTest>

#include <functional>

using Setup = std::function<void(VfdPanel &)>;
using Query = std::function<QVariant(const VfdPanel &)>;
// addColumn and QFETCH carry their values as metatypes, so both function types have to be declared
// before a test table can hold them.
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(Query)

namespace {

// The expectations hang on this moment: 08:00 falls in half-hour slot 16 of the timeline, ten
// minutes later reads "FRI 08:10", and the 21st used in texts_data is a Monday.
const QDateTime now(QDate(2026, 12, 18), QTime(8, 0, 0)); // a Friday morning
// These sizes repeat the panel's size hints, which defaults() compares with 740, 620 and 204.
constexpr int preferredWidth = 740;
constexpr int minimumWidth = 620;
constexpr int panelHeight = 204;

// The five regions the panel divides its glass into.
struct Regions
{
    // Digits and meters share the top row; pills, timeline and footer lie below it over the full
    // width.
    QRectF digits, meters, pills, timeline, footer;

    QList<QRectF> all() const { return {digits, meters, pills, timeline, footer}; }
};

Regions regionsFor(double width)
{
    const double left = 18.5;
    const double top = 14.5;
    const double contentWidth = width - 37;
    // The digits take 44 % of the content, at most 320 pixels. For a width of 740 the content is
    // 703 and the share 309.32; taking 8 pixels off on each side of the split gives digits 301.32
    // wide and meters starting at 18.5 + 309.32 + 8 = 335.82.
    const double digitsWidth = std::min(320.0, 0.44 * contentWidth);
    return {QRectF(left, top, digitsWidth - 8, 84),
            QRectF(left + digitsWidth + 8, top, contentWidth - digitsWidth - 8, 84),
            QRectF(left, top + 86, contentWidth, 24), QRectF(left, top + 114, contentWidth, 32),
            QRectF(left, top + 148, contentWidth, 16)};
}

// Gives the opaque colour that appears when a translucent one is painted on the glass, since the
// image holds only the blended result. With alpha 70, about 0.27, a channel of 200 over 0 becomes
// 55.
QColor over(const QColor &colour, const QColor &base = PanelColours::displayBg)
{
    const double a = colour.alphaF();
    return QColor::fromRgbF(float(base.redF() + (colour.redF() - base.redF()) * a),
                            float(base.greenF() + (colour.greenF() - base.greenF()) * a),
                            float(base.blueF() + (colour.blueF() - base.blueF()) * a));
}

QColor withAlpha(QColor colour, int alpha)
{
    colour.setAlpha(alpha);
    return colour;
}

// The tolerance absorbs the rounding of blending and antialiasing. Alpha is not compared.
bool sameColour(QRgb pixel, const QColor &expected, int tolerance = 2)
{
    return std::abs(qRed(pixel) - expected.red()) <= tolerance &&
           std::abs(qGreen(pixel) - expected.green()) <= tolerance &&
           std::abs(qBlue(pixel) - expected.blue()) <= tolerance;
}

QString describe(QRgb pixel)
{
    return QColor(pixel).name();
}

QPoint pixelAt(const QPointF &point)
{
    // Pixel n covers the range from n to n + 1, so rounding down finds the pixel a point lies in:
    // 18.5 is in pixel 18, where rounding to nearest could give 19.
    return {int(std::floor(point.x())), int(std::floor(point.y()))};
}

QImage render(VfdPanel &panel, int width = preferredWidth)
{
    panel.resize(width, panelHeight);
    QImage image(width, panelHeight, QImage::Format_ARGB32);
    // The fill is a colour the expectations do not use, so a spot the panel leaves unpainted
    // cannot pass for bare glass.
    image.fill(Qt::magenta);
    panel.render(&image);
    return image;
}

// A text the panel painted: its characters, the box its advance and line height cover, its pen
// and its font.
struct DrawnText
{
    QString text;
    QRectF box;
    QColor colour;
    QFont font;
};

// A paint device that keeps only the texts painted on it, with where they went, so the tests can
// measure them against the regions; everything else is dropped.
class TextRecorder : public QPaintDevice
{
public:
    // The engine keeps a pointer to this object's list, so the texts have to be copied out before
    // the recorder goes, as paintedTexts does.
    explicit TextRecorder(QSize size) : size(size), engine(&texts) {}

    QPaintEngine *paintEngine() const override { return &engine; }

    QList<DrawnText> texts;

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        // Fonts are given in points, so the recorder reports the screen's resolution; with another
        // value the texts would be measured at a different size.
        const int dpi = qRound(QGuiApplication::primaryScreen()->logicalDotsPerInchY());
        switch (metric) {
        case PdmWidth:
            return size.width();
        case PdmHeight:
            return size.height();
        case PdmWidthMM:
            // Keeps the size in millimetres consistent with the resolution: 740 pixels at 96 dpi
            // are 196 mm.
            return qRound(size.width() * 25.4 / dpi);
        case PdmHeightMM:
            return qRound(size.height() * 25.4 / dpi);
        case PdmNumColors:
            return std::numeric_limits<int>::max();
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return dpi;
        // A ratio of 1 keeps the recorded boxes in the same logical pixels as regionsFor.
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(QPaintDevice::devicePixelRatioFScale());
        }
        return 0;
    }

private:
    class Engine : public QPaintEngine
    {
    public:
        // Claiming all features keeps QPainter from emulating missing ones, which could turn a
        // text into a path or an image before it reaches drawTextItem.
        explicit Engine(QList<DrawnText> *texts) : QPaintEngine(AllFeatures), texts(texts) {}
        // QPainter refuses to paint on a device whose engine does not begin successfully.
        bool begin(QPaintDevice *) override { return true; }
        bool end() override { return true; }
        Type type() const override { return User; }
        void updateState(const QPaintEngineState &state) override
        {
            // Only the parts flagged as dirty are taken over. The pen and transform are remembered
            // because a text item brings neither its colour nor its offset on the device.
            if (state.state() & DirtyPen)
                pen = state.pen();
            if (state.state() & DirtyTransform)
                transform = state.transform();
        }
        void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
        // The base class passes lines, rectangles and ellipses on as paths or polygons, so these
        // two empty overrides swallow the shapes as well.
        void drawPath(const QPainterPath &) override {}
        void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
        void drawTextItem(const QPointF &position, const QTextItem &item) override
        {
            // The position is the left end of the baseline in the painter's own coordinates, so it
            // is mapped to the device first. The box then reaches from the ascent above it to the
            // descent below: baseline 30, ascent 8 and descent 2 give a box from 22 to 32. The
            // width is not scaled, so this holds for painters that are only shifted.
            const QPointF at = transform.map(position);
            texts->append({item.text(),
                           QRectF(at.x(), at.y() - item.ascent(), item.width(),
                                  item.ascent() + item.descent()),
                           pen.color(), item.font()});
        }

    private:
        QList<DrawnText> *texts;
        QPen pen;
        QTransform transform;
    };

    QSize size;
    // Mutable because paintEngine() is const but has to hand out an engine that can be changed.
    mutable Engine engine;
};

QList<DrawnText> paintedTexts(VfdPanel &panel, int width = preferredWidth)
{
    panel.resize(width, panelHeight);
    TextRecorder recorder(panel.size());
    panel.render(&recorder);
    return recorder.texts;
}

const DrawnText *findText(const QList<DrawnText> &texts, const QString &text)
{
    // Returns the first exact match as a pointer into the caller's list, so that list has to
    // outlive it; null means the text was not painted.
    for (const DrawnText &drawn : texts) {
        if (drawn.text == text)
            return &drawn;
    }
    return nullptr;
}

// Joins what was painted into one line for failure messages, so a missing text can be compared
// with what appeared instead.
QString listed(const QList<DrawnText> &texts)
{
    QStringList names;
    for (const DrawnText &drawn : texts)
        names << drawn.text;
    return names.join(QStringLiteral(" | "));
}

// Centre points of the seven segments of a digit cell, in segment-bit order (a to g).
QList<QPointF> segmentCentres(const QRectF &cell)
{
    // The centre lines of the segments run this far inside the cell. A cell 58 high gives 6.67 /
    // 2, about 3.3; one 32 high falls under the minimum of 4 and gives 2.
    const double m = std::max(4.0, 0.115 * cell.height()) / 2;
    const double left = cell.left() + m;
    const double right = cell.right() - m;
    const double top = cell.top() + m;
    const double bottom = cell.bottom() - m;
    const double middle = cell.center().y();
    const double centre = cell.center().x();
    // The upright segments are sampled halfway between two bars, clear of the corners where
    // neighbouring segments meet.
    return {{centre, top},    {right, (top + middle) / 2},   {right, (middle + bottom) / 2},
            {centre, bottom}, {left, (middle + bottom) / 2}, {left, (top + middle) / 2},
            {centre, middle}};
}

// The six digit cells and two colon cells of the clock, left to right.
struct ClockCells
{
    QList<QRectF> digits;
    QList<QRectF> colons;
};

ClockCells clockCells(const QRectF &region)
{
    // The clock keeps 18 pixels of the region free and is at most 58 high: a region of 84 gives
    // 58, one of 50 gives 32.
    const double height = std::min(58.0, region.height() - 18);
    const double width = 0.56 * height;
    const double top = region.top() + 16;
    const double step = width + 5;
    ClockCells cells;
    double x = region.left();
    for (int pair = 0; pair < 3; ++pair) {
        cells.digits << QRectF(x, top, width, height) << QRectF(x + step, top, width, height);
        // Two steps already include the gap after the second digit, so the colon cell starts right
        // here. Its 12 pixels and another gap of 5 make up the 17 added below.
        x += 2 * step;
        if (pair < 2) {
            cells.colons << QRectF(x, top, 12, height);
            x += 17;
        }
    }
    return cells;
}

// Bit s of an entry belongs to point s of segmentCentres, so the two orders can only change
// together.
constexpr std::array<int, 10> digitSegments{0x3F, 0x06, 0x5B, 0x4F, 0x66,
                                            0x6D, 0x7D, 0x07, 0x7F, 0x6F};

int litSegments(int digit)
{
    // The dash lights only bit 6, the last point in segmentCentres, which is the middle bar. Other
    // values outside 0 to 9 light nothing.
    if (digit == -2)
        return 0x40;
    return digit >= 0 && digit <= 9 ? digitSegments[std::size_t(digit)] : 0;
}

// Checks every segment and colon dot of the clock drawn in a digits region: lit ones in the
// colour, unlit ones ghosted, empty cells bare glass. Returns what was wrong, or nothing.
QString clockFault(const QImage &image, const QRectF &region, const QList<int> &shown,
                   const QColor &colour, bool colonsOn)
{
    const ClockCells cells = clockCells(region);
    const QColor ghost = over(PanelColours::ghost);
    // The list of shown values has to hold six entries, one for each digit cell.
    for (int d = 0; d < 6; ++d) {
        const QList<QPointF> centres = segmentCentres(cells.digits[d]);
        for (int s = 0; s < 7; ++s) {
            // An empty cell is tested first: it shows bare glass without ghost segments, unlike a
            // digit's unlit segments, although litSegments gives 0 for it too.
            const QColor expected = shown[d] == -1                     ? PanelColours::displayBg
                                    : (litSegments(shown[d]) >> s) & 1 ? colour
                                                                       : ghost;
            const QRgb pixel = image.pixel(pixelAt(centres[s]));
            if (!sameColour(pixel, expected))
                return QStringLiteral("digit %1 segment %2 is %3, expected %4")
                    .arg(d)
                    .arg(s)
                    .arg(describe(pixel), expected.name());
        }
    }
    for (const QRectF &cell : cells.colons) {
        // Each colon has two dots, at 32 % and 68 % of the cell's height; in a cell 58 high that
        // is about 18.6 and 39.4 below its top.
        for (const double fraction : {0.32, 0.68}) {
            const QPointF centre(cell.center().x(), cell.top() + fraction * cell.height());
            const QRgb pixel = image.pixel(pixelAt(centre));
            if (!sameColour(pixel, colonsOn ? colour : ghost))
                return QStringLiteral("colon dot is %1").arg(describe(pixel));
        }
    }
    return {};
}

QRectF meterCell(const QRectF &row, int i)
{
    // The first 26 pixels of a row hold its label, and the rest is split into 26 cells. At the
    // preferred width the row is 385.68 wide, so a step is 13.83 and a cell, less the gap of 2.21,
    // is 11.62.
    const double step = (row.width() - 26) / 26;
    const double gap = std::max(1.0, 0.16 * step);
    return QRectF(row.left() + 26 + i * step, row.top(), step - gap, row.height());
}

QColor zoneColour(int i, bool zoned)
{
    // Measures the cell's far end as a share of the bar. Cell 17 reaches 18/26 = 0.69 and is the
    // first amber one, cell 22 reaches 23/26 = 0.88 and is the first red one. Red is tested first
    // because its cells also pass the amber limit.
    const double f = double(i + 1) / 26;
    if (zoned && f > 0.86)
        return PanelColours::red;
    if (zoned && f > 0.66)
        return PanelColours::amber;
    return PanelColours::cyanMid;
}

QRectF timelineCell(const QRectF &region, int slot)
{
    // 46 pixels go to the row's label and the rest to 48 half-hour slots. At the preferred width a
    // step is 657 / 48 = 13.69 pixels.
    const double step = (region.width() - 46) / 48;
    const double gap = std::max(1.0, 0.14 * step);
    return QRectF(region.left() + 46 + slot * step, region.top() + 1, step - gap, 15);
}

// Waits for the panel's blink timer to turn its phase from the lit one it starts in to the
// dark one.
void waitForBlink(VfdPanel &panel)
{
    QSignalSpy blink(panel.findChild<QTimer *>(QStringLiteral("blinkTimer")), &QTimer::timeout);
    // The wait ends with the timer's first tick, and no events are processed between it and the
    // rendering that follows, so the phase cannot turn back in between. If the timer stays silent,
    // the failure is recorded but the calling test goes on.
    QVERIFY(blink.wait(5000));
}

void runFor(VfdPanel &panel, qint64 seconds)
{
    // The panel takes the run's start from its clock, so the clock is set back first, the run
    // started, and the clock then returned. For 75 seconds the run starts at 07:58:45 and 1:15 has
    // elapsed at 08:00. Setting the clock only once would leave the elapsed time at zero.
    panel.setFixedNow(now.addSecs(-seconds));
    panel.setRunning(true);
    panel.setFixedNow(now);
}

// What a panel in the middle of a long download with long texts everywhere shows.
void busyWithLongTexts(VfdPanel &panel)
{
    panel.setMode(VfdPanel::Manual);
    panel.setJobName(QStringLiteral("Nightly recordings from the studio archive, all rooms"));
    panel.setHost(QStringLiteral("ftp.recordings.studio-archive.example.org"));
    panel.setLink(VfdPanel::Transferring,
                  QStringLiteral("Downloading a very long file name from a deep folder"));
    panel.setSyncModeLabel(QStringLiteral("new + changed"));
    // The run is started before the file, progress and rate are set, in the order a real transfer
    // reports them.
    runFor(panel, 4000);
    panel.setCurrentFile(QStringLiteral("Wednesday_Session_Room_B_Master_Take_Final_Mix_v12.wav"));
    panel.setFileProgress(0.4);
    panel.setRate(1500000);
    panel.setNextRun(now.addSecs(600));
}

} // namespace

class VfdPanelTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void defaults();
    void stateRules_data();
    void stateRules();
    void blinkTimerTogglesPhase();
    void regions_data();
    void regions();
    void digits_data();
    void digits();
    void lowRegionShrinksDigits();
    void meters_data();
    void meters();
    void timeline_data();
    void timeline();
    void texts_data();
    void texts();
    void jobNameInCaption_data();
    void jobNameInCaption();
    void textsStayInRegions_data();
    void textsStayInRegions();
    void meterLabelsShareOneSize_data();
    void meterLabelsShareOneSize();
    void screenshots();
};

void VfdPanelTest::defaults()
{
    VfdPanel panel;
    const VfdPanel::State &state = panel.state();
    QCOMPARE(state.mode, VfdPanel::Off);
    QCOMPARE(state.link, VfdPanel::Offline);
    QCOMPARE(state.syncLabel, QStringLiteral("NEW + CHANGED"));
    QVERIFY(state.activity.isEmpty());
    // -1 stands for no file in progress, as opposed to 0 for a file that has only begun.
    QCOMPARE(state.fileProgress, -1.0);
    QCOMPARE(state.rate, 0.0);
    QVERIFY(!state.running);
    QVERIFY(!state.nextRun.isValid() && !state.lastRun.isValid() && !state.runStarted.isValid());

    QCOMPARE(panel.sizeHint(), QSize(740, 204));
    QCOMPARE(panel.minimumSizeHint(), QSize(620, 204));
    QCOMPARE(panel.sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    QCOMPARE(panel.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    // The panel makes no promise to cover its whole rectangle, so Qt paints what lies behind it
    // first.
    QVERIFY(!panel.autoFillBackground());
    QVERIFY(!panel.testAttribute(Qt::WA_OpaquePaintEvent));
    const QTimer *blinkTimer = panel.findChild<QTimer *>(QStringLiteral("blinkTimer"));
    QVERIFY(blinkTimer);
    QCOMPARE(blinkTimer->parent(), &panel);
    // The phase turns every half second, so a full blink takes one second.
    QCOMPARE(blinkTimer->interval(), 500);
    QVERIFY(blinkTimer->isActive());

    // The captions are drawn in the bold 7-point label font, the scale under the rate meter in
    // the plain 6-point one.
    panel.setFixedNow(now);
    const QList<DrawnText> texts = paintedTexts(panel);
    const DrawnText *caption = findText(texts, QStringLiteral("NEXT SYNC IN"));
    const DrawnText *scale = findText(texts, QStringLiteral("25"));
    // findText returns null for a missing text, so both pointers are checked before use and the
    // message lists what was painted.
    QVERIFY2(caption && scale, qPrintable(listed(texts)));
    const QFont bold = caption->font;
    // family() returns the family asked for, not the one the desktop substitutes, so this holds
    // where the font is not installed.
    QCOMPARE(bold.family(), QStringLiteral("Segoe UI"));
    QCOMPARE(bold.pointSize(), 7);
    QCOMPARE(bold.weight(), QFont::DemiBold);
    QCOMPARE(bold.styleHint(), QFont::SansSerif);
    QCOMPARE(bold.letterSpacingType(), QFont::AbsoluteSpacing);
    QVERIFY(qAbs(bold.letterSpacing() - 1.2) < 0.02); // kept in 1/64 pixel
    QCOMPARE(scale->font.weight(), QFont::Normal);
}

void VfdPanelTest::stateRules_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<Query>("query");
    QTest::addColumn<QVariant>("expected");

    QTest::addRow("job name upper-cased")
        << Setup([](VfdPanel &p) { p.setJobName(QStringLiteral("Nightly Backup")); })
        << Query([](const VfdPanel &p) { return QVariant(p.state().jobName); })
        << QVariant(QStringLiteral("NIGHTLY BACKUP"));
    QTest::addRow("sync label upper-cased")
        << Setup([](VfdPanel &p) { p.setSyncModeLabel(QStringLiteral("New only")); })
        << Query([](const VfdPanel &p) { return QVariant(p.state().syncLabel); })
        << QVariant(QStringLiteral("NEW ONLY"));
    // Putting several values into one QVariantList lets a single row check them together.
    QTest::addRow("summary upper-cased, time kept") << Setup([](VfdPanel &p) {
        p.setLastRun(now, QStringLiteral("3 files, 1.2 MB"));
    }) << Query([](const VfdPanel &p) {
        return QVariant(QVariantList{p.state().lastRun, p.state().lastSummary});
    }) << QVariant(QVariantList{now, QStringLiteral("3 FILES, 1.2 MB")});
    QTest::addRow("host kept as given")
        << Setup([](VfdPanel &p) { p.setHost(QStringLiteral("Ftp.Example.org")); })
        << Query([](const VfdPanel &p) { return QVariant(p.state().host); })
        << QVariant(QStringLiteral("Ftp.Example.org"));
    QTest::addRow("link keeps its detail") << Setup([](VfdPanel &p) {
        p.setLink(VfdPanel::Error, QStringLiteral("530 Login"));
    }) << Query([](const VfdPanel &p) {
        return QVariant(QVariantList{p.state().link, p.state().linkDetail});
    }) << QVariant(QVariantList{int(VfdPanel::Error), QStringLiteral("530 Login")});
    // The second call comes 30 seconds later on the panel's clock. Only the change from stopped to
    // running sets the start time, so repeated calls do not restart the elapsed display.
    QTest::addRow("second start keeps the first start time") << Setup([](VfdPanel &p) {
        p.setFixedNow(now);
        p.setRunning(true);
        p.setFixedNow(now.addSecs(30));
        p.setRunning(true);
    }) << Query([](const VfdPanel &p) {
        return QVariant(QVariantList{p.state().running, p.state().runStarted});
    }) << QVariant(QVariantList{true, now});
    // Rate, progress and file name return to their idle values when the run stops, while the start
    // time stays.
    QTest::addRow("stop clears the transfer data, keeps the start") << Setup([](VfdPanel &p) {
        p.setFixedNow(now);
        p.setRunning(true);
        p.setRate(5000);
        p.setFileProgress(0.5);
        p.setCurrentFile(QStringLiteral("a.wav"));
        p.setRunning(false);
    }) << Query([](const VfdPanel &p) {
        return QVariant(QVariantList{p.state().running, p.state().rate, p.state().fileProgress,
                                     p.state().currentFile, p.state().runStarted});
    }) << QVariant(QVariantList{false, 0.0, -1.0, QString(), now});
    // Marks 0 to 400 are added and the list is capped at 400, so the oldest is dropped and the
    // list begins at mark 1.
    QTest::addRow("401st mark pushes out the first") << Setup([](VfdPanel &p) {
        for (int i = 0; i < 401; ++i)
            p.addActivityMark(now.addSecs(i));
    }) << Query([](const VfdPanel &p) {
        return QVariant(QVariantList{int(p.state().activity.size()), p.state().activity.first(),
                                     p.state().activity.last()});
    }) << QVariant(QVariantList{400, now.addSecs(1), now.addSecs(400)});
    QTest::addRow("clear empties the marks") << Setup([](VfdPanel &p) {
        p.addActivityMark(now);
        p.clearActivity();
    }) << Query([](const VfdPanel &p) { return QVariant(int(p.state().activity.size())); })
                                             << QVariant(0);
    // -1 means that no run is planned. The next row shows that a planned time already past gives 0
    // instead, so callers can tell the two apart.
    QTest::addRow("no next run") << Setup([](VfdPanel &p) {
        p.setNextRun(QDateTime());
    }) << Query([](const VfdPanel &p) { return QVariant(p.secondsToNextRun()); })
                                 << QVariant(qint64(-1));
    QTest::addRow("next run passed")
        << Setup([](VfdPanel &p) { p.setNextRun(now.addSecs(-90)); })
        << Query([](const VfdPanel &p) { return QVariant(p.secondsToNextRun()); })
        << QVariant(qint64(0));
    QTest::addRow("next run ahead")
        << Setup([](VfdPanel &p) { p.setNextRun(now.addSecs(3723)); })
        << Query([](const VfdPanel &p) { return QVariant(p.secondsToNextRun()); })
        << QVariant(qint64(3723));

    // The last entry, 7, has no named link state behind it in this table and has to fall back to
    // the look of OFFLINE.
    const QList<std::tuple<int, QString, QColor>> links{
        {VfdPanel::Offline, QStringLiteral("OFFLINE"), PanelColours::cyanDim},
        {VfdPanel::Connecting, QStringLiteral("CONNECTING"), PanelColours::amber},
        {VfdPanel::Connected, QStringLiteral("CONNECTED"), PanelColours::cyan},
        {VfdPanel::Transferring, QStringLiteral("TRANSFERRING"), PanelColours::cyan},
        {VfdPanel::Error, QStringLiteral("ERROR"), PanelColours::red},
        {7, QStringLiteral("OFFLINE"), PanelColours::cyanDim},
    };
    for (const auto &[value, text, colour] : links) {
        // The value is copied into a variable of the lambda's own, because C++17 does not allow
        // capturing a structured binding directly.
        QTest::addRow("link %d", value) << Setup([value = value](VfdPanel &p) {
            p.setLink(VfdPanel::Link(value), {});
        }) << Query([](const VfdPanel &p) {
            return QVariant(QVariantList{p.linkText(), p.linkColour()});
        }) << QVariant(QVariantList{text, colour});
    }
}

void VfdPanelTest::stateRules()
{
    QFETCH(Setup, setup);
    QFETCH(Query, query);
    QFETCH(QVariant, expected);
    VfdPanel panel;
    // The clock is pinned before the set-up runs, since the set-up may start a run or plan one
    // relative to now.
    panel.setFixedNow(now);
    setup(panel);
    QCOMPARE(query(panel), expected);
}

// While a run goes on the colons blink, starting lit.
void VfdPanelTest::blinkTimerTogglesPhase()
{
    VfdPanel panel;
    panel.setFixedNow(now);
    runFor(panel, 75);
    const QRectF region = regionsFor(preferredWidth).digits;
    // 75 seconds read as 0:01:15, with the leading digit of the hours left empty.
    const QList<int> shown{-1, 0, 0, 1, 1, 5};
    // The first picture is taken before any events are processed, so it shows the phase the panel
    // starts in.
    QString fault = clockFault(render(panel), region, shown, PanelColours::cyan, true);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    // Each attempt renders the panel anew while the event loop lets the blink timer run. Seeing
    // the colons go dark and then light again shows that the phase alternates and does not just
    // change once.
    QTRY_VERIFY_WITH_TIMEOUT(
        clockFault(render(panel), region, shown, PanelColours::cyan, false).isEmpty(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(
        clockFault(render(panel), region, shown, PanelColours::cyan, true).isEmpty(), 5000);
}

void VfdPanelTest::regions_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<double>("digitsWidth");
    QTest::addColumn<double>("metersLeft");
    // The figures are written out rather than taken from regionsFor, so this test does not share
    // an error with that helper.
    QTest::addRow("preferred") << 740 << 301.32 << 335.82;
    QTest::addRow("minimum") << 620 << 248.52 << 283.02;
    // At 900 the content is 863 and 44 % of it would be 379.72, so the limit of 320 applies,
    // leaving 320 - 8 = 312 for the digits.
    QTest::addRow("wide: digits capped") << 900 << 312.0 << 346.5;
}

// The captions sit at the left edges of their regions and the rate at the right edge of the
// meters, so they show where the panel put its regions.
void VfdPanelTest::regions()
{
    QFETCH(int, width);
    QFETCH(double, digitsWidth);
    QFETCH(double, metersLeft);
    VfdPanel panel;
    panel.setFixedNow(now);
    // The name is right-aligned in the digits region, which makes its right edge show where that
    // region ends.
    panel.setJobName(QStringLiteral("Job"));
    const QList<DrawnText> texts = paintedTexts(panel, width);

    const DrawnText *caption = findText(texts, QStringLiteral("NEXT SYNC IN"));
    const DrawnText *name = findText(texts, QStringLiteral("JOB"));
    const DrawnText *transfer = findText(texts, QStringLiteral("TRANSFER"));
    // With no rate set, the reading is three dashes, still aligned to the right edge of the
    // meters.
    const DrawnText *rate = findText(texts, QStringLiteral("---"));
    const DrawnText *footer = findText(texts, QStringLiteral("LAST \u00b7 NEVER"));
    QVERIFY2(caption && name && transfer && rate && footer, qPrintable(listed(texts)));
    QVERIFY(qAbs(caption->box.left() - 18.5) < 0.1);
    QVERIFY(qAbs(name->box.right() - (18.5 + digitsWidth)) < 0.1);
    QVERIFY(qAbs(transfer->box.left() - metersLeft) < 0.1);
    QVERIFY(qAbs(rate->box.right() - (width - 18.5)) < 0.1);
    // The footer is 16 high, so its middle lies 8 below its top, at 170.5. The tolerance is wider
    // here because the box height depends on the font's ascent and descent.
    QVERIFY(qAbs(footer->box.center().y() - (14.5 + 148 + 8)) < 1.5);
}

void VfdPanelTest::digits_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QList<int>>("shown"); // -1 an empty cell, -2 a dash
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<bool>("colonsOn");

    const auto countdown = [](qint64 seconds) {
        return Setup([seconds](VfdPanel &p) {
            p.setMode(VfdPanel::Auto);
            p.setNextRun(now.addSecs(seconds));
        });
    };
    const QColor cyan = PanelColours::cyan;
    // 3723 seconds are 1:02:03. A leading zero of the hours is left empty, while minutes and
    // seconds keep theirs.
    QTest::addRow("countdown 1:02:03")
        << countdown(3723) << QList<int>{-1, 1, 0, 2, 0, 3} << cyan << true;
    QTest::addRow("countdown 12:34:56")
        << countdown(45296) << QList<int>{1, 2, 3, 4, 5, 6} << cyan << true;
    QTest::addRow("countdown 7:08:09")
        << countdown(25689) << QList<int>{-1, 7, 0, 8, 0, 9} << cyan << true;
    // A time already past counts as zero and is not shown as dashes.
    QTest::addRow("next run passed")
        << countdown(-60) << QList<int>{-1, 0, 0, 0, 0, 0} << cyan << true;
    // 360000 seconds are 100 hours, one more than two digits can show, so the clock stops at
    // 99:59:59.
    QTest::addRow("100 hours capped")
        << countdown(360000) << QList<int>{9, 9, 5, 9, 5, 9} << cyan << true;
    // A planned run alone is not enough: with the mode off the clock shows dashes. The next row is
    // the reverse, automatic mode with nothing planned.
    QTest::addRow("mode off: dashes") << Setup([](VfdPanel &p) { p.setNextRun(now.addSecs(3723)); })
                                      << QList<int>{-2, -2, -2, -2, -2, -2} << cyan << true;
    QTest::addRow("no next run: dashes") << Setup([](VfdPanel &p) { p.setMode(VfdPanel::Auto); })
                                         << QList<int>{-2, -2, -2, -2, -2, -2} << cyan << true;
    QTest::addRow("elapsed 1:15") << Setup([](VfdPanel &p) { runFor(p, 75); })
                                  << QList<int>{-1, 0, 0, 1, 1, 5} << cyan << true;
    // Only the colons follow the blink phase; the digits stay lit.
    QTest::addRow("elapsed, colons in their dark phase") << Setup([](VfdPanel &p) {
        runFor(p, 75);
        waitForBlink(p);
    }) << QList<int>{-1, 0, 0, 1, 1, 5} << cyan << false;
    // Without a run the colons stay lit, even after the timer has turned the phase.
    QTest::addRow("idle colons ignore the blink phase") << Setup([](VfdPanel &p) {
        p.setMode(VfdPanel::Auto);
        p.setNextRun(now.addSecs(3723));
        waitForBlink(p);
    }) << QList<int>{-1, 1, 0, 2, 0, 3} << cyan << true;
    QTest::addRow("error turns the digits red") << Setup([](VfdPanel &p) {
        p.setMode(VfdPanel::Auto);
        p.setNextRun(now.addSecs(45296));
        p.setLink(VfdPanel::Error, QStringLiteral("Login failed"));
    }) << QList<int>{1, 2, 3, 4, 5, 6} << QColor(PanelColours::red)
                                                << true;
}

void VfdPanelTest::digits()
{
    QFETCH(Setup, setup);
    QFETCH(QList<int>, shown);
    QFETCH(QColor, colour);
    QFETCH(bool, colonsOn);
    VfdPanel panel;
    panel.setFixedNow(now);
    setup(panel);
    // clockFault returns an empty text when everything matches, so the message names the first
    // wrong segment or dot.
    const QString fault =
        clockFault(render(panel), regionsFor(preferredWidth).digits, shown, colour, colonsOn);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

// A digits region lower than the clock needs scales the digits down with it.
void VfdPanelTest::lowRegionShrinksDigits()
{
    QImage image(300, 80, QImage::Format_ARGB32);
    image.fill(PanelColours::displayBg);
    // The region is 50 high, so clockCells gives digits 32 high, starting 16 below the region's
    // top at 21.5.
    const QRectF region(10.5, 5.5, 280, 50);
    {
        // The inner block ends the painter before the image is read.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // Draws the clock directly, without a panel, because the panel's own digits region keeps
        // its height of 84 at any width.
        SegmentClock::draw(painter, region, {1, 2, 3, 4, 5, 6}, PanelColours::cyan, true);
    }
    const QString fault = clockFault(image, region, {1, 2, 3, 4, 5, 6}, PanelColours::cyan, true);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    // The clock block ends where six 32-pixel-high digits and two colons end, not further.
    const double blockRight = region.left() + 6 * 0.56 * 32 + 59;
    // The right edge is 10.5 + 107.52 + 59 = 177.02, where 59 is the sum of the gaps and colon
    // cells. Scanning starts four pixels further on, so that antialiased edges do not count as a
    // fault.
    for (int x = int(blockRight) + 4; x < image.width(); ++x) {
        for (int y = int(region.top()) + 16; y < image.height(); ++y)
            QVERIFY(sameColour(image.pixel(x, y), PanelColours::displayBg));
    }
}

void VfdPanelTest::meters_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<double>("progress");
    QTest::addColumn<int>("rateLit");
    QTest::addColumn<int>("fileLit");
    QTest::addRow("idle") << 0.0 << -1.0 << 0 << 0;
    QTest::addRow("300 B/S still dark") << 300.0 << 0.0 << 0 << 0;
    QTest::addRow("1 KIB/S below the first cell") << 1024.0 << 0.02 << 0 << 0;
    // The rate rows fit a logarithmic scale on which ten times the rate adds a quarter of the bar.
    // From 1 KIB/S, 10 KIB/S is one quarter, 6.5 cells, and since part cells stay dark, 6 are lit.
    // The file bar is linear: 0.25 of 26 is 6.5 as well.
    QTest::addRow("10 KIB/S a quarter") << 10240.0 << 0.25 << 6 << 6;
    QTest::addRow("100 KIB/S half") << 102400.0 << 0.5 << 13 << 13;
    QTest::addRow("1000 KIB/S into amber") << 1024000.0 << 0.75 << 19 << 19;
    QTest::addRow("10000 KIB/S full, last four red") << 10240000.0 << 1.0 << 26 << 26;
    // A rate beyond the scale fills the bar and goes no further.
    QTest::addRow("far beyond full") << 1e12 << 1.0 << 26 << 26;
}

void VfdPanelTest::meters()
{
    QFETCH(double, rate);
    QFETCH(double, progress);
    QFETCH(int, rateLit);
    QFETCH(int, fileLit);
    VfdPanel panel;
    panel.setFixedNow(now);
    panel.setRate(rate);
    panel.setFileProgress(progress);
    const QImage image = render(panel);
    const QRectF meters = regionsFor(preferredWidth).meters;

    // Checks one row of 26 cells and returns a description of the first wrong one, or an empty
    // text.
    const auto checkRow = [&](const QRectF &row, int lit, bool zoned) {
        for (int i = 0; i < 26; ++i) {
            const QColor zone = zoneColour(i, zoned);
            // An unlit cell is not bare glass: it shows its own zone colour faintly, blended at
            // alpha 38.
            const QColor expected = i < lit ? zone : over(withAlpha(zone, 38));
            const QRgb pixel = image.pixel(pixelAt(meterCell(row, i).center()));
            if (!sameColour(pixel, expected))
                return QStringLiteral("cell %1 is %2, expected %3")
                    .arg(i)
                    .arg(describe(pixel), expected.name());
        }
        return QString();
    };
    // The file bar lies 16 pixels below the top of the meters and has a single colour. The rate
    // bar at 34 is the one with amber and red zones.
    const QString fileRow =
        checkRow(QRectF(meters.left(), meters.top() + 16, meters.width(), 15), fileLit, false);
    QVERIFY2(fileRow.isEmpty(), qPrintable(QStringLiteral("FILE ") + fileRow));
    const QString rateRow =
        checkRow(QRectF(meters.left(), meters.top() + 34, meters.width(), 15), rateLit, true);
    QVERIFY2(rateRow.isEmpty(), qPrintable(QStringLiteral("RATE ") + rateRow));
}

void VfdPanelTest::timeline_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<int>("slot");
    QTest::addColumn<QString>("look");

    const auto mark = [](QDateTime when) {
        return Setup([when](VfdPanel &p) { p.addActivityMark(when); });
    };
    const QDate today = now.date();
    // Slots are half hours counted from midnight: 09:29 falls in 9 * 2 = 18, and 09:30 already
    // starts slot 19.
    QTest::addRow("mark at 09:29 lights slot 18") << mark({today, {9, 29}}) << 18 << "active";
    QTest::addRow("09:29 leaves slot 19 dark") << mark({today, {9, 29}}) << 19 << "later";
    QTest::addRow("mark at 09:30 lights slot 19") << mark({today, {9, 30}}) << 19 << "active";
    QTest::addRow("mark at 23:59 lights slot 47") << mark({today, {23, 59}}) << 47 << "active";
    QTest::addRow("mark at 00:00 lights slot 0") << mark({today, {0, 0}}) << 0 << "active";
    // Marks are compared by date as well as time, so yesterday's 09:29 must not light today's
    // slot.
    QTest::addRow("mark from yesterday lights nothing")
        << mark({today.addDays(-1), {9, 29}}) << 18 << "later";
    QTest::addRow("earlier today") << Setup() << 5 << "earlier";
    // The slot that holds the current time counts as begun and looks like the earlier ones.
    QTest::addRow("current slot") << Setup() << 16 << "earlier";
    QTest::addRow("next run later today is ringed") << Setup([today](VfdPanel &p) {
        p.setNextRun({today, {15, 0}});
    }) << 30 << "next";
    // Both times fall in slot 30, and the planned run has to remain recognisable there.
    QTest::addRow("ring wins over activity") << Setup([today](VfdPanel &p) {
        p.addActivityMark({today, {15, 10}});
        p.setNextRun({today, {15, 0}});
    }) << 30 << "next";
    // The timeline covers today only, so the same time tomorrow leaves slot 30 unmarked.
    QTest::addRow("next run tomorrow has no ring") << Setup([today](VfdPanel &p) {
        p.setNextRun({today.addDays(1), {15, 0}});
    }) << 30 << "later";
}

void VfdPanelTest::timeline()
{
    QFETCH(Setup, setup);
    QFETCH(int, slot);
    QFETCH(QString, look);
    VfdPanel panel;
    panel.setFixedNow(now);
    panel.setMode(VfdPanel::Auto);
    // Some rows pass an empty function to mean a panel left as it is, and calling an empty
    // std::function throws.
    if (setup)
        setup(panel);
    const QImage image = render(panel);
    const QRectF cell = timelineCell(regionsFor(preferredWidth).timeline, slot);

    // The expected colour for each look. The slots before and after now differ in both hue and
    // alpha over the glass.
    const QMap<QString, QColor> looks{
        {QStringLiteral("active"), PanelColours::cyanMid},
        {QStringLiteral("next"), PanelColours::cyan},
        {QStringLiteral("later"), over(withAlpha(PanelColours::cyanDim, 40))},
        {QStringLiteral("earlier"), over(withAlpha(PanelColours::cyanMid, 70))},
    };
    const QRgb pixel = image.pixel(pixelAt(cell.center()));
    QVERIFY2(sameColour(pixel, looks[look]), qPrintable(describe(pixel)));

    // The ring runs 1.5 pixels above the cell, where the glass is otherwise bare.
    const int ringRow = int(std::floor(cell.top() - 1.5));
    int brightest = 0;
    // The cell starts at 129.5, so the ring's line sits at 128.0, on the border between rows 127
    // and 128, and may be spread over both. Taking the brighter of the two finds it either way,
    // and the green value of bare glass stays under the limit of 80.
    for (int y = ringRow - 1; y <= ringRow; ++y)
        brightest = std::max(brightest, qGreen(image.pixel(int(cell.center().x()), y)));
    QCOMPARE(brightest > 80, look == QStringLiteral("next"));
}

void VfdPanelTest::texts_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QStringList>("texts");
    // Matched with the texts by position, so both lists of a row need the same length and order.
    QTest::addColumn<QList<QColor>>("colours");

    const QColor dim = PanelColours::cyanDim;
    const QColor mid = PanelColours::cyanMid;
    const QColor cyan = PanelColours::cyan;
    const QColor amber = PanelColours::amber;
    const QColor red = PanelColours::red;
    const QString dot = QStringLiteral(" \u00b7 ");

    // The mode pills that are not active are painted too, in their colour at alpha 70, so they are
    // told apart from the active one by alpha alone.
    QTest::addRow("fresh panel") << Setup()
                                 << QStringList{QStringLiteral("NEXT SYNC IN"),
                                                QStringLiteral("---"),
                                                QStringLiteral("OFFLINE"),
                                                QStringLiteral("LAST") + dot +
                                                    QStringLiteral("NEVER"),
                                                QStringLiteral("NEW + CHANGED"),
                                                QStringLiteral("OFF"),
                                                QStringLiteral("AUTO"),
                                                QStringLiteral("MANUAL"),
                                                QStringLiteral("ERR")}
                                 << QList<QColor>{dim,
                                                  dim,
                                                  dim,
                                                  amber,
                                                  cyan,
                                                  mid,
                                                  withAlpha(cyan, 70),
                                                  withAlpha(cyan, 70),
                                                  withAlpha(red, 70)};
    QTest::addRow("300 B/S") << Setup([](VfdPanel &p) { p.setRate(300); })
                             << QStringList{QStringLiteral("300 B/S")} << QList<QColor>{mid};
    QTest::addRow("KIB/S") << Setup([](VfdPanel &p) { p.setRate(12.5 * 1024); })
                           << QStringList{QStringLiteral("12.5 KIB/S")} << QList<QColor>{mid};
    // 1048575 bytes are 1023.999 KIB, which would round to 1024.0 KIB/S. The reading moves on to
    // MIB/S instead.
    QTest::addRow("just under 1 MIB/S")
        << Setup([](VfdPanel &p) { p.setRate(1048575); })
        << QStringList{QStringLiteral("1.0 MIB/S")} << QList<QColor>{mid};
    QTest::addRow("1 MIB/S") << Setup([](VfdPanel &p) { p.setRate(1048576); })
                             << QStringList{QStringLiteral("1.0 MIB/S")} << QList<QColor>{mid};
    QTest::addRow("a run's totals in the footer, over the next run")
        << Setup([](VfdPanel &p) {
               p.setMode(VfdPanel::Auto);
               p.setNextRun(now.addSecs(600));
               runFor(p, 10);
               p.setCurrentFile(QStringLiteral("b.mp3"));
               // One file of three is done, so the one under way is number 2. Two of the three MIB
               // are left at 1 MIB/S, which gives 0:02. The run's totals take the place of the
               // next run planned above.
               RunProgress run;
               run.filesDone = 1;
               run.filesTotal = 3;
               run.bytesDone = 1024 * 1024;
               run.bytesTotal = 3 * 1024 * 1024;
               run.walking = false;
               run.rate = 1024 * 1024;
               run.transfers << TransferProgress{1, QStringLiteral("b.mp3"), 0, 1024, 0.0};
               p.setRunProgress(run);
           })
        << QStringList{QStringLiteral("XFER B.MP3"), QStringLiteral("FILE 2/3") + dot +
                                                         QStringLiteral("1.0 MIB/3.0 MIB") + dot +
                                                         QStringLiteral("0:02 LEFT")}
        << QList<QColor>{amber, amber};
    // The link line joins protocol, state and host in capitals, while the detail goes to the
    // footer in amber.
    QTest::addRow("connecting with a host")
        << Setup([](VfdPanel &p) {
               p.setHost(QStringLiteral("ftp.example.org"));
               p.setProtocol(QStringLiteral("FTP"));
               p.setLink(VfdPanel::Connecting, QStringLiteral("Connecting to ftp.example.org:21"));
           })
        << QStringList{QStringLiteral("FTP") + dot + QStringLiteral("CONNECTING") + dot +
                           QStringLiteral("FTP.EXAMPLE.ORG"),
                       QStringLiteral("CONNECTING TO FTP.EXAMPLE.ORG:21")}
        << QList<QColor>{amber, amber};
    QTest::addRow("the protocol named as given")
        << Setup([](VfdPanel &p) {
               p.setHost(QStringLiteral("files.example.org"));
               p.setProtocol(QStringLiteral("sftp"));
               p.setLink(VfdPanel::Connected, QString());
           })
        << QStringList{QStringLiteral("SFTP") + dot + QStringLiteral("CONNECTED") + dot +
                       QStringLiteral("FILES.EXAMPLE.ORG")}
        << QList<QColor>{cyan};
    // An error turns the link line, the job name and the footer red and lights the ERR pill, but
    // AUTO stays lit because the mode has not changed.
    QTest::addRow("auto with an error")
        << Setup([](VfdPanel &p) {
               p.setMode(VfdPanel::Auto);
               p.setJobName(QStringLiteral("Nightly"));
               p.setHost(QStringLiteral("h"));
               p.setProtocol(QStringLiteral("FTP"));
               p.setLink(VfdPanel::Error, QStringLiteral("530 Login incorrect."));
               p.setNextRun(now.addSecs(600));
           })
        << QStringList{QStringLiteral("AUTO"),
                       QStringLiteral("MANUAL"),
                       QStringLiteral("OFF"),
                       QStringLiteral("ERR"),
                       QStringLiteral("FTP") + dot + QStringLiteral("ERROR") + dot +
                           QStringLiteral("H"),
                       QStringLiteral("NIGHTLY"),
                       QStringLiteral("NEXT FRI 08:10")}
        << QList<QColor>{cyan, withAlpha(cyan, 70), withAlpha(mid, 70), red, red, red, red};
    // The name is cut to 44 characters including the three dots: four times ten letters, one more,
    // and the dots. The "XFER " in front is not counted.
    QTest::addRow("manual run of a 50-character file")
        << Setup([](VfdPanel &p) {
               p.setMode(VfdPanel::Manual);
               runFor(p, 10);
               p.setCurrentFile(QStringLiteral("abcdefghij").repeated(5));
           })
        << QStringList{QStringLiteral("ELAPSED"), QStringLiteral("MANUAL"),
                       QStringLiteral("XFER ") + QStringLiteral("ABCDEFGHIJ").repeated(4) +
                           QStringLiteral("A...")}
        << QList<QColor>{dim, cyan, amber};
    QTest::addRow("a 44-character file is shown whole") << Setup([](VfdPanel &p) {
        runFor(p, 10);
        p.setCurrentFile(QStringLiteral("x").repeated(44));
    }) << QStringList{QStringLiteral("XFER ") + QStringLiteral("X").repeated(44)}
                                                        << QList<QColor>{amber};
    // Control characters and the line separator are painted as visible escapes, so a name from the
    // server cannot break the line. The letters are in capitals but the escapes stay in lower
    // case, so upper-casing must not run over the finished escapes.
    QTest::addRow("a file name from the server with control characters") << Setup([](VfdPanel &p) {
        runFor(p, 10);
        p.setCurrentFile(QStringLiteral("a\x1b[2Jb\nc\r\x7f\u2028d.wav"));
    }) << QStringList{QStringLiteral("XFER A\\x1b[2JB\\x0aC\\x0d\\x7f\\u2028D.WAV")}
                                                                         << QList<QColor>{amber};
    // The same holds for link details: a line feed, the control character 0x85 and a bell appear
    // as \x0a, \x85 and \x07.
    QTest::addRow("a reply from the server with control characters") << Setup([](VfdPanel &p) {
        p.setLink(VfdPanel::Error, QStringLiteral("550-no\nsuch\u0085file\a"));
    }) << QStringList{QStringLiteral("550-NO\\x0aSUCH\\x85FILE\\x07")}
                                                                     << QList<QColor>{red};
    // The last run is shown with its seconds, the next one with weekday, hours and minutes.
    QTest::addRow("last run and next run")
        << Setup([](VfdPanel &p) {
               p.setMode(VfdPanel::Auto);
               p.setLastRun({now.date(), {7, 15, 30}}, QStringLiteral("2 files downloaded"));
               p.setNextRun({QDate(2026, 12, 21), {6, 0}});
           })
        << QStringList{QStringLiteral("LAST 07:15:30") + dot + QStringLiteral("2 FILES DOWNLOADED"),
                       QStringLiteral("NEXT MON 06:00")}
        << QList<QColor>{amber, amber};
    // With the mode off, the planned run gives way to the link detail. Unlike the file name, the
    // detail is cut without dots.
    QTest::addRow("mode off shows the detail, cut at 46") << Setup([](VfdPanel &p) {
        p.setNextRun(now.addSecs(600));
        p.setLink(VfdPanel::Offline, QStringLiteral("d").repeated(60));
    }) << QStringList{QStringLiteral("D").repeated(46)} << QList<QColor>{amber};
}

void VfdPanelTest::texts()
{
    QFETCH(Setup, setup);
    QFETCH(QStringList, texts);
    QFETCH(QList<QColor>, colours);
    VfdPanel panel;
    panel.setFixedNow(now);
    if (setup)
        setup(panel);
    const QList<DrawnText> drawn = paintedTexts(panel);
    // Only the listed texts are looked for, so a row can name just those its set-up affects; other
    // painted texts are ignored.
    for (int i = 0; i < texts.size(); ++i) {
        const DrawnText *found = findText(drawn, texts[i]);
        QVERIFY2(found, qPrintable(texts[i] + QStringLiteral(" not in: ") + listed(drawn)));
        // The comparison includes alpha, which is what separates a dimmed pill from a lit one.
        QVERIFY2(found->colour == colours[i],
                 qPrintable(texts[i] + QStringLiteral(": ") + found->colour.name(QColor::HexArgb)));
    }
}

void VfdPanelTest::jobNameInCaption_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("whole");
    const QString longName = QStringLiteral("Weekly archive of every studio recording");
    QTest::addRow("short name whole") << preferredWidth << QStringLiteral("Nightly") << true;
    QTest::addRow("long name cut") << preferredWidth << longName << false;
    QTest::addRow("long name cut at the minimum width") << minimumWidth << longName << false;
}

void VfdPanelTest::jobNameInCaption()
{
    QFETCH(int, width);
    QFETCH(QString, name);
    QFETCH(bool, whole);
    VfdPanel panel;
    panel.setFixedNow(now);
    panel.setJobName(name);
    const QRectF region = regionsFor(width).digits;
    const QList<DrawnText> texts = paintedTexts(panel, width);

    const DrawnText *shown = nullptr;
    for (const DrawnText &text : texts) {
        // A cut name is not known in advance, so it is found by its place in the caption line and
        // by its colour, which differs from that of the dim captions beside it.
        if (text.box.top() < region.top() + 12 && text.colour == PanelColours::cyanMid)
            shown = &text;
    }
    QVERIFY2(shown, qPrintable(listed(texts)));
    QVERIFY(qAbs(shown->box.right() - region.right()) < 0.1);
    // The name may take up to 62 % of the region, which leaves room for the caption on its left.
    // At the preferred width that is 186.8, rounded down to 186.
    QVERIFY(shown->box.width() <= std::floor(0.62 * region.width()) + 0.5);
    if (whole) {
        QCOMPARE(shown->text, name.toUpper());
        return;
    }
    QVERIFY2(shown->text.endsWith(QChar(0x2026)), qPrintable(shown->text));
    // Without the ellipsis, what remains has to be the beginning of the name, so nothing is
    // dropped from its middle.
    QVERIFY(name.toUpper().startsWith(shown->text.chopped(1)));
}

void VfdPanelTest::textsStayInRegions_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<Setup>("setup");

    const QList<std::pair<const char *, Setup>> states{
        {"fresh", Setup()},
        {"busy, long texts", Setup(busyWithLongTexts)},
        {"error, long detail, long summary", Setup([](VfdPanel &p) {
             // M and W are among the widest letters in common fonts, so these rows press harder on
             // the fitting than ordinary texts of the same length.
             p.setJobName(QStringLiteral("M").repeated(40));
             p.setHost(QStringLiteral("W").repeated(60));
             p.setLink(VfdPanel::Error, QStringLiteral("W").repeated(80));
             p.setLastRun(now.addSecs(-30),
                          QStringLiteral("Failed after 12 files: 550 Permission denied on "
                                         "/recordings/2026/december/session"));
             p.setSyncModeLabel(QStringLiteral("full sync"));
         })},
        {"auto, next run, wide digits", Setup([](VfdPanel &p) {
             p.setMode(VfdPanel::Auto);
             p.setNextRun(now.addSecs(45296));
             p.setRate(999.9 * 1048576);
             p.setLastRun(now, QStringLiteral("W").repeated(70));
         })},
    };
    // Each state is tried at both widths, which makes eight rows.
    for (const int width : {preferredWidth, minimumWidth}) {
        for (const auto &[name, setup] : states)
            QTest::addRow("%d %s", width, name) << width << setup;
    }
}

// Whatever the family the desktop substitutes for the panel's font, no text leaves its region
// or runs into another text.
void VfdPanelTest::textsStayInRegions()
{
    QFETCH(int, width);
    QFETCH(Setup, setup);
    VfdPanel panel;
    panel.setFixedNow(now);
    if (setup)
        setup(panel);
    const QList<DrawnText> texts = paintedTexts(panel, width);
    // Without this, a panel that painted little or nothing would pass the loops below.
    QVERIFY(texts.size() >= 20);

    const QList<QRectF> regions = regionsFor(width).all();
    for (const DrawnText &text : texts) {
        // The box shrinks by a quarter pixel on each side, so that rounding at a region's edge
        // does not count as leaving it.
        const QRectF box = text.box.adjusted(0.25, 0.25, -0.25, -0.25);
        // One region has to hold the whole box; a text reaching from one region into the next
        // fails even though both parts lie on the panel.
        const bool inside = std::any_of(regions.begin(), regions.end(),
                                        [&](const QRectF &region) { return region.contains(box); });
        QVERIFY2(inside, qPrintable(QStringLiteral("'%1' at %2,%3 %4x%5")
                                        .arg(text.text)
                                        .arg(text.box.x())
                                        .arg(text.box.y())
                                        .arg(text.box.width())
                                        .arg(text.box.height())));
    }
    for (int i = 0; i < texts.size(); ++i) {
        // Starting at i + 1 compares each pair once and never a text with itself.
        for (int j = i + 1; j < texts.size(); ++j) {
            const QRectF a = texts[i].box.adjusted(0.25, 0.25, -0.25, -0.25);
            QVERIFY2(!a.intersects(texts[j].box),
                     qPrintable(texts[i].text + QStringLiteral(" overlaps ") + texts[j].text));
        }
    }
}

void VfdPanelTest::meterLabelsShareOneSize_data()
{
    QTest::addColumn<QString>("family"); // stands in for the panel's missing family
    for (const char *family : {"DejaVu Sans", "DejaVu Serif", "DejaVu Sans Mono"})
        QTest::addRow("%s", family) << QString::fromLatin1(family);
}

// The two meter labels stand one above the other, so they are fitted as a pair: a substitute
// family too wide for one of them gives both the size that one needs.
void VfdPanelTest::meterLabelsShareOneSize()
{
    QFETCH(QString, family);
    const QString panelFamily = QStringLiteral("Segoe UI");
    // Substitutions apply to the whole process, so the present ones are kept and put back. That
    // happens right after painting, before any check can leave the function and pass the changed
    // font on to later tests.
    const QStringList substitutes = QFont::substitutes(panelFamily);
    QFont::removeSubstitutions(panelFamily);
    QFont::insertSubstitution(panelFamily, family);
    VfdPanel panel;
    panel.setFixedNow(now);
    const QList<DrawnText> texts = paintedTexts(panel);
    QFont::removeSubstitutions(panelFamily);
    QFont::insertSubstitutions(panelFamily, substitutes);

    const DrawnText *file = findText(texts, QStringLiteral("FILE"));
    const DrawnText *rate = findText(texts, QStringLiteral("RATE"));
    QVERIFY2(file && rate, qPrintable(listed(texts)));
    // QFontInfo reports the font really in use. If the substitute were not installed, the rest
    // would test some other family, so the test fails here instead.
    QCOMPARE(QFontInfo(file->font).family(), family);
    QCOMPARE(file->font.pointSizeF(), rate->font.pointSizeF());
    // A text can be narrowed through its size or its stretch, so the labels match only when both
    // agree.
    QCOMPARE(file->font.stretch(), rate->font.stretch());
    // Both still fit the label box in front of the bars.
    for (const DrawnText *label : {file, rate})
        QVERIFY2(label->box.width() <= 22.0 + 0.01, qPrintable(label->text));
}

void VfdPanelTest::screenshots()
{
    // No picture is compared here. Three typical states are saved as images for people to look at,
    // and the test fails only when a file cannot be written.
    VfdPanel idle;
    idle.setFixedNow(now);
    idle.setMode(VfdPanel::Auto);
    idle.setJobName(QStringLiteral("Studio recordings"));
    idle.setHost(QStringLiteral("ftp.example.org"));
    idle.setNextRun(now.addSecs(3723));
    idle.setLastRun(now.addSecs(-1800), QStringLiteral("4 files downloaded, 120.5 MB"));
    // Minutes before 08:00, so the marks fall at 01:00, 03:00, 04:00 and 07:30.
    for (const int minutes : {-420, -300, -240, -30})
        idle.addActivityMark(now.addSecs(minutes * 60));

    VfdPanel busy;
    busy.setFixedNow(now);
    busy.setMode(VfdPanel::Manual);
    busy.setJobName(QStringLiteral("Studio recordings"));
    busy.setHost(QStringLiteral("ftp.example.org"));
    busy.setLink(VfdPanel::Transferring, QStringLiteral("Downloading"));
    // Comes after the clock is pinned because it moves the clock itself and leaves it at the same
    // moment, with 1:35 elapsed.
    runFor(busy, 95);
    busy.setCurrentFile(QStringLiteral("2026-12-18/room-b/take-07.wav"));
    busy.setFileProgress(0.62);
    busy.setRate(2.4 * 1048576);
    busy.addActivityMark(now.addSecs(-5 * 3600));

    VfdPanel failed;
    failed.setFixedNow(now);
    failed.setMode(VfdPanel::Auto);
    failed.setJobName(QStringLiteral("Studio recordings"));
    failed.setHost(QStringLiteral("ftp.example.org"));
    failed.setLink(VfdPanel::Error, QStringLiteral("530 Login incorrect."));
    failed.setNextRun(now.addSecs(25 * 60));
    failed.setLastRun(now.addSecs(-60), QStringLiteral("Login failed"));

    // The list points at the local panels above, which live until the function ends.
    const QList<std::pair<VfdPanel *, QString>> shots{
        {&idle, QStringLiteral("vfdpanel-idle")},
        {&busy, QStringLiteral("vfdpanel-transferring")},
        {&failed, QStringLiteral("vfdpanel-error")},
    };
    for (const auto &[panel, name] : shots) {
        for (const int width : {preferredWidth, minimumWidth}) {
            // The width is part of the name, as in vfdpanel-idle-740.png, so the two sizes of a
            // state do not overwrite each other.
            const QString path =
                QStringLiteral("%1/%2-%3.png").arg(TestEnv::artefactsDir(), name).arg(width);
            QVERIFY2(render(*panel, width).save(path), qPrintable(path));
        }
    }
}

// Creates the application object that widgets and fonts need before any test runs. The moc include
// has to stay after the class it was generated from.
QTEST_MAIN(VfdPanelTest)
#include "tst_vfdpanel.moc"
