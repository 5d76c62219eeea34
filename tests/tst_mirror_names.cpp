// Names as real servers list them: blanks at either end, names that are not UTF-8, and the
// listing command a server's features lead to.

#include "FtpServers.h"
#include "MirrorRun.h"
#include "ScriptedFtpServer.h"
#include "mirror/MirrorWorker.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class Server
{
    PyMlsd,
    PyList,
    Vsftpd
};

const QDateTime serverTime(QDate(2024, 3, 1), QTime(12, 0, 0), Qt::UTC);

std::unique_ptr<FtpServerProcess> makeServer(Server kind, const QString &root)
{
    FtpServerOptions options = servingRoot(root);
    options.mlsd = kind == Server::PyMlsd;
    if (kind == Server::Vsftpd)
        return std::make_unique<VsftpdServer>(options);
    return std::make_unique<PyFtpServer>(options);
}

// Writes a file whose path below dir is given as bytes, which need not be UTF-8.
bool writeRaw(const QString &dir, const QByteArray &path, const QByteArray &data)
{
    const QByteArray full = QFile::encodeName(dir) + '/' + path;
    const qsizetype slash = full.lastIndexOf('/');
    ::mkdir(full.left(slash).constData(), 0755);
    std::FILE *file = std::fopen(full.constData(), "wb");
    if (!file)
        return false;
    const bool written =
        std::fwrite(data.constData(), 1, size_t(data.size()), file) == size_t(data.size());
    const timespec times[2] = {{serverTime.toSecsSinceEpoch(), 0},
                               {serverTime.toSecsSinceEpoch(), 0}};
    return std::fclose(file) == 0 && written &&
           ::utimensat(AT_FDCWD, full.constData(), times, 0) == 0;
}

// Removes what writeRaw wrote: a temporary folder cannot remove names that are not UTF-8.
void removeRaw(const QString &dir, const QByteArray &path)
{
    const QByteArray full = QFile::encodeName(dir) + '/' + path;
    ::unlink(full.constData());
    if (path.contains('/'))
        ::rmdir(full.left(full.lastIndexOf('/')).constData());
}

QString problems(const MirrorCapture &capture)
{
    const MirrorResult result = capture.results.value(0);
    return result.message + QLatin1Char('\n') +
           (capture.logsAt(LogLevel::Error) + capture.logsAt(LogLevel::Warning))
               .join(QLatin1Char('\n'));
}

} // namespace

class MirrorNamesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void keepsBlanksAtTheEndsOfNames_data();
    void keepsBlanksAtTheEndsOfNames();
    void listsWithMlsdWhenTheServerOffersMlst();
    void listsWithListOnceMlsdIsRefused_data();
    void listsWithListOnceMlsdIsRefused();
    void mirrorsNamesThatAreNotUtf8_data();
    void mirrorsNamesThatAreNotUtf8();
    void leavesDevicesAlone();
    void asksAboutNamesAsTheServerSendsThem_data();
    void asksAboutNamesAsTheServerSendsThem();
};

void MirrorNamesTest::keepsBlanksAtTheEndsOfNames_data()
{
    QTest::addColumn<Server>("server");
    QTest::addRow("pyftpdlib, MLSD") << Server::PyMlsd;
    QTest::addRow("pyftpdlib, LIST") << Server::PyList;
    QTest::addRow("vsftpd") << Server::Vsftpd;
}

// A name read trimmed is another file: "report " would be fetched as "report", and a local
// "keep " would be pruned as gone although the server has it.
void MirrorNamesTest::keepsBlanksAtTheEndsOfNames()
{
    QFETCH(Server, server);
    QTemporaryDir served;
    QTemporaryDir local;
    const QMap<QString, QByteArray> files{
        {QStringLiteral("report"), "plain"},         {QStringLiteral("report "), "trailing blank"},
        {QStringLiteral(" lead"), "leading blank"},  {QStringLiteral("keep "), "kept"},
        {QStringLiteral(" sub  /inner "), "inside"},
    };
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        QVERIFY(MirrorFiles::write(served.filePath(it.key()), it.value(), serverTime));
    QVERIFY(MirrorFiles::write(local.filePath(QStringLiteral("keep ")), "kept", serverTime));

    const auto ftp = makeServer(server, served.path());
    QVERIFY2(ftp->start(), qPrintable(ftp->errorString()));
    MirrorConfig config = mirrorConfig(*ftp, local.path());
    config.deleteExtraneous = true;
    MirrorRun run;
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    QVERIFY2(capture.results.constFirst().ok, qPrintable(problems(capture)));
    QCOMPARE(capture.results.constFirst().downloaded, 4);
    QCOMPARE(capture.results.constFirst().deleted, 0);
    QCOMPARE(MirrorFiles::fingerprint(local.path()), MirrorFiles::fingerprint(served.path()));
}

