#include "mirror/LocalDownload.h"

#include "mirror/PartialDownload.h"
#include "mirror/RateLimiter.h"
#include "remote/RemoteSession.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>

namespace {
constexpr qint64 chunkBytes = 65536;
// Unlimited downloads read in larger pieces: a quarter of the system calls and copies per byte,
// which on a fast link is most of the time a large file takes.
constexpr qint64 unlimitedChunkBytes = 262144;
// A wait for the rate limiter looks at the stop flag at least this often.
constexpr qint64 limiterSliceMs = 10;
// How much of a partial's end a resumed transfer asks for again, to compare: a server that
// ignores the offset, or whose file changed there, shows it within these bytes.
constexpr qint64 overlapBytes = 65536;
constexpr qint64 checksumReadBytes = 1 << 20;

// A write that comes up short carries no error of its own; the next one tells why, such as
// "No space left on device".
bool writeAll(QFile *file, const char *data, qint64 size)
{
    while (size > 0) {
        const qint64 written = file->write(data, size);
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

const std::array<quint32, 256> &crcTable()
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> entries{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 value = i;
            for (int bit = 0; bit < 8; ++bit)
                value = (value & 1) != 0 ? 0xEDB88320U ^ (value >> 1) : value >> 1;
            entries[i] = value;
        }
        return entries;
    }();
    return table;
}

// The checksum of what file holds, as lower-case hex, as a server gives it; empty when it cannot
// be read, or when stop() says so between reads.
QByteArray checksumOfFile(ChecksumAlgorithm algorithm, QFile *file,
                          const std::function<bool()> &stop)
{
    if (algorithm == ChecksumAlgorithm::None || !file->seek(0))
        return QByteArray();
    std::unique_ptr<char[]> buffer(new char[checksumReadBytes]);
    std::unique_ptr<QCryptographicHash> hash;
    if (algorithm == ChecksumAlgorithm::Sha256)
        hash = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha256);
    else if (algorithm == ChecksumAlgorithm::Sha1)
        hash = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha1);
    else if (algorithm == ChecksumAlgorithm::Md5)
        hash = std::make_unique<QCryptographicHash>(QCryptographicHash::Md5);
    quint32 crc = 0xFFFFFFFFU;
    for (;;) {
        if (stop())
            return QByteArray();
        const qint64 count = file->read(buffer.get(), checksumReadBytes);
        if (count < 0)
            return QByteArray();
        if (count == 0)
            break;
        if (hash) {
            hash->addData(QByteArrayView(buffer.get(), count));
            continue;
        }
        for (qint64 i = 0; i < count; ++i)
            crc = crcTable()[(crc ^ quint8(buffer[i])) & 0xFFU] ^ (crc >> 8);
    }
    if (hash)
        return hash->result().toHex();
    return QByteArray::number(crc ^ 0xFFFFFFFFU, 16).rightJustified(8, '0');
}
} // namespace

LocalDownload::LocalDownload(RemoteSession *remote, QObject *parent)
    : QObject(parent), remote(remote)
{}

void LocalDownload::setRateLimiter(RateLimiter *limiter)
{
    rateLimiter = limiter;
    remote->setPacedDownloads(limiter ? chunkBytes : 0);
}

void LocalDownload::fail(const QString &message)
{
    error = message;
    Q_EMIT logMessage(QStringLiteral("ERROR: %1").arg(message));
}

bool LocalDownload::failedRemotely()
{
    error = remote->lastError();
    return false;
}

bool LocalDownload::fetch(const QString &remotePath, const QString &localPath, qint64 expectedSize,
                          const QDateTime &remoteTime, const QString &partPath)
{
    error.clear();
    QDir().mkpath(QFileInfo(localPath).absolutePath());
    const QString temporary = partPath.isEmpty() ? localPath + QStringLiteral(".part") : partPath;
    QFile part;
    Fetch fetched = fetchOnce(remotePath, temporary, expectedSize, remoteTime, true, &part);
    if (fetched == Fetch::Unconfirmed)
        fetched = fetchOnce(remotePath, temporary, expectedSize, remoteTime, false, &part);
    if (fetched != Fetch::Done)
        return false;
    // The server's time is what lets the next run see this copy as current; it is set before
    // the copy takes the real name.
    if (remoteTime.isValid())
        part.setFileTime(remoteTime, QFileDevice::FileModificationTime);
    part.close();
    return replaceWithPart(&part, localPath);
}

