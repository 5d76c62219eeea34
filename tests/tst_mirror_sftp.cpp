// A whole run over SFTP through the mirror's shared code, against Debian's OpenSSH server on
// loopback: the tree with its awkward names, a link, a fifo and a folder nobody may read, the
// host key's verdict, and a second run that finds everything up to date.
#include "MirrorRun.h"
#include "SshServer.h"
#include "mirror/MirrorWorker.h"
#include "sftp/KnownHosts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {
// The time is whole seconds in UTC, so comparing it with a downloaded file's time depends neither
// on the machine's time zone nor on fractions of a second, which version 3 of SFTP does not carry.
const QDateTime plainTime(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC);
} // namespace

class MirrorSftpTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void mirrorsTreeTwice();
    void hostKeys_data();
    void hostKeys();
    void asksAboutAnUnknownKey_data();
    void asksAboutAnUnknownKey();
    void resumesAfterTheServerDied();

private:
    // Fills in the job from the shared server and key, so it works only after initTestCase() has
    // started the one and stored the other. Callers then override the fields their case is about.
    MirrorConfig config(const QString &localDir) const;

    // The tree the shared server offers. The cases only read it once initTestCase() has filled it,
    // so their order does not change what a run finds here.
    QTemporaryDir served;
    // Holds the known-hosts file that config() names by default. A key recorded there by one case
    // is still known in the next, so cases that need a fresh state name a file of their own.
    QTemporaryDir files;
    // Made in initTestCase(), when the tree is ready. Members are destroyed in reverse order, so
    // the server goes before the folder it serves.
    std::unique_ptr<SshServer> server;
    // Path of the client's private key file, as addClientKey() returned it; the public half lies
    // beside it with ".pub" added.
    QString key;
};

void MirrorSftpTest::initTestCase()
{
    // A skip in initTestCase() skips every test function of the class, so none of them meets the
    // null server pointer.
    if (::geteuid() != 0)
        QSKIP("The SSH server's user exists only in a namespace of its own, which needs root");
    QString why;
    QVERIFY2(SshServer::writeSampleTree(served.path(), &why), qPrintable(why));
    // At 307200 bytes the file is larger than the 256 KiB an SFTP packet of OpenSSH may hold, so
    // its download has to be put together from several reads. It also gives "sub" a second file
    // beside inner.bin, which the host key cases expect.
    QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("sub/big.bin")),
                               QByteArray(300 * 1024, 'b'), plainTime));
    server = std::make_unique<SshServer>(SshServerOptions{served.path()});
    QVERIFY2(server->start(), qPrintable(server->errorString()));
    key = server->addClientKey();
    QVERIFY2(!key.isEmpty(), qPrintable(server->errorString()));
}

MirrorConfig MirrorSftpTest::config(const QString &localDir) const
{
    MirrorConfig config;
    config.sftp = true;
    config.host = server->host();
    config.port = server->port();
    config.user = server->user();
    config.keyFile = key;
    config.timeout = 10000;
    // The temporary path may lead through a symbolic link; the canonical form is the folder's real
    // path, and the log line checked in mirrorsTreeTwice() repeats it.
    config.remoteDir = QDir(served.path()).canonicalPath();
    config.localDir = localDir;
    config.knownHostsFile = files.filePath(QStringLiteral("settings/known_hosts"));
    return config;
}

