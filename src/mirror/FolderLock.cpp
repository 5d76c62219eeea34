#include "mirror/FolderLock.h"

#include "model/ProgramIdentity.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/sysmacros.h>
#endif

namespace {
// How a try at one lock ended.
enum class Take
{
    Held,
    HeldByRunThere,  // a run holds that very folder
    HeldByRunInside, // only runs on folders inside it hold it, shared
    Failed,
};

#ifdef Q_OS_WIN
using Handle = HANDLE;
const Qt::CaseSensitivity pathCase = Qt::CaseInsensitive;

qintptr stored(Handle handle)
{
    return reinterpret_cast<qintptr>(handle);
}

Handle fromStored(qintptr handle)
{
    return reinterpret_cast<Handle>(handle);
}

bool openLockFile(const QString &path, Handle *file, QString *why)
{
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    *file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (*file != INVALID_HANDLE_VALUE)
        return true;
    *why = FolderLock::tr("Cannot open the lock file '%1': %2")
               .arg(QDir::toNativeSeparators(path), qt_error_string(int(GetLastError())));
    return false;
}

// One byte far beyond the text is locked, so the text stays readable to other processes.
OVERLAPPED lockedByte()
{
    OVERLAPPED at = {};
    at.OffsetHigh = 1;
    return at;
}

// True when locked; false with *busy set when another handle's lock is in the way.
bool lockHandle(Handle file, bool exclusive, bool *busy, int *error)
{
    OVERLAPPED at = lockedByte();
    const DWORD mode = (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | LOCKFILE_FAIL_IMMEDIATELY;
    if (LockFileEx(file, mode, 0, 1, 0, &at))
        return true;
    *error = int(GetLastError());
    *busy = *error == ERROR_LOCK_VIOLATION;
    return false;
}

void closeHandle(Handle file)
{
    // Unlocked first: the system frees the locks of a closed handle only when it gets to it.
    OVERLAPPED at = lockedByte();
    UnlockFileEx(file, 0, 1, 0, &at);
    CloseHandle(file);
}

void replaceText(Handle file, const QByteArray &text)
{
    DWORD written = 0;
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
        SetEndOfFile(file))
        WriteFile(file, text.constData(), DWORD(text.size()), &written, nullptr);
}

// The folder's volume and file index, the same through every path to it (mapped drives,
// junctions, short names); empty where the file system keeps no index.
QString folderIdentity(const QString &path)
{
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    // Opened for its attributes alone and sharing everything, this handle is in no one's way.
    const HANDLE folder = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        return QString();
    BY_HANDLE_FILE_INFORMATION info = {};
    const bool known = GetFileInformationByHandle(folder, &info);
    CloseHandle(folder);
    if (!known || (info.nFileIndexHigh == 0 && info.nFileIndexLow == 0))
        return QString();
    return QStringLiteral("%1-%2%3")
        .arg(qulonglong(info.dwVolumeSerialNumber), 8, 16, QLatin1Char('0'))
        .arg(qulonglong(info.nFileIndexHigh), 8, 16, QLatin1Char('0'))
        .arg(qulonglong(info.nFileIndexLow), 8, 16, QLatin1Char('0'));
}

#else

using Handle = int;
const Qt::CaseSensitivity pathCase = Qt::CaseSensitive;

qintptr stored(Handle descriptor)
{
    return descriptor;
}

Handle fromStored(qintptr descriptor)
{
    return Handle(descriptor);
}

bool openLockFile(const QString &path, Handle *file, QString *why)
{
    *file = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                   0644);
    if (*file >= 0)
        return true;
    *why = FolderLock::tr("Cannot open the lock file '%1': %2").arg(path, qt_error_string(errno));
    return false;
}

