#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

// The addresses to try for host, which may be a name or an address literal; an empty list, with
// why set to the resolver's reason, when a name does not resolve. Blocks while the name is looked
// up, as a session's connect does anyway.
QList<QHostAddress> hostAddresses(const QString &host, QString *why);

// What a session says when no connection to host and port could be made, why being the socket's
// or the resolver's reason: the likely fix is in the job's server fields, so it points there.
QString cannotConnectText(const QString &host, quint16 port, const QString &why);
