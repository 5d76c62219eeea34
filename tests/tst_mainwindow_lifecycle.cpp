#include "mirror/MirrorWorker.h"
#include "ui/MainWindow.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

// Reaches the window's private fields, as the window's own code would.
class MainWindowTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void constructsWithWorkerThread();
    void realQuitStopsThreadWithinBound();
    void closeWithoutTrayIsRealQuit();
};

void MainWindowTest::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Velantic"));
    QCoreApplication::setApplicationName(QStringLiteral("Quorvane"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    QApplication::setQuitOnLastWindowClosed(false);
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
    QCOMPARE(window.runningIndex, -1);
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

QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow_lifecycle.moc"
