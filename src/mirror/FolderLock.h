#pragma once

#include <QCoreApplication>
#include <QString>

// An exclusive hold on a local folder for the length of a run, so that two runs (the window's
// and a scheduled quorvane-mirror) never write into one folder at once. It is an advisory lock
// of the operating system on a file beside the settings: the kernel drops it when the process
// ends, however it ends, so no lock outlives its run and none has to be guessed stale. The lock
// file itself is never deleted: a run could take a lock on a file that another is removing.
class FolderLock
{
    Q_DECLARE_TR_FUNCTIONS(FolderLock)

public:
    FolderLock() = default;
    ~FolderLock();
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

    // Takes the lock for folder, an existing folder known by its canonical path, so that every
    // spelling of one folder shares a lock. False, with a finished sentence in *why, when another
    // run holds it or the lock file cannot be opened.
    [[nodiscard]] bool acquire(const QString &folder, QString *why);
    // Gives the lock up; safe when none is held.
    void release();
    bool isHeld() const;

    // The folder of the lock files: "locks" beside the settings file.
    static QString lockDirectory();
    // The lock file of a folder: named after a hash of its canonical path, holding that path.
    static QString lockFilePath(const QString &folder);

private:
#ifdef Q_OS_WIN
    void *handle = nullptr; // a HANDLE, kept opaque so that no Windows header leaks out
#else
    int descriptor = -1;
#endif
};
