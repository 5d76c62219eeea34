/*
 * Checks what the main window shows and offers around its job list: table cells, log pane, button
 * states, status panel, menu options, sorting and filtering. A test stores or starts jobs, drives
 * the window through the same actions, buttons and worker slots that a running program uses, and
 * then reads back the table's model, the log document or the settings file. Jobs have to be stored
 * before a window is built, because the window loads them then. Some tests build a local window,
 * which hides the fixture's member of that name; others use the member through start().
 */
#include "tst_mainwindow_common.h"

#include "ScheduleFixtures.h"

#include "mirror/MirrorWorker.h"
#include "ui/JobTableModel.h"
#include "ui/VfdPanel.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>

using namespace WindowTests;

// The job table, the log pane, the buttons and the menu preferences.
class MainWindowTableTest : public MainWindowFixture
{
    Q_OBJECT
private Q_SLOTS:
    void emptyListDisablesRowCommands();
    void cells_data();
    void cells();
    void logShowsTextLiterally_data();
    void logShowsTextLiterally();
    void logLevelColours_data();
    void logLevelColours();
    void logKeepsNewestLines();
    void logFollowsOnlyFromItsEnd_data();
    void logFollowsOnlyFromItsEnd();
    void buttonsFollowRunState();
    void selectionFallsBackToFirstRow();
    void panelShowsSelectedJob();
    void menuOptionsSaveOnToggle_data();
    void menuOptionsSaveOnToggle();
    void failedSaveIsLoggedAsError();
    void sortsAndFiltersInTheViewOnly();
    void rowMenuNeedsAJob();
    void logIsNarrowedSearchedClearedAndSaved();
    void errorBelongsToItsJob();
    void longListInASmallWindow_data();
    void longListInASmallWindow();
};

void MainWindowTableTest::emptyListDisablesRowCommands()
{
    MainWindow window;
    QCOMPARE(jobTable(window)->model()->rowCount(), 0);
    QCOMPARE(jobTable(window)->model()->columnCount(), JobTableModel::numberOfColumns);
    QCOMPARE(selectedRow(window), -1);
    QVERIFY(button(window, "addButton")->isEnabled());
    // The list is evaluated before the loop variable comes into scope, so button(...) inside it
    // still calls the helper although the variable has the same name.
    for (QPushButton *button :
         {button(window, "editButton"), button(window, "removeButton"),
          button(window, "testButton"), button(window, "syncButton"), button(window, "stopButton")})
        QVERIFY2(!button->isEnabled(), qPrintable(button->text()));
    QCOMPARE(logMessages(logView(window)),
             QStringList{QStringLiteral("Ready. 0 jobs configured.")});
}

