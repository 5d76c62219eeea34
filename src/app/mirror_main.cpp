#include "MirrorRunner.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The same identity as the window, so that --job reads the window's own settings store.
    QCoreApplication::setOrganizationName(QStringLiteral("Velantic"));
    QCoreApplication::setOrganizationDomain(QStringLiteral(QUORVANE_ORG_DOMAIN));
    QCoreApplication::setApplicationName(QStringLiteral("Quorvane"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));

    MirrorRunner runner;
    return runner.run(QCoreApplication::arguments());
}
