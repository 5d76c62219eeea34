#pragma once

#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QtGlobal>

// An exclusive hold on a local folder for the length of a run, so that two runs (the window's
// and a scheduled quorvane-mirror, or two of either) never write into one folder at once, nor
// one into a folder that lies inside the other's. A run holds its folder exclusively and each
// folder above it shared: two runs on one folder, or on a folder and one inside it, meet at an
// exclusive hold, while runs on two sibling folders share their parent. On Linux the folders
// above include those of the folder's own file system that a bind mount leaves off its path.
//
// Each hold is an advisory lock of the operating system, which the kernel drops when the process
// ends, however it ends, so no lock outlives its run and none has to be guessed stale. Outside
// Windows the lock is taken on the folder itself, so it holds for every path that reaches the
// folder (links, bind mounts) and for runs of every settings location and every user. A lock file
// in "locks" beside the settings, named after the folder's identity, is held as well: it is the
// lock on Windows, which cannot lock a folder without getting in the way of the files inside it,
// and on network shares that refuse locks on folders. Lock files are never deleted: a run could
// take a lock on a file that another is removing.
class FolderLock
{
    Q_DECLARE_TR_FUNCTIONS(FolderLock)

public:
    FolderLock() = default;
    ~FolderLock();
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

    // Takes the lock for folder, creating it (and the folders missing above it) once no run is
    // found holding a folder above. False, with a finished sentence in *why naming the folders
    // that meet, when another run holds the folder, a folder above it or one inside it, or when
    // the folder cannot be created or a lock file opened; nothing is then held.
    [[nodiscard]] bool acquire(const QString &folder, QString *why);
    // Gives the lock up; safe when none is held.
    void release();
    bool isHeld() const;

    // The folder of the lock files: "locks" beside the settings file.
    static QString lockDirectory();
    // The lock file of an existing folder: named after the folder's identity on its file system,
    // so that every path to one folder names one file. While a run holds the folder, the file
    // holds the folder's real path.
    static QString lockFilePath(const QString &folder);

private:
    // Open descriptors, or on Windows HANDLEs kept opaque so that no Windows header leaks out.
    QList<qintptr> handles;
};
