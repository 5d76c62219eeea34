#pragma once

// src/model: the core's records and what keeps them: the job record and its settings (SyncJob,
// MirrorConfig, with one test of a runnable job), the schedule rules, the tables of stored choices
// (JobChoices), the settings store (AppSettings), the job list with its ids, AUTO state and due
// times (JobList), the run queue that holds jobs by id (RunQueue), the login start entry, password
// sealing, the guard that keeps the window to one process (SingleInstance) and the text helpers
// for what is shown (DisplayText). No widgets. The records are plain values, copied to whichever
// thread needs them; the store, the job list, the queue and the guard belong to the thread that
// made them, the main thread in both programs.

#include <QCoreApplication>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "model/ScheduleRule.h"

// The numeric values of these enumerations are part of the settings file format.
enum class SyncMode : qint32
{
    NewAndChanged = 0,
    NewOnly = 1,
    FullSync = 2
};
enum class CompareBy : qint32
{
    SizeAndTime = 0,
    SizeOnly = 1,
    TimeOnly = 2
};
enum class ScheduleMode : qint32
{
    Interval = 0,
    SetTimes = 1
};

// Something in a job's settings that keeps it from running, and the sentence for the user.
struct ConfigProblem
{
    enum class Field
    {
        Host,
        LocalFolder,
        RelativeLocalFolder,
        Exclusion,
        Encoding,
        Port,
        Timeout,
        Mode,
        Comparison
    };
    Field field;
    QString value; // what the setting holds, such as the exclusion that is no wildcard
    QString sentence;
};

// A job's connection and mirroring settings: the one record a run hands to the worker.
struct MirrorConfig
{
    QString host;
    quint16 port = ftpPort;
    QString user;
    QString password; // plain text in memory only
    bool useTls = false;
    // TLS from the first byte (implicit FTPS) instead of AUTH TLS; a job that sets it also sets
    // useTls, so a program that knows only useTls still never logs in unencrypted.
    bool implicitTls = false;
    qint32 timeout = 30000; // milliseconds
    QString remoteDir = QStringLiteral("/");
    QString localDir;
    SyncMode syncMode = SyncMode::NewAndChanged;
    CompareBy compareBy = CompareBy::SizeAndTime;
    bool deleteExtraneous = false;
    bool recursive = true;
    QStringList excludes;
    qint32 transfers = 4;         // sessions a run opens at most, from minTransfers to maxTransfers
    qint32 maxDeletes = 0;        // a run that would delete more files deletes none; 0 is no limit
    bool allowMassDelete = false; // a folder may lose more than half of its many entries

    // What all of a run's downloads together may fetch per second, in KiB of 1024 bytes (the
    // unit of every size the program shows); 0 is no limit.
    qint32 rateLimitKBps = 0;
    // How names from the server that are not UTF-8 are read: an encoding's name, or "auto" for
    // Windows-1252. Commands still name them in the server's own bytes.
    QString encoding = QStringLiteral("auto");
    // SFTP instead of FTP (useTls and implicitTls then say nothing): a private key file to log in
    // with and its passphrase, the program's own known-hosts file (the user's
    // ~/.ssh/known_hosts is read as well; empty: the one beside the settings file) and the
    // fingerprint of a host key to trust when the host is not known yet. The settings file keeps
    // the key file and the sealed passphrase; the fingerprint is the runner's, for one run.
    bool sftp = false;
    QString keyFile;
    QString keyPassphrase; // plain text in memory only
    QString knownHostsFile;
    QString acceptedHostKey;
    // For one run, never stored: someone who started it is there to be asked whether to trust
    // an unknown host key. The runner and runs the schedule starts leave it off.
    bool askHostKey = false;

    static constexpr qint32 minTransfers = 1;
    static constexpr qint32 maxTransfers = 10;
    static constexpr qint32 maxRateLimitKBps = 1024 * 1024; // 1 GiB/s
    static constexpr quint16 ftpPort = 21;                  // plain FTP and explicit FTPS
    static constexpr quint16 implicitTlsPort = 990;
    static constexpr quint16 sftpPort = 22;

    // What keeps these settings from running, most basic first; empty when they can run. The
    // window, the job dialog, the runner and the worker all refuse a job by this. jobName, when
    // given, is named in the sentences.
    QList<ConfigProblem> problems(const QString &jobName = QString()) const;

    bool usesTls() const { return useTls || implicitTls; }
    // The port a server of this job's kind usually listens on.
    quint16 defaultPort() const
    {
        if (sftp)
            return sftpPort;
        return implicitTls ? implicitTlsPort : ftpPort;
    }
};

struct SyncJob
{
    QString name;
    bool enabled = true;
    MirrorConfig config;
    ScheduleMode scheduleMode = ScheduleMode::Interval;
    qint32 intervalMins = 60;
    QList<ScheduleRule> rules{ScheduleRule()};
    QDateTime lastRun;
    QString lastSummary;
    bool lastOk = true;
    // Why the last run failed, or, when it went well, why it could not mirror everything; empty
    // otherwise. A stopped run is no failure: it went well as far as the user let it.
    QString lastWarning;

    // What the settings file held for the job that could not be used, kept so that no save
    // loses it; meanwhile the job does not run. The sealed text of a password that did not
    // open is written back unchanged until a new password is entered; an entry that did not
    // read cleanly is written back as it was stored until the job is saved from its dialog.
    QString sealedPassword;
    QString sealedPassphrase; // the key file's, kept as the password is
    QString passwordProblem;  // why the sealed password or passphrase did not open
    QVariantMap damagedEntry; // every key of the entry, as stored
    QString damage;           // why the entry did not read cleanly
    // What the entry held that this version does not know, such as a newer version's transfer
    // mode, and read as the default instead: one sentence each, to tell at load.
    QStringList readAsDefault;

    // Run-time state, never stored.
    QDateTime nextRun;
    bool queued = false;
    bool running = false;
    bool previewing = false; // a preview of it is under way

    // True when the job read cleanly, its password opened, and its settings have no problem
    // (MirrorConfig::problems); otherwise the reason goes to *why.
    bool isRunnable(QString *why = nullptr) const;
    QString serverLabel() const;
    QString syncModeLabel() const;

    bool hasUsableSchedule() const;
    // The next due time, or invalid when the job never fires by itself.
    QDateTime computeNextRun(const QDateTime &from) const;
    QList<QDateTime> upcomingRuns(const QDateTime &from, int count) const;
    QString scheduleLabel() const;
    QString scheduleDetail() const;

    // The translation context of its texts; it adds no data.
    Q_DECLARE_TR_FUNCTIONS(SyncJob)
};

// The row of the enabled job whose due time comes first (the upper row of a tie), or -1 when no
// enabled job has one.
int soonestPendingJob(const QList<SyncJob> &jobs);

// The first of the exclusion patterns that is no valid wildcard (such as "[notes"), or an empty
// text when all are valid. Blank patterns are ignored, as a run ignores them.
QString firstInvalidWildcard(const QStringList &patterns);
// An exclusion wildcard as a run applies it to an entry's path below the job's folder, such as
// "keep/notes.txt". A pattern holding "/" matches that path ("*" and "?" within one folder, "**"
// across folders; a leading "/" ties it to the job's folder, else it may match the path's last
// folders), any other the entry's name. Blanks at its ends and a trailing "/" are no part of it;
// letter case is ignored.
struct Exclusion
{
    QRegularExpression expression;
    bool byPath = false;
    bool matches(const QString &path) const;
};
Exclusion exclusionFor(const QString &pattern);

Q_DECLARE_METATYPE(MirrorConfig)
