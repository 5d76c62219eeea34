#include "ftp/FileChecksum.h"

#include <QCryptographicHash>
#include <QFile>
#include <QStringList>

#include <array>
#include <memory>

namespace {
constexpr qint64 readBytes = 1 << 20;

struct Offer
{
    FileChecksum::Algorithm algorithm;
    const char *hashName; // in HASH's list
    const char *command;  // the older command of its own
};

// Strongest first; HASH before the older command of the same algorithm.
constexpr std::array<Offer, 4> offers{{{FileChecksum::Algorithm::Sha256, "SHA-256", "XSHA256"},
                                       {FileChecksum::Algorithm::Sha1, "SHA-1", "XSHA1"},
                                       {FileChecksum::Algorithm::Md5, "MD5", "XMD5"},
                                       {FileChecksum::Algorithm::Crc32, nullptr, "XCRC"}}};

int hexDigits(FileChecksum::Algorithm algorithm)
{
    switch (algorithm) {
    case FileChecksum::Algorithm::Sha256:
        return 64;
    case FileChecksum::Algorithm::Sha1:
        return 40;
    case FileChecksum::Algorithm::Md5:
        return 32;
    case FileChecksum::Algorithm::Crc32:
        return 8;
    case FileChecksum::Algorithm::None:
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

QByteArray FileChecksum::ofFile(QFile *file, const std::function<bool()> &stop) const
{
    if (!isOffered() || !file->seek(0))
        return QByteArray();
    std::unique_ptr<char[]> buffer(new char[readBytes]);
    std::unique_ptr<QCryptographicHash> hash;
    if (algorithm == Algorithm::Sha256)
        hash = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha256);
    else if (algorithm == Algorithm::Sha1)
        hash = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha1);
    else if (algorithm == Algorithm::Md5)
        hash = std::make_unique<QCryptographicHash>(QCryptographicHash::Md5);
    quint32 crc = 0xFFFFFFFFU;
    for (;;) {
        if (stop())
            return QByteArray();
        const qint64 count = file->read(buffer.get(), readBytes);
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
