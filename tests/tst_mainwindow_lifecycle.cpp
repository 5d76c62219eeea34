#include "tst_mainwindow_common.h"

#include "SettingsDamage.h"

#include "mirror/MirrorWorker.h"
#include "ui/MainWindow.h"

#include <QAction>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSplitter>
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
    void failureIsNotifiedWithItsReason_data();
    void failureIsNotifiedWithItsReason();
    void trayMenuOffersWhatIsUseful();
    void autoOffIsToldAtStart();
    void viewStateSurvivesRestart();
    void opensWithinTheScreen();
};

namespace {
QThread *workerThread(const MainWindow &window)
{
    return namedChild<QThread>(window, QStringLiteral("workerThread"));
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

void MainWindowLifecycleTest::failureIsNotifiedWithItsReason_data()
{
    QTest::addColumn<bool>("shown");
    QTest::addRow("window shown") << true;
    QTest::addRow("window in the tray") << false;
}

// A failed run is told on the desktop, naming the job and why, whether or not the window is on
// show; a click on the message opens the window at the job. A stop is told nowhere.
void MainWindowLifecycleTest::failureIsNotifiedWithItsReason()
{
    QFETCH(bool, shown);
    storeJobs({makeJob(QStringLiteral("A")), makeJob(QStringLiteral("Nightly"))});
    MainWindow window;
    detachWorker(window);
    window.buildTrayIcon();
    if (shown)
        window.show();
    QSignalSpy told(&window, &MainWindow::notificationShown);

    syncRow(window, 0);
    MirrorResult stopped;
    stopped.stopped = true;
    stopped.message = QStringLiteral("Stopped at your request.");
    window.onWorkerFinished(stopped);
    QVERIFY(told.isEmpty());

    syncRow(window, 1);
    jobTable(window)->selectRow(0);
    MirrorResult failed;
    failed.message = QStringLiteral("Login rejected by the server: 530 Login incorrect.");
    window.onWorkerFinished(failed);
    QCOMPARE(told.size(), 1);
    QCOMPARE(
        told.constFirst().constFirst().toString(),
        QStringLiteral("[Nightly] Failed: Login rejected by the server: 530 Login incorrect."));

    Q_EMIT trayIcon(window)->messageClicked();
    QVERIFY(window.isVisible());
    QCOMPARE(selectedRow(window), 1);
}

// "Show Window" only while the window is hidden; AUTO and Stop at hand.
void MainWindowLifecycleTest::trayMenuOffersWhatIsUseful()
{
    storeJobs({makeJob(QStringLiteral("A"))});
    MainWindow window;
    detachWorker(window);
    window.buildTrayIcon();
    QMenu *menu = trayIcon(window)->contextMenu();
    const auto shownItems = [menu] {
        QMetaObject::invokeMethod(menu, "aboutToShow");
        QStringList items;
        for (const QAction *action : menu->actions()) {
            if (action->isVisible() && !action->isSeparator())
                items << action->text().remove(QLatin1Char('&'));
        }
        return items;
    };
    QCOMPARE(shownItems(),
             (QStringList{QStringLiteral("Show Window"), QStringLiteral("Sync All Jobs Now"),
                          QStringLiteral("Stop"), QStringLiteral("AUTO"), QStringLiteral("Quit")}));
    window.show();
    QVERIFY(!shownItems().contains(QStringLiteral("Show Window")));

    for (QAction *action : menu->actions()) {
        if (action->text() == QLatin1String("AUTO"))
            action->trigger();
    }
    QVERIFY(autoCheck(window)->isChecked());
    QVERIFY(window.jobList().isAuto());
}

// Jobs that would run on their schedules do not while AUTO is off: the user is told once, in the
// status bar and the tray's tooltip, until AUTO is switched on.
void MainWindowLifecycleTest::autoOffIsToldAtStart()
{
    SyncJob disabled = makeJob(QStringLiteral("C"));
    disabled.enabled = false;
    storeJobs({makeJob(QStringLiteral("A")), makeJob(QStringLiteral("B")), disabled});
    MainWindow window;
    detachWorker(window);
    window.buildTrayIcon();
    window.tellAutoIsOff(); // the icon was built after the window had spoken
    const QString told = QStringLiteral("AUTO is off: 2 scheduled jobs will not run.");
    QCOMPARE(statusLabel(window)->text(), told);
    QVERIFY(trayIcon(window)->toolTip().contains(told));
    autoCheck(window)->setChecked(true);
    QVERIFY(!trayIcon(window)->toolTip().contains(told));
    QVERIFY(statusLabel(window)->text() != told);
}

// The table's columns, their order and sort, and the division between table and log, as the
// user left them.
void MainWindowLifecycleTest::viewStateSurvivesRestart()
{
    storeJobs({makeJob(QStringLiteral("b")), makeJob(QStringLiteral("a"))});
    const int server = int(JobTableModel::Column::Server);
    {
        MainWindow window;
        window.show();
        QHeaderView *header = jobTable(window)->horizontalHeader();
        QAction *serverColumn = nullptr;
        for (QAction *action : header->actions()) {
            if (action->text() == QLatin1String("Server"))
                serverColumn = action;
        }
        QVERIFY(serverColumn);
        serverColumn->trigger(); // hidden
        header->setSortIndicator(int(JobTableModel::Column::Name), Qt::AscendingOrder);
        QCOMPARE(cellText(window, 0, JobTableModel::Column::Name), QStringLiteral("a"));
        auto *splitter = namedChild<QSplitter>(window, QStringLiteral("splitter"));
        splitter->setSizes({300, 100});
        trigger(window, QStringLiteral("E&xit"));
    }
    MainWindow again;
    again.show();
    QHeaderView *header = jobTable(again)->horizontalHeader();
    QVERIFY(header->isSectionHidden(server));
    QCOMPARE(cellText(again, 0, JobTableModel::Column::Name), QStringLiteral("a"));
    const QList<int> sizes = namedChild<QSplitter>(again, QStringLiteral("splitter"))->sizes();
    QVERIFY2(sizes.value(0) > sizes.value(1), qPrintable(QString::number(sizes.value(0))));
    // The list itself keeps the user's order.
    QCOMPARE(again.jobList().at(0).name, QStringLiteral("b"));
}

// Geometry saved on a larger screen must not put the window past the edges of this one.
void MainWindowLifecycleTest::opensWithinTheScreen()
{
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    {
        MainWindow window;
        window.show();
        window.setGeometry(room.right() - 100, room.bottom() - 100, 760, 560);
        trigger(window, QStringLiteral("E&xit"));
    }
    MainWindow again;
    again.show();
    QVERIFY(QTest::qWaitForWindowExposed(&again));
    QVERIFY2(room.contains(again.frameGeometry()),
             qPrintable(QStringLiteral("room %5x%6: %1,%2 %3x%4")
                            .arg(again.frameGeometry().x())
                            .arg(again.frameGeometry().y())
                            .arg(again.frameGeometry().width())
                            .arg(again.frameGeometry().height())
                            .arg(room.width())
                            .arg(room.height())));
    QVERIFY(again.height() <= room.height());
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
