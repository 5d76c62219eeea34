/*
 * Seals and opens secrets with libsodium's secretbox under one key, hashed from the key file's
 * random bytes and the machine id. Both directions go through ensureKey, which derives that key on
 * first need and keeps it until the destructor wipes it, so later calls do not read the key file.
 * Success does not clear failure, so its text counts only right after a false.
 */
#include "model/SodiumPasswordProtector.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sodium.h>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {
constexpr char formatVersion = 1;
constexpr qsizetype fileKeySize = 32;
// Separates this key from anything else ever derived from the same key file.
const char derivationContext[] = "Quorvane password key, version 1";

constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

void wipe(QByteArray &bytes)
{
    // data() detaches a shared array, so bytes must be the only holder of its buffer; otherwise a
    // fresh copy would be zeroed instead.
    if (!bytes.isEmpty())
        sodium_memzero(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

bool sodiumReady()
{
    // sodium_init gives 0 the first time, 1 when already initialized and -1 on failure. The static
    // keeps the first answer, so a failure is not retried.
    static const bool ready = sodium_init() >= 0;
    return ready;
}
} // namespace

SodiumPasswordProtector::SodiumPasswordProtector(const QString &keyFile,
                                                 const QByteArray &machineId)
    : keyFile(keyFile), machineId(machineId)
{}

SodiumPasswordProtector::~SodiumPasswordProtector()
{
    wipe(key);
}

bool SodiumPasswordProtector::protect(const QByteArray &plain, QByteArray *sealed)
{
    if (!ensureKey(true))
        return false;
    const qsizetype headerSize = 1 + crypto_secretbox_NONCEBYTES;
    QByteArray out(headerSize + crypto_secretbox_MACBYTES + plain.size(), Qt::Uninitialized);
    auto *bytes = reinterpret_cast<unsigned char *>(out.data());
    bytes[0] = formatVersion;
    unsigned char *nonce = bytes + 1;
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(
        bytes + headerSize, reinterpret_cast<const unsigned char *>(plain.constData()),
        quint64(plain.size()), nonce, reinterpret_cast<const unsigned char *>(key.constData()));
    *sealed = out;
    return true;
}

bool SodiumPasswordProtector::unprotect(const QByteArray &sealed, QByteArray *plain)
{
    const qsizetype headerSize = 1 + crypto_secretbox_NONCEBYTES;
    // The header is 1 + 24 bytes and the tag 16, so an empty password seals to 41 bytes. Anything
    // shorter would give out a negative size below.
    if (sealed.size() < headerSize + qsizetype(crypto_secretbox_MACBYTES) ||
        sealed.at(0) != formatVersion) {
        failure = tr("The stored text is not a sealed password of this program.");
        return false;
    }
    if (!ensureKey(false))
        return false;
    const auto *bytes = reinterpret_cast<const unsigned char *>(sealed.constData());
    const qsizetype cipherSize = sealed.size() - headerSize;
    QByteArray out(cipherSize - crypto_secretbox_MACBYTES, Qt::Uninitialized);
    // The tag is checked here, and *plain stays untouched unless key, nonce and ciphertext belong
    // together.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(out.data()),
                                   bytes + headerSize, quint64(cipherSize), bytes + 1,
                                   reinterpret_cast<const unsigned char *>(key.constData())) != 0) {
        failure = tr("It was sealed with another key file or on another machine, or it is "
                     "damaged.");
        return false;
    }
    *plain = out;
    return true;
}