// Each row gives a job, the state to bring the window into, and the texts and colour expected from
// it. The rows also fix which text wins in the next-run cell: running or queued comes before
// disabled, and disabled before a due time.
void MainWindowTableTest::cells_data()
{
    QTest::addColumn<SyncJob>("job");
    QTest::addColumn<bool>("autoOn");
    QTest::addColumn<QString>("run"); // "queued" or "running": what the test starts first
    QTest::addColumn<QString>("nextRun");
    QTest::addColumn<QString>("lastResult");
    QTest::addColumn<QString>("lastColour"); // empty: the style's own text colour

    const QDateTime ranAt(QDate(2026, 3, 2), QTime(14, 5, 9));
    const QDateTime dueAt(QDate(2026, 3, 4), QTime(6, 30, 0)); // a Wednesday

    SyncJob fresh = makeJob(QStringLiteral("Fresh"));
    QTest::addRow("never run, AUTO off") << fresh << false << ""
                                         << "manual"
                                         << "never run" << WindowTests::mutedColour();

    SyncJob good = makeJob(QStringLiteral("Good"));
    good.lastRun = ranAt;
    // As an earlier release stored it, shown in today's units.
    good.lastSummary = QStringLiteral("2 NEW · 5 SAME · 0 DEL · 0 FAIL · 1.5 KB");
    good.lastOk = true;
    QTest::addRow("good run") << good << false << ""
                              << "manual"
                              << "14:05  2 NEW · 5 SAME · 0 DEL · 0 FAIL · 1.5 KiB"
                              << "";

    SyncJob bad = good;
    bad.lastOk = false;
    QTest::addRow("failed run in red")
        << bad << false << ""
        << "manual"
        << "14:05  2 NEW · 5 SAME · 0 DEL · 0 FAIL · 1.5 KiB" << WindowTests::failureColour();

    // Due on Wednesdays at 06:30, so AUTO gives it a due time of that weekday and hour.
    SyncJob due = fresh;
    due.scheduleMode = ScheduleMode::SetTimes;
    // Bit 2 of the first mask is Wednesday, counting from Monday as bit 0, and bit 6 of the second
    // is the hour 06, with minute 30. The expected text holds only weekday and time, so the row
    // does not depend on the week in which the test runs.
    due.rules = {ScheduleFixtures::rule(quint8(1u << 2), 1u << 6, {30})};
    QTest::addRow("AUTO on shows the due time")
        << due << true << "" << dueAt.toString(QStringLiteral("ddd HH:mm:ss"))
        << QStringLiteral("never run") << WindowTests::mutedColour();
    QTest::addRow("AUTO off hides the due time") << due << false << ""
                                                 << "manual"
                                                 << "never run" << WindowTests::mutedColour();

    SyncJob off = due;
    off.enabled = false;
    QTest::addRow("disabled") << off << true << ""
                              << "disabled"
                              << "never run" << WindowTests::mutedColour();
    // A job that is disabled can still be synced by hand, so its cell has to show the run and not
    // the disabled state.
    QTest::addRow("queued beats disabled") << off << true << "queued"
                                           << "queued"
                                           << "never run" << WindowTests::mutedColour();
    QTest::addRow("running beats disabled") << off << false << "running"
                                            << "running..."
                                            << "never run" << WindowTests::mutedColour();
}

// Stores the row's job, brings the window into the wanted state and compares each cell of row 0.
// The user, port and folders are set here, because the rows differ only in schedule and result.
void MainWindowTableTest::cells()
{
    QFETCH(SyncJob, job);
    QFETCH(bool, autoOn);
    QFETCH(QString, run);
    QFETCH(QString, nextRun);
    QFETCH(QString, lastResult);
    QFETCH(QString, lastColour);

    job.config.user = QStringLiteral("anna");
    job.config.port = 2121;
    job.config.remoteDir = QStringLiteral("/pub/rec");
    job.config.localDir = QStringLiteral("/data/rec");
    // A job queued waits behind one that runs first.
    storeJobs(run == QStringLiteral("queued")
                  ? QList<SyncJob>{job, makeJob(QStringLiteral("First"))}
                  : QList<SyncJob>{job});
    MainWindow window;
    detachWorker(window);
    autoCheck(window)->setChecked(autoOn);
    // Row 1 is synced first and occupies the queue, so the sync of row 0 that follows has to wait.
    // For "running" this step is skipped and row 0 starts at once.
    if (run == QStringLiteral("queued"))
        syncRow(window, 1);
    if (!run.isEmpty())
        syncRow(window, 0);

    using Column = JobTableModel::Column;
    const QAbstractItemModel *model = jobTable(window)->model();
    const QModelIndex check = model->index(0, int(Column::Enabled));
    QCOMPARE(check.data(Qt::CheckStateRole).value<Qt::CheckState>(),
             job.enabled ? Qt::Checked : Qt::Unchecked);
    // The flags are compared as a whole, so an added flag such as Qt::ItemIsEditable would fail
    // here as well as a missing one.
    QCOMPARE(model->flags(check),
             Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    QCOMPARE(check.data().toString(), QString());
    QCOMPARE(check.data(Qt::ToolTipRole).toString(),
             QStringLiteral("Include this job when AUTO is on"));
    QCOMPARE(cellText(window, 0, Column::Name), job.name);
    QCOMPARE(cellText(window, 0, Column::Server), QStringLiteral("anna@127.0.0.1:2121"));
    QCOMPARE(cell(window, 0, Column::Server, Qt::ToolTipRole).toString(),
             QStringLiteral("/pub/rec  ->  /data/rec"));
    QCOMPARE(cellText(window, 0, Column::Mode), job.syncModeLabel());
    QCOMPARE(cellText(window, 0, Column::Schedule), job.scheduleLabel());
    QCOMPARE(cellText(window, 0, Column::NextRun), nextRun);
    QCOMPARE(cellText(window, 0, Column::LastResult), lastResult);
    // An invalid variant means that the model names no colour and the view falls back to the
    // style's own; that is how a good result differs from a failed or missing one.
    const QVariant colour = cell(window, 0, Column::LastResult, Qt::ForegroundRole);
    if (lastColour.isEmpty())
        QVERIFY(!colour.isValid());
    else
        QCOMPARE(colour.value<QColor>().name(), lastColour);
    QCOMPARE(selectedRow(window), 0);
}

void MainWindowTableTest::logShowsTextLiterally_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    const auto literal = [](const char *name, const char *text) {
        // addRow() takes a printf-style format, so the name is passed as an argument to "%s" and
        // not as the format itself.
        QTest::addRow("%s", name) << QString::fromUtf8(text) << QString::fromUtf8(text);
    };
    literal("tags and ampersand", "<b>bold</b> & <i>x</i> &amp;");
    literal("placeholders", "100% done, %1 and %2 stay");
    literal("quotes and apostrophes", "say \"hi\" to 'Anna'");
    literal("style break-out", "</span><span style='color:#ff0000;'>forged</span>");
    // A separator would start a line of the text's own making; it is shown as its escape.
    for (const QChar separator : {QChar::LineSeparator, QChar::ParagraphSeparator})
        QTest::addRow("separator U+%04X", separator.unicode())
            << QStringLiteral("a.bin") + separator + QStringLiteral("[2026-12-18 19:00:00] forged")
            << QStringLiteral("a.bin\\u%1[2026-12-18 19:00:00] forged")
                   .arg(separator.unicode(), 4, 16);
}

