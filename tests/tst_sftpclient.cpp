// The SFTP client against Debian's OpenSSH server on loopback: host keys, every login, listings
// from the attributes, reads from an offset, a server that dies and a stop; and the session's
// downloads, which the mirror reads through it.
#include "MirrorRun.h"
#include "SshServer.h"
#include "ftp/WireText.h"
#include "sftp/SftpClient.h"
#include "sftp/SftpSession.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <unistd.h>

namespace {
// Lines for a known_hosts file; %HOST% is the server's name there, %KEY% its key and %OTHER%
// another key of the same type.
using Lines = QStringList;

// The seed is fixed, so every run and every call gives the same sequence, and a shorter array is
// the beginning of a longer one. The array starts uninitialised because the loop overwrites every
// byte. Content without a regular pattern lets a lost, repeated or swapped chunk show up in a
// comparison.
QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(7);
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

// Reads the open file to its end; false with the client's error when a read fails.
bool readToEnd(SftpClient *client, QByteArray *all)
{
    // readChunk() has three outcomes: false is a failure, true with bytes is progress, and true
    // with an empty chunk is the end of the file. Bytes are appended to what the caller passes in,
    // so it has to be empty if it is to hold the file alone.
    QByteArray chunk;
    for (;;) {
        if (!client->readChunk(&chunk))
            return false;
        if (chunk.isEmpty())
            return true;
        *all += chunk;
    }
}

// A listing as sorted lines of name, kind, size and time, to compare two listings whole.
QStringList listingLines(const QList<SftpEntry> &entries)
{
    QStringList lines;
    // All four values go into one arg() call, which fills the places in a single pass. With
    // chained calls a file name containing %2 would have been filled in as well.
    for (const SftpEntry &entry : entries)
        lines << QStringLiteral("%1 %2 %3 %4")
                     .arg(entry.name, QString::number(int(entry.kind)), QString::number(entry.size),
                          entry.modified.toString(Qt::ISODate));
    // A server may list a folder in any order, so two listings can be compared only once sorted.
    lines.sort();
    return lines;
}

// One known_hosts line that makes the server trusted. The name is built from host and port
// together, since each test server has a port to be told apart by, and the newline lets further
// lines follow.
QString knownHostsLine(const SshServer &on, const SshHostKey &key)
{
    return KnownHosts::hostName(on.host(), on.port()) + QLatin1Char(' ') + key.text() +
           QLatin1Char('\n');
}

// A server of one test's own, which the test may stop or freeze, serving big.bin of random
// bytes, and a client that trusts it and logs in with a key.
struct OwnServer
{
    // Members are destroyed in reverse order, and this order relies on it: the client goes first,
    // then the known hosts it was given a bare pointer to, then the server, and the served folder
    // last.
    QTemporaryDir dir;
    QByteArray content;
    std::unique_ptr<SshServer> server;
    std::unique_ptr<KnownHosts> hosts;
    QString keyFile;
    SftpClient client;

    // Must succeed before connect(), configure() or bigFile() is of use, because it creates the
    // server, the key and the known hosts they read. It writes big.bin, starts the server,
    // authorises a key, records the host key and sets up the client, without connecting it. On
    // failure it returns false with the reason in why.
    bool start(qsizetype bytes, int timeoutMs, QString *why, int maxSessions = 10)
    {
        content = randomBytes(bytes);
        if (!MirrorFiles::write(dir.filePath(QStringLiteral("big.bin")), content)) {
            *why = QStringLiteral("Cannot write big.bin");
            return false;
        }
        SshServerOptions options{dir.path()};
        options.maxSessions = maxSessions;
        server = std::make_unique<SshServer>(options);
        // The path stays empty both when the server does not start and when no key could be added,
        // so the one check on keyFile below covers both failures.
        keyFile = server->start() ? server->addClientKey() : QString();
        const QString known = dir.filePath(QStringLiteral("known_hosts"));
        if (keyFile.isEmpty() ||
            !MirrorFiles::write(known, knownHostsLine(*server, server->hostKey()).toUtf8())) {
            *why = server->errorString();
            return false;
        }
        hosts = std::make_unique<KnownHosts>(known);
        configure(&client, timeoutMs);
        return true;
    }
    // Another client of the same settings.
    void configure(SftpClient *other, int timeoutMs) const
    {
        // Other clients get a pointer to the known hosts and do not own them, so a client set up
        // here must not outlive this struct.
        other->setTimeout(timeoutMs);
        other->setKnownHosts(hosts.get());
        other->setAgentSocket(QString());
        other->setKeyFile(keyFile);
    }
    bool connect() { return connect(&client); }
    bool connect(SftpClient *other)
    {
        return other->connectAndLogin(server->host(), server->port(), server->user(), QString());
    }
    QString bigFile() const
    {
        // The temporary folder may be reached through a symbolic link, so the path is resolved to
        // its real one before it is sent to the server.
        return QDir(dir.path()).canonicalPath() + QStringLiteral("/big.bin");
    }
};
} // namespace

// One server, started in initTestCase(), serves most of the tests, which only read from it. A test
// that stops or freezes its server, or needs other server settings, starts one of its own, so that
// the shared one stays usable for the tests after it.
class TestSftpClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void hostKeys_data();
    void hostKeys();
    void logins_data();
    void logins();
    void listing();
    void unlistableFolders_data();
    void unlistableFolders();
    void listingAhead_data();
    void listingAhead();
    void findPresent_data();
    void findPresent();
    void readFromOffset_data();
    void readFromOffset();
    void sessionDownloads_data();
    void sessionDownloads();
    void serverKilledMidRead();
    void silentServerTimesOut_data();
    void silentServerTimesOut();
    void cancel_data();
    void cancel();

