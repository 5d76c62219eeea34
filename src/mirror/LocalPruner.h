#pragma once

#include "mirror/MirrorResult.h"
#include "model/SyncJob.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

// Decides which local entries a run deletes, folder by folder as the walk finishes them and the
// server confirms them gone, and deletes them only at the end of the walk, and only when no guard
// holds them back: a run that would delete more files than the job allows, or a folder that would
// lose most of the files it holds (a server folder whose mount went missing lists as empty),
// deletes nothing at all.
class LocalPruner
{
    Q_DECLARE_TR_FUNCTIONS(LocalPruner)

public:
    using Logger = std::function<void(const QString &message, LogLevel level)>;
    // Takes an entry's path below the job's local folder, with "/" between names.
    using PathRule = std::function<bool(const QString &path)>;

    // neverDeleted names what pruning leaves wherever it is. With probe off, pruning writes
    // nothing while it decides, as a preview must not; a folder's letter-case rule is then
    // guessed from its own name.
    LocalPruner(const MirrorConfig &config, PathRule neverDeleted, Logger log, bool probe = true);

    struct Deletion
    {
        QString path;
        bool folder = false; // a folder the server no longer has, with what it holds
        int files = 0;       // the files and links that go with it
    };

    // Notes the direct entries of localDir that the remote listing no longer holds, and returns
    // them. They wait, under the key folder, until the server confirms them gone: a listing
    // alone may leave out what the server still has.
    QList<Deletion> plan(int folder, const QString &localDir, const QSet<QString> &remoteFiles,
                         const QSet<QString> &remoteDirs);
    // The server confirmed that folder's entries gone: they join what the run deletes.
    void confirm(int folder);
    // Nothing of that folder is deleted.
    void withdraw(int folder);

    const QList<Deletion> &planned() const { return deletions; }
    // Why nothing may be deleted, one finished sentence each; empty when the plan may go ahead.
    QStringList holdBacks() const;
    // Deletes what was planned; returns how many files and links went, those inside a vanished
    // folder included, as the plan counts them.
    int apply();

    // A symbolic link or a junction: pruning never follows one, and removes only the link.
    static bool isLink(const QFileInfo &info);

    // Whether names that differ only by case are different entries in folder, learnt by
    // creating a probe file; a probe that cannot be made answers no, which makes pruning spare
    // more.
    static bool namesDifferByCase(const QString &folder);

private:
    enum class FolderOutcome
    {
        Removed,
        Kept, // emptied of all but entries that are never deleted
        Failed
    };
    bool caseSensitive(const QString &folder) const;
    bool isSpared(const QFileInfo &entry) const;
    // The files and links below path that emptying it would take.
    int countDeletable(const QString &path) const;
    // Returns the files and links it removed.
    int removeVanishedFolder(const QString &path);
    FolderOutcome emptyFolder(const QString &path, int *removedFiles);

    const bool recursive;
    const int maxDeletes;
    const bool allowMassDelete;
    const QDir top; // the job's local folder
    const PathRule neverDeleted;
    const Logger log;
    const bool probe;
    struct Unconfirmed
    {
        QList<Deletion> deletions;
        QString crowded; // why the folder would lose too much, or empty
    };
    QHash<int, Unconfirmed> unconfirmed;
    QList<Deletion> deletions;
    QStringList crowdedFolders; // sentences for the folders that would lose most of their files
};
