// The listing and time-stamp parsers of FtpClient: pure functions of the server's bytes.
#include "ftp/FtpClient.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace {
// Compiled once, on first use, then shared. Capture 1 is the type letter, 2 the size, 3 the date
// and 4 the name. The group column may be missing: "-rw-r--r-- 1 ftp 1024 Jan 5 12:30 a b.txt"
// still gives 1024 and "a b.txt".
const QRegularExpression &unixLinePattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("^([-dl])[rwxstST-]{9}[.+@]?\\s+\\d+\\s+\\S+(?:\\s+\\S+)?\\s+(\\d+)\\s+"
                       "(\\S{3}\\s+\\d{1,2}\\s+(?:\\d{4}|\\d{1,2}:\\d{2}))\\s+(.+)$"));
    return pattern;
}

const QRegularExpression &dosLinePattern()
{
    // Capture 3 is either the literal <DIR> or a size in digits, and parseDosLine tells folders
    // from files by it.
    static const QRegularExpression pattern(QStringLiteral(
        "^(\\d{2}-\\d{2}-\\d{2,4})\\s+(\\d{1,2}:\\d{2}\\s*[AaPp][Mm])\\s+(<DIR>|\\d+)"
        "\\s+(.+)$"));
    return pattern;
}

// Splits at LF or CR LF and decodes each non-empty line, so a huge listing never exists as one
// decoded text.
template <typename Visit> void forEachLine(const QByteArray &data, Visit visit)
{
    qsizetype start = 0;
    while (start < data.size()) {
        qsizetype end = data.indexOf('\n', start);
        // Taken before end moves back over a CR, so the next pass starts behind the LF. With
        // "a\r\n\r\nb" the starts are 0, 3 and 5, and the middle line is empty and skipped.
        const qsizetype next = end < 0 ? data.size() : end + 1;
        if (end < 0)
            end = data.size();
        else if (end > start && data.at(end - 1) == '\r')
            --end;
        if (end > start)
            visit(QString::fromUtf8(data.constData() + start, end - start));
        start = next;
    }
}

bool isListableName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..");
}

// A decimal size; anything that is not a number fitting 64 bits gives 0.
qint64 sizeValue(QStringView text)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? value : 0;
}

// On false the entry may be half filled, so the caller must drop it. A fact the server leaves out
// keeps the entry's initial value.
bool parseMlsdLine(const QString &line, FtpEntry *entry)
{
    // The first blank ends the facts, and later ones belong to the name: "type=file;size=12; my
    // file.txt" gives "my file.txt".
    const qsizetype blank = line.indexOf(QLatin1Char(' '));
    if (blank < 0)
        return false;
    entry->name = line.mid(blank + 1).trimmed();
    if (!isListableName(entry->name))
        return false;
    const QStringList facts = line.left(blank).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &fact : facts) {
        const qsizetype equals = fact.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        const QString key = fact.left(equals).trimmed().toLower();
        const QString value = fact.mid(equals + 1).trimmed();
        if (key == QLatin1String("type")) {
            const QString type = value.toLower();
            // The folder itself and its parent.
            if (type == QLatin1String("cdir") || type == QLatin1String("pdir"))
                return false;
            entry->isDir = type == QLatin1String("dir");
            // A prefix test, because a link's target may follow, as in "os.unix=slink:/target".
            entry->isSymlink = type.startsWith(QLatin1String("os.unix=slink"));
        } else if (key == QLatin1String("size")) {
            entry->size = sizeValue(value);
        } else if (key == QLatin1String("modify")) {
            entry->modified = FtpClient::parseTimeval(value);
        }
    }
    return true;
}
} // namespace

QDateTime FtpClient::parseTimeval(const QString &text)
{
    // Drops a fraction of a second: "20240105123000.123" is read as 20240105123000.
    const QString digits = text.left(14);
    if (digits.size() != 14)
        return QDateTime();
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return QDateTime();
    }
    // Date and time apart: read as one local time, a stamp in a daylight-saving gap would be lost.
    const QDate date = QDate::fromString(digits.left(8), QStringLiteral("yyyyMMdd"));
    const QTime time = QTime::fromString(digits.mid(8), QStringLiteral("HHmmss"));
    // The digits may still name no real moment, such as month 13 or second 60.
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    return QDateTime(date, time, Qt::UTC);
}

QList<FtpEntry> FtpClient::parseMlsd(const QByteArray &data)
{
    QList<FtpEntry> entries;
    forEachLine(data, [&entries](const QString &line) {
        FtpEntry entry;
        if (parseMlsdLine(line, &entry))
            entries.append(entry);
    });
    return entries;
}

QList<FtpEntry> FtpClient::parseList(const QByteArray &data)
{
    QList<FtpEntry> entries;
    forEachLine(data, [&entries](const QString &line) {
        if (line.startsWith(QLatin1String("total ")))
            return;
        FtpEntry entry;
        // A line matches at most one pattern, since one starts with a letter or dash and the other
        // with a digit. The name check comes last because both parsers accept "." and "..".
        if ((parseUnixLine(line, &entry) || parseDosLine(line, &entry)) &&
            isListableName(entry.name))
            entries.append(entry);
    });
    return entries;
}

// The date column must match but is not stored, so entry->modified is left untouched. A line that
// does not match leaves the whole entry unchanged.
bool FtpClient::parseUnixLine(const QString &line, FtpEntry *entry)
{
    const QRegularExpressionMatch match = unixLinePattern().match(line);
    if (!match.hasMatch())
        return false;
    const QChar type = line.at(0);
    entry->isDir = type == QLatin1Char('d');
    entry->isSymlink = type == QLatin1Char('l');
    entry->size = sizeValue(match.capturedView(2));
    entry->name = match.captured(4).trimmed();
    if (entry->isSymlink) {
        // A link is listed as "lib -> lib64"; the arrow is found at 3, and cutting there leaves
        // "lib".
        const qsizetype arrow = entry->name.indexOf(QLatin1String(" -> "));
        if (arrow > 0)
            entry->name.truncate(arrow);
    }
    return true;
}

bool FtpClient::parseDosLine(const QString &line, FtpEntry *entry)
{
    const QRegularExpressionMatch match = dosLinePattern().match(line);
    if (!match.hasMatch())
        return false;
    entry->isSymlink = false;
    if (match.capturedView(3) == QLatin1String("<DIR>")) {
        entry->isDir = true;
        // Marks a folder as having no size, which 0 could not do, as an empty file has that.
        entry->size = -1;
    } else {
        entry->isDir = false;
        entry->size = sizeValue(match.capturedView(3));
    }
    entry->name = match.captured(4).trimmed();
    return true;
}
