/*
 * Keeps a random key in a file beside the settings and hands it out through forFolder, which first
 * sees that the key's folder exists and lies outside the mirrored one. It then reads the key,
 * makes one only when nothing is at the path, and reads again, so what it returns is what the disk
 * holds and not what was just generated. Reading and making are written twice, for Unix and for
 * other systems, and both tell of failure only by leaving the key empty.
 */
#include "mirror/ResumeKey.h"

#include "model/ProgramIdentity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSettings>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The path must already be canonical, since only folder is resolved here. The closing slash keeps
// "/home/ab" from counting as inside "/home/a".
bool isInside(const QString &path, const QString &folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty())
        return false;
    const QString root =
        canonical.endsWith(QLatin1Char('/')) ? canonical : canonical + QLatin1Char('/');
    return path == canonical || path.startsWith(root);
}

QByteArray newKey()
{
    QByteArray key(ResumeKey::keyBytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(key.begin(), key.end());
    return key;
}

#ifdef Q_OS_UNIX
QByteArray readKey(const QString &path)
{
    // O_NONBLOCK keeps the open from hanging on a named pipe. The checks below go through the
    // descriptor, so they concern the very file that is read.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return QByteArray();
    struct stat status = {};
    QByteArray key(ResumeKey::keyBytes, Qt::Uninitialized);
    const bool read = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                      status.st_size == ResumeKey::keyBytes &&
                      ::read(fd, key.data(), size_t(key.size())) == ResumeKey::keyBytes;
    ::close(fd);
    return read ? key : QByteArray();
}

// Written under a name of its own and then linked into place, so that a run never reads a key
// that another is still writing, and two runs that make one at once end up with the same.
void makeKey(const QString &path)
{
    const QByteArray draft = QFile::encodeName(
        path + QStringLiteral(".%1.new").arg(QString::number(QCoreApplication::applicationPid())));
    ::unlink(draft.constData());
    // O_EXCL would fail on a draft left by an earlier process with the same id, hence the unlink
    // before it.
    const int fd =
        ::open(draft.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const QByteArray key = newKey();
    const bool written =
        ::write(fd, key.constData(), size_t(key.size())) == ResumeKey::keyBytes && ::fsync(fd) == 0;
    ::close(fd);
    // The link fails when path already exists, so an earlier key stands, and forFolder reads back
    // whichever came first.
    if (written)
        (void)::link(draft.constData(), QFile::encodeName(path).constData());
    ::unlink(draft.constData());
}
#else
QByteArray readKey(const QString &path)
{
    const QFileInfo info(path);
    QFile file(path);
    if (!info.isFile() || info.isSymLink() || info.size() != ResumeKey::keyBytes ||
        !file.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray key = file.read(ResumeKey::keyBytes);
    return key.size() == ResumeKey::keyBytes ? key : QByteArray();
}

void makeKey(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return;
    const QByteArray key = newKey();
    if (file.write(key) != key.size() || !file.flush())
        file.remove();
}
#endif

} // namespace

QString ResumeKey::filePath()
{
    // The same store AppSettings opens, whatever names the running program gave itself.
    const QSettings store(QSettings::IniFormat, QSettings::UserScope,
                          ProgramIdentity::organisation(), ProgramIdentity::application());
    const QFileInfo settings(store.fileName());
    return settings.absoluteDir().filePath(settings.completeBaseName() +
                                           QStringLiteral("-partials.key"));
}

QByteArray ResumeKey::forFolder(const QString &localDir, QString *why)
{
    const QString path = filePath();
    const QString folder = QFileInfo(path).absolutePath();
    // Made before the test below, because canonicalFilePath is empty for a folder that does not
    // exist.
    QDir().mkpath(folder);
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    if (canonicalFolder.isEmpty() || isInside(canonicalFolder, localDir)) {
        *why = canonicalFolder.isEmpty()
                   ? tr("the folder '%1' cannot be made").arg(QDir::toNativeSeparators(folder))
                   : tr("the key file '%1' would lie inside the mirrored folder")
                         .arg(QDir::toNativeSeparators(path));
        return QByteArray();
    }
    QByteArray key = readKey(path);
    // exists() follows links, so isSymLink is asked too, to catch a dangling one. A file of the
    // wrong size is left as it is, and the key stays empty.
    if (key.isEmpty() && !QFileInfo(path).exists() && !QFileInfo(path).isSymLink()) {
        makeKey(path);
        key = readKey(path);
    }
    if (key.isEmpty())
        *why = tr("the key file '%1' cannot be read or made").arg(QDir::toNativeSeparators(path));
    return key;
}