bool lockHandle(Handle file, bool exclusive, bool *busy, int *error)
{
    if (::flock(file, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0)
        return true;
    *error = errno;
    *busy = *error == EWOULDBLOCK;
    return false;
}

void closeHandle(Handle file)
{
    // Closing the last descriptor of the open file ends its flock.
    ::close(file);
}

void replaceText(Handle file, const QByteArray &text)
{
    if (::ftruncate(file, 0) == 0) {
        [[maybe_unused]] const ssize_t written =
            ::pwrite(file, text.constData(), size_t(text.size()), 0);
    }
}

// The folder's device and inode, the same through every path to it, bind mounts included.
QString folderIdentity(const QString &path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return QString();
    return QStringLiteral("%1-%2")
        .arg(qulonglong(info.st_dev), 0, 16)
        .arg(qulonglong(info.st_ino), 0, 16);
}

#endif

// The key of a folder without an identity. Windows compares paths without regard to case, so
// two spellings of one folder must give one key there.
QString pathKey(const QString &folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    const QString path = canonical.isEmpty() ? QDir::cleanPath(folder) : canonical;
    return pathCase == Qt::CaseInsensitive ? path.toCaseFolded() : path;
}

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Locks an open handle. A run that finds a folder held exclusively learns whether a run holds
// that folder itself, or only runs inside it hold it shared.
Take take(Handle file, bool exclusive, int *error)
{
    bool busy = false;
    if (lockHandle(file, exclusive, &busy, error))
        return Take::Held;
    if (!busy)
        return Take::Failed;
    if (!exclusive)
        return Take::HeldByRunThere;
    int ignored = 0;
    return lockHandle(file, false, &busy, &ignored) ? Take::HeldByRunInside : Take::HeldByRunThere;
}

// Locks one folder: exclusively the run's own, shared each folder above it. What it holds is
// added to *held, which the caller gives up on any result but Held.
Take takeFolder(const QString &canonical, bool exclusive, QList<qintptr> *held, QString *why)
{
    int error = 0;
#ifndef Q_OS_WIN
    // The folder's own lock, which every path to it and every settings location share. A folder
    // that cannot be opened, or whose file system refuses locks on folders (some network
    // shares), is left to its lock file, which runs of one settings location share.
    const Handle folder =
        ::open(QFile::encodeName(canonical).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        const Take folderTake = take(folder, exclusive, &error);
        if (folderTake == Take::Held)
            held->append(stored(folder));
        else
            closeHandle(folder);
        if (folderTake == Take::HeldByRunThere || folderTake == Take::HeldByRunInside)
            return folderTake;
    }
#endif
    const QString path = FolderLock::lockFilePath(canonical);
    Handle file;
    if (!openLockFile(path, &file, why))
        return Take::Failed;
    const Take fileTake = take(file, exclusive, &error);
    if (fileTake != Take::Held) {
        closeHandle(file);
        if (fileTake == Take::Failed)
            *why = FolderLock::tr("Cannot lock the file '%1': %2")
                       .arg(native(path), qt_error_string(error));
        return fileTake;
    }
    held->append(stored(file));
    // The text is for a curious reader, and for a run refused by a run inside its folder; the
    // lock holds whether or not it is written.
    if (exclusive)
        replaceText(file, native(canonical).toUtf8() + '\n');
    return Take::Held;
}

bool isInside(const QString &path, const QString &folder)
{
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.startsWith(prefix, pathCase);
}

// The folder of a run that holds a folder inside canonical, from the lock files that runs of
// this settings location hold; empty when that run keeps its lock files elsewhere.
QString runInside(const QString &canonical)
{
    const QDir locks(FolderLock::lockDirectory());
    const QStringList names = locks.entryList({QStringLiteral("*.lock")}, QDir::Files);
    for (const QString &name : names) {
        Handle file;
        QString ignored;
        if (!openLockFile(locks.filePath(name), &file, &ignored))
            continue;
        int error = 0;
        const Take probe = take(file, false, &error);
        closeHandle(file);
        if (probe != Take::HeldByRunThere)
            continue;
        QFile text(locks.filePath(name));
        if (!text.open(QIODevice::ReadOnly))
            continue;
        const QString held =
            QDir::fromNativeSeparators(QString::fromUtf8(text.readLine()).trimmed());
        if (isInside(held, canonical))
            return held;
    }
    return QString();
}

#ifdef Q_OS_LINUX
bool isAtOrInside(const QString &path, const QString &folder)
{
    return path == folder || isInside(path, folder);
}

// One line of the mount table: a file system (device), the folder of it that is shown (root)
// and where (point).
struct Mount
{
    QByteArray device;
    QString root;
    QString point;
};

// A path of the mount table, whose blanks, tabs, line feeds and backslashes are written in octal.
QString mountPath(const QByteArray &field)
{
    QByteArray path;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field.at(i) == '\\' && i + 3 < field.size()) {
            path += char(field.mid(i + 1, 3).toInt(nullptr, 8));
            i += 3;
        } else {
            path += field.at(i);
        }
    }
    return QFile::decodeName(path);
}

