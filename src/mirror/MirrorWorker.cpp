#include "mirror/MirrorWorker.h"

#include "mirror/SessionFactory.h"
#include "model/DisplayText.h"

#include <chrono>
#include <thread>

MirrorWorker::MirrorWorker(QObject *parent) : QObject(parent) {}

MirrorWorker::~MirrorWorker() = default;

void MirrorWorker::requestStop()
{
    stopRequested.store(true);
    cancelSessions.store(true);
    // Taken, so that a question about to wait cannot miss the wake-up.
    const std::lock_guard<std::mutex> lock(questions.mutex);
    questions.changed.notify_all();
}

void MirrorWorker::forgetStop()
{
    stopRequested.store(false);
}

void MirrorWorker::answerHostKey(int question, bool trust)
{
    const std::lock_guard<std::mutex> lock(questions.mutex);
    if (question == 0 || question != questions.open)
        return;
    questions.answer = trust;
    questions.changed.notify_all();
}

bool MirrorWorker::askHostKey(const QString &host, const SshHostKey &key)
{
    const QString fingerprint = key.fingerprint();
    const auto stopping = [this] { return cancelSessions.load(); };
    // The run ends its connections by the same flag, without a word to the condition: a
    // question left open then must still see it soon.
    const auto waitFor = [&](std::unique_lock<std::mutex> &lock, const auto &done) {
        while (!done() && !stopping())
            questions.changed.wait_for(lock, std::chrono::milliseconds(200));
        return !stopping();
    };
    std::unique_lock<std::mutex> lock(questions.mutex);
    // Another connection that met the key asks no second time: it waits for the first answer.
    if (!waitFor(lock, [&] { return questions.open == 0; }))
        return false;
    if (questions.answers.contains(fingerprint))
        return questions.answers.value(fingerprint);
    const int question = ++questions.last;
    questions.open = question;
    questions.answer.reset();
    lock.unlock();
    Q_EMIT hostKeyQuestion(question, host, key.type(), fingerprint);
    lock.lock();
    const bool answered = waitFor(lock, [&] { return questions.answer.has_value(); });
    questions.open = 0;
    questions.changed.notify_all();
    if (!answered)
        return false;
    questions.answers.insert(fingerprint, *questions.answer);
    return *questions.answer;
}

bool MirrorWorker::stopFlag() const
{
    return stopRequested.load();
}

void MirrorWorker::emitLog(const QString &message, LogLevel level)
{
    logLines.send([this, message, level] { Q_EMIT log(message, level); });
}

void MirrorWorker::runSync(const MirrorConfig &runConfig)
{
    start(runConfig, false);
}

void MirrorWorker::previewSync(const MirrorConfig &runConfig)
{
    start(runConfig, true);
}

void MirrorWorker::start(const MirrorConfig &config, bool preview)
{
    // Cleared before the stop flag is looked at: a stop that this look misses reaches the
    // sessions as well.
    cancelSessions.store(false);
    MirrorResult result;
    result.preview = preview;
    {
        // What a user answered for the last run holds for that run alone.
        const std::lock_guard<std::mutex> lock(questions.mutex);
        questions.answers.clear();
    }
    SyncRun::Reports reports = runReports();
    if (config.askHostKey)
        reports.askHostKey = [this](const QString &host, quint16, const SshHostKey &key) {
            return askHostKey(host, key);
        };
    // The folder's lock ends with the run, before the result goes out: a run started on that
    // result must find the folder free. A stop asked for since the run was handed out ends it
    // before it touches anything.
    if (!stopFlag())
        result = SyncRun(config, preview, &stopRequested, &cancelSessions, reports).perform();
    // A stop is a stop wherever it lands: also before the run, or while the first connection
    // logs in, where it makes the login fail.
    if (!result.ok && stopFlag()) {
        result.stopped = true;
        result.message = tr("Stopped at your request.");
    }
    Q_EMIT finished(result);
}

SyncRun::Reports MirrorWorker::runReports()
{
    SyncRun::Reports reports;
    reports.log = [this](const QString &message, LogLevel level) { emitLog(message, level); };
    reports.progress = [this](const QString &file, qint64 done, qint64 total) {
        Q_EMIT progress(file, done, total);
    };
    reports.throughput = [this](double rate) { Q_EMIT throughput(rate); };
    reports.totals = [this](const RunProgress &totals) { Q_EMIT runProgress(totals); };
    reports.status = [this](RunStatus status, const QString &detail) {
        Q_EMIT statusChanged(status, detail);
    };
    return reports;
}

void MirrorWorker::testConnection(const MirrorConfig &testConfig)
{
    bool ok = false;
    QString message;
    if (!stopFlag()) {
        // The TLS library keeps state for each thread that used it and frees it as that thread
        // ends. The worker's own thread is a QThread, which is waited for but never joined, so
        // that clean-up could overlap the program's end; the session gets a thread of its own,
        // which has ended completely when join() returns.
        std::thread tester([&] { ok = testOnThisThread(testConfig, &message); });
        tester.join();
    }
    if (!ok && stopFlag())
        message = tr("Stopped at your request.");
    Q_EMIT testFinished(ok, message);
}

void MirrorWorker::reportHostKey(RemoteSession &session)
{
    if (HostKeyCheck check; SessionFactory::hostKeyCheck(session, &check))
        Q_EMIT hostKeyChecked(check);
}

bool MirrorWorker::testOnThisThread(const MirrorConfig &testConfig, QString *message)
{
    const SessionFactory factory(testConfig);
    const std::unique_ptr<RemoteSession> session =
        factory.create(&stopRequested, SessionFactory::Use::Test);
    RemoteSession &remote = *session;
    connect(
        &remote, &RemoteSession::logMessage, this,
        [this](const QString &line) { emitLog(line, LogLevel::Detail); }, Qt::DirectConnection);

    Q_EMIT statusChanged(RunStatus::Connecting, QString());
    if (!remote.connectAndLogin(testConfig.host, testConfig.port, testConfig.user,
                                testConfig.password)) {
        *message = remote.lastError();
        reportHostKey(*session);
        Q_EMIT statusChanged(RunStatus::Error, *message);
        return false;
    }
    reportHostKey(*session);
    Q_EMIT statusChanged(RunStatus::Connected, QString());
    const QString warning = SyncRun::dataProtectionWarning(remote.isDataProtected(), testConfig);
    if (!warning.isEmpty())
        emitLog(warning, LogLevel::Warning);

    QList<RemoteEntry> entries;
    const bool listed = remote.list(testConfig.remoteDir, &entries);
    const QString listingMethod = remote.listingMethod();
    if (!listed) {
        *message = remote.lastError();
        remote.close();
        Q_EMIT statusChanged(RunStatus::Error, *message);
        return false;
    }
    remote.close();
    Q_EMIT statusChanged(RunStatus::Offline, QString());
    *message = tr("Connected. '%1' contains %2. Listing mode: %3.")
                   .arg(testConfig.remoteDir,
                        pluralCount(int(entries.size()), tr("item"), tr("items")), listingMethod);
    return true;
}