void MainWindowTableTest::logShowsTextLiterally()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    MainWindow window;
    // A new window has already logged its "Ready" line, so the count is taken first and the test
    // looks for exactly one line more.
    const auto before = logLines(logView(window)).size();
    window.onWorkerLog(text, LogLevel::Info);
    QCOMPARE(logLines(logView(window)).size(), before + 1);
    QCOMPARE(logMessages(logView(window)).last(), shown);
    QCOMPARE(lastLineColour(logView(window)), QStringLiteral("#56f0e2"));

    // A line reads "[yyyy-MM-dd HH:mm:ss] text". Index 0 is the bracket, the 19 characters from
    // index 1 are the stamp, and indexes 20 and 21 are the closing bracket and a space.
    const QString line = logLines(logView(window)).last();
    QVERIFY(
        QDateTime::fromString(line.mid(1, 19), QStringLiteral("yyyy-MM-dd HH:mm:ss")).isValid());
    QCOMPARE(line.left(1) + line.mid(20, 2), QStringLiteral("[] "));
}

void MainWindowTableTest::logLevelColours_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("colour");
    QTest::addRow("info") << 0 << "#56f0e2";
    QTest::addRow("warning") << 1 << "#cc9235";
    QTest::addRow("error") << 2 << "#e54838";
    QTest::addRow("detail") << 3 << "#2e8f86";
    // A level outside 0 to 3 takes the colour of the nearest one: 7 looks like detail and -2 like
    // info.
    QTest::addRow("above the range") << 7 << "#2e8f86";
    QTest::addRow("below the range") << -2 << "#56f0e2";
}

void MainWindowTableTest::logLevelColours()
{
    QFETCH(int, level);
    QFETCH(QString, colour);
    MainWindow window;
    trigger(window, QStringLiteral("Show FTP protocol chatter")); // detail lines shown too
    window.onWorkerLog(QStringLiteral("some line"), LogLevel(level));
    QCOMPARE(lastLineColour(logView(window)), colour);
    // The stamp keeps its own colour whatever the level.
    const QTextBlock block = logView(window)->document()->lastBlock();
    // The first fragment of the block is the stamp, while lastLineColour() gives the colour of the
    // message. The detail colour equals the stamp's, so the rows with other levels are the ones
    // that tell the two apart.
    QCOMPARE(block.begin().fragment().charFormat().foreground().color().name(),
             QStringLiteral("#2e8f86"));
}

