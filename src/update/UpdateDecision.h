#pragma once

#include "update/UpdateInfo.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

// What the program makes of the update service: when it asks on its own, where it asks, and
// whether an answer is offered to the user. Pure functions, so the window only presents.
namespace UpdateDecision {

// An automatic check runs at most once in this many seconds; a failed check counts too.
constexpr qint64 automaticCheckSpacingSecs = 20 * 60 * 60;

// What an answer of the service means for the user.
enum Verdict
{
    UpToDate, // the running version is the latest or newer
    Skipped,  // newer, but the user chose to skip it and this check was automatic
    Offered,  // newer: the update dialog is shown
};

// True when the automatic check at start-up is due: checking is switched on and the last
// check (successful or not) ended long enough ago, or never.
bool automaticCheckDue(bool checkForUpdates, const QDateTime &lastCheck, const QDateTime &now);

// The endpoint named by the setting, or the built-in one when the setting is blank.
QUrl endpointUrl(const QString &setting);

// A critical update and a check by hand are offered whatever version was skipped.
Verdict judge(const UpdateInfo &info, const QString &currentVersion, const QString &skippedVersion,
              bool manual);

} // namespace UpdateDecision
