// The known-hosts files without a server: OpenSSH's format as its own tools write it, the
// verdicts, and accepting a key into the program's own file.
#include "MirrorRun.h"
#include "SshServer.h"
#include "sftp/KnownHosts.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// A new key made by ssh-keygen, with the fingerprint ssh-keygen gives for it.
struct MadeKey
{
    SshHostKey key;
    QString fingerprint;
};

// Runs ssh-keygen twice, first to write a key pair, then to list the public half with its
// fingerprint. The key is read from the .pub file, so key and fingerprint come by separate ways
// and can be checked against each other. If either run fails, the result is empty and why holds
// the reason.
MadeKey makeKey(const QString &folder, const QString &type, QString *why)
{
    // Counts over all calls, so that keys made in one folder get different names; ssh-keygen asks
    // before it writes over an existing file.
    static int count = 0;
    const QString path = QDir(folder).filePath(QStringLiteral("key%1").arg(++count));
    QByteArray listed;
    if (!SshServer::runTool(QStringLiteral("ssh-keygen"),
                            {QStringLiteral("-q"), QStringLiteral("-t"), type, QStringLiteral("-N"),
                             QString(), QStringLiteral("-f"), path},
                            why) ||
        !SshServer::runTool(QStringLiteral("ssh-keygen"),
                            {QStringLiteral("-l"), QStringLiteral("-E"), QStringLiteral("sha256"),
                             QStringLiteral("-f"), path + QStringLiteral(".pub")},
                            why, &listed))
        return {};
    // "256 SHA256:… comment (ED25519)"
    return {
        SshHostKey::fromText(QString::fromLatin1(MirrorFiles::read(path + QStringLiteral(".pub")))),
        QString::fromLatin1(listed.split(' ').value(1))};
}
} // namespace

// The three keys are made once and shared by the tests, which only read them. A test that needs
// files makes its own temporary folder for them.
class TestKnownHosts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before the other slots, the _data ones included, so those can build their
    // rows from the finished keys.
    void initTestCase();
    void keys_data();
    void keys();
    void verdicts_data();
    void verdicts();
    void hashedByOpenSsh();
    void accept();

private:
    QTemporaryDir dir;
    MadeKey ed25519;
    MadeKey ecdsa;
    MadeKey otherEd25519;
};

void TestKnownHosts::initTestCase()
{
    QString why;
    ed25519 = makeKey(dir.path(), QStringLiteral("ed25519"), &why);
    ecdsa = makeKey(dir.path(), QStringLiteral("ecdsa"), &why);
    otherEd25519 = makeKey(dir.path(), QStringLiteral("ed25519"), &why);
    QVERIFY2(!ed25519.key.isNull() && !ecdsa.key.isNull() && !otherEd25519.key.isNull(),
             qPrintable(why));
}

void TestKnownHosts::keys_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addRow("with a comment") << ed25519.key.text() + QStringLiteral(" me@host") << true;
    QTest::addRow("bare") << ecdsa.key.text() << true;
    // The blob begins with the name of its own type, so an ed25519 blob behind ssh-rsa contradicts
    // itself.
    QTest::addRow("type that is not the blob's")
        << QStringLiteral("ssh-rsa ") + ed25519.key.text().section(QLatin1Char(' '), 1) << false;
    QTest::addRow("not base64") << QStringLiteral("ssh-ed25519 !!!!") << false;
    QTest::addRow("type alone") << QStringLiteral("ssh-ed25519") << false;
    QTest::addRow("blob of no type") << QStringLiteral("ssh-ed25519 AAAA") << false;
}

void TestKnownHosts::keys()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    const SshHostKey key = SshHostKey::fromText(text);
    QCOMPARE(!key.isNull(), valid);
    if (!valid)
        return;
    // The fingerprint is the one OpenSSH shows for the key.
    const MadeKey &made = key == ed25519.key ? ed25519 : ecdsa;
    // The row with a comment also depends on equality: if the comment counted, ecdsa would be
    // picked above and the fingerprints would differ.
    QCOMPARE(key.fingerprint(), made.fingerprint);
    QCOMPARE(SshHostKey::fromText(key.text()), key);
}