QList<Mount> mountTable()
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return {};
    QList<Mount> mounts;
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() > 4)
            mounts.append({fields.at(2), mountPath(fields.at(3)), mountPath(fields.at(4))});
    }
    return mounts;
}

// The mount that shows path: of those at or above it, the deepest, and of equals the last,
// which covers the others.
const Mount *mountShowing(const QString &path, const QList<Mount> &mounts)
{
    const Mount *showing = nullptr;
    for (const Mount &mount : mounts)
        if (isAtOrInside(path, mount.point) &&
            (!showing || mount.point.size() >= showing->point.size()))
            showing = &mount;
    return showing;
}

// Where a folder of a file system, given by its path in that file system, is shown; empty when
// no mount shows it.
QString shownAt(const QByteArray &device, const QString &inFileSystem, const QList<Mount> &mounts)
{
    for (const Mount &mount : mounts) {
        if (mount.device != device || !isAtOrInside(inFileSystem, mount.root))
            continue;
        const QString shown =
            QDir::cleanPath(mount.point + QLatin1Char('/') + inFileSystem.mid(mount.root.size()));
        if (mountShowing(shown, mounts) == &mount)
            return shown;
    }
    return QString();
}

// The folders above canonical that its path does not pass through: a bind mount shows a folder
// from inside a file system, and the folders above it there hold runs all the same. Each is
// given where another mount shows it; those that no mount shows hold no run.
QStringList foldersAboveOutOfSight(const QString &canonical)
{
    const QList<Mount> mounts = mountTable();
    const QString root = QStringLiteral("/");
    QStringList folders;
    QString path = canonical;
    // A bound on the mounts crossed, against a table that loops.
    for (int crossed = 0; crossed < 64; ++crossed) {
        const Mount *mount = mountShowing(path, mounts);
        if (!mount)
            break;
        if (mount->root != root) {
            const QString above = shownAt(mount->device, QFileInfo(mount->root).path(), mounts);
            if (!above.isEmpty() && QFileInfo(above).isDir())
                folders.append(above);
        }
        if (mount->point == root)
            break;
        path = QFileInfo(mount->point).path();
    }
    return folders;
}

// The folder that a run inside canonical holds, from the system's table of locks: a folder that
// a process holds exclusively, as that process opened it. Empty when no holder's open files can
// be read (another user's run, to anyone but root).
QString runInsideSeenBySystem(const QString &canonical)
{
    QFile table(QStringLiteral("/proc/locks"));
    if (!table.open(QIODevice::ReadOnly))
        return QString();
    // "1: FLOCK  ADVISORY  WRITE 1234 fe:01:5678 0 EOF"; a waiter's line has "->" after the number.
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields.at(1) != "FLOCK" || fields.at(3) != "WRITE")
            continue;
        const QList<QByteArray> identity = fields.at(5).split(':');
        if (identity.size() != 3)
            continue;
        const QDir files(QStringLiteral("/proc/%1/fd").arg(QString::fromLatin1(fields.at(4))));
        const QStringList descriptors =
            files.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &descriptor : descriptors) {
            const QString path = QFile::symLinkTarget(files.filePath(descriptor));
            struct stat info = {};
            if (!isInside(path, canonical) ||
                ::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
                continue;
            if (major(info.st_dev) == identity.at(0).toUInt(nullptr, 16) &&
                minor(info.st_dev) == identity.at(1).toUInt(nullptr, 16) &&
                info.st_ino == identity.at(2).toULongLong())
                return path;
        }
    }
    return QString();
}
#endif

// Locks from, exclusively when asked, and then shared each folder above it up to the root or
// up to lockedAbove, which is already held. *at is the folder of the last try.
Take takeChain(const QString &from, bool exclusive, const QString &lockedAbove,
               QList<qintptr> *held, QString *at, QString *why)
{
    *at = from;
    Take outcome = takeFolder(from, exclusive, held, why);
    for (QDir above(from); outcome == Take::Held && above.cdUp();) {
        *at = above.absolutePath();
        if (*at == lockedAbove)
            break;
        outcome = takeFolder(*at, false, held, why);
    }
    return outcome;
}