private:
    // A client that trusts the shared server and logs in with its key.
    std::unique_ptr<SftpClient> connectedClient();

    // Declared ahead of the server, so the server is gone before the folder it serves is removed.
    QTemporaryDir served;
    QTemporaryDir files; // known-hosts files and other keys
    QByteArray data;     // the contents of data/random.bin
    std::unique_ptr<SshServer> server;
    QString serverKeyFile;
    // A valid key of the same type as the server's that the server does not hold. It plays the
    // part of a host key that has changed.
    SshHostKey otherKey;
    // Handed to clients as a bare pointer, so it has to outlive them; the clients are local to the
    // tests. It knows the shared server alone, and hostKeys() uses separate files so that its
    // cases leave this one as it is.
    std::unique_ptr<KnownHosts> trusted;
};

void TestSftpClient::initTestCase()
{
    // A skip in initTestCase() skips all the tests of the class, not just this function.
    if (::geteuid() != 0)
        QSKIP("The SSH server's user exists only in a namespace of its own, which needs root");
    QString why;
    QVERIFY2(SshServer::writeSampleTree(served.path(), &why), qPrintable(why));
    // 3 x 1048576 + 123 = 3145851 bytes, no multiple of a usual block size, so the last read is a
    // short one. readFromOffset_data() spells out the same size and has to change with it.
    data = randomBytes(3 * 1024 * 1024 + 123);
    // listing() expects an exact set of names at the top of this tree, so whatever is added there
    // has to be added to its list too.
    QVERIFY(QDir(served.path()).mkpath(QStringLiteral("data")));
    QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("data/random.bin")), data));
    server = std::make_unique<SshServer>(SshServerOptions{served.path()});
    QVERIFY2(server->start(), qPrintable(server->errorString()));
    serverKeyFile = server->addClientKey();
    QVERIFY2(!serverKeyFile.isEmpty(), qPrintable(server->errorString()));
    const QString otherFile = files.filePath(QStringLiteral("other"));
    // Passing -N gives ssh-keygen the passphrase as an argument; without it the tool would stop
    // and ask for one at the terminal.
    QVERIFY2(
        SshServer::runTool(QStringLiteral("ssh-keygen"),
                           {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                            QStringLiteral("-N"), QString(), QStringLiteral("-f"), otherFile},
                           &why),
        qPrintable(why));
    // ssh-keygen writes the private key to the name given and the public half, which is what a
    // known_hosts line needs, beside it with .pub added.
    otherKey = SshHostKey::fromText(
        QString::fromLatin1(MirrorFiles::read(otherFile + QStringLiteral(".pub"))));
    // Two keys that failed to parse would make the cases of a changed key pass or fail for the
    // wrong reason, so both are checked before any test uses them.
    QVERIFY(!otherKey.isNull() && !server->hostKey().isNull());
    const QString trustedFile = files.filePath(QStringLiteral("trusted_hosts"));
    QVERIFY(MirrorFiles::write(trustedFile, knownHostsLine(*server, server->hostKey()).toUtf8()));
    trusted = std::make_unique<KnownHosts>(trustedFile);
}

// Gives back the client even when the login failed, after printing the reason, so callers check
// isConnected() or let their first request fail. QVERIFY cannot be used here, because on failure
// it returns without a value.
std::unique_ptr<SftpClient> TestSftpClient::connectedClient()
{
    auto client = std::make_unique<SftpClient>();
    client->setTimeout(10000);
    client->setKnownHosts(trusted.get());
    client->setAgentSocket(QString());
    client->setKeyFile(serverKeyFile);
    if (!client->connectAndLogin(server->host(), server->port(), server->user(), QString()))
        qWarning("%s", qPrintable(client->lastError()));
    return client;
}

void TestSftpClient::hostKeys_data()
{
    QTest::addColumn<Lines>("own");
    QTest::addColumn<Lines>("user");
    QTest::addColumn<bool>("hashUser");
    QTest::addColumn<QString>("accept"); // "key" for the server's fingerprint, else as it is
    QTest::addColumn<bool>("ok");
    QTest::addColumn<KnownHosts::Verdict>("verdict");
    QTest::addColumn<QStringList>("named"); // in the error: "key", "other" or text

    using V = KnownHosts::Verdict;
    const QStringList none;
    const Lines key{QStringLiteral("%HOST% %KEY%")};
    const Lines other{QStringLiteral("%HOST% %OTHER%")};
    QTest::addRow("unknown, refused with its fingerprint")
        << none << none << false << QString() << false << V::Unknown
        << QStringList{QStringLiteral("key")};
    QTest::addRow("trusted in the program's own file")
        << key << none << false << QString() << true << V::Known << none;
    QTest::addRow("trusted in the user's known_hosts")
        << none << key << false << QString() << true << V::Known << none;
    QTest::addRow("trusted in the user's hashed known_hosts")
        << none << key << true << QString() << true << V::Known << none;
    // The comment line and the other host's key must be passed over; the latter must not be
    // mistaken for a changed key. In the last line the second pattern fits the server, with ? for
    // one character of the address and * for any port, while the negated !10.* does not apply to
    // it.
    QTest::addRow("trusted among patterns and other hosts")
        << Lines{QStringLiteral("# mine"), QStringLiteral("other.invalid %OTHER%"),
                 QStringLiteral("nothere,[127.0.0.?]:*,!10.* %KEY%")}
        << none << false << QString() << true << V::Known << none;
    QTest::addRow("changed, refused naming both keys")
        << other << none << false << QString() << false << V::Changed
        << QStringList{QStringLiteral("key"), QStringLiteral("other"), QStringLiteral("CHANGED")};
    // The name is hashed here as well, so the mismatch has to be found in an entry that does not
    // show which host it is for.
    QTest::addRow("changed in the user's file, refused")
        << none << other << true << QString() << false << V::Changed
        << QStringList{QStringLiteral("key"), QStringLiteral("other")};
    // Giving a fingerprint vouches for a key not seen before. It does not override a different key
    // already on record, so this stays refused.
    QTest::addRow("changed, refused even with its fingerprint given")
        << other << none << false << QStringLiteral("key") << false << V::Changed
        << QStringList{QStringLiteral("key"), QStringLiteral("other")};
    // The user's file trusts this very key, yet the revocation in the other file wins over it.
    QTest::addRow("revoked, refused")
        << Lines{QStringLiteral("@revoked * %KEY%")} << key << false << QString() << false
        << V::Revoked << QStringList{QStringLiteral("revoked")};
    QTest::addRow("unknown, trusted by its fingerprint")
        << none << none << false << QStringLiteral("key") << true << V::Known << none;
    // The error names the key the server really showed beside the one expected, so the two can be
    // compared.
    QTest::addRow("unknown, another fingerprint given")
        << none << none << false << QStringLiteral("SHA256:abc") << false << V::Unknown
        << QStringList{QStringLiteral("key"), QStringLiteral("SHA256:abc")};
}

