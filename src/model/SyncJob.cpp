#include "model/SyncJob.h"

#include <QCoreApplication>

namespace {
QString tr(const char *text)
{
    return QCoreApplication::translate("SyncJob", text);
}
} // namespace

bool SyncJob::isRunnable(QString *why) const
{
    // The host is checked first so that a job lacking both reports only the host.
    if (config.host.trimmed().isEmpty()) {
        if (why)
            *why = tr("'%1' has no FTP host set.").arg(name);
        return false;
    }
    if (config.localDir.trimmed().isEmpty()) {
        if (why)
            *why = tr("'%1' has no local folder set.").arg(name);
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
    case NewOnly:
        label = QStringLiteral("NEW ONLY");
        break;
    case FullSync:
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
