/*
 * Drives a main window through its job commands and then looks at the job list, the table, the log
 * and the stored settings. A command that opens a dialog returns only once the dialog is closed,
 * so a test sets up a ModalAnswerer first and triggers the command after it. Runs and connection
 * tests do not take their own course here: a test reads the request from a signal spy and passes
 * in the result itself, by onWorkerFinished() or onTestFinished(). Such a result may start the
 * next queued job, which the running and waiting rows then have to reflect.
 */
#include "tst_mainwindow_common.h"

#include "SettingsDamage.h"

#include "ui/VfdPanel.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

using namespace WindowTests;

// Adding, editing, duplicating, removing, enabling and testing jobs, also while runs go on.
class MainWindowCommandsTest : public MainWindowFixture
{
    Q_OBJECT
private Q_SLOTS:
    void addThroughDialog();
    void addCancelledChangesNothing();
    void editKeepingNameAddsNoSuffix();
    void doubleClickEditsTheRow_data();
    void doubleClickEditsTheRow();
    void editDuringRunKeepsRunState();
    void heldJobRunsOnceSavedFromItsDialog_data();
    void heldJobRunsOnceSavedFromItsDialog();
    void duplicateStartsFresh();
    void removeAnsweredNoChangesNothing();
    void removeKeepsQueueTrue_data();
    void removeKeepsQueueTrue();
    void checkBoxSwitchesJob();
    void testRefusesUnrunnableJob();
    void testResultIsShown_data();
    void testResultIsShown();
    void boxesShowJobAndServerTextPlain_data();
    void boxesShowJobAndServerTextPlain();

private:
    QStringList names(const QList<qint32> &rows) const;
    void verifyBookkeeping() const;
};

// Turns rows into job names, because a row number means another job once a row above it is
// removed. Each row must exist in the list; at() does not accept others.
QStringList MainWindowCommandsTest::names(const QList<qint32> &rows) const
{
    QStringList result;
    for (qint32 row : rows)
        result << window->jobList().jobs().at(row).name;
    return result;
}

// The runner's flags agree with its queue and its running row.
void MainWindowCommandsTest::verifyBookkeeping() const
{
    // A failed comparison leaves only this function; the calling test is marked as failed but goes
    // on with its next line.
    for (int row = 0; row < window->jobList().jobs().size(); ++row) {
        const SyncJob &job = window->jobList().jobs().at(row);
        QCOMPARE(job.queued, waitingRows(*window).contains(row));
        QCOMPARE(job.running, row == runningRow(*window));
    }
}

void MainWindowCommandsTest::addThroughDialog()
{
    // The name the dialog would propose is already taken, so it has to come up with another.
    start({makeJob(QStringLiteral("New job"))});
    QString proposed;
    ModalAnswerer answerer([&proposed](QWidget *dialog) {
        auto *name = fieldByLabel<QLineEdit>(dialog, QStringLiteral("Job name:"));
        QVERIFY(name);
        proposed = name->text();
        name->setText(QStringLiteral("Recordings"));
        fieldByLabel<QLineEdit>(dialog, QStringLiteral("Host:"))
            ->setText(QStringLiteral("ftp.rec.test"));
        fieldByLabel<QLineEdit>(dialog, QStringLiteral("Local folder:"))
            ->setText(QStringLiteral("/data/rec"));
        QMetaObject::invokeMethod(dialog, "accept");
    });
    trigger(*window, QStringLiteral("&Add..."));
    QVERIFY(answerer.answered);
    // uniqueName() is asked after the dialog has closed and still gives the same answer: the new
    // job was renamed to Recordings, which leaves the proposed name free.
    QCOMPARE(proposed, window->jobList().uniqueName(QStringLiteral("New job")));
    QVERIFY(proposed != QStringLiteral("New job"));

    QCOMPARE(window->jobList().jobs().size(), 2);
    const SyncJob &added = window->jobList().jobs().at(1);
    QCOMPARE(added.name, QStringLiteral("Recordings"));
    QCOMPARE(added.config.host, QStringLiteral("ftp.rec.test"));
    QCOMPARE(selectedRow(*window), 1);
    QCOMPARE(cellText(*window, 1, JobTableModel::Column::Name), QStringLiteral("Recordings"));
    QCOMPARE(logMessages(logView(*window)), QStringList{QStringLiteral("Added job 'Recordings'.")});
    // A second QSettings on the same file shows that the job was saved without any further step.
    // Entries count from 1 there, so row 1 is jobs/2.
    QSettings saved(store->fileName(), QSettings::IniFormat);
    QCOMPARE(saved.value("jobs/2/name").toString(), QStringLiteral("Recordings"));
}

