/*
 * Checks the two ways a window can go away: hiding in the tray, which leaves the worker thread
 * running, and a real quit, which has finished that thread by the time the call returns. Closing
 * hides the window only while it has a tray icon and minimiseToTray is on, whereas the Exit and
 * Quit commands end the program's work in either case. The thread's state is therefore the main
 * evidence in these tests. Windows built one after another in a test share the fixture's store,
 * which is how saved state passes between them.
 */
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

// Start-up, closing and quitting, with and without a tray. The offscreen platform has no tray,
// so the tests that need one give the window the icon it would have, through the friendship
// the window grants them alone; they also check where its worker lives.
class MainWindowLifecycleTest : public MainWindowFixture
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
};

namespace {
QThread *workerThread(const MainWindow &window)
{
    return namedChild<QThread>(window, QStringLiteral("workerThread"));
}

// Null when the window has no tray icon, which closeWithoutTrayIsRealQuit() relies on.
QSystemTrayIcon *trayIcon(const MainWindow &window)
{
    return window.findChild<QSystemTrayIcon *>();
}
} // namespace

void MainWindowLifecycleTest::constructsWithWorkerThread()
{
    MainWindow window;
    QCOMPARE(window.windowTitle(), QStringLiteral("Quorvane"));
    QVERIFY(workerThread(window)->isRunning());
    QVERIFY(window.worker);
    // The worker must belong to the worker thread, as Qt runs its queued slots in the thread it
    // belongs to; otherwise a transfer would block the window.
    QCOMPARE(window.worker->thread(), workerThread(window));
    // With a fresh store the timer stands still, though its interval is already set.
    QVERIFY(!tickTimer(window)->isActive());
    QCOMPARE(tickTimer(window)->interval(), 1000);
    QCOMPARE(window.runQueue().runningRow(), -1);
}

void MainWindowLifecycleTest::realQuitStopsThreadWithinBound()
{
    MainWindow window;
    window.show();
    QThread *thread = workerThread(window);
    QElapsedTimer clock;
    clock.start();
    // No event loop runs between this and the checks, so the command itself has to wait for the
    // thread to finish.
    trigger(window, QStringLiteral("E&xit"));
    QVERIFY(!window.isVisible());
    QVERIFY(thread->isFinished());
    QVERIFY(clock.elapsed() < 10000);
}

void MainWindowLifecycleTest::closeWithoutTrayIsRealQuit()
{
    MainWindow window;
    window.show();
    if (trayIcon(window))
        QSKIP("This desktop has a tray.");
    QVERIFY(window.close());
    QVERIFY(workerThread(window)->isFinished());
}

// The offscreen platform has no tray, so the test gives the window the icon it would have.
void MainWindowLifecycleTest::closeGoesToTray()
{
    MainWindow window;
    window.buildTrayIcon();
    QVERIFY(window.settings().minimiseToTray);
    window.show();
    // The second round shows that a window brought back from the tray goes there again. close()
    // returns false because the window refuses the close event and only hides.
    for (int i = 0; i < 2; ++i) {
        QVERIFY(!window.close());
        QVERIFY(!window.isVisible());
        QVERIFY(workerThread(window)->isRunning());
        window.show();
    }
    // The command is a toggle, so one trigger turns the setting off. The tray icon is still there,
    // yet the next close is a real quit.
    trigger(window, QStringLiteral("Close to the system tray")); // switched off
    QVERIFY(!window.settings().minimiseToTray);
    QVERIFY(window.close());
    QVERIFY(workerThread(window)->isFinished());
}

void MainWindowLifecycleTest::exitFromTrayQuits_data()
{
    QTest::addColumn<QString>("command");
    QTest::addRow("menu Exit") << "E&xit";
    QTest::addRow("tray Quit") << "Quit";
}

void MainWindowLifecycleTest::exitFromTrayQuits()
{
    QFETCH(QString, command);
    MainWindow window;
    window.buildTrayIcon();
    window.show();
    QVERIFY(!window.close()); // hidden in the tray
    QAction *action = menuAction(window, command);
    QVERIFY(action);
    action->trigger();
    // The plain close above only hid the window, so these checks show that the command quits even
    // with the tray setting on.
    QVERIFY(window.quitting);
    QVERIFY(workerThread(window)->isFinished());
}

void MainWindowLifecycleTest::trayClickTogglesWindow()
{
    MainWindow window;
    window.buildTrayIcon();
    window.show();
    // The signal is emitted by hand in place of a click. Trigger hides the visible window, Context
    // leaves it as it is and DoubleClick brings it back; "Show window" is no toggle and keeps a
    // visible window visible.
    Q_EMIT trayIcon(window)->activated(QSystemTrayIcon::Trigger);
    QVERIFY(!window.isVisible());
    Q_EMIT trayIcon(window)->activated(QSystemTrayIcon::Context);
    QVERIFY(!window.isVisible());
    Q_EMIT trayIcon(window)->activated(QSystemTrayIcon::DoubleClick);
    QVERIFY(window.isVisible());
    menuAction(window, QStringLiteral("Show window"))->trigger();
    QVERIFY(window.isVisible());
}

void MainWindowLifecycleTest::geometrySurvivesRestart()
{
    {
        // The inner scope destroys this window before the next is built, so the size can only
        // travel through the store. 880 by 760 is the size used when nothing is saved.
        MainWindow window;
        QCOMPARE(window.size(), QSize(880, 760));
        window.show();
        window.resize(930, 810);
        QTRY_COMPARE(window.size(), QSize(930, 810));
        trigger(window, QStringLiteral("E&xit"));
        QVERIFY(!window.isVisible());
    }
    MainWindow again;
    QCOMPARE(again.size(), QSize(930, 810));
}

void MainWindowLifecycleTest::quitDuringRunSavesFirst()
{
    storeJobs({makeJob(QStringLiteral("A"))});
    MainWindow window;
    // With the worker cut off nothing ever finishes the run, so row 0 is sure to be still running
    // when Exit is triggered.
    detachWorker(window);
    trigger(window, QStringLiteral("Sync &Selected Now"));
    QVERIFY(window.runQueue().runningRow() == 0);
    trigger(window, QStringLiteral("E&xit"));
    QVERIFY(!window.isVisible());
    QSettings saved(store->fileName(), QSettings::IniFormat);
    QCOMPARE(saved.value("jobs/1/name").toString(), QStringLiteral("A"));
    QVERIFY(workerThread(window)->isFinished());
}

QTEST_MAIN(MainWindowLifecycleTest)
#include "moc_tst_mainwindow_common.cpp"
#include "tst_mainwindow_lifecycle.moc"
