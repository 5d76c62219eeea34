// The walk of a run: its connections, the folders it has reached and the work still queued.

#include "ftp/WireText.h"
#include "mirror/LocalPruner.h"
#include "mirror/MirrorSession.h"
#include "mirror/NameRules.h"
#include "mirror/PartialDownload.h"
#include "mirror/RateLimiter.h"
#include "mirror/SessionBoard.h"
#include "mirror/SyncRun.h"
#include "mirror/TransferMeter.h"
#include "model/DisplayText.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <utility>

namespace {

constexpr int maximumDepth = 64;

// A listing alone never proves a name gone: vsftpd and proftpd list a folder they may enter but
// not read as empty. Before a folder is pruned the server is asked about up to this many of the
// names it would lose, one window of pipelined commands. A listing that leaves out names the
// server has leaves out most of them, so a sample spread over the whole list finds it.
constexpr qsizetype confirmedPerFolder = 16;

// Every name of a listing, case-folded: a name that differs only by case may be one file on the
// local disk.
QSet<QString> foldedNames(const QList<RemoteEntry> &entries)
{
    QSet<QString> names;
    names.reserve(entries.size());
    for (const RemoteEntry &entry : entries)
        names.insert(entry.name.toCaseFolded());
    return names;
}

// The temporary name for fetching name into local: "name.part", or "name.1.part", "name.2.part"
// ... when the listing holds that name or that of its stamp, or when a file that is no stamp of
// ours (one mirrored from the server by an earlier run, say) has the stamp's name, since the
// client replaces whatever files carry them.
QString temporaryName(const QString &name, const QSet<QString> &listed, const QDir &local,
                      const QByteArray &resumeKey)
{
    const auto taken = [&](const QString &candidate) {
        const QString stamp = PartialDownload::stampPath(candidate);
        return listed.contains(candidate.toCaseFolded()) || listed.contains(stamp.toCaseFolded()) ||
               PartialDownload::isForeignStamp(local.absoluteFilePath(stamp), resumeKey);
    };
    QString candidate = name + QStringLiteral(".part");
    for (int n = 1; taken(candidate); ++n)
        candidate = QStringLiteral("%1.%2.part").arg(name, QString::number(n));
    return candidate;
}

// Whether a listing (its folded names) holds the name of the partial at partPath or of its stamp:
// the server's file would be mirrored over it.
bool isNamedIn(const QSet<QString> &listed, const QString &partPath)
{
    const QString name = QFileInfo(partPath).fileName();
    return listed.contains(name.toCaseFolded()) ||
           listed.contains(PartialDownload::stampPath(name).toCaseFolded());
}

// The local names that more than one remote name of a listing reads as.
QSet<QString> namesReadTwice(const QList<RemoteEntry> &entries)
{
    QHash<QString, QString> remoteOf;
    QSet<QString> shared;
    for (const RemoteEntry &entry : entries) {
        const auto known = remoteOf.constFind(entry.name);
        if (known == remoteOf.cend())
            remoteOf.insert(entry.name, entry.remoteName);
        else if (*known != entry.remoteName)
            shared.insert(entry.name);
    }
    return shared;
}

// Whether a name as the server sent it would name another path in a command. Its local reading
// may not show that, in an encoding where those bytes read as something else.
bool breaksPath(const QString &remoteName)
{
    for (const QChar c : remoteName) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() == 0 ||
            c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            return true;
    }
    return false;
}

// A connection holds at most this many tasks at once: the one it works on and the next, which
// it begins as soon as the first ends rather than waiting for the walk to hear of the end and
// answer. Of a folder of small files, that wait would be most of each file's time.
constexpr int tasksHeld = 2;
// Only downloads this small wait behind another: a larger one, or a listing, would keep a
// connection busy while another may be idle.
constexpr qint64 heldBehindBytes = 256 * 1024;

bool mayWaitBehind(const SessionTask &task)
{
    return task.kind == SessionTask::Kind::Download && task.size >= 0 &&
           task.size <= heldBehindBytes;
}

SessionTask listing(int folder, const QString &remoteDir)
{
    SessionTask task;
    task.folder = folder;
    task.remotePath = remoteDir;
    return task;
}