// Cancelling the dialog must leave no trace: no job, no log line and the same contents in the
// settings store.
void MainWindowCommandsTest::addCancelledChangesNothing()
{
    start({makeJob(QStringLiteral("A"))});
    const QByteArray before = store->contents();
    ModalAnswerer answerer([](QWidget *dialog) { QMetaObject::invokeMethod(dialog, "reject"); });
    trigger(*window, QStringLiteral("&Add..."));
    QVERIFY(answerer.answered);
    QCOMPARE(window->jobList().jobs().size(), 1);
    QVERIFY(logLines(logView(*window)).isEmpty());
    QCOMPARE(store->contents(), before);
}

// The name has to be unique among the other jobs only. If the edited job were compared with
// itself, B would come back as B (2).
void MainWindowCommandsTest::editKeepingNameAddsNoSuffix()
{
    start({makeJob(QStringLiteral("A")), makeJob(QStringLiteral("B"))});
    jobTable(*window)->selectRow(1);
    ModalAnswerer answerer([](QWidget *dialog) {
        fieldByLabel<QLineEdit>(dialog, QStringLiteral("Host:"))
            ->setText(QStringLiteral("changed.test"));
        QMetaObject::invokeMethod(dialog, "accept");
    });
    trigger(*window, QStringLiteral("&Edit..."));
    QVERIFY(answerer.answered);
    QCOMPARE(window->jobList().jobs().at(1).name, QStringLiteral("B"));
    QCOMPARE(window->jobList().jobs().at(1).config.host, QStringLiteral("changed.test"));
    QCOMPARE(cellText(*window, 1, JobTableModel::Column::Server), QStringLiteral("changed.test"));
    QCOMPARE(logMessages(logView(*window)), QStringList{QStringLiteral("Updated job 'B'.")});
}

void MainWindowCommandsTest::doubleClickEditsTheRow_data()
{
    QTest::addColumn<JobTableModel::Column>("column");
    QTest::addRow("the name") << JobTableModel::Column::Name;
    QTest::addRow("the last result") << JobTableModel::Column::LastResult;
    // Of the three cells this is the one with a box that a click could switch, so editing and
    // switching might get mixed up here.
    QTest::addRow("the check box's cell, beside the box") << JobTableModel::Column::Enabled;
}

void MainWindowCommandsTest::doubleClickEditsTheRow()
{
    QFETCH(JobTableModel::Column, column);
    start({makeJob(QStringLiteral("A")), makeJob(QStringLiteral("B"))});
    QTableView *table = jobTable(*window);
    const QRect rect = table->visualRect(table->model()->index(1, int(column)));
    QString shown;
    ModalAnswerer answerer([&shown](QWidget *dialog) {
        shown = fieldByLabel<QLineEdit>(dialog, QStringLiteral("Job name:"))->text();
        QMetaObject::invokeMethod(dialog, "reject");
    });
    // A double click is a click, then the second press that the system reports as double.
    const QPoint where(rect.right() - 2, rect.center().y());
    // The point lies 2 pixels inside the cell's right edge, clear of the check box.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, where);
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, where);
    QVERIFY(answerer.answered);
    QCOMPARE(shown, QStringLiteral("B"));
    QCOMPARE(selectedRow(*window), 1);
    // Both jobs are still enabled, so the clicks opened the dialog without switching a check box.
    QVERIFY(window->jobList().at(0).enabled && window->jobList().at(1).enabled);
}

