#pragma once

#include "model/SyncJob.h"

#include <QDateTime>
#include <QList>
#include <QString>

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

    void load();
    // False when the file could not be written; the reason goes to *why.
    [[nodiscard]] bool save(QString *why = nullptr) const;
    QString uniqueName(const QString &base, int ignoreIndex) const;
};
