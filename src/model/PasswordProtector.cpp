/*
 * Chooses the platform's protector at compile time, hands it to the caller as sole owner, and
 * supplies the error sentence for protectors that do not override lastError.
 */
#include "model/PasswordProtector.h"

#include <QCoreApplication>

#ifdef Q_OS_WIN
#include "model/WindowsPasswordProtector.h"
#else
#include "model/SodiumPasswordProtector.h"

#include <QDir>
#include <QFileInfo>
#include <QSysInfo>
#endif

std::unique_ptr<PasswordProtector> PasswordProtector::forSettingsFile(const QString &settingsFile)
{
#ifdef Q_OS_WIN
    Q_UNUSED(settingsFile);
    return std::make_unique<WindowsPasswordProtector>();
#else
    const QFileInfo info(settingsFile);
    // Only the last suffix is dropped: jobs.v2.ini gives jobs.v2.key in the same folder, so a
    // renamed settings file leads to a different key file.
    const QString keyFile =
        info.absoluteDir().filePath(info.completeBaseName() + QStringLiteral(".key"));
    return std::make_unique<SodiumPasswordProtector>(keyFile, QSysInfo::machineUniqueId());
#endif
}

QString PasswordProtector::lastError() const
{
    return QCoreApplication::translate("PasswordProtector",
                                       "It was sealed by another user or on another machine, "
                                       "or it is damaged.");
}