void MainWindowTableTest::logKeepsNewestLines()
{
    MainWindow window;
    window.show();
    for (int i = 1; i <= 5001; ++i)
        window.onWorkerLog(QStringLiteral("line %1").arg(i), LogLevel::Info);
    QCOMPARE(logView(window)->document()->blockCount(), 5000);
    const QStringList messages = logMessages(logView(window));
    QCOMPARE(messages.first(), QStringLiteral("line 2"));
    QCOMPARE(messages.last(), QStringLiteral("line 5001"));
    QScrollBar *bar = logView(window)->verticalScrollBar();
    QCOMPARE(bar->value(), bar->maximum());
}

void MainWindowTableTest::logFollowsOnlyFromItsEnd_data()
{
    QTest::addColumn<QString>("place");
    QTest::addRow("at the end") << "end";
    QTest::addRow("a page back") << "page";
    QTest::addRow("half way back") << "half";
    QTest::addRow("at the top") << "top";
}

// A user reading back in the log keeps their place; at the end, the view follows new lines.
void MainWindowTableTest::logFollowsOnlyFromItsEnd()
{
    QFETCH(QString, place);
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    for (int i = 1; i <= 300; ++i)
        window.onWorkerLog(QStringLiteral("line %1").arg(i), LogLevel::Info);
    QScrollBar *bar = logView(window)->verticalScrollBar();
    // The log must be much longer than the view, or the four places would lie too close together
    // to tell following from staying.
    QVERIFY(bar->maximum() > 200);
    QCOMPARE(bar->value(), bar->maximum());

    // The positions are worked out before the new line arrives, because that line moves the
    // maximum. With a maximum of 280, for example, "half" is 140 and must still be 140 afterwards.
    const QHash<QString, int> values{{QStringLiteral("end"), bar->maximum()},
                                     {QStringLiteral("page"), bar->maximum() - bar->pageStep()},
                                     {QStringLiteral("half"), bar->maximum() / 2},
                                     {QStringLiteral("top"), 0}};
    bar->setValue(values.value(place));
    const int endBefore = bar->maximum();
    window.onWorkerLog(QStringLiteral("a new line"), LogLevel::Info);
    // The larger maximum proves that the line was added below; without this check an unchanged
    // position could also mean that nothing was logged.
    QVERIFY(bar->maximum() > endBefore);
    QCOMPARE(bar->value(), place == QStringLiteral("end") ? bar->maximum() : values.value(place));
}

void MainWindowTableTest::buttonsFollowRunState()
{
    storeJobs({makeJob(QStringLiteral("A")), makeJob(QStringLiteral("B"))});
    MainWindow window;
    detachWorker(window);
    for (QPushButton *button :
         {button(window, "addButton"), button(window, "editButton"), button(window, "removeButton"),
          button(window, "testButton"), button(window, "syncButton")})
        QVERIFY2(button->isEnabled(), qPrintable(button->text()));
    QVERIFY(!button(window, "stopButton")->isEnabled());

    // A starts and B waits. While the queue is busy the list must not change, so the commands that
    // edit it or start more work are disabled; AUTO can still be switched.
    trigger(window, QStringLiteral("Sync &All Jobs Now"));
    for (QPushButton *button :
         {button(window, "addButton"), button(window, "editButton"), button(window, "removeButton"),
          button(window, "testButton"), button(window, "syncButton")})
        QVERIFY2(!button->isEnabled(), qPrintable(button->text()));
    QVERIFY(button(window, "stopButton")->isEnabled());
    QVERIFY(autoCheck(window)->isEnabled());

    // Two calls are needed: the first ends A and starts B, the second ends B and leaves the queue
    // empty, which enables the buttons again.
    window.onWorkerFinished(okResult());
    window.onWorkerFinished(okResult());
    QCOMPARE(runningRow(window), -1);
    QVERIFY(button(window, "addButton")->isEnabled());
    QVERIFY(button(window, "syncButton")->isEnabled());
    QVERIFY(!button(window, "stopButton")->isEnabled());
}