// Runs the same job twice into one local folder. The first run is told which fingerprint to accept
// and has to record it; the second is told nothing and has to manage with the record and with the
// files the first one left.
void MirrorSftpTest::mirrorsTreeTwice()
{
    QTemporaryDir local;
    // Copies the run must not delete: of a folder it cannot list, of a name it does not take.
    QVERIFY(MirrorFiles::write(local.filePath(QStringLiteral("locked/keep.txt")), "mine"));
    QVERIFY(MirrorFiles::write(local.filePath(QStringLiteral("pipe")), "mine"));
    // The one local entry that has to go: the server can list "sub", and no such name is in it.
    QVERIFY(MirrorFiles::write(local.filePath(QStringLiteral("sub/stale.txt")), "stale"));
    MirrorConfig job = config(local.path());
    job.deleteExtraneous = true;
    job.acceptedHostKey = server->hostKey().fingerprint();
    MirrorRun run;

    const MirrorCapture first = run.sync(job);
    QCOMPARE(first.results.size(), 1);
    const MirrorResult &r1 = first.results.constFirst();
    const QString errors = first.logsAt(LogLevel::Error).join(QLatin1Char('\n'));
    QVERIFY2(!r1.ok, qPrintable(r1.message)); // the folder nobody may read
    // Only the "locked" folder fails, and that alone makes the whole result not ok, although
    // everything else was fetched.
    QCOMPARE(r1.failed, 1);
    // The six are -dash, café.txt, plain.txt, "with space & ünï.txt", sub/big.bin and
    // sub/inner.bin.
    QCOMPARE(r1.downloaded, 6);
    QCOMPARE(r1.deleted, 1);
    QCOMPARE(r1.skipped, 1); // the fifo
    QVERIFY2(first.hasLog(QStringLiteral("Mirroring sftp://%1%2 -> %3")
                              .arg(server->host(), job.remoteDir, local.path()),
                          LogLevel::Info),
             qPrintable(first.findLog(QStringLiteral("Mirroring"))));
    QVERIFY2(errors.contains(QStringLiteral("permission denied")), qPrintable(errors));
    // Folders end in a slash here. The list is complete, so it also shows that sub/stale.txt is
    // gone, that both protected copies stayed and that no partial file was left behind.
    QCOMPARE(
        MirrorFiles::tree(local.path()),
        QStringList({QStringLiteral("-dash"), QStringLiteral("café.txt"), QStringLiteral("locked/"),
                     QStringLiteral("locked/keep.txt"), QStringLiteral("pipe"),
                     QStringLiteral("plain.txt"), QStringLiteral("sub/"),
                     QStringLiteral("sub/big.bin"), QStringLiteral("sub/inner.bin"),
                     QStringLiteral("with space & ünï.txt")}));
    QCOMPARE(MirrorFiles::read(local.filePath(QStringLiteral("plain.txt"))), "hello\n");
    QCOMPARE(MirrorFiles::read(local.filePath(QStringLiteral("café.txt"))), "latin");
    QCOMPARE(MirrorFiles::read(local.filePath(QStringLiteral("pipe"))), "mine");
    QCOMPARE(MirrorFiles::read(local.filePath(QStringLiteral("sub/big.bin"))),
             QByteArray(300 * 1024, 'b'));
    // The copy has to bear the server's time, not the moment of the download.
    QCOMPARE(QFileInfo(local.filePath(QStringLiteral("plain.txt"))).lastModified().toUTC(),
             plainTime);
    // The key given to trust is trusted from now on.
    const KnownHosts hosts(job.knownHostsFile);
    // A new KnownHosts on the same path is asked, so the answer comes from what the run wrote to
    // disk.
    QCOMPARE(hosts.check(server->host(), server->port(), server->hostKey()),
             KnownHosts::Verdict::Known);

    // Without the fingerprint the second run can pass the host key check only through the recorded
    // key.
    job.acceptedHostKey.clear();
    const MirrorCapture second = run.sync(job);
    QCOMPARE(second.results.size(), 1);
    const MirrorResult &r2 = second.results.constFirst();
    QCOMPARE(r2.downloaded, 0);
    // The same six files as before, now all left alone. The unreadable folder is tried again and
    // fails again, so the count of failures stays at one.
    QCOMPARE(r2.upToDate, 6);
    QCOMPARE(r2.deleted, 0);
    QCOMPARE(r2.failed, 1);
}

void MirrorSftpTest::hostKeys_data()
{
    QTest::addColumn<QString>("recorded"); // "none", "key" or "other"
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error");
    QTest::addRow("unknown") << "none" << false << "is not known";
    QTest::addRow("changed") << "other" << false << "HAS CHANGED";
    QTest::addRow("trusted") << "key" << true << "";
}

