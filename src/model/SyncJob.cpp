#include "model/SyncJob.h"

#include "ftp/WireText.h"

#include <QCoreApplication>

bool SyncJob::isRunnable(QString *why) const
{
    // A job read only in part, or without its password, could log in as someone else or
    // mirror into a folder it never named.
    if (!damagedEntry.isEmpty()) {
        if (why)
            *why = SyncJob::tr("'%1' did not read cleanly from the settings file: %2 It is kept "
                               "as stored and does not run until it is saved again from its "
                               "settings.")
                       .arg(name, damage);
        return false;
    }
    if (!sealedPassword.isEmpty() && config.password.isEmpty()) {
        if (why)
            *why = SyncJob::tr("The stored password of '%1' could not be opened. %2 It is kept "
                               "as stored; the job does not run until its password is entered "
                               "again.")
                       .arg(name, passwordProblem);
        return false;
    }
    // The host is checked first so that a job lacking both reports only the host.
    if (config.host.trimmed().isEmpty()) {
        if (why)
            *why = SyncJob::tr("'%1' has no FTP host set.").arg(name);
        return false;
    }
    if (config.localDir.trimmed().isEmpty()) {
        if (why)
            *why = SyncJob::tr("'%1' has no local folder set.").arg(name);
        return false;
    }
    return true;
}

QString SyncJob::serverLabel() const
{
    QString label = config.host;
    if (config.port != 21)
        label += QStringLiteral(":%1").arg(config.port);
    if (!config.user.isEmpty())
        label = config.user + QLatin1Char('@') + label;
    return label;
}

QString SyncJob::syncModeLabel() const
{
    QString label;
    switch (config.syncMode) {
    case SyncMode::NewOnly:
        label = QStringLiteral("NEW ONLY");
        break;
    case SyncMode::FullSync:
        label = QStringLiteral("FULL SYNC");
        break;
    default:
        label = QStringLiteral("NEW + CHANGED");
        break;
    }
    if (config.deleteExtraneous)
        label += QStringLiteral(" + PRUNE");
    return label;
}

QString pluralCount(int n, const QString &singular, const QString &plural)
{
    return QStringLiteral("%1 %2").arg(n).arg(n == 1 ? singular : plural);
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

namespace {

// One folder's part of a path pattern: "*" and "?" stay within the folder, "**" crosses into
// others. False when a piece is no wildcard (such as "[notes"), which the pieces around it could
// otherwise close into a valid expression; expression is then that piece's invalid one.
bool appendSegment(const QString &segment, QString *expression)
{
    QStringList pieces;
    for (const QString &piece : segment.split(QStringLiteral("**"))) {
        pieces << QRegularExpression::wildcardToRegularExpression(
            piece, QRegularExpression::UnanchoredWildcardConversion);
        if (!QRegularExpression(pieces.constLast()).isValid()) {
            *expression = pieces.constLast();
            return false;
        }
    }
    *expression += pieces.join(QStringLiteral(".*"));
    return true;
}

} // namespace

bool Exclusion::matches(const QString &path) const
{
    return expression.match(byPath ? path : path.mid(path.lastIndexOf(QLatin1Char('/')) + 1))
        .hasMatch();
}

Exclusion exclusionFor(const QString &pattern)
{
    QString text = pattern.trimmed();
#ifdef Q_OS_WIN
    // No Windows name holds a backslash: there it can only be meant as the separator.
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
#endif
    // "logs/" means the folder logs, as a name: a trailing "/" makes no path of it.
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    Exclusion exclusion;
    exclusion.byPath = text.contains(QLatin1Char('/'));
    if (!exclusion.byPath) {
        exclusion.expression = QRegularExpression::fromWildcard(text, Qt::CaseInsensitive);
        return exclusion;
    }
    // A leading "/" pins the pattern to the job's folder; without one it may match the path's
    // last folders wherever they are, as rsync and rclone read it.
    QString expression = text.startsWith(QLatin1Char('/')) ? QString() : QStringLiteral("(?:.*/)?");
    const QStringList segments = text.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const bool last = i + 1 == segments.size();
        // "a/**/b" holds "a/b" too: the folders "**" stands for may be none.
        if (segments.at(i) == QLatin1String("**")) {
            expression += last ? QStringLiteral(".*") : QStringLiteral("(?:.*/)?");
            continue;
        }
        if (!appendSegment(segments.at(i), &expression)) {
            exclusion.expression = QRegularExpression(expression);
            return exclusion;
        }
        if (!last)
            expression += QLatin1Char('/');
    }
    exclusion.expression = QRegularExpression(QRegularExpression::anchoredPattern(expression),
                                              QRegularExpression::CaseInsensitiveOption);
    return exclusion;
}

QString firstInvalidWildcard(const QStringList &patterns)
{
    for (const QString &pattern : patterns) {
        if (!pattern.trimmed().isEmpty() && !exclusionFor(pattern).expression.isValid())
            return pattern.trimmed();
    }
    return QString();
}
