#include "ProgressLine.h"

#include "model/DisplayText.h"

#include <QList>
#include <QStringView>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cmath>

namespace {

// The figures give way before the name takes less than a third of the line, or than this on a
// narrow terminal: the name is what tells the files apart.
constexpr int minimumNameColumns = 8;
// Beyond this the time left says nothing useful.
constexpr double longestTimeLeft = 100.0 * 3600.0;
const QLatin1String gap("  ");
const QString separator = QStringLiteral(" \u00b7 ");

// East Asian wide and full-width characters, and the emoji blocks, which terminals draw two
// columns wide. Counting a character as wide when a terminal draws it narrow only shortens the
// name a little more, so the blocks are taken whole.
bool isWide(char32_t u)
{
    return (u >= 0x1100 && u <= 0x115f) || (u >= 0x2e80 && u <= 0xa4cf) ||
           (u >= 0xac00 && u <= 0xd7a3) || (u >= 0xf900 && u <= 0xfaff) ||
           (u >= 0xfe30 && u <= 0xfe4f) || (u >= 0xff00 && u <= 0xff60) ||
           (u >= 0xffe0 && u <= 0xffe6) || (u >= 0x1f000 && u <= 0x1faff) ||
           (u >= 0x20000 && u <= 0x3fffd);
}

// Rounded down, so that 100% means every byte has arrived.
QString percentText(qint64 done, qint64 total)
{
    const int percent =
        total == 0 ? 100 : int(qBound(0.0, 100.0 * double(done) / double(total), 100.0));
    return QStringLiteral("%1%").arg(percent);
}

struct Grapheme
{
    QStringView text;
    int columns = 1;
};

int graphemeColumns(QStringView grapheme)
{
    for (const char32_t u : grapheme.toUcs4()) {
        // U+FE0F asks for the emoji form, which is drawn wide.
        if (isWide(u) || u == 0xfe0f)
            return 2;
    }
    return 1;
}

QList<Grapheme> graphemes(const QString &text)
{
    QList<Grapheme> list;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end > 0; end = finder.toNextBoundary()) {
        const QStringView piece = QStringView(text).mid(start, end - start);
        list.append({piece, graphemeColumns(piece)});
        start = end;
    }
    return list;
}

// One figure of the line, and how early it is left out when the line is short of room.
struct Field
{
    QString text;
    int dropOrder = 0; // the highest goes first
    // The name gives way to these down to its least, not just to a third of the line.
    bool essential = false;
};

struct Figures
{
    QList<Field> fields;
    QString separator;
};

// The file's own figures, for a line without the run's totals.
Figures fileFields(qint64 done, qint64 total, double bytesPerSecond)
{
    const bool sized = total >= 0;
    QList<Field> list;
    if (!sized) {
        // Without a size the bytes so far are all the progress there is to show.
        list.append({transferSizeText(done), 0});
    } else {
        list.append({transferSizeText(done) + QLatin1String(" / ") + transferSizeText(total), 3});
        list.append({percentText(done, total), 0});
    }
    if (bytesPerSecond <= 0)
        return {list, gap};
    list.append({transferRateText(bytesPerSecond), 2});
    const double secondsLeft = std::ceil(double(qMax<qint64>(total - done, 0)) / bytesPerSecond);
    if (sized && secondsLeft < longestTimeLeft)
        list.append({durationText(qint64(secondsLeft)) + QLatin1String(" left"), 1});
    return {list, gap};
}

// The run's figures after the file's share: the bytes and the rate hold longest.
Figures runFields(qint64 done, qint64 total, const RunProgress &run)
{
    QList<Field> list;
    if (total >= 0)
        list.append({percentText(done, total), 4});
    const QStringList parts = runProgressParts(run);
    list.append({parts.at(0), 2});
    list.append({parts.at(1), 0, true});
    if (run.rate > 0)
        list.append({parts.at(2), 1, true});
    if (run.secondsLeft() >= 0)
        list.append({parts.constLast(), 3});
    return {list, separator};
}

QString joined(const Figures &figures)
{
    QStringList texts;
    for (const Field &field : figures.fields)
        texts.append(field.text);
    return texts.join(figures.separator);
}

void dropLeastNeeded(QList<Field> *list)
{
    qsizetype least = 0;
    for (qsizetype i = 1; i < list->size(); ++i) {
        if (list->at(i).dropOrder > list->at(least).dropOrder)
            least = i;
    }
    list->removeAt(least);
}

bool allEssential(const QList<Field> &list)
{
    return std::all_of(list.cbegin(), list.cend(), [](const Field &f) { return f.essential; });
}

} // namespace

QString ProgressLine::text(const QString &name, qint64 done, qint64 total, const RunProgress &run,
                           int width)
{
    if (width <= 0)
        return QString();
    // printableText keeps tabs, which would move the cursor by an unknown number of columns.
    const QString shown = printableText(name).replace(QLatin1Char('\t'), QLatin1String("\\x09"));
    const int nameColumns = columns(shown);
    const int nameWanted = qMin(nameColumns, qMax(width / 3, minimumNameColumns));
    const int nameLeast = qMin(nameColumns, minimumNameColumns);

    Figures figures =
        run.filesTotal > 0 ? runFields(done, total, run) : fileFields(done, total, run.rate);
    QString figuresText = joined(figures);
    const auto nameRoom = [&] { return allEssential(figures.fields) ? nameLeast : nameWanted; };
    while (!figures.fields.isEmpty() &&
           nameRoom() + int(gap.size()) + columns(figuresText) > width) {
        dropLeastNeeded(&figures.fields);
        figuresText = joined(figures);
    }
    if (figures.fields.isEmpty())
        return elided(shown, width);
    return elided(shown, width - int(gap.size()) - columns(figuresText)) + gap + figuresText;
}

int ProgressLine::columns(const QString &text)
{
    int sum = 0;
    for (const Grapheme &grapheme : graphemes(text))
        sum += grapheme.columns;
    return sum;
}

QString ProgressLine::elided(const QString &text, int width)
{
    if (width <= 0)
        return QString();
    const QList<Grapheme> pieces = graphemes(text);
    int whole = 0;
    for (const Grapheme &piece : pieces)
        whole += piece.columns;
    if (whole <= width)
        return text;

    const int room = width - 1; // the ellipsis takes one
    QString head;
    int headColumns = 0;
    qsizetype first = 0;
    for (; first < pieces.size() && headColumns + pieces.at(first).columns <= (room + 1) / 2;
         ++first) {
        head += pieces.at(first).text;
        headColumns += pieces.at(first).columns;
    }
    QString tail;
    int tailColumns = 0;
    for (qsizetype last = pieces.size() - 1;
         last >= first && tailColumns + pieces.at(last).columns <= room - headColumns; --last) {
        tail.prepend(pieces.at(last).text);
        tailColumns += pieces.at(last).columns;
    }
    return head + QChar(0x2026) + tail;
}
