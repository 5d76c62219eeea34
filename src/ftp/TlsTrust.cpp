/*
 * Keeps one process-wide certificate list behind a mutex and joins it on demand with the system's
 * and Qt's default certificates, caching the result until the list is replaced.
 */
#include "ftp/TlsTrust.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSslConfiguration>
#include <optional>

namespace {

struct Trust
{
    QMutex mutex;
    QList<QSslCertificate> given;
    std::optional<QList<QSslCertificate>> everything; // read at the first need
};

Trust &trust()
{
    static Trust instance;
    return instance;
}

} // namespace

void TlsTrust::trustAlso(const QList<QSslCertificate> &certificates)
{
    Trust &state = trust();
    const QMutexLocker lock(&state.mutex);
    state.given = certificates;
    // The cached list still holds the replaced certificates, so the next everything() must build
    // it anew.
    state.everything.reset();
}

QList<QSslCertificate> TlsTrust::given()
{
    Trust &state = trust();
    const QMutexLocker lock(&state.mutex);
    return state.given;
}

QList<QSslCertificate> TlsTrust::everything()
{
    Trust &state = trust();
    const QMutexLocker lock(&state.mutex);
    // Built under the lock, so threads that arrive together wait for one read.
    if (!state.everything)
        state.everything = QSslConfiguration::systemCaCertificates() +
                           QSslConfiguration::defaultConfiguration().caCertificates() + state.given;
    return *state.everything;
}
