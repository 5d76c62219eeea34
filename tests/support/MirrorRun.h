#pragma once

#include "mirror/MirrorResult.h"
#include "mirror/RunProgress.h"
#include "model/SyncJob.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>

#include "FtpServers.h"

class MirrorWorker;

// Everything a MirrorWorker reported during one request.
struct MirrorCapture
{
    QList<QPair<QString, LogLevel>> logs;      // message, level
    QList<QPair<RunStatus, QString>> statuses; // status, detail
    QList<QPair<QString, qint64>> progress;    // file (empty per chunk), done
    QList<double> rates;
    QList<RunProgress> totals;
    QList<MirrorResult> results;
    QList<QPair<bool, QString>> tests;

    // The first log line that starts with prefix, or an empty text.
    QString findLog(const QString &prefix) const;
    bool hasLog(const QString &message, LogLevel level) const;
    QStringList logsAt(LogLevel level) const;
};

// Drives a MirrorWorker on a real worker thread, wired through queued connections the way the
// window wires it, and waits for the end of one request.
class MirrorRun : public QObject
{
    Q_OBJECT
public:
    MirrorRun();
    ~MirrorRun() override;

    MirrorWorker *worker() const { return target; }
    // Called on the test's thread for each progress report, for example to request a stop.
    std::function<void(MirrorWorker *, const QString &file, qint64 done)> onProgress;
    // Likewise for each log line.
    std::function<void(MirrorWorker *, const QString &message, LogLevel level)> onLog;

    // Runs one mirror (or one connection test) and waits up to timeoutMs for its end; further
    // reports that trail the end are collected too.
    MirrorCapture sync(const MirrorConfig &config, int timeoutMs = 60000);
    MirrorCapture test(const MirrorConfig &config, int timeoutMs = 60000);

Q_SIGNALS:
    void startSyncRequested(const MirrorConfig &config);
    void testConnectionRequested(const MirrorConfig &config);

private:
    MirrorCapture collect(bool testRequest, const MirrorConfig &config, int timeoutMs);

    QThread *thread = nullptr;
    MirrorWorker *target = nullptr;
};

// Small file-system fixtures for mirror tests.
namespace MirrorFiles {
// Writes data to path (creating folders) and, when time is valid, sets its modification time.
bool write(const QString &path, const QByteArray &data, const QDateTime &time = {});
QByteArray read(const QString &path);
// Paths of everything below dir, relative to it, sorted; folders end with "/".
QStringList tree(const QString &dir);
// tree(dir) with each file's SHA-256 and modification time: equal for two folders only when
// they hold the same names, contents and times.
QStringList fingerprint(const QString &dir);
} // namespace MirrorFiles

// A run of the served root "/" into localDir, logged in as the server expects, over as many
// connections as QUORVANE_TEST_TRANSFERS says, else the job's default.
MirrorConfig mirrorConfig(const FtpServerProcess &server, const QString &localDir,
                          bool tls = false);
// A run of "/" into localDir against a ScriptedFtpServer on port, logged in as "u" with "p".
MirrorConfig scriptedMirrorConfig(quint16 port, const QString &localDir);
// Options that serve root and change nothing else.
FtpServerOptions servingRoot(const QString &root);
