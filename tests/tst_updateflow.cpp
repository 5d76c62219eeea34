/*
 * Runs the main window's update check end to end against a loopback HTTPS server. An update test
 * first queues the server's answer and creates a ModalAnswerer, then builds a window from a
 * freshly seeded settings store and starts a check, through the menu or directly on the checker.
 * The outcome is read back from four places: the log lines added since the window was made, the
 * modal windows the answerer recorded, the settings in memory and on disk, and the addresses
 * caught instead of being opened. The answerer has to exist before the check starts, because a
 * modal window blocks the test until something closes it.
 */
#include "HttpsTestServer.h"
#include "NamedChild.h"
#include "TestCertificates.h"
#include "model/ProgramIdentity.h"
#include "ui/MainWindow.h"
#include "update/UpdateChecker.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {
// No button in these tests carries this text, so answerOne finds no match and falls through to
// closing the window.
const QString closeAnswer = QStringLiteral("(close)");
// initTestCase and cleanupTestCase both walk this list, so a scheme added here is caught and
// released again without further changes.
const QStringList caughtSchemes = {QStringLiteral("https"), QStringLiteral("http")};

// What one modal window showed before the answerer dealt with it.
struct SeenDialog
{
    QString className;
    QString title;
    QString text; // a message box's text
    // Texts of the visible buttons with their mnemonic ampersands kept, so a comparison has to say
    // "&Skip This Version".
    QStringList buttons;
};

// Answers the modal windows the main window opens, in turn: presses the button with the next
// answer's text, or closes the window for closeAnswer. Unexpected windows are closed and noted, so
// a fault shows as a failed comparison rather than a hung test.
class ModalAnswerer : public QObject
{
public:
    explicit ModalAnswerer(QStringList answers) : answers(std::move(answers))
    {
        // The connection uses a member pointer, so this class works without Q_OBJECT. The timer
        // also fires inside the nested event loop of a modal window, which is what lets it answer
        // while the test's own code is blocked.
        connect(&poll, &QTimer::timeout, this, &ModalAnswerer::answerOne);
        poll.start(20);
    }
    QList<SeenDialog> seen;

private:
    void answerOne()
    {
        QWidget *modal = QApplication::activeModalWidget();
        // The timer goes on firing while a window closes, and a second visit would use up the
        // answer meant for the next one. A window not yet visible waits for a later poll, since
        // its buttons would count as hidden too.
        if (!modal || modal == handled || !modal->isVisible())
            return;
        handled = modal;
        SeenDialog dialog{QString::fromLatin1(modal->metaObject()->className()),
                          modal->windowTitle(), QString(), QStringList()};
        if (auto *box = qobject_cast<QMessageBox *>(modal))
            dialog.text = box->text();
        QAbstractButton *chosen = nullptr;
        // Each window uses up one answer even when none of its buttons matches. Once the list is
        // empty, further windows are closed but still recorded, so the tests' count of seen
        // windows exposes them.
        const QString answer = answers.isEmpty() ? closeAnswer : answers.takeFirst();
        for (QAbstractButton *button : modal->findChildren<QAbstractButton *>()) {
            if (!button->isVisible())
                continue;
            dialog.buttons.append(button->text());
            if (button->text() == answer)
                chosen = button;
        }
        // Recorded before the click, because click() runs the dialog's handlers at once and the
        // test may look at the list as soon as the dialog has ended.
        seen.append(dialog);
        if (chosen)
            chosen->click();
        else
            modal->close();
    }

    QStringList answers;
    QTimer poll;
    // A QPointer turns null when its window is deleted, so a later window that happens to get the
    // same address is not mistaken for one already answered.
    QPointer<QWidget> handled;
};

// The JSON content type is sent with every status, also with the empty 204 answers of
// checkResults.
HttpAnswer document(const QByteArray &body, int status = 200)
{
    return HttpAnswer{
        status, status == 200 ? "OK" : "Other", {{"Content-Type", "application/json"}}, body};
}

