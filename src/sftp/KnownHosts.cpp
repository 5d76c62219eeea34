#include "sftp/KnownHosts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>

namespace {
// A hashed name: "|1|" salt "|" HMAC-SHA1 of the name under the salt, both in base64.
bool hashedNameMatches(const QString &field, const QString &name)
{
    const QStringList parts = field.split(QLatin1Char('|'));
    if (parts.size() != 4 || !parts.at(0).isEmpty() || parts.at(1) != QLatin1String("1"))
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts.at(2).toLatin1());
    const QByteArray expected = QByteArray::fromBase64(parts.at(3).toLatin1());
    return !expected.isEmpty() && QMessageAuthenticationCode::hash(
                                      name.toUtf8(), salt, QCryptographicHash::Sha1) == expected;
}

// OpenSSH's patterns know only * and ?; everything else, the brackets of "[host]:port"
// included, stands for itself.
bool patternMatches(const QString &pattern, const QString &name)
{
    QString expression;
    for (const QChar c : pattern) {
        if (c == QLatin1Char('*'))
            expression += QStringLiteral(".*");
        else if (c == QLatin1Char('?'))
            expression += QLatin1Char('.');
        else
            expression += QRegularExpression::escape(QString(c));
    }
    const QRegularExpression wildcard(QRegularExpression::anchoredPattern(expression),
                                      QRegularExpression::CaseInsensitiveOption);
    return wildcard.match(name).hasMatch();
}

// Whether a line's comma-separated patterns take in name: one matches and no negated one does.
bool namesHost(const QString &field, const QString &name)
{
    if (field.startsWith(QLatin1Char('|')))
        return hashedNameMatches(field, name);
    bool matched = false;
    for (const QString &pattern : field.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (pattern.startsWith(QLatin1Char('!'))) {
            if (patternMatches(pattern.mid(1), name))
                return false;
        } else if (patternMatches(pattern, name)) {
            matched = true;
        }
    }
    return matched;
}

// The comment accept() writes after a key: the word and the time in UTC, which OpenSSH's tools
// keep as a comment.
const QString acceptedWord = QStringLiteral("accepted");

QDateTime acceptedTime(const QStringList &fields, const QString &path, const QString &ownPath)
{
    if (path != ownPath || fields.value(3) != acceptedWord)
        return QDateTime();
    return QDateTime::fromString(fields.value(4), Qt::ISODate);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}
} // namespace

KnownHosts::KnownHosts(const QString &ownFile, const QString &userFile)
    : ownPath(ownFile), userPath(userFile)
{}

QString KnownHosts::hostName(const QString &host, quint16 port)
{
    if (port == 22)
        return host;
    return QStringLiteral("[%1]:%2").arg(host, QString::number(port));
}

QList<KnownHosts::Line> KnownHosts::linesFor(const QString &name) const
{
    QList<Line> found;
    for (const QString &path : {ownPath, userPath}) {
        const QStringList lines = QString::fromUtf8(readAll(path)).split(QLatin1Char('\n'));
        for (const QString &raw : lines) {
            QStringList fields = raw.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (fields.isEmpty() || fields.first().startsWith(QLatin1Char('#')))
                continue;
            Line line;
            if (fields.first().startsWith(QLatin1Char('@'))) {
                // Certificate authorities vouch for certificates, which this program does not
                // take; their keys are no host's own.
                if (fields.first() != QLatin1String("@revoked"))
                    continue;
                line.revoked = true;
                fields.removeFirst();
            }
            if (fields.size() < 3)
                continue;
            line.key = SshHostKey::fromText(fields.at(1) + QLatin1Char(' ') + fields.at(2));
            line.trust = {path, path == ownPath, acceptedTime(fields, path, ownPath)};
            // A revoked key counts whatever name its line gives.
            if (!line.key.isNull() && (line.revoked || namesHost(fields.first(), name)))
                found << line;
        }
    }
    return found;
}

KnownHosts::Verdict KnownHosts::check(const QString &host, quint16 port, const SshHostKey &key,
                                      QList<SshHostKey> *onRecord, Trust *trust) const
{
    const QList<Line> lines = linesFor(hostName(host, port));
    bool known = false;
    bool others = false;
    for (const Line &line : lines) {
        if (line.revoked) {
            if (line.key == key)
                return Verdict::Revoked;
            continue;
        }
        if (onRecord && !onRecord->contains(line.key))
            *onRecord << line.key;
        if (line.key == key) {
            if (trust && !known)
                *trust = line.trust;
            known = true;
        } else
            others = true;
    }
    if (known)
        return Verdict::Known;
    // A key of another type than those on record is refused like a changed key: whoever
    // answers in the host's place can pick the type, and a connection asks for the recorded
    // types first, so the real server answers with one of those.
    return others ? Verdict::Changed : Verdict::Unknown;
}

QStringList KnownHosts::keyTypes(const QString &host, quint16 port) const
{
    QStringList types;
    for (const Line &line : linesFor(hostName(host, port))) {
        if (!line.revoked && !types.contains(line.key.type()))
            types << line.key.type();
    }
    return types;
}

bool KnownHosts::accept(const QString &host, quint16 port, const SshHostKey &key,
                        QString *why) const
{
    const auto failed = [&](const QString &reason) {
        if (why)
            *why = tr("Cannot record the host key in %1: %2")
                       .arg(QDir::toNativeSeparators(ownPath), reason);
        return false;
    };
    if (key.isNull())
        return failed(tr("there is no key"));
    if (!QDir().mkpath(QFileInfo(ownPath).absolutePath()))
        return failed(tr("its folder cannot be made"));
    QLockFile lock(ownPath + QStringLiteral(".lock"));
    if (!lock.tryLock(5000))
        return failed(tr("another program holds its lock"));
    QByteArray content = readAll(ownPath);
    if (!content.isEmpty() && !content.endsWith('\n'))
        content += '\n';
    const QString accepted = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    content += QStringList{hostName(host, port), key.text(), acceptedWord, accepted}
                   .join(QLatin1Char(' '))
                   .toUtf8() +
               '\n';
    QSaveFile file(ownPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
        return failed(file.errorString());
    return true;
}