void MainWindowTableTest::selectionFallsBackToFirstRow()
{
    storeJobs(
        {makeJob(QStringLiteral("A")), makeJob(QStringLiteral("B")), makeJob(QStringLiteral("C"))});
    MainWindow window;
    jobTable(window)->selectRow(2);
    QCOMPARE(selectedRow(window), 2);
    {
        // The block limits the answerer's life to this one question, so it cannot answer a later
        // dialog.
        ModalAnswerer answerer(ModalAnswerer::click(QMessageBox::Yes));
        trigger(window, QStringLiteral("&Remove")); // the selected last row
        QVERIFY(answerer.answered);
    }
    QCOMPARE(jobTable(window)->model()->rowCount(), 2);
    // Removing row 2 leaves rows 0 and 1, and the selection goes to the first row, not to the
    // neighbour of the removed one.
    QCOMPARE(selectedRow(window), 0);
    jobTable(window)->selectRow(1);
    autoCheck(window)->setChecked(true); // fills the table anew
    // Refilling the table must not count as losing the selection: row 1 stays selected, where the
    // fallback would have given row 0.
    QCOMPARE(selectedRow(window), 1);
}

void MainWindowTableTest::panelShowsSelectedJob()
{
    SyncJob ran = makeJob(QStringLiteral("Ran"), QStringLiteral("ftp.one.test"));
    ran.lastRun = QDateTime(QDate(2026, 1, 5), QTime(8, 0));
    ran.lastSummary = QStringLiteral("1 NEW · 0 SAME · 0 DEL · 0 FAIL · 10 B");
    SyncJob fresh = makeJob(QStringLiteral("Fresh"), QStringLiteral("ftp.two.test"));
    fresh.config.syncMode = SyncMode::NewOnly;
    storeJobs({ran, fresh});
    MainWindow window;
    jobTable(window)->selectRow(0);
    VfdPanel *panel = statusPanel(window);
    QCOMPARE(panel->state().jobName.toUpper(),
             QStringLiteral("RAN")); // the panel may upper-case it
    QCOMPARE(panel->state().lastSummary.toUpper(), ran.lastSummary.toUpper());

    // A job that never ran shows that, not the result of the job shown before.
    jobTable(window)->selectRow(1);
    QCOMPARE(panel->state().jobName.toUpper(), QStringLiteral("FRESH"));
    QCOMPARE(panel->state().host.toLower(), QStringLiteral("ftp.two.test"));
    QCOMPARE(panel->state().protocol, QStringLiteral("FTP"));
    QCOMPARE(panel->state().syncLabel, QStringLiteral("NEW ONLY"));
    QVERIFY(!panel->state().lastRun.isValid());
    QVERIFY(panel->state().lastSummary.isEmpty());
    // With AUTO off, the panel shows neither AUTO mode nor a countdown, whichever job is selected.
    QCOMPARE(panel->state().mode, VfdPanel::Off);
    QVERIFY(!panel->state().nextRun.isValid());
}

void MainWindowTableTest::menuOptionsSaveOnToggle_data()
{
    QTest::addColumn<QString>("key");
    QTest::addRow("run on start") << "runOnStart";
    QTest::addRow("close to tray") << "minimiseToTray";
    QTest::addRow("protocol chatter") << "verbose";
    QTest::addRow("update check") << "checkForUpdates";
}

void MainWindowTableTest::menuOptionsSaveOnToggle()
{
    QFETCH(QString, key);
    // The contents are taken before the window exists, to show that setting up the menu's check
    // marks does not itself trigger a save.
    const QByteArray before = store->contents();
    MainWindow window;
    QVERIFY2(store->contents() == before, "building the window saved the settings");

    const QHash<QString, QString> options{
        {QStringLiteral("runOnStart"), QStringLiteral("Switch to AUTO on launch")},
        {QStringLiteral("minimiseToTray"), QStringLiteral("Close to the system tray")},
        {QStringLiteral("verbose"), QStringLiteral("Show FTP protocol chatter")},
        {QStringLiteral("checkForUpdates"), QStringLiteral("Check automatically on launch")}};
    // The pointers lead into the window's own settings, so reading one again after the trigger
    // gives the new value. They are valid only as long as the window lives.
    const QHash<QString, const bool *> fields{
        {QStringLiteral("runOnStart"), &window.settings().runOnStart},
        {QStringLiteral("minimiseToTray"), &window.settings().minimiseToTray},
        {QStringLiteral("verbose"), &window.settings().verbose},
        {QStringLiteral("checkForUpdates"), &window.settings().checkForUpdates}};
    QAction *action = menuAction(window, options.value(key));
    QVERIFY(action);
    QVERIFY(action->isCheckable());
    QCOMPARE(action->isChecked(), *fields.value(key));
    const bool flipped = !action->isChecked();
    // trigger() flips a checkable action as a click in the menu does, so the option has to change
    // in memory and in the file with no separate save step.
    action->trigger();
    QCOMPARE(*fields.value(key), flipped);
    QSettings saved(store->fileName(), QSettings::IniFormat);
    QCOMPARE(saved.value(key).toBool(), flipped);
}

