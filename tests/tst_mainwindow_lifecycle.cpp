#include "tst_mainwindow_common.h"

#include "SettingsDamage.h"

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
    void settingsThatDoNotReadAreToldOnce_data();
    void settingsThatDoNotReadAreToldOnce();
    void valuesOfANewerVersionAreToldAtLoad();
};

namespace {
QThread *workerThread(const MainWindow &window)
{
    return namedChild<QThread>(window, QStringLiteral("workerThread"));
}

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
    QCOMPARE(window.worker->thread(), workerThread(window));
    QVERIFY(!tickTimer(window)->isActive());
    QCOMPARE(tickTimer(window)->interval(), 1000);
    QCOMPARE(runningRow(window), -1);
}

void MainWindowLifecycleTest::realQuitStopsThreadWithinBound()
{
    MainWindow window;
    window.show();
    QThread *thread = workerThread(window);
    QElapsedTimer clock;
    clock.start();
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
    for (int i = 0; i < 2; ++i) {
        QVERIFY(!window.close());
        QVERIFY(!window.isVisible());
        QVERIFY(workerThread(window)->isRunning());
        window.show();
    }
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
    QVERIFY(window.quitting);
    QVERIFY(workerThread(window)->isFinished());
}

void MainWindowLifecycleTest::trayClickTogglesWindow()
{
    MainWindow window;
    window.buildTrayIcon();
    window.show();
    Q_EMIT trayIcon(window)->activated(QSystemTrayIcon::Trigger);
    QVERIFY(!window.isVisible());
    Q_EMIT trayIcon(window)->activated(QSystemTrayIcon::Context);
    QVERIFY(!window.isVisible());
    Q_EMIT trayIcon(window)->activated(QSystemTrayIcon::DoubleClick);
    QVERIFY(window.isVisible());
    menuAction(window, QStringLiteral("Show Window"))->trigger();
    QVERIFY(window.isVisible());
}

void MainWindowLifecycleTest::geometrySurvivesRestart()
{
    {
        MainWindow window;
        window.show();
        window.resize(760, 560);
        QTRY_COMPARE(window.size(), QSize(760, 560));
        trigger(window, QStringLiteral("E&xit"));
        QVERIFY(!window.isVisible());
    }
    MainWindow again;
    QCOMPARE(again.size(), QSize(760, 560));
}

void MainWindowLifecycleTest::quitDuringRunSavesFirst()
{
    storeJobs({makeJob(QStringLiteral("A"))});
    MainWindow window;
    detachWorker(window);
    trigger(window, QStringLiteral("Sync &Selected Now"));
    QVERIFY(runningRow(window) == 0);
    trigger(window, QStringLiteral("E&xit"));
    QVERIFY(!window.isVisible());
    QSettings saved(store->fileName(), QSettings::IniFormat);
    QCOMPARE(saved.value("jobs/1/name").toString(), QStringLiteral("A"));
    QVERIFY(workerThread(window)->isFinished());
}

// A mode a newer version wrote is read as the default and said so once; the job still runs.
void MainWindowLifecycleTest::valuesOfANewerVersionAreToldAtLoad()
{
    SyncJob a = makeJob(QStringLiteral("A"));
    a.config.syncMode = SyncMode(7);
    storeJobs({a, makeJob(QStringLiteral("B"))});

    MainWindow window;
    detachWorker(window);
    QSignalSpy started(&window, &MainWindow::startSyncRequested);
    const QString told = QStringLiteral(
        "'A' holds syncMode=7, a value this version does not know; the job runs with the "
        "default, New and changed files, and saving writes that.");
    QCOMPARE(logMessages(logView(window)).filter(told).size(), 1);
    QCOMPARE(logMessages(logView(window)).filter(QStringLiteral("'B'")).size(), 0);
    QCOMPARE(window.jobList().jobs().first().config.syncMode, SyncMode::NewAndChanged);
    syncRow(window, 0);
    QCOMPARE(started.size(), 1);
    QCOMPARE(started.first().first().value<MirrorConfig>().syncMode, SyncMode::NewAndChanged);
}