// The most files one Times task asks about.
constexpr qsizetype maximumTimesBatch = 2000;

QString joinedPath(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// The question for the server before a folder loses going: a sample of the names its listing
// lacks, each in every form the server may list it in, since a local name is only the reading of
// the server's bytes. Names it listed as links need no asking.
SessionTask confirmation(int folder, const QString &remoteDir,
                         const QList<LocalPruner::Deletion> &going, const QSet<QString> &links,
                         const QString &encoding)
{
    QFileInfoList unlisted;
    for (const LocalPruner::Deletion &deletion : going) {
        const QFileInfo local(deletion.path);
        if (!links.contains(local.fileName()))
            unlisted << local;
    }
    SessionTask task;
    task.kind = SessionTask::Kind::Confirm;
    task.folder = folder;
    task.remotePath = remoteDir;
    const qsizetype count = unlisted.size();
    const qsizetype asked = std::min(count, confirmedPerFolder);
    for (qsizetype i = 0; i < asked; ++i) {
        // A link to a folder was judged as a folder, and is asked about as one.
        const QFileInfo &local = unlisted.at(i * count / asked);
        for (const QString &name : WireText::wireNames(local.fileName(), encoding))
            (local.isDir() ? task.goneFolders : task.goneFiles) << joinedPath(remoteDir, name);
    }
    return task;
}

// The job's remote folder as an absolute path: listing changes into each folder, so a relative
// one would be taken relative to the last folder listed.
QString absoluteFolder(const QString &given, QString loginFolder)
{
    if (given.startsWith(QLatin1Char('/')))
        return given;
    while (loginFolder.endsWith(QLatin1Char('/')))
        loginFolder.chop(1);
    return loginFolder + QLatin1Char('/') + given;
}

} // namespace

bool SyncRun::openFirstSession(QString *remoteRoot)
{
    sessionLimit =
        std::clamp(config.transfers, MirrorConfig::minTransfers, MirrorConfig::maxTransfers);
    board = std::make_unique<SessionBoard>(sessionLimit);
    meter = std::make_unique<TransferMeter>(sessionLimit, reports.progress, reports.throughput,
                                            previewing ? nullptr : reports.totals);
    // One bucket for the whole run: the limit holds however many connections share the work.
    if (config.rateLimitKBps > 0) {
        limiter = std::make_unique<RateLimiter>(qint64(config.rateLimitKBps) * 1024);
        emitLog(tr("Downloads are limited to %1 KiB/s in all.")
                    .arg(QString::number(config.rateLimitKBps)),
                LogLevel::Info);
    }

    reports.status(RunStatus::Connecting, QString());
    openSession(!config.remoteDir.startsWith(QLatin1Char('/')));
    const SessionReport opened = board->awaitReport();
    if (!opened.ok) {
        result.message = opened.error;
        // A login that failed says so in the link state; a login folder the server would not
        // name is a failure of the run itself. A stop is neither.
        if (opened.connected && !stopFlag())
            emitLog(result.message, LogLevel::Error);
        reports.status(RunStatus::Error, result.message);
        return false;
    }
    sessionStates[0] = SessionState::Idle;
    acceptedSessions = 1;
    reports.status(RunStatus::Connected, QString());
    warnIfDataUnprotected(opened.dataProtected);
    *remoteRoot = absoluteFolder(config.remoteDir, opened.workingDirectory);
    return true;
}

void SyncRun::openSession(bool askWorkingDirectory)
{
    const int index = int(sessions.size());
    sessions.push_back(std::make_unique<MirrorSession>(index, config, &sessionFactory, board.get(),
                                                       meter.get(), cancelSessions, reports.log));
    sessionStates.push_back(SessionState::Opening);
    tasksOut.emplace_back();
    sessions.back()->setRateLimiter(limiter.get());
    sessions.back()->setResumeKey(resumeKey);
    sessions.back()->start(askWorkingDirectory);
}

void SyncRun::endSessions()
{
    if (!board)
        return;
    // Logins still under way are of no use any more; idle connections say goodbye.
    cancelSessions->store(true);
    board->close();
    sessions.clear(); // each waits for its thread
    sessionStates.clear();
    tasksOut.clear();
    board.reset();
    meter.reset();
    limiter.reset();
}

