#pragma once

#include <QString>

// Which of the names a server lists the walk may join to a local folder. Plain text work, so each
// rule holds the same on every platform; only isUnsafeName applies the Windows rule on Windows.
namespace NameRules {

// A name the server listed that cannot safely be joined to a local folder: empty, "." or "..",
// or holding a path separator, a NUL or a line break. Such a name could write or prune outside
// the job's folder, or smuggle a second command onto the control connection. So is a name still
// holding bytes the server's encoding could not read (see WireText).
bool isUnsafeName(const QString &name);
// What Windows adds to that: a drive or stream colon, a device name such as "CON" or "com1.txt",
// which opens the device instead of a file, and a trailing dot or blank, which Windows drops
// ("..." would name the folder itself). Checked on Windows only.
bool isUnsafeOnWindows(const QString &name);
// Whether a local folder can hold an entry of that name at all, safe or not: pruning could only
// reach a local namesake of a skipped name that passes this.
bool canNameLocalEntry(const QString &name);

} // namespace NameRules