LocalDownload::Fetch LocalDownload::fetchOnce(const QString &remotePath, const QString &partPath,
                                              qint64 expectedSize, const QDateTime &remoteTime,
                                              bool mayResume, QFile *part)
{
    qint64 received = 0;
    if (!openPart(partPath, remotePath, expectedSize, remoteTime, mayResume, part, &received))
        return Fetch::Failed;
    const auto leavePart = [&] {
        leaveFailedPart(part, remotePath, expectedSize, remoteTime);
        return Fetch::Failed;
    };
    // Nothing of a resume that did not prove itself is kept, not even for a later attempt.
    const auto refuseResume = [&](const QString &why) {
        part->remove();
        Q_EMIT resumeRefused(remotePath, why);
        return remote->isConnected() && !remote->cancelled() ? Fetch::Unconfirmed : Fetch::Failed;
    };
    Overlap overlap;
    qint64 offset = 0;
    if (!restartPoint(part, &received, &overlap, &offset))
        return leavePart();
    const qint64 asked = offset;
    const bool opened = remote->openDownload(remotePath, &offset, expectedSize);
    if (asked > 0 && offset == 0 && !startOver(part, &received, &overlap)) {
        if (opened)
            remote->abandonDownload();
        return leavePart();
    }
    if (!opened) {
        failedRemotely();
        return leavePart();
    }
    const bool resumed = received > 0;
    if (resumed)
        Q_EMIT resuming(remotePath, received);
    if (!receive(part, remotePath, expectedSize, &received, &overlap)) {
        remote->abandonDownload();
        if (overlap.broken)
            return refuseResume(tr("the server sent other data than the partial download holds"));
        return leavePart();
    }
    if (!remote->finishDownload()) {
        failedRemotely();
        return leavePart();
    }
    if (expectedSize >= 0 && received != expectedSize) {
        // One substitution pass: a "%2" in the name must stay as it is.
        fail(tr("Size mismatch for '%1': expected %2 bytes, got %3")
                 .arg(remotePath, QString::number(expectedSize), QString::number(received)));
        return leavePart();
    }
    QString why;
    if (resumed && remote->checksumAlgorithm() != ChecksumAlgorithm::None &&
        !checksumConfirms(part, remotePath, &why)) {
        if (!remote->cancelled())
            return refuseResume(why);
        fail(tr("Cancelled"));
        part->remove();
        return Fetch::Failed;
    }
    return Fetch::Done;
}

