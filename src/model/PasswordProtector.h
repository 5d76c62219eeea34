#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// Seals stored secrets so that only the same user on the same machine can open them again.
class PasswordProtector
{
public:
    virtual ~PasswordProtector() = default;

    // Writes the sealed form of plain to *sealed; false when nothing could be sealed.
    [[nodiscard]] virtual bool protect(const QByteArray &plain, QByteArray *sealed) = 0;
    // Writes the opened bytes to *plain; false for data of another user or machine, or damaged.
    [[nodiscard]] virtual bool unprotect(const QByteArray &sealed, QByteArray *plain) = 0;
    // Why the last protect or unprotect failed, as a finished sentence that names no secret.
    virtual QString lastError() const;

    // The platform's protector for the secrets of one settings file; where it needs a key of
    // its own, the key lives beside that file.
    static std::unique_ptr<PasswordProtector> forSettingsFile(const QString &settingsFile);
};
