#include "model/SyncJob.h"

#include "ftp/WireText.h"
#include "model/JobChoices.h"

#include <QCoreApplication>
#include <QDir>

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
    if ((!sealedPassword.isEmpty() && config.password.isEmpty()) ||
        (!sealedPassphrase.isEmpty() && config.keyPassphrase.isEmpty())) {
        if (why)
            *why = SyncJob::tr("The stored password of '%1' could not be opened. %2 It is kept "
                               "as stored; the job does not run until its password is entered "
                               "again.")
                       .arg(name, passwordProblem);
        return false;
    }
    const QList<ConfigProblem> problems = config.problems(name);
    if (!problems.isEmpty()) {
        if (why)
            *why = problems.constFirst().sentence;
        return false;
    }
    return true;
}

QList<ConfigProblem> MirrorConfig::problems(const QString &jobName) const
{
    using Field = ConfigProblem::Field;
    QList<ConfigProblem> found;
    const bool named = !jobName.isEmpty();
    // The host comes first, so that a job lacking both reports only the host.
    if (host.trimmed().isEmpty())
        found << ConfigProblem{Field::Host, host,
                               named ? SyncJob::tr("'%1' has no FTP host set.").arg(jobName)
                                     : SyncJob::tr("No FTP host is set.")};
    if (localDir.trimmed().isEmpty()) {
        found << ConfigProblem{Field::LocalFolder, localDir,
                               named ? SyncJob::tr("'%1' has no local folder set.").arg(jobName)
                                     : SyncJob::tr("No local folder is set.")};
    } else if (!QDir::isAbsolutePath(localDir.trimmed())) {
        // A relative folder would depend on where the program was started, and pruning would
        // clean whatever folder that happens to be.
        const QString folder = QDir::toNativeSeparators(localDir);
        found << ConfigProblem{
            Field::RelativeLocalFolder, localDir,
            named ? SyncJob::tr("The local folder of '%1', %2, is not a full path.")
                        .arg(jobName, folder)
                  : SyncJob::tr("The local folder %1 is not a full path.").arg(folder)};
    }
    // A pattern that is no wildcard would match nothing and leave its files to pruning.
    const QString invalid = firstInvalidWildcard(excludes);
    if (!invalid.isEmpty())
        found << ConfigProblem{
            Field::Exclusion, invalid,
            SyncJob::tr("The exclusion '%1' is not a valid wildcard.").arg(invalid)};
    if (!WireText::isKnownEncoding(encoding))
        found << ConfigProblem{Field::Encoding, encoding,
                               SyncJob::tr("The server encoding '%1' is not known.").arg(encoding)};
    if (port == 0)
        found << ConfigProblem{Field::Port, QString::number(port),
                               SyncJob::tr("The server port must be from 1 to 65535.")};
    if (timeout < 1000)
        found << ConfigProblem{Field::Timeout, QString::number(timeout),
                               SyncJob::tr("The network time-out must be at least one second.")};
    // A value no row of its table holds would be one no part of a run handles.
    if (!choiceOf(syncModeChoices(), syncMode))
        found << ConfigProblem{
            Field::Mode, QString::number(int(syncMode)),
            SyncJob::tr("The transfer mode %1 is not one this version knows.").arg(int(syncMode))};
    if (!choiceOf(compareByChoices(), compareBy))
        found << ConfigProblem{
            Field::Comparison, QString::number(int(compareBy)),
            SyncJob::tr("The comparison %1 is not one this version knows.").arg(int(compareBy))};
    return found;
}

QString SyncJob::serverLabel() const
{
    QString label = config.host;
    // Only port 21 is left out: user bob on host nas with port 2121 reads bob@nas:2121, and
    // implicit TLS on 990 still shows its port.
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
    // Takes NewAndChanged and also any number outside the enumeration.
    default:
        label = QStringLiteral("NEW + CHANGED");
        break;
    }
    if (config.deleteExtraneous)
        label += QStringLiteral(" + PRUNE");
    return label;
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
