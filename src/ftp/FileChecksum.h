#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

class QFile;

// A checksum command a server offers for a whole file, the draft standard's HASH or one of the
// older XSHA256, XSHA1, XMD5 and XCRC, and the reading of its answers. A resumed download is
// put together from two transfers; the server's checksum of its file is what shows that the
// two pieces belong to one version of it.
struct FileChecksum
{
    enum class Algorithm
    {
        None,
        Sha256,
        Sha1,
        Md5,
        Crc32
    };

    Algorithm algorithm = Algorithm::None;
    QString command;      // "HASH", "XSHA256" ...; empty when the server offers none
    QString hashName;     // HASH's name of the algorithm, such as "SHA-256"
    bool selected = true; // HASH's current algorithm; otherwise OPTS HASH chooses it first

    // The strongest checksum the lines of a FEAT reply offer.
    static FileChecksum offeredIn(const QString &features);
    bool isOffered() const { return algorithm != Algorithm::None; }
    // "OPTS HASH SHA-256", to be sent (and answered with 200) before the first request.
    QString selectCommand() const;
    QString requestFor(const QString &remotePath) const;
    // The checksum in a reply to requestFor, as lower-case hex; empty when there is none.
    QByteArray checksumInReply(int code, const QString &text) const;
    // The checksum of what file holds, as lower-case hex; empty when it cannot be read, or when
    // stop() says so between reads.
    QByteArray ofFile(QFile *file, const std::function<bool()> &stop) const;
};
