// The window's question about an SFTP host key that is not known yet, on runs and previews the
// user starts, against Debian's OpenSSH server on loopback: the key is shown, the answer decides
// the run before anything reaches the disk, and a run the schedule starts never asks.
#include "tst_mainwindow_common.h"

#include "MirrorRun.h"
#include "SshServer.h"
#include "model/JobChoices.h"
#include "sftp/KnownHosts.h"
#include "ui/HostKeyDialog.h"
#include "ui/JobDialog.h"

#include <QDeadlineTimer>
#include <QLabel>

#include <unistd.h>

using namespace WindowTests;

namespace {
// Counts the host-key questions shown, however soon they are answered.
class PromptCounter : public QObject
{
public:
    PromptCounter() { qApp->installEventFilter(this); }
    ~PromptCounter() override { qApp->removeEventFilter(this); }
    int shown = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<HostKeyDialog *>(watched))
            ++shown;
        return false;
    }
};
// Calls answer with the modal dialog of class T as soon as it is the active one, polling for up
// to 30 s.
template <typename T> void whenUp(std::function<void(T *)> answer, int polls = 1500)
{
    QTimer::singleShot(20, [answer, polls] {
        if (auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget()))
            answer(dialog);
        else if (polls > 0)
            whenUp<T>(answer, polls - 1);
    });
}
} // namespace

class MainWindowHostKeyTest : public MainWindowFixture
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void runByHandAsks_data();
    void runByHandAsks();
    void scheduledRunNeverAsks();
    void changedKeyIsNeverAsked();
    void jobDialogShowsTheTestedKey();

private:
    SyncJob sftpJob(const QString &localDir) const;
    // The question shown now, once it is up.
    static HostKeyDialog *awaitPrompt(MainWindow &window);
    static bool waitIdle(MainWindow &window);
    static QString lastMessage(MainWindow &window, const QString &prefix);

    QTemporaryDir served;
    std::unique_ptr<SshServer> server;
};

void MainWindowHostKeyTest::initTestCase()
{
    WindowTests::setIdentity();
    if (::geteuid() != 0)
        QSKIP("The SSH server's user exists only in a namespace of its own, which needs root");
    for (const char *name : {"a.txt", "b.txt", "c.txt", "d.txt", "sub/e.txt", "sub/f.txt"})
        QVERIFY(MirrorFiles::write(served.filePath(QLatin1String(name)), name));
    server = std::make_unique<SshServer>(SshServerOptions{served.path()});
    QVERIFY2(server->start(), qPrintable(server->errorString()));
}

SyncJob MainWindowHostKeyTest::sftpJob(const QString &localDir) const
{
    SyncJob job = makeJob(QStringLiteral("Secure"), server->host(), localDir);
    setSecurity(job.config, Security::Sftp);
    job.config.port = server->port();
    job.config.user = SshServer::user();
    job.config.password = SshServer::password();
    job.config.remoteDir = QDir(served.path()).canonicalPath();
    job.config.transfers = 4;
    return job;
}

HostKeyDialog *MainWindowHostKeyTest::awaitPrompt(MainWindow &window)
{
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        auto *prompt = window.findChild<HostKeyDialog *>();
        if (prompt && prompt->isVisible())
            return prompt;
        QTest::qWait(20);
    }
    return nullptr;
}

bool MainWindowHostKeyTest::waitIdle(MainWindow &window)
{
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        if (!window.runQueue().isBusy() && !window.runQueue().hasPreview())
            return true;
        QTest::qWait(20);
    }
    return false;
}

QString MainWindowHostKeyTest::lastMessage(MainWindow &window, const QString &prefix)
{
    const QStringList messages = logMessages(logView(window));
    for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
        if (it->startsWith(prefix))
            return *it;
    }
    return QString();
}

void MainWindowHostKeyTest::runByHandAsks_data()
{
    QTest::addColumn<QString>("command"); // "sync" or "preview"
    QTest::addColumn<QString>("answer");  // "trust", "cancel" or "stop"
    QTest::addRow("refused") << "sync"
                             << "cancel";
    QTest::addRow("stopped while asked") << "sync"
                                         << "stop";
    QTest::addRow("trusted") << "sync"
                             << "trust";
    QTest::addRow("preview, trusted") << "preview"
                                      << "trust";
    // Started from the tray while the window is hidden: the window comes back to ask.
    QTest::addRow("window hidden, trusted") << "hidden sync"
                                            << "trust";
}

