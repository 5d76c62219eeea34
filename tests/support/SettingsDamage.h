#pragma once

#include <QString>

// Damages a settings file saved by the program, or the key file beside it, as a failing disk,
// an interrupted write or a lost file does. kind is "missing key", "unreadable key" (a folder
// where the key was), "NUL block" (zero bytes over the first job's local folder; the file's
// size changes, so that a process that wrote it does not take it for its own) or "lost count"
// (the job count, the file's last line). False when the file is not as a save leaves it.
namespace SettingsDamage {
bool apply(const QString &kind, const QString &settingsFile);
} // namespace SettingsDamage
