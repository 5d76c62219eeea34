#pragma once

#include <QCoreApplication>
#include <QString>

// Whether the window program starts, minimised, when the user logs in. The state lives only
// where the desktop looks for it, never in the settings, so the menu cannot disagree with what
// the next login does: an XDG autostart entry, or on Windows a value under the user's Run key.
class LoginStart
{
    Q_DECLARE_TR_FUNCTIONS(LoginStart)

public:
    // The command-line option the entry starts the program with.
    static QString minimisedOption();

    static bool isEnabled();
    // Writes or removes the entry that starts the running program. False, with a finished
    // sentence in *why, when the entry cannot be written or removed.
    [[nodiscard]] static bool setEnabled(bool enabled, QString *why);

#ifndef Q_OS_WIN
    // $XDG_CONFIG_HOME/autostart/<desktop id>.desktop, ~/.config/autostart/… by default.
    static QString entryPath();
    // The autostart entry that starts program, minimised.
    static QString entryText(const QString &program);
#endif
};
