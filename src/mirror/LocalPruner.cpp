#include "mirror/LocalPruner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <optional>

namespace {

// A folder that holds fewer entries than this may lose any share of them: a small folder
// emptied on the server is common, a large one seldom.
constexpr int massDeleteMinimum = 10;

// Names as a folder that ignores letter case compares them.
QSet<QString> caseFolded(const QSet<QString> &names)
{
    QSet<QString> keys;
    keys.reserve(names.size());
    for (const QString &name : names)
        keys.insert(name.toCaseFolded());
    return keys;
}

// Removes a link itself, never what it points to.
bool removeLink(const QFileInfo &info)
{
#ifdef Q_OS_WIN
    // Folder links and junctions are folders to Windows and go away with rmdir.
    if (info.isDir())
        return QDir().rmdir(info.absoluteFilePath());
#endif
    return QFile::remove(info.absoluteFilePath());
}

QFileInfoList directEntries(const QString &dir)
{
    // System includes dangling links, which QDir would otherwise hide.
    return QDir(dir).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
}

// The same path with the letter case of its last name turned around, or an empty text when
// that name has no letter with two cases.
QString otherCaseOf(const QString &folder)
{
    const QFileInfo info(folder);
    QString name = info.fileName();
    bool changed = false;
    for (QChar &c : name) {
        const QChar turned = c.isUpper() ? c.toLower() : c.toUpper();
        changed = changed || turned != c;
        c = turned;
    }
    return changed ? info.dir().filePath(name) : QString();
}

} // namespace

LocalPruner::LocalPruner(const MirrorConfig &config, PathRule neverDeleted, Logger log, bool probe)
    : recursive(config.recursive), maxDeletes(config.maxDeletes),
      allowMassDelete(config.allowMassDelete), top(config.localDir),
      neverDeleted(std::move(neverDeleted)), log(std::move(log)), probe(probe)
{}

bool LocalPruner::isSpared(const QFileInfo &entry) const
{
    return neverDeleted(top.relativeFilePath(entry.absoluteFilePath()));
}

bool LocalPruner::isLink(const QFileInfo &info)
{
    return info.isSymLink() || info.isJunction();
}

bool LocalPruner::namesDifferByCase(const QString &folder)
{
    // The ".part" name keeps pruning off a probe that a crash left behind.
    const QDir dir(folder);
    const QString name =
        QStringLiteral(".quorvane-case-%1.part")
            .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    file.close();
    const bool differ = !QFileInfo::exists(dir.filePath(name.toUpper()));
    file.remove();
    return differ;
}

bool LocalPruner::caseSensitive(const QString &folder) const
{
    if (probe)
        return namesDifferByCase(folder);
    // Without writing, the folder's own name in the other case tells how its parent compares,
    // which is almost always the same disk. A name without letters leaves it open: no.
    const QString other = otherCaseOf(folder);
    return !other.isEmpty() && !QFileInfo::exists(other);
}

QList<LocalPruner::Deletion> LocalPruner::plan(int folder, const QString &localDir,
                                               const QSet<QString> &remoteFiles,
                                               const QSet<QString> &remoteDirs)
{
    // How the folder compares names is asked only for a name the listing lacks as it is spelt,
    // so a run that deletes nothing leaves the folder untouched. It is decided for each folder,
    // since one mirror may reach into a mount or share of another kind.
    std::optional<bool> namesHaveCase;
    QSet<QString> foldedFiles;
    QSet<QString> foldedDirs;
    const auto listed = [&](const QString &name, bool asDir) {
        if ((asDir ? remoteDirs : remoteFiles).contains(name))
            return true;
        if (!namesHaveCase) {
            namesHaveCase = caseSensitive(localDir);
            if (!*namesHaveCase) {
                foldedFiles = caseFolded(remoteFiles);
                foldedDirs = caseFolded(remoteDirs);
            }
        }
        return !*namesHaveCase && (asDir ? foldedDirs : foldedFiles).contains(name.toCaseFolded());
    };
    Unconfirmed found;
    int going = 0;
    for (const QFileInfo &entry : directEntries(localDir)) {
        const QString name = entry.fileName();
        if (isSpared(entry))
            continue;
        // A link to a folder is judged as a folder but always removed as the link itself.
        const bool vanishedFolder = entry.isDir() && !isLink(entry);
        if ((entry.isDir() && !recursive) || listed(name, entry.isDir()))
            continue;
        const QString path = entry.absoluteFilePath();
        found.deletions << Deletion{path, vanishedFolder,
                                    vanishedFolder ? countDeletable(path) : 1};
        going += found.deletions.constLast().files;
    }
    // The share is one of files at every depth: a folder of three year-folders is no small one
    // when they hold a hundred recordings, and its kept sub-folders hold files it still has.
    // Counting takes a walk below the folder, spared where too few files go to matter.
    if (going * 2 > massDeleteMinimum) {
        const int held = countDeletable(localDir);
        if (held >= massDeleteMinimum && going * 2 > held) {
            found.crowded = tr("'%1' would lose %2 of its %3 files. To allow it, tick the job's "
                               "\"Let a folder lose more than half of its files\" "
                               "(--allow-mass-delete in quorvane-mirror).")
                                .arg(QDir::toNativeSeparators(localDir), QString::number(going),
                                     QString::number(held));
        }
    }
    if (!found.deletions.isEmpty())
        unconfirmed.insert(folder, found);
    return found.deletions;
}