// Each row starts with its own known-hosts file, puts in it no key, the server's key or a foreign
// one, and then runs with nobody to ask.
void MirrorSftpTest::hostKeys()
{
    QFETCH(QString, recorded);
    QFETCH(bool, ok);
    QFETCH(QString, error);
    QTemporaryDir local;
    // The served "sub" has no plain.txt, and deletion is on. A trusted run therefore has to remove
    // this file and a refused one has to leave it, which makes the final tree tell the two apart.
    QVERIFY(MirrorFiles::write(local.filePath(QStringLiteral("plain.txt")), "old copy"));
    MirrorConfig job = config(local.path());
    // Only "sub" is mirrored, because the unreadable folder above it would make even the trusted
    // row fail.
    job.remoteDir = QDir(served.path()).canonicalPath() + QStringLiteral("/sub");
    job.deleteExtraneous = true;
    QTemporaryDir dir;
    // The shared file may already hold the server's key from mirrorsTreeTwice(), and then the
    // "unknown" row would find it known.
    job.knownHostsFile = dir.filePath(QStringLiteral("known_hosts"));
    SshHostKey trusted = server->hostKey();
    // A freshly made client key stands in for a host key the server does not show. Its public half
    // is plain text that SshHostKey can parse.
    if (recorded == QLatin1String("other")) {
        const QString other = server->addClientKey();
        trusted = SshHostKey::fromText(
            QString::fromLatin1(MirrorFiles::read(other + QStringLiteral(".pub"))));
    }
    if (recorded != QLatin1String("none")) {
        QString why;
        QVERIFY2(
            KnownHosts(job.knownHostsFile).accept(server->host(), server->port(), trusted, &why),
            qPrintable(why));
    }
    MirrorRun run;
    const MirrorCapture capture = run.sync(job);
    QCOMPARE(capture.results.size(), 1);
    const MirrorResult &result = capture.results.constFirst();
    QCOMPARE(result.ok, ok);
    // The reason may stand in the result's message or only in the error log, so either place will
    // do.
    QVERIFY2(ok || result.message.contains(error) ||
                 capture.logsAt(LogLevel::Error).join(QLatin1Char('\n')).contains(error),
             qPrintable(result.message));
    // A server that is not the one trusted changes nothing here.
    QCOMPARE(MirrorFiles::tree(local.path()),
             ok ? QStringList({QStringLiteral("big.bin"), QStringLiteral("inner.bin")})
                : QStringList({QStringLiteral("plain.txt")}));
}

void MirrorSftpTest::asksAboutAnUnknownKey_data()
{
    QTest::addColumn<bool>("askHostKey");  // someone started the run who can be asked
    QTest::addColumn<QString>("recorded"); // "none" or "other", a key that is not the server's
    QTest::addColumn<QString>("answer");   // "trust", "refuse" or "stop"
    QTest::addColumn<bool>("unwritable");  // the own known-hosts file cannot be written
    QTest::addColumn<int>("questions");
    QTest::addColumn<QString>("error");

    QTest::addRow("refused") << true << "none"
                             << "refuse" << false << 1 << "did not trust";
    QTest::addRow("stopped while asked") << true << "none"
                                         << "stop" << false << 1 << "Stopped";
    // The prepared answer is "trust", so a question asked by mistake would let the run through;
    // zero questions and a failed run show that none was put. The next row relies on the same.
    QTest::addRow("nobody to ask") << false << "none"
                                   << "trust" << false << 0 << "is not known";
    QTest::addRow("changed is never asked") << true << "other"
                                            << "trust" << false << 0 << "HAS CHANGED";
    QTest::addRow("trusted") << true << "none"
                             << "trust" << false << 1 << "";
    // Every connection meets the key unknown again, and the run still asks once.
    QTest::addRow("trusted, not recorded") << true << "none"
                                           << "trust" << true << 1 << "";
}