QByteArray offer(const QString &version, bool critical)
{
    // %1 occurs twice and both places get the version, while %2 stands without quotes because it
    // becomes a JSON boolean. offer("1.2.0", false) yields a download address ending in /1.2.0 and
    // "critical":false.
    const QString body =
        QStringLiteral("{\"latest_version\":\"%1\",\"release_date\":\"2026-12-01\","
                       "\"download_url\":\"https://www.velantic.example/download/%1\","
                       "\"notes\":\"Fixes.\",\"critical\":%2}");
    return body.arg(version, critical ? QStringLiteral("true") : QStringLiteral("false")).toUtf8();
}

// The level of a log line is recovered from its text colour. A colour that is not listed comes
// back as its hex name, so the failed comparison shows which colour was met. QColor::name() gives
// lower-case digits, and the literals have to match that.
QString levelName(const QColor &colour)
{
    const QString name = colour.name();
    if (name == QLatin1String("#56f0e2"))
        return QStringLiteral("info");
    if (name == QLatin1String("#cc9235"))
        return QStringLiteral("warning");
    if (name == QLatin1String("#e54838"))
        return QStringLiteral("error");
    if (name == QLatin1String("#2e8f86"))
        return QStringLiteral("detail");
    return name;
}

QPlainTextEdit *logView(const MainWindow &window)
{
    return namedChild<QPlainTextEdit>(window, QStringLiteral("logView"));
}

// Triggers a menu command by the text it shows, as a user's click on it does.
void trigger(const MainWindow &window, const QString &text)
{
    for (QAction *action : window.findChildren<QAction *>()) {
        // The text is compared exactly, including the ampersand and the trailing dots.
        if (action->text() == text) {
            action->trigger();
            return;
        }
    }
    // QFAIL returns from this helper only: the test is marked as failed, but the calling function
    // carries on after the call.
    QFAIL(qPrintable(QStringLiteral("no command %1").arg(text)));
}

// The checker the window asks, standing in for its automatic check after start-up.
UpdateChecker *checker(const MainWindow &window)
{
    return window.findChild<UpdateChecker *>();
}

bool recent(const QDateTime &when)
{
    // The validity check has to come first: secsTo() returns 0 for an invalid time, which would
    // pass as recent.
    return when.isValid() && qAbs(when.secsTo(QDateTime::currentDateTime())) < 60;
}
} // namespace

// The update check through the window's menu and its start-up check, against a loopback server.
class MainWindowUpdatesTest : public QObject
{
    Q_OBJECT
public Q_SLOTS:
    // QDesktopServices calls this by the name given in initTestCase, so it has to stay a slot with
    // this name and a single QUrl parameter.
    void openUrl(const QUrl &url) { opened.append(url); }

private Q_SLOTS:
    // QtTest finds these slots by name: the first two run once around the whole class, init and
    // cleanup around each test function or data row, and a slot ending in _data supplies the rows
    // for its namesake.
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void automaticCheckTiming_data();
    void automaticCheckTiming();
    void checkResults_data();
    void checkResults();
    void updateOffer_data();
    void updateOffer();
    void secondCheckWhileOneRuns();
    void endpointAddress_data();
    void endpointAddress();
    void aboutBoxRunsModally();

private:
    // A window started from a store holding these preferences and the loopback endpoint.
    std::unique_ptr<MainWindow> makeWindow(bool checkForUpdates, const QDateTime &lastCheck,
                                           const QString &skipped = QString());
    // The log lines written since the window was made, as "level: text".
    QStringList newLogLines(const MainWindow &window) const;
    // What the window saved, read back from the store.
    static AppSettings storedSettings();

    // Shared by the tests and started once. Its list of requests would grow from test to test, so
    // init() clears it before a test counts requests.
    std::unique_ptr<HttpsTestServer> server;
    std::unique_ptr<QTemporaryDir> store;
    QList<QUrl> opened;
    // Number of the first text block written after the window was made; makeWindow sets it and
    // newLogLines starts reading there.
    int firstLogLine = 0;
};

void MainWindowUpdatesTest::initTestCase()
{
    ProgramIdentity::apply();
    // Windows come and go in these tests. With this left on, closing the last one would ask the
    // application to quit between tests.
    QApplication::setQuitOnLastWindowClosed(false);
    for (const QString &scheme : caughtSchemes)
        QDesktopServices::setUrlHandler(scheme, this, "openUrl");

    // When a check in initTestCase fails, QtTest skips the test functions, so none of them runs
    // without its server.
    QVERIFY(TestCertificates::shared().trustInThisProcess());
    server = std::make_unique<HttpsTestServer>();
    QString why;
    QVERIFY2(server->startWithTestCertificate(&why), qPrintable(why));
}