// Each row gives the text of both files, the host and port asked for, the key shown and the
// verdict. Key texts differ from run to run, so verdicts() puts them in place of the marks.
void TestKnownHosts::verdicts_data()
{
    QTest::addColumn<QString>("own");  // %ED%, %EC%, %OTHER%: the keys' texts
    QTest::addColumn<QString>("user"); // the user's known_hosts
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("shown"); // "ed" or "ec": the key the server shows
    QTest::addColumn<KnownHosts::Verdict>("verdict");

    using V = KnownHosts::Verdict;
    const QString none;
    // For an empty text verdicts() writes no file at all, so this row covers files that do not
    // exist.
    QTest::addRow("no files") << none << none << "h.example" << 22 << "ed" << V::Unknown;
    QTest::addRow("port 22 by bare name")
        << "h.example %ED%" << none << "h.example" << 22 << "ed" << V::Known;
    QTest::addRow("another port in brackets")
        << "[h.example]:2222 %ED%" << none << "h.example" << 2222 << "ed" << V::Known;
    QTest::addRow("the bare name is port 22 only")
        << "h.example %ED%" << none << "h.example" << 2222 << "ed" << V::Unknown;
    QTest::addRow("names are not case sensitive")
        << "H.Example %ED%" << none << "h.example" << 22 << "ed" << V::Known;
    QTest::addRow("in the user's file") << none << "h.example %ED%"
                                        << "h.example" << 22 << "ed" << V::Known;
    QTest::addRow("a list with wildcards") << "a.example,*.example.net,10.0.0.? %ED%" << none
                                           << "x.example.net" << 22 << "ed" << V::Known;
    QTest::addRow("? is one character")
        << "10.0.0.? %ED%" << none << "10.0.0.12" << 22 << "ed" << V::Unknown;
    // The name matches the first pattern, yet the negated one takes the whole line away from it,
    // as if the host had no entry.
    QTest::addRow("a negated name is left out") << "*.example.net,!bad.example.net %ED%" << none
                                                << "bad.example.net" << 22 << "ed" << V::Unknown;
    QTest::addRow("another key of the same type")
        << "h.example %OTHER%" << none << "h.example" << 22 << "ed" << V::Changed;
    // A host that is already on record must not pass for a new one, so a missing type counts as
    // Changed and not as Unknown.
    QTest::addRow("a key of another type only")
        << "h.example %EC%" << none << "h.example" << 22 << "ed" << V::Changed;
    QTest::addRow("one of several keys")
        << "h.example %EC%\nh.example %ED%" << none << "h.example" << 22 << "ed" << V::Known;
    // A match in either file outweighs a differing key in the other, so an old entry of the user's
    // does not undo an accepted key.
    QTest::addRow("changed in the user's file, known in the own one")
        << "h.example %ED%"
        << "h.example %OTHER%"
        << "h.example" << 22 << "ed" << V::Known;
    QTest::addRow("another host's key")
        << "g.example %ED%" << none << "h.example" << 22 << "ed" << V::Unknown;
    // A revocation in one file counts against an entry in the other and goes before Known.
    QTest::addRow("revoked") << "@revoked * %ED%"
                             << "h.example %ED%"
                             << "h.example" << 22 << "ed" << V::Revoked;
    QTest::addRow("another key revoked")
        << "@revoked * %OTHER%\nh.example %ED%" << none << "h.example" << 22 << "ed" << V::Known;
    // The key on such a line signs host certificates and is not a host's own key, so it gives
    // neither a match nor a difference.
    QTest::addRow("a certificate authority vouches for no key")
        << "@cert-authority * %ED%" << none << "h.example" << 22 << "ed" << V::Unknown;
    // Only the last line is a usable entry. Reading has to pass over the name without a key and
    // the key that is not base64, not stop there.
    QTest::addRow("comments, blank and broken lines")
        << "# h.example %OTHER%\n\n   \nh.example\nh.example ssh-ed25519 !!\nh.example %ED% c"
        << none << "h.example" << 22 << "ed" << V::Known;
    QTest::addRow("lines ending in CRLF") << "h.example %EC%\r\n"
                                          << none << "h.example" << 22 << "ec" << V::Known;
}

