/*
 * Breaks a saved settings file or its key file in a chosen way; the settings file is rewritten
 * only after the text to damage was found in it.
 */
#include "SettingsDamage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace SettingsDamage {
bool apply(const QString &kind, const QString &settingsFile)
{
    const QFileInfo info(settingsFile);
    const QString key =
        info.absoluteDir().filePath(info.completeBaseName() + QStringLiteral(".key"));
    if (kind == QLatin1String("missing key"))
        return QFile::remove(key);
    if (kind == QLatin1String("unreadable key"))
        return QFile::remove(key) && QDir().mkpath(key);

    QFile file(settingsFile);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray bytes = file.readAll();
    file.close();
    if (kind == QLatin1String("NUL block")) {
        const qsizetype at = bytes.indexOf("1\\localDir=");
        if (at < 0)
            return false;
        // The 16 bytes are the 11 of the key and the first 5 after it; 24 zeros replace them.
        bytes.replace(at, 16, QByteArray(24, '\0'));
    } else if (kind == QLatin1String("lost count")) {
        const qsizetype at = bytes.lastIndexOf("\nsize=");
        // For "a=1\nsize=2\n", at is 3 and the next line end is the last byte, so "a=1\n" is kept.
        if (at < 0 || bytes.indexOf('\n', at + 1) != bytes.size() - 1)
            return false;
        bytes.truncate(at + 1);
    } else {
        return false;
    }
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}
} // namespace SettingsDamage