// pyftpdlib, as proftpd, announces MLST alone; LIST would cost an MDTM for every file.
void MirrorNamesTest::listsWithMlsdWhenTheServerOffersMlst()
{
    QTemporaryDir served;
    QTemporaryDir local;
    for (const char *name : {"a.txt", "sub/b.txt", "sub/c.txt"})
        QVERIFY(MirrorFiles::write(served.filePath(QString::fromUtf8(name)), name, serverTime));
    FtpServerOptions options = servingRoot(served.path());
    options.ownFeatures = true;
    PyFtpServer ftp(options);
    QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
    MirrorRun run;
    const MirrorCapture capture = run.sync(mirrorConfig(ftp, local.path()));
    QCOMPARE(capture.results.size(), 1);
    QVERIFY2(capture.results.constFirst().ok, qPrintable(problems(capture)));
    const QStringList chatter = capture.logsAt(LogLevel::Detail);
    QCOMPARE(chatter.filter(QRegularExpression(QStringLiteral("^(\\[\\d+\\] )?> MLSD$"))).size(),
             2);
    QCOMPARE(chatter.filter(QStringLiteral("> LIST")), QStringList());
    QCOMPARE(chatter.filter(QStringLiteral("> MDTM")), QStringList());
    QCOMPARE(MirrorFiles::fingerprint(local.path()), MirrorFiles::fingerprint(served.path()));
}

void MirrorNamesTest::listsWithListOnceMlsdIsRefused_data()
{
    QTest::addColumn<bool>("announcesMlsd");
    QTest::addRow("MLSD announced") << true;
    QTest::addRow("only MLST announced") << false;
}

// A server may announce what it then refuses; every folder is still listed, and the run's other
// connections learn it from the first.
void MirrorNamesTest::listsWithListOnceMlsdIsRefused()
{
    QFETCH(bool, announcesMlsd);
    QTemporaryDir served;
    QTemporaryDir local;
    for (int i = 0; i < 8; ++i) {
        QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("d%1/f.txt").arg(i)), "data",
                                   serverTime));
    }
    FtpServerOptions options = servingRoot(served.path());
    options.ownFeatures = !announcesMlsd;
    options.refuseMlsd = true;
    PyFtpServer ftp(options);
    QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
    MirrorConfig config = mirrorConfig(ftp, local.path());
    config.deleteExtraneous = true;
    MirrorRun run;
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    QVERIFY2(capture.results.constFirst().ok, qPrintable(problems(capture)));
    QCOMPARE(capture.results.constFirst().downloaded, 8);
    QCOMPARE(MirrorFiles::fingerprint(local.path()), MirrorFiles::fingerprint(served.path()));
    const QStringList chatter = capture.logsAt(LogLevel::Detail);
    QCOMPARE(chatter.filter(QStringLiteral("The server refused MLSD")).size(), 1);
    // Only connections that asked before the first refusal came back ask at all.
    QVERIFY(chatter.filter(QStringLiteral("> MLSD")).size() <= config.transfers);
    QCOMPARE(chatter.filter(QStringLiteral("> LIST -a")).size(), 9);
}