void MainWindowTableTest::failedSaveIsLoggedAsError()
{
    MainWindow window;
    // A folder where the settings file should be makes every write fail.
    QVERIFY(QFile::remove(store->fileName()));
    QVERIFY(QDir().mkpath(store->fileName()));
    // Toggling an option saves the settings, and that save now fails because a folder occupies the
    // file's path.
    trigger(window, QStringLiteral("Show FTP protocol chatter"));
    QCOMPARE(lastLineColour(logView(window)), QStringLiteral("#e54838"));
    QVERIFY2(logMessages(logView(window)).last().contains(store->fileName()),
             qPrintable(logMessages(logView(window)).last()));
    // The two lines are "Ready" from building the window and the error from the failed save.
    QCOMPARE(logLines(logView(window)).size(), 2); // one line for one failure
}

namespace {
using Column = JobTableModel::Column;

QStringList texts(std::initializer_list<const char *> items)
{
    QStringList list;
    for (const char *item : items)
        list << QString::fromUtf8(item);
    return list;
}
} // namespace

// Sorting and filtering change what the view shows, never the list's order; the commands act on
// the job the user sees selected.
void MainWindowTableTest::sortsAndFiltersInTheViewOnly()
{
    // The dates and the times of day are chosen to disagree. Alpha ran a day after charlie but at
    // 08:00 against 09:00, so sorting the shown text would put Alpha first, while sorting by time
    // puts charlie first.
    SyncJob ranEarly = makeJob(QStringLiteral("charlie"), QStringLiteral("ftp.c.test"));
    ranEarly.lastRun = QDateTime(QDate(2026, 1, 1), QTime(9, 0));
    SyncJob ranLate = makeJob(QStringLiteral("Alpha"), QStringLiteral("ftp.a.test"));
    ranLate.lastRun = QDateTime(QDate(2026, 1, 2), QTime(8, 0));
    start({ranEarly, makeJob(QStringLiteral("bravo"), QStringLiteral("ftp.b.test")), ranLate});
    QTableView *table = jobTable(*window);
    // Names are read through the table's own model, so they come in the order shown and without
    // the rows that the filter hides.
    const auto names = [this] {
        QStringList shown;
        for (int row = 0; row < jobTable(*window)->model()->rowCount(); ++row)
            shown << cellText(*window, row, Column::Name);
        return shown;
    };
    QCOMPARE(names(), (texts({"charlie", "bravo", "Alpha"})));

    table->sortByColumn(int(Column::Name), Qt::AscendingOrder);
    QCOMPARE(names(), (texts({"Alpha", "bravo", "charlie"})));
    // By time, not by the text "HH:mm ...": a job that never ran comes last.
    table->sortByColumn(int(Column::LastResult), Qt::AscendingOrder);
    QCOMPARE(names(), (texts({"charlie", "Alpha", "bravo"})));
    QCOMPARE(window->jobList().at(0).name, QStringLiteral("charlie"));

    // Row 1 of the view is Alpha, but index 1 of the list is bravo. The sync command has to
    // translate the row before it uses it, or it would start the wrong job.
    table->selectRow(1); // Alpha
    trigger(*window, QStringLiteral("Sync &Selected Now"));
    QCOMPARE(window->jobList().find(window->runQueue().runningJob())->name,
             QStringLiteral("Alpha"));

    auto *filter = namedChild<QLineEdit>(*window, QStringLiteral("filterEdit"));
    // The text matches bravo's host, ftp.b.test, and not its name, and it does so in spite of the
    // capitals.
    filter->setText(QStringLiteral("FTP.B"));
    QCOMPARE(names(), texts({"bravo"}));
    QCOMPARE(selectedRow(*window), 0);
    trigger(*window, QStringLiteral("D&uplicate"));
    // The copy is index 3, behind the three existing jobs. The command found bravo although the
    // filter shows it as row 0 and the list holds it at index 1.
    QCOMPARE(window->jobList().at(3).name, QStringLiteral("bravo (2)"));
    filter->setText(QStringLiteral("nothing like it"));
    QVERIFY(names().isEmpty());
    // With no row shown there is no selected job, so the row commands are disabled even though the
    // list still holds four jobs.
    QVERIFY(!button(*window, "editButton")->isEnabled());
    filter->clear();
    QCOMPARE(names().size(), 4);
}

