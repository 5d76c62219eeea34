#include "tst_mainwindow_common.h"

#include "mirror/MirrorWorker.h"
#include "ui/MainWindow.h"

#include <QAction>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QMenuBar>
#include <QSystemTrayIcon>
#include <QThread>
#include <QtTest>

using namespace WindowTests;

// Reaches the window's private fields, as the window's own code would.
class MainWindowTest : public MainWindowFixture
{
    Q_OBJECT
private Q_SLOTS:
    void constructsWithWorkerThread();
    void realQuitStopsThreadWithinBound();
    void closeWithoutTrayIsRealQuit();
    void closeGoesToTray();
    void exitFromTrayQuits_data();
    void exitFromTrayQuits();
    void trayClickTogglesWindow();
    void geometrySurvivesRestart();
    void quitDuringRunSavesFirst();

private:
    static QAction *menuAction(MainWindow &window, const QString &text);
};

QAction *MainWindowTest::menuAction(MainWindow &window, const QString &text)
{
    for (QAction *action : window.findChildren<QAction *>()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

void MainWindowTest::constructsWithWorkerThread()
{
    MainWindow window;
    QCOMPARE(window.windowTitle(), QStringLiteral("Quorvane"));
    QVERIFY(window.workerThread);
    QVERIFY(window.workerThread->isRunning());
    QVERIFY(window.worker);
    QCOMPARE(window.worker->thread(), window.workerThread);
    QVERIFY(!window.tickTimer->isActive());
    QCOMPARE(window.tickTimer->interval(), 1000);
    QCOMPARE(window.runQueue().runningRow(), -1);
}

void MainWindowTest::realQuitStopsThreadWithinBound()
{
    MainWindow window;
    window.show();
    QThread *thread = window.workerThread;
    window.quitting = true;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(window.close());
    QVERIFY(thread->isFinished());
    QVERIFY(clock.elapsed() < 10000);
}

void MainWindowTest::closeWithoutTrayIsRealQuit()
{
    MainWindow window;
    window.show();
    window.trayIcon = nullptr; // as on a desktop without a tray
    QVERIFY(window.close());
    QVERIFY(window.workerThread->isFinished());
}

// The offscreen platform has no tray, so the test gives the window the icon it would have.
void MainWindowTest::closeGoesToTray()
{
    MainWindow window;
    window.buildTrayIcon();
    QVERIFY(window.settings.minimiseToTray);
    window.show();
    for (int i = 0; i < 2; ++i) {
        QVERIFY(!window.close());
        QVERIFY(!window.isVisible());
        QVERIFY(window.workerThread->isRunning());
        window.show();
    }
    window.settings.minimiseToTray = false;
    QVERIFY(window.close());
    QVERIFY(window.workerThread->isFinished());
}

void MainWindowTest::exitFromTrayQuits_data()
{
    QTest::addColumn<QString>("command");
    QTest::addRow("menu Exit") << "E&xit";
    QTest::addRow("tray Quit") << "Quit";
}

void MainWindowTest::exitFromTrayQuits()
{
    QFETCH(QString, command);
    MainWindow window;
    window.buildTrayIcon();
    window.show();
    QVERIFY(!window.close()); // hidden in the tray
    QAction *action = menuAction(window, command);
    QVERIFY(action);
    action->trigger();
    QVERIFY(window.quitting);
    QVERIFY(window.workerThread->isFinished());
}

void MainWindowTest::trayClickTogglesWindow()
{
    MainWindow window;
    window.buildTrayIcon();
    window.show();
    window.onTrayActivated(QSystemTrayIcon::Trigger);
    QVERIFY(!window.isVisible());
    window.onTrayActivated(QSystemTrayIcon::Context);
    QVERIFY(!window.isVisible());
    window.onTrayActivated(QSystemTrayIcon::DoubleClick);
    QVERIFY(window.isVisible());
    menuAction(window, QStringLiteral("Show window"))->trigger();
    QVERIFY(window.isVisible());
}

void MainWindowTest::geometrySurvivesRestart()
{
    {
        MainWindow window;
        QCOMPARE(window.size(), QSize(880, 760));
        window.show();
        window.resize(930, 810);
        QTRY_COMPARE(window.size(), QSize(930, 810));
        window.quitting = true;
        QVERIFY(window.close());
    }
    MainWindow again;
    QCOMPARE(again.size(), QSize(930, 810));
}

void MainWindowTest::quitDuringRunSavesFirst()
{
    MainWindow window;
    QObject::disconnect(&window, &MainWindow::startSyncRequested, nullptr, nullptr);
    window.settings.jobs = {makeJob(QStringLiteral("A"))};
    window.refreshTable();
    window.onSyncSelected();
    QVERIFY(window.runQueue().runningRow() == 0);
    window.quitting = true;
    QVERIFY(window.close());
    QSettings saved(store->fileName(), QSettings::IniFormat);
    QCOMPARE(saved.value("jobs/1/name").toString(), QStringLiteral("A"));
    QVERIFY(window.workerThread->isFinished());
}

QTEST_MAIN(MainWindowTest)
#include "moc_tst_mainwindow_common.cpp"
#include "tst_mainwindow_lifecycle.moc"
