#include "ProgressLine.h"

#include "mirror/MirrorResult.h"
#include "model/DisplayText.h"

#include <QList>
#include <QStringView>
#include <QTextBoundaryFinder>
#include <cmath>

namespace {

// The figures give way before the name takes less than a third of the line, or than this on a
// narrow terminal: the name is what tells the files apart.
constexpr int minimumNameColumns = 8;
// Beyond this the time left says nothing useful.
constexpr double longestTimeLeft = 100.0 * 3600.0;
const QLatin1String gap("  ");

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
};

QString timeText(qint64 seconds)
{
    const QLatin1Char zero('0');
    if (seconds < 3600)
        return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, zero);
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, zero)
        .arg(seconds % 60, 2, 10, zero);
}

QList<Field> fields(qint64 done, qint64 total, double bytesPerSecond)
{
    const bool sized = total >= 0;
    QList<Field> list;
    if (!sized) {
        // Without a size the bytes so far are all the progress there is to show.
        list.append({transferSizeText(done), 0});
    } else {
        list.append({transferSizeText(done) + QLatin1String(" / ") + transferSizeText(total), 3});
        // Rounded down, so that 100% means every byte has arrived.
        const int percent =
            total == 0 ? 100 : int(qBound(0.0, 100.0 * double(done) / double(total), 100.0));
        list.append({QStringLiteral("%1%").arg(percent), 0});
    }
    if (bytesPerSecond <= 0)
        return list;
    list.append({transferSizeText(qint64(bytesPerSecond)) + QLatin1String("/s"), 2});
    const double secondsLeft = std::ceil(double(qMax<qint64>(total - done, 0)) / bytesPerSecond);
    if (sized && secondsLeft < longestTimeLeft)
        list.append({timeText(qint64(secondsLeft)) + QLatin1String(" left"), 1});
    return list;
}

QString joined(const QList<Field> &list)
{
    QStringList texts;
    for (const Field &field : list)
        texts.append(field.text);
    return texts.join(gap);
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

} // namespace

QString ProgressLine::text(const QString &name, qint64 done, qint64 total, double bytesPerSecond,
                           int width)
{
    if (width <= 0)
        return QString();
    // printableText keeps tabs, which would move the cursor by an unknown number of columns.
    const QString shown = printableText(name).replace(QLatin1Char('\t'), QLatin1String("\\x09"));
    const int nameWanted = qMin(columns(shown), qMax(width / 3, minimumNameColumns));

    QList<Field> figures = fields(done, total, bytesPerSecond);
    QString figuresText = joined(figures);
    while (!figures.isEmpty() && nameWanted + int(gap.size()) + columns(figuresText) > width) {
        dropLeastNeeded(&figures);
        figuresText = joined(figures);
    }
    if (figures.isEmpty())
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