bool SyncRun::walk(const QString &remoteRoot)
{
    queued.push_back(listing(addFolder(remoteRoot, config.localDir, -1), remoteRoot));
    // A login costs several round trips: the other connections make theirs while the first one
    // lists the top folder, rather than only once its entries wait for them.
    while (int(sessions.size()) < sessionLimit)
        openSession(false);
    for (;;) {
        dispatch();
        const bool waitingForLogin = !queued.empty() && sessionsIn(SessionState::Opening) > 0;
        if (sessionsIn(SessionState::Busy) == 0 && (stopFlag() || !waitingForLogin))
            break;
        handle(board->awaitReport());
    }
    // A refusal that came as the work ran out is still worth knowing for the next run.
    reportRefusals();
    // Work is left when every connection was lost for good.
    const bool done = queued.empty() && !stopFlag();
    if (!stopFlag())
        failQueuedWork();
    return done;
}

void SyncRun::failQueuedWork()
{
    const QString why = tr("No connection to the server is left.");
    for (const SessionTask &task : std::as_const(queued)) {
        // An unasked confirmation only keeps its folder as it is, which is no failed entry.
        if (task.kind == SessionTask::Kind::Confirm) {
            pruner->withdraw(task.folder);
            continue;
        }
        if (task.kind == SessionTask::Kind::Times) {
            Folder &folder = folders[size_t(task.folder)];
            if (std::exchange(folder.timesFailed, true))
                continue;
            emitLog(tr("Cannot list '%1': %2").arg(folder.remoteDir, why), LogLevel::Error);
        } else if (task.kind == SessionTask::Kind::List)
            emitLog(tr("Cannot list '%1': %2").arg(task.remotePath, why), LogLevel::Error);
        else
            emitLog(tr("Failed: %1 (%2)").arg(task.remotePath, why), LogLevel::Error);
        ++result.failed;
        // Its folder is left with an entry not dealt with, which alone keeps it from pruning;
        // the mark says so where pruning looks.
        folders[size_t(task.folder)].prunable = false;
    }
    queued.clear();
}

void SyncRun::dispatch()
{
    if (stopFlag())
        return;
    // Every idle connection gets a task before any gets a second.
    for (int held = 0; held < tasksHeld; ++held) {
        for (size_t i = 0; i < sessionStates.size() && !queued.empty(); ++i) {
            const bool working =
                sessionStates[i] == SessionState::Idle || sessionStates[i] == SessionState::Busy;
            if (working && tasksOut[i].size() == size_t(held) && giveNextTask(int(i), held > 0))
                sessionStates[i] = SessionState::Busy;
        }
    }
    openSessionsForWaitingWork();
}

bool SyncRun::giveNextTask(int session, bool behind)
{
    std::deque<SessionTask> &held = tasksOut[size_t(session)];
    if (behind && !std::all_of(held.cbegin(), held.cend(), mayWaitBehind))
        return false;
    for (auto next = queued.begin(); next != queued.end();) {
        const SessionTask task = *next;
        // Only the very next task may wait behind another, lest a large one jump the queue.
        if (behind && !mayWaitBehind(task))
            return false;
        // Two downloads through one temporary file would each take the other's data for their
        // own: a listing may name a file twice, and a disk that ignores case takes "A" and "a"
        // for one name. The second waits for the first.
        const QString part = task.partPath.toCaseFolded();
        if (task.kind == SessionTask::Kind::Download && partsInFlight.contains(part)) {
            ++next;
            continue;
        }
        next = queued.erase(next);
        if (task.kind == SessionTask::Kind::List) {
            if (!prepareListing(task.folder))
                continue;
        } else if (task.kind == SessionTask::Kind::Download) {
            partsInFlight.insert(part);
            reports.status(RunStatus::Transferring, task.name);
        }
        held.push_back(task);
        board->give(session, task);
        return true;
    }
    return false;
}