// Sync Now, and a preview, of a job whose server shows an unknown key: the window shows the key's
// type and fingerprint and waits; one question for all the run's connections.
void MainWindowHostKeyTest::runByHandAsks()
{
    QFETCH(QString, command);
    QFETCH(QString, answer);
    QTemporaryDir local;
    const QString target = local.filePath(QStringLiteral("mirror"));
    storeJobs({sftpJob(target)});
    MainWindow window;
    window.show();
    jobTable(window)->selectRow(0);
    PromptCounter prompts;
    if (command == QLatin1String("hidden sync"))
        window.hide();
    if (command.endsWith(QLatin1String("sync")))
        button(window, "syncButton")->click();
    else
        trigger(window, QStringLiteral("&Preview"));

    HostKeyDialog *prompt = awaitPrompt(window);
    QVERIFY(prompt);
    QVERIFY(window.isVisible());
    const SshHostKey key = server->hostKey();
    QCOMPARE(prompt->findChild<QLabel *>(QStringLiteral("keyTypeLabel"))->text(), key.type());
    QCOMPARE(prompt->findChild<QLabel *>(QStringLiteral("fingerprintLabel"))->text(),
             key.fingerprint());
    // The run waits for the answer: it is still under way, and nothing has been fetched.
    QTest::qWait(200);
    QVERIFY(window.runQueue().isBusy() || window.runQueue().isPreviewing());
    QCOMPARE(MirrorFiles::tree(target), QStringList());

    // A preview that went through shows what it found in a dialog of its own.
    std::unique_ptr<ModalAnswerer> previewShown;
    if (command == QLatin1String("preview"))
        previewShown = std::make_unique<ModalAnswerer>([](QWidget *dialog) {
            QVERIFY(!qobject_cast<HostKeyDialog *>(dialog));
            dialog->close();
        });
    if (answer == QLatin1String("trust"))
        prompt->trustButton()->click();
    else if (answer == QLatin1String("cancel"))
        prompt->cancelButton()->click();
    else
        button(window, "stopButton")->click();
    QVERIFY(waitIdle(window));
    if (previewShown)
        QTRY_VERIFY_WITH_TIMEOUT(previewShown->answered, 10000);
    QTRY_VERIFY(!window.findChild<HostKeyDialog *>());
    QCOMPARE(prompts.shown, 1);

    const bool trusted = answer == QLatin1String("trust");
    const KnownHosts hosts(AppSettings::knownHostsFile());
    QCOMPARE(hosts.check(server->host(), server->port(), key),
             trusted ? KnownHosts::Verdict::Known : KnownHosts::Verdict::Unknown);
    const SyncJob &job = window.jobList().jobs().at(0);
    if (command == QLatin1String("preview")) {
        // A preview changes nothing on disk, whatever the answer.
        QVERIFY(!QFileInfo::exists(target));
        return;
    }
    if (trusted) {
        QVERIFY2(job.lastOk, qPrintable(job.lastSummary));
        QCOMPARE(MirrorFiles::fingerprint(target), MirrorFiles::fingerprint(served.path()));
        return;
    }
    // Nothing of a server not trusted reaches the disk, not even the folder the run would make.
    QVERIFY(!QFileInfo::exists(target));
    if (answer == QLatin1String("stop")) {
        QVERIFY(job.lastOk);
        QVERIFY2(job.lastSummary.startsWith(QStringLiteral("STOPPED")),
                 qPrintable(job.lastSummary));
        QCOMPARE(logMessages(logView(window)).last(), QStringLiteral("[Secure] Stopped."));
        return;
    }
    QVERIFY(!job.lastOk);
    const QString failed = lastMessage(window, QStringLiteral("[Secure] Failed: "));
    QVERIFY2(failed.contains(QStringLiteral("You did not trust the host key")) &&
                 failed.contains(key.fingerprint()),
             qPrintable(logMessages(logView(window)).join(QLatin1Char('\n'))));
}