// The dialog's copy of the job is stale once a run starts or ends while it is open.
void MainWindowCommandsTest::editDuringRunKeepsRunState()
{
    start(
        {makeJob(QStringLiteral("A")), makeJob(QStringLiteral("B")), makeJob(QStringLiteral("C"))});
    trigger(*window, QStringLiteral("Sync &All Jobs Now")); // A runs, B and C wait
    jobTable(*window)->selectRow(0);
    ModalAnswerer answerer([this](QWidget *dialog) {
        // Happens while the dialog is open with a copy of A taken earlier. Accepting must then
        // take over the edited settings only; writing back the whole copy would mark A as running
        // again and lose its last result.
        window->onWorkerFinished(okResult(3, 0, 0, 2048)); // A ends, B starts
        fieldByLabel<QLineEdit>(dialog, QStringLiteral("Host:"))
            ->setText(QStringLiteral("edited.test"));
        QMetaObject::invokeMethod(dialog, "accept");
    });
    trigger(*window, QStringLiteral("&Edit..."));
    QVERIFY(answerer.answered);

    const SyncJob &a = window->jobList().jobs().at(0);
    QCOMPARE(a.config.host, QStringLiteral("edited.test"));
    QVERIFY(a.lastRun.isValid());
    // Built from okResult(3, 0, 0, 2048): three new files, and 2048 / 1024 = 2.0 KiB.
    QCOMPARE(a.lastSummary, QStringLiteral("3 NEW · 0 SAME · 0 DEL · 0 FAIL · 2.0 KiB"));
    QVERIFY(!a.running);
    QCOMPARE(runningRow(*window), 1);
    verifyBookkeeping();

    // Editing the job that runs now keeps it running, and editing a queued one keeps it queued.
    for (int row : {1, 2}) {
        jobTable(*window)->selectRow(row);
        ModalAnswerer accept([](QWidget *dialog) { QMetaObject::invokeMethod(dialog, "accept"); });
        trigger(*window, QStringLiteral("&Edit..."));
        QVERIFY(accept.answered);
        verifyBookkeeping();
    }
    QCOMPARE(cellText(*window, 1, JobTableModel::Column::NextRun), QStringLiteral("running..."));
    QCOMPARE(cellText(*window, 2, JobTableModel::Column::NextRun), QStringLiteral("queued"));
    // This ends B, so the result goes to row 1, and C, the last one waiting, moves up to running.
    window->onWorkerFinished(okResult());
    QVERIFY(window->jobList().jobs().at(1).lastRun.isValid());
    QCOMPARE(runningRow(*window), 2);
    verifyBookkeeping();
}

// Gives the original both a history and settings, then checks which of them reach the copy: the
// interval and the switched-off state do, the last run and its summary do not.
void MainWindowCommandsTest::duplicateStartsFresh()
{
    SyncJob ran = makeJob(QStringLiteral("Ran"));
    ran.lastRun = QDateTime::currentDateTime();
    ran.lastSummary = QStringLiteral("1 NEW · 0 SAME · 0 DEL · 0 FAIL · 1 B");
    ran.lastOk = false;
    ran.enabled = false;
    ran.intervalMins = 15;
    start({ran});
    autoCheck(*window)->setChecked(true);
    logView(*window)->clear();
    jobTable(*window)->selectRow(0);
    // Asked before the command: afterwards the copy itself holds this name, and uniqueName() would
    // give the next one.
    const QString copyName = window->jobList().uniqueName(QStringLiteral("Ran"));
    trigger(*window, QStringLiteral("D&uplicate"));

    QCOMPARE(window->jobList().jobs().size(), 2);
    const SyncJob &copy = window->jobList().jobs().at(1);
    QVERIFY(copy.name != ran.name);
    QCOMPARE(copy.name, copyName);
    QVERIFY(!copy.lastRun.isValid());
    QVERIFY(!copy.nextRun.isValid());
    QVERIFY(copy.lastSummary.isEmpty());
    QCOMPARE(copy.enabled, false);
    QCOMPARE(copy.lastOk, false);
    QCOMPARE(copy.intervalMins, 15);
    QCOMPARE(cellText(*window, 1, JobTableModel::Column::LastResult), QStringLiteral("never run"));
    QCOMPARE(selectedRow(*window), 1);
    QCOMPARE(logMessages(logView(*window)),
             QStringList{QStringLiteral("Duplicated as '%1'.").arg(copy.name)});
}