void SyncRun::openSessionsForWaitingWork()
{
    // Once the server has turned a connection away, the ones it took are all it takes. A run
    // whose connections were all lost has no server to ask.
    if (refusedSessions > 0 || sessionsIn(SessionState::Idle) + sessionsIn(SessionState::Busy) == 0)
        return;
    qsizetype waiting = qsizetype(queued.size()) - sessionsIn(SessionState::Opening);
    for (; waiting > 0 && int(sessions.size()) < sessionLimit; --waiting)
        openSession(false);
}

int SyncRun::sessionsIn(SessionState state) const
{
    return int(std::count(sessionStates.cbegin(), sessionStates.cend(), state));
}

void SyncRun::handle(const SessionReport &report)
{
    if (report.kind == SessionReport::Kind::Opened) {
        onSessionOpened(report);
        return;
    }
    std::deque<SessionTask> &held = tasksOut[size_t(report.session)];
    held.pop_front();
    if (!report.connected)
        takeBackTasks(report.session);
    sessionStates[size_t(report.session)] = !report.connected ? SessionState::Gone
                                            : held.empty()    ? SessionState::Idle
                                                              : SessionState::Busy;
    switch (report.task.kind) {
    case SessionTask::Kind::List:
        onListed(report);
        break;
    case SessionTask::Kind::Download:
        onDownloaded(report);
        break;
    case SessionTask::Kind::Confirm:
        onConfirmed(report);
        break;
    case SessionTask::Kind::Times:
        onTimes(report);
        break;
    }
}

void SyncRun::takeBackTasks(int session)
{
    // The connection ends without beginning them: they go back to the front of the queue, in
    // their order, for the connections left.
    const std::deque<SessionTask> unbegun = board->takeBack(session);
    for (auto task = unbegun.crbegin(); task != unbegun.crend(); ++task) {
        if (task->kind == SessionTask::Kind::Download)
            partsInFlight.remove(task->partPath.toCaseFolded());
        queued.push_front(*task);
    }
    tasksOut[size_t(session)].clear();
}

void SyncRun::onSessionOpened(const SessionReport &report)
{
    if (report.ok) {
        ++acceptedSessions;
        sessionStates[size_t(report.session)] = SessionState::Idle;
        return;
    }
    // A server may take fewer connections than asked for; the run goes on with those it took.
    sessionStates[size_t(report.session)] = SessionState::Gone;
    ++refusedSessions;
    emitLog(
        tr("Connection %1 was refused: %2").arg(QString::number(report.session + 1), report.error),
        LogLevel::Detail);
    if (sessionsIn(SessionState::Opening) == 0)
        reportRefusals();
}

void SyncRun::reportRefusals()
{
    if (refusedSessions == 0 || refusalsReported)
        return;
    refusalsReported = true;
    emitLog(tr("The server accepted %1 of %2 connections.")
                .arg(QString::number(acceptedSessions), QString::number(sessionLimit)),
            LogLevel::Warning);
}

void SyncRun::onListed(const SessionReport &report)
{
    const int index = report.task.folder;
    Folder &folder = folders[size_t(index)];
    folderListedOrLeft();
    if (!report.ok) {
        if (stopFlag())
            return;
        emitLog(tr("Cannot list '%1': %2").arg(folder.remoteDir, report.error), LogLevel::Error);
        result.message = report.error;
        ++result.failed;
        // Lost with its connection: the folder above is not sure of its entries either.
        if (report.lost && folder.parent >= 0)
            folders[size_t(folder.parent)].prunable = false;
        leaveFolder(index);
        return;
    }
    folder.listed = true;
    // An entry the client could not read is one pruning would take for gone.
    folder.prunable = report.unreadLines == 0;
    result.skipped += report.unreadLines;
    if (!folder.prunable) {
        QString text =
            tr("Could not read %1 of the listing of '%2'.")
                .arg(pluralCount(report.unreadLines, tr("line"), tr("lines")), folder.remoteDir);
        if (config.deleteExtraneous)
            text += QLatin1Char(' ') + tr("Nothing is deleted there.");
        emitLog(text, LogLevel::Warning);
    }
    if (report.timesOwed) {
        askTimes(index, report.entries);
        return;
    }
    takeListing(index, report.entries);
}

