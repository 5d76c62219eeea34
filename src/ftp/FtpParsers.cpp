#include "ftp/FtpParsers.h"

#include "ftp/WireText.h"

#include <QRegularExpression>

#include <algorithm>

namespace {
const QRegularExpression &replyLinePattern()
{
    // A final line may carry no text at all: "200 " is "200" once its blanks are stripped.
    static const QRegularExpression pattern(QStringLiteral("^(\\d{3})([ -]|$)"));
    return pattern;
}

// The group column is optional; the date is as ls prints it ("Mar  3 10:15", "Jan  1  2020") or
// in its long ISO style ("2024-01-31 12:00").
const QRegularExpression &unixLinePattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("^([-dl])[rwxstST-]{9}[.+@]?\\s+\\d+\\s+\\S+(?:\\s+\\S+)?\\s+(\\d+)\\s+"
                       "(\\S{3}\\s+\\d{1,2}\\s+(?:\\d{4}|\\d{1,2}:\\d{2})|"
                       "\\d{4}-\\d{2}-\\d{2}\\s+\\d{2}:\\d{2}) (.+)$"));
    return pattern;
}

// The time has AM or PM, or is on IIS's 24-hour clock.
const QRegularExpression &dosLinePattern()
{
    static const QRegularExpression pattern(QStringLiteral(
        "^(\\d{2}-\\d{2}-\\d{2,4})\\s+(\\d{1,2}:\\d{2}(?:\\s*[AaPp][Mm])?)\\s+(<DIR>|\\d+)"
        " (.+)$"));
    return pattern;
}

// Splits at LF or CR LF and reads each non-empty line, bytes that are no UTF-8 kept, so a huge
// listing never exists as one decoded text.
template <typename Visit> void forEachLine(const QByteArray &data, Visit visit)
{
    qsizetype start = 0;
    while (start < data.size()) {
        qsizetype end = data.indexOf('\n', start);
        const qsizetype next = end < 0 ? data.size() : end + 1;
        if (end < 0)
            end = data.size();
        else if (end > start && data.at(end - 1) == '\r')
            --end;
        if (end > start)
            visit(WireText::fromBytes(QByteArrayView(data.constData() + start, end - start)));
        start = next;
    }
}

bool isListableName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..");
}

// A decimal size of plain digits, or -1 when it is none or does not fit 64 bits: a size read
// as 0 would pass a short transfer as complete.
qint64 sizeValue(QStringView text)
{
    const bool digits = !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
    bool ok = false;
    const qint64 value = digits ? text.toLongLong(&ok) : -1;
    return ok ? value : -1;
}

// A DOS line's name, which starts at a fixed column: one blank after a size, and after "<DIR>"
// where IIS puts it, ten blanks on (the width of the size field). A folder line padded otherwise
// cannot tell a name's leading blanks from the padding, so it loses them.
QString dosName(const QString &afterOneBlank, bool isDir)
{
    if (!isDir)
        return afterOneBlank;
    constexpr qsizetype iisPadding = 9;
    qsizetype blanks = 0;
    while (blanks < afterOneBlank.size() && afterOneBlank.at(blanks) == QLatin1Char(' '))
        ++blanks;
    return afterOneBlank.mid(blanks >= iisPadding && blanks < afterOneBlank.size() ? iisPadding
                                                                                   : blanks);
}

enum class MlsdLine
{
    Entry,
    Skipped, // the folder itself, its parent, "." or ".."
    Unread   // no facts line, or no entry that can be mirrored: an entry may hide behind it
};

// Whether the text before the name reads as facts: "fact=value;" pieces ending in ";". Without
// this, a line such as "DELE x" would pass for a file "x", and a line whose blank is missing
// ("type=file;size=3;thesis.doc") would hide an entry without being noticed.
bool isFactsPart(QStringView facts)
{
    return facts.endsWith(u';') && facts.contains(u'=');
}

bool isLinkType(QStringView type)
{
    // "slink" is the common spelling, "symlink" the standardised one.
    return type.startsWith(u"os.unix=slink", Qt::CaseInsensitive) ||
           type.startsWith(u"os.unix=symlink", Qt::CaseInsensitive);
}

MlsdLine parseMlsdLine(const QString &line, RemoteEntry *entry)
{
    const qsizetype blank = line.indexOf(QLatin1Char(' '));
    if (blank < 0 || !isFactsPart(QStringView(line).left(blank)))
        return MlsdLine::Unread;
    // Exactly one blank ends the facts; a blank after it belongs to the name.
    entry->name = line.mid(blank + 1);
    entry->remoteName = entry->name;
    if (entry->name.isEmpty())
        return MlsdLine::Unread;
    if (!isListableName(entry->name))
        return MlsdLine::Skipped;
    const QStringView facts = QStringView(line).left(blank);
    for (const QStringView fact : facts.tokenize(u';', Qt::SkipEmptyParts)) {
        const qsizetype equals = fact.indexOf(u'=');
        if (equals < 0)
            continue;
        const QStringView key = fact.left(equals).trimmed();
        const QStringView value = fact.mid(equals + 1).trimmed();
        if (key.compare(u"type", Qt::CaseInsensitive) == 0) {
            if (value.compare(u"cdir", Qt::CaseInsensitive) == 0 ||
                value.compare(u"pdir", Qt::CaseInsensitive) == 0)
                return MlsdLine::Skipped;
            entry->isDir = value.compare(u"dir", Qt::CaseInsensitive) == 0;
            entry->isSymlink = isLinkType(value);
            // A device, a pipe or a socket cannot be fetched as a file: the line is
            // skipped like a LIST device line.
            if (!entry->isDir && !entry->isSymlink &&
                value.compare(u"file", Qt::CaseInsensitive) != 0)
                return MlsdLine::Unread;
        } else if (key.compare(u"size", Qt::CaseInsensitive) == 0) {
            entry->size = sizeValue(value);
            if (entry->size < 0)
                return MlsdLine::Unread;
        } else if (key.compare(u"modify", Qt::CaseInsensitive) == 0) {
            entry->modified = FtpParsers::parseTimeval(value.toString());
        }
    }
    return MlsdLine::Entry;
}

