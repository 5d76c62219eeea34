/*
 * Turns a MirrorResult into the texts shown for a run: a compact count line, a sentence of counts,
 * a preview's findings, and a change's path shortened to its job folder. The functions keep no
 * state of their own and work from their arguments, so they can be called in any order.
 * resultSummary builds on runSummary and outcomeWord, while summaryInTodaysUnits works on a
 * summary already stored as text. The registration at the end makes the mirror's types known to
 * Qt's meta-type system.
 */
#include "mirror/MirrorResult.h"
#include "mirror/RunProgress.h"
#include "model/SyncJob.h"
#include "sftp/HostKeyCheck.h"

#include "model/DisplayText.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>

QString runSummary(const MirrorResult &result)
{
    QString counts =
        QCoreApplication::translate("MirrorResult", "%1 NEW · %2 SAME · %3 DEL · %4 FAIL")
            .arg(QString::number(result.downloaded), QString::number(result.upToDate),
                 QString::number(result.deleted), QString::number(result.failed));
    if (result.skipped > 0)
        counts += QCoreApplication::translate("MirrorResult", " · %1 SKIPPED")
                      .arg(QString::number(result.skipped));
    // The size stays last: summaryInTodaysUnits looks for one only at the end of the text.
    counts += QStringLiteral(" · ") + transferSizeText(result.bytes);
    return result.preview ? QCoreApplication::translate("MirrorResult", "PREVIEW · %1").arg(counts)
                          : counts;
}

namespace {
// Free functions have no class to give them a translation context, so this supplies the one
// runSummary names.
QString tr(const char *text)
{
    return QCoreApplication::translate("MirrorResult", text);
}

QString files(int count)
{
    return pluralCount(count, tr("file"), tr("files"));
}
} // namespace

QString outcomeWord(RunOutcome outcome)
{
    switch (outcome) {
    case RunOutcome::Finished:
        return tr("Finished");
    case RunOutcome::Incomplete:
        return tr("Incomplete");
    case RunOutcome::Failed:
        return tr("Failed");
    case RunOutcome::Stopped:
        return tr("Stopped");
    }
    // Reached only by a value outside the cases above.
    return QString();
}

QString runCounts(const MirrorResult &result)
{
    QString counts = tr("%1 downloaded, %2 up to date, %3 deleted, %4 failed")
                         .arg(QString::number(result.downloaded), QString::number(result.upToDate),
                              QString::number(result.deleted), QString::number(result.failed));
    if (result.skipped > 0)
        counts += tr(", %1 skipped").arg(QString::number(result.skipped));
    return counts;
}

// A failed or stopped run gets its outcome in front, as in "STOPPED · 3 NEW · …"; a preview
// doesn't, however it ended.
QString resultSummary(const MirrorResult &result)
{
    const RunOutcome outcome = result.outcome();
    if (result.preview || outcome == RunOutcome::Finished || outcome == RunOutcome::Incomplete)
        return runSummary(result);
    return QStringLiteral("%1 · %2").arg(outcomeWord(outcome).toUpper(), runSummary(result));
}

QString summaryInTodaysUnits(const QString &stored)
{
    // Only the size that ends the summary is a unit of ours; a job's text elsewhere stays.
    static const QRegularExpression oldSize(QStringLiteral("(\\d+(?:\\.\\d+)?) (KB|MB)$"));
    const QRegularExpressionMatch size = oldSize.match(stored);
    if (!size.hasMatch())
        return stored;
    // Both units count in 1024s: "1.5 MB" becomes 1.5 × 1048576 = 1572864 bytes. A fraction of a
    // byte is cut off.
    const double unit = size.captured(2) == QLatin1String("KB") ? 1024.0 : 1024.0 * 1024.0;
    const auto bytes = qint64(size.captured(1).toDouble() * unit);
    return stored.left(size.capturedStart()) + transferSizeText(bytes);
}

QString previewSummary(const MirrorResult &result)
{
    QStringList found;
    if (result.downloaded > 0)
        found << tr("%1 to download, %2")
                     .arg(files(result.downloaded), transferSizeText(result.bytes));
    if (result.deleted > 0)
        found << tr("%1 to delete").arg(files(result.deleted));
    if (result.skipped > 0)
        found << tr("%1 skipped on the server")
                     .arg(pluralCount(result.skipped, tr("entry"), tr("entries")));
    const QString counts = found.join(QStringLiteral("; "));
    // What an unfinished preview found is not all a run would do: it must not read as a plan.
    if (result.stopped || !result.ok) {
        // Stopped wins when the result is also not ok.
        const QString end = result.stopped ? tr("Preview stopped") : tr("Preview failed");
        return counts.isEmpty() ? end : tr("%1; so far %2").arg(end, counts);
    }
    return counts.isEmpty() ? tr("Nothing to download or delete") : counts;
}

QString pathInJob(const MirrorResult &result, const PlannedChange &change)
{
    const bool download = change.action == PlannedChange::Action::Download;
    const QString folder = download ? result.remoteFolder : result.localFolder;
    if (folder.isEmpty())
        return change.path;
    // An entry outside the local folder comes back with leading "../" parts.
    if (!download)
        return QDir(folder).relativeFilePath(change.path);
    // The closing slash keeps "/data" from matching "/database/x"; "/data/a/b.txt" gives
    // "a/b.txt", and a path not below the folder is returned whole.
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return change.path.startsWith(prefix) ? change.path.mid(prefix.size()) : change.path;
}

// Queued connections made by signature look argument types up by these names, so this has to run
// before such a connection carries one.
void registerMirrorTypes()
{
    qRegisterMetaType<MirrorConfig>("MirrorConfig");
    qRegisterMetaType<MirrorResult>("MirrorResult");
    qRegisterMetaType<LogLevel>("LogLevel");
    qRegisterMetaType<RunStatus>("RunStatus");
    qRegisterMetaType<RunProgress>("RunProgress");
    qRegisterMetaType<HostKeyCheck>("HostKeyCheck");
}
