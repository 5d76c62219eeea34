#pragma once

#include "model/PasswordProtector.h"

#include <QByteArray>
#include <QString>

// Authenticated encryption under a key made from a random per-user key file and the machine's
// id, so that a settings file copied to another account or machine no longer opens. The sealed
// form is a version byte, a fresh random nonce and the ciphertext with its tag.
class SodiumPasswordProtector : public PasswordProtector
{
public:
    // The key file is created owner-only on the first protect; unprotect never creates it.
    SodiumPasswordProtector(const QString &keyFile, const QByteArray &machineId);
    ~SodiumPasswordProtector() override;
    SodiumPasswordProtector(const SodiumPasswordProtector &) = delete;
    SodiumPasswordProtector &operator=(const SodiumPasswordProtector &) = delete;

    [[nodiscard]] bool protect(const QByteArray &plain, QByteArray *sealed) override;
    [[nodiscard]] bool unprotect(const QByteArray &sealed, QByteArray *plain) override;

private:
    // Derives the key once; false when the key file is missing (and may not be made) or unusable.
    [[nodiscard]] bool ensureKey(bool createFile);
    [[nodiscard]] bool readKeyFile(QByteArray *fileKey) const;
    [[nodiscard]] bool createKeyFile() const;

    QString keyFile;
    QByteArray machineId;
    QByteArray key; // empty until derived
};
