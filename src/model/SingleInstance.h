#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

// Keeps the window program to one process per user and settings file, since two windows would
// run AUTO on the same jobs and each would overwrite the other's saved edits. The first start
// holds a lock file beside the settings and listens on a local socket only its user can reach;
// a later start finds the lock taken, asks the first over the socket to come forward and ends.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class Claim
    {
        // This process is the one instance; later starts reach it through activationRequested.
        First,
        // The running instance was asked to come forward; this process should end.
        Forwarded,
        // Another instance holds the lock but did not answer in time.
        NoAnswer,
    };

    explicit SingleInstance(const QString &settingsFile, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Decides whether this process is the one instance, waiting a few seconds at most. On First,
    // *why holds a finished sentence when later starts cannot reach this one (the program still
    // runs, only without the guard); on NoAnswer it says why this process should not start.
    [[nodiscard]] Claim claim(QString *why);

    // The socket's name: the user's id and a hash of the settings file's path, so that a test
    // with a settings folder of its own gets an instance of its own.
    static QString serverName(const QString &settingsFile);
    // The lock file that decides which of two starts is the first.
    static QString lockFileName(const QString &settingsFile);

Q_SIGNALS:
    void activationRequested();

private:
    // Removes a lock file that no live process holds, whatever process id it names.
    void dropDeadLock();
    bool listen(QString *why);
    bool askFirstToComeForward();
    void answer(QLocalSocket *socket);

    QString name;
    QLockFile lock;
    QLocalServer *server = nullptr;
};