void SyncRun::takeListing(int index, const QList<RemoteEntry> &entries)
{
    dropOrphanedPartials(folders[size_t(index)], entries);
    decideEntries(index, entries);
    if (folders[size_t(index)].pending == 0)
        completeFolder(index);
}

void SyncRun::askTimes(int index, const QList<RemoteEntry> &entries)
{
    Folder &folder = folders[size_t(index)];
    folder.untimed = entries;
    folder.timedEntries.clear();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (!entries.at(i).isDir)
            folder.timedEntries << i;
    }
    // A batch for each connection the run may have, and none larger than maximumTimesBatch,
    // which bounds the commands and replies a connection holds at a time.
    const qsizetype files = folder.timedEntries.size();
    const qsizetype parts = qMax(sessionLimit, 1);
    const qsizetype batch = qBound<qsizetype>(1, (files + parts - 1) / parts, maximumTimesBatch);
    std::vector<SessionTask> work;
    for (qsizetype first = 0; first < files; first += batch) {
        SessionTask task;
        task.kind = SessionTask::Kind::Times;
        task.folder = index;
        task.remotePath = folder.remoteDir;
        task.firstTimed = first;
        for (qsizetype i = first; i < qMin(first + batch, files); ++i)
            task.timedPaths << joinedPath(folder.remoteDir,
                                          entries.at(folder.timedEntries.at(i)).remoteName);
        work.push_back(task);
    }
    folder.timesOutstanding = int(work.size());
    // Ahead of everything: the folder's downloads wait for them.
    queued.insert(queued.begin(), work.cbegin(), work.cend());
    if (work.empty())
        takeListing(index, std::exchange(folder.untimed, {}));
}

void SyncRun::onTimes(const SessionReport &report)
{
    if (!report.ok && stopFlag())
        return;
    const int index = report.task.folder;
    Folder &folder = folders[size_t(index)];
    // A batch whose times could not be had leaves its files without, as a listing that could not
    // ask them does.
    const qsizetype first = report.task.firstTimed;
    for (qsizetype i = 0; i < report.times.size() && first + i < folder.timedEntries.size(); ++i)
        folder.untimed[folder.timedEntries.at(first + i)].modified = report.times.at(i);
    if (--folder.timesOutstanding > 0)
        return;
    folder.timedEntries.clear();
    takeListing(index, std::exchange(folder.untimed, {}));
}

void SyncRun::onDownloaded(const SessionReport &report)
{
    const SessionTask &task = report.task;
    partsInFlight.remove(task.partPath.toCaseFolded());
    if (report.ok) {
        ++result.downloaded;
        result.bytes += qMax<qint64>(task.size, 0);
    } else {
        if (QFileInfo::exists(PartialDownload::stampPath(task.partPath)))
            result.keptPartials << task.localPath;
        if (stopFlag())
            return;
        meter->fail(task.size);
        emitLog(tr("Failed: %1 (%2)").arg(task.remotePath, report.error), LogLevel::Error);
        ++result.failed;
        // Its retries used up, the file may be on the server still, but the folder cannot tell.
        if (report.lost) {
            result.message = report.error;
            folders[size_t(task.folder)].prunable = false;
        }
    }
    finishEntry(task.folder);
}

void SyncRun::onConfirmed(const SessionReport &report)
{
    const int index = report.task.folder;
    if (report.ok && report.stillThere.isEmpty()) {
        pruner->confirm(index);
        return;
    }
    pruner->withdraw(index);
    if (stopFlag())
        return;
    const QString remoteDir = folders[size_t(index)].remoteDir;
    if (report.ok) {
        // What the listing hid was not mirrored either.
        result.skipped += int(report.stillThere.size());
        emitLog(tr("The listing of '%1' lacks %2, which the server still has; nothing is deleted "
                   "there.")
                    .arg(remoteDir, printableText(report.stillThere.join(QStringLiteral(", ")))),
                LogLevel::Warning);
        return;
    }
    emitLog(tr("Nothing is deleted in '%1': the server did not confirm that what its listing lacks "
               "is gone (%2).")
                .arg(remoteDir, report.error),
            LogLevel::Warning);
}