void LocalPruner::confirm(int folder)
{
    const Unconfirmed found = unconfirmed.take(folder);
    deletions << found.deletions;
    if (!found.crowded.isEmpty())
        crowdedFolders << found.crowded;
}

void LocalPruner::withdraw(int folder)
{
    unconfirmed.remove(folder);
}

int LocalPruner::countDeletable(const QString &path) const
{
    int count = 0;
    for (const QFileInfo &entry : directEntries(path)) {
        if (isSpared(entry))
            continue;
        count += entry.isDir() && !isLink(entry) ? countDeletable(entry.absoluteFilePath()) : 1;
    }
    return count;
}

QStringList LocalPruner::holdBacks() const
{
    QStringList reasons;
    int files = 0;
    for (const Deletion &deletion : deletions)
        files += deletion.files;
    if (maxDeletes > 0 && files > maxDeletes) {
        reasons << tr("The run would delete %1 files; the job allows %2. To allow it, raise the "
                      "job's \"Never delete more than\" (--max-delete in quorvane-mirror).")
                       .arg(QString::number(files), QString::number(maxDeletes));
    }
    if (!allowMassDelete)
        reasons << crowdedFolders;
    return reasons;
}

int LocalPruner::apply()
{
    int deleted = 0;
    for (const Deletion &deletion : std::as_const(deletions)) {
        if (deletion.folder) {
            deleted += removeVanishedFolder(deletion.path);
            continue;
        }
        if (removeLink(QFileInfo(deletion.path))) {
            ++deleted;
            log(tr("Deleted %1").arg(QDir::toNativeSeparators(deletion.path)), LogLevel::Info);
        } else {
            log(tr("Cannot delete %1").arg(QDir::toNativeSeparators(deletion.path)),
                LogLevel::Warning);
        }
    }
    deletions.clear();
    return deleted;
}

int LocalPruner::removeVanishedFolder(const QString &path)
{
    int removedFiles = 0;
    switch (emptyFolder(path, &removedFiles)) {
    case FolderOutcome::Removed:
        log(tr("Deleted folder %1").arg(QDir::toNativeSeparators(path)), LogLevel::Info);
        break;
    case FolderOutcome::Kept:
        log(tr("Kept folder %1: it holds entries that are never deleted.")
                .arg(QDir::toNativeSeparators(path)),
            LogLevel::Info);
        break;
    case FolderOutcome::Failed:
        log(tr("Cannot delete folder %1").arg(QDir::toNativeSeparators(path)), LogLevel::Warning);
        break;
    }
    // What went is gone whatever became of the folder itself.
    return removedFiles;
}

LocalPruner::FolderOutcome LocalPruner::emptyFolder(const QString &path, int *removedFiles)
{
    bool kept = false;
    bool failed = false;
    for (const QFileInfo &entry : directEntries(path)) {
        if (isSpared(entry)) {
            kept = true;
            continue;
        }
        if (isLink(entry) || !entry.isDir()) {
            const bool removed = removeLink(entry);
            *removedFiles += removed ? 1 : 0;
            failed = failed || !removed;
            continue;
        }
        switch (emptyFolder(entry.absoluteFilePath(), removedFiles)) {
        case FolderOutcome::Removed:
            break;
        case FolderOutcome::Kept:
            kept = true;
            break;
        case FolderOutcome::Failed:
            failed = true;
            break;
        }
    }
    if (failed)
        return FolderOutcome::Failed;
    if (kept)
        return FolderOutcome::Kept;
    return QDir().rmdir(path) ? FolderOutcome::Removed : FolderOutcome::Failed;
}