// A run AUTO starts finds nobody to ask: it fails at once with the fingerprint in its reason,
// and the next run by hand asks.
void MainWindowHostKeyTest::scheduledRunNeverAsks()
{
    QTemporaryDir local;
    const QString target = local.filePath(QStringLiteral("mirror"));
    storeJobs({sftpJob(target)});
    MainWindow window;
    window.show();
    PromptCounter prompts;
    QSignalSpy started(&window, &MainWindow::startSyncRequested);
    autoCheck(window)->setChecked(true);
    QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, 2500); // within two ticks
    autoCheck(window)->setChecked(false);
    QVERIFY(waitIdle(window));
    QCOMPARE(prompts.shown, 0);
    QVERIFY(!started.constFirst().constFirst().value<MirrorConfig>().askHostKey);
    const SshHostKey key = server->hostKey();
    const SyncJob &job = window.jobList().jobs().at(0);
    QVERIFY(!job.lastOk);
    QVERIFY2(job.lastWarning.contains(QStringLiteral("is not known")) &&
                 job.lastWarning.contains(key.fingerprint()),
             qPrintable(job.lastWarning));
    QVERIFY(!QFileInfo::exists(target));

    jobTable(window)->selectRow(0);
    button(window, "syncButton")->click();
    HostKeyDialog *prompt = awaitPrompt(window);
    QVERIFY(prompt);
    prompt->cancelButton()->click();
    QVERIFY(waitIdle(window));
    QCOMPARE(prompts.shown, 1);
}

// A key that differs from the one on record is refused loudly, and never put as a question.
void MainWindowHostKeyTest::changedKeyIsNeverAsked()
{
    QTemporaryDir local;
    const QString target = local.filePath(QStringLiteral("mirror"));
    storeJobs({sftpJob(target)});
    const SshHostKey other = SshHostKey::fromText(
        QString::fromLatin1(MirrorFiles::read(server->addClientKey() + QStringLiteral(".pub"))));
    QString why;
    QVERIFY2(KnownHosts(AppSettings::knownHostsFile())
                 .accept(server->host(), server->port(), other, &why),
             qPrintable(why));
    MainWindow window;
    window.show();
    jobTable(window)->selectRow(0);
    PromptCounter prompts;
    button(window, "syncButton")->click();
    QVERIFY(waitIdle(window));
    QCOMPARE(prompts.shown, 0);
    const SyncJob &job = window.jobList().jobs().at(0);
    QVERIFY(!job.lastOk);
    QVERIFY2(job.lastWarning.contains(QStringLiteral("HAS CHANGED")) &&
                 job.lastWarning.contains(other.fingerprint()) &&
                 job.lastWarning.contains(server->hostKey().fingerprint()),
             qPrintable(job.lastWarning));
    QVERIFY(!QFileInfo::exists(target));
}

// The job dialog's Test asks about the unknown key; trusted, the test runs again, and the dialog
// then shows the key as trusted by the user today.
void MainWindowHostKeyTest::jobDialogShowsTheTestedKey()
{
    QTemporaryDir local;
    storeJobs({sftpJob(local.path())});
    MainWindow window;
    window.show();
    jobTable(window)->selectRow(0);
    QString told;
    QString state;
    whenUp<JobDialog>([&](JobDialog *dialog) {
        whenUp<HostKeyDialog>([&](HostKeyDialog *prompt) {
            whenUp<QMessageBox>([&](QMessageBox *box) {
                told = box->text();
                whenUp<JobDialog>([&](JobDialog *edited) {
                    state = edited->findChild<QLabel *>(QStringLiteral("hostKeyLabel"))->text();
                    edited->reject();
                });
                box->button(QMessageBox::Ok)->click();
            });
            prompt->trustButton()->click();
        });
        dialog->findChild<QPushButton *>(QStringLiteral("testButton"))->click();
    });
    button(window, "editButton")->click();
    QVERIFY2(told.startsWith(QStringLiteral("Connected.")), qPrintable(told));
    const SshHostKey key = server->hostKey();
    QCOMPARE(state,
             QStringLiteral("%1 %2 (trusted by you on %3)")
                 .arg(key.type(), key.fingerprint(),
                      QLocale::c().toString(QDate::currentDate(), QStringLiteral("d MMM yyyy"))));
}

QTEST_MAIN(MainWindowHostKeyTest)
#include "moc_tst_mainwindow_common.cpp"
#include "tst_mainwindow_hostkey.moc"
