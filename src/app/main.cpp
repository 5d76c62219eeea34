#include "model/AppSettings.h"
#include "model/LoginStart.h"
#include "model/ProgramIdentity.h"
#include "model/SingleInstance.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QMessageBox>
#include <QSslSocket>

#include <cstdio>

namespace {
// True when the program was asked to start out of sight, as its login entry does.
bool startsMinimised(const QApplication &app)
{
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption minimised(
        {LoginStart::minimisedOption(), QStringLiteral("minimized")},
        QApplication::translate("main", "Start in the system tray, or minimised without one."));
    parser.addOption(minimised);
    parser.process(app);
    return parser.isSet(minimised);
}
} // namespace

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
    const bool minimised = startsMinimised(app);

    // Decided before the window loads the settings, which a second start must leave alone.
    SingleInstance instance(AppSettings::fileName());
    QString why;
    switch (instance.claim(&why)) {
    case SingleInstance::Claim::Forwarded:
        return 0;
    case SingleInstance::Claim::NoAnswer:
        QMessageBox::warning(nullptr, QApplication::applicationName(), why);
        return 1;
    case SingleInstance::Claim::First:
        if (!why.isEmpty())
            std::fprintf(stderr, "Quorvane: %s\n", qUtf8Printable(why));
        break;
    }

    MainWindow window;
    QObject::connect(&instance, &SingleInstance::activationRequested, &window,
                     &MainWindow::bringToFront);
    window.showAtLaunch(minimised);
    if (!QSslSocket::supportsSsl())
        window.setWindowTitle(window.windowTitle() + QStringLiteral("  (no TLS support)"));
    return app.exec();
}