// A run whose server shows a key not known yet asks through the worker, and waits, when someone
// is there to answer; the answer decides the run before anything reaches the disk.
void MirrorSftpTest::asksAboutAnUnknownKey()
{
    QFETCH(bool, askHostKey);
    QFETCH(QString, recorded);
    QFETCH(QString, answer);
    QFETCH(bool, unwritable);
    QFETCH(int, questions);
    QFETCH(QString, error);
    // A row that expects no error is a row whose key ends up trusted.
    const bool trusted = error.isEmpty();

    QTemporaryDir local;
    // The folder does not exist yet, so even its creation would show in the tree compared at the
    // end.
    const QString target = local.filePath(QStringLiteral("not yet made"));
    MirrorConfig job = config(target);
    job.remoteDir = QDir(served.path()).canonicalPath() + QStringLiteral("/sub");
    job.askHostKey = askHostKey;
    // More than one transfer at a time, so that the limit of one question is tried on more than a
    // single connection.
    job.transfers = 4;
    QTemporaryDir dir;
    job.knownHostsFile = dir.filePath(QStringLiteral("known_hosts"));
    if (unwritable) {
        QVERIFY(MirrorFiles::write(dir.filePath(QStringLiteral("file")), "a file"));
        // The path leads through a regular file, so no folder can be made there. Taking away write
        // permission would not do, since the test runs as root, whom permission bits do not hold
        // back.
        job.knownHostsFile = dir.filePath(QStringLiteral("file/known_hosts"));
    }
    SshHostKey other;
    if (recorded == QLatin1String("other")) {
        other = SshHostKey::fromText(QString::fromLatin1(
            MirrorFiles::read(server->addClientKey() + QStringLiteral(".pub"))));
        QString why;
        QVERIFY2(KnownHosts(job.knownHostsFile).accept(server->host(), server->port(), other, &why),
                 qPrintable(why));
    }

    MirrorRun run;
    QStringList asked;
    // Ends the connection with this scope: declared last, it is destroyed before the list and the
    // run the lambda refers to.
    QObject context;
    connect(
        run.worker(), &MirrorWorker::hostKeyQuestion, &context,
        [&](int question, const QString &host, const QString &keyType, const QString &fingerprint) {
            asked << QStringList{host, keyType, fingerprint}.join(QLatin1Char(' '));
            // This branch leaves the question unanswered, so the stop request alone has to end the
            // wait.
            if (answer == QLatin1String("stop"))
                run.worker()->requestStop();
            else
                run.worker()->answerHostKey(question, answer == QLatin1String("trust"));
        });
    const MirrorCapture capture = run.sync(job);
    QCOMPARE(capture.results.size(), 1);
    const MirrorResult &result = capture.results.constFirst();

    const SshHostKey key = server->hostKey();
    const QString shown =
        server->host() + QLatin1Char(' ') + key.type() + QLatin1Char(' ') + key.fingerprint();
    // Compares number and wording at once: one question gives a list of one line, none gives an
    // empty list.
    QCOMPARE(asked, QStringList(questions, shown));
    QCOMPARE(result.ok, trusted);
    QCOMPARE(result.stopped, answer == QLatin1String("stop"));
    // Every string contains the empty one, so this passes by itself for the trusted rows.
    QVERIFY2(result.message.contains(error), qPrintable(result.message));
    // A refusal has to name the fingerprint the server showed, so that a user can compare it. A
    // stopped run is excused, as its message is about the stop.
    if (!trusted && answer != QLatin1String("stop"))
        QVERIFY2(result.message.contains(key.fingerprint()), qPrintable(result.message));
    // Set only in the "changed" row, where the message has to name the recorded key as well as the
    // shown one.
    if (!other.isNull())
        QVERIFY2(result.message.contains(other.fingerprint()), qPrintable(result.message));
    // Nothing of a server not trusted reaches the disk, not even the folder the run would make.
    QCOMPARE(MirrorFiles::tree(local.path()),
             trusted ? QStringList({QStringLiteral("not yet made/"),
                                    QStringLiteral("not yet made/big.bin"),
                                    QStringLiteral("not yet made/inner.bin")})
                     : QStringList());
    const KnownHosts hosts(job.knownHostsFile);
    const KnownHosts::Verdict verdict = hosts.check(server->host(), server->port(), key);
    // Left out are the row that cannot write its file and the one that began with a foreign key.
    // In the others a trusted key has to be recorded and a refused one must not be.
    if (!unwritable && recorded == QLatin1String("none"))
        QCOMPARE(verdict, trusted ? KnownHosts::Verdict::Known : KnownHosts::Verdict::Unknown);
    const QString chatter = capture.logsAt(LogLevel::Detail).join(QLatin1Char('\n'));
    // Failing to record the key is only a detail in the log: the same row expects the run to
    // succeed.
    QCOMPARE(chatter.contains(QStringLiteral("Cannot record the host key")), unwritable);
}

