#pragma once

#include <QtGlobal>

#ifdef Q_OS_WIN

#include "model/PasswordProtector.h"

// The system's per-user data protection: only the same Windows account can open what it seals.
class WindowsPasswordProtector : public PasswordProtector
{
public:
    [[nodiscard]] bool protect(const QByteArray &plain, QByteArray *sealed) override;
    [[nodiscard]] bool unprotect(const QByteArray &sealed, QByteArray *plain) override;
};

#endif