void MainWindowCommandsTest::removeAnsweredNoChangesNothing()
{
    start({makeJob(QStringLiteral("A"))});
    jobTable(*window)->selectRow(0);
    QString text;
    ModalAnswerer answerer(ModalAnswerer::click(QMessageBox::Cancel, &text));
    trigger(*window, QStringLiteral("&Remove"));
    QVERIFY(answerer.answered);
    QCOMPARE(text, QStringLiteral("Remove the job 'A'?\n\nLocal files already downloaded are left "
                                  "alone."));
    QCOMPARE(window->jobList().jobs().size(), 1);
    QVERIFY(logLines(logView(*window)).isEmpty());
}

// Four jobs, A to D in rows 0 to 3. One is started by hand, the other three wait, and then a row
// is removed, which moves the rows below it up by one. Take the row above the running one: C runs
// in row 2 and rows 0, 1 and 3 wait; without A, C has to be found in row 1, and rows 0 and 2, now
// B and D, wait.
void MainWindowCommandsTest::removeKeepsQueueTrue_data()
{
    QTest::addColumn<int>("firstRow"); // started by hand before the others are queued
    QTest::addColumn<int>("removeRow");
    QTest::addColumn<QString>("running");     // name of the running job after the removal
    QTest::addColumn<QStringList>("waiting"); // names in the queue after the removal
    QTest::addColumn<QStringList>("order");   // names started after the first one ends

    QTest::addRow("queued row") << 0 << 2 << "A"
                                << QStringList{QStringLiteral("B"), QStringLiteral("D")}
                                << QStringList{QStringLiteral("B"), QStringLiteral("D")};
    QTest::addRow("row above the running one")
        << 2 << 0 << "C" << QStringList{QStringLiteral("B"), QStringLiteral("D")}
        << QStringList{QStringLiteral("B"), QStringLiteral("D")};
    QTest::addRow("row below the running one")
        << 1 << 3 << "B" << QStringList{QStringLiteral("A"), QStringLiteral("C")}
        << QStringList{QStringLiteral("A"), QStringLiteral("C")};
    // No running name is expected when the run's own job has left the list; the three others, now
    // rows 0 to 2, wait for that run to end.
    QTest::addRow("the running row")
        << 1 << 1 << ""
        << QStringList{QStringLiteral("A"), QStringLiteral("C"), QStringLiteral("D")}
        << QStringList{QStringLiteral("A"), QStringLiteral("C"), QStringLiteral("D")};
}

