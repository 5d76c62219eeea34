/*
 * Runs one mirror or connection test on a worker thread while the test waits, and gathers the
 * worker's reports into a MirrorCapture. sync() and test() both go through collect(), which
 * connects the signals, emits the request and spins an event loop until an end report or the
 * timeout. The remaining functions build test files, comparable folder listings and
 * configurations.
 */
#include "MirrorRun.h"

#include "FtpServers.h"
#include "mirror/MirrorWorker.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

QString MirrorCapture::findLog(const QString &prefix) const
{
    for (const auto &line : logs)
        if (line.first.startsWith(prefix))
            return line.first;
    return QString();
}

bool MirrorCapture::hasLog(const QString &message, LogLevel level) const
{
    return logs.contains(qMakePair(message, level));
}

QStringList MirrorCapture::logsAt(LogLevel level) const
{
    QStringList out;
    for (const auto &line : logs)
        if (line.second == level)
            out << line.first;
    return out;
}

MirrorRun::MirrorRun()
{
    // Requests and reports cross threads as queued signals, which need their custom types
    // registered.
    registerMirrorTypes();
    thread = new QThread(this);
    // Created without a parent, because Qt does not move an object that has one to another thread;
    // the finished signal deletes it instead.
    target = new MirrorWorker;
    target->moveToThread(thread);
    connect(thread, &QThread::finished, target, &QObject::deleteLater);
    connect(this, &MirrorRun::startSyncRequested, target, &MirrorWorker::runSync);
    connect(this, &MirrorRun::testConnectionRequested, target, &MirrorWorker::testConnection);
    thread->start();
}

MirrorRun::~MirrorRun()
{
    // Called directly, since a queued call would wait behind the run it is meant to end. quit()
    // takes effect once the worker returns to its event loop, and wait() holds until then, because
    // destroying a running QThread aborts the program.
    target->requestStop();
    thread->quit();
    thread->wait();
}

MirrorCapture MirrorRun::sync(const MirrorConfig &config, int timeoutMs)
{
    return collect(false, config, timeoutMs);
}

MirrorCapture MirrorRun::test(const MirrorConfig &config, int timeoutMs)
{
    return collect(true, config, timeoutMs);
}

MirrorCapture MirrorRun::collect(bool testRequest, const MirrorConfig &config, int timeoutMs)
{
    MirrorCapture capture;
    QEventLoop loop;
    // Living on the test's thread, context makes the lambdas run there. Declared last, it is
    // destroyed first, which cuts the connections before the loop and capture they refer to are
    // gone.
    QObject context;
    connect(target, &MirrorWorker::log, &context, [&](const QString &message, LogLevel level) {
        capture.logs << qMakePair(message, level);
        if (onLog)
            onLog(target, message, level);
    });
    connect(target, &MirrorWorker::statusChanged, &context,
            [&](RunStatus status, const QString &detail) {
                capture.statuses << qMakePair(status, detail);
            });
    connect(target, &MirrorWorker::progress, &context,
            [&](const QString &file, qint64 done, qint64) {
                capture.progress << qMakePair(file, done);
                if (onProgress)
                    onProgress(target, file, done);
            });
    connect(target, &MirrorWorker::throughput, &context,
            [&](double rate) { capture.rates << rate; });
    connect(target, &MirrorWorker::runProgress, &context,
            [&](const RunProgress &totals) { capture.totals << totals; });
    connect(target, &MirrorWorker::finished, &context, [&](const MirrorResult &result) {
        capture.results << result;
        loop.quit();
    });
    connect(target, &MirrorWorker::testFinished, &context, [&](bool ok, const QString &message) {
        capture.tests << qMakePair(ok, message);
        loop.quit();
    });
    // A timeout is not reported as such: results and tests stay empty unless the end still arrives
    // in the short second wait.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    // As the window does: a stop asked for before this request is not its stop.
    target->forgetStop();
    // The request is queued here and reports are delivered once exec() runs, so none can come
    // before the loop is ready to quit.
    if (testRequest)
        Q_EMIT testConnectionRequested(config);
    else
        Q_EMIT startSyncRequested(config);
    loop.exec();
    // A second end report would already be queued behind the first; let it arrive.
    QTimer::singleShot(100, &loop, &QEventLoop::quit);
    loop.exec();
    return capture;
}

namespace MirrorFiles {
bool write(const QString &path, const QByteArray &data, const QDateTime &time)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size())
        return false;
    // Flushed first: a write still buffered would land after the time and move it to now.
    return file.flush() &&
           (!time.isValid() || file.setFileTime(time, QFileDevice::FileModificationTime));
}

QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList tree(const QString &dir)
{
    QStringList out;
    const QDir base(dir);
    // Hidden and System bring in dot files and broken links, so stray leftovers show up too.
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // isDir() follows links, hence the second test: a folder gives "sub/", a link to it
        // "link".
        const bool folder = info.isDir() && !info.isSymLink();
        out << base.relativeFilePath(info.filePath()) + (folder ? QStringLiteral("/") : QString());
    }
    out.sort();
    return out;
}
QStringList fingerprint(const QString &dir)
{
    QStringList out;
    const QDir base(dir);
    for (const QString &path : tree(dir)) {
        const QFileInfo info(base.filePath(path));
        // Folders and links are compared by path alone, without folder times or link targets.
        if (path.endsWith(QLatin1Char('/')) || info.isSymLink()) {
            out << path;
            continue;
        }
        const QByteArray hash =
            QCryptographicHash::hash(read(info.filePath()), QCryptographicHash::Sha256).toHex();
        // Times count in whole seconds: changes at 10.2 s and 10.9 s both show 10.
        out << QStringLiteral("%1 %2 %3")
                   .arg(path, QString::fromLatin1(hash),
                        QString::number(info.lastModified().toUTC().toSecsSinceEpoch()));
    }
    return out;
}
} // namespace MirrorFiles

// Call this after start() has succeeded, as the port is 0 before. The caller must pick tls to suit
// the server's options.
MirrorConfig mirrorConfig(const FtpServerProcess &server, const QString &localDir, bool tls)
{
    MirrorConfig config;
    config.host = server.host();
    config.port = server.port();
    config.user = server.user();
    config.password = server.password();
    config.useTls = tls;
    config.timeout = 10000;
    config.remoteDir = QStringLiteral("/");
    config.localDir = localDir;
    // The suite runs the safety tests once more over a single connection.
    const int transfers = qEnvironmentVariableIntValue("QUORVANE_TEST_TRANSFERS");
    // An unset or non-numeric variable reads as 0 and keeps the default; "1" gives a single
    // connection.
    if (transfers > 0)
        config.transfers = transfers;
    return config;
}

MirrorConfig scriptedMirrorConfig(quint16 port, const QString &localDir)
{
    // remoteDir, useTls and transfers keep their defaults here, and QUORVANE_TEST_TRANSFERS is not
    // read.
    MirrorConfig config;
    config.host = QStringLiteral("127.0.0.1");
    config.port = port;
    config.user = QStringLiteral("u");
    config.password = QStringLiteral("p");
    config.timeout = 5000;
    config.localDir = localDir;
    return config;
}

FtpServerOptions servingRoot(const QString &root)
{
    FtpServerOptions options;
    options.root = root;
    return options;
}