int SyncRun::addFolder(const QString &remoteDir, const QString &localDir, int parent)
{
    Folder folder;
    folder.remoteDir = remoteDir;
    folder.localDir = localDir;
    folder.parent = parent;
    if (parent >= 0) {
        const Folder &above = folders[size_t(parent)];
        folder.depth = above.depth + 1;
        folder.belowLink = above.belowLink;
    }
    folders.push_back(folder);
    ++unlistedFolders;
    return int(folders.size()) - 1;
}

void SyncRun::folderListedOrLeft()
{
    if (--unlistedFolders == 0)
        meter->walkDone();
}

bool SyncRun::prepareListing(int index)
{
    Folder &folder = folders[size_t(index)];
    if (folder.parent >= 0 && !folder.belowLink &&
        LocalPruner::isLink(QFileInfo(folder.localDir))) {
        folder.belowLink = true;
        if (config.deleteExtraneous) {
            emitLog(tr("'%1' is a link; nothing is deleted inside it.")
                        .arg(QDir::toNativeSeparators(folder.localDir)),
                    LogLevel::Warning);
        }
    }
    if (folder.depth > maximumDepth) {
        emitLog(tr("Maximum depth reached, skipping '%1'.").arg(folder.remoteDir),
                LogLevel::Warning);
        // What lies below is not mirrored: the run is no complete one.
        ++result.skipped;
        folderListedOrLeft();
        leaveFolder(index);
        return false;
    }
    if (!previewing && !QFileInfo::exists(folder.localDir) && !QDir().mkpath(folder.localDir)) {
        emitLog(tr("Cannot create '%1'.").arg(QDir::toNativeSeparators(folder.localDir)),
                LogLevel::Error);
        ++result.failed;
        folderListedOrLeft();
        leaveFolder(index);
        return false;
    }
    return true;
}

void SyncRun::decideEntries(int index, const QList<RemoteEntry> &entries)
{
    Folder &folder = folders[size_t(index)];
    const QDir local(folder.localDir);
    const QSet<QString> listed = foldedNames(entries);
    const QSet<QString> shared = namesReadTwice(entries);
    std::vector<SessionTask> work;
    int downloads = 0;
    qint64 downloadBytes = 0;
    for (const RemoteEntry &entry : entries) {
        reportNamesNotUtf8(entry);
        // What the user left out is no entry the run failed to take, unsafe or not; its local
        // namesake is kept by the same pattern.
        if (isExcluded(pathInJob(folder, entry.name))) {
            emitLog(tr("Excluded: %1").arg(entry.name), LogLevel::Detail);
            continue;
        }
        // Two remote names read as one local name would take turns in one file.
        if (NameRules::isUnsafeName(entry.name) || breaksPath(entry.remoteName) ||
            (WireText::holdsRawBytes(entry.remoteName) && shared.contains(entry.name))) {
            skipUnsafeName(entry, &folder.remoteFiles, &folder.remoteDirs);
            continue;
        }
        if (entry.isSymlink) {
            emitLog(tr("Skipping symlink '%1'.").arg(entry.name), LogLevel::Warning);
            folder.remoteLinks.insert(entry.name);
            continue;
        }
        const QString remotePath = joinedPath(folder.remoteDir, entry.remoteName);
        const QString localPath = local.absoluteFilePath(entry.name);
        if (entry.isDir) {
            folder.remoteDirs.insert(entry.name);
            if (!config.recursive)
                continue;
            const int child = addFolder(remotePath, localPath, index);
            ++folder.pending;
            work.push_back(listing(child, remotePath));
            continue;
        }
        folder.remoteFiles.insert(entry.name);
        const QString reason = downloadReason(entry, localPath);
        if (reason.isEmpty()) {
            ++result.upToDate;
            continue;
        }
        if (previewing) {
            planDownload(remotePath, entry.size, reason);
            continue;
        }
        ++folder.pending;
        SessionTask download;
        download.kind = SessionTask::Kind::Download;
        download.folder = index;
        download.remotePath = remotePath;
        download.name = entry.name;
        download.localPath = localPath;
        download.partPath =
            local.absoluteFilePath(temporaryName(entry.name, listed, local, resumeKey));
        download.size = entry.size;
        download.modified = entry.modified;
        download.reason = reason;
        work.push_back(download);
        ++downloads;
        downloadBytes += qMax<qint64>(entry.size, 0);
    }
    queued.insert(queued.begin(), work.cbegin(), work.cend());
    if (downloads > 0)
        meter->plan(downloads, downloadBytes);
}

