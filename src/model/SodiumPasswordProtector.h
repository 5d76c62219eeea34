#pragma once

#include "model/PasswordProtector.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

// Authenticated encryption under a key made from a random per-user key file and the machine's
// id, so that a settings file copied to another account or machine no longer opens. The sealed
// form is a version byte, a fresh random nonce and the ciphertext with its tag.
class SodiumPasswordProtector : public PasswordProtector
{
public:
    // The key file is created owner-only on the first protect, and closed to others when a
    // protect finds it open to them; unprotect only reads it, so a preview changes nothing. A
    // key file that exists but does not read is never replaced, since the passwords it sealed
    // would then be lost for good.
    SodiumPasswordProtector(const QString &keyFile, const QByteArray &machineId);
    ~SodiumPasswordProtector() override;
    SodiumPasswordProtector(const SodiumPasswordProtector &) = delete;
    SodiumPasswordProtector &operator=(const SodiumPasswordProtector &) = delete;

    [[nodiscard]] bool protect(const QByteArray &plain, QByteArray *sealed) override;
    [[nodiscard]] bool unprotect(const QByteArray &sealed, QByteArray *plain) override;
    QString lastError() const override { return failure; }

    Q_DECLARE_TR_FUNCTIONS(SodiumPasswordProtector)

private:
    // Derives the key once; false when the key file is missing (and may not be made) or unusable.
    [[nodiscard]] bool ensureKey(bool mayWrite);
    [[nodiscard]] bool readKeyFile(QByteArray *fileKey);
    [[nodiscard]] bool createKeyFile() const;
    void closeKeyFileToOthers() const;
    QString shownKeyFile() const;

    QString keyFile;
    QByteArray machineId;
    QByteArray key; // empty until derived
    QString failure;
};
