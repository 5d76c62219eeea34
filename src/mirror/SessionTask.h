#pragma once

#include "remote/RemoteEntry.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// One piece of a run's work, done by whichever of the run's connections is free.
struct SessionTask
{
    enum class Kind
    {
        List,
        Download,
        Confirm, // asks whether what pruning would delete is gone from the server
        Times    // asks the times of some of a listed folder's files
    };
    Kind kind = Kind::List;
    int folder = -1; // the walk's folder it belongs to, or lists
    QString remotePath;
    // A download's file: its name for progress, where it goes, and the temporary name it is
    // fetched through, one the folder's listing does not hold.
    QString name;
    QString localPath;
    QString partPath;
    qint64 size = -1;
    QDateTime modified;
    QString reason; // why it is fetched, for the log
    // A confirmation's remote paths, of files and of folders.
    QStringList goneFiles;
    QStringList goneFolders;
    // A Times task's files, absolute, and where they start among the folder's listed files.
    QStringList timedPaths;
    qsizetype firstTimed = 0;
};

// What a connection did: its login, or a task.
struct SessionReport
{
    enum class Kind
    {
        Opened,
        Done
    };
    Kind kind = Kind::Opened;
    int session = -1;
    bool ok = false;
    bool connected = false; // the connection can take further tasks: the server takes its logins
    bool lost = false;      // the task failed with its connection, dropped or stuck, on every try
    QString error;
    SessionTask task;
    QList<RemoteEntry> entries; // a listing's
    int unreadLines = 0;        // lines of that listing that read as no entry
    QStringList stillThere;     // of a confirmation's paths, those the server still has
    bool timesOwed = false;     // the listing left its files' times to Times tasks
    QList<QDateTime> times;     // a Times task's, in the order of its paths
    QString workingDirectory;   // after login, when asked for
    bool dataProtected = false;
};
