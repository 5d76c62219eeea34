#include "model/ProgramIdentity.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QIcon>
#include <QSslSocket>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // The images live in the UI library, a static archive: without this call the linker leaves
    // them out and the icon and logo are missing.
    Q_INIT_RESOURCE(assets);
    ProgramIdentity::apply();
    QApplication::setDesktopFileName(ProgramIdentity::applicationId());
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/Quorvane.png")));
    // Closing or hiding the window never ends the process; only a real quit does.
    QApplication::setQuitOnLastWindowClosed(false);

    MainWindow window;
    window.show();
    if (!QSslSocket::supportsSsl())
        window.setWindowTitle(window.windowTitle() + QStringLiteral("  (no TLS support)"));
    return app.exec();
}