void MirrorNamesTest::mirrorsNamesThatAreNotUtf8_data()
{
    QTest::addColumn<Server>("server");
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QList<QByteArray>>("served"); // paths as bytes; each file holds its path
    QTest::addColumn<QStringList>("mirrored");     // the local tree
    QTest::addColumn<QString>("skipped");          // the warning for the one name left out, if any
    QTest::addColumn<QString>("exclude");

    const QList<QByteArray> latin{"caf\xe9.txt", "d\xe9j\xe0/x.txt", "plain.txt"};
    const QStringList latinRead{QStringLiteral("caf\u00e9.txt"), QStringLiteral("d\u00e9j\u00e0/"),
                                QStringLiteral("d\u00e9j\u00e0/x.txt"),
                                QStringLiteral("plain.txt")};
    QTest::addRow("Latin-1, MLSD") << Server::PyMlsd << "auto" << latin << latinRead << ""
                                   << "";
    QTest::addRow("Latin-1, LIST and MDTM") << Server::PyList << "auto" << latin << latinRead << ""
                                            << "";
    QTest::addRow("Latin-1, vsftpd") << Server::Vsftpd << "auto" << latin << latinRead << ""
                                     << "";
    // A pattern is written as the name reads, as pruning matches it.
    QTest::addRow("Latin-1, excluded by its reading")
        << Server::PyMlsd << "auto" << latin
        << QStringList{QStringLiteral("caf\u00e9.txt"), QStringLiteral("d\u00e9j\u00e0/"),
                       QStringLiteral("plain.txt")}
        << "" << QStringLiteral("d\u00e9j\u00e0/*");
    QTest::addRow("Shift_JIS") << Server::PyMlsd << "Shift_JIS"
                               << QList<QByteArray>{"\x93\xfa\x96\x7b.txt"}
                               << QStringList{QStringLiteral("\u65e5\u672c.txt")} << ""
                               << "";
    // Both would be one local file, each run fetching the other.
    QTest::addRow("read as the name of another file")
        << Server::PyMlsd << "auto" << QList<QByteArray>{"caf\xe9.txt", "caf\xc3\xa9.txt"}
        << QStringList{QStringLiteral("caf\u00e9.txt")}
        << QStringLiteral("Skipping unsafe name 'caf\\xe9.txt' (read as 'caf\u00e9.txt'). A local "
                          "entry of that name is not deleted.")
        << "";
    // In this EBCDIC code page the bytes read as "/A", a path.
    QTest::addRow("read as a path")
        << Server::PyMlsd << "IBM037" << QList<QByteArray>{"a\xc1", "plain.txt"}
        << QStringList{QStringLiteral("plain.txt")}
        << "Skipping unsafe name 'a\\xc1' (read as '/A')."
        << "";
    QTest::addRow("not readable in the encoding")
        << Server::PyMlsd << "Big5" << QList<QByteArray>{"..\xc1", "plain.txt"}
        << QStringList{QStringLiteral("plain.txt")} << "Skipping unsafe name '..\\xc1'."
        << "";
}

// Such names were read as U+FFFD, which no server knows: every run failed on them.
void MirrorNamesTest::mirrorsNamesThatAreNotUtf8()
{
    QFETCH(Server, server);
    QFETCH(QString, encoding);
    QFETCH(QList<QByteArray>, served);
    QFETCH(QStringList, mirrored);
    QFETCH(QString, skipped);
    QFETCH(QString, exclude);
    QTemporaryDir root;
    QTemporaryDir local;
    const auto removeServed = qScopeGuard([&] {
        for (const QByteArray &path : std::as_const(served))
            removeRaw(root.path(), path);
    });
    for (const QByteArray &path : std::as_const(served))
        QVERIFY(writeRaw(root.path(), path, path));
    const auto ftp = makeServer(server, root.path());
    QVERIFY2(ftp->start(), qPrintable(ftp->errorString()));
    MirrorConfig config = mirrorConfig(*ftp, local.path());
    config.encoding = encoding;
    config.deleteExtraneous = true;
    if (!exclude.isEmpty())
        config.excludes = QStringList{exclude};
    MirrorRun run;

    const MirrorCapture first = run.sync(config);
    QCOMPARE(first.results.size(), 1);
    QVERIFY2(first.results.constFirst().failed == 0, qPrintable(problems(first)));
    QCOMPARE(MirrorFiles::tree(local.path()), mirrored);
    for (const QString &path : std::as_const(mirrored)) {
        if (!path.endsWith(QLatin1Char('/')))
            QVERIFY(served.contains(MirrorFiles::read(local.filePath(path))));
    }
    QCOMPARE(first.logsAt(LogLevel::Warning).filter(QStringLiteral("Skipping unsafe name")),
             skipped.isEmpty() ? QStringList() : QStringList{skipped});
    // A name left out leaves the mirror incomplete, and the run says so.
    QCOMPARE(first.results.constFirst().skipped, skipped.isEmpty() ? 0 : 1);
    QCOMPARE(first.logsAt(LogLevel::Info).filter(QStringLiteral("not UTF-8")).size(), 1);

    const MirrorCapture second = run.sync(config);
    QCOMPARE(second.results.size(), 1);
    QCOMPARE(second.results.constFirst().downloaded, 0);
    QCOMPARE(second.results.constFirst().deleted, 0);
    QCOMPARE(MirrorFiles::tree(local.path()), mirrored);
}

