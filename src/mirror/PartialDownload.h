#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

class QFile;

// What a kept partial download holds: the first bytes of a remote file as it was listed. A large
// download that fails part-way keeps its temporary file and writes this stamp beside it
// ("name.part" gets "name.part.quorvane"), so that the next attempt can ask the server for the
// rest, but only of the same file: same path, size and time. The stamp is removed before the
// partial is written to again, so one that exists always describes a partial whose data was
// complete on disk when it was written.
//
// A stamp is signed (HMAC-SHA256) under a key of this machine's own, over its fields, the
// partial's path and the partial's modification time when stamped: a file of that name that a
// server served, or a stamp copied beside another file, is never taken for one of ours.
struct PartialDownload
{
    // Smaller files are fetched again whole: resuming them saves little.
    static constexpr qint64 minimumSize = qint64(4) << 20;

    QString remotePath;
    qint64 size = -1;       // the remote file's listed size
    QDateTime modified;     // and time
    qint64 received = 0;    // what the partial holds
    qint64 partialTime = 0; // the partial's modification time when stamped, in ns

    // Whether a download of a file of size and time may keep what it received when it fails.
    static bool keepsPartial(qint64 size, const QDateTime &modified);
    static QString stampPath(const QString &partPath);
    static bool isStampName(const QString &name);

    // The stamp beside partPath; false when there is none, none signed under key (never with an
    // empty key), or when the partial is no longer the file it was stamped for.
    [[nodiscard]] static bool read(const QString &partPath, const QByteArray &key,
                                   PartialDownload *stamp);
    // Writes the stamp beside partPath, signed under key, replacing any file of that name; false,
    // with nothing written, without a key.
    [[nodiscard]] bool write(const QString &partPath, const QByteArray &key) const;
    // Whether something is at stampFile that is not a stamp signed under key: a file from the
    // server, say, which no download may replace.
    static bool isForeignStamp(const QString &stampFile, const QByteArray &key);
    static void removeStamp(const QString &partPath);
    // Removes the partial (when it is a plain file, never through a link) and its stamp.
    static void discard(const QString &partPath);
    // The partials of ours in localDir, each with its stamp, keyed by the partial's path.
    static QList<QPair<QString, PartialDownload>> stampedIn(const QString &localDir,
                                                            const QByteArray &key);

    // Whether the partial is of the file listed as remotePath, size and modified.
    bool isOf(const QString &path, qint64 listedSize, const QDateTime &listedTime) const;
    // Opens the partial at partPath for appending (and reading its end back), only when it is a
    // plain file with no other name that holds exactly `received` bytes and still has its stamped
    // time; false otherwise, with nothing written.
    [[nodiscard]] bool openForAppend(const QString &partPath, QFile *file) const;
    // Makes what was written to file durable, so that a stamp written next never describes data
    // the disk has yet to receive.
    static bool flushToDisk(QFile *file);
};