void TestSftpClient::hostKeys()
{
    QFETCH(Lines, own);
    QFETCH(Lines, user);
    QFETCH(bool, hashUser);
    QFETCH(QString, accept);
    QFETCH(bool, ok);
    QFETCH(KnownHosts::Verdict, verdict);
    QFETCH(QStringList, named);

    const SshHostKey key = server->hostKey();
    // Turns a row's lines into file content by putting this run's server name and keys in place of
    // the markers. An empty list gives a file with just a newline.
    const auto fill = [&](const Lines &lines) {
        QString text = lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
        text.replace(QStringLiteral("%HOST%"),
                     KnownHosts::hostName(server->host(), server->port()));
        text.replace(QStringLiteral("%KEY%"), key.text());
        text.replace(QStringLiteral("%OTHER%"), otherKey.text());
        return text.toUtf8();
    };
    QTemporaryDir dir;
    const QString ownFile = dir.filePath(QStringLiteral("settings/known_hosts"));
    const QString userFile = dir.filePath(QStringLiteral("user_known_hosts"));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("settings")));
    // Written just for rows that have lines for it. In the others the file does not exist, which
    // lets the end of the test see whether the client created it.
    if (!own.isEmpty())
        QVERIFY(MirrorFiles::write(ownFile, fill(own)));
    QVERIFY(MirrorFiles::write(userFile, fill(user)));
    QString why;
    // ssh-keygen -H rewrites the file in place with the host names hashed.
    if (hashUser)
        QVERIFY2(SshServer::runTool(QStringLiteral("ssh-keygen"),
                                    {QStringLiteral("-H"), QStringLiteral("-f"), userFile}, &why),
                 qPrintable(why));
    // Taken after the hashing, so that the comparison at the end sees changes made by the client
    // and not those made by ssh-keygen.
    const QByteArray userBefore = MirrorFiles::read(userFile);
    // Makes sure the address is no longer readable in the file; otherwise the hashed rows would be
    // testing plain entries again.
    if (hashUser)
        QVERIFY(!userBefore.contains("127.0.0.1"));

    KnownHosts hosts(ownFile, userFile);
    SftpClient client;
    client.setTimeout(10000);
    client.setKnownHosts(&hosts);
    client.setAgentSocket(QString());
    client.setKeyFile(serverKeyFile);
    // The word key stands for the server's true fingerprint, known only at run time. Any other
    // text, the empty one included, is passed on as it is.
    client.setAcceptedHostKey(accept == QLatin1String("key") ? key.fingerprint() : accept);
    QStringList lines;
    connect(&client, &SftpClient::logMessage, this, [&](const QString &line) { lines << line; });

    QCOMPARE(client.connectAndLogin(server->host(), server->port(), server->user(), QString()), ok);
    QCOMPARE(client.hostKeyVerdict(), verdict);
    // The key offered is kept on a refusal too, so that a caller can show it and ask.
    QCOMPARE(client.hostKey(), key);
    QCOMPARE(client.isConnected(), ok);
    for (const QString &name : named) {
        const QString expected = name == QLatin1String("key")     ? key.fingerprint()
                                 : name == QLatin1String("other") ? otherKey.fingerprint()
                                                                  : name;
        QVERIFY2(client.lastError().contains(expected), qPrintable(client.lastError()));
    }
    if (!ok) {
        // Nothing of the user's reaches a server that is not the one trusted.
        for (const QString &line : lines)
            QVERIFY2(!line.startsWith(QStringLiteral("Logging in")), qPrintable(line));
    }
    // Holds for each row, whatever the verdict: the user's own known_hosts is read and never
    // written. A newly accepted key has to be recorded in the program's file instead.
    QCOMPARE(MirrorFiles::read(userFile), userBefore);
    // A key accepted by its fingerprint is trusted from then on.
    if (!accept.isEmpty() && ok)
        QCOMPARE(hosts.check(server->host(), server->port(), key), KnownHosts::Verdict::Known);
    else if (own.isEmpty())
        QVERIFY(!QFile::exists(ownFile));
}

