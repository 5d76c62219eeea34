#include "model/PasswordProtector.h"

#include "model/SodiumPasswordProtector.h"
#include "model/WindowsPasswordProtector.h"

#include <QDir>
#include <QFileInfo>
#include <QSysInfo>

std::unique_ptr<PasswordProtector> PasswordProtector::forSettingsFile(const QString &settingsFile)
{
#ifdef Q_OS_WIN
    Q_UNUSED(settingsFile);
    return std::make_unique<WindowsPasswordProtector>();
#else
    const QFileInfo info(settingsFile);
    const QString keyFile =
        info.absoluteDir().filePath(info.completeBaseName() + QStringLiteral(".key"));
    return std::make_unique<SodiumPasswordProtector>(keyFile, QSysInfo::machineUniqueId());
#endif
}