// Locks folder and every folder above it, creating folder when it is missing. *canonical is its
// real path once it exists, *at the folder of the last try.
Take takeAll(const QString &folder, QList<qintptr> *held, QString *canonical, QString *at,
             QString *why)
{
    const QString absolute = QFileInfo(folder).absoluteFilePath();
    QString existing = absolute;
    while (!QFileInfo::exists(existing) && !QFileInfo(existing).isRoot())
        existing = QFileInfo(existing).absolutePath();
    QString lockedAbove;
    // A missing folder is created only once the folders above it are known free, so that a
    // refused run leaves nothing inside another run's folder.
    if (existing != absolute) {
        lockedAbove = QFileInfo(existing).canonicalFilePath();
        const Take above = takeChain(lockedAbove, false, QString(), held, at, why);
        if (above != Take::Held)
            return above;
        QDir().mkpath(absolute);
    }
    // Links resolved, so that the folders above are the folder's own.
    *canonical = QFileInfo(absolute).canonicalFilePath();
    if (canonical->isEmpty()) {
        *why = FolderLock::tr("Cannot create the local folder '%1'").arg(native(folder));
        return Take::Failed;
    }
    Take outcome = takeChain(*canonical, true, lockedAbove, held, at, why);
#ifdef Q_OS_LINUX
    const QStringList outOfSight = foldersAboveOutOfSight(*canonical);
    for (auto above = outOfSight.cbegin(); outcome == Take::Held && above != outOfSight.cend();
         ++above)
        outcome = takeChain(*above, false, QString(), held, at, why);
#endif
    return outcome;
}

// The sentence for a run on folder refused at the folder at (its own or one above it).
QString refusal(Take take, const QString &folder, const QString &canonical, const QString &at)
{
    if (take == Take::HeldByRunThere && at == canonical)
        return FolderLock::tr("Another run is already mirroring into '%1'.").arg(native(folder));
    if (take == Take::HeldByRunThere)
        return FolderLock::tr("Another run is already mirroring into '%1', which holds '%2'.")
            .arg(native(at), native(folder));
    QString inside = runInside(canonical);
#ifdef Q_OS_LINUX
    if (inside.isEmpty())
        inside = runInsideSeenBySystem(canonical);
#endif
    if (inside.isEmpty())
        return FolderLock::tr("Another run is already mirroring into a folder inside '%1'.")
            .arg(native(folder));
    return FolderLock::tr("Another run is already mirroring into '%1', inside '%2'.")
        .arg(native(inside), native(folder));
}
} // namespace

FolderLock::~FolderLock()
{
    release();
}

QString FolderLock::lockDirectory()
{
    // The same store AppSettings opens, whatever names the running program gave itself.
    const QSettings store(QSettings::IniFormat, QSettings::UserScope,
                          ProgramIdentity::organisation(), ProgramIdentity::application());
    return QFileInfo(store.fileName()).absolutePath() + QStringLiteral("/locks");
}

QString FolderLock::lockFilePath(const QString &folder)
{
    QString key = folderIdentity(folder);
    if (key.isEmpty())
        key = QString::fromLatin1(
            QCryptographicHash::hash(pathKey(folder).toUtf8(), QCryptographicHash::Sha1).toHex());
    return lockDirectory() + QLatin1Char('/') + key + QStringLiteral(".lock");
}

bool FolderLock::isHeld() const
{
    return !handles.isEmpty();
}

void FolderLock::release()
{
    for (const qintptr handle : std::as_const(handles))
        closeHandle(fromStored(handle));
    handles.clear();
}

bool FolderLock::acquire(const QString &folder, QString *why)
{
    release();
    if (!QDir().mkpath(lockDirectory())) {
        *why = tr("Cannot create the folder '%1' for run locks.").arg(native(lockDirectory()));
        return false;
    }
    QString canonical;
    QString at;
    const Take outcome = takeAll(folder, &handles, &canonical, &at, why);
    if (outcome == Take::Held)
        return true;
    release();
    if (outcome != Take::Failed)
        *why = refusal(outcome, folder, canonical, at);
    return false;
}