void TestSftpClient::logins_data()
{
    QTest::addColumn<bool>("keyboardOnly"); // the server asks only keyboard-interactive
    // "authorised", "passphrase", "stranger", "missing", or a type such as "ecdsa" authorised
    QTest::addColumn<QString>("keyFile");
    QTest::addColumn<QString>("passphrase");
    QTest::addColumn<QString>("agentKey"); // "authorised", "stranger" or none
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("failure"); // empty when the login succeeds

    const QString none;
    const QString secret = SshServer::password();
    const QString wrong = QStringLiteral("wrong-Pa55word");
    QTest::addRow("key file") << false << "authorised" << none << none << none << none;
    QTest::addRow("ECDSA key file") << false << "ecdsa" << none << none << none << none;
    // The key is authorised on the server like the others; the row expects the login to fail all
    // the same, with an error that names the key type as the reason.
    QTest::addRow("RSA key file, which recent servers refuse")
        << false << "rsa" << none << none << none << "an RSA key";
    QTest::addRow("key file with its passphrase") << false << "passphrase"
                                                  << "open sesame" << none << none << none;
    QTest::addRow("key file, wrong passphrase")
        << false << "passphrase" << wrong << none << none << "wrong passphrase";
    QTest::addRow("key file, no passphrase given")
        << false << "passphrase" << none << none << none << "needs a passphrase";
    QTest::addRow("key file the server does not know")
        << false << "stranger" << none << none << none << "Login refused";
    QTest::addRow("key file missing")
        << false << "missing" << none << none << none << "cannot be read";
    // A refused key must not end the login while there is still a password to try.
    QTest::addRow("key file refused, password taken")
        << false << "stranger" << none << none << secret << none;
    QTest::addRow("agent") << false << none << none << "authorised" << none << none;
    QTest::addRow("agent without the key")
        << false << none << none << "stranger" << none << "Login refused";
    QTest::addRow("password") << false << none << none << none << secret << none;
    QTest::addRow("wrong password") << false << none << none << none << wrong << "Login refused";
    QTest::addRow("keyboard-interactive") << true << none << none << none << secret << none;
    QTest::addRow("keyboard-interactive, wrong password")
        << true << none << none << none << wrong << "Login refused";
    // Nothing could be sent to the server at all, so the error has to differ from the one for a
    // password it turned down.
    QTest::addRow("keyboard-interactive, nothing to answer with")
        << true << none << none << none << none << "Login impossible";
}

// Runs one login with the credentials of the row and checks its outcome, its error and its log. A
// fresh known_hosts with the right host key is made each time, so a failure can come from the
// login alone.
void TestSftpClient::logins()
{
    QFETCH(bool, keyboardOnly);
    QFETCH(QString, keyFile);
    QFETCH(QString, passphrase);
    QFETCH(QString, agentKey);
    QFETCH(QString, password);
    QFETCH(QString, failure);

    SshServerOptions options{served.path()};
    options.password = !keyboardOnly;
    options.keyboardInteractive = keyboardOnly;
    // Built for every row but started just for the keyboard-interactive ones; the other rows use
    // the shared server. The pointer on selects between them, and everything below goes through
    // it.
    SshServer ownServer(options);
    SshServer *on = server.get();
    if (keyboardOnly) {
        QVERIFY2(ownServer.start(), qPrintable(ownServer.errorString()));
        on = &ownServer;
    }
    // Makes the key a row names and returns the path of its file, empty when the server could not
    // make it. "missing" gives a path where no file exists, "stranger" a key the server is not
    // told to accept, and any word not listed, such as ecdsa, is taken as the type of an accepted
    // key.
    const auto makeKey = [&](const QString &kind) {
        if (kind == QLatin1String("authorised"))
            return serverKeyFile;
        if (kind == QLatin1String("missing"))
            return files.filePath(QStringLiteral("no such key"));
        if (kind == QLatin1String("passphrase"))
            return on->addClientKey(QStringLiteral("open sesame"));
        if (kind == QLatin1String("stranger"))
            return on->addClientKey(QString(), false);
        return on->addClientKey(QString(), true, kind);
    };
    QTemporaryDir dir;
    QVERIFY(MirrorFiles::write(dir.filePath(QStringLiteral("known")),
                               knownHostsLine(*on, on->hostKey()).toUtf8()));
    KnownHosts hosts(dir.filePath(QStringLiteral("known")));
    SftpClient client;
    client.setTimeout(10000);
    client.setKnownHosts(&hosts);
    client.setAgentSocket(QString());
    if (!keyFile.isEmpty()) {
        const QString path = makeKey(keyFile);
        QVERIFY2(!path.isEmpty(), qPrintable(on->errorString()));
        client.setKeyFile(path, passphrase);
    }
    SshAgent agent;
    if (!agentKey.isEmpty()) {
        QVERIFY2(agent.start(), qPrintable(agent.errorString()));
        // The path goes to the agent and not to the client, which learns the socket alone. A login
        // that succeeds in the agent row therefore went through the agent.
        const QString path = makeKey(agentKey);
        QVERIFY2(agent.add(path), qPrintable(agent.errorString()));
        client.setAgentSocket(agent.socketPath());
    }
    QStringList lines;
    connect(&client, &SftpClient::logMessage, this, [&](const QString &line) { lines << line; });

    const bool ok = client.connectAndLogin(on->host(), on->port(), on->user(), password);
    // A row without a failure text expects success. The server's own output is added to the
    // message, since the client often learns no more than that it was refused.
    QVERIFY2(ok == failure.isEmpty(),
             qPrintable(client.lastError() + QLatin1Char('\n') + on->output()));
    // Every text contains the empty one, so for rows that succeed this passes and the check
    // matters just for the failures.
    QVERIFY2(client.lastError().contains(failure), qPrintable(client.lastError()));
    if (ok) {
        // Asking for the folder shows that the session works after the login, and that it starts
        // in the served tree.
        QString home;
        QVERIFY2(client.workingDirectory(&home), qPrintable(client.lastError()));
        QCOMPARE(home, QDir(served.path()).canonicalPath());
    }
    // Neither the password nor the passphrase is written anywhere.
    lines << client.lastError();
    for (const QString &line : std::as_const(lines)) {
        QVERIFY2(password.isEmpty() || !line.contains(password), qPrintable(line));
        QVERIFY2(passphrase.isEmpty() || !line.contains(passphrase), qPrintable(line));
    }
}