// Follows a removal through to the end of the queue. Stale row numbers would show up as a result
// recorded for the wrong job, as flags that disagree or as a wrong starting order.
void MainWindowCommandsTest::removeKeepsQueueTrue()
{
    QFETCH(int, firstRow);
    QFETCH(int, removeRow);
    QFETCH(QString, running);
    QFETCH(QStringList, waiting);
    QFETCH(QStringList, order);

    // Each host is the job's name in lower case, so a start request can be traced back to its job
    // below.
    start({makeJob(QStringLiteral("A"), QStringLiteral("a")),
           makeJob(QStringLiteral("B"), QStringLiteral("b")),
           makeJob(QStringLiteral("C"), QStringLiteral("c")),
           makeJob(QStringLiteral("D"), QStringLiteral("d"))});
    syncRow(*window, firstRow);
    trigger(*window, QStringLiteral("Sync &All Jobs Now"));
    jobTable(*window)->selectRow(removeRow);
    ModalAnswerer answerer(ModalAnswerer::click(QMessageBox::Yes));
    trigger(*window, QStringLiteral("&Remove"));
    QVERIFY(answerer.answered);

    QCOMPARE(window->jobList().jobs().size(), 3);
    QCOMPARE(names(waitingRows(*window)), waiting);
    if (running.isEmpty()) {
        // -1 means that nothing runs, as after the last result below. A run whose row was removed
        // is kept under some other negative number, so it is taken neither for idle nor for a row
        // of the list.
        QVERIFY(runningRow(*window) != -1); // the removed job's run goes on to its end
        QVERIFY(runningRow(*window) < 0);
    } else {
        QCOMPARE(window->jobList().jobs().at(runningRow(*window)).name, running);
    }
    verifyBookkeeping();
    // The buttons depend on the run and not on its row: they stay in the busy state even where the
    // running job was removed.
    QVERIFY(button(*window, "stopButton")->isEnabled());
    QVERIFY(!button(*window, "addButton")->isEnabled());
    QCOMPARE(started->size(), 1);

    // The first result lands on the job that ran, or on none when it is gone.
    window->onWorkerFinished(okResult(1));
    // With no running name expected, no job may have a last run: the removed job's result is
    // dropped and does not fall to the job that moved into its row.
    for (const SyncJob &job : std::as_const(window->jobList().jobs()))
        QCOMPARE(job.lastRun.isValid(), job.name == running);
    verifyBookkeeping();
    QStringList startedHosts;
    for (int i = 0; i < order.size(); ++i) {
        // Read before the result goes in, since finishing a run starts the next one at once and
        // last() would then be that one.
        startedHosts << started->last().at(0).value<MirrorConfig>().host.toUpper();
        window->onWorkerFinished(okResult());
        verifyBookkeeping();
    }
    QCOMPARE(startedHosts, order);
    QCOMPARE(runningRow(*window), -1);
    // The first start and one for each waiting job: 1 + 2 = 3, or 1 + 3 = 4 when the running row
    // was removed.
    QCOMPARE(started->size(), 1 + order.size());
}

void MainWindowCommandsTest::checkBoxSwitchesJob()
{
    start({makeJob(QStringLiteral("A"))});
    autoCheck(*window)->setChecked(true);
    logView(*window)->clear();
    clickCheckBox(*window, 0);
    QVERIFY(!window->jobList().jobs().at(0).enabled);
    QVERIFY(!window->jobList().jobs().at(0).nextRun.isValid());
    QCOMPARE(cellText(*window, 0, JobTableModel::Column::NextRun), QStringLiteral("disabled"));
    QCOMPARE(logMessages(logView(*window)), QStringList{QStringLiteral("'A' disabled.")});
    // The switch is saved at once; row 0 is entry 1 in the file.
    QSettings saved(store->fileName(), QSettings::IniFormat);
    QCOMPARE(saved.value("jobs/1/enabled").toBool(), false);

    clickCheckBox(*window, 0);
    QVERIFY(window->jobList().jobs().at(0).enabled);
    QVERIFY(window->jobList().jobs().at(0).nextRun.isValid());
    QCOMPARE(logMessages(logView(*window)).last(), QStringLiteral("'A' enabled."));
    QCOMPARE(logLines(logView(*window)).size(), 2); // the program's own refreshes log nothing
}

// A job that cannot run is refused by a message box before any request goes out, so the button
// stays usable and the spy counts nothing.
void MainWindowCommandsTest::testRefusesUnrunnableJob()
{
    start({makeJob(QStringLiteral("NoFolder"), QStringLiteral("ftp.test"), QStringLiteral(""))});
    QSignalSpy tests(window.get(), &MainWindow::testConnectionRequested);
    jobTable(*window)->selectRow(0);
    QString text;
    ModalAnswerer answerer(ModalAnswerer::click(QMessageBox::Ok, &text));
    trigger(*window, QStringLiteral("&Test Connection"));
    QVERIFY(answerer.answered);
    QCOMPARE(text, QStringLiteral("'NoFolder' has no local folder set."));
    QVERIFY(button(*window, "testButton")->isEnabled());
    QCOMPARE(tests.size(), 0);
}

// The worker's reply is the same in both rows: ok alone decides on the introduction in the box and
// the colour in the log.
void MainWindowCommandsTest::testResultIsShown_data()
{
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("boxText");
    QTest::addColumn<QString>("colour");
    QTest::addRow("success") << true << "Logged in as anna."
                             << "#56f0e2";
    QTest::addRow("failure") << false << "Connection failed:\n\nLogged in as anna."
                             << "#e54838";
}

