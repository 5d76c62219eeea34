#pragma once

#include "remote/ChecksumAlgorithm.h"

#include <QByteArray>
#include <QString>

// A checksum command a server offers for a whole file, the draft standard's HASH or one of the
// older XSHA256, XSHA1, XMD5 and XCRC, and the reading of its answers.
struct FileChecksum
{
    ChecksumAlgorithm algorithm = ChecksumAlgorithm::None;
    QString command;      // "HASH", "XSHA256" ...; empty when the server offers none
    QString hashName;     // HASH's name of the algorithm, such as "SHA-256"
    bool selected = true; // HASH's current algorithm; otherwise OPTS HASH chooses it first

    // The strongest checksum the lines of a FEAT reply offer.
    static FileChecksum offeredIn(const QString &features);
    bool isOffered() const { return algorithm != ChecksumAlgorithm::None; }
    // "OPTS HASH SHA-256", to be sent (and answered with 200) before the first request.
    QString selectCommand() const;
    QString requestFor(const QString &remotePath) const;
    // The checksum in a reply to requestFor, as lower-case hex; empty when there is none.
    QByteArray checksumInReply(int code, const QString &text) const;
};
