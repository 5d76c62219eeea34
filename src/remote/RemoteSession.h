#pragma once

// src/remote: what the mirror asks of a server, whatever protocol it speaks: one logged-in
// session (RemoteSession) that lists folders into plain entries (RemoteEntry) and delivers a
// file's bytes from an offset. A protocol lives in a folder of its own and implements this;
// what happens to the bytes on the local disk is the mirror's. A session belongs to the thread
// that uses it; only its cancel flag may be written by another.

#include "remote/RemoteEntry.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QFile;
class RateLimiter;

// One connection to a server, blocking: every call returns when its work is done or has failed,
// with lastError() saying why in a finished sentence.
class RemoteSession : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Closes any previous connection, connects, secures as configured and logs in. True means
    // logged in and ready.
    [[nodiscard]] virtual bool connectAndLogin(const QString &host, quint16 port,
                                               const QString &user, const QString &password) = 0;
    // Polite disconnect; safe when not connected and more than once.
    virtual void close() = 0;
    virtual bool isConnected() const = 0;
    virtual QString lastError() const = 0;
    // How many waits for the server have run out of time over the session's life: a failure that
    // came with one may have left the connection up but stuck.
    virtual int timedOutWaits() const = 0;
    // Whether file data travels encrypted.
    virtual bool isDataProtected() const = 0;
    // How folders are listed, in the protocol's own word, for a connection test's message.
    virtual QString listingMethod() const = 0;

    // The server's current folder as an absolute path; false, with lastError(), when it gives
    // none.
    [[nodiscard]] virtual bool workingDirectory(QString *path) = 0;
    // Lists the folder at path; entries is emptied first, also on failure.
    [[nodiscard]] virtual bool list(const QString &path, QList<RemoteEntry> *entries) = 0;
    // Lines of the last listing that read as no entry at all: an entry the session cannot see,
    // so that listing does not show all the folder holds.
    virtual int unreadListingLines() const = 0;
    // Which of files and folders (absolute paths) the server still has. False, with
    // lastError(), when a path got no clear answer: only a clear "not there" counts as gone.
    [[nodiscard]] virtual bool findPresent(const QStringList &files, const QStringList &folders,
                                           QStringList *present) = 0;

    // Downloads, until the mirror's local side takes them over.
    virtual void setRateLimiter(RateLimiter *limiter) = 0;
    virtual void setResumeKey(const QByteArray &key) = 0;
    [[nodiscard]] virtual bool download(const QString &remotePath, const QString &localPath,
                                        qint64 expectedSize, const QDateTime &remoteTime,
                                        const QString &partPath = QString()) = 0;

Q_SIGNALS:
    // One line for the protocol log; never carries the password.
    void logMessage(const QString &message);
    void transferProgress(qint64 received, qint64 total);
    void resuming(const QString &remotePath, qint64 offset);
    void resumeRefused(const QString &remotePath, const QString &why);
};
