#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

// The addresses to try for host, which may be a name or an address literal; an empty list, with
// why set to the resolver's reason, when a name does not resolve. Blocks while the name is looked
// up, as a session's connect does anyway.
QList<QHostAddress> hostAddresses(const QString &host, QString *why);
