#include "update/UpdateDecision.h"

#include "model/ProgramIdentity.h"
#include "update/UpdateChecker.h"

namespace UpdateDecision {

bool automaticCheckDue(bool checkForUpdates, const QDateTime &lastCheck, const QDateTime &now)
{
    if (!checkForUpdates)
        return false;
    if (!lastCheck.isValid())
        return true;
    // A last check in the future means the clock was wrong then; it must not hold off checks
    // until that date comes round.
    const qint64 since = lastCheck.secsTo(now);
    return since < 0 || since >= automaticCheckSpacingSecs;
}

QUrl endpointUrl(const QString &setting)
{
    const QString text = setting.trimmed();
    if (text.isEmpty())
        return QUrl(ProgramIdentity::updateEndpoint());
    return QUrl(text, QUrl::TolerantMode);
}

Verdict judge(const UpdateInfo &info, const QString &currentVersion, const QString &skippedVersion,
              bool manual)
{
    if (UpdateChecker::compareVersions(info.latestVersion, currentVersion) <= 0)
        return UpToDate;
    const bool skipped = !skippedVersion.isEmpty() &&
                         UpdateChecker::compareVersions(info.latestVersion, skippedVersion) <= 0;
    if (skipped && !manual && !info.critical)
        return Skipped;
    return Offered;
}

} // namespace UpdateDecision