void TestKnownHosts::verdicts()
{
    QFETCH(QString, own);
    QFETCH(QString, user);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, shown);
    QFETCH(KnownHosts::Verdict, verdict);

    const auto fill = [&](QString text) {
        text.replace(QStringLiteral("%ED%"), ed25519.key.text());
        text.replace(QStringLiteral("%EC%"), ecdsa.key.text());
        text.replace(QStringLiteral("%OTHER%"), otherEd25519.key.text());
        return text.toUtf8();
    };
    QTemporaryDir files;
    const QString ownFile = files.filePath(QStringLiteral("own"));
    const QString userFile = files.filePath(QStringLiteral("user"));
    if (!own.isEmpty())
        QVERIFY(MirrorFiles::write(ownFile, fill(own)));
    if (!user.isEmpty())
        QVERIFY(MirrorFiles::write(userFile, fill(user)));
    const KnownHosts hosts(ownFile, userFile);
    const SshHostKey key = shown == QLatin1String("ed") ? ed25519.key : ecdsa.key;
    QList<SshHostKey> onRecord;
    QCOMPARE(hosts.check(host, quint16(port), key, &onRecord), verdict);
    // The caller gets the recorded keys. The key shown cannot be among them, or the verdict would
    // have been Known.
    if (verdict == KnownHosts::Verdict::Changed)
        QVERIFY(!onRecord.isEmpty() && !onRecord.contains(key));
}

// Lets ssh-keygen hash the host names and checks that look-ups still work. A hashed name cannot be
// read back, so the host asked for has to be hashed with each line's salt and compared.
void TestKnownHosts::hashedByOpenSsh()
{
    QTemporaryDir files;
    const QString userFile = files.filePath(QStringLiteral("known_hosts"));
    QVERIFY(MirrorFiles::write(userFile, "h.example " + ed25519.key.text().toUtf8() +
                                             "\n[h.example]:2222 " + ecdsa.key.text().toUtf8() +
                                             "\n"));
    QString why;
    QVERIFY2(SshServer::runTool(QStringLiteral("ssh-keygen"),
                                {QStringLiteral("-H"), QStringLiteral("-f"), userFile}, &why),
             qPrintable(why));
    // Makes sure the hashing took place; otherwise the checks below would pass on plain names.
    QVERIFY(!MirrorFiles::read(userFile).contains("h.example"));
    const KnownHosts hosts(files.filePath(QStringLiteral("own")), userFile);
    QCOMPARE(hosts.check(QStringLiteral("h.example"), 22, ed25519.key), KnownHosts::Verdict::Known);
    QCOMPARE(hosts.check(QStringLiteral("h.example"), 2222, ecdsa.key), KnownHosts::Verdict::Known);
    // The ed25519 key is recorded for port 22 only; port 2222 has just the ecdsa one.
    QCOMPARE(hosts.check(QStringLiteral("h.example"), 2222, ed25519.key),
             KnownHosts::Verdict::Changed);
    QCOMPARE(hosts.check(QStringLiteral("g.example"), 22, ed25519.key),
             KnownHosts::Verdict::Unknown);
    // Only types recorded for this very port are listed, hence no ssh-ed25519. ssh-keygen makes
    // ecdsa keys of 256 bits by default.
    QCOMPARE(hosts.keyTypes(QStringLiteral("h.example"), 2222),
             QStringList{QStringLiteral("ecdsa-sha2-nistp256")});
}

