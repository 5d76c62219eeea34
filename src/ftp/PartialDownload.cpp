/*
 * Stores, checks and finds the small JSON stamp that sits beside a partial file, and reopens that
 * partial for appending. The stamp's path is derived from the partial's path by adding a suffix,
 * and stampedIn goes the other way, from the stamps in a folder back to their partials. What read
 * accepts still has to pass isOf, which compares it with the current listing, and openForAppend,
 * which compares it with the file on disk. Nothing is shared between calls but the files
 * themselves.
 */
#include "ftp/PartialDownload.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const QLatin1String stampSuffix(".quorvane");
const QLatin1String stampKind("partial download");
// A stamp is a few hundred bytes; anything much larger is not one of ours.
constexpr qint64 maximumStampBytes = 65536;

bool isPlainFile(const QFileInfo &info)
{
    // isFile() also holds for a link that leads to a file, so links have to be ruled out
    // separately.
    return info.isFile() && !info.isSymLink() && !info.isJunction();
}

#ifdef Q_OS_UNIX
// The descriptor opened without following a link at the last name, when it is a plain file that
// no other name shares; -1 otherwise.
int openPlainFile(const QString &path, struct stat *status)
{
    // O_NOFOLLOW makes the open fail on a symbolic link, and O_NONBLOCK keeps a FIFO of that name
    // from stalling the call.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // With a second hard link, appending here would change the file under its other name too.
    if (::fstat(fd, status) == 0 && S_ISREG(status->st_mode) && status->st_nlink == 1)
        return fd;
    ::close(fd);
    return -1;
}
#endif

} // namespace

// The bound is inclusive: 4194304 bytes qualify, while 4194303 or an unknown size of -1 do not.
bool PartialDownload::keepsPartial(qint64 size, const QDateTime &modified)
{
    // Without the server's time, a changed file of the same size could not be told apart.
    return size >= minimumSize && modified.isValid();
}

QString PartialDownload::stampPath(const QString &partPath)
{
    return partPath + stampSuffix;
}

bool PartialDownload::isStampName(const QString &name)
{
    return name.endsWith(QLatin1String(".part") + stampSuffix);
}

bool PartialDownload::read(const QString &partPath, PartialDownload *stamp)
{
    const QString path = stampPath(partPath);
    const QFileInfo info(path);
    if (!isPlainFile(info) || info.size() > maximumStampBytes)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Text that is not JSON gives an empty object, which then fails the test of its kind.
    const QJsonObject object = QJsonDocument::fromJson(file.read(maximumStampBytes)).object();
    if (object.value(QLatin1String("kind")).toString() != stampKind)
        return false;
    // Filled apart from *stamp, so the caller's value stays untouched when a check fails.
    PartialDownload found;
    found.remotePath = object.value(QLatin1String("remote")).toString();
    // JSON numbers are doubles, exact for whole numbers up to 2^53. A missing size becomes -1,
    // which the range check below rejects.
    found.size = qint64(object.value(QLatin1String("size")).toDouble(-1));
    found.modified = QDateTime::fromString(object.value(QLatin1String("modified")).toString(),
                                           Qt::ISODateWithMs);
    found.received = qint64(object.value(QLatin1String("received")).toDouble(-1));
    // Something must be held and something must be left to fetch: for a size of 5000000, received
    // may run from 1 to 4999999.
    if (found.remotePath.isEmpty() || !found.modified.isValid() || found.received <= 0 ||
        found.received >= found.size)
        return false;
    *stamp = found;
    return true;
}

bool PartialDownload::write(const QString &partPath) const
{
    const QJsonObject object{
        {QLatin1String("kind"), stampKind},
        {QLatin1String("remote"), remotePath},
        {QLatin1String("size"), double(size)},
        {QLatin1String("modified"), modified.toUTC().toString(Qt::ISODateWithMs)},
        {QLatin1String("received"), double(received)}};
    // Created anew, like the partial itself, so that a link of that name steers nothing.
    QFile file(stampPath(partPath));
    QFile::remove(file.fileName());
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // A short write or a failed flush ends in removal, so no half-written stamp stays behind.
    if (file.write(text) == text.size() && flushToDisk(&file))
        return true;
    file.close();
    file.remove();
    return false;
}

void PartialDownload::removeStamp(const QString &partPath)
{
    QFile::remove(stampPath(partPath));
}

void PartialDownload::discard(const QString &partPath)
{
    // A link or folder at partPath is left alone, but the stamp goes in either case.
    if (isPlainFile(QFileInfo(partPath)))
        QFile::remove(partPath);
    removeStamp(partPath);
}

QList<QPair<QString, PartialDownload>> PartialDownload::stampedIn(const QString &localDir)
{
    QList<QPair<QString, PartialDownload>> partials;
    const QDir dir(localDir);
    const QStringList stamps = dir.entryList({QLatin1String("*.part") + stampSuffix},
                                             QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : stamps) {
        // Cutting the suffix's 9 characters turns "a.part.quorvane" into "a.part".
        const QString partPath = dir.absoluteFilePath(name.chopped(stampSuffix.size()));
        PartialDownload stamp;
        if (read(partPath, &stamp))
            partials.append({partPath, stamp});
    }
    return partials;
}

bool PartialDownload::isOf(const QString &path, qint64 listedSize,
                           const QDateTime &listedTime) const
{
    return remotePath == path && size == listedSize && modified == listedTime;
}

bool PartialDownload::openForAppend(const QString &partPath, QFile *file) const
{
    file->setFileName(partPath);
#ifdef Q_OS_UNIX
    // The partial is opened by name once more so that the file keeps it for its messages and its
    // rename; it must be the very file just checked.
    struct stat checked = {};
    const int fd = openPlainFile(partPath, &checked);
    if (fd < 0)
        return false;
    bool same = checked.st_size == received &&
                file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
    struct stat opened = {};
    // Device and inode together identify a file. The first descriptor stays open until after this
    // comparison, so its inode number cannot pass to a new file meanwhile.
    same = same && ::fstat(file->handle(), &opened) == 0 && opened.st_dev == checked.st_dev &&
           opened.st_ino == checked.st_ino;
    ::close(fd);
    if (!same)
        file->close();
    return same;
#else
    const QFileInfo info(partPath);
    return isPlainFile(info) && info.size() == received &&
           file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
#endif
}

bool PartialDownload::flushToDisk(QFile *file)
{
    // flush() only hands QFile's own buffer to the system, so it has to come before fsync, which
    // sends the system's copy to the disk.
    if (!file->flush())
        return false;
#ifdef Q_OS_UNIX
    return ::fsync(file->handle()) == 0;
#else
    return true;
#endif
}