bool SodiumPasswordProtector::ensureKey(bool mayWrite)
{
    if (!key.isEmpty())
        return true;
    if (!sodiumReady()) {
        failure = tr("The encryption library could not be started.");
        return false;
    }
    QByteArray fileKey;
    if (!readKeyFile(&fileKey)) {
        // Only a missing key is made anew; one that is there but unusable may yet be mended.
        if (!mayWrite || QFileInfo::exists(keyFile))
            return false;
        if (!createKeyFile()) {
            failure = tr("The key file %1 could not be made.").arg(shownKeyFile());
            return false;
        }
        // The key is read back from disk because another process may have placed its own first,
        // and both must derive from the same one.
        if (!readKeyFile(&fileKey))
            return false;
    }
    if (mayWrite)
        closeKeyFileToOthers();
    key.resize(crypto_secretbox_KEYBYTES);
    // The zero byte ends the context, so its text cannot run into the machine id. The file key
    // enters the hash as its key, not as part of this input.
    QByteArray input = QByteArray(derivationContext) + '\0' + machineId;
    crypto_generichash(
        reinterpret_cast<unsigned char *>(key.data()), size_t(key.size()),
        reinterpret_cast<const unsigned char *>(input.constData()), size_t(input.size()),
        reinterpret_cast<const unsigned char *>(fileKey.constData()), size_t(fileKey.size()));
    wipe(fileKey);
    return true;
}

bool SodiumPasswordProtector::readKeyFile(QByteArray *fileKey)
{
    QFile file(keyFile);
    if (!QFileInfo::exists(keyFile)) {
        failure = tr("The key file %1 is missing.").arg(shownKeyFile());
        return false;
    }
    if (!QFileInfo(keyFile).isFile() || !file.open(QIODevice::ReadOnly)) {
        failure = tr("The key file %1 cannot be read.").arg(shownKeyFile());
        return false;
    }
    *fileKey = file.read(fileKeySize + 1);
    // The read asks for one byte more than a key has: a longer file yields 33 bytes and fails here
    // instead of passing as its first 32.
    if (fileKey->size() == fileKeySize)
        return true;
    wipe(*fileKey);
    failure = tr("The key file %1 is damaged: it does not hold a key of %2 bytes.")
                  .arg(shownKeyFile())
                  .arg(fileKeySize);
    return false;
}

// A key someone else could read protects nothing. Only a save closes that hole: reading, as a
// preview does, leaves the file as it is.
void SodiumPasswordProtector::closeKeyFileToOthers() const
{
    QFile file(keyFile);
    // Qt reports the current user's rights as ReadUser and WriteUser besides the owner's, so these
    // are masked out too. Mode 0640 leaves ReadGroup over and is reset; 0600 leaves nothing.
    if (file.permissions() & ~(ownerOnly | QFileDevice::ReadUser | QFileDevice::WriteUser))
        file.setPermissions(ownerOnly);
}

QString SodiumPasswordProtector::shownKeyFile() const
{
    return QDir::toNativeSeparators(QFileInfo(keyFile).absoluteFilePath());
}

// The key is written in full to a private file of its own and then moved into place, which
// fails when another process made the key first; that key is then the one to use.
bool SodiumPasswordProtector::createKeyFile() const
{
    const QFileInfo info(keyFile);
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    QByteArray suffix(8, Qt::Uninitialized);
    randombytes_buf(suffix.data(), size_t(suffix.size()));
    // The new file sits in the key file's own folder, so the move stays within one directory. The
    // random suffix keeps two processes from writing the same file.
    QFile file(info.absoluteFilePath() + QStringLiteral(".new-") +
               QString::fromLatin1(suffix.toHex()));
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerOnly))
        return false;
    QByteArray fileKey(fileKeySize, Qt::Uninitialized);
    randombytes_buf(fileKey.data(), size_t(fileKey.size()));
    bool written = file.write(fileKey) == fileKeySize && file.flush();
    wipe(fileKey);
#ifdef Q_OS_UNIX
    // flush only hands the bytes to the system; fsync must succeed before the move, so that the
    // final name is not given to a key still unwritten on disk.
    written = written && ::fsync(file.handle()) == 0;
#endif
    file.close();
    const bool placed = written && file.rename(keyFile);
    if (!placed)
        file.remove();
    // A key placed by another process counts as success too; ensureKey then reads that one.
    return placed || QFile::exists(keyFile);
}