// Accepts two keys and follows them through the look-up, the raw text and ssh-keygen's own search.
// The user's file holds another key for the same host and must come through unchanged.
void TestKnownHosts::accept()
{
    QTemporaryDir files;
    // Two levels of folders are missing here, so accept() has to make them first.
    const QString ownFile = files.filePath(QStringLiteral("not yet/made/known_hosts"));
    const QString userFile = files.filePath(QStringLiteral("user"));
    const QByteArray userText = "h.example " + otherEd25519.key.text().toUtf8();
    QVERIFY(MirrorFiles::write(userFile, userText));
    const KnownHosts hosts(ownFile, userFile);

    QString why;
    // Whole seconds, as the file keeps them.
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1000);
    QVERIFY2(hosts.accept(QStringLiteral("h.example"), 2222, ed25519.key, &why), qPrintable(why));
    QCOMPARE(hosts.check(QStringLiteral("h.example"), 2222, ed25519.key),
             KnownHosts::Verdict::Known);
    // A second key for another host goes after the first, which stays.
    QVERIFY2(hosts.accept(QStringLiteral("g.example"), 22, ecdsa.key, &why), qPrintable(why));
    const QDateTime after = QDateTime::currentDateTimeUtc();
    const QList<QByteArray> lines = MirrorFiles::read(ownFile).split('\n');
    // Two entries, each ended by a newline, split into three parts, the last one empty.
    QCOMPARE(lines.size(), 3);
    QVERIFY(
        lines.at(0).startsWith("[h.example]:2222 " + ed25519.key.text().toUtf8() + " accepted "));
    QVERIFY(lines.at(1).startsWith("g.example " + ecdsa.key.text().toUtf8() + " accepted "));
    QVERIFY(lines.at(2).isEmpty());
    KnownHosts::Trust trust;
    QCOMPARE(hosts.check(QStringLiteral("h.example"), 2222, ed25519.key, nullptr, &trust),
             KnownHosts::Verdict::Known);
    QCOMPARE(trust.file, ownFile);
    QVERIFY(trust.ownFile);
    // A time in whole seconds can lie up to 999 ms before the moment of accepting: 12:00:05.900 is
    // kept as 12:00:05. That is why the lower limit was set a second early.
    QVERIFY2(trust.accepted >= before && trust.accepted <= after,
             qPrintable(trust.accepted.toString(Qt::ISODate)));
    // The user's own file says nothing of when a key was trusted.
    QCOMPARE(hosts.check(QStringLiteral("h.example"), 22, otherEd25519.key, nullptr, &trust),
             KnownHosts::Verdict::Known);
    // trust still holds the answer to the earlier check, so these lines also show that check()
    // sets file, flag and time anew.
    QCOMPARE(trust.file, userFile);
    QVERIFY(!trust.ownFile);
    QVERIFY(!trust.accepted.isValid());
    QCOMPARE(MirrorFiles::read(userFile), userText);
    QVERIFY(!QFile::exists(ownFile + QStringLiteral(".lock")));

    // OpenSSH's tools read what the program wrote.
    QByteArray found;
    QVERIFY2(SshServer::runTool(QStringLiteral("ssh-keygen"),
                                {QStringLiteral("-F"), QStringLiteral("[h.example]:2222"),
                                 QStringLiteral("-f"), ownFile},
                                &why, &found),
             qPrintable(why));
    QVERIFY(found.contains(ed25519.key.text().toUtf8()));

    // A file that cannot be written is a reason, not a lost key.
    const KnownHosts blocked(files.filePath(QStringLiteral("user/known_hosts")));
    // The path runs through user, which was written above as an ordinary file, so no folder can be
    // made there.
    QVERIFY(!blocked.accept(QStringLiteral("h.example"), 22, ed25519.key, &why));
    QVERIFY2(why.startsWith(QStringLiteral("Cannot record the host key")), qPrintable(why));
}

// No windows are needed, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestKnownHosts)
#include "tst_knownhosts.moc"
