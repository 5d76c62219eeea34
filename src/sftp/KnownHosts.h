#pragma once

#include "sftp/SshHostKey.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QList>
#include <QString>

// The host keys this program trusts: its own file beside the settings, which it writes, and the
// user's OpenSSH known_hosts, which it only reads. Both are in OpenSSH's known_hosts format:
// hashed names (|1|…), patterns with * and ?, negations, "[host]:port" for another port than
// 22, and @revoked lines. The files are read afresh for every question, so a key accepted by
// another process (the window, while the runner works) counts at once. Any thread may ask;
// accepting takes a lock file, so two processes accepting at once keep both lines.
class KnownHosts
{
    Q_DECLARE_TR_FUNCTIONS(KnownHosts)
public:
    enum class Verdict
    {
        Known,   // a trusted key of the host is this one
        Unknown, // no key of the host is on record
        Changed, // keys of the host are on record, this one is none of them
        Revoked  // this key is marked as revoked
    };

    // Where a trusted key is on record: the file that holds it and, for a key this program
    // recorded, when (invalid for the user's file, or for a line written without a date).
    struct Trust
    {
        QString file;
        bool ownFile = false; // the program's own file, not the user's
        QDateTime accepted;
    };

    // ownFile is written by accept(); userFile (may be empty) is never written.
    KnownHosts(const QString &ownFile, const QString &userFile = QString());

    QString ownFile() const { return ownPath; }
    QString userFile() const { return userPath; }

    // What the files say about key for host and port. *onRecord, when given, gets the keys the
    // files hold for the host, so that a refusal can name them; *trust, for a known key, where
    // it is trusted from (the own file first).
    Verdict check(const QString &host, quint16 port, const SshHostKey &key,
                  QList<SshHostKey> *onRecord = nullptr, Trust *trust = nullptr) const;
    // The types of the keys on record for the host, in the order the files give them: the ones a
    // connection should ask the server for first.
    QStringList keyTypes(const QString &host, quint16 port) const;
    // Appends key for host and port to the program's own file, with the time in its comment,
    // through a temporary file that replaces it whole, so a crash leaves the old file or the new
    // one. False, with *why, when it cannot be written.
    [[nodiscard]] bool accept(const QString &host, quint16 port, const SshHostKey &key,
                              QString *why = nullptr) const;

    // How known_hosts names a host: "host" on port 22, "[host]:port" otherwise.
    static QString hostName(const QString &host, quint16 port);

private:
    struct Line
    {
        bool revoked = false;
        SshHostKey key;
        Trust trust;
    };
    // The lines of the files that name the host, own file first.
    QList<Line> linesFor(const QString &name) const;

    QString ownPath;
    QString userPath;
};