void TestSftpClient::listing()
{
    auto client = connectedClient();
    QVERIFY(client->isConnected());
    QVERIFY(client->isDataProtected());
    QString home;
    QVERIFY2(client->workingDirectory(&home), qPrintable(client->lastError()));
    QList<SftpEntry> entries;
    QVERIFY2(client->list(home, &entries), qPrintable(client->lastError()));

    using K = SftpEntry::Kind;
    struct Expected
    {
        QString name;
        K kind;
        qint64 size; // -1: not compared
    };
    // The byte e9 followed by a dot is not valid UTF-8. WireText gives a string for it that leads
    // back to the same byte, which the read further down depends on.
    const QString latin1 = WireText::fromBytes("caf\xe9.txt");
    const QList<Expected> expected{
        {QStringLiteral("plain.txt"), K::File, 6},
        {QStringLiteral("with space & ünï.txt"), K::File, 1},
        {latin1, K::File, 5},
        {QStringLiteral("-dash"), K::File, 4},
        {QStringLiteral("sub"), K::Folder, -1},
        {QStringLiteral("data"), K::Folder, -1},
        {QStringLiteral("locked"), K::Folder, -1},
        {QStringLiteral("link"), K::Link, -1},
        {QStringLiteral("pipe"), K::Other, -1},
    };
    // With the counts equal and every expected name found, nothing else can be in the listing, so
    // entries for the folder itself or its parent would fail here.
    QCOMPARE(entries.size(), expected.size());
    for (const Expected &want : expected) {
        const auto found = std::find_if(entries.cbegin(), entries.cend(),
                                        [&](const SftpEntry &e) { return e.name == want.name; });
        QVERIFY2(found != entries.cend(), qPrintable(want.name));
        QCOMPARE(found->kind, want.kind);
        // Sizes are compared for plain files alone; what a folder, link or pipe reports depends on
        // the file system.
        if (want.size >= 0)
            QCOMPARE(found->size, want.size);
        QVERIFY(found->modified.isValid());
        QCOMPARE(found->modified.timeSpec(), Qt::UTC);
    }
    const auto plain = std::find_if(entries.cbegin(), entries.cend(), [](const SftpEntry &e) {
        return e.name == QLatin1String("plain.txt");
    });
    // The sample tree gives this file a fixed time. Matching it to the second in UTC shows that no
    // local offset has crept in.
    QCOMPARE(plain->modified, QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC));

    // A name that is no UTF-8 opens by the bytes it was listed with.
    QVERIFY2(client->openRead(home + QLatin1Char('/') + latin1, 0),
             qPrintable(client->lastError()));
    QByteArray content;
    QVERIFY2(readToEnd(client.get(), &content), qPrintable(client->lastError()));
    QCOMPARE(content, QByteArray("latin"));

    // The same list is passed again and must end up with one entry, so list() replaces what was in
    // it. The file read above was never closed, and listing has to work regardless.
    QVERIFY2(client->list(home + QStringLiteral("/sub"), &entries),
             qPrintable(client->lastError()));
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().name, QStringLiteral("inner.bin"));
    QCOMPARE(entries.first().size, 1000);
}

void TestSftpClient::unlistableFolders_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("reason");
    QTest::addRow("unreadable") << "locked"
                                << "permission denied";
    QTest::addRow("missing") << "gone"
                             << "no such file";
    // The reason is left open here, because the wording for a folder that is a file is not fixed;
    // the beginning of the error is still checked.
    QTest::addRow("a file") << "plain.txt"
                            << "";
}

void TestSftpClient::unlistableFolders()
{
    QFETCH(QString, folder);
    QFETCH(QString, reason);
    auto client = connectedClient();
    // Starts with one entry in it, so that finding it empty shows a failed listing clears the old
    // content and does not leave it to be mistaken for the folder's.
    QList<SftpEntry> entries{SftpEntry()};
    const QString path = QDir(served.path()).canonicalPath() + QLatin1Char('/') + folder;
    QVERIFY(!client->list(path, &entries));
    QVERIFY(entries.isEmpty());
    QVERIFY2(client->lastError().startsWith(QStringLiteral("Cannot list ") + path),
             qPrintable(client->lastError()));
    QVERIFY2(client->lastError().contains(reason), qPrintable(client->lastError()));
    // The session goes on.
    QVERIFY2(client->list(QDir(served.path()).canonicalPath(), &entries),
             qPrintable(client->lastError()));
}

void TestSftpClient::listingAhead_data()
{
    QTest::addColumn<int>("maxSessions"); // the channels the server lets a connection open
    QTest::addRow("several channels") << 10;
    QTest::addRow("one channel beside the client's own") << 2;
    // With a single session the client has no second channel to read ahead on and must still give
    // complete listings.
    QTest::addRow("no channel beside the client's own") << 1;
}