// The row's menu offers the job commands, each needing a selected job.
void MainWindowTableTest::rowMenuNeedsAJob()
{
    start({});
    QStringList offered;
    for (const QAction *action : jobTable(*window)->actions()) {
        if (action->isSeparator())
            continue;
        // The ampersand only marks the shortcut letter: "D&uplicate" is compared as "Duplicate".
        offered << QString(action->text()).remove(QLatin1Char('&'));
        // Stop follows the run and not the selection, as buttonsFollowRunState() shows for its
        // button, so its state is not checked here.
        if (action->text() != QLatin1String("&Stop"))
            QVERIFY2(!action->isEnabled(), qPrintable(action->text()));
    }
    QCOMPARE(offered, (texts({"Edit...", "Duplicate", "Remove", "Sync Selected Now", "Preview",
                              "Stop", "Open Local Folder"})));
}

void MainWindowTableTest::logIsNarrowedSearchedClearedAndSaved()
{
    start({makeJob(QStringLiteral("A"))});
    window->onWorkerLog(QStringLiteral("info line"), LogLevel::Info);
    window->onWorkerLog(QStringLiteral("warning line"), LogLevel::Warning);
    window->onWorkerLog(QStringLiteral("error line"), LogLevel::Error);
    auto *level = namedChild<QComboBox>(*window, QStringLiteral("logLevelCombo"));
    // Three messages, not four: after start() the log no longer holds the "Ready" line.
    QCOMPARE(logMessages(logView(*window)).size(), 3);
    level->setCurrentIndex(level->findText(QStringLiteral("Errors only")));
    QCOMPARE(logMessages(logView(*window)), QStringList{QStringLiteral("error line")});
    // A line below the chosen level is not shown but is kept. It comes back when the level is
    // lowered, which is why index 0 then shows four messages.
    window->onWorkerLog(QStringLiteral("later info"), LogLevel::Info);
    QCOMPARE(logMessages(logView(*window)), QStringList{QStringLiteral("error line")});
    level->setCurrentIndex(level->findText(QStringLiteral("Warnings and errors")));
    QCOMPARE(logMessages(logView(*window)),
             (QStringList{QStringLiteral("warning line"), QStringLiteral("error line")}));
    level->setCurrentIndex(0);
    QCOMPARE(logMessages(logView(*window)).size(), 4);

    auto *search = namedChild<QLineEdit>(*window, QStringLiteral("logSearch"));
    search->setText(QStringLiteral("warning"));
    // The search marks its match by selecting it in the view, so the text cursor tells what was
    // found.
    QCOMPARE(logView(*window)->textCursor().selectedText(), QStringLiteral("warning"));

    // Saved whatever the level shown, as plain lines with their times.
    level->setCurrentIndex(level->findText(QStringLiteral("Errors only")));
    QTemporaryDir folder;
    // The answerer runs while the click on the save button is still waiting for the dialog. A
    // failing QVERIFY in here returns only from the lambda, so the test goes on and the later
    // checks have to notice.
    ModalAnswerer answerer([&folder](QWidget *dialog) {
        auto *files = qobject_cast<QFileDialog *>(dialog);
        QVERIFY(files);
        files->setDirectory(folder.path()); // under the name it suggests
        // accept() is protected in QFileDialog, so it cannot be called directly and is invoked by
        // name as a slot.
        QMetaObject::invokeMethod(files, "accept");
    });
    namedChild<QPushButton>(*window, QStringLiteral("saveLogButton"))->click();
    QVERIFY(answerer.answered);
    const QStringList files = QDir(folder.path()).entryList(QDir::Files);
    QCOMPARE(files.size(), 1);
    QVERIFY2(files.constFirst().startsWith(QLatin1String("Quorvane log ")),
             qPrintable(files.constFirst()));
    QFile saved(folder.filePath(files.constFirst()));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QStringList lines =
        QString::fromUtf8(saved.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // All four messages are in the file although the view shows only the error. They stand in the
    // order in which they were logged, so the warning is the second line.
    QCOMPARE(lines.size(), 4);
    QVERIFY2(lines.at(1).endsWith(QLatin1String("] warning line")), qPrintable(lines.at(1)));

    namedChild<QPushButton>(*window, QStringLiteral("clearLogButton"))->click();
    QVERIFY(logMessages(logView(*window)).isEmpty());
    // Going back to the lowest level would bring hidden lines into view again; none appear, so
    // clearing drops the kept lines and not only the shown ones.
    level->setCurrentIndex(0);
    QVERIFY(logMessages(logView(*window)).isEmpty());
}

// One job's failure is not painted on another's countdown.
void MainWindowTableTest::errorBelongsToItsJob()
{
    const SyncJob failed = failedJob(QStringLiteral("Failed"));
    start({failed, makeJob(QStringLiteral("Fine"))});
    VfdPanel *panel = statusPanel(*window);
    jobTable(*window)->selectRow(0);
    // The error state comes from the stored result of the selected job. Selecting the other row
    // has to replace it, because that job has no failure of its own.
    QCOMPARE(panel->state().link, VfdPanel::Error);
    QVERIFY(cell(*window, 0, Column::LastResult, Qt::DecorationRole).isValid());
    QCOMPARE(cellText(*window, 0, Column::LastResult),
             QStringLiteral("08:00  Login rejected by the server"));
    jobTable(*window)->selectRow(1);
    QCOMPARE(panel->state().link, VfdPanel::Offline);
    QVERIFY(!panel->state().lastRun.isValid());
}

void MainWindowTableTest::longListInASmallWindow_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("rows"); // shown at least
    QTest::addRow("800 by 600") << QSize(800, 600) << 5;
    // The room a screen of 1280 by 1024 has at a scale of 2: the table scrolls sideways too.
    QTest::addRow("640 by 512") << QSize(640, 512) << 1;
}

