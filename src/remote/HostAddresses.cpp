#include "remote/HostAddresses.h"

#include <QHostInfo>

QList<QHostAddress> hostAddresses(const QString &host, QString *why)
{
    if (QHostAddress literal; literal.setAddress(host))
        return {literal};
    const QHostInfo found = QHostInfo::fromName(host);
    if (why)
        *why = found.errorString();
    return found.addresses();
}
