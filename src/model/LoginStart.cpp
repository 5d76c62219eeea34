/*
 * Makes the running executable start at login, or stops it from doing so, and reports which is the
 * case. Nothing is cached: isEnabled looks at the registry value or desktop entry afresh on each
 * call, and setEnabled writes or removes that same item. On Windows both work on one value under
 * runKey; elsewhere both take the file from entryPath, and setEnabled fills it with entryText.
 */
#include "model/LoginStart.h"

#include "model/ProgramIdentity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#ifdef Q_OS_WIN
#include <QSettings>
#else
#include <QSaveFile>
#include <QStandardPaths>
#endif

QString LoginStart::minimisedOption()
{
    return QStringLiteral("minimised");
}

#ifdef Q_OS_WIN

namespace {
const QString runKey =
    QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
} // namespace

bool LoginStart::isEnabled()
{
    const QSettings run(runKey, QSettings::NativeFormat);
    // Only the presence of the value counts; its command is not compared with the path of the
    // running executable.
    return run.contains(ProgramIdentity::application());
}

bool LoginStart::setEnabled(bool enabled, QString *why)
{
    QSettings run(runKey, QSettings::NativeFormat);
    if (enabled) {
        const QString program = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
        // The quotes keep a path with spaces in one piece: C:\My Apps\p.exe is stored as "C:\My
        // Apps\p.exe" --minimised.
        run.setValue(ProgramIdentity::application(),
                     QStringLiteral("\"%1\" --%2").arg(program, minimisedOption()));
    } else {
        run.remove(ProgramIdentity::application());
    }
    // Flushes before status() is read, so that a failed write is known when the result is chosen.
    run.sync();
    if (run.status() == QSettings::NoError)
        return true;
    *why = tr("Cannot change the value %1 under the registry key %2.")
               .arg(ProgramIdentity::application(), runKey);
    return false;
}

#else

namespace {
// A string value of a desktop entry escapes its backslashes and line breaks.
QString escapedValue(const QString &text)
{
    QString escaped;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\'))
            escaped += QLatin1String("\\\\");
        else if (c == QLatin1Char('\n'))
            escaped += QLatin1String("\\n");
        else if (c == QLatin1Char('\t'))
            escaped += QLatin1String("\\t");
        else if (c == QLatin1Char('\r'))
            escaped += QLatin1String("\\r");
        else
            escaped += c;
    }
    return escaped;
}

// One argument of an Exec line: a "%" would start a field code, and an argument holding a
// reserved character is quoted, with ", `, $ and \ escaped inside the quotes.
QString execArgument(const QString &argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QString quoted = argument;
    // "%" is not in the reserved set, so doubling it does not by itself cause quoting.
    quoted.replace(QLatin1Char('%'), QLatin1String("%%"));
    const bool needsQuotes =
        std::any_of(quoted.cbegin(), quoted.cend(), [](QChar c) { return reserved.contains(c); });
    if (!needsQuotes)
        return quoted;
    QString inner;
    for (const QChar c : quoted) {
        // For example, /opt/a b$c becomes "/opt/a b\$c", quotes included.
        if (QStringLiteral("\"`$\\").contains(c))
            inner += QLatin1Char('\\');
        inner += c;
    }
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

// Desktops also switch an entry off without removing it.
bool switchedOff(const QByteArray &key, const QByteArray &value)
{
    return (key == "Hidden" && value == "true") ||
           (key == "X-GNOME-Autostart-enabled" && value == "false");
}
} // namespace

QString LoginStart::entryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/") + ProgramIdentity::applicationId() +
           QStringLiteral(".desktop");
}

QString LoginStart::entryText(const QString &program)
{
    // Escaping happens twice, in this order: first as an Exec argument, then as a string value.
    // The \$ made by the first step is therefore written to the file as \\$.
    const QString exec = execArgument(program) + QStringLiteral(" --") + minimisedOption();
    // Both values go in through a single arg() call, so a "%1" inside the path is not taken for a
    // placeholder.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=%1\n"
                          "Comment=Starts %1 in the system tray\n"
                          "Exec=%2\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(ProgramIdentity::application(), escapedValue(exec));
}

bool LoginStart::isEnabled()
{
    QFile file(entryPath());
    // A missing or unreadable entry counts as off.
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bool inEntryGroup = false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.startsWith('[')) {
            inEntryGroup = line == "[Desktop Entry]";
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        // Keys of other groups are ignored, as are lines with no "=" or nothing before it.
        if (inEntryGroup && equals > 0 &&
            switchedOff(line.left(equals).trimmed(), line.mid(equals + 1).trimmed()))
            return false;
    }
    return true;
}

bool LoginStart::setEnabled(bool enabled, QString *why)
{
    const QString path = entryPath();
    if (!enabled) {
        QFile entry(path);
        // An entry that is already absent counts as success, so disabling twice is harmless.
        if (!entry.exists() || entry.remove())
            return true;
        *why = tr("Cannot remove the autostart entry %1: %2").arg(path, entry.errorString());
        return false;
    }
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        *why = tr("Cannot create the autostart folder %1.").arg(folder);
        return false;
    }
    // QSaveFile replaces the target only in commit(), so a failed write leaves an earlier entry as
    // it was. Success replaces the whole text, including a line that had switched the entry off.
    QSaveFile entry(path);
    if (!entry.open(QIODevice::WriteOnly) ||
        entry.write(entryText(QCoreApplication::applicationFilePath()).toUtf8()) < 0 ||
        !entry.commit()) {
        *why = tr("Cannot write the autostart entry %1: %2").arg(path, entry.errorString());
        return false;
    }
    return true;
}

#endif