// Goes through a connection test in two halves. The command only sends the request and marks the
// window as busy; the result passed in afterwards opens the box and puts button and status back.
void MainWindowCommandsTest::testResultIsShown()
{
    QFETCH(bool, ok);
    QFETCH(QString, boxText);
    QFETCH(QString, colour);
    start({makeJob(QStringLiteral("A"), QStringLiteral("ftp.a.test"))});
    QSignalSpy tests(window.get(), &MainWindow::testConnectionRequested);
    jobTable(*window)->selectRow(0);
    trigger(*window, QStringLiteral("&Test Connection"));
    QCOMPARE(tests.size(), 1);
    QVERIFY(!button(*window, "testButton")->isEnabled());
    QCOMPARE(statusLabel(*window)->text(), QStringLiteral("Testing connection..."));
    QCOMPARE(logMessages(logView(*window)),
             QStringList{QStringLiteral("[A] Testing connection to ftp.a.test...")});

    QString text;
    ModalAnswerer answerer(ModalAnswerer::click(QMessageBox::Ok, &text));
    window->onTestFinished(ok, QStringLiteral("Logged in as anna."));
    QVERIFY(answerer.answered);
    QCOMPARE(text, boxText);
    QCOMPARE(logMessages(logView(*window)).last(), QStringLiteral("Logged in as anna."));
    QCOMPARE(lastLineColour(logView(*window)), colour);
    QVERIFY(button(*window, "testButton")->isEnabled());
    QCOMPARE(statusLabel(*window)->text(), QStringLiteral("Idle"));
}

void MainWindowCommandsTest::boxesShowJobAndServerTextPlain_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<SyncJob>("job");
    QTest::addColumn<QString>("reply"); // the worker's answer to a connection test
    QTest::addColumn<QString>("boxText");

    const QString markup = QStringLiteral("<b>Nightly</b>");
    QTest::addRow("remove, name of markup")
        << "remove" << makeJob(markup) << ""
        << "Remove the job '<b>Nightly</b>'?\n\nLocal files already downloaded are left alone.";
    QTest::addRow("test refused, name of markup")
        << QStringLiteral("refused")
        << makeJob(markup, QStringLiteral("ftp.test"), QStringLiteral("")) << QStringLiteral("")
        << "'<b>Nightly</b>' has no local folder set.";
    QTest::addRow("test passed, reply of markup")
        << QStringLiteral("passed") << makeJob(QStringLiteral("A"))
        << QStringLiteral("Connected. '<i>pub</i>' contains 2 items.")
        << "Connected. '<i>pub</i>' contains 2 items.";
    // Newlines survive, as a reply may have several lines, while the other control characters are
    // spelled out: the single character 0x1b becomes the four characters \x1b, and the carriage
    // return becomes \x0d.
    QTest::addRow("test failed, multi-line reply with control characters")
        << QStringLiteral("failed") << makeJob(QStringLiteral("A"))
        << QStringLiteral("530-Not <u>now</u>\x1b[5m\n530 Later\r")
        << "Connection failed:\n\n530-Not <u>now</u>\\x1b[5m\n530 Later\\x0d";
}

// A job name or a server's reply in a message box is shown as typed or sent: neither taken for
// markup, which would swallow the box's own blank line, nor carrying control characters.
void MainWindowCommandsTest::boxesShowJobAndServerTextPlain()
{
    QFETCH(QString, command);
    QFETCH(SyncJob, job);
    QFETCH(QString, reply);
    QFETCH(QString, boxText);
    start({job});
    jobTable(*window)->selectRow(0);

    QString text;
    // Starts as something other than PlainText, so the last check can pass only if the box's own
    // format was read.
    Qt::TextFormat format = Qt::AutoText;
    const auto button = command == QStringLiteral("remove") ? QMessageBox::Cancel : QMessageBox::Ok;
    // For passed and failed, a test has to be under way before its result comes in. No box opens
    // at this point, so it is triggered before the answerer is made.
    if (command != QStringLiteral("refused") && command != QStringLiteral("remove"))
        trigger(*window, QStringLiteral("&Test Connection"));
    ModalAnswerer answerer(ModalAnswerer::click(button, &text, &format));
    if (command == QStringLiteral("remove"))
        trigger(*window, QStringLiteral("&Remove"));
    else if (command == QStringLiteral("refused"))
        trigger(*window, QStringLiteral("&Test Connection"));
    else
        window->onTestFinished(command == QStringLiteral("passed"), reply);
    QVERIFY(answerer.answered);
    QCOMPARE(text, boxText);
    QCOMPARE(format, Qt::PlainText);
}