void MainWindowUpdatesTest::cleanupTestCase()
{
    // The handlers point at this object, so they are removed before it goes away.
    for (const QString &scheme : caughtSchemes)
        QDesktopServices::unsetUrlHandler(scheme);
    server.reset();
}

void MainWindowUpdatesTest::init()
{
    // Every test starts from an empty settings store of its own.
    store = std::make_unique<QTemporaryDir>();
    QVERIFY(store->isValid());
    // setPath() affects only QSettings objects made afterwards, so it has to run before makeWindow
    // or a test saves anything.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, store->path());
    server->requests.clear();
    opened.clear();
}

void MainWindowUpdatesTest::cleanup()
{
    // The windows are locals of the test functions, so they are gone before the directory under
    // their settings is deleted.
    store.reset();
}

std::unique_ptr<MainWindow> MainWindowUpdatesTest::makeWindow(bool checkForUpdates,
                                                              const QDateTime &lastCheck,
                                                              const QString &skipped)
{
    AppSettings seed;
    seed.checkForUpdates = checkForUpdates;
    seed.lastUpdateCheck = lastCheck;
    seed.skippedVersion = skipped;
    seed.updateEndpoint = server->url(QStringLiteral("/api/latest.json")).toString();
    QString why;
    // QVERIFY cannot be used in a function that returns a value, and a window on an unseeded store
    // would make the results meaningless, so a failure here ends the whole program.
    if (!seed.save(&why))
        qFatal("The settings store could not be seeded: %s", qPrintable(why));
    auto window = std::make_unique<MainWindow>();
    // Blocks are numbered from 0, so the count is the number of the next block: with three lines
    // present, new text starts at block 3. A document counts one block even when empty, so this
    // relies on the log having a line by now.
    firstLogLine = logView(*window)->document()->blockCount();
    return window;
}

AppSettings MainWindowUpdatesTest::storedSettings()
{
    // Loads a separate AppSettings from disk, so a value changed only in the window's memory does
    // not pass as saved.
    AppSettings stored;
    stored.load();
    return stored;
}

QStringList MainWindowUpdatesTest::newLogLines(const MainWindow &window) const
{
    QStringList lines;
    // When nothing has been written since, this block is invalid and the result is an empty list,
    // which lets QTRY_COMPARE poll the function.
    QTextBlock block = logView(window)->document()->findBlockByNumber(firstLogLine);
    for (; block.isValid(); block = block.next()) {
        // The time stamp comes first in its own colour; the text's fragment carries the level.
        QString text;
        QColor colour;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // Skips blank pieces and the time stamp, recognised by its opening bracket. What is
            // left is joined, and the last piece kept decides the level, giving for instance
            // "info: Checking for updates...".
            if (fragment.text().trimmed().isEmpty() || fragment.text().startsWith(QLatin1Char('[')))
                continue;
            text += fragment.text();
            colour = fragment.charFormat().foreground().color();
        }
        lines.append(levelName(colour) + QStringLiteral(": ") + text.trimmed());
    }
    return lines;
}

void MainWindowUpdatesTest::automaticCheckTiming_data()
{
    QTest::addColumn<bool>("checkForUpdates");
    QTest::addColumn<double>("hoursAgo"); // NaN: never checked; negative: in the future
    QTest::addColumn<bool>("checks");

    QTest::addRow("never checked") << true << double(NAN) << true;
    // This row and the next enclose the interval between automatic checks: 19 hours is too soon,
    // 21 hours is due.
    QTest::addRow("19 hours ago") << true << 19.0 << false;
    QTest::addRow("21 hours ago") << true << 21.0 << true;
    QTest::addRow("switched off") << false << double(NAN) << false;
    // -48 puts the stamp two days ahead. It must not hold off checks until the clock catches up
    // with it.
    QTest::addRow("last check in the future") << true << -48.0 << true;
}