void MainWindowLifecycleTest::settingsThatDoNotReadAreToldOnce_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("told"); // what the one error line about it holds
    QTest::addColumn<bool>("runs");    // the first job can still run
    QTest::addRow("missing key") << "missing key"
                                 << "Quorvane.key is missing" << false;
    QTest::addRow("NUL block in a job") << "NUL block"
                                        << "did not read cleanly" << false;
    QTest::addRow("lost count line") << "lost count"
                                     << "did not read cleanly" << true;
}

// Settings that do not read cleanly are told once as the window starts; the jobs they hold
// stay in the file through the saves that follow, and only a whole job runs.
void MainWindowLifecycleTest::settingsThatDoNotReadAreToldOnce()
{
    QFETCH(QString, damage);
    QFETCH(QString, told);
    QFETCH(bool, runs);
    SyncJob a = makeJob(QStringLiteral("A"));
    a.config.password = QStringLiteral("secret a");
    SyncJob b = makeJob(QStringLiteral("B"));
    b.config.password = QStringLiteral("secret b");
    storeJobs({a, b});
    const QString folder = QFileInfo(store->fileName()).absolutePath();
    const QString key = folder + QStringLiteral("/Quorvane.key");
    QFile keyFile(key);
    QVERIFY(keyFile.open(QIODevice::ReadOnly));
    const QByteArray keyBytes = keyFile.readAll();
    keyFile.close();
    const QString sealedA = QSettings(store->fileName(), QSettings::IniFormat)
                                .value(QStringLiteral("jobs/1/password"))
                                .toString();
    QVERIFY(!sealedA.isEmpty());

    QVERIFY(SettingsDamage::apply(damage, store->fileName()));
    const QByteArray bytes = store->contents();

    MainWindow window;
    detachWorker(window);
    QSignalSpy started(&window, &MainWindow::startSyncRequested);
    QCOMPARE(logMessages(logView(window)).filter(told).size(), 1);
    QVERIFY2(statusLabel(window)->text().contains(QLatin1String("see the log")),
             qPrintable(statusLabel(window)->text()));
    QCOMPARE(window.jobList().jobs().size(), 2);
    const QStringList copies =
        QDir(folder).entryList({QStringLiteral("Quorvane.ini.damaged-*")}, QDir::Files);
    QCOMPARE(copies.size(), damage == QLatin1String("missing key") ? 0 : 1);
    if (!copies.isEmpty()) {
        QVERIFY(logMessages(logView(window)).filter(copies.first()).size() == 1);
        QFile copy(folder + QLatin1Char('/') + copies.first());
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), bytes);
    }

    syncRow(window, 0);
    QCOMPARE(started.size(), runs ? 1 : 0);
    if (!runs)
        QVERIFY(!logMessages(logView(window)).filter(QStringLiteral("'A'")).isEmpty());
    trigger(window, QStringLiteral("E&xit"));

    QSettings saved(store->fileName(), QSettings::IniFormat);
    QCOMPARE(saved.value(QStringLiteral("jobs/size")).toInt(), 2);
    QCOMPARE(saved.value(QStringLiteral("jobs/1/name")).toString(), QStringLiteral("A"));
    QCOMPARE(saved.value(QStringLiteral("jobs/2/name")).toString(), QStringLiteral("B"));
    // A held job keeps the sealed text as it was; a whole one is sealed afresh.
    if (!runs)
        QCOMPARE(saved.value(QStringLiteral("jobs/1/password")).toString(), sealedA);
    if (damage == QLatin1String("missing key")) {
        // With the key back, the passwords the saves kept open again.
        QVERIFY(!QFile::exists(key));
        QVERIFY(keyFile.open(QIODevice::WriteOnly));
        QCOMPARE(keyFile.write(keyBytes), keyBytes.size());
        keyFile.close();
        AppSettings restored;
        restored.load();
        QCOMPARE(restored.jobs.value(0).config.password, QStringLiteral("secret a"));
        QCOMPARE(restored.jobs.value(1).config.password, QStringLiteral("secret b"));
    }
}

QTEST_MAIN(MainWindowLifecycleTest)
#include "moc_tst_mainwindow_common.cpp"
#include "tst_mainwindow_lifecycle.moc"
