#include "remote/HostAddresses.h"

#include <QCoreApplication>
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

QString cannotConnectText(const QString &host, quint16 port, const QString &why)
{
    return QCoreApplication::translate("RemoteSession",
                                       "Cannot connect to %1:%2 (%3). Check the job's server "
                                       "address and port, and that the server is running.")
        .arg(host, QString::number(port), why);
}