QString SyncRun::pathInJob(const Folder &folder, const QString &name) const
{
    // The local path, as pruning matches it: a remote folder's name that is not UTF-8 is matched
    // by its reading, as the user writes it. The job's folder is the first the walk reached;
    // every other lies below it.
    return QDir(folders.front().localDir).relativeFilePath(QDir(folder.localDir).filePath(name));
}

void SyncRun::reportNamesNotUtf8(const RemoteEntry &entry)
{
    if (namesNotUtf8Reported || !WireText::holdsRawBytes(entry.remoteName))
        return;
    namesNotUtf8Reported = true;
    emitLog(tr("The server sends names that are not UTF-8, such as %1; they are read as %2.")
                .arg(entry.remoteName, WireText::encodingOf(config.encoding)),
            LogLevel::Info);
}

void SyncRun::dropOrphanedPartials(const Folder &folder, const QList<RemoteEntry> &entries)
{
    // A preview changes nothing.
    if (previewing)
        return;
    // A listing with lines it could not read may lack a file that is still there, and below a
    // link lies what is not the user's folder: there a partial only goes when the server's own
    // file of its name would replace it.
    const bool mayDropOrphans = folder.prunable && !folder.belowLink;
    const QSet<QString> listed = foldedNames(entries);
    QSet<QString> names;
    for (const RemoteEntry &entry : entries)
        names.insert(entry.remoteName);
    const QString prefix = joinedPath(folder.remoteDir, QString());
    for (const auto &[partPath, stamp] : PartialDownload::stampedIn(folder.localDir, resumeKey)) {
        if (partsInFlight.contains(partPath.toCaseFolded()))
            continue;
        if (isNamedIn(listed, partPath)) {
            PartialDownload::discard(partPath);
            emitLog(tr("Removed the partial download of %1: the server has a file of its name.")
                        .arg(stamp.remotePath),
                    LogLevel::Info);
            continue;
        }
        // Only a partial of a file of this very folder: another remote folder may share the
        // local one on a disk that ignores case.
        const QString name = stamp.remotePath.mid(prefix.size());
        if (!mayDropOrphans || !stamp.remotePath.startsWith(prefix) || name.isEmpty() ||
            name.contains(QLatin1Char('/')) || names.contains(name))
            continue;
        PartialDownload::discard(partPath);
        emitLog(tr("Removed the partial download of %1: the server no longer has it.")
                    .arg(stamp.remotePath),
                LogLevel::Info);
    }
}

void SyncRun::planDownload(const QString &remotePath, qint64 size, const QString &reason)
{
    PlannedChange change;
    change.path = remotePath;
    change.size = size;
    change.reason = reason;
    result.plan << change;
    ++result.downloaded;
    result.bytes += qMax<qint64>(size, 0);
}

void SyncRun::finishEntry(int index)
{
    Folder &folder = folders[size_t(index)];
    if (--folder.pending == 0 && folder.listed)
        completeFolder(index);
}

void SyncRun::completeFolder(int index)
{
    Folder &folder = folders[size_t(index)];
    if (config.deleteExtraneous && !stopFlag() && !folder.belowLink && folder.prunable) {
        const QList<LocalPruner::Deletion> going =
            pruner->plan(index, folder.localDir, folder.remoteFiles, folder.remoteDirs);
        const SessionTask question =
            confirmation(index, folder.remoteDir, going, folder.remoteLinks, config.encoding);
        if (!question.goneFiles.isEmpty() || !question.goneFolders.isEmpty())
            queued.push_front(question);
        else if (!going.isEmpty())
            pruner->confirm(index);
    }
    // A large tree holds many finished folders; their names are needed no more.
    folder.remoteFiles = {};
    folder.remoteDirs = {};
    folder.remoteLinks = {};
    leaveFolder(index);
}

void SyncRun::leaveFolder(int index)
{
    const int parent = folders[size_t(index)].parent;
    if (parent >= 0)
        finishEntry(parent);
}
