/*
 * Turns counts, sizes, rates, durations and untrusted strings into text for display. The functions
 * hold no state and depend on nothing but their arguments; the rate text is built on the size
 * text, so both switch units at the same points.
 */
#include "model/DisplayText.h"

#include "ftp/WireText.h"

#include <iterator>

QString pluralCount(int n, const QString &singular, const QString &plural)
{
    return QStringLiteral("%1 %2").arg(n).arg(n == 1 ? singular : plural);
}

QString transferSizeText(qint64 bytes)
{
    static const char *const units[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    // The first division already gives KiB, so unit 0 names KiB: 1536 bytes become 1.5 and leave
    // the loop at once. TiB is the last unit, and larger values simply grow in it.
    double value = double(bytes) / 1024.0;
    int unit = 0;
    // 1023.96 KiB would round to "1024.0 KiB": it is shown as the next unit up.
    while (value >= 1023.95 && unit + 1 < int(std::size(units))) {
        value /= 1024.0;
        ++unit;
    }
    // QString::number ignores the locale, so the decimal point is always ".".
    return QStringLiteral("%1 %2").arg(QString::number(value, 'f', 1), QLatin1String(units[unit]));
}

QString transferRateText(double bytesPerSecond)
{
    // Clamping comes before the conversion, so a negative rate reads "0 B/s"; fractions of a byte
    // are dropped.
    return transferSizeText(qint64(qMax(bytesPerSecond, 0.0))) + QStringLiteral("/s");
}

QString durationText(qint64 seconds)
{
    const QLatin1Char zero('0');
    seconds = qMax<qint64>(seconds, 0);
    // The leading field is not padded, the later ones are: 380 gives "6:20", 3600 gives "1:00:00".
    if (seconds < 3600)
        return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, zero);
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, zero)
        .arg(seconds % 60, 2, 10, zero);
}

namespace {
// The marks and embeddings that reorder the text around them: "abc\u202e" + "txt.exe" shows as
// "abcexe.txt".
bool isBidiControl(char16_t u)
{
    return u == 0x061c || u == 0x200e || u == 0x200f || (u >= 0x202a && u <= 0x202e) ||
           (u >= 0x2066 && u <= 0x2069);
}
} // namespace

QString printableText(const QString &text, bool keepLineFeeds)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // A carriage return is escaped even when line feeds are kept.
        const bool control =
            (u < 0x20 && u != u'\t' && !(keepLineFeeds && u == u'\n')) || (u >= 0x7f && u <= 0x9f);
        if (control)
            out += QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
        else if (const int raw = WireText::rawByte(c); raw >= 0)
            out += QStringLiteral("\\x%1").arg(uint(raw), 2, 16, QLatin1Char('0'));
        else if (u == 0x2028 || u == 0x2029 || isBidiControl(u))
            out += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}
