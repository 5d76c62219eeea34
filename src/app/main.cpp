#include "ui/MainWindow.h"

#include <QApplication>
#include <QIcon>
#include <QSslSocket>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Velantic"));
    QCoreApplication::setOrganizationDomain(QStringLiteral(QUORVANE_ORG_DOMAIN));
    QCoreApplication::setApplicationName(QStringLiteral("Quorvane"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/Quorvane.png")));
    // Closing or hiding the window never ends the process; only a real quit does.
    QApplication::setQuitOnLastWindowClosed(false);

    MainWindow window;
    window.show();
    if (!QSslSocket::supportsSsl())
        window.setWindowTitle(window.windowTitle() + QStringLiteral("  (no TLS support)"));
    return app.exec();
}