// Folders read ahead give the very listings a plain client reads, a folder that cannot be read
// fails as it does without reading ahead, and a download between listings is untouched by the
// folders read meanwhile, however many channels the server allows.
void TestSftpClient::listingAhead()
{
    QFETCH(int, maxSessions);
    OwnServer own;
    const QDir tree(own.dir.filePath(QStringLiteral("tree")));
    // More names than one answer of the server's holds, folders at three levels, an empty one.
    for (const QString &folder :
         {QStringLiteral("a/x/deep"), QStringLiteral("a/y"), QStringLiteral("b"),
          QStringLiteral("c"), QStringLiteral("locked")})
        QVERIFY(tree.mkpath(folder));
    // File i is i bytes long, 0 to 149, so each has a size of its own and an entry given another's
    // attributes would show in the comparison.
    for (int i = 0; i < 150; ++i)
        QVERIFY(MirrorFiles::write(tree.filePath(QStringLiteral("b/f%1.bin").arg(i)),
                                   QByteArray(i, 'b')));
    QVERIFY(MirrorFiles::write(tree.filePath(QStringLiteral("a/x/deep/one.txt")), "1"));
    QVERIFY(MirrorFiles::write(tree.filePath(QStringLiteral("locked/secret.txt")), "no"));
    QString why;
    // big.bin is written beside the tree and not inside it, so it can be downloaded without
    // appearing in the listings compared below.
    QVERIFY2(own.start(4 * 1024 * 1024, 10000, &why, maxSessions), qPrintable(why));
    QVERIFY(QFile::setPermissions(tree.filePath(QStringLiteral("locked")), {}));
    SftpClient plain;
    // This second client, without reading ahead, is the yardstick: each folder is listed by both,
    // and the results have to agree.
    own.configure(&plain, 10000);
    QVERIFY2(own.connect(&plain), qPrintable(plain.lastError()));
    own.client.setListingAhead(true);
    QVERIFY2(own.connect(), qPrintable(own.client.lastError()));

    const QString root = QDir(tree.path()).canonicalPath();
    QStringList waiting{root};
    QStringList listed;
    // Walks the tree level by level: folders are taken from the front and their sub-folders added
    // at the back, so the sub-folders of one listing are asked for some time after it arrived.
    while (!waiting.isEmpty()) {
        const QString path = waiting.takeFirst();
        QList<SftpEntry> expected;
        QList<SftpEntry> entries;
        const bool readable = plain.list(path, &expected);
        // Both clients must agree on whether the folder can be read, not merely on its entries.
        QCOMPARE(own.client.list(path, &entries), readable);
        if (!readable) {
            QVERIFY2(own.client.lastError().contains(QStringLiteral("permission denied")),
                     qPrintable(own.client.lastError()));
            listed << path.mid(root.size()) + QStringLiteral(" unreadable");
            continue;
        }
        QCOMPARE(listingLines(entries), listingLines(expected));
        // Only the part below the root is noted, which is empty for the root itself. That is why
        // the expected list begins with an empty string.
        listed << path.mid(root.size());
        for (const SftpEntry &entry : std::as_const(entries)) {
            if (entry.kind == SftpEntry::Kind::Folder)
                waiting << path + QLatin1Char('/') + entry.name;
        }
        if (path == root) {
            // The sub-folders are on their way now.
            QVERIFY2(own.client.openRead(own.bigFile(), 0), qPrintable(own.client.lastError()));
            QByteArray content;
            QVERIFY2(readToEnd(&own.client, &content), qPrintable(own.client.lastError()));
            QCOMPARE(content, own.content);
            own.client.closeRead();
        }
    }
    listed.sort();
    QCOMPARE(listed,
             QStringList({QString(), QStringLiteral("/a"), QStringLiteral("/a/x"),
                          QStringLiteral("/a/x/deep"), QStringLiteral("/a/y"), QStringLiteral("/b"),
                          QStringLiteral("/c"), QStringLiteral("/locked unreadable")}));
    // An unreadable folder, or a channel the server would not open, must not have cost the
    // connection.
    QVERIFY(own.client.isConnected());
}

void TestSftpClient::findPresent_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("present");

    const QStringList none;
    // Whatever is no folder counts as a file here, a link and a pipe included. The locked folder
    // is found too, because seeing that it exists does not need reading it.
    QTest::addRow("all there") << QStringList{QStringLiteral("plain.txt"), QStringLiteral("link"),
                                              QStringLiteral("pipe")}
                               << QStringList{QStringLiteral("sub"), QStringLiteral("locked")}
                               << true
                               << QStringList{QStringLiteral("plain.txt"), QStringLiteral("link"),
                                              QStringLiteral("pipe"), QStringLiteral("sub"),
                                              QStringLiteral("locked")};
    // The names are missing in different ways: from the top folder, from a sub-folder that exists,
    // and below one that does not exist itself.
    QTest::addRow("gone") << QStringList{QStringLiteral("gone.txt"), QStringLiteral("sub/gone.bin"),
                                         QStringLiteral("gone/x")}
                          << QStringList{QStringLiteral("gone"), QStringLiteral("sub/gone")} << true
                          << none;
    QTest::addRow("a folder where a file was, and the other way round")
        << QStringList{QStringLiteral("sub")} << QStringList{QStringLiteral("plain.txt")} << true
        << none;
    const QString latin1 = WireText::fromBytes("caf\xe9.txt");
    QTest::addRow("a name no UTF-8") << QStringList{latin1} << none << true << QStringList{latin1};
    // Whether the file exists cannot be told from outside, and reporting it as gone would be
    // wrong, so the whole call fails. The present column is not compared in this row.
    QTest::addRow("inside a folder that cannot be read is no answer")
        << QStringList{QStringLiteral("plain.txt"), QStringLiteral("locked/secret.txt")} << none
        << false << QStringList{QStringLiteral("plain.txt")};
}

void TestSftpClient::findPresent()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, folders);
    QFETCH(bool, ok);
    QFETCH(QStringList, present);
    const QString home = QDir(served.path()).canonicalPath() + QLatin1Char('/');
    // Takes the names by value and so leaves the row's own lists alone while it puts the folder in
    // front of each.
    const auto absolute = [&](QStringList names) {
        for (QString &name : names)
            name.prepend(home);
        return names;
    };
    auto client = connectedClient();
    QStringList found;
    QCOMPARE(client->findPresent(absolute(files), absolute(folders), &found), ok);
    if (ok)
        QCOMPARE(found, absolute(present));
    else
        QVERIFY2(client->lastError().contains(QStringLiteral("permission denied")),
                 qPrintable(client->lastError()));
    // A refused question is an answer from the server and no fault of the connection, so it stays
    // open.
    QVERIFY(client->isConnected());
}

void TestSftpClient::readFromOffset_data()
{
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<qint64>("readAhead"); // 0: the default
    QTest::addRow("start") << qint64(0) << qint64(0);
    QTest::addRow("one byte in") << qint64(1) << qint64(0);
    QTest::addRow("past the first read") << qint64(1234567) << qint64(0);
    // The file has 3145851 bytes, counted from 0, so offset 3145850 leaves one byte to read and
    // the next row's 3145851 leaves none.
    QTest::addRow("last byte") << qint64(3 * 1024 * 1024 + 122) << qint64(0);
    QTest::addRow("end") << qint64(3 * 1024 * 1024 + 123) << qint64(0);
    QTest::addRow("beyond the end") << qint64(5 * 1024 * 1024) << qint64(0);
    QTest::addRow("little read ahead") << qint64(777) << qint64(40000);
    // One byte is too little to be used as given; the check at the end of the test allows for
    // chunks of up to 30000 bytes instead.
    QTest::addRow("less than the least read ahead") << qint64(0) << qint64(1);
}