// The server dies in the middle of a large file: the old copy stays, and the next run fetches
// only the rest.
void MirrorSftpTest::resumesAfterTheServerDied()
{
    QTemporaryDir remote;
    QTemporaryDir local;
    QByteArray content(12 << 20, Qt::Uninitialized);
    // The bytes vary along the file, unlike a fill with one value, so a rest joined at the wrong
    // place can show in the final comparison. For i = 100, 791900 >> 8 is 3093, whose low byte is
    // 21.
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = char((i * 7919) >> 8);
    QVERIFY(MirrorFiles::write(remote.filePath(QStringLiteral("big.bin")), content, plainTime));
    const QString target = local.filePath(QStringLiteral("big.bin"));
    // Both its length and its time differ from the server's file, so the run has a reason to
    // replace it.
    QVERIFY(MirrorFiles::write(target, "the old copy", plainTime.addDays(-1)));
    // A server of its own, because this case stops it while the other cases need the shared one.
    SshServer dying(SshServerOptions{remote.path()});
    QVERIFY2(dying.start(), qPrintable(dying.errorString()));
    // Host, user and known-hosts file still come from the shared setup; port, key, folder and
    // fingerprint are replaced by those of the second server.
    MirrorConfig job = config(local.path());
    job.port = dying.port();
    job.keyFile = dying.addClientKey();
    job.remoteDir = QDir(remote.path()).canonicalPath();
    job.acceptedHostKey = dying.hostKey().fingerprint();
    // Slow enough that the server surely dies before the end.
    job.rateLimitKBps = 2048;
    job.transfers = 1;
    MirrorRun run;
    bool killed = false;
    run.onProgress = [&](MirrorWorker *, const QString &file, qint64 done) {
        // Only reports without a file name count, and the flag keeps later ones from stopping the
        // server twice. The mark is 5 MiB of the 12.
        if (!killed && file.isEmpty() && done >= (5 << 20)) {
            killed = true;
            dying.stop();
        }
    };
    const MirrorCapture first = run.sync(job);
    QCOMPARE(first.results.size(), 1);
    QVERIFY(killed);
    QVERIFY(!first.results.constFirst().ok);
    // The new bytes went to the ".part" file beside it, so the broken download has not touched the
    // old copy.
    QCOMPARE(MirrorFiles::read(target), "the old copy");
    const qint64 kept = QFileInfo(target + QStringLiteral(".part")).size();
    // The stop came at 5 MiB, so at least 4 have to be on disk, which allows for bytes reported
    // but not yet kept. A missing file has size 0 and fails here too.
    QVERIFY2(kept >= (4 << 20) && kept < content.size(), qPrintable(QString::number(kept)));

    QVERIFY2(dying.start(), qPrintable(dying.errorString()));
    // Read again, since the restarted server need not listen on the port it had before.
    job.port = dying.port();
    job.rateLimitKBps = 0;
    run.onProgress = nullptr;
    const MirrorCapture second = run.sync(job);
    QCOMPARE(second.results.size(), 1);
    const MirrorResult &result = second.results.constFirst();
    QVERIFY2(result.ok, qPrintable(result.message));
    QCOMPARE(result.downloaded, 1);
    // The right content alone would not show a resume, as a full new download gives the same; the
    // log line does.
    QVERIFY2(second.findLog(QStringLiteral("Resuming ")).contains(QStringLiteral("big.bin")),
             qPrintable(second.logsAt(LogLevel::Info).join(QLatin1Char('\n'))));
    QVERIFY(MirrorFiles::read(target) == content);
    // The partial file has to be gone once the download is complete.
    QCOMPARE(MirrorFiles::tree(local.path()), QStringList{QStringLiteral("big.bin")});
}

QTEST_GUILESS_MAIN(MirrorSftpTest)
#include "tst_mirror_sftp.moc"
