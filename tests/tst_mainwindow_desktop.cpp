#include "tst_mainwindow_common.h"

#include "model/LoginStart.h"
#include "ui/MainWindow.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QtTest>

using namespace WindowTests;

// The window among the desktop's things: its login entry, and coming forward when the program
// is started again. Only what a user can reach is used: the menus and the window's state.
class MainWindowDesktopTest : public MainWindowFixture
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void loginItemWritesTheEntry();
    void loginItemFollowsTheEntry();
    void loginItemReportsAFailedWrite();
    void bringToFrontShowsTheWindow_data();
    void bringToFrontShowsTheWindow();
    void minimisedStartWithoutTray();

private:
    static QAction *loginItem(MainWindow &window, QMenu **menu = nullptr);

    std::unique_ptr<QTemporaryDir> config;
};

// The settings store of the fixture, and an XDG_CONFIG_HOME of the test's own for the entry.
void MainWindowDesktopTest::init()
{
    store = std::make_unique<IsolatedStore>();
    config = std::make_unique<QTemporaryDir>();
    QVERIFY(config->isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config->path()));
}

QAction *MainWindowDesktopTest::loginItem(MainWindow &window, QMenu **menu)
{
    for (QMenu *candidate : window.menuBar()->findChildren<QMenu *>()) {
        for (QAction *action : candidate->actions()) {
            if (QString(action->text()).remove(QLatin1Char('&')) !=
                QLatin1String("Start Quorvane when I log in"))
                continue;
            if (menu)
                *menu = candidate;
            return action;
        }
    }
    return nullptr;
}

void MainWindowDesktopTest::loginItemWritesTheEntry()
{
    MainWindow window;
    QAction *item = loginItem(window);
    QVERIFY(item);
    QVERIFY(item->isCheckable());
    QVERIFY(!item->isChecked());

    item->trigger();
    QVERIFY(item->isChecked());
    QVERIFY(QFile::exists(LoginStart::entryPath()));
    QVERIFY(LoginStart::isEnabled());
    // Started at login, the program is there to run the jobs: AUTO on launch comes with it, and
    // stays as the user then sets it.
    QVERIFY(window.settings().runOnStart);
    menuAction(window, QStringLiteral("Switch to AUTO on launch"))->trigger();
    QVERIFY(!window.settings().runOnStart);

    item->trigger();
    QVERIFY(!item->isChecked());
    QVERIFY(!QFile::exists(LoginStart::entryPath()));
}

// The desktop's own settings may add or remove the entry while the window runs.
void MainWindowDesktopTest::loginItemFollowsTheEntry()
{
    MainWindow window;
    QMenu *menu = nullptr;
    QAction *item = loginItem(window, &menu);
    QVERIFY(item);
    QString why;
    QVERIFY2(LoginStart::setEnabled(true, &why), qPrintable(why));
    Q_EMIT menu->aboutToShow();
    QVERIFY(item->isChecked());
    QVERIFY(QFile::remove(LoginStart::entryPath()));
    Q_EMIT menu->aboutToShow();
    QVERIFY(!item->isChecked());
}

void MainWindowDesktopTest::loginItemReportsAFailedWrite()
{
    QFile blocker(config->filePath(QStringLiteral("autostart")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    MainWindow window;
    QAction *item = loginItem(window);
    QVERIFY(item);

    QString text;
    ModalAnswerer answerer(ModalAnswerer::click(QMessageBox::Ok, &text));
    item->trigger();
    QVERIFY(answerer.answered);
    QCOMPARE(text,
             QStringLiteral("Cannot create the autostart folder %1.").arg(blocker.fileName()));
    QVERIFY(!item->isChecked());
}

void MainWindowDesktopTest::bringToFrontShowsTheWindow_data()
{
    QTest::addColumn<Qt::WindowStates>("before");
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<Qt::WindowStates>("after");
    QTest::addRow("hidden in the tray") << Qt::WindowStates() << true << Qt::WindowStates();
    QTest::addRow("minimised") << Qt::WindowStates(Qt::WindowMinimized) << false
                               << Qt::WindowStates();
    QTest::addRow("minimised from maximised")
        << Qt::WindowStates(Qt::WindowMinimized | Qt::WindowMaximized) << false
        << Qt::WindowStates(Qt::WindowMaximized);
}

void MainWindowDesktopTest::bringToFrontShowsTheWindow()
{
    QFETCH(Qt::WindowStates, before);
    QFETCH(bool, hidden);
    QFETCH(Qt::WindowStates, after);
    MainWindow window;
    window.setWindowState(before);
    window.show();
    if (hidden)
        window.hide();
    window.bringToFront();
    QVERIFY(window.isVisible());
    QCOMPARE(window.windowState() & ~Qt::WindowActive, after);
    QTRY_VERIFY(window.isActiveWindow());
}

// The offscreen platform has no tray, as some desktops have none: the window is minimised,
// where the taskbar still shows it.
void MainWindowDesktopTest::minimisedStartWithoutTray()
{
    MainWindow window;
    window.showAtLaunch(true);
    QVERIFY(window.isVisible());
    QVERIFY(window.isMinimized());
}

QTEST_MAIN(MainWindowDesktopTest)
#include "moc_tst_mainwindow_common.cpp"
#include "tst_mainwindow_desktop.moc"
