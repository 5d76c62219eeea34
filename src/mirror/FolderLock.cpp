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
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace {
// The key that names a folder's lock. Windows compares paths without regard to case, so two
// spellings of one folder must give one key there.
QString folderKey(const QString &folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    const QString path = canonical.isEmpty() ? QDir::cleanPath(folder) : canonical;
#ifdef Q_OS_WIN
    return path.toCaseFolded();
#else
    return path;
#endif
}

QByteArray humanText(const QString &folder)
{
    return QDir::toNativeSeparators(folderKey(folder)).toUtf8() + '\n';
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
    const QByteArray hash =
        QCryptographicHash::hash(folderKey(folder).toUtf8(), QCryptographicHash::Sha1).toHex();
    return lockDirectory() + QLatin1Char('/') + QString::fromLatin1(hash) + QStringLiteral(".lock");
}

#ifdef Q_OS_WIN

bool FolderLock::isHeld() const
{
    return handle != nullptr;
}

void FolderLock::release()
{
    // Closing the handle ends its locks.
    if (handle)
        CloseHandle(static_cast<HANDLE>(handle));
    handle = nullptr;
}

bool FolderLock::acquire(const QString &folder, QString *why)
{
    release();
    const QString path = lockFilePath(folder);
    if (!QDir().mkpath(lockDirectory())) {
        *why = FolderLock::tr("Cannot create the folder '%1' for run locks.")
                   .arg(QDir::toNativeSeparators(lockDirectory()));
        return false;
    }
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    HANDLE file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *why =
            FolderLock::tr("Cannot open the lock file '%1'.").arg(QDir::toNativeSeparators(path));
        return false;
    }
    // One byte far beyond the text is locked, so the text stays readable to other processes.
    OVERLAPPED at = {};
    at.OffsetHigh = 1;
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD error = GetLastError();
        CloseHandle(file);
        *why =
            error == ERROR_LOCK_VIOLATION
                ? FolderLock::tr("Another run is already mirroring into '%1'.")
                      .arg(QDir::toNativeSeparators(folder))
                : FolderLock::tr("Cannot lock the file '%1'.").arg(QDir::toNativeSeparators(path));
        return false;
    }
    handle = file;
    const QByteArray text = humanText(folder);
    DWORD written = 0;
    // The text is for a curious reader only; the lock holds whether or not it is written.
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
        SetEndOfFile(file))
        WriteFile(file, text.constData(), DWORD(text.size()), &written, nullptr);
    return true;
}

#else

bool FolderLock::isHeld() const
{
    return descriptor >= 0;
}

void FolderLock::release()
{
    // Closing the last descriptor of the open file ends its flock.
    if (descriptor >= 0)
        ::close(descriptor);
    descriptor = -1;
}

bool FolderLock::acquire(const QString &folder, QString *why)
{
    release();
    const QString path = lockFilePath(folder);
    if (!QDir().mkpath(lockDirectory())) {
        *why = FolderLock::tr("Cannot create the folder '%1' for run locks.")
                   .arg(QDir::toNativeSeparators(lockDirectory()));
        return false;
    }
    const int file = ::open(QFile::encodeName(path).constData(),
                            O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (file < 0) {
        *why = FolderLock::tr("Cannot open the lock file '%1': %2")
                   .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (::flock(file, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(file);
        *why = error == EWOULDBLOCK ? FolderLock::tr("Another run is already mirroring into '%1'.")
                                          .arg(QDir::toNativeSeparators(folder))
                                    : FolderLock::tr("Cannot lock the file '%1': %2")
                                          .arg(path, QString::fromLocal8Bit(std::strerror(error)));
        return false;
    }
    descriptor = file;
    // The text is for a curious reader only; the lock holds whether or not it is written.
    const QByteArray text = humanText(folder);
    if (::ftruncate(file, 0) == 0) {
        [[maybe_unused]] const ssize_t written =
            ::write(file, text.constData(), size_t(text.size()));
    }
    return true;
}

#endif
