/*
 * Converts an SSH public key to and from text, with the blob as its only state: the type is parsed
 * from its first bytes on each call, and the fingerprint is hashed from all of it.
 */
#include "sftp/SshHostKey.h"

#include <QCryptographicHash>
#include <QStringList>
#include <QtEndian>

QString SshHostKey::type() const
{
    // SSH's string: a 32-bit length in network order, then that many bytes.
    if (blob.size() < 4)
        return QString();
    const quint32 length = qFromBigEndian<quint32>(blob.constData());
    // At least four bytes are present, so the subtraction cannot wrap. A length of 11 passes for
    // "ssh-ed25519" and selects bytes 4 to 14.
    if (length == 0 || length > quint32(blob.size() - 4) || length > 64)
        return QString();
    return QString::fromLatin1(blob.mid(4, qsizetype(length)));
}

QString SshHostKey::fingerprint() const
{
    const QByteArray digest = QCryptographicHash::hash(blob, QCryptographicHash::Sha256);
    return QStringLiteral("SHA256:") +
           QString::fromLatin1(digest.toBase64(QByteArray::OmitTrailingEquals));
}

QString SshHostKey::text() const
{
    return type() + QLatin1Char(' ') + QString::fromLatin1(blob.toBase64());
}

QString SshHostKey::shown() const
{
    return type() + QLatin1Char(' ') + fingerprint();
}

SshHostKey SshHostKey::fromText(const QString &text)
{
    // Runs of white space count as one separator; fields after the second, such as a comment, are
    // ignored.
    const QStringList fields = text.simplified().split(QLatin1Char(' '));
    if (fields.size() < 2)
        return {};
    const auto decoded = QByteArray::fromBase64Encoding(fields.at(1).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return {};
    SshHostKey key{*decoded};
    if (key.type().isEmpty() || key.type() != fields.at(0))
        return {};
    return key;
}