void TestSftpClient::readFromOffset()
{
    QFETCH(qint64, offset);
    QFETCH(qint64, readAhead);
    auto client = connectedClient();
    client->setReadAhead(readAhead);
    const QString path = QDir(served.path()).canonicalPath() + QStringLiteral("/data/random.bin");
    QVERIFY2(client->openRead(path, offset), qPrintable(client->lastError()));
    QByteArray content;
    QVERIFY2(readToEnd(client.get(), &content), qPrintable(client->lastError()));
    // Past the end the difference is negative, 3145851 - 5242880 = -2097029, and becomes 0:
    // opening there is no error and simply reads nothing.
    QCOMPARE(content.size(), qMax<qsizetype>(data.size() - offset, 0));
    QVERIFY(content == data.mid(offset));
    // The end stays the end, and the file can be read again.
    QVERIFY(client->readChunk(&content));
    QVERIFY(content.isEmpty());
    client->closeRead();
    QVERIFY2(client->openRead(path, 0), qPrintable(client->lastError()));
    // The content is empty at this point, as just checked, so nothing is left over from the first
    // read. A closed file has to open again from the start on the same client.
    QVERIFY(readToEnd(client.get(), &content));
    // No chunk is larger than what was asked to be in flight.
    if (readAhead > 0) {
        client->closeRead();
        QVERIFY(client->openRead(path, 0));
        QVERIFY(client->readChunk(&content));
        QVERIFY(!content.isEmpty());
        // The limit is the amount asked for, but never below 30000: a chunk may have 40000 bytes
        // in the one row and 30000 in the row that asks for a single byte.
        QVERIFY(content.size() <= qMax<qint64>(readAhead, 30000));
    }
}

void TestSftpClient::sessionDownloads_data()
{
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<qint64>("abandonAfter"); // -1: read to the end
    QTest::addRow("whole") << qint64(0) << qint64(-1);
    QTest::addRow("from an offset") << qint64(1000) << qint64(-1);
    QTest::addRow("abandoned after its first bytes") << qint64(0) << qint64(1);
    // About half of the file's 3145851 bytes.
    QTest::addRow("abandoned half way") << qint64(0) << qint64(1500000);
}

// A download read ahead on the session's own thread gives the file's bytes in order, and one
// abandoned while that thread reads leaves the session fit for the next download and listing.
void TestSftpClient::sessionDownloads()
{
    QFETCH(qint64, offset);
    QFETCH(qint64, abandonAfter);
    SftpSession session(*trusted, QString());
    session.client().setTimeout(10000);
    session.client().setAgentSocket(QString());
    session.client().setKeyFile(serverKeyFile);
    QVERIFY2(session.connectAndLogin(server->host(), server->port(), server->user(), QString()),
             qPrintable(session.lastError()));
    const QString home = QDir(served.path()).canonicalPath();
    const QString path = home + QStringLiteral("/data/random.bin");
    // Downloads from an offset into got, either to the end or until got holds stopAt bytes; a
    // negative stopAt means the end. Since the limit is measured by the size of got, it has to be
    // empty at the start. The offset is a copy, so anything written through the pointer stays
    // inside this call.
    const auto download = [&](qint64 from, qint64 stopAt, QByteArray *got) {
        if (!session.openDownload(path, &from, data.size()))
            return false;
        std::vector<char> buffer(100000);
        for (;;) {
            // A negative answer is a failure, 0 means that no more will come, and anything else is
            // the number of bytes that can be taken now.
            const qint64 ready = session.awaitDownloadData();
            if (ready < 0)
                return false;
            // Running out of data is not yet success: finishDownload() has the last word on
            // whether the download was complete.
            if (ready == 0)
                return session.finishDownload();
            // Asks for no more than is missing, so an abandoned download ends on the exact byte.
            // With stopAt 1 the first round takes a single byte, however much is ready; with
            // 1500000 the 100000-byte buffer needs at least 15 rounds.
            const qint64 want = stopAt >= 0 ? qMin<qint64>(ready, stopAt - got->size()) : ready;
            const qint64 count =
                session.readDownload(buffer.data(), qMin<qint64>(want, qint64(buffer.size())));
            got->append(buffer.data(), count);
            if (stopAt >= 0 && got->size() >= stopAt) {
                session.abandonDownload();
                return true;
            }
        }
    };
    QByteArray got;
    QVERIFY2(download(offset, abandonAfter, &got), qPrintable(session.lastError()));
    // A length of -1 makes mid() run to the end of the data, which is the case of a download read
    // in full.
    QCOMPARE(got, data.mid(offset, abandonAfter >= 0 ? abandonAfter : -1));
    if (abandonAfter < 0)
        return;
    got.clear();
    // The same session now reads the whole file from the start. Bytes left over from the abandoned
    // download would show up here as wrong content.
    QVERIFY2(download(0, -1, &got), qPrintable(session.lastError()));
    QCOMPARE(got, data);
    QList<RemoteEntry> entries;
    QVERIFY2(session.list(home, &entries), qPrintable(session.lastError()));
    QVERIFY(!entries.isEmpty());
}

