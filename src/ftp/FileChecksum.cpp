#include "ftp/FileChecksum.h"

#include <QStringList>

#include <array>

namespace {
struct Offer
{
    ChecksumAlgorithm algorithm;
    const char *hashName; // in HASH's list
    const char *command;  // the older command of its own
};

// Strongest first; HASH before the older command of the same algorithm.
constexpr std::array<Offer, 4> offers{{{ChecksumAlgorithm::Sha256, "SHA-256", "XSHA256"},
                                       {ChecksumAlgorithm::Sha1, "SHA-1", "XSHA1"},
                                       {ChecksumAlgorithm::Md5, "MD5", "XMD5"},
                                       {ChecksumAlgorithm::Crc32, nullptr, "XCRC"}}};

int hexDigits(ChecksumAlgorithm algorithm)
{
    switch (algorithm) {
    case ChecksumAlgorithm::Sha256:
        return 64;
    case ChecksumAlgorithm::Sha1:
        return 40;
    case ChecksumAlgorithm::Md5:
        return 32;
    case ChecksumAlgorithm::Crc32:
        return 8;
    case ChecksumAlgorithm::None:
        break;
    }
    return 0;
}

bool isHex(const QString &text)
{
    for (const QChar c : text) {
        if (!c.isDigit() && (c.toLower() < QLatin1Char('a') || c.toLower() > QLatin1Char('f')))
            return false;
    }
    return true;
}

// The lines of a FEAT reply, upper-case and trimmed.
QStringList featureLines(const QString &features)
{
    QStringList lines = features.toUpper().split(QLatin1Char('\n'));
    for (QString &line : lines)
        line = line.trimmed();
    return lines;
}
} // namespace

FileChecksum FileChecksum::offeredIn(const QString &features)
{
    const QStringList lines = featureLines(features);
    // HASH SHA-256*;SHA-1;MD5: the star marks the algorithm in use.
    QStringList hashNames;
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("HASH ")))
            hashNames = line.mid(5).trimmed().split(QLatin1Char(';'), Qt::SkipEmptyParts);
    }
    for (const Offer &offer : offers) {
        FileChecksum found;
        found.algorithm = offer.algorithm;
        if (offer.hashName) {
            const QString name = QLatin1String(offer.hashName);
            for (const QString &listed : std::as_const(hashNames)) {
                if (listed == name || listed == name + QLatin1Char('*')) {
                    found.command = QStringLiteral("HASH");
                    found.hashName = name;
                    found.selected = listed.endsWith(QLatin1Char('*'));
                    return found;
                }
            }
        }
        if (lines.contains(QLatin1String(offer.command))) {
            found.command = QLatin1String(offer.command);
            return found;
        }
    }
    return FileChecksum();
}

QString FileChecksum::selectCommand() const
{
    return QStringLiteral("OPTS HASH %1").arg(hashName);
}

QString FileChecksum::requestFor(const QString &remotePath) const
{
    return command + QLatin1Char(' ') + remotePath;
}

QByteArray FileChecksum::checksumInReply(int code, const QString &text) const
{
    if (code != 213 && code != 250)
        return QByteArray();
    // "213 SHA-256 0-1023 9f86…08 /x.bin" for HASH; "250 9f86…08" (some add the name) for the
    // older commands. The first word of the right length in hex is the checksum.
    const QStringList words = text.mid(4).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &word : words) {
        if (word.size() == hexDigits(algorithm) && isHex(word))
            return word.toLower().toLatin1();
    }
    return QByteArray();
}
