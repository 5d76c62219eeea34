#include "mirror/PartialDownload.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>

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
    return info.isFile() && !info.isSymLink() && !info.isJunction();
}

#ifdef Q_OS_UNIX
qint64 nanoseconds(const struct timespec &time)
{
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}
#endif

// The partial's modification time, as finely as the system keeps it; 0 when there is no file.
// The server's times that mirrored files are given are whole seconds, or milliseconds at best.
qint64 modificationTime(const QString &path)
{
#ifdef Q_OS_UNIX
    struct stat status = {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return 0;
    return nanoseconds(status.st_mtim);
#else
    const QFileInfo info(path);
    return info.exists() ? info.lastModified().toMSecsSinceEpoch() * 1000000 : 0;
#endif
}

// What a stamp's signature covers: every field, and the partial it was written beside. Each
// part is preceded by its length, so that no two stamps sign the same bytes.
QByteArray signedText(const PartialDownload &stamp, const QString &partPath)
{
    const QStringList parts{stampKind,
                            QFileInfo(partPath).absoluteFilePath(),
                            stamp.remotePath,
                            QString::number(stamp.size),
                            stamp.modified.toUTC().toString(Qt::ISODateWithMs),
                            QString::number(stamp.received),
                            QString::number(stamp.partialTime)};
    QByteArray text;
    for (const QString &part : parts) {
        const QByteArray bytes = part.toUtf8();
        text += QByteArray::number(bytes.size()) + ':' + bytes;
    }
    return text;
}

QByteArray signature(const PartialDownload &stamp, const QString &partPath, const QByteArray &key)
{
    return QMessageAuthenticationCode::hash(signedText(stamp, partPath), key,
                                            QCryptographicHash::Sha256)
        .toHex();
}

// The stamp object in stampFile, when it is a small plain file that holds one; else an empty
// object. Whose it is, its signature tells.
QJsonObject stampObject(const QString &stampFile)
{
    const QFileInfo info(stampFile);
    if (!isPlainFile(info) || info.size() > maximumStampBytes)
        return QJsonObject();
    QFile file(stampFile);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    const QJsonObject object = QJsonDocument::fromJson(file.read(maximumStampBytes)).object();
    return object.value(QLatin1String("kind")).toString() == stampKind ? object : QJsonObject();
}

PartialDownload fromObject(const QJsonObject &object)
{
    PartialDownload found;
    found.remotePath = object.value(QLatin1String("remote")).toString();
    found.size = qint64(object.value(QLatin1String("size")).toDouble(-1));
    found.modified = QDateTime::fromString(object.value(QLatin1String("modified")).toString(),
                                           Qt::ISODateWithMs);
    found.received = qint64(object.value(QLatin1String("received")).toDouble(-1));
    found.partialTime = object.value(QLatin1String("partialTime")).toString().toLongLong();
    return found;
}

bool isSignedUnder(const QJsonObject &object, const QString &partPath, const QByteArray &key)
{
    if (key.isEmpty())
        return false;
    return object.value(QLatin1String("mac")).toString().toLatin1() ==
           signature(fromObject(object), partPath, key);
}

#ifdef Q_OS_UNIX
// The descriptor opened without following a link at the last name, when it is a plain file that
// no other name shares; -1 otherwise.
int openPlainFile(const QString &path, struct stat *status)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::fstat(fd, status) == 0 && S_ISREG(status->st_mode) && status->st_nlink == 1)
        return fd;
    ::close(fd);
    return -1;
}
#endif

} // namespace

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

bool PartialDownload::read(const QString &partPath, const QByteArray &key, PartialDownload *stamp)
{
    const QJsonObject object = stampObject(stampPath(partPath));
    if (object.isEmpty() || !isSignedUnder(object, partPath, key))
        return false;
    const PartialDownload found = fromObject(object);
    if (found.remotePath.isEmpty() || !found.modified.isValid() || found.received <= 0 ||
        found.received >= found.size || found.partialTime != modificationTime(partPath))
        return false;
    *stamp = found;
    return true;
}

bool PartialDownload::isForeignStamp(const QString &stampFile, const QByteArray &key)
{
    if (!QFileInfo(stampFile).exists() && !QFileInfo(stampFile).isSymLink())
        return false;
    const QJsonObject object = stampObject(stampFile);
    return object.isEmpty() || !isSignedUnder(object, stampFile.chopped(stampSuffix.size()), key);
}

bool PartialDownload::write(const QString &partPath, const QByteArray &key) const
{
    if (key.isEmpty())
        return false;
    PartialDownload stamp = *this;
    stamp.partialTime = modificationTime(partPath);
    const QJsonObject object{
        {QLatin1String("kind"), stampKind},
        {QLatin1String("remote"), remotePath},
        {QLatin1String("size"), double(size)},
        {QLatin1String("modified"), modified.toUTC().toString(Qt::ISODateWithMs)},
        {QLatin1String("received"), double(received)},
        {QLatin1String("partialTime"), QString::number(stamp.partialTime)},
        {QLatin1String("mac"), QString::fromLatin1(signature(stamp, partPath, key))}};
    // Created anew, like the partial itself, so that a link of that name steers nothing.
    QFile file(stampPath(partPath));
    QFile::remove(file.fileName());
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact);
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
    if (isPlainFile(QFileInfo(partPath)))
        QFile::remove(partPath);
    removeStamp(partPath);
}

QList<QPair<QString, PartialDownload>> PartialDownload::stampedIn(const QString &localDir,
                                                                  const QByteArray &key)
{
    QList<QPair<QString, PartialDownload>> partials;
    const QDir dir(localDir);
    const QStringList stamps = dir.entryList({QLatin1String("*.part") + stampSuffix},
                                             QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : stamps) {
        const QString partPath = dir.absoluteFilePath(name.chopped(stampSuffix.size()));
        PartialDownload stamp;
        if (read(partPath, key, &stamp))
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
    bool same = checked.st_size == received && nanoseconds(checked.st_mtim) == partialTime &&
                file->open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered);
    struct stat opened = {};
    same = same && ::fstat(file->handle(), &opened) == 0 && opened.st_dev == checked.st_dev &&
           opened.st_ino == checked.st_ino;
    ::close(fd);
    if (!same)
        file->close();
    return same;
#else
    const QFileInfo info(partPath);
    return isPlainFile(info) && info.size() == received &&
           modificationTime(partPath) == partialTime &&
           file->open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered);
#endif
}

bool PartialDownload::flushToDisk(QFile *file)
{
    if (!file->flush())
        return false;
#ifdef Q_OS_UNIX
    return ::fsync(file->handle()) == 0;
#else
    return true;
#endif
}
