#pragma once

#include <QList>
#include <QSslCertificate>

// The certificates that TLS connections trust beside the system's, such as the runner's
// --ca-file, for every client of the process. Reading the system's whole store costs more than
// a short run, so it is read only for a server that the given certificates alone do not vouch
// for, once a process. Any thread may call these.
namespace TlsTrust {

// Trusts certificates as well as the system's store from now on; an empty list trusts the
// store alone again.
void trustAlso(const QList<QSslCertificate> &certificates);
// What trustAlso gave, without the system's store.
QList<QSslCertificate> given();
// The system's store, the process's default TLS configuration's own certificates and what
// trustAlso gave: all a connection may trust.
QList<QSslCertificate> everything();

} // namespace TlsTrust