void MainWindowCommandsTest::heldJobRunsOnceSavedFromItsDialog_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("label"); // the field the user fills in again
    QTest::addColumn<QString>("text");
    QTest::addRow("password that did not open") << "missing key"
                                                << "Password:"
                                                << "secret a";
    QTest::addRow("entry that did not read") << "NUL block"
                                             << "Local folder:"
                                             << "/tmp/quorvane-test-unused";
}

// A job held back, its password not opened or its entry not read in full, runs again once the
// user has given it what was missing in its dialog; saved, it is a whole job at the next start.
void MainWindowCommandsTest::heldJobRunsOnceSavedFromItsDialog()
{
    QFETCH(QString, damage);
    QFETCH(QString, label);
    QFETCH(QString, text);
    SyncJob a = makeJob(QStringLiteral("A"));
    a.config.password = QStringLiteral("secret a");
    // The job is stored by hand, without start(), because the file has to be damaged after it is
    // written and before the window reads it.
    storeJobs({a});
    QVERIFY(SettingsDamage::apply(damage, store->fileName()));
    window = std::make_unique<MainWindow>();
    detachWorker(*window);
    // A local spy on the window made here; it hides the started that the other tests use.
    QSignalSpy started(window.get(), &MainWindow::startSyncRequested);
    QVERIFY(!window->jobList().jobs().at(0).isRunnable());
    // A copy of it is held back as well, under its own name.
    jobTable(*window)->selectRow(0);
    // The copy is made before the job is completed, so it stays as it was and is still held back
    // at the end.
    trigger(*window, QStringLiteral("D&uplicate"));
    QCOMPARE(window->jobList().jobs().size(), 2);
    QVERIFY(!window->jobList().jobs().at(1).isRunnable());

    jobTable(*window)->selectRow(0);
    QString placeholder;
    ModalAnswerer answerer([&](QWidget *dialog) {
        auto *field = fieldByLabel<QLineEdit>(dialog, label);
        QVERIFY(field);
        placeholder = field->placeholderText();
        field->setText(text);
        QMetaObject::invokeMethod(dialog, "accept");
    });
    trigger(*window, QStringLiteral("&Edit..."));
    QVERIFY(answerer.answered);
    if (damage == QLatin1String("missing key"))
        QVERIFY2(placeholder.contains(QLatin1String("could not be opened")),
                 qPrintable(placeholder));
    QString why;
    QVERIFY2(window->jobList().jobs().at(0).isRunnable(&why), qPrintable(why));
    syncRow(*window, 0);
    QCOMPARE(started.size(), 1);

    // Loads the settings afresh, as the next start would. The completed job must be whole, its
    // password included in both rows, and no damage reported; the untouched copy must still be
    // held back.
    AppSettings again;
    again.load();
    QVERIFY2(again.damage.isEmpty(), qPrintable(again.damage));
    QVERIFY(again.jobs.value(0).isRunnable());
    QCOMPARE(again.jobs.value(0).config.password, QStringLiteral("secret a"));
    QCOMPARE(again.jobs.value(1).name, QStringLiteral("A (2)"));
    QVERIFY(!again.jobs.value(1).isRunnable());
}

// The tests open real widgets, which need a QApplication, so the main without a GUI would not do.
QTEST_MAIN(MainWindowCommandsTest)
#include "moc_tst_mainwindow_common.cpp"
#include "tst_mainwindow_commands.moc"