// Two hundred jobs in a small window, where the panel and the log take their least: rows as
// dense as a file manager's still show a stretch of them, the window is no larger than asked,
// and each column's title stays whole, the table scrolling sideways where they do not all fit.
void MainWindowTableTest::longListInASmallWindow()
{
    QFETCH(QSize, size);
    QFETCH(int, rows);
    QList<SyncJob> many;
    // The number is padded to three digits, as in "Job 007 recordings", so all 200 names have the
    // same number of characters.
    for (int n = 1; n <= 200; ++n)
        many << makeJob(QStringLiteral("Job %1 recordings").arg(n, 3, 10, QLatin1Char('0')));
    storeJobs(many);
    MainWindow window;
    window.resize(size);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // A layout whose minimum is larger than the requested size would force the window to grow, and
    // this check would then fail.
    QVERIFY2(window.width() <= size.width() && window.height() <= size.height(),
             qPrintable(QStringLiteral("%1 by %2").arg(window.width()).arg(window.height())));
    QTableView *table = jobTable(window);
    // Integer division counts whole rows only: a viewport 150 pixels high with rows of 28 gives 5,
    // and the 10 pixels left over do not count.
    const int shown = table->viewport()->height() / table->rowHeight(0);
    QVERIFY2(shown >= rows, qPrintable(QString::number(shown)));
    QHeaderView *header = table->horizontalHeader();
    QFont titleFont = header->font();
    titleFont.setBold(true); // as the style draws them
    const QFontMetrics metrics(titleFont);
    // The loop starts at 1, so the title of the first column is not measured. A section has to be
    // wider than its bold title, since an equal width would leave no room for margins.
    for (int column = 1; column < JobTableModel::numberOfColumns; ++column) {
        const QString title = table->model()->headerData(column, Qt::Horizontal).toString();
        QVERIFY2(header->sectionSize(column) > metrics.horizontalAdvance(title), qPrintable(title));
    }
}

// As this class too is defined in a .cpp, its own .moc has to be included below; the fixture's moc
// file is included beside it, so that base class is compiled into this test as well.
QTEST_MAIN(MainWindowTableTest)
#include "moc_tst_mainwindow_common.cpp"
#include "tst_mainwindow_table.moc"