void MainWindowUpdatesTest::automaticCheckTiming()
{
    QFETCH(bool, checkForUpdates);
    QFETCH(double, hoursAgo);
    QFETCH(bool, checks);
    server->answerWith(document(R"({"latest_version":"1.0.0"})"));
    const QDateTime lastCheck =
        std::isnan(hoursAgo) ? QDateTime()
                             : QDateTime::currentDateTime().addSecs(qint64(-hoursAgo * 3600));

    ModalAnswerer answerer({});
    auto window = makeWindow(checkForUpdates, lastCheck);
    QCOMPARE(window->updateEndpointUrl(), server->url(QStringLiteral("/api/latest.json")));
    // The check waits until the window has been up for four seconds.
    QTest::qWait(2500);
    // At 2.5 seconds nothing may have been sent. The further 3 seconds in the branch below bring
    // the wait to 5.5, well past the four-second start, before the absence of a request counts as
    // proof.
    QCOMPARE(server->requests.size(), 0);
    if (!checks) {
        QTest::qWait(3000);
        QCOMPARE(server->requests.size(), 0);
        QCOMPARE(window->settings().lastUpdateCheck, lastCheck);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(server->requests.size(), 1, 6000);
    // The server sees the request before the window has handled the answer, so the log is read
    // only once the checker is idle.
    QTRY_VERIFY(!checker(*window)->isChecking());
    // An automatic check announces nothing and, finding the running version, shows nothing.
    QCOMPARE(newLogLines(*window),
             QStringList{QStringLiteral("info: Up to date (running 1.0.0, latest 1.0.0).")});
    QVERIFY(answerer.seen.isEmpty());
    QVERIFY(recent(window->settings().lastUpdateCheck));
    QVERIFY(recent(storedSettings().lastUpdateCheck));
}

void MainWindowUpdatesTest::checkResults_data()
{
    QTest::addColumn<HttpAnswer>("answer");
    QTest::addColumn<bool>("manual");
    QTest::addColumn<QString>("boxText"); // empty: no message box
    QTest::addColumn<QStringList>("lines");

    const QString failure = QStringLiteral("The update service returned HTTP 204.");
    // "1.0" counts as equal to the running 1.0.0, and the log quotes the version as the server
    // sent it.
    QTest::addRow("manual, up to date")
        << document(R"({"latest_version":"1.0"})") << true
        << "You are running the latest version (1.0.0)."
        << QStringList{QStringLiteral("info: Checking for updates..."),
                       QStringLiteral("info: Up to date (running 1.0.0, latest 1.0).")};
    QTest::addRow("automatic, older version offered")
        << document(R"({"latest_version":"0.9.5"})") << false << ""
        << QStringList{QStringLiteral("info: Up to date (running 1.0.0, latest 0.9.5).")};
    // 204 is a success status in HTTP, yet the check treats it as a failure. A manual check
    // reports that with an error line and a box, an automatic one only with a detail line.
    QTest::addRow("manual, failed")
        << document("", 204) << true << QStringLiteral("Could not check for updates.\n\n") + failure
        << QStringList{QStringLiteral("info: Checking for updates..."),
                       QStringLiteral("error: Update check failed: ") + failure};
    QTest::addRow("automatic, failed")
        << document("", 204) << false << ""
        << QStringList{QStringLiteral("detail: Update check failed: ") + failure};
}

void MainWindowUpdatesTest::checkResults()
{
    QFETCH(HttpAnswer, answer);
    QFETCH(bool, manual);
    QFETCH(QString, boxText);
    QFETCH(QStringList, lines);
    server->answerWith(answer);

    ModalAnswerer answerer({closeAnswer});
    // The start-up check is switched off, so only the check started below adds log lines and
    // requests.
    auto window = makeWindow(false, QDateTime());
    if (manual)
        trigger(*window, QStringLiteral("Check for &Updates..."));
    else
        checker(*window)->check(window->updateEndpointUrl(), false);
    QTRY_COMPARE(newLogLines(*window).size(), lines.size());
    QTRY_VERIFY(!checker(*window)->isChecking());
    QCOMPARE(newLogLines(*window), lines);
    // The message box may come up after the log line, so its record is waited for rather than read
    // at once.
    QTRY_COMPARE(answerer.seen.size(), boxText.isEmpty() ? 0 : 1);
    if (!boxText.isEmpty()) {
        QCOMPARE(answerer.seen.first().className, QStringLiteral("QMessageBox"));
        QCOMPARE(answerer.seen.first().title, QStringLiteral("Quorvane"));
        QCOMPARE(answerer.seen.first().text, boxText);
    }
    // A failed check holds off the next automatic one just as a successful one does.
    QVERIFY(recent(window->settings().lastUpdateCheck));
    QVERIFY(recent(storedSettings().lastUpdateCheck));
}

void MainWindowUpdatesTest::updateOffer_data()
{
    QTest::addColumn<QString>("latest");
    QTest::addColumn<bool>("critical");
    QTest::addColumn<QString>("skipped");
    QTest::addColumn<bool>("manual");
    QTest::addColumn<QString>("answer"); // empty: no dialog may appear
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("skippedAfter");

    const QString download = QStringLiteral("&Download...");
    const QString later = QStringLiteral("Remind Me &Later");
    const QString skip = QStringLiteral("&Skip This Version");
    QTest::addRow("skip") << "1.2.0" << false << "" << false << skip
                          << QStringList{QStringLiteral("info: Version 1.2.0 is available."),
                                         QStringLiteral("info: Version 1.2.0 will be skipped.")}
                          << "1.2.0";
    QTest::addRow("remind later") << "1.2.0" << false << "" << false << later
                                  << QStringList{QStringLiteral(
                                         "info: Version 1.2.0 is available.")}
                                  << "";
    QTest::addRow("download") << "1.2.0" << false << "" << true << download
                              << QStringList{QStringLiteral("info: Checking for updates..."),
                                             QStringLiteral("info: Version 1.2.0 is available."),
                                             QStringLiteral(
                                                 "info: Opened the download page for 1.2.0.")}
                              << "";
    // Closing the dialog is no decision: the earlier skipped version 1.1.0 stays stored.
    QTest::addRow("closed by the window button")
        << "1.2.0" << false << "1.1.0" << false << closeAnswer
        << QStringList{QStringLiteral("info: Version 1.2.0 is available.")} << "1.1.0";
    QTest::addRow("skipped, automatic")
        << "1.2.0" << false << "1.2.0" << false << ""
        << QStringList{QStringLiteral("detail: Version 1.2.0 is available but was skipped.")}
        << "1.2.0";
    // A manual check offers even a skipped version, and "Remind Me Later" does not undo the skip.
    QTest::addRow("skipped, manual")
        << "1.2.0" << false << "1.2.0" << true << later
        << QStringList{QStringLiteral("info: Checking for updates..."),
                       QStringLiteral("info: Version 1.2.0 is available.")}
        << "1.2.0";
    // A skip holds for one version only, and skipping 1.3.0 replaces the stored 1.2.0.
    QTest::addRow("newer than the skipped one")
        << "1.3.0" << false << "1.2.0" << false << skip
        << QStringList{QStringLiteral("info: Version 1.3.0 is available."),
                       QStringLiteral("info: Version 1.3.0 will be skipped.")}
        << "1.3.0";
    QTest::addRow("critical despite skipped")
        << "1.2.0" << true << "1.2.0" << false << later
        << QStringList{QStringLiteral("warning: Version 1.2.0 is available.")} << "1.2.0";
}

void MainWindowUpdatesTest::updateOffer()
{
    QFETCH(QString, latest);
    QFETCH(bool, critical);
    QFETCH(QString, skipped);
    QFETCH(bool, manual);
    QFETCH(QString, answer);
    QFETCH(QStringList, lines);
    QFETCH(QString, skippedAfter);
    server->answerWith(document(offer(latest, critical)));

    ModalAnswerer answerer(answer.isEmpty() ? QStringList() : QStringList{answer});
    auto window = makeWindow(false, QDateTime(), skipped);
    if (manual)
        trigger(*window, QStringLiteral("Check for &Updates..."));
    else
        checker(*window)->check(window->updateEndpointUrl(), false);
    QTRY_COMPARE(newLogLines(*window).size(), lines.size());
    QTRY_VERIFY(!checker(*window)->isChecking());
    // Leaves time for several 20 ms polls, so that a surplus dialog or log line shows up before
    // the exact comparisons.
    QTest::qWait(100);
    QCOMPARE(newLogLines(*window), lines);
    QCOMPARE(window->settings().skippedVersion, skippedAfter);
    QVERIFY(recent(window->settings().lastUpdateCheck));
    const AppSettings stored = storedSettings();
    QCOMPARE(stored.skippedVersion, skippedAfter);
    QVERIFY(recent(stored.lastUpdateCheck));

    QCOMPARE(answerer.seen.size(), answer.isEmpty() ? 0 : 1);
    if (!answer.isEmpty()) {
        const SeenDialog &dialog = answerer.seen.first();
        QCOMPARE(dialog.className, QStringLiteral("UpdateDialog"));
        // A critical update must not offer the skip button.
        QCOMPARE(dialog.buttons.contains(QStringLiteral("&Skip This Version")), !critical);
    }
    const QList<QUrl> downloadPage{
        QUrl(QStringLiteral("https://www.velantic.example/download/") + latest)};
    QCOMPARE(opened, answer == QLatin1String("&Download...") ? downloadPage : QList<QUrl>());
}

void MainWindowUpdatesTest::secondCheckWhileOneRuns()
{
    HttpAnswer stalled = document({});
    // The unfinished answer keeps the first check running, so the second command meets it still in
    // progress.
    stalled.stall = true;
    server->answerWith(stalled);

    ModalAnswerer answerer({});
    auto window = makeWindow(false, QDateTime());
    trigger(*window, QStringLiteral("Check for &Updates..."));
    trigger(*window, QStringLiteral("Check for &Updates..."));
    QTRY_COMPARE(server->requests.size(), 1);
    QCOMPARE(newLogLines(*window),
             (QStringList{QStringLiteral("info: Checking for updates..."),
                          QStringLiteral("warning: An update check is already running.")}));
    // Closing the window with the check still in flight reports nothing into the dying window.
    window.reset();
    // Time for late signals of the dropped request to arrive and for the answerer to poll twice,
    // so a box opened by them would be recorded.
    QTest::qWait(50);
    QVERIFY(answerer.seen.isEmpty());
}

void MainWindowUpdatesTest::endpointAddress_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QUrl>("endpoint");

    const QUrl builtIn(QStringLiteral("https://updates.velantic.example/api/latest.json"));
    QTest::addRow("empty") << "" << builtIn;
    QTest::addRow("blank") << " \t " << builtIn;
    QTest::addRow("own address, trimmed")
        << "  https://mirror.example.net/q/latest.json?channel=beta \n"
        << QUrl(QStringLiteral("https://mirror.example.net/q/latest.json?channel=beta"));
    // The space inside the address is percent-encoded as %20 instead of making the address
    // invalid.
    QTest::addRow("read tolerantly")
        << "https://mirror.example.net/latest file.json"
        << QUrl(QStringLiteral("https://mirror.example.net/latest%20file.json"));
}

void MainWindowUpdatesTest::endpointAddress()
{
    QFETCH(QString, setting);
    QFETCH(QUrl, endpoint);
    AppSettings seed;
    // makeWindow would overwrite the endpoint with the loopback one, so the store is seeded here.
    // With the start-up check off, nothing is sent to these addresses.
    seed.checkForUpdates = false;
    seed.updateEndpoint = setting;
    QVERIFY(seed.save());
    MainWindow window;
    QCOMPARE(window.updateEndpointUrl(), endpoint);
}

void MainWindowUpdatesTest::aboutBoxRunsModally()
{
    ModalAnswerer answerer({QStringLiteral("OK")});
    auto window = makeWindow(false, QDateTime());
    trigger(*window, QStringLiteral("&About Quorvane"));
    // The command returns only after the answerer has pressed OK, so the record is complete
    // without waiting.
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen.first().className, QStringLiteral("AboutDialog"));
    QCOMPARE(answerer.seen.first().title, QStringLiteral("About Quorvane"));
}

// The moc include after this line has to follow the test class, since the generated code needs its
// full definition.
QTEST_MAIN(MainWindowUpdatesTest)
#include "tst_updateflow.moc"