// A device fetched as a file would hang the download or fill the disk; its line is one the run
// could not take, so the folder keeps what it holds.
void MirrorNamesTest::leavesDevicesAlone()
{
    QTemporaryDir local;
    QVERIFY(MirrorFiles::write(local.filePath(QStringLiteral("zero")), "mine"));
    FtpServerOptions options;
    options.listing = R"({"/": [{"name": "a.txt", "type": "file", "data": "abc"},
                                {"line": "type=OS.unix=chr-1/5;size=0; zero"},
                                {"line": "type=OS.unix=blk-8/0; sda"}]})";
    PyFtpServer ftp(options);
    QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
    MirrorConfig config = mirrorConfig(ftp, local.path());
    config.deleteExtraneous = true;
    MirrorRun run;
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    const MirrorResult &result = capture.results.constFirst();
    QCOMPARE(result.downloaded, 1);
    QCOMPARE(result.skipped, 2);
    QCOMPARE(result.deleted, 0);
    QCOMPARE(MirrorFiles::read(local.filePath(QStringLiteral("zero"))), QByteArray("mine"));
    QVERIFY(!QFileInfo::exists(local.filePath(QStringLiteral("sda"))));
    QCOMPARE(capture.logsAt(LogLevel::Detail)
                 .filter(QStringLiteral("Cannot read this listing line: type=OS.unix=blk-8/0; sda"))
                 .size(),
             1);
}

void MirrorNamesTest::asksAboutNamesAsTheServerSendsThem_data()
{
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QByteArray>("question"); // the one the server answers as still there
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("deleted");

    QTest::addRow("a file in Windows-1252")
        << "auto" << QByteArray("SIZE /caf\xe9.txt") << QByteArray("213 4\r\n") << 0;
    QTest::addRow("a folder in Windows-1252")
        << "auto" << QByteArray("CWD /d\xe9j\xe0") << QByteArray("250 OK\r\n") << 0;
    QTest::addRow("a file in Shift_JIS")
        << "Shift_JIS" << QByteArray("SIZE /\x93\xfa\x96\x7b.txt") << QByteArray("213 4\r\n") << 0;
    QTest::addRow("gone in every form") << "auto" << QByteArray("SIZE /none") << QByteArray() << 4;
}

// The local copies of names that are not UTF-8 carry their reading; asked about in that reading,
// which the server does not know, a folder that lists as empty (proftpd's for one it may not
// read) lost them all.
void MirrorNamesTest::asksAboutNamesAsTheServerSendsThem()
{
    QFETCH(QString, encoding);
    QFETCH(QByteArray, question);
    QFETCH(QByteArray, answer);
    QFETCH(int, deleted);
    ScriptedFtpServer server("220 Ready\r\n",
                             {{"USER", "331 Password required\r\n"},
                              {"PASS", "230 Logged in\r\n"},
                              {"FEAT", "211-Features\r\n SIZE\r\n MDTM\r\n211 End\r\n"},
                              {question, answer},
                              {"SIZE", "550 No such file\r\n"},
                              {"CWD", "250 OK\r\n"},
                              // Once the listing's CWD is answered, for every later one.
                              {"CWD /d", "550 No such folder\r\n"},
                              {"TYPE I", "200 Binary\r\n"},
                              {"EPSV", "229 Extended (|||%EPSV%|)\r\n"},
                              {"LIST -a", "150 Here\r\n", "", "226 Done\r\n"}});
    QVERIFY(server.start());
    QTemporaryDir local;
    for (const QString &name :
         {QStringLiteral("caf\u00e9.txt"), QStringLiteral("d\u00e9j\u00e0/x.txt"),
          QStringLiteral("\u65e5\u672c.txt"), QStringLiteral("plain.txt")})
        QVERIFY(MirrorFiles::write(local.filePath(name), "mine"));
    const QStringList before = MirrorFiles::tree(local.path());
    MirrorConfig config = scriptedMirrorConfig(server.port(), local.path());
    config.encoding = encoding;
    config.deleteExtraneous = true;
    config.allowMassDelete = true;
    MirrorRun run;
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    QVERIFY2(capture.results.constFirst().deleted == deleted, qPrintable(problems(capture)));
    if (deleted == 0)
        QCOMPARE(MirrorFiles::tree(local.path()), before);
    else
        QCOMPARE(MirrorFiles::tree(local.path()), QStringList());
}

QTEST_GUILESS_MAIN(MirrorNamesTest)
#include "tst_mirror_names.moc"