// The number of `count` ASCII digits at `from`; the caller has checked that they are digits.
int digitsAt(QStringView text, int from, int count)
{
    int value = 0;
    for (int i = from; i < from + count; ++i)
        value = value * 10 + (text.at(i).unicode() - u'0');
    return value;
}
} // namespace

namespace FtpParsers {
ReplyStep takeReplyLine(const QByteArray &bytes, ReplyInProgress *reply)
{
    // Raw bytes are kept, so that a folder named in a reply can be named back exactly.
    const QString line = WireText::fromBytes(bytes).trimmed();
    reply->text += line;
    reply->text += QLatin1Char('\n');
    if (reply->text.size() > maxReplyBytes)
        return ReplyStep::TooLong;
    const QRegularExpressionMatch match = replyLinePattern().match(line);
    if (!match.hasMatch())
        return ReplyStep::More;
    const QString lineCode = match.captured(1);
    if (match.capturedView(2) == QLatin1String("-")) {
        if (reply->firstCode.isEmpty())
            reply->firstCode = lineCode;
        return ReplyStep::More;
    }
    // Inside a multi-line reply, a line with another code is text, not its end.
    if (!reply->firstCode.isEmpty() && lineCode != reply->firstCode)
        return ReplyStep::More;
    reply->code = lineCode.toInt();
    reply->text = reply->text.trimmed();
    return ReplyStep::Complete;
}

QDateTime parseTimeval(const QString &text)
{
    const QStringView digits = QStringView(text).left(14);
    if (digits.size() != 14)
        return QDateTime();
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return QDateTime();
    }
    // The digits are UTC wall time; taken as local time first, a stamp in a daylight-saving gap
    // would be lost.
    const QDate date(digitsAt(digits, 0, 4), digitsAt(digits, 4, 2), digitsAt(digits, 6, 2));
    const int hour = digitsAt(digits, 8, 2);
    const int minute = digitsAt(digits, 10, 2);
    const int second = digitsAt(digits, 12, 2);
    if (!date.isValid() || !QTime::isValid(hour, minute, second))
        return QDateTime();
    return QDateTime(date, QTime(hour, minute, second), Qt::UTC);
}

QList<RemoteEntry> parseMlsd(const QByteArray &data, QStringList *unread, const QString &encoding)
{
    QList<RemoteEntry> entries;
    forEachLine(data, [&entries, unread, &encoding](const QString &line) {
        RemoteEntry entry;
        switch (parseMlsdLine(line, &entry)) {
        case MlsdLine::Entry:
            entry.name = WireText::localName(entry.remoteName, encoding);
            entries.append(entry);
            break;
        case MlsdLine::Skipped:
            break;
        case MlsdLine::Unread:
            if (unread)
                unread->append(line);
            break;
        }
    });
    return entries;
}

QList<RemoteEntry> parseList(const QByteArray &data, QStringList *unread, const QString &encoding)
{
    QList<RemoteEntry> entries;
    forEachLine(data, [&entries, unread, &encoding](const QString &line) {
        if (line.startsWith(QLatin1String("total ")))
            return;
        RemoteEntry entry;
        if (!parseUnixLine(line, &entry) && !parseDosLine(line, &entry)) {
            if (unread)
                unread->append(line);
            return;
        }
        entry.name = WireText::localName(entry.remoteName, encoding);
        if (isListableName(entry.remoteName))
            entries.append(entry);
    });
    return entries;
}

bool parseUnixLine(const QString &line, RemoteEntry *entry)
{
    const QRegularExpressionMatch match = unixLinePattern().match(line);
    if (!match.hasMatch())
        return false;
    const QChar type = line.at(0);
    entry->isDir = type == QLatin1Char('d');
    entry->isSymlink = type == QLatin1Char('l');
    entry->size = sizeValue(match.capturedView(2));
    if (entry->size < 0)
        return false;
    // The name starts one blank after the time and runs to the line end, blanks and all.
    entry->name = match.captured(4);
    if (entry->isSymlink) {
        const qsizetype arrow = entry->name.indexOf(QLatin1String(" -> "));
        if (arrow > 0)
            entry->name.truncate(arrow);
    }
    entry->remoteName = entry->name;
    return true;
}

bool parseDosLine(const QString &line, RemoteEntry *entry)
{
    const QRegularExpressionMatch match = dosLinePattern().match(line);
    if (!match.hasMatch())
        return false;
    entry->isSymlink = false;
    if (match.capturedView(3) == QLatin1String("<DIR>")) {
        entry->isDir = true;
        entry->size = -1;
    } else {
        entry->isDir = false;
        entry->size = sizeValue(match.capturedView(3));
        if (entry->size < 0)
            return false;
    }
    entry->name = dosName(match.captured(4), entry->isDir);
    entry->remoteName = entry->name;
    return true;
}
} // namespace FtpParsers
