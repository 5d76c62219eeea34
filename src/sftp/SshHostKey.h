#pragma once

#include <QByteArray>
#include <QString>

// A server's public host key as SSH carries it: the key blob, which begins with the key's type.
struct SshHostKey
{
    QByteArray blob;

    bool isNull() const { return blob.isEmpty(); }
    // The type the blob names, such as "ssh-ed25519"; empty for a blob that names none.
    QString type() const;
    // OpenSSH's form of the key's SHA-256 fingerprint: "SHA256:" and the digest in base64
    // without padding.
    QString fingerprint() const;
    // The key as a known_hosts line holds it: its type, a space and the blob in base64.
    QString text() const;
    // The key as people compare it: its type, a space and its fingerprint.
    QString shown() const;

    // The key of known_hosts or .pub text such as "ssh-ed25519 AAAA… comment"; null when the
    // text holds none or the blob does not name the type the text gives.
    static SshHostKey fromText(const QString &text);

    friend bool operator==(const SshHostKey &a, const SshHostKey &b) { return a.blob == b.blob; }
    friend bool operator!=(const SshHostKey &a, const SshHostKey &b) { return !(a == b); }
};