void TestSftpClient::serverKilledMidRead()
{
    OwnServer dying;
    QString why;
    // 32 MiB is far more than the first chunk brings, so most of the file should still be
    // outstanding when the server stops.
    QVERIFY2(dying.start(32 * 1024 * 1024, 20000, &why), qPrintable(why));
    SftpClient &client = dying.client;
    QVERIFY2(dying.connect(), qPrintable(client.lastError()));
    QVERIFY(client.openRead(dying.bigFile(), 0));
    QByteArray chunk;
    QVERIFY2(client.readChunk(&chunk), qPrintable(client.lastError()));
    QVERIFY(!chunk.isEmpty());
    QByteArray received = chunk;

    dying.server->stop();
    bool failed = false;
    // Chunks already received may still be handed out after the server is gone, so the failure
    // need not come at once. Success with an empty chunk would mean the end of the file, and a
    // caller would take the part for the whole; that must not happen here.
    while (!failed) {
        failed = !client.readChunk(&chunk);
        QVERIFY2(failed || !chunk.isEmpty(), "the file seemed to end early");
        // Also runs on the failing round, so a chunk left over from the round before would be
        // added twice and break the comparison with the file's beginning.
        received += chunk;
    }
    // What came is the file's beginning, and the failure says the connection went.
    QVERIFY(received.size() < dying.content.size());
    QVERIFY(dying.content.startsWith(received));
    QVERIFY2(client.lastError().contains(QStringLiteral("lost")), qPrintable(client.lastError()));
    QVERIFY(!client.isConnected());
    // Once the connection is lost, further calls have to fail as well and not pretend that the
    // file has ended.
    QVERIFY(!client.readChunk(&chunk));
    QList<SftpEntry> entries;
    QVERIFY(!client.list(QStringLiteral("/"), &entries));
}

void TestSftpClient::silentServerTimesOut_data()
{
    QTest::addColumn<QString>("when");
    QTest::addRow("connecting") << "connect";
    QTest::addRow("listing") << "list";
    QTest::addRow("reading") << "read";
}

void TestSftpClient::silentServerTimesOut()
{
    QFETCH(QString, when);
    OwnServer silent;
    QString why;
    // The wait is cut to 1500 ms to keep the test short. The file is 16 MiB so that it cannot run
    // out from what was already on its way, which would look like a normal end.
    QVERIFY2(silent.start(16 * 1024 * 1024, 1500, &why), qPrintable(why));
    SftpClient &client = silent.client;
    bool ok = false;
    if (when == QLatin1String("connect")) {
        QVERIFY(silent.server->freeze(true));
        ok = silent.connect();
    } else {
        QVERIFY2(silent.connect(), qPrintable(client.lastError()));
        QByteArray chunk;
        if (when == QLatin1String("read")) {
            QVERIFY(client.openRead(silent.bigFile(), 0));
            // One chunk is read first, so the server falls silent in the middle of a transfer and
            // not at its opening.
            QVERIFY(client.readChunk(&chunk));
        }
        QVERIFY(silent.server->freeze(true));
        QList<SftpEntry> entries;
        if (when == QLatin1String("list")) {
            ok = client.list(QDir(silent.dir.path()).canonicalPath(), &entries);
        } else {
            // What was on its way before the server fell silent still arrives.
            while ((ok = client.readChunk(&chunk)) && !chunk.isEmpty()) {
            }
        }
    }
    QVERIFY(!ok);
    QVERIFY2(client.lastError().startsWith(QStringLiteral("Timed out")),
             qPrintable(client.lastError()));
    // Exactly one wait may run its full time. Closing down after it must not wait on the silent
    // server again, or the caller would be held up once more.
    QCOMPARE(client.timedOutWaits(), 1);
    QVERIFY(!client.isConnected());
    // The server is set running again before OwnServer shuts it down on leaving the test.
    QVERIFY(silent.server->freeze(false));
}

void TestSftpClient::cancel_data()
{
    QTest::addColumn<QString>("when");
    QTest::addRow("before connecting") << "connect";
    QTest::addRow("before listing") << "list";
    QTest::addRow("while reading") << "read";
}

// Raises the stop flag at three points and expects the same ending each time: the call fails, the
// error is "Cancelled" and the connection is closed. Afterwards the same client has to be able to
// connect again.
void TestSftpClient::cancel()
{
    QFETCH(QString, when);
    // Declared before the client, which holds its address, so the flag is still there when the
    // client is destroyed.
    std::atomic<bool> stop{false};
    std::unique_ptr<SftpClient> client;
    const QString home = QDir(served.path()).canonicalPath();
    if (when == QLatin1String("connect")) {
        client = std::make_unique<SftpClient>();
        client->setKnownHosts(trusted.get());
        client->setCancelFlag(&stop);
        stop = true;
        QVERIFY(
            !client->connectAndLogin(server->host(), server->port(), server->user(), QString()));
    } else {
        client = connectedClient();
        // Set after the login, so that the connection is made undisturbed and the stop meets the
        // listing or the read.
        client->setCancelFlag(&stop);
        QVERIFY(client->isConnected());
        QByteArray chunk;
        if (when == QLatin1String("read")) {
            QVERIFY(client->openRead(home + QStringLiteral("/data/random.bin"), 0));
            QVERIFY(client->readChunk(&chunk));
        }
        stop = true;
        QList<SftpEntry> entries;
        QVERIFY(when == QLatin1String("read") ? !client->readChunk(&chunk)
                                              : !client->list(home, &entries));
    }
    QCOMPARE(client->lastError(), QStringLiteral("Cancelled"));
    QVERIFY(!client->isConnected());
    // A stop that is over lets the next connection through.
    stop = false;
    // The client of the first row was never given a key or an agent setting, since its connection
    // was not meant to get that far. For the other rows this repeats what connectedClient() set.
    client->setKeyFile(serverKeyFile);
    client->setAgentSocket(QString());
    QVERIFY2(client->connectAndLogin(server->host(), server->port(), server->user(), QString()),
             qPrintable(client->lastError()));
}

// Creates a QCoreApplication and no GUI, so the test runs without a display.
QTEST_GUILESS_MAIN(TestSftpClient)
#include "tst_sftpclient.moc"