bool LocalDownload::openPart(const QString &partPath, const QString &remotePath,
                             qint64 expectedSize, const QDateTime &remoteTime, bool mayResume,
                             QFile *part, qint64 *received)
{
    // The stamp goes before the partial changes: one that is there describes a partial as it was
    // when it was written, never one that a crash left half-appended.
    PartialDownload stamp;
    const bool stamped = mayResume && PartialDownload::read(partPath, resumeKey, &stamp) &&
                         stamp.isOf(remotePath, expectedSize, remoteTime) &&
                         PartialDownload::keepsPartial(expectedSize, remoteTime);
    PartialDownload::removeStamp(partPath);
    if (stamped && stamp.openForAppend(partPath, part)) {
        *received = stamp.received;
        return true;
    }
    *received = 0;
    part->setFileName(partPath);
    // A leftover of an interrupted run is ours to replace. Creating the file anew, never opening
    // an existing one unchecked, means a link of that name cannot steer the download onto
    // another file.
    QFile::remove(partPath);
    if (part->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        return true;
    fail(tr("Cannot write to '%1': %2")
             .arg(QDir::toNativeSeparators(partPath), part->errorString()));
    return false;
}

bool LocalDownload::restartPoint(QFile *part, qint64 *received, Overlap *overlap, qint64 *offset)
{
    *offset = 0;
    if (*received == 0)
        return true;
    // The server sends the partial's last bytes again, so that they show it goes on with the
    // same file from the right place.
    const qint64 repeat = qMin(overlapBytes, *received);
    QByteArray tail;
    if (part->seek(*received - repeat))
        tail = part->read(repeat);
    if (tail.size() != repeat)
        return startOver(part, received, overlap);
    overlap->expected = tail;
    *offset = *received - repeat;
    return true;
}

bool LocalDownload::startOver(QFile *part, qint64 *received, Overlap *overlap)
{
    *received = 0;
    overlap->expected.clear();
    if (part->resize(0))
        return true;
    fail(tr("Cannot write to '%1': %2")
             .arg(QDir::toNativeSeparators(part->fileName()), part->errorString()));
    return false;
}

qint64 LocalDownload::Overlap::take(const char *data, qint64 size)
{
    const qint64 repeated = qMin<qint64>(size, expected.size());
    if (repeated == 0)
        return 0;
    if (QByteArrayView(data, repeated) != QByteArrayView(expected).first(repeated)) {
        broken = true;
        return 0;
    }
    expected.remove(0, repeated);
    return repeated;
}

bool LocalDownload::receive(QFile *file, const QString &remotePath, qint64 expectedSize,
                            qint64 *received, Overlap *overlap)
{
    // A small file needs no more room than it holds.
    const qint64 largest = rateLimiter ? chunkBytes : unlimitedChunkBytes;
    const qint64 pieceBytes =
        expectedSize >= 0 ? qBound<qint64>(1, expectedSize, largest) : largest;
    std::unique_ptr<char[]> buffer(new char[pieceBytes]);
    for (;;) {
        const qint64 ready = remote->awaitDownloadData();
        if (ready < 0)
            return failedRemotely();
        if (ready == 0)
            return true;
        // Only what the limiter grants is read; the rest waits in the session.
        const qint64 allowed = awaitAllowance(qMin(pieceBytes, ready));
        if (allowed <= 0)
            return false;
        const qint64 count = remote->readDownload(buffer.get(), allowed);
        if (count <= 0)
            continue;
        const qint64 repeated = overlap->take(buffer.get(), count);
        if (overlap->broken) {
            fail(tr("The server sent other data for '%1' than the partial download holds")
                     .arg(remotePath));
            return false;
        }
        if (!writeAll(file, buffer.get() + repeated, count - repeated)) {
            fail(tr("Cannot write to '%1': %2")
                     .arg(QDir::toNativeSeparators(file->fileName()), file->errorString()));
            return false;
        }
        *received += count - repeated;
        if (count > repeated)
            Q_EMIT transferProgress(*received, expectedSize);
    }
}

qint64 LocalDownload::awaitAllowance(qint64 wanted)
{
    if (!rateLimiter)
        return wanted;
    RateLimiter::Ticket ticket = 0;
    for (;;) {
        if (remote->cancelled()) {
            rateLimiter->leave(&ticket);
            fail(tr("Cancelled"));
            return 0;
        }
        const qint64 granted = rateLimiter->take(wanted, &ticket);
        if (granted > 0)
            return granted;
        const qint64 due = rateLimiter->millisecondsUntilAvailable(wanted);
        QThread::msleep(static_cast<unsigned long>(qBound<qint64>(1, due, limiterSliceMs)));
    }
}

bool LocalDownload::checksumConfirms(QFile *part, const QString &remotePath, QString *why)
{
    QByteArray server;
    if (!remote->fileChecksum(remotePath, &server, why))
        return false;
    QFile copy(part->fileName());
    const QByteArray local = copy.open(QIODevice::ReadOnly)
                                 ? checksumOfFile(remote->checksumAlgorithm(), &copy,
                                                  [this] { return remote->cancelled(); })
                                 : QByteArray();
    if (local.isEmpty()) {
        *why = tr("the partial download could not be read back");
        return false;
    }
    if (server != local) {
        *why = tr("the whole file does not match the server's checksum");
        return false;
    }
    return true;
}

void LocalDownload::leaveFailedPart(QFile *part, const QString &remotePath, qint64 expectedSize,
                                    const QDateTime &remoteTime)
{
    // A large file keeps what arrived, for the next attempt to go on from; more than the listed
    // size means the file changed, and nothing of it can be trusted.
    PartialDownload stamp;
    stamp.remotePath = remotePath;
    stamp.size = expectedSize;
    stamp.modified = remoteTime;
    stamp.received = part->size();
    const bool keep = PartialDownload::keepsPartial(expectedSize, remoteTime) &&
                      stamp.received > 0 && stamp.received < expectedSize &&
                      PartialDownload::flushToDisk(part);
    part->close();
    if (keep && stamp.write(part->fileName(), resumeKey))
        return;
    part->remove();
}

bool LocalDownload::replaceWithPart(QFile *part, const QString &localPath)
{
    // One rename over the old copy: at no moment is there neither the old nor the new file.
    std::error_code failure;
    std::filesystem::rename(std::filesystem::u8path(part->fileName().toStdString()),
                            std::filesystem::u8path(localPath.toStdString()), failure);
    if (failure) {
        if (QFileInfo::exists(localPath))
            fail(tr("Cannot replace '%1'").arg(QDir::toNativeSeparators(localPath)));
        else
            fail(tr("Cannot rename '%1' to '%2'")
                     .arg(QDir::toNativeSeparators(part->fileName()),
                          QDir::toNativeSeparators(localPath)));
        part->remove();
        return false;
    }
    return true;
}
