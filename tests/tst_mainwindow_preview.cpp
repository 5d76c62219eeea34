/*
 * Checks that previewing a job in the main window reports a plan without acting on it, and that a
 * preview and a run keep out of each other's way. The first test mirrors from a local FTP server
 * through the window's own worker and waits for the dialog. The other two use the fixture's
 * window: they read `started` and the previewRequested signal to see what was asked for, and hand
 * over the worker's answer themselves through onWorkerFinished().
 */
#include "tst_mainwindow_common.h"

#include "FtpServers.h"
#include "MirrorRun.h"
#include "ShownPlan.h"
#include "ui/PreviewDialog.h"

using namespace WindowTests;

// A job's preview in the window: the command, the dialog and what stays untouched.
class MainWindowPreviewTest : public MainWindowFixture
{
    Q_OBJECT
private Q_SLOTS:
    void previewChangesNothingThenRunNowRuns();
    void runWaitsForThePreviewAndStopEndsIt();
    void runningJobIsNotPreviewed();

private:
    static QAction *previewCommand(const MainWindow &window);
    static MirrorResult stoppedPreview();
};

QAction *MainWindowPreviewTest::previewCommand(const MainWindow &window)
{
    return namedChild<QAction>(window, QStringLiteral("previewAction"));
}

MirrorResult MainWindowPreviewTest::stoppedPreview()
{
    // Both flags are needed: `preview` tells the window that no run has ended, `stopped` that
    // there is no plan to show.
    MirrorResult result;
    result.preview = true;
    result.stopped = true;
    result.message = QStringLiteral("Stopped at your request.");
    return result;
}

// The stale local file is what a wrong preview would lose: it must still be there, and the job
// must not look as if it had run, until the user asks for the run.
void MainWindowPreviewTest::previewChangesNothingThenRunNowRuns()
{
    // new.txt exists just on the server and stale.txt just locally, so the plan holds one download
    // and one deletion; "fresh" is five bytes, hence the 5 B further down.
    QTemporaryDir served, local;
    QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("new.txt")), "fresh"));
    QVERIFY(MirrorFiles::write(local.filePath(QStringLiteral("stale.txt")), "old copy"));
    PyFtpServer server(servingRoot(served.path()));
    QVERIFY2(server.start(), qPrintable(server.errorString()));

    SyncJob job = makeJob(QStringLiteral("Recordings"));
    job.config = mirrorConfig(server, local.path());
    job.config.deleteExtraneous = true;
    // An earlier failed run with its own time and summary, so that a preview writing any of these
    // fields shows up in the comparison.
    job.lastRun = QDateTime::currentDateTime().addSecs(-300);
    job.lastSummary = QStringLiteral("0 NEW · 0 SAME · 0 DEL · 1 FAIL · 0 B");
    job.lastOk = false;
    storeJobs({job});
    MainWindow window;
    window.show();
    autoCheck(window)->setChecked(true);
    // A copy, not a reference: the entry in the list changes once the real run ends, and the old
    // values are still needed then.
    const SyncJob before = window.jobList().jobs().at(0);
    const QStringList files = MirrorFiles::fingerprint(local.path());

    // From the table's context menu, as a right click on the row offers it.
    jobTable(window)->selectRow(0);
    QVERIFY(jobTable(window)->actions().contains(previewCommand(window)));
    previewCommand(window)->trigger();
    PreviewDialog *dialog = nullptr;
    // The preview runs asynchronously against the server, so the lookup is repeated until the
    // dialog exists; the assignment inside the condition keeps the pointer for the checks below.
    QTRY_VERIFY_WITH_TIMEOUT(
        (dialog = window.findChild<PreviewDialog *>(QStringLiteral("previewDialog"))), 20000);
    QTRY_VERIFY(dialog->isVisible());

    QCOMPARE(shownPlan(*dialog),
             (QStringList{QStringLiteral("Download (1 file, 5 B)"),
                          QStringLiteral("  new.txt | new, 5 B"), QStringLiteral("Delete (1 file)"),
                          QStringLiteral("  (the job's folder) | 1 file"),
                          QStringLiteral("    stale.txt | file")}));
    QCOMPARE(MirrorFiles::fingerprint(local.path()), files);
    const SyncJob &after = window.jobList().jobs().at(0);
    QCOMPARE(after.lastRun, before.lastRun);
    QCOMPARE(after.lastSummary, before.lastSummary);
    QCOMPARE(after.lastOk, before.lastOk);
    QCOMPARE(after.nextRun, before.nextRun);
    QVERIFY(logMessages(logView(window))
                .contains(QStringLiteral(
                    "[Recordings] PREVIEW · 1 NEW · 0 SAME · 1 DEL · 0 FAIL · 5 B")));

    namedChild<QPushButton>(*dialog, QStringLiteral("runNowButton"))->click();
    // A changed lastRun is the sign that the real run has ended; the folder and summary are read
    // after it.
    QTRY_VERIFY_WITH_TIMEOUT(window.jobList().jobs().at(0).lastRun != before.lastRun, 20000);
    QCOMPARE(MirrorFiles::tree(local.path()), QStringList{QStringLiteral("new.txt")});
    QCOMPARE(window.jobList().jobs().at(0).lastSummary,
             QStringLiteral("1 NEW · 0 SAME · 1 DEL · 0 FAIL · 5 B"));
    QVERIFY(window.jobList().jobs().at(0).lastOk);
}

