#pragma once

#include "model/SyncJob.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QList>
#include <QString>

class PasswordProtector;

// The preferences and the ordered job list, read from and written to the per-user INI file.
struct AppSettings
{
    QList<SyncJob> jobs;
    bool savePasswords = true;
    bool runOnStart = false;
    bool minimiseToTray = true;
    bool verbose = false;
    bool checkForUpdates = true;
    QString updateEndpoint; // empty: the built-in endpoint
    QString skippedVersion;
    QDateTime lastUpdateCheck;
    QByteArray windowGeometry; // the main window's, as it saves and restores it; empty: none
    // The job table's columns (widths, order, hidden ones, sort) and the division between the
    // table and the log, as the window saves and restores them; empty: none.
    QByteArray tableState;
    QByteArray splitterState;
    // Why the file did not read cleanly at the last load, naming it; empty when it did. The
    // jobs that could not be read in full are held back (SyncJob::damagedEntry).
    QString damage;

    // Stored passwords are opened with the platform's protection for the settings file.
    void load();
    void load(PasswordProtector &protector);
    // False when the file could not be written, or a password could not be protected; the
    // reason, which names the settings file but never a secret, goes to *why.
    [[nodiscard]] bool save(QString *why = nullptr) const;
    [[nodiscard]] bool save(PasswordProtector &protector, QString *why = nullptr) const;
    QString uniqueName(const QString &base, int ignoreIndex) const;
    // What to tell of the stored passwords that did not open, naming their jobs and why; empty
    // when there are none.
    QString unopenedPasswords() const;
    // The settings file, for messages.
    static QString fileName();
    // The host keys the program itself trusts, beside the settings file; its name starts as the
    // settings file's, so whatever removes the program's settings removes it too.
    static QString knownHostsFile();
    // Copies the settings file beside itself under a dated name, so that a file that did not
    // read cleanly is kept before anything writes over it. False, with the reason, when no
    // copy could be made.
    [[nodiscard]] static bool keepDamagedCopy(QString *copy, QString *why);

    // The translation context of its texts; it adds no data.
    Q_DECLARE_TR_FUNCTIONS(AppSettings)
};

// The base name, or the first free "base (n)", as no job but the one in ignoreIndex is called,
// letter case ignored; a blank base is "New job".
QString uniqueJobName(const QList<SyncJob> &jobs, const QString &base, int ignoreIndex);