void MainWindowPreviewTest::runWaitsForThePreviewAndStopEndsIt()
{
    start({makeJob(QStringLiteral("A"))});
    QSignalSpy previews(window.get(), &MainWindow::previewRequested);
    jobTable(*window)->selectRow(0);
    trigger(*window, QStringLiteral("&Preview"));
    QCOMPARE(previews.size(), 1);
    QVERIFY(!previewCommand(*window)->isEnabled());
    QVERIFY(!button(*window, "testButton")->isEnabled());
    QCOMPARE(cellText(*window, 0, JobTableModel::Column::NextRun), QStringLiteral("previewing..."));

    // The preview occupies the worker, so the run is queued and no start is requested yet.
    syncRow(*window, 0);
    QCOMPARE(started->size(), 0);
    QVERIFY(waitingRows(*window).contains(0));

    QPushButton *stop = button(*window, "stopButton");
    QVERIFY(stop->isEnabled());
    // One Stop does two things here: it drops the waiting run at once and asks the worker to end
    // the preview.
    stop->click();
    QVERIFY(waitingRows(*window).isEmpty());
    QVERIFY(
        logMessages(logView(*window)).contains(QStringLiteral("Stopping the preview of 'A'...")));
    // The worker answers the stop with the preview's end; a stopped preview shows no dialog.
    window->onWorkerFinished(stoppedPreview());
    QVERIFY(!window->findChild<PreviewDialog *>());
    QVERIFY(!window->jobList().jobs().at(0).lastRun.isValid());
    QCOMPARE(started->size(), 0);
    QVERIFY(previewCommand(*window)->isEnabled());
    QVERIFY(button(*window, "testButton")->isEnabled());
    QVERIFY(!stop->isEnabled());
}

void MainWindowPreviewTest::runningJobIsNotPreviewed()
{
    start({makeJob(QStringLiteral("A"))});
    QSignalSpy previews(window.get(), &MainWindow::previewRequested);
    // Nothing else is going on, so this run starts at once, and the preview command is then
    // answered with a log line instead of a request.
    syncRow(*window, 0);
    QCOMPARE(started->size(), 1);
    trigger(*window, QStringLiteral("&Preview"));
    QCOMPARE(previews.size(), 0);
    QCOMPARE(logMessages(logView(*window)).last(),
             QStringLiteral("'A' is waiting or running; preview it once its run has ended."));
}

// The class is declared in this .cpp file, so its .moc has to be included here, after the
// declaration.
QTEST_MAIN(MainWindowPreviewTest)
#include "moc_tst_mainwindow_common.cpp"
#include "tst_mainwindow_preview.moc"
